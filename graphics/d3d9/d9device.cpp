// The driver's device record, request handler and engine stages: open,
// start, finalize, stop and close.
#include <cstring>

#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9frame.h"
#include "d3d9/d9raster.h"
#include "d3d9/gxd3d9camera.h"
#include "graphics/gxd3d9im2d.h"
#include "graphics/gxd3d9im3d.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9state.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "d3d9/gxd3d9native.h"
#include "d3d9/d9modules.h"
#include "graphics/gxd3d9.h"
#include "d3d9/gxd3d9cpu.h"
#include "graphics/gxengine.h"
#include "graphics/gxmath.h"
#include "platform/cpu.h"
#include "platform/win32.h"

namespace {

// The single device state that the stages below change in turn: Open fills in the interface,
// adapter, mode and processor flags, Start adds the device, and GxD9DeviceStop and Close take them
// down again. GxD9DeviceStateGet hands out its address, so code elsewhere works on this same
// object and not on a copy.
GxD9DeviceState g_state;

// Filler for the standards table. It has the common signature and answers GX_FALSE, so a call to
// an entry without a driver function reports failure instead of jumping through a null pointer.
GxBool DoNothing(void*, void*, int32_t) { return GX_FALSE; }

// The register request copies this record by value, so a later change made here does not reach a
// copy already handed out.
GxDeviceRecord g_record = {
    1.0f,
    GxD9RequestHandler,
    0.0f,
    1.0f,
    GxRenderStateSet,
    GxD9RenderStateRead,
    GxD9Im2DLineRender,
    GxIm2DRenderTriangle,
    GxD9Im2DPrimitiveRender,
    GxD9Im2DIndexedRender,
    {nullptr, nullptr, nullptr, nullptr},
};

// The flush-to-zero bit of MXCSR: SSE results too small for a normal float become zero. Finalize
// sets it and GxD9DeviceStop clears it again.
const uint32_t kMxcsrFlushToZero = 0x8000;

// Adapter choice, mode count and desktop mode of open (request 0).
GxBool Open(const GxEngineOpenArgs* args) {
    GxD9DeviceState& s = g_state;
    // Null arguments are accepted and leave the window null; Start then skips its client-area
    // step.
    s.window = args ? static_cast<HWND>(args->displayID) : nullptr;
    s.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!s.d3d) return GX_FALSE;
    s.deviceType = D3DDEVTYPE_HAL;
    UINT count = s.d3d->GetAdapterCount();
    UINT adapter = 0;
    // The first adapter that reports hardware caps wins, and the successful call has already
    // filled s.caps. If adapter 0 fails and adapter 1 answers, the loop stops at 1; if none
    // answers, adapter ends equal to count.
    for (; adapter < count; ++adapter)
        if (SUCCEEDED(s.d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &s.caps))) break;
    if (adapter >= count) {
        // Undoes the creation, because a non-null s.d3d is what Start and SelectAdapter take as
        // proof of a completed open.
        s.d3d->Release();
        s.d3d = nullptr;
        return GX_FALSE;
    }
    s.adapter = adapter;
    // Direct3D counts modes one format at a time, so the total is a sum: 12, 15 and 3 modes give
    // 30.
    s.totalModeCount = int32_t(s.d3d->GetAdapterModeCount(adapter, D3DFMT_R5G6B5) +
                               s.d3d->GetAdapterModeCount(adapter, D3DFMT_X8R8G8B8) +
                               s.d3d->GetAdapterModeCount(adapter, D3DFMT_A2R10G10B10));
    s.d3d->GetAdapterDisplayMode(adapter, &s.mode);
    s.modeDepth = GxD9FormatColourDepth(s.mode.Format);
    s.modeFlags = 0;
    s.modeIndex = 0;
    // The processor is probed once here. Finalize and GxD9DeviceStop go by these flags, so both
    // depend on an earlier Open.
    s.cpu.mmx = GxD9CpuidMmx();
    s.cpu.sse = GxD9CpuidSse();
    s.cpu.sse2 = GxD9CpuidSse2();
    s.cpu.amd3DNow = GxD9Cpuid3DNow();
    return GX_TRUE;
}

// Releases the interface but not a device that still exists, so the stop request has to come
// first. Closing twice does no harm to s.d3d, which is nulled after its release.
GxBool Close() {
    GxD9DisplayModeListFree();
    if (g_state.d3d) g_state.d3d->Release();
    g_state.d3d = nullptr;
    return GX_TRUE;
}

