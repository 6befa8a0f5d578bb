// Light baked into the world's vertex colours: the sun where it is not in
// shadow, the sky's light less what nearby surfaces hide from a point
// (corners and undersides come out darker than open floor), light thrown
// back by the sunlit ground, and the level's lamps.
#pragma once
#include <cstdint>
#include <vector>

#include "leveldesc.h"
#include "levelmesh.h"
#include "raygrid.h"

namespace ks_level {

struct Rgba {
    uint8_t r, g, b, a;
};

// The unit vector toward the level's sun.
V3 SunDirection(const Level& level);

// One colour per vertex of the drawn mesh; `occluders` holds the collision triangles.
std::vector<Rgba> Bake(const Level& level, const Mesh& mesh, const RayGrid& occluders);

}  // namespace ks_level
