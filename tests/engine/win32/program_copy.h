// The built game run as a process by the tests: the program (a hard link to
// the built file, or a copy) in a folder of its own with its own lock
// directory, started there (or in a working directory given) with chosen
// environment settings and arguments, its standard error kept in a file.
#pragma once
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/picture.h"
#include "support/support.h"

extern char** environ;

namespace ks_program {

namespace fs = std::filesystem;

// Runs of the sample level draw hundreds of frames on the software rasteriser;
// under the sanitizers on a busy machine that takes minutes. The wait only
// guards against a hung run.
constexpr double kLevelRunSeconds = 600.0;
// How long a run, or a step of one that a test waits for (a line, a file),
// may take before the test takes it for hung.
constexpr double kHungRunSeconds = 240.0;

// The size of the frames a run draws (KS_HEADLESS_WINDOW). Drawing on the
// software rasteriser is most of a headless run's time (a mission's demo:
// 26 s of CPU at 400 x 300, 12 s at 64 x 48), and what the game does does
// not depend on it (clicks and pointer moves are in the game's 800 x 600
// screen points), so a run draws the smallest frames of the game's shape
// unless the test looks at them: a test whose screenshot is compared with a
// reference picture at the game's size passes kFullFrame, one that keeps
// its screenshot as an artifact for a person to look at passes kViewFrame
// (320 x 240: people, bodies and the HUD's bars and figures are still plain
// to see, and a frame costs the rasterizer less than at 400 x 300).
constexpr const char* kSmallFrame = "64x48";
constexpr const char* kViewFrame = "KS_HEADLESS_WINDOW=320x240";
constexpr const char* kFullFrame = "KS_HEADLESS_WINDOW=800x600";

// False in the sanitizer pass, where every run draws the smallest frames
// whatever size a test asks for (KS_TEST_SMALL_FRAMES=1, which
// cmake/KsTests.cmake sets for the game runs there): the rasterizer's work
// at a larger size is the GL driver's, which the sanitizers do not check,
// and a sanitized run of 300 frames took 4 s of CPU more at 320 x 240 and
// 15 s more at 800 x 600 than at 64 x 48. The game's own code draws the
// same at any size. A test that compares its screenshot with a reference,
// or keeps it for a person to look at, does so where this is true (the
// plain pass); elsewhere it checks that the screenshot was written at the
// size drawn.
inline bool FramesAtAskedSize() {
    const char* small = std::getenv("KS_TEST_SMALL_FRAMES");
    return !(small && std::string(small) == "1");
}

// True, with the screenshot's size checked, when the run drew the smallest
// frames instead of the size the test asked for: the test then ends its
// picture checks there.
inline bool DrewSmallFramesInstead(unsigned width, unsigned height) {
    if (FramesAtAskedSize()) return false;
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), kSmallFrame);
    return true;
}

// The game binary built beside this test program, or the one in the folder
// KS_TEST_GAME_DIR names (the sanitizer pass runs the plain build's test
// program on its sanitized game: cmake/KsTests.cmake, GAME_RUNS); the sample
// data is the one beside that game.
inline fs::path BuiltProgram() {
    const char* dir = std::getenv("KS_TEST_GAME_DIR");
    if (dir && *dir) return fs::path(dir) / "kestrane";
    return fs::read_symlink("/proc/self/exe").parent_path() / "kestrane";
}

