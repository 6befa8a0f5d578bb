// The Direct3D 9 driver of the graphics library.
//
// The core reaches the driver only through its device record (gxdevice.h):
// GxD9RequestHandler answers the numbered requests of the engine stages
// (open, start, stop, close), the display-mode and adapter queries and the
// hand-over of the standard functions. The driver owns one Direct3D object
// and at most one device, the chosen adapter, the current display mode, the
// present parameters and a copy of the device capabilities; everything else
// in the driver reads them from the one GxD9DeviceState.
//
// Open counts the adapter's modes and takes the desktop mode as current;
// the mode list (the desktop mode for windowed use, then the full-screen
// modes of R5G6B5, X8R8G8B8 and A2R10G10B10 with duplicate refresh rates
// folded) is built on first demand. Start fills the present parameters from
// the chosen mode (back-buffer format, depth-stencil format by what the
// adapter accepts, vertex processing by the caps) and creates the device.
// Finalize sets the x87 unit to single precision, turns on flush-to-zero
// with SSE and installs the transform routines for the processor: the SSE
// sets A and B of gxd3d9cpu.h, or the library's own without SSE.
//
// Every frame runs scene begin (which notices a lost device and resets it
// when it can: release step, Reset, restore sequence), clears, drawing and
// present; a lost device is restored as soon as the device allows it.
//
// Setting up a program that draws through this driver: the world plug-in
// and immediate-mode 3D take their device parts from the driver, installed
// by whoever starts the library, in this order:
//   GxEngineInit(...);
//   GpWorldSetDeviceHooks(GpD9WorldDeviceHooks());   // gxd3d9pipes.h
//   GxIm3DSetDeviceNodes(GxD9Im3DDeviceNodes());     // gxd3d9im3d.h
//   GpWorldPluginAttach(); ... other plug-ins ...
//   GxEngineOpen(...); GxEngineStart();
// The world hooks must be set before GpWorldPluginAttach (they attach the
// driver's world part and make the default sector and atomic pipelines);
// the Im3D nodes before GxEngineStart (the module takes them when it
// opens). Without them the default pipelines only record and Im3D has no
// device nodes. After GxEngineFinish, GpWorldSetDeviceHooks(nullptr) and
// GxIm3DSetDeviceNodes(nullptr) put the library back as it was.
#pragma once
#include "graphics/gxdevice.h"
#include "graphics/gxmath.h"
#include "platform/d3d9.h"

// Processor features found at open: four booleans.
struct GxD9CpuFeatures {
    int32_t mmx, sse, sse2, amd3DNow;
};

// One entry of the display-mode list.
struct GxD9DisplayModeEntry {
    uint32_t width, height, refreshRate;
    D3DFORMAT format;
    uint32_t flags;  // bit 0: full screen
};

// The driver's static state.
struct GxD9DeviceState {
    HWND window;
    IDirect3D9* d3d;
    UINT adapter;
    D3DDEVTYPE deviceType;
    IDirect3DDevice9* device;  // null while not started
    D3DCAPS9 caps;
    int32_t totalModeCount;
    // The current mode.
    D3DDISPLAYMODE mode;
    int32_t modeDepth;
    uint32_t modeFlags;
    int32_t modeIndex;
    // The mode list, built on first demand.
    GxD9DisplayModeEntry* modeList;
    int32_t modeCount;
    int32_t zDepth;  // 16 or 32 (0: no depth buffer)
    GxBool stencil;  // the depth-stencil format has stencil bits
    GxBool started;
    D3DPRESENT_PARAMETERS present;
    IDirect3DSurface9* backBuffer;    // non-owning
    IDirect3DSurface9* depthSurface;  // non-owning
    GxBool sceneBegun;
    GxCamera* camera;
    GxBool backBufferCopy;
    uint32_t stencilClear;
    GxD9CpuFeatures cpu;
    D3DMATRIX view, projection;
};

// The one driver state.
GxD9DeviceState* GxD9DeviceStateGet();

// The request handler of the device record.
GxBool GxD9RequestHandler(GxDeviceRecord* device, int32_t request, void* out, void* in, int32_t number);
// Fills `length` standard-function slots (slots 0 and 22 do nothing).
void GxD9StandardsFill(GxStandardFunction* functions, int32_t length);
// Request 3: releases the device and the device-side modules; TRUE.
GxBool GxD9DeviceStop(void* out, void* in, int32_t number);
// The caps copy taken at open and start.
D3DCAPS9* GxD9DeviceCapsGet();
// The stencil value that camera clears write.
void GxD9StencilClearSet(uint32_t value);

// Colour depth of a display format: 32, 16 or 0.
int32_t GxD9FormatColourDepth(D3DFORMAT format);
// Library raster format of a display format (0x500, 0x600, 0x200, 0xA00, 0x100 or 0).
int32_t GxD9FormatRasterFormat(D3DFORMAT format);

// Builds (or rebuilds) the display-mode list for the current adapter.
void GxD9DisplayModeListBuild();
// Frees the mode list (count 0).
void GxD9DisplayModeListFree();
// Fills the present parameters, the Z depth and the stencil flag for a mode.
void GxD9PresentParamsFill(const D3DDISPLAYMODE* mode, uint32_t modeFlags, D3DFORMAT desktopFormat);
