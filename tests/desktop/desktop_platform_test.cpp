// The desktop backend's answers to bad input: modes the display lacks, a
// dialog that will not close, no display at all.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_support.h"
#include "engine/win32/program_pack.h"
#include "platform/backend_desktop.h"
#include "platform/d3d9_standin.h"
#include "platform/win32.h"
#include "support/support.h"

namespace {

class DesktopPlatform : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TEST_DISPLAY();
        PlatformReset();
        ksd3d::ResetAll();
        std::string error;
        m_Backend = PlatformCreateDesktopBackend(&error);
        ASSERT_NE(m_Backend, nullptr) << error;
        PlatformSetBackend(m_Backend);
    }
    void TearDown() override {
        PlatformDesktopSetFrameHook(nullptr);
        PlatformReset();
        PlatformDestroyDesktopBackend(m_Backend);
        ksd3d::ResetAll();
    }
    PlatformBackend* m_Backend = nullptr;
};

DEVMODEA Mode(DWORD width, DWORD height, DWORD bits) {
    DEVMODEA m{};
    m.dmSize = sizeof m;
    m.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | (bits ? DM_BITSPERPEL : 0);
    m.dmPelsWidth = width;
    m.dmPelsHeight = height;
    m.dmBitsPerPel = bits;
    return m;
}

// A shown popup window of a class registered under `className` (the caller
// unregisters it), for a device to draw into; null when either fails.
HWND ShownPopup(const char* className, int width, int height) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = className;
    if (!RegisterClassExA(&wc)) return nullptr;
    return CreateWindowExA(0, className, "game", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr, nullptr,
                           nullptr);
}
}  // namespace

TEST_F(DesktopPlatform, DisplayModesAreTheDisplaysAndARefusedModeKeepsTheScreen) {
    // The test server's screen is 1024 x 768 at 24-bit colour (32-bit to Windows).
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    const ksd3d::AdapterConfig& adapter = ksd3d::CurrentConfig().adapters.at(0);
    EXPECT_EQ(adapter.desktop.Width, 1024u);
    EXPECT_EQ(adapter.desktop.Height, 768u);
    bool listed = false;
    for (const D3DDISPLAYMODE& m : adapter.modes) listed |= m.Width == 1024 && m.Height == 768;
    EXPECT_TRUE(listed) << "the Direct3D mode list lacks the display's mode";

    DEVMODEA desktop = Mode(1024, 768, 32);
    EXPECT_EQ(ChangeDisplaySettingsA(&desktop, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(ChangeDisplaySettingsA(&desktop, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);

    const struct { DWORD width, height, bits; } refused[] = {{1234, 567, 0}, {1024, 768, 16}, {640, 480, 32}};
    for (const auto& r : refused) {
        DEVMODEA m = Mode(r.width, r.height, r.bits);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ChangeDisplaySettingsA(&m, CDS_FULLSCREEN), DISP_CHANGE_BADMODE) << r.width << "x" << r.height;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("has no mode"), std::string::npos) << said;
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
        EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    }
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
}

namespace {

// A button (push button, default push button or group box) of a dialog template.
PlatformDialogControl Button(int id, const char* text, DWORD style, int x, int y, int cx, int cy) {
    return PlatformDialogControlOf(id, WC_BUTTONA, text, style, x, y, cx, cy);
}

// A dialog centred on the screen with a caption, a close box and the controls given.
PlatformDialogTemplate CentredDialog(const char* caption, int cx, int cy,
                                     const std::vector<PlatformDialogControl>& controls) {
    PlatformDialogTemplate t;
    t.caption = caption;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER;
    t.cx = cx;
    t.cy = cy;
    t.controls = controls;
    return t;
}

// A dialog procedure that handles every message itself: WM_CLOSE does not end it.
INT_PTR CALLBACK Stubborn(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : TRUE; }

}  // namespace

TEST_F(DesktopPlatform, ADialogThatIgnoresItsCloseBoxIsEndedAndSaysSo) {
    PlatformRegisterDialog(700,
                           CentredDialog("Stubborn", 120, 40, {Button(IDOK, "OK", BS_DEFPUSHBUTTON, 40, 20, 40, 14)}));
    int frames = 0;
    PlatformDesktopSetFrameHook([&] {
        HWND dialog = GetActiveWindow();
        if (PlatformGetDialogResourceId(dialog) != 700) return;
        if (++frames == 2) {
            SDL_Event e{};
            e.type = SDL_WINDOWEVENT;
            e.window.windowID = PlatformDesktopWindowId(dialog);
            e.window.event = SDL_WINDOWEVENT_CLOSE;
            SDL_PushEvent(&e);
        }
        if (frames > 600) EndDialog(dialog, 99);  // bounded: the close never arrived
    });
    testing::internal::CaptureStderr();
    const INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(700), nullptr, Stubborn, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_NE(said.find("dialog 700 did not end on its close box"), std::string::npos) << said;
}

namespace {

// Ends the dialog with the id of the button clicked.
INT_PTR CALLBACK EndsOnCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_COMMAND) return message == WM_INITDIALOG;
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
}

}  // namespace

