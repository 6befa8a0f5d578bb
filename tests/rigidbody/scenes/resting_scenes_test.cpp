// Whole-step scenes: bodies landing on the terrain and on each other, coming
// to rest at the right height, sleeping, and waking when hit.
#include "scene_support.h"

using namespace rigidbody;

using namespace scene_test;

TEST_F(SceneFixture, BoxLandsOnTheTerrainAndRestsAtItsHalfHeight) {
    RigidRecord* b = Box(0.3f, 2.0f, -0.2f);
    Run(300);
    EXPECT_NEAR(Y(b), 0.5f, 0.01f);
    EXPECT_EQ(b->restState, kRestResting);
    EXPECT_NEAR(b->state.frame.row[3].x, 0.3f, 0.02f);
    // Upright: its y axis still points up.
    EXPECT_NEAR(b->state.frame.row[1].y, 1.0f, 1e-3f);
    // Asleep, it no longer moves at all.
    PhysVector p = b->state.frame.row[3];
    Run(50);
    EXPECT_EQ(b->state.frame.row[3].y, p.y);
    EXPECT_EQ(b->state.frame.row[3].x, p.x);
}

TEST_F(SceneFixture, SphereAndCapsuleLandOnTheTerrain) {
    RigidRecord* s = sim->NewRigidBody();
    GeometryRecord* g = s->AttachNewGeometry();
    g->MakeSphere(1.0f);
    s->RefreshBounds();
    s->MoveTo(PhysVec(-3, 1.5f, 0, 1));
    RigidRecord* c = Capsule(3, 1.0f, 0);
    Run(200);
    EXPECT_NEAR(Y(s), 0.5f, 0.01f);
    EXPECT_NEAR(Y(c), 0.1f, 0.01f);
    EXPECT_TRUE(Finite(s->state.frame.row[3]) && Finite(c->state.frame.row[3]));
}

TEST_F(SceneFixture, StackSettlesSleepsAndWakesWhenHit) {
    std::vector<RigidRecord*> stack;
    for (int i = 0; i < 4; ++i) stack.push_back(Box(0, 0.5f + 1.02f * float(i), 0));
    Run(400);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(Y(stack[size_t(i)]), 0.5f + float(i), 0.02f);
        EXPECT_EQ(stack[size_t(i)]->restState, kRestResting);
    }
    // A box thrown at the top of the stack wakes it.
    RigidRecord* ball = Box(-3.0f, 3.5f, 0, 0.5f);
    ball->SetGravityOn(0);
    ball->ImpulseAtCenter(PhysVec(8, 0, 0));
    Run(60);
    EXPECT_NE(stack[3]->restState, kRestResting);
    EXPECT_GT(std::fabs(stack[3]->state.frame.row[3].x), 0.05f);
}

TEST_F(SceneFixture, TowerOfTenStillStandsAfterTenSeconds) {
    std::vector<RigidRecord*> tower;
    for (int i = 0; i < 10; ++i) tower.push_back(Box(0, 0.5f + float(i), 0));
    // The boxes shift while the tower settles, in its first second, and then
    // it sleeps: measured, the nine lower boxes end at most 0.061 m from the
    // axis in x or z and the top box at (0.128, 0.123), every box at most
    // 0.017 m lower than stacked. The bounds sit just above those figures.
    Run(200);
    std::vector<PhysVector> settled;
    for (RigidRecord* b : tower) settled.push_back(b->state.frame.row[3]);
    Run(800);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const RigidRecord* b = tower[size_t(i)];
        const float drift = i == 9 ? 0.135f : 0.065f;
        EXPECT_NEAR(Y(b), 0.5f + float(i), 0.02f);
        EXPECT_NEAR(b->state.frame.row[3].x, 0.0f, drift);
        EXPECT_NEAR(b->state.frame.row[3].z, 0.0f, drift);
        // Asleep since the second second: not moved by a hair since.
        EXPECT_EQ(b->restState, kRestResting);
        EXPECT_EQ(b->state.frame.row[3].x, settled[size_t(i)].x);
        EXPECT_EQ(b->state.frame.row[3].y, settled[size_t(i)].y);
        EXPECT_EQ(b->state.frame.row[3].z, settled[size_t(i)].z);
        // Standing: every box's centre still over the box below it.
        if (i > 0) {
            const RigidRecord* below = tower[size_t(i - 1)];
            EXPECT_LT(std::fabs(b->state.frame.row[3].x - below->state.frame.row[3].x), 0.5f);
            EXPECT_LT(std::fabs(b->state.frame.row[3].z - below->state.frame.row[3].z), 0.5f);
        }
    }
}

TEST_F(SceneFixture, ParkedAndReleasedBodiesLeaveTheStackBookkeepingClean) {
    RigidRecord* low = Box(0, 0.5f, 0);
    RigidRecord* high = Box(0, 1.52f, 0);
    Run(200);
    ASSERT_NE(high->memberRecord, nullptr);
    int used = sim->stackMemberPool.usedCount;
    EXPECT_GE(used, 1);
    sim->ReleaseBody(low);
    Run(200);
    // The upper box falls onto the terrain and rests there.
    EXPECT_NEAR(Y(high), 0.5f, 0.02f);
    EXPECT_EQ(high->restState, kRestResting);
    EXPECT_LE(sim->stackMemberPool.usedCount, 1);
}
