// The command interpreter: statements, bad input and bounds.
#include "core/cmd/cmdexec.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <fstream>
#include <sstream>

#include "../parser/test_fs.h"
#include "cmd_fixture.h"
#include "core/cmd/defaultbinds.h"
#include "core/console/console.h"
#include "support/picture.h"
#include "support/support.h"
#include "win32/engine.h"

namespace {

using ks_test::CmdFixture;

std::string Interpret(const char* text, int32_t* result = nullptr) {
    testing::internal::CaptureStderr();
    int32_t r = ExecText(text);
    if (result) *result = r;
    return testing::internal::GetCapturedStderr();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(CmdFixture, VariablesAndKeywords) {
    // Line ends mean nothing; keywords ignore case, variable names do not.
    std::string out = Interpret("cg_fov 90 r_mode 2 BIND w forward");
    EXPECT_FLOAT_EQ(Value("cg_fov"), 90.0f);
    EXPECT_FLOAT_EQ(Value("r_mode"), 2.0f);
    EXPECT_NE(m_Manager.FindBind("forward"), nullptr);

    out = Interpret("CG_FOV 45");
    EXPECT_TRUE(Has(out, "unknown token 'CG_FOV'")) << out;
    EXPECT_TRUE(Has(out, "unknown token '45'")) << out;
    EXPECT_FLOAT_EQ(Value("cg_fov"), 90.0f);

    // A variable alone at the end prints its value.
    out = Interpret("cg_fov");
    EXPECT_TRUE(Has(out, "cg_fov = 90.000  ")) << out;
    // The next token is the value, whatever it is; a value that is no
    // number, or lies outside the range, is said and the variable keeps its
    // setting (the design gave 0, clamped to 1 here, and 150 for r_mode 200).
    struct Refused {
        const char* text;
        const char* answer;
    };
    const Refused refused[] = {
        {"cg_fov bind", "'bind' is not a number; cg_fov keeps 90\n"},
        {"cg_fov nan", "'nan' is not a number; cg_fov keeps 90\n"},
        {"cg_fov 200", "cg_fov 200 is outside its range 1 .. 180; it keeps 90\n"},
        {"cg_fov 1e40", "cg_fov 1e40 is outside its range 1 .. 180; it keeps 90\n"},
        {"r_mode 200", "r_mode 200 is outside its range 0 .. 150; it keeps 2\n"},
        {"cg_difficulty 5", "cg_difficulty 5 is outside its range 0 .. 2; it keeps 1\n"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(Interpret(r.text), r.answer) << r.text;
        EXPECT_FLOAT_EQ(Value("cg_fov"), 90.0f) << r.text;
        EXPECT_FLOAT_EQ(Value("r_mode"), 2.0f) << r.text;
    }
    // The ends of the range are in it.
    EXPECT_EQ(Interpret("cg_fov 180 r_mode 150"), "");
    EXPECT_FLOAT_EQ(Value("cg_fov"), 180.0f);
    EXPECT_FLOAT_EQ(Value("r_mode"), 150.0f);
    EXPECT_EQ(Interpret("cg_fov 90 r_mode 2"), "");

    // A command's name is not a statement.
    out = Interpret("quit");
    EXPECT_TRUE(Has(out, "unknown token 'quit'")) << out;
    out = Interpret("perf_reset");
    EXPECT_TRUE(Has(out, "perf reseted...")) << out;
}

TEST_F(CmdFixture, BadStatementsAreReportedAndSkipped) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"bind nokey forward r_mode 3", "ERROR: 'nokey' is not a valid key name"},
        {"bind shift+nokey+w forward r_mode 3", "ERROR: 'nokey' is not a valid key name"},
        {"bind a+s+d+w+e forward r_mode 3", "more than 4 keys"},
        {"bind nokey+a+s+d+w+e+q forward r_mode 3", "ERROR: 'nokey' is not a valid key name"},
        {"flurble r_mode 3", "unknown token 'flurble'"},
    };
    for (const Case& c : cases) {
        m_Manager.Destroy();
        m_Manager.Create(nullptr);
        cvars_init(&m_Manager);
        int32_t result = -1;
        std::string out = Interpret(c.text, &result);
        EXPECT_EQ(result, 0) << c.text;
        EXPECT_TRUE(Has(out, c.message)) << c.text << "\n" << out;
        EXPECT_EQ(m_Manager.FindBind("forward"), nullptr) << c.text;
        EXPECT_FLOAT_EQ(Value("r_mode"), 3.0f) << "the statement after it still runs: " << c.text;
    }
    // A statement cut off by the end of the text stops with a message.
    const char* cut[] = {"bind", "bind w", "bind w+", "exec", "map", "kill", "npc_movetohint bob"};
    for (const char* text : cut) {
        int32_t result = -1;
        std::string out = Interpret(text, &result);
        EXPECT_EQ(result, 1) << text;
        EXPECT_TRUE(Has(out, "token expected after")) << text << "\n" << out;
    }
}

