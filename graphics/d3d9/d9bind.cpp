// Bind caches, transforms, lights and shared vertex declarations.
#include "graphics/gxd3d9bind.h"

#include <cmath>
#include <cstring>

#include "d3d9/d9modules.h"
#include "graphics/gxd3d9instance.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxmemory.h"
#include "platform/d3dx9.h"

namespace {

// Mirrors what the device last accepted, so that the bind functions can skip a call that would
// change nothing. It holds plain pointers and takes no references on the objects. Device calls
// made around it leave it stale until GxD9BindCachesReset.
GxD9BindCache g_bind;

// Indexed by transform state; slot 256 is D3DTS_WORLD. A null slot means nothing is cached for
// that state, and GxD9TransformFetch then reports identity. The matrices are blocks of
// g_transformPool.
D3DMATRIX* g_transforms[KS_D3D_TRANSFORM_COUNT];
GxBlockPool* g_transformPool = nullptr;
// Set only when the device has accepted an identity world matrix; lets GxD9WorldMatrixLoad return
// without comparing.
GxBool g_worldIdentity = GX_FALSE;
// The loaded world x view x projection; remade when one of them is loaded.
D3DMATRIX g_clip;
bool g_clipValid = false;

GxD9LightEntry* g_lightEntries = nullptr;
int32_t g_lightCount = 0;

// Entries stay until GxD9BindStop. An entry whose declaration is null keeps its elements, from
// which the declaration can be made again.
GxD9DeclCacheEntry* g_decls = nullptr;
int32_t g_declCount = 0;
int32_t g_declCapacity = 0;

const uint32_t kTransformHint = gxHINTOBJECT | kGxD9MemoryTag;
const uint32_t kLightHint = gxHINTRESIZE | gxHINTOBJECT | kGxD9MemoryTag;
const uint32_t kDeclCopyHint = gxHINTGLOBAL | kGxD9MemoryTag;
const uint32_t kDeclCacheHint = gxHINTRESIZE | gxHINTGLOBAL | kGxD9MemoryTag;

IDirect3DDevice9* Dev() { return GxD9DeviceStateGet()->device; }

const D3DMATRIX& IdentityMatrix() {
    static D3DMATRIX m = [] {
        D3DMATRIX i{};
        i._11 = i._22 = i._33 = i._44 = 1.0f;
        return i;
    }();
    return m;
}

// Compares bits, not values: 0.0 and -0.0 differ, which costs at most a repeated load, and equal
// NaN patterns match.
bool SameWords(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// Gives every cached transform back to the pool (which must exist).
void TransformsGiveBack() {
    g_clipValid = false;
    for (auto& t : g_transforms) {
        if (t) GxBlockPoolGive(g_transformPool, t);
        t = nullptr;
    }
}

}  // namespace

GxD9BindCache* GxD9BindCacheGet() { return &g_bind; }

// Null is itself a binding, so kGxD9Unknown and the all-ones fvf mark state that is not known, and
// the next bind goes to the device. The depth surface and render targets are left alone;
// GxD9BindStartReset and GxD9BindStop clear those.
void GxD9BindCachesReset() {
    g_bind.fvf = 0xFFFFFFFFu;
    g_bind.declaration = kGxD9Unknown;
    g_bind.vertexShader = kGxD9Unknown;
    g_bind.pixelShader = kGxD9Unknown;
    g_bind.indexBuffer = kGxD9Unknown;
    for (auto& s : g_bind.streams) s = {kGxD9Unknown, 0, 0};
}

void GxD9DepthSurfaceBind(IDirect3DSurface9* surface) {
    if (g_bind.depthSurface == surface) return;
    // On failure the cache keeps the old surface, so asking for the new one again retries.
    if (SUCCEEDED(Dev()->SetDepthStencilSurface(surface))) g_bind.depthSurface = surface;
}

GxBool GxD9RenderSurfaceBind(int32_t index, IDirect3DSurface9* surface) {
    // Direct3D 9 has at most four simultaneous render targets.
    if (index < 0 || index > 3) return GX_FALSE;
    if (g_bind.renderTargets[index] == surface) return GX_TRUE;
    if (FAILED(Dev()->SetRenderTarget(DWORD(index), surface))) return GX_FALSE;
    g_bind.renderTargets[index] = surface;
    return GX_TRUE;
}

GxBool GxD9RenderRasterBind(int32_t index, GxRaster* raster) {
    // A null raster empties the slot. Direct3D 9 refuses that for target 0, where the result is
    // GX_FALSE unless the cache already holds null.
    if (!raster) return GxD9RenderSurfaceBind(index, nullptr);
    IDirect3DSurface9* surface = GxD9RasterSurfaceGet(raster, 0);
    if (!surface) return GX_FALSE;
    GxBool ok = GxD9RenderSurfaceBind(index, surface);
    // Drops the reference that came with the surface. The device holds its own on a bound target,
    // and the cache needs none to compare pointers.
    surface->Release();
    return ok;
}

void GxD9VertexDeclBind(IDirect3DVertexDeclaration9* declaration) {
    if (g_bind.declaration != declaration) {
        g_bind.declaration = SUCCEEDED(Dev()->SetVertexDeclaration(declaration)) ? declaration : kGxD9Unknown;
    }
    // A declaration and an FVF replace each other on the device, so the FVF is forgotten even when
    // the declaration was already bound. Otherwise a later GxD9FvfBind of the old code would be
    // skipped wrongly.
    g_bind.fvf = 0xFFFFFFFFu;
}

void GxD9FvfBind(DWORD fvf) {
    if (g_bind.fvf == fvf) return;
    if (SUCCEEDED(Dev()->SetFVF(fvf))) {
        g_bind.fvf = fvf;
        // SetFVF displaces the current declaration, so the next GxD9VertexDeclBind must reach the
        // device even for the one bound before.
        g_bind.declaration = kGxD9Unknown;
    } else {
        g_bind.fvf = 0xFFFFFFFFu;
    }
}

void GxD9VertexShaderBind(IDirect3DVertexShader9* shader) {
    if (g_bind.vertexShader == shader) return;
    // After a failure the marker replaces the old shader, so the next bind of either one is sent.
    g_bind.vertexShader = SUCCEEDED(Dev()->SetVertexShader(shader)) ? shader : kGxD9Unknown;
}

void GxD9PixelShaderBind(IDirect3DPixelShader9* shader) {
    if (g_bind.pixelShader == shader) return;
    g_bind.pixelShader = SUCCEEDED(Dev()->SetPixelShader(shader)) ? shader : kGxD9Unknown;
}

void GxD9StreamSourceBind(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
    // The cache tracks streams 0 to 3; higher ones are ignored without an error.
    if (stream > 3) return;
    GxD9StreamCache& c = g_bind.streams[stream];
    // All three values must match: the same buffer at another offset or stride is a new binding.
    if (c.buffer == buffer && c.offset == offset && c.stride == stride) return;
    if (SUCCEEDED(Dev()->SetStreamSource(stream, buffer, offset, stride)))
        c = {buffer, offset, stride};
    else
        c = {kGxD9Unknown, 0, 0};
}

void GxD9StreamPairBind(const GpD9VertexStream* streams, GxBool useOffsets) {
    if (!streams) return;
    // Covers streams 0 and 1 only. An entry without a buffer unbinds its stream, also when the
    // cached state is unknown, and is skipped when the stream is already empty. Without useOffsets
    // the entry's offset is replaced by 0.
    for (UINT i = 0; i < 2; ++i) {
        const GpD9VertexStream& s = streams[i];
        if (s.buffer)
            GxD9StreamSourceBind(i, s.buffer, useOffsets ? s.offset : 0, s.stride);
        else if (g_bind.streams[i].buffer != nullptr)
            GxD9StreamSourceBind(i, nullptr, 0, 0);
    }
}

void GxD9IndexBufferBind(IDirect3DIndexBuffer9* buffer) {
    if (g_bind.indexBuffer == buffer) return;
    g_bind.indexBuffer = SUCCEEDED(Dev()->SetIndices(buffer)) ? buffer : kGxD9Unknown;
}

void GxD9UnbindAll() {
    // Talks to the device directly and leaves g_bind untouched, so a caller must reset the caches
    // afterwards, as GxD9BindStop does.
    IDirect3DDevice9* d = Dev();
    if (!d) return;
    for (DWORD i = 0; i < 8; ++i) d->SetTexture(i, nullptr);
    d->SetIndices(nullptr);
    for (UINT i = 0; i < 4; ++i) d->SetStreamSource(i, nullptr, 0, 0);
    d->SetPixelShader(nullptr);
    d->SetVertexDeclaration(nullptr);
    d->SetVertexShader(nullptr);
}

// ---- Transforms -------------------------------------------------------------------

void GxD9TransformCacheReset() {
    // The first call creates the pool; later ones hand the blocks back and trim it, so cached
    // matrices do not outlast a reset.
    g_worldIdentity = GX_FALSE;
    if (g_transformPool) {
        TransformsGiveBack();
        GxBlockPoolTrim(g_transformPool);
    } else {
        g_transformPool = GxBlockPoolNew(sizeof(D3DMATRIX), 15, 16, kTransformHint);
        for (auto& t : g_transforms) t = nullptr;
    }
    if (g_transformPool) {
        D3DMATRIX* world = static_cast<D3DMATRIX*>(GxBlockPoolTake(g_transformPool, kTransformHint));
        // Seeds the world slot with identity, the Direct3D default. An identity load straight
        // after the reset therefore matches the slot and sends nothing.
        if (world) *world = IdentityMatrix();
        g_transforms[256] = world;
    }
}

GxBool GxD9TransformLoad(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    // The state indexes g_transforms directly, so this bound keeps the access inside the array.
    if (state >= KS_D3D_TRANSFORM_COUNT) return GX_FALSE;
    const D3DMATRIX& m = matrix ? *matrix : IdentityMatrix();
    D3DMATRIX*& slot = g_transforms[state];
    if (slot && SameWords(slot, &m, sizeof(D3DMATRIX))) return GX_TRUE;
    // A block is taken at the first load of a state and reused by later ones. Without a pool or a
    // free block the load fails before the device is called.
    if (!slot && g_transformPool) slot = static_cast<D3DMATRIX*>(GxBlockPoolTake(g_transformPool, kTransformHint));
    if (!slot) return GX_FALSE;
    *slot = m;
    // Cleared for every state, although only world, view and projection enter g_clip; at worst the
    // product is remade once more.
    g_clipValid = false;
    if (state == D3DTS_WORLD) g_worldIdentity = SameWords(&m, &IdentityMatrix(), sizeof(D3DMATRIX));
    if (FAILED(Dev()->SetTransform(state, &m))) {
        // The device did not take it: forget the slot so the next load retries.
        GxBlockPoolGive(g_transformPool, slot);
        slot = nullptr;
        if (state == D3DTS_WORLD) g_worldIdentity = GX_FALSE;
        return GX_FALSE;
    }
    return GX_TRUE;
}

void GxD9TransformFetch(D3DTRANSFORMSTATETYPE state, D3DMATRIX* out) {
    if (!out) return;
    if (state < KS_D3D_TRANSFORM_COUNT && g_transforms[state])
        *out = *g_transforms[state];
    else
        *out = IdentityMatrix();
}

// Widens the four three-component rows to a 4x4 row-vector matrix: pos becomes the fourth row, and
// the fourth column is 0, 0, 0, 1.
GxBool GxD9WorldMatrixLoad(const GxMatrix* matrix) {
    // The flag alone decides: a matrix marked identity is not read.
    if (!matrix || (matrix->flags & gxMATRIXIDENTITY)) {
        if (g_worldIdentity) return GX_TRUE;
        return GxD9TransformLoad(D3DTS_WORLD, nullptr);
    }
    D3DMATRIX d{};
    d._11 = matrix->right.x, d._12 = matrix->right.y, d._13 = matrix->right.z;
    d._21 = matrix->up.x, d._22 = matrix->up.y, d._23 = matrix->up.z;
    d._31 = matrix->at.x, d._32 = matrix->at.y, d._33 = matrix->at.z;
    d._41 = matrix->pos.x, d._42 = matrix->pos.y, d._43 = matrix->pos.z;
    d._44 = 1.0f;
    D3DMATRIX*& slot = g_transforms[256];
    // Skipped while g_worldIdentity is set, so a matrix without the flag is sent even if its
    // numbers are those of identity.
    if (!g_worldIdentity && slot && SameWords(slot, &d, sizeof(d))) return GX_TRUE;
    if (!slot && g_transformPool) slot = static_cast<D3DMATRIX*>(GxBlockPoolTake(g_transformPool, kTransformHint));
    if (!slot) return GX_FALSE;
    *slot = d;
    g_clipValid = false;
    g_worldIdentity = GX_FALSE;
    if (FAILED(Dev()->SetTransform(D3DTS_WORLD, &d))) {
        // Emptying the slot keeps the cache from claiming a matrix the device refused; until the
        // next load, GxD9TransformFetch gives identity.
        GxBlockPoolGive(g_transformPool, slot);
        slot = nullptr;
        return GX_FALSE;
    }
    return GX_TRUE;
}

// Each plane of the clip volume (-w <= x <= w, -w <= y <= w, 0 <= z <= w) is a
// linear form of the point: over a box its least value is the form at the
// box's centre less the half-extents weighted by the magnitudes of the
// form's coefficients. A box whose least value for one plane is above zero
// has all its points, and so every triangle inside it, outside that plane.
// The margin covers the rounding of the device's own products (a few units
// in the last place of their terms; here a part in ten thousand of the
// terms' magnitudes). The device's half-pixel offset of pixel centres moves
// the volume only towards the sides whose outside holds no pixel centre.
GxBool GxD9BoxOutsideClip(const GxBoundBox* box) {
    // GX_FALSE is the cautious answer, telling the caller to draw. It is given whenever the box
    // cannot be shown to lie outside, as with a null box.
    if (!box) return GX_FALSE;
    // Built on demand from the cached matrices, so several transform loads in a row cost one
    // product at the next test. Points are row vectors, hence the order world, view, projection.
    if (!g_clipValid) {
        D3DMATRIX world, view, projection, worldView;
        GxD9TransformFetch(D3DTS_WORLD, &world);
        GxD9TransformFetch(D3DTS_VIEW, &view);
        GxD9TransformFetch(D3DTS_PROJECTION, &projection);
        D3DXMatrixMultiply(&worldView, &world, &view);
        D3DXMatrixMultiply(&g_clip, &worldView, &projection);
        g_clipValid = true;
    }
    const float centre[3] = {0.5f * (box->sup.x + box->inf.x), 0.5f * (box->sup.y + box->inf.y),
                             0.5f * (box->sup.z + box->inf.z)};
    const float half[3] = {0.5f * (box->sup.x - box->inf.x), 0.5f * (box->sup.y - box->inf.y),
                           0.5f * (box->sup.z - box->inf.z)};
    // Written as a negated test because comparisons with NaN are false: NaN extents end here, as
    // do those where sup lies below inf.
    if (!(half[0] >= 0 && half[1] >= 0 && half[2] >= 0)) return GX_FALSE;  // empty, or not numbers
    // Clip coordinate c of a point p (row vector) is p.x m[0][c] + p.y m[1][c] + p.z m[2][c] + m[3][c].
    float at[4], size[4];  // per coordinate: its value at the centre, the magnitude of its terms over the box
    for (int c = 0; c < 4; ++c) {
        at[c] = g_clip.m[3][c];
        // Sums magnitudes without cancellation, since rounding error follows the size of the terms
        // and not that of their possibly tiny sum.
        size[c] = std::fabs(g_clip.m[3][c]);
        for (int k = 0; k < 3; ++k) {
            at[c] += g_clip.m[k][c] * centre[k];
            size[c] += std::fabs(g_clip.m[k][c]) * (std::fabs(centre[k]) + half[k]);
        }
    }
    // Outside a plane: sign * coordinate - wWeight * w > 0 (x > w, -x > w, y > w, -y > w, z > w, -z > 0).
    struct Plane {
        int coordinate;
        float sign, wWeight;
    };
    static const Plane kPlanes[6] = {{0, 1, 1}, {0, -1, 1}, {1, 1, 1}, {1, -1, 1}, {2, 1, 1}, {2, -1, 0}};
    for (const Plane& p : kPlanes) {
        const int c = p.coordinate;
        // With an identity product and a box from (2, 0, 0) to (4, 1, 1), the plane x > w starts
        // at 3 - 1 = 2. The x half-extent of 1 takes off 1, leaving 1, well above the margin of
        // 0.0005, so the box is outside.
        float least = p.sign * at[c] - p.wWeight * at[3];
        // The coordinate's and w's coefficients are combined before the magnitude is taken,
        // because both vary with the same point. Separate magnitudes would give too low a bound
        // and miss boxes that are outside.
        for (int k = 0; k < 3; ++k) least -= std::fabs(p.sign * g_clip.m[k][c] - p.wWeight * g_clip.m[k][3]) * half[k];
        if (least > 1e-4f * (size[c] + p.wWeight * size[3])) return GX_TRUE;
    }
    // No single plane excludes the box. It may still be out of view, for instance past a corner of
    // the volume.
    return GX_FALSE;
}

// ---- Lights -------------------------------------------------------------------------

GxBool GxD9LightSame(const D3DLIGHT9* a, const D3DLIGHT9* b) {
    auto eq = [](const void* x, const void* y, size_t n) { return std::memcmp(x, y, n) == 0; };
    // Twelve bytes cover red, green and blue; the alpha of the diffuse colour does not count.
    if (!eq(&a->Type, &b->Type, 4) || !eq(&a->Diffuse, &b->Diffuse, 12)) return GX_FALSE;
    // The type decides which further fields matter: a directional light has no position or range,
    // so leftovers there do not make two lights differ.
    switch (a->Type) {
        case D3DLIGHT_POINT: return eq(&a->Position, &b->Position, 12) && eq(&a->Range, &b->Range, 4);
        case D3DLIGHT_SPOT:
            return eq(&a->Position, &b->Position, 12) && eq(&a->Direction, &b->Direction, 12) &&
                   eq(&a->Range, &b->Range, 4) && eq(&a->Theta, &b->Theta, 4) && eq(&a->Phi, &b->Phi, 4);
        case D3DLIGHT_DIRECTIONAL: return eq(&a->Direction, &b->Direction, 12);
        default: return GX_TRUE;
    }
}

GxBool GxD9LightLoad(int32_t index, const D3DLIGHT9* light) {
    if (index < 0 || !light) return GX_FALSE;
    // The table grows to exactly index + 1 entries. With 2 entries and index 5, entries 2 to 5 are
    // cleared and the count becomes 6. Cleared entries are disabled and have type 0, which is no
    // Direct3D light type, so a first real light for one of them does not match and is sent.
    if (index >= g_lightCount) {
        void* grown = g_lightEntries
                          ? GxD9Resize(g_lightEntries, size_t(index + 1) * sizeof(GxD9LightEntry), kLightHint)
                          : GxD9Alloc(size_t(index + 1) * sizeof(GxD9LightEntry), kLightHint);
        if (!grown) return GX_FALSE;
        // Growing can move the table, so a pointer from GxD9LightTable holds only until the next
        // load beyond the count.
        g_lightEntries = static_cast<GxD9LightEntry*>(grown);
        for (int32_t i = g_lightCount; i <= index; ++i) {
            std::memset(&g_lightEntries[i], 0, sizeof(GxD9LightEntry));
        }
        g_lightCount = index + 1;
    } else if (GxD9LightSame(&g_lightEntries[index].light, light)) {
        return GX_TRUE;
    }
    g_lightEntries[index].light = *light;
    return SUCCEEDED(Dev()->SetLight(DWORD(index), light)) ? GX_TRUE : GX_FALSE;
}

GxBool GxD9LightSwitch(int32_t index, GxBool enable) {
    // A light that was never loaded has no entry to switch, and this counts as success.
    if (index < 0 || index >= g_lightCount) return GX_TRUE;
    // Reduced to 0 or 1 so that two different non-zero values of enable compare as the same state.
    int32_t flag = enable ? 1 : 0;
    if (g_lightEntries[index].enabled == flag) return GX_TRUE;
    g_lightEntries[index].enabled = flag;
    return SUCCEEDED(Dev()->LightEnable(DWORD(index), flag)) ? GX_TRUE : GX_FALSE;
}

GxD9LightEntry* GxD9LightTable(int32_t* count) {
    if (count) *count = g_lightCount;
    return g_lightEntries;
}

void GxD9LightTableFree() {
    GxD9Free(g_lightEntries);
    g_lightEntries = nullptr;
    g_lightCount = 0;
}

// ---- Resources ----------------------------------------------------------------------

GxBool GxD9IndexBuffer16Make(int32_t indexCount, IDirect3DIndexBuffer9** out) {
    if (!out || indexCount <= 0) return GX_FALSE;
    // Two bytes per 16-bit index. Managed buffers survive a device reset, so the caller need not
    // remake them for one.
    return SUCCEEDED(Dev()->CreateIndexBuffer(UINT(2 * indexCount), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                              out, nullptr))
               ? GX_TRUE
               : GX_FALSE;
}

GxBool GxD9VertexDeclAcquire(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out) {
    if (!out) return GX_FALSE;
    *out = nullptr;
    if (!elements) return GX_FALSE;
    int32_t count = 0;
    while (elements[count].Type != D3DDECLTYPE_UNUSED && count < MAXD3DDECLLENGTH) ++count;
    // Counts the end marker too, so that it is compared and copied with the rest: position, normal
    // and end marker give 3.
    ++count;
    for (int32_t i = 0; i < g_declCount; ++i) {
        GxD9DeclCacheEntry& e = g_decls[i];
        if (e.elementCount != count || !SameWords(e.elements, elements, sizeof(D3DVERTEXELEMENT9) * size_t(count)))
            continue;
        // A live declaration gains a reference for this caller; one released earlier is made again
        // from the entry's own elements. Either way each successful acquire needs one
        // GxD9VertexDeclRelease.
        if (e.declaration) {
            e.declaration->AddRef();
        } else if (FAILED(Dev()->CreateVertexDeclaration(e.elements, &e.declaration))) {
            e.declaration = nullptr;
        }
        *out = e.declaration;
        return *out ? GX_TRUE : GX_FALSE;
    }
    if (g_declCount == g_declCapacity) {
        int32_t capacity = g_declCapacity + 16;
        void* grown = g_decls ? GxD9Resize(g_decls, sizeof(GxD9DeclCacheEntry) * size_t(capacity), kDeclCacheHint)
                              : GxD9Alloc(sizeof(GxD9DeclCacheEntry) * size_t(capacity), kDeclCacheHint);
        // g_decls and the capacity change only after the allocation succeeds, so a failure leaves
        // the cache's records as they were.
        if (!grown) return GX_FALSE;
        g_decls = static_cast<GxD9DeclCacheEntry*>(grown);
        g_declCapacity = capacity;
    }
    IDirect3DVertexDeclaration9* decl = nullptr;
    if (FAILED(Dev()->CreateVertexDeclaration(elements, &decl)) || !decl) return GX_FALSE;
    D3DVERTEXELEMENT9* copy =
        static_cast<D3DVERTEXELEMENT9*>(GxD9Alloc(sizeof(D3DVERTEXELEMENT9) * size_t(count), kDeclCopyHint));
    if (!copy) {
        decl->Release();
        return GX_FALSE;
    }
    // The entry owns its copy, so the caller's array may go away after this call.
    std::memcpy(copy, elements, sizeof(D3DVERTEXELEMENT9) * size_t(count));
    // The single reference from creation goes to the caller. The cache's pointer is not counted,
    // which is why GxD9VertexDeclRelease must clear it when the count reaches 0.
    g_decls[g_declCount++] = {decl, count, copy};
    *out = decl;
    return GX_TRUE;
}

void GxD9VertexDeclRelease(IDirect3DVertexDeclaration9* declaration) {
    if (!declaration) return;
    // Only declarations found in the cache are released; for any other pointer the call does
    // nothing.
    for (int32_t i = 0; i < g_declCount; ++i) {
        if (g_decls[i].declaration != declaration) continue;
        if (declaration->Release() == 0) {
            // The entry and its elements remain, so the same layout can be acquired again without
            // a new entry.
            g_decls[i].declaration = nullptr;
            // A later declaration may come back at the same address: never take it for bound.
            if (g_bind.declaration == declaration) g_bind.declaration = kGxD9Unknown;
        }
        return;
    }
}

GxBool GxD9VertexShaderMake(const DWORD* tokens, IDirect3DVertexShader9** out) {
    if (!out) return GX_FALSE;
    if (FAILED(Dev()->CreateVertexShader(tokens, out))) return GX_FALSE;
    // Makes the next GxD9VertexShaderBind go to the device, even for the shader that was bound
    // before.
    g_bind.vertexShader = kGxD9Unknown;
    return GX_TRUE;
}

GxBool GxD9PixelShaderMake(const DWORD* tokens, IDirect3DPixelShader9** out) {
    if (!out) return GX_FALSE;
    return SUCCEEDED(Dev()->CreatePixelShader(tokens, out)) ? GX_TRUE : GX_FALSE;
}

void GxD9ComRelease(IUnknown* object) {
    if (object) object->Release();
}

// ---- Reset notify and life cycle -----------------------------------------------------

namespace {
void (*g_resetNotify)() = nullptr;
}

void GxD9ResetNotifySet(void (*notify)()) { g_resetNotify = notify; }
void (*GxD9ResetNotifyGet())() { return g_resetNotify; }

void GxD9BindStartReset() {
    // Null here means nothing bound, unlike the unknown marker, so binding a null depth surface
    // straight afterwards sends nothing.
    g_bind.depthSurface = nullptr;
    for (auto& rt : g_bind.renderTargets) rt = nullptr;
    GxD9BindCachesReset();
    // Also creates the transform pool on first use, so loads into slots other than the world's
    // depend on this having run. The declaration cache is kept.
    GxD9TransformCacheReset();
    GxD9LightTableFree();
}

void GxD9BindStop() {
    if (g_transformPool) {
        // The blocks go back while their pool still exists.
        TransformsGiveBack();
        GxBlockPoolDispose(g_transformPool);
        g_transformPool = nullptr;
    }
    GxD9LightTableFree();
    // The device lets go of its objects before the loop below destroys the declarations.
    GxD9UnbindAll();
    // Drains whatever references callers still hold, so declaration pointers kept past this call
    // are dead.
    for (int32_t i = 0; i < g_declCount; ++i) {
        if (g_decls[i].declaration)
            while (g_decls[i].declaration->Release() > 0) {}
        GxD9Free(g_decls[i].elements);
    }
    GxD9Free(g_decls);
    g_decls = nullptr;
    g_declCount = g_declCapacity = 0;
    // GxD9UnbindAll went around the cache, and the declarations are gone, so old pointers must not
    // count as bound.
    GxD9BindCachesReset();
    g_bind.depthSurface = nullptr;
    for (auto& rt : g_bind.renderTargets) rt = nullptr;
}

// ---- Frustum tests -------------------------------------------------------------------

GxBool GxD9FrustumHoldsSphere(const GxCamera* camera, const float sphere[4]) {
    if (!camera || !sphere) return GX_FALSE;
    for (const GxFrustumPlane& p : camera->frustumPlanes) {
        float d = p.normal.x * sphere[0] + p.normal.y * sphere[1] + p.normal.z * sphere[2] - p.distance;
        if (d > -sphere[3]) return GX_FALSE;
    }
    return GX_TRUE;
}

// Tests one corner per plane, chosen by the plane's closest flags, so the answer relies on those
// matching the normal's current direction. A corner exactly on the plane still counts as inside.
GxBool GxD9FrustumHoldsBox(const GxCamera* camera, const GxV3d box[2]) {
    if (!camera || !box) return GX_FALSE;
    for (const GxFrustumPlane& p : camera->frustumPlanes) {
        // Index 0 takes the minimum (box[1]), index 1 the maximum (box[0]).
        GxV3d corner = {p.closestX ? box[0].x : box[1].x, p.closestY ? box[0].y : box[1].y,
                        p.closestZ ? box[0].z : box[1].z};
        if (p.normal.x * corner.x + p.normal.y * corner.y + p.normal.z * corner.z > p.distance) return GX_FALSE;
    }
    return GX_TRUE;
}
