// Standard particles (plug-in id 0x130).
//
// An atomic may carry emitters. An emitter is a header followed by property
// blocks placed at the offsets of a shared property map; its behaviour comes
// from its emitter type (a map plus sets of 11 callbacks). The particles it
// emits live in batches laid out by a particle type (a map plus sets of 7
// callbacks). Each step runs the callbacks in a fixed order and rewrites
// the live particles into the emitter's particle tank (gpptank.h), which is
// what is drawn.
//
// Maps keep the block sizes as requested (what streams store). In memory the
// blocks that hold pointers (the emitter header, the main block and the tank
// block) take their real size on this build, and every block is aligned for
// what it holds, so the offsets are this build's own; the stream format does
// not change.
#pragma once
#include "graphics/gpptank.h"

enum { gpPRTSTDPLUGINID = 0x130, gpPRTSTDCHUNKID = 0x25 };

// Emitter flags.
enum : int32_t {
    gpPRTSTDEMITTERDEFAULT = 0x01,
    gpPRTSTDEMITTERACTIVE = 0x02,
    gpPRTSTDEMITTERPTANK = 0x04,
    gpPRTSTDEMITTEREMIT = 0x08,
    gpPRTSTDEMITTERUPDATE = 0x10,
    gpPRTSTDEMITTERUPDATEPARTICLE = 0x20,
    gpPRTSTDEMITTERRENDER = 0x40,
    gpPRTSTDEMITTERRENDERPARTICLE = 0x80,
    gpPRTSTDEMITTERREAD = 0x200,
};

// Emitter property IDs and their sizes as streams store them.
enum : int32_t {
    gpPRTSTDPROPEMITTER = 0,
    gpPRTSTDPROPEMITTERSTD = 1,
    gpPRTSTDPROPCOLOUR = 2,
    gpPRTSTDPROPUV = 3,
    gpPRTSTDPROPROTATE = 4,
    gpPRTSTDPROPSIZE = 5,
    gpPRTSTDPROPPTANK = 6,
    gpPRTSTDPROPMATRIX = 8,
};
// Particle property IDs.
enum : int32_t {
    gpPRTSTDPPROPPARTICLE = 0,
    gpPRTSTDPPROPPOSITION = 1,
    gpPRTSTDPPROPCOLOUR = 2,
    gpPRTSTDPPROPUV = 3,
    gpPRTSTDPPROPROTATE = 4,
    gpPRTSTDPPROPSIZE = 5,
    gpPRTSTDPPROPVELOCITY = 6,
    gpPRTSTDPPROPMATRIX = 7,
};

struct GpPrtStdPropertyMap {
    void* base;
    GpPrtStdPropertyMap* next;
    int32_t key;
    int32_t refCount;
    int32_t count;
    int32_t* ids;
    int32_t* offsets;    // count + 1: entry count is the record size in memory
    int32_t* sizes;      // requested sizes rounded up to 4
    int32_t* requested;  // as the caller gave them (what streams store)
    int32_t* aligns;     // alignment of each block in memory
};

