// Demos: input scripts played by the built program from its main menu,
// headless at a fixed 0.02 s a frame. A demo wins its mission and saves the
// campaign; two runs of one demo give the same screenshots and save; a
// script that is damaged, of another build or for a mission the data lacks
// is refused before the run.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/cmd/defaultbinds.h"
#include "program_pack.h"
#include "win32/engine.h"
#include "support/picture.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

// Where the shipped demos are: the built data folder.
fs::path DemoFile(const char* name) { return BuiltProgram().parent_path() / "data" / "demos" / name; }

// The sample data beside the copy, for a start at the main menu: no
// developer mode, the default key binds.
void MenuStartCopy(const ProgramCopy& game) {
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    // The default binds, and f9 to report where the player stands (a
    // player's start reads no developer settings).
    std::ofstream(game.Dir() / "data" / "default.cfg", std::ios::trunc)
        << DefaultBindText() << "\nbind f9 dev_dumpplayer\n";
}

struct DemoRun {
    int code = -1;
    std::string err;
};

// Starts the copy on a demo (a path, or "" for none) with more settings.
pid_t StartDemo(const ProgramCopy& game, const std::string& demo, std::vector<std::string> settings = {}) {
    settings.push_back("KS_HEADLESS_STEP=0.02");
    settings.push_back("KS_HEADLESS_FRAMES=5000");  // a demo ends itself long before
    std::vector<std::string> args = {"-frametime", "0.02"};
    if (!demo.empty()) args.insert(args.end(), {"-demo", demo});
    return game.Start(settings, "run.err", args);
}

DemoRun Finish(const ProgramCopy& game, pid_t pid) {
    DemoRun run;
    run.code = ProgramCopy::Wait(pid, kLevelRunSeconds);
    run.err = game.Err("run.err");
    return run;
}

// The shipped demo with more events, in frame order; with `end`, it ends
// for that frame (its later events left out). A shipped demo names the binds
// it plays with: the keys of the events added are bound by `binds`, header
// lines ("bind f9 dev_dumpplayer").
std::string DemoWith(const fs::path& demo, const std::vector<std::pair<long, std::string>>& more, long end = 0,
                     const std::vector<std::string>& binds = {"bind f9 dev_dumpplayer"}) {
    std::ifstream in(demo);
    std::vector<std::string> head;
    std::vector<std::pair<long, std::string>> events;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            if (end == 0 || std::stol(line) < end) events.push_back({std::stol(line), line});
        } else {
            head.push_back(line);
        }
    }
    head.insert(head.end(), binds.begin(), binds.end());
    for (const auto& e : more) events.push_back({e.first, std::to_string(e.first) + " " + e.second});
    if (end > 0) events.push_back({end, std::to_string(end) + " end"});
    std::stable_sort(
        events.begin(), events.end(),
        [](const std::pair<long, std::string>& a, const std::pair<long, std::string>& b) { return a.first < b.first; });
    std::string text;
    for (const std::string& line : head) text += line + "\n";
    for (const auto& e : events) text += e.second + "\n";
    return text;
}

// Damages a copy's data file: "remove" removes it, "half" keeps its first
// half, any other text takes the place of its bytes.
void DamageFile(const fs::path& file, const std::string& damage) {
    if (damage == "remove") {
        fs::remove(file);
    } else if (damage == "half") {
        const std::string bytes = ReadFile(file);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
    } else {
        std::ofstream(file, std::ios::trunc) << damage;
    }
}

// Readies a copy that starts from its menu with one data file damaged.
void DamageMenuCopy(const ProgramCopy& game, const char* file, const char* damage) {
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(MenuStartCopy(game));
    const fs::path path = game.Dir() / "data" / file;
    ASSERT_TRUE(fs::exists(path)) << path;
    DamageFile(path, damage);
}

}  // namespace

