// Pools of constraints, constraint sets, stack records and line sensors, and
// the solver block.
#include <new>

#include "solver/solver_state.h"

namespace rigidbody {

bool CreateJointAndStackStorage(Simulation* sim) {
    PhysicsAllocator* a = sim->allocator;
    const SimulationCapacities& c = sim->capacities;
    int32_t bodies =
        (c.rigidBodiesCount > 0 ? c.rigidBodiesCount : 0) + (c.rigidParticleCount > 0 ? c.rigidParticleCount : 0);
    void* mem = a->Allocate(sizeof(SolverState), 0);
    if (mem == nullptr) return false;
    SolverState* s = new (mem) SolverState();
    s->loneIsland.simulation = sim;
    s->loneIsland.lone = 1;
    sim->loneBodyIsland = &s->loneIsland;
    if (!s->packedContacts.Create(a, 100, -1)) return false;
    if (!s->sweepBodies.Create(a, 100, -1)) return false;
    if (!sim->constraintSetPool.Create(a, c.constraintSetsCount, true)) return false;
    if (!sim->constraintPool.Create(a, c.constraintsCount, false)) return false;
    if (!sim->stackMemberPool.Create(a, bodies, false)) return false;
    // Every island holds at least two members except while it is being built,
    // so bodies + 100 islands can never all be in use.
    if (!sim->stackGroupPool.Create(a, bodies + 100, true)) return false;
    if (!sim->lineSensorPool.Create(a, c.lineSensorPoolCount, false)) return false;
    return true;
}

void DestroyJointAndStackStorage(Simulation* sim) {
    sim->constraintSetPool.Destroy();
    sim->constraintPool.Destroy();
    sim->stackMemberPool.Destroy();
    sim->stackGroupPool.Destroy();
    sim->lineSensorPool.Destroy();
    if (sim->loneBodyIsland != nullptr) {
        SolverState* s = SolverStateOf(sim);
        s->packedContacts.Destroy();
        s->sweepBodies.Destroy();
        s->~SolverState();
        if (sim->allocator) sim->allocator->Release(s);
        sim->loneBodyIsland = nullptr;
    }
}

}  // namespace rigidbody