// Creates the Direct3D device for the chosen mode and window (hardware vertex processing when offered) and
// opens the device-side modules; GX_FALSE, with the device stopped again, when creation or a module fails.
GxBool Start() {
    GxD9DeviceState& s = g_state;
    // Needs a completed Open, and refuses while a device exists; a second CreateDevice would
    // overwrite the pointer and leak the first device.
    if (!s.d3d || s.device) return GX_FALSE;
    D3DDISPLAYMODE desktop{};
    s.d3d->GetAdapterDisplayMode(s.adapter, &desktop);
    // Clear first, then fill, then set the window and flags: in this order nothing from an earlier
    // start survives, and the two fields set last hold whatever the fill does.
    std::memset(&s.present, 0, sizeof(s.present));
    GxD9PresentParamsFill(&s.mode, s.modeFlags, desktop.Format);
    s.present.hDeviceWindow = s.window;
    s.present.Flags = 0;
    // Read again because SelectAdapter may have changed the adapter since Open, and to bring back
    // the capability bit that the next step may have cleared in an earlier start.
    s.d3d->GetDeviceCaps(s.adapter, s.deviceType, &s.caps);
    D3DADAPTER_IDENTIFIER9 id;
    // On one particular adapter, matched by vendor and device id, the stream-offset capability is
    // withdrawn from the stored caps, so code that consults GxD9DeviceCapsGet sees it as not
    // offered.
    if (SUCCEEDED(s.d3d->GetAdapterIdentifier(s.adapter, 0, &id)) && id.VendorId == 0x1002 && id.DeviceId == 0x5157)
        s.caps.DevCaps2 &= ~DWORD(D3DDEVCAPS2_STREAMOFFSET);
    // Software processing is the fallback. The pure-device flag is added only together with
    // hardware vertex processing: with both capability bits set the result is hardware plus pure,
    // with the transform bit alone plain hardware.
    DWORD behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (s.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
        behaviour = (s.caps.DevCaps & D3DDEVCAPS_PUREDEVICE)
                        ? (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE)
                        : D3DCREATE_HARDWARE_VERTEXPROCESSING;
    // On failure the pointer is nulled explicitly, so that the test at the top of this function
    // lets a later start try again.
    if (FAILED(s.d3d->CreateDevice(s.adapter, s.deviceType, s.window, behaviour, &s.present, &s.device))) {
        s.device = nullptr;
        s.started = GX_FALSE;
        return GX_FALSE;
    }
    RECT client;
    // A client rectangle starts at 0,0, so right and bottom are its width and height. From here on
    // s.mode holds the size of the window's drawing area, which may differ from the chosen display
    // mode.
    if (s.window && GetClientRect(s.window, &client)) {
        s.mode.Width = UINT(client.right);
        s.mode.Height = UINT(client.bottom);
    }
    GxD9MainSurfacesFetch();
    GxD9BindStartReset();
    // The device-side modules; a module that cannot open fails the start.
    GxBool ok = GxD9RasterListOpen();
    // The call stands before "&& ok", so it runs even after an earlier module has failed.
    // GxD9DeviceStop can then close the whole set without knowing which one failed.
    ok = GxD9Im2DOpen() && ok;
    ok = GxD9StateModuleStart() && ok;
    ok = GxD9VertexBuffersOpen() && ok;
    if (!ok) {
        GxD9DeviceStop(nullptr, nullptr, 0);
        return GX_FALSE;
    }
    // Set last, once the modules are open; from now on UseMode refuses to change the mode.
    s.started = GX_TRUE;
    return GX_TRUE;
}

// Sets up floating-point behaviour and installs the maths routines that suit the processor flags
// from Open. The control registers belong to the calling thread, so this has to run on the thread
// that does the maths.
GxBool Finalize() {
    GxD9DeviceState& s = g_state;
    GxX87SinglePrecisionSave();
    if (s.cpu.sse) PlatformSetMxcsr(PlatformGetMxcsr() | kMxcsrFlushToZero);
    GxMatrixInstallMultiplyRoutine(GxX87MatrixProduct);
    // Three choices: SSE with SSE2 and without 3DNow! takes the B routines, other SSE processors
    // the A routines, the rest the x87 ones. A processor with SSE, SSE2 and 3DNow! therefore gets
    // A.
    if (s.cpu.sse && s.cpu.sse2 && !s.cpu.amd3DNow) {
        GxV3dInstallTransformRoutines(GxD9SseTransformPointB, GxD9SseTransformPointsB, GxD9SseTransformVectorB,
                                      GxD9SseTransformVectorsB);
    } else if (s.cpu.sse) {
        GxV3dInstallTransformRoutines(GxD9SseTransformPointA, GxD9SseTransformPointsA, GxD9SseTransformVectorA,
                                      GxD9SseTransformVectorsA);
    } else {
        GxV3dInstallTransformRoutines(GxX87MapPoint, GxX87MapPoints, GxX87MapVector, GxX87MapVectors);
    }
    return GX_TRUE;
}

// Request 7: the mode at `index` of the existing list becomes current.
GxBool UseMode(int32_t index) {
    GxD9DeviceState& s = g_state;
    // Refused after a start, since the device was created from the old mode. The list is not built
    // here, so a mode count or mode info request must have built it before.
    if (s.started || index < 0 || index >= s.modeCount) return GX_FALSE;
    const GxD9DisplayModeEntry& e = s.modeList[index];
    s.mode.Width = e.width;
    s.mode.Height = e.height;
    s.mode.RefreshRate = e.refreshRate;
    s.mode.Format = e.format;
    s.modeFlags = e.flags;
    s.modeDepth = GxD9FormatColourDepth(e.format);
    s.modeIndex = index;
    return GX_TRUE;
}

GxBool ModeInfo(GxDisplayModeInfo* info, int32_t index) {
    GxD9DeviceState& s = g_state;
    // Built on first use and ahead of the range check, because the check needs the modeCount that
    // goes with the list.
    if (!s.modeList) GxD9DisplayModeListBuild();
    if (!info || index < 0 || index >= s.modeCount) return GX_FALSE;
    const GxD9DisplayModeEntry& e = s.modeList[index];
    info->width = int32_t(e.width);
    info->height = int32_t(e.height);
    info->depth = GxD9FormatColourDepth(e.format);
    info->flags = int32_t(e.flags);
    info->refreshRate = int32_t(e.refreshRate);
    info->format = GxD9FormatRasterFormat(e.format);
    return GX_TRUE;
}

// Makes another adapter current, with its desktop mode as the starting mode. The list is rebuilt
// at the end because mode indices belong to one adapter; an index obtained earlier must be looked
// up anew.
GxBool SelectAdapter(int32_t index) {
    GxD9DeviceState& s = g_state;
    if (!s.d3d || index < 0 || UINT(index) >= s.d3d->GetAdapterCount()) return GX_FALSE;
    s.adapter = UINT(index);
    s.totalModeCount = int32_t(s.d3d->GetAdapterModeCount(s.adapter, D3DFMT_R5G6B5) +
                               s.d3d->GetAdapterModeCount(s.adapter, D3DFMT_X8R8G8B8) +
                               s.d3d->GetAdapterModeCount(s.adapter, D3DFMT_A2R10G10B10));
    D3DDISPLAYMODE desktop{};
    s.d3d->GetAdapterDisplayMode(s.adapter, &desktop);
    s.mode.Width = desktop.Width;
    s.mode.Height = desktop.Height;
    s.mode.RefreshRate = desktop.RefreshRate;
    s.mode.Format = desktop.Format;
    GxD9DisplayModeListBuild();
    return GX_TRUE;
}

}  // namespace

