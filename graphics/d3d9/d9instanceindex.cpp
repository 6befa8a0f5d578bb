// The index routines of instance blocks: a mesh's index range, the triangle
// sort, and the copies that take a mesh's lowest index off its indices
// (telling on the way whether its triangles stand in drawing order) or turn
// a strip into a list, with their SSE, SSSE3/SSE4.1 and AVX2 kernels.
#include <emmintrin.h>
#include <immintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "d3d9/d9instancebuild.h"
#include "d3d9/d9meshdraw.h"
#include "graphics/gxd3d9pipes.h"

using gpd9inst::IndexListShape;

// ---- index routines ----

void GpD9IndexRange(const uint16_t* indices, uint32_t count, uint32_t* span, uint32_t* minimum) {
    if (count == 0 || !indices) {
        *span = *minimum = 0;
        return;
    }
    // Eight at a time: SSE2 compares signed 16-bit lanes, so the indices are
    // moved by 0x8000 (unsigned order becomes signed order) and back.
    const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
    __m128i lo8 = _mm_set1_epi16(0x7FFF), hi8 = _mm_set1_epi16(int16_t(0x8000));
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i)), bias);
        lo8 = _mm_min_epi16(lo8, v);
        hi8 = _mm_max_epi16(hi8, v);
    }
    alignas(16) uint16_t los[8], his[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(los), _mm_xor_si128(lo8, bias));
    _mm_store_si128(reinterpret_cast<__m128i*>(his), _mm_xor_si128(hi8, bias));
    uint16_t lo = indices[0], hi = indices[0];
    if (i > 0)
        for (int k = 0; k < 8; ++k) {
            lo = std::min(lo, los[k]);
            hi = std::max(hi, his[k]);
        }
    for (; i < count; ++i) {
        lo = std::min(lo, indices[i]);
        hi = std::max(hi, indices[i]);
    }
    *span = uint32_t(hi - lo) + 1;
    *minimum = lo;
}

int32_t GpD9TriangleCompare(const void* a, const void* b) {
    auto sorted = [](const uint16_t* t, uint16_t out[3]) {
        out[0] = t[0], out[1] = t[1], out[2] = t[2];
        if (out[0] > out[1]) std::swap(out[0], out[1]);
        if (out[1] > out[2]) std::swap(out[1], out[2]);
        if (out[0] > out[1]) std::swap(out[0], out[1]);
    };
    uint16_t x[3], y[3];
    sorted(static_cast<const uint16_t*>(a), x);
    sorted(static_cast<const uint16_t*>(b), y);
    for (int i = 0; i < 3; ++i)
        if (x[i] != y[i]) return int32_t(x[i]) - int32_t(y[i]);
    return 0;
}

namespace {

// Working memory of the triangle sort, kept from call to call (a world's
// sectors are sorted one after another).
struct TriangleSortMemory {
    std::vector<uint64_t> keys;  // per triangle: its indices ascending, 16 bits each
    std::vector<uint32_t> order, bucket;
    std::vector<std::pair<uint64_t, uint32_t>> wide;
    std::vector<uint16_t> out;
};

TriangleSortMemory& SortMemory() {
    static TriangleSortMemory memory;
    return memory;
}

}  // namespace

