// Box, sphere and capsule against terrain triangles.
#include <gtest/gtest.h>

#include <cmath>

#include "narrow_test_support.h"

using namespace rigidbody;

using namespace narrow_test;

namespace {}

TEST(BoxMesh, ResetingBoxOnAFloorEitherWinding) {
    for (bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "wound down" : "wound up");
        Mesh m;
        m.AddFloor(10, 0, flipped, 7);
        SolverRow row;
        CollidePrimitives(row, Box(1, 1, 1), At(0.2f, 0.49f, 0.1f), m.Geometry(), PhysIdentityMatrix());
        ASSERT_TRUE(row.touching);
        EXPECT_NEAR(row.depth, 0.01f, 1e-5f);
        EXPECT_VEC_NEAR(row.normal(), 0, 1, 0, 1e-6f);
        EXPECT_NEAR(row.rA.y, -0.01f, 1e-5f);  // a bottom corner
        EXPECT_NEAR(std::fabs(row.rA.x - 0.2f), 0.5f, 1e-5f);
        EXPECT_EQ(row.materialB, 7);
    }
}

TEST(BoxMesh, PlacementTable) {
    struct Case {
        const char* name;
        PhysMatrix frame;
        bool touching;
        float depth;
    };
    const Case cases[] = {
        {"above", At(0, 0.6f, 0), false, 0},
        {"exactly touching", At(0, 0.5f, 0), false, 0.0f},
        {"just in", At(0, 0.499f, 0), true, 0.001f},
        {"deep", At(0, 0.2f, 0), true, 0.3f},
        {"edge-on", Turned(PhysVec(0, 0, 1), kPi / 4, 0, 0.65f, 0), true, std::sqrt(0.5f) - 0.65f},
        {"corner-down", Turned(PhysVec(0, 0, 1), kPi / 4, 0, 0.70f, 0), true, std::sqrt(0.5f) - 0.70f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        m.AddFloor(10, 0);
        SolverRow row;
        row.touching = 0;
        CollidePrimitives(row, Box(1, 1, 1), c.frame, m.Geometry(), PhysIdentityMatrix());
        ExpectContact(row, c.touching, c.depth, PhysVec(0, 1, 0));
    }
}

TEST(BoxMesh, VertexModeUsesTheCornersAndTheWinding) {
    Mesh up, down;
    up.AddFloor(10, 0, false, 0, 1);
    down.AddFloor(10, 0, true, 0, 1);
    SolverRow row;
    CollidePrimitives(row, Box(1, 1, 1), At(0, 0.45f, 0), up.Geometry(), PhysIdentityMatrix());
    ASSERT_TRUE(row.touching);
    EXPECT_NEAR(row.depth, 0.05f, 1e-5f);
    EXPECT_VEC_NEAR(row.normal(), 0, 1, 0, 1e-6f);
    CollidePrimitives(row, Box(1, 1, 1), At(0, 0.45f, 0), down.Geometry(), PhysIdentityMatrix());
    ASSERT_TRUE(row.touching);
    EXPECT_VEC_NEAR(row.normal(), 0, -1, 0, 1e-6f);
    // Other modes are skipped by every test; mode 1 only by the box.
    Mesh off, corners;
    off.AddFloor(10, 0, false, 0, 2);
    corners.AddFloor(10, 0, false, 0, 1);
    row.touching = 0;
    CollidePrimitives(row, Box(1, 1, 1), At(0, 0.45f, 0), off.Geometry(), PhysIdentityMatrix());
    EXPECT_FALSE(row.touching);
    CollidePrimitives(row, Sphere(0.5f), At(0, 0.45f, 0), corners.Geometry(), PhysIdentityMatrix());
    EXPECT_FALSE(row.touching);
    CollidePrimitives(row, Capsule(0.25f, 0.5f), At(0, 0.5f, 0), corners.Geometry(), PhysIdentityMatrix());
    EXPECT_FALSE(row.touching);
}

TEST(SphereMesh, PlacementTable) {
    // One triangle (0,0,0) (4,0,0) (0,0,4) with normal +y, and a neighbour.
    struct Case {
        const char* name;
        PhysVector centre;
        bool touching;
        float depth;
        PhysVector normal;
    };
    const float s = std::sqrt(0.5f);
    const Case cases[] = {
        {"face", PhysVec(1, 0.4f, 1), true, 0.1f, PhysVec(0, 1, 0)},
        // A centre just under ground (a triangle facing up) is pushed back up.
        {"dipped under the ground", PhysVec(1, -0.4f, 1), true, 0.9f, PhysVec(0, 1, 0)},
        {"well under the ground", PhysVec(1, -0.6f, 1), false, 0, PhysVec(0, 0, 0)},
        {"above", PhysVec(1, 0.6f, 1), false, 0, PhysVec(0, 0, 0)},
        {"beyond an edge", PhysVec(2, 0, -0.3f), true, 0.2f, PhysVec(0, 0, -1)},
        {"beyond a vertex", PhysVec(-0.3f, 0, -0.3f), true, 0.5f - std::sqrt(0.18f), PhysVec(-s, 0, -s)},
        // Beside the sharp vertex (4,0,0) but inside the wedge of the long edge:
        // the closest point of that edge is the vertex itself.
        {"past the end of an edge", PhysVec(4.3f, 0.0f, -0.1f), true, 0.5f - std::sqrt(0.1f),
         PhysVec(0.3f / std::sqrt(0.1f), 0, -0.1f / std::sqrt(0.1f))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        int a = m.AddVertex(0, 0, 0), b = m.AddVertex(4, 0, 0), d = m.AddVertex(0, 0, 4);
        m.AddTriangle(a, d, b);
        SolverRow row;
        row.touching = 0;
        CollidePrimitives(row, Sphere(0.5f), At(c.centre.x, c.centre.y, c.centre.z), m.Geometry(),
                          PhysIdentityMatrix());
        ExpectContact(row, c.touching, c.depth, c.normal);
    }
}

TEST(SphereMesh, DeeperTriangleWinsAndTiesKeepTheEarlier) {
    Mesh m;
    m.AddFloor(5, 0, false, 1);     // triangles 0, 1 (material 1)
    m.AddFloor(5, 0.1f, false, 2);  // triangles 2, 3, higher (material 2)
    SolverRow row;
    CollidePrimitives(row, Sphere(0.5f), At(1, 0.45f, 2), m.Geometry(), PhysIdentityMatrix());
    ASSERT_TRUE(row.touching);
    EXPECT_NEAR(row.depth, 0.15f, 1e-5f);
    EXPECT_EQ(row.materialB, 2);
    Mesh twin;
    twin.AddFloor(5, 0, false, 3);
    twin.AddFloor(5, 0, false, 4);
    CollidePrimitives(row, Sphere(0.5f), At(1, 0.45f, 2), twin.Geometry(), PhysIdentityMatrix());
    EXPECT_EQ(row.materialB, 3);
}

TEST(SphereMesh, CentreOnAVertexOrEdgeStaysFinite) {
    Mesh m;
    int a = m.AddVertex(0, 0, 0), b = m.AddVertex(4, 0, 0), d = m.AddVertex(0, 0, 4);
    m.AddTriangle(a, d, b);
    for (PhysVector c : {PhysVec(0, 0, 0), PhysVec(2, 0, 0)}) {
        SolverRow row;
        CollidePrimitives(row, Sphere(0.5f), At(c.x, c.y, c.z), m.Geometry(), PhysIdentityMatrix());
        ASSERT_TRUE(row.touching);
        EXPECT_TRUE(Finite(row.normal()));
        EXPECT_NEAR(PhysLength3(row.normal()), 1.0f, 1e-4f);
        EXPECT_NEAR(row.depth, 0.5f, 1e-5f);
    }
}

TEST(CapsuleMesh, PlacementTable) {
    struct Case {
        const char* name;
        PhysMatrix frame;
        bool touching;
        float depth;
        PhysVector normal;
    };
    const PhysVector x = PhysVec(1, 0, 0), z = PhysVec(0, 0, 1);
    const Case cases[] = {
        {"standing", At(1, 0.7f, 1), true, 0.05f, PhysVec(0, 1, 0)},
        {"standing above", At(1, 0.8f, 1), false, 0, PhysVec(0, 0, 0)},
        {"lying", Turned(z, kPi / 2, 1, 0.2f, 1), true, 0.05f, PhysVec(0, 1, 0)},
        {"lying deep", Turned(x, kPi / 2, 1, 0.1f, 1), true, 0.15f, PhysVec(0, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        m.AddFloor(5, 0);
        SolverRow row;
        row.touching = 0;
        CollidePrimitives(row, Capsule(0.25f, 0.5f), c.frame, m.Geometry(), PhysIdentityMatrix());
        ExpectContact(row, c.touching, c.depth, c.normal);
    }
}

TEST(CapsuleMesh, LyingAcrossAnEdgeGivesANormalAcrossBoth) {
    // A wedge: the triangle's edge along z at x = 0, y = 0; the capsule lies
    // along x just over the edge, beside the triangle's face.
    Mesh m;
    int a = m.AddVertex(0, 0, -5), b = m.AddVertex(0, 0, 5), c = m.AddVertex(-5, -5, 0);
    m.AddTriangle(a, b, c);
    SolverRow row;
    CollidePrimitives(row, Capsule(0.25f, 1.0f), Turned(PhysVec(0, 0, 1), kPi / 2, 0.5f, 0.2f, 0), m.Geometry(),
                      PhysIdentityMatrix());
    ASSERT_TRUE(row.touching);
    EXPECT_NEAR(row.depth, 0.05f, 1e-4f);
    EXPECT_VEC_NEAR(row.normal(), 0, 1, 0, 1e-4f);
}

TEST(CapsuleMesh, EdgeEndsExactlyAtAClosestPointCountAsOutside) {
    // A capsule of radius 0.75 with its segment from T (0, 1, 0) down to
    // B (0, -1, 0), and an edge climbing along (0, 1, 1) at x = 0.5. Where a
    // closest point of the two lines falls exactly on an end (parameter 0) and
    // the other one beyond its segment, the end counts as outside: the
    // contact is from the capsule's end T to the edge's end S0 (by hand).
    struct Case {
        const char* name;
        PhysVector s0, s1;
        float a, b;    // parameters of the lines' closest points
        PhysVector D;  // T - S0: the contact's direction before normalising
    };
    const Case cases[] = {
        // The lines meet nearest at T itself (a = 0); the edge starts past it.
        {"capsule end at the lines' closest point", PhysVec(0.5f, 1.25f, 0.25f), PhysVec(0.5f, 2.25f, 1.25f), 0.0f,
         -0.25f, PhysVec(-0.5f, -0.25f, -0.25f)},
        // The lines meet nearest at S0 itself (b = 0); the capsule ends below.
        {"edge end at the lines' closest point", PhysVec(0.5f, 1.5f, 0.0f), PhysVec(0.5f, 2.5f, 1.0f), -0.25f, 0.0f,
         PhysVec(-0.5f, -0.5f, 0.0f)},
    };
    const GeometryRecord capsule = Capsule(0.75f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AxisResult lines;
        lines.SetSegments(PhysVec(0, 1, 0), PhysVec(0, -1, 0), c.s0, c.s1);
        float a = 1, b = 1;
        ASSERT_EQ(SegmentClosestPoints(lines, a, b), 1);
        ASSERT_EQ(a, c.a);
        ASSERT_EQ(b, c.b);
        AxisResult r;
        r.found = 0;
        r.depth = 1e6f;
        EXPECT_EQ(CylinderTriangleEdge(capsule, At(0, 0, 0), r, c.s0, c.s1), 1);
        ASSERT_EQ(r.found, 1);
        const float dist = PhysLength3(c.D);
        EXPECT_NEAR(r.depth, 0.75f - dist, 1e-5f);
        EXPECT_VEC_NEAR(r.normal, c.D.x / dist, c.D.y / dist, c.D.z / dist, 1e-5f);
        EXPECT_VEC_NEAR(r.point2, c.s0.x, c.s0.y, c.s0.z, 1e-6f);
    }
}

TEST(Mesh, DegenerateTrianglesAndBadIndicesAreSkipped) {
    Mesh m;
    int a = m.AddVertex(0, 0, 0), b = m.AddVertex(1, 0, 0), c = m.AddVertex(2, 0, 0);
    m.AddTriangle(a, a, b);   // repeated vertex
    m.AddTriangle(a, b, c);   // collinear
    m.indices.push_back(57);  // no such triangle
    m.indices.push_back(-1);
    const GeometryRecord& g = m.Geometry();
    SolverRow row;
    for (const GeometryRecord& prim : {Box(1, 1, 1), Sphere(0.5f), Capsule(0.25f, 0.5f)}) {
        row.touching = 0;
        CollidePrimitives(row, prim, At(0.5f, 0.1f, 0), g, PhysIdentityMatrix());
        EXPECT_FALSE(row.touching);
    }
}

TEST(TriangleRegion, RegionsAroundATriangleAndItsMirror) {
    Mesh m;
    int a = m.AddVertex(0, 0, 0), b = m.AddVertex(1, 0, 0), c = m.AddVertex(0, 1, 0);
    m.AddTriangle(a, b, c);
    TriangleView up;
    up.Build(m.triangles[0], m.vertices.data());
    struct Case {
        PhysVector p;
        int region;
    };
    const Case cases[] = {{PhysVec(0.2f, 0.2f, 0), -1}, {PhysVec(-0.5f, -0.5f, 0), 0}, {PhysVec(0.5f, -0.5f, 0), 1},
                          {PhysVec(2, -0.5f, 0), 2},    {PhysVec(1, 1, 0), 3},         {PhysVec(-0.5f, 2, 0), 4},
                          {PhysVec(-0.5f, 0.5f, 0), 5}};
    for (const Case& k : cases) EXPECT_EQ(TriangleRegion(up, k.p), k.region);
    // The same triangle wound the other way names the same places.
    Mesh w;
    w.AddVertex(0, 0, 0);
    w.AddVertex(1, 0, 0);
    w.AddVertex(0, 1, 0);
    w.AddTriangle(0, 2, 1);
    TriangleView down;
    down.Build(w.triangles[0], w.vertices.data());
    EXPECT_EQ(TriangleRegion(down, PhysVec(0.2f, 0.2f, 0)), -1);
    EXPECT_EQ(TriangleRegion(down, PhysVec(-0.5f, 2, 0)), 2);  // vertex (0,1) is now vertex 1
}

TEST(SphereMesh, TrianglesFacingDownStayDoubleSided) {
    // A ceiling: bodies touch it from below and from above alike.
    Mesh m;
    m.AddFloor(5, 0, true);
    for (float y : {-0.4f, 0.4f}) {
        SolverRow row;
        CollidePrimitives(row, Sphere(0.5f), At(1, y, -2), m.Geometry(), PhysIdentityMatrix());
        ASSERT_TRUE(row.touching);
        EXPECT_NEAR(row.depth, 0.1f, 1e-5f);
        EXPECT_NEAR(row.normal().y, y > 0 ? 1.0f : -1.0f, 1e-5f);
    }
    SolverRow row;
    CollidePrimitives(row, Capsule(0.25f, 0.5f), At(1, -0.7f, -2), m.Geometry(), PhysIdentityMatrix());
    ASSERT_TRUE(row.touching);
    EXPECT_NEAR(row.normal().y, -1.0f, 1e-5f);
    // The same capsule just under ground is pushed up.
    Mesh ground;
    ground.AddFloor(5, 0);
    CollidePrimitives(row, Capsule(0.25f, 0.5f), At(1, -0.7f, -2), ground.Geometry(), PhysIdentityMatrix());
    ASSERT_TRUE(row.touching);
    EXPECT_NEAR(row.normal().y, 1.0f, 1e-5f);
    EXPECT_NEAR(row.depth, 1.45f, 1e-4f);
}
