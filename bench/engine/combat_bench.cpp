// Combat on the sample level, each beside a peer library given the same work.
//
//   BM_HitScan1000Shots_Ours: 1,000 shots as a weapon's hit-scan asks the
//       shot collision world for them (segments 300 long from a muzzle in the
//       yard through an aim point, the hit-scan's query mask: the static
//       triangles, the four object groups, the material id and the hit part).
//   BM_HitScan1000Shots_Embree: the same segments through Embree's single-ray
//       intersection on the same triangles (high-quality build, one mesh,
//       back faces filtered out as the level's are). Both sides' nearest
//       hits are checked against each other.
//   BM_RagdollSettle_Ours: the human ragdoll (ten parts, nine joints) built
//       by the character's death, given a push and stepped 3 s in 0.01 s
//       steps on the level's floor through the physics singleton.
//   BM_RagdollSettle_Bullet: the same ten bodies (shapes, masses, places)
//       and nine joints (hinges and cone-limited balls, the same limits) in a
//       Bullet world over the same triangles, the same steps.
//       Both check that every part lies still on the floor at the end; the
//       time per step is the counter per_step.
// Run from the build's bin folder (the sample data lives in bin/data).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/entities/ragdoll.h"
#include "core/sys/collision/coldet.h"
#include "core/util/utils.h"
#include "core/sys/world/mapfile.h"
#include "physics/physics.h"
#include "sample_level_session.h"

#include <embree3/rtcore.h>
#include <btBulletDynamicsCommon.h>

namespace {

// ---- hit-scan ----

const int kShots = 1000;
// The hit-scan's query: the static triangles, object groups 1 to 4, material id, hit part.
const uint32_t kShotMask = 0x1f0c;
const float kShotLength = 300.0f;
const float kNoHit = -1.0f;

struct Shots {
    std::vector<float> segments;  // 6 floats a shot
    std::vector<float> ours;      // our distance along each, or kNoHit
};

// Muzzles 1.2 to 1.7 above the yard's ground, aimed at points around the
// yard: the segment runs 300 from the muzzle through the aim point.
Shots MakeShots() {
    Shots s;
    uint32_t state = 7;
    auto unit = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int i = 0; i < kShots; ++i) {
        const float from[3] = {2 + 28 * unit(), 1.2f + 0.5f * unit(), 2 + 28 * unit()};
        const float aim[3] = {-3 + 38 * unit(), -1 + 7 * unit(), -3 + 38 * unit()};
        float d[3] = {aim[0] - from[0], aim[1] - from[1], aim[2] - from[2]};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-6f;
        for (float v : from) s.segments.push_back(v);
        for (int k = 0; k < 3; ++k) s.segments.push_back(from[k] + d[k] / len * kShotLength);
    }
    return s;
}

float OurShot(const float* seg) {
    TTraceResult hit{};
    return g_pColDetShot->Trace(seg, seg + 3, kShotMask, &hit) ? hit.distance : kNoHit;
}

void BM_HitScan1000Shots_Ours(benchmark::State& state) {
    SampleLevelSession level = StartSampleLevel("KsHitScanBench");
    if (!level.ok || !g_pColDetShot || !g_pColDetShot->World()) {
        StopSampleLevel(&level);
        state.SkipWithError("the sample level did not load (run from bin/)");
        return;
    }
    Shots shots = MakeShots();
    std::vector<float> distance(kShots);
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (int i = 0; i < kShots; ++i) {
            distance[static_cast<size_t>(i)] = OurShot(&shots.segments[6 * static_cast<size_t>(i)]);
            hits += distance[static_cast<size_t>(i)] != kNoHit;
        }
        benchmark::DoNotOptimize(distance.data());
    }
    StopSampleLevel(&level);
    state.counters["hits"] = hits;
    if (hits < kShots / 2) state.SkipWithError("fewer than half the shots hit the level");
    state.SetItemsProcessed(state.iterations() * kShots);
}
// 1,000 hit-scan shots of one frame on the sample level.
BENCHMARK(BM_HitScan1000Shots_Ours)->Unit(benchmark::kMicrosecond);

