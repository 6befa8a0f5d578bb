// Pictures of the interface over the sample data: the main menu, the
// mission select, the option screens and the won dialog over the sample
// level, kept as artifacts and compared with their references (the HUD over
// the level is pictured by the program test, reached through the menus).
#include <gtest/gtest.h>

#include "ui_fixture.h"
#include "support/sample_data.h"

using ks_test::UITest;

namespace {

class UIPictures : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        LoadSampleScript();
    }
    // Opens a screen, lets its animations end and compares the frame.
    void Screen(int32_t id, const std::string& name, TUIPoint pointer) {
        CUIControl* d = Dialog(id);
        ASSERT_NE(d, nullptr);
        d->Open(nullptr);
        d->Show(1);
        input.cursor = pointer;
        Run(1.0f);
        Matches(name);
    }
    void Matches(const std::string& name) {
        const ksd3d::Image shown = Picture(name);
        std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
        for (uint32_t& c : argb) c |= 0xFF000000u;
        EXPECT_TRUE(ks_test::MatchesReference("engine/reference", name, shown.width, shown.height, argb, 12, 0.01));
    }
};

}  // namespace

// The main menu of a campaign under way: continue open, the warning beside
// new game, the pointer on "difficulty".
TEST_F(UIPictures, MainMenu) {
    campaign.states[0] = kMissionDone;
    campaign.states[1] = kMissionAvailable;
    g_pUI->OpenMainMenu();
    input.cursor = {200, 304};
    Run(1.0f);
    Matches("ui_main_menu.png");
}

// Mission 1 done, 2 and 3 open, the others locked; the pointer on mission 2.
TEST_F(UIPictures, MissionSelect) {
    campaign.states[0] = kMissionDone;
    campaign.states[1] = kMissionAvailable;
    campaign.states[2] = kMissionAvailable;
    Screen(kDialogMissionSelect, "ui_mission_select.png", {230, 220});
}

// Mission 3 chosen on the mission select: its picture fills the loading
// screen, the pointer hidden, while the campaign loads it.
TEST_F(UIPictures, LoadingScreenOfTheChosenMission) {
    campaign.states[0] = kMissionDone;
    campaign.states[1] = kMissionAvailable;
    campaign.states[2] = kMissionAvailable;
    CUIControl* select = Dialog(kDialogMissionSelect);
    select->Open(nullptr);
    select->Show(1);
    Run(1.0f);
    ClickCentre(2101001103);
    EXPECT_EQ(campaign.loaded, std::vector<std::string>{"scripts/missions/mission03.cms"});
    EXPECT_TRUE(Dialog(kDialogLoading)->IsOpen());
    Run(0.5f);
    Matches("ui_loading.png");
}

TEST_F(UIPictures, VideoOptions) { Screen(kDialogVideo, "ui_options_video.png", {396, 146}); }

TEST_F(UIPictures, SoundOptions) { Screen(kDialogSound, "ui_options_sound.png", {700, 560}); }

TEST_F(UIPictures, DifficultyOptions) { Screen(kDialogDifficulty, "ui_options_difficulty.png", {700, 560}); }

TEST_F(UIPictures, ControlsOptions) {
    g_pInput = new CWinInput;
    g_pInput->Create(nullptr);
    g_pCmdManager->SetDefaultBinds();
    Screen(kDialogControls, "ui_options_controls.png", {330, 170});
    g_pInput->Destroy();
    delete g_pInput;
    g_pInput = nullptr;
}

// The won dialog over the paused sample level, the HUD hidden.
TEST_F(UIPictures, WonDialogOverTheLevel) {
    std::string out;
    ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
    g_pCmdManager->FindCvar("cg_difficulty")->SetFloat(1);
    Screen(kDialogWon, "ui_won.png", {420, 452});
}
