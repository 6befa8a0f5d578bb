// The sample level as a player sees it: a sky that stays blue over its haze
// with the bloom on, no gap in the walls or their seams through which what
// lies behind shows, and debris that lies on the ground looking like grit,
// not like specks of light. Each picture is kept as an artifact and compared
// with its reference (tests/engine/reference/).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/sys/collision/coldet.h"
#include "core/sys/effects/debris.h"
#include "core/util/utils.h"
#include "graphics/gpclump.h"
#include "graphics/gxframe.h"
#include "../game/game_look_fixture.h"
#include "look_fixture.h"
#include "sound/sound.h"
#include "support/sample_data.h"

using ks_test::LookTest;

namespace {

struct Rgb {
    int r, g, b;
};
Rgb At(const ksd3d::Image& img, int x, int y) {
    const uint32_t c = img.At(UINT(x), UINT(y));
    return {int(c >> 16 & 255), int(c >> 8 & 255), int(c & 255)};
}

void Aim(const float eye[3], const float target[3]) {
    float fwd[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
    for (float& f : fwd) f /= l;
    const float up[3] = {0, 1, 0};
    g_pCamera->SetFrame(eye, fwd, up);
}

void Keep(const ksd3d::Image& shown, const std::string& name) {
    std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
    for (uint32_t& c : argb) c |= 0xFF000000u;
    EXPECT_TRUE(ks_test::MatchesReference("engine/reference", name, shown.width, shown.height, argb, 12, 0.01));
}

class SampleLookTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        std::string out;
        ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    }
};

}  // namespace

// Looking up over the road with the bloom on, as the game starts: the sky is
// blue, darker and deeper overhead than at the bottom of the picture, and
// nearly nowhere white. (The bloom adds to each pixel its own blurred
// brightness times itself; a sky drawn as bright as it should look came out
// white below its top rows.)
TEST_F(SampleLookTest, TheSkyStaysBlueOverItsHazeUnderTheBloom) {
    const float eye[3] = {16, 1.7f, 16}, target[3] = {16 + 0.45f, 1.7f + 0.7f, 16 - 0.55f};
    Aim(eye, target);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image shown = Shown();
    Keep(shown, "sample_sky_bloom.png");
    size_t white = 0, blue = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = At(shown, x, y);
            if (c.r > 245 && c.g > 245 && c.b > 245) ++white;
            if (c.b > c.r + 25) ++blue;
        }
    const size_t all = size_t(width) * size_t(height);
    EXPECT_LT(white, all / 50) << "washed to white";
    EXPECT_GT(blue, all / 2) << "not a blue sky";
    // The top rows against the bottom rows: overhead is deeper blue, the haze lighter.
    auto rows = [&](int y0, int y1) {
        long r = 0, b = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x) r += At(shown, x, y).r, b += At(shown, x, y).b;
        return std::pair<long, long>(r, b);
    };
    const auto top = rows(0, 10), bottom = rows(height - 10, height);
    EXPECT_LT(top.first, bottom.first) << "the haze is no lighter than the sky overhead";
    EXPECT_GT(top.second - top.first, bottom.second - bottom.first) << "overhead is no bluer than the haze";
}

// Views filled by the level's surfaces alone: wall bases and the floor
// meeting them, a corner of two walls, the fronts of the office and the
// loading dock with their panels, and the yard and road from high above.
// The colour buffer is cleared to magenta and the sky taken away before each
// frame, so any pixel the level leaves open stays magenta. (The walls once
// carried a test texture whose alpha fell to nothing: the alpha test dropped
// its lowest rows, and the sky showed through in hairlines along the walls
// and where they meet the floor.)
TEST_F(SampleLookTest, NothingShowsThroughTheWallsOrTheirSeams) {
    g_pRender->Sky().Clear();
    g_pRender->SetEffectSwitches(0, 0);
    struct View {
        const char* name;
        float eye[3], target[3];
    };
    const View views[] = {
        {"wall_base", {16, 1.2f, 2.2f}, {16, 0.5f, 0.2f}}, {"wall_corner", {2.5f, 1.2f, 2.5f}, {0.2f, 0.4f, 0.2f}},
        {"office_front", {5, 1.2f, 21.5f}, {5, 0.4f, 24}}, {"dock_front", {25, 1.0f, 15.5f}, {25, 0.6f, 18.5f}},
        {"from_above", {16, 25, 10}, {16, 0, 10.01f}},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        Aim(v.eye, v.target);
        ASSERT_EQ(Device()->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 255, 0, 255), 1.0f, 0), D3D_OK);
        ASSERT_EQ(EngineFrame(0.02f), 0);
        const ksd3d::Image shown = Shown();
        size_t open = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Rgb c = At(shown, x, y);
                if (c.r > 235 && c.g < 25 && c.b > 235) ++open;
            }
        EXPECT_EQ(open, 0u);
        Keep(shown, std::string("sample_closed_") + v.name + ".png");
    }
}

