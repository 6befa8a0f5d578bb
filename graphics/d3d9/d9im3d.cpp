// Immediate-mode 3D nodes and their buffers.
#include "graphics/gxd3d9im3d.h"

#include <cstring>
#include <initializer_list>

#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9state.h"
#include "d3d9/gxd3d9vbuffer.h"

namespace {

// Draws batches of 3D vertices through two pipeline nodes: the first remembers the batch, the
// second sets its states and draws it. Vertices are packed into a compact layout in the shared
// dynamic ring, and longer index lists go to a ring buffer held in g_im3d. When a step on that
// path fails, the batch is drawn straight from the caller's memory with the full layout. The
// buffers are dropped before a device reset and made again after it if they are still wanted.
constexpr uint32_t kIndexCapacity = 0xFFFF;
// Batches of at most this many indices are expanded into vertices.
constexpr int32_t kExpandLimit = 8;
// Position 12, colour 4 and texture coordinates 8 bytes make 24; without the coordinates 16
// remain. Both must agree with the declarations below and with what Compact writes.
constexpr UINT kTexturedStride = 24;
constexpr UINT kPlainStride = 16;
constexpr UINT kFullStride = sizeof(GxIm3DVertex);

// One state shared by both nodes. The index buffer and the three declarations come and go
// together, while wanted and batch are left alone when those are released.
struct State {
    bool wanted = false;  // the module holds the buffers (survives a reset)
    IDirect3DIndexBuffer9* indices = nullptr;
    uint32_t indexPosition = 0;
    IDirect3DVertexDeclaration9* full = nullptr;
    IDirect3DVertexDeclaration9* textured = nullptr;
    IDirect3DVertexDeclaration9* plain = nullptr;
    GxIm3DBatch* batch = nullptr;  // remembered by the instance node
};
State g_im3d;

IDirect3DDevice9* Dev() { return GxD9DeviceStateGet()->device; }

// Describes GxIm3DVertex as the caller stores it, normal included, so that it can be drawn without
// copying.
const D3DVERTEXELEMENT9 kFull[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                   {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                   {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                   {0, 28, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                   D3DDECL_END()};
const D3DVERTEXELEMENT9 kTextured[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                       {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                       D3DDECL_END()};
const D3DVERTEXELEMENT9 kPlain[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                    {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                    D3DDECL_END()};

// Tests and nulls each pointer, so it can run on a partly built set and again on an empty one.
void ReleaseAll() {
    if (g_im3d.indices) g_im3d.indices->Release();
    g_im3d.indices = nullptr;
    for (IDirect3DVertexDeclaration9** d : {&g_im3d.full, &g_im3d.textured, &g_im3d.plain}) {
        if (*d) GxD9VertexDeclRelease(*d);
        *d = nullptr;
    }
}

// Expects the old set to be released already, since the pointers are overwritten. It is all or
// nothing: a failure part way releases what was made before.
GxBool CreateAll() {
    g_im3d.indexPosition = 0;
    if (!Dev()) return GX_FALSE;
    const bool hardware = GxD9DeviceStateGet()->caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    // Devices with hardware transform and lighting get the buffer in the default pool, others in
    // system memory. A default-pool buffer would make Reset fail if it were still held, hence the
    // release beforehand.
    if (FAILED(Dev()->CreateIndexBuffer(kIndexCapacity * 2, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DFMT_INDEX16,
                                        hardware ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM, &g_im3d.indices, nullptr))) {
        g_im3d.indices = nullptr;
        ReleaseAll();
        return GX_FALSE;
    }
    if (!GxD9VertexDeclAcquire(kFull, &g_im3d.full) || !GxD9VertexDeclAcquire(kTextured, &g_im3d.textured) ||
        !GxD9VertexDeclAcquire(kPlain, &g_im3d.plain)) {
        ReleaseAll();
        return GX_FALSE;
    }
    return GX_TRUE;
}

// Types outside the list, point lists among them, give 0, which the submit node takes as nothing
// to draw.
D3DPRIMITIVETYPE DevicePrimitive(int32_t type) {
    switch (type) {
        case gxPRIMTYPELINELIST: return D3DPT_LINELIST;
        case gxPRIMTYPEPOLYLINE: return D3DPT_LINESTRIP;
        case gxPRIMTYPETRILIST: return D3DPT_TRIANGLELIST;
        case gxPRIMTYPETRISTRIP: return D3DPT_TRIANGLESTRIP;
        case gxPRIMTYPETRIFAN: return D3DPT_TRIANGLEFAN;
        default: return D3DPRIMITIVETYPE(0);
    }
}

// The count is unsigned, so the strip and fan cases test it first: one vertex in a strip gives 0
// where 1 - 2 would wrap to a huge number. 8 entries make 2 triangles as a list and 6 as a strip.
UINT PrimitiveCount(int32_t type, uint32_t n) {
    switch (type) {
        case gxPRIMTYPELINELIST: return n / 2;
        case gxPRIMTYPEPOLYLINE: return n >= 1 ? n - 1 : 0;
        case gxPRIMTYPETRILIST: return n / 3;
        case gxPRIMTYPETRISTRIP:
        case gxPRIMTYPETRIFAN: return n >= 2 ? n - 2 : 0;
        default: return 0;
    }
}

// One compact vertex: position, colour and, when textured, u and v.
void Compact(uint8_t* d, const GxIm3DVertex& v, bool textured) {
    // The normal is left out, as the submit node turns lighting off; that is what makes this
    // layout smaller than the full one.
    std::memcpy(d, &v.position, 12);
    std::memcpy(d + 12, &v.colour, 4);
    if (textured) {
        std::memcpy(d + 16, &v.u, 4);
        std::memcpy(d + 20, &v.v, 4);
    }
}

// Draws from the caller's memory with the full layout.
void DrawFromMemory(const GxIm3DBatch& b, D3DPRIMITIVETYPE type, UINT primitives, bool indexed) {
    // The submit node has bound a compact declaration by now, and it would misread the caller's
    // larger vertices.
    GxD9VertexDeclBind(g_im3d.full);
    // Direct3D leaves stream 0, and for indexed draws the index buffer, unset after drawing from
    // user memory, so null is bound to match.
    GxD9StreamSourceBind(0, nullptr, 0, 0);
    if (indexed) GxD9IndexBufferBind(nullptr);
    GxD9StateQueueSend();
    if (indexed)
        Dev()->DrawIndexedPrimitiveUP(type, 0, b.vertexCount, primitives, b.indices, D3DFMT_INDEX16, b.vertices,
                                      kFullStride);
    else
        Dev()->DrawPrimitiveUP(type, primitives, b.vertices, kFullStride);
}

// Locks `count` compact vertices in the ring and writes them (through the index list when given).
bool RingWrite(const GxIm3DBatch& b, UINT stride, bool textured, const uint16_t* through, uint32_t count,
               IDirect3DVertexBuffer9** buffer, UINT* base) {
    void* data = nullptr;
    // On failure nothing has been written and the caller must not draw from buffer. On success
    // base is the first vertex of the reserved run, counted in vertices of this stride.
    if (!GxD9DynamicSpaceLock(stride, count, buffer, &data, base) || !data) return false;
    auto* d = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < count; ++i, d += stride) {
        // With an index list, vertex i of the ring is the one the i-th index names, so a shared
        // vertex is written once per use.
        Compact(d, b.vertices[through ? through[i] : i], textured);
    }
    GxD9VertexBufferUnlock(*buffer);
    return true;
}

// Returns false when a lock or draw fails or the list is too long, and the submit node then draws
// the same batch from memory.
bool DrawIndexed(const GxIm3DBatch& b, D3DPRIMITIVETYPE type, UINT primitives, UINT stride, bool textured) {
    const uint32_t n = uint32_t(b.indexCount);
    IDirect3DVertexBuffer9* buffer = nullptr;
    UINT base = 0;
    // Expansion needs both few indices and no growth: 6 indices over 6 vertices become 6 ring
    // vertices, but 6 over 4 stay indexed because 6 exceeds 4. The result is a plain draw without
    // an index buffer.
    if (int32_t(n) <= kExpandLimit && n <= b.vertexCount) {
        if (!RingWrite(b, stride, textured, b.indices, n, &buffer, &base)) return false;
        GxD9StreamSourceBind(0, buffer, 0, stride);
        GxD9StateQueueSend();
        return SUCCEEDED(Dev()->DrawPrimitive(type, base, primitives));
    }
    // Longer lists can never fit the buffer, even from position 0, so they are refused before any
    // vertices are written.
    if (!g_im3d.indices || n > kIndexCapacity) return false;
    if (!RingWrite(b, stride, textured, nullptr, b.vertexCount, &buffer, &base)) return false;
    DWORD flags = D3DLOCK_NOSYSLOCK | D3DLOCK_NOOVERWRITE;
    // At position 65530, 6 more indices would end at 65536, past 65535, so writing restarts at 0.
    // DISCARD then replaces the memory, while NOOVERWRITE promises to leave indices of pending
    // draws alone.
    if (g_im3d.indexPosition + n > kIndexCapacity) {
        g_im3d.indexPosition = 0;
        flags = D3DLOCK_NOSYSLOCK | D3DLOCK_DISCARD;
    }
    void* data = nullptr;
    if (FAILED(g_im3d.indices->Lock(g_im3d.indexPosition * 2, n * 2, &data, flags)) || !data) return false;
    std::memcpy(data, b.indices, n * 2);
    g_im3d.indices->Unlock();
    GxD9StreamSourceBind(0, buffer, 0, stride);
    GxD9IndexBufferBind(g_im3d.indices);
    GxD9StateQueueSend();
    // The indices still count from the batch's first vertex; base shifts them to where the ring
    // put it, and indexPosition says where the list starts.
    if (FAILED(Dev()->DrawIndexedPrimitive(type, INT(base), 0, b.vertexCount, g_im3d.indexPosition, primitives)))
        return false;
    g_im3d.indexPosition += n;
    return true;
}

GxPipeNodeDef g_instanceDef = {"ImmInstance.csl",
                               GxD9Im3DInstanceNode,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               0,
                               nullptr,
                               nullptr,
                               0,
                               nullptr,
                               0,
                               0,
                               0};
GxPipeNodeDef g_submitDef = {"nodeD3D9SubmitNoLight.csl",
                             GxD9Im3DSubmitNode,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             0,
                             0,
                             0};

// The table through which the nodes and the buffer set-up and release are reached as function
// pointers.
const GxIm3DDeviceNodes g_nodes = {GxD9Im3DInstanceNodeGet, GxD9Im3DSubmitNodeGet, GxD9Im3DBuffersCreate,
                                   GxD9Im3DBuffersRelease};

}  // namespace

const GxIm3DDeviceNodes* GxD9Im3DDeviceNodes() { return &g_nodes; }
GxPipeNodeDef* GxD9Im3DInstanceNodeGet() { return &g_instanceDef; }
GxPipeNodeDef* GxD9Im3DSubmitNodeGet() { return &g_submitDef; }
uint32_t GxD9Im3DIndexPosition() { return g_im3d.indexPosition; }
IDirect3DIndexBuffer9* GxD9Im3DIndexBuffer() { return g_im3d.indices; }

// The wish is recorded before creation, so if that fails, the next restore after a reset tries
// again.
GxBool GxD9Im3DBuffersCreate() {
    ReleaseAll();
    g_im3d.wanted = true;
    return CreateAll();
}

// Clearing wanted keeps a later reset from bringing the buffers back.
void GxD9Im3DBuffersRelease() {
    g_im3d.wanted = false;
    ReleaseAll();
}

// Leaves wanted as it is, so the restore knows whether to build the set again.
void GxD9Im3DBuffersLose() { ReleaseAll(); }

// Having nothing to restore counts as success, because the video memory restore joins this result
// with its own.
GxBool GxD9Im3DBuffersRestore() {
    if (!g_im3d.wanted) return GX_TRUE;
    return CreateAll();
}

// Keeps the pointer, not a copy, so the batch must stay alive until the submit node has run. Null
// params clear it.
GxBool GxD9Im3DInstanceNode(GxPipeNode*, const GxPipeRunParams* params) {
    g_im3d.batch = params ? static_cast<GxIm3DBatch*>(params->object) : nullptr;
    return GX_TRUE;
}

// Sets the batch's states, then draws it from the ring and the shared index
// buffer, expanded when small, and from its own memory when the buffers
// cannot take it.
GxBool GxD9Im3DSubmitNode(GxPipeNode*, const GxPipeRunParams* params) {
    // A batch passed in directly wins over the remembered one.
    GxIm3DBatch* batch = params && params->object ? static_cast<GxIm3DBatch*>(params->object) : g_im3d.batch;
    if (!batch || !Dev()) return GX_TRUE;
    const GxIm3DBatch& b = *batch;
    // This one flag picks the stride, the declaration and the vertex packing, which have to agree.
    const bool textured = b.flags & gxIM3D_VERTEXUV;
    const UINT stride = textured ? kTexturedStride : kPlainStride;
    GxD9VertexAlphaSet((b.flags & gxIM3D_ALLOPAQUE) ? GX_FALSE : GX_TRUE);
    GxD9WorldMatrixLoad(b.matrix);
    GxD9RenderStatePut(D3DRS_LIGHTING, FALSE);
    GxD9RenderStatePut(D3DRS_NORMALIZENORMALS, FALSE);
    GxD9RenderStatePut(D3DRS_CLIPPING, (b.flags & gxIM3D_NOCLIP) ? FALSE : TRUE);
    GxD9StageTextureTimesDiffuse(GxD9StageRasterGet(0) != nullptr);
    GxD9VertexDeclBind(textured ? g_im3d.textured : g_im3d.plain);
    GxD9VertexShaderBind(nullptr);
    GxD9PixelShaderBind(nullptr);
    // Checked after the states are set, so an empty batch draws nothing but still changes them.
    if (b.vertexCount == 0 || !b.vertices) return GX_TRUE;

    const D3DPRIMITIVETYPE type = DevicePrimitive(b.primType);
    if (type == 0) return GX_TRUE;
    // The whole list is checked before anything is written; a bad index is the one case that
    // returns GX_FALSE. With 4 vertices, indices 0 to 3 pass and 4 does not.
    if (b.indices && b.indexCount > 0) {
        // An index past the batch's vertices would read beyond the caller's array.
        for (int32_t i = 0; i < b.indexCount; ++i)
            if (b.indices[i] >= b.vertexCount) return GX_FALSE;
        const UINT primitives = PrimitiveCount(b.primType, uint32_t(b.indexCount));
        if (primitives == 0) return GX_TRUE;
        if (!DrawIndexed(b, type, primitives, stride, textured)) DrawFromMemory(b, type, primitives, true);
        return GX_TRUE;
    }
    const UINT primitives = PrimitiveCount(b.primType, b.vertexCount);
    if (primitives == 0) return GX_TRUE;
    IDirect3DVertexBuffer9* buffer = nullptr;
    UINT base = 0;
    if (RingWrite(b, stride, textured, nullptr, b.vertexCount, &buffer, &base)) {
        GxD9StreamSourceBind(0, buffer, 0, stride);
        GxD9StateQueueSend();
        // A failed draw falls through to the draw from memory, just as a failed ring write does.
        if (SUCCEEDED(Dev()->DrawPrimitive(type, base, primitives))) return GX_TRUE;
    }
    DrawFromMemory(b, type, primitives, false);
    return GX_TRUE;
}
