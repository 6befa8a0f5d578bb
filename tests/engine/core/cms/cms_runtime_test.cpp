// Triggers at run time: each condition's truth table, each action's effect
// through the facade and the AI, the frame's order, the trigger states,
// run_trigger's guard, loading a mission, its start, music and view level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cms_fixture.h"

namespace {

using cms_test::AsEntity;
using cms_test::CmsTest;
using cms_test::FakeEntity;

// Record 0 and team 0 exist without being declared, so bob, al and cy are records 1, 2 and 3, and
// red and blue are teams 1 and 2. The tests below use these numbers directly, so adding or
// reordering names here shifts them. fm starts at -1 on purpose, and v1 starts out holding nobody.
const char* const kDecls =
    "team { red blue }\n"
    "npcs { bob red  al blue  cy red }\n"
    "timer { t1 }\n"
    "var { float f1 3 float f2 3 float fm -1 npc v1 }\n"
    "trigger other { do { condump x } }\n";

// Checks conditions one at a time, without running a frame. Load turns each condition text into a
// trigger, and Holds finds that trigger again by the same text and asks only its condition. Tests
// change entities, records or clocks between calls to Holds to walk through the truth table.
class ConditionTest : public CmsTest {
protected:
    FakeEntity* player = nullptr;
    FakeEntity* bob = nullptr;
    FakeEntity* al = nullptr;

