// Frames through a library camera on the stand-in device: begin update,
// clear, end update and present, with the projection, the clear flags per
// depth format, a minimised window, camera textures and device loss (lost
// before a frame and at present).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/gxcamera.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9camera.h"
#include "d3d9/gxd3d9frame.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxengine.h"
#include "graphics/gxframe.h"
#include "platform/backend.h"
#include "platform/d3d9_standin.h"
#include "support/graphics_fixture.h"

namespace {

class D9CameraTest : public ks_test::GraphicsEngineTest {
protected:
    void SetUp() override {
        ks_test::GraphicsEngineTest::SetUp();
        // A fatal failure returns from the base SetUp alone, not from this one, so it has to be
        // asked for before anything is created.
        if (HasFatalFailure()) return;
        frame = GxFrameCreate();
        camera = GxCameraCreate();
        ASSERT_NE(camera, nullptr);
        GxCameraSetFrame(camera, frame);
        colour = GxRasterCreate(width, height, 0, gxRASTERTYPECAMERA);
        zbuffer = GxRasterCreate(width, height, 0, gxRASTERTYPEZBUFFER);
        ASSERT_NE(colour, nullptr);
        ASSERT_NE(zbuffer, nullptr);
        GxCameraSetRaster(camera, colour);
        GxCameraSetZRaster(camera, zbuffer);
    }
    void TearDown() override {
        // The rasters are detached before the camera is disposed, so that they can be disposed
        // separately below. The null checks matter when SetUp stopped halfway or a test has
        // already disposed of its rasters and cleared the members.
        if (camera) {
            GxCameraSetRaster(camera, nullptr);
            GxCameraSetZRaster(camera, nullptr);
            GxCameraDispose(camera);
        }
        if (colour) GxRasterDispose(colour);
        if (zbuffer) GxRasterDispose(zbuffer);
        if (frame) GxFrameDispose(frame);
        ks_test::GraphicsEngineTest::TearDown();
    }
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }
    // Answers false when any step fails. After a successful begin the later calls stand on the
    // left of the &&, so end update and show raster run even if the clear failed and an opened
    // frame is not left open.
    bool Frame(GxRGBA colourValue, int32_t clearMode = gxCAMERACLEARIMAGE | gxCAMERACLEARZ) {
        if (!GxCameraBeginUpdate(camera)) return false;
        bool ok = GxCameraClear(camera, &colourValue, clearMode) != nullptr;
        ok = GxCameraEndUpdate(camera) != nullptr && ok;
        return GxCameraShowRaster(camera, window, 0) != nullptr && ok;
    }
    D3DCOLOR Presented(UINT x, UINT y) {
        ksd3d::Image frameImage;
        // The marker value matches none of the colours these tests expect, so a missing frame
        // shows up as a failed comparison.
        if (!ksd3d::LastPresented(Device(), &frameImage)) return 0xDEADBEEF;
        return frameImage.At(x, y);
    }
    GxFrame* frame = nullptr;
    GxCamera* camera = nullptr;
    GxRaster* colour = nullptr;
    GxRaster* zbuffer = nullptr;
};

