// The simulation step: a fixed sequence of passes run once per sub-step.
#include "body/body_internal.h"
#include "broadphase/broadphase.h"
#include "dynamics/integration_hooks.h"
#include "islands/stack_record.h"
#include "rigidbody/joints.h"
#include "rigidbody/simulation.h"
#include "timings/step_timer.h"

namespace {

template <class F>
void ForEachEnabledConstraint(PhysicsSimulation* sim, F f) {
    for (ConstraintSet* set = sim->constraintSetPool.usedHead; set; set = set->pool.next)
        for (Constraint* c = set->first; c; c = c->setNext)
            if (c->enabled) f(c);
}

void RunSubStep(PhysicsSimulation* sim) {
    const float h = sim->stepLength;
    if (sim->timings) sim->timer->BeginSubStep();
    // 1. Sensor results.
    for (AnimatedBody* b = sim->activeAnimated.head; b; b = b->pool.next)
        if (b->sensorHead) ClearBodySensors(b);
    for (RigidBody* b = sim->activeParticles.head; b; b = b->pool.next)
        if (b->sensorHead) ClearBodySensors(b);
    for (RigidBody* b = sim->activeRigid.head; b; b = b->pool.next)
        if (b->sensorHead) ClearBodySensors(b);
    // 2. World boxes.
    for (RigidBody* b = sim->activeRigid.head; b; b = b->pool.next)
        if (TakesPartInBroadPhase(b)) b->UpdateWorldBox();
    for (RigidBody* b = sim->activeParticles.head; b; b = b->pool.next)
        if (TakesPartInBroadPhase(b)) b->UpdateWorldBox();
    for (AnimatedBody* b = sim->activeAnimated.head; b; b = b->pool.next)
        if (b->moved) b->UpdateWorldBox();
    // 3-5. Broad phase and the two collision passes.
    sim->broadPhase->Update();
    sim->CollideBodyPairs();
    sim->CollideWithTerrain();
    // 6. Sub-step totals.
    for (RigidBody* b = sim->activeRigid.head; b; b = b->pool.next) b->stepForce = b->stepTorque = PhysVector();
    for (RigidBody* b = sim->activeParticles.head; b; b = b->pool.next) b->stepForce = b->stepTorque = PhysVector();
    // 7. Joint damping.
    ForEachEnabledConstraint(sim, [](Constraint* c) { c->ApplyJointDamping(); });
    // 8. Velocities.
    for (RigidBody* b = sim->activeRigid.head; b; b = b->pool.next) b->VelocityStep(h);
    for (RigidBody* b = sim->activeParticles.head; b; b = b->pool.next) b->VelocityStep(h);
    // 9. Per-step flag of every stack group in use.
    for (StackRecord* g = sim->stackGroupPool.usedHead; g; g = g->pool.next) g->drawn = 0;
    // 10. Solver.
    sim->SolveConstraintSets();
    sim->UpdateStacks();
    sim->SolveStacks();
    // 11. Resting and positions.
    BodyList<RigidBody>* lists[2] = {&sim->activeRigid, &sim->activeParticles};
    for (BodyList<RigidBody>* list : lists) {
        for (RigidBody* b = list->head; b; b = b->pool.next) {
            b->rowsPending = 1;
            if (b->restState == kRestResting) continue;
            if (!b->constraintSet) b->RestTest();
            if (b->restState != kRestResting) b->PositionStep(h);
        }
    }
    // 12. Joint force hooks.
    ForEachEnabledConstraint(sim, [](Constraint* c) { c->ApplyForceHooks(); });
    // 13. Timing.
    if (sim->timings) sim->timer->EndSubStep();
}

}  // namespace

void PhysicsSimulation::RunSteps(float seconds, int32_t subSteps, StepTimings* stepTimings) {
    if (subSteps > 0) {
        stepLength = seconds / static_cast<float>(static_cast<uint32_t>(subSteps));
        inverseStepLength = stepLength != 0.0f ? 1.0f / stepLength : 0.0f;
    }
    timings = stepTimings;
    historySlot = static_cast<int32_t>(stepCounter % 10u);
    if (timings) {
        for (float& r : timings->results) r = 0.0f;
        timer->Start();
    }
    for (int32_t s = 0; s < subSteps; ++s) RunSubStep(this);
    for (AnimatedBody* b = activeAnimated.head; b; b = b->pool.next) b->moved = 0;
    if (timings) timer->Report(timings);
    timings = nullptr;
    stepCounter += 1;
}
