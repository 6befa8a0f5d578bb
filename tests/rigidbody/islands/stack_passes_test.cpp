// The two stack passes of a sub-step, run by hand on islands built by hand:
// which lone bodies and islands the contact pass solves, how it dissolves
// islands of one member, and which islands the upkeep takes apart in turn.
#include "../scenes/scene_support.h"
#include "islands/stack_record.h"
#include "solver/solver_row.h"

using namespace rigidbody;

using namespace scene_test;

namespace {

// A support contact of `upper` on `support` at the bottom centre of a unit
// box, with the point on the support given in its own space.
SolverRow SupportContact(RigidRecord* upper, BodyRecord* support, const PhysVector& onSupport) {
    SolverRow c;
    c.kind = RowContact;
    c.bodyA = upper;
    c.bodyB = support;
    c.axis1 = PhysVec(0, -0.5f, 0);
    c.axis2 = onSupport;
    c.normal() = PhysVec(0, 1, 0);
    c.depth = 0.001f;
    return c;
}

class StackPassFixture : public SceneFixture {
protected:
    // A box at (x, 0.5, 0) registered as standing on the terrain: a member of
    // the lone-body island.
    RigidRecord* LoneBox(float x) {
        RigidRecord* b = Box(x, 0.5f, 0);
        b->SetGravityOn(0);
        SolverRow r = SupportContact(b, &sim->terrainBody, PhysVec(x, 0, 0));
        EXPECT_TRUE(b->RegisterSupport(&r));
        return b;
    }
    // A box on another box at (x, 0.5, 0): an island of two. With `gap` the
    // upper box floats that far above its remembered support.
    std::pair<RigidRecord*, RigidRecord*> Pair(float x, float gap = 0.0f) {
        RigidRecord* low = Box(x, 0.5f, 0);
        RigidRecord* high = Box(x, 1.5f + gap, 0);
        low->SetGravityOn(0);
        high->SetGravityOn(0);
        SolverRow r = SupportContact(high, low, PhysVec(0, 0.5f, 0));
        EXPECT_TRUE(high->RegisterSupport(&r));
        return {low, high};
    }
};

TEST_F(StackPassFixture, LoneBodiesAnswerTheirContactsOnceWithoutBounce) {
    // Fully elastic material: only the missing restitution stops the bounce.
    sim->DefineMaterial(0, 0.5f, 1.0f);
    struct Case {
        const char* name;
        bool resting;
        bool rowsPending;
        bool answered;
    };
    const Case cases[] = {
        {"moving with rows pending", false, true, true},
        {"resting", true, true, false},
        {"rows not pending", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigidRecord* b = LoneBox(0);
        ASSERT_EQ(b->memberRecord->island, sim->loneBodyIsland);
        if (c.resting) b->PutToRest();
        b->rowsPending = c.rowsPending ? 1 : 0;
        // Pressing into the terrain, too fast for the idle test to let go of
        // a resting body's row.
        b->velocity = PhysVec(0, -2, 0);
        sim->SolveStacks();
        if (c.answered)
            EXPECT_NEAR(b->velocity.y, 0.0f, 1e-4f);  // stopped, not thrown back up at 2 m/s
        else
            EXPECT_EQ(b->velocity.y, -2.0f);
        EXPECT_EQ(sim->contactRows.count, 0);
        sim->ReleaseBody(b);
    }
}

TEST_F(StackPassFixture, IslandsOfOneMemberAreDissolved) {
    // The member left alone goes to the lone-body island, or back to its pool
    // when it only served as a support.
    for (bool leftIsNew : {false, true}) {
        SCOPED_TRACE(leftIsNew ? "the support is left" : "the upper box is left");
        auto [low, high] = Pair(0);
        StackRecord* island = high->memberRecord->island;
        ASSERT_EQ(island->memberCount, 2);
        ASSERT_EQ(low->memberRecord->isNew, 1);
        RigidRecord* gone = leftIsNew ? high : low;
        RigidRecord* left = leftIsNew ? low : high;
        StackRecord* goneMember = gone->memberRecord;
        island->Remove(goneMember);
        const int islands = sim->stackGroupPool.usedCount;
        sim->SolveStacks();
        EXPECT_EQ(sim->stackGroupPool.usedCount, islands - 1);
        if (leftIsNew) {
            EXPECT_EQ(left->memberRecord, nullptr);
        } else {
            ASSERT_NE(left->memberRecord, nullptr);
            EXPECT_EQ(left->memberRecord->island, sim->loneBodyIsland);
        }
        sim->loneBodyIsland->Remove(goneMember);
        sim->ReleaseBody(low);
        sim->ReleaseBody(high);
    }
}

TEST_F(StackPassFixture, OnlyIslandsNeitherRestingNorDrawnAreSolved) {
    struct Case {
        const char* name;
        int32_t allResting, drawn;
        bool solved;
    };
    const Case cases[] = {
        {"awake", 0, 0, true},
        {"all resting", 1, 0, false},
        {"drawn into a set's group", 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [low, high] = Pair(0);
        StackRecord* island = high->memberRecord->island;
        low->memberRecord->isNew = 0;
        island->allResting = c.allResting;
        island->drawn = c.drawn;
        high->velocity = PhysVec(0, -1, 0);  // falling onto the lower box
        sim->SolveStacks();
        if (c.solved) {
            EXPECT_GT(high->velocity.y, -0.9f);
            EXPECT_LT(low->velocity.y, 0.0f);  // pushed down by the upper box
        } else {
            EXPECT_EQ(high->velocity.y, -1.0f);
            EXPECT_EQ(low->velocity.y, 0.0f);
        }
        // The pass leaves no rows and an empty gathering set behind.
        EXPECT_EQ(sim->contactRows.count, 0);
        EXPECT_EQ(low->constraintSet, nullptr);
        EXPECT_EQ(high->constraintSet, nullptr);
        sim->ReleaseBody(low);
        sim->ReleaseBody(high);
    }
}

// An island the contact pass solves gets 4 sweeps in each of the solver's
// two passes. Three unit boxes in a column, each resting on the one below
// (no ground), no bounce, no depth to correct, no gravity: the top box
// falls at 1 m/s onto the two still ones. The pass queues the middle box's
// contact first (supports first) and sweeps the rows last to first, so
// each sweep averages the top and middle speeds (equal masses, contacts
// under the centres), then the middle and bottom ones. By hand, with top t
// and the two lower boxes at b (equal after each sweep): t' = (t + b) / 2,
// b' = (t' + b) / 2, from t = -1, b = 0: after the first pass's 4 sweeps
// t = -43/128, b = -85/256; the second pass's first three sweeps give
// t = -2731/8192, b = -5461/16384; there the lower box of each contact
// becomes immovable, so the last sweep brings the top box to the middle
// box's speed and leaves the rest. All three end at -5461/16384 (3 sweeps
// a pass would end at -341/1024, 5 at -87381/262144).
TEST_F(StackPassFixture, AnIslandIsSweptFourTimesInEachPass) {
    sim->DefineMaterial(0, 0.5f, 0.0f);
    RigidRecord* low = Box(0, 0.5f, 0);
    RigidRecord* mid = Box(0, 1.5f, 0);
    RigidRecord* high = Box(0, 2.5f, 0);
    for (RigidRecord* b : {low, mid, high}) b->SetGravityOn(0);
    SolverRow onLow = SupportContact(mid, low, PhysVec(0, 0.5f, 0));
    SolverRow onMid = SupportContact(high, mid, PhysVec(0, 0.5f, 0));
    ASSERT_TRUE(mid->RegisterSupport(&onLow));
    ASSERT_TRUE(high->RegisterSupport(&onMid));
    StackRecord* island = high->memberRecord->island;
    ASSERT_NE(island, nullptr);
    ASSERT_EQ(island->memberCount, 3);
    ASSERT_EQ(low->memberRecord->island, island);
    for (RigidRecord* b : {low, mid, high}) b->memberRecord->isNew = 0;
    high->velocity = PhysVec(0, -1, 0);
    sim->SolveStacks();
    const float expected = -5461.0f / 16384.0f;
    for (RigidRecord* b : {low, mid, high}) {
        EXPECT_NEAR(b->velocity.y, expected, 2e-6f);
        EXPECT_NEAR(b->velocity.x, 0.0f, 1e-6f);
        EXPECT_NEAR(b->velocity.z, 0.0f, 1e-6f);
    }
    for (RigidRecord* b : {low, mid, high}) sim->ReleaseBody(b);
}

TEST_F(StackPassFixture, UpkeepTakesApartOneIslandInFiveByTheCallCounter) {
    // Ten islands, each an upper box that has lost its support (it floats
    // 2 m above it): an island taken apart releases both its records.
    std::vector<std::pair<RigidRecord*, RigidRecord*>> pairs;
    for (int i = 0; i < 10; ++i) pairs.push_back(Pair(3.0f * float(i), 2.0f));
    // The upkeep collects the islands in the order of the list in use.
    std::vector<StackRecord*> collected;
    for (StackRecord* g = sim->stackGroupPool.usedHead; g; g = g->pool.next) collected.push_back(g);
    ASSERT_EQ(collected.size(), 10u);
    std::vector<RigidRecord*> uppers(10);
    for (auto& p : pairs)
        for (size_t i = 0; i < collected.size(); ++i)
            if (p.second->memberRecord->island == collected[i]) uppers[i] = p.second;
    sim->stepCounter = 7;
    sim->UpdateStacks();
    for (size_t i = 0; i < uppers.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(uppers[i], nullptr);
        EXPECT_EQ(uppers[i]->memberRecord == nullptr, i == 2 || i == 7);
    }
    EXPECT_EQ(sim->stackGroupPool.usedCount, 8);
}

}  // namespace
