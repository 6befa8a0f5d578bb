// Scenes drawn on the stand-in Direct3D 9 device and read back as pictures.
//
// DeviceEngine starts the graphics engine (with the world plug-in on the
// driver's hooks, and whatever further plug-ins a test attaches) on a
// stand-in machine of the test's choosing, opens the sample data set
// (written by ksworlds beside the test program) as a file device and lights
// worlds. DeviceScene adds a camera with colour and depth rasters of the
// window's size, and presents frames and reads them back. TearDown takes all
// of it down again and checks that no device object outlived the engine.
// Subclasses dispose what they made themselves first, then call their base's
// TearDown().
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "../core/gx_core_support.h"
#include "graphics/gpskin.h"
#include "graphics/gpworld.h"
#include "graphics/gtimageformats.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "support/graphics_fixture.h"

namespace d9_test {

// The folder beside the test program the ks_data target writes the sample data set into.
inline constexpr char kSampleData[] = "data";

// Fails for the first of `files` (paths inside the sample data) that is missing.
inline void RequireSampleData(std::initializer_list<const char*> files) {
    for (const char* f : files)
        ASSERT_TRUE(std::filesystem::exists(std::string(kSampleData) + "/" + f))
            << f << " is missing beside the test program; build the ks_data target";
}

// Reads the first chunk of `type` in the file `name` with `read`; null when
// the file does not open or holds no such chunk.
template <class T>
T* LoadChunk(const char* name, uint32_t type, T* (*read)(GxStream*)) {
    GxStream* s = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, name);
    if (!s) return nullptr;
    T* result = GxStreamFindChunk(s, type, nullptr, nullptr) ? read(s) : nullptr;
    GxStreamClose(s, nullptr);
    return result;
}

// The last of the clump's atomics (its only one, for most models); null when it has none.
inline GpAtomic* LastAtomic(GpClump* clump) {
    GpAtomic* atomic = nullptr;
    GpClumpForAllAtomics(
        clump,
        [](GpAtomic* a, void* out) {
            *static_cast<GpAtomic**>(out) = a;
            return a;
        },
        &atomic);
    return atomic;
}

// Binds every atomic of the skinned clump to `hierarchy`.
inline void BindSkinHierarchy(GpClump* clump, GpHAnimHierarchy* hierarchy) {
    GpClumpForAllAtomics(
        clump,
        [](GpAtomic* a, void* h) {
            GpSkinAtomicBindHierarchy(a, static_cast<GpHAnimHierarchy*>(h));
            return a;
        },
        hierarchy);
}

