// Bone palettes in their three layouts and the processor skinning routines
// (portable and SSE families, four variants each) against a straightforward
// GLM reference on random skeletons and weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "gp_plugin_support.h"
#include "graphics/gpskin.h"
#include "plugins/skin/gpskininternal.h"

namespace skin_math_test {
namespace {

using gp_test::ToGlm;

// Random rigid transforms are kept both as GLM matrices and as engine matrices, so one skeleton
// feeds the code under test and the reference. The palette test compares each layout with
// Skeleton::Bone; the routine test then skins random vertices with those palettes and compares
// them with Reference. The palettes have to be built before the routines run, and each family
// needs its own layout. The switch noWide is global state that the routine test sets for each pass
// and clears at the end.
GxMatrix FromGlm(const glm::mat4& g) {
    GxMatrix m;
    std::memset(&m, 0, sizeof m);
    m.right = {g[0][0], g[0][1], g[0][2]};
    m.up = {g[1][0], g[1][1], g[1][2]};
    m.at = {g[2][0], g[2][1], g[2][2]};
    m.pos = {g[3][0], g[3][1], g[3][2]};
    return m;
}

// The angle lies within 3 radians either way and each translation component within reach. The
// small offset on the axis keeps normalize away from a zero vector when all three draws are near
// 0.
glm::mat4 RandomRigid(std::mt19937& rng, float reach) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const glm::vec3 axis = glm::normalize(glm::vec3(u(rng), u(rng), u(rng)) + glm::vec3(0.01f));
    glm::mat4 m = glm::rotate(glm::mat4(1.0f), 3.0f * u(rng), axis);
    m[3] = glm::vec4(reach * u(rng), reach * u(rng), reach * u(rng), 1.0f);
    return m;
}

// A random skeleton: node matrices in an aligned array, bone-space matrices, an atomic world.
struct Skeleton {
    int nodes = 0;
    // GLM copies of the matrices in matrices and bindArray, index for index; Bone computes the
    // expected values from these.
    std::vector<glm::mat4> node, bind;
    glm::mat4 world{1.0f};
    std::vector<GxMatrix> bindArray;
    GxMatrix* matrices = nullptr;
    // Owns the memory that matrices points into. The hierarchy and the skin also hold raw pointers
    // into this object's vectors, so a Skeleton is used in place, and the vectors must not be
    // resized after construction.
    std::vector<uint8_t> matrixStore;
    std::vector<GpHAnimNodeEntry> entries;
    GpHAnimHierarchy h{};
    GpSkinData skin{};

    Skeleton(std::mt19937& rng, int n) : nodes(n) {
        // The 16 spare bytes leave room to round the start up to a multiple of 16. A buffer at
        // 0x1008 becomes 0x1017 after adding 15 and 0x1010 after masking, which uses 8 of them.
        matrixStore.resize(sizeof(GxMatrix) * size_t(n) + 16);
        uintptr_t p = (reinterpret_cast<uintptr_t>(matrixStore.data()) + 15) & ~uintptr_t(15);
        matrices = reinterpret_cast<GxMatrix*>(p);
        bindArray.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            node.push_back(RandomRigid(rng, 1.0f));
            bind.push_back(RandomRigid(rng, 1.0f));
            matrices[i] = FromGlm(node.back());
            bindArray[size_t(i)] = FromGlm(bind.back());
        }
        world = RandomRigid(rng, 1.0f);
        entries.resize(size_t(n));
        h.flags = 0;
        h.numNodes = n;
        h.pMatrixArray = matrices;
        h.pNodeInfo = entries.data();
        skin.boneCount = n;
        skin.inverseBind = bindArray.data();
    }
    // The bone matrix the palette must hold for node i (column-vector form).
    glm::mat4 Bone(int i, bool local) const {
        // With column vectors the rightmost matrix acts first: bind, then node, then the inverse
        // of the atomic's world matrix. Local node matrices leave that last step out.
        return local ? node[size_t(i)] * bind[size_t(i)] : glm::inverse(world) * node[size_t(i)] * bind[size_t(i)];
    }
    GxMatrix InverseWorld() const { return FromGlm(glm::inverse(world)); }
};

