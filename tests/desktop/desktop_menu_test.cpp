// The built game in a real SDL window on the test X server, played as a
// person would with the mouse: xdotool answers the launcher, clicks "new
// game" on the main menu and the first mission's card on the mission
// select; the first mission's level loads and the game's screenshot of it
// (the HUD over the level) is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <fstream>
#include <sstream>
#include <vector>

#include "desktop_support.h"
#include "engine/win32/program_copy.h"

using namespace ks_program;

namespace {

// Runs an xdotool command on the test display; its output (window ids) or
// "" on failure.
std::string Xdotool(const std::string& display, const std::string& args) {
    const std::string command = "DISPLAY=" + display + " xdotool " + args + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// How long a step may take before the test gives up on the game: a guard
// against a hung run, not a pace (a sanitized game on a machine busy on
// every core starts in minutes, not seconds).
const double kHungSeconds = 120;

// Waits until the run's standard error holds `text`; false after `seconds`.
bool WaitFor(const ProgramCopy& game, const std::string& text, double seconds = kHungSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (game.Err("run.err").find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Waits until a window named `name` is shown; its id, or "" when none came.
std::string WaitForShownWindow(const std::string& display, const std::string& name) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHungSeconds);
    for (;;) {
        const std::string found = Xdotool(display, "search --onlyvisible --name '^" + name + "$'");
        if (!found.empty()) return found.substr(0, found.find('\n'));
        if (std::chrono::steady_clock::now() > until) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The third picture the game shows after an input comes from a frame that
// read it (the game reads its input at the start of each frame).
const int kFramesToSeeInput = 3;

// Waits until the run's standard error holds `text`, for at most `count`
// more frames of the game's window; false when they passed without it.
bool WaitForWithin(const ProgramCopy& game, const std::string& text, desktop_test::FrameWatch& frames, int count) {
    for (int i = 0; i < count; ++i) {
        if (game.Err("run.err").find(text) != std::string::npos) return true;
        if (!frames.Wait(1, kHungSeconds)) break;
    }
    return game.Err("run.err").find(text) != std::string::npos;
}

// Answers the launcher as a person does, once it has drawn itself (a key
// that comes before the dialog reads its keys is lost): Enter, its default
// button, Start.
void PressStart(const std::string& display, const ProgramCopy& game) {
    const std::string launcher = WaitForShownWindow(display, "Kestrane");
    ASSERT_FALSE(launcher.empty()) << game.Err("run.err");
    desktop_test::FrameWatch frames(display, std::stoul(launcher));
    ASSERT_EQ(frames.Why(), "");
    ASSERT_TRUE(frames.Wait(2, kHungSeconds)) << game.Err("run.err");
    Xdotool(display, "key --window " + launcher + " Return");
}

// The game's window and its client size.
struct GameWindow {
    std::string id;
    int width = 0, height = 0;
};

// The game's window once it is shown, with its size as the server has it.
void FindGameWindow(const std::string& display, const ProgramCopy& game, GameWindow* window) {
    window->id = WaitForShownWindow(display, "Kestrane");
    ASSERT_FALSE(window->id.empty()) << game.Err("run.err");
    const std::string geometry = Xdotool(display, "getwindowgeometry --shell " + window->id);
    for (std::istringstream lines(geometry); lines;) {
        std::string line;
        std::getline(lines, line);
        std::sscanf(line.c_str(), "WIDTH=%d", &window->width);
        std::sscanf(line.c_str(), "HEIGHT=%d", &window->height);
    }
    ASSERT_GT(window->width, 0) << geometry;
    ASSERT_GT(window->height, 0) << geometry;
}

// On the menus the game's pointer follows the system pointer's position,
// so a click at a screen point puts the pointer there at once, as a tablet,
// a remote desktop or a virtual machine's pointer does: an absolute move in
// the game's window (the game's pointer once followed relative motion
// only, and such a move left it where it was). The point is one of the
// game's 800 x 600 screen, which the window shows at its own size. The game
// reads the button once a frame: a press and release that both fall
// between two frames would never be seen, so the button is held as a
// person holds it, for some frames.
void ClickAt(const std::string& display, desktop_test::FrameWatch& frames, const GameWindow& window, int x, int y) {
    const int wx = (x * window.width + 799) / 800, wy = (y * window.height + 599) / 600;
    Xdotool(display, "mousemove --window " + window.id + " " + std::to_string(wx) + " " + std::to_string(wy));
    ASSERT_TRUE(frames.Wait(kFramesToSeeInput, kHungSeconds)) << "the game showed no frame after the move";
    Xdotool(display, "mousedown 1");
    const bool held = frames.Wait(kFramesToSeeInput, kHungSeconds);
    Xdotool(display, "mouseup 1");
    ASSERT_TRUE(held) << "the game showed no frame while the button was held";
}

// A 32-bit little-endian field of a file's bytes.
int32_t Le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(bytes[at + size_t(i)]);
    return int32_t(v);
}

// The size of the game's 24-bit screenshot (a bottom-up BMP, rows padded to
// four bytes) and its pixels right of x 800 and below y 600 (of the top-down
// picture), as 0xRRGGBB; false when the file is no such BMP.
bool BmpMargins(const fs::path& path, int* width, int* height, std::vector<uint32_t>* right,
                std::vector<uint32_t>* below) {
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0 || Le32(bytes, 28) % 65536 != 24) return false;
    const int32_t w = Le32(bytes, 18), h = Le32(bytes, 22), offset = Le32(bytes, 10);
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    if (w <= 0 || h <= 0 || offset < 54 || bytes.size() < size_t(offset) + stride * size_t(h)) return false;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t at = size_t(offset) + stride * size_t(h - 1 - y) + size_t(x) * 3;
            const uint32_t rgb = uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                 uint32_t(uint8_t(bytes[at + 2])) << 16;
            if (x >= 800) right->push_back(rgb);
            if (y >= 600) below->push_back(rgb);
        }
    *width = w;
    *height = h;
    return true;
}

}  // namespace

