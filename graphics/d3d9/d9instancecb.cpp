// The default instance callbacks: vertex layouts of world sectors and
// atomics, their streams, and the element fills that write them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "d3d9/d9meshdraw.h"
#include "d3d9/d9modules.h"
#include "d3d9/gxd3d9fill.h"
#include "graphics/gxd3d9pipes.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "graphics/gxengine.h"

namespace {

// Turns the vertices of world sectors and atomics into Direct3D 9 vertex streams. Both paths run
// in the same order: elements are appended to a Layout while the header's stream strides grow, the
// sorted layout becomes a vertex declaration, buffers are sized from the finished strides, each
// mesh gets its base vertex, and the locked memory is filled element by element. A sector goes
// into one static slice and is laid out anew on each call. An atomic may be split into a stream
// that is rewritten often and one that is not, and a refresh reads its layout back from the
// declaration. The instance header carries the state between these steps and from the first fill
// to later refreshes.
constexpr int32_t kMaxElements = 16;
constexpr uint32_t kTexCoordBits = 0xFF0;
// Positions or a texture set: what tangents are built from.
constexpr uint32_t kTangentSources = 0xFF2;
// Pipelines built by this plug-in draw every atomic from one static stream.
constexpr int32_t kStaticOnlyPipeline = 0x12E;

// Working description of one vertex format. Elements stand in the order they were added until
// Finish sorts them by stream and offset; code that compares them by position, such as
// IsLitTexturedLayout, relies on that sorted order.
struct Layout {
    D3DVERTEXELEMENT9 elements[kMaxElements];
    uint32_t masks[kMaxElements];  // element-mask bit of each element (0: tangent)
    int32_t count = 0;
    int32_t streamCount = 1;
};

// DEC3N packs a normal into 4 bytes where FLOAT3 takes 12, so the stride of every layout with
// normals or tangents depends on the device.
uint8_t NormalType() { return (GpD9DeclTypeCaps() & D3DDTCAPS_DEC3N) ? D3DDECLTYPE_DEC3N : D3DDECLTYPE_FLOAT3; }

// Appends an element at the current end of its stream: the stride so far is its offset, then the
// stride grows by its size. With DEC3N normals, position, normal, colour and one coordinate set
// land at 0, 12, 16 and 20 and leave a stride of 28. The stream's stride must be zero before the
// first element. A mask of 0, used for tangents, leaves no trace in the stream's element bits.
void Add(Layout& l, GpD9InstanceHeader* h, int32_t stream, uint8_t type, uint8_t usage, uint8_t index, uint32_t mask) {
    GpD9VertexStream& s = h->streams[stream];
    l.elements[l.count] = {WORD(stream), WORD(s.stride), type, D3DDECLMETHOD_DEFAULT, usage, index};
    l.masks[l.count] = mask;
    ++l.count;
    s.stride += uint32_t(GpD9DeclTypeSize(type));
    s.elements = uint16_t(s.elements | mask);
}

// A null result means the format lacks the element; the fills take that as nothing to write.
const D3DVERTEXELEMENT9* Find(const Layout& l, uint8_t usage, uint8_t index) {
    for (int32_t i = 0; i < l.count; ++i)
        if (l.elements[i].Usage == usage && l.elements[i].UsageIndex == index) return &l.elements[i];
    return nullptr;
}

// Must follow the last Add. With two streams the elements may have been added alternately, so the
// sort gathers each stream's elements in offset order before the end marker is appended.
bool Finish(Layout& l, GpD9InstanceHeader* h) {
    std::qsort(l.elements, size_t(l.count), sizeof(D3DVERTEXELEMENT9), GpD9ElementCompare);
    // One place more than the layout holds, for the end marker.
    D3DVERTEXELEMENT9 all[kMaxElements + 1];
    std::memcpy(all, l.elements, sizeof(D3DVERTEXELEMENT9) * size_t(l.count));
    all[l.count] = D3DDECL_END();
    return GxD9VertexDeclAcquire(all, &h->declaration) && h->declaration;
}

// Returns the buffers of all streams and zeroes the stream records. The zeroed stride and element
// bits are what lets Add start a new layout, and the cleared buffer pointer keeps a second call
// from returning the same buffer twice.
void GiveBack(GpD9InstanceHeader* h) {
    for (GpD9VertexStream& s : h->streams) {
        if (s.buffer) {
            // A managed stream is a slice of a shared static buffer and is freed by stride, size
            // and offset. An unmanaged one is a whole dynamic buffer, handed back only when it
            // starts at 0 and is not marked as held.
            if (s.managed)
                GxD9StaticVertexFree(s.stride, s.stride * h->totalVertexCount, s.buffer, s.offset);
            else if (s.offset == 0 && !s.held)
                GxD9DynamicBufferRelinquish(s.buffer);
        }
        std::memset(&s, 0, sizeof s);
    }
}

// Unlocks just the streams that were locked, so it serves both the normal end and a failure
// halfway through the locks.
void Unlock(GpD9InstanceHeader* h, uint8_t* locked[2]) {
    for (int k = 0; k < 2; ++k)
        if (locked[k]) h->streams[k].buffer->Unlock();
}

// Pre-lit colours mesh by mesh, each mesh's translucency into its record.
// Pre-lit colours of the vertices [first, end) that the meshes use; a mesh
// whose vertices hold an alpha below 255 is marked translucent. Vertices no
// mesh uses are left alone.
void FillPrelit(GpD9InstanceHeader* h, uint8_t* dst, uint32_t stride, const GxRGBA* colours, uint32_t vertexCount,
                uint32_t first, uint32_t end) {
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        GpD9MeshInstance& m = meshes[i];
        // Also keeps the subtraction below from wrapping around for a mesh that starts beyond the
        // vertices.
        if (m.minVertexIndex >= vertexCount) continue;
        // The mark is cleared only by the run that starts at vertex 0, and later runs can only set
        // it. A caller that works in runs must therefore begin at 0, or an old mark would survive.
        if (first == 0) m.vertexAlpha = GX_FALSE;
        // The part of the mesh inside this run. A mesh with vertices 200 to 299 gets 200 to 255
        // from the run [0, 256) and 256 to 299 from the run [256, 512).
        const uint32_t a = std::max(m.minVertexIndex, first);
        const uint32_t b = std::min({m.minVertexIndex + std::min(m.vertexCount, vertexCount - m.minVertexIndex), end});
        if (a >= b) continue;
        // Both pointers are advanced by the absolute vertex number, so `dst` must be the colour of
        // vertex 0 and not that of the run's first vertex.
        if (GpD9FillColours(dst + a * stride, colours + a, int32_t(b - a), int32_t(stride))) m.vertexAlpha = GX_TRUE;
    }
}

