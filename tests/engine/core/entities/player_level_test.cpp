// The player in the sample level: what "use" takes from the ground is
// switched to when it goes into a higher slot; the sounds of the player and
// of what he carries are enabled, a dropped weapon's disabled.
#include <gtest/gtest.h>

#include <string>

#include "core/ai/ai_main.h"
#include "core/cmdchan/statecontroller.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/parser/parser.h"
#include "level_fixture.h"
#include "platform/dsound/dsound_fixture.h"
#include "sound/sound.h"

namespace {

class PlayerLevelTest : public ks_test::SampleLevelTest {
protected:
    // A rifle of inventory slot 2 spawned at a place (a pickup).
    // Its hands play the animation matrices of `matrices` (the rifle's 4).
    static CEBaseItem* Rifle(const char* name, float x, float z, int32_t id = 2, int32_t matrices = 4) {
        CParser parser;
        const std::string text = std::string("weapon { name ") + name + " vis_data objects/weapon_rifle.gxs itm.id " +
                                 std::to_string(id) + " itm.animatrixtype " + std::to_string(matrices) +
                                 " itm.slot 2 itm.clipsize 30 itm.ammotype 2 hook.bone -1 origin { " +
                                 std::to_string(x) + " 0 " + std::to_string(z) + " } entity sound { name " + name +
                                 "_shot path sounds/weapons/rifle_shot1.wav group_id 2 3D 1 min_dist 2 max_dist 80 } }";
        parser.LoadFromMemory(text.c_str());
        TEntityDef* def = ParseEntityDef(&parser);
        EXPECT_NE(def, nullptr) << text;
        if (!def) return nullptr;
        testing::internal::CaptureStderr();
        auto* rifle = static_cast<CEBaseItem*>(g_pGame->SpawnEntity(def));
        g_pGame->FreeEntityDef(def);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "") << text;
        return rifle;
    }
    // A rifle in slot 2 as if he had carried it in: spawned 10 m east of
    // him, picked up and taken. Null (the failure said) when that fails.
    static CEBaseItem* TakeCarriedRifle() {
        float at[3];
        g_pPlayer->GetPosition(at);
        CEBaseItem* carried = Rifle("rifle_carried", at[0] + 10.0f, at[2]);
        EXPECT_NE(carried, nullptr);
        if (!carried) return nullptr;
        g_pGame->Pickup(carried);
        const int32_t taken = g_pPlayer->TakeWeapon(carried);
        EXPECT_EQ(taken, 0);
        return taken == 0 ? carried : nullptr;
    }
    // The play mode of every sound in an entity's slots (-1 when it has none).
    static int32_t PlayModes(CEBase* entity) {
        CSoundSlots* slots = entity->GetSoundSlots();
        int32_t mode = -1;
        for (int32_t s = 0; slots && s < slots->RowCount(); ++s)
            for (int32_t i = 0; i < slots->Row(s)->count; ++i) {
                const int32_t m = slots->Row(s)->sounds[i]->GetPlayMode();
                if (mode != -1 && m != mode) return -2;
                mode = m;
            }
        return mode;
    }
};

