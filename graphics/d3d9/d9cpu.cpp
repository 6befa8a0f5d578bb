// Processor tests and the SSE transform routine sets A and B. Runs of four
// or more go four at a time; the rest one at a time, with the set's stores.
#include <xmmintrin.h>

#include <cstdint>

#include "d3d9/gxd3d9cpu.h"
#include "platform/cpu.h"

namespace {

uint32_t Leaf1Edx() {
    uint32_t regs[4] = {0, 0, 0, 0};
    if (!PlatformCpuid(1, regs)) return 0;
    return regs[3];
}

// A matrix row as four floats with the fourth replaced by z.
inline __m128 Row(const float* row, bool aligned) {
    __m128 r = aligned ? _mm_load_ps(row) : _mm_loadu_ps(row);
    return _mm_shuffle_ps(r, r, 0xA4);
}

struct Rows {
    __m128 right, up, at, pos;
    Rows(const GxMatrix* m, bool withPos) {
        bool aligned = (reinterpret_cast<uintptr_t>(m) & 15) == 0;
        right = Row(&m->right.x, aligned);
        up = Row(&m->up.x, aligned);
        at = Row(&m->at.x, aligned);
        pos = withPos ? Row(&m->pos.x, aligned) : _mm_setzero_ps();
    }
};

// Sums in the generic routine's order, ((x right + y up) + z at) + pos, so
// every path gives the generic routine's results to the bit.
inline __m128 MapPoint(const Rows& r, const GxV3d* in) {
    __m128 x = _mm_set1_ps(in->x), y = _mm_set1_ps(in->y), z = _mm_set1_ps(in->z);
    __m128 a = _mm_add_ps(_mm_mul_ps(x, r.right), _mm_mul_ps(y, r.up));
    return _mm_add_ps(_mm_add_ps(a, _mm_mul_ps(z, r.at)), r.pos);
}

inline __m128 MapVector(const Rows& r, const GxV3d* in) {
    __m128 x = _mm_set1_ps(in->x), y = _mm_set1_ps(in->y), z = _mm_set1_ps(in->z);
    __m128 a = _mm_add_ps(_mm_mul_ps(x, r.right), _mm_mul_ps(y, r.up));
    return _mm_add_ps(a, _mm_mul_ps(z, r.at));
}

// The matrix rows laid out for four points at once. Four points are twelve
// floats, x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3; the k-th group of four
// output floats takes the columns in the order x y z x, y z x y or z x y z,
// so each row is kept in those three rotations.
struct Lanes {
    __m128 m[4][3];  // [row][rotation]
    Lanes(const GxMatrix* mat) {
        const GxV3d* rows[4] = {&mat->right, &mat->up, &mat->at, &mat->pos};
        for (int i = 0; i < 4; ++i) {
            const GxV3d& r = *rows[i];
            m[i][0] = _mm_setr_ps(r.x, r.y, r.z, r.x);
            m[i][1] = _mm_setr_ps(r.y, r.z, r.x, r.y);
            m[i][2] = _mm_setr_ps(r.z, r.x, r.y, r.z);
        }
    }
};

// One group of four output floats from the matching input coordinates, in
// the generic routine's order of operations.
template <bool kPoint>
inline __m128 MapGroup(const Lanes& l, int k, __m128 x, __m128 y, __m128 z) {
    __m128 v = _mm_add_ps(_mm_mul_ps(x, l.m[0][k]), _mm_mul_ps(y, l.m[1][k]));
    v = _mm_add_ps(v, _mm_mul_ps(z, l.m[2][k]));
    return kPoint ? _mm_add_ps(v, l.m[3][k]) : v;
}

// Maps four points (or vectors) with three 16-byte loads and stores; each
// output group needs its points' x, y and z spread to match. Loads come
// before stores, so out may be in.
template <bool kPoint, bool kStream>
inline void MapFour(const Lanes& l, GxV3d* out, const GxV3d* in) {
    const float* s = &in->x;
    const __m128 a = _mm_loadu_ps(s), b = _mm_loadu_ps(s + 4), c = _mm_loadu_ps(s + 8);
    // x0 x0 x0 x1 | y0 y0 y0 y1 | z0 z0 z0 z1
    const __m128 ya = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)), za = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
    const __m128 o0 = MapGroup<kPoint>(l, 0, _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 0, 0)),
                                       _mm_shuffle_ps(ya, ya, _MM_SHUFFLE(2, 0, 0, 0)),
                                       _mm_shuffle_ps(za, za, _MM_SHUFFLE(2, 0, 0, 0)));
    // x1 x1 x2 x2 | y1 y1 y2 y2 | z1 z1 z2 z2
    const __m128 o1 =
        MapGroup<kPoint>(l, 1, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 2, 3, 3)),
                         _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 0, 0)), _mm_shuffle_ps(b, c, _MM_SHUFFLE(0, 0, 1, 1)));
    // x2 x3 x3 x3 | y2 y3 y3 y3 | z2 z3 z3 z3
    const __m128 xc = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2)), yc = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));
    const __m128 o2 = MapGroup<kPoint>(l, 2, _mm_shuffle_ps(xc, xc, _MM_SHUFFLE(2, 2, 2, 0)),
                                       _mm_shuffle_ps(yc, yc, _MM_SHUFFLE(2, 2, 2, 0)),
                                       _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 0)));
    float* d = &out->x;
    if (kStream) {
        _mm_stream_ps(d, o0);
        _mm_stream_ps(d + 4, o1);
        _mm_stream_ps(d + 8, o2);
    } else {
        _mm_storeu_ps(d, o0);
        _mm_storeu_ps(d + 4, o1);
        _mm_storeu_ps(d + 8, o2);
    }
}

