// Stack records and islands: registering supports, joining and merging
// islands, and taking an island apart when a support goes away.
#include "../scenes/scene_support.h"
#include "islands/stack_record.h"
#include "solver/solver_row.h"

using namespace rigidbody;

using namespace scene_test;

namespace {

SolverRow SupportContact(RigidRecord* upper, BodyRecord* support) {
    SolverRow c;
    c.kind = RowContact;
    c.bodyA = upper;
    c.bodyB = support;
    c.axis1 = PhysVec(0, -0.5f, 0);
    c.axis2 = PhysVec(0, 0.5f, 0);
    c.normal() = PhysVec(0, 1, 0);
    c.depth = 0.001f;
    return c;
}

}  // namespace

TEST_F(SceneFixture, RegisteringSupportsBuildsIslands) {
    StackRecord* lone = sim->loneBodyIsland;
    RigidRecord* a = Box(0, 0.5f, 0);
    RigidRecord* b = Box(0, 1.5f, 0);
    RigidRecord* c = Box(5, 0.5f, 0);
    RigidRecord* d = Box(5, 1.5f, 0);
    // On the terrain: the lone-body island.
    SolverRow r = SupportContact(a, &sim->terrainBody);
    EXPECT_TRUE(a->RegisterSupport(&r));
    ASSERT_NE(a->memberRecord, nullptr);
    EXPECT_EQ(a->memberRecord->island, lone);
    // A box landing on it: both leave the lone island for a new one.
    r = SupportContact(b, a);
    EXPECT_TRUE(b->RegisterSupport(&r));
    StackRecord* ab = b->memberRecord->island;
    ASSERT_NE(ab, nullptr);
    EXPECT_NE(ab, lone);
    EXPECT_EQ(a->memberRecord->island, ab);
    EXPECT_EQ(ab->memberCount, 2);
    EXPECT_EQ(lone->memberCount, 0);
    // A support without a record gets one marked new.
    r = SupportContact(d, c);
    EXPECT_TRUE(d->RegisterSupport(&r));
    ASSERT_NE(c->memberRecord, nullptr);
    EXPECT_EQ(c->memberRecord->isNew, 1);
    StackRecord* cd = d->memberRecord->island;
    EXPECT_NE(cd, ab);
    // A plank on both stacks bridges them: the support's island merges into
    // the registering body's and goes back to its pool.
    RigidRecord* plank = Box(2.5f, 2.5f, 0);
    r = SupportContact(plank, b);
    EXPECT_TRUE(plank->RegisterSupport(&r));
    int islandsBefore = sim->stackGroupPool.usedCount;
    r = SupportContact(plank, d);
    EXPECT_TRUE(plank->RegisterSupport(&r));
    EXPECT_EQ(sim->stackGroupPool.usedCount, islandsBefore - 1);
    EXPECT_EQ(d->memberRecord->island, plank->memberRecord->island);
    EXPECT_EQ(c->memberRecord->island, a->memberRecord->island);
    EXPECT_EQ(plank->memberRecord->island->memberCount, 5);
}

TEST_F(SceneFixture, TakingApartReturnsTheRecordOfABodyThatLostItsSupport) {
    RigidRecord* a = Box(0, 0.5f, 0);
    RigidRecord* b = Box(0, 1.5f, 0);
    RigidRecord* top = Box(0, 2.5f, 0);
    SolverRow r = SupportContact(b, a);
    b->RegisterSupport(&r);
    r = SupportContact(top, b);
    top->RegisterSupport(&r);
    StackRecord* island = b->memberRecord->island;
    ASSERT_EQ(island->memberCount, 3);
    // The top box has lost its support.
    top->memberRecord->unsupported = 1;
    int membersBefore = sim->stackMemberPool.usedCount;
    island->TakeApart();
    EXPECT_EQ(top->memberRecord, nullptr);
    EXPECT_EQ(sim->stackMemberPool.usedCount, membersBefore - 1);
    ASSERT_NE(b->memberRecord->island, nullptr);
    EXPECT_EQ(a->memberRecord->island, b->memberRecord->island);
    EXPECT_EQ(b->memberRecord->island->memberCount, 2);
    sim->stackGroupPool.Release(island);
}

TEST_F(SceneFixture, StackedBoxesFormOneIslandInTheStep) {
    RigidRecord* a = Box(0, 0.5f, 0);
    RigidRecord* b = Box(0, 1.52f, 0);
    Run(100);
    ASSERT_NE(a->memberRecord, nullptr);
    ASSERT_NE(b->memberRecord, nullptr);
    EXPECT_EQ(a->memberRecord->island, b->memberRecord->island);
    EXPECT_NE(a->memberRecord->island, sim->loneBodyIsland);
    // A lone box on the terrain stays in the lone-body island.
    RigidRecord* c = Box(4, 0.5f, 0);
    Run(50);
    ASSERT_NE(c->memberRecord, nullptr);
    EXPECT_EQ(c->memberRecord->island, sim->loneBodyIsland);
}
