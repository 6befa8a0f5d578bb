// The configuration across program runs: the engine writes "default.cfg" at
// exit after an accepted launcher and reads it back at the next start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cmd/cmdexec.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmd/defaultbinds.h"
#include "fake_keys.h"
#include "platform/backend.h"
#include "platform/win32.h"
#include "support/picture.h"
#include "support/support.h"
#include "win32/engine.h"
#include "win32/launcher.h"

namespace {

class EngineRuns : public testing::Test {
protected:
    void TearDown() override { PlatformReset(); }

    // Starts an engine over the program folder, runs between(), shuts it down.
    template <typename F>
    void RunEngine(int launcherChoice, F between, const std::string& options = "") {
        PlatformReset();
        RegisterLauncherDialog();
        PlatformSetDialogChoice(kLauncherDialogId, launcherChoice);
        ks_test::FakeKeys keys;
        CEngine engine;
        IEngine* previous = g_pEngine;
        g_pEngine = &engine;
        g_bEngineStarting = 1;
        testing::internal::CaptureStderr();
        ASSERT_EQ(engine.Create(nullptr), 0);
        engine.ParseCommandLine((m_Dir.path() + "/kestrane " + options).c_str());
        ASSERT_EQ(engine.Init(), 0);
        m_Log = testing::internal::GetCapturedStderr();
        ASSERT_NE(g_pCmdManager, nullptr);
        between();
        testing::internal::CaptureStderr();
        engine.Destroy();
        m_Log += testing::internal::GetCapturedStderr();
        g_pEngine = previous;
        g_bEngineStarting = 1;
    }
    float Value(const char* name) { return g_pCmdManager->FindCvar(name)->GetFloatVal(); }
    std::string Config() const { return m_Dir.read("data/default.cfg"); }

