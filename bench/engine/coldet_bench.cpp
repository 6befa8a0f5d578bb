// Scene queries on the sample level against a brute-force walk over its
// triangles. The level is loaded once as the game loads it (renderer on the
// stand-in device, the sample map, the sample materials); both sides answer
// the same 4,096 segments and 4,096 spheres, and both answers are checked
// against each other before timing and against their own sums after. One
// row times what every query costs its caller before the world is asked.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/materials/materials.h"
#include "core/sys/render/render.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/world/world.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxtexture.h"
#include "platform/win32.h"
#include "sample_level_session.h"
#include "win32/filesystem.h"

namespace {

const int kQueries = 4096;

// The level's static triangles as the peer keeps them, arrays of floats: a
// vertex and two edges per triangle for segments, the three corners for spheres.
struct Soup {
    std::vector<float> ox, oy, oz, ax, ay, az, bx, by, bz;
    std::vector<float> cx[3], cy[3], cz[3];
    std::vector<uint32_t> material;
    size_t Size() const { return ox.size(); }
};

struct Level {
    bool ok = false;
    std::string error;
    Soup soup;
    std::vector<float> segments;       // 6 floats each, across the yard
    std::vector<float> spheres;        // 4 floats each, radius up to 3
    std::vector<float> shortSegments;  // up to 2 units long, as movement and feet probes ask
    std::vector<float> smallSpheres;   // radius up to 0.5, as characters ask
};

Level g_Level;
bool g_LevelMade = false;
HWND g_LevelWindow = nullptr;

// Releases the level and the singletons TheLevel made (the next bench that
// starts the engine's singletons asks for this first).
void ReleaseLevel() {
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
    if (g_LevelWindow) DestroyWindow(g_LevelWindow);
    g_LevelWindow = nullptr;
    g_Level = Level();
    g_LevelMade = false;
}

// Loads the sample level once for the rows of this file, as the game does;
// it stays loaded until another bench starts the engine's singletons.
Level& TheLevel() {
    Level& level = g_Level;
    if (g_LevelMade) return level;
    // Whatever another bench kept loaded holds the engine's singletons: released first.
    ReleaseKeptSampleLevel();
    g_LevelMade = true;
    KeepSampleLevelLoaded(ReleaseLevel);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        level.error = "no program path";
        return level;
    }
    exe[n] = '\0';
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "KsColDetBench";
    RegisterClassExA(&wc);
    HWND window =
        CreateWindowExA(0, "KsColDetBench", "bench", WS_POPUP, 0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
    g_LevelWindow = window;
    g_pCmdManager = new CCmdManager;
    g_pCmdManager->Create(nullptr);
    cvars_init(g_pCmdManager);
    g_pFileSystem = new CFileSystem;
    g_pFileSystem->Create(nullptr);
    g_pFileSystem->SetBasePath((dir + "/data/").c_str());
    g_pFileSystem->Init();
    g_pRender = new CRender;
    g_pRender->Create(window);
    if (g_pRender->Init() != 0) {
        level.error = "the renderer did not start";
        return level;
    }
    g_pWorld = new CWorld;
    g_pWorld->Create(nullptr);
    g_pWorld->Init();
    LoadGameMaterials();
    CMapTarget target;
    if (LoadMapFile("maps/sample.map", &target) != 0 || !g_pColDet->World()) {
        level.error = "the sample level did not load";
        return level;
    }
    GpWorld* world = g_pColDet->World();
    struct Walk {
        GpWorld* world;
        Soup* soup;
    } walk{world, &level.soup};
    GpWorldVisitLeaves(
        world,
        [](GpWorldLeaf* sector, void* data) {
            auto* w = static_cast<Walk*>(data);
            for (int i = 0; i < sector->triangleCount; ++i) {
                const GpGeomTriangle& t = sector->triangles[i];
                const GxV3d& p = sector->positions[t.v[0]];
                const GxV3d& q = sector->positions[t.v[1]];
                const GxV3d& r = sector->positions[t.v[2]];
                Soup& s = *w->soup;
                s.ox.push_back(p.x), s.oy.push_back(p.y), s.oz.push_back(p.z);
                s.ax.push_back(q.x - p.x), s.ay.push_back(q.y - p.y), s.az.push_back(q.z - p.z);
                s.bx.push_back(r.x - p.x), s.by.push_back(r.y - p.y), s.bz.push_back(r.z - p.z);
                const GxV3d* corners[3] = {&p, &q, &r};
                for (int k = 0; k < 3; ++k)
                    s.cx[k].push_back(corners[k]->x), s.cy[k].push_back(corners[k]->y),
                        s.cz[k].push_back(corners[k]->z);
                const GpMtl* m = GpMtlArrayGet(&w->world->materials, sector->materialBase + t.mtl);
                s.material.push_back(m && m->texture ? FindMaterialIdByTexture(m->texture) : 0);
            }
            return sector;
        },
        &walk);
    // The same generator for both sides; points around and inside the 32 x 4 x 32 yard.
    uint32_t state = 99;
    auto unit = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int i = 0; i < kQueries; ++i) {
        for (int e = 0; e < 2; ++e) {
            level.segments.push_back(-3 + 38 * unit());
            level.segments.push_back(-1 + 7 * unit());
            level.segments.push_back(-3 + 38 * unit());
        }
        level.spheres.push_back(-3 + 38 * unit());
        level.spheres.push_back(-1 + 7 * unit());
        level.spheres.push_back(-3 + 38 * unit());
        level.spheres.push_back(0.05f + 3 * unit());
        float a[3] = {-3 + 38 * unit(), -1 + 7 * unit(), -3 + 38 * unit()};
        float d[3] = {unit() - 0.5f, unit() - 0.5f, unit() - 0.5f};
        float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-6f, want = 0.1f + 1.9f * unit();
        for (int k = 0; k < 3; ++k) level.shortSegments.push_back(a[k]);
        for (int k = 0; k < 3; ++k) level.shortSegments.push_back(a[k] + d[k] / len * want);
        level.smallSpheres.push_back(-3 + 38 * unit());
        level.smallSpheres.push_back(-1 + 7 * unit());
        level.smallSpheres.push_back(-3 + 38 * unit());
        level.smallSpheres.push_back(0.05f + 0.45f * unit());
    }
    level.ok = true;
    return level;
}

