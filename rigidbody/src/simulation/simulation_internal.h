// Internal set-up of a simulation: the pools and arrays whose elements belong
// to the solver, constraint, stacking and sensor subsystems are built and
// torn down here, beside the bodies' own pools.
#pragma once

#include "rigidbody/simulation.h"

// Builds the ConstraintSet, Constraint, stack-record, ForceHook, LineSensor
// and ConvexGeometry pools and the six arrays; false when a block failed.
bool CreateSolverStorage(PhysicsSimulation* sim);
// Gives those blocks back (safe on a partly built simulation).
void DestroySolverStorage(PhysicsSimulation* sim);
// Gives every body still in use back (with everything attached).
void ReleaseAllBodies(PhysicsSimulation* sim);
// Resets a pool element as a free body of its kind.
void ResetRigidBody(RigidBody* body);
void ResetAnimatedBody(AnimatedBody* body);
