// Bodies of the physics library, as a client sees them.
//
// A body is what a simulation moves or collides against:
//   - RigidBody: integrated by the simulation from mass, inertia, impulses
//     and contacts;
//   - AnimatedBody: placed by the client, never integrated; it moves rigid
//     bodies and is not moved by them.
// Both are SimBodies: they own a list of geometries given in the body's own
// frame, a collision class and a user pointer. Bodies come from the
// simulation's pools (PhysicsSimulation::NewRigidBody, NewAnimatedBody) and
// are given back with PhysicsSimulation::ReleaseBody; a pointer to a released
// body must not be used again. While in use a body is active (integrated and
// tested) or parked.
#pragma once

#include <cstdint>

#include "rigidbody/geometry.h"
#include "rigidbody/math.h"

namespace rigidbody {

struct BodyRecord;
struct RigidRecord;
struct AnimatedRecord;

class SimBody {
public:
    // Takes a geometry from the simulation's pool and appends it to the body's
    // list; null (and a log message) when the pool is empty.
    ConvexGeometry* AttachNewGeometry();
    // Restarts the geometry iterator at the first geometry.
    void RewindGeometries();
    // The iterator's geometry, then advances; null after the last.
    ConvexGeometry* NextGeometry();
    // Rebuilds the body's bounds from its geometries; call after changing them.
    void RefreshBounds();
    // Activates (nonzero) or parks (0) the body; hint (or null) speeds up the
    // broad-phase insertion.
    void SetActiveState(int32_t activate, SimBody* hint);
    // Stores the collision class; classes outside 0..63 are refused (false).
    bool SetCollisionClass(int32_t cls);
    // Stores the client's pointer (handed back in collision reports).
    void SetUserPointer(void* pointer);
    // Lets the body collide with bodies of its own ConstraintSet when both set it.
    void SetCollideInsideSet(int32_t flag);

    SimBody(const SimBody&) = delete;
    SimBody& operator=(const SimBody&) = delete;

protected:
    explicit SimBody(BodyRecord* record) : record_(record) {}
    ~SimBody() = default;

private:
    friend struct BodyRecord;
    BodyRecord* record_;
};

class RigidBody : public SimBody {
public:
    // Stores the mass and its reciprocal.
    void AssignMass(float m);
    // Diagonal inertia; the inverse keeps its old value when |det| < 1e-17.
    void AssignInertia(const PhysVector& diagonal);
    // Linear damping = |d|.
    void SetLinearDrag(float d);
    // Angular damping = |d|.
    void SetAngularDrag(float d);
    // Places the body and wakes it.
    void MoveTo(const PhysVector& position);
    // Sets the rotation rows, derives the quaternion, wakes the body.
    void Orient(const PhysMatrix3& rotation);
    // Copies the current transform out (w 0, 0, 0, 1 in the fourth column).
    void ReadPose(PhysMatrix* out);
    // v += J/m; wakes the body or its ConstraintSet.
    void ImpulseAtCenter(const PhysVector& impulse);
    // v += J/m and L += (p - x) x J at world point p; wakes the body.
    void ImpulseAtPoint(const PhysVector& impulse, const PhysVector& point);

private:
    friend struct RigidRecord;
    explicit RigidBody(BodyRecord* record) : SimBody(record) {}
    ~RigidBody() = default;
};

class AnimatedBody : public SimBody {
public:
    // Places the body (rotation rows, then the position); the next step
    // refreshes its world box.
    void SetTransform(const PhysMatrix& m);

private:
    friend struct AnimatedRecord;
    explicit AnimatedBody(BodyRecord* record) : SimBody(record) {}
    ~AnimatedBody() = default;
};

// Inertia diagonals (fourth component 0); each returns `out`.
// Box of full sides x, y, z: every axis 2 m L^2 / 3 with L the largest side.
PhysVector* BoxInertiaDiagonal(PhysVector* out, float x, float y, float z, float m);
// Solid sphere of diameter d: 0.4 m (d/2)^2 on every axis.
PhysVector* SphereInertiaDiagonal(PhysVector* out, float d, float m);
// Solid cylinder of diameter d and height h along y.
PhysVector* CylinderInertiaDiagonal(PhysVector* out, float d, float h, float m);

}  // namespace rigidbody
