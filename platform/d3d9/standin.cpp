// Test controls of the stand-in device: the machine's configuration, fault
// injection, window sizes and read-back.
#include <cstring>
#include <map>

#include "d3d9/objects.h"
#include "platform/win32.h"

namespace ksd3d {

namespace {

// Holds the settings a test can change and the functions it uses to look inside a device.
// Configuration, pending faults and window sizes are function-local statics, built on first use
// and shared by the whole process, not kept per device. A test arms a fault with FailNext, and the
// locks and Present in the resource code use it up through TakeFault. The read-back functions sync
// a surface from the renderer first and then convert it. ResetAll restores the three statics, but
// not the frame-keeping flag or the draw record limit.
Config& ConfigStore() {
    static Config config = DefaultConfig();
    return config;
}

// One armed failure: the code to return and how many more times to return it.
struct PendingFault {
    HRESULT code;
    int count;
};
// Keyed by kind, so each kind has at most one pending failure, and different kinds count down
// independently.
std::map<Fault, PendingFault>& Faults() {
    static std::map<Fault, PendingFault> faults;
    return faults;
}

// Holds only sizes set through SetWindowClientSize; a window without an entry is handled by the
// fallbacks in WindowClientSize.
std::map<HWND, std::pair<UINT, UINT>>& WindowSizes() {
    static std::map<HWND, std::pair<UINT, UINT>> sizes;
    return sizes;
}

Device* AsDevice(IDirect3DDevice9* device) { return static_cast<Device*>(device); }

}  // namespace

D3DCAPS9 DefaultCaps() {
    // Starts from all zeros, so a capability that is not set below is reported as absent.
    D3DCAPS9 c{};
    c.DeviceType = D3DDEVTYPE_HAL;
    c.Caps2 = D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_FULLSCREENGAMMA;
    c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    c.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
    c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                   D3DPRASTERCAPS_WFOG;
    c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
    c.SrcBlendCaps = c.DestBlendCaps = 0x1FFF;
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_POW2 |
                    D3DPTEXTURECAPS_NONPOW2CONDITIONAL | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP |
                    D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_ALPHAPALETTE;
    DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                    D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                    D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    c.TextureFilterCaps = c.CubeTextureFilterCaps = filters;
    // Narrower than the texture filters: point and linear only, with no mipmap or anisotropic
    // bits.
    c.StretchRectFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
    c.TextureAddressCaps = 0x1F;
    c.MaxTextureWidth = c.MaxTextureHeight = 4096;
    c.MaxTextureRepeat = 8192;
    c.MaxTextureAspectRatio = 4096;
    c.MaxAnisotropy = 16;
    c.MaxVertexW = 1e10f;
    c.StencilCaps = 0xFF;
    c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    c.TextureOpCaps = 0x03FFFFFF;
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 8;
    c.MaxActiveLights = 8;
    c.MaxUserClipPlanes = 6;
    c.MaxVertexBlendMatrices = 4;
    c.MaxVertexBlendMatrixIndex = 0;
    c.MaxPointSize = 256.0f;
    c.MaxPrimitiveCount = 0xFFFFF;
    c.MaxVertexIndex = 0xFFFFFF;
    c.MaxStreams = 16;
    c.MaxStreamStride = 255;
    c.VertexShaderVersion = D3DVS_VERSION(2, 0);
    c.MaxVertexShaderConst = 256;
    c.PixelShaderVersion = D3DPS_VERSION(2, 0);
    c.PixelShader1xMaxValue = 8.0f;
    c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET;
    c.NumberOfAdaptersInGroup = 1;
    c.DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N | D3DDTCAPS_USHORT2N |
                  D3DDTCAPS_USHORT4N | D3DDTCAPS_UDEC3 | D3DDTCAPS_DEC3N | D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
    c.NumSimultaneousRTs = 4;
    // Filled by position, so the values must follow the member order of the Direct3D structures.
    c.VS20Caps = {1, 24, 12, 4};
    c.PS20Caps = {0, 0, 12, 0, 96};
    return c;
}

AdapterConfig DefaultAdapter() {
    AdapterConfig a;
    // Clears the members that are not set below, so they read as zero and not as leftover memory.
    std::memset(&a.identifier, 0, sizeof(a.identifier));
    std::strcpy(a.identifier.Driver, "ksd3d9.drv");
    std::strcpy(a.identifier.Description, "Kestrane stand-in display adapter");
    std::strcpy(a.identifier.DeviceName, "\\\\.\\DISPLAY1");
    a.identifier.VendorId = 0x4B53;
    a.identifier.DeviceId = 0x0009;
    a.desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    const UINT sizes[3][2] = {{640, 480}, {800, 600}, {1024, 768}};
    // Two formats, three sizes and two refresh rates add 12 modes. The rate changes fastest: 640 x
    // 480 at 60 and then 75 Hz in R5G6B5 come first. The desktop mode above is among them.
    for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8})
        for (const auto& s : sizes)
            for (UINT hz : {60u, 75u}) a.modes.push_back({s[0], s[1], hz, f});
    a.caps = DefaultCaps();
    a.textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,       D3DFMT_X1R5G5B5,    D3DFMT_A1R5G5B5,
                        D3DFMT_A4R4G4B4, D3DFMT_R8G8B8,   D3DFMT_P8,           D3DFMT_L8,          D3DFMT_A8L8,
                        D3DFMT_A8,       D3DFMT_V8U8,     D3DFMT_Q8W8V8U8,     D3DFMT_DXT1,        D3DFMT_DXT2,
                        D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5,         D3DFMT_A2R10G10B10, D3DFMT_L16,
                        D3DFMT_R16F,     D3DFMT_R32F,     D3DFMT_A16B16G16R16F};
    a.renderTargetFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                             D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A2R10G10B10};
    a.depthFormats = {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D16_LOCKABLE};
    return a;
}

