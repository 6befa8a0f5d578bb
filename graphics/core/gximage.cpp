// Images: pixel blocks, masks, conversion, gamma, resampling, search path and formats.
#include "graphics/gximage.h"
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "core/gxmodules.h"
#include "core/gxobjects.h"
#include "graphics/gtfile.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"
#include "graphics/gxstring.h"

// Creates palette and 32-bit images, converts, masks, gamma-corrects and resamples them, and loads
// them from files or a stream. The shared state sits in one module record reached through
// ImageData: pools, format list, search path, gamma tables and a scratch buffer. A file load picks
// its reader by extension, then walks the search path, building each candidate name in the scratch
// buffer until one reads. Images come from the module's pool, so the module must be open before
// they are created and until they are disposed.
struct GxImageFormatEntry {
    char lower[20];
    char upper[20];
    GxImageReadFn reader;
    GxImageWriteFn writer;
    GxImageFormatEntry* next;
};

namespace {

// The image's memory tag.
constexpr uint32_t kImageTag = 0x18;

// The image module's number: its format table and search path.
constexpr uint32_t kImageModuleTag = 0x406;

GxExtensionRegistry g_imageRegistry = GX_EXTENSION_REGISTRY(sizeof(GxImage));

using FormatEntry = GxImageFormatEntry;

// The module's data offset in the instance and how often it is open; while
// it is not open its calls see a record of their own (gamma 1, no pools).
int32_t g_imageOffset = -1;
int32_t g_imageOpenCount = 0;
GxImageModuleData g_imgClosed = [] {
    GxImageModuleData d = {};
    d.gamma = 1.0f;
    return d;
}();

// Looked up afresh on each call, since opening and closing change the answer. The pointer is
// usable either way, but pools and buffers in the closed record can be null.
GxImageModuleData* ImageData() {
    return g_imageOpenCount > 0 ? static_cast<GxImageModuleData*>(GxEngineExtensionData(g_imageOffset)) : &g_imgClosed;
}

// Both palette depths store one whole byte per pixel; depth 4 has 16 palette entries and uses the
// low four bits of the byte, depth 8 has 256.
bool PaletteDepth(int32_t depth) { return depth == 4 || depth == 8; }

// A failed realloc leaves the old buffer and its recorded size in place. Growing may move the
// buffer, so pointers into it must be fetched again after a call.
bool GrowScratch(size_t size) {
    GxImageModuleData* m = ImageData();
    if (size <= m->scratchSize) return true;
    void* grown = GxEngineRealloc(m->scratch, size, gxHINTRESIZE | gxHINTGLOBAL | kImageTag);
    if (!grown) {
        GxErrorPostCore(gxERRNOMEMORY);
        return false;
    }
    m->scratch = static_cast<char*>(grown);
    m->scratchSize = size;
    return true;
}

}  // namespace

GxImageModuleData* GxImageModuleDataGet() { return g_imageOpenCount > 0 ? ImageData() : nullptr; }

