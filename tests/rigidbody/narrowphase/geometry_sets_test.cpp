// The narrow phase over two bodies' geometry lists: the deepest pair, the
// coarse test, lever arms and materials.
#include <gtest/gtest.h>

#include <cmath>

#include "narrow_test_support.h"

using namespace rigidbody;

using namespace narrow_test;

namespace {

// A body's geometry list stored beside its bounds. Once Add has run, bounds.first points into this
// object's own g, so a copy would still refer to the original's array. There is room for four
// geometries.
struct GeoBody {
    BoundingGeometry bounds;
    GeometryRecord g[4];
    int n = 0;
    // The caller keeps to four calls, as n is not checked. Every link is rewritten each time
    // because the copied record brings its own next; the list is complete before the bounds are
    // rebuilt from it.
    void Add(const GeometryRecord& geo) {
        g[n] = geo;
        ++n;
        bounds.first = &g[0];
        bounds.count = n;
        for (int i = 0; i < n; ++i) g[i].next = i + 1 < n ? &g[i + 1] : nullptr;
        bounds.RebuildFromGeometries();
    }
};

GeometryRecord Placed(GeometryRecord g, float x, float y, float z, int material = 0) {
    g.SetLocalFrame(At(x, y, z));
    g.SetMaterialSlot(material);
    return g;
}

}  // namespace

TEST(CollideGeometrySets, SphereOnABoxPointsUpWithLeverArmsAndMaterials) {
    GeoBody sphere, box;
    sphere.Add(Placed(Sphere(0.5f), 0, 0, 0, 3));
    box.Add(Placed(Box(2, 1, 2), 0, 0, 0, 5));
    // The sphere body is turned a quarter about y: rows (0,0,-1), (0,1,0), (1,0,0).
    PhysMatrix ta = Turned(PhysVec(0, 1, 0), 3.1415927f / 2, 0.5f, 0.9f, 0);
    SolverRow c;
    // The sphere's centre is at (0.5, 0.9, 0), so its lowest point is at y = 0.4, which is 0.1
    // below the box's top at 0.5. The normal points from B towards A.
    CollideGeometrySets(c, sphere.bounds, ta, box.bounds, At(0, 0, 0));
    ASSERT_TRUE(c.touching);
    EXPECT_VEC_NEAR(c.normal(), 0, 1, 0, 1e-5f);
    EXPECT_NEAR(c.depth, 0.1f, 1e-5f);
    EXPECT_VEC_NEAR(c.error, 0.5f, 0.4f, 0, 1e-5f);   // point on A
    EXPECT_VEC_NEAR(c.point2, 0.5f, 0.5f, 0, 1e-5f);  // point on B
    EXPECT_VEC_NEAR(c.rA, 0, -0.5f, 0, 1e-5f);
    EXPECT_VEC_NEAR(c.rB, 0.5f, 0.5f, 0, 1e-5f);
    // rA expressed along the rows of ta. It lies on the turning axis, so it comes out unchanged
    // here; the next test uses an arm that does change.
    EXPECT_VEC_NEAR(c.axis1, 0, -0.5f, 0, 1e-5f);
    EXPECT_EQ(c.materialA, 3);
    EXPECT_EQ(c.materialB, 5);
    EXPECT_EQ(c.geomA, &sphere.g[0]);
    EXPECT_EQ(c.geomB, &box.g[0]);
}

TEST(CollideGeometrySets, LocalLeverArmUsesTheBodyRows) {
    GeoBody a, b;
    a.Add(Placed(Box(1, 1, 1), 0, 0, 0));
    b.Add(Placed(Box(1, 1, 1), 0, 0, 0));
    PhysMatrix ta = Turned(PhysVec(0, 1, 0), 3.1415927f / 2, 1, 0, 0);  // rows (0,0,-1) (0,1,0) (1,0,0)
    SolverRow c;
    // A's face at x = 1.5 overlaps B's at 1.4. Faces this parallel do not fix the contact's y and
    // z, so the expected arm is built from the reported rA.
    CollideGeometrySets(c, a.bounds, ta, b.bounds, At(1.9f, 0, 0));
    ASSERT_TRUE(c.touching);
    PhysVector expected = PhysVec(PhysDot3(c.rA, ta.row[0]), PhysDot3(c.rA, ta.row[1]), PhysDot3(c.rA, ta.row[2]));
    EXPECT_VEC_NEAR(c.axis1, expected.x, expected.y, expected.z, 1e-6f);
    EXPECT_NEAR(c.rA.x, c.error.x - 1.0f, 1e-6f);
}

