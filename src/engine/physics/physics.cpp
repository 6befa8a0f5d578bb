// The physics singleton: simulation set-up, fixed steps, terrain, bodies and figures.
#include "physics/physics.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cmd/cmdmanager.h"
#include "core/sys/mathutil.h"
#include "core/sys/scenegame.h"
#include "core/util/utils.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/materials/materials.h"
#include "core/sys/world/world.h"
#include "physics/crates.h"
#include "core/host.h"

using rigidbody::AnimatedBody;
using rigidbody::ConvexGeometry;
using rigidbody::PhysMatrix;
using rigidbody::PhysVec;
using rigidbody::PhysVector;
using rigidbody::SimBody;
using rigidbody::TerrainTriangle;

// Advances the rigid-body simulation in fixed slices, keeps the game objects and figures that take
// part, and hands the library the level's triangles on demand. Init sizes and builds the
// simulation; a level load then installs the terrain callback and may drop crates. Frame first
// runs the simulation from a time accumulator, then steps the registered bodies and lets them
// follow up. For a box the library asks about, the collision world's answer is copied into member
// arrays, and the library gets pointers into them. The scene hooks and that callback reach the
// object through this global and cope with it being null.
CPhysics* g_pPhysics = nullptr;

namespace {

// The physics as the scene sees it (core/sys/scenegame.h): installed as the
// program is loaded; every hook works on g_pPhysics while there is one.
class CScenePhysics : public IScenePhysics {
public:
    // The figure is handed over in both cases: without a singleton it is deleted here, so after
    // false the caller must not touch it again.
    bool KeepFigure(TFigure* figure) override {
        if (!g_pPhysics) {
            delete figure;
            return false;
        }
        g_pPhysics->AddFigure(figure);
        return true;
    }
    const TFigure* FindFigure(const char* name) override { return g_pPhysics ? g_pPhysics->FindFigure(name) : nullptr; }
    void LevelLoaded() override {
        if (g_pPhysics) g_pPhysics->InstallWorldCallback();
    }
    // The crates' models are freed while the render world still exists; their bodies stay in the
    // simulation.
    void LevelUnloading() override {
        if (g_pPhysics) g_pPhysics->HideCrates();
    }
};
// Installed as the program's globals are made and never taken down (the
// world, a global too, may still unload through it as it goes).
struct TScenePhysicsInstaller {
    TScenePhysicsInstaller() { SetScenePhysics(new CScenePhysics); }
} g_ScenePhysicsInstaller;

}  // namespace

rigidbody::MallocPhysicsAllocator* PhysicsAllocator() {
    // A function static is made at the first call, so the allocator exists however early it is
    // asked for, and later simulations share it.
    static rigidbody::MallocPhysicsAllocator allocator;
    return &allocator;
}

namespace {

// Ignores every collision report.
void IgnoreCollisionReport(rigidbody::CollisionReport*) {}

// The frame of a figure's bone: the rotation of its angles, then its position.
PhysMatrix BoneFrame(const TFigureBone& bone) {
    float m[9];
    Mat3FromAngles(bone.angles, m);
    PhysMatrix f;
    // The library keeps the axes in rows 0 to 2 and the position in row 3, so the nine floats go
    // over row by row without transposing.
    for (int r = 0; r < 3; ++r) f.row[r] = PhysVec(m[r * 3 + 0], m[r * 3 + 1], m[r * 3 + 2]);
    f.row[3] = PhysVec(bone.position[0], bone.position[1], bone.position[2], 1.0f);
    return f;
}

// A sphere shape of a built-in figure.
TFigureBone SphereBone(float radius, float y) {
    // Zeroing the bone first leaves its angles and its x and z at 0, so the sphere sits unturned
    // on the vertical axis, y above the figure's origin.
    TFigureBone bone{};
    bone.shapeType = 1;
    bone.size[0] = bone.size[1] = bone.size[2] = radius;
    bone.position[1] = y;
    bone.index = -1;
    bone.number = -1.0f;
    return bone;
}

// The shape set of a built-in figure: three groups of (0, 0, 0, 1).
float* NewShapeSet() {
    // The ones land at entries 3, 7 and 11. The set must come from new float[] because FreeFigure
    // deletes it as a float array.
    float* set = new float[12];
    for (int i = 0; i < 12; ++i) set[i] = (i % 4 == 3) ? 1.0f : 0.0f;
    return set;
}

// Frees the shape set before the figure that points to it. The set must be null or made with new
// float[]; the cast gives delete[] its real type back.
void FreeFigure(TFigure* figure) {
    if (!figure) return;
    delete[] static_cast<float*>(figure->shapeSet);
    delete figure;
}

}  // namespace

