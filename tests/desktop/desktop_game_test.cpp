// The game on a real (virtual) desktop: launcher answered by synthetic SDL
// events, frames in the main window, keyboard and mouse reaching key states
// and binds, deactivation pausing, closing, and the single-instance rule.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "desktop_support.h"
#include "engine/win32/program_pack.h"
#include "platform/backend_desktop.h"
#include "platform/d3d9.h"
#include "platform/win32.h"
#include "support/support.h"
#include "win32/application.h"
#include "win32/engine.h"
#include "win32/input.h"
#include "win32/launcher.h"
#include "win32/winconsole.h"

namespace {

void PushWindowEvent(uint32_t windowId, Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = windowId;
    e.window.event = what;
    SDL_PushEvent(&e);
}

void PushKey(uint32_t windowId, SDL_Scancode scancode, SDL_Keycode sym, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = windowId;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
}

bool BindDown(const char* name) {
    CBind* bind = g_pCmdManager ? g_pCmdManager->FindBind(name) : nullptr;
    return bind && g_pCmdManager->IsBindDown(bind);
}

class DesktopGame : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TEST_DISPLAY();
        PlatformReset();
        PlatformMciClearLog();
        ResetEngineClocks();
        std::string error;
        m_Backend = PlatformCreateDesktopBackend(&error);
        ASSERT_NE(m_Backend, nullptr) << error;
        PlatformSetBackend(m_Backend);
        g_pWinApplication = &m_App;
        g_pApplication = &m_App;
        // The start-up movies are a test of their own: in a window they
        // would play their 14 s in every start.
        std::filesystem::create_directories(std::filesystem::path(m_Dir.path()) / "data");
        std::ofstream(std::filesystem::path(m_Dir.path()) / "data" / "default.cfg") << "r_playmovies 0\n";
        // A game whose data holds nothing: no screens, and a player's start
        // runs on without them (without any pack it would end at once).
        ASSERT_TRUE(ks_program::WriteEmptyPack(std::filesystem::path(m_Dir.path()) / "data" / "ks.pak"));
    }
    void TearDown() override {
        PlatformSetMoviePictureHook(nullptr);
        PlatformDesktopSetFrameHook(nullptr);
        if (g_pEngine) m_App.Destroy();
        g_pWinApplication = nullptr;
        g_pApplication = nullptr;
        PlatformDestroyDesktopBackend(m_Backend);
        PlatformReset();
        PlatformMciClearLog();
        ResetEngineClocks();
    }
    // Create, command line and Init as the program entry runs them; the
    // launcher is answered by clicking its Start button.
    void StartThroughTheLauncher() {
        int frames = 0;
        bool clicked = false;
        PlatformDesktopSetFrameHook([&] {
            HWND dialog = GetActiveWindow();
            if (PlatformGetDialogResourceId(dialog) != kLauncherDialogId) return;
            const uint32_t id = PlatformDesktopWindowId(dialog);
            ++frames;
            if (frames == 3) {
                // What the person sees: the banner, the two lists and the buttons.
                int w = 0, h = 0;
                std::vector<uint32_t> pixels;
                ASSERT_TRUE(PlatformDesktopScreenshot(dialog, &w, &h, &pixels));
                m_LauncherShot = desktop_test::SaveArtifact("launcher.png", w, h, pixels);
                EXPECT_GT(desktop_test::DistinctColours(pixels), 8u) << "the launcher looks blank: " << m_LauncherShot;
                m_LauncherSeen = true;
            }
            if (frames == 3 && m_OnLauncherShown) m_OnLauncherShown();
            if (frames == 4 && !clicked) {
                RECT button, client = {0, 0, 0, 0};
                POINT origin = {0, 0};
                ASSERT_TRUE(GetWindowRect(GetDlgItem(dialog, IDOK), &button));
                ClientToScreen(dialog, &origin);
                (void)client;
                const int x = (button.left + button.right) / 2 - origin.x;
                const int y = (button.top + button.bottom) / 2 - origin.y;
                desktop_test::PushMotion(id, x, y, 0, 0);
                desktop_test::PushButton(id, x, y, true);
                desktop_test::PushButton(id, x, y, false);
                clicked = true;
            }
            if (frames > 600) EndDialog(dialog, 2);  // bounded: the click never arrived
        });
        ASSERT_EQ(m_App.Create(nullptr), 0);
        ASSERT_NE(g_pEngine, nullptr);
        g_pEngine->ParseCommandLine(("\"" + m_Dir.path() + "/kestrane\"").c_str());
        ASSERT_EQ(m_App.Init(), 0);
        PlatformDesktopSetFrameHook(nullptr);
        ASSERT_TRUE(m_LauncherSeen);
        ASSERT_LE(frames, 600) << "the click on Start did not end the launcher";
    }

    ks_test::TempDir m_Dir;
    CWinApplication m_App;
    PlatformBackend* m_Backend = nullptr;
    bool m_LauncherSeen = false;
    std::string m_LauncherShot;
    // Runs once while the launcher is shown, before Start is clicked.
    std::function<void()> m_OnLauncherShown;
};

