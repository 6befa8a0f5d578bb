// A small anti-aliased painter for the interface pictures.
//
// A canvas is a grid of pixels seen through a logical coordinate system
// (for the screen pictures: the interface's 800 x 600 virtual screen, y
// downward), so a picture is drawn once in screen units whatever the size
// of the texture that holds it. Shapes are given as signed distance
// functions in logical units (negative inside); a pixel is covered by how
// far its centre lies inside the edge, measured in pixels, which gives
// smooth edges at any scale. Colours are straight (not premultiplied) RGBA
// in 0..1 and are composited "over" what is there.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace ksui {

struct RGBA {
    float r, g, b, a;
};

inline RGBA Rgb(uint32_t rgb, float a = 1.0f) {
    return {float((rgb >> 16) & 255) / 255.0f, float((rgb >> 8) & 255) / 255.0f, float(rgb & 255) / 255.0f, a};
}
inline RGBA Mix(const RGBA& a, const RGBA& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}
inline RGBA WithAlpha(RGBA c, float a) { return {c.r, c.g, c.b, a}; }

// A distance in logical units from a logical point; a paint from a logical point.
using Sdf = std::function<float(float x, float y)>;
using Paint = std::function<RGBA(float x, float y)>;

inline Paint Solid(RGBA c) {
    return [c](float, float) { return c; };
}
// From colour a at y0 to b at y1 (clamped).
Paint VerticalGradient(float y0, RGBA a, float y1, RGBA b);
Paint HorizontalGradient(float x0, RGBA a, float x1, RGBA b);

// Shapes.
Sdf Box(float x, float y, float w, float h, float radius = 0.0f);
Sdf Circle(float cx, float cy, float r);
Sdf Ring(float cx, float cy, float r, float width);
// A segment thickened to a capsule of the given half width.
Sdf Capsule(float x0, float y0, float x1, float y1, float halfWidth);
// A closed polygon (even-odd inside).
Sdf Polygon(const std::vector<float>& xy);
Sdf Union(Sdf a, Sdf b);
Sdf Subtract(Sdf a, Sdf b);
Sdf Grow(Sdf a, float by);

// A value in 0..1 that varies smoothly with the point (value noise of one octave) for a seed.
float Noise(float x, float y, uint32_t seed);
// Several octaves of it, in 0..1.
float Fractal(float x, float y, uint32_t seed, int octaves);

class Canvas {
public:
    Canvas(int pixelWidth, int pixelHeight, float logicalWidth, float logicalHeight);

    int Width() const { return m_W; }
    int Height() const { return m_H; }
    float PixelSize() const { return m_Pixel; }

    void Clear(RGBA c);
    // Every pixel gets the paint (replacing what is there).
    void Fill(const Paint& paint);
    // Paints where the shape covers, within the logical box (x0, y0)-(x1, y1).
    void Draw(const Sdf& shape, const Paint& paint, float x0, float y0, float x1, float y1);
    // A soft light around a shape: strength at its edge, fading over `radius` logical units.
    void Glow(const Sdf& shape, RGBA colour, float radius, float x0, float y0, float x1, float y1);
    // Per-pixel change of the colour by a function of the logical point.
    void Modify(const std::function<RGBA(float x, float y, RGBA c)>& fn);
    // The pixels as RGBA bytes, top row first.
    std::vector<uint8_t> Bytes() const;

private:
    void Over(int px, int py, const RGBA& c, float coverage);

    int m_W, m_H;
    float m_SX, m_SY;  // pixels per logical unit
    float m_Pixel;     // one pixel in logical units
    std::vector<RGBA> m_Pixels;
};

}  // namespace ksui