TEST_F(DesktopPlatform, ALostContextAnswersTheDialogAsWithoutADisplay) {
    PlatformRegisterDialog(701, CentredDialog("Lost", 120, 40, {Button(IDOK, "OK", BS_DEFPUSHBUTTON, 40, 20, 40, 14)}));
    int frames = 0;
    PlatformDesktopSetFrameHook([&] {
        HWND dialog = GetActiveWindow();
        if (PlatformGetDialogResourceId(dialog) != 701) return;
        if (++frames == 2) PlatformDesktopLoseContext();
        if (frames > 600) EndDialog(dialog, 99);  // bounded: the loss was never noticed
    });
    testing::internal::CaptureStderr();
    const INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(701), nullptr, EndsOnCommand, 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, IDOK);  // the default button, as headless answers it
    EXPECT_NE(said.find("the OpenGL context was lost"), std::string::npos) << said;
    EXPECT_NE(said.find("dialog 701 lost its drawing; answering it as without a display"), std::string::npos) << said;

    // The next dialog gets no window at all and is answered at once.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(701), nullptr, EndsOnCommand, 0), IDOK);
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("dialog 701 cannot be shown"), std::string::npos) << said;
}

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// A group box is a frame with its caption on its top line; a click inside
// it, off the controls it groups, commands nothing.
TEST_F(DesktopPlatform, AGroupBoxIsAFrameWithItsCaptionOnTopAndTakesNoClick) {
    PlatformRegisterDialog(703, CentredDialog("Grouped", 160, 90,
                                              {Button(51, "Group", BS_GROUPBOX, 5, 5, 150, 60),
                                               Button(IDOK, "OK", BS_PUSHBUTTON, 60, 70, 40, 14)}));
    int frames = 0;
    RECT box{};
    std::vector<uint32_t> shown;
    int width = 0, height = 0;
    PlatformDesktopSetFrameHook([&] {
        HWND dialog = GetActiveWindow();
        if (PlatformGetDialogResourceId(dialog) != 703) return;
        const uint32_t id = PlatformDesktopWindowId(dialog);
        ++frames;
        if (frames == 2) {
            // The group box in the dialog's client pixels.
            POINT origin{0, 0};
            ClientToScreen(dialog, &origin);
            GetWindowRect(GetDlgItem(dialog, 51), &box);
            box = {box.left - origin.x, box.top - origin.y, box.right - origin.x, box.bottom - origin.y};
            desktop_test::PushMotion(id, (box.left + box.right) / 2, (box.top + box.bottom) / 2, 1, 1);
        }
        if (frames == 4) desktop_test::PushButton(id, (box.left + box.right) / 2, (box.top + box.bottom) / 2, true);
        if (frames == 6) desktop_test::PushButton(id, (box.left + box.right) / 2, (box.top + box.bottom) / 2, false);
        if (frames == 12) PlatformDesktopShownPixels(dialog, &width, &height, &shown);
        if (frames == 14) EndDialog(dialog, 77);
    });
    const INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(703), nullptr, EndsOnCommand, 0);
    EXPECT_EQ(result, 77) << "the click inside the group box ended the dialog with that id";
    ASSERT_GT(width, 0);
    ASSERT_GT(box.right, box.left);
    // Dark caption pixels in the box's top band, near its left; none in the
    // band across its middle (where a button's label would be).
    auto dark = [&](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
                const uint32_t p = shown[size_t(y) * size_t(width) + size_t(x)];
                if ((p >> 16 & 255) + (p >> 8 & 255) + (p & 255) < 150) ++n;
            }
        return n;
    };
    const int middle = (box.top + box.bottom) / 2;
    EXPECT_GT(dark(box.left, box.left + 80, box.top, box.top + 14), 10);
    EXPECT_EQ(dark(box.left + 2, box.right - 2, middle - 8, middle + 8), 0);
    desktop_test::SaveArtifact("group_box_dialog.png", width, height, shown);
}