const GxV2d* Coords(const GpTexCoords* t) { return reinterpret_cast<const GxV2d*>(t); }

// The vertex range of mesh `m` within the first `vertexCount` vertices.
void MeshRange(const GpD9MeshInstance& m, uint32_t vertexCount, uint32_t* first, uint32_t* end) {
    *first = m.minVertexIndex;
    *end = m.minVertexIndex + std::min(m.vertexCount, vertexCount - m.minVertexIndex);
}

// Position, DEC3N normal, colour and one coordinate set, 28 bytes: the usual
// vertex of a lit, pre-lit, textured world.
bool IsLitTexturedLayout(const Layout& l, uint32_t stride) {
    const struct {
        WORD offset;
        BYTE type, usage;
    } want[4] = {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION},
                 {12, D3DDECLTYPE_DEC3N, D3DDECLUSAGE_NORMAL},
                 {16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR},
                 {20, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD}};
    // Normals stored as FLOAT3 make the stride 36, so on a device without DEC3N this is false and
    // the general fill is used.
    if (l.count != 4 || l.streamCount != 1 || stride != 28) return false;
    // Compared index by index, which works only on a layout that Finish has already sorted.
    for (int i = 0; i < 4; ++i) {
        const D3DVERTEXELEMENT9& e = l.elements[i];
        if (e.Stream != 0 || e.Offset != want[i].offset || e.Type != want[i].type || e.Usage != want[i].usage ||
            e.UsageIndex != 0)
            return false;
    }
    return true;
}

