// The stand-in device: creation and Reset, states, bindings, scene and
// presentation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "d3d9/gl/renderer.h"
#include "platform/backend.h"
#include "platform/backend_desktop.h"
#include "d3d9/objects.h"
#include "platform/backend.h"

namespace ksd3d {

namespace {

// Float-valued render states are stored in DWORD slots as their bit pattern, so 1.0f must become
// 0x3F800000; a plain cast would store the integer 1.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// States 256 to 511 are the world matrices, D3DTS_WORLDMATRIX(0) to D3DTS_WORLDMATRIX(255).
// SetTransform and GetTransform both ask here, so a state refused by one is refused by the other.
bool ValidTransform(DWORD state) {
    return state == D3DTS_VIEW || state == D3DTS_PROJECTION || (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) ||
           (state >= 256 && state <= 511);
}

// The live devices, oldest first (for DeviceOfWindow).
std::vector<Device*>& LiveDevices() {
    // The vector is allocated once and not deleted, so a device destroyed while the program's
    // statics are being torn down can still take itself off the list.
    static auto* devices = new std::vector<Device*>();
    return *devices;
}

}  // namespace

// Finds the device by the window it presents to, hDeviceWindow or else the focus window. The list
// runs oldest first, so the older device wins when two share a window. No reference is added for
// the caller. The parameters are read at each call, so a window changed by Reset is seen at once.
IDirect3DDevice9* DeviceOfWindow(HWND window) {
    if (!window) return nullptr;
    for (Device* d : LiveDevices()) {
        const HWND shown = d->params.hDeviceWindow ? d->params.hDeviceWindow : d->focusWindow;
        if (shown == window) return d;
    }
    return nullptr;
}

// Leaves the device without a swap chain, renderer or default states: StartRenderer and
// ApplyPresentParameters supply those, and methods that go through the chain must not run before
// the latter has succeeded. The reference taken on d3d keeps the adapter configuration alive until
// the destructor gives it back.
Device::Device(Direct3D* d3d_, UINT adapter_, HWND focus, DWORD behaviour_, const D3DPRESENT_PARAMETERS& pp)
    : d3d(d3d_), adapter(adapter_), focusWindow(focus), behaviour(behaviour_), params(pp) {
    LiveDevices().push_back(this);
    d3d->AddRef();
    caps = d3d->config.adapters[adapter].caps;
    // The caps are a copy of the configured ones, so the ordinal is overwritten to name the
    // adapter this device was made on.
    caps.AdapterOrdinal = adapter;
    for (auto& s : streams) s = {nullptr, 0, 0};
    for (auto& t : textures) t = nullptr;
    // Four floats make a register. At least one register is allocated even when the caps name
    // none, so the file is never empty; the constant setters still check against the caps' own
    // count.
    vsConstants.assign(size_t(std::max<DWORD>(caps.MaxVertexShaderConst, 1)) * 4, 0.0f);
    // 224 registers of four floats, 896 in all. The pixel constant methods work the register count
    // back out of this size, so changing it here changes their limit too.
    psConstants.assign(size_t(224) * 4, 0.0f);
}

// The device leaves the live list first, so DeviceOfWindow cannot hand it out half destroyed. The
// depth surface and the chain go while the renderer is still there for a call to Forget, and d3d
// is released last because Adapter() reads through it.
Device::~Device() {
    std::vector<Device*>& live = LiveDevices();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    for (auto& t : textures) t = nullptr;
    autoDepth.reset();
    chain.reset();
    renderer.reset();
    d3d->Release();
}

// Has three outcomes: a working renderer, true without one (draws are then recorded), or false
// with a text in error. Code elsewhere must therefore test renderer before using it, even after
// this has returned true. The static flags keep each notice to one line per process, however many
// devices are made.
bool Device::StartRenderer(HWND window, std::string* error) {
#ifdef KS_D3D9_GL
    if (gl::RecordOnlyRequested()) {
        static bool told = false;
        if (!told) std::fprintf(stderr, "Direct3D 9 stand-in: KS_D3D9_RENDER=record, draws are recorded, not drawn\n");
        told = true;
        return true;
    }
    // An empty text after a failed Create is how a backend without a drawing context is told from
    // a real failure. A text left over from an earlier call would turn the first case into the
    // second.
    error->clear();
    renderer = gl::Renderer::Create(this, window, error);
    if (!renderer && error->empty()) {
        static bool told = false;
        if (!told)
            std::fprintf(stderr,
                         "Direct3D 9 stand-in: the %s backend gives no drawing context, draws are recorded, "
                         "not drawn\n",
                         PlatformGetBackend()->GetName());
        told = true;
        return true;
    }
    return renderer != nullptr;
#else
    (void)window;
    (void)error;
    static bool told = false;
    if (!told) std::fprintf(stderr, "Direct3D 9 stand-in: built without EGL, draws are recorded, not drawn\n");
    told = true;
    return true;
#endif
}

// A transform that was never set reads as a shared identity, without an entry being added. The
// reference may point into transforms, so it must not be kept across SetDefaultStates, which
// clears them.
const D3DMATRIX& Device::TransformOr(DWORD which) const {
    static const D3DMATRIX identity = Identity();
    auto it = transforms.find(which);
    return it == transforms.end() ? identity : it->second;
}

bool Device::Answers(REFIID riid) { return KsGuidEqual(riid, IID_IDirect3DDevice9); }

const AdapterConfig& Device::Adapter() const { return d3d->config.adapters[adapter]; }

// Takes an object out of each place where the device may still have it bound, comparing addresses
// alone, so that no later draw or Get call reaches it. The object may be of whatever kind, hence
// the walk through all the bindings, and one object can sit in several of them at once.
void Device::Forget(const void* object) {
    if (renderer) renderer->Forget(object);
    ++keySerial;  // a binding may go
    for (auto& t : textures)
        if (t == object) t = nullptr;
    for (auto& s : streams)
        if (s.buffer == object) s = {nullptr, 0, 0};
    if (indices == object) indices = nullptr;
    if (declaration == object) declaration = nullptr;
    if (vertexShader == object) vertexShader = nullptr;
    if (pixelShader == object) pixelShader = nullptr;
    // Slot 0 can become null here although SetRenderTarget refuses that; SetViewport and
    // GetRenderTarget check for it.
    for (auto& rt : renderTargets)
        if (rt == object) rt = nullptr;
    if (depthStencil == object) depthStencil = nullptr;
}

// Puts every render, sampler and stage state, transform, light, shader and binding back to the device's
// defaults (targets: the back buffer and automatic depth surface) and bumps the change serials.
void Device::SetDefaultStates() {
    // All four serials move because everything they stand for is rewritten below by direct
    // assignment, past the setters that would otherwise move them.
    ++frameSerial, ++lightSerial, ++constantSerial, ++keySerial;
    // Zero is itself the default of the states not listed below, such as alpha blending, alpha
    // test and fog, which start switched off.
    std::fill(std::begin(renderStates), std::end(renderStates), 0u);
    DWORD* rs = renderStates;
    rs[D3DRS_ZENABLE] = params.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_FOGSTART] = FloatBits(0.0f);
    rs[D3DRS_FOGEND] = FloatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFF;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
    rs[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    // The largest point size follows the caps, with 64 standing in when they give none.
    rs[D3DRS_POINTSIZE_MAX] = FloatBits(caps.MaxPointSize > 0 ? caps.MaxPointSize : 64.0f);
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_CCW_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_COLORWRITEENABLE1] = 0xF;
    rs[D3DRS_COLORWRITEENABLE2] = 0xF;
    rs[D3DRS_COLORWRITEENABLE3] = 0xF;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

