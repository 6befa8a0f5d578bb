// The interface pictures.
#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "typeface.h"

namespace ksui {

namespace {

// ---------------------------------------------------------------- the palette

const RGBA kNight = Rgb(0x0A1016);
const RGBA kSlate = Rgb(0x1B2835);
const RGBA kSteel = Rgb(0x8C9BAA);
const RGBA kPale = Rgb(0xD5DEE6);
const RGBA kAmber = Rgb(0xF2A531);
const RGBA kAmberDeep = Rgb(0x9A5C12);
const RGBA kRed = Rgb(0xD9452F);
const RGBA kGreen = Rgb(0x62C25A);
const RGBA kBlack = Rgb(0x000000);
const RGBA kClear = {0, 0, 0, 0};

const float kPi = 3.14159265f;

const TextStyle kCaption = {15.0f, 0.15f, 0.12f, 0.06f};
const TextStyle kTitle = {26.0f, 0.14f, 0.12f, 0.08f};
// Also the starting size for the names in MissionCard, which shrinks a copy of it.
const TextStyle kLabel = {12.0f, 0.13f, 0.10f, 0.06f};

// The whole logical area of a canvas as a box, for full draws.
struct Area {
    // Has to match the logical size that InterfacePictures gives the same picture, because DrawAll
    // paints up to these bounds and no further.
    float w, h;
};

// Evaluates the shape at every pixel of the area, however small the shape is. In return no caller
// has to work out tight bounds.
void DrawAll(Canvas& c, const Area& a, const Sdf& s, const Paint& p) { c.Draw(s, p, 0, 0, a.w, a.h); }

// Film grain and a darkening towards the corners over the whole picture.
void GrainAndVignette(Canvas& c, const Area& a, float grain, float vignette, uint32_t seed) {
    // Belongs at the end of a picture, since it changes whatever has been painted so far and
    // leaves alpha alone.
    c.Modify([=](float x, float y, RGBA p) {
        // Centres the noise on zero: a grain of 0.05 moves a channel by at most 0.025. The same
        // amount goes to all three channels, so the grain has no tint of its own.
        const float n = (Noise(x * 1.7f, y * 1.7f, seed) - 0.5f) * grain;
        const float dx = (x / a.w - 0.5f) * 2, dy = (y / a.h - 0.5f) * 2;
        // The squared distance is 2 in a corner and 1 in the middle of a side. With a vignette of
        // 0.5 the corners keep half of their brightness and the middles of the sides three
        // quarters.
        const float v = 1.0f - vignette * std::min(1.0f, (dx * dx + dy * dy) * 0.5f);
        return RGBA{(p.r + n) * v, (p.g + n) * v, (p.b + n) * v, p.a};
    });
}

// A panel with cut corners: dark glass, a thin border and an accent mark.
void PanelShape(Canvas& c, float x, float y, float w, float h, float cut, RGBA fill, RGBA border) {
    // Six points: the top left and the bottom right corner are cut, the other two stay square.
    const std::vector<float> outline = {x + cut,     y,     x + w, y,     x + w, y + h - cut,
                                        x + w - cut, y + h, x,     y + h, x,     y + cut};
    const Sdf shape = Polygon(outline);
    c.Draw(shape, VerticalGradient(y, fill, y + h, Mix(fill, kBlack, 0.35f)), x - 1, y - 1, x + w + 1, y + h + 1);
    c.Draw([shape](float px, float py) { return std::fabs(shape(px, py)) - 0.8f; }, Solid(border), x - 2, y - 2,
           x + w + 2, y + h + 2);
    // A slanted strip along the cut corner; its long side lies 18 units further in on both edges
    // of the panel.
    c.Draw(Polygon({x, y + cut, x + cut, y, x + cut + 18, y, x, y + cut + 18}), Solid(kAmber), x, y, x + cut + 20,
           y + cut + 20);
}

// ---------------------------------------------------------------- the kestrel

// A kestrel seen from below with its long pointed wings spread and its tail
// closed, as a polygon around (cx, cy) of wingspan `span` (the right half is
// listed from the head to the tail; the left half mirrors it).
Sdf Kestrel(float cx, float cy, float span) {
    // Pairs of x and y as fractions of the wingspan. x is 0 or more, and the first and last point
    // must lie on the axis for the mirroring to close the outline. The wing tip at 0.5 makes the
    // full width equal to `span`.
    static const float kRight[] = {
        0.000f,  -0.240f, 0.030f,  -0.222f, 0.045f,  -0.170f, 0.080f,  -0.140f, 0.200f,  -0.163f, 0.330f,
        -0.158f, 0.430f,  -0.128f, 0.500f,  -0.090f, 0.460f,  -0.076f, 0.472f,  -0.060f, 0.420f,  -0.052f,
        0.430f,  -0.036f, 0.370f,  -0.028f, 0.372f,  -0.012f, 0.300f,  -0.006f, 0.220f,  0.018f,  0.120f,
        0.040f,  0.065f,  0.060f,  0.078f,  0.280f,  0.050f,  0.310f,  0.000f,  0.305f,
    };
    // Counts points, not numbers: 42 values make 21 points.
    const size_t n = sizeof kRight / sizeof kRight[0] / 2;
    std::vector<float> xy;
    for (size_t i = 0; i < n; ++i) {
        xy.push_back(cx + kRight[2 * i] * span);
        xy.push_back(cy + kRight[2 * i + 1] * span);
    }
    // Walks back from the last point but one to the second, so the two points on the axis are not
    // repeated: 21 points and 19 mirrored ones make 40.
    for (size_t i = n - 1; i-- > 1;) {
        xy.push_back(cx - kRight[2 * i] * span);
        xy.push_back(cy + kRight[2 * i + 1] * span);
    }
    return Polygon(xy);
}

// ---------------------------------------------------------------- backgrounds

// The map table under every screen: a dark gradient, a faint grid and haze.
void TableBackground(Canvas& c) {
    // Covers the canvas with opaque colour first; the two steps after it only brighten what is
    // there.
    c.Fill(VerticalGradient(0, kSlate, 600, kNight));
    c.Modify([](float x, float y, RGBA p) {
        const float gx = std::fabs(std::fmod(x, 40.0f) - 20.0f), gy = std::fabs(std::fmod(y, 40.0f) - 20.0f);
        const float line = (gx > 19.3f || gy > 19.3f) ? 0.035f : 0.0f;
        return RGBA{p.r + line, p.g + line * 1.2f, p.b + line * 1.5f, p.a};
    });
    c.Modify([](float x, float y, RGBA p) {
        // Different divisors for x and y stretch the clouds sideways.
        const float n = Fractal(x / 180.0f, y / 140.0f, 7, 4);
        // Noise up to 0.45 adds nothing, which leaves dark gaps between the patches. A value of
        // 0.65 adds 0.05 to blue and a little less to red and green.
        const float glow = std::max(0.0f, n - 0.45f) * 0.25f;
        return RGBA{p.r + glow * 0.6f, p.g + glow * 0.7f, p.b + glow, p.a};
    });
}

// The kestrel, dim, with a rim of light.
void DrawKestrel(Canvas& c, float cx, float cy, float span, float light) {
    const Sdf bird = Kestrel(cx, cy, span);
    // Bounds of the outline in Kestrel, whose y runs from -0.24 to 0.31 of the span, with a little
    // room. They must be widened if those points move further out.
    const float x0 = cx - span / 2, x1 = cx + span / 2, y0 = cy - span * 0.25f, y1 = cy + span * 0.32f;
    // Painted before the bird, because the glow has full strength inside the shape too. The opaque
    // body then covers that part and leaves a rim of light.
    c.Glow(bird, WithAlpha(kAmber, light), span * 0.07f, x0, y0, x1, y1);
    c.Draw(bird, VerticalGradient(y0, Rgb(0x2E3E4E), y1, Rgb(0x16202A)), x0 - 2, y0 - 2, x1 + 2, y1 + 2);
}

// Hazard stripes in a box.
void HazardStripes(Canvas& c, float x, float y, float w, float h, float alpha) {
    c.Draw(
        [=](float px, float py) {
            // px + py is constant along a diagonal, so this makes slanted bands that repeat every
            // 24 units of the sum, half painted and half empty. The added 1000 keeps the argument
            // positive, as fmod of a negative number is negative and would break the pattern.
            const float band = std::fabs(std::fmod(px + py + 1000.0f, 24.0f) - 12.0f) - 6.0f;
            // The larger of two distances is their intersection, so the stripes end at the box.
            return std::max(band, Box(x, y, w, h)(px, py));
        },
        Solid(WithAlpha(kAmber, alpha)), x - 2, y - 2, x + w + 2, y + h + 2);
}

void MenuBackground(Canvas& c) {
    const Area a{800, 600};
    TableBackground(c);
    // Spans 390 to 810: it starts just right of the button column and its wing tip runs off the
    // right side, where the canvas clips it.
    DrawKestrel(c, 600, 300, 420, 0.10f);
    // The buttons' column: a darker band with an amber edge.
    c.Draw(Box(40, 0, 340, 600), Solid(Rgb(0x05080B, 0.55f)), 40, 0, 380, 600);
    // Invisible at the top and strongest at the bottom, where it meets the stripes.
    c.Draw(Box(378, 0, 2, 600), VerticalGradient(0, WithAlpha(kAmber, 0.0f), 600, WithAlpha(kAmber, 0.6f)), 376, 0, 382,
           600);
    HazardStripes(c, 40, 578, 340, 14, 0.35f);
    // Comes last so that the column and the stripes get the same grain as the table. The seed
    // differs from that of ScreenBackground, so the two grains are not alike.
    GrainAndVignette(c, a, 0.05f, 0.5f, 11);
}

// The other screens: the table, a band behind the title and a small kestrel.
void ScreenBackground(Canvas& c) {
    const Area a{800, 600};
    TableBackground(c);
    DrawKestrel(c, 690, 470, 200, 0.08f);
    // Strong at the left behind the title and almost clear at the right. The amber line below
    // covers the last 2 units of this band, which ends at 112.
    c.Draw(Box(0, 24, 800, 88), HorizontalGradient(0, Rgb(0x05080B, 0.7f), 800, Rgb(0x05080B, 0.1f)), 0, 22, 800, 114);
    c.Draw(Box(0, 110, 800, 2), HorizontalGradient(0, WithAlpha(kAmber, 0.7f), 800, WithAlpha(kAmber, 0.0f)), 0, 108,
           800, 114);
    HazardStripes(c, 0, 580, 800, 12, 0.3f);
    GrainAndVignette(c, a, 0.05f, 0.5f, 12);
}

void MenuLogo(Canvas& c) {
    const TextStyle big = {64.0f, 0.15f, 0.14f, 0.08f};
    // The layout carries the shape together with its bounds, so the same object serves the glow
    // and the text.
    const TextShape name = LayoutText("KESTRANE", big, 14, 84);
    // The light goes under the letters; painted afterwards, it would tint them.
    c.Glow(name.shape, WithAlpha(kAmber, 0.55f), 9, name.x0, name.y0, name.x1, name.y1);
    DrawText(c, name, VerticalGradient(20, Rgb(0xFFE0A0), 84, kAmber), 3);
    // The line fades to nothing at 434, so the end of the rule needs no cap.
    c.Draw(Box(14, 98, 420, 3), HorizontalGradient(14, kAmber, 434, WithAlpha(kAmber, 0)), 10, 96, 440, 104);
    const TextShape tag = LayoutText("FIELD OPERATIONS  -  TEN MISSIONS", kLabel, 16, 122);
    DrawText(c, tag, Solid(kSteel));
}

// ---------------------------------------------------------------- captions and labels

// A button caption in one of its three looks: 0 at rest, 1 under the pointer, 2 pressed.
void Caption(Canvas& c, const std::string& text, int look) {
    const Area a{256, 32};
    // At rest the picture holds nothing but the text and stays transparent elsewhere, so the
    // screen shows through.
    if (look > 0) {
        const RGBA from = look == 1 ? WithAlpha(kAmberDeep, 0.85f) : WithAlpha(kAmber, 0.9f);
        // The bar fades to alpha 0 at the right side, which gives it no visible end there.
        DrawAll(c, a, Box(0, 2, 256, 28), HorizontalGradient(0, from, 256, WithAlpha(kAmberDeep, 0.0f)));
        DrawAll(c, a, Box(0, 2, 4, 28), Solid(look == 1 ? kAmber : Rgb(0xFFF0C0)));
    }
    // Pressed text moves 1.5 units right and down, which is 3 pixels in the 512 x 64 picture.
    const float shift = look == 2 ? 1.5f : 0.0f;
    const TextShape t = LayoutText(text, kCaption, 18 + shift, 24 + shift);
    const RGBA colour = look == 0 ? kPale : look == 1 ? Rgb(0xFFD27A) : Rgb(0xFFFFFF);
    // The pressed look has no glow, as its bar is already close to full amber.
    if (look == 1) c.Glow(t.shape, WithAlpha(kAmber, 0.35f), 5, t.x0, t.y0, t.x1, t.y1);
    DrawText(c, t, Solid(colour), look == 2 ? 0.0f : 1.5f);
}

void Title(Canvas& c, const std::string& text) {
    const TextShape t = LayoutText(text, kTitle, 8, 40);
    c.Glow(t.shape, WithAlpha(kAmber, 0.4f), 6, t.x0, t.y0, t.x1, t.y1);
    DrawText(c, t, VerticalGradient(14, Rgb(0xFFE6B0), 40, kAmber), 2);
    // Starts at the same x as the text and fades out towards the right.
    c.Draw(Box(8, 50, 496, 2), HorizontalGradient(8, kAmber, 504, WithAlpha(kAmber, 0)), 6, 48, 510, 54);
}

void Label(Canvas& c, const std::string& text, RGBA colour) {
    DrawText(c, LayoutText(text, kLabel, 4, 22), Solid(colour), 1.0f);
}

// ---------------------------------------------------------------- widgets

void SliderTrack(Canvas& c) {
    const Area a{256, 32};
    // The dark groove is one unit larger on each side than the coloured strip drawn over it, which
    // leaves a thin frame.
    DrawAll(c, a, Box(0, 13, 256, 6, 3), Solid(Rgb(0x05080B, 0.9f)));
    DrawAll(c, a, Box(1, 14, 254, 4, 2), HorizontalGradient(0, kAmberDeep, 256, WithAlpha(kSteel, 0.5f)));
    for (int i = 0; i <= 8; ++i) {
        // Nine ticks from 2 to 254, 31.5 units apart. The first and the last stay 2 units away
        // from the sides so that they are not cut off.
        const float x = 2 + 252.0f * float(i) / 8.0f;
        // Ticks 0, 4 and 8 are twice as tall and start higher, marking the ends and the middle.
        DrawAll(c, a, Box(x - 0.75f, i % 4 == 0 ? 4 : 8, 1.5f, i % 4 == 0 ? 6 : 3), Solid(WithAlpha(kSteel, 0.7f)));
    }
}

void Knob(Canvas& c, bool hover) {
    const Area a{32, 32};
    const std::vector<float> diamond = {16, 2, 28, 16, 16, 30, 4, 16};
    // The light needs the room around the diamond, whose points come within 2 to 4 units of the
    // sides, so its outer part is cut off by the picture.
    if (hover) c.Glow(Polygon(diamond), WithAlpha(kAmber, 0.5f), 4, 0, 0, 32, 32);
    DrawAll(c, a, Polygon(diamond), VerticalGradient(2, hover ? Rgb(0xFFE2A0) : kPale, 30, hover ? kAmber : kSteel));
    DrawAll(c, a, Polygon({16, 9, 21, 16, 16, 23, 11, 16}), Solid(Rgb(0x10171E, 0.8f)));
}

void Arrow(Canvas& c, bool right, bool hover) {
    const Area a{32, 32};
    // The left triangle is the right one mirrored about x = 16: 10 becomes 22 and 24 becomes 8.
    // Change both together.
    const std::vector<float> tri =
        right ? std::vector<float>{10, 7, 24, 16, 10, 25} : std::vector<float>{22, 7, 8, 16, 22, 25};
    DrawAll(c, a, Box(2, 2, 28, 28, 3), Solid(Rgb(0x0B1118, 0.8f)));
    DrawAll(c, a, Ring(16, 16, 13, 1.2f), Solid(WithAlpha(hover ? kAmber : kSteel, 0.7f)));
    DrawAll(c, a, Polygon(tri), Solid(hover ? kAmber : kPale));
}

void CheckBox(Canvas& c, bool hover) {
    const Area a{32, 32};
    DrawAll(c, a, Box(5, 5, 22, 22, 2), Solid(Rgb(0x05080B, 0.85f)));
    // An outline 2 units wide. The colour of this line is all that hovering changes.
    DrawAll(
        c, a, [](float x, float y) { return std::fabs(Box(5, 5, 22, 22, 2)(x, y)) - 1.0f; },
        Solid(hover ? kAmber : kSteel));
}

void CheckTick(Canvas& c) {
    const Area a{32, 32};
    // Two capsules that share the point (14, 22), so the joint is round and without a gap. With
    // its thickness the tick spans about 7 to 26, which fits inside the square of CheckBox when
    // both pictures are laid on the same spot.
    const Sdf tick = Union(Capsule(9, 16, 14, 22, 2.2f), Capsule(14, 22, 24, 9, 2.2f));
    c.Glow(tick, WithAlpha(kAmber, 0.6f), 3, 0, 0, 32, 32);
    DrawAll(c, a, tick, Solid(Rgb(0xFFD27A)));
}

void RadioBox(Canvas& c, bool hover) {
    const Area a{32, 32};
    DrawAll(c, a, Circle(16, 16, 11), Solid(Rgb(0x1B2835, 0.9f)));
    // The ring straddles the edge of the disc below it and hides the change from fill to
    // background.
    DrawAll(c, a, Ring(16, 16, 11, 2.4f), Solid(hover ? kAmber : kPale));
}

void RadioDot(Canvas& c) {
    // Same centre as RadioBox and half the radius, so the dot sits in the middle of the ring when
    // the pictures are laid over each other.
    c.Glow(Circle(16, 16, 5.5f), WithAlpha(kAmber, 0.6f), 3, 0, 0, 32, 32);
    DrawAll(c, Area{32, 32}, Circle(16, 16, 5.5f), Solid(Rgb(0xFFD27A)));
}

// A key cap for the key binds: 0 at rest, 1 under the pointer, 2 waiting for a key.
void KeyCap(Canvas& c, int look) {
    const Area a{128, 32};
    // Looks 1 and 2 share the amber outline; this fill alone tells a waiting key from a hovered
    // one.
    const RGBA fill = look == 2 ? WithAlpha(kAmberDeep, 0.9f) : Rgb(0x0B1118, 0.85f);
    DrawAll(c, a, Box(2, 3, 124, 26, 4), Solid(fill));
    DrawAll(
        c, a, [](float x, float y) { return std::fabs(Box(2, 3, 124, 26, 4)(x, y)) - 0.9f; },
        Solid(look == 0 ? WithAlpha(kSteel, 0.8f) : kAmber));
    // A dark line near the lower edge, which makes the key look raised.
    DrawAll(c, a, Box(6, 25, 116, 2, 1), Solid(Rgb(0x000000, 0.4f)));
}

// ---------------------------------------------------------------- badges and icons

void AttentionIcon(Canvas& c) {
    const Area a{32, 32};
    DrawAll(c, a, Polygon({16, 3, 30, 28, 2, 28}), Solid(kAmber));
    // The capsule and the disc below it make an exclamation mark; both must follow the triangle,
    // which would cover them.
    DrawAll(c, a, Capsule(16, 11, 16, 19, 1.8f), Solid(kNight));
    DrawAll(c, a, Circle(16, 23.5f, 1.9f), Solid(kNight));
}

void AbortIcon(Canvas& c) {
    const Area a{32, 32};
    DrawAll(c, a, Circle(16, 16, 13), Solid(kRed));
    // One shape from two crossing strokes, so the crossing is blended once and not twice.
    DrawAll(c, a, Union(Capsule(10, 10, 22, 22, 2.2f), Capsule(22, 10, 10, 22, 2.2f)), Solid(kPale));
}

void ContinueIcon(Canvas& c, bool live) {
    const Area a{32, 32};
    // The disabled look differs in colour alone, so swapping the two pictures moves nothing.
    const RGBA colour = live ? kAmber : Rgb(0x3A4652);
    DrawAll(c, a, Ring(16, 16, 12.5f, 2.2f), Solid(colour));
    DrawAll(c, a, Polygon({12, 9, 23, 16, 12, 23}), Solid(colour));
}

// The difficulty badge: chevrons and the word.
void DifficultyBadge(Canvas& c, int level) {
    const Area a{256, 64};
    // The level must be 0, 1 or 2, because it also picks one of the three words below.
    const RGBA colour = level == 0 ? kGreen : level == 1 ? kAmber : kRed;
    PanelShape(c, 2, 4, 252, 56, 10, Rgb(0x0B1118, 0.85f), WithAlpha(colour, 0.8f));
    for (int i = 0; i < 3; ++i) {
        const float x = 22 + float(i) * 16;
        // Level 0 lights one chevron and level 2 all three; the rest stay as dim placeholders, so
        // the badge keeps its layout.
        const RGBA fill = i <= level ? colour : WithAlpha(kSteel, 0.25f);
        // A chevron 16 units wide that points right. The last one ends at x = 70, clear of the
        // word at 90.
        DrawAll(c, a, Polygon({x, 18, x + 10, 32, x, 46, x + 6, 46, x + 16, 32, x + 6, 18}), Solid(fill));
    }
    const char* words[3] = {"EASY", "NORMAL", "HARD"};
    DrawText(c, LayoutText(words[level], {24, 0.15f, 0.12f, 0.08f}, 90, 44), Solid(kPale), 1.5f);
}

void BulletHole(Canvas& c) {
    const Area a{32, 32};
    for (int i = 0; i < 7; ++i) {
        // Seven cracks 0.9 radians apart, the last at 5.7, just short of a full turn. The lengths
        // are 9, 14, 13, 12, 11, 10 and 9, uneven but the same on each run.
        const float ang = float(i) * 0.9f + 0.3f, len = 9 + float((i * 5) % 6);
        DrawAll(c, a, Capsule(16, 16, 16 + std::cos(ang) * len, 16 + std::sin(ang) * len, 0.45f),
                Solid(Rgb(0xC8D2DC, 0.55f)));
    }
    // From here on the hole is painted over the inner ends of the cracks, from the widest layer to
    // the narrowest; another order would bury the dark centre.
    c.Glow(Circle(16, 16, 4), Rgb(0x000000, 0.6f), 4, 0, 0, 32, 32);
    DrawAll(c, a, Circle(16, 16, 4.5f), Solid(Rgb(0x1A1410)));
    DrawAll(c, a, Ring(16, 16, 5, 1.2f), Solid(Rgb(0xE8D8C0, 0.8f)));
    DrawAll(c, a, Circle(16, 16, 2.6f), Solid(Rgb(0x000000)));
}

void Pointer(Canvas& c) {
    const Area a{32, 32};
    const std::vector<float> arrow = {2, 2, 24, 12, 14, 15, 11, 25};
    // A dark halo keeps the pale arrow readable over bright pictures.
    c.Glow(Polygon(arrow), Rgb(0x000000, 0.7f), 2.5f, 0, 0, 32, 32);
    DrawAll(c, a, Polygon(arrow), VerticalGradient(2, Rgb(0xFFE6B0), 25, kAmber));
    // The polygon is built once, when the closure is made, and not anew for each pixel.
    DrawAll(
        c, a, [s = Polygon(arrow)](float x, float y) { return std::fabs(s(x, y)) - 0.5f; }, Solid(Rgb(0x3A2408)));
}

// ---------------------------------------------------------------- missions

struct Mission {
    // One row of the table below. The same values feed the full picture and the small thumbnail on
    // the card, so changing a row changes both.
    const char* name;
    uint32_t skyTop, skyLow, ground;
    // In the 800 x 600 units of the scene; MissionCard scales the position down and uses a fixed
    // radius for its small disc.
    float sunX, sunY, sunR;
    uint32_t sun;
    int scene;  // 0 harbour, 1 yard, 2 tower, 3 hills, 4 city, 5 quarry
};

// The missions' names are the ones their scripts give (and print when they
// start), so a card and the mission it starts say the same.
const Mission kMissions[10] = {
    {"INTO THE YARD", 0x2B3F63, 0xE8A060, 0x151A1F, 620, 330, 40, 0xFFD49A, 1},
    {"CLEAR THE YARD", 0x33506E, 0xA7B8C4, 0x1A2128, 180, 150, 28, 0xFFFFFF, 0},
    {"HOLD THE ROOF", 0x1A1530, 0xC0503A, 0x120E12, 400, 360, 60, 0xFF8040, 2},
    {"THE WITNESS", 0x5C7086, 0xCED9E2, 0x202830, 640, 120, 24, 0xF4F8FF, 1},
    {"THE PACKAGE", 0x05070E, 0x1C2A44, 0x06080C, 160, 110, 22, 0xDDE6FF, 3},
    {"STREET AMBUSH", 0x3A6A9A, 0xE0C89A, 0x1E2418, 520, 220, 34, 0xFFF0C0, 3},
    {"SNIPER", 0x241A3A, 0xD07A8A, 0x100C16, 300, 300, 46, 0xFFC0A0, 4},
    {"TWO FRONTS", 0x4A3A2A, 0xD8A060, 0x221A12, 700, 260, 38, 0xFFE0A0, 5},
    {"OVERWATCH", 0x101820, 0x506070, 0x0A0E12, 420, 140, 18, 0xFFFFFF, 4},
    {"LAST STAND", 0x1E3550, 0xF2B060, 0x141A20, 400, 300, 70, 0xFFD080, 2},
};

// The height of a ridge line at x (screen units, y downward).
float Ridge(float x, float base, float height, uint32_t seed) {
    // The second coordinate is fixed, so this reads the noise along a single line. y grows
    // downward, hence the subtraction: with base 430 and height 150 the ridge lies between 280 and
    // 430.
    return base - Fractal(x / 160.0f, 0.5f, seed, 4) * height;
}

void MissionScene(Canvas& c, int index) {
    const Mission& m = kMissions[index];
    const Area a{800, 600};
    // Also makes each pixel opaque. Below 430 the colour stays at the lower sky tone, where ridges
    // and ground cover it.
    c.Fill(VerticalGradient(0, Rgb(m.skyTop), 430, Rgb(m.skyLow)));
    // The glow goes under the disc and reaches 4.8 sun radii beyond it: 192 units for a sun of
    // radius 40.
    c.Glow(Circle(m.sunX, m.sunY, m.sunR), Rgb(m.sun, 0.45f), m.sunR * 1.6f, m.sunX - m.sunR, m.sunY - m.sunR,
           m.sunX + m.sunR, m.sunY + m.sunR);
    DrawAll(c, a, Circle(m.sunX, m.sunY, m.sunR), Solid(Rgb(m.sun, 0.9f)));
    // Far and near ridges.
    const RGBA far = Mix(Rgb(m.skyLow), Rgb(m.ground), 0.55f);
    // Gives each mission its own hills. The near ridge adds 5, and steps of 17 between missions
    // keep that from matching the far ridge of another one.
    const uint32_t seed = uint32_t(index) * 17u + 3u;
    // Negative, and so inside, below the ridge line, because y grows downward. It measures
    // straight down and not to the nearest point, which matters only for the softness of the edge.
    DrawAll(
        c, a, [=](float x, float y) { return Ridge(x, 430, 150, seed) - y; }, Solid(far));
    // The far ridge is 55% ground colour; going another 70% of the way makes this one about 86%,
    // so nearer hills look darker.
    const RGBA nearColour = Mix(far, Rgb(m.ground), 0.7f);
    DrawAll(
        c, a, [=](float x, float y) { return Ridge(x, 470, 90, seed + 5) - y; }, Solid(nearColour));
    // The scene's structures, black against the light.
    const RGBA shade = Rgb(m.ground);
    // The ground colour is opaque, so overlapping parts merge into one silhouette without visible
    // joins.
    auto box = [&](float x, float y, float w, float h) { DrawAll(c, a, Box(x, y, w, h), Solid(shade)); };
    auto beam = [&](float x0, float y0, float x1, float y1, float hw) {
        DrawAll(c, a, Capsule(x0, y0, x1, y1, hw), Solid(shade));
    };
    switch (m.scene) {
        case 0:  // cranes over a quay
            // Three cranes at x = 120, 350 and 580, built from the same offsets.
            for (int k = 0; k < 3; ++k) {
                const float x = 120.0f + float(k) * 230.0f;
                box(x, 260, 10, 260);
                beam(x - 60, 270, x + 140, 262, 4);
                beam(x + 5, 200, x + 130, 264, 2);
                beam(x + 5, 200, x - 55, 268, 2);
                beam(x + 110, 266, x + 110, 360, 1);
            }
            // Drawn over the feet of the cranes, which reach down to 520, so that they stand on
            // the quay.
            box(0, 500, 800, 100);
            break;
        case 1:  // a yard of sheds and a water tower
            // The remainder makes the roofs uneven without random numbers: they lie at 420, 383,
            // 406, 369 and 392.
            for (int k = 0; k < 5; ++k) box(40.0f + float(k) * 150.0f, 420.0f - float((k * 37) % 60), 120, 200);
            box(640, 280, 70, 50);
            beam(650, 330, 640, 440, 3);
            beam(700, 330, 712, 440, 3);
            break;
        case 2:  // a lattice tower with a beacon
            // The two legs meet at (400, 120), and the beacon sits just above that point.
            beam(360, 470, 400, 120, 4);
            beam(440, 470, 400, 120, 4);
            for (int k = 0; k < 6; ++k) {
                // The half width shrinks from 40 to 7.5 over six steps to follow the legs. If the
                // legs move, these numbers have to move with them.
                const float y = 460.0f - float(k) * 55.0f, half = 40.0f - float(k) * 6.5f;
                beam(400 - half, y, 400 + half, y - 50, 1.5f);
                beam(400 + half, y, 400 - half, y - 50, 1.5f);
            }
            c.Glow(Circle(400, 112, 6), Rgb(0xFF5030, 0.9f), 18, 394, 106, 406, 118);
            break;
        case 3:  // a road over the hills with poles
            for (int k = 0; k < 7; ++k) {
                // Calls Ridge with the same arguments as the near ridge above, so the poles follow
                // its line. They must be changed together, or the poles would float or sink.
                const float x = 60.0f + float(k) * 115.0f, top = Ridge(x, 470, 90, seed + 5) - 80;
                // The pole is 90 long but starts 80 above the ridge, so its foot is buried by 10
                // and shows no gap on a slope.
                beam(x, top, x, top + 90, 2);
                beam(x - 14, top + 8, x + 14, top + 8, 1.5f);
            }
            break;
        case 4:  // towers of a city with lit windows
            for (int k = 0; k < 9; ++k) {
                // Heights between 160 and 319, spread by the remainder so that neighbours differ.
                // The blocks are 70 wide and 88 apart.
                const float x = 20.0f + float(k) * 88.0f, h = 160.0f + float((k * 53) % 180);
                box(x, 600 - h - 60, 70, h + 60);
                // One row for every 24 units of height, so 6 rows for the lowest block. The
                // remainder test lights about a fifth of the windows in a fixed pattern that
                // shifts from block to block.
                for (int wy = 0; wy < int(h / 24); ++wy)
                    for (int wx = 0; wx < 4; ++wx)
                        if ((wx * 7 + wy * 3 + k) % 5 == 0)
                            DrawAll(c, a, Box(x + 8 + float(wx) * 15, 600 - h - 45 + float(wy) * 24, 7, 10),
                                    Solid(Rgb(0xF2C070, 0.8f)));
            }
            break;
        default:  // terraces of a quarry with a conveyor
            for (int k = 0; k < 4; ++k) box(float(k) * 60.0f, 440.0f + float(k) * 30.0f, 800 - float(k) * 120.0f, 200);
            beam(120, 300, 520, 430, 5);
            box(100, 280, 40, 40);
            break;
    }
    // Haze over the ground and the band with the mission's name.
    c.Modify([&](float, float y, RGBA p) {
        // Strongest at y = 430, where it mixes in 18% of the sky colour, and gone 120 units above
        // and below; at 490 it is 9%. It follows the structures so that they fade into the
        // distance too.
        const float haze = std::max(0.0f, 1.0f - std::fabs(y - 430.0f) / 120.0f) * 0.18f;
        const RGBA sky = Rgb(m.skyLow);
        return Mix(p, RGBA{sky.r, sky.g, sky.b, 1}, haze);
    });
    // Fades in from 470 to 540 and stays dark down to the bottom, so the text stays readable over
    // any ground.
    DrawAll(c, a, Box(0, 470, 800, 130), VerticalGradient(470, WithAlpha(kBlack, 0.0f), 540, WithAlpha(kBlack, 0.85f)));
    char number[32];
    // Missions are numbered from 1 on screen and in the file names, but from 0 in the table.
    std::snprintf(number, sizeof number, "MISSION %02d", index + 1);
    DrawText(c, LayoutText(number, kLabel, 48, 526), Solid(kAmber), 1);
    const TextShape name = LayoutText(kMissions[index].name, {34, 0.14f, 0.12f, 0.1f}, 46, 570);
    c.Glow(name.shape, WithAlpha(kAmber, 0.35f), 6, name.x0, name.y0, name.x1, name.y1);
    DrawText(c, name, Solid(kPale), 2);
    DrawText(c, LayoutText("KESTRANE", kLabel, 690, 30), Solid(WithAlpha(kPale, 0.6f)), 1);
    // The last step, so that text and band get the grain as well; the seed depends on the mission.
    GrainAndVignette(c, a, 0.06f, 0.55f, uint32_t(index) + 40u);
}

// A mission card: 0 at rest, 1 under the pointer, 2 locked, 3 done, 4 done
// and under the pointer (a done mission can be played again).
void MissionCard(Canvas& c, int index, int look) {
    const Area a{320, 48};
    // Look 4 sets both flags, so each part below can test the one it cares about.
    const bool hovered = look == 1 || look == 4, done = look == 3 || look == 4;
    // Hovering wins over done for the border and the fill. A hovered done card is therefore amber,
    // and its green number and badge still show that it is done.
    const RGBA border = hovered ? kAmber : done ? kGreen : WithAlpha(kSteel, look == 2 ? 0.3f : 0.7f);
    const RGBA fill = hovered ? Rgb(0x3A2A10, 0.9f) : Rgb(0x0B1118, look == 2 ? 0.6f : 0.88f);
    // The top left and bottom right corners are cut by 8 units, the same style as in PanelShape.
    DrawAll(c, a, Polygon({8, 2, 318, 2, 318, 38, 310, 46, 2, 46, 2, 10}), Solid(fill));
    DrawAll(
        c, a,
        [s = Polygon({8, 2, 318, 2, 318, 38, 310, 46, 2, 46, 2, 10})](float x, float y) {
            return std::fabs(s(x, y)) - 0.8f;
        },
        Solid(border));
    // A slice of the mission's sky as its thumbnail.
    const Mission& m = kMissions[index];
    DrawAll(c, a, Box(8, 8, 56, 32), VerticalGradient(8, Rgb(m.skyTop), 40, Rgb(m.skyLow)));
    // Scales the sun from the 800 x 430 sky of the scene to the 56 x 32 thumbnail. For the first
    // mission (620, 330) becomes about (51.4, 32.6).
    DrawAll(c, a, Circle(8 + m.sunX / 800 * 56, 8 + m.sunY / 430 * 32, 3), Solid(Rgb(m.sun)));
    // Follows the sun, so a low one sinks behind the ground strip.
    DrawAll(c, a, Box(8, 34, 56, 6), Solid(Rgb(m.ground)));
    // Darkens the finished thumbnail, so it has to come after the sky, the sun and the ground.
    if (look == 2) DrawAll(c, a, Box(8, 8, 56, 32), Solid(Rgb(0x000000, 0.6f)));
    char number[16];
    std::snprintf(number, sizeof number, "%02d", index + 1);
    // The number keeps the green of a done mission under the pointer too, as this tests done and
    // not hovered.
    const RGBA numberColour = look == 2 ? WithAlpha(kSteel, 0.5f) : done ? kGreen : kAmber;
    DrawText(c, LayoutText(number, {18, 0.15f, 0.12f, 0.06f}, 74, 33), Solid(numberColour), 1);
    const RGBA nameColour = look == 2 ? WithAlpha(kSteel, 0.5f) : hovered ? Rgb(0xFFE0A0) : kPale;
    // The name fits between the number and the done badge on every look of
    // the card: a long one is drawn smaller.
    TextStyle nameStyle = kLabel;
    // A locked card does not give the name away. The loop after this shrinks the letters by 5% at
    // a time until the text and its slant fit into 118 units.
    const char* name = look == 2 ? "LOCKED" : m.name;
    while (TextWidth(name, nameStyle) + nameStyle.slant * nameStyle.capHeight > 118.0f) nameStyle.capHeight *= 0.95f;
    // Starting at 112 with at most 118 units, the name ends by 230 and leaves 6 units to the badge
    // at 236.
    DrawText(c, LayoutText(name, nameStyle, 112, 30), Solid(nameColour), 1);
    if (done) {
        DrawAll(c, a, Box(236, 13, 74, 22, 2), Solid(WithAlpha(kGreen, 0.2f)));
        DrawAll(
            c, a, [](float x, float y) { return std::fabs(Box(236, 13, 74, 22, 2)(x, y)) - 0.9f; }, Solid(kGreen));
        // 273 is the middle of the badge: 236 plus half of 74.
        DrawText(c, LayoutTextCentred("DONE", {11, 0.15f, 0.1f, 0.1f}, 273, 29), Solid(kGreen));
    }
}

// ---------------------------------------------------------------- HUD

void BarTrack(Canvas& c) {
    const Area a{200, 16};
    // The slanted ends lean by 4 units, so the track is a parallelogram while the fill in BarFill
    // is a plain rectangle.
    DrawAll(c, a, Polygon({4, 1, 200, 1, 196, 15, 0, 15}), Solid(Rgb(0x05080B, 0.7f)));
    DrawAll(
        c, a, [s = Polygon({4, 1, 200, 1, 196, 15, 0, 15})](float x, float y) { return std::fabs(s(x, y)) - 0.6f; },
        Solid(WithAlpha(kSteel, 0.6f)));
}

void BarFill(Canvas& c, RGBA from, RGBA to) {
    const Area a{200, 16};
    // Draws the bar at its full length, with the colours spread over all 200 units.
    DrawAll(c, a, Box(0, 3, 200, 10), HorizontalGradient(0, from, 200, to));
    DrawAll(c, a, Box(0, 3, 200, 3), Solid(Rgb(0xFFFFFF, 0.25f)));
    // Nine dividers 20 units apart split the bar into tenths. They come after the highlight so
    // that it does not lighten them.
    for (int i = 1; i < 10; ++i) DrawAll(c, a, Box(float(i) * 20 - 0.6f, 3, 1.2f, 10), Solid(Rgb(0x000000, 0.35f)));
}

// The reticle of weapon id 0..9.
void Reticle(Canvas& c, int id) {
    const Area a{64, 64};
    const RGBA colour = Rgb(0xE8F0E0, 0.9f);
    const RGBA glow = Rgb(0x000000, 0.6f);
    // Starts out empty, and calling an empty function throws, so each branch of the switch, the
    // default included, has to assign it.
    Sdf shape;
    switch (id) {
        case 0: shape = Circle(32, 32, 2.2f); break;
        case 1:
            // Four strokes that stop 8 units short of the centre, so the point aimed at stays
            // free.
            shape = Union(Union(Capsule(32, 12, 32, 24, 1.1f), Capsule(32, 40, 32, 52, 1.1f)),
                          Union(Capsule(12, 32, 24, 32, 1.1f), Capsule(40, 32, 52, 32, 1.1f)));
            break;
        case 2: shape = Union(Ring(32, 32, 16, 1.6f), Circle(32, 32, 1.6f)); break;
        case 3:
            shape = Union(Ring(32, 32, 22, 1.4f), Union(Capsule(32, 4, 32, 14, 1.2f), Capsule(32, 50, 32, 60, 1.2f)));
            break;
        case 4:
            shape = Union(Union(Capsule(32, 2, 32, 62, 0.7f), Capsule(2, 32, 62, 32, 0.7f)), Ring(32, 32, 28, 1.0f));
            break;
        case 5:
            shape = Union(Polygon({32, 20, 36, 28, 28, 28}),
                          Union(Capsule(16, 44, 24, 38, 1.2f), Capsule(48, 44, 40, 38, 1.2f)));
            break;
        // The ring almost touches the sides: radius 30 plus half the width leaves 1.5 units around
        // it.
        case 6: shape = Ring(32, 32, 30, 1.0f); break;
        case 7: shape = Union(Polygon({32, 44, 22, 26, 42, 26}), Circle(32, 32, 1.5f)); break;
        case 8: shape = Union(Capsule(26, 26, 38, 38, 1.2f), Capsule(38, 26, 26, 38, 1.2f)); break;
        // Weapon 9 and any id outside the table get this heavier cross.
        default:
            shape = Union(Union(Capsule(32, 8, 32, 26, 1.6f), Capsule(32, 38, 32, 56, 1.6f)),
                          Union(Capsule(8, 32, 26, 32, 1.6f), Capsule(38, 32, 56, 32, 1.6f)));
            break;
    }
    // A dark rim around the pale shape, so it can be seen against both bright and dark scenes.
    c.Glow(shape, glow, 2.0f, 0, 0, 64, 64);
    DrawAll(c, a, shape, Solid(colour));
}

// The weapon icon of id 0..9, a silhouette facing right.
void WeaponIcon(Canvas& c, int id) {
    const Area a{128, 48};
    // Slightly transparent. Where two parts of an icon overlap, the alpha rises from 0.95 to
    // 0.9975, a difference too small to show the joins.
    const RGBA colour = Rgb(0xDDE6EE, 0.95f);
    auto box = [&](float x, float y, float w, float h) { DrawAll(c, a, Box(x, y, w, h, 1), Solid(colour)); };
    // The points are listed in order around the outline, in either direction, since the inside
    // test counts crossings.
    auto poly = [&](std::vector<float> xy) { DrawAll(c, a, Polygon(xy), Solid(colour)); };
    switch (id) {
        case 0:  // fist
            DrawAll(c, a, Box(48, 12, 32, 24, 8), Solid(colour));
            // Four fingers, 7 wide and 7.5 apart, from 50 to 79.5: they stay within the width of
            // the fist and rise above its top.
            for (int k = 0; k < 4; ++k) DrawAll(c, a, Box(50 + float(k) * 7.5f, 8, 7, 12, 3), Solid(colour));
            break;
        case 1:  // pistol
            box(40, 14, 46, 10);
            poly({46, 22, 58, 22, 54, 40, 42, 40});
            break;
        case 2:  // rifle
            box(16, 18, 92, 7);
            box(108, 19, 14, 4);
            poly({16, 18, 4, 24, 4, 32, 30, 25});
            poly({54, 24, 62, 24, 60, 38, 52, 38});
            box(68, 24, 8, 10);
            break;
        case 3:  // shotgun
            box(20, 17, 100, 6);
            box(40, 23, 60, 5);
            poly({20, 17, 4, 24, 6, 34, 30, 24});
            break;
        case 4:  // sniper rifle
            box(10, 22, 114, 5);
            box(50, 12, 34, 7);
            poly({10, 22, 2, 30, 4, 36, 28, 27});
            box(60, 27, 6, 10);
            break;
        case 5:  // submachine gun
            box(36, 16, 60, 10);
            box(96, 18, 14, 4);
            box(56, 26, 8, 16);
            poly({36, 18, 24, 26, 24, 30, 40, 26});
            break;
        case 6:  // launcher
            box(8, 16, 112, 14);
            box(40, 30, 8, 12);
            box(60, 8, 18, 8);
            break;
        case 7:  // grenade
            DrawAll(c, a, Circle(64, 28, 13), Solid(colour));
            box(58, 10, 12, 6);
            DrawAll(c, a, Ring(74, 12, 4, 1.5f), Solid(colour));
            break;
        case 8:  // knife
            poly({30, 20, 92, 20, 108, 24, 92, 28, 30, 28});
            box(14, 19, 18, 10);
            break;
        // Weapon 9, and any other id that has no branch of its own.
        default:  // machine gun
            box(12, 16, 104, 9);
            box(116, 18, 10, 4);
            box(44, 25, 22, 14);
            poly({12, 16, 2, 26, 4, 34, 24, 25});
            break;
    }
}

void PortraitFrame(Canvas& c) {
    const Area a{64, 64};
    DrawAll(c, a, Box(2, 2, 60, 60, 4), VerticalGradient(2, Rgb(0x2A3A4A, 0.85f), 62, Rgb(0x0B1118, 0.85f)));
    // A span of 50 around x = 32 reaches from 7 to 57 and so stays inside the frame.
    DrawAll(c, a, Kestrel(32, 34, 50), Solid(WithAlpha(kAmber, 0.8f)));
    DrawAll(
        c, a, [](float x, float y) { return std::fabs(Box(2, 2, 60, 60, 4)(x, y)) - 0.8f; }, Solid(kSteel));
}

void AmmoFrame(Canvas& c) {
    const Area a{160, 48};
    // The top left corner alone is cut here, by 10 units; the amber bar below starts where the cut
    // ends.
    const std::vector<float> s = {12, 2, 158, 2, 158, 46, 2, 46, 2, 12};
    DrawAll(c, a, Polygon(s), Solid(Rgb(0x05080B, 0.6f)));
    DrawAll(
        c, a, [p = Polygon(s)](float x, float y) { return std::fabs(p(x, y)) - 0.7f; }, Solid(WithAlpha(kSteel, 0.7f)));
    DrawAll(c, a, Box(2, 12, 3, 24), Solid(kAmber));
}

void ScopeOverlay(Canvas& c) {
    const Area a{800, 600};
    // Round in screen units. The picture is 1024 x 1024 for 800 x 600 units, so in the file it is
    // an ellipse with radii of 320 and about 427 pixels, which is round again when shown at 800 x
    // 600.
    const Sdf hole = Circle(400, 300, 250);
    // The negated distance is inside wherever the circle is not, so this blackens all but the
    // view.
    DrawAll(
        c, a, [hole](float x, float y) { return -hole(x, y); }, Solid(Rgb(0x000000, 0.96f)));
    // Centred on the edge of the hole, where it hides the soft step from black to clear.
    DrawAll(c, a, Ring(400, 300, 250, 5), Solid(Rgb(0x101418)));
    // Both lines run over the full diameter and end at the ring.
    DrawAll(c, a, Union(Capsule(150, 300, 650, 300, 0.8f), Capsule(400, 50, 400, 550, 0.8f)),
            Solid(Rgb(0x000000, 0.8f)));
}

void SubtitleBack(Canvas& c) {
    const Area a{512, 32};
    DrawAll(c, a, Box(0, 0, 512, 32, 6), [](float x, float) {
        // Ramps over 80 units from both ends: at x = 40 the alpha is 0.3, and from 80 on it is the
        // full 0.6. The minimum below stops it from rising further towards the middle.
        const float edge = std::min(x, 512 - x) / 80.0f;
        return Rgb(0x000000, 0.6f * std::min(1.0f, edge));
    });
}

void DebugGrid(Canvas& c) {
    c.Modify([](float x, float y, RGBA) {
        // Lines one unit wide every 16 units. As 64 is a multiple of 16, copies laid side by side
        // continue the grid without a break.
        const bool line = std::fmod(x, 16.0f) < 1 || std::fmod(y, 16.0f) < 1;
        return line ? Rgb(0xFF00FF, 0.6f) : kClear;
    });
}

// ---------------------------------------------------------------- the list

void Add(std::vector<Picture>& out, const std::string& name, int w, int h, float lw, float lh, FileKind kind,
         std::function<void(Canvas&)> draw) {
    // The function is moved, because nobody needs it here afterwards and copying would duplicate
    // the text it may hold.
    out.push_back(Picture{name, w, h, lw, lh, kind, std::move(draw)});
}

void AddCaption(std::vector<Picture>& out, const std::string& key, const std::string& text) {
    // Indexed by the look that Caption takes, so the order must stay: at rest, hovered, pressed.
    const char* suffix[3] = {"", "_h", "_p"};
    for (int look = 0; look < 3; ++look)
        Add(out, "cap_" + key + suffix[look] + ".png", 512, 64, 256, 32, FileKind::Png,
            [text, look](Canvas& c) { Caption(c, text, look); });
}

}  // namespace

// Only lists the pictures; nothing is painted until the caller makes a canvas of the listed size
// and runs `draw` on it. The closures therefore hold copies of what they need and no references to
// locals of this function.
std::vector<Picture> InterfacePictures() {
    std::vector<Picture> out;
    // Both directions are stretched differently, 1.28 and 1.71 pixels per unit. The drawing code
    // works in 800 x 600 units and is not affected.
    Add(out, "menu_back.png", 1024, 1024, 800, 600, FileKind::Png, MenuBackground);
    Add(out, "screen_back.png", 1024, 1024, 800, 600, FileKind::Png, ScreenBackground);
    Add(out, "menu_logo.png", 1024, 256, 512, 128, FileKind::Png, MenuLogo);
    Add(out, "panel.png", 512, 256, 512, 256, FileKind::Png,
        [](Canvas& c) { PanelShape(c, 2, 2, 508, 252, 16, Rgb(0x0E151C, 0.92f), WithAlpha(kSteel, 0.8f)); });
    // A plain colour needs no detail, so 16 x 16 pixels are enough.
    Add(out, "shade.png", 16, 16, 16, 16, FileKind::Png, [](Canvas& c) { c.Clear(Rgb(0x000000, 0.55f)); });

    // The key becomes part of the file name, which the interface script refers to, while the text
    // can be changed freely. Two entries may share a text, as "continue" and "next" do.
    const struct {
        const char* key;
        const char* text;
    } captions[] = {
        {"newgame", "NEW GAME"},
        {"continue", "CONTINUE"},
        {"difficulty", "DIFFICULTY"},
        {"video", "VIDEO"},
        {"sound", "SOUND"},
        {"controls", "CONTROLS"},
        {"credits", "CREDITS"},
        {"quit", "QUIT"},
        {"campaign", "START CAMPAIGN"},
        {"cancel", "CANCEL"},
        {"back", "BACK"},
        {"defaults", "DEFAULTS"},
        {"yes", "YES, QUIT"},
        {"no", "NO"},
        {"next", "CONTINUE"},
    };
    // Three looks for each of the 15 entries, so 45 files such as cap_newgame.png,
    // cap_newgame_h.png and cap_newgame_p.png.
    for (const auto& cap : captions) AddCaption(out, cap.key, cap.text);

    // A table of its own although some keys repeat those of the captions; the prefix keeps the
    // file names apart.
    const struct {
        const char* key;
        const char* text;
    } titles[] = {
        {"missions", "SELECT MISSION"},
        {"difficulty", "DIFFICULTY"},
        {"video", "VIDEO"},
        {"sound", "SOUND"},
        {"controls", "CONTROLS"},
        {"credits", "CREDITS"},
        {"won", "MISSION ACCOMPLISHED"},
        {"lost", "MISSION FAILED"},
        {"quit", "LEAVE THE FIELD?"},
        {"campaign", "NEW CAMPAIGN?"},
        {"loading", "LOADING"},
    };
    // Each closure takes its own std::string, so it does not depend on the loop variable or the
    // table.
    for (const auto& t : titles)
        Add(out, std::string("title_") + t.key + ".png", 1024, 128, 512, 64, FileKind::Png,
            [text = std::string(t.text)](Canvas& c) { Title(c, text); });

    const struct {
        const char* key;
        const char* text;
    } labels[] = {
        {"shadows", "SHADOWS"},
        {"bloom", "BLOOM"},
        {"blur", "DAMAGE BLUR"},
        {"debris", "DEBRIS"},
        {"decals", "DECALS"},
        {"brass", "SHELL CASINGS"},
        {"master", "MASTER VOLUME"},
        {"effects", "EFFECTS"},
        {"music", "MUSIC"},
        {"track", "MUSIC TRACK"},
        {"track1", "TRACK ONE"},
        {"track2", "TRACK TWO"},
        {"forward", "FORWARD"},
        {"backward", "BACKWARD"},
        {"left", "STEP LEFT"},
        {"right", "STEP RIGHT"},
        {"run", "RUN"},
        {"jump", "JUMP"},
        {"crouch", "CROUCH"},
        {"fire", "FIRE"},
        {"altfire", "ALT FIRE"},
        {"reload", "RELOAD"},
        {"use", "USE"},
        {"switch", "SWITCH WEAPON"},
        {"weapon2", "WEAPON TWO"},
        {"weapon3", "WEAPON THREE"},
        {"alwaysrun", "ALWAYS RUN"},
        {"mousex", "MOUSE SPEED X"},
        {"mousey", "MOUSE SPEED Y"},
        {"invert", "INVERT MOUSE"},
        {"hits", "HITS"},
        {"shots", "SHOTS FIRED"},
        {"kills", "KILLS"},
        {"time", "TIME"},
        {"easy", "EASY"},
        {"normal", "NORMAL"},
        {"hard", "HARD"},
        {"presskey", "PRESS A KEY - ESC CANCELS"},
        {"newcampaign", "PROGRESS WILL BE LOST"},
        {"credits1", "DESIGN, CODE AND PICTURES"},
        {"credits2", "MADE BY THE KESTRANE TEAM"},
        {"credits3", "EVERY PICTURE, SOUND AND LEVEL"},
        {"credits4", "IS GENERATED BY ITS OWN TOOLS"},
    };
    // Labels have a single look, so there is one file per entry, all in the same pale colour.
    for (const auto& l : labels)
        Add(out, std::string("lbl_") + l.key + ".png", 512, 64, 256, 32, FileKind::Png,
            [text = std::string(l.text)](Canvas& c) { Label(c, text, kPale); });

    Add(out, "slider_track.png", 512, 64, 256, 32, FileKind::Png, SliderTrack);
    Add(out, "knob.png", 64, 64, 32, 32, FileKind::Png, [](Canvas& c) { Knob(c, false); });
    Add(out, "knob_h.png", 64, 64, 32, 32, FileKind::Png, [](Canvas& c) { Knob(c, true); });
    Add(out, "arrow_l.png", 64, 64, 32, 32, FileKind::Png, [](Canvas& c) { Arrow(c, false, false); });
    Add(out, "arrow_l_h.png", 64, 64, 32, 32, FileKind::Png, [](Canvas& c) { Arrow(c, false, true); });
    Add(out, "arrow_r.png", 64, 64, 32, 32, FileKind::Png, [](Canvas& c) { Arrow(c, true, false); });
    Add(out, "arrow_r_h.png", 64, 64, 32, 32, FileKind::Png, [](Canvas& c) { Arrow(c, true, true); });
    Add(out, "check.png", 64, 64, 32, 32, FileKind::Png, [](Canvas& c) { CheckBox(c, false); });
    Add(out, "check_h.png", 64, 64, 32, 32, FileKind::Png, [](Canvas& c) { CheckBox(c, true); });
    Add(out, "check_tick.png", 64, 64, 32, 32, FileKind::Png, CheckTick);
    Add(out, "radio.png", 64, 64, 32, 32, FileKind::Png, [](Canvas& c) { RadioBox(c, false); });
    Add(out, "radio_h.png", 64, 64, 32, 32, FileKind::Png, [](Canvas& c) { RadioBox(c, true); });
    Add(out, "radio_dot.png", 64, 64, 32, 32, FileKind::Png, RadioDot);
    Add(out, "key.png", 256, 64, 128, 32, FileKind::Png, [](Canvas& c) { KeyCap(c, 0); });
    Add(out, "key_h.png", 256, 64, 128, 32, FileKind::Png, [](Canvas& c) { KeyCap(c, 1); });
    Add(out, "key_wait.png", 256, 64, 128, 32, FileKind::Png, [](Canvas& c) { KeyCap(c, 2); });

    // The extension in the name does not choose the format: the writer is picked by the FileKind,
    // so the two have to be kept in step.
    Add(out, "dec_newgame_att.tif", 64, 64, 32, 32, FileKind::Tiff, AttentionIcon);
    Add(out, "dec_abort.tif", 64, 64, 32, 32, FileKind::Tiff, AbortIcon);
    Add(out, "dec_continue.tif", 64, 64, 32, 32, FileKind::Tiff, [](Canvas& c) { ContinueIcon(c, true); });
    Add(out, "dec_continue0.tif", 64, 64, 32, 32, FileKind::Tiff, [](Canvas& c) { ContinueIcon(c, false); });
    // In the order of the levels 0, 1, 2 that DifficultyBadge takes: easy, normal, hard.
    const char* badges[3] = {"dec_gameE.tif", "dec_gameN.tif", "dec_gameH.tif"};
    for (int level = 0; level < 3; ++level)
        Add(out, badges[level], 512, 128, 256, 64, FileKind::Tiff, [level](Canvas& c) { DifficultyBadge(c, level); });
    Add(out, "dec_hole.png", 64, 64, 32, 32, FileKind::Png, BulletHole);
    Add(out, "pointer.png", 64, 64, 32, 32, FileKind::Png, Pointer);

    // The limit equals the number of rows in kMissions, which the index goes straight into. Each
    // mission yields one scene and five cards, 60 files in all.
    for (int i = 0; i < 10; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "screen_mis_%02d.bmp", i + 1);
        // The BMP writer drops alpha, which loses nothing here because MissionScene starts with an
        // opaque fill.
        Add(out, name, 1024, 512, 800, 600, FileKind::Bmp, [i](Canvas& c) { MissionScene(c, i); });
        // Indexed by the look that MissionCard takes, from 0 at rest to 4 for done and hovered.
        const char* looks[5] = {"", "_h", "_locked", "_done", "_done_h"};
        for (int look = 0; look < 5; ++look) {
            // The buffer can be written again, because Add receives a string made from it.
            std::snprintf(name, sizeof name, "mis_%02d%s.png", i + 1, looks[look]);
            Add(out, name, 512, 128, 320, 48, FileKind::Png, [i, look](Canvas& c) { MissionCard(c, i, look); });
        }
    }

