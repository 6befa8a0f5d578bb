// Advanced particles (plug-in id 0x132).
//
// The plug-in has no API of its own beyond attaching: it installs the
// emitter-type and particle-type set-up of the standard particles
// (gpprtstd.h), so every type read from a stream gets, beside the standard
// callback set, further sets chosen by bits of its type ID:
//   bits 16-23 of an emitter type = 1, 2, 3: emission from a point list, a
//     ring or a sphere;
//   0x100: sub-emitters fired at the particles;
//   0x200, 0x400, 0x1000: colour, texture-coordinate and size keys;
//   0x800: texture-coordinate frames.
// Each feature keeps its settings in an emitter block (IDs 0x1000001 to
// 0x1000008) and its per-particle state in a particle block. The emitter
// blocks that hold pointers take this build's size in memory; the map keeps
// the sizes streams store, from which the entry counts are computed.
#pragma once
#include "graphics/gpprtstd.h"

enum { gpPRTADVPLUGINID = 0x132 };

// Property IDs (emitter blocks; the particle blocks share 0x1000001-0x1000005).
enum : int32_t {
    gpPRTADVPROPEMITTER = 0x1000000,
    gpPRTADVPROPSUBEMITTER = 0x1000001,
    gpPRTADVPROPCOLOURKEYS = 0x1000002,
    gpPRTADVPROPUVKEYS = 0x1000003,
    gpPRTADVPROPUVFRAMES = 0x1000004,
    gpPRTADVPROPSIZEKEYS = 0x1000005,
    gpPRTADVPROPPOINTLIST = 0x1000006,
    gpPRTADVPROPCIRCLE = 0x1000007,
    gpPRTADVPROPSPHERE = 0x1000008,
};

// Type ID bits.
enum : int32_t {
    gpPRTADVSHAPEPOINTLIST = 1,  // in bits 16-23
    gpPRTADVSHAPECIRCLE = 2,
    gpPRTADVSHAPESPHERE = 3,
    gpPRTADVSUBEMITTER = 0x100,
    gpPRTADVCOLOURKEYS = 0x200,
    gpPRTADVUVKEYS = 0x400,
    gpPRTADVUVFRAMES = 0x800,
    gpPRTADVSIZEKEYS = 0x1000,
};

// Stream sizes of the blocks' headers and of one entry.
enum : int32_t {
    gpPRTADVSIZESUBEMITTER = 20,
    gpPRTADVSIZECOLOURKEYHEAD = 20,
    gpPRTADVSIZECOLOURKEY = 40,
    gpPRTADVSIZEUVKEYHEAD = 28,
    gpPRTADVSIZEUVKEY = 40,
    gpPRTADVSIZEUVFRAMEHEAD = 28,
    gpPRTADVSIZEUVFRAME = 40,
    gpPRTADVSIZESIZEKEYHEAD = 20,
    gpPRTADVSIZESIZEKEY = 24,
    gpPRTADVSIZEPOINTLISTHEAD = 24,
    gpPRTADVSIZEPOINT = 24,
    gpPRTADVSIZECIRCLE = 20,
    gpPRTADVSIZESPHERE = 12,
};

struct GpPrtAdvSubEmitter {
    float firstBase, firstVar;        // first sub-emission after emission, seconds
    float intervalBase, intervalVar;  // between sub-emissions
    GpPrtStdEmitter* emitter;         // null: the next emitter of the atomic
};

// Key and frame blocks: a header, then `count` entries of floats inline.
// The offsets say where each per-particle array lies in the particle block.
struct GpPrtAdvColourKeys {
    int32_t count;
    float* keys;  // per key: time, variation, RGBA base, RGBA variation
    int32_t timesAt, startsAt, slopesAt;
};
struct GpPrtAdvUVKeys {
    int32_t count;
    float* keys;  // per key: time, variation, (u0, v0), variation, (u1, v1), variation
    int32_t timesAt, starts1At, slopes1At, starts2At, slopes2At;
};
struct GpPrtAdvUVFrames {
    int32_t count;
    float* frames;  // laid out like the texture-coordinate keys
    int32_t timesAt, pairs1At, unused1, pairs2At, unused2;
};
struct GpPrtAdvSizeKeys {
    int32_t count;
    float* keys;  // per key: time, variation, (width, height), variation
    int32_t timesAt, startsAt, slopesAt;
};
struct GpPrtAdvPointList {
    int32_t count;
    int32_t next;           // the point handed out next in order
    int32_t useDirections;  // 1: particles leave along the point's direction
    int32_t random;         // 1: points are drawn at random
    GxV3d* positions;       // count points inline, or null
    GxV3d* directions;      // count vectors behind the points, or null
};
struct GpPrtAdvCircleSpawn {
    float radius, radiusVar, height;
    int32_t useDirection;
    float angle;  // from the ring's axis, radians
};
struct GpPrtAdvSphereSpawn {
    float radius, radiusVar;
    int32_t useDirection;
};
// Particle block of a sub-emitting particle.
struct GpPrtAdvParticleSubEmit {
    float next;      // age at the next sub-emission
    float interval;  // seconds between sub-emissions
};

GxBool GpPrtAdvPluginAttach();
void* GpPrtAdvOpen(void* instance, int32_t offset, int32_t size);
GpPrtStdEmitterType* GpPrtAdvEmitterTypeSetup(GpPrtStdEmitterType* type);
GpPrtStdParticleType* GpPrtAdvParticleTypeSetup(GpPrtStdParticleType* type);
// Maps read from streams older than version 3 get their key and frame blocks
// resized to this version's layout; returns the map to keep (the one given
// when nothing changes).
GpPrtStdPropertyMap* GpPrtAdvMapReadFixup(GpPrtStdPropertyMap* map);
GpPrtStdPropertyMap* GpPrtAdvMapForget(GpPrtStdPropertyMap* map);
// Entry count a block of the ID holds for a map size (0 for other IDs).
int32_t GpPrtAdvEntryCount(int32_t id, int32_t size);
// Bytes of the particle block that goes with an emitter block of n entries.
int32_t GpPrtAdvParticleBlockSize(int32_t id, int32_t n);

// The callbacks of the added sets.
GpPrtStdEmitter* GpPrtAdvPointListEmitCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtAdvPointListCreateCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtAdvCircleEmitCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtAdvSphereEmitCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtAdvSubEmitEmitCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtAdvKeysEmitCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtAdvKeysCreateCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtAdvUVFramesEmitCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdEmitter* GpPrtAdvUVFramesCreateCB(GpAtomic* atomic, GpPrtStdEmitter* emitter, void* data);
GpPrtStdBatch* GpPrtAdvSubEmitParticleCB(GpPrtStdEmitter* emitter, GpPrtStdBatch* batch, void* data);
GpPrtStdBatch* GpPrtAdvKeysParticleCB(GpPrtStdEmitter* emitter, GpPrtStdBatch* batch, void* data);
GpPrtStdBatch* GpPrtAdvUVFramesParticleCB(GpPrtStdEmitter* emitter, GpPrtStdBatch* batch, void* data);