    for (DWORD s = 0; s < KS_D3D_STAGE_COUNT; ++s) {
        DWORD* ts = stageStates[s];
        std::fill(ts, ts + KS_D3D_STAGESTATE_COUNT, 0u);
        // Stage 0 multiplies the texture with the current colour, and the disabled operation at
        // stage 1 ends the cascade, so a fresh device blends with a single stage.
        ts[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage starts on the coordinate set of its own number: stage 2 reads set 2.
        ts[D3DTSS_TEXCOORDINDEX] = s;
        ts[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        DWORD* ss = samplerStates[s];
        std::fill(ss, ss + KS_D3D_SAMPLERSTATE_COUNT, 0u);
        ss[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        ss[D3DSAMP_MAXANISOTROPY] = 1;
        textures[s] = nullptr;
    }
    for (auto& s : streams) s = {nullptr, 0, 0};
    indices = nullptr;
    declaration = nullptr;
    fvf = 0;
    vertexShader = nullptr;
    pixelShader = nullptr;
    std::fill(vsConstants.begin(), vsConstants.end(), 0.0f);
    std::fill(psConstants.begin(), psConstants.end(), 0.0f);
    transforms.clear();
    material = D3DMATERIAL9{};
    lights.clear();
    // Only the choice of palette goes back; entries stored by SetPaletteEntries stay in palettes
    // across a Reset.
    currentPalette = 0xFFFF;
    for (auto& rt : renderTargets) rt = nullptr;
    // The chain must already be built, as the target, viewport and scissor come from it. Without
    // an automatic depth surface the depth binding below becomes null.
    renderTargets[0] = chain->backBuffer.get();
    depthStencil = autoDepth.get();
    viewport = {0, 0, chain->params.BackBufferWidth, chain->params.BackBufferHeight, 0.0f, 1.0f};
    scissor = {0, 0, LONG(chain->params.BackBufferWidth), LONG(chain->params.BackBufferHeight)};
    // A Reset between BeginScene and EndScene ends the scene, so the next BeginScene is accepted.
    inScene = false;
}

// Checks and completes a copy of the parameters, and touches the device only once they all hold. A
// refusal thus leaves the old chain, the states and the caller's structure as they were. On
// success the chain and depth surface are new, the states are back at their defaults, and the
// caller gets the filled-in values.
HRESULT Device::ApplyPresentParameters(D3DPRESENT_PARAMETERS* pp) {
    const AdapterConfig& a = Adapter();
    D3DPRESENT_PARAMETERS p = *pp;
    if (p.BackBufferCount > 1 || p.MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
    if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
    if (p.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE && p.PresentationInterval != D3DPRESENT_INTERVAL_ONE &&
        p.PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT)
        return D3DERR_INVALIDCALL;
    if (p.BackBufferCount == 0) p.BackBufferCount = 1;
    HWND window = p.hDeviceWindow ? p.hDeviceWindow : focusWindow;
    if (p.Windowed) {
        // A refresh rate belongs to a full-screen mode, so a windowed request has to leave it at
        // 0.
        if (p.FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
        if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = a.desktop.Format;
        if (d3d->CheckDeviceType(adapter, D3DDEVTYPE_HAL, a.desktop.Format, p.BackBufferFormat, TRUE) != D3D_OK)
            return D3DERR_INVALIDCALL;
        UINT cw = 0, ch = 0;
        // Each missing side is filled on its own. With a 640 x 480 client area, a request for 800
        // x 0 becomes 800 x 480. A client side of 0, as a window without an area gives, becomes 1
        // so that the back buffer still has a pixel.
        if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) WindowClientSize(window, &cw, &ch);
        if (p.BackBufferWidth == 0) p.BackBufferWidth = cw ? cw : 1;
        if (p.BackBufferHeight == 0) p.BackBufferHeight = ch ? ch : 1;
    } else {
        // Display modes carry no alpha, so an A8R8G8B8 back buffer is looked up among the X8R8G8B8
        // modes. Size and format must match a listed mode exactly, while a refresh rate of 0
        // accepts whichever rate the mode has.
        D3DFORMAT modeFormat = p.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : p.BackBufferFormat;
        bool found = false;
        for (const D3DDISPLAYMODE& m : a.modes)
            if (m.Width == p.BackBufferWidth && m.Height == p.BackBufferHeight && m.Format == modeFormat &&
                (p.FullScreen_RefreshRateInHz == 0 || m.RefreshRate == p.FullScreen_RefreshRateInHz))
                found = true;
        if (!found) return D3DERR_INVALIDCALL;
    }
    // Back buffers may be larger than textures: caps with a limit of 2048 still allow sides up to
    // 16384, and larger caps raise the limit further.
    UINT maxSide = std::max<UINT>(caps.MaxTextureWidth, 16384);
    if (p.BackBufferWidth > maxSide || p.BackBufferHeight > maxSide) return D3DERR_INVALIDCALL;
    if (!FindFormat(p.BackBufferFormat) || FormatBits(p.BackBufferFormat) == 0) return D3DERR_INVALIDCALL;
    if (p.EnableAutoDepthStencil) {
        if (!ListHas(a.depthFormats, p.AutoDepthStencilFormat) || !IsDepthFormat(p.AutoDepthStencilFormat))
            return D3DERR_INVALIDCALL;
        // The depth format is matched against the display's format, which is the desktop's in a
        // window and the back buffer's own in full screen.
        if (d3d->CheckDepthStencilMatch(adapter, D3DDEVTYPE_HAL, p.Windowed ? a.desktop.Format : p.BackBufferFormat,
                                        p.BackBufferFormat, p.AutoDepthStencilFormat) != D3D_OK)
            return D3DERR_INVALIDCALL;
    }
    // The parameters hold: build the chain and the depth surface anew.
    autoDepth.reset();
    chain.reset();
    // Stored before SetDefaultStates runs, because the default of D3DRS_ZENABLE depends on
    // EnableAutoDepthStencil in params.
    params = p;
    chain.reset(new SwapChain(this, p, true));
    if (p.EnableAutoDepthStencil) {
        autoDepth.reset(new Surface(
            this, p.AutoDepthStencilFormat, p.BackBufferWidth, p.BackBufferHeight, D3DUSAGE_DEPTHSTENCIL,
            D3DPOOL_DEFAULT,
            p.AutoDepthStencilFormat == D3DFMT_D16_LOCKABLE || p.AutoDepthStencilFormat == D3DFMT_D32F_LOCKABLE,
            D3DRTYPE_SURFACE));
        autoDepth->implicit_ = true;
        // The device's own hold on the implicit surface is not counted. Reset takes a count above
        // zero to mean that the program still keeps a reference, so starting at 1 would make each
        // later Reset fail.
        autoDepth->refs_ = 0;
        // A fresh depth buffer holds the far plane.
        uint8_t far[8] = {};
        // Encodes one pixel, depth 1.0 and stencil 0, in the surface's own format; the loop below
        // then repeats those bytes. For a 16-bit format bytes is 2, and the loop's condition stops
        // it before a partial pixel at the end.
        WriteDepthStencil(p.AutoDepthStencilFormat, far, true, 1.0f, true, 0);
        UINT bytes = FormatBits(p.AutoDepthStencilFormat) / 8;
        for (size_t i = 0; i + bytes <= autoDepth->bits.size(); i += bytes)
            std::memcpy(&autoDepth->bits[i], far, bytes);
    }
    // Must follow the building of the chain and the depth surface, since it binds them and takes
    // the viewport from the new size.
    SetDefaultStates();
    *pp = p;
    return D3D_OK;
}

// Tells the program what it can do next: on D3DERR_DEVICELOST it has to wait, as Reset refuses
// too, and on D3DERR_DEVICENOTRESET it may call Reset. A Reset that fails leaves the device in the
// second state.
HRESULT Device::TestCooperativeLevel() {
    Count("TestCooperativeLevel");
    switch (state) {
        case DeviceState::Ok: return D3D_OK;
        case DeviceState::Lost: return D3DERR_DEVICELOST;
        case DeviceState::NotReset: return D3DERR_DEVICENOTRESET;
    }
    return D3D_OK;
}

UINT Device::GetAvailableTextureMem() {
    Count("GetAvailableTextureMem");
    uint64_t total = Adapter().videoMemory;
    // Usage above the configured memory reads as nothing left, where a plain subtraction would
    // wrap round to a huge number.
    uint64_t left = total > defaultPoolBytes ? total - defaultPoolBytes : 0;
    // The 64-bit rest is capped to what a UINT holds and then rounded down to a whole megabyte:
    // 100.5 MB left is reported as 100 MB, and 5 GB as 0xFFF00000.
    return UINT(std::min<uint64_t>(left, 0xFFFFFFFFu) & ~0xFFFFFu);
}

HRESULT Device::EvictManagedResources() {
    Count("EvictManagedResources");
    return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9) { return HandOut(d3d, ppD3D9); }

HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps) {
    if (!pCaps) return D3DERR_INVALIDCALL;
    *pCaps = caps;
    return D3D_OK;
}

// In a window the answer is the desktop's mode. In full screen it is put together from the present
// parameters, with the alpha format named as X8R8G8B8, the same substitution that the mode search
// in ApplyPresentParameters makes.
HRESULT Device::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) {
    if (iSwapChain != 0 || !pMode) return D3DERR_INVALIDCALL;
    if (params.Windowed) {
        *pMode = Adapter().desktop;
    } else {
        *pMode = {params.BackBufferWidth, params.BackBufferHeight, params.FullScreen_RefreshRateInHz,
                  params.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : params.BackBufferFormat};
    }
    return D3D_OK;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** pSwapChain) {
    Count("CreateAdditionalSwapChain");
    if (!pp || !pSwapChain) return D3DERR_INVALIDCALL;
    *pSwapChain = nullptr;
    // Extra chains exist only beside a windowed device and must be windowed themselves. The out
    // pointer is already null by now, so a caller sees no stale chain after a refusal.
    if (!params.Windowed || !pp->Windowed) return D3DERR_INVALIDCALL;
    HRESULT fault = TakeFault(Fault::CreateSwapChain);
    if (fault != S_OK) return fault;
    D3DPRESENT_PARAMETERS p = *pp;
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = Adapter().desktop.Format;
    if (d3d->CheckDeviceType(adapter, D3DDEVTYPE_HAL, Adapter().desktop.Format, p.BackBufferFormat, TRUE) != D3D_OK)
        return D3DERR_INVALIDCALL;
    UINT cw = 0, ch = 0;
    WindowClientSize(p.hDeviceWindow ? p.hDeviceWindow : focusWindow, &cw, &ch);
    if (p.BackBufferWidth == 0) p.BackBufferWidth = cw ? cw : 1;
    if (p.BackBufferHeight == 0) p.BackBufferHeight = ch ? ch : 1;
    // The size is worked out in 64 bits so that a large width and height cannot wrap and slip
    // under the limit. A 640 x 480 buffer with 2560 bytes a row needs 1,228,800 bytes on top of
    // what the default pool already uses.
    uint64_t bytes = uint64_t(FormatPitch(p.BackBufferFormat, p.BackBufferWidth)) * p.BackBufferHeight;
    if (defaultPoolBytes + bytes > Adapter().videoMemory) return D3DERR_OUTOFVIDEOMEMORY;
    *pSwapChain = new SwapChain(this, p, false);
    *pp = p;
    return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) {
    if (!pSwapChain || iSwapChain != 0) return D3DERR_INVALIDCALL;
    *pSwapChain = chain.get();
    // This reference counts against Reset, which refuses while the program still holds the
    // implicit chain.
    chain->AddRef();
    return D3D_OK;
}

// Goes back to Ok only through a successful ApplyPresentParameters. A null pointer or a lost
// device is answered without changing the state, while each later failure leaves NotReset, so
// presenting stays refused until another Reset succeeds.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp) {
    Count("Reset");
    if (!pp) return D3DERR_INVALIDCALL;
    if (state == DeviceState::Lost) return D3DERR_DEVICELOST;
    HRESULT fault = TakeFault(Fault::Reset);
    if (fault != S_OK) {
        state = DeviceState::NotReset;
        return fault;
    }
    // Every default-pool object, and every outside reference to the implicit
    // surfaces, must be gone before the device can rebuild its memory.
    if (defaultPoolObjects > 0 || chain->backBuffer->Count() > 0 || (autoDepth && autoDepth->Count() > 0) ||
        chain->Count() > 0) {
        state = DeviceState::NotReset;
        return D3DERR_INVALIDCALL;
    }
    // Success also puts states, bindings, lights and shader constants back to their defaults, so
    // the program has to set up its drawing state again afterwards.
    HRESULT hr = ApplyPresentParameters(pp);
    if (FAILED(hr)) {
        state = DeviceState::NotReset;
        return hr;
    }
    state = DeviceState::Ok;
    return D3D_OK;
}

// Shows the back buffer whole: the two rectangles and the dirty region are ignored. The renderer
// presents first, then the chain keeps the frame, and only a kept frame is counted, passed to the
// backend and paced.
HRESULT Device::Present(const RECT*, const RECT*, HWND overrideWindow, const void*) {
    Count("Present");
    // A device waiting for a Reset answers D3DERR_DEVICELOST here as well; TestCooperativeLevel is
    // where the two states can be told apart.
    if (state != DeviceState::Ok) return D3DERR_DEVICELOST;
    HRESULT fault = TakeFault(Fault::Present);
    if (fault != S_OK) return fault;
    if (renderer) renderer->PresentToWindow(chain->backBuffer.get());
    if (!chain->KeepPresented()) return D3DERR_INVALIDCALL;
    ++chain->presentCount;
    // The frame reaches the screen of a windowed backend; only then is it
    // read back (a headless run reads it only when someone asks for it).
    PlatformBackend* backend = PlatformGetBackend();
    const Image* shown = nullptr;
    // The order of the two conditions matters: PresentedImage is not asked for a picture unless
    // the backend wants one, which spares the others the read-back.
    if (backend->WantsPresentedFrames() && chain->PresentedImage(&shown)) {
        // The window named in the call comes first, then the device window, then the focus window.
        HWND window = overrideWindow ? overrideWindow : params.hDeviceWindow ? params.hDeviceWindow : focusWindow;
        backend->OnFramePresented(window, shown->width, shown->height, shown->argb.data());
    }
    // Returns when the display would let the next frame be presented.
    PlatformDesktopPacePresent(params.PresentationInterval);
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                              IDirect3DSurface9** ppBackBuffer) {
    if (!ppBackBuffer) return D3DERR_INVALIDCALL;
    *ppBackBuffer = nullptr;
    if (iSwapChain != 0) return D3DERR_INVALIDCALL;
    return chain->GetBackBuffer(iBackBuffer, Type, ppBackBuffer);
}

// ---- Targets and scene --------------------------------------------------------------

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* target) {
    // Moves before the checks, so even a refused call makes the renderer work its uniforms out
    // again; that costs time but changes no result.
    ++frameSerial;
    Count("SetRenderTarget");
    DWORD count = std::max<DWORD>(caps.NumSimultaneousRTs, 1);
    if (index >= count) return D3DERR_INVALIDCALL;
    // Slot 0 cannot be unbound by the program, as the viewport checks measure against it. The
    // other slots take null to clear them.
    if (index == 0 && !target) return D3DERR_INVALIDCALL;
    Surface* s = AsSurface(target);
    if (s && !(s->usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    HRESULT fault = TakeFault(Fault::SetRenderTarget);
    if (fault != S_OK) return fault;
    renderTargets[index] = s;
    // A new first target resets the viewport and scissor to its full size, so a program that wants
    // a smaller area must set it after this call. The surface is not null here, since a null for
    // slot 0 was refused above.
    if (index == 0) {
        viewport = {0, 0, s->width, s->height, 0.0f, 1.0f};
        scissor = {0, 0, LONG(s->width), LONG(s->height)};
    }
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** ppRenderTarget) {
    if (!ppRenderTarget || index >= 4) return D3DERR_INVALIDCALL;
    *ppRenderTarget = renderTargets[index];
    // An empty slot is an answer of its own: the caller gets null and D3DERR_NOTFOUND, and no
    // reference is added.
    if (!renderTargets[index]) return D3DERR_NOTFOUND;
    renderTargets[index]->AddRef();
    return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    Count("SetDepthStencilSurface");
    Surface* s = AsSurface(surface);
    // Null is accepted and takes the depth buffer away. A surface needs both a depth format and
    // the depth-stencil usage it was created with.
    if (s && (!IsDepthFormat(s->format) || !(s->usage & D3DUSAGE_DEPTHSTENCIL))) return D3DERR_INVALIDCALL;
    depthStencil = s;
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) {
    if (!ppZStencilSurface) return D3DERR_INVALIDCALL;
    *ppZStencilSurface = depthStencil;
    if (!depthStencil) return D3DERR_NOTFOUND;
    depthStencil->AddRef();
    return D3D_OK;
}

HRESULT Device::BeginScene() {
    Count("BeginScene");
    // Scenes do not nest. A fault injected below leaves inScene false, so an EndScene after the
    // failed call is refused too.
    if (inScene) return D3DERR_INVALIDCALL;
    HRESULT fault = TakeFault(Fault::BeginScene);
    if (fault != S_OK) return fault;
    inScene = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    Count("EndScene");
    if (!inScene) return D3DERR_INVALIDCALL;
    inScene = false;
    return D3D_OK;
}

// ---- Fixed-function state -------------------------------------------------------------

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
    ++frameSerial;
    Count("SetTransform");
    if (!pMatrix || !ValidTransform(State)) return D3DERR_INVALIDCALL;
    HRESULT fault = TakeFault(Fault::SetTransform);
    if (fault != S_OK) return fault;
    if (State == D3DTS_PROJECTION) ++keySerial;  // table fog reads depth by the projection's kind
    transforms[State] = *pMatrix;
    return D3D_OK;
}

// A transform that was never set reads back as the identity, the same answer TransformOr gives the
// drawing code.
HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) {
    if (!pMatrix || !ValidTransform(State)) return D3DERR_INVALIDCALL;
    auto it = transforms.find(State);
    *pMatrix = it == transforms.end() ? Identity() : it->second;
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* vp) {
    ++frameSerial;
    Count("SetViewport");
    if (!vp || !renderTargets[0]) return D3DERR_INVALIDCALL;
    // The sums are made in 64 bits: X = 0xFFFFFFFF with Width = 2 would wrap to 1 in 32 bits and
    // pass. The viewport must lie wholly inside the first target, and its depth range within 0 to
    // 1 and in order.
    if (uint64_t(vp->X) + vp->Width > renderTargets[0]->width ||
        uint64_t(vp->Y) + vp->Height > renderTargets[0]->height || vp->MinZ < 0.0f || vp->MaxZ > 1.0f ||
        vp->MinZ > vp->MaxZ)
        return D3DERR_INVALIDCALL;
    viewport = *vp;
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* pViewport) {
    if (!pViewport) return D3DERR_INVALIDCALL;
    *pViewport = viewport;
    return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect) {
    Count("SetScissorRect");
    // Equal edges are accepted, which makes an empty rectangle; only negative or reversed edges
    // are refused.
    if (!rect || rect->left < 0 || rect->top < 0 || rect->left > rect->right || rect->top > rect->bottom)
        return D3DERR_INVALIDCALL;
    scissor = *rect;
    return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
    if (!rect) return D3DERR_INVALIDCALL;
    *rect = scissor;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* pMaterial) {
    ++lightSerial;
    Count("SetMaterial");
    if (!pMaterial) return D3DERR_INVALIDCALL;
    material = *pMaterial;
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* pMaterial) {
    if (!pMaterial) return D3DERR_INVALIDCALL;
    *pMaterial = material;
    return D3D_OK;
}