// Orders triangles as GpD9TriangleCompare does: by their indices sorted
// ascending, smallest first; equal triangles keep their order. A list found
// in order is left as it is. Over a narrow index range one counting pass
// places the triangles by their smallest index and an insertion sort orders
// the few that share one; a wide range takes one comparison sort of 48-bit
// keys.
void GpD9TrianglesSort(uint16_t* indices, uint32_t count) {
    const uint32_t n = count / 3;
    if (n < 2) return;
    TriangleSortMemory& m = SortMemory();
    m.keys.resize(n);
    uint32_t range = 0;
    bool inOrder = true;
    uint64_t previous = 0;
    for (uint32_t t = 0; t < n; ++t) {
        // The three indices ascending, without branches (their order is anyone's guess).
        const uint32_t x = indices[3 * t], y = indices[3 * t + 1], z = indices[3 * t + 2];
        const uint32_t a = std::min(std::min(x, y), z), c = std::max(std::max(x, y), z), b = x + y + z - a - c;
        const uint64_t key = uint64_t(a) << 32 | uint64_t(b) << 16 | c;
        m.keys[t] = key;
        inOrder = inOrder && key >= previous;
        previous = key;
        range = std::max(range, a + 1);
    }
    if (inOrder) return;
    m.order.resize(n);
    if (range <= 4 * n + 1024) {
        m.bucket.assign(range + 1, 0u);
        for (uint32_t t = 0; t < n; ++t) ++m.bucket[uint32_t(m.keys[t] >> 32) + 1];
        for (uint32_t v = 1; v <= range; ++v) m.bucket[v] += m.bucket[v - 1];
        for (uint32_t t = 0; t < n; ++t) m.order[m.bucket[uint32_t(m.keys[t] >> 32)]++] = t;
        // The triangles of one smallest index (bucket[v - 1] to bucket[v] now)
        // are few: pairs are ordered without a branch, longer runs by
        // insertion, both stably.
        uint32_t begin = 0;
        for (uint32_t v = 0; v < range; ++v) {
            const uint32_t end = m.bucket[v];
            if (end - begin == 2) {
                const uint32_t t0 = m.order[begin], t1 = m.order[begin + 1];
                const bool swap = m.keys[t0] > m.keys[t1];
                m.order[begin] = swap ? t1 : t0;
                m.order[begin + 1] = swap ? t0 : t1;
            } else if (end - begin > 2) {
                for (uint32_t i = begin + 1; i < end; ++i) {
                    const uint32_t t = m.order[i];
                    const uint64_t key = m.keys[t];
                    uint32_t j = i;
                    for (; j > begin && m.keys[m.order[j - 1]] > key; --j) m.order[j] = m.order[j - 1];
                    m.order[j] = t;
                }
            }
            begin = end;
        }
    } else {
        m.wide.resize(n);
        for (uint32_t t = 0; t < n; ++t) m.wide[t] = {m.keys[t], t};
        std::sort(m.wide.begin(), m.wide.end());
        for (uint32_t t = 0; t < n; ++t) m.order[t] = m.wide[t].second;
    }
    m.out.resize(size_t(n) * 3);
    for (uint32_t t = 0; t < n; ++t) std::memcpy(&m.out[3 * t], &indices[3 * m.order[t]], 3 * sizeof(uint16_t));
    std::memcpy(indices, m.out.data(), m.out.size() * sizeof(uint16_t));
}

