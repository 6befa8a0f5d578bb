// RunSteps: sub-steps, the call counter and animated bodies' boxes.
#include <gtest/gtest.h>

#include "../simulation/sim_test_support.h"
#include "broadphase/broadphase.h"
#include "sensors/line_sensor.h"
#include "simulation/simulation_record.h"

using namespace rigidbody;

namespace {

using StepFixture = phys_test::GravityFixture;

// A free fall worked out by hand: each 0.01 s sub-step adds -0.09 to the velocity, so two of them
// give -0.18. The counter rises once per call, however many sub-steps the call is split into.
TEST_F(StepFixture, SubStepsDivideTheTimeAndTheCounterCountsCalls) {
    RigidRecord* b = sim->NewRigidBody();
    b->MoveTo(PhysVec(0, 50, 0));
    sim->RunSteps(0.02f, 2, nullptr);
    EXPECT_FLOAT_EQ(sim->stepLength, 0.01f);
    EXPECT_FLOAT_EQ(sim->inverseStepLength, 100.0f);
    EXPECT_EQ(sim->stepCounter, 1u);
    EXPECT_NEAR(b->velocity.y, -0.18f, 1e-6f);
    // Velocity is updated before position, so the two drops are 0.09 * 0.01 = 0.0009 and 0.18 *
    // 0.01 = 0.0018.
    EXPECT_NEAR(50.0f - b->state.frame.row[3].y, 0.0009f + 0.0018f, 1e-5f);
    // Both sub-steps of one call write the same history slot.
    EXPECT_EQ(sim->historySlot, 0);
    // The slot holds the last sub-step's change alone, not the sum of -0.18.
    EXPECT_NEAR(b->velocityChange[0].y, -0.09f, 1e-6f);
    EXPECT_EQ(b->velocityChange[1].y, 0.0f);
    for (int i = 0; i < 11; ++i) sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_EQ(sim->stepCounter, 12u);
    EXPECT_EQ(sim->historySlot, 1);  // the 12th call used slot 11 mod 10
    // Call 2 wrote slot 1 earlier; a match with the current velocity shows that call 12 has
    // overwritten it.
    EXPECT_NEAR(b->contactMemory.velocities[1].y, b->velocity.y, 1e-6f);
}

TEST_F(StepFixture, ZeroSubStepsOnlyDoTheBookkeeping) {
    RigidRecord* b = sim->NewRigidBody();
    b->MoveTo(PhysVec(0, 50, 0));
    LineSensor* sensor = AttachLineSensor(sim, b, PhysVec(0, 0, 0), PhysVec(0, -1, 0), 1.0f);
    ASSERT_NE(sensor, nullptr);
    // A planted value: it has to survive the calls without sub-steps and drop to 0 in the first
    // real one.
    sensor->hitValue = 0.5f;
    AnimatedRecord* n = AnimatedBox(PhysVec(0, 0, 0), PhysVec(1, 1, 1));
    EXPECT_EQ(n->moved, 1);
    for (int32_t steps : {0, -3}) {
        sim->RunSteps(0.01f, steps, nullptr);
        EXPECT_FLOAT_EQ(b->state.frame.row[3].y, 50.0f);
        EXPECT_EQ(b->velocity.y, 0.0f);
        EXPECT_EQ(sensor->hitValue, 0.5f);  // no sensor cleared
        EXPECT_EQ(n->moved, 0);
    }
    EXPECT_EQ(sim->stepCounter, 2u);
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_EQ(sensor->hitValue, 0.0f);
}

TEST_F(StepFixture, MovedAnimatedBodyGetsItsBoxRefreshedInEverySubStep) {
    AnimatedRecord* n = AnimatedBox(PhysVec(0, 0, 0), PhysVec(2, 2, 2));
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_FLOAT_EQ(n->worldMin.x, -1.0f);
    PhysMatrix t = n->transform;
    t.row[3].x = 10.0f;
    // Going through SetTransform marks the body as moved. Its box is 2 wide, so a centre at x = 10
    // puts the minimum at 9, in the bounds and in the endpoint alike.
    n->SetTransform(t);
    sim->RunSteps(0.03f, 3, nullptr);
    EXPECT_FLOAT_EQ(n->worldMin.x, 9.0f);
    EXPECT_FLOAT_EQ(n->endpoints[kEndpointMinX]->value, 9.0f);
    EXPECT_EQ(n->moved, 0);
    // Without the flag the box stays where it was.
    n->transform.row[3].x = 20.0f;
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_FLOAT_EQ(n->worldMin.x, 9.0f);
}

TEST_F(StepFixture, NewAnimatedBodyCollidesInTheSubStepItIsInserted) {
    static int calls = 0;
    // The callback captures nothing, so the count lives in a static, which keeps its value if the
    // test is repeated in one process.
    calls = 0;
    sim->SetCustomPairTests(nullptr, [](BodyRecord*, BodyRecord*, CustomPairResult*) -> int32_t {
        ++calls;
        return 0;
    });
    RigidRecord* b = RigidBox(PhysVec(0, 0, 0), PhysVec(1, 1, 1));
    b->SetGravityOn(0);
    b->gravityForce = PhysVector();
    b->SetCustomTest(1);
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_EQ(calls, 0);
    AnimatedBox(PhysVec(0.5f, 0, 0), PhysVec(1, 1, 1));
    // On x the boxes span -0.5 to 0.5 and 0 to 1, so they overlap from the start and one sub-step
    // gives exactly one call.
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_EQ(calls, 1);
}

}  // namespace
