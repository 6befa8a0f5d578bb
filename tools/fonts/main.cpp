// ksfonts: writes the sample fonts of the game's data set, one of each kind
// the 2D toolkit reads, all from one table of stroked glyphs drawn here:
//   strokes.met                 outline glyphs: the strokes as paths (round
//                               letters as cubic curves);
//   cells.met + cells.png       glyph rectangles named by numbers in a
//                               texture the strokes are drawn into;
//   grid.met + grid.png         glyphs found in a grid drawn into the
//                               texture, the characters listed as text.
// Glyphs sit on a grid 4 units wide and 6 high above the baseline (one unit
// below it for descenders); a glyph advances 6 units.
//
// Usage: ksfonts <folder>. Exits 0 when every file was written.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Glyph {
    char code;
    const char* strokes;  // polylines of x y pairs, '|' between polylines
};

const Glyph kGlyphs[] = {
    {' ', ""},
    {'A', "0 0 0 4 2 6 4 4 4 0|0 3 4 3"},
    {'B', "0 0 0 6 3 6 4 5 3 3 0 3|3 3 4 2 4 1 3 0 0 0"},
    {'C', "4 6 0 6 0 0 4 0"},
    {'D', "0 0 0 6 3 6 4 5 4 1 3 0 0 0"},
    {'E', "4 6 0 6 0 0 4 0|0 3 3 3"},
    {'F', "4 6 0 6 0 0|0 3 3 3"},
    {'G', "4 6 0 6 0 0 4 0 4 3 2 3"},
    {'H', "0 0 0 6|4 0 4 6|0 3 4 3"},
    {'I', "1 6 3 6|2 6 2 0|1 0 3 0"},
    {'J', "4 6 4 0 0 0 0 2"},
    {'K', "0 0 0 6|4 6 0 3 4 0"},
    {'L', "0 6 0 0 4 0"},
    {'M', "0 0 0 6 2 3 4 6 4 0"},
    {'N', "0 0 0 6 4 0 4 6"},
    {'O', "0 0 0 6 4 6 4 0 0 0"},
    {'P', "0 0 0 6 4 6 4 3 0 3"},
    {'Q', "0 0 0 6 4 6 4 0 0 0|2 2 4 0"},
    {'R', "0 0 0 6 4 6 4 3 0 3 4 0"},
    {'S', "4 6 0 6 0 3 4 3 4 0 0 0"},
    {'T', "0 6 4 6|2 6 2 0"},
    {'U', "0 6 0 0 4 0 4 6"},
    {'V', "0 6 2 0 4 6"},
    {'W', "0 6 1 0 2 3 3 0 4 6"},
    {'X', "0 0 4 6|0 6 4 0"},
    {'Y', "0 6 2 3 4 6|2 3 2 0"},
    {'Z', "0 6 4 6 0 0 4 0"},
    {'0', "0 0 0 6 4 6 4 0 0 0|0 0 4 6"},
    {'1', "1 5 2 6 2 0|1 0 3 0"},
    {'2', "0 6 4 6 4 3 0 3 0 0 4 0"},
    {'3', "0 6 4 6 4 0 0 0|1 3 4 3"},
    {'4', "0 6 0 3 4 3|3 6 3 0"},
    {'5', "4 6 0 6 0 3 4 3 4 0 0 0"},
    {'6', "4 6 0 6 0 0 4 0 4 3 0 3"},
    {'7', "0 6 4 6 1 0"},
    {'8', "0 0 0 6 4 6 4 0 0 0|0 3 4 3"},
    {'9', "4 3 0 3 0 6 4 6 4 0 0 0"},
    {'.', "2 0 2 1"},
    {',', "2 1 1 -1"},
    {'!', "2 6 2 2|2 1 2 0"},
    {'?', "0 5 1 6 4 6 4 3 2 3 2 2|2 1 2 0"},
    {'-', "1 3 3 3"},
};

struct Point {
    float x, y;
};

std::vector<std::vector<Point>> Polylines(const char* s) {
    std::vector<std::vector<Point>> out(1);
    std::string text(s);
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '|') {
            out.emplace_back();
            ++i;
            continue;
        }
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t used = 0;
        const float x = std::stof(text.substr(i), &used);
        i += used;
        while (i < text.size() && text[i] == ' ') ++i;
        const float y = std::stof(text.substr(i), &used);
        i += used;
        out.back().push_back({x, y});
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

// An RGBA picture: white strokes whose alpha is their coverage.
struct Picture {
    uint32_t width, height;
    std::vector<uint8_t> rgba;
    uint8_t* At(uint32_t x, uint32_t y) { return &rgba[(size_t(y) * width + x) * 4]; }
};