// Whether every vertex of [0, vertexCount) lies in some mesh's range.
bool MeshesCoverAll(GpD9InstanceHeader* h, uint32_t vertexCount) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        // MeshRange subtracts the mesh's first vertex from the vertex count, so meshes starting
        // beyond the end have to be left out before it is called.
        if (meshes[i].minVertexIndex >= vertexCount) continue;
        uint32_t a, b;
        MeshRange(meshes[i], vertexCount, &a, &b);
        ranges.emplace_back(a, b);
    }
    // Sorted by first vertex, the ranges can be checked for gaps in one sweep.
    std::sort(ranges.begin(), ranges.end());
    uint32_t covered = 0;
    for (const auto& r : ranges) {
        // A range that starts past what is covered leaves a gap: after [0, 100), a next range of
        // [150, 200) leaves 100 to 149 to no mesh.
        if (r.first > covered) return false;
        // The maximum matters for nested ranges: [20, 50) after [0, 100) must not pull the covered
        // end back to 50.
        covered = std::max(covered, r.second);
    }
    return covered >= vertexCount;
}

// The usual vertex written whole over [0, vertexCount) with each mesh's
// translucency, as FillPrelit marks it, from the same pass: the vertices
// are written in pieces cut wherever a mesh's run of vertices begins or
// ends, so that every run is a row of whole pieces and the colours of its
// pieces tell whether any of its vertices holds an alpha below 255. With
// `runBoxes`, each mesh's entry tells the box of its run's positions
// (gpD9RunBoxed, the box in the mesh record's bounds), that a position
// of the run is not a finite number (gpD9RunNotFinite), or that the run
// lies beyond the vertices (left gpD9RunUnread).
void FillWhole(GpD9InstanceHeader* h, uint8_t* base, const GpWorldLeaf* sector, uint32_t vertexCount,
               uint8_t* runBoxes) {
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    // Both vectors are static, so their storage is reused from call to call and two calls must not
    // overlap.
    static std::vector<uint32_t> cuts;
    static std::vector<GpD9VertexRunSummary> pieces;
    // Starting with both ends makes the pieces span all vertices. Meshes [0, 60) and [40, 100) of
    // 100 vertices give the cuts 0, 40, 60, 100; the first mesh is then pieces 0 and 1, the second
    // pieces 1 and 2, and the shared vertices 40 to 59 are written once.
    cuts.assign({0, vertexCount});
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        if (meshes[i].minVertexIndex >= vertexCount) continue;
        uint32_t a, b;
        MeshRange(meshes[i], vertexCount, &a, &b);
        cuts.push_back(a);
        cuts.push_back(b);
    }
    std::sort(cuts.begin(), cuts.end());
    // Meshes that share a boundary would otherwise produce empty pieces.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    pieces.resize(cuts.size() - 1);
    const auto* normals = reinterpret_cast<const int8_t*>(sector->normals);
    const GxV2d* coords = Coords(sector->texCoords[0]);
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const uint32_t first = cuts[k];
        // The 28 is the stride IsLitTexturedLayout has checked, so this may run only for that
        // layout. The source normals advance by 4 bytes per vertex.
        GpD9FillLitTexturedVertices(base + size_t(first) * 28, sector->positions + first, normals + 4 * size_t(first),
                                    sector->prelit + first, coords + first, int32_t(cuts[k + 1] - first), &pieces[k]);
    }
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        GpD9MeshInstance& m = meshes[i];
        if (m.minVertexIndex >= vertexCount) continue;
        uint32_t a, b;
        MeshRange(m, vertexCount, &a, &b);
        // Both ends of the run were put among the cuts above, so the searches find them exactly
        // and [first, end) is the mesh's row of pieces.
        const size_t first = size_t(std::lower_bound(cuts.begin(), cuts.end(), a) - cuts.begin());
        const size_t end = size_t(std::lower_bound(cuts.begin(), cuts.end(), b) - cuts.begin());
        // All bits set is the neutral start for the AND of the colours. The top byte stays 255
        // only if every alpha is 255; a single 0x80 brings it down to 0x80. A mesh without
        // vertices keeps the start value and counts as opaque.
        uint32_t colours = 0xFFFFFFFFu;
        bool finite = true;
        GxBoundBox box = {};
        for (size_t k = first; k < end; ++k) {
            const GpD9VertexRunSummary& p = pieces[k];
            colours &= p.colourAnd;
            finite = finite && p.finite;
            // The first piece supplies the box outright, since the zeroed start value would
            // wrongly draw the origin into it.
            if (k == first) {
                box = p.box;
            } else {
                box.inf = {std::min(box.inf.x, p.box.inf.x), std::min(box.inf.y, p.box.inf.y),
                           std::min(box.inf.z, p.box.inf.z)};
                box.sup = {std::max(box.sup.x, p.box.sup.x), std::max(box.sup.y, p.box.sup.y),
                           std::max(box.sup.z, p.box.sup.z)};
            }
        }
        m.vertexAlpha = (colours >> 24) != 255u ? GX_TRUE : GX_FALSE;
        // A run cut short by the end of the vertices is not the mesh's.
        if (!runBoxes || first == end || b - a != m.vertexCount) continue;
        // `runBoxes` needs one entry per mesh. The record's bounds are replaced only for a finite
        // run; otherwise they keep what they held.
        runBoxes[i] = finite ? gpD9RunBoxed : gpD9RunNotFinite;
        if (finite) m.bounds = box;
    }
}

