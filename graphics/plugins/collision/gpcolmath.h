// Small vector helpers of the collision plug-in.
#pragma once
#include "graphics/gpcollision.h"
#include "graphics/gxv3dops.h"

namespace gpcol {

// Posts a collision plug-in error (a code passed through from below keeps its own).
inline void ColError(uint32_t code, const char* message = nullptr) {
    GxErrorPostCode(gpCOLLISIONPLUGINID, GxErrorCodePass(code, message), message);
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
    GxV3d p = GxV3dCross(d, e2);
    float det = GxV3dDot(p, e1);
    if (!(det > kLineMinDeterminant)) return false;
    float lo = -kLineEdgeMargin * det, hi = det - lo;
    GxV3d sv = GxV3dSub(s, v0);
    float u = GxV3dDot(sv, p);
    if (!(u >= lo && u <= hi)) return false;
    GxV3d q = GxV3dCross(sv, e1);
    float v = GxV3dDot(q, d);
    if (!(v >= lo && u + v <= hi)) return false;
    float t = GxV3dDot(q, e2);
    if (!(t >= lo && t <= hi)) return false;
    *tOut = t / det;
    return true;
}

}  // namespace gpcol
