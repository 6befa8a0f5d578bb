// Integration: free fall, impulses, angular momentum and damping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../simulation/sim_test_support.h"
#include "simulation/simulation_record.h"

using namespace rigidbody;

namespace {

using phys_test::SimFixture;

using FallFixture = phys_test::GravityFixture;

// One sub-step of free fall from rest, under each position rule.
TEST_F(FallFixture, FreeFallFollowsThePositionRule) {
    struct Case {
        bool legacy;
        float drag;
        float velocity;
        float drop;
    } cases[] = {
        {false, 0.0f, -0.09f, 0.0009f},  // x += h v (v after the velocity step)
        {true, 0.0f, -0.09f, 0.00135f},  // x += h v + h (h (0.5 a)): acceleration counted twice
        {false, 0.01f, -0.0891f, 0.000891f},
    };
    const PhysVector g = sim->gravity;
    for (const Case& c : cases) {
        Create(phys_test::SmallCapacities(), &g);
        sim->SetLegacyPositionRule(c.legacy);
        RigidRecord* b = sim->NewRigidBody();
        b->SetLinearDrag(-c.drag);  // stored as an absolute value
        EXPECT_FLOAT_EQ(b->linearDamping, c.drag);
        b->MoveTo(PhysVec(0, 10, 0));
        sim->RunSteps(0.01f, 1, nullptr);
        EXPECT_NEAR(b->velocity.y, c.velocity, 1e-7f);
        EXPECT_NEAR(10.0f - b->state.frame.row[3].y, c.drop, 1e-6f);
        EXPECT_EQ(sim->stepCounter, 1u);
    }
}

TEST_F(FallFixture, FallOverOneSecondMatchesTheClosedForm) {
    RigidRecord* b = sim->NewRigidBody();
    b->AssignMass(4.0f);  // mass does not change free fall
    b->MoveTo(PhysVec(0, 100, 0));
    for (int i = 0; i < 100; ++i) sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_NEAR(b->velocity.y, -9.0f, 1e-4f);
    // Semi-implicit Euler: drop = g h^2 n (n + 1) / 2 = 4.545.
    EXPECT_NEAR(100.0f - b->state.frame.row[3].y, 4.545f, 1e-3f);
    b->SetGravityOn(0);
    sim->RunSteps(0.01f, 1, nullptr);  // the force of this step was taken before
    float v = b->velocity.y;
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_FLOAT_EQ(b->velocity.y, v);
}

TEST_F(SimFixture, ImpulsesChangeLinearAndAngularMomentum) {
    RigidRecord* b = sim->NewRigidBody();
    b->AssignMass(2.0f);
    PhysVector inertia;
    b->AssignInertia(*BoxInertiaDiagonalPerAxis(&inertia, 1, 1, 1, 2.0f));
    b->MoveTo(PhysVec(1, 2, 3));
    b->ImpulseAtCenter(PhysVec(4, 0, -2));
    EXPECT_FLOAT_EQ(b->velocity.x, 2.0f);
    EXPECT_FLOAT_EQ(b->velocity.z, -1.0f);
    EXPECT_FLOAT_EQ(b->state.angularMomentum.x, 0.0f);

    // At a point: the same linear change, plus L += (p - x) x J.
    b->ImpulseAtPoint(PhysVec(0, 2, 0), PhysVec(2, 2, 3));  // lever (1, 0, 0)
    EXPECT_FLOAT_EQ(b->velocity.y, 1.0f);
    EXPECT_FLOAT_EQ(b->state.angularMomentum.z, 2.0f);
    EXPECT_FLOAT_EQ(b->state.angularMomentum.x, 0.0f);
    // w = I^-1 L with I = m (1 + 1) / 12 = 1/3.
    EXPECT_NEAR(b->angularVelocity.z, 6.0f, 1e-5f);
    EXPECT_NEAR(b->orientationRate.z, 3.0f, 1e-5f);  // 0.5 (w, 0) x identity

    // Non-finite impulses are refused.
    b->ImpulseAtCenter(PhysVec(NAN, 0, 0));
    b->ImpulseAtPoint(PhysVec(INFINITY, 0, 0), PhysVec(0, 0, 0));
    EXPECT_FLOAT_EQ(b->velocity.x, 2.0f);
    EXPECT_FLOAT_EQ(b->state.angularMomentum.z, 2.0f);
}

TEST_F(SimFixture, AngularMomentumIntegratesAndDampsWithoutGravity) {
    RigidRecord* b = sim->NewRigidBody();
    b->SetAngularDrag(0.5f);
    b->SetAngularMomentum(PhysVec(0, 1, 0));
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_NEAR(b->state.angularMomentum.y, 0.5f, 1e-6f);
    // Turned about y by about h w; the quaternion stays unit.
    const PhysQuaternion& q = b->state.orientation;
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
    EXPECT_GT(q.y, 0.0f);
    EXPECT_NEAR(b->state.frame.row[0].z, -std::sin(2.0f * std::asin(q.y)), 1e-5f);
}

TEST_F(SimFixture, MassAndInertiaAssignment) {
    RigidRecord* b = sim->NewRigidBody();
    b->AssignMass(5.0f);
    EXPECT_FLOAT_EQ(b->inverseMass, 0.2f);
    b->AssignMass(0.0f);  // refused
    b->AssignMass(-1.0f);
    b->AssignMass(NAN);
    EXPECT_FLOAT_EQ(b->mass, 5.0f);

    b->AssignInertia(PhysVec(2, 4, 8));
    EXPECT_FLOAT_EQ(b->inverseInertiaBody.row[0].x, 0.5f);
    EXPECT_FLOAT_EQ(b->inverseInertiaBody.row[2].z, 0.125f);
    // A singular tensor replaces the inertia but keeps the old inverse.
    b->AssignInertia(PhysVec(0, 1, 1));
    EXPECT_FLOAT_EQ(b->inertiaBody.row[0].x, 0.0f);
    EXPECT_FLOAT_EQ(b->inverseInertiaBody.row[0].x, 0.5f);
}

TEST_F(SimFixture, OrientAndReadPose) {
    struct Case {
        PhysMatrix3 rotation;
        PhysQuaternion q;
    };
    const float s = std::sqrt(0.5f);
    auto rot = [](PhysVector a, PhysVector b, PhysVector c) {
        PhysMatrix3 m;
        m.row[0] = a;
        m.row[1] = b;
        m.row[2] = c;
        return m;
    };
    auto quat = [](float x, float y, float z, float w) {
        PhysQuaternion q;
        q.x = x;
        q.y = y;
        q.z = z;
        q.w = w;
        return q;
    };
    const Case cases[] = {
        {rot(PhysVec(1, 0, 0), PhysVec(0, 1, 0), PhysVec(0, 0, 1)), quat(0, 0, 0, 1)},
        {rot(PhysVec(-1, 0, 0), PhysVec(0, 1, 0), PhysVec(0, 0, -1)), quat(0, 1, 0, 0)},  // 180 about y
        {rot(PhysVec(1, 0, 0), PhysVec(0, -1, 0), PhysVec(0, 0, -1)), quat(1, 0, 0, 0)},  // 180 about x
        {rot(PhysVec(-1, 0, 0), PhysVec(0, -1, 0), PhysVec(0, 0, 1)), quat(0, 0, 1, 0)},  // 180 about z
        {rot(PhysVec(0, 1, 0), PhysVec(-1, 0, 0), PhysVec(0, 0, 1)), quat(0, 0, s, s)},   // 90 about z
    };
    RigidRecord* b = sim->NewRigidBody();
    for (const Case& c : cases) {
        b->Orient(c.rotation);
        EXPECT_NEAR(b->state.orientation.x, c.q.x, 1e-6f);
        EXPECT_NEAR(b->state.orientation.y, c.q.y, 1e-6f);
        EXPECT_NEAR(b->state.orientation.z, c.q.z, 1e-6f);
        EXPECT_NEAR(b->state.orientation.w, c.q.w, 1e-6f);
        // The quaternion gives back the same rows.
        PhysVector rows[3];
        RotationFromQuaternion(b->state.orientation, rows);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(rows[i].x, c.rotation.row[i].x, 1e-6f);
            EXPECT_NEAR(rows[i].y, c.rotation.row[i].y, 1e-6f);
            EXPECT_NEAR(rows[i].z, c.rotation.row[i].z, 1e-6f);
        }
    }
    b->state.frame.row[0].w = 5.0f;  // stray fourth components are cleaned on read
    b->state.frame.row[3].w = 0.0f;
    b->MoveTo(PhysVec(1, 2, 3, 9));
    PhysMatrix pose;
    b->ReadPose(&pose);
    EXPECT_EQ(pose.row[0].w, 0.0f);
    EXPECT_EQ(pose.row[1].w, 0.0f);
    EXPECT_EQ(pose.row[2].w, 0.0f);
    EXPECT_EQ(pose.row[3].w, 1.0f);
    EXPECT_EQ(pose.row[3].y, 2.0f);
}

