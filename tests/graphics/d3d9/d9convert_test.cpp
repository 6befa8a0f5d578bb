// Conversions between images, colours and raster pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/gxd3d9.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxerror.h"
#include "graphics/gximage.h"
#include "platform/d3d9_standin.h"
#include "support/graphics_fixture.h"

namespace {

// Moves colours and pixels between images and rasters in each direction and compares them with
// fixed values or with the source. Images are built by a fill function called per pixel, copied
// into a raster with GxRasterFillFromImage, and read back through GxImageFillFromRaster or by
// opening the raster's pixels. Tables of cases cover the formats, with a tolerance where bits are
// lost. Other tests cover the choice of format from an image's alpha, palettes, scaling and an
// unknown layout. Images and rasters belong to the test that makes them and are disposed there.
class D9ConvertTest : public ks_test::GraphicsEngineTest {
protected:
    // Makes a 32-bit image that the caller must dispose. The fill argument is a plain function
    // pointer, so a lambda passed here may not capture anything. Rows are found through the
    // stride, which may be larger than 4 * w.
    GxImage* Image32(int32_t w, int32_t h, GxRGBA (*fill)(int32_t x, int32_t y)) {
        GxImage* img = GxImageNew(w, h, 32);
        GxImageReservePixels(img);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                GxRGBA c = fill(x, y);
                std::memcpy(img->pixels + y * img->stride + 4 * x, &c, 4);
            }
        return img;
    }
    // Works for 32-bit images only, since it steps 4 bytes per pixel; x and y must lie inside the
    // image.
    GxRGBA At(const GxImage* img, int32_t x, int32_t y) {
        GxRGBA c;
        std::memcpy(&c, img->pixels + y * img->stride + 4 * x, 4);
        return c;
    }
};

TEST_F(D9ConvertTest, ColourAndPixelOnATableOfFormats) {
    struct Case {
        int32_t format;
        GxRGBA colour;
        uint32_t pixel;
        GxRGBA back;
    };
    // In 565, red 0xFF becomes 31 << 11 = 0xF800, green 0x80 becomes 32 << 5 = 0x400 and blue 0x08
    // becomes 1, together 0xFC01. On the way back the lost low bits stay zero, so red returns as
    // 0xF8 and not 0xFF. In 1555, alpha 0x80 sets the single alpha bit and returns as 0xFF.
    // Formats without alpha also answer 0xFF.
    const Case cases[] = {
        {gxRASTERFORMAT8888, {0x12, 0x34, 0x56, 0x78}, 0x78123456, {0x12, 0x34, 0x56, 0x78}},
        {gxRASTERFORMAT888, {0x12, 0x34, 0x56, 0x78}, 0xFF123456, {0x12, 0x34, 0x56, 0xFF}},
        {gxRASTERFORMAT565, {0xFF, 0x80, 0x08, 0xFF}, 0xFC01, {0xF8, 0x80, 0x08, 0xFF}},
        {gxRASTERFORMAT1555, {0xFF, 0x00, 0xFF, 0x80}, 0xFC1F, {0xF8, 0x00, 0xF8, 0xFF}},
        {gxRASTERFORMAT555, {0x08, 0x10, 0x18, 0x00}, 0x0443, {0x08, 0x10, 0x18, 0xFF}},
        {gxRASTERFORMAT4444, {0xF0, 0x70, 0x30, 0xFF}, 0xFF73, {0xF0, 0x70, 0x30, 0xFF}},
        {gxRASTERFORMATLUM8, {100, 100, 100, 255}, 100, {100, 100, 100, 255}},
    };
    for (const Case& c : cases) {
        uint32_t pixel = 0;
        GxRGBA colour = c.colour;
        ASSERT_TRUE(GxD9ColourToPixel(&pixel, &colour, c.format)) << std::hex << c.format;
        EXPECT_EQ(pixel, c.pixel) << std::hex << c.format;
        GxRGBA back{};
        ASSERT_TRUE(GxD9PixelToColour(&back, &pixel, c.format));
        EXPECT_EQ(std::memcmp(&back, &c.back, 4), 0)
            << std::hex << c.format << " " << int(back.red) << "," << int(back.green) << "," << int(back.blue) << ","
            << int(back.alpha);
    }
    uint32_t pixel;
    GxRGBA colour{};
    // A format value outside the table of known layouts must be refused.
    EXPECT_FALSE(GxD9ColourToPixel(&pixel, &colour, 0x700));
}

