// Line sensors of the physics library.
//
// A LineSensor is a segment fixed to a body and tested every sub-step against
// the geometries of the bodies and the terrain that the body's world box
// overlaps. It reports the hit nearest to its start: where the segment enters
// a box or crosses a terrain triangle, the surface normal there (facing the
// start), the hit body and an attribute (the box's material, or the
// triangle's material word). Spheres and cylinders do not stop a sensor. The
// hit value is (1 - t) x length for a hit at fraction t of the segment, so a
// larger value is a nearer hit; 0 means no hit. Results are cleared at the
// start of every sub-step. Sensors grow their body's bounds by both ends.
#pragma once

#include <cstdint>

#include "rigidbody/math.h"
#include "core/pool.h"

namespace rigidbody {

struct Simulation;
struct BodyRecord;
struct GeometryRecord;
struct BoundingGeometry;

struct LineSensor {
    PhysVector start;      // body space
    PhysVector direction;  // start to end, body space
    float length = 0.0f;
    PhysVector hitNormal;  // world
    PhysVector hitPoint;   // world
    float hitValue = 0.0f;
    int32_t hitAttribute = 0;
    BodyRecord* hitBody = nullptr;
    LineSensor* next = nullptr;
    LineSensor* prev = nullptr;
    PoolLinks<LineSensor> pool;

    // Clears the results of every sensor of a list.
    static void ClearResults(LineSensor* list);
    // Tests every sensor of a list (on a body with transform sensorTransform)
    // against the geometries of another body.
    static void TestList(LineSensor* list, const PhysMatrix& sensorTransform, const BoundingGeometry& other,
                         const PhysMatrix& otherTransform, BodyRecord* otherBody);
    // Tests a segment (start and direction in the primitive's frame) against
    // one primitive with the given world frame; fills this record's results.
    void SegmentTest(const GeometryRecord& g, const PhysMatrix& worldFrame);
};

// Takes a sensor from the simulation's pool and hangs it on the body: the
// segment from start along direction (body space), reporting hits scaled by
// length. Null when the pool is empty or an argument is not finite. The
// body's bounds are refreshed.
LineSensor* AttachLineSensor(Simulation* sim, BodyRecord* body, const PhysVector& start, const PhysVector& direction,
                             float length);
// Takes a sensor off its body and gives it back to the pool.
void ReleaseLineSensor(Simulation* sim, BodyRecord* body, LineSensor* sensor);

}  // namespace rigidbody
