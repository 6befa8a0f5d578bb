// Internal helpers of rigid-body dynamics: quaternion arithmetic and the
// world-space inverse inertia.
#pragma once

#include "body/body_record.h"

namespace rigidbody {

// Unit quaternion (identity for a zero one).
PhysQuaternion NormaliseQuaternion(const PhysQuaternion& q);
// R^T I R: a body-space tensor turned into world space by rotation rows R.
PhysMatrix3 TensorToWorld(const PhysMatrix3& bodyTensor, const PhysVector rows[3]);
// Clears the force and torque accumulators, then runs the body's force hooks
// (each when its countdown has run out) and adds every hook's force and
// torque to its target (the body itself unless the hook names another).
void GatherHookForces(RigidRecord* body);
// Inverse of a 3x3 tensor by cofactors; false (out untouched) when |det| < 1e-17.
bool InvertTensor(const PhysMatrix3& m, PhysMatrix3* out);
// True when x, y and z are finite.
inline bool IsFinite3(const PhysVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace rigidbody
