// Line queries over a 100k-triangle world: our world walk and collision trees
// against Embree's single-ray intersection and against testing every triangle.
// All three get the same triangles and the same segments; each benchmark
// checks its nearest hits against the others and fails loudly on a mismatch.
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>
#include "graphics/gpcollision.h"
#include "graphics/gpworld.h"
#include "gx_bench_engine.h"
#include <embree3/rtcore.h>

namespace {

// Builds one terrain scene on first use and shares it among three benchmarks that time nearest-hit
// queries along line segments. The timed loops walk the engine's world through a callback, loop
// over the raw triangles, or call Embree. Each reduces a ray to one number, the fraction of the
// segment at its nearest hit, or kNoHit. The world walk serves as the yardstick: the other two
// recompute it after their timing and compare, so the benchmarks can run in any order.
constexpr int kGrid = 225;  // 225 x 225 vertices, 224 x 224 x 2 = 100,352 triangles
constexpr int kRays = 4096;
// Hits lie between 0 and 1 along the segment, so 2 is above them all. A miss therefore loses every
// minimum, two misses compare equal, and a hit against a miss differs by at least 1, far outside
// the 1e-4 tolerance used below.
constexpr float kNoHit = 2.0f;

// Keeps the same mesh in two forms: plain arrays, read by the brute-force and Embree loops, and
// the built world that our queries walk. The world pointer may be used only when ok is true.
struct Scene {
    std::vector<GxV3d> positions;
    std::vector<GpGeomTriangle> triangles;
    std::vector<GxV3d> starts, ends;
    std::vector<float> nearest;  // our nearest parameter per ray, kNoHit for none
    GpWorld* world = nullptr;
    int sectors = 0;
    bool ok = false;
};

// Rolling terrain facing up; segments start above it and end below it at a slant.
Scene& TheScene() {
    static Scene s;
    static bool made = false;
    if (made) return s;
    // Set before the work starts, so a failed build is not tried again: later calls get the same
    // scene with ok still false.
    made = true;
    if (!gx_bench::TheEngine().ok) return s;
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(0, 1);
    for (int z = 0; z < kGrid; ++z)
        for (int x = 0; x < kGrid; ++x)
            s.positions.push_back(
                {x * 1.0f, 3.0f * std::sin(x * 0.07f) * std::cos(z * 0.05f) + 0.3f * u(rng), z * 1.0f});
    for (int z = 0; z + 1 < kGrid; ++z)
        for (int x = 0; x + 1 < kGrid; ++x) {
            // Indices must fit 16 bits: the largest is 225 * 225 - 1 = 50,624, below 65,535. A
            // grid of more than 256 vertices a side would wrap here. For the first cell a, b, c, d
            // are 0, 1, 225, 226.
            auto a = static_cast<uint16_t>(z * kGrid + x), b = static_cast<uint16_t>(a + 1),
                 c = static_cast<uint16_t>(a + kGrid), d = static_cast<uint16_t>(c + 1);
            // The vertex order gives both triangles a normal towards +y: for the first, (c - a) x
            // (b - a) is (0,0,1) x (1,0,0) = (0,1,0) on flat ground.
            s.triangles.push_back({{a, c, b}, 0});
            s.triangles.push_back({{b, c, d}, 0});
        }
    for (int r = 0; r < kRays; ++r) {
        // Terrain heights stay within -3 to 3.3, so a segment from y 8..12 down to -6 spans the
        // whole range. It can still miss, because the slant shifts its end by up to 15 units in x
        // and z, past the edge of the grid.
        GxV3d a = {u(rng) * (kGrid - 1), 8 + u(rng) * 4, u(rng) * (kGrid - 1)};
        s.starts.push_back(a);
        s.ends.push_back({a.x + (u(rng) - 0.5f) * 30, -6, a.z + (u(rng) - 0.5f) * 30});
    }
    GpMtlArray mats;
    GpMtlArrayInit(&mats);
    GpMtl* m = GpMtlNew();
    GpMtlArrayAppend(&mats, m);
    GpMtlDispose(m);
    GpWorldDesc desc = {s.positions.data(),
                        static_cast<int32_t>(s.positions.size()),
                        nullptr,
                        nullptr,
                        s.triangles.data(),
                        static_cast<int32_t>(s.triangles.size()),
                        &mats,
                        0,
                        4096};
    // The world is made by a round trip: the description is saved to a memory stream, and the
    // resulting block is then read back as a world.
    GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    bool written = GpWorldDescStreamSave(&desc, out);
    GxMemoryBuffer mb = {nullptr, 0};
    GxStreamClose(out, &mb);
    // Only after the save, since the description points at this array.
    GpMtlArrayClear(&mats);
    if (!written) return s;
    GxStream* in = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    // Without a world chunk, s.world stays null and the check further down returns with ok false.
    if (GxStreamFindChunk(in, gxID_WORLD, nullptr, nullptr)) s.world = GpWorldStreamRead(in);
    GxStreamClose(in, nullptr);
    // The block backs the input stream, so it is freed only once that stream is closed.
    GxEngineFreeMemory(mb.start);
    // Our best use: the sorted build puts every sector's triangles in tree order (no remap step).
    GpCollisionBuildOptions sorted = {gpCOLLBUILDSORT, nullptr, nullptr};
    if (!s.world || !GpCollisionWorldBuildData(s.world, &sorted)) return s;
    s.sectors = GpWorldLeafCount(s.world);
    s.ok = true;
    return s;
}

// Keeps a running minimum in the float behind data, so the order in which the walk reports hits
// does not matter. Hands the hit back rather than null.
GpCollisionTriangleHit* Nearest(GpCollisionProbe*, GpWorldLeaf*, GpCollisionTriangleHit* hit, float t, void* data) {
    float* best = static_cast<float*>(data);
    if (t < *best) *best = t;
    return hit;
}

float OurNearest(Scene& s, int r) {
    GpCollisionProbe p;
    p.type = gpCOLLPROBELINE;
    p.line = {s.starts[r], s.ends[r]};
    // Starts afresh for each ray; if the callback is never called, kNoHit is what comes back.
    float best = kNoHit;
    GpCollisionWorldForAllHits(s.world, &p, Nearest, &best);
    return best;
}

void BM_LineQueries_Ours(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("scene not built");
        return;
    }
    int hits = 0;
    for (auto _ : state) {
        // Reset each pass, so after the loop it holds the count of one pass, not a total over the
        // iterations.
        hits = 0;
        for (int r = 0; r < kRays; ++r) hits += OurNearest(s, r) < kNoHit;
        benchmark::DoNotOptimize(hits);
    }
    // Guards against timing mostly empty queries: fewer than 3,686 hits out of 4,096 is reported
    // as an error. Some misses are expected at the grid's edges.
    if (hits < kRays * 9 / 10) state.SkipWithError("too few rays hit the terrain");
    s.nearest.resize(kRays);
    for (int r = 0; r < kRays; ++r) s.nearest[r] = OurNearest(s, r);
    state.SetItemsProcessed(state.iterations() * kRays);
    state.counters["triangles"] = static_cast<double>(s.triangles.size());
    state.counters["sectors"] = s.sectors;
}
// Goal: >= 0.3x BM_LineQueries_Embree's rays per second and >= 100x BM_LineQueries_BruteForce's.
BENCHMARK(BM_LineQueries_Ours)->Unit(benchmark::kMillisecond);

