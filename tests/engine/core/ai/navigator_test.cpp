// The path finder, the node searches and the navigator on a small flat
// world of boxes (seen from above: x, z), with a scripted owner whose motor
// walks the character straight at the point it is sent to and stops at any
// box, so a route that runs into a box gets stuck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ai/nav/ai_navigator.h"
#include "core/entities/base.h"
#include "win32/engine.h"

namespace {

struct Box {
    float x0, z0, x1, z1;
};

// Whether the segment a-b (x, z) meets the box (slab test).
bool SegmentHitsBox(float ax, float az, float bx, float bz, const Box& box) {
    float t0 = 0.0f, t1 = 1.0f;
    const float d[2] = {bx - ax, bz - az}, o[2] = {ax, az};
    const float lo[2] = {box.x0, box.z0}, hi[2] = {box.x1, box.z1};
    for (int k = 0; k < 2; ++k) {
        if (std::fabs(d[k]) < 1e-9f) {
            if (o[k] < lo[k] || o[k] > hi[k]) return false;
            continue;
        }
        float ta = (lo[k] - o[k]) / d[k], tb = (hi[k] - o[k]) / d[k];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return false;
    }
    return true;
}

struct World {
    std::vector<Box> boxes;
    bool Clear(const float a[3], const float b[3]) const {
        for (const Box& box : boxes)
            if (SegmentHitsBox(a[0], a[2], b[0], b[2], box)) return false;
        return true;
    }
};

struct WorldWalk : IAI_WalkTest {
    explicit WorldWalk(const World* w) : world(w) {}
    bool CanWalk(const TAI_Vec3& a, const TAI_Vec3& b) override {
        const float fa[3] = {a.x, a.y, a.z}, fb[3] = {b.x, b.y, b.z};
        return world->Clear(fa, fb);
    }
    const World* world;
};

// The brain as the navigator sees it; the motor walks at speed metres a second.
struct ScriptedOwner : IAI_NavOwner {
    explicit ScriptedOwner(const World* w) : world(w) {}
    CEBase* GetNPC() override { return nullptr; }
    void GetOwnPosition(float out[3]) override { std::copy(pos, pos + 3, out); }
    int32_t TestMove(const float a[3], const float b[3]) override {
        ++plans;
        return world->Clear(a, b) ? 1 : 0;
    }
    void FailTask() override {
        ++failed;
        failedAt = g_TotalTime;
    }
    int32_t GetMoveStance() override { return stance; }
    void SetLookTarget(const float p[3]) override { std::copy(p, p + 3, look); }
    void MotorMoveTo(const float p[3]) override {
        std::copy(p, p + 3, target);
        moving = true;
    }
    void MotorStop() override {
        moving = false;
        ++stops;
    }
    void MotorHalt() override {
        moving = false;
        ++halts;
    }
    int32_t IsDebugDraw() override { return 0; }
    int32_t LineClear(const float a[3], const float b[3], int32_t flags) override {
        EXPECT_EQ(flags, 1);
        return world->Clear(a, b) ? 1 : 0;
    }
    void GetRightAxis(float out[3]) override { std::copy(right, right + 3, out); }

    // One frame of walking; a step into a box is not taken.
    void Step(float dt) {
        if (!moving) return;
        const float dx = target[0] - pos[0], dz = target[2] - pos[2];
        const float len = std::sqrt(dx * dx + dz * dz);
        if (len < 1e-6f) return;
        const float s = std::min(len, speed * dt);
        const float next[3] = {pos[0] + dx / len * s, pos[1], pos[2] + dz / len * s};
        if (!world->Clear(pos, next)) {
            ++bumps;
            return;
        }
        std::copy(next, next + 3, pos);
        trail.push_back({pos[0], pos[1], pos[2]});
    }

