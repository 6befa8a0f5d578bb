// The control base class: the blend curve, the blended state, restarted
// and looping blends, anchors, showing and resetting, and random mode with
// a scripted clock (g_TotalTime) and random source.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/util/utils.h"
#include "ui/core/sprite2d.h"
#include "ui/core/ui.h"
#include "ui/core/uicontrol.h"
#include "win32/engine.h"

namespace {

// A control made from a description the test fills; no pictures, so no
// graphics library is needed.
std::unique_ptr<CUIControl> Make(const std::function<void(CUIControlDesc&)>& fill) {
    CUIControlDesc* desc = NewUIControlDesc();
    desc->className = DupString("base");
    desc->x = 100;
    desc->y = 50;
    desc->width = 40;
    desc->height = 20;
    desc->blendAccel = 1.0f;
    desc->blendTime = 2.0f;
    fill(*desc);
    std::unique_ptr<CUIControl> c(new CUIControl);
    c->Create(desc);
    FreeUIControlDesc(desc);
    return c;
}

TUIState Blended(const CUIControl& c) {
    TUIState s;
    c.GetBlendState(&s);
    return s;
}

// Random units the test hands out in order.
std::vector<float> g_Draws;
size_t g_Next = 0;
float ScriptedRandom() { return g_Next < g_Draws.size() ? g_Draws[g_Next++] : 0.5f; }

class UIControlTest : public testing::Test {
protected:
    void SetUp() override { g_TotalTime = 0.0f; }
    void TearDown() override {
        g_TotalTime = 0.0f;
        CUIControl::SetRandomSource(nullptr);
    }
    void At(float t, CUIControl* c = nullptr) {
        g_TotalTime = t;
        if (c) c->Update(nullptr);
    }
};

}  // namespace