    // Every condition text gets a trigger of its own, named by the text.
    void Load(const std::vector<std::string>& conditions) {
        std::string text = kDecls;
        // "npc_dead bob" becomes trigger "npc_dead bob" { if { npc_dead bob } }. The name is
        // quoted because it holds spaces, so a condition text that itself contains quotes cannot
        // be used here.
        for (const std::string& c : conditions) text += "trigger \"" + c + "\" { if { " + c + " } }\n";
        ASSERT_EQ(Parse(text), "");
        player = game.Add("hero");
        game.player = player;
        // The records exist only after the parse, so binding has to follow it. cy is left without
        // an entity here, which makes him the case of a declared NPC who was never spawned.
        ms.Npcs()[0]->Bind(AsEntity(player));
        bob = Spawn("bob");
        al = Spawn("al");
        Run();
    }
    // The text must match one given to Load letter for letter, since it serves as the trigger's
    // name. A text that was not loaded fails the test and returns false, so a misspelt
    // EXPECT_FALSE cannot pass unnoticed.
    bool Holds(const std::string& text) {
        CmsTrigger* t = Trigger(text.c_str());
        EXPECT_NE(t, nullptr) << text;
        if (!t) return false;
        return t->TestCondition(&ms, t->m_Conditions[0]);
    }
    // Region tracking for this frame (what the frame's first steps do).
    void Track() { ms.UpdateRegionEvents(); }
};

TEST_F(ConditionTest, TriggerStateEnabledTimerAndVariables) {
    Load({"map_loaded", "triggerstate other EQ done", "triggerstate other NE done", "triggerstate other GT waiting",
          "trigger_enabled other EQ 1", "trigger_enabled nosuch EQ 1", "timer_elapsed t1", "floatvar f1 GT const(2)",
          "floatvar f1 EQ floatvar(f2)", "floatvar fm NE const(0)", "floatvar fm LT const(0)",
          "floatvar f1 EQ floatvar(nosuch)"});
    EXPECT_TRUE(Holds("map_loaded"));
    ms.SetMissionRunning(false);
    EXPECT_FALSE(Holds("map_loaded"));
    // Float variables are found by name only while the mission runs.
    EXPECT_FALSE(Holds("floatvar f1 EQ floatvar(f2)"));
    // The mission has to run again here, or the float comparisons further down would be false for
    // that reason alone.
    Run();
    CmsTrigger* other = Trigger("other");
    EXPECT_FALSE(Holds("triggerstate other EQ done"));
    EXPECT_TRUE(Holds("triggerstate other NE done"));
    // The state is set by hand, so the condition is tested without the trigger ever having run.
    other->m_State = kTrigDone;
    EXPECT_TRUE(Holds("triggerstate other EQ done"));
    EXPECT_FALSE(Holds("triggerstate other NE done"));
    EXPECT_FALSE(Holds("triggerstate other GT waiting"));  // only EQ and NE compare
    EXPECT_TRUE(Holds("trigger_enabled other EQ 1"));
    other->m_Enabled = 0;
    EXPECT_FALSE(Holds("trigger_enabled other EQ 1"));
    EXPECT_FALSE(Holds("trigger_enabled nosuch EQ 1"));
    // The timer: stopped, running, elapsed.
    EXPECT_FALSE(Holds("timer_elapsed t1"));
    g_GameTime = 10.0f;
    // Started at 10 for 5 seconds, the timer ends at 15. At 14.9 it has not elapsed and at exactly
    // 15.0 it has, so the end time itself counts.
    ms.StartTimer(0, 5.0f, 0.0f);
    g_GameTime = 14.9f;
    EXPECT_FALSE(Holds("timer_elapsed t1"));
    g_GameTime = 15.0f;
    EXPECT_TRUE(Holds("timer_elapsed t1"));
    // The second argument picks how the timer stops: 0 aborts it, so it does not count as elapsed,
    // and 1 finishes it, so it does. Finishing works even on a timer that was just aborted.
    ms.StopTimer(0, 0);
    EXPECT_FALSE(Holds("timer_elapsed t1"));
    ms.StopTimer(0, 1);
    EXPECT_TRUE(Holds("timer_elapsed t1"));
    EXPECT_TRUE(Holds("floatvar f1 GT const(2)"));
    EXPECT_TRUE(Holds("floatvar f1 EQ floatvar(f2)"));
    // A variable holding exactly -1 is false whatever the comparison.
    EXPECT_FALSE(Holds("floatvar fm NE const(0)"));
    EXPECT_FALSE(Holds("floatvar fm LT const(0)"));
    // A name that matches no variable makes the comparison false, in the same way as a variable
    // holding -1.
    EXPECT_FALSE(Holds("floatvar f1 EQ floatvar(nosuch)"));
}

TEST_F(ConditionTest, NpcConditions) {
    Load({"npc_dead _player", "npc_alive _player", "npc_dead bob", "npc_alive bob", "npc_alive cy",
          "npc_health_01 bob LT const(0.5)", "npc_health_01 bob LT npc_gethealth_01(al)",
          "npc_health_01 cy LT const(2)", "npc_injured bob", "npc_injured cy", "npc_state_ended bob",
          "npc_health_01 v1 GE const(0)"});
    // "_player" asks the player entity, not record 0.
    EXPECT_FALSE(Holds("npc_dead _player"));
    EXPECT_TRUE(Holds("npc_alive _player"));
    ms.Npcs()[0]->m_Dead = 1;
    EXPECT_FALSE(Holds("npc_dead _player"));
    player->dead = true;
    EXPECT_TRUE(Holds("npc_dead _player"));
    EXPECT_FALSE(Holds("npc_alive _player"));
    EXPECT_TRUE(Holds("npc_alive bob"));
    EXPECT_FALSE(Holds("npc_alive cy"));  // never spawned
    EXPECT_FALSE(Holds("npc_injured cy"));
    // Any health share from 0 to 1 is below 2, so this is false only because cy has no health to
    // compare. An NPC who was never spawned is not treated as having 0 health.
    EXPECT_FALSE(Holds("npc_health_01 cy LT const(2)"));
    // Health: 40 of 100 against 0.5 and against al's 80 of 100.
    bob->health = 40.0f;
    al->health = 80.0f;
    // bob's share is 40 / 100 = 0.4, below both 0.5 and al's 0.8. Further down, 0.6 is not below
    // 0.5, and al is lowered to 0.5 so that the comparison between the two turns false as well.
    EXPECT_TRUE(Holds("npc_health_01 bob LT const(0.5)"));
    EXPECT_TRUE(Holds("npc_health_01 bob LT npc_gethealth_01(al)"));
    EXPECT_TRUE(Holds("npc_injured bob"));
    bob->health = 60.0f;
    EXPECT_FALSE(Holds("npc_health_01 bob LT const(0.5)"));
    al->health = 50.0f;
    EXPECT_FALSE(Holds("npc_health_01 bob LT npc_gethealth_01(al)"));
    bob->health = 100.0f;
    EXPECT_FALSE(Holds("npc_injured bob"));
    // The state timed out: brain condition 20.
    EXPECT_FALSE(Holds("npc_state_ended bob"));
    bob->conditions[20] = 1;
    EXPECT_TRUE(Holds("npc_state_ended bob"));
    bob->hasBrain = false;
    // Condition 20 is still set on the entity at this point, so it is the missing brain alone that
    // makes this false.
    EXPECT_FALSE(Holds("npc_state_ended bob"));
    // An NPC variable holding nobody.
    EXPECT_FALSE(Holds("npc_health_01 v1 GE const(0)"));
    // Dead: 0 health share, injured, not alive.
    ms.Npcs()[1]->m_Dead = 1;
    EXPECT_TRUE(Holds("npc_dead bob"));
    EXPECT_FALSE(Holds("npc_alive bob"));
    // The entity still has its full 100 health from above, so it is the record's m_Dead that makes
    // bob count as injured.
    EXPECT_TRUE(Holds("npc_injured bob"));
    EXPECT_FALSE(Holds("npc_health_01 bob LT const(0.5)"));  // not active: no value
}

TEST_F(ConditionTest, RegionConditions) {
    Load({"npc_in_region bob 3", "npc_in_region bob 4", "npc_enters_region bob 3", "npc_quits_region bob 3",
          "any_npc_in_region 3", "no_npcs_in_region 3", "npc_in_region v1 3", "any_npc_in_region 6"});
    bob->regions = {3};
    // The first tracking step finds no earlier pairs, so bob is both in region 3 and entering it.
    Track();
    EXPECT_TRUE(Holds("npc_in_region bob 3"));
    EXPECT_FALSE(Holds("npc_in_region bob 4"));
    EXPECT_TRUE(Holds("npc_enters_region bob 3"));
    EXPECT_FALSE(Holds("npc_quits_region bob 3"));
    EXPECT_TRUE(Holds("any_npc_in_region 3"));
    EXPECT_FALSE(Holds("no_npcs_in_region 3"));
    EXPECT_FALSE(Holds("npc_in_region v1 3"));
    // The variable is filled by hand with the record and its index, the same pair that set_npcvar
    // stores. The two must name the same NPC.
    ms.NpcVars()[0]->npc = ms.Npcs()[1];
    ms.NpcVars()[0]->index = 1;
    EXPECT_TRUE(Holds("npc_in_region v1 3"));
    // bob has not moved since the last step, so his pair stays current but is no longer new.
    // Entering and quitting hold for one tracking step only.
    Track();
    EXPECT_FALSE(Holds("npc_enters_region bob 3"));
    bob->regions.clear();
    Track();
    EXPECT_TRUE(Holds("npc_quits_region bob 3"));
    EXPECT_TRUE(Holds("no_npcs_in_region 3"));
    // The player counts for occupation.
    player->regions = {6};
    Track();
    EXPECT_TRUE(Holds("any_npc_in_region 6"));
}

TEST_F(ConditionTest, TeamConditionsAndMissingTeams) {
    Load({"team_wiped red", "team_injured red", "team_wiped blue", "team_wiped nosuch"});
    // cy belongs to red and Load leaves him out. He is spawned here so that both members of red
    // are bound and the team checks depend on the two of them.
    Spawn("cy");
    EXPECT_FALSE(Holds("team_wiped red"));
    EXPECT_FALSE(Holds("team_injured red"));
    game.Find("cy")->health = 99.0f;
    EXPECT_TRUE(Holds("team_injured red"));
    ms.Npcs()[1]->m_Dead = 1;
    // Record 1 is bob and record 3 is cy. One death is not enough: the team is wiped only once
    // both are dead.
    EXPECT_FALSE(Holds("team_wiped red"));
    ms.Npcs()[3]->m_Dead = 1;
    EXPECT_TRUE(Holds("team_wiped red"));
    // A team without members is wiped.
    ms.ClearTeam(2);
    EXPECT_FALSE(Holds("team_wiped blue"));  // members are only ever added
    testing::internal::CaptureStderr();
    // A team name that was never declared gets the ID -2. The condition reports it and is false,
    // so an unknown team is not mistaken for one that has been wiped out.
    EXPECT_FALSE(Holds("team_wiped nosuch"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR team_wiped nosuch: wrong team ID '-2'"),
              std::string::npos);
}

TEST_F(ConditionTest, RandomHoldsInTheShareItIsGiven) {
    Load({"random const(0.25)", "random const(0)"});
    int held = 0, zero = 0;
    for (int i = 0; i < 4000; ++i) {
        held += Holds("random const(0.25)");
        zero += Holds("random const(0)");
    }
    // With 4000 draws at 0.25 the standard deviation of the share is about 0.007, so a tolerance
    // of 0.03 is more than four deviations wide. Fewer draws would need a wider tolerance to keep
    // the test steady.
    EXPECT_NEAR(held / 4000.0, 0.25, 0.03);
    EXPECT_LE(zero, 5);  // RandomUnit() can be exactly 0
}

// ---------------------------------------------------------------- actions

class ActionTest : public CmsTest {
protected:
    FakeEntity* player = nullptr;
    FakeEntity* bob = nullptr;
    FakeEntity* al = nullptr;

    void SetUp() override {
        CmsTest::SetUp();
        // The entities are made once per test, while Do parses the script again on each call.
        // Flags, health, state and target set on an entity therefore last from one Do to the next,
        // but records, variables and timers start afresh.
        player = game.Add("hero");
        bob = game.Add("bob");
        al = game.Add("al");
        game.Add("cy");
        game.Add("crate");
        game.player = player;
    }
    // Parses a trigger doing `actions`, binds _player, bob and al, runs the
    // mission (with the regions tracked once when asked), executes the
    // trigger once; the game's log of it.
    std::vector<std::string> Do(const std::string& actions, std::string* said = nullptr, bool track = false) {
        const std::string err = Parse(std::string(kDecls) + "trigger a { do { " + actions + " } }");
        EXPECT_EQ(err, "") << actions;
        // Parsing has replaced the records, so the three are bound again on each call. cy stays
        // unbound, even if an earlier Do in the same test spawned him.
        ms.Npcs()[0]->Bind(AsEntity(player));
        ms.Npcs()[1]->Bind(AsEntity(bob));
        ms.Npcs()[2]->Bind(AsEntity(al));
        Run();
        if (track) ms.UpdateRegionEvents();
        // Cleared after the mission start and the tracking, so the log returned holds only what
        // the trigger's own actions caused.
        game.log.clear();
        testing::internal::CaptureStderr();
        Trigger("a")->Execute(&ms, false);
        // The capture has to be closed whether or not the caller wants the text, so it is fetched
        // first and handed over only if said is given.
        const std::string out = testing::internal::GetCapturedStderr();
        if (said) *said = out;
        return game.log;
    }
    using Log = std::vector<std::string>;
};

TEST_F(ActionTest, MissionMapAndInterfaceActions) {
    std::string said;
    EXPECT_EQ(Do("load_map maps/a.map scripts/a_ents.c", &said),
              (Log{"PrepareMapLoad", "LoadMap maps/a.map", "Precache scripts/a_ents.c", "ResetGame 2", "ApplyMusic"}));
    EXPECT_NE(said.find("CMS: 'maps/a.map' loaded"), std::string::npos) << said;
    // Any load_map from here on fails. The log then stops after LoadMap: nothing is precached and
    // the game is not reset, and the failure is kept for GetLoadError as well as printed.
    game.loadMapResult = 1;
    EXPECT_EQ(Do("load_map maps/none.map scripts/a_ents.c", &said), (Log{"PrepareMapLoad", "LoadMap maps/none.map"}));
    EXPECT_NE(said.find("ERROR a: map 'maps/none.map' could not be loaded"), std::string::npos) << said;
    EXPECT_NE(ms.GetLoadError().find("maps/none.map"), std::string::npos);
    EXPECT_EQ(Do("defeat"), (Log{"Defeat"}));
    EXPECT_EQ(Do("set_hudportrait p.png playmovie m.mpg player_selectweapon 2"),
              (Log{"Portrait p.png", "ApplyMusic", "Movie m.mpg", "SelectWeapon 2"}));  // the movie mutes the music
    Do("set_currentmission 3");
    // Scripts count missions from 1 and GetCurrentMission from 0, so 3 becomes 2. The values 11
    // and 0 below are out of range and leave it at 2, which also shows that the current mission
    // outlives a new parse.
    EXPECT_EQ(ms.GetCurrentMission(), 2);
    Do("set_currentmission 11 set_currentmission 0");
    EXPECT_EQ(ms.GetCurrentMission(), 2);
    Do("condump \"all clear\"", &said);
    EXPECT_EQ(said, "all clear\n");
    EXPECT_EQ(Do("spawn_entity crate place_entity crate 1 2 3 0 90 0 destroy_entity crate"),
              (Log{"Active crate 1", "Place crate 1 2 3 / 0 90 0", "Remove crate"}));
    // Names that match nothing only cause warnings. The trigger carries on with its next action,
    // and no call reaches the game.
    EXPECT_EQ(Do("spawn_entity nothing place_entity nothing 0 0 0 0 0 0 enable_trigger nothing 0", &said), Log{});
    EXPECT_NE(said.find("WARNING a: 'nothing' could not be spawned"), std::string::npos) << said;
    EXPECT_NE(said.find("WARNING a: 'nothing' not found"), std::string::npos) << said;
    Do("enable_trigger other 0");
    EXPECT_EQ(Trigger("other")->m_Enabled, 0);
}

TEST_F(ActionTest, VictoryCompletesSavesAndShowsTheDialog) {
    ms.SetMissionState(1, 2);
    // Script mission 1 is the one GetMissionState(1) reports. Victory raises it from 2 to 3 and
    // sets the following mission to 2, then saves the campaign as a decimal number.
    EXPECT_EQ(Do("set_currentmission 1 victory"), (Log{"Victory"}));
    EXPECT_EQ(ms.GetMissionState(1), 3);
    EXPECT_EQ(ms.GetMissionState(2), 2);
    EXPECT_EQ(data.Read("campaign.sav"), std::to_string(1 + (1u << 24)));
}

TEST_F(ActionTest, ProgressBarAndTimers) {
    bob->health = 40.0f;
    // In the range 0 to 10, position 5 gives 5 / 10 = 0.5, and 20 is cut off at 1.
    // progressbar_to_01 does no scaling or clamping, so bob's health of 40 is passed on as 40.
    EXPECT_EQ(Do("progressbar_enable 0 10 progressbar_to_01 const(0.5) progressbar_topos const(5) "
                 "progressbar_topos const(20) progressbar_to_01 npc_gethealth(bob) progressbar_show 0"),
              (Log{"ProgressEnable 1 0 10", "Progress 0.500000", "Progress 0.500000", "Progress 1.000000",
                   "Progress 40.000000", "ProgressShow 0"}));
    // The position in the range counts too; -1 (nobody) does nothing.
    EXPECT_EQ(Do("progressbar_enable 2 6 progressbar_topos count_npcs_total() progressbar_to_01 npc_gethealth(cy)"),
              (Log{"ProgressEnable 1 2 6", "Progress 0.250000"}));
    std::string said;
    // Each action accepts only certain functions. set_floatvar takes count_npcs_alive() but
    // progressbar_to_01 does not, and for npc_gethealth() it is the other way round. An
    // unsupported function is reported and the action has no effect on the game.
    EXPECT_EQ(Do("progressbar_to_01 count_npcs_alive() set_floatvar f1 npc_gethealth(bob)", &said), Log{});
    EXPECT_NE(said.find("WARNING a: function ID 514 not supported"), std::string::npos) << said;
    EXPECT_NE(said.find("WARNING a: function ID 257 not supported"), std::string::npos) << said;
    g_GameTime = 7.0f;
    Do("timer_start t1 30");
    // 7 + 30 = 37. Finishing a timer moves its end to the current time, 7, and aborting it sets
    // the end to -1, which marks a timer that is not running.
    EXPECT_EQ(ms.Timers()[0]->endTime, 37.0f);
    Do("timer_finish t1");
    EXPECT_EQ(ms.Timers()[0]->endTime, 7.0f);
    Do("timer_abort t1");
    EXPECT_EQ(ms.Timers()[0]->endTime, -1.0f);
    Do("timer_start_rand t1 10 2");
    // The arguments are a middle and a spread: 7 + 10 - 2 = 15 up to 7 + 10 + 2 = 19, with the
    // upper end left out.
    EXPECT_GE(ms.Timers()[0]->endTime, 15.0f);
    EXPECT_LT(ms.Timers()[0]->endTime, 19.0f);
}

TEST_F(ActionTest, VariableActions) {
    bob->health = 25.0f;
    Do("set_floatvar f1 const(7) floatvar_add f1 floatvar(f2) floatvar_add f1 npc_gethealth_01(bob)");
    // 7 from the constant, 3 from f2 and 25 / 100 = 0.25 from bob's health share make 10.25.
    EXPECT_FLOAT_EQ(ms.FloatVars()[0]->value, 10.25f);
    Do("set_floatvar f1 count_npcs_total() floatvar_add f1 count_npcs_alive() floatvar_add f1 count_npcs_dead()");
    // cy counts in the total of 3 although he is not spawned. Only bob and al are alive, and the
    // player is in none of the counts.
    EXPECT_EQ(ms.FloatVars()[0]->value, 3.0f + 2.0f + 0.0f);
    // 258 of nobody: nothing.
    Do("set_floatvar f1 const(1) set_floatvar f1 npc_gethealth_01(cy)");
    EXPECT_EQ(ms.FloatVars()[0]->value, 1.0f);
    // NPC variables: by name, through another variable (which keeps the
    // record's index), by region among the spawned and the unspawned.
    Do("set_npcvar v1 al");
    EXPECT_EQ(ms.NpcVars()[0]->npc, ms.Npcs()[2]);
    EXPECT_EQ(ms.NpcVars()[0]->index, 2);
    Do("set_npcvar v1 al set_npcvar v1 v1");
    EXPECT_EQ(ms.NpcVars()[0]->npc, ms.Npcs()[2]);
    EXPECT_EQ(ms.NpcVars()[0]->index, 2);
    // A name that matches no NPC empties the variable instead of leaving its old content.
    Do("set_npcvar v1 nobody");
    EXPECT_EQ(ms.NpcVars()[0]->npc, nullptr);
    EXPECT_EQ(ms.NpcVars()[0]->index, -1);
    bob->regions = {4};
    game.Find("cy")->regions = {5};
    // The search among spawned NPCs reads the tracked pairs, so the regions must be tracked first.
    // The unborn search below asks the placed entity itself and works without tracking.
    Do("set_npcvar_find1r v1 4", nullptr, true);
    EXPECT_EQ(ms.NpcVars()[0]->index, 1);
    EXPECT_EQ(ms.NpcVars()[0]->npc, ms.Npcs()[1]);
    Do("set_npcvar_find1r v1 5", nullptr, true);  // cy stands there, but unspawned
    EXPECT_EQ(ms.NpcVars()[0]->index, -1);
    Do("set_npcvar_find1r_unborn v1 5");
    EXPECT_EQ(ms.NpcVars()[0]->index, 3);
    Do("set_npcvar_find1r_unborn v1 4");  // bob is spawned
    EXPECT_EQ(ms.NpcVars()[0]->index, -1);
    std::string said;
    Do("set_floatvar nosuch const(1) set_npcvar nosuch bob", &said);
    EXPECT_NE(said.find("WARNING a: 'nosuch' not found"), std::string::npos) << said;
}

TEST_F(ActionTest, ActionsOnOneNpc) {
    EXPECT_EQ(Do("spawn_npc cy"), (Log{"Active cy 1", "Near cy 15.000000", "Driver cy"}));
    EXPECT_TRUE(ms.Npcs()[3]->m_Bound);
    EXPECT_TRUE(game.Find("cy")->healthBar);
    EXPECT_EQ(Do("spawn_npc bob"), Log{});  // already bound
    // Navigation is stopped before the NPC is placed, so an old path does not pull him away from
    // the new spot. For both moves the goal is set before the schedule that uses it.
    EXPECT_EQ(Do("place_npc bob 1 0 2 0 90 0 npc_move bob 1 2 3 npc_attackmove bob 4 5 6"),
              (Log{"StopNav bob", "Place bob 1 0 2 / 0 90 0", "Goal bob 1 2 3", "Schedule bob 30", "Goal bob 4 5 6",
                   "Schedule bob 33"}));
    EXPECT_EQ(Do("npc_play_anim bob 4 npc_set_anim bob 5 npc_stop_anim bob"),
              (Log{"Anim bob 4 0", "Anim bob 5 1", "StopAnim bob"}));
    // Following and joining a friend both set the target first and differ only in the behaviour
    // chosen: run_to_npc against run_to_npc_i. Setting an enemy switches the brain to sim.
    EXPECT_EQ(Do("npc_follow bob al npc_joinfriend al bob npc_set_enemy al bob"),
              (Log{"Target bob al", "Switch bob run_to_npc", "Target al bob", "Switch al run_to_npc_i", "Enemy al bob",
                   "Switch al sim"}));
    EXPECT_EQ(Do("npc_follow bob cy npc_follow cy bob"), Log{});  // cy not spawned
    EXPECT_EQ(
        Do("npc_setbehaviour bob patrol npc_movetohint bob h1 npc_attackmovetohint bob h2"),
        (Log{"Switch bob patrol", "Hint bob h1", "Switch bob run_to_hint", "Hint bob h2", "Switch bob run_to_hint_i"}));
    // For a single NPC the value 2 switches the AI on, whereas team_enable_ai with 2 switches it
    // off in the group test below. Switching off also stops navigation first.
    EXPECT_EQ(Do("npc_enable_ai bob 2 npc_enable_ai bob 0 npc_set_taunt bob 2 npc_set_move_mode bob 1 "
                 "play_sound bob 3 npc_damage bob 12.5"),
              (Log{"AI bob on", "StopNav bob", "AI bob off", "Taunt bob 2", "Gait bob 1", "Sound bob 3",
                   "Damage bob 12.500000"}));
    Do("npc_killer bob 1 npc_no_rage bob 1");
    // The flags are separate bits: 1 for npc_killer, 4 for npc_no_rage, and 2 for npc_invulnerable
    // as tested below. Clearing one must leave the others alone, so 5 becomes 4 after npc_killer
    // 0.
    EXPECT_EQ(bob->flags, 1 | 4);
    Do("npc_killer bob 0");
    EXPECT_EQ(bob->flags, 4);
    bob->maxHealth = 200.0f;
    // npc_sethealth takes points and npc_sethealth_01 a share of the maximum. With a maximum of
    // 200, 0.5 gives 100.
    EXPECT_EQ(Do("npc_sethealth bob 50 npc_sethealth_01 bob 0.5"),
              (Log{"Health bob 50.000000", "Health bob 100.000000"}));
    std::string said;
    EXPECT_EQ(Do("npc_sethealth cy 50", &said), Log{});
    EXPECT_NE(said.find("WARNING a: 'cy' is not alive"), std::string::npos) << said;
}

TEST_F(ActionTest, InvulnerabilityHalvesTheThrottleOnceAndGivesItBack) {
    bob->throttle = 0.5f;
    // Each setting is given twice, because halving is not idempotent: a second halving would give
    // 0.125, and a second doubling on the way back would give 1.0. The values are exact in binary,
    // so they can be compared with EXPECT_EQ.
    Do("npc_invulnerable bob 1 npc_invulnerable bob 1");
    EXPECT_EQ(bob->flags & 2, 2);
    EXPECT_EQ(bob->throttle, 0.25f);
    Do("npc_invulnerable bob 0 npc_invulnerable bob 0");
    EXPECT_EQ(bob->flags & 2, 0);
    EXPECT_EQ(bob->throttle, 0.5f);
}

TEST_F(ActionTest, TeamMembershipAndGroupActions) {
    // Each Do parses afresh: bob and cy red, al blue.
    Do("team_add blue cy");
    EXPECT_EQ(ms.Npcs()[3]->m_Team, 2);
    // bob is in red, so removing him from blue changes nothing. A removal takes effect only when
    // the named team is the NPC's own.
    Do("team_del blue bob");
    EXPECT_EQ(ms.Npcs()[1]->m_Team, 1);
    Do("team_del red bob");
    EXPECT_EQ(ms.Npcs()[1]->m_Team, kCmsNoTeam);
    Do("team_clear red");
    EXPECT_EQ(ms.Npcs()[1]->m_Team, kCmsNoTeam);
    EXPECT_EQ(ms.Npcs()[3]->m_Team, kCmsNoTeam);
    EXPECT_EQ(ms.Npcs()[2]->m_Team, 2);
    // spawn_team spawns the team's records, bound or not.
    EXPECT_EQ(Do("spawn_team red"), (Log{"Active bob 1", "Near bob 15.000000", "Driver bob", "Active cy 1",
                                         "Near cy 15.000000", "Driver cy"}));
    // Group selection: red is bob and cy, but cy is not spawned.
    EXPECT_EQ(Do("team_move red 1 2 3 team_killer red 1 team_enable_ai red 2 team_set_taunt blue 4"),
              (Log{"Goal bob 1 2 3", "Schedule bob 30", "StopNav bob", "AI bob off", "Taunt al 4"}));
    EXPECT_EQ(bob->flags, 1);
    // Follow: the target itself is skipped; a target not active stops all.
    EXPECT_EQ(Do("team_follow red bob team_follow blue bob"), (Log{"Target al bob", "Schedule al 31"}));
    EXPECT_EQ(Do("team_follow blue cy"), Log{});
    // Regions: bob in 4, al in 4 and 5.
    bob->regions = {4};
    al->regions = {4, 5};
    // Only al stands in region 5. In region 4, red selects bob and blue selects al. r_follow takes
    // anyone in region 4, but al is the target and is skipped, so only bob follows.
    EXPECT_EQ(Do("r_attackmove 5 9 9 9 tr_move red 4 1 1 1 tr_follow blue 4 bob r_follow 4 al", nullptr, true),
              (Log{"Goal al 9 9 9", "Schedule al 33", "Goal bob 1 1 1", "Schedule bob 30", "Target al bob",
                   "Schedule al 31", "Target bob al", "Schedule bob 31"}));
}

TEST_F(ActionTest, JoinFriendAndBehaviourAskTheBrainsState) {
    EXPECT_EQ(Do("team_setbehaviour red guard"), (Log{"Switch bob guard"}));  // no state yet: he takes it
    // The first call left guard as bob's state, and the entity keeps it across Do calls. Asking
    // for the state he is already in does not switch him again, so the order of these lines
    // matters.
    EXPECT_EQ(Do("team_setbehaviour red guard"), Log{});
    EXPECT_EQ(Do("team_joinfriend red al"), (Log{"Target bob al", "Switch bob run_to_npc_i"}));
    EXPECT_EQ(Do("team_joinfriend red al"), Log{});  // already running to him
    bob->state = "idle";
    EXPECT_EQ(Do("team_joinfriend red al"), Log{});  // al is already his target
    bob->hasState = false;
    // The target is cleared too, so that only the missing state can be the reason for doing
    // nothing.
    bob->target = nullptr;
    EXPECT_EQ(Do("team_joinfriend red al"), Log{});  // no current state
}

TEST_F(ActionTest, UnknownActionCodeIsSaidAndTheRestRuns) {
    Do("condump x");
    CmsAction odd = {};
    // 0x999 is 2457 in decimal, the form in which the message prints it. The action is built by
    // hand and passed straight to RunAction, and trigger a only serves as its owner.
    odd.code = 0x999;
    testing::internal::CaptureStderr();
    Trigger("a")->RunAction(&ms, odd);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR a: wrong trigger action 2457"), std::string::npos);
}

// ---------------------------------------------------------------- run_trigger

TEST_F(CmsTest, RunTriggerRunsDoneTriggersButNeverItselfAgain) {
    ASSERT_EQ(Parse("var { float n 0 }\n"
                    "trigger self { do { floatvar_add n const(1) run_trigger self } }\n"
                    "trigger ping { do { floatvar_add n const(10) run_trigger pong } }\n"
                    "trigger pong { do { floatvar_add n const(100) run_trigger ping } }\n"
                    "trigger done { do { floatvar_add n const(1000) } }\n"
                    "trigger caller { do { run_trigger done } }\n"),
              "");
    Run();
    testing::internal::CaptureStderr();
    Trigger("self")->Execute(&ms, false);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ms.FloatVars()[0]->value, 1.0f);
    EXPECT_NE(said.find("WARNING self: run_trigger 'self' refused: it is already running"), std::string::npos) << said;
    testing::internal::CaptureStderr();
    Trigger("ping")->Execute(&ms, false);
    said = testing::internal::GetCapturedStderr();
    // ping adds 10 and pong adds 100 to the 1 from self. pong's call back to ping is refused
    // because ping is still running, so the guard also stops loops that pass through another
    // trigger.
    EXPECT_EQ(ms.FloatVars()[0]->value, 111.0f);
    EXPECT_NE(said.find("WARNING pong: run_trigger 'ping' refused"), std::string::npos) << said;
    // A done trigger runs again when forced and stays done; the fire flag goes.
    Trigger("done")->Execute(&ms, false);
    EXPECT_EQ(Trigger("done")->m_State, kTrigDone);
    Trigger("done")->m_Fire = 1;
    Trigger("caller")->Execute(&ms, false);
    // 111 + 1000 from the direct run + 1000 from the forced run = 2111.
    EXPECT_EQ(ms.FloatVars()[0]->value, 2111.0f);
    EXPECT_EQ(Trigger("done")->m_State, kTrigDone);
    EXPECT_EQ(Trigger("done")->m_Fire, 0);
    Trigger("done")->Execute(&ms, false);  // not forced: done does nothing
    EXPECT_EQ(ms.FloatVars()[0]->value, 2111.0f);
}

TEST_F(CmsTest, RunTriggerChainsStopAtTheirDepth) {
    std::string text = "var { float n 0 }\n";
    // Forty triggers each add 1 and run the next, with t40 closing the chain. Without a limit n
    // would reach 41, so the chain is long enough for the limit to show.
    for (int i = 0; i < 40; ++i)
        text += "trigger t" + std::to_string(i) + " { do { floatvar_add n const(1) run_trigger t" +
                std::to_string(i + 1) + " } }\n";
    text += "trigger t40 { do { floatvar_add n const(1) } }\n";
    ASSERT_EQ(Parse(text), "");
    Run();
    testing::internal::CaptureStderr();
    Trigger("t0")->Execute(&ms, false);
    const std::string said = testing::internal::GetCapturedStderr();
    // t0 and 32 forced runs below it.
    EXPECT_EQ(ms.FloatVars()[0]->value, 33.0f);
    EXPECT_NE(said.find("WARNING t32: run_trigger 't33' refused: too many nested runs"), std::string::npos) << said;
}

// ---------------------------------------------------------------- the frame

TEST_F(CmsTest, FrameEvaluatesAllTriggersBeforeAnyActs) {
    // watch is repeatable through flags 1 and waits for n to be exactly 1, which is why again adds
    // 0 and not a real amount. never has no condition and so never fires; if it did, seen would
    // jump to 99.
    ASSERT_EQ(Parse("var { float n 0 float seen 0 }\n"
                    "trigger set { if { map_loaded } do { set_floatvar n const(1) } }\n"
                    "trigger watch { flags 1 if { floatvar n EQ const(1) } do { floatvar_add seen const(1) } }\n"
                    "trigger again { flags 1 if { map_loaded } do { floatvar_add n const(0) } }\n"
                    "trigger never { do { set_floatvar seen const(99) } }\n"),
              "");
    Frame();  // the mission is not running: nothing
    EXPECT_EQ(Trigger("set")->m_State, kTrigWaiting);
    Run();
    Frame();
    EXPECT_EQ(ms.FloatVars()[0]->value, 1.0f);
    EXPECT_EQ(ms.FloatVars()[1]->value, 0.0f);  // watch saw n only in the next frame
    EXPECT_EQ(Trigger("set")->m_State, kTrigDone);
    EXPECT_EQ(Trigger("again")->m_State, kTrigActive);
    Frame();
    Frame();
    EXPECT_EQ(ms.FloatVars()[1]->value, 2.0f);  // repeatable: every frame it holds
    EXPECT_EQ(Trigger("never")->m_State, kTrigWaiting);
    // Switched off it is not evaluated; a trigger already flagged this frame still runs.
    Trigger("watch")->m_Enabled = 0;
    Frame();
    EXPECT_EQ(ms.FloatVars()[1]->value, 2.0f);
}

TEST_F(CmsTest, DisablingATriggerFlaggedThisFrameStillRunsIt) {
    // off is declared first and so acts first, but late has already been flagged in the same
    // frame's evaluation. Disabling takes effect from the next evaluation onwards.
    ASSERT_EQ(Parse("var { float n 0 }\n"
                    "trigger off { if { map_loaded } do { enable_trigger late 0 } }\n"
                    "trigger late { if { map_loaded } do { set_floatvar n const(5) } }\n"),
              "");
    Run();
    Frame();
    EXPECT_EQ(ms.FloatVars()[0]->value, 5.0f);
    EXPECT_EQ(Trigger("late")->m_Enabled, 0);
}

TEST_F(CmsTest, LoadRunsMapInitTriggersThatMayRunBeforeTheMission) {
    game.player = game.Add("hero");
    // Flag 4 lets a trigger run before the mission does, and early combines it with the repeat
    // flag: 4 + 1 = 5. plain has the same condition without flag 4, so its defeat must not appear
    // in the log.
    data.Write("scripts/missions/m.cms",
               "trigger init { flags 4 if { map_init } do { set_currentmission 4 load_map maps/m.map m_ents.c } }\n"
               "trigger plain { if { map_init } do { defeat } }\n"
               "trigger early { flags 5 if { map_init } do { condump early } }\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ms.Load("scripts/missions/m.cms"), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(game.log, (std::vector<std::string>{"ResetHud", "PrepareMapLoad", "LoadMap maps/m.map",
                                                  "Precache m_ents.c", "ResetGame 2"}));
    EXPECT_NE(said.find("early"), std::string::npos);
    EXPECT_EQ(ms.GetCurrentMission(), 3);
    EXPECT_EQ(Trigger("plain")->m_State, kTrigWaiting);  // needs the mission: never in map_init
    EXPECT_FALSE(ms.IsMapInit());
    // The player's record is bound at the start; the mission starts on the third frame.
    EXPECT_EQ(ms.Npcs()[0]->m_Entity, AsEntity(game.player));
    EXPECT_FALSE(ms.IsMissionRunning());
    Frame();
    Frame();
    EXPECT_FALSE(ms.IsMissionRunning());
    game.log.clear();
    // The clock is moved to 5 first, so that its reset to 0 at the mission start can be seen.
    g_GameTime = 5.0f;
    Frame(0.0f);
    EXPECT_TRUE(ms.IsMissionRunning());
    EXPECT_EQ(g_GameTime, 0.0f);
    EXPECT_EQ(game.Calls("HidePicture").size(), 1u);
    // The AI starts missions itself once it is there.
    ms.SetAIStartsMission(true);
    EXPECT_EQ(ms.Load("scripts/missions/m.cms"), 0);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_FALSE(ms.IsMissionRunning());
    ms.BeginMission();
    EXPECT_TRUE(ms.IsMissionRunning());
}

