// Geometry primitives: shaping, extents, bounds and the bounding box of a body.
#include <gtest/gtest.h>

#include <cmath>

#include "../narrowphase/narrow_test_support.h"
#include "geometry/geometry_record.h"

using namespace rigidbody;

using namespace narrow_test;

// Checks how a geometry record turns full sizes and a local frame into half sizes, a reach from
// the body origin and bounds in the body's space, then how a body's bounding box is rebuilt from a
// linked list of such records. The record tests call the shaping methods directly. The bounding
// tests fill an array, chain it with Link and then call RebuildFromGeometries, so the next
// pointers are written last.
TEST(GeometryRecord, ResetMakesAUnitCubeOfMassOne) {
    GeometryRecord g;
    g.MakeSphere(3.0f);
    g.SetMaterialSlot(9);
    g.SetLocalFrame(At(1, 2, 3));
    g.Reset();
    EXPECT_EQ(g.type, ConvexBox);
    EXPECT_FLOAT_EQ(g.shape[0], 0.5f);
    EXPECT_FLOAT_EQ(g.shape[2], 0.5f);
    EXPECT_EQ(g.material, 0);
    EXPECT_FLOAT_EQ(g.mass, 1.0f);
    EXPECT_FLOAT_EQ(g.inertia.x, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(g.breakShare, 0.5f);
    EXPECT_EQ(g.breakMode, 0);
    EXPECT_FLOAT_EQ(g.frame.row[3].x, 0.0f);
    // The reach is the half diagonal, sqrt(3 x 0.5 x 0.5) = 0.866, with no offset to add.
    EXPECT_NEAR(g.GetExtend(), std::sqrt(0.75f), 1e-6f);
}

TEST(GeometryRecord, ShapingStoresHalfSizesAndKeepsMass) {
    GeometryRecord g;
    g.Reset();
    g.MakeCylinder(1.0f, 2.0f);
    EXPECT_EQ(g.type, ConvexCylinder);
    EXPECT_FLOAT_EQ(g.shape[0], 0.5f);
    // A cylinder stores its radius 0.5, the radius squared 0.25 and half of its length 2.
    EXPECT_FLOAT_EQ(g.shape[1], 0.25f);
    EXPECT_FLOAT_EQ(g.shape[2], 1.0f);
    EXPECT_FLOAT_EQ(g.GetExtend(), 1.5f);
    PhysVector lo, hi;
    g.ParentBounds(lo, hi);
    // The ends are rounded, so the half height along y is 1 + 0.5 = 1.5.
    EXPECT_VEC_NEAR(lo, -0.5f, -1.5f, -0.5f, 1e-6f);
    EXPECT_VEC_NEAR(hi, 0.5f, 1.5f, 0.5f, 1e-6f);
    g.MakeBox(1, 2, 4);
    EXPECT_FLOAT_EQ(g.shape[1], 1.0f);
    EXPECT_FLOAT_EQ(g.shape[2], 2.0f);
    g.MakeSphere(3.0f);
    EXPECT_FLOAT_EQ(g.shape[0], 1.5f);
    EXPECT_FLOAT_EQ(g.shape[1], 2.25f);
    EXPECT_FLOAT_EQ(g.mass, 1.0f);
    g.SetLocalFrame(At(3, 4, 0));
    // The offset counts too: sqrt(9 + 16) = 5, plus the radius 1.5.
    EXPECT_FLOAT_EQ(g.GetExtend(), 5.0f + 1.5f);
}

TEST(GeometryRecord, RotatedBoxBoundsUseAbsoluteAxes) {
    GeometryRecord g = Box(2, 2, 2);
    g.SetLocalFrame(Turned(PhysVec(0, 0, 1), 3.1415927f / 4.0f, 1, 0, 0));
    PhysVector lo, hi;
    g.ParentBounds(lo, hi);
    // At 45 degrees a half size of 1 reaches cos 45 + sin 45 = 1.414 along x and y, while z keeps
    // 1.
    float r = std::sqrt(2.0f);
    EXPECT_VEC_NEAR(lo, 1 - r, -r, -1, 1e-5f);
    EXPECT_VEC_NEAR(hi, 1 + r, r, 1, 1e-5f);
}

namespace {

struct BodyGeometries {
    BoundingGeometry bounds;
    GeometryRecord g[3];
    // Accepts n from 0 to 3. It resets the bounds first, so a value a test wants in them must be
    // set after this call.
    void Link(int n) {
        bounds.Reset();
        bounds.first = n > 0 ? &g[0] : nullptr;
        bounds.count = n;
        for (int i = 0; i < n; ++i) g[i].next = i + 1 < n ? &g[i + 1] : nullptr;
    }
};

}  // namespace

TEST(BoundingGeometry, SingleRotatedBoxIsCopiedWithItsRotation) {
    BodyGeometries b;
    b.g[0] = Box(1, 2, 3);
    b.g[0].SetMaterialSlot(4);
    b.g[0].SetLocalFrame(Turned(PhysVec(0, 1, 0), 0.5f, 1, 2, 3));
    b.Link(1);
    b.bounds.RebuildFromGeometries();
    EXPECT_FLOAT_EQ(b.bounds.shape[1], 1.0f);
    EXPECT_FLOAT_EQ(b.bounds.frame.row[0].x, std::cos(0.5f));
    EXPECT_FLOAT_EQ(b.bounds.frame.row[3].z, 3.0f);
    EXPECT_EQ(b.bounds.material, 4);
    EXPECT_NEAR(b.bounds.largestExtent, b.g[0].GetExtend(), 1e-6f);
}

TEST(BoundingGeometry, SphereAndSeveralGeometriesGiveAnAxisAlignedBox) {
    BodyGeometries b;
    b.g[0] = Sphere(0.5f);
    // The turn must not show in the result: a sphere gives an unrotated box at its offset.
    b.g[0].SetLocalFrame(Turned(PhysVec(0, 1, 0), 0.5f, 2, 0, 0));
    b.Link(1);
    b.bounds.RebuildFromGeometries();
    EXPECT_FLOAT_EQ(b.bounds.frame.row[0].x, 1.0f);
    EXPECT_FLOAT_EQ(b.bounds.frame.row[0].z, 0.0f);
    EXPECT_FLOAT_EQ(b.bounds.frame.row[3].x, 2.0f);
    EXPECT_FLOAT_EQ(b.bounds.shape[0], 0.5f);

    b.g[0] = Box(1, 1, 1);
    b.g[1] = Sphere(1.0f);
    b.g[1].SetLocalFrame(At(0, 3, 0));
    b.Link(2);
    b.bounds.RebuildFromGeometries();
    // Along y the box covers -0.5 to 0.5 and the sphere 2 to 4, so the union runs from -0.5 to 4:
    // centre 1.75, half size 2.25.
    EXPECT_VEC_NEAR(b.bounds.frame.row[3], 0, 1.75f, 0, 1e-6f);
    EXPECT_FLOAT_EQ(b.bounds.shape[1], 2.25f);
    EXPECT_FLOAT_EQ(b.bounds.shape[0], 1.0f);
    // The farthest reach wins: the sphere's 3 + 1 against the box's 0.866.
    EXPECT_FLOAT_EQ(b.bounds.largestExtent, 4.0f);
}

TEST(BoundingGeometry, GeometryBeyondTheStartRangeStillReachesIt) {
    BodyGeometries b;
    b.g[0] = Box(1, 1, 1);
    b.g[0].SetLocalFrame(At(3e6f, 0, 0));
    // A second geometry is needed, because a single box would be copied with its frame.
    b.g[1] = Box(1, 1, 1);
    b.g[1].SetLocalFrame(At(3e6f, 0, 0));
    b.Link(2);
    b.bounds.RebuildFromGeometries();
    // The running minimum starts at 1e6, so the box spans from 1e6.
    EXPECT_NEAR(b.bounds.frame.row[3].x - b.bounds.shape[0], 1e6f, 1.0f);
}

TEST(BoundingGeometry, EmptyListKeepsTheBoxAndMeshContributesNothing) {
    BodyGeometries b;
    b.Link(0);
    b.bounds.shape[0] = 7.0f;
    b.bounds.RebuildFromGeometries();
    EXPECT_FLOAT_EQ(b.bounds.shape[0], 7.0f);
    EXPECT_FLOAT_EQ(b.bounds.largestExtent, 0.0f);

    GeometryRecord mesh;
    mesh.Reset();
    mesh.MakeTriangleMesh(nullptr, 0, nullptr, 0, nullptr);
    // The 9s are markers: an empty mesh leaves the bounds as the caller passed them.
    PhysVector lo = PhysVec(9, 9, 9), hi = PhysVec(9, 9, 9);
    mesh.ParentBounds(lo, hi);
    EXPECT_FLOAT_EQ(lo.x, 9.0f);
    EXPECT_FLOAT_EQ(mesh.GetExtend(), 0.0f);
}
