// The cost of one engine frame with nothing but the engine itself in it, so
// that every subsystem added to the frame later shows what it adds; and the
// cost of the profiler scope that times each frame step.
#include <benchmark/benchmark.h>

#include "core/sys/profiler.h"
#include "core/sys/timer.h"
#include "win32/engine.h"

namespace {

void BM_EngineFrameEmpty(benchmark::State& state) {
    CEngine engine;
    engine.Create(nullptr);
    for (auto _ : state) {
        engine.Frame();
        benchmark::DoNotOptimize(g_FrameTime);
    }
    engine.Destroy();
    ResetEngineClocks();
}
BENCHMARK(BM_EngineFrameEmpty);

void BM_EngineFramePaused(benchmark::State& state) {
    CEngine engine;
    engine.Create(nullptr);
    engine.Pause();
    for (auto _ : state) {
        engine.Frame();
        benchmark::DoNotOptimize(g_FrameCount);
    }
    engine.Destroy();
    ResetEngineClocks();
}
BENCHMARK(BM_EngineFramePaused);

void BM_ProfileScope(benchmark::State& state) {
    CTimer timer;
    timer.Create();
    CTimer* saved = g_pTimer;
    g_pTimer = &timer;
    for (auto _ : state) {
        CProfileScope scope("BM_ProfileScope");
    }
    g_pTimer = saved;
}
BENCHMARK(BM_ProfileScope);

}  // namespace