TEST(DesktopMenu, AMouseClickOnNewGameLeadsToTheFirstMissionsLevel) {
    REQUIRE_TEST_DISPLAY();
    std::string why;
    const std::string display = desktop_test::TestDisplay(&why);
    if (std::system("command -v xdotool >/dev/null 2>&1 && command -v xwd >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool or xwd is not installed";
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(FreshSampleDataCopy(game, "r_mode 0\nr_playmovies 0\n"));
    const pid_t run = game.Start({"KS_BACKEND=sdl", "DISPLAY=" + display}, "run.err");
    ASSERT_GT(run, 0);

    // The launcher: Enter chooses its default button, Start.
    ASSERT_NO_FATAL_FAILURE(PressStart(display, game));
    ASSERT_TRUE(WaitFor(game, ".... game started in ")) << game.Err("run.err");
    // The game's window, and the frames it shows.
    GameWindow window;
    ASSERT_NO_FATAL_FAILURE(FindGameWindow(display, game, &window));
    // The launcher's one line on the test server is its screen's mode,
    // "1024x768 32bit", the desktop's own (mode 0): the window takes that
    // mode's size and covers the screen (it once opened at 800 x 600
    // whatever was chosen).
    int screenWidth = 0, screenHeight = 0;
    ASSERT_EQ(std::sscanf(Xdotool(display, "getdisplaygeometry").c_str(), "%d %d", &screenWidth, &screenHeight), 2);
    EXPECT_EQ(screenWidth, 1024);
    EXPECT_EQ(screenHeight, 768);
    EXPECT_EQ(window.width, screenWidth);
    EXPECT_EQ(window.height, screenHeight);
    EXPECT_NE(game.Err("run.err").find("ViewportRes   1024    768 "), std::string::npos) << game.Err("run.err");
    desktop_test::FrameWatch frames(display, std::stoul(window.id));
    ASSERT_EQ(frames.Why(), "");
    // The main menu is shown before it is clicked.
    ASSERT_TRUE(frames.Wait(kFramesToSeeInput, kHungSeconds)) << game.Err("run.err");

    // New game (no progress: the mission select), then mission 1's card.
    // A slow build on a loaded machine may still be blending the menu in
    // when a click comes, and let it pass; a person then clicks again. Both
    // clicks are repeated until the level loads: on the mission select the
    // new-game point is the locked second mission's card, and on the main
    // menu the card's point is the logo, so a repeated click is harmless.
    bool loading = false;
    for (int attempt = 0; attempt < 6 && !loading; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(ClickAt(display, frames, window, 224, 216)) << game.Err("run.err");
        ASSERT_TRUE(frames.Wait(kFramesToSeeInput, kHungSeconds)) << game.Err("run.err");
        const bool loaded = game.Err("run.err").find("loading maps/sample.map") != std::string::npos;
        if (attempt == 0) {
            EXPECT_FALSE(loaded) << "new game alone loads no level";
        }
        if (loaded) break;  // a late card click of the attempt before
        ASSERT_NO_FATAL_FAILURE(ClickAt(display, frames, window, 220, 154)) << game.Err("run.err");
        // The card's click starts the level at once: a click the game let
        // pass is clicked again once some frames show no level loading.
        loading = WaitForWithin(game, "loading maps/sample.map ....", frames, 10);
    }
    EXPECT_TRUE(WaitFor(game, "loading maps/sample.map ....")) << game.Err("run.err");

    // The level with the HUD, as the game's own screenshot (f12) keeps it.
    // A key pressed while the level still loads is not the game's to see:
    // the key waits for the level's first frames (the AI's link rebuild),
    // and is held as a person holds it, for some of the game's frames.
    EXPECT_TRUE(WaitFor(game, "AI: rebuilding node links")) << game.Err("run.err");
    EXPECT_TRUE(frames.Wait(kFramesToSeeInput, kHungSeconds)) << game.Err("run.err");
    Xdotool(display, "keydown F12");
    const bool held = frames.Wait(kFramesToSeeInput, kHungSeconds);
    Xdotool(display, "keyup F12");
    EXPECT_TRUE(held) << game.Err("run.err");
    const bool written = WaitFor(game, "screenshot ks0000.bmp written");
    EXPECT_TRUE(written) << game.Err("run.err");
    // Kept beside the other desktop artifacts as a PNG (netpbm converts the game's BMP).
    const fs::path bmp = game.Dir() / "data" / "ks0000.bmp";
    ASSERT_TRUE(fs::exists(bmp)) << game.Err("run.err");
    std::error_code ec;
    fs::create_directories("artifacts/desktop", ec);
    const std::string shot = "artifacts/desktop/menu_clicked_level.png";
    EXPECT_EQ(std::system(("bmptopnm '" + bmp.string() + "' 2>/dev/null | pnmtopng > " + shot).c_str()), 0);
    // A level with the HUD over it, not a blank or flat frame.
    EXPECT_GT(fs::file_size(shot, ec), 50000u) << shot;
    // The camera draws the whole window: the screenshot is the mode's size,
    // and the strips right of and below an 800 x 600 corner show the level
    // and the HUD, not a cleared margin.
    int shotWidth = 0, shotHeight = 0;
    std::vector<uint32_t> right, below;
    ASSERT_TRUE(BmpMargins(bmp, &shotWidth, &shotHeight, &right, &below)) << bmp;
    EXPECT_EQ(shotWidth, 1024);
    EXPECT_EQ(shotHeight, 768);
    EXPECT_GT(desktop_test::DistinctColours(right), 50u) << shot;
    EXPECT_GT(desktop_test::DistinctColours(below), 50u) << shot;
    // What the screen shows: the window covers it.
    const std::string shown = "artifacts/desktop/menu_clicked_level_screen.png";
    EXPECT_EQ(
        std::system(("DISPLAY=" + display + " xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > " + shown).c_str()),
        0);
    EXPECT_GT(fs::file_size(shown, ec), 50000u) << shown;
    kill(run, SIGTERM);
    EXPECT_EQ(ProgramCopy::Wait(run, kHungSeconds), 0);
    const std::string err = game.Err("run.err");
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
}

// A recording made on a campaign with progress replays on that campaign. The
// player continues his campaign (missions 1 to 3 done) on the desktop and
// plays the fifth mission, which only progress opens, recording it, and
// waits: at a second a frame the mission is lost within its first frames
// (how does not matter here, only that the replay decides it as the recorded
// run did). The recording names the campaign it started on, and a headless
// replay of it on a copy with other progress plays the same mission to the
// same end, and leaves that copy's progress as it was.
// (A menu demo once always played a campaign without progress: the fifth
// mission's card was locked there, and the replay ended undecided.)
TEST(DesktopMenu, ARecordingMadeWithProgressReplaysOnItsCampaign) {
    REQUIRE_TEST_DISPLAY();
    std::string why;
    const std::string display = desktop_test::TestDisplay(&why);
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(FreshSampleDataCopy(game, "r_mode 0\nr_playmovies 0\ncg_difficulty 2\n"));
    const char* const kMissionsOneToThree = "34603015";
    std::ofstream(game.Dir() / "data" / "campaign.sav") << kMissionsOneToThree;
    const fs::path recording = game.Dir() / "continued.ksi";
    const pid_t run = game.Start({"KS_BACKEND=sdl", "DISPLAY=" + display}, "run.err",
                                 {"-frametime", "1", "-record", recording.string()});
    ASSERT_GT(run, 0);
    ASSERT_NO_FATAL_FAILURE(PressStart(display, game));
    ASSERT_TRUE(WaitFor(game, ".... game started in ")) << game.Err("run.err");
    GameWindow window;
    ASSERT_NO_FATAL_FAILURE(FindGameWindow(display, game, &window));
    desktop_test::FrameWatch frames(display, std::stoul(window.id));
    ASSERT_EQ(frames.Why(), "");
    ASSERT_TRUE(frames.Wait(kFramesToSeeInput, kHungSeconds)) << game.Err("run.err");
    // Continue (the mission select), then the fifth mission's card. At a
    // second a frame the menus have blended in within the frames a click
    // waits for.
    ASSERT_NO_FATAL_FAILURE(ClickAt(display, frames, window, 224, 260)) << game.Err("run.err");
    ASSERT_TRUE(frames.Wait(kFramesToSeeInput, kHungSeconds)) << game.Err("run.err");
    ASSERT_NO_FATAL_FAILURE(ClickAt(display, frames, window, 220, 418)) << game.Err("run.err");
    ASSERT_TRUE(WaitFor(game, "loading maps/warehouse.map ....")) << game.Err("run.err");
    // The player waits until the mission is decided.
    const bool lost = WaitFor(game, "mission 5 lost");
    ASSERT_TRUE(lost) << game.Err("run.err");
    ASSERT_TRUE(frames.Wait(kFramesToSeeInput, kHungSeconds)) << game.Err("run.err");
    kill(run, SIGTERM);
    EXPECT_EQ(ProgramCopy::Wait(run, kHungSeconds), 0);
    const std::string said = game.Err("run.err");
    ASSERT_NE(said.find("input recorded: "), std::string::npos) << said;
    const std::string script = ReadFile(recording);
    EXPECT_NE(script.find("\nmission 5\n"), std::string::npos) << script.substr(0, 200);
    EXPECT_NE(script.find("\ncampaign " + std::string(kMissionsOneToThree) + "\n"), std::string::npos)
        << script.substr(0, 200);
    // And the settings it was made with: the player's hard difficulty, the
    // other play settings, the binds.
    for (const char* line : {"\ndifficulty 2\n", "\nset mouse_sensitivity_x 1\n", "\nset r_always_run 0\n",
                             "\nbind w forward\n", "\nbind mouse1 action1\n"})
        EXPECT_NE(script.find(line), std::string::npos) << line << script.substr(0, 900);

    // The replay, on a copy whose player has only the first mission done and
    // plays on easy: it plays on hard, and his easy stays.
    ProgramCopy replay;
    ASSERT_NO_FATAL_FAILURE(FreshSampleDataCopy(replay, "r_mode 0\nr_playmovies 0\ncg_difficulty 0\n"));
    const char* const kMissionOne = "16777217";
    std::ofstream(replay.Dir() / "data" / "campaign.sav") << kMissionOne;
    const pid_t played =
        replay.Start({"KS_HEADLESS_STEP=1"}, "replay.err", {"-frametime", "1", "-demo", recording.string()});
    EXPECT_EQ(ProgramCopy::Wait(played, kHungSeconds), 0) << replay.Err("replay.err");
    const std::string replayed = replay.Err("replay.err");
    EXPECT_NE(replayed.find("input script: the script plays on the campaign it was made on (34603015); the "
                            "progress of campaign.sav is kept as campaign.sav.kept and put back when the run ends"),
              std::string::npos)
        << replayed;
    EXPECT_NE(replayed.find("input script: the script plays with the settings it names ("), std::string::npos)
        << replayed;
    EXPECT_NE(replayed.find("mission 5 lost"), std::string::npos) << replayed;
    EXPECT_EQ(replayed.find("undecided"), std::string::npos) << replayed;
    EXPECT_EQ(ReadFile(replay.Dir() / "data" / "campaign.sav"), kMissionOne);
    const std::string kept = ReadFile(replay.Dir() / "data" / "default.cfg");
    EXPECT_NE(kept.find("\ncg_difficulty 0.000000\n"), std::string::npos) << kept;
}
