// The mission-script reader: every keyword with its stored codes and
// operands, the limits, and each error with its message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cms_fixture.h"

namespace {

using cms_test::CmsTest;

// Declarations every row below may name. NPC indices: _player 0, bob 1,
// al 2, cy 3 (no team); NPC variable v1 = 0x7f000000; teams: _player 0,
// red 1, blue 2; timers t1 0, t2 1; float variables f1 0, f2 1.
const char* const kDecls =
    "team { red blue }\n"
    "npcs { bob red  al blue  cy none }\n"
    "timer { t1 t2 }\n"
    "var { float f1 3 float f2 4 npc v1 }\n";
// The index the reader gives the first NPC variable. It lies far above the record indices, so one
// operand can hold either a person or a variable; v1 is the only variable declared, so one
// constant is enough.
const int32_t kV1 = 0x7f000000;

// One condition as written in a script, then the fields its record must hold. The columns follow
// the order of the checks in the test, and a field the condition doesn't use is expected to stay 0
// or null.
struct ConditionRow {
    const char* text;
    // cmp numbers the comparisons EQ 1, LE 2, GE 3, NE 4, GT 5, LT 6, and 0 means none was
    // written. valueFunc says where the right-hand value comes from: 1 for const, 17 for floatvar,
    // 258 for npc_gethealth_01, and 0 for none.
    int32_t kind, op1, cmp, op2, valueFunc;
    // A trigger's name, or the variable that floatvar(...) reads. Null is expected where the
    // condition names neither, as timers, people and teams are stored by index.
    const char* name;
    float constant;
};

// Traced: "floatvar f2 LT const(2.5)" gives operand1 1 (f2 is the second variable), compare 6,
// valueFunc 1 and constant 2.5. Trigger states are stored in operand2 as waiting 1, active 2, done
// 3. Keywords are read in any case, and numbers may be hexadecimal, so 0x10 is 16. An unknown name
// isn't an error here: it is stored as -1, or as -2 for a team. Conditions about a region alone
// keep it in operand1, those about a person in operand2.
const ConditionRow kConditionRows[] = {
    {"map_init", 1, 0, 0, 0, 0, nullptr, 0},
    {"map_loaded", 2, 0, 0, 0, 0, nullptr, 0},
    {"triggerstate other EQ done", 0xA1, 0, 1, 3, 0, "other", 0},
    {"TriggerState other ne Waiting", 0xA1, 0, 4, 1, 0, "other", 0},
    {"triggerstate other Eq active", 0xA1, 0, 1, 2, 0, "other", 0},
    {"trigger_enabled other GE 0x10", 0xA2, 0, 3, 16, 0, "other", 0},
    {"timer_elapsed t2", 0xB1, 1, 0, 0, 0, nullptr, 0},
    {"timer_elapsed nosuch", 0xB1, -1, 0, 0, 0, nullptr, 0},
    {"floatvar f2 LT const(2.5)", 0xC1, 1, 6, 0, 1, nullptr, 2.5f},
    {"floatvar f1 gt floatvar ( f2 )", 0xC1, 0, 5, 0, 17, "f2", 0},
    {"floatvar nosuch LE const(1)", 0xC1, -1, 2, 0, 1, nullptr, 1},
    {"random const(0.25)", 0xC2, 0, 0, 0, 1, nullptr, 0.25f},
    {"npc_in_region bob 3", 0x101, 1, 0, 3, 0, nullptr, 0},
    {"npc_dead _player", 0x102, 0, 0, 0, 0, nullptr, 0},
    {"npc_health_01 v1 LE npc_gethealth_01(al)", 0x103, kV1, 2, 2, 258, nullptr, 0},
    {"npc_enters_region al 0x10", 0x104, 2, 0, 16, 0, nullptr, 0},
    {"npc_quits_region cy 5", 0x105, 3, 0, 5, 0, nullptr, 0},
    {"npc_alive nobody", 0x106, -1, 0, 0, 0, nullptr, 0},
    {"npc_injured bob", 0x107, 1, 0, 0, 0, nullptr, 0},
    {"npc_state_ended al", 0x108, 2, 0, 0, 0, nullptr, 0},
    {"any_npc_in_region 7", 0x109, 7, 0, 0, 0, nullptr, 0},
    {"no_npcs_in_region 8", 0x10A, 8, 0, 0, 0, nullptr, 0},
    {"team_wiped blue", 0x201, 2, 0, 0, 0, nullptr, 0},
    {"team_wiped _player", 0x201, 0, 0, 0, 0, nullptr, 0},
    {"team_injured nosuch", 0x202, -2, 0, 0, 0, nullptr, 0},
};

TEST_F(CmsTest, EveryConditionStoresItsCodeAndOperands) {
    for (const ConditionRow& row : kConditionRows) {
        // Adds the script text to any failure below, which would otherwise not tell which row it
        // came from.
        SCOPED_TRACE(row.text);
        // Starts at a value no row expects, so a result that was never written can't pass for
        // success.
        int32_t result = -1;
        const std::string err = Parse(std::string(kDecls) + "trigger a { if { " + row.text + " } }", &result);
        // The asserts stop the test before an empty list is indexed. They also prove that the row
        // made one trigger with one condition, so no word was left over and read as a second one.
        ASSERT_EQ(result, 0) << err;
        ASSERT_EQ(ms.Triggers().Count(), 1) << err;
        const CmsTrigger* t = ms.Triggers()[0];
        ASSERT_EQ(t->m_Conditions.Count(), 1);
        const CmsCondition& c = t->m_Conditions[0];
        EXPECT_EQ(c.kind, row.kind);
        EXPECT_EQ(c.operand1, row.op1);
        EXPECT_EQ(c.compare, row.cmp);
        EXPECT_EQ(c.operand2, row.op2);
        EXPECT_EQ(c.valueFunc, row.valueFunc);
        // EXPECT_STREQ treats null as equal to null only, so a name that is empty where none is
        // expected fails the row.
        EXPECT_STREQ(c.name, row.name);
        // Compared exactly, which works because the constants in the table (2.5, 0.25, 1) have
        // exact binary forms. A new row with 0.1 would need 0.1f to match.
        EXPECT_EQ(c.constant, row.constant);
    }
}

// As ConditionRow, for actions: the text, then the code, three integer operands, two texts and two
// triples of floats that the record must hold.
struct ActionRow {
    const char* text;
    int32_t code, op1, op2, op3;
    const char* t1;
    const char* t2;
    // v is checked against vector and w against angles. An empty {} means three zeros, so an
    // action that takes no numbers must leave them at 0.
    float v[3], w[3];
};

// Which operand holds what depends on the action. Most orders keep the person or team in operand1,
// but spawn_npc and spawn_team keep it in operand2. timer_finish and timer_abort share code 0x802
// and differ in operand2, 1 against 0. enable_map keeps its argument both as a number and as text.
// Traced: "floatvar_add f1 floatvar(f2)" gives operand1 17 for the value function, text1 "f1" for
// the target and text2 "f2" for the source, while "set_floatvar f1 const(7)" gives operand1 1 and
// puts 7 in vector[0].
const ActionRow kActionRows[] = {
    {"victory", 2, 0, 0, 0, nullptr, nullptr, {}, {}},
    {"DEFEAT", 3, 0, 0, 0, nullptr, nullptr, {}, {}},
    {"set_hudportrait textures/ui/p.png", 6, 0, 0, 0, "textures/ui/p.png", nullptr, {}, {}},
    {"playmovie intro.mpg", 7, 0, 0, 0, "intro.mpg", nullptr, {}, {}},
    {"condump \"hello there\"", 9, 0, 0, 0, "hello there", nullptr, {}, {}},
    {"run_trigger other", 0xA2, 0, 0, 0, "other", nullptr, {}, {}},
    {"spawn_entity crate1", 0x501, 0, 0, 0, "crate1", nullptr, {}, {}},
    {"destroy_entity crate1", 0x503, 0, 0, 0, "crate1", nullptr, {}, {}},
    {"load_map maps/sample.map scripts/m.ent", 1, 0, 0, 0, "maps/sample.map", "scripts/m.ent", {}, {}},
    {"enable_map 0x3", 4, 3, 0, 0, "0x3", nullptr, {}, {}},
    {"set_currentmission 3", 8, 3, 0, 0, nullptr, nullptr, {}, {}},
    {"camera_mode 9", 0x81, 9, 0, 0, nullptr, nullptr, {}, {}},
    {"player_selectweapon 2", 0x901, 2, 0, 0, nullptr, nullptr, {}, {}},
    {"enable_trigger other 0", 0xA1, 0, 0, 0, "other", nullptr, {}, {}},
    {"npc_stop_anim bob", 0x113, 1, 0, 0, nullptr, nullptr, {}, {}},
    {"npc_lookabout al", 0x107, 2, 0, 0, nullptr, nullptr, {}, {}},
    {"spawn_npc cy", 0x101, 0, 3, 0, nullptr, nullptr, {}, {}},
    {"npc_play_anim bob 4", 0x104, 1, 4, 0, nullptr, nullptr, {}, {}},
    {"npc_set_anim bob 5", 0x105, 1, 5, 0, nullptr, nullptr, {}, {}},
    {"npc_killer al 1", 0x10A, 2, 1, 0, nullptr, nullptr, {}, {}},
    {"npc_invulnerable al 1", 0x10B, 2, 1, 0, nullptr, nullptr, {}, {}},
    {"npc_enable_ai v1 0", 0x10C, kV1, 0, 0, nullptr, nullptr, {}, {}},
    {"npc_set_taunt bob 2", 0x110, 1, 2, 0, nullptr, nullptr, {}, {}},
    {"npc_set_move_mode bob 1", 0x116, 1, 1, 0, nullptr, nullptr, {}, {}},
    {"npc_no_rage bob 1", 0x117, 1, 1, 0, nullptr, nullptr, {}, {}},
    {"play_sound _player 3", 0xB1, 0, 3, 0, nullptr, nullptr, {}, {}},
    {"npc_sethealth bob 50", 0x10E, 1, 0, 0, nullptr, nullptr, {50, 0, 0}, {}},
    {"npc_damage bob 12.5", 0x10F, 1, 0, 0, nullptr, nullptr, {12.5f, 0, 0}, {}},
    {"npc_sethealth_01 bob 0.5", 0x114, 1, 0, 0, nullptr, nullptr, {0.5f, 0, 0}, {}},
    {"npc_move al 1 2 3", 0x103, 2, 0, 0, nullptr, nullptr, {1, 2, 3}, {}},
    {"npc_attackmove al 4 5 6", 0x108, 2, 0, 0, nullptr, nullptr, {4, 5, 6}, {}},
    {"place_npc bob 1 0 2 0 90 0", 0x102, 1, 0, 0, nullptr, nullptr, {1, 0, 2}, {0, 90, 0}},
    {"npc_follow bob al", 0x106, 1, 2, 0, nullptr, nullptr, {}, {}},
    {"npc_joinfriend bob _player", 0x109, 1, 0, 0, nullptr, nullptr, {}, {}},
    {"npc_set_enemy al bob", 0x115, 2, 1, 0, nullptr, nullptr, {}, {}},
    {"npc_setbehaviour bob patrol", 0x10D, 1, 0, 0, "patrol", nullptr, {}, {}},
    {"npc_movetohint bob h1", 0x111, 1, 0, 0, "h1", nullptr, {}, {}},
    {"npc_attackmovetohint bob h2", 0x112, 1, 0, 0, "h2", nullptr, {}, {}},
    {"team_clear red", 0x201, 1, 0, 0, nullptr, nullptr, {}, {}},
    {"spawn_team blue", 0x20D, 0, 2, 0, nullptr, nullptr, {}, {}},
    {"team_add red cy", 0x202, 1, 3, 0, nullptr, nullptr, {}, {}},
    {"team_del red bob", 0x203, 1, 1, 0, nullptr, nullptr, {}, {}},
    {"team_follow blue _player", 0x206, 2, 0, 0, nullptr, nullptr, {}, {}},
    {"team_joinfriend blue bob", 0x208, 2, 1, 0, nullptr, nullptr, {}, {}},
    {"team_enable_ai red 1", 0x209, 1, 1, 0, nullptr, nullptr, {}, {}},
    {"team_set_taunt red 2", 0x20E, 1, 2, 0, nullptr, nullptr, {}, {}},
    {"team_killer red 1", 0x20F, 1, 1, 0, nullptr, nullptr, {}, {}},
    {"team_invulnerable nosuch 0", 0x210, -2, 0, 0, nullptr, nullptr, {}, {}},
    {"team_move red 1 2 3", 0x204, 1, 0, 0, nullptr, nullptr, {1, 2, 3}, {}},
    {"team_attackmove red 1 2 3", 0x207, 1, 0, 0, nullptr, nullptr, {1, 2, 3}, {}},
    {"team_setbehaviour red guard", 0x20A, 1, 0, 0, "guard", nullptr, {}, {}},
    {"r_move 4 1 2 3", 0x301, 4, 0, 0, nullptr, nullptr, {1, 2, 3}, {}},
    {"r_attackmove 4 1 2 3", 0x303, 4, 0, 0, nullptr, nullptr, {1, 2, 3}, {}},
    {"r_follow 4 bob", 0x302, 4, 1, 0, nullptr, nullptr, {}, {}},
    {"r_joinfriend 4 bob", 0x304, 4, 1, 0, nullptr, nullptr, {}, {}},
    {"r_setbehaviour 4 guard", 0x305, 4, 0, 0, "guard", nullptr, {}, {}},
    {"tr_move red 4 1 2 3", 0x401, 1, 4, 0, nullptr, nullptr, {1, 2, 3}, {}},
    {"tr_attackmove red 4 1 2 3", 0x403, 1, 4, 0, nullptr, nullptr, {1, 2, 3}, {}},
    {"tr_follow red 4 al", 0x402, 1, 4, 2, nullptr, nullptr, {}, {}},
    {"tr_joinfriend blue 5 bob", 0x404, 2, 5, 1, nullptr, nullptr, {}, {}},
    {"place_entity crate1 1 2 3 0 45 0", 0x502, 0, 0, 0, "crate1", nullptr, {1, 2, 3}, {0, 45, 0}},
    {"set_floatvar f1 const(7)", 0x601, 1, 0, 0, "f1", nullptr, {7, 0, 0}, {}},
    {"floatvar_add f1 floatvar(f2)", 0x602, 17, 0, 0, "f1", "f2", {}, {}},
    {"set_floatvar f1 npc_gethealth(bob)", 0x601, 257, 1, 0, "f1", nullptr, {}, {}},
    {"set_floatvar f1 npc_gethealth_01(al)", 0x601, 258, 2, 0, "f1", nullptr, {}, {}},
    {"set_floatvar f1 count_npcs_total()", 0x601, 513, 0, 0, "f1", nullptr, {}, {}},
    {"set_floatvar f1 count_npcs_alive ( )", 0x601, 514, 0, 0, "f1", nullptr, {}, {}},
    {"floatvar_add f2 count_npcs_dead()", 0x602, 515, 0, 0, "f2", nullptr, {}, {}},
    {"set_npcvar v1 bob", 0x6A1, 1, 0, 0, "v1", nullptr, {}, {}},
    {"set_npcvar_find1r v1 3", 0x6A2, 3, 0, 0, "v1", nullptr, {}, {}},
    {"set_npcvar_find1r_unborn v1 3", 0x6A3, 3, 0, 0, "v1", nullptr, {}, {}},
    {"progressbar_enable 0 10", 0x701, 0, 0, 10, nullptr, nullptr, {}, {}},
    {"progressbar_to_01 const(0.5)", 0x702, 1, 0, 0, nullptr, nullptr, {0.5f, 0, 0}, {}},
    {"progressbar_topos npc_gethealth(bob)", 0x703, 257, 1, 0, nullptr, nullptr, {}, {}},
    {"progressbar_show 1", 0x704, 0, 1, 0, nullptr, nullptr, {}, {}},
    {"timer_start t1 30", 0x801, 0, 0, 0, nullptr, nullptr, {30, 0, 0}, {}},
    {"timer_start_rand t2 10 2", 0x803, 1, 0, 0, nullptr, nullptr, {10, 2, 0}, {}},
    {"timer_finish t1", 0x802, 0, 1, 0, nullptr, nullptr, {}, {}},
    {"timer_abort t2", 0x802, 1, 0, 0, nullptr, nullptr, {}, {}},
};

TEST_F(CmsTest, EveryActionStoresItsCodeAndOperands) {
    for (const ActionRow& row : kActionRows) {
        SCOPED_TRACE(row.text);
        int32_t result = -1;
        // A trigger without an if block is accepted, so the action can stand alone here.
        const std::string err = Parse(std::string(kDecls) + "trigger a { do { " + row.text + " } }", &result);
        ASSERT_EQ(result, 0) << err;
        ASSERT_EQ(ms.Triggers().Count(), 1) << err;
        const CmsTrigger* t = ms.Triggers()[0];
        ASSERT_EQ(t->m_Actions.Count(), 1) << err;
        const CmsAction& a = t->m_Actions[0];
        EXPECT_EQ(a.code, row.code);
        EXPECT_EQ(a.operand1, row.op1);
        EXPECT_EQ(a.operand2, row.op2);
        EXPECT_EQ(a.operand3, row.op3);
        EXPECT_STREQ(a.text1, row.t1);
        EXPECT_STREQ(a.text2, row.t2);
        // Single numbers use the vector too: "timer_start_rand t2 10 2" must give 10, 2, 0. Only
        // the two place actions fill the angles, as in "place_npc bob 1 0 2 0 90 0" with 1, 0, 2
        // and then 0, 90, 0.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(a.vector[i], row.v[i]) << i;
            EXPECT_EQ(a.angles[i], row.w[i]) << i;
        }
    }
}

