// Module state shared by the standard particle sources.
#pragma once
#include "graphics/gpprtstd.h"

struct GpPrtStdModule {
    GpPrtStdType* emitterTypes = nullptr;
    GpPrtStdType* particleTypes = nullptr;
    GpPrtStdPropertyMap* maps = nullptr;
    GpPrtStdTypeSetupFn emitterSetup = nullptr;
    GpPrtStdTypeSetupFn particleSetup = nullptr;
    GpPrtStdMapFn mapRead = nullptr;
    GpPrtStdMapFn mapDestroy = nullptr;
    int32_t* scratchSizes = nullptr;
    int32_t scratchSizesBytes = 0;
    int32_t* scratchRead = nullptr;
    int32_t scratchReadBytes = 0;
    int32_t typesInStream = 1;
    int32_t streamVersion = 0;
    int32_t atomicOffset = -1;
    // Offset caches: the maps seen last and their blocks' offsets (-1: absent).
    const GpPrtStdPropertyMap* cachedEmitterMap = nullptr;
    const GpPrtStdPropertyMap* cachedParticleMap = nullptr;
    int32_t emitterOffsets[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t particleOffsets[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t particleIndexes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};
extern GpPrtStdModule g_prt;

// Stream sizes of the standard blocks; the readers refuse maps that give a
// standard ID another size.
enum : int32_t {
    gpPRTSTDSIZEEMITTER = 40,
    gpPRTSTDSIZEMAIN = 172,
    gpPRTSTDSIZEMAINV2 = 168,
    gpPRTSTDSIZETANK = 52,
    gpPRTSTDSIZEPARTICLE = 16,
};
// The largest map and block a stream may describe.
enum : int32_t { gpPRTSTDMAXPROPERTIES = 256, gpPRTSTDMAXBLOCK = 1 << 20, gpPRTSTDMAXBATCH = 1 << 20 };

// Walks an emitter's live and free batch rings: each closes back on its
// head within the limit, no batch sits in both, and each batch holds no
// more particles than its room, its first new particle among them (or -1).
// Null when all of it holds, else what is broken (GX_CHECK_STATE runs it
// after every step).
const char* GpPrtStdEmitterBatchesCheck(const GpPrtStdEmitter* e);

// The emitter ring slot of an atomic.
GpPrtStdEmitter*& GpPrtStdRingOf(const GpAtomic* atomic);
// The atomic extension's constructor, destructor and copy (the emitter ring of an atomic).
void* GpPrtStdAtomicConstructCB(void* object, int32_t offset, int32_t size);
void* GpPrtStdAtomicDestructCB(void* object, int32_t offset, int32_t size);
void* GpPrtStdAtomicCopyCB(void* dst, const void* src, int32_t offset, int32_t size);
// The offset of an emitter (particle) property from the caches, -1 when absent.
inline int32_t EmitterOffset(int32_t id) { return id >= 0 && id < 9 ? g_prt.emitterOffsets[id] : -1; }
inline int32_t ParticleOffset(int32_t id) { return id >= 0 && id < 8 ? g_prt.particleOffsets[id] : -1; }
template <typename T>
inline T* EmitterBlockAt(const GpPrtStdEmitter* e, int32_t id) {
    int32_t o = EmitterOffset(id);
    return o < 0 ? nullptr : reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(const_cast<GpPrtStdEmitter*>(e)) + o);
}
// Whether a map fits the role: an emitter map starts with the emitter header,
// a particle map with the particle header, and every standard block has its size.
bool GpPrtStdEmitterMapValid(const GpPrtStdPropertyMap* map);
bool GpPrtStdParticleMapValid(const GpPrtStdPropertyMap* map);
void GpPrtStdForgetCachedMap(const GpPrtStdPropertyMap* map);
// Offsets and record size of a map from its sizes (after a change of sizes).
void GpPrtStdPropertyMapLayOut(GpPrtStdPropertyMap* map);
// In-memory size and alignment of an advanced emitter block whose map size is
// `mapSize`; false for IDs that are not advanced emitter blocks.
bool GpPrtAdvMemoryShape(int32_t id, int32_t mapSize, int32_t* size, int32_t* align);