// The player holds his pistol (slot 1) and a rifle in slot 2 with cartridges:
// walking onto a second rifle does not take it. "use" takes it in place of
// the first (dropped where he stands) and, its slot being above the pistol's,
// switches to it.
TEST_F(PlayerLevelTest, AWeaponTakenWithUseIntoAHigherSlotIsSwitchedTo) {
    ASSERT_NO_FATAL_FAILURE(StartLevel());
    CEBaseItem* carried = TakeCarriedRifle();
    ASSERT_NE(carried, nullptr);
    float at[3];
    g_pPlayer->GetPosition(at);
    // Another kind of rifle (not ammunition for the one he has).
    CEBaseItem* lying = Rifle("rifle_lying", at[0], at[2] + 0.5f, 5);
    ASSERT_NE(lying, nullptr);
    RunFor(0.3f);
    ASSERT_EQ(g_pPlayer->GetHighlightedPickup(), lying);
    ASSERT_EQ(g_pPlayer->GetCurrentSlot(), 1);
    ASSERT_EQ(g_pPlayer->GetWeapon(2), carried) << "a loaded weapon in its slot: not taken by walking on";
    Press("use");
    RunFor(3.0f);
    EXPECT_EQ(g_pPlayer->GetWeapon(2), lying);
    EXPECT_NE(g_pGame->Pickups().Find(carried), -1) << "the first rifle lies in its place";
    EXPECT_EQ(g_pPlayer->GetCurrentSlot(), 2) << "switched to what was taken";
    EXPECT_EQ(g_pPlayer->GetCurrentWeapon(), lying);
}

// A weapon taken with "use" into the slot in his hands is changed to as a
// weapon change is: the hands take its animation matrices, the change's
// clip plays and its marker shows the new weapon in his hand.
TEST_F(PlayerLevelTest, AWeaponTakenIntoTheCurrentSlotIsChangedTo) {
    ASSERT_NO_FATAL_FAILURE(StartLevel());
    g_pAI->m_Enabled = 0;
    CEBaseItem* carried = TakeCarriedRifle();
    ASSERT_NE(carried, nullptr);
    float at[3];
    g_pPlayer->GetPosition(at);
    Press("weapon3");
    RunFor(1.0f);
    ASSERT_EQ(g_pPlayer->GetCurrentSlot(), 2);
    ASSERT_EQ(g_pPlayer->GetHandsMatrixType(), 4) << "the rifle's matrices";
    // A weapon of the same slot whose hands play the pistol's matrices (2).
    CEBaseItem* lying = Rifle("rifle_lying", at[0], at[2] + 0.5f, 5, 2);
    ASSERT_NE(lying, nullptr);
    RunFor(0.3f);
    ASSERT_EQ(g_pPlayer->GetHighlightedPickup(), lying);
    Press("use");
    for (int i = 0; i < 150 && g_pPlayer->GetWeapon(2) != lying; ++i) GameFrame();
    ASSERT_EQ(g_pPlayer->GetWeapon(2), lying);
    // Taken (the pick-up's marker): the change to it begins with its
    // matrices; the weapon is in his hand once the change's marker passes
    // (a quarter of a second into its clip).
    EXPECT_EQ(g_pPlayer->GetHandsMatrixType(), 2);
    EXPECT_EQ(lying->Get3DObject()->IsInWorld(), 0) << "not yet in the hand";
    RunFor(0.15f);
    EXPECT_EQ(lying->Get3DObject()->IsInWorld(), 0) << "not yet in the hand";
    RunFor(0.85f);
    EXPECT_EQ(g_pPlayer->GetCurrentWeapon(), lying);
    EXPECT_EQ(g_pPlayer->GetHandsMatrixType(), 2);
    EXPECT_EQ(lying->Get3DObject()->IsInWorld(), 1) << "in his hand";
    EXPECT_NE(g_pGame->Pickups().Find(carried), -1) << "the first rifle lies in its place";
}

