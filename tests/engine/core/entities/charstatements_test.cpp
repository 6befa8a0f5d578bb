// The console's character statements on the sample level started as the
// engine starts a game: "god_mode" on the player, "kill" and "reviv" on a
// guard found by name, "npc_movetohint" sending a guard's brain to a hint of
// the level's network; and the same statements with no game, or a name no
// character has, which still take their arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_brain.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "level_fixture.h"
#include "core/cmd/cmdexec.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/cmdchan/statecontroller.h"
#include "core/entities/characters.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/parser/parser.h"
#include "physics/physics.h"

namespace {

class CharacterStatementsTest : public ks_test::SampleLevelTest {
protected:
    void StartSample() {
        ASSERT_NO_FATAL_FAILURE(StartLevel());
        guard = static_cast<CENPC*>(g_pGame->FindCharacterByName("guard_crates"));
        ASSERT_NE(guard, nullptr);
        RunFor(0.2f);
    }
    // A console line; what it reported.
    static std::string Say(const std::string& line) {
        testing::internal::CaptureStderr();
        ExecText(line.c_str());
        return testing::internal::GetCapturedStderr();
    }
    static float Flat(const float a[3], const float b[3]) { return std::hypot(a[0] - b[0], a[2] - b[2]); }
    static float Flat(const TAI_Vec3& a, const float b[3]) { return std::hypot(a.x - b[0], a.z - b[2]); }
    static float Flat(const float a[3], const TAI_Vec3& b) { return Flat(b, a); }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    // The character's root transform against its posed bones: the pelvis
    // (the root), its height lowered to the left ankle's (the ground point)
    // when that lies lower. Answers the root.
    static void ExpectRootOnItsBones(CEPhysical* body, float root[12]) {
        ASSERT_EQ(body->GetBoneTransform(kBoneRoot), 1) << "a posed skeleton has its root";
        float pelvis[12];
        std::memcpy(pelvis, body->GetBodyTransform(), sizeof(pelvis));
        ASSERT_EQ(body->GetBoneTransform(kBoneGround), 1);
        const float ankle = body->GetBodyTransform()[1];
        EXPECT_EQ(body->GetBoneTransform(9999), 0) << "no such bone";
        EXPECT_EQ(body->GetBodyTransform()[1], ankle) << "the field keeps what it held";
        const float* filled = body->GetRootTransform();
        EXPECT_EQ(filled, body->GetBodyTransform()) << "into the body-transform field";
        std::memcpy(root, filled, 12 * sizeof(float));
        EXPECT_FLOAT_EQ(root[1], std::min(pelvis[1], ankle));
        for (int i : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(root[i], pelvis[i]) << i;
        float into[12];
        body->GetRootTransformInto(into);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(into[i], root[i]) << i;
    }

    CENPC* guard = nullptr;
};

// Before a game is loaded there is no player and no character: god mode
// says so, and every statement still reads its arguments (a hint named like
// a variable does not set it).
TEST_F(CharacterStatementsTest, WithoutAGameTheStatementsFindNobodyAndTakeTheirArguments) {
    const std::string out = Say("god_mode npc_movetohint guard_crates cg_fov kill guard_crates reviv guard_crates");
    EXPECT_TRUE(Has(out, "can't enable/disable god mode...")) << out;
    EXPECT_FALSE(Has(out, "unknown token")) << out;
    EXPECT_FLOAT_EQ(g_pCmdManager->FindCvar("cg_fov")->GetFloatVal(), 60.0f);
}

// God mode raises the player's health and its maximum to 10000000 and, above
// 1000, lowers both to 200.
TEST_F(CharacterStatementsTest, GodModeTogglesThePlayersHealth) {
    ASSERT_NO_FATAL_FAILURE(StartSample());
    std::string out = Say("god_mode");
    EXPECT_TRUE(Has(out, "god mode enabled...")) << out;
    EXPECT_FLOAT_EQ(g_pPlayer->GetMaxHealth(), 10000000.0f);
    EXPECT_FLOAT_EQ(g_pPlayer->GetHealth(), 10000000.0f);
    out = Say("GOD_MODE");
    EXPECT_TRUE(Has(out, "god mode disabled...")) << out;
    EXPECT_FLOAT_EQ(g_pPlayer->GetMaxHealth(), 200.0f);
    EXPECT_FLOAT_EQ(g_pPlayer->GetHealth(), 200.0f);
}

// "kill" deals 1000 from below: the guard dies, its channel stops and it goes
// limp; its root transform (pelvis and ground point) comes down
// from where it stood to the floor with the body. "reviv" brings it back with 100 health held to its maximum of 80:
// standing where its body lay, in the living's trace class, its channel
// playing again (standing, every layer free), no weapon drop pending; then
// its brain walks it as before. Names no character has change nothing.
TEST_F(CharacterStatementsTest, KillAndRevivActOnTheNamedCharacter) {
    ASSERT_NO_FATAL_FAILURE(StartSample());
    ASSERT_FLOAT_EQ(guard->GetMaxHealth(), 80.0f);
    float before[3];
    guard->GetPosition(before);
    // Standing: the pelvis 0.98 up on the skeleton, the root at the ankle's
    // height (0.98 - 0.04 - 0.44 - 0.42 = 0.08) under it.
    float root[12];
    ASSERT_NO_FATAL_FAILURE(ExpectRootOnItsBones(guard, root));
    EXPECT_NEAR(guard->GetBodyTransform()[1] - before[1], 0.08f, 0.06f);
    EXPECT_LT(Flat(root, before), 0.15f) << "under the standing body";
    std::string out = Say("kill nobody reviv nobody kill guard_crates");
    EXPECT_FALSE(Has(out, "unknown token")) << out;
    EXPECT_TRUE(guard->IsDead());
    EXPECT_FLOAT_EQ(guard->GetHealth(), 80.0f - 1000.0f);
    EXPECT_FALSE(g_pPlayer->IsDead()) << "only the named character";
    EXPECT_EQ(guard->GetTraceClass(), kTraceClassDead);
    RunFor(0.5f);
    ASSERT_TRUE(guard->TestFlags(kBodyRagdoll)) << "limp";
    EXPECT_FALSE(guard->OwnChannel()->IsEnabled());
    RunFor(0.3f);
    EXPECT_GE(guard->GetWeaponDropTimer(), 0.0f) << "its rifle not dropped yet";
    ASSERT_NO_FATAL_FAILURE(ExpectRootOnItsBones(guard, root));
    float pelvis[3];
    ASSERT_EQ(guard->Get3DObject()->GetBoneMatrix(1, pelvis, nullptr), 1);
    EXPECT_LT(pelvis[1] - before[1], 0.5f) << "the body is down";
    EXPECT_LT(root[1] - before[1], 0.3f) << "the root lies on the floor";
    EXPECT_GT(root[1] - before[1], -0.05f);

    out = Say("reviv guard_crates");
    EXPECT_FALSE(guard->IsDead());
    EXPECT_FLOAT_EQ(guard->GetHealth(), 80.0f) << "100, held to the maximum";
    EXPECT_FALSE(guard->TestFlags(kBodyRagdoll | kBodySimulated));
    EXPECT_EQ(guard->GetTraceClass(), kTraceClassAlive);
    EXPECT_LT(guard->GetWeaponDropTimer(), 0.0f) << "no drop pending";
    CCmdChannel* channel = guard->OwnChannel();
    EXPECT_TRUE(channel->IsEnabled());
    const TCharCmd* state = channel->Controller()->GetCurState();
    EXPECT_EQ(state->movestate | state->modifier | state->action, 0u);
    for (int32_t layer = 0; layer < 3; ++layer) EXPECT_TRUE(channel->Controller()->IsLayerFree(layer)) << layer;
    EXPECT_EQ(guard->GetRow(), 0) << "the upright row";
    RunFor(1.0f);
    float stood[3];
    guard->GetPosition(stood);
    EXPECT_LT(Flat(stood, before), 2.0f) << "where the body lay";
    EXPECT_NEAR(stood[1], before[1], 0.05f) << "on the ground";
    float head[3];
    ASSERT_EQ(guard->Get3DObject()->GetBoneMatrix(5, head, nullptr), 1);
    EXPECT_GT(head[1] - stood[1], 1.5f) << "standing up, not lying";
    EXPECT_NE(guard->GetWeapon(2), nullptr) << "still armed";
    RunFor(2.0f);
    EXPECT_NE(guard->GetWeapon(2), nullptr) << "the drop of its death never comes";
}

// "npc_movetohint" switches the guard's brain to "run_to_hint" and gives it
// the hint, which it then runs to; the player has no brain and takes nothing.
TEST_F(CharacterStatementsTest, MoveToHintSendsTheBrainToTheHint) {
    ASSERT_NO_FATAL_FAILURE(StartSample());
    ASSERT_NE(g_pAI, nullptr);
    CAI_NodeNetwork* network = g_pAI->GetNodeNetwork();
    ASSERT_NE(network, nullptr);
    ASSERT_GT(network->HintCount(), 0);
    // The farthest hint from the guard that its node network reaches.
    float at[3];
    guard->GetPosition(at);
    int32_t start = -1;
    for (int32_t n = 0; n < network->NodeCount(); ++n)
        if (start < 0 || Flat(network->GetNode(n)->pos, at) < Flat(network->GetNode(start)->pos, at)) start = n;
    CAI_Hint* hint = nullptr;
    float farthest = -1.0f;
    for (int32_t i = 0; i < network->HintCount(); ++i) {
        CAI_Hint* h = network->GetHint(i);
        CAI_Waypoint* route = h->nodeid >= 0 ? network->FindPath(start, h->nodeid) : nullptr;
        if (!route) continue;
        AI_FreeRoute(route);
        const float d = Flat(h->pos, at);
        if (d > farthest) farthest = d, hint = h;
    }
    ASSERT_NE(hint, nullptr);
    const std::string out = Say(std::string("npc_movetohint player ") + hint->GetName() +
                                " npc_movetohint guard_crates " + hint->GetName());
    EXPECT_FALSE(Has(out, "couldn't find hint")) << out;
    auto* brain = static_cast<CAI_Brain2*>(guard->GetBrain());
    ASSERT_NE(brain, nullptr);
    EXPECT_STREQ(brain->GetStateName(), "run_to_hint");
    EXPECT_EQ(brain->m_pHint, hint);
    RunFor(3.0f);
    float now[3];
    guard->GetPosition(now);
    EXPECT_LT(Flat(now, hint->pos), farthest - 2.0f) << "on its way to " << hint->GetName();
}

// "weapon1" (a key's command, not a statement) selects slot 0 while the
// player lives; a dead player changes weapons no more.
TEST_F(CharacterStatementsTest, Weapon1SelectsTheFirstSlotOnlyWhileThePlayerLives) {
    ASSERT_NO_FATAL_FAILURE(StartSample());
    CParser parser;
    parser.LoadFromMemory("weapon { name knife vis_data objects/weapon_pistol.gxs itm.id 4 itm.slot 0 hook.bone -1 }");
    TEntityDef* def = ParseEntityDef(&parser);
    ASSERT_NE(def, nullptr);
    auto* knife = static_cast<CEBaseItem*>(g_pGame->SpawnEntity(def));
    g_pGame->FreeEntityDef(def);
    ASSERT_NE(knife, nullptr);
    g_pGame->Pickup(knife);
    ASSERT_EQ(g_pPlayer->TakeWeapon(knife), 0);
    ASSERT_EQ(g_pPlayer->GetCurrentSlot(), 1) << "the pistol in hand";
    auto* weapon1 = static_cast<CCmd*>(g_pCmdManager->FindCmd("weapon1"));
    ASSERT_NE(weapon1, nullptr);

    Say("kill player");
    ASSERT_TRUE(g_pPlayer->IsDead());
    weapon1->Execute();
    EXPECT_EQ(g_pPlayer->GetPendingSlot(), 1) << "the dead change nothing";
    Say("reviv player");
    ASSERT_FALSE(g_pPlayer->IsDead());
    weapon1->Execute();
    EXPECT_EQ(g_pPlayer->GetPendingSlot(), 0) << "alive, the change to slot 0 starts";
}

}  // namespace
