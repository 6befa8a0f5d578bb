// Geometry, materials, material lists and mesh lists of the world plug-in.
//
// A geometry (GpGeom) is the shape atomics draw: triangles over one or more
// poses (morph targets) of positions and normals, optional pre-lit colours,
// up to eight texture-coordinate sets, the materials its triangles use
// (a GpMtlArray) and the mesh list that orders the triangles for drawing.
// A material (GpMtl) is a colour, three surface factors, an optional texture
// and an optional pipeline. Both are reference counted and shared.
//
// Memory: a geometry is one allocation (record, extensions, colours,
// coordinate sets, triangles) plus one for its poses (pose records, then per
// pose its positions followed by its normals). Materials come from a pool.
//
// Mesh lists (GpMeshList) group a geometry's or world sector's triangles by
// material, as one triangle strip per material or as triangle lists; they
// are built when a geometry is unlocked or a world has been read, unless the
// stream carried one (extension 0x50E). One allocation holds the header, the
// meshes and all indices. The empty mesh list is a shared static record.
//
// Streams: every object has a reader, a writer and a size function for its
// chunk; readers check every count and index against what the stream holds
// and fail cleanly (error record, nothing left allocated).
#pragma once
#include "graphics/gxarena.h"
#include "graphics/gxcamera.h"
#include "graphics/gxpipeline.h"
#include "graphics/gxplugin.h"
#include "graphics/gxtexture.h"

struct GpMtl;
struct GpMeshList;

// Error codes of the world plug-in (posted with plug-in id 2).
enum : int32_t {
    gpERRNOTINWORLD = 4,     // removing a clump that is in no world
    gpERRTOOMANYVERTS = 6,   // a geometry of 65536 vertices or more
    gpERRBADSTREAMDATA = 7,  // a stream's counts or indices disagree with its data
};

// Texture coordinates of one vertex.
struct GpTexCoords {
    float u, v;
};

// Surface lighting factors of a material.
struct GpSurfaceProps {
    float ambient;
    float specular;
    float diffuse;
};

struct GpMtl {
    GxTexture* texture;      // counted reference or null
    GxRGBA colour;           // white at creation
    GxRenderPipe* pipeline;  // null: the default
    GpSurfaceProps surface;  // 1.0 each at creation
    int16_t refCount;
};

// The materials a geometry's or world's triangles index; one reference per entry.
struct GpMtlArray {
    GpMtl** entries;
    int32_t count;
    int32_t capacity;
};

// A triangle: vertex indices in winding order, then a material index (0xFFFF: none).
struct GpGeomTriangle {
    uint16_t v[3];
    uint16_t mtl;
};
enum { gpNOMATERIAL = 0xffff };

struct GpGeom;

// One pose (morph target).
struct GpGeomPose {
    GpGeom* owner;
    GxSphere sphere;
    GxV3d* positions;
    GxV3d* normals;  // null without format flag 0x10
};

enum GpGeomFormat : uint32_t {
    gpGEOMTRISTRIP = 0x01,
    gpGEOMPOSITIONS = 0x02,
    gpGEOMTEXTURED = 0x04,
    gpGEOMPRELIT = 0x08,
    gpGEOMNORMALS = 0x10,
    gpGEOMLIGHT = 0x20,
    gpGEOMMODULATEMTLCOLOR = 0x40,
    gpGEOMTEXTURED2 = 0x80,
    gpGEOMNATIVE = 0x1000000,
};

enum GpGeomLock : uint32_t {
    gpGEOMLOCKTRIANGLES = 0x01,
    gpGEOMLOCKPOSITIONS = 0x02,
    gpGEOMLOCKNORMALS = 0x04,
    gpGEOMLOCKPRELIGHT = 0x08,
    gpGEOMLOCKTEXCOORDS = 0x10,
    gpGEOMLOCKALL = 0x0fff,
};

enum { gpMAXTEXCOORDSETS = 8, gpMAXVERTICES = 65535 };

struct GpGeom {
    GxObjectHeader object;  // type 8
    uint32_t format;        // GpGeomFormat bits as stored
    uint16_t lockFlags;     // parts changed since the device last instanced the geometry
    int16_t refCount;
    int32_t triangleCount;
    int32_t vertexCount;
    int32_t poseCount;
    int32_t texCoordSetCount;
    GpMtlArray materials;
    GpGeomTriangle* triangles;
    GxRGBA* prelit;  // one colour per vertex, or null
    GpTexCoords* texCoords[gpMAXTEXCOORDSETS];
    GpMeshList* meshList;  // null while the triangles are locked
    GxArenaEntry* resEntry;
    GpGeomPose* poses;
};