// Offset and count are set first because ImageData needs both to reach the instance's record. If
// one of the four requests fails, all are given back and the count drops again.
void* GxImageModuleOpen(void* instance, int32_t offset, int32_t) {
    g_imageOffset = offset;
    ++g_imageOpenCount;
    GxImageModuleData* m = ImageData();
    std::memset(m, 0, sizeof(*m));
    m->gamma = 1.0f;
    // Block size is fixed here from sizeSoFar, while GxImageNew uses the value current at its
    // call, so extensions have to be added before the module opens.
    m->pool = GxBlockPoolNewInPlace(g_imageRegistry.sizeSoFar, 128, 4, 1, &m->poolStorage, gxHINTGLOBAL | kImageTag);
    m->formatPool =
        GxBlockPoolNewInPlace(sizeof(FormatEntry), 128, 4, 1, &m->formatPoolStorage, gxHINTGLOBAL | kImageModuleTag);
    m->searchPath = static_cast<char*>(GxEngineMalloc(256, gxHINTGLOBAL | kImageModuleTag));
    m->scratch = static_cast<char*>(GxEngineMalloc(256, gxHINTGLOBAL | kImageTag));
    if (!m->pool || !m->formatPool || !m->searchPath || !m->scratch) {
        GxBlockPoolDispose(m->pool);
        GxBlockPoolDispose(m->formatPool);
        GxEngineFreeMemory(m->searchPath);
        GxEngineFreeMemory(m->scratch);
        m->pool = m->formatPool = nullptr;
        m->searchPath = m->scratch = nullptr;
        --g_imageOpenCount;
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    m->searchPath[0] = 0;
    m->searchPathSize = 256;
    m->scratchSize = 256;
    m->formats = nullptr;
    GxImageBuildGammaTables(1.0f);
    return instance;
}

// The record is emptied before the count drops, as ImageData would then return the closed one.
// Format entries need no separate release: they live in formatPool.
void* GxImageModuleClose(void* instance, int32_t, int32_t) {
    if (g_imageOpenCount <= 0) return instance;
    GxImageModuleData* m = ImageData();
    GxEngineFreeMemory(m->scratch);
    GxEngineFreeMemory(m->searchPath);
    m->scratch = m->searchPath = nullptr;
    m->scratchSize = m->searchPathSize = 0;
    m->formats = nullptr;
    GxBlockPoolDispose(m->formatPool);
    GxBlockPoolDispose(m->pool);
    m->formatPool = m->pool = nullptr;
    --g_imageOpenCount;
    return instance;
}

GxExtensionRegistry* GxImageRegistry() { return &g_imageRegistry; }

int32_t GxImageAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_imageRegistry, size, id, c, d, cp);
}

// Bytes per row, rounded up to a multiple of 4. Width 5 at depth 4 takes one byte per pixel, so 5
// becomes 8; at depth 32 it gives 20. A row too long for int32_t yields -1, which
// GxImageReservePixels refuses.
int32_t GxImageStrideFor(int32_t width, int32_t depth) {
    int64_t stride = ((int64_t((depth + 7) / 8) * width) + 3) & ~int64_t(3);
    return stride > INT32_MAX ? -1 : static_cast<int32_t>(stride);
}

// Records the sizes unchecked and reserves no pixels. Extension constructors run last, so they can
// read width, height and depth.
GxImage* GxImageNew(int32_t width, int32_t height, int32_t depth) {
    GxImageModuleData* m = ImageData();
    if (!m->pool) return nullptr;
    auto* img = static_cast<GxImage*>(GxPoolTakeCleared(m->pool, g_imageRegistry.sizeSoFar, gxHINTOBJECT | kImageTag));
    if (!img) return nullptr;
    img->width = width;
    img->height = height;
    img->depth = depth;
    GxExtensionRegistryConstruct(&g_imageRegistry, img);
    return img;
}

// Frees the pixels if gxIMAGEALLOCATED says the image owns them; others stay with whoever attached
// them. Extension destructors run after that and must not read owned pixels. Null is accepted,
// which the error paths below rely on.
GxBool GxImageDispose(GxImage* img) {
    if (!img) return GX_TRUE;
    if (img->flags & gxIMAGEALLOCATED) GxEngineFreeMemory(img->pixels);
    GxExtensionRegistryDestruct(&g_imageRegistry, img);
    GxEngineGive(ImageData()->pool, img);
    return GX_TRUE;
}

