// The terrain quadtree: overlap of closed boxes, queries, building.
#include <gtest/gtest.h>

#include <vector>

#include "terrain/terrain_tree.h"

using namespace rigidbody;

namespace {

// The context pointer carries the caller's vector; its type must match the cast here, since
// nothing checks it.
bool Collect(void* context, const TerrainQuadTreeNode* node) {
    static_cast<std::vector<const TerrainQuadTreeNode*>*>(context)->push_back(node);
    return true;
}

// Flattens the visited nodes into triangle ids. A node contributes its whole list, so the result
// can hold triangles that lie outside the box, and repeated ids are not removed.
std::vector<int32_t> Query(const TerrainQuadTree& t, PhysVector lo, PhysVector hi) {
    std::vector<const TerrainQuadTreeNode*> nodes;
    t.root.Query(Collect, &nodes, lo, hi, 0);
    std::vector<int32_t> ids;
    for (const TerrainQuadTreeNode* n : nodes) ids.insert(ids.end(), n->triangles.begin(), n->triangles.end());
    return ids;
}

// A grid of n x n cells of size 1 on y = 0, two triangles each.
void Grid(TerrainQuadTree& t, int n) {
    std::vector<PhysVector> v;
    std::vector<TerrainTriangle> tris;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) v.push_back(PhysVec(float(x), 0, float(z), 1));
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            // Rows hold n + 1 vertices, one more than the cells. For n = 16, cell x = 3, z = 5 has
            // a = 5 * 17 + 3 = 88, b = 89, c = 105 and d = 106. Both triangles wind so that their
            // normals point up.
            int a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            tris.push_back({{a, c, b}, 0, 0, 0});
            tris.push_back({{b, c, d}, 0, 0, 0});
        }
    t.Build(v.data(), int32_t(v.size()), tris.data(), int32_t(tris.size()), 4);
}

}  // namespace

TEST(TerrainQuadTree, EmptyTreeAnswersNothing) {
    TerrainQuadTree t;
    EXPECT_TRUE(Query(t, PhysVec(-1e6f, -1e6f, -1e6f), PhysVec(1e6f, 1e6f, 1e6f)).empty());
}

TEST(TerrainQuadTree, OverlapIsClosedOnEveryAxis) {
    TerrainQuadTreeNode n;
    n.Init(nullptr, 0, PhysVec(0, 0, 0), PhysVec(1, 1, 1));
    EXPECT_TRUE(n.Overlaps(PhysVec(1, 0, 0), PhysVec(2, 1, 1)));    // touching face
    EXPECT_TRUE(n.Overlaps(PhysVec(-1, 1, -1), PhysVec(0, 2, 0)));  // touching corner
    // The three misses each leave a gap on one axis only, x, then y, then z, so a skipped axis
    // test would show.
    EXPECT_FALSE(n.Overlaps(PhysVec(1.01f, 0, 0), PhysVec(2, 1, 1)));
    EXPECT_FALSE(n.Overlaps(PhysVec(0, -2, 0), PhysVec(1, -0.1f, 1)));
    EXPECT_FALSE(n.Overlaps(PhysVec(0, 0, 1.5f), PhysVec(1, 1, 2)));
}

TEST(TerrainQuadTree, QueriesReturnTheTrianglesUnderABoxOnly) {
    TerrainQuadTree t;
    Grid(t, 16);
    // 16 * 16 cells with two triangles each.
    EXPECT_EQ(t.triangleArray.size(), 512u);
    EXPECT_GT(t.nodes.size(), 4u);
    std::vector<int32_t> ids = Query(t, PhysVec(3.2f, -1, 5.2f), PhysVec(3.8f, 1, 5.8f));
    ASSERT_FALSE(ids.empty());
    // An upper bound, not an exact count, because whole nodes are returned; it shows that most of
    // the 512 triangles were passed over.
    EXPECT_LT(ids.size(), 64u);
    // Grid adds triangles cell by cell, so cell k owns ids 2k and 2k + 1: here cell 83 and id 166.
    int cell = 5 * 16 + 3;
    bool has = false;
    for (int32_t id : ids) has = has || id == 2 * cell;
    EXPECT_TRUE(has);
    EXPECT_TRUE(Query(t, PhysVec(3, 2, 3), PhysVec(4, 3, 4)).empty());  // above the ground
    EXPECT_TRUE(Query(t, PhysVec(20, -1, 20), PhysVec(21, 1, 21)).empty());
}

TEST(TerrainQuadTree, BuildDropsBadTrianglesAndReleaseEmpties) {
    TerrainQuadTree t;
    PhysVector v[3] = {PhysVec(0, 0, 0, 1), PhysVec(1, 0, 0, 1), PhysVec(0, 0, 1, 1)};
    // The second triangle names vertex 5 of an array of three, so Build keeps one triangle and
    // returns 1.
    TerrainTriangle tris[2] = {{{0, 2, 1}, 0, 0, 0}, {{0, 5, 1}, 0, 0, 0}};
    EXPECT_EQ(t.Build(v, 3, tris, 2, 4), 1);
    EXPECT_EQ(Query(t, PhysVec(0, -1, 0), PhysVec(1, 1, 1)).size(), 1u);
    t.Release();
    EXPECT_TRUE(t.triangleArray.empty());
    EXPECT_TRUE(Query(t, PhysVec(0, -1, 0), PhysVec(1, 1, 1)).empty());
}