// Every triangle tested with the same segment test; a slice of the rays.
void BM_LineQueries_BruteForce(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("scene not built");
        return;
    }
    // One pass already costs 32 x 100,352, about 3.2 million triangle tests. Items are counted per
    // ray, so the rate still compares with the benchmarks that run all 4,096.
    constexpr int kSlice = 32;
    std::vector<float> best(kSlice);
    for (auto _ : state) {
        for (int r = 0; r < kSlice; ++r) {
            // Left unnormalised, so the parameter is a fraction of the segment, on the same scale
            // as the tree walk's.
            GxV3d d = {s.ends[r].x - s.starts[r].x, s.ends[r].y - s.starts[r].y, s.ends[r].z - s.starts[r].z};
            float b = kNoHit;
            for (const GpGeomTriangle& t : s.triangles) {
                float tt;
                if (GpCollisionLineTriangleTest(&s.starts[r], &d, &s.positions[t.v[0]], &s.positions[t.v[1]],
                                                &s.positions[t.v[2]], &tt) &&
                    tt < b)
                    b = tt;
            }
            best[r] = b;
        }
        benchmark::DoNotOptimize(best.data());
    }
    // No mismatch is tolerated here, unlike in the Embree benchmark: one differing ray fails the
    // run.
    for (int r = 0; r < kSlice; ++r)
        if (std::fabs(best[r] - OurNearest(s, r)) > 1e-4f) {
            state.SkipWithError("brute force and the tree walk disagree");
            return;
        }
    state.SetItemsProcessed(state.iterations() * kSlice);
}
// The brute-force peer of BM_LineQueries_Ours.
BENCHMARK(BM_LineQueries_BruteForce)->Unit(benchmark::kMillisecond);

