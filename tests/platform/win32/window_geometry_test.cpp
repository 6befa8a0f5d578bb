// Window and client rectangles, sizes and positions.
#include "win32_fixture.h"

using ks_test::LogOf;

namespace {

// Gives these tests their own suite name; the inherited set-up resets the platform, empties the
// log and registers the recording class before each one.
class WindowGeometry : public ks_test::Win32Test {};

TEST_F(WindowGeometry, ClientAreaMatchesAdjustWindowRectEx) {
    struct Case {
        DWORD style;
        // Insets are positive widths. The rectangle grows outwards from a client area at (0, 0),
        // so left and top come back negative.
        LONG left, top, right, bottom;  // frame insets
    };
    const Case cases[] = {
        {WS_POPUP, 0, 0, 0, 0},
        {WS_POPUP | WS_BORDER, 1, 1, 1, 1},
        {WS_POPUP | WS_CAPTION, 1, 21, 1, 1},
        {WS_OVERLAPPEDWINDOW, 4, 24, 4, 4},
        {WS_POPUP | WS_THICKFRAME, 4, 4, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        // Goes from the wanted client size to a window size and back. For WS_OVERLAPPEDWINDOW, 640
        // x 480 becomes (-4, -24, 644, 484), a window of 648 x 508, whose client area must be 640
        // x 480 again.
        RECT r = {0, 0, 640, 480};
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, FALSE, 0));
        EXPECT_EQ(r.left, -c.left);
        EXPECT_EQ(r.top, -c.top);
        EXPECT_EQ(r.right, 640 + c.right);
        EXPECT_EQ(r.bottom, 480 + c.bottom);
        HWND w = MakeWindow(c.style, nullptr, r.right - r.left, r.bottom - r.top);
        RECT client;
        ASSERT_TRUE(GetClientRect(w, &client));
        EXPECT_EQ(client.right, 640);
        EXPECT_EQ(client.bottom, 480);
        DestroyWindow(w);
    }
    // WS_POPUP has no frame, so the whole -20 comes from the menu bar.
    RECT withMenu = {0, 0, 100, 100};
    AdjustWindowRectEx(&withMenu, WS_POPUP, TRUE, 0);
    EXPECT_EQ(withMenu.top, -20);
}

TEST_F(WindowGeometry, ClientSizeCanBeSetToZeroAndMinimised) {
    HWND w = MakeWindow(WS_OVERLAPPEDWINDOW);
    ShowWindow(w, SW_SHOW);
    // Creating the window already logged a WM_SIZE; clearing leaves only what the resize sends, so
    // the count of 1 below is exact.
    ks_test::Log().clear();
    PlatformSetClientSize(w, 320, 200);
    RECT client, window;
    GetClientRect(w, &client);
    GetWindowRect(w, &window);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 200);
    // The outer size adds the frame of the style: 4 + 320 + 4 = 328 and 24 + 200 + 4 = 228.
    EXPECT_EQ(window.right - window.left, 328);
    EXPECT_EQ(window.bottom - window.top, 228);
    ASSERT_EQ(LogOf(WM_SIZE).size(), 1u);
    EXPECT_EQ(LogOf(WM_SIZE)[0].lParam, MAKELPARAM(320, 200));

    PlatformSetClientSize(w, 0, 0);
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 0);
    EXPECT_EQ(client.bottom, 0);
    // Goes back to a size other than zero, so that the restore after minimising has something to
    // bring back that differs from the empty client area.
    PlatformSetClientSize(w, 320, 200);

    ks_test::Log().clear();
    ShowWindow(w, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(w));
    EXPECT_TRUE(GetWindowLongA(w, GWL_STYLE) & WS_MINIMIZE);
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 0) << "a minimised window has no client area";
    ASSERT_EQ(LogOf(WM_SIZE).size(), 1u);
    EXPECT_EQ(LogOf(WM_SIZE)[0].wParam, static_cast<WPARAM>(SIZE_MINIMIZED));

    // Restoring needs no size from the caller: the window remembers the 320 x 200 it had before it
    // was minimised.
    ShowWindow(w, SW_RESTORE);
    EXPECT_FALSE(IsIconic(w));
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 200);
}

