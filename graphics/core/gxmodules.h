// Internal: the open and close functions of the core modules, registered as
// engine extensions by GxEngineInit in this order.
//
// A module that keeps its data in the engine instance registers the size of
// its record; while the module is open its accessor answers the record at
// the instance's start plus the offset the registry handed out, and while it
// is closed a static record of its own holding the closed state (no pool,
// the generic routines), so calls made before start or after halt behave as
// they always did.
#pragma once
#include <cstddef>
#include <cstdint>
#include "graphics/gxmath.h"
#include "graphics/gxmemory.h"

// The module record at `offset` in `instance`.
inline void* GxModuleDataAt(void* instance, int32_t offset) { return static_cast<uint8_t*>(instance) + offset; }

// Frame module (0x403): the frame pool, its entries sized by the frame
// registry when the module opens. The dirty-frame list head is in the
// instance's fixed record.
struct GxFrameModuleData {
    GxBlockPool* pool;
    GxBlockPool poolStorage;
};
GxFrameModuleData* GxFrameModuleDataGet();

// Stream module (0x404): the stream-record pool.
struct GxStreamModuleData {
    GxBlockPool* pool;
    GxBlockPool poolStorage;
};
GxStreamModuleData* GxStreamModuleDataGet();

// Vector module (0x401): the square-root and inverse-square-root tables
// (4096 entries each, allocated at open) and the four transform routines.
struct GxVectorModuleData {
    uint32_t* sqrtTable;
    uint32_t* invSqrtTable;
    GxV3dMapPointFn mapPoint;
    GxV3dMapPointsFn mapPoints;
    GxV3dMapVectorFn mapVector;
    GxV3dMapVectorsFn mapVectors;
};
GxVectorModuleData* GxVectorModuleDataGet();

// Matrix module (0x402): the matrix pool, the installed product routine and
// the classification tolerances.
struct GxMatrixModuleData {
    GxBlockPool* pool;
    GxBlockPool poolStorage;
    GxMatrixMultiplyFn multiply;
    GxMatrixTolerance tolerance;
};
GxMatrixModuleData* GxMatrixModuleDataGet();

// Chunk-group module (0x412): the group-record pool.
struct GxChunkGroupModuleData {
    GxBlockPool* pool;
    GxBlockPool poolStorage;
};
GxChunkGroupModuleData* GxChunkGroupModuleDataGet();

void* GxErrorModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxErrorModuleClose(void* instance, int32_t offset, int32_t size);
void* GxVectorModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxVectorModuleClose(void* instance, int32_t offset, int32_t size);
void* GxColourModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxColourModuleClose(void* instance, int32_t offset, int32_t size);
void* GxMatrixModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxMatrixModuleClose(void* instance, int32_t offset, int32_t size);
void* GxStreamModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxStreamModuleClose(void* instance, int32_t offset, int32_t size);
void* GxChunkGroupModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxChunkGroupModuleClose(void* instance, int32_t offset, int32_t size);
void* GxArenaModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxArenaModuleClose(void* instance, int32_t offset, int32_t size);

void* GxRasterModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxRasterModuleClose(void* instance, int32_t offset, int32_t size);
void* GxFrameModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxFrameModuleClose(void* instance, int32_t offset, int32_t size);
void* GxCameraModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxCameraModuleClose(void* instance, int32_t offset, int32_t size);
void* GxImageModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxImageModuleClose(void* instance, int32_t offset, int32_t size);
void* GxTextureModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxTextureModuleClose(void* instance, int32_t offset, int32_t size);
