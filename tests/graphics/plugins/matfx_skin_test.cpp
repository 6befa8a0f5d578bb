// Material effects on the skinned sample character: enabling effects gives
// the atomic the skin's effects pipeline, and on a device that skins in a
// vertex shader its meshes draw through the effects' shader passes; on one
// without hardware transform the fixed-function passes draw the processor-
// skinned vertices.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../core/gx_core_support.h"
#include "graphics/gpmatfx.h"
#include "plugins/matfx/gpmatfxd9.h"
#include "graphics/gpskin.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9pipes.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxstream.h"
#include "../d3d9/d9_scene_fixture.h"
#include "support/graphics_fixture.h"
#include "support/sample_data.h"

namespace {

// Runs the skinned sample character through a camera update and inspects the draws that carry the
// environment texture. SetUp decides just whether the sample data is there; a test calls Start
// with the kind of device it wants, then GiveEffects, then enables effects on the atomic, then
// Draw. The order matters: GiveEffects walks the atomic's materials and Draw recognises draws by
// the texture, and Start makes both. The two tests expect the same pipeline and differ in who
// skins the vertices.
class MatFXSkinned : public d9_test::DeviceScene {
protected:
    void SetUp() override { KS_SKIP_WITHOUT_SAMPLE_DATA(); }
    void Start(bool hardware) {
        ASSERT_NO_FATAL_FAILURE(
            d9_test::RequireSampleData({"models/character_skinned.clump", "anims/walk.anm", "worlds/sample.world"}));
        ksd3d::Config config = ksd3d::DefaultConfig();
        if (!hardware) {
            // The caps are edited before the device is opened from this config. Both the transform
            // bits and the shader version have to go: at version 0 there is no vertex shader to
            // skin with, which leaves the processor.
            D3DCAPS9& caps = config.adapters[0].caps;
            caps.DevCaps &= ~DWORD(D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE);
            caps.VertexShaderVersion = 0;
        }
        // A failed ASSERT leaves just the function it stands in, so this wrapper is what stops
        // Start when OpenDevice or the callback fails. The tests wrap Start for the same reason.
        ASSERT_NO_FATAL_FAILURE(OpenDevice(config, [] {
            ASSERT_TRUE(GtAnimInitialize());
            ASSERT_TRUE(GpHAnimPluginAttach());
            ASSERT_TRUE(GpSkinPluginAttach());
            ASSERT_TRUE(GpMatFXPluginAttach());
        }));
        GpSkinCapsRefresh();
        ASSERT_NO_FATAL_FAILURE(OpenSampleFiles());
        ASSERT_NO_FATAL_FAILURE(MakeCamera());
        AimAlongZ({15, 0.95f, 4.6f});
        // The environment texture: a 4 x 4 opaque grey.
        GxRaster* r = GxRasterCreate(4, 4, 32, gxRASTERTYPETEXTURE | gxRASTERFORMAT888);
        uint8_t* p = GxRasterOpenPixels(r, 0, gxRASTERLOCKWRITE);
        // Rows are found through the stride, which may be wider than the pixels. The 16 bytes are
        // 4 pixels of 4 bytes, and 0xC0 in each of them makes the grey 0xC0C0C0.
        for (int y = 0; y < 4; ++y) std::memset(p + y * r->stride, 0xC0, 16);
        GxRasterClosePixels(r);
        env = GxTextureCreate(r);
        // The level for its lights, the character at (15, 0, 8) in its first walking pose.
        world = d9_test::LoadChunk<GpWorld>("sample:worlds/sample.world", gxID_WORLD, GpWorldStreamRead);
        ASSERT_NE(world, nullptr);
        character = d9_test::LoadChunk<GpClump>("sample:models/character_skinned.clump", gxID_CLUMP, GpClumpStreamRead);
        ASSERT_NE(character, nullptr);
        walk = GtAnimAnimationRead("sample:anims/walk.anm");
        ASSERT_NE(walk, nullptr);
        GxFrame* root = GpClumpGetFrame(character);
        const GxV3d at = {15, 0, 8};
        GxFrameTranslate(root, &at, gxCOMBINEOUTER);
        hierarchy = GpHAnimFrameQueryHierarchy(root);
        ASSERT_NE(hierarchy, nullptr);
        GpHAnimHierarchyAttach(hierarchy);
        ASSERT_TRUE(GpHAnimHierarchySetCurrentAnim(hierarchy, walk));
        d9_test::BindSkinHierarchy(character, hierarchy);
        atomic = d9_test::LastAtomic(character);
        ASSERT_NE(atomic, nullptr);
        GpWorldAddClump(world, character);
        GpWorldAddCamera(world, camera);
        AddGreyLamp(world, gpLAMPAMBIENT, 1.0f, GxFrameCreate());
        // The steps build on one another: the time sets the pose, the matrices are computed from
        // that pose, and the frames are synced last so that the draw sees the result.
        ASSERT_TRUE(GpHAnimHierarchySetCurrentAnimTime(hierarchy, 0.1f));
        ASSERT_TRUE(GpHAnimHierarchyUpdateMatrices(hierarchy));
        GxFrameSyncAll();
    }
    // The pointers start null, so after a skipped or half-finished Start whatever was not made is
    // passed over. The character leaves the world before either is destroyed, and the base class
    // goes last because the releases above still need the engine.
    void TearDown() override {
        if (world) {
            if (character) GpWorldRemoveClump(world, character);
            DropLamps(world);
            GpWorldRemoveCamera(world, camera);
            GpWorldDispose(world);
        }
        if (character) GpClumpDestroy(character);
        if (walk) GtAnimAnimationDelete(walk);
        if (env) GxTextureDispose(env);
        DeviceScene::TearDown();
    }
    // Every material of the character gets the environment effect at half strength.
    void GiveEffects() {
        GpGeom* g = atomic->geometry;
        for (int32_t i = 0; i < g->materials.count; ++i) {
            GpMtl* m = GpMtlArrayGet(&g->materials, i);
            // Choosing the type lays out the slot that the two setters below fill, so it comes
            // first; it returns the material on success. The materials share one texture, which is
            // how Draw tells the character's draws from others.
            ASSERT_EQ(GpMatFXMaterialChooseEffects(m, gpMATFXENV), m);
            GpMatFXMaterialSetEnvTexture(m, env);
            GpMatFXMaterialSetEnvCoefficient(m, 0.5f);
        }
    }
    // The character's draws: those with the environment texture bound somewhere.
    std::vector<ksd3d::DrawRecord> Draw() {
        IDirect3DDevice9* device = Device();
        // Earlier records are dropped so that the result covers this update alone. The checks
        // below are EXPECT because ASSERT cannot stand in a function that returns a value.
        ksd3d::ClearDraws(device);
        EXPECT_TRUE(GxCameraBeginUpdate(camera));
        GpClumpRender(character);
        EXPECT_TRUE(GxCameraEndUpdate(camera));
        std::vector<ksd3d::DrawRecord> out;
        void* texture = GxD9RasterExtGet(env->raster)->object;
        for (const ksd3d::DrawRecord& d : ksd3d::Draws(device))
            for (int s = 0; s < 2; ++s)
                if (d.textures[s] == texture) {
                    // One hit is enough: without the break a draw with the texture on both stages
                    // would be listed twice and upset the comparison with the mesh count.
                    out.push_back(d);
                    break;
                }
        return out;
    }

