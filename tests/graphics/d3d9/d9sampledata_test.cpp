// The sample models and level of the data set (written by ksworlds) read
// through the file system and drawn by the driver's default pipelines on the
// stand-in device: one draw per mesh of every atomic, one per mesh of every
// visible sector.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../core/gx_core_support.h"
#include "graphics/gpworld.h"
#include "graphics/gtimageformats.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxstream.h"
#include "support/graphics_fixture.h"

namespace {

const char kData[] = "data";

class SampleDataOnDevice : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"models/crate.clump", "models/barrel.clump", "models/character.clump",
                              "worlds/sample.world", "textures/crate01.png"})
            ASSERT_TRUE(std::filesystem::exists(std::string(kData) + "/" + f))
                << f << " is missing beside the test program; build the ks_data target";
        ksd3d::ResetAll();
        liveBefore = ksd3d::LiveObjectCount();
        window = ks_test::MakeGraphicsWindow(width, height);
        ASSERT_TRUE(GxEngineInit(nullptr, 0, gxDEFAULTARENASIZE));
        GpWorldSetDeviceHooks(GpD9WorldDeviceHooks());
        ASSERT_TRUE(GpWorldPluginAttach());
        GxEngineOpenArgs args{window};
        ASSERT_TRUE(GxEngineOpen(&args));
        ASSERT_TRUE(GxEngineStart());
        started = true;
        GtFileDeviceRegistryOpen(0);
        GtFileDevice* textures = gx_test::CreateFolderFileSystem(std::string(kData) + "/textures", "TEX", "tex:");
        GtFileDevice* models = gx_test::CreateFolderFileSystem(kData, "SAMPLE", "sample:");
        ASSERT_TRUE(textures && models);
        GtFileDeviceRegister(textures);
        GtFileDeviceRegister(models);
        GtFileDeviceSetDefault(textures);
        GxImageRegisterImageFormat("png", GtPNGImageRead, nullptr);
        dict = GxTextureDictNew();
        GxTextureDictMakeCurrent(dict);
        camera = GxCameraCreate();
        frame = GxFrameCreate();
        colour = GxRasterCreate(width, height, 0, gxRASTERTYPECAMERA);
        depth = GxRasterCreate(width, height, 0, gxRASTERTYPEZBUFFER);
        ASSERT_TRUE(camera && frame && colour && depth);
        GxCameraSetFrame(camera, frame);
        GxCameraSetRaster(camera, colour);
        GxCameraSetZRaster(camera, depth);
        GxCameraSetFarClipPlane(camera, 60);
    }
    void TearDown() override {
        if (camera) GxCameraDispose(camera);
        if (frame) GxFrameDispose(frame);
        if (colour) GxRasterDispose(colour);
        if (depth) GxRasterDispose(depth);
        GxTextureDictMakeCurrent(nullptr);
        if (dict) GxTextureDictDispose(dict);
        GtFileDeviceRegistryClose();
        if (started) {
            EXPECT_TRUE(GxEngineHalt());
            EXPECT_TRUE(GxEngineShut());
        }
        EXPECT_TRUE(GxEngineFinish());
        GpWorldSetDeviceHooks(nullptr);
        if (window) DestroyWindow(window);
        EXPECT_EQ(ksd3d::LiveObjectCount(), liveBefore) << "device objects outlived the engine";
        ksd3d::ResetAll();
    }
    template <class T>
    T* Load(const char* name, uint32_t type, T* (*read)(GxStream*)) {
        GxStream* s = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, name);
        if (!s) return nullptr;
        T* result = GxStreamFindChunk(s, type, nullptr, nullptr) ? read(s) : nullptr;
        GxStreamClose(s, nullptr);
        return result;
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
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }

    int width = 160, height = 120;
    HWND window = nullptr;
    bool started = false;
    int liveBefore = 0;
    GxTexDictionary* dict = nullptr;
    GxCamera* camera = nullptr;
    GxFrame* frame = nullptr;
    GxRaster *colour = nullptr, *depth = nullptr;
};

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

}  // namespace