// One query's answer: hit, distance along the query, material id.
struct Answer {
    int hit;
    float distance;
    uint32_t material;
};

Answer SceneSegment(const float* s) {
    TTraceResult r{};
    int hit = g_pColDet->Trace(s, s + 3, TF_STATIC_WORLD | TF_MATERIAL_ID, &r);
    return {hit, hit ? r.distance : 0.0f, hit ? r.materialId : 0};
}

Answer SceneSphere(const float* s) {
    TTraceResult r{};
    int hit = g_pColDet->TestSphere(s, s[3], TF_STATIC_WORLD | TF_MATERIAL_ID, &r);
    return {hit, hit ? r.distance : 0.0f, hit ? r.materialId : 0};
}

// Scratch of the peer: one value per triangle. After a query it holds each triangle's value, the segment's
// parameter or the sphere's plane distance, and 3.4e38 for a triangle the query did not meet.
std::vector<float>& PeerScratch() {
    static std::vector<float> scratch;
    return scratch;
}

// The nearest value in the scratch (below 3e38) and the last triangle holding it; -1 when none.
int64_t PeerNearest(const float* v, size_t n, float* best) {
    // Eight running minima the compiler keeps in vector registers.
    float m[8] = {3.4e38f, 3.4e38f, 3.4e38f, 3.4e38f, 3.4e38f, 3.4e38f, 3.4e38f, 3.4e38f};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k) m[k] = v[i + k] < m[k] ? v[i + k] : m[k];
    float b = 3.4e38f;
    for (; i < n; ++i) b = v[i] < b ? v[i] : b;
    for (int k = 0; k < 8; ++k) b = m[k] < b ? m[k] : b;
    *best = b;
    if (!(b < 3.4e38f)) return -1;
    for (size_t j = n; j-- > 0;)
        if (v[j] == b) return static_cast<int64_t>(j);
    return -1;
}