// Without a usable display, or with a wrong choice, the program says why and
// runs headless to its unattended end.
TEST(DesktopChoice, NoDisplayOrAWrongChoiceRunsHeadlessAndSaysWhy) {
    const struct {
        const char* display;  // null: unset
        const char* backend;  // null: unset
        const char* said;     // on standard error
    } cases[] = {
        {":9999", nullptr, "sdl: no display"},
        {":9999", "sdl", "sdl: no display"},
        {nullptr, "sdl", "sdl: no display"},
        {":9999", "window", "KS_BACKEND=window is neither \"headless\" nor \"sdl\"; running headless"},
    };
    for (const auto& c : cases) {
        ks_test::TempDir dir;
        const std::string exe = desktop_test::GameInFolder(dir.path());
        // A game whose data holds nothing: a player's start without screens
        // that runs on (without any pack it would end at once).
        ASSERT_TRUE(ks_program::WriteEmptyPack(dir.path() + "/data/ks.pak"));
        const std::string err = dir.path() + "/err";
        pid_t pid = fork();
        if (pid == 0) {
            unsetenv("WAYLAND_DISPLAY");
            if (c.display)
                setenv("DISPLAY", c.display, 1);
            else
                unsetenv("DISPLAY");
            if (c.backend)
                setenv("KS_BACKEND", c.backend, 1);
            else
                unsetenv("KS_BACKEND");
            setenv("KS_HEADLESS_FRAMES", "3", 1);
            // Only what it says is read: the smallest frames of the game's shape.
            setenv("KS_HEADLESS_WINDOW", "64x48", 1);
            setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
            if (!freopen(err.c_str(), "w", stderr)) _exit(126);
            if (!freopen("/dev/null", "w", stdout)) _exit(126);
            if (!freopen("/dev/null", "r", stdin)) _exit(126);
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        int status = -1;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the run did not end by itself";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string said = ReadFile(err);
        SCOPED_TRACE(std::string(c.display ? c.display : "(no DISPLAY)") +
                     " KS_BACKEND=" + (c.backend ? c.backend : "(unset)"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find("headless: run closed: frame limit reached"), std::string::npos) << said;
    }
}

namespace {

std::vector<MSG> g_Seen;

LRESULT CALLBACK Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if ((message >= WM_KEYDOWN && message <= WM_SYSKEYUP) || (message >= WM_MOUSEMOVE && message <= WM_XBUTTONUP)) {
        MSG m{};
        m.hwnd = window;
        m.message = message;
        m.wParam = wParam;
        m.lParam = lParam;
        g_Seen.push_back(m);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

SDL_Event Key(uint32_t id, SDL_Scancode scancode, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    return e;
}

}  // namespace

// Keys and the mouse arrive as the Windows messages, parameters packed as
// Windows packs them (worked out by hand from the key's scan code and the
// lParam bits: 0-15 repeat count, 16-23 scan code, 24 extended, 29 Alt held,
// 30 previous state, 31 transition).
TEST_F(DesktopPlatform, KeysAndMouseArriveAsWindowsMessages) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Recorder;
    wc.lpszClassName = "DesktopRecorder";
    ASSERT_TRUE(RegisterClassExA(&wc));
    HWND main = CreateWindowExA(0, "DesktopRecorder", "recorder", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    const uint32_t id = PlatformDesktopWindowId(main);
    ASSERT_NE(id, 0u);
    SetFocus(main);

    const struct {
        SDL_Event event;
        UINT message;
        WPARAM wParam;
        uint32_t lParam;
    } cases[] = {
        {Key(id, SDL_SCANCODE_A, true), WM_KEYDOWN, 'A', 0x001E0001u},
        {Key(id, SDL_SCANCODE_A, true, true), WM_KEYDOWN, 'A', 0x401E0001u},  // auto-repeat
        {Key(id, SDL_SCANCODE_A, false), WM_KEYUP, 'A', 0xC01E0001u},
        {Key(id, SDL_SCANCODE_RCTRL, true), WM_KEYDOWN, VK_CONTROL, 0x011D0001u},
        {Key(id, SDL_SCANCODE_RCTRL, false), WM_KEYUP, VK_CONTROL, 0xC11D0001u},
        {Key(id, SDL_SCANCODE_LALT, true), WM_SYSKEYDOWN, VK_MENU, 0x20380001u},
        {Key(id, SDL_SCANCODE_X, true), WM_SYSKEYDOWN, 'X', 0x202D0001u},  // Alt+X
        {Key(id, SDL_SCANCODE_X, false), WM_SYSKEYUP, 'X', 0xE02D0001u},
        {Key(id, SDL_SCANCODE_LALT, false), WM_SYSKEYUP, VK_MENU, 0xC0380001u},
        {Key(id, SDL_SCANCODE_F10, true), WM_SYSKEYDOWN, VK_F10, 0x00440001u},
        {Key(id, SDL_SCANCODE_F10, false), WM_SYSKEYUP, VK_F10, 0xC0440001u},
        {Key(id, SDL_SCANCODE_KP_ENTER, true), WM_KEYDOWN, VK_RETURN, 0x011C0001u},
        {Key(id, SDL_SCANCODE_KP_ENTER, false), WM_KEYUP, VK_RETURN, 0xC11C0001u},
    };
    for (const auto& c : cases) {
        g_Seen.clear();
        SDL_Event e = c.event;
        SDL_PushEvent(&e);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        // The pointer of the test server may move into the new window: only keys count here.
        g_Seen.erase(
            std::remove_if(g_Seen.begin(), g_Seen.end(), [](const MSG& m) { return m.message == WM_MOUSEMOVE; }),
            g_Seen.end());
        ASSERT_EQ(g_Seen.size(), 1u) << "scancode " << c.event.key.keysym.scancode;
        EXPECT_EQ(g_Seen[0].message, c.message) << "scancode " << c.event.key.keysym.scancode;
        EXPECT_EQ(g_Seen[0].wParam, c.wParam) << "scancode " << c.event.key.keysym.scancode;
        EXPECT_EQ(static_cast<uint32_t>(g_Seen[0].lParam), c.lParam)
            << std::hex << "scancode " << c.event.key.keysym.scancode;
    }
    // Key states follow, generic and side keys alike.
    SDL_Event down = Key(id, SDL_SCANCODE_RSHIFT, true);
    SDL_PushEvent(&down);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetKeyState(VK_RSHIFT), 0);
    EXPECT_GE(GetKeyState(VK_LSHIFT), 0);
    SDL_Event up = Key(id, SDL_SCANCODE_RSHIFT, false);
    SDL_PushEvent(&up);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);

    // The mouse with a visible cursor: client positions as they come.
    g_Seen.clear();
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 30;
    e.button.y = 40;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id;
    e.wheel.y = -2;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONUP;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_X2;
    e.button.x = 31;
    e.button.y = 41;
    SDL_PushEvent(&e);
    for (int i = 0; i < 10; ++i)
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::vector<MSG> mouse;
    for (const MSG& m : g_Seen)
        if (m.message != WM_MOUSEMOVE) mouse.push_back(m);
    ASSERT_EQ(mouse.size(), 3u);
    EXPECT_EQ(mouse[0].message, WM_RBUTTONDOWN);
    EXPECT_EQ(mouse[0].lParam, MAKELPARAM(30, 40));
    EXPECT_EQ(mouse[1].message, WM_MOUSEWHEEL);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(mouse[1].wParam), -240);
    EXPECT_EQ(mouse[2].message, WM_XBUTTONUP);
    EXPECT_EQ(HIWORD(mouse[2].wParam), 2);
    EXPECT_EQ(mouse[2].lParam, MAKELPARAM(31, 41));
    DestroyWindow(main);
    UnregisterClassA("DesktopRecorder", nullptr);
}

