// The AI on the sample level.
//
// BM_AIFrame64: 64 NPCs with the sample guard and hunter brains stand on a
// grid over the yard with the player among them, and the game runs 600
// frames of 0.02 s (brains think, sense by traces, move and shoot). An
// iteration is the whole run from the same start. Counters: "ai_ms" the AI
// time the brains measured per frame, "cut_share" the share of brain thinks
// the frame's 0.02 s budget cut, "traces_per_pass" the line-of-sight traces
// of one sense pass. Goal: no brain cut at 64 NPCs (cut_share 0) on one
// core. The brains measure their work with a monotonic clock here (the
// engine timer is not running in the benchmark).
//
// BM_AISightTraces / BM_AISightTracesEmbree: the sight lines of a sense pass
// (an NPC's eye to the player's centre, head, feet and knees, raised as the
// line tester raises them) from the 64 grid places to 16 player places, 5,120
// segments, through the level's shot collision world with the senses' mask,
// against Embree's occlusion query on the same triangles (a scene built for
// quality, one ray per segment with the segment's length as its far end).
// Both answers are checked against each other before timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_brain.h"
#include "core/ai/senses/ai_senses.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/entities/characters.h"
#include "core/game/entitydef.h"
#include "core/game/entityfactory.h"
#include "core/game/game.h"
#include "core/parser/parser.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/render/render.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/world/world.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "platform/d3d9_standin.h"
#include "platform/win32.h"
#include "sample_level_session.h"
#include "win32/engine.h"

#include <embree3/rtcore.h>