HRESULT Device::SetLight(DWORD Index, const D3DLIGHT9* l) {
    ++lightSerial;
    Count("SetLight");
    if (!l) return D3DERR_INVALIDCALL;
    if (l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    const float pi = 3.14159274f;
    if (l->Type == D3DLIGHT_DIRECTIONAL) {
        // A directional light has no position or range, so its direction is all that is checked,
        // and a zero vector gives none.
        if (l->Direction.x == 0.0f && l->Direction.y == 0.0f && l->Direction.z == 0.0f) return D3DERR_INVALIDCALL;
    } else {
        // Written as a negated comparison so that a NaN range is refused as well. The upper limit
        // is the number whose square is about 3.4e38, the largest value a float holds.
        if (!(l->Range >= 0.0f) || l->Range > 1.8446743e19f) return D3DERR_INVALIDCALL;
    }
    if (l->Type == D3DLIGHT_SPOT) {
        // The inner cone Theta may not be wider than the outer cone Phi, and Phi may not exceed
        // pi; a NaN fails these tests too.
        if (!(l->Phi >= 0.0f && l->Phi <= pi) || !(l->Theta >= 0.0f && l->Theta <= l->Phi)) return D3DERR_INVALIDCALL;
    }
    HRESULT fault = TakeFault(Fault::SetLight);
    if (fault != S_OK) return fault;
    auto it = lights.find(Index);
    // Setting a light again keeps it switched on or off as it was; an index seen for the first
    // time starts switched off.
    bool enabled = it != lights.end() && it->second.enabled;
    // The fixed-function key holds the types of enabled lights.
    if (enabled && lights[Index].light.Type != l->Type) ++keySerial;
    lights[Index] = {*l, enabled};
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD Index, D3DLIGHT9* pLight) {
    if (!pLight) return D3DERR_INVALIDCALL;
    auto it = lights.find(Index);
    if (it == lights.end()) return D3DERR_INVALIDCALL;
    *pLight = it->second.light;
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD Index, BOOL Enable) {
    ++lightSerial;
    Count("LightEnable");
    HRESULT fault = TakeFault(Fault::LightEnable);
    if (fault != S_OK) return fault;
    auto it = lights.find(Index);
    if (it == lights.end()) {
        // An unset light comes into being as white directional light along +z.
        D3DLIGHT9 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        l.Direction = {0.0f, 0.0f, 1.0f};
        // Added switched off, so that the comparison below sees a change when the call enables it
        // and moves keySerial.
        it = lights.emplace(Index, LightSlot{l, false}).first;
    }
    // Both sides are plain truth values, so enabling with 1 and then with 128 counts as no change
    // and leaves the key alone.
    if (it->second.enabled != (Enable != FALSE)) ++keySerial;
    it->second.enabled = Enable != FALSE;
    return D3D_OK;
}

// An enabled light reads back as 128, not TRUE, so callers should test for non-zero. Unlike
// LightEnable, asking about an unset light creates nothing and fails.
HRESULT Device::GetLightEnable(DWORD Index, BOOL* pEnable) {
    if (!pEnable) return D3DERR_INVALIDCALL;
    auto it = lights.find(Index);
    if (it == lights.end()) return D3DERR_INVALIDCALL;
    *pEnable = it->second.enabled ? 128 : FALSE;
    return D3D_OK;
}

namespace {

// Render states the fixed-function programs are generated from (the rest
// are GL state or uniform values).
bool ShapesFixedFunction(DWORD state) {
    // SetRenderState moves keySerial by this list. A state that the generated programs depend on
    // but that is absent here could change while an old program stays in use.
    switch (state) {
        case D3DRS_LIGHTING:
        case D3DRS_LOCALVIEWER:
        case D3DRS_COLORVERTEX:
        case D3DRS_DIFFUSEMATERIALSOURCE:
        case D3DRS_SPECULARMATERIALSOURCE:
        case D3DRS_AMBIENTMATERIALSOURCE:
        case D3DRS_EMISSIVEMATERIALSOURCE:
        case D3DRS_SPECULARENABLE:
        case D3DRS_NORMALIZENORMALS:
        case D3DRS_FOGENABLE:
        case D3DRS_FOGTABLEMODE:
        case D3DRS_FOGVERTEXMODE:
        case D3DRS_RANGEFOGENABLE:
        case D3DRS_POINTSCALEENABLE:
        case D3DRS_POINTSPRITEENABLE:
        case D3DRS_SHADEMODE:
        case D3DRS_ALPHATESTENABLE:
        // The comparison is part of the program while its reference value, D3DRS_ALPHAREF, is a
        // uniform, so a program that fades by moving the reference needs no new shader.
        case D3DRS_ALPHAFUNC: return true;
        default: return false;
    }
}

// Render states the fixed-function programs read as uniform values (the
// renderer works its uniforms out again when frameSerial moves).
bool FeedsUniforms(DWORD state) {
    switch (state) {
        case D3DRS_AMBIENT:
        case D3DRS_FOGCOLOR:
        case D3DRS_FOGSTART:
        case D3DRS_FOGEND:
        case D3DRS_FOGDENSITY:
        case D3DRS_POINTSIZE:
        case D3DRS_POINTSIZE_MIN:
        case D3DRS_POINTSIZE_MAX:
        case D3DRS_POINTSCALE_A:
        case D3DRS_POINTSCALE_B:
        case D3DRS_POINTSCALE_C:
        case D3DRS_TEXTUREFACTOR:
        case D3DRS_ALPHAREF: return true;
        default: return false;
    }
}

}  // namespace

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    Count("SetRenderState");
    if (State >= KS_D3D_RENDERSTATE_COUNT) return D3DERR_INVALIDCALL;
    // Setting a state to the value it already has moves nothing, which keeps redundant calls from
    // making the renderer work out its key or uniforms again.
    if (renderStates[State] != Value) {
        if (ShapesFixedFunction(State)) ++keySerial;
        if (FeedsUniforms(State)) ++frameSerial;
    }
    renderStates[State] = Value;
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
    if (!pValue || State >= KS_D3D_RENDERSTATE_COUNT) return D3DERR_INVALIDCALL;
    *pValue = renderStates[State];
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) {
    if (Stage >= KS_D3D_STAGE_COUNT) return D3DERR_INVALIDCALL;
    return HandOut(textures[Stage], ppTexture);
}

