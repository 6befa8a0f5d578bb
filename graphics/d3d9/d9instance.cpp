// Instance blocks, the all-in-one nodes, the default render callback and
// the default pipelines of world sectors and atomics.
#include <emmintrin.h>
#include <immintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "d3d9/d9meshdraw.h"
#include "d3d9/d9modules.h"
#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9lights.h"
#include "d3d9/gxd3d9nativegeom.h"
#include "graphics/gxd3d9pipes.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9shader.h"
#include "graphics/gxd3d9state.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "graphics/gxengine.h"

namespace {

constexpr uint32_t kBlockHint = 0x3050D;
constexpr uint32_t kMeshListUnindexed = 0x100;

struct DynamicNode {
    GpGeom* geometry;
    DynamicNode* next;
};

// The index buffer contents a block was last built with, kept by its sector
// or geometry (an extension of theirs) with the mesh list they came from: a
// block built again for the same list (the arena gave the old one up, the
// device was reset) copies them instead of converting and sorting again.
// The list's serial tells a rebuilt list, as it does for the block itself.
struct BuiltMesh {
    uint32_t startIndex, indexCount, vertexCount, minVertexIndex;
    // Whether the mesh's indices name every vertex of its run (so that the
    // run's box is the box of the positions it names): kRunUnknown until a
    // sector's mesh bounds first ask.
    uint8_t runNamed;
    // The greatest width of a triangle (greatest index less least) where
    // the list's triangles stand in drawing order, else kWidthUnknown.
    uint32_t width;
};
constexpr uint8_t kRunUnknown = 0xFF;
constexpr uint32_t kWidthUnknown = 0xFFFFFFFFu;
struct BuiltIndices {
    const GpMeshList* list = nullptr;
    uint32_t serial = 0;
    uint32_t totalIndexCount = 0;
    D3DPRIMITIVETYPE primitiveType = D3DPRIMITIVETYPE(0);
    std::vector<BuiltMesh> meshes;
    // The written part of the index buffer; empty when it is each mesh's own
    // indices less its lowest, as they stand in the list (no strip turned
    // into a list, no triangle moved by the sort), which a new block then
    // takes from the list again.
    std::vector<uint16_t> indices;

    bool Holds(const GpMeshList* l, uint32_t total, D3DPRIMITIVETYPE type) const {
        return list == l && serial == l->serial && totalIndexCount == total && primitiveType == type &&
               meshes.size() == l->meshCount;
    }
};

struct State {
    int32_t geomFlagsOffset = -1;
    int32_t sectorFlagsOffset = -1;
    int32_t geomIndicesOffset = -1;
    int32_t sectorIndicesOffset = -1;
    GxBlockPool* dynamicPool = nullptr;
    DynamicNode* dynamic = nullptr;
    void (*previousNotify)() = nullptr;
};
State g_instances;

D3DPRIMITIVETYPE DevicePrimitive(int32_t libraryType) {
    switch (libraryType) {
        case gxPRIMTYPELINELIST: return D3DPT_LINELIST;
        case gxPRIMTYPEPOLYLINE: return D3DPT_LINESTRIP;
        case gxPRIMTYPETRILIST: return D3DPT_TRIANGLELIST;
        case gxPRIMTYPETRISTRIP: return D3DPT_TRIANGLESTRIP;
        case gxPRIMTYPETRIFAN: return D3DPT_TRIANGLEFAN;
        case gxPRIMTYPEPOINTLIST: return D3DPT_POINTLIST;
        default: return D3DPRIMITIVETYPE(0);
    }
}

uint32_t PrimitiveCount(D3DPRIMITIVETYPE type, uint32_t n) {
    switch (type) {
        case D3DPT_LINELIST: return n / 2;
        case D3DPT_LINESTRIP: return n >= 1 ? n - 1 : 0;
        case D3DPT_TRIANGLELIST: return n / 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN: return n >= 2 ? n - 2 : 0;
        default: return 0;
    }
}

uint8_t OwnerType(const void* owner) { return owner ? *static_cast<const uint8_t*>(owner) : 0; }

GpD9AllInOneCallbacks* Callbacks(GxPipeNode* node) { return static_cast<GpD9AllInOneCallbacks*>(node->privateData); }

void* FlagsConstruct(void* object, int32_t offset, int32_t) {
    std::memset(static_cast<uint8_t*>(object) + offset, 0, 4);
    return object;
}
void* FlagsCopy(void* dst, const void* src, int32_t offset, int32_t) {
    std::memcpy(static_cast<uint8_t*>(dst) + offset, static_cast<const uint8_t*>(src) + offset, 4);
    return dst;
}
void* NoData(void* instance, int32_t, int32_t) { return instance; }

BuiltIndices** BuiltIndicesSlot(void* object, int32_t offset) {
    return reinterpret_cast<BuiltIndices**>(static_cast<uint8_t*>(object) + offset);
}
void* BuiltIndicesConstruct(void* object, int32_t offset, int32_t) {
    *BuiltIndicesSlot(object, offset) = nullptr;
    return object;
}
void* BuiltIndicesDestruct(void* object, int32_t offset, int32_t) {
    BuiltIndices** slot = BuiltIndicesSlot(object, offset);
    delete *slot;
    *slot = nullptr;
    return object;
}
// A copy builds its own.
void* BuiltIndicesCopy(void* dst, const void*, int32_t offset, int32_t) {
    *BuiltIndicesSlot(dst, offset) = nullptr;
    return dst;
}

}  // namespace

// ---- mesh drawing ----

GxBool GpD9MeshOutsideView(const GpD9InstanceHeader* h, const GpD9MeshInstance* m) {
    if (!m->bounded) return GX_FALSE;
    const D3DPRIMITIVETYPE t = h->primitiveType;
    if (t != D3DPT_TRIANGLELIST && t != D3DPT_TRIANGLESTRIP && t != D3DPT_TRIANGLEFAN) return GX_FALSE;
    // The device draws what the loaded transforms give only without a vertex
    // shader or through one built from them (the generated ones of sectors).
    return GxD9BoxOutsideClip(&m->bounds);
}

void GxD9InstanceDraw(const GpD9InstanceHeader* h, const GpD9MeshInstance& m) {
    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    if (!device || m.primitiveCount == 0 || GpD9MeshOutsideView(h, &m)) return;
    if (h->indexBuffer)
        device->DrawIndexedPrimitive(h->primitiveType, INT(m.baseVertexIndex), 0, m.vertexCount, m.startIndex,
                                     m.primitiveCount);
    else
        device->DrawPrimitive(h->primitiveType, m.baseVertexIndex, m.primitiveCount);
}

