// Native geometry data: instance blocks of native geometries and world
// sectors stored in their chunk and read back into new device buffers.
//
// The block is written field by field in a fixed layout of 32-bit words
// (header 64 bytes, 36 per mesh), whatever the width of the handles in
// memory: handle fields are written as 1 when present and 0 when not, mesh
// materials as their index in the owner's material list. The reader checks
// every count against the stream and the owner before it allocates.
#include "d3d9/gxd3d9nativegeom.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "d3d9/d9modules.h"
#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9fill.h"
#include "graphics/gxd3d9pipes.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"

namespace {

// Turns the instance block behind a native geometry or world sector into one chunk and back.
// Writing gathers the whole payload in a byte vector and sends it only when complete; reading
// parses and checks the payload in temporary vectors, then builds the block and its device
// objects. The public functions pick the arena entry, the material list and the kind of vertex
// buffer, and the extension callbacks only cast and forward to them. Size, Write and Read each
// spell out the same layout, so a change to one has to be made in all three.
constexpr uint32_t kVersion = 0x37002;
constexpr uint32_t kBuild = 14;
// Four words, two 16-byte stream records and four more words: 16 + 32 + 16 = 64. PutBlock must
// write exactly this much, because Read picks the fields out by fixed offset.
constexpr uint32_t kHeaderBytes = 64;
constexpr uint32_t kMeshBytes = 36;
constexpr uint32_t kStreamBytes = 16;
constexpr uint32_t kPlatform = 9;
constexpr int32_t kWorldPluginID = 2;
constexpr uint32_t kBadVersion = 0x80000004u;
constexpr uint32_t kBlockHint = 0x3050D;
// Serves both as the room offered to GetDeclaration and as the reader's limit, with the end marker
// counted in.
constexpr uint32_t kMaxElements = 64;
// As many vertices as a 16-bit index can reach. Together with kMaxStride it bounds a stream at
// 65536 * 256 bytes, 16 MiB, so stride times vertex count cannot overflow 32 bits in Read.
constexpr uint32_t kMaxVertices = 65536;
constexpr uint32_t kMaxStride = 256;

// Low byte first whatever the host order: 0x37002 goes out as 02 70 03 00.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never lands in
// the sign bit of an int.
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

void PutStream(std::vector<uint8_t>& b, const GpD9VertexStream& s) {
    Put32(b, s.buffer ? 1 : 0);
    Put32(b, s.offset);
    Put32(b, s.stride);
    Put16(b, s.elements);
    b.push_back(s.managed);
    b.push_back(s.held);
}

// The first word says only whether a buffer existed, so it comes back through present and the
// buffer pointer stays null until Read makes a new one.
void GetStream(const uint8_t* p, GpD9VertexStream* s, bool* present) {
    *present = Get32(p) != 0;
    s->buffer = nullptr;
    s->offset = Get32(p + 4);
    s->stride = Get32(p + 8);
    s->elements = uint16_t(Get16(p + 12));
    s->managed = p[14];
    s->held = p[15];
}

// The block's header and meshes in the stored layout.
bool PutBlock(std::vector<uint8_t>& b, const GpD9InstanceHeader* h, const GpMtlArray* materials) {
    Put32(b, h->serial);
    Put32(b, h->meshCount);
    Put32(b, h->indexBuffer ? 1 : 0);
    Put32(b, uint32_t(h->primitiveType));
    PutStream(b, h->streams[0]);
    PutStream(b, h->streams[1]);
    Put32(b, uint32_t(h->streamOffsets));
    Put32(b, h->declaration ? 1 : 0);
    Put32(b, h->totalIndexCount);
    Put32(b, h->totalVertexCount);
    const GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        const GpD9MeshInstance& m = meshes[i];
        const int32_t index = GpMtlArrayFind(materials, m.material);
        // A material that the list lacks stops the write, since no index could lead back to it. An
        // index of -1 is stored as 0xFFFFFFFF, which Read turns into a null material.
        if (m.material && index < 0) return false;
        Put32(b, m.indexCount);
        Put32(b, m.minVertexIndex);
        Put32(b, uint32_t(index));
        Put32(b, uint32_t(m.vertexAlpha));
        // Holds the place of the vertex shader at offset 16 of the mesh; Read skips the word and
        // sets the shader to null.
        Put32(b, 0);
        Put32(b, m.baseVertexIndex);
        Put32(b, m.vertexCount);
        Put32(b, m.startIndex);
        Put32(b, m.primitiveCount);
    }
    return true;
}

