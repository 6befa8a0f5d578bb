// Rasters kept in plain memory, for the substitute devices of the graphics
// core's tests and fuzz targets.
//
// A device without a display still has to answer the standard functions the
// core's raster, image and texture code calls. These answer them with every
// raster held as 32-bit RGBA levels in a map keyed by the raster: creation
// makes the levels (all of them for a mip-mapped format), lock points the
// raster at one level and unlock restores level 0's size, and images go in
// and out pixel for pixel. The limits say what the device refuses or cuts
// down; a device installs its own limits record with UseMemoryRasterLimits.
// Header-only, so that the fuzz targets can take it without the test library
// (through the ks_test_headers target).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>
#include "graphics/gxdevice.h"
#include "graphics/gximage.h"
#include "graphics/gxraster.h"
#include "graphics/gxtexture.h"

namespace gx_memory_rasters {

struct MemoryRasterLimits {
    bool refuseRasters = false;     // raster creation fails
    int32_t maxSide = 0;            // a raster side above this is refused (0: no limit)
    int32_t maxLevels = 16;         // mip levels a mip-mapped raster may have
    int32_t maxTextureSide = 4096;  // the best raster format fits images into this
};

// The limits in force: the installed record, or defaults.
inline MemoryRasterLimits*& CurrentLimits() {
    static MemoryRasterLimits defaults;
    static MemoryRasterLimits* current = &defaults;
    return current;
}
inline void UseMemoryRasterLimits(MemoryRasterLimits* limits) { CurrentLimits() = limits; }

// Every live raster's levels, level 0 first.
inline std::map<GxRaster*, std::vector<std::vector<uint8_t>>>& Levels() {
    static std::map<GxRaster*, std::vector<std::vector<uint8_t>>> levels;
    return levels;
}

inline int32_t LevelsFor(int32_t w, int32_t h) {
    int32_t n = 1;
    while ((w > 1 || h > 1) && n < CurrentLimits()->maxLevels) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        ++n;
    }
    return n;
}

inline GxBool RasterCreate(void*, void* in, int32_t flags) {
    const MemoryRasterLimits& limits = *CurrentLimits();
    auto* r = static_cast<GxRaster*>(in);
    if (limits.refuseRasters || (flags & 0x4000) || r->width <= 0 || r->height <= 0) return GX_FALSE;
    if (limits.maxSide > 0 && (r->width > limits.maxSide || r->height > limits.maxSide)) return GX_FALSE;
    r->type = static_cast<uint8_t>(flags & 7);
    r->flags = static_cast<uint8_t>(flags & 0xF8);
    uint8_t format = static_cast<uint8_t>((flags >> 8) & 0xff);
    if ((format & 0x0f) == 0) format |= 0x05;
    format &= static_cast<uint8_t>(~0x60);  // no palettes on this device
    r->format = format;
    r->depth = 32;
    r->stride = r->width * 4;
    if (!(flags & 0x80)) {
        int32_t levels = (format & 0x80) ? LevelsFor(r->width, r->height) : 1;
        auto& v = Levels()[r];
        for (int32_t i = 0, w = r->width, h = r->height; i < levels; ++i) {
            v.emplace_back(size_t(w) * h * 4, 0);
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
    }
    return GX_TRUE;
}

inline GxBool RasterDestroy(void*, void* in, int32_t) {
    Levels().erase(static_cast<GxRaster*>(in));
    return GX_TRUE;
}

inline GxBool RasterLock(void* out, void* in, int32_t mode) {
    auto* r = static_cast<GxRaster*>(in);
    int32_t level = (mode >> 8) & 0xff;
    auto it = Levels().find(r);
    if (r->pixels || it == Levels().end() || level >= int32_t(it->second.size())) return GX_FALSE;
    r->savedWidth = r->width;
    r->savedHeight = r->height;
    r->savedStride = r->stride;
    r->width = std::max(1, r->width >> level);
    r->height = std::max(1, r->height >> level);
    r->stride = r->width * 4;  // the level's own rows
    r->pixels = it->second[level].data();
    r->privateFlags |= (mode & 1) ? 0x04 : 0x02;
    *static_cast<uint8_t**>(out) = r->pixels;
    return GX_TRUE;
}

inline GxBool RasterUnlock(void*, void* in, int32_t) {
    auto* r = static_cast<GxRaster*>(in);
    if (!r->pixels) return GX_FALSE;
    r->width = r->savedWidth;
    r->height = r->savedHeight;
    r->stride = r->savedStride;
    r->pixels = nullptr;
    r->privateFlags &= static_cast<uint8_t>(~0x06);
    return GX_TRUE;
}

// Copies an image of the raster's (or the locked level's) size into it.
inline GxBool RasterSetImage(void* out, void* in, int32_t) {
    auto* r = static_cast<GxRaster*>(out);
    auto* img = static_cast<GxImage*>(in);
    auto it = Levels().find(r);
    if (it == Levels().end()) return GX_FALSE;
    uint8_t* dst = r->pixels ? r->pixels : it->second[0].data();
    int32_t w = r->width, h = r->height;
    if (img->width != w || img->height != h) return GX_FALSE;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = img->depth == 32 ? img->pixels + y * img->stride + x * 4
                                                : &img->palette[img->pixels[y * img->stride + x]].red;
            std::memcpy(dst + (size_t(y) * w + x) * 4, p, 4);
        }
    return GX_TRUE;
}

