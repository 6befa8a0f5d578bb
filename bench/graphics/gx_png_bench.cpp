// PNG reading through the library beside a plain libpng read of the same
// files: noisy 1024 x 1024 textures and flat screenshots.
#include <benchmark/benchmark.h>
#include <png.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include "graphics/gtimageformats.h"
#include "gx_bench_engine.h"

namespace {

struct PngFile {
    const char* name;
    int width, height;
    bool noisy;
};
const PngFile kFiles[] = {{"noise1024.png", 1024, 1024, true}, {"flat1024x768.png", 1024, 768, false}};

std::string PathOf(const PngFile& f) { return gx_bench::TheEngine().folder + "/" + f.name; }

void WriteOnce(const PngFile& f) {
    std::string path = PathOf(f);
    if (FILE* exists = std::fopen(path.c_str(), "rb")) {
        std::fclose(exists);
        return;
    }
    FILE* fp = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_IHDR(png, info, f.width, f.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(f.width) * 3);
    uint32_t x = 12345;
    for (int y = 0; y < f.height; ++y) {
        for (int i = 0; i < f.width * 3; ++i) {
            x = x * 214013 + 2531011;
            // Noise for textures; a screenshot is large flat areas with a few edges.
            row[i] =
                f.noisy ? uint8_t(x >> 16) : uint8_t((i / 3 < f.width / 2 ? 40 : 200) + (y > f.height / 2 ? 10 : 0));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

// The plain read: libpng straight from a FILE, the same output layout (RGBA rows).
bool PlainRead(const std::string& path, std::vector<uint8_t>& out, int& w, int& h) {
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_read_info(png, info);
    w = int(png_get_image_width(png, info));
    h = int(png_get_image_height(png, info));
    png_set_strip_16(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    out.resize(size_t(w) * h * 4);
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y) rows[y] = out.data() + size_t(y) * w * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return true;
}

// The file of the benchmark's argument, written if need be; null (the run
// skipped) when the engine did not start.
const PngFile* Prepare(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) {
        state.SkipWithError("engine did not start");
        return nullptr;
    }
    const PngFile& f = kFiles[state.range(0)];
    WriteOnce(f);
    return &f;
}

void BM_PngLibraryRead(benchmark::State& state) {
    const PngFile* file = Prepare(state);
    if (!file) return;
    const PngFile& f = *file;
    // The pixels must be the plain read's, byte for byte.
    std::vector<uint8_t> plain;
    int w = 0, h = 0;
    GxImage* check = GtPNGImageRead(f.name);
    if (!check || !PlainRead(PathOf(f), plain, w, h) || check->width != w || check->height != h ||
        std::memcmp(check->pixels, plain.data(), plain.size()) != 0) {
        GxImageDispose(check);
        state.SkipWithError("pixels differ from libpng's plain read");
        return;
    }
    GxImageDispose(check);
    for (auto _ : state) {
        GxImage* img = GtPNGImageRead(f.name);
        benchmark::DoNotOptimize(img);
        if (!img || img->width != w || img->height != h) {
            GxImageDispose(img);
            state.SkipWithError("the image was not read");
            return;
        }
        GxImageDispose(img);
    }
    state.SetLabel(f.name);
}
// Goal: <= 1.2x BM_PngPlainLibpngRead, pixels identical.
BENCHMARK(BM_PngLibraryRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PngPlainLibpngRead(benchmark::State& state) {
    const PngFile* file = Prepare(state);
    if (!file) return;
    const PngFile& f = *file;
    std::vector<uint8_t> out;
    int w = 0, h = 0;
    for (auto _ : state) {
        if (!PlainRead(PathOf(f), out, w, h) || out.empty()) {
            state.SkipWithError("libpng did not read the image");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(f.name);
}
// The peer: libpng's plain read of the same files.
BENCHMARK(BM_PngPlainLibpngRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
