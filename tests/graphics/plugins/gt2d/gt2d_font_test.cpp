// Fonts of the 2D toolkit: the sample fonts of each kind read from their
// ".met" files, malformed files refused with a reason, measuring, the
// glyph quads of bitmap text, and strings laid out in boxes.
#include <filesystem>
#include <string>
#include <vector>

#include "../../core/gx_core_support.h"
#include "graphics/gtfile.h"
#include "graphics/gtimageformats.h"
#include "graphics/gximage.h"
#include "gt2d_fixture.h"
#include "support/support.h"
#include "support/sample_data.h"

namespace {

using gt2d_test::DrawnVertex;

class FontTest : public gt2d_test::Toolkit2DTest {
protected:
    void SetUp() override {
        gt2d_test::Toolkit2DTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        ASSERT_TRUE(std::filesystem::exists("data/fonts/cells.met"))
            << "the sample fonts are missing beside the test program; build the ks_data target";
        std::filesystem::create_directories(root.path() + "/fonts");
        for (const char* f : {"cells.met", "cells.png", "grid.met", "grid.png", "strokes.met"})
            std::filesystem::copy_file(std::string("data/fonts/") + f, root.path() + "/fonts/" + f);
        GtFileDeviceRegistryOpen(0);
        GtFileDevice* fs = gx_test::CreateFolderFileSystem(root.path(), "FONTS", "fonts:");
        ASSERT_NE(fs, nullptr);
        GtFileDeviceRegister(fs);
        GtFileDeviceSetDefault(fs);
        GxImageRegisterImageFormat("png", GtPNGImageRead, nullptr);
        Gt2dFontSetPath("fonts/");
    }
    void TearDown() override {
        GtFileDeviceRegistryClose();
        gt2d_test::Toolkit2DTest::TearDown();
    }
    ks_test::TempDir root;
};

// What a render callback was asked to draw.
struct Call {
    std::string text;
    float x, y;
};
std::vector<Call> calls;
Gt2dFont* Record(Gt2dFont* font, const char* s, float, GxV2d* at, Gt2dBrush*) {
    calls.push_back({s, at->x, at->y});
    return font;
}

TEST_F(FontTest, TheSampleFontsOfEachKindRead) {
    Gt2dFont* cells = Gt2dFontRead("cells");
    ASSERT_NE(cells, nullptr) << Gt2dFontLastError();
    EXPECT_EQ(Gt2dFontWarningCount(), 0) << Gt2dFontWarning(0);
    Gt2dFont* grid = Gt2dFontRead("grid");
    ASSERT_NE(grid, nullptr) << Gt2dFontLastError();
    EXPECT_EQ(Gt2dFontWarningCount(), 0) << Gt2dFontWarning(0);
    Gt2dFont* strokes = Gt2dFontRead("strokes");
    ASSERT_NE(strokes, nullptr) << Gt2dFontLastError();
    EXPECT_EQ(Gt2dFontWarningCount(), 0) << Gt2dFontWarning(0);
    // 42 glyphs each: space, A-Z, 0-9 and six marks; all codes below 128.
    for (Gt2dFont* f : {cells, grid, strokes}) {
        EXPECT_EQ(f->glyphCount, 42);
        EXPECT_EQ(f->flags & gt2dFONTWIDE, 0u);
        EXPECT_EQ(f->extMap, nullptr);
        EXPECT_EQ(f->map['A'], 1);
        EXPECT_EQ(f->map['a'], -1);
    }
    // Cells: 'A' is the rectangle 12, 0 - 24, 16 of a 128 x 128 texture; 2 texels of descent.
    const Gt2dGlyph* a = Gt2dFontGlyph(cells, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cells->outline, 0);
    EXPECT_FLOAT_EQ(cells->height, 16);
    EXPECT_FLOAT_EQ(cells->baselineRatio, 2.0f / 16);
    EXPECT_FLOAT_EQ(a->advance, 0.75f);
    EXPECT_FLOAT_EQ(a->u0, 12.5f / 128);
    EXPECT_FLOAT_EQ(a->v0, 0.5f / 128);
    EXPECT_FLOAT_EQ(a->u1, 24.5f / 128);
    EXPECT_FLOAT_EQ(a->v1, 16.5f / 128);
    EXPECT_EQ(a->texture, cells->textures[0]);
    // Grid: cells 15 texels apart in rows 19 apart; 'A' is the second cell of the first row.
    a = Gt2dFontGlyph(grid, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(grid->height, 16);
    EXPECT_FLOAT_EQ(a->advance, 12.0f / 16);
    EXPECT_FLOAT_EQ(a->u0, 17.5f / 256);
    EXPECT_FLOAT_EQ(a->u1, 29.5f / 256);
    EXPECT_FLOAT_EQ(a->v0, 2.5f / 64);
    EXPECT_FLOAT_EQ(a->v1, 18.5f / 64);
    const Gt2dGlyph* dash = Gt2dFontGlyph(grid, '-');  // glyph 41: third row, seventh cell
    ASSERT_NE(dash, nullptr);
    EXPECT_FLOAT_EQ(dash->u0, (7 * 15 + 2.5f) / 256);
    EXPECT_FLOAT_EQ(dash->v0, (2 * 19 + 2.5f) / 64);
    // Strokes: paths in units of the height, 'O' made of curves.
    EXPECT_EQ(strokes->outline, 1);
    EXPECT_EQ(strokes->render == cells->render, false);
    const Gt2dGlyph* o = Gt2dFontGlyph(strokes, 'O');
    ASSERT_TRUE(o && o->path);
    EXPECT_EQ(o->path->flat, 0);
    EXPECT_FLOAT_EQ(o->advance, 0.75f);
    const Gt2dGlyph* h = Gt2dFontGlyph(strokes, 'H');
    ASSERT_TRUE(h && h->path && h->path->next && h->path->next->next);
    EXPECT_EQ(h->path->next->next->next, nullptr) << "three strokes; the advance mark was dropped";
    EXPECT_EQ(Gt2dFontGlyph(strokes, ' ')->path, nullptr);
    // Widths: 0.75 per glyph.
    EXPECT_FLOAT_EQ(Gt2dFontStringWidth(cells, "AB C", 2), 6.0f);
    EXPECT_FLOAT_EQ(Gt2dFontStringWidth(strokes, "a", 2), 0.0f) << "codes without a glyph add nothing";
    // The line height of one texel per pixel: 16 pixels in a 240-pixel-high unit area.
    ASSERT_TRUE(Gt2dDeviceSetLogicalArea(0, 0, 1, 1));
    EXPECT_NEAR(Gt2dFontLineHeight(cells), 16.0f / 240, 1e-4);
    EXPECT_TRUE(Gt2dFontDelete(cells));
    EXPECT_TRUE(Gt2dFontDelete(grid));
    EXPECT_TRUE(Gt2dFontDelete(strokes));
    EXPECT_FALSE(Gt2dFontDelete(nullptr));
}

// A cut or damaged file whose damage leaves a font: what is sound loads,
// and each damaged line is said with the file, its line and what was
// wrong. These lines were passed over without a word, so a cut or flipped
// font lost glyphs silently.
TEST_F(FontTest, DamageThatLeavesAFontIsSaidWithItsLine) {
    const std::string head = "METRICS1\ncells\n2\n";
    std::string noise = head;
    for (int i = 0; i < 12; ++i) noise += "x\n";
    noise += "65 12 0 24 16\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> said;  // every message, in order
        std::string present, absent;    // codes that have a glyph, and codes that lost theirs
    } cases[] = {
        {"cut",
         head + "65 12 0 24 16\n66 24 0 3",
         {"cut.met: line 5: the file ends inside this line: it may be cut short",
          "cut.met: line 5: not a glyph line (code, left, top, right, bottom): passed over"},
         "A",
         "B"},
        {"flipped",
         head + "65 12 0 24 16\n6\xC9 24 0 36 16\n67 36 0 48 16\n",
         {"flipped.met: line 5: not a glyph line (code, left, top, right, bottom): passed over"},
         "AC",
         "B"},
        {"joined",  // the end of a line flipped: two glyph lines become one
         head + "65 12 0 24 16\xF5"
                "66 24 0 36 16\n",
         {"joined.met: line 4: text after the glyph's five numbers: passed over"},
         "A",
         "B"},
        {"baseline",
         "METRICS1\ncells\n\xCD\n65 12 0 24 16\n",
         {"baseline.met: line 3: the baseline is not a number: 0 taken"},
         "A",
         ""},
        // A rectangle that is not inside the texture is left out; its width
        // once overflowed an int.
        {"outside",
         head + "65 120 100 140 130\n66 24 16 12 0\n67 -2147483648 0 2147483647 16\n68 0 0 99999999999 16\n"
                "69 36 0 48 16\n",
         {"outside.met: line 4: the glyph rectangle 120,100 to 140,130 is not a rectangle inside the 128 x 128 "
          "texture: the glyph is left out",
          "outside.met: line 5: the glyph rectangle 24,16 to 12,0 is not a rectangle inside the 128 x 128 texture: "
          "the glyph is left out",
          "outside.met: line 6: the glyph rectangle -2147483648,0 to 2147483647,16 is not a rectangle inside the "
          "128 x 128 texture: the glyph is left out",
          "outside.met: line 7: the glyph rectangle 0,0 to 99999999999,16 is not a rectangle inside the 128 x 128 "
          "texture: the glyph is left out"},
         "E",
         "ABCD"},
        // A baseline outside the texture's rows, one beyond an int among them.
        {"lowbase",
         "METRICS1\ncells\n-1\n65 12 0 24 16\n",
         {"lowbase.met: line 3: the baseline -1 is out of range (0 to 128): 0 taken"},
         "A",
         ""},
        {"farbase",
         "METRICS1\ncells\n99999999999\n65 12 0 24 16\n",
         {"farbase.met: line 3: the baseline 99999999999 is out of range (0 to 128): 0 taken"},
         "A",
         ""},
        {"twice",
         head + "65 12 0 24 16\n65 24 0 36 16\n",
         {"twice.met: line 5: a second glyph for code 65: it replaces the first"},
         "A",
         ""},
        {"zero",
         head + std::string("65 12 0 24 16\0junk\n66 24 0 36 16\n", 33),
         {"zero.met: line 4: a zero byte cuts the line: the rest of it is passed over"},
         "AB",
         ""},
        {"outline",
         "METRICS3\ntext\ncA\nbegin\nmoveto 0 0\nlinetx 0 1\nend\ncB\nbegin\nmoveto 0 0\n",
         {"outline.met: line 6: not a drawing command (moveto, lineto, curveto, closepath): passed over",
          "outline.met: the file ends inside the glyph begun on line 8: it is left out"},
         "A",
         "B"},
        {"bare",
         "METRICS1\ncells\n",
         {"bare.met: the file ends before the baseline line: no glyphs",
          "bare.met: the font holds no glyphs: text drawn with it shows nothing"},
         "",
         ""},
        // A file of noise says its first lines and counts the rest.
        {"noise",
         noise,
         {"noise.met: line 4: not a glyph line (code, left, top, right, bottom): passed over",
          "noise.met: line 5: not a glyph line (code, left, top, right, bottom): passed over",
          "noise.met: line 6: not a glyph line (code, left, top, right, bottom): passed over",
          "noise.met: line 7: not a glyph line (code, left, top, right, bottom): passed over",
          "noise.met: line 8: not a glyph line (code, left, top, right, bottom): passed over",
          "noise.met: line 9: not a glyph line (code, left, top, right, bottom): passed over",
          "noise.met: line 10: not a glyph line (code, left, top, right, bottom): passed over",
          "noise.met: line 11: not a glyph line (code, left, top, right, bottom): passed over",
          "noise.met: 4 more damaged lines passed over"},
         "A",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.write(std::string("fonts/") + c.name + ".met", c.bytes);
        Gt2dFont* f = Gt2dFontRead(c.name);
        ASSERT_NE(f, nullptr) << Gt2dFontLastError();
        std::vector<std::string> said;
        for (int32_t i = 0; i < Gt2dFontWarningCount(); ++i) said.push_back(Gt2dFontWarning(i));
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(Gt2dFontWarning(Gt2dFontWarningCount()), nullptr);
        for (char code : c.present) EXPECT_NE(Gt2dFontGlyph(f, code), nullptr) << code;
        for (char code : c.absent) EXPECT_EQ(Gt2dFontGlyph(f, code), nullptr) << code;
        Gt2dFontDelete(f);
    }
    // The glyphs a damaged file keeps are the sound ones, as read from a sound file.
    root.write("fonts/cut.met", head + "65 12 0 24 16\n66 24 0 3");
    Gt2dFont* f = Gt2dFontRead("cut");
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->height, 16);
    EXPECT_FLOAT_EQ(Gt2dFontGlyph(f, 'A')->u0, 12.5f / 128);
    Gt2dFontDelete(f);
    // A baseline out of range is taken as 0, and the glyphs keep their place.
    root.write("fonts/farbase.met", "METRICS1\ncells\n99999999999\n65 12 0 24 16\n");
    f = Gt2dFontRead("farbase");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->baselineRatio, 0.0f);
    EXPECT_FLOAT_EQ(Gt2dFontGlyph(f, 'A')->u0, 12.5f / 128);
    Gt2dFontDelete(f);
    // A refused font leaves no messages of an earlier read behind, and says its line.
    root.write("fonts/flatcut.met", head + "x\n65 0 4 12 4\n");
    EXPECT_EQ(Gt2dFontRead("flatcut"), nullptr);
    EXPECT_EQ(Gt2dFontWarningCount(), 0);
    EXPECT_STREQ(Gt2dFontLastError(), "flatcut.met: line 5: a glyph rectangle has no height");
}

