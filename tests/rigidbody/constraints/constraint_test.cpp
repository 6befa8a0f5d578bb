// Constraints: anchors, angles, limit rows, joining sets and releasing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../narrowphase/narrow_test_support.h"
#include "../simulation/sim_test_support.h"
#include "constraints/constraint_rows.h"
#include "solver/solver_state.h"

using namespace rigidbody;

using narrow_test::kPi;
using narrow_test::Turned;
using phys_test::SimFixture;

namespace {

// Turns body b by angle about axis (from no rotation), clears the rows
// built so far and measures the constraint's angles afresh.
void TurnAndMeasure(Simulation* sim, ConstraintRecord* c, RigidRecord* b, const PhysVector& axis, float angle) {
    const PhysMatrix t = Turned(axis, angle, 0, 0, 0);
    PhysMatrix3 r;
    for (int i = 0; i < 3; ++i) r.row[i] = t.row[i];
    b->Orient(r);
    sim->constraintRows.Clear();
    c->MeasureAngles();
}
}  // namespace

TEST_F(SimFixture, HingeAnchorsAreComputedOnceAtTheFirstEnabling) {
    RigidRecord* a = sim->NewRigidBody();
    RigidRecord* b = sim->NewRigidBody();
    ConstraintRecord* c = sim->NewConstraint(a, b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, ConstraintBall);
    EXPECT_EQ(c->passes, -1);
    c->SetKind(ConstraintHinge);
    c->SetKind(7);  // ignored
    EXPECT_EQ(c->kind, ConstraintHinge);
    EXPECT_TRUE(c->SetEnabled(1));
    EXPECT_VEC_NEAR(c->anchorA[0].local, 0, 0.5f, 0, 1e-6f);
    EXPECT_VEC_NEAR(c->anchorA[1].local, 0, -0.5f, 0, 1e-6f);
    c->SetEnabled(0);
    PhysMatrix moved = PhysIdentityMatrix();
    moved.row[3] = PhysVec(5, 0, 0, 1);
    c->PlaceOnBodyB(moved);
    EXPECT_FLOAT_EQ(c->frameA.row[3].x, 0.0f);  // only B's frame changes
    c->SetEnabled(1);
    EXPECT_VEC_NEAR(c->anchorB[0].local, 0, 0.5f, 0, 1e-6f);  // not recomputed
    EXPECT_EQ(a->constraintSet, b->constraintSet);
}

TEST_F(SimFixture, HingeAnglesAndLimitRows) {
    RigidRecord* a = sim->NewRigidBody();
    RigidRecord* b = sim->NewRigidBody();
    ConstraintRecord* c = sim->NewConstraint(a, b);
    c->SetKind(ConstraintHinge);
    struct Case {
        float turnB;  // rotation of body B about the hinge axis (y)
        float angle, signedAngle;
    };
    // Turning B by +t about y gives the signed angle -t.
    const Case cases[] = {{0.0f, 0.0f, 0.0f}, {-0.5f, 0.5f, 0.5f}, {0.2f, 2 * kPi - 0.2f, -0.2f}, {kPi, kPi, -kPi}};
    for (const Case& k : cases) {
        TurnAndMeasure(sim, c, b, PhysVec(0, 1, 0), k.turnB);
        EXPECT_NEAR(c->angle, k.angle, 2e-3f);
        EXPECT_NEAR(c->signedAngle, k.signedAngle, 2e-3f);
    }
    // Limits -pi/4..pi/4: 0.5 rad inside, 1.0 rad beyond by 1 - pi/4.
    c->SetLimitLow(-kPi / 4);
    c->SetLimitHigh(kPi / 4);
    c->simulation = sim;
    for (float turn : {-0.5f, -1.0f}) {
        TurnAndMeasure(sim, c, b, PhysVec(0, 1, 0), turn);
        MakeLimitRow(*c);
        if (turn == -0.5f) {
            EXPECT_EQ(sim->constraintRows.count, 0);
        } else {
            ASSERT_EQ(sim->constraintRows.count, 1);
            EXPECT_NEAR(sim->constraintRows.data[0].depth, 1.0f - kPi / 4, 1e-4f);
            EXPECT_EQ(sim->constraintRows.data[0].kind, RowLimit);
        }
    }
    // Low bound above 0: the [0, 2 pi) angle is used (2 pi - 0.2 inside 0.1..6.2).
    c->SetLimitLow(0.1f);
    c->SetLimitHigh(6.2f);
    TurnAndMeasure(sim, c, b, PhysVec(0, 1, 0), 0.2f);
    MakeLimitRow(*c);
    EXPECT_EQ(sim->constraintRows.count, 0);
}

TEST_F(SimFixture, BallTwistRow) {
    RigidRecord* a = sim->NewRigidBody();
    RigidRecord* b = sim->NewRigidBody();
    ConstraintRecord* c = sim->NewConstraint(a, b);
    c->SetSecondLimitLow(0.3f);
    // B twisted by +0.5 about the common x axis: twist -0.5, error -0.2.
    TurnAndMeasure(sim, c, b, PhysVec(1, 0, 0), 0.5f);
    EXPECT_NEAR(c->angle, 0.0f, 1e-3f);
    MakeTwistRow(*c);
    ASSERT_EQ(sim->constraintRows.count, 1);
    EXPECT_NEAR(sim->constraintRows.data[0].depth, -0.2f, 1e-4f);
    EXPECT_NEAR(sim->constraintRows.data[0].error2, -0.2f, 1e-4f);
    // y axes pointing away from each other: never a twist row.
    TurnAndMeasure(sim, c, b, PhysVec(1, 0, 0), 2.5f);
    MakeTwistRow(*c);
    EXPECT_EQ(sim->constraintRows.count, 0);
}

