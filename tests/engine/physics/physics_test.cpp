// The physics singleton: fixed steps, the objects' steps, figures and the
// bodies built from them, pool exhaustion, the terrain answer, and boxes
// dropped on the sample level's floor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/parser/parser.h"
#include "core/sys/materials/materials.h"
#include "core/sys/mathutil.h"
#include "core/sys/objects/object3d.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/world/world.h"
#include "engine/core/sys/scene_fixture.h"
#include "geometry/geometry_record.h"
#include "physics/crates.h"
#include "physics/physics.h"
#include "simulation/simulation_record.h"
#include "support/picture.h"
#include "win32/engine.h"
#include "support/sample_data.h"

namespace {

using rigidbody::GeometryRecord;

// A started physics singleton in g_pPhysics (no level).
class PhysicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_pPhysics = &physics;
        ASSERT_EQ(physics.Create(nullptr), 0);
        ASSERT_EQ(physics.Init(), 0);
        savedFrameTime = g_FrameTime;
    }
    void TearDown() override {
        physics.Destroy();
        g_pPhysics = nullptr;
        g_FrameTime = savedFrameTime;
    }
    void RunFrame(float dt) {
        g_FrameTime = dt;
        physics.Frame();
    }
    CPhysics physics;
    float savedFrameTime = 0.0f;
};

// An entity body that writes down what the singleton asks of it.
class PhysRecordingBody : public IEntityBody {
public:
    PhysRecordingBody(std::string name, std::string* log, int32_t isStatic = 0, int32_t sleeping = 0)
        : m_Name(std::move(name)), m_Log(log), m_Static(isStatic), m_Sleeping(sleeping) {}
    void CheckRagdollTime() override { *m_Log += m_Name + ".frame "; }
    void Step(float step, float count) override {
        char text[64];
        snprintf(text, sizeof text, "%s.step(%.3f,%g) ", m_Name.c_str(), static_cast<double>(step),
                 static_cast<double>(count));
        *m_Log += text;
    }
    int32_t IsStatic() override { return m_Static; }
    int32_t IsSleeping() override { return m_Sleeping; }
    void AddEntityRef() override { ++refs; }
    void ReleaseEntityRef() override { --refs; }
    int32_t refs = 0;

private:
    std::string m_Name;
    std::string* m_Log;
    int32_t m_Static, m_Sleeping;
};

// The geometries of a body, as the library keeps them.
std::vector<GeometryRecord*> Geometries(rigidbody::SimBody* body) {
    std::vector<GeometryRecord*> out;
    body->RewindGeometries();
    while (rigidbody::ConvexGeometry* g = body->NextGeometry()) out.push_back(GeometryRecord::Of(g));
    return out;
}

}  // namespace

TEST_F(PhysicsTest, FramesRunWholeHundredthsAndCarryTheRest) {
    // Frame deltas in sequence: library steps in all so far, seconds carried.
    struct Frame {
        float dt;
        int64_t steps;
        float carried;
    } frames[] = {
        {0.023f, 2, 0.003f},  // two steps, 0.003 s kept
        {0.008f, 3, 0.001f},  // 0.011 s: one more, 0.001 s kept
        {0.0f, 3, 0.001f},    // a zero delta advances nothing
        {0.004f, 3, 0.005f},  // not a whole step yet
        {0.05f, 8, 0.005f},   // five steps
        {0.1f, 18, 0.005f},   // ten
    };
    for (const Frame& f : frames) {
        RunFrame(f.dt);
        EXPECT_EQ(physics.GetStepsRun(), f.steps) << f.dt;
        EXPECT_NEAR(physics.GetAccumulator(), f.carried, 1e-5f) << f.dt;
    }
}

