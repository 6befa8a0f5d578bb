// The shipped brains (scripts/ai/brains.c) as the game runs them: what the
// campaign's guards and hunters do when a mate of their squad is hit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ai_fixture.h"
#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_defs.h"
#include "core/ai/squads/ai_squad.h"
#include "core/cmdchan/damageinfo.h"
#include "core/cms/missionai.h"

namespace ks_test {
namespace {

// One squad: a hunter waiting (watch), a guard searching after a lost
// player (search), a guard on its round (patrol), a squad rifleman at its
// post and the mate who is hit. The hit reaches the others at their next
// sense pass: the waiting hunter listens (looks about), the searching guard
// looks about afresh (alert), the rifleman looks about for the shooter
// (alert; a fight would have nobody to fight); the guard on its round keeps
// walking it (its round is what the missions time their players' shots
// by). The unload line counts the three orders. Hits that go on while they
// look about order nothing more.
TEST_F(AITest, TheShippedGuardAndHunterLookAboutWhenASquadMateIsHit) {
    Ground();
    ASSERT_NO_FATAL_FAILURE(ShippedBrains());
    CENPC* hunter = Npc("hunter", "hunter", -4, 0, 0);
    CENPC* searching = Npc("searching", "guard", 0, 0, 0);
    CENPC* walking = Npc("walking", "guard", 4, 0, 0);
    CENPC* mate = Npc("mate", "guard", 0, 4, 0);
    CENPC* posted = Npc("posted", "squad", 4, 4, 0);
    ASSERT_NE(posted, nullptr);
    ASSERT_NE(hunter, nullptr);
    ASSERT_NE(searching, nullptr);
    ASSERT_NE(walking, nullptr);
    ASSERT_NE(mate, nullptr);
    IMissionAI* mission = MissionAI();
    mission->ClearSquads();
    mission->AddSquad("yard");
    for (CENPC* npc : {hunter, searching, walking, mate, posted}) mission->AddSquadMember("yard", npc);
    ASSERT_EQ(g_pSquadManager->FindSquad("yard")->MemberCount(), 5);
    Run(0.3f);
    BrainOf(searching)->SwitchState("search");
    Run(0.3f);
    EXPECT_STREQ(BrainOf(hunter)->GetStateName(), "watch");
    EXPECT_STREQ(BrainOf(searching)->GetStateName(), "search");
    EXPECT_STREQ(BrainOf(walking)->GetStateName(), "patrol");
    EXPECT_STREQ(BrainOf(posted)->GetStateName(), "post");
    EXPECT_EQ(AI_RunRecord().SquadOrders(), 0);

    TDamageInfo hit;
    hit.Init();
    hit.damage = 10.0f;
    mate->OnDamage(&hit);
    ASSERT_FALSE(mate->IsDead());
    Run(0.3f);
    EXPECT_STREQ(BrainOf(hunter)->GetStateName(), "listen");
    EXPECT_STREQ(BrainOf(searching)->GetStateName(), "alert");
    EXPECT_STREQ(BrainOf(walking)->GetStateName(), "patrol");
    EXPECT_STREQ(BrainOf(posted)->GetStateName(), "alert");
    EXPECT_EQ(AI_RunRecord().SquadOrders(), 3);
    for (int i = 0; i < 5; ++i) {
        mate->OnDamage(&hit);
        Run(0.2f);
        EXPECT_STREQ(BrainOf(posted)->GetStateName(), "alert") << i;
    }
    EXPECT_EQ(AI_RunRecord().SquadOrders(), 3);
}

// A squad rifleman looking about for the shooter of his mate (alert, 5 to
// 7 s) is ordered to push as mission 6 orders its second wave: the state
// push, then an attack-move 50 m off. He keeps the order to its end though
// the look about would have run out meanwhile and his mate is hit again on
// the way (nobody in sight, so nothing makes him fight). His mate, ordered
// to the same place while he looks about, without the push, stops where
// he is when his own look about runs out: a change of state drops the order.
TEST_F(AITest, TheShippedSquadRiflemanOrderedToPushKeepsTheOrderToItsEnd) {
    Ground();
    ASSERT_NO_FATAL_FAILURE(ShippedBrains());
    CENPC* pushing = Npc("pushing", "squad", -2, -25, 0);
    CENPC* looking = Npc("looking", "squad", 2, -25, 0);
    CENPC* hit = Npc("hit", "squad", 0, -28, 0);
    ASSERT_NE(pushing, nullptr);
    ASSERT_NE(looking, nullptr);
    ASSERT_NE(hit, nullptr);
    IMissionAI* mission = MissionAI();
    mission->ClearSquads();
    mission->AddSquad("wave");
    for (CENPC* npc : {pushing, looking, hit}) mission->AddSquadMember("wave", npc);
    Run(0.3f);
    TDamageInfo damage;
    damage.Init();
    damage.damage = 5.0f;
    hit->OnDamage(&damage);
    Run(0.3f);
    ASSERT_STREQ(BrainOf(pushing)->GetStateName(), "alert");
    ASSERT_STREQ(BrainOf(looking)->GetStateName(), "alert");

    const float goal[2][3] = {{-2, 0, 25}, {2, 0, 25}};
    mission->SwitchState(pushing, "push");
    for (int i = 0; i < 2; ++i) {
        CENPC* npc = i == 0 ? pushing : looking;
        mission->SetGoalPos(npc, goal[i]);
        mission->ForceSchedule(npc, SHED_S_RUN_TO_SAVEPOSITION_I);
    }
    for (int second = 0; second < 14; ++second) {
        if (second == 2 || second == 8) hit->OnDamage(&damage);
        Run(1.0f);
        EXPECT_STREQ(BrainOf(pushing)->GetStateName(), "push") << second;
    }
    ASSERT_FALSE(hit->IsDead());
    const GxV3d pushed = AI_Position(pushing), stopped = AI_Position(looking);
    EXPECT_LT(std::hypot(pushed.x - goal[0][0], pushed.z - goal[0][2]), 1.0f) << pushed.x << " " << pushed.z;
    EXPECT_GT(std::hypot(stopped.x - goal[1][0], stopped.z - goal[1][2]), 3.0f) << stopped.x << " " << stopped.z;
    EXPECT_GT(stopped.z, -20.0f) << "it went some way before the order was dropped";
}

}  // namespace
}  // namespace ks_test
