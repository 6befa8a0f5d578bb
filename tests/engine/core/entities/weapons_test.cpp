// Weapons on a small world with a seeded random source: cool-down, empty
// clips, pellets and spread, head, body and limb multipliers, statistics,
// reload arithmetic and the shot's effects.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "combat_fixture.h"
#include "core/cmd/cmdmanager.h"
#include "core/entities/effects.h"

namespace {

using ks_test::CombatTest;

CEBaseWeapon* SpawnWeapon(const std::string& keys) {
    CEBase* entity =
        ks_test::CombatTest::SpawnText("weapon { name gun vis_data objects/weapon_pistol.gxs " + keys + " }");
    return entity && entity->GetTypeId() == CEBaseWeapon::kTypeId ? static_cast<CEBaseWeapon*>(entity) : nullptr;
}

void SetVar(const char* name, const char* value) {
    CCvar* var = g_pCmdManager->FindCvar(name);
    ASSERT_NE(var, nullptr) << name;
    var->SetString(value);
}

// A shot at the time t.
bool ShootAt(CEBaseWeapon* weapon, float t) {
    g_GameTime = t;
    return weapon->Shoot();
}

TEST_F(CombatTest, TheCoolDownSpacesShotsAndAPauseOfTheMinimumMakesTheWeaponReadyAtOnce) {
    CEBaseWeapon* weapon =
        SpawnWeapon("origin { 0 1 0 } itm.id 1 itm.slot 1 itm.clipsize 3 itm.cooldowntime 0.5 itm.cooldownminimum 0.2");
    ASSERT_NE(weapon, nullptr);
    weapon->SetSpread(0.0f);
    const float aim[3] = {0, 1, 20};
    weapon->SetAimPoint(aim);
    struct {
        float t;
        bool fired;
        int clip;
    } const shots[] = {{1.0f, true, 2}, {1.3f, false, 2}, {1.51f, true, 1}, {1.6f, false, 1}};
    for (const auto& s : shots) {
        EXPECT_EQ(ShootAt(weapon, s.t), s.fired) << s.t;
        EXPECT_EQ(weapon->GetClip(), s.clip) << s.t;
    }
    // The burst ends: after the minimum the next shot may come before the cool-down.
    g_GameTime = 1.8f;
    weapon->UpdateCooldown();
    EXPECT_TRUE(weapon->IsReady()) << "1.8 > 1.51 + 0.2";
    EXPECT_TRUE(ShootAt(weapon, 1.8f));
    EXPECT_EQ(weapon->GetClip(), 0);
    // Empty: the click, and no shot.
    EXPECT_FALSE(ShootAt(weapon, 3.0f));
    EXPECT_EQ(weapon->LastSoundSlot(), 5);
    EXPECT_EQ(weapon->GetClip(), 0);
}

TEST_F(CombatTest, AWeaponWithClipSizeZeroOnlyClicks) {
    CEBaseWeapon* weapon = SpawnWeapon("origin { 0 1 0 } itm.id 1 itm.slot 1 itm.clipsize 0");
    ASSERT_NE(weapon, nullptr);
    const float aim[3] = {0, 1, 20};
    weapon->SetAimPoint(aim);
    for (float t : {2.0f, 4.0f}) {
        EXPECT_FALSE(ShootAt(weapon, t));
        EXPECT_EQ(weapon->LastSoundSlot(), 5);
    }
    EXPECT_EQ(weapon->TraceCount(), 0);
}

TEST_F(CombatTest, PelletsSpendOneCartridgeAndSpreadEachOnItsOwn) {
    CEBaseWeapon* shotgun = SpawnWeapon("origin { 0 1 0 } itm.id 2 itm.slot 2 itm.clipsize 6 itm.pelletspershot 8");
    ASSERT_NE(shotgun, nullptr);
    shotgun->SetSpread(5.0f);
    const float aim[3] = {0, 1, 20};
    shotgun->SetAimPoint(aim);
    std::set<std::pair<int, int>> ends;
    ASSERT_TRUE(ShootAt(shotgun, 2.0f));
    EXPECT_EQ(shotgun->GetClip(), 5);
    EXPECT_EQ(shotgun->TraceCount(), 8);
    EXPECT_EQ(shotgun->GetAimPoint()[2], 20.0f) << "the aim point is kept";
    // Spread again for each pellet; every end lies within the spread cone (three
    // turns of at most 5° each: less than 9° off).
    for (int i = 0; i < 8; ++i) {
        const float from[3] = {0, 1, 0};
        shotgun->HitScan(from, aim);
        const float* end = shotgun->LastTraceEnd();
        const float d[3] = {end[0], end[1] - 1, end[2]};
        const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        EXPECT_NEAR(length, 300.0f, 0.01f) << "a spread pellet goes 300 further";
        EXPECT_GT(d[2] / length, std::cos(9.0f * 3.14159265f / 180.0f));
        ends.insert({static_cast<int>(end[0] * 100), static_cast<int>(end[1] * 100)});
    }
    EXPECT_GT(ends.size(), 6u) << "each pellet its own direction";
    // No spread: the trace ends exactly at the aim point.
    shotgun->SetSpread(0.0f);
    const float from[3] = {0, 1, 0};
    shotgun->HitScan(from, aim);
    EXPECT_EQ(shotgun->LastTraceEnd()[0], 0.0f);
    EXPECT_EQ(shotgun->LastTraceEnd()[1], 1.0f);
    EXPECT_EQ(shotgun->LastTraceEnd()[2], 20.0f);
}

// The player's weapon on an NPC 6 m ahead: head, body and limb hits deal
// the weapon's damage times the zone's multiplier, ±15 %, and count in the
// player's statistics.
TEST_F(CombatTest, HitsTakeTheirZonesMultiplierAndCountInThePlayersStatistics) {
    SetVar("cg_headshotmul", "4");
    SetVar("cg_limbshotmul", "0.5");
    CEBase* player = Spawn(
        "player { name p vis_data objects/player.gxs origin { 0 0 -6 } "
        "entity weapon { name pistol vis_data objects/weapon_pistol.gxs itm.id 1 itm.slot 1 itm.clipsize 50 "
        "itm.damage 10 itm.cooldowntime 0 hook.bone -1 hook.origin { 0 0 0 } } }");
    ASSERT_NE(player, nullptr);
    auto* shooter = static_cast<CEPlayer*>(player);
    auto* gun = static_cast<CEBaseWeapon*>(shooter->GetWeapon(1));
    ASSERT_NE(gun, nullptr);
    gun->SetSpread(0.0f);
    CEBase* entity = Spawn("npc { name target vis_data objects/guard.gxs origin { 0 0 0 } health 100000 }");
    ASSERT_NE(entity, nullptr);
    auto* npc = static_cast<CENPC*>(entity);
    // Find a height for each zone on the target by tracing the shot world.
    auto partAt = [](float x, float y) {
        const float a[3] = {x, y, -3}, b[3] = {x, y, 3};
        TTraceResult r{};
        return g_pColDetShot->Trace(a, b, 0x1f0c | TF_HIT_PART, &r) ? r.hitPart : -100;
    };
    float head = -1, body = -1, limb = -1, limbX = 0.1f;
    for (float y = 0.1f; y < 2.0f; y += 0.02f) {
        const int32_t part = partAt(0.0f, y);
        if (IsHeadPart(part))
            head = y;
        else if (part >= 1 && part <= 3)
            body = y;
        const int32_t side = partAt(limbX, y);
        if (limb < 0 && side >= 6) limb = y;
    }
    ASSERT_GT(head, 0.0f);
    ASSERT_GT(body, 0.0f);
    ASSERT_GT(limb, 0.0f);
    struct {
        float x, y;
        float low, high;  // 10 x multiplier x [0.85, 1.15)
    } const zones[] = {{0, head, 34.0f, 46.0f}, {0, body, 8.5f, 11.5f}, {limbX, limb, 4.25f, 5.75f}};
    float t = 1.0f;
    for (const auto& z : zones) {
        for (int i = 0; i < 5; ++i) {
            const float before = npc->GetHealth();
            gun->SetPosition(std::vector<float>{z.x, z.y, -2.0f}.data());
            const float aim[3] = {z.x, z.y, 2};
            gun->SetAimPoint(aim);
            ASSERT_TRUE(ShootAt(gun, t += 1.0f));
            const float dealt = before - npc->GetHealth();
            EXPECT_GE(dealt, z.low) << "at height " << z.y;
            EXPECT_LT(dealt, z.high) << "at height " << z.y;
        }
    }
    // A miss into the sky.
    const float sky[3] = {0, 30, 2};
    gun->SetAimPoint(sky);
    ASSERT_TRUE(ShootAt(gun, t += 1.0f));
    const TPlayerStats& stats = shooter->GetStats();
    EXPECT_EQ(stats.count0, 16) << "every shot";
    EXPECT_EQ(stats.count2, 15) << "hits on the living NPC";
    EXPECT_EQ(stats.count1, 5) << "head shots";
    EXPECT_EQ(stats.percentage, 93) << "15 of 16 shots hit: 93 %, never above 100";
}

TEST_F(CombatTest, ReloadTakesWhatTheClipLacksFromTheSpareCount) {
    struct {
        const char* keys;
        int clip, spare;
        bool started;
        int clipAfter, spareAfter;
    } const cases[] = {
        {"itm.clipsize 30", 5, 100, true, 30, 75},          {"itm.clipsize 30", 5, 10, true, 15, 0},
        {"itm.clipsize 30", 30, 10, false, 30, 10},         {"itm.clipsize 30", 0, 0, false, 0, 0},
        {"itm.clipsize 5 itm.noclip 1", 2, 10, true, 3, 9},
    };
    for (const auto& c : cases) {
        CEBase* entity = Spawn(std::string("player { name p vis_data objects/player.gxs entity weapon { name w "
                                           "vis_data objects/weapon_rifle.gxs itm.id 3 itm.slot 0 itm.ammotype 2 ") +
                               c.keys + " } }");
        ASSERT_NE(entity, nullptr);
        auto* player = static_cast<CEPlayer*>(entity);
        CEBaseItem* weapon = player->GetWeapon(0);
        ASSERT_NE(weapon, nullptr);
        weapon->SetClip(c.clip);
        player->SetAmmo(2, c.spare);
        EXPECT_EQ(player->CEBaseCharacter::Reload() != 0, c.started) << c.keys << " " << c.clip << "/" << c.spare;
        EXPECT_EQ(weapon->GetClip(), c.clipAfter) << c.keys << " " << c.clip << "/" << c.spare;
        EXPECT_EQ(player->GetAmmo(2), c.spareAfter) << c.keys << " " << c.clip << "/" << c.spare;
        g_pGame->RemoveEntity(entity);
        g_pPlayer = nullptr;
    }
}

// The move class sets the spread: walking and running multiply the base,
// aiming multiplies by the sniper factor once (standing) or with the walk
// factor; deadly shots never spread.
TEST_F(CombatTest, TheSpreadFollowsTheMoveClass) {
    CEBase* entity = Spawn(
        "npc { name shooter vis_data objects/guard.gxs entity weapon { name w vis_data objects/weapon_rifle.gxs "
        "itm.id 3 itm.slot 0 itm.clipsize 100 itm.cooldowntime 0 itm.spread.base 2 itm.spread.walkmul 3 "
        "itm.spread.runmul 5 itm.spread.snipemul 0.25 } }");
    ASSERT_NE(entity, nullptr);
    auto* npc = static_cast<CENPC*>(entity);
    auto* weapon = static_cast<CEBaseWeapon*>(npc->GetWeapon(0));
    ASSERT_NE(weapon, nullptr);
    struct {
        uint32_t move, modifier;
        float spread;
    } const cases[] = {
        {0, 0, 2.0f},                       // standing: class 4
        {CC_MS_FORWARD, 0, 6.0f},           // walking: class 1
        {CC_MS_FORWARD, CC_MD_RUN, 10.0f},  // running: class 2
        {CC_MS_FORWARD, CC_MD_AIM, 1.5f},   // walking and aiming: class 9
        {0, CC_MD_AIM, 0.5f},               // standing and aiming: class 12
    };
    npc->SetAccuracy(1.0f);
    float t = 1.0f;
    for (const auto& c : cases) {
        const TCharCmd state = {c.move, c.modifier, 0};
        npc->OwnChannel()->SetCharState(&state);
        // The move class reads the played state: let the channel play it.
        for (int i = 0; i < 30; ++i) Tick();
        const float aim[3] = {0, 1, 30};
        weapon->SetAimPoint(aim);
        g_GameTime = (t += 1.0f) + 100.0f;
        npc->Fire();
        EXPECT_FLOAT_EQ(weapon->GetSpread(), c.spread) << "move class " << npc->GetCmdChannel()->GetMoveClass();
    }
    npc->m_ScriptFlags |= 0x1;
    npc->Fire();
    EXPECT_EQ(weapon->GetSpread(), 0.0f) << "deadly shots";
}

}  // namespace

