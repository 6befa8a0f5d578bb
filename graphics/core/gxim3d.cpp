// Immediate-mode 3D: the open batch, its transform and render pipelines, and
// the recording nodes that stand in until a device supplies its own.
#include "graphics/gxim3d.h"
#include <cstring>
#include <vector>
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"

namespace {

int32_t g_offset = -1;
int32_t g_im3dOpenCount = 0;
GxIm3DDeviceNodes g_device = {};
bool g_deviceSet = false;
std::vector<GxIm3DRecord> g_records;

GxIm3DModuleData* Data() { return GxIm3DModuleDataGet(); }

// Recording transform node: the batch is ready as it is.
GxBool RecordInstanceBody(GxPipeNode*, const GxPipeRunParams* params) {
    auto* batch = static_cast<GxIm3DBatch*>(params->object);
    // Points at the caller's vertices without copying them.
    batch->deviceData[0] = batch->vertices;
    return GX_TRUE;
}

// Recording render node: keeps one entry per primitive that would be drawn.
GxBool RecordSubmitBody(GxPipeNode*, const GxPipeRunParams* params) {
    auto* batch = static_cast<GxIm3DBatch*>(params->object);
    // An empty batch succeeds without leaving a record.
    if (batch->vertexCount == 0) return GX_TRUE;
    g_records.push_back({batch->primType, batch->vertexCount, batch->indexCount, batch->flags, batch->matrix});
    return GX_TRUE;
}

GxPipeNodeDef g_recordInstance = GxPipeNodeDefBodyOnly("ImmInstance.csl", RecordInstanceBody);
GxPipeNodeDef g_recordSubmit = GxPipeNodeDefBodyOnly("nodeD3D9SubmitNoLight.csl", RecordSubmitBody);

GxPipeNodeDef* RecordInstance() { return &g_recordInstance; }
GxPipeNodeDef* RecordSubmit() { return &g_recordSubmit; }
GxBool NoBuffers() { return GX_TRUE; }
void NoRelease() {}

GxIm3DDeviceNodes Device() {
    GxIm3DDeviceNodes d = g_deviceSet ? g_device : GxIm3DDeviceNodes{};
    if (!d.instanceNode) d.instanceNode = RecordInstance;
    if (!d.submitNode) d.submitNode = RecordSubmit;
    if (!d.buffersCreate) d.buffersCreate = NoBuffers;
    if (!d.buffersRelease) d.buffersRelease = NoRelease;
    return d;
}

// A batch counts as open while its vertices pointer is set, which GxIm3DFinish clears.
bool BatchOpen() { return Data() && Data()->batch.vertices; }

}  // namespace

// The pipelines are built from these nodes when the module opens, so a change made later waits for
// the next open; the close calls whichever release is set at that time. Null brings the recording
// nodes back.
void GxIm3DSetDeviceNodes(const GxIm3DDeviceNodes* nodes) {
    g_deviceSet = nodes != nullptr;
    g_device = nodes ? *nodes : GxIm3DDeviceNodes{};
}

// Null before the open, after the last close and without an engine instance.
GxIm3DModuleData* GxIm3DModuleDataGet() {
    if (g_offset < 0 || g_im3dOpenCount == 0 || !GxEngineInstance) return nullptr;
    return static_cast<GxIm3DModuleData*>(GxEngineExtensionData(g_offset));
}

void* GxIm3DModuleOpen(void* instance, int32_t offset, int32_t size) {
    g_offset = offset;
    // Must come before Data(), which returns null while the count is zero.
    ++g_im3dOpenCount;
    GxIm3DModuleData* d = Data();
    std::memset(d, 0, sizeof(*d));
    GxIm3DDeviceNodes device = Device();
    d->defaultTransform = d->transform = GxRenderPipeOfOneNode(device.instanceNode(), gxPIPEBUILDERIM3D, 0);
    GxRenderPipe* render =
        d->defaultTransform ? GxRenderPipeOfOneNode(device.submitNode(), gxPIPEBUILDERIM3D, 0) : nullptr;
    if (render) {
        // The five drawable types share one pipeline; the point-list slot stays empty.
        for (int32_t t = gxPRIMTYPELINELIST; t <= gxPRIMTYPETRIFAN; ++t)
            d->defaultRender[t - 1] = d->render[t - 1] = render;
    }
    if (!render || !device.buffersCreate()) {
        // The close also undoes a partial open, including the count raised above.
        GxIm3DModuleClose(instance, offset, size);
        return nullptr;
    }
    g_records.clear();
    return instance;
}

