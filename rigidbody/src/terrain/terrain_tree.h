// The simulation's own index of terrain triangles.
//
// Terrain never takes part in the collision tests whole: each sub-step the
// terrain pass asks which triangles lie near a body's world box and wraps the
// answer in a triangle-mesh geometry. The answer comes from the client's
// terrain-fetch callback when one is installed; otherwise from this tree.
//
// The tree is a quadtree over the x-z plane: every node has a box and up to
// four children; a node that holds triangle indices is a leaf of any query
// that reaches it. A simulation starts with an empty tree, which answers no
// query; Build fills it from a triangle soup (vertices and TerrainTriangle
// records are copied), Release empties it again.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/geometry_record.h"
#include "rigidbody/math.h"

namespace rigidbody {

struct TerrainQuadTree;

struct TerrainQuadTreeNode {
    TerrainQuadTree* owner = nullptr;
    int32_t level = 0;
    int32_t child[4] = {-1, -1, -1, -1};
    float range[3][2] = {{0, 0}, {0, 0}, {0, 0}};  // x, y, z: minimum, maximum
    std::vector<int32_t> triangles;                // indices into the tree's triangles

    // Stores the owner, level and box; empties the child slots.
    void Init(TerrainQuadTree* owner, int32_t level, const PhysVector& minimum, const PhysVector& maximum);
    // Closed-interval overlap with a box (touching counts).
    bool Overlaps(const PhysVector& minimum, const PhysVector& maximum) const;
    // Appends to out every node reached by the box that holds triangles.
    // Stops (returning false) when the sink refuses a node.
    bool Query(bool (*sink)(void* context, const TerrainQuadTreeNode* node), void* context, const PhysVector& minimum,
               const PhysVector& maximum, int32_t level) const;
};

struct TerrainQuadTree {
    std::vector<PhysVector> vertices;
    std::vector<TerrainTriangle> triangleArray;
    std::vector<TerrainQuadTreeNode> nodes;  // children of the root and below
    TerrainQuadTreeNode root;

    TerrainQuadTree();
    // Empties every array; the tree then answers no query.
    void Release();
    // Replaces the contents with the given triangles, split into four children
    // per node over x-z until a node holds at most leafSize triangles or the
    // depth limit is reached. Triangles naming a vertex outside the array are
    // dropped. Returns the number of triangles kept.
    int32_t Build(const PhysVector* vertexData, int32_t vertexCount, const TerrainTriangle* tris, int32_t triangleCount,
                  int32_t leafSize);

    // A stamp no triangle carries yet: one per query that merges node lists.
    uint32_t NextQueryStamp();
    // Marks the triangle as taken by the query of `stamp`; false when it was
    // already (or names no triangle of the tree).
    bool MarkSeen(int32_t triangle, uint32_t stamp);

private:
    std::vector<uint32_t> seenStamp;  // per triangle: the last query that took it
    uint32_t queryStamp = 0;
};

}  // namespace rigidbody