    // The track and the fills share one size in pixels and units, so a fill lines up with the
    // track when both are drawn on the same spot.
    Add(out, "bar_track.png", 256, 32, 200, 16, FileKind::Png, BarTrack);
    Add(out, "bar_health.png", 256, 32, 200, 16, FileKind::Png,
        [](Canvas& c) { BarFill(c, Rgb(0xB83A2A), Rgb(0x7ED35A)); });
    Add(out, "bar_rage.png", 256, 32, 200, 16, FileKind::Png, [](Canvas& c) { BarFill(c, kAmberDeep, Rgb(0xFF6A30)); });
    Add(out, "bar_progress.png", 256, 32, 200, 16, FileKind::Png, [](Canvas& c) { BarFill(c, kAmberDeep, kAmber); });
    // One reticle and one icon for each weapon id, with the id in the file name.
    for (int id = 0; id < 10; ++id) {
        Add(out, "cross_" + std::to_string(id) + ".png", 64, 64, 64, 64, FileKind::Png,
            [id](Canvas& c) { Reticle(c, id); });
        Add(out, "icon_" + std::to_string(id) + ".png", 256, 128, 128, 48, FileKind::Png,
            [id](Canvas& c) { WeaponIcon(c, id); });
    }
    Add(out, "portrait.png", 128, 128, 64, 64, FileKind::Png, PortraitFrame);
    Add(out, "ammo_frame.png", 256, 64, 160, 48, FileKind::Png, AmmoFrame);
    Add(out, "hud_scope.png", 1024, 1024, 800, 600, FileKind::Png, ScopeOverlay);
    Add(out, "sub_back.png", 512, 32, 512, 32, FileKind::Png, SubtitleBack);
    // Here a logical unit is exactly one pixel, so the one-unit grid lines come out sharp.
    Add(out, "hud_grid.png", 64, 64, 64, 64, FileKind::Png, DebugGrid);
    return out;
}

}  // namespace ksui
