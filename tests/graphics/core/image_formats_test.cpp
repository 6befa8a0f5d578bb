// BMP, PNG and TIFF readers and the BMP writer on small files made here.
#include <png.h>
#include <tiffio.h>
#include <climits>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include "gx_core_support.h"
#include "graphics/gtimageformats.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"
#include "support/picture.h"

using namespace gx_test;

namespace {

class ImageFormats : public CoreEngine {
protected:
    void TearDown() override {
        for (GxImage* i : made) GxImageDispose(i);
        CoreEngine::TearDown();
    }
    GxImage* Keep(GxImage* img) {
        if (img) made.push_back(img);
        return img;
    }
    static const uint8_t* Px(const GxImage* img, int x, int y) {
        return img->pixels + y * img->stride + x * (img->depth == 32 ? 4 : 1);
    }
    std::vector<GxImage*> made;
};

// ---- BMP files built byte by byte ----

struct Bmp {
    int32_t width = 1, height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    uint32_t headerSize = 40;
    std::vector<uint32_t> masks;   // bit fields after a 40-byte header
    std::vector<uint8_t> palette;  // bytes as stored
    std::vector<uint8_t> pixels;   // bytes as stored
    int32_t dataOffsetDelta = 0;   // lie about the data offset
    std::string Bytes() const {
        const uint32_t stored = headerSize == 12 ? 12 : std::max<uint32_t>(headerSize, 40);
        std::vector<uint8_t> b(14 + stored, 0);
        b[0] = 'B';
        b[1] = 'M';
        uint32_t offset = 14 + stored + uint32_t(masks.size() * 4 + palette.size()) + dataOffsetDelta;
        GxPutLE32(&b[10], offset);
        GxPutLE32(&b[14], headerSize);
        if (headerSize == 12) {
            GxPutLE16(&b[18], uint16_t(width));
            GxPutLE16(&b[20], uint16_t(height));
            GxPutLE16(&b[22], 1);
            GxPutLE16(&b[24], bits);
        } else {
            GxPutLE32(&b[18], uint32_t(width));
            GxPutLE32(&b[22], uint32_t(height));
            GxPutLE16(&b[26], 1);
            GxPutLE16(&b[28], bits);
            GxPutLE32(&b[30], compression);
            GxPutLE32(&b[46], coloursUsed);
        }
        for (uint32_t m : masks) {
            uint8_t v[4];
            GxPutLE32(v, m);
            b.insert(b.end(), v, v + 4);
        }
        b.insert(b.end(), palette.begin(), palette.end());
        b.insert(b.end(), pixels.begin(), pixels.end());
        GxPutLE32(&b[2], uint32_t(b.size()));
        return std::string(b.begin(), b.end());
    }
};

TEST_F(ImageFormats, BmpPixelLayouts) {
    struct Case {
        const char* what;
        Bmp bmp;
        int32_t depth;
        uint8_t first[4];  // image bytes of pixel (0, 0), the top left
    };
    Bmp b24;
    b24.width = 3;
    b24.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};  // 12-byte row
    Bmp b32;
    b32.pixels = {10, 20, 30, 40};
    Bmp b16;
    b16.bits = 16;
    b16.pixels = {0x00, 0x7C, 0, 0};  // 5-5-5 red
    Bmp b565;
    b565.bits = 16;
    b565.compression = 3;
    b565.masks = {0xF800, 0x07E0, 0x001F};
    b565.pixels = {0x00, 0xF8, 0, 0};
    Bmp b8;
    b8.bits = 8;
    b8.coloursUsed = 2;
    b8.palette = {0, 0, 0, 0, 50, 60, 70, 0};
    b8.pixels = {1, 0, 0, 0};
    Bmp b4;
    b4.bits = 4;
    b4.width = 2;
    b4.palette.assign(64, 0);
    b4.palette[4 * 15 + 2] = 99;
    b4.pixels = {0xF1, 0, 0, 0};
    Bmp b1;
    b1.bits = 1;
    b1.width = 9;
    b1.palette = {0, 0, 0, 0, 255, 255, 255, 0};
    b1.pixels = {0x80, 0x80, 0, 0};
    Bmp core;
    core.headerSize = 12;
    core.bits = 8;
    core.palette.assign(256 * 3, 0);
    core.palette[3 * 5 + 2] = 77;
    core.pixels = {5, 0, 0, 0};
    Bmp bottomUp;
    bottomUp.height = 2;
    bottomUp.pixels = {1, 1, 1, 0, 9, 9, 9, 0};  // the file's first row is the image's last
    Bmp topDown = bottomUp;
    topDown.height = -2;
    std::vector<Case> cases = {
        {"24-bit", b24, 32, {3, 2, 1, 255}},
        {"32-bit keeps red and blue in their places", b32, 32, {30, 20, 10, 255}},
        {"16-bit is 5-5-5", b16, 32, {248, 0, 0, 255}},
        {"16-bit with 5-6-5 bit fields", b565, 32, {248, 0, 0, 255}},
        {"8-bit with two colours used", b8, 8, {1}},
        {"4-bit", b4, 4, {15}},
        {"1-bit", b1, 4, {1}},
        {"12-byte header", core, 8, {5}},
        {"bottom-up rows", bottomUp, 32, {9, 9, 9, 255}},
        {"top-down rows", topDown, 32, {1, 1, 1, 255}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("t.bmp", c.bmp.Bytes());
        GxImage* img = Keep(GtBMPImageRead("t.bmp"));
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->depth, c.depth);
        EXPECT_EQ(0, std::memcmp(Px(img, 0, 0), c.first, c.depth == 32 ? 4 : 1));
    }
    // Palette entries: read ones from the file, the rest cleared.
    GxImage* p8 = made[4];
    EXPECT_EQ(p8->palette[1].red, 70);
    EXPECT_EQ(p8->palette[1].alpha, 255);
    EXPECT_EQ(p8->palette[2].red | p8->palette[2].alpha, 0);
    EXPECT_EQ(made[5]->palette[15].red, 99);
    EXPECT_EQ(*Px(made[5], 1, 0), 1);
    EXPECT_EQ(*Px(made[6], 8, 0), 1);  // the ninth 1-bit pixel is bit 7 of the second byte
    EXPECT_EQ(made[7]->palette[5].red, 77);
}