float SegmentDistance(float px, float py, Point a, Point b) {
    const float dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
    float t = len > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const float ex = a.x + dx * t - px, ey = a.y + dy * t - py;
    return std::sqrt(ex * ex + ey * ey);
}

// Draws a glyph's strokes into the cell whose baseline-left pixel corner is
// (left, base), 2 pixels per unit, strokes 2 pixels wide.
void DrawGlyph(Picture& pic, const Glyph& g, uint32_t left, uint32_t base, uint32_t w, uint32_t h, float unit = 2.0f) {
    const auto lines = Polylines(g.strokes);
    for (uint32_t y = base - h; y < base + uint32_t(unit) && y < pic.height; ++y)
        for (uint32_t x = left; x < left + w && x < pic.width; ++x) {
            // Pixel centre in glyph units: x from the cell's left plus one unit of margin, y up from the baseline.
            const float gx = (float(x - left) + 0.5f) / unit - 1, gy = (float(base) - float(y) - 0.5f) / unit;
            float d = 1e9f;
            for (const auto& line : lines)
                for (size_t k = 0; k + 1 < line.size(); ++k)
                    d = std::fmin(d, SegmentDistance(gx, gy, line[k], line[k + 1]));
            const float cover = std::fmax(0.0f, std::fmin(1.0f, (0.75f - d) * 2));
            uint8_t* p = pic.At(x, y);
            const uint8_t a = uint8_t(std::lround(cover * 255));
            if (a > p[3]) {
                p[0] = p[1] = p[2] = 255;
                p[3] = a;
            }
        }
}