GxD9DeviceState* GxD9DeviceStateGet() { return &g_state; }

GxDeviceRecord* GxD9DeviceRecordGet() { return &g_record; }

D3DCAPS9* GxD9DeviceCapsGet() { return &g_state.caps; }

void GxD9StencilClearSet(uint32_t value) { g_state.stencilClear = value; }

// These three go through the engine's memory hooks, so GxEngineInstance must exist, and a block
// obtained here must be given back through GxD9Free.
void* GxD9Alloc(size_t size, uint32_t hint) { return GxEngineInstance->memoryHooks.allocate(size, hint); }
void* GxD9Resize(void* block, size_t size, uint32_t hint) {
    return GxEngineInstance->memoryHooks.resize(block, size, hint);
}
void GxD9Free(void* block) {
    if (block) GxEngineInstance->memoryHooks.release(block);
}

// Looks up the current render target 0 and depth surface, so it must run while the device's own
// surfaces are bound, as they are right after creation.
void GxD9MainSurfacesFetch() {
    GxD9DeviceState& s = g_state;
    s.backBuffer = nullptr;
    s.depthSurface = nullptr;
    if (!s.device) return;
    // The getter adds a reference, which is dropped at once: the stored pointer is borrowed and
    // lives as long as the device keeps the surface. That is why GxD9DeviceStop nulls it without a
    // Release.
    if (SUCCEEDED(s.device->GetRenderTarget(0, &s.backBuffer)) && s.backBuffer) s.backBuffer->Release();
    if (SUCCEEDED(s.device->GetDepthStencilSurface(&s.depthSurface)) && s.depthSurface)
        s.depthSurface->Release();
    else
        s.depthSurface = nullptr;
}