TEST_F(SimFixture, PlacementWakesAResting) {
    RigidRecord* b = sim->NewRigidBody();
    b->PutToRest();
    EXPECT_EQ(b->restState, kRestResting);
    b->restCounter = 5;
    b->MoveTo(PhysVec(0, 3, 0));
    EXPECT_EQ(b->restState, kRestMoving);
    EXPECT_EQ(b->restCounter, 0);
    EXPECT_FLOAT_EQ(b->restReference.position.y, 3.0f);
    b->PutToRest();
    b->ImpulseAtCenter(PhysVec(1, 0, 0));
    EXPECT_EQ(b->restState, kRestMoving);
    b->PutToRest();
    EXPECT_EQ(b->velocity.x, 0.0f);
    // A resting body keeps exactly its pose through a step.
    PhysMatrix before = b->state.frame;
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_EQ(std::memcmp(&before, &b->state.frame, sizeof(before)), 0);
}

struct CountingHook : ForceHookCallback {
    void Call(ForceHook*) override { ++calls; }
    int calls = 0;
};

TEST_F(SimFixture, ForceHookCallsEveryPeriodPlusOneAndAddsEveryStep) {
    RigidRecord* b = sim->NewRigidBody();
    b->SetGravityOn(0);
    ForceHook* hook = sim->forceHookPool.Take();
    ASSERT_NE(hook, nullptr);
    CountingHook callback;
    hook->period = 3;
    hook->countdown = 0;
    hook->callback = &callback;
    hook->body = b;
    hook->force = PhysVec(1, 0, 0);
    b->forceHookHead = hook;
    std::vector<int> callsAfterStep;
    for (int i = 0; i < 9; ++i) {
        sim->RunSteps(0.01f, 1, nullptr);
        callsAfterStep.push_back(callback.calls);
    }
    EXPECT_EQ(callsAfterStep, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 3}));
    // The force of each position step is used by the next velocity step:
    // 8 steps of 1 N on 1 kg over 0.01 s.
    EXPECT_NEAR(b->velocity.x, 0.08f, 1e-6f);
    EXPECT_EQ(sim->ReleaseBody(b), 0);
    EXPECT_EQ(sim->forceHookPool.usedCount, 0);  // the hook went back with its body
}