TEST_F(D9CameraTest, ClearedFramesPresentAndSurviveALostDevice) {
    ASSERT_TRUE(Frame({0x33, 0x66, 0x99, 0xFF}));
    // The colour is given as red, green, blue, alpha and comes back as ARGB: alpha 0xFF moves to
    // the top byte. The two opposite corners show that the clear reached the whole window.
    EXPECT_EQ(Presented(0, 0), 0xFF336699u);
    EXPECT_EQ(Presented(width - 1, height - 1), 0xFF336699u);
    // The Z raster of the window's size shares the device's own depth surface.
    EXPECT_EQ(GxD9RasterExtGet(zbuffer)->object, GxD9DeviceStateGet()->depthSurface);

    // Lost: nothing can be drawn, presents fail, nothing is reset yet.
    ksd3d::SetDeviceState(Device(), ksd3d::DeviceState::Lost);
    EXPECT_EQ(GxCameraBeginUpdate(camera), nullptr);
    EXPECT_FALSE(GxD9SceneBegin());
    EXPECT_FALSE(GxD9RasterPresent(nullptr, nullptr, 0));
    // A device in the Lost state cannot be reset yet; that has to wait until it reports NotReset.
    EXPECT_EQ(ksd3d::CallCount(Device(), "Reset"), 0u);
    // Resettable: the next frame resets the device and draws again.
    ksd3d::SetDeviceState(Device(), ksd3d::DeviceState::NotReset);
    ASSERT_TRUE(Frame({0xCC, 0x00, 0x11, 0x80}));
    EXPECT_EQ(ksd3d::CallCount(Device(), "Reset"), 1u);
    EXPECT_EQ(ksd3d::GetDeviceState(Device()), ksd3d::DeviceState::Ok);
    EXPECT_EQ(Presented(5, 7), 0x80CC0011u);
    // After the reset the Z raster follows the device's new depth surface.
    EXPECT_EQ(GxD9RasterExtGet(zbuffer)->object, GxD9DeviceStateGet()->depthSurface);
    // A present that finds the device lost (and resettable) resets it itself.
    ASSERT_TRUE(GxD9SceneBegin());
    // The state changes after the scene has begun, so the present is the first call to meet it and
    // the reset cannot come from GxD9SceneBegin.
    ksd3d::SetDeviceState(Device(), ksd3d::DeviceState::NotReset);
    EXPECT_TRUE(GxD9RasterPresent(nullptr, nullptr, 0));
    EXPECT_EQ(ksd3d::CallCount(Device(), "Reset"), 2u);
    EXPECT_EQ(ksd3d::GetDeviceState(Device()), ksd3d::DeviceState::Ok);
    // The rasters survived both resets and still work.
    ASSERT_TRUE(Frame({0x33, 0x66, 0x99, 0xFF}));
    EXPECT_EQ(Presented(0, 0), 0xFF336699u);
}

TEST_F(D9CameraTest, ProjectionAndViewFollowTheCamera) {
    GxV2d view = {0.5f, 0.25f};
    GxCameraSetViewWindow(camera, &view);
    GxCameraSetNearClipPlane(camera, 1.0f);
    GxCameraSetFarClipPlane(camera, 11.0f);
    GxV3d move = {3.0f, 4.0f, 5.0f};
    GxFrameTranslate(frame, &move, gxCOMBINEREPLACE);
    // Begin update is what turns the camera's settings into device transforms, so they are fetched
    // after it.
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    D3DMATRIX p, v;
    GxD9TransformFetch(D3DTS_PROJECTION, &p);
    GxD9TransformFetch(D3DTS_VIEW, &v);
    // The view window holds half extents, and the scale is their inverse: 1 / 0.5 = 2 across and 1
    // / 0.25 = 4 down.
    EXPECT_FLOAT_EQ(p._11, 2.0f);
    EXPECT_FLOAT_EQ(p._22, 4.0f);
    // With near 1 and far 11, _33 is 11 / (11 - 1) and _43 is minus near times that. Depth 1 gives
    // 1.1 - 1.1 = 0, and depth 11 gives (12.1 - 1.1) / 11 = 1, so the clip range maps to 0 to 1.
    EXPECT_FLOAT_EQ(p._33, 11.0f / 10.0f);
    EXPECT_FLOAT_EQ(p._34, 1.0f);
    EXPECT_FLOAT_EQ(p._43, -1.1f);
    EXPECT_FLOAT_EQ(p._44, 0.0f);
    // The inverse translation, mirrored in x.
    EXPECT_FLOAT_EQ(v._41, 3.0f);
    EXPECT_FLOAT_EQ(v._42, -4.0f);
    EXPECT_FLOAT_EQ(v._43, -5.0f);
    GxCameraEndUpdate(camera);
    GxCameraSetProjection(camera, gxPARALLEL);
    // A second begin is needed for the parallel projection to reach the device.
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    GxD9TransformFetch(D3DTS_PROJECTION, &p);
    // Parallel depth is linear: 1 / (11 - 1) = 0.1. With _34 at 0 and _44 at 1, w stays 1 and
    // nothing shrinks with distance.
    EXPECT_FLOAT_EQ(p._33, 0.1f);
    EXPECT_FLOAT_EQ(p._34, 0.0f);
    EXPECT_FLOAT_EQ(p._44, 1.0f);
    GxCameraEndUpdate(camera);
    GxCameraShowRaster(camera, this->window, 0);
}