// What the display shows of the console: the dialog face at its top left
// corner and the white output area in its middle, read from the X server
// (not drawn again for the question). False with the reason in *why.
bool ConsoleShownPainted(HWND console, const std::string& artifact, std::string* why) {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    if (!PlatformDesktopShownPixels(console, &w, &h, &pixels) || w < 100 || h < 100) {
        *why = "the console's window cannot be read";
        return false;
    }
    const std::string path = desktop_test::SaveArtifact(artifact, w, h, pixels);
    auto near = [](uint32_t got, uint32_t want) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 8)
                return false;
        return true;
    };
    const uint32_t face = pixels[size_t(3) * w + 3] & 0xFFFFFFu, middle = pixels[size_t(h / 3) * w + w / 2] & 0xFFFFFFu;
    // The face colour (0.83, 0.82, 0.78) and the output area's white.
    if (!near(face, 0xD4D1C7u) || !near(middle, 0xFFFFFFu)) {
        char text[160];
        snprintf(text, sizeof text, "corner %06X, middle %06X in %s", face, middle, path.c_str());
        *why = text;
        return false;
    }
    return true;
}

}  // namespace

// In a window the three start-up movies play, in the main window, at their
// own pace; a press of Escape on the keyboard ends each one and the next
// follows. What the window shows in the intro is kept as a picture.
//
// Escape is pressed at a picture the window shows, chosen by its time in the
// movie: on a busy machine a play falls behind and shows only the latest
// picture due (the logo once showed 2 of its 75 before its end), so a
// picture's number may never come. The logo and the card are broken at their
// first picture, the intro at its first once the title is in (1.2 s); none
// of these is a movie's last, so the play cannot end before it takes the key.
TEST_F(DesktopGame, TheStartUpMoviesPlayInTheWindowAndEscapeSkipsEach) {
    // The shipped movies beside the program (in its data folder).
    const std::string video = m_Dir.path() + "/data/video/";
    std::filesystem::create_directories(video);
    for (const char* movie : {"logo.mpg", "studio.mpg", "intro.mpg"}) {
        ASSERT_TRUE(std::filesystem::exists(std::string("data/video/") + movie))
            << "the movies are not built (ks_movies)";
        std::filesystem::copy_file(std::string("data/video/") + movie, video + movie);
    }
    std::ofstream(std::filesystem::path(m_Dir.path()) / "data" / "default.cfg") << "r_playmovies 1\n";
    struct Press {
        std::string file;
        long picture;
        double seconds;
    };
    std::vector<Press> pressed;
    std::string shot;
    size_t colours = 0;
    PlatformSetMoviePictureHook([&](const std::string& file, long picture, double seconds) {
        const bool intro = file == video + "intro.mpg";
        if (intro ? seconds < 1.2 : picture != 1) return;
        if (!pressed.empty() && pressed.back().file == file) return;  // pressed already; its key is on the way
        HWND main = m_App.GetHWnd();
        if (intro) {
            int w = 0, h = 0;
            std::vector<uint32_t> pixels;
            if (PlatformDesktopShownPixels(main, &w, &h, &pixels)) {
                shot = desktop_test::SaveArtifact("intro_movie_in_window.png", w, h, pixels);
                colours = desktop_test::DistinctColours(pixels);
            }
        }
        pressed.push_back({file, picture, seconds});
        const uint32_t id = PlatformDesktopWindowId(main);
        PushKey(id, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, true);
        PushKey(id, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, false);
    });
    testing::internal::CaptureStderr();
    StartThroughTheLauncher();
    const std::string said = testing::internal::GetCapturedStderr();
    PlatformSetMoviePictureHook(nullptr);
    const std::string movies[] = {video + "logo.mpg", video + "studio.mpg", video + "intro.mpg"};
    ASSERT_EQ(pressed.size(), 3u) << said;
    for (size_t m = 0; m < 3; ++m) {
        SCOPED_TRACE(movies[m]);
        EXPECT_EQ(pressed[m].file, movies[m]);
        // Each movie ends at the picture Escape was pressed at, not at its end.
        const std::string line = "movie: " + movies[m] + ": broken by key 27 after " +
                                 std::to_string(pressed[m].picture) + " pictures shown\n";
        EXPECT_NE(said.find(line), std::string::npos) << line << said;
    }
    EXPECT_EQ(said.find("played to its end"), std::string::npos) << said;
    EXPECT_FALSE(shot.empty()) << "the main window could not be read";
    EXPECT_GT(colours, 40u) << "the window does not show the intro: " << shot;
    EXPECT_EQ(IntroVideoCount(), 0);
}