// Puts rows and palette in one block. Width 3, height 2, depth 8 gives stride 4, 8 bytes of rows
// and 1024 of palette, which starts at offset 8. The palette is zeroed, the rows are not.
GxImage* GxImageReservePixels(GxImage* img) {
    if (img->width <= 0 || img->height <= 0 || (img->depth != 4 && img->depth != 8 && img->depth != 32)) {
        GxErrorPostCore(gxERRIMAGE9, "image size or depth not supported");
        return nullptr;
    }
    int32_t stride = GxImageStrideFor(img->width, img->depth);
    // One pixel block of at most 2 GB: sizes beyond that are refused, not wrapped.
    if (stride <= 0 || int64_t(stride) * img->height > (int64_t(1) << 31)) {
        GxErrorPostCore(gxERRIMAGE9, "image too large");
        return nullptr;
    }
    size_t rows = static_cast<size_t>(stride) * static_cast<size_t>(img->height);
    size_t palette = PaletteDepth(img->depth) ? 4u << img->depth : 0;
    auto* block = static_cast<uint8_t*>(GxEngineMalloc(rows + palette, gxHINTOBJECT | kImageTag));
    if (!block) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    // Freed once the new block is in hand, so a failed call leaves the image with its old pixels.
    if (img->flags & gxIMAGEALLOCATED) GxEngineFreeMemory(img->pixels);
    if (palette) std::memset(block + rows, 0, palette);
    img->stride = stride;
    img->pixels = block;
    img->palette = palette ? reinterpret_cast<GxRGBA*>(block + rows) : nullptr;
    img->flags |= gxIMAGEALLOCATED;
    return img;
}

GxImage* GxImageNewWithPixels(int32_t width, int32_t height, int32_t depth) {
    GxImage* img = GxImageNew(width, height, depth);
    if (img && GxImageReservePixels(img)) return img;
    GxImageDispose(img);
    return nullptr;
}

GxImage* GxImageNew32From(const GxImage* src) {
    GxImage* img = GxImageNewWithPixels(src->width, src->height, 32);
    if (img && GxImageConvertInto(img, src)) return img;
    GxImageDispose(img);
    return nullptr;
}

// Palette and pixels go together, because an owned palette lies inside the pixel block. Sizes and
// depth stay, so pixels can be reserved again.
GxImage* GxImageReleasePixels(GxImage* img) {
    if (img->flags & gxIMAGEALLOCATED) GxEngineFreeMemory(img->pixels);
    img->pixels = nullptr;
    img->palette = nullptr;
    img->flags &= ~gxIMAGEALLOCATED;
    return img;
}

// Alpha becomes the largest of red, green and blue: (10, 200, 30) gets 200. Palette images change
// in their entries, not in their pixels.
GxImage* GxImageAlphaFromBrightness(GxImage* img) {
    auto bright = [](uint8_t* p) {
        uint8_t m = p[0] > p[1] ? p[0] : p[1];
        p[3] = m > p[2] ? m : p[2];
    };
    if (PaletteDepth(img->depth) && img->palette) {
        for (int32_t i = 0; i < (1 << img->depth); ++i) bright(&img->palette[i].red);
    } else if (img->depth == 32 && img->pixels) {
        for (int32_t y = 0; y < img->height; ++y)
            for (int32_t x = 0; x < img->width; ++x) bright(img->pixels + y * img->stride + x * 4);
    }
    return img;
}

// Goes row by row because the strides may differ. Depths must match and dst must be at least as
// large as src; neither is checked. Flags are not copied.
GxBool GxImageCopyPixels(GxImage* dst, const GxImage* src) {
    if (dst->palette && src->palette && src->depth <= 8) std::memcpy(dst->palette, src->palette, 4u << src->depth);
    size_t row = static_cast<size_t>((src->depth + 7) / 8) * src->width;
    for (int32_t y = 0; y < src->height; ++y)
        std::memcpy(dst->pixels + y * dst->stride, src->pixels + y * src->stride, row);
    return GX_TRUE;
}

