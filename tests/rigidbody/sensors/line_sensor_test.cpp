// Line-sensor segment tests against boxes, triangle meshes and the shapes
// that never stop a sensor.
#include <gtest/gtest.h>

#include "../narrowphase/narrow_test_support.h"
#include "sensors/line_sensor.h"

using namespace rigidbody;

using namespace narrow_test;

namespace {

// Builds line sensors by hand and runs them against single shapes, a two-floor mesh and a body's
// geometry list, with no simulation stepping. The checks rest on hitValue being (1 - t) * length,
// where t is the fraction of the direction vector travelled: a nearer surface scores higher, and
// zero means no hit. Segment therefore clears hitValue, so that a test call which finds nothing
// leaves a readable miss.
LineSensor Segment(PhysVector start, PhysVector direction, float length) {
    LineSensor s;
    s.start = start;
    s.direction = direction;
    s.length = length;
    s.hitValue = 0.0f;
    return s;
}

}  // namespace

TEST(LineSensor, BoxTable) {
    GeometryRecord box = Box(2, 2, 2);
    box.SetMaterialSlot(8);
    struct Case {
        const char* name;
        PhysVector start, direction;
        bool hit;
        // Fraction of direction at the hit, not a distance: from x = -3 moving 4, the face at x =
        // -1 is reached at 2 / 4 = 0.5.
        float t;
        PhysVector normal, point;
    };
    const Case cases[] = {
        {"through the -x face", PhysVec(-3, 0.5f, 0), PhysVec(4, 0, 0), true, 0.5f, PhysVec(-1, 0, 0),
         PhysVec(-1, 0.5f, 0)},
        {"down onto the top", PhysVec(0.2f, 5, 0.3f), PhysVec(0, -8, 0), true, 0.5f, PhysVec(0, 1, 0),
         PhysVec(0.2f, 1, 0.3f)},
        {"ends before the box", PhysVec(-3, 0, 0), PhysVec(1.5f, 0, 0), false, 0, PhysVec(0, 0, 0), PhysVec(0, 0, 0)},
        {"parallel outside the slab", PhysVec(-3, 1.5f, 0), PhysVec(6, 0, 0), false, 0, PhysVec(0, 0, 0),
         PhysVec(0, 0, 0)},
        {"starts inside", PhysVec(0, 0, 0), PhysVec(5, 0, 0), false, 0, PhysVec(0, 0, 0), PhysVec(0, 0, 0)},
        {"misses beside", PhysVec(-3, 0, 1.5f), PhysVec(6, 0, 0), false, 0, PhysVec(0, 0, 0), PhysVec(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineSensor s = Segment(c.start, c.direction, 10.0f);
        s.SegmentTest(box, At(0, 0, 0));
        ASSERT_EQ(s.hitValue > 0.0f, c.hit);
        // The zero t, normal and point in the miss rows are fillers, so they must not be compared.
        if (!c.hit) continue;
        EXPECT_NEAR(s.hitValue, (1.0f - c.t) * 10.0f, 1e-4f);
        EXPECT_VEC_NEAR(s.hitNormal, c.normal.x, c.normal.y, c.normal.z, 1e-6f);
        EXPECT_VEC_NEAR(s.hitPoint, c.point.x, c.point.y, c.point.z, 1e-5f);
        EXPECT_EQ(s.hitAttribute, 8);
    }
}

TEST(LineSensor, MeshKeepsTheNearestTriangleFacingTheStart) {
    Mesh m;
    m.AddFloor(10, 0, false, 1);
    m.AddFloor(10, 2, true, 2);  // a higher floor wound the other way
    // The segment meets y = 2 at t = 0.3 and y = 0 at t = 0.5, scoring 7 and 5, so the upper floor
    // must win although it was added second.
    LineSensor s = Segment(PhysVec(1, 5, 1), PhysVec(0, -10, 0), 10.0f);
    s.SegmentTest(m.Geometry(), PhysIdentityMatrix());
    ASSERT_GT(s.hitValue, 0.0f);
    EXPECT_EQ(s.hitAttribute, 2);
    EXPECT_NEAR(s.hitPoint.y, 2.0f, 1e-5f);
    EXPECT_NEAR(s.hitNormal.y, 1.0f, 1e-6f);  // faces the start whatever the winding
    EXPECT_NEAR(s.hitValue, 7.0f, 1e-4f);
    // From below the normal faces down.
    LineSensor up = Segment(PhysVec(1, -1, 1), PhysVec(0, 10, 0), 10.0f);
    up.SegmentTest(m.Geometry(), PhysIdentityMatrix());
    EXPECT_EQ(up.hitAttribute, 1);
    EXPECT_NEAR(up.hitNormal.y, -1.0f, 1e-6f);
}

TEST(LineSensor, SpheresCylindersAndTheBodyListOrder) {
    // The segment runs through the centre of both shapes, so a hitValue still at zero shows that
    // the shape is ignored rather than missed.
    LineSensor s = Segment(PhysVec(-3, 0, 0), PhysVec(6, 0, 0), 6.0f);
    s.SegmentTest(Sphere(1), At(0, 0, 0));
    EXPECT_EQ(s.hitValue, 0.0f);
    s.SegmentTest(Capsule(0.5f, 1), At(0, 0, 0));
    EXPECT_EQ(s.hitValue, 0.0f);
    // Of two boxes in a body's list the nearer stands, in either order.
    BoundingGeometry bounds;
    GeometryRecord near = Box(1, 1, 1), far = Box(1, 1, 1);
    near.SetLocalFrame(At(-1, 0, 0));
    far.SetLocalFrame(At(2, 0, 0));
    // Relinking the same two boxes both ways catches a walk that keeps the first or last hit. The
    // near face at x = -1.5 scores 4.5, the far one at x = 1.5 only 1.5.
    for (bool nearFirst : {true, false}) {
        bounds.first = nearFirst ? &near : &far;
        (nearFirst ? near : far).next = nearFirst ? &far : &near;
        (nearFirst ? far : near).next = nullptr;
        bounds.count = 2;
        LineSensor list = Segment(PhysVec(-3, 0, 0), PhysVec(6, 0, 0), 6.0f);
        list.next = nullptr;
        LineSensor::TestList(&list, At(0, 0, 0), bounds, At(0, 0, 0), nullptr);
        EXPECT_NEAR(list.hitPoint.x, -1.5f, 1e-5f);
    }
}
