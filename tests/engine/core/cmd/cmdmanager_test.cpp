// Console variables, commands and the command manager's table.
#include "core/cmd/cmdmanager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "cmd_fixture.h"
#include "core/cmd/cmdexec.h"
#include "core/cmd/defaultbinds.h"

namespace {

using ks_test::CmdFixture;

// Exercises console variables alone and the command manager through CmdFixture: value parsing and
// clamping, the sorted entry table, binds and per-frame action flags. Tests with binds feed text
// to ExecText, set key states in m_Keys, call m_Manager.Frame() and then read a counter, a
// variable or an action flag. Frame() is the step that turns key states into commands and flags,
// so a press is checked after it, and a release needs its own frame before the next press counts
// as new. The callbacks report through global counters, which tests reset before counting.
int g_Fired = 0;
void CountFire(CCmd*) { ++g_Fired; }

int g_ChangeCount = 0;
void CountChange(CCvar*) { ++g_ChangeCount; }

// A value outside a clamped variable's limits takes the nearest (and is
// said); beyond the float's range a variable without limits keeps its value
// (said too); words and "nan" take 0 (their reader says so).
TEST(Cvar, ClampsOnlyWithTheFlag) {
    // The bounds are the limits given to the variable below, 1 and 100. The text after the colon
    // is left open, because the check only searches for this part.
    const char* const kClampSaid = "is out of range (1 to 100): ";
    // 3.402823466e+38 is FLT_MAX with ten digits, and 10 is the value each variable starts with.
    const char* const kFloatSaid = "is out of range (-3.402823466e+38 to 3.402823466e+38): it keeps 10";
    struct Case {
        uint32_t flags;
        const char* text;
        float expected;
        const char* said;  // after "WARNING: v <text> ", or null when nothing is said
    };
    // Text that is no number counts as 0 before the limits apply, so a clamped "abc" ends at 1
    // with no range warning, while "-3" also ends at 1 but is reported. Without the flag the
    // limits 1 and 100 are ignored, and 250 stays 250.
    const Case cases[] = {
        {kCmdClamped, "250", 100.0f, kClampSaid},
        {kCmdClamped, "-3", 1.0f, kClampSaid},
        {kCmdClamped, "50", 50.0f, nullptr},
        {0, "250", 250.0f, nullptr},
        {0, "-3", -3.0f, nullptr},
        {kCmdClamped, "nan", 1.0f, nullptr},
        {kCmdClamped, "inf", 100.0f, kClampSaid},
        {kCmdClamped, "abc", 1.0f, nullptr},
        {0, "abc", 0.0f, nullptr},
        {0, "1e40", 10.0f, kFloatSaid},
        {0, "-1e39", 10.0f, kFloatSaid},
        {0, "inf", 10.0f, kFloatSaid},
        {kCmdClamped, "1e40", 100.0f, kClampSaid},
        {0, "3e38", 3e38f, nullptr},
    };
    for (const Case& c : cases) {
        // A new variable for each row keeps the start value at 10, which the rows that refuse the
        // text rely on.
        CCvar var("v", c.flags, "10", 1.0f, 100.0f, nullptr);
        testing::internal::CaptureStderr();
        var.SetString(c.text);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FLOAT_EQ(var.GetFloatVal(), c.expected) << c.text << " flags " << c.flags;
        // A null entry demands empty output, so a warning of another kind fails the row as well.
        if (c.said)
            EXPECT_NE(said.find(std::string("WARNING: v ") + c.text + " " + c.said), std::string::npos) << said;
        else
            EXPECT_EQ(said, "") << c.text;
    }
}

TEST(Cvar, TextFormAndChangeHandler) {
    g_ChangeCount = 0;
    CCvar var("v", 0, "1", 0.0f, 0.0f, CountChange);
    EXPECT_EQ(g_ChangeCount, 0) << "the handler does not run at construction";
    // The text has three decimals, left-aligned and padded with spaces to eight characters. A
    // longer text is not cut: 12345.000 keeps its nine.
    EXPECT_STREQ(var.GetString(), "1.000   ");
    var.SetString("not a number");
    EXPECT_FLOAT_EQ(var.GetFloatVal(), 0.0f);
    EXPECT_STREQ(var.GetString(), "0.000   ");
    var.SetInt(12345);
    EXPECT_STREQ(var.GetString(), "12345.000");
    var.SetFloat(-2.5f);
    EXPECT_STREQ(var.GetString(), "-2.500  ");
    // SetString, SetInt and SetFloat each ran the handler once. The unreadable text counts too, as
    // it changed 1 to 0.
    EXPECT_EQ(g_ChangeCount, 3);
}

TEST_F(CmdFixture, TableIsRegisteredSortedWithDefaults) {
    int vars = 0, cmds = 0;
    for (int32_t i = 0; i < m_Manager.GetEntryCount(); ++i) {
        CCmdBase* e = m_Manager.GetEntry(i);
        (e->IsCommand() ? cmds : vars)++;
        if (i > 0) {
            // Comparing neighbours is enough to prove the order of the whole table, and the strict
            // comparison also rules out duplicate names.
            EXPECT_LT(strcmp(m_Manager.GetEntry(i - 1)->GetName(), e->GetName()), 0);
        }
        if (!e->IsCommand()) {
            EXPECT_TRUE(e->HasFlags(kCmdClamped)) << e->GetName();
        }
    }
    // Adding or removing a table entry means changing this count or the one for commands.
    EXPECT_EQ(vars, 82);
    // The table's 58 commands, the game editor's win and heal commands and
    // the developer's dev_dumpnpcs and dev_dumphud.
    EXPECT_EQ(cmds, 62);
    EXPECT_NE(m_Manager.FindCmd("cge_win"), nullptr);
    EXPECT_NE(m_Manager.FindCmd("cge_heal"), nullptr);
    EXPECT_NE(m_Manager.FindCmd("dev_dumpnpcs"), nullptr);
    EXPECT_NE(m_Manager.FindCmd("dev_dumphud"), nullptr);

    EXPECT_FLOAT_EQ(Value("cg_camminpitch"), -40.0f);
    EXPECT_FLOAT_EQ(Value("cg_cammaxpitch"), 45.0f);
    EXPECT_FLOAT_EQ(Value("cg_fov"), 60.0f);
    EXPECT_FLOAT_EQ(Value("r_decal_poolsize"), 256.0f);
    // The variables carry kCmdClamped, so 200 falls to the upper limit 150 and the difficulty 5
    // falls to 2.
    Var("r_mode")->SetString("200");
    EXPECT_FLOAT_EQ(Value("r_mode"), 150.0f);
    Var("cg_difficulty")->SetString("5");
    EXPECT_FLOAT_EQ(Value("cg_difficulty"), 2.0f);
    EXPECT_TRUE(Var("r_mode")->HasFlags(kCmdSaved));
    EXPECT_FALSE(Var("com_developer")->HasFlags(kCmdSaved));

    // Commands are found by FindCmd only, with their ids and flags.
    EXPECT_EQ(m_Manager.FindCvar("forward"), nullptr);
    struct IdCase {
        const char* name;
        int32_t id;
        uint32_t flags;
    };
    const IdCase ids[] = {
        {"forward", 1, kCmdRepeat},
        {"jump", 23, kCmdRepeat},
        {"use", 24, 0},
        {"dev_physgun", 1111, kCmdDeveloper},
        {"dev_incangle", 5, kCmdRepeat | kCmdDeveloper},
        {"quit", 0, 0},
        {"alwaysrun", 27, 0},
    };
    for (const IdCase& c : ids) {
        CCmdBase* cmd = m_Manager.FindCmd(c.name);
        ASSERT_NE(cmd, nullptr) << c.name;
        EXPECT_TRUE(cmd->IsCommand());
        EXPECT_EQ(cmd->GetId(), c.id) << c.name;
        // Only these two bits are compared, since an entry may carry others, such as the one that
        // marks it as a command.
        EXPECT_EQ(cmd->GetFlags() & (kCmdRepeat | kCmdDeveloper), c.flags) << c.name;
    }
}

TEST_F(CmdFixture, ToggleCommandsFlipTheirVariables) {
    // A value of 0.5 counts as on, so the first toggle gives 0 and the second gives 1, not the
    // earlier 0.5.
    Var("r_drawcoldata")->SetFloat(0.5f);
    static_cast<CCmd*>(m_Manager.FindCmd("dev_toggledrawcoldata"))->Execute();
    EXPECT_FLOAT_EQ(Value("r_drawcoldata"), 0.0f);
    static_cast<CCmd*>(m_Manager.FindCmd("dev_toggledrawcoldata"))->Execute();
    EXPECT_FLOAT_EQ(Value("r_drawcoldata"), 1.0f);
    static_cast<CCmd*>(m_Manager.FindCmd("dev_toggleff"))->Execute();
    EXPECT_FLOAT_EQ(Value("cg_freeflight"), 1.0f);
}

TEST_F(CmdFixture, BindsFireOncePerPressOrEveryFrameWhenRepeating) {
    // The two commands share a callback and differ only in kCmdRepeat, so a difference in the
    // counts comes from that flag.
    m_Manager.AddCmd(new CCmd("once", CountFire, kCmdIsCommand));
    m_Manager.AddCmd(new CCmd("held", CountFire, kCmdIsCommand | kCmdRepeat));
    // The unknown command name neither fails the text nor adds a bind, which leaves two.
    ASSERT_EQ(ExecText("bind q once bind f1 held bind f1 nosuchcommand"), 0);
    EXPECT_EQ(m_Manager.GetBindCount(), 2);

    g_Fired = 0;
    m_Keys.Press("q");
    for (int i = 0; i < 5; ++i) m_Manager.Frame();
    EXPECT_EQ(g_Fired, 1);
    m_Keys.Release("q");
    // This frame lets the manager see the key up. Without it the next press would look like the
    // same one still held.
    m_Manager.Frame();
    m_Keys.Press("q");
    m_Manager.Frame();
    EXPECT_EQ(g_Fired, 2);
    m_Keys.Release("q");

    g_Fired = 0;
    m_Keys.Press("f1");
    for (int i = 0; i < 5; ++i) m_Manager.Frame();
    EXPECT_EQ(g_Fired, 5);
}

TEST_F(CmdFixture, ModifierCombinationsNeedEveryKey) {
    m_Manager.AddCmd(new CCmd("combo", CountFire, kCmdIsCommand));
    ASSERT_EQ(ExecText("bind shift+control+w combo bind e combo"), 0);
    CBind* bind = m_Manager.FindBind("combo");
    ASSERT_NE(bind, nullptr);
    ASSERT_EQ(bind->combos.Count(), 2);
    // Keys are stored in the order written, here shift 16, control 17 and w 87, and a 0 fills the
    // unused place.
    EXPECT_EQ(bind->combos[0].keys[0], 16);
    EXPECT_EQ(bind->combos[0].keys[1], 17);
    EXPECT_EQ(bind->combos[0].keys[2], 87);
    EXPECT_EQ(bind->combos[0].keys[3], 0);

    g_Fired = 0;
    // The keys go down in another order than the bind names them, since only their being down
    // together matters.
    m_Keys.Press("w");
    m_Keys.Press("shift");
    m_Manager.Frame();
    EXPECT_EQ(g_Fired, 0) << "control is not down";
    m_Keys.Press("control", 7.5f);
    m_Manager.Frame();
    m_Manager.Frame();
    EXPECT_EQ(g_Fired, 1);
    // The command receives the press time of the combination's first key.
    m_Keys.Release("shift");
    m_Manager.Frame();
    // Only shift was let go, which is enough to end the combination and fire it anew. Control
    // still has the press time 7.5, so 9.25 can only come from shift.
    m_Keys.Press("shift", 9.25f);
    m_Manager.Frame();
    EXPECT_EQ(g_Fired, 2);
    EXPECT_FLOAT_EQ(m_Manager.FindCmd("combo")->GetValue(), 9.25f);
    // The second combination alone fires too.
    m_Keys.Release("shift");
    m_Keys.Release("control");
    m_Keys.Release("w");
    m_Manager.Frame();
    m_Keys.Press("e");
    m_Manager.Frame();
    EXPECT_EQ(g_Fired, 3);
}

// The default binds give the weapon keys and the one-shot actions (the
// shipped configuration holds the same binds: EngineRuns checks it).
TEST_F(CmdFixture, TheDefaultBindsGiveTheWeaponKeys) {
    ExecDefaultBinds();
    // The count is of bound commands, not of key combinations: a second combination for a command
    // joins its existing bind.
    EXPECT_EQ(m_Manager.GetBindCount(), kDefaultBindCount);
    const struct {
        const char* key;
        int action;
    } cases[] = {{"2", kActWeapon2},
                 {"3", kActWeapon3},
                 {"tab", kActSwitchWeapon},
                 {"r", kActReloadWeapon},
                 {"left", kActTurnLeft}};
    for (const auto& c : cases) {
        m_Keys.Press(c.key);
        m_Manager.Frame();
        EXPECT_EQ(m_Manager.GetAction(c.action), 1) << c.key;
        // The release gets a frame of its own, so the next key starts with the last one seen as
        // up.
        m_Keys.Release(c.key);
        m_Manager.Frame();
    }
}

TEST_F(CmdFixture, ActionFlagsFollowTheFrames) {
    ExecDefaultBinds();
    ASSERT_EQ(m_Manager.GetBindCount(), kDefaultBindCount);
    // These add keys to the default binds and do not replace them, so turnleft now answers to f1
    // as well as left.
    ASSERT_EQ(ExecText("bind up lookup bind f1 turnleft"), 0);

    // Holding jump gives the flag in the first frame only; forward while held.
    m_Keys.Press("space");
    m_Keys.Press("w");
    int jumps = 0, forwards = 0;
    // The sums over four held frames are 1 for jump (1+0+0+0) and 4 for forward (1+1+1+1).
    for (int i = 0; i < 4; ++i) {
        m_Manager.Frame();
        jumps += m_Manager.GetAction(kActJump);
        forwards += m_Manager.GetAction(kActForward);
    }
    EXPECT_EQ(jumps, 1);
    EXPECT_EQ(forwards, 4);
    m_Keys.Release("space");
    m_Manager.Frame();
    EXPECT_EQ(m_Manager.GetAction(kActJump), 0);
    // The w key has been down throughout, so the frame before this one had the forward flag set.
    EXPECT_EQ(m_Manager.GetPreviousAction(kActForward), 1);
    m_Keys.Press("space");
    m_Manager.Frame();
    EXPECT_EQ(m_Manager.GetAction(kActJump), 1) << "a new press jumps again";
    m_Keys.Release("space");

    // In the mission view forward and back set nothing; turning, looking
    // and action 1 still work.
    m_Manager.SetInputMode(2);
    m_Manager.SetInputMode(7);  // ignored
    // The refused mode 7 leaves the earlier mode 2 in force.
    EXPECT_EQ(m_Manager.GetInputMode(), 2);
    m_Keys.Press("s");
    m_Keys.Press("up");
    m_Keys.Press("f1");
    m_Keys.Press("mouse1");
    m_Keys.Press("d");
    m_Manager.Frame();
    // The w key is still down from above, so this 0 comes from the input mode and not from a
    // missing key.
    EXPECT_EQ(m_Manager.GetAction(kActForward), 0);
    EXPECT_EQ(m_Manager.GetAction(kActBack), 0);
    EXPECT_EQ(m_Manager.GetAction(kActMoveRight), 0);
    EXPECT_EQ(m_Manager.GetAction(kActLookUp), 1);
    EXPECT_EQ(m_Manager.GetAction(kActTurnLeft), 1);
    EXPECT_EQ(m_Manager.GetAction(kActAction1), 1);
}

TEST_F(CmdFixture, BindOfAVariableNeverRuns) {
    // Binding a variable is accepted and counted, so the frame does meet this bind and has to pass
    // over it without touching the value.
    ASSERT_EQ(ExecText("bind q cg_fov"), 0);
    ASSERT_EQ(m_Manager.GetBindCount(), 1);
    m_Keys.Press("q");
    m_Manager.Frame();
    EXPECT_FLOAT_EQ(Value("cg_fov"), 60.0f);
}

}  // namespace