TEST_F(CmsTest, DeclarationsMakeRecordsTeamsTimersAndVariables) {
    int32_t result = -1;
    // The extra block declares t1 again after t1 and t2, and shows that a second block of a kind
    // adds to the first one.
    const std::string err = Parse(std::string(kDecls) + "timer { t1 }", &result);
    ASSERT_EQ(result, 0) << err;
    // _player plus the three declared people: the reader puts the player's record at index 0
    // itself, so declared people start at 1.
    ASSERT_EQ(ms.Npcs().Count(), 4);
    EXPECT_STREQ(ms.Npcs()[0]->m_Name, "_player");
    EXPECT_EQ(ms.Npcs()[0]->m_Team, 0);
    EXPECT_EQ(ms.Npcs()[1]->m_Team, 1);
    EXPECT_EQ(ms.Npcs()[2]->m_Team, 2);
    // "none" in the npcs block means no team, not a team of that name.
    EXPECT_EQ(ms.Npcs()[3]->m_Team, kCmsNoTeam);
    ASSERT_EQ(ms.Teams().Count(), 3);
    EXPECT_EQ(ms.Teams()[1]->m_Members.Count(), 1);
    // The player's team holds the very record from the people list, not a copy: the pointers are
    // compared.
    EXPECT_EQ(ms.Teams()[0]->m_Members[0], ms.Npcs()[0]);
    // The same timer name twice makes two timers; lookups find the first.
    ASSERT_EQ(ms.Timers().Count(), 3);
    EXPECT_EQ(ms.GetTimerIndex("t1"), 0);
    // A timer that is declared but not started has -1 as its end time, which tells it from one
    // that ends at 0.
    EXPECT_EQ(ms.Timers()[2]->endTime, -1.0f);
    ASSERT_EQ(ms.FloatVars().Count(), 2);
    EXPECT_EQ(ms.FloatVars()[1]->value, 4.0f);
    ASSERT_EQ(ms.NpcVars().Count(), 1);
    // An NPC variable stands for nobody until it is set. Its own index, from GetNpcIndex, is
    // another number than the person index it holds.
    EXPECT_EQ(ms.NpcVars()[0]->index, -1);
    EXPECT_EQ(ms.GetNpcIndex("v1"), kV1);
    // An unknown team name gives the same value that marks a person without a team, so a caller
    // can't tell the two apart by it.
    EXPECT_EQ(ms.GetTeamIndex("nosuch"), kCmsNoTeam);
}

