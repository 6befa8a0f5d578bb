// The sample level's weapons as a player finds them: the crate guard's rifle,
// dropped a second after his death, lies on its side on the ground and is
// taken as a weapon for the rifle slot (not as ammunition of another weapon)
// and fires; the picture of it lying there is compared with its reference
// and kept as an artifact.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../game/game_look_fixture.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/cmdchan/damageinfo.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/game/game.h"
#include "core/sys/camera/camera.h"
#include "core/util/utils.h"
#include "physics/physics.h"
#include "win32/engine.h"

namespace {

class DroppedWeaponTest : public ks_test::GameLookTest {
protected:
    void StartSample() {
        testing::internal::CaptureStderr();
        const int32_t r = engine.StartGame("maps/sample.map");
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r, 0) << log;
        SetRandomState(91);
        ASSERT_NE(g_pPlayer, nullptr);
    }
    static void GameFrame(float dt) {
        g_FrameTime = dt;
        g_TotalTime += dt;
        g_GameTime += dt;
        if (g_pCmdChannel) g_pCmdChannel->Frame();
        g_pGame->Frame();
        g_pPhysics->Frame();
    }
    static void RunFor(float seconds) {
        for (int i = 0; i < static_cast<int>(seconds / 0.02f + 0.5f); ++i) GameFrame(0.02f);
    }
    // Kills the crate guard and waits until his rifle lies free.
    static CEBaseItem* DropTheCrateGuardsRifle() {
        auto* guard = static_cast<CENPC*>(g_pGame->FindCharacterByName("guard_crates"));
        EXPECT_NE(guard, nullptr);
        if (!guard) return nullptr;
        CEBaseItem* rifle = nullptr;
        for (int32_t slot = 0; slot < CEBaseCharacter::kWeaponSlots; ++slot)
            if (CEBaseItem* held = guard->GetWeapon(slot))
                if (held->GetName() && std::string(held->GetName()) == "hunter_rifle") rifle = held;
        EXPECT_NE(rifle, nullptr) << "the crate guard carries his rifle";
        if (!rifle) return nullptr;
        const int32_t slot = rifle->GetSlot();
        float at[3];
        guard->GetPosition(at);
        at[1] += 1.3f;
        const float normal[3] = {0, 0, -1};
        TDamageInfo hit;
        hit.Init();
        hit.SetHitPos(at);
        hit.SetNormal(normal);
        hit.damage = 500.0f;
        guard->OnDamage(&hit);
        EXPECT_TRUE(guard->IsDead());
        RunFor(1.5f);
        EXPECT_EQ(guard->GetWeapon(slot), nullptr) << "dropped a second after the death";
        EXPECT_NE(g_pGame->Pickups().Find(rifle), -1) << "lies free for pickup";
        return rifle;
    }
};

// The rifle's own frame: its barrel (the model's z) lies level, its side (the
// model's x) faces up, and its lowest point is on the yard's floor (y = 0):
// the drop point is 0.5 m above the ground, and items have no gravity.
TEST_F(DroppedWeaponTest, TheCrateGuardsRifleLiesOnItsSideOnTheGround) {
    StartSample();
    for (int i = 0; i < 5; ++i) GameFrame(0.02f);
    CEBaseItem* rifle = DropTheCrateGuardsRifle();
    ASSERT_NE(rifle, nullptr);
    float pos[3], rot[9];
    rifle->GetTransform(pos, rot);
    EXPECT_NEAR(rot[7], 0.0f, 1e-3f) << "barrel level";
    EXPECT_NEAR(std::fabs(rot[1]), 1.0f, 1e-3f) << "on its side";
    GxBoundBox box;
    ASSERT_TRUE(rifle->Get3DObject()->GetBBox(&box));
    EXPECT_NEAR(box.inf.y, 0.0f, 0.01f) << "resting on the floor, not hanging in the air";
    EXPECT_LT(box.sup.y, 0.1f) << "lying, not standing";
    // Where its holder stood, 0.75 m ahead of him.
    auto* guard = static_cast<CENPC*>(g_pGame->FindCharacterByName("guard_crates"));
    EXPECT_NEAR(pos[0], guard->GetDropPoint()[0], 1e-4f);
    EXPECT_NEAR(pos[2], guard->GetDropPoint()[2], 1e-4f);

    // The picture: the rifle seen from 1.6 m up, 2 m off its side.
    const float eye[3] = {pos[0] + 1.4f, 1.6f, pos[2] + 1.4f};
    const float target[3] = {pos[0], 0.05f, pos[2]};
    const float up[3] = {0, 1, 0};
    EXPECT_TRUE(ShowsReference(eye, target, up, "dropped_rifle_on_ground.png"));
}

// Walking over the dropped rifle gives the player a second weapon for the
// rifle slot with its thirty cartridges (the pistol's spare cartridges do not
// change), the player switches to it, and it fires: one cartridge fewer, one
// shot more in the statistics.
TEST_F(DroppedWeaponTest, ThePlayerTakesTheDroppedRifleAsAWeaponAndFiresIt) {
    StartSample();
    for (int i = 0; i < 5; ++i) GameFrame(0.02f);
    CEBaseItem* pistol = g_pPlayer->GetWeapon(1);
    ASSERT_NE(pistol, nullptr);
    ASSERT_EQ(g_pPlayer->GetWeapon(2), nullptr);
    const int32_t pistolSpare = g_pPlayer->GetAmmo(pistol->GetAmmoType());
    CEBaseItem* rifle = DropTheCrateGuardsRifle();
    ASSERT_NE(rifle, nullptr);
    ASSERT_GE(rifle->GetTypeId(), CEBaseWeapon::kTypeId);
    float at[3];
    rifle->GetPosition(at);
    const float beside[3] = {at[0] + 0.5f, 0.0f, at[2]};
    g_pPlayer->SetPosition(beside, 0);
    RunFor(0.5f);
    ASSERT_EQ(g_pPlayer->GetWeapon(2), rifle) << "taken for the rifle slot";
    EXPECT_EQ(rifle->GetParent(), g_pPlayer);
    EXPECT_EQ(g_pGame->Pickups().Find(rifle), -1);
    EXPECT_EQ(g_pPlayer->GetWeapon(1), pistol) << "the pistol kept";
    EXPECT_EQ(g_pPlayer->GetAmmo(pistol->GetAmmoType()), pistolSpare) << "not taken as pistol cartridges";
    ASSERT_EQ(g_pPlayer->GetCurrentWeapon(), rifle) << "the player switches to it";
    EXPECT_EQ(rifle->GetClip(), 30);
    // A shot at the dock guard.
    auto* dock = g_pGame->FindCharacterByName("guard_dock");
    ASSERT_NE(dock, nullptr);
    float aim[3];
    dock->GetPosition(aim);
    aim[1] += 1.3f;
    const int32_t shots = g_pPlayer->GetStats().count0;
    g_GameTime += 1.0f;
    rifle->SetAimPoint(aim);
    ASSERT_TRUE(rifle->Shoot());
    EXPECT_EQ(rifle->GetClip(), 29);
    EXPECT_EQ(g_pPlayer->GetStats().count0, shots + 1);
}

}  // namespace
