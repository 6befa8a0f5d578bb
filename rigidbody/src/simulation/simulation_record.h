// The record behind the client's PhysicsSimulation: its state and the passes
// of a sub-step.
//
// A Simulation is the one object a client creates. It owns every body,
// geometry, joint and bookkeeping record of one simulated world, all taken
// from fixed pools sized once, at creation, from a SimulationCapacities
// record; nothing is allocated while the world steps apart from the growth of
// a few solver arrays. It also owns the world-wide settings every pass reads:
// gravity, the 256-entry material table, the 64-class collision-response
// table, the client's callbacks and the logging of the library's messages.
// Every block is requested through one PhysicsAllocator, which the client may
// supply.
//
// Failures are never thrown: an operation that cannot be done returns null
// or false, and where the library has a message for it the text goes to the
// log callback (level 1; a new simulation has log level 0, so nothing is
// delivered until the client raises it).
//
// The client's order of calls: Create, DefineMaterial per material, the
// response table, the callbacks, then bodies, geometries and joints; every
// frame RunSteps (0.01, 1, null) once per whole hundredth of a second and
// RigidRecord::ReadPose; Destroy at the end. One thread; callbacks run inside
// RunSteps and must not create, release, park or wake bodies.
#pragma once

#include <cstdint>

#include "body/body_record.h"
#include "constraints/constraint_record.h"
#include "core/pool.h"
#include "rigidbody/allocator.h"
#include "rigidbody/math.h"
#include "rigidbody/simulation.h"
#include "rigidbody/timings.h"

namespace rigidbody {

struct ConstraintRecord;
struct TerrainQuadTree;
struct TerrainQuadTreeNode;
struct SortedAxisBroadPhase;
struct BroadPhaseOverlap;
struct StepTimer;

struct PhysicsMaterial {
    float friction = 0.5f;
    float restitution = 0.4f;
    float third = 1.0f;
};

// The response table behind the client's CollisionResponseTable.
// Responses by [class of first body][class of second], plus the terrain row
// (class -1 against each class). Lookups never mirror.
struct ResponseTableRecord : CollisionResponseTable {
    int32_t entries[kCollisionClassCount][kCollisionClassCount];
    int32_t terrain[kCollisionClassCount];

    // Every entry 1.
    void Fill(int32_t response);
    // Stores one direction; -1 on one side writes the terrain row; (-1, -1) and
    // classes outside -1..63 store nothing (-1 returned). Returns the index written.
    int32_t Assign(int32_t classA, int32_t classB, int32_t response);
    // (-1, -1) and classes outside -1..63 give 0; one -1 the terrain row entry.
    int32_t Lookup(int32_t classA, int32_t classB) const;
};

// Result of a client pair test: 15 floats, cleared before the call.
struct CustomPairResult {
    float normal[4];
    float pointA[4];
    float pointB[4];
    float depth;
    float materialA;
    float materialB;
};

typedef int32_t (*PhysicsLogCallback)(const char* message);
typedef void (*BreakOffCallback)(BodyRecord* oldBody, int32_t oldKind, GeometryRecord* geometry, RigidRecord* newBody);
typedef int32_t (*CustomPairTest)(BodyRecord* a, BodyRecord* b, CustomPairResult* result);

// A list of bodies linked through their pool links.
template <class T>
struct BodyList {
    T* head = nullptr;
    T* tail = nullptr;
    int32_t count = 0;

    void Append(T* b) {
        ListPushBack<PoolTraits<T>>(head, tail, b);
        ++count;
    }
    void Unlink(T* b) {
        ListUnlink<PoolTraits<T>>(head, tail, b);
        --count;
    }
};

struct Simulation : PhysicsSimulation {
    // Creates a simulation; null when any block could not be allocated.
    // allocator null: the built-in heap allocator; gravity null: no gravity.
    static Simulation* Create(const SimulationCapacities* capacities, PhysicsAllocator* allocator,
                              const PhysVector* gravity);
    // Destroys a simulation and everything still taken from it; null is ignored.
    static void Destroy(Simulation* simulation);

    // Stores {friction, restitution, 0}; false for an index outside 0..255.
    bool DefineMaterial(int32_t index, float friction, float restitution);
    // Stores the three floats; false for an index outside 0..255.
    bool StoreMaterial(int32_t index, float friction, float restitution, float third);
    // Copies the three floats out; false for an index outside 0..255.
    bool LookupMaterial(int32_t index, float* friction, float* restitution, float* third) const;
    // The collision-response table.
    ResponseTableRecord* ResponseTable() { return &responses; }

