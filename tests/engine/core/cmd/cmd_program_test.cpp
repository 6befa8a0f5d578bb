// Developer commands in the built game, run headless with keys bound to
// them: "dev_timefaster" and "dev_timeslower" change how fast game time runs
// (a mission timer of one game second measured in frames of 0.02 s), and
// "r_listmodes" lists the renderer's video modes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../../win32/program_pack.h"
#include "support/sample_data.h"
#include "win32/videomodes.h"

using namespace ks_program;

namespace {

// A mission that counts its frames; from frame 150 on it times one game
// second and says in how many frames it passed ("one second in N frames",
// N a multiple of 5 by its checks).
const char* const kClockMission =
    "timer { second }\n"
    "var { float frames 0 float started 0 }\n"
    "trigger init { flags 4 if { map_init } do {\n"
    "    set_currentmission 1\n"
    "    load_map maps/sample.map scripts/missions/mission01_ents.c } }\n"
    "trigger tick { flags 1 if { map_loaded } do { floatvar_add frames const(1) } }\n"
    "trigger go { if { floatvar frames GE const(150) } do {\n"
    "    set_floatvar frames const(0) set_floatvar started const(1) timer_start second 1 } }\n"
    "trigger quick { if { floatvar started EQ const(1) timer_elapsed second floatvar frames LE const(27) } do {\n"
    "    set_floatvar started const(2) condump \"one second in 25 frames or fewer\" } }\n"
    "trigger plain { if { floatvar started EQ const(1) timer_elapsed second floatvar frames GT const(27)\n"
    "    floatvar frames LE const(52) } do { set_floatvar started const(2) condump \"one second in 50 frames\" } }\n"
    "trigger slow { if { floatvar started EQ const(1) timer_elapsed second floatvar frames GT const(52) } do {\n"
    "    set_floatvar started const(2) condump \"one second in more than 50 frames\" } }\n";

int RunClock(const ProgramCopy& game, const std::string& binds, const std::string& keys, long frames,
             std::string* err) {
    std::ofstream(game.Dir() / "data" / "default.cfg") << "com_developer 1\n" << binds;
    // The clock is read from the console; no picture is looked at, so the
    // frames are small ones the rasterizer draws at little cost.
    std::vector<std::string> env = {"KS_HEADLESS_FRAMES=" + std::to_string(frames),
                                    std::string("KS_HEADLESS_WINDOW=") + kSmallFrame};
    if (!keys.empty()) env.push_back("KS_HEADLESS_KEYS=" + keys);
    const pid_t run = game.Start(env, "run.err", {"-mission", "scripts/missions/clock.cms", "-frametime", "0.02"});
    const int code = ProgramCopy::Wait(run, kLevelRunSeconds);
    *err = game.Err("run.err");
    return code;
}

// Single presses of a key, four frames apart (a press the frame after the
// last one let go would not be seen as a new one).
std::string Presses(const std::string& key, long first, int count) {
    std::string keys;
    for (int i = 0; i < count; ++i) keys += (keys.empty() ? "" : ",") + std::to_string(first + 4 * i) + "=" + key;
    return keys;
}

TEST(CommandProgram, TimeFasterAndSlowerScaleGameTimeByATenthAndNeverBelowZero) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    ASSERT_NO_FATAL_FAILURE(RepackWith(game, {{"scripts/missions/clock.cms", kClockMission}}));
    const std::string binds = "bind f dev_timefaster\nbind g dev_timeslower\n";
    std::string err;
    // At the frame time alone: 50 frames.
    ASSERT_EQ(RunClock(game, binds, "", 240, &err), 0) << err;
    EXPECT_NE(err.find("one second in 50 frames"), std::string::npos) << err;
    // Ten presses of "faster" (scale 2): 25 frames.
    ASSERT_EQ(RunClock(game, binds, Presses("f", 30, 10), 240, &err), 0) << err;
    EXPECT_NE(err.find("one second in 25 frames or fewer"), std::string::npos) << err;
    // Eleven presses of "slower" stop game time at 0, not below: the second
    // never passes; five of "faster" then make it 0.5, and the second takes
    // 100 frames.
    ASSERT_EQ(RunClock(game, binds, Presses("g", 30, 11), 260, &err), 0) << err;
    EXPECT_EQ(err.find("one second in"), std::string::npos) << err;
    ASSERT_EQ(RunClock(game, binds, Presses("g", 30, 11) + "," + Presses("f", 80, 5), 320, &err), 0) << err;
    EXPECT_NE(err.find("one second in more than 50 frames"), std::string::npos) << err;
}

TEST(CommandProgram, ListModesNamesEveryVideoModeOfTheRenderer) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    ASSERT_NO_FATAL_FAILURE(RepackWith(game, {{"scripts/missions/clock.cms", kClockMission}}));
    std::string err;
    ASSERT_EQ(RunClock(game, "bind l r_listmodes\n", "30=l", 40, &err), 0) << err;
    const std::string line(47, '-');
    const size_t head = err.find(line + "\navailable vid modes\n" + line + "\n");
    ASSERT_NE(head, std::string::npos) << err;
    const size_t first = head + 2 * (line.size() + 1) + std::string("available vid modes\n").size();
    const size_t end = err.find(line + "\n", first);
    ASSERT_NE(end, std::string::npos) << err;
    // One line per mode, numbered from 00 in order, as the renderer gives them.
    const std::vector<TVideoModeInfo> modes = QueryVideoModes();
    std::string expected;
    char text[128];
    for (size_t i = 0; i < modes.size(); ++i) {
        const TVideoModeInfo& m = modes[i];
        std::snprintf(text, sizeof text, "%02d %dx%dx%d@%d %s\n", int(i), m.width, m.height, m.depth, m.refresh,
                      m.fullscreen ? "fullscreen" : "windowed");
        expected += text;
    }
    ASSERT_GE(modes.size(), 2u) << "a list, not a single mode";
    EXPECT_EQ(err.substr(first, end - first), expected);
    const std::regex row("[0-9]{2} [0-9]+x[0-9]+x(16|32)@[0-9]+ (fullscreen|windowed)");
    std::istringstream rows(err.substr(first, end - first));
    for (std::string r; std::getline(rows, r);) EXPECT_TRUE(std::regex_match(r, row)) << r;
}

}  // namespace