CPhysics::CPhysics() {
    // Constructor column; Init replaces it.
    m_Capacities.rigidBodiesCount = 50;
    m_Capacities.animatedBodyPoolCount = 50;
    m_Capacities.rigidParticleCount = 50;
    m_Capacities.forceHookPoolCount = 50;
    m_Capacities.overlapPairBufferCount = 1225;
    m_Capacities.geometriesCount = 50;
    m_Capacities.constraintsCount = 100;
    m_Capacities.constraintSetsCount = 100;
    m_Capacities.reservedCount8 = 2000;
    m_Capacities.lineSensorPoolCount = 100;
    m_Capacities.reservedCount10 = 200;
    m_Capacities.reservedCount11 = -1;
}

CPhysics::~CPhysics() { Destroy(); }

int32_t CPhysics::Create(void*) {
    m_Bodies.RemoveAll();
    m_Figures.RemoveAll();
    return 0;
}

// Keeps the count within 0 to kMaxDevCrates and drops nothing yet: InstallWorldCallback reads it
// at a level load, so a change after the crates are down has no effect on them.
void CPhysics::SetDevCrates(int32_t count) {
    if (count > kMaxDevCrates) {
        ReportMessage(TempFormat("physics: %d crates asked for, at most %d are dropped: %d made", count, kMaxDevCrates,
                                 kMaxDevCrates));
        count = kMaxDevCrates;
    }
    m_DevCrates = count < 0 ? 0 : count;
}

// The set-up's eight steps run in order: variables, simulation, materials, figures, responses, terrain.
int32_t CPhysics::Init() {
    // 1. Time and the variables (the simulator keeps its own gravity).
    m_Accumulator = 0.0f;
    m_StepsRun = 0;
    if (g_pCmdManager) {
        m_Gravity = g_pCmdManager->FindCvar("cg_gravity");
        m_Resistance = g_pCmdManager->FindCvar("cg_resistance");
        m_DebugDraw = g_pCmdManager->FindCvar("r_debugdraw");
    }

    // The developer crates the command line asks for ("-physcrates N").
    if (g_pEngine) {
        const int32_t crates = g_pEngine->GetCountOption("-physcrates");
        SetDevCrates(crates < 0 ? 0 : crates);
    }

    // 2. Empty answers.
    m_ColAnswer = TColTriangles{nullptr, 0, nullptr, 0};
    m_TerrainVertexCount = 0;
    m_TerrainTriangleCount = 0;

    // 3. The simulation.
    m_Capacities.rigidBodiesCount = 800;
    m_Capacities.animatedBodyPoolCount = 500;
    m_Capacities.rigidParticleCount = 0;
    m_Capacities.forceHookPoolCount = 50;
    // 719600 equals 800 * 799 / 2 + 800 * 500: the pairs among the rigid bodies plus each rigid
    // body with each animated one. It therefore goes with the two body counts above and has to be
    // worked out again when they change.
    m_Capacities.overlapPairBufferCount = 719600;
    m_Capacities.geometriesCount = 1300;
    m_Capacities.constraintsCount = 1000;
    m_Capacities.constraintSetsCount = 1000;
    m_Capacities.reservedCount8 = 2000;
    m_Capacities.lineSensorPoolCount = 100;
    m_Capacities.reservedCount10 = 1024;
    m_Capacities.reservedCount11 = 512;
    // Init may run again; the previous simulation goes before its pointer is overwritten.
    if (m_Simulation) rigidbody::PhysicsSimulation::Destroy(m_Simulation);
    const PhysVector gravity = PhysVec(0.0f, -9.0f, 0.0f);
    m_Simulation = rigidbody::PhysicsSimulation::Create(&m_Capacities, PhysicsAllocator(), &gravity);
    // On failure the remaining steps are skipped and the pointer stays null, which StepSimulator,
    // InstallWorldCallback and CreateBody test before they use it.
    if (!m_Simulation) {
        ReportMessage("ERROR: the physics simulation could not be created (out of memory)");
        return 1;
    }

    // 4. One library material per game material, by its id (last to first, so
    //    the first of two materials with one id wins).
    for (int32_t i = g_Materials.Count() - 1; i >= 0; --i) {
        const CMaterial* material = g_Materials.At(i);
        m_Simulation->DefineMaterial(material->Id(), material->Friction(), material->Restitution());
    }

    // 5. Built-in figures.
    CreateSphereShapes();

    // 6. Responses: terrain against class 0 (impulse, then impulse and report), class 0 against itself.
    rigidbody::CollisionResponseTable* table = m_Simulation->ResponseTable();
    table->Assign(rigidbody::kTerrainClass, 0, rigidbody::ResponseImpulse);
    table->Assign(rigidbody::kTerrainClass, 0, rigidbody::ResponseImpulse | rigidbody::ResponseReport);
    // Class 0 is what DropCrates gives its boxes. CreateBody takes its class from the caller, and
    // a class other than 0 gets no response from this table set-up.
    table->Assign(0, 0, rigidbody::ResponseImpulse | rigidbody::ResponseReport);

    // 7. Reports are not used.
    m_Simulation->SetCollisionReportCallback(IgnoreCollisionReport);

    // 8. Terrain arrays.
    m_TerrainTriangles.assign(kTerrainScratch, TerrainTriangle{});
    // kTerrainScratch is a starting size, not a limit: TakeTriangleAnswer enlarges the arrays when
    // a box holds more.
    m_TerrainVertices.assign(kTerrainScratch, PhysVector{});
    m_TerrainIndices.assign(kTerrainScratch, 0);
    for (int32_t i = 0; i < kTerrainScratch; ++i) m_TerrainIndices[i] = i;
    return 0;
}