TEST_F(PhysicsTest, ALargeTimeScaleRunsABoundedNumberOfStepsAndDropsTheRest) {
    // A 0.1 s frame at time scale 100: 1000 steps would be due.
    RunFrame(10.0f);
    EXPECT_EQ(physics.GetStepsRun(), CPhysics::kMaxSimStepsPerFrame);
    EXPECT_GE(physics.GetAccumulator(), 0.0f);
    EXPECT_LT(physics.GetAccumulator(), 0.01f);
    // The next ordinary frame is ordinary again.
    const int64_t before = physics.GetStepsRun();
    RunFrame(0.02f);
    EXPECT_LE(physics.GetStepsRun() - before, 3);
    EXPECT_GE(physics.GetStepsRun() - before, 2);
}

TEST_F(PhysicsTest, ObjectsStepInTwentiethsAtMostFiveAFrameLastRegisteredFirst) {
    std::string log;
    PhysRecordingBody a("a", &log), b("b", &log), still("s", &log, 1, 0), asleep("z", &log, 0, 1);
    physics.AddObject(&a);
    physics.AddObject(&still);
    physics.AddObject(&asleep);
    physics.AddObject(&b);
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(physics.GetObjectCount(), 4);
    struct Case {
        float dt;
        const char* expected;
    } cases[] = {
        // Longer than five steps: five, the rest dropped.
        {0.3f, "b.step(0.050,5) a.step(0.050,5) b.frame z.frame s.frame a.frame "},
        // Two whole steps, then the remainder as one.
        {0.12f, "b.step(0.050,2) b.step(0.020,1) a.step(0.050,2) a.step(0.020,1) b.frame z.frame s.frame a.frame "},
        // A short frame is one step of its own length.
        {0.03f, "b.step(0.030,1) a.step(0.030,1) b.frame z.frame s.frame a.frame "},
        {0.05f, "b.step(0.050,1) a.step(0.050,1) b.frame z.frame s.frame a.frame "},
        // Nothing at all for a zero delta.
        {0.0f, ""},
    };
    for (const Case& c : cases) {
        log.clear();
        RunFrame(c.dt);
        EXPECT_EQ(log, c.expected) << c.dt;
    }
    // Removal takes the entry out without touching the reference.
    EXPECT_EQ(physics.RemoveObject(&still), 1);
    EXPECT_EQ(physics.RemoveObject(&still), -1);
    EXPECT_EQ(still.refs, 1);
    log.clear();
    RunFrame(0.01f);
    EXPECT_EQ(log, "b.step(0.010,1) a.step(0.010,1) b.frame z.frame a.frame ");
    // Teardown gives up the references of the bodies still registered.
    physics.Destroy();
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(b.refs, 0);
    EXPECT_EQ(asleep.refs, 0);
    EXPECT_EQ(still.refs, 1);
}

