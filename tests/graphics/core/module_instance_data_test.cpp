// The camera, image, raster, texture and resources arena modules keep their data in the
// engine instance, behind the fixed part, at the offset the registry hands out.
#include <cstring>
#include "graphics/gxarena.h"
#include "graphics/gxcamera.h"
#include "graphics/gxplugin.h"
#include "graphics/gxraster.h"
#include "graphics/gxtexture.h"
#include "gx_core_support.h"

using namespace gx_test;

namespace {

class ModuleInstanceData : public SubstituteDeviceTest {
protected:
    static void StartEngine() {
        ASSERT_TRUE(GxEngineInit(nullptr, 0, 0x800000));
        GxEngineOpenArgs args = {nullptr};
        ASSERT_TRUE(GxEngineOpen(&args));
        ASSERT_TRUE(GxEngineStart());
    }
};

const GxExtensionEntry* EngineEntry(int32_t id) {
    for (const GxExtensionEntry* e = GxEngineRegistry()->first; e; e = e->next)
        if (e->pluginID == id) return e;
    return nullptr;
}

bool InInstance(const void* p, size_t size) {
    auto* base = reinterpret_cast<const uint8_t*>(GxEngineInstance);
    auto* q = static_cast<const uint8_t*>(p);
    return q >= base + sizeof(GxEngineContext) && q + size <= base + GxEngineRegistry()->sizeSoFar;
}

// One row per module: its id, its record's size, the module's own view of its
// data (null while closed) and a check that what it works with lies in that record.
struct ModuleRow {
    const char* name;
    int32_t id;
    size_t size;
    void* (*data)();
    void (*usesItsData)(void* data);
};

void CameraUsesItsData(void* data) {
    auto* d = static_cast<GxCameraModuleData*>(data);
    EXPECT_EQ(d->pool, &d->poolStorage);
    EXPECT_GE(d->pool->entrySize, GxCameraRegistry()->sizeSoFar);
    GxCamera* c = GxCameraCreate();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(GxCameraDispose(c));
}

void RasterUsesItsData(void* data) {
    auto* d = static_cast<GxRasterModuleData*>(data);
    EXPECT_EQ(d->pool, &d->poolStorage);
    EXPECT_GE(d->pool->entrySize, GxRasterRegistry()->sizeSoFar);
    // The target stack starts at the module's own empty raster.
    EXPECT_EQ(d->top, 0);
    EXPECT_EQ(d->stack[0], &d->empty);
    EXPECT_EQ(GxRasterCurrentTarget(), &d->empty);
    GxRaster* r = GxRasterCreate(4, 4, 32, gxRASTERTYPECAMERA);
    ASSERT_NE(r, nullptr);
    // The substitute device has no render-target switch: any target will do.
    GxEngineInstance->stdFunc[gxSTDSETRASTERCONTEXT] = [](void*, void*, int32_t) -> GxBool { return GX_TRUE; };
    ASSERT_EQ(GxRasterPushTarget(r), r);
    EXPECT_EQ(d->top, 1);
    EXPECT_EQ(d->stack[1], r);
    EXPECT_EQ(GxRasterCurrentTarget(), r);
    EXPECT_EQ(GxRasterPopTarget(), r);
    EXPECT_EQ(d->top, 0);
    EXPECT_TRUE(GxRasterDispose(r));
}

GxImage* ReadNothing(const char*) { return nullptr; }

void ImageUsesItsData(void* data) {
    auto* d = static_cast<GxImageModuleData*>(data);
    EXPECT_EQ(d->pool, &d->poolStorage);
    EXPECT_EQ(d->formatPool, &d->formatPoolStorage);
    EXPECT_EQ(GxImageGammaTable(), d->gammaTable);
    EXPECT_EQ(GxImageInverseGammaTable(), d->inverseGammaTable);
    EXPECT_EQ(GxImageGetSearchPath(), d->searchPath);
    ASSERT_NE(GxImageSetSearchPath("maps/;"), nullptr);
    EXPECT_STREQ(d->searchPath, "maps/;");
    // Gamma 2: entry 128 is 255 * sqrt(128/255) = 180.7, its inverse 255 * (128/255)^2 = 64.3.
    ASSERT_TRUE(GxImageBuildGammaTables(2.0f));
    EXPECT_FLOAT_EQ(d->gamma, 2.0f);
    EXPECT_EQ(d->gammaTable[128], 181);
    EXPECT_EQ(d->inverseGammaTable[128], 64);
    EXPECT_EQ(d->formats, nullptr);
    ASSERT_TRUE(GxImageRegisterImageFormat("qqq", ReadNothing, nullptr));
    EXPECT_NE(d->formats, nullptr);
    GxImage* img = GxImageNew(2, 2, 32);
    ASSERT_NE(img, nullptr);
    EXPECT_TRUE(GxImageDispose(img));
}

GxTexture* FindNothing(const char*) { return nullptr; }

void TextureUsesItsData(void* data) {
    auto* d = static_cast<GxTextureModuleData*>(data);
    EXPECT_EQ(d->texturePool, &d->texturePoolStorage);
    EXPECT_EQ(d->dictPool, &d->dictPoolStorage);
    // Open makes the default dictionary, links it in the module's list and makes it current.
    ASSERT_NE(d->defaultDict, nullptr);
    EXPECT_EQ(d->current, d->defaultDict);
    EXPECT_EQ(GxTextureDictCurrent(), d->defaultDict);
    EXPECT_EQ(d->dictionaries.next, &d->defaultDict->inModule);
    EXPECT_EQ(d->dictionaries.prev, &d->defaultDict->inModule);
    EXPECT_EQ(d->read, GxTextureDefaultLoader);
    EXPECT_EQ(d->mipName, GxTextureDefaultMipName);
    GxTexDictionary* dict = GxTextureDictNew();
    ASSERT_NE(dict, nullptr);
    GxTextureDictMakeCurrent(dict);
    EXPECT_EQ(d->current, dict);
    GxTextureSetFinder(FindNothing);
    EXPECT_EQ(d->find, FindNothing);
    GxTextureEnableMipLevels(GX_TRUE);
    EXPECT_EQ(d->mipLevels, GX_TRUE);
    GxTextureEnableMipLevels(GX_FALSE);
    EXPECT_TRUE(GxTextureDictDispose(dict));
    EXPECT_EQ(d->current, nullptr);
}

void ArenaUsesItsData(void* data) {
    auto* d = static_cast<GxArenaModuleData*>(data);
    // The engine was initialised with an arena of 0x800000 bytes.
    EXPECT_EQ(d->size, 0x800000u);
    ASSERT_NE(d->block, nullptr);
    EXPECT_EQ(d->current, &d->heads[0]);
    EXPECT_EQ(d->aging, &d->heads[1]);
    EXPECT_EQ(d->inUse, 0u);
    GxArenaEntry* slot = nullptr;
    GxArenaEntry* e = GxArenaEntryAlloc(nullptr, &slot, 100, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(slot, e);
    auto* p = reinterpret_cast<uint8_t*>(e);
    EXPECT_TRUE(p > d->block && p < d->block + d->size);
    EXPECT_EQ(d->current->next, e);
    EXPECT_EQ(d->inUse, 100u);
    EXPECT_EQ(GxArenaBytesInUse(), 100u);
    // Aging swaps the lists: the entry now heads the aging list.
    GxArenaAge();
    EXPECT_EQ(d->current, &d->heads[1]);
    EXPECT_EQ(d->aging, &d->heads[0]);
    EXPECT_EQ(d->aging->next, e);
    EXPECT_TRUE(GxArenaEntryFree(e));
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(d->inUse, 0u);
}

const ModuleRow kRows[] = {
    {"camera", 0x405, sizeof(GxCameraModuleData), [] { return static_cast<void*>(GxCameraModuleDataGet()); },
     CameraUsesItsData},
    {"image", 0x406, sizeof(GxImageModuleData), [] { return static_cast<void*>(GxImageModuleDataGet()); },
     ImageUsesItsData},
    {"raster", 0x407, sizeof(GxRasterModuleData), [] { return static_cast<void*>(GxRasterModuleDataGet()); },
     RasterUsesItsData},
    {"texture", 0x408, sizeof(GxTextureModuleData), [] { return static_cast<void*>(GxTextureModuleDataGet()); },
     TextureUsesItsData},
    {"arena", 0x40b, sizeof(GxArenaModuleData), [] { return static_cast<void*>(GxArenaModuleDataGet()); },
     ArenaUsesItsData},
};

void CheckRows(const char* when) {
    for (const ModuleRow& row : kRows) {
        SCOPED_TRACE(std::string(row.name) + " " + when);
        const GxExtensionEntry* e = EngineEntry(row.id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->size, static_cast<int32_t>(row.size));
        EXPECT_GT(e->size, 0);
        EXPECT_EQ(GxEngineExtensionOffset(row.id), e->offset);
        void* d = row.data();
        ASSERT_EQ(d, GxEngineExtensionData(e->offset));
        EXPECT_TRUE(InInstance(d, row.size));
        row.usesItsData(d);
    }
}

TEST_F(ModuleInstanceData, DataLivesInTheInstanceAcrossHaltAndRestart) {
    StartEngine();
    CheckRows("after start");
    ASSERT_TRUE(GxEngineHalt());
    for (const ModuleRow& row : kRows) EXPECT_EQ(row.data(), nullptr) << row.name << " after halt";
    ASSERT_TRUE(GxEngineStart());
    CheckRows("after restart");
    // A full shut and a second open hand out a new instance; the data follows it.
    ASSERT_TRUE(GxEngineHalt());
    ASSERT_TRUE(GxEngineShut());
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    ASSERT_TRUE(GxEngineStart());
    CheckRows("after reopen");
}

TEST_F(ModuleInstanceData, ClosedModulesRefuseWork) {
    // Before the engine starts and after it halts the modules have no pools.
    EXPECT_EQ(GxCameraCreate(), nullptr);
    EXPECT_EQ(GxRasterCreate(4, 4, 32, gxRASTERTYPECAMERA), nullptr);
    EXPECT_EQ(GxImageNew(2, 2, 32), nullptr);
    EXPECT_FALSE(GxImageRegisterImageFormat("qqq", ReadNothing, nullptr));
    StartEngine();
    ASSERT_TRUE(GxEngineHalt());
    EXPECT_EQ(GxCameraCreate(), nullptr);
    EXPECT_EQ(GxRasterCreate(4, 4, 32, gxRASTERTYPECAMERA), nullptr);
    EXPECT_EQ(GxImageNew(2, 2, 32), nullptr);
    EXPECT_FALSE(GxImageRegisterImageFormat("qqq", ReadNothing, nullptr));
    EXPECT_STREQ(GxImageGetSearchPath(), "");
    EXPECT_EQ(GxTextureDictNew(), nullptr);
    EXPECT_EQ(GxTextureDictCurrent(), nullptr);
    // The closed module still hands out the default routines.
    EXPECT_EQ(GxTextureGetLoader(), GxTextureDefaultLoader);
    EXPECT_EQ(GxTextureGetFinder(), GxTextureDefaultFinder);
    GxArenaEntry* slot = nullptr;
    EXPECT_EQ(GxArenaEntryAlloc(nullptr, &slot, 16, nullptr), nullptr);
    EXPECT_EQ(GxArenaBytesInUse(), 0u);
    // With the module closed there is no render target.
    EXPECT_EQ(GxRasterCurrentTarget(), nullptr);
}

}  // namespace
