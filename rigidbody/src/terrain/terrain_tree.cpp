// Terrain quadtree: construction, overlap test and query.
#include "terrain/terrain_tree.h"

#include <algorithm>
#include <cmath>

namespace rigidbody {

void TerrainQuadTreeNode::Init(TerrainQuadTree* o, int32_t lv, const PhysVector& mn, const PhysVector& mx) {
    owner = o;
    level = lv;
    range[0][0] = mn.x;
    range[0][1] = mx.x;
    range[1][0] = mn.y;
    range[1][1] = mx.y;
    range[2][0] = mn.z;
    range[2][1] = mx.z;
    // -1 marks an empty quadrant; 0 would name the first entry of the node array.
    for (int32_t& c : child) c = -1;
}

bool TerrainQuadTreeNode::Overlaps(const PhysVector& mn, const PhysVector& mx) const {
    // The strict comparisons keep flat terrain reachable: a level triangle's box has equal minimum
    // and maximum y, and a body box that ends at exactly that height still overlaps it.
    if (mn.y > range[1][1] || mx.y < range[1][0]) return false;
    if (mn.x > range[0][1] || mx.x < range[0][0]) return false;
    if (mn.z > range[2][1] || mx.z < range[2][0]) return false;
    return true;
}

bool TerrainQuadTreeNode::Query(bool (*sink)(void*, const TerrainQuadTreeNode*), void* context, const PhysVector& mn,
                                const PhysVector& mx, int32_t lv) const {
    // Each node's box encloses all triangles below it, so a miss prunes the whole subtree. It
    // returns true because false would end the entire query, siblings included.
    if (!Overlaps(mn, mx)) return true;
    // Split gives triangles only to nodes without children, so the descent ends here. The sink
    // receives the whole leaf; its triangles have not been tested against the box one by one.
    if (!triangles.empty()) return sink(context, this);
    // Children are indices into the owner's node array, reached through a plain pointer, so a
    // built tree has to stay at the address where it was built.
    const TerrainQuadTree* tree = owner;
    if (tree == nullptr) return true;
    for (int32_t c : child) {
        if (c < 0 || c >= int32_t(tree->nodes.size())) continue;
        if (!tree->nodes[size_t(c)].Query(sink, context, mn, mx, lv + 1)) return false;
    }
    return true;
}

// The zero box still overlaps a query touching the origin; the missing triangles and owner are
// what make that query end without calling the sink.
TerrainQuadTree::TerrainQuadTree() { root.Init(nullptr, 0, PhysVec(0, 0, 0), PhysVec(0, 0, 0)); }

void TerrainQuadTree::Release() {
    // Swapping with a temporary gives the memory back, whereas clear() would keep the capacity.
    std::vector<PhysVector>().swap(vertices);
    std::vector<TerrainTriangle>().swap(triangleArray);
    std::vector<TerrainQuadTreeNode>().swap(nodes);
    std::vector<int32_t>().swap(root.triangles);
    std::vector<uint32_t>().swap(seenStamp);
    queryStamp = 0;
    for (int32_t& c : root.child) c = -1;
}

uint32_t TerrainQuadTree::NextQueryStamp() {
    // Stamp 0 is reserved for triangles that were never taken. After 4294967295 the counter wraps
    // to 0, the marks are cleared and 1 is returned, so marks from the previous round cannot match
    // new stamps.
    if (++queryStamp == 0) {  // wrapped: forget every mark
        std::fill(seenStamp.begin(), seenStamp.end(), 0u);
        queryStamp = 1;
    }
    return queryStamp;
}

// Only the latest stamp is kept per triangle, so queries must not interleave: if 5 takes a
// triangle and then 6 does, 5 could take it again.
bool TerrainQuadTree::MarkSeen(int32_t triangle, uint32_t stamp) {
    if (triangle < 0 || size_t(triangle) >= seenStamp.size()) return false;
    if (seenStamp[size_t(triangle)] == stamp) return false;
    seenStamp[size_t(triangle)] = stamp;
    return true;
}

namespace {

struct Box {
    PhysVector mn, mx;
};

Box TriangleBox(const TerrainQuadTree& t, const TerrainTriangle& tri) {
    Box b;
    b.mn = b.mx = t.vertices[size_t(tri.vertex[0])];
    for (int k = 1; k < 3; ++k) {
        const PhysVector& v = t.vertices[size_t(tri.vertex[k])];
        b.mn = PhysVec(std::min(b.mn.x, v.x), std::min(b.mn.y, v.y), std::min(b.mn.z, v.z));
        b.mx = PhysVec(std::max(b.mx.x, v.x), std::max(b.mx.y, v.y), std::max(b.mx.z, v.z));
    }
    return b;
}

// The list must not be empty, as ids[0] seeds the box. Build returns early without ids and Split
// skips empty quadrants.
Box BoxOf(const TerrainQuadTree& t, const std::vector<int32_t>& ids) {
    Box b = TriangleBox(t, t.triangleArray[size_t(ids[0])]);
    for (int32_t id : ids) {
        Box c = TriangleBox(t, t.triangleArray[size_t(id)]);
        b.mn = PhysVec(std::min(b.mn.x, c.mn.x), std::min(b.mn.y, c.mn.y), std::min(b.mn.z, c.mn.z));
        b.mx = PhysVec(std::max(b.mx.x, c.mx.x), std::max(b.mx.y, c.mx.y), std::max(b.mx.z, c.mx.z));
    }
    return b;
}

// Fills node (by index, -1 for the root) with ids, splitting while needed.
void Split(TerrainQuadTree& t, int32_t nodeIndex, std::vector<int32_t> ids, int32_t level, int32_t leafSize) {
    // The box is fitted to whole triangles, not cut as a quarter of the parent's, so sibling boxes
    // may overlap while each triangle is stored in just one leaf.
    Box box = BoxOf(t, ids);
    TerrainQuadTreeNode* node = nodeIndex < 0 ? &t.root : &t.nodes[size_t(nodeIndex)];
    // The design leaves the root without an owner: its tree is never filled,
    // so the root has no children to find. A built root reaches its children
    // through the owner's node array like any other node, so it is given its
    // tree as owner here (the empty tree's root keeps none).
    node->Init(&t, level, box.mn, box.mx);
    // A node at level 12 keeps all its triangles even above leafSize, which bounds the recursion.
    if (int32_t(ids.size()) <= leafSize || level >= 12) {
        node->triangles = std::move(ids);
        return;
    }
    float cx = 0.5f * (box.mn.x + box.mx.x), cz = 0.5f * (box.mn.z + box.mx.z);
    std::vector<int32_t> part[4];
    for (int32_t id : ids) {
        Box b = TriangleBox(t, t.triangleArray[size_t(id)]);
        float mx = 0.5f * (b.mn.x + b.mx.x), mz = 0.5f * (b.mn.z + b.mx.z);
        // Bit 0 is the x side and bit 1 the z side. With cx = cz = 5, a centre at (7, 2) goes to
        // quadrant 1 and one at (5, 5) to 3, since ties go to the upper side.
        part[(mx >= cx ? 1 : 0) + (mz >= cz ? 2 : 0)].push_back(id);
    }
    int nonEmpty = 0;
    for (auto& p : part) nonEmpty += p.empty() ? 0 : 1;
    // One quadrant can also take everything when centres differ: x extents 0..10 and 8..10 give cx
    // 5 and centres 5 and 9. A child would then get the same list and box again, down to the depth
    // limit.
    if (nonEmpty <= 1) {  // cannot split further (all centres coincide)
        node->triangles = std::move(ids);
        return;
    }
    for (int q = 0; q < 4; ++q) {
        if (part[q].empty()) continue;
        int32_t idx = int32_t(t.nodes.size());
        t.nodes.emplace_back();
        // emplace_back may move the node array, so the pointer is fetched again before the child
        // index is stored.
        node = nodeIndex < 0 ? &t.root : &t.nodes[size_t(nodeIndex)];
        node->child[q] = idx;
        Split(t, idx, std::move(part[q]), level + 1, leafSize);
    }
}

}  // namespace

int32_t TerrainQuadTree::Build(const PhysVector* vertexData, int32_t vertexCount, const TerrainTriangle* tris,
                               int32_t triangleCount, int32_t leafSize) {
    // The old contents go first, so rejected input leaves an empty tree, and the arguments must
    // not point into this tree's own arrays.
    Release();
    if (vertexData == nullptr || tris == nullptr || vertexCount <= 0 || triangleCount <= 0) return 0;
    vertices.assign(vertexData, vertexData + vertexCount);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < triangleCount; ++i) {
        const TerrainTriangle& t = tris[i];
        bool ok = true;
        for (int k = 0; k < 3; ++k) ok = ok && t.vertex[k] >= 0 && t.vertex[k] < vertexCount;
        // Runs only once all three indices are known to be in range. Non-finite corners are
        // dropped too, as they would spoil the box comparisons.
        for (int k = 0; k < 3 && ok; ++k) {
            const PhysVector& v = vertexData[t.vertex[k]];
            ok = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
        }
        if (!ok) continue;
        // Ids count kept triangles, not input ones: if input 1 is dropped, input 2 becomes id 1.
        ids.push_back(int32_t(triangleArray.size()));
        triangleArray.push_back(t);
    }
    if (ids.empty()) return 0;
    seenStamp.assign(triangleArray.size(), 0u);
    Split(*this, -1, std::move(ids), 0, leafSize < 1 ? 1 : leafSize);
    return int32_t(triangleArray.size());
}

}  // namespace rigidbody