std::vector<uint8_t> Rle(std::initializer_list<int> bytes) {
    std::vector<uint8_t> v;
    for (int b : bytes) v.push_back(uint8_t(b));
    return v;
}

TEST_F(ImageFormats, BmpRle8) {
    Bmp rle;
    rle.bits = 8;
    rle.compression = 1;
    rle.width = 4;
    rle.height = 3;
    rle.palette.assign(1024, 0);
    // Bottom row: a run of 3 sevens; middle row: a literal of 3 then a run
    // that passes the row end (cut at the row); then the end of the picture.
    rle.pixels = Rle({3, 7, 0, 0, 0, 3, 1, 2, 3, 0, 200, 9, 0, 0, 0, 1});
    WriteFile("r.bmp", rle.Bytes());
    GxImage* img = Keep(GtBMPImageRead("r.bmp"));
    ASSERT_NE(img, nullptr);
    const uint8_t bottom[4] = {7, 7, 7, 0}, middle[4] = {1, 2, 3, 9}, top[4] = {0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(Px(img, 0, 2), bottom, 4));
    EXPECT_EQ(0, std::memcmp(Px(img, 0, 1), middle, 4));
    EXPECT_EQ(0, std::memcmp(Px(img, 0, 0), top, 4));  // after the end of the picture: cleared
    rle.pixels = Rle({3, 7, 0, 2, 1, 1});
    WriteFile("r.bmp", rle.Bytes());
    EXPECT_EQ(GtBMPImageRead("r.bmp"), nullptr);  // position jumps are refused
}

// RLE8 runs in 1- and 4-bit files carry packed bytes: a run of value 0x1F in a
// 4-bit file paints pixels 1, 15, 1, 15 ...; a run longer than the packed row
// is cut at the row.
TEST_F(ImageFormats, BmpRle8PacksSmallIndices) {
    struct Case {
        const char* what;
        uint16_t bits;
        int32_t width;
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> bottom, top;  // expected indices, left to right
    };
    std::vector<Case> cases = {
        {"4-bit run and literal",
         4,
         5,
         Rle({2, 0x1F, 0, 0, 0, 3, 0x23, 0x45, 0x60, 0, 0, 1}),
         {1, 15, 1, 15, 0},  // two bytes, the fifth pixel never painted
         {2, 3, 4, 5, 6}},
        {"4-bit run past the row", 4, 3, Rle({9, 0xAB, 0, 0, 9, 0x11, 0, 1}), {10, 11, 10}, {1, 1, 1}},
        {"1-bit run of one byte",
         1,
         10,
         Rle({1, 0xA5, 1, 0x80, 0, 0, 2, 0xFF, 0, 1}),
         {1, 0, 1, 0, 0, 1, 0, 1, 1, 0},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bmp b;
        b.bits = c.bits;
        b.compression = 1;
        b.width = c.width;
        b.height = 2;
        b.palette.assign(4u << c.bits, 0);
        b.pixels = c.pixels;
        WriteFile("r.bmp", b.Bytes());
        GxImage* img = Keep(GtBMPImageRead("r.bmp"));
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->depth, 4);
        for (int32_t x = 0; x < c.width; ++x) {
            EXPECT_EQ(*Px(img, x, 1), c.bottom[x]) << "bottom row, x " << x;
            EXPECT_EQ(*Px(img, x, 0), c.top[x]) << "top row, x " << x;
        }
    }
}

