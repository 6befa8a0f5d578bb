// The simulation object of the physics library.
//
// PhysicsSimulation is the one object a client creates. It owns every body,
// geometry and joint of one simulated world, all taken from fixed pools sized
// once, at creation, from a SimulationCapacities record; nothing is allocated
// while the world steps apart from the growth of a few solver arrays. It also
// owns the world-wide settings: gravity, the 256-entry material table, the
// 64-class collision-response table and the client's callbacks. Every block
// is requested through one PhysicsAllocator, which the client may supply.
//
// Failures are never thrown: an operation that cannot be done returns null
// or false, and where the library has a message for it the text goes to the
// library's log (silent unless a log callback is installed).
//
// The client's order of calls: Create, DefineMaterial per material, the
// response table, the callbacks, then bodies, geometries and joints; every
// frame RunSteps (0.01, 1, null) once per whole hundredth of a second and
// RigidBody::ReadPose; Destroy at the end. One thread; callbacks run inside
// RunSteps and must not create, release, park or wake bodies.
#pragma once

#include <cstdint>

#include "rigidbody/allocator.h"
#include "rigidbody/body.h"
#include "rigidbody/geometry.h"
#include "rigidbody/joints.h"
#include "rigidbody/math.h"
#include "rigidbody/timings.h"

namespace rigidbody {

// Capacities of a simulation's pools (a default record holds the defaults).
struct SimulationCapacities {
    int32_t rigidBodiesCount = 50;
    int32_t animatedBodyPoolCount = 50;
    int32_t rigidParticleCount = 50;
    int32_t forceHookPoolCount = 50;
    int32_t overlapPairBufferCount = 1225;
    int32_t geometriesCount = 50;
    int32_t constraintsCount = 100;
    int32_t constraintSetsCount = 100;
    int32_t reservedCount8 = 2000;
    int32_t lineSensorPoolCount = 100;
    int32_t reservedCount10 = 200;
    int32_t reservedCount11 = -1;
};

// Response bits of a pair of collision classes.
enum : int32_t { ResponseImpulse = 1, ResponseReport = 2 };
constexpr int32_t kCollisionClassCount = 64;
constexpr int32_t kTerrainClass = -1;

// Responses by class of the first body and class of the second, plus the
// terrain row (class -1 against each class). Lookups never mirror.
class CollisionResponseTable {
public:
    // Stores one direction; -1 on one side writes the terrain row; (-1, -1) and
    // classes outside -1..63 store nothing (-1 returned). Returns the index written.
    int32_t Assign(int32_t classA, int32_t classB, int32_t response);

    CollisionResponseTable(const CollisionResponseTable&) = delete;
    CollisionResponseTable& operator=(const CollisionResponseTable&) = delete;

protected:
    CollisionResponseTable() = default;
    ~CollisionResponseTable() = default;
};

// The record handed to the collision-report callback; valid during the call only.
struct CollisionReport {
    SimBody* bodyA = nullptr;
    // The second body; for a terrain contact the terrain's triangle-mesh geometry.
    void* bodyB = nullptr;
    int32_t kindA = 0;  // 1 rigid, 2 animated
    int32_t kindB = 0;  // 1 rigid, 2 animated, 0 terrain
    ConvexGeometry* geometryA = nullptr;
    ConvexGeometry* geometryB = nullptr;
    int32_t materialA = 0;
    int32_t materialB = 0;
    PhysVector leverA;
    PhysVector leverB;
    PhysVector pointA;
    PhysVector pointB;
    PhysVector relativeVelocity;
    PhysVector normal;
};

typedef void (*CollisionReportCallback)(CollisionReport* report);
// The terrain query: fills the candidate triangle indices, the triangle and
// vertex arrays (world space, w 1) and the two counts for the static
// triangles inside the box [boxMin, boxMax] around `body`. The arrays stay
// owned by the client and must stay valid until the next query.
typedef void (*TerrainFetchCallback)(const PhysVector* boxMin, const PhysVector* boxMax, int32_t** candidateIndices,
                                     TerrainTriangle** triangles, PhysVector** vertices, int32_t* indexCount,
                                     int32_t* triangleCount, SimBody* body);

class PhysicsSimulation {
public:
    // Creates a simulation; null when any block could not be allocated.
    // allocator null: the built-in heap allocator; gravity null: no gravity.
    // The allocator must outlive the simulation.
    static PhysicsSimulation* Create(const SimulationCapacities* capacities, PhysicsAllocator* allocator,
                                     const PhysVector* gravity);
    // Destroys a simulation and everything still taken from it; null is ignored.
    static void Destroy(PhysicsSimulation* simulation);

    // Stores {friction, restitution}; false for an index outside 0..255.
    bool DefineMaterial(int32_t index, float friction, float restitution);
    // The collision-response table (owned by the simulation).
    CollisionResponseTable* ResponseTable();
    // Installs the report callback; returns the previous one.
    CollisionReportCallback SetCollisionReportCallback(CollisionReportCallback callback);
    // Installs the terrain query.
    void SetTerrainFetchCallback(TerrainFetchCallback callback);

    // A new active RigidBody; null and a message when the pool is empty.
    RigidBody* NewRigidBody();
    // A new active AnimatedBody with the identity transform; null when empty.
    AnimatedBody* NewAnimatedBody();
    // Gives a body and everything attached back; the count of bodies of its
    // pool still in use (0 and a message for an invalid body). Release the
    // body's constraints first.
    int32_t ReleaseBody(SimBody* body);
    // A new, disabled Constraint between A and B; null when either is null or
    // the pool is empty (with a message).
    Constraint* NewConstraint(SimBody* a, SimBody* b);
    // Unlinks a Constraint from its bodies and set and gives it back.
    void ReleaseConstraint(Constraint* c);

    // Advances the world by `seconds` in `subSteps` equal sub-steps; timings
    // (or null) receives how long the call took.
    void RunSteps(float seconds, int32_t subSteps, StepTimings* timings);

    PhysicsSimulation(const PhysicsSimulation&) = delete;
    PhysicsSimulation& operator=(const PhysicsSimulation&) = delete;

protected:
    // Only Create makes a simulation (the object is always the library's record).
    PhysicsSimulation() = default;
    ~PhysicsSimulation() = default;
};

}  // namespace rigidbody
