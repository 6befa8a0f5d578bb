// Routing: scripted keys and pointer open, click and close the right
// dialogs; held and released buttons; the back key; the menu sounds and
// music; decals; and the pause that holds the game time while a dialog is
// open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ui_fixture.h"
#include "core/cmd/cmdmanager.h"
#include "core/util/mempool.h"
#include "core/util/timer.h"
#include "platform/win32.h"
#include "ui/controls/uibutton.h"
#include "ui/controls/uidialog.h"
#include "win32/application.h"
#include "win32/engine.h"

using ks_test::UITest;

namespace {

// Two screens: 40 with buttons that post lists and open 41 two ways, 41
// with a button that closes it.
const char* const kScreens = R"(
ctl dialog {
    id 40 x 0 y 0 dx 800 dy 600 maxdecals 4
    ctl button { id 1001 x 100 y 100 dx 100 dy 40
        onpress { hideitem 1005 } onrelease { hideitem 1006 } onclick { opendlg 41 } }
    ctl button { id 1002 x 100 y 200 dx 100 dy 40 soundstate 2 onclick { calldlg 41 } }
    ctl button { id 1003 x 100 y 300 dx 100 dy 40 soundstate 1 onclick { close } }
    ctl base { id 1005 text "pressed" }
    ctl base { id 1006 text "released" }
    ctl decal { id 1007 groupid 2002001001 dx 8 dy 8 blendtime 1 }
}
ctl dialog {
    id 41 x 0 y 0 dx 800 dy 600
    ctl button { id 1101 x 400 y 100 dx 100 dy 40 onclick { close } }
}
)";

// Records which menu sounds play and what happens to the music.
class RecordingSound : public IMenuSound {
public:
    RecordingSound(std::vector<std::string>* log, std::string name) : m_Log(log), m_Name(std::move(name)) {}
    ~RecordingSound() override { m_Log->push_back("release " + m_Name); }
    void Restart() override { m_Log->push_back("play " + m_Name); }
    void PlayMusic() override { m_Log->push_back("music " + m_Name); }
    void MuteMusic() override { m_Log->push_back("mute " + m_Name); }

private:
    std::vector<std::string>* m_Log;
    std::string m_Name;
};

class RecordingSoundLink : public IUISoundLink {
public:
    IMenuSound* CreateMenuSound(const TMenuSoundDesc& desc) override {
        const std::string path = desc.path;
        log.push_back("create " + path);
        if (path == failing) return nullptr;
        return new RecordingSound(&log, path.substr(path.rfind('/') + 1));
    }
    std::vector<std::string> log;
    std::string failing;
};

int g_Clicks = 0;
int CountClicks(CUIControl*, int32_t event) {
    if (event == kUIEventClick) ++g_Clicks;
    return 0;
}

class UIRouting : public UITest {
protected:
    void SetUp() override {
        UISetSoundLink(&sound);
        UITest::SetUp();
        ASSERT_EQ(g_pUI->LoadScriptText(kScreens, "screens.c"), 0) << g_pUI->GetScriptError();
        screen = Dialog(40);
        other = Dialog(41);
        ASSERT_NE(screen, nullptr);
        screen->Open(nullptr);
        screen->Show(1);
        g_Clicks = 0;
    }
    // Presses mouse 1 at one point and releases it at another, a frame each.
    void Drag(TUIPoint from, TUIPoint to) {
        input.cursor = from;
        UIFrame();
        input.keys[kUIKeyMouse1] = true;
        UIFrame();
        input.cursor = to;
        UIFrame();
        input.keys[kUIKeyMouse1] = false;
        UIFrame();
    }
    int Plays(const std::string& name) {
        int n = 0;
        for (const std::string& s : sound.log) n += s == "play " + name;
        return n;
    }
    RecordingSoundLink sound;
    CUIControl* screen = nullptr;
    CUIControl* other = nullptr;
};

}  // namespace