// The order matters. A crate holds two references, one from its construction and one from
// AddObject: the first loop takes it from 2 to 1, the second to 0, which deletes it. Its
// destructor gives the body back to m_Simulation, so the simulation has to outlive both loops.
// Emptied lists and the null pointer make a second call, such as the destructor's, harmless.
int32_t CPhysics::Destroy() {
    for (int32_t i = 0; i < m_Bodies.Count(); ++i) m_Bodies[i]->ReleaseEntityRef();
    m_Bodies.Purge();
    for (CPhysCrate* crate : m_Crates) crate->ReleaseEntityRef();
    m_Crates.clear();
    for (int32_t i = m_Figures.Count() - 1; i >= 0; --i) FreeFigure(m_Figures[i]);
    m_Figures.Purge();
    if (m_Simulation) rigidbody::PhysicsSimulation::Destroy(m_Simulation);
    m_Simulation = nullptr;
    std::vector<TerrainTriangle>().swap(m_TerrainTriangles);
    std::vector<PhysVector>().swap(m_TerrainVertices);
    std::vector<int32_t>().swap(m_TerrainIndices);
    m_TerrainVertexCount = 0;
    m_TerrainTriangleCount = 0;
    m_ColAnswer = TColTriangles{nullptr, 0, nullptr, 0};
    return 0;
}

// Runs the simulation before the objects, so that a body asked about its pose afterwards sees this
// frame's result. A frame time of 0 skips both, CheckRagdollTime included.
int32_t CPhysics::Frame() {
    const float dt = g_FrameTime;
    if (dt == 0.0f) return 0;
    StepSimulator(dt);
    if (dt > kObjectStep) {
        // The factor 20 has to be one over kObjectStep. With a step of 0.05, dt = 0.12 gives c =
        // floor(2.4) = 2 whole steps and a remainder of 0.02.
        const float c = std::floor(dt * 20.0f);
        if (c > static_cast<float>(kMaxObjectSteps)) {
            // Past the limit the remainder is passed as 0, so the bodies fall behind real time
            // rather than take more steps.
            UpdateObjects(kObjectStep, static_cast<float>(kMaxObjectSteps), 0.0f);
        } else {
            UpdateObjects(kObjectStep, c, dt - c * kObjectStep);
        }
    } else {
        UpdateObjects(dt, 1.0f, 0.0f);
    }
    return 0;
}

