// The menu screens over the sample interface script: what they read and
// write of the console variables, the campaign's states on the main menu
// and the mission select, starting missions, the mission-end screens and
// binding keys through the key-wait.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../ui_fixture.h"
#include "core/cmd/cmdmanager.h"
#include "graphics/gxtexture.h"
#include "ui/controls/uibutton.h"
#include "ui/controls/uislider.h"
#include "ui/core/sprite2d.h"
#include "ui/screens/menuhandlers.h"
#include "win32/input.h"
#include "support/sample_data.h"

using ks_test::UITest;

namespace {

class MenuScreens : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        // Key names and the default binds need the input's key table.
        g_pInput = new CWinInput;
        g_pInput->Create(nullptr);
        g_pCmdManager->SetDefaultBinds();
        LoadSampleScript();
    }
    void TearDown() override {
        UITest::TearDown();
        if (g_pInput) g_pInput->Destroy();
        delete g_pInput;
        g_pInput = nullptr;
    }
    void Open(int32_t id) {
        CUIControl* d = Dialog(id);
        ASSERT_NE(d, nullptr) << id;
        d->Open(nullptr);
        d->Show(1);
        UIFrame();
    }
    float Var(const char* name) { return g_pCmdManager->FindCvar(name)->GetFloatVal(); }
    void SetVar(const char* name, float v) { g_pCmdManager->FindCvar(name)->SetFloat(v); }
    // The name of the picture a control shows (of one dialog when named).
    std::string PictureOf(int32_t id, int32_t dialog = 0) {
        CUIControl* c = dialog ? Dialog(dialog)->FindChild(id) : Control(id);
        if (!c || !c->GetBackgroundSprite() || !c->GetBackgroundSprite()->GetTexture()) return "";
        return c->GetBackgroundSprite()->GetTexture()->name;
    }
    int32_t FirstKey(const char* command) { return g_pCmdManager->FindBind(command)->combos[0].keys[0]; }
};

}  // namespace

// Opening and closing every option screen leaves every setting as it was,
// even those its controls cannot show exactly (a decal pool of 100, a mouse
// speed of 0.35, volumes between the slider's steps).
TEST_F(MenuScreens, OptionScreensOpenedAndClosedChangeNothing) {
    const struct {
        const char* name;
        float value;
    } vars[] = {
        {"r_shadowmode", 1},
        {"r_bloomfx", 1},
        {"r_damageblur", 0},
        {"r_drawtrash", 1},
        {"r_decal_poolsize", 100},
        {"r_maxbrasscount", 100},
        {"cg_soundvol", 0.9f},
        {"cg_sfxvol", 0.33f},
        {"cg_musicvol", 0.85f},
        {"cg_tracksel", 11},
        {"mouse_sensitivity_x", 0.35f},
        {"mouse_sensitivity_y", 1},
        {"r_always_run", 1},
        {"r_inverse_y", 0},
        {"cg_difficulty", 1},
    };
    for (const auto& v : vars) SetVar(v.name, v.value);
    for (int32_t screen : {kDialogDifficulty, kDialogVideo, kDialogSound, kDialogControls}) {
        SCOPED_TRACE(screen);
        Open(screen);
        Tap(kUIKeyEsc);  // back: the screen closes and the main menu opens
        EXPECT_FALSE(Dialog(screen)->IsOpen());
        EXPECT_TRUE(Dialog(kDialogMainMenu)->IsOpen());
        Dialog(kDialogMainMenu)->Close(0);
        for (const auto& v : vars) EXPECT_EQ(Var(v.name), v.value) << v.name;
    }
    // What the screens showed: 100 decals as position 2 (of 32 each), the mouse speed as 99.
    EXPECT_EQ(Control(kVideoDecals)->GetPosition(), 2);
    EXPECT_EQ(Control(kControlsMouseX)->GetPosition(), 99);
    EXPECT_TRUE(Control(kSoundTrackA)->IsChecked());
    EXPECT_FALSE(Control(kSoundTrackB)->IsChecked());
}

