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
//
// BM_AISightTracesCrowd / BM_AISightTracesCrowdEmbree: the same sight lines
// with the characters in the world, as in a mission: the game's level with
// its own people (the player and two guards, bodies and collision shapes as
// in mission 1, which adds a third guard) and the 64 NPCs of BM_AIFrame64 on their grid places, run
// for a few frames so that the bodies are posed. bodies:0 keeps the grid's
// NPCs bare as in BM_AIFrame64 (no model, no shape); bodies:1 makes each a
// mission's guard, model, animations, collision shapes and rifle. Each line
// starts at its NPC's eye and goes through that NPC's brain's line tester,
// as the senses trace it (its own body left out, the pass over moving
// objects run).
// The peer's scene holds the same static triangles and every collision shape
// of the shot world where the game has it, each tagged with its object's
// collision group (geometry masks); its rays carry the groups the senses'
// mask names.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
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
#include "core/util/utils.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "graphics/gxmath.h"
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
// over the open yard, every other one a hunter. With `bodies` each NPC is a
// mission's guard (its model, animations, collision shapes and rifle);
// otherwise a bare NPC without a model.
bool StartAILevel(AIBenchLevel* level, bool bodies = false) {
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
        const std::string place = " origin { " + std::to_string(x) + " 0 " + std::to_string(z) + " } angles { " +
                                  std::to_string(45 * (i % 8)) + " 0 0 } ai.braintype " + (i % 2 ? "hunter" : "guard") +
                                  " ai.config scripts/ai/npc_guard.c";
        const std::string text =
            bodies ? "npc { name bench" + std::to_string(i) + " vis_data objects/human_enemy1.gxs\n" +
                         "#include \"scripts/chars/human_anims.c\"\n race human health 80 shadowgroup 2" + place +
                         "\n#include \"scripts/chars/voice.c\"\n#include \"scripts/chars/rifle.c\"\n}"
                   : "npc { name bench" + std::to_string(i) + place + " entity weapon { name w" + std::to_string(i) +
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

// The senses' traces: shot world, mask 784 (the static world and the
// objects of collision group 0x200, any hit; the level holds no character
// here), as the line tester's flags 0x21 ask.
const uint32_t kSightMask = 784;
const int32_t kSightLineFlags = 0x21;

struct SightLevel {
    SampleLevelSession session;
    bool made = false;
    std::vector<float> segments;  // 6 floats each
    std::vector<float> corners;   // 9 floats per triangle of the shot world
};

SightLevel g_Sight;

// The triangles of the world's sectors, 9 floats each.
void SectorCorners(GpWorld* world, std::vector<float>* corners) {
    GpWorldVisitLeaves(
        world,
        [](GpWorldLeaf* sector, void* data) {
            auto* out = static_cast<std::vector<float>*>(data);
            for (int i = 0; i < sector->triangleCount; ++i)
                for (int k = 0; k < 3; ++k) {
                    const GxV3d& p = sector->positions[sector->triangles[i].v[k]];
                    out->insert(out->end(), {p.x, p.y, p.z});
                }
            return sector;
        },
        corners);
}

// Body point h of the player standing at place p of 16 across the yard: the
// rest heights of the centre, head, feet and the knees beside the middle.
const int kPlayerPlaces = 16;
const int kBodyPoints = 5;
GxV3d BodyPointAt(int p, int h) {
    const float heights[kBodyPoints][2] = {{1.2f, 0.0f}, {1.6f, 0.0f}, {0.0f, 0.0f}, {0.5f, -0.1f}, {0.5f, 0.1f}};
    const float px = 2.0f + 28.0f * float(p % 4) / 3.0f, pz = 1.0f + 20.0f * float(p / 4) / 3.0f;
    return {px + heights[h][1], heights[h][0], pz};
}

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
    SectorCorners(g_pColDetShot->World(), &g_Sight.corners);
    // The player's body points at 16 places across the yard, seen from the
    // eyes of the 64 grid places; 0.05 up as the line tester raises both ends.
    for (int p = 0; p < kPlayerPlaces; ++p)
        for (int i = 0; i < kNpcs; ++i) {
            float x, z;
            GridPlace(i, &x, &z);
            for (int h = 0; h < kBodyPoints; ++h) {
                const GxV3d to = BodyPointAt(p, h);
                g_Sight.segments.insert(g_Sight.segments.end(), {x, 1.6f + 0.05f, z, to.x, to.y + 0.05f, to.z});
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
BENCHMARK(BM_AISightTraces)->Unit(benchmark::kMicrosecond);

// The peer's scene: one triangle geometry per list of corners (9 floats a
// triangle), each with its geometry mask, built for quality.
struct PeerScene {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
};

PeerScene NewPeerScene(const std::vector<std::pair<const std::vector<float>*, uint32_t>>& parts) {
    PeerScene peer;
    peer.device = rtcNewDevice(nullptr);
    peer.scene = rtcNewScene(peer.device);
    rtcSetSceneBuildQuality(peer.scene, RTC_BUILD_QUALITY_HIGH);
    for (const auto& part : parts) {
        const std::vector<float>& corners = *part.first;
        const size_t triangles = corners.size() / 9;
        if (triangles == 0) continue;
        RTCGeometry geom = rtcNewGeometry(peer.device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetGeometryBuildQuality(geom, RTC_BUILD_QUALITY_HIGH);
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                              3 * sizeof(float), triangles * 3));
        for (size_t i = 0; i < corners.size(); ++i) v[i] = corners[i];
        auto* idx = static_cast<uint32_t*>(
            rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), triangles));
        for (size_t i = 0; i < triangles * 3; ++i) idx[i] = static_cast<uint32_t>(i);
        rtcSetGeometryMask(geom, part.second);
        rtcCommitGeometry(geom);
        rtcAttachGeometry(peer.scene, geom);
        rtcReleaseGeometry(geom);
    }
    rtcCommitScene(peer.scene);
    return peer;
}

