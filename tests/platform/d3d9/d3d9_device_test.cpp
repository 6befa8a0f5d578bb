// The stand-in Direct3D 9 device: creation, adapters and checks, clear and
// present, device loss and Reset, reference counts.
#include <vector>

#include "d3d9_fixture.h"

namespace {

// Sets up two adapters before Direct3DCreate9 and then queries the object: adapter 0 for modes,
// formats and caps, adapter 1 only for a caps query that fails. The later steps change the live
// configuration and create further objects to see the effect.
TEST_F(D3D9Test, AdapterTableAnswersModesAndChecks) {
    ksd3d::Config config = ksd3d::DefaultConfig();
    // One 5-6-5 mode and two X8R8G8B8 modes. The mode count is per format, so X8R8G8B8 answers 2
    // and a format absent from the list answers 0.
    config.adapters[0].modes = {
        {640, 480, 60, D3DFMT_R5G6B5}, {800, 600, 85, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}};
    // D16 alone, so that the D24S8 depth check further down has to fail.
    config.adapters[0].depthFormats = {D3DFMT_D16};
    config.adapters.push_back(ksd3d::DefaultAdapter());
    config.adapters[1].capsFail = true;
    ksd3d::SetConfig(config);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(Direct3DCreate9(30), nullptr);
    EXPECT_EQ(d3d->GetAdapterCount(), 2u);
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 2u);
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A2R10G10B10), 0u);
    D3DDISPLAYMODE m{};
    // The index counts within the format asked for: 0 is 800 x 600 at 85 Hz, 1 the same size at 60
    // Hz, and 2 is past the end.
    ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1, &m), D3D_OK);
    EXPECT_EQ(m.RefreshRate, 60u);
    EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 2, &m), D3DERR_INVALIDCALL);
    D3DCAPS9 caps;
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    // Failure HRESULTs are negative, so this accepts whichever failure code is returned.
    EXPECT_LT(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), 0);
    EXPECT_EQ(
        d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16),
        D3D_OK);
    EXPECT_LT(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                     D3DFMT_D24S8),
              0);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
    // The automatic mip check answers a positive "no" when the adapter lacks it.
    ksd3d::CurrentConfig().adapters[0].autoGenMipmap = false;
    // A second object is made after the change to the configuration, and it is this one that is
    // asked. It is kept in a local, so the test releases it itself.
    IDirect3D9* other = Direct3DCreate9(D3D_SDK_VERSION);
    // D3DOK_NOAUTOGEN is a success code. A caller that only tests for failure would take it for a
    // yes.
    EXPECT_EQ(other->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE,
                                       D3DFMT_A8R8G8B8),
              D3DOK_NOAUTOGEN);
    other->Release();
    ksd3d::CurrentConfig().available = false;
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
}

// Each refusal starts from valid parameters and spoils one thing, so the error can be traced to
// that one thing. Refused calls write to the local pointer and only the last, successful call
// fills the fixture's device.
TEST_F(D3D9Test, CreateDeviceChecksBehaviourAndParameters) {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = Windowed();
    IDirect3DDevice9* dev = nullptr;
    // Exactly one vertex-processing flag; pure needs hardware processing.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &dev), D3DERR_INVALIDCALL);
    // Here the count of vertex-processing flags is right, and the pure flag beside software
    // processing is what gets refused.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE,
                                &pp, &dev),
              D3DERR_INVALIDCALL);
    pp.AutoDepthStencilFormat = D3DFMT_D24X4S4;  // not offered by the default adapter
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
              D3DERR_INVALIDCALL);
    pp = Windowed();
    pp.Windowed = FALSE;
    pp.BackBufferWidth = 123;  // no such full-screen mode
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
              D3DERR_INVALIDCALL);
    // The fault is armed for one call. The parameters are valid again, so D3DERR_NOTAVAILABLE can
    // only come from the fault, and the next CreateDevice succeeds.
    ksd3d::FailNext(ksd3d::Fault::CreateDevice, D3DERR_NOTAVAILABLE);
    pp = Windowed();
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
              D3DERR_NOTAVAILABLE);
    // None of the refused calls wrote to the output pointer.
    EXPECT_EQ(dev, nullptr);
    // A zero back-buffer size takes the window's client size, written back.
    HWND window = reinterpret_cast<HWND>(0x1234);
    ksd3d::SetWindowClientSize(window, 200, 100);
    // Both back-buffer dimensions are zero, so the 200 x 100 read back from the structure must
    // have come from the window.
    pp = Windowed(0, 0);
    pp.hDeviceWindow = window;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    EXPECT_EQ(pp.BackBufferWidth, 200u);
    EXPECT_EQ(pp.BackBufferHeight, 100u);
    // The device holds the Direct3D object.
    EXPECT_EQ(ksd3d::RefCount(d3d), 2u);
}