// The level's triangles are one-sided: the peer's filter turns away hits on
// a back face (the geometric normal along the ray), as its documentation
// shows for one-sided geometry.
void FrontFacesOnly(const RTCFilterFunctionNArguments* args) {
    for (unsigned int i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0) continue;
        const float along = RTCHitN_Ng_x(args->hit, args->N, i) * RTCRayN_dir_x(args->ray, args->N, i) +
                            RTCHitN_Ng_y(args->hit, args->N, i) * RTCRayN_dir_y(args->ray, args->N, i) +
                            RTCHitN_Ng_z(args->hit, args->N, i) * RTCRayN_dir_z(args->ray, args->N, i);
        if (along > 0.0f) args->valid[i] = 0;
    }
}

void BM_HitScan1000Shots_Embree(benchmark::State& state) {
    SampleLevelSession level = StartSampleLevel("KsHitScanBench");
    if (!level.ok || !g_pColDetShot || !g_pColDetShot->World()) {
        StopSampleLevel(&level);
        state.SkipWithError("the sample level did not load (run from bin/)");
        return;
    }
    Shots shots = MakeShots();
    std::vector<float> corners;
    g_pColDetShot->ForAllTriangles(
        [](const TColWorldTriangle& t, void* data) {
            auto* out = static_cast<std::vector<float>*>(data);
            for (const auto& v : t.v) out->insert(out->end(), v, v + 3);
        },
        &corners);
    // Our answers, to check the peer's against.
    for (int i = 0; i < kShots; ++i) shots.ours.push_back(OurShot(&shots.segments[6 * static_cast<size_t>(i)]));
    StopSampleLevel(&level);

    const size_t triangles = corners.size() / 9;
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(geom, RTC_BUILD_QUALITY_HIGH);
    rtcSetGeometryIntersectFilterFunction(geom, FrontFacesOnly);
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), triangles * 3));
    for (size_t i = 0; i < corners.size(); ++i) v[i] = corners[i];
    auto* idx = static_cast<uint32_t*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), triangles));
    for (size_t i = 0; i < triangles * 3; ++i) idx[i] = static_cast<uint32_t>(i);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    std::vector<float> distance(kShots);
    RTCIntersectContext ctx;
    for (auto _ : state) {
        for (int i = 0; i < kShots; ++i) {
            const float* s = &shots.segments[6 * static_cast<size_t>(i)];
            rtcInitIntersectContext(&ctx);
            RTCRayHit rh;
            rh.ray.org_x = s[0];
            rh.ray.org_y = s[1];
            rh.ray.org_z = s[2];
            rh.ray.dir_x = s[3] - s[0];
            rh.ray.dir_y = s[4] - s[1];
            rh.ray.dir_z = s[5] - s[2];
            rh.ray.tnear = 0.0f;
            rh.ray.tfar = 1.0f;
            rh.ray.mask = 0xFFFFFFFFu;
            rh.ray.flags = 0;
            rh.ray.time = 0.0f;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &ctx, &rh);
            distance[static_cast<size_t>(i)] =
                rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? rh.ray.tfar * kShotLength : kNoHit;
        }
        benchmark::DoNotOptimize(distance.data());
    }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    // Both sides answer every shot alike (an edge shared by two faces may
    // give the odd tie).
    int same = 0;
    for (int i = 0; i < kShots; ++i) {
        const float a = shots.ours[static_cast<size_t>(i)], b = distance[static_cast<size_t>(i)];
        same += (a == kNoHit && b == kNoHit) || (a != kNoHit && b != kNoHit && std::fabs(a - b) < 1e-3f);
    }
    state.counters["same_hits"] = same;
    if (same < kShots - kShots / 200) state.SkipWithError("the peer's nearest hits differ from the level's");
    state.SetItemsProcessed(state.iterations() * kShots);
}
// The peer: Embree's single-ray intersection on the shot world's triangles.
BENCHMARK(BM_HitScan1000Shots_Embree)->Unit(benchmark::kMicrosecond);

// ---- ragdoll ----

const float kStep = CPhysics::kSimStep;
const int kSettleSteps = 300;
// Where the body falls: the dock guard's place in the yard, the trunk 1.45 up.
const float kDropAt[3] = {28.0f, 1.45f, 8.0f};
const float kPush[3] = {0.0f, 0.0f, -60.0f};

