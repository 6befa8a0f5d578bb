// Working state of the solver, the constraint sets and the stacks that the
// simulation keeps beside its pools: the lone-body island, the gathering set
// (bodies drawn into a group solve without a set of their own) and the two
// pass flags. One block per simulation, allocated through its allocator when
// the simulation is created; the simulation's lone-body island pointer is the
// block's first member, which is how the passes find it.
#pragma once

#include <cstdint>

#include "islands/stack_record.h"
#include "constraints/constraint_record.h"
#include "sensors/line_sensor.h"
#include "simulation/simulation_record.h"
#include "solver/solver_row.h"

namespace rigidbody {

// A queued contact as the solver's sweeps read it: the bodies, lever arms,
// basis, inverse impulse matrix and its normal entry, the pair's friction and
// restitution, and the depth, packed together so that the sweeps stream
// through little memory.
struct ContactSweep {
    RigidRecord* a = nullptr;
    RigidRecord* b = nullptr;
    PhysVector rA;
    PhysVector rB;
    PhysMatrix3 basis;
    PhysMatrix3 Kinv;
    float knn = 0.0f;
    float mu = 0.0f;
    float restitution = 0.0f;
    float depth = 0.0f;
    int32_t queued = 0;  // 0: the row is not a queued contact and is solved in place
    int32_t slotA = -1;  // the bodies' working copies (SweepBody) when the run uses them
    int32_t slotB = -1;
};

// Working copy of a rigid body's motion for a run over stacked contacts only:
// velocities, angular momentum, the current slot of both histories and what
// they are computed from, in one compact record.
struct SweepBody {
    PhysVector v;
    PhysVector L;
    PhysVector w;
    PhysVector dv;  // linear history of the current slot
    PhysVector dw;  // angular history of the current slot
    PhysMatrix3 I;  // world inverse inertia
    float inverseMass = 0.0f;
    int32_t hit = 0;  // received an impulse
    RigidRecord* body = nullptr;
};

struct SolverState {
    StackRecord loneIsland;  // must stay first
    ConstraintSet gatheringSet;
    int32_t secondPass = 0;     // 1 during the second pass and the stack contact pass
    uint8_t lastIteration = 0;  // 1 during the last iteration of the second pass
    // Squared speed below which a body counts as still for the rest tests.
    float restSpeedLimit = 0.01f;
    // Packed copies of the contact row array during SolvePasses, and the
    // working copies of their bodies when the run has stacked contacts only.
    PhysicsArray<ContactSweep> packedContacts;
    PhysicsArray<SweepBody> sweepBodies;
};

// The block of a simulation.
inline SolverState* SolverStateOf(Simulation* sim) { return reinterpret_cast<SolverState*>(sim->loneBodyIsland); }

// Builds the ConstraintSet, ConstraintRecord, stack-record and LineSensor pools and
// the solver block; false when a block could not be allocated.
bool CreateJointAndStackStorage(Simulation* sim);
// Gives those blocks back (safe on a partly built simulation).
void DestroyJointAndStackStorage(Simulation* sim);

// The set list (sets of the group being solved) and the island list.
inline PhysicsArray<void*>& SetList(Simulation* sim) { return sim->pointerArrayB; }
inline PhysicsArray<void*>& IslandList(Simulation* sim) { return sim->pointerArrayA; }

// Rigid body of a row side, or null for animated bodies and the terrain.
inline RigidRecord* RigidOf(BodyRecord* b) {
    return (b != nullptr && b->kind == kBodyRigid) ? static_cast<RigidRecord*>(b) : nullptr;
}

// Relative velocity at a row's point: (vA + wA x rA) - (vB + wB x rB).
PhysVector RowRelativeVelocity(const SolverRow& row);
// Linear impulse J at lever arm r on a rigid body (histories, tested flag).
void ApplyRowImpulse(Simulation* sim, RigidRecord* body, const PhysVector& J, const PhysVector& r);
// Angular impulse t on a rigid body.
void ApplyAngularImpulse(Simulation* sim, RigidRecord* body, const PhysVector& t);
// The contact impulse in the row's basis (Coulomb cone, smaller friction and
// restitution of the two materials).
PhysVector ContactImpulse(Simulation* sim, const SolverRow& row, bool noRestitution);
// Row solvers by kind.
float SolveContactRow(Simulation* sim, SolverRow& row);
void SolveJointPointRow(Simulation* sim, SolverRow& row);
void SolveAngularRow(Simulation* sim, SolverRow& row, float error, const PhysVector& axis, float rate);
void SolveTwistRow(Simulation* sim, SolverRow& row);
void SolveDriveRow(Simulation* sim, SolverRow& row);
// A new row at the end of the constraint row array (null when it cannot grow).
SolverRow* ReserveConstraintRow(Simulation* sim);
// Empties the island list, the set list, the gathering set and both row arrays.
void ResetGroup(Simulation* sim);
// Makes sure a body is in the gathering set unless it has a set.
void JoinGatheringSet(Simulation* sim, BodyRecord* body);

}  // namespace rigidbody
