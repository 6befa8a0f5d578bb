// The built program as a process: single instance across processes, the
// unattended headless run, and a launcher Exit that writes nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/picture.h"
#include "support/support.h"
#include "program_copy.h"
#include "program_pack.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

// A game whose data holds nothing: its start shows no screens and runs on
// (a player's start without any pack ends at once, saying it is missing).
void NoGameData(const ProgramCopy& game) { ASSERT_TRUE(ks_program::WriteEmptyPack(game.Dir() / "data" / "ks.pak")); }

// Waits until the run has said `text` on its standard error (errName); a
// failure of the test when it has not within the time a hung run is given.
void WaitForSaid(const ProgramCopy& game, const std::string& errName, const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHungRunSeconds);
    while (game.Err(errName).find(text) == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "never said \"" << text << "\": " << game.Err(errName);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Starts a copy that runs until it is killed (its limit only guards a failed
// test: a frame of a game without data takes a fraction of a millisecond, so
// the limit is a count of tiny frame-clock steps) and waits until it holds
// its locks, which it does once it reports anything.
pid_t StartHolder(const ProgramCopy& game, const std::string& errName) {
    NoGameData(game);
    pid_t holder = game.Start({"KS_HEADLESS_STEP=0.0001", "KS_HEADLESS_SECONDS=3600"}, errName);
    EXPECT_GT(holder, 0);
    if (holder > 0) WaitForSaid(game, errName, "build 624");
    return holder;
}

}  // namespace

// One copy at a time, for the user (the single-copy lock in the runtime
// folder) and for the data folder (the folder itself is locked, so that
// copies started with different runtime folders cannot both write the
// campaign there). A copy turned away says why and ends with exit code 4; a
// killed holder leaves no lock behind.
TEST(Program, SecondInstanceIsTurnedAwayAndACrashedFirstLeavesNoLock) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    const fs::path otherRuntime = game.Dir() / "other-run";
    fs::create_directories(otherRuntime);
    const std::string elsewhere = "XDG_RUNTIME_DIR=" + otherRuntime.string();

    pid_t first = StartHolder(game, "first.err");
    ASSERT_GT(first, 0);

    const struct {
        std::vector<std::string> settings;
        const char* why;
    } turnedAway[] = {
        {{"KS_HEADLESS_FRAMES=3"}, "ERROR: another copy of the game runs for this user; this one ends"},
        {{"KS_HEADLESS_FRAMES=3", elsewhere}, "ERROR: another copy of the game uses the data folder "},
    };
    for (const auto& c : turnedAway) {
        SCOPED_TRACE(c.why);
        pid_t second = game.Start(c.settings, "second.err");
        EXPECT_EQ(ProgramCopy::Wait(second), 4);
        std::string err = game.Err("second.err");
        EXPECT_NE(err.find("Error: Kestrane is already running"), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_EQ(err.find("build 624"), std::string::npos) << "the second copy started its engine:\n" << err;
        EXPECT_EQ(err.find("dumping performance logs"), std::string::npos) << err;
    }

    // The first copy dies without cleaning up; the kernel drops its locks.
    kill(first, SIGKILL);
    EXPECT_EQ(ProgramCopy::Wait(first), -1);

    for (const std::vector<std::string>& settings : {std::vector<std::string>{"KS_HEADLESS_FRAMES=3"},
                                                     std::vector<std::string>{"KS_HEADLESS_FRAMES=3", elsewhere}}) {
        pid_t third = game.Start(settings, "third.err");
        EXPECT_EQ(ProgramCopy::Wait(third), 0);
        std::string err = game.Err("third.err");
        EXPECT_EQ(err.find("already running"), std::string::npos) << err;
        EXPECT_NE(err.find(".... game started in "), std::string::npos) << err;
    }
}

// The data folder's lock cannot be kept from its holder by anything planted
// in the folder. It was a file there, "kestrane.lock": a link planted under
// that name (even a dangling one), or a folder, left every copy unable to
// make it, and each played on the folder unguarded, two copies losing each
// other's campaign progress. Whatever stands under that name now, a second
// copy is turned away, and the planted thing is neither followed nor
// touched. A data folder that cannot be locked at all (a plain file stands
// where it should be) ends the run with the reason and exit code 6.
TEST(Program, NothingPlantedInTheDataFolderKeepsItsLockFromTheHolder) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const struct {
        const char* what;
        void (*plant)(const fs::path& name, const fs::path& outside);
    } planted[] = {
        {"a link to a file outside",
         [](const fs::path& name, const fs::path& outside) {
             std::ofstream(outside) << "not the game's";
             fs::create_symlink(outside, name);
         }},
        {"a dangling link", [](const fs::path& name, const fs::path& outside) { fs::create_symlink(outside, name); }},
        {"a folder", [](const fs::path& name, const fs::path&) { fs::create_directory(name); }},
        {"a pipe", [](const fs::path& name, const fs::path&) { ASSERT_EQ(mkfifo(name.c_str(), 0644), 0); }},
    };
    for (const auto& c : planted) {
        SCOPED_TRACE(c.what);
        ProgramCopy game;
        ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        const fs::path name = game.Dir() / "data" / "kestrane.lock", outside = game.Dir() / "outside.lock";
        c.plant(name, outside);
        const fs::file_status before = fs::symlink_status(name);
        const bool outsideBefore = fs::exists(outside);
        const fs::path otherRuntime = game.Dir() / "other-run";
        fs::create_directories(otherRuntime);

        pid_t first = StartHolder(game, "first.err");
        ASSERT_GT(first, 0);
        pid_t second = game.Start({"KS_HEADLESS_FRAMES=3", "XDG_RUNTIME_DIR=" + otherRuntime.string()}, "second.err");
        EXPECT_EQ(ProgramCopy::Wait(second), 4);
        const std::string err = game.Err("second.err");
        EXPECT_NE(err.find("ERROR: another copy of the game uses the data folder " + (game.Dir() / "data").string() +
                           "/; this one ends"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("Error: Kestrane is already running"), std::string::npos) << err;
        EXPECT_EQ(err.find("build 624"), std::string::npos) << "the second copy started its engine:\n" << err;
        kill(first, SIGTERM);
        EXPECT_EQ(ProgramCopy::Wait(first), 0);
        const std::string firstErr = game.Err("first.err");
        EXPECT_EQ(firstErr.find("kestrane.lock"), std::string::npos) << firstErr;
        EXPECT_EQ(fs::symlink_status(name).type(), before.type()) << "left as it was";
        EXPECT_EQ(fs::exists(outside), outsideBefore);
        if (outsideBefore) {
            EXPECT_EQ(ReadFile(outside), "not the game's");
        }
    }

    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    const fs::path data = game.Dir() / "data";
    fs::remove_all(data);
    std::ofstream(data) << "not a folder";
    pid_t run = game.Start({"KS_HEADLESS_FRAMES=3"}, "run.err");
    EXPECT_EQ(ProgramCopy::Wait(run), 6);
    const std::string err = game.Err("run.err");
    EXPECT_NE(err.find("ERROR: the data folder " + data.string() +
                       "/ cannot be locked against another copy (no such folder); this one ends"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Error: The data folder cannot be used:"), std::string::npos) << err;
    EXPECT_EQ(err.find("build 624"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(data), "not a folder");
}

// The run also meets a link planted in the data folder under the name of the
// configuration's temporary file, to have it write a file outside the
// folder: it does not follow it, removes it (saying so), and the
// configuration is written all the same (the link once stopped every save).
TEST(Program, UnattendedRunEndsByItselfAfterRunningFrames) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    const fs::path data = game.Dir() / "data";
    fs::create_symlink(game.Dir() / "outside.cfg", data / "default.cfg.tmp");
    NoGameData(game);
    pid_t run = game.Start({"KS_HEADLESS_FRAMES=20"}, "run.err");
    EXPECT_EQ(ProgramCopy::Wait(run), 0);
    std::string err = game.Err("run.err");
    EXPECT_NE(err.find(".... game started in "), std::string::npos) << err;
    EXPECT_NE(err.find("headless: run closed: frame limit reached (20 frames)"), std::string::npos) << err;
    // The profiler's table has no figures on the stepped clock: it is not printed.
    EXPECT_EQ(err.find("dumping performance logs"), std::string::npos) << err;
    EXPECT_NE(err.find("WARNING: " + (data / "default.cfg.tmp").string() + " was a symbolic link to " +
                       (game.Dir() / "outside.cfg").string() + ", which the game does not write through: removed"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("couldn't write"), std::string::npos) << err;
    // The count of frames a watcher reads (scripts/soak.sh), the last line.
    const size_t closed = err.find("headless: run closed: frame limit reached (20 frames)\nheadless: ");
    ASSERT_NE(closed, std::string::npos) << err;
    const long frames = std::strtol(err.c_str() + err.find("headless: ", closed + 1) + 10, nullptr, 10);
    EXPECT_GT(frames, 0) << err;
    EXPECT_NE(err.find("headless: " + std::to_string(frames) + " engine frames run\n"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(game.Dir() / "outside.cfg")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "default.cfg.tmp")));
    const std::string config = ReadFile(data / "default.cfg");
    EXPECT_EQ(config.rfind("// auto-generated by Kestrane", 0), 0u) << config;
    EXPECT_NE(config.find("\nbind "), std::string::npos) << config;
}

// A pack that is missing, or there but cannot be read (cut in half, random
// bytes, no bytes, 100 KB appended after its end), leaves a player's start
// without its menus: the run says why on the screen, naming the pack, and
// ends with the code of an interface that cannot start (3). It was left a
// window without screens that ended with 0.
TEST(Program, AMissingOrDamagedPackEndsAPlayersStartWithTheReasonOnTheScreen) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const fs::path sample = BuiltProgram().parent_path() / "data" / "ks.pak";
    const std::string pack = ReadFile(sample);
    ASSERT_GT(pack.size(), 100000u) << sample;
    std::string garbage;
    uint32_t seed = 5;
    for (size_t i = 0; i < pack.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        garbage += static_cast<char>(seed >> 24);
    }
    const struct {
        const char* what;
        std::string bytes;
        bool missing = false;
    } cases[] = {
        {"missing", "", true}, {"the first half", pack.substr(0, pack.size() / 2)},  {"random bytes", garbage},
        {"no bytes", ""},      {"100 KB appended", pack + std::string(100000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramCopy game;
        ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        if (!c.missing) std::ofstream(game.Dir() / "data" / "ks.pak", std::ios::binary) << c.bytes;
        pid_t run = game.Start({"KS_HEADLESS_FRAMES=20"}, "run.err");
        EXPECT_EQ(ProgramCopy::Wait(run), 3);
        const std::string err = game.Err("run.err");
        const size_t box = err.find("Error: The menus cannot be shown:");
        ASSERT_NE(box, std::string::npos) << err;
        EXPECT_NE(err.find("ks.pak", box), std::string::npos) << "the box names the pack: " << err;
        EXPECT_NE(err.find("ERROR: the menus cannot be shown: "), std::string::npos) << err;
    }
}

// Numbers of the sample level that are no places or out of their range: a
// guard standing at "nan" (whose sight tests once walked the collision world
// for ever), the player's neighbour guard with 10^20 health. The level loads,
// each is said with the file and its line, the guard at no place is left out,
// and the game plays its frames.
TEST(Program, SampleLevelSaysNumbersOutOfRangeAndPlaysWithoutThem) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    const fs::path map = game.Dir() / "data" / "maps" / "sample.map";
    std::string text = ReadFile(map);
    const int healthLine = ReplaceOnLine(text, "name        guard_dock", "name        guard_dock\n    health 1e20");
    const int nanLine = ReplaceOnLine(text, "origin      { 28 0 8 }", "origin      { nan nan nan }");
    ASSERT_GT(nanLine, 0) << "guard_crates stands elsewhere in the sample level";
    ASSERT_GT(healthLine, 0);
    std::ofstream(map, std::ios::trunc) << text;
    pid_t run = game.Start({"KS_HEADLESS_FRAMES=3"}, "run.err", {"-map", "maps/sample.map"});
    EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
    const std::string err = game.Err("run.err");
    EXPECT_NE(err.find("WARNING: origin { nan nan nan } is out of range (-100000 to 100000) - not a place in the "
                       "world, entity left out. entity name = 'guard_crates' (maps/sample.map, line " +
                       std::to_string(nanLine) + ")"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("entity definition 'guard_crates' of type 'npc' refused"), std::string::npos) << err;
    EXPECT_NE(err.find("WARNING: health 1e20 is out of range (0 to 1000000) - default 50 kept. entity name = "
                       "'guard_dock' (maps/sample.map, line " +
                       std::to_string(healthLine + 1) + ")"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("headless: run closed: frame limit reached (3 frames)"), std::string::npos) << err;
}

TEST(Program, LauncherExitEndsCleanlyWithoutFramesOrWrittenFiles) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    pid_t run = game.Start({"KS_HEADLESS_DIALOGS=115=2", "KS_HEADLESS_SECONDS=30"}, "exit.err");
    EXPECT_EQ(ProgramCopy::Wait(run), 0);
    std::string err = game.Err("exit.err");
    EXPECT_NE(err.find("headless: run closed: quit"), std::string::npos) << err;
    EXPECT_EQ(err.find("dumping performance logs"), std::string::npos) << "an empty profiler table:\n" << err;
    // No game started and no mission was played: the run says neither.
    EXPECT_EQ(err.find("game started"), std::string::npos) << err;
    EXPECT_EQ(err.find("CMS summary"), std::string::npos) << err;
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(game.Dir() / "data"))
        if (entry.is_regular_file()) written.push_back(entry.path().string());
    EXPECT_TRUE(written.empty()) << "written: " << written.front();
}

namespace {

std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

// Ctrl-C or a stop request ends the run as a closed window would: the
// configuration is written, the lock file is gone, the exit is clean, and
// the last line says why the run closed.
TEST(Program, SignalsEndTheRunAsAClosedWindowWould) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    for (int signal : {SIGINT, SIGTERM}) {
        const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        SCOPED_TRACE(name);
        ProgramCopy game;
        ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        NoGameData(game);
        pid_t run = game.Start({"KS_HEADLESS_SECONDS=120"}, "run.err");
        ASSERT_GT(run, 0);
        // The run has started its engine (its report reached the error
        // file), so that the signal meets a running game.
        WaitForSaid(game, "run.err", ".... game started in ");
        EXPECT_FALSE(FilesIn(game.Dir() / "run").empty()) << "the running copy holds a lock file";
        kill(run, signal);
        EXPECT_EQ(ProgramCopy::Wait(run), 0);
        std::string err = game.Err("run.err");
        EXPECT_NE(err.find("headless: run closed: signal " + name + "\n"), std::string::npos) << err;
        EXPECT_TRUE(fs::exists(game.Dir() / "data" / "default.cfg")) << err;
        EXPECT_TRUE(FilesIn(game.Dir() / "run").empty()) << "the lock file was left behind";
    }
}

// What an unattended run tells: the launcher's answer and why the run closed.
TEST(Program, HeadlessRunsTellTheLauncherAnswerAndWhyTheyClosed) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    struct Case {
        std::vector<std::string> settings;
        const char* answer;
        const char* closed;
    };
    const Case cases[] = {
        {{"KS_HEADLESS_FRAMES=5"}, "Start", "frame limit reached (5 frames)"},
        {{"KS_HEADLESS_SECONDS=0.5"}, "Start", "time limit reached (0.5 s)"},
        {{"KS_HEADLESS_DIALOGS=115=2"}, "Exit", "quit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.front());
        ProgramCopy game;
        ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        NoGameData(game);
        EXPECT_EQ(ProgramCopy::Wait(game.Start(c.settings, "run.err")), 0);
        std::string err = game.Err("run.err");
        EXPECT_NE(err.find(std::string("\" answered with \"") + c.answer + "\"\n"), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("headless: run closed: ") + c.closed + "\n"), std::string::npos) << err;
    }
}

// A malformed limit would leave the run without an end: it is refused with a
// message and the run does not start (exit code 2, no engine, no files).
TEST(Program, MalformedHeadlessLimitsAreRefusedAndTheRunDoesNotStart) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    struct Case {
        const char* setting;
        const char* refusal;
    };
    const Case cases[] = {
        {"KS_HEADLESS_FRAMES=0", "KS_HEADLESS_FRAMES=\"0\" refused"},
        {"KS_HEADLESS_FRAMES=abc", "KS_HEADLESS_FRAMES=\"abc\" refused"},
        {"KS_HEADLESS_FRAMES=-5", "KS_HEADLESS_FRAMES=\"-5\" refused"},
        {"KS_HEADLESS_FRAMES=10x", "KS_HEADLESS_FRAMES=\"10x\" refused"},
        {"KS_HEADLESS_SECONDS=0", "KS_HEADLESS_SECONDS=\"0\" refused"},
        {"KS_HEADLESS_SECONDS=abc", "KS_HEADLESS_SECONDS=\"abc\" refused"},
        {"KS_HEADLESS_SECONDS=-5", "KS_HEADLESS_SECONDS=\"-5\" refused"},
        {"KS_HEADLESS_SECONDS=nan", "KS_HEADLESS_SECONDS=\"nan\" refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        ProgramCopy game;
        ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        // No dialog answer: were the run to start, it would never end by itself.
        EXPECT_EQ(ProgramCopy::Wait(game.Start({c.setting}, "run.err"), 60.0), 2);
        std::string err = game.Err("run.err");
        EXPECT_NE(err.find(std::string("headless: ") + c.refusal), std::string::npos) << err;
        EXPECT_NE(err.find("headless: run not started: a limit was refused"), std::string::npos) << err;
        EXPECT_EQ(err.find("build 624"), std::string::npos) << err;
        EXPECT_TRUE(FilesIn(game.Dir() / "data").empty()) << err;
    }
}

// The command line: the help and nothing else; unknown options and values
// that are not counts are named; a map the run was started for that cannot be
// loaded ends it with exit code 1; developer options without a level are said.
TEST(Program, CommandLineOptionsAreCheckedAndSaid) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> said;  // each on standard error (standard output for the help)
        bool started;                   // the engine started
        std::vector<std::string> unsaid = {};
    };
    const Case cases[] = {
        {{"--help"}, 0, {"usage: kestrane", "  -physcrates <n>", "  -h, --help"}, false},
        {{"-map", "maps/x.map", "-h"}, 0, {"usage: kestrane"}, false},
        {{"-bogus", "-Config", "none.cfg"},
         0,
         {"WARNING: unknown option '-bogus' ignored (--help lists the options)"},
         true},
        {{"stray"}, 0, {"WARNING: 'stray' ignored: it follows no option"}, true},
        {{"-physcrates", "1e3", "-crowd", "x12"},
         0,
         {"WARNING: -physcrates '1e3' refused: a whole number from 0 to 500 is needed; none made",
          "WARNING: -crowd 'x12' refused: a whole number from 0 to 16 is needed; none made"},
         true},
        {{"-crowd"}, 0, {"WARNING: -crowd without its value <n> ignored"}, true},
        {{"-physcrates", "3", "-campath", "scripts/campath.c"},
         0,
         {"WARNING: no map loaded", "WARNING: -physcrates, -campath not used: no map is loaded"},
         true},
        // A start that fails ends the run; the developer options it would
        // have used (scripts/run.sh adds them to every developer start) are
        // not named.
        {{"-mission", "11", "-physcrates", "12", "-crowd", "16"},
         1,
         {"ERROR: -mission 11 could not be started: there is no mission 11", "headless: run closed: quit"},
         true,
         {"not used"}},
        {{"-map", "maps/none.map"},
         1,
         {"ERROR: couldn't open maps/none.map", "ERROR: -map maps/none.map could not be loaded; the run ends",
          "headless: run closed: quit"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        ProgramCopy game;
        ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        std::ofstream(game.Dir() / "data" / "default.cfg") << "com_developer 1\n";
        EXPECT_EQ(ProgramCopy::Wait(game.Start({"KS_HEADLESS_FRAMES=3"}, "run.err", c.args, "run.out")), c.exitCode);
        const std::string said = game.Err("run.err") + game.Err("run.out");
        for (const std::string& line : c.said) EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
        for (const std::string& line : c.unsaid) EXPECT_EQ(said.find(line), std::string::npos) << line << "\n" << said;
        EXPECT_EQ(said.find("build 624") != std::string::npos, c.started) << said;
        EXPECT_EQ(said.find("dumping performance logs"), std::string::npos) << said;
    }
}

// "-frametime" takes seconds from 0.001 to 1; anything else is refused with
// a warning and the run keeps the clock's time (a step of 1e-300 s would
// keep game time still: a demo or a mission would never end).
TEST(Program, MalformedFrameTimesAreRefused) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    for (const char* value : {"abc", "0", "-0.5", "1.5", "0.02x", "nan", "1e-300", "0.0009", ""}) {
        SCOPED_TRACE(value);
        ProgramCopy game;
        ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        EXPECT_EQ(ProgramCopy::Wait(game.Start({"KS_HEADLESS_DIALOGS=115=2"}, "run.err", {"-frametime", value})), 0);
        const std::string err = game.Err("run.err");
        if (value[0]) {
            EXPECT_NE(err.find(std::string("WARNING: -frametime '") + value + "' refused (seconds from 0.001 to 1)"),
                      std::string::npos)
                << err;
        } else {
            EXPECT_EQ(err.find("-frametime"), std::string::npos) << err;  // no value: no fixed time, no report
        }
    }
    ProgramCopy game;
    ASSERT_TRUE(game.Exists());
    EXPECT_EQ(ProgramCopy::Wait(game.Start({"KS_HEADLESS_DIALOGS=115=2"}, "run.err", {"-frametime", "1"})), 0);
    EXPECT_EQ(game.Err("run.err").find("-frametime"), std::string::npos) << game.Err("run.err");
}

// "-config <file>" is read at start instead of default.cfg; what it set is
// in the configuration written at the end.
TEST(Program, ConfigOptionIsReadAtStart) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    NoGameData(game);
    {
        std::ofstream mine(game.Dir() / "data" / "mine.cfg");
        mine << "cg_musicvol 0.25\nbind f5 quit\n";
        std::ofstream other(game.Dir() / "data" / "default.cfg");
        other << "cg_musicvol 0.75\n";
    }
    EXPECT_EQ(ProgramCopy::Wait(game.Start({"KS_HEADLESS_FRAMES=3"}, "run.err", {"-config", "mine.cfg"})), 0);
    std::string written = ReadFile(game.Dir() / "data" / "default.cfg");
    EXPECT_NE(written.find("\ncg_musicvol 0.250000\n"), std::string::npos) << written << game.Err("run.err");
    EXPECT_NE(written.find("\nbind f5 quit\n"), std::string::npos) << written;
}

