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

// Extension blocks start right behind GxRaster's own fields. The registry is static, so it can
// take registrations before the module is open.
GxExtensionRegistry g_rasterRegistry = GX_EXTENSION_REGISTRY(sizeof(GxRaster));

// The module's data offset in the instance and how often it is open; while
// it is not open its calls see an empty record of their own.
int32_t g_rasterOffset = -1;
int32_t g_rasterOpenCount = 0;
GxRasterModuleData g_rastersClosed = {};

// Gives a record in both states, so callers test its pool and not the pointer.
// GxRasterModuleDataGet answers null instead while closed.
GxRasterModuleData* RasterData() {
    return g_rasterOpenCount > 0 ? static_cast<GxRasterModuleData*>(GxEngineExtensionData(g_rasterOffset))
                                 : &g_rastersClosed;
}

}  // namespace

GxExtensionRegistry* GxRasterRegistry() { return &g_rasterRegistry; }

GxRasterModuleData* GxRasterModuleDataGet() { return g_rasterOpenCount > 0 ? RasterData() : nullptr; }

void* GxRasterModuleOpen(void* instance, int32_t offset, int32_t) {
    g_rasterOffset = offset;
    // Must be raised before RasterData is called, which would otherwise answer the closed record
    // and have it set up in place of the instance's data.
    ++g_rasterOpenCount;
    GxRasterModuleData* d = RasterData();
    std::memset(d, 0, sizeof(*d));
    d->empty.flags = gxRASTERDONTALLOCATE;
    // The empty raster is the floor of the target stack, so stack[top] is valid even with nothing
    // pushed.
    d->stack[0] = &d->empty;
    d->top = 0;
    // The block size is fixed from the extensions registered so far.
    d->pool = GxModulePoolNew(g_rasterRegistry.sizeSoFar, 128, &d->poolStorage, gxHINTGLOBAL | kRasterModuleTag);
    if (!d->pool) {
        --g_rasterOpenCount;
        return nullptr;
    }
    return instance;
}

void* GxRasterModuleClose(void* instance, int32_t, int32_t) {
    if (g_rasterOpenCount <= 0) return instance;
    // Fetched while the count is still above zero, for the same reason as in opening.
    GxRasterModuleData* d = RasterData();
    GxBlockPoolDispose(d->pool);
    d->pool = nullptr;
    --g_rasterOpenCount;
    return instance;
}

int32_t GxRasterAddExtension(int32_t size, int32_t id, GxExtConstructor construct, GxExtDestructor destruct,
                             GxExtCopier copy) {
    return GxExtensionRegistryAdd(&g_rasterRegistry, size, id, construct, destruct, copy);
}

int32_t GxRasterExtensionOffset(int32_t id) { return GxExtensionRegistryOffsetOf(&g_rasterRegistry, id); }

// Builds in three steps, block, device part and extensions, and a failure undoes the steps already
// done in reverse order.
GxRaster* GxRasterCreate(int32_t width, int32_t height, int32_t depth, int32_t flags) {
    GxBlockPool* pool = RasterData()->pool;
    if (!pool) {
        GxErrorPostCore(gxERRBADSTAGE);
        return nullptr;
    }
    auto* r =
        static_cast<GxRaster*>(GxPoolTakeCleared(pool, g_rasterRegistry.sizeSoFar, gxHINTOBJECT | kRasterModuleTag));
    if (!r) return nullptr;
    r->width = width;
    r->height = height;
    r->depth = depth;
    // A raster that is its own parent is a top-level one; GxRasterGetTopLevel ends its climb
    // there.
    r->parent = r;
    if (!GxEngineStdFunc(gxSTDRASTERCREATE, nullptr, r, flags)) {
        GxEngineGive(pool, r);
        return nullptr;
    }
    if (!GxExtensionRegistryConstruct(&g_rasterRegistry, r)) {
        // The extensions have already undone themselves when their construction fails, so only the
        // device part and the block are left.
        GxEngineStdFunc(gxSTDRASTERDESTROY, nullptr, r, 0);
        GxEngineGive(pool, r);
        return nullptr;
    }
    return r;
}

