// The player on the HUD: every game frame the game object hands the HUD of
// the sample interface script the player's health and rage, the weapon in
// hand with its spare ammunition, the pickup the player stands by and the
// raised weapon's crosshair; the interface link answers the player's move
// class and passes settings changes to the game object.
#include <gtest/gtest.h>

#include <string>

#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/cmdchannel.h"
#include "ui/core/ui.h"
#include "ui/core/uilinks.h"
#include "ui/hud/uihud.h"
#include "ui/hud/uihudfeed.h"
#include "ui/screens/menuhandlers.h"
#include "../../core/game/game_fixture.h"
#include "support/sample_data.h"

namespace {

class HudFeedTest : public ks_test::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        if (HasFatalFailure()) return;
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        g_pUI = new CUI;
        ASSERT_EQ(g_pUI->Create(nullptr), 0);
        ASSERT_EQ(g_pUI->Init(), 0);
        testing::internal::CaptureStderr();
        const int32_t loaded = g_pUI->LoadScript("scripts/ui/ui.c");
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(loaded, 0) << log;
        ASSERT_NE(g_pHud, nullptr);
        g_pHud->ResetForMission();
        UseWorld({ks_test::FloorQuad(-10, -10, 10, 10, 0)});
    }
    void TearDown() override {
        if (g_pUI) {
            g_pUI->Destroy();
            delete g_pUI;
            g_pUI = nullptr;
        }
        GameTest::TearDown();
    }
    // One game frame and one interface frame.
    static void Frame() {
        RunFrame();
        g_pUI->Frame();
    }
    static CUIControl* Child(int32_t id) { return g_pHud->FindChild(id); }
};

TEST_F(HudFeedTest, TheBarsWeaponAmmunitionAndPickupFollowThePlayer) {
    auto* player = static_cast<CEPlayer*>(
        Spawn("player { name hero health 100 "
              "entity weapon { name rifle itm.id 2 itm.slot 0 itm.ammotype 3 itm.clipsize 30 hook.bone -1 } }"));
    ASSERT_NE(player, nullptr);
    CEBase* box = Spawn("item { name box itm.id 5 origin { 1 0 0 } }");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(player->GetCurrentWeapon(), nullptr);
    player->SetAmmo(3, 90);
    player->SetHealth(25.0f);
    player->SetRageLimit(200.0f);
    player->SetRage(50.0f);
    Frame();
    EXPECT_EQ(Child(kHudHealthBar)->GetPosition(), 25);
    EXPECT_EQ(Child(kHudRageBar)->GetPosition(), 25) << "50 of a limit of 200";
    EXPECT_EQ(g_pHud->GetShownWeaponId(), 2);
    EXPECT_STREQ(Child(kHudAmmoText)->GetText(), "30/90");
    EXPECT_EQ(g_pHud->GetShownPickupId(), 5) << "the box lies within 1.5";
    // The clip empties, the box goes away: the HUD reads the new state, never the gone box.
    player->GetCurrentWeapon()->SetClip(7);
    player->SetAmmo(3, 0);
    g_pGame->QueueRemoval(box);
    Frame();
    EXPECT_STREQ(Child(kHudAmmoText)->GetText(), " 7/0");
    EXPECT_EQ(g_pHud->GetShownPickupId(), -1);
    // A dead player's bar empties; the weapon shown stays.
    player->SetHealth(0.0f);
    Frame();
    EXPECT_EQ(Child(kHudHealthBar)->GetPosition(), 0);
    EXPECT_EQ(g_pHud->GetShownWeaponId(), 2);
}

TEST_F(HudFeedTest, NoRageLimitShowsNoRageAndAnEmptyHandShowsNoWeapon) {
    auto* player = static_cast<CEPlayer*>(Spawn("player { name hero health 100 }"));
    ASSERT_NE(player, nullptr);
    player->SetRageLimit(0.0f);
    player->SetRage(30.0f);
    Frame();
    EXPECT_EQ(Child(kHudRageBar)->GetPosition(), 0);
    EXPECT_EQ(Child(kHudHealthBar)->GetPosition(), 100);
    EXPECT_EQ(g_pHud->GetShownWeaponId(), -1);
    EXPECT_FALSE(Child(kHudAmmoText)->IsVisible());
}