// The player's own sounds and those of the pistol he spawns with are enabled
// (played at the effects volume); a weapon he takes is enabled, one he drops
// disabled; a guard's sounds are not.
TEST_F(PlayerLevelTest, ThePlayersSoundsAndThoseOfHisWeaponsAreEnabled) {
    // The engine's sound system (made before any game starts), on the loopback device.
    dstest::UseLoopback();
    g_pSound = new CSound;
    ASSERT_EQ(g_pSound->Create(nullptr), 0);
    ASSERT_EQ(g_pSound->Init(), 0);
    ASSERT_NO_FATAL_FAILURE(StartLevel());
    ASSERT_TRUE(SoundSystemRunning()) << "the level's sound system on the loopback device";
    EXPECT_EQ(PlayModes(g_pPlayer), kSoundSlotsEnabled);
    ASSERT_NE(g_pPlayer->GetWeapon(1), nullptr);
    EXPECT_EQ(PlayModes(g_pPlayer->GetWeapon(1)), kSoundSlotsEnabled);
    CEBase* guard = g_pGame->FindCharacterByName("guard_crates");
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(PlayModes(guard), kSoundSlotsDisabled);
    CEBaseItem* rifle = Rifle("rifle", 0, 0);
    ASSERT_NE(rifle, nullptr);
    EXPECT_EQ(PlayModes(rifle), kSoundSlotsDisabled);
    g_pGame->Pickup(rifle);
    ASSERT_EQ(g_pPlayer->TakeWeapon(rifle), 0);
    EXPECT_EQ(PlayModes(rifle), kSoundSlotsEnabled);
    g_pPlayer->DropWeapon(rifle);
    EXPECT_EQ(PlayModes(rifle), kSoundSlotsDisabled);
}

// A reload takes the time of its clip: the channel reloads (flag 0x40, the
// actions filtered) until the clip's reload marker passes 0.1 s before its
// end, and the hands' layer stays busy to the clip's end: the player's
// pistol 1.2 s, the crate guard's rifle 1.6 s (tools/anims). A reload of a
// clip that is full plays nothing and takes no time.
TEST_F(PlayerLevelTest, AReloadTakesItsClipsTime) {
    ASSERT_NO_FATAL_FAILURE(StartLevel());
    g_pAI->m_Enabled = 0;  // the guard stands still
    auto* guard = static_cast<CENPC*>(g_pGame->FindCharacterByName("guard_crates"));
    ASSERT_NE(guard, nullptr);
    RunFor(0.5f);
    struct {
        CEBaseCharacter* who;
        CCmdChannel* channel;
        float clip, marker;
    } const cases[] = {{g_pPlayer, g_pCmdChannel, 1.2f, 1.1f}, {guard, guard->OwnChannel(), 1.6f, 1.5f}};
    for (const auto& c : cases) {
        CEBaseItem* weapon = c.who->GetCurrentWeapon();
        ASSERT_NE(weapon, nullptr) << c.who->GetName();
        weapon->SetClip(2);
        c.who->SetAmmo(weapon->GetAmmoType(), 50);
        if (c.who == g_pPlayer)
            Press("reload_weapon");
        else
            c.channel->QueueAction(CC_AC_RELOAD);
        // Seconds from the frame whose channel started the reload (within a frame).
        float reloading = -1.0f, busy = -1.0f, t = -0.02f;
        for (int i = 0; i < 150 && (reloading < 0.0f || busy < 0.0f); ++i) {
            GameFrame();
            const bool started = c.channel->Controller()->GetLayerTransit(1)->next.action == CC_AC_RELOAD;
            if (!started) continue;
            t += 0.02f;
            if (reloading < 0.0f && !c.channel->TestFlag(CC_FL_RELOADING)) reloading = t;
            if (busy < 0.0f && c.channel->Controller()->IsLayerFree(1)) busy = t;
        }
        EXPECT_EQ(weapon->GetClip(), weapon->GetClipSize()) << c.who->GetName();
        EXPECT_NEAR(reloading, c.marker, 0.025f) << c.who->GetName() << ": reloading until the marker";
        EXPECT_NEAR(busy, c.clip, 0.025f) << c.who->GetName() << ": the hands busy for the clip";
    }
    // Full: nothing to reload, the hands free at once.
    RunFor(0.5f);
    Press("reload_weapon");
    GameFrame();
    GameFrame();
    EXPECT_TRUE(g_pCmdChannel->Controller()->IsLayerFree(1));
    EXPECT_FALSE(g_pCmdChannel->TestFlag(CC_FL_RELOADING));
}

}  // namespace