// Files named on the command line or in a map are read from the data folder
// only: a name that climbs out of it is refused and nothing of the file
// outside reaches the output.
TEST(Program, NamesThatLeaveTheDataFolderAreRefused) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    // Beside the data folder: what a name with ../ reaches.
    std::ofstream(game.Dir() / "secret.txt") << "root:x:0:0:root:/root:/bin/bash\n";
    // A developer start on every run (the configuration each run writes
    // holds no developer mode).
    std::ofstream(game.Dir() / "data" / "developer.cfg") << "com_developer 1\n";
    fs::create_directories(game.Dir() / "data" / "maps");
    std::ofstream(game.Dir() / "data" / "maps" / "out.map") << "map { vis_data ../../secret.txt }\n";
    struct Case {
        std::vector<std::string> args;
        const char* refused;
    };
    const Case cases[] = {
        {{"-config", "../secret.txt"}, "ERROR: '../secret.txt' refused: file names stay inside the data folder"},
        {{"-config", "developer.cfg", "-map", "../secret.txt"},
         "ERROR: '../secret.txt' refused: file names stay inside the data folder"},
        {{"-config", "developer.cfg", "-map", "maps/out.map"},
         "'../../secret.txt' refused: file names stay inside the data folder"},
        {{"-config", "developer.cfg", "-map", "maps/../maps/../../secret.txt"},
         "refused: file names stay inside the data folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ProgramCopy::Wait(game.Start({"KS_HEADLESS_FRAMES=3"}, "run.err", c.args));
        const std::string err = game.Err("run.err");
        EXPECT_NE(err.find(c.refused), std::string::npos) << err;
        EXPECT_EQ(err.find("root:"), std::string::npos) << err;
    }
    // A camera path is read only once a level has loaded.
    ProgramCopy level;
    ASSERT_TRUE(level.Exists());
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(level));
    std::ofstream(level.Dir() / "secret.txt") << "trackkey { pos 0 1 0 look 0 0 0 }\n";
    ProgramCopy::Wait(
        level.Start({"KS_HEADLESS_FRAMES=3"}, "run.err", {"-map", "maps/testyard.map", "-campath", "../secret.txt"}));
    const std::string err = level.Err("run.err");
    EXPECT_NE(err.find("ERROR: '../secret.txt' refused: file names stay inside the data folder"), std::string::npos)
        << err;
    EXPECT_NE(err.find("WARNING: camera path ../secret.txt not played"), std::string::npos) << err;
    EXPECT_EQ(err.find("camera path: 1 keys"), std::string::npos) << err;
}

