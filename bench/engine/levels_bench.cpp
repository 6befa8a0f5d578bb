// The sample levels: how long each takes to load (its map, world,
// visibility sets, collision world, regions, AI nodes and sky), and the
// renderer's frame at 800 x 600 from each of the viewpoints the gallery
// shows, with the sky and the bloom on (the game's look). Run from the
// build's bin/ folder (the sample data is read from bin/data/).
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/sys/camera/camera.h"
#include "core/sys/render/render.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/world/world.h"
#include "graphics/gxd3d9.h"
#include "platform/d3d9_standin.h"
#include "sample_level_session.h"
#include "win32/engine.h"

namespace {

struct BenchView {
    float eye[3], target[3];
};

struct BenchLevel {
    const char* map;
    BenchView views[4];
};

// The gallery's viewpoints (tests/engine/core/sys/gallery_test.cpp).
const BenchLevel kBenchLevels[] = {
    {"maps/sample.map",
     {{{24, 1.7f, -7}, {22, 1.5f, 10}},
      {{8, 8.4f, 25}, {22, 1, 8}},
      {{31, 2.9f, 20}, {18, 1.5f, 16}},
      {{32, 6, -2}, {20, 0, 10}}}},
    {"maps/warehouse.map",
     {{{8.5f, 1.7f, -14}, {9, 1.5f, 10}},
      {{16, 5.2f, 20}, {26, 0.5f, 6}},
      {{38.5f, 1.7f, 8}, {24, 1.2f, 7.5f}},
      {{24, 2.2f, 6}, {6, 1.2f, 19}}}},
    {"maps/street.map",
     {{{-36, 1.7f, 0}, {0, 1.5f, 0}},
      {{18, 2.2f, 5}, {4, 0.8f, 0}},
      {{-12.5f, 1.7f, 6}, {-12.5f, 1.5f, 26}},
      {{-12, 4.5f, 33}, {6, 0.5f, 23}}}},
};

void BM_LevelLoad(benchmark::State& state) {
    const BenchLevel& level = kBenchLevels[state.range(0)];
    SampleLevelSession session = StartSampleLevel("KsLevelLoadBench", level.map, 800, 600);
    if (!session.ok) state.SkipWithError("the level did not load");
    for (auto _ : state) {
        if (!session.ok) break;
        CMapTarget target;
        if (LoadMapFile(level.map, &target) != 0) {
            state.SkipWithError("a load failed");
            break;
        }
    }
    StopSampleLevel(&session);
}
// 0 the yard, 1 the warehouse, 2 the street.
BENCHMARK(BM_LevelLoad)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LevelFrame(benchmark::State& state) {
    const BenchLevel& level = kBenchLevels[state.range(0)];
    const BenchView& view = level.views[state.range(1)];
    SampleLevelSession session = StartSampleLevel("KsLevelFrameBench", level.map, 800, 600);
    bool ok = session.ok;
    if (!ok) state.SkipWithError("the level did not load");
    if (ok) {
        g_pRender->SetEffectSwitches(1, 0);
        float fwd[3] = {view.target[0] - view.eye[0], view.target[1] - view.eye[1], view.target[2] - view.eye[2]};
        const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
        for (float& f : fwd) f /= l;
        const float up[3] = {0, 1, 0};
        g_pCamera->SetFrame(view.eye, fwd, up);
    }
    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    const UINT presentsBefore = device ? ksd3d::PresentCount(device) : 0;
    int64_t frames = 0;
    g_FrameTime = 0.016f;
    for (auto _ : state) {
        if (!ok) break;
        g_TotalTime += g_FrameTime;
        if (g_pRender->Frame() != 0) {
            state.SkipWithError("a frame failed");
            break;
        }
        ++frames;
    }
    if (ok && device && int64_t(ksd3d::PresentCount(device) - presentsBefore) != frames)
        state.SkipWithError("frames were not shown");
    StopSampleLevel(&session);
    g_TotalTime = 0.0f;
}
// Level (0 the yard, 1 the warehouse, 2 the street) by viewpoint (the gallery's, in its order).
BENCHMARK(BM_LevelFrame)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
