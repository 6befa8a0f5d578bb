// Rasters on the stand-in device: format choice, creation and sizes, locks
// and mip levels, palettes, and their survival across a device reset.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/gxd3d9.h"
#include "d3d9/gxd3d9frame.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxerror.h"
#include "platform/d3d9_standin.h"
#include "support/graphics_fixture.h"

namespace {

// Runs raster creation, locking, palettes, clears and reset recovery against a simulated Direct3D
// 9 device whose state and call counts the tests can inspect. The fixture adds access to the
// engine's device and a reader for the last error; a derived fixture changes the adapter's formats
// and capabilities to force fallback choices. Tests create rasters through the engine's public
// calls, then check the raster fields, the driver's extension data or the device itself. Where a
// particular error is expected, an earlier TakeError usually drains what previous steps left, so
// the code read afterwards belongs to the step under test.
class D9RasterTest : public ks_test::GraphicsEngineTest {
protected:
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }
    // The struct starts zeroed, so code 0 comes back if GxErrorTake writes nothing into it.
    uint32_t TakeError() {
        GxErrorInfo e{0, 0};
        GxErrorTake(&e);
        return uint32_t(e.errorCode);
    }
};

// A 16-bit desktop without some texture formats.
class D9Raster16Test : public D9RasterTest {
protected:
    // ResetAll has to come first: the lines after it edit the configuration it leaves behind.
    void Machine() override {
        ksd3d::ResetAll();
        ksd3d::AdapterConfig& a = ksd3d::CurrentConfig().adapters[0];
        a.desktop.Format = D3DFMT_R5G6B5;
        // This replaces the whole list. Leaving out A4R4G4B4 and L8 is what drives the 4444 and
        // LUM8 rows of the table below, while P8 stays so that opaque palettes can still be
        // chosen.
        a.textureFormats = {D3DFMT_A1R5G5B5, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_P8};
        // Clears this one capability bit and keeps the rest of the default caps.
        a.caps.TextureCaps &= ~DWORD(D3DPTEXTURECAPS_ALPHAPALETTE);
    }
};

TEST_F(D9Raster16Test, FormatChoiceOnATableOfRequests) {
    struct Case {
        int32_t type, flags, want;
    };
    // Each row gives a type, the requested format bits and the format bits expected back. A
    // request can be completed as well as replaced: PAL8 alone comes back as PAL8 with 888. The
    // last row shows that the texture list alone does not decide, since A8R8G8B8 is listed yet a
    // camera texture still gets 1555.
    const Case cases[] = {
        {gxRASTERTYPETEXTURE, 0, gxRASTERFORMAT1555},  // no A4R4G4B4 here
        {gxRASTERTYPETEXTURE, gxRASTERFORMAT4444, gxRASTERFORMAT1555},
        {gxRASTERTYPETEXTURE, gxRASTERFORMATLUM8, gxRASTERFORMAT888},
        {gxRASTERTYPETEXTURE, gxRASTERFORMATPAL4 | gxRASTERFORMAT888, gxRASTERFORMATPAL8 | gxRASTERFORMAT888},
        {gxRASTERTYPETEXTURE, gxRASTERFORMATPAL8 | gxRASTERFORMAT8888, gxRASTERFORMAT1555},  // no alpha palettes
        {gxRASTERTYPETEXTURE, gxRASTERFORMATPAL8, gxRASTERFORMATPAL8 | gxRASTERFORMAT888},
        {gxRASTERTYPEZBUFFER, 0, 0x700},
        {gxRASTERTYPECAMERATEXTURE, gxRASTERFORMAT8888, gxRASTERFORMAT1555},
    };
    for (const Case& c : cases) {
        // The type goes in twice, alone and merged into the flags. Only bits 8 to 15 of the result
        // are compared; anything outside them goes unchecked.
        int32_t got = GxD9FormatPick(c.type, c.type | c.flags) & 0xFF00;
        EXPECT_EQ(got, c.want) << std::hex << c.type << " " << c.flags;
    }
    TakeError();
    // 0x700 is what the table expects for a z-buffer with no format requested, but naming it
    // explicitly must raise an error.
    GxD9FormatPick(gxRASTERTYPEZBUFFER, gxRASTERTYPEZBUFFER | 0x700);
    EXPECT_EQ(TakeError(), gxERRRASTERTYPE);
    GxD9FormatPick(gxRASTERTYPECAMERA, gxRASTERTYPECAMERA | gxRASTERFORMAT565);
    EXPECT_EQ(TakeError(), gxERRRASTERTYPE);
}