TEST_F(SimFixture, ContactMemoryKeepsThreeDeepestDistinctContacts) {
    RigidRecord* b = sim->NewRigidBody();
    RigidRecord* support = sim->NewRigidBody();
    AnimatedRecord* floor = sim->NewAnimatedBody();
    auto entry = [&](float x, float depth, BodyRecord* s) {
        ContactSlot e;
        e.leverBody = PhysVec(x, 0, 0);
        e.depth = depth;
        e.body = b;
        e.support = s;
        return e;
    };
    b->RememberContact(entry(0.0f, 0.3f, support));
    b->RememberContact(entry(1.0f, 0.1f, floor));
    b->RememberContact(entry(2.0f, 0.2f, support));
    // Empty slots are filled from the last one.
    EXPECT_FLOAT_EQ(b->contactMemory.slots[2].leverBody.x, 0.0f);
    EXPECT_FLOAT_EQ(b->contactMemory.slots[1].leverBody.x, 1.0f);
    EXPECT_FLOAT_EQ(b->contactMemory.slots[0].leverBody.x, 2.0f);
    EXPECT_EQ(b->contactMemory.slots[2].kind, kSupportRigid);
    EXPECT_EQ(b->contactMemory.slots[1].kind, kSupportAnimated);
    // Full: the shallowest is replaced.
    b->RememberContact(entry(3.0f, 0.5f, support));
    EXPECT_FLOAT_EQ(b->contactMemory.slots[1].leverBody.x, 3.0f);
    // Within 0.05 of a stored lever arm: that slot is replaced.
    b->RememberContact(entry(2.04f, 0.01f, support));
    EXPECT_FLOAT_EQ(b->contactMemory.slots[0].leverBody.x, 2.04f);
    EXPECT_FLOAT_EQ(b->contactMemory.slots[0].depth, 0.01f);
    EXPECT_FLOAT_EQ(b->contactMemory.slots[2].leverBody.x, 0.0f);
}

TEST(InertiaDiagonals, KnownValues) {
    struct Case {
        const char* name;
        PhysVector got;
        PhysVector want;
    };
    PhysVector out;
    const Case cases[] = {
        {"box", *BoxInertiaDiagonal(&out, 1, 2, 3, 3), PhysVec(18, 18, 18)},
        {"box per axis", *BoxInertiaDiagonalPerAxis(&out, 1, 2, 3, 3), PhysVec(3.25f, 2.5f, 1.25f)},
        {"sphere", *SphereInertiaDiagonal(&out, 2, 5), PhysVec(2, 2, 2)},
        {"cylinder", *CylinderInertiaDiagonal(&out, 2, 6, 12), PhysVec(39, 6, 39)},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(c.got.x, c.want.x) << c.name;
        EXPECT_FLOAT_EQ(c.got.y, c.want.y) << c.name;
        EXPECT_FLOAT_EQ(c.got.z, c.want.z) << c.name;
        EXPECT_EQ(c.got.w, 0.0f) << c.name;
    }
}

}  // namespace
