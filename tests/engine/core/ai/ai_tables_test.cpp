// The brain's two decision tables, row by row as the design gives them: the
// standard schedules (tasks with their arguments, and interrupts) every
// brain builds, and what each of the seventeen behaviours decides from the
// brain's conditions, its timers and the random numbers it draws.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ai_fixture.h"
#include "core/ai/brain/ai_behaviour.h"
#include "core/ai/brain/ai_schedule.h"
#include "core/entities/items.h"
#include "win32/engine.h"

namespace ks_test {
namespace {

// Checks a brain's standard schedules and its behaviours' decisions against two hand-written
// tables. The schedule half parses each row's text into tasks and arguments and compares them with
// what a newly spawned NPC's brain holds. The decision half enters a behaviour, sets conditions
// and timers by hand, picks a generator state that yields the wanted random numbers, and calls
// Decide directly. Clock, random generator and brain timers are shared state, so the order of
// these steps matters, and timers persist from one decision to the next on the same brain.
const char* const kWatcher = "brain watcher { def_state s state s { behid 0 } }";

// A schedule as the table writes it: "TASK ARG, TASK, ..." (tasks without
// their prefix, arguments after them) and its interrupt conditions.
struct ScheduleRow {
    // Ids run from 0 to 12 and from 30 to 76, which is 13 + 47 = 60 rows. A new schedule needs a
    // row here, and the expected count in the test changes with it.
    int32_t id;
    const char* name;
    // Split at commas, then at spaces, so "WAIT 3, IDLE" gives the task WAIT with argument 3 and
    // the task IDLE with none. The order is part of what is checked.
    const char* tasks;
    // A set, because only which conditions interrupt is compared, not the order in which the
    // schedule lists them.
    std::set<int32_t> interrupts;
};

const ScheduleRow kSchedules[] = {
    {0, "SHED_NOTHING", "UNAGRESSIVE, STOP_MOVING, WAIT_INFINITE", {3, 2}},
    {1, "SHED_FACE_ENEMY", "", {}},
    {2, "SHED_RANGE_ATTACK", "", {}},
    {3, "SHED_TAKE_COVER", "SET_SHEDULE 4, FIND_COVER_FROM_ENEMY, UNAGRESSIVE, RUN_PATH, WAIT_FOR_MOVEMENT", {13}},
    {4, "SHED_WAIT_IN_COVER", "FACE_ENEMY, WAIT 5, FACE_ENEMY, WAIT_RANDOM 5, FACE_ENEMY", {3, 2}},
    {5,
     "SHED_PATROL",
     "UNAGRESSIVE, STOP_MOVING, GET_PATH_TO_RANDOM_NODE, WALK_PATH, WAIT_FOR_MOVEMENT, STOP_MOVING, WAIT 3, "
     "WAIT_RANDOM 3, SET_SHEDULE 5",
     {13, 3, 2}},
    {6,
     "SHED_HIDE_AND_RELOAD",
     "UNAGRESSIVE, SET_FAIL_SHEDULE 7, FIND_COVER_FROM_ENEMY, RUN_PATH, WAIT_FOR_MOVEMENT, FACE_ENEMY, RELOAD, WAIT 1",
     {13}},
    {7, "SHED_RELOAD", "UNAGRESSIVE, RELOAD, WAIT 0.5", {}},
    {8, "SHED_UNAGRESSIVE", "UNAGRESSIVE", {}},
    {9, "SHED_CHASE_ENEMY", "UNAGRESSIVE, GET_PATH_TO_ENEMY_LKP, RUN_PATH, WAIT_FOR_MOVEMENT, FACE_ENEMY", {13, 3, 2}},
    {10, "SHED_PHYSICS_SLEEP", "", {}},
    {11,
     "SHED_TAKE_LATERAL_COVER",
     "SET_SHEDULE 4, FIND_LATERAL_COVER_FROM_ENEMY, UNAGRESSIVE, RUN_PATH, WAIT_FOR_MOVEMENT",
     {13}},
    {12, "SCHED_GIVE_WAY", "MOVE_AWAY 2.5, WAIT_FOR_MOVEMENT, WAIT 1", {13}},
    {30,
     "SHED_S_RUN_TO_SAVEPOSITION",
     "SET_FAIL_SHEDULE 30, UNAGRESSIVE, GET_PATH_TO_SAVEPOSITION, RUN_PATH, WAIT_FOR_MOVEMENT",
     {13}},
    {31,
     "SHED_S_FOLLOW",
     "SET_SHEDULE 31, SET_FAIL_SHEDULE 31, UNAGRESSIVE, WAIT 1, RUN_TO_ENTITY_RANGE 3, WAIT_FOR_MOVEMENT, FACE_ENEMY",
     {13}},
    {32, "SHED_S_LOOK_ABOUT", "", {}},
    {33,
     "SHED_S_RUN_TO_SAVEPOSITION_I",
     "SET_FAIL_SHEDULE 34, UNAGRESSIVE, GET_PATH_TO_SAVEPOSITION, RUN_PATH, WAIT_FOR_MOVEMENT",
     {13, 3, 2}},
    {34, "SHED_S_RUN_TO_SAVEPOSITION_I_FAIL", "SET_SHEDULE 33, WAIT 1", {3, 2}},
    {35,
     "SHED_S_FOLLOW_I",
     "SET_SHEDULE 35, SET_FAIL_SHEDULE 36, UNAGRESSIVE, RUN_TO_ENTITY_RANGE 3, WAIT_FOR_MOVEMENT, FACE_ENEMY",
     {13, 3, 2}},
    {36, "SHED_S_FOLLOW_I_FAIL", "SET_SHEDULE 35, WAIT 2", {3, 2}},
    {37,
     "SHED_S_JOKE",
     "SET_SHEDULE 37, UNAGRESSIVE, STORE_ENEMY_ENT, RUN_TO_ENTITY_RANGE 4, WAIT_FOR_MOVEMENT, FACE_ENEMY, "
     "SOUND_TAUNT, WAIT 2, WAIT_RANDOM 5, IDLE, WAIT 2, WAIT_RANDOM 5",
     {6}},
    {38, "SHED_S_RUN_TO_HINT", "UNAGRESSIVE, GET_PATH_TO_HINT, RUN_PATH, WAIT_FOR_MOVEMENT, FACE_HINT", {13}},
    {39, "SHED_S_RUN_TO_HINT_I", "UNAGRESSIVE, GET_PATH_TO_HINT, RUN_PATH, WAIT_FOR_MOVEMENT, FACE_HINT", {3, 2, 13}},
    {40, "SHED_B2_NOTHING", "UNAGRESSIVE, STOP_MOVING, WAIT_INFINITE", {}},
    {41, "SHED_B2_IDLE", "UNAGRESSIVE, STOP_MOVING, IDLE_INFINITE", {}},
    {42,
     "SHED_B2_LOOK_RL",
     "UNAGRESSIVE, TURN_RIGHT 60, WAIT 0.3, WAIT_RANDOM 0.3, TURN_LEFT 120, WAIT 0.3, WAIT_RANDOM 0.3, "
     "TURN_RIGHT 60, WAIT 0.3, WAIT_RANDOM 0.3",
     {3}},
    {43, "SHED_B2_RELOAD", "UNAGRESSIVE, RELOAD, WAIT 0.5", {}},
    {44, "SHED_B2_FACE_ENEMY", "STOP_MOVING, FACE_ENEMY", {}},
    {45,
     "SHED_B2_RANGE_ATTACK",
     "AGRESSIVE, FACE_ENEMY, WAIT_RANDOM 0.5, RANGE_ATTACK, WAIT_RANDOM 0.5, WAIT_RANDOM 0.5",
     {1, 16}},
    {46, "SHED_B2_HIDE", "UNAGRESSIVE, STOP_MOVING, CROUCH, WAIT_INFINITE", {}},
    {47,
     "SHED_B2_WANDER_NODES",
     "UNAGRESSIVE, STOP_MOVING, GET_PATH_TO_RANDOM_NODE, WALK_PATH, WAIT_FOR_MOVEMENT, STOP_MOVING, WAIT 3, "
     "WAIT_RANDOM 3",
     {}},
    {48,
     "SHED_B2_WANDER_HINT_ZONE",
     "UNAGRESSIVE, STOP_MOVING, GET_RANDOM_PATH_IN_REF_POINT_ZONE, WALK_PATH, WAIT_FOR_MOVEMENT, STOP_MOVING, "
     "WAIT 2, WAIT_RANDOM 3",
     {13}},
    {49, "SHED_B2_PATROL_HINTS", "UNAGRESSIVE, STOP_MOVING, PATROL_HINTS", {}},
    {50,
     "SHED_B2_PERFORM_JOKE",
     "SET_SHEDULE 50, UNAGRESSIVE, STORE_ENEMY_ENT, WALK_TO_ENTITY_RANGE 4, WAIT_FOR_MOVEMENT, FACE_ENEMY, "
     "SOUND_TAUNT, WAIT 2, WAIT_RANDOM 5, IDLE, WAIT 2, WAIT_RANDOM 5",
     {13, 27}},
    {51,
     "SHED_B2_CHASE_ENEMY",
     "UNAGRESSIVE, GET_PATH_TO_ENEMY_LKP, RUN_PATH, WAIT_FOR_MOVEMENT, FACE_ENEMY, SET_CONDITION 20",
     {13}},
    {52, "SHED_B2_IDLE_I", "UNAGRESSIVE, STOP_MOVING, IDLE_INFINITE", {3}},
    {53,
     "SHED_B2_RUSH",
     "UNAGRESSIVE, STORE_ENEMY_POSITION, FIND_RUSH_POINT_FROM_SAVEPOSITION, RUN_PATH, WAIT_FOR_MOVEMENT",
     {13}},
    {54,
     "SHED_B2_RUN_TO_HINT",
     "UNAGRESSIVE, GET_PATH_TO_HINT, RUN_PATH, WAIT_FOR_MOVEMENT, FACE_HINT, SET_CONDITION 20",
     {13}},
    {55,
     "SHED_B2_FOLLOW_ENT",
     "SET_FAIL_SHEDULE 55, UNAGRESSIVE, RUN_TO_ENTITY_RANGE 3, WAIT_FOR_MOVEMENT, FACE_ENEMY",
     {13}},
    {56, "SHED_B2_SELECT_BEST_WEAPON", "SELECT_BEST_WEAPON", {}},
    {57, "SHED_B2_FACE_ENEMY_LKP", "FACE_ENEMY_LKP", {}},
    {58, "SHED_B2_NOTHING_SHORT", "STOP_MOVING, WAIT 0.1", {}},
    {59, "SHED_B2_LEAPFROG_L", "STOP_MOVING, LEAPFROG_L, WAIT 0.75", {}},
    {60, "SHED_B2_LEAPFROG_R", "STOP_MOVING, LEAPFROG_R, WAIT 0.75", {}},
    {61,
     "SHED_B2_RETAKE_MELEE_DISTANCE",
     "SET_SHEDULE 61, SET_FAIL_SHEDULE 61, UNAGRESSIVE, RUN_TO_ENTITY_RANGE 1.5, WAIT_FOR_MOVEMENT, FACE_ENEMY",
     {11, 13}},
    {62, "SHED_B3_MELEE_ATTACK", "STOP_MOVING, FACE_ENEMY, AGRESSIVE, WAIT_COOLDOWN, MELEE_ATTACK", {}},
    {63, "SHED_B3_SIM_RELAX", "UNAGRESSIVE, WAIT 0.1", {}},
    {64, "SHED_B3_STEP_BACK", "FACE_ENEMY, STEP_BACK", {}},
    {65, "SHED_B3_TAUNT", "TAUNT", {}},
    {66,
     "SHED_B3_SIM_RANGE_ATTACK",
     "STOP_MOVING, AGRESSIVE, FACE_ENEMY, WAIT_RANDOM 0.4, WAIT_RANDOM 0.4, RANGE_ATTACK",
     {}},
    {67, "SHED_B3_STRAFE_L", "STRAFE_L, FACE_ENEMY", {}},
    {68, "SHED_B3_STRAFE_R", "STRAFE_R, FACE_ENEMY", {}},
    {69, "SHED_B3_QUICKSEEK", "ANIM_SEEK, SETFOV 300, WAIT 4.5, SETFOV -1", {3, 11}},
    {70,
     "SHED_B3_FOLLOW_I",
     "SET_FAIL_SHEDULE 70, UNAGRESSIVE, RUN_TO_ENTITY_RANGE 3, WAIT_FOR_MOVEMENT, FACE_ENEMY",
     {3, 11, 13}},
    {71,
     "SHED_B3_SEEK_A_RL",
     "AGRESSIVE, TURN_RIGHT 5, WAIT 0.1, WAIT_RANDOM 0.1, TURN_LEFT 10, WAIT 0.1, WAIT_RANDOM 0.1, TURN_RIGHT 5, "
     "WAIT 0.1, WAIT_RANDOM 0.1",
     {3, 11}},
    {72, "SHED_B3_WAIT_SHORT", "WAIT 0.15", {3, 11}},
    {73,
     "SHED_B2_LOOK_LR",
     "UNAGRESSIVE, TURN_LEFT 60, WAIT 0.3, WAIT_RANDOM 0.3, TURN_RIGHT 120, WAIT 0.3, WAIT_RANDOM 0.3, "
     "TURN_LEFT 60, WAIT 0.3, WAIT_RANDOM 0.3",
     {3}},
    {74,
     "SHED_OKUCHER",
     "WAIT_RANDOM 0.5, AGRESSIVE, FACE_ENEMY_LKP, WAIT_RANDOM 0.1, SHOOT_LKP, WAIT_RANDOM 0.4",
     {3, 20}},
    {75, "SHED_B3_PUNCH", "UNAGRESSIVE, WAIT 0.3, PUNCH, WAIT 0.3, AGRESSIVE", {}},
    {76,
     "SHED_B3_SEEK_A_LR",
     "AGRESSIVE, TURN_LEFT 5, WAIT 0.1, WAIT_RANDOM 0.1, TURN_RIGHT 10, WAIT 0.1, WAIT_RANDOM 0.1, TURN_LEFT 5, "
     "WAIT 0.1, WAIT_RANDOM 0.1",
     {3, 11}},
};

// Tasks whose argument is a whole number (a schedule or condition id).
bool TakesIntArgument(const std::string& task) {
    // Decides which field of the task is compared: iarg for these three, farg for all others. A
    // new task that carries an id has to be added here, or its number would be looked for in farg.
    return task == "SET_SHEDULE" || task == "SET_FAIL_SHEDULE" || task == "SET_CONDITION";
}

// The task id of a name of the AI's task-name table, or -1.
int32_t TaskId(const std::string& name) {
    // Tries ids 0 to 60 in turn and puts the TASK_ prefix back before comparing. A task with an id
    // of 61 or more is not found until this bound is raised.
    for (int32_t id = 0; id < 61; ++id) {
        // An id without a name may give null, which must not reach the std::string constructor.
        const char* known = g_pAI->GetTaskName(id);
        if (known && std::string(known) == "TASK_" + name) return id;
    }
    // The caller asserts an id of at least 0, so a misspelt task in a row is reported by name
    // instead of being compared.
    return -1;
}

// Walks the rows against a single brain. The ASSERT checks end the whole test at the first row
// whose schedule, task count or task name is wrong; the EXPECT checks report and carry on.
TEST_F(AITest, EveryBrainBuildsTheSixtyStandardSchedules) {
    Ground();
    // The brain type is read before the NPC is spawned, since the NPC's block refers to it by
    // name.
    Brains(kWatcher);
    CAI_Brain2* b = BrainOf(Npc("g", "watcher", 0, 0, 0));
    ASSERT_NE(b, nullptr);
    std::set<int32_t> listed;
    for (const ScheduleRow& row : kSchedules) {
        listed.insert(row.id);
        CAI_Schedule* s = b->GetSchedule(row.id);
        ASSERT_NE(s, nullptr) << row.name;
        EXPECT_EQ(s->GetId(), row.id) << row.name;
        // The name comes from the AI's own table, not from the schedule object, so this ties the
        // two together by id.
        EXPECT_STREQ(g_pAI->GetScheduleName(row.id), row.name);
        // The tasks in order, each with its argument.
        std::vector<std::string> items;
        std::stringstream all(row.tasks);
        for (std::string item; std::getline(all, item, ',');) items.push_back(item);
        // Has to be fatal: the loop below indexes the schedule's tasks by the row's positions and
        // reads through the result without a null check.
        ASSERT_EQ(s->TaskCount(), int32_t(items.size())) << row.name;
        for (size_t i = 0; i < items.size(); ++i) {
            std::stringstream words(items[i]);
            std::string name;
            // Reading by words skips the space left after each comma, so " RUN_PATH" yields
            // RUN_PATH.
            words >> name;
            const int32_t id = TaskId(name);
            ASSERT_GE(id, 0) << row.name << ": no task " << name;
            const TAI_Task* t = s->GetTask(int32_t(i));
            EXPECT_EQ(t->id, id) << row.name << " task " << i << " " << name;
            double argument = 0;
            // Succeeds only when a number follows the name. A row that gives no number leaves the
            // task's stored argument uncompared, so write the argument wherever it matters.
            if (words >> argument) {
                // "SET_SHEDULE 4" is held against iarg as 4, while "WAIT 0.5" is held against farg
                // as 0.5 with gtest's float tolerance.
                if (TakesIntArgument(name))
                    EXPECT_EQ(t->iarg, int32_t(argument)) << row.name << " task " << i;
                else
                    EXPECT_FLOAT_EQ(t->farg, float(argument)) << row.name << " task " << i;
            }
        }
        const std::set<int32_t> interrupts(s->Interrupts().begin(), s->Interrupts().end());
        EXPECT_EQ(interrupts, row.interrupts) << row.name;
    }
    // The set drops repeats, so a row whose id was copied from another makes the size fall below
    // 60.
    EXPECT_EQ(listed.size(), 60u);
    // The gap between the two id ranges must stay empty: asking for any of these 17 ids gives
    // null, not some default schedule.
    for (int32_t id = 13; id <= 29; ++id) EXPECT_EQ(b->GetSchedule(id), nullptr) << id;
}

// A span the next random number is to fall in: [lo, hi).
struct Draw {
    // The lower end counts as inside and the upper end as outside, as the test in SeedFor applies
    // them.
    float lo, hi;
};
// Keeps a draw's place in the list without narrowing it, so that the spans after it would still
// line up with the right draws.
const Draw kAny = {0.0f, 1.0f};

// A state of the program's generator whose next numbers fall in the spans.
uint32_t SeedFor(const std::vector<Draw>& draws) {
    // Tries seeds from 1 upwards and takes the first whose numbers land in all the spans in order.
    // With even draws, spans of 0.5, 0.2 and 0.3 wide fit about 3 seeds in 100, far inside the
    // limit. An empty list accepts seed 1 at once.
    for (uint32_t seed = 1; seed < 200000; ++seed) {
        // Each trial restarts the generator and then uses it up, so on return it stands past the
        // wanted numbers. The caller has to set the returned state again before deciding.
        SetRandomState(seed);
        bool fits = true;
        for (const Draw& d : draws) {
            const float r = RandomUnit();
            if (r < d.lo || r >= d.hi) fits = false;
        }
        if (fits) return seed;
    }
    // Only marks the test failed, because gtest's fatal assertions cannot be used in a function
    // that returns a value. The caller then goes on with seed 1.
    ADD_FAILURE() << "no seed gives those draws";
    return 1;
}

// One decision: the behaviour entered, the conditions set, the draws made.
struct DecisionCase {
    int32_t behaviour;
    std::vector<int32_t> conditions;
    // In the order in which the behaviour draws them; a span in the wrong place constrains a
    // different choice.
    std::vector<Draw> draws;
    int32_t schedule;
    // Printed when the decision differs; it has no effect on the case.
    const char* why;
    // Has a default, like the flag after it, so rows that don't depend on it can leave it out.
    int32_t refMode = 0;
    bool timersDue = false;  // taunt and side-step timers in the past
};

class BehaviourTableTest : public AITest {
protected:
    // The brain of one NPC on open ground, after its first thinks, at 100 s.
    CAI_Brain2* Watcher() {
        Ground();
        Brains(kWatcher);
        CAI_Brain2* b = BrainOf(Npc("g", "watcher", 0, 0, 0));
        Run(0.2f);
        // A large, round time leaves room to put timers in the past. It stands still unless a test
        // moves it, so every timer can be worked out from 100.
        g_TotalTime = 100.0f;
        return b;
    }
    // Enters the behaviour, sets the case's conditions and decides.
    int32_t Decide(CAI_Brain2* b, const DecisionCase& c) {
        // Must come before the timers are set: entering behaviour 8 puts its side-step timer 3 s
        // ahead, which would undo a timer made due earlier. Entering the current behaviour again
        // counts as a new entry.
        b->SetBehaviour(c.behaviour);
        // Drops what the previous case set, so that only this case's conditions hold.
        b->ClearConditions();
        for (int32_t id : c.conditions) b->SetCondition(id);
        b->m_RefMode = c.refMode;
        // When the flag is off the timers are left as the entry or an earlier case set them, not
        // reset.
        if (c.timersDue) b->m_TauntTimer = b->m_SideStepTimer = g_TotalTime - 1.0f;
        // Done last, so that neither the seed search nor a draw made on entry can use up the
        // numbers meant for the decision.
        SetRandomState(SeedFor(c.draws));
        // No frame is run between setting the conditions and this call, so the brain's senses
        // cannot replace them.
        return b->GetBehaviour()->Decide();
    }
};

// Draws that let no taunt through (behaviours 6 and 8 draw for it first).
const Draw kNoTaunt = {0.0f, 0.5f};
// Starts just above the half where the other span stops, so the tests do not settle what a draw of
// exactly 0.5 does.
const Draw kTaunt = {0.5001f, 1.0f};

// Many rows set more conditions than the winning rule needs, to show its rank. In behaviour 1,
// conditions 11 and 3 give schedule 45, but adding 8 gives 11, so damage outranks shooting.
TEST_F(BehaviourTableTest, EachBehaviourDecidesByItsRulesTopToBottom) {
    CAI_Brain2* b = Watcher();
    ASSERT_NE(b, nullptr);
    // All rows share one brain and a clock held at 100, so their order counts. The first sniper
    // row taunts and moves the taunt timer to between 102 and 106; the next draws a taunt too but
    // gets 56, because that timer still runs. Moving or inserting rows there can change the
    // results.
    const std::vector<DecisionCase> cases = {
        {0, {1, 3, 11}, {}, 0, "nothing, whatever holds"},
        {1, {1, 3}, {}, 6, "no ammo, enemy seen: hide and reload"},
        {1, {1, 8, 11}, {}, 7, "no ammo unseen: reload before all else"},
        {1, {8, 11, 3}, {}, 11, "damaged: lateral cover"},
        {1, {11, 3}, {}, 45, "can shoot"},
        {1, {3, 6}, {}, 44, "sees the enemy"},
        {1, {6}, {}, 9, "enemy lost: chase"},
        {1, {}, {}, 0, "nothing else: nothing"},
        {2, {3, 11, 1}, {}, 41, "occupant idles"},
        {3, {}, {}, 48, "wanderer in its hint zone", 1},
        {3, {}, {}, 49, "wanderer patrolling hints", 2},
        {3, {3}, {}, 47, "wanderer among the nodes", 0},
        {4, {27, 3}, {}, 48, "joker outside its zone walks back", 1},
        {4, {11}, {}, 52, "joker without the enemy in sight idles"},
        {4, {3}, {}, 52, "joker whose timer has not run idles"},
        {4, {3}, {}, 44, "joker with the enemy outside its zone faces him", 1},
        {5, {3}, {{0.0f, 0.4f}}, 69, "seeker: quick seek"},
        {5, {}, {{0.4f, 1.0f}, {0.0f, 0.5f}}, 42, "seeker: look right then left"},
        {5, {}, {{0.4f, 1.0f}, {0.5f, 1.0f}}, 73, "seeker: look left then right"},
        {6, {0, 1, 11}, {kTaunt}, 65, "sniper taunts when its timer is due", 0, true},
        {6, {0, 1}, {kTaunt}, 56, "sniper's taunt timer still runs"},
        {6, {0, 1}, {kNoTaunt}, 56, "sniper without a weapon", 0, true},
        {6, {1, 11}, {kNoTaunt}, 43, "sniper reloads"},
        {6, {11, 25, 3}, {kNoTaunt}, 45, "sniper shoots"},
        {6, {25, 3}, {kNoTaunt}, 75, "sniper punches one too close"},
        {6, {3}, {kNoTaunt}, 44, "sniper faces the enemy"},
        {6, {}, {kNoTaunt}, 58, "sniper waits a little"},
        {7, {3, 11}, {}, 46, "hider hides"},
        {8, {0, 1}, {kTaunt}, 65, "fighter taunts when due", 0, true},
        {8, {0, 25}, {kNoTaunt}, 56, "fighter without a weapon"},
        {8, {25, 11}, {kNoTaunt}, 75, "fighter punches one too close"},
        {8, {1}, {kNoTaunt, {0.0f, 0.2f}}, 43, "fighter not stepping aside reloads", 0, true},
        {8, {11}, {kNoTaunt, {0.0f, 0.2f}}, 45, "fighter shoots"},
        {8, {3}, {kNoTaunt, {0.0f, 0.2f}}, 44, "fighter faces"},
        {8, {}, {kNoTaunt, {0.0f, 0.2f}}, 58, "fighter waits"},
        {8, {11}, {kNoTaunt, {0.2001f, 1.0f}, {0.5001f, 1.0f}}, 68, "fighter strafes right first", 0, true},
        {8, {11}, {kNoTaunt, {0.2001f, 1.0f}, {0.0f, 0.5f}}, 67, "fighter strafes left first", 0, true},
        {8, {11, 28}, {kNoTaunt, kAny, kAny}, 45, "fighter's side-step timer runs: no strafe, no leapfrog"},
        {8, {28, 3}, {kNoTaunt, {0.0f, 0.2f}, {0.3001f, 1.0f}, {0.5001f, 1.0f}}, 60, "leapfrog right", 0, true},
        {8, {28, 3}, {kNoTaunt, {0.0f, 0.2f}, {0.3001f, 1.0f}, {0.0f, 0.5f}}, 59, "leapfrog left", 0, true},
        {8, {28, 3}, {kNoTaunt, {0.0f, 0.2f}, {0.0f, 0.3f}}, 44, "no leapfrog this time", 0, true},
        {9, {}, {}, 51, "hunter chases"},
        {10, {3}, {}, 54, "run to the hint"},
        {11, {3}, {}, 55, "follow the entity"},
        {12, {0, 1}, {}, 56, "crouching sniper without a weapon"},
        {12, {1, 11}, {}, 43, "crouching sniper reloads"},
        {12, {11, 3}, {}, 45, "crouching sniper shoots"},
        {12, {3}, {}, 44, "crouching sniper faces"},
        {12, {}, {}, 58, "crouching sniper waits"},
        {13, {7, 1}, {}, 63, "simulated: enemy dead, relax"},
        {13, {1}, {}, 43, "simulated: reload"},
        {13, {3}, {}, 66, "simulated: shoot"},
        {14, {3}, {}, 70, "follow"},
        {15, {3}, {}, 57, "seeking starts by facing the last known place"},
        {16, {1, 3}, {}, 43, "reload"},
        {16, {3}, {}, 74, "shoot at the last known place"},
    };
    for (const DecisionCase& c : cases) {
        // The joker's timer: set at its Enter to now, so "has not run" holds;
        // the cases that need it past move the clock on first.
        EXPECT_EQ(Decide(b, c), c.schedule) << "behaviour " << c.behaviour << ": " << c.why;
    }
}

// One brain goes through all the blocks, and each starts from the clock the one before left: after
// the joker it stays at 113.6.
TEST_F(BehaviourTableTest, TimersAndEntriesCarryStateBetweenDecisions) {
    CAI_Brain2* b = Watcher();
    ASSERT_NE(b, nullptr);
    // The joker jokes once its timer has run out, then waits 11.5 to 12.5 s.
    b->SetBehaviour(4);
    b->ClearConditions();
    b->SetCondition(3);
    b->m_RefMode = 0;
    // The entry at 100 set the joker's timer to that moment, so one second later it has run out.
    g_TotalTime = 101.0f;
    EXPECT_EQ(b->GetBehaviour()->Decide(), 50);
    // The joke at 101 sets the timer to somewhere from 112.5 to 113.5. The times 112.4 and 113.6
    // lie just outside that range, so the checks hold for whatever number was drawn, and no seed
    // is needed.
    g_TotalTime = 112.4f;
    EXPECT_EQ(b->GetBehaviour()->Decide(), 52) << "before 11.5 s";
    g_TotalTime = 113.6f;
    EXPECT_EQ(b->GetBehaviour()->Decide(), 50) << "after 12.5 s";

    // A taunt sets the taunt timer 2 to 6 s ahead: no second taunt before it.
    b->SetBehaviour(6);
    b->ClearConditions();
    // Set after the entry, so the timer is due for the first decision whatever it was before.
    b->m_TauntTimer = g_TotalTime - 1.0f;
    SetRandomState(SeedFor({kTaunt}));
    EXPECT_EQ(b->GetBehaviour()->Decide(), 65);
    EXPECT_GE(b->m_TauntTimer, g_TotalTime + 2.0f);
    EXPECT_LT(b->m_TauntTimer, g_TotalTime + 6.0f);
    // The first decision used up the generator. Giving it the same taunt draw again leaves the
    // timer as the only reason for the different result.
    SetRandomState(SeedFor({kTaunt}));
    EXPECT_EQ(b->GetBehaviour()->Decide(), 58);

    // The fighter's entry holds its side steps for 3 s; a strafe holds them 3 s more.
    b->SetBehaviour(8);
    // Checked before the timer is overwritten on the next line, since this is the value the entry
    // gave.
    EXPECT_FLOAT_EQ(b->m_SideStepTimer, g_TotalTime + 3.0f);
    b->m_SideStepTimer = g_TotalTime - 1.0f;
    // With no condition set, the strafe follows from the due timer and the draws alone.
    b->ClearConditions();
    SetRandomState(SeedFor({kNoTaunt, {0.2001f, 1.0f}, {0.5001f, 1.0f}}));
    EXPECT_EQ(b->GetBehaviour()->Decide(), 68);
    EXPECT_FLOAT_EQ(b->m_SideStepTimer, g_TotalTime + 3.0f);

    // Behaviour 15: face the last known place after each entry, then seek or look.
    b->SetBehaviour(15);
    EXPECT_EQ(b->m_MoveMode, 4);
    EXPECT_TRUE(b->IsAggressive());
    // The first decision after an entry faces the last known place, so no seed is set for it.
    EXPECT_EQ(b->GetBehaviour()->Decide(), 57);
    // The first draw chooses between a small seek (below 0.9) and a wide look; the second chooses
    // the side to begin with, right below 0.5 and left from there. Draws of 0.95 and 0.3 therefore
    // give 42, the look that starts to the right.
    const struct {
        std::vector<Draw> draws;
        int32_t schedule;
    } seeks[] = {{{{0.0f, 0.9f}, {0.0f, 0.5f}}, 71},
                 {{{0.0f, 0.9f}, {0.5f, 1.0f}}, 76},
                 {{{0.9f, 1.0f}, {0.0f, 0.5f}}, 42},
                 {{{0.9f, 1.0f}, {0.5f, 1.0f}}, 73}};
    // No entry happens inside this loop, so none of the four decisions may return to 57.
    for (const auto& s : seeks) {
        SetRandomState(SeedFor(s.draws));
        EXPECT_EQ(b->GetBehaviour()->Decide(), s.schedule);
    }
    b->SetBehaviour(15);
    EXPECT_EQ(b->GetBehaviour()->Decide(), 57) << "again after a new entry";

    // Entries and leavings that set the move mode and stance.
    b->SetBehaviour(5);
    // Behaviour 15 was entered with move mode 4 and an aggressive stance, so both checks here see
    // a real change.
    EXPECT_EQ(b->m_MoveMode, 2);
    EXPECT_FALSE(b->IsAggressive());
    b->SetBehaviour(12);
    EXPECT_EQ(b->m_MoveMode, 5);
    b->SetBehaviour(7);
    EXPECT_EQ(b->m_MoveMode, 2) << "leaving 12";
    // The mode is already 2 at this point. Setting it to 4 by hand makes the next check depend on
    // the change of behaviour putting it back.
    b->m_MoveMode = 4;
    b->SetBehaviour(0);
    EXPECT_EQ(b->m_MoveMode, 2) << "leaving 7";
}

// Sets up its own NPC instead of calling Watcher, because the melee weapon has to be in the spawn
// text. The weapon changes the rules of behaviour 8: conditions 25 and 11 give the punch, 75, in
// the table above but the strike, 62, here.
TEST_F(BehaviourTableTest, AFighterWithAMeleeWeaponClosesInThenStrikes) {
    Ground();
    Brains(kWatcher);
    CEBase* e = Spawn(
        "npc { name g origin { 0 0 0 } angles { 0 0 0 } ai.braintype watcher"
        " entity meleeweapon { name knife itm.id 9 itm.slot 1 hook.bone -1 } }");
    ASSERT_NE(e, nullptr);
    CENPC* npc = static_cast<CENPC*>(e);
    CEBase* player = Player(0, 10);
    CAI_Brain2* b = BrainOf(npc);
    Run(0.2f);
    // Fatal, as the next line reads the weapon's type through this pointer.
    ASSERT_NE(b->CurrentWeapon(), nullptr);
    ASSERT_EQ(b->CurrentWeapon()->GetTypeId(), CEBaseMeleeWeapon::kTypeId);
    // Assigned by hand, so the decisions don't depend on whether the brain has noticed the player
    // in the frames just run.
    b->m_pEnemy = player;
    // Cleared so that finding the player here after the decision proves that Decide stored him.
    b->m_pTargetEntity = nullptr;
    // Decide doesn't read the expected schedule or the text in the case; the comparison uses the
    // number given outside the braces, so both have to be changed together.
    EXPECT_EQ(Decide(b, {8, {26, 11}, {kNoTaunt}, 61, "too far"}), 61);
    EXPECT_EQ(b->m_pTargetEntity, player) << "the enemy becomes the target";
    EXPECT_EQ(Decide(b, {8, {11, 25}, {kNoTaunt}, 62, "in reach"}), 62);
    // Without condition 11 the same closeness leads to a punch instead of a weapon strike.
    EXPECT_EQ(Decide(b, {8, {25}, {kNoTaunt}, 75, "too close"}), 75);
}

}  // namespace
}  // namespace ks_test
