// Small vector arithmetic on the library's GxV3d, by value, so that formulas
// read as they are written on paper. Everything here is inline and exact
// float arithmetic in the order written (no table roots, no fused steps
// beyond what the compiler is allowed), so any code using it gets the same
// bits as the hand-written expression it replaces.
//
//   GxV3dAdd(a, b)    a + b
//   GxV3dSub(a, b)    a - b
//   GxV3dScale(a, s)  a * s
//   GxV3dDot(a, b)    a . b
//   GxV3dCross(a, b)  a x b
//   GxV3dLength(a)    |a| (std::sqrt)
//   GxV3dUnit(a)      a / |a| component by component; a zero (or NaN-length)
//                     vector comes back unchanged
//   GxV3dTableUnit(a) a scaled by the library's table reciprocal square root
//                     (about 11 good bits; the core's own matrix code)
#pragma once
#include <cmath>

#include "graphics/gxmath.h"

inline GxV3d GxV3dAdd(const GxV3d& a, const GxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline GxV3d GxV3dSub(const GxV3d& a, const GxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline GxV3d GxV3dScale(const GxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float GxV3dDot(const GxV3d& a, const GxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline GxV3d GxV3dCross(const GxV3d& a, const GxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float GxV3dLength(const GxV3d& a) { return std::sqrt(GxV3dDot(a, a)); }
inline GxV3d GxV3dUnit(const GxV3d& a) {
    const float len = GxV3dLength(a);
    if (!(len > 0.0f)) return a;
    return {a.x / len, a.y / len, a.z / len};
}
inline GxV3d GxV3dTableUnit(const GxV3d& a) { return GxV3dScale(a, GxTableInvSqrt(GxV3dDot(a, a))); }
