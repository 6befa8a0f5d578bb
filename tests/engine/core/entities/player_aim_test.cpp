// The player's hands in the sample level: the pistol is in his right hand
// and follows it; raised, he aims it, and the aim pitch the camera hands
// him (SetAimAngles, as the camera manager does every frame) turns his
// spine, arms and weapon up and down. Pictures of him aiming up, level and
// down, seen from his right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/ai/ai_main.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/sys/camera/camera.h"
#include "core/sys/objects/object3d.h"
#include "core/sys/render/render.h"
#include "level_fixture.h"
#include "support/picture.h"

namespace {

const float kDegrees = 57.29578f;

class PlayerAimTest : public ks_test::SampleLevelTest {
protected:
    // Holds the second action (the weapon raised, then aimed) with the
    // camera's aim pitch for a while, the camera behind him looking north
    // (the way he faces: his channel turns him to the camera's heading).
    static void AimFor(float pitch, float seconds) {
        for (int i = 0; i < static_cast<int>(seconds / 0.02f + 0.5f); ++i) {
            FaceNorth();
            Press("action2");
            g_pPlayer->SetAimAngles(0.0f, pitch, 0.1f);
            GameFrame();
        }
    }
    // The sample level started with the guards' minds off, the player
    // standing half a second facing north: his pistol.
    void StartWithPistol(CEBaseItem** pistol) {
        ASSERT_NO_FATAL_FAILURE(StartLevel());
        g_pAI->m_Enabled = 0;
        FaceNorth();
        RunFor(0.5f);
        *pistol = g_pPlayer->GetCurrentWeapon();
        ASSERT_NE(*pistol, nullptr);
    }
    static void FaceNorth() {
        float at[3];
        g_pPlayer->GetPosition(at);
        const float eye[3] = {at[0], at[1] + 1.6f, at[2] - 3.0f}, north[3] = {0, 0, 1}, up[3] = {0, 1, 0};
        g_pCamera->SetFrame(eye, north, up);
    }
    // The weapon's barrel (its +z axis in the world): degrees above the horizontal.
    static float BarrelElevation(CEBase* weapon) {
        float pos[3], rot[9];
        weapon->GetWorldTransform(pos, rot);
        return std::asin(rot[7] / std::sqrt(rot[6] * rot[6] + rot[7] * rot[7] + rot[8] * rot[8])) * kDegrees;
    }
    // The player's bone's up axis: degrees turned from the vertical towards
    // +z, about the world's x axis.
    static float BoneTilt(int32_t bone) {
        float pos[3], rot[9];
        if (!g_pPlayer->Get3DObject()->GetBoneMatrix(bone, pos, rot)) return 1000.0f;
        return std::atan2(rot[5], rot[4]) * kDegrees;
    }
    // The player seen from his right at chest height, drawn, kept as an
    // artifact and compared with its reference picture.
    ::testing::AssertionResult Picture(const char* name) {
        float at[3];
        g_pPlayer->GetPosition(at);
        const float eye[3] = {at[0] - 2.6f, at[1] + 1.5f, at[2] + 0.7f};
        const float target[3] = {at[0], at[1] + 1.15f, at[2] + 0.5f};
        float fwd[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
        const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
        for (float& f : fwd) f /= l;
        const float up[3] = {0, 1, 0};
        g_pCamera->SetFrame(eye, fwd, up);
        g_pRender->SetEffectSwitches(0, 0);
        const float dt = g_FrameTime;
        g_FrameTime = 0.0f;
        const bool drawn = g_pRender->Frame() == 0 && g_pRender->Frame() == 0;
        g_FrameTime = dt;
        if (!drawn) return ::testing::AssertionFailure() << "not drawn";
        ksd3d::Image img;
        if (!ksd3d::LastPresented(Device(), &img)) return ::testing::AssertionFailure() << "nothing shown";
        std::vector<uint32_t> argb(img.argb.begin(), img.argb.end());
        for (uint32_t& c : argb) c |= 0xFF000000u;
        return ks_test::MatchesReference("engine/reference", name, img.width, img.height, argb, 12, 0.01);
    }
};

// The pistol hangs in the right hand: it is where the hand bone is, lowered
// pointing down ahead of him; raised and aimed it points where the camera
// aims, up by the aim's pitch (which the spine takes, not the clip), level,
// down; and the fire point rises and falls with it.
TEST_F(PlayerAimTest, TheRaisedWeaponFollowsTheAimPitchInHisHand) {
    CEBaseItem* pistol = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartWithPistol(&pistol));
    float hand[3], grip[3];
    ASSERT_EQ(g_pPlayer->Get3DObject()->GetBoneMatrix(CEBaseCharacter::kRightHandBone, hand, nullptr), 1);
    pistol->GetPosition(grip);
    EXPECT_LT(std::hypot(hand[0] - grip[0], hand[1] - grip[1], hand[2] - grip[2]), 0.12f) << "in the hand";
    EXPECT_LT(BarrelElevation(pistol), -10.0f) << "lowered, it points down ahead";

