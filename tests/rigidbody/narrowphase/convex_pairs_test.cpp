// Pair tests of the convex primitives, each on a table of placements:
// touching, separated, deep, edge-on and face-on, with normal and depth.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "narrow_test_support.h"

using namespace rigidbody;

using namespace narrow_test;

namespace {

// Checks the contacts that the convex pair functions write into a solver row, against results
// worked out by hand. Tables of placements go through RunCases and CollidePrimitives, while the
// other tests call one pair function or geometric helper directly to pin down contact points, ties
// and degenerate placements. Throughout, the normal points from B towards A, depth is the positive
// overlap along it, and rA and rB lie on the surfaces of A and B. Shapes that meet with exactly
// zero overlap count as not touching.
struct PairCase {
    const char* name;
    GeometryRecord a;
    PhysMatrix fa;
    GeometryRecord b;
    PhysMatrix fb;
    bool touching;
    float depth;
    PhysVector normal;
};

// Runs each placement under its own name, so a failure tells which row of the table broke. Beyond
// the expected values it checks that normal, depth and points agree with each other.
void RunCases(const std::vector<PairCase>& cases) {
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        SolverRow row;
        // Cleared beforehand so that a pair function that reports nothing reads as a miss.
        row.touching = 0;
        CollidePrimitives(row, c.a, c.fa, c.b, c.fb);
        ExpectContact(row, c.touching, c.depth, c.normal);
        // Without a contact there are no points or normal to compare.
        if (!c.touching || row.touching == 0) continue;
        EXPECT_NEAR(PhysLength3(row.normal()), 1.0f, 1e-4f);
        EXPECT_TRUE(Finite(row.rA) && Finite(row.rB));
        // Moving A by depth along the normal separates the two points.
        PhysVector gap = row.rA - row.rB;
        // For two unit boxes 0.9 apart along x, rA.x = 0.5 and rB.x = 0.4, so the gap 0.1 along
        // the normal (-1, 0, 0) gives -0.1, which is minus the depth.
        EXPECT_NEAR(PhysDot3(gap, row.normal()), -row.depth, 2e-3f);
    }
}

}  // namespace

TEST(BoxBox, PlacementTable) {
    const PhysVector z = PhysVec(0, 0, 1), y = PhysVec(0, 1, 0);
    // Half the diagonal of a unit square, 0.707: how far a unit box reaches along x once turned by
    // 45 degrees. In the edge-on case the two reaches overlap by 1.414 - 1.3 = 0.114.
    const float r2 = std::sqrt(2.0f) * 0.5f;
    std::vector<PairCase> cases = {
        {"face-on overlap", Box(1, 1, 1), At(0, 0, 0), Box(1, 1, 1), At(0.9f, 0, 0), true, 0.1f, PhysVec(-1, 0, 0)},
        {"exactly touching", Box(1, 1, 1), At(0, 0, 0), Box(1, 1, 1), At(1.0f, 0, 0), false, 0, PhysVec(0, 0, 0)},
        {"separated", Box(1, 1, 1), At(0, 0, 0), Box(1, 1, 1), At(0, 2.5f, 0), false, 0, PhysVec(0, 0, 0)},
        {"deep", Box(1, 1, 1), At(0, 0, 0), Box(1, 1, 1), At(0, 0.2f, 0), true, 0.8f, PhysVec(0, -1, 0)},
        {"resting on a wide box", Box(1, 1, 1), At(0, 0.99f, 0), Box(10, 1, 10), At(0, 0, 0), true, 0.01f,
         PhysVec(0, 1, 0)},
        {"edge-on", Box(1, 1, 1), Turned(z, kPi / 4, 0, 0, 0), Box(1, 1, 1), Turned(y, kPi / 4, 1.3f, 0, 0), true,
         2 * r2 - 1.3f, PhysVec(-1, 0, 0)},
    };
    // The deep case overlaps by 1 along x and z but only 1 - 0.2 = 0.8 along y, so the axis of
    // least overlap decides both normal and depth.
    RunCases(cases);
}

