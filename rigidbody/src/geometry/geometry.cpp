// The geometry primitives: shaping, bounds and the bounding box of a body.
#include "geometry/geometry_record.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace rigidbody {

// Restores a box with edges of 1 and mass 1. The mesh pointers and the list link are not touched.
void GeometryRecord::Reset() {
    shape[0] = shape[1] = shape[2] = 0.5f;
    shape[3] = 0.0f;
    frame = PhysIdentityMatrix();
    type = ConvexBox;
    material = 0;
    mass = 1.0f;
    // Equals what BoxInertiaDiagonal yields for sizes of 1 and mass 1.
    inertia = PhysVec(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
    breakDirection = PhysVec(0, 0, 0);
    breakThreshold = 0.0f;
    breakShare = 0.5f;
    breakSpare = 0.0f;
    breakMode = 0;
}

namespace {

// Sizes that are not finite are refused (the shape stays as it was, with a
// message on the standard error stream); negative sizes count by their
// magnitude.
bool Usable(const char* operation, std::initializer_list<float> sizes) {
    for (float v : sizes) {
        if (!std::isfinite(v)) {
            std::fprintf(stderr, "ConvexGeometry::%s - error: size is not a finite number, shape kept\n", operation);
            return false;
        }
    }
    return true;
}

}  // namespace

// Stores half edges. Like the other shaping calls it leaves mass, inertia and frame alone, and it
// checks the sizes before the first write so that a refused call cannot leave a half-changed
// shape.
void GeometryRecord::MakeBox(float x, float y, float z) {
    if (!Usable("MakeBox", {x, y, z})) return;
    shape[0] = std::fabs(x) * 0.5f;
    shape[1] = std::fabs(y) * 0.5f;
    shape[2] = std::fabs(z) * 0.5f;
    type = ConvexBox;
}

void GeometryRecord::MakeSphere(float diameter) {
    if (!Usable("MakeSphere", {diameter})) return;
    // Slot 1 holds the squared radius here and for cylinders, but a half edge for boxes, so the
    // shape array can only be read together with the type.
    shape[0] = std::fabs(diameter) * 0.5f;
    shape[1] = shape[0] * shape[0];
    type = ConvexSphere;
}

void GeometryRecord::MakeCylinder(float diameter, float height) {
    if (!Usable("MakeCylinder", {diameter, height})) return;
    shape[0] = std::fabs(diameter) * 0.5f;
    shape[1] = shape[0] * shape[0];
    // Half the height without the rounded ends: GetExtend and ParentBounds add the radius beyond
    // it.
    shape[2] = std::fabs(height) * 0.5f;
    type = ConvexCylinder;
}

void GeometryRecord::SetLocalFrame(const PhysMatrix& f) {
    for (const PhysVector& r : f.row) {
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z)) {
            std::fputs("ConvexGeometry::SetLocalFrame - error: frame is not finite, frame kept\n", stderr);
            return;
        }
    }
    frame = f;
}

void GeometryRecord::SetMaterialSlot(int32_t index) { material = index; }

// Only the pointers are kept, so the arrays must outlive this geometry and any geometry that
// copies its shape.
void GeometryRecord::MakeTriangleMesh(const int32_t* indices, int32_t indexCount, const TerrainTriangle* triangles,
                                      int32_t triangleCount, const PhysVector* vertices) {
    meshIndices = indices;
    meshIndexCount = indexCount;
    meshTriangles = triangles;
    meshTriangleCount = triangleCount;
    meshVertices = vertices;
    type = ConvexTriangleMesh;
}

// Upper bound on the distance from the parent's origin to any point of the shape: the offset of
// the frame plus the shape's own reach. A centred cylinder of diameter 1 and height 2 gives 1 +
// 0.5 = 1.5. A triangle mesh lands in the default branch and yields 0.
float GeometryRecord::GetExtend() const {
    float d = PhysLength3(frame.row[3]);
    switch (type) {
        case ConvexBox: return d + PhysLength3(PhysVec(shape[0], shape[1], shape[2]));
        case ConvexSphere: return d + shape[0];
        case ConvexCylinder: return d + shape[2] + shape[0];
        default: std::fputs("ConvexGeometry::GetExtend - error: unrecongised primitive type\n", stderr); return 0.0f;
    }
}