// n goes in as the capacity and comes back as the number of elements, end marker included, so the
// vector is cut to what is really there.
bool Elements(const GpD9InstanceHeader* h, std::vector<D3DVERTEXELEMENT9>* out) {
    UINT n = kMaxElements;
    out->resize(n);
    if (!h->declaration || FAILED(h->declaration->GetDeclaration(out->data(), &n)) || n == 0) return false;
    out->resize(n);
    return true;
}

// Has to equal the size of the vector Write builds. One mesh, 3 elements, 300 indices and 100
// vertices of 32 bytes in stream 0 give 8 + 64 + 36 + 4 + 24 = 136, plus 600 for indices, 3216 for
// stream 0 and 16 for the empty stream 1: 3968.
uint32_t ChunkLength(const GpD9InstanceHeader* h, uint32_t elementCount) {
    uint32_t length = 8 + kHeaderBytes + kMeshBytes * h->meshCount + 4 + 8 * elementCount;
    if (h->totalIndexCount) length += 2 * h->totalIndexCount;
    for (const GpD9VertexStream& s : h->streams) {
        // The record is counted even for an absent stream, because Write always stores both
        // records.
        length += kStreamBytes;
        if (s.buffer) length += s.stride * h->totalVertexCount;
    }
    return length;
}

// Needs the live declaration, as its element count is part of the length; when that cannot be read
// the answer is 0. The chunk header is added on top of the payload.
int32_t Size(const GxArenaEntry* entry) {
    if (!entry) return 0;
    const GpD9InstanceHeader* h = GpD9InstanceOf(const_cast<GxArenaEntry*>(entry));
    std::vector<D3DVERTEXELEMENT9> elements;
    if (!Elements(h, &elements)) return 0;
    return int32_t(ChunkLength(h, uint32_t(elements.size())) + gxCHUNKHEADERSIZE);
}

// A missing entry writes nothing and still counts as success, in step with the 0 that Size
// reports. A null return means failure; until the chunk head goes out, a failure leaves the stream
// untouched.
GxStream* Write(GxStream* stream, GxArenaEntry* entry, const GpMtlArray* materials) {
    if (!entry) return stream;
    const GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    std::vector<D3DVERTEXELEMENT9> elements;
    if (!Elements(h, &elements)) return nullptr;
    std::vector<uint8_t> b;
    Put32(b, kPlatform);
    // Read works out the mesh count from this size: 3 meshes give 64 + 108 = 172.
    Put32(b, kHeaderBytes + kMeshBytes * h->meshCount);
    if (!PutBlock(b, h, materials)) return nullptr;
    Put32(b, uint32_t(elements.size()));
    for (const D3DVERTEXELEMENT9& e : elements) {
        Put16(b, e.Stream);
        Put16(b, e.Offset);
        b.push_back(e.Type);
        b.push_back(e.Method);
        b.push_back(e.Usage);
        b.push_back(e.UsageIndex);
    }
    if (h->totalIndexCount) {
        void* data = nullptr;
        // A block that counts indices but has no index buffer cannot be stored. The indices are
        // 16-bit, hence two bytes each below.
        if (!h->indexBuffer || FAILED(h->indexBuffer->Lock(0, 0, &data, 0)) || !data) return nullptr;
        const auto* p = static_cast<const uint8_t*>(data);
        b.insert(b.end(), p, p + 2 * h->totalIndexCount);
        h->indexBuffer->Unlock();
    }
    for (const GpD9VertexStream& s : h->streams) {
        // The stream record goes out a second time, right before its vertices, and Read compares
        // it with the copy in the header.
        PutStream(b, s);
        if (!s.buffer) continue;
        const uint32_t bytes = s.stride * h->totalVertexCount;
        void* data = nullptr;
        // The lock starts at the stream's own offset, because the block's vertices may begin
        // partway into the buffer; only this block's range is copied.
        if (FAILED(s.buffer->Lock(s.offset, bytes, &data, D3DLOCK_NOSYSLOCK)) || !data) return nullptr;
        const auto* p = static_cast<const uint8_t*>(data);
        b.insert(b.end(), p, p + bytes);
        s.buffer->Unlock();
    }
    if (!GxStreamPutChunkHead(stream, gxID_FIELDS, uint32_t(b.size()), kVersion, kBuild)) return nullptr;
    if (!GxStreamWriteBytes(stream, b.data(), uint32_t(b.size()))) return nullptr;
    return stream;
}

