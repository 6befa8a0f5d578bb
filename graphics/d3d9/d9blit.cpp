// Drawing one raster into the current target: a textured quad through
// immediate-mode 2D, or a surface copy, chosen by the two rasters' types.
#include "d3d9/d9modules.h"
#include "d3d9/d9raster.h"
#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9frame.h"
#include "graphics/gxd3d9im2d.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxerror.h"

namespace {

// Shared by Dispatch and Surface, so a refused pair of rasters and a failed copy report the same
// text.
const char* kCombination = "SRC, DST Raster render combination not supported";

bool IsTexture(int32_t t) { return t == gxRASTERTYPENORMAL || t == gxRASTERTYPETEXTURE; }
bool IsCameraLike(int32_t t) { return t == gxRASTERTYPECAMERA || t == gxRASTERTYPECAMERATEXTURE; }

// Draws `source` as a textured quad at `rect` (its own size unless `scaled`) on the current target raster,
// alpha-blended when asked and the source has alpha, then puts back the states it changed. GX_FALSE when no
// scene can be begun (a lost device): nothing was drawn, and the caller must not take it as drawn.
GxBool Quad(GxRaster* source, const GxRect* rect, bool scaled, bool blended) {
    GxD9DeviceState& s = S();
    GxRaster* target = GxD9RasterTargetGet();
    GxRaster* targetTop = GxRasterGetTopLevel(target);
    bool boundOwn = false;
    // A camera target is drawn through the back buffer. Another kind of target is bound itself,
    // and boundOwn records that this worked, so the end of the function knows to put the back
    // buffer and the main depth surface back.
    if (targetTop->type == gxRASTERTYPECAMERA) {
        GxD9RenderSurfaceBind(0, s.backBuffer);
    } else if (GxD9RenderRasterBind(0, target)) {
        boundOwn = true;
    } else {
        GxD9RenderSurfaceBind(0, s.backBuffer);
    }
    GxD9DepthSurfaceBind(nullptr);
    // Direct3D resets the viewport to the whole surface whenever render target 0 changes, so this
    // has to follow the bind. The offsets confine the quad to a sub-raster's own area.
    D3DVIEWPORT9 vp = {
        DWORD(target->nOffsetX), DWORD(target->nOffsetY), DWORD(target->width), DWORD(target->height), 0.0f, 1.0f};
    s.device->SetViewport(&vp);
    const bool drawn = GxD9SceneBegin() != GX_FALSE;
    if (drawn) {
        float x = float(rect->x), y = float(rect->y);
        float w = float(scaled ? rect->w : source->width), h = float(scaled ? rect->h : source->height);
        GxRaster* top = GxRasterGetTopLevel(source);
        // Texture coordinates are fractions of the top-level raster, since that is what gets
        // bound. A source at offset 64, 128 wide, inside a 256 wide parent runs from u0 = 0.25 to
        // u1 = 0.75.
        float u0 = float(source->nOffsetX) / float(top->width);
        float u1 = float(source->nOffsetX + source->width) / float(top->width);
        float v0 = float(source->nOffsetY) / float(top->height);
        float v1 = float(source->nOffsetY + source->height) / float(top->height);
        // Strip order: top left, bottom left, top right, bottom right, giving two triangles that
        // share a diagonal.
        GxIm2DVertex quad[4] = {
            {x, y, 0.0f, 1.0f, 0xFFFFFFFF, u0, v0},
            {x, y + h, 0.0f, 1.0f, 0xFFFFFFFF, u0, v1},
            {x + w, y, 0.0f, 1.0f, 0xFFFFFFFF, u1, v0},
            {x + w, y + h, 0.0f, 1.0f, 0xFFFFFFFF, u1, v1},
        };
        const int32_t saved[] = {gxRENDERSTATESRCBLEND,          gxRENDERSTATEDESTBLEND,
                                 gxRENDERSTATEVERTEXALPHAENABLE, gxRENDERSTATEFOGENABLE,
                                 gxRENDERSTATETEXTUREFILTER,     gxRENDERSTATETEXTUREADDRESSU,
                                 gxRENDERSTATETEXTUREADDRESSV,   gxRENDERSTATETEXTURERASTER};
        void* values[8];
        // Everything is read before the first change. The restore below goes by index (0 to 4 in a
        // loop, then 7, 5 and 6), so reordering saved[] means changing it too.
        for (int i = 0; i < 8; ++i) GxD9RenderStateRead(saved[i], &values[i]);
        DWORD zEnable = 0, cull = 0;
        GxD9RenderStatePeek(D3DRS_ZENABLE, &zEnable);
        GxD9RenderStatePeek(D3DRS_CULLMODE, &cull);
        GxD9StageRasterSet(top, 0);
        GxD9RasterExt* ext = GxD9RasterExtGet(top);
        if (blended && ext && ext->alpha) {
            GxRenderStateSet(gxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(intptr_t(1)));
            GxRenderStateSet(gxRENDERSTATESRCBLEND, reinterpret_cast<void*>(intptr_t(gxBLENDSRCALPHA)));
            GxRenderStateSet(gxRENDERSTATEDESTBLEND, reinterpret_cast<void*>(intptr_t(gxBLENDINVSRCALPHA)));
        } else {
            // Set explicitly, because an earlier draw may have left alpha blending on.
            GxRenderStateSet(gxRENDERSTATEVERTEXALPHAENABLE, nullptr);
        }
        GxRenderStateSet(gxRENDERSTATEFOGENABLE, nullptr);
        GxRenderStateSet(gxRENDERSTATETEXTUREFILTER, reinterpret_cast<void*>(intptr_t(scaled ? 2 : 1)));
        // This one state covers both directions, which is why U and V are saved separately above.
        // Clamping stops filtering at the quad's edge from wrapping round to the texture's far
        // side.
        GxRenderStateSet(gxRENDERSTATETEXTUREADDRESS, reinterpret_cast<void*>(intptr_t(D3DTADDRESS_CLAMP)));
        GxD9RenderStatePut(D3DRS_ZENABLE, FALSE);
        GxD9RenderStatePut(D3DRS_CULLMODE, D3DCULL_NONE);
        GxD9Im2DPrimitiveRender(gxPRIMTYPETRISTRIP, quad, 4);
        GxD9RenderStatePut(D3DRS_ZENABLE, zEnable);
        GxD9RenderStatePut(D3DRS_CULLMODE, cull);
        for (int i = 0; i < 5; ++i) GxRenderStateSet(saved[i], values[i]);
        GxRenderStateSet(gxRENDERSTATETEXTURERASTER, values[7]);
        GxRenderStateSet(gxRENDERSTATETEXTUREADDRESSU, values[5]);
        GxRenderStateSet(gxRENDERSTATETEXTUREADDRESSV, values[6]);
    }
    if (targetTop->type != gxRASTERTYPECAMERA && boundOwn) {
        GxD9RenderSurfaceBind(0, s.backBuffer);
        GxD9DepthSurfaceBind(s.depthSurface);
    }
    return drawn ? GX_TRUE : GX_FALSE;
}

// Copies between the two rasters' surfaces with the device call that fits their types. The result
// of that call is the only success test: a failure is reported and returned as GX_FALSE.
GxBool Surface(GxRaster* source, const GxRect* rect, bool scaled) {
    GxD9DeviceState& s = S();
    GxRaster* target = GxD9RasterTargetGet();
    GxRaster* sourceTop = GxRasterGetTopLevel(source);
    GxRaster* targetTop = GxRasterGetTopLevel(target);
    IDirect3DSurface9* from = GxD9RasterSurfaceGet(source, 0);
    IDirect3DSurface9* to = GxD9RasterSurfaceGet(target, 0);
    // Starts as a failure, so a raster that yields no surface ends in the error path without a
    // copy being tried.
    HRESULT hr = D3DERR_INVALIDCALL;
    if (from && to) {
        RECT sr = {source->nOffsetX, source->nOffsetY, source->nOffsetX + source->width,
                   source->nOffsetY + source->height};
        LONG dx = target->nOffsetX + rect->x, dy = target->nOffsetY + rect->y;
        // Sub-raster offsets are added on both sides. With a target offset of 10, rect->x of 5 and
        // an unscaled source 64 wide, the copy covers columns 15 up to 79.
        RECT dr = {dx, dy, dx + (scaled ? rect->w : source->width), dy + (scaled ? rect->h : source->height)};
        // Copies land at the requested rectangle of the target.
        POINT at = {dx, dy};
        DWORD caps = s.caps.StretchRectFilterCaps;
        if (IsCameraLike(targetTop->type)) {
            if (IsCameraLike(sourceTop->type)) {
                D3DTEXTUREFILTERTYPE filter = D3DTEXF_NONE;
                // Both bits of the mask must be present for a filter to be chosen; otherwise the
                // copy runs with D3DTEXF_NONE.
                if (scaled && (caps & 0x2000200) == 0x2000200) filter = D3DTEXF_LINEAR;
                if (!scaled && (caps & 0x1000100) == 0x1000100) filter = D3DTEXF_POINT;
                hr = s.device->StretchRect(from, &sr, to, &dr, filter);
            } else {
                hr = s.device->UpdateSurface(from, &sr, to, &at);
            }
        } else if (IsCameraLike(sourceTop->type)) {
            // GetRenderTargetData takes no rectangles: it reads back the whole surface, and
            // Direct3D fails the call unless size and format match and the destination is in
            // system memory.
            hr = s.device->GetRenderTargetData(from, to);
        } else {
            hr = s.device->UpdateSurface(from, &sr, to, &at);
        }
    }
    if (from) from->Release();
    if (to) to->Release();
    if (FAILED(hr)) {
        GxD9Error(gxERRDEVICECONVERT, kCombination);
        return GX_FALSE;
    }
    return GX_TRUE;
}

// Validates the arguments, then picks the route by top-level type. Sub-rasters therefore follow
// the raster they are cut from.
GxBool Dispatch(void* rasterV, void* rectV, bool scaled, bool blended) {
    auto* source = static_cast<GxRaster*>(rasterV);
    auto* rect = static_cast<const GxRect*>(rectV);
    GxRaster* target = GxD9RasterTargetGet();
    if (!source || !rect || !target || !S().device) return GX_FALSE;
    int32_t targetType = GxRasterGetTopLevel(target)->type;
    int32_t sourceType = GxRasterGetTopLevel(source)->type & 7;
    bool targetTexture = IsTexture(targetType);
    bool targetCamera = IsCameraLike(targetType);
    if (!targetTexture && !targetCamera) {
        GxD9Error(gxERRDEVICECONVERT, kCombination);
        return GX_FALSE;
    }
    // These source types count as success although nothing is drawn.
    if (sourceType == 3 || sourceType > 5) return GX_TRUE;
    if (sourceType == gxRASTERTYPEZBUFFER) {
        GxD9Error(gxERRDEVICECONVERT, kCombination);
        return GX_FALSE;
    }
    // A texture target or a camera source goes through a surface copy, where `blended` plays no
    // part; other sources are drawn onto the camera target as a quad.
    if (sourceType == gxRASTERTYPECAMERA || targetTexture) return Surface(source, rect, scaled);
    return Quad(source, rect, scaled, blended);
}

}  // namespace

// The unscaled forms take only the position from the rectangle; its width and height are ignored.
GxBool GxD9RasterBlitUnscaled(void* raster, void* rect, int32_t) { return Dispatch(raster, rect, false, true); }
GxBool GxD9RasterBlit(void* raster, void* rect, int32_t) { return Dispatch(raster, rect, true, true); }
GxBool GxD9RasterBlitOpaque(void* raster, void* rect, int32_t) { return Dispatch(raster, rect, false, false); }
