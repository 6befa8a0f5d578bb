// Processor tests and the SSE transform routines against the library's own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/gxd3d9.h"
#include "d3d9/gxd3d9cpu.h"
#include "graphics/gxengine.h"
#include "graphics/gxmath.h"
#include "platform/cpu.h"
#include "platform/d3d9_standin.h"

namespace {

// Feeds made-up CPUID answers to the feature probes and to engine start-up, and holds two sets of
// SSE transform routines to the results of the generic ones. The three globals are the pretend
// processor: Fake fills them and installs FakeCpuid, which reads them back whenever a leaf is
// asked for. The transform tests leave the override alone and call both routine sets directly
// through kSets. The last test joins the two halves, checking which set a full engine start
// installs for each pretend processor.
uint32_t g_leaf1Edx = 0;
uint32_t g_maxExtended = 0;
uint32_t g_ext1Edx = 0;

// Registers are zeroed first, so a refused leaf returns false with no stale bits. Leaf 0x80000001
// answers only if the reported highest extended leaf reaches it, as on a real processor; a probe
// has to respect that limit to get the right answer.
bool FakeCpuid(uint32_t leaf, uint32_t regs[4]) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 1) {
        regs[3] = g_leaf1Edx;
        return true;
    }
    if (leaf == 0x80000000u) {
        regs[0] = g_maxExtended;
        return true;
    }
    if (leaf == 0x80000001u && g_maxExtended >= leaf) {
        regs[3] = g_ext1Edx;
        return true;
    }
    return false;
}

class D9CpuTest : public ::testing::Test {
protected:
    // The override is process-wide state, so it is removed after each test; otherwise later tests
    // would go on seeing the last pretend processor.
    void TearDown() override { PlatformSetCpuidOverride(nullptr); }
    void Fake(uint32_t edx, uint32_t maxExt, uint32_t extEdx) {
        g_leaf1Edx = edx;
        g_maxExtended = maxExt;
        g_ext1Edx = extEdx;
        PlatformSetCpuidOverride(FakeCpuid);
    }
};

TEST_F(D9CpuTest, FeatureBitsOnATableOfProcessors) {
    struct Case {
        uint32_t edx, maxExt, extEdx;
        int32_t mmx, sse, sse2, now;
    };
    // Columns are leaf 1 EDX, highest extended leaf and extended EDX, then the expected MMX, SSE,
    // SSE2 and 3DNow! answers. Bits 23, 25 and 26 of EDX stand for the first three, extended bit
    // 31 for 3DNow!. The last row sets that bit but stops at leaf 0x80000000, so the answer must
    // still be 0.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0},
        {1u << 23, 0, 0, 1, 0, 0, 0},
        {1u << 25, 0, 0, 0, 1, 0, 0},
        {1u << 26, 0, 0, 0, 1, 1, 0},  // SSE2 alone counts as SSE
        {(1u << 25) | (1u << 26), 0x80000001u, 1u << 31, 0, 1, 1, 1},
        {0, 0x80000000u, 1u << 31, 0, 0, 0, 0},  // no leaf above 0x80000000
    };
    for (const Case& c : cases) {
        Fake(c.edx, c.maxExt, c.extEdx);
        EXPECT_EQ(GxD9CpuidMmx(), c.mmx) << std::hex << c.edx;
        EXPECT_EQ(GxD9CpuidSse(), c.sse) << std::hex << c.edx;
        EXPECT_EQ(GxD9CpuidSse2(), c.sse2) << std::hex << c.edx;
        EXPECT_EQ(GxD9Cpuid3DNow(), c.now) << std::hex << c.edx;
    }
}

GxMatrix Sample() {
    GxMatrix m{};
    m.right = {0.5f, -1.25f, 2.0f};
    m.up = {3.0f, 0.25f, -0.75f};
    m.at = {-1.5f, 4.0f, 0.125f};
    m.pos = {10.0f, -20.0f, 30.5f};
    m.flags = 0;
    return m;
}

// One set's single and counted routines for points and vectors, so a test can loop over the sets;
// the name labels failures.
struct RoutineSet {
    const char* name;
    GxV3dMapPointFn point;
    GxV3dMapPointsFn points;
    GxV3dMapVectorFn vector;
    GxV3dMapVectorsFn vectors;
};

const RoutineSet kSets[] = {
    {"A", GxD9SseTransformPointA, GxD9SseTransformPointsA, GxD9SseTransformVectorA, GxD9SseTransformVectorsA},
    {"B", GxD9SseTransformPointB, GxD9SseTransformPointsB, GxD9SseTransformVectorB, GxD9SseTransformVectorsB},
};