class DeviceEngine : public ::testing::Test {
protected:
    template <class T>
    static T* Load(const char* name, uint32_t type, T* (*read)(GxStream*)) {
        return LoadChunk(name, type, read);
    }
    // Starts the engine on a stand-in machine set up as `config`, in a window
    // of width x height. `attach` attaches the plug-ins beyond the world's,
    // between init and open.
    void OpenDevice(const ksd3d::Config& config, const std::function<void()>& attach = {}) {
        ksd3d::ResetAll();
        ksd3d::SetConfig(config);
        liveBefore = ksd3d::LiveObjectCount();
        window = ks_test::MakeGraphicsWindow(width, height);
        ASSERT_TRUE(GxEngineInit(nullptr, 0, gxDEFAULTARENASIZE));
        initialised = true;
        GpWorldSetDeviceHooks(GpD9WorldDeviceHooks());
        ASSERT_TRUE(GpWorldPluginAttach());
        if (attach) {
            ASSERT_NO_FATAL_FAILURE(attach());
        }
        GxEngineOpenArgs args{window};
        ASSERT_TRUE(GxEngineOpen(&args));
        ASSERT_TRUE(GxEngineStart());
        started = true;
    }
    // The sample data set as the default file device, its names under "sample:".
    void OpenSampleFiles() {
        GtFileDeviceRegistryOpen(0);
        filesOpen = true;
        GtFileDevice* models = gx_test::CreateFolderFileSystem(kSampleData, "SAMPLE", "sample:");
        ASSERT_TRUE(models);
        GtFileDeviceRegister(models);
        GtFileDeviceSetDefault(models);
    }
    // The sample data set's textures folder as the default file device
    // (names under "tex:", PNG files readable as images) and the whole set
    // beside it under "sample:".
    void OpenSampleFilesWithTextures() {
        GtFileDeviceRegistryOpen(0);
        filesOpen = true;
        GtFileDevice* texturesFs =
            gx_test::CreateFolderFileSystem(std::string(kSampleData) + "/textures", "TEX", "tex:");
        GtFileDevice* modelsFs = gx_test::CreateFolderFileSystem(kSampleData, "SAMPLE", "sample:");
        ASSERT_TRUE(texturesFs && modelsFs);
        GtFileDeviceRegister(texturesFs);
        GtFileDeviceRegister(modelsFs);
        GtFileDeviceSetDefault(texturesFs);
        GxImageRegisterImageFormat("png", GtPNGImageRead, nullptr);
    }
    // A texture dictionary of the test's own, made current.
    void OpenTextures() {
        texDict = GxTextureDictNew();
        GxTextureDictMakeCurrent(texDict);
    }
    // A grey light of `kind` on the frame `f` (the lamp's from now on),
    // lighting atomics and the world, added to `world`.
    GpLamp* AddGreyLamp(GpWorld* world, int32_t kind, float level, GxFrame* f) {
        GpLamp* lamp = GpLampNew(kind);
        GpLampSetFrame(lamp, f);
        lamp->head.object.flags = gpLAMPLIGHTATOMICS | gpLAMPLIGHTWORLD;
        const GpColourF c = {level, level, level, 1};
        GpLampSetColour(lamp, &c);
        GpWorldAddLight(world, lamp);
        lamps.push_back(lamp);
        return lamp;
    }
    // An ambient light of 0.3 and a directional one of 0.7 shining along +z,
    // turned a little down and to the side.
    void AddSideLights(GpWorld* world) {
        for (int kind : {gpLAMPAMBIENT, gpLAMPDIRECTIONAL}) {
            GxFrame* f = GxFrameCreate();
            if (kind == gpLAMPDIRECTIONAL) {
                const GxV3d x = {1, 0, 0}, y = {0, 1, 0};
                GxFrameTurn(f, &x, 30.0f, gxCOMBINEREPLACE);
                GxFrameTurn(f, &y, 25.0f, gxCOMBINEOUTER);
            }
            AddGreyLamp(world, kind, kind == gpLAMPAMBIENT ? 0.3f : 0.7f, f);
        }
    }
    // Takes the lights out of `world` and disposes them with their frames.
    void DropLamps(GpWorld* world) {
        for (GpLamp* l : lamps) {
            GpWorldRemoveLamp(world, l);
            GxFrame* f = GpLampGetFrame(l);
            GpLampSetFrame(l, nullptr);
            GpLampDispose(l);
            GxFrameDispose(f);
        }
        lamps.clear();
    }
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }

    void TearDown() override {
        if (texDict) {
            GxTextureDictMakeCurrent(nullptr);
            GxTextureDictDispose(texDict);
        }
        if (filesOpen) GtFileDeviceRegistryClose();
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
        texDict = nullptr;
        window = nullptr;
        initialised = started = filesOpen = false;
    }

    int width = 160, height = 120;
    HWND window = nullptr;
    bool initialised = false, started = false, filesOpen = false;
    int liveBefore = 0;
    GxTexDictionary* texDict = nullptr;
    std::vector<GpLamp*> lamps;
};

class DeviceScene : public DeviceEngine {
protected:
    // The camera on a frame of its own, drawing into colour and depth rasters of the window's size.
    void MakeCamera() {
        camera = GxCameraCreate();
        frame = GxFrameCreate();
        colour = GxRasterCreate(width, height, 0, gxRASTERTYPECAMERA);
        depth = GxRasterCreate(width, height, 0, gxRASTERTYPEZBUFFER);
        ASSERT_TRUE(camera && frame && colour && depth);
        GxCameraSetFrame(camera, frame);
        GxCameraSetRaster(camera, colour);
        GxCameraSetZRaster(camera, depth);
    }
    // The camera at `eye` looking along +z, level.
    void AimAlongZ(GxV3d eye) {
        GxMatrix* m = GxFrameGetMatrix(frame);
        m->right = {1, 0, 0};
        m->up = {0, 1, 0};
        m->at = {0, 0, 1};
        m->pos = eye;
        m->flags = gxMATRIXORTHONORMAL;
        GxFrameMarkDirty(frame);
    }
    // Clears to `sky`, runs `draw` inside the camera's update (false from it
    // fails the frame), shows the raster in the window and reads the
    // presented frame back.
    bool DrawFrame(const GxRGBA& sky, const std::function<bool()>& draw, ksd3d::Image* shown) {
        if (!GxCameraBeginUpdate(camera)) return false;
        GxCameraClear(camera, &sky, gxCAMERACLEARIMAGE | gxCAMERACLEARZ);
        const bool drawn = draw();
        if (!GxCameraEndUpdate(camera) || !drawn) return false;
        if (!GxCameraShowRaster(camera, window, 0)) return false;
        return ksd3d::LastPresented(Device(), shown);
    }
    void TearDown() override {
        if (camera) GxCameraDispose(camera);
        if (frame) GxFrameDispose(frame);
        if (colour) GxRasterDispose(colour);
        if (depth) GxRasterDispose(depth);
        camera = nullptr;
        frame = nullptr;
        colour = depth = nullptr;
        DeviceEngine::TearDown();
    }

    GxCamera* camera = nullptr;
    GxFrame* frame = nullptr;
    GxRaster *colour = nullptr, *depth = nullptr;
};

}  // namespace d9_test