TEST_F(PhysicsTest, BuiltInSphereFiguresComeFirstAndAFileFigureOfTheSameNameHidesThem) {
    ASSERT_EQ(physics.GetFigureCount(), 2);
    const TFigure* two = physics.FindFigure("TwoSphere");
    const TFigure* one = physics.FindFigure("OneSphere");
    ASSERT_EQ(two, physics.GetFigure(0));
    ASSERT_EQ(one, physics.GetFigure(1));
    ASSERT_EQ(two->boneCount, 2);
    EXPECT_EQ(two->bones[0].shapeType, 1);
    EXPECT_FLOAT_EQ(two->bones[0].size[0], 0.35f);
    EXPECT_FLOAT_EQ(two->bones[0].position[1], 0.65f);
    EXPECT_FLOAT_EQ(two->bones[1].size[0], 0.5f);
    EXPECT_FLOAT_EQ(two->bones[1].position[1], 1.2f);
    EXPECT_EQ(two->bones[1].index, -1);
    ASSERT_EQ(one->boneCount, 1);
    EXPECT_FLOAT_EQ(one->bones[0].size[0], 0.5f);
    EXPECT_FLOAT_EQ(one->bones[0].position[1], 0.8f);
    ASSERT_NE(two->shapeSet, nullptr);
    const float* set = static_cast<const float*>(two->shapeSet);
    const float expectedSet[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(set[i], expectedSet[i]) << i;
    EXPECT_EQ(physics.FindFigure("twosphere"), nullptr);  // exact case

    CParser parser;
    parser.LoadFromMemory("figure { id TwoSphere bone 0 { 0 0 0 0 0 0 0 1 1 1 } }");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseFigures(&parser), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(physics.GetFigureCount(), 3);
    EXPECT_EQ(physics.FindFigure("TwoSphere"), physics.GetFigure(2));
    EXPECT_EQ(FindFigure("TwoSphere"), physics.GetFigure(2));
    EXPECT_EQ(physics.FindFigure("TwoSphere")->bones[0].shapeType, 0);
}

TEST_F(PhysicsTest, AFigureBecomesABodyWithOneGeometryPerBone) {
    CParser parser;
    // Box, sphere, cylinder, an unknown type; then two joints.
    parser.LoadFromMemory(
        "figure { id thing\n"
        "  bone 0 { 0 { 0 0 0 } { 1 2 3 } { 0.4 0.6 0.8 } 0 }\n"
        "  bone 1 { 1 { 0 0 0 } { 0 1.5 0 } { 0.25 9 9 } 1 }\n"
        "  bone 2 { 2 { 90 0 0 } { -1 0 0 } { 0.1 0.8 0.3 } 2 }\n"
        "  bone 3 { 3 { 0 0 0 } { 0 0 0 } { 7 7 7 } }\n"
        "  joint 0 { 0 1 0  {0 1 0} {0 1 0} {1 0 0} {0 0 0} {0 0 0}  true false  PI/8 PI/4  true 0.5 }\n"
        "  joint 1 { 1 2 1  {0 2 0} {1 0 0} {0 0 1} {0 0 0} {0 0 0}  false true  PI/2 PI/3  false 0.3 }\n"
        "}\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(ParseFigures(&parser), 0);
    testing::internal::GetCapturedStderr();
    const TFigure* figure = FindFigure("thing");
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(figure->jointCount, 2);
    EXPECT_EQ(figure->joints[1].a, 1);
    EXPECT_EQ(figure->joints[1].b, 2);

    int owner = 0;
    rigidbody::AnimatedBody* body = physics.CreateBody(nullptr, figure, 5, 17, &owner);
    ASSERT_NE(body, nullptr);
    std::vector<GeometryRecord*> g = Geometries(body);
    ASSERT_EQ(g.size(), 4u);
    // Box of the bone's full sizes at the bone's position.
    EXPECT_EQ(g[0]->type, rigidbody::ConvexBox);
    EXPECT_FLOAT_EQ(g[0]->shape[0], 0.2f);
    EXPECT_FLOAT_EQ(g[0]->shape[1], 0.3f);
    EXPECT_FLOAT_EQ(g[0]->shape[2], 0.4f);
    EXPECT_FLOAT_EQ(g[0]->frame.row[3].x, 1.0f);
    EXPECT_FLOAT_EQ(g[0]->frame.row[3].y, 2.0f);
    EXPECT_FLOAT_EQ(g[0]->frame.row[3].z, 3.0f);
    EXPECT_FLOAT_EQ(g[0]->frame.row[0].x, 1.0f);
    EXPECT_FLOAT_EQ(g[0]->frame.row[1].y, 1.0f);
    // Sphere of diameter 2 x size.x: radius size.x.
    EXPECT_EQ(g[1]->type, rigidbody::ConvexSphere);
    EXPECT_FLOAT_EQ(g[1]->shape[0], 0.25f);
    EXPECT_FLOAT_EQ(g[1]->frame.row[3].y, 1.5f);
    // Cylinder of diameter 2 x size.x and height 0.5 x size.y, turned by its angles.
    EXPECT_EQ(g[2]->type, rigidbody::ConvexCylinder);
    EXPECT_FLOAT_EQ(g[2]->shape[0], 0.1f);
    EXPECT_FLOAT_EQ(g[2]->shape[2], 0.2f);
    float rotation[9];
    Mat3FromAngles(figure->bones[2].angles, rotation);
    for (int r = 0; r < 3; ++r) {
        EXPECT_FLOAT_EQ(g[2]->frame.row[r].x, rotation[r * 3 + 0]) << r;
        EXPECT_FLOAT_EQ(g[2]->frame.row[r].y, rotation[r * 3 + 1]) << r;
        EXPECT_FLOAT_EQ(g[2]->frame.row[r].z, rotation[r * 3 + 2]) << r;
    }
    // A quarter turn about the vertical moves the x axis into the horizontal z line.
    EXPECT_NEAR(std::fabs(g[2]->frame.row[0].z), 1.0f, 1e-6f);
    EXPECT_NEAR(g[2]->frame.row[1].y, 1.0f, 1e-6f);
    // An unknown type leaves the library's fresh geometry (a unit cube) as it is.
    EXPECT_EQ(g[3]->type, rigidbody::ConvexBox);
    EXPECT_FLOAT_EQ(g[3]->shape[0], 0.5f);
    // Every geometry has the material slot.
    for (GeometryRecord* r : g) EXPECT_EQ(r->material, 17);
}

TEST_F(PhysicsTest, ThePoolsRunningOutGiveNullAndTakeNothing) {
    // A figure of seven bones: 1300 geometries make 185 bodies (1295 geometries).
    TFigure seven;
    seven.name = "seven";
    for (int i = 0; i < 7; ++i) {
        seven.bones[i].shapeType = 0;
        seven.bones[i].size[0] = seven.bones[i].size[1] = seven.bones[i].size[2] = 0.2f;
    }
    seven.boneCount = 7;
    ASSERT_EQ(physics.GetCapacities().geometriesCount, 1300);
    for (int i = 0; i < 185; ++i) ASSERT_NE(physics.CreateBody(nullptr, &seven, 0, 0, nullptr), nullptr) << i;
    testing::internal::CaptureStderr();
    EXPECT_EQ(physics.CreateBody(nullptr, &seven, 0, 0, nullptr), nullptr);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("WARNING: no physics geometry left for figure 'seven' (geometriesCount 1300)"),
              std::string::npos)
        << out;
    // The failed body gave its five geometries back: five one-sphere bodies fit, the sixth does not.
    const TFigure* one = physics.FindFigure("OneSphere");
    for (int i = 0; i < 5; ++i) EXPECT_NE(physics.CreateBody(nullptr, one, 0, 0, nullptr), nullptr) << i;
    testing::internal::CaptureStderr();
    EXPECT_EQ(physics.CreateBody(nullptr, one, 0, 0, nullptr), nullptr);
    testing::internal::GetCapturedStderr();
}

TEST_F(PhysicsTest, TheBodyPoolRunningOutGivesNullWithAWarning) {
    const TFigure* one = physics.FindFigure("OneSphere");
    ASSERT_EQ(physics.GetCapacities().animatedBodyPoolCount, 500);
    for (int i = 0; i < 500; ++i) ASSERT_NE(physics.CreateBody(nullptr, one, 0, 0, nullptr), nullptr) << i;
    testing::internal::CaptureStderr();
    EXPECT_EQ(physics.CreateBody(nullptr, one, 0, 0, nullptr), nullptr);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("WARNING: no physics body left for figure 'OneSphere'"), std::string::npos) << out;
    // Without a simulation there is nothing to build.
    physics.Destroy();
    EXPECT_EQ(physics.CreateBody(nullptr, one, 0, 0, nullptr), nullptr);
    EXPECT_EQ(physics.CreateBody(nullptr, nullptr, 0, 0, nullptr), nullptr);
}

