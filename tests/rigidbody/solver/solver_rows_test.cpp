// Solver rows: contact basis, impulse matrix, idle test, and the impulses of
// the solver's row kinds.
#include <gtest/gtest.h>

#include <cmath>

#include "../narrowphase/narrow_test_support.h"
#include "../simulation/sim_test_support.h"
#include "solver/solver_state.h"

using namespace rigidbody;

using phys_test::SimFixture;

namespace {

// Compares entry by entry, with e written row by row. A tolerance of 0 demands exact values, which
// the test of two immovable bodies uses.
void ExpectMatrix(const PhysMatrix3& m, const float e[3][3], float tol) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(m.row[i].x, e[i][0], tol);
        EXPECT_NEAR(m.row[i].y, e[i][1], tol);
        EXPECT_NEAR(m.row[i].z, e[i][2], tol);
    }
}

// A row of the given kind between a and b, everything else at its start.
SolverRow RowOf(int32_t kind, BodyRecord* a, BodyRecord* b) {
    SolverRow row;
    row.kind = kind;
    row.bodyA = a;
    row.bodyB = b;
    return row;
}

}  // namespace

TEST_F(SimFixture, JointRowImpulseMatrixOfTwoUnitBodies) {
    RigidRecord* a = sim->NewRigidBody();
    RigidRecord* b = sim->NewRigidBody();
    SolverRow row = RowOf(RowJointPoint, a, b);
    row.rA = PhysVec(1, 0, 0);
    row.rB = PhysVec(0, 0, 0);
    row.Prepare(false, false);
    // The two inverse masses add up to 2 on the diagonal. The arm (1, 0, 0) of A adds its inverse
    // inertia of 1 to y and z but nothing along itself, giving 2, 3, 3; B has no arm and adds only
    // its mass.
    const float K[3][3] = {{2, 0, 0}, {0, 3, 0}, {0, 0, 3}};
    ExpectMatrix(row.K, K, 1e-6f);
    const float inv[3][3] = {{0.5f, 0, 0}, {0, 1.0f / 3, 0}, {0, 0, 1.0f / 3}};
    ExpectMatrix(row.Kinv, inv, 1e-6f);
    // An animated body A contributes nothing.
    AnimatedRecord* n = sim->NewAnimatedBody();
    // Prepare must rebuild the matrix from the bodies now in the row. Only B is left, with inverse
    // mass 1 and no arm, so K is the identity.
    row.bodyA = n;
    row.Prepare(false, false);
    const float onlyB[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    ExpectMatrix(row.K, onlyB, 1e-6f);
    // Both immovable: no inverse, so no impulse can come of the row.
    row.bodyB = nullptr;
    row.Prepare(false, false);
    const float zero[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    ExpectMatrix(row.Kinv, zero, 0.0f);
}

TEST_F(SimFixture, ContactBasisFromTheNormal) {
    struct Case {
        PhysVector n, t1;
    };
    const float r = 1.0f / std::sqrt(2.0f);
    // The tangent starts with 1 in two components, and the one where the normal is largest is
    // solved for a zero dot product. For (0.6, 0.8, 0) that is y = -0.6 / 0.8 = -0.75, and l is
    // the length of (1, -0.75, 1).
    const float l = std::sqrt(1 + 0.5625f + 1);
    const Case cases[] = {{PhysVec(0, 0, 1), PhysVec(r, r, 0)},
                          {PhysVec(0.6f, 0.8f, 0), PhysVec(1 / l, -0.75f / l, 1 / l)}};
    RigidRecord* a = sim->NewRigidBody();
    for (const Case& c : cases) {
        SolverRow row = RowOf(RowContact, a, nullptr);
        row.normal() = c.n;
        row.Prepare(false, false);
        EXPECT_VEC_NEAR(row.basis.row[0], c.t1.x, c.t1.y, c.t1.z, 1e-5f);
        // The second tangent is normal cross first tangent, in that order; swapping the factors
        // would flip its sign.
        PhysVector t2 = PhysCross3(c.n, c.t1);
        EXPECT_VEC_NEAR(row.basis.row[1], t2.x, t2.y, t2.z, 1e-5f);
        EXPECT_NEAR(row.basisT.row[0].y, row.basis.row[1].x, 0.0f);
    }
}

TEST_F(SimFixture, CollisionImpulseStickingSlidingAndRestitution) {
    sim->DefineMaterial(1, 0.5f, 0.4f);
    sim->StoreMaterial(1, 0.5f, 0.4f, 0.0f);
    SolverRow row;
    row.materialA = row.materialB = 1;
    // With identity matrices the impulse equals the wanted change of velocity, so the expected
    // numbers can be read off directly. relVelRow is in the contact basis with the normal part in
    // z, and negative z means approaching.
    row.K = PhysIdentityMatrix3();
    row.Kinv = PhysIdentityMatrix3();
    row.relVelRow = PhysVec(0, 0, -1);
    PhysVector p = ContactImpulse(sim, row, false);
    // Restitution 0.4 turns an approach of 1 into an impulse of (1 + 0.4) * 1 = 1.4. Passing true
    // below leaves restitution out, and only the 1.0 that stops the approach remains.
    EXPECT_VEC_NEAR(p, 0, 0, 1.4f, 1e-6f);
    p = ContactImpulse(sim, row, true);
    EXPECT_VEC_NEAR(p, 0, 0, 1.0f, 1e-6f);
    sim->DefineMaterial(2, 0.5f, 0.0f);
    row.materialA = row.materialB = 2;
    row.relVelRow = PhysVec(2, 0, -1);
    p = ContactImpulse(sim, row, false);
    // Stopping the slide completely would take a tangential impulse of -2, but friction 0.5 allows
    // only 0.5 times the normal impulse of 1.
    EXPECT_VEC_NEAR(p, -0.5f, 0, 1.0f, 1e-6f);  // on the cone
    // The smaller friction and restitution of the two materials count.
    row.materialA = 1;
    row.relVelRow = PhysVec(0, 0, -1);
    p = ContactImpulse(sim, row, false);
    // Material 1 has restitution 0.4 and material 2 has 0, so 0 counts and there is no bounce.
    EXPECT_VEC_NEAR(p, 0, 0, 1.0f, 1e-6f);
}

TEST_F(SimFixture, IdleTestDropsTheRestingBodyOfAMovingPair) {
    RigidRecord* a = sim->NewRigidBody();
    RigidRecord* b = sim->NewRigidBody();
    SolverRow row;
    row.bodyA = a;
    row.bodyB = b;
    a->restState = kRestResting;
    b->restState = kRestResting;
    // A relative speed of exactly 1 still counts as idle for two resting bodies; the limit is
    // passed only above it.
    row.relSpeed = 1.0f;
    EXPECT_TRUE(row.IsIdle());
    row.relSpeed = 1.0001f;
    EXPECT_FALSE(row.IsIdle());
    row.relSpeed = 0.5f;
    b->restState = kRestMoving;
    EXPECT_FALSE(row.IsIdle());
    // IsIdle is more than a query: when just one body rests, it clears that body's pointer in the
    // row, so the solver then treats it as immovable. Callers must not expect both pointers to
    // survive the call.
    EXPECT_EQ(row.bodyA, nullptr);
    // The previous call cleared bodyA, so both pointers are set again, now with the resting body
    // in the place of B.
    row.bodyA = b;
    row.bodyB = a;
    EXPECT_FALSE(row.IsIdle());
    EXPECT_EQ(row.bodyB, nullptr);
}

TEST_F(SimFixture, QueuedContactDepthIsCappedAndSlopGivesNoCorrection) {
    RigidRecord* a = sim->NewRigidBody();
    a->SetGravityOn(0);
    SolverRow row = RowOf(RowQueuedContact, a, nullptr);
    row.normal() = PhysVec(0, 1, 0);
    row.rA = PhysVec(0, 0, 0);
    sim->RunSteps(0.01f, 0, nullptr);  // sets nothing but the counter
    FixStepLength(0.01f);
    // The row is solved directly, without SolvePasses, so the pass has to be chosen by hand.
    SolverStateOf(sim)->secondPass = 1;
    struct Case {
        float depth, stored, velocity;
    };
    // Depth 0.2 is capped at 0.05. Taking off a slop of 0.001 leaves 0.049, and half of that over
    // a step of 0.01 gives 2.45. Depth 0.0005 lies within the slop and gives no velocity.
    const Case cases[] = {{0.2f, 0.05f, 0.5f * 0.049f * 100.0f}, {0.0005f, 0.0005f, 0.0f}};
    for (const Case& c : cases) {
        // The body is shared by the cases, so the push from the previous one has to be cleared
        // first.
        a->velocity = PhysVec(0, 0, 0);
        row.depth = c.depth;
        row.Prepare(false, false);
        row.relVel = RowRelativeVelocity(row);
        row.relVelRow = PhysVec(0, 0, 0);
        SolveContactRow(sim, row);
        EXPECT_FLOAT_EQ(row.depth, c.stored);
        EXPECT_NEAR(a->velocity.y, c.velocity, 1e-4f);
    }
}

TEST_F(SimFixture, AngularRowsFollowTheErrorAndTheRate) {
    RigidRecord* a = sim->NewRigidBody();
    RigidRecord* b = sim->NewRigidBody();
    FixStepLength(0.01f);
    SolverRow row = RowOf(RowLimit, a, b);
    row.Prepare(false, false);
    // For a purely angular row the two unit inverse inertias add up to 2, so the inverse is 0.5.
    EXPECT_NEAR(row.Kinv.row[0].x, 0.5f, 1e-6f);
    // Error 0.3, rate 0.5: lambda = -(15 + 0.25); A gets lambda Kinv a.
    SolveAngularRow(sim, row, 0.3f, PhysVec(0, 0, 1), 0.5f);
    // The 15 is half the error over the step, 0.5 * 0.3 / 0.01, and the 0.25 is half the rate.
    // Times Kinv this gives A -7.625, and B gets the opposite.
    EXPECT_NEAR(a->state.angularMomentum.z, -15.25f * 0.5f, 1e-4f);
    EXPECT_NEAR(b->state.angularMomentum.z, 15.25f * 0.5f, 1e-4f);
    // Rate -100 already carries the joint back within the step: nothing.
    SolveAngularRow(sim, row, 0.3f, PhysVec(0, 0, 1), -100.0f);
    // Here lambda would be -(15 - 50) = 35, which has the wrong sign for a one-sided limit and is
    // dropped. The momentum is still that of the first call.
    EXPECT_NEAR(a->state.angularMomentum.z, -15.25f * 0.5f, 1e-4f);
}

TEST_F(SimFixture, JointPointCorrectionIsLimitedPerStep) {
    RigidRecord* a = sim->NewRigidBody();
    a->SetGravityOn(0);
    FixStepLength(0.01f);
    SolverRow row = RowOf(RowJointPoint, a, nullptr);
    row.rA = PhysVec(0, 0, 0);
    row.error = PhysVec(0.3f, 0, 0);
    row.Prepare(false, false);
    // With no relative velocity, the position error alone drives the row.
    row.relVelRow = PhysVec(0, 0, 0);
    SolveJointPointRow(sim, row);
    // c = 0.5 e = 0.15, limited to 0.05: velocity -0.05 / h.
    EXPECT_NEAR(a->velocity.x, -5.0f, 1e-4f);
}

TEST_F(SimFixture, DriveTorqueIsLimitedByItsMaximum) {
    RigidRecord* a = sim->NewRigidBody();
    FixStepLength(0.01f);
    SolverRow row = RowOf(RowDrive, a, nullptr);
    row.axis1 = row.axis2 = PhysVec(0, 1, 0);
    row.driveTarget = 10.0f;
    // A drive row keeps its maximum torque in depth, where 0 means no limit.
    row.depth = 0.0f;  // unlimited
    row.Prepare(false, false);
    SolveDriveRow(sim, row);
    EXPECT_NEAR(a->state.angularMomentum.y, 10.0f, 1e-4f);
    // A fresh body is needed, because the first already turns at the target rate and would ask for
    // no more torque.
    RigidRecord* c = sim->NewRigidBody();
    row.bodyA = c;
    row.depth = 0.5f;
    row.Prepare(false, false);
    SolveDriveRow(sim, row);
    // A torque of 0.5 acting for a step of 0.01 can add only 0.005, far short of the 10 the target
    // asks for.
    EXPECT_NEAR(c->state.angularMomentum.y, 0.5f * 0.01f, 1e-6f);
}

TEST_F(SimFixture, SolvePassesEmptiesTheRowsAndSparesBodyBInTheLastSweep) {
    RigidRecord* a = sim->NewRigidBody();
    RigidRecord* b = sim->NewRigidBody();
    a->SetGravityOn(0);
    b->SetGravityOn(0);
    FixStepLength(0.01f);
    a->velocity = PhysVec(0, -1, 0);
    SolverRow row = RowOf(RowQueuedContact, a, b);
    row.normal() = PhysVec(0, 1, 0);
    row.depth = 0.0f;
    row.Prepare(false, false);
    sim->QueueContactRow(&row);
    sim->SolvePasses(1);
    EXPECT_EQ(sim->contactRows.count, 0);
    // One iteration: the first pass shares the impulse, the only sweep of the
    // second pass (the last) gives B nothing.
    EXPECT_NEAR(a->velocity.y + b->velocity.y, -1.0f, 1e-5f);
    // Two equal masses sharing the impulse both end at -0.5 without a bounce. Restitution can only
    // push A further up, so this is a lower bound and not an exact value.
    EXPECT_GE(a->velocity.y, -0.5f - 1e-5f);
}