// Overwrites img's alpha with the mask's and keeps its colours. A palette image is first made
// 32-bit in place, since pixels sharing an entry could not have different alphas. The caller keeps
// ownership of both images, also on failure.
GxImage* GxImageMergeMask(GxImage* img, const GxImage* mask) {
    if (img->width != mask->width || img->height != mask->height) {
        GxErrorPostCore(gxERRIMAGEA);
        return nullptr;
    }
    if (PaletteDepth(img->depth)) {
        GxImage* tmp = GxImageNewWithPixels(img->width, img->height, img->depth);
        if (!tmp) return nullptr;
        GxImageCopyPixels(tmp, img);
        // GxImageConvertInto sets img's gamma mark from tmp, and GxImageCopyPixels carries no
        // flags, so the mark would be lost without this.
        tmp->flags |= img->flags & gxIMAGEGAMMACORRECTED;
        GxImageReleasePixels(img);
        img->depth = 32;
        if (!GxImageReservePixels(img)) {
            GxImageDispose(tmp);
            return nullptr;
        }
        GxImageConvertInto(img, tmp);
        GxImageDispose(tmp);
    } else if (img->depth != 32) {
        GxErrorPostCore(gxERRIMAGE9);
        return nullptr;
    }
    for (int32_t y = 0; y < img->height; ++y) {
        uint8_t* d = img->pixels + y * img->stride;
        const uint8_t* m = mask->pixels + y * mask->stride;
        for (int32_t x = 0; x < img->width; ++x) {
            if (PaletteDepth(mask->depth)) {
                // A 4-bit mask has 16 palette entries: its indices are masked to them.
                uint8_t index = mask->depth == 4 ? (m[x] & 15) : m[x];
                d[x * 4 + 3] = mask->palette[index].alpha;
            } else if (mask->depth == 32) {
                d[x * 4 + 3] = m[x * 4 + 3];
            }
        }
    }
    return img;
}

// Handles equal depths, 4 to 8, and 4 or 8 to 32; other pairs return null with dst untouched.
// Loops run over src's size, so dst must be at least as large.
GxImage* GxImageConvertInto(GxImage* dst, const GxImage* src) {
    if (dst->depth == src->depth) {
        GxImageCopyPixels(dst, src);
    } else if (src->depth == 4 && dst->depth == 8) {
        for (int32_t y = 0; y < src->height; ++y)
            for (int32_t x = 0; x < src->width; ++x)
                dst->pixels[y * dst->stride + x] = src->pixels[y * src->stride + x] & 15;
    } else if (PaletteDepth(src->depth) && dst->depth == 32) {
        // Keeps a 4-bit index within its 16 entries: byte 0x3A selects entry 10.
        const uint8_t mask = src->depth == 4 ? 15 : 255;
        for (int32_t y = 0; y < src->height; ++y)
            for (int32_t x = 0; x < src->width; ++x)
                std::memcpy(dst->pixels + y * dst->stride + x * 4,
                            &src->palette[src->pixels[y * src->stride + x] & mask], 4);
    } else {
        GxErrorPostCore(gxERRIMAGE9);
        return nullptr;
    }
    // The gamma mark describes the colours and so follows them from src; dst's other flags, such
    // as ownership, survive.
    dst->flags = (dst->flags & ~gxIMAGEGAMMACORRECTED) | (src->flags & gxIMAGEGAMMACORRECTED);
    return dst;
}

// Stores a copy, with null taken as an empty path. If the buffer cannot grow, the former path
// stays. The argument is returned, so null signals failure only when path itself was not null.
const char* GxImageSetSearchPath(const char* path) {
    GxImageModuleData* m = ImageData();
    const char* p = path ? path : "";
    size_t len = std::strlen(p) + 1;
    if (len > m->searchPathSize) {
        void* grown = GxEngineRealloc(m->searchPath, len, gxHINTRESIZE | gxHINTGLOBAL | kImageModuleTag);
        if (!grown) {
            GxErrorPostCore(gxERRNOMEMORY);
            return nullptr;
        }
        m->searchPath = static_cast<char*>(grown);
        m->searchPathSize = len;
    }
    std::memcpy(m->searchPath, p, len);
    return path;
}

const char* GxImageGetSearchPath() {
    const char* path = ImageData()->searchPath;
    return path ? path : "";
}