TEST_F(UIRouting, OnlyAPressAndReleaseOnTheButtonClicksIt) {
    // Pressed outside, released on it: nothing.
    Drag({50, 50}, {150, 120});
    EXPECT_TRUE(Control(1005)->IsVisible());
    EXPECT_TRUE(Control(1006)->IsVisible());
    EXPECT_TRUE(screen->IsOpen());
    EXPECT_FALSE(other->IsOpen());
    EXPECT_EQ(Plays("menu_click.wav"), 0);
    // Pressed on it, released off it: its press and release lists run, no click, no sound.
    Drag({150, 120}, {50, 50});
    EXPECT_FALSE(Control(1005)->IsVisible());
    EXPECT_FALSE(Control(1006)->IsVisible());
    EXPECT_FALSE(other->IsOpen());
    EXPECT_EQ(Plays("menu_click.wav"), 0);
    // Hovering played the hover sound once per entry.
    EXPECT_EQ(Plays("menu_hover.wav"), 1);
    // A real click: the click sound and its list (opendlg 41 closes 40).
    Click(150, 120);
    EXPECT_EQ(Plays("menu_click.wav"), 1);
    EXPECT_TRUE(other->IsOpen());
    EXPECT_TRUE(other->IsVisible());
    EXPECT_FALSE(screen->IsOpen());
    EXPECT_FALSE(screen->IsVisible());
}

TEST_F(UIRouting, AHeldButtonGetsItsReleaseOnceAndTheHandlerHearsOneClick) {
    screen->SetEventHandler(CountClicks);
    input.cursor = {150, 320};
    input.keys[kUIKeyMouse1] = true;
    for (int i = 0; i < 5; ++i) UIFrame();
    EXPECT_EQ(g_Clicks, 0);
    EXPECT_EQ(Control(1003)->GetState(), 1);
    input.keys[kUIKeyMouse1] = false;
    UIFrame();
    UIFrame();
    EXPECT_EQ(g_Clicks, 1);
    EXPECT_FALSE(screen->IsOpen());         // its list closed the screen
    EXPECT_EQ(Plays("menu_click.wav"), 0);  // sound state 1 is silent
}

TEST_F(UIRouting, CalledDialogsReturnToTheirCallerAndEscGoesBack) {
    Click(150, 220);                      // calldlg 41: 40 stays visible but inactive
    EXPECT_EQ(Plays("menu_hit.wav"), 1);  // sound state 2
    EXPECT_TRUE(other->IsOpen());
    EXPECT_FALSE(screen->IsOpen());
    EXPECT_TRUE(screen->IsVisible());
    EXPECT_EQ(static_cast<CUIDialog*>(other)->GetCaller(), screen);
    Click(450, 120);  // close: back to the caller
    EXPECT_FALSE(other->IsOpen());
    EXPECT_TRUE(screen->IsOpen());
    // Esc released closes the open screen.
    Tap(kUIKeyEsc);
    EXPECT_FALSE(screen->IsOpen());
    EXPECT_FALSE(g_pUI->IsAnyDialogOpen());
    // An Esc still held when a screen opens is swallowed once.
    input.keys[kUIKeyEsc] = true;
    screen->Open(nullptr);
    screen->Show(1);
    UIFrame();
    input.keys[kUIKeyEsc] = false;
    UIFrame();
    EXPECT_TRUE(screen->IsOpen());
    Tap(kUIKeyEsc);
    EXPECT_FALSE(screen->IsOpen());
}

namespace {
int g_Screenshots = 0;
void CountScreenshot(CCmd*) { ++g_Screenshots; }
}  // namespace

// F12 on a screen takes a screenshot (the "screenshot" command), once per
// press however long it is held, and is no key of the screens: it once
// quit the program at once.
TEST_F(UIRouting, F12TakesAScreenshotOncePerPressAndNeverQuits) {
    CWinApplication app;
    IApplication* savedApp = g_pApplication;
    g_pApplication = &app;
    CCmdManager commands;
    commands.Create(nullptr);
    commands.AddCmd(new CCmd("screenshot", CountScreenshot, kCmdIsCommand));
    CCmdManager* savedCommands = g_pCmdManager;
    g_pCmdManager = &commands;
    g_Screenshots = 0;
    input.keys[kUIKeyF12] = true;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(UIFrame(), 0);
    EXPECT_EQ(g_Screenshots, 1);
    input.keys[kUIKeyF12] = false;
    UIFrame();
    Tap(kUIKeyF12);
    EXPECT_EQ(g_Screenshots, 2);
    EXPECT_EQ(app.IsQuitting(), 0);
    EXPECT_TRUE(screen->IsOpen());
    g_pCmdManager = savedCommands;
    commands.Destroy();
    g_pApplication = savedApp;
}