TEST(BoxBox, FaceContactPointsAreTheCornersOfTheTie) {
    SolverRow row;
    CollideBoxBox(row, Box(1, 1, 1), At(0, 0, 0), Box(1, 1, 1), At(0.9f, 0, 0));
    ASSERT_TRUE(row.touching);
    // All four corners of the touching faces are equally deep. The test fixes which one is
    // reported: the corner at +y and +z, on both boxes.
    EXPECT_VEC_NEAR(row.rA, 0.5f, 0.5f, 0.5f, 1e-5f);
    EXPECT_VEC_NEAR(row.rB, 0.4f, 0.5f, 0.5f, 1e-5f);
}

TEST(BoxBox, EdgeAxisGivesTheMiddlesOfTheCrossingEdges) {
    const float r2 = std::sqrt(2.0f) * 0.5f;
    OrientedBoxView a, b;
    GeometryRecord ga = Box(1, 1, 1), gb = Box(1, 1, 1);
    // The turn about z puts an edge of A parallel to z at x = 0.707, and the turn about y puts an
    // edge of B parallel to y at x = 1.3 - 0.707 = 0.593. They cross at right angles on the x
    // axis.
    a.Build(ga, Turned(PhysVec(0, 0, 1), kPi / 4, 0, 0, 0));
    b.Build(gb, Turned(PhysVec(0, 1, 0), kPi / 4, 1.3f, 0, 0));
    AxisResult r;
    ASSERT_TRUE(BoxBoxSeparatingAxes(a, r, b));
    EXPECT_EQ(r.edge, 1);
    EXPECT_VEC_NEAR(r.point, r2, 0, 0, 1e-4f);
    EXPECT_VEC_NEAR(r.point2, 1.3f - r2, 0, 0, 1e-4f);
}

TEST(BoxBox, AlignedBoxesNeverTakeAnEdgeAxisAndZeroSizesStayFinite) {
    OrientedBoxView a, b;
    GeometryRecord ga = Box(1, 1, 1), gb = Box(1, 1, 1);
    a.Build(ga, At(0, 0, 0));
    b.Build(gb, At(0.5f, 0.7f, 0.1f));
    AxisResult r;
    ASSERT_TRUE(BoxBoxSeparatingAxes(a, r, b));
    // Aligned boxes have parallel edges, whose cross products are zero and give no axis to test. A
    // face must win; here y has the least overlap, 1 - 0.7 = 0.3.
    EXPECT_EQ(r.edge, 0);

    // A box of no size at the origin lies inside the unit box around
    // (0.2, 0.1, 0): they touch, with a finite unit normal and a depth that
    // reaches the nearest face of the unit box (0.3 away along -x).
    SolverRow row;
    CollideBoxBox(row, Box(0, 0, 0), At(0, 0, 0), Box(1, 1, 1), At(0.2f, 0.1f, 0));
    ASSERT_TRUE(row.touching);
    EXPECT_TRUE(Finite(row.normal()));
    EXPECT_NEAR(PhysDot3(row.normal(), row.normal()), 1.0f, 1e-5f);
    EXPECT_NEAR(row.depth, 0.3f, 1e-5f);
}