TEST_F(HudFeedTest, TheCrosshairShowsWhileTheWeaponIsRaisedAndTheLinkAnswersTheMoveClass) {
    EXPECT_TRUE(UIGame()->HasGame());
    EXPECT_EQ(UIGame()->GetPlayerMoveClass(), -1) << "no player";
    ASSERT_NE(Spawn("player { name hero entity weapon { name rifle itm.id 2 itm.slot 0 itm.clipsize 30 "
                    "hook.bone -1 } }"),
              nullptr);
    CCmdChannel channel;
    channel.Create(nullptr);
    ASSERT_EQ(channel.Init(), 0);
    ASSERT_EQ(channel.Frame(), 0) << "binds the player";
    EXPECT_EQ(UIGame()->GetPlayerMoveClass(), 4) << "standing";
    Frame();
    EXPECT_EQ(Child(kHudCrosshair)->GetTargetState().alpha, 0);
    // The second action raises the weapon.
    for (int i = 0; i < 30; ++i) {
        g_pCmdManager->OnAction(g_pCmdManager->FindCmd("action2"));
        channel.Frame();
        Frame();
    }
    ASSERT_NE(channel.GetCharState(), nullptr);
    EXPECT_NE(channel.GetCharState()->modifier & CC_MD_AGRESSIVE, 0u);
    EXPECT_EQ(Child(kHudCrosshair)->GetTargetState().alpha, 255);
    // Settings changes reach the game object: 4 makes the channel re-read always-run.
    g_pCmdChannel = &channel;
    g_pCmdManager->FindCvar("r_always_run")->SetFloat(1);
    EXPECT_EQ(channel.AlwaysRun(), 0);
    UIGame()->ResetGame(4);
    EXPECT_EQ(channel.AlwaysRun(), 1);
    g_pCmdChannel = nullptr;
    channel.Destroy();
}

// The mission-end screens read the player's own statistics: the shots he
// fired, those that hit a living character, and his kills; the won screen
// of the sample interface script shows the hits out of the shots.
TEST_F(HudFeedTest, TheLinkAndTheWonScreenShowThePlayersHitsOutOfHisShots) {
    TUIPlayerStats stats{-1, -1, -1};
    EXPECT_FALSE(UIGame()->GetPlayerStats(&stats)) << "no player";
    auto* player = static_cast<CEPlayer*>(Spawn("player { name hero health 100 }"));
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(UIGame()->GetPlayerStats(&stats));
    EXPECT_EQ(stats.shots, 0);
    EXPECT_EQ(stats.hits, 0);
    // Eight shots as a weapon counts them: five hit a living NPC, two of
    // those in the head; three hit nothing that lives.
    for (int i = 0; i < 5; ++i) player->AddStats(1, 1, 0);
    player->AddStats(0, 0, 1);
    player->AddStats(0, 0, 1);
    for (int i = 0; i < 3; ++i) player->AddStats(1, 0, 0);
    player->CountKill();
    player->CountKill();
    ASSERT_TRUE(UIGame()->GetPlayerStats(&stats));
    EXPECT_EQ(stats.shots, 8);
    EXPECT_EQ(stats.hits, 5);
    EXPECT_EQ(stats.kills, 2);
    g_pUI->RegisterMenuHandlers();
    CUIControl* won = g_pUI->FindDialog(kDialogWon);
    ASSERT_NE(won, nullptr);
    won->Open(nullptr);
    won->Show(1);
    g_pUI->Frame();
    const struct {
        int32_t id;
        const char* text;
    } lines[] = {{kStatsHits, "  5/8"}, {kStatsShots, "  8"}, {kStatsKills, "  2"}};
    for (const auto& line : lines) {
        CUIControl* c = won->FindChild(line.id);
        ASSERT_NE(c, nullptr) << line.id;
        EXPECT_STREQ(c->GetText(), line.text) << line.id;
    }
}

TEST(HudFeedLink, WithoutAGameThereIsNoPlayerAndResetsGoNowhere) {
    ASSERT_EQ(g_pGame, nullptr);
    EXPECT_FALSE(UIGame()->HasGame());
    EXPECT_EQ(UIGame()->GetPlayerMoveClass(), -1);
    TUIPlayerStats stats{};
    EXPECT_FALSE(UIGame()->GetPlayerStats(&stats));
    UIGame()->ResetGame(1);
}

}  // namespace