TEST_F(CmsTest, ScriptThatFailsOrMapThatDoesNotLoadLeavesNoMission) {
    // Trigger a is well formed, and the error comes only at the team line, which lacks its braces.
    // So the load fails after something has already been read, and that must be discarded. The one
    // record left afterwards is the player's.
    data.Write("scripts/missions/bad.cms", "trigger a { do { victory } }\nteam red\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ms.Load("scripts/missions/bad.cms"), 1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("EVIL: script 'scripts/missions/bad.cms' not loaded"), std::string::npos) << said;
    EXPECT_EQ(ms.Triggers().Count(), 0);  // nothing half-loaded stays
    EXPECT_EQ(ms.Npcs().Count(), 1);
    EXPECT_FALSE(ms.GetLoadError().empty());
    data.Write("scripts/missions/nomap.cms", "trigger init { flags 4 if { map_init } do { load_map maps/x.map e.c } }");
    game.loadMapResult = 1;
    testing::internal::CaptureStderr();
    // The script itself parses. Load still returns 1, because the map failure happens in a trigger
    // that runs during the load.
    EXPECT_EQ(ms.Load("scripts/missions/nomap.cms"), 1);
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("map 'maps/x.map' could not be loaded"), std::string::npos) << said;
    EXPECT_TRUE(game.Calls("Precache").empty());
}