    struct {
        float pitch;
        float low, high;  // the barrel's elevation, degrees
        const char* picture;
    } const aims[] = {{-40.0f, 25.0f, 60.0f, "player_aim_up.png"},
                      {0.0f, -12.0f, 12.0f, "player_aim_level.png"},
                      {20.0f, -35.0f, -12.0f, "player_aim_down.png"}};
    float lastHeight = 100.0f;
    for (const auto& a : aims) {
        AimFor(a.pitch, 0.8f);
        ASSERT_TRUE(g_pPlayer->IsAggressive()) << "raised";
        // The whole pitch turns the one aim bone, the spine above the pelvis
        // (a tilt back is towards -z, the way he faces being +z): not spread
        // over other bones, nor taken twice by the upper body's clips.
        EXPECT_NEAR(BoneTilt(1), 0.0f, 1.0f) << "pelvis, aim pitch " << a.pitch;
        EXPECT_NEAR(BoneTilt(2), a.pitch, 0.5f) << "spine, aim pitch " << a.pitch;
        const float elevation = BarrelElevation(pistol);
        EXPECT_GT(elevation, a.low) << "aim pitch " << a.pitch;
        EXPECT_LT(elevation, a.high) << "aim pitch " << a.pitch;
        float muzzle[3];
        pistol->GetFirePoint(muzzle);
        EXPECT_LT(muzzle[1], lastHeight) << "aim pitch " << a.pitch << ": lower than the aim above";
        lastHeight = muzzle[1];
        EXPECT_TRUE(Picture(a.picture)) << a.picture;
    }
}

// A shot from the aim kicks the pistol's muzzle up a little and brings it
// back: at most 15 degrees over the aim (a flip that points it at the sky
// hides what he shoots at), back on the aim once the shot's clip is over.
TEST_F(PlayerAimTest, AShotFlipsTheMuzzleUpALittleAndBack) {
    CEBaseItem* pistol = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartWithPistol(&pistol));
    AimFor(0.0f, 0.8f);
    const float aimed = BarrelElevation(pistol);
    const int32_t clip = pistol->GetClip();
    float highest = aimed, after = aimed;
    for (int i = 0; i < 25; ++i) {
        FaceNorth();
        Press("action2");
        if (i == 0) Press("action1");
        g_pPlayer->SetAimAngles(0.0f, 0.0f, 0.1f);
        GameFrame();
        const float e = BarrelElevation(pistol);
        if (i < 15) highest = std::max(highest, e);
        after = e;
    }
    ASSERT_EQ(pistol->GetClip(), clip - 1) << "one shot";
    EXPECT_GT(highest - aimed, 4.0f) << "the shot shows";
    EXPECT_LT(highest - aimed, 15.0f) << "aimed at " << aimed << ", up to " << highest;
    EXPECT_NEAR(after, aimed, 2.0f) << "back on the aim";
}

}  // namespace
