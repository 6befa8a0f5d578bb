// Worlds, world sectors, membership and the world plug-in attach.
//
// A world (GpWorld) is the static level: a BSP tree whose inner nodes are
// plane sectors (GpWorldSplit) and whose leaves are world sectors
// (GpWorldLeaf) holding the level's own triangles, plus the clumps, lights
// and cameras placed in it. A world lives in one block: the record with its
// extensions, the sectors, the plane sectors, then the per-vertex and
// triangle arrays of every sector in reading order. It is read from a world
// chunk (0x0B), written back by GpWorldStreamSave, and drawn each camera
// update by GpWorldRender, which walks the sectors the current camera sees.
//
// Membership: atomics and positional lights are tied to the sectors their
// bounds reach (GpWorldTie, linked into both the sector's and the member's
// list). Ties are rebuilt by wrapping the members' frame-sync callbacks, so
// moving a frame re-ties its objects at the next hierarchy sync. A camera in
// a world keeps the list of sectors its frustum reaches, rebuilt the same
// way. Every BSP walk keeps pending subtrees on a 63-entry stack; the reader
// refuses trees deeper than that.
//
// GpWorldPluginAttach registers all of it before the engine opens: the
// modules 0x501-0x509, the object extensions, and the device's part
// (GpWorldDeviceHooks). Until a device installs its hooks the default atomic
// and sector pipelines are recording pipelines (GpWorldRecordGet).
#pragma once
#include "graphics/gpclump.h"

// A BSP node: a plane sector or a world sector, told apart by type (-1: sector).
struct GpWorldNode {
    int32_t type;
};

struct GpWorldSplit {
    int32_t type;  // 0, 4, 8: axis x, y, z as a byte offset into a GxV3d
    float value;   // the split plane
    GpWorldNode* left;
    GpWorldNode* right;
    float leftValue;   // largest coordinate the left subtree reaches
    float rightValue;  // smallest coordinate the right subtree reaches
};

// A packed sector normal: signed bytes scaled by 127.
struct GpPackedNormal {
    int8_t x, y, z;
    uint8_t pad;
};

struct GpWorldLeaf {
    int32_t type;               // -1
    GpGeomTriangle* triangles;  // material indices relative to materialBase
    GxV3d* positions;
    GpPackedNormal* normals;
    GpTexCoords* texCoords[gpMAXTEXCOORDSETS];
    GxRGBA* prelit;
    GxArenaEntry* resEntry;
    GxLink atomicTies;  // GpWorldTie::inSector
    GxLink lampTies;
    GxBoundBox partitionBox;  // the region the BSP gives the sector
    GxBoundBox bbox;          // box of its vertices, from the file
    GpMeshList* meshList;
    GxRenderPipe* pipeline;  // null: the world's
    uint16_t materialBase;
    uint16_t vertexCount;
    uint16_t triangleCount;
};

struct GpWorld;
typedef GpWorldLeaf* (*GpWorldLeafRenderFn)(GpWorldLeaf* sector);
typedef GpWorldLeaf* (*GpWorldLeafCallback)(GpWorldLeaf* sector, void* data);
typedef int32_t (*GpVisibleLeafCallback)(GpWorldLeaf* sector, void* data);
typedef GpClump* (*GpWorldClumpCallback)(GpClump* clump, void* data);

enum { gpWORLDRENDERFRONT2BACK = 1, gpWORLDRENDERBACK2FRONT = 2 };
enum : uint32_t { gpWORLDSPLITEXTENTS = 0x40000000u };
enum { gpWORLDSTACKDEPTH = 63 };

struct GpWorld {
    GxObjectHeader object;  // type 7; private flags bit 0: one block
    uint32_t format;
    int32_t renderOrder;
    GpMtlArray materials;
    GpWorldNode* root;
    int32_t texCoordSetCount;
    int32_t clumpCount;
    GxLink* clumpCursor;
    GxLink clumps;           // GpClump::inWorld
    GxLink positionalLamps;  // GpLamp::inWorld
    GxLink globalLamps;
    GxV3d minusOrigin;
    GxBoundBox bbox;
    GpWorldLeafRenderFn leafRender;
    GxRenderPipe* pipeline;  // null: the default sector pipeline
    void* visibleWalk;       // private: the split tree laid out for the visible-sector walk, made at the first walk
    uint32_t atomicTies;     // private: how many ties its sectors hold to atomics (0: no atomic in any sector)
    // private: how many of those were made while their atomic's collision-test
    // bit was set (the bit is set only through a change that flags the
    // atomic's frame dirty, so the next sync ties it again and counts it)
    uint32_t collisionTies;
};