// A mesh: the indices of one material's triangles.
struct GpMesh {
    uint16_t* indices;  // inside the mesh list's allocation
    uint32_t indexCount;
    GpMtl* material;  // not a counted reference
};

enum { gpMESHLISTTRISTRIP = 1 };

struct GpMeshList {
    uint32_t flags;  // gpMESHLISTTRISTRIP or 0
    uint16_t meshCount;
    uint16_t serial;
    uint32_t totalIndices;
    uint32_t firstMeshOffset;  // 0: meshes follow the header
};
inline GpMesh* GpMeshListMeshes(GpMeshList* list) { return reinterpret_cast<GpMesh*>(list + 1); }
inline const GpMesh* GpMeshListMeshes(const GpMeshList* list) { return reinterpret_cast<const GpMesh*>(list + 1); }

// A run of consecutive triangles handed to the mesh builder with one
// material, with the sort keys of its first triangle (triangles of one
// material sort as equals, so later triangles' keys are not kept).
struct GpMeshBuilderRun {
    GpMtl* material;
    int32_t first;  // its first triangle
    uint16_t mtlIndex;
    uint16_t textureRank;
    uint16_t rasterRank;
    uint16_t pipeRank;
};

struct GpMeshBuilder {
    uint16_t* next;     // where the next triangle's corners go
    uint16_t* end;      // the end of the room: corners + 3 x capacity
    GpMtl* last;        // the material of the last run (a tag matching no material before the first)
    uint16_t* corners;  // three vertex indices per triangle, in building order
    GpMeshBuilderRun* runs;
    int32_t runCount;
    int32_t runCapacity;
};

typedef GpMtl* (*GpMtlCallback)(GpMtl* material, void* data);
typedef int32_t (*GpMeshCallback)(GpMesh* mesh, GpMeshList* list, void* data);

// ---- materials ----
GpMtl* GpMtlNew();
GpMtl* GpMtlAddRef(GpMtl* material);
GxBool GpMtlDispose(GpMtl* material);
GpMtl* GpMtlSetTexture(GpMtl* material, GxTexture* texture);
// Reads a material chunk's contents (after its 7 header).
GpMtl* GpMtlStreamLoad(GxStream* stream);
// Writes a whole material chunk (header included); material or null.
const GpMtl* GpMtlStreamSave(const GpMtl* material, GxStream* stream);
// Payload length of the material chunk.
uint32_t GpMtlStreamSize(const GpMtl* material);
int32_t GpMtlAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                          GxExtCopier copy);
int32_t GpMtlAddExtensionStream(int32_t pluginID, GxExtReadFn read, GxExtWriteFn write, GxExtSizeFn size);
GxExtensionRegistry* GpMtlRegistry();

// ---- material lists ----
GpMtlArray* GpMtlArrayInit(GpMtlArray* list);
GpMtlArray* GpMtlArrayClear(GpMtlArray* list);
// Entry [index], or null when the index is outside the list.
GpMtl* GpMtlArrayGet(const GpMtlArray* list, int32_t index);
int32_t GpMtlArrayAppend(GpMtlArray* list, GpMtl* material);
int32_t GpMtlArrayFind(const GpMtlArray* list, const GpMtl* material);
// Reads a material-list chunk's contents (after its 8 header).
GpMtlArray* GpMtlArrayStreamLoad(GxStream* stream, GpMtlArray* list);
// Writes a whole material-list chunk; a repeated material is written as a code naming its first entry.
const GpMtlArray* GpMtlArrayStreamSave(const GpMtlArray* list, GxStream* stream);
uint32_t GpMtlArrayStreamSize(const GpMtlArray* list);