TEST_F(CmdFixture, LongInputsStayBounded) {
    std::string longName(5000, 'k');
    std::string text = "bind " + longName + " forward " + longName + " 5 r_mode 4";
    std::string out = Interpret(text.c_str());
    EXPECT_TRUE(Has(out, "is not a valid key name")) << out.substr(0, 200);
    EXPECT_FLOAT_EQ(Value("r_mode"), 4.0f);
}

TEST_F(CmdFixture, ClrEmptiesTheConsole) {
    CConsole console;
    console.Create(nullptr);
    CConsole* previous = g_pConsole;
    g_pConsole = &console;
    console.Print("one");
    console.Print("two");
    Interpret("clr");
    EXPECT_EQ(console.GetLineCount(), 0);
    console.Print("three");
    EXPECT_EQ(console.JoinLines(), "three\r\n");
    g_pConsole = previous;
}

TEST_F(CmdFixture, MapIsStoredWhileStartingAndExecRunsFilesInOrder) {
    CEngine engine;
    IEngine* previousEngine = g_pEngine;
    g_pEngine = &engine;
    int32_t starting = g_bEngineStarting;
    g_bEngineStarting = 1;
    Interpret("map level_two");
    EXPECT_STREQ(engine.GetStartMap(), "level_two");
    g_bEngineStarting = starting;
    g_pEngine = previousEngine;

    ks_test::ScopedDataRoot root;
    root.Write("outer.cfg", "cg_fov 10 exec inner.cfg cg_fov 20 r_mode 7");
    root.Write("inner.cfg", "r_mode 5 cg_aimfov cg_fov");  // 'cg_fov' is no number: cg_aimfov keeps 60
    root.Write("self.cfg", "exec self.cfg r_drawfps 1");
    ASSERT_EQ(ExecFile("outer.cfg"), 0);
    EXPECT_FLOAT_EQ(Value("cg_fov"), 20.0f);
    EXPECT_FLOAT_EQ(Value("r_mode"), 7.0f);
    EXPECT_FLOAT_EQ(Value("cg_aimfov"), 60.0f);

    testing::internal::CaptureStderr();
    ExecFile("self.cfg");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(out, "nested deeper")) << out.substr(0, 300);
    EXPECT_FLOAT_EQ(Value("r_drawfps"), 1.0f);

    // A file that runs itself twice would run 2^16 files within the depth
    // limit; the total is bounded too.
    root.Write("fan.cfg", "exec fan.cfg exec fan.cfg cg_tracksel 4");
    testing::internal::CaptureStderr();
    ExecFile("fan.cfg");
    out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(out, "more than 256 files")) << out.substr(0, 300);
    EXPECT_FLOAT_EQ(Value("cg_tracksel"), 4.0f);

    testing::internal::CaptureStderr();
    EXPECT_EQ(ExecFile("missing.cfg"), 1);
    out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(out, "parsing missing.cfg ....")) << out;
    EXPECT_TRUE(Has(out, "WARNING: couldn't open missing.cfg")) << out;
}

TEST_F(CmdFixture, StartupConfigDecidesTheDefaultBinds) {
    struct Case {
        const char* defaultCfg;
        const char* devCfg;
        int binds;
    };
    const int defaults = kDefaultBindCount;
    const Case cases[] = {
        {nullptr, nullptr, defaults},                                 // no file: the defaults
        {"r_mode 3", nullptr, defaults},                              // a file without binds
        {"bind q jump", nullptr, 1},                                  // a bind: no defaults
        {"bind q jump com_developer 1", "bind e use bind r use", 3},  // a developer start: dev.cfg adds
        {"com_developer 1", "bind q jump", defaults + 1},
        {"bind q jump", "bind e use bind r use", 1},  // a player's start reads no dev.cfg
    };
    for (const Case& c : cases) {
        ks_test::ScopedDataRoot root;
        if (c.defaultCfg) root.Write("default.cfg", c.defaultCfg);
        if (c.devCfg) root.Write("dev.cfg", c.devCfg);
        m_Manager.Destroy();
        m_Manager.Create(nullptr);
        cvars_init(&m_Manager);
        testing::internal::CaptureStderr();
        ExecStartupConfig(nullptr);
        testing::internal::GetCapturedStderr();
        int combos = 0;
        for (int32_t i = 0; i < m_Manager.GetBindCount(); ++i) combos += m_Manager.GetBind(i)->combos.Count();
        EXPECT_EQ(combos, c.binds) << (c.defaultCfg ? c.defaultCfg : "-") << " / " << (c.devCfg ? c.devCfg : "-");
    }
}

