// World meshes the camera cannot see are not sent to the device: a mesh
// whose box lies wholly outside the clip volume draws nothing, one that
// straddles its edge draws whole, and the picture is the one the visible
// meshes alone make.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../plugins/world/world_support.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "d9_scene_fixture.h"
#include "graphics/gpmatfx.h"
#include "graphics/gxd3d9instance.h"
#include "plugins/matfx/gpmatfxd9.h"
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
        EXPECT_TRUE(DrawFrame(
            {90, 140, 200, 255}, [&] { return GpWorldRender(world) != nullptr; }, &shot.picture));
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

// The same floor bump-mapped (a heights texture, the light frame up to the
// left): each mesh's bump vertices are worked out on the CPU into the
// dynamic vertex ring before its draw. The red mesh, drawn first and left
// out of the view, gets its room in the ring and its states, but its
// vertices are not worked out: the bytes of its room stay as they were; the
// green mesh right after it is worked out and drawn, and the picture is the
// one the floor without the red mesh makes.
class D9CullBumpTest : public D9CullTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenDevice(ksd3d::DefaultConfig(), [] { ASSERT_TRUE(GpMatFXPluginAttach()); }));
        OpenTextures();
        ASSERT_NO_FATAL_FAILURE(MakeCamera());
        const GxV2d viewWindow = {0.5f, 0.375f};
        GxCameraSetViewWindow(camera, &viewWindow);
        GxCameraSetNearClipPlane(camera, 0.1f);
        GxCameraSetFarClipPlane(camera, 100.0f);
        GxRaster* r = GxRasterCreate(8, 8, 32, gxRASTERTYPETEXTURE | gxRASTERFORMAT888);
        uint8_t* p = GxRasterOpenPixels(r, 0, gxRASTERLOCKWRITE);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint32_t c = (x % 4 == 0 || y % 4 == 0) ? 0xFF000000u : 0xFFFFFFFFu;
                std::memcpy(p + size_t(y) * size_t(r->stride) + size_t(x) * 4, &c, 4);
            }
        GxRasterClosePixels(r);
        heights = GxTextureCreate(r);
        GxTextureRename(heights, "heights");
        GxTextureDictInsert(texDict, heights);
        light = GxFrameCreate();
        const GxV3d place = {-6, 6, 2};
        GxFrameTranslate(light, &place, gxCOMBINEREPLACE);
    }
    void TearDown() override {
        if (light) GxFrameDispose(light);
        D9CullTest::TearDown();
    }
    // Every material of the world bump-mapped, every sector through the effects pipeline.
    void BumpMapped(GpWorld* world) {
        GpWorldForAllMaterials(
            world,
            [](GpMtl* m, void* self) {
                auto* t = static_cast<D9CullBumpTest*>(self);
                EXPECT_EQ(GpMatFXMaterialChooseEffects(m, gpMATFXBUMP), m);
                EXPECT_EQ(GpMatFXMaterialAssignBumpTexture(m, t->heights), m);
                GpMatFXMaterialSetBumpiness(m, 1.0f);
                GpMatFXMaterialSetBumpFrame(m, t->light);
                return m;
            },
            this);
        for (GpWorldLeaf* leaf : world_test::Leaves(world)) GpMatFXSectorEnable(leaf);
    }
    GxTexture* heights = nullptr;
    GxFrame* light = nullptr;
};

TEST_F(D9CullBumpTest, AMeshOutsideTheViewGetsNoBumpVerticesWorkedOut) {
    GpWorld* both = TwoGridFloor(true);
    GpWorld* greenOnly = TwoGridFloor(false);
    ASSERT_NE(both, nullptr);
    ASSERT_NE(greenOnly, nullptr);
    BumpMapped(both);
    BumpMapped(greenOnly);
    Shot alone = Draw(greenOnly, {0, 1, 0});
    ASSERT_EQ(alone.draws, 1);

    // The ring buffer the next room comes from, filled with a mark: the
    // frame's bump rooms follow this one in it.
    IDirect3DVertexBuffer9* ring = nullptr;
    void* room = nullptr;
    UINT first = 0;
    const UINT stride = UINT(sizeof(GpMatFXBumpVertex));
    ASSERT_TRUE(GxD9DynamicSpaceLock(stride, 1, &ring, &room, &first));
    GxD9VertexBufferUnlock(ring);
    D3DVERTEXBUFFER_DESC desc{};
    ASSERT_EQ(ring->GetDesc(&desc), D3D_OK);
    void* bytes = nullptr;
    ASSERT_EQ(ring->Lock(0, 0, &bytes, 0), D3D_OK);
    std::memset(bytes, 0xA5, desc.Size);
    ring->Unlock();

    const Shot shot = Draw(both, {0, 1, 0});
    ks_test::WritePng(ks_test::ArtifactPath("cull_bump_floor_green.png"), shot.picture.width, shot.picture.height,
                      shot.picture.argb);
    EXPECT_EQ(shot.draws, 1);
    EXPECT_EQ(shot.triangles, 24u);
    EXPECT_TRUE(shot.picture.argb == alone.picture.argb) << "the unseen red mesh changed the picture";
    EXPECT_GT(Count(shot.picture, kCullSky, 0, 160, 0, 120), 0);
    EXPECT_LT(Count(shot.picture, kCullSky, 0, 160, 0, 120), 160 * 120);

    // The red grid's 15 vertices (3 x 5) took the room after the marked
    // one; the green grid's 20 start after them, where its draw reads.
    const ksd3d::DrawRecord& green = ksd3d::Draws(Device()).at(0);
    ASSERT_EQ(green.baseVertex, INT(first + 1 + 15));
    ASSERT_EQ(ring->Lock(0, 0, &bytes, D3DLOCK_READONLY), D3D_OK);
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    int marked = 0, greenMarked = 0;
    for (UINT b = (first + 1) * stride; b < (first + 1 + 15) * stride; ++b) marked += at[b] == 0xA5;
    for (UINT b = (first + 1 + 15) * stride; b < (first + 1 + 35) * stride; ++b) greenMarked += at[b] == 0xA5;
    ring->Unlock();
    EXPECT_EQ(marked, int(15 * stride)) << "the red mesh's room was written";
    EXPECT_LT(greenMarked, int(20 * stride) / 2) << "the green mesh's room was not written";

    GpWorldDispose(both);
    GpWorldDispose(greenOnly);
}

}  // namespace
