#include "gx_core_support.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <algorithm>
#include <map>
#include "graphics/gxmemory.h"
#include "graphics/gxtexture.h"

namespace gx_test {

namespace {

SubstituteDevice g_device;
GxDeviceRecord g_record;

// ---- memory rasters: the standard functions the core's raster, image and
// texture code calls, kept as plain 32-bit RGBA levels ----
std::map<GxRaster*, std::vector<std::vector<uint8_t>>> g_rasters;

int32_t LevelsFor(int32_t w, int32_t h) {
    int32_t n = 1;
    while ((w > 1 || h > 1) && n < g_device.maxLevels) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        ++n;
    }
    return n;
}

GxBool RasterCreate(void*, void* in, int32_t flags) {
    auto* r = static_cast<GxRaster*>(in);
    if (g_device.refuseRasters || (flags & 0x4000) || r->width <= 0 || r->height <= 0) return GX_FALSE;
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
        auto& v = g_rasters[r];
        for (int32_t i = 0, w = r->width, h = r->height; i < levels; ++i) {
            v.emplace_back(size_t(w) * h * 4, 0);
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
    }
    return GX_TRUE;
}

GxBool RasterDestroy(void*, void* in, int32_t) {
    g_rasters.erase(static_cast<GxRaster*>(in));
    return GX_TRUE;
}

GxBool RasterLock(void* out, void* in, int32_t mode) {
    auto* r = static_cast<GxRaster*>(in);
    int32_t level = (mode >> 8) & 0xff;
    auto it = g_rasters.find(r);
    if (r->pixels || it == g_rasters.end() || level >= int32_t(it->second.size())) return GX_FALSE;
    r->savedWidth = r->width;
    r->savedHeight = r->height;
    r->savedStride = r->stride;
    r->width = std::max(1, r->width >> level);
    r->height = std::max(1, r->height >> level);
    r->stride = r->width * 4;
    r->pixels = it->second[level].data();
    r->privateFlags |= (mode & 1) ? 0x04 : 0x02;
    *static_cast<uint8_t**>(out) = r->pixels;
    return GX_TRUE;
}

GxBool RasterUnlock(void*, void* in, int32_t) {
    auto* r = static_cast<GxRaster*>(in);
    if (!r->pixels) return GX_FALSE;
    r->width = r->savedWidth;
    r->height = r->savedHeight;
    r->stride = r->savedStride;
    r->pixels = nullptr;
    r->privateFlags &= static_cast<uint8_t>(~0x06);
    return GX_TRUE;
}

GxBool RasterSetImage(void* out, void* in, int32_t) {
    auto* r = static_cast<GxRaster*>(out);
    auto* img = static_cast<GxImage*>(in);
    auto it = g_rasters.find(r);
    if (it == g_rasters.end()) return GX_FALSE;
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

GxBool ImageGetRaster(void* out, void* in, int32_t) {
    auto* img = static_cast<GxImage*>(out);
    auto* r = static_cast<GxRaster*>(in);
    auto it = g_rasters.find(r);
    if (it == g_rasters.end() || img->depth != 32 || img->width != r->width || img->height != r->height)
        return GX_FALSE;
    for (int32_t y = 0; y < r->height; ++y)
        std::memcpy(img->pixels + y * img->stride, it->second[0].data() + size_t(y) * r->width * 4, r->width * 4);
    return GX_TRUE;
}

GxBool BestFormat(void* out, void* in, int32_t flags) {
    auto* r = static_cast<GxRaster*>(out);
    auto* img = static_cast<GxImage*>(in);
    r->width = img->width;
    r->height = img->height;
    while (r->width > g_device.maxTextureSide || r->height > g_device.maxTextureSide) {
        r->width = std::max(1, r->width / 2);
        r->height = std::max(1, r->height / 2);
    }
    r->depth = 32;
    r->type = static_cast<uint8_t>(flags & 7);
    r->format = static_cast<uint8_t>(0x05 | ((flags >> 8) & 0x90));
    return GX_TRUE;
}

GxBool LevelCount(void* out, void* in, int32_t) {
    auto it = g_rasters.find(static_cast<GxRaster*>(in));
    if (it == g_rasters.end()) return GX_FALSE;
    *static_cast<int32_t*>(out) = static_cast<int32_t>(it->second.size());
    return GX_TRUE;
}

GxBool TextureSetRaster(void* out, void* in, int32_t) {
    static_cast<GxTexture*>(out)->raster = static_cast<GxRaster*>(in);
    return GX_TRUE;
}

GxBool Handler(GxDeviceRecord*, int32_t request, void* out, void* in, int32_t number) {
    SubstituteDevice& d = g_device;
    d.requests.push_back(request);
    switch (request) {
    case gxDEVICEOPEN:
        if (d.refuseOpen) return GX_FALSE;
        d.openedWindow = in ? static_cast<GxEngineOpenArgs*>(in)->displayID : nullptr;
        return GX_TRUE;
    case gxDEVICECLOSE:
        return GX_TRUE;
    case gxDEVICESTART:
        return d.refuseStart ? GX_FALSE : GX_TRUE;
    case gxDEVICESTOP:
        return GX_TRUE;
    case gxDEVICEREGISTER:
        *static_cast<GxDeviceRecord*>(out) = g_record;
        d.hooksSeen = static_cast<const GxMemoryHooks*>(in);
        return GX_TRUE;
    case gxDEVICEGETNUMMODES:
        if (d.refuseModes) return GX_FALSE;
        *static_cast<int32_t*>(out) = d.modeCount;
        return GX_TRUE;
    case gxDEVICEGETMODEINFO: {
        if (d.refuseModes || number < 0 || number >= d.modeCount) return GX_FALSE;
        auto* info = static_cast<GxDisplayModeInfo*>(out);
        info->width = 640 * (number + 1);
        info->height = 480 * (number + 1);
        info->depth = 32;
        info->flags = number > 0 ? gxVIDEOMODEEXCLUSIVE : 0;
        info->refreshRate = 60;
        info->format = 0x600;
        return GX_TRUE;
    }
    case gxDEVICEUSEMODE:
        if (number < 0 || number >= d.modeCount) return GX_FALSE;
        d.usedMode = number;
        return GX_TRUE;
    case gxDEVICESTANDARDS: {
        auto* slots = static_cast<GxStandardFunction*>(out);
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
        return GX_TRUE;
    }
    case gxDEVICEGETNUMSUBSYSTEMS:
        if (!d.answerSubsystems) return GX_FALSE;
        *static_cast<int32_t*>(out) = 2;
        return GX_TRUE;
    case gxDEVICESETSUBSYSTEM:
        return d.answerSubsystems && number < 2 ? GX_TRUE : GX_FALSE;
    default:
        return GX_FALSE;
    }
}

GxDeviceRecord* RecordGet() {
    if (g_device.noRecord) return nullptr;
    std::memset(&g_record, 0, sizeof(g_record));
    g_record.gamma = 1.0f;
    g_record.request = Handler;
    g_record.zBufferFar = 1.0f;
    return &g_record;
}

GxBool Attach() { return g_device.attachFails ? GX_FALSE : GX_TRUE; }

// ---- folder file system ----
struct FolderFs {
    GtFileDevice device;
    std::string root;
    std::vector<GtFile> slots;
};

FolderFs* Fs(GtFileDevice* d) { return reinterpret_cast<FolderFs*>(d); }

std::string HostPath(GtFileDevice* d, const char* path) {
    std::string p = path;
    if (d->prefix && p.size() >= std::strlen(d->prefix) &&
        strncasecmp(p.c_str(), d->prefix, std::strlen(d->prefix)) == 0)
        p = p.substr(std::strlen(d->prefix));
    for (char& c : p)
        if (c == '\\') c = '/';
    return Fs(d)->root + "/" + p;
}

GtFile* GetSlot(GtFileDevice* d, int32_t i) {
    FolderFs* fs = Fs(d);
    return (i >= 0 && i < static_cast<int32_t>(fs->slots.size())) ? &fs->slots[i] : nullptr;
}

int32_t Open(GtFileDevice* d, GtFile* f, const char* path, uint32_t access) {
    const char* mode = (access & gtFILEAPPEND) ? "ab" : (access & gtFILEWRITE) ? "wb" : "rb";
    FILE* fp = std::fopen(HostPath(d, path).c_str(), mode);
    if (!fp) return 0;
    std::fseek(fp, 0, SEEK_END);
    f->size = std::ftell(fp);
    if (!(access & gtFILEAPPEND)) std::fseek(fp, 0, SEEK_SET);
    f->position = std::ftell(fp);
    f->handle = fp;
    return 1;
}

void Close(GtFile* f) {
    if (f->handle) std::fclose(static_cast<FILE*>(f->handle));
    f->handle = nullptr;
}

size_t Read(GtFile* f, void* b, size_t n) {
    size_t got = std::fread(b, 1, n, static_cast<FILE*>(f->handle));
    f->position += static_cast<int64_t>(got);
    return got;
}

size_t Write(GtFile* f, const void* b, size_t n) {
    size_t put = std::fwrite(b, 1, n, static_cast<FILE*>(f->handle));
    f->position += static_cast<int64_t>(put);
    if (f->position > f->size) f->size = f->position;
    return put;
}

int32_t Seek(GtFile* f, int64_t offset, int32_t mode) {
    int whence = mode == gtFILESEEKSTART ? SEEK_SET : mode == gtFILESEEKCURRENT ? SEEK_CUR : SEEK_END;
    if (std::fseek(static_cast<FILE*>(f->handle), offset, whence) != 0) return -1;
    f->position = std::ftell(static_cast<FILE*>(f->handle));
    return 0;
}

int32_t AtEnd(GtFile* f) { return GtFileDefaultAtEnd(f); }

int32_t Exists(GtFileDevice* d, const char* path) {
    return std::filesystem::exists(HostPath(d, path)) ? 1 : 0;
}

void Shutdown(GtFileDevice* d) { Fs(d)->~FolderFs(); }

}  // namespace

SubstituteDevice& Device() { return g_device; }

std::vector<uint8_t>* RasterLevel(GxRaster* raster, int32_t level) {
    auto it = g_rasters.find(raster);
    if (it == g_rasters.end() || level >= int32_t(it->second.size())) return nullptr;
    return &it->second[level];
}

int32_t LiveSubstituteRasters() { return static_cast<int32_t>(g_rasters.size()); }

void InstallSubstituteDevice() {
    g_device = SubstituteDevice();
    GxEngineSetDriver(RecordGet, Attach);
}

void RemoveSubstituteDevice() { GxEngineSetDriver(nullptr, nullptr); }

GxErrorInfo TakeError() {
    GxErrorInfo e;
    GxErrorTake(&e);
    return e;
}

TstReadLog& TstReads() {
    static TstReadLog log;
    return log;
}

GxImage* ReadTst(const char* name) {
    ++TstReads().count;
    TstReads().names.push_back(name);
    GtFile* f = GtFileOpen(name, "rb");
    if (!f) return nullptr;
    uint8_t wh[2];
    GxImage* img = nullptr;
    if (GtFileRead(wh, 1, 2, f) == 2 && wh[0] && wh[1]) {
        img = GxImageNew(wh[0], wh[1], 32);
        GxImageReservePixels(img);
        for (int y = 0; y < wh[1]; ++y) GtFileRead(img->pixels + y * img->stride, 4, wh[0], f);
    }
    GtFileClose(f);
    return img;
}

std::string TstBytes(int w, int h, const uint8_t (&rgba)[4]) {
    std::string bytes = {char(w), char(h)};
    for (int i = 0; i < w * h; ++i) bytes.append(reinterpret_cast<const char*>(rgba), 4);
    return bytes;
}

GtFileDevice* CreateFolderFileSystem(const std::string& root, const char* name, const char* prefix,
                                     int32_t slots) {
    void* mem = GxEngineMalloc(sizeof(FolderFs), 0);
    auto* fs = new (mem) FolderFs();
    static_assert(offsetof(FolderFs, device) == 0, "device first");
    fs->root = root;
    fs->slots.resize(slots);
    GtFileDevice* d = &fs->device;
    d->getSlot = GetSlot;
    d->shutdown = Shutdown;
    d->open = Open;
    d->close = Close;
    d->read = Read;
    d->write = Write;
    d->seek = Seek;
    d->atEnd = AtEnd;
    d->exists = Exists;
    if (GtFileDeviceInit(d, slots, name, prefix) != 1) {
        GxEngineFreeMemory(d->prefix);
        fs->~FolderFs();
        GxEngineFreeMemory(mem);
        return nullptr;
    }
    return d;
}

void CoreEngine::SetUp() {
    InstallSubstituteDevice();
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 64 * 1024));
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    ASSERT_TRUE(GxEngineStart());
    GtFileDeviceRegistryOpen(0);
    GtFileDevice* fs = CreateFolderFileSystem(root, "TEST", "test:");
    ASSERT_NE(fs, nullptr);
    ASSERT_EQ(GtFileDeviceRegister(fs), 1);
    GtFileDeviceSetDefault(fs);
    TakeError();
}

void CoreEngine::TearDown() {
    GtFileDeviceRegistryClose();
    EXPECT_TRUE(GxEngineHalt());
    EXPECT_TRUE(GxEngineShut());
    EXPECT_TRUE(GxEngineFinish());
    EXPECT_EQ(LiveSubstituteRasters(), 0) << "rasters outlived the engine";
    RemoveSubstituteDevice();
}

}  // namespace gx_test