TEST_F(D9ConvertTest, ImagesRoundTripThroughRastersOfEveryFormat) {
    struct Case {
        int32_t flags;
        uint8_t tolerance;
    };
    // The tolerance is the largest value the dropped bits can hold: 7 for three bits and 15 for
    // four. Red 30 can be kept as 24 in five bits, a loss of 6, and as 16 in four bits, a loss of
    // 14. Green in 565 loses at most 3, which is within its 7.
    const Case cases[] = {
        {gxRASTERFORMAT8888, 0}, {gxRASTERFORMAT888, 0},   {gxRASTERFORMAT565, 7},
        {gxRASTERFORMAT1555, 7}, {gxRASTERFORMAT4444, 15}, {gxRASTERFORMAT555, 7},
    };
    GxImage* src = Image32(8, 4, [](int32_t x, int32_t y) {
        return GxRGBA{uint8_t(x * 30), uint8_t(y * 60), uint8_t(255 - x * 30), 255};
    });
    for (const Case& c : cases) {
        GxRaster* r = GxRasterCreate(8, 4, 0, gxRASTERTYPETEXTURE | c.flags);
        ASSERT_NE(r, nullptr) << std::hex << c.flags;
        ASSERT_NE(GxRasterFillFromImage(r, src), nullptr);
        GxImage* back = GxImageNew(8, 4, 32);
        GxImageReservePixels(back);
        ASSERT_NE(GxImageFillFromRaster(back, r), nullptr);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                // Alpha is left out of the comparison because several of these formats do not
                // store it.
                GxRGBA a = At(src, x, y), b = At(back, x, y);
                EXPECT_NEAR(a.red, b.red, c.tolerance) << std::hex << c.flags;
                EXPECT_NEAR(a.green, b.green, c.tolerance) << std::hex << c.flags;
                EXPECT_NEAR(a.blue, b.blue, c.tolerance) << std::hex << c.flags;
            }
        GxImageDispose(back);
        GxRasterDispose(r);
    }
    GxImageDispose(src);
}

// The 32-bit rasters take every pixel's bytes exactly: A8R8G8B8 keeps the
// image's alpha, X8R8G8B8 writes 255, from a 32-bit image and from a
// palettised one alike; rows follow each side's own stride (3 pixels wide).
TEST_F(D9ConvertTest, ThirtyTwoBitRastersTakeEachPixelExactly) {
    GxImage* rgba = Image32(3, 2, [](int32_t x, int32_t y) {
        return GxRGBA{uint8_t(0x10 + x), uint8_t(0x20 + y), uint8_t(0x30 + x + y), uint8_t(0x40 * x + 0x11 * y)};
    });
    GxImage* indexed = GxImageNew(3, 2, 8);
    GxImageReservePixels(indexed);
    // Each palette entry can be told from the others by red and blue. Its alpha of 0x7F shows
    // whether the raster took the palette's alpha or wrote 255.
    for (int32_t i = 0; i < 256; ++i) indexed->palette[i] = GxRGBA{uint8_t(i), 0x55, uint8_t(255 - i), 0x7F};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) indexed->pixels[y * indexed->stride + x] = uint8_t(3 * y + x);
    struct Case {
        GxImage* image;
        int32_t format;
        uint32_t want[2][3];
    };
    // The values are ARGB. For the first image at x = 2, y = 1, alpha is 0x80 + 0x11 = 0x91, red
    // 0x12, green 0x21 and blue 0x33, hence 0x91122133. For the palettised one, index 4 gives red
    // 0x04, green 0x55 and blue 0xFB.
    const Case cases[] = {
        {rgba, gxRASTERFORMAT8888, {{0x00102030, 0x40112031, 0x80122032}, {0x11102131, 0x51112132, 0x91122133}}},
        {rgba, gxRASTERFORMAT888, {{0xFF102030, 0xFF112031, 0xFF122032}, {0xFF102131, 0xFF112132, 0xFF122133}}},
        {indexed, gxRASTERFORMAT8888, {{0x7F0055FF, 0x7F0155FE, 0x7F0255FD}, {0x7F0355FC, 0x7F0455FB, 0x7F0555FA}}},
        {indexed, gxRASTERFORMAT888, {{0xFF0055FF, 0xFF0155FE, 0xFF0255FD}, {0xFF0355FC, 0xFF0455FB, 0xFF0555FA}}},
    };
    for (const Case& c : cases) {
        GxRaster* r = GxRasterCreate(3, 2, 0, gxRASTERTYPETEXTURE | c.format);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(GxRasterFillFromImage(r, c.image), nullptr);
        ASSERT_NE(GxRasterOpenPixels(r, 0, gxRASTERLOCKREAD), nullptr);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                uint32_t got = 0;
                // The raster's own stride is used here. Assuming 12 bytes per row would read the
                // second row from the wrong place if rows are padded.
                std::memcpy(&got, r->pixels + y * r->stride + 4 * x, 4);
                EXPECT_EQ(got, c.want[y][x])
                    << std::hex << c.format << " depth " << std::dec << c.image->depth << " at " << x << "," << y;
            }
        GxRasterClosePixels(r);
        GxRasterDispose(r);
    }
    GxImageDispose(rgba);
    GxImageDispose(indexed);
}