TEST(CollideGeometrySets, DeepestPairWinsAndTiesKeepTheFirst) {
    GeoBody a, b;
    a.Add(Placed(Box(1, 1, 1), -1, 0, 0, 1));
    a.Add(Placed(Box(1, 1, 1), 1, 0, 0, 2));
    b.Add(Placed(Box(1, 1, 1), -1, 0, 0, 3));
    b.Add(Placed(Box(1, 1, 1), 1, 0, 0, 4));
    SolverRow c;
    // B lowered so both column pairs touch with equal depth.
    CollideGeometrySets(c, a.bounds, At(0, 0.9f, 0), b.bounds, At(0, 0, 0));
    ASSERT_TRUE(c.touching);
    EXPECT_EQ(c.materialA, 1);
    EXPECT_EQ(c.materialB, 3);
    // Tilt A so the right column goes deeper.
    b.g[1].SetLocalFrame(At(1, 0.05f, 0));
    // B's right box now has its top at 0.55 against A's underside at 0.4, giving 0.15 where the
    // left column still has 0.1. The frame was changed without Add, so the bounds have to be
    // rebuilt here.
    b.bounds.RebuildFromGeometries();
    CollideGeometrySets(c, a.bounds, At(0, 0.9f, 0), b.bounds, At(0, 0, 0));
    ASSERT_TRUE(c.touching);
    EXPECT_EQ(c.materialA, 2);
    EXPECT_EQ(c.materialB, 4);
    EXPECT_NEAR(c.depth, 0.15f, 1e-5f);
}

TEST(CollideGeometrySets, CoarseMissAndZeroDepthRules) {
    GeoBody a, b, single, sphere;
    a.Add(Placed(Box(1, 1, 1), 0, 0, 0));
    a.Add(Placed(Box(1, 1, 1), 0, -3, 0));
    b.Add(Placed(Box(1, 1, 1), 0, 0, 0));
    SolverRow c;
    CollideGeometrySets(c, a.bounds, At(3, 0, 0), b.bounds, At(0, 0, 0));
    EXPECT_FALSE(c.touching);
    // A sphere touching a box edge exactly (exact float distances): reported
    // between single geometries (depth 0), not when one body has several.
    single.Add(Placed(Box(1, 1, 1), 0, 0, 0));
    sphere.Add(Placed(Sphere(1.25f), 0, 0, 0));
    // The box edge at (0.5, 0.5) is (0.75, 1) away from the centre, a distance of exactly 1.25,
    // the radius.
    CollideGeometrySets(c, sphere.bounds, At(1.25f, 1.5f, 0), single.bounds, At(0, 0, 0));
    EXPECT_TRUE(c.touching);
    EXPECT_FLOAT_EQ(c.depth, 0.0f);
    // The row still says touching from the call before, so this also checks that a miss clears it.
    CollideGeometrySets(c, sphere.bounds, At(1.25f, 1.5f, 0), a.bounds, At(0, 0, 0));
    EXPECT_FALSE(c.touching);
    // A body without geometry never touches.
    GeoBody empty;
    CollideGeometrySets(c, empty.bounds, At(0, 0, 0), single.bounds, At(0, 0, 0));
    EXPECT_FALSE(c.touching);
}

TEST(CollideGeometrySets, TerrainContactTakesTheTriangleMaterial) {
    Mesh m;
    m.AddFloor(10, 0, false, 42);
    BoundingGeometry terrain;
    terrain.Reset();
    terrain.MakeTriangleMesh(m.indices.data(), int32_t(m.indices.size()), m.triangles.data(),
                             int32_t(m.triangles.size()), m.vertices.data());
    // The terrain record is its own one-element list.
    terrain.first = &terrain;
    terrain.count = 1;
    // Differs from the triangles' 42, so the check on materialB can tell which of the two was
    // used.
    terrain.material = 9;
    GeoBody box;
    box.Add(Placed(Box(1, 1, 1), 0, 0, 0, 6));
    box.Add(Placed(Sphere(0.5f), 0, 1, 0, 6));
    SolverRow c;
    // The box reaches down to y = -0.05, while the sphere's lowest point is at 0.95, so only the
    // box touches.
    CollideGeometrySets(c, box.bounds, At(0, 0.45f, 0), terrain, PhysIdentityMatrix());
    ASSERT_TRUE(c.touching);
    EXPECT_EQ(c.materialB, 42);
    EXPECT_EQ(c.materialA, 6);
    EXPECT_NEAR(c.depth, 0.05f, 1e-5f);
    EXPECT_EQ(c.geomB, &terrain);
}