// The sample level in an unattended run: the crates asked for on the command
// line fall onto the level's floor and each reports that it rests there.
TEST(Program, SampleLevelCratesLandAndRestOnTheFloor) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    // The second crate rests after 2.45 s of game time; 180 frames of the
    // headless frame clock are 3 s.
    pid_t run = game.Start({"KS_HEADLESS_FRAMES=180"}, "run.err", {"-map", "maps/sample.map", "-physcrates", "2"});
    EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
    std::string err = game.Err("run.err");
    EXPECT_NE(err.find("physics: 2 crates dropped over the level"), std::string::npos) << err;
    for (int i = 0; i < 2; ++i) {
        // Crates of the first row, over the floor at height 0: centres at half their 0.8 side.
        const std::string rest = "crate " + std::to_string(i) + " rests at (";
        size_t at = err.find(rest);
        ASSERT_NE(at, std::string::npos) << err;
        const size_t end = err.find('\n', at);
        EXPECT_NE(err.substr(at, end - at).find(", 0.40, 2.00) after"), std::string::npos) << err.substr(at, 80);
    }
    EXPECT_EQ(err.find("fell out of the level"), std::string::npos) << err;
}

// The sample level with the sample camera path, as scripts/run.sh runs it:
// crates fall and rest while the camera flies the path's keys, the key bound
// to dev_dumpcamera reports the camera at chosen frames, and the key bound to
// screenshot writes the frame. With a fixed frame time of 0.05 s the n-th
// frame runs at 0.05 (n - 1) s of game time; a bound key pressed for frame n
// runs before that frame's camera update, so it reports (and the screenshot
// shows) frame n - 1, at T = 0.05 (n - 2) s.
//
// Two copies of the game play the same run side by side: one flies the
// whole path at the smallest frames and reports, the other draws the game's
// full 800 x 600 frames up to the screenshot's and ends (what the game does
// does not depend on the frame size, and an 800 x 600 frame costs the
// rasterizer several times a small one, most of this test's time when one
// run drew all 165 so).
//
// The path (data/pack/scripts/campath.c), chained from T = 0:
//   key 0: hold 0 .. 1             pos (4, 5, 20)  look (12, 0.5, 6)  fov 60
//   key 1: blend 1 .. 4, hold .. 4.5   pos (20, 4, 22) look (12, 0.5, 8)  fov 60
//   key 2: blend 4.5 .. 7, hold .. 7.5 pos (27, 5, 8)  look (16, 0.5, 10) fov 50
//   key 3: blend 7.5 .. 10.5, hold .. 12.5 pos (16, 10, 1) look (14, 0, 16) fov 70
TEST(Program, SampleLevelCameraFliesThePathAndTheScreenshotShowsTheFrame) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy flight, shot;
    for (const ProgramCopy* game : {&flight, &shot}) {
        ASSERT_TRUE(game->Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        ASSERT_NO_FATAL_FAILURE(FreshSampleDataCopy(*game, "com_developer 1\nr_mode 0\n"));
    }

    struct Check {
        int frame;        // the frame the dump key is pressed for
        float origin[3];  // by hand from the keys, at T = 0.05 (frame - 2)
        float yaw, pitch;
    };
    // T 0.5: key 0 held, the screenshot's frame. T 2: key 1 a third of the
    // way, look (13.333, 1, 12.333). T 3.2: key 1 at 2.2 / 3. T 4.2: key 1 held.
    // T 6: key 2 at 0.6, look (22.8, 1, 8). T 7.9: key 3 at 0.4 / 3.
    // yaw = heading of the view direction d, atan2(-dx, dz) in 0..360,
    // pitch = asin(dy / |d|).
    const Check checks[] = {
        {12, {26.0f, 3.2f, 2.5f}, 67.380f, -6.437f},       {42, {18.667f, 3.467f, 7.0f}, 45.0f, -18.110f},
        {66, {9.867f, 3.787f, 12.4f}, 285.484f, -15.226f}, {86, {4.0f, 4.0f, 16.0f}, 272.862f, -8.520f},
        {122, {16.6f, 3.4f, 16.0f}, 217.776f, -13.340f},   {160, {23.8f, 4.333f, 12.667f}, 163.301f, -20.963f},
    };
    std::string keys;
    for (const Check& c : checks) keys += (keys.empty() ? "" : ",") + std::to_string(c.frame) + "=f11";
    const std::vector<std::string> args = {"-map",     "maps/sample.map",   "-physcrates", "12",
                                           "-campath", "scripts/campath.c", "-frametime",  "0.05"};
    // The screenshot's run ends with the frame after the one its key is pressed for.
    const pid_t shotRun = shot.Start({"KS_HEADLESS_FRAMES=13", "KS_HEADLESS_KEYS=12=f12", kFullFrame}, "run.err", args);
    const pid_t flightRun = flight.Start({"KS_HEADLESS_FRAMES=165", "KS_HEADLESS_KEYS=" + keys}, "run.err", args);
    EXPECT_EQ(ProgramCopy::Wait(shotRun, kLevelRunSeconds), 0);
    EXPECT_EQ(ProgramCopy::Wait(flightRun, kLevelRunSeconds), 0);
    const std::string err = flight.Err("run.err");
    const std::string shotErr = shot.Err("run.err");
    for (const std::string* said : {&err, &shotErr}) {
        EXPECT_NE(said->find("camera path: 4 keys from scripts/campath.c, 12.50 s"), std::string::npos) << *said;
        EXPECT_EQ(said->find("ERROR"), std::string::npos) << *said;
        EXPECT_EQ(said->find("WARNING"), std::string::npos) << *said;
    }

    // The crates land and rest on the floor while the camera flies (the
    // first two of the first row: centres at half their 0.8 side).
    for (const char* rest : {"crate 0 rests at (2.00, 0.40, 2.00)", "crate 1 rests at (3.70, 0.40, 2.00)"})
        EXPECT_NE(err.find(rest), std::string::npos) << err;

    // One camera report per pressed key, in order.
    std::vector<std::string> dumps;
    for (size_t at = err.find("camera: origin "); at != std::string::npos; at = err.find("camera: origin ", at + 1))
        dumps.push_back(err.substr(at, err.find('\n', at) - at));
    ASSERT_EQ(dumps.size(), sizeof checks / sizeof *checks) << err;
    for (size_t i = 0; i < dumps.size(); ++i) {
        const Check& c = checks[i];
        float o[3], a[3];
        ASSERT_EQ(std::sscanf(dumps[i].c_str(), "camera: origin %f %f %f angles %f %f %f", &o[0], &o[1], &o[2], &a[0],
                              &a[1], &a[2]),
                  6)
            << dumps[i];
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(o[k], c.origin[k], 0.0025f) << "frame " << c.frame << ": " << dumps[i];
        EXPECT_NEAR(a[0], c.yaw, 0.01f) << "frame " << c.frame << ": " << dumps[i];
        EXPECT_NEAR(a[1], c.pitch, 0.01f) << "frame " << c.frame << ": " << dumps[i];
    }

    // The screenshot: the first number, named on standard error, in the data
    // folder, a picture of the 800 x 600 frame at T = 0.5, from key 0 inside
    // the gate over the yard, the dropped crates still in the air along the south wall.
    EXPECT_NE(shotErr.find("screenshot ks0000.bmp written"), std::string::npos) << shotErr;
    unsigned width = 0, height = 0;
    std::vector<uint32_t> argb;
    ASSERT_TRUE(ks_test::ReadBmp24((shot.Dir() / "data" / "ks0000.bmp").string(), &width, &height, &argb));
    if (DrewSmallFramesInstead(width, height)) return;
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    EXPECT_TRUE(ks_test::MatchesReference("engine/reference", "program_camera_path.png", width, height, argb, 8, 0.01));
}

