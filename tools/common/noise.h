// Procedural noise for the data tools: hashed value and gradient noise,
// their fractal sums, and cellular (nearest feature point) noise. Every
// function takes a period in lattice cells so that a texture made from it
// tiles without a seam; a period of 0 means no wrapping. All of it is
// deterministic: the same arguments give the same value on every run.
#pragma once
#include <cmath>
#include <cstdint>

namespace ks_noise {

// A well-mixed 32-bit hash of lattice coordinates and a seed.
inline uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B1u ^ static_cast<uint32_t>(x) * 0x85EBCA77u ^ static_cast<uint32_t>(y) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// The hash as a number in [0, 1).
inline float Unit(int32_t x, int32_t y, uint32_t seed) { return float(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f); }

inline int32_t Wrap(int32_t i, int32_t period) {
    if (period <= 0) return i;
    const int32_t m = i % period;
    return m < 0 ? m + period : m;
}

inline float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
inline float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Value noise in [0, 1], wrapping after periodX cells across and periodY down.
inline float ValueXY(float x, float y, int32_t periodX, int32_t periodY, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = int32_t(fx), iy = int32_t(fy);
    const float tx = Fade(x - fx), ty = Fade(y - fy);
    const int32_t x0 = Wrap(ix, periodX), x1 = Wrap(ix + 1, periodX), y0 = Wrap(iy, periodY),
                  y1 = Wrap(iy + 1, periodY);
    return Lerp(Lerp(Unit(x0, y0, seed), Unit(x1, y0, seed), tx), Lerp(Unit(x0, y1, seed), Unit(x1, y1, seed), tx), ty);
}
inline float Value(float x, float y, int32_t period, uint32_t seed) { return ValueXY(x, y, period, period, seed); }

// Gradient noise, about [-0.7, 0.7], 0 at every lattice point.
inline float Gradient(float x, float y, int32_t period, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = int32_t(fx), iy = int32_t(fy);
    const float dx = x - fx, dy = y - fy;
    auto corner = [&](int32_t cx, int32_t cy, float ox, float oy) {
        const float a = Unit(Wrap(ix + cx, period), Wrap(iy + cy, period), seed) * 6.2831853f;
        return std::cos(a) * ox + std::sin(a) * oy;
    };
    const float tx = Fade(dx), ty = Fade(dy);
    return Lerp(Lerp(corner(0, 0, dx, dy), corner(1, 0, dx - 1, dy), tx),
                Lerp(corner(0, 1, dx, dy - 1), corner(1, 1, dx - 1, dy - 1), tx), ty);
}

// A fractal sum of value noise octaves, each twice the frequency and `gain`
// times the weight of the one before; normalised to [0, 1].
inline float Fbm(float x, float y, int32_t period, int octaves, float gain, uint32_t seed) {
    float sum = 0, weight = 1, total = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += Value(x, y, period, seed + uint32_t(o) * 101u) * weight;
        total += weight;
        weight *= gain;
        x *= 2;
        y *= 2;
        period *= 2;
    }
    return sum / total;
}

// A fractal sum of gradient noise, about [-1, 1].
inline float GradientFbm(float x, float y, int32_t period, int octaves, float gain, uint32_t seed) {
    float sum = 0, weight = 1, total = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += Gradient(x, y, period, seed + uint32_t(o) * 131u) * weight;
        total += weight;
        weight *= gain;
        x *= 2;
        y *= 2;
        period *= 2;
    }
    return sum / total * 1.4f;
}

// Cellular noise: one feature point per lattice cell; the distances to the
// nearest (f1) and second nearest (f2) point, and the nearest point's cell
// hash (to colour each cell on its own).
struct Cell {
    float f1, f2;
    uint32_t id;
};
inline Cell CellularXY(float x, float y, int32_t periodX, int32_t periodY, uint32_t seed) {
    const int32_t ix = int32_t(std::floor(x)), iy = int32_t(std::floor(y));
    Cell c{1e9f, 1e9f, 0};
    for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) {
            const int32_t cx = Wrap(ix + i, periodX), cy = Wrap(iy + j, periodY);
            const float px = float(ix + i) + Unit(cx, cy, seed), py = float(iy + j) + Unit(cx, cy, seed + 7u);
            const float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
            if (d < c.f1) {
                c.f2 = c.f1;
                c.f1 = d;
                c.id = Hash(cx, cy, seed + 13u);
            } else if (d < c.f2) {
                c.f2 = d;
            }
        }
    return c;
}
inline Cell Cellular(float x, float y, int32_t period, uint32_t seed) { return CellularXY(x, y, period, period, seed); }

inline float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline float Smooth(float e0, float e1, float v) {
    const float t = Clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

}  // namespace ks_noise
