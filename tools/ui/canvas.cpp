// The painter of the interface pictures.
#include "canvas.h"

#include <algorithm>

namespace ksui {

namespace {

// Paints shapes given as distance functions into a grid of float RGBA pixels. The shape functions
// return closures that own copies of their parameters, so they can be combined and kept. Canvas
// evaluates them at pixel centres converted to logical units, turns distance into coverage and
// blends through Over, while Fill, Clear and Modify replace pixels directly. Colours may leave
// 0..1 on the way, since Bytes clamps them when it converts to 8 bits.
float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Projects the point onto the line and clamps to the ends, so beyond an end the distance is to
// that end. A segment of zero length counts as a point.
float SegmentDistance(float px, float py, float x0, float y0, float x1, float y1) {
    const float dx = x1 - x0, dy = y1 - y0, len = dx * dx + dy * dy;
    float t = len > 0 ? ((px - x0) * dx + (py - y0) * dy) / len : 0;
    t = Clamp01(t);
    const float ex = x0 + dx * t - px, ey = y0 + dy * t - py;
    return std::sqrt(ex * ex + ey * ey);
}

// Unsigned arithmetic wraps, so negative grid coordinates are fine, and the same input gives the
// same value on each run.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = seed * 374761393u + uint32_t(x) * 668265263u + uint32_t(y) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Has zero slope at 0 and 1, which hides the grid lines between noise cells.
float Smooth(float t) { return t * t * (3 - 2 * t); }

}  // namespace

Paint VerticalGradient(float y0, RGBA a, float y1, RGBA b) {
    // y0 and y1 must differ; y1 may be the smaller one.
    return [=](float, float y) { return Mix(a, b, Clamp01((y - y0) / (y1 - y0))); };
}

Paint HorizontalGradient(float x0, RGBA a, float x1, RGBA b) {
    return [=](float x, float) { return Mix(a, b, Clamp01((x - x0) / (x1 - x0))); };
}

Sdf Box(float x, float y, float w, float h, float radius) {
    // The box is shrunk by the radius here and grown back at the end, which rounds the corners.
    // The radius should not exceed half the shorter side.
    const float cx = x + w / 2, cy = y + h / 2, hw = w / 2 - radius, hh = h / 2 - radius;
    return [=](float px, float py) {
        const float qx = std::fabs(px - cx) - hw, qy = std::fabs(py - cy) - hh;
        const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
        // The first term counts outside, the second inside. For a 10 x 10 box at the origin, the
        // centre gives -5 and the point (13, 14) gives 5.
        return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
    };
}

Sdf Circle(float cx, float cy, float r) {
    return [=](float px, float py) { return std::hypot(px - cx, py - cy) - r; };
}

Sdf Ring(float cx, float cy, float r, float width) {
    return [=](float px, float py) { return std::fabs(std::hypot(px - cx, py - cy) - r) - width / 2; };
}

Sdf Capsule(float x0, float y0, float x1, float y1, float halfWidth) {
    return [=](float px, float py) { return SegmentDistance(px, py, x0, y0, x1, y1) - halfWidth; };
}

Sdf Polygon(const std::vector<float>& xy) {
    return [xy](float px, float py) {
        const size_t n = xy.size() / 2;
        float d = 1e9f;
        bool inside = false;
        // j trails i by one and starts at the last point, so the outline closes by itself.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const float xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
            d = std::min(d, SegmentDistance(px, py, xi, yi, xj, yj));
            // Counts edges crossed by a ray to the right. The first test also rules out horizontal
            // edges, which would divide by zero.
            if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
        }
        return inside ? -d : d;
    };
}

Sdf Union(Sdf a, Sdf b) {
    return [a, b](float x, float y) { return std::min(a(x, y), b(x, y)); };
}

Sdf Subtract(Sdf a, Sdf b) {
    // Negating b swaps its inside and outside, so what remains is inside a and outside b.
    return [a, b](float x, float y) { return std::max(a(x, y), -b(x, y)); };
}

Sdf Grow(Sdf a, float by) {
    return [a, by](float x, float y) { return a(x, y) - by; };
}

float Noise(float x, float y, uint32_t seed) {
    // floor, not a plain cast, which would round -0.3 to 0 and put two cells on top of each other
    // around zero.
    const int32_t ix = int32_t(std::floor(x)), iy = int32_t(std::floor(y));
    const float fx = Smooth(x - float(ix)), fy = Smooth(y - float(iy));
    auto v = [&](int32_t a, int32_t b) { return float(Hash(a, b, seed) & 0xFFFF) / 65535.0f; };
    const float top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * fx;
    const float bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * fx;
    return top + (bottom - top) * fy;
}

float Fractal(float x, float y, uint32_t seed, int octaves) {
    float sum = 0, weight = 0, amplitude = 1, frequency = 1;
    for (int i = 0; i < octaves; ++i) {
        // Each octave has its own seed, so its pattern is not a scaled copy of the one before.
        sum += Noise(x * frequency, y * frequency, seed + uint32_t(i) * 101u) * amplitude;
        weight += amplitude;
        amplitude *= 0.5f;
        frequency *= 2.0f;
    }
    // Four octaves weigh 1.875 in total; the division brings the sum back to 0..1. At least one
    // octave is needed.
    return sum / weight;
}

