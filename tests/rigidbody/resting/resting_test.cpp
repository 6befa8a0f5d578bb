// Rest, resting and sleep tests of single bodies, and the support checks.
#include <gtest/gtest.h>

#include <cmath>

#include "../simulation/sim_test_support.h"
#include "constraints/constraint_record.h"
#include "solver/solver_state.h"

using namespace rigidbody;

using phys_test::SimFixture;

TEST_F(SimFixture, RestSpeedLimitHasAUsableDefaultAndRefusesZero) {
    EXPECT_GT(RestSpeedLimit(sim), 0.0f);
    SetRestSpeedLimit(sim, 0.0f);
    SetRestSpeedLimit(sim, -1.0f);
    EXPECT_GT(RestSpeedLimit(sim), 0.0f);
    SetRestSpeedLimit(sim, 0.04f);
    EXPECT_FLOAT_EQ(RestSpeedLimit(sim), 0.04f);
    // A resting body slower than the limit is held; faster, it wakes.
    RigidRecord* b = sim->NewRigidBody();
    b->restState = kRestResting;
    b->velocity = PhysVec(0.1f, 0, 0);
    EXPECT_TRUE(b->RestingTest());  // no force: the support check passes
    EXPECT_EQ(b->velocity.x, 0.0f);
    b->velocity = PhysVec(0.3f, 0, 0);
    EXPECT_FALSE(b->RestingTest());
    EXPECT_EQ(b->restState, kRestMoving);
}

TEST_F(SimFixture, SleepTestWaitsSixtyStepsAndRefreshesOnMotion) {
    RigidRecord* b = sim->NewRigidBody();
    sim->stepLength = 0.01f;
    b->Wake();
    for (int i = 0; i < 59; ++i) {
        b->restReference.stepsSince = i;
        EXPECT_FALSE(b->SleepTest());
    }
    b->restReference.stepsSince = 60;
    EXPECT_TRUE(b->SleepTest());
    // Moved 0.2 in 0.6 s: 0.33 per second is above the 0.2 threshold.
    b->state.frame.row[3].x += 0.2f;
    EXPECT_FALSE(b->SleepTest());
    EXPECT_EQ(b->restReference.stepsSince, 0);  // refreshed
}

TEST_F(SimFixture, RestTestCountsStillStepsAndIgnoresSinking) {
    CreateUnderGravity();
    RigidRecord* b = sim->NewRigidBody();
    // Sinking slowly straight down: the mean velocity along gravity is dropped.
    for (PhysVector& v : b->contactMemory.velocities) v = PhysVec(0, -1.5f, 0);
    b->velocity = PhysVec(0, -1.5f, 0);
    b->restCounter = 0;
    b->RestTest();
    EXPECT_EQ(b->restCounter, 1);
    // The same speed sideways shows motion.
    for (PhysVector& v : b->contactMemory.velocities) v = PhysVec(1.5f, 0, 0);
    b->velocity = PhysVec(1.5f, 0, 0);
    b->RestTest();
    EXPECT_EQ(b->restCounter, 0);
    // Without a member record (never supported) it never rests.
    b->velocity = PhysVec(0, 0, 0);
    for (PhysVector& v : b->contactMemory.velocities) v = PhysVec(0, 0, 0);
    for (int i = 0; i < 50; ++i) b->RestTest();
    EXPECT_EQ(b->restCounter, 50);
    EXPECT_NE(b->restState, kRestResting);
}

TEST_F(SimFixture, SupportCheckFaceEdgeAndNoForce) {
    RigidRecord* b = sim->NewRigidBody();
    b->stepForce = PhysVec(0, 0, 0);
    EXPECT_EQ(b->SupportCheck(), 3);
    b->stepForce = PhysVec(0, -9, 0);
    const PhysVector corners[3] = {PhysVec(-0.5f, -0.5f, -0.5f), PhysVec(0.5f, -0.5f, -0.5f), PhysVec(0, -0.5f, 0.5f)};
    for (int i = 0; i < 3; ++i) {
        b->contactMemory.slots[i].kind = kSupportAnimated;
        b->contactMemory.slots[i].support = &sim->terrainBody;
        b->contactMemory.slots[i].worldPointBody = corners[i];
    }
    b->supportShape = 2;
    EXPECT_EQ(b->SupportCheck(), 3);
    // The centre outside the triangle of contacts: no support.
    b->contactMemory.slots[2].worldPointBody = PhysVec(0, -0.5f, -0.4f);
    EXPECT_EQ(b->SupportCheck(), 0);
    // Two contacts whose line passes within 0.005 of the centre: an edge.
    b->supportShape = 1;
    b->supportIndices[0] = 0;
    b->supportIndices[1] = 1;
    b->contactMemory.slots[0].worldPointBody = PhysVec(-0.5f, -0.5f, 0.003f);
    b->contactMemory.slots[1].worldPointBody = PhysVec(0.5f, -0.5f, 0.003f);
    EXPECT_EQ(b->SupportCheck(), 2);
    b->contactMemory.slots[1].worldPointBody = PhysVec(0.5f, -0.5f, 0.2f);
    EXPECT_EQ(b->SupportCheck(), 0);
}
