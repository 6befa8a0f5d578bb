// A uniform grid over a level's collision triangles that answers whether a
// segment is blocked: the light baking and the visibility sets ask it.
#pragma once
#include <cstdint>
#include <vector>

#include "levelmesh.h"

namespace ks_level {

class RayGrid {
public:
    explicit RayGrid(const Mesh& mesh, float cell = 1.0f);

    // Does a triangle cross the segment from `a` to `b` (its ends left out by a hair)?
    bool Blocked(V3 a, V3 b) const;
    // Does a triangle lie on the ray from `a` along unit `dir` within `length`?
    bool Blocked(V3 a, V3 dir, float length) const;

private:
    bool HitsTriangle(uint32_t t, V3 o, V3 d, float tmax) const;

    std::vector<V3> m_Corners;  // three per triangle
    V3 m_Lo{}, m_Hi{};
    float m_Cell;
    int m_N[3] = {1, 1, 1};
    std::vector<uint32_t> m_Start;  // per cell: first index into m_Items; one more at the end
    std::vector<uint32_t> m_Items;
    mutable std::vector<uint32_t> m_Stamp;
    mutable uint32_t m_Query = 0;
};

}  // namespace ks_level