TEST_F(D9ConvertTest, BestFormatForAnImageFollowsItsAlpha) {
    struct Case {
        uint8_t alpha;
        int32_t want;
    };
    const Case cases[] = {
        {255, gxRASTERFORMAT888},
        {128, gxRASTERFORMAT8888},
        {10, gxRASTERFORMAT8888},
    };
    for (const Case& c : cases) {
        GxImage* img = GxImageNew(4, 4, 32);
        GxImageReservePixels(img);
        // Setting all bytes to 0xFF makes the image opaque white, so the one alpha value written
        // next is what decides the format.
        std::memset(img->pixels, 0xFF, size_t(img->stride) * 4);
        img->pixels[4 * 3 + 3] = c.alpha;  // pixel 3 only
        int32_t w, h, depth, format;
        ASSERT_NE(GxImageBestRasterFormat(img, gxRASTERTYPETEXTURE, &w, &h, &depth, &format), nullptr);
        // The mask keeps the bits that name the pixel layout and drops other flags, such as the
        // raster type.
        EXPECT_EQ(format & 0x0F00, c.want) << int(c.alpha);
        GxImageDispose(img);
    }
}

// On a 16-bit display an image whose only transparency is alpha 1-15 gets
// 1555, never 4444; an opaque first pixel does not decide for 8888.
class D9Convert16Test : public D9ConvertTest {
protected:
    void Machine() override {
        ksd3d::ResetAll();
        // The display format is what differs from the base fixture, where the same alpha of 10
        // leads to 8888.
        ksd3d::CurrentConfig().adapters[0].desktop.Format = D3DFMT_R5G6B5;
    }
};

TEST_F(D9Convert16Test, NearlyClearAlphaGives1555AndGradedAlpha4444) {
    const uint8_t alphas[] = {10, 200};
    const int32_t want[] = {gxRASTERFORMAT1555, gxRASTERFORMAT4444};
    for (int i = 0; i < 2; ++i) {
        GxImage* img = GxImageNew(4, 4, 32);
        GxImageReservePixels(img);
        std::memset(img->pixels, 0xFF, size_t(img->stride) * 4);
        // The sixth pixel carries the alpha, behind five opaque ones, so the search has to go past
        // the start of the image. Alpha 10 can be rounded to clear in one bit, while 200 needs the
        // four bits of 4444.
        img->pixels[4 * 5 + 3] = alphas[i];
        int32_t w, h, depth, format;
        ASSERT_NE(GxImageBestRasterFormat(img, gxRASTERTYPETEXTURE, &w, &h, &depth, &format), nullptr);
        EXPECT_EQ(format & 0x0F00, want[i]);
        GxImageDispose(img);
    }
}

