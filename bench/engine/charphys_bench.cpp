// Character movement: 100 characters walking 600 steps of 0.02 s on the
// sample level's collision triangles, with our character physics and with
// the kinematic character controller of the Bullet library (Debian's
// libbullet-dev) on the same triangles, the same starts, headings, step and
// speed (1.5 units a second). An iteration is the whole walk, from the
// starts; the "per_step" counter is its time divided by 600.
//
// Both sides: two spheres of radius 0.35 at 0.5 and 1.35 above the ground
// point (the controller's capsule, radius 0.35, spans the ground to their
// top, with the same 0.35 step height), characters that meet the
// static level only (not each other), gravity 9.8, the walk direction fixed
// per character. The peer gets its usual set-up: a discrete dynamics world
// with a dynamic AABB tree broadphase, the level as one BVH triangle-mesh
// shape, a ghost object per character with the ghost-pair callback, the
// controllers as actions of the world, one stepSimulation per step.
// The characters start on the yard's open floor (along the south wall and
// west of the middle, which the level keeps clear) and walk into its walls,
// buildings, cover and out through the gate. Each side's check: every
// character ends within the level's far walls, never below the floor, never
// above the office roof, and never inside one of the solid blocks of the
// yard (the office, the warehouse, the loading dock, the guard hut): a
// character found there went through a wall; and every character ends at
// least 1 unit (of the 18 its walk would cover in the open) from its start,
// so a side whose characters stand still, or stick on the first wall they
// meet, fails its check rather than winning the race. The mean distance
// from the start is reported for both sides ("travel").
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/cmdchan/statecontroller.h"
#include "core/entities/characters.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/objects/object3d.h"
#include "physics/charphys.h"
#include "sample_level_session.h"
#include "win32/engine.h"

namespace {

const int kCharacters = 100;
const int kSteps = 600;
const float kStep = 0.02f;
const float kSpeed = 1.5f;

// The solid blocks of the sample yard (data/levels/yard.lvl): x, z ranges
// and the top. A ground point inside one, below its top, went through a wall.
struct Block {
    float x0, z0, x1, z1, top;
};
const Block kBlocks[] = {
    {0.0f, 24.0f, 10.0f, 32.0f, 6.6f},   // the office (its roof is walkable, by the stairs)
    {18.0f, 22.0f, 32.0f, 32.0f, 7.0f},  // the warehouse
    {18.0f, 18.5f, 32.0f, 22.0f, 1.2f},  // the loading dock (its top by the ramp and the steps)
    {27.8f, 1.2f, 31.2f, 4.8f, 2.6f},    // the guard hut
};

// Within the level's far walls (x -12..44, z -14..46) less the spheres'
// radius, not below the floor nor above the office roof's parapet, and
// outside every solid block (by more than a little less than the radius).
bool InLevel(float x, float y, float z) {
    const float r = 0.3f;
    if (!(x > -12.0f + r && x < 44.0f - r && z > -14.0f + r && z < 46.0f - r && y > -0.05f && y < 7.2f)) return false;
    for (const Block& b : kBlocks)
        if (x > b.x0 + r && x < b.x1 - r && z > b.z0 + r && z < b.z1 - r && y < b.top - 0.05f) return false;
    return true;
}

struct Start {
    float position[3];
    float heading[3];  // unit, horizontal
};

// Half on a 10 x 5 grid along the south wall (x 2.5..16.9, z 1.5..6.3), half
// on a 10 x 5 grid west of the middle (x 3.5..11.6, z 8.5..18.5), each
// character heading its own way.
std::vector<Start> Starts() {
    std::vector<Start> starts;
    for (int i = 0; i < kCharacters; ++i) {
        const int column = i % 10, row = (i / 10) % 5;
        const bool south = i < kCharacters / 2;
        const float x = south ? 2.5f + 1.6f * static_cast<float>(column) : 3.5f + 0.9f * static_cast<float>(column);
        const float z = south ? 1.5f + 1.2f * static_cast<float>(row) : 8.5f + 2.5f * static_cast<float>(row);
        const float a = 0.7f * static_cast<float>(i);
        starts.push_back({{x, 0.0f, z}, {std::sin(a), 0.0f, std::cos(a)}});
    }
    return starts;
}

// A character the state controller takes (an NPC's type id) on a bare frame.
class CBenchCharacter : public CEBaseCharacter {
public:
    int32_t GetTypeId() override { return CENPC::kTypeId; }
};

struct OurWalker {
    std::unique_ptr<CBenchCharacter> character;
    CStateController controller;
    std::unique_ptr<IPP_CharPhys> physics;
};

struct OurScene {
    std::vector<std::unique_ptr<OurWalker>> walkers;