void GxD9InstanceBind(const GpD9InstanceHeader* h) {
    if (h->indexBuffer) GxD9IndexBufferBind(h->indexBuffer);
    GxD9StreamPairBind(h->streams, h->streamOffsets);
    GxD9VertexDeclBind(h->declaration);
}

void GxD9MeshStagesSet(uint32_t mode, uint32_t lastMode) {
    if (mode & 1) {
        if (lastMode == kGxD9MeshModeNone || !(lastMode & 1))
            GxD9StageCombine(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
        if (mode & 2)
            GxD9StageCombine(1, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TFACTOR);
        else
            GxD9MeshStagesEnd(lastMode);
    } else {
        if (mode & 2)
            GxD9StageCombine(0, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TFACTOR);
        else
            GxD9StageTextureTimesDiffuse(false);
        GxD9MeshStagesEnd(lastMode);
    }
}

void GxD9MeshStagesEnd(uint32_t lastMode) {
    if (lastMode == 3) {
        GxD9StageStatePut(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        GxD9StageStatePut(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
}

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

// What a copy of a mesh's indices learnt of them on the way: the least
// and greatest index as listed, and the greatest width (greatest index
// less least) of a triangle after the lowest was taken off.
struct IndexListShape {
    uint16_t least = 0xFFFF, greatest = 0, width = 0;
};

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

namespace {

// dst[k] = src[k] - lowest over k < count, without the order check.
void IndicesLessLowest(uint16_t* dst, const uint16_t* src, uint32_t count, uint16_t lowest) {
    const __m128i less = _mm_set1_epi16(int16_t(lowest));
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                         _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)), less));
    for (; k < count; ++k) dst[k] = uint16_t(src[k] - lowest);
}

}  // namespace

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

}  // namespace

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

// ---- blocks ----

void GpD9InstanceDataDestroy(GxArenaEntry* entry) {
    if (!entry) return;
    GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    const uint8_t type = OwnerType(entry->owner);
    if (entry->owner && type != gpD9OBJECTSECTOR &&
        ((h->streams[0].buffer && !h->streams[0].managed) || (h->streams[1].buffer && !h->streams[1].managed))) {
        GpGeom* geometry = type == gpD9OBJECTGEOMETRY ? static_cast<GpGeom*>(entry->owner)
                           : type == gpD9OBJECTATOMIC ? static_cast<GpAtomic*>(entry->owner)->geometry
                                                      : nullptr;
        if (geometry) GpD9DynamicGeometryRemove(geometry);
    }
    if (h->indexBuffer) {
        // A later buffer may come back at the same address: the bind cache must not take it for bound.
        if (GxD9BindCacheGet()->indexBuffer == h->indexBuffer) GxD9BindCacheGet()->indexBuffer = kGxD9Unknown;
        h->indexBuffer->Release();
    }
    h->indexBuffer = nullptr;
    if (h->declaration) GxD9VertexDeclRelease(h->declaration);
    h->declaration = nullptr;
    for (GpD9VertexStream& s : h->streams) {
        if (s.buffer) {
            if (s.managed)
                GxD9StaticVertexFree(s.stride, s.stride * h->totalVertexCount, s.buffer, s.offset);
            else if (s.offset == 0 && !s.held)
                GxD9DynamicBufferRelinquish(s.buffer);
        }
        std::memset(&s, 0, sizeof s);
    }
}

void GpD9InstanceFree(GxArenaEntry* entry) {
    if (entry) GxArenaEntryFree(entry);
}

namespace {

// One position in the low three lanes (the fourth 0), read without
// touching the bytes past it. x and y come in as one unaligned 8-byte load
// (a position is only 4-byte aligned, so not as a double).
inline __m128 LoadPosition(const GxV3d& p) {
    const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p.x)));
    return _mm_movelh_ps(xy, _mm_load_ss(&p.z));
}

// The box of positions[indices[k]] over k < count, or false when one of them is
// not a finite number. Two boxes grow side by side, so that neither waits on
// the other's last minimum; x - x is 0 for a finite x and NaN otherwise, and
// the sum of those tells whether every coordinate was finite.
bool IndexedBox(const GxV3d* positions, const uint16_t* indices, uint32_t count, GxBoundBox* out) {
    const __m128 p0 = LoadPosition(positions[indices[0]]);
    __m128 lo0 = p0, hi0 = p0, lo1 = p0, hi1 = p0;
    __m128 nonFinite = _mm_setzero_ps();
    uint32_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m128 a = LoadPosition(positions[indices[k]]);
        const __m128 b = LoadPosition(positions[indices[k + 1]]);
        lo0 = _mm_min_ps(lo0, a);
        hi0 = _mm_max_ps(hi0, a);
        lo1 = _mm_min_ps(lo1, b);
        hi1 = _mm_max_ps(hi1, b);
        nonFinite = _mm_add_ps(nonFinite, _mm_add_ps(_mm_sub_ps(a, a), _mm_sub_ps(b, b)));
    }
    if (k < count) {
        const __m128 a = LoadPosition(positions[indices[k]]);
        lo0 = _mm_min_ps(lo0, a);
        hi0 = _mm_max_ps(hi0, a);
        nonFinite = _mm_add_ps(nonFinite, _mm_sub_ps(a, a));
    }
    if (_mm_movemask_ps(_mm_cmpneq_ps(nonFinite, _mm_setzero_ps())) != 0) return false;
    alignas(16) float lo[4], hi[4];
    _mm_store_ps(lo, _mm_min_ps(lo0, lo1));
    _mm_store_ps(hi, _mm_max_ps(hi0, hi1));
    out->inf = {lo[0], lo[1], lo[2]};
    out->sup = {hi[0], hi[1], hi[2]};
    return true;
}

