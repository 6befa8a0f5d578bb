// The whole library on the stand-in Direct3D 9 device: modes, start, a
// camera that clears and presents, and a clean stop.
#include <cstring>
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxerror.h"
#include "support/graphics_fixture.h"

namespace {

// Runs the library on a Direct3D 9 device, from choosing a display mode to drawing, presenting and
// locking rasters. Configure lists the modes and picks the windowed one. Tests that need a camera
// call MakeCamera, which stores everything in members so that TearDown can release it, even after
// a partial failure. DrawFrame then takes a colour through clear and present, and ExpectPresented
// compares the device's last presented image with it.
class LibraryOnDevice : public ks_test::GraphicsEngineTest {
protected:
    void Configure() override {
        modeCount = GxEngineDisplayModeCount();
        ASSERT_GT(modeCount, 0);
        for (int32_t i = 0; i < modeCount; ++i) {
            GxDisplayModeInfo info;
            ASSERT_EQ(GxEngineDisplayModeInfo(&info, i), &info);
            EXPECT_GT(info.width, 0);
            EXPECT_TRUE(info.depth == 16 || info.depth == 32) << info.depth;
            modes.push_back(info);
        }
        GxDisplayModeInfo past;
        // Valid indices run from 0 to modeCount - 1, so the count itself is the first one refused.
        EXPECT_EQ(GxEngineDisplayModeInfo(&past, modeCount), nullptr);
        // Mode 0 is the windowed desktop mode.
        EXPECT_EQ(modes[0].flags & gxVIDEOMODEEXCLUSIVE, 0);
        ASSERT_TRUE(GxEngineUseDisplayMode(0));
    }
    void TearDown() override {
        // The camera goes before the rasters and frame it refers to, and all of them before the
        // base class shuts the engine down. In a test that never calls MakeCamera these pointers
        // are still null.
        GxCameraDispose(camera);
        GxRasterDispose(zBuffer);
        GxRasterDispose(colour);
        GxFrameDisposeTree(frame);
        ks_test::GraphicsEngineTest::TearDown();
    }
    bool MakeCamera() {
        camera = GxCameraCreate();
        frame = GxFrameCreate();
        colour = GxRasterCreate(width, height, 0, gxRASTERTYPECAMERA);
        zBuffer = GxRasterCreate(width, height, 0, gxRASTERTYPEZBUFFER);
        if (!camera || !frame || !colour || !zBuffer) return false;
        GxCameraSetFrame(camera, frame);
        GxCameraSetRaster(camera, colour);
        GxCameraSetZRaster(camera, zBuffer);
        return true;
    }
    // One frame: begin, clear, end, present.
    bool DrawFrame(GxRGBA c) {
        if (!GxCameraBeginUpdate(camera)) return false;
        bool cleared = GxCameraClear(camera, &c, gxCAMERACLEARIMAGE | gxCAMERACLEARZ) != nullptr;
        // Runs even when the clear failed, so a begun update is always ended and the camera does
        // not stay current for later calls.
        bool ended = GxCameraEndUpdate(camera) != nullptr;
        return cleared && ended && GxCameraShowRaster(camera, window, 0) != nullptr;
    }
    void ExpectPresented(GxRGBA c) {
        IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
        ksd3d::Image frameImage;
        ASSERT_TRUE(ksd3d::LastPresented(device, &frameImage));
        ASSERT_EQ(frameImage.width, UINT(width));
        ASSERT_EQ(frameImage.height, UINT(height));
        const D3DCOLOR argb = D3DCOLOR(c.alpha) << 24 | D3DCOLOR(c.red) << 16 | D3DCOLOR(c.green) << 8 | c.blue;
        size_t wrong = 0;
        // Alpha is forced to 0xFF on both sides, so only red, green and blue count. Mismatches are
        // totalled to give one failure rather than one for every pixel.
        for (D3DCOLOR p : frameImage.argb) wrong += (p | 0xFF000000u) != (argb | 0xFF000000u);
        EXPECT_EQ(wrong, 0u) << std::hex << frameImage.argb[0];
    }

