// Missions in the built game, run headless as a developer starts them
// (-mission): every sample mission loads its level without an error line;
// a mission that is won writes "campaign.sav" with the mission done and the
// next one open (whatever stands under the name of its temporary file), one
// that is lost leaves the file as it was; a script that
// does not read is said and the run ends with its exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../win32/program_pack.h"
#include "support/picture.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

// Frames of a mission run: the level loads first, the mission starts on the
// third game frame after it, a few more let its first triggers act.
const char* const kMissionFrames = "KS_HEADLESS_FRAMES=30";

// A mission script on the sample level whose map-loaded trigger ends it at once.
std::string EndingScript(const char* action) {
    return std::string(
               "trigger init { flags 4 if { map_init } do {\n"
               "    set_currentmission 1\n"
               "    load_map maps/sample.map scripts/missions/mission01_ents.c } }\n"
               "trigger end { if { map_loaded } do { ") +
           action + " } }\n";
}

// Runs the copied game on a mission (a developer start: the game rewrites its
// configuration at exit); its exit code and what it said. Keys (held spans as
// KS_HEADLESS_KEYS takes them) walk the player, at a fixed 0.02 s a frame.
// What a mission does is read from its lines and its save, never from a
// picture, so its draws leave their primitives out unless `rasterise`.
int RunMission(const ProgramCopy& game, const std::string& mission, std::string* err, const std::string& keys = "",
               const char* frames = kMissionFrames, const std::string& binds = "", bool rasterise = false) {
    std::ofstream(game.Dir() / "data" / "default.cfg") << "com_developer 1\nbind w forward\nbind shift mod_run\n"
                                                       << binds;
    std::vector<std::string> env = {frames, rasterise ? "KS_HEADLESS_NODRAW=0" : "KS_HEADLESS_NODRAW=1"};
    if (!keys.empty()) env.push_back("KS_HEADLESS_KEYS=" + keys);
    pid_t run = game.Start(env, "run.err", {"-mission", mission, "-frametime", "0.02"});
    const int code = ProgramCopy::Wait(run, kLevelRunSeconds);
    *err = game.Err("run.err");
    return code;
}

class SampleMission : public ::testing::TestWithParam<int> {};

