// The sample level started as the engine starts a game: the player's pistol
// kills the guard on the dock, which bleeds, goes limp and comes to rest;
// the body on the ground is compared with its committed picture (and kept
// as an artifact). A loose crate in the yard takes a push.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../game/game_look_fixture.h"
#include "core/cmdchan/damageinfo.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/game/entitydef.h"
#include "core/game/entityfactory.h"
#include "core/parser/parser.h"
#include "core/game/game.h"
#include "core/sys/camera/camera.h"
#include "core/sys/effects/decals.h"
#include "core/sys/utils.h"
#include "physics/physics.h"
#include "sound/sound.h"
#include "win32/engine.h"

namespace {

class CombatLevelTest : public ks_test::GameLookTest {
protected:
    int32_t Start(std::string* log) {
        testing::internal::CaptureStderr();
        const int32_t r = engine.StartGame("maps/sample.map");
        *log = testing::internal::GetCapturedStderr();
        return r;
    }
    // One game frame: the clocks, the game, the physics.
    static void GameFrame(float dt) {
        g_FrameTime = dt;
        g_TotalTime += dt;
        g_GameTime += dt;
        g_pGame->Frame();
        g_pPhysics->Frame();
    }
};

TEST_F(CombatLevelTest, TheDockGuardShotDeadLiesLimpOnTheGround) {
    std::string log;
    ASSERT_EQ(Start(&log), 0) << log;
    SetRandomState(77);
    ASSERT_NE(g_pPlayer, nullptr);
    auto* guard = static_cast<CENPC*>(g_pGame->FindCharacterByName("guard_dock"));
    ASSERT_NE(guard, nullptr);
    auto* pistol = static_cast<CEBaseWeapon*>(g_pPlayer->GetWeapon(1));
    ASSERT_NE(pistol, nullptr) << "the player's pistol";
    ASSERT_EQ(g_pPlayer->GetCurrentWeapon(), pistol);
    for (int i = 0; i < 10; ++i) GameFrame(0.02f);
    // The player shoots at the guard's chest until it falls.
    float at[3];
    guard->GetPosition(at);
    at[1] += 1.3f;
    const float health = guard->GetHealth();
    int shots = 0;
    while (!guard->IsDead() && shots < 20) {
        pistol->SetSpread(0.0f);
        pistol->SetAimPoint(at);
        g_GameTime += 0.5f;
        if (pistol->GetClip() == 0) pistol->FillClip();
        ASSERT_TRUE(pistol->Shoot()) << "shot " << shots;
        if (shots == 0) {
            EXPECT_LT(guard->GetHealth(), health) << "the first shot hurts";
            EXPECT_GT(guard->GetBleeding(), 0.0f) << "and it bleeds";
        }
        ++shots;
    }
    ASSERT_TRUE(guard->IsDead()) << shots << " shots";
    EXPECT_EQ(g_pPlayer->GetStats().kills, 1);
    for (int i = 0; i < 200; ++i) GameFrame(0.02f);
    ASSERT_TRUE(guard->TestFlags(kBodyRagdoll));
    EXPECT_EQ(guard->GetRagdoll().BodyCount(), 10);
    EXPECT_EQ(guard->GetRagdoll().JointCount(), 9);
    EXPECT_EQ(guard->GetWeapon(2), nullptr) << "its rifle dropped";
    const float* trunk = guard->GetRagdoll().GetPartTransform(0);
    ASSERT_NE(trunk, nullptr);
    EXPECT_LT(trunk[1] - at[1] + 1.3f, 0.5f) << "down on the dock";
    // The picture: the body seen from above and behind.
    const float eye[3] = {trunk[0] + 2.5f, trunk[1] + 2.2f, trunk[2] - 2.5f};
    float fwd[3] = {trunk[0] - eye[0], trunk[1] - eye[1], trunk[2] - eye[2]};
    const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
    for (float& f : fwd) f /= l;
    g_pCamera->SetFrame(eye, fwd, nullptr);
    g_pRender->SetEffectSwitches(0, 0);
    ASSERT_EQ(EngineFrame(0.0f), 0);
    ASSERT_EQ(EngineFrame(0.0f), 0);
    const ksd3d::Image shown = Shown();
    std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
    for (uint32_t& c : argb) c |= 0xFF000000u;
    EXPECT_TRUE(
        ks_test::MatchesReference("engine/reference", "combat_ragdoll.png", shown.width, shown.height, argb, 12, 0.01));
}

TEST_F(CombatLevelTest, ALooseCrateFallsOntoTheGroundAndAHitPushesIt) {
    std::string log;
    ASSERT_EQ(Start(&log), 0) << log;
    // A loose crate in the yard, as a map's entity block makes it.
    CParser parser;
    parser.LoadFromMemory(
        "physical { name crate_loose vis_data objects/crate.gxs origin { 10 0.5 12 } phys.col_data crate "
        "phys.rigid 1 phys.mass 20 health 1000 }");
    TEntityDef* def = ParseEntityDef(&parser);
    ASSERT_NE(def, nullptr);
    auto* crate = static_cast<CEPhysical*>(g_pGame->SpawnEntity(def));
    g_pGame->FreeEntityDef(def);
    ASSERT_NE(crate, nullptr);
    ASSERT_TRUE(crate->TestFlags(kBodySimulated));
    for (int i = 0; i < 100; ++i) GameFrame(0.02f);
    float before[3];
    crate->GetPosition(before);
    EXPECT_NEAR(before[1], 0.0f, 0.1f) << "on the ground";
    TDamageInfo hit;
    hit.Init();
    const float point[3] = {before[0] - 0.5f, 0.5f, before[2]}, normal[3] = {-1, 0, 0};
    hit.SetHitPos(point);
    hit.SetNormal(normal);
    hit.damage = 20.0f;
    crate->OnDamage(&hit);
    for (int i = 0; i < 50; ++i) GameFrame(0.02f);
    float after[3];
    crate->GetPosition(after);
    EXPECT_GT(after[0] - before[0], 0.01f) << "pushed away from the hit";
}

}  // namespace