namespace {

// An item's id is whatever its definition gives, -1 when it gives none:
// such items spawn and lie free for pickup; the player walking onto a loaded
// weapon without an id for its free slot picks it up (and switches to it);
// an id the HUD has no picture for shows none.
TEST_F(CombatTest, ItemsWithoutOrWithUnknownIdsSpawnAndArePickedUp) {
    for (const char* text : {"item { name a itm.id 11 origin { 5 0 5 } }", "item { name c origin { -5 0 5 } }"}) {
        testing::internal::CaptureStderr();
        CEBase* entity = Spawn(text);
        const std::string out = testing::internal::GetCapturedStderr();
        ASSERT_NE(entity, nullptr) << text << ": " << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << text << ": " << out;
    }
    EXPECT_EQ(static_cast<CEBaseItem*>(g_pGame->Pickups()[0])->GetItemId(), 11);
    EXPECT_EQ(static_cast<CEBaseItem*>(g_pGame->Pickups()[1])->GetItemId(), -1) << "the default id";
    auto* player = static_cast<CEPlayer*>(Spawn("player { name p vis_data objects/player.gxs origin { 0 0 -5 } }"));
    ASSERT_NE(player, nullptr);
    auto* gun = static_cast<CEBaseItem*>(
        Spawn("weapon { name gun vis_data objects/weapon_rifle.gxs origin { 0 0 -5 } itm.slot 0 itm.clipsize 5 "
              "itm.ammotype 1 hook.bone -1 }"));
    ASSERT_NE(gun, nullptr);
    EXPECT_EQ(gun->GetItemId(), -1);
    RunFor(0.1f);
    EXPECT_EQ(player->GetWeapon(0), gun) << "taken into its free slot";
    EXPECT_EQ(g_pGame->Pickups().Find(gun), -1);
    EXPECT_EQ(g_pGame->Pickups().Count(), 2) << "the plain items still lie";
}

// A weapon and a club aimed at a character let go of it when it leaves the
// game; one aimed at someone else keeps its target.
TEST_F(CombatTest, WeaponsLetGoOfATargetThatLeavesTheGame) {
    CEBase* going = Spawn("npc { name going vis_data objects/guard.gxs origin { 0 0 0 } }");
    CEBase* staying = Spawn("npc { name staying vis_data objects/guard.gxs origin { 4 0 0 } }");
    auto* gun = static_cast<CEBaseItem*>(Spawn("weapon { name gun origin { 0 0 5 } itm.slot 1 }"));
    auto* club = static_cast<CEBaseItem*>(Spawn("meleeweapon { name club origin { 0 0 6 } itm.slot 0 }"));
    auto* other = static_cast<CEBaseItem*>(Spawn("meleeweapon { name other origin { 0 0 7 } itm.slot 0 }"));
    ASSERT_TRUE(going && staying && gun && club && other);
    gun->SetTarget(going);
    club->SetTarget(going);
    other->SetTarget(staying);
    g_pGame->RemoveEntity(going);
    EXPECT_EQ(gun->GetTarget(), nullptr);
    EXPECT_EQ(club->GetTarget(), nullptr);
    EXPECT_EQ(other->GetTarget(), staying);
}

}  // namespace
