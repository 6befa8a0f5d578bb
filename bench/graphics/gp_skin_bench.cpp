// Processor skinning of 50 characters x 2,000 vertices x 4 weights (30
// bones each; positions and normals written 24 bytes apart). Ours: the skin
// plug-in's SSE routine (blends the bone matrices, transforms once) and its
// portable routine (transforms by each bone, blends the points). Peer: a
// straightforward GLM loop over the same bone matrices, weights and indices
// (a 4x4 blend of the four matrices, then the point and the normal), built
// with -O3. All three start from the same bytes and every result is compared
// with the GLM loop's after the run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "plugins/skin/gpskininternal.h"

namespace {

constexpr int kCharacters = 50;
constexpr int kVertices = 2000;
constexpr int kBones = 30;
constexpr int kStride = 24;

struct Character {
    std::vector<float> weights;     // 4 per vertex
    std::vector<uint32_t> indices;  // 4 bytes per vertex
    std::vector<GxV3d> positions, normals;
    std::vector<glm::mat4> bones;  // column-vector form, for the peer
    float* x87 = nullptr;          // 64-byte transposed entries
    float* sse = nullptr;          // 64-byte row-order entries, 16-byte aligned
    std::vector<uint8_t> out;      // kVertices x kStride
};

struct Scene {
    std::vector<Character> characters;
    std::vector<float> paletteStore;
};

Scene& TheScene() {
    static Scene s;
    if (!s.characters.empty()) return s;
    std::mt19937 rng(2026);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int> bone(0, kBones - 1);
    s.paletteStore.resize(size_t(kCharacters) * 2 * kBones * 16 + 4);
    float* base = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(s.paletteStore.data()) + 15) & ~uintptr_t(15));
    s.characters.resize(kCharacters);
    for (int c = 0; c < kCharacters; ++c) {
        Character& ch = s.characters[size_t(c)];
        ch.x87 = base + size_t(2 * c) * kBones * 16;
        ch.sse = base + size_t(2 * c + 1) * kBones * 16;
        for (int b = 0; b < kBones; ++b) {
            const glm::vec3 axis = glm::normalize(glm::vec3(u(rng), u(rng), u(rng)) + glm::vec3(0.01f));
            glm::mat4 m = glm::rotate(glm::mat4(1.0f), 3.0f * u(rng), axis);
            m[3] = glm::vec4(u(rng), u(rng), u(rng), 1.0f);
            ch.bones.push_back(m);
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 4; ++k) ch.x87[16 * b + 4 * r + k] = m[k][r];
            for (int row = 0; row < 4; ++row)
                for (int k = 0; k < 4; ++k) ch.sse[16 * b + 4 * row + k] = k < 3 ? m[row][k] : 0.0f;
        }
        for (int v = 0; v < kVertices; ++v) {
            ch.positions.push_back({u(rng), u(rng), u(rng)});
            ch.normals.push_back({u(rng), u(rng), u(rng)});
            float w[4];
            float sum = 0;
            for (float& x : w) sum += (x = std::fabs(u(rng)) + 0.05f);
            for (float& x : w) x /= sum;
            std::sort(w, w + 4, [](float a, float b) { return a > b; });
            ch.weights.insert(ch.weights.end(), w, w + 4);
            ch.indices.push_back(uint32_t(bone(rng)) | uint32_t(bone(rng)) << 8 | uint32_t(bone(rng)) << 16 |
                                 uint32_t(bone(rng)) << 24);
        }
        ch.out.assign(size_t(kVertices) * kStride, 0);
    }
    return s;
}