namespace {

const int kNpcs = 64;
const int kFrames = 600;

double AIBenchClock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The grid place of NPC i over the open yard.
void GridPlace(int i, float* x, float* z) {
    *x = 3.0f + 2.6f * float(i % 8);
    *z = 2.0f + 2.0f * float(i / 8);
}

struct AIBenchLevel {
    HWND window = nullptr;
    bool ok = false;
    std::vector<CENPC*> npcs;
};

CEBase* SpawnText(const std::string& text) {
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    TEntityDef* def = ParseEntityDef(&parser);
    if (!def) return nullptr;
    CEBase* e = g_pGame->SpawnEntity(def);
    g_pGame->FreeEntityDef(def);
    return e;
}

// The engine pieces a game of the sample level needs, the level through the
// game object (its AI from the sample brains), and the NPCs on an 8 x 8 grid
// over the open yard, every other one a hunter.
bool StartAILevel(AIBenchLevel* level) {
    ReleaseKeptSampleLevel();
    level->window = StartBenchBasics("KsAIBench", 320, 240);
    bool ok = StartBenchRenderer(level->window);
    g_pWorld = new CWorld;
    ok = ok && g_pWorld->Create(nullptr) == 0 && g_pWorld->Init() == 0;
    g_pEntityFactory = new CEntityFactory;
    g_pEntityFactory->Create();
    g_pEntityFactory->Init();
    g_pGame = new CGame;
    ok = ok && g_pGame->Create(nullptr) == 0;
    g_pGame->Init();
    ok = ok && LoadMapFile("maps/sample.map", g_pGame) == 0 && g_pAI && g_pPlayer;
    for (int i = 0; ok && i < kNpcs; ++i) {
        float x, z;
        GridPlace(i, &x, &z);
        const std::string text = "npc { name bench" + std::to_string(i) + " origin { " + std::to_string(x) + " 0 " +
                                 std::to_string(z) + " } angles { " + std::to_string(45 * (i % 8)) +
                                 " 0 0 } ai.braintype " + (i % 2 ? "hunter" : "guard") +
                                 " ai.config scripts/ai/npc_guard.c entity weapon { name w" + std::to_string(i) +
                                 " vis_data objects/weapon.gxs itm.id 1 itm.slot 1 itm.clipsize 1000 hook.bone -1 } }";
        CEBase* npc = SpawnText(text);
        if (!npc) ok = false;
        level->npcs.push_back(static_cast<CENPC*>(npc));
    }
    // The player lives through the run (the brains keep seeing and shooting him).
    if (ok) {
        g_pPlayer->SetMaxHealth(1e9f);
        g_pPlayer->SetHealth(1e9f);
    }
    level->ok = ok;
    return ok;
}

void StopAILevel(AIBenchLevel* level) {
    if (g_pGame) {
        g_pGame->Destroy();
        delete g_pGame;
        g_pGame = nullptr;
    }
    g_pPlayer = nullptr;
    if (g_pEntityFactory) {
        g_pEntityFactory->Destroy();
        delete g_pEntityFactory;
        g_pEntityFactory = nullptr;
    }
    g_pWorld->Destroy();
    delete g_pWorld;
    g_pWorld = nullptr;
    StopBenchRenderer();
    StopBenchBasics(level->window);
}

void BM_AIFrame64(benchmark::State& state) {
    AI_SetMeasureClock(&AIBenchClock);
    double aiSeconds = 0.0, thinks = 0.0, skips = 0.0, traces = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        AIBenchLevel level;
        if (!StartAILevel(&level)) {
            state.SkipWithError("the sample level with its NPCs does not load");
            StopAILevel(&level);
            break;
        }
        g_FrameTime = 0.02f;
        g_TotalTime = 0.0f;
        g_GameTime = 0.0f;
        AI_ResetBudget();
        std::vector<float> lastThink(level.npcs.size(), -1.0f);
        state.ResumeTiming();
        for (int f = 0; f < kFrames; ++f) {
            g_TotalTime += g_FrameTime;
            g_GameTime += g_FrameTime;
            g_pGame->Frame();
            state.PauseTiming();
            aiSeconds += AI_BudgetSpent();
            for (size_t i = 0; i < level.npcs.size(); ++i) {
                auto* b = static_cast<CAI_Brain2*>(level.npcs[i]->GetBrain());
                if (b && b->m_LastThinkTime != lastThink[i]) {
                    lastThink[i] = b->m_LastThinkTime;
                    thinks += 1.0;
                }
            }
            state.ResumeTiming();
        }
        state.PauseTiming();
        skips += double(AI_BudgetSkips());
        for (CENPC* npc : level.npcs) {
            auto* b = static_cast<CAI_Brain2*>(npc->GetBrain());
            if (b) traces += double(b->LineTester()->m_TraceCount);
        }
        StopAILevel(&level);
        state.ResumeTiming();
    }
    AI_SetMeasureClock(nullptr);
    const double runs = double(state.iterations());
    if (runs > 0) {
        state.counters["ai_ms"] = aiSeconds * 1000.0 / (runs * kFrames);
        state.counters["cut_share"] = skips / (skips + thinks > 0 ? skips + thinks : 1.0);
        state.counters["traces_per_pass"] = thinks > 0 ? traces / thinks : 0.0;
        state.counters["per_frame"] = benchmark::Counter(
            double(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}
// Goal: cut_share 0 (no brain cut by the budget at 64 NPCs).
BENCHMARK(BM_AIFrame64)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);

// ---- sight lines ----

// The senses' traces: shot world, mask 784 (static world and the two
// character trace classes; the level holds no character here).
const uint32_t kSightMask = 784;

struct SightLevel {
    SampleLevelSession session;
    bool made = false;
    std::vector<float> segments;  // 6 floats each
    std::vector<float> corners;   // 9 floats per triangle of the shot world
};

SightLevel g_Sight;

void ReleaseSight() {
    if (!g_Sight.made) return;
    StopSampleLevel(&g_Sight.session);
    g_Sight = SightLevel();
}

SightLevel& TheSightLevel() {
    if (g_Sight.made) return g_Sight;
    ReleaseKeptSampleLevel();
    g_Sight.session = StartSampleLevel("KsAISightBench");
    g_Sight.made = true;
    KeepSampleLevelLoaded(ReleaseSight);
    if (!g_Sight.session.ok || !g_pColDetShot || !g_pColDetShot->World()) return g_Sight;
    GpWorldVisitLeaves(
        g_pColDetShot->World(),
        [](GpWorldLeaf* sector, void* data) {
            auto* out = static_cast<std::vector<float>*>(data);
            for (int i = 0; i < sector->triangleCount; ++i)
                for (int k = 0; k < 3; ++k) {
                    const GxV3d& p = sector->positions[sector->triangles[i].v[k]];
                    out->insert(out->end(), {p.x, p.y, p.z});
                }
            return sector;
        },
        &g_Sight.corners);
    // The player's body points (rest heights: centre, head, feet, knees
    // beside the middle) at 16 places across the yard, seen from the eyes of
    // the 64 grid places; 0.05 up as the line tester raises both ends.
    const float heights[5][2] = {{1.2f, 0.0f}, {1.6f, 0.0f}, {0.0f, 0.0f}, {0.5f, -0.1f}, {0.5f, 0.1f}};
    for (int p = 0; p < 16; ++p) {
        const float px = 2.0f + 28.0f * float(p % 4) / 3.0f, pz = 1.0f + 20.0f * float(p / 4) / 3.0f;
        for (int i = 0; i < kNpcs; ++i) {
            float x, z;
            GridPlace(i, &x, &z);
            for (const auto& h : heights)
                g_Sight.segments.insert(g_Sight.segments.end(), {x, 1.6f + 0.05f, z, px + h[1], h[0] + 0.05f, pz});
        }
    }
    return g_Sight;
}

// 1 when the line is clear.
int OursClear(const float* s) {
    TTraceResult r{};
    return g_pColDetShot->Trace(s, s + 3, kSightMask, &r) ? 0 : 1;
}

void BM_AISightTraces(benchmark::State& state) {
    SightLevel& level = TheSightLevel();
    if (!level.session.ok || level.corners.empty()) {
        state.SkipWithError("the sample level's shot world did not load");
        return;
    }
    int64_t clear = 0;
    for (auto _ : state)
        for (size_t i = 0; i < level.segments.size(); i += 6) clear += OursClear(&level.segments[i]);
    const double n = double(level.segments.size() / 6);
    state.counters["segments"] = n;
    state.counters["clear_share"] = double(clear) / (n * double(state.iterations()));
    state.counters["per_trace"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AISightTraces)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_AISightTracesEmbree(benchmark::State& state) {
    SightLevel& level = TheSightLevel();
    if (!level.session.ok || level.corners.empty()) {
        state.SkipWithError("the sample level's shot world did not load");
        return;
    }
    const size_t triangles = level.corners.size() / 9;
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(geom, RTC_BUILD_QUALITY_HIGH);
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), triangles * 3));
    for (size_t i = 0; i < level.corners.size(); ++i) v[i] = level.corners[i];
    auto* idx = static_cast<uint32_t*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), triangles));
    for (size_t i = 0; i < triangles * 3; ++i) idx[i] = static_cast<uint32_t>(i);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    auto peerClear = [&](const float* s) {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        RTCRay ray{};
        const float d[3] = {s[3] - s[0], s[4] - s[1], s[5] - s[2]};
        ray.org_x = s[0], ray.org_y = s[1], ray.org_z = s[2];
        ray.dir_x = d[0], ray.dir_y = d[1], ray.dir_z = d[2];
        ray.tnear = 0.0f;
        ray.tfar = 1.0f;
        ray.mask = 0xFFFFFFFFu;
        rtcOccluded1(scene, &ctx, &ray);
        return ray.tfar < 0.0f ? 0 : 1;  // an occluded ray's far end is -inf
    };
    // Both answer alike (a line grazing an edge or a face seen edge-on may
    // differ: at most one in 200).
    int64_t differ = 0;
    for (size_t i = 0; i < level.segments.size(); i += 6)
        differ += OursClear(&level.segments[i]) != peerClear(&level.segments[i]);
    const double n = double(level.segments.size() / 6);
    if (double(differ) > n / 200.0) {
        state.SkipWithError((std::to_string(differ) + " sight lines differ").c_str());
    } else {
        int64_t clear = 0;
        for (auto _ : state)
            for (size_t i = 0; i < level.segments.size(); i += 6) clear += peerClear(&level.segments[i]);
        state.counters["segments"] = n;
        state.counters["differ"] = double(differ);
        state.counters["clear_share"] = double(clear) / (n * double(state.iterations()));
        state.counters["per_trace"] =
            benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
}
BENCHMARK(BM_AISightTracesEmbree)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace
