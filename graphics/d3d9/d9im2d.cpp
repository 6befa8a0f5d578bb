// Immediate-mode 2D.
#include "graphics/gxd3d9im2d.h"
#include "d3d9/d9modules.h"

#include <cstring>

#include "graphics/gxcamera.h"
#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9state.h"
#include "d3d9/gxd3d9vbuffer.h"

namespace {

// Draws lines, triangles and whole primitives from vertices already in screen coordinates. Each
// draw checks its arguments, reserves room in a dynamic vertex buffer, copies the vertices in with
// the raster offset added, unlocks, applies the 2D states and draws. The space comes from a
// private buffer or from the shared dynamic ring, and g_im2d carries the buffer and start vertex
// from the reservation to the draw. Opening must come before drawing, and closing before a device
// reset, because default-pool buffers cannot outlive one.
const UINT kStride = sizeof(GxIm2DVertex);
const UINT kOwnBytes = 0x40000;
// Whole vertices only: 262144 / 28 gives 9362, with 8 bytes left unused.
const UINT kOwnVertices = kOwnBytes / kStride;  // 9362
const UINT kIndexCount = 10000;

// Holds references to own, indices and declaration, which closing gives back; buffer is only
// borrowed and is simply cleared.
struct Im2D {
    GxBool ownBuffer;
    IDirect3DVertexBuffer9* own;
    IDirect3DVertexBuffer9* buffer;  // the buffer of the last reservation
    // With the private buffer this is the append position; with the shared ring each reservation
    // overwrites it with the base it was given.
    UINT nextVertex;
    IDirect3DIndexBuffer9* indices;
    UINT nextIndex;
    IDirect3DVertexDeclaration9* declaration;
};
Im2D g_im2d;

// POSITIONT marks positions as already transformed, so the device skips the matrices. The offsets
// must match GxIm2DVertex: 16 + 4 + 8 = 28 bytes.
const D3DVERTEXELEMENT9 kElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};

// Turns a vertex or index count into a primitive count: 7 entries make 2 triangles as a list, with
// one entry unused, but 5 as a strip or fan. Point lists and unknown types get a count of 0.
D3DPRIMITIVETYPE DevicePrimitive(int32_t type, int32_t n, UINT* count) {
    switch (type) {
        case gxPRIMTYPELINELIST: *count = UINT(n / 2); return D3DPT_LINELIST;
        case gxPRIMTYPEPOLYLINE: *count = UINT(n - 1); return D3DPT_LINESTRIP;
        case gxPRIMTYPETRILIST: *count = UINT(n / 3); return D3DPT_TRIANGLELIST;
        case gxPRIMTYPETRISTRIP: *count = UINT(n - 2); return D3DPT_TRIANGLESTRIP;
        case gxPRIMTYPETRIFAN: *count = UINT(n - 2); return D3DPT_TRIANGLEFAN;
        case gxPRIMTYPEPOINTLIST: *count = 0; return D3DPT_POINTLIST;
        default: *count = 0; return 0;
    }
}

// The offsets every vertex is moved by: the current camera's colour raster,
// else the current render target.
void Offsets(float* x, float* y) {
    GxRaster* r = nullptr;
    GxCamera* camera = S().camera;
    if (camera) r = camera->frameBuffer;
    if (!r) r = GxRasterCurrentTarget();
    *x = r ? float(r->nOffsetX) : 0.0f;
    *y = r ? float(r->nOffsetY) : 0.0f;
}

// Room for n vertices; the write pointer, or null.
GxIm2DVertex* Reserve(UINT n) {
    void* data = nullptr;
    if (g_im2d.ownBuffer) {
        // NOOVERWRITE promises that vertices of earlier draws stay untouched, so the lock need not
        // wait for the device to finish with them.
        if (g_im2d.nextVertex + n <= kOwnVertices) {
            if (FAILED(g_im2d.own->Lock(g_im2d.nextVertex * kStride, n * kStride, &data,
                                        D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK)))
                return nullptr;
        } else {
            // Starts over when the tail is too short: at vertex 9360 a request for 3 would end at
            // 9363, past 9362. DISCARD hands out fresh memory, so draws still pending keep their
            // old contents.
            g_im2d.nextVertex = 0;
            if (FAILED(g_im2d.own->Lock(0, n * kStride, &data, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK))) return nullptr;
        }
        g_im2d.buffer = g_im2d.own;
        return static_cast<GxIm2DVertex*>(data);
    }
    IDirect3DVertexBuffer9* vb = nullptr;
    UINT base = 0;
    if (!GxD9DynamicSpaceLock(kStride, n, &vb, &data, &base)) return nullptr;
    g_im2d.buffer = vb;
    g_im2d.nextVertex = base;
    return static_cast<GxIm2DVertex*>(data);
}

// The offset is added to the copy, so the caller's vertices stay as they were and can be drawn
// again.
void CopyVertex(GxIm2DVertex* out, const GxIm2DVertex& in, float dx, float dy) {
    *out = in;
    out->x += dx;
    out->y += dy;
}

