// The application shell on the headless platform: launcher answers, window,
// intro movies (the shipped ones, played through the media commands), main
// loop, activation and the clipboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/cmd/cmdexec.h"
#include "core/util/mempool.h"
#include "core/util/timer.h"
#include "core/sys/camera/camera.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxraster.h"
#include "platform/d3d9_standin.h"
#include "platform/dialog_script.h"
#include "platform/win32.h"
#include "program_pack.h"
#include "support/picture.h"
#include "support/sample_data.h"
#include "support/support.h"
#include "win32/application.h"
#include "win32/engine.h"
#include "win32/input.h"
#include "win32/launcher.h"

namespace {

// The cursor's show count, read without changing it.
int CursorCount() {
    int count = ShowCursor(TRUE);
    ShowCursor(FALSE);
    return count - 1;
}

class Application : public testing::Test {
protected:
    void SetUp() override {
        m_WorkingDir = std::filesystem::current_path();
        PlatformReset();
        PlatformMciClearLog();
        ResetEngineClocks();
        g_pWinApplication = &m_App;
        g_pApplication = &m_App;
        // The exit code is the process's: a test that started the engine
        // before this one (without the pack, say) may have left one set.
        g_ProgramExitCode = 0;
    }
    void TearDown() override {
        PlatformSetMoviePictureHook(nullptr);
        unsetenv(kHeadlessMoviesVariable);
        if (g_pEngine) m_App.Destroy();
        g_pWinApplication = nullptr;
        g_pApplication = nullptr;
        PlatformReset();
        PlatformMciClearLog();
        ResetEngineClocks();
        std::filesystem::current_path(m_WorkingDir);
    }
    // Create, command line (the executable in a fresh folder, then options)
    // and Init, as the program entry runs them.
    void Start(const std::string& options = "") {
        // A game whose data holds nothing: no screens, and a player's start
        // runs on without them (without any pack it would end at once).
        std::filesystem::create_directories(m_Program + "/data");
        ASSERT_TRUE(ks_program::WriteEmptyPack(m_Program + "/data/ks.pak"));
        testing::internal::CaptureStderr();
        ASSERT_EQ(m_App.Create(nullptr), 0);
        ASSERT_NE(g_pEngine, nullptr);
        g_pEngine->ParseCommandLine(("\"" + m_Program + "/kestrane\" " + options).c_str());
        ASSERT_EQ(m_App.Init(), 0);
        m_Log = testing::internal::GetCapturedStderr();
    }
    // The program in a folder whose name has a blank, beside its data folder
    // with the shipped start-up movies, and the working directory elsewhere
    // (a folder without data/, as scripts/run.sh starts the game from the
    // clone's top): the movies must be found beside the program.
    void ProgramWithMoviesStartedElsewhere() {
        m_Program = m_Dir.path() + "/my game";
        for (const char* movie : {"logo.mpg", "studio.mpg", "intro.mpg"}) {
            const std::filesystem::path built = std::filesystem::path("data/video") / movie;
            ASSERT_TRUE(std::filesystem::exists(built)) << "the movies are not built (ks_movies)";
            std::filesystem::create_directories(m_Program + "/data/video");
            std::filesystem::copy_file(built, m_Program + "/data/video/" + movie);
        }
        std::filesystem::create_directories(m_Dir.path() + "/elsewhere");
        std::filesystem::current_path(m_Dir.path() + "/elsewhere");
    }
    // A start-up movie's path as the program finds it.
    std::string Movie(const char* name) const { return m_Program + "/data/video/" + name; }
    ks_test::TempDir m_Dir;
    std::string m_Program = m_Dir.path();
    std::filesystem::path m_WorkingDir;
    CWinApplication m_App;
    std::string m_Log;
};

}  // namespace

