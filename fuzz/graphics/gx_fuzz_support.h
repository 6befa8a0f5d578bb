// Shared by the graphics fuzz targets: an engine started on a device that
// answers only the stage requests plus memory rasters (the tests' own, from
// gx_memory_rasters.h), and a file system holding one file in memory, so
// readers that take a file name can be fed the fuzzer's bytes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include "fuzz_target.h"
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "graphics/gtfile.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gtimageformats.h"
#include "graphics/gximage.h"
#include "graphics/gxmemory.h"
#include "graphics/gxraster.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
// The memory rasters the core's tests use, shared rather than copied.
#include "support/gx_memory_rasters.h"
// The TIFF reader's own open, which takes a file's header and first directory.
#include "core/gttiff_layer.h"

namespace gx_fuzz {

inline GxDeviceRecord& Record() {
    static GxDeviceRecord record;
    return record;
}

inline GxBool Request(GxDeviceRecord*, int32_t request, void* out, void*, int32_t number) {
    switch (request) {
        case gxDEVICEREGISTER: *static_cast<GxDeviceRecord*>(out) = Record(); return GX_TRUE;
        case gxDEVICESTANDARDS:
            gx_memory_rasters::FillStandardFunctions(static_cast<GxStandardFunction*>(out), number);
            return GX_TRUE;
        case gxDEVICEOPEN:
        case gxDEVICECLOSE:
        case gxDEVICESTART:
        case gxDEVICESTOP: return GX_TRUE;
        default: return GX_FALSE;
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
// Whether a name's extension must match the file's first bytes for the file
// to exist under that name (see ExistsByContents); otherwise every name exists.
inline bool& ExistsByContents() {
    static bool byContents = false;
    return byContents;
}
inline bool EndsWith(const char* name, const char* lower, const char* upper) {
    const size_t n = std::strlen(name), e = std::strlen(lower);
    return n >= e && (std::strcmp(name + n - e, lower) == 0 || std::strcmp(name + n - e, upper) == 0);
}
inline bool StartsWith(const char* magic, size_t length) {
    return TheFile().size >= length && std::memcmp(TheFile().data, magic, length) == 0;
}
inline int32_t Exists(GtFileDevice*, const char* name) {
    if (!ExistsByContents()) return 1;
    // An image looked up without its extension is found under the format its
    // bytes are in, so that a loader trying the registered extensions one by
    // one reaches that format's reader.
    if (EndsWith(name, ".bmp", ".BMP")) return StartsWith("BM", 2);
    if (EndsWith(name, ".png", ".PNG")) return StartsWith("\x89PNG", 4);
    if (EndsWith(name, ".tif", ".TIF")) return StartsWith("II*\0", 4) || StartsWith("MM\0*", 4);
    return 1;
}

// The fuzz device's rasters: at most 4096 on a side, textures cut to 256.
inline gx_memory_rasters::MemoryRasterLimits& FuzzLimits() {
    static gx_memory_rasters::MemoryRasterLimits limits = [] {
        gx_memory_rasters::MemoryRasterLimits l;
        l.maxSide = 4096;
        l.maxTextureSide = 256;
        return l;
    }();
    return limits;
}

// The device the engine starts on.
enum class EDevice {
    kMemoryRasters,  // the stage requests and memory rasters above
    kDirect3D9,      // the library's own Direct3D 9 driver on the stand-in device, as the game's renderer
                     // starts it: needed by plug-ins whose pipelines that driver makes (the game's attach list)
};

// Starts everything once, with the plug-ins `attach` registers between init
// and open; false, with the failing step told (KsFuzzSetupFailed), when the
// engine could not start.
inline bool Setup(GxBool (*attach)() = nullptr, EDevice device = EDevice::kMemoryRasters) {
    size_t arena = 0;
    if (device == EDevice::kMemoryRasters) {
        gx_memory_rasters::UseMemoryRasterLimits(&FuzzLimits());
        Record().request = Request;
        Record().gamma = 1.0f;
        Record().zBufferFar = 1.0f;
        GxEngineSetDriver([]() { return &Record(); }, []() -> GxBool { return GX_TRUE; });
    } else {
        arena = gxDEFAULTARENASIZE;
    }
    GxEngineOpenArgs args = {nullptr};
    const char* failed = !GxEngineInit(nullptr, 0, arena) ? "GxEngineInit"
                         : attach && !attach()            ? "the plug-ins' attach"
                         : !GxEngineOpen(&args)           ? "GxEngineOpen"
                         : !GxEngineStart()               ? "GxEngineStart"
                                                          : nullptr;
    if (failed) {
        KsFuzzSetupFailed(failed);
        return false;
    }
    if (GtFileDeviceRegistryOpen(0) != 1) {
        KsFuzzSetupFailed("GtFileDeviceRegistryOpen");
        return false;
    }
    auto* d = static_cast<GtFileDevice*>(GxEngineCalloc(1, sizeof(GtFileDevice), 0));
    if (!d) {
        KsFuzzSetupFailed("the in-memory file device's memory");
        return false;
    }
    d->getSlot = GetSlot;
    d->open = Open;
    d->close = Close;
    d->read = Read;
    d->write = Write;
    d->seek = Seek;
    d->exists = Exists;
    if (GtFileDeviceInit(d, 4, "FUZZ", "fuzz:") != 1 || GtFileDeviceRegister(d) != 1) {
        KsFuzzSetupFailed("the in-memory file device");
        return false;
    }
    GtFileDeviceSetDefault(d);
    return true;
}

// Registers the image readers by extension, as the game's renderer does at
// start (bmp, tif, png), so that loading an image by name reaches them.
inline bool RegisterImageFormats() {
    if (GxImageRegisterImageFormat("bmp", GtBMPImageRead, nullptr) &&
        GxImageRegisterImageFormat("tif", GtTIFFImageRead, nullptr) &&
        GxImageRegisterImageFormat("png", GtPNGImageRead, nullptr))
        return true;
    KsFuzzSetupFailed("the image formats' registration");
    return false;
}

// A stream that reads the input where it lies (`mb` holds what it reads);
// null when the stream cannot be opened.
inline GxStream* Reader(const uint8_t* data, size_t size, GxMemoryBuffer* mb) {
    *mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    return GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, mb);
}

// Drops what the library posted about the last input.
inline void DropError() {
    GxErrorInfo e;
    GxErrorTake(&e);
}

// ---- where a reader has taken the input in (KsFuzzReached) ----

// True when the input holds a chunk of `type` where a reader that looks for
// it (GxStreamFindChunk: past the chunks before it) finds it, with a
// version the library reads and a length that fits: the header such a
// reader takes first. The probe reads a stream of its own and drops what it
// posted.
inline bool FindsChunk(const uint8_t* data, size_t size, uint32_t type) {
    GxMemoryBuffer mb;
    GxStream* s = Reader(data, size, &mb);
    if (!s) return false;
    const bool found = GxStreamFindChunk(s, type, nullptr, nullptr) != 0;
    GxStreamClose(s, nullptr);
    DropError();
    return found;
}

// True when the input starts with a chunk header of one of `types` whose
// version the library reads: the header a reader that takes the first chunk
// as it comes accepts first.
inline bool StartsWithChunk(const uint8_t* data, size_t size, std::initializer_list<uint32_t> types) {
    GxMemoryBuffer mb;
    GxStream* s = Reader(data, size, &mb);
    if (!s) return false;
    GxChunkHead head;
    bool found = GxStreamReadChunkHead(s, &head) && head.version >= gxMINVERSION && head.version <= gxMAXVERSION;
    if (found) found = std::find(types.begin(), types.end(), head.type) != types.end();
    GxStreamClose(s, nullptr);
    DropError();
    return found;
}

// The number of textures a dictionary holds.
inline int32_t TextureCount(GxTexDictionary* dict) {
    int32_t count = 0;
    GxTextureDictForAll(
        dict,
        [](GxTexture* t, void* n) {
            ++*static_cast<int32_t*>(n);
            return t;
        },
        &count);
    return count;
}

inline bool HasPrefix(const uint8_t* data, size_t size, const char* magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// The image formats the game registers, and whether the bytes carry the
// header each one's reader takes first: "BM" for BMP, the eight signature
// bytes for PNG, and for TIFF a header and first directory the TIFF
// library opens (GtTIFFOpen, the reader's own open, over the one file).
enum class EImageFormat { kBmp, kPng, kTiff, kNone };

inline EImageFormat FormatOfName(const char* name) {
    const size_t n = std::strlen(name);
    auto ends = [&](const char* e) { return n >= 4 && strcasecmp(name + n - 4, e) == 0; };
    return ends(".bmp")   ? EImageFormat::kBmp
           : ends(".png") ? EImageFormat::kPng
           : ends(".tif") ? EImageFormat::kTiff
                          : EImageFormat::kNone;
}

inline void SetFile(const uint8_t* data, size_t size);

inline bool ImageHeaderTaken(EImageFormat format, const uint8_t* data, size_t size) {
    switch (format) {
        case EImageFormat::kBmp: return HasPrefix(data, size, "BM", 2);
        case EImageFormat::kPng: return HasPrefix(data, size, "\x89PNG\r\n\x1a\n", 8);
        case EImageFormat::kTiff: {
            SetFile(data, size);
            TIFF* tif = GtTIFFOpen("fuzz:probe.tif", "rb");
            if (tif) TIFFClose(tif);
            DropError();
            return tif != nullptr;
        }
        default: return false;
    }
}

inline void SetFile(const uint8_t* data, size_t size) {
    TheFile().data = data;
    TheFile().size = size;
}

// One run of a target for an image reader that takes a file name: the bytes
// become the one file, `read` reads it as `name` (whose extension names the
// format), and whatever it made or posted is dropped. Inputs over 4 MiB are
// passed over; an input counts as read when the reader takes its header.
inline int FeedImageReader(GxImage* (*read)(const char*), const char* name, const uint8_t* data, size_t size) {
    static bool ready = Setup();
    if (!ready || size > (4u << 20)) return 0;
    if (ImageHeaderTaken(FormatOfName(name), data, size)) KsFuzzReached();
    SetFile(data, size);
    GxImageDispose(read(name));
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}

}  // namespace gx_fuzz
