// The sample level started as the engine starts a game: the player's pistol
// kills the guard on the dock, which bleeds, goes limp and comes to rest;
// the body on the ground is compared with its committed picture (and kept
// as an artifact). A loose crate in the yard takes a push.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
#include "core/util/utils.h"
#include "physics/physics.h"
#include "sound/sound.h"
#include "win32/engine.h"

namespace {

// One NPC's line of the developer dump (dev_dumpnpcs).
struct DumpedNpc {
    bool found = false;
    float health = 0;
    int dead = -1, parts = -1, joints = -1;
    float trunk[3] = {}, low = 0, high = 0;
    char weapon[64] = {};
};

DumpedNpc FindNpc(const std::string& dump, const std::string& name) {
    DumpedNpc n;
    const size_t at = dump.find("npc: " + name + " ");
    if (at == std::string::npos) return n;
    n.found = std::sscanf(dump.c_str() + at + 6 + name.size(),
                          "health %f dead %d ragdoll %d %d trunk %f %f %f parts %f %f weapon %63s", &n.health, &n.dead,
                          &n.parts, &n.joints, &n.trunk[0], &n.trunk[1], &n.trunk[2], &n.low, &n.high, n.weapon) == 10;
    return n;
}

bool FindPickup(const std::string& dump, const std::string& name, float at[3]) {
    const size_t line = dump.find("pickup: " + name + " origin ");
    return line != std::string::npos &&
           std::sscanf(dump.c_str() + line + 16 + name.size(), "%f %f %f", &at[0], &at[1], &at[2]) == 3;
}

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
    const float* trunkPose = guard->GetRagdoll().GetPartTransform(0);
    ASSERT_NE(trunkPose, nullptr);
    // (A copy: the ragdoll answers every part in one record.)
    const float trunk[3] = {trunkPose[0], trunkPose[1], trunkPose[2]};
    EXPECT_LT(trunk[1] - at[1] + 1.3f, 0.5f) << "down on the dock";
    // The developer dump says the same: the dock guard dead and limp on the
    // dock (floor 1.2 high: every part's centre above it, none standing up;
    // the trunk where its body is), the crate guard untouched with the
    // map's 80 health and his rifle, the dropped rifle lying beside the body
    // and the map's shotgun where the map puts it.
    testing::internal::CaptureStderr();
    CmdDumpNpcs(nullptr);
    const std::string dump = testing::internal::GetCapturedStderr();
    const DumpedNpc dock = FindNpc(dump, "guard_dock"), crates = FindNpc(dump, "guard_crates");
    ASSERT_TRUE(dock.found && crates.found) << dump;
    EXPECT_EQ(dock.dead, 1) << dump;
    EXPECT_LE(dock.health, 0.0f) << dump;
    EXPECT_EQ(dock.parts, 10) << dump;
    EXPECT_EQ(dock.joints, 9) << dump;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(dock.trunk[k], trunk[k], 1e-3f) << dump;
    EXPECT_GT(dock.low, 1.2f) << dump;
    EXPECT_LT(dock.high, 1.2f + 0.5f) << dump;
    EXPECT_STREQ(dock.weapon, "none") << dump;
    EXPECT_EQ(crates.dead, 0) << dump;
    EXPECT_EQ(crates.health, 80.0f) << dump;
    EXPECT_EQ(crates.parts, 0) << dump;
    EXPECT_STREQ(crates.weapon, "hunter_rifle") << dump;
    float rifle[3];
    ASSERT_TRUE(FindPickup(dump, "guard_rifle", rifle)) << dump;
    // Beside the body: the drop point is 0.75 ahead of where the guard stood,
    // the trunk lies up to a body's length (1.8) from there.
    EXPECT_LT(std::hypot(rifle[0] - trunk[0], rifle[2] - trunk[2]), 2.55f) << dump;
    float shotgun[3];
    ASSERT_TRUE(FindPickup(dump, "shotgun", shotgun)) << dump;
    const float mapShotgun[3] = {6.0f, 0.05f, 21.0f};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(shotgun[k], mapShotgun[k], 1e-3f) << dump;
    // The picture: the body seen from above, from the side away from the
    // crates beside it.
    const float eye[3] = {trunk[0] - 2.5f, trunk[1] + 2.2f, trunk[2] - 2.5f};
    EXPECT_TRUE(ShowsReference(eye, trunk, nullptr, "combat_ragdoll.png"));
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