struct GpPrtStdEmitter;
struct GpPrtStdBatch;
typedef GpPrtStdEmitter* (*GpPrtStdEmitterCB)(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
typedef GpPrtStdBatch* (*GpPrtStdParticleCB)(GpPrtStdEmitter* emitter, GpPrtStdBatch* batch, void* data);
// Clone slot 10: (source's atomic, source, new emitter).
typedef GpPrtStdEmitter* (*GpPrtStdEmitterCloneFn)(GpAtomic* atomic, GpPrtStdEmitter* source, GpPrtStdEmitter* copy);

enum {
    gpPRTSTDEMITTERCALLBACKMAX = 11,
    gpPRTSTDPARTICLECALLBACKMAX = 7,
};
typedef GpPrtStdEmitterCB GpPrtStdEmitterCallbackSet[gpPRTSTDEMITTERCALLBACKMAX];
typedef GpPrtStdParticleCB GpPrtStdParticleCallbackSet[gpPRTSTDPARTICLECALLBACKMAX];

// Emitter and particle types share this record.
struct GpPrtStdType {
    GpPrtStdType* next;
    int32_t id;
    int32_t refCount;
    int32_t dataSize;  // bytes of one emitter record or one particle in memory
    GpPrtStdPropertyMap* map;
    int32_t setCount;
    void* sets;  // setCount arrays of 11 (emitter) or 7 (particle) callbacks
};
typedef GpPrtStdType GpPrtStdEmitterType;
typedef GpPrtStdType GpPrtStdParticleType;

// Emitter header (property 0).
struct GpPrtStdEmitter {
    GpPrtStdEmitter* next;
    int32_t flags;
    GpAtomic* atomic;
    GpPrtStdEmitterType* type;
    int32_t particleCount;
    int32_t perBatch;
    GpPrtStdParticleType* particleType;
    GpPrtStdBatch* freeRing;
    GpPrtStdBatch* liveRing;
    float radius;
};

struct GpPrtStdBatch {
    GpPrtStdBatch* next;
    GpPrtStdParticleType* type;
    int32_t count;
    int32_t capacity;
    int32_t firstNew;
    int32_t dataOffset;
};

// Main emitter block (property 1).
struct GpPrtStdEmitterMain {
    uint32_t seed;
    int32_t maxParticles;
    float time;
    int32_t unused;
    GxV3d force;
    GxV3d posBase;
    GxV3d posVar;
    float interval;
    float intervalVar;
    float lastEmit;
    float nextEmit;
    int32_t count;
    int32_t countVar;
    float speed;
    float speedVar;
    float life;
    float lifeVar;
    GxV3d dirBase;
    GxV3d dirVar;
    float size[2];
    GxRGBA colour;
    float rotationSpeed;
    float uv[8];
    GxTexture* texture;
    GxMatrix* ltm;
};

struct GpPrtStdEmitterColourRange {
    float start[4], startVar[4], end[4], endVar[4];
};
struct GpPrtStdEmitterUVRange {
    float pairs[16];  // start, variation, end, variation of corner 1, then of corner 2
};
struct GpPrtStdEmitterRotationRange {
    float start, startVar, end, endVar;
};
struct GpPrtStdEmitterSizeRange {
    float start[2], startVar[2], end[2], endVar[2];
};
struct GpPrtStdEmitterMatrixBlock {
    GxMatrix matrix;
    GxV3d atBase, atVar, upBase, upVar;
    int32_t rotate;
};
struct GpPrtStdEmitterTankBlock {
    int32_t locked;
    int32_t createArg;
    int32_t written;
    int32_t capacity;
    int32_t updateMask;
    int32_t emitMask;
    GpAtomic* tank;
    uint8_t** readPtrs;
    uint8_t** writePtrs;
    int32_t* strides;
    int32_t srcBlend;
    int32_t dstBlend;
    int32_t vertexAlpha;
};

// Particle blocks.
struct GpPrtStdParticleHeader {
    int32_t unused;
    float age, life, invLife;
};
struct GpPrtStdParticleColour {
    float start[4], change[4];
};
struct GpPrtStdParticleUV {
    float start[4], change[4];
};
struct GpPrtStdParticleRotation {
    float start, change;
};
struct GpPrtStdParticleSize {
    float start[2], change[2], current[2];
};

// ---- plug-in ----
GxBool GpPrtStdPluginAttach();
// The plug-in's engine destructor (the library calls it when it closes):
// releases the particle types, the emitter types and the property maps the
// rings still hold, and the scratch buffers. Returns instance.
void* GpPrtStdClose(void* instance, int32_t offset, int32_t size);
typedef GpPrtStdType* (*GpPrtStdTypeSetupFn)(GpPrtStdType* type);
typedef GpPrtStdPropertyMap* (*GpPrtStdMapFn)(GpPrtStdPropertyMap* map);
GxBool GpPrtStdInstallEmitterTypeSetup(GpPrtStdTypeSetupFn fn);
GxBool GpPrtStdInstallParticleTypeSetup(GpPrtStdTypeSetupFn fn);
GxBool GpPrtStdSetPropertyMapReadCallback(GpPrtStdMapFn fn);
GxBool GpPrtStdSetPropertyMapDestroyCallback(GpPrtStdMapFn fn);
int32_t GpPrtStdStreamVersion();

// ---- property maps ----
GpPrtStdPropertyMap* GpPrtStdPropertyMapNew(int32_t count, const int32_t* ids, const int32_t* sizes);
int32_t GpPrtStdPropertyMapDestroy(GpPrtStdPropertyMap* map);
GpPrtStdPropertyMap* GpPrtStdPropertyMapGet(GpPrtStdPropertyMap* map, int32_t* count, int32_t** ids, int32_t** offsets,
                                            int32_t** sizes);
int32_t GpPrtStdPropertyMapFindIndex(const GpPrtStdPropertyMap* map, int32_t id);
int32_t GpPrtStdPropertyMapFindOffset(const GpPrtStdPropertyMap* map, int32_t id);
GpPrtStdPropertyMap* GpPrtStdPropertyMapFindByKey(int32_t key);
// Reads a map chunk's contents (after its 0x25 header); the map with one reference, or null.
GpPrtStdPropertyMap* GpPrtStdPropertyMapStreamRead(GxStream* stream);
// Writes a whole map chunk.
GpPrtStdPropertyMap* GpPrtStdPropertyMapStreamWrite(GpPrtStdPropertyMap* map, GxStream* stream);
int32_t GpPrtStdPropertyMapStreamGetSize(const GpPrtStdPropertyMap* map);

// ---- types ----
GpPrtStdEmitterType* GpPrtStdEmitterTypeNew();
GpPrtStdParticleType* GpPrtStdParticleTypeNew();
int32_t GpPrtStdEmitterTypeDestroy(GpPrtStdEmitterType* type);
int32_t GpPrtStdParticleTypeDestroy(GpPrtStdParticleType* type);
GpPrtStdEmitterType* GpPrtStdEmitterTypeSetCallbacks(GpPrtStdEmitterType* type, int32_t n,
                                                     const GpPrtStdEmitterCallbackSet* sets);
GpPrtStdParticleType* GpPrtStdParticleTypeSetCallbacks(GpPrtStdParticleType* type, int32_t n,
                                                       const GpPrtStdParticleCallbackSet* sets);
GpPrtStdType* GpPrtStdTypeSetPropertyMap(GpPrtStdType* type, GpPrtStdPropertyMap* map);
GpPrtStdEmitterType* GpPrtStdEmitterTypeFindByID(int32_t id);
GpPrtStdParticleType* GpPrtStdParticleTypeFindByID(int32_t id);
GpPrtStdEmitterType* GpPrtStdEmitterTypeFindByMap(const GpPrtStdPropertyMap* map);
GpPrtStdParticleType* GpPrtStdParticleTypeFindByMap(const GpPrtStdPropertyMap* map);
GpPrtStdEmitterType* GpPrtStdEmitterTypeStreamRead(GxStream* stream);
GpPrtStdParticleType* GpPrtStdParticleTypeStreamRead(GxStream* stream);
GpPrtStdType* GpPrtStdTypeStreamWrite(GpPrtStdType* type, GxStream* stream);
int32_t GpPrtStdTypeStreamGetSize(const GpPrtStdType* type);
GpPrtStdEmitterType* GpPrtStdEmitterTypeSetupDefault(GpPrtStdEmitterType* type);
GpPrtStdParticleType* GpPrtStdParticleTypeSetupDefault(GpPrtStdParticleType* type);
GpPrtStdEmitterCallbackSet* GpPrtStdEmitterTypeSets(const GpPrtStdEmitterType* type);
GpPrtStdParticleCallbackSet* GpPrtStdParticleTypeSets(const GpPrtStdParticleType* type);

// ---- atomics ----
GpPrtStdEmitter* GpPrtStdAtomicFirstEmitter(const GpAtomic* atomic);
int32_t GpPrtStdAtomicHasEmitters(const GpAtomic* atomic);
GpAtomic* GpPrtStdAtomicVisitEmitters(GpAtomic* atomic, GpPrtStdEmitterCB fn, void* data);
GpAtomic* GpPrtStdAtomicLinkEmitter(GpAtomic* atomic, GpPrtStdEmitter* emitter);
GpAtomic* GpPrtStdAtomicAdvance(GpAtomic* atomic, float dt);
GpAtomic* GpPrtStdAtomicRenderEmitters(GpAtomic* atomic);

// ---- emitters ----
// A zeroed emitter record for the type (one reference taken); initialise it with GpPrtStdEmitterInit.
GpPrtStdEmitter* GpPrtStdEmitterAlloc(GpPrtStdEmitterType* type);
// Allocates and initialises an emitter of the type with the particle type and batch size.
GpPrtStdEmitter* GpPrtStdEmitterCreate(GpPrtStdEmitterType* type, GpPrtStdParticleType* particleType, int32_t perBatch);
GpPrtStdEmitter* GpPrtStdEmitterInit(GpPrtStdEmitter* emitter, void* arg);
GpPrtStdEmitter* GpPrtStdEmitterDeinit(GpPrtStdEmitter* emitter);
int32_t GpPrtStdEmitterFree(GpPrtStdEmitter* emitter);
GpPrtStdEmitter* GpPrtStdEmitterDuplicate(GpPrtStdEmitter* emitter);
GpPrtStdBatch* GpPrtStdEmitterNewBatch(GpPrtStdEmitter* emitter);
GpPrtStdEmitter* GpPrtStdEmitterReleaseBatches(GpPrtStdEmitter* emitter);
GpPrtStdEmitter* GpPrtStdEmitterStep(GpAtomic* atomic, GpPrtStdEmitter* emitter, float dt);
GpPrtStdEmitter* GpPrtStdEmitterRender(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* arg);
GpPrtStdEmitter* GpPrtStdEmitterSetupTank(GpPrtStdEmitter* emitter);
GpPrtStdEmitter* GpPrtStdEmitterAttachTank(GpPrtStdEmitter* emitter, GpAtomic* tank);
GpPrtStdEmitterTankBlock* GpPrtStdTankBlockLock(GpPrtStdEmitterTankBlock* block);
// The block with the property ID (emitter map), or null.
void* GpPrtStdEmitterBlock(const GpPrtStdEmitter* emitter, int32_t id);
// Particle i of a batch.
uint8_t* GpPrtStdBatchParticle(const GpPrtStdBatch* batch, int32_t i);
// The most memory one emitter read from a stream may ask for, in bytes (see
// GpPrtStdEmitterBytes): about forty times the largest of the sample effects
// (106344 bytes: 256 particles of 196 bytes). A damaged file could declare
// about a megabyte per particle, which made one small emitter cost seconds
// and hundreds of megabytes.
enum : int32_t { gpPRTSTDMAXEMITTERBYTES = 1 << 22 };
// The error a read posts (plug-in gpPRTSTDPLUGINID) for an emitter that asks
// for more than gpPRTSTDMAXEMITTERBYTES.
enum : uint32_t { gpPRTSTDERREMITTERTOOLARGE = 1 };
// What an emitter of these types asks for, in bytes: its record, one batch
// of perBatch particles, and for each of the maxParticles its tank holds the
// particle and the largest tank entry. -1 without both types.
int64_t GpPrtStdEmitterBytes(const GpPrtStdEmitterType* type, const GpPrtStdParticleType* particleType,
                             int32_t perBatch, int32_t maxParticles);
// Reads one emitter (after the count word) and links it to the atomic. An
// emitter that asks for more than gpPRTSTDMAXEMITTERBYTES is refused with
// gpPRTSTDERREMITTERTOOLARGE before its particles are made.
GpPrtStdEmitter* GpPrtStdEmitterRead(GpAtomic* atomic, GxStream* stream);
GpPrtStdEmitter* GpPrtStdEmitterWrite(GpPrtStdEmitter* emitter, GxStream* stream);
// The atomic extension's stream callbacks.
GxStream* GpPrtStdAtomicStreamRead(GxStream* stream, int32_t length, void* atomic, int32_t offset, int32_t size);
GxStream* GpPrtStdAtomicStreamWrite(GxStream* stream, int32_t length, const void* atomic, int32_t offset, int32_t size);
int32_t GpPrtStdAtomicStreamGetSize(const void* atomic, int32_t offset, int32_t size);
// Refreshes the offset caches for the emitter's maps.
void GpPrtStdCacheOffsets(const GpPrtStdEmitter* emitter);

// ---- standard callbacks ----
// One draw of the emitter generator: advances seed, returns seed / 2^32.
float GpPrtStdRandom(uint32_t* seed);
GpPrtStdEmitter* GpPrtStdEmitterEmitCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtStdEmitterUpdateCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtStdEmitterTimerCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtStdEmitterRenderCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtStdEmitterCreateCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtStdEmitterDestroyCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtStdEmitterStreamReadCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtStdEmitterStreamWriteCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtStdEmitterStreamGetSizeCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtStdEmitterCloneCB(GpAtomic* atomic, GpPrtStdEmitter* source, void* copy);
GpPrtStdBatch* GpPrtStdParticleUpdateCB(GpPrtStdEmitter* emitter, GpPrtStdBatch* batch, void* data);