// Deep pixels: 15-bit rows hold two bytes a pixel (a 100-pixel row is 200
// bytes, not 188); RLE8 carries 16-bit pixels as byte pairs; 24-bit rows are
// read as they stand even when the header says RLE8.
TEST_F(ImageFormats, BmpDeepRowsAndRle8) {
    struct Case {
        const char* what;
        Bmp bmp;
        int x;
        uint8_t rgba[4];
    };
    Bmp wide15;
    wide15.bits = 15;
    wide15.width = 100;
    wide15.pixels.assign(200, 0);
    wide15.pixels[198] = 0x00;
    wide15.pixels[199] = 0x7C;  // the last pixel is red (5-5-5)
    Bmp rle16;
    rle16.bits = 16;
    rle16.width = 2;
    rle16.compression = 1;
    rle16.pixels = Rle({0, 4, 0x00, 0x7C, 0xE0, 0x03, 0, 1});  // red, green
    Bmp rle24;
    rle24.compression = 1;
    rle24.pixels = {1, 2, 3, 0};
    std::vector<Case> cases = {
        {"15-bit, 100 pixels", wide15, 99, {248, 0, 0, 255}},
        {"16-bit RLE8", rle16, 1, {0, 248, 0, 255}},
        {"24-bit marked RLE8", rle24, 0, {3, 2, 1, 255}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("deep.bmp", c.bmp.Bytes());
        GxImage* img = Keep(GtBMPImageRead("deep.bmp"));
        ASSERT_NE(img, nullptr);
        ASSERT_EQ(img->depth, 32);
        EXPECT_EQ(0, std::memcmp(Px(img, c.x, 0), c.rgba, 4));
    }
}

TEST_F(ImageFormats, BmpFilesThatLieAreRefused) {
    struct Case {
        const char* what;
        Bmp bmp;
    };
    std::vector<Case> cases;
    Bmp b;
    b.pixels = {1, 2, 3, 0};
    Bmp rle4 = b;
    rle4.bits = 4;
    rle4.compression = 2;
    rle4.palette.assign(64, 0);
    cases.push_back({"RLE4", rle4});
    Bmp wide = b;
    wide.width = 1 << 20;
    cases.push_back({"width beyond the limit", wide});
    Bmp negative = b;
    negative.width = -4;
    cases.push_back({"negative width", negative});
    Bmp zero = b;
    zero.height = 0;
    cases.push_back({"zero height", zero});
    Bmp tall = b;
    tall.height = 1000;
    cases.push_back({"rows the file does not hold", tall});
    Bmp mostNegative = b;
    mostNegative.height = INT32_MIN;  // has no positive counterpart
    cases.push_back({"height INT32_MIN", mostNegative});
    Bmp bits = b;
    bits.bits = 7;
    cases.push_back({"7 bits per pixel", bits});
    Bmp header = b;
    header.headerSize = 20;
    cases.push_back({"unknown header size", header});
    Bmp offset = b;
    offset.dataOffsetDelta = -30;
    cases.push_back({"data offset inside the headers", offset});
    Bmp palette = b;
    palette.bits = 8;
    palette.pixels.clear();  // the palette runs past the end of the file
    cases.push_back({"palette cut short", palette});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("bad.bmp", c.bmp.Bytes());
        EXPECT_EQ(GtBMPImageRead("bad.bmp"), nullptr);
    }
    WriteFile("bad.bmp", "BM");
    EXPECT_EQ(GtBMPImageRead("bad.bmp"), nullptr);
    WriteFile("bad.bmp", "XX" + std::string(60, '\0'));
    EXPECT_EQ(GtBMPImageRead("bad.bmp"), nullptr);
    // Every refusal closed its file: all four slots are free.
    std::vector<GtFile*> open;
    for (int i = 0; i < 4; ++i) open.push_back(GtFileOpen("bad.bmp", "rb"));
    for (GtFile* f : open) {
        EXPECT_NE(f, nullptr);
        GtFileClose(f);
    }
}