void* GxIm3DModuleClose(void* instance, int32_t, int32_t) {
    GxIm3DModuleData* d = Data();
    if (!d) return instance;
    Device().buffersRelease();
    // The five slots share one pipeline, so it is taken from a single slot and disposed of once.
    // Pipelines set through GxIm3DUseRenderPipe are dropped from their slots but not disposed of.
    GxRenderPipe* render = d->defaultRender[gxPRIMTYPETRILIST - 1];
    for (int32_t t = 0; t < gxIM3DPRIMSLOTS; ++t) {
        d->render[t] = d->defaultRender[t];
        d->defaultRender[t] = nullptr;
    }
    GxRenderPipeDispose(render);
    d->transform = d->defaultTransform;
    GxRenderPipeDispose(d->defaultTransform);
    std::memset(d, 0, sizeof(*d));
    // Lowered last, since Data() and the pointer d depend on the module counting as open.
    --g_im3dOpenCount;
    g_records.clear();
    g_records.shrink_to_fit();
    return instance;
}

// Starts a batch in place of any earlier one. The batch keeps the vertex and matrix pointers, so
// both must stay valid until GxIm3DFinish. A refused count leaves the earlier batch as it was.
GxIm3DVertex* GxIm3DTransform(GxIm3DVertex* vertices, uint32_t count, const GxMatrix* matrix, uint32_t flags) {
    GxIm3DModuleData* d = Data();
    if (!d) return nullptr;
    // 16-bit indices reach 65535 vertices at most; a larger batch is refused, not wrapped.
    if (count > gxIM3DMAXVERTICES) {
        GxErrorPostCore(gxERRIM3DVERTICES);
        return nullptr;
    }
    GxIm3DBatch& b = d->batch;
    b = {};
    b.vertexCount = count;
    b.vertices = vertices;
    b.stride = sizeof(GxIm3DVertex);
    b.flags = flags | gxIM3D_VERTEXXYZ | gxIM3D_VERTEXRGBA;
    b.matrix = matrix;
    if (!d->transform || !GxRenderPipeRun(d->transform, &b, GX_TRUE)) return nullptr;
    return vertices;
}

// Draws from the open batch and may be called repeatedly before GxIm3DFinish. Incomplete
// primitives are cut off: 7 line-list indices become 6, and 8 triangle-list indices become 6.
// Strips, fans and polylines keep their count.
GxBool GxIm3DRenderIndexedPrimitive(int32_t type, const uint16_t* indices, int32_t n) {
    if (!BatchOpen()) {
        GxErrorPostCore(gxERRIM3DNOTACTIVE);
        return GX_FALSE;
    }
    GxIm3DModuleData* d = Data();
    switch (type) {
        case gxPRIMTYPELINELIST: n &= ~1; break;
        case gxPRIMTYPETRILIST: n -= n % 3; break;
        case gxPRIMTYPEPOLYLINE:
        case gxPRIMTYPETRISTRIP:
        case gxPRIMTYPETRIFAN: break;
        default: GxErrorPostCore(gxERRIM3DPRIMTYPE); return GX_FALSE;
    }
    GxIm3DBatch& b = d->batch;
    b.indices = indices;
    b.primType = type;
    // A negative count draws as zero.
    b.indexCount = n < 0 ? 0 : n;
    // Primitive types start at 1 and the slots at 0.
    b.pipeline = d->render[type - 1];
    if (!b.pipeline) return GX_FALSE;
    return GxRenderPipeRun(b.pipeline, &b, GX_FALSE) ? GX_TRUE : GX_FALSE;
}

// Returns false when no batch is open. Clearing the batch also lets go of the caller's pointers.
GxBool GxIm3DFinish() {
    if (!BatchOpen()) return GX_FALSE;
    Data()->batch = {};
    return GX_TRUE;
}

// Null restores the default pipeline. The result is the pipeline now in use, not the one replaced.
GxRenderPipe* GxIm3DUseTransformPipe(GxRenderPipe* p) {
    GxIm3DModuleData* d = Data();
    if (!d) return nullptr;
    d->transform = p ? p : d->defaultTransform;
    return d->transform;
}

GxRenderPipe* GxIm3DUseRenderPipe(GxRenderPipe* p, int32_t type) {
    GxIm3DModuleData* d = Data();
    // The type is checked before the module, so a bad type posts its error even while the module
    // is closed.
    if (type < gxPRIMTYPELINELIST || type > gxPRIMTYPEPOINTLIST) {
        GxErrorPostCore(gxERRIM3DPRIMTYPE);
        return nullptr;
    }
    if (!d) return nullptr;
    d->render[type - 1] = p ? p : d->defaultRender[type - 1];
    return d->render[type - 1];
}

GxIm3DBatch* GxIm3DOpenBatch() { return Data() ? &Data()->batch : nullptr; }

// The pointer holds until the next record is added or the records are cleared.
const GxIm3DRecord* GxIm3DRecordGet(int32_t* count) {
    if (count) *count = static_cast<int32_t>(g_records.size());
    return g_records.data();
}

void GxIm3DRecordClear() { g_records.clear(); }