TEST_F(CmsTest, TriggerItemsFlagsGroupsAndBlocksThatAddUp) {
    int32_t result = -1;
    // Flags 5 is 4 + 1, so bits 0 and 2 are both set, and each clears a field that is 1 by
    // default: trigger b has no flags and keeps both at 1. The mixed-case keywords show that case
    // doesn't matter here either.
    const std::string err = Parse(
        "TRIGGER a { Group g1 flags 5 IF { map_init } do { victory } if { map_loaded } DO { defeat } }\n"
        "trigger b { do { victory } }\n",
        &result);
    ASSERT_EQ(result, 0) << err;
    ASSERT_EQ(ms.Triggers().Count(), 2);
    const CmsTrigger* a = ms.Triggers()[0];
    EXPECT_STREQ(a->m_Group, "g1");
    EXPECT_EQ(a->m_Once, 0);          // bit 0: repeats
    EXPECT_EQ(a->m_NeedsMission, 0);  // bit 2: runs before the mission
    // Repeated if and do blocks append to the same two lists, so the order of the blocks doesn't
    // pair a condition with an action.
    EXPECT_EQ(a->m_Conditions.Count(), 2);
    EXPECT_EQ(a->m_Actions.Count(), 2);
    EXPECT_EQ(a->m_State, kTrigWaiting);
    const CmsTrigger* b = ms.Triggers()[1];
    EXPECT_EQ(b->m_Once, 1);
    EXPECT_EQ(b->m_NeedsMission, 1);
    // An empty condition list is allowed: b has a do block alone and is still created.
    EXPECT_EQ(b->m_Conditions.Count(), 0);
}

