// Pools and arrays of the geometry, solver, constraint, stacking, sensor and
// terrain records, built after the bodies' pools.
#include <new>

#include "simulation/simulation_internal.h"
#include "solver/solver_row.h"
#include "solver/solver_state.h"
#include "terrain/terrain_tree.h"

namespace rigidbody {

// Returns at the first block that fails and frees nothing itself. What was already built stays in
// the simulation for DestroySolverStorage, which Create reaches through TearDown.
bool CreateSolverStorage(Simulation* sim) {
    PhysicsAllocator* a = sim->allocator;
    const SimulationCapacities& c = sim->capacities;
    if (!sim->pointerArrayA.Create(a, 1000, 100)) return false;
    if (!sim->pointerArrayB.Create(a, 1000, 100)) return false;
    if (!sim->contactRows.Create(a, 100, 100)) return false;
    if (!sim->constraintRows.Create(a, 100, 100)) return false;
    if (!sim->terrainNodes.Create(a, 100, 100)) return false;
    if (!sim->terrainIndices.Create(a, 200, 200)) return false;
    if (!CreateJointAndStackStorage(sim)) return false;
    if (!sim->forceHookPool.Create(a, c.forceHookPoolCount, false)) return false;
    if (!sim->geometryPool.Create(a, c.geometriesCount, false)) return false;
    // The tree is constructed in place in a block from the allocator. terrainTree is set only once
    // that has worked, so a non-null pointer always means a built tree.
    void* tree = a->Allocate(sizeof(TerrainQuadTree), 0);
    if (!tree) return false;
    sim->terrainTree = new (tree) TerrainQuadTree();
    return true;
}

// The tree's destructor is called by hand before its block is released, matching the placement new
// that built it. Clearing the pointer keeps a repeated call from releasing the tree twice.
void DestroySolverStorage(Simulation* sim) {
    if (sim->terrainTree) {
        sim->terrainTree->~TerrainQuadTree();
        sim->allocator->Release(sim->terrainTree);
        sim->terrainTree = nullptr;
    }
    sim->pointerArrayA.Destroy();
    sim->pointerArrayB.Destroy();
    sim->contactRows.Destroy();
    sim->constraintRows.Destroy();
    sim->terrainNodes.Destroy();
    sim->terrainIndices.Destroy();
    sim->geometryPool.Destroy();
    sim->forceHookPool.Destroy();
    DestroyJointAndStackStorage(sim);
}

}  // namespace rigidbody
