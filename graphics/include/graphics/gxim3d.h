// Immediate-mode 3D: caller-owned vertex arrays drawn without objects.
//
// A caller transforms one batch of vertices (GxIm3DTransform), draws any
// number of indexed primitives from it (GxIm3DRenderIndexedPrimitive) and
// closes it (GxIm3DFinish); the caller keeps the arrays alive meanwhile.
// Both steps run render pipelines: one transform pipeline and one render
// pipeline per primitive type, built at engine start from two node
// definitions the device supplies (GxIm3DDeviceNodes). Until a device
// supplies them the module builds its pipelines from recording nodes that
// keep what would have been drawn (GxIm3DRecordGet), so the path can be
// checked without a device.
//
// The module (engine extension 0x40a) keeps its data in the engine instance
// (GxIm3DModuleData).
#pragma once
#include "graphics/gxdevice.h"
#include "graphics/gxmath.h"
#include "graphics/gxpipeline.h"

// A vertex of immediate-mode 3D: 36 bytes.
struct GxIm3DVertex {
    GxV3d position;   // object space
    GxV3d normal;     // not read by the renderer
    uint32_t colour;  // packed as the device expects
    float u, v;
};
static_assert(sizeof(GxIm3DVertex) == 36, "GxIm3DVertex is 36 bytes");

enum GxIm3DFlags {
    gxIM3D_VERTEXUV = 0x1,
    gxIM3D_ALLOPAQUE = 0x2,
    gxIM3D_NOCLIP = 0x4,
    gxIM3D_VERTEXXYZ = 0x8,
    gxIM3D_VERTEXRGBA = 0x10,
};

// Most vertices one batch holds (16-bit indices reach no further).
enum { gxIM3DMAXVERTICES = 65535, gxIM3DMODULEID = 0x40a };

// The open batch. The transform pipeline receives the whole batch; the
// render pipelines receive it too and read the render fields.
struct GxIm3DBatch {
    uint32_t vertexCount;  // 0: nothing is drawn
    GxIm3DVertex* vertices;
    int32_t stride;  // 36
    uint32_t flags;
    const GxMatrix* matrix;  // null: identity
    void* deviceData[4];     // filled by the transform node for the render node
    GxRenderPipe* pipeline;  // render pipeline in use
    int32_t primType;        // GxPrimType
    const uint16_t* indices;
    int32_t indexCount;
};

// Slots of the render pipelines, by primitive type 1..6.
enum { gxIM3DPRIMSLOTS = 6 };

struct GxIm3DModuleData {
    GxRenderPipe* transform;
    GxRenderPipe* render[gxIM3DPRIMSLOTS];  // indexed by primitive type - 1
    GxRenderPipe* defaultTransform;
    GxRenderPipe* defaultRender[gxIM3DPRIMSLOTS];
    GxIm3DBatch batch;
};

// What the device gives the module: its transform and render node
// definitions and the set-up and clean-up of its immediate-mode buffers.
struct GxIm3DDeviceNodes {
    GxPipeNodeDef* (*instanceNode)();  // "ImmInstance.csl"
    GxPipeNodeDef* (*submitNode)();    // "nodeD3D9SubmitNoLight.csl"
    GxBool (*buffersCreate)();         // decides the module's open
    void (*buffersRelease)();          // first step of the module's close
};

// Installs the device's nodes (null: the recording nodes). Takes effect at the next engine start.
void GxIm3DSetDeviceNodes(const GxIm3DDeviceNodes* nodes);

// Opens a batch; the vertices, or null (more than 65535 vertices: core error 50).
GxIm3DVertex* GxIm3DTransform(GxIm3DVertex* vertices, uint32_t count, const GxMatrix* matrix, uint32_t flags);
// Draws an indexed primitive of the open batch (types 1 to 5).
GxBool GxIm3DRenderIndexedPrimitive(int32_t primType, const uint16_t* indices, int32_t indexCount);
// Closes the open batch; FALSE when none is open.
GxBool GxIm3DFinish();
// Makes a transform pipeline current (null: the default); the current one.
GxRenderPipe* GxIm3DUseTransformPipe(GxRenderPipe* pipeline);
// Makes a render pipeline current for a type 1..6 (null: the type's default); the current one, or null.
GxRenderPipe* GxIm3DUseRenderPipe(GxRenderPipe* pipeline, int32_t primType);
// The open batch (vertex array null when none is open), for node bodies.
GxIm3DBatch* GxIm3DOpenBatch();
// The module's data in the started engine, or null.
GxIm3DModuleData* GxIm3DModuleDataGet();

// What the recording nodes kept: one entry per drawn primitive.
struct GxIm3DRecord {
    int32_t primType;
    uint32_t vertexCount;
    int32_t indexCount;  // after lowering to whole primitives
    uint32_t flags;
    const GxMatrix* matrix;
};
// The recorded draws since the last clear; *count receives their number.
const GxIm3DRecord* GxIm3DRecordGet(int32_t* count);
void GxIm3DRecordClear();

void* GxIm3DModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxIm3DModuleClose(void* instance, int32_t offset, int32_t size);