    // Installs the report callback; returns the previous one.
    CollisionReportCallback SetCollisionReportCallback(CollisionReportCallback callback);
    // Installs the terrain query.
    void SetTerrainFetchCallback(TerrainFetchCallback callback) { terrainFetch = callback; }
    // Installs the log callback; returns the previous one.
    PhysicsLogCallback SetLogCallback(PhysicsLogCallback callback);
    // Messages at or below this level are delivered (0 at creation: none).
    void SetLogLevel(int32_t level) { logLevel = level; }
    // Installs the callback told about split-off geometries.
    void SetBreakOffCallback(BreakOffCallback callback) { breakOff = callback; }
    // Installs the client pair tests (rigid-rigid, rigid-animated).
    void SetCustomPairTests(CustomPairTest rigidRigid, CustomPairTest rigidAnimated);
    // Hands the shared message buffer to the log callback when level <= log level.
    // Returns the callback's result, or 0.
    int32_t EmitLog(int32_t level);
    // Formats a message into the shared buffer and emits it at level 1.
    int32_t Log(const char* message);
    // The shared message buffer (the last message formatted).
    static const char* MessageBuffer();

    // A new active RigidRecord; null and a message when the pool is empty.
    RigidRecord* NewRigidBody() { return NewBodyFromPool(false); }
    // A new active RigidRecord or particle from the matching pool.
    RigidRecord* NewBodyFromPool(bool particle);
    // A new active AnimatedRecord with the identity transform; null when empty.
    AnimatedRecord* NewAnimatedBody();
    // Gives a body and everything attached back; the count of bodies of its
    // pool still in use (0 and a message for an invalid body).
    int32_t ReleaseBody(BodyRecord* body);
    // A new, disabled ConstraintRecord between A and B; null when either is null or
    // the pool is empty (with a message).
    ConstraintRecord* NewConstraint(BodyRecord* a, BodyRecord* b);
    // Unlinks a ConstraintRecord from its bodies and set and gives it back.
    void ReleaseConstraint(ConstraintRecord* c);
    // A ConstraintSet from the pool, in the used list, emptied; null when empty.
    ConstraintSet* NewConstraintSet();
    // An island from the second stack pool; null when empty.
    StackRecord* NewStackGroup(StackRecord* firstMember);

    // Advances the world by `seconds` in `subSteps` equal sub-steps.
    void RunSteps(float seconds, int32_t subSteps, StepTimings* timings);

    // Selects the position rule: false (default) moves by h v with the
    // velocity after the solver; true keeps the older rule
    // x += h v + h (h (0.5 a)), which counts the step's acceleration twice.
    void SetLegacyPositionRule(bool on) { legacyPositionRule = on ? 1 : 0; }

