// TIFF files through libtiff, over the file-system manager.
#include "core/gttiff_layer.h"

#include <tiffio.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>
#include "graphics/gtfile.h"
#include "graphics/gtimageformats.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"

namespace {

GtFile* FileOf(thandle_t h) { return static_cast<GtFile*>(h); }

}  // namespace

// The platform layer libtiff reads through.
tmsize_t GtTIFFReadProc(thandle_t h, void* buffer, tmsize_t n) {
    return static_cast<tmsize_t>(GtFileRead(buffer, 1, static_cast<size_t>(n), FileOf(h)));
}
tmsize_t GtTIFFWriteProc(thandle_t h, void* buffer, tmsize_t n) {
    return static_cast<tmsize_t>(GtFileWrite(buffer, 1, static_cast<size_t>(n), FileOf(h)));
}
toff_t GtTIFFSeekProc(thandle_t h, toff_t offset, int origin) {
    if (offset == static_cast<toff_t>(-1)) return static_cast<toff_t>(-1);
    if (GtFileSeek(FileOf(h), static_cast<int64_t>(offset), origin) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(FileOf(h)->position);
}
int GtTIFFCloseProc(thandle_t h) {
    GtFileClose(FileOf(h));
    return 1;
}
static toff_t GtTIFFSizeProc(thandle_t) { return 0; }
static int GtTIFFMapProc(thandle_t, void**, toff_t*) { return 0; }
static void GtTIFFUnmapProc(thandle_t, void*, toff_t) {}

// Memory of the reader's own buffers.
void* GtTIFFMemAlloc(tmsize_t n) { return GxEngineMalloc(static_cast<size_t>(n), gxHINTOBJECT | gtTIFFPLUGINID); }
void* GtTIFFMemRealloc(void* p, tmsize_t n) {
    return GxEngineRealloc(p, static_cast<size_t>(n), gxHINTRESIZE | gxHINTOBJECT | gtTIFFPLUGINID);
}
void GtTIFFMemFree(void* p) { GxEngineFreeMemory(p); }
void GtTIFFMemSet(void* p, int v, tmsize_t n) { std::memset(p, v, static_cast<size_t>(n)); }
void GtTIFFMemCopy(void* d, const void* s, tmsize_t n) { std::memcpy(d, s, static_cast<size_t>(n)); }
int GtTIFFMemCompare(const void* a, const void* b, tmsize_t n) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    for (tmsize_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return int(x[i]) - int(y[i]);
    return 0;
}

namespace {

const char kReportedTag[] = "gt.reported";
char g_reportedMark;

// libtiff's warnings and errors about one file become one error record of the
// TIFF module (the first message only) instead of lines on standard error.
int ReportOncePerFile(TIFF* tif, void*, const char* module, const char* format, va_list args) {
    if (tif && TIFFGetClientInfo(tif, kReportedTag)) return 1;
    if (tif) TIFFSetClientInfo(tif, &g_reportedMark, kReportedTag);
    char text[256];
    int n = module ? std::snprintf(text, sizeof(text), "%s: ", module) : 0;
    if (n < 0 || n >= int(sizeof(text))) n = 0;
    std::vsnprintf(text + n, sizeof(text) - size_t(n), format, args);
    GxErrorPostCode(gtTIFFPLUGINID, gxERRIMAGE9, text);
    return 1;  // handled: libtiff's process-wide handlers stay quiet
}

}  // namespace

TIFF* GtTIFFOpen(const char* name, const char* mode) {
    GtFile* f = GtFileOpen(name, mode);
    if (!f) {
        GxErrorPostCode(gtTIFFPLUGINID, gxERRFILEOPEN, name);  // no file: nothing for libtiff to report on
        return nullptr;
    }
    // libtiff knows "r", not "rb".
    const char* tiffMode = mode[0] == 'w' ? "w" : mode[0] == 'a' ? "a" : "r";
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, ReportOncePerFile, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, ReportOncePerFile, nullptr);
    }
    TIFF* tif = TIFFClientOpenExt(name, tiffMode, f, GtTIFFReadProc, GtTIFFWriteProc, GtTIFFSeekProc, GtTIFFCloseProc,
                                  GtTIFFSizeProc, GtTIFFMapProc, GtTIFFUnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!tif) GtFileClose(f);
    return tif;
}

