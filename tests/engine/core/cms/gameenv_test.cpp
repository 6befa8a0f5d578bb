// The mission facade over the real game object: entity files brought in
// inactive, names, health, damage, placing and removing entities, script
// flags, and a mission whose script people come from its entity file.
#include <gtest/gtest.h>

#include <string>

#include "core/cmdchan/chardriver.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/cms/gameenv.h"
#include "core/cms/missionscript.h"
#include "core/entities/characters.h"
#include "core/entities/sound.h"
#include "core/parser/parser.h"
#include "../parser/test_fs.h"
#include "platform/dsound/dsound_fixture.h"
#include "sound/sound.h"
#include "../game/game_fixture.h"

namespace {

using ks_test::GameTest;

class GameEnvTest : public GameTest {
protected:
    // Precaches the text as the entity file of a mission; what was said.
    static std::string Precache(const std::string& text) {
        CParser parser;
        parser.LoadFromMemory(text.c_str(), "ents.c");
        testing::internal::CaptureStderr();
        PrecacheEntityBlocks(&parser);
        return testing::internal::GetCapturedStderr();
    }
    CGameEnv env;
};

// The level's facade lives from its collision world to its unload; without
// one the program-wide instance answers.
TEST_F(GameEnvTest, TheLevelsFacadeLivesFromItsCollisionWorldToItsUnload) {
    ASSERT_EQ(g_pGameEnv, nullptr);
    EXPECT_NE(GameEnv(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_NE(g_pGame->LoadColData("worlds/none_col.world"), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_pGameEnv, nullptr) << "no collision world, no facade";
    ASSERT_EQ(g_pGame->LoadColData("worlds/yard_col.world"), 0);
    CGameEnv* level = g_pGameEnv;
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(GameEnv(), level);
    EXPECT_EQ(g_pGame->LoadColData("worlds/yard_col.world"), 0);
    EXPECT_EQ(g_pGameEnv, level) << "one per level";
    g_pGame->SetMapLoaded();
    g_pGame->UnloadLevel();
    EXPECT_EQ(g_pGameEnv, nullptr);
    EXPECT_NE(GameEnv(), nullptr);
}

TEST_F(GameEnvTest, AnEntityFileSpawnsItsBlocksInactiveAndStopsAtAForeignToken) {
    const std::string out = Precache(
        "entity npc { name first vis_data objects/guard.gxs origin { 2 0 3 } health 80 }\n"
        "entity Npc { name unknown }\n"
        "entity item { name box origin { 1 0 1 } itm.id 7 }\n"
        "thing npc { name after }\n"
        "entity npc { name never }\n");
    EXPECT_NE(out.find("CGameEnv::PrecacheEntitys: WARNING: couldn't spawn entity 'unknown'"), std::string::npos)
        << out;
    EXPECT_NE(out.find("CGameEnv::PrecacheEntitys: WARNING: got 'thing' instead of 'entity' (ents.c, line 4)"),
              std::string::npos)
        << out;
    CEBase* first = env.FindEntityByName("first");
    CEBase* box = env.FindEntityByName("box");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(first->IsActive()) << "waits for the script";
    EXPECT_FALSE(box->IsActive());
    EXPECT_EQ(env.FindEntityByName("after"), nullptr);
    EXPECT_EQ(env.FindEntityByName("never"), nullptr) << "the reading ended at the foreign token";
    EXPECT_EQ(g_pGame->Characters().Find(first), 0);
    float at[3];
    first->GetPosition(at);
    EXPECT_FLOAT_EQ(at[0], 2.0f);
    EXPECT_FLOAT_EQ(at[2], 3.0f);
    // spawn_entity's lookup brings it in; a name that matches nothing activates nothing.
    EXPECT_EQ(env.FindEntity("box"), box);
    EXPECT_TRUE(box->IsActive());
    EXPECT_EQ(env.FindEntity("nobody"), nullptr);
    EXPECT_FALSE(first->IsActive());
    // Every definition was freed.
    EXPECT_EQ(g_pGame->EntityDefs().Count(), 0);
}

TEST_F(GameEnvTest, ABlockThatDoesNotParseIsPassedOverAndAMissingFileIsSaid) {
    std::string out = Precache("entity npc\nentity npc { name b }\n");
    EXPECT_NE(out.find("CGameEnv::PrecacheEntitys: WARNING: couldn't parse entity"), std::string::npos) << out;
    EXPECT_NE(env.FindEntityByName("b"), nullptr) << out;
    testing::internal::CaptureStderr();
    env.PrecacheEntitys("scripts/missions/none_ents.c");
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR loading file 'scripts/missions/none_ents.c'"), std::string::npos) << out;
}

TEST_F(GameEnvTest, NamesHealthDeathAndFlagsAreTheEntitiesOwn) {
    UseWorld({ks_test::FloorQuad(-10, -10, 10, 10, 0)});
    CEBase* player = Spawn("player { name hero health 100 }");
    CEBase* guard = Spawn("npc { name guard health 80 origin { 3 0 3 } }");
    CEBase* crate = Spawn("physical { name crate health 50 }");
    CEBase* sound = Spawn("base { name plain }");
    ASSERT_TRUE(player && guard && crate && sound);
    EXPECT_EQ(env.GetPlayer(), player);
    EXPECT_EQ(env.FindCharacterByName("guard"), guard);
    EXPECT_EQ(env.FindCharacterByName("crate"), nullptr) << "no character";
    EXPECT_STREQ(env.GetEntityName(guard), "guard");
    EXPECT_EQ(env.GetEntityName(nullptr), nullptr);
    // Health: what the entity holds, limited to its maximum; nothing for a plain entity.
    EXPECT_FLOAT_EQ(env.GetHealth(guard), 80.0f);
    EXPECT_FLOAT_EQ(env.GetMaxHealth(guard), 80.0f);
    env.SetHealth(guard, 30.0f);
    EXPECT_FLOAT_EQ(env.GetHealth(guard), 30.0f);
    env.SetHealth(guard, 500.0f);
    EXPECT_FLOAT_EQ(env.GetHealth(guard), 80.0f);
    EXPECT_FLOAT_EQ(env.GetHealth(crate), 50.0f);
    EXPECT_FLOAT_EQ(env.GetHealth(sound), 0.0f);
    EXPECT_FLOAT_EQ(env.GetMaxHealth(sound), 0.0f);
    env.SetHealth(sound, 10.0f);
    // Death is a character's: a broken crate is no dead character.
    EXPECT_EQ(env.IsCharacterDead(guard), 0);
    env.SetHealth(guard, 0.0f);
    EXPECT_EQ(env.IsCharacterDead(guard), 1);
    env.SetHealth(crate, 0.0f);
    EXPECT_EQ(env.IsCharacterDead(crate), 0);
    EXPECT_EQ(env.IsCharacterDead(nullptr), 0);
    // Script flags: deadly (1), invulnerable (2) and no-rage (4) are bits of the entity's own word.
    env.NpcSetDeadly(guard, 1);
    env.NpcSetInvulnerable(guard, 5);
    EXPECT_EQ(guard->m_ScriptFlags, 3);
    env.NpcSetDeadly(guard, 0);
    EXPECT_EQ(env.GetScriptFlags(guard), 2);
    env.SetScriptFlags(player, 4);
    EXPECT_EQ(player->m_ScriptFlags, 4);
    // Active switch.
    env.SetEntityActive(crate, false);
    EXPECT_FALSE(crate->IsActive());
    env.SetEntityActive(crate, true);
    EXPECT_TRUE(crate->IsActive());
}

TEST_F(GameEnvTest, DamageHurtsFromBelowAndTheAmountIsTakenOffUntilDeath) {
    UseWorld({ks_test::FloorQuad(-10, -10, 10, 10, 0)});
    CEBase* guard = Spawn("npc { name guard health 80 origin { 3 0 3 } }");
    ASSERT_NE(guard, nullptr);
    env.NpcDamage(guard, 30.0f);
    EXPECT_FLOAT_EQ(env.GetHealth(guard), 50.0f);
    EXPECT_EQ(env.IsCharacterDead(guard), 0);
    env.NpcDamage(guard, 60.0f);
    EXPECT_LE(env.GetHealth(guard), 0.0f);
    EXPECT_EQ(env.IsCharacterDead(guard), 1);
    env.NpcDamage(nullptr, 10.0f);
}

TEST_F(GameEnvTest, APlacedCharacterStaysWhereItWasPutAndARemovedOneGoesAtTheFrameEnd) {
    UseWorld({ks_test::FloorQuad(-20, -20, 20, 20, 0)});
    CEBase* guard = Spawn("npc { name guard origin { 3 0 3 } }");
    CEBase* crate = Spawn("base { name crate origin { 1 0 1 } }");
    ASSERT_TRUE(guard && crate);
    for (int i = 0; i < 5; ++i) RunFrame();
    const float to[3] = {-6.0f, 0.0f, 8.0f}, angles[3] = {90.0f, 0.0f, 0.0f};
    env.PlaceEntity(guard, to, angles);
    env.PlaceEntity(crate, to, angles);
    // Its own channel's physics drives the character: it took the new place.
    for (int i = 0; i < 10; ++i) RunFrame();
    float at[3], turned[3];
    guard->GetPosition(at);
    EXPECT_NEAR(at[0], -6.0f, 0.05f);
    EXPECT_NEAR(at[2], 8.0f, 0.05f);
    EXPECT_NEAR(at[1], 0.0f, 0.2f) << "standing on the floor";
    guard->GetAngles(turned);
    EXPECT_NEAR(turned[0], 90.0f, 0.01f);
    crate->GetPosition(at);
    EXPECT_FLOAT_EQ(at[2], 8.0f);
    // Removal waits for the end of the frame.
    env.RemoveEntity(crate);
    EXPECT_EQ(env.FindEntityByName("crate"), crate);
    RunFrame();
    EXPECT_EQ(env.FindEntityByName("crate"), nullptr);
}

// Scripted animations go to an NPC's own channel (the player has no
// driver); a spawned script NPC's driver starts afresh, facing where the
// character faces.
TEST_F(GameEnvTest, AnNpcsScriptedAnimationsAndDriverResetGoThroughItsChannel) {
    UseWorld({ks_test::FloorQuad(-10, -10, 10, 10, 0)});
    auto* guard = static_cast<CENPC*>(Spawn("npc { name guard origin { 3 0 3 } angles { 90 0 0 } }"));
    CEBase* player = Spawn("player { name hero }");
    ASSERT_TRUE(guard && player);
    ASSERT_NE(guard->OwnChannel(), nullptr);
    CCharDriver* driver = guard->GetCharDriver();
    ASSERT_NE(driver, nullptr);
    for (int i = 0; i < 3; ++i) RunFrame();
    EXPECT_EQ(guard->OwnChannel()->PendingActions() & CC_AC_PLAYANIM, 0u);
    env.PlayScriptedAnim(guard, 5, 1);
    EXPECT_NE(guard->OwnChannel()->PendingActions() & CC_AC_PLAYANIM, 0u) << "queued for the next frame";
    env.PlayScriptedAnim(player, 5, 1);
    env.StopScriptedAnim(player);
    env.PlayScriptedAnim(nullptr, 5, 1);
    // The driver looks the other way until it is reset.
    float pos[3], rot[9];
    guard->Get3DObject()->GetTransform(pos, rot);
    ASSERT_NEAR(rot[6] * rot[6] + rot[8] * rot[8], 1.0f, 1e-4f) << "turned about the vertical only";
    const float away[3] = {-rot[6], -rot[7], -rot[8]};
    driver->SetDirection(away, 0.0f);
    EXPECT_NEAR(driver->GetDirection()[0], away[0], 1e-5f);
    EXPECT_NEAR(driver->GetDirection()[2], away[2], 1e-5f);
    env.ResetCharacterDriver(guard);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(driver->GetDirection()[k], rot[6 + k], 1e-5f) << k;
    env.ResetCharacterDriver(player);
    env.ResetCharacterDriver(nullptr);
}

// A mission shows and hides a character's bar through the facade; what is
// not a character, or has no bar, is passed over.
TEST_F(GameEnvTest, TheHealthBarOfACharacterIsShownAndHiddenByTheMission) {
    auto* npc = static_cast<CENPC*>(
        Spawn("npc { name barred vis_data objects/guard.gxs healthbar objects/ammobox.gxs health 80 }"));
    ASSERT_NE(npc, nullptr);
    ASSERT_EQ(npc->IsHealthBarShown(), 1);
    env.ShowHealthBar(npc, false);
    EXPECT_EQ(npc->IsHealthBarShown(), 0);
    env.ShowHealthBar(npc, true);
    EXPECT_EQ(npc->IsHealthBarShown(), 1);
    CEBase* crate = Spawn("physical { name crate vis_data objects/crate.gxs }");
    env.ShowHealthBar(crate, false);
    env.ShowHealthBar(nullptr, true);
    EXPECT_EQ(npc->IsHealthBarShown(), 1);
}

// The facade's sounds on the sample sounds, through a sound system on a loopback device.
TEST_F(GameEnvTest, SoundsPlayFromTheEntitysSlotAndMusicIsTheSoundEntitysStream) {
    dstest::UseLoopback();
    CSound sound;
    CSound* previous = g_pSound;
    g_pSound = &sound;
    ASSERT_EQ(sound.Create(nullptr), 0);
    ASSERT_EQ(sound.Init(), 0);
    UseWorld({ks_test::FloorQuad(-10, -10, 10, 10, 0)});
    CEBase* guard = Spawn(
        "npc { name guard entity sound { name taunt path sounds/ambient/wind.wav group_id 7 } "
        "entity sound { name other path sounds/ambient/wind.wav group_id 3 } }");
    auto* music = static_cast<CESound*>(
        Spawn("sound { name music.ambient path sounds/music/music_ambient.ogg stream 1 looped 1 volume 0.5 }"));
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(music, nullptr);
    ASSERT_NE(guard->GetSoundSlots(), nullptr);
    const CSoundSlots::TRow* row = guard->GetSoundSlots()->Row(7);
    ASSERT_NE(row, nullptr);
    env.PlaySound(guard, 7);
    ASSERT_EQ(row->lastPicked, 0) << "the slot's one sound was picked";
    EXPECT_TRUE(sound.IsPlaying(row->sounds[0]));
    EXPECT_EQ(guard->GetSoundSlots()->Row(3)->lastPicked, -1) << "another slot stays";
    // Volumes belong to sound entities; anything else is left alone.
    env.SetSoundVolume(music, 0.0f);
    EXPECT_FLOAT_EQ(music->GetVolume(), 0.0f);
    env.SetSoundVolume(music, 1.0f);
    EXPECT_FLOAT_EQ(music->GetVolume(), 1.0f);
    env.SetSoundVolume(guard, 0.3f);
    env.PlayStream(guard);
    EXPECT_FALSE(music->IsPlaying());
    env.PlayStream(music);
    EXPECT_TRUE(music->IsPlaying());
    env.ApplyMusicVolume();
    g_pGame->Destroy();
    sound.Destroy();
    g_pSound = previous;
}

// The difficulty table reaches the NPCs as they are initialised: health by
// kind 1, shot damage by kind 2, weapon spread by kind 3, at the level of
// cg_difficulty in the current mission; in the ninth mission only NPCs whose
// name begins with "o" are scaled.
TEST_F(GameEnvTest, NpcsTakeTheMissionsDifficultyWhenTheyAreMade) {
    UseWorld({ks_test::FloorQuad(-10, -10, 10, 10, 0)});
    CMissionScript script;
    script.Create(nullptr);
    {
        // Mission index m, level l, kind k at k * 30 + m * 3 + l.
        std::string table;
        for (int i = 0; i < 150; ++i) {
            const int k = i / 30, m = (i % 30) / 3, l = i % 3;
            float v = 1.0f;
            if (l == 2 && (m == 0 || m == 8)) v = k == 1 ? 1.5f : k == 2 ? 2.0f : k == 3 ? 0.5f : 1.0f;
            table += std::to_string(v) + " ";
        }
        ks_test::ScopedDataRoot root;
        root.Write("difficulty.c", table);
        ASSERT_EQ(script.ParseDifficultyTable("difficulty.c"), 0);
    }
    CMissionScript* saved = g_pMissionScript;
    g_pMissionScript = &script;
    g_pCmdManager->FindCvar("cg_difficulty")->SetFloat(2);
    const struct {
        int32_t mission;
        const char* name;
        float health, damage, spread;
    } cases[] = {
        {0, "guard", 120.0f, 2.0f, 0.5f}, {8, "oscar", 120.0f, 2.0f, 0.5f}, {8, "guard", 80.0f, 1.0f, 1.0f},
        {8, "bob", 80.0f, 1.0f, 1.0f},    {1, "guard", 80.0f, 1.0f, 1.0f},  {kCmsNoMission, "guard", 80.0f, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        script.SetCurrentMission(c.mission);
        CEBase* npc = Spawn(std::string("npc { name ") + c.name + " health 80 }");
        ASSERT_NE(npc, nullptr);
        EXPECT_FLOAT_EQ(env.GetHealth(npc), c.health) << c.mission << " " << c.name;
        EXPECT_FLOAT_EQ(env.GetMaxHealth(npc), c.health) << c.mission << " " << c.name;
        EXPECT_FLOAT_EQ(npc->GetDamageFactor(), c.damage) << c.mission << " " << c.name;
        EXPECT_FLOAT_EQ(npc->GetDifficultyFactor(), c.spread) << c.mission << " " << c.name;
        g_pGame->RemoveEntity(npc);
    }
    // Level 1 of mission 1: the table's 1.0.
    g_pCmdManager->FindCvar("cg_difficulty")->SetFloat(1);
    script.SetCurrentMission(0);
    CEBase* npc = Spawn("npc { name guard health 80 }");
    ASSERT_NE(npc, nullptr);
    EXPECT_FLOAT_EQ(env.GetHealth(npc), 80.0f);
    g_pMissionScript = saved;
}

// A mission whose script people come from its entity file: spawn_npc binds
// and brings them in, their health and death are read from the game, and
// their death ends the mission.
TEST_F(GameEnvTest, AMissionsPeopleComeFromItsEntityFileAndTheirDeathIsSeen) {
    UseWorld({ks_test::FloorQuad(-20, -20, 20, 20, 0)});
    ASSERT_NE(Spawn("player { name player health 100 }"), nullptr);
    Precache("entity npc { name sentry health 60 origin { 4 0 4 } }\nentity npc { name spare origin { 5 0 5 } }\n");
    CMissionScript script;
    script.Create(nullptr);
    CMissionScript* saved = g_pMissionScript;
    g_pMissionScript = &script;
    CParser parser;
    parser.LoadFromMemory(
        "npcs { sentry spare }\n"
        "var { float won 0 }\n"
        "trigger start { if { map_loaded } do { spawn_npc sentry npc_damage sentry 25 } }\n"
        "trigger gone { if { npc_dead sentry } do { set_floatvar won const(1) } }\n");
    testing::internal::CaptureStderr();
    const int32_t parsed = script.ParseMissionText(&parser, "test.cms");
    std::string out = testing::internal::GetCapturedStderr();
    ASSERT_EQ(parsed, 0) << out;
    script.StartMission();
    script.BeginMission();
    testing::internal::CaptureStderr();
    script.Frame();
    out = testing::internal::GetCapturedStderr();
    CEBase* sentry = g_pGame->FindEntityByName("sentry");
    ASSERT_NE(sentry, nullptr);
    EXPECT_TRUE(sentry->IsActive()) << out;
    EXPECT_FALSE(g_pGame->FindEntityByName("spare")->IsActive()) << "not brought in";
    const int32_t index = script.GetNpcIndex("sentry");
    EXPECT_FLOAT_EQ(script.GetNpcHealth(index), 35.0f) << out;
    EXPECT_FLOAT_EQ(script.GetNpcHealth01(index), 35.0f / 60.0f);
    EXPECT_EQ(script.GetFloatVar(script.GetFloatVarIndex("won")), 0.0f);
    env.NpcDamage(sentry, 100.0f);
    script.Frame();
    script.Frame();
    EXPECT_EQ(script.GetFloatVar(script.GetFloatVarIndex("won")), 1.0f);
    script.Destroy();
    g_pMissionScript = saved;
}

}  // namespace