TEST_F(D9CameraTest, MinimisedWindowDrawsNothing) {
    ShowWindow(window, SW_MINIMIZE);
    // The count is compared with an earlier reading, so scenes begun before the window was
    // minimised do not matter.
    UINT before = ksd3d::CallCount(Device(), "BeginScene");
    EXPECT_EQ(GxCameraBeginUpdate(camera), nullptr);
    GxRGBA c = {1, 2, 3, 4};
    EXPECT_EQ(GxCameraClear(camera, &c, gxCAMERACLEARIMAGE), nullptr);
    EXPECT_EQ(ksd3d::CallCount(Device(), "BeginScene"), before);
    EXPECT_EQ(ksd3d::CallCount(Device(), "Clear"), 0u);
}

TEST_F(D9CameraTest, ResizedWindowResetsTheDeviceToTheNewSize) {
    PlatformSetClientSize(window, 200, 100);
    // The camera's rasters still have the old size here; the frame itself has to notice the new
    // client area and reset the device once.
    ASSERT_TRUE(Frame({0, 0, 0, 255}));
    EXPECT_EQ(ksd3d::CallCount(Device(), "Reset"), 1u);
    EXPECT_EQ(GxD9DeviceStateGet()->mode.Width, 200u);
    ksd3d::Image img;
    ASSERT_TRUE(ksd3d::LastPresented(Device(), &img));
    EXPECT_EQ(img.width, 200u);
    EXPECT_EQ(img.height, 100u);
}

TEST_F(D9CameraTest, CameraTextureIsARenderTargetOrGoesThroughTheBackBuffer) {
    GxRaster* target = GxRasterCreate(64, 64, 0, gxRASTERTYPECAMERATEXTURE);
    ASSERT_NE(target, nullptr);
    GxCameraSetRaster(camera, target);
    // With no Z raster attached, the clear below still asks for Z and must succeed.
    GxCameraSetZRaster(camera, nullptr);
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    GxRGBA red = {255, 0, 0, 255};
    ASSERT_NE(GxCameraClear(camera, &red, gxCAMERACLEARIMAGE | gxCAMERACLEARZ), nullptr);
    GxCameraEndUpdate(camera);
    // The pixels are read after end update, when the camera has finished with the texture. The
    // surface carries a reference of its own, which has to be released before the raster is
    // disposed.
    IDirect3DSurface9* surface = GxD9RasterSurfaceGet(target, 0);
    ksd3d::Image img;
    ASSERT_TRUE(ksd3d::ReadSurface(surface, &img));
    EXPECT_EQ(img.At(63, 63), 0xFFFF0000u);
    surface->Release();
    GxCameraShowRaster(camera, window, 0);
    // The camera must let go of the target before it is disposed, or it would keep a dangling
    // pointer.
    GxCameraSetRaster(camera, colour);
    GxRasterDispose(target);
}

TEST_F(D9CameraTest, ZClearTakesStencilOnlyWhenTheDepthFormatHasIt) {
    // The fixture's machine gives D24S8: mode 2 clears stencil as well.
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    // The stencil clear value is shared state outside the camera, so the test sets it back to 0
    // when done. The clear below passes just the Z flag, yet the stencil must read 9.
    GxD9StencilClearSet(9);
    GxRGBA c = {0, 0, 0, 0};
    ASSERT_NE(GxCameraClear(camera, &c, gxCAMERACLEARZ), nullptr);
    std::vector<float> depth;
    std::vector<uint8_t> stencil;
    ASSERT_TRUE(ksd3d::ReadDepthStencil(GxD9DeviceStateGet()->depthSurface, &depth, &stencil));
    EXPECT_EQ(stencil[0], 9);
    GxD9StencilClearSet(0);
    GxCameraEndUpdate(camera);
    GxCameraShowRaster(camera, window, 0);
}