TEST_F(ImageFormats, BmpWriterRoundTripsAndDebianToolsReadIt) {
    struct Case {
        int32_t w, h, depth;
        uint32_t rowBytes;
    } cases[] = {{3, 2, 32, 12}, {9, 3, 4, 8}, {5, 2, 8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        GxImage* img = Keep(GxImageNew(c.w, c.h, c.depth));
        ASSERT_NE(GxImageReservePixels(img), nullptr);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                uint8_t* p = img->pixels + y * img->stride + x * (c.depth == 32 ? 4 : 1);
                if (c.depth == 32) {
                    p[0] = uint8_t(x * 40);
                    p[1] = uint8_t(y * 90);
                    p[2] = uint8_t(x + y);
                    p[3] = 255;
                } else {
                    p[0] = uint8_t((x + y) % (c.depth == 4 ? 16 : 256));
                }
            }
        if (img->palette)
            for (int i = 0; i < (1 << c.depth); ++i) img->palette[i] = {uint8_t(i * 3), uint8_t(i), 7, 255};
        ASSERT_EQ(GtBMPImageSave(img, "out.bmp"), img);
        std::string bytes = ReadFile("out.bmp");
        uint32_t palette = c.depth == 32 ? 0 : (4u << c.depth);
        EXPECT_EQ(bytes.size(), 54 + palette + c.rowBytes * c.h);
        GxImage* back = Keep(GtBMPImageRead("out.bmp"));
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->depth, c.depth);
        for (int y = 0; y < c.h; ++y)
            EXPECT_EQ(0, std::memcmp(Px(back, 0, y), Px(img, 0, y), size_t(c.w) * (c.depth == 32 ? 4 : 1)));
        if (img->palette) {
            EXPECT_EQ(0, std::memcmp(back->palette, img->palette, 4u << c.depth));
        }
        // Debian's netpbm reads the file too, when it is installed.
        if (system("command -v bmptopnm >/dev/null 2>&1") == 0) {
            std::string cmd = "bmptopnm " + folderRoot + "/out.bmp > " + folderRoot + "/out.pnm 2>/dev/null";
            EXPECT_EQ(system(cmd.c_str()), 0);
            std::string pnm = ReadFile("out.pnm");
            std::string expectHead = "P6\n" + std::to_string(c.w) + " " + std::to_string(c.h);
            EXPECT_EQ(pnm.compare(0, expectHead.size(), expectHead), 0) << pnm.substr(0, 20);
        }
    }
    GxImage* img = Keep(GxImageNew(2, 2, 32));
    GxImageReservePixels(img);
    EXPECT_EQ(GtBMPImageSave(img, "no-such-dir/x.bmp"), nullptr);  // a failed file is reported
}

// Memory the hooks refuse at any allocation of a BMP read (the image's, the
// row buffer) or of a write (the row, the file's stream) gives null with
// 0x80000013 posted, and leaves no file open, no image and, for a write, no
// file behind; the row buffer is asked for with the scratch hint 0x10000.
TEST_F(ImageFormats, RefusedMemoryFailsBmpReadsAndWritesCleanly) {
    Bmp bmp;
    bmp.width = 3;
    bmp.height = 2;
    bmp.pixels.assign(2 * 12, 0x5A);
    WriteFile("refused.bmp", bmp.Bytes());
    GxImage* read = nullptr;
    auto readChecked = [&](bool refused, const std::vector<uint32_t>& hints) {
        if (refused) {
            EXPECT_EQ(read, nullptr);
            EXPECT_EQ(uint32_t(TakeError().errorCode), gxERRNOMEMORY);
            return;
        }
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(Px(read, 2, 1)[0], 0x5A);
        EXPECT_EQ(std::count(hints.begin(), hints.end(), uint32_t(gxHINTSCRATCH)), 1);
    };
    const int readFailures = RefuseEachAllocation([&] { read = Keep(GtBMPImageRead("refused.bmp")); }, readChecked);
    EXPECT_GE(readFailures, 3);  // the image, its pixels, the row

    GxImage* img = Keep(GxImageNew(3, 2, 32));
    ASSERT_NE(GxImageReservePixels(img), nullptr);
    GxImage* saved = nullptr;
    auto saveChecked = [&](bool refused, const std::vector<uint32_t>&) {
        if (refused) {
            EXPECT_EQ(saved, nullptr);
            EXPECT_EQ(uint32_t(TakeError().errorCode), gxERRNOMEMORY);
            EXPECT_FALSE(std::filesystem::exists(folderRoot + "/written.bmp"));
            return;
        }
        EXPECT_EQ(saved, img);
        EXPECT_EQ(ReadFile("written.bmp").size(), 54u + 12u * 2u);
    };
    const int saveFailures = RefuseEachAllocation([&] { saved = GtBMPImageSave(img, "written.bmp"); }, saveChecked);
    EXPECT_GE(saveFailures, 2);  // the row, then the file's stream
}

// ---- PNG files written with libpng here ----