// Finishes what Reserve began: the buffer must be unlocked before the draw reads it. The position
// moves on by n even when the draw fails, since that space has been written. Callers must not
// return between a successful Reserve and this call, or the buffer stays locked.
GxBool DrawPlain(D3DPRIMITIVETYPE type, UINT primitives, UINT n) {
    GxD9VertexBufferUnlock(g_im2d.buffer);
    GxD9Im2DStatesApply();
    HRESULT hr = S().device->DrawPrimitive(type, g_im2d.nextVertex, primitives);
    g_im2d.nextVertex += n;
    return SUCCEEDED(hr) ? GX_TRUE : GX_FALSE;
}

}  // namespace

GxBool GxD9Im2DHasOwnBuffer() { return g_im2d.ownBuffer; }

GxBool GxD9Im2DOpen() {
    GxD9DeviceState& s = S();
    if (!s.device) return GX_FALSE;
    // The pointers are overwritten without a release, so an open state has to be closed before
    // opening again.
    g_im2d.ownBuffer = GX_FALSE;
    g_im2d.own = nullptr;
    g_im2d.buffer = nullptr;
    g_im2d.nextVertex = 0;
    // A private buffer is tried only without hardware transform and lighting and with more than 8
    // MB (0x800000 bytes) of texture memory reported. If it cannot be created, drawing uses the
    // shared ring and opening still goes on.
    if (!(s.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) && s.device->GetAvailableTextureMem() > 0x800000) {
        if (SUCCEEDED(s.device->CreateVertexBuffer(kOwnBytes,
                                                   D3DUSAGE_DYNAMIC | D3DUSAGE_DONOTCLIP | D3DUSAGE_WRITEONLY, 0,
                                                   D3DPOOL_DEFAULT, &g_im2d.own, nullptr)))
            g_im2d.ownBuffer = GX_TRUE;
        else
            g_im2d.own = nullptr;
    }
    g_im2d.nextIndex = 0;
    // Unlike the private buffer, the index buffer is required: without it everything is closed
    // again and opening fails.
    if (FAILED(s.device->CreateIndexBuffer(kIndexCount * 2, D3DUSAGE_DYNAMIC | D3DUSAGE_DONOTCLIP | D3DUSAGE_WRITEONLY,
                                           D3DFMT_INDEX16, D3DPOOL_DEFAULT, &g_im2d.indices, nullptr))) {
        g_im2d.indices = nullptr;
        GxD9Im2DClose();
        return GX_FALSE;
    }
    if (!GxD9VertexDeclAcquire(kElements, &g_im2d.declaration)) {
        GxD9Im2DClose();
        return GX_FALSE;
    }
    return GX_TRUE;
}

// Works on a partly opened state too, since pointers are tested before release and nulled after,
// so a second call releases nothing twice.
void GxD9Im2DClose() {
    if (g_im2d.declaration) GxD9VertexDeclRelease(g_im2d.declaration);
    g_im2d.declaration = nullptr;
    if (g_im2d.ownBuffer && g_im2d.own) g_im2d.own->Release();
    g_im2d.own = nullptr;
    g_im2d.ownBuffer = GX_FALSE;
    if (g_im2d.indices) g_im2d.indices->Release();
    g_im2d.indices = nullptr;
    g_im2d.buffer = nullptr;
}

// Needs g_im2d.buffer from the latest reservation, so it runs after Reserve and right before the
// draw. The queue is sent last, after the states above have been put.
void GxD9Im2DStatesApply() {
    GxD9VertexDeclBind(g_im2d.declaration);
    GxD9VertexShaderBind(nullptr);
    GxD9PixelShaderBind(nullptr);
    GxD9RenderStatePut(D3DRS_CLIPPING, FALSE);
    GxD9RenderStatePut(D3DRS_LIGHTING, FALSE);
    GxD9StageTextureTimesDiffuse(GxD9StageRasterGet(0) != nullptr);
    GxD9StreamSourceBind(0, g_im2d.buffer, 0, kStride);
    GxD9StateQueueSend();
}

GxBool GxD9Im2DLineRender(GxIm2DVertex* vertices, int32_t count, int32_t i1, int32_t i2) {
    // Indices must lie in 0 to count - 1, so a count of zero or less rejects every index.
    if (!vertices || i1 < 0 || i2 < 0 || i1 >= count || i2 >= count || !S().device) return GX_FALSE;
    GxIm2DVertex* out = Reserve(2);
    if (!out) return GX_FALSE;
    float dx, dy;
    Offsets(&dx, &dy);
    CopyVertex(out, vertices[i1], dx, dy);
    CopyVertex(out + 1, vertices[i2], dx, dy);
    return DrawPlain(D3DPT_LINELIST, 1, 2);
}