// A box lying flat on another takes its immediate answer at the middle of
// its bottom face: the two centre points sit one depth apart along the
// normal (point on A minus point on B = -normal x depth, like the contact
// points), inside both boxes' footprints, whichever box is passed first and
// whichever face axis wins.
TEST(BoxBox, FlatFaceContactCarriesTheFaceCentreOnBothSides) {
    struct Case {
        const char* name;
        // Placement of the upper box; the lower one stays at the origin. The depth is 1 minus the
        // upper centre's height, as in 1 - 0.97 = 0.03.
        PhysMatrix upper;
        float depth;
    };
    const std::vector<Case> cases = {
        {"centred", At(0, 0.99f, 0), 0.01f},
        {"offset in x and z", At(0.3f, 0.98f, 0.2f), 0.02f},
        {"overhanging a corner", At(-0.6f, 0.97f, 0.7f), 0.03f},
        {"turned about y", Turned(PhysVec(0, 1, 0), 0.4f, 0.2f, 0.99f, -0.1f), 0.01f},
    };
    for (const Case& c : cases) {
        // Swapping the arguments flips the normal, which is why only the size of its y component
        // is compared below.
        for (int upperFirst = 0; upperFirst < 2; ++upperFirst) {
            SCOPED_TRACE(std::string(c.name) + (upperFirst ? ", upper box first" : ", lower box first"));
            SolverRow row;
            row.touching = 0;
            // Cleared so that the later check proves this call supplied the centre points.
            row.hasCentre = 0;
            if (upperFirst)
                CollideBoxBox(row, Box(1, 1, 1), c.upper, Box(1, 1, 1), At(0, 0, 0));
            else
                CollideBoxBox(row, Box(1, 1, 1), At(0, 0, 0), Box(1, 1, 1), c.upper);
            ASSERT_EQ(row.touching, 1);
            EXPECT_NEAR(row.depth, c.depth, 1e-4f);
            EXPECT_NEAR(std::fabs(row.normal().y), 1.0f, 1e-5f);
            ASSERT_EQ(row.hasCentre, 1);
            // Written as a sum that must vanish: centreA - centreB equals minus the normal times
            // the depth.
            PhysVector gap = row.centreA - row.centreB + row.normal() * row.depth;
            EXPECT_NEAR(PhysLength3(gap), 0.0f, 1e-5f);
            // Both centres lie in the plane of contact, between the two faces.
            const float top = 0.5f, bottom = c.upper.row[3].y - 0.5f;
            for (const PhysVector& p : {row.centreA, row.centreB}) {
                EXPECT_GE(p.y, bottom - 1e-4f);
                EXPECT_LE(p.y, top + 1e-4f);
                // Inside the lower box's footprint and inside the upper box's.
                EXPECT_LE(std::fabs(p.x), 0.5f + 1e-4f);
                EXPECT_LE(std::fabs(p.z), 0.5f + 1e-4f);
                // The upper box may be turned, so its footprint is tested along its own x and z
                // axes, rows 0 and 2 of its frame. In the overhanging case the middle of its
                // bottom face, (-0.6, 0.7), lies outside the lower box, so that point itself would
                // fail the footprint checks.
                PhysVector rel = p - c.upper.row[3];
                EXPECT_LE(std::fabs(PhysDot3(rel, c.upper.row[0])), 0.5f + 1e-4f);
                EXPECT_LE(std::fabs(PhysDot3(rel, c.upper.row[2])), 0.5f + 1e-4f);
            }
            // The upper box's centre point is the middle of its bottom face when
            // that face lies over the lower box.
            if (std::fabs(c.upper.row[3].x) < 0.05f && std::fabs(c.upper.row[3].z) < 0.05f) {
                // Of the four placements only the centred one gets here. The upper box's point is
                // centreA or centreB depending on the order of the arguments.
                const PhysVector& onUpper = upperFirst ? row.centreA : row.centreB;
                EXPECT_NEAR(onUpper.x, c.upper.row[3].x, 1e-4f);
                EXPECT_NEAR(onUpper.z, c.upper.row[3].z, 1e-4f);
            }
        }
    }
}