TEST_F(Application, LauncherStartShowsTheWindowPlaysTheMoviesAndRunsFrames) {
    std::vector<std::string> qualities;
    std::string caption;
    LRESULT selected = -5;
    PlatformSetDialogScript(kLauncherDialogId, [&](HWND dialog) {
        char text[64];
        GetWindowTextA(dialog, text, sizeof text);
        caption = text;
        LRESULT n = SendDlgItemMessageA(dialog, kLauncherTextureList, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            SendDlgItemMessageA(dialog, kLauncherTextureList, CB_GETLBTEXT, static_cast<WPARAM>(i),
                                reinterpret_cast<LPARAM>(text));
            qualities.push_back(text);
        }
        selected = SendDlgItemMessageA(dialog, kLauncherTextureList, CB_GETCURSEL, 0, 0);
    });
    Start();
    EXPECT_EQ(caption, "Kestrane");
    EXPECT_EQ(qualities, (std::vector<std::string>{"normal", "1/2 quality", "1/4 quality"}));
    EXPECT_EQ(selected, 0);

    EXPECT_TRUE(g_pEngine->LauncherAccepted());
    EXPECT_EQ(m_App.IsQuitting(), 0);
    EXPECT_EQ(m_App.IsActive(), 1);
    HWND window = m_App.GetHWnd();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetActiveWindow(), window);
    EXPECT_EQ(GetFocus(), window);
    EXPECT_LT(CursorCount(), 0);
    char title[32];
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STREQ(title, "Kestrane");
    EXPECT_EQ(m_App.GetViewportSize()[0], 800);
    EXPECT_EQ(m_App.GetViewportSize()[1], 600);
    EXPECT_EQ(m_App.GetScreenSize()[0], 800);
    EXPECT_EQ(m_App.GetScreenSize()[1], 600);
    EXPECT_NE(m_Log.find("ViewportRes    800    600 "), std::string::npos) << m_Log;
    EXPECT_NE(m_Log.find("build 624 (release)"), std::string::npos) << m_Log;
    EXPECT_NE(m_Log.find(".... game started in "), std::string::npos) << m_Log;
    EXPECT_EQ(g_bEngineStarting, 0);

    // A headless run plays the start-up movies only when asked.
    EXPECT_TRUE(PlatformMciLog().empty());
    EXPECT_EQ(IntroVideoCount(), 0);

    // The main loop runs engine frames until the window is closed.
    PlatformSetUnattendedEnd(5, 0);
    EXPECT_EQ(m_App.Run(), 0);
    EXPECT_EQ(m_App.IsQuitting(), 1);
    EXPECT_GE(g_FrameCount, 5);
    m_App.Destroy();
    EXPECT_EQ(g_pEngine, nullptr);
    EXPECT_EQ(g_pTimer, nullptr);
    EXPECT_EQ(g_pMemPool, nullptr);
    EXPECT_FALSE(IsWindow(window));
    // An accepted launcher saves the configuration at exit.
    EXPECT_TRUE(std::filesystem::exists(m_Dir.path() + "/data/default.cfg"));
}

