// The command table is data; its owners install the handlers: the hooks'
// rules on a bare table, and the game-level owners (the camera manager, the
// game, the AI) installing theirs as the engine starts the sample level and
// taking them off again at unload.
#include <gtest/gtest.h>

#include <string>

#include "../entities/level_fixture.h"
#include "cmd_fixture.h"
#include "core/cmd/cmdexec.h"
#include "core/cmd/cmdmanager.h"

// A named namespace: the test programs compile their files together.
namespace cmd_owners_test {
namespace {

using ks_test::CmdFixture;

int g_Runs = 0;
void CountRun(CCmd*) { ++g_Runs; }
void OtherRun(CCmd*) { g_Runs += 100; }
int g_Changes = 0;
void CountChange(CCvar*) { ++g_Changes; }
std::string g_Said;
void Remember(const char* first, const char* second) {
    g_Said = std::string(first ? first : "(null)") + "|" + (second ? second : "(null)");
}

std::string Interpret(const char* text) {
    testing::internal::CaptureStderr();
    ExecText(text);
    return testing::internal::GetCapturedStderr();
}

CCmd* Command(const char* name) {
    CCmdBase* entry = g_pCmdManager ? g_pCmdManager->FindCmd(name) : nullptr;
    return entry && entry->IsCommand() ? static_cast<CCmd*>(entry) : nullptr;
}

// A command of the table without its owner does nothing; the owner's hook
// makes it run; a name the table lacks, or a variable's name, is skipped;
// taking a hook off leaves a handler someone else installed since.
TEST_F(CmdFixture, CommandHooksInstallOnTheTableAndComeOffOnlyAsGiven) {
    CCmd* weapon1 = Command("weapon1");
    ASSERT_NE(weapon1, nullptr);
    g_Runs = 0;
    weapon1->Execute();
    EXPECT_EQ(g_Runs, 0);

    const TCmdHook hooks[] = {{"weapon1", CountRun}, {"no_such_command", CountRun}, {"cg_fov", CountRun}};
    EXPECT_EQ(m_Manager.InstallHooks(hooks, 3), 1);
    weapon1->Execute();
    EXPECT_EQ(g_Runs, 1);
    EXPECT_EQ(m_Manager.FindCmd("no_such_command"), nullptr);

    const TCmdHook other[] = {{"weapon1", OtherRun}};
    m_Manager.InstallHooks(other, 1);
    m_Manager.RemoveHooks(hooks, 3);  // not the handler weapon1 has now
    weapon1->Execute();
    EXPECT_EQ(g_Runs, 101);
    m_Manager.RemoveHooks(other, 1);
    weapon1->Execute();
    EXPECT_EQ(g_Runs, 101);
    EXPECT_EQ(weapon1->GetHandler(), nullptr);
}

// A variable's change handler runs at every later change, not when it is
// installed, and no more once taken off.
TEST_F(CmdFixture, VariableHooksRunOnChangesAfterTheyAreInstalled) {
    const TCvarHook hooks[] = {{"cg_fov", CountChange}, {"weapon1", CountChange}};
    g_Changes = 0;
    EXPECT_EQ(m_Manager.InstallHooks(hooks, 2), 1);
    EXPECT_EQ(g_Changes, 0);
    Interpret("cg_fov 75");
    EXPECT_EQ(g_Changes, 1);
    EXPECT_FLOAT_EQ(Value("cg_fov"), 75.0f);
    m_Manager.RemoveHooks(hooks, 2);
    Interpret("cg_fov 80");
    EXPECT_EQ(g_Changes, 1);
    EXPECT_FLOAT_EQ(Value("cg_fov"), 80.0f);
}

// The statements of other parts read their arguments the same way with or
// without their owner: without it nothing happens and nothing is unknown;
// with it the handler gets the arguments.
TEST_F(CmdFixture, OwnedStatementsReadTheirArgumentsWithOrWithoutTheirOwner) {
    struct {
        const char* line;
        const char* keyword;
        const char* said;
    } const cases[] = {
        {"mission 3 cg_fov 70", "mission", "3|(null)"},
        {"reload cg_fov 70", "reload", "(null)|(null)"},
        {"r_listmodes cg_fov 70", "r_listmodes", "(null)|(null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        g_Said.clear();
        Var("cg_fov")->SetFloat(60.0f);
        std::string out = Interpret(c.line);
        EXPECT_EQ(out.find("unknown token"), std::string::npos) << out;
        EXPECT_EQ(g_Said, "");
        EXPECT_FLOAT_EQ(Value("cg_fov"), 70.0f);

        const TStatementHook hooks[] = {{c.keyword, Remember}};
        InstallStatementHooks(hooks, 1);
        Var("cg_fov")->SetFloat(60.0f);
        out = Interpret(c.line);
        RemoveStatementHooks(hooks, 1);
        EXPECT_EQ(out.find("unknown token"), std::string::npos) << out;
        EXPECT_EQ(g_Said, c.said);
        EXPECT_FLOAT_EQ(Value("cg_fov"), 70.0f);
    }
}

// Forward and back step the mission view only through the handler its
// owner installed, and only in input mode 2.
TEST_F(CmdFixture, TheMissionViewStepsThroughItsOwnersHandler) {
    static int steps;
    steps = 0;
    m_Manager.SetViewStepHandler([](int32_t step) { steps += step > 0 ? 1 : 10; });
    m_Manager.SetInputMode(2);
    Command("forward")->Execute();
    Command("back")->Execute();
    EXPECT_EQ(steps, 11);
    EXPECT_EQ(m_Manager.GetAction(kActForward), 0);
    m_Manager.SetInputMode(1);
    Command("forward")->Execute();
    EXPECT_EQ(steps, 11);
    EXPECT_EQ(m_Manager.GetAction(kActForward), 1);
    m_Manager.SetViewStepHandler(nullptr);
}

class CmdOwnersLevelTest : public ks_test::SampleLevelTest {};

// The game-level owners exist only while a game runs: their commands and
// the "reload" statement have handlers from the level's start to its unload.
TEST_F(CmdOwnersLevelTest, TheGamesOwnersInstallTheirHandlersForTheLevelsLife) {
    const char* const owned[] = {
        "moveup",         "viewclose",    "dev_physgun", "dev_dumpcamera",  // the camera manager
        "dev_dumpplayer", "dev_dumpnpcs", "weapon1",                        // the game
        "ai_nodeedit",    "ai_enable",    "ai_nextchar",                    // the AI
    };
    for (const char* name : owned) {
        ASSERT_NE(Command(name), nullptr) << name;
        EXPECT_EQ(Command(name)->GetHandler(), nullptr) << name << " before the level";
    }
    ASSERT_NO_FATAL_FAILURE(StartLevel());
    for (const char* name : owned) EXPECT_NE(Command(name)->GetHandler(), nullptr) << name << " in the level";

    // Through the handlers: the game's dump names the player, the camera
    // manager's names the camera.
    testing::internal::CaptureStderr();
    Command("dev_dumpplayer")->Execute();
    Command("dev_dumpcamera")->Execute();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("player: origin"), std::string::npos) << said;
    EXPECT_NE(said.find("camera: origin"), std::string::npos) << said;

    engine.Unload();
    for (const char* name : owned) EXPECT_EQ(Command(name)->GetHandler(), nullptr) << name << " after the unload";
    testing::internal::CaptureStderr();
    Command("dev_dumpplayer")->Execute();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace cmd_owners_test
