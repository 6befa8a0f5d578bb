// Tree walks shared by the plug-in's queries over world sectors and geometries.
#pragma once
#include "graphics/gpcollision.h"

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

// Line against the set from the segment interval [t0, t1] (through the tree; every triangle without one).
bool LineTriangles(const TriangleSet& set, const GxV3d& start, const GxV3d& end, float t0, float t1, Report report,
                   void* context);
// Line clipped first to the tree's box widened by the line's tolerance.
bool ClippedLineTriangles(const TriangleSet& set, const GxV3d& start, const GxV3d& end, Report report, void* context);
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
LineStep StepLine(const GxV3d& start, const GxV3d& d, const GxV3d& invD, const GxV3d& tol, int a, float L, float R,
                  float t0, float t1);
// Squared distance from a point to a box.
float BoxDistance2(const GxBoundBox& box, const GxV3d& c);
bool BoxesOverlap(const GxBoundBox& a, const GxBoundBox& b);

}  // namespace gpcol