// A camera texture that is a render target clears its own Z raster, stencil
// included when that raster's format carries it.
TEST_F(D9CameraTest, CameraTextureClearsDepthAndStencilOfItsOwnZRaster) {
    GxRaster* target = GxRasterCreate(32, 32, 0, gxRASTERTYPECAMERATEXTURE);
    GxRaster* depth = GxRasterCreate(32, 32, 0, gxRASTERTYPEZBUFFER);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(depth, nullptr);
    // The stencil check below has a meaning only if this raster's format carries stencil bits.
    ASSERT_EQ(GxD9RasterExtGet(depth)->format, D3DFMT_D24S8);
    GxCameraSetRaster(camera, target);
    GxCameraSetZRaster(camera, depth);
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    // The pointer is borrowed from the raster, which keeps ownership, so it is not released here.
    IDirect3DSurface9* z = static_cast<IDirect3DSurface9*>(GxD9RasterExtGet(depth)->object);
    Device()->SetDepthStencilSurface(z);
    // Depth 0.25 and stencil 3 differ from the 1.0 and 7 expected later, so leftovers cannot pass
    // for a clear.
    Device()->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.25f, 3);
    GxD9StencilClearSet(7);
    GxRGBA c = {0, 0, 0, 255};
    ASSERT_NE(GxCameraClear(camera, &c, gxCAMERACLEARZ | gxCAMERACLEARSTENCIL), nullptr);
    std::vector<float> values;
    std::vector<uint8_t> stencil;
    ASSERT_TRUE(ksd3d::ReadDepthStencil(z, &values, &stencil));
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(stencil[0], 7);
    GxD9StencilClearSet(0);
    GxCameraEndUpdate(camera);
    GxCameraShowRaster(camera, window, 0);
    GxCameraSetRaster(camera, colour);
    GxCameraSetZRaster(camera, zbuffer);
    GxRasterDispose(target);
    GxRasterDispose(depth);
}

TEST_F(D9CameraTest, ACameraInAnotherWindowPresentsThroughItsOwnSwapChain) {
    HWND other = ks_test::MakeGraphicsWindow(100, 80);
    ASSERT_TRUE(GxD9CameraSwapChainMake(camera, other));
    // The fixture's rasters were replaced by the chain's.
    colour = camera->frameBuffer;
    zbuffer = camera->zBuffer;
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->width, 100);
    EXPECT_NE(GxD9RasterExtGet(colour)->swapChain, nullptr);
    EXPECT_FALSE(GxD9CameraSwapChainMake(camera, window)) << "not for the main window";
    // Frame passes the main window to GxCameraShowRaster, yet the picture goes to the chain: the
    // raster's swap chain decides where it is presented. The counts below confirm it.
    ASSERT_TRUE(Frame({0, 255, 0, 255}));
    IDirect3DSurface9* back = static_cast<IDirect3DSurface9*>(GxD9RasterExtGet(colour)->object);
    ksd3d::Image img;
    ASSERT_TRUE(ksd3d::ReadSurface(back, &img));
    // The last pixel of a 100 by 80 back buffer.
    EXPECT_EQ(img.At(99, 79), 0xFF00FF00u);
    EXPECT_EQ(ksd3d::CallCount(Device(), "SwapChain::Present"), 1u);
    EXPECT_EQ(ksd3d::PresentCount(Device()), 0u) << "the main window was not presented";
    // A reset rebuilds the chain.
    ksd3d::SetDeviceState(Device(), ksd3d::DeviceState::NotReset);
    ASSERT_TRUE(Frame({0, 0, 255, 255}));
    EXPECT_NE(GxD9RasterExtGet(colour)->swapChain, nullptr);
    GxCameraSetRaster(camera, nullptr);
    GxCameraSetZRaster(camera, nullptr);
    GxRasterDispose(colour);
    GxRasterDispose(zbuffer);
    // Cleared so that TearDown does not dispose of the same rasters again. The window is destroyed
    // last, after the chain that presents into it.
    colour = zbuffer = nullptr;
    DestroyWindow(other);
}