// Calls fn on each candidate until it returns null. Path "a/;b/" with "x.png" gives "a/x.png",
// then "b/x.png"; no separator is inserted, so directories must end in one. fn may append up to
// extra bytes, but must not start another walk, which would overwrite the shared buffer. The
// result is name even if nothing was found.
const char* GxImageWalkSearchPath(const char* name, int32_t extra, GxImagePathFn fn, void* data) {
    GxImageModuleData* m = ImageData();
    size_t nameLen = std::strlen(name);
    const char* path = GxImageGetSearchPath();
    if (GxPathIsAbsolute(name) || path[0] == 0) {
        if (!GrowScratch(nameLen + extra + 1)) return nullptr;
        std::memcpy(m->scratch, name, nameLen + 1);
        fn(m->scratch, data);
        return name;
    }
    const char* p = path;
    while (*p) {
        // An empty directory between separators tries the bare name; a trailing ';' just ends the
        // loop.
        const char* end = std::strchr(p, ';');
        size_t dirLen = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (!GrowScratch(dirLen + nameLen + extra + 1)) return nullptr;
        std::memcpy(m->scratch, p, dirLen);
        std::memcpy(m->scratch + dirLen, name, nameLen + 1);
        if (!fn(m->scratch, data)) break;
        if (!end) break;
        p = end + 1;
    }
    return name;
}

namespace {
struct LoadWalk {
    GxImageReadFn reader;
    GxImage* image;
};
// Null stops the walk, so it marks success; a missing or unreadable file moves on to the next
// directory.
const char* TryLoad(const char* candidate, void* data) {
    auto* w = static_cast<LoadWalk*>(data);
    if (!GtFileExists(candidate)) return candidate;
    w->image = w->reader(candidate);
    return w->image ? nullptr : candidate;
}

struct FindWalk {
    const char* found;
};
// Appends each registered extension in place, newest format first and lower case before upper,
// then cuts it off again so the candidate is as it came.
const char* TryExtensions(const char* candidate, void* data) {
    GxImageModuleData* m = ImageData();
    auto* w = static_cast<FindWalk*>(data);
    size_t len = std::strlen(candidate);
    char* buf = const_cast<char*>(candidate);  // the scratch buffer, 20 bytes to spare
    for (FormatEntry* e = m->formats; e; e = e->next) {
        for (const char* ext : {e->lower, e->upper}) {
            std::strcpy(buf + len, ext);
            if (GtFileExists(buf)) {
                buf[len] = 0;
                w->found = ext;
                return nullptr;
            }
        }
    }
    buf[len] = 0;
    return candidate;
}
}  // namespace

// Extensions are compared exactly with the stored lower and upper forms, so ".png" and ".PNG"
// match a registered png but ".Png" does not.
GxImage* GxImageLoadFile(const char* name) {
    GxImageModuleData* m = ImageData();
    if (!name) return nullptr;
    const char* part = name;
    // Directories are stripped first so that their dots do not count: "art.v2/wood" leaves "wood",
    // which has no extension.
    for (char sep : {':', '/', '\\'}) {
        const char* s = std::strrchr(part, sep);
        if (s) part = s + 1;
    }
    const char* dot = std::strrchr(part, '.');
    if (!dot) return nullptr;
    FormatEntry* match = nullptr;
    for (FormatEntry* e = m->formats; e && !match; e = e->next)
        if (std::strcmp(e->lower, dot) == 0 || std::strcmp(e->upper, dot) == 0) match = e;
    if (!match || !match->reader) return nullptr;
    LoadWalk w = {match->reader, nullptr};
    GxImageWalkSearchPath(name, 5, TryLoad, &w);
    return w.image;
}

// Returns the extension that completes name to an existing file, not the path. The string belongs
// to the format entry and goes when the module closes.
const char* GxImageFindInSearchPath(const char* name) {
    FindWalk w = {nullptr};
    GxImageWalkSearchPath(name, 20, TryExtensions, &w);
    return w.found;
}

