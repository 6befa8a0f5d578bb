// Scene begin, present, and the release-reset-restore sequence.
#include "d3d9/gxd3d9frame.h"

#include "graphics/gxd3d9bind.h"
#include "d3d9/d9modules.h"
#include "graphics/gxd3d9im2d.h"
#include "graphics/gxd3d9im3d.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9state.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "graphics/gxmemory.h"

namespace {}  // namespace

// Keeps the Direct3D 9 device usable from frame to frame. A scene begins once the device answers
// as ready, and a device that can be reset is taken through release, Reset and restore on the way.
// Presenting closes the scene, shows the back buffer or a raster's own swap chain, and resets when
// the sync interval changes or a lost device is ready again. The release half must run before a
// Reset and the restore half after a successful one, both working on the shared device state.
GxBool GxD9VideoMemoryRelease() {
    GxD9DeviceState& s = S();
    GxD9BindCachesReset();
    GxD9TransformCacheReset();
    GxD9UnbindAll();
    // Direct3D 9 does not accept a null target in slot 0, so it goes back to the back buffer;
    // slots 1 to 3 can be emptied.
    GxD9RenderSurfaceBind(0, s.backBuffer);
    for (int32_t i = 1; i < 4; ++i)
        if (GxD9BindCacheGet()->renderTargets[i]) GxD9RenderSurfaceBind(i, nullptr);
    GxD9DepthSurfaceBind(s.depthSurface);
    // Reset fails while default-pool resources still exist, so their owners let go of them here.
    GxD9Im2DClose();
    GxD9Im3DBuffersLose();
    GxD9DynamicBuffersRelease();
    GxD9RasterListRelease();
    GxBlockPoolTrimAll();
    return GX_TRUE;
}

GxBool GxD9VideoMemoryRestore() {
    GxD9DeviceState& s = S();
    // Comes first because the cache entries below are filled from these surfaces.
    GxD9MainSurfacesFetch();
    // The device's bindings are back at their defaults after a Reset.
    GxD9BindCacheGet()->renderTargets[0] = s.backBuffer;
    for (int32_t i = 1; i < 4; ++i) GxD9BindCacheGet()->renderTargets[i] = nullptr;
    GxD9BindCacheGet()->depthSurface = s.depthSurface;
    GxBool ok = GxD9RasterListRestore();
    // The call stands left of && so that it runs even when the rasters failed.
    ok = GxD9DynamicBuffersRestore() && ok;
    if (ok) ok = GxD9RenderStateRestore();
    int32_t count = 0;
    // Reset drops the device's lights, so they are sent again from the table.
    GxD9LightEntry* lights = GxD9LightTable(&count);
    for (int32_t i = 0; i < count; ++i) {
        if (FAILED(s.device->SetLight(DWORD(i), &lights[i].light))) ok = GX_FALSE;
        if (FAILED(s.device->LightEnable(DWORD(i), lights[i].enabled))) ok = GX_FALSE;
    }
    // Immediate mode reopens whatever happened to the lights.
    ok = GxD9Im2DOpen() && ok;
    ok = GxD9Im3DBuffersRestore() && ok;
    // Called even when a step above failed.
    void (*notify)() = GxD9ResetNotifyGet();
    if (notify) notify();
    return ok;
}

// The result is that of Reset alone.
HRESULT GxD9DeviceReset() {
    GxD9DeviceState& s = S();
    GxD9VideoMemoryRelease();
    HRESULT hr = s.device->Reset(&s.present);
    if (SUCCEEDED(hr)) GxD9VideoMemoryRestore();
    return hr;
}

GxBool GxD9SceneBegin() {
    GxD9DeviceState& s = S();
    if (!s.device) return GX_FALSE;
    HRESULT hr = s.device->TestCooperativeLevel();
    // A device that is still lost takes the other branch, which releases nothing.
    if (hr == D3DERR_DEVICENOTRESET) {
        GxD9VideoMemoryRelease();
        hr = s.device->Reset(&s.present);
        if (hr == D3DERR_INVALIDCALL) {
            if (!s.present.Windowed) {
                s.sceneBegun = GX_FALSE;
                return GX_FALSE;
            }
            // Windowed: the desktop may have changed format meanwhile.
            D3DDISPLAYMODE desktop{};
            s.d3d->GetAdapterDisplayMode(s.adapter, &desktop);
            s.mode.Format = desktop.Format;
            s.present.BackBufferFormat = desktop.Format;
            s.modeDepth = GxD9FormatColourDepth(desktop.Format);
            hr = s.device->Reset(&s.present);
        }
        if (FAILED(hr)) {
            s.sceneBegun = GX_FALSE;
            return GX_FALSE;
        }
        GxD9VideoMemoryRestore();
    } else if (FAILED(hr)) {
        s.sceneBegun = GX_FALSE;
        return GX_FALSE;
    }
    if (s.sceneBegun) return GX_TRUE;
    if (FAILED(s.device->BeginScene())) return GX_FALSE;
    s.sceneBegun = GX_TRUE;
    return GX_TRUE;
}

GxBool GxD9RasterPresent(void* rasterV, void*, int32_t flags) {
    GxD9DeviceState& s = S();
    if (!s.device) return GX_FALSE;
    // Direct3D needs EndScene before Present.
    if (s.sceneBegun) {
        s.device->EndScene();
        s.sceneBegun = GX_FALSE;
    }
    HRESULT last = D3D_OK;
    UINT wanted = (flags & 1) ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    // The interval is part of the present parameters, so changing it takes a Reset: with flags 1
    // and IMMEDIATE stored it becomes ONE, while with ONE stored nothing happens.
    if (((flags & 1) && s.present.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE) ||
        (!(flags & 1) && s.present.PresentationInterval == D3DPRESENT_INTERVAL_ONE)) {
        s.present.PresentationInterval = wanted;
        GxD9DeviceReset();
    }
    GxD9RasterExt* ext = rasterV ? GxD9RasterExtGet(GxRasterGetTopLevel(static_cast<GxRaster*>(rasterV))) : nullptr;
    if (ext && ext->swapChain)
        last = ext->swapChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
    else
        last = s.device->Present(nullptr, nullptr, nullptr, nullptr);
    if (last == D3DERR_DEVICELOST) {
        last = s.device->TestCooperativeLevel();
        if (last == D3DERR_DEVICENOTRESET) last = GxD9DeviceReset();
    }
    GxD9DynamicBuffersAdvance();
    return SUCCEEDED(last) ? GX_TRUE : GX_FALSE;
}
