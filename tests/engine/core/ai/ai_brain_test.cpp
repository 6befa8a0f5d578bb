// Brains on a small level: the think cadence and the shared budget, the
// sense pass over scripted situations, tasks, schedules, state changes,
// and a guard that sees the player and shoots while one behind a wall does not.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai_fixture.h"
#include "core/ai/brain/ai_behaviour.h"
#include "core/ai/brain/ai_schedule.h"
#include "core/ai/brain/ai_state.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "core/ai/squads/ai_squad.h"
#include "core/cmdchan/damageinfo.h"
#include "core/cms/missionai.h"
#include "core/sys/world/mapfile.h"
#include "core/entities/items.h"
#include "graphics/gxv3dops.h"

namespace ks_test {
namespace {

const char* const kWatcher = "brain watcher { def_state s state s { behid 0 } }";

// Every behaviour id below the count has its behaviour, of that id, and the
// id past the last has none; the brains file takes the last id, and a brain
// whose state names it acts in it. (The count follows from the ids, and the
// table of behaviours must have a row for each: a behaviour added to the
// ids alone does not build.)
TEST_F(AITest, EveryBehaviourIdHasItsBehaviourAndABrainActsInTheLast) {
    const int32_t last = kAIBehaviourCount - 1;
    EXPECT_EQ(last, kBehaviourShootLast) << "the last id of ai_defs.h";
    const std::string said = Brains("brain last { def_state s state s { behid " + std::to_string(last) + " } }");
    EXPECT_EQ(said.find("outside"), std::string::npos) << said;
    CENPC* npc = Npc("g", "last", 0, 0, 0);
    CAI_Brain2* brain = BrainOf(npc);
    ASSERT_NE(brain, nullptr);
    for (int32_t id = 0; id < kAIBehaviourCount; ++id) {
        CAI_Behaviour* behaviour = CreateBehaviour(brain, id);
        ASSERT_NE(behaviour, nullptr) << id;
        EXPECT_EQ(behaviour->GetId(), id);
        delete behaviour;
    }
    EXPECT_EQ(CreateBehaviour(brain, kAIBehaviourCount), nullptr);
    EXPECT_EQ(CreateBehaviour(brain, -1), nullptr);
    RunFrame();  // the first frame thinks
    ASSERT_NE(brain->GetBehaviour(), nullptr);
    EXPECT_EQ(brain->GetBehaviour()->GetId(), last);
}

TEST_F(AITest, ABrainThinksAtMostEveryTenthOfASecond) {
    Brains(kWatcher);
    CENPC* npc = Npc("g", "watcher", 0, 0, 0);
    ASSERT_NE(BrainOf(npc), nullptr);
    std::vector<float> thinks;
    for (int i = 0; i < 50; ++i) {
        RunFrame();
        const float last = BrainOf(npc)->m_LastThinkTime;
        if (thinks.empty() || thinks.back() != last) thinks.push_back(last);
    }
    ASSERT_GE(thinks.size(), 8u);
    EXPECT_FLOAT_EQ(thinks[0], 0.02f) << "the first frame thinks";
    for (size_t i = 1; i < thinks.size(); ++i) {
        EXPECT_GE(thinks[i] - thinks[i - 1], 0.1f - 1e-4f) << i;
        EXPECT_LE(thinks[i] - thinks[i - 1], 0.12f + 1e-4f) << i;
    }
}

// The beat is a tenth of a second of game time whatever the frame time: at
// 0.03 and 0.04 s frames no think falls on a tenth, yet three seconds still
// hold thirty thinks (not the 25 of a think every 0.12 s), each on the
// first frame at or past its beat.
TEST_F(AITest, TheThinkBeatKeepsATenthOfASecondAtEveryFrameTime) {
    Brains(kWatcher);
    for (const float frame : {0.01f, 0.02f, 0.03f, 0.04f, 0.05f}) {
        SCOPED_TRACE(frame);
        g_FrameTime = frame;
        CENPC* npc = Npc("g" + std::to_string(int(frame * 100)), "watcher", 0, 0, 0);
        ASSERT_NE(BrainOf(npc), nullptr);
        const float start = g_TotalTime;
        std::vector<float> thinks;  // the frames' times that thought
        float last = BrainOf(npc)->m_LastThinkTime;
        while (g_TotalTime - start < 3.0f - frame / 2) {
            RunFrame();
            if (BrainOf(npc)->m_LastThinkTime != last) {
                last = BrainOf(npc)->m_LastThinkTime;
                thinks.push_back(g_TotalTime);
            }
        }
        EXPECT_EQ(thinks.size(), 30u);
        for (size_t i = 1; i < thinks.size(); ++i) {
            // On the first frame at or past the beat: thinks[0] + i tenths.
            const float beat = thinks[0] + 0.1f * float(i);
            EXPECT_GE(thinks[i], beat - 2e-3f) << i;
            EXPECT_LT(thinks[i], beat + frame - 2e-3f) << i;
        }
    }
}
// Every reading of the clock advances it 0.01 s: a think measures its
// navigator (0.01), its senses (0.01) and one schedule step (0.01), then
// stops, since 0.03 > 0.02. The first brain of a frame always thinks; once
// 0.03 is spent the rest wait, and the next frame the first brain that has
// not thought yet goes.
TEST_F(AITest, TheSharedBudgetCutsTheFrameAndSkippedBrainsThinkNext) {
    Brains(kWatcher);
    std::vector<CENPC*> npcs;
    for (int i = 0; i < 5; ++i) npcs.push_back(Npc("g" + std::to_string(i), "watcher", float(i) * 2, 0, 0));
    AIManualClock::Step() = 0.01;
    AI_ResetBudget();
    for (int frame = 1; frame <= 5; ++frame) {
        RunFrame();
        for (int i = 0; i < 5; ++i) {
            const float last = BrainOf(npcs[size_t(i)])->m_LastThinkTime;
            if (i < frame)
                EXPECT_FLOAT_EQ(last, 0.02f * float(i + 1)) << "frame " << frame << " brain " << i;
            else
                EXPECT_FLOAT_EQ(last, -1.0f) << "frame " << frame << " brain " << i;
        }
    }
    EXPECT_EQ(AI_BudgetSkips(), 4 + 3 + 2 + 1);
    EXPECT_GT(AI_BudgetSpent(), 0.02f);
}

TEST_F(AITest, AIEnableStopsEveryBrain) {
    Brains(kWatcher);
    CENPC* npc = Npc("g", "watcher", 0, 0, 0);
    g_pAI->OnEditorCommand(3);
    Run(0.5f);
    EXPECT_FLOAT_EQ(BrainOf(npc)->m_LastThinkTime, -1.0f);
    g_pAI->OnEditorCommand(3);
    Run(0.1f);
    EXPECT_GT(BrainOf(npc)->m_LastThinkTime, 0.0f);
}

struct SightCase {
    const char* name;
    float px, pz;    // the player (the NPC stands at the origin facing +z)
    bool wall;       // a wall across z = 5
    bool seen;       // conditions 3 (see enemy) after two thinks
    int zone;        // the aim zone
    bool nearEnemy;  // condition 23
};

TEST_F(AITest, TheSensePassSeesThePlayerByViewAndLine) {
    const SightCase cases[] = {
        {"ahead in view", 0, 10, false, true, 2, false},
        {"ahead behind a wall", 0, 10, true, false, 0, false},
        {"behind, far", 0, -10, false, false, 0, false},
        {"off to the side past half the view", 10, 4, false, false, 0, false},
        {"behind but within 5", 0, -3, false, true, 2, true},
        {"ahead and close", 1, 3, false, true, 2, true},
    };
    for (const SightCase& c : cases) {
        TearDown();
        SetUp();
        Ground(c.wall ? WallAcross(-10, 10, 5) : std::vector<std::vector<GxV3d>>{});
        Brains(kWatcher);
        CENPC* npc = Npc("g", "watcher", 0, 0, 0);
        Player(c.px, c.pz);
        Run(0.3f);  // three thinks: candidate, then enemy
        CAI_Brain2* b = BrainOf(npc);
        EXPECT_EQ(b->GetCondition(COND_SEE_ENEMY), c.seen ? 1 : 0) << c.name;
        EXPECT_EQ(b->m_pEnemy != nullptr, c.seen) << c.name;
        EXPECT_EQ(b->m_AimZone, c.zone) << c.name;
        EXPECT_EQ(b->GetCondition(COND_ENEMY_NEAR), c.nearEnemy ? 1 : 0) << c.name;
        EXPECT_EQ(b->GetCondition(COND_ENEMY_NOT_NEAR), c.nearEnemy ? 0 : 1) << c.name;
    }
}

TEST_F(AITest, TheFirstSightIsACandidateAndTheNextTheEnemy) {
    Ground();
    Brains(kWatcher);
    CENPC* npc = Npc("g", "watcher", 0, 0, 0);
    CEBase* player = Player(0, 8);
    CAI_Brain2* b = BrainOf(npc);
    RunFrame();
    EXPECT_EQ(b->GetCondition(COND_NEW_ENEMY), 1);
    EXPECT_EQ(b->m_pCandidate, player);
    EXPECT_EQ(b->m_pEnemy, nullptr);
    EXPECT_EQ(b->GetCondition(COND_ENEMY_DEAD), 1) << "no enemy yet";
    Run(0.12f);
    EXPECT_EQ(b->m_pEnemy, player);
    EXPECT_EQ(b->GetCondition(COND_NEW_ENEMY), 0);
    EXPECT_EQ(b->GetCondition(COND_SEE_ENEMY), 1);
    EXPECT_EQ(b->GetCondition(COND_ENEMY_DEAD), 0);
    EXPECT_EQ(b->m_LastKnown.size(), 1u);
    EXPECT_FLOAT_EQ(b->m_LastKnown[0].z, 8.0f);
    EXPECT_FLOAT_EQ(b->Senses()->m_FieldOfView, 360.0f) << "alerted, it looks all around";
}

TEST_F(AITest, EventsFollowTheEnemyInAndOutOfSightAndReach) {
    Ground(WallAcross(-2, 2, 12));
    Brains(kWatcher);
    CENPC* npc = Npc("g", "watcher", 0, 0, 0);
    CEBase* player = Player(0, 8);
    CAI_Brain2* b = BrainOf(npc);
    AIEventLog log;
    b->AddEventSink(&log);
    auto place = [&](float x, float z) {
        const float p[3] = {x, 0, z};
        player->SetPosition(p);
        Run(0.2f);
    };
    Run(0.2f);
    place(0, 3);   // near
    place(0, 14);  // behind the wall
    place(0, 14);
    place(0, 8);  // seen again, not near
    const std::vector<std::string> want = {"ON_SEE_ENEMY", "ON_MINDIST_ENTER", "ON_LOST_ENEMY", "ON_SEE_ENEMY",
                                           "ON_MINDIST_QUIT"};
    EXPECT_EQ(log.events, want);
    // Last known positions: one per sighting, newest first, at most five.
    for (int i = 0; i < 7; ++i) place(float(i) * 0.1f, 8);
    ASSERT_EQ(b->m_LastKnown.size(), 5u);
    EXPECT_NEAR(b->m_LastKnown[0].x, 0.6f, 1e-5f);
    for (size_t i = 1; i < 5; ++i) EXPECT_LE(b->m_LastKnown[i].x, b->m_LastKnown[i - 1].x) << i;
    EXPECT_GE(b->m_LastKnown[4].x, 0.35f) << "older sightings are dropped";
}

TEST_F(AITest, HurtAndEmptyClipConditions) {
    Ground();
    Brains(kWatcher);
    CENPC* empty = Npc("e", "watcher", 0, 0, 0, 0);
    CENPC* unarmed = Npc("u", "watcher", 4, 0, 0, -1);
    empty->SelectWeapon(1);
    CAI_Brain2* b = BrainOf(empty);
    AIEventLog log;
    b->AddEventSink(&log);
    int passes = 0;
    float last = -1.0f;
    // Steps frame by frame until the given number of sense passes has run.
    auto runPasses = [&](int n) {
        for (int target = passes + n; passes < target;) {
            RunFrame();
            if (b->m_LastThinkTime != last) {
                last = b->m_LastThinkTime;
                ++passes;
            }
        }
    };
    runPasses(1);
    b->AddDamage(5.0f);
    runPasses(1);
    EXPECT_EQ(b->GetCondition(COND_NO_WEAPON), 0);
    EXPECT_EQ(b->GetCondition(COND_NO_AMMO), 1);
    EXPECT_EQ(b->GetCondition(COND_DAMAGED), 1);
    runPasses(1);
    EXPECT_EQ(b->GetCondition(COND_DAMAGED), 0) << "damage counts for one pass";
    EXPECT_EQ(log.Count("ON_NO_AMMO"), 3) << "raised on every pass";
    EXPECT_EQ(BrainOf(unarmed)->GetCondition(COND_NO_WEAPON), 1);
    EXPECT_EQ(BrainOf(unarmed)->GetCondition(COND_NO_AMMO), 0);
}

// The reach of a weapon, set as a case needs it: the weapon's own fields,
// which the brain reads.
struct WeaponReach : CEBaseItem {
    static void Set(CEBaseItem* weapon, float nearest, float farthest) {
        weapon->*(&WeaponReach::m_AIMinRange) = nearest;
        weapon->*(&WeaponReach::m_AIMaxRange) = farthest;
    }
};

struct ReachCase {
    const char* name;
    bool melee;
    float nearest, farthest;  // the reach the case gives the weapon (< 0: as made)
    float distance;           // the player's, straight ahead
    bool tooClose, tooFar;    // conditions 25 and 26
};

// The enemy is too close or too far by the reach of the weapon in hand: a
// rifle's 1.6 to 100 m and a melee weapon's 0.2 to 1.9 m as made, and any
// other reach a weapon has. Too close or too far, the brain cannot shoot.
TEST_F(AITest, TheEnemyIsTooCloseOrTooFarByTheReachOfTheWeaponInHand) {
    const ReachCase cases[] = {
        {"a rifle at 3 m", false, -1, -1, 3, false, false},
        {"a rifle at 1.2 m", false, -1, -1, 1.2f, true, false},
        {"a melee weapon at 3 m", true, -1, -1, 3, false, true},
        {"a melee weapon at 1.2 m", true, -1, -1, 1.2f, false, false},
        {"a rifle that reaches 2 m, at 3 m", false, 1.6f, 2, 3, false, true},
        {"a rifle kept beyond 4 m, at 3 m", false, 4, 100, 3, true, false},
        {"a melee weapon that reaches 5 m, at 3 m", true, 0.2f, 5, 3, false, false},
        {"a melee weapon kept beyond 1 m, at 0.8 m", true, 1, 1.9f, 0.8f, true, false},
    };
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Ground();
        Brains(kWatcher);
        const std::string weapon = c.melee ? "meleeweapon { name knife itm.id 9" : "weapon { name rifle itm.id 1";
        CEBase* e = Spawn("npc { name g origin { 0 0 0 } angles { 0 0 0 } ai.braintype watcher entity " + weapon +
                          " itm.slot 1 itm.clipsize 1 hook.bone -1 } }");
        ASSERT_NE(e, nullptr);
        CENPC* npc = static_cast<CENPC*>(e);
        npc->SelectWeapon(1);
        CAI_Brain2* b = BrainOf(npc);
        ASSERT_NE(b->CurrentWeapon(), nullptr);
        ASSERT_EQ(b->CurrentWeapon()->GetTypeId() == CEBaseMeleeWeapon::kTypeId, c.melee);
        if (c.nearest >= 0) WeaponReach::Set(b->CurrentWeapon(), c.nearest, c.farthest);
        Player(0, c.distance);
        Run(0.3f);  // three thinks: candidate, then enemy
        ASSERT_EQ(b->GetCondition(COND_SEE_ENEMY), 1);
        EXPECT_EQ(b->GetCondition(COND_ENEMY_TOO_CLOSE), c.tooClose ? 1 : 0);
        EXPECT_EQ(b->GetCondition(COND_ENEMY_TOO_FAR), c.tooFar ? 1 : 0);
        EXPECT_EQ(b->GetCondition(COND_CAN_SHOOT), c.tooClose || c.tooFar ? 0 : 1);
    }
}

TEST_F(AITest, NoisesWithinTheirReachAreHeard) {
    Ground();
    Brains(kWatcher);
    CENPC* near = Npc("n", "watcher", 0, 0, 0);
    CENPC* far = Npc("f", "watcher", 25, 0, 0);
    const float shot[3] = {0, 1, 10};
    g_pAI->AddNoise(1, shot, 20.0f, 0.5f);
    RunFrame();
    EXPECT_EQ(BrainOf(near)->GetCondition(COND_HEAR_NOISE), 1);
    EXPECT_EQ(BrainOf(far)->GetCondition(COND_HEAR_NOISE), 0) << "26.9 m away, beyond 20";
    Run(0.6f);
    EXPECT_EQ(BrainOf(near)->GetCondition(COND_HEAR_NOISE), 0) << "the noise is over";
}

struct TaskCase {
    const char* name;
    TAI_Task task;
    int32_t result;
    bool failed;    // condition 13 after the start
    bool advanced;  // the head's task index moved on
};

TEST_F(AITest, TaskStartsGiveTheirResults) {
    Ground();
    Brains(kWatcher);
    CENPC* npc = Npc("g", "watcher", 0, 0, 0);
    const TaskCase cases[] = {
        {"stop moving", {TASK_STOP_MOVING, 0, 0}, 3, false, true},
        {"set schedule", {TASK_SET_SHEDULE, 5, 5}, 3, false, true},
        {"wait", {TASK_WAIT, 0, 1}, 1, false, false},
        {"wait infinite", {TASK_WAIT_INFINITE, 0, 0}, 0, false, false},
        {"patrol hints", {TASK_PATROL_HINTS, 0, 0}, 2, true, false},
        {"random node of an empty network", {TASK_GET_PATH_TO_RANDOM_NODE, 0, 0}, 2, true, false},
        {"face hint without hint", {TASK_FACE_HINT, 0, 0}, 2, true, false},
        {"store enemy position without enemy", {TASK_STORE_ENEMY_POSITION, 0, 0}, 2, true, false},
        {"path to last known without any", {TASK_GET_PATH_TO_ENEMY_LKP, 0, 0}, 2, true, false},
        {"path to save position", {TASK_GET_PATH_TO_SAVEPOSITION, 0, 0}, 3, false, true},
        {"set condition 20", {TASK_SET_CONDITION, 20, 20}, 3, false, true},
        {"crouch", {TASK_CROUCH, 0, 0}, 3, false, true},
        {"set fov", {TASK_SETFOV, 300, 300}, 1, false, true},
        {"punch", {TASK_PUNCH, 0, 0}, 3, false, false},
    };
    CAI_Brain2* b = BrainOf(npc);
    Run(0.02f);
    for (const TaskCase& c : cases) {
        b->ForceSchedule(SHED_B2_NOTHING);
        b->SetGoalPos(GxV3d{3, 0, 3});
        CAI_Schedule* head = b->HeadSchedule();
        ASSERT_NE(head, nullptr);
        TAI_Task task = c.task;
        b->m_pCurrentTask = &task;
        EXPECT_EQ(b->StartTask(&task), c.result) << c.name;
        EXPECT_EQ(b->GetCondition(COND_TASK_FAILED), c.failed ? 1 : 0) << c.name;
        EXPECT_EQ(head->m_TaskIndex, c.advanced ? 1 : 0) << c.name;
        if (c.task.id == TASK_SET_CONDITION) {
            EXPECT_EQ(b->GetCondition(COND_STATE_TIMEOUT), 1);
        }
        if (c.task.id == TASK_SET_SHEDULE) {
            EXPECT_EQ(b->m_NextSchedule, 5);
        }
    }
    EXPECT_EQ(b->m_MoveMode, kMoveCrouched);
    EXPECT_FLOAT_EQ(b->Senses()->m_FieldOfView, 300.0f);
}

TEST_F(AITest, TurnsTakeTheirTimeAndSmallTurnsAreSlower) {
    Ground();
    Brains(kWatcher);
    CENPC* npc = Npc("g", "watcher", 0, 0, 0);
    CAI_Brain2* b = BrainOf(npc);
    Run(0.02f);
    b->ForceSchedule(SHED_B2_NOTHING);
    struct {
        int32_t id;
        float degrees, seconds;
    } turns[] = {{TASK_TURN_RIGHT, 60, 60.0f / 140.0f},
                 {TASK_TURN_RIGHT, 30, 30.0f / 140.0f * 1.4f},
                 {TASK_TURN_LEFT, 15, 15.0f / 140.0f * 1.4f * 1.4f},
                 {TASK_TURN_RIGHT, 10, 10.0f / 140.0f * 1.4f * 1.4f * 1.4f},
                 {TASK_TURN_LEFT, 90, 90.0f / 140.0f}};
    for (const auto& t : turns) {
        const GxV3d before = b->m_Facing;
        TAI_Task task = {t.id, int32_t(t.degrees), t.degrees};
        EXPECT_EQ(b->StartTask(&task), 1);
        EXPECT_NEAR(b->m_TaskTime - g_TotalTime, t.seconds, 1e-5f) << t.degrees;
        const float cosine = GxV3dDot(before, b->m_Facing);
        EXPECT_NEAR(cosine, std::cos(t.degrees * 3.14159265f / 180.0f), 1e-4f) << t.degrees;
        // Right turns go from +z toward -x (the character's own right).
        const float side = GxV3dCross(before, b->m_Facing).y;
        EXPECT_EQ(side < 0, t.id == TASK_TURN_RIGHT) << t.degrees;
    }
}

TEST_F(AITest, InterruptsLeaveASchedulePushingItsFailSchedule) {
    Ground();
    Brains(kWatcher);
    CENPC* npc = Npc("g", "watcher", 0, 0, 0);
    CAI_Brain2* b = BrainOf(npc);
    Run(0.02f);
    b->SetCondition(COND_SEE_ENEMY);
    EXPECT_EQ(b->ForceSchedule(SHED_PATROL), 0);
    EXPECT_EQ(b->GetCondition(COND_SEE_ENEMY), 0) << "forcing clears every condition";
    EXPECT_EQ(b->CheckQueue(), 0);
    b->m_FailSchedule = SHED_B2_IDLE;
    b->SetCondition(COND_NEW_ENEMY);
    EXPECT_EQ(b->CheckQueue(), 2);
    ASSERT_NE(b->HeadSchedule(), nullptr);
    EXPECT_EQ(b->HeadSchedule()->GetId(), SHED_B2_IDLE);
    EXPECT_EQ(b->m_FailSchedule, -1);
    // Schedules 13..29 do not exist: forcing one is refused and changes nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(b->ForceSchedule(20), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no schedule 20"), std::string::npos);
    EXPECT_EQ(b->HeadSchedule()->GetId(), SHED_B2_IDLE);
    // A schedule with no tasks is done at the next queue check.
    b->ForceSchedule(SHED_FACE_ENEMY);
    b->m_NextSchedule = SHED_B2_NOTHING;
    EXPECT_EQ(b->CheckQueue(), 3);
    EXPECT_EQ(b->HeadSchedule()->GetId(), SHED_B2_NOTHING);
}

TEST_F(AITest, StatesTimeOutAndTakeTheFirstTransitionThatHolds) {
    Ground();
    Brains(
        "brain t { def_state a state a { behid 0 continuance 4 conditions { 20 b } } "
        "state b { behid 2 conditions { 8 c 3 d } } state c { behid 0 } state d { behid 0 } "
        "state okucher { behid 16 continuance 10 conditions { 20 b } } }");
    CENPC* npc = Npc("g", "t", 0, 0, 0);
    CAI_Brain2* b = BrainOf(npc);
    ASSERT_STREQ(b->GetStateName(), "a");
    float switched = -1;
    for (int i = 0; i < 300 && switched < 0; ++i) {
        RunFrame();
        if (std::string(b->GetStateName()) == "b") switched = g_TotalTime;
    }
    EXPECT_GT(switched, 4.0f);
    EXPECT_LE(switched, 4.0f + 0.12f + 1e-4f) << "at think resolution";
    EXPECT_EQ(b->GetBehaviour()->GetId(), 2);
    EXPECT_EQ(b->m_RunFlag, 0) << "behaviour 2 walks";
    b->m_DamageTaken = 1.0f;
    Player(0, 6);
    Run(0.4f);
    EXPECT_STREQ(b->GetStateName(), "c") << "8 comes before 3 in the list";
    // "okucher" times out after 1 to 5 s whatever its file says.
    b->SwitchState("okucher");
    const float entered = g_TotalTime;
    for (int i = 0; i < 400 && std::string(b->GetStateName()) == "okucher"; ++i) RunFrame();
    EXPECT_GE(g_TotalTime - entered, 1.0f);
    EXPECT_LE(g_TotalTime - entered, 5.0f + 0.12f);
}

TEST_F(AITest, ABrainWithoutItsDefinitionOrDefaultStandsIdle) {
    Ground();
    Brains("brain lost { def_state nowhere state s { behid 0 } }");
    testing::internal::CaptureStderr();
    CENPC* missing = Npc("m", "nobody", 0, 0, 0);
    CENPC* lost = Npc("l", "lost", 3, 0, 0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("CAI_Brain2::Init(): couldn't find brain 'nobody' for 'm'"), std::string::npos) << out;
    EXPECT_NE(out.find("couldn't find state 'nowhere' for 'l'"), std::string::npos) << out;
    Player(0, 6);
    Run(0.5f);
    EXPECT_EQ(BrainOf(missing)->GetStateResolver(), nullptr);
    EXPECT_EQ(BrainOf(lost)->GetStateName(), nullptr);
    EXPECT_EQ(BrainOf(missing)->HeadSchedule(), nullptr) << "no schedules run";
    EXPECT_EQ(BrainOf(missing)->GetCondition(COND_SEE_ENEMY), 1) << "but it senses";
}

// The sample guard brain: one guard in view of the player turns to him,
// raises its weapon and fires; one behind a wall never sees him, but hears
// the shots and looks about.
TEST_F(AITest, AGuardThatSeesThePlayerTurnsAimsAndFiresOneBehindAWallDoesNot) {
    Ground(WallAcross(-5, 3, 12));
    ASSERT_NO_FATAL_FAILURE(ShippedBrains());
    ASSERT_NE(g_pAI->FindBrainDef("guard"), nullptr);
    CENPC* seeing = Npc("seeing", "guard", -6, 0, 0, 30);
    CENPC* hidden = Npc("hidden", "guard", -1, 16, 180, 30);
    seeing->SelectWeapon(1);
    hidden->SelectWeapon(1);
    // The player stands ahead of the first guard, off its line by 30 degrees,
    // and behind a wall ahead of the second.
    Player(-6 + 5, 8.66f);
    Run(3.0f);
    CAI_Brain2* s = BrainOf(seeing);
    CAI_Brain2* h = BrainOf(hidden);
    EXPECT_STREQ(s->GetStateName(), "fight");
    EXPECT_GT(s->Driver()->m_FireCount, 0) << "it fired";
    EXPECT_TRUE(s->IsAggressive()) << "its weapon is raised";
    const GxV3d toPlayer = GxV3dUnit(GxV3d{5, 0, 8.66f});
    const GxV3d facing = s->Driver()->GetDirection();
    EXPECT_GT(GxV3dDot(facing, toPlayer), 0.99f) << "it turned to the player";
    // The other guard heard the shots and looks about, but never saw or shot.
    EXPECT_STREQ(h->GetStateName(), "alert");
    EXPECT_EQ(h->Driver()->m_FireCount, 0);
    EXPECT_EQ(h->m_pEnemy, nullptr);
}

}  // namespace
}  // namespace ks_test