// Clears the whole target first and then a viewport with other values, so that each plane holds
// both an inside and an outside value to compare.
TEST_F(D3D9Test, ClearWritesColourDepthAndStencilAndPresentKeepsTheFrame) {
    Create(Windowed(8, 4));
    // X 2, Y 1, width 4 and height 2 cover columns 2 to 5 and rows 1 to 2. The pixels checked
    // below are the corners (2, 1) and (5, 2), and (6, 2) just past the right edge.
    D3DVIEWPORT9 vp = {2, 1, 4, 2, 0.0f, 1.0f};
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF102030, 1.0f, 0),
              D3D_OK);
    // Set only after the first clear. Clear is limited to the viewport, so setting it earlier
    // would leave the surroundings without known values.
    ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0x80FF0000, 0.25f, 7),
              D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ksd3d::Image frame;
    ASSERT_TRUE(ksd3d::LastPresented(device, &frame));
    EXPECT_EQ(frame.width, 8u);
    EXPECT_EQ(frame.At(0, 0), 0xFF102030u);
    EXPECT_EQ(frame.At(2, 1), 0x80FF0000u);
    EXPECT_EQ(frame.At(5, 2), 0x80FF0000u);
    EXPECT_EQ(frame.At(6, 2), 0xFF102030u);
    IDirect3DSurface9* ds = nullptr;
    ASSERT_EQ(device->GetDepthStencilSurface(&ds), D3D_OK);
    std::vector<float> depth;
    std::vector<uint8_t> stencil;
    ASSERT_TRUE(ksd3d::ReadDepthStencil(ds, &depth, &stencil));
    ds->Release();
    // The planes are stored row by row, 8 values to a row, so index 1 * 8 + 2 = 10 is pixel (2,
    // 1), the first one inside the viewport.
    EXPECT_NEAR(depth[1 * 8 + 2], 0.25f, 1e-6f);
    EXPECT_EQ(stencil[1 * 8 + 2], 7);
    EXPECT_NEAR(depth[0], 1.0f, 1e-6f);
    EXPECT_EQ(stencil[0], 0);
    // A later clear changes the back buffer, not the presented frame.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    ASSERT_TRUE(ksd3d::LastPresented(device, &frame));
    EXPECT_EQ(frame.At(0, 0), 0xFF102030u);
    EXPECT_EQ(ksd3d::PresentCount(device), 1u);
}

// A program that reads no frame back turns the copies off: presents still
// succeed and count, and nothing is there to read until copies are back on.
TEST_F(D3D9Test, PresentKeepsNoFrameWhenFramesAreNotKept) {
    // The setting is not tied to a device and would outlast this test. The destructor turns copies
    // back on even when a failing ASSERT returns early.
    struct KeepAgain {
        ~KeepAgain() { ksd3d::SetKeepPresentedFrames(true); }
    } keepAgain;
    Create(Windowed(8, 4));
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
    // Presented with copies on, so that an older frame exists which the later read must not hand
    // out.
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ksd3d::SetKeepPresentedFrames(false);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF405060, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // Both presents count, the one with a copy and the one without.
    EXPECT_EQ(ksd3d::PresentCount(device), 2u);
    ksd3d::Image frame;
    // Not the older frame either: that one is no longer what was shown.
    EXPECT_FALSE(ksd3d::LastPresented(device, &frame));
    // A locked back buffer is refused as before.
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DLOCKED_RECT locked;
    // Whether the back buffer can be locked is left open. The refusal is checked only when the
    // lock succeeds, and the unlock follows at once so that later presents can work.
    if (back->LockRect(&locked, nullptr, 0) == D3D_OK) {
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
        back->UnlockRect();
    }
    back->Release();
    ksd3d::SetKeepPresentedFrames(true);
    // A new colour is presented after copies are turned on, so the frame read below can only be
    // this one.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF708090, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_TRUE(ksd3d::LastPresented(device, &frame));
    EXPECT_EQ(frame.At(3, 2), 0xFF708090u);
}

TEST_F(D3D9Test, ClearRefusesStencilWithoutStencilBitsAndDepthWithoutSurface) {
    // D32 has depth bits only, so clearing stencil is refused while clearing depth works.
    Create(Windowed(4, 4, D3DFMT_D32));
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    // Detaching the depth surface makes the same depth clear that just succeeded fail.
    EXPECT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    // A rectangle count of 1 with a null rectangle pointer contradicts itself and is refused.
    EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
}