TEST_F(CmdFixture, WrittenConfigurationReadsBackTheSame) {
    ks_test::ScopedDataRoot root;
    Interpret(
        "r_mode 12 cg_musicvol 0.25 cg_fov 80 bind shift+w forward bind up forward bind e use bind control+shift+a+d "
        "jump");
    ASSERT_EQ(m_Manager.WriteConfig(), 0);
    std::string text = root.Read("default.cfg");
    EXPECT_EQ(text.rfind("// auto-generated by Kestrane, do not modify\n", 0), 0u) << text;
    EXPECT_TRUE(Has(text, "\n// end of the auto-generated configuration\n")) << text;
    EXPECT_TRUE(Has(text, "\nr_mode 12.000000\n")) << text;
    EXPECT_TRUE(Has(text, "\nbind shift+w forward\nbind up forward\n")) << text;
    EXPECT_TRUE(Has(text, "\nbind control+shift+a+d jump\n")) << text;
    EXPECT_FALSE(Has(text, "cg_fov")) << "not a saved variable";
    // Saved variables are listed in name order.
    EXPECT_LT(text.find("cg_musicvol"), text.find("r_mode"));

    m_Manager.Destroy();
    m_Manager.Create(nullptr);
    cvars_init(&m_Manager);
    ASSERT_EQ(ExecFile("default.cfg"), 0);
    EXPECT_FLOAT_EQ(Value("r_mode"), 12.0f);
    EXPECT_FLOAT_EQ(Value("cg_musicvol"), 0.25f);
    CBind* forward = m_Manager.FindBind("forward");
    ASSERT_NE(forward, nullptr);
    ASSERT_EQ(forward->combos.Count(), 2);
    EXPECT_EQ(forward->combos[0].keys[0], 16);
    EXPECT_EQ(forward->combos[0].keys[1], 87);
    EXPECT_EQ(forward->combos[1].keys[0], 38);
    ASSERT_NE(m_Manager.FindBind("jump"), nullptr);
    EXPECT_EQ(m_Manager.FindBind("jump")->combos[0].keys[3], 68);
    // What was read back writes the same file again.
    ASSERT_EQ(m_Manager.WriteConfig(), 0);
    EXPECT_EQ(root.Read("default.cfg"), text) << "a second write gives the same file";
}

std::string ReadSource(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shipped configuration with one line's text replaced.
std::string ShippedWith(const std::string& shipped, const std::string& line, const std::string& by) {
    std::string text = shipped;
    const size_t at = text.find("\n" + line + "\n");
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) text.replace(at + 1, line.size(), by);
    return text;
}

