// Rasters: records, locking through the device and the render-target stack.
#include "graphics/gxraster.h"
#include <cstring>
#include "core/gxmodules.h"
#include "core/gxobjects.h"
#include "graphics/gxarena.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"

namespace {

// The raster module's number, its memory tag.
constexpr uint32_t kRasterModuleTag = 0x407;

GxExtensionRegistry g_rasterRegistry = GX_EXTENSION_REGISTRY(sizeof(GxRaster));

struct RasterModule {
    GxBlockPool poolStorage;
    GxBlockPool* pool = nullptr;
    GxRaster empty;
    GxRaster* stack[gxRASTERSTACKSIZE];
    int32_t top = 0;
};
RasterModule g_rasters;

}  // namespace

GxExtensionRegistry* GxRasterRegistry() { return &g_rasterRegistry; }

void* GxRasterModuleOpen(void* instance, int32_t, int32_t) {
    std::memset(&g_rasters.empty, 0, sizeof(g_rasters.empty));
    g_rasters.empty.flags = gxRASTERDONTALLOCATE;
    std::memset(g_rasters.stack, 0, sizeof(g_rasters.stack));
    g_rasters.stack[0] = &g_rasters.empty;
    g_rasters.top = 0;
    g_rasters.pool =
        GxModulePoolNew(g_rasterRegistry.sizeSoFar, 128, &g_rasters.poolStorage, gxHINTGLOBAL | kRasterModuleTag);
    if (!g_rasters.pool) return nullptr;
    return instance;
}

void* GxRasterModuleClose(void* instance, int32_t, int32_t) {
    GxBlockPoolDispose(g_rasters.pool);
    g_rasters.pool = nullptr;
    return instance;
}

int32_t GxRasterAddExtension(int32_t size, int32_t id, GxExtConstructor construct, GxExtDestructor destruct,
                             GxExtCopier copy) {
    return GxExtensionRegistryAdd(&g_rasterRegistry, size, id, construct, destruct, copy);
}

int32_t GxRasterExtensionOffset(int32_t id) { return GxExtensionRegistryOffsetOf(&g_rasterRegistry, id); }

GxRaster* GxRasterCreate(int32_t width, int32_t height, int32_t depth, int32_t flags) {
    if (!g_rasters.pool) {
        GxErrorPostCore(gxERRBADSTAGE);
        return nullptr;
    }
    auto* r = static_cast<GxRaster*>(
        GxPoolTakeCleared(g_rasters.pool, g_rasterRegistry.sizeSoFar, gxHINTOBJECT | kRasterModuleTag));
    if (!r) return nullptr;
    r->width = width;
    r->height = height;
    r->depth = depth;
    r->parent = r;
    if (!GxEngineStdFunc(gxSTDRASTERCREATE, nullptr, r, flags)) {
        GxEngineGive(g_rasters.pool, r);
        return nullptr;
    }
    if (!GxExtensionRegistryConstruct(&g_rasterRegistry, r)) {
        GxEngineStdFunc(gxSTDRASTERDESTROY, nullptr, r, 0);
        GxEngineGive(g_rasters.pool, r);
        return nullptr;
    }
    return r;
}

GxBool GxRasterDispose(GxRaster* r) {
    if (!r) return GX_TRUE;
    // A raster still on the target stack would leave a dangling entry.
    for (int32_t i = 1; i <= g_rasters.top; ++i)
        if (g_rasters.stack[i] == r) g_rasters.stack[i] = &g_rasters.empty;
    GxExtensionRegistryDestruct(&g_rasterRegistry, r);
    GxEngineStdFunc(gxSTDRASTERDESTROY, nullptr, r, 0);
    if (g_rasters.pool) GxEngineGive(g_rasters.pool, r);
    return GX_TRUE;
}

uint8_t* GxRasterOpenPixels(GxRaster* r, uint8_t level, int32_t lockMode) {
    uint8_t* pixels = nullptr;
    if (!GxEngineStdFunc(gxSTDRASTERLOCK, &pixels, r, lockMode + level * 256)) return nullptr;
    return pixels;
}

GxRaster* GxRasterClosePixels(GxRaster* r) { return GxEngineStdFunc(gxSTDRASTERUNLOCK, nullptr, r, 0) ? r : nullptr; }

uint8_t* GxRasterOpenPalette(GxRaster* r, int32_t lockMode) {
    uint8_t* palette = nullptr;
    if (!GxEngineStdFunc(gxSTDRASTERLOCKPALETTE, &palette, r, lockMode)) return nullptr;
    return palette;
}

GxRaster* GxRasterClosePalette(GxRaster* r) {
    GxEngineStdFunc(gxSTDRASTERUNLOCKPALETTE, nullptr, r, 0);
    r->privateFlags &= static_cast<uint8_t>(~(gxRASTERPALETTELOCKED | gxRASTERPALETTELOCKEDWRITE));
    return r;
}

int32_t GxRasterLevelCount(GxRaster* r) {
    if (!(r->format & (gxRASTERFORMATMIPMAP >> 8))) return 1;
    int32_t count = 0;
    if (!GxEngineStdFunc(gxSTDRASTERGETMIPLEVELS, &count, r, 0)) return -1;
    return count;
}

GxRaster* GxRasterPushTarget(GxRaster* r) {
    if (g_rasters.top + 1 >= gxRASTERSTACKSIZE) {
        GxErrorPostCore(gxERRBADSTAGE, "render-target stack is full");
        return nullptr;
    }
    if (!GxEngineStdFunc(gxSTDSETRASTERCONTEXT, nullptr, r, 0)) return nullptr;
    g_rasters.stack[++g_rasters.top] = r;
    return r;
}

GxRaster* GxRasterPopTarget() {
    if (g_rasters.top <= 0) {
        GxErrorPostCore(gxERRBADSTAGE, "render-target stack is empty");
        return nullptr;
    }
    GxRaster* popped = g_rasters.stack[g_rasters.top--];
    if (!GxEngineStdFunc(gxSTDSETRASTERCONTEXT, nullptr, g_rasters.stack[g_rasters.top], 0)) return nullptr;
    return popped;
}

GxRaster* GxRasterCurrentTarget() { return g_rasters.stack[g_rasters.top]; }

GxRaster* GxRasterBlit(GxRaster* r, const GxRect* rect) {
    GxEngineStdFunc(gxSTDRASTERRENDERSCALED, r, const_cast<GxRect*>(rect), 0);
    return r;
}

GxRaster* GxRasterPresent(GxRaster* r, void* window, int32_t flags) {
    GxArenaAge();
    return GxEngineStdFunc(gxSTDRASTERSHOWRASTER, r, window, flags) ? r : nullptr;
}

GxRaster* GxRasterGetTopLevel(GxRaster* r) {
    while (r && r->parent && r->parent != r) r = r->parent;
    return r;
}