// Asked for (KS_HEADLESS_MOVIES=1), the three start-up movies play in
// order through the command strings into the main window: Escape after the
// logo's tenth picture ends the logo and the studio's card follows, played
// whole; Escape after the intro's thirtieth picture ends it. The queue is
// empty afterwards, no press of Escape reaches the game, and the window
// shows the intro's last picture shown. With r_playmovies 0 none plays.
// The movies are the ones beside the program, started from elsewhere; the
// blank in the folder's name is quoted in the commands.
TEST_F(Application, AskedForHeadlessTheIntroMoviesPlayAndEscapeEndsEach) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ASSERT_NO_FATAL_FAILURE(ProgramWithMoviesStartedElsewhere());
    setenv(kHeadlessMoviesVariable, "1", 1);
    std::vector<std::string> broken;
    PlatformSetMoviePictureHook([&](const std::string& file, long picture, double) {
        const bool logo = file == Movie("logo.mpg") && picture == 10;
        const bool intro = file == Movie("intro.mpg") && picture == 30;
        if (!logo && !intro) return;
        broken.push_back(file);
        PostMessageA(m_App.GetHWnd(), WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageA(m_App.GetHWnd(), WM_KEYUP, VK_ESCAPE, 0xC0000001);
    });
    Start();
    std::filesystem::current_path(m_WorkingDir);  // the artifacts' folder is there
    PlatformSetMoviePictureHook(nullptr);
    unsetenv(kHeadlessMoviesVariable);
    EXPECT_EQ(broken, (std::vector<std::string>{Movie("logo.mpg"), Movie("intro.mpg")}));
    const std::vector<PlatformMciRecord> mci = PlatformMciLog();
    ASSERT_EQ(mci.size(), 21u);
    const char* const movies[] = {"logo.mpg", "studio.mpg", "intro.mpg"};
    for (size_t m = 0; m < 3; ++m) {
        const std::string device = "\"" + Movie(movies[m]) + "\"";
        EXPECT_EQ(mci[m * 7].command, "open " + device);
        EXPECT_EQ(mci[m * 7 + 2].command, "put " + device + " destination at 0 0 800 600");
        EXPECT_EQ(mci[m * 7 + 4].command, "play  " + device + "  wait");
        EXPECT_EQ(mci[m * 7 + 6].command, "close " + device);
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(mci[m * 7 + i].result, 0u) << mci[m * 7 + i].command;
    }
    EXPECT_NE(m_Log.find("movie: " + Movie("logo.mpg") + ": broken by key 27 after 10 pictures shown\n"),
              std::string::npos)
        << m_Log;
    EXPECT_NE(m_Log.find("movie: " + Movie("studio.mpg") + ": played to its end (75 of 75 pictures shown)\n"),
              std::string::npos)
        << m_Log;
    EXPECT_NE(m_Log.find("movie: " + Movie("intro.mpg") + ": broken by key 27 after 30 pictures shown\n"),
              std::string::npos)
        << m_Log;
    EXPECT_EQ(IntroVideoCount(), 0);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, m_App.GetHWnd(), WM_KEYDOWN, WM_KEYUP, PM_NOREMOVE)) << msg.wParam;
    EXPECT_EQ(g_pInput->IsKeyDown(VK_ESCAPE), 0);
    // The pictures went through the game's device, into its 800 x 600 frame.
    IDirect3DDevice9* device = ksd3d::DeviceOfWindow(m_App.GetHWnd());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ksd3d::PresentCount(device), 10u + 75u + 30u);
    ksd3d::Image shown;
    ASSERT_TRUE(ksd3d::LastPresented(device, &shown));
    ASSERT_EQ(shown.width, 800u);
    ASSERT_EQ(shown.height, 600u);
    std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
    size_t dark = 0;
    for (uint32_t& c : argb) {
        c |= 0xFF000000u;
        if ((c & 0xFFFFFF) < 0x101010) ++dark;
    }
    EXPECT_TRUE(ks_test::WritePng(ks_test::ArtifactPath("intro_movies_last_picture.png"), 800, 600, argb));
    EXPECT_LT(dark, argb.size() / 20) << "the intro's picture covers the frame";
}

// The headless frame limit reached while the movies play closes the program:
// the movie playing then stops and says so with the pictures it showed, and
// each one after it stops before its first picture (none "played to its
// end"). The limit counts the play's passes: the logo (25 pictures a second)
// stops before its last picture.
TEST_F(Application, AFrameLimitDuringTheMoviesStopsThemAndSaysWhy) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ASSERT_NO_FATAL_FAILURE(ProgramWithMoviesStartedElsewhere());
    setenv(kHeadlessMoviesVariable, "1", 1);
    PlatformSetUnattendedEnd(40, 0);
    long logoShown = 0;
    PlatformSetMoviePictureHook([&](const std::string& file, long picture, double) {
        if (file == Movie("logo.mpg")) logoShown = picture;
    });
    Start();
    std::filesystem::current_path(m_WorkingDir);  // the artifacts' folder is there
    PlatformSetMoviePictureHook(nullptr);
    unsetenv(kHeadlessMoviesVariable);
    ASSERT_GT(logoShown, 0) << m_Log;
    ASSERT_LT(logoShown, 75) << m_Log;
    EXPECT_NE(m_Log.find("movie: " + Movie("logo.mpg") + ": stopped after " + std::to_string(logoShown) +
                         " pictures shown: the program is closing\n"),
              std::string::npos)
        << m_Log;
    for (const char* later : {"studio.mpg", "intro.mpg"})
        EXPECT_NE(m_Log.find("movie: " + Movie(later) + ": stopped after 0 pictures shown: the program is closing\n"),
                  std::string::npos)
            << m_Log;
    EXPECT_EQ(m_Log.find("played to its end"), std::string::npos) << m_Log;
    EXPECT_EQ(IntroVideoCount(), 0);
    // The close waits for the main loop, which ends at once.
    EXPECT_EQ(m_App.Run(), 0);
    EXPECT_EQ(m_App.IsQuitting(), 1);
}

