// The sample models and level of the data set (written by ksworlds) read
// through the file system and drawn by the driver's default pipelines on the
// stand-in device: one draw per mesh of every atomic, one per mesh of every
// visible sector; and the same data drawn into frames that are read back
// after Present and checked as pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../core/gx_core_support.h"
#include "graphics/gpworld.h"
#include "graphics/gtimageformats.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxstream.h"
#include "support/graphics_fixture.h"
#include "support/picture.h"
#include "d9_scene_fixture.h"
#include "support/sample_data.h"

namespace {

class SampleDataOnDevice : public d9_test::DeviceScene {
protected:
    void SetUp() override {
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        ASSERT_NO_FATAL_FAILURE(
            d9_test::RequireSampleData({"models/crate.clump", "models/barrel.clump", "models/character.clump",
                                        "worlds/sample.world", "textures/crate01.png"}));
        ASSERT_NO_FATAL_FAILURE(OpenDevice(ksd3d::DefaultConfig()));
        ASSERT_NO_FATAL_FAILURE(OpenSampleFilesWithTextures());
        OpenTextures();
        ASSERT_NO_FATAL_FAILURE(MakeCamera());
        GxCameraSetFarClipPlane(camera, 60);
    }
    // Looks down at the level's middle from `height` units up.
    void LookDown(float y) {
        GxMatrix* m = GxFrameGetMatrix(frame);
        m->right = {1, 0, 0};
        m->up = {0, 0, 1};
        m->at = {0, -1, 0};
        m->pos = {16, y, 16};
        m->flags = gxMATRIXORTHONORMAL;
        GxFrameMarkDirty(frame);
    }
    // Stands at `eye` looking along +z, level. The frame's right vector
    // (+x) shows on the left of the picture (the camera looks down its at
    // vector with right pointing to screen left).
    void LookAlongZ(GxV3d eye) {
        AimAlongZ(eye);
        const GxV2d viewWindow = {0.5f, 0.375f};  // 160 x 120: square pixels
        GxCameraSetViewWindow(camera, &viewWindow);
    }
    // Clears to the sky colour, draws the world and the clumps, presents and
    // reads the frame back.
    bool Frame(GpWorld* world, const std::vector<GpClump*>& clumps, ksd3d::Image* shown) {
        return DrawFrame(
            kSky,
            [&] {
                if (world) GpWorldRender(world);
                for (GpClump* c : clumps) GpClumpRender(c);
                return true;
            },
            shown);
    }

    static constexpr GxRGBA kSky = {90, 140, 200, 255};
};

// True when every channel of `got` is within `tolerance` of (r, g, b).
bool Near(D3DCOLOR got, int r, int g, int b, int tolerance) {
    return std::abs(int(got >> 16 & 255) - r) <= tolerance && std::abs(int(got >> 8 & 255) - g) <= tolerance &&
           std::abs(int(got & 255) - b) <= tolerance;
}

std::string Hex(D3DCOLOR c) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", unsigned(c & 0xFFFFFF));
    return text;
}

int MeshesOf(GpClump* c) {
    int n = 0;
    GpClumpForAllAtomics(
        c,
        [](GpAtomic* a, void* d) {
            *static_cast<int*>(d) += a->geometry->meshList->meshCount;
            return a;
        },
        &n);
    return n;
}

// The barrel and the level's sectors (strips of more than three indices a
// triangle, turned into one triangle list), the crate (lists) and the
// character (short strips) each draw once per mesh.
TEST_F(SampleDataOnDevice, ModelsAndLevelDrawOncePerMesh) {
    GpWorld* world = Load<GpWorld>("sample:worlds/sample.world", gxID_WORLD, GpWorldStreamRead);
    ASSERT_NE(world, nullptr);
    ASSERT_NE(world->materials.entries[0]->texture, nullptr) << "the level's textures come from the sample set";
    EXPECT_NE(world->materials.entries[0]->texture->raster, nullptr);
    GpWorldAddCamera(world, camera);
    LookDown(20);

    struct Model {
        const char* file;
        int atomics, meshes;
    } models[] = {{"sample:models/crate.clump", 1, 1},
                  {"sample:models/barrel.clump", 1, 2},
                  {"sample:models/character.clump", 13, 13}};
    for (const Model& m : models) {
        GpClump* c = Load<GpClump>(m.file, gxID_CLUMP, GpClumpStreamRead);
        ASSERT_NE(c, nullptr) << m.file;
        EXPECT_EQ(GpClumpAtomicCount(c), m.atomics);
        EXPECT_EQ(MeshesOf(c), m.meshes);
        ASSERT_TRUE(GxCameraBeginUpdate(camera)) << m.file;
        ksd3d::ClearDraws(Device());
        EXPECT_EQ(GpClumpRender(c), c) << m.file;
        EXPECT_EQ(static_cast<int>(ksd3d::Draws(Device()).size()), m.meshes) << m.file << ": one draw per mesh";
        ASSERT_TRUE(GxCameraEndUpdate(camera));
        GpClumpDestroy(c);
    }

    // The level: every visible sector draws its meshes once.
    ASSERT_TRUE(GxCameraBeginUpdate(camera));
    GpCameraWorldData* d = GpCameraWorldDataGet(camera);
    ASSERT_GT(d->count, 0);
    int expected = 0;
    for (int32_t i = 0; i < d->count; ++i) expected += d->visible[i]->meshList->meshCount;
    ksd3d::ClearDraws(Device());
    GpWorldRender(world);
    EXPECT_EQ(static_cast<int>(ksd3d::Draws(Device()).size()), expected);
    ASSERT_TRUE(GxCameraEndUpdate(camera));
    GpWorldRemoveCamera(world, camera);
    GpWorldDispose(world);
}