namespace ks_test {
namespace {

// The sample level with its own AI (the map's col_data makes it from the
// sample brains): the player walks up in front of the dock; the guard on the
// dock turns to him and shoots; the hunter, standing by the hut with its back
// to him, hears the shots, looks about, sees him, runs at him and shoots.
TEST_F(AITest, OnTheSampleLevelTheGuardShootsAndTheHunterRuns) {
    std::string out;
    ASSERT_NO_FATAL_FAILURE(LoadSampleLevelWithItsAI(&out));
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_GT(g_pAI->GetNodeNetwork()->NodeCount(), 0) << out;
    auto* guard = static_cast<CENPC*>(g_pGame->FindCharacterByName("guard_dock"));
    auto* hunter = static_cast<CENPC*>(g_pGame->FindCharacterByName("guard_crates"));
    const float huntFrom[3] = {28.0f, 0.0f, 8.0f};
    if (hunter) hunter->SetPosition(huntFrom);
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(hunter, nullptr);
    ASSERT_NE(g_pPlayer, nullptr);
    // Until the player comes, the guard walks its round and the hunter waits.
    const float hidden[3] = {-20.0f, 0.0f, -12.0f};
    g_pPlayer->SetPosition(hidden);
    Run(1.0f);
    EXPECT_STREQ(BrainOf(guard)->GetStateName(), "patrol");
    EXPECT_STREQ(BrainOf(hunter)->GetStateName(), "watch");
    // The player steps into the open yard in front of the dock, tough
    // enough to live through the run.
    g_pPlayer->SetMaxHealth(100000.0f);
    g_pPlayer->SetHealth(100000.0f);
    const float spot[3] = {19.0f, 0.0f, 10.5f};
    g_pPlayer->SetPosition(spot);
    const float huntStart[3] = {28.0f, 0.0f, 8.0f};
    // Until the hunter fires (his looking about may miss the player the
    // first time), at most 20 s.
    bool heard = false;
    for (int i = 0; i < 1000 && BrainOf(hunter)->Driver()->m_FireCount == 0; ++i) {
        RunFrame();
        heard = heard || !g_pAI->Noises().empty();
    }
    CAI_Brain2* g = BrainOf(guard);
    EXPECT_EQ(g->m_pEnemy, static_cast<CEBase*>(g_pPlayer));
    EXPECT_GT(g->Driver()->m_FireCount, 0) << "the guard fired";
    EXPECT_LT(g_pPlayer->GetHealth(), 100000.0f) << "and hit";
    EXPECT_TRUE(heard) << "its shots were noises";
    const GxV3d toPlayer = GxV3dUnit(GxV3dSub(AI_Position(g_pPlayer), AI_Position(guard)));
    EXPECT_GT(GxV3dDot(g->Driver()->GetDirection(), GxV3dUnit(GxV3d{toPlayer.x, 0, toPlayer.z})), 0.95f);
    CAI_Brain2* h = BrainOf(hunter);
    EXPECT_EQ(h->m_pEnemy, static_cast<CEBase*>(g_pPlayer));
    const GxV3d now = AI_Position(hunter);
    const float before = GxV3dLength(GxV3dSub(GxV3d{huntStart[0], 0, huntStart[2]}, GxV3d{spot[0], 0, spot[2]}));
    const float after = GxV3dLength(GxV3dSub(GxV3d{now.x, 0, now.z}, GxV3d{spot[0], 0, spot[2]}));
    EXPECT_LT(after, before - 2.0f) << "the hunter ran at the player (" << now.x << ", " << now.z << ")";
    EXPECT_STREQ(h->GetStateName(), "shoot");
    EXPECT_GT(h->Driver()->m_FireCount, 0);
}

}  // namespace
}  // namespace ks_test

