// PNG files through libpng, read from a chunk stream over the file-system manager.
#include <png.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include "graphics/gtimageformats.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"

namespace {

// libpng's own buffers (rows, inflate state, chunk data) stay small for the
// images this reader accepts; a file that asks for more is refused.
png_voidp PngAlloc(png_structp, png_alloc_size_t size) {
    return size <= (16u << 20) ? GxEngineMalloc(size, gxHINTOBJECT | gtPNGPLUGINID) : nullptr;
}
void PngFree(png_structp, png_voidp p) { GxEngineFreeMemory(p); }

void PngRead(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<GxStream*>(png_get_io_ptr(png));
    if (GxStreamReadBytes(s, data, static_cast<uint32_t>(length)) != length) png_error(png, "file ends early");
}

// libpng reports through these; the reader turns a longjmp into null.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// Everything the reader must release, whichever way it leaves.
struct PngRead_ {
    GxStream* stream = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytepp rows = nullptr;
    GxImage* image = nullptr;
    void Release(bool keepImage) {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        GxEngineFreeMemory(rows);
        rows = nullptr;
        if (stream) GxStreamClose(stream, nullptr);
        stream = nullptr;
        if (!keepImage && image) GxImageDispose(image);
        image = nullptr;
    }
};

// The body that libpng may leave by longjmp; only `r` carries state out.
bool Decode(PngRead_* r) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_set_read_fn(r->png, r->stream, PngRead);
    // libpng's own limits would refuse a large picture without a word: the
    // size is checked below, where its refusal says the size and the limit.
    png_set_user_limits(r->png, 0x7fffffff, 0x7fffffff);
    // An ancillary chunk may not make libpng allocate more than this.
    png_set_chunk_malloc_max(r->png, 8u << 20);
    png_set_chunk_cache_max(r->png, 1000);
    png_read_info(r->png, r->info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(r->png, r->info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    if (!GtImageSizeAccepted(gtPNGPLUGINID, width, height)) return false;
    // Deflate packs at most 1032 bytes into one: a header that claims more
    // pixels than the file can hold is refused before anything is allocated.
    const int64_t fileBytes = GxStreamRemaining(r->stream);
    if (fileBytes >= 0 && int64_t(width) * height > (fileBytes + 1024) * 1100) {
        char reason[160];
        std::snprintf(reason, sizeof reason, "damaged: its size %u x %u cannot be packed into its %lld bytes",
                      unsigned(width), unsigned(height), static_cast<long long>(fileBytes));
        GxErrorPostReason(gtPNGPLUGINID, gxERRIMAGE9, reason);
        return false;
    }
    png_set_strip_16(r->png);
    png_set_interlace_handling(r->png);
    int depth = 32;
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
            depth = 8;
            if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(r->png);
            break;
        case PNG_COLOR_TYPE_RGB: png_set_filler(r->png, 0xff, PNG_FILLER_AFTER); break;
        case PNG_COLOR_TYPE_PALETTE:
            depth = 8;
            if (bitDepth < 8) {
                png_set_packing(r->png);
                depth = 4;
            }
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: png_set_gray_to_rgb(r->png); break;
        case PNG_COLOR_TYPE_RGB_ALPHA: break;
        default: return false;
    }
    png_read_update_info(r->png, r->info);
    const size_t rowBytes = png_get_rowbytes(r->png, r->info);
    r->image = GxImageNew(int32_t(width), int32_t(height), depth);
    if (!r->image || !GxImageReservePixels(r->image)) return false;
    GxImage* img = r->image;
    if (rowBytes > size_t(img->stride)) return false;  // the transformations did not give the layout asked for
    r->rows = static_cast<png_bytepp>(GxEngineMalloc(sizeof(png_bytep) * height, gxHINTOBJECT | gtPNGPLUGINID));
    if (!r->rows) {
        GxErrorPostCode(gtPNGPLUGINID, gxERRNOMEMORY);
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y) r->rows[y] = img->pixels + y * img->stride;
    if (depth <= 8) {
        const int entries = 1 << depth;
        for (int j = 0; j < entries; ++j) img->palette[j] = {uint8_t(j), uint8_t(j), uint8_t(j), 255};
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(r->png, r->info, &palette, &count) && palette) {
            for (int j = 0; j < count && j < entries; ++j)
                img->palette[j] = {palette[j].red, palette[j].green, palette[j].blue, 255};
        }
        png_bytep alpha = nullptr;
        int alphas = 0;
        if (colourType == PNG_COLOR_TYPE_PALETTE && png_get_tRNS(r->png, r->info, &alpha, &alphas, nullptr) && alpha) {
            for (int j = 0; j < alphas && j < entries; ++j) img->palette[j].alpha = alpha[j];
        }
    }
    png_read_image(r->png, r->rows);
    png_read_end(r->png, nullptr);
    // Indices of a small palette never point past it.
    if (depth == 4)
        for (int32_t y = 0; y < img->height; ++y)
            for (int32_t x = 0; x < img->width; ++x) img->pixels[y * img->stride + x] &= 15;
    return true;
}

}  // namespace

GxImage* GtPNGImageRead(const char* name) {
    if (!name) {
        GxErrorPostCode(gtPNGPLUGINID, gxERRNULLARG);
        return nullptr;
    }
    PngRead_ r;
    r.stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, name);
    if (!r.stream) return nullptr;
    // The installed library's own version string: an older one is refused.
    r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning, nullptr, PngAlloc, PngFree);
    if (r.png) r.info = png_create_info_struct(r.png);
    if (!r.png || !r.info || !Decode(&r)) {
        r.Release(false);
        return nullptr;
    }
    GxImage* img = r.image;
    r.Release(true);
    return img;
}
