// The Direct3D 9 drawing of particle tanks.
//
// A tank is drawn either as point sprites (one vertex per particle; the
// device sizes and textures the point) or as camera-facing quads (four
// vertices per particle, two triangles each through one index buffer shared
// by all tanks). At every draw the attributes are turned into vertices in
// the driver's dynamic vertex ring by small writers, one per attribute and
// kind of source, chosen when the tank is made so that the per-particle
// loops hold no tests. Vertices are in world space.
#pragma once
#include "graphics/gpptank.h"
#include "graphics/gxd3d9.h"

// One element being written: where the next vertex's element goes and how
// far apart vertices are (null pointer: not written).
struct GpPTankD9Pair {
    uint8_t* data;
    int32_t stride;
};

struct GpPTankD9InstanceFrame {
    int32_t hasPosition, hasTexCoords, hasColour, hasNormal;
    GpPTankD9Pair position, texCoords, colour, normal;
    GxV3d right, up;  // the billboard axes of quads
};

// The module state shared by all tanks (for tests: what the last creation
// and draw left).
struct GpPTankD9State {
    IDirect3DIndexBuffer9* quadIndices;  // null when none
    int32_t quadIndexCapacity;           // in indices
    float maxPointSize;                  // 1.0 until the engine starts
    int32_t pointSizeCapable;            // the device takes a size per vertex
    IDirect3DVertexBuffer9* ring;        // of the last ring lock
    uint32_t baseVertex;
    int32_t points;  // the last begin was the points one
    int32_t locked;  // the last ring lock succeeded
};
const GpPTankD9State* GpPTankD9StateGet();

extern const GpPTankCallbacks GpPTankD9Callbacks;
// The Direct3D 9 table while the Direct3D 9 device runs, else null (the
// tanks GpPTankAtomicNew makes then use the library's own callbacks).
const GpPTankCallbacks* GpPTankDeviceCallbacks();

int32_t GpPTankD9Create(GpAtomic* atomic, GpPTankDesc* desc, int32_t maxParticles, int32_t format, int32_t arg);
int32_t GpPTankD9Instance(GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse, int32_t changeFlags);
int32_t GpPTankD9Render(GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse);
void* GpPTankD9EngineConstruct(void* data, int32_t offset, int32_t size);
void* GpPTankD9EngineDestruct(void* data, int32_t offset, int32_t size);
void GpPTankD9WritersSelect(GpAtomic* atomic);

void GpPTankD9QuadBegin(GpPTankD9InstanceFrame* frame, GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse,
                        int32_t changeFlags);
void GpPTankD9PointBegin(GpPTankD9InstanceFrame* frame, GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse,
                         int32_t changeFlags);
void GpPTankD9InstanceEnd(GpPTankD9InstanceFrame* frame, GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse,
                          int32_t changeFlags);

// Position writers.
void GpPTankD9QuadPos(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadPosCentre(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadPosRot(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadPosRotCentre(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadPosSize(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadPosSizeCentre(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadPosRotSize(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadPosRotSizeCentre(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadPosMatrix(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadPosMatrixCentre(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9PointPos(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9PointPosCentre(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9PointPosSize(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
void GpPTankD9PointPosSizeCentre(GpPTankD9Pair*, const GxV3d*, const GxV3d*, int32_t, const GpPTankDesc*);
// Texture-coordinate, colour and normal writers.
void GpPTankD9QuadUV2(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadUV4(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadConstUV2(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadConstUV4(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadDefaultUV(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadColour(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadVertexColours(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadConstVertexColours(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadConstColour(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
void GpPTankD9QuadNormal(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
void GpPTankD9PointNormal(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
void GpPTankD9PointColour(GpPTankD9Pair*, int32_t, const GpPTankDesc*);
