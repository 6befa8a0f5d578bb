// The segment/triangle test on long slivers: a far corner must not blur the
// answer near the triangle's other end, and the answer must not depend on
// which corner the triangle's list starts with. Checked on the case a fuzzer
// found and on random slivers against an exact answer in integers.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <random>
#include "graphics/gpcollision.h"

namespace {

// Every rotation of the corners, each asked of the test.
struct RotatedAnswer {
    bool hit[3] = {false, false, false};
    float t[3] = {-1, -1, -1};
};
RotatedAnswer AskRotations(const GxV3d& s, const GxV3d& e, const GxV3d v[3]) {
    RotatedAnswer a;
    const GxV3d d = {e.x - s.x, e.y - s.y, e.z - s.z};
    for (int r = 0; r < 3; ++r)
        a.hit[r] = GpCollisionLineTriangleTest(&s, &d, &v[r], &v[(r + 1) % 3], &v[(r + 2) % 3], &a.t[r]) != 0;
    return a;
}

// The case the flat index's fuzzer found: a sliver reaching some 11,000 units
// out, and a segment passing 2.78 units beyond its short edge near the origin
// (the distance worked out in exact rationals). Moved along the sliver by 1 it
// still passes 1.1 units beyond; by 3 it crosses inside, at t = 0.6892473.
TEST(CollisionSliver, TheFuzzersSliverIsMissedInEveryCornerOrder) {
    const float far = -6328.72119140625f;
    const GxV3d v[3] = {{far, far, far}, {0x1.8b8b8ap-46f, 2.0f, 1.0f}, {3.0f, -1.0f, 3.0f}};
    const GxV3d s = {5.25f, 8.63753f, 0.75f}, e = {0x1.14c412p+2f, -2.875f, 6.375f};
    struct Case {
        float shift;  // subtracted from every coordinate of both ends
        bool hit;
        float t;
    } cases[] = {{0.0f, false, 0}, {1.0f, false, 0}, {3.0f, true, 0.6892473f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        const GxV3d s2 = {s.x - c.shift, s.y - c.shift, s.z - c.shift};
        const GxV3d e2 = {e.x - c.shift, e.y - c.shift, e.z - c.shift};
        const RotatedAnswer a = AskRotations(s2, e2, v);
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(a.hit[r], c.hit) << "rotation " << r;
            if (c.hit) {
                EXPECT_NEAR(a.t[r], c.t, 1e-6f) << "rotation " << r;
            }
        }
    }
}

// ---- the exact answer ----

typedef __int128 Wide;

// Coordinates on a grid of 1/64 within +-8192: every difference of two is an
// integer number of 64ths below 2^21, so the test's volumes are integers
// below 2^65 (in 64ths cubed) and its comparisons stay exact below 2^127.
constexpr float kGrid = 64.0f;
float Snap(float x) { return std::nearbyint(x * kGrid) / kGrid; }
GxV3d Snap(const GxV3d& v) { return {Snap(v.x), Snap(v.y), Snap(v.z)}; }

struct IV {
    Wide x, y, z;
};
IV Units(const GxV3d& v) {
    return {static_cast<Wide>(std::lrint(v.x * kGrid)), static_cast<Wide>(std::lrint(v.y * kGrid)),
            static_cast<Wide>(std::lrint(v.z * kGrid))};
}
IV Minus(const IV& a, const IV& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
IV Cross(const IV& a, const IV& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Wide Dot(const IV& a, const IV& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Wide Abs(Wide v) { return v < 0 ? -v : v; }
IV Abs(const IV& a) { return {Abs(a.x), Abs(a.y), Abs(a.z)}; }
// The sum of the products' sizes that make up Cross(a, b): what its rounding scales with.
IV CrossSize(const IV& a, const IV& b) {
    IV p = Abs(a), q = Abs(b);
    return {p.y * q.z + p.z * q.y, p.z * q.x + p.x * q.z, p.x * q.y + p.y * q.x};
}

// The edge margin as an exact fraction M / 2^E (it is a float).
struct Margin {
    Wide m;
    int e;
};
Margin EdgeMargin() {
    int exp = 0;
    const double f = std::frexp(static_cast<double>(1e-5f), &exp);  // f in [0.5, 1)
    return {static_cast<Wide>(std::ldexp(f, 24)), 24 - exp};
}

// What exact arithmetic answers: the segment meets the front face with every
// corner's weight at least -1e-5 of the determinant and the crossing at most
// 1e-5 outside the segment's ends. `clear` is false when some comparison is
// within 2^-40 of the size of the terms it is made of (there a rounding may
// tip it either way); `t` is the crossing's parameter.
struct Exact {
    bool hit;
    bool clear;
    double t;
};
Exact ExactAnswer(const GxV3d& s, const GxV3d& e, const GxV3d v[3]) {
    const IV S = Units(s), D = Minus(Units(e), S);
    const IV A = Minus(Units(v[0]), S), B = Minus(Units(v[1]), S), C = Minus(Units(v[2]), S);
    const IV bc = Cross(B, C), ca = Cross(C, A), ab = Cross(A, B);
    const IV aD = Abs(D);
    const Wide w[3] = {-Dot(D, bc), -Dot(D, ca), -Dot(D, ab)};
    const Wide size[3] = {Dot(aD, CrossSize(B, C)), Dot(aD, CrossSize(C, A)), Dot(aD, CrossSize(A, B))};
    const Wide det = w[0] + w[1] + w[2], detSize = size[0] + size[1] + size[2];
    const Wide T = -Dot(A, bc), tSize = Dot(Abs(A), CrossSize(B, C));
    const Margin mg = EdgeMargin();
    const Wide one = static_cast<Wide>(1) << mg.e;
    Exact out = {true, true, det != 0 ? static_cast<double>(T) / static_cast<double>(det) : 0.0};
    auto judge = [&](Wide lhs, Wide lhsSize) {  // lhs >= 0 wanted
        if (Abs(lhs) <= (lhsSize >> 40)) out.clear = false;
        if (lhs < 0) out.hit = false;
    };
    // det > 0 (on the grid any positive volume is above the test's 1e-8).
    judge(det - 1, detSize);
    if (det <= 0) return {false, out.clear, 0};
    const Wide marginSize = mg.m * detSize;
    for (int k = 0; k < 3; ++k) judge(w[k] * one + mg.m * det, size[k] * one + marginSize);
    judge(T * one + mg.m * det, tSize * one + marginSize);
    judge((det - T) * one + mg.m * det, (detSize + tSize) * one + marginSize);
    return out;
}

// Random long slivers (two corners within a few units, the third thousands of
// units away, in any direction) and segments aimed near them: at a random
// point of the triangle or of one of its edges, pushed off by up to a few
// thousandths of the sliver's width, at any tilt, ending anywhere from before
// the plane to well beyond. The test must answer as exact arithmetic does
// wherever that answer is clear of rounding, with the same answer and the
// same parameter for every rotation of the corners.
TEST(CollisionSliver, RandomSliversAnswerAsExactArithmetic) {
    std::mt19937 rng(20261213);
    std::uniform_real_distribution<float> u(0.0f, 1.0f), sym(-1.0f, 1.0f);
    int hits = 0, misses = 0;
    for (int n = 0; n < 20000; ++n) {
        const GxV3d n1 = Snap({8 * sym(rng), 8 * sym(rng), 8 * sym(rng)});
        const GxV3d n2 = Snap({n1.x + 4 * sym(rng), n1.y + 4 * sym(rng), n1.z + 4 * sym(rng)});
        GxV3d dir = {sym(rng), sym(rng), sym(rng)};
        const float len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
        if (!(len > 0.1f)) continue;
        const float reach = (1000.0f + 6000.0f * u(rng)) / len;
        const GxV3d f = Snap({n1.x + reach * dir.x, n1.y + reach * dir.y, n1.z + reach * dir.z});
        GxV3d v[3] = {f, n1, n2};
        if (rng() & 1) std::swap(v[1], v[2]);  // either face towards the segment
        // A point of the triangle near its short end, or on one of its edges, a hair off.
        double wgt[3] = {0.002 * u(rng), u(rng), u(rng)};
        if (rng() % 2 == 0) wgt[rng() % 3] = 0.0;  // on an edge
        const double sum = wgt[0] + wgt[1] + wgt[2];
        GxV3d p = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            p.x += static_cast<float>(wgt[k] / sum) * v[k].x;
            p.y += static_cast<float>(wgt[k] / sum) * v[k].y;
            p.z += static_cast<float>(wgt[k] / sum) * v[k].z;
        }
        const float off = 0.02f * sym(rng);
        p = {p.x + off * sym(rng), p.y + off * sym(rng), p.z + off * sym(rng)};
        const GxV3d way = {sym(rng), sym(rng), sym(rng)};
        const float before = 1.0f + 10.0f * u(rng), after = -0.5f + 12.0f * u(rng);
        const GxV3d s = Snap({p.x - before * way.x, p.y - before * way.y, p.z - before * way.z});
        const GxV3d e = Snap({p.x + after * way.x, p.y + after * way.y, p.z + after * way.z});
        const Exact x = ExactAnswer(s, e, v);
        const RotatedAnswer a = AskRotations(s, e, v);
        for (int r = 1; r < 3; ++r) {
            ASSERT_EQ(a.hit[r], a.hit[0]) << n;
            if (a.hit[0]) {
                ASSERT_EQ(a.t[r], a.t[0]) << n;
            }
        }
        if (!x.clear) continue;
        ASSERT_EQ(a.hit[0], x.hit) << "sliver " << n << " exact t " << x.t;
        if (x.hit) {
            ASSERT_NEAR(a.t[0], x.t, 1e-6 * std::max(1.0, std::fabs(x.t))) << n;
        }
        ++(x.hit ? hits : misses);
    }
    // Both answers were asked for many times (the aim is at the sliver's short end and edges).
    EXPECT_GT(hits, 1000);
    EXPECT_GT(misses, 1000);
}

}  // namespace