// The developer crowd in an unattended run: more walkers than the crowd holds
// are cut to its sixteen, said so, and the run draws them frame after frame
// and ends cleanly (the level and its crowd unloaded at exit).
TEST(Program, SampleLevelCrowdStandsInTheRun) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    pid_t run = game.Start({"KS_HEADLESS_FRAMES=30"}, "run.err", {"-map", "maps/sample.map", "-crowd", "20"});
    EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
    const std::string err = game.Err("run.err");
    EXPECT_NE(err.find("crowd: 20 members asked for, the crowd holds 16: 16 made"), std::string::npos) << err;
    EXPECT_NE(err.find("crowd: 16 members walk in the level"), std::string::npos) << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
}

// The sample level's player in a headless run driven by held keys (the run
// of scripts/run.sh): w and shift held for frames 30-150 run it north from
// (24, 0, -5) on the road through the gate (6 units a second after the move
// and run fades: about 13.5 units), the left arrow held for frames 160-175
// turns the following camera and the player with it a quarter turn to the
// east (16 frames of 0.1 rad), w held for frames 185-560 walks it east at
// 1.5 units a second until the yard's east wall stops it. f9 reports the
// player, f11 the camera behind it.
TEST(Program, SampleLevelPlayerWalksTurnsAndStopsAtAWallWithTheCameraBehind) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    const std::string keys = "20=f9,30-150=w,30-150=16,155=f9,160-175=37,180=f9,185-560=w,500=f9,570=f9,571=f11";
    pid_t run = game.Start({"KS_HEADLESS_FRAMES=575", "KS_HEADLESS_KEYS=" + keys}, "run.err",
                           {"-map", "maps/sample.map", "-frametime", "0.02"});
    EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
    const std::string err = game.Err("run.err");
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    std::vector<std::array<float, 6>> players;
    for (size_t at = err.find("player: origin "); at != std::string::npos; at = err.find("player: origin ", at + 1)) {
        std::array<float, 6> p{};
        ASSERT_EQ(std::sscanf(err.c_str() + at, "player: origin %f %f %f angles %f %f %f", &p[0], &p[1], &p[2], &p[3],
                              &p[4], &p[5]),
                  6);
        players.push_back(p);
    }
    ASSERT_EQ(players.size(), 5u) << err;
    // Heading in (-180, 180].
    auto heading = [](float yaw) { return yaw > 180.0f ? yaw - 360.0f : yaw; };
    // Standing where the map puts it, facing north (heading 0).
    EXPECT_NEAR(players[0][0], 24.0f, 1e-3f);
    EXPECT_NEAR(players[0][2], -5.0f, 1e-3f);
    EXPECT_NEAR(heading(players[0][3]), 0.0f, 1e-2f);
    // Ran north into the yard, still facing north.
    EXPECT_NEAR(players[1][0], 24.0f, 1e-3f);
    EXPECT_NEAR(players[1][2], 8.5f, 1.0f);
    // Turned a quarter to the east (heading about -90: forward along +x), not moved.
    EXPECT_NEAR(heading(players[2][3]), -90.0f, 10.0f);
    EXPECT_NEAR(players[2][2], players[1][2], 1e-3f);
    // Stopped by the east wall (its face 32 less half its 0.4, the spheres'
    // radius 0.35 before it): the last two reports stand at the same x.
    EXPECT_NEAR(players[4][0], 31.45f, 0.15f);
    EXPECT_NEAR(players[3][0], players[4][0], 1e-3f);
    for (const auto& p : players) EXPECT_NEAR(p[1], 0.0f, 1e-3f) << "on the floor";
    // The camera follows: behind the player (west of it), looking the player's way.
    const size_t cam = err.find("camera: origin ");
    ASSERT_NE(cam, std::string::npos) << err;
    float c[6];
    ASSERT_EQ(std::sscanf(err.c_str() + cam, "camera: origin %f %f %f angles %f %f %f", &c[0], &c[1], &c[2], &c[3],
                          &c[4], &c[5]),
              6);
    EXPECT_LT(c[0], players[4][0] - 1.0f);
    EXPECT_GT(c[0], players[4][0] - 6.0f);
    EXPECT_NEAR(heading(c[3]), heading(players[4][3]), 1.0f);
}

