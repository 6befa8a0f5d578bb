// Client and library operations of a RigidRecord: mass properties, placement,
// impulses, waking and resting, and the contact memory.
#include <cmath>

#include "dynamics/dynamics_internal.h"
#include "constraints/constraint_record.h"
#include "simulation/simulation_record.h"

namespace rigidbody {

void RigidRecord::RebuildFromOrientation() {
    RotationFromQuaternion(state.orientation, state.frame.row);
    inverseInertiaWorld = TensorToWorld(inverseInertiaBody, state.frame.row);
}

// The design stores any m and 1/m and leaves the gravity force of the coming
// step as the last position step computed it. A mass of 0 or less, or not
// finite, would give an infinite or negative inverse and poison every impulse:
// it is refused and the old mass stays. The gravity force follows the new mass
// at once, so the next velocity step does not accelerate the body by the old
// mass's weight over the new mass.
void RigidRecord::AssignMass(float m) {
    if (!(m > 0.0f) || !std::isfinite(m)) return;  // refused: keeps the old mass
    mass = m;
    inverseMass = 1.0f / m;
    if (simulation && gravityOn && restState != kRestResting) gravityForce = simulation->gravity * m;
}

// The design replaces the body-space tensor and its inverse only; the
// world-space inverse follows at the next position step. Until then an impulse
// or a solver row would turn the body with the old (for a new body: empty)
// inverse, so the world-space inverse is rebuilt at once from the current
// rotation (the same tensor the next position step would build).
void RigidRecord::AssignInertia(const PhysVector& d) {
    inertiaBody = PhysMatrix3();
    inertiaBody.row[0] = PhysVec(d.x, 0, 0);
    inertiaBody.row[1] = PhysVec(0, d.y, 0);
    inertiaBody.row[2] = PhysVec(0, 0, d.z);
    if (InvertTensor(inertiaBody, &inverseInertiaBody))
        inverseInertiaWorld = TensorToWorld(inverseInertiaBody, state.frame.row);
}

void RigidRecord::SetLinearDrag(float d) { linearDamping = std::fabs(d); }

void RigidRecord::SetAngularDrag(float d) { angularDamping = std::fabs(d); }

void RigidRecord::MoveTo(const PhysVector& position) {
    if (!IsFinite3(position)) return;
    state.frame.row[3] = PhysVec(position.x, position.y, position.z, 1.0f);
    Wake();
}

void RigidRecord::Orient(const PhysMatrix3& rotation) {
    for (int i = 0; i < 3; ++i)
        if (!IsFinite3(rotation.row[i])) return;
    for (int i = 0; i < 3; ++i) {
        state.frame.row[i] = rotation.row[i];
        state.frame.row[i].w = 0.0f;
    }
    state.orientation = QuaternionFromRotation(state.frame.row);
    // Rebuilt at once, not at the next position step as designed: an impulse
    // before that step turns the body as it now stands (see AssignInertia).
    inverseInertiaWorld = TensorToWorld(inverseInertiaBody, state.frame.row);
    Wake();
}

void RigidRecord::ReadPose(PhysMatrix* out) {
    for (int i = 0; i < 3; ++i) state.frame.row[i].w = 0.0f;
    state.frame.row[3].w = 1.0f;
    *out = state.frame;
}

void RigidRecord::ImpulseAtCenter(const PhysVector& impulse) {
    if (!IsFinite3(impulse)) return;
    velocity = velocity + PhysVec(impulse.x, impulse.y, impulse.z) * inverseMass;
    velocity.w = 0.0f;
    WakeWithSet();
}

void RigidRecord::ImpulseAtPoint(const PhysVector& impulse, const PhysVector& point) {
    if (!IsFinite3(impulse) || !IsFinite3(point)) return;
    PhysVector j = PhysVec(impulse.x, impulse.y, impulse.z);
    velocity = velocity + j * inverseMass;
    velocity.w = 0.0f;
    PhysVector lever =
        PhysVec(point.x, point.y, point.z) - PhysVec(state.frame.row[3].x, state.frame.row[3].y, state.frame.row[3].z);
    SetAngularMomentum(state.angularMomentum + PhysCross3(lever, j));
    Wake();
}

void RigidRecord::SetAngularMomentum(const PhysVector& L) {
    state.angularMomentum = PhysVec(L.x, L.y, L.z);
    angularVelocity = PhysMul3(inverseInertiaWorld, state.angularMomentum);
    orientationRate = QuaternionRate(angularVelocity, state.orientation);
}

int32_t RigidRecord::ApplyImpulse(const PhysVector& J, const PhysVector& r, const PhysVector& /*unused*/) {
    const int32_t k = simulation ? simulation->historySlot : 0;
    PhysVector dv = PhysVec(J.x, J.y, J.z) * inverseMass;
    velocity = velocity + dv;
    velocity.w = 0.0f;
    velocityChange[k] = velocityChange[k] + dv;
    PhysVector dL = PhysCross3(r, J);
    angularVelocityChange[k] = angularVelocityChange[k] + PhysMul3(inverseInertiaWorld, dL);
    SetAngularMomentum(state.angularMomentum + dL);
    return 1;
}

void RigidRecord::ApplySolverAccumulators() {
    if (linearCount > 0) {
        velocity = velocity + linearSum * (1.0f / static_cast<float>(linearCount));
        velocity.w = 0.0f;
    }
    linearSum = PhysVector();
    linearCount = 0;
    if (angularCount > 0)
        SetAngularMomentum(state.angularMomentum + angularSum * (1.0f / static_cast<float>(angularCount)));
    angularSum = PhysVector();
    angularCount = 0;
}

void RigidRecord::RefreshRestReference() {
    restReference.position = state.frame.row[3];
    restReference.orientation = state.orientation;
    restReference.velocity = velocity;
    restReference.angularVelocity = angularVelocity;
    restReference.stepsSince = 0;
}

// Besides what the design lists (rest state, counter, reference), waking gives
// the body back its weight: the resting test clears the gravity force of a
// body it keeps at rest, and only a position step computes it again, so
// without this a body woken by an impulse would float for one velocity step.
void RigidRecord::Wake() {
    restState = kRestMoving;
    restCounter = 0;
    RefreshRestReference();
    if (simulation && gravityOn) gravityForce = simulation->gravity * mass;
}

void RigidRecord::StopMotion() {
    velocity = PhysVector();
    angularVelocity = PhysVector();
    orientationRate = PhysQuaternion();
    orientationRate.w = 0.0f;
    state.angularMomentum = PhysVector();
    for (int i = 0; i < 10; ++i) {
        velocityChange[i] = PhysVector();
        angularVelocityChange[i] = PhysVector();
        contactMemory.velocities[i] = PhysVector();
        contactMemory.angularVelocities[i] = PhysVector();
    }
}

void RigidRecord::PutToRest() {
    restState = kRestResting;
    StopMotion();
}

void RigidRecord::RememberContact(const ContactSlot& entry) {
    int candidate = -1, empty = -1, match = -1;
    for (int i = 0; i < 3; ++i) {
        const ContactSlot& s = contactMemory.slots[i];
        if (s.kind != kSupportNone) {
            if (candidate < 0 || s.depth < contactMemory.slots[candidate].depth) candidate = i;
            PhysVector d = s.leverBody - entry.leverBody;
            if (PhysDot3(d, d) < 0.0025f) {
                match = i;
                break;
            }
        } else {
            empty = i;
        }
    }
    int use = match >= 0 ? match : (empty >= 0 ? empty : candidate);
    ContactSlot& s = contactMemory.slots[use];
    s.leverBody = entry.leverBody;
    s.leverSupport = entry.leverSupport;
    s.normal = entry.normal;
    s.body = entry.body;
    s.support = entry.support;
    s.depth = entry.depth;
    s.materialBody = entry.materialBody;
    s.materialSupport = entry.materialSupport;
    s.stamp = simulation ? simulation->stepCounter : 0;
    s.kind = entry.support && entry.support->kind == kBodyRigid ? kSupportRigid : kSupportAnimated;
}

void RigidRecord::WakeWithSet() {
    if (!constraintSet) {
        Wake();
        return;
    }
    for (BodyRecord* b = constraintSet->bodyFirst; b; b = b->setNext)
        if (b->kind == kBodyRigid) static_cast<RigidRecord*>(b)->Wake();
}

}  // namespace rigidbody
