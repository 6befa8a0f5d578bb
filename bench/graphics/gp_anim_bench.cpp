// 200 skeletons of 30 nodes, each frame: every interpolator advanced by a
// frame's time and every node matrix rebuilt. Ours: the keyframe toolkit and
// the hierarchy update. Peer: a straightforward GLM loop over the same keys
// doing the same slerps and matrix products, with its own key cursors. The
// last frame of every skeleton is checked on both sides.
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <type_traits>
#include <vector>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include "graphics/gphanim.h"
#include "gx_bench_engine.h"

namespace {

constexpr int kSkeletons = 200;
constexpr int kNodes = 30;
constexpr int kKeys = 12;  // per node, over one second
constexpr float kFrame = 1.0f / 60.0f;

struct NodeKeys {
    std::vector<float> time;
    std::vector<glm::quat> q;
    std::vector<glm::vec3> t;
};

struct Rig {
    std::vector<NodeKeys> keys;  // kNodes
    std::vector<int32_t> parent, flags;
    GtAnimAnimation* anim = nullptr;
    bool ok = false;
};

// Node flags of a skeleton: a spine of 6 with four limbs of 6 hanging from it.
void Layout(Rig& rig) {
    // Depth-first: spine 0..5, then limbs 6..11, 12..17, 18..23, 24..29, each hanging from spine node 5.
    for (int i = 0; i < kNodes; ++i) {
        int limbNode = i >= 6 ? (i - 6) % 6 : -1;
        int limb = i >= 6 ? (i - 6) / 6 : -1;
        rig.parent.push_back(i == 0 ? -1 : (limbNode == 0 ? 5 : i - 1));
        int32_t f = 0;
        if (limbNode == 5) f |= gpHANIMPOPPARENTMATRIX;
        if (limbNode == 0 && limb < 3) f |= gpHANIMPUSHPARENTMATRIX;
        rig.flags.push_back(f);
    }
}

Rig& TheRig() {
    static Rig rig;
    static bool made = false;
    if (made) return rig;
    made = true;
    if (!gx_bench::TheEngine().ok) return rig;
    Layout(rig);
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(-1, 1);
    rig.keys.resize(kNodes);
    for (NodeKeys& k : rig.keys)
        for (int j = 0; j < kKeys; ++j) {
            k.time.push_back(j / float(kKeys - 1));
            k.q.push_back(glm::angleAxis(u(rng) * 2.5f, glm::normalize(glm::vec3(u(rng), u(rng), u(rng) + 1.5f))));
            k.t.push_back({u(rng), 1 + u(rng), u(rng)});
        }
    // The toolkit's layout: first keys, second keys, then by predecessor time (node order on ties).
    rig.anim = GtAnimAnimationNew(gpHANIMKEYFRAMETYPEID, kNodes * kKeys, 0, 1.0f);
    if (!rig.anim) return rig;
    auto* out = static_cast<GpHAnimQuatKeyFrame*>(rig.anim->pFrames);
    std::vector<std::vector<int>> slot(kNodes, std::vector<int>(kKeys));
    int n = 0;
    for (int j = 0; j < kKeys; ++j)
        for (int i = 0; i < kNodes; ++i) {
            const NodeKeys& k = rig.keys[i];
            slot[i][j] = n;
            out[n] = {j ? &out[slot[i][j - 1]] : nullptr,
                      k.time[j],
                      {k.q[j].x, k.q[j].y, k.q[j].z, k.q[j].w},
                      {k.t[j].x, k.t[j].y, k.t[j].z}};
            ++n;
        }
    rig.ok = true;
    return rig;
}

// The node matrices of one skeleton at time T, evaluated from the key lists
// with GLM from scratch (no cursors): what both sides are checked against.
void Reference(const Rig& rig, float T, glm::mat4* world) {
    for (int i = 0; i < kNodes; ++i) {
        const NodeKeys& k = rig.keys[i];
        int j = 0;
        while (j + 2 < kKeys && k.time[j + 1] <= T) ++j;
        float u = (T - k.time[j]) / (k.time[j + 1] - k.time[j]);
        glm::quat a = k.q[j], b = k.q[j + 1];
        if (glm::dot(a, b) < 0) b = -b;
        glm::quat q = glm::dot(a, b) >= 0.999f ? a * (1 - u) + b * u : glm::slerp(a, b, u);
        glm::mat4 l = glm::mat4_cast(q);
        l[3] = glm::vec4(glm::mix(k.t[j], k.t[j + 1], u), 1);
        world[i] = rig.parent[i] < 0 ? l : world[rig.parent[i]] * l;
    }
}

// Every node's 4x3 part within 1e-3 of the reference (row c of ours is column c of GLM's).
template <typename Get>
bool MatchesReference(const Rig& rig, float T, Get get) {
    glm::mat4 ref[kNodes];
    Reference(rig, T, ref);
    for (int i = 0; i < kNodes; ++i)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 3; ++r)
                if (!(std::fabs(get(i, c, r) - ref[i][c][r]) <= 1e-3f)) return false;
    return true;
}