TEST_F(WindowGeometry, MoveAndSetWindowPosReportWhatChanged) {
    HWND w = MakeWindow(WS_POPUP, nullptr, 800, 600);
    ks_test::Log().clear();
    MoveWindow(w, 0, 0, 800, 600, TRUE);
    EXPECT_TRUE(ks_test::Log().empty()) << "nothing changed, nothing sent";
    MoveWindow(w, 5, 6, 800, 600, TRUE);
    EXPECT_EQ(LogOf(WM_MOVE).size(), 1u);
    EXPECT_EQ(LogOf(WM_SIZE).size(), 0u);
    // SWP_NOMOVE makes the call ignore the 0, 0 position, so the window stays at (5, 6) and only
    // its size changes.
    SetWindowPos(w, nullptr, 0, 0, 1024, 768, SWP_NOMOVE | SWP_NOZORDER);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 6);
    EXPECT_EQ(r.right, 5 + 1024);
    EXPECT_EQ(r.bottom, 6 + 768);
    // The log was not cleared after the move, so one WM_SIZE covers both calls: the move sent none
    // and the resize sent one.
    EXPECT_EQ(LogOf(WM_SIZE).size(), 1u);
}

TEST_F(WindowGeometry, ChildRectanglesAreInTheParentsClientArea) {
    // The caption style takes 1 + 1 from the width and 21 + 1 from the height, so 402 x 322 leaves
    // a client area of 400 x 300.
    HWND parent = MakeWindow(WS_POPUP | WS_CAPTION, nullptr, 402, 322);
    MoveWindow(parent, 100, 50, 402, 322, FALSE);
    // For a WS_CHILD window the menu argument carries the control's id, which GetDlgCtrlID returns
    // below.
    HWND child =
        CreateWindowExA(0, "EDIT", "", WS_CHILD, 10, 20, 30, 40, parent, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    RECT r;
    GetWindowRect(child, &r);
    // Screen position is parent corner plus frame plus the child's own offset: 100 + 1 + 10 = 111
    // across and 50 + 21 + 20 = 91 down.
    EXPECT_EQ(r.left, 100 + 1 + 10);
    EXPECT_EQ(r.top, 50 + 21 + 20);
    EXPECT_EQ(r.right - r.left, 30);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(GetDlgCtrlID(child), 7);
    EXPECT_FALSE(IsWindowVisible(child)) << "a child of a hidden window is not visible";
    // Showing the child marks only the child itself. It counts as visible once its parent is shown
    // too, and then needs no second call.
    ShowWindow(child, SW_SHOW);
    EXPECT_FALSE(IsWindowVisible(child));
    ShowWindow(parent, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(child));
}

TEST_F(WindowGeometry, ScreenMetricsFollowTheDisplayMode) {
    // 800 x 600 is the mode that the reset in the fixture leaves.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    RECT desk;
    ASSERT_TRUE(GetClientRect(GetDesktopWindow(), &desk));
    EXPECT_EQ(desk.right, 800);
    EXPECT_EQ(desk.bottom, 600);

    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    mode.dmPelsWidth = 1024;
    mode.dmPelsHeight = 768;
    mode.dmBitsPerPel = 32;
    mode.dmDisplayFrequency = 75;
    // dmFields tells which members of the structure are to be used.
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800) << "a test changes nothing";
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);

    // Each failing call starts from a fresh copy of the good mode, so just one member is wrong at
    // a time. Bad values answer DISP_CHANGE_BADMODE, a wrong structure size DISP_CHANGE_BADPARAM.
    DEVMODEA bad = mode;
    bad.dmBitsPerPel = 12;
    EXPECT_EQ(ChangeDisplaySettingsA(&bad, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
    bad = mode;
    bad.dmPelsWidth = 0;
    EXPECT_EQ(ChangeDisplaySettingsA(&bad, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
    bad = mode;
    bad.dmSize = 40;
    EXPECT_EQ(ChangeDisplaySettingsA(&bad, CDS_FULLSCREEN), DISP_CHANGE_BADPARAM);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024) << "failures keep the mode";

    // A null mode goes back to the default one.
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
}

// ShowCursor returns the new count, not the old one. It starts at 0 here, so two hides reach -2
// and take two shows to undo.
TEST_F(WindowGeometry, CursorShowsWhileTheCountIsNotNegative) {
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);
}

}  // namespace