TEST_F(PhysicsTest, AnAnswerLargerThanTheArraysGrowsThemInsteadOfWritingPast) {
    // 4000 triangles (12,000 corners) against arrays made for 10,240 entries.
    const uint32_t triangles = 4000;
    std::vector<float> vertices(triangles * 9);
    std::vector<uint32_t> records(triangles * 4);
    for (uint32_t t = 0; t < triangles; ++t) {
        for (uint32_t k = 0; k < 9; ++k) vertices[t * 9 + k] = static_cast<float>(t) + 0.1f * static_cast<float>(k);
        records[t * 4 + 0] = 3 * t;
        records[t * 4 + 1] = 3 * t + 1;
        records[t * 4 + 2] = 3 * t + 2;
        records[t * 4 + 3] = t % 7;
    }
    TColTriangles answer = {vertices.data(), triangles * 3, records.data(), triangles};
    physics.TakeTriangleAnswer(answer);
    ASSERT_EQ(physics.GetTerrainTriangleCount(), 4000);
    const rigidbody::TerrainTriangle* tri = physics.GetTerrainTriangles();
    const rigidbody::PhysVector* v = physics.GetTerrainVertices();
    const int32_t* index = physics.GetTerrainIndices();
    for (int32_t t : {0, 3412, 3413, 3999}) {
        EXPECT_EQ(index[t], t);
        EXPECT_EQ(tri[t].vertex[0], 3 * t);
        EXPECT_EQ(tri[t].vertex[2], 3 * t + 2);
        EXPECT_EQ(tri[t].material, t % 7);
        EXPECT_EQ(tri[t].mode, 0);
        EXPECT_EQ(tri[t].spare, 0);
        EXPECT_FLOAT_EQ(v[3 * t + 2].z, static_cast<float>(t) + 0.8f);
        EXPECT_FLOAT_EQ(v[3 * t + 2].w, 1.0f);
    }
    // A smaller answer afterwards uses the same arrays.
    answer.numTriangles = 1;
    answer.numVertices = 3;
    physics.TakeTriangleAnswer(answer);
    EXPECT_EQ(physics.GetTerrainTriangleCount(), 1);
}