// Turns uneven frame times into whole library steps and carries the rest over. The factor 100 has
// to be one over kSimStep: with a step of 0.01, 0.004 left over plus dt = 0.033 makes 0.037, so 3
// steps run and 0.007 waits for the next frame.
void CPhysics::StepSimulator(float dt) {
    m_Accumulator += dt;
    int64_t n = static_cast<int64_t>(std::floor(m_Accumulator * 100.0f));
    if (n <= 0) return;
    // The full n is taken off before it is capped below; taking off the capped number would leave
    // the excess in the accumulator for later frames.
    m_Accumulator -= static_cast<float>(n) * kSimStep;
    // A frame runs a bounded number of steps: at a large time scale the rest
    // of the frame is dropped rather than carried into ever longer frames.
    if (n > kMaxSimStepsPerFrame) n = kMaxSimStepsPerFrame;
    // Float rounding can make n steps come out slightly longer than the time held, which would
    // leave a tiny negative rest.
    if (m_Accumulator < 0.0f) m_Accumulator = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        if (m_Simulation) m_Simulation->RunSteps(kSimStep, 1, nullptr);
        // CPhysCrate measures its motion against this count, so it has to rise by one for each
        // step run.
        ++m_StepsRun;
    }
}

// Whole steps reach a body as one call carrying their count; a remainder follows as a single
// shorter step. Static and sleeping bodies are passed over.
void CPhysics::UpdateObjects(float step, float count, float remainder) {
    for (int32_t i = m_Bodies.Count() - 1; i >= 0; --i) {
        IEntityBody* body = m_Bodies[i];
        if (body->IsStatic() || body->IsSleeping()) continue;
        body->Step(step, count);
        if (remainder > 0.0f) body->Step(remainder, 1.0f);
    }
    // A second pass, after the stepping is done, that takes in static and sleeping bodies too. A
    // resting crate reports itself as sleeping and still has its model placed here.
    for (int32_t i = m_Bodies.Count() - 1; i >= 0; --i) m_Bodies[i]->CheckRagdollTime();
}

// Runs at each level load. Crates drop while m_Crates is empty, so a later level gets no second
// batch until Destroy has cleared the list.
void CPhysics::InstallWorldCallback() {
    if (!m_Simulation) return;
    m_Simulation->SetTerrainFetchCallback(WorldTrianglesCallback);
    // Developer crates over a level that has a collision world.
    if (m_DevCrates > 0 && m_Crates.empty() && g_pColDet && g_pColDet->World()) {
        // The number can be below the one asked for, since DropCrates stops at the first body or
        // geometry the simulation cannot give.
        const int32_t dropped = DropCrates(m_DevCrates);
        ReportMessage(TempFormat("physics: %d crates dropped over the level", dropped));
    }
}

void CPhysics::WorldTrianglesCallback(const PhysVector* lower, const PhysVector* upper, int32_t** indices,
                                      TerrainTriangle** triangles, PhysVector** vertices, int32_t* indexCount,
                                      int32_t* triangleCount, SimBody*) {
    // The callback is static and gets no pointer to its owner, so it goes through the global;
    // without one it reports zero triangles.
    CPhysics* self = g_pPhysics;
    if (!self) {
        *indices = nullptr;
        *triangles = nullptr;
        *vertices = nullptr;
        *indexCount = *triangleCount = 0;
        return;
    }
    // Gathering comes first because it may resize the arrays and move their storage; pointers
    // taken earlier would dangle. Those handed out hold until the next query. Both counts are the
    // triangle count, as there is one index entry per triangle.
    self->GatherWorldTriangles(lower, upper);
    *indices = self->m_TerrainIndices.data();
    *triangles = self->m_TerrainTriangles.data();
    *vertices = self->m_TerrainVertices.data();
    *indexCount = self->m_TerrainTriangleCount;
    *triangleCount = self->m_TerrainTriangleCount;
}