Config DefaultConfig() {
    Config c;
    c.adapters.push_back(DefaultAdapter());
    return c;
}

void SetConfig(const Config& config) { ConfigStore() = config; }
// Gives the live configuration, not a copy, so changes through the reference take effect directly.
Config& CurrentConfig() { return ConfigStore(); }

// Puts back the default configuration, drops the pending faults and forgets the window sizes.
// Devices that already exist are not touched.
void ResetAll() {
    ConfigStore() = DefaultConfig();
    ClearFaults();
    WindowSizes().clear();
}

// Arming a kind again replaces its code and count; the counts are not added. A count of zero or
// less never fires.
void FailNext(Fault kind, HRESULT code, int count) { Faults()[kind] = {code, count}; }
void ClearFaults() { Faults().clear(); }

// Each call uses up one failure. After FailNext with count 2, two calls return the code and the
// third returns S_OK. Call it only where a failure can really be returned, or the fault is lost.
HRESULT TakeFault(Fault kind) {
    auto it = Faults().find(kind);
    if (it == Faults().end() || it->second.count <= 0) return S_OK;
    // Copied out first, because the erase below destroys the entry.
    HRESULT code = it->second.code;
    if (--it->second.count <= 0) Faults().erase(it);
    return code;
}

void SetWindowClientSize(HWND window, UINT width, UINT height) { WindowSizes()[window] = {width, height}; }

// Looks for a size set by a test, then asks the window itself, and falls back to 640 x 480. A null
// or unknown window therefore still gets a usable size.
void WindowClientSize(HWND window, UINT* width, UINT* height) {
    auto it = WindowSizes().find(window);
    if (it == WindowSizes().end()) {
        // A window of the Windows stand-in answers its own client size.
        RECT r;
        if (window && IsWindow(window) && GetClientRect(window, &r)) {
            *width = UINT(r.right - r.left);
            *height = UINT(r.bottom - r.top);
            return;
        }
        *width = 640;
        *height = 480;
        return;
    }
    *width = it->second.first;
    *height = it->second.second;
}

// Changes only the stored state; no resource is released. Any value but Ok makes
// SwapChain::Present return D3DERR_DEVICELOST.
void SetDeviceState(IDirect3DDevice9* device, DeviceState state) { AsDevice(device)->state = state; }
DeviceState GetDeviceState(IDirect3DDevice9* device) { return AsDevice(device)->state; }
DWORD BehaviourFlags(IDirect3DDevice9* device) { return AsDevice(device)->behaviour; }

