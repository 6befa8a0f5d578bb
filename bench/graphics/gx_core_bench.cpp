// Speed of the graphics core: reading a large memory chunk stream beside
// memcpy of the same bytes, and batch point transforms through the installed
// routine beside the best plain loop; both transforms are checked against
// the generic routine. BM_BlockPoolRetie: the block pool under the world's
// sector ties as the frame sync churns them (no peer: a before and after of
// one build against another, `compare.py --against`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/gxengine.h"
#include "graphics/gxmath.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"
#include "gx_bench_engine.h"

namespace {

constexpr size_t kStreamBytes = 50u << 20;
constexpr uint32_t kChunkPayload = 64u << 10;

// 50 MB of chunks of 64 KB payload each, as a chunk-stream file holds them.
const std::vector<uint8_t>& StreamBytes() {
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b;
        b.reserve(kStreamBytes + 4096);
        uint32_t stamp = GxStreamStampEncode(gxLIBRARYVERSION, gxLIBRARYBUILD);
        while (b.size() + gxCHUNKHEADERSIZE + kChunkPayload <= kStreamBytes) {
            uint8_t h[12];
            GxPutLE32(h, 0x15);
            GxPutLE32(h + 4, kChunkPayload);
            GxPutLE32(h + 8, stamp);
            b.insert(b.end(), h, h + 12);
            b.resize(b.size() + kChunkPayload, static_cast<uint8_t>(b.size()));
        }
        return b;
    }();
    return bytes;
}

