// Collision passes: contacts of body pairs and of bodies against the
// terrain, and where each contact goes.
//
// The body-pair pass walks the broad phase's overlap records (newest first);
// the terrain pass tests every moving rigid body against the triangles near
// its world box. For each pair the collision-response table, the
// ConstraintSets and the rest states decide whether to test at all; the
// narrow phase (or a client pair test) gives at most one contact per pair,
// which is routed to the solver (with the stacking bookkeeping when one body
// lies on the other), to a direct push-out for particles and for bodies
// under animated bodies, and to the client's report callback.
#pragma once

#include "simulation/simulation_record.h"
#include "solver/solver_row.h"

namespace rigidbody {

// Fills a contact record from a client pair test's result.
void ContactFromCustomResult(SolverRow& contact, BodyRecord* a, BodyRecord* b, const CustomPairResult& r);
// True when the normal is finite and not all three components are below 1e-6.
bool NormalCounts(const PhysVector& n);
// Fills the shared report for a contact and returns it.
CollisionReport* FillPairReport(const SolverRow& contact, BodyRecord* a, BodyRecord* b);
CollisionReport* FillTerrainReport(const SolverRow& contact, BodyRecord* body);

}  // namespace rigidbody
