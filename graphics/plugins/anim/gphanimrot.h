// The rotation rows of a quaternion keyframe, shared by the scheme's apply
// callback and the hierarchy update (which converts inline): unnormalised,
// row-vector order, the same operations in both places.
#pragma once
#include "graphics/gtquat.h"

struct GpHAnimRotationRows {
    float m[3][3];  // right, up, at
};

inline GpHAnimRotationRows GpHAnimRotationOf(const GtQuaternion& q) {
    float x = q.x, y = q.y, z = q.z, w = q.w;
    return {{{1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w)},
             {2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w)},
             {2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y)}}};
}
