// World plug-in benchmarks:
//   StripBuild/<tris>      our strip build of one material's triangles
//   MeshoptStripify/<tris> meshoptimizer's stripifier on the same indices (peer)
//   WorldLoad              reading a 100k-triangle, 512-sector world from memory
//   WorldMemcpy            memcpy of the same bytes (peer)
//   VisibleWalk            the camera's visible-sector walk of a 4096-sector world
//   VisibleBrute           every sector's box against the six planes (peer)
//   VisibleFrustumOnly     the camera move and frustum rebuild both of the above include
//   WorldMemcpyFresh       memcpy into a newly allocated block (second peer)
// Each pair is fed the same input; results are checked before timing.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>
#include "graphics/gxstream.h"
#include "gx_bench_engine.h"

namespace {

// ---- meshes ----

// A grid of quads over at most 65535 vertices; when more triangles are asked
// for than one layer holds, a second layer splits each quad along the other
// diagonal over the same vertices. Triangles come row by row, the order the
// peer's stripifier does best with.
std::vector<uint16_t> MeshIndices(int triangles, int* vertexCount) {
    int side = 2;
    while (2 * side * side < triangles && (side + 2) * (side + 2) <= 65535) ++side;
    int verts = (side + 1) * (side + 1);
    std::vector<std::array<uint16_t, 3>> tris;
    auto at = [&](int i, int j) { return static_cast<uint16_t>(j * (side + 1) + i); };
    for (int layer = 0; layer < 2 && static_cast<int>(tris.size()) < triangles; ++layer)
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                uint16_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
                if (layer == 0) {
                    tris.push_back({a, d, b});
                    tris.push_back({b, d, c});
                } else {
                    tris.push_back({a, c, b});
                    tris.push_back({a, d, c});
                }
            }
    tris.resize(static_cast<size_t>(triangles));
    std::vector<uint16_t> out;
    for (auto& t : tris) out.insert(out.end(), t.begin(), t.end());
    *vertexCount = verts;
    return out;
}

using TriSet = std::multiset<std::array<uint32_t, 3>>;
std::array<uint32_t, 3> Canon(uint32_t a, uint32_t b, uint32_t c) {
    if (b < a && b <= c) return {b, c, a};
    if (c < a && c < b) return {c, a, b};
    return {a, b, c};
}
template <class I>
TriSet FromStrip(const I* s, size_t n) {
    TriSet out;
    for (size_t i = 0; i + 2 < n; ++i) {
        uint32_t a = s[i], b = s[i + 1], c = s[i + 2];
        if (a == b || b == c || a == c) continue;
        out.insert(i % 2 ? Canon(b, a, c) : Canon(a, b, c));
    }
    return out;
}
TriSet FromList(const std::vector<uint16_t>& idx) {
    TriSet out;
    for (size_t i = 0; i + 2 < idx.size(); i += 3) out.insert(Canon(idx[i], idx[i + 1], idx[i + 2]));
    return out;
}

GpMeshList* OurStrip(GpMtl* m, const std::vector<uint16_t>& idx) {
    int32_t n = static_cast<int32_t>(idx.size() / 3);
    GpMeshBuilder* b = GpMeshBuilderNew(n);
    for (int32_t t = 0; t < n; ++t)
        GpMeshBuilderAddTriangle(b, m, idx[3 * t], idx[3 * t + 1], idx[3 * t + 2], 0, 0, 0, 0);
    return GpMeshBuilderFinish(b, 1);
}

void StripBuild(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) throw std::runtime_error("engine did not start");
    int verts = 0;
    std::vector<uint16_t> idx = MeshIndices(static_cast<int>(state.range(0)), &verts);
    GpMtl* m = GpMtlNew();
    GpMeshList* check = OurStrip(m, idx);
    const GpMesh& mesh = GpMeshListMeshes(check)[0];
    if (FromStrip(mesh.indices, mesh.indexCount) != FromList(idx)) throw std::runtime_error("strip lost triangles");
    state.counters["indices"] = mesh.indexCount;
    GpMeshListDispose(check);
    for (auto _ : state) {
        GpMeshList* list = OurStrip(m, idx);
        benchmark::DoNotOptimize(list);
        GpMeshListDispose(list);
    }
    GpMtlDispose(m);
}

