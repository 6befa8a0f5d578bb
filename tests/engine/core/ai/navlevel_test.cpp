// Navigation on the sample level: the yard's node network linked with the
// level's walk test, and a character sent to a cover hint behind the crate
// stack from the far side of it. A scripted motor walks the character on
// the ground toward each waypoint; both of its collision spheres must stay
// clear of the level all the way.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../sys/look_fixture.h"
#include "network_file.h"
#include "core/ai/nav/ai_navigator.h"
#include "core/ai/nav/ai_walktest.h"
#include "core/sys/collision/coldet.h"
#include "support/sample_data.h"

namespace {

class NavLevelTest : public ks_test::LookTest {};

const uint32_t kLevelWalkMask = 784;

class LevelOwner : public IAI_NavOwner {
public:
    explicit LevelOwner(IAI_WalkTest* walk) : m_Walk(walk) {}
    CEBase* GetNPC() override { return nullptr; }
    void GetOwnPosition(float out[3]) override {
        for (int k = 0; k < 3; ++k) out[k] = pos[k];
    }
    int32_t TestMove(const float a[3], const float b[3]) override {
        return m_Walk->CanWalk({a[0], a[1], a[2]}, {b[0], b[1], b[2]}) ? 1 : 0;
    }
    void FailTask() override { ++failed; }
    int32_t GetMoveStance() override { return 1; }
    void SetLookTarget(const float*) override {}
    void MotorMoveTo(const float p[3]) override {
        for (int k = 0; k < 3; ++k) target[k] = p[k];
        moving = true;
    }
    void MotorStop() override { moving = false; }
    void MotorHalt() override { moving = false; }
    int32_t IsDebugDraw() override { return 0; }
    int32_t LineClear(const float a[3], const float b[3], int32_t) override {
        float ra[3] = {a[0], a[1] + 0.05f, a[2]}, rb[3] = {b[0], b[1] + 0.05f, b[2]};
        TTraceResult r{};
        return g_pColDet->Trace(ra, rb, kLevelWalkMask, &r) ? 0 : 1;
    }
    void GetRightAxis(float out[3]) override {
        out[0] = 1;
        out[1] = out[2] = 0;
    }

    // Walks 1.5 m/s on the ground; says whether a sphere touches the level.
    bool Step(float dt) {
        if (!moving) return false;
        const float dx = target[0] - pos[0], dz = target[2] - pos[2];
        const float len = std::sqrt(dx * dx + dz * dz);
        if (len < 1e-5f) return false;
        const float s = std::min(len, 1.5f * dt);
        float next[3] = {pos[0] + dx / len * s, pos[1], pos[2] + dz / len * s};
        float top[3] = {next[0], next[1] + 1.0f, next[2]}, below[3] = {next[0], next[1] - 2.0f, next[2]};
        TTraceResult ground{};
        if (g_pColDet->Trace(top, below, 0x300, &ground)) next[1] = ground.hitPoint[1];
        for (int k = 0; k < 3; ++k) pos[k] = next[k];
        for (float height : {0.5f, 1.35f}) {
            const float centre[3] = {pos[0], pos[1] + height, pos[2]};
            if (g_pColDet->TestSphere(centre, 0.35f, 0x310, nullptr)) return true;
        }
        return false;
    }

    float pos[3] = {0, 0, 0};
    float target[3] = {0, 0, 0};
    bool moving = false;
    int failed = 0;

private:
    IAI_WalkTest* m_Walk;
};

}  // namespace

TEST_F(NavLevelTest, AnNpcSentToACoverHintGoesRoundTheCrates) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string log;
    ASSERT_EQ(LoadSample(&log, "maps/sample.map"), 0) << log;
    ASSERT_NE(g_pColDet, nullptr);
    CAI_NodeNetwork net;
    std::string why;
    ASSERT_TRUE(ks_test::ReadNetworkFile(dataRoot, "worlds/yard.nodes", &net, &why)) << why;
    net.SetWalkTest(AI_CreateLevelWalkTest());
    net.RebuildLinks();
    EXPECT_GT(net.LinkCount(), net.NodeCount());

    const CAI_Hint* cover = net.FindHint("cover_crates_mid");
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->type, HINT_TACTICAL_COVER_MED);
    // From behind the stack (the third enemy's place): the straight line
    // runs into the crates.
    LevelOwner owner(net.GetWalkTest());
    owner.pos[0] = 15.0f;
    owner.pos[2] = 16.5f;
    const float goal[3] = {cover->pos.x, cover->pos.y, cover->pos.z};
    EXPECT_EQ(owner.LineClear(owner.pos, goal, 1), 0);

    CAI_Navigator nav(&owner, &net);
    ASSERT_EQ(nav.NavigateTo(TNavRequest{1, 0, -1, {goal[0], goal[1], goal[2]}, nullptr, 0.33f}), 1);
    int touches = 0, frames = 0;
    for (; frames < 2400 && !nav.IsFinished(); ++frames) {
        g_TotalTime += 0.05f;
        if (owner.Step(0.05f)) ++touches;
        nav.Frame();
    }
    EXPECT_EQ(nav.IsFinished(), 1);
    EXPECT_EQ(owner.failed, 0);
    EXPECT_TRUE(cover->IsInZone({owner.pos[0], owner.pos[1], owner.pos[2]}))
        << owner.pos[0] << " " << owner.pos[1] << " " << owner.pos[2];
    EXPECT_EQ(touches, 0);
}
