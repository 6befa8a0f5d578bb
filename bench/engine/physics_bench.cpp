// The physics singleton's frame with 100 crates on the sample level (the
// level's collision triangles as the library's terrain), frames of 1/60 s.
//   BM_PhysicsFrame100CratesFalling: the frames from the drop until every
//       crate rests (5 s of game time, 300 frames per iteration; a fresh
//       simulation each iteration, made outside the timing). The time of one
//       frame is the iteration's time / 300 (1 / counter frames_per_s).
//   BM_PhysicsFrame100CratesResting: one frame with all 100 crates at rest.
// Run from the build's bin folder (the sample data lives in bin/data). Both
// check that every crate came to rest on the floor and fail loudly otherwise.
#include <benchmark/benchmark.h>

#include "sample_level_session.h"

#include <cmath>
#include <string>

#include <unistd.h>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/materials/materials.h"
#include "core/sys/render/render.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/world/world.h"
#include "physics/crates.h"
#include "physics/physics.h"
#include "platform/d3d9_standin.h"
#include "platform/win32.h"
#include "win32/engine.h"
#include "win32/filesystem.h"

namespace {

const int kCrates = 100;
const float kFrame = 1.0f / 60.0f;
const int kFallFrames = 300;

// The engine's singletons a level needs, made as the engine makes them;
// the sample level loaded; the physics singleton left to each benchmark.
class LevelScene {
public:
    bool Start() {
        ReleaseKeptSampleLevel();
        ksd3d::ResetAll();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "KsPhysicsBench";
        RegisterClassExA(&wc);
        m_Window = CreateWindowExA(0, "KsPhysicsBench", "physics bench", WS_POPUP, 0, 0, 320, 240, nullptr, nullptr,
                                   nullptr, nullptr);
        if (!m_Window) return false;
        g_pCmdManager = new CCmdManager;
        g_pCmdManager->Create(nullptr);
        cvars_init(g_pCmdManager);
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        const std::string root = std::string(cwd) + "/data/";
        g_pFileSystem = new CFileSystem;
        g_pFileSystem->Create(nullptr);
        g_pFileSystem->SetBasePath(root.c_str());
        g_pFileSystem->Init();
        g_pRender = new CRender;
        g_pRender->Create(m_Window);
        if (g_pRender->Init() != 0) return false;
        g_pWorld = new CWorld;
        g_pWorld->Create(nullptr);
        g_pWorld->Init();
        if (LoadGameMaterials() != 0) return false;
        return true;
    }
    // A fresh physics singleton and the level loaded over it (its terrain installed).
    bool LoadLevel() {
        StopPhysics();
        g_pPhysics = new CPhysics;
        g_pPhysics->Create(nullptr);
        if (g_pPhysics->Init() != 0) return false;
        CMapTarget target;
        return LoadMapFile("maps/sample.map", &target) == 0;
    }
    void StopPhysics() {
        if (!g_pPhysics) return;
        g_pPhysics->Destroy();
        delete g_pPhysics;
        g_pPhysics = nullptr;
    }
    void Stop() {
        StopPhysics();
        if (g_pWorld) {
            g_pWorld->Destroy();
            delete g_pWorld;
            g_pWorld = nullptr;
        }
        ReleaseGameMaterials();
        if (g_pRender) {
            g_pRender->Destroy();
            delete g_pRender;
            g_pRender = nullptr;
        }
        if (g_pFileSystem) {
            g_pFileSystem->Destroy();
            delete g_pFileSystem;
            g_pFileSystem = nullptr;
        }
        if (g_pCmdManager) {
            g_pCmdManager->Destroy();
            delete g_pCmdManager;
            g_pCmdManager = nullptr;
        }
        if (m_Window) DestroyWindow(m_Window);
        m_Window = nullptr;
        ksd3d::ResetAll();
    }

private:
    HWND m_Window = nullptr;
};

// Every crate rests on the floor (its centre half a side above height 0).
bool AllRestOnTheFloor() {
    if (g_pPhysics->GetCrateCount() != kCrates) return false;
    for (int32_t i = 0; i < kCrates; ++i) {
        const CPhysCrate* crate = g_pPhysics->GetCrate(i);
        float p[3];
        crate->GetPosition(p);
        if (!crate->Rests() || crate->Lost() || std::fabs(p[1] - CPhysCrate::kSize / 2) > 0.02f) return false;
    }
    return true;
}

void RunFrames(int count) {
    g_FrameTime = kFrame;
    for (int i = 0; i < count; ++i) g_pPhysics->Frame();
}

void BM_PhysicsFrame100CratesFalling(benchmark::State& state) {
    LevelScene scene;
    if (!scene.Start()) {
        scene.Stop();
        state.SkipWithError("the sample level's engine did not start (run from bin/)");
        return;
    }
    bool rested = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (!scene.LoadLevel() || g_pPhysics->DropCrates(kCrates) != kCrates) {
            rested = false;
            state.ResumeTiming();
            break;
        }
        state.ResumeTiming();
        RunFrames(kFallFrames);
        state.PauseTiming();
        rested = rested && AllRestOnTheFloor();
        state.ResumeTiming();
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kFallFrames), benchmark::Counter::kIsIterationInvariantRate);
    scene.Stop();
    if (!rested) state.SkipWithError("not every crate came to rest on the floor");
}
// Reported, no goal: a physics frame with 100 crates on the sample level.
BENCHMARK(BM_PhysicsFrame100CratesFalling)->Unit(benchmark::kMillisecond);

void BM_PhysicsFrame100CratesResting(benchmark::State& state) {
    LevelScene scene;
    if (!scene.Start() || !scene.LoadLevel() || g_pPhysics->DropCrates(kCrates) != kCrates) {
        scene.Stop();
        state.SkipWithError("the sample level's engine did not start (run from bin/)");
        return;
    }
    RunFrames(kFallFrames);
    const bool settled = AllRestOnTheFloor();
    const int64_t steps = g_pPhysics->GetStepsRun();
    g_FrameTime = kFrame;
    for (auto _ : state) g_pPhysics->Frame();
    const bool stayed = AllRestOnTheFloor();
    const bool stepped = g_pPhysics->GetStepsRun() > steps;
    scene.Stop();
    if (!settled || !stayed) state.SkipWithError("not every crate came to rest on the floor");
    if (!stepped) state.SkipWithError("no library step ran");
}
// Reported, no goal: the same crates at rest.
BENCHMARK(BM_PhysicsFrame100CratesResting)->Unit(benchmark::kMicrosecond);

}  // namespace