    const World* world;
    float pos[3] = {0, 0, 0};
    float target[3] = {0, 0, 0};
    float look[3] = {0, 0, 0};
    float right[3] = {1, 0, 0};
    float speed = 1.5f;
    bool moving = false;
    int32_t stance = 1;
    int plans = 0, failed = 0, stops = 0, halts = 0, bumps = 0;
    float failedAt = -1.0f;
    std::vector<TAI_Vec3> trail;
};

class NavTest : public testing::Test {
protected:
    void SetUp() override {
        savedTime = g_TotalTime;
        g_TotalTime = 100.0f;
        net.SetWalkTest(new WorldWalk(&world));
    }
    void TearDown() override { g_TotalTime = savedTime; }

    void AddNodes(const std::vector<TAI_Vec3>& at) {
        for (const TAI_Vec3& p : at) {
            CAI_Node* n = new CAI_Node;
            n->SetPos(p);
            net.AddNode(n, nullptr);
        }
        net.RebuildLinks(net.GetWalkTest());
    }
    // Frames of 0.05 s until the navigator finishes (or the frames run out).
    int Run(CAI_Navigator& nav, ScriptedOwner& owner, int frames = 4000) {
        for (int i = 0; i < frames; ++i) {
            if (nav.IsFinished()) return i;
            g_TotalTime += 0.05f;
            owner.Step(0.05f);
            nav.Frame();
        }
        return frames;
    }
    static TNavRequest Point(float x, float z, float radius = 0.33f) {
        return TNavRequest{1, 0, -1, {x, 0.0f, z}, nullptr, radius};
    }