TEST_P(SampleMission, LoadsHeadlessWithoutAnErrorLine) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    std::string err;
    // Each mission's level is rasterised here at least once.
    EXPECT_EQ(RunMission(game, std::to_string(GetParam()), &err, "", kMissionFrames, "", true), 0);
    char script[64];
    snprintf(script, sizeof script, "parsing scripts/missions/mission%02d.cms ....", GetParam());
    EXPECT_NE(err.find(script), std::string::npos) << err;
    // The campaign's missions play on the three sample levels.
    static const char* const kLevels[] = {"sample", "sample",    "sample",    "street", "warehouse",
                                          "street", "warehouse", "warehouse", "sample", "street"};
    const std::string level = kLevels[GetParam() - 1];
    EXPECT_NE(err.find("loading maps/" + level + ".map ...."), std::string::npos) << err;
    EXPECT_NE(err.find("CMS: 'maps/" + level + ".map' loaded"), std::string::npos) << err;
    EXPECT_NE(err.find("headless: run closed: frame limit reached"), std::string::npos) << err;
    // The mission started: its first trigger says what to do.
    EXPECT_NE(err.find("Mission " + std::to_string(GetParam()) + ": "), std::string::npos) << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    EXPECT_EQ(err.find("EVIL"), std::string::npos) << err;
    // The mission's people spawned from its entity file, each with its brain,
    // and were brought in: nothing to warn about.
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    EXPECT_EQ(err.find("couldn't find brain"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Campaign, SampleMission, ::testing::Range(1, 11));

TEST(MissionProgram, AWonMissionIsSavedAndALostOneIsNot) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    ASSERT_NO_FATAL_FAILURE(RepackWith(game, {{"scripts/missions/won.cms", EndingScript("victory")},
                                              {"scripts/missions/lost.cms", EndingScript("defeat")}}));
    const fs::path save = game.Dir() / "data" / "campaign.sav";
    std::string err;
    // Lost first: nothing is written.
    EXPECT_EQ(RunMission(game, "scripts/missions/lost.cms", &err), 0);
    EXPECT_NE(err.find("CMS: 'maps/sample.map' loaded"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(save));
    // Won: mission 1 done (bit 0; one done among missions 1, 3, ...: 1 << 24),
    // and so mission 2 open at the next start.
    EXPECT_EQ(RunMission(game, "scripts/missions/won.cms", &err), 0);
    EXPECT_EQ(ReadFile(save), "16777217") << err;
    EXPECT_FALSE(fs::exists(game.Dir() / "data" / "campaign.sav.new"));
    // Lost again: the progress stays.
    EXPECT_EQ(RunMission(game, "scripts/missions/lost.cms", &err), 0);
    EXPECT_EQ(ReadFile(save), "16777217");
    EXPECT_EQ(err.find("campaign.sav refused"), std::string::npos) << err;
}

// The save of a won mission, and the configuration written at exit, land
// whatever was planted in the data folder under the game's temporary names
// for them ("campaign.sav.new", "default.cfg.tmp"): a link to a file
// outside (which once stopped every save, said each time, the progress
// lost), a dangling link, a folder, a pipe. Nothing is written through a
// link; what is not a folder is removed and said; beside a folder the file
// is written under a name of its own, said too, and put in place.
TEST(MissionProgram, AWonMissionIsSavedWhateverStandsUnderTheTemporaryNames) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    ASSERT_NO_FATAL_FAILURE(RepackWith(game, {{"scripts/missions/won.cms", EndingScript("victory")}}));
    const fs::path data = game.Dir() / "data", outside = game.Dir() / "outside";
    const fs::path save = data / "campaign.sav", saveTemp = data / "campaign.sav.new",
                   configTemp = data / "default.cfg.tmp";
    const struct {
        const char* what;
        void (*plant)(const fs::path& saveName, const fs::path& configName, const fs::path& elsewhere);
        std::vector<std::string> said;
    } cases[] = {
        {"links",
         [](const fs::path& saveName, const fs::path& configName, const fs::path& elsewhere) {
             std::ofstream(elsewhere) << "not the game's";
             fs::create_symlink(elsewhere, saveName);
             fs::create_symlink(elsewhere.string() + ".cfg", configName);
         },
         {"WARNING: " + saveTemp.string() + " was a symbolic link to " + outside.string() +
              ", which the game does not write through: removed",
          "WARNING: " + configTemp.string() + " was a symbolic link to " + outside.string() +
              ".cfg, which the game does not write through: removed"}},
        {"a folder and a pipe",
         [](const fs::path& saveName, const fs::path& configName, const fs::path&) {
             fs::create_directory(saveName);
             std::ofstream(saveName / "kept") << "kept";
             ASSERT_EQ(mkfifo(configName.c_str(), 0644), 0);
         },
         {"WARNING: " + saveTemp.string() + " is a folder, not the game's file: written as " + saveTemp.string() + ".",
          "WARNING: " + configTemp.string() + " was a pipe, which the game does not write through: removed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(save);
        c.plant(saveTemp, configTemp, outside);
        const bool outsideBefore = fs::exists(outside);
        std::string err;
        EXPECT_EQ(RunMission(game, "scripts/missions/won.cms", &err), 0);
        EXPECT_EQ(ReadFile(save), "16777217") << err;
        for (const std::string& line : c.said) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
        EXPECT_EQ(err.find("could not be written"), std::string::npos) << err;
        EXPECT_EQ(err.find("couldn't write"), std::string::npos) << err;
        EXPECT_EQ(ReadFile(data / "default.cfg").rfind("// auto-generated by Kestrane", 0), 0u);
        EXPECT_EQ(fs::exists(outside), outsideBefore) << "nothing made outside the folder";
        if (outsideBefore) {
            EXPECT_EQ(ReadFile(outside), "not the game's");
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside.string() + ".cfg")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(configTemp)));
        // Only a folder stays, as it was; no file of the save's is left beside it.
        if (fs::is_directory(fs::symlink_status(saveTemp))) {
            EXPECT_EQ(ReadFile(saveTemp / "kept"), "kept");
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(saveTemp)));
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(data))
            EXPECT_NE(entry.path().filename().string().rfind("campaign.sav.new.", 0), 0u) << entry.path();
    }
}

// A mission on the sample level decided by what the player does there: the
// player starts on the road (region 1) facing the yard (region 2). In "reach"
// the yard wins; in "mined" entering the yard hurts the player to death and
// that death loses. Running north with w and shift held (once the level has
// loaded) reaches the yard in about a second.
std::string LevelScript(const char* triggers) {
    return std::string(
               "trigger init { flags 4 if { map_init } do {\n"
               "    set_currentmission 1\n"
               "    load_map maps/sample.map scripts/missions/mission01_ents.c } }\n") +
           triggers;
}