// The run scripts/run.sh makes headless: from the main menu (new game, the
// first card) the demo runs the player onto the loading dock. Mission 1 is
// won and saved as done (bit 0; one done among missions 1, 3, ...: 1 << 24),
// the game says the outcome and the play time, and the script ends the run.
TEST(Demo, TheFirstMissionIsWonFromTheMainMenuAndSaved) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(MenuStartCopy(game));
    ASSERT_TRUE(fs::exists(DemoFile("mission01.ksi")));
    // Read from its lines and its save, never a picture: no primitives.
    const DemoRun run = Finish(game, StartDemo(game, DemoFile("mission01.ksi").string(), {"KS_HEADLESS_NODRAW=1"}));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("CMS: 'maps/sample.map' loaded"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("mission 1 won; play time 0:00:05"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(" lost;"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("headless: run closed: input script ended (399 frames)"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(game.Dir() / "data" / "campaign.sav"), "16777217");
}

// A mission's own demo, played from a start of its mission (-mission N) at
// the frame time it was made for (missions of waiting take longer frames,
// 0.05 or 0.1 s, so that they cost fewer frames), on the save a player has
// who won the missions before it in the order of the demos (the first
// mission's from the main menu: the test above). The mission is won, and
// the save keeps the missions won before and adds this one. campaign.sav:
// bit n - 1 for mission n done, plus the number of even missions done times
// 2^20 and of odd ones times 2^24. The AI's line at the level's unload
// shows at least the cover searches, hint moves and squad orders the
// demo's story holds (a man sent to a hint by the mission, a squad man hit
// in cover, his mate told). Where the demo asks for reports, the HUD's
// report at each of them gives the mission's bar at the top of the screen.
struct MissionDemo {
    int mission;
    const char* demo;
    const char* frameTime;
    const char* saveBefore;
    const char* saveAfter;
    int coverSearches = 0;
    int hintMoves = 0;
    int squadOrders = 0;
    // More the run must show, read from the reports of the NPCs (f9,
    // dev_dumpnpcs), of the player (f10, dev_dumpplayer) and of the HUD
    // (f8, dev_dumphud) that the run makes at the frames given, or nothing.
    void (*story)(const std::string& err) = nullptr;
    std::vector<long> reports = {};
    // How much of the progress bar is filled at each report (its position's
    // share of the range the mission gives it), or -1 where the bar must not
    // be shown.
    std::vector<float> bar = {};
};

// The mouse speed lines of the shipped configuration.
static std::string ShippedMouseSpeed() {
    std::ifstream in(ks_test::SourceDataPath("default.cfg"));
    std::string lines;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("mouse_sensitivity_", 0) == 0) lines += line + "\n";
    return lines;
}

// The missions campaign.sav marks done, read by its format (bit n - 1 for
// mission n; bits 20..23 count the even missions done, 24..27 the odd ones,
// the other bits are 0), or -1 when the counts or the other bits are wrong.
static int DoneMissions(const std::string& text) {
    const unsigned long v = std::stoul(text);
    int odd = 0, even = 0;
    for (int n = 1; n <= 10; ++n)
        if (v >> (n - 1) & 1) ++(n % 2 ? odd : even);
    if ((v >> 20 & 0xf) != unsigned(even) || (v >> 24 & 0xf) != unsigned(odd) || (v & ~0x0ff003ffUL) != 0) return -1;
    return int(v & 0x3ff);
}

static void PrintTo(const MissionDemo& d, std::ostream* os) { *os << d.demo; }

class MissionDemoTest : public testing::TestWithParam<MissionDemo> {};

TEST_P(MissionDemoTest, WinsItsMissionAndTheSaveAddsIt) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const MissionDemo& d = GetParam();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(MenuStartCopy(game));
    // A start of a mission is a developer start (as scripts/run.sh makes it),
    // with the mouse speed of the shipped configuration (the sources'
    // data/default.cfg, which the build copies beside the program for
    // scripts/run.sh, until the game writes the player's own over it): a demo
    // aims by mouse moves, and must win in the test as it does by that
    // command.
    fs::copy_file(BuiltProgram().parent_path() / "data" / "developer.cfg", game.Dir() / "data" / "developer.cfg");
    const std::string speed = ShippedMouseSpeed();
    ASSERT_NE(speed, "") << ks_test::SourceDataPath("default.cfg") << " names no mouse speed";
    std::ofstream(game.Dir() / "data" / "default.cfg", std::ios::trunc) << speed;
    std::ofstream(game.Dir() / "data" / "campaign.sav") << d.saveBefore;
    ASSERT_TRUE(fs::exists(DemoFile(d.demo)));
    // The shipped demo, or a copy of it that also asks for the reports (and
    // binds their keys).
    fs::path demo = DemoFile(d.demo);
    if (!d.reports.empty()) {
        std::vector<std::pair<long, std::string>> keys;
        for (long frame : d.reports)
            for (const char* key : {"f8", "f9", "f10"})
                keys.insert(keys.end(), {{frame, std::string("down ") + key}, {frame + 1, std::string("up ") + key}});
        demo = game.Dir() / "reports.ksi";
        std::ofstream(demo) << DemoWith(DemoFile(d.demo), keys, 0,
                                        {"bind f8 dev_dumphud", "bind f9 dev_dumpnpcs", "bind f10 dev_dumpplayer"});
    }
    const std::vector<std::string> args = {
        "-mission",   std::to_string(d.mission), "-config", "developer.cfg", "-frametime", d.frameTime, "-demo",
        demo.string()};
    // These runs check what each mission does, not what it shows (the Demo
    // tests check the demos' pictures), so their draws leave the primitives
    // out: rasterising is about two thirds of a headless frame's CPU.
    std::vector<std::string> settings = {std::string("KS_HEADLESS_STEP=") + d.frameTime, "KS_HEADLESS_FRAMES=2000",
                                         "KS_HEADLESS_NODRAW=1"};
    // Started from another folder, as scripts/run.sh starts the game from the
    // clone's top: the game finds its data, the demo is given by its full
    // path. The last mission's run keeps the pictures its cut shows (at the
    // run's small frames: drawing its 1200 frames at 320 x 240 would cost
    // 13 s of CPU more).
    game.RunFrom(game.Dir() / "elsewhere");
    const fs::path pictures = game.Dir() / "pictures";
    if (d.mission == 10) {
        fs::create_directories(pictures);
        settings.push_back("KS_MOVIE_PICTURES=" + pictures.string());
    }
    const DemoRun run = Finish(game, game.Start(settings, "run.err", args));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("mission " + std::to_string(d.mission) + " won; play time"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(" lost;"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
    // The level's unload says what its AI did: the guards ran at least
    // their patrol, chase and attack schedules.
    const std::vector<std::string> ai = LinesStartingWith(run.err, "AI: ");
    std::vector<std::string> counts;
    for (const std::string& line : ai)
        if (line.find(" of 60 schedules, ") != std::string::npos) counts.push_back(line);
    ASSERT_EQ(counts.size(), 1u) << run.err;
    TAiCounts ran;
    ASSERT_TRUE(ReadAiCounts(counts[0], &ran)) << counts[0];
    EXPECT_GE(ran.schedules, 3) << counts[0];
    EXPECT_GE(ran.behaviours, 2) << counts[0];
    EXPECT_GE(ran.coverSearches, d.coverSearches) << counts[0];
    EXPECT_GE(ran.hintMoves, d.hintMoves) << counts[0];
    EXPECT_GE(ran.squadOrders, d.squadOrders) << counts[0];
    const std::string saved = ReadFile(game.Dir() / "data" / "campaign.sav");
    EXPECT_EQ(saved, d.saveAfter);
    // The mission's bar at the top of the screen, at each report.
    const std::vector<std::string> huds = LinesStartingWith(run.err, "hud: ");
    EXPECT_EQ(huds.size(), d.reports.size()) << run.err;
    for (size_t i = 0; i < huds.size() && i < d.bar.size(); ++i) {
        SCOPED_TRACE("report at frame " + std::to_string(d.reports[i]));
        const HudLine hud = ReadHud(huds[i]);
        EXPECT_EQ(hud.shown, d.bar[i] < 0 ? 0 : 1) << huds[i];
        if (d.bar[i] >= 0) {
            EXPECT_NEAR(hud.share, d.bar[i], 0.001) << huds[i];
        }
    }
    if (d.story) d.story(run.err);
    // The last demo of the campaign leaves every mission done; its victory
    // shows the mission's cut, whole, before the victory screen. The cut's
    // 125 pictures (5 s) meet the run's 0.05 s frames: frame j shows picture
    // floor(1.25 j), 101 of them for frames 0 to 100. The cut flies up over
    // the cleared street (mission_10_cut_<second>.png).
    if (d.mission == 10) {
        EXPECT_EQ(DoneMissions(saved), 0x3ff) << saved;
        const std::string movie = (game.Dir() / "data" / "video" / "ending.mpg").string();
        const size_t cut = run.err.find("movie: " + movie + ": played to its end (101 of 125 pictures shown)\n");
        EXPECT_NE(cut, std::string::npos) << run.err;
        EXPECT_LT(cut, run.err.find("mission 10 won; play time")) << run.err;
        for (int second : {1, 4}) {
            SCOPED_TRACE(second);
            TMoviePicture p;
            if (!KeptMoviePicture(pictures, "ending", second, "mission_10_cut_" + std::to_string(second) + ".png", &p))
                continue;
            EXPECT_EQ(std::to_string(p.width) + "x" + std::to_string(p.height), kSmallFrame);
            EXPECT_GE(p.Colours(), 150u) << "the street as the game draws it";
        }
        EXPECT_FALSE(fs::exists(pictures / "ending_5.bmp")) << "the cut lasts 5 s: its last picture is at 4.96 s";
    }
}

// Mission 6's second wave pushes up the street 20 s after it came (about
// 54.7 s into the mission, frame 545 at 0.1 s frames), whatever each man
// was doing: raider_3, in the west alley, is looking about then for
// whoever hit his mate raider_4 (the player brought him down behind the
// road's barriers) and fired the shots he heard. Reports at frame
// 540, just before the push, and 630: by the first the first wave is down
// and every man of the second still alive stands at his cover (within a
// metre and a half of its hint); by the second each of them has left it
// (more than 3 m) and come into the west half of the road, where the
// player is (x -40 to -10, z -9 to 9: the house fronts), and one of them
// has hit the player (nobody else is left to).
static void TheSecondWavePushesUpTheStreet(const std::string& err) {
    const std::vector<std::string> players = LinesStartingWith(err, "player: health ");
    ASSERT_EQ(players.size(), 2u) << err;
    const struct {
        const char* name;
        bool firstWave;
        float coverX, coverZ;  // the hint the mission sends him to
    } raiders[] = {{"raider_1", true, 0, 0},
                   {"raider_2", true, 0, 0},
                   {"raider_3", false, -12.5f, 13.4f},
                   {"raider_4", false, 10.2f, 1.3f}};
    int pushing = 0;
    for (const auto& r : raiders) {
        SCOPED_TRACE(r.name);
        const std::vector<std::string> lines = LinesStartingWith(err, std::string("npc: ") + r.name + " ");
        ASSERT_EQ(lines.size(), 2u) << err;
        const NpcLine before = ReadNpc(lines[0]), after = ReadNpc(lines[1]);
        if (r.firstWave) {
            EXPECT_EQ(before.dead, 1) << lines[0];
            continue;
        }
        if (before.dead) continue;
        ++pushing;
        const float left = std::hypot(after.trunk[0] - r.coverX, after.trunk[2] - r.coverZ);
        EXPECT_LT(std::hypot(before.trunk[0] - r.coverX, before.trunk[2] - r.coverZ), 1.5f) << lines[0];
        EXPECT_GT(left, 3.0f) << lines[1];
        EXPECT_GT(after.trunk[0], -40.0f) << lines[1];
        EXPECT_LT(after.trunk[0], -10.0f) << lines[1];
        EXPECT_GT(after.trunk[2], -9.0f) << lines[1];
        EXPECT_LT(after.trunk[2], 9.0f) << lines[1];
    }
    EXPECT_GE(pushing, 1) << "nobody of the second wave was left to push";
    EXPECT_LT(ReadPlayer(players[1]).health, ReadPlayer(players[0]).health) << players[0] << "\n" << players[1];
}

// Mission 4's bar steps by hundredths of the witness's health (its range),
// so that a hurt witness shows as a part of the bar: a full bar is at 100.
static void TheWitnesssBarStepsByHundredths(const std::string& err) {
    const std::vector<std::string> huds = LinesStartingWith(err, "hud: ");
    ASSERT_EQ(huds.size(), 1u) << err;
    EXPECT_EQ(ReadHud(huds[0]).progress, 100) << huds[0];
}

// The NPCs of `names` standing (not dead) at each report of dev_dumpnpcs.
static std::vector<int> Standing(const std::string& err, const std::vector<const char*>& names) {
    std::vector<int> standing;
    for (const char* name : names) {
        const std::vector<std::string> lines = LinesStartingWith(err, std::string("npc: ") + name + " ");
        if (standing.empty()) standing.resize(lines.size());
        EXPECT_EQ(lines.size(), standing.size()) << name;
        for (size_t i = 0; i < lines.size() && i < standing.size(); ++i) standing[i] += ReadNpc(lines[i]).dead ? 0 : 1;
    }
    return standing;
}

// Mission 9's bar is the share of the men among the people still standing,
// in whole hundredths (its range: 100 steps), rounded down: at each report
// as the NPCs' report counts them (the opponents fall one by one, the men
// stand).
static void TheBarIsTheMensShareOfThoseStanding(const std::string& err) {
    const std::vector<int> men = Standing(err, {"m_north", "m_crates", "m_gate"});
    const std::vector<int> opponents = Standing(err, {"o_dock", "o_roof", "o_field", "o_road"});
    const std::vector<std::string> huds = LinesStartingWith(err, "hud: ");
    ASSERT_EQ(men.size(), huds.size()) << err;
    ASSERT_EQ(opponents.size(), huds.size()) << err;
    for (size_t i = 0; i < huds.size(); ++i)
        EXPECT_NEAR(ReadHud(huds[i]).share, (100 * men[i] / (men[i] + opponents[i])) / 100.0, 0.001)
            << huds[i] << ": " << men[i] << " men, " << opponents[i] << " opponents";
}

// Mission 10's bar counts the street crew down (its range is the three of
// them): at each report as many thirds as the NPCs' report shows dead.
static void TheBarCountsTheCrewDown(const std::string& err) {
    const std::vector<int> crew = Standing(err, {"crew_1", "crew_2", "crew_3"});
    const std::vector<std::string> huds = LinesStartingWith(err, "hud: ");
    ASSERT_EQ(crew.size(), huds.size()) << err;
    for (size_t i = 0; i < huds.size(); ++i)
        EXPECT_NEAR(ReadHud(huds[i]).share, (3 - crew[i]) / 3.0, 0.001) << huds[i] << ": " << crew[i] << " standing";
}

// Missions 1 and 3 done: 1 + 4 + 2 * 2^24; then 4 (bit 3, one even mission),
// 5 (bit 4, three odd ones), 6 (bit 5, two even ones), 7 (bit 6, four odd
// ones: 125 + 2 * 2^20 + 4 * 2^24), 8 (bit 7, three even ones: 253 +
// 3 * 2^20 + 4 * 2^24), 2 (bit 1, four even ones: 255 + 4 * 2^20 + 4 * 2^24;
// done after 3 and 4, it leaves them done), 9 (bit 8, five odd ones: 511 +
// 4 * 2^20 + 5 * 2^24) and 10, the last: all ten, 1023 + 5 * 2^20 + 5 * 2^24.
// Mission 3 sends its two watchmen to hints; mission 6 its second wave, a
// squad, whose man behind the road's barriers the player hits there (his
// mate in the alley told of it); mission 8 its mezzanine crew to the
// railing, where the player hits them; mission 9 sends two men to hints
// and sets squads on each other, a hit man among them stepping into
// cover; mission 10's crew is told when one of them is hit.
// The bars: mission 4's is the witness's health, full at frame 300
// (nobody hits him in the demo); mission 6 shows none; mission 9's the
// men's share of those standing, in whole hundredths: 3 of 7 at frame 20
// (0.42), 3 of 6 at 45 once o_roof is down, 3 of 5 at 63 after o_road, 3
// of 4 at 100 after o_dock; mission 10's the crew down, in thirds: none at
// frame 200, crew_1 at 350, crew_3 too at 600, all three at 760.
const std::vector<long> kOnTheRoad = {300}, kAroundThePush = {540, 630}, kOpponentsFall = {20, 45, 63, 100},
                        kCrewFalls = {200, 350, 600, 760};
const std::vector<float> kFullBar = {1}, kNoBar = {-1, -1}, kMensShare = {0.42f, 0.5f, 0.6f, 0.75f},
                         kCrewDown = {0, 1 / 3.0f, 2 / 3.0f, 1};
INSTANTIATE_TEST_SUITE_P(Campaign, MissionDemoTest,
                         testing::Values(MissionDemo{3, "mission03.ksi", "0.05", "16777217", "33554437", 0, 2, 0},
                                         MissionDemo{4, "mission04.ksi", "0.02", "33554437", "34603021", 0, 0, 0,
                                                     TheWitnesssBarStepsByHundredths, kOnTheRoad, kFullBar},
                                         MissionDemo{5, "mission05.ksi", "0.02", "34603021", "51380253"},
                                         MissionDemo{6, "mission06.ksi", "0.1", "51380253", "52428861", 1, 2, 1,
                                                     TheSecondWavePushesUpTheStreet, kAroundThePush, kNoBar},
                                         MissionDemo{7, "mission07.ksi", "0.05", "52428861", "69206141"},
                                         MissionDemo{8, "mission08.ksi", "0.05", "69206141", "70254845", 1, 2, 0},
                                         MissionDemo{2, "mission02.ksi", "0.05", "70254845", "71303423"},
                                         MissionDemo{9, "mission09.ksi", "0.1", "71303423", "88080895", 1, 2, 1,
                                                     TheBarIsTheMensShareOfThoseStanding, kOpponentsFall, kMensShare},
                                         MissionDemo{10, "mission10.ksi", "0.05", "88080895", "89129983", 0, 0, 1,
                                                     TheBarCountsTheCrewDown, kCrewFalls, kCrewDown}),
                         [](const testing::TestParamInfo<MissionDemo>& demo) {
                             return "Mission" + std::to_string(demo.param.mission);
                         });

// Two runs of one demo (each in its own copy, at the same time): the same
// places of the player, the same screenshots byte for byte (one on the road
// before the gate, one on the ramp) and the same save. The two runs draw the
// smallest frames (what the game does does not depend on the frame size);
// a third copy, started with them, draws the game's full frames (the
// reference's size: an 800 x 600 frame costs the rasterizer several times a
// small one, most of this test's time when both runs drew them) up to the
// ramp's screenshot, whose picture is kept as an artifact and compared with
// its reference, and reports the same places on the way. The two runs end
// 30 frames after the win (about frame 290) instead of showing the won
// dialog for 110.
TEST(Demo, TwoRunsOfADemoGiveTheSameScreenshotsAndSave) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const std::vector<std::pair<long, std::string>> keys = {
        {60, "down f9"}, {61, "up f9"},     {100, "down f12"}, {101, "up f12"},  {200, "down f9"},
        {201, "up f9"},  {278, "down f12"}, {279, "up f12"},   {280, "down f9"}, {281, "up f9"}};
    // The full frames' run ends with the frame after the ramp's screenshot.
    const std::vector<std::pair<long, std::string>> toRamp(keys.begin(), keys.end() - 2);
    const std::string demos[2] = {DemoWith(DemoFile("mission01.ksi"), keys, 320),
                                  DemoWith(DemoFile("mission01.ksi"), toRamp, 280)};
    ProgramCopy games[3];
    pid_t pids[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(games[i].Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        ASSERT_NO_FATAL_FAILURE(MenuStartCopy(games[i]));
        std::ofstream(games[i].Dir() / "demo.ksi") << demos[i / 2];
        pids[i] = StartDemo(games[i], (games[i].Dir() / "demo.ksi").string(),
                            i == 2 ? std::vector<std::string>{kFullFrame} : std::vector<std::string>{});
    }
    DemoRun runs[3];
    for (int i = 0; i < 3; ++i) {
        runs[i] = Finish(games[i], pids[i]);
        // The full frames' run ends on the ramp, before the mission is won.
        EXPECT_EQ(runs[i].code, i == 2 ? kExitMissionUndecided : 0) << runs[i].err;
        EXPECT_NE(runs[i].err.find("screenshot ks0001.bmp written"), std::string::npos) << runs[i].err;
        EXPECT_EQ(runs[i].err.find("ERROR"), std::string::npos) << runs[i].err;
    }
    for (int i = 0; i < 2; ++i) EXPECT_NE(runs[i].err.find("mission 1 won"), std::string::npos) << runs[i].err;
    const std::vector<std::string> places = LinesStartingWith(runs[0].err, "player: origin ");
    ASSERT_EQ(places.size(), 3u) << runs[0].err;
    EXPECT_EQ(places[0], "player: origin 24.000 0.000 -5.000 angles 0.000 0.000 0.000") << "the spawn point";
    EXPECT_EQ(LinesStartingWith(runs[1].err, "player: origin "), places);
    // The full frames' run stops before the last report.
    EXPECT_EQ(LinesStartingWith(runs[2].err, "player: origin "),
              std::vector<std::string>(places.begin(), places.begin() + 2));
    for (const char* shot : {"ks0000.bmp", "ks0001.bmp"}) {
        const std::string first = ReadFile(games[0].Dir() / "data" / shot);
        EXPECT_GT(first.size(), 64u * 48u * 3u) << shot;
        EXPECT_TRUE(first == ReadFile(games[1].Dir() / "data" / shot)) << shot << " differs between the runs";
    }
    EXPECT_EQ(ReadFile(games[0].Dir() / "data" / "campaign.sav"), "16777217");
    EXPECT_EQ(ReadFile(games[1].Dir() / "data" / "campaign.sav"), "16777217");
    unsigned width = 0, height = 0;
    std::vector<uint32_t> argb;
    ASSERT_TRUE(ks_test::ReadBmp24((games[2].Dir() / "data" / "ks0001.bmp").string(), &width, &height, &argb));
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    EXPECT_TRUE(ks_test::MatchesReference("engine/reference", "demo_mission01_ramp.png", width, height, argb, 8, 0.02));
}

// The losing demo, at two frames a second of game time: the player walks
// through the gate into the yard and stands there, in the open, and the
// yard's guards shoot him down long before the guard change (90 s). The
// mission is lost by his death (between frames 85 and 90), the lost screen
// opens and holds the game (a bound key that reports the player works for
// frame 40, in play, where he is already hurt, and no more for frame 140,
// under the screen; the run ends at 150 instead of the demo's 200) and
// nothing is saved.
// Started on a campaign with progress (a developer start of mission 1,
// mission 3 done: 4 + 1 << 24), the save keeps that progress.
TEST(Demo, ALostMissionShowsTheLostScreenAndLeavesTheSaveAsItWas) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(MenuStartCopy(game));
    std::ofstream(game.Dir() / "data" / "default.cfg", std::ios::trunc)
        << DefaultBindText() << "\nbind f8 dev_dumpplayer\n";
    std::ofstream(game.Dir() / "lost.ksi")
        << DemoWith(DemoFile("mission01_lost.ksi"), {{40, "down f8"}, {41, "up f8"}, {140, "down f8"}, {141, "up f8"}},
                    150, {"bind f8 dev_dumpplayer"});
    // The lost screen is told by its line; no picture is read: no primitives.
    const std::vector<std::string> slow = {"KS_HEADLESS_STEP=0.5", "KS_HEADLESS_FRAMES=5000", "KS_HEADLESS_NODRAW=1"};
    DemoRun run =
        Finish(game, game.Start(slow, "run.err", {"-frametime", "0.5", "-demo", (game.Dir() / "lost.ksi").string()}));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("mission 1 lost; play time "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("the guard changed"), std::string::npos) << "lost by the time-out, not by a death\n"
                                                                    << run.err;
    EXPECT_EQ(LinesStartingWith(run.err, "player: origin ").size(), 1u) << run.err;
    const std::vector<std::string> health = LinesStartingWith(run.err, "player: health ");
    ASSERT_EQ(health.size(), 1u) << run.err;
    const int hp = std::stoi(health[0].substr(std::string("player: health ").size()));
    EXPECT_GT(hp, 0) << health[0];
    EXPECT_LT(hp, 100) << "not shot at by frame 40: " << health[0];
    EXPECT_FALSE(fs::exists(game.Dir() / "data" / "campaign.sav"));

    std::ofstream(game.Dir() / "data" / "default.cfg", std::ios::trunc) << DefaultBindText() << "\ncom_developer 1\n";
    std::ofstream(game.Dir() / "data" / "campaign.sav") << "16777220";
    // He walks into the yard as the demo's player does and falls between
    // frames 60 and 100 of this start; the run ends at 120, 30 s of game
    // time before the guard change (frame 180).
    std::ofstream(game.Dir() / "stand.ksi")
        << "kestrane input script\nversion 1\nbuild 624\nmission 1\n5 down w\n15 up w\n120 end\n";
    run =
        Finish(game, game.Start(slow, "run.err",
                                {"-mission", "1", "-frametime", "0.5", "-demo", (game.Dir() / "stand.ksi").string()}));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("mission 1 lost; play time "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("the guard changed"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(game.Dir() / "data" / "campaign.sav"), "16777220");
}

// The losing demo names the settings it was made with, the shipped ones,
// and plays with them whatever the player's configuration holds: on easy
// with a fast mouse, always-run, no debris and the forward and back keys
// swapped, on normal, and on hard with an inverted, slow look and two shell
// cases, the player falls in the yard at the same time of the mission
// (0:00:31, as docs/input-scripts.md says). Each player's configuration is
// the one written back at exit, his own settings unchanged. The normal
// player plays the shipped recording to its end under the lost screen
// (frame 199); the other two play it with its end at frame 110, some 20
// frames after the fall (between frames 85 and 90), and the lines after it
// left out.
TEST(Demo, ARecordingReplaysTheSameWhateverThePlayersSettings) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const struct {
        const char* config;
        std::vector<std::string> kept;  // lines of the configuration written at exit
    } players[] = {
        {"cg_difficulty 0\nmouse_sensitivity_x 3\nr_always_run 1\nr_drawtrash 0\nbind w back\nbind s forward\n",
         {"cg_difficulty 0.000000", "mouse_sensitivity_x 3.000000", "r_always_run 1.000000", "r_drawtrash 0.000000",
          "bind w back", "bind s forward"}},
        {"cg_difficulty 1\n", {"cg_difficulty 1.000000", "bind w forward"}},
        {"cg_difficulty 2\nr_inverse_y 1\nmouse_sensitivity_y 0.2\nr_maxbrasscount 2\nbind e forward\n",
         {"cg_difficulty 2.000000", "r_inverse_y 1.000000", "mouse_sensitivity_y 0.200000", "r_maxbrasscount 2.000000",
          "bind e forward"}},
    };
    ProgramCopy games[3];
    pid_t pids[3];
    // The runs are compared by their lines and files: no primitives.
    const std::vector<std::string> slow = {"KS_HEADLESS_STEP=0.5", "KS_HEADLESS_FRAMES=5000", "KS_HEADLESS_NODRAW=1"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(games[i].Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        ASSERT_NO_FATAL_FAILURE(MenuStartCopy(games[i]));
        std::ofstream(games[i].Dir() / "data" / "default.cfg", std::ios::trunc) << players[i].config;
        fs::path demo = DemoFile("mission01_lost.ksi");
        if (i != 1) {
            demo = games[i].Dir() / "lost.ksi";
            std::ofstream(demo) << DemoWith(DemoFile("mission01_lost.ksi"), {}, 110, {});
        }
        pids[i] = games[i].Start(slow, "run.err", {"-frametime", "0.5", "-demo", demo.string()});
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(players[i].config);
        const DemoRun run = Finish(games[i], pids[i]);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.err.find("input script: the script plays with the settings it names (26 lines); your "
                               "configuration is kept as it is"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("mission 1 lost; play time 0:00:31"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(i == 1 ? "headless: run closed: input script ended (199 frames)"
                                      : "headless: run closed: input script ended (109 frames)"),
                  std::string::npos)
            << run.err;
        const std::string written = ReadFile(games[i].Dir() / "data" / "default.cfg");
        for (const std::string& line : players[i].kept)
            EXPECT_NE(written.find("\n" + line + "\n"), std::string::npos) << line << " not kept:\n" << written;
    }
}

// A mission whose level cannot load, started from the menus: the game says
// why in a message box and the main menu comes back, whatever part of the
// level failed (before, a failed map showed the developer console, which
// took the activation from the main window: the run then ran no frame
// again and never ended). The menus then work as before: new game and the
// first card start the mission again, which fails again the same way, and
// the script ends the run.
TEST(Demo, AMissionWhoseLevelCannotLoadGoesBackToTheMainMenu) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const std::string clicks =
        "kestrane input script\nversion 1\nbuild 624\nmission 1\n"
        "10 point 224 216\n10 down mouse1\n11 up mouse1\n"  // new game
        "20 point 220 154\n20 down mouse1\n21 up mouse1\n"  // the first mission's card: the level fails
        "40 point 224 216\n40 down mouse1\n41 up mouse1\n"  // new game again, in the main menu
        "50 point 220 154\n50 down mouse1\n51 up mouse1\n"  // and the card again
        "80 end\n";
    const struct {
        const char* what;
        const char* file;    // in the data folder
        const char* damage;  // "half", "remove" or the new text
        const char* said;
    } cases[] = {
        {"no map block", "maps/sample.map", "// no map here\n", "ERROR: maps/sample.map holds no 'map' block"},
        {"a damaged visual world", "worlds/yard.level", "half",
         "ERROR: couldn't load vis_data from 'worlds/yard.level'"},
        {"no collision world", "worlds/yard_col.world", "remove",
         "ERROR: couldn't load col_data from 'worlds/yard_col.world'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramCopy game;
        ASSERT_NO_FATAL_FAILURE(DamageMenuCopy(game, c.file, c.damage));
        std::ofstream(game.Dir() / "fails.ksi") << clicks;
        const DemoRun run = Finish(game, StartDemo(game, (game.Dir() / "fails.ksi").string()));
        // The script ends with its mission never played: exit code 5.
        EXPECT_EQ(run.code, 5) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        const std::string box =
            "Error: The mission could not be started.\nThe map maps/sample.map could not be loaded.";
        const size_t first = run.err.find(box);
        ASSERT_NE(first, std::string::npos) << run.err;
        EXPECT_NE(run.err.find(box, first + 1), std::string::npos) << "the menus did not start it again\n" << run.err;
        EXPECT_NE(run.err.find("headless: run closed: input script ended (79 frames)"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(game.Dir() / "data" / "campaign.sav") &&
                     ReadFile(game.Dir() / "data" / "campaign.sav") != "0")
            << "no progress";
    }
}

// A demo played from the main menu was made on a campaign without progress:
// the progress saved so far is kept aside while it plays and put back when
// the run ends (with progress, "new game" asked first, the demo's clicks
// missed and the run ended with exit code 0 and no outcome). A run killed
// while the progress was aside gets it back at the next start. A script
// that ends with its mission neither won nor lost says so and ends the run
// with exit code 5.
TEST(Demo, ADemoFromTheMenuPlaysWithoutTheProgressAndPutsItBack) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(MenuStartCopy(game));
    const fs::path save = game.Dir() / "data" / "campaign.sav", kept = game.Dir() / "data" / "campaign.sav.kept";
    const std::string progress = "17825795";  // missions 1 and 2 done
    std::ofstream(save) << progress;
    // The first mission's demo, ended 30 frames after its win (about frame
    // 290) instead of showing the won dialog for 110.
    std::ofstream(game.Dir() / "won.ksi") << DemoWith(DemoFile("mission01.ksi"), {}, 320, {});
    DemoRun run = Finish(game, StartDemo(game, (game.Dir() / "won.ksi").string()));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("input script: the demo plays a campaign without progress; the progress of campaign.sav "
                           "is kept as campaign.sav.kept and put back when the run ends"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("mission 1 won; play time 0:00:05"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("input script: the progress kept aside is back in campaign.sav"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(save), progress);
    EXPECT_FALSE(fs::exists(kept));

    // A run that was killed with the progress aside: the next start puts it back.
    std::ofstream(kept) << progress;
    std::ofstream(save, std::ios::trunc) << "16777217";
    run = Finish(game, game.Start({"KS_HEADLESS_FRAMES=3"}, "run.err"));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("campaign.sav: the progress an earlier demo's run kept aside as campaign.sav.kept is put "
                           "back"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(save), progress);
    EXPECT_FALSE(fs::exists(kept));

    // The demo ends before its mission is decided.
    std::ofstream(game.Dir() / "short.ksi") << DemoWith(DemoFile("mission01.ksi"), {}, 60);
    run = Finish(game, StartDemo(game, (game.Dir() / "short.ksi").string()));
    EXPECT_EQ(run.code, 5) << run.err;
    EXPECT_NE(run.err.find("headless: run closed: input script ended (59 frames)\n"
                           "headless: the input script ended with mission 1 undecided (neither won nor lost)\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(save), progress);
}

// A picture the level or the game names, damaged or missing: said with
// its file and why, and the mission is played without it. A damaged world
// picture (the reflection the level names) was blamed on the world that
// named it, whose read then failed, so the mission could not start; a
// missing one was not said at all; the font's picture was said without the
// file or the reason; a cut or flipped font description loaded without a
// word, its damaged lines dropped. Each run damages the level's picture one
// way and the font another (the two are read apart, each said on its own
// lines), and plays the first mission's demo until after its win.
TEST(Demo, ADamagedOrMissingPictureOrFontIsSaidAndTheMissionIsPlayed) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    struct Damage {
        const char* file;    // in the data folder
        const char* damage;  // "half", "remove" or the bytes that take the file's place
        const char* said;
    };
    const Damage reflection[] = {
        {"textures/reflect01.png", "half",
         "ERROR Texture=GxTextureRead(name, mask): reflect01.png: damaged: it ends in the middle of a record"},
        {"textures/reflect01.png", "remove",
         "ERROR Texture=GxTextureRead(name, mask): reflect01: no image of that name in the texture folders or the "
         "pack"},
    };
    const Damage font[] = {
        {"textures/fonts/fhelvtxt.png", "half",
         "ERROR Font=Gt2dFontRead (FontName): cannot load font fhelvtxt: fhelvtxt.met: line 2: the texture "
         "\"fhelvtxt\" cannot be read: fhelvtxt.png is damaged"},
        // A glyph line flipped, and the file cut inside its last line.
        {"textures/fonts/fhelvtxt.met", "METRICS1\nfhelvtxt\n2\n32 0 0 12 16\n6\xC9 12 0 24 16\n66 24 0 3",
         "WARNING font fhelvtxt: fhelvtxt.met: line 5: not a glyph line (code, left, top, right, bottom): passed over\n"
         "WARNING font fhelvtxt: fhelvtxt.met: line 6: the file ends inside this line: it may be cut short\n"
         "WARNING font fhelvtxt: fhelvtxt.met: line 6: not a glyph line (code, left, top, right, bottom): passed "
         "over\n"},
    };
    for (int i = 0; i < 2; ++i) {
        const Damage* both[] = {&reflection[i], &font[i]};
        SCOPED_TRACE(std::string(both[0]->file) + " " + both[0]->damage + ", " + both[1]->file + " " +
                     (i == 0 ? "half" : "flipped and cut"));
        ProgramCopy game;
        ASSERT_NO_FATAL_FAILURE(DamageMenuCopy(game, both[0]->file, both[0]->damage));
        const fs::path fontFile = game.Dir() / "data" / both[1]->file;
        ASSERT_TRUE(fs::exists(fontFile)) << fontFile;
        DamageFile(fontFile, both[1]->damage);
        // The demo ends 30 frames after the win (about frame 290) instead of
        // showing the won dialog for 110.
        std::ofstream(game.Dir() / "demo.ksi") << DemoWith(DemoFile("mission01.ksi"), {}, 320, {});
        const DemoRun run = Finish(game, StartDemo(game, (game.Dir() / "demo.ksi").string()));
        EXPECT_EQ(run.code, 0) << run.err;
        for (const Damage* d : both) EXPECT_NE(run.err.find(d->said), std::string::npos) << d->file << "\n" << run.err;
        EXPECT_NE(run.err.find("mission 1 won"), std::string::npos) << run.err;
    }
}

// Refused before the run (exit code 2, no frame): a damaged script, one made
// by another build, a cut one without its end, one for a mission whose
// script the data lacks, and one made on a campaign the game never saves.
TEST(Demo, DamagedOtherBuildAndMissingMissionScriptsAreRefused) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(MenuStartCopy(game));
    ASSERT_NO_FATAL_FAILURE(RepackWith(game, {}, {"scripts/missions/mission07.cms"}));
    const std::string path = (game.Dir() / "demo.ksi").string();
    const struct {
        const char* text;
        const char* said;
    } cases[] = {
        {"kestrane input script\nversion 1\nbuild 624\nmission 1\n10 down w\n9 up w\n",
         "headless: input script DEMO refused: line 6: frame 9 comes before frame 10"},
        {"kestrane input script\nversion 1\nbuild 600\nmission 1\n10 down w\n20 end\n",
         "headless: input script DEMO refused: it was made by build 600; this is build 624"},
        {"kestrane input script\nversion 1\nbuild 624\nmission 7\n10 down w\n20 end\n",
         "ERROR: input script refused: it plays mission 7, and scripts/missions/mission07.cms is not in the data; "
         "the run ends"},
        // A cut script would never end the run.
        {"kestrane input script\nversion 1\nbuild 624\nmission 1\n10 down w\n",
         "headless: input script DEMO refused: line 6: the script has no end (a cut file?)"},
        // A campaign the game never saves (mission 1 done without its count).
        {"kestrane input script\nversion 1\nbuild 624\nmission 1\ncampaign 1\n10 down w\n20 end\n",
         "ERROR: input script refused: it plays on campaign 1, which is no campaign this game saves (its check "
         "does not match); the run ends"},
        // Settings the game cannot take.
        {"kestrane input script\nversion 1\nbuild 624\nmission 1\ndifficulty 3\n10 down w\n20 end\n",
         "ERROR: input script refused: line 5: cg_difficulty 3 is outside its range 0 .. 2; the run ends"},
        {"kestrane input script\nversion 1\nbuild 624\nmission 1\nset cg_fov 90\n10 down w\n20 end\n",
         "ERROR: input script refused: line 5: 'cg_fov' is no setting a script sets (mouse_sensitivity_x, "
         "mouse_sensitivity_y, r_inverse_y, r_always_run, r_drawtrash, r_maxbrasscount); the run ends"},
        {"kestrane input script\nversion 1\nbuild 624\nmission 1\nbind w+nokey forward\n10 down w\n20 end\n",
         "ERROR: input script refused: line 5: 'nokey' is not a valid key name; the run ends"},
        {"kestrane input script\nversion 1\nbuild 624\nmission 1\nbind w fly\n10 down w\n20 end\n",
         "ERROR: input script refused: line 5: 'fly' is no command; the run ends"},
    };
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::trunc) << c.text;
        const DemoRun run = Finish(game, StartDemo(game, path));
        EXPECT_EQ(run.code, 2) << run.err;
        std::string said = c.said;
        const size_t demo = said.find("DEMO");
        if (demo != std::string::npos) said.replace(demo, 4, path);
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("CEngine::Frame"), std::string::npos) << "no frame ran\n" << run.err;
    }
    // KS_INPUT_SCRIPT names a script as -demo does.
    std::ofstream(path, std::ios::trunc) << "not a script\n";
    const DemoRun run = Finish(game, StartDemo(game, "", {"KS_INPUT_SCRIPT=" + path}));
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_NE(run.err.find("refused: line 1: \"kestrane input script\" expected, \"not a script\" found"),
              std::string::npos)
        << run.err;
}