TEST_F(MenuScreens, ChangedControlsAreWrittenWhenTheirScreenCloses) {
    SetVar("r_decal_poolsize", 100);
    SetVar("r_bloomfx", 1);
    Open(kDialogVideo);
    ClickCentre(kVideoBloom);
    EXPECT_FALSE(Control(kVideoBloom)->IsChecked());
    ClickCentre(kVideoDecals);  // a click on the track right of the knob: one big step (4) up
    EXPECT_EQ(Control(kVideoDecals)->GetPosition(), 6);
    EXPECT_EQ(Var("r_bloomfx"), 1.0f);  // nothing written before the screen closes
    Tap(kUIKeyEsc);
    EXPECT_EQ(Var("r_bloomfx"), 0.0f);
    EXPECT_EQ(Var("r_decal_poolsize"), 224.0f);  // (6 + 1) * 32

    // The mouse speed from its slider: position x 0.3 x 0.01 (single) + 0.05.
    SetVar("mouse_sensitivity_x", 0.35f);
    Dialog(kDialogMainMenu)->Close(0);
    Open(kDialogControls);
    ClickCentre(kControlsMouseX);  // the track's centre is right of the knob at 99: a step of 10 up
    EXPECT_EQ(Control(kControlsMouseX)->GetPosition(), 109);
    Tap(kUIKeyEsc);
    EXPECT_FLOAT_EQ(Var("mouse_sensitivity_x"), static_cast<float>(109 * 0.3 * static_cast<double>(0.01f) + 0.05));

    // The sound screen writes as its sliders move: an arrow steps the music
    // by 1 of 100. A volume shows as its share of the slider: the shipped
    // 0.7 at 70, 0.85 at 85 (once the first step stood for 0.76, and 0.7
    // showed as 2: an empty slider).
    SetVar("cg_musicvol", 0.7f);
    Dialog(kDialogMainMenu)->Close(0);
    Open(kDialogSound);
    CUISlider* music = dynamic_cast<CUISlider*>(Control(kSoundMusic));
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->GetPosition(), 70);
    Tap(kUIKeyEsc);
    Dialog(kDialogMainMenu)->Close(0);
    SetVar("cg_musicvol", 0.85f);
    Open(kDialogSound);
    EXPECT_EQ(music->GetPosition(), 85);
    TUIPoint arrow;
    music->GetDownArrow()->GetCenter(&arrow);
    Click(arrow.x, arrow.y);
    EXPECT_EQ(music->GetPosition(), 84);
    EXPECT_FLOAT_EQ(Var("cg_musicvol"), 0.84f);
    EXPECT_TRUE(Dialog(kDialogSound)->IsOpen());
}

TEST_F(MenuScreens, DifficultyShowsItsBadgeAndWritesThePosition) {
    SetVar("cg_difficulty", 0);
    Open(kDialogDifficulty);
    EXPECT_EQ(Control(kDifficultySlider)->GetPosition(), 0);
    EXPECT_NE(PictureOf(kDifficultyPicture).find("dec_gameE"), std::string::npos) << PictureOf(kDifficultyPicture);
    CUISlider* slider = dynamic_cast<CUISlider*>(Control(kDifficultySlider));
    TUIPoint up;
    slider->GetUpArrow()->GetCenter(&up);
    Click(up.x, up.y);
    Click(up.x, up.y);
    EXPECT_EQ(slider->GetPosition(), 2);
    EXPECT_NE(PictureOf(kDifficultyPicture).find("dec_gameH"), std::string::npos) << PictureOf(kDifficultyPicture);
    Click(up.x, up.y);  // at the top: stays
    EXPECT_EQ(slider->GetPosition(), 2);
    Tap(kUIKeyEsc);
    EXPECT_EQ(Var("cg_difficulty"), 2.0f);
}