void ReleasePeerScene(PeerScene* peer) {
    rtcReleaseScene(peer->scene);
    rtcReleaseDevice(peer->device);
    *peer = PeerScene();
}

// 1 when the peer finds the segment (6 floats) clear of every geometry whose
// mask shares a bit with `mask`.
int PeerClear(RTCScene scene, const float* s, uint32_t mask) {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRay ray{};
    ray.org_x = s[0], ray.org_y = s[1], ray.org_z = s[2];
    ray.dir_x = s[3] - s[0], ray.dir_y = s[4] - s[1], ray.dir_z = s[5] - s[2];
    ray.tnear = 0.0f;
    ray.tfar = 1.0f;
    ray.mask = mask;
    rtcOccluded1(scene, &ctx, &ray);
    return ray.tfar < 0.0f ? 0 : 1;  // an occluded ray's far end is -inf
}

// Both answer alike (a line grazing an edge or a face seen edge-on may
// differ: at most one in 200); then the peer's pass is timed.
template <class Ours>
void TimePeerSight(benchmark::State& state, RTCScene scene, const std::vector<float>& segments, uint32_t mask,
                   Ours ours) {
    int64_t differ = 0;
    for (size_t i = 0; i < segments.size(); i += 6) differ += ours(i / 6) != PeerClear(scene, &segments[i], mask);
    const double n = double(segments.size() / 6);
    if (double(differ) > n / 200.0) {
        state.SkipWithError((std::to_string(differ) + " sight lines differ").c_str());
        return;
    }
    int64_t clear = 0;
    for (auto _ : state)
        for (size_t i = 0; i < segments.size(); i += 6) clear += PeerClear(scene, &segments[i], mask);
    state.counters["segments"] = n;
    state.counters["differ"] = double(differ);
    state.counters["clear_share"] = double(clear) / (n * double(state.iterations()));
    state.counters["per_trace"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AISightTracesEmbree(benchmark::State& state) {
    SightLevel& level = TheSightLevel();
    if (!level.session.ok || level.corners.empty()) {
        state.SkipWithError("the sample level's shot world did not load");
        return;
    }
    PeerScene peer = NewPeerScene({{&level.corners, 0xFFFFFFFFu}});
    TimePeerSight(state, peer.scene, level.segments, 0xFFFFFFFFu,
                  [&](size_t line) { return OursClear(&level.segments[line * 6]); });
    ReleasePeerScene(&peer);
}
BENCHMARK(BM_AISightTracesEmbree)->Unit(benchmark::kMicrosecond);

// ---- sight lines among the characters ----

// Frames run before the lines are traced: long enough for every body to be
// posed by its animation and every brain to have thought once.
const int kCrowdFrames = 10;
const uint32_t kCrowdRandomState = 12345;

struct SightCrowd {
    AIBenchLevel level;
    bool made = false;
    bool bodies = false;  // the grid's NPCs have bodies (else only the level's own people do)
    bool ok = false;
    std::vector<float> segments;       // 6 floats each, both ends raised as the line tester raises them
    std::vector<int> owners;           // the NPC (index into level.npcs) whose eye starts each segment
    std::vector<GxV3d> ends;           // each segment's two ends as the line tester is given them
    std::vector<float> staticCorners;  // 9 floats per triangle of the shot world's sectors
    // The shot world's collision shapes where they stand, by collision group
    // of their objects (0x200, 0x400, 0x800, 0x1000; [0] for none).
    std::vector<float> shapeCorners[5];
    int shapes = 0;  // atomics of the shot world
};

SightCrowd g_Crowd;

void ReleaseCrowd() {
    if (!g_Crowd.made) return;
    StopAILevel(&g_Crowd.level);
    g_Crowd = SightCrowd();
}

int GroupSlot(int32_t group) {
    switch (group) {
        case 0x200: return 1;
        case 0x400: return 2;
        case 0x800: return 3;
        case 0x1000: return 4;
        default: return 0;
    }
}

// Every atomic of the shot world, its first pose's triangles placed by its
// frame, into the list of its object's collision group.
GpAtomic* CollectShape(GpAtomic* atomic, void* data) {
    auto* crowd = static_cast<SightCrowd*>(data);
    ++crowd->shapes;
    GpGeom* g = atomic->geometry;
    if (!g || g->poseCount < 1 || !g->poses || !g->triangles) return atomic;
    void* entity = FindObjectByCollisionData(atomic);
    I3dObject* object = entity ? static_cast<CEBase*>(entity)->Get3DObject() : nullptr;
    std::vector<float>& out = crowd->shapeCorners[GroupSlot(object ? object->GetColGroup() : 0)];
    const GxMatrix* ltm = GpAtomicGetFrame(atomic) ? GxFrameGetLTM(GpAtomicGetFrame(atomic)) : nullptr;
    const GxV3d* p = g->poses[0].positions;
    for (int32_t i = 0; i < g->triangleCount; ++i)
        for (int k = 0; k < 3; ++k) {
            GxV3d w = p[g->triangles[i].v[k]];
            if (ltm) GxV3dMapPoint(&w, &p[g->triangles[i].v[k]], ltm);
            out.insert(out.end(), {w.x, w.y, w.z});
        }
    return atomic;
}

SightCrowd& TheSightCrowd(bool bodies) {
    if (g_Crowd.made && g_Crowd.bodies == bodies) return g_Crowd;
    // Starting the level releases whatever another bench kept loaded, and the
    // crowd of the other row (kept loaded too, unless a bench that did not
    // release it took the engine since): a start that then failed would
    // otherwise leave that row's lines and answers in place.
    ReleaseKeptSampleLevel();
    ReleaseCrowd();
    // Every load from the same start, so that both rows trace the same lines
    // among the same poses.
    SetRandomState(kCrowdRandomState);
    const bool started = StartAILevel(&g_Crowd.level, bodies);
    g_Crowd.made = true;
    g_Crowd.bodies = bodies;
    KeepSampleLevelLoaded(ReleaseCrowd);
    // A game left running at exit would meet the engine's own tables being
    // destroyed under it: stop it before them.
    static bool stopAtExit = std::atexit(ReleaseCrowd) == 0;
    (void)stopAtExit;
    if (!started || !g_pColDetShot || !g_pColDetShot->World()) return g_Crowd;
    AI_SetMeasureClock(&AIBenchClock);
    g_FrameTime = 0.02f;
    g_TotalTime = 0.0f;
    g_GameTime = 0.0f;
    AI_ResetBudget();
    for (int f = 0; f < kCrowdFrames; ++f) {
        g_TotalTime += g_FrameTime;
        g_GameTime += g_FrameTime;
        g_pGame->Frame();
    }
    AI_SetMeasureClock(nullptr);
    GxFrameSyncAll();
    GpWorld* world = g_pColDetShot->World();
    SectorCorners(world, &g_Crowd.staticCorners);
    GpWorldVisitClumps(
        world,
        [](GpClump* clump, void* data) {
            GpClumpForAllAtomics(clump, CollectShape, data);
            return clump;
        },
        &g_Crowd);
    // Each NPC's posed eye to the body points of 16 player places across the
    // yard (as in BM_AISightTraces).
    for (int p = 0; p < kPlayerPlaces; ++p)
        for (size_t i = 0; i < g_Crowd.level.npcs.size(); ++i) {
            const GxV3d eye = AI_BodyPoint(g_Crowd.level.npcs[i], kBoneEye);
            for (int h = 0; h < kBodyPoints; ++h) {
                const GxV3d to = BodyPointAt(p, h);
                g_Crowd.ends.insert(g_Crowd.ends.end(), {eye, to});
                g_Crowd.owners.push_back(static_cast<int>(i));
                g_Crowd.segments.insert(g_Crowd.segments.end(),
                                        {eye.x, eye.y + 0.05f, eye.z, to.x, to.y + 0.05f, to.z});
            }
        }
    // The level's own people have bodies in either case.
    g_Crowd.ok = !g_Crowd.staticCorners.empty() && !g_Crowd.shapeCorners[3].empty();
    return g_Crowd;
}

// 1 when the line is clear, through its NPC's line tester as the senses ask.
int CrowdClear(SightCrowd& crowd, size_t line) {
    auto* brain = static_cast<CAI_Brain2*>(crowd.level.npcs[static_cast<size_t>(crowd.owners[line])]->GetBrain());
    return brain->LineTester()->LineClear(crowd.ends[line * 2], crowd.ends[line * 2 + 1], kSightLineFlags, nullptr);
}

void BM_AISightTracesCrowd(benchmark::State& state) {
    SightCrowd& crowd = TheSightCrowd(state.range(0) != 0);
    if (!crowd.ok) {
        state.SkipWithError("the sample level with its characters did not load");
        return;
    }
    int64_t clear = 0;
    const size_t lines = crowd.owners.size();
    for (auto _ : state)
        for (size_t i = 0; i < lines; ++i) clear += CrowdClear(crowd, i);
    const double n = double(lines);
    state.counters["segments"] = n;
    state.counters["shapes"] = double(crowd.shapes);
    state.counters["clear_share"] = double(clear) / (n * double(state.iterations()));
    state.counters["per_trace"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AISightTracesCrowd)->ArgName("bodies")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_AISightTracesCrowdEmbree(benchmark::State& state) {
    SightCrowd& crowd = TheSightCrowd(state.range(0) != 0);
    if (!crowd.ok) {
        state.SkipWithError("the sample level with its characters did not load");
        return;
    }
    // The static world answers to its own bit; each object to its group's.
    PeerScene peer = NewPeerScene({{&crowd.staticCorners, TF_STATIC_WORLD},
                                   {&crowd.shapeCorners[0], 0u},
                                   {&crowd.shapeCorners[1], 0x200u},
                                   {&crowd.shapeCorners[2], 0x400u},
                                   {&crowd.shapeCorners[3], 0x800u},
                                   {&crowd.shapeCorners[4], 0x1000u}});
    TimePeerSight(state, peer.scene, crowd.segments, kSightMask & (TF_STATIC_WORLD | TF_GROUPS),
                  [&](size_t line) { return CrowdClear(crowd, line); });
    state.counters["shapes"] = double(crowd.shapes);
    state.counters["shape_triangles"] = double(crowd.shapeCorners[3].size() / 9);
    ReleasePeerScene(&peer);
}
BENCHMARK(BM_AISightTracesCrowdEmbree)->ArgName("bodies")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