TEST_F(CmsTest, SeventeenthConditionAndHundredTwentyNinthActionAreDropped) {
    std::string conditions, actions;
    for (int i = 0; i < 10; ++i) conditions += "map_init ";
    // Numbered texts let the check below tell which actions were kept. With the victory in the
    // second block, 131 actions are offered for 128 places.
    for (int i = 0; i < 130; ++i) actions += "condump x" + std::to_string(i) + " ";
    // Two blocks add up: 10 + 10 conditions keep 16.
    int32_t result = -1;
    const std::string err =
        Parse("trigger big { if { " + conditions + "} if { " + conditions + "} do { " + actions + "} do { victory } }",
              &result);
    // Going over a limit costs only the surplus: the trigger is kept, the parse succeeds and the
    // loss is reported as a warning.
    ASSERT_EQ(result, 0) << err;
    ASSERT_EQ(ms.Triggers().Count(), 1) << err;
    const CmsTrigger* t = ms.Triggers()[0];
    EXPECT_EQ(t->m_Conditions.Count(), 16);
    EXPECT_EQ(t->m_Actions.Count(), 128);
    // Index 127 is the last place, and "x127" in it shows that the first 128 actions were kept in
    // order and nothing later took their place.
    EXPECT_STREQ(t->m_Actions[127].text1, "x127");
    EXPECT_NE(err.find("WARNING: too many conditions for trigger 'big': excess ignored"), std::string::npos) << err;
    EXPECT_NE(err.find("WARNING: too many actions for trigger 'big': excess ignored"), std::string::npos) << err;
}