// Takes the extension without its dot. Registering it again replaces just the functions that are
// not null, so reader and writer can arrive in separate calls.
GxBool GxImageRegisterImageFormat(const char* extension, GxImageReadFn reader, GxImageWriteFn writer) {
    GxImageModuleData* m = ImageData();
    if (!extension || !m->formatPool) return GX_FALSE;
    char lower[20], upper[20];
    lower[0] = upper[0] = '.';
    size_t n = std::strlen(extension);
    // Dot, 18 characters and terminator fill the 20 bytes; anything longer is cut.
    if (n > 18) n = 18;
    std::memcpy(lower + 1, extension, n);
    lower[n + 1] = 0;
    std::memcpy(upper, lower, n + 2);
    GxStrlwr(lower);
    GxStrupr(upper);
    for (FormatEntry* e = m->formats; e; e = e->next) {
        if (std::strcmp(e->lower, lower) == 0) {
            if (reader) e->reader = reader;
            if (writer) e->writer = writer;
            return GX_TRUE;
        }
    }
    auto* e = static_cast<FormatEntry*>(GxEngineTake(m->formatPool, gxHINTOBJECT | kImageModuleTag));
    if (!e) return GX_FALSE;
    std::memcpy(e->lower, lower, sizeof(lower));
    std::memcpy(e->upper, upper, sizeof(upper));
    e->reader = reader;
    e->writer = writer;
    e->next = m->formats;
    m->formats = e;
    return GX_TRUE;
}

// The mask's brightness becomes the image's alpha: white gives 255, black 0. An empty mask name
// returns the plain image, but a mask that fails to load or differs in size fails the whole call.
GxImage* GxImageLoadWithMask(const char* name, const char* maskName) {
    GxImage* img = GxImageLoadFile(name);
    if (!img) return nullptr;
    if (!maskName || !maskName[0]) return img;
    GxImage* mask = GxImageLoadFile(maskName);
    if (!mask) {
        GxImageDispose(img);
        return nullptr;
    }
    GxImageAlphaFromBrightness(mask);
    if (!GxImageMergeMask(img, mask)) {
        GxImageDispose(mask);
        GxImageDispose(img);
        return nullptr;
    }
    GxImageDispose(mask);
    return img;
}