// The array from element `first` on; null stays null.
template <class T>
T* From(T* array, uint32_t first) {
    // Adding an offset to a null pointer would yield a non-null one and hide from the fills that
    // the array is absent.
    return array ? array + first : nullptr;
}

}  // namespace

// Orders elements by stream, then by offset. Both fields are 16 bits wide, so the differences
// cannot overflow an int32_t.
int32_t GpD9ElementCompare(const void* a, const void* b) {
    const auto* x = static_cast<const D3DVERTEXELEMENT9*>(a);
    const auto* y = static_cast<const D3DVERTEXELEMENT9*>(b);
    if (x->Stream != y->Stream) return int32_t(x->Stream) - int32_t(y->Stream);
    return int32_t(x->Offset) - int32_t(y->Offset);
}

// Lays out a sector's vertex declaration from its world's format (positions, normals, prelight, up to two
// coordinate sets, tangents) and fills a slice of a shared static vertex buffer; GX_FALSE when it cannot.
GxBool GpD9SectorInstance(void* object, GpD9InstanceHeader* h, GxBool) {
    // The third argument goes unused: a refresh of a sector lays out and fills everything again.
    return GpD9SectorInstanceRunBoxes(object, h, nullptr);
}

// Expects the header's first stream to have a zero stride, as Add builds on it. `runBoxes` may be
// null, and it is written only when the whole-vertex fill is taken; on the other path its entries
// stay as the caller set them.
GxBool GpD9SectorInstanceRunBoxes(void* object, GpD9InstanceHeader* h, uint8_t* runBoxes) {
    auto* sector = static_cast<GpWorldLeaf*>(object);
    GpWorld* world = GxD9CurrentWorld();
    if (!world) world = GpWorldOfLeaf(sector);
    // Without any world the format counts as 0 and the vertex holds just a position, plus a
    // tangent if the sector's flags ask for one.
    const uint32_t flags = world ? world->format : 0;
    const uint32_t instanceFlags = GpD9SectorFlagsGet(sector);
    const uint32_t count = sector->vertexCount;
    h->totalVertexCount = count;
    Layout l;
    Add(l, h, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, gpD9ELEMENTPOSITION);
    if (flags & gpGEOMNORMALS) Add(l, h, 0, NormalType(), D3DDECLUSAGE_NORMAL, 0, gpD9ELEMENTNORMAL);
    if (flags & gpGEOMPRELIT) Add(l, h, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, gpD9ELEMENTPRELIT);
    // The flag for two sets also implies the first one, so set 1 never appears without set 0.
    if (flags & (gpGEOMTEXTURED | gpGEOMTEXTURED2))
        Add(l, h, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0, gpD9ELEMENTTEXCOORD0);
    if (flags & gpGEOMTEXTURED2) Add(l, h, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1, gpD9ELEMENTTEXCOORD0 << 1);
    const bool tangents = instanceFlags & gpD9INSTANCETANGENTS;
    // Tangents come last, behind the elements that are filled run by run. A fifth element also
    // rules out the whole-vertex fill.
    if (tangents) Add(l, h, 0, NormalType(), D3DDECLUSAGE_TANGENT, 0, 0);
    if (!Finish(l, h)) return GX_FALSE;
    GpD9VertexStream& s = h->streams[0];
    s.managed = 1;
    // The size depends on the final stride, so this has to wait until all elements are added. A
    // sector without vertices counts as a failure.
    if (count == 0 || !GxD9StaticVertexAlloc(s.stride, s.stride * count, &s.buffer, &s.offset)) {
        s.buffer = nullptr;
        return GX_FALSE;
    }
    h->streamOffsets = FALSE;
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    // The slice's start is folded into the base vertex: at offset 2800 with stride 28 the slice
    // begins at vertex 100, so a mesh whose lowest index is 40 gets base 140. This needs an offset
    // that is a multiple of the stride.
    for (uint32_t i = 0; i < h->meshCount; ++i)
        meshes[i].baseVertexIndex = s.offset / s.stride + meshes[i].minVertexIndex;
    void* locked = nullptr;
    // Locks this sector's slice alone, and without discarding, because other slices of the shared
    // buffer hold live vertices.
    if (FAILED(s.buffer->Lock(s.offset, s.stride * count, &locked, 0)) || !locked) return GX_FALSE;
    auto* base = static_cast<uint8_t*>(locked);
    const int32_t stride = int32_t(s.stride);
    // The usual vertex is written whole, vertex after vertex, when every
    // vertex is some mesh's (the colour fill leaves others as they are).
    const bool whole = IsLitTexturedLayout(l, s.stride) && sector->positions && sector->normals && sector->prelit &&
                       sector->texCoords[0] && MeshesCoverAll(h, count);
    if (whole) FillWhole(h, base, sector, count, runBoxes);
    // Otherwise the elements are written a run of vertices at a time, so
    // that the run stays in the cache while each element of it is filled.
    const uint32_t run = 256;
    for (uint32_t first = 0; first < count && !whole; first += run) {
        // 600 vertices are done in runs of 256, 256 and 88.
        const uint32_t n = std::min(run, count - first);
        uint8_t* vertices = base + size_t(first) * s.stride;
        for (int32_t i = 0; i < l.count; ++i) {
            const D3DVERTEXELEMENT9& e = l.elements[i];
            uint8_t* dst = vertices + e.Offset;
            switch (e.Usage) {
                case D3DDECLUSAGE_POSITION:
                    GpD9FillVectors(e.Type, dst, From(sector->positions, first), int32_t(n), stride);
                    break;
                case D3DDECLUSAGE_NORMAL:
                    // A sector's normals are stored as packed signed bytes, unlike an atomic's,
                    // which are vectors and go through GpD9FillVectors.
                    GpD9FillPackedNormals(e.Type, dst, reinterpret_cast<const int8_t*>(From(sector->normals, first)),
                                          int32_t(n), stride);
                    break;
                case D3DDECLUSAGE_COLOR:
                    // Takes the colour of vertex 0 rather than `dst`, because FillPrelit adds the
                    // vertex number itself.
                    FillPrelit(h, base + e.Offset, s.stride, sector->prelit, count, first, first + n);
                    break;
                case D3DDECLUSAGE_TEXCOORD:
                    GpD9FillTexCoords(e.Type, dst, Coords(From(sector->texCoords[e.UsageIndex], first)), int32_t(n),
                                      stride);
                    break;
                // Tangents arrive here and are written after the loop.
                default: break;
            }
        }
    }
    // Tangents need every triangle of the block at once.
    for (int32_t i = 0; i < l.count; ++i) {
        const D3DVERTEXELEMENT9& e = l.elements[i];
        if (e.Usage != D3DDECLUSAGE_TANGENT) continue;
        // Tangents follow the last coordinate set the format has.
        const GpTexCoords* last = sector->texCoords[(flags & gpGEOMTEXTURED2) ? 1 : 0];
        GpD9TangentsBuild(e.Type, base + e.Offset, sector->positions, Coords(last), h, stride);
    }
    s.buffer->Unlock();
    return GX_TRUE;
}

