// Direct3D state values as the renderer's GL calls take them.
#pragma once
#include <cstring>

#include "platform/d3d9_types.h"

namespace ksd3d {
namespace gl {

// A float render, stage or sampler state's bits as the float.
inline float FloatOfState(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// An ARGB colour as red, green, blue, alpha in 0..1.
inline void ColourOf(D3DCOLOR c, float out[4]) {
    out[0] = float((c >> 16) & 255) / 255.0f;
    out[1] = float((c >> 8) & 255) / 255.0f;
    out[2] = float(c & 255) / 255.0f;
    out[3] = float(c >> 24) / 255.0f;
}

}  // namespace gl
}  // namespace ksd3d