// A tie between a sector and an atomic or light.
struct GpWorldTie {
    GxLink inSector;
    void* member;  // GpAtomic* or GpLamp*
    GxLink inMember;
    GpWorldLeaf* sector;
    uint32_t collides;  // private: the atomic's collision-test bit was set when the tie was made
};

// World data of a camera (extension 0x509).
struct GpCameraWorldData {
    GpWorldLeaf** visible;
    int32_t capacity;
    int32_t count;
    GpWorld* world;
    GxCameraUpdateFn beginUpdate;
    GxCameraUpdateFn endUpdate;
    GxFramedObjectSyncFn sync;
};

// World data of an atomic or light (extension 0x509).
struct GpMemberWorldData {
    GpWorld* world;
    GxFramedObjectSyncFn sync;
};

// World data of a clump (extension 0x509).
struct GpClumpWorldData {
    GpWorld* world;
    int32_t reserved;
};

// ---- worlds ----
// Reads a world chunk's contents (after its 0x0B header).
GpWorld* GpWorldStreamRead(GxStream* stream);
// Writes a whole world chunk; world or null.
const GpWorld* GpWorldStreamSave(const GpWorld* world, GxStream* stream);
uint32_t GpWorldStreamSize(const GpWorld* world);
GxBool GpWorldDispose(GpWorld* world);
GpWorld* GpWorldRender(GpWorld* world);
GpWorld* GpWorldSetLeafRenderCB(GpWorld* world, GpWorldLeafRenderFn fn);
GpWorldLeafRenderFn GpWorldGetLeafRenderCB(const GpWorld* world);
GpWorldLeaf* GpWorldLeafDefaultRender(GpWorldLeaf* sector);
GpWorld* GpWorldVisitLeaves(GpWorld* world, GpWorldLeafCallback fn, void* data);
GpWorld* GpWorldForAllMaterials(GpWorld* world, GpMtlCallback fn, void* data);
GpWorld* GpWorldOfLeaf(const GpWorldLeaf* sector);
GpWorld* GpWorldSetRenderOrder(GpWorld* world, int32_t order);
const GxBoundBox* GpWorldGetBBox(const GpWorld* world);
int32_t GpWorldLeafCount(const GpWorld* world);
int32_t GpWorldAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                            GxExtCopier copy);
int32_t GpWorldAddExtensionStream(int32_t pluginID, GxExtReadFn read, GxExtWriteFn write, GxExtSizeFn size);
int32_t GpWorldLeafAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                                GxExtCopier copy);
int32_t GpWorldLeafAddExtensionStream(int32_t pluginID, GxExtReadFn read, GxExtWriteFn write, GxExtSizeFn size);
GxExtensionRegistry* GpWorldRegistry();
GxExtensionRegistry* GpWorldLeafRegistry();

// ---- worlds from triangles ----
// A description of a level as one triangle soup; material indices of the
// triangles name entries of `materials`.
struct GpWorldDesc {
    const GxV3d* positions;
    int32_t vertexCount;
    const GpTexCoords* texCoords;  // one set, or null
    const GxRGBA* prelit;          // or null
    const GpGeomTriangle* triangles;
    int32_t triangleCount;
    const GpMtlArray* materials;
    uint32_t format;  // gpGEOMTRISTRIP, gpGEOMPRELIT, gpGEOMNORMALS, gpGEOMLIGHT ... (sets follow texCoords)
    int32_t maxTrianglesPerSector;  // sectors are split at the median until they hold no more
};
// Writes a world chunk for the description: a BSP that halves the triangles
// at the median centroid along the longest axis, plane sectors carrying
// their left and right extents, per-sector vertices (normals from the faces
// when asked for) and, in a world of triangle lists, each sector's mesh
// list with every mesh's triangles in the order the device draws them.
// Read it back with GpWorldStreamRead. TRUE or FALSE.
GxBool GpWorldDescStreamSave(const GpWorldDesc* desc, GxStream* stream);

