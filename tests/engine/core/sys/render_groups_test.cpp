// What the render groups do to their atomics besides drawing them: a
// scrolling texture moves on the screen, and a billboard hung under another
// frame faces the camera however that frame turns, and goes where it goes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/sys/camera/camera.h"
#include "core/sys/render/render.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gxcamera.h"
#include "graphics/gxframe.h"
#include "graphics/gxmath.h"
#include "look_fixture.h"
#include "support/sample_data.h"

using ks_test::LookTest;

namespace {

void KeepPicture(const ksd3d::Image& shown, const std::string& name) {
    std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
    for (uint32_t& c : argb) c |= 0xFF000000u;
    EXPECT_TRUE(ks_test::MatchesReference("engine/reference", name, shown.width, shown.height, argb, 12, 0.01));
}

bool Differs(uint32_t a, uint32_t b) {
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > 24) return true;
    return false;
}

void ExpectRow(const GxV3d& got, const GxV3d& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

}  // namespace

// The test yard's glowing barrel (additive group, at 22 0 20, 0.8 wide and
// 1.2 high) scrolls its panels up one turn of the texture every four
// seconds. Seen close up, one second later the panels show another part of
// the texture; nothing else in the picture changes.
TEST_F(LookTest, TheGlowingBarrelsPanelsScrollInThePicture) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << "the test yard loads whole: " << out;
    ASSERT_FALSE(g_pWorld->UvMaterials().empty());
    g_pRender->SetEffectSwitches(0, 0);
    const float eye[3] = {22.0f, 0.6f, 15.5f}, forward[3] = {0.0f, 0.0f, 1.0f}, up[3] = {0.0f, 1.0f, 0.0f};
    g_pCamera->SetFrame(eye, forward, up);
    ASSERT_EQ(EngineFrame(0.0f), 0);
    const ksd3d::Image before = Shown();
    KeepPicture(before, "render_glow_barrel_0s.png");

    g_FrameTime = 1.0f;
    g_pWorld->Frame();
    ASSERT_EQ(EngineFrame(0.0f), 0);
    const ksd3d::Image after = Shown();
    KeepPicture(after, "render_glow_barrel_1s.png");
    ASSERT_EQ(before.width, after.width);

    // By hand: 4.5 m ahead of a view 45 degrees high at 4:3, the barrel
    // (0.8 wide, 1.2 high, its middle at the eye's height) spans about a
    // sixth of the width and a third of the height around the centre: the
    // middle quarter of the width and half of the height hold it.
    const int w = int(after.width), h = int(after.height);
    const int x0 = w / 2 - w / 8, x1 = w / 2 + w / 8, y0 = h / 2 - h / 4, y1 = h / 2 + h / 4;
    int inside = 0, outside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!Differs(before.At(UINT(x), UINT(y)), after.At(UINT(x), UINT(y)))) continue;
            if (x >= x0 && x < x1 && y >= y0 && y < y1)
                ++inside;
            else
                ++outside;
        }
    EXPECT_GT(inside, (x1 - x0) * (y1 - y0) / 10) << "the panels moved";
    EXPECT_EQ(outside, 0) << "only the barrel changes";
}

// A billboard hung under a frame that turns and moves: after the board
// update its world rows are the camera's, and it stays where its offset
// from that frame puts it.
TEST_F(LookTest, ABillboardUnderATurnedMovingFrameFacesTheCameraAndFollowsIt) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    const float eye[3] = {10.0f, 2.0f, 4.0f}, forward[3] = {0.6f, 0.0f, 0.8f}, up[3] = {0.0f, 1.0f, 0.0f};
    g_pCamera->SetFrame(eye, forward, up);
    GxFrame* camera = GxCameraGetFrame(**g_pCamera);
    ASSERT_NE(camera, nullptr);
    const GxMatrix view = *GxFrameGetLTM(camera);

    GxFrame* parent = GxFrameCreate();
    GxFrame* board = GxFrameCreate();
    GpAtomic* atomic = GpAtomicNew();
    ASSERT_TRUE(parent && board && atomic);
    GxFrameAddChild(parent, board);
    const GxV3d offset{0.0f, 1.5f, 2.0f};
    GxFrameTranslate(board, &offset, gxCOMBINEREPLACE);
    GpAtomicAttachFrame(atomic, board);

    struct Step {
        const char* what;
        float turn;  // degrees about y, then about x
        float tilt;
        GxV3d at;
        GxV3d expected;  // the board's world position, by hand
    };
    // Turned 90 degrees about y: the offset's z (2) goes to x; the tilt of
    // the second step turns the offset about x first.
    const Step steps[] = {
        {"plain", 0.0f, 0.0f, {12.0f, 0.0f, 9.0f}, {12.0f, 1.5f, 11.0f}},
        {"turned", 90.0f, 0.0f, {12.0f, 0.0f, 9.0f}, {14.0f, 1.5f, 9.0f}},
        {"turned, tilted and moved", 90.0f, 90.0f, {15.0f, 1.0f, 6.0f}, {16.5f, -1.0f, 6.0f}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const GxV3d yAxis{0.0f, 1.0f, 0.0f}, xAxis{1.0f, 0.0f, 0.0f};
        GxFrameSetIdentity(parent);
        GxFrameTurn(parent, &xAxis, s.tilt, gxCOMBINEREPLACE);
        GxFrameTurn(parent, &yAxis, s.turn, gxCOMBINEOUTER);
        GxFrameTranslate(parent, &s.at, gxCOMBINEOUTER);
        // Two updates, as two frames give: the board's place must not creep.
        for (int frame = 0; frame < 2; ++frame) {
            g_pRender->List(kListBB).push_back(atomic);
            ASSERT_EQ(g_pRender->UpdateBBoards(), 1);
            EXPECT_TRUE(g_pRender->List(kListBB).empty());
        }
        const GxMatrix* world = GxFrameGetLTM(board);
        ExpectRow(world->right, view.right, "right");
        ExpectRow(world->up, view.up, "up");
        ExpectRow(world->at, view.at, "at");
        ExpectRow(world->pos, s.expected, "position");
    }
    GxFrameDetach(board);
    GpAtomicDispose(atomic);
    GxFrameDispose(board);
    GxFrameDispose(parent);
}
