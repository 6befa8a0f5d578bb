// Processor tests and the SSE transform routine sets A and B.
#include <xmmintrin.h>

#include <cstdint>

#include "graphics/gxd3d9cpu.h"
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

inline __m128 MapPoint(const Rows& r, const GxV3d* in) {
    __m128 x = _mm_set1_ps(in->x), y = _mm_set1_ps(in->y), z = _mm_set1_ps(in->z);
    __m128 a = _mm_add_ps(_mm_mul_ps(x, r.right), r.pos);
    __m128 b = _mm_add_ps(_mm_mul_ps(y, r.up), _mm_mul_ps(z, r.at));
    return _mm_add_ps(a, b);
}

inline __m128 MapVector(const Rows& r, const GxV3d* in) {
    __m128 x = _mm_set1_ps(in->x), y = _mm_set1_ps(in->y), z = _mm_set1_ps(in->z);
    __m128 a = _mm_add_ps(_mm_mul_ps(x, r.right), _mm_mul_ps(y, r.up));
    return _mm_add_ps(a, _mm_mul_ps(z, r.at));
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
    for (int32_t i = 0; i < count; ++i) StoreA(out + i, MapPoint(r, in + i));
    return out;
}

GxV3d* GxD9SseTransformPointA(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    return GxD9SseTransformPointsA(out, in, 1, m);
}

GxV3d* GxD9SseTransformVectorsA(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m) {
    Rows r(m, false);
    for (int32_t i = 0; i < count; ++i) StoreA(out + i, MapVector(r, in + i));
    return out;
}

GxV3d* GxD9SseTransformVectorA(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    return GxD9SseTransformVectorsA(out, in, 1, m);
}

GxV3d* GxD9SseTransformPointsB(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m) {
    Rows r(m, true);
    for (int32_t i = 0; i < count; ++i) StoreB(out + i, MapPoint(r, in + i));
    return out;
}

GxV3d* GxD9SseTransformPointB(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    return GxD9SseTransformPointsB(out, in, 1, m);
}

GxV3d* GxD9SseTransformVectorsB(GxV3d* out, const GxV3d* in, int32_t count, const GxMatrix* m) {
    Rows r(m, false);
    for (int32_t i = 0; i < count; ++i) StoreB(out + i, MapVector(r, in + i));
    return out;
}

GxV3d* GxD9SseTransformVectorB(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    return GxD9SseTransformVectorsB(out, in, 1, m);
}
