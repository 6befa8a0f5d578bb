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
#include "core/host.h"
#include "support/sample_data.h"
#include "win32/videomodes.h"

using namespace ks_program;

namespace {

// A measure of one game second: started at a frame of the mission, it says
// in how many frames the second passed, with its name: "<name>: one second
// in <frames> frames" within two frames of the expected count, else in
// fewer or in more. A measure with no count (0) expects no second to pass:
// it says "<name>: no second in <wait> frames" when none did by then, else
// "<name>: a second passed".
struct TClockMeasure {
    const char* name;
    int start;     // the mission's frame it starts at
    int expected;  // frames, or 0: none passes
    int wait;      // the frames a measure of 0 waits
};

// The mission's script: it counts its frames from the level's load and
// takes the measures one after the other, each when the one before has
// ended and its start frame has come. The level is the test yard without
// anyone in it: game time is the whole game's, whatever the level holds.
std::string ClockMission(const std::vector<TClockMeasure>& measures) {
    std::string timers, triggers;
    for (size_t i = 0; i < measures.size(); ++i) {
        const TClockMeasure& m = measures[i];
        const std::string t = "t" + std::to_string(i), name = m.name;
        const std::string waiting = std::to_string(2 * i), running = std::to_string(2 * i + 1),
                          done = std::to_string(2 * i + 2);
        const std::string on = "floatvar step EQ const(" + running + ") ";
        const std::string end = "set_floatvar step const(" + done + ") ";
        timers += " " + t;
        triggers += "trigger start" + t + " { if { floatvar step EQ const(" + waiting + ") floatvar frames GE const(" +
                    std::to_string(m.start) + ") } do { set_floatvar n const(0) set_floatvar step const(" + running +
                    ") timer_start " + t + " 1 } }\n";
        if (m.expected == 0) {
            triggers += "trigger passed" + t + " { if { " + on + "timer_elapsed " + t + " } do { " + end +
                        "condump \"" + name + ": a second passed\" } }\n";
            triggers += "trigger held" + t + " { if { " + on + "floatvar n GE const(" + std::to_string(m.wait) +
                        ") } do { " + end + "condump \"" + name + ": no second in " + std::to_string(m.wait) +
                        " frames\" } }\n";
            continue;
        }
        const std::string low = std::to_string(m.expected - 2), high = std::to_string(m.expected + 2),
                          frames = std::to_string(m.expected);
        triggers += "trigger quick" + t + " { if { " + on + "timer_elapsed " + t + " floatvar n LT const(" + low +
                    ") } do { " + end + "condump \"" + name + ": one second in fewer than " + frames +
                    " frames\" } }\n";
        triggers += "trigger right" + t + " { if { " + on + "timer_elapsed " + t + " floatvar n GE const(" + low +
                    ") floatvar n LE const(" + high + ") } do { " + end + "condump \"" + name + ": one second in " +
                    frames + " frames\" } }\n";
        triggers += "trigger slow" + t + " { if { " + on + "timer_elapsed " + t + " floatvar n GT const(" + high +
                    ") } do { " + end + "condump \"" + name + ": one second in more than " + frames + " frames\" } }\n";
    }
    return "timer {" + timers +
           " }\n"
           "var { float frames 0 float n 0 float step 0 }\n"
           "trigger init { flags 4 if { map_init } do {\n"
           "    set_currentmission 1\n"
           "    load_map maps/testyard.map scripts/missions/clock_ents.c } }\n"
           "trigger tick { flags 1 if { map_loaded } do { floatvar_add frames const(1) floatvar_add n const(1) } }\n" +
           triggers;
}

// The copy's pack with the clock mission and its entity file (no one).
void ClockCopy(const ProgramCopy& game, const std::vector<TClockMeasure>& measures) {
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    ASSERT_NO_FATAL_FAILURE(RepackWith(game, {{"scripts/missions/clock.cms", ClockMission(measures)},
                                              {"scripts/missions/clock_ents.c", "// no one\n"}}));
}

// Runs the clock mission at 0.02 s a frame with the binds and an input
// script's events ("<frame> down <key>" lines, in frame order) up to the
// frame `end`; its exit code.
int RunClock(const ProgramCopy& game, const std::string& binds, const std::string& events, long end, std::string* err) {
    std::ofstream(game.Dir() / "data" / "default.cfg") << "com_developer 1\n" << binds;
    std::ofstream(game.Dir() / "clock.ksi")
        << "kestrane input script\nversion 1\nbuild " << kGameBuild << "\nmission none\n"
        << events << end << " end\n";
    // The clock is read from the console; no picture is looked at, so the
    // frames are small ones and their draws leave the primitives out.
    const pid_t run = game.Start(
        {"KS_HEADLESS_STEP=0.02", "KS_HEADLESS_FRAMES=" + std::to_string(end + 100),
         std::string("KS_HEADLESS_WINDOW=") + kSmallFrame, "KS_HEADLESS_NODRAW=1"},
        "run.err",
        {"-mission", "scripts/missions/clock.cms", "-frametime", "0.02", "-demo", (game.Dir() / "clock.ksi").string()});
    const int code = ProgramCopy::Wait(run, kLevelRunSeconds);
    *err = game.Err("run.err");
    return code;
}

// Single presses of a key from the frame `first`, four frames apart (a
// press the frame after the last one let go would not be seen as a new one).
std::string Presses(const std::string& key, long first, int count) {
    std::string events;
    for (int i = 0; i < count; ++i) {
        const long at = first + 4 * i;
        events += std::to_string(at) + " down " + key + "\n" + std::to_string(at + 1) + " up " + key + "\n";
    }
    return events;
}

// One run measures game time four times over, the keys pressed between the
// measures: at the frame time alone a second takes 50 frames; ten presses of
// "faster" make time run twice as fast (25 frames); twenty-two of "slower"
// stop it at 0, not below (the second never passes); five of "faster" then
// make it 0.5, and the second takes 100 frames (had the last two presses of
// "slower" taken it below 0, to -0.2, it would take 167). The input script
// counts the game's frames from the first, the mission from its level's
// load: the presses come ten frames or more before and after the measures.
TEST(CommandProgram, TimeFasterAndSlowerScaleGameTimeByATenthAndNeverBelowZero) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    const std::vector<TClockMeasure> measures = {{"as made", 10, 50, 0},
                                                 {"ten faster", 130, 25, 0},
                                                 {"twenty-two slower", 270, 0, 100},
                                                 {"five faster", 410, 100, 0}};
    ASSERT_NO_FATAL_FAILURE(ClockCopy(game, measures));
    const std::string keys = Presses("f", 80, 10) + Presses("g", 170, 22) + Presses("f", 380, 5);
    std::string err;
    ASSERT_EQ(RunClock(game, "bind f dev_timefaster\nbind g dev_timeslower\n", keys, 530, &err), 0) << err;
    EXPECT_EQ(LinesStartingWith(err, "as made: "), std::vector<std::string>{"as made: one second in 50 frames"}) << err;
    EXPECT_EQ(LinesStartingWith(err, "ten faster: "), std::vector<std::string>{"ten faster: one second in 25 frames"})
        << err;
    EXPECT_EQ(LinesStartingWith(err, "twenty-two slower: "),
              std::vector<std::string>{"twenty-two slower: no second in 100 frames"})
        << err;
    EXPECT_EQ(LinesStartingWith(err, "five faster: "),
              std::vector<std::string>{"five faster: one second in 100 frames"})
        << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
}

TEST(CommandProgram, ListModesNamesEveryVideoModeOfTheRenderer) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(ClockCopy(game, {}));
    std::string err;
    ASSERT_EQ(RunClock(game, "bind l r_listmodes\n", "5 down l\n6 up l\n", 10, &err), 0) << err;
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