TEST_F(DesktopGame, LauncherStartOpensTheWindowThatShowsPresentedFrames) {
    StartThroughTheLauncher();
    HWND main = m_App.GetHWnd();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_NE(PlatformDesktopWindowId(main), 0u);
    EXPECT_EQ(LauncherVarValue("r_fullscreen"), 0.0f);  // Start with the first mode: windowed

    // A device on the main window: left half red, right half blue; drawn
    // through the device's own context on the window, and recorded only
    // (the backend then shows the presented memory).
    RECT client;
    ASSERT_TRUE(GetClientRect(main, &client));
    const LONG w = client.right, h = client.bottom;
    const struct {
        const char* render;  // KS_D3D9_RENDER
        const char* artifact;
    } ways[] = {{nullptr, "main_window.png"}, {"record", "main_window_from_memory.png"}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.artifact);
        if (way.render)
            setenv("KS_D3D9_RENDER", way.render, 1);
        else
            unsetenv("KS_D3D9_RENDER");
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = desktop_test::WindowedParameters(main, D3DPRESENT_INTERVAL_DEFAULT);
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, main, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                    &device),
                  D3D_OK);
        D3DRECT left = {0, 0, w / 2, h};
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF2040C0u, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->Clear(1, &left, D3DCLEAR_TARGET, 0xFFC02020u, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

        int sw = 0, sh = 0;
        std::vector<uint32_t> shot;
        ASSERT_TRUE(PlatformDesktopScreenshot(main, &sw, &sh, &shot));
        const std::string path = desktop_test::SaveArtifact(way.artifact, sw, sh, shot);
        ASSERT_EQ(sw, w);
        ASSERT_EQ(sh, h);
        auto near = [](uint32_t got, uint32_t want) {
            for (int shift = 0; shift < 24; shift += 8) {
                const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
                if (std::abs(a - b) > 8) return false;
            }
            return true;
        };
        EXPECT_TRUE(near(shot[size_t(h / 2) * w + w / 4], 0xC02020u))
            << std::hex << shot[size_t(h / 2) * w + w / 4] << " in " << path;
        EXPECT_TRUE(near(shot[size_t(h / 2) * w + 3 * w / 4], 0x2040C0u))
            << std::hex << shot[size_t(h / 2) * w + 3 * w / 4] << " in " << path;
        device->Release();
        d3d->Release();
    }
    unsetenv("KS_D3D9_RENDER");
}