void WritePng(const std::string& path, int w, int h, int bitDepth, int colourType,
              const std::vector<uint8_t>& packedRows, const std::vector<png_color>& palette = {},
              const std::vector<uint8_t>& trns = {}, bool interlace = false) {
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, bitDepth, colourType, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
    png_write_info(png, info);
    size_t rowBytes = packedRows.size() / h;
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y) rows[y] = const_cast<uint8_t*>(packedRows.data()) + y * rowBytes;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST_F(ImageFormats, PngColourTypesAndDepths) {
    // 2-bit grey, 4 pixels in one byte: 0, 1, 2, 3 -> expanded greys.
    WritePng(folderRoot + "/g2.png", 4, 1, 2, PNG_COLOR_TYPE_GRAY, {0x1B});
    // 4-bit palette with a transparency table of two entries.
    WritePng(folderRoot + "/p4.png", 2, 1, 4, PNG_COLOR_TYPE_PALETTE, {0x12},
             {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {0, 128});
    WritePng(folderRoot + "/rgb.png", 1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3});
    WritePng(folderRoot + "/rgba16.png", 1, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA,
             {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    WritePng(folderRoot + "/ga.png", 1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {77, 99});
    std::vector<uint8_t> inter(8 * 8 * 3);
    for (size_t i = 0; i < inter.size(); ++i) inter[i] = uint8_t(i);
    WritePng(folderRoot + "/inter.png", 8, 8, 8, PNG_COLOR_TYPE_RGB, inter, {}, {}, true);
    struct Case {
        const char* file;
        int32_t depth;
        int x, y;
        uint8_t px[4];
    } cases[] = {
        {"g2.png", 8, 2, 0, {170}},
        {"p4.png", 4, 1, 0, {2}},
        {"rgb.png", 32, 0, 0, {1, 2, 3, 255}},
        {"rgba16.png", 32, 0, 0, {0x12, 0x56, 0x9A, 0xDE}},
        {"ga.png", 32, 0, 0, {77, 77, 77, 99}},
        {"inter.png", 32, 5, 6, {(6 * 8 + 5) * 3 % 256, (6 * 8 + 5) * 3 % 256 + 1, (6 * 8 + 5) * 3 % 256 + 2, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        GxImage* img = Keep(GtPNGImageRead(c.file));
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->depth, c.depth);
        EXPECT_EQ(0, std::memcmp(Px(img, c.x, c.y), c.px, c.depth == 32 ? 4 : 1));
    }
    GxImage* g2 = made[0];
    EXPECT_EQ(g2->palette[170].red, 170);  // grey images carry a grey palette
    GxImage* p4 = made[1];
    EXPECT_EQ(p4->palette[0].alpha, 0);
    EXPECT_EQ(p4->palette[1].alpha, 128);
    EXPECT_EQ(p4->palette[2].alpha, 255);
    EXPECT_EQ(p4->palette[2].red, 70);
    EXPECT_EQ(p4->palette[3].red, 3);  // beyond the file's palette: the grey default
}

TEST_F(ImageFormats, BrokenPngsAreRefusedAndReleased) {
    std::vector<uint8_t> rows(32 * 32 * 3);
    uint32_t x = 1;
    for (uint8_t& b : rows) b = uint8_t((x = x * 214013 + 2531011) >> 16);  // noise: no compression
    WritePng(folderRoot + "/good.png", 32, 32, 8, PNG_COLOR_TYPE_RGB, rows);
    std::string good = ReadFile("good.png");
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut in the image data", good.substr(0, good.size() - 30)},
        {"cut in the header", good.substr(0, 20)},
        {"not a PNG", std::string("\x89PNX") + good.substr(4)},
        {"corrupt data", good.substr(0, 60) + std::string(40, '\x7f') + good.substr(100)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("bad.png", c.bytes);
        EXPECT_EQ(GtPNGImageRead("bad.png"), nullptr);
    }
    EXPECT_EQ(GtPNGImageRead("missing.png"), nullptr);
    EXPECT_EQ(GtPNGImageRead(nullptr), nullptr);
}

// ---- TIFF files written with libtiff here ----

void WriteTiff(const std::string& path, uint32_t w, uint32_t h, uint16_t samples, uint16_t photometric, uint32_t tile,
               const std::vector<uint8_t>& pixels, const std::vector<uint16_t>& colourMap = {},
               uint16_t alphaKind = EXTRASAMPLE_UNASSALPHA) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    if (samples == 4) {
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alphaKind);
    }
    if (!colourMap.empty())
        TIFFSetField(t, TIFFTAG_COLORMAP, colourMap.data(), colourMap.data() + 256, colourMap.data() + 512);
    if (tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
        std::vector<uint8_t> buf(size_t(tile) * tile * samples);
        for (uint32_t ty = 0; ty < h; ty += tile)
            for (uint32_t tx = 0; tx < w; tx += tile) {
                std::fill(buf.begin(), buf.end(), 0);
                for (uint32_t y = 0; y < tile && ty + y < h; ++y)
                    for (uint32_t x = 0; x < tile && tx + x < w; ++x)
                        for (uint16_t s = 0; s < samples; ++s)
                            buf[(y * tile + x) * samples + s] = pixels[((ty + y) * w + tx + x) * samples + s];
                TIFFWriteTile(t, buf.data(), tx, ty, 0, 0);
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
        for (uint32_t y = 0; y < h; ++y)
            TIFFWriteScanline(t, const_cast<uint8_t*>(pixels.data()) + size_t(y) * w * samples, y, 0);
    }
    TIFFClose(t);
}

TEST_F(ImageFormats, TiffStripsTilesAndPalettes) {
    std::vector<uint8_t> grey(256 * 128);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t((i % 256) / 64 + (i / 256) / 64 * 4);  // tile number
    WriteTiff(folderRoot + "/tiled.tif", 256, 128, 1, PHOTOMETRIC_MINISBLACK, 64, grey);
    std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    WriteTiff(folderRoot + "/rgb.tif", 3, 2, 3, PHOTOMETRIC_RGB, 0, rgb);
    std::vector<uint8_t> rgba(5 * 3 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 3);
    WriteTiff(folderRoot + "/rgba.tif", 5, 3, 4, PHOTOMETRIC_RGB, 0, rgba);
    std::vector<uint8_t> rgbTiles(40 * 20 * 3);
    for (size_t i = 0; i < rgbTiles.size(); ++i) rgbTiles[i] = uint8_t(i / 3);
    WriteTiff(folderRoot + "/rgbtiled.tif", 40, 20, 3, PHOTOMETRIC_RGB, 16, rgbTiles);
    std::vector<uint16_t> map(768, 0);
    map[5] = 0xAB00;
    map[256 + 5] = 0x1200;
    WriteTiff(folderRoot + "/pal.tif", 2, 1, 1, PHOTOMETRIC_PALETTE, 0, {5, 0}, map);
    WriteTiff(folderRoot + "/white.tif", 1, 1, 1, PHOTOMETRIC_MINISWHITE, 0, {0});

    GxImage* tiled = Keep(GtTIFFImageRead("tiled.tif"));
    ASSERT_NE(tiled, nullptr);
    EXPECT_EQ(tiled->depth, 8);
    EXPECT_EQ(*Px(tiled, 0, 64), 4);  // the fifth tile starts the second tile row
    EXPECT_EQ(*Px(tiled, 255, 127), 7);
    GxImage* s3 = Keep(GtTIFFImageRead("rgb.tif"));
    ASSERT_NE(s3, nullptr);
    const uint8_t p3[4] = {16, 17, 18, 255};
    EXPECT_EQ(0, std::memcmp(Px(s3, 2, 1), p3, 4));
    GxImage* s4 = Keep(GtTIFFImageRead("rgba.tif"));
    ASSERT_NE(s4, nullptr);
    EXPECT_EQ(0, std::memcmp(Px(s4, 4, 2), &rgba[(2 * 5 + 4) * 4], 4));
    GxImage* t3 = Keep(GtTIFFImageRead("rgbtiled.tif"));
    ASSERT_NE(t3, nullptr);
    for (auto [x, y] : {std::pair<int, int>{0, 0}, {17, 3}, {39, 19}}) {
        const uint8_t v = uint8_t(y * 40 + x);
        EXPECT_EQ(Px(t3, x, y)[0], v) << x << "," << y;
        EXPECT_EQ(Px(t3, x, y)[3], 255);
    }
    GxImage* pal = Keep(GtTIFFImageRead("pal.tif"));
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(pal->palette[5].red, 0xAB);
    EXPECT_EQ(pal->palette[5].green, 0x12);
    GxImage* white = Keep(GtTIFFImageRead("white.tif"));
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->palette[0].red, 255);
}

// Colour tiles keep their place and their way up: every pixel of a 40 x 20
// image in 16-pixel tiles (a third tile column 8 wide, a second tile row 4
// high) says where it is, in RGB and in RGBA with associated alpha (which
// libtiff's colour tile reader hands on unchanged).
TEST_F(ImageFormats, TiffColourTilesKeepTheirPlaceAndWayUp) {
    constexpr uint32_t kW = 40, kH = 20, kTile = 16;
    for (uint16_t samples : {3, 4}) {
        SCOPED_TRACE(samples);
        std::vector<uint8_t> px(size_t(kW) * kH * samples);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                uint8_t* p = &px[(size_t(y) * kW + x) * samples];
                p[0] = uint8_t(x * 6);
                p[1] = uint8_t(y * 12);
                p[2] = uint8_t(1 + (x / kTile) + 3 * (y / kTile));  // the tile
                if (samples == 4) p[3] = uint8_t(255 - x - 2 * y);
            }
        WriteTiff(folderRoot + "/tiles.tif", kW, kH, samples, PHOTOMETRIC_RGB, kTile, px, {}, EXTRASAMPLE_ASSOCALPHA);
        GxImage* img = Keep(GtTIFFImageRead("tiles.tif"));
        ASSERT_NE(img, nullptr);
        ASSERT_EQ(img->depth, 32);
        int wrong = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const uint8_t* p = &px[(size_t(y) * kW + x) * samples];
                const uint8_t want[4] = {p[0], p[1], p[2], samples == 4 ? p[3] : uint8_t(255)};
                if (std::memcmp(Px(img, int(x), int(y)), want, 4) != 0 && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " reads " << int(Px(img, int(x), int(y))[0]) << ","
                                  << int(Px(img, int(x), int(y))[1]) << "," << int(Px(img, int(x), int(y))[2]);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// The side limit of the PNG and TIFF readers: 16384 pixels reads, one more
// is refused, whichever side; complete files, so only the limit refuses.
TEST_F(ImageFormats, PngAndTiffSidesStopAtTheLimit) {
    struct Case {
        uint32_t w, h;
        bool reads;
    };
    const Case cases[] = {
        {gtIMAGEMAXSIDE, 1, true},
        {gtIMAGEMAXSIDE + 1, 1, false},
        {1, gtIMAGEMAXSIDE, true},
        {1, gtIMAGEMAXSIDE + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        std::vector<uint8_t> grey(size_t(c.w) * c.h, 77);
        WritePng(folderRoot + "/side.png", int(c.w), int(c.h), 8, PNG_COLOR_TYPE_GRAY, grey);
        WriteTiff(folderRoot + "/side.tif", c.w, c.h, 1, PHOTOMETRIC_MINISBLACK, 0, grey);
        for (const char* file : {"side.png", "side.tif"}) {
            GxImage* img = Keep(std::string(file) == "side.png" ? GtPNGImageRead(file) : GtTIFFImageRead(file));
            EXPECT_EQ(img != nullptr, c.reads) << file;
            if (img) {
                EXPECT_EQ(uint32_t(img->width), c.w) << file;
                EXPECT_EQ(*Px(img, int(c.w) - 1, int(c.h) - 1), 77) << file;
            }
        }
    }
}

// A PNG header that claims more pixels than its file could hold (8192 x 8192
// from a file of a few dozen bytes) is refused.
TEST_F(ImageFormats, PngHeaderClaimingMorePixelsThanTheFileHoldsIsRefused) {
    std::vector<uint8_t> one(1, 5);
    WritePng(folderRoot + "/claim.png", 1, 1, 8, PNG_COLOR_TYPE_GRAY, one);
    std::string bytes = ReadFile("claim.png");
    // The header's CRC made to match, so that libpng takes the header.
    ASSERT_TRUE(ks_test::ClaimPngSize(&bytes, 8192, 8192));
    WriteFile("claim.png", bytes);
    EXPECT_EQ(GtPNGImageRead("claim.png"), nullptr);
    GxErrorInfo e;
    GxErrorTake(&e);
}

// A one-pixel grey PNG whose header claims w x h pixels (its CRC made to
// match, so that libpng takes the header): what a reader sees of a large
// picture before it decodes a row.
std::string PngClaiming(const std::string& folder, uint32_t w, uint32_t h) {
    std::vector<uint8_t> one(1, 5);
    WritePng(folder + "/claim_base.png", 1, 1, 8, PNG_COLOR_TYPE_GRAY, one);
    std::ifstream in(folder + "/claim_base.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(ks_test::ClaimPngSize(&bytes, w, h));
    return bytes;
}

// A picture above the readers' limit of 4096 x 4096 pixels (the largest
// texture the device makes; 8192 x 8192 once took 0.69 GB on its way to the
// screen) is refused by its header, with its size and the limit as the
// error's reason; 4096 x 4096 passes that check (these files are then
// refused for the pixels they lack, with that reason instead).
TEST_F(ImageFormats, PicturesAboveThePixelLimitAreRefusedWithTheirSizeAndTheLimit) {
    Bmp topDown;
    topDown.pixels = {1, 2, 3, 0};
    topDown.width = 8192;
    topDown.height = -8192;
    Bmp square = topDown;
    square.width = 4096;
    square.height = -4096;
    Bmp wide = topDown;
    wide.width = 20000;
    wide.height = 1;
    Bmp none = topDown;
    none.height = 0;
    // A TIFF whose tags say 8192 x 8192 and which holds the first row only.
    auto tiff = [&](uint32_t w, uint32_t h) {
        const std::string path = folderRoot + "/big.tif";
        TIFF* t = TIFFOpen(path.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
        std::vector<uint8_t> row(w, 9);
        TIFFWriteScanline(t, row.data(), 0, 0);
        TIFFClose(t);
        return ReadFile("big.tif");
    };
    const struct {
        const char* file;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"big.png", PngClaiming(folderRoot, 8192, 8192),
         "its size 8192 x 8192 is above the limit of 16777216 pixels (4096 x 4096)"},
        {"big.png", PngClaiming(folderRoot, 4097, 4096),
         "its size 4097 x 4096 is above the limit of 16777216 pixels (4096 x 4096)"},
        {"big.png", PngClaiming(folderRoot, 16385, 1), "its size 16385 x 1 has a side above the limit of 16384"},
        {"big.png", PngClaiming(folderRoot, 4096, 4096), "damaged: its size 4096 x 4096 cannot be packed into its "},
        {"big.bmp", topDown.Bytes(),
         "its size 8192 x -8192, rows top down (8192 x 8192 pixels) is above the limit of 16777216 pixels (4096 x "
         "4096)"},
        {"big.bmp", square.Bytes(), "damaged: the pixels of its size 4096 x 4096 run past its end"},
        {"big.bmp", wide.Bytes(), "its size 20000 x 1 has a side above the limit of 16384 pixels"},
        {"big.bmp", none.Bytes(), "its size 8192 x 0 has no pixels"},
        {"big.tif", tiff(8192, 8192), "its size 8192 x 8192 is above the limit of 16777216 pixels (4096 x 4096)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        WriteFile(c.file, c.bytes);
        GxErrorInfo stale;
        GxErrorTake(&stale);
        const std::string name = c.file;
        GxImage* img = name == "big.png"   ? GtPNGImageRead(c.file)
                       : name == "big.bmp" ? GtBMPImageRead(c.file)
                                           : GtTIFFImageRead(c.file);
        EXPECT_EQ(Keep(img), nullptr);
        const std::string reason = GxErrorReason();
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        GxErrorInfo e;
        GxErrorTake(&e);
        // A code common to the modules: kept with plug-in id 0.
        EXPECT_EQ(static_cast<uint32_t>(e.errorCode), gxERRIMAGE9);
        EXPECT_EQ(e.pluginID, 0);
        EXPECT_STREQ(GxErrorReason(), "") << "the take empties the reason with the slot";
    }
}

// A file libtiff warns about twice (an unknown tag, out of order): the image
// still reads, nothing reaches standard error, and the error slot holds one
// record of the reader; the next file reports again.
TEST_F(ImageFormats, TiffWarningsGoToTheErrorSlotNotStandardError) {
    TIFF* t = TIFFOpen((folderRoot + "/warn.tif").c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "kestrane");
    uint8_t px = 42;
    TIFFWriteScanline(t, &px, 0, 0);
    TIFFClose(t);
    std::string bytes = ReadFile("warn.tif");
    const std::string software("\x31\x01\x02\x00", 4);  // tag 305, ASCII
    size_t at = bytes.find(software);
    ASSERT_NE(at, std::string::npos);
    bytes[at] = '\xE8';  // tag 65000: unknown, and now out of order
    bytes[at + 1] = '\xFD';
    WriteFile("warn.tif", bytes);
    for (int file = 0; file < 2; ++file) {
        GxErrorInfo before;
        GxErrorTake(&before);
        testing::internal::CaptureStderr();
        GxImage* img = Keep(GtTIFFImageRead("warn.tif"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(*Px(img, 0, 0), 42);
        GxErrorInfo e;
        GxErrorTake(&e);
        EXPECT_EQ(uint32_t(e.errorCode), uint32_t(gxERRIMAGE9)) << "file " << file;
    }
    // A missing file is reported the same way.
    testing::internal::CaptureStderr();
    EXPECT_EQ(GtTIFFImageRead("missing.tif"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ImageFormats, BrokenTiffsAreRefused) {
    std::vector<uint8_t> rgb(64 * 64 * 3, 9);
    WriteTiff(folderRoot + "/good.tif", 64, 64, 3, PHOTOMETRIC_RGB, 0, rgb);
    std::string good = ReadFile("good.tif");
    TIFF* t = TIFFOpen((folderRoot + "/sixteen.tif").c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint16_t px = 0;
    TIFFWriteScanline(t, &px, 0, 0);
    TIFFClose(t);
    struct Case {
        const char* what;
        std::string file;
        std::string bytes;  // empty: the file as written
    } cases[] = {
        {"16 bits per sample", "sixteen.tif", ""},
        {"cut in the strips", "cut.tif", good.substr(0, good.size() / 3)},
        {"cut in the header", "head.tif", good.substr(0, 6)},
        {"not a TIFF", "junk.tif", std::string(200, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.bytes.empty()) WriteFile(c.file, c.bytes);
        EXPECT_EQ(GtTIFFImageRead(c.file.c_str()), nullptr);
    }
    std::vector<GtFile*> open;  // no file was left open
    for (int i = 0; i < 4; ++i) open.push_back(GtFileOpen("good.tif", "rb"));
    for (GtFile* f : open) {
        EXPECT_NE(f, nullptr);
        GtFileClose(f);
    }
}

}  // namespace
