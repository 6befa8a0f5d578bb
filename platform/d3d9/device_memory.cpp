// Resource creation and the pixel operations of the stand-in device: Clear,
// ColorFill, StretchRect, UpdateSurface and GetRenderTargetData.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "d3d9/gl/renderer.h"
#include "d3d9/objects.h"

namespace ksd3d {

namespace {
// A power of two has a single set bit, so v & (v - 1) clears it to zero: 64 & 63 is 0, while 48 &
// 47 leaves 32. Zero would pass that test and is turned away first.
bool IsPow2(UINT v) { return v && !(v & (v - 1)); }

// The right and bottom edges are exclusive: the pixel loops below run while x < r and y < b, and r
// - l is the width.
struct Rect {
    LONG l, t, r, b;
};

// A null rectangle stands for the whole surface. A given one must lie inside the surface and hold
// at least one pixel; it is refused rather than clipped, and on failure *out is left unwritten, so
// callers must test the result first.
bool ToRect(const RECT* r, const Surface* s, Rect* out) {
    if (!r) {
        *out = {0, 0, LONG(s->width), LONG(s->height)};
        return true;
    }
    // The right edge may equal the width because it is exclusive. On a 64 wide surface 0..64
    // passes, while 0..65 and the empty 10..10 fail.
    if (r->left < 0 || r->top < 0 || r->right > LONG(s->width) || r->bottom > LONG(s->height) || r->left >= r->right ||
        r->top >= r->bottom)
        return false;
    *out = {r->left, r->top, r->right, r->bottom};
    return true;
}

// The source columns (or rows) of each of d destination columns scaled
// bilinearly from s, with their weights: source x of destination x is
// (x + 0.5) * s / d - 0.5, clamped to the source's edge pixels.
std::vector<gl::CopyTap> Taps(LONG d, LONG s) {
    // A count of zero or less gives an empty list; converting a negative LONG to size_t would ask
    // for a huge one.
    std::vector<gl::CopyTap> t(size_t(d > 0 ? d : 0));
    for (LONG i = 0; i < d; ++i) {
        // Scaling 2 source pixels to 4, i = 0 gives 0.5 * 2 / 4 - 0.5 = -0.25 and i = 1 gives
        // 0.25, so the second pixel mixes pixels 0 and 1 with weight 0.25 on pixel 1.
        float f = (i + 0.5f) * s / d - 0.5f;
        LONG i0 = LONG(std::floor(f));
        // The weight comes from the unclamped i0 and so stays within 0 to 1. Past an edge both
        // taps clamp to the same pixel, and the weight then makes no difference. The clamp needs s
        // to be at least 1.
        t[size_t(i)] = {std::clamp<LONG>(i0, 0, s - 1), std::clamp<LONG>(i0 + 1, 0, s - 1), f - i0};
    }
    return t;
}
}  // namespace

// Judges a request without creating anything or adding to defaultPoolBytes. Bad arguments are
// reported first, then an injected fault, then lack of video memory, so the order decides which
// error a caller sees when several apply.
HRESULT Device::CheckResource(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool, uint64_t bytes,
                              D3DRESOURCETYPE type) {
    if (width == 0 || height == 0 || !FindFormat(format)) return D3DERR_INVALIDCALL;
    if (pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    // Render targets and depth surfaces exist only in the default pool.
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    // Plain surfaces skip this block, which is why CreateRenderTarget and
    // CreateDepthStencilSurface look up their format lists themselves.
    if (type == D3DRTYPE_TEXTURE || type == D3DRTYPE_CUBETEXTURE) {
        if (width > caps.MaxTextureWidth || height > caps.MaxTextureHeight) return D3DERR_INVALIDCALL;
        if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && width != height) return D3DERR_INVALIDCALL;
        // Scratch textures are not held to the adapter's format lists; a format known to
        // FindFormat is enough for them.
        if (pool != D3DPOOL_SCRATCH) {
            const AdapterConfig& a = Adapter();
            // The depth flag is tested first, so a usage with both flags set is judged by the
            // depth list alone.
            if (usage & D3DUSAGE_DEPTHSTENCIL) {
                if (!ListHas(a.depthFormats, format)) return D3DERR_INVALIDCALL;
            } else if (usage & D3DUSAGE_RENDERTARGET) {
                if (!ListHas(a.renderTargetFormats, format)) return D3DERR_INVALIDCALL;
            } else if (!ListHas(a.textureFormats, format)) {
                return D3DERR_INVALIDCALL;
            }
        }
    }
    HRESULT fault = TakeFault(Fault::CreateResource);
    if (fault != S_OK) return fault;
    // Only the default pool is charged against video memory. The sum is made in 64 bits, and a
    // request that fills the memory exactly still passes.
    if (pool == D3DPOOL_DEFAULT && defaultPoolBytes + bytes > Adapter().videoMemory) return D3DERR_OUTOFVIDEOMEMORY;
    return D3D_OK;
}

namespace {
// Adds up pitch times rows over the mip chain, halving each side and holding it at 1. An 8x2
// texture with levels 0 counts 8x2, 4x1, 2x1 and 1x1.
uint64_t ChainBytes(D3DFORMAT format, UINT w, UINT h, UINT levels, DWORD usage) {
    uint64_t total = 0;
    // With automatic mipmaps only the top level is charged, whatever level count was asked for.
    if (usage & D3DUSAGE_AUTOGENMIPMAP) levels = 1;
    // Zero levels means the full chain, so the 1x1 break is what ends the loop; it also cuts off a
    // count larger than the chain. A zero side becomes 1 after the first step, so the loop ends
    // even for sizes that CheckResource has yet to refuse.
    for (UINT i = 0; levels == 0 || i < levels; ++i) {
        total += uint64_t(FormatPitch(format, w)) * FormatRows(format, h);
        if (w == 1 && h == 1) break;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    return total;
}

// What vertex and index buffers are checked for alike: a size, a pool, the
// dynamic usage outside the managed pool, an injected fault, and room in
// video memory for a default-pool buffer.
HRESULT CheckBuffer(Device* device, UINT length, DWORD usage, D3DPOOL pool) {
    if (length == 0 || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    HRESULT fault = TakeFault(Fault::CreateResource);
    if (fault != S_OK) return fault;
    // The same limit as in CheckResource, with the buffer's length as its whole cost.
    if (pool == D3DPOOL_DEFAULT && device->defaultPoolBytes + length > device->Adapter().videoMemory)
        return D3DERR_OUTOFVIDEOMEMORY;
    return D3D_OK;
}
}  // namespace

HRESULT Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DTexture9** ppTexture, HANDLE*) {
    Count("CreateTexture");
    // Without an output pointer there is nowhere to put a result. Once past this test the pointer
    // is nulled, so every later failure leaves the caller with null and not a stale value. The
    // other create methods do the same.
    if (!ppTexture) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    // Levels of 0 asks for a full chain and so counts as mipmapped, like any number above 1.
    bool mips = Levels != 1;
    // Where the caps demand powers of two, a 640x480 texture passes only with Levels equal to 1
    // and the conditional cap set.
    if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && (!IsPow2(Width) || !IsPow2(Height))) {
        // Non-power-of-two sizes only as single-level textures, and only with
        // the conditional support.
        if (mips || !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL)) return D3DERR_INVALIDCALL;
    }
    if ((Usage & D3DUSAGE_AUTOGENMIPMAP) && !(caps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP)) return D3DERR_INVALIDCALL;
    HRESULT hr = CheckResource(Width, Height, Format, Usage, Pool, ChainBytes(Format, Width, Height, Levels, Usage),
                               D3DRTYPE_TEXTURE);
    if (FAILED(hr)) return hr;
    *ppTexture = new Texture(this, Width, Height, Levels, Usage, Format, Pool);
    return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT Edge, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DCubeTexture9** ppCubeTexture, HANDLE*) {
    Count("CreateCubeTexture");
    if (!ppCubeTexture) return D3DERR_INVALIDCALL;
    *ppCubeTexture = nullptr;
    if (!(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return D3DERR_INVALIDCALL;
    // The cost covers six faces. Passing the edge as both width and height means the square-only
    // test cannot fail here.
    HRESULT hr = CheckResource(Edge, Edge, Format, Usage, Pool, 6 * ChainBytes(Format, Edge, Edge, Levels, Usage),
                               D3DRTYPE_CUBETEXTURE);
    if (FAILED(hr)) return hr;
    *ppCubeTexture = new CubeTexture(this, Edge, Levels, Usage, Format, Pool);
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                   IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE*) {
    Count("CreateVertexBuffer");
    if (!ppVertexBuffer) return D3DERR_INVALIDCALL;
    *ppVertexBuffer = nullptr;
    // Buffers go through CheckBuffer and not CheckResource, as they have no width, height or
    // texture format to test. The FVF is handed on unchecked.
    HRESULT hr = CheckBuffer(this, Length, Usage, Pool);
    if (FAILED(hr)) return hr;
    *ppVertexBuffer = new VertexBuffer(this, Length, Usage, FVF, Pool);
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE*) {
    Count("CreateIndexBuffer");
    if (!ppIndexBuffer) return D3DERR_INVALIDCALL;
    *ppIndexBuffer = nullptr;
    // Indices are 16 or 32 bits wide; any other format is refused before the shared buffer checks,
    // and so before a fault can be injected.
    if (Format != D3DFMT_INDEX16 && Format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    HRESULT hr = CheckBuffer(this, Length, Usage, Pool);
    if (FAILED(hr)) return hr;
    *ppIndexBuffer = new IndexBuffer(this, Length, Usage, Format, Pool);
    return D3D_OK;
}

namespace {
// Builds a surface that belongs to no texture. The D3DRTYPE_SURFACE container type given here is
// what ColorFill and StretchRect later test to accept it as a destination without render target
// usage.
Surface* CountedSurface(Device* d, D3DFORMAT f, UINT w, UINT h, DWORD usage, D3DPOOL pool, bool lockable) {
    Surface* s = new Surface(d, f, w, h, usage, pool, lockable, D3DRTYPE_SURFACE);
    // The surface takes a reference on the device, and holdsDevice records that it has one. The
    // two lines must stay together.
    d->AddRef();
    s->holdsDevice = true;
    // Only default-pool surfaces are marked as counted, matching the pool whose total
    // CheckResource limits. The amount reported is the real size of the bits, not the caller's
    // estimate.
    s->counted = pool == D3DPOOL_DEFAULT;
    d->CountPool(pool, s->bits.size());
    return s;
}
}  // namespace

HRESULT Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD,
                                   BOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE*) {
    Count("CreateRenderTarget");
    if (!ppSurface) return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    // The format list is checked here because CheckResource consults it only for textures.
    if (MultiSample != D3DMULTISAMPLE_NONE || !ListHas(Adapter().renderTargetFormats, Format))
        return D3DERR_INVALIDCALL;
    // Widening the pitch to 64 bits before the multiplication keeps a large surface from wrapping
    // round to a small size and slipping under the memory limit.
    uint64_t bytes = uint64_t(FormatPitch(Format, Width)) * Height;
    HRESULT hr = CheckResource(Width, Height, Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, bytes, D3DRTYPE_SURFACE);
    if (FAILED(hr)) return hr;
    *ppSurface = CountedSurface(this, Format, Width, Height, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, Lockable != 0);
    return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                          DWORD, BOOL, IDirect3DSurface9** ppSurface, HANDLE*) {
    Count("CreateDepthStencilSurface");
    if (!ppSurface) return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    // The format must be a depth format and also one that the configured adapter offers.
    if (MultiSample != D3DMULTISAMPLE_NONE || !IsDepthFormat(Format) || !ListHas(Adapter().depthFormats, Format))
        return D3DERR_INVALIDCALL;
    uint64_t bytes = uint64_t(FormatPitch(Format, Width)) * Height;
    HRESULT hr = CheckResource(Width, Height, Format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, bytes, D3DRTYPE_SURFACE);
    if (FAILED(hr)) return hr;
    // Whether the surface can be locked follows from its format alone; the caller has no say in
    // it.
    bool lockable = Format == D3DFMT_D16_LOCKABLE || Format == D3DFMT_D32F_LOCKABLE;
    Surface* s = CountedSurface(this, Format, Width, Height, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, lockable);
    // A new depth surface starts as if cleared to depth 1 and stencil 0, so its contents are
    // defined before the first Clear.
    for (UINT y = 0; y < Height; ++y)
        for (UINT x = 0; x < Width; ++x) WriteDepthStencil(Format, s->At(x, y), true, 1.0f, true, 0);
    *ppSurface = s;
    return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DSurface9** ppSurface, HANDLE*) {
    Count("CreateOffscreenPlainSurface");
    if (!ppSurface) return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    // Managed-pool and depth formats are refused here, since CheckResource would let both through
    // for a surface with no usage flags.
    if (Pool == D3DPOOL_MANAGED || IsDepthFormat(Format)) return D3DERR_INVALIDCALL;
    // FormatRows gives the number of stored rows, which for block-compressed formats is smaller
    // than the height in pixels.
    uint64_t bytes = uint64_t(FormatPitch(Format, Width)) * FormatRows(Format, Height);
    HRESULT hr = CheckResource(Width, Height, Format, 0, Pool, bytes, D3DRTYPE_SURFACE);
    if (FAILED(hr)) return hr;
    *ppSurface = CountedSurface(this, Format, Width, Height, 0, Pool, true);
    return D3D_OK;
}

// ---- Pixel operations -------------------------------------------------------------------

// Clears the target, depth and stencil within the viewport (or the given rectangles clipped to it), through the
// renderer when there is one; D3DERR_INVALIDCALL for bad flags or rectangles, or a missing or locked surface.
HRESULT Device::Clear(DWORD Count_, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) {
    // The rectangle parameter is spelled Count_ because Count is the method called here.
    Count("Clear");
    if (Count_ > 0 && !pRects) return D3DERR_INVALIDCALL;
    // At least one known flag is needed, and a single unknown bit fails the call.
    if (!Flags || (Flags & ~DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
    Surface* rt = renderTargets[0];
    Surface* ds = depthStencil;
    if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !ds) return D3DERR_INVALIDCALL;
    if ((Flags & D3DCLEAR_STENCIL) && FindFormat(ds->format)->stencilBits == 0) return D3DERR_INVALIDCALL;
    // All surfaces are checked before anything is written, so a failed call leaves target, depth
    // and stencil as they were.
    if ((Flags & D3DCLEAR_TARGET) && (!rt || rt->locked)) return D3DERR_INVALIDCALL;
    if (ds && (Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && ds->locked) return D3DERR_INVALIDCALL;
    std::vector<D3DRECT> rects;
    D3DRECT vp = {LONG(viewport.X), LONG(viewport.Y), LONG(viewport.X + viewport.Width),
                  LONG(viewport.Y + viewport.Height)};
    if (Count_ == 0) {
        rects.push_back(vp);
    } else {
        for (DWORD i = 0; i < Count_; ++i) {
            // Intersects with the viewport: with a viewport of 0..640, a rectangle of 600..700
            // becomes 600..640. One that misses it entirely comes out empty or inverted and is
            // dropped below, which is not an error.
            D3DRECT r = {std::max(pRects[i].x1, vp.x1), std::max(pRects[i].y1, vp.y1), std::min(pRects[i].x2, vp.x2),
                         std::min(pRects[i].y2, vp.y2)};
            if (r.x1 < r.x2 && r.y1 < r.y2) rects.push_back(r);
        }
    }
    // The renderer takes over the whole clear; the loops below that write the surfaces' own bits
    // run only without one.
    if (renderer) {
        renderer->Clear(rects, Flags, Color, Z, Stencil);
        return D3D_OK;
    }
    uint8_t pixel[16] = {};
    // The colour is encoded once and then copied to each pixel. If the target's format cannot be
    // encoded, the colour part is skipped, while depth and stencil are still cleared and the call
    // succeeds.
    bool colourOk = rt && ArgbToPixel(rt->format, Color, pixel);
    for (const D3DRECT& r : rects) {
        if ((Flags & D3DCLEAR_TARGET) && colourOk) {
            UINT bytes = FormatBits(rt->format) / 8;
            // The viewport may reach past the surface, so each rectangle is also cut to the
            // surface's own size. Target and depth are bounded separately because their sizes can
            // differ.
            for (LONG y = std::max(0, r.y1); y < std::min(r.y2, LONG(rt->height)); ++y)
                for (LONG x = std::max(0, r.x1); x < std::min(r.x2, LONG(rt->width)); ++x)
                    std::memcpy(rt->At(UINT(x), UINT(y)), pixel, bytes);
        }
        if (Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
            for (LONG y = std::max(0, r.y1); y < std::min(r.y2, LONG(ds->height)); ++y)
                for (LONG x = std::max(0, r.x1); x < std::min(r.x2, LONG(ds->width)); ++x)
                    WriteDepthStencil(ds->format, ds->At(UINT(x), UINT(y)), (Flags & D3DCLEAR_ZBUFFER) != 0, Z,
                                      (Flags & D3DCLEAR_STENCIL) != 0, Stencil);
        }
    }
    return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) {
    Count("ColorFill");
    Surface* s = AsSurface(pSurface);
    Rect r;
    if (!s || s->pool != D3DPOOL_DEFAULT || s->locked || !ToRect(pRect, s, &r)) return D3DERR_INVALIDCALL;
    // A texture level can be filled only if it is a render target; a standalone surface needs no
    // such usage.
    if (s->containerType != D3DRTYPE_SURFACE && !(s->usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    uint8_t pixel[16] = {};
    // The colour is encoded before the surface is touched, so an unsupported format fails with the
    // pixels unchanged.
    if (!ArgbToPixel(s->format, color, pixel)) return D3DERR_INVALIDCALL;
    // A fill may cover just part of the surface, so the CPU copy has to be current before it is
    // written, and TouchCpu follows to record the change.
    s->SyncCpu();
    UINT bytes = FormatBits(s->format) / 8;
    for (LONG y = r.t; y < r.b; ++y)
        for (LONG x = r.l; x < r.r; ++x) std::memcpy(s->At(UINT(x), UINT(y)), pixel, bytes);
    s->TouchCpu();
    return D3D_OK;
}

// Copies a rectangle between two default-pool colour surfaces, converting and scaling (point or linear) when
// they differ; D3DERR_INVALIDCALL for locked, depth, identical or non-target destinations and bad rectangles.
HRESULT Device::StretchRect(IDirect3DSurface9* pSource, const RECT* pSourceRect, IDirect3DSurface9* pDest,
                            const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) {
    Count("StretchRect");
    Surface* src = AsSurface(pSource);
    Surface* dst = AsSurface(pDest);
    if (!src || !dst || src->pool != D3DPOOL_DEFAULT || dst->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    // D3DTEXF_NONE and D3DTEXF_POINT both pass, and both end up as point sampling when the sizes
    // differ.
    if (src->locked || dst->locked || Filter > D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
    // The destination is a render target, or a plain off-screen surface.
    if (!(dst->usage & D3DUSAGE_RENDERTARGET) && dst->containerType != D3DRTYPE_SURFACE) return D3DERR_INVALIDCALL;
    if (IsDepthFormat(src->format) || IsDepthFormat(dst->format)) return D3DERR_INVALIDCALL;
    Rect sr, dr;
    if (!ToRect(pSourceRect, src, &sr) || !ToRect(pDestRect, dst, &dr)) return D3DERR_INVALIDCALL;
    if (src == dst) return D3DERR_INVALIDCALL;
    LONG sw = sr.r - sr.l, sh = sr.b - sr.t, dw = dr.r - dr.l, dh = dr.b - dr.t;
    auto is8888 = [](D3DFORMAT f) { return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8; };
    // A frame GL drew, copied into a render target, stays in GL (no read
    // back): 8888 on both sides, unscaled or bilinear (with the taps and
    // arithmetic of the CPU copy below, so the bytes are the same). Point
    // scaling and other formats stay on the CPU.
    const bool same = sw == dw && sh == dh;
    if (renderer && src->gpuNewer && (dst->usage & D3DUSAGE_RENDERTARGET) && is8888(src->format) &&
        is8888(dst->format) && (same || Filter == D3DTEXF_LINEAR)) {
        const RECT from = {sr.l, sr.t, sr.r, sr.b}, to = {dr.l, dr.t, dr.r, dr.b};
        // If either side is X8 the copy is flagged opaque, because such pixels carry no alpha of
        // their own.
        const bool opaque = src->format == D3DFMT_X8R8G8B8 || dst->format == D3DFMT_X8R8G8B8;
        std::vector<gl::CopyTap> cols, rows;
        if (!same) cols = Taps(dw, sw), rows = Taps(dh, sh);
        // A false result from the renderer is not an error: control falls through to the CPU copy,
        // which can do the same work.
        if (renderer->CopyRect(src, from, dst, to, same ? nullptr : &cols, same ? nullptr : &rows, opaque))
            return D3D_OK;
    }
    // The destination is synced as well as the source, since the pixels outside its rectangle must
    // survive the copy.
    src->SyncCpu();
    dst->SyncCpu();
    dst->TouchCpu();
    // With equal sizes and formats no pixel needs decoding. Rows are copied one by one because the
    // rectangles may be narrower than their surfaces and the pitches may differ.
    if (sw == dw && sh == dh && src->format == dst->format) {
        UINT bytes = FormatBits(src->format) / 8;
        for (LONG y = 0; y < sh; ++y)
            std::memcpy(dst->At(UINT(dr.l), UINT(dr.t + y)), src->At(UINT(sr.l), UINT(sr.t + y)), size_t(sw) * bytes);
        return D3D_OK;
    }
    // Reading one pixel from each side tests whether both formats can be converted. Pixel 0, 0
    // always exists because ToRect accepted a non-empty rectangle.
    D3DCOLOR probe;
    if (!src->ReadArgb(0, 0, &probe) || !dst->ReadArgb(0, 0, &probe)) return D3DERR_INVALIDCALL;
    // 32-bit 8888 formats on both sides (frame-buffer copies into render
    // textures) are read and written as words: the same values the generic
    // conversion gives (an X8 source reads alpha 255, an X8 destination stores 0).
    if (is8888(src->format) && is8888(dst->format)) {
        const uint32_t readAlpha = src->format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
        const uint32_t keep = dst->format == D3DFMT_X8R8G8B8 ? 0x00FFFFFFu : 0xFFFFFFFFu;
        auto read = [&](LONG px, LONG py) {
            uint32_t w;
            std::memcpy(&w, src->At(UINT(sr.l + px), UINT(sr.t + py)), 4);
            return w | readAlpha;
        };
        const std::vector<gl::CopyTap> cols = Taps(dw, sw), rows = Taps(dh, sh);
        for (LONG y = 0; y < dh; ++y) {
            const gl::CopyTap& ty = rows[size_t(y)];
            for (LONG x = 0; x < dw; ++x) {
                uint32_t c = 0;
                if (Filter == D3DTEXF_LINEAR) {
                    const gl::CopyTap& tx = cols[size_t(x)];
                    // The samples run top left, top right, bottom left, bottom right, and the
                    // weights below must keep that order.
                    const uint32_t s[4] = {read(tx.a, ty.a), read(tx.b, ty.a), read(tx.a, ty.b), read(tx.b, ty.b)};
                    // The weights sum to 1. With tx.w = 0.25 and ty.w = 0.5 they are 0.375, 0.125,
                    // 0.375 and 0.125.
                    const float w[4] = {(1 - tx.w) * (1 - ty.w), tx.w * (1 - ty.w), (1 - tx.w) * ty.w, tx.w * ty.w};
                    for (int ch = 0; ch < 4; ++ch) {
                        float acc = 0;
                        for (int k = 0; k < 4; ++k) acc += w[k] * float((s[k] >> (8 * ch)) & 0xff);
                        // Non-negative: adding a half and truncating rounds as lround does.
                        c |= uint32_t(acc + 0.5f) << (8 * ch);
                    }
                } else {
                    // Integer division picks the source pixel: 2 pixels stretched to 4 read 0, 0,
                    // 1, 1, and 4 shrunk to 2 read 0 and 2. As x stays below dw, the result stays
                    // below sw.
                    c = read(x * sw / dw, y * sh / dh);
                }
                c &= keep;
                std::memcpy(dst->At(UINT(dr.l + x), UINT(dr.t + y)), &c, 4);
            }
        }
        return D3D_OK;
    }
    // The generic path decodes and encodes each pixel through ReadArgb and WriteArgb, for pairs
    // where at least one side is not 8888.
    for (LONG y = 0; y < dh; ++y) {
        for (LONG x = 0; x < dw; ++x) {
            D3DCOLOR c = 0;
            if (Filter == D3DTEXF_LINEAR) {
                // The same formula as in Taps, worked out per pixel. A change to one must be made
                // to the other, or results would depend on the format.
                float fx = (x + 0.5f) * sw / dw - 0.5f, fy = (y + 0.5f) * sh / dh - 0.5f;
                LONG x0 = LONG(std::floor(fx)), y0 = LONG(std::floor(fy));
                float ax = fx - x0, ay = fy - y0;
                float acc[4] = {0, 0, 0, 0};
                // Bit 0 of k chooses the left or right column and bit 1 the upper or lower row, so
                // k = 2 is the lower left sample.
                for (int k = 0; k < 4; ++k) {
                    LONG px = std::clamp<LONG>(x0 + (k & 1), 0, sw - 1);
                    LONG py = std::clamp<LONG>(y0 + (k >> 1), 0, sh - 1);
                    float w = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
                    D3DCOLOR s = 0;
                    src->ReadArgb(UINT(sr.l + px), UINT(sr.t + py), &s);
                    for (int ch = 0; ch < 4; ++ch) acc[ch] += w * float((s >> (8 * ch)) & 0xff);
                }
                for (int ch = 0; ch < 4; ++ch) c |= DWORD(std::lround(acc[ch])) << (8 * ch);
            } else {
                LONG px = x * sw / dw, py = y * sh / dh;
                src->ReadArgb(UINT(sr.l + px), UINT(sr.t + py), &c);
            }
            dst->WriteArgb(UINT(dr.l + x), UINT(dr.t + y), c);
        }
    }
    return D3D_OK;
}

HRESULT Device::UpdateSurface(IDirect3DSurface9* pSource, const RECT* pSourceRect, IDirect3DSurface9* pDest,
                              const POINT* pDestPoint) {
    Count("UpdateSurface");
    Surface* src = AsSurface(pSource);
    Surface* dst = AsSurface(pDest);
    // This copies upwards only, from system memory to the default pool, and with no conversion or
    // scaling, so the formats must match.
    if (!src || !dst || src->pool != D3DPOOL_SYSTEMMEM || dst->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if (src->format != dst->format || src->locked || dst->locked || IsDepthFormat(src->format))
        return D3DERR_INVALIDCALL;
    Rect sr;
    if (!ToRect(pSourceRect, src, &sr)) return D3DERR_INVALIDCALL;
    // Without a destination point the pixels land at the source rectangle's own corner: a
    // rectangle starting at 8, 4 is written to 8, 4.
    LONG dx = pDestPoint ? pDestPoint->x : sr.l, dy = pDestPoint ? pDestPoint->y : sr.t;
    LONG w = sr.r - sr.l, h = sr.b - sr.t;
    if (dx < 0 || dy < 0 || dx + w > LONG(dst->width) || dy + h > LONG(dst->height)) return D3DERR_INVALIDCALL;
    src->SyncCpu();
    dst->SyncCpu();
    dst->TouchCpu();
    const FormatInfo* f = FindFormat(src->format);
    if (f->blockBytes) {
        // Compressed formats are stored in 4x4 blocks, so a copy has to start on a block boundary
        // on both sides. Joining the four coordinates with OR tests them together: any one that is
        // not a multiple of 4 leaves a low bit set.
        if ((sr.l | sr.t | dx | dy) & 3) return D3DERR_INVALIDCALL;
        // A partly covered block is copied whole, so a width of 10 takes 3 blocks.
        UINT rowBytes = UINT((w + 3) / 4) * f->blockBytes;
        // Here the pitch spans one row of blocks, so pixel coordinates are divided by 4 before
        // they index rows and columns.
        for (LONG by = 0; by < (h + 3) / 4; ++by)
            std::memcpy(dst->bits.data() + size_t(dy / 4 + by) * dst->pitch + size_t(dx / 4) * f->blockBytes,
                        src->bits.data() + size_t(sr.t / 4 + by) * src->pitch + size_t(sr.l / 4) * f->blockBytes,
                        rowBytes);
        return D3D_OK;
    }
    UINT bytes = f->bits / 8;
    for (LONG y = 0; y < h; ++y)
        std::memcpy(dst->At(UINT(dx), UINT(dy + y)), src->At(UINT(sr.l), UINT(sr.t + y)), size_t(w) * bytes);
    return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) {
    Count("GetRenderTargetData");
    Surface* src = AsSurface(pRenderTarget);
    Surface* dst = AsSurface(pDestSurface);
    if (!src || !dst || src->pool != D3DPOOL_DEFAULT || !(src->usage & D3DUSAGE_RENDERTARGET) ||
        dst->pool != D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    // Sizes and formats must be identical because the storage is copied as a whole below, with no
    // rectangle, scaling or conversion.
    if (src->format != dst->format || src->width != dst->width || src->height != dst->height || dst->locked)
        return D3DERR_INVALIDCALL;
    // The target may hold a frame that so far exists only in GL, so its CPU bits are brought up to
    // date before they are copied.
    src->SyncCpu();
    dst->bits = src->bits;
    dst->TouchCpu();
    return D3D_OK;
}

}  // namespace ksd3d