// The box of positions[k] over k < count (count > 0), or false when one of
// them is not a finite number: the run read as a stream of floats, four
// positions (three vectors) at a time. Each of the three vectors' lanes
// always holds the same coordinate, so their least and greatest are kept
// lane by lane and sorted into x, y and z at the end.
bool RunBox(const GxV3d* positions, uint32_t count, GxBoundBox* out) {
    static_assert(sizeof(GxV3d) == 3 * sizeof(float), "positions are packed");
    const float* f = &positions[0].x;
    alignas(16) float lo[12], hi[12];
    uint32_t k = 0;
    bool finite = true;
    if (count >= 4) {
        __m128 lo0 = _mm_loadu_ps(f), lo1 = _mm_loadu_ps(f + 4), lo2 = _mm_loadu_ps(f + 8);
        __m128 hi0 = lo0, hi1 = lo1, hi2 = lo2;
        __m128 nonFinite = _mm_setzero_ps();
        for (; k + 4 <= count; k += 4) {
            const float* q = f + 3 * size_t(k);
            const __m128 a = _mm_loadu_ps(q), b = _mm_loadu_ps(q + 4), c = _mm_loadu_ps(q + 8);
            lo0 = _mm_min_ps(lo0, a);
            hi0 = _mm_max_ps(hi0, a);
            lo1 = _mm_min_ps(lo1, b);
            hi1 = _mm_max_ps(hi1, b);
            lo2 = _mm_min_ps(lo2, c);
            hi2 = _mm_max_ps(hi2, c);
            // x - x is 0 for a finite x, NaN otherwise.
            nonFinite =
                _mm_add_ps(nonFinite, _mm_add_ps(_mm_sub_ps(a, a), _mm_add_ps(_mm_sub_ps(b, b), _mm_sub_ps(c, c))));
        }
        finite = _mm_movemask_ps(_mm_cmpneq_ps(nonFinite, _mm_setzero_ps())) == 0;
        _mm_store_ps(lo, lo0);
        _mm_store_ps(lo + 4, lo1);
        _mm_store_ps(lo + 8, lo2);
        _mm_store_ps(hi, hi0);
        _mm_store_ps(hi + 4, hi1);
        _mm_store_ps(hi + 8, hi2);
    } else {
        for (int i = 0; i < 12; ++i) lo[i] = hi[i] = f[i % 3];
    }
    GxV3d l = {lo[0], lo[1], lo[2]}, h = {hi[0], hi[1], hi[2]};
    for (int v = 1; v < 4; ++v) {
        l = {std::min(l.x, lo[3 * v]), std::min(l.y, lo[3 * v + 1]), std::min(l.z, lo[3 * v + 2])};
        h = {std::max(h.x, hi[3 * v]), std::max(h.y, hi[3 * v + 1]), std::max(h.z, hi[3 * v + 2])};
    }
    for (; k < count; ++k) {
        const GxV3d& p = positions[k];
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        l = {std::min(l.x, p.x), std::min(l.y, p.y), std::min(l.z, p.z)};
        h = {std::max(h.x, p.x), std::max(h.y, p.y), std::max(h.z, p.z)};
    }
    if (!finite) return false;
    out->inf = l;
    out->sup = h;
    return true;
}

// Whether indices[k] - first over k < count name every one of the span
// vertices from `first` on (each index lies in that run).
// Whether indices[k] - first over k < count name every one of the span
// vertices from `first` on (each index lies in that run). Each index only
// marks its vertex (one outside the run marks the slot past it and fails
// the test), four to a pass: no load waits on the mark before it. An
// unmarked vertex is then looked for in one pass.
bool IndicesNameWholeRun(const uint16_t* indices, uint32_t count, uint32_t first, uint32_t span) {
    static std::vector<uint8_t> seen;
    seen.assign(size_t(span) + 1, 0);
    uint8_t* mark = seen.data();
    auto slot = [first, span](uint16_t index) { return std::min(uint32_t(index) - first, span); };
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        mark[slot(indices[k])] = 1;
        mark[slot(indices[k + 1])] = 1;
        mark[slot(indices[k + 2])] = 1;
        mark[slot(indices[k + 3])] = 1;
    }
    for (; k < count; ++k) mark[slot(indices[k])] = 1;
    return mark[span] == 0 && std::memchr(mark, 0, span) == nullptr;
}

// Whether the triangles of `indices` (a list in drawing order, no triangle
// wider than `width`) name vertex v: only triangles whose least index lies
// in [v - width, v] can, and they stand together, found by halving; the
// last of them names v when v is its least index, else their indices are
// looked through, 32 at a time from the last.
bool OrderedTrianglesName(const uint16_t* indices, uint32_t triangles, uint32_t width, uint32_t v) {
    auto least = [indices](uint32_t t) {
        return uint32_t(std::min(std::min(indices[3 * t], indices[3 * t + 1]), indices[3 * t + 2]));
    };
    // The first triangle whose least index is at least `key`.
    auto firstFrom = [&](uint32_t key) {
        uint32_t lo = 0, hi = triangles;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (least(mid) < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    const uint32_t begin = firstFrom(v > width ? v - width : 0), end = firstFrom(v + 1);
    if (end > begin && least(end - 1) == v) return true;
    // From the last triangle back: a triangle naming v tends to have its
    // least index near v.
    const uint16_t* p = indices + 3 * size_t(begin);
    uint32_t k = 3 * (end - begin);
    const __m128i want = _mm_set1_epi16(int16_t(v));
    for (; k >= 32; k -= 32) {
        const __m128i* q = reinterpret_cast<const __m128i*>(p + k - 32);
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(_mm_loadu_si128(q), want), _mm_cmpeq_epi16(_mm_loadu_si128(q + 1), want)),
            _mm_or_si128(_mm_cmpeq_epi16(_mm_loadu_si128(q + 2), want), _mm_cmpeq_epi16(_mm_loadu_si128(q + 3), want)));
        if (_mm_movemask_epi8(hit)) return true;
    }
    for (; k > 0; --k)
        if (p[k - 1] == v) return true;
    return false;
}

// Whether the box of a run's positions (finite, from the vertex fill) is
// the box of the positions a mesh's indices name: it is when each of its
// six faces holds a named vertex (the named box lies inside the run's and
// reaches every face). One vertex on each face is looked for from both
// ends of the run at once (a mesh's extremes often lie near its first and
// last vertices), and each is looked up among the triangles of the list,
// which stand in drawing order. False says nothing of the named box.
bool RunBoxIsNamed(const GxV3d* run, uint32_t count, uint32_t first, const GxBoundBox& box, const uint16_t* indices,
                   uint32_t indexCount, uint32_t width) {
    if (count == 0) return false;
    // Faces: bit k the least of coordinate k, bit 4 + k the greatest.
    const __m128 lo = _mm_setr_ps(box.inf.x, box.inf.y, box.inf.z, 0.0f);
    const __m128 hi = _mm_setr_ps(box.sup.x, box.sup.y, box.sup.z, 0.0f);
    uint32_t found = 0;
    uint32_t on[8] = {};
    auto look = [&](uint32_t v) {
        const __m128 p = LoadPosition(run[v]);
        const uint32_t faces =
            (uint32_t(_mm_movemask_ps(_mm_cmpeq_ps(p, lo))) | uint32_t(_mm_movemask_ps(_mm_cmpeq_ps(p, hi))) << 4) &
            0x77u & ~found;
        if (!faces) return;
        for (uint32_t f = faces; f; f &= f - 1) on[__builtin_ctz(f)] = v;
        found |= faces;
    };
    for (uint32_t a = 0, b = count - 1; a <= b && found != 0x77u; ++a, --b) {
        look(a);
        if (b != a) look(b);
        if (b == 0) break;
    }
    if (found != 0x77u) return false;  // a face without a vertex: the box is not the run's
    uint32_t checked[8];
    int checkedCount = 0;
    for (uint32_t f = found; f; f &= f - 1) {
        const uint32_t v = first + on[__builtin_ctz(f)];
        if (std::find(checked, checked + checkedCount, v) != checked + checkedCount) continue;
        if (!OrderedTrianglesName(indices, indexCount / 3, width, v)) return false;
        checked[checkedCount++] = v;
    }
    return true;
}