    ks_test::TempDir m_Dir;
    std::string m_Log;
};

TEST_F(EngineRuns, ConfigurationWrittenAtExitIsReadAtTheNextStart) {
    RunEngine(IDOK, [&] {
        EXPECT_NE(m_Log.find("WARNING: couldn't open default.cfg"), std::string::npos) << m_Log;
        EXPECT_EQ(g_pCmdManager->GetBindCount(), kDefaultBindCount) << "no file: the default binds";
        ExecText(
            "cg_difficulty 2 cg_musicvol 0.5 mouse_sensitivity_x 2.5 cg_fov 100 bind shift+w forward bind f1 quit");
    });
    std::string first = Config();
    ASSERT_FALSE(first.empty()) << m_Log;
    EXPECT_FALSE(std::filesystem::exists(m_Dir.path() + "/data/default.cfg.tmp"));

    RunEngine(IDOK, [&] {
        EXPECT_FLOAT_EQ(Value("cg_difficulty"), 2.0f);
        EXPECT_FLOAT_EQ(Value("cg_musicvol"), 0.5f);
        EXPECT_FLOAT_EQ(Value("mouse_sensitivity_x"), 2.5f);
        EXPECT_FLOAT_EQ(Value("cg_fov"), 60.0f) << "not a saved variable";
        EXPECT_EQ(g_pCmdManager->GetBindCount(), kDefaultBindCount + 1);
        CBind* forward = g_pCmdManager->FindBind("forward");
        ASSERT_NE(forward, nullptr);
        ASSERT_EQ(forward->combos.Count(), 2);
        EXPECT_NE(forward->combos[1].keys[1], 0) << "both keys of shift+w came back";
        EXPECT_NE(g_pCmdManager->FindBind("quit"), nullptr);
        ExecText("cg_tracksel 7");
    });
    EXPECT_EQ(Config(), first.substr(0, first.find("cg_tracksel")) + "cg_tracksel 7.000000" +
                            first.substr(first.find("\n", first.find("cg_tracksel"))))
        << "the second run wrote the same file with its own change";

    // Leaving the launcher with Exit writes nothing.
    std::string second = Config();
    RunEngine(IDCANCEL, [&] { ExecText("cg_tracksel 9"); });
    EXPECT_EQ(Config(), second);
}

// The shipped default.cfg is what a run without one writes: the built-in
// defaults (variables and binds) and the shipped file are one and the same,
// so a missing or damaged file changes nothing a player notices.
TEST_F(EngineRuns, TheShippedConfigurationIsWhatARunWithoutOneWrites) {
    std::ifstream in(ks_test::SourceDataPath("default.cfg"), std::ios::binary);
    std::stringstream shipped;
    shipped << in.rdbuf();
    ASSERT_FALSE(shipped.str().empty()) << ks_test::SourceDataPath("default.cfg");
    RunEngine(IDOK, [&] {
        EXPECT_FLOAT_EQ(Value("mouse_sensitivity_x"), 1.0f);
        EXPECT_FLOAT_EQ(Value("cg_musicvol"), 0.7f);
    });
    EXPECT_EQ(Config(), shipped.str());
}

// What the player saved is what the next run reads: the developer file's
// settings (read after it in every developer start) stay out of it, each
// bind is written once however often it is read, a player's start reads no
// developer settings, and a -config file that does not exist leaves
// default.cfg to be read (and written back) instead of the defaults.
TEST_F(EngineRuns, DeveloperSettingsAndAMissingConfigFileKeepWhatThePlayerSaved) {
    std::filesystem::create_directories(m_Dir.path() + "/data");
    m_Dir.write("data/dev.cfg", "r_drawfps 1\ncg_musicvol 0.1\nbind f11 dev_dumpcamera\nbind f12 screenshot\n");
    m_Dir.write("data/default.cfg", "cg_musicvol 0.5\nbind w forward\nbind f12 screenshot\n");
    m_Dir.write("data/developer.cfg", "exec default.cfg\ncom_developer 1\n");
    const std::string developer = "-config developer.cfg";
    auto count = [](const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    std::string first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        RunEngine(
            IDOK,
            [&] {
                EXPECT_FLOAT_EQ(Value("r_drawfps"), 1.0f) << "dev.cfg applies to the run";
                EXPECT_FLOAT_EQ(Value("cg_musicvol"), 0.1f);
                ASSERT_NE(g_pCmdManager->FindBind("dev_dumpcamera"), nullptr);
                EXPECT_EQ(g_pCmdManager->FindBind("screenshot")->combos.Count(), 1);
            },
            developer);
        const std::string written = Config();
        EXPECT_EQ(count(written, "\nbind f12 screenshot\n"), 1u) << written;
        EXPECT_EQ(count(written, "dev_dumpcamera"), 0u) << written;
        EXPECT_EQ(count(written, "\nbind w forward\n"), 1u) << written;
        EXPECT_EQ(count(written, "\nr_drawfps 0.000000\n"), 1u) << written;
        EXPECT_EQ(count(written, "\ncg_musicvol 0.500000\n"), 1u) << written;
        if (run == 0) first = written;
        EXPECT_EQ(written, first) << "the file does not grow from run to run";
    }

    // A player's start reads none of it.
    RunEngine(IDOK, [&] {
        EXPECT_EQ(m_Log.find("parsing dev.cfg"), std::string::npos) << m_Log;
        EXPECT_FLOAT_EQ(Value("r_drawfps"), 0.0f);
        EXPECT_FLOAT_EQ(Value("cg_musicvol"), 0.5f);
        EXPECT_EQ(g_pCmdManager->FindBind("dev_dumpcamera"), nullptr);
    });
    EXPECT_EQ(Config(), first);

    // Changed or bound again after dev.cfg, in the run: the player's own.
    RunEngine(
        IDOK, [&] { ExecText("cg_musicvol 0.3 bind f11 dev_dumpcamera bind f11 dev_dumpcamera"); }, developer);
    std::string written = Config();
    EXPECT_EQ(count(written, "\ncg_musicvol 0.300000\n"), 1u) << written;
    EXPECT_EQ(count(written, "\nbind f11 dev_dumpcamera\n"), 1u) << written;

    // A -config file that is not there: default.cfg is read and written back.
    RunEngine(
        IDOK,
        [&] {
            EXPECT_NE(m_Log.find("WARNING: couldn't open mine.cfg"), std::string::npos) << m_Log;
            EXPECT_NE(m_Log.find("WARNING: -config mine.cfg not read; default.cfg is read instead"), std::string::npos)
                << m_Log;
            EXPECT_EQ(g_pCmdManager->FindBind("jump"), nullptr) << "default.cfg's binds, not the built-in ones";
        },
        "-config mine.cfg");
    EXPECT_EQ(Config(), written) << "the saved file is kept as it was";
}

}  // namespace
