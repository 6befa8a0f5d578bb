// Small vector helpers of the collision plug-in.
#pragma once
#include "graphics/gpcollision.h"

namespace gpcol {

inline GxV3d Sub(const GxV3d& a, const GxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline GxV3d Add(const GxV3d& a, const GxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline GxV3d Scale(const GxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const GxV3d& a, const GxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline GxV3d Cross(const GxV3d& a, const GxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Coordinate k (0 x, 1 y, 2 z).
inline float At(const GxV3d& v, int k) { return (&v.x)[k]; }
inline float& At(GxV3d& v, int k) { return (&v.x)[k]; }

}  // namespace gpcol
