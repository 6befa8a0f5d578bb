// Internal set-up of a simulation: the pools and arrays whose elements belong
// to the solver, constraint, stacking and sensor subsystems are built and
// torn down here, beside the bodies' own pools.
#pragma once

#include "simulation/simulation_record.h"

namespace rigidbody {

// Builds the ConstraintSet, ConstraintRecord, stack-record, ForceHook, LineSensor
// and GeometryRecord pools and the six arrays; false when a block failed.
bool CreateSolverStorage(Simulation* sim);
// Gives those blocks back (safe on a partly built simulation).
void DestroySolverStorage(Simulation* sim);
// Gives every body still in use back (with everything attached).
void ReleaseAllBodies(Simulation* sim);
// Resets a pool element as a free body of its kind.
void ResetRigidBody(RigidRecord* body);
void ResetAnimatedBody(AnimatedRecord* body);

}  // namespace rigidbody
