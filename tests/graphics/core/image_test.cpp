// Images: layout, masks, conversions, gamma, resampling, search path, formats and the image chunk.
#include <cstring>
#include "gx_core_support.h"
#include "graphics/gximage.h"
#include "core/gxpalette.h"
#include "graphics/gxstream.h"

using namespace gx_test;

namespace {

// Shared fixture for the image tests. Images that come from Make() or are pushed onto made belong
// to the fixture; anything a test creates directly, such as an image it expects to fail, it must
// dispose itself.
class Images : public CoreEngine {
protected:
    // The image is recorded even when reserving pixels fails, because EXPECT_NE reports and
    // carries on. A test must not dispose an image returned from here, since TearDown() would then
    // dispose it a second time.
    GxImage* Make(int32_t w, int32_t h, int32_t depth) {
        GxImage* img = GxImageNew(w, h, depth);
        EXPECT_NE(GxImageReservePixels(img), nullptr);
        made.push_back(img);
        return img;
    }
    // Images are released first and the base fixture last, so each GxImageDispose call runs while
    // the set-up from CoreEngine is still in force.
    void TearDown() override {
        for (GxImage* i : made) GxImageDispose(i);
        CoreEngine::TearDown();
    }
    std::vector<GxImage*> made;
};

// Byte address of a pixel. Every depth except 32 uses one byte per pixel, so a 4-bit image stores
// one index per byte here too. Nothing is range checked: x and y must lie inside the image and its
// pixels must be reserved.
uint8_t* Px(GxImage* img, int x, int y) { return img->pixels + y * img->stride + x * (img->depth == 32 ? 4 : 1); }

TEST_F(Images, RowsArePaddedAndThePaletteFollowsThem) {
    // Strides round up to a multiple of 4 bytes: 3 one-byte pixels take 4, 5 take 8, and 3
    // four-byte pixels already fill 12. Palette sizes are 256 x 4 and 16 x 4 bytes; the test only
    // uses whether the size is zero.
    struct Case {
        int32_t w, h, depth, stride, paletteBytes;
    } cases[] = {{3, 2, 8, 4, 1024}, {3, 2, 4, 4, 64}, {3, 2, 32, 12, 0}, {5, 1, 8, 8, 1024}};
    for (const Case& c : cases) {
        GxImage* img = Make(c.w, c.h, c.depth);
        EXPECT_EQ(img->stride, c.stride);
        if (c.paletteBytes) {
            EXPECT_EQ(reinterpret_cast<uint8_t*>(img->palette), img->pixels + c.stride * c.h);
        } else {
            EXPECT_EQ(img->palette, nullptr);
        }
    }
    // An unsupported depth is refused when pixels are reserved, so this image bypasses Make(),
    // which expects that step to succeed. The TakeError() before the call drops any earlier error,
    // so the code checked belongs to the reserve.
    GxImage* bad = GxImageNew(4, 4, 16);
    TakeError();
    EXPECT_EQ(GxImageReservePixels(bad), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRIMAGE9);
    GxImageDispose(bad);
}

TEST_F(Images, ConversionsOnATableOfDepths) {
    GxImage* p8 = Make(2, 1, 8);
    p8->palette[7] = {10, 20, 30, 40};
    p8->palette[200] = {1, 2, 3, 4};
    *Px(p8, 0, 0) = 7;
    *Px(p8, 1, 0) = 200;
    GxImage* p4 = Make(2, 1, 4);
    p4->palette[3] = {9, 8, 7, 6};
    *Px(p4, 0, 0) = 3;
    *Px(p4, 1, 0) = 0xF3;  // a stray high nibble must not index past 16 entries
    struct Case {
        const char* what;
        GxImage* src;
        int32_t dstDepth;
        bool ok;
        // Expected bytes of the two destination pixels. For a 32-bit target all four are compared,
        // for an indexed target only the first, which is the palette index.
        uint8_t px0[4], px1[4];
    } cases[] = {
        {"8 to 32", p8, 32, true, {10, 20, 30, 40}, {1, 2, 3, 4}},
        {"4 to 32", p4, 32, true, {9, 8, 7, 6}, {9, 8, 7, 6}},
        {"4 to 8", p4, 8, true, {3}, {3}},
        {"8 to 8", p8, 8, true, {7}, {200}},
        {"8 to 4", p8, 4, false, {}, {}},
        {"32 to 8", nullptr, 8, false, {}, {}},
    };
    // Stands in for the null source in the "32 to 8" row. Its pixels are left unset, which doesn't
    // matter because that conversion has to be refused.
    GxImage* rgba = Make(2, 1, 32);
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        GxImage* src = c.src ? c.src : rgba;
        GxImage* dst = Make(2, 1, c.dstDepth);
        TakeError();
        GxImage* r = GxImageConvertInto(dst, src);
        if (!c.ok) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRIMAGE9);
            continue;
        }
        ASSERT_EQ(r, dst);
        size_t n = c.dstDepth == 32 ? 4 : 1;
        EXPECT_EQ(0, std::memcmp(Px(dst, 0, 0), c.px0, n));
        EXPECT_EQ(0, std::memcmp(Px(dst, 1, 0), c.px1, n));
    }
}