// The peer: blend the four matrices, transform the point and the normal.
void GlmSkin(const Character& ch, uint8_t* out) {
    const glm::mat4* bones = ch.bones.data();
    for (int v = 0; v < kVertices; ++v) {
        const float* w = &ch.weights[size_t(4 * v)];
        const uint32_t i = ch.indices[size_t(v)];
        const glm::mat4 m = w[0] * bones[i & 0xFF] + w[1] * bones[(i >> 8) & 0xFF] + w[2] * bones[(i >> 16) & 0xFF] +
                            w[3] * bones[i >> 24];
        const GxV3d& p = ch.positions[size_t(v)];
        const GxV3d& n = ch.normals[size_t(v)];
        const glm::vec3 q = glm::vec3(m * glm::vec4(p.x, p.y, p.z, 1.0f));
        const glm::vec3 r = glm::vec3(m * glm::vec4(n.x, n.y, n.z, 0.0f));
        std::memcpy(out + size_t(v) * kStride, &q, 12);
        std::memcpy(out + size_t(v) * kStride + 12, &r, 12);
    }
}

// Largest difference between two output buffers.
float Diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    float worst = 0;
    for (size_t k = 0; k + 4 <= a.size(); k += 4) {
        float x, y;
        std::memcpy(&x, &a[k], 4);
        std::memcpy(&y, &b[k], 4);
        worst = std::max(worst, std::fabs(x - y));
    }
    return worst;
}

void Check(benchmark::State& state, const Scene& s, const std::vector<std::vector<uint8_t>>& reference) {
    for (int c = 0; c < kCharacters; ++c) {
        const float d = Diff(s.characters[size_t(c)].out, reference[size_t(c)]);
        if (!(d < 1e-4f)) {
            state.SkipWithError("skinned vertices differ from the GLM loop's");
            return;
        }
    }
}

std::vector<std::vector<uint8_t>> Reference() {
    Scene& s = TheScene();
    std::vector<std::vector<uint8_t>> ref(kCharacters, std::vector<uint8_t>(size_t(kVertices) * kStride));
    for (int c = 0; c < kCharacters; ++c) GlmSkin(s.characters[size_t(c)], ref[size_t(c)].data());
    return ref;
}

void Run(benchmark::State& state, gpskin::SkinFn fn, bool sse) {
    Scene& s = TheScene();
    for (Character& ch : s.characters) std::fill(ch.out.begin(), ch.out.end(), 0);
    for (auto _ : state) {
        for (Character& ch : s.characters)
            fn(kVertices, ch.weights.data(), ch.indices.data(), sse ? ch.sse : ch.x87, ch.out.data(),
               ch.positions.data(), ch.out.data() + 12, ch.normals.data(), kStride, 0);
        benchmark::ClobberMemory();
    }
    Check(state, s, Reference());
    state.SetItemsProcessed(state.iterations() * kCharacters * kVertices);
}

void BM_SkinSSE(benchmark::State& state) { Run(state, gpskin::kSSERoutines[3], true); }
// The SSE family without its 256-bit fused form (what processors without it run).
void BM_SkinSSE128(benchmark::State& state) {
    gpskin::G().noWide = true;
    Run(state, gpskin::kSSERoutines[3], true);
    gpskin::G().noWide = false;
}
void BM_SkinPortable(benchmark::State& state) { Run(state, gpskin::kX87Routines[3], false); }

void BM_SkinGlmLoop(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        for (Character& ch : s.characters) GlmSkin(ch, ch.out.data());
        benchmark::ClobberMemory();
    }
    // The peer's own result against a fresh run (its work was done).
    Check(state, s, Reference());
    state.SetItemsProcessed(state.iterations() * kCharacters * kVertices);
}

// Goal: <= 0.5x BM_SkinGlmLoop (50 characters x 2,000 vertices x 4 weights).
BENCHMARK(BM_SkinSSE)->Unit(benchmark::kMicrosecond);
// Reported beside BM_SkinSSE: the SSE routines without the 256-bit form.
BENCHMARK(BM_SkinSSE128)->Unit(benchmark::kMicrosecond);
// Reported, no goal: the portable routine.
BENCHMARK(BM_SkinPortable)->Unit(benchmark::kMicrosecond);
// The peer: a straightforward GLM loop.
BENCHMARK(BM_SkinGlmLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