// The line (from 1) of a text at which `part` starts.
int LineOf(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    return at == std::string::npos ? -1 : 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

// A damaged configuration (cut, bytes flipped, random bytes, a word that
// is no key, command or number, a value outside its range) is kept aside as
// default.cfg.bad, each fault is said with its file and line, and what its
// intact lines set holds: the player's music volume (0.3) and his key for
// "use" (q) survive a fault elsewhere. What the lost lines set keeps the
// built-in default, and each play key whose bind was lost gets its default
// key, unless another command has that key, so the file written at exit
// holds every play key. Before, the whole file was dropped for the
// defaults, the player's settings gone until he copied them back by hand.
TEST_F(CmdFixture, ADamagedConfigurationIsKeptAsideAndItsIntactLinesHold) {
    const std::string shipped = ReadSource(ks_test::SourceDataPath("default.cfg"));
    ASSERT_FALSE(shipped.empty()) << ks_test::SourceDataPath("default.cfg");
    // The player's file: his music volume and his key for "use".
    const std::string players =
        ShippedWith(ShippedWith(shipped, "cg_musicvol 0.700000", "cg_musicvol 0.300000"), "bind e use", "bind q use");
    std::string flipped = players;
    for (size_t k = 0; k < 20; ++k) {
        const size_t at = 37 + 31 * k;
        ASSERT_LT(at, flipped.size());
        flipped[at] = static_cast<char>(flipped[at] ^ (1 << (k % 7)));
    }
    std::string garbage;
    uint32_t seed = 12345;
    for (int i = 0; i < 700; ++i) {
        seed = seed * 1103515245u + 12345u;
        garbage += static_cast<char>(seed >> 24);
    }
    const std::string cut = players.substr(0, players.find("bind w forward\n") + 15);
    const std::string half = players.substr(0, players.size() / 2);
    const std::string line = "ERROR (default.cfg, line ";
    auto at = [&players, &line](const char* text) { return line + std::to_string(LineOf(players, text)) + "): "; };
    const float kept = 0.3f, lost = 0.7f;
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // said among the faults
        float musicVolume;
        const char* useKey;   // the key "use" is bound to (null: not checked)
        const char* unbound;  // a play command left without a bind, or null
    };
    const Case cases[] = {
        {"the first half", half, "ERROR (default.cfg", kept, "e", nullptr},
        {"cut at the end of a line", cut,
         "ERROR (default.cfg): the file lacks its closing line \"// end of the auto-generated configuration\"", kept,
         "e", nullptr},
        // Among them: "ag_musicvol", "cg_sfxvol 5.000000", "bind s backbind a moveleft", and a zero byte
        // on line 29 that ends the text before "bind q use".
        {"twenty flipped bytes", flipped, at("cg_sfxvol") + "cg_sfxvol 5.000000 is outside its range 0 .. 1", lost, "e",
         nullptr},
        {"random bytes", garbage, "ERROR (default.cfg, line 1): ", lost, "e", nullptr},
        {"a key that is no key", ShippedWith(players, "bind w forward", "bind ww forward"),
         at("bind w forward") + "'ww' is not a valid key name", kept, "q", nullptr},
        {"a command that does not exist", ShippedWith(players, "bind s back", "bind s bakc"),
         at("bind s back") + "bind of 'bakc' skipped: there is no such command", kept, "q", nullptr},
        {"a value that is no number", ShippedWith(players, "cg_musicvol 0.300000", "cg_musicvol 0.3o0000"),
         at("cg_musicvol") + "'0.3o0000' is not a number; cg_musicvol keeps 0.7", lost, "q", nullptr},
        {"nan", ShippedWith(players, "mouse_sensitivity_x 1.000000", "mouse_sensitivity_x nan"),
         at("mouse_sensitivity_x") + "'nan' is not a number; mouse_sensitivity_x keeps 1", kept, "q", nullptr},
        {"a value below its range", ShippedWith(players, "mouse_sensitivity_x 1.000000", "mouse_sensitivity_x -5"),
         at("mouse_sensitivity_x") + "mouse_sensitivity_x -5 is outside its range 0 .. 100; it keeps 1", kept, "q",
         nullptr},
        {"a value beyond a float", ShippedWith(players, "cg_sfxvol 1.000000", "cg_sfxvol 1e40"),
         at("cg_sfxvol") + "cg_sfxvol 1e40 is outside its range 0 .. 1; it keeps 1", kept, "q", nullptr},
        // The player gave space to "use"; the lost jump bind cannot take it.
        {"a default key the player gave away",
         ShippedWith(ShippedWith(players, "bind space jump", "bind spaec jump"), "bind q use", "bind space use"),
         at("bind space jump") + "'spaec' is not a valid key name", kept, "space", "jump"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks_test::ScopedDataRoot root;
        root.Write("default.cfg", c.text);
        root.Write("default.cfg.bad", "an older damaged file");
        m_Manager.Destroy();
        m_Manager.Create(nullptr);
        cvars_init(&m_Manager);
        testing::internal::CaptureStderr();
        ExecStartupConfig(nullptr);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Has(out, c.message)) << out;
        EXPECT_TRUE(Has(out, "WARNING: default.cfg is damaged (")) << out;
        EXPECT_TRUE(Has(out,
                        "; it is kept as default.cfg.bad; the settings of its intact lines hold, the rest are "
                        "the shipped defaults"))
            << out;
        EXPECT_EQ(root.Read("default.cfg.bad"), c.text) << "the damaged file is kept whole";
        EXPECT_FLOAT_EQ(Value("cg_musicvol"), c.musicVolume);
        EXPECT_FLOAT_EQ(Value("mouse_sensitivity_x"), 1.0f) << "a mouse that turns";
        EXPECT_FLOAT_EQ(Value("cg_sfxvol"), 1.0f);
        if (c.useKey) {
            const CBind* use = m_Manager.FindBind("use");
            ASSERT_NE(use, nullptr);
            EXPECT_EQ(use->combos[0].keys[0], g_pKeyService->GetKeyCode(c.useKey)) << out;
        }
        // Every play key has a bind but the one whose key was given away.
        for (int32_t i = 0; i < kDefaultBindCount; ++i) {
            const char* command = kDefaultBinds[i].command;
            const bool expected = !c.unbound || strcmp(command, c.unbound) != 0;
            EXPECT_EQ(m_Manager.FindBind(command) != nullptr, expected) << command;
        }
        if (c.unbound) {
            EXPECT_TRUE(Has(out, std::string("WARNING: ") + c.unbound + " has no bind and its key")) << out;
        }
        ASSERT_EQ(m_Manager.WriteConfig(), 0);
        const std::string written = root.Read("default.cfg");
        EXPECT_EQ(written.rfind(kConfigHeader, 0), 0u) << written;
        if (c.musicVolume == kept) {
            EXPECT_TRUE(Has(written, "\ncg_musicvol 0.300000\n")) << written;
        }
        EXPECT_TRUE(Has(written, "\nbind w forward\n")) << written;
    }
}

