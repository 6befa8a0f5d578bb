// Particle tanks (plug-in id 0x12F).
//
// A tank is an atomic that holds up to a fixed number of particles, each a
// set of attributes (position, colour, size, matrix, ...) kept either per
// particle or as one constant for all. Users lock an attribute to get its
// pointer and stride, write it, and commit; the tank's render callback asks
// its instance callback to turn what changed into drawable vertices. The
// attribute data lies in one 16-byte-aligned allocation, either one array
// per attribute or one interleaved record per particle. Tanks are never
// written to streams.
#pragma once
#include "graphics/gpclump.h"

enum { gpPTANKPLUGINID = 0x12F };

// Format flags: per-particle attributes, constant variants, centre and layout.
enum : int32_t {
    gpPTANKDFLAGPOSITION = 0x1,
    gpPTANKDFLAGCOLOR = 0x2,
    gpPTANKDFLAGSIZE = 0x4,
    gpPTANKDFLAGMATRIX = 0x8,
    gpPTANKDFLAGNORMAL = 0x10,
    gpPTANKDFLAG2DROTATE = 0x20,
    gpPTANKDFLAGVTXCOLOR = 0x40,
    gpPTANKDFLAGVTX2TEXCOORDS = 0x80,
    gpPTANKDFLAGVTX4TEXCOORDS = 0x100,
    gpPTANKDFLAGCNSMATRIX = 0x8000,
    gpPTANKDFLAGCNS2DROTATE = 0x20000,
    gpPTANKDFLAGCNSVTXCOLOR = 0x40000,
    gpPTANKDFLAGCNSVTX2TEXCOORDS = 0x80000,
    gpPTANKDFLAGCNSVTX4TEXCOORDS = 0x100000,
    gpPTANKDFLAGUSECENTER = 0x1000000,
    gpPTANKDFLAGARRAY = 0x10000000,
    gpPTANKDFLAGSTRUCTURE = 0x20000000,
};
// Lock flag: the attribute is locked for writing.
enum : int32_t { gpPTANKLFLAGWRITE = 0x40000000 };
// Change flags set by the particle writers beside the attribute bits.
enum : int32_t {
    gpPTANKIFLAGCNSCOLOR = 0x2000,
    gpPTANKIFLAGCNSSIZE = 0x4000,
    gpPTANKIFLAGCNS2DROTATE = 0x20000,
    gpPTANKIFLAGCNSTEXCOORDS = 0x80000,
    gpPTANKIFLAGACTNUMCHG = 0x800000,
    gpPTANKIFLAGCENTER = 0x1000000,
    gpPTANKIFLAGALPHABLENDING = 0x10000000,
    gpPTANKIFLAGALL = -1,
};
enum { gpPTANKATTRIBUTECOUNT = 9 };

struct GpPTankLockedAttribute {
    void* data;
    int32_t stride;
};

// Attribute count, structure stride and format flags as one view.
struct GpPTankFormat {
    int32_t attributeCount;
    int32_t structStride;
    int32_t format;
};

// The part of the tank record passed to its callbacks.
struct GpPTankDesc {
    // One per per-particle attribute in storage order: position, matrix,
    // normal, size, colour, vertex colours, rotation, two and four texture
    // coordinate pairs.
    GpPTankLockedAttribute attributes[gpPTANKATTRIBUTECOUNT];
    GpPTankFormat format;
    int32_t srcBlend;
    int32_t dstBlend;
    int32_t vertexAlpha;
    float centre[2];
    float constSize[2];
    float constRotation;
    GxRGBA constColour;
    GxRGBA constVtxColour[4];
    GpTexCoords constUV[4];
    GxMatrix constMatrix;
};

struct GpPTankCallbacks {
    // Returns the allocation holding the attribute data, or null; absent: the tank lays it out.
    void* (*alloc)(GpPTankDesc* desc, int32_t maxParticles, int32_t format, int32_t arg);
    // Builds the atomic's geometry; must return 1.
    int32_t (*create)(GpAtomic* atomic, GpPTankDesc* desc, int32_t maxParticles, int32_t format, int32_t arg);
    // Turns the attributes into drawable vertices.
    int32_t (*instance)(GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse, int32_t changeFlags);
    // Returns 1 when the atomic's own render callback is to run afterwards.
    int32_t (*render)(GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse);
};

// The Direct3D 9 drawing's per-draw scratch record and its vertex writers,
// chosen once per tank at creation (gpptankd9.h).
struct GpPTankD9InstanceFrame;
struct GpPTankD9Pair;
typedef void (*GpPTankD9BeginFn)(GpPTankD9InstanceFrame* frame, GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse,
                                 int32_t changeFlags);
typedef void (*GpPTankD9PosWriterFn)(GpPTankD9Pair* pair, const GxV3d* right, const GxV3d* up, int32_t inUse,
                                     const GpPTankDesc* desc);
typedef void (*GpPTankD9WriterFn)(GpPTankD9Pair* pair, int32_t inUse, const GpPTankDesc* desc);
struct GpPTankInstanceFns {
    GpPTankD9BeginFn begin;
    GpPTankD9PosWriterFn position;
    GpPTankD9WriterFn texCoords;
    GpPTankD9WriterFn colour;
    GpPTankD9WriterFn normal;
    GpPTankD9BeginFn end;
};

struct GpPTankStore {
    int32_t maxParticles;
    int32_t inUse;  // how many particles are drawn
    void* data;     // owned attribute data
    GpAtomicRenderFn prevRender;
    GpPTankCallbacks callbacks;
    GpPTankInstanceFns instanceFns;  // the device part's writers
    int32_t lockFlags;
    int32_t changeFlags;
    int32_t createArg;
    GpPTankDesc desc;
};

GxBool GpPTankPluginAttach();
// The tank record of an atomic, or null for atomics that are not tanks.
GpPTankStore* GpPTankAtomicStore(const GpAtomic* atomic);
// A tank with the library's own callbacks; flags are normalised first.
GpAtomic* GpPTankAtomicNew(int32_t maxParticles, int32_t format, int32_t arg);
GpAtomic* GpPTankAtomicBuild(int32_t maxParticles, int32_t format, int32_t arg, const GpPTankCallbacks* callbacks);
// The flags GpPTankAtomicNew builds from a request.
int32_t GpPTankNormaliseFormat(int32_t format);
const GpPTankFormat* GpPTankAtomicGetFormat(const GpAtomic* atomic);
// 1 with the attribute's pointer and stride, 0 with (null, 0) when absent.
int32_t GpPTankAtomicLockAttribute(GpAtomic* atomic, GpPTankLockedAttribute* out, int32_t attribute, int32_t lockFlags);
GpAtomic* GpPTankAtomicCommitLocks(GpAtomic* atomic);
GpAtomic* GpPTankAtomicRenderCB(GpAtomic* atomic);
// Bytes per particle of one per-particle attribute bit (0 for others).
int32_t GpPTankAttributeSize(int32_t attribute);
// Largest tank GpPTankAtomicBuild accepts.
enum { gpPTANKMAXPARTICLES = 1 << 22 };