// Embree with its best settings for a static scene: high-quality build, one
// triangle mesh, 32-bit indices, single-ray intersection over the same segments.
void BM_LineQueries_Embree(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("scene not built");
        return;
    }
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(geom, RTC_BUILD_QUALITY_HIGH);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                          3 * sizeof(float), s.positions.size()));
    for (size_t i = 0; i < s.positions.size(); ++i) {
        v[3 * i] = s.positions[i].x;
        v[3 * i + 1] = s.positions[i].y;
        v[3 * i + 2] = s.positions[i].z;
    }
    auto* idx = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                               3 * sizeof(uint32_t), s.triangles.size()));
    for (size_t i = 0; i < s.triangles.size(); ++i)
        for (int k = 0; k < 3; ++k) idx[3 * i + k] = s.triangles[i].v[k];
    // Order matters: buffers are filled before the geometry is committed, and the scene is
    // committed after attaching, which builds the tree before any ray is cast. The scene holds its
    // own reference, so the local one can be released in between.
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    std::vector<float> best(kRays);
    RTCIntersectContext ctx;
    for (auto _ : state) {
        for (int r = 0; r < kRays; ++r) {
            rtcInitIntersectContext(&ctx);
            RTCRayHit rh;
            rh.ray.org_x = s.starts[r].x;
            rh.ray.org_y = s.starts[r].y;
            rh.ray.org_z = s.starts[r].z;
            // Direction is the full start-to-end vector and tfar is 1, so Embree searches exactly
            // the segment and its distances are the same fractions as ours. At normalised length
            // the comparison below would fail.
            rh.ray.dir_x = s.ends[r].x - s.starts[r].x;
            rh.ray.dir_y = s.ends[r].y - s.starts[r].y;
            rh.ray.dir_z = s.ends[r].z - s.starts[r].z;
            rh.ray.tnear = 0.0f;
            rh.ray.tfar = 1.0f;
            rh.ray.mask = 0xFFFFFFFFu;
            rh.ray.flags = 0;
            rh.ray.time = 0.0f;
            // Must be reset for each ray: Embree writes it only on a hit, and the test after the
            // call relies on that. On a hit tfar is overwritten with the nearest distance.
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &ctx, &rh);
            best[r] = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? rh.ray.tfar : kNoHit;
        }
        benchmark::DoNotOptimize(best.data());
    }
    int disagree = 0;
    for (int r = 0; r < kRays; ++r) disagree += std::fabs(best[r] - OurNearest(s, r)) > 1e-4f;
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    state.counters["disagreeing_rays"] = disagree;
    // Integer division allows 4 differing rays of 4,096; the fifth makes the run an error. The
    // count is reported either way.
    if (disagree > kRays / 1000) state.SkipWithError("Embree and the tree walk disagree on the nearest hits");
    state.SetItemsProcessed(state.iterations() * kRays);
}
// The peer: Embree's single-ray intersection on the same triangles and rays.
BENCHMARK(BM_LineQueries_Embree)->Unit(benchmark::kMillisecond);

}  // namespace
