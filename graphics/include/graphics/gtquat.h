// Quaternion toolkit: rotations as unit quaternions for turning single bones.
//
// A quaternion is stored x, y, z (vector part) then w (scalar part); the
// rotation by angle phi about the unit axis n is (n sin(phi/2), cos(phi/2)).
// Angles at this interface are degrees. Errors are posted under the
// toolkit's id. Nothing is registered with the engine.
#pragma once
#include "graphics/gxmath.h"
#include "graphics/gxtypes.h"

enum { gtQUATTOOLKITID = 0x195 };

struct GtQuaternion {
    float x, y, z, w;
};

// How a new rotation R joins q in GtQuatApplyAxisAngle.
enum GtQuatCombine {
    gtQUATREPLACE = 0,  // q = R
    gtQUATPRE = 1,      // q = q (x) R
    gtQUATPOST = 2,     // q = R (x) q
};

// Hamilton product a (x) b.
GtQuaternion GtQuatMultiply(const GtQuaternion& a, const GtQuaternion& b);
// The quaternion of a rotation matrix (right, up, at rows). FALSE for a null pointer (nothing posted).
GxBool GtQuatSetFromMatrix(GtQuaternion* q, const GxMatrix* m);
// Combines q with the rotation of `degrees` about `axis` (made unit). q, or
// null: 0x80000016 for a null pointer, 0x80000003 for an unknown combine.
GtQuaternion* GtQuatApplyAxisAngle(GtQuaternion* q, const GxV3d* axis, float degrees, int32_t combine);
// Reads q back as a unit axis and an angle in 0..180 degrees (the axis flipped
// when needed). q, or null with 0x80000016 for a null pointer.
const GtQuaternion* GtQuatGetAxisAngle(const GtQuaternion* q, GxV3d* axis, float* degrees);