namespace {

// The game's own start of the sample level: its materials and their debris.
class SampleDebrisTest : public ks_test::GameLevelLookTest {};

}  // namespace

// The concrete's debris rests on the ground (none of it sunk in, none of it
// floating) and, seen close, shows on the floor in dull colours: no debris
// pixel is a bright yellow. (The yard once carried brass shell cases centred
// on the ground, half sunk, flat yellow: small yellow flecks all over the
// floor.)
TEST_F(SampleDebrisTest, TheDebrisLiesOnTheGroundAsGritNotAsSpecksOfLight) {
    testing::internal::CaptureStderr();
    const int32_t started = engine.StartGame("maps/sample.map");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(started, 0) << log;
    ASSERT_NE(g_pTrash, nullptr);
    size_t items = 0;
    for (C3dTrashItem* item : g_pTrash->m_Items)
        for (GpAtomic* a : item->m_Spawned) {
            ++items;
            // The lowest point of the model where it lies, against the ground under it.
            const GxMatrix* m = GxFrameGetLTM(GpAtomicGetFrame(a));
            const GpGeom* g = a->geometry;
            float lowest = 1e9f;
            for (int32_t i = 0; i < g->vertexCount; ++i) {
                const GxV3d& p = g->poses[0].positions[i];
                lowest = std::min(lowest, p.x * m->right.y + p.y * m->up.y + p.z * m->at.y + m->pos.y);
            }
            // Down from just above the point it was placed at to the surface it lies on.
            const float from[3] = {m->pos.x, m->pos.y + 0.01f, m->pos.z}, to[3] = {m->pos.x, m->pos.y - 0.5f, m->pos.z};
            TTraceResult hit{};
            ASSERT_EQ(g_pColDet->Trace(from, to, TF_STATIC_WORLD, &hit), 1);
            EXPECT_NEAR(lowest, hit.hitPoint[1], 0.01f) << "at " << m->pos.x << ", " << m->pos.z;
        }
    EXPECT_GT(items, 100u);

    g_pCmdManager->FindCvar("r_trashminradius")->SetFloat(6);
    g_pCmdManager->FindCvar("r_trashmaxradius")->SetFloat(8);
    const float eye[3] = {12, 1.3f, 8}, target[3] = {12, 0, 12};
    Aim(eye, target);
    g_pRender->SetEffectSwitches(0, 0);
    CCvar* draw = g_pCmdManager->FindCvar("r_drawtrash");
    draw->SetFloat(0);
    g_pTrash->RefreshDrawFlag();
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image plain = Shown();
    draw->SetFloat(1);
    g_pTrash->RefreshDrawFlag();
    ASSERT_EQ(EngineFrame(0.02f), 0);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image shown = Shown();
    Keep(shown, "sample_debris_close.png");
    size_t changed = 0, yellow = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = At(shown, x, y), p = At(plain, x, y);
            if (c.r == p.r && c.g == p.g && c.b == p.b) continue;
            ++changed;
            if (c.r > 170 && c.g > 120 && c.b < c.g - 60) ++yellow;
        }
    EXPECT_GT(changed, 10u) << "no debris in view";
    EXPECT_EQ(yellow, 0u);
}
