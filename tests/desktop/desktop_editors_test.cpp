// The node editor in the built game on the test X server, used as a person
// would: a key opens its dialog beside the level at the top right of the
// screen, a key places a node, the cursor's position is copied to the
// desktop's clipboard, and a mouse click on the dialog's "Save" button
// writes the network with the new node. The whole screen is kept as a PNG.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_support.h"
#include "engine/win32/program_copy.h"

using namespace ks_program;

namespace {

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

std::string Xdotool(const std::string& display, const std::string& args) {
    return Run("DISPLAY=" + display + " xdotool " + args);
}

// The first window whose name is exactly `name` and that is shown; "" when none.
std::string ShownWindow(const std::string& display, const std::string& name) {
    const std::string out = Xdotool(display, "search --onlyvisible --name '^" + name + "$'");
    return out.substr(0, out.find('\n'));
}

// How long a step may take before the test gives up on the game: a guard
// against a hung run, not a pace (a sanitized game on a machine busy on
// every core starts in minutes, not seconds).
const double kHungSeconds = 120;

// Waits until a window named `name` is shown; "" when none came.
std::string WaitForShownWindow(const std::string& display, const std::string& name) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHungSeconds);
    std::string window;
    while ((window = ShownWindow(display, name)).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return window;
}

bool WaitFor(const ProgramCopy& game, const std::string& text, double seconds = kHungSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (game.Err("run.err").find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The node count at the head of a network file (-1 when unreadable).
int32_t NodeCount(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return -1;
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

// The third picture a window shows after an input comes from a frame that
// read it (the game reads its input at the start of each frame, and draws
// its dialogs once a frame).
const int kFramesToSeeInput = 3;

}  // namespace

TEST(DesktopEditors, NodeEditorDialogBesideTheLevelSavesOnAClick) {
    REQUIRE_TEST_DISPLAY();
    std::string why;
    const std::string display = desktop_test::TestDisplay(&why);
    if (std::system("command -v xdotool >/dev/null 2>&1 && command -v xwd >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool or xwd is not installed";
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    const fs::path network = game.Dir() / "data" / "worlds" / "yard.nodes";
    const int32_t before = NodeCount(network);
    ASSERT_GT(before, 0);
    // A slow mouse: the pointer's small offset from the window's centre,
    // which the game reads when the editor shows the cursor, must leave the
    // view on the ground (at the shipped speed it can turn it to the sky).
    std::ofstream(game.Dir() / "data" / "default.cfg")
        << "com_developer 1\nr_mode 0\nr_playmovies 0\nbind f6 ai_nodeedit\nbind f5 ai_placenode\n"
        << "bind f4 ai_copycursorpos\nbind f3 dev_incangle\nbind f2 dev_decangle\nmouse_sensitivity_x 0.1\n"
        << "mouse_sensitivity_y 0.1\n";
    const pid_t run = game.Start({"KS_BACKEND=sdl", "DISPLAY=" + display}, "run.err", {"-map", "maps/sample.map"});
    ASSERT_GT(run, 0);

    // The launcher: Enter chooses Start. The pointer rests at (400, 300),
    // near the centre of the game's window (the desktop's own mode: the
    // window covers the 1024 x 768 screen): the game turns the view by the
    // pointer's offset from the centre, which it reads once the editor shows
    // the cursor; at the slow mouse's speed the view stays on the ground.
    const std::string launcher = WaitForShownWindow(display, "Kestrane");
    ASSERT_FALSE(launcher.empty()) << game.Err("run.err");
    int screenWidth = 0, screenHeight = 0;
    ASSERT_EQ(std::sscanf(Xdotool(display, "getdisplaygeometry").c_str(), "%d %d", &screenWidth, &screenHeight), 2);
    Xdotool(display, "mousemove 400 300");
    // Enter, once the launcher has drawn itself (a key that comes before the
    // dialog reads its keys is lost).
    desktop_test::FrameWatch launcherFrames(display, std::stoul(launcher));
    ASSERT_EQ(launcherFrames.Why(), "");
    ASSERT_TRUE(launcherFrames.Wait(2, kHungSeconds)) << game.Err("run.err");
    Xdotool(display, "key --window " + launcher + " Return");
    ASSERT_TRUE(WaitFor(game, "AI: loading node network data from worlds/yard.nodes")) << game.Err("run.err");
    // The level's first frames rebuild the network's links; a key pressed
    // before then, while the level loads, is not the game's to see.
    ASSERT_TRUE(WaitFor(game, "AI: rebuilding node links")) << game.Err("run.err");

    // The window that has the keyboard now is the game's.
    std::string gameWindow = Xdotool(display, "getwindowfocus");
    gameWindow = gameWindow.substr(0, gameWindow.find('\n'));
    ASSERT_FALSE(gameWindow.empty());
    desktop_test::FrameWatch frames(display, std::stoul(gameWindow));
    ASSERT_EQ(frames.Why(), "");
    ASSERT_TRUE(frames.Wait(kFramesToSeeInput, kHungSeconds)) << game.Err("run.err");

    // Each key is held as a person holds it, for some of the game's frames:
    // a press and release inside one frame is not seen. Opening the editor,
    // placing a node and copying the cursor act once per press however long
    // it is held.
    const auto hold = [&](const char* key, int heldFrames) {
        Xdotool(display, std::string("keydown ") + key);
        const bool held = frames.Wait(heldFrames, kHungSeconds);
        Xdotool(display, std::string("keyup ") + key);
        ASSERT_TRUE(held) << key << " was held, and the game showed no frame:\n" << game.Err("run.err");
        ASSERT_TRUE(frames.Wait(kFramesToSeeInput, kHungSeconds))
            << key << " was let go, and the game showed no frame:\n"
            << game.Err("run.err");
    };
    // f6 opens the editor: its dialog appears at the top right of the screen.
    ASSERT_NO_FATAL_FAILURE(hold("F6", kFramesToSeeInput));
    const std::string dialog = WaitForShownWindow(display, "Node Editor");
    ASSERT_FALSE(dialog.empty()) << game.Err("run.err");
    const std::string geometry = Xdotool(display, "getwindowgeometry --shell " + dialog);
    int x = -1, y = -1, width = 0;
    for (std::istringstream lines(geometry); lines;) {
        std::string line;
        std::getline(lines, line);
        std::sscanf(line.c_str(), "X=%d", &x);
        std::sscanf(line.c_str(), "Y=%d", &y);
        std::sscanf(line.c_str(), "WIDTH=%d", &width);
    }
    // The dialog's window (214 x 261 dialog units: 321 pixels wide, with a
    // one-pixel frame and a 20-pixel caption around its client, which a
    // window manager draws when there is one) touches the screen's right
    // edge and its top: its client starts 21 pixels down and ends one pixel
    // before the edge.
    EXPECT_EQ(width, 321) << geometry;
    EXPECT_EQ(x + width + 1, screenWidth) << geometry;
    EXPECT_EQ(y, 21) << geometry;

    // The dialog came without taking the keyboard: the keys still go to the
    // game. A node at the cursor (f5), the cursor's yaw turned (f3, f2), and
    // the cursor on the desktop's clipboard (f4). The game hands the focus
    // back when the dialog's window has been mapped, which a slow build does
    // late: the keys wait for it.
    std::string focus;
    const auto focusUntil = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHungSeconds);
    while (focus != gameWindow && std::chrono::steady_clock::now() < focusUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        focus = Xdotool(display, "getwindowfocus");
        focus = focus.substr(0, focus.find('\n'));
    }
    ASSERT_EQ(focus, gameWindow) << "the game did not get the keyboard back from its dialog";
    ASSERT_TRUE(frames.Wait(kFramesToSeeInput, kHungSeconds)) << game.Err("run.err");
    ASSERT_NO_FATAL_FAILURE(hold("F5", kFramesToSeeInput));
    // The cursor's yaw turns by 5 degrees each frame its key is held: up
    // twice, down once. The game sees a hold as long as the frames counted
    // here give or take two (a frame may read the input before the count
    // starts, or after it ends): up twice for 5 frames and down for 3 leave
    // at least 6 frames up and at most 5 down.
    ASSERT_NO_FATAL_FAILURE(hold("F3", 5));
    ASSERT_NO_FATAL_FAILURE(hold("F3", 5));
    ASSERT_NO_FATAL_FAILURE(hold("F2", 3));
    ASSERT_NO_FATAL_FAILURE(hold("F4", kFramesToSeeInput));
    // The game took the clipboard when it saw f4; its answer to the paste
    // comes with its next frame.
    std::string clipboard;
    EXPECT_TRUE(desktop_test::ClipboardText(display, kHungSeconds, &clipboard, &why)) << why;
    float cx = 0, cy = 0, cz = 0, yaw = 1;
    EXPECT_EQ(std::sscanf(clipboard.c_str(), "origin %f %f %f angles %f 0.0 0.0", &cx, &cy, &cz, &yaw), 4)
        << "clipboard: \"" << clipboard << "\"\n"
        << game.Err("run.err");
    // The keys reached the game while its dialog was shown.
    EXPECT_GE(yaw, 5.0f);
    EXPECT_EQ(std::fmod(yaw, 5.0f), 0.0f) << yaw;

    // What the screen shows: the level with the dialog beside it at the top right.
    std::error_code ec;
    fs::create_directories("artifacts/desktop", ec);
    const std::string shot = "artifacts/desktop/node_editor_dialog.png";
    EXPECT_EQ(
        std::system(("DISPLAY=" + display + " xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > " + shot).c_str()),
        0);
    EXPECT_GT(fs::file_size(shot, ec), 20000u) << shot;

    // A click on "Save" (dialog units 7, 240, 50 x 15: pixels 10, 390, 75 x
    // 24): the button is held as a person holds it, for some of the frames
    // the dialog's window is drawn.
    desktop_test::FrameWatch dialogFrames(display, std::stoul(dialog));
    ASSERT_EQ(dialogFrames.Why(), "");
    Xdotool(display, "mousemove --window " + dialog + " 48 402");
    ASSERT_TRUE(dialogFrames.Wait(kFramesToSeeInput, kHungSeconds)) << game.Err("run.err");
    Xdotool(display, "mousedown 1");
    const bool pressed = dialogFrames.Wait(kFramesToSeeInput, kHungSeconds);
    Xdotool(display, "mouseup 1");
    ASSERT_TRUE(pressed) << game.Err("run.err");
    EXPECT_TRUE(WaitFor(game, "Node editor: ")) << game.Err("run.err");
    EXPECT_EQ(NodeCount(network), before + 1) << game.Err("run.err");

    kill(run, SIGTERM);
    EXPECT_EQ(ProgramCopy::Wait(run, kHungSeconds), 0);
    const std::string err = game.Err("run.err");
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
}
