// The interactive controls on small screens: sliders (arrows, track clicks,
// the thumb, a range of zero), slide bars, check boxes, radio buttons, the
// cursor with attraction, a dialog's countdown and the action runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ui_fixture.h"
#include "ui/controls/uibutton.h"
#include "ui/controls/uidialog.h"
#include "ui/controls/uislider.h"

using ks_test::UITest;

namespace {

const char* const kScreen = R"(
ctl dialog {
    id 60 x 0 y 0 dx 800 dy 600
    ctl slider { id 601 x 100 y 100 dx 200 dy 20 slidervalues 0 10 3 sliderpos 5
        ctl button { groupid 2001001001 x 60 y 100 dx 20 dy 20 }
        ctl button { groupid 2001001002 x 320 y 100 dx 20 dy 20 }
        ctl button { groupid 2001001003 x 100 y 100 dx 20 dy 20 align 4 } }
    ctl slider { id 602 x 100 y 200 dx 200 dy 20 slidervalues 0 10 -1
        ctl button { groupid 2001001003 x 100 y 200 dx 20 dy 20 align 4 } }
    ctl slider { id 603 x 100 y 300 dx 200 dy 20
        ctl button { groupid 2001001003 x 100 y 300 dx 20 dy 20 align 4 } }
    ctl slidebar { id 604 x 400 y 100 dx 200 dy 20 slidervalues 0 100 1
        ctl window { groupid 2001001003 x 400 y 100 dx 200 dy 20 align 5 } }
    ctl checkbox { id 605 x 400 y 300 dx 20 dy 20 onclick { setalpha 610 10 } oncheck { hideitem 611 }
        onuncheck { showitem 611 } }
    ctl radiobutton { id 606 groupid 77 x 400 y 400 dx 20 dy 20 oncheck { moveitem 612 5 0 } }
    ctl radiobutton { id 607 groupid 77 x 450 y 400 dx 20 dy 20 }
    ctl base { id 610 }
    ctl base { id 611 }
    ctl base { id 612 }
}
ctl dialog {
    id 61 x 0 y 0 dx 800 dy 600 timerinterval 1
    onopen { dlgscore 3 }
}
ctl dialog {
    id 62 x 0 y 0 dx 800 dy 600
    onopen { setalpha 620 0 showgroup 2002001002 setalpha 621 0 }
    ctl base { id 620 }
    ctl base { id 621 }
}
ctl mouse {
    x 0 y 0 dx 16 dy 16 flags 0x80 attraction 0.5 seekinterval 0.1 maxseek 40
    ctl base { id 2101002001 text " " }
}
)";

std::vector<int32_t> g_Events;
int32_t Record(CUIControl* c, int32_t event) {
    if (event == kUIEventValueChanged) g_Events.push_back(c->GetPosition());
    return 0;
}

class UIControls : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        ASSERT_EQ(g_pUI->LoadScriptText(kScreen, "controls.c"), 0) << g_pUI->GetScriptError();
        Open(60);
        g_Events.clear();
        Dialog(60)->SetEventHandler(Record);
    }
    void Open(int32_t id) {
        Dialog(id)->Open(nullptr);
        Dialog(id)->Show(1);
        UIFrame();
    }
    CUISlider* Slider(int32_t id) { return dynamic_cast<CUISlider*>(Control(id)); }
};

}  // namespace

TEST_F(UIControls, SlidersStepByArrowsAndTrackClicksAndRaiseTheirEvent) {
    CUISlider* s = Slider(601);
    ASSERT_NE(s->GetThumb(), nullptr);
    EXPECT_EQ(s->GetPosition(), 5);
    EXPECT_EQ(s->GetThumb()->GetTargetState().x, 100 + 5 * 200 / 10 - 10);  // centred on the track point
    Click(70, 110);                                                         // the down arrow: one step
    EXPECT_EQ(s->GetPosition(), 4);
    Click(290, 110);  // the track right of the thumb: one big step (3)
    EXPECT_EQ(s->GetPosition(), 7);
    Click(290, 110);
    Click(290, 110);  // not beyond the maximum
    EXPECT_EQ(s->GetPosition(), 10);
    TUIPoint thumb;
    s->GetThumb()->GetCenter(&thumb);
    Click(thumb.x, thumb.y);  // on the thumb: no step
    EXPECT_EQ(s->GetPosition(), 10);
    EXPECT_EQ(g_Events, (std::vector<int32_t>{4, 7, 10}));
    EXPECT_EQ(s->SetPosition01(0.5f), 0);
    EXPECT_EQ(s->GetPosition(), 5);
    EXPECT_FLOAT_EQ(s->GetPosition01(), 0.5f);
    // Dragging the thumb follows the pointer: 100 + 160 of 200 is 8.
    s->GetThumb()->GetCenter(&thumb);
    input.cursor = thumb;
    UIFrame();
    input.keys[kUIKeyMouse1] = true;
    UIFrame();
    input.cursor = {260, 110};
    UIFrame();
    input.keys[kUIKeyMouse1] = false;
    UIFrame();
    EXPECT_EQ(s->GetPosition(), 8);

    // Step -1 jumps to the point clicked.
    CUISlider* jump = Slider(602);
    Click(250, 210);
    EXPECT_EQ(jump->GetPosition(), 8);  // trunc(10 x 150 / 200 + 0.5)
    Click(100, 210);
    EXPECT_EQ(jump->GetPosition(), 0);
}