TEST_F(FontTest, MalformedFilesAreRefusedWithAReason) {
    // A grid texture whose first column never repeats the grid colour.
    std::vector<uint32_t> flat(16 * 16, 0xFF000000u);
    flat[0] = 0xFFFF00FFu;
    ASSERT_TRUE(ks_test::WritePng(root.path() + "/fonts/nogrid.png", 16, 16, flat));
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;  // a word of the message
    } cases[] = {
        {"kind", "METRICS9\n", "kind"},
        {"empty", "", "empty"},
        {"negative", "METRICS1\ncells\n2\n-5 0 0 12 16\n", "negative"},
        {"huge", "METRICS1\ncells\n2\n65536 0 0 12 16\n", "65536"},
        {"flat", "METRICS1\ncells\n2\n65 0 4 12 4\n", "height"},
        {"notexture", "METRICS1\nmissing\n2\n65 0 0 12 16\n", "missing"},
        {"nogrid", "METRICS2\nnogrid\n2\nAB\n", "grid"},
        {"longname", "METRICS1\n" + std::string(300, 'x') + "\n2\n", "texture"},
        {"badutf", "METRICS3\ntext\nc\xFF\nbegin\nend\n", "malformed"},
        {"bigcode", "METRICS3\ntext\nc\xF4\x80\x80\x80\nbegin\nend\n", "65536"},
    };
    for (const Case& c : cases) {
        root.write(std::string("fonts/") + c.name + ".met", c.bytes);
        EXPECT_EQ(Gt2dFontRead(c.name), nullptr) << c.name;
        EXPECT_NE(std::string(Gt2dFontLastError()).find(c.reason), std::string::npos)
            << c.name << ": " << Gt2dFontLastError();
    }
    EXPECT_EQ(Gt2dFontRead("nowhere"), nullptr);
    EXPECT_NE(std::string(Gt2dFontLastError()).find("nowhere.met"), std::string::npos);
    // A grid font's text line longer than the reader's 256-byte buffer, with a
    // two-byte character across the buffer's end, reads (the rest of the line,
    // beyond the characters the grid takes, is passed over); a broken
    // character among those the reader decodes still fails the font.
    const std::string glyphs = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?-";
    const std::string pad(254 - glyphs.size(), 'x');  // the e-acute's first byte is byte 254, the piece's last
    std::string brokenPad = pad;
    brokenPad[100] = '\xFF';
    const struct {
        const char* name;
        std::string text;
        bool reads;
    } longLines[] = {
        {"longline", glyphs + pad + "\xC3\xA9" + std::string(300, 'y') + "\n", true},
        {"longbroken", glyphs + brokenPad + "\xC3\xA9" + std::string(300, 'y') + "\n", false},
    };
    for (const auto& c : longLines) {
        root.write(std::string("fonts/") + c.name + ".met", "METRICS2\ngrid\n2\n" + c.text);
        Gt2dFont* f = Gt2dFontRead(c.name);
        EXPECT_EQ(f != nullptr, c.reads) << c.name << ": " << Gt2dFontLastError();
        if (!f) continue;
        EXPECT_EQ(f->glyphCount, 42) << c.name;
        EXPECT_EQ(f->map['A'], 1) << c.name;
        Gt2dFontDelete(f);
    }
    // Fonts without glyphs are still fonts: no texture name, or no text line.
    root.write("fonts/bare1.met", "METRICS1\n\n");
    root.write("fonts/bare3.met", "METRICS3\n");
    for (const char* name : {"bare1", "bare3"}) {
        Gt2dFont* f = Gt2dFontRead(name);
        ASSERT_NE(f, nullptr) << name << ": " << Gt2dFontLastError();
        EXPECT_EQ(f->glyphCount, 0);
        Gt2dFontDelete(f);
    }
    // A path of two entries tries the first before the second.
    root.write("first/cells.met", "METRICS3\nfirst\ncA\nbegin\nmoveto 0.5 0\nend\n");
    Gt2dFontSetPath("first/;fonts/");
    Gt2dFont* f = Gt2dFontRead("cells");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->outline, 1);
    Gt2dFontDelete(f);
    f = Gt2dFontRead("grid");
    ASSERT_NE(f, nullptr) << "found in the second entry";
    Gt2dFontDelete(f);
}