// Reads n bytes into a vector in pieces, so that a chunk claiming more
// than its stream holds fails before anything large is allocated.
bool TakeGrowing(GxStream* stream, uint32_t* left, std::vector<uint8_t>* out, uint32_t n) {
    constexpr uint32_t kPiece = 64u << 10;
    if (n > *left) return false;
    out->clear();
    while (out->size() < n) {
        const uint32_t piece = std::min<uint32_t>(kPiece, n - uint32_t(out->size()));
        const size_t at = out->size();
        out->resize(at + piece);
        if (GxStreamReadBytes(stream, out->data() + at, piece) != piece) return false;
    }
    *left -= n;
    return true;
}

// Reads exactly n bytes of the chunk, counting what is left of it.
bool Take(GxStream* stream, uint32_t* left, void* out, uint32_t n) {
    if (n > *left) return false;
    if (GxStreamReadBytes(stream, out, n) != n) return false;
    *left -= n;
    return true;
}

// Reads a block for an owner: checks every count, then rebuilds the index
// buffer, the declaration and new vertex space from the stored bytes. A
// failure after the block exists releases what it holds; the block stays
// in the owner's slot and goes with the owner.
bool Read(GxStream* stream, void* owner, GxArenaEntry** slot, const GpMtlArray* materials, bool poolBuffers) {
    GxChunkHead head;
    if (!GxStreamReadChunkHead(stream, &head) || head.type != gxID_FIELDS) return false;
    // Any version in the accepted range is read with the same layout; one outside it also posts an
    // error code, unlike the other rejections here.
    if (head.version < gxMINVERSION || head.version > gxMAXVERSION) {
        GxErrorPostCode(kWorldPluginID, kBadVersion);
        return false;
    }
    uint32_t left = head.length;
    uint8_t word[8];
    if (!Take(stream, &left, word, 8)) return false;
    if (Get32(word) != kPlatform) return false;
    const uint32_t size = Get32(word + 4);
    // The test against the header size comes first, so that the unsigned subtraction cannot wrap.
    // The rest must be whole meshes: 172 gives 3.
    if (size < kHeaderBytes || (size - kHeaderBytes) % kMeshBytes != 0 || size > left) return false;
    const uint32_t meshCount = (size - kHeaderBytes) / kMeshBytes;
    std::vector<uint8_t> raw;
    if (!TakeGrowing(stream, &left, &raw, size)) return false;
    // The header repeats the mesh count, and the two must agree. The size check has already
    // ensured the 64 header bytes read at fixed offsets below.
    if (Get32(&raw[4]) != meshCount) return false;

    // Counts first, before anything is allocated.
    const uint32_t primitive = Get32(&raw[12]);
    const uint32_t totalIndices = Get32(&raw[56]);
    const uint32_t totalVertices = Get32(&raw[60]);
    if (primitive < D3DPT_POINTLIST || primitive > D3DPT_TRIANGLEFAN) return false;
    if (totalVertices == 0 || totalVertices > kMaxVertices) return false;
    GpD9VertexStream streams[2];
    bool present[2];
    GetStream(&raw[16], &streams[0], &present[0]);
    GetStream(&raw[32], &streams[1], &present[1]);
    // A block keeps its vertices in stream 0, and stream 1 only beside it.
    if (!present[0]) return false;
    // Besides bounding the allocation, this rules out a zero stride, by which the base vertex is
    // divided at the end.
    for (int k = 0; k < 2; ++k)
        if (present[k] && (streams[k].stride == 0 || streams[k].stride > kMaxStride)) return false;
    for (uint32_t i = 0; i < meshCount; ++i) {
        const uint8_t* m = &raw[kHeaderBytes + kMeshBytes * i];
        const uint32_t indexCount = Get32(m), minVertex = Get32(m + 4), material = Get32(m + 8);
        const uint32_t vertexCount = Get32(m + 24), start = Get32(m + 28);
        // Added in 64 bits, because a start of 0xFFFFFFFF with a count of 2 would wrap to 1 in 32
        // bits and pass.
        if (uint64_t(start) + indexCount > totalIndices) return false;
        if (uint64_t(minVertex) + vertexCount > totalVertices) return false;
        // 0xFFFFFFFF stands for no material and needs no list; any other index must lie inside the
        // owner's list, so the lookup further down needs no check.
        if (material != 0xFFFFFFFFu && (!materials || material >= uint32_t(materials->count))) return false;
    }
    uint8_t countWord[4];
    if (!Take(stream, &left, countWord, 4)) return false;
    const uint32_t elementCount = Get32(countWord);
    // At least one real element and the end marker.
    if (elementCount < 2 || elementCount > kMaxElements) return false;
    std::vector<D3DVERTEXELEMENT9> elements(elementCount);
    for (uint32_t i = 0; i < elementCount; ++i) {
        uint8_t e[8];
        if (!Take(stream, &left, e, 8)) return false;
        elements[i] = {WORD(Get16(e)), WORD(Get16(e + 2)), e[4], e[5], e[6], e[7]};
        const bool last = i + 1 == elementCount;
        // Stream 0xFF marks the end, so it must appear in the last element and nowhere before; the
        // comparison rejects both an early marker and a missing one.
        if ((elements[i].Stream == 0xFF) != last) return false;
        if (last) continue;
        // The order matters: the stream number is bounded before it indexes the arrays, and the
        // type before its size is looked up. A 12-byte element at offset 12 needs a stride of at
        // least 24.
        if (elements[i].Stream > 1 || !present[elements[i].Stream] || elements[i].Type >= D3DDECLTYPE_UNUSED ||
            elements[i].Offset + uint32_t(GpD9DeclTypeSize(elements[i].Type)) > streams[elements[i].Stream].stride)
            return false;
    }
    // Halving what is left avoids doubling an unchecked count, which could overflow: 600 bytes
    // left allow at most 300 indices.
    if (totalIndices > (left >> 1)) return false;
    std::vector<uint8_t> indexBytes;
    if (totalIndices && !TakeGrowing(stream, &left, &indexBytes, 2 * totalIndices)) return false;
    // The stream records and vertex bytes, read whole before any device object is made.
    std::vector<uint8_t> vertexBytes[2];
    uint8_t records[2][kStreamBytes];
    for (int k = 0; k < 2; ++k) {
        if (!Take(stream, &left, records[k], kStreamBytes)) return false;
        GpD9VertexStream s;
        bool has = false;
        GetStream(records[k], &s, &has);
        // Must match the header on presence and stride, since the elements were checked against
        // the header's stride and the vertex copy uses this one.
        if (has != present[k] || (has && s.stride != streams[k].stride)) return false;
        if (has && !TakeGrowing(stream, &left, &vertexBytes[k], s.stride * totalVertices)) return false;
    }

    // The block, outside the arena, in the owner's slot.
    auto* entry =
        static_cast<GxArenaEntry*>(GxD9Alloc(sizeof(GxArenaEntry) + GpD9InstanceBlockSize(meshCount), kBlockHint));
    if (!entry) return false;
    // Leaves every handle null, so if a later step fails the block holds only those already made.
    std::memset(entry, 0, sizeof(GxArenaEntry) + GpD9InstanceBlockSize(meshCount));
    entry->size = GpD9InstanceBlockSize(meshCount);
    entry->owner = owner;
    entry->ownerSlot = slot;
    entry->destroyNotify = GpD9InstanceDataDestroy;
    // The owner's old block goes only now, after the stream has passed its checks and the new
    // block exists, so a rejected chunk leaves the owner as it was.
    if (*slot) GxArenaEntryFree(*slot);
    *slot = entry;
    GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    h->serial = Get32(&raw[0]);
    h->meshCount = meshCount;
    h->primitiveType = D3DPRIMITIVETYPE(primitive);
    h->streamOffsets = int32_t(Get32(&raw[48]));
    h->totalIndexCount = totalIndices;
    h->totalVertexCount = totalVertices;
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    for (uint32_t i = 0; i < meshCount; ++i) {
        const uint8_t* m = &raw[kHeaderBytes + kMeshBytes * i];
        GpD9MeshInstance& r = meshes[i];
        r.indexCount = Get32(m);
        r.minVertexIndex = Get32(m + 4);
        const uint32_t material = Get32(m + 8);
        r.material = material == 0xFFFFFFFFu ? nullptr : GpMtlArrayGet(materials, int32_t(material));
        r.vertexAlpha = int32_t(Get32(m + 12));
        r.vertexShader = nullptr;
        r.baseVertexIndex = Get32(m + 20);
        r.vertexCount = Get32(m + 24);
        r.startIndex = Get32(m + 28);
        r.primitiveCount = Get32(m + 32);
    }
    // For failures from here on, when the block may hold device objects; earlier ones simply
    // return false.
    auto fail = [&]() {
        GpD9InstanceDataDestroy(entry);
        return false;
    };
    // Only the stream number of the last element was checked, so the standard end marker replaces
    // whatever else was stored there.
    elements.back() = D3DDECL_END();
    if (!GxD9VertexDeclAcquire(elements.data(), &h->declaration) || !h->declaration) return fail();
    if (totalIndices) {
        void* data = nullptr;
        if (!GxD9IndexBuffer16Make(int32_t(totalIndices), &h->indexBuffer) || !h->indexBuffer) return fail();
        if (FAILED(h->indexBuffer->Lock(0, 0, &data, 0)) || !data) return fail();
        std::memcpy(data, indexBytes.data(), indexBytes.size());
        h->indexBuffer->Unlock();
    }
    int32_t buffers = 0;
    for (int k = 0; k < 2; ++k) {
        GpD9VertexStream s;
        bool has = false;
        GetStream(records[k], &s, &has);
        if (!has) continue;
        const uint32_t bytes = s.stride * totalVertices;
        GpD9VertexStream& out = h->streams[k];
        // Takes the stride and element flags from the record; the buffer, offset, managed and held
        // values belong to the old device and are set anew.
        out = s;
        out.buffer = nullptr;
        out.held = 0;
        DWORD lockFlags = D3DLOCK_NOSYSLOCK;
        // A dynamic buffer is used from its start, so its old contents may be discarded. Static
        // space lies at an offset in a buffer that other blocks may share, so that lock must not
        // discard.
        if (poolBuffers) {
            out.managed = 0;
            out.offset = 0;
            if (!GxD9DynamicBufferAcquire(bytes, &out.buffer) || !out.buffer) return fail();
            lockFlags |= D3DLOCK_DISCARD;
        } else {
            out.managed = 1;
            if (!GxD9StaticVertexAlloc(s.stride, bytes, &out.buffer, &out.offset) || !out.buffer) {
                out.buffer = nullptr;
                return fail();
            }
        }
        void* data = nullptr;
        if (FAILED(out.buffer->Lock(out.offset, bytes, &data, lockFlags)) || !data) return fail();
        std::memcpy(data, vertexBytes[k].data(), bytes);
        out.buffer->Unlock();
        ++buffers;
    }
    // Leaves the stream at the end of the chunk even if it carries more than was read.
    if (left != 0) GxStreamSkip(stream, left);
    const D3DCAPS9* caps = GxD9DeviceCapsGet();
    // Replaces the stored base vertex, which belonged to the old buffers. With two streams it is
    // just the lowest vertex. With one, the stream offset is folded in: offset 6400 at stride 32
    // is vertex 200, and a lowest vertex of 10 gives 210. This relies on the offset being a whole
    // number of strides.
    if (buffers == 2) {
        if (caps && (caps->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) h->streamOffsets = TRUE;
        for (uint32_t i = 0; i < meshCount; ++i) meshes[i].baseVertexIndex = meshes[i].minVertexIndex;
    } else {
        h->streamOffsets = FALSE;
        for (uint32_t i = 0; i < meshCount; ++i)
            meshes[i].baseVertexIndex = h->streams[0].offset / h->streams[0].stride + meshes[i].minVertexIndex;
    }
    return true;
}

GpWorld* WorldOf(const GpWorldLeaf* sector) { return GpWorldOfLeaf(sector); }

}  // namespace

