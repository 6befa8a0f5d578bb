// Small vector helpers the effect code shares.
#pragma once
#include <cmath>

#include "graphics/gxmath.h"

namespace fxmath {
inline GxV3d V(const float p[3]) { return {p[0], p[1], p[2]}; }
inline GxV3d Add(GxV3d a, GxV3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline GxV3d Sub(GxV3d a, GxV3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline GxV3d Mul(GxV3d a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(GxV3d a, GxV3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline GxV3d Cross(GxV3d a, GxV3d b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Unit vector; a zero vector stays zero.
inline GxV3d Unit(GxV3d a) {
    float l = std::sqrt(Dot(a, a));
    return l > 0.0f ? Mul(a, 1.0f / l) : a;
}
}  // namespace fxmath
