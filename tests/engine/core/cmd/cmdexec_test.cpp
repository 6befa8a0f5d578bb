// The command interpreter: statements, bad input and bounds.
#include "core/cmd/cmdexec.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../parser/test_fs.h"
#include "cmd_fixture.h"
#include "core/console/console.h"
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
    // The next token is the value, whatever it is.
    Interpret("cg_fov bind");
    EXPECT_FLOAT_EQ(Value("cg_fov"), 1.0f);  // 0 clamped to the minimum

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
    CEngine* previousEngine = g_pEngine;
    g_pEngine = &engine;
    int32_t starting = g_bEngineStarting;
    g_bEngineStarting = 1;
    Interpret("map level_two");
    EXPECT_STREQ(engine.GetStartMap(), "level_two");
    g_bEngineStarting = starting;
    g_pEngine = previousEngine;

    ks_test::ScopedDataRoot root;
    root.Write("outer.cfg", "cg_fov 10 exec inner.cfg cg_fov 20 r_mode 7");
    root.Write("inner.cfg", "r_mode 5 cg_aimfov cg_fov");  // sets cg_aimfov to 0 -> 1
    root.Write("self.cfg", "exec self.cfg r_drawfps 1");
    ASSERT_EQ(ExecFile("outer.cfg"), 0);
    EXPECT_FLOAT_EQ(Value("cg_fov"), 20.0f);
    EXPECT_FLOAT_EQ(Value("r_mode"), 7.0f);
    EXPECT_FLOAT_EQ(Value("cg_aimfov"), 1.0f);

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
    const Case cases[] = {
        {nullptr, nullptr, 16},                       // no file: the defaults
        {"r_mode 3", nullptr, 16},                    // a file without binds
        {"bind q jump", nullptr, 1},                  // a bind: no defaults
        {"bind q jump", "bind e use bind r use", 3},  // dev.cfg adds
        {nullptr, "bind q jump", 17},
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
    EXPECT_EQ(text.rfind("// auto-generated by Kestrana, do not modify\n", 0), 0u) << text;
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

// Every failing step of the write: the message names the file, then the path
// and the system's reason; the old file stays and no temporary file is left.
TEST_F(CmdFixture, FailedWritesSayWhereAndWhyAndKeepTheOldFile) {
    struct Case {
        const char* what;
        bool oldFile;
        void (*block)(const ks_test::ScopedDataRoot& root);
        const char* failingPath;  // below the data root
        const char* reason;
    };
    const Case cases[] = {
        {"the temporary file cannot be created", true,
         [](const ks_test::ScopedDataRoot& root) { root.Write("default.cfg.tmp/blocker", ""); }, "default.cfg.tmp",
         "Is a directory"},
        {"the disk is full", true,
         [](const ks_test::ScopedDataRoot& root) {
             ASSERT_EQ(symlink("/dev/full", (root.Path() + "/default.cfg.tmp").c_str()), 0);
         },
         "default.cfg.tmp", "No space left on device"},
        {"the file cannot be replaced", false,
         [](const ks_test::ScopedDataRoot& root) { root.Write("default.cfg/blocker", ""); }, "default.cfg",
         "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks_test::ScopedDataRoot root;
        if (c.oldFile) root.Write("default.cfg", "r_mode 4\n");
        c.block(root);
        testing::internal::CaptureStderr();
        EXPECT_EQ(m_Manager.WriteConfig(), 1);
        std::string out = testing::internal::GetCapturedStderr();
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
    }
    CFileSystem* fs = g_pFileSystem;
    g_pFileSystem = nullptr;
    EXPECT_EQ(m_Manager.WriteConfig(), 1) << "no file system, nothing written";
    g_pFileSystem = fs;
}

}  // namespace