int32_t GpD9NativeGeometrySize(const GpGeom* geometry) {
    if (!geometry || !(geometry->format & gpGEOMNATIVE)) return 0;
    return Size(geometry->resEntry);
}

// Geometry without the native flag is passed over and the stream returned, so null is left to mean
// a failed write.
GxStream* GpD9NativeGeometryWrite(GxStream* stream, const GpGeom* geometry) {
    if (!geometry || !(geometry->format & gpGEOMNATIVE)) return stream;
    return Write(stream, geometry->resEntry, &geometry->materials);
}

// The native flag is not consulted here. Geometry with more than one pose gets dynamic buffers,
// the rest static space.
GpGeom* GpD9NativeGeometryRead(GxStream* stream, GpGeom* geometry) {
    if (!stream || !geometry) return nullptr;
    return Read(stream, geometry, &geometry->resEntry, &geometry->materials, geometry->poseCount > 1) ? geometry
                                                                                                      : nullptr;
}

// A sector carries no native flag of its own here; its world's format decides.
int32_t GpD9NativeSectorSize(const GpWorldLeaf* sector) {
    const GpWorld* world = sector ? WorldOf(sector) : nullptr;
    if (!world || !(world->format & gpGEOMNATIVE)) return 0;
    return Size(sector->resEntry);
}

