// Bodies: numbering, release and reuse, parking and waking, geometries and bounds.
#include <gtest/gtest.h>

#include <cmath>

#include "../simulation/sim_test_support.h"
#include "simulation/simulation_record.h"

using namespace rigidbody;

namespace {

using phys_test::LoggedMessages;
using phys_test::SimFixture;

TEST_F(SimFixture, BodyIndicesFollowKindOrder) {
    RigidRecord* r0 = sim->NewRigidBody();
    RigidRecord* r1 = sim->NewRigidBody();
    AnimatedRecord* a0 = sim->NewAnimatedBody();
    RigidRecord* p0 = sim->NewBodyFromPool(true);
    ASSERT_TRUE(r0 && r1 && a0 && p0);
    EXPECT_EQ(r0->index, 0);
    EXPECT_EQ(r1->index, 1);
    EXPECT_EQ(a0->index, 8);      // rigidBodiesCount
    EXPECT_EQ(p0->index, 8 + 4);  // + animatedBodyPoolCount
    EXPECT_EQ(p0->particle, 1);
    EXPECT_EQ(r0->particle, 0);
    EXPECT_EQ(r0->kind, kBodyRigid);
    EXPECT_EQ(a0->kind, kBodyAnimated);
    EXPECT_EQ(sim->activeRigid.count, 2);
    EXPECT_EQ(sim->activeParticles.count, 1);
    EXPECT_EQ(sim->activeAnimated.count, 1);
    EXPECT_EQ(sim->terrainBody.index, -1);
    // A new body is active, outside the broad phase, with the identity pose.
    EXPECT_EQ(r0->active, 1);
    EXPECT_EQ(r0->broadPhaseRecord, nullptr);
    EXPECT_FLOAT_EQ(r0->state.frame.row[3].w, 1.0f);
    EXPECT_FLOAT_EQ(a0->transform.row[1].y, 1.0f);
}

TEST_F(SimFixture, ReleasedBodyIsHandedOutNextAndDoubleReleaseOnlyLogs) {
    RigidRecord* a = sim->NewRigidBody();
    RigidRecord* b = sim->NewRigidBody();
    ASSERT_NE(b->AttachNewGeometry(), nullptr);
    b->SetUserPointer(this);
    EXPECT_EQ(sim->ReleaseBody(b), 1);  // bodies of the pool still in use
    EXPECT_EQ(sim->geometryPool.usedCount, 0);
    EXPECT_EQ(b->active, 0);  // stale pointers to it see an inactive body
    LoggedMessages().clear();
    EXPECT_EQ(sim->ReleaseBody(b), 7);  // the log callback's result
    ASSERT_EQ(LoggedMessages().size(), 1u);
    EXPECT_EQ(LoggedMessages()[0], "Trying to Free invalid RigidBody.\n");
    RigidRecord* c = sim->NewRigidBody();
    EXPECT_EQ(c, b);
    EXPECT_EQ(c->userPointer, nullptr);  // reset on take
    EXPECT_EQ(c->bounds.count, 0);
    EXPECT_EQ(sim->ReleaseBody(a), 1);
    EXPECT_EQ(sim->ReleaseBody(c), 0);
    EXPECT_EQ(sim->activeRigid.count, 0);

    AnimatedRecord* n = sim->NewAnimatedBody();
    RigidRecord* p = sim->NewBodyFromPool(true);
    EXPECT_EQ(sim->ReleaseBody(n), 0);
    EXPECT_EQ(sim->ReleaseBody(p), 0);
    LoggedMessages().clear();
    sim->ReleaseBody(n);
    sim->ReleaseBody(p);
    const std::vector<std::string> expected = {"Trying to Free invalid AnimatedBody.\n",
                                               "Trying to Free invalid RigidParticle.\n"};
    EXPECT_EQ(LoggedMessages(), expected);
}

TEST_F(SimFixture, ParkingAndWakingMoveBodiesBetweenLists) {
    RigidRecord* b = RigidBox(PhysVec(0, 0, 0), PhysVec(1, 1, 1));
    AnimatedRecord* n = AnimatedBox(PhysVec(5, 0, 0), PhysVec(1, 1, 1));
    sim->RunSteps(0.01f, 1, nullptr);
    ASSERT_NE(b->broadPhaseRecord, nullptr);
    ASSERT_NE(b->endpoints[kEndpointMinX], nullptr);

    b->SetActiveState(0, nullptr);
    EXPECT_EQ(b->active, 0);
    EXPECT_EQ(sim->activeRigid.count, 0);
    EXPECT_EQ(sim->inactiveRigid.count, 1);
    EXPECT_EQ(b->broadPhaseRecord, nullptr);
    EXPECT_EQ(b->endpoints[kEndpointMinX], nullptr);
    b->SetActiveState(0, nullptr);  // parking twice changes nothing
    EXPECT_EQ(sim->inactiveRigid.count, 1);

    // A parked body is not integrated.
    PhysVector before = b->state.frame.row[3];
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_EQ(b->state.frame.row[3].y, before.y);

    b->SetActiveState(1, n);
    EXPECT_EQ(b->active, 1);
    EXPECT_EQ(sim->activeRigid.count, 1);
    EXPECT_EQ(sim->inactiveRigid.count, 0);
    EXPECT_NE(b->broadPhaseRecord, nullptr);  // queued with geometries
    b->SetActiveState(1, nullptr);            // waking twice changes nothing
    EXPECT_EQ(sim->activeRigid.count, 1);

    n->SetActiveState(0, nullptr);
    EXPECT_EQ(sim->inactiveAnimated.count, 1);
    // Parked bodies are released from their inactive list.
    EXPECT_EQ(sim->ReleaseBody(n), 0);
    EXPECT_EQ(sim->inactiveAnimated.count, 0);

    // A body without geometry is not queued when woken.
    RigidRecord* bare = sim->NewRigidBody();
    bare->SetActiveState(0, nullptr);
    bare->SetActiveState(1, nullptr);
    EXPECT_EQ(bare->broadPhaseRecord, nullptr);
}

TEST_F(SimFixture, GeometryIteratorWalksInAttachOrder) {
    RigidRecord* b = sim->NewRigidBody();
    GeometryRecord* g[3];
    for (auto& e : g) e = b->AttachNewGeometry();
    EXPECT_EQ(b->bounds.count, 3);
    EXPECT_EQ(b->NextGeometry(), nullptr);  // not rewound yet
    b->RewindGeometries();
    for (auto& e : g) EXPECT_EQ(b->NextGeometry(), e);
    EXPECT_EQ(b->NextGeometry(), nullptr);
    EXPECT_EQ(b->NextGeometry(), nullptr);
    b->RewindGeometries();
    EXPECT_EQ(b->NextGeometry(), g[0]);
}

TEST_F(SimFixture, RefreshBoundsBuildsTheBoxMatrix) {
    // A single rotated box keeps its rotation, with the half sizes of its
    // axis-aligned box.
    RigidRecord* b = sim->NewRigidBody();
    GeometryRecord* g = b->AttachNewGeometry();
    g->MakeBox(2, 4, 6);
    PhysMatrix f = PhysIdentityMatrix();
    f.row[0] = PhysVec(0, 1, 0);  // 90 degrees about z
    f.row[1] = PhysVec(-1, 0, 0);
    f.row[3] = PhysVec(1, 2, 3, 1);
    g->SetLocalFrame(f);
    b->RefreshBounds();
    EXPECT_FLOAT_EQ(b->bounds.frame.row[0].y, 1.0f);
    EXPECT_FLOAT_EQ(b->bounds.shape[0], 2.0f);  // AABB half sizes: x from local y
    EXPECT_FLOAT_EQ(b->bounds.shape[1], 1.0f);
    EXPECT_FLOAT_EQ(b->bounds.shape[2], 3.0f);
    EXPECT_FLOAT_EQ(b->boxMatrix.row[0].y, 2.0f);
    EXPECT_FLOAT_EQ(b->boxMatrix.row[1].x, -1.0f);
    EXPECT_FLOAT_EQ(b->boxMatrix.row[3].z, 3.0f);

    // Two geometries: the axis-aligned box around both, identity rotation.
    RigidRecord* c = sim->NewRigidBody();
    GeometryRecord* s = c->AttachNewGeometry();
    s->MakeSphere(2);
    GeometryRecord* t = c->AttachNewGeometry();
    t->MakeBox(1, 1, 1);
    PhysMatrix ft = PhysIdentityMatrix();
    ft.row[3] = PhysVec(3, 0, 0, 1);
    t->SetLocalFrame(ft);
    c->RefreshBounds();
    EXPECT_FLOAT_EQ(c->boxMatrix.row[0].x, 2.25f);  // x from -1 to 3.5
    EXPECT_FLOAT_EQ(c->boxMatrix.row[3].x, 1.25f);
    EXPECT_FLOAT_EQ(c->boxMatrix.row[1].y, 1.0f);

    // World box follows the body's pose.
    c->MoveTo(PhysVec(10, 0, 0));
    c->UpdateWorldBox();
    EXPECT_FLOAT_EQ(c->worldMin.x, 9.0f);
    EXPECT_FLOAT_EQ(c->worldMax.x, 13.5f);
    EXPECT_FLOAT_EQ(c->worldMax.y, 1.0f);
}

TEST_F(SimFixture, CollisionClassOutsideRangeIsRefused) {
    RigidRecord* b = sim->NewRigidBody();
    EXPECT_TRUE(b->SetCollisionClass(63));
    EXPECT_FALSE(b->SetCollisionClass(64));
    EXPECT_FALSE(b->SetCollisionClass(-1));
    EXPECT_EQ(b->collisionClass, 63);
}

TEST_F(SimFixture, DestroyReleasesEverythingStillTaken) {
    for (int i = 0; i < 3; ++i) RigidBox(PhysVec(float(i), 0, 0), PhysVec(1, 1, 1));
    AnimatedBox(PhysVec(0, -2, 0), PhysVec(10, 1, 10))->SetActiveState(0, nullptr);
    sim->RunSteps(0.01f, 1, nullptr);
    // TearDown destroys with everything still taken; the sanitizer build checks leaks.
    EXPECT_EQ(sim->geometryPool.usedCount, 4);
}

}  // namespace