GxBool GxRasterDispose(GxRaster* r) {
    if (!r) return GX_TRUE;
    GxRasterModuleData* d = RasterData();
    // A raster still on the target stack would leave a dangling entry.
    for (int32_t i = 1; i <= d->top; ++i)
        if (d->stack[i] == r) d->stack[i] = &d->empty;
    // Extensions go first, while the device part they may refer to still exists.
    GxExtensionRegistryDestruct(&g_rasterRegistry, r);
    GxEngineStdFunc(gxSTDRASTERDESTROY, nullptr, r, 0);
    if (d->pool) GxEngineGive(d->pool, r);
    return GX_TRUE;
}

uint8_t* GxRasterOpenPixels(GxRaster* r, uint8_t level, int32_t lockMode) {
    uint8_t* pixels = nullptr;
    // The level travels above the low eight bits and the lock mode within them: mode 1 on level 2
    // is passed as 513.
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
    // Cleared whatever the device answered, so the raster does not stay marked as locked.
    r->privateFlags &= static_cast<uint8_t>(~(gxRASTERPALETTELOCKED | gxRASTERPALETTELOCKEDWRITE));
    return r;
}

int32_t GxRasterLevelCount(GxRaster* r) {
    // The raster keeps its format flags shifted down by eight bits, so the constant is shifted to
    // match. Without mipmaps the answer is 1 and the device is not asked.
    if (!(r->format & (gxRASTERFORMATMIPMAP >> 8))) return 1;
    int32_t count = 0;
    if (!GxEngineStdFunc(gxSTDRASTERGETMIPLEVELS, &count, r, 0)) return -1;
    return count;
}

GxRaster* GxRasterPushTarget(GxRaster* r) {
    GxRasterModuleData* d = RasterData();
    // Slot 0 belongs to the empty raster, so one push fewer than gxRASTERSTACKSIZE fits: with a
    // size of 4, the fourth push is refused.
    if (d->top + 1 >= gxRASTERSTACKSIZE) {
        GxErrorPostCore(gxERRBADSTAGE, "render-target stack is full");
        return nullptr;
    }
    // The device switches first, so that a refusal leaves the stack unchanged.
    if (!GxEngineStdFunc(gxSTDSETRASTERCONTEXT, nullptr, r, 0)) return nullptr;
    d->stack[++d->top] = r;
    return r;
}

GxRaster* GxRasterPopTarget() {
    GxRasterModuleData* d = RasterData();
    if (d->top <= 0) {
        GxErrorPostCore(gxERRBADSTAGE, "render-target stack is empty");
        return nullptr;
    }
    GxRaster* popped = d->stack[d->top--];
    // Points the device back at the raster below, which is the empty one after the last pop. The
    // entry is already off the stack if this fails.
    if (!GxEngineStdFunc(gxSTDSETRASTERCONTEXT, nullptr, d->stack[d->top], 0)) return nullptr;
    return popped;
}

GxRaster* GxRasterCurrentTarget() {
    const GxRasterModuleData* d = RasterData();
    return d->stack[d->top];
}

GxRaster* GxRasterBlit(GxRaster* r, const GxRect* rect) {
    GxEngineStdFunc(gxSTDRASTERRENDERSCALED, r, const_cast<GxRect*>(rect), 0);
    return r;
}

GxRaster* GxRasterPresent(GxRaster* r, void* window, int32_t flags) {
    // Ages the arena once for each present, even when the device then fails to show the raster.
    GxArenaAge();
    return GxEngineStdFunc(gxSTDRASTERSHOWRASTER, r, window, flags) ? r : nullptr;
}

GxRaster* GxRasterGetTopLevel(GxRaster* r) {
    while (r && r->parent && r->parent != r) r = r->parent;
    return r;
}