TEST_F(D9RasterTest, TextureSizesFollowTheMipFlagAndConditionalSupport) {
    GxRaster* plain = GxRasterCreate(100, 60, 0, gxRASTERTYPETEXTURE);
    GxRaster* mipped = GxRasterCreate(100, 60, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATMIPMAP);
    GxRaster* normal = GxRasterCreate(100, 60, 0, gxRASTERTYPENORMAL | gxRASTERFORMATMIPMAP);
    ASSERT_TRUE(plain && mipped && normal);
    EXPECT_EQ(plain->width, 100);
    EXPECT_EQ(plain->height, 60);
    // With mips each side drops to the largest power of two that fits: 100 becomes 64 and 60
    // becomes 32. The plain texture above keeps 100 by 60.
    EXPECT_EQ(mipped->width, 64);
    EXPECT_EQ(mipped->height, 32);
    EXPECT_EQ(normal->width, 64) << "type 0 with mips needs powers of two as well";
    // The chain runs until both sides reach 1: 64x32, 32x16, 16x8, 8x4, 4x2, 2x1, 1x1, which is
    // seven levels.
    EXPECT_EQ(GxRasterLevelCount(mipped), 7);
    EXPECT_EQ(GxRasterLevelCount(plain), 1);
    GxRasterDispose(plain);
    GxRasterDispose(mipped);
    GxRasterDispose(normal);
}

TEST_F(D9RasterTest, CameraRastersMustFitTheWindowUnlessUnallocated) {
    TakeError();
    // One pixel too wide is enough for refusal; the unallocated raster further down is twice the
    // window width and still succeeds.
    EXPECT_EQ(GxRasterCreate(width + 1, height, 0, gxRASTERTYPECAMERA), nullptr);
    EXPECT_EQ(TakeError(), uint32_t(gxERRDEVICECONVERT));
    GxRaster* unallocated = GxRasterCreate(width * 2, height, 0, gxRASTERTYPECAMERA | gxRASTERDONTALLOCATE);
    ASSERT_NE(unallocated, nullptr);
    // Counted while the raster is alive, so the drop by one shows that unallocated rasters are
    // tracked in the list too.
    int32_t before = GxD9RasterListCount();
    GxRasterDispose(unallocated);
    EXPECT_EQ(GxD9RasterListCount(), before - 1);
    // Z rasters of another size get their own surface.
    GxRaster* z = GxRasterCreate(32, 32, 0, gxRASTERTYPEZBUFFER);
    ASSERT_NE(z, nullptr);
    EXPECT_NE(GxD9RasterExtGet(z)->object, GxD9DeviceStateGet()->depthSurface);
    EXPECT_EQ(z->depth, 32);
    GxRasterDispose(z);
}

TEST_F(D9RasterTest, LocksDescribeTheLevelAndRefuseASecondLock) {
    GxRaster* r = GxRasterCreate(256, 128, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888 | gxRASTERFORMATMIPMAP);
    ASSERT_NE(r, nullptr);
    // Level 2 halves 256x128 twice, giving 64x32. While the lock is held, the raster's own width,
    // height and stride describe that level; closing puts the full size back.
    uint8_t* pixels = GxRasterOpenPixels(r, 2, gxRASTERLOCKWRITE);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(r->width, 64);
    EXPECT_EQ(r->height, 32);
    EXPECT_EQ(r->stride, 64 * 4);
    EXPECT_TRUE(r->privateFlags & gxRASTERPIXELLOCKEDWRITE);
    TakeError();
    // A different level and a read-only mode make no difference: one open lock blocks the next.
    EXPECT_EQ(GxRasterOpenPixels(r, 0, gxRASTERLOCKREAD), nullptr);
    EXPECT_EQ(TakeError(), gxERRRASTERLOCKED);
    // Fills just the first row of the level, 256 bytes, which covers the byte 5 read back at the
    // end.
    std::memset(pixels, 0xAB, 64 * 4);
    ASSERT_NE(GxRasterClosePixels(r), nullptr);
    EXPECT_EQ(r->width, 256);
    EXPECT_EQ(r->height, 128);
    EXPECT_EQ(r->pixels, nullptr);
    EXPECT_EQ(GxRasterClosePixels(r), nullptr);
    EXPECT_EQ(TakeError(), gxERRRASTERNOTLOCKED);
    pixels = GxRasterOpenPixels(r, 2, gxRASTERLOCKREAD);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[5], 0xAB) << "the level kept what was written";
    GxRasterClosePixels(r);
    GxRasterDispose(r);
}