TEST_F(Images, MergingAMaskMakesAPalettedImageTrueColour) {
    GxImage* img = Make(2, 2, 8);
    img->palette[1] = {200, 0, 0, 255};
    img->palette[2] = {0, 0, 200, 255};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) *Px(img, x, y) = static_cast<uint8_t>(1 + x);
    GxImage* mask = Make(2, 2, 32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            uint8_t* p = Px(mask, x, y);
            // Brightness is 0, 50, 100 and 150 over the four pixels. Equal channels make the grey
            // level unambiguous, and alpha starts at 0, so the 150 found later at (1, 1) must come
            // from GxImageAlphaFromBrightness.
            p[0] = p[1] = p[2] = static_cast<uint8_t>(y * 100 + x * 50);
            p[3] = 0;
        }
    GxImageAlphaFromBrightness(mask);
    // The merge returns the same GxImage with its depth changed from 8 to 32, so the pointer held
    // in made stays the right one to dispose. Pixel addresses taken before the call should not be
    // reused.
    ASSERT_EQ(GxImageMergeMask(img, mask), img);
    EXPECT_EQ(img->depth, 32);
    EXPECT_EQ(Px(img, 1, 1)[2], 200);  // old palette colour
    EXPECT_EQ(Px(img, 1, 1)[3], 150);  // alpha from the mask's brightness
    EXPECT_EQ(Px(img, 0, 0)[0], 200);
    EXPECT_EQ(Px(img, 0, 0)[3], 0);
    // One pixel wider than the image, so the merge is refused for its size; the depth of 32 is the
    // same as that of the mask accepted above.
    GxImage* wrong = Make(3, 2, 32);
    TakeError();
    EXPECT_EQ(GxImageMergeMask(img, wrong), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRIMAGEA);
}

TEST_F(Images, GammaTables) {
    const uint8_t* t = GxImageGammaTable();
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);  // gamma 1.0 is the identity
    // Gamma 2.2, worked by hand from 255 x (i / 255)^(1/2.2) + 0.5 and
    // 255 x (i / 255)^2.2 + 0.5, truncated.
    GxImageBuildGammaTables(2.2f);
    const struct {
        int i, forward, inverse;
    } rows[] = {{0, 0, 0}, {1, 21, 0}, {64, 136, 12}, {128, 186, 56}, {255, 255, 255}};
    for (const auto& r : rows) {
        EXPECT_EQ(GxImageGammaTable()[r.i], r.forward) << r.i;
        EXPECT_EQ(GxImageInverseGammaTable()[r.i], r.inverse) << r.i;
    }
    GxImage* img = Make(1, 1, 32);
    // 0x40 is 64, so the colour channels should follow the row {64, 136, 12} and become 136, while
    // alpha keeps its value.
    std::memcpy(img->pixels, "\x40\x40\x40\x40", 4);
    GxImageApplyGamma(img);
    EXPECT_EQ(img->pixels[0], 136);
    EXPECT_EQ(img->pixels[2], 136);
    EXPECT_EQ(img->pixels[3], 0x40);  // alpha stays
    EXPECT_NE(img->flags & gxIMAGEGAMMACORRECTED, 0);
    // The tables are shared by the whole engine, not tied to an image, so the identity is put back
    // for whatever runs next.
    GxImageBuildGammaTables(1.0f);
}