void BM_ChunkStreamRead50MB(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) {
        state.SkipWithError("engine did not start");
        return;
    }
    const std::vector<uint8_t>& src = StreamBytes();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        GxMemoryBuffer mb = {const_cast<uint8_t*>(src.data()), static_cast<uint32_t>(src.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
        uint8_t* out = dst.data();
        uint32_t length = 0;
        size_t chunks = 0;
        while (GxStreamFindChunk(s, 0x15, &length, nullptr)) {
            if (length != kChunkPayload || GxStreamReadBytes(s, out, length) != length) break;
            out += length;
            ++chunks;
        }
        GxStreamClose(s, nullptr);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        // Every chunk found and read whole.
        if (chunks * (gxCHUNKHEADERSIZE + kChunkPayload) != src.size() ||
            dst[size_t(out - dst.data()) - 1] != src[src.size() - 1]) {
            state.SkipWithError("the stream was not read whole");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
// Goal: <= 1.5x BM_Memcpy50MB.
BENCHMARK(BM_ChunkStreamRead50MB)->Unit(benchmark::kMillisecond);

void BM_Memcpy50MB(benchmark::State& state) {
    const std::vector<uint8_t>& src = StreamBytes();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
// The floor: memcpy of the same bytes.
BENCHMARK(BM_Memcpy50MB)->Unit(benchmark::kMillisecond);

constexpr int kPoints = 1000000;

struct PointData {
    std::vector<GxV3d> in, out;
    GxMatrix m;
    PointData() : in(kPoints), out(kPoints) {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> d(-100, 100);
        for (GxV3d& v : in) v = {d(rng), d(rng), d(rng)};
        GxMatrixSetIdentity(&m);
        GxV3d axis = {1, 2, 3}, t = {4, 5, 6};
        GxMatrixTurn(&m, &axis, 33, gxCOMBINEREPLACE);
        GxMatrixApplyTranslation(&m, &t, gxCOMBINEOUTER);
    }
};

PointData& Points() {
    static PointData p;
    return p;
}

// The peer: the loop a caller would write by hand, given its best chance. The
// matrix is a local copy (through a reference the compiler must assume the
// stores may change it, and cannot vectorise), the pointers are restrict and
// the loop is built at -O3 (this file is; see bench/CMakeLists.txt).
__attribute__((noinline)) void PlainMapPoints(GxV3d* __restrict out, const GxV3d* __restrict in, int n,
                                              const GxMatrix& matrix) {
    const GxMatrix m = matrix;
    for (int i = 0; i < n; ++i) {
        const GxV3d v = in[i];
        out[i].x = v.x * m.right.x + v.y * m.up.x + v.z * m.at.x + m.pos.x;
        out[i].y = v.x * m.right.y + v.y * m.up.y + v.z * m.at.y + m.pos.y;
        out[i].z = v.x * m.right.z + v.y * m.up.z + v.z * m.at.z + m.pos.z;
    }
}

// A transform agrees with the reference when each coordinate lies within
// 4 float epsilons of the sum of its terms' magnitudes (|x r| + |y u| +
// |z a| + |p|): what rounding allows any order of the three sums, fused
// multiply-adds included (a -march=native build fuses the peer's loop),
// while a wrong or missing term is off by a whole term. False (and the first
// difference in `why`) when it does not.
bool SameResults(const std::vector<GxV3d>& got, const std::vector<GxV3d>& reference, size_t n, const GxMatrix& m,
                 const std::vector<GxV3d>& in, std::string* why) {
    const float rows[4][3] = {{m.right.x, m.right.y, m.right.z},
                              {m.up.x, m.up.y, m.up.z},
                              {m.at.x, m.at.y, m.at.z},
                              {m.pos.x, m.pos.y, m.pos.z}};
    for (size_t i = 0; i < n; ++i) {
        const float a[3] = {got[i].x, got[i].y, got[i].z}, b[3] = {reference[i].x, reference[i].y, reference[i].z};
        for (int k = 0; k < 3; ++k) {
            const float terms = std::fabs(in[i].x * rows[0][k]) + std::fabs(in[i].y * rows[1][k]) +
                                std::fabs(in[i].z * rows[2][k]) + std::fabs(rows[3][k]);
            if (!(std::fabs(a[k] - b[k]) <= 4.0f * FLT_EPSILON * terms)) {
                *why = "point " + std::to_string(i) + " differs: " + std::to_string(a[k]) + " against " +
                       std::to_string(b[k]);
                return false;
            }
        }
    }
    return true;
}

// Each transform benchmark fills its own output.
std::vector<GxV3d>& InstalledOut() {
    static std::vector<GxV3d> out(kPoints);
    return out;
}
std::vector<GxV3d>& PlainOut() {
    static std::vector<GxV3d> out(kPoints);
    return out;
}

void CheckAgainstReference(benchmark::State& state, const std::vector<GxV3d>& got, int n) {
    // The reference: the generic routine, one point at a time.
    PointData& p = Points();
    static std::vector<GxV3d> reference = [&p] {
        std::vector<GxV3d> r(kPoints);
        GxV3dGenericMapPoints(r.data(), p.in.data(), kPoints, &p.m);
        return r;
    }();
    std::string why;
    if (!SameResults(got, reference, size_t(n), p.m, p.in, &why)) state.SkipWithError(why.c_str());
}

void BM_MapPointsInstalled(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) {
        state.SkipWithError("engine did not start");
        return;
    }
    if (GxV3dInstalledMapPoints() == GxV3dGenericMapPoints) {
        state.SkipWithError("the driver installed no routine of its own");
        return;
    }
    PointData& p = Points();
    std::vector<GxV3d>& out = InstalledOut();
    const int n = int(state.range(0));
    for (auto _ : state) {
        GxV3dMapPoints(out.data(), p.in.data(), n, &p.m);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CheckAgainstReference(state, out, n);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
// 16 K points stay in the caches (the arithmetic); 1 M do not (memory).
// Goal: at most 1.0 x BM_MapPointsPlainLoop at the same count.
BENCHMARK(BM_MapPointsInstalled)->Arg(16384)->Arg(kPoints)->Unit(benchmark::kMicrosecond);

void BM_MapPointsPlainLoop(benchmark::State& state) {
    PointData& p = Points();
    std::vector<GxV3d>& out = PlainOut();
    const int n = int(state.range(0));
    for (auto _ : state) {
        PlainMapPoints(out.data(), p.in.data(), n, p.m);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CheckAgainstReference(state, out, n);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
// The peer of BM_MapPointsInstalled.
BENCHMARK(BM_MapPointsPlainLoop)->Arg(16384)->Arg(kPoints)->Unit(benchmark::kMicrosecond);

// Members each holding four entries of a pool laid out as the world's atomic
// ties (48-byte entries, 256 a block, aligned to 16), as many members as the
// argument; an iteration re-ties one member picked at random: its four
// entries go back, four are taken. Checks that the members' entries stay
// distinct.
void BM_BlockPoolRetie(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) {
        state.SkipWithError("engine did not start");
        return;
    }
    const int kTies = 4;
    const size_t members = static_cast<size_t>(state.range(0));
    GxBlockPool* pool = GxBlockPoolNew(48, 256, 16, gxHINTGLOBAL);
    std::vector<void*> held(members * kTies);
    for (void*& e : held) e = GxBlockPoolTake(pool, gxHINTOBJECT);
    std::mt19937 rng(2102);
    std::vector<uint32_t> picks(1u << 16);
    for (uint32_t& p : picks) p = static_cast<uint32_t>(rng() % members);
    size_t k = 0;
    for (auto _ : state) {
        void** ties = &held[picks[k++ & 0xffff] * kTies];
        for (int j = 0; j < kTies; ++j) GxBlockPoolGive(pool, ties[j]);
        for (int j = 0; j < kTies; ++j) ties[j] = GxBlockPoolTake(pool, gxHINTOBJECT);
    }
    std::vector<void*> sorted(held);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() || !sorted.front())
        state.SkipWithError("an entry was handed out twice");
    state.counters["blocks"] = GxBlockPoolBlockCount(pool);
    GxBlockPoolDispose(pool);
}
BENCHMARK(BM_BlockPoolRetie)->ArgName("members")->Arg(1000)->Arg(10000)->Unit(benchmark::kNanosecond);

}  // namespace