TEST_F(D9RasterTest, ASubRasterLocksItsRectangleOfTheParent) {
    GxRaster* parent = GxRasterCreate(32, 32, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
    ASSERT_NE(parent, nullptr);
    uint8_t* whole = GxRasterOpenPixels(parent, 0, gxRASTERLOCKWRITE);
    ASSERT_NE(whole, nullptr);
    // Saved while the lock is open, because the final check needs the row size again for its
    // offset.
    int32_t stride = parent->stride;
    // Zeroing all 32 rows means a later 0x7F can only have come through the sub-raster.
    std::memset(whole, 0, size_t(stride) * 32);
    GxRasterClosePixels(parent);
    // Created empty and without storage; parent, offset and size are then filled in by hand before
    // GxD9SubRasterSet ties it to level 0 of the parent.
    GxRaster* sub = GxRasterCreate(0, 0, 0, gxRASTERTYPETEXTURE | gxRASTERDONTALLOCATE);
    ASSERT_NE(sub, nullptr);
    sub->parent = parent;
    sub->nOffsetX = 4;
    sub->nOffsetY = 2;
    sub->width = 8;
    sub->height = 8;
    ASSERT_TRUE(GxD9SubRasterSet(sub, parent, 0));
    uint8_t* p = GxRasterOpenPixels(sub, 0, gxRASTERLOCKWRITE);
    ASSERT_NE(p, nullptr);
    p[0] = 0x7F;
    GxRasterClosePixels(sub);
    whole = GxRasterOpenPixels(parent, 0, gxRASTERLOCKREAD);
    // Two rows down and four pixels across at 4 bytes each. With a tight stride of 128 that is
    // byte 2 * 128 + 16 = 272.
    EXPECT_EQ(whole[2 * stride + 4 * 4], 0x7F);
    GxRasterClosePixels(parent);
    GxRasterDispose(sub);
    GxRasterDispose(parent);
}

TEST_F(D9RasterTest, ReadingACameraRasterFetchesTheBackBuffer) {
    GxRaster* camera = GxRasterCreate(width, height, 0, gxRASTERTYPECAMERA);
    ASSERT_NE(camera, nullptr);
    // Clears through the device, not the engine, so the colour can reach the lock only by being
    // copied from the back buffer.
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
    uint8_t* p = GxRasterOpenPixels(camera, 0, gxRASTERLOCKREAD);
    ASSERT_NE(p, nullptr);
    uint32_t pixel;
    // Reads the eleventh pixel of the first row; memcpy avoids an unaligned or aliasing access.
    std::memcpy(&pixel, p + 4 * 10, 4);
    EXPECT_EQ(pixel, 0xFF102030u);
    GxRasterClosePixels(camera);
    // A write-only lock skips the copy; its pixels go back to the back buffer.
    UINT fetches = ksd3d::CallCount(Device(), "GetRenderTargetData");
    p = GxRasterOpenPixels(camera, 0, gxRASTERLOCKWRITE);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ksd3d::CallCount(Device(), "GetRenderTargetData"), fetches);
    pixel = 0xFF00FF00;
    std::memcpy(p, &pixel, 4);
    GxRasterClosePixels(camera);
    IDirect3DSurface9* back = nullptr;
    Device()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    ksd3d::Image img;
    ASSERT_TRUE(ksd3d::ReadSurface(back, &img));
    // GetBackBuffer adds a reference that the caller has to drop; one left behind would make a
    // later device Reset fail.
    back->Release();
    EXPECT_EQ(img.At(0, 0), 0xFF00FF00u);
    GxRasterDispose(camera);
}