TEST_F(Images, ResamplingAveragesBlocksAndRepeatsPixels) {
    GxImage* src = Make(4, 4, 32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = Px(src, x, y);
            // The four blocks hold 0, 60, 120 and 180. Averaging equal values returns them
            // exactly, so a wrong block or a swapped axis shows up at once; for example pixel (3,
            // 1) gives (1 + 0) x 60 = 60.
            p[0] = static_cast<uint8_t>((x / 2 + y / 2 * 2) * 60);  // one value per 2x2 block
            p[1] = static_cast<uint8_t>((x % 2) * 100);             // varies inside a block
            p[2] = 0;
            p[3] = 255;
        }
    GxImage* half = Make(2, 2, 32);
    GxImageResampleInto(half, src);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(Px(half, x, y)[0], (x + y * 2) * 60);
            // Each block holds two values of 0 and two of 100, so the mean is 50; the tolerance of
            // 1 leaves room for rounding.
            EXPECT_NEAR(Px(half, x, y)[1], 50, 1);
            EXPECT_EQ(Px(half, x, y)[3], 255);
        }
    GxImage* twice = Make(4, 4, 32);
    GxImageResampleInto(twice, half);
    // Doubling the size must copy, not blend: destination columns 0 and 1 both read source column
    // 0, and columns 2 and 3 read column 1.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(Px(twice, x, y)[0], Px(half, x / 2, y / 2)[0]);
    TakeError();
    EXPECT_EQ(GxImageScaledCopy(src, 0, 4), nullptr);  // a size of 0 is refused, not divided by
    EXPECT_NE(static_cast<uint32_t>(TakeError().errorCode), gxERRNOERROR);
}

// Adds a "tst" file format whose reader logs its calls in TstReads(), so tests can see which names
// reached the reader and how often.
class ImageFiles : public Images {
protected:
    void SetUp() override {
        Images::SetUp();
        // The log outlives a single test, so it is emptied before the format is registered;
        // otherwise the counts and names[0] would include earlier reads.
        TstReads() = TstReadLog();
        ASSERT_TRUE(GxImageRegisterImageFormat("tst", ReadTst, nullptr));
    }
    void WriteTst(const std::string& name, int w, int h, uint8_t value) {
        const uint8_t rgba[4] = {value, value, value, value};
        WriteFile(name, TstBytes(w, h, rgba));
    }
};

TEST_F(ImageFiles, ExtensionsMatchInEitherCaseButNotMixed) {
    WriteTst("a.tst", 1, 1, 7);
    WriteTst("b.TST", 1, 1, 7);
    WriteTst("c.Tst", 1, 1, 7);
    WriteTst("nodot", 1, 1, 7);
    // Loaded images are not entered in made, so this test disposes them by hand.
    GxImage* a = GxImageLoadFile("a.tst");
    GxImage* b = GxImageLoadFile("b.TST");
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(GxImageLoadFile("c.Tst"), nullptr);
    EXPECT_EQ(GxImageLoadFile("nodot"), nullptr);
    GxImageDispose(a);
    GxImageDispose(b);
    // Registering again keeps one entry and the first writer.
    auto writer = [](GxImage* i, const char*) -> GxImage* { return i; };
    // A null reader, and then the same extension in upper case, are both accepted. The load that
    // follows shows that "tst" still has a working reader after both calls.
    EXPECT_TRUE(GxImageRegisterImageFormat("tst", nullptr, writer));
    EXPECT_TRUE(GxImageRegisterImageFormat("TST", ReadTst, nullptr));
    a = GxImageLoadFile("a.tst");
    EXPECT_NE(a, nullptr);
    GxImageDispose(a);
}