namespace {

// Whether triangle keys (their indices sorted ascending) never fall from
// one triangle to the next, starting after `previous`; widens `width` to
// the triangles'.
inline bool KeysRise(const uint16_t* t, uint32_t triangles, uint64_t* previous, uint16_t* width) {
    bool rise = true;
    for (uint32_t i = 0; i < triangles; ++i, t += 3) {
        const uint32_t x = t[0], y = t[1], z = t[2];
        const uint32_t a = std::min(std::min(x, y), z), c = std::max(std::max(x, y), z), b = x + y + z - a - c;
        const uint64_t key = uint64_t(a) << 32 | uint64_t(b) << 16 | c;
        rise = rise && key >= *previous;
        *previous = key;
        *width = uint16_t(std::max<uint32_t>(*width, c - a));
    }
    return rise;
}

// src[k] - lowest into dst[k] over k < count, with the least and greatest
// of src.
void CopyTail(uint16_t* dst, const uint16_t* src, uint32_t count, uint16_t lowest, IndexListShape* shape) {
    for (uint32_t k = 0; k < count; ++k) {
        dst[k] = uint16_t(src[k] - lowest);
        shape->least = std::min(shape->least, src[k]);
        shape->greatest = std::max(shape->greatest, src[k]);
    }
}

bool CopyLessLowestPlain(uint16_t* dst, const uint16_t* src, uint32_t count, uint16_t lowest, IndexListShape* shape) {
    CopyTail(dst, src, count, lowest, shape);
    uint64_t previous = 0;
    return KeysRise(dst, count / 3, &previous, &shape->width);
}

// Eight triangles at a time: the three loads hold their 24 indices in
// order; byte shuffles gather every triangle's first, second and third
// index into one vector each, whose least, greatest and middle lanes are
// the triangles' keys. A key is compared with the key before it (the lane
// to its left, the last of the eight before for the first), lane by lane,
// as (least, middle, greatest) most significant first.
__attribute__((target("ssse3,sse4.1"))) bool CopyLessLowestWide(uint16_t* dst, const uint16_t* src, uint32_t count,
                                                                uint16_t lowest, IndexListShape* shape) {
    const __m128i less = _mm_set1_epi16(int16_t(lowest));
    const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
    // Lane k of the first vector takes index 3k of the eight triangles:
    // indices 0, 3, 6 of the first load, 9, 12, 15 of the second (its
    // lanes 1, 4, 7), 18, 21 of the third (its lanes 2, 5); the others by
    // one and two more.
    const __m128i x0 = _mm_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i x1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1);
    const __m128i x2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11);
    const __m128i y0 = _mm_setr_epi8(2, 3, 8, 9, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i y1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 5, 10, 11, -1, -1, -1, -1, -1, -1);
    const __m128i y2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 6, 7, 12, 13);
    const __m128i z0 = _mm_setr_epi8(4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i z1 = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1);
    const __m128i z2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15);
    __m128i lastA = _mm_setzero_si128(), lastB = _mm_setzero_si128(), lastC = _mm_setzero_si128();
    __m128i fall = _mm_setzero_si128();
    __m128i least = _mm_set1_epi16(-1), greatest = _mm_setzero_si128(), width = _mm_setzero_si128();
    uint32_t k = 0;
    for (; k + 24 <= count; k += 24) {
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 8));
        const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 16));
        least = _mm_min_epu16(least, _mm_min_epu16(_mm_min_epu16(s0, s1), s2));
        greatest = _mm_max_epu16(greatest, _mm_max_epu16(_mm_max_epu16(s0, s1), s2));
        const __m128i v0 = _mm_sub_epi16(s0, less), v1 = _mm_sub_epi16(s1, less), v2 = _mm_sub_epi16(s2, less);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), v0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k + 8), v1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k + 16), v2);
        const __m128i x =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, x0), _mm_shuffle_epi8(v1, x1)), _mm_shuffle_epi8(v2, x2));
        const __m128i y =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, y0), _mm_shuffle_epi8(v1, y1)), _mm_shuffle_epi8(v2, y2));
        const __m128i z =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, z0), _mm_shuffle_epi8(v1, z1)), _mm_shuffle_epi8(v2, z2));
        const __m128i a = _mm_min_epu16(_mm_min_epu16(x, y), z);
        const __m128i c = _mm_max_epu16(_mm_max_epu16(x, y), z);
        const __m128i b = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(x, y), z), a), c);
        // Each lane's key before it: the lanes moved one to the right.
        const __m128i pa = _mm_alignr_epi8(a, lastA, 14), pb = _mm_alignr_epi8(b, lastB, 14),
                      pc = _mm_alignr_epi8(c, lastC, 14);
        // Unsigned order through the signed compare: both sides moved by 0x8000.
        const __m128i sa = _mm_xor_si128(a, bias), sb = _mm_xor_si128(b, bias), sc = _mm_xor_si128(c, bias);
        const __m128i spa = _mm_xor_si128(pa, bias), spb = _mm_xor_si128(pb, bias), spc = _mm_xor_si128(pc, bias);
        const __m128i fallB =
            _mm_or_si128(_mm_cmpgt_epi16(spb, sb), _mm_and_si128(_mm_cmpeq_epi16(pb, b), _mm_cmpgt_epi16(spc, sc)));
        fall = _mm_or_si128(fall, _mm_or_si128(_mm_cmpgt_epi16(spa, sa), _mm_and_si128(_mm_cmpeq_epi16(pa, a), fallB)));
        width = _mm_max_epu16(width, _mm_sub_epi16(c, a));
        lastA = a, lastB = b, lastC = c;
    }
    bool rise = _mm_testz_si128(fall, fall) != 0;
    uint64_t previous = 0;
    if (k > 0) {
        previous = uint64_t(_mm_extract_epi16(lastA, 7)) << 32 | uint64_t(_mm_extract_epi16(lastB, 7)) << 16 |
                   uint64_t(_mm_extract_epi16(lastC, 7));
        // The least lane through minpos; the greatest and widest as the least of their complements.
        const __m128i ones = _mm_set1_epi16(-1);
        shape->least = std::min(shape->least, uint16_t(_mm_extract_epi16(_mm_minpos_epu16(least), 0)));
        shape->greatest =
            std::max(shape->greatest, uint16_t(~_mm_extract_epi16(_mm_minpos_epu16(_mm_xor_si128(greatest, ones)), 0)));
        shape->width =
            std::max(shape->width, uint16_t(~_mm_extract_epi16(_mm_minpos_epu16(_mm_xor_si128(width, ones)), 0)));
    }
    CopyTail(dst + k, src + k, count - k, lowest, shape);
    return KeysRise(dst + k, (count - k) / 3, &previous, &shape->width) && rise;
}

}  // namespace

