// Instance blocks: a mesh list built into its block (the index buffer of
// every mesh, converted and sorted, and the mesh records, with the indices
// kept by the sector or geometry for the next build), the vertex streams
// left to the instance callback, the boxes of a sector's meshes, and the
// block's destroy callback.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "d3d9/d9instancebuild.h"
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

namespace gpd9inst {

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

}  // namespace gpd9inst

using gpd9inst::BuiltIndices;
using gpd9inst::BuiltMesh;
using gpd9inst::kBlockHint;
using gpd9inst::MeshesInstance;

namespace {

constexpr uint32_t kMeshListUnindexed = 0x100;
constexpr uint8_t kRunUnknown = 0xFF;
constexpr uint32_t kWidthUnknown = 0xFFFFFFFFu;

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

BuiltIndices** BuiltIndicesSlot(void* object, int32_t offset) {
    return reinterpret_cast<BuiltIndices**>(static_cast<uint8_t*>(object) + offset);
}

}  // namespace

namespace gpd9inst {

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

}  // namespace gpd9inst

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

}  // namespace

namespace gpd9inst {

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

}  // namespace gpd9inst

GxArenaEntry* GpD9MeshesInstance(void* object, void* owner, uint8_t objectType, GxArenaEntry** ownerSlot,
                                 const GpMeshList* list, GpD9InstanceFn instance, GxBool outsideArena) {
    return MeshesInstance(object, owner, objectType, ownerSlot, list, instance, outsideArena, nullptr);
}
