// Reading the brain definitions and the look distances: what a file gives,
// and what a damaged one keeps: an error in a state ends that state and the
// brain reads on, any other error ends the file with what came before it
// (its own brain too); each is said with the file, the line and the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_state.h"
#include "core/parser/parser.h"
#include "win32/engine.h"

namespace {

// One row of the table that the first test below walks through. A row holds a whole brain file as
// text, so a new case needs no file on disk.
struct BrainsCase {
    const char* name;
    const char* text;
    // What ParseBrains returns: 0 when it got to the end of the text, 1 when it gave up before
    // that. An ERROR message alone doesn't make it 1: the row with `speed 3` inside a state
    // reports an unknown token and still expects 0, while the row with `stat` in place of `state`
    // expects 1.
    int32_t result;
    std::vector<std::string> brains;  // the brain names kept, in order
    const char* message;              // a part of what is reported ("" none)
};

// Parses the text into the caller's AI, which keeps the brains for the checks that follow, and
// returns what was written to stderr meanwhile. The text is loaded under a file name because the
// messages quote it. Google Test allows one stderr capture at a time, so the capture has to be
// ended here before a caller can start another.
std::string ReadBrains(CAI_Main& ai, const char* text, int32_t* result) {
    CParser parser;
    parser.LoadFromMemory(text, "scripts/ai/brains.c");
    testing::internal::CaptureStderr();
    *result = ai.ParseBrains(&parser);
    return testing::internal::GetCapturedStderr();
}

// Each row checks three things together: the return value, the names of the brains kept and the
// message. A brain counts as kept from the moment its name is read, so rows that fail inside brain
// `b` still list it.
TEST(AIScripts, BrainFilesGiveTheirBrainsAndKeepWhatCameBeforeAnError) {
    const BrainsCase cases[] = {
        {"two brains", "brain a { def_state s state s { behid 3 } } brain b { state t { } }", 0, {"a", "b"}, ""},
        {"an empty file", "// nothing\n", 0, {}, ""},
        {"no brain keyword",
         "brian a { }",
         1,
         {},
         "ERROR (scripts/ai/brains.c): ParseBrainDefinition(): 'brain' expected; the rest of the file is not read "
         "(line 1)"},
        // The brain is made when its name is read.
        {"no brace after the name", "brain a state s { }", 1, {"a"}, "ParseBrainDefinition(): '{' expected"},
        {"behid above 16",
         "brain a { } brain b { state s {\nbehid 17 } }",
         0,
         {"a", "b"},
         "WARNING (scripts/ai/brains.c): behid 17 outside 0..16: the state keeps behaviour"},
        {"behid below 0", "brain b { state s { behid -1 } }", 0, {"b"}, "behid -1 outside 0..16"},
        {"behid no number",
         "brain b { state s { behid x } }",
         0,
         {"b"},
         "p_atoi: 'x' - non numeric chars detected. non existent define ? ('0' assumed) (scripts/ai/brains.c, line 1)"},
        {"condition 29",
         "brain b { state s { conditions { 29 s } } }",
         0,
         {"b"},
         "condition 29 outside 0..28: the transition to 's' is left out"},
        {"condition without target",
         "brain b { state s { conditions { 3 } } }",
         0,
         {"b"},
         "token expected after 'conditions', '}' found"},
        {"unknown state key", "brain b { state s { speed 3 } }", 0, {"b"}, "unknown token 'speed'"},
        {"unknown brain key",
         "brain b { stat s { } } brain c { }",
         1,
         {"b"},
         "WARNING: brain 'b' keeps the 0 states read before the error; the rest of scripts/ai/brains.c is not read"},
        {"continuance no number",
         "brain b { state s { continuance soon } }",
         0,
         {"b"},
         "'soon' is no number of seconds: 0 is used"},
        // Beyond an hour (or no time at all) the state keeps its "none".
        {"continuance out of range",
         "brain b { state s {\n continuance 1e40 } }",
         0,
         {"b"},
         "WARNING (scripts/ai/brains.c): continuance 1e40 is out of range (-1 to 3600 seconds): the state keeps -1 "
         "(line 2)"},
        {"continuance_bias nan",
         "brain b { state s { continuance 4 continuance_bias nan } }",
         0,
         {"b"},
         "continuance_bias nan is out of range (-1 to 3600 seconds): the state keeps -1"},
        {"continuance below none",
         "brain b { state s { continuance -2 } }",
         0,
         {"b"},
         "continuance -2 is out of range"},
        {"value missing at the end", "brain b { state s { continuance", 1, {"b"}, "token expected after 'continuance'"},
        {"state brace missing", "brain b { state s behid 1 }", 1, {"b"}, "ParseStateDefinition(): '{' expected"},
        {"conditions brace missing",
         "brain b { state s { conditions 3 s } }",
         0,
         {"b"},
         "'{' expected after 'conditions'"},
        {"brain not closed", "brain b { state s { }", 1, {"b"}, "'}' expected before the end of the file"},
    };
    // The AI is made anew for each row, as ParseBrains adds to the definitions the AI holds and
    // the names are compared as a complete list.
    for (const BrainsCase& c : cases) {
        SCOPED_TRACE(c.name);
        CAI_Main ai;
        ai.Reset();
        // Starts at a value no row expects, so a result that was never written can't pass for 0 or
        // 1.
        int32_t result = -1;
        const std::string out = ReadBrains(ai, c.text, &result);
        EXPECT_EQ(result, c.result) << out;
        std::vector<std::string> names;
        for (CAI_StateResolver* def : ai.BrainDefs()) names.push_back(def->GetName());
        EXPECT_EQ(names, c.brains);
        // An empty message is a strict demand: nothing at all may be reported. A non-empty one
        // needs only to occur somewhere in the output, which leaves room for further messages.
        if (c.message[0]) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
            EXPECT_NE(out.find("scripts/ai/brains.c"), std::string::npos) << "the file is named: " << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
    // A damaged state keeps what it read; the brain reads on after it.
    CAI_Main ai;
    ai.Reset();
    int32_t result = -1;
    const std::string out = ReadBrains(ai,
                                       "brain b {\n state s1 { behid 3 }\n state s2 { behid 5 speed { 3 } behid 6 }\n"
                                       " state s3 { behid 4 } def_state s1 }\nbrain c { }\n",
                                       &result);
    EXPECT_EQ(result, 0) << out;
    EXPECT_NE(out.find("ERROR (scripts/ai/brains.c): unknown token 'speed' (line 3)"), std::string::npos) << out;
    // An ASSERT, since the lines below use the brain found by name without checking it for null.
    ASSERT_EQ(ai.BrainDefs().size(), 2u);
    const CAI_StateResolver* b = ai.FindBrainDef("b");
    ASSERT_EQ(b->States().size(), 3u);
    // The 5 was read before the error and stays; the `behid 6` after it in the same state is
    // skipped.
    EXPECT_EQ(b->FindState("s2")->m_BehaviourId, 5);
    EXPECT_EQ(b->FindState("s3")->m_BehaviourId, 4);
    EXPECT_EQ(b->GetDefaultState(), "s1");
}

// The text mixes capital and small letters in its keywords, names states before they are defined,
// and gives `def_state` twice, so one brain covers letter case, forward references and
// replacement.
TEST(AIScripts, AStateKeepsItsBehaviourTimesAndTransitionsInFileOrder) {
    CAI_Main ai;
    ai.Reset();
    int32_t result = -1;
    // Forty equal letters: if either the state's name or the transition's target were cut short,
    // the comparison or the lookup by name further down would fail.
    const std::string longName(40, 'q');
    const std::string text =
        "BRAIN guard { DEF_STATE patrol state patrol { BEHID 3 continuance 4.5 "
        "continuance_bias 0.5 conditions { 3 fight 22 " +
        longName + " } } state fight { behid 8 } state " + longName + " { } def_state fight }";
    const std::string out = ReadBrains(ai, text.c_str(), &result);
    ASSERT_EQ(result, 0) << out;
    CAI_StateResolver* def = ai.FindBrainDef("guard");
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(ai.FindBrainDef("Guard"), nullptr) << "brain names compare with letter case";
    EXPECT_EQ(def->GetDefaultState(), "fight") << "a later def_state replaces the first";
    ASSERT_EQ(def->States().size(), 3u);
    const CAI_State* patrol = def->FindState("patrol");
    ASSERT_NE(patrol, nullptr);
    EXPECT_EQ(patrol->m_BehaviourId, 3);
    EXPECT_FLOAT_EQ(patrol->m_Continuance, 4.5f);
    EXPECT_FLOAT_EQ(patrol->m_ContinuanceBias, 0.5f);
    // Must hold before the entries are indexed below.
    ASSERT_EQ(patrol->Transitions().size(), 2u);
    EXPECT_EQ(patrol->Transitions()[0].condition, 3);
    EXPECT_EQ(patrol->Transitions()[0].target, "fight");
    EXPECT_EQ(patrol->Transitions()[1].condition, 22);
    // A target name of 40 characters is kept whole and finds its state.
    EXPECT_EQ(patrol->Transitions()[1].target, longName);
    // A transition holds its target as a name, so it leads somewhere only if that name finds a
    // state in the same brain.
    EXPECT_NE(def->FindState(patrol->Transitions()[1].target.c_str()), nullptr);
    const CAI_State* fight = def->FindState("fight");
    // `fight` gives neither time, and -1 is the value that stands for none.
    EXPECT_FLOAT_EQ(fight->m_Continuance, -1.0f);
    EXPECT_FLOAT_EQ(fight->m_ContinuanceBias, -1.0f);
}

// Both definitions stay in the list, and the lookup by name returns the earlier one. State `one`
// is written only in the first brain, so finding it confirms which of the two came back.
TEST(AIScripts, TwoBrainsOfOneNameFindTheFirst) {
    CAI_Main ai;
    ai.Reset();
    int32_t result = -1;
    ReadBrains(ai, "brain x { state one { } } brain x { state two { } }", &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(ai.BrainDefs().size(), 2u);
    EXPECT_EQ(ai.FindBrainDef("x"), ai.BrainDefs()[0]);
    EXPECT_NE(ai.FindBrainDef("x")->FindState("one"), nullptr);
}

// One row of the look distance test: a config text, the distances expected after reading it, and a
// part of the message, empty when the text is good.
struct ConfigCase {
    const char* name;
    const char* text;
    // Entry i belongs to behaviour i + 1. In the first row `beh.occupant.lookdist 10` is expected
    // in the second entry, so it sets behaviour 2. None of the keys used here changes behaviour 1,
    // which stays at 300.
    float distances[9];  // behaviours 1..9
    const char* message;
};

// Values read before an error stay and those after it are never reached. In the second row
// occupant gets 20 and hunter 21, then `beh.dancer.lookdist` ends the reading, so sniper keeps 300
// and not 23.
TEST(AIScripts, LookDistancesComeFromTheConfigUntilAnError) {
    const ConfigCase cases[] = {
        {"all keys",
         "beh.occupant.lookdist 10 beh.wanderer.lookdist 11 BEH.JOKER.LOOKDIST 12 beh.seeker.lookdist 13 "
         "beh.sniper.lookdist 14 beh.hider.lookdist 15 beh.fighter.lookdist 16 beh.hunter.lookdist 17",
         {300, 10, 11, 12, 13, 14, 15, 16, 17},
         ""},
        {"third key unknown",
         "beh.occupant.lookdist 20 beh.hunter.lookdist 21 beh.dancer.lookdist 22 beh.sniper.lookdist 23",
         {300, 20, 300, 300, 300, 300, 300, 300, 21},
         "unknown token 'beh.dancer.lookdist'"},
        {"value missing", "beh.seeker.lookdist", {300, 300, 300, 300, 300, 300, 300, 300, 300}, "token expected"},
        {"value no number",
         "beh.hider.lookdist far beh.sniper.lookdist 5",
         {300, 300, 300, 300, 300, 300, 300, 300, 300},
         "'far' is no number of metres"},
        // Farther than the world's span, or no distance: said, and the file ends there.
        {"value out of range",
         "beh.occupant.lookdist 40 beh.hider.lookdist 1e30 beh.sniper.lookdist 5",
         {300, 40, 300, 300, 300, 300, 300, 300, 300},
         "'1e30' is no number of metres from 0 to 100000"},
        {"value nan", "beh.hider.lookdist nan", {300, 300, 300, 300, 300, 300, 300, 300, 300}, "'nan' is no number"},
        {"value negative", "beh.hider.lookdist -1", {300, 300, 300, 300, 300, 300, 300, 300, 300}, "'-1' is no number"},
    };
    for (const ConfigCase& c : cases) {
        CAI_Main ai;
        ai.Reset();
        CParser parser;
        parser.LoadFromMemory(c.text);
        testing::internal::CaptureStderr();
        const int32_t result = ai.ParseConfig(&parser);
        const std::string out = testing::internal::GetCapturedStderr();
        // Unlike a damaged state in a brain file, any error here makes the result 1.
        EXPECT_EQ(result, c.message[0] ? 1 : 0) << c.name;
        for (int id = 1; id <= 9; ++id) EXPECT_FLOAT_EQ(ai.GetLookDistance(id), c.distances[id - 1]) << c.name << id;
        EXPECT_FLOAT_EQ(ai.GetLookDistance(0), 300.0f);
        if (c.message[0]) {
            EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        }
    }
}

// Two answers mean different things: an empty string for an id inside the table that has no name,
// such as schedule 20, and "?" for an id outside it, such as 77 or -1.
TEST(AIScripts, NamesOfSchedulesAndTasks) {
    CAI_Main ai;
    ai.Reset();
    EXPECT_STREQ(ai.GetScheduleName(0), "SHED_NOTHING");
    EXPECT_STREQ(ai.GetScheduleName(12), "SCHED_GIVE_WAY");
    EXPECT_STREQ(ai.GetScheduleName(20), "");
    EXPECT_STREQ(ai.GetScheduleName(30), "SHED_S_RUN_TO_SAVEPOSITION");
    EXPECT_STREQ(ai.GetScheduleName(76), "SHED_B3_SEEK_A_LR");
    EXPECT_STREQ(ai.GetScheduleName(77), "?");
    EXPECT_STREQ(ai.GetTaskName(5), "");
    EXPECT_STREQ(ai.GetTaskName(46), "TASK_SET_CONDITION");
    EXPECT_STREQ(ai.GetTaskName(60), "TASK_PUNCH");
    EXPECT_STREQ(ai.GetTaskName(-1), "?");
}

// A noise's expiry is the time it was added plus its last argument: 10 + 0.5 = 10.5 for the first
// two, 10.25 + 1 = 11.25 for the third. The clock is set by hand, and these values are exact in
// binary floats, so the check at equal times doesn't hang on rounding.
TEST(AIScripts, NoisesExpireOnTheFirstFrameAfterTheirTime) {
    CAI_Main ai;
    ai.Reset();
    ai.m_FrameCounter = 5;
    const float p[3] = {1, 2, 3};
    g_TotalTime = 10.0f;
    ai.AddNoise(1, p, 20.0f, 0.5f);
    // A second noise with the same expiry right beside the first: a removal loop that steps on
    // after erasing an entry would miss it.
    ai.AddNoise(1, p, 20.0f, 0.5f);
    g_TotalTime = 10.25f;
    ai.AddNoise(2, p, 20.0f, 1.0f);
    g_TotalTime = 10.5f;
    ai.Frame();
    EXPECT_EQ(ai.Noises().size(), 3u) << "expiry 10.5 is not earlier than 10.5";
    // One frame of 0.02 s past the expiry.
    g_TotalTime = 10.52f;
    ai.Frame();
    ASSERT_EQ(ai.Noises().size(), 1u) << "both adjacent expired noises go";
    EXPECT_EQ(ai.Noises()[0].kind, 2);
    EXPECT_FLOAT_EQ(ai.Noises()[0].expiry, 11.25f);
    // The game clock is a global, so it is put back for the tests that run after this one.
    g_TotalTime = 0.0f;
}

// Each command flips one switch. After Reset the AI is on, so command 3 first gives 0 and then 1
// again, while the other three switches start at 0.
TEST(AIScripts, TheConsoleSwitchesToggle) {
    CAI_Main ai;
    ai.Reset();
    ai.OnEditorCommand(3);
    EXPECT_EQ(ai.m_Enabled, 0);
    ai.OnEditorCommand(3);
    EXPECT_EQ(ai.m_Enabled, 1);
    ai.OnEditorCommand(11);
    EXPECT_EQ(ai.m_DebugDraw, 1);
    ai.OnEditorCommand(12);
    EXPECT_EQ(ai.m_DrawMode, 1);
    ai.OnEditorCommand(9);
    EXPECT_EQ(ai.m_SwitchA, 1);
    ai.OnEditorCommand(13);  // not an AI switch
    EXPECT_EQ(ai.m_Enabled, 1);
}

}  // namespace

// The unload line counts each schedule, task and behaviour once however
// often it ran, leaves ids outside the tables out, and a new level's AI
// starts a new record.
TEST(AIScripts, TheRunRecordCountsWhatRanOnceAndStartsAgainWithTheLevel) {
    CAI_Main ai;
    ai.Reset();
    // The record is reached through a function and not through the AI object, yet Reset on the AI
    // is what clears it.
    CAI_RunRecord& r = AI_RunRecord();
    EXPECT_EQ(r.Line(),
              "AI: 0 of 60 schedules, 0 of 60 tasks, 0 of 17 behaviours ran; 0 cover searches, 0 hint moves, 0 "
              "squad orders");
    // Counts 3: ids 5, 76 and 0. The second 5 adds nothing, and 77 and -1 lie outside the table.
    for (int32_t id : {5, 5, 76, 0, 77, -1}) r.NoteSchedule(id);
    // Also 3: ids 13, 24 and 60, with 13 repeated and 61 just past the last task.
    for (int32_t id : {13, 24, 13, 60, 61}) r.NoteTask(id);
    // The count is itself the first id that is too high, so only 1 and 16 are counted.
    const int32_t pastTheIds = kAIBehaviourCount;
    for (int32_t id : {1, 16, pastTheIds}) r.NoteBehaviour(id);
    // These three are plain tallies: each call adds one, with no check for repeats.
    r.NoteCoverSearch();
    r.NoteCoverSearch();
    r.NoteHintMove();
    r.NoteSquadOrder();
    r.NoteSquadOrder();
    r.NoteSquadOrder();
    EXPECT_EQ(r.Line(),
              "AI: 3 of 60 schedules, 3 of 60 tasks, 2 of 17 behaviours ran; 2 cover searches, 1 hint moves, 3 "
              "squad orders");
    EXPECT_TRUE(r.ScheduleRan(76));
    EXPECT_FALSE(r.ScheduleRan(1));
    EXPECT_TRUE(r.TaskRan(24));
    // Stands for the start of a new level: schedules that ran and cover searches both go back to
    // 0.
    ai.Reset();
    EXPECT_EQ(AI_RunRecord().SchedulesRan(), 0);
    EXPECT_EQ(AI_RunRecord().CoverSearches(), 0);
}