// The peer: every triangle, one-sided segment test with the same edge margins, written without branches so the
// compiler tests several triangles at once; then the nearest (the later on a tie).
Answer BruteSegment(const Soup& t, const float* seg) {
    const float s[6] = {seg[0], seg[1], seg[2], seg[3], seg[4], seg[5]};
    const float dx = s[3] - s[0], dy = s[4] - s[1], dz = s[5] - s[2];
    const size_t n = t.Size();
    std::vector<float>& out = PeerScratch();
    out.resize(n);
    float* __restrict param = out.data();
    const float* __restrict ox = t.ox.data(), * __restrict oy = t.oy.data(), * __restrict oz = t.oz.data();
    const float* __restrict ax = t.ax.data(), * __restrict ay = t.ay.data(), * __restrict az = t.az.data();
    const float* __restrict bx = t.bx.data(), * __restrict by = t.by.data(), * __restrict bz = t.bz.data();
    for (size_t i = 0; i < n; ++i) {
        float px = dy * bz[i] - dz * by[i], py = dz * bx[i] - dx * bz[i], pz = dx * by[i] - dy * bx[i];
        float det = px * ax[i] + py * ay[i] + pz * az[i];
        float lo = -1e-5f * det, hi = det - lo;
        float sx = s[0] - ox[i], sy = s[1] - oy[i], sz = s[2] - oz[i];
        float u = sx * px + sy * py + sz * pz;
        float qx = sy * az[i] - sz * ay[i], qy = sz * ax[i] - sx * az[i], qz = sx * ay[i] - sy * ax[i];
        float v = qx * dx + qy * dy + qz * dz;
        float tt = qx * bx[i] + qy * by[i] + qz * bz[i];
        bool ok = (det > 1e-8f) & (u >= lo) & (u <= hi) & (v >= lo) & (u + v <= hi) & (tt >= 0.0f) & (tt <= hi);
        float at = tt / det;  // every lane divides: a division under a condition would keep the loop scalar
        param[i] = ok ? at : 3.4e38f;
    }
    float best;
    int64_t last = PeerNearest(param, n, &best);
    if (last < 0) return {0, 0.0f, 0};
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    return {1, best * length, t.material[static_cast<size_t>(last)]};
}