// The level with a crate standing on the floor, lit by a white ambient
// light alone, so that every drawn pixel is its texel times its material's
// colour. Eye at (15, 2, 2) looking along +z with a view window of 0.5 x
// 0.375: a pixel's ray leaves the eye along (-(2(px + 0.5) / 160 - 1) * 0.5,
// (1 - 2(py + 0.5) / 120) * 0.375, 1).
TEST_F(SampleDataOnDevice, LevelAndCrateDrawAsExpectedPicture) {
    GpWorld* world = Load<GpWorld>("sample:worlds/sample.world", gxID_WORLD, GpWorldStreamRead);
    ASSERT_NE(world, nullptr);
    GpClump* crate = Load<GpClump>("sample:models/crate.clump", gxID_CLUMP, GpClumpStreamRead);
    ASSERT_NE(crate, nullptr);
    const GxV3d at = {15, 0, 8};  // the crate's unit box: x 14.5..15.5, y 0..1, z 7.5..8.5
    GxFrameTranslate(GpClumpGetFrame(crate), &at, gxCOMBINEREPLACE);
    GpWorldAddClump(world, crate);
    GpWorldAddCamera(world, camera);
    AddGreyLamp(world, gpLAMPAMBIENT, 1.0f, GxFrameCreate());
    GxFrameSyncAll();
    LookAlongZ({15, 2, 2});

    ksd3d::Image shown;
    ASSERT_TRUE(Frame(world, {crate}, &shown));
    ASSERT_EQ(shown.width, 160u);
    ASSERT_EQ(shown.height, 120u);
    ks_test::WritePng(ks_test::ArtifactPath("sample_level_crate.png"), shown.width, shown.height, shown.argb);

    // +x shows on the left of the picture. Sky: the far wall (z = 32, 4
    // high) ends at row 49; the side walls stay outside the picture. Every pixel above is the clear colour.
    for (UINT y = 0; y < 48; ++y)
        for (UINT x = 0; x < shown.width; ++x)
            ASSERT_TRUE(Near(shown.At(x, y), 90, 140, 200, 0)) << x << "," << y << " " << Hex(shown.At(x, y));
    // The far wall spans rows 50..70 (y 4..0 at 30 units; v 0..2, the
    // texture twice). The level's geometry does not modulate by material
    // colour, so it shows the crate wood as it is: row 62 is y 1.53, v 1.23,
    // texel row 15 of the second repeat, alpha 195 (0.76) over the sky:
    // light cells (174, 148, 116), dark ones (105, 87, 71).
    for (UINT x : {5u, 40u, 120u, 155u}) {
        const D3DCOLOR c = shown.At(x, 62);
        EXPECT_TRUE(Near(c, 174, 148, 116, 16) || Near(c, 105, 87, 71, 16)) << "wall at " << x << " " << Hex(c);
    }
    // Floor at pixel (20, 110): the ray meets y = 0 at (17.36, 0, 8.34),
    // texel (21, 5) of its tile (point sampled): red 168, green 40, blue 40
    // (21 ^ 5 has bit 3 clear).
    EXPECT_TRUE(Near(shown.At(20, 110), 168, 40, 40, 12)) << Hex(shown.At(20, 110));
    // Within that tile red falls to the right: pixel 8 (x 17.83, red 232)
    // and pixel 16 (x 17.52, red 192).
    EXPECT_NEAR(int(shown.At(8, 110) >> 16 & 255), 232, 12) << Hex(shown.At(8, 110));
    EXPECT_NEAR(int(shown.At(16, 110) >> 16 & 255), 192, 12) << Hex(shown.At(16, 110));
    // The crate's front face (z = 7.5, 5.5 away) covers columns 66..94 and
    // rows 89..118; u runs left to right (x falls), v downwards. Row 91 is
    // texel row 5 (alpha 235, a little floor shows through): pixel 71 reads
    // texel 13 (dark cell 1), pixel 75 texel 22 (light cell 2).
    EXPECT_TRUE(Near(shown.At(71, 91), 110, 70, 30, 16)) << Hex(shown.At(71, 91));
    EXPECT_TRUE(Near(shown.At(75, 91), 200, 150, 90, 16)) << Hex(shown.At(75, 91));
    // Beside its columns the floor shows.
    for (UINT x : {63u, 96u})
        EXPECT_FALSE(Near(shown.At(x, 91), 110, 70, 30, 30) || Near(shown.At(x, 91), 200, 150, 90, 30))
            << x << " " << Hex(shown.At(x, 91));
    // Lower on the face alpha falls towards 0 and the floor shows: row 117
    // (texel row 60, alpha 12) is no longer wood.
    EXPECT_FALSE(Near(shown.At(71, 117), 110, 70, 30, 30) || Near(shown.At(71, 117), 200, 150, 90, 30))
        << Hex(shown.At(71, 117));
    // Coarse histogram: sky about 40 % (rows 0..49), nothing black (every
    // surface is lit by the ambient light and textured).
    int sky = 0, black = 0;
    for (UINT y = 0; y < shown.height; ++y)
        for (UINT x = 0; x < shown.width; ++x) {
            const D3DCOLOR c = shown.At(x, y);
            if (Near(c, 90, 140, 200, 0)) ++sky;
            if (Near(c, 0, 0, 0, 8)) ++black;
        }
    EXPECT_GE(sky, 160 * 48);
    EXPECT_LE(sky, 160 * 52);
    EXPECT_EQ(black, 0);
    EXPECT_TRUE(ks_test::MatchesReference("graphics/d3d9/reference", "sample_level_crate.png", shown.width,
                                          shown.height, shown.argb, 12, 0.01));

    GpWorldRemoveClump(world, crate);
    GpClumpDestroy(crate);
    DropLamps(world);
    GpWorldRemoveCamera(world, camera);
    GpWorldDispose(world);
}

