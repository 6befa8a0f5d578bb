// Tasks and senses of a brain in a small level: the physics sleep and wake
// tasks switch the NPC's body, a task whose start failed stays current until
// its schedule is interrupted, and "the enemy faces me" follows where the
// player aims (the camera's aim line), not where his body points.
#include <gtest/gtest.h>

#include "ai_fixture.h"
#include "core/ai/brain/ai_schedule.h"
#include "core/entities/physical.h"
#include "core/sys/camera/camera.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/camera/cameramodes.h"

namespace ks_test {
namespace {

const char* const kWatcher = "brain watcher { def_state s state s { behid 0 } }";

TEST_F(AITest, PhysicsSleepAndWakeTasksSwitchTheBodysSleepBit) {
    Ground();
    Brains(kWatcher);
    CENPC* npc = Npc("g", "watcher", 0, 0, 0);
    CAI_Brain2* b = BrainOf(npc);
    ASSERT_NE(b, nullptr);
    Run(0.02f);
    ASSERT_EQ(npc->IsSleeping(), 0);
    const int32_t others = npc->TestFlags(~kBodySleep);
    b->ForceSchedule(SHED_B2_NOTHING);
    CAI_Schedule* head = b->HeadSchedule();
    ASSERT_NE(head, nullptr);
    TAI_Task sleep = {TASK_PHYSICS_SLEEP, 0, 0.0f}, wake = {TASK_PHYSICS_WAKE, 0, 0.0f};
    b->m_pCurrentTask = &sleep;
    EXPECT_EQ(b->StartTask(&sleep), 3);
    EXPECT_EQ(npc->IsSleeping(), 1);
    EXPECT_EQ(head->m_TaskIndex, 1) << "the task completes";
    EXPECT_EQ(b->m_pCurrentTask, nullptr);
    b->m_pCurrentTask = &wake;
    EXPECT_EQ(b->StartTask(&wake), 3);
    EXPECT_EQ(npc->IsSleeping(), 0);
    EXPECT_EQ(head->m_TaskIndex, 2);
    EXPECT_EQ(npc->TestFlags(~kBodySleep), others) << "no other bit changes";
}

TEST_F(AITest, ATaskWhoseStartFailedStaysCurrentUntilTheInterrupt) {
    Ground();
    Brains(kWatcher);
    CENPC* npc = Npc("g", "watcher", 0, 0, 0);
    CAI_Brain2* b = BrainOf(npc);
    Run(0.02f);
    // Taking cover: "SET_SHEDULE 4, FIND_COVER_FROM_ENEMY, ..." interrupted by
    // a failed task (13). Without an enemy the cover search fails at its start.
    ASSERT_EQ(b->ForceSchedule(SHED_TAKE_COVER), 0);
    ASSERT_EQ(b->m_pEnemy, nullptr);
    b->RunSchedule();
    CAI_Schedule* head = b->HeadSchedule();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->GetId(), SHED_TAKE_COVER);
    ASSERT_NE(b->m_pCurrentTask, nullptr) << "the failed start is kept current";
    EXPECT_EQ(b->m_pCurrentTask->id, TASK_FIND_COVER_FROM_ENEMY);
    EXPECT_EQ(head->m_TaskIndex, 1) << "and is not counted done";
    EXPECT_EQ(b->GetCondition(COND_TASK_FAILED), 1);
    // The next think leaves the interrupted schedule with its task.
    b->RunSchedule();
    EXPECT_TRUE(b->HeadSchedule() == nullptr || b->HeadSchedule()->GetId() != SHED_TAKE_COVER);
    EXPECT_TRUE(b->m_pCurrentTask == nullptr || b->m_pCurrentTask->id != TASK_FIND_COVER_FROM_ENEMY);
    EXPECT_EQ(b->GetCondition(COND_TASK_FAILED), 0);
}

// The player at the origin; the camera follows him looking along +z.
class EnemyFacingTest : public AITest {
protected:
    void SetUp() override {
        AITest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        g_pCameraManager = &manager;
        manager.Create(nullptr);
        manager.Init();
    }
    void TearDown() override {
        manager.Destroy();
        g_pCameraManager = nullptr;
        AITest::TearDown();
    }
    CCameraManager manager;
};

TEST_F(EnemyFacingTest, TheEnemyFacesTheNpcWhenThePlayerAimsAtItWhateverHisBody) {
    ASSERT_NE(g_pCamera, nullptr);
    struct Case {
        const char* name;
        float npcZ, npcYaw;  // the NPC on the z axis, facing the player
        float playerYaw;     // the player's body (the camera looks along +z)
        int facing;          // condition 28
    } cases[] = {
        {"aimed at, body turned away", 8, 180, 180, 1},
        {"aimed at, body towards it", 8, 180, 0, 1},
        {"body towards it, aiming away", -8, 0, 180, 0},
        {"behind, aiming away", -8, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Ground();
        Brains(kWatcher);
        CENPC* npc = Npc("g", "watcher", 0, c.npcZ, c.npcYaw);
        // The camera takes the player's heading (+z) when it starts to
        // follow him; then he turns his body alone.
        CEBase* player = Player(0, 0, 0);
        ASSERT_TRUE(npc && player) << c.name;
        manager.SetTarget(dynamic_cast<ICameraTarget*>(player));
        const float turned[3] = {c.playerYaw, 0.0f, 0.0f};
        player->SetAngles(turned);
        TCameraMode follow;
        follow.type = kCamFollow;
        follow.Field(4) = 60;
        follow.Field(5) = -40;
        follow.Field(6) = 45;
        follow.Field(7) = 3;
        manager.SetMode(follow);
        for (int i = 0; i < 20; ++i) {
            RunFrame();
            manager.Frame();
        }
        float angles[3];
        player->GetAngles(angles);
        ASSERT_NEAR(angles[0], c.playerYaw, 1.0f) << c.name << ": the body keeps its heading";
        ASSERT_GT(manager.ViewDir()[2], 0.9f) << c.name << ": the camera looks along +z";
        CAI_Brain2* b = BrainOf(npc);
        ASSERT_EQ(b->m_pEnemy, player) << c.name;
        EXPECT_EQ(b->GetCondition(COND_SEE_ENEMY), 1) << c.name;
        EXPECT_EQ(b->GetCondition(COND_ENEMY_FACING), c.facing) << c.name;
    }
}

}  // namespace
}  // namespace ks_test
