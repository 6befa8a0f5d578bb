// What the flat index's files share: the sector walk's arithmetic, the
// index's limits and the four-lane triangle tests. Internal to the index
// (src/engine/core/sys/collision/colflat*.cpp).
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/sys/collision/colflat.h"
#include "graphics/gxmath.h"
#include "graphics/gxv3dops.h"

namespace colflat {

// ---- the sector walk's arithmetic, operation for operation ----

// (Sums, differences, products: the library's vector operations, graphics/gxv3dops.h, the same arithmetic.)
inline float At(const GxV3d& v, int k) { return (&v.x)[k]; }

const float kLineMinDeterminant = 1e-8f;
const float kLineEdgeMargin = 1e-5f;
const float kInnerSphereBox = 0.57f;
// Planes a sphere measures itself against before anything else (two quads).
const size_t kServedPlanes = CColFlatWorld::kMaxServedPlanes;
// A served plane's grid cells are this share of its spheres' largest radius (at least a cell of the grids above).
const double kPlaneCellShare = 0.5;
// Coordinates beyond these are left to the sector walk (the tests' products stay finite below them).
const float kMaxWorldCoordinate = 1e6f;
const float kMaxProbeCoordinate = CColFlatWorld::kMaxProbeCoordinate;
// The line walk's own tolerance at a split, per unit of the segment's ends' coordinates.
const float kColFlatLineTolerance = 1e-6f;

// The face normal of a hit record.
inline GxV3d FaceNormal(const GxV3d& e1, const GxV3d& e2) {
    GxV3d n = GxV3dCross(e1, e2);
    return GxV3dScale(n, GxTableInvSqrt(GxV3dDot(n, n)));
}

inline float BoxDistance2(const GxBoundBox& b, const GxV3d& c) {
    float d2 = 0.0f;
    for (int a = 0; a < 3; ++a) {
        float lo = At(b.inf, a), hi = At(b.sup, a), x = At(c, a);
        float d = lo > x ? lo - x : (x > hi ? x - hi : 0.0f);
        d2 += d * d;
    }
    return d2;
}

inline bool BoxesOverlap(const GxBoundBox& a, const GxBoundBox& b) {
    return a.inf.x <= b.sup.x && a.inf.y <= b.sup.y && a.inf.z <= b.sup.z && a.sup.x >= b.inf.x && a.sup.y >= b.inf.y &&
           a.sup.z >= b.inf.z;
}

inline bool Finite(const GxV3d& v, float limit) {
    return std::fabs(v.x) <= limit && std::fabs(v.y) <= limit && std::fabs(v.z) <= limit;
}

// A segment's direction d meets no triangle whose unit normal n has d . n above
// this share of |d| (sum of magnitudes): the walk's determinant for it is below
// zero even after rounding, for any triangle that is not a sliver.
const float kColFlatFacingAway = 2e-3f;

// The stack of a walk: the hierarchy is at most 64 levels deep (splits by count beyond 40 levels), and a node
// leaves at most three children waiting per level.
const int kColFlatStack = 256;

// Beyond every coordinate the index takes: where an empty box's bounds start.
const float kHuge = 3e38f;

// A run of a sphere grid's cell in m_SphereRuns: a head word, then its blocks.
// The head holds the run's plane (its place in m_SpherePlanes plus 1; 0 for
// blocks of several planes) above 16 bits and the count of blocks below.
const uint32_t kRunCountMask = 0xFFFFu;
// The planes a head can name (the rest count as several).
const int32_t kRunPlanes = 0xFFFE;
inline uint32_t RunHead(int32_t plane) { return static_cast<uint32_t>(plane + 1) << 16; }
inline uint32_t RunCount(uint32_t head) { return head & kRunCountMask; }
inline bool RunPlanar(uint32_t head) { return head > kRunCountMask; }
inline uint32_t RunPlane(uint32_t head) { return (head >> 16) - 1; }

// ---- four line tests at once ----

// One bit per lane whose mask is set.
inline int MaskOf(I4 m) { return TColFlatLanes(m); }

inline F4 Load(const float* p) { return LoadF4(p); }
inline I4 Load4(const int32_t* p) { return LoadI4(p); }
// Per lane, how far x lies outside [lo, hi] (0 inside).
inline F4 Gap(F4 lo, F4 hi, F4 x) { return lo > x ? lo - x : (x > hi ? x - hi : Splat(0.0f)); }

// The one-sided segment test of the sector walk on the block's four triangles:
// a lane mask of hits and their parameters. Each lane takes the steps of
// GpCollisionLineTriangleTest in double, in its order, from the corners
// stored in its order (so a triangle gives the same answer in any block).
template <class Leaf>
COLFLAT_INLINE int LineBlock(const Leaf& b, const F4 S[3], const F4 D[3], float param[4]) {
    const D4 sx = COLFLAT_WIDEN(S[0]), sy = COLFLAT_WIDEN(S[1]), sz = COLFLAT_WIDEN(S[2]);
    const D4 dx = COLFLAT_WIDEN(D[0]), dy = COLFLAT_WIDEN(D[1]), dz = COLFLAT_WIDEN(D[2]);
    const D4 ax = COLFLAT_WIDEN(Load(b.p0[0])) - sx, ay = COLFLAT_WIDEN(Load(b.p0[1])) - sy,
             az = COLFLAT_WIDEN(Load(b.p0[2])) - sz;
    const D4 bx = COLFLAT_WIDEN(Load(b.p1[0])) - sx, by = COLFLAT_WIDEN(Load(b.p1[1])) - sy,
             bz = COLFLAT_WIDEN(Load(b.p1[2])) - sz;
    const D4 cx = COLFLAT_WIDEN(Load(b.p2[0])) - sx, cy = COLFLAT_WIDEN(Load(b.p2[1])) - sy,
             cz = COLFLAT_WIDEN(Load(b.p2[2])) - sz;
    const D4 bcx = by * cz - bz * cy, bcy = bz * cx - bx * cz, bcz = bx * cy - by * cx;
    const D4 cax = cy * az - cz * ay, cay = cz * ax - cx * az, caz = cx * ay - cy * ax;
    const D4 abx = ay * bz - az * by, aby = az * bx - ax * bz, abz = ax * by - ay * bx;
    const D4 w0 = -(dx * bcx + dy * bcy + dz * bcz);
    const D4 w1 = -(dx * cax + dy * cay + dz * caz);
    const D4 w2 = -(dx * abx + dy * aby + dz * abz);
    const D4 det = w0 + w1 + w2;
    L4 ok = det > COLFLAT_SPLAT_D(kLineMinDeterminant);
    if (!MaskOf(NarrowMask(ok))) return 0;
    const D4 lo = COLFLAT_SPLAT_D(-static_cast<double>(kLineEdgeMargin)) * det;
    ok &= (w0 >= lo) & (w1 >= lo) & (w2 >= lo);
    const D4 t = -(ax * bcx + ay * bcy + az * bcz);
    ok &= (t >= lo) & (t <= det - lo);
    int mask = MaskOf(NarrowMask(ok));
    if (!mask) return 0;
    const D4 q = t / det;
    for (int k = 0; k < 4; ++k) param[k] = static_cast<float>(q[k]);
    return mask;
}
template <class Leaf>
inline int LineBlock(const Leaf& b, const GxV3d& s, const GxV3d& d, float param[4]) {
    const F4 S[3] = {Splat(s.x), Splat(s.y), Splat(s.z)}, D[3] = {Splat(d.x), Splat(d.y), Splat(d.z)};
    return LineBlock(b, S, D, param);
}

inline F4 Dot4(F4 ax, F4 ay, F4 az, F4 bx, F4 by, F4 bz) { return ax * bx + ay * by + az * bz; }

// The corners of a block's triangles less the sphere's centre, their squared lengths, and which lanes have one
// inside the sphere (the sphere test's first values, in its order).
struct SphereCorners {
    F4 ax, ay, az, bx, by, bz, ex, ey, ez;
    F4 la, lb, le, r2;
    I4 inside;
    SphereCorners(const CColFlatWorld::SphereLeaf& b, const F4 c[3], F4 r) {
        ax = Load(b.v0[0]) - c[0], ay = Load(b.v0[1]) - c[1], az = Load(b.v0[2]) - c[2];
        bx = Load(b.v1[0]) - c[0], by = Load(b.v1[1]) - c[1], bz = Load(b.v1[2]) - c[2];
        ex = Load(b.v2[0]) - c[0], ey = Load(b.v2[1]) - c[1], ez = Load(b.v2[2]) - c[2];
        r2 = r * r;
        la = Dot4(ax, ay, az, ax, ay, az), lb = Dot4(bx, by, bz, bx, by, bz), le = Dot4(ex, ey, ez, ex, ey, ez);
        inside = (la <= r2) | (lb <= r2) | (le <= r2);
    }
};
inline int SphereBlockEdges(const SphereCorners& k, I4 lanes);

// The sphere test of the sector walk on the lanes of the block named by
// `lanes`, four at once: the lanes it accepts. Every value is the scalar
// test's own (the same operations in the same order), so the same triangles
// pass. dist holds each lane's n . (v0 - c).
inline int SphereBlock(const CColFlatWorld::SphereLeaf& b, const F4 lo[3], const F4 hi[3], const F4 c[3], F4 r, F4 dist,
                       I4 lanes) {
    const F4 nr = -r;
    // All three corners beyond one face of the sphere's box. Rounding keeps
    // order, so the least (greatest) corner minus the centre is the least
    // (greatest) of the corners' differences.
    for (int k = 0; k < 3; ++k) {
        lanes &= ~(lo[k] - c[k] >= r) & ~(hi[k] - c[k] < nr);
    }
    lanes &= ~(dist < nr) & ~(dist > r);
    if (!MaskOf(lanes)) return 0;
    const SphereCorners k(b, c, r);
    // A corner inside the sphere: accepted.
    if (!MaskOf(lanes & ~k.inside)) return MaskOf(lanes);
    return SphereBlockEdges(k, lanes);
}

// The rest of SphereBlock for lanes without a corner inside the sphere.
inline int SphereBlockEdges(const SphereCorners& k, I4 lanes) {
    const F4 ax = k.ax, ay = k.ay, az = k.az, bx = k.bx, by = k.by, bz = k.bz, ex = k.ex, ey = k.ey, ez = k.ez;
    const F4 la = k.la, lb = k.lb, le = k.le, r2 = k.r2;
    const I4 inside = k.inside;
    // The nearest corner (a before b on a tie, e only when nearer): the
    // triangle may lie wholly beyond the plane through it square to it. A dot
    // product does not depend on the order of its two vectors.
    const F4 dab = Dot4(ax, ay, az, bx, by, bz), dae = Dot4(ax, ay, az, ex, ey, ez), dbe = Dot4(bx, by, bz, ex, ey, ez);
    const I4 aFirst = la < lb;
    const F4 lab = aFirst ? la : lb;
    const I4 eNearest = le < lab;
    const I4 aNearest = aFirst & ~eNearest, bNearest = ~aFirst & ~eNearest;
    I4 away = (aNearest & (dab > la) & (dae > la)) | (bNearest & (dab > lb) & (dbe > lb)) |
              (eNearest & (dae > le) & (dbe > le));
    // Each edge: the triangle may lie wholly beyond the edge's line.
    const F4 px[3] = {ax, bx, ex}, py[3] = {ay, by, ey}, pz[3] = {az, bz, ez};
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, o = (i + 2) % 3;
        const F4 Ex = px[j] - px[i], Ey = py[j] - py[i], Ez = pz[j] - pz[i];
        const F4 l2 = Dot4(Ex, Ey, Ez, Ex, Ey, Ez);
        const F4 s = Dot4(px[i], py[i], pz[i], Ex, Ey, Ez) / l2;
        const F4 qx = px[i] - Ex * s, qy = py[i] - Ey * s, qz = pz[i] - Ez * s;
        const F4 q2 = Dot4(qx, qy, qz, qx, qy, qz);
        away |= ~(l2 <= Splat(0.0f)) & (q2 > r2) & (Dot4(qx, qy, qz, px[o], py[o], pz[o]) > q2);
    }
    return MaskOf(lanes & (inside | ~away));
}

}  // namespace colflat