TEST(SpherePairs, PlacementTable) {
    // The sphere centre is 0.3 from the box corner on each axis, so the distance is sqrt(3 x 0.09)
    // = 0.52 and a radius of 0.6 overlaps by 0.08. The same placement with radius 0.5 misses.
    const float corner = 0.6f - std::sqrt(0.27f);
    const float k = 1.0f / std::sqrt(3.0f);
    std::vector<PairCase> cases = {
        {"spheres overlapping", Sphere(1), At(0, 1.5f, 0), Sphere(1), At(0, 0, 0), true, 0.5f, PhysVec(0, 1, 0)},
        {"spheres apart", Sphere(1), At(2.5f, 0, 0), Sphere(1), At(0, 0, 0), false, 0, PhysVec(0, 0, 0)},
        {"spheres touching", Sphere(1), At(2.0f, 0, 0), Sphere(1), At(0, 0, 0), false, 0, PhysVec(0, 0, 0)},
        {"box face", Box(1, 1, 1), At(0, 0, 0), Sphere(0.5f), At(0.9f, 0, 0), true, 0.1f, PhysVec(-1, 0, 0)},
        {"box inside", Box(1, 1, 1), At(0, 0, 0), Sphere(0.2f), At(0.3f, 0, 0), true, 0.4f, PhysVec(-1, 0, 0)},
        {"box corner", Box(1, 1, 1), At(0, 0, 0), Sphere(0.6f), At(0.8f, 0.8f, 0.8f), true, corner,
         PhysVec(-k, -k, -k)},
        {"box corner missed", Box(1, 1, 1), At(0, 0, 0), Sphere(0.5f), At(0.8f, 0.8f, 0.8f), false, 0,
         PhysVec(0, 0, 0)},
        {"box edge", Box(1, 1, 1), At(0, 0, 0), Sphere(0.3f), At(0.7f, 0.7f, 0), true, 0.3f - std::sqrt(0.08f),
         PhysVec(-std::sqrt(0.5f), -std::sqrt(0.5f), 0)},
        {"sphere first, box second", Sphere(0.5f), At(0, 0.9f, 0), Box(1, 1, 1), At(0, 0, 0), true, 0.1f,
         PhysVec(0, 1, 0)},
        {"capsule side", Capsule(0.5f, 1), At(0, 0, 0), Sphere(0.5f), At(0.8f, 0.5f, 0), true, 0.2f, PhysVec(-1, 0, 0)},
        {"capsule end", Capsule(0.5f, 1), At(0, 0, 0), Sphere(0.5f), At(0, 1.9f, 0), true, 0.1f, PhysVec(0, -1, 0)},
        {"capsule beyond its end", Capsule(0.5f, 1), At(0, 0, 0), Sphere(0.5f), At(0, 2.1f, 0), false, 0,
         PhysVec(0, 0, 0)},
        {"sphere on a capsule axis", Capsule(0.5f, 1), At(0, 0, 0), Sphere(0.25f), At(0, 0.3f, 0), true, 0.75f,
         PhysVec(1, 0, 0)},
    };
    // With the centre inside the box the depth is the way out plus the radius: 0.2 to the face at
    // 0.5 and 0.2 more. A sphere centred on a capsule's axis has no direction of its own, so the
    // normal falls back to +x with the depth 0.5 + 0.25.
    RunCases(cases);
}

TEST(SpherePairs, FaceAndInsidePointsLieOnTheSurfaces) {
    SolverRow row;
    CollideBoxSphere(row, Box(1, 1, 1), At(0, 0, 0), Sphere(0.5f), At(0.9f, 0, 0));
    // The sphere's near side is at 0.9 - 0.5 = 0.4, inside the box face at 0.5.
    EXPECT_VEC_NEAR(row.rB, 0.4f, 0, 0, 1e-5f);
    EXPECT_VEC_NEAR(row.rA, 0.5f, 0, 0, 1e-5f);
    CollideBoxSphere(row, Box(1, 1, 1), At(0, 0, 0), Sphere(0.2f), At(0.3f, 0, 0));
    // Even with the sphere centre inside, A's point stays on the nearest box face.
    EXPECT_VEC_NEAR(row.rA, 0.5f, 0, 0, 1e-5f);
    // Sphere-sphere: the points lie on the two surfaces.
    CollideSphereSphere(row, Sphere(1), At(0, 1.5f, 0), Sphere(1), At(0, 0, 0));
    // The upper sphere's lowest point is 1.5 - 1 = 0.5 and the lower sphere's highest is 1, so the
    // points are 0.5 apart, the depth.
    EXPECT_VEC_NEAR(row.rA, 0, 0.5f, 0, 1e-5f);
    EXPECT_VEC_NEAR(row.rB, 0, 1.0f, 0, 1e-5f);
}

// The centre coincides with its nearest box point, so their difference is zero and can't be
// normalised. The expected normal is shared equally by the faces that meet there.
TEST(SpherePairs, CentreExactlyOnAnEdgeOrCornerStillGivesAFiniteContact) {
    struct Case {
        PhysVector centre;
        PhysVector normal;
    };
    const float h = std::sqrt(0.5f), k = 1.0f / std::sqrt(3.0f);
    const Case cases[] = {{PhysVec(0.5f, 0.5f, 0), PhysVec(-h, -h, 0)},
                          {PhysVec(0.5f, 0.5f, 0.5f), PhysVec(-k, -k, -k)}};
    for (const Case& c : cases) {
        SolverRow row;
        CollideBoxSphere(row, Box(1, 1, 1), At(0, 0, 0), Sphere(0.2f), At(c.centre.x, c.centre.y, c.centre.z));
        ASSERT_TRUE(row.touching);
        // The distance to the box is zero, which leaves the whole radius as depth.
        EXPECT_NEAR(row.depth, 0.2f, 1e-5f);
        EXPECT_VEC_NEAR(row.normal(), c.normal.x, c.normal.y, c.normal.z, 1e-5f);
    }
}