TEST_F(D9ConvertTest, PalettisedAndLuminanceRasters) {
    // A luminance raster read into an 8-bit image gets a grey ramp.
    GxRaster* lum = GxRasterCreate(4, 4, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATLUM8);
    ASSERT_NE(lum, nullptr);
    GxImage* grey = Image32(4, 4, [](int32_t, int32_t) { return GxRGBA{90, 90, 90, 255}; });
    ASSERT_NE(GxRasterFillFromImage(lum, grey), nullptr);
    GxImage* eight = GxImageNew(4, 4, 8);
    GxImageReservePixels(eight);
    ASSERT_NE(GxImageFillFromRaster(eight, lum), nullptr);
    // The luminance value becomes the index unchanged, and the ramp turns index 90 back into grey
    // 90.
    EXPECT_EQ(eight->pixels[0], 90);
    EXPECT_EQ(eight->palette[200].red, 200);
    EXPECT_EQ(eight->palette[200].alpha, 255);
    // True colour into a palettised 8888 raster quantises; an opaque result
    // makes the raster an opaque-palette one.
    GxRaster* pal = GxRasterCreate(4, 4, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATPAL8 | gxRASTERFORMAT8888);
    ASSERT_NE(pal, nullptr);
    // The left half is red and the right half blue. Two colours fit easily into the palette, so
    // the values read back can be compared exactly.
    GxImage* two = Image32(4, 4, [](int32_t x, int32_t) {
        return x < 2 ? GxRGBA{255, 0, 0, 255} : GxRGBA{0, 0, 255, 255};
    });
    ASSERT_NE(GxRasterFillFromImage(pal, two), nullptr);
    // The raster keeps its layout bits shifted down by 8, so the flag is shifted in the same way
    // before comparing. The raster was created as 8888 and must have changed to 888.
    EXPECT_EQ(pal->format & 0x0F, gxRASTERFORMAT888 >> 8);
    EXPECT_FALSE(GxD9RasterExtGet(pal)->alpha);
    GxImage* back = GxImageNew(4, 4, 32);
    GxImageReservePixels(back);
    ASSERT_NE(GxImageFillFromRaster(back, pal), nullptr);
    EXPECT_EQ(At(back, 0, 0).red, 255);
    EXPECT_EQ(At(back, 3, 3).blue, 255);
    // An image larger than the raster is scaled to it.
    GxImage* big = Image32(16, 16, [](int32_t, int32_t) { return GxRGBA{1, 2, 3, 255}; });
    GxRaster* small = GxRasterCreate(4, 4, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT888);
    ASSERT_NE(GxRasterFillFromImage(small, big), nullptr);
    ASSERT_NE(GxImageFillFromRaster(back, small), nullptr);
    EXPECT_EQ(At(back, 3, 3).green, 2);
    for (GxImage* img : {grey, eight, two, back, big}) GxImageDispose(img);
    for (GxRaster* r : {lum, pal, small}) GxRasterDispose(r);
}

// A 16-bit raster whose pixel layout the converter does not know is refused
// with the format error, and the image keeps its pixels.
TEST_F(D9ConvertTest, AnUnknownSixteenBitLayoutFailsAndLeavesTheImage) {
    GxRaster* r = GxRasterCreate(4, 4, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT565);
    ASSERT_NE(r, nullptr);
    GxImage* img = Image32(4, 4, [](int32_t, int32_t) { return GxRGBA{7, 8, 9, 10}; });
    ASSERT_NE(GxRasterFillFromImage(r, img), nullptr);
    GxImage* back = Image32(4, 4, [](int32_t, int32_t) { return GxRGBA{1, 2, 3, 4}; });
    // Only the low four bits change; the upper ones stay as they were. The pixels still lie in 565
    // on the device, so the failure comes from the layout that the raster claims.
    r->format = static_cast<uint8_t>((r->format & 0xF0) | (gxRASTERFORMAT16 >> 8));  // 16 bits, no known layout
    GxErrorInfo e{};
    // Takes away any older error, so that the code read after the failed call belongs to that
    // call.
    GxErrorTake(&e);  // nothing pending
    EXPECT_EQ(GxImageFillFromRaster(back, r), nullptr);
    GxErrorTake(&e);
    EXPECT_EQ(static_cast<uint32_t>(e.errorCode), static_cast<uint32_t>(gxERRRASTERFORMAT));
    // Red 1 and alpha 4 are the values the image was filled with; the raster's own colour began
    // with 7, 8, 9.
    const GxRGBA kept = At(back, 2, 2);
    EXPECT_EQ(kept.red, 1);
    EXPECT_EQ(kept.alpha, 4);
    // The true layout is restored first, so that the raster is disposed with a format that matches
    // its texture.
    r->format = static_cast<uint8_t>((r->format & 0xF0) | (gxRASTERFORMAT565 >> 8));
    GxRasterDispose(r);
    GxImageDispose(img);
    GxImageDispose(back);
}

}  // namespace
