// World meshes the camera cannot see are not sent to the device: a mesh
// whose box lies wholly outside the clip volume draws nothing, one that
// straddles its edge draws whole, and the picture is the one the visible
// meshes alone make.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../plugins/world/world_support.h"
#include "d9_scene_fixture.h"
#include "graphics/gxd3d9instance.h"
#include "support/picture.h"

namespace {

using world_test::Bytes;

constexpr D3DCOLOR kCullSky = 0xFF5A8CC8;  // (90, 140, 200)
constexpr D3DCOLOR kCullRed = 0xFFFF0000;
constexpr D3DCOLOR kCullGreen = 0xFF00FF00;

// A floor (y = 0) of two pre-lit grids of unit quads, one material each:
// red, x 6..8 by z 2..6 (16 triangles), and green, x -4..-1 by z 2..6 (24
// triangles); without the red one when `withRed` is false. One sector.
GpWorld* TwoGridFloor(bool withRed) {
    std::vector<GxV3d> pos;
    std::vector<GpGeomTriangle> tris;
    std::vector<GxRGBA> colours;
    if (withRed) {
        world_test::Grid(2, 4, 1.0f, pos, tris, 0, 6.0f, 2.0f);
        colours.resize(pos.size(), GxRGBA{255, 0, 0, 255});
    }
    world_test::Grid(3, 4, 1.0f, pos, tris, withRed ? 1 : 0, -4.0f, 2.0f);
    colours.resize(pos.size(), GxRGBA{0, 255, 0, 255});
    GpMtlArray mats;
    GpMtlArrayInit(&mats);
    for (int k = 0; k < (withRed ? 2 : 1); ++k) {
        GpMtl* m = GpMtlNew();
        GpMtlArrayAppend(&mats, m);
        GpMtlDispose(m);
    }
    GpWorldDesc desc = {pos.data(), int32_t(pos.size()), nullptr, colours.data(), tris.data(), int32_t(tris.size()),
                        &mats,      gpGEOMPRELIT,        4000};
    Bytes bytes = world_test::Written([&](GxStream* s) { return GpWorldDescStreamSave(&desc, s) != 0; });
    GpMtlArrayClear(&mats);
    return world_test::ReadWorld(bytes);
}

class D9CullTest : public d9_test::DeviceScene {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenDevice(ksd3d::DefaultConfig()));
        ASSERT_NO_FATAL_FAILURE(MakeCamera());
        const GxV2d viewWindow = {0.5f, 0.375f};
        GxCameraSetViewWindow(camera, &viewWindow);
        GxCameraSetNearClipPlane(camera, 0.1f);
        GxCameraSetFarClipPlane(camera, 100.0f);
    }

    struct Shot {
        ksd3d::Image picture;
        int draws = 0;
        UINT triangles = 0;
    };
    // The world drawn by the camera at `eye` (level, along +z); the draws and
    // triangles the device was given.
    Shot Draw(GpWorld* world, GxV3d eye) {
        Shot shot;
        AimAlongZ(eye);
        GpWorldAddCamera(world, camera);
        ksd3d::ClearDraws(Device());
        EXPECT_TRUE(DrawFrame({90, 140, 200, 255}, [&] { return GpWorldRender(world) != nullptr; }, &shot.picture));
        for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
            ++shot.draws;
            shot.triangles += d.primitiveCount;
        }
        GpWorldRemoveCamera(world, camera);
        return shot;
    }
    static int Count(const ksd3d::Image& p, D3DCOLOR c, UINT x0, UINT x1, UINT y0, UINT y1) {
        int n = 0;
        for (UINT y = y0; y < y1; ++y)
            for (UINT x = x0; x < x1; ++x) n += p.At(x, y) == c;
        return n;
    }
    static std::string Hex(D3DCOLOR c) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(c));
        return text;
    }
};