TEST(CapsulePairs, PlacementTable) {
    const PhysVector x = PhysVec(1, 0, 0), z = PhysVec(0, 0, 1);
    std::vector<PairCase> cases = {
        {"parallel side by side", Capsule(0.5f, 1), At(0, 0, 0), Capsule(0.5f, 1), At(0.8f, 0.2f, 0), true, 0.2f,
         PhysVec(-1, 0, 0)},
        {"parallel apart", Capsule(0.5f, 1), At(0, 0, 0), Capsule(0.5f, 1), At(1.2f, 0, 0), false, 0, PhysVec(0, 0, 0)},
        {"end to end", Capsule(0.5f, 1), At(0, 0, 0), Capsule(0.5f, 1), At(0, 2.9f, 0), true, 0.1f, PhysVec(0, -1, 0)},
        {"crossing at right angles", Capsule(0.5f, 1), At(0, 0, 0), Capsule(0.5f, 1), Turned(z, kPi / 2, 0, 0, 0.8f),
         true, 0.2f, PhysVec(0, 0, -1)},
        {"crossing apart", Capsule(0.5f, 1), At(0, 0, 0), Capsule(0.5f, 1), Turned(x, kPi / 2, 0, 0, 2.1f), false, 0,
         PhysVec(0, 0, 0)},
        {"box under a capsule", Box(1, 1, 1), At(0, 0, 0), Capsule(0.25f, 0.5f), At(0, 1.2f, 0), true, 0.05f,
         PhysVec(0, -1, 0)},
        {"box beside a lying capsule", Box(1, 1, 1), At(0, 0, 0), Capsule(0.25f, 2), Turned(x, kPi / 2, 0.7f, 0, 0),
         true, 0.05f, PhysVec(-1, 0, 0)},
        {"capsule first, box second", Capsule(0.25f, 0.5f), At(0, 1.2f, 0), Box(1, 1, 1), At(0, 0, 0), true, 0.05f,
         PhysVec(0, 1, 0)},
        {"box and capsule apart", Box(1, 1, 1), At(0, 0, 0), Capsule(0.25f, 0.5f), At(0, 1.3f, 0), false, 0,
         PhysVec(0, 0, 0)},
    };
    // Capsules are compared by the distance between their axis segments. End to end, the segments
    // stop at y = 1 and y = 1.9, so 0.5 + 0.5 - 0.9 = 0.1. The box under the capsule works alike:
    // the axis ends at 1.2 - 0.5 = 0.7, the rounded end reaches 0.45, and the box top at 0.5 gives
    // 0.05.
    RunCases(cases);
}

TEST(CapsulePairs, EqualEndpointDepthsKeepTheTopOfA) {
    SolverRow row;
    CollideCylinderCylinder(row, Capsule(0.5f, 1), At(0, 0, 0), Capsule(0.5f, 1), At(0.8f, 0, 0));
    ASSERT_TRUE(row.touching);
    EXPECT_NEAR(row.depth, 0.2f, 1e-5f);
    // Level parallel capsules are equally deep along their whole length. The contact is expected
    // at the top end of A's axis, y = 1, so the tie has a fixed outcome.
    EXPECT_NEAR(row.rA.y, 1.0f, 1e-5f);
}