TEST_F(SimFixture, JoiningSetsMergesAndTheLastBodyFreesTheSet) {
    RigidRecord* b[5];
    for (RigidRecord*& x : b) x = sim->NewRigidBody();
    ConstraintRecord* c01 = sim->NewConstraint(b[0], b[1]);
    ConstraintRecord* c12 = sim->NewConstraint(b[1], b[2]);
    ConstraintRecord* c34 = sim->NewConstraint(b[3], b[4]);
    ASSERT_TRUE(c01 && c12 && c34);
    EXPECT_TRUE(c01->SetEnabled(1));
    EXPECT_TRUE(c12->SetEnabled(1));
    ConstraintSet* s = b[0]->constraintSet;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bodyCount, 3);
    EXPECT_EQ(b[2]->constraintSet, s);
    EXPECT_TRUE(c34->SetEnabled(1));
    EXPECT_EQ(sim->constraintSetPool.usedCount, 2);
    // A constraint between two sets merges them: it is solved, not orphaned.
    ConstraintRecord* bridge = sim->NewConstraint(b[2], b[3]);
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(bridge->SetEnabled(1));
    EXPECT_EQ(sim->constraintSetPool.usedCount, 1);
    EXPECT_EQ(b[4]->constraintSet, b[0]->constraintSet);
    EXPECT_EQ(b[0]->constraintSet->bodyCount, 5);
    EXPECT_EQ(bridge->set, b[0]->constraintSet);
    // Releasing every body gives the set back.
    for (RigidRecord* x : b) sim->ReleaseBody(x);
    EXPECT_EQ(sim->constraintSetPool.usedCount, 0);
    EXPECT_EQ(sim->constraintPool.usedCount, 0);
}

TEST_F(SimFixture, ManyRagdollsNeverRunOutOfSets) {
    // Capacity 4 sets: create and release far more two-body joints than that.
    for (int round = 0; round < 20; ++round) {
        RigidRecord* a = sim->NewRigidBody();
        RigidRecord* b = sim->NewRigidBody();
        ConstraintRecord* c = sim->NewConstraint(a, b);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(c->SetEnabled(1)) << "round " << round;
        sim->ReleaseConstraint(c);
        sim->ReleaseBody(a);
        sim->ReleaseBody(b);
    }
    EXPECT_EQ(sim->constraintSetPool.usedCount, 0);
}

TEST_F(SimFixture, ExhaustedSetPoolIsReportedAndRetried) {
    RigidRecord* bodies[8];
    for (RigidRecord*& x : bodies) x = sim->NewRigidBody();
    ConstraintRecord* cs[4];
    for (int i = 0; i < 4; ++i) {
        cs[i] = sim->NewConstraint(bodies[2 * i], bodies[2 * i + 1]);
        ASSERT_TRUE(cs[i]->SetEnabled(1));
    }
    // A fifth separate pair finds no set: the enable reports failure.
    sim->ReleaseConstraint(cs[3]);
    sim->ReleaseBody(bodies[7]);
    RigidRecord* extra = sim->NewRigidBody();
    AnimatedRecord* extra2 = sim->NewAnimatedBody();
    ASSERT_TRUE(extra && extra2);
    ConstraintRecord* c = sim->NewConstraint(extra, extra2);
    phys_test::LoggedMessages().clear();
    EXPECT_FALSE(c->SetEnabled(1));
    ASSERT_FALSE(phys_test::LoggedMessages().empty());
    EXPECT_EQ(phys_test::LoggedMessages().back(), "Run out of Constraint Sets. Increase 'constraintSetsCount'.\n");
    EXPECT_EQ(c->enabled, 0);
    // Once a set is free again, enabling works.
    sim->ReleaseBody(bodies[6]);
    EXPECT_TRUE(c->SetEnabled(1));
    EXPECT_NE(extra->constraintSet, nullptr);
}

TEST_F(SimFixture, ReleasingAConstraintOutsideTheSetKeepsTheSetList) {
    RigidRecord* a = sim->NewRigidBody();
    RigidRecord* b = sim->NewRigidBody();
    ConstraintRecord* joined = sim->NewConstraint(a, b);
    ConstraintRecord* second = sim->NewConstraint(a, b);
    ConstraintRecord* never = sim->NewConstraint(a, b);  // never enabled
    ASSERT_TRUE(joined->SetEnabled(1));
    ASSERT_TRUE(second->SetEnabled(1));
    ConstraintSet* s = a->constraintSet;
    sim->ReleaseConstraint(never);
    ASSERT_EQ(s->first, joined);
    EXPECT_EQ(joined->setNext, second);
    EXPECT_EQ(s->last, second);
}

TEST_F(SimFixture, JointBetweenABodyAndItselfIsRefused) {
    RigidRecord* a = sim->NewRigidBody();
    ConstraintRecord* c = sim->NewConstraint(a, a);
    ASSERT_NE(c, nullptr);  // taken from the pool, but it can never act
    phys_test::LoggedMessages().clear();
    EXPECT_FALSE(c->SetEnabled(1));
    EXPECT_EQ(c->enabled, 0);
    EXPECT_EQ(a->constraintSet, nullptr);
    EXPECT_EQ(phys_test::LoggedMessages(),
              std::vector<std::string>{"Constraint joins a body to itself; not enabled.\n"});
    EXPECT_TRUE(c->SetEnabled(0));  // switching it off is no error
}
