// Collision geometry of the physics library: the record behind the
// client's ConvexGeometry.
//
// A GeometryRecord is one collision primitive of a body: a box, a sphere, a
// cylinder (which collides as a capsule: the segment of its local y axis from
// -half height to +half height swept by the radius) or a triangle mesh. It is
// placed by a frame relative to its body; a triangle mesh ignores its frame,
// because its vertices are world coordinates (the terrain pass wraps the
// terrain triangles near a body into one mesh geometry each sub-step).
//
// Every body embeds one more geometry, its BoundingGeometry: a box around all
// of the body's geometries, with the head of the body's geometry list, their
// number and the largest bounding radius among them. The narrow phase uses it
// for a coarse first test, the body for its bounding box.
//
// Geometries come from the simulation's GeometryRecord pool; the links at the
// end of the record chain them both in the pool and in their body's list.
// None of the operations checks its arguments.
#pragma once

#include <cstdint>

#include "rigidbody/geometry.h"
#include "rigidbody/math.h"

namespace rigidbody {

// Primitive types.
enum : int32_t {
    ConvexBox = 3,
    ConvexSphere = 4,
    ConvexCylinder = 5,
    ConvexTriangleMesh = 6,
};

struct GeometryRecord : ConvexGeometry {
    // The record behind a client's geometry (null for null).
    static GeometryRecord* Of(ConvexGeometry* g) { return static_cast<GeometryRecord*>(g); }

    // Shape data: box half sizes; sphere radius, radius squared; cylinder
    // radius, radius squared, half height.
    float shape[4] = {0.5f, 0.5f, 0.5f, 0.0f};
    PhysMatrix frame = PhysIdentityMatrix();
    int32_t type = ConvexBox;
    int32_t material = 0;
    PhysVector inertia;         // own moments of inertia about the centre
    PhysVector breakDirection;  // in the primitive's coordinates
    float mass = 1.0f;
    float breakThreshold = 0.0f;
    float breakShare = 0.5f;
    float breakSpare = 0.0f;
    int32_t breakMode = 0;  // 0 never breaks off
    // Triangle mesh data (type ConvexTriangleMesh): candidate triangle
    // indices, the triangle array and the world-space vertex array, all owned
    // by whoever answered the terrain query.
    const int32_t* meshIndices = nullptr;
    int32_t meshIndexCount = 0;
    const TerrainTriangle* meshTriangles = nullptr;
    int32_t meshTriangleCount = 0;
    const PhysVector* meshVertices = nullptr;
    // Pool and body-list links.
    GeometryRecord* next = nullptr;
    GeometryRecord* prev = nullptr;
    uint8_t inUse = 0;

    // Unit cube of mass 1 at the origin, material 0, no break-off; the mesh
    // pointers and the links are left alone.
    void Reset();
    // Box of full side lengths x, y, z (magnitudes; non-finite sizes refused).
    void MakeBox(float x, float y, float z);
    // Sphere of the given diameter.
    void MakeSphere(float diameter);
    // Capsule-colliding cylinder along local y of the given diameter and height.
    void MakeCylinder(float diameter, float height);
    // Copies the frame relative to the body.
    void SetLocalFrame(const PhysMatrix& f);
    // Stores the material index (0..255).
    void SetMaterialSlot(int32_t index);
    // Makes the geometry a triangle mesh over the given arrays (not copied).
    void MakeTriangleMesh(const int32_t* indices, int32_t indexCount, const TerrainTriangle* triangles,
                          int32_t triangleCount, const PhysVector* vertices);
    // Bounding radius about the parent's origin; 0 (with a message on the
    // standard error stream) for a mesh or an unknown type.
    float GetExtend() const;
    // Axis-aligned box in the parent's coordinates; writes nothing for a mesh.
    void ParentBounds(PhysVector& minimum, PhysVector& maximum) const;
    // Copies shape, frame, type, material, mass properties, break-off settings
    // and mesh data of another geometry (everything but the links).
    void CopyShapeFrom(const GeometryRecord& g);
};

// The bounding geometry a body embeds: a box plus the body's geometry list.
struct BoundingGeometry : GeometryRecord {
    GeometryRecord* first = nullptr;  // head of the body's geometry list
    int32_t count = 0;                // number of geometries in the list
    float largestExtent = 0.0f;       // largest GetExtend among them

    // Rebuilds the box around the geometries of the list (unchanged when the
    // list is empty; a copy of the geometry when it is a single box).
    void RebuildFromGeometries();
};

}  // namespace rigidbody
