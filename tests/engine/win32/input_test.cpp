// CWinInput on the stand-in's window messages: key states across frames,
// the wheel, the polled keys, and the mouse and cursor.
#include "win32/input.h"

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "win32/engine.h"

namespace {

// wParam of a wheel message: the delta in the high word.
WPARAM WheelParam(int delta) { return static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16; }

class WinInputTest : public ::testing::Test {
protected:
    HWND window = nullptr;
    CWinInput input;

    void SetUp() override {
        PlatformReset();
        PlatformResetInput();
        window = CreateWindowExA(0, "STATIC", "input", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(0, input.Create(window));
        ASSERT_EQ(0, input.Init());
        g_TotalTime = 0.0f;
    }
    void TearDown() override {
        input.Destroy();
        PlatformReset();
        PlatformResetInput();
    }
    void Send(UINT message, WPARAM wParam, LPARAM lParam = 0) { input.OnMessage(message, wParam, lParam); }
    void Move(int x, int y) { Send(WM_MOUSEMOVE, 0, MAKELPARAM(x, y)); }
};

TEST_F(WinInputTest, KeyPressedAndReleasedBetweenFramesIsDownForOneFrame) {
    struct Case {
        UINT down, up;
        WPARAM param;
        int32_t code;
    } cases[] = {
        {WM_KEYDOWN, WM_KEYUP, 'W', 'W'},
        {WM_LBUTTONDOWN, WM_LBUTTONUP, 0, 1},
        {WM_RBUTTONDOWN, WM_RBUTTONUP, 0, 2},
        {WM_MBUTTONDOWN, WM_MBUTTONUP, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        input.Frame();
        Send(c.down, c.param);
        Send(c.up, c.param);
        EXPECT_EQ(1, input.IsKeyDown(c.code));  // the next frame sees it
        input.EndFrame();
        input.Frame();
        EXPECT_EQ(0, input.IsKeyDown(c.code));  // and the one after does not
        input.EndFrame();
    }
}

TEST_F(WinInputTest, HeldKeyKeepsItsFirstPressTime) {
    g_TotalTime = 1.5f;
    Send(WM_KEYDOWN, VK_SPACE);
    for (int frame = 0; frame < 3; ++frame) {
        input.EndFrame();
        g_TotalTime += 0.25f;
        Send(WM_KEYDOWN, VK_SPACE);  // key repeat
        EXPECT_EQ(1, input.IsKeyDown(VK_SPACE));
        EXPECT_EQ(1.5f, input.GetKeyTime(VK_SPACE));
    }
    Send(WM_KEYUP, VK_SPACE);
    input.EndFrame();
    EXPECT_EQ(0, input.IsKeyDown(VK_SPACE));
    g_TotalTime = 9.0f;
    Send(WM_KEYDOWN, VK_SPACE);
    EXPECT_EQ(9.0f, input.GetKeyTime(VK_SPACE));
}

TEST_F(WinInputTest, EveryKeyReleasedInAFrameGoesUpOnceAndNoOtherKeyMoves) {
    // Hold space; press and release every letter, each released many times
    // over (repeats and stray messages) within the one frame.
    Send(WM_KEYDOWN, VK_SPACE);
    for (int round = 0; round < 20; ++round)
        for (int code = 'A'; code <= 'Z'; ++code) {
            Send(WM_KEYDOWN, code);
            Send(WM_KEYUP, code);
        }
    for (int code = 'A'; code <= 'Z'; ++code) EXPECT_EQ(1, input.IsKeyDown(code)) << char(code);
    input.EndFrame();
    for (int code = 'A'; code <= 'Z'; ++code) EXPECT_EQ(0, input.IsKeyDown(code)) << char(code);
    EXPECT_EQ(1, input.IsKeyDown(VK_SPACE));
    EXPECT_EQ(0, input.GetKeyRecord('Q')->released);

    // A release forgotten by ClearAll is not taken up later: the key pressed
    // again after the clear stays down.
    Send(WM_KEYUP, 'W');
    input.ClearAll();
    Send(WM_KEYDOWN, 'W');
    input.EndFrame();
    EXPECT_EQ(1, input.IsKeyDown('W'));
}

TEST_F(WinInputTest, WheelStepsAreDownForTheirFrame) {
    Send(WM_MOUSEWHEEL, WheelParam(WHEEL_DELTA));
    EXPECT_EQ(1, input.IsKeyDown(kKeyWheelUp));
    EXPECT_EQ(0, input.IsKeyDown(kKeyWheelDown));
    input.EndFrame();
    EXPECT_EQ(0, input.IsKeyDown(kKeyWheelUp));
    Send(WM_MOUSEWHEEL, WheelParam(-WHEEL_DELTA));
    EXPECT_EQ(1, input.IsKeyDown(kKeyWheelDown));
    input.EndFrame();
    EXPECT_EQ(0, input.IsKeyDown(kKeyWheelDown));
}

TEST_F(WinInputTest, EmptyComboPlacesCountAsDown) {
    EXPECT_EQ(1, input.IsKeyDown(0));
    EXPECT_EQ(1, input.IsKeyDown(-1));
    EXPECT_EQ(0, input.IsKeyDown(300));
    Send(WM_KEYDOWN, 0x1FF);  // only the low byte is a key code
    EXPECT_EQ(1, input.IsKeyDown(0xFF));
}

TEST_F(WinInputTest, FramePollsShiftControlAltAndF10) {
    const int32_t polled[] = {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU, VK_F10};
    for (int32_t code : polled) {
        SCOPED_TRACE(code);
        g_TotalTime = 2.0f;
        PlatformSetKeyDown(code, TRUE);
        input.Frame();
        EXPECT_EQ(1, input.IsKeyDown(code));
        EXPECT_EQ(2.0f, input.GetKeyTime(code));
        PlatformSetKeyDown(code, FALSE);
        input.Frame();
        EXPECT_EQ(0, input.IsKeyDown(code));  // up at once, not at frame end
    }
    // Other keys are not polled.
    PlatformSetKeyDown('A', TRUE);
    input.Frame();
    EXPECT_EQ(0, input.IsKeyDown('A'));
}

TEST_F(WinInputTest, LastCharacterAndClearAll) {
    Send(WM_CHAR, 0x1E6);  // the low byte
    EXPECT_EQ(0xE6, input.GetLastChar());
    Send(WM_KEYDOWN, 'Q');
    input.ClearAll();
    EXPECT_EQ(0, input.IsKeyDown('Q'));
    EXPECT_EQ(1, input.IsSkippingNextMove());
}

TEST_F(WinInputTest, MouseMovesRelativeToTheCentre) {
    const int32_t centre[2] = {400, 300};
    input.SetCursorPos(centre);
    EXPECT_EQ(512, input.GetCursorX());
    EXPECT_EQ(384, input.GetCursorY());
    int32_t pos[2];
    input.GetCursorPos(pos);
    EXPECT_EQ(400, pos[0]);
    EXPECT_EQ(300, pos[1]);

    int32_t delta[2];
    Move(512, 384);
    input.GetMouseDelta(delta);
    EXPECT_EQ(0, delta[0]);
    EXPECT_EQ(0, delta[1]);

    Move(600, 370);
    input.GetMouseDelta(delta);
    EXPECT_EQ(88, delta[0]);
    EXPECT_EQ(-14, delta[1]);
    EXPECT_EQ(600, input.GetCursorX());
    EXPECT_EQ(370, input.GetCursorY());

    // The cursor stays in the client area, even with negative coordinates.
    Move(-1000, -1000);
    EXPECT_EQ(0, input.GetCursorX());
    EXPECT_EQ(0, input.GetCursorY());
    Move(2000, 2000);
    EXPECT_EQ(1024, input.GetCursorX());
    EXPECT_EQ(768, input.GetCursorY());

    input.EndFrame();
    input.GetMouseDelta(delta);
    EXPECT_EQ(0, delta[0]);
    EXPECT_EQ(0, delta[1]);
}

TEST_F(WinInputTest, RecenterPlacesTheSystemCursorAndSkipsTheEcho) {
    input.RecenterCursor();
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(512, p.x);
    EXPECT_EQ(384, p.y);
    Move(512, 300);  // the echo: ignored
    int32_t delta[2];
    input.GetMouseDelta(delta);
    EXPECT_EQ(0, delta[1]);
    EXPECT_EQ(0, input.IsSkippingNextMove());
    Move(512, 300);
    input.GetMouseDelta(delta);
    EXPECT_EQ(-84, delta[1]);

    // A window away from the screen origin: the system cursor goes to the
    // screen point of the client centre.
    MoveWindow(window, 100, 50, 1024, 768, TRUE);
    input.RecenterCursor();
    GetCursorPos(&p);
    EXPECT_EQ(612, p.x);
    EXPECT_EQ(434, p.y);
}

TEST_F(WinInputTest, CaptureMouse) {
    Move(0, 0);
    Move(700, 700);
    EXPECT_EQ(0, input.CaptureMouse());
    EXPECT_EQ(512, input.GetCursorX());
    EXPECT_EQ(static_cast<int32_t>(768 * 0.11904763f), input.GetCursorY());
    EXPECT_EQ(1, input.IsSkippingNextMove());
    int32_t delta[2];
    input.GetMouseDelta(delta);
    EXPECT_EQ(0, delta[0]);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(512, p.x);
    EXPECT_EQ(91, p.y);
}

// On the menus the cursor is free and the game's pointer follows the system
// pointer's position, so an absolute move (a tablet, a remote desktop, a
// program moving the pointer) reaches it (it once followed relative motion
// only); in play the cursor is confined to the window and the mouse is read
// from the centre as before.
TEST_F(WinInputTest, OnTheMenusThePointerFollowsTheSystemPointerAndInPlayTheMouseTurns) {
    MoveWindow(window, 100, 50, 1024, 768, TRUE);
    input.SetPlaying(false);
    EXPECT_FALSE(PlatformCursorClipped());
    Move(100, 200);
    Move(300, 250);
    EXPECT_EQ(300, input.GetCursorX());
    EXPECT_EQ(250, input.GetCursorY());
    int32_t delta[2];
    input.GetMouseDelta(delta);
    EXPECT_EQ(200, delta[0]);
    EXPECT_EQ(50, delta[1]);
    EXPECT_EQ(0, input.IsSkippingNextMove()) << "nothing re-centred";
    Move(2000, -5);
    EXPECT_EQ(1024, input.GetCursorX());
    EXPECT_EQ(0, input.GetCursorY());
    // The game's own placing of its pointer takes the system pointer along.
    const int32_t centre[2] = {400, 300};
    input.SetCursorPos(centre);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(100 + 512, p.x);
    EXPECT_EQ(50 + 384, p.y);

    // Play: confined to the client area, the system cursor at its centre,
    // moves read from there.
    input.SetPlaying(true);
    RECT clip;
    ASSERT_TRUE(PlatformCursorClipped());
    GetClipCursor(&clip);
    EXPECT_EQ(100, clip.left);
    EXPECT_EQ(50, clip.top);
    EXPECT_EQ(1124, clip.right);
    EXPECT_EQ(818, clip.bottom);
    Move(600, 384);
    input.GetMouseDelta(delta);
    EXPECT_EQ(88, delta[0]);
    EXPECT_EQ(600, input.GetCursorX());

    // Back on the menus: free, the system pointer where the game's stands.
    input.SetPlaying(false);
    EXPECT_FALSE(PlatformCursorClipped());
    GetCursorPos(&p);
    EXPECT_EQ(100 + 600, p.x);
}

TEST_F(WinInputTest, MinimisedWindowGivesNoDivisionByZero) {
    ShowWindow(window, SW_MINIMIZE);
    int32_t pos[2] = {-1, -1};
    input.GetCursorPos(pos);
    EXPECT_EQ(0, pos[0]);
    EXPECT_EQ(0, pos[1]);
    Move(0, 0);
    Move(10, 10);
    EXPECT_EQ(0, input.GetCursorX());
}

}  // namespace