// The pixel size follows the smaller scale. For 1024 x 1024 pixels over 800 x 600 units the scales
// are 1.28 and 1.71, so a pixel counts as 0.78 units in both directions.
Canvas::Canvas(int pixelWidth, int pixelHeight, float logicalWidth, float logicalHeight)
    : m_W(pixelWidth),
      m_H(pixelHeight),
      m_SX(float(pixelWidth) / logicalWidth),
      m_SY(float(pixelHeight) / logicalHeight),
      m_Pixel(1.0f / std::min(m_SX, m_SY)),
      m_Pixels(size_t(pixelWidth) * size_t(pixelHeight), RGBA{0, 0, 0, 0}) {}

void Canvas::Clear(RGBA c) { std::fill(m_Pixels.begin(), m_Pixels.end(), c); }

void Canvas::Fill(const Paint& paint) {
    for (int py = 0; py < m_H; ++py)
        for (int px = 0; px < m_W; ++px)
            m_Pixels[size_t(py) * m_W + px] = paint((float(px) + 0.5f) / m_SX, (float(py) + 0.5f) / m_SY);
}

void Canvas::Over(int px, int py, const RGBA& c, float coverage) {
    const float a = Clamp01(c.a * coverage);
    if (a <= 0) return;
    RGBA& d = m_Pixels[size_t(py) * m_W + px];
    // Half-opaque paint over a half-opaque pixel gives 0.75.
    const float outA = a + d.a * (1 - a);
    if (outA <= 0) return;
    d.r = (c.r * a + d.r * d.a * (1 - a)) / outA;
    d.g = (c.g * a + d.g * d.a * (1 - a)) / outA;
    d.b = (c.b * a + d.b * d.a * (1 - a)) / outA;
    // Stored last, because the three lines above still need the old alpha.
    d.a = outA;
}

void Canvas::Draw(const Sdf& shape, const Paint& paint, float x0, float y0, float x1, float y1) {
    // One pixel of margin on each side leaves room for the soft edge; clamping to the canvas
    // allows boxes that reach past it.
    const int px0 = std::max(0, int(std::floor(x0 * m_SX)) - 1), px1 = std::min(m_W, int(std::ceil(x1 * m_SX)) + 1);
    const int py0 = std::max(0, int(std::floor(y0 * m_SY)) - 1), py1 = std::min(m_H, int(std::ceil(y1 * m_SY)) + 1);
    for (int py = py0; py < py1; ++py)
        for (int px = px0; px < px1; ++px) {
            const float x = (float(px) + 0.5f) / m_SX, y = (float(py) + 0.5f) / m_SY;
            // A centre right on the edge gets half coverage, half a pixel inside gets all and half
            // a pixel outside none.
            const float coverage = Clamp01(0.5f - shape(x, y) / m_Pixel);
            if (coverage > 0) Over(px, py, paint(x, y), coverage);
        }
}

void Canvas::Glow(const Sdf& shape, RGBA colour, float radius, float x0, float y0, float x1, float y1) {
    // The light fades out within three radii of the shape.
    const float reach = 3.0f * radius;
    // The box is widened by the reach here, so callers pass the bounds of the shape alone.
    const int px0 = std::max(0, int(std::floor((x0 - reach) * m_SX))),
              px1 = std::min(m_W, int(std::ceil((x1 + reach) * m_SX)));
    const int py0 = std::max(0, int(std::floor((y0 - reach) * m_SY))),
              py1 = std::min(m_H, int(std::ceil((y1 + reach) * m_SY)));
    for (int py = py0; py < py1; ++py)
        for (int px = px0; px < px1; ++px) {
            const float x = (float(px) + 0.5f) / m_SX, y = (float(py) + 0.5f) / m_SY;
            const float d = std::max(0.0f, shape(x, y)) / radius;
            // Full strength inside the shape, 0.14 at one radius and practically nothing at three,
            // so the cut-off leaves no visible rim.
            if (d < 3) Over(px, py, colour, std::exp(-d * d * 2.0f));
        }
}

void Canvas::Modify(const std::function<RGBA(float, float, RGBA)>& fn) {
    for (int py = 0; py < m_H; ++py)
        for (int px = 0; px < m_W; ++px) {
            RGBA& p = m_Pixels[size_t(py) * m_W + px];
            p = fn((float(px) + 0.5f) / m_SX, (float(py) + 0.5f) / m_SY, p);
        }
}

std::vector<uint8_t> Canvas::Bytes() const {
    std::vector<uint8_t> out(m_Pixels.size() * 4);
    for (size_t i = 0; i < m_Pixels.size(); ++i) {
        const RGBA& p = m_Pixels[i];
        const float v[4] = {p.r, p.g, p.b, p.a};
        // Rounds to the nearest step, so a colour made by Rgb comes back with its exact bytes.
        for (int k = 0; k < 4; ++k) out[i * 4 + k] = uint8_t(std::lround(Clamp01(v[k]) * 255.0f));
    }
    return out;
}

}  // namespace ksui
