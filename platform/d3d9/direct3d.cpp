// The Direct3D object of the stand-in: adapters, modes, format checks and
// device creation, from the configuration tests choose.
#include <cstdio>
#include <cstring>

#include "d3d9/objects.h"

// Answers adapter, mode and format questions from the adapter list in the configuration, and
// creates devices under the same limits. The object takes the configuration when it is
// constructed, and its methods read that member. Format questions are settled by searching the
// adapter's format lists with ListHas, and depth matching by bit sizes from the format table.
// CreateDevice checks its arguments, asks for an injected fault, then builds the device in two
// steps and releases it if either fails. Direct3DCreate9 is the way in and gives null when the
// configuration has no Direct3D to offer.
#define KS_IID(name, n) \
    const IID name = {0x4b530000u + (n), 0x3d39, 0x0009, {0x6b, 0x65, 0x73, 0x74, 0x72, 0x61, 0x6e, 0x65}}
// The second argument is added to the first word of the identifier and is the only part that
// differs, so 10 gives 0x4b53000a. Two interfaces with the same number would have the same
// identifier.
KS_IID(IID_IDirect3D9, 1);
KS_IID(IID_IDirect3DDevice9, 2);
KS_IID(IID_IDirect3DResource9, 3);
KS_IID(IID_IDirect3DBaseTexture9, 4);
KS_IID(IID_IDirect3DTexture9, 5);
KS_IID(IID_IDirect3DCubeTexture9, 6);
KS_IID(IID_IDirect3DSurface9, 7);
KS_IID(IID_IDirect3DVertexBuffer9, 8);
KS_IID(IID_IDirect3DIndexBuffer9, 9);
KS_IID(IID_IDirect3DVertexDeclaration9, 10);
KS_IID(IID_IDirect3DVertexShader9, 11);
KS_IID(IID_IDirect3DPixelShader9, 12);
KS_IID(IID_IDirect3DSwapChain9, 13);

namespace ksd3d {

// Plain linear search; an empty list refuses every format.
bool ListHas(const std::vector<D3DFORMAT>& list, D3DFORMAT format) {
    for (D3DFORMAT f : list)
        if (f == format) return true;
    return false;
}

Direct3D::Direct3D() : config(CurrentConfig()) {}
Direct3D::~Direct3D() = default;

bool Direct3D::Answers(REFIID riid) { return KsGuidEqual(riid, IID_IDirect3D9); }

// Valid adapter indices run from 0 to this count less one; the other methods test against the same
// list size.
UINT Direct3D::GetAdapterCount() { return UINT(config.adapters.size()); }

HRESULT Direct3D::GetAdapterIdentifier(UINT Adapter, DWORD, D3DADAPTER_IDENTIFIER9* pIdentifier) {
    if (Adapter >= config.adapters.size() || !pIdentifier) return D3DERR_INVALIDCALL;
    *pIdentifier = config.adapters[Adapter].identifier;
    return D3D_OK;
}

// Counts with the same filter that EnumAdapterModes applies, so the result is the exclusive upper
// bound for its Mode argument. An unknown adapter has no modes rather than an error.
UINT Direct3D::GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) {
    if (Adapter >= config.adapters.size()) return 0;
    UINT n = 0;
    for (const D3DDISPLAYMODE& m : config.adapters[Adapter].modes)
        if (m.Format == Format) ++n;
    return n;
}

