// Pictures of the sample level with its sky, fog and bloom, with debug
// drawing and with 2D elements, compared with committed reference pictures
// (tests/engine/reference/) and kept as artifacts (bin/test-artifacts/).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/sys/collision/coldet.h"
#include "core/sys/effects/decals.h"
#include "core/sys/materials/materials.h"
#include "graphics/gxcamera.h"
#include "graphics/gxframe.h"
#include "look_elements.h"
#include "look_fixture.h"
#include "support/sample_data.h"

using ks_test::LookTest;

namespace {

// The frame kept as an opaque artifact (the screen shows no alpha) and
// compared with its committed reference.
void ComparesWithReference(const ksd3d::Image& shown, const std::string& name) {
    std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
    for (uint32_t& c : argb) c |= 0xFF000000u;
    EXPECT_TRUE(ks_test::MatchesReference("engine/reference", name, shown.width, shown.height, argb, 12, 0.01));
}

uint32_t Mean(const ksd3d::Image& img, int x0, int y0, int x1, int y1) {
    unsigned long sum[3] = {0, 0, 0}, n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n)
            for (int c = 0; c < 3; ++c) sum[c] += img.At(UINT(x), UINT(y)) >> (16 - 8 * c) & 255;
    return uint32_t(sum[0] / n) << 16 | uint32_t(sum[1] / n) << 8 | uint32_t(sum[2] / n);
}

}  // namespace

TEST_F(LookTest, TheSampleLevelUnderItsSkyInFogWithBloom) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image shown = Shown();
    // The sky covers what the level does not: no pixel stays black (the
    // colour buffer is never cleared).
    size_t black = 0;
    for (D3DCOLOR c : shown.argb)
        if ((c & 0xFFFFFFu) == 0) ++black;
    EXPECT_EQ(black, 0u);
    ComparesWithReference(shown, "look_sample_level.png");

    // Without the bloom the same frame is darker (that frame is the sample
    // level's own reference picture, see scene_level_test.cpp).
    g_pRender->SetEffectSwitches(0, 0);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image plain = Shown();
    const uint32_t lit = Mean(shown, 0, 0, width, height), flat = Mean(plain, 0, 0, width, height);
    for (int shift = 0; shift <= 16; shift += 8) EXPECT_GT(int(lit >> shift & 255), int(flat >> shift & 255));
}

TEST_F(LookTest, DebugShapesAndALabelOverTheSampleLevel) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    g_pRender->SetEffectSwitches(0, 0);
    const float a[3] = {8, 0.5f, 8}, b[3] = {24, 0.5f, 24};
    const float box[3] = {12, 0, 16}, lo[3] = {-1, 0, -1}, hi[3] = {1, 2, 1};
    const float centre[3] = {20, 0.2f, 12}, up[3] = {0, 1, 0};
    const float t0[3] = {6, 0.5f, 20}, t1[3] = {10, 0.5f, 22}, t2[3] = {6, 3, 22};
    const float sphere[3] = {16, 2.5f, 8};
    const float label[3] = {16, 3.5f, 8};
    g_pDbgDraw->AddLine(a, b, 0xFFFF0000u, 1.0f);
    g_pDbgDraw->AddBox(box, lo, hi, 0xFF00FF00u, 1.0f);
    g_pDbgDraw->AddCircle(centre, up, 2.0f, 0xFF0000FFu, 1.0f);
    g_pDbgDraw->AddTriangle(t0, t1, t2, 0xFFFF00FFu, 1.0f);
    g_pDbgDraw->AddSphere(sphere, 1.0f, 0xFFFFFF00u, 1.0f);
    g_pDbgDraw->AddText(label, "SPHERE", 0xFFFFFF00u, 1.0f);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    ComparesWithReference(Shown(), "look_debug_drawing.png");
}

TEST_F(LookTest, SpritesAndLabelsInTheGameFontsByPriority) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    g_pRender->SetEffectSwitches(0, 0);
    // A dark panel below, a red bar that overlaps it above, the two fonts on
    // top; the blue square has the lowest priority and is hidden under the panel.
    ks_test::TestSprite panel(0, 10, 0.05f, 0.05f, 0.9f, 0.3f, {20, 30, 40, 255});
    ks_test::TestSprite bar(1, 20, 0.6f, 0.2f, 0.3f, 0.3f, {200, 40, 40, 255});
    ks_test::TestSprite hidden(2, 5, 0.1f, 0.1f, 0.2f, 0.2f, {0, 0, 255, 255});
    ks_test::TestLabel small(3, 30, 0, "HEALTH 100", 0.08f, 0.25f, 0.06f, {255, 255, 255, 255});
    ks_test::TestLabel big(4, 30, 1, "AMMO 42", 0.08f, 0.1f, 0.1f, {255, 220, 60, 255});
    for (ks_test::TestElement* e : std::vector<ks_test::TestElement*>{&big, &panel, &small, &bar, &hidden})
        g_2dRender->Add(e);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image shown = Shown();
    ComparesWithReference(shown, "look_2d_lists.png");
    // By hand: inside the panel where the square lies below, only the
    // panel's colour shows; the bar covers the panel's right end.
    EXPECT_TRUE(ks_test::NearColour(Mean(shown, 40, 183, 90, 189), 0x141E28, 3))
        << std::hex << Mean(shown, 40, 183, 90, 189);
    EXPECT_TRUE(ks_test::NearColour(shown.At(270, 150), 0xC82828, 3)) << std::hex << shown.At(270, 150);
    for (ks_test::TestElement* e : std::vector<ks_test::TestElement*>{&big, &panel, &small, &bar, &hidden})
        g_2dRender->Remove(e);
}