// The script names every screen's pictures. Those a game start shows at
// once (the loading screen, the HUD but its scope and grid) are read with
// the script; a menu screen reads its own when it is first drawn, and one
// never opened reads none.
TEST_F(MenuScreens, AScreenReadsItsPicturesWhenFirstDrawnButAGameStartsPicturesAreReadAtOnce) {
    auto loaded = [](const char* name) {
        const GxTextureFindFn find = GxTextureGetFinder();
        return find && find(name) != nullptr;
    };
    for (const char* name : {"textures/ui/screen_mis_01.bmp", "title_loading.png", "bar_health.png", "icon_0.png"})
        EXPECT_TRUE(loaded(name)) << name;
    for (const char* name :
         {"hud_scope.png", "hud_grid.png", "menu_back.png", "cap_newgame.png", "screen_back.png", "mis_01.png"})
        EXPECT_FALSE(loaded(name)) << name;
    g_pUI->OpenMainMenu();
    UIFrame(0.02f, true);
    EXPECT_TRUE(loaded("menu_back.png"));
    EXPECT_TRUE(loaded("cap_newgame.png"));
    // The mission select was never shown.
    EXPECT_FALSE(loaded("screen_back.png"));
    EXPECT_FALSE(loaded("mis_01.png"));
}

TEST_F(MenuScreens, AFreshCampaignOffersOnlyMissionOneAndStartsIt) {
    g_pUI->OpenMainMenu();
    UIFrame();
    // No progress: continue is inactive with its dim picture, no warning beside new game.
    EXPECT_FALSE(Control(kMenuContinue)->IsActive());
    EXPECT_NE(PictureOf(kMenuContinuePicture).find("dec_continue0"), std::string::npos);
    EXPECT_FALSE(Control(kMenuNewGamePicture)->IsVisible());
    // Esc does not leave the main menu without a game.
    Tap(kUIKeyEsc);
    EXPECT_TRUE(Dialog(kDialogMainMenu)->IsOpen());
    // New game runs the click list of "start campaign": the mission select.
    ClickCentre(kMenuNewGame);
    EXPECT_FALSE(Dialog(kDialogMainMenu)->IsOpen());
    ASSERT_TRUE(Dialog(kDialogMissionSelect)->IsOpen());
    UIFrame();
    for (int i = 0; i < 10; ++i) {
        CUIControl* button = Control(kMissionButtonFirst + i);
        EXPECT_EQ(button->IsVisible(), i == 0) << i;
        EXPECT_EQ(button->IsActive(), i == 0) << i;
        EXPECT_FALSE(Control(kMissionDoneFirst + i)->IsVisible()) << i;
    }
    ClickCentre(kMissionButtonFirst);
    EXPECT_EQ(campaign.loaded, (std::vector<std::string>{"scripts/missions/mission01.cms"}));
    // The loading screen shows the mission's picture; the pointer is hidden.
    EXPECT_TRUE(Dialog(kDialogLoading)->IsOpen());
    EXPECT_NE(PictureOf(kDialogLoading).find("screen_mis_01"), std::string::npos) << PictureOf(kDialogLoading);
    EXPECT_FALSE(g_pUI->IsCursorWanted());
    EXPECT_FALSE(Dialog(kDialogMissionSelect)->IsOpen());
}