TEST(MissionProgram, AMissionIsWonByReachingAPlaceAndLostByThePlayersDeath) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    ASSERT_NO_FATAL_FAILURE(RepackWith(
        game,
        {{"scripts/missions/reach.cms",
          LevelScript("trigger won { if { npc_in_region _player 2 } do { condump \"reached the yard\" victory } }\n")},
         {"scripts/missions/mined.cms",
          LevelScript("trigger mine { if { npc_enters_region _player 2 } do { npc_damage _player 500 } }\n"
                      "trigger lost { if { npc_dead _player } do { condump \"the player died\" defeat } }\n")}}));
    const fs::path save = game.Dir() / "data" / "campaign.sav";
    // The yard is reached (or the mine goes off) before frame 90.
    const char* const frames = "KS_HEADLESS_FRAMES=100";
    const std::string run = "30-100=w,30-100=16";
    std::string err;
    // Standing on the road decides nothing.
    EXPECT_EQ(RunMission(game, "scripts/missions/reach.cms", &err, "", frames), 0);
    EXPECT_NE(err.find("CMS: 'maps/sample.map' loaded"), std::string::npos) << err;
    EXPECT_EQ(err.find("reached the yard"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(save));
    // The mined yard: the player dies there and the mission is lost, nothing saved.
    EXPECT_EQ(RunMission(game, "scripts/missions/mined.cms", &err, run, frames), 0);
    EXPECT_NE(err.find("the player died"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(save));
    // Reaching the yard wins: mission 1 done and saved.
    EXPECT_EQ(RunMission(game, "scripts/missions/reach.cms", &err, run, frames), 0);
    EXPECT_NE(err.find("reached the yard"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(save), "16777217") << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
}

// The mission with its own view (the ninth) steps its view level with
// "forward": level 1 shows camera mode 8 (from 14 10 0), level 2 mode 9
// (from 0 10 14). Two steps 0.2 s apart take the second only when the
// camera-modes file's cool-down ("sra_zoomtimeout") is shorter than that.
TEST(MissionProgram, TheViewLevelsCoolDownIsTheCameraFilesZoomTimeout) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    const std::string camera = BuiltPackEntry("scripts/cameramodes.c");
    const size_t key = camera.find("sra_zoomtimeout 1.5");
    ASSERT_NE(key, std::string::npos) << "the shipped cool-down is 1.5 s";
    std::string quick = camera;
    quick.replace(key, std::string("sra_zoomtimeout 1.5").size(), "sra_zoomtimeout 0.1");
    const std::string script =
        "trigger init { flags 4 if { map_init } do {\n"
        "    set_currentmission 9\n"
        "    load_map maps/sample.map scripts/missions/mission01_ents.c } }\n";
    struct Case {
        const char* file;
        const char* origin;
    } cases[] = {{camera.c_str(), "camera: origin 14.000 10.000 0.000"},
                 {quick.c_str(), "camera: origin 0.000 10.000 14.000"}};
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(RepackWith(game,
                                           {{"scripts/missions/view.cms", script}, {"scripts/cameramodes.c", c.file}},
                                           {"scripts/cameramodes.c"}));
        std::string err;
        EXPECT_EQ(RunMission(game, "scripts/missions/view.cms", &err, "40=w,50=w,90=c", "KS_HEADLESS_FRAMES=100",
                             "bind c dev_dumpcamera\n"),
                  0);
        EXPECT_NE(err.find(c.origin), std::string::npos) << err;
        EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    }
}

// A level whose trigger-region world is empty cannot be won: the level still
// loads, and the run says which file and where the map names it.
TEST(MissionProgram, AnEmptyRegionWorldIsSaid) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    std::ofstream(game.Dir() / "data" / "worlds" / "yard_regions.level", std::ios::trunc).flush();
    std::string err;
    EXPECT_EQ(RunMission(game, "1", &err), 0);
    EXPECT_NE(err.find("ERROR: worlds/yard_regions.level is empty: it adds nothing to the level"), std::string::npos)
        << err;
    EXPECT_NE(err.find("WARNING: couldn't load add_data from 'worlds/yard_regions.level' (maps/sample.map, line "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("CMS: 'maps/sample.map' loaded"), std::string::npos) << err;
}

