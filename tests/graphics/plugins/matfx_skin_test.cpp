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
#include "graphics/gpmatfxd9.h"
#include "graphics/gpskin.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxd3d9raster.h"
#include "graphics/gxstream.h"
#include "support/graphics_fixture.h"

namespace {

class MatFXSkinned : public ::testing::Test {
protected:
    void Start(bool hardware) {
        for (const char* f : {"models/character_skinned.clump", "anims/walk.anm", "worlds/sample.world"})
            ASSERT_TRUE(std::filesystem::exists(std::string("data/") + f))
                << f << " is missing beside the test program; build the ks_data target";
        ksd3d::ResetAll();
        ksd3d::Config config = ksd3d::DefaultConfig();
        if (!hardware) {
            D3DCAPS9& caps = config.adapters[0].caps;
            caps.DevCaps &= ~DWORD(D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE);
            caps.VertexShaderVersion = 0;
        }
        ksd3d::SetConfig(config);
        liveBefore = ksd3d::LiveObjectCount();
        window = ks_test::MakeGraphicsWindow(160, 120);
        ASSERT_TRUE(GxEngineInit(nullptr, 0, gxDEFAULTARENASIZE));
        initialised = true;
        GpWorldSetDeviceHooks(GpD9WorldDeviceHooks());
        ASSERT_TRUE(GpWorldPluginAttach());
        ASSERT_TRUE(GtAnimInitialize());
        ASSERT_TRUE(GpHAnimPluginAttach());
        ASSERT_TRUE(GpSkinPluginAttach());
        ASSERT_TRUE(GpMatFXPluginAttach());
        GxEngineOpenArgs args{window};
        ASSERT_TRUE(GxEngineOpen(&args));
        ASSERT_TRUE(GxEngineStart());
        started = true;
        GpSkinCapsRefresh();
        GtFileDeviceRegistryOpen(0);
        GtFileDevice* models = gx_test::CreateFolderFileSystem("data", "SAMPLE", "sample:");
        ASSERT_TRUE(models);
        GtFileDeviceRegister(models);
        GtFileDeviceSetDefault(models);
        camera = GxCameraCreate();
        frame = GxFrameCreate();
        colour = GxRasterCreate(160, 120, 0, gxRASTERTYPECAMERA);
        depth = GxRasterCreate(160, 120, 0, gxRASTERTYPEZBUFFER);
        ASSERT_TRUE(camera && frame && colour && depth);
        GxCameraSetFrame(camera, frame);
        GxCameraSetRaster(camera, colour);
        GxCameraSetZRaster(camera, depth);
        GxMatrix* m = GxFrameGetMatrix(frame);
        m->right = {1, 0, 0};
        m->up = {0, 1, 0};
        m->at = {0, 0, 1};
        m->pos = {15, 0.95f, 4.6f};
        m->flags = gxMATRIXORTHONORMAL;
        GxFrameMarkDirty(frame);
        // The environment texture: a 4 x 4 opaque grey.
        GxRaster* r = GxRasterCreate(4, 4, 32, gxRASTERTYPETEXTURE | gxRASTERFORMAT888);
        uint8_t* p = GxRasterOpenPixels(r, 0, gxRASTERLOCKWRITE);
        for (int y = 0; y < 4; ++y) std::memset(p + y * r->stride, 0xC0, 16);
        GxRasterClosePixels(r);
        env = GxTextureCreate(r);
        // The level for its lights, the character at (15, 0, 8) in its first walking pose.
        GxStream* s = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, "sample:worlds/sample.world");
        world = s && GxStreamFindChunk(s, gxID_WORLD, nullptr, nullptr) ? GpWorldStreamRead(s) : nullptr;
        if (s) GxStreamClose(s, nullptr);
        ASSERT_NE(world, nullptr);
        s = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, "sample:models/character_skinned.clump");
        character = s && GxStreamFindChunk(s, gxID_CLUMP, nullptr, nullptr) ? GpClumpStreamRead(s) : nullptr;
        if (s) GxStreamClose(s, nullptr);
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
        GpClumpForAllAtomics(
            character,
            [](GpAtomic* a, void* h) {
                GpSkinAtomicBindHierarchy(a, static_cast<GpHAnimHierarchy*>(h));
                return a;
            },
            hierarchy);
        GpClumpForAllAtomics(
            character,
            [](GpAtomic* a, void* out) {
                *static_cast<GpAtomic**>(out) = a;
                return a;
            },
            &atomic);
        ASSERT_NE(atomic, nullptr);
        GpWorldAddClump(world, character);
        GpWorldAddCamera(world, camera);
        lamp = GpLampNew(gpLAMPAMBIENT);
        lampFrame = GxFrameCreate();
        GpLampSetFrame(lamp, lampFrame);
        lamp->head.object.flags = gpLAMPLIGHTATOMICS | gpLAMPLIGHTWORLD;
        const GpColourF white = {1, 1, 1, 1};
        GpLampSetColour(lamp, &white);
        GpWorldAddLight(world, lamp);
        ASSERT_TRUE(GpHAnimHierarchySetCurrentAnimTime(hierarchy, 0.1f));
        ASSERT_TRUE(GpHAnimHierarchyUpdateMatrices(hierarchy));
        GxFrameSyncAll();
    }
    void TearDown() override {
        if (world) {
            if (character) GpWorldRemoveClump(world, character);
            if (lamp) {
                GpWorldRemoveLamp(world, lamp);
                GpLampSetFrame(lamp, nullptr);
                GpLampDispose(lamp);
                GxFrameDispose(lampFrame);
            }
            GpWorldRemoveCamera(world, camera);
            GpWorldDispose(world);
        }
        if (character) GpClumpDestroy(character);
        if (walk) GtAnimAnimationDelete(walk);
        if (env) GxTextureDispose(env);
        if (camera) GxCameraDispose(camera);
        if (frame) GxFrameDispose(frame);
        if (colour) GxRasterDispose(colour);
        if (depth) GxRasterDispose(depth);
        GtFileDeviceRegistryClose();
        if (started) {
            EXPECT_TRUE(GxEngineHalt());
            EXPECT_TRUE(GxEngineShut());
        }
        if (initialised) {
            EXPECT_TRUE(GxEngineFinish());
        }
        GpWorldSetDeviceHooks(nullptr);
        if (window) DestroyWindow(window);
        EXPECT_EQ(ksd3d::LiveObjectCount(), liveBefore) << "device objects outlived the engine";
        ksd3d::ResetAll();
    }
    // Every material of the character gets the environment effect at half strength.
    void GiveEffects() {
        GpGeom* g = atomic->geometry;
        for (int32_t i = 0; i < g->materials.count; ++i) {
            GpMtl* m = GpMtlArrayGet(&g->materials, i);
            ASSERT_EQ(GpMatFXMaterialChooseEffects(m, gpMATFXENV), m);
            GpMatFXMaterialSetEnvTexture(m, env);
            GpMatFXMaterialSetEnvCoefficient(m, 0.5f);
        }
    }
    // The character's draws: those with the environment texture bound somewhere.
    std::vector<ksd3d::DrawRecord> Draw() {
        IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
        ksd3d::ClearDraws(device);
        EXPECT_TRUE(GxCameraBeginUpdate(camera));
        GpClumpRender(character);
        EXPECT_TRUE(GxCameraEndUpdate(camera));
        std::vector<ksd3d::DrawRecord> out;
        void* texture = GxD9RasterExtGet(env->raster)->object;
        for (const ksd3d::DrawRecord& d : ksd3d::Draws(device))
            for (int s = 0; s < 2; ++s)
                if (d.textures[s] == texture) {
                    out.push_back(d);
                    break;
                }
        return out;
    }

    HWND window = nullptr;
    bool initialised = false, started = false;
    int liveBefore = 0;
    GxCamera* camera = nullptr;
    GxFrame* frame = nullptr;
    GxRaster *colour = nullptr, *depth = nullptr;
    GxTexture* env = nullptr;
    GpWorld* world = nullptr;
    GpClump* character = nullptr;
    GtAnimAnimation* walk = nullptr;
    GpHAnimHierarchy* hierarchy = nullptr;
    GpAtomic* atomic = nullptr;
    GpLamp* lamp = nullptr;
    GxFrame* lampFrame = nullptr;
};

TEST_F(MatFXSkinned, ShaderSkinnedMeshesDrawThroughTheShaderPasses) {
    Start(true);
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
        EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0x80808080u);
        EXPECT_EQ(d.stageStates[0][D3DTSS_TEXCOORDINDEX], 0u) << "no coordinate generation";
        EXPECT_EQ(d.stageStates[0][D3DTSS_TEXTURETRANSFORMFLAGS], DWORD(D3DTTFF_DISABLE));
    }
}

TEST_F(MatFXSkinned, ProcessorSkinnedMeshesDrawThroughTheFixedFunctionPasses) {
    Start(false);
    GiveEffects();
    GpMatFXAtomicEnable(atomic);
    EXPECT_EQ(atomic->pipeline, GpSkinPipelineGet(gpSKINPIPEMATFX));
    const auto draws = Draw();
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