TEST_F(ImageFiles, SearchPathTriesEachDirectoryInOrder) {
    ASSERT_EQ(system(("mkdir -p " + folderRoot + "/one " + folderRoot + "/two").c_str()), 0);
    WriteTst("two/pic.tst", 2, 1, 9);
    // Entries are split at ';' and put in front of the name as they stand, so each needs its own
    // trailing slash: "two/" + "pic.tst" is the name the reader logs.
    GxImageSetSearchPath("one/;two/");
    GxImage* img = GxImageLoadFile("pic.tst");
    ASSERT_NE(img, nullptr);
    // Only one read is logged although "one/" comes first, because a directory without the file is
    // passed over before the reader is called.
    EXPECT_EQ(TstReads().count, 1);
    EXPECT_EQ(TstReads().names[0], "two/pic.tst");
    GxImageDispose(img);
    // A file in both, unreadable in the first: the second is tried next.
    WriteFile("one/pic.tst", "");
    TstReads().count = 0;
    img = GxImageLoadFile("pic.tst");
    ASSERT_NE(img, nullptr);
    // This time the file exists in both places: the reader fails on the empty one, then succeeds
    // on the second, which makes two calls.
    EXPECT_EQ(TstReads().count, 2);
    GxImageDispose(img);
    // Absolute names are tried as they are; the pack prefix is not absolute.
    TstReads().names.clear();
    GxImageLoadFile("c:\\pic.tst");
    GxImageLoadFile("ks:pic.tst");
    EXPECT_TRUE(TstReads().names.empty());  // no such files: the reader is never called
    // Takes a name without extension and returns the extension of the registered format under
    // which a file was found, or null if there is none.
    EXPECT_STREQ(GxImageFindInSearchPath("pic"), ".tst");
    EXPECT_EQ(GxImageFindInSearchPath("none"), nullptr);
    GxImageSetSearchPath("");
}