HRESULT Device::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
    Count("SetTexture");
    if (Stage >= KS_D3D_STAGE_COUNT) return D3DERR_INVALIDCALL;
    if (pTexture) {
        // The base interface does not show the pool, so the type decides which class to cast to.
        // Textures in system memory or the scratch pool cannot be drawn from and are refused.
        D3DPOOL pool = D3DPOOL_DEFAULT;
        if (pTexture->GetType() == D3DRTYPE_TEXTURE) pool = static_cast<Texture*>(pTexture)->pool;
        if (pTexture->GetType() == D3DRTYPE_CUBETEXTURE) pool = static_cast<CubeTexture*>(pTexture)->pool;
        if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    }
    // The fixed-function key holds each stage's kind of texture.
    auto kind = [](IDirect3DBaseTexture9* t) { return t ? t->GetType() : D3DRESOURCETYPE(0); };
    // Swapping one 2D texture for another leaves the key as it is. Going from none to a 2D
    // texture, or from 2D to a cube, moves it; an empty stage counts as kind 0.
    if (kind(textures[Stage]) != kind(pTexture)) ++keySerial;
    textures[Stage] = pTexture;
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) {
    if (!pValue || Stage >= KS_D3D_STAGE_COUNT || Type >= KS_D3D_STAGESTATE_COUNT) return D3DERR_INVALIDCALL;
    *pValue = stageStates[Stage][Type];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
    Count("SetTextureStageState");
    if (Stage >= KS_D3D_STAGE_COUNT || Type >= KS_D3D_STAGESTATE_COUNT) return D3DERR_INVALIDCALL;
    // The factors (constants, bump matrices) are uniforms; the rest shapes the stages' program.
    const bool factor = Type == D3DTSS_CONSTANT || (Type >= D3DTSS_BUMPENVMAT00 && Type <= D3DTSS_BUMPENVMAT11) ||
                        Type == D3DTSS_BUMPENVLSCALE || Type == D3DTSS_BUMPENVLOFFSET;
    // The conditional picks which serial to increment: a new D3DTSS_COLOROP moves keySerial, a new
    // D3DTSS_BUMPENVMAT00 moves frameSerial, and an unchanged value moves neither.
    if (stageStates[Stage][Type] != Value) ++(factor ? frameSerial : keySerial);
    stageStates[Stage][Type] = Value;
    return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
    if (!pValue || Sampler >= KS_D3D_STAGE_COUNT || Type >= KS_D3D_SAMPLERSTATE_COUNT) return D3DERR_INVALIDCALL;
    *pValue = samplerStates[Sampler][Type];
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
    Count("SetSamplerState");
    if (Sampler >= KS_D3D_STAGE_COUNT || Type >= KS_D3D_SAMPLERSTATE_COUNT) return D3DERR_INVALIDCALL;
    // No serial moves here, so code that uses sampler states cannot rely on the serials to notice
    // a change.
    samplerStates[Sampler][Type] = Value;
    return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD* pNumPasses) {
    Count("ValidateDevice");
    if (!pNumPasses) return D3DERR_INVALIDCALL;
    *pNumPasses = 0;
    HRESULT fault = TakeFault(Fault::ValidateDevice);
    if (FAILED(fault)) return fault;
    // The stage cascade runs up to the first disabled colour operation; it
    // must fit the blend stages and use operations the caps name.
    for (DWORD stage = 0; stage < KS_D3D_STAGE_COUNT; ++stage) {
        const DWORD colourOp = stageStates[stage][D3DTSS_COLOROP];
        if (colourOp == D3DTOP_DISABLE) break;
        // Only stages that are in use count against the limit. With two blend stages in the caps,
        // an active stage 2 is too many, while a disabled one ended the loop just above.
        if (stage >= caps.MaxTextureBlendStages) return D3DERR_TOOMANYOPERATIONS;
        // Operation n is bit n - 1 of the caps: D3DTOP_MODULATE is 4 and tests bit 3. The range
        // check comes first so that the shift stays within the word for odd values, including 0.
        auto supported = [&](DWORD op) { return op >= 1 && op <= 26 && (caps.TextureOpCaps & (1u << (op - 1))); };
        if (!supported(colourOp)) return D3DERR_UNSUPPORTEDCOLOROPERATION;
        const DWORD alphaOp = stageStates[stage][D3DTSS_ALPHAOP];
        // A disabled alpha operation is fine in an active stage; it does not end the cascade as a
        // disabled colour operation does.
        if (alphaOp != D3DTOP_DISABLE && !supported(alphaOp)) return D3DERR_UNSUPPORTEDALPHAOPERATION;
    }
    *pNumPasses = 1;
    return D3D_OK;
}