// A popup main window that covers the screen is full screen; made smaller,
// it is a window again at its own size.
TEST_F(DesktopPlatform, APopupCoveringTheScreenIsFullScreenAndComesBack) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "DesktopGameWindow";
    ASSERT_TRUE(RegisterClassExA(&wc));
    HWND main = CreateWindowExA(0, "DesktopGameWindow", "game", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    SDL_Window* window = SDL_GetWindowFromID(PlatformDesktopWindowId(main));
    ASSERT_NE(window, nullptr);
    const Uint32 kFull = SDL_WINDOW_FULLSCREEN_DESKTOP;
    EXPECT_EQ(SDL_GetWindowFlags(window) & kFull, 0u);

    ASSERT_TRUE(MoveWindow(main, 0, 0, 1024, 768, TRUE));
    EXPECT_EQ(SDL_GetWindowFlags(window) & kFull, kFull);
    RECT client;
    ASSERT_TRUE(GetClientRect(main, &client));
    EXPECT_EQ(client.right, 1024);  // the program still sees its own size
    EXPECT_EQ(client.bottom, 768);

    ASSERT_TRUE(MoveWindow(main, 10, 10, 640, 480, TRUE));
    EXPECT_EQ(SDL_GetWindowFlags(window) & kFull, 0u);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    // Hidden or minimised it gives the screen back.
    ASSERT_TRUE(MoveWindow(main, 0, 0, 1024, 768, TRUE));
    EXPECT_EQ(SDL_GetWindowFlags(window) & kFull, kFull);
    ShowWindow(main, SW_HIDE);
    EXPECT_EQ(SDL_GetWindowFlags(window) & kFull, 0u);
    DestroyWindow(main);

    // A window with a caption covering the screen stays a window.
    HWND framed = CreateWindowExA(0, "DesktopGameWindow", "framed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1024, 768,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(framed, nullptr);
    window = SDL_GetWindowFromID(PlatformDesktopWindowId(framed));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SDL_GetWindowFlags(window) & kFull, 0u);
    DestroyWindow(framed);
    UnregisterClassA("DesktopGameWindow", nullptr);
}