// ---- on the sample level ----

namespace {

class PhysicsLevelTest : public ks_test::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        savedFrameTime = g_FrameTime;
        StartWorld();
        // The game object's materials come before the physics, which defines them.
        testing::internal::CaptureStderr();
        materialsLoaded = LoadGameMaterials();
        std::string out = testing::internal::GetCapturedStderr();
        ASSERT_EQ(materialsLoaded, 0) << out;
        StartPhysics();
    }
    void TearDown() override {
        g_FrameTime = savedFrameTime;
        SceneTest::TearDown();
        ReleaseGameMaterials();
    }
    int32_t Load() {
        CMapTarget target;
        testing::internal::CaptureStderr();
        int32_t result = LoadMapFile("maps/sample.map", &target);
        loadOutput = testing::internal::GetCapturedStderr();
        return result;
    }
    // Frames of 1/60 s for the given simulated seconds.
    void Run(float seconds) {
        g_FrameTime = 1.0f / 60.0f;
        for (int i = 0; i < static_cast<int>(seconds * 60.0f); ++i) g_pPhysics->Frame();
    }
    std::string loadOutput;
    float savedFrameTime = 0.0f;
    int32_t materialsLoaded = 1;
};

}  // namespace

TEST_F(PhysicsLevelTest, TheTerrainAnswerHoldsTheLevelTrianglesInsideTheBox) {
    ASSERT_EQ(Load(), 0) << loadOutput;
    // A box over the yard's south-west corner, across the diagonal its floor's
    // two triangles (corners (0, 0), (32, 0), (32, 32), (0, 32) at height 0) share, meets both of them.
    rigidbody::PhysVector lower = rigidbody::PhysVec(0.3f, -0.5f, 0.4f), upper = rigidbody::PhysVec(1.1f, 0.5f, 1.3f);
    int32_t* indices = nullptr;
    rigidbody::TerrainTriangle* triangles = nullptr;
    rigidbody::PhysVector* vertices = nullptr;
    int32_t indexCount = -1, triangleCount = -1;
    CPhysics::WorldTrianglesCallback(&lower, &upper, &indices, &triangles, &vertices, &indexCount, &triangleCount,
                                     nullptr);
    ASSERT_EQ(triangleCount, 2);
    EXPECT_EQ(indexCount, 2);
    for (int32_t t = 0; t < 2; ++t) {
        EXPECT_EQ(indices[t], t);
        EXPECT_EQ(triangles[t].material, 1);  // the floor is "concrete"
        EXPECT_EQ(triangles[t].mode, 0);
        for (int k = 0; k < 3; ++k) {
            const rigidbody::PhysVector& p = vertices[triangles[t].vertex[k]];
            EXPECT_FLOAT_EQ(p.y, 0.0f);
            EXPECT_TRUE(p.x == 0.0f || p.x == 32.0f) << p.x;
            EXPECT_TRUE(p.z == 0.0f || p.z == 32.0f) << p.z;
        }
    }
    // The library knows the floor's friction and restitution, and the walls' (materials.c).
    auto* sim = static_cast<rigidbody::Simulation*>(g_pPhysics->GetSimulation());
    float friction = 0, restitution = 0;
    ASSERT_TRUE(sim->LookupMaterial(1, &friction, &restitution, nullptr));
    EXPECT_FLOAT_EQ(friction, 0.6f);
    EXPECT_FLOAT_EQ(restitution, 0.2f);
    ASSERT_TRUE(sim->LookupMaterial(2, &friction, &restitution, nullptr));
    EXPECT_FLOAT_EQ(friction, 0.5f);
    EXPECT_FLOAT_EQ(restitution, 0.35f);
    // The brick wall at x = 0 answers the brick's material.
    lower = rigidbody::PhysVec(-0.3f, 1.1f, 5.3f);
    upper = rigidbody::PhysVec(0.3f, 1.7f, 5.6f);
    CPhysics::WorldTrianglesCallback(&lower, &upper, &indices, &triangles, &vertices, &indexCount, &triangleCount,
                                     nullptr);
    ASSERT_GE(triangleCount, 1);
    for (int32_t t = 0; t < triangleCount; ++t) EXPECT_EQ(triangles[t].material, 3) << t;
    // High in the air there is nothing.
    lower = rigidbody::PhysVec(5, 10, 5);
    upper = rigidbody::PhysVec(6, 11, 6);
    CPhysics::WorldTrianglesCallback(&lower, &upper, &indices, &triangles, &vertices, &indexCount, &triangleCount,
                                     nullptr);
    EXPECT_EQ(triangleCount, 0);
    // The whole yard: its floor's 2 triangles and the 4 pieces of its perimeter wall, 4 faces of 2 triangles each
    // and their tops, at least.
    lower = rigidbody::PhysVec(-1, -1, -1);
    upper = rigidbody::PhysVec(33, 5, 33);
    CPhysics::WorldTrianglesCallback(&lower, &upper, &indices, &triangles, &vertices, &indexCount, &triangleCount,
                                     nullptr);
    EXPECT_GE(triangleCount, 2 + 4 * 8 + 4 * 2);
}

