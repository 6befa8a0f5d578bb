// Instancing and the all-in-one pipelines of world sectors and atomics.
//
// World sectors and atomics are drawn by one-node pipelines. The node body
// looks at the object's instance block (gxd3d9instance.h) in the resources
// arena, builds it when missing, rebuilds it when its mesh list changed
// (serial), refreshes it in place when the geometry's lock flags say so,
// lights the object, loads its world matrix and hands everything to the
// render callback. The four callbacks of a node (instance, reinstance,
// lighting, render) sit in its private block so that other pipelines can
// reuse the node with their own.
//
// Blocks hold one 16-bit index buffer for every mesh (indices relative to
// the mesh's lowest index; strips with degenerate joins become sorted
// triangle lists), one or two vertex streams in shared static space or in
// whole buffers of the dynamic pool, and a shared declaration. The two
// node bodies keep the index buffer's contents with the sector or geometry
// until its mesh list changes, so a block built again copies them instead of
// sorting again (GpD9MeshesInstance itself always builds them afresh). Geometries
// whose vertices live in pool buffers are listed so that a device reset
// makes their next draw rewrite every element.
//
// A block whose index buffer cannot be made or locked is not built: the
// node fails and the next draw tries again, so meshes are never drawn in
// raw vertex order.
#pragma once
#include "graphics/gpworld.h"
#include "graphics/gxd3d9instance.h"

typedef GxBool (*GpD9InstanceFn)(void* object, GpD9InstanceHeader* header, GxBool reinstance);
typedef GxBool (*GpD9ReinstanceFn)(void* object, GxArenaEntry* entry, GpD9InstanceFn instance);
typedef void (*GpD9LightingFn)(void* object);
typedef void (*GpD9RenderFn)(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags);

struct GpD9AllInOneCallbacks {
    GpD9InstanceFn instance;
    GpD9ReinstanceFn reinstance;
    GpD9LightingFn lighting;
    GpD9RenderFn render;
};

enum {
    gpD9OBJECTATOMIC = 1,
    gpD9OBJECTGEOMETRY = 8,
    gpD9OBJECTSECTOR = 0xFF,
    gpD9INSTANCEFLAGSID = 0x50F,
    gpD9BUILTINDICESID = 0x50F01,  // the sorted indices kept per sector and geometry (not streamed)
    gpD9INSTANCETANGENTS = 0x10000,
    gpD9INSTANCEDYNAMIC = 0xFFF,
    gpGEOMINSTANCEONLY = 0x2000000,
};

// Builds a block for the mesh list (in the arena, or outside it with the flag).
GxArenaEntry* GpD9MeshesInstance(void* object, void* owner, uint8_t objectType, GxArenaEntry** ownerSlot,
                                 const GpMeshList* meshList, GpD9InstanceFn instance, GxBool outsideArena);
void GpD9InstanceDataDestroy(GxArenaEntry* entry);
// Frees a block made by GpD9MeshesInstance, in the arena or outside it.
void GpD9InstanceFree(GxArenaEntry* entry);
void GpD9IndexRange(const uint16_t* indices, uint32_t count, uint32_t* span, uint32_t* minimum);
void GpD9TrianglesSort(uint16_t* indices, uint32_t count);
int32_t GpD9TriangleCompare(const void* a, const void* b);
uint32_t GpD9IndicesCopyOffset(uint16_t* dst, const uint16_t* strip, uint32_t count, uint32_t offset);
void GpD9ClippingDecide(void* object, uint8_t objectType);
void GpD9DefaultRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags);

void GpD9AllInOneInstanceSet(GxPipeNode* node, GpD9InstanceFn fn);
GpD9InstanceFn GpD9AllInOneInstanceGet(GxPipeNode* node);
void GpD9AllInOneLightingSet(GxPipeNode* node, GpD9LightingFn fn);
void GpD9AllInOneRenderSet(GxPipeNode* node, GpD9RenderFn fn);
GxPipeNodeDef* GpD9SectorNodeGet();
GxPipeNodeDef* GpD9AtomicNodeGet();
GxBool GpD9SectorNodeInit(GxPipeNode* node);
GxBool GpD9AtomicNodeInit(GxPipeNode* node);
GxBool GpD9SectorNodeBody(GxPipeNode* node, const GxPipeRunParams* params);
GxBool GpD9AtomicNodeBody(GxPipeNode* node, const GxPipeRunParams* params);
GxBool GpD9SectorPipeCreate();
void GpD9SectorPipeDestroy();
GxBool GpD9AtomicPipeCreate();
void GpD9AtomicPipeDestroy();

GxBool GpD9WorldDriverAttach();
GxBool GpD9WorldExtensionsRegister();
void GpD9GeometryFlagsSet(GpGeom* geometry, uint32_t flags);
uint32_t GpD9GeometryFlagsGet(const GpGeom* geometry);
void GpD9SectorFlagsSet(GpWorldLeaf* sector, uint32_t flags);
uint32_t GpD9SectorFlagsGet(const GpWorldLeaf* sector);
void GpD9DynamicGeometryAdd(GpGeom* geometry);
void GpD9DynamicGeometryRemove(GpGeom* geometry);
int32_t GpD9DynamicGeometryCount();
void GpD9ResetNotify();

// The default instance callbacks.
GxBool GpD9SectorInstance(void* sector, GpD9InstanceHeader* header, GxBool reinstance);
GxBool GpD9AtomicInstance(void* atomic, GpD9InstanceHeader* header, GxBool reinstance);
GxBool GpD9AtomicReinstance(void* atomic, GxArenaEntry* entry, GpD9InstanceFn instance);
int32_t GpD9ElementCompare(const void* a, const void* b);

// The device part of the world plug-in (GpWorldSetDeviceHooks).
const GpWorldDeviceHooks* GpD9WorldDeviceHooks();