// What is not damage is read as it is: an empty file (the defaults), a file
// written by an older build (its header spelt the name otherwise, and it
// has no closing line), a hand-written file without the written header.
// A damaged file that the first one runs is kept aside alone, and the first
// file's own settings (here the developer start) still hold.
TEST_F(CmdFixture, AConfigurationThatIsNotDamagedIsReadAsItIs) {
    const std::string shipped = ReadSource(ks_test::SourceDataPath("default.cfg"));
    const std::string added = shipped + "cg_musicvol 0.3\nbind f1 quit\n";
    struct Case {
        const char* what;
        const char* text;
        float musicVolume;
        int binds;
    };
    const Case cases[] = {
        {"lines added after the closing line", added.c_str(), 0.3f, kDefaultBindCount + 1},
        {"an empty file", "", 0.7f, kDefaultBindCount},
        {"an older build's file",
         "// auto-generated by Kestrana, do not modify\ncg_musicvol 0.500000\nbind w forward\n", 0.5f, 1},
        {"a file written by hand", "// mine\ncg_musicvol 0.25 bind w forward bind s back", 0.25f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks_test::ScopedDataRoot root;
        root.Write("default.cfg", c.text);
        m_Manager.Destroy();
        m_Manager.Create(nullptr);
        cvars_init(&m_Manager);
        testing::internal::CaptureStderr();
        ExecStartupConfig(nullptr);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(Has(out, "ERROR")) << out;
        EXPECT_FALSE(Has(out, "damaged")) << out;
        EXPECT_EQ(root.Read("default.cfg"), c.text);
        EXPECT_FLOAT_EQ(Value("cg_musicvol"), c.musicVolume);
        EXPECT_EQ(m_Manager.GetBindCount(), c.binds);
    }

    ks_test::ScopedDataRoot root;
    root.Write("developer.cfg", "exec default.cfg\ncom_developer 1\n");
    root.Write("default.cfg", "cg_musicvol 0.5\nbind w forward\nbind s bakc\n");
    root.Write("dev.cfg", "r_drawfps 1\n");
    m_Manager.Destroy();
    m_Manager.Create(nullptr);
    cvars_init(&m_Manager);
    testing::internal::CaptureStderr();
    ExecStartupConfig("developer.cfg");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(out, "ERROR (default.cfg, line 3): bind of 'bakc' skipped")) << out;
    EXPECT_TRUE(Has(out,
                    "WARNING: default.cfg is damaged (1 fault, the first at line 3); it is kept as "
                    "default.cfg.bad"))
        << out;
    EXPECT_EQ(root.Read("default.cfg.bad"), "cg_musicvol 0.5\nbind w forward\nbind s bakc\n");
    EXPECT_FLOAT_EQ(Value("cg_musicvol"), 0.5f) << "the damaged file's intact lines hold";
    EXPECT_FLOAT_EQ(Value("com_developer"), 1.0f) << "the first file's own settings hold";
    EXPECT_FLOAT_EQ(Value("r_drawfps"), 1.0f) << "a developer start reads dev.cfg";
    EXPECT_EQ(m_Manager.GetBindCount(), kDefaultBindCount) << "w from the file, the others by default";
}

