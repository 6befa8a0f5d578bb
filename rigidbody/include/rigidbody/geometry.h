// Collision geometry of the physics library, as a client sees it.
//
// A ConvexGeometry is one collision primitive of a body: a box, a sphere or a
// cylinder (which collides as a capsule: the segment of its local y axis from
// -half height to +half height swept by the radius), placed by a frame
// relative to its body. A client gets one from SimBody::AttachNewGeometry and
// never creates or frees one itself; the simulation owns it.
//
// TerrainTriangle is the record the terrain query fills (see
// PhysicsSimulation::SetTerrainFetchCallback).
#pragma once

#include <cstdint>

#include "rigidbody/math.h"

namespace rigidbody {

// One terrain triangle: three vertex indices, a material, a mode (0 every
// test, 1 only the box corner test, other values: skipped) and a spare word.
struct TerrainTriangle {
    int32_t vertex[3];
    int32_t material;
    int32_t mode;
    int32_t spare;
};

class ConvexGeometry {
public:
    // Box of full side lengths x, y, z (magnitudes; non-finite sizes refused).
    void MakeBox(float x, float y, float z);
    // Sphere of the given diameter.
    void MakeSphere(float diameter);
    // Capsule-colliding cylinder along local y of the given diameter and height.
    void MakeCylinder(float diameter, float height);
    // Copies the frame relative to the body (three rotation rows, then the position).
    void SetLocalFrame(const PhysMatrix& f);
    // Stores the material index (0..255) used for the geometry's contacts.
    void SetMaterialSlot(int32_t index);

protected:
    // Only the library makes geometries (the object is always one of its records).
    ConvexGeometry() = default;
    ConvexGeometry(const ConvexGeometry&) = default;
    ConvexGeometry& operator=(const ConvexGeometry&) = default;
    ~ConvexGeometry() = default;
};

}  // namespace rigidbody