HRESULT Direct3D::EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) {
    if (Adapter >= config.adapters.size() || !pMode) return D3DERR_INVALIDCALL;
    UINT n = 0;
    for (const D3DDISPLAYMODE& m : config.adapters[Adapter].modes) {
        if (m.Format != Format) continue;
        // Mode counts matching entries only, not positions in the list. With modes X8R8G8B8,
        // R5G6B5, X8R8G8B8 and a request for X8R8G8B8, Mode 1 gives the third entry and Mode 2
        // runs off the end and fails.
        if (n++ == Mode) {
            *pMode = m;
            return D3D_OK;
        }
    }
    return D3DERR_INVALIDCALL;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) {
    if (Adapter >= config.adapters.size() || !pMode) return D3DERR_INVALIDCALL;
    *pMode = config.adapters[Adapter].desktop;
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                                  BOOL) {
    if (Adapter >= config.adapters.size() || DevType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    // Equal formats are accepted without looking in any list; the pairs below differ only in
    // having an alpha channel in the back buffer.
    if (AdapterFormat == BackBufferFormat) return D3D_OK;
    if (AdapterFormat == D3DFMT_X8R8G8B8 && BackBufferFormat == D3DFMT_A8R8G8B8 &&
        config.adapters[Adapter].alphaBackBuffer)
        return D3D_OK;
    // Unlike the 32-bit pair, this one does not depend on the adapter's alphaBackBuffer setting.
    if (AdapterFormat == D3DFMT_X1R5G5B5 && BackBufferFormat == D3DFMT_A1R5G5B5) return D3D_OK;
    return D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT, DWORD Usage, D3DRESOURCETYPE RType,
                                    D3DFORMAT CheckFormat) {
    if (Adapter >= config.adapters.size() || DeviceType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    const AdapterConfig& a = config.adapters[Adapter];
    // A depth-stencil request is settled here by the depth list alone; the resource type and
    // mipmap tests below are not reached.
    if (Usage & D3DUSAGE_DEPTHSTENCIL) return ListHas(a.depthFormats, CheckFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    // Render targets have their own list, so a format may be good for sampling and still be
    // refused as a target, or the reverse.
    if (Usage & D3DUSAGE_RENDERTARGET) {
        if (!ListHas(a.renderTargetFormats, CheckFormat)) return D3DERR_NOTAVAILABLE;
    } else if (!ListHas(a.textureFormats, CheckFormat)) {
        return D3DERR_NOTAVAILABLE;
    }
    if (RType != D3DRTYPE_SURFACE && RType != D3DRTYPE_TEXTURE && RType != D3DRTYPE_CUBETEXTURE)
        return D3DERR_NOTAVAILABLE;
    if (Usage & D3DUSAGE_AUTOGENMIPMAP) {
        // D3DOK_NOAUTOGEN is a success code: the format itself is usable, but without generated
        // mipmaps. A caller that tests only with SUCCEEDED cannot tell it from D3D_OK. Both the
        // adapter's switch and the caps bit must be on to avoid it.
        if (!a.autoGenMipmap || !(a.caps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP)) return D3DOK_NOAUTOGEN;
    }
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE, D3DFORMAT, BOOL,
                                             D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) {
    if (Adapter >= config.adapters.size()) return D3DERR_INVALIDCALL;
    // The level count is written before the verdict, so it is 1 even when the sample type is
    // refused.
    if (pQualityLevels) *pQualityLevels = 1;
    return MultiSampleType == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT, D3DFORMAT RenderTargetFormat,
                                         D3DFORMAT DepthStencilFormat) {
    if (Adapter >= config.adapters.size() || DeviceType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    const AdapterConfig& a = config.adapters[Adapter];
    if (!ListHas(a.depthFormats, DepthStencilFormat)) return D3DERR_NOTAVAILABLE;
    UINT colourBits = FormatBits(RenderTargetFormat);
    // This is the size of the whole pixel, not of its depth part: D24X8 counts as 32 and D15S1 as
    // 16. On a strict adapter R5G6B5 therefore goes with D15S1 but not with D24S8.
    UINT depthBits = FormatBits(DepthStencilFormat);
    // FormatBits gives 0 for a format missing from the table, so an unknown render target is an
    // invalid call even on an adapter that is not strict.
    if (colourBits == 0) return D3DERR_INVALIDCALL;
    // A strict adapter pairs 16-bit colour only with 16-bit depth and 32-bit
    // colour only with 32-bit depth words.
    if (a.strictDepthMatch && colourBits != depthBits) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3D::GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) {
    if (Adapter >= config.adapters.size() || !pCaps || DeviceType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    // Lets a configuration make the caps query fail for an adapter that is otherwise listed.
    if (config.adapters[Adapter].capsFail) return D3DERR_NOTAVAILABLE;
    *pCaps = config.adapters[Adapter].caps;
    // Overwrites whatever ordinal the configured caps hold, so it agrees with the index the caller
    // asked for.
    pCaps->AdapterOrdinal = Adapter;
    return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                               D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** ppDevice) {
    // The out pointer is tested alone and cleared first, so each later failure leaves the caller
    // with null.
    if (!ppDevice) return D3DERR_INVALIDCALL;
    *ppDevice = nullptr;
    if (Adapter >= config.adapters.size() || DeviceType != D3DDEVTYPE_HAL || !pp) return D3DERR_INVALIDCALL;
    const D3DCAPS9& caps = config.adapters[Adapter].caps;
    DWORD vp = BehaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly one vertex processing mode must be given. Software and hardware together make a
    // value equal to none of the three, and no mode at all gives 0; both are refused.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vp != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    if ((vp & D3DCREATE_HARDWARE_VERTEXPROCESSING) && !(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return D3DERR_NOTAVAILABLE;
    // A pure device needs its caps bit and hardware vertex processing; the mixed mode is not
    // enough.
    if ((BehaviorFlags & D3DCREATE_PUREDEVICE) &&
        (!(caps.DevCaps & D3DDEVCAPS_PUREDEVICE) || vp != D3DCREATE_HARDWARE_VERTEXPROCESSING))
        return D3DERR_INVALIDCALL;
    // Asked for only once the arguments have passed, so a bad call reports its own error and not
    // the injected one.
    HRESULT fault = TakeFault(Fault::CreateDevice);
    if (fault != S_OK) return fault;
    Device* device = new Device(this, Adapter, hFocusWindow, BehaviorFlags, *pp);
    HRESULT hr = device->ApplyPresentParameters(pp);
    if (FAILED(hr)) {
        // The device has not been handed out yet, so its reference is given up here.
        device->Release();
        return hr;
    }
    std::string error;
    // The present parameters are applied before the renderer starts. The device window wins over
    // the focus window, which is used only when the former is null.
    if (!device->StartRenderer(pp->hDeviceWindow ? pp->hDeviceWindow : hFocusWindow, &error)) {
        std::fprintf(stderr, "Direct3D 9 stand-in: no device, the drawing context cannot be made: %s\n", error.c_str());
        device->Release();
        return D3DERR_NOTAVAILABLE;
    }
    *ppDevice = device;
    return D3D_OK;
}

}  // namespace ksd3d

IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
    if (SDKVersion != D3D_SDK_VERSION) return nullptr;
    if (!ksd3d::CurrentConfig().available) return nullptr;
    return new ksd3d::Direct3D();
}