// The checks come before the first write, so on false the output is unchanged. The result is
// packed, with width pixels per row and no padding, whatever the surface's pitch.
bool ReadSurfaceImage(Surface* s, Image* out) {
    if (!s || s->locked) return false;
    D3DCOLOR probe;
    const uint8_t zero[16] = {};
    if (!PixelToArgb(s->format, zero, &probe)) return false;
    s->SyncCpu();
    out->width = s->width;
    out->height = s->height;
    out->format = s->format;
    out->argb.resize(size_t(s->width) * s->height);
    for (UINT y = 0; y < s->height; ++y)
        RowToArgb(s->format, s->Row(y), out->argb.data() + size_t(y) * s->width, s->width);
    return true;
}

bool ReadSurface(IDirect3DSurface9* surface, Image* out) { return ReadSurfaceImage(AsSurface(surface), out); }

// Either output may be null if it is not wanted. Values are stored row by row: on a surface 10
// wide, x = 3, y = 2 is entry 23. Formats other than depth formats and locked surfaces are
// refused.
bool ReadDepthStencil(IDirect3DSurface9* surface, std::vector<float>* depth, std::vector<uint8_t>* stencil) {
    Surface* s = AsSurface(surface);
    if (!s || s->locked || !IsDepthFormat(s->format)) return false;
    s->SyncCpu();
    if (depth) depth->assign(size_t(s->width) * s->height, 0.0f);
    if (stencil) stencil->assign(size_t(s->width) * s->height, 0);
    for (UINT y = 0; y < s->height; ++y)
        for (UINT x = 0; x < s->width; ++x) {
            float z;
            uint32_t st;
            ReadDepthStencilPixel(s->format, s->At(x, y), &z, &st);
            if (depth) (*depth)[size_t(y) * s->width + x] = z;
            if (stencil) (*stencil)[size_t(y) * s->width + x] = uint8_t(st);
        }
    return true;
}

bool LastPresented(IDirect3DDevice9* device, Image* out) {
    Device* d = AsDevice(device);
    const Image* shown = nullptr;
    // presentCount is tested first, since before the first present there is no frame to show. This
    // also returns false when the last frame was not kept.
    if (d->chain->presentCount == 0 || !d->chain->PresentedImage(&shown)) return false;
    *out = *shown;
    return true;
}

UINT PresentCount(IDirect3DDevice9* device) { return AsDevice(device)->chain->presentCount; }

const std::vector<DrawRecord>& Draws(IDirect3DDevice9* device) { return AsDevice(device)->draws; }

namespace {
size_t g_drawRecordLimit = kMaxDrawRecords;
// Even when this is off, a frame is kept if the platform backend asks for it.
bool g_keepPresentedFrames = true;
}  // namespace

void SetKeepPresentedFrames(bool keep) { g_keepPresentedFrames = keep; }
bool KeepPresentedFrames() { return g_keepPresentedFrames; }

void SetDrawRecordLimit(size_t limit) { g_drawRecordLimit = limit; }
size_t DrawRecordLimit() { return g_drawRecordLimit; }
void ClearDraws(IDirect3DDevice9* device) {
    Device* d = AsDevice(device);
    // Kept for the next draws: their vertex and index copies reuse the memory.
    for (DrawRecord& r : d->draws)
        if (d->spareDraws.size() < Device::kMaxSpareDraws) d->spareDraws.push_back(std::move(r));
    d->draws.clear();
}

// Uses find, so asking about a method that was never called gives 0 without adding an entry.
UINT CallCount(IDirect3DDevice9* device, const std::string& method) {
    auto& calls = AsDevice(device)->calls;
    auto it = calls.find(method);
    return it == calls.end() ? 0 : it->second;
}
void ClearCallCounts(IDirect3DDevice9* device) { AsDevice(device)->ClearCounts(); }

int LiveObjectCount() { return g_liveObjects; }

// Reads the count from what Release returns, after an AddRef that balances it, so the count ends
// where it began.
ULONG RefCount(IUnknown* object) {
    if (!object) return 0;
    object->AddRef();
    return object->Release();
}

uint64_t DefaultPoolBytes(IDirect3DDevice9* device) { return AsDevice(device)->defaultPoolBytes; }

}  // namespace ksd3d