struct ErrorRow {
    const char* text;
    // 0 when the script as a whole is accepted, 1 when it fails. A trigger that can't be read
    // doesn't fail the script by itself.
    int32_t result;    // of the parse
    // Counts the triggers that survive: where a faulty one is followed by a good one, 1 shows that
    // the reader found its way to the next.
    int32_t triggers;  // kept
    // Null means that nothing at all may be reported.
    const char* said;  // a part of what is reported
};

// Two rules run through the rows. An error inside a trigger drops that trigger alone, with result
// 0. An error in a declaration, or an unknown word at the top level, gives result 1, though
// triggers read before it stay, as the last row shows. Some texts appear twice because a row
// checks one message, and such an error reports both its cause and what could not be created. No
// declarations precede the texts, so bob and f1 are unknown names here, but that isn't what the
// rows fail on.
const ErrorRow kErrorRows[] = {
    {"", 0, 0, nullptr},
    {"trigger a { if { map_init } do { victory }", 0, 0, "token expected after"},
    {"trigger a { if { map_init } do { victory }", 0, 0, "WARNING: trigger 'a' could NOT be created"},
    {"trigger a if", 0, 0, "WARNING: '{' expected after trigger name"},
    {"trigger a { if map_init } trigger b { }", 0, 1, "WARNING: '{' expected after 'if'"},
    {"trigger a { do victory }", 0, 0, "WARNING: '{' expected after 'do'"},
    {"trigger a { do { victory } if { npc_dead bob frob } } trigger b { }", 0, 1, "trigger 'a' could NOT be created"},
    {"trigger a { bogus } trigger b { }", 0, 1, "unknown token 'bogus'"},
    {"trigger a { if { npc_dead bob EQ } }", 0, 0, "unknown token 'EQ'"},
    {"trigger a { if { floatvar f1 XX const(1) } }", 0, 0, "unknown token 'XX'"},
    {"trigger a { if { random const 1 ) } }", 0, 0, "WARNING: '(' expected after function name"},
    {"trigger a { if { random const ( 1 } }", 0, 0, "WARNING: ')' expected after function args"},
    {"trigger a { if { random sqrt(2) } }", 0, 0, "unknown token 'sqrt'"},
    {"trigger a { if { triggerstate b EQ running } }", 0, 0, "unknown token 'running'"},
    {"trigger a { if { OR ( map_init ) } }", 0, 0, "condition groups ('OR', '(', ')') are not supported"},
    {"trigger a { if { map_init ) } }", 0, 0, "condition groups"},
    {"trigger a { do { fly } }", 0, 0, "unknown token 'fly'"},
    {"trigger a { do { set_floatvar f1 sqrt(2) } }", 0, 0, "unknown token 'sqrt'"},
    {"trigger a { do { progressbar_to_01 const 1 } }", 0, 0, "'(' expected after function name"},
    {"npc bob { ai_brain grunt appearance soldier }", 1, 0, "ai_brain 'grunt' is not in the editor's list"},
    {"npc bob { ai_brain grunt appearance soldier }", 1, 0, "WARNING: NPCs could NOT be created"},
    {"npc bob { pos 1 2 3 }", 1, 0, "needs an 'ai_brain' and an 'appearance'"},
    {"npc bob ai_brain", 1, 0, "WARNING: '{' expected after NPC name"},
    {"npc bob { speed 3 }", 1, 0, "unknown token 'speed'"},
    {"npcs bob red", 1, 0, "WARNING: '{' expected after 'npc'"},
    {"npcs { bob }", 1, 0, "WARNING: NPCs could NOT be created"},
    {"team red", 1, 0, "WARNING: '{' expected after 'team'"},
    {"team { red", 1, 0, "WARNING: teams could NOT be created"},
    {"timer t", 1, 0, "WARNING: '{' expected after 'timer'"},
    {"var v", 1, 0, "WARNING: '{' expected after 'var'"},
    {"var { int x 3 }", 1, 0, "WARNING: vars could NOT be created"},
    {"var { float x }", 1, 0, "token expected"},
    {"mission 3", 1, 0, "unknown token 'mission'"},
    {"trigger ok { do { victory } } bogus", 1, 1, "unknown token 'bogus'"},
};