// ---- geometry ----
GpGeom* GpGeomNew(int32_t vertexCount, int32_t triangleCount, uint32_t format);
int32_t GpGeomAddPoses(GpGeom* geometry, int32_t n);
GpGeom* GpGeomAddRef(GpGeom* geometry);
GxBool GpGeomDispose(GpGeom* geometry);
GpGeom* GpGeomLock(GpGeom* geometry, uint32_t lockFlags);
GpGeom* GpGeomUnlock(GpGeom* geometry);
GpGeom* GpGeomTriangleSetMtl(GpGeom* geometry, GpGeomTriangle* triangle, GpMtl* material);
GpGeom* GpGeomVisitMtls(GpGeom* geometry, GpMtlCallback fn, void* data);
GpGeom* GpGeomNewPlaceholder(float radius);
// Computes pose i's bounding sphere from its positions (box centre, farthest vertex).
GpGeom* GpGeomComputeSphere(GpGeom* geometry, int32_t pose);
// Reads a geometry chunk's contents (after its 0x0F header).
GpGeom* GpGeomStreamLoad(GxStream* stream);
// Writes a whole geometry chunk; geometry or null.
const GpGeom* GpGeomStreamSave(const GpGeom* geometry, GxStream* stream);
uint32_t GpGeomStreamSize(const GpGeom* geometry);
int32_t GpGeomAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                           GxExtCopier copy);
int32_t GpGeomAddExtensionStream(int32_t pluginID, GxExtReadFn read, GxExtWriteFn write, GxExtSizeFn size);
GxExtensionRegistry* GpGeomRegistry();

// ---- mesh lists ----
GpMeshBuilder* GpMeshBuilderNew(int32_t capacity);
// Appends a triangle (null when out of memory). Inline: the usual case
// (room left, the same material as the triangle before) only stores the
// three corners; the rest is GpMeshBuilderAddTriangleSlowPath's.
GpMeshBuilder* GpMeshBuilderAddTriangleSlowPath(GpMeshBuilder* builder, GpMtl* material, uint16_t i0, uint16_t i1,
                                                uint16_t i2, uint16_t mtlIndex, uint16_t textureRank,
                                                uint16_t rasterRank, uint16_t pipeRank);
inline GpMeshBuilder* GpMeshBuilderAddTriangle(GpMeshBuilder* builder, GpMtl* material, uint16_t i0, uint16_t i1,
                                               uint16_t i2, uint16_t mtlIndex, uint16_t textureRank,
                                               uint16_t rasterRank, uint16_t pipeRank) {
    // The write position is kept as a pointer: calls in a loop then do not
    // wait on each other (a 32-bit count, stored and reloaded sign-extended
    // on every call, made each call wait for the one before).
    uint16_t* c = builder->next;
    if (__builtin_expect(material == builder->last && c != builder->end, 1)) {
        builder->next = c + 3;
        c[0] = i0;
        c[1] = i1;
        c[2] = i2;
        return builder;
    }
    return GpMeshBuilderAddTriangleSlowPath(builder, material, i0, i1, i2, mtlIndex, textureRank, rasterRank, pipeRank);
}
GxBool GpMeshBuilderDispose(GpMeshBuilder* builder);
// Builds the mesh list (strip flag bit 0: strips); disposes of the builder on success.
GpMeshList* GpMeshBuilderFinish(GpMeshBuilder* builder, uint32_t stripFlag);
GxBool GpMeshListDispose(GpMeshList* list);
GpMeshList* GpMeshListVisitMeshes(GpMeshList* list, GpMeshCallback fn, void* data);
// The shared empty mesh list.
GpMeshList* GpMeshListEmpty();
// Mesh-list extension payload: reader (length = the payload's bytes), writer and size.
// Every index must lie below vertexCount and every material index inside the list.
GpMeshList* GpMeshListStreamLoad(GxStream* stream, uint32_t length, GxBool nativeOwner, const GpMtlArray* materials,
                                 int32_t vertexCount);
GxStream* GpMeshListStreamSave(const GpMeshList* list, GxBool nativeOwner, GxStream* stream,
                               const GpMtlArray* materials);
uint32_t GpMeshListStreamSize(const GpMeshList* list, GxBool nativeOwner);
// Primitive type (GxPrimType) of a mesh list's flags (the device's lookup).
int32_t GpMeshPrimType(uint32_t meshListFlags);
// Mesh flags of a primitive type 1..6.
uint32_t GpMeshFlagsOfPrimType(int32_t primType);
// TRUE when the material sorts with the translucent ones (alpha below 255 or an alpha raster format).
GxBool GpMtlIsTranslucent(const GpMtl* material);