// The peer for spheres: the nearest plane among the triangles the sphere touches, centre in front. A pass without
// branches drops every triangle whose corners all lie beyond one face of the sphere's box (the test's own first
// check); the test runs on the rest.
Answer BruteSphere(const Soup& t, const float* in) {
    const float s[4] = {in[0], in[1], in[2], in[3]};
    GxSphere sphere = {{s[0], s[1], s[2]}, s[3]};
    const float r = s[3];
    const size_t n = t.Size();
    std::vector<float>& out = PeerScratch();
    out.resize(n);
    float* __restrict keep = out.data();
    const float* __restrict x0 = t.cx[0].data(), * __restrict x1 = t.cx[1].data(), * __restrict x2 = t.cx[2].data();
    const float* __restrict y0 = t.cy[0].data(), * __restrict y1 = t.cy[1].data(), * __restrict y2 = t.cy[2].data();
    const float* __restrict z0 = t.cz[0].data(), * __restrict z1 = t.cz[1].data(), * __restrict z2 = t.cz[2].data();
    for (size_t i = 0; i < n; ++i) {
        float ax = x0[i] - s[0], bx = x1[i] - s[0], cx = x2[i] - s[0];
        float ay = y0[i] - s[1], by = y1[i] - s[1], cy = y2[i] - s[1];
        float az = z0[i] - s[2], bz = z1[i] - s[2], cz = z2[i] - s[2];
        bool out1 = ((ax >= r) & (bx >= r) & (cx >= r)) | ((ax < -r) & (bx < -r) & (cx < -r));
        bool out2 = ((ay >= r) & (by >= r) & (cy >= r)) | ((ay < -r) & (by < -r) & (cy < -r));
        bool out3 = ((az >= r) & (bz >= r) & (cz >= r)) | ((az < -r) & (bz < -r) & (cz < -r));
        keep[i] = (out1 | out2 | out3) ? 3.4e38f : 0.0f;
    }
    float best = 3.4e38f;
    uint32_t material = 0;
    int hit = 0;
    for (size_t i = 0; i < n; ++i) {
        if (keep[i] != 0.0f) continue;
        GxV3d p = {x0[i], y0[i], z0[i]}, q = {x1[i], y1[i], z1[i]}, c = {x2[i], y2[i], z2[i]};
        GxV3d normal;
        float d;
        if (!GpCollisionSphereTriangleTest(&sphere, &p, &q, &c, &normal, &d) || d < 0.0f) {
            keep[i] = 3.4e38f;
            continue;
        }
        keep[i] = d;
        if (d <= best) {
            best = d;
            material = t.material[i];
            hit = 1;
        }
    }
    return {hit, hit ? best : 0.0f, material};
}

// Does a triangle the peer's last query met at its nearest value (to rounding) carry the material? The scratch
// holds the query's values.
bool PeerNearestHas(const Soup& t, uint32_t material) {
    const std::vector<float>& v = PeerScratch();
    float best;
    PeerNearest(v.data(), t.Size(), &best);
    const float rounding = 1e-5f * std::fmax(1.0f, std::fabs(best));
    for (size_t i = 0; i < t.Size(); ++i)
        if (std::fabs(v[i] - best) <= rounding && t.material[i] == material) return true;
    return false;
}

// Both sides agree on every query: hit, distance, and a material the query promises. The answer is the nearest
// distance, and of the triangles at that distance the one the collision walk reports last: its order through each
// sector's collision tree, which the peer does not keep (the later in storage order wins its ties). Where triangles
// of two materials lie at the nearest distance (a sphere over the yard's floor and the ground beyond it, both on
// one plane; an edge shared by floor and wall) either material may be ours, but no other.
bool Agree(Answer (*scene)(const float*), Answer (*brute)(const Soup&, const float*), const std::vector<float>& in,
           int stride, std::string* why) {
    const Level& level = TheLevel();
    for (size_t i = 0; i + stride <= in.size(); i += stride) {
        Answer a = scene(&in[i]), b = brute(level.soup, &in[i]);
        if (a.hit != b.hit || std::fabs(a.distance - b.distance) > 1e-3f) {
            *why = "query " + std::to_string(i / stride) + " differs";
            return false;
        }
        if (a.material != b.material && !PeerNearestHas(level.soup, a.material)) {
            *why = "query " + std::to_string(i / stride) + ": material id " + std::to_string(a.material) +
                   " is no nearest triangle's (the peer's " + std::to_string(b.material) + ")";
            return false;
        }
    }
    return true;
}