void BM_Skeletons_Ours(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("rig not built");
        return;
    }
    std::vector<GpHAnimHierarchy*> h(kSkeletons);
    for (int s = 0; s < kSkeletons; ++s) {
        h[s] = GpHAnimHierarchyNew(kNodes, rig.flags.data(), nullptr, 0, sizeof(GpHAnimInterpFrame));
        GpHAnimHierarchySetCurrentAnim(h[s], rig.anim);
        GtAnimInterpolatorAdvanceTime(h[s]->currentAnim, 0.013f * s);  // every skeleton at its own phase
    }
    for (auto _ : state) {
        for (int s = 0; s < kSkeletons; ++s) {
            GtAnimInterpolatorAdvanceTime(h[s]->currentAnim, kFrame);
            GpHAnimHierarchyUpdateMatrices(h[s]);
        }
        benchmark::DoNotOptimize(h[0]->pMatrixArray);
    }
    // Every skeleton's last frame against the GLM evaluation of its keys at its time.
    bool same = true;
    for (int s = 0; s < kSkeletons && same; ++s)
        same = MatchesReference(rig, h[s]->currentAnim->currentTime, [&](int i, int c, int r) {
            const GxMatrix& m = h[s]->pMatrixArray[i];
            const GxV3d* rows[4] = {&m.right, &m.up, &m.at, &m.pos};
            return (&rows[c]->x)[r];
        });
    for (GpHAnimHierarchy* x : h) GpHAnimHierarchyDelete(x);
    if (!same) {
        state.SkipWithError("node matrices differ from the GLM evaluation");
        return;
    }
    state.SetItemsProcessed(state.iterations() * kSkeletons * kNodes);
}
// Goal: <= 1.0x BM_Skeletons_Glm (200 skeletons of 30 nodes a frame).
BENCHMARK(BM_Skeletons_Ours)->Unit(benchmark::kMicrosecond);

// A node pose as rotation and translation only: GLM's 3x3 product and one
// matrix-vector product instead of a full 4x4 product.
struct Affine {
    glm::mat3 r;
    glm::vec3 t;
};

// The peer: per node a key cursor moved forward, GLM slerp and mix, the
// quaternion to a matrix and the product with the parent's matrix, either
// full 4x4 matrices (Glm) or rotation and translation (GlmAffine, the same
// arithmetic as ours). The keys are a flat local copy (one node's times,
// rotations and translations side by side) and the file is compiled -O3, so
// the compiler sees plain arrays.
template <bool kAffine>
void SkeletonsGlm(benchmark::State& state) {
    using Pose = std::conditional_t<kAffine, Affine, glm::mat4>;
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("rig not built");
        return;
    }
    struct FlatKeys {
        float time[kKeys];
        glm::quat q[kKeys];
        glm::vec3 t[kKeys];
    };
    std::vector<FlatKeys> keys(kNodes);
    int parent[kNodes];
    for (int i = 0; i < kNodes; ++i) {
        parent[i] = rig.parent[i];
        for (int j = 0; j < kKeys; ++j) {
            keys[i].time[j] = rig.keys[i].time[j];
            keys[i].q[j] = rig.keys[i].q[j];
            keys[i].t[j] = rig.keys[i].t[j];
        }
    }
    struct Skeleton {
        float time;
        int cursor[kNodes];
        Pose world[kNodes];
    };
    std::vector<Skeleton> sk(kSkeletons);
    for (int s = 0; s < kSkeletons; ++s) {
        // The same phase as ours, wrapped into the animation the same way.
        float t = 0.013f * s;
        while (t > 1.0f) t -= 1.0f;
        sk[s].time = t;
        for (int& c : sk[s].cursor) c = 0;
    }
    for (auto _ : state) {
        for (Skeleton& s : sk) {
            s.time += kFrame;
            if (s.time > 1.0f) {
                s.time -= 1.0f;
                for (int& c : s.cursor) c = 0;
            }
            for (int i = 0; i < kNodes; ++i) {
                const FlatKeys& k = keys[i];
                int& j = s.cursor[i];
                while (j + 2 < kKeys && k.time[j + 1] <= s.time) ++j;
                float u = (s.time - k.time[j]) / (k.time[j + 1] - k.time[j]);
                glm::quat a = k.q[j], b = k.q[j + 1];
                if (glm::dot(a, b) < 0) b = -b;
                glm::quat q = glm::slerp(a, b, u);
                if constexpr (kAffine) {
                    Affine l = {glm::mat3_cast(q), glm::mix(k.t[j], k.t[j + 1], u)};
                    if (parent[i] < 0) {
                        s.world[i] = l;
                    } else {
                        const Affine& p = s.world[parent[i]];
                        s.world[i] = {p.r * l.r, p.r * l.t + p.t};
                    }
                } else {
                    glm::mat4 l = glm::mat4_cast(q);
                    l[3] = glm::vec4(glm::mix(k.t[j], k.t[j + 1], u), 1);
                    s.world[i] = parent[i] < 0 ? l : s.world[parent[i]] * l;
                }
            }
        }
        benchmark::DoNotOptimize(sk.data());
    }
    // Every skeleton's last frame against the same evaluation as ours.
    for (const Skeleton& s : sk)
        if (!MatchesReference(rig, s.time, [&](int i, int c, int r) {
                if constexpr (kAffine)
                    return c < 3 ? s.world[i].r[c][r] : s.world[i].t[r];
                else
                    return s.world[i][c][r];
            })) {
            state.SkipWithError("GLM loop's matrices differ from the evaluation");
            return;
        }
    state.SetItemsProcessed(state.iterations() * kSkeletons * kNodes);
}
void BM_Skeletons_Glm(benchmark::State& state) { SkeletonsGlm<false>(state); }
void BM_Skeletons_GlmAffine(benchmark::State& state) { SkeletonsGlm<true>(state); }
// The peer: a plain GLM loop doing the same slerps and matrix products.
BENCHMARK(BM_Skeletons_Glm)->Unit(benchmark::kMicrosecond);
// A second form of the peer (affine products), reported beside it.
BENCHMARK(BM_Skeletons_GlmAffine)->Unit(benchmark::kMicrosecond);

}  // namespace
