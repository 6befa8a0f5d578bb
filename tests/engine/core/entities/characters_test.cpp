// Characters in combat: an NPC shot dead goes limp, drops its weapon a
// second later (not in the missions that keep them) and is removed by its
// timer; pickups, ammunition caps, rage, bleeding, difficulty scaling, the
// character driver's turning and the characters' cylinders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "combat_fixture.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/chardriver.h"
#include "core/cms/missionscript.h"

namespace {

using ks_test::CombatTest;

const char* kArmedGuard =
    "npc { name guard vis_data objects/guard.gxs origin { 0 0 0 } angles { 180 0 0 } health 100 "
    "entity weapon { name guard_rifle vis_data objects/weapon_rifle.gxs itm.id 3 itm.slot 0 itm.clipsize 30 "
    "itm.ammotype 1 hook.bone -1 hook.origin { 0.25 0.9 0.1 } } }";

const char* kPlayerWithRifle =
    "player { name player vis_data objects/player.gxs origin { 0 0 -8 } health 100 "
    "entity weapon { name rifle vis_data objects/weapon_rifle.gxs itm.id 3 itm.slot 0 itm.clipsize 30 "
    "itm.ammotype 1 itm.damage 40 itm.cooldowntime 0.1 itm.maxammo 100 hook.bone -1 hook.origin { 0.2 1.3 0.3 } "
    "itm.firepoint { 0 0 0.75 } } }";

// The player shoots the guard three times in the body: it dies, goes limp,
// drops its rifle at the drop point after one second and is removed after
// its timer in a mission that removes bodies.
TEST_F(CombatTest, AnNpcShotDeadGoesLimpDropsItsWeaponAndIsRemovedLater) {
    CMissionScript missions;
    g_pMissionScript = &missions;
    missions.SetCurrentMission(1);
    auto* player = static_cast<CEPlayer*>(Spawn(kPlayerWithRifle));
    auto* guard = static_cast<CENPC*>(Spawn(kArmedGuard));
    ASSERT_NE(player, nullptr);
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(guard->GetWeapon(0), nullptr);
    CEBaseItem* dropped = guard->GetWeapon(0);
    auto* rifle = static_cast<CEBaseWeapon*>(player->GetWeapon(0));
    ASSERT_NE(rifle, nullptr);
    rifle->SetSpread(0.0f);
    RunFor(0.2f);
    const float aim[3] = {0, 1.2f, 0};
    int shots = 0;
    while (!guard->IsDead() && shots < 10) {
        g_GameTime += 0.5f;
        rifle->SetAimPoint(aim);
        ASSERT_TRUE(rifle->Shoot());
        ++shots;
        if (shots == 1) {
            EXPECT_GT(guard->GetBleeding(), 0.0f) << "a hit makes it bleed";
        }
    }
    EXPECT_TRUE(guard->IsDead());
    EXPECT_GE(shots, 2) << "40 ± 15 % a hit on 100 health";
    EXPECT_LE(shots, 4);
    EXPECT_EQ(guard->GetBleeding(), 0.0f) << "the dead do not bleed";
    EXPECT_EQ(player->GetStats().kills, 1);
    EXPECT_EQ(guard->GetTraceClass(), kTraceClassDead);
    RunFor(0.3f);
    EXPECT_TRUE(guard->TestFlags(kBodyRagdoll));
    EXPECT_EQ(guard->GetRagdoll().BodyCount(), 10);
    EXPECT_EQ(guard->GetWeapon(0), dropped) << "still held before the second is out";
    RunFor(1.0f);
    EXPECT_EQ(guard->GetWeapon(0), nullptr) << "dropped one second after the death";
    EXPECT_EQ(dropped->GetParent(), nullptr);
    EXPECT_NE(g_pGame->Pickups().Find(dropped), -1) << "lies free for pickup";
    EXPECT_EQ(dropped->GetClip(), 30) << "a full clip";
    float at[3];
    dropped->GetPosition(at);
    EXPECT_NEAR(at[0], guard->GetDropPoint()[0], 1e-4f);
    EXPECT_NEAR(at[2], guard->GetDropPoint()[2], 1e-4f);
    // Limp 20 s, then gone (mission index 1 removes bodies).
    RunFor(20.5f);
    EXPECT_EQ(g_pGame->Entities().Find(guard), -1);
    g_pMissionScript = nullptr;
}

TEST_F(CombatTest, InTheMissionsThatKeepTheirWeaponsTheDeadDropNothing) {
    CMissionScript missions;
    g_pMissionScript = &missions;
    for (int mission : {4, 5, 8, 2}) {
        missions.SetCurrentMission(mission);
        auto* guard = static_cast<CENPC*>(Spawn(kArmedGuard));
        ASSERT_NE(guard, nullptr);
        const float at[3] = {0, 1.2f, 0}, normal[3] = {0, 0, -1};
        TDamageInfo hit = Hit(nullptr, at, 500.0f, normal);
        guard->OnDamage(&hit);
        ASSERT_TRUE(guard->IsDead());
        RunFor(1.5f);
        EXPECT_EQ(guard->GetWeapon(0) != nullptr, mission != 2) << "mission index " << mission;
        g_pGame->RemoveEntity(guard);
    }
    g_pMissionScript = nullptr;
}

TEST_F(CombatTest, BleedingGrowsWithDamageUpToTwentyAndDrainsWithTime) {
    auto* guard = static_cast<CENPC*>(Spawn("npc { name g vis_data objects/guard.gxs health 100000 }"));
    ASSERT_NE(guard, nullptr);
    const float at[3] = {0, 1.2f, 0}, normal[3] = {0, 0, -1};
    TDamageInfo hit = Hit(nullptr, at, 30.0f, normal);
    guard->OnDamage(&hit);
    EXPECT_FLOAT_EQ(guard->GetBleeding(), 6.0f);
    for (int i = 0; i < 10; ++i) guard->OnDamage(&hit);
    EXPECT_FLOAT_EQ(guard->GetBleeding(), 20.0f) << "capped";
    RunFor(1.0f);
    EXPECT_NEAR(guard->GetBleeding(), 19.0f, 0.05f);
    EXPECT_FLOAT_EQ(guard->GetHealth(), 100000.0f - 11 * 30.0f);
}

// With 99 spare cartridges of a maximum 100, walking over ammunition of 30
// gives 129, capped to 100 at the end of the frame; a health pickup heals
// its amount ± 15 %; a loaded weapon for an empty slot is taken.
TEST_F(CombatTest, PickupsGiveAmmunitionUpToTheCapHealthAndWeapons) {
    auto* player = static_cast<CEPlayer*>(Spawn(kPlayerWithRifle));
    ASSERT_NE(player, nullptr);
    player->SetAmmo(1, 99);
    CEBase* ammo = Spawn(
        "item { name box vis_data objects/ammobox.gxs origin { 0 0 -7.5 } itm.id 3 itm.ammotype 1 itm.clipsize 30 }");
    ASSERT_NE(ammo, nullptr);
    auto* box = static_cast<CEBaseItem*>(ammo);  // (compared, never read, once it is gone)
    Tick();
    EXPECT_EQ(player->GetAmmo(1), 100) << "129 capped at the weapon's maximum";
    EXPECT_EQ(g_pGame->Pickups().Find(box), -1);
    EXPECT_EQ(g_pGame->Entities().Find(ammo), -1) << "the box is gone at the end of the frame";
    // Health.
    player->SetHealth(50.0f);
    ASSERT_NE(Spawn("item { name medkit vis_data objects/ammobox.gxs origin { 0.5 0 -8 } itm.id 7 itm.clipsize 20 }"),
              nullptr);
    Tick();
    EXPECT_GE(player->GetHealth(), 50.0f + 20.0f * 0.85f);
    EXPECT_LE(player->GetHealth(), 50.0f + 20.0f * 1.15f);
    // A pistol for slot 1.
    CEBase* pistol = Spawn(
        "weapon { name pistol vis_data objects/weapon_pistol.gxs origin { -0.5 0 -8 } itm.id 1 itm.slot 1 "
        "itm.clipsize 12 }");
    ASSERT_NE(pistol, nullptr);
    Tick();
    EXPECT_EQ(player->GetWeapon(1), pistol);
    EXPECT_EQ(pistol->GetParent(), player);
}

TEST_F(CombatTest, AFullRageMeterTurnsIntoHealthOverTwoSeconds) {
    auto* player = static_cast<CEPlayer*>(Spawn(kPlayerWithRifle));
    ASSERT_NE(player, nullptr);
    player->SetHealth(10.0f);
    player->AddRage(60.0f);
    EXPECT_FLOAT_EQ(player->GetRage(), 60.0f);
    RunFor(0.2f);
    EXPECT_FLOAT_EQ(player->GetRage(), 60.0f) << "no decay in the first 0.41 s";
    player->AddRage(60.0f);
    EXPECT_FLOAT_EQ(player->GetRage(), 100.0f) << "capped at the limit";
    RunFor(2.1f);
    EXPECT_FLOAT_EQ(player->GetRage(), 0.0f);
    EXPECT_FLOAT_EQ(player->GetHealth(), 100.0f) << "a full bar of health";
}

// The mission with index 8 (its row of difficulty.c: 0.8 health on hard)
// scales only NPCs whose name begins with 'o' (one without a name
// is not scaled); other missions scale them all.
TEST_F(CombatTest, DifficultyScalesNpcsByMissionAndName) {
    CMissionScript missions;
    ASSERT_EQ(missions.ParseDifficultyTable("difficulty.c"), 0);
    g_pMissionScript = &missions;
    g_pCmdManager->FindCvar("cg_difficulty")->SetString("2");
    struct {
        int mission;
        const char* name;
        float health;
    } const cases[] = {
        {2, "officer", 143.1f}, {2, "guard", 143.1f}, {2, "bob", 143.1f},   {8, "officer", 80.0f},
        {8, "guard", 100.0f},   {8, "bob", 100.0f},   {8, nullptr, 100.0f},
    };
    for (const auto& c : cases) {
        missions.SetCurrentMission(c.mission);
        const std::string name = c.name ? std::string(" name ") + c.name : "";
        auto* npc = static_cast<CENPC*>(Spawn("npc {" + name + " vis_data objects/guard.gxs health 100 }"));
        ASSERT_NE(npc, nullptr);
        EXPECT_NEAR(npc->GetHealth(), c.health, 0.01f) << c.mission << " " << (c.name ? c.name : "(none)");
        EXPECT_NEAR(npc->GetMaxHealth(), c.health, 0.01f);
        g_pGame->RemoveEntity(npc);
    }
    g_pMissionScript = nullptr;
}

TEST_F(CombatTest, TheDriverTurnsTheBodyOverItsTimeAndAboutTheVerticalWhenOpposite) {
    float c[3] = {0, 0, 1};
    const float d[3] = {1, 0, 0};
    float t = 0.5f;
    for (int i = 0; i < 24; ++i) CCharDriver::TurnToward(c, d, &t, 0.02f);
    EXPECT_GT(c[2], 0.01f) << "not there before the time is out";
    CCharDriver::TurnToward(c, d, &t, 0.02f);
    EXPECT_FLOAT_EQ(c[0], 1.0f) << "there when the 0.5 s have run out";
    // Opposite: it turns about the vertical axis (staying level) and is there
    // when the time is out.
    float e[3] = {0, 0, 1};
    const float back[3] = {0, 0, -1};
    t = 1.0f;
    CCharDriver::TurnToward(e, back, &t, 0.02f);
    EXPECT_NEAR(e[1], 0.0f, 1e-5f);
    EXPECT_GT(std::fabs(e[0]), 0.01f) << "turned sideways, not through the head";
    for (int i = 0; i < 48; ++i) CCharDriver::TurnToward(e, back, &t, 0.02f);
    EXPECT_NEAR(e[1], 0.0f, 1e-5f);
    EXPECT_LT(e[2], 0.0f) << "past the side before the end";
    CCharDriver::TurnToward(e, back, &t, 0.02f);
    EXPECT_NEAR(e[2], -1.0f, 1e-3f);
}

TEST_F(CombatTest, TheDriverStartsFacingWherePlacedAndSetMoveClearsTheModifier) {
    auto* npc = static_cast<CENPC*>(Spawn("npc { name n vis_data objects/guard.gxs angles { 90 0 0 } }"));
    ASSERT_NE(npc, nullptr);
    CCharDriver* driver = npc->GetCharDriver();
    ASSERT_NE(driver, nullptr);
    float pos[3], rot[9];
    npc->GetTransform(pos, rot);
    EXPECT_NEAR(driver->GetDirection()[0], rot[6], 1e-5f);
    EXPECT_NEAR(driver->GetDirection()[2], rot[8], 1e-5f);
    driver->SetAggressive(1);
    const TCharCmd& wanted = npc->OwnChannel()->FinalState();
    EXPECT_TRUE(wanted.modifier & CC_MD_AGRESSIVE);
    EXPECT_EQ(driver->SetMove(CC_MS_FORWARD, 0), 0);
    EXPECT_EQ(wanted.movestate, static_cast<uint32_t>(CC_MS_FORWARD));
    EXPECT_EQ(wanted.modifier, 0u) << "the weapon is lowered too";
    EXPECT_EQ(driver->SetMove(CC_MS_FORWARD, CC_MD_RUN), 0);
    EXPECT_EQ(wanted.modifier, static_cast<uint32_t>(CC_MD_RUN));
}

// A squad loses a member that dies or leaves the game, and one still alive
// when the squads go keeps no pointer to the freed squad.
TEST_F(CombatTest, ACharacterLeavesItsSquadWhenItDiesOrGoes) {
    CAI_SquadManager squads;
    CAI_Squad* team = squads.NewSquad("blue");
    auto* a = static_cast<CENPC*>(Spawn("npc { name a vis_data objects/guard.gxs origin { -2 0 0 } health 50 }"));
    auto* b = static_cast<CENPC*>(Spawn("npc { name b vis_data objects/guard.gxs origin { 2 0 0 } health 50 }"));
    auto* c = static_cast<CENPC*>(Spawn("npc { name c vis_data objects/guard.gxs origin { 0 0 3 } health 50 }"));
    ASSERT_TRUE(a && b && c);
    for (CENPC* npc : {a, b, c}) team->AddMember(npc);
    EXPECT_EQ(b->GetSquad(), team);
    const float at[3] = {2, 1.2f, 0}, normal[3] = {0, 0, -1};
    TDamageInfo graze = Hit(nullptr, at, 10.0f, normal);
    b->OnDamage(&graze);
    EXPECT_EQ(team->MemberCount(), 3) << "a wound keeps it in";
    TDamageInfo kill = Hit(nullptr, at, 100.0f, normal);
    b->OnDamage(&kill);
    ASSERT_TRUE(b->IsDead());
    EXPECT_EQ(b->GetSquad(), nullptr);
    ASSERT_EQ(team->MemberCount(), 2);
    EXPECT_EQ(team->GetMember(0), static_cast<IAI_SquadMember*>(a));
    EXPECT_EQ(team->GetMember(1), static_cast<IAI_SquadMember*>(c));
    g_pGame->RemoveEntity(a);
    Tick();
    ASSERT_EQ(team->MemberCount(), 1) << "an entity removed from the game leaves";
    EXPECT_EQ(team->GetMember(0), static_cast<IAI_SquadMember*>(c));
    squads.Clear();
    EXPECT_EQ(c->GetSquad(), nullptr);
}

// The bar a definition names is shown at spawn, hidden and shown again on
// request and with the character; without one nothing happens.
TEST_F(CombatTest, TheHealthBarShowsAndHidesOnRequest) {
    auto* npc =
        static_cast<CENPC*>(Spawn("npc { name n vis_data objects/guard.gxs healthbar objects/ammobox.gxs health 80 }"));
    ASSERT_NE(npc, nullptr);
    EXPECT_EQ(npc->IsHealthBarShown(), 1);
    npc->ShowHealthBar(false);
    EXPECT_EQ(npc->IsHealthBarShown(), 0);
    npc->ShowHealthBar(true);
    EXPECT_EQ(npc->IsHealthBarShown(), 1);
    npc->Show(false);
    EXPECT_EQ(npc->IsHealthBarShown(), 0);
    auto* bare = static_cast<CENPC*>(Spawn("npc { name m vis_data objects/guard.gxs }"));
    ASSERT_NE(bare, nullptr);
    bare->ShowHealthBar(true);
    EXPECT_EQ(bare->IsHealthBarShown(), 0);
}

// A character walking into one who stands is held off by their cylinders
// (the standing one never moves); in the missions with index 4 and 8 it
// walks through.
TEST_F(CombatTest, AWalkerIsHeldOffByAStandingCharacterExceptInMissionsFourAndEight) {
    CMissionScript missions;
    g_pMissionScript = &missions;
    struct {
        int32_t mission;
        bool through;
    } const cases[] = {{-2, false}, {1, false}, {4, true}, {8, true}};
    for (const auto& c : cases) {
        missions.SetCurrentMission(c.mission);
        auto* walker = static_cast<CENPC*>(Spawn("npc { name walker vis_data objects/guard.gxs origin { 0 0 0 } }"));
        auto* stander = static_cast<CENPC*>(Spawn("npc { name stander vis_data objects/guard.gxs origin { 0 0 2 } }"));
        ASSERT_NE(walker, nullptr);
        ASSERT_NE(stander, nullptr);
        RunFor(0.2f);
        const TCharCmd forward = {CC_MS_FORWARD, 0, 0};
        walker->OwnChannel()->SetCharState(&forward);
        float closest = 100.0f;
        for (int i = 0; i < 125; ++i) {
            Tick();
            float a[3], b[3];
            walker->GetPosition(a);
            stander->GetPosition(b);
            closest = std::min(closest, std::hypot(a[0] - b[0], a[2] - b[2]));
        }
        float b[3];
        stander->GetPosition(b);
        EXPECT_NEAR(b[2], 2.0f, 1e-3f) << "mission " << c.mission << ": the standing one stays";
        if (c.through)
            EXPECT_LT(closest, 0.1f) << "mission " << c.mission;
        else
            EXPECT_GT(closest, 0.6f) << "mission " << c.mission;
        g_pGame->RemoveEntity(walker);
        g_pGame->RemoveEntity(stander);
    }
    g_pMissionScript = nullptr;
}

TEST_F(CombatTest, CylindersOverlapByHeightAndRadius) {
    const TCharCylinder c = {{0, 0, 0}, 0.35f, 1.8f};
    struct {
        float x, y;
        bool overlap;
    } const cases[] = {
        {0.6f, 0.0f, true}, {0.71f, 0.0f, false}, {0.3f, 1.7f, true}, {0.3f, 1.9f, false}, {0.3f, -1.7f, true}};
    const float a[3] = {0, 0, 0};
    for (const auto& k : cases) {
        const float b[3] = {k.x, k.y, 0};
        EXPECT_EQ(CylindersOverlap(c, a, c, b), k.overlap) << k.x << " " << k.y;
    }
}

}  // namespace