void CPhysics::GatherWorldTriangles(const PhysVector* lower, const PhysVector* upper) {
    // 1. The collision world's answer.
    m_ColAnswer = TColTriangles{nullptr, 0, nullptr, 0};
    const float lo[3] = {lower->x, lower->y, lower->z};
    const float hi[3] = {upper->x, upper->y, upper->z};
    // The answer was emptied just before, so without a collision detector the box counts as
    // holding nothing and the previous query's triangles are not reused.
    if (g_pColDet) g_pColDet->GetTrianglesInBox(lo, hi, &m_ColAnswer);

    TakeTriangleAnswer(m_ColAnswer);
}

// Copies the answer into the library's layout. The vectors grow here but do not shrink, so their
// size() says nothing about the current box: the two count members tell how many entries are
// valid, and entries past them are left from earlier queries.
void CPhysics::TakeTriangleAnswer(const TColTriangles& answer) {
    // 2. Vertices. The arrays grow for a box that holds more than they do.
    const int32_t vertexCount = static_cast<int32_t>(answer.numVertices);
    const int32_t triangleCount = static_cast<int32_t>(answer.numTriangles);
    if (static_cast<size_t>(vertexCount) > m_TerrainVertices.size()) m_TerrainVertices.resize(vertexCount);
    if (static_cast<size_t>(triangleCount) > m_TerrainTriangles.size()) m_TerrainTriangles.resize(triangleCount);
    if (static_cast<size_t>(triangleCount) > m_TerrainIndices.size()) m_TerrainIndices.resize(triangleCount);
    m_TerrainVertexCount = vertexCount;
    m_TerrainTriangleCount = triangleCount;
    for (int32_t v = 0; v < vertexCount; ++v) {
        // Positions are packed as three floats without padding: vertex 4 starts at float 12.
        const float* p = answer.vertices + 3 * v;
        m_TerrainVertices[v] = PhysVec(p[0], p[1], p[2], 1.0f);
    }

    // 3. Triangles {three corners, material id, 0, 0}; index entry i = i.
    for (int32_t t = 0; t < triangleCount; ++t) {
        // A record is four values long: triangle 2 starts at entry 8 and has its material at entry
        // 11. Corner numbers need no offset because the vertices were copied in the same order
        // from 0, and the material is the id under which Init defined it in the library.
        const uint32_t* r = answer.indices + 4 * t;
        m_TerrainIndices[t] = t;
        TerrainTriangle& tri = m_TerrainTriangles[t];
        tri.vertex[0] = static_cast<int32_t>(r[0]);
        tri.vertex[1] = static_cast<int32_t>(r[1]);
        tri.vertex[2] = static_cast<int32_t>(r[2]);
        tri.material = static_cast<int32_t>(r[3]);
        tri.mode = 0;
        tri.spare = 0;
    }
}

// Builds an animated body with one geometry per bone, all in the same material slot. It returns
// null without a simulation or figure, or when a library pool runs out, so callers must test the
// result. The unnamed first argument is not used.
AnimatedBody* CPhysics::CreateBody(SimBody*, const TFigure* figure, int32_t collisionClass, int32_t materialSlot,
                                   void* userPointer) {
    if (!m_Simulation || !figure) return nullptr;
    AnimatedBody* body = m_Simulation->NewAnimatedBody();
    if (!body) {
        ReportMessage(TempFormat("WARNING: no physics body left for figure '%s' (animatedBodyPoolCount %d)",
                                 figure->name.c_str(), m_Capacities.animatedBodyPoolCount));
        return nullptr;
    }
    body->SetCollisionClass(collisionClass);
    body->SetUserPointer(userPointer);
    for (int32_t i = 0; i < figure->boneCount; ++i) {
        const TFigureBone& bone = figure->bones[i];
        ConvexGeometry* geometry = body->AttachNewGeometry();
        if (!geometry) {
            // Give back what was taken: a half-built body collides as nothing the figure says.
            m_Simulation->ReleaseBody(body);
            ReportMessage(TempFormat("WARNING: no physics geometry left for figure '%s' (geometriesCount %d)",
                                     figure->name.c_str(), m_Capacities.geometriesCount));
            return nullptr;
        }
        MakeShapeGeometry(geometry, bone, materialSlot);
    }
    // The bounds depend on the attached shapes, so they are refreshed once the last one is in
    // place.
    body->RefreshBounds();
    return body;
}