TEST_F(D9CameraTest, ATextureBlitIntoTheCameraIsATexturedQuad) {
    GxRaster* tex = GxRasterCreate(8, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
    ASSERT_NE(tex, nullptr);
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    ksd3d::ClearDraws(Device());
    GxRasterPushTarget(colour);
    // Position (10, 20), then width 32 and height 16: the 8 by 8 texture is stretched 4 times
    // across and twice down, which is why the filter must be linear.
    GxRect rect = {10, 20, 32, 16};
    GxRasterBlit(tex, &rect);
    GxRasterPopTarget();
    const auto& draws = ksd3d::Draws(Device());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, DWORD(D3DPT_TRIANGLESTRIP));
    EXPECT_EQ(draws[0].textures[0], GxD9RasterExtGet(tex)->object);
    EXPECT_EQ(draws[0].renderStates[D3DRS_ZENABLE], DWORD(FALSE));
    EXPECT_EQ(draws[0].samplerStates[0][D3DSAMP_MINFILTER], DWORD(D3DTEXF_LINEAR)) << "scaled";
    GxIm2DVertex last;
    // The fourth vertex of the strip is the bottom right corner: 10 + 32 = 42 and 20 + 16 = 36,
    // with u at the far edge of the texture.
    std::memcpy(&last, draws[0].streams[0].bytes.data() + 3 * sizeof(GxIm2DVertex), sizeof(last));
    EXPECT_EQ(last.x, 42.0f);
    EXPECT_EQ(last.y, 36.0f);
    EXPECT_EQ(last.u, 1.0f);
    GxCameraEndUpdate(camera);
    GxCameraShowRaster(camera, window, 0);
    GxRasterDispose(tex);
}

// A lost device cannot begin the quad's scene: the blit answers failure and
// draws nothing, and once the device is back the same blit draws again.
TEST_F(D9CameraTest, ATextureBlitOnALostDeviceAnswersFailure) {
    GxRaster* tex = GxRasterCreate(8, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
    ASSERT_NE(tex, nullptr);
    // The rectangle has the texture's own size, so it suits the unscaled variant as well.
    GxRect rect = {10, 20, 8, 8};
    ksd3d::SetDeviceState(Device(), ksd3d::DeviceState::Lost);
    ksd3d::ClearDraws(Device());
    GxRasterPushTarget(colour);
    EXPECT_FALSE(GxD9RasterBlit(tex, &rect, 0));
    EXPECT_FALSE(GxD9RasterBlitUnscaled(tex, &rect, 0));
    EXPECT_FALSE(GxD9RasterBlitOpaque(tex, &rect, 0));
    GxRasterPopTarget();
    EXPECT_TRUE(ksd3d::Draws(Device()).empty());

    ksd3d::SetDeviceState(Device(), ksd3d::DeviceState::NotReset);
    // Begin update resets the device and opens the scene, so the blit that follows draws inside
    // it.
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    ksd3d::ClearDraws(Device());
    GxRasterPushTarget(colour);
    EXPECT_TRUE(GxD9RasterBlit(tex, &rect, 0));
    GxRasterPopTarget();
    EXPECT_EQ(ksd3d::Draws(Device()).size(), 1u);
    GxCameraEndUpdate(camera);
    GxCameraShowRaster(camera, window, 0);
    GxRasterDispose(tex);
}

class D9CameraD32Test : public D9CameraTest {
protected:
    void Machine() override {
        ksd3d::ResetAll();
        // Neither format has stencil bits, so a clear that asks for stencil must drop that flag.
        ksd3d::CurrentConfig().adapters[0].depthFormats = {D3DFMT_D32, D3DFMT_D16};
    }
};

// A camera in its own window gets a Z raster of the machine's depth format
// (D32, no stencil): a Z and stencil clear still clears its depth.
TEST_F(D9CameraD32Test, SwapChainZClearOnD32ClearsDepth) {
    HWND other = ks_test::MakeGraphicsWindow(64, 48);
    ASSERT_TRUE(GxD9CameraSwapChainMake(camera, other));
    colour = camera->frameBuffer;
    zbuffer = camera->zBuffer;
    ASSERT_NE(zbuffer, nullptr);
    ASSERT_EQ(GxD9RasterExtGet(zbuffer)->format, D3DFMT_D32);
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    IDirect3DSurface9* z = static_cast<IDirect3DSurface9*>(GxD9RasterExtGet(zbuffer)->object);
    Device()->SetDepthStencilSurface(z);
    // A depth of 0.25 is planted first. The camera's clear could report success without touching
    // the surface, so the value read back is the real test.
    Device()->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0);
    GxRGBA c = {0, 0, 0, 255};
    ASSERT_NE(GxCameraClear(camera, &c, gxCAMERACLEARZ | gxCAMERACLEARSTENCIL), nullptr);
    std::vector<float> depth;
    std::vector<uint8_t> stencil;
    ASSERT_TRUE(ksd3d::ReadDepthStencil(z, &depth, &stencil));
    EXPECT_EQ(depth[0], 1.0f) << "a stencil flag on a format without stencil makes the device refuse the clear";
    GxCameraEndUpdate(camera);
    GxCameraSetRaster(camera, nullptr);
    GxCameraSetZRaster(camera, nullptr);
    GxRasterDispose(colour);
    GxRasterDispose(zbuffer);
    colour = zbuffer = nullptr;
    DestroyWindow(other);
}