// Eye at (0, 1, 0) looking along +z through a view window of 0.5 x 0.375:
// pixel (px, py) of the 160 x 120 picture looks along
// (-(2 (px + 0.5) / 160 - 1) * 0.5, (1 - 2 (py + 0.5) / 120) * 0.375, 1)
// (+x on the left). The floor shows from z = 1 / 0.375 = 2.67 (the bottom
// row) to the grids' far edge z = 6 (row 86.2), and at z up to 6 the view
// reaches 3 to either side: the red grid (x >= 6) lies wholly outside the
// left plane, the green one (x -4..-1) crosses the right one.
TEST_F(D9CullTest, AMeshOutsideTheViewIsNotDrawnAndOneAcrossItsEdgeIs) {
    GpWorld* both = TwoGridFloor(true);
    GpWorld* greenOnly = TwoGridFloor(false);
    ASSERT_NE(both, nullptr);
    ASSERT_NE(greenOnly, nullptr);
    ASSERT_EQ(world_test::Leaves(both).size(), 1u);
    ASSERT_EQ(world_test::Leaves(both)[0]->meshList->meshCount, 2u);

    const Shot shot = Draw(both, {0, 1, 0});
    ks_test::WritePng(ks_test::ArtifactPath("cull_floor_green.png"), shot.picture.width, shot.picture.height,
                      shot.picture.argb);
    ASSERT_EQ(shot.picture.width, 160u);
    ASSERT_EQ(shot.picture.height, 120u);
    // The green mesh whole (24 triangles, partly outside), the red not at all.
    EXPECT_EQ(shot.draws, 1);
    EXPECT_EQ(shot.triangles, 24u);
    // Green only right of the middle (x < 0) and below row 86; no red.
    EXPECT_EQ(Count(shot.picture, kCullRed, 0, 160, 0, 120), 0);
    EXPECT_EQ(Count(shot.picture, kCullGreen, 0, 80, 0, 120), 0);
    EXPECT_EQ(Count(shot.picture, kCullGreen, 0, 160, 0, 86), 0);
    EXPECT_GT(Count(shot.picture, kCullGreen, 80, 160, 86, 120), 0);
    // (140, 110) looks along (-0.378, -0.316, 1): the floor at z 3.17, x -1.20, green.
    // (100, 110) meets it at x -0.41 (bare floor: sky); (140, 80) looks above z = 6.
    EXPECT_EQ(shot.picture.At(140, 110), kCullGreen) << Hex(shot.picture.At(140, 110));
    EXPECT_EQ(shot.picture.At(100, 110), kCullSky) << Hex(shot.picture.At(100, 110));
    EXPECT_EQ(shot.picture.At(140, 80), kCullSky) << Hex(shot.picture.At(140, 80));

    // The same view of the green grid alone: the same draw and the same picture, byte for byte.
    const Shot alone = Draw(greenOnly, {0, 1, 0});
    EXPECT_EQ(alone.draws, 1);
    EXPECT_EQ(alone.triangles, 24u);
    EXPECT_TRUE(alone.picture.argb == shot.picture.argb) << "the unseen red mesh changed the picture";

    // From (7, 1, 0) the red grid (x -1..1 of the eye) is in the middle of
    // the view and the green one (x -11..-8) wholly outside the right plane.
    const Shot moved = Draw(both, {7, 1, 0});
    ks_test::WritePng(ks_test::ArtifactPath("cull_floor_red.png"), moved.picture.width, moved.picture.height,
                      moved.picture.argb);
    EXPECT_EQ(moved.draws, 1);
    EXPECT_EQ(moved.triangles, 16u);
    EXPECT_EQ(Count(moved.picture, kCullGreen, 0, 160, 0, 120), 0);
    // (80, 110) looks along (-0.003, -0.316, 1): x 6.99, z 3.17, red.
    EXPECT_EQ(moved.picture.At(80, 110), kCullRed) << Hex(moved.picture.At(80, 110));

    // From (0, 1, -20) both grids are in view (at z 22..26 it reaches 11 to either side): both drawn.
    const Shot back = Draw(both, {0, 1, -20});
    EXPECT_EQ(back.draws, 2);
    EXPECT_EQ(back.triangles, 40u);
    EXPECT_GT(Count(back.picture, kCullRed, 0, 80, 0, 120), 0);
    EXPECT_GT(Count(back.picture, kCullGreen, 80, 160, 0, 120), 0);

    GpWorldDispose(both);
    GpWorldDispose(greenOnly);
}

}  // namespace