TEST_F(CmsTest, MusicFollowsItsModeAndTheFight) {
    ASSERT_EQ(Parse("npcs { bob none }"), "");
    FakeEntity* hero = game.Add("hero");
    game.player = hero;
    // The order of adding matters: hero is entity 0 and the two music entities are 1 and 2. The
    // erase at the end of the test removes them by position.
    game.Add("music.ambient");
    game.Add("music.combat");
    FakeEntity* bob = Spawn("bob");
    Run();
    ms.SetMusicMode(1);
    game.log.clear();
    ms.ApplyMusicMode();
    // Both tracks are streamed and the volumes alone decide which is heard. UpdateMusic further
    // down therefore sends only volumes and does not start the streams again.
    EXPECT_EQ(game.log,
              (std::vector<std::string>{"Volume music.ambient 1.000000", "Stream music.ambient",
                                        "Volume music.combat 0.000000", "Stream music.combat", "ApplyMusic"}));
    ms.SetMusicMode(2);
    EXPECT_TRUE(ms.IsCombat());
    // Mode 0 follows the fight: a drop of the player's health, a hurt NPC, a new death.
    ms.StartMission();
    ms.SetMusicMode(0);
    EXPECT_FALSE(ms.IsCombat());
    hero->health = 90.0f;
    EXPECT_TRUE(ms.IsCombat());
    // No frame runs between these two calls. IsCombat itself takes note of the new health, so a
    // drop is reported once, and calling it a second time in the same frame gives a different
    // answer. Deaths behave the same way below.
    EXPECT_FALSE(ms.IsCombat());  // for that frame only
    bob->conditions[8] = 1;
    EXPECT_TRUE(ms.IsCombat());
    // Unlike a health drop, this condition counts for as long as it is set. It is cleared so that
    // the next result can come only from the death.
    bob->conditions[8] = 0;
    ms.Npcs()[1]->m_Dead = 1;
    EXPECT_TRUE(ms.IsCombat());
    EXPECT_FALSE(ms.IsCombat());
    game.log.clear();
    ms.UpdateMusic();
    EXPECT_EQ(game.log, (std::vector<std::string>{"Volume music.ambient 1.000000", "Volume music.combat 0.000000"}));
    // cg_tracksel's tens digit is the mode.
    manager.FindCvar("cg_tracksel")->SetString("21");
    ms.ReadTrackSelection();
    EXPECT_EQ(ms.GetMusicMode(), 2);
    // Without the music entities nothing is said.
    game.entities.erase(game.entities.begin() + 1, game.entities.begin() + 3);
    testing::internal::CaptureStderr();
    ms.MuteMusic();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(CmsTest, ViewLevelStepsWithItsCoolDownWithinItsRange) {
    // The cool-down is measured on g_TotalTime and not on the game clock. One second after the
    // first step is too soon, while the 2.0 seconds used in the loops are always enough, so ten
    // calls run into the limits 5 and 0.
    g_TotalTime = 10.0f;
    ms.ViewLevelUp();
    EXPECT_EQ(ms.GetViewLevel(), 1);
    g_TotalTime = 11.0f;
    ms.ViewLevelUp();  // within 1.5 s
    EXPECT_EQ(ms.GetViewLevel(), 1);
    for (int i = 0; i < 10; ++i) {
        g_TotalTime += 2.0f;
        ms.ViewLevelUp();
    }
    EXPECT_EQ(ms.GetViewLevel(), 5);
    for (int i = 0; i < 10; ++i) {
        g_TotalTime += 2.0f;
        ms.ViewLevelDown();
    }
    EXPECT_EQ(ms.GetViewLevel(), 0);
}

TEST_F(CmsTest, DestroyReportsThePeaksOfTheWholeRun) {
    ASSERT_EQ(Parse("npcs { bob none al none }"), "");
    FakeEntity* bob = Spawn("bob");
    FakeEntity* al = Spawn("al");
    Run();
    bob->regions = {1, 2};
    al->regions = {1};
    ms.UpdateRegionEvents();
    bob->regions.clear();
    ms.UpdateRegionEvents();
    // Empties the mission before the report. The trigger, NPC and team counts are then the current
    // ones, while the region figures are peaks: 3 pairs at once (bob in 1 and 2, al in 1), 3
    // entered together, and 2 quit when bob left.
    Parse("");
    testing::internal::CaptureStderr();
    ms.Destroy();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("CMS summary: 0 trig 1 npc 1 team 3 A 3 enter 2 quit"),
              std::string::npos);
    ms.Create(nullptr);
}

}  // namespace
