// Internal body operations shared by the simulation, the step and the
// collision passes: list membership by kind, pool ownership and the
// broad-phase bookkeeping of a body's geometry list.
#pragma once

#include "simulation/simulation_record.h"

namespace rigidbody {

// The active or inactive list a rigid body or particle belongs in.
BodyList<RigidRecord>& RigidListOf(Simulation* sim, RigidRecord* body, bool active);
// The active or inactive list of an animated body.
BodyList<AnimatedRecord>& AnimatedListOf(Simulation* sim, bool active);
// True when the body has geometries or takes part through the custom test.
inline bool TakesPartInBroadPhase(const BodyRecord* b) { return b->bounds.count > 0 || b->customTest != 0; }
// Takes a geometry out of a body's list (moving the iterator past it).
void UnlinkGeometry(BodyRecord* body, GeometryRecord* g);
// Appends a geometry at the end of a body's list.
void AppendGeometry(BodyRecord* body, GeometryRecord* g);
// Grows a body-space box by both ends of every line sensor of the body.
void GrowBoundsBySensors(BodyRecord* body, PhysVector& lo, PhysVector& hi);
// Gives back everything the solver, constraint, stacking and sensor
// subsystems hold for a body that is being released.
void ReleaseBodyAttachments(Simulation* sim, BodyRecord* body);

}  // namespace rigidbody