TEST(SkinPalette, EachLayoutHoldsTheBoneMatrices) {
    std::mt19937 rng(7);
    Skeleton s(rng, 40);
    const GxMatrix iw = s.InverseWorld();
    alignas(16) static float palette[gpskin::kPaletteBytes / 4];
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "local-space matrices" : "world matrices");
        // The same inverse world matrix is passed in both passes, so with the flag set the
        // builders must leave it out of the product.
        s.h.flags = local ? gpHANIMHIERARCHYLOCALSPACEMATRICES : 0;
        // Hardware: 48-byte entries, row r = (right r, up r, at r, pos r).
        std::fill(std::begin(palette), std::end(palette), 1234.0f);
        // GLM's b[c][r] is row r, column c, so the fourth float of each row is a translation. For
        // bone 2, r = 1 and c = 3 the index is 24 + 4 + 3 = 31, its y translation.
        gpskin::PaletteBuildHardware(palette, &s.skin, &s.h, &iw);
        for (int i = 0; i < s.nodes; ++i) {
            const glm::mat4 b = s.Bone(i, local);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) ASSERT_NEAR(palette[12 * i + 4 * r + c], b[c][r], 1e-5f) << i;
        }
        EXPECT_EQ(palette[12 * s.nodes], 1234.0f);  // nothing past the last node
        // x87: the same 48 bytes in 64-byte entries; the last 16 bytes are not written.
        std::fill(std::begin(palette), std::end(palette), 1234.0f);
        gpskin::PaletteBuildX87(palette, &s.skin, &s.h, &iw);
        for (int i = 0; i < s.nodes; ++i) {
            const glm::mat4 b = s.Bone(i, local);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) ASSERT_NEAR(palette[16 * i + 4 * r + c], b[c][r], 1e-5f) << i;
            for (int k = 12; k < 16; ++k) ASSERT_EQ(palette[16 * i + k], 1234.0f);
        }
        // SSE: row order, the four w words 0.
        std::fill(std::begin(palette), std::end(palette), 1234.0f);
        // Here b[row] is a whole GLM column, so each group of four floats is one basis vector and
        // the last group is the position. The x translation of bone 1 is at 16 + 12 = 28.
        gpskin::PaletteBuildSSE(palette, &s.skin, &s.h, &iw);
        for (int i = 0; i < s.nodes; ++i) {
            const glm::mat4 b = s.Bone(i, local);
            for (int row = 0; row < 4; ++row) {
                for (int c = 0; c < 3; ++c) ASSERT_NEAR(palette[16 * i + 4 * row + c], b[row][c], 1e-5f) << i;
                ASSERT_EQ(palette[16 * i + 4 * row + 3], 0.0f);
            }
        }
    }
    // A hierarchy with more nodes than the skin has bones fills only the skin's bones.
    s.skin.boneCount = 10;
    // The hierarchy still has 40 nodes, but with 10 bones the last entry written starts at float
    // 144 and float 160 must keep the fill value.
    std::fill(std::begin(palette), std::end(palette), 1234.0f);
    gpskin::PaletteBuildSSE(palette, &s.skin, &s.h, &iw);
    EXPECT_NE(palette[16 * 9], 1234.0f);
    EXPECT_EQ(palette[16 * 10], 1234.0f);
}

// Reference skinning of one vertex by the variant's rules, in double precision.
void Reference(int variant, const float* w, uint32_t idx, uint8_t used0, const std::vector<glm::dmat4>& bones,
               const GxV3d& p, const GxV3d& n, glm::dvec3* po, glm::dvec3* no) {
    // The fourth component is 1 for the position and 0 for the normal, so translation moves only
    // the position. The blended normal is not renormalised.
    const glm::dvec4 P(p.x, p.y, p.z, 1.0), N(n.x, n.y, n.z, 0.0);
    // Bone k is byte k of the packed index, lowest first: 0x04030201 with k = 2 gives bone 3.
    auto bone = [&](int k) { return bones[(idx >> (8 * k)) & 0xFF]; };
    glm::dmat4 m(0.0);
    // Variant 0 ignores weights and indices, and variant 1 takes the first bone at full weight. A
    // first weight of 1 or more does the same in the blending variants.
    if (variant == 0) {
        m = bones[used0];
    } else if (variant == 1 || w[0] >= 1.0f) {
        m = bone(0);
    } else {
        m = double(w[0]) * bone(0) + double(w[1]) * bone(1);
        // A zero third weight ends the list even if the fourth is not zero, and the sum is not
        // rescaled. Weights 0.5, 0.3, 0, 0.2 therefore blend with a total of only 0.8.
        if (variant == 3 && w[2] > 0.0f) {
            m += double(w[2]) * bone(2);
            if (w[3] > 0.0f) m += double(w[3]) * bone(3);
        }
    }
    *po = glm::dvec3(m * P);
    *no = glm::dvec3(m * N);
}

