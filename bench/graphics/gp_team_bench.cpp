// Bone palettes of a 16-player crowd frame (13-node hierarchies, the sample
// character's size). Ours: the team's palette builder for every player, in
// the vertex-shader form (three rows a bone, within the bone limit) and in
// the player-relative form (4x4, beyond it). Peer: the skin plug-in's
// builders for the same players, as its pipeline runs them once per skinned
// atomic (its vertex-shader layout, and its SSE layout with the inverse of
// the atomic's world). Same hierarchies, skin and frames; every result is
// compared with the peer's after the run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/gpteam.h"
#include "gx_bench_engine.h"
#include "plugins/skin/gpskininternal.h"

namespace {

constexpr int kPlayers = 16;
constexpr int kNodes = 13;

struct Crowd {
    std::vector<GxFrame*> frames;
    std::vector<GpHAnimHierarchy*> hierarchies;
    std::vector<GpTeamPalette> palettes;
    std::vector<void*> blocks;
    GpSkinData skin{};
    std::vector<GxMatrix> inverseBind;
    std::vector<uint8_t> used;
    std::vector<float> peer;  // kPlayers x kNodes x 16 floats
};

GxMatrix Random(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    GxMatrix m;
    std::memset(&m, 0, sizeof m);
    GxV3d axis = {u(rng), u(rng), u(rng) + 0.01f};
    GxMatrixTurn(&m, &axis, 180.0f * u(rng), gxCOMBINEREPLACE);
    m.pos = {u(rng), u(rng), u(rng)};
    m.flags = 0;
    return m;
}

Crowd& TheCrowd() {
    static Crowd c;
    if (!c.frames.empty()) return c;
    if (!gx_bench::TheEngine().ok) return c;
    std::mt19937 rng(22);
    int32_t flags[kNodes], ids[kNodes];
    for (int i = 0; i < kNodes; ++i) {
        flags[i] = i == kNodes - 1 ? gpHANIMPOPPARENTMATRIX : 0;
        ids[i] = i + 1;
    }
    for (int i = 0; i < kNodes; ++i) c.inverseBind.push_back(Random(rng));
    for (int i = 0; i < kNodes; ++i) c.used.push_back(uint8_t(i));
    c.skin.boneCount = kNodes;
    c.skin.usedBoneCount = kNodes;
    c.skin.usedBones = c.used.data();
    c.skin.inverseBind = c.inverseBind.data();
    for (int p = 0; p < kPlayers; ++p) {
        GxFrame* f = GxFrameCreate();
        const GxMatrix place = Random(rng);
        GxFrameApplyMatrix(f, &place, gxCOMBINEREPLACE);
        GpHAnimHierarchy* h = GpHAnimHierarchyNew(kNodes, flags, ids, 0, int32_t(sizeof(GpHAnimInterpFrame)));
        for (int i = 0; i < kNodes; ++i) h->pMatrixArray[i] = Random(rng);
        GpHAnimFrameAssignHierarchy(f, h);
        void* block = std::calloc(1, kNodes * sizeof(GxMatrix) + 15);
        c.blocks.push_back(block);
        c.palettes.push_back(
            {block, reinterpret_cast<GxMatrix*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15)), kNodes});
        c.frames.push_back(f);
        c.hierarchies.push_back(h);
    }
    c.peer.assign(size_t(kPlayers) * kNodes * 16 + 4, 0.0f);
    return c;
}

float* PeerAt(Crowd& c, int p) {
    float* base = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(c.peer.data()) + 15) & ~uintptr_t(15));
    return base + size_t(p) * kNodes * 16;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "team palette differs from the skin plug-in's: %s\n", what);
        std::abort();
    }
}

void BM_TeamPalettes(benchmark::State& state) {
    Crowd& c = TheCrowd();
    if (c.frames.empty()) return state.SkipWithError("no engine");
    const bool shader = state.range(0) != 0;
    GpTeamBoneLimitSet(shader ? 82 : 0);
    for (auto _ : state) {
        for (int p = 0; p < kPlayers; ++p)
            benchmark::DoNotOptimize(GpTeamPlayerComputePalette(&c.skin, c.frames[size_t(p)], c.hierarchies[size_t(p)],
                                                                &c.palettes[size_t(p)]));
        benchmark::ClobberMemory();
    }
    // The peer's builders on the same players, compared entry by entry.
    for (int p = 0; p < kPlayers; ++p) {
        const float* ours = reinterpret_cast<const float*>(c.palettes[size_t(p)].matrices);
        if (shader) {
            gpskin::PaletteBuildHardware(PeerAt(c, p), &c.skin, c.hierarchies[size_t(p)], nullptr);
            for (int b = 0; b < kNodes; ++b)
                for (int k = 0; k < 12; ++k)
                    Check(std::fabs(ours[16 * b + k] - PeerAt(c, p)[12 * b + k]) < 1e-4f, "shader rows");
        } else {
            GxMatrix inv;
            GxMatrixInverse(&inv, GxFrameGetLTM(c.frames[size_t(p)]));
            gpskin::PaletteBuildSSE(PeerAt(c, p), &c.skin, c.hierarchies[size_t(p)], &inv);
            for (int b = 0; b < kNodes; ++b)
                for (int r = 0; r < 4; ++r)
                    for (int k = 0; k < 3; ++k)
                        Check(std::fabs(ours[16 * b + 4 * r + k] - PeerAt(c, p)[16 * b + 4 * r + k]) < 1e-3f,
                              "relative matrices");
        }
    }
    GpTeamBoneLimitSet(0);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPlayers);
}
BENCHMARK(BM_TeamPalettes)->Arg(1)->Arg(0)->ArgNames({"shader"});

void BM_SkinPalettes(benchmark::State& state) {
    Crowd& c = TheCrowd();
    if (c.frames.empty()) return state.SkipWithError("no engine");
    const bool shader = state.range(0) != 0;
    for (auto _ : state) {
        for (int p = 0; p < kPlayers; ++p) {
            if (shader) {
                benchmark::DoNotOptimize(
                    gpskin::PaletteBuildHardware(PeerAt(c, p), &c.skin, c.hierarchies[size_t(p)], nullptr));
            } else {
                // The skin pipeline inverts the atomic's world for each draw.
                GxMatrix inv;
                GxMatrixInverse(&inv, GxFrameGetLTM(c.frames[size_t(p)]));
                benchmark::DoNotOptimize(
                    gpskin::PaletteBuildSSE(PeerAt(c, p), &c.skin, c.hierarchies[size_t(p)], &inv));
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPlayers);
}
BENCHMARK(BM_SkinPalettes)->Arg(1)->Arg(0)->ArgNames({"shader"});

}  // namespace