void MeshoptStripify(benchmark::State& state) {
    int verts = 0;
    std::vector<uint16_t> idx16 = MeshIndices(static_cast<int>(state.range(0)), &verts);
    std::vector<unsigned int> idx(idx16.begin(), idx16.end());
    std::vector<unsigned int> dst(meshopt_stripifyBound(idx.size()));
    size_t n = meshopt_stripify(dst.data(), idx.data(), idx.size(), static_cast<size_t>(verts), 0);
    if (FromStrip(dst.data(), n) != FromList(idx16)) throw std::runtime_error("peer strip lost triangles");
    state.counters["indices"] = static_cast<double>(n);
    for (auto _ : state) {
        size_t k = meshopt_stripify(dst.data(), idx.data(), idx.size(), static_cast<size_t>(verts), 0);
        benchmark::DoNotOptimize(k);
        benchmark::DoNotOptimize(dst.data());
    }
}

// ---- worlds ----

std::vector<uint8_t> Written(const std::function<bool(GxStream*)>& write) {
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    bool ok = s && write(s);
    GxMemoryBuffer out = {nullptr, 0};
    GxStreamClose(s, &out);
    std::vector<uint8_t> b(out.start, out.start + out.length);
    GxEngineFreeMemory(out.start);
    if (!ok) throw std::runtime_error("write failed");
    return b;
}