namespace gpd9inst {

// dst[k] = src[k] - lowest over k < count, without the order check.
void IndicesLessLowest(uint16_t* dst, const uint16_t* src, uint32_t count, uint16_t lowest) {
    const __m128i less = _mm_set1_epi16(int16_t(lowest));
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                         _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)), less));
    for (; k < count; ++k) dst[k] = uint16_t(src[k] - lowest);
}

}  // namespace gpd9inst

namespace {

// The least of sixteen unsigned lanes.
__attribute__((target("avx2"))) inline uint16_t LeastLane(__m256i v) {
    const __m128i m = _mm_min_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return uint16_t(_mm_extract_epi16(_mm_minpos_epu16(m), 0));
}

// A 16-byte pattern in both halves.
__attribute__((target("avx2"))) inline __m256i Both(__m128i m) { return _mm256_broadcastsi128_si256(m); }

// CopyLessLowestWide sixteen triangles at a time: each half of the three
// registers holds eight triangles' 24 indices (the first half the first
// eight), so that the byte shuffles, which stay within a half, gather them
// as before; a key's left neighbour in the first lane of the second half
// is the last lane of the first.
__attribute__((target("avx2"))) bool CopyLessLowestWide16(uint16_t* dst, const uint16_t* src, uint32_t count,
                                                          uint16_t lowest, IndexListShape* shape) {
    const __m256i less = _mm256_set1_epi16(int16_t(lowest));
    const __m256i bias = _mm256_set1_epi16(int16_t(0x8000));
    const __m256i x0 = Both(_mm_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i x1 = Both(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1));
    const __m256i x2 = Both(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11));
    const __m256i y0 = Both(_mm_setr_epi8(2, 3, 8, 9, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i y1 = Both(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 5, 10, 11, -1, -1, -1, -1, -1, -1));
    const __m256i y2 = Both(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 6, 7, 12, 13));
    const __m256i z0 = Both(_mm_setr_epi8(4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i z1 = Both(_mm_setr_epi8(-1, -1, -1, -1, 0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1));
    const __m256i z2 = Both(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15));
    __m256i lastA = _mm256_setzero_si256(), lastB = _mm256_setzero_si256(), lastC = _mm256_setzero_si256();
    __m256i fall = _mm256_setzero_si256();
    __m256i least = _mm256_set1_epi16(-1), greatest = _mm256_setzero_si256(), width = _mm256_setzero_si256();
    uint32_t k = 0;
    for (; k + 48 <= count; k += 48) {
        // Copied as three whole registers, then the halves exchanged so
        // that each register holds indices 8j.. and 24 + 8j.. (j = 0, 1, 2).
        const __m256i* s = reinterpret_cast<const __m256i*>(src + k);
        const __m256i s0 = _mm256_loadu_si256(s), s1 = _mm256_loadu_si256(s + 1), s2 = _mm256_loadu_si256(s + 2);
        least = _mm256_min_epu16(least, _mm256_min_epu16(_mm256_min_epu16(s0, s1), s2));
        greatest = _mm256_max_epu16(greatest, _mm256_max_epu16(_mm256_max_epu16(s0, s1), s2));
        const __m256i w0 = _mm256_sub_epi16(s0, less), w1 = _mm256_sub_epi16(s1, less), w2 = _mm256_sub_epi16(s2, less);
        __m256i* d = reinterpret_cast<__m256i*>(dst + k);
        _mm256_storeu_si256(d, w0);
        _mm256_storeu_si256(d + 1, w1);
        _mm256_storeu_si256(d + 2, w2);
        const __m256i v0 = _mm256_permute2x128_si256(w0, w1, 0x30);  // 0-7, 24-31
        const __m256i v1 = _mm256_permute2x128_si256(w0, w2, 0x21);  // 8-15, 32-39
        const __m256i v2 = _mm256_permute2x128_si256(w1, w2, 0x30);  // 16-23, 40-47
        const __m256i x = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v0, x0), _mm256_shuffle_epi8(v1, x1)),
                                          _mm256_shuffle_epi8(v2, x2));
        const __m256i y = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v0, y0), _mm256_shuffle_epi8(v1, y1)),
                                          _mm256_shuffle_epi8(v2, y2));
        const __m256i z = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v0, z0), _mm256_shuffle_epi8(v1, z1)),
                                          _mm256_shuffle_epi8(v2, z2));
        const __m256i a = _mm256_min_epu16(_mm256_min_epu16(x, y), z);
        const __m256i c = _mm256_max_epu16(_mm256_max_epu16(x, y), z);
        const __m256i b = _mm256_sub_epi16(_mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(x, y), z), a), c);
        // Each lane's key before it: [last's second half, this first half] shifted in.
        const __m256i pa = _mm256_alignr_epi8(a, _mm256_permute2x128_si256(lastA, a, 0x21), 14);
        const __m256i pb = _mm256_alignr_epi8(b, _mm256_permute2x128_si256(lastB, b, 0x21), 14);
        const __m256i pc = _mm256_alignr_epi8(c, _mm256_permute2x128_si256(lastC, c, 0x21), 14);
        const __m256i sa = _mm256_xor_si256(a, bias), sb = _mm256_xor_si256(b, bias), sc = _mm256_xor_si256(c, bias);
        const __m256i spa = _mm256_xor_si256(pa, bias), spb = _mm256_xor_si256(pb, bias),
                      spc = _mm256_xor_si256(pc, bias);
        const __m256i fallB = _mm256_or_si256(_mm256_cmpgt_epi16(spb, sb),
                                              _mm256_and_si256(_mm256_cmpeq_epi16(pb, b), _mm256_cmpgt_epi16(spc, sc)));
        fall = _mm256_or_si256(
            fall, _mm256_or_si256(_mm256_cmpgt_epi16(spa, sa), _mm256_and_si256(_mm256_cmpeq_epi16(pa, a), fallB)));
        width = _mm256_max_epu16(width, _mm256_sub_epi16(c, a));
        lastA = a, lastB = b, lastC = c;
    }
    // The first key has nothing before it: its lane compared with zeros, which never fall.
    bool rise = _mm256_testz_si256(fall, fall) != 0;
    uint64_t previous = 0;
    if (k > 0) {
        previous = uint64_t(uint16_t(_mm256_extract_epi16(lastA, 15))) << 32 |
                   uint64_t(uint16_t(_mm256_extract_epi16(lastB, 15))) << 16 |
                   uint64_t(uint16_t(_mm256_extract_epi16(lastC, 15)));
        const __m256i ones = _mm256_set1_epi16(-1);
        shape->least = std::min(shape->least, LeastLane(least));
        shape->greatest = std::max(shape->greatest, uint16_t(~LeastLane(_mm256_xor_si256(greatest, ones))));
        shape->width = std::max(shape->width, uint16_t(~LeastLane(_mm256_xor_si256(width, ones))));
    }
    CopyTail(dst + k, src + k, count - k, lowest, shape);
    return KeysRise(dst + k, (count - k) / 3, &previous, &shape->width) && rise;
}

}  // namespace