TEST_F(DesktopGame, KeysMouseActivationAndCloseReachTheGame) {
    StartThroughTheLauncher();
    HWND main = m_App.GetHWnd();
    const uint32_t id = PlatformDesktopWindowId(main);
    ASSERT_NE(id, 0u);
    RECT client;
    ASSERT_TRUE(GetClientRect(main, &client));
    const int cx = client.right / 2, cy = client.bottom / 2;

    int step = 0, frames = 0, moves = 0;
    PlatformDesktopSetFrameHook([&] {
        if (++frames > 3000) {  // bounded: something never arrived
            ADD_FAILURE() << "stuck at step " << step;
            PostMessageA(main, WM_CLOSE, 0, 0);
            PlatformDesktopSetFrameHook(nullptr);
            return;
        }
        switch (step) {
            case 0:
                PushKey(id, SDL_SCANCODE_W, SDLK_w, true);
                ++step;
                break;
            case 1:
                if (!g_pInput->IsKeyDown('W')) return;  // not yet through the queue
                EXPECT_LT(GetKeyState('W'), 0);
                EXPECT_TRUE(BindDown("forward"));
                PushKey(id, SDL_SCANCODE_W, SDLK_w, false);
                ++step;
                break;
            case 2:
                desktop_test::PushMotion(id, cx + 10, cy + 5, 10, 5);
                ++step;
                break;
            case 3: {
                EXPECT_GE(GetKeyState('W'), 0);
                // The game skips the move that echoes its own re-centring, and
                // the first move after start is measured from where it put the
                // cursor: a few moves until one reads as motion from the centre.
                int32_t delta[2] = {0, 0};
                g_pInput->GetMouseDelta(delta);
                if (delta[0] != 10 || delta[1] != 5) {
                    ASSERT_LT(++moves, 5)
                        << "the mouse motion never arrived as (10, 5): " << delta[0] << ", " << delta[1];
                    step = 2;
                    return;
                }
                desktop_test::PushButton(id, cx, cy, true);
                ++step;
                break;
            }
            case 4:
                if (!g_pInput->IsKeyDown(VK_LBUTTON)) return;
                EXPECT_TRUE(BindDown("action1"));
                desktop_test::PushButton(id, cx, cy, false);
                PushWindowEvent(id, SDL_WINDOWEVENT_FOCUS_LOST);
                ++step;
                break;
            case 5:
                if (m_App.IsActive()) return;
                EXPECT_EQ(g_pEngine->IsPaused(), 1);
                PushWindowEvent(id, SDL_WINDOWEVENT_FOCUS_GAINED);
                ++step;
                break;
            case 6:
                if (!m_App.IsActive()) return;
                EXPECT_EQ(g_pEngine->IsPaused(), 0);
                PushWindowEvent(id, SDL_WINDOWEVENT_CLOSE);  // the close box
                ++step;
                break;
            default: break;
        }
    });
    EXPECT_EQ(m_App.Run(), 0);
    EXPECT_EQ(step, 7);
    PlatformDesktopSetFrameHook(nullptr);
    m_App.Destroy();
    EXPECT_EQ(PlatformDesktopWindowId(main), 0u) << "the SDL window outlived the main window";
}

TEST_F(DesktopGame, ConsoleWindowTakesTypedLinesAndEscapeHidesIt) {
    StartThroughTheLauncher();
    HWND main = m_App.GetHWnd();
    ASSERT_NE(g_pWinConsole, nullptr);
    g_pWinConsole->Show();
    HWND console = g_pWinConsole->GetDialog();
    const uint32_t id = PlatformDesktopWindowId(console);
    ASSERT_NE(id, 0u) << "the shown console has no window";

    const struct {
        SDL_Scancode scancode;
        SDL_Keycode sym;
    } typed[] = {{SDL_SCANCODE_E, SDLK_e}, {SDL_SCANCODE_C, SDLK_c},          {SDL_SCANCODE_H, SDLK_h},
                 {SDL_SCANCODE_O, SDLK_o}, {SDL_SCANCODE_SPACE, SDLK_SPACE},  {SDL_SCANCODE_H, SDLK_h},
                 {SDL_SCANCODE_I, SDLK_i}, {SDL_SCANCODE_RETURN, SDLK_RETURN}};
    auto output = [&] {
        char text[4096] = "";
        GetDlgItemTextA(console, CWinConsole::kOutputId, text, sizeof text);
        return std::string(text);
    };
    int step = 0, frames = 0;
    std::string shot;
    PlatformDesktopSetFrameHook([&] {
        if (++frames > 300) {
            char input[256] = "";
            GetDlgItemTextA(console, CWinConsole::kInputId, input, sizeof input);
            ADD_FAILURE() << "stuck at step " << step << "; active " << m_App.IsActive() << ", input \"" << input
                          << "\", console output:\n"
                          << output();
            PostMessageA(main, WM_CLOSE, 0, 0);
            PlatformDesktopSetFrameHook(nullptr);
            return;
        }
        switch (step) {
            case 0:
                for (const auto& k : typed) {
                    PushKey(id, k.scancode, k.sym, true);
                    PushKey(id, k.scancode, k.sym, false);
                }
                ++step;
                break;
            case 1: {
                if (output().find("]echo hi") == std::string::npos) return;
                int w = 0, h = 0;
                std::vector<uint32_t> pixels;
                ASSERT_TRUE(PlatformDesktopScreenshot(console, &w, &h, &pixels));
                shot = desktop_test::SaveArtifact("console.png", w, h, pixels);
                EXPECT_GT(desktop_test::DistinctColours(pixels), 4u) << "the console looks blank: " << shot;
                PushKey(id, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, true);
                PushKey(id, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, false);
                ++step;
                break;
            }
            case 2:
                if (IsWindowVisible(console)) return;
                EXPECT_TRUE(SDL_GetWindowFlags(SDL_GetWindowFromID(id)) & SDL_WINDOW_HIDDEN);
                PostMessageA(main, WM_CLOSE, 0, 0);
                ++step;
                break;
            default: break;
        }
    });
    EXPECT_EQ(m_App.Run(), 0);
    EXPECT_EQ(step, 3);
}