namespace {

// A block in front of a character standing at the origin facing +z: its
// front face at z = 0.4, its top at the height.
std::vector<std::vector<GxV3d>> Block(float height) {
    return {ks_test::FloorQuad(-30, -30, 30, 30, 0),
            {{-2, 0, 0.4f}, {-2, height, 0.4f}, {2, height, 0.4f}, {2, 0, 0.4f}},
            ks_test::FloorQuad(-2, 0.4f, 2, 3.0f, height)};
}

TEST_F(CombatTest, WallsOfOneTwoTwoAndAHalfAndThreeMetresGiveClimbLevelsOneTwoThreeAndNone) {
    struct {
        float height;
        int level;
    } const cases[] = {{1.0f, 1}, {2.0f, 2}, {2.5f, 3}, {3.0f, 0}, {0.2f, 0}};
    for (const auto& c : cases) {
        UseWorld(Block(c.height));
        CEBase* npc = Spawn("npc { name climber vis_data objects/guard.gxs }");
        ASSERT_NE(npc, nullptr);
        CClimbProbe probe;
        EXPECT_EQ(probe.Probe(npc), c.level) << "wall " << c.height;
        if (c.level) {
            // The start faces the wall, below the ledge by the level's drop.
            EXPECT_NEAR(probe.StartTransform().at[2], 1.0f, 1e-4f);
            const float down[4] = {0, 0.59f, 1.18f, 2.1f};
            EXPECT_NEAR(probe.StartTransform().pos[1], c.height - down[c.level], 1e-3f);
            EXPECT_NEAR(probe.EndTransform().pos[1], c.height, 1e-3f);
        }
        g_pGame->RemoveEntity(npc);
    }
}

TEST_F(CombatTest, AJumpBeforeAMetreHighWallClimbsOntoIt) {
    UseWorld(Block(1.0f));
    auto* npc = static_cast<CENPC*>(Spawn("npc { name climber vis_data objects/guard.gxs }"));
    ASSERT_NE(npc, nullptr);
    RunFor(0.3f);
    npc->GetCmdChannel()->QueueAction(CC_AC_JUMP);
    RunFor(0.5f);
    float p[3];
    npc->GetPosition(p);
    EXPECT_NEAR(p[1], 1.0f, 0.05f) << "on the wall";
    EXPECT_GT(p[2], 0.4f);
    EXPECT_FALSE(npc->GetCmdChannel()->TestFlag(CC_FL_CLIMBING));
}

}  // namespace