TEST_F(CmsTest, EachErrorIsSaidAndFailsWhatItShould) {
    for (const ErrorRow& row : kErrorRows) {
        SCOPED_TRACE(row.text);
        int32_t result = -1;
        const std::string err = Parse(row.text, &result);
        EXPECT_EQ(result, row.result) << err;
        EXPECT_EQ(ms.Triggers().Count(), row.triggers) << err;
        if (row.said) {
            EXPECT_NE(err.find(row.said), std::string::npos) << err;
            // Messages say where.
            EXPECT_NE(err.find("line 1"), std::string::npos) << err;
        } else {
            // Reached by the empty script, which is valid and silent.
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(CmsTest, ActionsThatDoNothingAreSaidOnceAtParseTime) {
    // The two npc_lookabout actions are there to show that a word is reported once per script and
    // not once per use.
    const std::string err = Parse(std::string(kDecls) +
                                  "trigger a { if { npc_state_ended bob } do { npc_move bob 1 2 3 npc_lookabout bob "
                                  "npc_lookabout al enable_map 1 team_setbehaviour red x victory } }");
    EXPECT_NE(err.find("'npc_lookabout' has no effect"), std::string::npos) << err;
    // The first and the last occurrence are the same place, so the quoted word appears exactly
    // once.
    EXPECT_EQ(err.find("'npc_lookabout'"), err.rfind("'npc_lookabout'")) << "said once: " << err;
    EXPECT_NE(err.find("'enable_map' has no effect"), std::string::npos) << err;
    // The brains carry out the orders and answer the conditions, whether or
    // not a level's AI is up while the script reads.
    for (const char* word : {"'npc_move'", "'team_setbehaviour'", "'npc_state_ended'", "'victory'"})
        EXPECT_EQ(err.find(word), std::string::npos) << word << ": " << err;
    // An action without effect is a warning at most; it must not turn into an error.
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
}

// A number outside its range is said with the range and the value its field
// keeps; the trigger, NPC or variable it stands in is kept with the rest of
// what the script says (the trigger with the value out of range used to be
// dropped whole: mission 1 then played without its guards and its deadline).
struct RangeRow {
    const char* text;  // after kDecls
    const char* said;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing. It reads the field after the parse, so each row can look at a different kind of
    // record.
    float (*kept)(const CMissionScript& ms);  // the field the number would have gone to
    // What kept must return. Where a row adds two fields together, it is the value of the whole
    // sum.
    float keptValue;
};

// Needs a script with at least one trigger that has an action. The reference points into ms, so it
// must not be used after the next Parse.
const CmsAction& FirstAction(const CMissionScript& ms) { return ms.Triggers()[0]->m_Actions[0]; }

// Some rows check a neighbour along with the rejected number. "timer_start_rand t1 5 -1" returns
// vector[1] + 10 * vector[0], and 0 + 10 * 5 = 50 proves that the 5 was stored and the -1 was not.
// "npc_move bob 7 inf 9" adds vector[1] and vector[2]: 0 + 9 = 9. The row with flags too large
// falls back to 0, and m_Once is then 1 as for a trigger without flags. The last row reads the
// newest variable, x, which comes after f1 and f2.
const RangeRow kRangeRows[] = {
    {"trigger a { do { timer_start t1 nan spawn_team red } }", "WARNING: nan is out of range (0 to 86400) - 0 kept",
     [](const CMissionScript& ms) { return FirstAction(ms).vector[0]; }, 0.0f},
    {"trigger a { do { timer_start t1 1e40 } }", "WARNING: 1e40 is out of range (0 to 86400) - 0 kept",
     [](const CMissionScript& ms) { return FirstAction(ms).vector[0]; }, 0.0f},
    {"trigger a { do { timer_start_rand t1 5 -1 } }", "WARNING: -1 is out of range (0 to 86400) - 0 kept",
     [](const CMissionScript& ms) { return FirstAction(ms).vector[1] + 10 * FirstAction(ms).vector[0]; }, 50.0f},
    {"trigger a { do { npc_sethealth bob 1e20 } }", "WARNING: 1e20 is out of range (0 to 1000000) - 0 kept",
     [](const CMissionScript& ms) { return FirstAction(ms).vector[0]; }, 0.0f},
    {"trigger a { do { npc_sethealth_01 bob 1.5 } }", "WARNING: 1.5 is out of range (0 to 1) - 0 kept",
     [](const CMissionScript& ms) { return FirstAction(ms).vector[0]; }, 0.0f},
    {"trigger a { do { npc_move bob 7 inf 9 } }", "WARNING: inf is out of range (-100000 to 100000) - 0 kept",
     [](const CMissionScript& ms) { return FirstAction(ms).vector[1] + FirstAction(ms).vector[2]; }, 9.0f},
    {"trigger a { do { place_npc bob 1 0 1 0 1e9 0 } }", "WARNING: 1e9 is out of range (-3600 to 3600) - 0 kept",
     [](const CMissionScript& ms) { return FirstAction(ms).angles[1]; }, 0.0f},
    {"trigger a { if { floatvar f1 EQ const(nan) } }",
     "WARNING: nan is out of range (-1000000000 to 1000000000) - 0 kept",
     [](const CMissionScript& ms) { return ms.Triggers()[0]->m_Conditions[0].constant; }, 0.0f},
    {"trigger a { flags 99999999999 if { map_init } }",
     "WARNING: 99999999999 is out of range (-2147483648 to 2147483647) - 0 kept",
     [](const CMissionScript& ms) { return float(ms.Triggers()[0]->m_Once); }, 1.0f},
    {"trigger a { do { camera_mode -9999999999 } }",
     "WARNING: -9999999999 is out of range (-2147483648 to 2147483647) - 0 kept",
     [](const CMissionScript& ms) { return float(FirstAction(ms).operand1); }, 0.0f},
    {"var { float x 1e40 }", "WARNING: 1e40 is out of range (-1000000000 to 1000000000) - 0 kept",
     [](const CMissionScript& ms) { return ms.FloatVars()[ms.FloatVars().Count() - 1]->value; }, 0.0f},
};

TEST_F(CmsTest, NumbersOutsideTheirRangeAreSaidAndKeepTheirDefault) {
    for (const RangeRow& row : kRangeRows) {
        SCOPED_TRACE(row.text);
        int32_t result = -1;
        const std::string err = Parse(std::string(kDecls) + row.text, &result);
        EXPECT_EQ(result, 0) << err;
        EXPECT_NE(err.find(row.said), std::string::npos) << err;
        EXPECT_NE(err.find("((memory), line 5)"), std::string::npos) << "said where: " << err;
        EXPECT_EQ(err.find("could NOT be created"), std::string::npos) << err;
        // The row that declares a variable makes no trigger, so the count is checked only for
        // texts that begin with one.
        if (std::strncmp(row.text, "trigger", 7) == 0) {
            ASSERT_EQ(ms.Triggers().Count(), 1) << "the trigger is kept: " << err;
            // The trigger's other items are kept too.
            const CmsTrigger* t = ms.Triggers()[0];
            // The row with spawn_team has a second action after the rejected number and must keep
            // both; the other rows hold one condition or one action.
            EXPECT_EQ(t->m_Conditions.Count() + t->m_Actions.Count(),
                      std::string(row.text).find("spawn_team") != std::string::npos ? 2 : 1);
        }
        // Comes after the asserts on the trigger count, since the row's function indexes the lists
        // without checking them.
        EXPECT_EQ(row.kept(ms), row.keptValue) << err;
    }
}

// The game editor's lists, for `npc` blocks.
class Catalog : public IMissionNpcCatalog {
public:
    int32_t FindBrain(const char* n) override { return std::string(n) == "grunt" ? 0 : -1; }
    int32_t FindWeapon(const char* n) override { return std::string(n) == "rifle" ? 1 : -1; }
    int32_t FindAppearance(const char* n) override { return std::string(n) == "soldier" ? 2 : -1; }
    // Joins the names with commas, so that one string shows both which teams were reported and how
    // often.
    void AddTeamName(const char* n) override { teams += std::string(n) + ","; }
    std::string teams;
};

TEST_F(CmsTest, NpcBlockNeedsTheEditorsBrainAndAppearance) {
    Catalog catalog;
    // The catalog is set on the class and not on ms, so it would outlast this test. It is a local
    // object here, which is why the last line sets it back to null.
    CMissionScript::SetNpcCatalog(&catalog);
    int32_t result = -1;
    std::string err = Parse(
        "team { red }\n"
        "npc bob { pos 1 2 3 angles 0 90 0 starthealth 80 team red ai_brain grunt weapon rifle appearance soldier "
        "ai_firethrottle 0.25 }\n",
        &result);
    EXPECT_EQ(result, 0) << err;
    // _player at index 0 and bob after him.
    ASSERT_EQ(ms.Npcs().Count(), 2);
    const CmsNPC* bob = ms.Npcs()[1];
    EXPECT_STREQ(bob->m_Name, "bob");
    EXPECT_EQ(bob->m_Team, 1);
    // The spawn data holds the numbers that the catalog answered, not the names from the script.
    EXPECT_EQ(bob->m_Spawn.brain, 0);
    EXPECT_EQ(bob->m_Spawn.weapon, 1);
    EXPECT_EQ(bob->m_Spawn.appearance, 2);
    EXPECT_EQ(bob->m_Spawn.startHealth, 80.0f);
    EXPECT_EQ(bob->m_Spawn.position[2], 3.0f);
    EXPECT_EQ(bob->m_Spawn.angles[1], 90.0f);
    EXPECT_EQ(bob->m_Spawn.fireThrottle, 0.25f);
    // The declared team was reported once, and the built-in _player team was not.
    EXPECT_EQ(catalog.teams, "red,");
    // A number out of its range is said and the NPC keeps its default; the
    // block and the script go on.
    err = Parse("npc al { starthealth -5 ai_brain grunt pos 4 nan 6 appearance soldier }", &result);
    EXPECT_EQ(result, 0) << err;
    EXPECT_NE(err.find("WARNING: -5 is out of range (0 to 1000000) - 100 kept ((memory), line 1)"), std::string::npos)
        << err;
    EXPECT_NE(err.find("WARNING: nan is out of range (-100000 to 100000) - 0 kept"), std::string::npos) << err;
    // Still two, since Parse cleared bob away before it read al.
    ASSERT_EQ(ms.Npcs().Count(), 2) << err;
    // The rejected -5 leaves the default of 100, not 0: the fallback is what the field held
    // before, as the message says with "100 kept".
    EXPECT_EQ(ms.Npcs()[1]->m_Spawn.startHealth, 100.0f);
    EXPECT_EQ(ms.Npcs()[1]->m_Spawn.position[0], 4.0f);
    // Only the middle number of pos was rejected; the 4 and the 6 around it keep their places.
    EXPECT_EQ(ms.Npcs()[1]->m_Spawn.position[1], 0.0f);
    EXPECT_EQ(ms.Npcs()[1]->m_Spawn.position[2], 6.0f);
    // An appearance the editor does not know fails the whole script.
    err = Parse("npc al { ai_brain grunt appearance clown }", &result);
    // Unlike a number out of range, an unknown name has no default to fall back to, so the result
    // is 1.
    EXPECT_EQ(result, 1);
    EXPECT_NE(err.find("appearance 'clown' is not in the editor's list"), std::string::npos) << err;
    CMissionScript::SetNpcCatalog(nullptr);
}

TEST_F(CmsTest, ScriptFileIsReadThroughTheFileSystem) {
    // Written into the fixture's fresh data folder, so the script is found by the same relative
    // path that the game would use.
    data.Write("scripts/missions/t.cms", "trigger a { do { victory } }");
    // ParseMissionScript is called directly and not through Parse, so the test opens the capture
    // itself, and one capture covers both calls.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ms.ParseMissionScript("scripts/missions/t.cms"), 0);
    // A file that can't be opened gives 1, the same result as a script that fails.
    EXPECT_EQ(ms.ParseMissionScript("scripts/missions/none.cms"), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("parsing scripts/missions/t.cms ...."), std::string::npos) << err;
    EXPECT_NE(err.find("WARNING: couldn't open scripts/missions/none.cms"), std::string::npos) << err;
    // The trigger from the first file is still there after the second call, so a file that isn't
    // found doesn't clear what was read before.
    EXPECT_EQ(ms.Triggers().Count(), 1);
}

}  // namespace
