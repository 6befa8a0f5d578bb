// Joints of the physics library, as a client sees them.
//
// A Constraint joins two bodies as a ball joint (kind ConstraintBall: one
// point of each body kept together, optional swing and twist limits) or a
// hinge (kind ConstraintHinge: the bodies only turn about the joint frame's y
// axis, optional angle limit). A new constraint is disabled and does nothing
// until SetEnabled(1); the first enabling computes its anchors from the joint
// frames, so place it first. Constraints come from
// PhysicsSimulation::NewConstraint and go back with ReleaseConstraint, which
// must come before the release of either body.
//
// Joint frames are 4x4 frames (rows x, y, z axes, then the origin). Limits are
// radians.
#pragma once

#include <cstdint>

#include "rigidbody/math.h"

namespace rigidbody {

enum : int32_t { ConstraintBall = 0, ConstraintHinge = 2 };

class Constraint {
public:
    // 0 ball joint, 2 hinge; other values are ignored.
    void SetKind(int32_t kind);
    // Joint frame relative to the second body (the world when it has none).
    void PlaceOnBodyB(const PhysMatrix& frame);
    // The game's name for PlaceOnBodyB: the same frame, held relative to the
    // second body given to NewConstraint; the other frame is unchanged.
    void PlaceOnBodyA(const PhysMatrix& frame);
    // Joint frame given in world space, expressed in both bodies' spaces at
    // their current poses.
    void PlaceInWorld(const PhysMatrix& frame);
    // Enables or disables; the first enabling computes the anchors and joins
    // the bodies' sets. False when the constraint could not be put into a set
    // (it is then not solved).
    bool SetEnabled(int32_t flag);
    // Solver passes wanted by this joint (-1: the default).
    void SetSolverPasses(int32_t count);
    // Bounds of the first limit (radians) and its switch.
    void SetLimitHigh(float a);
    void SetLimitLow(float a);
    void SetLimitOn(int32_t flag);
    // Symmetric twist bound of a ball joint and its switch.
    void SetSecondLimitLow(float a);
    void SetSecondLimitOn(int32_t flag);

protected:
    // Only the library makes constraints (the object is always one of its records).
    Constraint() = default;
    Constraint(const Constraint&) = default;
    Constraint& operator=(const Constraint&) = default;
    ~Constraint() = default;
};

}  // namespace rigidbody