    // --- passes of a sub-step (RunSteps calls them in order; none is re-entrant) ---
    // Narrow phase over the broad phase's overlap pairs whose classes respond;
    // contacts go to RespondToContact, reports to the client's callback.
    void CollideBodyPairs();
    // Every active rigid body and particle against the terrain triangles the
    // client's query returns around it (wrapped in the terrain body's mesh).
    void CollideWithTerrain();
    // Answers one contact between a and b (joined bodies are skipped): the
    // lower body registers the upper as a support, sideways contacts are
    // first pushed apart; a particle is pushed out of a rigid body directly.
    void RespondToContact(BodyRecord* a, BodyRecord* b, SolverRow* contact);
    // Pushes the contact's rigid bodies apart along its normal by its depth,
    // shared by mass when both are rigid.
    void CorrectPositions(SolverRow* contact);
    // Splits the part of an impulse across g's break direction that exceeds
    // its threshold off into a new body (1: split, impulse reduced in place; 0: none).
    int32_t BreakOffTest(BodyRecord* body, GeometryRecord* g, const PhysVector& point, PhysVector* impulse);
    // Moves g out of a body of two or more geometries into a new rigid body
    // at the same world place; null when g is not the body's or no body is free.
    RigidRecord* SplitOffGeometry(GeometryRecord* g, BodyRecord* body);
    // Solver, stacking and resting passes (solver/, constraints/, islands/).
    // Solves every constraint set with a moving rigid body, oldest first,
    // together with the sets stacked on it, then lets the group sleep or wake.
    void SolveConstraintSets();
    // Rebuilds the stacking islands from the supports remembered this sub-step.
    void UpdateStacks();
    // Second solver pass over the bodies stacked alone (the lone-body island).
    void SolveStacks();
    // Applies the solver's answer to one contact row between a and b (mode
    // and scale select the pass); 0 when neither body is rigid.
    int32_t AnswerContact(BodyRecord* a, BodyRecord* b, SolverRow* row, int32_t mode, float scale);
    // The collision impulse of one contact row (restitution unless told not to).
    void CollisionImpulse(SolverRow* row, bool noRestitution);
    // Sweeps the queued constraint and contact rows `iterations` times
    // (not positive: 4; at most 64), on packed copies where it can.
    void SolvePasses(int32_t iterations);
    // One row of one sweep, in place.
    void SolveRow(SolverRow* row);
    // Queues a copy of a contact row for SolvePasses (dropped when the array cannot grow).
    void QueueContactRow(SolverRow* row);
    // Adds the unsolved constraint sets of the current islands' members to the
    // group being solved, raising largestPasses to their wish.
    void GatherStackedSets(int32_t* largestPasses);
    // Puts the whole group being solved to rest when every set may sleep,
    // otherwise keeps all of it awake.
    void SettleGroup();

    // ---- state (read by every pass) ----
    SimulationCapacities capacities;
    StepTimings* timings = nullptr;
    StepTimer* timer = nullptr;
    uint32_t stepCounter = 0;
    float stepLength = 0.0f;
    float inverseStepLength = 0.0f;
    int32_t historySlot = 0;
    PhysVector gravity;
    PhysVector gravityDirection;
    float restGravity = 0.0f;  // 0.3 |gravity|

    PhysicsPool<ConstraintSet> constraintSetPool;
    PhysicsPool<ConstraintRecord> constraintPool;
    PhysicsPool<ForceHook> forceHookPool;
    PhysicsPool<StackRecord> stackMemberPool;
    PhysicsPool<StackRecord> stackGroupPool;
    PhysicsPool<LineSensor> lineSensorPool;
    PhysicsPool<GeometryRecord> geometryPool;
    PhysicsPool<RigidRecord> rigidBodyPool;
    PhysicsPool<AnimatedRecord> animatedBodyPool;
    PhysicsPool<RigidRecord> particlePool;

    int32_t logLevel = 0;

    PhysicsArray<void*> pointerArrayA;  // island list (stacking)
    PhysicsArray<void*> pointerArrayB;  // group scratch (constraint sets)
    PhysicsArray<SolverRow> contactRows;
    PhysicsArray<SolverRow> constraintRows;
    PhysicsArray<const TerrainQuadTreeNode*> terrainNodes;
    PhysicsArray<int32_t> terrainIndices;

    PhysicsMaterial materials[256];
    PhysicsAllocator* allocator = nullptr;
    MallocPhysicsAllocator ownAllocator;

    int32_t rigidCount = 0;
    int32_t animatedCount = 0;
    int32_t particleCount = 0;

    BodyList<RigidRecord> activeRigid;
    BodyList<RigidRecord> inactiveRigid;
    BodyList<AnimatedRecord> activeAnimated;
    BodyList<AnimatedRecord> inactiveAnimated;
    BodyList<RigidRecord> activeParticles;
    BodyList<RigidRecord> inactiveParticles;

    SortedAxisBroadPhase* broadPhase = nullptr;
    TerrainQuadTree* terrainTree = nullptr;
    ResponseTableRecord responses;
    AnimatedRecord terrainBody;

    CollisionReportCallback collisionReport = nullptr;
    PhysicsLogCallback logCallback = nullptr;
    BreakOffCallback breakOff = nullptr;
    TerrainFetchCallback terrainFetch = nullptr;
    CustomPairTest customRigidRigid = nullptr;
    CustomPairTest customRigidAnimated = nullptr;

    StackRecord* loneBodyIsland = nullptr;
    int32_t legacyPositionRule = 0;

private:
    Simulation() = default;
    ~Simulation() = default;
    friend struct SimulationBuilder;
};

}  // namespace rigidbody