TEST_F(PhysicsLevelTest, ABoxDroppedOnTheFloorComesToRestOnIt) {
    ASSERT_EQ(Load(), 0) << loadOutput;
    rigidbody::PhysicsSimulation* sim = g_pPhysics->GetSimulation();
    rigidbody::RigidBody* box = sim->NewRigidBody();
    ASSERT_NE(box, nullptr);
    rigidbody::ConvexGeometry* g = box->AttachNewGeometry();
    ASSERT_NE(g, nullptr);
    g->MakeBox(1.0f, 1.0f, 1.0f);
    box->SetCollisionClass(0);
    box->RefreshBounds();
    box->AssignMass(10.0f);
    rigidbody::PhysVector inertia;
    box->AssignInertia(*rigidbody::BoxInertiaDiagonal(&inertia, 1, 1, 1, 10.0f));
    box->MoveTo(rigidbody::PhysVec(7.0f, 3.0f, 9.0f));
    rigidbody::PhysMatrix pose;
    // Half a second later it is falling (gravity 9: about 1.1 m down).
    Run(0.5f);
    box->ReadPose(&pose);
    EXPECT_LT(pose.row[3].y, 2.5f);
    EXPECT_GT(pose.row[3].y, 1.5f);
    // Then it lies on the floor: its centre half a side above height 0, upright, where it fell.
    Run(3.5f);
    box->ReadPose(&pose);
    EXPECT_NEAR(pose.row[3].y, 0.5f, 0.02f);
    EXPECT_NEAR(pose.row[3].x, 7.0f, 0.05f);
    EXPECT_NEAR(pose.row[3].z, 9.0f, 0.05f);
    EXPECT_NEAR(pose.row[1].y, 1.0f, 1e-3f);
    // And stays there.
    const float y = pose.row[3].y;
    Run(1.0f);
    box->ReadPose(&pose);
    EXPECT_NEAR(pose.row[3].y, y, 1e-3f);
}