// Converts a bone's sizes to the measures the library's shapes take. A box passes its three sizes
// unchanged; a sphere's radius is doubled, so 0.5 becomes 1.0; a cylinder of sizes 0.3 and 1.8 is
// passed as 0.6 and 0.9. An unknown shape type still gets its frame and material slot.
void CPhysics::MakeShapeGeometry(ConvexGeometry* geometry, const TFigureBone& bone, int32_t materialSlot) {
    geometry->SetLocalFrame(BoneFrame(bone));
    switch (bone.shapeType) {
        case 0: geometry->MakeBox(bone.size[0], bone.size[1], bone.size[2]); break;
        case 1: geometry->MakeSphere(2.0f * bone.size[0]); break;
        case 2: geometry->MakeCylinder(2.0f * bone.size[0], 0.5f * bone.size[1]); break;
        default: break;  // no shape
    }
    geometry->SetMaterialSlot(materialSlot);
}

// The list takes a reference of its own beside the caller's, and Destroy releases it. There is no
// test for duplicates: a body added twice is stepped twice a frame.
void CPhysics::AddObject(IEntityBody* body) {
    if (!body) return;
    m_Bodies.AddToTail(body);
    body->AddEntityRef();
}

// Returns the place the body had, or a negative number when it was not listed. The body's
// reference count is left as it is.
int32_t CPhysics::RemoveObject(IEntityBody* body) {
    const int32_t index = m_Bodies.Find(body);
    if (index >= 0) m_Bodies.Erase(index, 1);
    return index;
}

// The list owns the figure from here on, and Destroy deletes it through FreeFigure.
void CPhysics::AddFigure(TFigure* figure) {
    if (figure) m_Figures.AddToTail(figure);
}

const TFigure* CPhysics::FindFigure(const char* name) const {
    if (!name) return nullptr;
    // Searching from the tail lets a later figure win over an earlier one of the same name, so a
    // loaded "OneSphere" takes the place of the built-in one added at Init.
    for (int32_t i = m_Figures.Count() - 1; i >= 0; --i) {
        const TFigure* figure = m_Figures.m_pData[i];
        if (figure->name == name) return figure;
    }
    return nullptr;
}

const TFigure* CPhysics::GetFigure(int32_t index) const {
    if (index < 0 || index >= m_Figures.Count()) return nullptr;
    return m_Figures.m_pData[index];
}

// Heights are measured from the figure's origin. In TwoSphere the lower sphere reaches from 0.3 to
// 1.0 and the upper from 0.7 to 1.7, so they overlap without a gap between them; the single sphere
// of OneSphere reaches from 0.3 to 1.3.
void CPhysics::CreateSphereShapes() {
    auto* two = new TFigure;
    two->name = "TwoSphere";
    two->bones[0] = SphereBone(0.35f, 0.65f);
    two->bones[1] = SphereBone(0.5f, 1.2f);
    two->boneCount = 2;
    two->shapeSet = NewShapeSet();
    AddFigure(two);

    auto* one = new TFigure;
    one->name = "OneSphere";
    one->bones[0] = SphereBone(0.5f, 0.8f);
    one->boneCount = 1;
    one->shapeSet = NewShapeSet();
    AddFigure(one);
}

// Call it before setting values of your own, as it overwrites the fields below. The same pointer
// comes back, null included. The defaults describe a moving, colliding body of mass 80 that is
// awake and subject to gravity.
TPhysObjectDesc* CPhysics::InitObjectDesc(TPhysObjectDesc* desc) {
    if (!desc) return desc;
    desc->mass = 80.0f;
    desc->linearDamping = 0.1f;
    desc->angularDamping = 0.1f;
    desc->damageFactor = 0.08f;
    desc->collide = 1;
    desc->isStatic = 0;
    desc->sleep = 0;
    desc->push = 1;
    desc->cantPush = 0;
    desc->gravity = 1;
    desc->rigid = 0;
    desc->massCentre[0] = desc->massCentre[1] = desc->massCentre[2] = 0.0f;
    desc->breakDamageFactor = 0.01f;
    return desc;
}