TEST(SkinRoutines, BothFamiliesAgreeWithTheReferenceInEveryVariant) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const int bones = 60, V = 2000;
    Skeleton s(rng, bones);
    const GxMatrix iw = s.InverseWorld();
    alignas(16) static float x87[gpskin::kPaletteBytes / 4], sse[gpskin::kPaletteBytes / 4];
    gpskin::PaletteBuildX87(x87, &s.skin, &s.h, &iw);
    gpskin::PaletteBuildSSE(sse, &s.skin, &s.h, &iw);
    std::vector<glm::dmat4> ref;
    for (int i = 0; i < bones; ++i) ref.push_back(glm::dmat4(s.Bone(i, false)));

    std::vector<GxV3d> pos(V), nrm(V);
    std::vector<float> weights(4 * size_t(V));
    std::vector<uint32_t> idx(V);
    std::uniform_int_distribution<int> pick(0, bones - 1);
    for (int v = 0; v < V; ++v) {
        pos[size_t(v)] = {u(rng), u(rng), u(rng)};
        nrm[size_t(v)] = {u(rng), u(rng), u(rng)};
        float* w = &weights[4 * size_t(v)];
        // Of the 2000 vertices, 400 have a single full weight, 400 have the gap in their weights
        // and 1200 have four random weights in falling order.
        const int kind = v % 5;
        if (kind == 0) {
            w[0] = 1, w[1] = w[2] = w[3] = 0;
        } else if (kind == 1) {
            w[0] = 0.5f, w[1] = 0.3f, w[2] = 0.0f, w[3] = 0.2f;  // w3 ignored after w2 = 0
        } else {
            // The 0.1 keeps the sum above zero for the division below.
            float a = std::fabs(u(rng)) + 0.1f, b = std::fabs(u(rng)), c = std::fabs(u(rng)), d = std::fabs(u(rng));
            const float sum = a + b + c + d;
            w[0] = a / sum, w[1] = b / sum, w[2] = c / sum, w[3] = d / sum;
            std::sort(w, w + 4, [](float x, float y) { return x > y; });
        }
        idx[size_t(v)] =
            uint32_t(pick(rng)) | uint32_t(pick(rng)) << 8 | uint32_t(pick(rng)) << 16 | uint32_t(pick(rng)) << 24;
    }
    const uint8_t used0 = 17;
    // Output: position, normal 12 bytes after; with stride 32 the last 8 bytes of each vertex must stay
    // untouched, with stride 24 nothing past the last vertex.
    for (const int stride : {32, 24}) {
        for (int variant = 0; variant < 4; ++variant) {
            for (int family = 0; family < 3; ++family) {
                SCOPED_TRACE(testing::Message() << "variant " << variant << " stride " << stride
                                                << (family == 0   ? " portable"
                                                    : family == 1 ? " SSE"
                                                                  : " SSE without the 256-bit form"));
                // The third family uses the same SSE table and palette as the second; only this
                // switch differs.
                gpskin::G().noWide = family == 2;
                const gpskin::SkinFn fn = family ? gpskin::kSSERoutines[variant] : gpskin::kX87Routines[variant];
                ASSERT_NE(fn, nullptr);
                // The buffer is sized for stride 32 in both cases. With stride 24 the vertices end
                // at byte 48000, and the remaining 16016 bytes must keep the fill.
                std::vector<uint8_t> out(size_t(V) * 32 + 16, 0xAB);
                // Positions and normals are interleaved in one buffer, so both outputs advance by
                // the same stride, with normals starting 12 bytes in.
                fn(V, weights.data(), idx.data(), family ? sse : x87, out.data(), pos.data(), out.data() + 12,
                   nrm.data(), stride, used0);
                double worst = 0;
                for (int v = 0; v < V; ++v) {
                    glm::dvec3 rp, rn;
                    Reference(variant, &weights[4 * size_t(v)], idx[size_t(v)], used0, ref, pos[size_t(v)],
                              nrm[size_t(v)], &rp, &rn);
                    float got[6];
                    std::memcpy(got, &out[size_t(v) * stride], 24);
                    for (int k = 0; k < 3; ++k) {
                        worst = std::max(worst, std::fabs(double(got[k]) - rp[k]));
                        worst = std::max(worst, std::fabs(double(got[3 + k]) - rn[k]));
                    }
                    for (int k = 24; k < stride; ++k) ASSERT_EQ(out[size_t(v) * stride + size_t(k)], 0xAB) << v;
                }
                for (size_t k = size_t(V) * stride; k < out.size(); ++k) ASSERT_EQ(out[k], 0xAB) << "past the end";
                EXPECT_LT(worst, 1e-5);
                // Without normals only the positions are written.
                std::vector<uint8_t> only(size_t(V) * 12 + 16, 0xCD);
                // Null normal pointers with stride 12 pack the positions tightly. A routine that
                // still wrote a normal would run over the next position or past byte 24000.
                fn(V, weights.data(), idx.data(), family ? sse : x87, only.data(), pos.data(), nullptr, nullptr, 12,
                   used0);
                EXPECT_EQ(std::memcmp(only.data(), out.data(), 12), 0);
                EXPECT_EQ(only[size_t(V) * 12], 0xCD);
            }
        }
    }
    // The switch outlives this test, so it is put back for whatever runs next in the process.
    gpskin::G().noWide = false;
}

// Variant 0 needs both a single weight and a single used bone. Two weights give variant 2 even
// with one used bone, and three or four weights share variant 3. The case with no weights and no
// used bones falls to variant 1.
TEST(SkinRoutines, TheVariantFollowsTheWeightsAndUsedBones) {
    GpSkinData s{};
    struct Case {
        int32_t w, used, variant;
    };
    for (const Case& c : {Case{1, 1, 0}, Case{1, 3, 1}, Case{0, 0, 1}, Case{2, 1, 2}, Case{3, 5, 3}, Case{4, 1, 3}}) {
        s.maxWeights = c.w;
        s.usedBoneCount = c.used;
        EXPECT_EQ(gpskin::SkinVariant(&s), c.variant) << c.w << " " << c.used;
    }
}

}  // namespace
}  // namespace skin_math_test