// The box of each mesh's positions, for a sector whose block holds its own
// positions (the sector instance writes them as they are, in world space, a
// mesh's indices naming the sector's vertices): every index of an indexed
// mesh (strips' repeated ones too), the vertex run of an unindexed one. A
// mesh naming a vertex the sector lacks, or a position that is not a finite
// number, is left unbounded, and so always drawn. The mesh record's vertex
// run (lowest index and span) says at once whether every index names a
// vertex of the sector. Where the indices name every vertex of the run (a
// built world's meshes own their runs), the run is read in order instead of
// through its indices, about six to a vertex: the same box. `built`, when
// given, keeps which meshes those are with the indices they depend on.
// `runBoxes` (may be null) tells what the vertex fill learnt of each run
// (gpD9RunBoxed: its box in the record's bounds); `widths` (may be null)
// the widest triangle of each list found in drawing order. A run boxed by
// the fill whose every face holds a vertex the mesh names is its box
// without a look at the other indices.
void SectorMeshBounds(const GpWorldLeaf* sector, const GpMeshList* list, GpD9InstanceHeader* h, BuiltIndices* built,
                      const uint8_t* runBoxes, const uint32_t* widths) {
    if (!sector->positions) return;
    const GpMesh* meshes = GpMeshListMeshes(list);
    GpD9MeshInstance* records = GpD9InstanceMeshes(h);
    const bool unindexed = list->flags & kMeshListUnindexed;
    const uint64_t vertices = sector->vertexCount;
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        const GpMesh& mesh = meshes[i];
        GpD9MeshInstance& r = records[i];
        r.bounded = GX_FALSE;
        if (mesh.indexCount == 0 || r.vertexCount == 0) continue;
        if (uint64_t(r.minVertexIndex) + r.vertexCount > vertices) continue;
        const GxV3d* run = sector->positions + r.minVertexIndex;
        const uint8_t filled = runBoxes ? runBoxes[i] : uint8_t(gpD9RunUnread);
        if (unindexed) {
            // The run's own positions, as an index list 0, 1, 2, ... names them.
            if (filled == gpD9RunNotFinite) continue;
            if (filled != gpD9RunBoxed && !RunBox(run, r.vertexCount, &r.bounds)) continue;
        } else {
            if (!mesh.indices) continue;
            uint8_t whole = built ? built->meshes[i].runNamed : kRunUnknown;
            const uint32_t width = widths ? widths[i] : kWidthUnknown;
            if (whole == kRunUnknown && filled == gpD9RunBoxed && width != kWidthUnknown &&
                RunBoxIsNamed(run, r.vertexCount, r.minVertexIndex, r.bounds, mesh.indices, mesh.indexCount, width)) {
                r.bounded = GX_TRUE;
                continue;
            }
            if (whole == kRunUnknown) {
                whole = IndicesNameWholeRun(mesh.indices, mesh.indexCount, r.minVertexIndex, r.vertexCount);
                if (built) built->meshes[i].runNamed = whole;
            }
            // The run's box from the fill when it read the run, else read here.
            const bool boxed =
                whole ? filled == gpD9RunBoxed || (filled == gpD9RunUnread && RunBox(run, r.vertexCount, &r.bounds))
                      : IndexedBox(sector->positions, mesh.indices, mesh.indexCount, &r.bounds);
            if (!boxed) continue;
        }
        r.bounded = GX_TRUE;
    }
}

// What the last sector instance learnt of each mesh's run (gpD9RunUnread
// where it learnt nothing or another callback filled the block).
std::vector<uint8_t>& RunBoxMemory() {
    static std::vector<uint8_t> runs;
    return runs;
}
const uint8_t* RunBoxes() { return RunBoxMemory().data(); }

// The instance callback, if any; a sector's own learns its meshes' run boxes.
bool Instance(void* object, GpD9InstanceHeader* h, GpD9InstanceFn instance, uint8_t objectType) {
    std::vector<uint8_t>& runs = RunBoxMemory();
    runs.assign(h->meshCount + 1, gpD9RunUnread);
    if (!instance) return true;
    if (objectType == gpD9OBJECTSECTOR && instance == GpD9SectorInstance)
        return GpD9SectorInstanceRunBoxes(object, h, runs.data()) != 0;
    return instance(object, h, GX_FALSE) != 0;
}