HRESULT Device::SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries) {
    Count("SetPaletteEntries");
    if (!pEntries || PaletteNumber > 0xFFFF) return D3DERR_INVALIDCALL;
    // Without alpha palettes every entry's flags byte must be opaque.
    if (!(caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE))
        for (int i = 0; i < 256; ++i)
            if (pEntries[i].peFlags != 0xFF) return D3DERR_INVALIDCALL;
    // Creates the palette on its first use and overwrites it later. SetCurrentTexturePalette
    // accepts only numbers that have been through here.
    std::array<PALETTEENTRY, 256>& p = palettes[PaletteNumber];
    std::copy(pEntries, pEntries + 256, p.begin());
    // Moves on each accepted call, even one that writes the same colours. Choosing another palette
    // does not move it, so a user of the stamp has to look at currentPalette as well.
    ++paletteStamp;
    return D3D_OK;
}

HRESULT Device::GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) {
    if (!pEntries) return D3DERR_INVALIDCALL;
    auto it = palettes.find(PaletteNumber);
    if (it == palettes.end()) return D3DERR_INVALIDCALL;
    std::copy(it->second.begin(), it->second.end(), pEntries);
    return D3D_OK;
}

HRESULT Device::SetCurrentTexturePalette(UINT PaletteNumber) {
    Count("SetCurrentTexturePalette");
    if (!palettes.count(PaletteNumber)) return D3DERR_INVALIDCALL;
    currentPalette = PaletteNumber;
    return D3D_OK;
}

