// Speed of the Direct3D 9 driver's pipelines: instancing worlds of about
// 200,000 vertices in all into device buffers, at their first build and
// again, beside memcpy of every byte the pass writes (the vertices and the
// index lists), the vertex writing
// alone beside memcpy of the vertex bytes, and the vertex-shader cache:
// generating and assembling a new descriptor beside a hit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9pipes.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "graphics/gxd3d9shader.h"
#include "graphics/gxstream.h"
#include "gx_bench_engine.h"

namespace {

// Four terrains of 224 x 224 vertices (16-bit vertex numbers per world): 200,704 vertices.
constexpr int kWorlds = 4;
constexpr int kSide = 223;
constexpr int kTrianglesPerSector = 8000;

struct BenchWorlds {
    std::vector<GpWorld*> worlds;
    std::vector<GpWorldLeaf*> sectors;
    size_t vertexBytes = 0;  // vertex data one instancing pass writes
    size_t indexBytes = 0;   // index data one instancing pass writes
    size_t vertices = 0;
    std::vector<uint8_t> source, target;  // the memcpy peer's bytes
};

GpWorld* ReadWorld(const std::vector<uint8_t>& bytes) {
    GxMemoryBuffer in = {const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
    if (!s) return nullptr;
    GpWorld* w = GxStreamFindChunk(s, gxID_WORLD, nullptr, nullptr) ? GpWorldStreamRead(s) : nullptr;
    GxStreamClose(s, nullptr);
    return w;
}

std::vector<uint8_t> Written(const GpWorldDesc& d) {
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    if (!s) return {};
    bool ok = GpWorldDescStreamSave(&d, s);
    GxMemoryBuffer out = {nullptr, 0};
    GxStreamClose(s, &out);
    std::vector<uint8_t> b(out.start, out.start + out.length);
    GxEngineFreeMemory(out.start);
    return ok ? b : std::vector<uint8_t>{};
}

// Rolling terrains with normals, one texture set and pre-lit colours.
BenchWorlds& TheWorlds() {
    static BenchWorlds w = [] {
        BenchWorlds b;
        if (!gx_bench::TheEngine().ok) return b;
        GpMtlArray mats;
        GpMtlArrayInit(&mats);
        GpMtl* m = GpMtlNew();
        GpMtlArrayAppend(&mats, m);
        GpMtlDispose(m);
        for (int k = 0; k < kWorlds; ++k) {
            std::vector<GxV3d> pos;
            std::vector<GpTexCoords> uv;
            std::vector<GxRGBA> prelit;
            std::vector<GpGeomTriangle> tris;
            for (int j = 0; j <= kSide; ++j)
                for (int i = 0; i <= kSide; ++i) {
                    pos.push_back({float(i + k * kSide), 0.25f * float((i * 7 + j * 3) % 11), float(j)});
                    uv.push_back({i / 16.0f, j / 16.0f});
                    prelit.push_back({uint8_t(i), uint8_t(j), 128, 255});
                }
            for (int j = 0; j < kSide; ++j)
                for (int i = 0; i < kSide; ++i) {
                    const int a = j * (kSide + 1) + i, c = a + kSide + 1;
                    tris.push_back({{uint16_t(a), uint16_t(c), uint16_t(a + 1)}, 0});
                    tris.push_back({{uint16_t(a + 1), uint16_t(c), uint16_t(c + 1)}, 0});
                }
            GpWorldDesc d = {pos.data(),
                             int32_t(pos.size()),
                             uv.data(),
                             prelit.data(),
                             tris.data(),
                             int32_t(tris.size()),
                             &mats,
                             gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMTEXTURED | gpGEOMPRELIT,
                             kTrianglesPerSector};
            GpWorld* world = ReadWorld(Written(d));
            if (!world) continue;
            b.worlds.push_back(world);
            GpWorldVisitLeaves(
                world,
                [](GpWorldLeaf* s, void* data) {
                    static_cast<BenchWorlds*>(data)->sectors.push_back(s);
                    return s;
                },
                &b);
        }
        GpMtlArrayClear(&mats);
        // Position 12, DEC3N normal 4, colour 4, texture set 8 bytes a vertex.
        for (GpWorldLeaf* s : b.sectors) b.vertices += s->vertexCount;
        b.vertexBytes = b.vertices * 28;
        // 16-bit indices, as many as the mesh lists hold (triangle lists).
        for (GpWorldLeaf* s : b.sectors) b.indexBytes += size_t(s->meshList->totalIndices) * sizeof(uint16_t);
        b.source.assign(b.vertexBytes + b.indexBytes, 0x5A);
        b.target.assign(b.vertexBytes + b.indexBytes, 0);
        return b;
    }();
    return w;
}

// The index buffer a sector's block must hold, worked out here from its
// mesh list: each mesh's indices less its lowest, its triangles ordered by
// their indices sorted ascending (smallest first), equal ones kept in order.
std::vector<uint16_t> ExpectedIndices(const GpWorldLeaf* s) {
    std::vector<uint16_t> out;
    const GpMesh* meshes = GpMeshListMeshes(s->meshList);
    for (uint32_t m = 0; m < s->meshList->meshCount; ++m) {
        const GpMesh& mesh = meshes[m];
        const uint16_t lowest = *std::min_element(mesh.indices, mesh.indices + mesh.indexCount);
        std::vector<std::array<uint16_t, 3>> tris(mesh.indexCount / 3);
        for (size_t t = 0; t < tris.size(); ++t)
            for (int k = 0; k < 3; ++k) tris[t][k] = uint16_t(mesh.indices[3 * t + k] - lowest);
        auto key = [](const std::array<uint16_t, 3>& t) {
            std::array<uint16_t, 3> k = t;
            std::sort(k.begin(), k.end());
            return k;
        };
        std::stable_sort(tris.begin(), tris.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
        for (const auto& t : tris) out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

bool IndicesAreTheExpected(const std::vector<GpWorldLeaf*>& sectors) {
    for (GpWorldLeaf* s : sectors) {
        const GpD9InstanceHeader* h = s->resEntry ? GpD9InstanceOf(s->resEntry) : nullptr;
        const std::vector<uint16_t> want = ExpectedIndices(s);
        void* data = nullptr;
        if (!h || !h->indexBuffer || h->totalIndexCount != want.size() ||
            FAILED(h->indexBuffer->Lock(0, 0, &data, D3DLOCK_READONLY)))
            return false;
        const bool same = std::memcmp(data, want.data(), want.size() * sizeof(uint16_t)) == 0;
        h->indexBuffer->Unlock();
        if (!same) return false;
    }
    return true;
}

// Instances every sector of the worlds each iteration into a new block.
// `firstBuild` measures the level-load path: each sector's mesh list counts
// as rebuilt (its serial moves on, as an edit of the list moves it), so no
// index list kept from an earlier build may be reused and every block
// converts, sorts and bounds its meshes as at a world's first draw.
// Otherwise the blocks are built again for the same lists, as after an
// eviction from the arena or a device reset, copying the kept indices.
void InstanceWorlds(benchmark::State& state, bool firstBuild) {
    BenchWorlds& w = TheWorlds();
    if (w.sectors.empty()) {
        state.SkipWithError("no worlds");
        return;
    }
    GxRenderPipe* pipe = GpWorldLeafDefaultPipeGet();
    size_t built = 0;
    for (auto _ : state) {
        for (GpWorld* world : w.worlds) {
            world->format |= gpGEOMINSTANCEONLY;
            GxEngineInstance->currentWorld = world;
        }
        for (GpWorldLeaf* s : w.sectors) {
            GxEngineInstance->currentWorld = GpWorldOfLeaf(s);
            if (s->resEntry) GxArenaEntryFree(s->resEntry);
            if (firstBuild) ++s->meshList->serial;
            if (GxRenderPipeRun(pipe, s, GX_TRUE) && s->resEntry) ++built;
        }
    }
    GxEngineInstance->currentWorld = nullptr;
    if (built != w.sectors.size() * size_t(state.iterations())) state.SkipWithError("a sector was not instanced");
    if (!IndicesAreTheExpected(w.sectors)) state.SkipWithError("instanced indices are wrong");
    // Check the work: the last sector's first vertex is its first position.
    GpWorldLeaf* last = w.sectors.back();
    GpD9InstanceHeader* h = GpD9InstanceOf(last->resEntry);
    void* data = nullptr;
    if (FAILED(h->streams[0].buffer->Lock(h->streams[0].offset, 12, &data, D3DLOCK_READONLY)) ||
        std::memcmp(data, &last->positions[0], 12) != 0)
        state.SkipWithError("instanced vertices are wrong");
    if (data) h->streams[0].buffer->Unlock();
    if (h->streams[0].stride != 28) state.SkipWithError("unexpected vertex layout");
    size_t indexBytes = 0;
    for (GpWorldLeaf* s : w.sectors) indexBytes += size_t(GpD9InstanceOf(s->resEntry)->totalIndexCount) * 2;
    if (indexBytes != w.indexBytes) state.SkipWithError("the blocks hold another number of indices");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.vertexBytes + w.indexBytes));
    state.counters["vertices"] = double(w.vertices);
}

// A world's first instancing, as when a level is loaded.
void BM_InstanceWorldsFirstBuild(benchmark::State& state) { InstanceWorlds(state, true); }
// Goal: at most 3 x BM_MemcpySameVertexAndIndexBytes.
BENCHMARK(BM_InstanceWorldsFirstBuild)->Unit(benchmark::kMillisecond);

// The same blocks built again for unchanged mesh lists.
void BM_InstanceWorldsRebuild(benchmark::State& state) { InstanceWorlds(state, false); }
BENCHMARK(BM_InstanceWorldsRebuild)->Unit(benchmark::kMillisecond);

// The vertex writing alone: the sector instance callback (layout, static
// space, lock, element fills) over blocks whose indices are already built.
void BM_SectorVertexFills200kVertices(benchmark::State& state) {
    BenchWorlds& w = TheWorlds();
    if (w.sectors.empty()) {
        state.SkipWithError("no worlds");
        return;
    }
    GxRenderPipe* pipe = GpWorldLeafDefaultPipeGet();
    for (GpWorldLeaf* s : w.sectors) {
        GxEngineInstance->currentWorld = GpWorldOfLeaf(s);
        if (!s->resEntry) GxRenderPipeRun(pipe, s, GX_TRUE);
    }
    bool ok = true;
    for (auto _ : state) {
        for (GpWorldLeaf* s : w.sectors) {
            GxEngineInstance->currentWorld = GpWorldOfLeaf(s);
            GpD9InstanceHeader* h = GpD9InstanceOf(s->resEntry);
            GpD9VertexStream& st = h->streams[0];
            GxD9StaticVertexFree(st.stride, st.stride * h->totalVertexCount, st.buffer, st.offset);
            GxD9VertexDeclRelease(h->declaration);
            std::memset(&st, 0, sizeof st);
            h->declaration = nullptr;
            ok &= GpD9SectorInstance(s, h, GX_FALSE) != 0;
        }
    }
    GxEngineInstance->currentWorld = nullptr;
    if (!ok) state.SkipWithError("a sector was not instanced");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.vertexBytes));
}
// Goal: at most 3 x BM_MemcpySameVertexBytes.
BENCHMARK(BM_SectorVertexFills200kVertices)->Unit(benchmark::kMillisecond);

void BM_MemcpySameVertexBytes(benchmark::State& state) {
    BenchWorlds& w = TheWorlds();
    if (w.sectors.empty()) {
        state.SkipWithError("no worlds");
        return;
    }
    for (auto _ : state) {
        std::memcpy(w.target.data(), w.source.data(), w.vertexBytes);
        benchmark::ClobberMemory();
    }
    if (!std::equal(w.source.begin(), w.source.begin() + std::ptrdiff_t(w.vertexBytes), w.target.begin()))
        state.SkipWithError("memcpy did not copy");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.vertexBytes));
}
// The peer of the vertex writing alone.
BENCHMARK(BM_MemcpySameVertexBytes)->Unit(benchmark::kMillisecond);