// Runs longer than this (12 bytes each: 1.5 MB) do not stay in the caches,
// so their results go straight to memory when the output is 16-byte aligned:
// no cache line is read only to be overwritten.
constexpr int32_t kStreamRun = 128 * 1024;

// The leading groups of four of a run; returns how many were mapped.
template <bool kPoint>
inline int32_t MapRun(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m) {
    if (count < 4) return 0;
    const Lanes l(m);
    int32_t i = 0;
    if (count >= kStreamRun && (reinterpret_cast<uintptr_t>(out) & 15) == 0) {
        for (; i + 4 <= count; i += 4) MapFour<kPoint, true>(l, out + i, in + i);
        _mm_sfence();
    } else {
        for (; i + 4 <= count; i += 4) MapFour<kPoint, false>(l, out + i, in + i);
    }
    return i;
}

// Set A: x and y with one 64-bit store, z with one 32-bit store.
inline void StoreA(GxV3d* out, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(&out->x), v);
    _mm_store_ss(&out->z, _mm_movehl_ps(v, v));
}

// Set B: three 32-bit stores.
inline void StoreB(GxV3d* out, __m128 v) {
    _mm_store_ss(&out->x, v);
    _mm_store_ss(&out->y, _mm_shuffle_ps(v, v, 0x55));
    _mm_store_ss(&out->z, _mm_movehl_ps(v, v));
}

}  // namespace

int32_t GxD9CpuidMmx() { return (Leaf1Edx() >> 23) & 1; }
int32_t GxD9CpuidSse() { return (Leaf1Edx() & 0x6000000u) ? 1 : 0; }
int32_t GxD9CpuidSse2() { return (Leaf1Edx() >> 26) & 1; }

int32_t GxD9Cpuid3DNow() {
    uint32_t regs[4] = {0, 0, 0, 0};
    if (!PlatformCpuid(0x80000000u, regs) || regs[0] <= 0x80000000u) return 0;
    if (!PlatformCpuid(0x80000001u, regs)) return 0;
    return (regs[3] >> 31) & 1;
}

GxV3d* GxD9SseTransformPointsA(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m) {
    Rows r(m, true);
    for (int32_t i = MapRun<true>(out, in, count, m); i < count; ++i) StoreA(out + i, MapPoint(r, in + i));
    return out;
}

GxV3d* GxD9SseTransformPointA(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    return GxD9SseTransformPointsA(out, in, 1, m);
}

GxV3d* GxD9SseTransformVectorsA(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m) {
    Rows r(m, false);
    for (int32_t i = MapRun<false>(out, in, count, m); i < count; ++i) StoreA(out + i, MapVector(r, in + i));
    return out;
}

GxV3d* GxD9SseTransformVectorA(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    return GxD9SseTransformVectorsA(out, in, 1, m);
}

GxV3d* GxD9SseTransformPointsB(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m) {
    Rows r(m, true);
    for (int32_t i = MapRun<true>(out, in, count, m); i < count; ++i) StoreB(out + i, MapPoint(r, in + i));
    return out;
}

GxV3d* GxD9SseTransformPointB(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    return GxD9SseTransformPointsB(out, in, 1, m);
}

GxV3d* GxD9SseTransformVectorsB(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m) {
    Rows r(m, false);
    for (int32_t i = MapRun<false>(out, in, count, m); i < count; ++i) StoreB(out + i, MapVector(r, in + i));
    return out;
}

GxV3d* GxD9SseTransformVectorB(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    return GxD9SseTransformVectorsB(out, in, 1, m);
}