// Builds a block: the index buffer for every mesh (strips with more indices
// than three per triangle become one sorted list), the mesh records, then
// the instance callback fills the vertex streams. With `kept`, indices kept
// from the same list are copied, and what is built is kept.
GxArenaEntry* MeshesInstance(void* object, void* owner, uint8_t objectType, GxArenaEntry** ownerSlot,
                             const GpMeshList* list, GpD9InstanceFn instance, GxBool outsideArena,
                             BuiltIndices** kept) {
    if (!list) return nullptr;
    const uint32_t meshCount = list->meshCount;
    const size_t size = GpD9InstanceBlockSize(meshCount);
    GxArenaEntry* entry = nullptr;
    if (outsideArena) {
        entry = static_cast<GxArenaEntry*>(GxD9Alloc(sizeof(GxArenaEntry) + size, kBlockHint));
        if (!entry) return nullptr;
        std::memset(entry, 0, sizeof(GxArenaEntry));
        entry->size = size;
        entry->owner = owner;
        entry->ownerSlot = ownerSlot;
        entry->destroyNotify = GpD9InstanceDataDestroy;
        if (ownerSlot) *ownerSlot = entry;
    } else {
        entry = GxArenaEntryAlloc(owner, ownerSlot, size, GpD9InstanceDataDestroy);
        if (!entry) return nullptr;
    }
    GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    std::memset(h, 0, size);
    h->serial = list->serial;
    h->meshCount = meshCount;
    const GpMesh* meshes = GpMeshListMeshes(list);
    GpD9MeshInstance* records = GpD9InstanceMeshes(h);
    const bool unindexed = list->flags & kMeshListUnindexed;
    const int32_t libraryType = GpMeshPrimType(list->flags);
    bool convert = false;
    uint16_t* written = nullptr;
    if (unindexed) {
        h->primitiveType = DevicePrimitive(libraryType);
    } else {
        uint32_t total = 0;
        for (uint32_t i = 0; i < meshCount; ++i) total += meshes[i].indexCount;
        if (total != 0) {
            if (libraryType == gxPRIMTYPETRISTRIP) {
                int32_t triangles = -1;
                if (objectType == gpD9OBJECTSECTOR)
                    triangles = static_cast<GpWorldLeaf*>(object)->triangleCount;
                else if (objectType == gpD9OBJECTATOMIC && static_cast<GpAtomic*>(object)->geometry)
                    triangles = static_cast<GpAtomic*>(object)->geometry->triangleCount;
                if (triangles >= 0 && total > 3 * uint32_t(triangles)) {
                    convert = true;
                    total = 3 * uint32_t(triangles);
                }
            }
            h->totalIndexCount = total;
            void* locked = nullptr;
            if (!GxD9IndexBuffer16Make(int32_t(total), &h->indexBuffer) || !h->indexBuffer ||
                FAILED(h->indexBuffer->Lock(0, 0, &locked, 0)) || !locked) {
                // Without its indices the block cannot draw: fail, the next draw tries again.
                GxArenaEntryFree(entry);
                return nullptr;
            }
            written = static_cast<uint16_t*>(locked);
        }
        h->primitiveType = convert ? D3DPT_TRIANGLELIST : DevicePrimitive(libraryType);
    }
    BuiltIndices* built = kept ? *kept : nullptr;
    if (written && built && built->Holds(list, h->totalIndexCount, h->primitiveType)) {
        for (uint32_t i = 0; i < meshCount; ++i) {
            const BuiltMesh& b = built->meshes[i];
            GpD9MeshInstance& r = records[i];
            r.material = meshes[i].material;
            r.startIndex = b.startIndex;
            r.indexCount = b.indexCount;
            r.vertexCount = b.vertexCount;
            r.minVertexIndex = b.minVertexIndex;
            r.primitiveCount = PrimitiveCount(h->primitiveType, b.indexCount);
        }
        if (built->indices.empty()) {
            for (uint32_t i = 0; i < meshCount; ++i) {
                const BuiltMesh& b = built->meshes[i];
                IndicesLessLowest(written + b.startIndex, meshes[i].indices, b.indexCount, uint16_t(b.minVertexIndex));
            }
        } else {
            std::memcpy(written, built->indices.data(), built->indices.size() * sizeof(uint16_t));
        }
        written = nullptr;
        h->indexBuffer->Unlock();
        if (!Instance(object, h, instance, objectType)) {
            GxArenaEntryFree(entry);
            return nullptr;
        }
        if (objectType == gpD9OBJECTSECTOR) {
            static std::vector<uint32_t> keptWidths;
            keptWidths.resize(meshCount);
            for (uint32_t i = 0; i < meshCount; ++i) keptWidths[i] = built->meshes[i].width;
            SectorMeshBounds(static_cast<GpWorldLeaf*>(object), list, h, built, RunBoxes(), keptWidths.data());
        }
        return entry;
    }
    uint32_t start = 0, base = 0;
    std::vector<uint16_t> scratch;
    static std::vector<uint32_t> widths;
    widths.assign(meshCount, kWidthUnknown);
    bool asListed = true;  // every mesh's indices went in as listed, less its lowest
    for (uint32_t i = 0; i < meshCount; ++i) {
        const GpMesh& mesh = meshes[i];
        GpD9MeshInstance& r = records[i];
        if (unindexed) {
            r.vertexCount = mesh.indexCount;
            r.minVertexIndex = base;
            base += mesh.indexCount;
        }
        r.material = mesh.material;
        uint32_t n = mesh.indexCount;
        bool sorted = false;
        widths[i] = kWidthUnknown;
        const uint32_t room = h->totalIndexCount - start;
        // A triangle list copied whole learns its range in the copy: taken
        // first less its first triangle's least index, which is its lowest
        // when its triangles stand in drawing order, and copied again when
        // an index lies below that.
        const bool rangedInCopy = written && !convert && h->primitiveType == D3DPT_TRIANGLELIST &&
                                  mesh.indexCount >= 3 && mesh.indexCount <= room;
        if (!unindexed && !rangedInCopy)
            GpD9IndexRange(mesh.indices, mesh.indexCount, &r.vertexCount, &r.minVertexIndex);
        if (written) {
            r.startIndex = start;
            uint16_t* dst = written + start;
            if (rangedInCopy) {
                n = mesh.indexCount;
                const uint16_t* t = mesh.indices;
                const uint16_t guess = std::min(std::min(t[0], t[1]), t[2]);
                IndexListShape shape;
                sorted = CopyLessLowest(dst, t, n, guess, &shape);
                if (shape.least != guess) {
                    const uint16_t least = shape.least;
                    shape = IndexListShape();
                    sorted = CopyLessLowest(dst, t, n, least, &shape);
                }
                r.minVertexIndex = shape.least;
                r.vertexCount = uint32_t(shape.greatest - shape.least) + 1;
                if (sorted) widths[i] = shape.width;
            } else if (convert) {
                // The buffer holds three indices per triangle of the object; strips that
                // disagree with the triangle count are cut at whole triangles.
                scratch.resize(mesh.indexCount >= 3 ? 3 * size_t(mesh.indexCount - 2) : 0);
                n = GpD9IndicesCopyOffset(scratch.data(), mesh.indices, mesh.indexCount, r.minVertexIndex);
                if (n > room) n = room - room % 3;
                std::memcpy(dst, scratch.data(), n * sizeof(uint16_t));
            } else {
                n = mesh.indexCount <= room ? mesh.indexCount : 0;
                // A list whose triangles are already in drawing order (a
                // stored world's sectors keep theirs so) needs no sort.
                if (GpD9IndicesCopyLessLowest(dst, mesh.indices, n, uint16_t(r.minVertexIndex))) sorted = true;
            }
            r.indexCount = n;
            if (h->primitiveType == D3DPT_TRIANGLELIST && !sorted) GpD9TrianglesSort(dst, n);
            asListed =
                asListed && !convert && (sorted || h->primitiveType != D3DPT_TRIANGLELIST) && n == mesh.indexCount;
            start += n;
        }
        r.primitiveCount = PrimitiveCount(h->primitiveType, n);
    }
    if (written && kept) {
        if (!built) built = *kept = new BuiltIndices;
        built->list = list;
        built->serial = list->serial;
        built->totalIndexCount = h->totalIndexCount;
        built->primitiveType = h->primitiveType;
        built->meshes.resize(meshCount);
        for (uint32_t i = 0; i < meshCount; ++i)
            built->meshes[i] = {records[i].startIndex,     records[i].indexCount, records[i].vertexCount,
                                records[i].minVertexIndex, kRunUnknown,           widths[i]};
        if (asListed)
            built->indices.clear();
        else
            built->indices.assign(written, written + start);
    }
    if (written) h->indexBuffer->Unlock();
    if (!Instance(object, h, instance, objectType)) {
        GxArenaEntryFree(entry);
        return nullptr;
    }
    if (objectType == gpD9OBJECTSECTOR)
        SectorMeshBounds(static_cast<GpWorldLeaf*>(object), list, h, written && kept ? built : nullptr, RunBoxes(),
                         widths.data());
    return entry;
}