// A player's start opens the main menu: a map or mission asked for on the
// command line is not loaded, and the run says it needs a developer start
// (it once dropped them without a word).
TEST(Program, MapAndMissionOutsideADeveloperStartAreSaid) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    std::ofstream(game.Dir() / "data" / "default.cfg", std::ios::trunc) << "r_mode 0\n";
    EXPECT_EQ(ProgramCopy::Wait(
                  game.Start({"KS_HEADLESS_FRAMES=3"}, "run.err", {"-map", "maps/testyard.map", "-mission", "3"})),
              0);
    const std::string err = game.Err("run.err");
    for (const char* said :
         {"WARNING: -map maps/testyard.map not loaded: it needs a developer start (com_developer 1: -config "
          "developer.cfg, which bash scripts/run.sh passes with -map); the main menu opens",
          "WARNING: -mission 3 not loaded: it needs a developer start (com_developer 1: -config developer.cfg, "
          "which bash scripts/run.sh passes with -mission); the main menu opens"})
        EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
    EXPECT_EQ(err.find("loading maps/"), std::string::npos) << err;
}

// Without a sound device the run says once, in one plain line, what failed
// and that the game plays without sound, though the sound system is made
// again after every level: the sound libraries' own lines (nine of ALSA's
// without a sound card) are held back and give the reason. (Once every level
// load repeated all of them, and the start-up said it in four lines, two in
// the words of the calls that failed.)
TEST(Program, WithoutASoundDeviceTheRunSaysOnceThatItIsSilent) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(FreshSampleDataCopy(game, "r_mode 0\n"));
    // The first mission, then new game (no progress: the mission select,
    // which unloads the level) and the first mission again.
    std::ofstream(game.Dir() / "twice.ksi") << "kestrane input script\nversion 1\nbuild 624\nmission none\n"
                                               "10 point 224 216\n10 down mouse1\n11 up mouse1\n"
                                               "20 point 220 154\n20 down mouse1\n21 up mouse1\n"
                                               "50 down escape\n51 up escape\n"
                                               "60 point 224 216\n60 down mouse1\n61 up mouse1\n"
                                               "70 point 220 154\n70 down mouse1\n71 up mouse1\n"
                                               "100 end\n";
    pid_t run = game.Start({"KS_SOUND_OUT=device", "KS_HEADLESS_STEP=0.02", "KS_HEADLESS_FRAMES=1000"}, "run.err",
                           {"-frametime", "0.02", "-demo", (game.Dir() / "twice.ksi").string()});
    EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
    const std::string err = game.Err("run.err");
    ASSERT_EQ(LinesStartingWith(err, "parsing scripts/missions/mission01.cms").size(), 2u) << err;
    EXPECT_GE(LinesStartingWith(err, "--> (unload) Entities:").size(), 1u) << err;
    if (err.find("sound: no sound device could be opened") == std::string::npos)
        GTEST_SKIP() << "this machine has a sound device";
    const std::vector<std::string> said = LinesStartingWith(err, "sound: ");
    ASSERT_EQ(said.size(), 1u) << err;
    EXPECT_EQ(said[0].rfind("sound: no sound device could be opened (the system's sound device: ", 0), 0u) << err;
    const std::string tail = "); the game plays without sound";
    EXPECT_EQ(said[0].compare(said[0].size() - tail.size(), tail.size(), tail), 0) << said[0];
    EXPECT_TRUE(LinesStartingWith(err, "Error:").empty()) << err;
    EXPECT_TRUE(LinesStartingWith(err, "win32\\CEngine").empty()) << err;
    EXPECT_TRUE(LinesStartingWith(err, "ALSA lib").empty()) << err;
    EXPECT_TRUE(LinesStartingWith(err, "AL lib").empty()) << err;
}