TEST_F(D9RasterTest, PaletteNumbersAreReusedMostRecentFirst) {
    GxRaster* a = GxRasterCreate(8, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATPAL8 | gxRASTERFORMAT888);
    GxRaster* b = GxRasterCreate(8, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATPAL8 | gxRASTERFORMAT888);
    GxRaster* c = GxRasterCreate(8, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATPAL8 | gxRASTERFORMAT888);
    ASSERT_TRUE(a && b && c);
    // The numbers are noted before disposal, since they are reached through the rasters
    // themselves. c stays alive, so its number cannot be handed out again.
    int32_t na = GxD9RasterExtGet(a)->palette->number, nb = GxD9RasterExtGet(b)->palette->number;
    GxRasterDispose(a);
    GxRasterDispose(b);
    GxRaster* d = GxRasterCreate(8, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATPAL8 | gxRASTERFORMAT888);
    GxRaster* e = GxRasterCreate(8, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATPAL8 | gxRASTERFORMAT888);
    // Freed numbers act as a stack: a is released first and b second, so d gets b's number and e
    // gets a's.
    EXPECT_EQ(GxD9RasterExtGet(d)->palette->number, nb);
    EXPECT_EQ(GxD9RasterExtGet(e)->palette->number, na);
    // Palette writes reach the device at unlock.
    uint8_t* palette = GxRasterOpenPalette(d, gxRASTERLOCKWRITE);
    ASSERT_NE(palette, nullptr);
    // Entries are 4 bytes with red first and alpha last, so entry 7 occupies bytes 28 to 31.
    palette[4 * 7 + 0] = 200;
    palette[4 * 7 + 3] = 255;
    GxRasterClosePalette(d);
    PALETTEENTRY entries[256];
    ASSERT_EQ(Device()->GetPaletteEntries(UINT(nb), entries), D3D_OK);
    EXPECT_EQ(entries[7].peRed, 200);
    GxRasterDispose(c);
    GxRasterDispose(d);
    GxRasterDispose(e);
    // Four-bit palettes are refused outright.
    TakeError();
    // The format table above turns a PAL4 request into PAL8, yet creating such a raster still
    // fails.
    EXPECT_EQ(GxRasterCreate(8, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATPAL4 | gxRASTERFORMAT888), nullptr);
    EXPECT_EQ(TakeError(), gxERRRASTERTYPE);
}

