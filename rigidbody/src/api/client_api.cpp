// The client's operations: each public object is the front of one of the
// library's records, and each operation hands its call to that record.
#include "rigidbody/body.h"
#include "rigidbody/geometry.h"
#include "rigidbody/joints.h"
#include "rigidbody/simulation.h"

#include "body/body_record.h"
#include "constraints/constraint_record.h"
#include "geometry/geometry_record.h"
#include "simulation/simulation_record.h"

namespace rigidbody {

namespace {

// Turns calls on the public classes into calls on the internal records that do the work, keeping
// no state here. A simulation or response table is reached by a downcast, a geometry, constraint
// or concrete body by its record type's Of, and the shared body operations through the record
// pointer stored in SimBody. In the other direction, new bodies come back as the facade inside
// their record. Arguments and results pass through unchanged apart from these pointer conversions,
// so range checks and failure results come from the records.
Simulation* Sim(PhysicsSimulation* s) { return static_cast<Simulation*>(s); }
// The downcast holds only because the table's constructor is protected, which keeps clients from
// making a plain CollisionResponseTable of their own.
ResponseTableRecord* Table(CollisionResponseTable* t) { return static_cast<ResponseTableRecord*>(t); }

// The client object of a record (null for null).
RigidBody* Front(RigidRecord* r) { return r ? &r->facade : nullptr; }
// The facade is a member of the record, so the returned pointer is good only as long as the record
// is. The null test is needed because the address of a member of a null record would not be a
// usable null result.
AnimatedBody* Front(AnimatedRecord* r) { return r ? &r->facade : nullptr; }

}  // namespace

// ---- ConvexGeometry ----
void ConvexGeometry::MakeBox(float x, float y, float z) { GeometryRecord::Of(this)->MakeBox(x, y, z); }
void ConvexGeometry::MakeSphere(float diameter) { GeometryRecord::Of(this)->MakeSphere(diameter); }
void ConvexGeometry::MakeCylinder(float diameter, float height) {
    GeometryRecord::Of(this)->MakeCylinder(diameter, height);
}
void ConvexGeometry::SetLocalFrame(const PhysMatrix& f) { GeometryRecord::Of(this)->SetLocalFrame(f); }
void ConvexGeometry::SetMaterialSlot(int32_t index) { GeometryRecord::Of(this)->SetMaterialSlot(index); }

// ---- SimBody ----
ConvexGeometry* SimBody::AttachNewGeometry() { return record_->AttachNewGeometry(); }
void SimBody::RewindGeometries() { record_->RewindGeometries(); }
// The position belongs to the body's record, not to the caller, so two nested walks over one body
// would disturb each other.
ConvexGeometry* SimBody::NextGeometry() { return record_->NextGeometry(); }
void SimBody::RefreshBounds() { record_->RefreshBounds(); }
void SimBody::SetActiveState(int32_t activate, SimBody* hint) {
    // The hint is a client pointer too, so it has to be converted to its record before being
    // passed on.
    record_->SetActiveState(activate, BodyRecord::Of(hint));
}
bool SimBody::SetCollisionClass(int32_t cls) { return record_->SetCollisionClass(cls); }
void SimBody::SetUserPointer(void* pointer) { record_->SetUserPointer(pointer); }
void SimBody::SetCollideInsideSet(int32_t flag) { record_->SetCollideInsideSet(flag); }

// ---- RigidBody ----
void RigidBody::AssignMass(float m) { RigidRecord::Of(this)->AssignMass(m); }
// The inertia helpers take the mass as an argument, so a new mass calls for a new diagonal. A
// solid sphere of diameter 2 and mass 5 gives 0.4 * 5 * 1 = 2 on each axis.
void RigidBody::AssignInertia(const PhysVector& diagonal) { RigidRecord::Of(this)->AssignInertia(diagonal); }
void RigidBody::SetLinearDrag(float d) { RigidRecord::Of(this)->SetLinearDrag(d); }
void RigidBody::SetAngularDrag(float d) { RigidRecord::Of(this)->SetAngularDrag(d); }
void RigidBody::MoveTo(const PhysVector& position) { RigidRecord::Of(this)->MoveTo(position); }
void RigidBody::Orient(const PhysMatrix3& rotation) { RigidRecord::Of(this)->Orient(rotation); }
void RigidBody::ReadPose(PhysMatrix* out) { RigidRecord::Of(this)->ReadPose(out); }
void RigidBody::ImpulseAtCenter(const PhysVector& impulse) { RigidRecord::Of(this)->ImpulseAtCenter(impulse); }
// The point is in world space, not relative to the body. An impulse (2, 0, 0) applied one unit
// above the centre along y adds (0, 1, 0) x (2, 0, 0) = (0, 0, -2) to the angular momentum.
void RigidBody::ImpulseAtPoint(const PhysVector& impulse, const PhysVector& point) {
    RigidRecord::Of(this)->ImpulseAtPoint(impulse, point);
}

// ---- AnimatedBody ----
void AnimatedBody::SetTransform(const PhysMatrix& m) { AnimatedRecord::Of(this)->SetTransform(m); }

// ---- Constraint ----
void Constraint::SetKind(int32_t kind) { ConstraintRecord::Of(this)->SetKind(kind); }
void Constraint::PlaceOnBodyB(const PhysMatrix& frame) { ConstraintRecord::Of(this)->PlaceOnBodyB(frame); }
// Shares one frame with PlaceOnBodyB, so when both are called the later call wins.
void Constraint::PlaceOnBodyA(const PhysMatrix& frame) { PlaceOnBodyB(frame); }
void Constraint::PlaceInWorld(const PhysMatrix& frame) { ConstraintRecord::Of(this)->PlaceInWorld(frame); }
bool Constraint::SetEnabled(int32_t flag) { return ConstraintRecord::Of(this)->SetEnabled(flag); }
void Constraint::SetSolverPasses(int32_t count) { ConstraintRecord::Of(this)->SetSolverPasses(count); }
void Constraint::SetLimitHigh(float a) { ConstraintRecord::Of(this)->SetLimitHigh(a); }
void Constraint::SetLimitLow(float a) { ConstraintRecord::Of(this)->SetLimitLow(a); }
void Constraint::SetLimitOn(int32_t flag) { ConstraintRecord::Of(this)->SetLimitOn(flag); }
void Constraint::SetSecondLimitLow(float a) { ConstraintRecord::Of(this)->SetSecondLimitLow(a); }
void Constraint::SetSecondLimitOn(int32_t flag) { ConstraintRecord::Of(this)->SetSecondLimitOn(flag); }

// ---- CollisionResponseTable ----
int32_t CollisionResponseTable::Assign(int32_t classA, int32_t classB, int32_t response) {
    // Writes one ordered pair: a response for (3, 5) does not cover (5, 3), so a symmetric rule
    // takes two calls.
    return Table(this)->Assign(classA, classB, response);
}

// ---- PhysicsSimulation ----
PhysicsSimulation* PhysicsSimulation::Create(const SimulationCapacities* capacities, PhysicsAllocator* allocator,
                                             const PhysVector* gravity) {
    // The result converts implicitly to the public base, null staying null; Sim undoes that
    // conversion on later calls.
    return Simulation::Create(capacities, allocator, gravity);
}
// Clients must come through here, since the protected destructor rules out a plain delete. The
// cast keeps a null pointer null.
void PhysicsSimulation::Destroy(PhysicsSimulation* simulation) { Simulation::Destroy(Sim(simulation)); }
bool PhysicsSimulation::DefineMaterial(int32_t index, float friction, float restitution) {
    return Sim(this)->DefineMaterial(index, friction, restitution);
}
CollisionResponseTable* PhysicsSimulation::ResponseTable() { return Sim(this)->ResponseTable(); }
CollisionReportCallback PhysicsSimulation::SetCollisionReportCallback(CollisionReportCallback callback) {
    return Sim(this)->SetCollisionReportCallback(callback);
}
void PhysicsSimulation::SetTerrainFetchCallback(TerrainFetchCallback callback) {
    Sim(this)->SetTerrainFetchCallback(callback);
}
// The record type returned by the simulation selects the Front overload, and an empty pool's null
// passes through it.
RigidBody* PhysicsSimulation::NewRigidBody() { return Front(Sim(this)->NewRigidBody()); }
AnimatedBody* PhysicsSimulation::NewAnimatedBody() { return Front(Sim(this)->NewAnimatedBody()); }
int32_t PhysicsSimulation::ReleaseBody(SimBody* body) { return Sim(this)->ReleaseBody(BodyRecord::Of(body)); }
Constraint* PhysicsSimulation::NewConstraint(SimBody* a, SimBody* b) {
    // The order of a and b matters: PlaceOnBodyB reads its frame relative to b, so swapping them
    // changes what the same frame means.
    return Sim(this)->NewConstraint(BodyRecord::Of(a), BodyRecord::Of(b));
}
void PhysicsSimulation::ReleaseConstraint(Constraint* c) { Sim(this)->ReleaseConstraint(ConstraintRecord::Of(c)); }
void PhysicsSimulation::RunSteps(float seconds, int32_t subSteps, StepTimings* timings) {
    // The time is split, not repeated: 0.02 seconds in 2 sub-steps advances 0.01 each.
    Sim(this)->RunSteps(seconds, subSteps, timings);
}

}  // namespace rigidbody
