// Speed of the graphics core: reading a large memory chunk stream beside
// memcpy of the same bytes, and batch point transforms through the installed
// routine beside a plain loop.
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>
#include "graphics/gxengine.h"
#include "graphics/gxmath.h"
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
        while (GxStreamFindChunk(s, 0x15, &length, nullptr)) {
            GxStreamReadBytes(s, out, length);
            out += length;
        }
        GxStreamClose(s, nullptr);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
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

void BM_MapPointsInstalled1M(benchmark::State& state) {
    if (!gx_bench::TheEngine().ok) {
        state.SkipWithError("engine did not start");
        return;
    }
    PointData& p = Points();
    for (auto _ : state) {
        GxV3dMapPoints(p.out.data(), p.in.data(), kPoints, &p.m);
        benchmark::DoNotOptimize(p.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}
BENCHMARK(BM_MapPointsInstalled1M)->Unit(benchmark::kMillisecond);

// The plain loop: what a caller would write by hand.
void BM_MapPointsPlainLoop1M(benchmark::State& state) {
    PointData& p = Points();
    const GxMatrix& m = p.m;
    for (auto _ : state) {
        const GxV3d* in = p.in.data();
        GxV3d* out = p.out.data();
        for (int i = 0; i < kPoints; ++i) {
            const GxV3d v = in[i];
            out[i].x = v.x * m.right.x + v.y * m.up.x + v.z * m.at.x + m.pos.x;
            out[i].y = v.x * m.right.y + v.y * m.up.y + v.z * m.at.y + m.pos.y;
            out[i].z = v.x * m.right.z + v.y * m.up.z + v.z * m.at.z + m.pos.z;
        }
        benchmark::DoNotOptimize(p.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}
BENCHMARK(BM_MapPointsPlainLoop1M)->Unit(benchmark::kMillisecond);

}  // namespace
