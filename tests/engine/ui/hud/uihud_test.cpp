// The HUD of the sample interface script: the frame-rate line, weapons and
// their pictures, ammunition, the crosshair's size, subtitles, the mission
// progress bar and the reset at a mission's start.
#include <gtest/gtest.h>

#include <string>

#include "../ui_fixture.h"
#include "graphics/gxtexture.h"
#include "ui/core/sprite2d.h"
#include "support/sample_data.h"

using ks_test::UITest;

namespace {

class Item : public IUIHudItem {
public:
    Item(int32_t id, int32_t type, int32_t clip, int32_t slot) : m_Id(id), m_Type(type), m_Clip(clip), m_Slot(slot) {}
    int32_t GetItemId() const override { return m_Id; }
    int32_t GetTypeId() const override { return m_Type; }
    int32_t GetClipCount() const override { return m_Clip; }
    int32_t GetInventorySlot() const override { return m_Slot; }

private:
    int32_t m_Id, m_Type, m_Clip, m_Slot;
};

class MovingPlayer : public IUIGame {
public:
    bool GetPlayerStats(TUIPlayerStats*) override { return false; }
    int32_t GetPlayerMoveClass() override { return moveClass; }
    void ResetGame(int32_t) override {}
    bool HasGame() override { return true; }
    int32_t moveClass = 12;
};

class HudTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        LoadSampleScript();
        ASSERT_NE(g_pHud, nullptr);
    }
    std::string PictureOf(int32_t id) {
        CUIControl* c = g_pHud->FindChild(id);
        if (!c || !c->GetBackgroundSprite() || !c->GetBackgroundSprite()->GetTexture()) return "";
        return c->GetBackgroundSprite()->GetTexture()->name;
    }
    CUIControl* Child(int32_t id) { return g_pHud->FindChild(id); }
};

}  // namespace

TEST_F(HudTest, TheFrameRateLineFollowsItsVariable) {
    g_pCmdManager->FindCvar("r_drawfps")->SetFloat(1);
    UIFrame(0.02f);
    EXPECT_TRUE(g_pHud->GetLabel()->IsShown());
    EXPECT_STREQ(g_pHud->GetLabel()->GetText(), "fps:  50.00 (0.0200)");
    g_pCmdManager->FindCvar("r_drawfps")->SetFloat(0);
    UIFrame(0.02f);
    EXPECT_FALSE(g_pHud->GetLabel()->IsShown());
}

TEST_F(HudTest, WeaponsChooseTheirPicturesAndAmmunitionText) {
    g_pHud->ResetForMission();
    Item rifle(2, 258, 30, 2), pistol(1, 258, 12, kHudEndlessSlot), knife(8, kHudMeleeType, 0, 3), fists(0, 258, 0, 0),
        launcher(6, 258, 1, 4), strange(12, 258, 5, 2);
    g_pHud->SetWeapon(&rifle);
    g_pHud->SetSpareAmmo(90);
    g_pHud->SetCrosshairVisible(1);
    UIFrame();
    EXPECT_NE(PictureOf(kHudCrosshair).find("cross_2"), std::string::npos) << PictureOf(kHudCrosshair);
    EXPECT_NE(PictureOf(kHudWeaponIcon).find("icon_2"), std::string::npos);
    EXPECT_STREQ(Child(kHudAmmoText)->GetText(), "30/90");
    EXPECT_TRUE(Child(kHudAmmoText)->IsVisible());
    EXPECT_TRUE(Child(kHudAmmoFrame)->IsVisible());
    EXPECT_TRUE(Child(kHudCrosshair)->IsVisible());
    g_pHud->SetWeapon(&pistol);
    UIFrame();
    EXPECT_STREQ(Child(kHudAmmoText)->GetText(), "12/\x7f") << "the endless sign, not a percent sign";
    g_pHud->SetWeapon(&knife);  // melee: no ammunition, no frame
    UIFrame();
    EXPECT_FALSE(Child(kHudAmmoText)->IsVisible());
    EXPECT_FALSE(Child(kHudAmmoFrame)->IsVisible());
    // Weapon 0 hides the crosshair; weapon 6 too, and shows its own group.
    g_pHud->SetWeapon(&fists);
    UIFrame();
    EXPECT_FALSE(Child(kHudCrosshair)->IsVisible());
    g_pHud->SetWeapon(&launcher);
    UIFrame();
    EXPECT_FALSE(Child(kHudCrosshair)->IsVisible());
    bool scope = false;
    g_pHud->ForEachInGroup(
        kHudSpecialGroup, [](CUIControl* c, void* seen) { *static_cast<bool*>(seen) = c->IsVisible(); }, &scope);
    EXPECT_TRUE(scope);
    // An id without pictures (outside 0..9) keeps the pictures shown and is no harm.
    const std::string before = PictureOf(kHudCrosshair);
    g_pHud->SetWeapon(&strange);
    UIFrame();
    EXPECT_EQ(g_pHud->GetShownWeaponId(), 12);
    EXPECT_EQ(PictureOf(kHudCrosshair), before);
    g_pHud->SetWeapon(nullptr);
    UIFrame();
    EXPECT_FALSE(Child(kHudCrosshair)->IsVisible());
    // The pickup icon shows only while a pickup is highlighted (the fist,
    // picture 0, once sat over the subtitle bar all the time); a pickup
    // without a picture of its own shows picture 0.
    UIFrame();
    EXPECT_FALSE(Child(kHudPickupIcon)->IsVisible());
    g_pHud->SetPickup(&strange);
    UIFrame();
    EXPECT_NE(PictureOf(kHudPickupIcon).find("icon_0"), std::string::npos);
    EXPECT_TRUE(Child(kHudPickupIcon)->IsVisible());
    g_pHud->SetPickup(nullptr);
    UIFrame();
    EXPECT_FALSE(Child(kHudPickupIcon)->IsVisible());
}