    bool Make() {
        for (int i = 0; i < kCharacters; ++i) {
            auto w = std::make_unique<OurWalker>();
            w->character = std::make_unique<CBenchCharacter>();
            TEntityDef* def = CGame::AllocEntityDef();
            def->object = new CWorldObject;
            w->character->OnCreate();
            w->character->Init(def);
            CGame::DeleteEntityDef(def);
            TCharState state = {{0, 0, 0}, w->character.get()};
            if (w->controller.Create(&state) != 0) return false;
            TTransit walk{};
            walk.what = kTransitAll;
            walk.next = {CC_MS_FORWARD, 0, 0};
            w->controller.SetState(&walk);
            w->physics.reset(IPP_CharPhys::create_new());
            TCharPhysData data = {{0, 0.5f, 0, 0.35f}, {0, 1.35f, 0, 0.35f}, w->character.get(), &w->controller};
            w->physics->Init(&data);
            walkers.push_back(std::move(w));
        }
        return true;
    }
    void Place(const std::vector<Start>& starts) {
        for (size_t i = 0; i < walkers.size(); ++i) {
            const float* d = starts[i].heading;
            const float rot[9] = {d[2], 0, -d[0], 0, 1, 0, d[0], 0, d[2]};
            walkers[i]->character->SetTransform(starts[i].position, rot, 0);
        }
    }
    void Step() {
        for (auto& w : walkers) w->physics->Update();
    }
    // Character i's ground point.
    void Position(size_t i, float p[3]) { walkers[i]->character->GetPosition(p); }
    ~OurScene() {
        for (auto& w : walkers) {
            w->controller.Destroy();
            w->character->Destroy();
        }
    }
};

// The peer: the same triangles in a BVH triangle mesh, a ghost and a
// controller per character.
struct BulletScene {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btGhostPairCallback ghostPairs;
    btTriangleMesh mesh{true, false};
    std::unique_ptr<btBvhTriangleMeshShape> levelShape;
    btCollisionObject level;
    // Radius 0.35 from the ground to 1.7, the top of our upper sphere (the
    // controller stands the capsule on the ground; our lower sphere hovers,
    // the ground ray carrying it).
    btCapsuleShape capsule{0.35f, 1.0f};
    std::vector<std::unique_ptr<btPairCachingGhostObject>> ghosts;
    std::vector<std::unique_ptr<btKinematicCharacterController>> controllers;
    // The capsule's centre above the ground point.
    static constexpr float kCentre = 0.85f;