namespace ks_test {
namespace {

// The mission runtime's squad calls (IMissionAI) fill the level's squad
// manager; when one member dies (it leaves its squad), its mate's next sense
// pass sets the squad alert (condition 21) once, and an unknown squad name
// adds no one.
TEST_F(AITest, MissionSquadsReachTheManagerAndAMateLearnsOfADeath) {
    Ground();
    Brains("brain idle { def_state s state s { behid 0 } }");
    CENPC* left = Npc("left", "idle", -2, 0, 0);
    CENPC* right = Npc("right", "idle", 2, 0, 0);
    CENPC* loner = Npc("loner", "idle", 6, 0, 0);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    IMissionAI* mission = MissionAI();
    ASSERT_TRUE(mission->HasSquadManager());
    mission->ClearSquads();
    mission->AddSquad("yard");
    mission->AddSquadMember("yard", left);
    mission->AddSquadMember("yard", right);
    mission->AddSquadMember("nowhere", loner);
    CAI_Squad* yard = g_pSquadManager->FindSquad("yard");
    ASSERT_NE(yard, nullptr);
    EXPECT_EQ(yard->MemberCount(), 2);
    EXPECT_EQ(loner->GetSquad(), nullptr);
    Run(0.3f);
    EXPECT_EQ(BrainOf(right)->GetCondition(COND_SQUAD_ALERT), 0);
    TDamageInfo kill;
    kill.Init();
    kill.damage = 1000.0f;
    left->OnDamage(&kill);
    ASSERT_TRUE(left->IsDead());
    EXPECT_EQ(yard->MemberCount(), 1);
    // A tenth of a second holds one think.
    Run(0.1f);
    EXPECT_EQ(BrainOf(right)->GetCondition(COND_SQUAD_ALERT), 1) << "a mate lost since the last pass";
    Run(0.1f);
    EXPECT_EQ(BrainOf(right)->GetCondition(COND_SQUAD_ALERT), 0) << "only once";
}

}  // namespace
}  // namespace ks_test