    int32_t modeCount = 0;
    std::vector<GxDisplayModeInfo> modes;
    GxCamera* camera = nullptr;
    GxFrame* frame = nullptr;
    GxRaster* colour = nullptr;
    GxRaster* zBuffer = nullptr;
};

TEST_F(LibraryOnDevice, CameraFramesClearAndPresent) {
    ASSERT_TRUE(MakeCamera());
    EXPECT_EQ(colour->type, gxRASTERTYPECAMERA);
    // Each colour has three different channel values, so swapped channels would show. The second
    // colour also proves that the second present replaced the first image.
    const GxRGBA blue = {0x33, 0x66, 0x99, 0xFF}, red = {0xCC, 0x00, 0x11, 0xFF};
    ASSERT_TRUE(DrawFrame(blue));
    ExpectPresented(blue);
    EXPECT_EQ(GxCameraCurrent(), nullptr);  // end update released the camera
    ASSERT_TRUE(DrawFrame(red));
    ExpectPresented(red);
}

TEST_F(LibraryOnDevice, RenderTargetStackIsBounded) {
    ASSERT_TRUE(MakeCamera());
    GxRaster* empty = GxRasterCurrentTarget();
    EXPECT_EQ(empty->width, 0);
    int pushed = 0;
    while (GxRasterPushTarget(colour)) ++pushed;
    EXPECT_EQ(pushed, gxRASTERSTACKSIZE - 1);  // entry 0 holds the empty raster
    for (int i = 0; i < pushed; ++i) EXPECT_EQ(GxRasterPopTarget(), colour);
    GxErrorInfo e;
    // The push that ended the loop left an error. Taking it here means the one read after the
    // refused pop comes from that pop.
    GxErrorTake(&e);
    EXPECT_EQ(GxRasterPopTarget(), nullptr);  // popping the empty raster is refused
    GxErrorTake(&e);
    EXPECT_NE(static_cast<uint32_t>(e.errorCode), gxERRNOERROR);
    // The refused pop must leave the bottom entry in place.
    EXPECT_EQ(GxRasterCurrentTarget(), empty);
}

TEST_F(LibraryOnDevice, RasterLockModesAndLevels) {
    GxRaster* tex = GxRasterCreate(64, 32, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888 | gxRASTERFORMATMIPMAP);
    ASSERT_NE(tex, nullptr);
    // Sizes halve until both sides are 1: 64, 32, 16, 8, 4, 2, 1 along the longer side makes seven
    // levels.
    EXPECT_EQ(GxRasterLevelCount(tex), 7);
    GxRaster* plain = GxRasterCreate(16, 16, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(GxRasterLevelCount(plain), 1);
    // Level 2 locked for writing describes that level; a second lock is refused.
    uint8_t* px = GxRasterOpenPixels(tex, 2, gxRASTERLOCKWRITE);
    ASSERT_NE(px, nullptr);
    // While a level is locked the raster reports that level's size: 64 >> 2 = 16 and 32 >> 2 = 8.
    // Code that needs the full size must read it before locking or after closing.
    EXPECT_EQ(tex->width, 16);
    EXPECT_EQ(tex->height, 8);
    EXPECT_NE(tex->privateFlags & gxRASTERPIXELLOCKEDWRITE, 0);
    // Rows are stride bytes apart, which may be more than width times pixel size, so the fill uses
    // the stride and the locked level's height.
    std::memset(px, 0x7f, size_t(tex->stride) * tex->height);
    // Refused although it asks for another level and only for reading: a raster holds one lock at
    // a time.
    EXPECT_EQ(GxRasterOpenPixels(tex, 0, gxRASTERLOCKREAD), nullptr);
    ASSERT_EQ(GxRasterClosePixels(tex), tex);
    EXPECT_EQ(tex->width, 64);
    // Read back what was written.
    px = GxRasterOpenPixels(tex, 2, gxRASTERLOCKREAD);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 0x7f);
    GxRasterClosePixels(tex);
    GxRasterDispose(tex);
    GxRasterDispose(plain);
}

}  // namespace