TEST_F(D9CpuTest, SseRoutinesMatchTheGenericOnesAlignedUnalignedAndInPlace) {
    // Room for a matrix starting up to 8 bytes past a 16-byte boundary: 64 + 8 = 72 of the 84
    // bytes are used at most.
    alignas(16) unsigned char storage[64 + 16 + 4];
    GxMatrix base = Sample();
    // Eleven points: two runs of four and three left over.
    std::vector<GxV3d> in = {{0, 0, 0},    {1, 2, 3},       {-4.5f, 0.5f, 7},  {1e3f, -1e-3f, 2.5f},
                             {-1, -1, -1}, {8, -16, 0.25f}, {3e-4f, 5e4f, -2}, {0.5f, 0.5f, 0.5f},
                             {-7, 6, -5},  {2, 0, -9},      {1e-2f, -3, 4}};
    for (const RoutineSet& set : kSets) {
        SCOPED_TRACE(set.name);
        // Offset 0 gives a 16-byte aligned matrix, while 4 and 8 break that alignment but keep the
        // floats on 4-byte boundaries. An aligned SSE load from the matrix would fault on the
        // latter two.
        for (size_t misalign : {size_t(0), size_t(4), size_t(8)}) {
            GxMatrix* m = reinterpret_cast<GxMatrix*>(storage + misalign);
            std::memcpy(m, &base, sizeof(base));
            // A flags word that is no valid float must not disturb the result.
            m->flags = 0xFFFFFFFFu;
            // This pattern is a NaN, as is the flags word. If a fourth-column word leaked into x,
            // y or z, the result would be NaN and compare unequal to everything.
            m->pad1 = m->pad2 = m->pad3 = 0x7FC00001u;
            std::vector<GxV3d> want(in.size()), got(in.size()), wantV(in.size()), gotV(in.size());
            // The expected values come from base, whose flags and pad words are still zero, not
            // from the spoiled copy in m.
            GxV3dGenericMapPoints(want.data(), in.data(), int32_t(in.size()), &base);
            GxV3dGenericMapVectors(wantV.data(), in.data(), int32_t(in.size()), &base);
            set.points(got.data(), in.data(), int32_t(in.size()), m);
            set.vectors(gotV.data(), in.data(), int32_t(in.size()), m);
            for (size_t i = 0; i < in.size(); ++i) {
                EXPECT_FLOAT_EQ(got[i].x, want[i].x);
                EXPECT_FLOAT_EQ(got[i].y, want[i].y);
                EXPECT_FLOAT_EQ(got[i].z, want[i].z);
                EXPECT_FLOAT_EQ(gotV[i].x, wantV[i].x);
                EXPECT_FLOAT_EQ(gotV[i].y, wantV[i].y);
                EXPECT_FLOAT_EQ(gotV[i].z, wantV[i].z);
                // The single routines are compared with the same expected arrays, on one component
                // each: z for the point, y for the vector.
                GxV3d one;
                set.point(&one, &in[i], m);
                EXPECT_FLOAT_EQ(one.z, want[i].z);
                set.vector(&one, &in[i], m);
                EXPECT_FLOAT_EQ(one.y, wantV[i].y);
            }
            // Source and destination are the same array here, so a routine must read a point, or a
            // whole run of four, before storing over it.
            std::vector<GxV3d> inplace = in;
            set.points(inplace.data(), inplace.data(), int32_t(inplace.size()), m);
            for (size_t i = 0; i < in.size(); ++i) EXPECT_FLOAT_EQ(inplace[i].x, want[i].x);
        }
    }
}