TEST_F(D9RasterTest, DeviceLossAndResetRestoreEveryRaster) {
    // The four rasters cover different recovery paths: a render target and a z-buffer that must
    // have objects again after the reset, a managed texture that must keep its object, and a
    // palette whose entries must still be on the device.
    GxRaster* target = GxRasterCreate(64, 64, 0, gxRASTERTYPECAMERATEXTURE);
    GxRaster* z = GxRasterCreate(64, 64, 0, gxRASTERTYPEZBUFFER);
    GxRaster* managed = GxRasterCreate(16, 16, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
    GxRaster* pal = GxRasterCreate(8, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATPAL8 | gxRASTERFORMAT888);
    ASSERT_TRUE(target && z && managed && pal);
    uint8_t* palette = GxRasterOpenPalette(pal, gxRASTERLOCKWRITE);
    palette[0] = 42;
    palette[3] = 255;
    GxRasterClosePalette(pal);
    void* managedObject = GxD9RasterExtGet(managed)->object;
    // Puts the device in the state where it can be reset; beginning the scene is then expected to
    // do that itself, exactly once. Direct3D 9 refuses a Reset while default-pool resources are
    // still held.
    ksd3d::SetDeviceState(Device(), ksd3d::DeviceState::NotReset);
    ASSERT_TRUE(GxD9SceneBegin()) << "the reset succeeds with every default-pool object released first";
    EXPECT_EQ(ksd3d::CallCount(Device(), "Reset"), 1u);
    EXPECT_NE(GxD9RasterExtGet(target)->object, nullptr);
    EXPECT_NE(GxD9RasterExtGet(z)->object, nullptr);
    EXPECT_EQ(GxD9RasterExtGet(managed)->object, managedObject) << "managed textures survive untouched";
    PALETTEENTRY entries[256];
    ASSERT_EQ(Device()->GetPaletteEntries(UINT(GxD9RasterExtGet(pal)->palette->number), entries), D3D_OK);
    EXPECT_EQ(entries[0].peRed, 42);
    GxD9RasterPresent(nullptr, nullptr, 0);
    GxRasterDispose(target);
    GxRasterDispose(z);
    GxRasterDispose(managed);
    GxRasterDispose(pal);
}

TEST_F(D9RasterTest, ClearingATextureFillsItsRectangleAndPicksTheNearestPaletteEntry) {
    GxRaster* tex = GxRasterCreate(8, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
    GxRaster* pal = GxRasterCreate(8, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATPAL8 | gxRASTERFORMAT888);
    ASSERT_TRUE(tex && pal);
    // Both clears act on the current target, so the raster is pushed first and popped again before
    // its pixels are locked.
    ASSERT_TRUE(GxRasterPushTarget(tex));
    GxRect rect = {2, 2, 3, 3};
    ASSERT_TRUE(GxEngineStdFunc(gxSTDRASTERCLEARRECT, nullptr, &rect, int32_t(0xFF123456)));
    GxRasterPopTarget();
    uint8_t* p = GxRasterOpenPixels(tex, 0, gxRASTERLOCKREAD);
    uint32_t inside, outside;
    std::memcpy(&inside, p + 3 * tex->stride + 3 * 4, 4);
    // Pixel (3,3) lies within the cleared rectangle and (5,5) beyond it. The zero expected there
    // relies on a new texture reading as zero.
    std::memcpy(&outside, p + 5 * tex->stride + 5 * 4, 4);
    GxRasterClosePixels(tex);
    EXPECT_EQ(inside, 0xFF123456u);
    EXPECT_EQ(outside, 0u);
    uint8_t* palette = GxRasterOpenPalette(pal, gxRASTERLOCKWRITE);
    // Against the clear colour below, entry 1 differs by 10 in each of red, green and blue, a
    // squared distance of 300; entry 0 is at 58000 and entry 2 at 105900.
    const uint8_t entries[3][4] = {{0, 0, 0, 255}, {250, 10, 10, 255}, {10, 250, 10, 255}};
    std::memcpy(palette, entries, sizeof(entries));
    GxRasterClosePalette(pal);
    ASSERT_TRUE(GxRasterPushTarget(pal));
    // R=240, G=20, B=0, A=255 as four bytes: nearest is entry 1.
    ASSERT_TRUE(GxEngineStdFunc(gxSTDRASTERCLEAR, nullptr, nullptr, int32_t(0xFF0014F0)));
    GxRasterPopTarget();
    p = GxRasterOpenPixels(pal, 0, gxRASTERLOCKREAD);
    // Pixels of a palette raster are one-byte indices; checking the first and last corners shows
    // the clear spanned the whole raster.
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[7 * pal->stride + 7], 1);
    GxRasterClosePixels(pal);
    GxRasterDispose(tex);
    GxRasterDispose(pal);
}

TEST_F(D9RasterTest, DrawingAZRasterIsRefused) {
    GxRaster* z = GxRasterCreate(16, 16, 0, gxRASTERTYPEZBUFFER);
    GxRaster* tex = GxRasterCreate(16, 16, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
    ASSERT_TRUE(z && tex);
    // A valid colour target is in place, so the refusal has to come from the z-buffer being used
    // as the source.
    ASSERT_TRUE(GxRasterPushTarget(tex));
    GxRect rect = {0, 0, 16, 16};
    TakeError();
    EXPECT_FALSE(GxEngineStdFunc(gxSTDRASTERRENDERSCALED, z, &rect, 0));
    EXPECT_EQ(TakeError(), uint32_t(gxERRDEVICECONVERT));
    GxRasterPopTarget();
    GxRasterDispose(z);
    GxRasterDispose(tex);
}

}  // namespace