// Clears, presents and reads back one pixel per format. The value read is the stored colour
// widened to 8 bits a channel again, so it shows what the format lost.
TEST_F(D3D9Test, ClearStoresTheColourInTheBackBufferFormat) {
    struct Case {
        D3DFORMAT format;
        D3DCOLOR in, out;
    };
    // A format without alpha reads back as opaque, hence 0x12 becoming 0xFF for X8R8G8B8. One
    // alpha bit rounds to the nearer end: 0x7F is 127/255, just under half, and becomes 0.
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 0x12345678, 0x12345678},    {D3DFMT_X8R8G8B8, 0x12345678, 0xFF345678},
        {D3DFMT_R5G6B5, 0xFFFF8000, 0xFFFF8200},  // 5-6-5 rounding: 0x80 -> 32/63 -> 0x82
        {D3DFMT_X1R5G5B5, 0xFF0000FF, 0xFF0000FF},    {D3DFMT_A1R5G5B5, 0x7F00FF00, 0x0000FF00},
        {D3DFMT_A2R10G10B10, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ksd3d::Config config = ksd3d::DefaultConfig();
        // The desktop gets the same format as the back buffer, so each windowed device is made on
        // a matching desktop. This has to be in place before Create.
        config.adapters[0].desktop.Format = c.format;
        ksd3d::SetConfig(config);
        D3DPRESENT_PARAMETERS pp = Windowed(2, 2, D3DFMT_D16);
        pp.BackBufferFormat = c.format;
        Create(pp);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, c.in, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ksd3d::Image frame;
        ASSERT_TRUE(ksd3d::LastPresented(device, &frame));
        EXPECT_EQ(frame.At(1, 1), c.out);
        // The device goes first because it holds a reference to the Direct3D object, whose own
        // release would otherwise not return 0.
        EXPECT_EQ(device->Release(), 0u);
        EXPECT_EQ(d3d->Release(), 0u);
        // Both are fixture members, and left as they are they would point at released objects when
        // the next format's turn begins.
        device = nullptr;
        d3d = nullptr;
    }
}

// Walks the device from lost, where even Reset is refused, to not reset, where Reset is the way
// back, and then to working order, shown by a successful present.
TEST_F(D3D9Test, LostDeviceRefusesPresentAndResetUntilResettable) {
    Create(Windowed());
    ksd3d::SetDeviceState(device, ksd3d::DeviceState::Lost);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Reset(&params), D3DERR_DEVICELOST);
    ksd3d::SetDeviceState(device, ksd3d::DeviceState::NotReset);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    ASSERT_EQ(device->Reset(&params), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

// Blocks Reset first with a default-pool buffer and then with a reference to the back buffer, one
// at a time, so each is shown to be enough alone. The managed texture lives throughout and does
// not stand in the way.
TEST_F(D3D9Test, ResetIsRefusedWhileDefaultPoolObjectsOrImplicitReferencesLive) {
    Create(Windowed());
    IDirect3DTexture9* managed = nullptr;
    IDirect3DVertexBuffer9* dynamic = nullptr;
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    ASSERT_EQ(
        device->CreateVertexBuffer(256, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &dynamic, nullptr),
        D3D_OK);
    EXPECT_EQ(device->Reset(&params), D3DERR_INVALIDCALL);
    // A refused Reset is not harmless: the device worked before the call and now reports that it
    // needs a Reset.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    dynamic->Release();
    // The buffer is gone by now, so this reference to the implicit back buffer is the only thing
    // left to refuse the Reset.
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(device->Reset(&params), D3DERR_INVALIDCALL);
    back->Release();
    // Managed resources survive; states go back to their defaults.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTexture(0, managed);
    ASSERT_EQ(device->Reset(&params), D3D_OK);
    DWORD cull = 0;
    device->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_CCW));
    // Starts as a non-null dummy, so the null found afterwards must have been written by
    // GetTexture. The dummy is never dereferenced.
    IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
    D3DLOCKED_RECT lr;
    // Reset only unbound the texture. The test's own reference is still good and the level can
    // still be locked.
    EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
    managed->UnlockRect(0);
    managed->Release();
    // With nothing outstanding, only the armed fault can refuse the first Reset. The second
    // succeeds, so a failed Reset can simply be tried again.
    ksd3d::FailNext(ksd3d::Fault::Reset, D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Reset(&params), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Reset(&params), D3D_OK);
}

