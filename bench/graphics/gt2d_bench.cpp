// Speed of the 2D toolkit: one frame of 1,000 labels of 40 characters, each
// laid out centred in its box with the sample bitmap font and drawn as
// glyph quads through immediate-mode 3D (the engine's recording nodes: the
// time is the toolkit's and the immediate-mode module's, not a rasterizer's).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graphics/gt2d.h"
#include "graphics/gtimageformats.h"
#include "graphics/gximage.h"
#include "gx_bench_engine.h"

namespace {

struct Labels {
    GxCamera* camera = nullptr;
    Gt2dFont* font = nullptr;
    Gt2dBrush* brush = nullptr;
    std::vector<std::string> texts;
    bool ok = false;
};

Labels& TheLabels() {
    static Labels l = [] {
        Labels s;
        gx_bench::Engine& e = gx_bench::TheEngine();
        if (!e.ok) return s;
        std::error_code ec;
        for (const char* f : {"cells.met", "cells.png"})
            std::filesystem::copy_file(std::string("data/fonts/") + f, e.folder + "/" + f,
                                       std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "no sample font: %s\n", ec.message().c_str());
            return s;
        }
        GxImageRegisterImageFormat("png", GtPNGImageRead, nullptr);
        s.camera = GxCameraCreate();
        GxRaster* raster = GxRasterCreate(320, 240, 0, gxRASTERTYPECAMERA);
        GxCameraSetRaster(s.camera, raster);
        GxCameraSetFrame(s.camera, GxFrameCreate());
        const GxV2d window = {1.0f, 0.75f};
        GxCameraSetViewWindow(s.camera, &window);
        if (!Gt2dToolkitOpen(s.camera) || !Gt2dDeviceSetLogicalArea(0, 0, 1280, 960)) return s;
        Gt2dFontSetPath("");
        s.font = Gt2dFontRead("cells");
        s.brush = Gt2dBrushCreate();
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789.,!?-";
        for (int i = 0; i < 1000; ++i) {
            std::string t;
            for (int k = 0; k < 40; ++k) t += alphabet[size_t(i * 7 + k * 13) % alphabet.size()];
            s.texts.push_back(t);
        }
        if (!s.font) std::fprintf(stderr, "cells: %s\n", Gt2dFontLastError());
        s.ok = s.font && s.brush;
        return s;
    }();
    return l;
}

void BM_Layout1000Labels40Chars(benchmark::State& state) {
    Labels& l = TheLabels();
    if (!l.ok) {
        state.SkipWithError("no engine or no sample font (run from bin/, after the ks_data target)");
        return;
    }
    int32_t draws = 0;
    for (auto _ : state) {
        GxIm3DRecordClear();
        for (int i = 0; i < 1000; ++i) {
            const Gt2dBox box = {float(i % 4) * 320, float(i / 4 % 60) * 12, 320, 12};
            if (!Gt2dFontLayoutInBox(l.font, l.texts[size_t(i)].c_str(), 8, &box, 1, l.brush)) {
                state.SkipWithError("a label did not fit its box");
                return;
            }
        }
        GxIm3DRecordGet(&draws);
        benchmark::DoNotOptimize(draws);
    }
    // One draw of 40 quads per label: the work was done.
    if (draws != 1000) state.SkipWithError("the labels were not all drawn");
    state.counters["draws_per_frame"] = draws;
}
// Goal: under 2 ms a frame.
BENCHMARK(BM_Layout1000Labels40Chars)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