// With progress new game asks first (Esc takes the question back), and a
// done mission is offered again by its done card (once, done missions could
// be played again only after the whole campaign).
TEST_F(MenuScreens, WithProgressNewGameAsksAndDoneMissionsArePlayedAgain) {
    campaign.states[0] = kMissionDone;
    campaign.states[1] = kMissionAvailable;
    campaign.states[2] = kMissionAvailable;
    g_pUI->OpenMainMenu();
    UIFrame();
    EXPECT_TRUE(Control(kMenuContinue)->IsActive());
    EXPECT_NE(PictureOf(kMenuContinuePicture).find("dec_continue"), std::string::npos);
    EXPECT_EQ(PictureOf(kMenuContinuePicture).find("dec_continue0"), std::string::npos);
    EXPECT_TRUE(Control(kMenuNewGamePicture)->IsVisible());
    EXPECT_FALSE(Control(kMenuNewCampaign)->IsVisible());
    // New game only asks; Esc takes the question back and stays.
    ClickCentre(kMenuNewGame);
    EXPECT_TRUE(Dialog(kDialogMainMenu)->IsOpen());
    EXPECT_TRUE(Control(kMenuNewCampaign)->IsVisible());
    Tap(kUIKeyEsc);
    EXPECT_TRUE(Dialog(kDialogMainMenu)->IsOpen());
    EXPECT_FALSE(Control(kMenuNewCampaign)->IsVisible());
    EXPECT_EQ(campaign.resets, 0);
    // Continue goes to the mission select: mission 1 is done (its done card
    // is a button), 2 and 3 are open, 4 is locked.
    ClickCentre(kMenuContinue);
    ASSERT_TRUE(Dialog(kDialogMissionSelect)->IsOpen());
    UIFrame();
    EXPECT_FALSE(Control(kMissionButtonFirst)->IsVisible());
    EXPECT_TRUE(Control(kMissionButtonFirst)->IsLocked());
    EXPECT_TRUE(Control(kMissionDoneFirst)->IsVisible());
    EXPECT_TRUE(Control(kMissionDoneFirst)->IsActive());
    EXPECT_TRUE(Control(kMissionButtonFirst + 2)->IsVisible());
    EXPECT_FALSE(Control(kMissionDoneFirst + 2)->IsVisible());
    EXPECT_FALSE(Control(kMissionButtonFirst + 3)->IsVisible());
    EXPECT_FALSE(Control(kMissionDoneFirst + 3)->IsVisible());
    ClickCentre(kMissionButtonFirst + 2);
    EXPECT_EQ(campaign.loaded, (std::vector<std::string>{"scripts/missions/mission03.cms"}));
    EXPECT_NE(PictureOf(kDialogLoading).find("screen_mis_03"), std::string::npos);
    // The done mission plays again from its card.
    Dialog(kDialogLoading)->Close(0);
    Open(kDialogMissionSelect);
    ClickCentre(kMissionDoneFirst);
    EXPECT_EQ(campaign.loaded.back(), "scripts/missions/mission01.cms");
    EXPECT_NE(PictureOf(kDialogLoading).find("screen_mis_01"), std::string::npos);
    // Starting a new campaign after the question resets it and loads mission 1.
    Dialog(kDialogLoading)->Close(0);
    g_pUI->OpenMainMenu();
    UIFrame();
    ClickCentre(kMenuNewGame);
    ClickCentre(kMenuNewCampaign);
    EXPECT_EQ(campaign.resets, 1);
    EXPECT_EQ(campaign.loaded.back(), "scripts/missions/mission01.cms");
    EXPECT_EQ(campaign.loaded.size(), 3u);
}

TEST_F(MenuScreens, TheWonScreenShowsDifficultyStatisticsAndTimeAndLeadsToTheMissions) {
    SetVar("cg_difficulty", 2);
    Open(kDialogWon);
    EXPECT_NE(PictureOf(kDifficultyPicture, kDialogWon).find("dec_gameH"), std::string::npos);
    EXPECT_STREQ(Control(kStatsHits)->GetText(), "  0/0");
    EXPECT_STREQ(Control(kStatsKills)->GetText(), "  0");
    EXPECT_STREQ(Control(kStatsTime)->GetText(), "0:01:05");
    Tap(kUIKeyEsc);  // Esc does not close it
    EXPECT_TRUE(Dialog(kDialogWon)->IsOpen());
    Click(400, 456);  // continue
    EXPECT_FALSE(Dialog(kDialogWon)->IsOpen());
    EXPECT_EQ(campaign.missionSelects, 1);
}

