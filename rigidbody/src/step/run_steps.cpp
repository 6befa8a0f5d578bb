// The simulation step: a fixed sequence of passes run once per sub-step.
#include "body/body_internal.h"
#include "broadphase/broadphase.h"
#include "dynamics/integration_hooks.h"
#include "islands/stack_record.h"
#include "constraints/constraint_record.h"
#include "simulation/simulation_record.h"
#include "core/checks.h"
#include "simulation/validate.h"
#include "timings/step_timer.h"

namespace rigidbody {

namespace {

template <class F>
void ForEachEnabledConstraint(Simulation* sim, F f) {
    for (ConstraintSet* set = sim->constraintSetPool.usedHead; set; set = set->pool.next)
        for (ConstraintRecord* c = set->first; c; c = c->setNext)
            if (c->enabled) f(c);
}

// One fixed sub-step of `sim->stepLength`: sensors cleared, world boxes, broad phase and collisions, velocities,
// the constraint and stack solvers, rest tests and positions of the active bodies, then the joint force hooks.
void RunSubStep(Simulation* sim) {
    const float h = sim->stepLength;
    if (sim->timings) sim->timer->BeginSubStep();
    // 1. Sensor results.
    for (AnimatedRecord* b = sim->activeAnimated.head; b; b = b->pool.next)
        if (b->sensorHead) ClearBodySensors(b);
    for (RigidRecord* b = sim->activeParticles.head; b; b = b->pool.next)
        if (b->sensorHead) ClearBodySensors(b);
    for (RigidRecord* b = sim->activeRigid.head; b; b = b->pool.next)
        if (b->sensorHead) ClearBodySensors(b);
    // 2. World boxes.
    for (RigidRecord* b = sim->activeRigid.head; b; b = b->pool.next)
        if (TakesPartInBroadPhase(b)) b->UpdateWorldBox();
    for (RigidRecord* b = sim->activeParticles.head; b; b = b->pool.next)
        if (TakesPartInBroadPhase(b)) b->UpdateWorldBox();
    for (AnimatedRecord* b = sim->activeAnimated.head; b; b = b->pool.next)
        if (b->moved) b->UpdateWorldBox();
    // 3-5. Broad phase and the two collision passes.
    sim->broadPhase->Update();
    sim->CollideBodyPairs();
    sim->CollideWithTerrain();
    // 6. Sub-step totals.
    for (RigidRecord* b = sim->activeRigid.head; b; b = b->pool.next) b->stepForce = b->stepTorque = PhysVector();
    for (RigidRecord* b = sim->activeParticles.head; b; b = b->pool.next) b->stepForce = b->stepTorque = PhysVector();
    // 7. Joint damping.
    ForEachEnabledConstraint(sim, [](ConstraintRecord* c) { c->ApplyJointDamping(); });
    // 8. Velocities.
    for (RigidRecord* b = sim->activeRigid.head; b; b = b->pool.next) b->VelocityStep(h);
    for (RigidRecord* b = sim->activeParticles.head; b; b = b->pool.next) b->VelocityStep(h);
    // 9. Per-step flag of every stack group in use.
    for (StackRecord* g = sim->stackGroupPool.usedHead; g; g = g->pool.next) g->drawn = 0;
    // 10. Solver.
    sim->SolveConstraintSets();
    sim->UpdateStacks();
    sim->SolveStacks();
    // 11. Resting and positions.
    BodyList<RigidRecord>* lists[2] = {&sim->activeRigid, &sim->activeParticles};
    for (BodyList<RigidRecord>* list : lists) {
        for (RigidRecord* b = list->head; b; b = b->pool.next) {
            b->rowsPending = 1;
            if (b->restState == kRestResting) continue;
            if (!b->constraintSet) b->RestTest();
            if (b->restState != kRestResting) b->PositionStep(h);
        }
    }
    // 12. Joint force hooks.
    ForEachEnabledConstraint(sim, [](ConstraintRecord* c) { c->ApplyForceHooks(); });
    // 13. Timing.
    if (sim->timings) sim->timer->EndSubStep();
}

}  // namespace

void Simulation::RunSteps(float seconds, int32_t subSteps, StepTimings* stepTimings) {
    // The design stores h = seconds / subSteps (read unsigned) whatever the
    // count; a count of 0 or less runs no sub-step, and its h would be
    // infinite or meaningless and be read by the client's queries until the
    // next call: such a call keeps the previous h.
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
    for (AnimatedRecord* b = activeAnimated.head; b; b = b->pool.next) b->moved = 0;
    if (timings) timer->Report(timings);
    timings = nullptr;
    stepCounter += 1;
    RB_CHECK_STATE(CheckSimulation(this));
}

}  // namespace rigidbody