// More crates than the cap are cut to it, and that is said; up to the cap, nothing is.
TEST(PhysicsCrates, ACountAboveTheCapIsCutAndSaid) {
    CPhysics physics;
    const struct {
        int32_t asked, made;
        bool said;
    } cases[] = {{600, 500, true}, {500, 500, false}, {0, 0, false}, {-2, 0, false}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        physics.SetDevCrates(c.asked);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(physics.GetDevCrates(), c.made) << c.asked;
        EXPECT_EQ(out.find("physics: 600 crates asked for, at most 500 are dropped: 500 made") != std::string::npos,
                  c.said)
            << c.asked << ": " << out;
    }
}

TEST_F(PhysicsLevelTest, DeveloperCratesLandAndReportRestingOnTheFloor) {
    g_pPhysics->SetDevCrates(24);
    ASSERT_EQ(Load(), 0) << loadOutput;
    EXPECT_NE(loadOutput.find("physics: 24 crates dropped over the level"), std::string::npos) << loadOutput;
    ASSERT_EQ(g_pPhysics->GetCrateCount(), 24);
    EXPECT_EQ(g_pPhysics->GetObjectCount(), 24);
    testing::internal::CaptureStderr();
    Run(6.0f);
    std::string out = testing::internal::GetCapturedStderr();
    for (int32_t i = 0; i < 24; ++i) {
        const CPhysCrate* crate = g_pPhysics->GetCrate(i);
        EXPECT_TRUE(crate->Rests()) << i << "\n" << out;
        EXPECT_FALSE(crate->Lost()) << i;
        float p[3];
        crate->GetPosition(p);
        EXPECT_NEAR(p[1], CPhysCrate::kSize / 2, 0.02f) << i;
        EXPECT_NE(out.find("crate " + std::to_string(i) + " rests at"), std::string::npos) << i << "\n" << out;
    }
}

// Each crate shows the sample crate model (a unit box standing on its origin)
// in the render world, scaled to the crate and kept on its body: the model's
// centre and its top corner land where the body's pose puts the crate's
// centre and corner. Unloading the level takes the models out before the
// render world goes; the bodies stay.
TEST_F(PhysicsLevelTest, DeveloperCratesAreShownWhereTheirBodiesAre) {
    g_pPhysics->SetDevCrates(6);
    ASSERT_EQ(Load(), 0) << loadOutput;
    ASSERT_EQ(g_pPhysics->GetCrateCount(), 6);
    Run(0.5f);  // still falling and turning
    for (int32_t i = 0; i < 6; ++i) {
        const CPhysCrate* crate = g_pPhysics->GetCrate(i);
        C3dObject* visual = const_cast<C3dObject*>(crate->Visual());
        ASSERT_NE(visual, nullptr) << i << loadOutput;
        ASSERT_NE(visual->m_Clump, nullptr) << i;
        EXPECT_EQ(GpClumpWorld(visual->m_Clump), g_pWorld->m_World) << i;
        const GxMatrix* ltm = GxFrameGetLTM(visual->Frame());
        rigidbody::PhysMatrix pose;
        crate->Body()->ReadPose(&pose);
        const float h = CPhysCrate::kSize / 2;
        struct Point {
            float model[3];  // in the unit model
            float body[3];   // in the body's frame
        } points[] = {{{0, 0.5f, 0}, {0, 0, 0}}, {{0.5f, 1, 0.5f}, {h, h, h}}, {{-0.5f, 0, 0.5f}, {-h, -h, h}}};
        for (const Point& p : points) {
            float got[3], want[3];
            for (int k = 0; k < 3; ++k) {
                const float* r = &ltm->right.x;
                got[k] =
                    p.model[0] * r[k] + p.model[1] * (&ltm->up.x)[k] + p.model[2] * (&ltm->at.x)[k] + (&ltm->pos.x)[k];
                const float* b0 = &pose.row[0].x;
                want[k] = p.body[0] * b0[k] + p.body[1] * (&pose.row[1].x)[k] + p.body[2] * (&pose.row[2].x)[k] +
                          (&pose.row[3].x)[k];
                EXPECT_NEAR(got[k], want[k], 1e-4f) << "crate " << i << " axis " << k;
            }
        }
    }
    g_pWorld->UnloadMap();
    ASSERT_EQ(g_pPhysics->GetCrateCount(), 6);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(g_pPhysics->GetCrate(i)->Visual(), nullptr) << i;
}