HRESULT Device::GetCurrentTexturePalette(UINT* PaletteNumber) {
    if (!PaletteNumber) return D3DERR_INVALIDCALL;
    *PaletteNumber = currentPalette;
    return D3D_OK;
}

// ---- Vertex input and shaders -------------------------------------------------------

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* e, IDirect3DVertexDeclaration9** ppDecl) {
    Count("CreateVertexDeclaration");
    if (!e || !ppDecl) return D3DERR_INVALIDCALL;
    *ppDecl = nullptr;
    std::vector<D3DVERTEXELEMENT9> elements;
    for (UINT i = 0;; ++i) {
        // Bounds the walk, so a list without its end marker is refused instead of being read on
        // and on.
        if (i >= MAXD3DDECLLENGTH) return D3DERR_INVALIDCALL;
        elements.push_back(e[i]);
        // The marker has already been pushed, so the stored declaration keeps its end element.
        // This test must come before the next one, which would refuse the marker's stream number
        // and type.
        if (e[i].Stream == 0xFF && e[i].Type == D3DDECLTYPE_UNUSED) break;
        if (e[i].Type >= D3DDECLTYPE_UNUSED || e[i].Stream >= 16 || e[i].Usage > D3DDECLUSAGE_SAMPLE)
            return D3DERR_INVALIDCALL;
    }
    HRESULT fault = TakeFault(Fault::CreateResource);
    if (fault != S_OK) return fault;
    *ppDecl = new VertexDeclaration(this, std::move(elements));
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) {
    Count("SetVertexDeclaration");
    // A declaration and an FVF code replace each other, so the key changes if either differs.
    // Setting the same declaration again while fvf is 0 moves nothing.
    if (declaration != pDecl || fvf != 0) ++keySerial;
    declaration = static_cast<VertexDeclaration*>(pDecl);
    fvf = 0;
    return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) { return HandOut(declaration, ppDecl); }