GxImage* GxImageStreamLoad(GxStream* s) {
    uint32_t length = 0;
    if (!GxStreamFindChunk(s, gxID_FIELDS, &length, nullptr)) return nullptr;
    uint8_t head[16];
    // Must precede the size check below, where the unsigned length - 16 would wrap for a shorter
    // chunk.
    if (length < 16 || GxStreamReadBytes(s, head, 16) != 16) {
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    int32_t width = static_cast<int32_t>(GxGetLE32(head)), height = static_cast<int32_t>(GxGetLE32(head + 4));
    int32_t depth = static_cast<int32_t>(GxGetLE32(head + 8)), stored = static_cast<int32_t>(GxGetLE32(head + 12));
    // Every size is checked against the chunk before anything is allocated.
    bool depthOk = depth == 4 || depth == 8 || depth == 32;
    uint64_t palette = PaletteDepth(depth) ? (4ull << depth) : 0;
    // Width 5, height 2, depth 8 and stored stride 8 need 16 bytes of rows and 1024 of palette
    // after the 16-byte header, so length must be at least 1056.
    if (!depthOk || width <= 0 || height <= 0 || int64_t(stored) < int64_t((depth + 7) / 8) * width ||
        static_cast<uint64_t>(stored) * height + palette > length - 16) {
        GxErrorPostCore(gxERRIMAGE9, "image record sizes do not fit their chunk");
        return nullptr;
    }
    GxImage* img = GxImageNewWithPixels(width, height, depth);
    if (!img) return nullptr;
    bool ok = true;
    if (stored == img->stride) {
        ok = GxStreamReadBytes(s, img->pixels, static_cast<uint32_t>(stored * height)) ==
             static_cast<uint32_t>(stored * height);
    } else {
        for (int32_t y = 0; y < height && ok; ++y) {
            // The stored stride may differ from the image's. With an image stride of 8, stored
            // rows of 5 are read as 5; rows of 12 are read as 8 and 4 are skipped to reach the
            // next row.
            uint32_t take = static_cast<uint32_t>(stored < img->stride ? stored : img->stride);
            ok = GxStreamReadBytes(s, img->pixels + y * img->stride, take) == take;
            if (ok && stored > img->stride) ok = GxStreamSkip(s, static_cast<uint32_t>(stored - img->stride));
        }
    }
    if (ok && palette) ok = GxStreamReadBytes(s, img->palette, static_cast<uint32_t>(palette)) == palette;
    if (!ok) {
        GxErrorPostCore(gxERRSHORTREAD);
        GxImageDispose(img);
        return nullptr;
    }
    return img;
}

// The two tables use the exponents 1 / gamma and gamma, with results rounded. At gamma 2, 64 maps
// to 128 in gammaTable and 128 back to 64 in the inverse. Zero or less counts as 1, which yields
// identity tables.
GxBool GxImageBuildGammaTables(float gamma) {
    if (gamma <= 0) gamma = 1.0f;
    GxImageModuleData* m = ImageData();
    m->gamma = gamma;
    m->gammaTable[0] = m->inverseGammaTable[0] = 0;
    for (int i = 1; i < 256; ++i) {
        float x = static_cast<float>(i) * 0.003921569f;
        m->gammaTable[i] = static_cast<uint8_t>(255.0f * std::pow(x, 1.0f / gamma) + 0.5f);
        m->inverseGammaTable[i] = static_cast<uint8_t>(255.0f * std::pow(x, gamma) + 0.5f);
    }
    return GX_TRUE;
}

const uint8_t* GxImageGammaTable() { return ImageData()->gammaTable; }
const uint8_t* GxImageInverseGammaTable() { return ImageData()->inverseGammaTable; }

// Alpha is left alone. The gamma flag is set but not tested, so a second call corrects the colours
// twice.
GxImage* GxImageApplyGamma(GxImage* img) {
    GxImageModuleData* m = ImageData();
    const uint8_t* t = m->gammaTable;
    if (PaletteDepth(img->depth)) {
        if (!img->palette) {
            GxErrorPostCore(gxERRNULLARG);
            return nullptr;
        }
        for (int32_t i = 0; i < (1 << img->depth); ++i) {
            GxRGBA& c = img->palette[i];
            c.red = t[c.red];
            c.green = t[c.green];
            c.blue = t[c.blue];
        }
    } else if (img->depth == 32) {
        if (!img->pixels) {
            GxErrorPostCore(gxERRNULLARG);
            return nullptr;
        }
        for (int32_t y = 0; y < img->height; ++y) {
            uint8_t* p = img->pixels + y * img->stride;
            for (int32_t x = 0; x < img->width; ++x, p += 4) {
                p[0] = t[p[0]];
                p[1] = t[p[1]];
                p[2] = t[p[2]];
            }
        }
    } else {
        GxErrorPostCore(gxERRIMAGE8);
        return nullptr;
    }
    img->flags |= gxIMAGEGAMMACORRECTED;
    return img;
}

// Averages the source area under each target pixel, in 1/65536 units. From width 4 to 2 the step
// is 131072 and X = 1 covers columns 2 and 3; from 2 to 4 it is 32768 and X = 1 stays in column 0.
// Both images must be 32-bit with separate pixel blocks, as source rows are read after target rows
// are written.
GxImage* GxImageResampleInto(GxImage* dst, const GxImage* src) {
    dst->flags = (dst->flags & ~gxIMAGEGAMMACORRECTED) | (src->flags & gxIMAGEGAMMACORRECTED);
    if (dst->width <= 0 || dst->height <= 0 || src->width <= 0 || src->height <= 0) return dst;
    const int64_t stepX = static_cast<int64_t>(static_cast<double>(src->width) / dst->width * 65536.0);
    const int64_t stepY = static_cast<int64_t>(static_cast<double>(src->height) / dst->height * 65536.0);
    const float k = 0.003921569f;
    for (int32_t Y = 0; Y < dst->height; ++Y) {
        int64_t y0 = Y * stepY, y1 = y0 + stepY - 1;  // inclusive, in 1/65536 units
        for (int32_t X = 0; X < dst->width; ++X) {
            int64_t x0 = X * stepX, x1 = x0 + stepX - 1;
            double sum[4] = {0, 0, 0, 0};
            double area = 0;
            // Each source pixel weighs the part of it the footprint covers.
            for (int64_t sy = y0 >> 16; sy <= (y1 >> 16) && sy < src->height; ++sy) {
                int64_t top = (sy << 16) > y0 ? (sy << 16) : y0;
                int64_t bottom = ((sy + 1) << 16) < y1 ? ((sy + 1) << 16) : y1;
                // With an inclusive end, a footprint of one unit measures 0; the smallest weight
                // keeps its pixel in the average.
                double wy = bottom > top ? static_cast<double>(bottom - top) / 65536.0 : 1.0 / 65536.0;
                const uint8_t* row = src->pixels + sy * src->stride;
                for (int64_t sx = x0 >> 16; sx <= (x1 >> 16) && sx < src->width; ++sx) {
                    int64_t left = (sx << 16) > x0 ? (sx << 16) : x0;
                    int64_t right = ((sx + 1) << 16) < x1 ? ((sx + 1) << 16) : x1;
                    double wx = right > left ? static_cast<double>(right - left) / 65536.0 : 1.0 / 65536.0;
                    double w = wy * wx;
                    const uint8_t* p = row + sx * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += p[c] * k * w;
                    area += w;
                }
            }
            uint8_t* d = dst->pixels + Y * dst->stride + X * 4;
            for (int c = 0; c < 4; ++c) {
                double avg = area > 0 ? sum[c] / area : 0;
                d[c] = static_cast<uint8_t>(static_cast<int>(avg * 255 + 0.5));
            }
        }
    }
    return dst;
}

// Returns a new 32-bit image owned by the caller. Palette images are expanded first, because
// averaging indices would not average colours.
GxImage* GxImageScaledCopy(const GxImage* img, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        GxErrorPostCore(gxERRIMAGE9, "scaled size of 0");
        return nullptr;
    }
    GxImage* out = GxImageNewWithPixels(width, height, 32);
    if (!out) return nullptr;
    const GxImage* src = img;
    GxImage* tmp = nullptr;
    if (img->depth != 32) {
        tmp = GxImageNew32From(img);
        if (!tmp) {
            GxImageDispose(out);
            return nullptr;
        }
        src = tmp;
    }
    GxImageResampleInto(out, src);
    GxImageDispose(tmp);
    return out;
}

