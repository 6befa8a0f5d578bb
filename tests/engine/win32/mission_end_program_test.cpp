// Mission 9 is a fight the player only watches: it must end however the
// fight goes, on every difficulty and at every frame time, within the 150 s
// after which the mission calls it. Each run starts the mission without
// input, at the difficulty of its configuration, with a script a little
// longer than that limit; the mission says "won" or "lost" before the
// script ends, and the run is stopped once it has said it.
// Its squad of men takes cover when hit, and two opponents come by the
// yard's cover hints: the unload line shows both.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "program_copy.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

struct MissionNineRun {
    const char* difficulty;
    const char* frameTime;
    int frames;  // a little past 150 s of game time
    // Whether the run must show the squad in cover whatever the outcome (a
    // fight the men win before any of them is hit needs none).
    bool coverAlways;
};

void PrintTo(const MissionNineRun& r, std::ostream* os) {
    *os << "difficulty " << r.difficulty << " at " << r.frameTime;
}

class MissionEndTest : public testing::TestWithParam<MissionNineRun> {};

TEST_P(MissionEndTest, MissionNineEndsWithinItsLimit) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const MissionNineRun& r = GetParam();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    fs::copy_file(BuiltProgram().parent_path() / "data" / "developer.cfg", game.Dir() / "data" / "developer.cfg");
    std::ofstream(game.Dir() / "data" / "default.cfg", std::ios::trunc) << "cg_difficulty " << r.difficulty << "\n";
    std::ofstream(game.Dir() / "watch.ksi") << "kestrane input script\nversion 1\nbuild 624\nmission 9\n"
                                            << r.frames << " end\n";
    const std::vector<std::string> args = {"-mission",   "9",         "-config", "developer.cfg",
                                           "-frametime", r.frameTime, "-demo",   (game.Dir() / "watch.ksi").string()};
    // Nothing here reads a picture: the draws leave their primitives out
    // (rasterising is about two thirds of a headless frame's CPU).
    const std::vector<std::string> settings = {
        std::string("KS_HEADLESS_STEP=") + r.frameTime, "KS_HEADLESS_FRAMES=" + std::to_string(r.frames + 100),
        std::string("KS_HEADLESS_WINDOW=") + kSmallFrame, "KS_HEADLESS_NODRAW=1"};
    const pid_t run = game.Start(settings, "run.err", args);
    ASSERT_GT(run, 0);
    // A run whose mission has ended is stopped as Ctrl-C would stop it (the
    // level unloads and says its AI counts), so that it does not play the
    // rest of its frames on the menus; one whose mission never ends plays
    // them all and ends by its script.
    const int code = game.WaitUntilSaid(run, "run.err", {"mission 9 won; play time", "mission 9 lost; play time"});
    const std::string err = game.Err("run.err");
    EXPECT_EQ(code, 0) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("mission 9 (won|lost); play time 0:0([0-9]):([0-9][0-9])")))
        << "the fight did not end:\n"
        << err;
    EXPECT_LE(std::stoi(m[2]) * 60 + std::stoi(m[3]), 150) << m[0];
    // The opponents' moves to the hints come first in every run; a lost
    // fight means men were hit, and a hit man goes into cover.
    TAiCounts ai;
    ASSERT_TRUE(ReadAiCounts(err, &ai)) << err;
    if (r.coverAlways || m[1] == "lost") {
        EXPECT_GE(ai.coverSearches, 1) << m[0] << "\n" << ai.line;
    }
    EXPECT_GE(ai.hintMoves, 2) << ai.line;
}

// Easy, normal and hard (cg_difficulty 0, 1, 2), at the frame times the
// demos use and the longest that plays well (runs that show the squad in
// cover, but easy at 0.1 s, where the men put down the opponents before
// any of them is hit), and at every hundredth of a second from 0.01 to
// 0.05.
INSTANTIATE_TEST_SUITE_P(
    Campaign, MissionEndTest,
    testing::Values(MissionNineRun{"0", "0.1", 1550, false}, MissionNineRun{"2", "0.1", 1550, true},
                    MissionNineRun{"1", "0.05", 3050, true}, MissionNineRun{"2", "0.05", 3050, true},
                    MissionNineRun{"1", "0.01", 15500, false}, MissionNineRun{"0", "0.02", 7750, false},
                    MissionNineRun{"2", "0.03", 5170, false}, MissionNineRun{"1", "0.04", 3875, false},
                    MissionNineRun{"0", "0.05", 3100, false}),
    [](const testing::TestParamInfo<MissionNineRun>& i) {
        const std::string step = i.param.frameTime;
        return std::string("Difficulty") + i.param.difficulty + "Frame" + step.substr(2);
    });

}  // namespace
