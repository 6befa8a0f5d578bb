// Test controls of the platform's Direct3D 9 device (d3d9.h).
//
// The device is a stand-in: nothing reaches a display. Tests choose what the
// machine looks like (adapters, desktop and full-screen modes, capabilities,
// the formats each adapter accepts, video memory), inject faults (a lost
// device, failing creations, locks, resets and other calls), and read back
// what the device did: the pixels of any surface, the last presented frame,
// the draw calls with the states in force, and how often each method ran.
// Every draw record is self-contained (vertices copied out of their buffers,
// indices rebased, all states copied) so that a rasterizer can replay it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9.h"

namespace ksd3d {

// One adapter of the stand-in machine.
struct AdapterConfig {
    D3DADAPTER_IDENTIFIER9 identifier;           // Description, VendorId, DeviceId ...
    D3DDISPLAYMODE desktop;                      // the desktop (windowed) mode
    std::vector<D3DDISPLAYMODE> modes;           // full-screen modes, any formats
    D3DCAPS9 caps;                               // what GetDeviceCaps answers
    bool capsFail = false;                       // GetDeviceCaps answers INVALIDCALL
    std::vector<D3DFORMAT> textureFormats;       // CheckDeviceFormat for plain and texture use
    std::vector<D3DFORMAT> renderTargetFormats;  // ... with D3DUSAGE_RENDERTARGET
    std::vector<D3DFORMAT> depthFormats;         // ... with D3DUSAGE_DEPTHSTENCIL (and depth match)
    bool autoGenMipmap = true;                   // false: D3DOK_NOAUTOGEN for AUTOGENMIPMAP checks
    bool alphaBackBuffer = true;                 // CheckDeviceType(X8R8G8B8 -> A8R8G8B8)
    bool strictDepthMatch = false;               // depth only with colour of the same bit count
    uint64_t videoMemory = 256u << 20;           // bytes for default-pool resources
};

struct Config {
    bool available = true;  // false: Direct3DCreate9 answers null
    std::vector<AdapterConfig> adapters;
};

// A capable adapter: hardware T&L, pure device, stream offsets, automatic mip
// maps, 4096-texel textures, 8 lights, vertex and pixel shaders 2.0.
D3DCAPS9 DefaultCaps();
// One such adapter on a 1024x768 X8R8G8B8 desktop with full-screen modes
// 640x480, 800x600, 1024x768 in R5G6B5 and X8R8G8B8 at 60 and 75 Hz.
AdapterConfig DefaultAdapter();
Config DefaultConfig();
// The configuration Direct3DCreate9 and every later query use.
void SetConfig(const Config& config);
Config& CurrentConfig();
// Back to DefaultConfig, no faults pending, window sizes forgotten.
void ResetAll();

// Injected failures. Each pending fault makes the next `count` calls of that
// kind answer `code` (the call has no other effect).
enum class Fault {
    CreateDevice,    // IDirect3D9::CreateDevice
    CreateResource,  // any Create* of the device
    Lock,            // LockRect and buffer Lock
    Reset,
    Present,
    BeginScene,
    SetTransform,
    SetLight,
    LightEnable,
    SetRenderTarget,
    CreateSwapChain,
    ValidateDevice,  // IDirect3DDevice9::ValidateDevice
};
void FailNext(Fault kind, HRESULT code, int count = 1);
void ClearFaults();

// Device loss. Lost: TestCooperativeLevel and Present answer DEVICELOST and
// Reset answers DEVICELOST. NotReset: TestCooperativeLevel answers
// DEVICENOTRESET and Reset may succeed. A successful Reset makes it Ok.
enum class DeviceState { Ok, Lost, NotReset };
void SetDeviceState(IDirect3DDevice9* device, DeviceState state);
DeviceState GetDeviceState(IDirect3DDevice9* device);
// The behaviour flags the device was created with.
DWORD BehaviourFlags(IDirect3DDevice9* device);

// The client size the device takes for a window when present parameters ask
// for a zero back-buffer size. Without a size set here, a window of the
// Windows stand-in answers its client rectangle; anything else 640 x 480.
void SetWindowClientSize(HWND window, UINT width, UINT height);

// A surface read back as 32-bit A8R8G8B8 values, row after row.
struct Image {
    UINT width = 0, height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;  // the surface's own format
    std::vector<D3DCOLOR> argb;
    D3DCOLOR At(UINT x, UINT y) const { return argb[size_t(y) * width + x]; }
};
// Reads any colour surface (not while it is locked). False for depth formats
// and formats without a colour meaning (bump maps, compressed blocks).
bool ReadSurface(IDirect3DSurface9* surface, Image* out);
// Reads a depth-stencil surface: depth in 0..1 and stencil per pixel.
bool ReadDepthStencil(IDirect3DSurface9* surface, std::vector<float>* depth, std::vector<uint8_t>* stencil);
// The frame the last successful Present showed (the back buffer's content);
// false when that present kept no frame.
bool LastPresented(IDirect3DDevice9* device, Image* out);
// Whether each Present keeps a copy of its frame for LastPresented (true
// until set). A program that reads no frame back turns it off, and a
// present then copies nothing (a windowed backend, which shows each frame,
// still gets it).
void SetKeepPresentedFrames(bool keep);
bool KeepPresentedFrames();
UINT PresentCount(IDirect3DDevice9* device);
// The oldest live device that presents into window (its device window, else
// its focus window), or null; no reference is added. The movie player
// shows its pictures through it.
IDirect3DDevice9* DeviceOfWindow(HWND window);

// Pixel formats: bits per pixel (0 when unknown), colour conversion of one
// pixel to and from A8R8G8B8 (false for formats without a colour meaning).
UINT FormatBits(D3DFORMAT format);
bool FormatHasAlpha(D3DFORMAT format);
bool PixelToArgb(D3DFORMAT format, const void* pixel, D3DCOLOR* argb);
bool ArgbToPixel(D3DFORMAT format, D3DCOLOR argb, void* pixel);

// One draw call with everything a rasterizer needs to replay it.
struct DrawRecord {
    enum Kind { Primitive, IndexedPrimitive, PrimitiveUP, IndexedPrimitiveUP } kind;
    D3DPRIMITIVETYPE type;
    UINT primitiveCount;
    // The arguments as given.
    INT baseVertex;
    UINT minIndex, numVertices, startIndex, startVertex;
    // Vertex input: an FVF (declaration empty) or a declaration.
    DWORD fvf;
    std::vector<D3DVERTEXELEMENT9> declaration;
    // Vertices 0..vertexCount-1 of the draw, copied per stream (stride bytes
    // each); vertex 0 is the first vertex the draw can reach.
    UINT vertexCount;
    struct Stream {
        bool bound;
        UINT stride;
        std::vector<uint8_t> bytes;
    } streams[4];
    // Indexed draws: the vertex of each index, relative to vertex 0 above.
    std::vector<uint32_t> indices;
    // States in force.
    DWORD renderStates[KS_D3D_RENDERSTATE_COUNT];
    DWORD stageStates[KS_D3D_STAGE_COUNT][KS_D3D_STAGESTATE_COUNT];
    DWORD samplerStates[KS_D3D_STAGE_COUNT][KS_D3D_SAMPLERSTATE_COUNT];
    IDirect3DBaseTexture9* textures[KS_D3D_STAGE_COUNT];  // identities only (no reference held)
    D3DMATRIX world, view, projection, textureTransforms[8];
    D3DVIEWPORT9 viewport;
    RECT scissor;                     // used while D3DRS_SCISSORTESTENABLE is TRUE
    IDirect3DSurface9* renderTarget;  // identity of target 0
    IDirect3DSurface9* depthStencil;  // identity or null
    D3DMATERIAL9 material;
    std::vector<std::pair<DWORD, D3DLIGHT9>> lights;  // the enabled lights by index
    IDirect3DVertexShader9* vertexShader;
    IDirect3DPixelShader9* pixelShader;
    std::vector<float> vertexConstants;  // c0.. when a vertex shader is bound
    UINT texturePalette;
    bool inScene;
};
// The draws since the last ClearDraws, oldest first. A device keeps at most
// kMaxDrawRecords: past that the older half is dropped, so a long run that
// never clears does not grow without bound.
const size_t kMaxDrawRecords = 16384;
const std::vector<DrawRecord>& Draws(IDirect3DDevice9* device);
void ClearDraws(IDirect3DDevice9* device);
// How many records every device keeps from now on (kMaxDrawRecords until
// set): past the limit the older records are dropped down to half of it and
// their memory serves the next draws. 0 keeps none: a program that reads no
// records has its draws checked and drawn without copying anything.
void SetDrawRecordLimit(size_t limit);
size_t DrawRecordLimit();

// How often each device method ran (by its name, e.g. "SetRenderState").
UINT CallCount(IDirect3DDevice9* device, const std::string& method);
void ClearCallCounts(IDirect3DDevice9* device);

// Objects of the stand-in alive now (Direct3D objects, devices, resources).
int LiveObjectCount();
// The reference count of any stand-in object (without changing it).
ULONG RefCount(IUnknown* object);
// Bytes of default-pool memory the device holds now.
uint64_t DefaultPoolBytes(IDirect3DDevice9* device);

}  // namespace ksd3d