// Builds a chunk in memory: a 12-byte header, four 32-bit fields, then dataBytes of filler.
// Nothing is checked, so a case can store sizes that disagree with the data. For 24 data bytes the
// header records a payload of 40 and the result is 52 bytes long.
std::vector<uint8_t> ImageChunk(int32_t w, int32_t h, int32_t depth, int32_t stride, size_t dataBytes) {
    std::vector<uint8_t> payload(16);
    GxPutLE32(&payload[0], uint32_t(w));
    GxPutLE32(&payload[4], uint32_t(h));
    GxPutLE32(&payload[8], uint32_t(depth));
    GxPutLE32(&payload[12], uint32_t(stride));
    // Each filler byte holds the low 8 bits of its own offset, so a byte read back later tells
    // where in the data it came from.
    for (size_t i = 0; i < dataBytes; ++i) payload.push_back(static_cast<uint8_t>(i));
    std::vector<uint8_t> out(12);
    GxPutLE32(&out[0], 1);
    GxPutLE32(&out[4], uint32_t(payload.size()));
    GxPutLE32(&out[8], GxStreamStampEncode(0x37002, 14));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST_F(Images, ImageChunkStridesAndLies) {
    struct Case {
        const char* what;
        int32_t w, h, depth, stride;
        // Bytes really present after the fields. The 8-bit case needs 2 rows of 4 plus 256 x 4 for
        // the palette. In the last case 0x40000000 x 4 wraps to 0 in 32 bits, so a wrapped row
        // size would seem to fit the stride of 16.
        size_t data;
        bool ok;
    } cases[] = {
        {"same stride", 3, 2, 32, 12, 24, true},
        {"longer stored stride", 3, 2, 32, 16, 32, true},
        {"8-bit with palette", 3, 2, 8, 4, 8 + 1024, true},
        {"depth 16", 3, 2, 16, 8, 16, false},
        {"zero width", 0, 2, 32, 0, 0, false},
        {"huge height", 3, 0x7fffffff, 32, 12, 24, false},
        {"stride shorter than a row", 3, 2, 32, 4, 8, false},
        {"palette missing", 3, 2, 8, 4, 8, false},
        {"width whose row size overflows", 0x40000000, 1, 32, 16, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = ImageChunk(c.w, c.h, c.depth, c.stride, c.data);
        GxMemoryBuffer mb = {bytes.data(), uint32_t(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
        TakeError();
        GxImage* img = GxImageStreamLoad(s);
        // Closed before any check, so that the early continue for refused chunks leaves no stream
        // open.
        GxStreamClose(s, nullptr);
        if (!c.ok) {
            EXPECT_EQ(img, nullptr);
            EXPECT_NE(static_cast<uint32_t>(TakeError().errorCode), gxERRNOERROR);
            continue;
        }
        ASSERT_NE(img, nullptr);
        made.push_back(img);
        // The filler makes this byte equal its file offset: with a stored stride of 16, row 1 must
        // begin with 16 even if the loaded image packs its rows into 12 bytes.
        EXPECT_EQ(Px(img, 0, 1)[0], c.stride);  // row 1 starts at the stored stride
    }
}

// ---- palette builder ----

TEST_F(Images, PaletteBuilderKeepsFewColoursExactly) {
    GxImage* img = Make(10, 1, 32);
    for (int x = 0; x < 10; ++x) {
        uint8_t* p = Px(img, x, 0);
        p[0] = static_cast<uint8_t>(200 - x * 20);
        p[1] = static_cast<uint8_t>(x * 25);
        p[2] = static_cast<uint8_t>(x * 8);
        p[3] = 255;
    }
    GxPaletteBuilder* b = new GxPaletteBuilder;
    ASSERT_TRUE(GxPaletteBuilderInit(b));
    GxPaletteBuilderAddImage(b, img, 1.0f);
    GxRGBA pal[16];
    // Fills the palette with a non-zero pattern, so entries 10 to 15 can only read as 0 if the
    // resolve clears them.
    std::memset(pal, 0xAB, sizeof(pal));
    EXPECT_EQ(GxPaletteBuilderResolve(pal, 16, b), 10);
    for (int i = 10; i < 16; ++i) EXPECT_EQ(pal[i].red | pal[i].alpha, 0);
    GxImage* idx = Make(10, 1, 8);
    GxPaletteBuilderMapImage(idx->pixels, idx->stride, 8, 0, b, img);
    // Indices may come in any order, so each pixel is followed through the palette and compared by
    // colour.
    for (int x = 0; x < 10; ++x) {
        const GxRGBA& c = pal[idx->pixels[x]];
        EXPECT_EQ(c.red, Px(img, x, 0)[0]) << x;
        EXPECT_EQ(c.green, Px(img, x, 0)[1]) << x;
        EXPECT_EQ(c.blue, Px(img, x, 0)[2]) << x;
        EXPECT_EQ(c.alpha, 255);
    }
    // A colour that was never added maps to the nearest entry, not through a missing node.
    GxImage* other = Make(1, 1, 32);
    // This is (200, 1, 1, 255), one step away from pixel 0's (200, 0, 0) in green and blue; the
    // next colour added was (180, 25, 8).
    std::memcpy(Px(other, 0, 0), "\xC8\x01\x01\xFF", 4);
    GxPaletteBuilderMapImage(idx->pixels, idx->stride, 8, 0, b, other);
    EXPECT_EQ(pal[idx->pixels[0]].red, 200);
    GxPaletteBuilderTerm(b);
    delete b;
}

TEST_F(Images, PaletteBuilderReducesManyColours) {
    GxImage* img = Make(64, 64, 32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = Px(img, x, y);
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = 128;
            p[3] = 255;
        }
    for (int wanted : {1, 16, 256}) {
        // A new builder for each size, so colours gathered for the previous one don't count again.
        // Term comes before delete, as it needs the builder.
        GxPaletteBuilder* b = new GxPaletteBuilder;
        ASSERT_TRUE(GxPaletteBuilderInit(b));
        GxPaletteBuilderAddImage(b, img, 1.0f);
        GxRGBA pal[256];
        // The image has 64 x 64 = 4096 different colours, more than any size asked for, so the
        // palette must be filled completely.
        EXPECT_EQ(GxPaletteBuilderResolve(pal, wanted, b), wanted);
        GxImage* idx = Make(64, 64, 8);
        GxPaletteBuilderMapImage(idx->pixels, idx->stride, 8, 0, b, img);
        // The mapped picture stays close to the original on average.
        double err = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const GxRGBA& c = pal[idx->pixels[y * idx->stride + x]];
                err += std::abs(c.red - Px(img, x, y)[0]) + std::abs(c.green - Px(img, x, y)[1]);
                ASSERT_LT(idx->pixels[y * idx->stride + x], wanted);
            }
        err /= 64 * 64;
        if (wanted == 1) {
            // Red and green each run from 0 to 252 in steps of 4, so their mean is 126.
            EXPECT_NEAR(pal[0].red, 126, 3);  // the weighted mean
            EXPECT_NEAR(pal[0].green, 126, 3);
        } else {
            // An even 4 x 4 split of red and green would give a mean error of 16 per channel, 32
            // in all, and a 16 x 16 split 4 per channel, 8 in all. The limits leave some slack
            // above that. A single colour averages about 128, hence its separate check.
            EXPECT_LT(err, wanted == 16 ? 40.0 : 12.0) << wanted;
        }
        GxPaletteBuilderTerm(b);
        delete b;
    }
}

}  // namespace