// The game's window closes while its device still draws: the device's
// context cannot be made current any more, and nothing crashes.
TEST_F(DesktopPlatform, ADeviceOutlivingItsWindowDrawsNothingAndDoesNotCrash) {
    HWND main = ShownPopup("DesktopDeviceWindow", 320, 240);
    ASSERT_NE(main, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = desktop_test::WindowedParameters(main, D3DPRESENT_INTERVAL_DEFAULT);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, main, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
        D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_TRUE(DestroyWindow(main));
    EXPECT_EQ(PlatformDesktopWindowId(main), 0u);
    testing::internal::CaptureStderr();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF405060u, 1.0f, 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStderr();
    device->Release();
    d3d->Release();
    UnregisterClassA("DesktopDeviceWindow", nullptr);
}

// A present with interval ONE or DEFAULT returns at the display's next
// refresh, as the vertical blank it waits for on Windows would let it: at
// most one frame a refresh (60 Hz here: the test server's display gives no
// rate). IMMEDIATE returns at once, and so does every present without the
// desktop backend. The backend's clock is the test's: each frame's drawing
// takes `work` seconds of it, each wait moves it to the time waited for.
TEST_F(DesktopPlatform, PresentsWaitForTheDisplaysRefreshByTheirInterval) {
    HWND main = ShownPopup("DesktopPacedWindow", 64, 48);
    ASSERT_NE(main, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    double now = 100.0;
    std::vector<double> waits;
    // Six presents each: the first is shown at once (at 100 s) and counts
    // the refreshes from there; the others wait for these refreshes.
    const struct {
        UINT interval;
        double work;
        std::vector<int> refreshes;
    } cases[] = {
        {D3DPRESENT_INTERVAL_ONE, 0.005, {1, 2, 3, 4, 5}},      // quicker than a refresh: one frame each
        {D3DPRESENT_INTERVAL_DEFAULT, 0.005, {1, 2, 3, 4, 5}},  // DEFAULT is ONE
        {D3DPRESENT_INTERVAL_ONE, 0.020, {2, 4, 6, 8, 10}},     // slower: the refresh after each frame
        {D3DPRESENT_INTERVAL_ONE, 0.0, {1, 2, 3, 4, 5}},        // no work: still one frame a refresh
        {D3DPRESENT_INTERVAL_IMMEDIATE, 0.005, {}},             // never waits
    };
    const auto presentSix = [&](UINT interval, double work) {
        D3DPRESENT_PARAMETERS pp = desktop_test::WindowedParameters(main, interval);
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, main, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                    &device),
                  D3D_OK);
        for (int frame = 0; frame < 6; ++frame) {
            now += work;
            EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040u, 1.0f, 0), D3D_OK);
            EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        }
        device->Release();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "interval " << c.interval << ", " << c.work << " s a frame");
        // Counted afresh from the first present of each device.
        PlatformDesktopSetPresentClock([&] { return now; },
                                       [&](double until) {
                                           waits.push_back(until);
                                           now = std::max(now, until);
                                       });
        now = 100.0 - c.work;
        waits.clear();
        presentSix(c.interval, c.work);
        ASSERT_EQ(waits.size(), c.refreshes.size());
        for (size_t i = 0; i < waits.size(); ++i) EXPECT_NEAR(waits[i], 100.0 + c.refreshes[i] / 60.0, 1e-9) << i;
    }

    // Headless: no display, no waiting, whatever the interval.
    PlatformSetBackend(nullptr);
    waits.clear();
    presentSix(D3DPRESENT_INTERVAL_ONE, 0.005);
    EXPECT_TRUE(waits.empty());
    PlatformSetBackend(m_Backend);

    PlatformDesktopSetPresentClock(nullptr, nullptr);
    d3d->Release();
    ASSERT_TRUE(DestroyWindow(main));
    UnregisterClassA("DesktopPacedWindow", nullptr);
}
