// The triangles of a described level: the drawn world (every surface cut
// into small patches so that baked light can vary across it) and the
// collision world (whole faces), both with the level's materials.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "leveldesc.h"

namespace ks_level {

struct Vertex {
    V3 p, n;
    float u, v;
    // Where the vertex takes its baked light from: its position, or for a
    // corner of a patch that runs on under a solid, the nearest point of the
    // patch's surface outside the solid on the patch's side.
    V3 light;
};

struct Tri {
    uint32_t a, b, c;
    int32_t material;  // index into WorldMaterials()
};

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<Tri> tris;
};

// The world's materials: the description's, then those of the props.
struct WorldMaterial {
    std::string texture;
    float shine, bump;  // as a description's `material` line gives them
};
std::vector<WorldMaterial> WorldMaterials(const Level& level);

// The corners of a panel seen from its front (top-left, top-right,
// bottom-right, bottom-left), lifted `lift` metres off the surface it lies
// on, and its normal.
void PanelCorners(const Panel& p, float lift, V3 corners[4], V3* normal);

// The drawn world: patches no larger than the level's detail, buried parts
// left out, texture coordinates from world positions (or across a panel or
// a prop face once).
Mesh BuildRenderMesh(const Level& level);
// The collision world: whole faces, the props' boxes and prisms, a ramp over
// every stair, the closed doors and windows.
Mesh BuildCollisionMesh(const Level& level);

}  // namespace ks_level