// Follows the counts through shared ownership between a texture and its level, then through
// AddRef, QueryInterface and Release on a vertex declaration.
TEST_F(D3D9Test, ReferenceCountsAreExact) {
    Create(Windowed());
    IDirect3DTexture9* tex = nullptr;
    // Zero levels asks for the full chain: 16, 8, 4, 2 and 1 make the five levels expected below.
    ASSERT_EQ(device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    EXPECT_EQ(tex->GetLevelCount(), 5u);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(2, &level), D3D_OK);
    EXPECT_EQ(ksd3d::RefCount(tex), 2u);  // a level holds its texture
    D3DSURFACE_DESC desc;
    level->GetDesc(&desc);
    // Level 2 of a 16-wide texture is 16 >> 2 = 4 wide.
    EXPECT_EQ(desc.Width, 4u);
    // Drops the test's own reference while the level still keeps the texture alive. The texture
    // pointer must not be used after the level is released.
    tex->Release();
    EXPECT_EQ(level->Release(), 0u);  // the last reference goes with the level
    IDirect3DVertexDeclaration9* decl = nullptr;
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    decl->AddRef();
    EXPECT_EQ(decl->Release(), 1u);
    UINT n = 0;
    // A null array asks only for the number of elements, which includes the end marker: one
    // position element and the marker make 2.
    decl->GetDeclaration(nullptr, &n);
    EXPECT_EQ(n, 2u);
    void* asDecl = nullptr;
    // A successful query adds a reference, bringing the count to 2. The failed query after it adds
    // none and sets the pointer to null, so that reference is given back through decl itself.
    EXPECT_EQ(decl->QueryInterface(IID_IDirect3DVertexDeclaration9, &asDecl), S_OK);
    EXPECT_EQ(decl->QueryInterface(IID_IDirect3DTexture9, &asDecl), E_NOINTERFACE);
    EXPECT_EQ(asDecl, nullptr);
    EXPECT_EQ(decl->Release(), 1u);
    EXPECT_EQ(decl->Release(), 0u);
}

// Uses a small 4 MB adapter so that real exhaustion is cheap to reach, then injects the same error
// code into a creation that would otherwise succeed.
TEST_F(D3D9Test, TextureMemoryAndOutOfMemory) {
    ksd3d::Config config = ksd3d::DefaultConfig();
    config.adapters[0].videoMemory = 4u << 20;
    ksd3d::SetConfig(config);
    Create(Windowed());
    // Read after the device exists, so whatever its own surfaces take is already left out and only
    // the texture's cost shows in the difference.
    UINT before = device->GetAvailableTextureMem();
    IDirect3DTexture9* rt = nullptr;
    ASSERT_EQ(device->CreateTexture(512, 512, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr),
              D3D_OK);
    // 512 x 512 pixels of 4 bytes are 1,048,576 bytes, exactly 1 << 20.
    EXPECT_EQ(device->GetAvailableTextureMem(), before - (1u << 20));
    IDirect3DTexture9* big = nullptr;
    // 1024 x 1024 x 4 bytes is the adapter's whole 4 MB, and the first texture already holds 1 MB
    // of it.
    EXPECT_EQ(
        device->CreateTexture(1024, 1024, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &big, nullptr),
        D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(big, nullptr);
    rt->Release();
    ksd3d::FailNext(ksd3d::Fault::CreateResource, D3DERR_OUTOFVIDEOMEMORY);
    IDirect3DIndexBuffer9* ib = nullptr;
    EXPECT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3DERR_OUTOFVIDEOMEMORY);
    // The same call as the one just refused now succeeds, because the fault was used up.
    EXPECT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    ib->Release();
}

// Tightens two texture caps and then tries sizes, formats and pools that must be refused, ending
// with a creation that must work.
TEST_F(D3D9Test, TextureCreationFollowsCaps) {
    ksd3d::Config config = ksd3d::DefaultConfig();
    // Without this cap the width of 100 below is refused for not being a power of two. The 512
    // after it is a power of two and fails on the width limit of 256 instead.
    config.adapters[0].caps.TextureCaps &= ~DWORD(D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
    config.adapters[0].caps.MaxTextureWidth = 256;
    ksd3d::SetConfig(config);
    Create(Windowed());
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(100, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateTexture(512, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateTexture(0, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
    // The size is fine in this call and the next. What is refused is a depth format in the managed
    // pool, and then a render target there.
    EXPECT_EQ(device->CreateTexture(64, 64, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateTexture(64, 64, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3D_OK);
    // Zero levels would give 64 x 64 a chain of seven, but with automatic mipmaps only the top
    // level is reported.
    EXPECT_EQ(t->GetLevelCount(), 1u);
    t->Release();
}

}  // namespace