// Every failing step of the write: the message names the file, then the path
// and the system's reason; the old file stays and no temporary file is left.
// What stands under the temporary file's name fails nothing: a plain file
// left there by a run cut short is replaced (a file it was linked to keeps
// its bytes), a link planted there (to have the game write, or empty, a file
// outside its folder) is removed and never followed, and beside a folder of
// that name the file is written under a name of its own; each time the
// configuration is written.
TEST_F(CmdFixture, FailedWritesSayWhereAndWhyAndKeepTheOldFile) {
    ks_test::TempDir outside;
    outside.write("mine.txt", "the player's own file");
    const std::string target = outside.path() + "/mine.txt";
    struct Case {
        const char* what;
        bool oldFile;
        std::function<void(const ks_test::ScopedDataRoot& root)> block;
        const char* failingPath;  // below the data root
        std::string reason;
    };
    const Case cases[] = {
        {"the temporary file cannot be made: the folder is gone", false,
         [](const ks_test::ScopedDataRoot& root) { std::filesystem::remove_all(root.Path()); }, "default.cfg.tmp",
         strerror(ENOENT)},
        {"the disk is full", true, nullptr, "default.cfg.tmp", "File too large"},
        {"the file cannot be replaced", false,
         [](const ks_test::ScopedDataRoot& root) { root.Write("default.cfg/blocker", ""); }, "default.cfg",
         "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks_test::ScopedDataRoot root;
        if (c.oldFile) root.Write("default.cfg", "r_mode 4\n");
        if (c.block) c.block(root);
        int32_t result = 0;
        testing::internal::CaptureStderr();
        if (c.block) {
            result = m_Manager.WriteConfig();
        } else {
            // Above the message the capture of standard error takes, below the file.
            ks_test::FileSizeLimit full(300);
            result = m_Manager.WriteConfig();
        }
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 1);
        const std::string expected =
            "ERROR: couldn't write default.cfg: " + root.Path() + "/" + c.failingPath + ": " + c.reason + "\n";
        EXPECT_EQ(out, expected);
        if (c.oldFile) {
            EXPECT_EQ(root.Read("default.cfg"), "r_mode 4\n");
        }
        struct stat st;
        if (std::string(c.failingPath) == "default.cfg") {
            EXPECT_NE(lstat((root.Path() + "/default.cfg.tmp").c_str(), &st), 0) << "the temporary file is removed";
        }
        EXPECT_EQ(outside.read("mine.txt"), "the player's own file");
        EXPECT_FALSE(std::filesystem::exists(outside.path() + "/new.txt")) << "nothing made outside the folder";
    }

    // Under the temporary file's name: a plain file left behind, hard-linked
    // to a file outside; links to a file outside and to none; a folder.
    const struct {
        const char* what;
        std::function<void(const std::string& name)> plant;
        bool folder;
    } planted[] = {
        {"a plain file linked to a file outside",
         [&target](const std::string& name) { ASSERT_EQ(link(target.c_str(), name.c_str()), 0); }, false},
        {"a link to a file outside",
         [&target](const std::string& name) { ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0); }, false},
        {"a link to a file that is not there yet",
         [&outside](const std::string& name) {
             ASSERT_EQ(symlink((outside.path() + "/new.txt").c_str(), name.c_str()), 0);
         },
         false},
        {"a folder", [](const std::string& name) { ASSERT_EQ(mkdir(name.c_str(), 0755), 0); }, true},
    };
    for (const auto& p : planted) {
        SCOPED_TRACE(p.what);
        ks_test::ScopedDataRoot root;
        const std::string temp = root.Path() + "/default.cfg.tmp";
        p.plant(temp);
        testing::internal::CaptureStderr();
        EXPECT_EQ(m_Manager.WriteConfig(), 0);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(root.Read("default.cfg").rfind(kConfigHeader, 0), 0u) << out;
        EXPECT_EQ(outside.read("mine.txt"), "the player's own file");
        EXPECT_FALSE(std::filesystem::exists(outside.path() + "/new.txt")) << "nothing made outside the folder";
        struct stat st;
        EXPECT_EQ(lstat(temp.c_str(), &st) == 0, p.folder) << "only a folder stays";
        EXPECT_EQ(out.find("couldn't write"), std::string::npos) << out;
    }

    IFileSystem* fs = g_pFileSystem;
    g_pFileSystem = nullptr;
    EXPECT_EQ(m_Manager.WriteConfig(), 1) << "no file system, nothing written";
    g_pFileSystem = fs;
}

}  // namespace