TEST_F(FontTest, ACodeAbove127MakesStringsTwoBytesACharacter) {
    root.write("fonts/wide.met",
               "METRICS3\nwide\ncA\nbegin\nmoveto 0.5 0\nend\nc\xE2\x82\xAC\nbegin\nmoveto 0 0\nlineto 0.25 0\nend\n"
               "c\xC3\xA9\nbegin\nmoveto 0.125 0\nend\n");
    Gt2dFont* f = Gt2dFontRead("wide");
    ASSERT_NE(f, nullptr) << Gt2dFontLastError();
    EXPECT_EQ(f->flags & gt2dFONTWIDE, uint32_t(gt2dFONTWIDE));
    EXPECT_EQ(f->extFirst, 0xE9);
    EXPECT_EQ(f->extCount, 0x20AC - 0xE9 + 1);
    EXPECT_EQ(f->extMap[0x20AC - 0xE9], 1);
    EXPECT_EQ(f->extMap[0], 2);
    EXPECT_EQ(f->extMap[1], -1);
    // "A", euro sign, e-acute, low byte first, then the terminating zero code.
    const char text[] = {'A', 0, char(0xAC), 0x20, char(0xE9), 0, 0, 0};
    EXPECT_FLOAT_EQ(Gt2dFontStringWidth(f, text, 1), 0.5f + 0.25f + 0.125f);
    Gt2dFontDelete(f);
}

