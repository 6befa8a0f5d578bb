// Window activation and focus.
#include "win32_fixture.h"

using ks_test::LogOf;
using ks_test::Received;

namespace {

// Checks which window is active, and which has the keyboard focus, after windows are shown,
// hidden, minimised, destroyed or activated directly. The tests perform a step, then compare
// GetActiveWindow or GetFocus with the messages the windows logged. The log is shared and keeps
// growing, so it is cleared before a step whose messages are counted from zero. For WM_ACTIVATE
// the low word of wParam holds the new state and lParam names the other window involved.
class Activation : public ks_test::Win32Test {};

TEST_F(Activation, ShowingActivatesAndTheAppCanLoseActivation) {
    HWND main = MakeWindow();
    EXPECT_EQ(GetActiveWindow(), nullptr) << "a hidden window is not active";
    ShowWindow(main, SW_SHOW);
    EXPECT_EQ(GetActiveWindow(), main);
    std::vector<Received> act = LogOf(WM_ACTIVATE);
    // A fatal check, because act[0] is read next and must exist.
    ASSERT_EQ(act.size(), 1u);
    EXPECT_EQ(LOWORD(act[0].wParam), WA_ACTIVE);

    ks_test::Log().clear();
    PlatformDeactivateApp();
    act = LogOf(WM_ACTIVATE);
    ASSERT_EQ(act.size(), 1u);
    EXPECT_EQ(LOWORD(act[0].wParam), WA_INACTIVE);
    EXPECT_EQ(GetActiveWindow(), nullptr);

    ks_test::Log().clear();
    PlatformActivateWindow(main);
    act = LogOf(WM_ACTIVATE);
    ASSERT_EQ(act.size(), 1u);
    EXPECT_EQ(LOWORD(act[0].wParam), WA_CLICKACTIVE);
    EXPECT_NE(LOWORD(act[0].wParam), WA_INACTIVE);

    ks_test::Log().clear();
    ShowWindow(main, SW_SHOW);
    EXPECT_TRUE(LogOf(WM_ACTIVATE).empty()) << "already active: no message";
    ShowWindow(main, SW_SHOWNA);
    EXPECT_TRUE(LogOf(WM_ACTIVATE).empty());
}

TEST_F(Activation, AnOwnedPopupTakesActivationAndGivesItBack) {
    HWND main = MakeWindow();
    HWND popup = MakeWindow(WS_POPUP, main);
    ShowWindow(main, SW_SHOW);
    // Drops the activation of main itself, which would otherwise shift the indices checked below.
    ks_test::Log().clear();

    ShowWindow(popup, SW_SHOW);
    std::vector<Received> act = LogOf(WM_ACTIVATE);
    // A handover logs two messages in a fixed order: the old window loses activation first, then
    // the popup gains it.
    ASSERT_EQ(act.size(), 2u);
    EXPECT_EQ(act[0].window, main);
    EXPECT_EQ(LOWORD(act[0].wParam), WA_INACTIVE);
    EXPECT_EQ(reinterpret_cast<HWND>(act[0].lParam), popup);
    EXPECT_EQ(act[1].window, popup);
    EXPECT_EQ(LOWORD(act[1].wParam), WA_ACTIVE);

    ks_test::Log().clear();
    ShowWindow(popup, SW_HIDE);
    act = LogOf(WM_ACTIVATE);
    ASSERT_EQ(act.size(), 2u);
    EXPECT_EQ(act[1].window, main);
    EXPECT_EQ(LOWORD(act[1].wParam), WA_ACTIVE);
    EXPECT_EQ(GetActiveWindow(), main);

    // The popup is still hidden from the step above; making it the foreground window activates it
    // all the same.
    SetForegroundWindow(popup);
    EXPECT_EQ(GetActiveWindow(), popup);
    DestroyWindow(popup);
    EXPECT_EQ(GetActiveWindow(), main) << "destroying the active popup activates its owner";
}

TEST_F(Activation, MinimisingGivesUpActivation) {
    HWND main = MakeWindow();
    ShowWindow(main, SW_SHOW);
    ks_test::Log().clear();
    ShowWindow(main, SW_MINIMIZE);
    // No other window is there to take over, so a single inactive message is logged and nothing is
    // active.
    EXPECT_EQ(GetActiveWindow(), nullptr);
    ASSERT_EQ(LogOf(WM_ACTIVATE).size(), 1u);
    EXPECT_EQ(LOWORD(LogOf(WM_ACTIVATE)[0].wParam), WA_INACTIVE);
    PlatformActivateWindow(main);
    EXPECT_FALSE(IsIconic(main)) << "activating a minimised window restores it";
    EXPECT_EQ(GetActiveWindow(), main);
}

TEST_F(Activation, FocusMovesWithKillAndSetFocus) {
    HWND main = MakeWindow();
    HWND edit = CreateWindowExA(0, "Recorder", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, main,
                                reinterpret_cast<HMENU>(1), nullptr, nullptr);
    // SetFocus returns the previous holder, here none. This step gives main the focus so that the
    // next call has a window to take it from.
    EXPECT_EQ(SetFocus(main), nullptr);
    ks_test::Log().clear();
    EXPECT_EQ(SetFocus(edit), main);
    EXPECT_EQ(GetFocus(), edit);
    // Counts the whole log, not one message type, so a stray message during the focus change fails
    // the test.
    ASSERT_EQ(ks_test::Log().size(), 2u);
    EXPECT_EQ(ks_test::Log()[0].message, WM_KILLFOCUS);
    EXPECT_EQ(ks_test::Log()[0].window, main);
    EXPECT_EQ(ks_test::Log()[1].message, WM_SETFOCUS);
    EXPECT_EQ(ks_test::Log()[1].window, edit);
    DestroyWindow(edit);
    // Focus does not fall back to the parent when the focused child is destroyed.
    EXPECT_EQ(GetFocus(), nullptr);
}

}  // namespace