GxStream* GpD9NativeSectorWrite(GxStream* stream, const GpWorldLeaf* sector) {
    const GpWorld* world = sector ? WorldOf(sector) : nullptr;
    if (!world || !(world->format & gpGEOMNATIVE)) return stream;
    return Write(stream, sector->resEntry, &world->materials);
}

// Sectors always use static space. Without a world there is no material list, and Read then
// rejects any mesh that names a material.
GpWorldLeaf* GpD9NativeSectorRead(GxStream* stream, GpWorldLeaf* sector) {
    if (!stream || !sector) return nullptr;
    const GpWorld* world = WorldOf(sector);
    return Read(stream, sector, &sector->resEntry, world ? &world->materials : nullptr, false) ? sector : nullptr;
}

// The extension callbacks the world plug-in forwards (extension 0x510).
GxStream* GpD9NativeGeometryExtRead(GxStream* s, int32_t, void* o, int32_t, int32_t) {
    // The plug-in gets the stream back on success and null on failure, in place of the object.
    return GpD9NativeGeometryRead(s, static_cast<GpGeom*>(o)) ? s : nullptr;
}
GxStream* GpD9NativeGeometryExtWrite(GxStream* s, int32_t, const void* o, int32_t, int32_t) {
    return GpD9NativeGeometryWrite(s, static_cast<const GpGeom*>(o));
}
int32_t GpD9NativeGeometryExtSize(const void* o, int32_t, int32_t) {
    return GpD9NativeGeometrySize(static_cast<const GpGeom*>(o));
}
GxStream* GpD9NativeSectorExtRead(GxStream* s, int32_t, void* o, int32_t, int32_t) {
    return GpD9NativeSectorRead(s, static_cast<GpWorldLeaf*>(o)) ? s : nullptr;
}
GxStream* GpD9NativeSectorExtWrite(GxStream* s, int32_t, const void* o, int32_t, int32_t) {
    return GpD9NativeSectorWrite(s, static_cast<const GpWorldLeaf*>(o));
}
int32_t GpD9NativeSectorExtSize(const void* o, int32_t, int32_t) {
    return GpD9NativeSectorSize(static_cast<const GpWorldLeaf*>(o));
}