TEST_F(Application, NoStartUpMovieWithPlayMoviesOff) {
    m_Dir.write("data/default.cfg", "r_playmovies 0\n");
    setenv(kHeadlessMoviesVariable, "1", 1);
    Start();
    unsetenv(kHeadlessMoviesVariable);
    EXPECT_TRUE(PlatformMciLog().empty());
    EXPECT_EQ(m_Log.find("movie: "), std::string::npos) << m_Log;
}

TEST_F(Application, LauncherStartStoresTheChosenQualityAndWindowedForTheFirstMode) {
    PlatformSetDialogScript(kLauncherDialogId,
                            [](HWND dialog) { SendDlgItemMessageA(dialog, kLauncherTextureList, CB_SETCURSEL, 2, 0); });
    Start();
    EXPECT_TRUE(g_pEngine->LauncherAccepted());
    EXPECT_EQ(LauncherVarValue("r_texturequality"), 2.0f);
    EXPECT_EQ(LauncherVarValue("r_mode"), 0.0f);
    EXPECT_EQ(LauncherVarValue("r_fullscreen"), 0.0f);
}

TEST_F(Application, LauncherExitOrCloseSkipsWindowMoviesAndLoop) {
    struct Case {
        const char* how;
        std::function<void()> answer;
    };
    const Case cases[] = {
        {"Exit button", [] { PlatformSetDialogChoice(kLauncherDialogId, IDCANCEL); }},
        {"closing the box",
         [] { PlatformSetDialogScript(kLauncherDialogId, [](HWND dialog) { SendMessageA(dialog, WM_CLOSE, 0, 0); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        c.answer();
        Start();
        EXPECT_EQ(m_App.IsQuitting(), 1);
        EXPECT_FALSE(g_pEngine->LauncherAccepted());
        EXPECT_FALSE(IsWindowVisible(m_App.GetHWnd()));
        EXPECT_EQ(m_App.IsActive(), 0);
        EXPECT_TRUE(PlatformMciLog().empty());
        int32_t frames = g_FrameCount;
        EXPECT_EQ(m_App.Run(), 0);
        EXPECT_EQ(g_FrameCount, frames);
        EXPECT_EQ(m_App.Destroy(), 0);
        EXPECT_EQ(g_pEngine, nullptr);
        EXPECT_FALSE(std::filesystem::exists(m_Dir.path() + "/data/default.cfg"));
        TearDown();
        SetUp();
    }
}

TEST_F(Application, DeactivationPausesAndShowsTheCursorActivationResumes) {
    Start();
    HWND window = m_App.GetHWnd();
    int hidden = CursorCount();

    PlatformDeactivateApp();
    EXPECT_EQ(m_App.IsActive(), 0);
    EXPECT_EQ(g_pEngine->IsPaused(), 1);
    EXPECT_EQ(CursorCount(), hidden + 1);

    // While inactive the loop only pumps and sleeps: no engine frame runs.
    int32_t frames = g_FrameCount;
    PlatformSetUnattendedEnd(3, 0);
    EXPECT_EQ(m_App.Run(), 0);
    EXPECT_EQ(g_FrameCount, frames);

    // Activation messages after quitting are ignored.
    PlatformActivateWindow(window);
    EXPECT_EQ(m_App.IsActive(), 0);
    EXPECT_EQ(g_pEngine->IsPaused(), 1);
}

TEST_F(Application, ActivationResumesAndHidesTheCursor) {
    Start();
    HWND window = m_App.GetHWnd();
    int hidden = CursorCount();
    PlatformDeactivateApp();
    PlatformActivateWindow(window);
    EXPECT_EQ(m_App.IsActive(), 1);
    EXPECT_EQ(g_pEngine->IsPaused(), 0);
    EXPECT_EQ(CursorCount(), hidden);
    int32_t frames = g_FrameCount;
    PlatformSetUnattendedEnd(4, 0);
    EXPECT_EQ(m_App.Run(), 0);
    EXPECT_GT(g_FrameCount, frames);
}

TEST_F(Application, CloseMessageQuitsTheMainLoop) {
    Start();
    PostMessageA(m_App.GetHWnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(m_App.Run(), 0);
    EXPECT_EQ(m_App.IsQuitting(), 1);
    // The close message does not destroy the window: Destroy does.
    EXPECT_TRUE(IsWindow(m_App.GetHWnd()));
}

TEST_F(Application, MapOptionIsStoredButNotLoadedOutsideDeveloperMode) {
    Start("-map mission03");
    EXPECT_STREQ(g_pEngine->GetStartMap(), "mission03");
    EXPECT_EQ(g_pEngine->IsGameLoaded(), 0);
    EXPECT_EQ(m_Log.find("no map loaded"), std::string::npos) << m_Log;
}

TEST_F(Application, CopyToClipboardHandsOverPlainText) {
    Start();
    m_App.CopyToClipboard("1.50 2.00 -3.25");
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_TEXT);
    ASSERT_NE(data, nullptr);
    const char* text = static_cast<const char*>(GlobalLock(data));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "1.50 2.00 -3.25");
    GlobalUnlock(data);
    CloseClipboard();
}

TEST(IntroVideos, EmptyQueuePlaysNothingAndOverlongPathsAreRefused) {
    PlatformMciClearLog();
    PlayIntroVideos();
    EXPECT_TRUE(PlatformMciLog().empty());
    std::string tooLong(kMaxIntroVideoPath + 1, 'v');
    testing::internal::CaptureStderr();
    EXPECT_EQ(QueueIntroVideo(tooLong.c_str()), 1);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(IntroVideoCount(), 0);
    std::string longest(kMaxIntroVideoPath, 'v');
    EXPECT_EQ(QueueIntroVideo(longest.c_str()), 0);
    EXPECT_EQ(IntroVideoCount(), 1);
    PlayIntroVideos();
    EXPECT_EQ(IntroVideoCount(), 0);
    std::vector<PlatformMciRecord> mci = PlatformMciLog();
    ASSERT_EQ(mci.size(), 7u);
    EXPECT_EQ(mci[0].command, "open " + longest);
    PlatformMciClearLog();
}

// The launcher's lines: each mode once (a display that reports the same mode
// for its windowed desktop and a full-screen entry shows it once), the rate
// left out when the display reports none, and every line naming its mode.
TEST(LauncherModes, EachModeIsListedOnceWithTheIndexOfItsMode) {
    struct Case {
        const char* name;
        std::vector<TVideoModeInfo> modes;  // width, height, depth, full screen, refresh
        std::vector<TLauncherModeLine> lines;
    };
    const Case cases[] = {
        {"a virtual display reporting no rate",
         {{1024, 768, 32, 0, 0}, {1024, 768, 32, 1, 0}},
         {{"1024x768 32bit", 0}}},
        {"the desktop's own mode among full-screen modes",
         {{1024, 768, 32, 0, 60}, {640, 480, 32, 1, 60}, {1024, 768, 32, 1, 60}, {1280, 1024, 32, 1, 60}},
         {{"1024x768 60Hz 32bit", 0}, {"640x480 60Hz 32bit", 1}, {"1280x1024 60Hz 32bit", 3}}},
        {"the same size at another rate or depth stays",
         {{1024, 768, 32, 0, 60}, {1024, 768, 32, 1, 75}, {1024, 768, 16, 1, 60}},
         {{"1024x768 60Hz 32bit", 0}, {"1024x768 75Hz 32bit", 1}, {"1024x768 60Hz 16bit", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TLauncherModeLine> lines = LauncherModeLines(c.modes);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i].text);
            EXPECT_EQ(lines[i].mode, c.lines[i].mode);
        }
    }
}

// On a display whose desktop mode is also its one full-screen size, the
// launcher shows that size once; the saved mode's line is preselected. The
// player picks another line, 1280 x 720, and Start stores that mode's index
// (not its line's). A run without a display takes the chosen mode as a
// desktop does: its screen changes to the mode, and the window, the
// viewport, the device's back buffer and viewport, the camera's rasters and
// aspect, and the frames shown are 1280 x 720 (the window was made at
// 800 x 600, and once stayed so). At exit the screen is 800 x 600 again.
TEST_F(Application, LauncherListsEachModeOnceAndTheChosenModeSizesTheFrame) {
    ksd3d::Config config = ksd3d::DefaultConfig();
    config.adapters[0].desktop = {1024, 768, 0, D3DFMT_X8R8G8B8};
    config.adapters[0].modes = {
        {1024, 768, 0, D3DFMT_X8R8G8B8}, {640, 480, 0, D3DFMT_X8R8G8B8}, {1280, 720, 0, D3DFMT_X8R8G8B8}};
    ksd3d::SetConfig(config);
    std::filesystem::create_directories(m_Dir.path() + "/data");
    {
        std::ofstream cfg(m_Dir.path() + "/data/default.cfg");
        cfg << "r_mode 2\nr_fullscreen 1\n";
    }
    std::vector<std::string> lines;
    LRESULT selected = -5;
    PlatformSetDialogScript(kLauncherDialogId, [&](HWND dialog) {
        char text[64];
        LRESULT n = SendDlgItemMessageA(dialog, kLauncherModeList, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            SendDlgItemMessageA(dialog, kLauncherModeList, CB_GETLBTEXT, static_cast<WPARAM>(i),
                                reinterpret_cast<LPARAM>(text));
            lines.push_back(text);
        }
        selected = SendDlgItemMessageA(dialog, kLauncherModeList, CB_GETCURSEL, 0, 0);
        SendDlgItemMessageA(dialog, kLauncherModeList, CB_SETCURSEL, 2, 0);
    });
    Start();
    // Windowed 1024x768, full screen 1024x768 (the same, not listed), 640x480 and 1280x720.
    EXPECT_EQ(lines, (std::vector<std::string>{"1024x768 32bit", "640x480 32bit", "1280x720 32bit"}));
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(LauncherVarValue("r_mode"), 3.0f);
    EXPECT_EQ(LauncherVarValue("r_fullscreen"), 1.0f);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
    EXPECT_EQ(m_App.GetViewportSize()[0], 1280);
    EXPECT_EQ(m_App.GetViewportSize()[1], 720);
    EXPECT_NE(m_Log.find("ViewportRes   1280    720 "), std::string::npos) << m_Log;
    RECT client = {0, 0, 0, 0};
    ASSERT_TRUE(GetClientRect(m_App.GetHWnd(), &client));
    EXPECT_EQ(client.right - client.left, 1280);
    EXPECT_EQ(client.bottom - client.top, 720);

    PlatformSetUnattendedEnd(3, 0);
    EXPECT_EQ(m_App.Run(), 0);
    GxD9DeviceState* device = GxD9DeviceStateGet();
    ASSERT_NE(device->device, nullptr);
    EXPECT_EQ(device->present.BackBufferWidth, 1280u);
    EXPECT_EQ(device->present.BackBufferHeight, 720u);
    D3DVIEWPORT9 viewport = {};
    ASSERT_EQ(device->device->GetViewport(&viewport), D3D_OK);
    EXPECT_EQ(viewport.X, 0u);
    EXPECT_EQ(viewport.Y, 0u);
    EXPECT_EQ(viewport.Width, 1280u);
    EXPECT_EQ(viewport.Height, 720u);
    CCamera* camera = dynamic_cast<CCamera*>(g_pCamera);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(camera->GetRaster(), nullptr);
    EXPECT_EQ(camera->GetRaster()->width, 1280);
    EXPECT_EQ(camera->GetRaster()->height, 720);
    // 16:9; the view window keeps its width (60 / 90 at the game's field of
    // view) and its height is that over 16/9.
    EXPECT_FLOAT_EQ(camera->GetAspect(), 16.0f / 9.0f);
    EXPECT_FLOAT_EQ((**camera)->viewWindow.y, (**camera)->viewWindow.x * 9.0f / 16.0f);
    ksd3d::Image shown;
    ASSERT_TRUE(ksd3d::LastPresented(device->device, &shown));
    EXPECT_EQ(shown.width, 1280u);
    EXPECT_EQ(shown.height, 720u);

    m_App.Destroy();
    ksd3d::ResetAll();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800) << "the screen was not given back";
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
}

// A map the console asks for that cannot be loaded is said and the game goes
// on: only the map a run was started for ends the run when it fails.
TEST_F(Application, AMapTheConsoleCannotLoadLeavesTheGameRunning) {
    Start();
    testing::internal::CaptureStderr();
    ExecText("map maps/none.map");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR: couldn't open maps/none.map"), std::string::npos) << log;
    EXPECT_EQ(m_App.IsQuitting(), 0);
    EXPECT_EQ(g_ProgramExitCode, 0);
    PlatformSetUnattendedEnd(3, 0);
    EXPECT_EQ(m_App.Run(), 0);
    EXPECT_GE(g_FrameCount, 3);
}