GpWorld* Read(const std::vector<uint8_t>& bytes) {
    GxMemoryBuffer in = {const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
    GpWorld* w = GxStreamFindChunk(s, gxID_WORLD, nullptr, nullptr) ? GpWorldStreamRead(s) : nullptr;
    GxStreamClose(s, nullptr);
    return w;
}

// A bumpy terrain of quads x quads cells split into sectors of at most `perSector` triangles,
// written back once through the world writer so that the bytes carry the mesh lists.
std::vector<uint8_t> TerrainWorld(int quads, int perSector, int* leaves) {
    std::vector<GxV3d> pos;
    std::vector<GpTexCoords> uv;
    std::vector<GpGeomTriangle> tris;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> h(0, 0.5f);
    for (int j = 0; j <= quads; ++j)
        for (int i = 0; i <= quads; ++i) {
            pos.push_back({float(i), h(rng), float(j)});
            uv.push_back({i * 0.25f, j * 0.25f});
        }
    for (int j = 0; j < quads; ++j)
        for (int i = 0; i < quads; ++i) {
            int a = j * (quads + 1) + i;
            auto u = [](int v) { return static_cast<uint16_t>(v); };
            tris.push_back({{u(a), u(a + quads + 1), u(a + 1)}, static_cast<uint16_t>((i / 8 + j / 8) % 2)});
            tris.push_back(
                {{u(a + 1), u(a + quads + 1), u(a + quads + 2)}, static_cast<uint16_t>((i / 8 + j / 8) % 2)});
        }
    GpMtlArray mats;
    GpMtlArrayInit(&mats);
    for (int i = 0; i < 2; ++i) {
        GpMtl* m = GpMtlNew();
        GpMtlArrayAppend(&mats, m);
        GpMtlDispose(m);
    }
    GpWorldDesc d = {
        pos.data(),  static_cast<int32_t>(pos.size()),  uv.data(), nullptr,
        tris.data(), static_cast<int32_t>(tris.size()), &mats,     gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMTRISTRIP,
        perSector};
    std::vector<uint8_t> desc = Written([&](GxStream* s) { return GpWorldDescStreamSave(&d, s) != 0; });
    GpMtlArrayClear(&mats);
    GpWorld* w = Read(desc);
    if (!w) throw std::runtime_error("world did not read");
    *leaves = GpWorldLeafCount(w);
    std::vector<uint8_t> full = Written([&](GxStream* s) { return GpWorldStreamSave(w, s) != nullptr; });
    GpWorldDispose(w);
    return full;
}

const std::vector<uint8_t>& LoadBytes() {
    static std::vector<uint8_t> bytes = [] {
        int leaves = 0;
        // 224 x 224 quads: 100352 triangles in 512 sectors of at most 196.
        std::vector<uint8_t> b = TerrainWorld(224, 196, &leaves);
        if (leaves != 512) throw std::runtime_error("expected 512 sectors");
        return b;
    }();
    return bytes;
}

// What a read of the load benchmark's bytes must give: every sector with its
// triangles and a mesh list covering them.
void CheckLoaded(GpWorld* w) {
    if (!w) throw std::runtime_error("world did not read");
    struct Tally {
        int leaves = 0;
        int64_t triangles = 0, withoutList = 0;
    } t;
    GpWorldVisitLeaves(
        w,
        [](GpWorldLeaf* l, void* d) {
            auto* tally = static_cast<Tally*>(d);
            ++tally->leaves;
            tally->triangles += l->triangleCount;
            const GpMeshList* list = l->meshList;
            tally->withoutList += l->triangleCount > 0 && (!list || list->totalIndices == 0 || !list->meshCount ||
                                                           !GpMeshListMeshes(const_cast<GpMeshList*>(list))[0].indices);
            return l;
        },
        &t);
    if (t.leaves != 512 || t.triangles != 224 * 224 * 2 || t.withoutList != 0)
        throw std::runtime_error("the world read lost sectors, triangles or mesh lists");
}

void WorldLoad(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) throw std::runtime_error("engine did not start");
    const std::vector<uint8_t>& bytes = LoadBytes();
    // Once in full: the world read back writes the same bytes.
    GpWorld* first = Read(bytes);
    CheckLoaded(first);
    if (Written([&](GxStream* s) { return GpWorldStreamSave(first, s) != nullptr; }) != bytes)
        throw std::runtime_error("the world read back does not write the same bytes");
    GpWorldDispose(first);
    for (auto _ : state) {
        GpWorld* w = Read(bytes);
        benchmark::DoNotOptimize(w);
        state.PauseTiming();
        CheckLoaded(w);
        GpWorldDispose(w);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void WorldMemcpy(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) throw std::runtime_error("engine did not start");
    const std::vector<uint8_t>& bytes = LoadBytes();
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    if (copy != bytes) throw std::runtime_error("copy differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// The same copy into a block allocated for it, as a loader must.
void WorldMemcpyFresh(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) throw std::runtime_error("engine did not start");
    const std::vector<uint8_t>& bytes = LoadBytes();
    for (auto _ : state) {
        auto* copy = static_cast<uint8_t*>(GxEngineMalloc(bytes.size(), 0));
        std::memcpy(copy, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        if (copy[bytes.size() - 1] != bytes.back()) throw std::runtime_error("copy differs");
        state.PauseTiming();
        GxEngineFreeMemory(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// ---- visible sectors ----

struct WalkScene {
    GpWorld* world = nullptr;
    GxCamera* camera = nullptr;
    GxFrame* frame = nullptr;
    std::vector<GpWorldLeaf*> leaves;
    std::vector<GxMatrix> poses;  // camera placements, cycled through
};

WalkScene& Scene() {
    static WalkScene s = [] {
        WalkScene w;
        int leaves = 0;
        // 128 x 128 quads of 2 triangles in sectors of 8: 4096 sectors of 2 x 2 metres.
        std::vector<uint8_t> bytes = TerrainWorld(128, 8, &leaves);
        if (leaves != 4096) throw std::runtime_error("expected 4096 sectors");
        w.world = Read(bytes);
        GpWorldVisitLeaves(
            w.world,
            [](GpWorldLeaf* l, void* d) {
                static_cast<std::vector<GpWorldLeaf*>*>(d)->push_back(l);
                return l;
            },
            &w.leaves);
        w.camera = GxCameraCreate();
        w.frame = GxFrameCreate();
        GxCameraSetFrame(w.camera, w.frame);
        // A player's view: 60 degrees across, 24 metres deep, at eye height.
        GxCameraSetFarClipPlane(w.camera, 24);
        GxV2d window = {0.577f, 0.433f};
        GxCameraSetViewWindow(w.camera, &window);
        GpWorldAddCamera(w.world, w.camera);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> u(0, 1);
        for (int i = 0; i < 64; ++i) {
            GxMatrix m;
            float yaw = u(rng) * 6.2831853f;
            m.right = {std::cos(yaw), 0, -std::sin(yaw)};
            m.up = {0, 1, 0};
            m.at = {std::sin(yaw), 0, std::cos(yaw)};
            m.pos = {u(rng) * 128, 1.7f, u(rng) * 128};
            m.flags = gxMATRIXORTHONORMAL;
            w.poses.push_back(m);
        }
        return w;
    }();
    return s;
}

void Place(WalkScene& s, size_t i) {
    *GxFrameGetMatrix(s.frame) = s.poses[i % s.poses.size()];
    GxFrameMarkDirty(s.frame);
}

size_t Brute(const WalkScene& s) {
    size_t n = 0;
    for (const GpWorldLeaf* l : s.leaves) {
        const GxBoundBox& b = l->partitionBox;
        bool in = true;
        for (const GxFrustumPlane& p : s.camera->frustumPlanes) {
            GxV3d c = {p.closestX ? b.inf.x : b.sup.x, p.closestY ? b.inf.y : b.sup.y, p.closestZ ? b.inf.z : b.sup.z};
            if (p.normal.x * c.x + p.normal.y * c.y + p.normal.z * c.z - p.distance > 0) {
                in = false;
                break;
            }
        }
        n += in;
    }
    return n;
}

void VisibleWalk(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) throw std::runtime_error("engine did not start");
    WalkScene& s = Scene();
    // The walk keeps no sector the brute-force test drops (it also prunes by the frustum box) and finds some.
    int32_t seen = 0;
    for (size_t i = 0; i < s.poses.size(); ++i) {
        Place(s, i);
        GxFrameSyncAll();
        int32_t walked = GpCameraWorldDataGet(s.camera)->count;
        if (walked > static_cast<int32_t>(Brute(s))) throw std::runtime_error("walk keeps what the planes drop");
        seen += walked;
    }
    if (seen == 0) throw std::runtime_error("the walk found nothing");
    state.counters["sectors"] = double(seen) / double(s.poses.size());
    // The camera moves inside the timed loop (a matrix copy, the same in every
    // benchmark here): pausing the clock around it would cost far more than it.
    size_t i = 0;
    for (auto _ : state) {
        Place(s, i++);
        GxFrameSyncAll();  // the camera's sync rebuilds the frustum and walks the sectors
        benchmark::DoNotOptimize(GpCameraWorldDataGet(s.camera)->count);
    }
}

// What both of the above share: the camera's move and frame sync (the frustum rebuild) without any sector test.
void VisibleFrustumOnly(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) throw std::runtime_error("engine did not start");
    WalkScene& s = Scene();
    GpWorldRemoveCamera(s.world, s.camera);
    size_t i = 0;
    for (auto _ : state) {
        Place(s, i++);
        GxFrameSyncAll();
        benchmark::DoNotOptimize(s.camera->frustumBox);
    }
    GpWorldAddCamera(s.world, s.camera);
}

// The same frame sync without the walk (the camera leaves the world), then every sector tested.
void VisibleBrute(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) throw std::runtime_error("engine did not start");
    WalkScene& s = Scene();
    GpWorldRemoveCamera(s.world, s.camera);
    size_t i = 0;
    for (auto _ : state) {
        Place(s, i++);
        GxFrameSyncAll();  // rebuilds the frustum only
        size_t n = Brute(s);
        benchmark::DoNotOptimize(n);
    }
    GpWorldAddCamera(s.world, s.camera);
}

}  // namespace

// Goal: <= 1.0x MeshoptStripify on each mesh (index counts reported beside).
BENCHMARK(StripBuild)->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMicrosecond);
// The peer: meshoptimizer's stripifier on the same meshes.
BENCHMARK(MeshoptStripify)->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMicrosecond);
// Goal: <= 4x WorldMemcpy (a 100k-triangle, 512-sector world).
BENCHMARK(WorldLoad)->Unit(benchmark::kMicrosecond);
// The floor: memcpy of the same file bytes.
BENCHMARK(WorldMemcpy)->Unit(benchmark::kMicrosecond);
// The same floor into memory not yet touched, reported beside it.
BENCHMARK(WorldMemcpyFresh)->Unit(benchmark::kMicrosecond);
// Goal: >= 10x faster than VisibleBrute (a 4,096-sector world).
BENCHMARK(VisibleWalk)->Unit(benchmark::kMicrosecond);
// The brute-force peer of VisibleWalk.
BENCHMARK(VisibleBrute)->Unit(benchmark::kMicrosecond);
// Reported, no goal: the frustum tests alone.
BENCHMARK(VisibleFrustumOnly)->Unit(benchmark::kMicrosecond);
