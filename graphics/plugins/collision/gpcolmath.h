// Small vector helpers of the collision plug-in.
#pragma once
#include "graphics/gpcollision.h"

namespace gpcol {

inline GxV3d Sub(const GxV3d& a, const GxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline GxV3d Add(const GxV3d& a, const GxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline GxV3d Scale(const GxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const GxV3d& a, const GxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline GxV3d Cross(const GxV3d& a, const GxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Coordinate k (0 x, 1 y, 2 z).
inline float At(const GxV3d& v, int k) { return (&v.x)[k]; }
inline float& At(GxV3d& v, int k) { return (&v.x)[k]; }

constexpr float kLineMinDeterminant = 1e-8f;
constexpr float kLineEdgeMargin = 1e-5f;  // fraction of the determinant accepted beyond the edges

// The segment s + t d (0 <= t <= 1) against the front of the triangle (v0,
// v0 + e1, v0 + e2); on a hit *tOut is t. Each comparison is written so that
// a NaN fails it: a segment or triangle with a NaN coordinate meets nothing.
inline bool LineMeetsTriangle(const GxV3d& s, const GxV3d& d, const GxV3d& v0, const GxV3d& e1, const GxV3d& e2,
                              float* tOut) {
    GxV3d p = Cross(d, e2);
    float det = Dot(p, e1);
    if (!(det > kLineMinDeterminant)) return false;
    float lo = -kLineEdgeMargin * det, hi = det - lo;
    GxV3d sv = Sub(s, v0);
    float u = Dot(sv, p);
    if (!(u >= lo && u <= hi)) return false;
    GxV3d q = Cross(sv, e1);
    float v = Dot(q, d);
    if (!(v >= lo && u + v <= hi)) return false;
    float t = Dot(q, e2);
    if (!(t >= lo && t <= hi)) return false;
    *tOut = t / det;
    return true;
}

}  // namespace gpcol
