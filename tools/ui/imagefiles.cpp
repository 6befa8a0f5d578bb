// Picture file writers.
#include "imagefiles.h"

#include <png.h>
#include <tiffio.h>

#include <cstdio>

namespace ksui {

namespace {

// Writes RGBA pixels as PNG, TIFF or 24-bit BMP, all with the top row first in memory. WritePng
// owns the file and the libpng structures and leaves the calls that can fail to this function,
// whose frame holds no objects with destructors that a jump could skip. WriteTiff hands rows to
// libtiff, and WriteBmp24 builds the whole file in memory before it opens the output. The pixel
// vector must hold width * height * 4 bytes, as its size is not checked.
[[gnu::noinline]] bool EncodePng(png_structp png, png_infop info, FILE* f, int width, int height, png_bytepp rows) {
    // libpng reports errors by jumping back to this point, so it has to be set before the first
    // call that writes.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // The rows point into the caller's pixels without a copy; the cast is needed because libpng
    // takes non-const row pointers.
    for (int y = 0; y < height; ++y) rows[size_t(y)] = const_cast<png_bytep>(&rgba[size_t(y) * size_t(width) * 4]);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Skipped when one of the structures could not be created, which then counts as failure.
    const bool ok = info && EncodePng(png, info, f, width, height, rows.data());
    png_destroy_write_struct(&png, &info);
    // The close comes first in the test, so the file is closed even when the encoding failed.
    return std::fclose(f) == 0 && ok;
}

bool WriteTiff(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    // Declares the alpha as straight, matching the canvas, so that readers do not take the colours
    // as premultiplied.
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Puts the whole picture into a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    bool ok = true;
    for (int y = 0; y < height && ok; ++y)
        ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(&rgba[size_t(y) * size_t(width) * 4]), uint32_t(y), 0) == 1;
    TIFFClose(tif);
    return ok;
}

bool WriteBmp24(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored in 16.
    const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
    const uint32_t imageSize = stride * uint32_t(height);
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    // 54 is the 14-byte file header plus the 40-byte info header, and so also the offset of the
    // pixels written below.
    PutLe(out, 54 + imageSize, 4);
    PutLe(out, 0, 4);
    PutLe(out, 54, 4);
    PutLe(out, 40, 4);
    PutLe(out, uint32_t(width), 4);
    // A positive height means that the bottom row is stored first, which is why the loop below
    // runs upward.
    PutLe(out, uint32_t(height), 4);
    PutLe(out, 1, 2);
    PutLe(out, 24, 2);
    PutLe(out, 0, 4);
    PutLe(out, imageSize, 4);
    PutLe(out, 2835, 4);
    PutLe(out, 2835, 4);
    PutLe(out, 0, 4);
    PutLe(out, 0, 4);
    for (int y = height - 1; y >= 0; --y) {
        const uint8_t* row = &rgba[size_t(y) * size_t(width) * 4];
        for (int x = 0; x < width; ++x) {
            // The format stores blue, green, red; alpha is dropped.
            out.push_back(row[x * 4 + 2]);
            out.push_back(row[x * 4 + 1]);
            out.push_back(row[x * 4 + 0]);
        }
        for (uint32_t pad = uint32_t(width) * 3; pad < stride; ++pad) out.push_back(0);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace ksui