inline GxBool ImageGetRaster(void* out, void* in, int32_t) {
    auto* img = static_cast<GxImage*>(out);
    auto* r = static_cast<GxRaster*>(in);
    auto it = Levels().find(r);
    if (it == Levels().end() || img->depth != 32 || img->width != r->width || img->height != r->height) return GX_FALSE;
    for (int32_t y = 0; y < r->height; ++y)
        std::memcpy(img->pixels + y * img->stride, it->second[0].data() + size_t(y) * r->width * 4, r->width * 4);
    return GX_TRUE;
}

// The image's size halved until it fits the largest texture side; always 32-bit.
inline GxBool BestFormat(void* out, void* in, int32_t flags) {
    auto* r = static_cast<GxRaster*>(out);
    auto* img = static_cast<GxImage*>(in);
    const int32_t side = CurrentLimits()->maxTextureSide;
    r->width = img->width;
    r->height = img->height;
    while (r->width > side || r->height > side) {
        r->width = std::max(1, r->width / 2);
        r->height = std::max(1, r->height / 2);
    }
    r->depth = 32;
    r->type = static_cast<uint8_t>(flags & 7);
    r->format = static_cast<uint8_t>(0x05 | ((flags >> 8) & 0x90));
    return GX_TRUE;
}

inline GxBool LevelCount(void* out, void* in, int32_t) {
    auto it = Levels().find(static_cast<GxRaster*>(in));
    if (it == Levels().end()) return GX_FALSE;
    *static_cast<int32_t*>(out) = static_cast<int32_t>(it->second.size());
    return GX_TRUE;
}

inline GxBool TextureSetRaster(void* out, void* in, int32_t) {
    static_cast<GxTexture*>(out)->raster = static_cast<GxRaster*>(in);
    return GX_TRUE;
}

// Answers the standard-functions request: these slots set, every other one null.
inline void FillStandardFunctions(GxStandardFunction* slots, int32_t number) {
    for (int32_t i = 0; i < number; ++i) slots[i] = nullptr;
    slots[gxSTDRASTERCREATE] = RasterCreate;
    slots[gxSTDRASTERDESTROY] = RasterDestroy;
    slots[gxSTDRASTERLOCK] = RasterLock;
    slots[gxSTDRASTERUNLOCK] = RasterUnlock;
    slots[gxSTDRASTERSETIMAGE] = RasterSetImage;
    slots[gxSTDIMAGEGETRASTER] = ImageGetRaster;
    slots[gxSTDIMAGEFINDRASTERFORMAT] = BestFormat;
    slots[gxSTDRASTERGETMIPLEVELS] = LevelCount;
    slots[gxSTDTEXTURESETRASTER] = TextureSetRaster;
}

}  // namespace gx_memory_rasters
