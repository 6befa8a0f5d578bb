// The shipped club in the sample level: a watchman who carries it
// ("scripts/chars/club.c", a blow of 10, one a second at most) runs at the
// player, strikes him from arm's length and takes the health a blow is
// worth; a blow at someone 2 m away is made and deals nothing. A picture of
// the watchman with the club in his hand is kept as an artifact and compared
// with its reference.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_defs.h"
#include "core/cmdchan/damageinfo.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/entities/npcbrain.h"
#include "core/game/game.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"
#include "level_fixture.h"

namespace {

// The club's blow by its definition: damage 10 times a random factor in
// [0.85, 1.15), times the holder's damage factor (1 outside the missions).
constexpr float kBlowLeast = 8.5f;
constexpr float kBlowMost = 11.5f;
constexpr float kCoolDown = 1.0f;

float Flat(CEBase* a, CEBase* b) {
    float p[3], q[3];
    a->GetPosition(p);
    b->GetPosition(q);
    return std::hypot(p[0] - q[0], p[2] - q[2]);
}

class MeleeLevelTest : public ks_test::SampleLevelTest {
protected:
    // The sample level with its own people put down (their shots would mix
    // with the blows), the player standing on the road south of the yard's
    // gate, and a watchman with the shipped club `away` metres south of him,
    // facing him.
    CENPC* StartWithWatchman(float away) {
        StartLevel();
        if (HasFatalFailure()) return nullptr;
        SetRandomState(4711);
        std::vector<CEBase*> people;
        for (int32_t i = 0; i < g_pGame->Characters().Count(); ++i)
            if (g_pGame->Characters()[i]->GetTypeId() == CENPC::kTypeId) people.push_back(g_pGame->Characters()[i]);
        for (CEBase* npc : people) {
            TDamageInfo hit;
            hit.Init();
            hit.damage = 1000.0f;
            static_cast<CENPC*>(npc)->OnDamage(&hit);
        }
        RunFor(1.5f);
        const float at[3] = {24.0f, 0.0f, -5.0f};
        g_pPlayer->SetPosition(at, 0);
        const std::string text =
            "npc\n{\n name watchman\n vis_data objects/human_enemy2.gxs\n"
            "#include \"scripts/chars/human_anims.c\"\n origin { 24 0 " +
            std::to_string(-5.0f - away) +
            " }\n angles { 0 0 0 }\n race human\n health 60\n ai.braintype guard\n"
            " ai.config scripts/ai/npc_guard.c\n#include \"scripts/chars/club.c\"\n}\n";
        CParser parser;
        parser.LoadFromMemory(text.c_str());
        testing::internal::CaptureStderr();
        TEntityDef* def = ParseEntityDef(&parser);
        CEBase* spawned = def ? g_pGame->SpawnEntity(def) : nullptr;
        if (def) g_pGame->FreeEntityDef(def);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(spawned, nullptr) << said;
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
        return static_cast<CENPC*>(spawned);
    }
    static CEBaseMeleeWeapon* Club(CENPC* npc) {
        CEBaseItem* held = npc->GetCurrentWeapon();
        EXPECT_NE(held, nullptr) << "the club in hand";
        if (!held || held->GetTypeId() != CEBaseMeleeWeapon::kTypeId) return nullptr;
        return static_cast<CEBaseMeleeWeapon*>(held);
    }
};

// The watchman sees the player 6 m away, runs up to him (retaking the melee
// distance) and strikes (the melee attack): each blow lands from within arm's
// length, takes between 8.5 and 11.5 health and follows the last one by at
// least the club's second. The club hangs in his right hand.
TEST_F(MeleeLevelTest, TheWatchmanRunsUpToThePlayerAndStrikesHim) {
    CENPC* watchman = StartWithWatchman(6.0f);
    ASSERT_NE(watchman, nullptr);
    CEBaseMeleeWeapon* club = Club(watchman);
    ASSERT_NE(club, nullptr);
    EXPECT_EQ(club->GetParent(), watchman);
    ASSERT_FLOAT_EQ(watchman->GetDamageFactor(), 1.0f);
    GameFrame();
    float hand[3], rot[9], held[3];
    ASSERT_TRUE(watchman->Get3DObject()->GetBoneMatrix(CEBaseCharacter::kRightHandBone, hand, rot));
    club->GetPosition(held);
    EXPECT_LT(std::hypot(hand[0] - held[0], hand[1] - held[1], hand[2] - held[2]), 0.15f) << "in the right hand";

    struct Blow {
        float at, damage, reach;
    };
    std::vector<Blow> blows;
    float health = g_pPlayer->GetHealth();
    const float start = g_GameTime;
    for (int frame = 0; frame < 400 && blows.size() < 3; ++frame) {
        GameFrame();
        const float now = g_pPlayer->GetHealth();
        if (now < health) blows.push_back({g_GameTime - start, health - now, Flat(watchman, g_pPlayer)});
        health = now;
    }
    ASSERT_EQ(blows.size(), 3u) << "three blows within 8 s";
    EXPECT_GT(blows[0].at, 0.5f) << "not from 6 m away at once";
    for (size_t i = 0; i < blows.size(); ++i) {
        EXPECT_GE(blows[i].damage, kBlowLeast) << "blow " << i;
        EXPECT_LT(blows[i].damage, kBlowMost) << "blow " << i;
        EXPECT_LE(blows[i].reach, 1.6f) << "blow " << i << " from arm's length";
        if (i > 0) {
            EXPECT_GE(blows[i].at - blows[i - 1].at, kCoolDown - 0.03f) << "blow " << i;
        }
    }
    const CAI_RunRecord& ran = AI_RunRecord();
    EXPECT_TRUE(ran.ScheduleRan(SHED_B2_RETAKE_MELEE_DISTANCE));
    EXPECT_TRUE(ran.ScheduleRan(SHED_B3_MELEE_ATTACK));
    EXPECT_TRUE(ran.TaskRan(TASK_MELEE_ATTACK));
    EXPECT_EQ(club->GetTarget(), g_pPlayer) << "the brain hands its enemy to the club";

    // The picture: the watchman, club in hand, from 3 m off his left side.
    float pos[3];
    watchman->GetPosition(pos);
    const float eye[3] = {pos[0] + 2.6f, 1.7f, pos[2] + 1.2f};
    const float target[3] = {pos[0], 1.2f, pos[2] + 0.4f};
    const float up[3] = {0, 1, 0};
    EXPECT_TRUE(ShowsReference(eye, target, up, "melee_watchman_club.png"));
}

// Blows by hand, the watchman's brain stopped: with the player at 2 m the
// blow is made (and swung: true) but deals nothing; at 1.2 m it lands; a
// second blow within the club's second is not made; nor is one at nobody.
TEST_F(MeleeLevelTest, ABlowIsMadeAtTwoMetresAndDealsNothing) {
    CENPC* watchman = StartWithWatchman(3.0f);
    ASSERT_NE(watchman, nullptr);
    CEBaseMeleeWeapon* club = Club(watchman);
    ASSERT_NE(club, nullptr);
    ASSERT_NE(watchman->GetBrain(), nullptr);
    watchman->GetBrain()->SetActive(0);
    struct Case {
        float away;
        bool target, wait, made;
        float least, most;
        const char* what;
    } cases[] = {
        {2.0f, true, true, true, 0.0f, 0.0f, "2 m away: made, nothing dealt"},
        {1.2f, true, true, true, kBlowLeast, kBlowMost, "1.2 m away: lands"},
        {1.2f, true, false, false, 0.0f, 0.0f, "again at once: not ready"},
        {1.2f, false, true, false, 0.0f, 0.0f, "at nobody"},
    };
    for (const Case& c : cases) {
        float at[3];
        g_pPlayer->GetPosition(at);
        at[2] -= c.away;
        watchman->SetPosition(at, 0);
        if (c.wait) {
            RunFor(kCoolDown + 0.1f);
        } else {
            GameFrame();
        }
        ASSERT_NEAR(Flat(watchman, g_pPlayer), c.away, 0.05f) << c.what;
        club->SetTarget(c.target ? g_pPlayer : nullptr);
        const float before = g_pPlayer->GetHealth();
        EXPECT_EQ(club->Strike(), c.made) << c.what;
        const float dealt = before - g_pPlayer->GetHealth();
        if (c.most == 0.0f) {
            EXPECT_EQ(dealt, 0.0f) << c.what;
        } else {
            EXPECT_GE(dealt, c.least) << c.what;
            EXPECT_LT(dealt, c.most) << c.what;
        }
    }
}

}  // namespace