// A new player who stands still at the first mission's start, in the open
// on the road, at 0.1 s frames (a brain thinks every 0.1 s at any frame
// time up to that), on easy and on normal. The guards see him from their
// first think at the mission's start; a guard that sees him first takes aim
// (about a second) and fires only then, and the yard's hunter runs at him
// first: at 0.8 s he is unhurt. He lives past 30 s on easy and 15 s on
// normal, hurt by then. The mission starts on the third frame, and the
// report a key asks for before frame n is the player after frame n - 1:
// the report before frame 12 is at 0.8 s, before frame 154 at 15 s and
// before frame 304 at 30 s.
TEST(MissionProgram, AtTheFirstMissionsStartTheGuardsTakeAimBeforeTheyShootAndANewPlayerLives) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const struct {
        int difficulty;
        long bound;  // the frame whose report is at the bound
    } levels[] = {{0, 304}, {1, 154}};
    ProgramCopy games[2];
    pid_t runs[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(games[i].Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(games[i]));
        std::ofstream(games[i].Dir() / "data" / "default.cfg", std::ios::trunc)
            << "com_developer 1\ncg_difficulty " << levels[i].difficulty << "\nbind f9 dev_dumpplayer\n";
        const long b = levels[i].bound;
        std::ofstream(games[i].Dir() / "still.ksi")
            << "kestrane input script\nversion 1\nbuild 624\nmission 1\n12 down f9\n13 up f9\n"
            << b << " down f9\n"
            << b + 1 << " up f9\n"
            << b + 2 << " end\n";
        runs[i] =
            games[i].Start({"KS_HEADLESS_STEP=0.1", "KS_HEADLESS_FRAMES=1000", "KS_HEADLESS_NODRAW=1"}, "run.err",
                           {"-mission", "1", "-frametime", "0.1", "-demo", (games[i].Dir() / "still.ksi").string()});
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(levels[i].difficulty == 0 ? "easy" : "normal");
        // Undecided when the script ends: exit code 5.
        EXPECT_EQ(ProgramCopy::Wait(runs[i], kLevelRunSeconds), 5) << games[i].Err("run.err");
        const std::string err = games[i].Err("run.err");
        EXPECT_EQ(err.find("mission 1 lost"), std::string::npos) << err;
        const std::vector<std::string> health = LinesStartingWith(err, "player: health ");
        ASSERT_EQ(health.size(), 2u) << err;
        float early = 0, late = 0;
        ASSERT_EQ(std::sscanf(health[0].c_str(), "player: health %f", &early), 1) << health[0];
        ASSERT_EQ(std::sscanf(health[1].c_str(), "player: health %f", &late), 1) << health[1];
        EXPECT_EQ(early, 100.0f) << "shot before the guards took aim: " << health[0];
        EXPECT_GT(late, 0.0f) << health[1];
        EXPECT_LT(late, 100.0f) << "the guards did not fight: " << health[1];
    }
}