// Many points whose terms round and cancel: every set gives the generic
// routine's floats to the bit, in runs and one at a time (a build that
// fused products into sums differently on either side would not).
TEST_F(D9CpuTest, SseRoutinesGiveTheGenericResultsToTheBit) {
    GxMatrix m = Sample();
    m.right = {0.3f, -1.7f, 2.1f};
    m.pos = {1.1f, -2.3f, 0.7f};
    // 4099 is 4 * 1024 + 3, so the counted routines also meet a remainder of three after the runs
    // of four.
    std::vector<GxV3d> in(4099);
    uint32_t seed = 12345;
    auto next = [&seed] {
        // The unsigned product wraps modulo 2^32, which is well defined, and the fixed seed gives
        // the same points on every run. The top 24 bits less 2^23 fit a float exactly, so the
        // inputs carry no rounding of their own.
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 16);  // -128..128 in steps of 1/65536
    };
    for (GxV3d& v : in) v = {next(), next(), next()};
    std::vector<GxV3d> want(in.size()), wantV(in.size());
    GxV3dGenericMapPoints(want.data(), in.data(), int32_t(in.size()), &m);
    GxV3dGenericMapVectors(wantV.data(), in.data(), int32_t(in.size()), &m);
    for (const RoutineSet& set : kSets) {
        std::vector<GxV3d> got(in.size()), gotV(in.size());
        set.points(got.data(), in.data(), int32_t(in.size()), &m);
        set.vectors(gotV.data(), in.data(), int32_t(in.size()), &m);
        // Comparing bytes is stricter than EXPECT_FLOAT_EQ, which allows 4 units in the last
        // place: even +0 against -0 counts. Differences are summed so that a bad set gives one
        // failure instead of thousands.
        int differing = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            GxV3d one;
            set.point(&one, &in[i], &m);
            differing += std::memcmp(&got[i], &want[i], sizeof(GxV3d)) != 0;
            differing += std::memcmp(&gotV[i], &wantV[i], sizeof(GxV3d)) != 0;
            differing += std::memcmp(&one, &want[i], sizeof(GxV3d)) != 0;
        }
        EXPECT_EQ(differing, 0) << set.name;
    }
}

TEST_F(D9CpuTest, RoutinesWriteTwelveBytesPerVectorAndNothingForCountZero) {
    GxMatrix m = Sample();
    for (const RoutineSet& set : kSets) {
        // Two vectors fill out[0] to out[5]. A 16-byte store of the second one, starting at
        // out[3], would spill into out[6] and overwrite the -7 mark.
        float out[8];
        for (float& f : out) f = -7.0f;
        GxV3d in[2] = {{1, 2, 3}, {4, 5, 6}};
        set.points(reinterpret_cast<GxV3d*>(out), in, 2, &m);
        EXPECT_EQ(out[6], -7.0f) << set.name;
        EXPECT_EQ(out[7], -7.0f) << set.name;
        for (float& f : out) f = -7.0f;
        set.vectors(reinterpret_cast<GxV3d*>(out), in, 0, &m);
        set.points(reinterpret_cast<GxV3d*>(out), in, 0, &m);
        for (float f : out) EXPECT_EQ(f, -7.0f) << set.name;
    }
}

// Finalize installs the routine set the processor calls for.
TEST_F(D9CpuTest, FinalizeInstallsTheSetForTheProcessor) {
    struct Case {
        uint32_t edx, maxExt, extEdx;
        GxV3dMapPointFn expected;
    };
    const Case cases[] = {
        {(1u << 25) | (1u << 26), 0x80000000u, 0, GxD9SseTransformPointB},
        {(1u << 25) | (1u << 26), 0x80000001u, 1u << 31, GxD9SseTransformPointA},  // with 3DNow!: set A
        {1u << 25, 0, 0, GxD9SseTransformPointA},
        {0, 0, 0, GxX87MapPoint},
    };
    for (const Case& c : cases) {
        // The pretend processor has to be in place before the engine comes up, since the choice of
        // routines is made on the way to a started engine.
        Fake(c.edx, c.maxExt, c.extEdx);
        ksd3d::ResetAll();
        ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
        GxEngineOpenArgs args{nullptr};
        ASSERT_TRUE(GxEngineOpen(&args));
        // Read before the start, so that the state after the halt can be compared with what the
        // thread had to begin with.
        uint32_t mxcsr = PlatformGetMxcsr();
        ASSERT_TRUE(GxEngineStart());
        EXPECT_EQ(GxV3dInstalledMapPoint(), c.expected) << std::hex << c.edx;
        EXPECT_EQ(GxMatrixInstalledMultiply(), GxX87MatrixProduct);
        // Bit 15 of MXCSR is flush to zero. Testing edx != 0 works as "has SSE" only because each
        // non-zero row sets bit 25; an MMX-only row would need a different condition.
        EXPECT_EQ((PlatformGetMxcsr() & 0x8000) != 0, c.edx != 0) << "flush to zero with SSE only";
        ASSERT_TRUE(GxEngineHalt());
        EXPECT_EQ(PlatformGetMxcsr() & 0x8000, mxcsr & 0x8000) << "stop clears it again";
        ASSERT_TRUE(GxEngineShut());
        ASSERT_TRUE(GxEngineFinish());
        EXPECT_EQ(ksd3d::LiveObjectCount(), 0);
    }
}

}  // namespace
