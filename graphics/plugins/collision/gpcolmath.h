// Small vector helpers of the collision plug-in.
#pragma once
#include "graphics/gpcollision.h"
#include "graphics/gxerror.h"
#include "graphics/gxv3dops.h"
#include <algorithm>
#include <cmath>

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

// -1, 0 or 1 as p comes before, with or after q, coordinate by coordinate.
inline int CornerOrder(const GxV3d& p, const GxV3d& q) {
    for (int k = 0; k < 3; ++k) {
        if (At(p, k) < At(q, k)) return -1;
        if (At(q, k) < At(p, k)) return 1;
    }
    return 0;
}

// Which corner the segment test starts a triangle from: the one that begins
// the least of the rotations (v0 v1 v2), (v1 v2 v0), (v2 v0 v1) compared
// corner by corner. A rotation keeps the front face, and every rotation of
// one triangle gives the same start, so its answer is the same in each.
// (Corners are picked by value, not from an array of their addresses: an
// array indexed at run time stays in memory, which the memory checkers of the
// test builds then guard at every call, and the segment test runs per
// triangle.)
inline const GxV3d& CornerOf(int i, const GxV3d& v0, const GxV3d& v1, const GxV3d& v2) {
    return i == 0 ? v0 : (i == 1 ? v1 : v2);
}
inline int FirstCorner(const GxV3d& v0, const GxV3d& v1, const GxV3d& v2) {
    int best = 0;
    for (int r = 1; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            int o = CornerOrder(CornerOf((r + k) % 3, v0, v1, v2), CornerOf((best + k) % 3, v0, v1, v2));
            if (o < 0) best = r;
            if (o != 0) break;
        }
    return best;
}

// The segment s + t d (0 <= t <= 1) against the front of the triangle
// (p0, p1, p2) whose front faces (p1 - p0) x (p2 - p0), the corners already
// in the order FirstCorner gives; on a hit *tOut is t.
//
// Worked in double from the corners less the start, A, B, C: each corner's
// weight is the volume that d spans with the other two (w0 = -d . (B x C),
// and round), their sum is the determinant, and t det = -A . (B x C). So no
// product grows with a far corner's distance from the segment except where
// the exact value does too, and a long sliver is judged as closely as a small
// triangle. A weight may fall kLineEdgeMargin x det below zero and t as much
// outside [0, 1]. Every comparison is written so that a NaN fails it: a
// segment or triangle with a NaN coordinate meets nothing.
// Whether the test can accept anything of the triangle at all, cheaply and
// never turning down what it would accept: a point it accepts lies within
// 2e-5 of the triangle's extent beyond the triangle's box on each axis, and
// within 1e-5 of the segment's beyond the segment's; the boxes are widened
// by twice that and by a millionth of the coordinates against rounding.
// (std::min and std::max by value: theirs return references, which keep the
// operands in memory in the checked test builds.)
inline float MinOf(float a, float b) { return b < a ? b : a; }
inline float MaxOf(float a, float b) { return a < b ? b : a; }
inline bool LineMayMeetAxis(float a, float b, float c, float sk, float dk) {
    const float lo = MinOf(a, MinOf(b, c)), hi = MaxOf(a, MaxOf(b, c));
    const float slo = MinOf(sk, sk + dk), shi = MaxOf(sk, sk + dk);
    const float slack = 4.0f * kLineEdgeMargin * (hi - lo) + 2.0f * kLineEdgeMargin * std::fabs(dk) +
                        1e-6f * (std::fabs(lo) + std::fabs(hi) + std::fabs(sk) + std::fabs(dk)) + 1e-30f;
    return !(slo > hi + slack || shi < lo - slack);
}
inline bool LineMayMeetTriangle(const GxV3d& s, const GxV3d& d, const GxV3d& p0, const GxV3d& p1, const GxV3d& p2) {
    return LineMayMeetAxis(p0.x, p1.x, p2.x, s.x, d.x) && LineMayMeetAxis(p0.y, p1.y, p2.y, s.y, d.y) &&
           LineMayMeetAxis(p0.z, p1.z, p2.z, s.z, d.z);
}

inline bool LineMeetsTriangle(const GxV3d& s, const GxV3d& d, const GxV3d& p0, const GxV3d& p1, const GxV3d& p2,
                              float* tOut) {
    const double sx = s.x, sy = s.y, sz = s.z, dx = d.x, dy = d.y, dz = d.z;
    const double ax = p0.x - sx, ay = p0.y - sy, az = p0.z - sz;
    const double bx = p1.x - sx, by = p1.y - sy, bz = p1.z - sz;
    const double cx = p2.x - sx, cy = p2.y - sy, cz = p2.z - sz;
    const double bcx = by * cz - bz * cy, bcy = bz * cx - bx * cz, bcz = bx * cy - by * cx;
    const double cax = cy * az - cz * ay, cay = cz * ax - cx * az, caz = cx * ay - cy * ax;
    const double abx = ay * bz - az * by, aby = az * bx - ax * bz, abz = ax * by - ay * bx;
    const double w0 = -(dx * bcx + dy * bcy + dz * bcz);
    const double w1 = -(dx * cax + dy * cay + dz * caz);
    const double w2 = -(dx * abx + dy * aby + dz * abz);
    const double det = w0 + w1 + w2;
    if (!(det > double(kLineMinDeterminant))) return false;
    const double lo = -double(kLineEdgeMargin) * det;
    if (!(w0 >= lo && w1 >= lo && w2 >= lo)) return false;
    const double t = -(ax * bcx + ay * bcy + az * bcz);
    if (!(t >= lo && t <= det - lo)) return false;
    *tOut = static_cast<float>(t / det);
    return true;
}

}  // namespace gpcol