BuiltIndices** KeptIndicesOf(void* object, int32_t offset) {
    return object && offset >= 0 ? BuiltIndicesSlot(object, offset) : nullptr;
}

}  // namespace

GxArenaEntry* GpD9MeshesInstance(void* object, void* owner, uint8_t objectType, GxArenaEntry** ownerSlot,
                                 const GpMeshList* list, GpD9InstanceFn instance, GxBool outsideArena) {
    return MeshesInstance(object, owner, objectType, ownerSlot, list, instance, outsideArena, nullptr);
}

// ---- render ----

void GpD9ClippingDecide(void* object, uint8_t objectType) {
    const GxCamera* camera = GxEngineInstance ? GxEngineInstance->currentCamera : nullptr;
    GxBool inside = GX_FALSE;
    if (camera) {
        if (objectType == gpD9OBJECTATOMIC) {
            const GxSphere* s = GpAtomicWorldSphere(static_cast<GpAtomic*>(object));
            if (s) {
                const float sphere[4] = {s->center.x, s->center.y, s->center.z, s->radius};
                inside = GxD9FrustumHoldsSphere(camera, sphere);
            }
        } else {
            const GxBoundBox& b = static_cast<GpWorldLeaf*>(object)->bbox;
            const GxV3d box[2] = {b.sup, b.inf};
            inside = GxD9FrustumHoldsBox(camera, box);
        }
    }
    GxD9RenderStatePut(D3DRS_CLIPPING, inside ? FALSE : TRUE);
}