TEST_F(LookTest, BloodDecalsOnTheFloorAndAWallOfTheSampleLevel) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
    ASSERT_EQ(LoadGameMaterials(), 0);
    g_Materials.AttachToTextures();
    g_pRender->SetEffectSwitches(0, 0);
    // A spray onto the yard's floor below a shot going up, and impact marks in a row on the east wall (its inner
    // face at x = 31.8 faces -x).
    TBloodSprayDesc desc{"objects/decal_blood.gxs", 0.0f, 3.0f, {2.0f, 2.0f}, 12, 0};
    CFXBloodSpray spray;
    spray.Init(desc);
    const float hit[3] = {9, 1, 17}, up[3] = {0, 1, 0};
    spray.Spray(hit, up, 1.0f);
    EXPECT_EQ(spray.m_Placed, 12);
    const float wall[3] = {-1, 0, 0};
    for (int i = 0; i < 5; ++i) {
        const float at[3] = {31.8f, 1.0f + 0.5f * float(i), 10.0f + 1.5f * float(i)};
        g_pWorld->AddDecal(at, wall, "objects/decal_blood.gxs", 0.0f, nullptr, 0, 1.0f);
    }
    ASSERT_EQ(EngineFrame(0.02f), 0);
    ComparesWithReference(Shown(), "look_blood_decals.png");
    ReleaseGameMaterials();
}

// One blood decal on the yard's floor seen from straight above, close: the
// splat is round and dark red, so the pixels it changes fill its bounding
// box far less than a square would, the square's corners show the floor and
// its middle is dark red.
TEST_F(LookTest, ABloodDecalSeenFromAboveIsARoundDarkRedSplat) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
    ASSERT_EQ(LoadGameMaterials(), 0);
    g_Materials.AttachToTextures();
    g_pRender->SetEffectSwitches(0, 0);
    // The floor under the point, and the camera 0.8 m above it looking down (north at the top of the picture).
    const float above[3] = {9, 1, 17}, below[3] = {9, -2, 17};
    TTraceResult floor{};
    ASSERT_TRUE(g_pColDetShot->Trace(above, below, TF_STATIC_WORLD, &floor));
    const float eye[3] = {9, floor.hitPoint[1] + 0.8f, 17}, down[3] = {0, -1, 0}, north[3] = {0, 0, 1};
    g_pCamera->SetFrame(eye, down, north);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image bare = Shown();
    const float up[3] = {0, 1, 0};
    g_pWorld->AddDecal(floor.hitPoint, up, "objects/decal_blood.gxs", 0.0f, nullptr, 0, 1.0f);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image shown = Shown();
    ComparesWithReference(shown, "look_blood_splat.png");

    auto channel = [](uint32_t c, int k) { return int(c >> (16 - 8 * k) & 255); };
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    long changed = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t a = bare.At(UINT(x), UINT(y)), b = shown.At(UINT(x), UINT(y));
            bool differs = false;
            for (int k = 0; k < 3; ++k) differs = differs || std::abs(channel(a, k) - channel(b, k)) > 24;
            if (!differs) continue;
            ++changed;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    ASSERT_GT(changed, 100) << "the decal changed almost nothing";
    // Not at the picture's edges: the whole splat is in view.
    EXPECT_GT(x0, 0);
    EXPECT_GT(y0, 0);
    EXPECT_LT(x1, width - 1);
    EXPECT_LT(y1, height - 1);
    // A filled square would change about all of its box, a disc pi/4 of it.
    const double fill = double(changed) / (double(x1 - x0 + 1) * double(y1 - y0 + 1));
    EXPECT_LT(fill, 0.7) << "box " << x0 << "," << y0 << " - " << x1 << "," << y1;
    EXPECT_GT(fill, 0.2);
    // The corners of the changed box are floor as before.
    const int corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (const auto& c : corners)
        EXPECT_EQ(bare.At(UINT(c[0]), UINT(c[1])), shown.At(UINT(c[0]), UINT(c[1]))) << c[0] << "," << c[1];
    // Its middle is dark red: red well above green and blue, and dark.
    const uint32_t mid = Mean(shown, (x0 + x1) / 2 - 2, (y0 + y1) / 2 - 2, (x0 + x1) / 2 + 3, (y0 + y1) / 2 + 3);
    EXPECT_GT(channel(mid, 0), 3 * channel(mid, 1)) << std::hex << mid;
    EXPECT_GT(channel(mid, 0), 3 * channel(mid, 2)) << std::hex << mid;
    EXPECT_LT(channel(mid, 0), 150) << std::hex << mid;
    EXPECT_GT(channel(mid, 0), 30) << std::hex << mid;
    ReleaseGameMaterials();
}