// The developer console as a person sees it on the display: painted beside
// the launcher (developer mode, set in the test's configuration, shows it
// before the launcher opens), opened by
// the key left of 1 (bound to con_toggle in the sample dev.cfg) after a map
// load hid it, painted over the game's frames, and a variable typed into it
// (the underscore needs Shift) is set.
TEST_F(DesktopGame, ConsoleIsPaintedBesideTheLauncherAndTheKeyLeftOfOneOpensIt) {
    const std::filesystem::path sample =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "data" / "dev.cfg";
    ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
    std::filesystem::create_directories(std::filesystem::path(m_Dir.path()) / "data");
    std::filesystem::copy_file(sample, std::filesystem::path(m_Dir.path()) / "data" / "dev.cfg");
    // A developer start, as data/developer.cfg makes one.
    std::ofstream(std::filesystem::path(m_Dir.path()) / "data" / "default.cfg") << "com_developer 1\nr_playmovies 0\n";

    std::string why;
    bool underLauncher = false;
    m_OnLauncherShown = [&] {
        ASSERT_NE(g_pWinConsole, nullptr);
        ASSERT_TRUE(g_pWinConsole->IsVisible()) << "developer mode shows the console at start";
        underLauncher = ConsoleShownPainted(g_pWinConsole->GetDialog(), "console_beside_launcher.png", &why);
        EXPECT_TRUE(underLauncher) << why;
    };
    StartThroughTheLauncher();
    ASSERT_TRUE(underLauncher);
    HWND main = m_App.GetHWnd();
    HWND console = g_pWinConsole->GetDialog();
    const uint32_t mainId = PlatformDesktopWindowId(main);
    ASSERT_NE(mainId, 0u);
    // A loaded map hides the console.
    g_pWinConsole->Hide();
    CCvar* fov = g_pCmdManager->FindCvar("cg_fov");
    ASSERT_NE(fov, nullptr);
    ASSERT_NE(fov->GetFloatVal(), 75.0f);

    int step = 0, frames = 0, shown = 0;
    PlatformDesktopSetFrameHook([&] {
        if (++frames > 600) {
            ADD_FAILURE() << "stuck at step " << step;
            PostMessageA(main, WM_CLOSE, 0, 0);
            PlatformDesktopSetFrameHook(nullptr);
            return;
        }
        switch (step) {
            case 0:
                if (!m_App.IsActive()) {
                    if (frames % 20 == 1)
                        PushWindowEvent(mainId, SDL_WINDOWEVENT_FOCUS_GAINED);  // the person clicks it
                    return;
                }
                PushKey(mainId, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, true);
                PushKey(mainId, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, false);
                ++step;
                break;
            case 1: {
                if (!g_pWinConsole->IsVisible()) return;
                // A few frames of the game and the console, then what the display shows.
                if (++shown < 5) return;
                EXPECT_TRUE(ConsoleShownPainted(console, "console_raised.png", &why)) << why;
                const uint32_t id = PlatformDesktopWindowId(console);
                const struct {
                    SDL_Scancode scancode;
                    SDL_Keycode sym;
                    bool shift;
                } typed[] = {{SDL_SCANCODE_C, SDLK_c, false},         {SDL_SCANCODE_G, SDLK_g, false},
                             {SDL_SCANCODE_MINUS, SDLK_MINUS, true},  {SDL_SCANCODE_F, SDLK_f, false},
                             {SDL_SCANCODE_O, SDLK_o, false},         {SDL_SCANCODE_V, SDLK_v, false},
                             {SDL_SCANCODE_SPACE, SDLK_SPACE, false}, {SDL_SCANCODE_7, SDLK_7, false},
                             {SDL_SCANCODE_5, SDLK_5, false},         {SDL_SCANCODE_RETURN, SDLK_RETURN, false}};
                for (const auto& k : typed) {
                    if (k.shift) PushKey(id, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true);
                    PushKey(id, k.scancode, k.sym, true);
                    PushKey(id, k.scancode, k.sym, false);
                    if (k.shift) PushKey(id, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, false);
                }
                ++step;
                break;
            }
            case 2:
                if (fov->GetFloatVal() != 75.0f) return;
                PostMessageA(main, WM_CLOSE, 0, 0);
                ++step;
                break;
            default: break;
        }
    });
    EXPECT_EQ(m_App.Run(), 0);
    EXPECT_EQ(step, 3);
}