// Part places as the game builds them (0.7 times these), shapes and masses.
struct Part {
    int shape;  // 0 box (full sizes), 1 sphere (diameter), 2 cylinder (diameter, height along y)
    float mass;
    float angle;  // turn about z
    float offset[3];
    float size[3];
};
const float kPi = 3.14159265f;
const Part kParts[10] = {
    {0, 40, 0, {0, 0, 0}, {0.55f, 0.7f, 0.3f}},
    {1, 5, 0, {0, 0.55f, 0}, {0.3f, 0, 0}},
    {2, 5, -kPi / 2, {-0.45f, 0.28f, 0}, {0.2f, 0.4f, 0}},
    {2, 5, kPi / 2, {0.45f, 0.28f, 0}, {0.2f, 0.4f, 0}},
    {0, 5, -kPi / 2, {-0.9f, 0.28f, 0}, {0.19f, 0.6f, 0.24f}},
    {0, 5, kPi / 2, {0.9f, 0.28f, 0}, {0.19f, 0.6f, 0.24f}},
    {2, 5, 0, {-0.2f, -0.6f, 0}, {0.27f, 0.7f, 0}},
    {2, 5, 0, {0.2f, -0.6f, 0}, {0.27f, 0.7f, 0}},
    {0, 5, 0, {-0.2f, -1.3f, 0}, {0.3f, 0.8f, 0.3f}},
    {0, 5, 0, {0.2f, -1.3f, 0}, {0.3f, 0.8f, 0.3f}},
};
// Joints: limb part, trunk-side part, anchor, hinge (1) or ball (0), limits,
// the hinge axis or the ball's cone axis.
struct Joint {
    int a, b;
    float anchor[3];
    int hinge;
    float low, high;
    float axis[3];
};
const Joint kJoints[9] = {
    {1, 0, {0, 0.35f, 0}, 1, -kPi / 4, kPi / 4, {1, 0, 0}}, {2, 0, {-0.22f, 0.28f, 0}, 0, 0, 0.4f * kPi, {-1, 0, 0}},
    {3, 0, {0.22f, 0.28f, 0}, 0, 0, 0.4f * kPi, {1, 0, 0}}, {4, 2, {-0.65f, 0.28f, 0}, 1, 0, kPi / 2, {0, 1, 0}},
    {5, 3, {0.65f, 0.28f, 0}, 1, 0, kPi / 2, {0, -1, 0}},   {6, 0, {-0.2f, -0.32f, 0}, 0, 0, kPi / 4, {0, -1, 0}},
    {7, 0, {0.2f, -0.32f, 0}, 0, 0, kPi / 4, {0, -1, 0}},   {8, 6, {-0.2f, -0.95f, 0}, 1, -kPi / 2, 0, {1, 0, 0}},
    {9, 7, {0.2f, -0.95f, 0}, 1, -kPi / 2, 0, {1, 0, 0}},
};

// Every part between the floor and 0.6 above it, and no part moved more than
// 2 cm over the last 0.5 s.
bool LiesStill(const std::vector<float>& before, const std::vector<float>& after, float floor) {
    for (size_t i = 0; i < after.size(); i += 3) {
        const float y = after[i + 1] - floor;
        if (y < -0.05f || y > 0.6f) return false;
        for (int k = 0; k < 3; ++k)
            if (std::fabs(after[i + k] - before[i + k]) > 0.02f) return false;
    }
    return true;
}

// The height of the level's floor under the drop point.
float FloorUnderDrop() {
    const float from[3] = {kDropAt[0], 3.0f, kDropAt[2]}, to[3] = {kDropAt[0], -3.0f, kDropAt[2]};
    TTraceResult hit{};
    return g_pColDet->Trace(from, to, TF_STATIC_WORLD, &hit) ? hit.hitPoint[1] : -100.0f;
}

struct OurPhysics {
    SampleLevelSession level;
    bool ok = false;
    OurPhysics() {
        level = StartSampleLevel("KsRagdollBench");
        g_pPhysics = new CPhysics;
        g_pPhysics->Create(nullptr);
        ok = level.ok && g_pPhysics->Init() == 0;
        if (!ok) return;
        g_pPhysics->InstallWorldCallback();
        LoadFiguresFile("scripts/figures.c");
        const TFigure* figure = g_pPhysics->FindFigure("ragdoll.0");
        ok = figure && figure->boneCount == CRagdoll::kParts && figure->jointCount == CRagdoll::kJoints;
    }
    ~OurPhysics() {
        g_pPhysics->Destroy();
        delete g_pPhysics;
        g_pPhysics = nullptr;
        StopSampleLevel(&level);
    }
};