// A mission that cannot start ends the run with the reason: a script that
// does not read, and a mission the campaign does not have. The run started
// no game and played no mission: it says neither.
TEST(MissionProgram, AMissionThatCannotStartIsSaidWithWhyAndTheRunEnds) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    ASSERT_NO_FATAL_FAILURE(RepackWith(game, {{"scripts/missions/bad.cms", "team { a }\nnonsense\n"}}));
    const struct {
        const char* mission;
        std::vector<std::string> said;
    } cases[] = {
        {"scripts/missions/bad.cms",
         {"unknown token 'nonsense'", "EVIL: script 'scripts/missions/bad.cms' not loaded",
          "ERROR: -mission scripts/missions/bad.cms could not be started; the run ends"}},
        {"11",
         {"ERROR: -mission 11 could not be started: there is no mission 11 (the missions are 1 to 10, or a "
          "mission script's name); the run ends\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mission);
        std::string err;
        EXPECT_EQ(RunMission(game, c.mission, &err), 1);
        for (const std::string& line : c.said) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
        EXPECT_EQ(err.find("CEngine::Frame"), std::string::npos) << err;
        EXPECT_EQ(err.find("game started"), std::string::npos) << err;
        EXPECT_EQ(err.find("CMS summary"), std::string::npos) << err;
    }
}

void PutLittle(std::string& bytes, size_t at, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = char(v >> (8 * i));
}

// The first mission played on data with a number out of range in each kind
// of file the run reads: the campaign's save, the game definitions, the
// camera modes, the mission script and its people, two animations, a PNG and
// a BMP picture of the level and four sounds. Each number is said with its
// file (and line), its value, its range or limit and what the game keeps;
// the mission's trigger with the number in it is kept (its guards come, its
// deadline of 0 ends the mission at once), and the game plays on.
TEST(MissionProgram, NumbersOutOfRangeInEachFileAreSaidWithWhatIsKeptAndTheMissionPlaysOn) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    const fs::path data = game.Dir() / "data";
    std::ofstream(data / "campaign.sav") << "12345678901234567890";

    std::string gamedefs = BuiltPackEntry("gamedefs.c");
    const int gamedefsLine =
        ReplaceOnLine(gamedefs, "char.spray.distmin         T_FLOAT   0.4", "char.spray.distmin T_FLOAT nan");
    std::string camera = BuiltPackEntry("scripts/cameramodes.c");
    const int cameraLine = ReplaceOnLine(camera, "fov 55", "fov nan");
    std::string mission = BuiltPackEntry("scripts/missions/mission01.cms");
    const int deadlineLine = ReplaceOnLine(mission, "timer_start deadline 90", "timer_start deadline 1e9");
    std::string people = BuiltPackEntry("scripts/missions/mission01_ents.c");
    const int shadowLine = ReplaceOnLine(people, "shadowgroup 2",
                                         "shadowgroup 2147483648\n"
                                         "    anim_marker 5 0.5 8 , 1e40 , nan , -inf\n"
                                         "    anim_marker 5 0.5 2147483647");
    ASSERT_TRUE(gamedefsLine && cameraLine && deadlineLine && shadowLine) << "the sample files changed";
    // Durations of a 32-bit float's smallest normal and largest magnitude.
    std::string walkBack = BuiltPackEntry("anims/human/walk_back.anm");
    std::string strafe = BuiltPackEntry("anims/human/strafe_l.anm");
    ASSERT_GT(walkBack.size(), 32u);
    ASSERT_GT(strafe.size(), 32u);
    const float huge = 3.4e38f, tiny = 1.2e-38f;
    std::memcpy(&walkBack[28], &huge, 4);
    std::memcpy(&strafe[28], &tiny, 4);
    // The voices of the guard: a rate of 2^32 - 1, 65535 channels, a block
    // size of 1 and 0 bits a sample.
    std::string wavs[4] = {BuiltPackEntry("sounds/voices/hurt1.wav"), BuiltPackEntry("sounds/voices/hurt3.wav"),
                           BuiltPackEntry("sounds/voices/death1.wav"), BuiltPackEntry("sounds/voices/bark1.wav")};
    for (const std::string& w : wavs) ASSERT_EQ(w.substr(12, 4), "fmt ");
    PutLittle(wavs[0], 24, 4294967295u, 4);
    PutLittle(wavs[1], 22, 65535, 2);
    PutLittle(wavs[2], 32, 1, 2);
    PutLittle(wavs[3], 34, 0, 2);
    ASSERT_NO_FATAL_FAILURE(RepackWith(
        game,
        {{"gamedefs.c", gamedefs},
         {"scripts/cameramodes.c", camera},
         {"scripts/missions/mission01.cms", mission},
         {"scripts/missions/mission01_ents.c", people},
         {"anims/human/walk_back.anm", walkBack},
         {"anims/human/strafe_l.anm", strafe},
         {"sounds/voices/hurt1.wav", wavs[0]},
         {"sounds/voices/hurt3.wav", wavs[1]},
         {"sounds/voices/death1.wav", wavs[2]},
         {"sounds/voices/bark1.wav", wavs[3]}},
        {"gamedefs.c", "scripts/cameramodes.c", "scripts/missions/mission01.cms", "scripts/missions/mission01_ents.c",
         "anims/human/walk_back.anm", "anims/human/strafe_l.anm", "sounds/voices/hurt1.wav", "sounds/voices/hurt3.wav",
         "sounds/voices/death1.wav", "sounds/voices/bark1.wav"}));
    // A world picture whose header says 8192 x 8192 (its CRC made to match).
    std::string png = ReadFile(data / "textures" / "reflect01.png");
    ASSERT_TRUE(ks_test::ClaimPngSize(&png, 8192, 8192));
    std::ofstream(data / "textures" / "reflect01.png", std::ios::binary | std::ios::trunc) << png;
    // Another as a BMP of 8192 x -8192 (rows top down), in the PNG's place.
    std::string bmp(58, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    PutLittle(bmp, 2, uint32_t(bmp.size()), 4);
    PutLittle(bmp, 10, 54, 4);
    PutLittle(bmp, 14, 40, 4);
    PutLittle(bmp, 18, 8192, 4);
    PutLittle(bmp, 22, uint32_t(-8192), 4);
    PutLittle(bmp, 26, 1, 2);
    PutLittle(bmp, 28, 24, 2);
    fs::remove(data / "textures" / "asphalt01.png");
    std::ofstream(data / "textures" / "asphalt01.bmp", std::ios::binary) << bmp;

    std::string err;
    EXPECT_EQ(RunMission(game, "1", &err), 0);
    auto at = [](const char* file, int line) { return std::string(" (") + file + ", line " + std::to_string(line); };
    const std::string said[] = {
        "WARNING: campaign.sav refused (the value 12345678901234567890 is out of range (-2147483648 to "
        "4294967295)): the campaign starts afresh; the file is kept as campaign.sav.bad",
        "ParseGameDefs(): WARNING: 'char.spray.distmin' nan is out of range (0 to 100) - not added, the game's "
        "default is used" +
            at("gamedefs.c", gamedefsLine),
        "WARNING: game definition 'char.spray.distmin' is missing from gamedefs.c: the default 0 is used",
        "WARNING: camera modes: fov nan is out of range (1 to 179): the default 60 (cg_fov) is used" +
            at("scripts/cameramodes.c", cameraLine),
        "WARNING: 1e9 is out of range (0 to 86400) - 0 kept" + at("scripts/missions/mission01.cms", deadlineLine),
        "WARNING: shadowgroup 2147483648 is out of range (0 to 3) - default 3 kept. entity name = 'guard_gate'" +
            at("scripts/missions/mission01_ents.c", shadowLine),
        "WARNING: anim marker parameter 1 1e40 is out of range (-1000000 to 1000000) - 0 kept. entity name = "
        "'guard_gate'" +
            at("scripts/missions/mission01_ents.c", shadowLine + 1),
        "WARNING: anim marker parameter 2 nan is out of range (-1000000 to 1000000) - 0 kept",
        "WARNING: anim marker parameter 3 -inf is out of range (-1000000 to 1000000) - 0 kept",
        "WARNING: anim marker handler 2147483647 is out of range (0 to 31) - marker skipped. entity name = "
        "'guard_gate'" +
            at("scripts/missions/mission01_ents.c", shadowLine + 2),
        "ERROR Anim=GtAnimAnimationRead(FileName): anims/human/walk_back.anm: refused: its duration 3.4e+38 s is "
        "outside 0.001 to 3600 s - not played",
        "ERROR Anim=GtAnimAnimationRead(FileName): anims/human/strafe_l.anm: refused: its duration 1.2e-38 s is "
        "outside 0.001 to 3600 s - not played",
        "ERROR Texture=GxTextureRead(name, mask): reflect01.png: refused: its size 8192 x 8192 is above the limit of "
        "16777216 pixels (4096 x 4096) "
        "- read on without it",
        "asphalt01.bmp: refused: its size 8192 x -8192, rows top down (8192 x 8192 pixels) is above the limit of "
        "16777216 pixels (4096 x 4096) - no surface takes its game material",
        "ERROR: sound file 'sounds/voices/hurt1.wav' refused: its sample rate 4294967295 Hz is outside 100 to "
        "200000 Hz - the sound is not played",
        "ERROR: sound file 'sounds/voices/hurt3.wav' refused: its 65535 channels are outside 1 to 2 - the sound is "
        "not played",
        "ERROR: sound file 'sounds/voices/death1.wav' refused: its block size 1 is not that of 1 channels of 16 "
        "bits (2) - the sound is not played",
        "ERROR: sound file 'sounds/voices/bark1.wav' refused: its 0 bits a sample are neither 8 nor 16 - the sound "
        "is not played",
        // The trigger with the deadline out of range is kept: it starts the
        // mission and its timer of 0 seconds ends it.
        "Mission 1: Into the yard. Reach the loading dock within 90 seconds",
        "Mission 1: the guard changed; the gate is shut",
        "headless: run closed: frame limit reached",
    };
    for (const std::string& line : said) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    EXPECT_EQ(err.find("could NOT be created"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(data / "campaign.sav.bad"), "12345678901234567890");
}

}  // namespace
