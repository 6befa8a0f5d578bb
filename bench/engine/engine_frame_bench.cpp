// The cost of one engine frame with nothing but the engine itself in it, so
// that every subsystem added to the frame later shows what it adds; and the
// cost of the profiler scope that times each frame step. The engine replaces
// the global subsystems while it lives; each benchmark puts the file system
// it found back, so benchmarks run after it see their own.
#include <benchmark/benchmark.h>

#include "core/util/profiler.h"
#include "core/util/timer.h"
#include "win32/engine.h"
#include "win32/filesystem.h"

namespace {

// Runs frames of a created engine (paused or not) and checks each one was
// counted.
void RunFrames(benchmark::State& state, bool paused) {
    IFileSystem* savedFs = g_pFileSystem;
    CEngine engine;
    if (engine.Create(nullptr) != 0) {
        engine.Destroy();
        g_pFileSystem = savedFs;
        ResetEngineClocks();
        state.SkipWithError("the engine did not start");
        return;
    }
    if (paused) engine.Pause();
    const int32_t first = g_FrameCount;
    int64_t frames = 0;
    for (auto _ : state) {
        engine.Frame();
        ++frames;
        benchmark::DoNotOptimize(g_FrameTime);
    }
    const bool counted = g_FrameCount - first == frames;
    engine.Destroy();
    g_pFileSystem = savedFs;
    ResetEngineClocks();
    if (!counted) state.SkipWithError("frames were not counted");
}

void BM_EngineFrameEmpty(benchmark::State& state) { RunFrames(state, false); }
// Reported, no goal: the floor every subsystem added to the frame is measured from.
BENCHMARK(BM_EngineFrameEmpty);

void BM_EngineFramePaused(benchmark::State& state) { RunFrames(state, true); }
// Reported, no goal: a paused frame.
BENCHMARK(BM_EngineFramePaused);

void BM_ProfileScope(benchmark::State& state) {
    CTimer timer;
    if (timer.Create() != 0) {
        state.SkipWithError("the timer did not start");
        return;
    }
    CTimer* saved = g_pTimer;
    g_pTimer = &timer;
    for (auto _ : state) {
        CProfileScope scope("BM_ProfileScope");
    }
    g_pTimer = saved;
}
// Reported, no goal: what timing one frame step costs.
BENCHMARK(BM_ProfileScope);

}  // namespace