// Counts stored bits and not colour bits, so X8R8G8B8 gives 32 and X1R5G5B5 gives 16. An unlisted
// format gives 0.
int32_t GxD9FormatColourDepth(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A2R10G10B10: return 32;
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: return 16;
        default: return 0;
    }
}

// A8R8G8B8 and A2R10G10B10 share one code, so the mapping cannot be reversed. An unlisted format
// gives 0.
int32_t GxD9FormatRasterFormat(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_A2R10G10B10: return 0x500;
        case D3DFMT_X8R8G8B8: return 0x600;
        case D3DFMT_R5G6B5: return 0x200;
        case D3DFMT_X1R5G5B5: return 0xA00;
        case D3DFMT_A1R5G5B5: return 0x100;
        default: return 0;
    }
}

void GxD9StandardsFill(GxStandardFunction* functions, int32_t length) {
    if (!functions) return;
    // The whole table gets the filler first, so entries the list below does not name stay
    // callable.
    for (int32_t i = 0; i < length; ++i) functions[i] = DoNothing;
    struct Slot {
        int32_t index;
        GxStandardFunction fn;
    };
    const Slot slots[] = {
        {gxSTDCAMERABEGINUPDATE, GxD9CameraBeginUpdate},
        {gxSTDRGBTOPIXEL, GxD9ColourToPixel},
        {gxSTDPIXELTORGB, GxD9PixelToColour},
        {gxSTDRASTERCREATE, GxD9RasterCreate},
        {gxSTDRASTERDESTROY, GxD9RasterDispose},
        {gxSTDIMAGEGETRASTER, GxD9ImageFillFromRaster},
        {gxSTDRASTERSETIMAGE, GxD9RasterFillFromImage},
        {gxSTDTEXTURESETRASTER, GxD9TextureAttachRaster},
        {gxSTDIMAGEFINDRASTERFORMAT, GxD9ImageBestRasterFormat},
        {gxSTDCAMERAENDUPDATE, GxD9CameraEndUpdate},
        {gxSTDSETRASTERCONTEXT, GxD9RasterTargetSet},
        {gxSTDRASTERSUBRASTER, GxD9SubRasterSet},
        {gxSTDRASTERCLEARRECT, GxD9RasterClearRect},
        {gxSTDRASTERCLEAR, GxD9RasterClearAll},
        {gxSTDRASTERLOCK, GxD9RasterOpenPixels},
        {gxSTDRASTERUNLOCK, GxD9RasterClosePixels},
        {gxSTDRASTERRENDER, GxD9RasterBlitUnscaled},
        {gxSTDRASTERRENDERSCALED, GxD9RasterBlit},
        {gxSTDRASTERRENDERFAST, GxD9RasterBlitOpaque},
        {gxSTDRASTERSHOWRASTER, GxD9RasterPresent},
        {gxSTDCAMERACLEAR, GxD9CameraClear},
        {gxSTDRASTERLOCKPALETTE, GxD9RasterOpenPalette},
        {gxSTDRASTERUNLOCKPALETTE, GxD9RasterClosePalette},
        {gxSTDNATIVETEXTUREGETSIZE, GxD9TextureChunkSize},
        {gxSTDNATIVETEXTUREREAD, GxD9TextureChunkRead},
        {gxSTDNATIVETEXTUREWRITE, GxD9TextureChunkWrite},
        {gxSTDRASTERGETMIPLEVELS, GxD9RasterLevelCount},
    };
    // A caller with a shorter table gets the functions that fit; an index at or past length is
    // skipped and not written.
    for (const Slot& slot : slots)
        if (slot.index < length && slot.fn) functions[slot.index] = slot.fn;
}

// Also serves as the clean-up of a failed Start and copes with a missing device: the flags and
// registers are reset either way, and the module closes are skipped.
GxBool GxD9DeviceStop(void*, void*, int32_t) {
    GxD9DeviceState& s = g_state;
    s.started = GX_FALSE;
    GxD9DisplayModeListFree();
    GxX87ControlRestore();
    if (s.cpu.sse) PlatformSetMxcsr(PlatformGetMxcsr() & ~kMxcsrFlushToZero);
    if (s.device) {
        // The modules let go of their resources before the device's own reference is released,
        // since those resources were made from that device.
        GxD9BindStop();
        GxD9RasterListClose();
        GxD9VertexBuffersClose();
        GxD9Im2DClose();
        GxD9Im3DBuffersRelease();
        s.device->Release();
    }
    s.device = nullptr;
    s.backBuffer = nullptr;
    s.depthSurface = nullptr;
    s.sceneBegun = GX_FALSE;
    s.camera = nullptr;
    return GX_TRUE;
}

