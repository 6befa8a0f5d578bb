// What other subsystems hang on a body: line sensors, constraints, its
// ConstraintSet and its stack record.
#include "body/body_internal.h"
#include "dynamics/integration_hooks.h"
#include "islands/stack_record.h"
#include "constraints/constraint_record.h"
#include "sensors/line_sensor.h"

namespace rigidbody {

namespace {

void Grow(PhysVector& lo, PhysVector& hi, const PhysVector& p) {
    if (p.x < lo.x) lo.x = p.x;
    if (p.y < lo.y) lo.y = p.y;
    if (p.z < lo.z) lo.z = p.z;
    if (p.x > hi.x) hi.x = p.x;
    if (p.y > hi.y) hi.y = p.y;
    if (p.z > hi.z) hi.z = p.z;
}

// The member record goes back to the first stack pool; an island left
// without members goes back to the second (the lone-body island never does).
void ReleaseMemberRecord(Simulation* sim, RigidRecord* body) {
    StackRecord* member = body->memberRecord;
    if (!member) return;
    StackRecord* island = member->island;
    if (island) {
        island->Remove(member);
        if (!island->lone && island->memberCount == 0) sim->stackGroupPool.Release(island);
    }
    PoolLinks<StackRecord> links = member->pool;
    member->ClearRecord();
    member->pool = links;
    sim->stackMemberPool.Release(member);
    body->memberRecord = nullptr;
}

}  // namespace

void GrowBoundsBySensors(BodyRecord* body, PhysVector& lo, PhysVector& hi) {
    for (LineSensor* s = body->sensorHead; s; s = s->next) {
        Grow(lo, hi, s->start);
        Grow(lo, hi, s->start + s->direction);
    }
}

void ClearBodySensors(BodyRecord* body) { LineSensor::ClearResults(body->sensorHead); }

bool BodyStaysAtRest(RigidRecord* body) { return body->RestingTest() != 0; }

void ReleaseBodyAttachments(Simulation* sim, BodyRecord* body) {
    while (body->sensorHead) ReleaseLineSensor(sim, body, body->sensorHead);
    while (body->attachmentHead) sim->ReleaseConstraint(body->attachmentHead->owner);
    if (ConstraintSet* set = body->constraintSet) {
        set->RemoveBody(body);
        set->state = 2;
        // The design keeps a set in use for the simulation's life even when
        // empty: every ragdoll would hold one for good, and the pool would run
        // dry in a long level. A set left with no body and no constraint goes
        // back to its pool.
        if (set->bodyCount == 0 && set->first == nullptr) sim->constraintSetPool.Release(set);
    }
    body->constraintSet = nullptr;
    if (body->kind == kBodyRigid) ReleaseMemberRecord(sim, static_cast<RigidRecord*>(body));
}

}  // namespace rigidbody