TEST_F(DesktopGame, MainWindowFollowsTheWindowsCallsAndAPersonsResize) {
    StartThroughTheLauncher();
    HWND main = m_App.GetHWnd();
    SDL_Window* window = SDL_GetWindowFromID(PlatformDesktopWindowId(main));
    ASSERT_NE(window, nullptr);
    // Started at the launcher's first mode, the test server's own 1024 x 768:
    // the window is that mode's size (made at 800 x 600, it once stayed so).
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Kestrane");

    // The game's calls reach the window.
    ASSERT_TRUE(MoveWindow(main, 0, 0, 640, 480, TRUE));
    ASSERT_TRUE(SetWindowTextA(main, "Kestrana \xe9"));  // Western code page: e acute
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Kestrana \xc3\xa9");
    ShowWindow(main, SW_HIDE);
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
    ShowWindow(main, SW_SHOW);
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN);

    // A person drags the frame: the client area and WM_SIZE follow. The
    // window's own size and show changes reach the desktop first (leaving
    // the full screen it had at the desktop's size sends a size of its own).
    desktop_test::SyncWindowEvents(window);
    MSG pending;
    PeekMessageA(&pending, nullptr, 0, 0, PM_NOREMOVE);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = PlatformDesktopWindowId(main);
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 700;
    e.window.data2 = 500;
    SDL_PushEvent(&e);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // lets the desktop's events in
    RECT client;
    ASSERT_TRUE(GetClientRect(main, &client));
    EXPECT_EQ(client.right, 700);
    EXPECT_EQ(client.bottom, 500);
}