// Single entry for the engine's requests. Open reads its arguments from in, the queries write
// through out, and number carries an index, a length or a flag. An unknown request or a missing
// out answers GX_FALSE.
GxBool GxD9RequestHandler(GxDeviceRecord*, int32_t request, void* out, void* in, int32_t number) {
    GxD9DeviceState& s = g_state;
    switch (request) {
        case gxDEVICEOPEN: return Open(static_cast<const GxEngineOpenArgs*>(in));
        case gxDEVICECLOSE: return Close();
        case gxDEVICESTART: return Start();
        case gxDEVICESTOP: return GxD9DeviceStop(out, in, number);
        case gxDEVICEREGISTER:
            if (!out) return GX_FALSE;
            *static_cast<GxDeviceRecord*>(out) = g_record;
            return GX_TRUE;
        case gxDEVICEGETNUMMODES:
            if (!out) return GX_FALSE;
            if (!s.modeList) GxD9DisplayModeListBuild();
            *static_cast<int32_t*>(out) = s.modeCount;
            return GX_TRUE;
        case gxDEVICEGETMODEINFO: return ModeInfo(static_cast<GxDisplayModeInfo*>(out), number);
        case gxDEVICEUSEMODE: return UseMode(number);
        case gxDEVICEFOCUS:
            if (!s.device) return GX_FALSE;
            // A windowed device needs no help with focus, so this succeeds without touching the
            // window; a full-screen one is hidden or restored.
            if (s.present.Windowed) return GX_TRUE;
            ShowWindow(s.window, number ? SW_RESTORE : SW_HIDE);
            return GX_TRUE;
        case gxDEVICEGETMODE:
            if (!out) return GX_FALSE;
            *static_cast<int32_t*>(out) = s.modeIndex;
            return GX_TRUE;
        case gxDEVICESTANDARDS: GxD9StandardsFill(static_cast<GxStandardFunction*>(out), number); return GX_TRUE;
        case gxDEVICEGETTEXMEMSIZE:
            if (!out || !s.device) return GX_FALSE;
            *static_cast<int32_t*>(out) = int32_t(s.device->GetAvailableTextureMem());
            return GX_TRUE;
        case gxDEVICEGETNUMSUBSYSTEMS:
            if (!out || !s.d3d) return GX_FALSE;
            *static_cast<int32_t*>(out) = int32_t(s.d3d->GetAdapterCount());
            return GX_TRUE;
        case gxDEVICEGETSUBSYSTEMINFO: {
            if (!out || !s.d3d) return GX_FALSE;
            D3DADAPTER_IDENTIFIER9 id;
            if (FAILED(s.d3d->GetAdapterIdentifier(UINT(number), 0, &id))) return GX_FALSE;
            // The caller's buffer holds gxSUBSYSTEMNAMESIZE bytes: copy no more.
            char* name = static_cast<char*>(out);
            // The limit leaves room for the terminator: a description that fills the buffer is cut
            // to gxSUBSYSTEMNAMESIZE - 1 characters and still ends in a zero byte.
            const size_t length = strnlen(id.Description, gxSUBSYSTEMNAMESIZE - 1);
            std::memcpy(name, id.Description, length);
            name[length] = '\0';
            return GX_TRUE;
        }
        case gxDEVICEGETCURRENTSUBSYSTEM:
            if (!out) return GX_FALSE;
            *static_cast<int32_t*>(out) = int32_t(s.adapter);
            return GX_TRUE;
        case gxDEVICESETSUBSYSTEM: return SelectAdapter(number);
        case gxDEVICEFINALIZESTART: return Finalize();
        case gxDEVICEGETMAXTEXTURESIZE:
            if (!out) return GX_FALSE;
            *static_cast<int32_t*>(out) = int32_t(
                s.caps.MaxTextureWidth > s.caps.MaxTextureHeight ? s.caps.MaxTextureWidth : s.caps.MaxTextureHeight);
            return GX_TRUE;
        case gxDEVICEGETID:
            if (!out) return GX_FALSE;
            *static_cast<uint16_t*>(out) = 2;
            return GX_TRUE;
        default: return GX_FALSE;
    }
}

// Passes the registration's result on unchanged, so a failed raster extension fails the attach.
GxBool GxD9DriverAttach() { return GxD9RasterExtensionRegister(); }
