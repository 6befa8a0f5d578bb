// Lights, atomics and clumps of the world plug-in.
//
// A light (GpLamp) is a framed object with a kind, a colour, a radius and a
// cone. Global lights (directional, ambient) light everything in their
// world; positional ones (point, spot, soft spot) are tied to the world
// sectors their radius reaches.
//
// An atomic (GpAtomic) is the drawable unit: a geometry placed by a frame,
// with a bounding sphere, a render callback and an optional pipeline. A
// clump (GpClump) is a model: a frame hierarchy with the atomics, lights and
// cameras hung on its frames; destroying a clump destroys them all. Lists
// link new members at their head, so a clump read from a stream visits its
// atomics in reverse file order.
//
// Pools: atomics and clumps 128 per block, lights 32 per block. Lights and
// cameras join a clump through a clump-link extension (id 0x10).
#pragma once
#include "graphics/gpgeom.h"

struct GpClump;
struct GpWorld;

// A colour of four floats.
struct GpColourF {
    float red, green, blue, alpha;
};

enum GpLampKind {
    gpLAMPNALIGHT = 0,
    gpLAMPDIRECTIONAL = 1,
    gpLAMPAMBIENT = 2,
    gpLAMPPOINT = 0x80,
    gpLAMPSPOT = 0x81,
    gpLAMPSOFTSPOT = 0x82,
};
enum { gpLAMPLIGHTATOMICS = 0x01, gpLAMPLIGHTWORLD = 0x02, gpLAMPPOSITIONAL = 0x80 };

struct GpLamp {
    GxFramedObject head;  // type 3; subType = kind; privateFlags 1 when grey
    float radius;
    GpColourF colour;
    float coneValue;  // minus the cosine of the cone angle
    GxLink ties;      // GpWorldTie::inMember
    GxLink inWorld;   // in the world's positional or global list
    uint16_t lightingStamp;
};

enum { gpATOMICCOLLISIONTEST = 0x01, gpATOMICRENDER = 0x04 };
enum { gpATOMICSPHERESTALE = 0x01 };                                // private flags
enum { gpINTERPVERTICESSTALE = 0x01, gpINTERPSPHERESTALE = 0x02 };  // interpolation flags

struct GpAtomic;
typedef GpAtomic* (*GpAtomicRenderFn)(GpAtomic* atomic);

struct GpAtomic {
    GxFramedObject head;  // type 1; parent = the frame
    GxArenaEntry* resEntry;
    GpGeom* geometry;
    GxSphere boundingSphere;  // in the frame's space
    GxSphere worldSphere;     // cache of GpAtomicWorldSphere
    GpClump* clump;
    GxLink inClump;
    GpAtomicRenderFn render;
    uint32_t interpFlags;
    int16_t startPose;
    int16_t endPose;
    float interpTime;
    float recipTime;
    float interpPos;
    uint16_t renderFrame;
    GxLink ties;  // GpWorldTie::inMember
    GxRenderPipe* pipeline;
};

typedef GpClump* (*GpClumpCallbackFn)(GpClump* clump, void* data);

struct GpClump {
    GxObjectHeader object;  // type 2; parent = the root frame
    GxLink atomics;         // GpAtomic::inClump
    GxLink lamps;           // GpClumpLink::link of lights
    GxLink cameras;         // GpClumpLink::link of cameras
    GxLink inWorld;
    GpClumpCallbackFn callback;
};

// The clump-link extension of lights and cameras (id 0x10).
struct GpClumpLink {
    GpClump* clump;
    GxLink link;
};

typedef GpAtomic* (*GpAtomicCallback)(GpAtomic* atomic, void* data);
typedef GpLamp* (*GpLampCallback)(GpLamp* lamp, void* data);
typedef GxCamera* (*GpCameraCallback)(GxCamera* camera, void* data);

// ---- lights ----
GpLamp* GpLampNew(int32_t kind);
// The next lighting stamp (the engine's light frame counter moved on by one).
// The counter is 16 bits: when it comes round, every lamp's stamp is cleared
// to 0, a value the counter then skips, so no stamp left from 65,536 stamps
// ago can make a lamp look already visited.
uint16_t GpLampNextLightingStamp();
GxBool GpLampDispose(GpLamp* lamp);
GpLamp* GpLampSetColour(GpLamp* lamp, const GpColourF* colour);
float GpLampConeAngle(const GpLamp* lamp);
GpLamp* GpLampSetFrame(GpLamp* lamp, GxFrame* frame);
GxFrame* GpLampGetFrame(const GpLamp* lamp);
// Reads a light chunk's contents (after its 0x12 header).
GpLamp* GpLampStreamLoad(GxStream* stream);
const GpLamp* GpLampStreamSave(const GpLamp* lamp, GxStream* stream);
uint32_t GpLampStreamSize(const GpLamp* lamp);
int32_t GpLampAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                           GxExtCopier copy);
int32_t GpLampAddExtensionStream(int32_t pluginID, GxExtReadFn read, GxExtWriteFn write, GxExtSizeFn size);
GxExtensionRegistry* GpLampRegistry();
// The clump-link extension of a light or camera (null before the plug-in is attached).
GpClumpLink* GpLampClumpLink(const GpLamp* lamp);
GpClumpLink* GpCameraClumpLink(const GxCamera* camera);

