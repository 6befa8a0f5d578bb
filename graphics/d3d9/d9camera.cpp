// Camera begin update, clear and end update, the main-window resize check
// and additional swap chains.
#include <cstring>

#include "d3d9/d9modules.h"
#include "d3d9/d9raster.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9camera.h"
#include "d3d9/gxd3d9frame.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxerror.h"
#include "graphics/gxmath.h"
#include "platform/win32.h"

namespace {

// StretchRect filter for unscaled copies.
D3DTEXTUREFILTERTYPE PointFilter() {
    const DWORD both = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
    // Either of the two capability bits is enough to select point filtering.
    return (S().caps.StretchRectFilterCaps & both) ? D3DTEXF_POINT : D3DTEXF_NONE;
}

// The main window's client size against the current mode; resets the
// device when the window was resized. FALSE when nothing can be drawn.
GxBool MainWindowCheck() {
    GxD9DeviceState& s = S();
    // With no main window there is no size to follow, so drawing goes ahead.
    if (!s.window) return GX_TRUE;
    RECT rc;
    if (!GetClientRect(s.window, &rc)) return GX_TRUE;
    UINT cw = UINT(rc.right - rc.left), ch = UINT(rc.bottom - rc.top);
    // A minimised or empty window has no area to size a back buffer from, so callers stop here and
    // the device is left alone.
    if (cw == 0 || ch == 0 || IsIconic(s.window)) return GX_FALSE;
    if (cw == s.mode.Width && ch == s.mode.Height) return GX_TRUE;
    // Reset fails while default-pool resources are still alive, so they are released before it is
    // tried.
    GxD9VideoMemoryRelease();
    // The new size is requested only in windowed mode on an operational device. Otherwise Reset
    // runs with the back buffer size already stored.
    if (s.device->TestCooperativeLevel() == D3D_OK && s.present.Windowed) {
        s.present.BackBufferWidth = cw;
        s.present.BackBufferHeight = ch;
    }
    if (SUCCEEDED(s.device->Reset(&s.present))) {
        if (GxD9VideoMemoryRestore()) {
            // The mode takes the new size only once both the reset and the restore have worked.
            // From then on the comparison above matches and later frames skip the reset.
            s.mode.Width = cw;
            s.mode.Height = ch;
            return GX_TRUE;
        }
        // A restore that failed part way may have created some resources, and these must go before
        // the second Reset below.
        GxD9VideoMemoryRelease();
    }
    if (!s.present.Windowed) return GX_FALSE;
    // s.mode still holds the last working size, so the fallback returns to it and then makes the
    // window match.
    s.present.BackBufferWidth = s.mode.Width;
    s.present.BackBufferHeight = s.mode.Height;
    if (FAILED(s.device->Reset(&s.present))) return GX_FALSE;
    // Fit the window back to the old size.
    RECT fit = {rc.left, rc.top, rc.left + LONG(s.mode.Width), rc.top + LONG(s.mode.Height)};
    LONG style = GetWindowLongA(s.window, GWL_STYLE);
    if (style & WS_MAXIMIZE) {
        style &= ~LONG(WS_MAXIMIZE);
        SetWindowLongA(s.window, GWL_STYLE, style);
    }
    // SetWindowPos takes the outer size, so the client rectangle is grown by the frame, and by a
    // menu if there is one. The shifted left and top do no harm, as SWP_NOMOVE ignores them.
    AdjustWindowRectEx(&fit, DWORD(style), GetMenu(s.window) != nullptr, DWORD(GetWindowLongA(s.window, GWL_EXSTYLE)));
    SetWindowPos(s.window, nullptr, fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    GxD9VideoMemoryRestore();
    return GX_TRUE;
}

// A camera raster with its own swap chain: follow its window's size.
GxBool SwapChainCheck(GxCamera* camera, GxRaster* top, GxD9RasterExt* ext) {
    RECT rc;
    if (!GetClientRect(ext->window, &rc)) return GX_FALSE;
    int32_t cw = rc.right - rc.left, ch = rc.bottom - rc.top;
    if (cw == 0 || ch == 0) return GX_FALSE;
    if (cw == top->savedWidth && ch == top->savedHeight) {
        GxRaster* z = camera->zBuffer;
        // Only a Z raster that is its own parent is replaced; one cut from another raster is left
        // alone. The field is cleared before the disposal so the camera never points at a freed
        // raster, and if creation fails the camera simply has no Z.
        if (z && z->parent == z && (z->width != cw || z->height != ch)) {
            camera->zBuffer = nullptr;
            GxRasterDispose(z);
            GxRaster* fresh = GxRasterCreate(cw, ch, 0, gxRASTERTYPEZBUFFER);
            if (fresh) camera->zBuffer = fresh;
        }
    } else if (camera->frameBuffer && camera->frameBuffer->parent == camera->frameBuffer) {
        // A changed window size means a whole new chain, with new colour and Z rasters.
        if (!GxD9CameraSwapChainMake(camera, ext->window)) return GX_FALSE;
    }
    // Read from the camera again, since a rebuild has disposed of the raster that `top` and `ext`
    // belong to.
    GxRaster* colour = camera->frameBuffer;
    GxD9RasterExt* colourExt = GxD9RasterExtGet(GxRasterGetTopLevel(colour));
    GxD9RenderSurfaceBind(0, colourExt ? static_cast<IDirect3DSurface9*>(colourExt->object) : nullptr);
    GxD9RasterExt* zExt = camera->zBuffer ? GxD9RasterExtGet(GxRasterGetTopLevel(camera->zBuffer)) : nullptr;
    GxD9DepthSurfaceBind(zExt ? static_cast<IDirect3DSurface9*>(zExt->object) : nullptr);
    return GX_TRUE;
}

// Binds the depth surface for a camera texture that is a render target.
// Whether the camera's own Z raster holds stencil bits: its depth format,
// not the main depth surface's, decides.
bool CameraDepthHasStencil(const GxCamera* camera) {
    if (!camera->zBuffer) return false;
    const GxD9RasterExt* ext = GxD9RasterExtGet(GxRasterGetTopLevel(camera->zBuffer));
    if (!ext) return false;
    // These depth formats carry stencil bits. The answer matters because Direct3D fails the entire
    // Clear, colour included, when stencil is requested on a format without it.
    switch (ext->format) {
        case D3DFMT_D15S1:
        case D3DFMT_D24S8:
        case D3DFMT_D24X4S4:
        case D3DFMT_D24FS8: return true;
        default: return false;
    }
}

void CameraTextureDepthBind(GxCamera* camera) {
    GxRaster* z = camera->zBuffer;
    if (!z) {
        // Without a Z raster, no depth surface is bound, so one left from earlier drawing is not
        // used with this texture.
        GxD9DepthSurfaceBind(nullptr);
        return;
    }
    GxRaster* top = GxRasterGetTopLevel(z);
    GxD9RasterExt* ext = GxD9RasterExtGet(top);
    // A Z raster's object is the depth surface itself. For other types the surface has to be
    // fetched, and that fetch adds a reference which is released once the bind is done.
    if (top->type == gxRASTERTYPEZBUFFER) {
        GxD9DepthSurfaceBind(static_cast<IDirect3DSurface9*>(ext->object));
    } else {
        IDirect3DSurface9* surface = GxD9RasterSurfaceGet(top, 0);
        GxD9DepthSurfaceBind(surface);
        if (surface) surface->Release();
    }
}

void MainTargetsBind() {
    GxD9DeviceState& s = S();
    GxD9RenderSurfaceBind(0, s.backBuffer);
    GxD9DepthSurfaceBind(s.depthSurface);
}

void ViewportSet(GxRaster* r) {
    // Call this after binding targets, because setting render target 0 resets the viewport to the
    // full surface.
    D3DVIEWPORT9 vp = {DWORD(r->nOffsetX), DWORD(r->nOffsetY), DWORD(r->width), DWORD(r->height), 0.0f, 1.0f};
    S().device->SetViewport(&vp);
}

// Copies the camera's rectangle of the back buffer into its texture.
void BackBufferCopy(GxRaster* colour, IDirect3DSurface9* surface) {
    // The same rectangle serves both sides, so pixels keep their position: a sub-raster at (32, 0)
    // is drawn at (32, 0) in the back buffer and lands there in the texture.
    RECT r = {colour->nOffsetX, colour->nOffsetY, colour->nOffsetX + colour->width, colour->nOffsetY + colour->height};
    S().device->StretchRect(S().backBuffer, &r, surface, &r, PointFilter());
}

// True when a camera texture's surface can be drawn to directly; otherwise
// drawing goes through the back buffer and is copied into it.
bool IsRenderTarget(IDirect3DSurface9* surface) {
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    return (desc.Usage & D3DUSAGE_RENDERTARGET) != 0;
}

}  // namespace

// Loads the camera's view and projection, binds its targets (swap chain, render texture, or the back buffer to be
// copied into a texture) and viewport, and begins the scene; GX_FALSE when the device or a target is not usable.
GxBool GxD9CameraBeginUpdate(void*, void* cameraV, int32_t) {
    auto* camera = static_cast<GxCamera*>(cameraV);
    GxD9DeviceState& s = S();
    if (!camera || !s.device || !camera->frameBuffer) return GX_FALSE;
    GxX87SinglePrecision();
    // End update ignores its arguments and finds the camera through this pointer.
    s.camera = camera;

    GxMatrix inverse;
    GxFrame* frame = GxCameraGetFrame(camera);
    if (frame) {
        GxMatrixInverse(&inverse, GxFrameGetLTM(frame));
    } else {
        GxMatrixSetIdentity(&inverse);
    }
    D3DMATRIX& v = s.view;
    v = D3DMATRIX{};
    // The view matrix is the inverse of the camera frame's world matrix with its first column
    // negated, which mirrors x: a point at x = 2 in the inverse's space comes out at -2. The other
    // columns are copied as they are.
    v._11 = -inverse.right.x, v._12 = inverse.right.y, v._13 = inverse.right.z;
    v._21 = -inverse.up.x, v._22 = inverse.up.y, v._23 = inverse.up.z;
    v._31 = -inverse.at.x, v._32 = inverse.at.y, v._33 = inverse.at.z;
    v._41 = -inverse.pos.x, v._42 = inverse.pos.y, v._43 = inverse.pos.z;
    v._44 = 1.0f;
    GxD9TransformLoad(D3DTS_VIEW, &v);

    D3DMATRIX& p = s.projection;
    p = D3DMATRIX{};
    p._11 = camera->recipViewWindow.x;
    p._22 = camera->recipViewWindow.y;
    // The view offset shears x and y with depth, and _41 and _42 cancel it at z = 1. With _11 = 2
    // and an offset of 0.5, _31 is 1 and _41 is -1, so x shifts by 0 at z = 1 and by 2 at z = 3,
    // before the divide.
    p._31 = camera->viewOffset.x * p._11;
    p._32 = camera->viewOffset.y * p._22;
    p._41 = -p._31;
    p._42 = -p._32;
    float range = camera->farPlane - camera->nearPlane;
    if (camera->projection == gxPARALLEL) {
        p._33 = 1.0f / range;
        p._34 = 0.0f;
        p._44 = 1.0f;
    } else {
        // Depth maps the near plane to 0 and the far plane to 1. For near 1 and far 101, _33 is
        // 1.01 and _43 is -1.01: z = 1 gives 0, and z = 101 gives 101, which is 1 after dividing
        // by w = z. The parallel case has w = 1, so it needs no far factor.
        p._33 = camera->farPlane / range;
        p._34 = 1.0f;
        p._44 = 0.0f;
    }
    p._43 = -p._33 * camera->nearPlane;
    GxD9TransformLoad(D3DTS_PROJECTION, &p);
    GxD9ViewProjectionForget();

    GxRaster* colour = camera->frameBuffer;
    GxRaster* top = GxRasterGetTopLevel(colour);
    GxD9RasterExt* ext = GxD9RasterExtGet(top);
    if (ext && ext->swapChain) {
        if (!SwapChainCheck(camera, top, ext)) return GX_FALSE;
        // The check may have rebuilt the chain, so the viewport below must use the current raster.
        colour = camera->frameBuffer;
    } else {
        // Runs before any surface is fetched or bound, because a resize releases and restores
        // video memory.
        if (!MainWindowCheck()) return GX_FALSE;
        if (top->type == gxRASTERTYPECAMERATEXTURE) {
            IDirect3DSurface9* surface = GxD9RasterSurfaceGet(top, 0);
            if (!surface) return GX_FALSE;
            if (IsRenderTarget(surface)) {
                GxD9RenderSurfaceBind(0, surface);
                CameraTextureDepthBind(camera);
            } else {
                // Tells end update to copy the finished picture from the back buffer into the
                // texture.
                s.backBufferCopy = GX_TRUE;
                MainTargetsBind();
            }
            surface->Release();
        } else {
            MainTargetsBind();
        }
    }
    ViewportSet(colour);
    // SetRenderState takes a DWORD, so the fog distances are passed as the bit patterns of their
    // floats.
    GxD9RenderStatePut(D3DRS_FOGSTART, GxD9FloatBits(camera->fogPlane));
    GxD9RenderStatePut(D3DRS_FOGEND, GxD9FloatBits(camera->farPlane));
    return GxD9SceneBegin();
}

// Clears the image, depth and stencil of the camera's targets as `mode` asks (stencil only where the depth
// format has it); a texture that is no render target is cleared through the back buffer. GX_FALSE when unusable.
GxBool GxD9CameraClear(void* cameraV, void* colourV, int32_t mode) {
    auto* camera = static_cast<GxCamera*>(cameraV);
    GxD9DeviceState& s = S();
    if (!camera || !s.device || !camera->frameBuffer) return GX_FALSE;
    D3DCOLOR colour = 0;
    if ((mode & gxCAMERACLEARIMAGE) && colourV) {
        const auto* c = static_cast<const GxRGBA*>(colourV);
        // Packs alpha into the top byte: alpha 128 with pure red gives 0x80FF0000. Without the
        // image flag the colour stays 0 and is not used.
        colour = D3DCOLOR_ARGB(c->alpha, c->red, c->green, c->blue);
    }
    GxRaster* raster = camera->frameBuffer;
    GxRaster* top = GxRasterGetTopLevel(raster);
    GxD9RasterExt* ext = GxD9RasterExtGet(top);
    DWORD flags = 0;
    if (ext && ext->swapChain) {
        if (!SwapChainCheck(camera, top, ext)) return GX_FALSE;
        // Uses camera->frameBuffer and not `raster`, which the check above may have disposed of.
        // Clear is limited to the viewport, so it is set to the full size first.
        D3DVIEWPORT9 vp = {0, 0, DWORD(camera->frameBuffer->width), DWORD(camera->frameBuffer->height), 0.0f, 1.0f};
        s.device->SetViewport(&vp);
        if (mode & gxCAMERACLEARIMAGE) flags |= D3DCLEAR_TARGET;
        if (camera->zBuffer) {
            if (mode & gxCAMERACLEARZ) flags |= D3DCLEAR_ZBUFFER;
            if ((mode & gxCAMERACLEARSTENCIL) && CameraDepthHasStencil(camera)) flags |= D3DCLEAR_STENCIL;
        }
        // Clear needs at least one flag, hence the test.
        if (flags) s.device->Clear(0, nullptr, flags, colour, 1.0f, s.stencilClear);
        return GX_TRUE;
    }
    if (!MainWindowCheck()) return GX_FALSE;
    if (top->type == gxRASTERTYPECAMERATEXTURE) {
        IDirect3DSurface9* surface = GxD9RasterSurfaceGet(top, 0);
        if (!surface) return GX_FALSE;
        // Decides the route: a render target is bound and cleared directly with the camera's own
        // depth, while another texture uses the main targets and a copy.
        const bool target = IsRenderTarget(surface);
        if (target) {
            GxD9RenderSurfaceBind(0, surface);
            CameraTextureDepthBind(camera);
        }
        ViewportSet(raster);
        if (mode & gxCAMERACLEARIMAGE) flags |= D3DCLEAR_TARGET;
        if (camera->zBuffer && target) {
            // Stencil only when the bound depth format carries it.
            if (mode & gxCAMERACLEARZ) flags |= D3DCLEAR_ZBUFFER;
            if ((mode & gxCAMERACLEARSTENCIL) && CameraDepthHasStencil(camera)) flags |= D3DCLEAR_STENCIL;
        }
        if (!target) {
            // Through the back buffer, then copied into the texture: the
            // drawing uses the main depth surface, so that is what Z and
            // stencil clear.
            MainTargetsBind();
            ViewportSet(raster);
            if (camera->zBuffer && s.depthSurface) {
                if (mode & gxCAMERACLEARZ) flags |= D3DCLEAR_ZBUFFER;
                if ((mode & gxCAMERACLEARSTENCIL) && s.stencil) flags |= D3DCLEAR_STENCIL;
            }
            if (flags) s.device->Clear(0, nullptr, flags, colour, 1.0f, s.stencilClear);
            BackBufferCopy(raster, surface);
        } else if (flags) {
            s.device->Clear(0, nullptr, flags, colour, 1.0f, s.stencilClear);
        }
        surface->Release();
        return GX_TRUE;
    }
    MainTargetsBind();
    ViewportSet(raster);
    if (mode & gxCAMERACLEARIMAGE) flags |= D3DCLEAR_TARGET;
    // On the main targets, clearing Z also clears stencil when the device state has it. The
    // branches above clear stencil only when its own mode bit is set.
    if (mode & gxCAMERACLEARZ) flags |= D3DCLEAR_ZBUFFER | (s.stencil ? D3DCLEAR_STENCIL : 0);
    if ((mode & gxCAMERACLEARSTENCIL) && s.stencil) flags |= D3DCLEAR_STENCIL;
    // Asking for a depth or stencil clear with no depth surface would fail the whole call, so
    // those flags are dropped and the image clear still works.
    if (!s.depthSurface) flags &= ~DWORD(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
    if (flags) s.device->Clear(0, nullptr, flags, colour, 1.0f, s.stencilClear);
    return GX_TRUE;
}

// Finishes the camera left in s.camera by begin update. The only picture work is the copy into a
// camera texture that was drawn through the back buffer; for other cameras it just forgets the
// pointer.
GxBool GxD9CameraEndUpdate(void*, void*, int32_t) {
    GxD9DeviceState& s = S();
    GxCamera* camera = s.camera;
    if (camera && camera->frameBuffer) {
        GxRaster* top = GxRasterGetTopLevel(camera->frameBuffer);
        GxD9RasterExt* ext = GxD9RasterExtGet(top);
        if (ext && !ext->swapChain && top->type == gxRASTERTYPECAMERATEXTURE && s.backBufferCopy) {
            IDirect3DSurface9* surface = GxD9RasterSurfaceGet(top, 0);
            if (surface) {
                BackBufferCopy(camera->frameBuffer, surface);
                surface->Release();
            }
            // Cleared even when no surface could be fetched, so the request does not carry over to
            // the next camera.
            s.backBufferCopy = GX_FALSE;
        }
    }
    s.camera = nullptr;
    return GX_TRUE;
}

// Gives the camera its own swap chain on `window`, replacing both of its rasters. It works only in
// windowed mode and refuses the main window. SwapChainCheck also calls it to rebuild after a
// resize.
GxBool GxD9CameraSwapChainMake(GxCamera* camera, HWND window) {
    GxD9DeviceState& s = S();
    if (!camera || !s.device || !s.present.Windowed || !window || window == s.window) return GX_FALSE;
    RECT wr;
    if (!GetWindowRect(window, &wr)) return GX_FALSE;
    D3DPRESENT_PARAMETERS pp = s.present;
    pp.hDeviceWindow = window;
    // A size of 0 tells Direct3D to use the window's client area. An empty side is given 1
    // instead: a window 300 wide and 0 high passes width 0 and height 1.
    pp.BackBufferWidth = wr.right <= wr.left ? 1 : 0;
    pp.BackBufferHeight = wr.bottom <= wr.top ? 1 : 0;
    pp.EnableAutoDepthStencil = FALSE;
    // The new chain comes first: a failure leaves the camera as it was.
    IDirect3DSwapChain9* chain = nullptr;
    if (FAILED(s.device->CreateAdditionalSwapChain(&pp, &chain))) return GX_FALSE;
    IDirect3DSurface9* back = nullptr;
    chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    // Zeroed so that a missing back buffer gives a size of 0 and not random values.
    D3DSURFACE_DESC desc{};
    if (back) back->GetDesc(&desc);
    // Created without storage of its own, because the chain's back buffer is attached below.
    GxRaster* colour =
        GxRasterCreate(int32_t(desc.Width), int32_t(desc.Height), 0, gxRASTERTYPECAMERA | gxRASTERDONTALLOCATE);
    if (!colour) {
        if (back) back->Release();
        chain->Release();
        return GX_FALSE;
    }
    GxRaster* oldColour = camera->frameBuffer;
    GxRaster* oldZ = camera->zBuffer;
    // Both fields are cleared before the old rasters are disposed of, so the camera holds no
    // dangling pointers meanwhile.
    camera->frameBuffer = nullptr;
    camera->zBuffer = nullptr;
    GxRasterDispose(oldColour);
    GxRasterDispose(oldZ);
    GxD9RasterExt* ext = GxD9RasterExtGet(colour);
    const GxD9FormatInfo* info = GxD9FormatInfoGet(desc.Format);
    // The size comes from the buffer Direct3D really made. SwapChainCheck compares savedWidth and
    // savedHeight with the client area to notice a resize.
    colour->width = colour->savedWidth = int32_t(desc.Width);
    colour->height = colour->savedHeight = int32_t(desc.Height);
    colour->depth = info ? info->bits : 0;
    // Keeps bits 8 to 15 of the raster format: 0x0500 is stored as 0x05.
    colour->format = uint8_t((info ? info->rasterFormat : 0) >> 8);
    // A borrowed pointer: its reference is released at the end, so it stays valid only while the
    // chain lives and must not be released through this field.
    ext->object = back;
    ext->alpha = info ? info->alpha : 0;
    ext->format = desc.Format;
    ext->window = window;
    // A non-null chain is what sends begin update and clear down their swap chain branch, and
    // keeps end update from copying.
    ext->swapChain = chain;
    camera->frameBuffer = colour;
    // Matches the back buffer's size. If creation fails the camera has no Z raster, and
    // SwapChainCheck then binds no depth surface.
    camera->zBuffer = GxRasterCreate(int32_t(desc.Width), int32_t(desc.Height), 0, gxRASTERTYPEZBUFFER);
    if (back) back->Release();  // the chain keeps its own reference
    return GX_TRUE;
}