namespace {

struct TiffRead {
    TIFF* tif = nullptr;
    GxImage* image = nullptr;
    uint8_t* buffer = nullptr;
    uint8_t* raw = nullptr;  // libtiff's raw tile buffer when we give it one
    ~TiffRead() {
        if (tif) TIFFClose(tif);
        GtTIFFMemFree(raw);
        GtTIFFMemFree(buffer);
        if (image) GxImageDispose(image);
    }
    uint8_t* Buffer(tmsize_t n) {
        if (n <= 0) return nullptr;
        buffer = static_cast<uint8_t*>(GtTIFFMemAlloc(n));
        if (!buffer) GxErrorPostCode(gtTIFFPLUGINID, gxERRNOMEMORY);
        return buffer;
    }
};

// Writes `count` pixels of `samples` bytes each into an image row.
void PutPixels(uint8_t* dst, const uint8_t* src, uint32_t count, int samples) {
    if (samples == 1) {
        std::memcpy(dst, src, count);
        return;
    }
    for (uint32_t x = 0; x < count; ++x) {
        dst[x * 4] = src[x * samples];
        dst[x * 4 + 1] = src[x * samples + 1];
        dst[x * 4 + 2] = src[x * samples + 2];
        dst[x * 4 + 3] = samples == 4 ? src[x * 4 + 3] : 255;
    }
}

// Index tiles in file order: each fills the next tile position, left to right,
// then the next row of tiles; rows and columns outside the image are dropped.
bool ReadIndexTiles(TiffRead& r, uint32_t width, uint32_t height) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(r.tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(r.tif, TIFFTAG_TILELENGTH, &th);
    if (!tw || !th || uint64_t(tw) * th > (uint64_t(1) << 26)) return false;
    const tmsize_t tileBytes = TIFFTileSize(r.tif);
    if (tileBytes < tmsize_t(tw) * th || !r.Buffer(tileBytes)) {
        TIFFErrorExtR(r.tif, TIFFFileName(r.tif), "No space for raster buffer");
        return false;
    }
    GxImage* img = r.image;
    uint32_t x = 0, y = 0;
    for (ttile_t t = 0; t < TIFFNumberOfTiles(r.tif) && y < height; ++t) {
        if (TIFFReadEncodedTile(r.tif, t, r.buffer, tileBytes) < 0) return false;
        const uint32_t cols = tw < width - x ? tw : width - x;
        for (uint32_t row = 0; row < th && y + row < height; ++row)
            std::memcpy(img->pixels + (y + row) * img->stride + x, r.buffer + size_t(row) * tw, cols);
        x += tw;
        if (x >= width) {
            x = 0;
            y += th;
        }
    }
    return y >= height;
}

// Colour tiles through libtiff's RGBA reader, tile column by tile column and
// down each column. A tile comes bottom-up, its image rows at the bottom of
// the buffer even where the image ends inside it (libtiff moves a cut tile's
// rows there), so image row y + i is tile row length - 1 - i.
bool ReadColourTiles(TiffRead& r, uint32_t width, uint32_t height) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(r.tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(r.tif, TIFFTAG_TILELENGTH, &th);
    if (!tw || !th || uint64_t(tw) * th > (uint64_t(1) << 26)) return false;
    if (!r.Buffer(tmsize_t(tw) * th * 4)) {
        TIFFErrorExtR(r.tif, TIFFFileName(r.tif), "No space for raster buffer");
        return false;
    }
    // An uncompressed tile is read into libtiff's raw buffer, and libtiff then
    // insists that buffer hold exactly one tile, which its own (rounded up to
    // a whole kilobyte) does not unless the file is mapped: give it one that does.
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(r.tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_NONE) {
        const tmsize_t rawBytes = TIFFTileSize(r.tif);
        r.raw = rawBytes > 0 ? static_cast<uint8_t*>(GtTIFFMemAlloc(rawBytes)) : nullptr;
        if (!r.raw || !TIFFReadBufferSetup(r.tif, r.raw, rawBytes)) return false;
    }
    GxImage* img = r.image;
    auto* tile = reinterpret_cast<uint32_t*>(r.buffer);
    for (uint32_t x = 0; x < width; x += tw)
        for (uint32_t y = 0; y < height; y += th) {
            if (!TIFFReadRGBATile(r.tif, x, y, tile)) return false;
            const uint32_t rows = th < height - y ? th : height - y, cols = tw < width - x ? tw : width - x;
            for (uint32_t i = 0; i < rows; ++i) {
                const uint32_t* src = tile + size_t(th - 1 - i) * tw;
                uint8_t* dst = img->pixels + size_t(y + i) * img->stride + size_t(x) * 4;
                for (uint32_t k = 0; k < cols; ++k, dst += 4) {
                    dst[0] = uint8_t(TIFFGetR(src[k]));
                    dst[1] = uint8_t(TIFFGetG(src[k]));
                    dst[2] = uint8_t(TIFFGetB(src[k]));
                    dst[3] = uint8_t(TIFFGetA(src[k]));
                }
            }
        }
    return true;
}

// Strips of 1, 3 or 4 samples; each image row takes `width` pixels.
bool ReadStrips(TiffRead& r, uint32_t width, uint32_t height, int samples) {
    uint32_t rowsPerStrip = 0;
    if (!TIFFGetField(r.tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0) {
        TIFFErrorExtR(r.tif, TIFFFileName(r.tif), "Source image not in strips");
        return false;
    }
    if (rowsPerStrip > height) rowsPerStrip = height;
    const tmsize_t rowBytes = tmsize_t(width) * samples;
    const tmsize_t stripBytes = TIFFStripSize(r.tif);
    if (stripBytes < rowBytes || !r.Buffer(stripBytes)) return false;
    GxImage* img = r.image;
    uint32_t y = 0;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(r.tif) && y < height; ++s) {
        tmsize_t got = TIFFReadEncodedStrip(r.tif, s, r.buffer, stripBytes);
        if (got < 0) return false;
        for (uint32_t row = 0; row < rowsPerStrip && y < height; ++row, ++y) {
            if ((row + 1) * rowBytes > got) return false;  // the strip came back short
            PutPixels(img->pixels + y * img->stride, r.buffer + row * rowBytes, width, samples);
        }
    }
    return y == height;
}

}  // namespace