// Draws every mesh of a block: an unlit object without pre-lit colours as
// an opaque black silhouette (alpha textures keep their alpha), anything
// else with its material, texture and vertex alpha.
void GpD9DefaultRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags) {
    GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    GxD9PixelShaderBind(nullptr);
    GpD9ClippingDecide(object, objectType);
    GxD9InstanceBind(h);
    DWORD lighting = 0;
    GxD9RenderStatePeek(D3DRS_LIGHTING, &lighting);
    const bool textured = flags & (gpGEOMTEXTURED | gpGEOMTEXTURED2);
    if (!lighting && !(flags & gpGEOMPRELIT)) {
        DWORD dither = 0, shade = 0;
        GxD9RenderStatePeek(D3DRS_DITHERENABLE, &dither);
        GxD9RenderStatePeek(D3DRS_SHADEMODE, &shade);
        GxD9VertexAlphaSet(GX_FALSE);
        GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, 0xFF000000u);
        GxD9RenderStatePut(D3DRS_DITHERENABLE, FALSE);
        GxD9RenderStatePut(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        GxD9StageStatePut(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        GxD9StageStatePut(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        GxD9StageStatePut(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        GxD9StageStatePut(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        GxD9StageTextureSet(nullptr, 0);
        bool alphaBound = false;
        for (uint32_t i = 0; i < h->meshCount; ++i) {
            const GpMtl* mtl = meshes[i].material;
            if (textured && mtl && mtl->texture && GxD9TextureAlphaGet(mtl->texture)) {
                GxD9StageTextureSet(mtl->texture, 0);
                if (!alphaBound) GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
                alphaBound = true;
            } else if (alphaBound) {
                GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                GxD9StageTextureSet(nullptr, 0);
                alphaBound = false;
            }
            GxD9VertexShaderBind(meshes[i].vertexShader);
            GxD9StateQueueSend();
            GxD9InstanceDraw(h, meshes[i]);
        }
        GxD9RenderStatePut(D3DRS_DITHERENABLE, dither);
        GxD9RenderStatePut(D3DRS_SHADEMODE, shade);
        return;
    }
    uint32_t lastMode = kGxD9MeshModeNone;
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        const GpD9MeshInstance& m = meshes[i];
        const GpMtl* mtl = m.material;
        const GxRGBA colour = mtl ? mtl->colour : GxRGBA{255, 255, 255, 255};
        GxD9VertexAlphaSet((colour.alpha != 255 || m.vertexAlpha) ? GX_TRUE : GX_FALSE);
        uint32_t mode = 0;
        if (lighting) {
            const GxD9SurfaceProps props =
                mtl ? GxD9SurfaceProps{mtl->surface.ambient, mtl->surface.specular, mtl->surface.diffuse}
                    : GxD9SurfaceProps{1, 1, 1};
            GxD9MaterialApply(&props, colour, flags);
        } else if ((flags & gpGEOMMODULATEMTLCOLOR) && *reinterpret_cast<const uint32_t*>(&colour) != 0xFFFFFFFFu) {
            GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, D3DCOLOR(uint32_t(colour.alpha) << 24 | uint32_t(colour.red) << 16 |
                                                             uint32_t(colour.green) << 8 | colour.blue));
            mode = 2;
        }
        if (mtl && mtl->texture && textured) {
            GxD9StageTextureSet(mtl->texture, 0);
            mode |= 1;
        } else {
            GxD9StageTextureSet(nullptr, 0);
        }
        if (mode != lastMode) {
            GxD9MeshStagesSet(mode, lastMode);
            lastMode = mode;
        }
        GxD9VertexShaderBind(m.vertexShader);
        GxD9StateQueueSend();
        GxD9InstanceDraw(h, m);
    }
    GxD9MeshStagesEnd(lastMode);
}

// ---- nodes ----

void GpD9AllInOneInstanceSet(GxPipeNode* node, GpD9InstanceFn fn) { Callbacks(node)->instance = fn; }
GpD9InstanceFn GpD9AllInOneInstanceGet(GxPipeNode* node) { return Callbacks(node)->instance; }
void GpD9AllInOneLightingSet(GxPipeNode* node, GpD9LightingFn fn) { Callbacks(node)->lighting = fn; }
void GpD9AllInOneRenderSet(GxPipeNode* node, GpD9RenderFn fn) { Callbacks(node)->render = fn; }

GxBool GpD9SectorNodeInit(GxPipeNode* node) {
    *Callbacks(node) = {GpD9SectorInstance, nullptr, [](void* o) { GpD9SectorLighting(static_cast<GpWorldLeaf*>(o)); },
                        GpD9DefaultRender};
    return GX_TRUE;
}

GxBool GpD9AtomicNodeInit(GxPipeNode* node) {
    *Callbacks(node) = {GpD9AtomicInstance, GpD9AtomicReinstance,
                        [](void* o) { GpD9AtomicLighting(static_cast<GpAtomic*>(o)); }, GpD9DefaultRender};
    return GX_TRUE;
}

GxBool GpD9SectorNodeBody(GxPipeNode* node, const GxPipeRunParams* params) {
    auto* sector = static_cast<GpWorldLeaf*>(params->object);
    if (!sector || sector->vertexCount == 0 || !sector->meshList || sector->meshList->meshCount == 0) return GX_TRUE;
    const GpD9AllInOneCallbacks* cb = Callbacks(node);
    GpWorld* world = GxD9CurrentWorld();
    const uint32_t worldFlags = world ? world->format : 0;
    if (!(worldFlags & gpGEOMNATIVE)) {
        GxArenaEntry* entry = sector->resEntry;
        if (entry && GpD9InstanceOf(entry)->serial == sector->meshList->serial) {
            GxArenaEntryUse(entry);
        } else if (entry) {
            GxArenaEntryFree(entry);
        }
        if (!sector->resEntry && !MeshesInstance(sector, sector, gpD9OBJECTSECTOR, &sector->resEntry, sector->meshList,
                                                 cb->instance, (worldFlags & gpGEOMINSTANCEONLY) ? GX_TRUE : GX_FALSE,
                                                 KeptIndicesOf(sector, g_instances.sectorIndicesOffset)))
            return GX_FALSE;
    }
    if (!sector->resEntry) return GX_FALSE;
    if (worldFlags & gpGEOMINSTANCEONLY) return GX_TRUE;
    if (cb->lighting) cb->lighting(sector);
    GxD9WorldMatrixLoad(nullptr);
    GxD9RenderStatePut(D3DRS_NORMALIZENORMALS, FALSE);
    if (cb->render) cb->render(sector->resEntry, sector, gpD9OBJECTSECTOR, worldFlags);
    return GX_TRUE;
}

// The atomic pipeline's node: (re)instances the geometry's meshes when stale, then lights and draws them with its
// world matrix (normals renormalised when scaled); GX_TRUE when there is nothing to draw, GX_FALSE on failure.
GxBool GpD9AtomicNodeBody(GxPipeNode* node, const GxPipeRunParams* params) {
    auto* atomic = static_cast<GpAtomic*>(params->object);
    GpGeom* geometry = atomic ? atomic->geometry : nullptr;
    if (!geometry || geometry->vertexCount <= 0 || !geometry->meshList || geometry->meshList->meshCount == 0)
        return GX_TRUE;
    const GpD9AllInOneCallbacks* cb = Callbacks(node);
    const uint32_t flags = geometry->format;
    GxArenaEntry** slot = geometry->poseCount == 1 ? &geometry->resEntry : &atomic->resEntry;
    void* owner = geometry->poseCount == 1 ? static_cast<void*>(geometry) : static_cast<void*>(atomic);
    if (flags & gpGEOMNATIVE) {
        slot = &geometry->resEntry;
    } else {
        GxArenaEntry* entry = *slot;
        if (entry && GpD9InstanceOf(entry)->serial == geometry->meshList->serial) {
            if (geometry->lockFlags != 0 || geometry->poseCount > 1) {
                if (cb->reinstance && !cb->reinstance(atomic, entry, cb->instance)) {
                    GxArenaEntryFree(entry);
                    return GX_FALSE;
                }
                atomic->interpFlags &= ~uint32_t(gpINTERPVERTICESSTALE);
                geometry->lockFlags = 0;
            }
            GxArenaEntryUse(entry);
        } else {
            if (entry) GxArenaEntryFree(entry);
            if (!MeshesInstance(atomic, owner, gpD9OBJECTATOMIC, slot, geometry->meshList, cb->instance,
                                (flags & gpGEOMINSTANCEONLY) ? GX_TRUE : GX_FALSE,
                                KeptIndicesOf(geometry, g_instances.geomIndicesOffset)))
                return GX_FALSE;
            geometry->lockFlags = 0;
        }
    }
    if (!*slot) return GX_FALSE;
    if (flags & gpGEOMINSTANCEONLY) return GX_TRUE;
    if (cb->lighting) cb->lighting(atomic);
    GxFrame* frame = GpAtomicGetFrame(atomic);
    const GxMatrix* world = frame ? GxFrameGetLTM(frame) : nullptr;
    GxD9WorldMatrixLoad(world);
    DWORD lighting = 0, normalize = FALSE;
    GxD9RenderStatePeek(D3DRS_LIGHTING, &lighting);
    if (lighting && world && !(world->flags & (gxMATRIXIDENTITY | gxMATRIXNORMAL))) {
        for (const GxV3d* row : {&world->right, &world->up, &world->at}) {
            const float sq = row->x * row->x + row->y * row->y + row->z * row->z;
            if (sq > 1.1f || sq < 0.9f) normalize = TRUE;
        }
    }
    GxD9RenderStatePut(D3DRS_NORMALIZENORMALS, normalize);
    if (cb->render) cb->render(*slot, atomic, gpD9OBJECTATOMIC, flags);
    return GX_TRUE;
}

namespace {
GxPipeNodeDef g_sectorDef = {"nodeD3D9WorldSectorAllInOne.csl",
                             GpD9SectorNodeBody,
                             nullptr,
                             nullptr,
                             GpD9SectorNodeInit,
                             nullptr,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             int32_t(sizeof(GpD9AllInOneCallbacks)),
                             0,
                             0};
GxPipeNodeDef g_atomicDef = {"nodeD3D9AtomicAllInOne.csl",
                             GpD9AtomicNodeBody,
                             nullptr,
                             nullptr,
                             GpD9AtomicNodeInit,
                             nullptr,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             int32_t(sizeof(GpD9AllInOneCallbacks)),
                             0,
                             0};
}  // namespace

GxPipeNodeDef* GpD9SectorNodeGet() { return &g_sectorDef; }
GxPipeNodeDef* GpD9AtomicNodeGet() { return &g_atomicDef; }

// ---- default pipelines ----

GxBool GpD9SectorPipeCreate() {
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    if (!d) return GX_FALSE;
    d->deviceSectorPipe = GxRenderPipeOfOneNode(&g_sectorDef, gxPIPEBUILDERWORLD, 0);
    GpWorldLeafDefaultPipeSet(nullptr);
    return d->deviceSectorPipe ? GX_TRUE : GX_FALSE;
}

void GpD9SectorPipeDestroy() {
    GpWorldLeafDefaultPipeSet(nullptr);
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    if (!d) return;
    GxRenderPipeDispose(d->deviceSectorPipe);
    d->deviceSectorPipe = d->sectorPipe = nullptr;
}

GxBool GpD9AtomicPipeCreate() {
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    if (!d) return GX_FALSE;
    d->deviceAtomicPipe = GxRenderPipeOfOneNode(&g_atomicDef, gxPIPEBUILDERWORLD, 0);
    if (!d->deviceAtomicPipe) return GX_FALSE;
    GpAtomicDefaultPipeSet(nullptr);
    GpD9HardwareLightsOpen();
    GpD9ShaderCacheOpen();
    return GX_TRUE;
}

void GpD9AtomicPipeDestroy() {
    while (g_instances.dynamic) GpD9DynamicGeometryRemove(g_instances.dynamic->geometry);
    if (g_instances.dynamicPool) GxBlockPoolDispose(g_instances.dynamicPool);
    g_instances.dynamicPool = nullptr;
    GpD9ShaderCacheClose();
    GpD9HardwareLightsClose();
    GpAtomicDefaultPipeSet(nullptr);
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    if (!d) return;
    GxRenderPipeDispose(d->deviceAtomicPipe);
    d->deviceAtomicPipe = d->atomicPipe = nullptr;
}

// ---- attach, instance flags, dynamic geometries ----

GxBool GpD9WorldExtensionsRegister() {
    if (GxEngineAddExtension(0, gpD9INSTANCEFLAGSID, NoData, NoData) < 0) return GX_FALSE;
    g_instances.geomFlagsOffset = GpGeomAddExtension(4, gpD9INSTANCEFLAGSID, FlagsConstruct, FlagsConstruct, FlagsCopy);
    if (g_instances.geomFlagsOffset < 0) return GX_FALSE;
    g_instances.sectorFlagsOffset =
        GpWorldLeafAddExtension(4, gpD9INSTANCEFLAGSID, FlagsConstruct, FlagsConstruct, FlagsCopy);
    if (g_instances.sectorFlagsOffset < 0) return GX_FALSE;
    // Kept indices: memory of the driver's own, never streamed.
    constexpr int32_t size = int32_t(sizeof(BuiltIndices*));
    g_instances.geomIndicesOffset =
        GpGeomAddExtension(size, gpD9BUILTINDICESID, BuiltIndicesConstruct, BuiltIndicesDestruct, BuiltIndicesCopy);
    g_instances.sectorIndicesOffset = GpWorldLeafAddExtension(size, gpD9BUILTINDICESID, BuiltIndicesConstruct,
                                                              BuiltIndicesDestruct, BuiltIndicesCopy);
    return g_instances.geomIndicesOffset >= 0 && g_instances.sectorIndicesOffset >= 0 ? GX_TRUE : GX_FALSE;
}

GxBool GpD9WorldDriverAttach() {
    GxBool ok = GpD9LightExtensionAttach();
    ok = ok && GpD9WorldExtensionsRegister();
    void (*current)() = GxD9ResetNotifyGet();
    if (current != GpD9ResetNotify) g_instances.previousNotify = current;
    GxD9ResetNotifySet(GpD9ResetNotify);
    return ok;
}

void GpD9GeometryFlagsSet(GpGeom* geometry, uint32_t flags) {
    if (geometry && g_instances.geomFlagsOffset >= 0)
        std::memcpy(reinterpret_cast<uint8_t*>(geometry) + g_instances.geomFlagsOffset, &flags, 4);
}
uint32_t GpD9GeometryFlagsGet(const GpGeom* geometry) {
    uint32_t flags = 0;
    if (geometry && g_instances.geomFlagsOffset >= 0)
        std::memcpy(&flags, reinterpret_cast<const uint8_t*>(geometry) + g_instances.geomFlagsOffset, 4);
    return flags;
}
void GpD9SectorFlagsSet(GpWorldLeaf* sector, uint32_t flags) {
    if (sector && g_instances.sectorFlagsOffset >= 0)
        std::memcpy(reinterpret_cast<uint8_t*>(sector) + g_instances.sectorFlagsOffset, &flags, 4);
}
uint32_t GpD9SectorFlagsGet(const GpWorldLeaf* sector) {
    uint32_t flags = 0;
    if (sector && g_instances.sectorFlagsOffset >= 0)
        std::memcpy(&flags, reinterpret_cast<const uint8_t*>(sector) + g_instances.sectorFlagsOffset, 4);
    return flags;
}

void GpD9DynamicGeometryAdd(GpGeom* geometry) {
    for (DynamicNode* n = g_instances.dynamic; n; n = n->next)
        if (n->geometry == geometry) return;
    if (!g_instances.dynamicPool) g_instances.dynamicPool = GxBlockPoolNew(sizeof(DynamicNode), 128, 4, kBlockHint);
    if (!g_instances.dynamicPool) return;
    auto* node = static_cast<DynamicNode*>(GxBlockPoolTake(g_instances.dynamicPool, kBlockHint));
    if (!node) return;
    node->geometry = geometry;
    node->next = g_instances.dynamic;
    g_instances.dynamic = node;
}

void GpD9DynamicGeometryRemove(GpGeom* geometry) {
    for (DynamicNode** p = &g_instances.dynamic; *p; p = &(*p)->next) {
        if ((*p)->geometry != geometry) continue;
        DynamicNode* node = *p;
        *p = node->next;
        node->geometry = nullptr;
        GxBlockPoolGive(g_instances.dynamicPool, node);
        return;
    }
}

int32_t GpD9DynamicGeometryCount() {
    int32_t n = 0;
    for (DynamicNode* d = g_instances.dynamic; d; d = d->next) ++n;
    return n;
}

void GpD9ResetNotify() {
    if (g_instances.previousNotify) g_instances.previousNotify();
    for (DynamicNode* n = g_instances.dynamic; n; n = n->next) n->geometry->lockFlags = gpD9INSTANCEDYNAMIC;
}

namespace {
const GpWorldDeviceHooks g_hooks = {GpD9WorldDriverAttach,      GpD9AtomicPipeCreate,      GpD9AtomicPipeDestroy,
                                    GpD9SectorPipeCreate,       GpD9SectorPipeDestroy,     GpD9NativeGeometryExtRead,
                                    GpD9NativeGeometryExtWrite, GpD9NativeGeometryExtSize, GpD9NativeSectorExtRead,
                                    GpD9NativeSectorExtWrite,   GpD9NativeSectorExtSize};
}  // namespace

const GpWorldDeviceHooks* GpD9WorldDeviceHooks() { return &g_hooks; }
