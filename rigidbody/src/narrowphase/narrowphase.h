// The narrow phase: does a pair of bodies touch, and through which contact?
//
// CollideGeometrySets takes two bodies as their bounding geometries (which
// carry the body's geometry list) and current transforms and returns at most
// one contact: the deepest among all pairs of their primitives. Bodies with a
// single geometry each are tested directly; otherwise the two bounding boxes
// are tested first, then (when both bodies have several geometries) only the
// geometries that touch the other body's box are paired.
//
// CollidePrimitives dispatches by the two primitive types to the pair tests:
// box-box (separating axes), the sphere and capsule tests, and the mesh tests
// with the terrain triangles, which always come second. Every test writes the
// point on its first primitive into rA and the point on its second into rB
// (world coordinates), the unit normal from B towards A, the depth (positive
// when overlapping) and the touching flag; the narrow phase then turns the
// points into lever arms. Tests run in the opposite order are reversed.
//
// Where a test would divide by a zero distance (a sphere centre exactly on a
// box edge, crossing capsule axes, coincident end points) it falls back to a
// defined direction instead of producing a NaN normal, so that a body lying
// exactly on a surface still gets its contact.
#pragma once

#include <cstdint>

#include "geometry/geometry_record.h"
#include "rigidbody/math.h"
#include "solver/solver_row.h"

namespace rigidbody {

// World frame of a geometry with local frame L on a body with transform T.
PhysMatrix GeometryWorldFrame(const GeometryRecord& g, const PhysMatrix& bodyTransform);

// One contact between two bodies; clears the touching flag first.
void CollideGeometrySets(SolverRow& contact, const BoundingGeometry& boundsA, const PhysMatrix& transformA,
                         const BoundingGeometry& boundsB, const PhysMatrix& transformB);

// One contact between two primitives in their world frames (B may be a mesh).
void CollidePrimitives(SolverRow& contact, const GeometryRecord& a, const PhysMatrix& frameA, const GeometryRecord& b,
                       const PhysMatrix& frameB);

// The working records of the box and capsule tests.
struct OrientedBoxView {
    const GeometryRecord* box = nullptr;
    PhysMatrix frame;
    PhysVector axis[3];  // world row k times half size k
    bool cornersValid = false;
    PhysVector corner[8];

    void Build(const GeometryRecord& g, const PhysMatrix& worldFrame);
    void ComputeCorners();
    const PhysVector& position() const { return frame.row[3]; }
};

struct AxisResult {
    PhysVector point;
    PhysVector point2;
    PhysVector normal;
    PhysVector faceAxis[2];
    PhysVector seg1[2];
    PhysVector seg2[2];
    float depth = 0.0f;
    // Middle of the deepest corners (point side and second-point side) when
    // several corners are about equally deep; see SolverRow::centreA.
    PhysVector centre;
    PhysVector centre2;
    uint8_t hasCentre = 0;
    // The face axis that gave the result (box-box): the centre is worked out
    // from it once, when the test has settled on it.
    const OrientedBoxView* faceX = nullptr;
    const OrientedBoxView* faceY = nullptr;
    int32_t faceK = 0;
    PhysVector faceN;
    float faceT = 0.0f;
    uint8_t found = 0;
    uint8_t edge = 0;
    uint8_t extra = 0;

    // Sets the two segments whose closest points are looked for.
    void SetSegments(const PhysVector& a0, const PhysVector& a1, const PhysVector& b0, const PhysVector& b1) {
        seg1[0] = a0;
        seg1[1] = a1;
        seg2[0] = b0;
        seg2[1] = b1;
    }

    // Keeps an edge-edge axis as the deepest so far: depth d along normal n,
    // the edge points pA and pB, and the edges the contact is later worked
    // out on (A's through pA along +-halfA, B's from b0 to b1).
    void KeepEdgeAxis(float d, const PhysVector& n, const PhysVector& pA, const PhysVector& pB, const PhysVector& halfA,
                      const PhysVector& b0, const PhysVector& b1) {
        depth = d;
        found = 1;
        point = pA;
        point2 = pB;
        normal = n;
        SetSegments(pA + halfA, pA - halfA, b0, b1);
    }
};

// Box-box.
void CollideBoxBox(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                   const PhysMatrix& fb);
bool BoxBoxSeparatingAxes(OrientedBoxView& a, AxisResult& out, OrientedBoxView& b);
bool BoxFaceAxisTest(const OrientedBoxView& x, AxisResult& out, const OrientedBoxView& y, int k);
int32_t BoxEdgeAxisTest(const OrientedBoxView& a, AxisResult& e, const OrientedBoxView& b, int i, int j);
int32_t EdgeContactPoints(const AxisResult& e, AxisResult& out);
int32_t SegmentClosestPoints(AxisResult& r, float& a, float& b);

// Convex pairs.
void CollideSphereSphere(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                         const PhysMatrix& fb);
void CollideBoxSphere(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                      const PhysMatrix& fb);
void CollideCylinderSphere(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                           const PhysMatrix& fb);
void CollideCylinderCylinder(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                             const PhysMatrix& fb);
void CollideBoxCylinder(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                        const PhysMatrix& fb);
// Closest points of a segment and an origin-centred axis-aligned box.
void SegmentBoxClosestPoints(const PhysVector& p0, const PhysVector& p1, const float h[3], PhysVector& segPoint,
                             PhysVector& boxPoint);

// Mesh pairs (the mesh is always B and carries its own world vertices).
struct TriangleView {
    PhysVector v[3];
    PhysVector e[3];
    PhysVector n;
    float d = 0.0f;
    void Build(const TerrainTriangle& t, const PhysVector* vertices);
};

// The terrain pass names the body's displacement over its last position step
// while it tests the body (null afterwards): a shape whose centre went through
// a triangle in that step is pushed back to the side it came from.
void SetTerrainApproach(const PhysVector* displacement);
void CollideBoxMesh(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& mesh);
void CollideSphereMesh(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& mesh);
void CollideCylinderMesh(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& mesh);
bool BoxTriangleSeparatingAxes(OrientedBoxView& box, AxisResult& r, const TriangleView& tri);
bool BoxCornersBelowTriangle(OrientedBoxView& box, AxisResult& r, const TriangleView& tri);
bool SphereTriangle(const PhysVector& c, float radius, AxisResult& r, const TriangleView& tri);
int32_t TriangleRegion(const TriangleView& tri, const PhysVector& p);
int32_t CylinderTriangleFace(const GeometryRecord& cyl, const PhysMatrix& f, AxisResult& r, const TriangleView& tri);
int32_t CylinderTriangleEdge(const GeometryRecord& cyl, const PhysMatrix& f, AxisResult& r, const PhysVector& s0,
                             const PhysVector& s1);

// The middle of the corners of a box (half-axis vectors, centre p) that lie
// about as deep along -n as the deepest one.
PhysVector DeepestFeatureCentre(const PhysVector& p, const PhysVector axis[3], const PhysVector& n);

// Small helpers shared by the tests.
namespace narrow {
inline float Sign(float x) { return x > 0.0f ? 1.0f : -1.0f; }
inline PhysVector Neg(const PhysVector& v) { return PhysVec(-v.x, -v.y, -v.z); }
inline float Len(const PhysVector& v) { return PhysLength3(v); }
inline PhysVector Normalise(const PhysVector& v) {
    float l = PhysLength3(v);
    return l == 0.0f ? PhysVec(0, 0, 0) : v * (1.0f / l);
}
// Any unit vector perpendicular to v (x axis for a zero v).
PhysVector AnyPerpendicular(const PhysVector& v);
}  // namespace narrow

}  // namespace rigidbody