TEST_F(UIRouting, ClicksFireTheDialogsDecalsInTurn) {
    // One template and at most four decals: the list is filled to four.
    auto* dialog = static_cast<CUIDialog*>(screen);
    ASSERT_EQ(dialog->GetDecalCount(kDecalGroupClick), 4);
    for (int i = 0; i < 6; ++i) Click(600 + i, 500);
    EXPECT_EQ(Plays("menu_shot.wav"), 6);
    for (int i = 0; i < 4; ++i) {
        CUIControl* decal = dialog->GetDecal(kDecalGroupClick, i);
        EXPECT_FALSE(decal->IsLocked()) << i;
        // Placed where the pointer was when it was fired (the fifth and sixth shots reused 0 and 1).
        EXPECT_EQ(decal->GetTargetState().x, 600 + (i < 2 ? i + 4 : i)) << i;
    }
}

TEST_F(UIRouting, MenuSoundsAndMusicFollowTheirSlots) {
    // Made in the order click, hover, shot, hit, then the music.
    const std::vector<std::string> made = {"create sounds/menu_click.wav", "create sounds/menu_hover.wav",
                                           "create sounds/menu_shot.wav", "create sounds/menu_hit.wav",
                                           "create sounds/music/music_menu.ogg"};
    EXPECT_EQ(std::vector<std::string>(sound.log.begin(), sound.log.begin() + 5), made);
    // The music starts on the first frame with a dialog open and no game, once.
    UIFrame();
    UIFrame();
    int music = 0;
    for (const std::string& s : sound.log) music += s == "music music_menu.ogg";
    EXPECT_EQ(music, 1);
    g_pUI->StopMenuMusic();
    EXPECT_EQ(sound.log.back(), "mute music_menu.ogg");
    UIFrame();
    EXPECT_EQ(sound.log.back(), "music music_menu.ogg");
    // A sound that cannot be made leaves its slot empty; playing it does nothing.
    sound.failing = "sounds/menu_shot.wav";
    g_pUI->LoadMenuSounds();
    EXPECT_EQ(g_pUI->GetMenuSound(kMenuSoundShot), nullptr);
    EXPECT_NE(g_pUI->GetMenuSound(kMenuSoundHit), nullptr);
    const size_t before = sound.log.size();
    g_pUI->PlayMenuSound(kMenuSoundShot);
    g_pUI->PlayMenuSound(7);
    EXPECT_EQ(sound.log.size(), before);
}

// While a dialog is open the engine frame adds nothing to the game time and
// runs no command binds; the total time and the interface go on.
TEST(UIPause, AnOpenDialogHoldsTheGameTime) {
    PlatformManualClock clock{1000000000, 1000};
    PlatformSetClock(&clock);
    ResetEngineClocks();
    CEngine engine;
    ASSERT_EQ(engine.Create(nullptr), 0);
    ASSERT_EQ(g_pUI->Init(), 0);
    ASSERT_EQ(g_pUI->LoadScriptText("ctl dialog { id 5 }", "pause.c"), 0);
    CUIControl* dialog = g_pUI->FindDialog(5);
    engine.Frame();
    clock.AdvanceSeconds(0.05);
    engine.Frame();
    EXPECT_FLOAT_EQ(g_GameTime, 0.05f);
    dialog->Open(nullptr);
    for (int i = 0; i < 3; ++i) {
        clock.AdvanceSeconds(0.05);
        engine.Frame();
    }
    EXPECT_FLOAT_EQ(g_TotalTime, 0.2f);
    EXPECT_FLOAT_EQ(g_GameTime, 0.05f);
    dialog->Close(0);
    clock.AdvanceSeconds(0.05);
    engine.Frame();
    EXPECT_FLOAT_EQ(g_GameTime, 0.1f);
    engine.Destroy();
    PlatformSetClock(nullptr);
    ResetEngineClocks();
}