// Adds the gamma mark if the raster has it, but does not clear one img already carries.
GxImage* GxImageFillFromRaster(GxImage* img, GxRaster* r) {
    if (!GxEngineStdFunc(gxSTDIMAGEGETRASTER, img, r, 0)) return nullptr;
    if (r->privateFlags & gxRASTERGAMMACORRECTED) img->flags |= gxIMAGEGAMMACORRECTED;
    return img;
}

GxRaster* GxRasterFillFromImage(GxRaster* r, GxImage* img) {
    if (!GxEngineStdFunc(gxSTDRASTERSETIMAGE, r, img, 0)) return nullptr;
    if (img->flags & gxIMAGEGAMMACORRECTED) r->privateFlags |= gxRASTERGAMMACORRECTED;
    return r;
}

// The engine fills a zeroed raster on the stack, and the outputs are written on success alone.
// Format 0x05 and type 0x04 combine to 0x0504.
GxImage* GxImageBestRasterFormat(GxImage* img, int32_t flags, int32_t* width, int32_t* height, int32_t* depth,
                                 int32_t* format) {
    GxRaster scratch;
    std::memset(&scratch, 0, sizeof(scratch));
    if (!GxEngineStdFunc(gxSTDIMAGEFINDRASTERFORMAT, &scratch, img, flags)) return nullptr;
    *width = scratch.width;
    *height = scratch.height;
    *depth = scratch.depth;
    *format = (scratch.format << 8) | scratch.type;
    return img;
}
