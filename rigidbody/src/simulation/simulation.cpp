// Creating and destroying a simulation; materials, the response table, the callbacks and the log.
#include "simulation/simulation_record.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "broadphase/broadphase.h"
#include "core/messages.h"
#include "simulation/simulation_internal.h"
#include "timings/step_timer.h"

namespace rigidbody {

// The constructor and destructor of Simulation are private, and this friend is the way in to both.
// It only runs them in place: getting and freeing the memory stays with Create and Destroy.
struct SimulationBuilder {
    static Simulation* Construct(void* memory) { return new (memory) Simulation(); }
    static void Destruct(Simulation* sim) { sim->~Simulation(); }
};

namespace {

// Stops at the first pool that cannot be built and leaves the earlier ones standing, since Create
// answers a false result with TearDown.
bool CreateBodyPools(Simulation* sim) {
    if (!sim->rigidBodyPool.Create(sim->allocator, sim->capacities.rigidBodiesCount, false)) return false;
    if (!sim->animatedBodyPool.Create(sim->allocator, sim->capacities.animatedBodyPoolCount, false)) return false;
    if (!sim->particlePool.Create(sim->allocator, sim->capacities.rigidParticleCount, false)) return false;
    // The loops go over the whole block up to the capacity the pool reports, so every element is
    // reset before one can be taken.
    for (int32_t i = 0; i < sim->rigidBodyPool.capacity; ++i) ResetRigidBody(sim->rigidBodyPool.block + i);
    for (int32_t i = 0; i < sim->animatedBodyPool.capacity; ++i) ResetAnimatedBody(sim->animatedBodyPool.block + i);
    for (int32_t i = 0; i < sim->particlePool.capacity; ++i) ResetRigidBody(sim->particlePool.block + i);
    return true;
}

// Releases every block of a partly or fully built simulation.
void TearDown(Simulation* sim) {
    // Everything here goes back through the simulation's allocator, which may be the ownAllocator
    // member. TearDown must therefore finish before the simulation is destructed.
    if (sim->broadPhase) {
        sim->broadPhase->TearDown();
        sim->allocator->Release(sim->broadPhase);
        sim->broadPhase = nullptr;
    }
    sim->rigidBodyPool.Destroy();
    sim->animatedBodyPool.Destroy();
    sim->particlePool.Destroy();
    DestroySolverStorage(sim);
}

}  // namespace

Simulation* Simulation::Create(const SimulationCapacities* capacities, PhysicsAllocator* allocator,
                               const PhysVector* gravity) {
    // The record itself comes from malloc whatever allocator the client passes, so the failure
    // path below and Destroy both end with std::free.
    void* memory = std::malloc(sizeof(Simulation));
    if (!memory) return nullptr;
    Simulation* sim = SimulationBuilder::Construct(memory);
    // Empty state: defaults, response table, terrain body; then the caller's capacities.
    sim->responses.Fill(1);
    ResetAnimatedBody(&sim->terrainBody);
    // The terrain body is a member and not a pool element, so its index is -1. Index and owner are
    // written after the reset so that the reset cannot replace them.
    sim->terrainBody.index = -1;
    sim->terrainBody.simulation = sim;
    if (capacities) sim->capacities = *capacities;
    // A client allocator is kept by pointer and must outlive the simulation, because Destroy
    // releases the blocks through it.
    sim->allocator = allocator ? allocator : &sim->ownAllocator;

    sim->gravity = gravity ? *gravity : PhysVec(0, 0, 0);
    sim->gravity.w = 0.0f;
    float g = PhysLength3(sim->gravity);
    // Gravity (0, 0, -9.81) gives g = 9.81, direction (0, 0, -1) and a restGravity of about 2.943.
    // With no gravity the direction stays zero, which avoids dividing by zero.
    sim->gravityDirection = g > 0.0f ? sim->gravity * (1.0f / g) : PhysVec(0, 0, 0);
    sim->gravityDirection.w = 0.0f;
    sim->restGravity = 0.3f * g;
    // A negative capacity is stored as a count of 0 in these three fields. The pools are still
    // given the capacity as the caller wrote it.
    sim->rigidCount = sim->capacities.rigidBodiesCount > 0 ? sim->capacities.rigidBodiesCount : 0;
    sim->animatedCount = sim->capacities.animatedBodyPoolCount > 0 ? sim->capacities.animatedBodyPoolCount : 0;
    sim->particleCount = sim->capacities.rigidParticleCount > 0 ? sim->capacities.rigidParticleCount : 0;

    // From here each stage runs only while ok holds, so the first failure skips the rest and
    // reaches the single cleanup below. The counts and body pools come first, so they are in place
    // when the broad phase is set up with this simulation.
    bool ok = CreateBodyPools(sim);
    if (ok) {
        void* bp = sim->allocator->Allocate(sizeof(SortedAxisBroadPhase), 0);
        if (bp) {
            sim->broadPhase = new (bp) SortedAxisBroadPhase();
            ok = sim->broadPhase->SetUp(sim, 7);
        } else {
            ok = false;
        }
    }
    sim->terrainBody.transform = PhysIdentityMatrix();
    // A material the client never defines keeps friction 0.5, restitution 0.4 and third 1.
    for (PhysicsMaterial& m : sim->materials) m = PhysicsMaterial();
    if (ok) ok = CreateSolverStorage(sim);
    sim->logLevel = 0;
    if (ok) {
        sim->timer = CreateStepTimer();
        ok = sim->timer != nullptr;
    }
    // A failure may come at any stage, so the broad phase, terrain tree and timer can still be
    // null here.
    if (!ok) {
        TearDown(sim);
        DeleteStepTimer(sim->timer);
        SimulationBuilder::Destruct(sim);
        std::free(memory);
        return nullptr;
    }
    return sim;
}

void Simulation::Destroy(Simulation* sim) {
    if (!sim) return;
    // Bodies go back first, while the pools that hold them and their attachments still exist.
    ReleaseAllBodies(sim);
    DeleteStepTimer(sim->timer);
    sim->timer = nullptr;
    TearDown(sim);
    SimulationBuilder::Destruct(sim);
    std::free(sim);
}

bool Simulation::DefineMaterial(int32_t index, float friction, float restitution) {
    // The third value becomes 0 here, unlike the 1 of a material that was never defined.
    return StoreMaterial(index, friction, restitution, 0.0f);
}

bool Simulation::StoreMaterial(int32_t index, float friction, float restitution, float third) {
    if (index < 0 || index > 255) return false;
    materials[index].friction = friction;
    materials[index].restitution = restitution;
    materials[index].third = third;
    return true;
}

bool Simulation::LookupMaterial(int32_t index, float* friction, float* restitution, float* third) const {
    // On a bad index the outputs are left untouched. Each output pointer may be null when the
    // caller does not want that value.
    if (index < 0 || index > 255) return false;
    if (friction) *friction = materials[index].friction;
    if (restitution) *restitution = materials[index].restitution;
    if (third) *third = materials[index].third;
    return true;
}

CollisionReportCallback Simulation::SetCollisionReportCallback(CollisionReportCallback callback) {
    CollisionReportCallback previous = collisionReport;
    collisionReport = callback;
    return previous;
}

PhysicsLogCallback Simulation::SetLogCallback(PhysicsLogCallback callback) {
    PhysicsLogCallback previous = logCallback;
    logCallback = callback;
    return previous;
}

void Simulation::SetCustomPairTests(CustomPairTest rigidRigid, CustomPairTest rigidAnimated) {
    customRigidRigid = rigidRigid;
    customRigidAnimated = rigidAnimated;
}

int32_t Simulation::EmitLog(int32_t level) {
    // The callback receives the shared buffer itself, so a client that wants to keep the text must
    // copy it before the next message is formatted. At the initial log level 0 a level 1 message
    // is not delivered and the result is 0.
    if (logCallback && level <= logLevel) return logCallback(PhysicsMessageStorage());
    return 0;
}

int32_t Simulation::Log(const char* message) {
    // The text is formatted whether or not it will be delivered, so the shared buffer changes even
    // with logging off.
    FormatPhysicsMessage(message);
    return EmitLog(1);
}

void ResponseTableRecord::Fill(int32_t response) {
    for (auto& row : entries)
        for (int32_t& e : row) e = response;
    for (int32_t& e : terrain) e = response;
}

// The order of the classes matters for pairs: with 64 classes, (2, 5) writes index 2 x 64 + 5 =
// 133, while (5, 2) writes 322 and leaves 133 alone. To make a response mutual, store both
// directions.
int32_t ResponseTableRecord::Assign(int32_t classA, int32_t classB, int32_t response) {
    bool aOk = classA >= -1 && classA < kCollisionClassCount;
    bool bOk = classB >= -1 && classB < kCollisionClassCount;
    if (!aOk || !bOk) return -1;
    if (classA == -1 && classB == -1) return -1;
    // Terrain has one entry per class, so (-1, 5) and (5, -1) write the same one. The returned
    // index does not say which table was written: (-1, 5) and (0, 5) both return 5.
    if (classA == -1) {
        terrain[classB] = response;
        return classB;
    }
    if (classB == -1) {
        terrain[classA] = response;
        return classA;
    }
    entries[classA][classB] = response;
    return classA * kCollisionClassCount + classB;
}

int32_t ResponseTableRecord::Lookup(int32_t classA, int32_t classB) const {
    bool aOk = classA >= -1 && classA < kCollisionClassCount;
    bool bOk = classB >= -1 && classB < kCollisionClassCount;
    // The 0 given for invalid classes looks the same as a stored response of 0, so callers cannot
    // tell the two apart.
    if (!aOk || !bOk) return 0;
    if (classA == -1 && classB == -1) return 0;
    if (classA == -1) return terrain[classB];
    if (classB == -1) return terrain[classA];
    return entries[classA][classB];
}

}  // namespace rigidbody