    explicit BulletScene(CColDet* colDet) {
        broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostPairs);
        world.setGravity(btVector3(0, -9.8f, 0));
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
        for (int i = 0; i < kCharacters; ++i) {
            auto ghost = std::make_unique<btPairCachingGhostObject>();
            ghost->setCollisionShape(&capsule);
            ghost->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
            auto controller =
                std::make_unique<btKinematicCharacterController>(ghost.get(), &capsule, 0.35f, btVector3(0, 1, 0));
            controller->setGravity(btVector3(0, -9.8f, 0));
            world.addCollisionObject(ghost.get(), btBroadphaseProxy::CharacterFilter, btBroadphaseProxy::StaticFilter);
            world.addAction(controller.get());
            ghosts.push_back(std::move(ghost));
            controllers.push_back(std::move(controller));
        }
    }
    ~BulletScene() {
        for (auto& c : controllers) world.removeAction(c.get());
        for (auto& g : ghosts) world.removeCollisionObject(g.get());
        world.removeCollisionObject(&level);
    }
    void Place(const std::vector<Start>& starts) {
        for (size_t i = 0; i < ghosts.size(); ++i) {
            const float* p = starts[i].position;
            btTransform t;
            t.setIdentity();
            t.setOrigin(btVector3(p[0], p[1] + kCentre, p[2]));
            controllers[i]->reset(&world);
            controllers[i]->warp(t.getOrigin());
            const float* d = starts[i].heading;
            controllers[i]->setWalkDirection(btVector3(d[0], 0, d[2]) * (kSpeed * kStep));
        }
    }
    void Step() { world.stepSimulation(kStep, 0); }
    // Character i's ground point.
    void Position(size_t i, float p[3]) {
        const btVector3& c = ghosts[i]->getWorldTransform().getOrigin();
        p[0] = c.x();
        p[1] = c.y() - kCentre;
        p[2] = c.z();
    }
};

// What the walk left: characters inside the level and out of every block,
// characters at least 1 unit from their start, and the mean distance from
// the start (on the ground plane).
struct WalkResult {
    int inside = 0, moved = 0;
    double travel = 0.0;
};

template <typename Scene>
WalkResult Check(Scene& scene, const std::vector<Start>& starts) {
    WalkResult r;
    for (size_t i = 0; i < starts.size(); ++i) {
        float p[3];
        scene.Position(i, p);
        r.inside += InLevel(p[0], p[1], p[2]);
        const double d = std::hypot(double(p[0] - starts[i].position[0]), double(p[2] - starts[i].position[2]));
        r.moved += d >= 1.0;
        r.travel += d / double(starts.size());
    }
    return r;
}

// The walk of every iteration: the scene placed at the starts (not timed),
// 600 steps, the check (not timed); the seconds per step as a counter.
template <typename Scene>
void Walk(benchmark::State& state, Scene& scene) {
    const std::vector<Start> starts = Starts();
    WalkResult result;
    for (auto _ : state) {
        state.PauseTiming();
        scene.Place(starts);
        state.ResumeTiming();
        for (int s = 0; s < kSteps; ++s) scene.Step();
        state.PauseTiming();
        result = Check(scene, starts);
        state.ResumeTiming();
    }
    if (result.inside != kCharacters)
        state.SkipWithError("a character left the level, its floor, or went into a wall");
    else if (result.moved != kCharacters)
        state.SkipWithError("a character stayed within 1 unit of its start");
    state.counters["inside"] = result.inside;
    state.counters["moved"] = result.moved;
    state.counters["travel"] = result.travel;
    state.counters["per_step"] = benchmark::Counter(
        static_cast<double>(kSteps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CharacterWalkOurs(benchmark::State& state) {
    SampleLevelSession session = StartSampleLevel("KsCharPhysBench");
    if (!session.ok) {
        state.SkipWithError("the sample level does not load");
    } else {
        g_FrameTime = kStep;
        OurScene scene;
        if (scene.Make())
            Walk(state, scene);
        else
            state.SkipWithError("characters not made");
    }
    StopSampleLevel(&session);
}
BENCHMARK(BM_CharacterWalkOurs)->Unit(benchmark::kMillisecond);

void BM_CharacterWalkBullet(benchmark::State& state) {
    SampleLevelSession session = StartSampleLevel("KsCharPhysPeerBench");
    if (!session.ok || !g_pColDet || !g_pColDet->World()) {
        state.SkipWithError("the sample level does not load");
    } else {
        BulletScene scene(g_pColDet);
        Walk(state, scene);
    }
    StopSampleLevel(&session);
}
BENCHMARK(BM_CharacterWalkBullet)->Unit(benchmark::kMillisecond);

}  // namespace