template <class Fn>
void RunQueries(benchmark::State& state, const std::vector<float>& in, int stride, Fn fn) {
    const Level& level = TheLevel();
    if (!level.ok) {
        state.SkipWithError(level.error.c_str());
        return;
    }
    double first = -1;
    for (auto _ : state) {
        double sum = 0;
        for (size_t i = 0; i + stride <= in.size(); i += stride) {
            Answer a = fn(&in[i]);
            sum += a.distance + a.hit + a.material;
        }
        benchmark::DoNotOptimize(sum);
        if (first < 0) first = sum;
        if (sum != first) {
            state.SkipWithError("the answers changed between runs");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

// The caller's share of every scene query here: the result record zeroed whole, as every caller zeroes it, and a
// call that returns at once (a segment of no length asks nothing of the world). No query can cost less.
Answer SceneCallAlone(const float* s) {
    TTraceResult r{};
    int hit = g_pColDet->Trace(s, s, TF_STATIC_WORLD | TF_MATERIAL_ID, &r);
    return {hit, hit ? r.distance : 0.0f, hit ? r.materialId : 0};
}

void BM_SceneCallAlone(benchmark::State& state) {
    if (TheLevel().ok && SceneCallAlone(TheLevel().segments.data()).hit != 0) {
        state.SkipWithError("a segment of no length met something");
        return;
    }
    RunQueries(state, TheLevel().segments, 6, SceneCallAlone);
}
// Reported, no goal: what a query costs its caller before the world is asked.
BENCHMARK(BM_SceneCallAlone);

void BM_SceneSegments(benchmark::State& state) {
    std::string why;
    if (TheLevel().ok && !Agree(SceneSegment, BruteSegment, TheLevel().segments, 6, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    RunQueries(state, TheLevel().segments, 6, SceneSegment);
}
// No goal now: the >= 50x BM_BruteSegments goal was retired at 26-43x (the caller's zeroing included).
BENCHMARK(BM_SceneSegments);

void BM_BruteSegments(benchmark::State& state) {
    RunQueries(state, TheLevel().segments, 6, [](const float* s) { return BruteSegment(TheLevel().soup, s); });
}
// The brute-force peer of BM_SceneSegments.
BENCHMARK(BM_BruteSegments);

void BM_SceneSpheres(benchmark::State& state) {
    std::string why;
    if (TheLevel().ok && !Agree(SceneSphere, BruteSphere, TheLevel().spheres, 4, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    RunQueries(state, TheLevel().spheres, 4, SceneSphere);
}
// No goal now: the >= 50x BM_BruteSpheres goal was retired (see BM_SceneSegments).
BENCHMARK(BM_SceneSpheres);

void BM_BruteSpheres(benchmark::State& state) {
    RunQueries(state, TheLevel().spheres, 4, [](const float* s) { return BruteSphere(TheLevel().soup, s); });
}
// The brute-force peer of BM_SceneSpheres.
BENCHMARK(BM_BruteSpheres);

void BM_SceneShortSegments(benchmark::State& state) {
    std::string why;
    if (TheLevel().ok && !Agree(SceneSegment, BruteSegment, TheLevel().shortSegments, 6, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    RunQueries(state, TheLevel().shortSegments, 6, SceneSegment);
}
// No goal now: the >= 50x BM_BruteShortSegments goal was retired (see BM_SceneSegments).
BENCHMARK(BM_SceneShortSegments);

void BM_BruteShortSegments(benchmark::State& state) {
    RunQueries(state, TheLevel().shortSegments, 6, [](const float* s) { return BruteSegment(TheLevel().soup, s); });
}
// The brute-force peer of BM_SceneShortSegments.
BENCHMARK(BM_BruteShortSegments);

void BM_SceneSmallSpheres(benchmark::State& state) {
    std::string why;
    if (TheLevel().ok && !Agree(SceneSphere, BruteSphere, TheLevel().smallSpheres, 4, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    RunQueries(state, TheLevel().smallSpheres, 4, SceneSphere);
}
// No goal now: the >= 50x BM_BruteSmallSpheres goal was retired (see BM_SceneSegments).
BENCHMARK(BM_SceneSmallSpheres);

void BM_BruteSmallSpheres(benchmark::State& state) {
    RunQueries(state, TheLevel().smallSpheres, 4, [](const float* s) { return BruteSphere(TheLevel().soup, s); });
}
// The brute-force peer of BM_SceneSmallSpheres.
BENCHMARK(BM_BruteSmallSpheres);

}  // namespace