// Lays out (first instancing) or reads back (refresh) an atomic's streams,
// locks the streams the refresh mask touches and fills their elements.
GxBool GpD9AtomicInstance(void* object, GpD9InstanceHeader* h, GxBool reinstance) {
    auto* atomic = static_cast<GpAtomic*>(object);
    GpGeom* geometry = atomic->geometry;
    if (!geometry) return GX_FALSE;
    const D3DCAPS9* caps = GxD9DeviceCapsGet();
    // Tells whether a stream can be bound at a byte offset, which decides below where the second
    // stream may live.
    const bool streamOffsets = caps && (caps->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET);
    const uint32_t flags = geometry->format;
    const uint32_t instanceFlags = GpD9GeometryFlagsGet(geometry);
    const uint32_t count = uint32_t(geometry->vertexCount);
    Layout l;
    if (!reinstance) {
        h->totalVertexCount = count;
        // Must precede the first Add, which needs zeroed strides.
        GiveBack(h);
        const bool hardware = caps && (caps->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
        // One static stream is used when nothing is expected to change (a single pose and no
        // dynamic flag), when the device lacks hardware transform, or when the pipeline asks for
        // it.
        const bool staticOnly = (geometry->poseCount <= 1 && !(instanceFlags & gpD9INSTANCEDYNAMIC)) || !hardware ||
                                (atomic->pipeline && atomic->pipeline->pluginID == kStaticOnlyPipeline);
        uint32_t working = instanceFlags;
        l.streamCount = staticOnly ? 1 : 2;
        if (!staticOnly) {
            // Morphing rewrites positions and normals, so several poses force both into the
            // changing stream whatever the flags say.
            if (geometry->poseCount > 1) working |= gpD9ELEMENTPOSITION | gpD9ELEMENTNORMAL;
            GpD9DynamicGeometryAdd(geometry);
        }
        const int32_t last = l.streamCount - 1;
        // Stream 0 takes the elements expected to change, the last stream the rest. Three poses
        // with normals, colours and one coordinate set, and no further element flags, give
        // position and normal in stream 0 and colour and coordinates in stream 1. With a single
        // stream, `last` is 0 and everything meets there.
        auto streamOf = [&](uint32_t mask) { return (working & mask) ? 0 : last; };
        Add(l, h, streamOf(gpD9ELEMENTPOSITION), D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, gpD9ELEMENTPOSITION);
        if (flags & gpGEOMNORMALS)
            Add(l, h, streamOf(gpD9ELEMENTNORMAL), NormalType(), D3DDECLUSAGE_NORMAL, 0, gpD9ELEMENTNORMAL);
        if (flags & gpGEOMPRELIT)
            Add(l, h, streamOf(gpD9ELEMENTPRELIT), D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, gpD9ELEMENTPRELIT);
        for (int32_t i = 0; i < geometry->texCoordSetCount && i < gpMAXTEXCOORDSETS; ++i)
            Add(l, h, streamOf(gpD9ELEMENTTEXCOORD0 << i), D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, uint8_t(i),
                gpD9ELEMENTTEXCOORD0 << i);
        // Tangents are recomputed when positions or coordinates change, so they join stream 0 as
        // soon as one of those sources is marked as changing.
        if ((instanceFlags & gpD9INSTANCETANGENTS) && geometry->texCoordSetCount > 0)
            Add(l, h, (working & kTangentSources) ? 0 : last, NormalType(), D3DDECLUSAGE_TANGENT, 0, 0);
        // If every element turned out to be a changing one, the second stream is dropped. The
        // remaining stream still gets a dynamic buffer, since `dynamic` follows `staticOnly` and
        // not the stream count.
        if (l.streamCount == 2 && h->streams[1].stride == 0) l.streamCount = 1;
        if (!Finish(l, h)) return GX_FALSE;
        const bool dynamic = !staticOnly;
        for (int32_t k = 0; k < l.streamCount; ++k) {
            GpD9VertexStream& s = h->streams[k];
            const uint32_t size = s.stride * count;
            // Both streams share one base vertex per mesh, and stream 0 starts at offset 0. A
            // second stream inside a shared static buffer therefore needs its own byte offset when
            // bound; on a device that cannot do that it gets a dynamic buffer starting at 0 as
            // well.
            if (!dynamic || (k > 0 && streamOffsets)) {
                s.managed = 1;
                if (!GxD9StaticVertexAlloc(s.stride, size, &s.buffer, &s.offset)) {
                    s.buffer = nullptr;
                    return GX_FALSE;
                }
            } else {
                s.managed = 0;
                s.offset = 0;
                if (!GxD9DynamicBufferAcquire(size, &s.buffer) || !s.buffer) return GX_FALSE;
            }
        }
        GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
        if (l.streamCount == 2) {
            h->streamOffsets = streamOffsets ? TRUE : FALSE;
            // With two streams the base cannot hold a slice's start, as it would shift stream 0
            // too.
            for (uint32_t i = 0; i < h->meshCount; ++i) meshes[i].baseVertexIndex = meshes[i].minVertexIndex;
        } else {
            h->streamOffsets = FALSE;
            for (uint32_t i = 0; i < h->meshCount; ++i)
                meshes[i].baseVertexIndex = h->streams[0].offset / h->streams[0].stride + meshes[i].minVertexIndex;
        }
    } else {
        UINT n = kMaxElements + 1;
        D3DVERTEXELEMENT9 all[kMaxElements + 1];
        if (!h->declaration || FAILED(h->declaration->GetDeclaration(all, &n)) || n == 0) return GX_FALSE;
        l.streamCount = 1;
        // The end marker has stream 0xFF and must not enter the layout, where it would also spoil
        // the stream count.
        for (UINT i = 0; i < n && all[i].Stream != 0xFF; ++i) {
            l.elements[l.count++] = all[i];
            l.streamCount = std::max(l.streamCount, int32_t(all[i].Stream) + 1);
        }
    }

    // Locks.
    uint32_t mask = reinstance ? uint32_t(geometry->lockFlags) : uint32_t(gpD9ELEMENTALL);
    uint8_t* locked[2] = {nullptr, nullptr};
    for (int32_t k = 0; k < l.streamCount; ++k) {
        GpD9VertexStream& s = h->streams[k];
        if (!s.buffer) continue;
        // A refresh leaves a stream alone when none of its elements changed; the missing lock then
        // makes `dst` return null for all of them.
        if (reinstance && mask != gpD9ELEMENTALL && !(mask & s.elements)) continue;
        DWORD lockFlags = D3DLOCK_NOSYSLOCK;
        if (reinstance && !s.managed) {
            // Discarding gives up the old contents of the buffer, so every element of the stream
            // has to be written again, not just the changed ones. Adding the stream's bits to the
            // mask makes the fills below do so. Managed slices are locked without it and keep
            // their unchanged elements.
            lockFlags |= D3DLOCK_DISCARD;
            mask |= s.elements;
        }
        void* data = nullptr;
        if (FAILED(s.buffer->Lock(s.offset, s.stride * count, &data, lockFlags)) || !data) {
            // Stream 0 may already be locked when stream 1 fails.
            Unlock(h, locked);
            return GX_FALSE;
        }
        locked[k] = static_cast<uint8_t*>(data);
    }
    auto dst = [&](uint8_t usage, uint8_t index, const D3DVERTEXELEMENT9** e) -> uint8_t* {
        *e = Find(l, usage, index);
        // Null covers both a missing element and an element whose stream was not locked, so each
        // fill tests just this one pointer.
        if (!*e || (*e)->Stream > 1 || !locked[(*e)->Stream]) return nullptr;
        return locked[(*e)->Stream] + (*e)->Offset;
    };
    auto strideOf = [&](const D3DVERTEXELEMENT9* e) { return int32_t(h->streams[e->Stream].stride); };

    // Morph targets.
    int32_t start = 0, end = 0;
    float factor = 0;
    if (geometry->poseCount > 1) {
        start = atomic->startPose;
        end = atomic->endPose;
        // Pose numbers out of range fall back to pose 0 for both ends, which makes them equal and
        // selects the plain copy below.
        if (start < 0 || end < 0 || start >= geometry->poseCount || end >= geometry->poseCount) start = end = 0;
        // The share of the way from start to end pose: position 0.25 with a reciprocal time of 2
        // gives 0.5, halfway.
        factor = atomic->interpPos * atomic->recipTime;
    }
    const GpGeomPose& a = geometry->poses[start];
    const GpGeomPose& b = geometry->poses[end];
    const bool normals = flags & gpGEOMNORMALS;
    const D3DVERTEXELEMENT9* e = nullptr;
    // Blending does not consult the mask: positions and normals are written wherever their stream
    // is locked. With equal poses or a factor of 0 the start pose is copied instead, and there the
    // mask does decide.
    if (start != end && factor != 0) {
        if (uint8_t* p = dst(D3DDECLUSAGE_POSITION, 0, &e))
            GpD9FillMorphedVectors(e->Type, p, a.positions, b.positions, factor, int32_t(count), strideOf(e));
        if (normals)
            if (uint8_t* p = dst(D3DDECLUSAGE_NORMAL, 0, &e))
                GpD9FillMorphedVectors(e->Type, p, a.normals, b.normals, factor, int32_t(count), strideOf(e));
    } else {
        if (mask & gpD9ELEMENTPOSITION)
            if (uint8_t* p = dst(D3DDECLUSAGE_POSITION, 0, &e))
                GpD9FillVectors(e->Type, p, a.positions, int32_t(count), strideOf(e));
        if (normals && (mask & gpD9ELEMENTNORMAL))
            if (uint8_t* p = dst(D3DDECLUSAGE_NORMAL, 0, &e))
                GpD9FillVectors(e->Type, p, a.normals, int32_t(count), strideOf(e));
    }
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    if ((flags & gpGEOMPRELIT) && geometry->prelit) {
        if (mask & gpD9ELEMENTPRELIT)
            if (uint8_t* p = dst(D3DDECLUSAGE_COLOR, 0, &e))
                FillPrelit(h, p, uint32_t(strideOf(e)), geometry->prelit, count, 0, count);
    } else if (!reinstance) {
        // Without colours no fill would set the marks, so they are cleared once on the first
        // instancing; a refresh leaves them as they are.
        for (uint32_t i = 0; i < h->meshCount; ++i) meshes[i].vertexAlpha = 0;
    }
    if (geometry->texCoordSetCount > 0 && (mask & kTexCoordBits)) {
        for (int32_t i = 0; i < geometry->texCoordSetCount && i < gpMAXTEXCOORDSETS; ++i) {
            // On a refresh just the sets that changed, or whose stream was discarded, are copied
            // again.
            if (!(mask & (gpD9ELEMENTTEXCOORD0 << i))) continue;
            if (uint8_t* p = dst(D3DDECLUSAGE_TEXCOORD, uint8_t(i), &e))
                GpD9FillTexCoords(e->Type, p, Coords(geometry->texCoords[i]), int32_t(count), strideOf(e));
        }
    }
    // Uses the start pose's positions and the last coordinate set. It writes into locked memory,
    // so it has to come before the unlock.
    if ((instanceFlags & gpD9INSTANCETANGENTS) && geometry->texCoordSetCount > 0 && (mask & kTangentSources))
        if (uint8_t* p = dst(D3DDECLUSAGE_TANGENT, 0, &e))
            GpD9TangentsBuild(e->Type, p, a.positions, Coords(geometry->texCoords[geometry->texCoordSetCount - 1]), h,
                              strideOf(e));
    Unlock(h, locked);
    return GX_TRUE;
}

// Refreshes an existing block. A geometry with a single pose goes to the given callback, and a
// null callback counts as success. With several poses GpD9AtomicInstance is called directly, and
// only if the interpolated vertices are stale or the geometry has been edited.
GxBool GpD9AtomicReinstance(void* object, GxArenaEntry* entry, GpD9InstanceFn instance) {
    auto* atomic = static_cast<GpAtomic*>(object);
    GpGeom* geometry = atomic->geometry;
    GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    if (geometry->poseCount <= 1) return instance ? instance(atomic, h, GX_TRUE) : GX_TRUE;
    if ((atomic->interpFlags & gpINTERPVERTICESSTALE) || geometry->lockFlags != 0) {
        const uint16_t previous = geometry->lockFlags;
        // GpD9AtomicInstance reads what to refresh from the geometry's lock flags, so the two
        // morphed elements are added there for the length of the call. The former value is put
        // back afterwards, leaving only the real edits recorded.
        geometry->lockFlags = uint16_t(previous | gpD9ELEMENTPOSITION | gpD9ELEMENTNORMAL);
        GpD9AtomicInstance(atomic, h, GX_TRUE);
        geometry->lockFlags = previous;
    }
    return GX_TRUE;
}