// The lines of `text` that start with `prefix`, in order.
inline std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The counts of the line the AI prints when a level unloads ("AI: <s> of 60
// schedules, <t> of 60 tasks, <b> of 17 behaviours ran; <c> cover searches,
// <h> hint moves, <q> squad orders"), the first in `text`.
struct TAiCounts {
    std::string line;
    int schedules = 0, tasks = 0, behaviours = 0;
    int coverSearches = 0, hintMoves = 0, squadOrders = 0;
};

// False when `text` holds no such line.
inline bool ReadAiCounts(const std::string& text, TAiCounts* out) {
    for (size_t at = text.find("AI: "); at != std::string::npos; at = text.find("AI: ", at + 1)) {
        const std::string line = text.substr(at, text.find('\n', at) - at);
        TAiCounts c;
        if (std::sscanf(line.c_str(),
                        "AI: %d of 60 schedules, %d of 60 tasks, %d of 17 behaviours ran; %d cover searches, %d hint "
                        "moves, %d squad orders",
                        &c.schedules, &c.tasks, &c.behaviours, &c.coverSearches, &c.hintMoves, &c.squadOrders) != 6)
            continue;
        c.line = line;
        *out = c;
        return true;
    }
    return false;
}

// dev_dumpplayer's second line.
struct PlayerLine {
    float health = -1;
    char weapon[64] = {};
    int clip = -1, shots = -1, hits = -1, kills = -1;
};

inline PlayerLine ReadPlayer(const std::string& line) {
    PlayerLine p;
    EXPECT_EQ(std::sscanf(line.c_str(), "player: health %f weapon %63s clip %d shots %d hits %d kills %d", &p.health,
                          p.weapon, &p.clip, &p.shots, &p.hits, &p.kills),
              6)
        << line;
    return p;
}

// dev_dumpnpcs' line of an NPC.
struct NpcLine {
    float health = -1;
    int dead = -1, parts = -1, joints = -1;
    float trunk[3] = {}, low = 0, high = 0;
    char weapon[64] = {};
    float drawnLow = 0, drawnHigh = 0;
};

inline NpcLine ReadNpc(const std::string& line) {
    NpcLine n;
    char name[64] = {};
    EXPECT_EQ(
        std::sscanf(line.c_str(),
                    "npc: %63s health %f dead %d ragdoll %d %d trunk %f %f %f parts %f %f weapon %63s drawn %f %f",
                    name, &n.health, &n.dead, &n.parts, &n.joints, &n.trunk[0], &n.trunk[1], &n.trunk[2], &n.low,
                    &n.high, n.weapon, &n.drawnLow, &n.drawnHigh),
        13)
        << line;
    return n;
}

// dev_dumphud's line: the positions of the health, rage and progress bars,
// the progress bar's share of its range, and whether it is shown.
struct HudLine {
    int health = -1, rage = -1, progress = -1;
    float share = -1;
    int shown = -1;
};

inline HudLine ReadHud(const std::string& line) {
    HudLine h;
    EXPECT_EQ(std::sscanf(line.c_str(), "hud: health %d rage %d progress %d %f shown %d", &h.health, &h.rage,
                          &h.progress, &h.share, &h.shown),
              5)
        << line;
    return h;
}

// The line (1 the first) on which `needle` first stands, 0 when it does not.
inline int LineNumberOf(const std::string& text, const std::string& needle) {
    const size_t at = text.find(needle);
    if (at == std::string::npos) return 0;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// Replaces the first `from` in the text with `to`; the line (1 the first) it
// stood on, 0 when it is not there.
inline int ReplaceOnLine(std::string& text, const std::string& from, const std::string& to) {
    const int line = LineNumberOf(text, from);
    if (line > 0) text.replace(text.find(from), from.size(), to);
    return line;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The game in its own folder (a hard link to the built program, or a copy),
// with its own lock directory so that other runs on the machine cannot
// interfere.
class ProgramCopy {
public:
    ProgramCopy() {
        fs::path built = BuiltProgram();
        m_Exists = fs::exists(built);
        if (!m_Exists) return;
        m_Exe = fs::path(m_Dir.path()) / "kestrane";
        // A second name for the built file where the folders share a file
        // system: the program finds its data beside the name it was started
        // by, as it does beside a copy, and no test writes the program's
        // 12 MB (48 MB sanitized) again for each run. Nothing writes into the
        // program file (a new link makes a new file). Elsewhere, a copy.
        std::error_code linkError;
        fs::create_hard_link(built, m_Exe, linkError);
        if (linkError) {
            fs::copy_file(built, m_Exe);
            fs::permissions(m_Exe, fs::perms::owner_all);
        }
        fs::create_directories(fs::path(m_Dir.path()) / "data");
        fs::create_directories(fs::path(m_Dir.path()) / "run");
    }
    bool Exists() const { return m_Exists; }
    fs::path Dir() const { return m_Dir.path(); }
    // The working directory the program starts in: its own folder, unless
    // this names another (made when missing), as scripts/run.sh starts the
    // game from the clone's top.
    void RunFrom(const fs::path& folder) {
        fs::create_directories(folder);
        m_WorkingDir = folder;
    }

    // Starts the program with extra environment settings; its standard
    // error goes to errName in the folder.
    pid_t Start(const std::vector<std::string>& settings, const std::string& errName,
                const std::vector<std::string>& args = {}, const std::string& outName = "") const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            if (s.rfind("KS_HEADLESS_", 0) == 0 || s.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
                s.rfind("KS_BACKEND=", 0) == 0)
                continue;
            env.push_back(s);
        }
        // The copy's own lock directory, unless a setting names another.
        bool runtimeGiven = false;
        for (const std::string& s : settings) runtimeGiven = runtimeGiven || s.rfind("XDG_RUNTIME_DIR=", 0) == 0;
        if (!runtimeGiven) env.push_back("XDG_RUNTIME_DIR=" + (Dir() / "run").string());
        const bool sizeAsked = FramesAtAskedSize();
        for (const std::string& s : settings) {
            if (!sizeAsked && s.rfind("KS_HEADLESS_WINDOW=", 0) == 0) continue;
            env.push_back(s);
        }
        // Headless even on a desktop, unless a setting says otherwise (the first wins).
        env.push_back("KS_BACKEND=headless");
        // The smallest frames unless a setting asks for another size
        // (kFullFrame, kViewFrame: a test that looks at the frame).
        env.push_back(std::string("KS_HEADLESS_WINDOW=") + kSmallFrame);
        std::string errPath = (Dir() / errName).string();
        std::string outPath = outName.empty() ? std::string("/dev/null") : (Dir() / outName).string();
        std::string exe = m_Exe.string();

        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& s : env) envp.push_back(const_cast<char*>(s.c_str()));
        envp.push_back(nullptr);

        pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(errPath.c_str(), "w", stderr)) _exit(126);
            if (!freopen(outPath.c_str(), "w", stdout)) _exit(126);
            if (chdir(m_WorkingDir.empty() ? Dir().c_str() : m_WorkingDir.c_str()) != 0) _exit(126);
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        return pid;
    }

    // Waits for the process; its exit code, or -1 after a signal or a timeout
    // (the process is killed then). The timeout only guards against a hung
    // run: a run waits for as long as the machine needs, and a game started
    // under the sanitizers beside a machine busy on every core takes minutes
    // for what takes seconds on a quiet one.
    static int Wait(pid_t pid, double seconds = kHungRunSeconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int status = 0;
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Waits until the run has said one of the texts `said` on its standard
    // error (errName), then ends it as Ctrl-C would (the level unloads and
    // the run closes as after a closed window), so that it plays no more
    // frames than what the test looks at; its exit code. A run that never
    // says one ends by itself (or is killed after `seconds`).
    int WaitUntilSaid(pid_t pid, const std::string& errName, const std::vector<std::string>& said,
                      double seconds = kLevelRunSeconds) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            const std::string err = Err(errName);
            bool saidOne = false;
            for (const std::string& text : said) saidOne = saidOne || err.find(text) != std::string::npos;
            if (saidOne) {
                kill(pid, SIGINT);
                return Wait(pid, seconds);
            }
            if (std::chrono::steady_clock::now() > until) return Wait(pid, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string Err(const std::string& name) const { return ReadFile(Dir() / name); }

private:
    ks_test::TempDir m_Dir;
    fs::path m_Exe;
    fs::path m_WorkingDir;  // empty: the program's folder
    bool m_Exists = false;
};

// A picture a run showed of a movie, kept by the movie player
// (KS_MOVIE_PICTURES=<folder>: the first picture shown at or after each
// whole second of the movie, as <movie>_<second>.bmp). Kept as the PNG
// artifact `artifact` for a person to look at.
struct TMoviePicture {
    unsigned width = 0, height = 0;
    std::vector<uint32_t> argb;
    size_t Colours() const { return ks_test::CountColours(argb); }
    uint32_t At(unsigned x, unsigned y) const { return argb[size_t(y) * width + x]; }
};

// False (with a failure) when the folder holds no such picture.
inline bool KeptMoviePicture(const fs::path& folder, const std::string& movie, int second, const std::string& artifact,
                             TMoviePicture* out) {
    const fs::path file = folder / (movie + "_" + std::to_string(second) + ".bmp");
    if (!ks_test::ReadBmp24(file.string(), &out->width, &out->height, &out->argb)) {
        ADD_FAILURE() << "no picture kept at " << file;
        return false;
    }
    EXPECT_TRUE(ks_test::WritePng(ks_test::ArtifactPath(artifact), out->width, out->height, out->argb)) << artifact;
    return true;
}

// The whole sample data set beside the game, as a new player finds it: none
// of what earlier runs of the built game (the run command's, a person's) left
// in its data folder: screenshots, the configuration, the campaign progress.
// `config` becomes the copy's default.cfg.
inline void FreshSampleDataCopy(const ProgramCopy& game, const std::string& config) {
    const fs::path sample = BuiltProgram().parent_path() / "data";
    ASSERT_TRUE(fs::exists(sample / "maps" / "sample.map")) << sample;
    for (const fs::directory_entry& entry : fs::directory_iterator(sample)) {
        const std::string name = entry.path().filename().string();
        const bool screenshot = name.rfind("ks0", 0) == 0 && entry.path().extension() == ".bmp";
        if (screenshot || name == "default.cfg" || name.rfind("campaign.sav", 0) == 0) continue;
        // Other test processes keep short-lived files of their own in this
        // folder: the copy passes over what they remove meanwhile.
        std::string error;
        if (!ks_test::CopyTree(entry.path(), game.Dir() / "data" / name, &error)) FAIL() << error;
    }
    std::ofstream(game.Dir() / "data" / "default.cfg") << config;
}

// The sample level's data beside the game: the pack, the developer
// configuration, the level's folders and the movies (no screenshots or configuration of
// earlier runs), with a start-up configuration for a developer start (the
// -map level loads at start).
inline void SampleLevelCopy(const ProgramCopy& game) {
    const fs::path sample = BuiltProgram().parent_path() / "data";
    ASSERT_TRUE(fs::exists(sample / "maps" / "sample.map")) << sample;
    for (const char* part : {"ks.pak", "dev.cfg", "maps", "worlds", "textures", "models", "fonts", "sounds", "video"}) {
        std::string error;
        if (!ks_test::CopyTree(sample / part, game.Dir() / "data" / part, &error)) FAIL() << error;
    }
    std::ofstream(game.Dir() / "data" / "default.cfg") << "com_developer 1\n";
}

}  // namespace ks_program
