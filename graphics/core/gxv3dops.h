// Internal: the small vector arithmetic the core's matrix and camera code is
// written in, by value, so formulas read as they are written on paper.
#pragma once
#include "graphics/gxmath.h"

namespace gx_v3d {

inline GxV3d Add(const GxV3d& a, const GxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline GxV3d Sub(const GxV3d& a, const GxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline GxV3d Scale(const GxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const GxV3d& a, const GxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline GxV3d Cross(const GxV3d& a, const GxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The vector scaled to length 1 through the table reciprocal square root.
inline GxV3d Unit(const GxV3d& a) { return Scale(a, GxTableInvSqrt(Dot(a, a))); }

}  // namespace gx_v3d
