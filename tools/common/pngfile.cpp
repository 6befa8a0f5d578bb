// PNG files for the data tools.
#include "pngfile.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace ks_png {

namespace {

// Encodes the rows into the open file; false when the encoder gave up. Kept
// out of line so the encoder's long jump stays inside this function.
[[gnu::noinline]] bool Encode(png_structp png, png_infop info, FILE* f, uint32_t width, uint32_t height, int colourType,
                              png_bytepp rows) {
    // The first pass returns 0 and goes on; a libpng error jumps back here with a non-zero value.
    // No object with a destructor lives in this function, so the jump skips no cleanup, and the
    // caller releases the rows, the file and the structs.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool Write(const std::string& path, uint32_t width, uint32_t height, int channels, const std::vector<uint8_t>& pixels) {
    // Checked before the file is opened, so a bad call leaves an existing file untouched. Surplus
    // bytes are ignored.
    if ((channels != 3 && channels != 4) || pixels.size() < size_t(width) * height * size_t(channels)) {
        std::fprintf(stderr, "%s: wrong picture size\n", path.c_str());
        return false;
    }
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels.data() + size_t(y) * width * size_t(channels));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok =
        png && info &&
        Encode(png, info, f, width, height, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, rows.data());
    // Runs after failures too: libpng accepts null structs here.
    png_destroy_write_struct(&png, &info);
    // fclose stands first so that the file is closed even when ok is already false, and so that
    // errors from flushing buffered data count.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "writing %s failed\n", path.c_str());
    return ok;
}

bool Read(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* rgba, bool* hasAlpha) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    *hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Set only after the file's own format has been read for *hasAlpha, and before PNG_IMAGE_SIZE,
    // which depends on it: 3x2 pixels need 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    rgba->resize(PNG_IMAGE_SIZE(image));
    // On failure *hasAlpha and *rgba have already changed, while *width and *height have not.
    if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *width = image.width;
    *height = image.height;
    return true;
}

}  // namespace ks_png
