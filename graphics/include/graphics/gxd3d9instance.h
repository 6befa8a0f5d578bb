// The instance block: a world sector's or an atomic's geometry as the
// Direct3D 9 device draws it.
//
// The block is the payload of a resources-arena entry (gxarena.h) owned by a
// geometry, an atomic or a world sector, so that least-recently-used blocks
// can be evicted and rebuilt on their next draw. It holds one 16-bit index
// buffer shared by every mesh of the mesh list, up to two vertex streams and
// a shared vertex declaration, followed by one record per mesh in mesh
// order. Meshes index their vertices relative to their lowest index; the
// mesh's base vertex index makes them absolute when it is drawn.
//
// In memory the records hold handles and pointers at their natural width;
// the native geometry chunk writes them field by field in a fixed 32-bit
// layout (gxd3d9native.h).
#pragma once
#include "graphics/gxarena.h"
#include "graphics/gxd3d9bind.h"
#include "platform/d3d9.h"

struct GpMtl;

// Bits of a vertex stream's element mask (GpD9VertexStream::elements) (and of the geometry lock flags).
enum GpD9ElementBit : uint32_t {
    gpD9ELEMENTPOSITION = 0x02,
    gpD9ELEMENTNORMAL = 0x04,
    gpD9ELEMENTPRELIT = 0x08,
    gpD9ELEMENTTEXCOORD0 = 0x10,  // set i: 0x10 << i
    gpD9ELEMENTTEXCOORDS = 0xFF0,
    gpD9ELEMENTALL = 0xFFF,
};

// One mesh of a block.
struct GpD9MeshInstance {
    uint32_t indexCount;      // indices in the shared buffer; 0 without index buffer
    uint32_t minVertexIndex;  // lowest index used (indexed), or vertices of the meshes before (unindexed)
    GpMtl* material;
    int32_t vertexAlpha;                   // TRUE when a pre-lit colour of the mesh has alpha below 255
    IDirect3DVertexShader9* vertexShader;  // null: fixed-function drawing
    uint32_t baseVertexIndex;              // BaseVertexIndex (indexed) or StartVertex (unindexed)
    uint32_t vertexCount;                  // highest - lowest index + 1 (indexed), else the index count
    uint32_t startIndex;                   // first index of the mesh in the shared buffer
    uint32_t primitiveCount;
    // The box of the positions its triangles index (object space), when the
    // block knows them (bounded TRUE): a mesh whose box the clip volume
    // leaves wholly out is not sent to the device (GpD9MeshOutsideView).
    int32_t bounded;
    GxBoundBox bounds;
};

// The head of a block; mesh records follow it.
struct GpD9InstanceHeader {
    uint32_t serial;  // the mesh list's serial when built; a different serial means stale
    uint32_t meshCount;
    IDirect3DIndexBuffer9* indexBuffer;  // null when unindexed or without indices
    D3DPRIMITIVETYPE primitiveType;
    GpD9VertexStream streams[2];
    int32_t streamOffsets;  // TRUE: streams bound with their byte offsets
    IDirect3DVertexDeclaration9* declaration;
    uint32_t totalIndexCount;
    uint32_t totalVertexCount;
};

// Whether a mesh's triangles, drawn now, would all be clipped away: its box
// is known and lies wholly outside one plane of the clip volume under the
// loaded transforms (GxD9BoxOutsideClip). Its draws write no pixel, depth or
// stencil value and may be left out; the states set for them stay set.
// False for lines and points, which a device may widen past the volume.
GxBool GpD9MeshOutsideView(const GpD9InstanceHeader* header, const GpD9MeshInstance* mesh);

// The mesh records behind a header.
inline GpD9MeshInstance* GpD9InstanceMeshes(GpD9InstanceHeader* header) {
    return reinterpret_cast<GpD9MeshInstance*>(header + 1);
}
inline const GpD9MeshInstance* GpD9InstanceMeshes(const GpD9InstanceHeader* header) {
    return reinterpret_cast<const GpD9MeshInstance*>(header + 1);
}
// Payload bytes of a block of `meshCount` meshes.
inline size_t GpD9InstanceBlockSize(uint32_t meshCount) {
    return sizeof(GpD9InstanceHeader) + sizeof(GpD9MeshInstance) * meshCount;
}
// The block of an arena entry.
inline GpD9InstanceHeader* GpD9InstanceOf(GxArenaEntry* entry) {
    return static_cast<GpD9InstanceHeader*>(GxArenaEntryPayload(entry));
}
