// What the effect code adds to the library's vector operations
// (graphics/gxv3dops.h): a vector from three floats, and the unit vector the
// effects make by the reciprocal of the length.
#pragma once
#include <cmath>

#include "graphics/gxmath.h"
#include "graphics/gxv3dops.h"

namespace fxmath {
inline GxV3d V(const float p[3]) { return {p[0], p[1], p[2]}; }
// Unit vector by the reciprocal of the length; a zero vector stays zero.
inline GxV3d Unit(GxV3d a) {
    float l = GxV3dLength(a);
    return l > 0.0f ? GxV3dScale(a, 1.0f / l) : a;
}
}  // namespace fxmath