namespace gpd9inst {

bool CopyLessLowest(uint16_t* dst, const uint16_t* src, uint32_t count, uint16_t lowest, IndexListShape* shape) {
    static const int kind = __builtin_cpu_supports("avx2")                                        ? 2
                            : __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") ? 1
                                                                                                  : 0;
    switch (kind) {
        case 2: return CopyLessLowestWide16(dst, src, count, lowest, shape);
        case 1: return CopyLessLowestWide(dst, src, count, lowest, shape);
        default: return CopyLessLowestPlain(dst, src, count, lowest, shape);
    }
}

}  // namespace gpd9inst

bool GpD9IndicesCopyLessLowest(uint16_t* dst, const uint16_t* src, uint32_t count, uint16_t lowest) {
    IndexListShape shape;
    return CopyLessLowest(dst, src, count, lowest, &shape);
}

uint32_t GpD9IndicesCopyOffset(uint16_t* dst, const uint16_t* strip, uint32_t count, uint32_t offset) {
    uint32_t written = 0;
    for (uint32_t i = 0; i + 2 < count; ++i) {
        const uint16_t a = strip[i], b = strip[i + 1], c = strip[i + 2];
        if (a == b || b == c || a == c) continue;
        const uint16_t t[3] = {(i & 1) ? c : a, b, (i & 1) ? a : c};
        for (uint16_t v : t) dst[written++] = uint16_t(v - offset);
    }
    return written;
}