TEST_F(FontTest, BitmapTextIsQuadsOfTheGlyphRectangles) {
    ASSERT_TRUE(Gt2dDeviceSetLogicalArea(0, 0, 1, 1));
    Gt2dFont* cells = Gt2dFontRead("cells");
    ASSERT_NE(cells, nullptr) << Gt2dFontLastError();
    Gt2dBrush* brush = Gt2dBrushCreate();
    const Gt2dRGBA c = {10, 20, 30, 40};
    Gt2dBrushSetRGBA(brush, &c, &c, &c, &c);
    const GxV2d uv0 = {0, 1}, uv1 = {1, 1}, uv2 = {1, 0}, uv3 = {0, 0};
    Gt2dBrushSetUV(brush, &uv0, &uv1, &uv2, &uv3);
    const uint32_t brushFlags = brush->flags;
    GxV2d at = {0.25f, 0.5f};
    BeginFrame({0, 0, 0, 255});
    ASSERT_EQ(Gt2dFontDrawString(cells, "AB", 0.1f, &at, brush), cells);
    EndFrame();
    EXPECT_FLOAT_EQ(at.x, 0.25f + 1.5f * 0.1f) << "the position moves to the string's end";
    EXPECT_EQ(brush->flags, brushFlags) << "the caller's brush is left as it was";
    std::vector<gt2d_test::Drawn> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, D3DPT_TRIANGLELIST);
    // Quad k: corners (x, 0), (x, 1), (x + w, 0), (x + w, 1) as 4k, 4k+2, 4k+3, 4k, 4k+3, 4k+1.
    const float uA0 = 12.5f / 128, uA1 = 24.5f / 128, uB0 = 24.5f / 128, uB1 = 36.5f / 128;
    const float top = 0.5f / 128, bottom = 16.5f / 128;
    const uint32_t col = 0x280A141Eu;
    const DrawnVertex want[12] = {
        {0, 0, 1, col, uA0, bottom},     {0.75f, 0, 1, col, uA1, bottom}, {0.75f, 1, 1, col, uA1, top},
        {0, 0, 1, col, uA0, bottom},     {0.75f, 1, 1, col, uA1, top},    {0, 1, 1, col, uA0, top},
        {0.75f, 0, 1, col, uB0, bottom}, {1.5f, 0, 1, col, uB1, bottom},  {1.5f, 1, 1, col, uB1, top},
        {0.75f, 0, 1, col, uB0, bottom}, {1.5f, 1, 1, col, uB1, top},     {0.75f, 1, 1, col, uB0, top},
    };
    ASSERT_EQ(draws[0].vertices.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        const DrawnVertex& g = draws[0].vertices[size_t(i)];
        EXPECT_FLOAT_EQ(g.x, want[i].x) << i;
        EXPECT_FLOAT_EQ(g.y, want[i].y) << i;
        EXPECT_EQ(g.colour, want[i].colour) << i;
        EXPECT_FLOAT_EQ(g.u, want[i].u) << i;
        EXPECT_FLOAT_EQ(g.v, want[i].v) << i;
    }
    // More than 64 glyphs on one texture go out in several draws.
    const std::string many(100, 'A');
    at = {0, 0};
    BeginFrame({0, 0, 0, 255});
    Gt2dFontDrawString(cells, many.c_str(), 0.01f, &at, brush);
    EndFrame();
    draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].vertices.size(), 64u * 6);
    EXPECT_EQ(draws[1].vertices.size(), 36u * 6);
    EXPECT_FLOAT_EQ(draws[1].vertices[0].x, 64 * 0.75f);
    // An outline font leaves the position where it was; null fonts and brushes are refused.
    Gt2dFont* strokes = Gt2dFontRead("strokes");
    ASSERT_NE(strokes, nullptr);
    at = {0.25f, 0.5f};
    BeginFrame({0, 0, 0, 255});
    EXPECT_EQ(Gt2dFontDrawString(strokes, "HI", 0.1f, &at, brush), strokes);
    EXPECT_EQ(Gt2dFontDrawString(nullptr, "HI", 0.1f, &at, brush), nullptr);
    EXPECT_EQ(Gt2dFontDrawString(strokes, "HI", 0.1f, &at, nullptr), nullptr);
    EXPECT_EQ(Gt2dFontLayoutInBox(nullptr, "HI", 0.1f, nullptr, 0, brush), nullptr);
    EndFrame();
    EXPECT_EQ(at.x, 0.25f);
    EXPECT_EQ(Draws().size(), 6u) << "H of three strokes, I of three";
    EXPECT_EQ(Gt2dMatrixStackDepth(), 0);
    Gt2dFontDelete(strokes);
    Gt2dFontDelete(cells);
    Gt2dBrushDelete(brush);
}