// ---- atomics ----
GpAtomic* GpAtomicNew();
GxBool GpAtomicDispose(GpAtomic* atomic);
GpAtomic* GpAtomicDuplicate(const GpAtomic* atomic);
GpAtomic* GpAtomicSetGeom(GpAtomic* atomic, GpGeom* geometry, uint32_t flags);
GpAtomic* GpAtomicAttachFrame(GpAtomic* atomic, GxFrame* frame);
GxFrame* GpAtomicGetFrame(const GpAtomic* atomic);
GpAtomic* GpAtomicDefaultRender(GpAtomic* atomic);
GpAtomic* GpAtomicRender(GpAtomic* atomic);
GpAtomic* GpAtomicMorphSphere(GpAtomic* atomic);
const GxSphere* GpAtomicWorldSphere(GpAtomic* atomic);
// The frame sync installed at creation.
GxFramedObject* GpAtomicFrameSync(GxFramedObject* atomic);
// Reads an atomic chunk's contents with the clump's frame and geometry lists.
GpAtomic* GpAtomicStreamLoad(GxStream* stream, const GxFrameList* frames, GpGeom** geometries, int32_t geometryCount);
// Writes a whole atomic chunk; frameIndex and geometryIndex name the atomic's
// frame and geometry in the clump's lists (geometryIndex -1: the geometry is written inside).
const GpAtomic* GpAtomicStreamSave(const GpAtomic* atomic, int32_t frameIndex, int32_t geometryIndex, GxStream* stream);
uint32_t GpAtomicStreamSize(const GpAtomic* atomic, int32_t geometryIndex);
int32_t GpAtomicAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                             GxExtCopier copy);
int32_t GpAtomicAddExtensionStream(int32_t pluginID, GxExtReadFn read, GxExtWriteFn write, GxExtSizeFn size);
int32_t GpAtomicSetAfterRead(int32_t pluginID, GxExtAfterReadFn fn);
int32_t GpAtomicSetRightsHandler(int32_t pluginID, GxExtRightsFn fn);
int32_t GpAtomicExtensionOffset(int32_t pluginID);
GxExtensionRegistry* GpAtomicRegistry();

// ---- clumps ----
GpClump* GpClumpNew();
GxBool GpClumpDestroy(GpClump* clump);
GpClump* GpClumpSetFrame(GpClump* clump, GxFrame* frame);
GxFrame* GpClumpGetFrame(const GpClump* clump);
GpClump* GpClumpInsertAtomic(GpClump* clump, GpAtomic* atomic);
GpClump* GpClumpExtractAtomic(GpClump* clump, GpAtomic* atomic);
GpClump* GpClumpInsertLamp(GpClump* clump, GpLamp* lamp);
GpClump* GpClumpExtractLamp(GpClump* clump, GpLamp* lamp);
GpClump* GpClumpInsertCamera(GpClump* clump, GxCamera* camera);
GpClump* GpClumpExtractCamera(GpClump* clump, GxCamera* camera);
GpClump* GpClumpRender(GpClump* clump);
GpClump* GpClumpForAllAtomics(GpClump* clump, GpAtomicCallback fn, void* data);
GpClump* GpClumpVisitLamps(GpClump* clump, GpLampCallback fn, void* data);
GpClump* GpClumpVisitCameras(GpClump* clump, GpCameraCallback fn, void* data);
int32_t GpClumpAtomicCount(const GpClump* clump);
// Reads a clump chunk's contents (after its 0x10 header).
GpClump* GpClumpStreamRead(GxStream* stream);
// Writes a whole clump chunk: frames in hierarchy order, geometries shared
// by several atomics written once; clump or null.
const GpClump* GpClumpStreamSave(const GpClump* clump, GxStream* stream);
uint32_t GpClumpStreamSize(const GpClump* clump);
int32_t GpClumpAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                            GxExtCopier copy);
int32_t GpClumpAddExtensionStream(int32_t pluginID, GxExtReadFn read, GxExtWriteFn write, GxExtSizeFn size);
GxExtensionRegistry* GpClumpRegistry();

// The camera chunk writer the clump writer uses (the reader is GxCameraStreamLoad).
const GxCamera* GxCameraStreamSave(const GxCamera* camera, GxStream* stream);
uint32_t GxCameraStreamSize(const GxCamera* camera);