void PartPositions(CRagdoll& ragdoll, std::vector<float>* out) {
    out->clear();
    for (int p = 0; p < CRagdoll::kParts; ++p) {
        const float* t = ragdoll.GetPartTransform(p);
        out->insert(out->end(), t, t + 3);
    }
}

void BM_RagdollSettle_Ours(benchmark::State& state) {
    OurPhysics physics;
    if (!physics.ok) {
        state.SkipWithError("the sample level or the ragdoll figure did not load (run from bin/)");
        return;
    }
    const float floor = FloorUnderDrop();
    bool still = true;
    std::vector<float> before, after;
    for (auto _ : state) {
        state.PauseTiming();
        CRagdoll ragdoll;
        ragdoll.Init(nullptr, nullptr);
        const float pose[12] = {kDropAt[0], floor + kDropAt[1], kDropAt[2], 1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (!ragdoll.Build(pose)) {
            still = false;
            state.ResumeTiming();
            break;
        }
        ragdoll.ApplyImpulse(kPush);
        state.ResumeTiming();
        for (int s = 0; s < kSettleSteps; ++s) {
            if (s == kSettleSteps - 50) {
                state.PauseTiming();
                PartPositions(ragdoll, &before);
                state.ResumeTiming();
            }
            g_pPhysics->StepSimulator(kStep);
        }
        state.PauseTiming();
        PartPositions(ragdoll, &after);
        still = still && LiesStill(before, after, floor);
        ragdoll.Release();
        state.ResumeTiming();
    }
    state.counters["per_step"] = benchmark::Counter(
        static_cast<double>(kSettleSteps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (!still) state.SkipWithError("the ragdoll did not come to rest on the floor");
}
// The ragdoll of a death settling on the sample level's floor.
BENCHMARK(BM_RagdollSettle_Ours)->Unit(benchmark::kMillisecond);

struct BulletRagdoll {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btTriangleMesh mesh{true, false};
    std::unique_ptr<btBvhTriangleMeshShape> levelShape;
    btCollisionObject level;
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::unique_ptr<btTypedConstraint>> joints;

    explicit BulletRagdoll(CColDet* colDet) {
        world.setGravity(btVector3(0, -9.0f, 0));
        // The passes our joints ask of the solver (Bullet's default is 10).
        world.getSolverInfo().m_numIterations = 4;
        colDet->ForAllTriangles(
            [](const TColWorldTriangle& t, void* data) {
                auto* m = static_cast<btTriangleMesh*>(data);
                m->addTriangle(btVector3(t.v[0][0], t.v[0][1], t.v[0][2]), btVector3(t.v[1][0], t.v[1][1], t.v[1][2]),
                               btVector3(t.v[2][0], t.v[2][1], t.v[2][2]));
            },
            &mesh);
        levelShape = std::make_unique<btBvhTriangleMeshShape>(&mesh, true);
        level.setCollisionShape(levelShape.get());
        world.addCollisionObject(&level, btBroadphaseProxy::StaticFilter,
                                 btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
        const float s = CRagdoll::kScale;
        for (const Part& p : kParts) {
            if (p.shape == 0)
                shapes.push_back(
                    std::make_unique<btBoxShape>(btVector3(p.size[0] * s / 2, p.size[1] * s / 2, p.size[2] * s / 2)));
            else if (p.shape == 1)
                shapes.push_back(std::make_unique<btSphereShape>(p.size[0] * s / 2));
            else
                shapes.push_back(std::make_unique<btCylinderShape>(
                    btVector3(p.size[0] * s / 2, p.size[1] * s / 2, p.size[0] * s / 2)));
        }
    }
    ~BulletRagdoll() {
        Clear();
        world.removeCollisionObject(&level);
    }
    void Clear() {
        for (auto& j : joints) world.removeConstraint(j.get());
        for (auto& b : bodies) world.removeRigidBody(b.get());
        joints.clear();
        bodies.clear();
        motions.clear();
    }
    void Build(const float at[3]) {
        const float s = CRagdoll::kScale;
        for (size_t i = 0; i < 10; ++i) {
            const Part& p = kParts[i];
            btTransform t(btQuaternion(btVector3(0, 0, 1), p.angle),
                          btVector3(at[0] + p.offset[0] * s, at[1] + p.offset[1] * s, at[2] + p.offset[2] * s));
            motions.push_back(std::make_unique<btDefaultMotionState>(t));
            btVector3 inertia;
            shapes[i]->calculateLocalInertia(p.mass, inertia);
            btRigidBody::btRigidBodyConstructionInfo info(p.mass, motions.back().get(), shapes[i].get(), inertia);
            info.m_linearDamping = 0.01f;
            info.m_angularDamping = 0.01f;
            bodies.push_back(std::make_unique<btRigidBody>(info));
            world.addRigidBody(bodies.back().get());
        }
        for (const Joint& j : kJoints) {
            btRigidBody& a = *bodies[static_cast<size_t>(j.a)];
            btRigidBody& b = *bodies[static_cast<size_t>(j.b)];
            const btVector3 anchor(at[0] + j.anchor[0] * s, at[1] + j.anchor[1] * s, at[2] + j.anchor[2] * s);
            const btVector3 axis(j.axis[0], j.axis[1], j.axis[2]);
            // A frame whose x axis is the joint's axis, at the anchor, in world space.
            btVector3 y, z;
            btPlaneSpace1(axis, y, z);
            btTransform placed(btMatrix3x3(axis.x(), y.x(), z.x(), axis.y(), y.y(), z.y(), axis.z(), y.z(), z.z()),
                               anchor);
            const btTransform inA = a.getWorldTransform().inverse() * placed;
            const btTransform inB = b.getWorldTransform().inverse() * placed;
            if (j.hinge) {
                // The hinge turns about its frame's z axis: put the joint axis there.
                btTransform turn(btQuaternion(btVector3(0, 1, 0), kPi / 2), btVector3(0, 0, 0));
                auto hinge = std::make_unique<btHingeConstraint>(a, b, inA * turn, inB * turn);
                hinge->setLimit(j.low, j.high);
                joints.push_back(std::move(hinge));
            } else {
                auto cone = std::make_unique<btConeTwistConstraint>(a, b, inA, inB);
                cone->setLimit(j.high, j.high, 1.0f);
                joints.push_back(std::move(cone));
            }
            world.addConstraint(joints.back().get(), true);
        }
        bodies[0]->applyCentralImpulse(btVector3(kPush[0], kPush[1], kPush[2]));
    }
    void Positions(std::vector<float>* out) {
        out->clear();
        for (auto& b : bodies) {
            const btVector3& p = b->getWorldTransform().getOrigin();
            out->insert(out->end(), {p.x(), p.y(), p.z()});
        }
    }
};

void BM_RagdollSettle_Bullet(benchmark::State& state) {
    OurPhysics physics;  // the level and its triangles
    if (!physics.ok) {
        state.SkipWithError("the sample level did not load (run from bin/)");
        return;
    }
    const float floor = FloorUnderDrop();
    BulletRagdoll peer(g_pColDet);
    bool still = true;
    std::vector<float> before, after;
    const float at[3] = {kDropAt[0], floor + kDropAt[1], kDropAt[2]};
    for (auto _ : state) {
        state.PauseTiming();
        peer.Build(at);
        state.ResumeTiming();
        for (int s = 0; s < kSettleSteps; ++s) {
            if (s == kSettleSteps - 50) {
                state.PauseTiming();
                peer.Positions(&before);
                state.ResumeTiming();
            }
            peer.world.stepSimulation(kStep, 0);
        }
        state.PauseTiming();
        peer.Positions(&after);
        still = still && LiesStill(before, after, floor);
        peer.Clear();
        state.ResumeTiming();
    }
    state.counters["per_step"] = benchmark::Counter(
        static_cast<double>(kSettleSteps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (!still) state.SkipWithError("the peer's ragdoll did not come to rest on the floor");
}
// The peer: the same bodies and joints in Bullet over the same triangles.
BENCHMARK(BM_RagdollSettle_Bullet)->Unit(benchmark::kMillisecond);

}  // namespace
