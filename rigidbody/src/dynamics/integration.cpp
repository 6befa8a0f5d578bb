// Integration of one sub-step: velocities from forces, then positions and
// orientations from velocities.
#include <cmath>

#include "dynamics/dynamics_internal.h"
#include "dynamics/integration_hooks.h"
#include "simulation/simulation_record.h"

namespace rigidbody {

namespace {

// Each component is tested against 1e-6 on its own and w is ignored, so leftover rounding noise in
// an accumulator does not count as a push. VelocityStep uses this to decide whether a resting body
// must wake.
bool Significant(const PhysVector& v) {
    return std::fabs(v.x) >= 1e-6f || std::fabs(v.y) >= 1e-6f || std::fabs(v.z) >= 1e-6f;
}

PhysQuaternion AddScaled(const PhysQuaternion& q, const PhysQuaternion& d, float s) {
    PhysQuaternion r;
    r.x = q.x + d.x * s;
    r.y = q.y + d.y * s;
    r.z = q.z + d.z * s;
    r.w = q.w + d.w * s;
    return r;
}

}  // namespace

// PositionStep calls this last, so the sums gathered here are consumed by the next VelocityStep.
void GatherHookForces(RigidRecord* body) {
    body->forceAccumulator = PhysVector();
    body->torqueAccumulator = PhysVector();
    for (ForceHook* hook = body->forceHookHead; hook; hook = hook->next) {
        // The countdown delays only the callback: the hook's stored force and torque are added on
        // every pass, called or not. With a period of 2 the callback runs, two passes count 2 down
        // to 0, and the next pass calls it again, so it runs on every third pass.
        if (hook->countdown > 0) {
            hook->countdown -= 1;
        } else {
            if (hook->callback) hook->callback->Call(hook);
            hook->countdown = hook->period;
        }
        RigidRecord* target = hook->body ? hook->body : body;
        target->forceAccumulator = target->forceAccumulator + hook->force;
        target->torqueAccumulator = target->torqueAccumulator + hook->torque;
    }
}

void RigidRecord::VelocityStep(float h) {
    restReference.stepsSince += 1;
    linearSum = PhysVector();
    angularSum = PhysVector();
    linearCount = angularCount = 0;
    if (restState == kRestResting) {
        // This must come before the resting test: Wake changes the rest state, so the second check
        // fails and a pushed body is integrated in this same step.
        if (Significant(forceAccumulator) || Significant(torqueAccumulator)) Wake();
        if (restState == kRestResting && BodyStaysAtRest(this)) return;
    }
    if (restState == kRestHeld) return;
    const int32_t k = simulation->historySlot;
    // ApplyImpulse adds its own changes to the slot chosen by historySlot, so the slot has to
    // start from zero here.
    velocityChange[k] = PhysVector();
    angularVelocityChange[k] = PhysVector();

    stepForce = stepForce + gravityForce + forceAccumulator;
    PhysVector dv = stepForce * (inverseMass * h);
    dv.w = 0.0f;
    velocityChange[k] = dv;
    stepAcceleration = stepForce * inverseMass;
    // Damping acts after the force and is a fraction per call, not scaled by h: velocity 10, dv
    // 0.5 and damping 0.01 give 10.395. The history slot keeps the undamped 0.5.
    velocity = (velocity + dv) * (1.0f - linearDamping);
    velocity.w = 0.0f;
    stepTorque = stepTorque + torqueAccumulator;

    // Angular step: midpoint estimate of the orientation and momentum.
    state.angularMomentum = state.angularMomentum * (1.0f - angularDamping);
    // Only the local qm moves half a step, using the rate left by the previous update;
    // state.orientation itself is advanced in PositionStep.
    PhysQuaternion qm = NormaliseQuaternion(AddScaled(state.orientation, orientationRate, h * 0.5f));
    PhysVector Lm = state.angularMomentum + stepTorque * (h * 0.5f);
    PhysVector rows[3];
    RotationFromQuaternion(qm, rows);
    PhysMatrix3 inertiaMid = TensorToWorld(inverseInertiaBody, rows);
    PhysVector wm = PhysMul3(inertiaMid, Lm);
    orientationRate = QuaternionRate(wm, qm);
    angularVelocity = wm;
    // The full step starts again from the stored momentum, not from Lm, which already holds half
    // of the torque.
    state.angularMomentum = state.angularMomentum + stepTorque * h;
    state.angularMomentum.w = 0.0f;
}

// Runs after VelocityStep and uses the velocity as it stands by then, including impulses applied
// in between.
void RigidRecord::PositionStep(float h) {
    PhysVector& x = state.frame.row[3];
    if (simulation->legacyPositionRule) {
        // The extra term comes on top of a velocity that already contains this step's dv: with h
        // 0.1, acceleration 10 and velocity 1 the body moves 0.1 + 0.05 = 0.15, against 0.1 under
        // the other rule.
        x = x + velocity * h + (stepAcceleration * 0.5f * h) * h;
    } else {
        x = x + velocity * h;
    }
    x.w = 1.0f;
    angularVelocity = PhysMul3(inverseInertiaWorld, state.angularMomentum);
    orientationRate = QuaternionRate(angularVelocity, state.orientation);
    state.orientation = NormaliseQuaternion(AddScaled(state.orientation, orientationRate, h));
    RebuildFromOrientation();
    // Momentum is the kept quantity and angular velocity is derived from it.
    // RebuildFromOrientation has just changed the world-space inverse inertia, so both derived
    // values are computed again to match the new orientation.
    angularVelocity = PhysMul3(inverseInertiaWorld, state.angularMomentum);
    orientationRate = QuaternionRate(angularVelocity, state.orientation);
    speed = PhysLength3(velocity);

    // Forces of the next step.
    gravityForce = (gravityOn && restState != kRestResting) ? simulation->gravity * mass : PhysVector();
    gravityForce.w = 0.0f;
    GatherHookForces(this);
    // Line-sensor results stay until the next sub-step clears them, so that
    // the client can read what the collision passes found.
    const int32_t k = simulation->historySlot;
    contactMemory.velocities[k] = velocity;
    contactMemory.angularVelocities[k] = angularVelocity;
}

}  // namespace rigidbody