TEST_F(DesktopGame, LauncherTextureListIsChosenWithTheMouse) {
    // Click the texture list open, click its third entry, then "Start".
    int frames = 0, step = 0;
    PlatformDesktopSetFrameHook([&] {
        HWND dialog = GetActiveWindow();
        if (PlatformGetDialogResourceId(dialog) != kLauncherDialogId) return;
        const uint32_t id = PlatformDesktopWindowId(dialog);
        POINT origin = {0, 0};
        ClientToScreen(dialog, &origin);
        auto centre = [&](int control, int* x, int* y) {
            RECT r;
            GetWindowRect(GetDlgItem(dialog, control), &r);
            *x = (r.left + r.right) / 2 - origin.x;
            *y = (r.top + r.bottom) / 2 - origin.y;
        };
        int x = 0, y = 0;
        if (++frames > 600) EndDialog(dialog, 2);  // bounded
        if (frames % 5 != 0) return;               // a few frames for each click to be drawn
        switch (step) {
            case 0: {
                // A drop-down list's window also spans its dropped list: the
                // field is its top line.
                RECT r;
                GetWindowRect(GetDlgItem(dialog, kLauncherTextureList), &r);
                x = (r.left + r.right) / 2 - origin.x;
                y = r.top - origin.y + 8;
                desktop_test::PushMotion(id, x, y, 0, 0);
                desktop_test::PushButton(id, x, y, true);
                desktop_test::PushButton(id, x, y, false);
                ++step;
                break;
            }
            case 1: {
                // The open list hangs below the field (19 pixels high), one
                // text line per entry, or above it when the window is too low.
                RECT r;
                GetWindowRect(GetDlgItem(dialog, kLauncherTextureList), &r);
                RECT client;
                GetClientRect(dialog, &client);
                const int line = 17, entries = 3, top = r.top - origin.y, below = top + 19;
                x = (r.left + r.right) / 2 - origin.x;
                if (below + entries * line <= client.bottom)
                    y = below + 2 * line + line / 2;
                else
                    y = top - (entries - 2) * line + line / 2;
                int w = 0, h = 0;
                std::vector<uint32_t> pixels;
                if (PlatformDesktopScreenshot(dialog, &w, &h, &pixels))
                    desktop_test::SaveArtifact("launcher_texture_list.png", w, h, pixels);
                desktop_test::PushMotion(id, x, y, 0, 0);
                desktop_test::PushButton(id, x, y, true);
                desktop_test::PushButton(id, x, y, false);
                ++step;
                break;
            }
            case 2:
                if (SendDlgItemMessageA(dialog, kLauncherTextureList, CB_GETCURSEL, 0, 0) != 2) return;
                centre(IDOK, &x, &y);
                desktop_test::PushMotion(id, x, y, 0, 0);
                desktop_test::PushButton(id, x, y, true);
                desktop_test::PushButton(id, x, y, false);
                ++step;
                break;
            default: break;
        }
    });
    ASSERT_EQ(m_App.Create(nullptr), 0);
    g_pEngine->ParseCommandLine(("\"" + m_Dir.path() + "/kestrane\"").c_str());
    ASSERT_EQ(m_App.Init(), 0);
    PlatformDesktopSetFrameHook(nullptr);
    EXPECT_EQ(step, 3);
    EXPECT_LE(frames, 600) << "the launcher did not end on Start";
    EXPECT_EQ(LauncherVarValue("r_texturequality"), 2.0f);
    EXPECT_TRUE(IsWindowVisible(m_App.GetHWnd()));
}

TEST_F(DesktopGame, ClosingTheLauncherWindowExitsWithoutTheMainWindow) {
    PlatformDesktopSetFrameHook([] {
        HWND dialog = GetActiveWindow();
        if (PlatformGetDialogResourceId(dialog) == kLauncherDialogId)
            PushWindowEvent(PlatformDesktopWindowId(dialog), SDL_WINDOWEVENT_CLOSE);
    });
    ASSERT_EQ(m_App.Create(nullptr), 0);
    g_pEngine->ParseCommandLine(("\"" + m_Dir.path() + "/kestrane\"").c_str());
    ASSERT_EQ(m_App.Init(), 0);
    EXPECT_FALSE(IsWindowVisible(m_App.GetHWnd()));
    EXPECT_EQ(m_App.Run(), 0);  // the launcher's Exit asked to quit
}

namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts the built program with the desktop backend; standard error to err.
pid_t StartProgram(const std::string& runDir, const std::string& err, const std::string& extra) {
    // The game beside the run folder, with a data folder of its own.
    const std::string exe = desktop_test::GameInFolder(std::filesystem::path(runDir).parent_path().string());
    pid_t pid = fork();
    if (pid == 0) {
        setenv("KS_BACKEND", "sdl", 1);
        setenv("XDG_RUNTIME_DIR", runDir.c_str(), 1);
        unsetenv("KS_HEADLESS_FRAMES");
        unsetenv("KS_HEADLESS_SECONDS");
        if (!extra.empty()) putenv(const_cast<char*>(extra.c_str()));
        if (!freopen(err.c_str(), "w", stderr)) _exit(126);
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Exit code, 128 + signal after a signal, or -1 after timeout seconds (killed then).
int WaitFor(pid_t pid, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The first shown window named exactly `name` on the display, waited for
// (at most two minutes, a guard against a hung program); "" when none came.
std::string WaitForShownWindow(const std::string& display, const std::string& name) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        std::string out;
        if (FILE* pipe = popen(
                ("DISPLAY=" + display + " xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null").c_str(),
                "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
            pclose(pipe);
        }
        if (!out.empty()) return out.substr(0, out.find('\n'));
        if (std::chrono::steady_clock::now() > until) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

TEST(DesktopProgram, SecondInstanceIsRefusedAndTerminateClosesTheFirst) {
    REQUIRE_TEST_DISPLAY();
    ks_test::TempDir dir;
    std::filesystem::create_directories(dir.path() + "/run");
    const std::string firstErr = dir.path() + "/first.err", secondErr = dir.path() + "/second.err";
    // The first copy sits in its launcher, waiting for a person.
    pid_t first = StartProgram(dir.path() + "/run", firstErr, "");
    ASSERT_GT(first, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ReadFile(firstErr).find("build 624") == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) {
            kill(first, SIGKILL);
            waitpid(first, nullptr, 0);
            FAIL() << "the first copy never started:\n" << ReadFile(firstErr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ReadFile(firstErr).find("running headless"), std::string::npos) << ReadFile(firstErr);

    // The second copy's box is answered by the scripted answer.
    static std::string answer = "KS_HEADLESS_MESSAGEBOX=1";
    pid_t second = StartProgram(dir.path() + "/run", secondErr, answer);
    EXPECT_EQ(WaitFor(second, 120), 4);
    const std::string err = ReadFile(secondErr);
    EXPECT_NE(err.find("Error: Kestrane is already running"), std::string::npos) << err;
    EXPECT_EQ(err.find("build 624"), std::string::npos) << err;

    // From another runtime folder the single-copy mutex does not meet the
    // first copy's, and the data folder's lock turns the copy away before
    // its launcher. Its box is a window on the desktop, the person's to
    // answer (the copy waits for it): Enter takes its button.
    if (std::system("command -v xdotool >/dev/null 2>&1 && command -v xwd >/dev/null 2>&1") == 0) {
        const std::string elsewhere = dir.path() + "/elsewhere", thirdErr = dir.path() + "/third.err";
        std::filesystem::create_directories(elsewhere);
        pid_t third = StartProgram(elsewhere, thirdErr, "");
        ASSERT_GT(third, 0);
        const std::string display = desktop_test::TestDisplay(nullptr);
        const std::string box = WaitForShownWindow(display, "Error");
        ASSERT_FALSE(box.empty()) << "no box on the desktop:\n" << ReadFile(thirdErr);
        EXPECT_EQ(waitpid(third, nullptr, WNOHANG), 0) << "the copy ended before its box was answered";
        // What the person sees, once the box has drawn itself.
        desktop_test::FrameWatch frames(display, std::stoul(box));
        ASSERT_EQ(frames.Why(), "");
        ASSERT_TRUE(frames.Wait(2, 120)) << ReadFile(thirdErr);
        std::error_code ec;
        std::filesystem::create_directories("artifacts/desktop", ec);
        const std::string shot = "artifacts/desktop/already_running_box.png";
        EXPECT_EQ(std::system(("DISPLAY=" + display + " xwd -silent -id " + box + " | xwdtopnm 2>/dev/null | " +
                               "pnmtopng > " + shot)
                                  .c_str()),
                  0);
        EXPECT_GT(std::filesystem::file_size(shot, ec), 1000u) << shot;
        // (xdotool's key-up then meets no window: the box ended on the key-down.)
        std::system(("DISPLAY=" + display + " xdotool key --window " + box + " Return 2>/dev/null").c_str());
        EXPECT_EQ(WaitFor(third, 120), 4) << ReadFile(thirdErr);
        const std::string said = ReadFile(thirdErr);
        EXPECT_NE(said.find("ERROR: another copy of the game uses the data folder"), std::string::npos) << said;
        EXPECT_NE(said.find("Error: Kestrane is already running"), std::string::npos) << said;
        EXPECT_EQ(said.find("build 624"), std::string::npos) << "the copy turned away started:\n" << said;
    }

    // SIGTERM closes the first copy as its window would, launcher and all.
    kill(first, SIGTERM);
    EXPECT_EQ(WaitFor(first, 120), 0) << ReadFile(firstErr);
}