GxBool GxIm2DRenderTriangle(GxIm2DVertex* vertices, int32_t count, int32_t i1, int32_t i2, int32_t i3) {
    if (!vertices || i1 < 0 || i2 < 0 || i3 < 0 || i1 >= count || i2 >= count || i3 >= count || !S().device)
        return GX_FALSE;
    GxIm2DVertex* out = Reserve(3);
    if (!out) return GX_FALSE;
    float dx, dy;
    Offsets(&dx, &dy);
    CopyVertex(out, vertices[i1], dx, dy);
    CopyVertex(out + 1, vertices[i2], dx, dy);
    CopyVertex(out + 2, vertices[i3], dx, dy);
    return DrawPlain(D3DPT_TRIANGLELIST, 1, 3);
}

GxBool GxD9Im2DPrimitiveRender(int32_t primType, GxIm2DVertex* vertices, int32_t count) {
    if (!vertices || count <= 0 || !S().device) return GX_FALSE;
    UINT primitives = 0;
    D3DPRIMITIVETYPE type = DevicePrimitive(primType, count, &primitives);
    GxIm2DVertex* out = Reserve(UINT(count));
    if (!out) return GX_FALSE;
    float dx, dy;
    Offsets(&dx, &dy);
    // With no offset the vertices need no change, and one block copy does.
    if (dx == 0.0f && dy == 0.0f)
        std::memcpy(out, vertices, sizeof(GxIm2DVertex) * size_t(count));
    else
        for (int32_t i = 0; i < count; ++i) CopyVertex(out + i, vertices[i], dx, dy);
    return DrawPlain(type, primitives, UINT(count));
}

// Draws indexed screen-space vertices (pixel-centre offsets applied), expanded when there are no more indices than
// vertices, else via the shared index buffer; GX_FALSE for bad arguments, an index past `count`, or a failed draw.
GxBool GxD9Im2DIndexedRender(int32_t primType, GxIm2DVertex* vertices, int32_t count, uint16_t* indices,
                             int32_t indexCount) {
    GxD9DeviceState& s = S();
    if (!vertices || !indices || count <= 0 || indexCount <= 0 || !s.device) return GX_FALSE;
    for (int32_t i = 0; i < indexCount; ++i)
        if (indices[i] >= count) return GX_FALSE;  // an index past the vertices would read beyond them
    float dx, dy;
    Offsets(&dx, &dy);
    // Expanding saves the index buffer when it costs no extra vertices: 6 indices over 6 vertices
    // are written out as 6 vertices, while 6 indices over a 4-vertex quad take the indexed path.
    if (indexCount <= count) {
        UINT primitives = 0;
        D3DPRIMITIVETYPE type = DevicePrimitive(primType, indexCount, &primitives);
        GxIm2DVertex* out = Reserve(UINT(indexCount));
        if (!out) return GX_FALSE;
        for (int32_t i = 0; i < indexCount; ++i) CopyVertex(out + i, vertices[indices[i]], dx, dy);
        return DrawPlain(type, primitives, UINT(indexCount));
    }
    // Tested before Reserve, so a refusal leaves no vertex buffer locked.
    if (!g_im2d.indices || UINT(indexCount) > kIndexCount) return GX_FALSE;
    GxIm2DVertex* out = Reserve(UINT(count));
    if (!out) return GX_FALSE;
    if (dx == 0.0f && dy == 0.0f)
        std::memcpy(out, vertices, sizeof(GxIm2DVertex) * size_t(count));
    else
        for (int32_t i = 0; i < count; ++i) CopyVertex(out + i, vertices[i], dx, dy);
    // Unlocked here, ahead of the index lock, so that a failure there cannot leave it locked.
    GxD9VertexBufferUnlock(g_im2d.buffer);
    GxBool result = GX_FALSE;
    void* data = nullptr;
    HRESULT lock;
    // The index buffer is filled like the vertex buffer: at 9998, 6 more indices would end at
    // 10004, past 10000, so writing restarts at 0 with DISCARD. Offsets and sizes are in bytes,
    // two per index.
    if (g_im2d.nextIndex + UINT(indexCount) <= kIndexCount) {
        lock = g_im2d.indices->Lock(g_im2d.nextIndex * 2, UINT(indexCount) * 2, &data,
                                    D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK);
    } else {
        g_im2d.nextIndex = 0;
        lock = g_im2d.indices->Lock(0, UINT(indexCount) * 2, &data, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
    }
    if (SUCCEEDED(lock) && data) {
        std::memcpy(data, indices, size_t(indexCount) * 2);
        g_im2d.indices->Unlock();
        GxD9Im2DStatesApply();
        GxD9IndexBufferBind(g_im2d.indices);
        UINT primitives = 0;
        D3DPRIMITIVETYPE type = DevicePrimitive(primType, indexCount, &primitives);
        // The base vertex is added to each index by the device, so the caller's indices are copied
        // unchanged although the vertices start at nextVertex.
        result = SUCCEEDED(s.device->DrawIndexedPrimitive(type, INT(g_im2d.nextVertex), 0, UINT(count),
                                                          g_im2d.nextIndex, primitives))
                     ? GX_TRUE
                     : GX_FALSE;
        g_im2d.nextIndex += UINT(indexCount);
    }
    // The vertices were written even if the index lock or the draw failed, so their space counts
    // as used.
    g_im2d.nextVertex += UINT(count);
    return result;
}