// A dozen crates dropped over the yard, seen at rest from the level's start
// view: the picture as it was last judged right by eye.
TEST_F(PhysicsLevelTest, RestingCratesAreAPicture) {
    g_pPhysics->SetDevCrates(12);
    ASSERT_EQ(Load(), 0) << loadOutput;
    testing::internal::CaptureStderr();
    Run(4.0f);
    testing::internal::GetCapturedStderr();
    for (int32_t i = 0; i < 12; ++i) ASSERT_TRUE(g_pPhysics->GetCrate(i)->Rests()) << i;
    g_pRender->SetEffectSwitches(0, 0);
    ASSERT_EQ(g_pRender->Frame(), 0);
    ksd3d::Image img;
    ASSERT_TRUE(ksd3d::LastPresented(Device(), &img));
    std::vector<uint32_t> argb(img.argb.begin(), img.argb.end());
    EXPECT_TRUE(ks_test::MatchesReference("engine/reference", "physics_crates_resting.png", img.width, img.height, argb,
                                          12, 0.01));
}

TEST_F(PhysicsLevelTest, TheSampleRagdollFigureBecomesABodyOfItsSevenBonesAndKeepsItsSixJoints) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadFiguresFile("scripts/figures.c"), 0);
    std::string out = testing::internal::GetCapturedStderr();
    const TFigure* man = FindFigure("ragdoll_man");
    ASSERT_NE(man, nullptr) << out;
    // After the two built-in figures.
    EXPECT_EQ(g_pPhysics->GetFigure(2), man);
    EXPECT_EQ(man->jointCount, 6);
    EXPECT_EQ(man->joints[5].a, 0);  // right thigh on the pelvis
    EXPECT_EQ(man->joints[5].b, 6);
    rigidbody::AnimatedBody* body = g_pPhysics->CreateBody(nullptr, man, 0, 0, nullptr);
    ASSERT_NE(body, nullptr);
    std::vector<GeometryRecord*> g = Geometries(body);
    // Pelvis and chest boxes, the head sphere, four limb cylinders.
    const int32_t types[7] = {rigidbody::ConvexBox,      rigidbody::ConvexBox,      rigidbody::ConvexSphere,
                              rigidbody::ConvexCylinder, rigidbody::ConvexCylinder, rigidbody::ConvexCylinder,
                              rigidbody::ConvexCylinder};
    ASSERT_EQ(g.size(), 7u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(g[i]->type, types[i]) << i;
    EXPECT_FLOAT_EQ(g[2]->shape[0], 0.12f);        // head radius
    EXPECT_FLOAT_EQ(g[2]->frame.row[3].y, 1.70f);  // head height
    EXPECT_FLOAT_EQ(g[5]->shape[2], 0.10f);        // thigh half height: 0.5 x 0.40 / 2
}