[[gnu::noinline]] bool Encode(png_structp png, png_infop info, FILE* f, Picture& p, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

bool WritePng(Picture& p, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<png_bytep> rows(p.height);
    for (uint32_t y = 0; y < p.height; ++y) rows[y] = p.At(0, y);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = info && Encode(png, info, f, p, rows.data());
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

bool WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

std::string Num(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(v));
    return b;
}

// Outline glyphs in units of the cell height (8 grid units); the last
// "moveto" of each glyph gives its advance. O and 0 are drawn as curves.
std::string OutlineFont() {
    std::string out = "METRICS3\nsample strokes\n";
    const float s = 1.0f / 8;
    for (const Glyph& g : kGlyphs) {
        out += std::string("c") + g.code + "\nbegin\n";
        if (g.code == 'O') {
            out += "moveto " + Num(2 * s) + " 0\n";
            out += "curveto " + Num(-0.6f * s) + " 0 " + Num(-0.6f * s) + " " + Num(6 * s) + " " + Num(2 * s) + " " +
                   Num(6 * s) + "\n";
            out += "curveto " + Num(4.6f * s) + " " + Num(6 * s) + " " + Num(4.6f * s) + " 0 " + Num(2 * s) + " 0\n";
            out += "closepath\n";
        } else {
            for (const auto& line : Polylines(g.strokes)) {
                out += "moveto " + Num(line[0].x * s) + " " + Num(line[0].y * s) + "\n";
                for (size_t k = 1; k < line.size(); ++k)
                    out += "lineto " + Num(line[k].x * s) + " " + Num(line[k].y * s) + "\n";
            }
        }
        out += "moveto " + Num(6 * s) + " 0\nend\n";
    }
    return out;
}

// Cells 12 x 16 texels, 10 to a row of a 128 x 128 texture (five rows hold
// the 42 glyphs); the baseline 2
// texels above a cell's bottom.
bool CellFont(const std::string& folder) {
    Picture pic{128, 128, std::vector<uint8_t>(128 * 128 * 4, 0)};
    std::string met = "METRICS1\ncells\n2\n";
    int i = 0;
    for (const Glyph& g : kGlyphs) {
        const uint32_t left = uint32_t(i % 10) * 12, top = uint32_t(i / 10) * 16;
        DrawGlyph(pic, g, left, top + 14, 12, 14);
        met += std::to_string(int(g.code)) + " " + std::to_string(left) + " " + std::to_string(top) + " " +
               std::to_string(left + 12) + " " + std::to_string(top + 16) + "\n";
        ++i;
    }
    return WritePng(pic, folder + "/cells.png") && WriteText(folder + "/cells.met", met);
}

// A grid of cells 15 texels apart (12 inside) in rows 19 texels apart (16
// inside) in a 256 x 64 texture; magenta marks the grid.
bool GridFont(const std::string& folder) {
    Picture pic{256, 64, std::vector<uint8_t>(256 * 64 * 4, 0)};
    const uint8_t grid[4] = {255, 0, 255, 255};
    auto mark = [&](uint32_t x, uint32_t y) {
        for (int k = 0; k < 4; ++k) pic.At(x, y)[k] = grid[k];
    };
    std::string text;
    const uint32_t perRow = 17, pitch = 19;
    int i = 0;
    for (const Glyph& g : kGlyphs) {
        const uint32_t row = uint32_t(i) / perRow, col = uint32_t(i) % perRow;
        const uint32_t y = row * pitch, prev = col * 15;
        mark(prev, y);
        mark(prev + 15, y);
        // Texels prev + 2 .. prev + 13 across, y + 2 .. y + 17 down; the baseline 2 above the bottom.
        DrawGlyph(pic, g, prev + 2, y + 16, 12, 14);
        text += g.code;
        ++i;
    }
    std::string met = "METRICS2\ngrid\n2\n" + text + "\n";
    return WritePng(pic, folder + "/grid.png") && WriteText(folder + "/grid.met", met);
}

// Signs only the game's text fonts carry (the interface's texts: key names,
// statistics, the frame rate, ammunition), drawn after the shared glyphs.
const Glyph kGameSigns[] = {
    {':', "2 0.5 2 1|2 4 2 4.5"},
    {'/', "0 0 4 6"},
    {'%', "0 0 4 6|0.5 5.5 1 5.5|3 0.5 3.5 0.5"},
    {'(', "3 6 2 5 2 1 3 0"},
    {')', "1 6 2 5 2 1 1 0"},
    {'_', "0 -0.3 4 -0.3"},
    {'+', "0 3 4 3|2 1 2 5"},
    {'=', "0 2 4 2|0 4 4 4"},
    {'\'', "2 6 2 4.5"},
    {'<', "3 5 1 3 3 1"},
    {'>', "1 5 3 3 1 1"},
    {'[', "3 6 1 6 1 0 3 0"},
    {']', "1 6 3 6 3 0 1 0"},
    {'*', "2 2 2 5|0.7 2.7 3.3 4.3|3.3 2.7 0.7 4.3"},
    {';', "2 4 2 4.5|2 1 1.5 -0.5"},
    // The endless sign (a figure eight on its side) on the code after '~':
    // the HUD's count of rounds that never run out.
    {'\x7f', "2 3 1.5 3.8 0.6 3.8 0 3 0.6 2.2 1.5 2.2 2 3 2.5 3.8 3.4 3.8 4 3 3.4 2.2 2.5 2.2 2 3"},
};

// The game's own text fonts, numbered rectangles like the cell font: name.met
// and name.png, cells of 6 x 8 glyph units at `unit` texels per unit, ten to
// a row, the baseline one unit above a cell's bottom. The shared glyphs come
// first (their cells never move), then the game's signs; small letters
// are drawn as capitals (they name the capital's cell).
bool GameFont(const std::string& folder, const std::string& name, uint32_t unit, uint32_t side) {
    const uint32_t w = 6 * unit, h = 8 * unit;
    Picture pic{side, side, std::vector<uint8_t>(size_t(side) * side * 4, 0)};
    std::string met = "METRICS1\n" + name + "\n" + std::to_string(unit) + "\n";
    std::string capitals[26];
    int i = 0;
    auto cell = [&](const Glyph& g) {
        const uint32_t left = uint32_t(i % 10) * w, top = uint32_t(i / 10) * h;
        if (top + h > side) return false;
        DrawGlyph(pic, g, left, top + h - unit, w, h - unit, float(unit));
        const std::string rect = std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(left + w) +
                                 " " + std::to_string(top + h) + "\n";
        met += std::to_string(int(g.code)) + " " + rect;
        if (g.code >= 'A' && g.code <= 'Z') capitals[g.code - 'A'] = rect;
        ++i;
        return true;
    };
    for (const Glyph& g : kGlyphs)
        if (!cell(g)) return false;
    for (const Glyph& g : kGameSigns)
        if (!cell(g)) return false;
    for (int c = 0; c < 26; ++c)
        if (!capitals[c].empty()) met += std::to_string('a' + c) + " " + capitals[c];
    return WritePng(pic, folder + "/" + name + ".png") && WriteText(folder + "/" + name + ".met", met);
}

}  // namespace

// With a second folder the game's two text fonts ("fhelvtxt", "fbigtxt") go there.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: ksfonts <folder> [<game font folder>]\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    bool ok = WriteText(folder + "/strokes.met", OutlineFont()) && CellFont(folder) && GridFont(folder);
    if (ok && argc == 3) {
        const std::string game = argv[2];
        std::filesystem::create_directories(game, ec);
        ok = GameFont(game, "fhelvtxt", 2, 128) && GameFont(game, "fbigtxt", 4, 256);
    }
    if (!ok) std::fprintf(stderr, "ksfonts: cannot write the fonts into %s\n", folder.c_str());
    return ok ? 0 : 1;
}