TEST(CapsulePairs, DegenerateDistancesFallBackToDefinedNormals) {
    // Axes crossing exactly, coincident end points, an axis reaching into a box.
    SolverRow row;
    CollideCylinderCylinder(row, Capsule(0.5f, 1), At(0, 0, 0), Capsule(0.5f, 1),
                            Turned(PhysVec(0, 0, 1), kPi / 2, 0, 0, 0));
    ASSERT_TRUE(row.touching);
    // The axes meet at the origin, so the depth is the sum of the radii. The normal is only
    // required to have unit length, since its direction is a fallback.
    EXPECT_NEAR(row.depth, 1.0f, 1e-5f);
    EXPECT_NEAR(PhysLength3(row.normal()), 1.0f, 1e-4f);

    // A's upper axis end and B's lower one both lie at y = 1, which leaves no distance to take a
    // direction from.
    CollideCylinderCylinder(row, Capsule(0.5f, 1), At(0, 0, 0), Capsule(0.5f, 1), At(0, 2.0f, 0));
    ASSERT_TRUE(row.touching);
    EXPECT_VEC_NEAR(row.normal(), 0, -1, 0, 1e-5f);  // end on end: along the axes

    CollideBoxCylinder(row, Box(1, 1, 1), At(0, 0, 0), Capsule(0.25f, 0.5f), At(0, 0.3f, 0));
    ASSERT_TRUE(row.touching);
    EXPECT_VEC_NEAR(row.normal(), 0, -1, 0, 1e-5f);  // the box leaves downwards
    // The lower axis end is at 0.3 - 0.5 = -0.2, which is 0.7 below the box top; adding the radius
    // 0.25 gives 0.95.
    EXPECT_NEAR(row.depth, 0.95f, 1e-5f);
}

TEST(SegmentBox, ClosestPointsOfASegmentAndABox) {
    const float h[3] = {0.5f, 0.5f, 0.5f};
    struct Case {
        PhysVector p0, p1;
        float distance;
    };
    const Case cases[] = {
        {PhysVec(-2, 1, 0), PhysVec(2, 1, 0), 0.5f},            // parallel to a face: any middle point
        {PhysVec(1, 1, 0), PhysVec(3, 3, 0), std::sqrt(0.5f)},  // off a corner edge
        {PhysVec(2, -1, 0), PhysVec(2, 1, 0), 1.5f},
        {PhysVec(-3, 2, 0), PhysVec(-1, 0.8f, 0), std::sqrt(0.25f + 0.09f)},
        {PhysVec(-1, 0.2f, 0.1f), PhysVec(1, 0.2f, 0.1f), 0.0f},     // through the box
        {PhysVec(2, 2, 2), PhysVec(2, 2, 2), std::sqrt(3 * 2.25f)},  // a point
    };
    // The fourth segment points at the box edge but stops short of it, so its end point (-1, 0.8,
    // 0) must be the answer: 0.5 away in x and 0.3 in y.
    for (const Case& c : cases) {
        PhysVector s, k;
        SegmentBoxClosestPoints(c.p0, c.p1, h, s, k);
        EXPECT_NEAR(PhysLength3(s - k), c.distance, 1e-4f);
        // k is the box point nearest to s, and s lies on the segment.
        EXPECT_VEC_NEAR(k, std::fmax(-0.5f, std::fmin(0.5f, s.x)), std::fmax(-0.5f, std::fmin(0.5f, s.y)),
                        std::fmax(-0.5f, std::fmin(0.5f, s.z)), 1e-5f);
        PhysVector d = c.p1 - c.p0, w = s - c.p0;
        // A zero cross product means s is in line with the segment's two end points.
        EXPECT_NEAR(PhysLength3(PhysCross3(d, w)), 0.0f, 1e-4f);
    }
}

// The first tangent has 1 in two components and the largest component of the input solved so that
// the dot product is zero, then is normalised. The second is the cross product of input and first
// tangent.
TEST(PerpendicularBasis, SolvesTheLargestComponent) {
    PhysVector t, b;
    PerpendicularBasis(PhysVec(0, 1, 0), t, b);
    const float s = 1.0f / std::sqrt(2.0f);
    EXPECT_VEC_NEAR(t, s, 0, s, 1e-6f);
    EXPECT_VEC_NEAR(b, s, 0, -s, 1e-6f);
    PerpendicularBasis(PhysVec(1, 1, 0), t, b);
    const float k = 1.0f / std::sqrt(3.0f);
    // x and y tie, and y is the one solved: with x = z = 1 it becomes -1, giving (1, -1, 1) before
    // scaling by 0.577.
    EXPECT_VEC_NEAR(t, k, -k, k, 1e-6f);
    PerpendicularBasis(PhysVec(0, 0, 0), t, b);
    // A zero vector has no perpendicular to solve for; the result must be exactly zero rather than
    // come from a division by zero.
    EXPECT_VEC_NEAR(t, 0, 0, 0, 0);
}
