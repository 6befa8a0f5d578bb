// Tree walks shared by the plug-in's queries over world sectors and geometries.
#pragma once
#include <cmath>

#include "graphics/gpcollision.h"
#include "plugins/collision/gpcolmath.h"

namespace gpcol {

// An owner's triangles: the tree (or null), positions and 8-byte triangle records.
struct TriangleSet {
    const GpCollisionSplitTree* tree;
    const GxV3d* positions;
    const void* triangles;
    int32_t numTriangles;
    int32_t numVertices;
};

// Called per hit; false stops the query.
typedef bool (*Report)(void* context, GpCollisionTriangleHit* hit, float distance);

// A segment with what its walks derive from it once: direction, reciprocal direction (0 where the direction is 0)
// and per-axis tolerance; for box tests the reciprocal with +infinity where the direction is 0, the reach past a
// box that covers the tolerance and what the segment test accepts beyond the segment's ends, and the direction's
// signs (bit a set when d[a] > 0).
struct LineRay {
    GxV3d s, e, d, invD, tol;
    GxV3d boxInv, reach;
    int signs;
};
LineRay MakeLineRay(const GxV3d& start, const GxV3d& end);
// True when the line's start and its length along every axis are finite numbers: any other line meets nothing.
inline bool LineRayFinite(const LineRay& ray) {
    return std::isfinite(ray.s.x) && std::isfinite(ray.s.y) && std::isfinite(ray.s.z) && std::isfinite(ray.d.x) &&
           std::isfinite(ray.d.y) && std::isfinite(ray.d.z);
}
// How far a line walk reaches past a split or a box so that it cuts away no hit the segment test accepts: the
// line's tolerance, plus what the test accepts beyond the segment's ends (kLineEdgeMargin of its length) and beyond
// a triangle's edges (kLineEdgeMargin of its height over an edge, at most twice that of its extent on an axis) for
// triangles no larger than `box`; both reaches doubled against rounding.
inline GxV3d WalkTolerance(const LineRay& ray, const GxBoundBox& box) {
    GxV3d out;
    for (int a = 0; a < 3; ++a) {
        float extent = At(box.sup, a) - At(box.inf, a);
        if (!(extent > 0.0f)) extent = 0.0f;
        At(out, a) = At(ray.reach, a) + 4.0f * kLineEdgeMargin * extent;
    }
    return out;
}
// Line against the set from the segment interval [t0, t1] (through the tree; every triangle without one).
bool LineTriangles(const TriangleSet& set, const GxV3d& start, const GxV3d& end, float t0, float t1, Report report,
                   void* context);
// Line clipped first to the tree's box widened by the line's tolerance.
bool ClippedLineTriangles(const TriangleSet& set, const GxV3d& start, const GxV3d& end, Report report, void* context);
// The same within the interval [t0, t1] of the segment (a world sector's stretch of it): the walk starts on
// the part of the interval inside the tree's box, so a flat sector is entered only where the line crosses it.
bool ClippedLineTrianglesIn(const TriangleSet& set, const GxV3d& start, const GxV3d& end, float t0, float t1,
                            Report report, void* context);
bool ClippedLineTrianglesIn(const TriangleSet& set, const LineRay& ray, float t0, float t1, Report report,
                            void* context);
// Sphere (after the tree-box distance and overlap checks).
bool SphereTriangles(const TriangleSet& set, const GxSphere& sphere, Report report, void* context);
// Box (after the tree-box overlap check).
bool BoxTriangles(const TriangleSet& set, const GxBoundBox& box, Report report, void* context);

// Per-axis tolerance of the line walk: 1e-6 x max(|start|, |end|).
GxV3d LineTolerance(const GxV3d& start, const GxV3d& end);
// The line-walk step over one split (axis a, left bound L, right bound R).
// Sets which children to visit (bit 0 left, bit 1 right), whether the left
// one comes first, and the children's intervals.
struct LineStep {
    int visit;
    bool leftFirst;
    float lt0, lt1, rt0, rt1;
};
inline LineStep StepLine(const GxV3d& s, const GxV3d& d, const GxV3d& invD, const GxV3d& tol, int a, float L, float R,
                         float t0, float t1) {
    float D = At(d, a), inv = At(invD, a);
    float p0 = At(s, a) + D * t0, p1 = At(s, a) + D * t1;
    float Lp = L + At(tol, a), Rp = R - At(tol, a);
    LineStep st = {0, true, t0, t1, t0, t1};
    if (D > 0.0f) {
        if (Rp > p1) {
            st.visit = 1;
        } else if (Lp < p0) {
            st.visit = 2;
        } else {
            st.visit = 3;
            if (Lp < p1) st.lt1 = t1 + (Lp - p1) * inv;
            if (Rp > p0) st.rt0 = t0 + (Rp - p0) * inv;
        }
    } else {
        st.leftFirst = false;
        if (Lp < p1) {
            st.visit = 2;
        } else if (Rp > p0) {
            st.visit = 1;
        } else {
            st.visit = 3;
            if (Rp > p1) st.rt1 = t1 + (Rp - p1) * inv;
            if (Lp < p0) st.lt0 = t0 + (Lp - p0) * inv;
        }
    }
    return st;
}
// Squared distance from a point to a box.
float BoxDistance2(const GxBoundBox& box, const GxV3d& c);
bool BoxesOverlap(const GxBoundBox& a, const GxBoundBox& b);

// A tree's triangles laid out for line tests, by tree position: the first
// vertex and the two edges from it (36 bytes: a leaf's few share one or two
// cache lines; a hit reads the owner's own record). A triangle that cannot be tested (an
// index out of range) has zero edges, which no segment meets.
struct PreparedTriangle {
    GxV3d p[3];      // the corners in the segment test's order (from FirstCorner)
    uint16_t owner;  // the owner's triangle (through the tree's map)
    uint16_t v[3];   // its vertex indices, in the owner's order
};
// A node of the line walk's copy of a tree: up to seven splits (a split and
// the largest subtrees below it opened in turn), so up to eight subtrees
// (slots, left first), each with the box of
// its triangles widened by what the segment test accepts beyond their edges
// (lanes by slot: inf x, y, z, then sup x, y, z; a slot without triangles has
// an empty box). A slot is another wide node, its offset in the walk data in
// 64-byte units | the number of 64-byte lines it and its leaves' triangles
// take << 20 (at most 15), or a leaf, -1 - (offset of its triangles in 4-byte
// units | count << 22). order[m] lists the slots in the tree walk's order for
// a line whose direction is positive on the axes of the bits of m (bit 0 x, 1
// y, 2 z), three bits a slot, first slot lowest.
constexpr int kWideSlots = 8;
struct alignas(64) WideNode {
    float box[6][kWideSlots];
    int32_t slot[kWideSlots];
    uint32_t order[8];
};
// What the line walk derives from a tree and the arrays of its owner, made at
// the first line query of the tree and kept with it (remade when the set's
// arrays or counts change): the wide nodes in walk order, each followed by
// the prepared triangles of its leaves (the first node at offset 0); for a
// tree that is one leaf, its prepared triangles; null for a tree too large
// for the references.
struct LineWalkData {
    const uint8_t* stream;
    int32_t numWide;
};
// The set's walk data; null without a tree or memory.
const LineWalkData* LineWalkDataOf(const TriangleSet& set);
// The tree block's word that holds its line walk data.
inline void** PreparedSlot(const GpCollisionSplitTree* t) {
    return reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(const_cast<GpCollisionSplitTree*>(t)) +
                                    sizeof(GpCollisionSplitTree));
}

}  // namespace gpcol
