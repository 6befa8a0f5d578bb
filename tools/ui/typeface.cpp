// The stroked display typeface.
#include "typeface.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace ksui {

namespace {

// Turns a string into a signed-distance shape made of straight strokes. Each character is looked
// up in a table of polylines, whose number strings are parsed at layout and placed as segments in
// canvas units. The distance to the nearest segment, less half the stroke width, gives the
// letters' outline. Measuring and layout step through the text with the same advances, so a change
// to one must be made in the other or centring and bounds drift.
struct Glyph {
    char code;
    // Includes the gap to the next letter: 'A' reaches 4 and advances 5.2, leaving the 1.2 that
    // TextWidth takes off after the last character.
    float advance;        // grid units, before tracking
    const char* strokes;  // polylines of x y pairs (y up from the baseline), '|' between them
};

// Chamfered corners of one unit on a 4 x 6 box.
const Glyph kGlyphs[] = {
    {' ', 3.0f, ""},
    {'A', 5.2f, "0 0 0 5 1 6 3 6 4 5 4 0|0 2.8 4 2.8"},
    {'B', 5.2f, "0 0 0 6 3 6 4 5 4 4 3 3 0 3|3 3 4 2 4 1 3 0 0 0"},
    {'C', 5.2f, "4 1 3 0 1 0 0 1 0 5 1 6 3 6 4 5"},
    {'D', 5.2f, "0 0 0 6 3 6 4 5 4 1 3 0 0 0"},
    {'E', 5.0f, "4 6 0 6 0 0 4 0|0 3 3 3"},
    {'F', 5.0f, "4 6 0 6 0 0|0 3 3 3"},
    {'G', 5.2f, "4 5 3 6 1 6 0 5 0 1 1 0 3 0 4 1 4 3 2.2 3"},
    {'H', 5.2f, "0 0 0 6|4 0 4 6|0 3 4 3"},
    {'I', 2.2f, "0 0 0 6"},
    {'J', 5.0f, "4 6 4 1 3 0 1 0 0 1 0 1.6"},
    {'K', 5.0f, "0 0 0 6|4 6 1 3 0 3|1 3 4 0"},
    {'L', 4.8f, "0 6 0 0 4 0"},
    {'M', 6.0f, "0 0 0 6 2.5 3 5 6 5 0"},
    {'N', 5.2f, "0 0 0 6 4 0 4 6"},
    {'O', 5.2f, "1 0 3 0 4 1 4 5 3 6 1 6 0 5 0 1 1 0"},
    {'P', 5.2f, "0 0 0 6 3 6 4 5 4 4 3 3 0 3"},
    {'Q', 5.2f, "1 0 3 0 4 1 4 5 3 6 1 6 0 5 0 1 1 0|2.4 1.6 4 0"},
    {'R', 5.2f, "0 0 0 6 3 6 4 5 4 4 3 3 0 3|2 3 4 0"},
    {'S', 5.2f, "4 5 3 6 1 6 0 5 0 4 1 3 3 3 4 2 4 1 3 0 1 0 0 1"},
    {'T', 5.0f, "0 6 4 6|2 6 2 0"},
    {'U', 5.2f, "0 6 0 1 1 0 3 0 4 1 4 6"},
    {'V', 5.2f, "0 6 2 0 4 6"},
    {'W', 6.2f, "0 6 1.2 0 2.6 4 4 0 5.2 6"},
    {'X', 5.2f, "0 0 4 6|0 6 4 0"},
    {'Y', 5.2f, "0 6 2 3 4 6|2 3 2 0"},
    {'Z', 5.2f, "0 6 4 6 0 0 4 0"},
    {'0', 5.2f, "1 0 3 0 4 1 4 5 3 6 1 6 0 5 0 1 1 0|1.2 1.6 2.8 4.4"},
    {'1', 4.0f, "0.4 5 1.4 6 1.4 0"},
    {'2', 5.2f, "0 5 1 6 3 6 4 5 4 4 0 0 4 0"},
    {'3', 5.2f, "0 5 1 6 3 6 4 5 4 4 3 3 4 2 4 1 3 0 1 0 0 1|1.4 3 3 3"},
    {'4', 5.2f, "3 0 3 6 0 2 4 2"},
    {'5', 5.2f, "4 6 0 6 0 3 3 3 4 2 4 1 3 0 0 0"},
    {'6', 5.2f, "4 5 3 6 1 6 0 5 0 1 1 0 3 0 4 1 4 2 3 3 0 3"},
    {'7', 5.0f, "0 6 4 6 4 5 1.4 0"},
    {'8', 5.2f, "1 3 0 4 0 5 1 6 3 6 4 5 4 4 3 3 1 3 0 2 0 1 1 0 3 0 4 1 4 2 3 3"},
    {'9', 5.2f, "4 3 1 3 0 4 0 5 1 6 3 6 4 5 4 1 3 0 1 0 0 1"},
    {'.', 2.0f, "0 0 0 0.25"},
    {',', 2.0f, "0.3 0.4 -0.2 -0.9"},
    {':', 2.0f, "0 0 0 0.25|0 3.6 0 3.85"},
    {'-', 4.0f, "0.3 3 2.7 3"},
    {'/', 4.4f, "0 0 3.4 6"},
    {'!', 2.0f, "0 6 0 1.8|0 0 0 0.25"},
    {'?', 5.2f, "0 5 1 6 3 6 4 5 4 4 2 2.6 2 1.8|2 0 2 0.25"},
    {'\'', 2.0f, "0 6 0 4.6"},
    {'%', 5.2f, "0 0 4 6|0.4 5.2 0.6 5.2|3.4 0.8 3.6 0.8"},
    {'(', 3.0f, "2 6 1 5 1 1 2 0"},
    {')', 3.0f, "0 6 1 5 1 1 0 0"},
    {'+', 4.4f, "0.2 3 3.2 3|1.7 1.5 1.7 4.5"},
    {'#', 5.2f, "1 0 1.6 6|2.6 0 3.2 6|0 2 4 2|0.2 4 4.2 4"},
};

// Returns null for a character outside the table; callers then draw nothing and advance 3 units,
// as for a space. The cast matters because toupper is undefined for negative char values.
const Glyph* Find(char c) {
    const char up = char(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kGlyphs)
        if (g.code == up) return &g;
    return nullptr;
}

// Starts with one open polyline and opens another at each '|'. An empty string gives no polylines,
// since the last one is dropped if nothing was put in it.
std::vector<std::vector<float>> Polylines(const char* s) {
    std::vector<std::vector<float>> out(1);
    const char* p = s;
    while (*p) {
        if (*p == '|') {
            out.emplace_back();
            ++p;
            continue;
        }
        if (*p == ' ') {
            ++p;
            continue;
        }
        char* end = nullptr;
        const float v = std::strtof(p, &end);
        // strtof consumed nothing, so p would never advance; stopping here keeps the loop finite.
        if (end == p) break;
        out.back().push_back(v);
        p = end;
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

// Ends in canvas units, already slanted and with y downward. Equal ends make a round dot.
struct Segment {
    float x0, y0, x1, y1;
};

}  // namespace

// With cap height 12, weight 0.1 and no tracking, "A" gives 5.2 * 2 = 10.4, less 2.4 - 1.2, so
// 9.2: four grid units plus one stroke width. Slant is not counted.
float TextWidth(const std::string& text, const TextStyle& style) {
    const float unit = style.capHeight / 6.0f;
    float w = 0;
    for (char c : text) {
        const Glyph* g = Find(c);
        w += ((g ? g->advance : 3.0f) + style.tracking * 6.0f) * unit;
    }
    // The last letter's spacing is not part of the text; its stroke width is.
    if (!text.empty()) w -= (1.2f + style.tracking * 6.0f) * unit - style.weight * style.capHeight;
    return w;
}

TextShape LayoutText(const std::string& text, const TextStyle& style, float x, float baseline) {
    const float unit = style.capHeight / 6.0f;
    const float half = style.weight * style.capHeight / 2;
    std::vector<Segment> segments;
    // Half a stroke in, so that a stem at grid x 0 has its outer edge on x.
    float pen = x + half;
    for (char c : text) {
        const Glyph* g = Find(c);
        if (g) {
            for (const std::vector<float>& line : Polylines(g->strokes)) {
                for (size_t k = 0; k + 1 < line.size(); k += 2) {
                    // The last point pairs with itself, adding a zero-length segment before the
                    // loop ends. Polylines must hold complete x y pairs, as the next point's y is
                    // read along with its x.
                    const size_t next = k + 2 < line.size() ? k + 2 : k;
                    const float gx0 = line[k], gy0 = line[k + 1], gx1 = line[next], gy1 = line[next + 1];
                    // The lean grows with height and leaves the baseline in place: at slant 0.2 a
                    // point 6 units up moves 1.2 units right.
                    auto px = [&](float gx, float gy) { return pen + (gx + gy * style.slant) * unit; };
                    segments.push_back({px(gx0, gy0), baseline - gy0 * unit, px(gx1, gy1), baseline - gy1 * unit});
                    if (next == k) break;
                }
            }
        }
        pen += ((g ? g->advance : 3.0f) + style.tracking * 6.0f) * unit;
    }
    TextShape out;
    out.x0 = x - half;
    out.x1 = x + TextWidth(text, style) + style.slant * style.capHeight + half;
    out.y0 = baseline - style.capHeight - 2 * half;
    // The extra unit makes room for the comma, which drops 0.9 below the baseline.
    out.y1 = baseline + 2 * half + unit;
    // Captures the segments by value because the shape outlives this call. Results are negative
    // inside a stroke; with no segments they stay large and positive, so nothing is inside.
    out.shape = [segments, half](float qx, float qy) {
        float d = 1e9f;
        for (const Segment& s : segments) {
            const float dx = s.x1 - s.x0, dy = s.y1 - s.y0, len = dx * dx + dy * dy;
            // len is the squared length; a dot has 0 and takes t = 0 instead of dividing by it.
            float t = len > 0 ? ((qx - s.x0) * dx + (qy - s.y0) * dy) / len : 0;
            // Clamping measures past the ends to the end point itself, which rounds the stroke
            // ends.
            t = t < 0 ? 0 : t > 1 ? 1 : t;
            const float ex = s.x0 + dx * t - qx, ey = s.y0 + dy * t - qy;
            d = std::min(d, ex * ex + ey * ey);
        }
        // Squared distances suffice for the comparison, so one root is taken at the end.
        return std::sqrt(d) - half;
    };
    return out;
}

// Centres the unslanted width, so a forward lean carries the tops to the right of cx.
TextShape LayoutTextCentred(const std::string& text, const TextStyle& style, float cx, float baseline) {
    return LayoutText(text, style, cx - TextWidth(text, style) / 2, baseline);
}

void DrawText(Canvas& canvas, const TextShape& text, const Paint& paint, float shadow) {
    if (shadow > 0) {
        // Sampling at x - shadow, y - shadow moves the shape right and down. It is painted first
        // so the text covers it, with bounds widened only on those two sides.
        const Sdf moved = [s = text.shape, shadow](float x, float y) { return s(x - shadow, y - shadow); };
        canvas.Draw(moved, Solid(Rgb(0x000000, 0.7f)), text.x0, text.y0, text.x1 + shadow, text.y1 + shadow);
    }
    canvas.Draw(text.shape, paint, text.x0, text.y0, text.x1, text.y1);
}

}  // namespace ksui