TEST_F(HudTest, TexturePathsTakeOnlyWeaponIdsZeroToNine) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(g_pHud->SetCrosshairTexture(10, "x.png"), 1);
    EXPECT_EQ(g_pHud->SetItemIconTexture(-1, "x.png"), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("WARNING (HUD init): wrong weapon ID 10"), std::string::npos) << log;
    EXPECT_NE(log.find("WARNING (HUD init): wrong weapon ID -1"), std::string::npos) << log;
    EXPECT_EQ(g_pHud->SetCrosshairTexture(9, "mine.png"), 0);
    EXPECT_STREQ(g_pHud->GetCrosshairTexture(9), "mine.png");
    EXPECT_EQ(g_pHud->GetCrosshairTexture(10), nullptr);
    EXPECT_STREQ(g_pHud->GetItemIconTexture(3), "icon_3.png");  // from the script's texture_paths
}

// The crosshair's size follows the player's movement: 41 % standing and aiming.
TEST_F(HudTest, TheCrosshairShrinksWithThePlayersAim) {
    MovingPlayer player;
    UISetGame(&player);
    Item rifle(2, 258, 30, 2);
    g_pHud->SetWeapon(&rifle);
    g_pHud->SetCrosshairVisible(1);
    UIFrame();
    EXPECT_EQ(g_pHud->GetCrosshairScale(), 41);
    EXPECT_EQ(Child(kHudCrosshair)->GetTargetState().width, 27);  // 64 + trunc(26.24 - 64)
    Item sniper(4, 258, 5, 2);
    g_pHud->SetWeapon(&sniper);
    EXPECT_EQ(g_pHud->GetCrosshairScale(), 100);
    player.moveClass = 7;  // no size for this movement
    g_pHud->SetWeapon(&rifle);
    EXPECT_EQ(g_pHud->GetCrosshairScale(), -1);
    UISetGame(nullptr);
    EXPECT_EQ(g_pHud->GetCrosshairScale(), -1);  // no player
}

TEST_F(HudTest, SubtitlesStayUpForThreeSecondsOfFrames) {
    g_pHud->ResetForMission();
    HudShowSubtitle("Hold the gate");
    UIFrame(0.1f);
    EXPECT_STREQ(Child(kHudSubtitle)->GetText(), "Hold the gate");
    EXPECT_TRUE(Child(kHudSubtitle)->IsVisible());
    EXPECT_TRUE(Child(kHudSubtitleBack)->IsVisible());
    for (int i = 0; i < 28; ++i) UIFrame(0.1f);  // 2.9 s
    EXPECT_TRUE(Child(kHudSubtitle)->IsVisible());
    for (int i = 0; i < 3; ++i) UIFrame(0.1f);  // past 3 s
    EXPECT_FALSE(Child(kHudSubtitle)->IsVisible());
    EXPECT_FALSE(Child(kHudSubtitleBack)->IsVisible());
}

TEST_F(HudTest, TheProgressBarTakesValuesOnlyWhenEnabledAndCountsTheNinthMissionsCharacters) {
    g_pHud->ResetForMission();
    CUIControl* bar = Child(kHudProgressBar);
    g_pHud->SetProgress(0.5f);
    EXPECT_EQ(bar->GetPosition(), 0);  // not enabled
    g_pHud->EnableProgressBar(1, 0, 10);
    g_pHud->SetProgress(0.5f);
    EXPECT_EQ(bar->GetPosition(), 5);
    UIFrame();
    EXPECT_TRUE(bar->IsVisible());
    g_pHud->ShowProgressBar(0);
    UIFrame();
    EXPECT_FALSE(bar->IsVisible());
    // The developer's report of the bars: positions, the progress bar's
    // share of its range, whether it is shown.
    g_pHud->SetHealth(0.25f);
    g_pHud->SetRage(0.5f);
    testing::internal::CaptureStderr();
    g_pHud->ReportBars();
    g_pHud->ShowProgressBar(1);
    g_pHud->ReportBars();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "hud: health 25 rage 50 progress 5 0.500 shown 0\nhud: health 25 rage 50 progress 5 0.500 shown 1\n");
    // The ninth mission: the share of "m" characters among "m" and "o" ones.
    campaign.missionIndex = 8;
    campaign.m = 3;
    campaign.o = 1;
    UIFrame();
    EXPECT_EQ(bar->GetPosition(), 7);  // trunc(10 x 0.75)
    // None of either kind: the bar keeps what it shows.
    campaign.m = campaign.o = 0;
    UIFrame();
    EXPECT_EQ(bar->GetPosition(), 7);
}

TEST_F(HudTest, AMissionStartsWithFullHealthNoRageAndNoProgress) {
    g_pHud->SetHealth(0.25f);
    g_pHud->SetRage(0.5f);
    g_pHud->EnableProgressBar(1, 0, 100);
    EXPECT_EQ(Child(kHudHealthBar)->GetPosition(), 25);
    EXPECT_EQ(Child(kHudRageBar)->GetPosition(), 50);
    g_pHud->ResetForMission();
    EXPECT_EQ(Child(kHudHealthBar)->GetPosition(), 100);
    EXPECT_EQ(Child(kHudRageBar)->GetPosition(), 0);
    EXPECT_FALSE(g_pHud->IsProgressVisible());
    EXPECT_EQ(g_pHud->GetShownWeaponId(), -1);
    EXPECT_STREQ(Child(kHudMessage)->GetText(), " ");
    // The health bar's fill is as wide as the share of its track at once.
    EXPECT_EQ(Child(kHudHealthBar)->GetChild(0)->GetTargetState().width, 200);
}