    float savedTime = 0.0f;
    World world;
    CAI_NodeNetwork net;
};

float Dist2d(const float* a, float x, float z) { return std::hypot(a[0] - x, a[2] - z); }

// A crate x -1..1, z 2..4 stands between the character at (0, 0) and the
// goal at (0, 6). Nodes at the four corners, a little out:
//   0 (-2, 1)   1 (-2, 5)   2 (2, 1)   3 (2, 5)
// The entry node is the one nearest the goal that the character can walk to
// (1 and 3 are behind the crate, 0 and 2 tie: the first wins), the exit node
// the one nearest the start that the goal can see (1): route 0 -> 1.
TEST_F(NavTest, RoundACrateByTheNodes) {
    world.boxes = {{-1, 2, 1, 4}};
    AddNodes({{-2, 0, 1}, {-2, 0, 5}, {2, 0, 1}, {2, 0, 5}});
    ScriptedOwner owner(&world);
    CAI_Navigator nav(&owner, &net);
    ASSERT_EQ(nav.NavigateTo(Point(0, 6)), 1);
    // entry point, route 0 -> 1, goal.
    std::vector<int32_t> ids;
    for (const CAI_Waypoint* w = nav.Path().first; w; w = w->next) ids.push_back(w->nodeId);
    EXPECT_EQ(ids, (std::vector<int32_t>{-1, 0, 1, -1}));
    EXPECT_FLOAT_EQ(nav.Path().first->pos.x, -2.0f);
    Run(nav, owner);
    EXPECT_EQ(nav.IsFinished(), 1);
    EXPECT_LT(Dist2d(owner.pos, 0, 6), 0.33f);
    EXPECT_EQ(owner.bumps, 0);
    EXPECT_EQ(owner.failed, 0);
    EXPECT_EQ(owner.plans, 1);
    EXPECT_EQ(owner.halts, 1);  // arrival halts the motor
    EXPECT_EQ(nav.HasRoute(), 0);
}

// The left way is shut by a box on node 1's corridor after the start (and
// the node taken out of the network): the leg overruns its deadline, the
// navigator plans once more from where the character stands and goes round
// by the right.
TEST_F(NavTest, ReplansOnceWhenANodeIsBlocked) {
    world.boxes = {{-1, 2, 1, 4}};
    AddNodes({{-2, 0, 1}, {-2, 0, 5}, {2, 0, 1}, {2, 0, 5}, {0, 0, 7}});
    ScriptedOwner owner(&world);
    CAI_Navigator nav(&owner, &net);
    ASSERT_EQ(nav.NavigateTo(Point(0, 6)), 1);
    for (int i = 0; i < 40; ++i) {  // 2 s: past node 0, on the way up the left
        g_TotalTime += 0.05f;
        owner.Step(0.05f);
        nav.Frame();
    }
    ASSERT_LT(owner.pos[0], -1.5f);
    world.boxes.push_back({-3, 2.8f, -1, 3.2f});
    net.RemoveNode(1, net.GetWalkTest());
    Run(nav, owner);
    EXPECT_EQ(nav.IsFinished(), 1);
    EXPECT_LT(Dist2d(owner.pos, 0, 6), 0.33f);
    EXPECT_EQ(owner.plans, 2);
    EXPECT_EQ(owner.failed, 0);
    EXPECT_GT(owner.bumps, 0);
}

// Walled in after the start: the re-plan finds nothing and the navigator
// gives up at the leg's deadline: the task fails, the motor stops.
TEST_F(NavTest, GivesUpAtItsDeadline) {
    ScriptedOwner owner(&world);
    CAI_Navigator nav(&owner, &net);
    ASSERT_EQ(nav.NavigateTo(Point(0, 6)), 1);  // straight: no nodes needed
    EXPECT_EQ(nav.Path().first->nodeId, -1);
    EXPECT_EQ(nav.Path().first->next, nullptr);
    const float deadline = nav.Deadline();
    world.boxes = {{-5, 3, 5, 3.5f}};
    Run(nav, owner);
    EXPECT_EQ(owner.failed, 1);
    EXPECT_GT(owner.failedAt, deadline);
    EXPECT_LE(owner.failedAt, deadline + 0.0501f);
    EXPECT_EQ(nav.IsFinished(), 1);
    EXPECT_FALSE(owner.moving);
    EXPECT_EQ(nav.HasRoute(), 0);
}

// A leg's deadline: now + length / (1.5 x 1.05 x stance factor) + 0.81; a
// running character gets the shorter one. Leg (0,0,0) -> (10, 0.1, 0).
TEST_F(NavTest, TheDeadlineShrinksWithSpeed) {
    const float leg = std::sqrt(100.0f + 0.01f);
    const struct {
        int32_t stance;
        float seconds;
    } cases[] = {{1, leg / 1.575f + 0.81f}, {2, leg / 6.3f + 0.81f}, {3, leg / 1.26f + 0.81f}};
    for (const auto& c : cases) {
        ScriptedOwner owner(&world);
        owner.stance = c.stance;
        CAI_Navigator nav(&owner, &net);
        ASSERT_EQ(nav.NavigateTo(Point(10, 0)), 1);
        EXPECT_NEAR(nav.LegDistance(), leg, 1e-4f);
        EXPECT_NEAR(nav.Deadline() - g_TotalTime, c.seconds, 1e-3f) << c.stance;
    }
}

TEST_F(NavTest, AGoalWithinTheRadiusEndsOnTheNextFrame) {
    ScriptedOwner owner(&world);
    CAI_Navigator nav(&owner, &net);
    ASSERT_EQ(nav.NavigateTo(Point(0.2f, 0.0f)), 1);
    EXPECT_EQ(nav.IsFinished(), 0);
    nav.Frame();
    EXPECT_EQ(nav.IsFinished(), 1);
    EXPECT_EQ(owner.halts, 1);
    EXPECT_FALSE(owner.moving);
    // An unknown kind, a node id that is no node and an entity request
    // without entity stop at once.
    for (TNavRequest bad : {TNavRequest{7, 0, -1, {1, 0, 1}, nullptr, 1}, TNavRequest{0, 0, 3, {0, 0, 0}, nullptr, 1},
                            TNavRequest{2, 0, -1, {0, 0, 0}, nullptr, 1}}) {
        EXPECT_EQ(nav.NavigateTo(bad), 0) << bad.kind;
        EXPECT_EQ(nav.IsFinished(), 1);
    }
}

// A node request whose leg overruns is planned again as a point request to
// the node's position with radius 0.33.
TEST_F(NavTest, AnOverrunNodeRequestIsPlannedAgainAsAPoint) {
    AddNodes({{0, 0, 4}});
    ScriptedOwner owner(&world);
    owner.speed = 0.0f;  // the character does not move
    CAI_Navigator nav(&owner, &net);
    ASSERT_EQ(nav.NavigateTo(TNavRequest{0, 9, 0, {0, 0, 0}, nullptr, 0.5f}), 1);
    EXPECT_EQ(nav.Path().kind, 0);
    const float deadline = nav.Deadline();
    while (g_TotalTime <= deadline) {
        g_TotalTime += 0.05f;
        nav.Frame();
    }
    EXPECT_EQ(nav.Path().kind, 1);
    EXPECT_EQ(nav.Path().passed, 9);
    EXPECT_FLOAT_EQ(nav.Path().radius, 0.33f);
    EXPECT_FLOAT_EQ(nav.Path().goal.z, 4.0f);
    EXPECT_EQ(owner.plans, 2);
}

// Start and goal on different floors (|dy| > 0.7): the entry node is the
// one nearest the start; on one floor the one nearest the goal.
TEST_F(NavTest, EntryNodesOnOneFloorAndOnTwo) {
    AddNodes({{1, 0, 0}, {5, 0, 0}});
    ScriptedOwner owner(&world);
    CAI_Pathfinder finder(&owner, &net);
    EXPECT_EQ(finder.FindNearestNode({0, 0, 0}, {9, 0.5f, 0})->id, 1);
    EXPECT_EQ(finder.FindNearestNode({0, 0, 0}, {9, 3.0f, 0})->id, 0);
    // Within 0.33 it is taken at once; beyond 10 nothing is a candidate.
    EXPECT_EQ(finder.FindNearestNode({4.9f, 0, 0.1f}, {-9, 0, 0})->id, 1);
    EXPECT_EQ(finder.FindNearestNode({30, 0, 0}, {0, 0, 0}), nullptr);
    // A node behind a wall is no entry.
    world.boxes = {{2, -1, 3, 1}};
    EXPECT_EQ(finder.FindNearestNode({0, 0, 0}, {9, 0.5f, 0})->id, 0);
}

// Stepping into cover along the right axis: 1.5, then 3 to either side; the
// threat at (0, -10) sees (+-1.5, 0) past the box x 2..4, z -2..-1 but not (3, 0).
TEST_F(NavTest, CoverStepSidewaysFromTheThreat) {
    ScriptedOwner owner(&world);
    CAI_Navigator nav(&owner, &net);
    const float threat[3] = {0, 0, -10};
    float out[3] = {9, 9, 9};
    EXPECT_EQ(nav.FindCoverStep(threat, out), 0);
    world.boxes = {{2, -2, 4, -1}};
    ASSERT_EQ(nav.FindCoverStep(threat, out), 1);
    EXPECT_FLOAT_EQ(out[0], 3.0f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
    // Already hidden: its own place.
    owner.pos[0] = 3.0f;
    owner.pos[2] = 0.5f;
    ASSERT_EQ(nav.FindCoverStep(threat, out), 1);
    EXPECT_FLOAT_EQ(out[0], 3.0f);
    EXPECT_FLOAT_EQ(out[2], 0.5f);
}

// A step whose line from the threat is blocked only because it lies inside
// the crate beside the brain (x 1..2, z -0.5..0.5) is passed over: the brain
// cannot walk there, nor reach the node north of the crate from it. The step the other
// way, behind the box x -2..-1, z -1.5..-1, is taken.
TEST_F(NavTest, CoverStepPassesOverAPlaceInsideACrate) {
    ScriptedOwner owner(&world);
    CAI_Navigator nav(&owner, &net);
    const float threat[3] = {0, 0, -10};
    world.boxes = {{1, -0.5f, 2, 0.5f}, {-2, -1.5f, -1, -1}};
    AddNodes({{1.5f, 0, 3}});
    float out[3] = {9, 9, 9};
    ASSERT_EQ(nav.FindCoverStep(threat, out), 1);
    EXPECT_FLOAT_EQ(out[0], -1.5f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
}

// Nodes along z from the brain at (0, 0), the threat far down -z; a wall
// z 5.5..6 hides node 3 (z 7) from the eye. A flank search reserves the
// node it finds, and both searches pass it by until the reserve runs out.
TEST_F(NavTest, HiddenAndFlankNodesAndTheirReservation) {
    AddNodes({{0, 0, 0.2f}, {0, 0, 2}, {0, 0, 4}, {1, 0, 7}, {-1, 0, 7}});
    world.boxes = {{-3, 5.5f, 3, 6}};
    // The wall also splits the network: link the far nodes by hand.
    net.Link(2, 3);
    net.Link(2, 4);
    ScriptedOwner owner(&world);
    CAI_Navigator nav(&owner, &net);
    const float threat[3] = {0, 0, -20}, eye[3] = {0, 1.6f, -20};
    float out[3];
    ASSERT_EQ(nav.FindHiddenNode(threat, eye, out), 1);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 7.0f);

    // Flank: 5 to 10 away toward +z, while the brain sees the target.
    const float target[3] = {3, 0, -5}, forward[3] = {0, 0, 1};
    ASSERT_EQ(nav.FindFlankNode(target, forward, out, 5.0f, 10.0f, 3.0f), 1);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(net.GetNode(3)->busyUntil, g_TotalTime + 3.0f);
    ASSERT_EQ(nav.FindFlankNode(target, forward, out, 5.0f, 10.0f, 3.0f), 1);
    EXPECT_FLOAT_EQ(out[0], -1.0f);
    ASSERT_EQ(nav.FindHiddenNode(threat, eye, out), 0);  // both far nodes reserved
    // Behind the brain, or without sight of the target: none.
    const float back[3] = {0, 0, -1};
    g_TotalTime += 3.5f;
    EXPECT_EQ(nav.FindFlankNode(target, back, out, 1.0f, 10.0f, 1.0f), 0);
    world.boxes.push_back({1, -3, 2, -1.5f});  // between the brain and the target only
    EXPECT_EQ(nav.FindFlankNode(target, forward, out, 5.0f, 10.0f, 1.0f), 0);
    // The reserve has run out: node 3 is found again.
    ASSERT_EQ(nav.FindHiddenNode(threat, eye, out), 1);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
}

// An entity to follow: the last waypoint follows it, and reaching a
// waypoint plans again at most every 0.61 s.
class CTargetEntity : public CEBase {
public:
    void GetPosition(float p[3]) override { std::copy(at, at + 3, p); }
    float at[3] = {0, 0, 0};
};

TEST_F(NavTest, FollowingAnEntity) {
    world.boxes = {{-1, 2, 1, 4}};
    AddNodes({{-2, 0, 1}, {-2, 0, 5}, {2, 0, 1}, {2, 0, 5}});
    CTargetEntity mate;
    mate.at[2] = 6.0f;
    ScriptedOwner owner(&world);
    CAI_Navigator nav(&owner, &net);
    ASSERT_EQ(nav.NavigateTo(TNavRequest{2, 0, -1, {0, 0, 0}, &mate, 0.33f}), 1);
    std::vector<float> planned;
    int lastPlans = owner.plans;
    for (int i = 0; i < 2000 && !nav.IsFinished(); ++i) {
        g_TotalTime += 0.05f;
        mate.at[0] = 0.3f * std::sin(g_TotalTime);  // it sways
        owner.Step(0.05f);
        nav.Frame();
        if (owner.plans != lastPlans) {
            planned.push_back(g_TotalTime);
            lastPlans = owner.plans;
        }
    }
    EXPECT_EQ(nav.IsFinished(), 1);
    EXPECT_LT(Dist2d(owner.pos, mate.at[0], 6.0f), 0.34f);
    EXPECT_GE(planned.size(), 1u);
    for (size_t i = 1; i < planned.size(); ++i) EXPECT_GE(planned[i] - planned[i - 1], 0.61f - 1e-4f);
    EXPECT_FLOAT_EQ(owner.look[2], 6.0f);
    EXPECT_EQ(owner.bumps, 0);
}

}  // namespace