// Gives the axis-aligned box in the parent's space. For a type outside the three primitives both
// arguments stay as passed in; otherwise their w is preserved.
void GeometryRecord::ParentBounds(PhysVector& minimum, PhysVector& maximum) const {
    const PhysVector& r0 = frame.row[0];
    const PhysVector& r1 = frame.row[1];
    const PhysVector& r2 = frame.row[2];
    const PhysVector& p = frame.row[3];
    float e[3];
    const float a0[3] = {r0.x, r0.y, r0.z};
    const float a1[3] = {r1.x, r1.y, r1.z};
    const float a2[3] = {r2.x, r2.y, r2.z};
    switch (type) {
        case ConvexBox:
            // Each half edge adds the size of its projection on parent axis k. Half edges 1 and
            // 0.5 turned 45 degrees about z reach 0.7071 * 1.5 = 1.06 along x.
            for (int k = 0; k < 3; ++k)
                e[k] = std::fabs(a0[k]) * shape[0] + std::fabs(a1[k]) * shape[1] + std::fabs(a2[k]) * shape[2];
            break;
        case ConvexSphere: e[0] = e[1] = e[2] = shape[0]; break;
        case ConvexCylinder:
            // Treats the shape as a box around its local y axis, with the radius sideways and half
            // height plus radius lengthways, so a tilted cylinder gets a box that is roomier than
            // needed.
            for (int k = 0; k < 3; ++k)
                e[k] = (std::fabs(a0[k]) + std::fabs(a2[k])) * shape[0] + std::fabs(a1[k]) * (shape[2] + shape[0]);
            break;
        default: return;
    }
    minimum = PhysVec(p.x - e[0], p.y - e[1], p.z - e[2], minimum.w);
    maximum = PhysVec(p.x + e[0], p.y + e[1], p.z + e[2], maximum.w);
}

// The next link is left out on purpose of the list: the target keeps its own place. Mesh arrays
// are shared, not duplicated.
void GeometryRecord::CopyShapeFrom(const GeometryRecord& g) {
    for (int i = 0; i < 4; ++i) shape[i] = g.shape[i];
    frame = g.frame;
    type = g.type;
    material = g.material;
    inertia = g.inertia;
    breakDirection = g.breakDirection;
    mass = g.mass;
    breakThreshold = g.breakThreshold;
    breakShare = g.breakShare;
    breakSpare = g.breakSpare;
    breakMode = g.breakMode;
    meshIndices = g.meshIndices;
    meshIndexCount = g.meshIndexCount;
    meshTriangles = g.meshTriangles;
    meshTriangleCount = g.meshTriangleCount;
    meshVertices = g.meshVertices;
}

// With no geometries only largestExtent is reset and the previous box stays.
void BoundingGeometry::RebuildFromGeometries() {
    largestExtent = 0.0f;
    if (first == nullptr || count <= 0) return;
    int n = 0;
    // The walk stops at count or at the end of the list, whichever comes first.
    for (const GeometryRecord* g = first; g != nullptr && n < count; g = g->next, ++n) {
        float e = g->GetExtend();
        if (e > largestExtent) largestExtent = e;
    }
    // A lone box is copied with its own rotated frame, which fits tighter than the axis-aligned
    // box built below.
    if (count == 1 && first->type == ConvexBox) {
        CopyShapeFrom(*first);
        return;
    }
    // Starts inverted, with the maximum below the minimum, so that the first primitive replaces
    // both.
    PhysVector mx = PhysVec(-1e6f, -1e6f, -1e6f);
    PhysVector mn = PhysVec(1e6f, 1e6f, 1e6f);
    n = 0;
    for (const GeometryRecord* g = first; g != nullptr && n < count; g = g->next, ++n) {
        PhysVector lo = mn, hi = mx;
        // ParentBounds writes nothing for a mesh, so it is skipped here. The range test relies on
        // the box, sphere and cylinder values being adjacent in the enumeration.
        bool wrote = g->type >= ConvexBox && g->type <= ConvexCylinder;
        if (!wrote) continue;
        g->ParentBounds(lo, hi);
        mx = PhysVec(std::fmax(mx.x, hi.x), std::fmax(mx.y, hi.y), std::fmax(mx.z, hi.z));
        mn = PhysVec(std::fmin(mn.x, lo.x), std::fmin(mn.y, lo.y), std::fmin(mn.z, lo.z));
    }
    // An earlier rebuild from a lone box may have left a rotation here; the merged box is aligned
    // to the parent's axes.
    frame.row[0] = PhysVec(1, 0, 0);
    frame.row[1] = PhysVec(0, 1, 0);
    frame.row[2] = PhysVec(0, 0, 1);
    shape[0] = (mx.x - mn.x) * 0.5f;
    shape[1] = (mx.y - mn.y) * 0.5f;
    shape[2] = (mx.z - mn.z) * 0.5f;
    // The centre is the minimum plus the half size: bounds -1 and 3 give a half size of 2 and a
    // centre of 1.
    frame.row[3].x = shape[0] + mn.x;
    frame.row[3].y = shape[1] + mn.y;
    frame.row[3].z = shape[2] + mn.z;
}

}  // namespace rigidbody
