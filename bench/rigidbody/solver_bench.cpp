// Costs of the narrow phase's pair tests and of one solver run, the two
// halves of a busy sub-step (see the side-by-side benchmark under peers/).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "narrowphase/narrowphase.h"
#include "simulation/simulation_record.h"
#include "solver/solver_state.h"

using namespace rigidbody;

namespace {

PhysMatrix At(float x, float y, float z) {
    PhysMatrix m = PhysIdentityMatrix();
    m.row[3] = PhysVec(x, y, z, 1.0f);
    return m;
}

GeometryRecord Box() {
    GeometryRecord g;
    g.Reset();
    g.MakeBox(1, 1, 1);
    return g;
}

void BM_CollideBoxBox(benchmark::State& state) {
    GeometryRecord a = Box(), b = Box();
    PhysMatrix fb = At(0.1f, 0.95f, 0.05f);
    for (auto _ : state) {
        SolverRow row;
        CollidePrimitives(row, a, At(0, 0, 0), b, fb);
        benchmark::DoNotOptimize(row.depth);
        // The boxes overlap by 0.05: a contact must be found.
        if (!row.touching) {
            state.SkipWithError("no contact between the overlapping boxes");
            return;
        }
    }
}
// Reported, no goal: where a physics step's time goes (the goal is held against the peer libraries in
// bench_physics_peers).
BENCHMARK(BM_CollideBoxBox);

void BM_CollideBoxOnGroundTriangles(benchmark::State& state) {
    // A 3 x 3 patch of cells (18 triangles) under a box.
    std::vector<PhysVector> v;
    std::vector<TerrainTriangle> t;
    std::vector<int32_t> ids;
    for (int z = 0; z <= 3; ++z)
        for (int x = 0; x <= 3; ++x) v.push_back(PhysVec(-1.5f + x, 0.05f * std::sin(float(x + z)), -1.5f + z, 1));
    for (int z = 0; z < 3; ++z)
        for (int x = 0; x < 3; ++x) {
            int a = z * 4 + x, b = a + 1, c = a + 4, d = c + 1;
            t.push_back({{a, c, b}, 0, 0, 0});
            t.push_back({{b, c, d}, 0, 0, 0});
        }
    for (int i = 0; i < int(t.size()); ++i) ids.push_back(i);
    GeometryRecord mesh;
    mesh.Reset();
    mesh.MakeTriangleMesh(ids.data(), int32_t(ids.size()), t.data(), int32_t(t.size()), v.data());
    GeometryRecord box = Box();
    PhysMatrix f = At(0.2f, 0.48f, 0.1f);
    for (auto _ : state) {
        SolverRow row;
        CollidePrimitives(row, box, f, mesh, PhysIdentityMatrix());
        benchmark::DoNotOptimize(row.depth);
        // The box sinks into the ground patch: a contact must be found.
        if (!row.touching) {
            state.SkipWithError("no contact between the box and the ground");
            return;
        }
    }
}
// Reported, no goal (see BM_CollideBoxBox).
BENCHMARK(BM_CollideBoxOnGroundTriangles);

// One solver run (4 iterations per pass) over a column of stacked boxes with
// three queued contacts each.
void BM_SolvePassesColumn(benchmark::State& state) {
    const int boxes = int(state.range(0));
    SimulationCapacities caps;
    caps.rigidBodiesCount = boxes;
    PhysVector g = PhysVec(0, -9, 0);
    Simulation* sim = Simulation::Create(&caps, nullptr, &g);
    std::vector<RigidRecord*> body;
    for (int i = 0; i < boxes; ++i) {
        RigidRecord* b = sim->NewRigidBody();
        b->MoveTo(PhysVec(0, 0.5f + i, 0, 1));
        body.push_back(b);
    }
    sim->RunSteps(0.01f, 0, nullptr);
    sim->stepLength = 0.01f;
    sim->inverseStepLength = 100.0f;
    const PhysVector corners[3] = {PhysVec(0.5f, -0.5f, 0.5f), PhysVec(-0.5f, -0.5f, 0.5f), PhysVec(0, -0.5f, -0.5f)};
    for (auto _ : state) {
        for (int i = 1; i < boxes; ++i)
            for (const PhysVector& c : corners) {
                SolverRow row;
                row.kind = RowQueuedContact;
                row.bodyA = body[size_t(i)];
                row.bodyB = body[size_t(i) - 1];
                row.rA = c;
                row.rB = PhysVec(c.x, -c.y, c.z);
                row.normal() = PhysVec(0, 1, 0);
                row.depth = 0.002f;
                row.Prepare(false, false);
                sim->QueueContactRow(&row);
            }
        sim->SolvePasses(4);
    }
    // The contacts push the boxes apart: every box above the first moves,
    // and nothing became infinite.
    for (int i = 1; i < boxes; ++i) {
        const PhysVector& v = body[size_t(i)]->velocity;
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) || (v.x == 0 && v.y == 0 && v.z == 0)) {
            state.SkipWithError("the solver did not move the stacked boxes");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (boxes - 1) * 3);
    Simulation::Destroy(sim);
}
// Reported, no goal (see BM_CollideBoxBox).
BENCHMARK(BM_SolvePassesColumn)->Arg(10)->Arg(100);

}  // namespace