    GxTexture* env = nullptr;
    GpWorld* world = nullptr;
    GpClump* character = nullptr;
    GtAnimAnimation* walk = nullptr;
    GpHAnimHierarchy* hierarchy = nullptr;
    // Borrowed from the character, like the hierarchy: TearDown destroys the clump and releases
    // neither of these two by itself.
    GpAtomic* atomic = nullptr;
};

TEST_F(MatFXSkinned, ShaderSkinnedMeshesDrawThroughTheShaderPasses) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    GiveEffects();
    ASSERT_EQ(GpMatFXAtomicEnable(atomic), atomic);
    EXPECT_EQ(atomic->pipeline, GpSkinPipelineGet(gpSKINPIPEMATFX)) << "the skin's effects pipeline, not ours";
    const auto draws = Draw();
    ASSERT_EQ(draws.size(), size_t(atomic->geometry->meshList->meshCount)) << "one environment pass per mesh";
    EXPECT_TRUE(GpSkinAtomicShaderSkinned(atomic));
    for (const ksd3d::DrawRecord& d : draws) {
        ASSERT_NE(d.vertexShader, nullptr) << "skinned in the vertex shader";
        // No coordinate sets: the environment on stage 0, multiply-added to the diffuse colour.
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_MULTIPLYADD));
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG0], DWORD(D3DTA_DIFFUSE));
        // The coefficient 0.5 times 255 is 127.5, rounded to 128 = 0x80 and repeated in all four
        // bytes.
        EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0x80808080u);
        // The vertex shader puts out the environment coordinates itself, so the stage must leave
        // them as they come: no generation here and no transform below.
        EXPECT_EQ(d.stageStates[0][D3DTSS_TEXCOORDINDEX], 0u) << "no coordinate generation";
        EXPECT_EQ(d.stageStates[0][D3DTSS_TEXTURETRANSFORMFLAGS], DWORD(D3DTTFF_DISABLE));
    }
}

TEST_F(MatFXSkinned, ProcessorSkinnedMeshesDrawThroughTheFixedFunctionPasses) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    GiveEffects();
    GpMatFXAtomicEnable(atomic);
    EXPECT_EQ(atomic->pipeline, GpSkinPipelineGet(gpSKINPIPEMATFX));
    const auto draws = Draw();
    // On an empty list the loop below would pass without a single check, so that is ruled out
    // first. The exact number of draws is left open.
    ASSERT_FALSE(draws.empty());
    EXPECT_FALSE(GpSkinAtomicShaderSkinned(atomic));
    for (const ksd3d::DrawRecord& d : draws) {
        EXPECT_EQ(d.vertexShader, nullptr);
        // Untextured at shininess 128 with multiply-add: the environment on
        // stage 1, its coordinates generated from camera-space normals.
        EXPECT_EQ(d.stageStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_MULTIPLYADD));
        EXPECT_EQ(d.stageStates[1][D3DTSS_TEXCOORDINDEX], DWORD(D3DTSS_TCI_CAMERASPACENORMAL));
        EXPECT_EQ(d.stageStates[1][D3DTSS_TEXTURETRANSFORMFLAGS], DWORD(D3DTTFF_COUNT2));
    }
}

}  // namespace