// Reads an 8-bit grey, palette, RGB or RGBA TIFF (strips or tiles) into a new image the caller owns (8-bit
// with a palette for one sample, else 32-bit); null for a missing file or a layout or size it does not take.
GxImage* GtTIFFImageRead(const char* name) {
    if (!name) {
        GxErrorPostCode(gtTIFFPLUGINID, gxERRNULLARG);
        return nullptr;
    }
    TiffRead r;
    r.tif = GtTIFFOpen(name, "rb");
    if (!r.tif) return nullptr;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, planar = 0, photometric = 0;
    TIFFGetField(r.tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(r.tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(r.tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(r.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(r.tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(r.tif, TIFFTAG_PHOTOMETRIC, &photometric)) return nullptr;
    if (bits != 8 || (samples != 1 && samples != 3 && samples != 4) || planar != PLANARCONFIG_CONTIG ||
        photometric > 3) {
        char reason[192];
        std::snprintf(reason, sizeof reason,
                      "%u bits a sample, %u samples, planar layout %u, photometric %u: it reads 8 bits, 1, 3 or 4 "
                      "samples, layout 1 and photometric 0 to 3",
                      unsigned(bits), unsigned(samples), unsigned(planar), unsigned(photometric));
        GxErrorPostReason(gtTIFFPLUGINID, gxERRIMAGE9, reason);
        return nullptr;
    }
    if (!GtImageSizeAccepted(gtTIFFPLUGINID, width, height)) return nullptr;
    // No compression this reader meets packs more than 4096 bytes into one:
    // a header that claims more pixels than the file can hold is refused.
    const int64_t fileBytes = TIFFClientdata(r.tif) ? static_cast<GtFile*>(TIFFClientdata(r.tif))->size : -1;
    if (fileBytes >= 0 && int64_t(width) * height * samples > (fileBytes + 1024) * 4096) {
        char reason[160];
        std::snprintf(reason, sizeof reason, "damaged: its size %u x %u cannot be packed into its %lld bytes",
                      unsigned(width), unsigned(height), static_cast<long long>(fileBytes));
        GxErrorPostReason(gtTIFFPLUGINID, gxERRIMAGE9, reason);
        return nullptr;
    }
    r.image = GxImageNew(int32_t(width), int32_t(height), samples == 1 ? 8 : 32);
    if (!r.image || !GxImageReservePixels(r.image)) return nullptr;
    GxImage* img = r.image;
    bool ok;
    if (samples == 1) {
        if (photometric == PHOTOMETRIC_RGB) return nullptr;
        for (int i = 0; i < 256; ++i) {
            uint8_t v = photometric == PHOTOMETRIC_MINISWHITE ? uint8_t(255 - i) : uint8_t(i);
            img->palette[i] = {v, v, v, 255};
        }
        if (photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            if (!TIFFGetField(r.tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
                TIFFErrorExtR(r.tif, TIFFFileName(r.tif), "Missing required \"Colormap\" tag");
            } else {
                for (int i = 0; i < 256; ++i)
                    img->palette[i] = {uint8_t(red[i] >> 8), uint8_t(green[i] >> 8), uint8_t(blue[i] >> 8), 255};
            }
        }
        ok = TIFFIsTiled(r.tif) ? ReadIndexTiles(r, width, height) : ReadStrips(r, width, height, 1);
    } else {
        ok = TIFFIsTiled(r.tif) ? ReadColourTiles(r, width, height) : ReadStrips(r, width, height, samples);
    }
    if (!ok) return nullptr;
    GxImage* out = r.image;
    r.image = nullptr;
    return out;
}
