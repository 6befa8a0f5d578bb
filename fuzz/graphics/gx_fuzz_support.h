// Shared by the graphics fuzz targets: an engine started on a device that
// answers only the stage requests plus memory rasters, and a file system
// holding one file in memory, so readers that take a file name can be fed
// the fuzzer's bytes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>
#include "graphics/gtfile.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gximage.h"
#include "graphics/gxmemory.h"
#include "graphics/gxraster.h"
#include "graphics/gxtexture.h"

namespace gx_fuzz {

inline GxDeviceRecord& Record() {
    static GxDeviceRecord record;
    return record;
}

// Rasters as plain 32-bit levels.
inline std::map<GxRaster*, std::vector<std::vector<uint8_t>>>& Rasters() {
    static std::map<GxRaster*, std::vector<std::vector<uint8_t>>> rasters;
    return rasters;
}

inline GxBool RasterCreate(void*, void* in, int32_t flags) {
    auto* r = static_cast<GxRaster*>(in);
    if (r->width <= 0 || r->height <= 0 || r->width > 4096 || r->height > 4096) return GX_FALSE;
    r->type = uint8_t(flags & 7);
    r->flags = uint8_t(flags & 0xF8);
    r->format = uint8_t(((flags >> 8) & 0x9f) | 0x05);
    r->depth = 32;
    r->stride = r->width * 4;
    int32_t levels = 1;
    for (int32_t w = r->width, h = r->height; (r->format & 0x80) && (w > 1 || h > 1); ++levels) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    auto& v = Rasters()[r];
    for (int32_t i = 0, w = r->width, h = r->height; i < levels; ++i) {
        v.emplace_back(size_t(w) * h * 4);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return GX_TRUE;
}
inline GxBool RasterDestroy(void*, void* in, int32_t) {
    Rasters().erase(static_cast<GxRaster*>(in));
    return GX_TRUE;
}
inline GxBool RasterLock(void* out, void* in, int32_t mode) {
    auto* r = static_cast<GxRaster*>(in);
    auto it = Rasters().find(r);
    int32_t level = (mode >> 8) & 0xff;
    if (r->pixels || it == Rasters().end() || level >= int32_t(it->second.size())) return GX_FALSE;
    r->savedWidth = r->width;
    r->savedHeight = r->height;
    r->savedStride = r->stride;
    r->width = r->width >> level ? r->width >> level : 1;
    r->height = r->height >> level ? r->height >> level : 1;
    r->stride = r->width * 4;  // the level's own rows, not level 0's
    r->pixels = it->second[level].data();
    *static_cast<uint8_t**>(out) = r->pixels;
    return GX_TRUE;
}
inline GxBool RasterUnlock(void*, void* in, int32_t) {
    auto* r = static_cast<GxRaster*>(in);
    r->width = r->savedWidth;
    r->height = r->savedHeight;
    r->stride = r->savedStride;
    r->pixels = nullptr;
    return GX_TRUE;
}
inline GxBool RasterSetImage(void* out, void* in, int32_t) {
    auto* r = static_cast<GxRaster*>(out);
    auto* img = static_cast<GxImage*>(in);
    if (img->width != r->width || img->height != r->height || !r->pixels) return GX_FALSE;
    for (int32_t y = 0; y < img->height; ++y)
        for (int32_t x = 0; x < img->width; ++x) {
            const uint8_t* p = img->depth == 32 ? img->pixels + y * img->stride + x * 4
                                                : &img->palette[img->pixels[y * img->stride + x]].red;
            std::memcpy(r->pixels + (size_t(y) * r->width + x) * 4, p, 4);
        }
    return GX_TRUE;
}
inline GxBool BestFormat(void* out, void* in, int32_t flags) {
    auto* r = static_cast<GxRaster*>(out);
    auto* img = static_cast<GxImage*>(in);
    r->width = img->width > 256 ? 256 : img->width;
    r->height = img->height > 256 ? 256 : img->height;
    r->depth = 32;
    r->type = uint8_t(flags & 7);
    r->format = uint8_t(0x05 | ((flags >> 8) & 0x90));
    return GX_TRUE;
}
inline GxBool LevelCount(void* out, void* in, int32_t) {
    auto it = Rasters().find(static_cast<GxRaster*>(in));
    if (it == Rasters().end()) return GX_FALSE;
    *static_cast<int32_t*>(out) = int32_t(it->second.size());
    return GX_TRUE;
}
inline GxBool SetRaster(void* out, void* in, int32_t) {
    static_cast<GxTexture*>(out)->raster = static_cast<GxRaster*>(in);
    return GX_TRUE;
}

inline GxBool Request(GxDeviceRecord*, int32_t request, void* out, void*, int32_t number) {
    switch (request) {
    case gxDEVICEREGISTER:
        *static_cast<GxDeviceRecord*>(out) = Record();
        return GX_TRUE;
    case gxDEVICESTANDARDS: {
        auto* f = static_cast<GxStandardFunction*>(out);
        std::memset(f, 0, sizeof(GxStandardFunction) * number);
        f[gxSTDRASTERCREATE] = RasterCreate;
        f[gxSTDRASTERDESTROY] = RasterDestroy;
        f[gxSTDRASTERLOCK] = RasterLock;
        f[gxSTDRASTERUNLOCK] = RasterUnlock;
        f[gxSTDRASTERSETIMAGE] = RasterSetImage;
        f[gxSTDIMAGEFINDRASTERFORMAT] = BestFormat;
        f[gxSTDRASTERGETMIPLEVELS] = LevelCount;
        f[gxSTDTEXTURESETRASTER] = SetRaster;
        return GX_TRUE;
    }
    case gxDEVICEOPEN: case gxDEVICECLOSE: case gxDEVICESTART: case gxDEVICESTOP:
        return GX_TRUE;
    default:
        return GX_FALSE;
    }
}

// ---- one file in memory ----
struct MemoryFile {
    const uint8_t* data = nullptr;
    size_t size = 0;
};
inline MemoryFile& TheFile() {
    static MemoryFile f;
    return f;
}

inline GtFile* GetSlot(GtFileDevice*, int32_t i) {
    static GtFile slots[4];
    return i >= 0 && i < 4 ? &slots[i] : nullptr;
}
inline int32_t Open(GtFileDevice*, GtFile* f, const char*, uint32_t access) {
    if (access & gtFILEWRITE) return 0;
    f->size = int64_t(TheFile().size);
    f->position = 0;
    return 1;
}
inline void Close(GtFile*) {}
inline size_t Read(GtFile* f, void* b, size_t n) {
    size_t left = size_t(f->size - f->position);
    if (n > left) n = left;
    if (n) std::memcpy(b, TheFile().data + f->position, n);
    f->position += int64_t(n);
    return n;
}
inline size_t Write(GtFile*, const void*, size_t) { return 0; }
inline int32_t Seek(GtFile* f, int64_t offset, int32_t mode) {
    int64_t base = mode == gtFILESEEKSTART ? 0 : mode == gtFILESEEKCURRENT ? f->position : f->size;
    int64_t to = base + offset;
    if (to < 0 || to > f->size) return -1;
    f->position = to;
    return 0;
}
inline int32_t Exists(GtFileDevice*, const char*) { return 1; }

// Starts everything once; false when the engine could not start.
inline bool Setup() {
    Record().request = Request;
    Record().gamma = 1.0f;
    Record().zBufferFar = 1.0f;
    GxEngineSetDriver([]() { return &Record(); }, []() -> GxBool { return GX_TRUE; });
    GxEngineOpenArgs args = {nullptr};
    if (!GxEngineInit(nullptr, 0, 0) || !GxEngineOpen(&args) || !GxEngineStart()) return false;
    GtFileDeviceRegistryOpen(0);
    auto* d = static_cast<GtFileDevice*>(GxEngineCalloc(1, sizeof(GtFileDevice), 0));
    d->getSlot = GetSlot;
    d->open = Open;
    d->close = Close;
    d->read = Read;
    d->write = Write;
    d->seek = Seek;
    d->exists = Exists;
    if (GtFileDeviceInit(d, 4, "FUZZ", "fuzz:") != 1 || GtFileDeviceRegister(d) != 1) return false;
    GtFileDeviceSetDefault(d);
    return true;
}

inline void SetFile(const uint8_t* data, size_t size) {
    TheFile().data = data;
    TheFile().size = size;
}

// One run of a target for an image reader that takes a file name: the bytes
// become the one file, `read` reads it as `name`, and whatever it made or
// posted is dropped. Inputs over 4 MiB are passed over.
inline int FeedImageReader(GxImage* (*read)(const char*), const char* name, const uint8_t* data, size_t size) {
    static bool ready = Setup();
    if (!ready || size > (4u << 20)) return 0;
    SetFile(data, size);
    GxImageDispose(read(name));
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}

}  // namespace gx_fuzz