TEST_F(UIControls, ARangeOfZeroPutsTheThumbAtTheStartAndDividesByNothing) {
    CUISlider* s = Slider(603);
    EXPECT_EQ(s->GetMinimum(), s->GetMaximum());
    EXPECT_FLOAT_EQ(s->GetPosition01(), 0.0f);
    EXPECT_EQ(s->GetThumb()->GetTargetState().x, 90);
    Click(250, 310);
    EXPECT_EQ(s->GetPosition(), 0);
    s->SetRange(0, 0);
    s->Reset();
    EXPECT_EQ(s->GetThumb()->GetTargetState().x, 90);
}

TEST_F(UIControls, SlideBarsResizeTheirFillWithoutEvents) {
    CUIControl* bar = Control(604);
    bar->SetPosition01(0.25f);
    EXPECT_EQ(bar->GetPosition(), 25);
    EXPECT_EQ(bar->GetChild(0)->GetTargetState().width, 50);
    EXPECT_EQ(bar->GetChild(0)->GetTargetState().y, 100);  // its vertical centre on the track's
    bar->StepUp(1);                                        // by one whatever the argument
    EXPECT_EQ(bar->GetPosition(), 26);
    EXPECT_TRUE(g_Events.empty());
}

TEST_F(UIControls, CheckBoxesToggleAndRadioButtonsTickOnlyThemselves) {
    CUIControl* box = Control(605);
    Click(410, 310);
    EXPECT_TRUE(box->IsChecked());
    EXPECT_FALSE(Control(611)->IsVisible());              // the check list
    EXPECT_EQ(Control(610)->GetTargetState().alpha, 10);  // the click list
    Click(410, 310);
    EXPECT_FALSE(box->IsChecked());
    EXPECT_TRUE(Control(611)->IsVisible());  // the uncheck list
    // A ticked radio button clicked again stays ticked and posts its lists again.
    Click(410, 410);
    EXPECT_TRUE(Control(606)->IsChecked());
    Click(410, 410);
    EXPECT_TRUE(Control(606)->IsChecked());
    EXPECT_EQ(Control(612)->GetTargetState().x, 10);  // moved twice by its check list
    Click(460, 410);
    EXPECT_TRUE(Control(607)->IsChecked());
    EXPECT_FALSE(Control(606)->IsChecked());
}

// With attraction the cursor's picture follows the pointer with a lag: every
// seek interval half the way, at most 40 units per axis.
TEST_F(UIControls, TheAttractedCursorLagsBehindThePointer) {
    CUIControl* cursor = g_pUI->GetCursor();
    ASSERT_NE(cursor, nullptr);
    input.cursor = {200, 20};
    UIFrame(0.1f);
    const int x1 = cursor->GetTargetState().x;
    UIFrame(0.1f);
    const int x2 = cursor->GetTargetState().x;
    EXPECT_EQ(x1, 40);  // min(200 / 2, 40)
    EXPECT_EQ(x2, 80);
    for (int i = 0; i < 30; ++i) UIFrame(0.1f);
    EXPECT_NEAR(cursor->GetTargetState().x, 200, 2);
}

TEST_F(UIControls, TheCountdownShowsTheScoreOnTheCursorUntilItRunsOut) {
    Dialog(60)->Close(0);
    Open(61);
    CUIControl* shown = g_pUI->FindCursorChild(kCursorScoreId);
    EXPECT_EQ(static_cast<CUIDialog*>(Dialog(61))->GetScore(), 3);
    Run(1.05f);
    EXPECT_STREQ(shown->GetText(), "  2");
    Run(2.0f);
    EXPECT_STREQ(shown->GetText(), "");
    EXPECT_EQ(static_cast<CUIDialog*>(Dialog(61))->GetScore(), 0);
}

// Without decals a showgroup of a decal group skips the rest of its list;
// actions the runner does not know are reported and skipped.
TEST_F(UIControls, TheActionRunnerSkipsWhatItCannotDo) {
    Dialog(60)->Close(0);
    Open(62);
    EXPECT_EQ(Control(620)->GetTargetState().alpha, 0);
    EXPECT_EQ(Control(621)->GetTargetState().alpha, 255);
    const TUIAction list[] = {
        {kUIActReset, 0, 0, 0}, {kUIActMoveTo, 620, 1, 1}, {kUIActHideItem, 620, 0, 0}, {0, 0, 0, 0}};
    testing::internal::CaptureStderr();
    Dialog(62)->OnAction(list);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("OnAction : unsupported action"), std::string::npos) << log;
    EXPECT_FALSE(Control(620)->IsVisible());
}

// A screen without a cursor or a HUD still runs (nothing asks for them).
TEST(UIWithout, ScreensRunWithoutCursorOrHud) {
    CUI ui;
    CUI* saved = g_pUI;
    g_pUI = &ui;
    ks_test::ScriptedInput input;
    UISetInput(&input);
    ui.Create(nullptr);
    ui.Init();
    ASSERT_EQ(ui.LoadScriptText("ctl dialog { id 1 ctl base { id 2101001004 } }", "bare.c"), 0);
    ui.SetCursorVisible(1);
    EXPECT_EQ(ui.FindCursorChild(5), nullptr);
    EXPECT_EQ(ui.Frame(), 0);  // no dialog open: no HUD to show
    ui.OpenMainMenu();
    input.keys[kUIKeyMouse1] = true;
    EXPECT_EQ(ui.Frame(), 0);
    ui.Destroy();
    UISetInput(nullptr);
    g_pUI = saved;
}