// Binding keys: a clicked key cap waits; Esc cancels; F12, the Windows keys
// and the key left of 1 are ignored; any other key is bound and named; the
// defaults button restores every default key.
TEST_F(MenuScreens, KeysAreBoundThroughTheKeyWait) {
    Open(kDialogControls);
    const int32_t forward = kBindFirst;  // "forward", W by default
    EXPECT_STREQ(Control(forward)->GetText(), "w");
    EXPECT_STREQ(Control(kBindFirst + 5)->GetText(), "space");
    ClickCentre(forward);
    EXPECT_EQ(g_pUI->GetKeyWaitControl(), Control(forward));
    EXPECT_TRUE(Control(forward)->IsChecked());
    EXPECT_FALSE(Control(kBindFirst + 1)->IsActive());  // everything else waits too
    for (int32_t ignored : {kUIKeyF12, kUIKeyLeftWin, kUIKeyRightWin, kUIKeyBackQuote}) {
        g_pUI->OfferKey(ignored);
        UIFrame();
        EXPECT_TRUE(g_pUI->IsWaitingForKey()) << ignored;
    }
    g_pUI->OfferKey(kUIKeyEsc);
    UIFrame();
    EXPECT_FALSE(g_pUI->IsWaitingForKey());
    EXPECT_EQ(FirstKey("forward"), 'W');
    EXPECT_FALSE(Control(forward)->IsChecked());
    EXPECT_TRUE(Control(kBindFirst + 1)->IsActive());

    ClickCentre(forward);
    g_pUI->OfferKey('K');
    UIFrame();
    EXPECT_FALSE(g_pUI->IsWaitingForKey());
    EXPECT_EQ(FirstKey("forward"), 'K');
    EXPECT_STREQ(Control(forward)->GetText(), "k");

    ClickCentre(kControlsDefaults);
    EXPECT_EQ(FirstKey("forward"), 'W');
    EXPECT_STREQ(Control(forward)->GetText(), "w");

    // The defaults are the engine's own binds: run and crouch on the shift
    // and control keys of either side (16, 17), not the left ones alone
    // (160, 162), which would leave the right shift without a run.
    g_pCmdManager->FindBind("mod_run")->combos[0].keys[0] = 160;
    g_pCmdManager->FindBind("mod_crouch")->combos[0].keys[0] = 162;
    ClickCentre(kControlsDefaults);
    EXPECT_EQ(FirstKey("mod_run"), 16);
    EXPECT_EQ(FirstKey("mod_crouch"), 17);
    EXPECT_STREQ(Control(kBindFirst + 4)->GetText(), "shift");
    EXPECT_STREQ(Control(kBindFirst + 6)->GetText(), "control");
    // A command that lost its bind gets it back.
    g_pCmdManager->RemoveAllBinds();
    ClickCentre(kControlsDefaults);
    for (const char* command : {"forward", "back", "moveleft", "moveright", "mod_run", "jump", "mod_crouch", "action1",
                                "action2", "reload_weapon", "use", "switch_weapon", "weapon2", "weapon3"})
        EXPECT_NE(g_pCmdManager->FindBind(command), nullptr) << command;
    EXPECT_EQ(FirstKey("jump"), ' ');
}

TEST_F(MenuScreens, ToggleMenuActsOnlyWhileAMissionRuns) {
    g_pUI->ToggleMenu(1);
    EXPECT_FALSE(Dialog(kDialogMainMenu)->IsOpen());
    campaign.running = true;
    g_pUI->ToggleMenu(2);  // another command id
    EXPECT_FALSE(Dialog(kDialogMainMenu)->IsOpen());
    g_pUI->ToggleMenu(1);
    EXPECT_TRUE(Dialog(kDialogMainMenu)->IsOpen());
    // The pointer on continue's centre as it was before the menu opened (its
    // home, 48 + 256 / 2, 244 + 32 / 2; the buttons then slide in by 48).
    EXPECT_EQ(input.cursor.x, 176);
    EXPECT_EQ(input.cursor.y, 260);
    g_pUI->ToggleMenu(1);
    EXPECT_FALSE(Dialog(kDialogMainMenu)->IsOpen());
}
