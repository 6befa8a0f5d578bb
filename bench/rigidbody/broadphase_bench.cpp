// Broad phase of 800 moving bodies against a brute-force pair test over the
// same bodies and the same motion, in one run. Both benchmarks move every
// body and refresh its world box each iteration; the difference between
// them is the pair finding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "support/game_capacities.h"
#include "broadphase/broadphase.h"
#include "simulation/simulation_record.h"

using namespace rigidbody;

namespace {

constexpr int kBodies = 800;
constexpr float kRegion = 30.0f;  // bodies drift inside a cube of this side

// The program's own generator.
struct Lcg {
    uint32_t x = 2024;
    float Uniform(float lo, float hi) {
        x = x * 214013u + 2531011u;
        return lo + (hi - lo) * static_cast<float>((x >> 16) & 0x7fff) / 32767.0f;
    }
};

struct Scene {
    Simulation* sim = nullptr;
    std::vector<RigidRecord*> bodies;
    std::vector<PhysVector> velocity;

    Scene() {
        const SimulationCapacities caps = phys_test::GameCapacities();
        sim = Simulation::Create(&caps, nullptr, nullptr);
        Lcg rng;
        for (int i = 0; i < kBodies; ++i) {
            RigidRecord* b = sim->NewRigidBody();
            GeometryRecord* g = b->AttachNewGeometry();
            g->MakeBox(rng.Uniform(0.5f, 2.0f), rng.Uniform(0.5f, 2.0f), rng.Uniform(0.5f, 2.0f));
            b->RefreshBounds();
            b->MoveTo(PhysVec(rng.Uniform(0, kRegion), rng.Uniform(0, kRegion), rng.Uniform(0, kRegion)));
            bodies.push_back(b);
            // About a body size per second at 100 steps a second.
            velocity.push_back(
                PhysVec(rng.Uniform(-0.02f, 0.02f), rng.Uniform(-0.02f, 0.02f), rng.Uniform(-0.02f, 0.02f)));
        }
        Move();
        sim->broadPhase->Update();
    }
    ~Scene() { Simulation::Destroy(sim); }

    // One step of motion: drift, bounce off the region's walls, new world box.
    void Move() {
        for (size_t i = 0; i < bodies.size(); ++i) {
            PhysVector& x = bodies[i]->state.frame.row[3];
            PhysVector& v = velocity[i];
            x = x + v;
            if (x.x < 0 || x.x > kRegion) v.x = -v.x;
            if (x.y < 0 || x.y > kRegion) v.y = -v.y;
            if (x.z < 0 || x.z > kRegion) v.z = -v.z;
            bodies[i]->UpdateWorldBox();
        }
    }

    int64_t BruteForcePairs() const {
        int64_t n = 0;
        for (size_t i = 0; i < bodies.size(); ++i) {
            const RigidRecord* a = bodies[i];
            for (size_t j = i + 1; j < bodies.size(); ++j) {
                const RigidRecord* b = bodies[j];
                n += a->worldMin.x < b->worldMax.x && a->worldMax.x > b->worldMin.x && a->worldMin.y < b->worldMax.y &&
                     a->worldMax.y > b->worldMin.y && a->worldMin.z < b->worldMax.z && a->worldMax.z > b->worldMin.z;
            }
        }
        return n;
    }
};

void BM_SortedAxisBroadPhase800(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        scene.Move();
        scene.sim->broadPhase->Update();
        benchmark::DoNotOptimize(scene.sim->broadPhase->overlaps.usedCount);
    }
    // Every overlapping pair the brute force finds must be among the broad
    // phase's pairs.
    const int64_t found = scene.sim->broadPhase->overlaps.usedCount, brute = scene.BruteForcePairs();
    if (brute == 0 || found < brute) state.SkipWithError("the broad phase missed overlapping pairs");
    state.counters["pairs"] = static_cast<double>(found);
}
// Reported, no goal: 800 moving bodies, against BM_BruteForcePairs800.
BENCHMARK(BM_SortedAxisBroadPhase800)->Unit(benchmark::kMicrosecond);

void BM_BruteForcePairs800(benchmark::State& state) {
    Scene scene;
    int64_t pairs = 0;
    for (auto _ : state) {
        scene.Move();
        pairs = scene.BruteForcePairs();
        benchmark::DoNotOptimize(pairs);
    }
    if (pairs == 0) state.SkipWithError("no pairs found: the scene does not overlap");
    state.counters["pairs"] = static_cast<double>(pairs);
}
// The brute-force peer of BM_SortedAxisBroadPhase800.
BENCHMARK(BM_BruteForcePairs800)->Unit(benchmark::kMicrosecond);

// The motion alone, to tell how much of both figures is shared work.
void BM_MotionOnly800(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        scene.Move();
        benchmark::ClobberMemory();
    }
}
// The share of moving the bodies, reported beside them.
BENCHMARK(BM_MotionOnly800)->Unit(benchmark::kMicrosecond);

}  // namespace