void BM_MemcpySameVertexAndIndexBytes(benchmark::State& state) {
    BenchWorlds& w = TheWorlds();
    if (w.sectors.empty()) {
        state.SkipWithError("no worlds");
        return;
    }
    const size_t bytes = w.vertexBytes + w.indexBytes;
    for (auto _ : state) {
        std::memcpy(w.target.data(), w.source.data(), bytes);
        benchmark::ClobberMemory();
    }
    if (w.target != w.source) state.SkipWithError("memcpy did not copy");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
// The peer of the whole instancing pass.
BENCHMARK(BM_MemcpySameVertexAndIndexBytes)->Unit(benchmark::kMillisecond);

// Descriptors with lights of each kind, fog, skinning and an effect: distinct for every call.
GpD9ShaderDesc Descriptor(uint32_t i) {
    return GpD9ShaderDesc{uint8_t((1 + (i & 3)) | ((i >> 2) & 3) << 4), uint8_t(((i >> 4) & 3) | 1 << 4),
                          uint8_t(gpD9SHADERNORMALS | ((i >> 6) & 1) << 2), uint8_t(((i >> 7) & 1) | 6 << 2)};
}

void BM_ShaderGenerateAndAssemble(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) {
        state.SkipWithError("engine did not start");
        return;
    }
    GpD9ShaderCacheOpen();
    uint32_t i = 0, made = 0;
    for (auto _ : state) {
        GpD9ShaderSlots slots;
        IDirect3DVertexShader9* s = GpD9ShaderGenerate(Descriptor(i++ & 0xFF), &slots);
        if (s) {
            ++made;
            s->Release();
        }
    }
    if (made != i) state.SkipWithError("a descriptor did not assemble");
    GpD9ShaderCacheClose();
}
// No goal of its own: what a cache hit (below) saves, once per descriptor.
BENCHMARK(BM_ShaderGenerateAndAssemble)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_ShaderCacheHit(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) {
        state.SkipWithError("engine did not start");
        return;
    }
    GpD9ShaderCacheOpen();
    GpD9ShaderSlots slots;
    // 64 cached descriptors; alternating lookups miss the most-recent shortcut and search.
    std::vector<IDirect3DVertexShader9*> want;
    for (uint32_t k = 0; k < 64; ++k) want.push_back(GpD9ShaderFind(Descriptor(k), &slots));
    uint32_t i = 0;
    bool same = true;
    for (auto _ : state) {
        IDirect3DVertexShader9* s = GpD9ShaderFind(Descriptor(i & 63), &slots);
        same &= s == want[i & 63];
        ++i;
        benchmark::DoNotOptimize(s);
    }
    if (!same || want[0] == nullptr) state.SkipWithError("a hit returned another shader");
    GpD9ShaderCacheClose();
}
// Goal: under 1 microsecond a lookup.
BENCHMARK(BM_ShaderCacheHit)->Unit(benchmark::kNanosecond)->Repetitions(5);

}  // namespace