// ---- membership ----
GpWorld* GpWorldAddClump(GpWorld* world, GpClump* clump);
GpWorld* GpWorldRemoveClump(GpWorld* world, GpClump* clump);
GpWorld* GpClumpWorld(const GpClump* clump);
GpWorld* GpWorldAddLight(GpWorld* world, GpLamp* lamp);
GpWorld* GpWorldRemoveLamp(GpWorld* world, GpLamp* lamp);
GpWorld* GpLampWorld(const GpLamp* lamp);
GpWorld* GpWorldAddCamera(GpWorld* world, GxCamera* camera);
GpWorld* GpWorldRemoveCamera(GpWorld* world, GxCamera* camera);
GpWorld* GxCameraGetWorld(const GxCamera* camera);
GpWorld* GpAtomicBindWorld(GpWorld* world, GpAtomic* atomic);
GpWorld* GpAtomicUnbindWorld(GpWorld* world, GpAtomic* atomic);
GpWorld* GpAtomicWorld(const GpAtomic* atomic);
GxCamera* GxCameraVisitVisibleLeaves(GxCamera* camera, GpVisibleLeafCallback fn, void* data);
GpWorld* GpWorldVisitClumps(GpWorld* world, GpWorldClumpCallback fn, void* data);
GpWorld* GpWorldVisitLamps(GpWorld* world, GpLampCallback fn, void* data);
// The camera's, atomic's, light's and clump's world data (null before attach).
GpCameraWorldData* GpCameraWorldDataGet(const GxCamera* camera);
GpMemberWorldData* GpAtomicWorldDataGet(const GpAtomic* atomic);
GpMemberWorldData* GpLampWorldDataGet(const GpLamp* lamp);
// Calls fn(sector, data) for each sector tied to the atomic or light (member-list order).
void GpAtomicVisitTiedLeaves(GpAtomic* atomic, void (*fn)(GpWorldLeaf*, void*), void* data);
void GpLampVisitTiedLeaves(GpLamp* lamp, void (*fn)(GpWorldLeaf*, void*), void* data);

// ---- attach and default pipelines ----
// What the device adds to the world plug-in. Every member may be null.
struct GpWorldDeviceHooks {
    GxBool (*attach)();  // the device's world part, called last by GpWorldPluginAttach
    GxBool (*atomicPipeCreate)();
    void (*atomicPipeDestroy)();
    GxBool (*sectorPipeCreate)();
    void (*sectorPipeDestroy)();
    // Native-data extension (0x510) stream callbacks of geometries and sectors.
    GxExtReadFn nativeGeomRead;
    GxExtWriteFn nativeGeomWrite;
    GxExtSizeFn nativeGeomSize;
    GxExtReadFn nativeSectorRead;
    GxExtWriteFn nativeSectorWrite;
    GxExtSizeFn nativeSectorSize;
};
// Installs the device's hooks (null: the recording pipelines); call before GpWorldPluginAttach.
void GpWorldSetDeviceHooks(const GpWorldDeviceHooks* hooks);

GxBool GpWorldPluginAttach();
void GpAtomicDefaultPipeSet(GxRenderPipe* pipeline);
void GpWorldLeafDefaultPipeSet(GxRenderPipe* pipeline);
GxRenderPipe* GpAtomicDefaultPipeGet();
GxRenderPipe* GpWorldLeafDefaultPipeGet();
GxBool GpWorldDefaultPipesCreate();
void GpWorldDefaultPipesDestroy();

// What the recording pipelines kept: one entry per atomic or sector drawn.
struct GpWorldRecord {
    int32_t kind;  // 1 atomic, 2 sector
    const void* object;
    int32_t meshCount;
    int32_t indexCount;
};
const GpWorldRecord* GpWorldRecordGet(int32_t* count);
void GpWorldRecordClear();