TEST(UIBlend, FactorFollowsThePowerCurveAndTheSymmetricEase) {
    const struct {
        float t, accel;
        bool ease;
        float want;
    } cases[] = {
        {0.5f, 0.75f, false, 0.59460356f},  // 0.5^0.75
        {0.25f, 2.0f, false, 0.0625f},     {1.0f, 0.75f, false, 1.0f},
        {0.0f, 2.0f, true, 0.0f},          {0.25f, 2.0f, true, 0.375f},  // 0.5 - 0.5^2 / 2
        {0.5f, 2.0f, true, 0.5f},          {0.75f, 2.0f, true, 0.625f},  // (0.5^2 + 1) / 2
        {1.0f, 2.0f, true, 1.0f},          {0.5f, 0.75f, true, 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(UIBlendFactor(c.t, c.accel, c.ease), c.want, 1e-6f) << c.t << " " << c.accel << " " << c.ease;
    for (float t = 0.05f; t < 0.5f; t += 0.1f)
        EXPECT_NEAR(UIBlendFactor(t, 0.75f, true) + UIBlendFactor(1 - t, 0.75f, true), 1.0f, 1e-5f) << t;
}

TEST(UIBlend, StatesMixWithIntegersCutTowardZeroAndAlignKept) {
    TUIState a = {0, 0, 10, 10, 0, 0, 10, 10, 0, 0, 0.05f, 255, 1};
    TUIState b = {100, -7, 20, 10, 100, -7, 20, 10, 5, 5, 0.10f, 0, 0};
    const TUIState s = UIBlendStates(a, b, 0.5f);
    EXPECT_EQ(s.x, 50);
    EXPECT_EQ(s.y, -3);  // trunc(-3.5)
    EXPECT_EQ(s.width, 15);
    EXPECT_EQ(s.textX, 2);
    EXPECT_FLOAT_EQ(s.textSize, 0.075f);
    EXPECT_EQ(s.alpha, 128);  // 255 + trunc(-127.5)
    EXPECT_EQ(s.textAlign, 1);
}

TEST_F(UIControlTest, ARestartedBlendContinuesFromWhereTheControlIs) {
    // MoveBy half-way through a 2 s move goes on from the half-way point
    // and lasts as long as the first had run.
    auto c = Make([](CUIControlDesc&) {});
    c->MoveBy(100, 0);
    At(1.0f);
    EXPECT_EQ(Blended(*c).x, 150);
    c->MoveBy(100, 0);
    EXPECT_EQ(c->GetCurrentState().x, 150);
    EXPECT_FLOAT_EQ(c->GetBlendStart(), 1.0f);
    EXPECT_FLOAT_EQ(c->GetBlendEnd(), 2.0f);
    At(1.5f);
    EXPECT_EQ(Blended(*c).x, 225);  // 150 + 0.5 * 150
    At(2.0f, c.get());
    EXPECT_EQ(c->GetCurrentState().x, 300);
    EXPECT_FALSE(c->IsAnimating());

    // Two operations in one frame without a pause share one full blend.
    auto d = Make([](CUIControlDesc&) {});
    At(0.0f);
    d->MoveBy(100, 0);
    d->ScaleBy(10, 10);
    EXPECT_FLOAT_EQ(d->GetBlendStart(), 0.0f);
    EXPECT_FLOAT_EQ(d->GetBlendEnd(), 2.0f);
    At(1.0f);
    EXPECT_EQ(Blended(*d).x, 150);
    EXPECT_EQ(Blended(*d).width, 45);

    // An operation while an earlier one waits out its pause ends the blend
    // before it starts: the combined target shows at once.
    auto e = Make([](CUIControlDesc& desc) { desc.blendPause = 1.0f; });
    At(0.0f);
    e->MoveBy(100, 0);
    EXPECT_FLOAT_EQ(e->GetBlendStart(), 1.0f);
    At(0.5f);
    e->SetAlpha(0);
    EXPECT_LT(e->GetBlendEnd(), e->GetBlendStart());
    EXPECT_EQ(Blended(*e).x, 200);
    EXPECT_EQ(Blended(*e).alpha, 0);
}

TEST_F(UIControlTest, LoopModesSwingOrReplayForEver) {
    auto pingPong = Make([](CUIControlDesc& d) { d.flags = kUIFlagPingPong; });
    auto repeat = Make([](CUIControlDesc& d) { d.flags = kUIFlagRepeat; });
    for (CUIControl* c : {pingPong.get(), repeat.get()}) c->MoveTo(300, 50);
    const float times[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    const int wantPingPong[] = {200, 300, 200, 100, 200, 300};
    // Repeat starts again from the unchanged current state at each end.
    const int wantRepeat[] = {200, 100, 200, 100, 200, 100};
    for (int i = 0; i < 6; ++i) {
        At(times[i], pingPong.get());
        At(times[i], repeat.get());
        EXPECT_EQ(Blended(*pingPong).x, wantPingPong[i]) << times[i];
        EXPECT_EQ(Blended(*repeat).x, wantRepeat[i]) << times[i];
        EXPECT_TRUE(pingPong->IsAnimating());
    }
}

TEST_F(UIControlTest, SizeChangesKeepTheAnchorAndResizeKeepsAMinusOneDimension) {
    const struct {
        int align;
        int x, y;  // the target position after ScaleTo(60, 40) from 40 x 20 at (100, 50)
    } cases[] = {{0, 100, 50}, {1, 80, 50}, {2, 100, 30}, {3, 80, 30}, {4, 90, 40}, {5, 100, 50}};
    for (const auto& c : cases) {
        auto ctl = Make([&](CUIControlDesc& d) { d.align = c.align; });
        ctl->ScaleTo(60, 40);
        const TUIState& t = ctl->GetTargetState();
        EXPECT_EQ(t.x, c.x) << c.align;
        EXPECT_EQ(t.picX, c.x) << c.align;
        EXPECT_EQ(t.y, c.y) << c.align;
        EXPECT_EQ(t.picWidth, 60);
        EXPECT_EQ(t.height, 40);
    }
    // ResizeTo(-1, h) keeps the width; mode 5 moves only y by half the change.
    auto bar = Make([](CUIControlDesc& d) { d.align = 5; });
    bar->ResizeTo(-1, 30, 1);
    EXPECT_EQ(bar->GetTargetState().width, 40);
    EXPECT_EQ(bar->GetTargetState().height, 30);
    EXPECT_EQ(bar->GetTargetState().y, 45);
    EXPECT_EQ(bar->GetTargetState().x, 100);
    EXPECT_EQ(Blended(*bar).height, 30);  // immediate
    bar->ResizeTo(-2, 5, 1);              // below -1: nothing
    EXPECT_EQ(bar->GetTargetState().height, 30);
    // ScalePercent from the target size: 41 % of 64 is 64 + trunc(26.24 - 64).
    auto cross = Make([](CUIControlDesc& d) {
        d.width = d.height = 64;
        d.align = 4;
    });
    cross->ScalePercent(41, 41);
    EXPECT_EQ(cross->GetTargetState().width, 27);
    EXPECT_EQ(cross->GetTargetState().x, 118);  // x -= -37 / 2
    cross->ScalePercent(-1, 50);                // negative: nothing
    EXPECT_EQ(cross->GetTargetState().width, 27);
}

TEST_F(UIControlTest, LockedControlsHideButDoNotShowAndResetKeepsWhatItMust) {
    auto c = Make([](CUIControlDesc& d) {
        d.flags = kUIFlagLocked;
        d.text = DupString("label");
    });
    c->Show(1);
    EXPECT_FALSE(c->IsVisible());
    EXPECT_FALSE(c->GetLabel()->IsShown());
    c->SetLocked(0);
    c->Show(1);
    EXPECT_TRUE(c->GetLabel()->IsShown());
    c->SetLocked(1);
    c->Show(0);
    EXPECT_FALSE(c->IsVisible());
    EXPECT_FALSE(c->GetLabel()->IsShown());

    // Keep on reset: the control stays where it went, its children reset,
    // a cursor child keeps its state.
    CUI ui;
    CUI* saved = g_pUI;
    g_pUI = &ui;
    ui.Create(nullptr);
    ui.Init();
    CUIControlDesc* desc = NewUIControlDesc();
    desc->className = DupString("base");
    desc->flags = kUIFlagKeepOnReset;
    desc->children[0] = NewUIControlDesc();
    desc->children[0]->className = DupString("base");
    desc->children[1] = NewUIControlDesc();
    desc->children[1]->className = DupString("mouse");
    desc->childCount = 2;
    CUIControl* parent = ui.CreateControl(desc);
    FreeUIControlDesc(desc);
    ASSERT_NE(parent, nullptr);
    for (CUIControl* x : {parent, parent->GetChild(0), parent->GetChild(1)}) x->MoveBy(10, 0);
    At(5.0f, parent);
    parent->Reset();
    EXPECT_EQ(parent->GetCurrentState().x, 10);
    EXPECT_EQ(parent->GetChild(0)->GetCurrentState().x, 0);
    EXPECT_EQ(parent->GetChild(1)->GetCurrentState().x, 10);
    EXPECT_EQ(parent->GetChild(0)->GetParent(), parent);
    EXPECT_EQ(parent->GetChild(0)->GetRoot(), parent);
    EXPECT_EQ(parent->GetChild(2), nullptr);
    EXPECT_EQ(parent->GetChild(-1), nullptr);
    parent->Destroy();
    delete parent;
    ui.Destroy();
    g_pUI = saved;
}

TEST_F(UIControlTest, HitTestCentreAndAnimationRefusedWhileRandomRuns) {
    auto c = Make([](CUIControlDesc&) {});
    const TUIPoint inside[] = {{100, 50}, {140, 70}, {120, 60}};
    const TUIPoint outside[] = {{99, 50}, {141, 60}, {120, 71}};
    for (const TUIPoint& p : inside) EXPECT_TRUE(c->HitTest(&p)) << p.x << "," << p.y;
    for (const TUIPoint& p : outside) EXPECT_FALSE(c->HitTest(&p)) << p.x << "," << p.y;
    EXPECT_FALSE(c->HitTest(nullptr));
    TUIPoint centre;
    c->GetCenter(&centre);
    EXPECT_EQ(centre.x, 120);
    EXPECT_EQ(centre.y, 60);

    CUIControl::SetRandomSource(ScriptedRandom);
    c->StartRandom(5, 5, kUIRandMove);
    testing::internal::CaptureStderr();
    c->MoveBy(10, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING: animation while Random active"), std::string::npos);
    EXPECT_EQ(c->GetTargetState().x, 100);
    auto busy = Make([](CUIControlDesc&) {});
    busy->MoveBy(10, 0);
    testing::internal::CaptureStderr();
    busy->StartRandom(5, 5, kUIRandMove);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING: Random while animation active"), std::string::npos);
    EXPECT_FALSE(busy->IsRandomActive());
}

// Random mode: the control vanishes at each re-roll and fades in at its new
// place, around its home, after the random pause. Re-roll times and places
// follow the scripted draws.
TEST_F(UIControlTest, RandomModeReRollsAroundHomeOnTheScriptedClockAndDraws) {
    auto c = Make([](CUIControlDesc& d) {
        d.randPeriod = 2.0f;
        d.randSpread = 1.0f;
        d.randPause = 0.5f;
        d.blendTime = 0.5f;
    });
    CUIControl::SetRandomSource(ScriptedRandom);
    // Draw 0.75 places the first re-roll at 0.5 + 2 + 0.5 = 3; the move uses
    // 0.25 and 1.0 (dx = trunc(5 - 10), dy = trunc(40 - 20)); the next
    // re-roll time draws 0.0 (3 + 0.5 + 2 - 1 = 4.5).
    g_Draws = {0.75f, 0.25f, 1.0f, 0.0f};
    g_Next = 0;
    At(0.0f);
    c->Show(1);
    c->StartRandom(10, 20, kUIRandMove);
    EXPECT_FALSE(c->IsVisible());
    EXPECT_TRUE(c->IsLocked());
    At(0.4f, c.get());
    EXPECT_FALSE(c->IsVisible());
    At(0.5f, c.get());  // shown, fading in at home
    EXPECT_TRUE(c->IsVisible());
    EXPECT_FALSE(c->IsLocked());
    EXPECT_EQ(c->GetCurrentState().alpha, 0);
    At(0.75f, c.get());
    EXPECT_EQ(Blended(*c).alpha, 127);
    At(2.9f, c.get());
    EXPECT_EQ(Blended(*c).x, 100);
    At(3.0f, c.get());  // re-rolled: gone again, the new target around home
    EXPECT_FALSE(c->IsVisible());
    EXPECT_EQ(c->GetTargetState().x, 95);
    EXPECT_EQ(c->GetTargetState().y, 70);
    EXPECT_EQ(c->GetTargetState().picY, 70);
    At(3.5f, c.get());  // back at the new place
    EXPECT_TRUE(c->IsVisible());
    EXPECT_EQ(c->GetCurrentState().x, 95);
    EXPECT_EQ(g_Next, 4u);
    At(4.4f, c.get());
    EXPECT_TRUE(c->IsVisible());
    At(4.5f, c.get());
    EXPECT_FALSE(c->IsVisible());
    // Fallback: home at once, random mode off (animating was on: warned).
    testing::internal::CaptureStderr();
    c->Fallback();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(c->IsRandomActive());
    EXPECT_EQ(Blended(*c).x, 100);
    EXPECT_EQ(Blended(*c).y, 50);

    // Alpha and scale re-rolls: alpha = trunc(2r * spread + base - spread),
    // sizes from home with the anchor.
    auto s = Make([](CUIControlDesc& d) {
        d.align = 4;
        d.randPeriod = 1.0f;
        d.randSpread = 0.0f;
    });
    g_Draws = {0.5f, 0.5f, 0.1f, 0.75f, 0.9f};
    g_Next = 0;
    At(10.0f);
    s->StartRandom(8, 4, kUIRandScale);
    s->StartRandom(100, 50, kUIRandAlpha);
    At(11.0f, s.get());
    // Two draws time the re-rolls; then dw = trunc(1.6 - 8) = -6, dh = trunc(6 - 4) = 2,
    // alpha = trunc(90 + 100 - 50).
    EXPECT_EQ(s->GetTargetState().width, 34);
    EXPECT_EQ(s->GetTargetState().height, 22);
    EXPECT_EQ(s->GetTargetState().x, 103);
    EXPECT_EQ(s->GetTargetState().y, 49);
    EXPECT_EQ(s->GetTargetState().alpha, 140);
}