HRESULT Device::SetFVF(DWORD FVF) {
    Count("SetFVF");
    // The mirror of SetVertexDeclaration: a bound declaration is dropped, and dropping it moves
    // the key even when the FVF code itself stays the same.
    if (fvf != FVF || declaration) ++keySerial;
    fvf = FVF;
    declaration = nullptr;
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* pFVF) {
    if (!pFVF) return D3DERR_INVALIDCALL;
    *pFVF = fvf;
    return D3D_OK;
}

namespace {
// Copies a shader token stream up to and including its end token; false for
// a wrong version token, a version above `maxVersion` or a missing end.
bool TakeTokens(const DWORD* f, DWORD kind, DWORD maxVersion, std::vector<DWORD>* out) {
    // The upper half of the first token names the kind of shader and the lower half its version.
    // 0xFFFE0101 is a vertex shader 1.1: its 0x0101 passes on a device with 0x0200, where 0x0300
    // would not.
    if (!f || (f[0] & 0xFFFF0000u) != kind) return false;
    if ((f[0] & 0xFFFF) > (maxVersion & 0xFFFF)) return false;
    // A stream that shows no end within 65536 tokens is refused, which bounds how far a bad
    // pointer is followed. The tokens copied until then stay in out, so callers must drop it on
    // failure.
    for (size_t i = 0; i < (1u << 16); ++i) {
        out->push_back(f[i]);
        if (f[i] == 0x0000FFFFu) return true;
    }
    return false;
}

// Creates a vertex or pixel shader from a token stream of `kind`.
template <class Shader, class Interface>
HRESULT MakeShader(Device* device, const DWORD* function, DWORD kind, DWORD maxVersion, Interface** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    std::vector<DWORD> tokens;
    if (!TakeTokens(function, kind, maxVersion, &tokens)) return D3DERR_INVALIDCALL;
    HRESULT fault = TakeFault(Fault::CreateResource);
    if (fault != S_OK) return fault;
    // The local vector is moved into the shader, which is why PrepareShader below is given
    // shader->tokens.
    Shader* shader = new Shader(device, std::move(tokens));
    // Translating now lets an undrawable shader fail at creation, where the program can react, and
    // not at its first draw. When draws are only recorded there is no renderer, and the shader is
    // accepted on its tokens alone.
    if (device->renderer) {
        std::string error;
        const bool pixel = kind == 0xFFFF0000u;
        if (!device->renderer->PrepareShader(shader, shader->tokens, pixel, &error)) {
            std::fprintf(stderr, "Direct3D 9 stand-in: a %s shader cannot be drawn: %s\n", pixel ? "pixel" : "vertex",
                         error.c_str());
            // Gives up the reference that creation made; the caller's pointer is still null at
            // this point.
            shader->Release();
            return D3DERR_INVALIDCALL;
        }
    }
    *out = shader;
    return D3D_OK;
}

// Copies `count` four-float registers from `start` into, or out of, a
// constant file of `registers` registers; nothing past its end.
HRESULT PutConstants(std::vector<float>* file, UINT registers, UINT start, const float* data, UINT count) {
    // The sum is made in 64 bits so that start 0xFFFFFFFF with count 2 cannot wrap to 1 and pass.
    // A range that runs past the end is refused whole, with nothing written.
    if (!data || uint64_t(start) + count > registers) return D3DERR_INVALIDCALL;
    // Registers become float positions by a factor of four: start 10 and count 2 fill floats 40 to
    // 47.
    std::copy(data, data + size_t(count) * 4, file->begin() + size_t(start) * 4);
    return D3D_OK;
}

HRESULT TakeConstants(const std::vector<float>& file, UINT registers, UINT start, float* data, UINT count) {
    if (!data || uint64_t(start) + count > registers) return D3DERR_INVALIDCALL;
    std::copy(file.begin() + size_t(start) * 4, file.begin() + size_t(start + count) * 4, data);
    return D3D_OK;
}
}  // namespace

