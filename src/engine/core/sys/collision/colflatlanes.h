// Four lanes side by side: the flat index's vector type and the few things
// its tests do with one, under names. Everything here is one or two machine
// instructions on x86-64 and inlined; the index's files use these names and
// not the compiler's vector built-ins themselves.
#pragma once
#include <cstdint>

// Four floats, and four lane masks (a true lane has every bit set), of the
// compiler's vector extension: + - * / and comparisons work lane by lane.
typedef float TColFlatV4 __attribute__((vector_size(16)));
typedef int32_t TColFlatI4 __attribute__((vector_size(16)));
// Four doubles and their comparison masks: the segment test works in double.
typedef double TColFlatD4 __attribute__((vector_size(32)));
typedef int64_t TColFlatL4 __attribute__((vector_size(32)));

// Where the walks' speed depends on a call being inlined, or kept apart.
#define COLFLAT_INLINE inline __attribute__((always_inline))
#define COLFLAT_NOINLINE __attribute__((noinline))
// A walk kept apart and compiled twice: for processors with AVX2 (the four
// doubles of the segment test in one register, three-operand forms) and
// for the rest, the program choosing at start. Both run the same IEEE
// operations in the same order (AVX2 brings no fused multiply-add), so
// they give the same answers to the bit. It starts on a cache line: its
// loops then lie alike whatever code comes before it (where they fell
// otherwise moved a walk's time by 4-5 % from one build to the next).
#if defined(__clang__)
// clang (the fuzz targets' compiler) makes no clones of a class's member
// function, nor of one kept apart: there the walk is built once, for every
// processor, and gives the same answers.
#define COLFLAT_NOINLINE_WIDE __attribute__((noinline, aligned(64)))
#else
#define COLFLAT_NOINLINE_WIDE __attribute__((noinline, aligned(64), target_clones("avx2", "default")))
#endif

// The lanes of a mask that are set, a bit each (lane 0 the lowest).
COLFLAT_INLINE int TColFlatLanes(TColFlatI4 m) {
#if defined(__SSE__)
    return __builtin_ia32_movmskps(reinterpret_cast<TColFlatV4>(m));
#else
    return (m[0] ? 1 : 0) | (m[1] ? 2 : 0) | (m[2] ? 4 : 0) | (m[3] ? 8 : 0);
#endif
}

namespace colflat {

typedef TColFlatV4 F4;
typedef TColFlatI4 I4;
typedef TColFlatD4 D4;
typedef TColFlatL4 L4;

// Four values from memory (any alignment), and back.
COLFLAT_INLINE F4 LoadF4(const void* p) {
    F4 v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}
COLFLAT_INLINE I4 LoadI4(const void* p) {
    I4 v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}
COLFLAT_INLINE void StoreF4(void* p, F4 v) { __builtin_memcpy(p, &v, sizeof(v)); }
COLFLAT_INLINE void StoreI4(void* p, I4 v) { __builtin_memcpy(p, &v, sizeof(v)); }
COLFLAT_INLINE F4 Splat(float x) { return F4{x, x, x, x}; }
COLFLAT_INLINE I4 Splat4(int32_t x) { return I4{x, x, x, x}; }
// A point's three coordinates in lanes 0 to 2, lane 3 zero.
COLFLAT_INLINE F4 PointF4(const float p[3]) {
    typedef double D2 __attribute__((vector_size(16)));
    double xy;
    __builtin_memcpy(&xy, p, sizeof(xy));
    const F4 low = reinterpret_cast<F4>(D2{xy, 0.0}), z = {p[2], 0.0f, 0.0f, 0.0f};
    return __builtin_shufflevector(low, z, 0, 1, 4, 5);
}
// The same read a coordinate at a time, for a point just written in pieces that may not match PointF4's reads (a
// query record's segment): a read of two coordinates written apart waits for both writes to reach memory.
COLFLAT_INLINE F4 PointF4Apart(const float p[3]) {
    const F4 x = {p[0], 0.0f, 0.0f, 0.0f}, y = {p[1], 0.0f, 0.0f, 0.0f}, z = {p[2], 0.0f, 0.0f, 0.0f};
    return __builtin_shufflevector(__builtin_shufflevector(x, y, 0, 4, 1, 5), z, 0, 1, 4, 5);
}

// The same bits read as masks, or as floats.
COLFLAT_INLINE I4 BitsOf(F4 v) { return reinterpret_cast<I4>(v); }
COLFLAT_INLINE F4 FloatsOf(I4 m) { return reinterpret_cast<F4>(m); }
// Lane by lane |v| (the sign bit cleared).
COLFLAT_INLINE F4 Abs(F4 v) { return FloatsOf(~BitsOf(Splat(-0.0f)) & BitsOf(v)); }
// Lane by lane the integer toward zero (the floor of values not below 0), and back.
COLFLAT_INLINE I4 TruncateToInt(F4 v) { return __builtin_convertvector(v, I4); }
COLFLAT_INLINE F4 IntToFloat(I4 v) { return __builtin_convertvector(v, F4); }
// Four floats widened to doubles, four equal doubles, and four double masks
// narrowed to float masks. (The first two are macros: a function returning a
// 32-byte value would change the calling convention without AVX, which the
// compiler warns about; the values never cross a call.)
#define COLFLAT_WIDEN(v) __builtin_convertvector((v), colflat::D4)
#define COLFLAT_SPLAT_D(x) (colflat::D4{(x), (x), (x), (x)})
COLFLAT_INLINE I4 NarrowMask(const L4& m) { return __builtin_convertvector(m, I4); }
// The lowest lane of a non-empty lane set (its bit number).
COLFLAT_INLINE int FirstLane(unsigned lanes) { return __builtin_ctz(lanes); }

}  // namespace colflat