// The barrel and the character in the level under a quarter-strength
// ambient light and a three-quarter directional light shining along +z, into
// the faces turned to the eye at (15, 1.5, 4): those take the whole of their
// colour, faces turned up (the floor) a quarter.
TEST_F(SampleDataOnDevice, BarrelAndCharacterUnderADirectionalLight) {
    GpWorld* world = Load<GpWorld>("sample:worlds/sample.world", gxID_WORLD, GpWorldStreamRead);
    ASSERT_NE(world, nullptr);
    GpClump* barrel = Load<GpClump>("sample:models/barrel.clump", gxID_CLUMP, GpClumpStreamRead);
    GpClump* character = Load<GpClump>("sample:models/character.clump", gxID_CLUMP, GpClumpStreamRead);
    ASSERT_TRUE(barrel && character);
    const GxV3d barrelAt = {13.8f, 0, 8}, pelvisAt = {15.8f, 1, 8};
    GxFrameTranslate(GpClumpGetFrame(barrel), &barrelAt, gxCOMBINEREPLACE);
    GxFrameTranslate(GpClumpGetFrame(character), &pelvisAt, gxCOMBINEREPLACE);
    GpWorldAddClump(world, barrel);
    GpWorldAddClump(world, character);
    GpWorldAddCamera(world, camera);
    AddGreyLamp(world, gpLAMPAMBIENT, 0.25f, GxFrameCreate());
    AddGreyLamp(world, gpLAMPDIRECTIONAL, 0.75f, GxFrameCreate());
    GxFrameSyncAll();
    LookAlongZ({15, 1.5f, 4});

    ksd3d::Image shown;
    ASSERT_TRUE(Frame(world, {barrel, character}, &shown));
    // The lights reach the device as hardware lights: a directional light
    // is enabled on the models' draws.
    bool directional = false;
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device()))
        for (const auto& light : d.lights)
            if (light.second.Type == D3DLIGHT_DIRECTIONAL) directional = true;
    EXPECT_TRUE(directional);

    // The character's chest (cloth 70, 90, 120): front face at z 7.89,
    // x 15.6..16.0, y 1.34..1.62, columns 39..55, rows 54..66.
    EXPECT_TRUE(Near(shown.At(47, 60), 70, 90, 120, 8)) << Hex(shown.At(47, 60));
    // Its head (skin 220, 180, 150): y 1.72..1.96, columns 43..51, rows 41..50.
    // The warm point light inside the head reaches no face turned to the eye.
    EXPECT_TRUE(Near(shown.At(47, 46), 220, 180, 150, 8)) << Hex(shown.At(47, 46));
    // The barrel's side where it faces the eye (x 13.84, 3.6 away): pixel
    // (131, 104) reads panel texel (24, 18): red 192, green 144, blue 200
    // (24 ^ 18 has bit 3 set); its normal is within 0.1 of -z.
    EXPECT_TRUE(Near(shown.At(131, 104), 192, 144, 200, 12)) << Hex(shown.At(131, 104));
    // The floor at (20, 110) meets y = 0 at (16.77, 0, 8.75): texel (12, 12)
    // of its tile, (96, 96, 40), lit by the ambient light alone: (24, 24, 10).
    EXPECT_TRUE(Near(shown.At(20, 110), 24, 24, 10, 6)) << Hex(shown.At(20, 110));
    EXPECT_TRUE(ks_test::MatchesReference("graphics/d3d9/reference", "sample_barrel_character.png", shown.width,
                                          shown.height, shown.argb, 12, 0.01));

    for (GpClump* c : {barrel, character}) {
        GpWorldRemoveClump(world, c);
        GpClumpDestroy(c);
    }
    DropLamps(world);
    GpWorldRemoveCamera(world, camera);
    GpWorldDispose(world);
}

}  // namespace