TEST_F(D9CameraD32Test, ZClearOnD32ClearsDepthOnly) {
    EXPECT_FALSE(GxD9DeviceStateGet()->stencil);
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    GxRGBA c = {0, 0, 0, 0};
    ASSERT_NE(GxCameraClear(camera, &c, gxCAMERACLEARZ | gxCAMERACLEARSTENCIL), nullptr);
    // Trying with stencil, being refused and trying again would count as two calls.
    EXPECT_EQ(ksd3d::CallCount(Device(), "Clear"), 1u) << "no refused stencil clear";
    GxCameraEndUpdate(camera);
    GxCameraShowRaster(camera, window, 0);
}

}  // namespace

namespace {

// A machine that renders into no texture: camera textures go through the
// back buffer and the main depth surface.
class D9CameraNoTargetTest : public D9CameraTest {
protected:
    void Machine() override {
        ksd3d::ResetAll();
        // The list names a single format. Whether this really stops camera textures from being
        // targets is checked in the test through the surface's usage flags.
        ksd3d::CurrentConfig().adapters[0].renderTargetFormats = {D3DFMT_A8R8G8B8};
    }
};

TEST_F(D9CameraNoTargetTest, CameraTextureThroughTheBackBufferClearsTheMainDepth) {
    GxRaster* texture = GxRasterCreate(32, 32, 0, gxRASTERTYPECAMERATEXTURE);
    ASSERT_NE(texture, nullptr);
    GxCameraSetRaster(camera, texture);
    {
        IDirect3DSurface9* surface = GxD9RasterSurfaceGet(texture, 0);
        ASSERT_NE(surface, nullptr);
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        surface->Release();
        ASSERT_EQ(desc.Usage & D3DUSAGE_RENDERTARGET, 0u) << "the machine was meant to refuse texture targets";
    }
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    IDirect3DSurface9* mainDepth = GxD9DeviceStateGet()->depthSurface;
    ASSERT_NE(mainDepth, nullptr);
    // The main depth surface is bound directly and filled with 0.25 and 3, so the values read
    // later must come from the camera's own clear.
    Device()->SetDepthStencilSurface(mainDepth);
    Device()->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.25f, 3);
    GxD9StencilClearSet(5);
    GxRGBA c = {0, 0, 255, 255};
    ASSERT_NE(GxCameraClear(camera, &c, gxCAMERACLEARIMAGE | gxCAMERACLEARZ | gxCAMERACLEARSTENCIL), nullptr);
    std::vector<float> values;
    std::vector<uint8_t> stencil;
    ASSERT_TRUE(ksd3d::ReadDepthStencil(mainDepth, &values, &stencil));
    EXPECT_EQ(values[0], 1.0f) << "stale depth would hide what the camera draws";
    EXPECT_EQ(stencil[0], 5);
    GxD9StencilClearSet(0);
    GxCameraEndUpdate(camera);
    GxCameraShowRaster(camera, window, 0);
    // The fixture's raster goes back in before the texture is disposed, so that the camera holds
    // no dangling pointer.
    GxCameraSetRaster(camera, colour);
    GxRasterDispose(texture);
}

}  // namespace