TEST_F(FontTest, LayoutWrapsWordsIntoTheBox) {
    Gt2dFont* cells = Gt2dFontRead("cells");
    ASSERT_NE(cells, nullptr);
    Gt2dBrush* brush = Gt2dBrushCreate();
    cells->render = Record;
    // Each glyph 0.75 of the height 2: "A" 1.5 wide, "A B" 4.5.
    struct Case {
        const char* what;
        const char* text;
        Gt2dBox box;
        int32_t justification;
        bool fits;
        std::vector<Call> want;
    } cases[] = {
        {"two words in a box wider than one", "A B", {0, 0, 2, 10}, 0, true, {{"A", 0, 8}, {"B", 0, 6}}},
        {"one line when it fits", "A B", {0, 0, 5, 10}, 0, true, {{"A B", 0, 8}}},
        // Centred: shifted by (B - width) x height / 2 with B the box width in heights.
        {"centred", "AB", {1, 0, 6, 10}, 1, true, {{"AB", 1 + (3 - 1.5f) * 1, 8}}},
        {"right", "AB", {1, 0, 6, 10}, 2, true, {{"AB", 1 + (3 - 1.5f) * 2, 8}}},
        {"new lines break", "A\nB", {0, 0, 20, 10}, 0, true, {{"A\n", 0, 8}, {"B", 0, 6}}},
        {"spaces after a break are skipped", "AB   CD", {0, 0, 4, 10}, 0, true, {{"AB", 0, 8}, {"CD", 0, 6}}},
        {"a word wider than the box is broken", "ABCD", {0, 0, 3.5f, 10}, 0, true, {{"AB", 0, 8}, {"CD", 0, 6}}},
        {"out of lines", "A B C", {0, 3, 2, 3}, 0, false, {{"A", 0, 4}}},
    };
    for (const Case& c : cases) {
        calls.clear();
        Gt2dFont* r = Gt2dFontLayoutInBox(cells, c.text, 2, &c.box, c.justification, brush);
        EXPECT_EQ(r != nullptr, c.fits) << c.what;
        ASSERT_EQ(calls.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].text, c.want[i].text) << c.what;
            EXPECT_FLOAT_EQ(calls[i].x, c.want[i].x) << c.what;
            EXPECT_FLOAT_EQ(calls[i].y, c.want[i].y) << c.what;
        }
    }
    Gt2dFontDelete(cells);
    Gt2dBrushDelete(brush);
}

}  // namespace
