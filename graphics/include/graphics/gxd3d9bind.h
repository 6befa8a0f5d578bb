// Bind caches, transforms, lights and shared vertex declarations of the
// Direct3D 9 driver.
//
// Every draw binds through one-entry caches that remember what the device
// holds and skip a device call when nothing changes. A cache value of
// kGxD9Unknown means the bound object is not known, so the next bind always
// reaches the device. Transforms are cached per transform-state number
// (0-259) in 16-float entries of a block pool; lights in a table of
// records with their enabled flags; vertex declarations are shared between
// callers by their element lists and released to nothing only at stop.
#pragma once
#include "graphics/gxd3d9.h"
#include "graphics/gxmath.h"
#include "graphics/gxcamera.h"
#include "graphics/gxraster.h"

// The marker of an unknown binding.
#define kGxD9Unknown (reinterpret_cast<void*>(intptr_t(-1)))

struct GxD9StreamCache {
    void* buffer;  // IDirect3DVertexBuffer9* or kGxD9Unknown
    UINT offset, stride;
};

struct GxD9BindCache {
    DWORD fvf;           // 0xFFFFFFFF: unknown
    void* declaration;   // IDirect3DVertexDeclaration9*
    void* vertexShader;  // IDirect3DVertexShader9*
    void* pixelShader;   // IDirect3DPixelShader9*
    void* indexBuffer;   // IDirect3DIndexBuffer9*
    GxD9StreamCache streams[4];
    IDirect3DSurface9* depthSurface;
    IDirect3DSurface9* renderTargets[4];
};

// One entry of the hardware light table.
struct GxD9LightEntry {
    D3DLIGHT9 light;
    int32_t enabled;
};

// One entry of the vertex-declaration cache.
struct GxD9DeclCacheEntry {
    IDirect3DVertexDeclaration9* declaration;  // null once released to nothing
    int32_t elementCount;                      // with the end marker
    D3DVERTEXELEMENT9* elements;
};

GxD9BindCache* GxD9BindCacheGet();

// Device start: targets forgotten, caches and transforms reset, light table emptied.
void GxD9BindStartReset();
// Device stop: transforms and lights freed, everything unbound, declarations released.
void GxD9BindStop();
// Unbinds textures 0-7, indices, streams 0-3, shaders and the declaration.
void GxD9UnbindAll();

void GxD9DepthSurfaceBind(IDirect3DSurface9* surface);
GxBool GxD9RenderSurfaceBind(int32_t index, IDirect3DSurface9* surface);
// Render target index := the raster's top-level surface (level 0, or the
// cube face of its extension); null unbinds. TRUE when unchanged or bound.
GxBool GxD9RenderRasterBind(int32_t index, GxRaster* raster);
void GxD9VertexDeclBind(IDirect3DVertexDeclaration9* declaration);
void GxD9VertexShaderBind(IDirect3DVertexShader9* shader);
void GxD9PixelShaderBind(IDirect3DPixelShader9* shader);
void GxD9StreamSourceBind(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride);
void GxD9IndexBufferBind(IDirect3DIndexBuffer9* buffer);

// One vertex stream of an instanced geometry: its buffer, where its first
// vertex lies in it and how far apart vertices are.
struct GpD9VertexStream {
    IDirect3DVertexBuffer9* buffer;  // null: the stream is not used
    uint32_t offset;                 // byte offset of the first vertex
    uint32_t stride;                 // bytes per vertex
    uint16_t elements;               // 2 positions, 4 normals, 8 colours, 0x10 << i texture set i
    uint8_t managed;                 // 1: space in a shared static buffer; 0: a whole pooled buffer
    uint8_t held;                    // non-zero: the buffer is never given back
};
// Binds streams 0 and 1 from two stream records, with their byte offsets
// when useOffsets is set, else at offset 0 (the offset then goes into each
// mesh's base vertex index). A record without a buffer unbinds its stream
// unless it is already unbound.
void GxD9StreamPairBind(const GpD9VertexStream* streams, GxBool useOffsets);
void GxD9FvfBind(DWORD fvf);
void GxD9BindCachesReset();

// Loads a transform (null: identity); no device call when the cache holds it.
GxBool GxD9TransformLoad(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
// The cached transform (identity for an empty slot).
void GxD9TransformFetch(D3DTRANSFORMSTATETYPE state, D3DMATRIX* out);
// Loads a library matrix (null or identity-flagged: identity) as the world transform.
GxBool GxD9WorldMatrixLoad(const GxMatrix* matrix);
// Whether every point of the box (object space) lies outside one and the
// same plane of the clip volume under the loaded world, view and projection
// transforms, by more than rounding could move it: clipping would leave
// nothing of a triangle drawn inside it. False when unsure.
GxBool GxD9BoxOutsideClip(const GxBoundBox* box);
void GxD9TransformCacheReset();

GxBool GxD9LightLoad(int32_t index, const D3DLIGHT9* light);
GxBool GxD9LightSwitch(int32_t index, GxBool enable);
GxBool GxD9LightSame(const D3DLIGHT9* a, const D3DLIGHT9* b);
// The light table (for the restore after a reset).
GxD9LightEntry* GxD9LightTable(int32_t* count);
// Empties the light table and frees it.
void GxD9LightTableFree();

GxBool GxD9IndexBuffer16Make(int32_t indexCount, IDirect3DIndexBuffer9** out);
GxBool GxD9VertexDeclAcquire(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out);
void GxD9VertexDeclRelease(IDirect3DVertexDeclaration9* declaration);
GxBool GxD9VertexShaderMake(const DWORD* tokens, IDirect3DVertexShader9** out);
GxBool GxD9PixelShaderMake(const DWORD* tokens, IDirect3DPixelShader9** out);
void GxD9ComRelease(IUnknown* object);

// Frustum tests against a camera's six world-space planes: TRUE when the
// sphere {centre, radius} / the box {maximum, minimum} lies wholly inside.
GxBool GxD9FrustumHoldsSphere(const GxCamera* camera, const float sphere[4]);
GxBool GxD9FrustumHoldsBox(const GxCamera* camera, const GxV3d box[2]);

// The function told about every successful device Reset.
void GxD9ResetNotifySet(void (*notify)());
void (*GxD9ResetNotifyGet())();