HRESULT Device::CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) {
    Count("CreateVertexShader");
    // A 2.0 device with dynamic flow control also runs vs_2_x (version token 2.1).
    DWORD maxVersion = caps.VertexShaderVersion;
    // Turns 0x200 into 0x201, so the version test in TakeTokens lets a 2.1 token through; without
    // it such shaders would be refused as too new.
    if ((maxVersion & 0xFFFF) == 0x200 && caps.VS20Caps.DynamicFlowControlDepth > 0) maxVersion |= 1;
    return MakeShader<VertexShader>(this, pFunction, 0xFFFE0000u, maxVersion, ppShader);
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* pShader) {
    Count("SetVertexShader");
    // Only a change of shader moves the key; its constants have a serial of their own, so filling
    // them between draws leaves the key alone.
    if (vertexShader != pShader) ++keySerial;
    vertexShader = static_cast<VertexShader*>(pShader);
    return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** ppShader) { return HandOut(vertexShader, ppShader); }

HRESULT Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
    ++constantSerial;
    Count("SetVertexShaderConstantF");
    return PutConstants(&vsConstants, caps.MaxVertexShaderConst, start, data, count);
}

HRESULT Device::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
    return TakeConstants(vsConstants, caps.MaxVertexShaderConst, start, data, count);
}

HRESULT Device::SetStreamSource(UINT n, IDirect3DVertexBuffer9* vb, UINT offset, UINT stride) {
    Count("SetStreamSource");
    // The device has four stream slots, so caps that name more still stop at four, and caps that
    // name none still allow stream 0.
    if (n >= 4 || n >= std::max<DWORD>(caps.MaxStreams, 1)) return D3DERR_INVALIDCALL;
    if (offset != 0 && !(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) return D3DERR_INVALIDCALL;
    // A null buffer unbinds the stream, yet its offset and stride are stored all the same and
    // GetStreamSource gives them back.
    streams[n] = {static_cast<VertexBuffer*>(vb), offset, stride};
    return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT n, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffset, UINT* pStride) {
    if (n >= 4 || !ppStreamData || !pOffset || !pStride) return D3DERR_INVALIDCALL;
    *ppStreamData = streams[n].buffer;
    // The reference is added for the caller, and only if a buffer is bound; an empty stream is
    // still a success, with a null buffer.
    if (streams[n].buffer) streams[n].buffer->AddRef();
    *pOffset = streams[n].offset;
    *pStride = streams[n].stride;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* pIndexData) {
    Count("SetIndices");
    indices = static_cast<IndexBuffer*>(pIndexData);
    return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** ppIndexData) { return HandOut(indices, ppIndexData); }

HRESULT Device::CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) {
    Count("CreatePixelShader");
    return MakeShader<PixelShader>(this, pFunction, 0xFFFF0000u, caps.PixelShaderVersion, ppShader);
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* pShader) {
    Count("SetPixelShader");
    if (pixelShader != pShader) ++keySerial;
    pixelShader = static_cast<PixelShader*>(pShader);
    return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** ppShader) { return HandOut(pixelShader, ppShader); }

HRESULT Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
    ++constantSerial;
    Count("SetPixelShaderConstantF");
    // The limit comes from the size of the constant file itself, 224 registers, and not from the
    // caps as it does for vertex shaders.
    return PutConstants(&psConstants, UINT(psConstants.size() / 4), start, data, count);
}

HRESULT Device::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
    return TakeConstants(psConstants, UINT(psConstants.size() / 4), start, data, count);
}

}  // namespace ksd3d
