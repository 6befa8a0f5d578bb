// Walks of one collision tree with line, sphere and box probes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <limits>
#include <xmmintrin.h>
#include "graphics/gpcollision.h"
#include "graphics/gxmemory.h"
#include "plugins/collision/gpcolmath.h"
#include "plugins/collision/gpcolwalk.h"

namespace gpcol {
namespace {

constexpr float kInnerSphereBox = 0.57f;  // the cube inside a sphere: half side r / sqrt(3), rounded down
constexpr float kLineTolerance = 1e-6f;

// A child reference on a walk's stack: a node index, or a leaf {count, first}.
struct Child {
    uint8_t type;  // 0xFF node, else leaf count
    uint16_t index;
};

// A tree without nodes is one leaf of all its triangles (at most a leaf's size, as validation and the builder keep it).
Child Root(const GpCollisionSplitTree* t) {
    if (t->numNodes == 0) return {static_cast<uint8_t>(std::min<int32_t>(t->numTriangles, gpCOLLTREEMAXLEAF)), 0};
    return {static_cast<uint8_t>(gpCOLLTREECHILDNODE), 0};
}

Child Of(const GpCollisionTreeHalf& h) { return {h.type, h.index}; }

struct Hitter {
    const TriangleSet& set;
    Report report;
    void* context;

    int32_t Owner(int32_t p) const { return set.tree && set.tree->map ? set.tree->map[p] : p; }

    // Fills the hit record of the owner's triangle i; false for a triangle whose indices are out of range.
    bool Fill(int32_t i, GpCollisionTriangleHit* hit) const {
        if (i < 0 || i >= set.numTriangles) return false;
        const uint16_t* t = static_cast<const uint16_t*>(set.triangles) + 4 * i;
        if (t[0] >= set.numVertices || t[1] >= set.numVertices || t[2] >= set.numVertices) return false;
        const GxV3d* v0 = &set.positions[t[0]];
        const GxV3d* v1 = &set.positions[t[1]];
        const GxV3d* v2 = &set.positions[t[2]];
        GxV3d n = GxV3dCross(GxV3dSub(*v1, *v0), GxV3dSub(*v2, *v0));
        hit->normal = GxV3dScale(n, GxTableInvSqrt(GxV3dDot(n, n)));
        hit->point = *v0;
        hit->index = i;
        hit->vertices[0] = v0;
        hit->vertices[1] = v1;
        hit->vertices[2] = v2;
        return true;
    }

    bool Line(int32_t i, const GxV3d& s, const GxV3d& d) const {
        // The test first: most candidates miss, and only a hit needs its record.
        if (i < 0 || i >= set.numTriangles) return true;
        const uint16_t* t = static_cast<const uint16_t*>(set.triangles) + 4 * i;
        if (t[0] >= set.numVertices || t[1] >= set.numVertices || t[2] >= set.numVertices) return true;
        float param;
        if (!GpCollisionLineTriangleTest(&s, &d, &set.positions[t[0]], &set.positions[t[1]], &set.positions[t[2]],
                                         &param))
            return true;
        GpCollisionTriangleHit hit;
        Fill(i, &hit);
        return report(context, &hit, param);
    }

    // The owner's triangle i's corners; false for a triangle whose indices are out of range.
    bool Corners(int32_t i, const GxV3d* v[3]) const {
        if (i < 0 || i >= set.numTriangles) return false;
        const uint16_t* t = static_cast<const uint16_t*>(set.triangles) + 4 * i;
        if (t[0] >= set.numVertices || t[1] >= set.numVertices || t[2] >= set.numVertices) return false;
        for (int k = 0; k < 3; ++k) v[k] = &set.positions[t[k]];
        return true;
    }

    bool Sphere(int32_t i, const GxSphere& sp, bool test) const {
        GpCollisionTriangleHit hit;
        float dist;
        if (test) {
            // The test first: most candidates miss, and a hit takes the test's normal, so the record's own
            // normal is never needed.
            const GxV3d* v[3];
            if (!Corners(i, v)) return true;
            GxV3d n;
            if (!GpCollisionSphereTriangleTest(&sp, v[0], v[1], v[2], &n, &dist)) return true;
            hit.normal = n;
            hit.point = *v[0];
            hit.index = i;
            for (int k = 0; k < 3; ++k) hit.vertices[k] = v[k];
        } else {
            if (!Fill(i, &hit)) return true;
            dist = GxV3dDot(hit.normal, GxV3dSub(sp.center, *hit.vertices[0]));
        }
        return report(context, &hit, sp.radius != 0.0f ? dist / sp.radius : 0.0f);
    }

    bool Box(int32_t i, const GxBoundBox& b, bool test) const {
        GpCollisionTriangleHit hit;
        if (test) {
            const GxV3d* v[3];
            if (!Corners(i, v) || !GpCollisionBoxTriangleTest(&b, v[0], v[1], v[2])) return true;
        }
        if (!Fill(i, &hit)) return true;
        return report(context, &hit, 0.0f);
    }
};

// The contiguous run of positions under a child.
void Run(const GpCollisionSplitTree* t, Child c, int32_t* first, int32_t* end) {
    Child l = c, r = c;
    for (int guard = 0; l.type == gpCOLLTREECHILDNODE && guard <= gpCOLLTREEMAXDEPTH; ++guard)
        l = Of(t->nodes[l.index].half[0]);
    for (int guard = 0; r.type == gpCOLLTREECHILDNODE && guard <= gpCOLLTREEMAXDEPTH; ++guard)
        r = Of(t->nodes[r.index].half[1]);
    *first = l.type == gpCOLLTREECHILDNODE ? 0 : l.index;
    *end = r.type == gpCOLLTREECHILDNODE ? 0 : r.index + r.type;
}

// Box walk with the containment mask; `leaf` tests one position (test flag:
// the mask was not 0). Used by boxes and spheres.
template <class Leaf>
bool MaskedWalk(const GpCollisionSplitTree* t, const GxBoundBox& walkBox, const GxBoundBox& maskBox, Leaf leaf) {
    struct Entry {
        Child c;
        uint8_t mask;
    };
    uint8_t mask = 0;
    for (int a = 0; a < 3; ++a) {
        if (At(t->box.inf, a) < At(maskBox.inf, a)) mask |= static_cast<uint8_t>(1 << (2 * a));
        if (At(t->box.sup, a) > At(maskBox.sup, a)) mask |= static_cast<uint8_t>(2 << (2 * a));
    }
    Entry stack[gpCOLLTREESTACK];
    int top = 0;
    stack[top++] = {Root(t), mask};
    while (top > 0) {
        Entry e = stack[--top];
        if (e.mask == 0) {
            int32_t first, end;
            Run(t, e.c, &first, &end);
            for (int32_t p = first; p < end && p < t->numTriangles; ++p)
                if (!leaf(p, false)) return false;
            continue;
        }
        if (e.c.type != gpCOLLTREECHILDNODE) {
            for (int32_t p = e.c.index; p < e.c.index + e.c.type && p < t->numTriangles; ++p)
                if (!leaf(p, true)) return false;
            continue;
        }
        const GpCollisionTreeNode& n = t->nodes[e.c.index];
        int a = (n.half[0].axis & 0x0C) >> 2;
        float L = n.half[0].value, R = n.half[1].value;
        bool left = true, right = true;
        if (At(walkBox.sup, a) < R)
            right = false;
        else if (!(At(walkBox.inf, a) <= L))
            left = false;
        uint8_t lm = e.mask, rm = e.mask;
        if (left && right) {
            if (At(maskBox.sup, a) >= L) lm &= static_cast<uint8_t>(~(2 << (2 * a)));
            if (At(maskBox.inf, a) <= R) rm &= static_cast<uint8_t>(~(1 << (2 * a)));
        }
        // Bounds-checked: a validated tree never needs more than its depth + 1 entries.
        if (right && top < gpCOLLTREESTACK) stack[top++] = {Of(n.half[1]), rm};
        if (left && top < gpCOLLTREESTACK) stack[top++] = {Of(n.half[0]), lm};
    }
    return true;
}

}  // namespace

GxV3d LineTolerance(const GxV3d& s, const GxV3d& e) {
    return {kLineTolerance * std::max(std::fabs(s.x), std::fabs(e.x)),
            kLineTolerance * std::max(std::fabs(s.y), std::fabs(e.y)),
            kLineTolerance * std::max(std::fabs(s.z), std::fabs(e.z))};
}

float BoxDistance2(const GxBoundBox& b, const GxV3d& c) {
    float d2 = 0.0f;
    for (int a = 0; a < 3; ++a) {
        float lo = At(b.inf, a), hi = At(b.sup, a), x = At(c, a);
        float d = lo > x ? lo - x : (x > hi ? x - hi : 0.0f);
        d2 += d * d;
    }
    return d2;
}

bool BoxesOverlap(const GxBoundBox& a, const GxBoundBox& b) {
    return a.inf.x <= b.sup.x && a.inf.y <= b.sup.y && a.inf.z <= b.sup.z && a.sup.x >= b.inf.x && a.sup.y >= b.inf.y &&
           a.sup.z >= b.inf.z;
}

namespace {

// The walk data's block: what it was made from, then the stream (64-byte aligned).
struct WalkBlock {
    const GxV3d* positions;
    const void* triangles;
    const uint16_t* map;
    int32_t numTriangles, numVertices, count;
    LineWalkData data;
};

constexpr uint32_t kHintPrepared = gxHINTOBJECT | 0x2C;
constexpr float kEmptyInf = 3.4028235e38f;

struct Box6 {
    float lo[3], hi[3];
    bool Empty() const { return !(lo[0] <= hi[0]); }
    void Add(const Box6& b) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], b.lo[a]);
            hi[a] = std::max(hi[a], b.hi[a]);
        }
    }
};
Box6 EmptyBox() { return {{kEmptyInf, kEmptyInf, kEmptyInf}, {-kEmptyInf, -kEmptyInf, -kEmptyInf}}; }

// Makes the walk stream of a tree: wide nodes in preorder, left first (the order a line positive on every axis
// walks them), each followed by its leaves' triangles.
struct WideBuilder {
    const GpCollisionSplitTree* t;
    const std::vector<PreparedTriangle>& tri;  // by tree position
    std::vector<uint8_t> stream;
    int32_t made = 0;

    // Box of the triangles under a child (a triangle without edges is never met and adds nothing).
    Box6 BoxOf(const GpCollisionTreeHalf& h, int depth) const {
        Box6 b = EmptyBox();
        if (h.type != gpCOLLTREECHILDNODE) {
            int32_t end = std::min<int32_t>(h.index + h.type, t->numTriangles);
            for (int32_t p = h.index; p < end; ++p) {
                const PreparedTriangle& q = tri[p];
                if (CornerOrder(q.p[0], q.p[1]) == 0 && CornerOrder(q.p[0], q.p[2]) == 0) continue;
                for (int a = 0; a < 3; ++a) {
                    float v = At(q.p[0], a), x = At(q.p[1], a), y = At(q.p[2], a);
                    b.lo[a] = std::min(b.lo[a], std::min(v, std::min(x, y)));
                    b.hi[a] = std::max(b.hi[a], std::max(v, std::max(x, y)));
                }
            }
            return b;
        }
        if (h.index >= t->numNodes || depth > gpCOLLTREEMAXDEPTH) return b;
        const GpCollisionTreeNode& n = t->nodes[h.index];
        b = BoxOf(n.half[0], depth + 1);
        b.Add(BoxOf(n.half[1], depth + 1));
        return b;
    }

    void Pad() { stream.resize((stream.size() + 63) & ~size_t(63), 0); }

    // Triangle positions under a child.
    int32_t Size(const GpCollisionTreeHalf& h, int depth) const {
        if (h.type != gpCOLLTREECHILDNODE) return h.type;
        if (h.index >= t->numNodes || depth > gpCOLLTREEMAXDEPTH) return 0;
        const GpCollisionTreeNode& n = t->nodes[h.index];
        return Size(n.half[0], depth + 1) + Size(n.half[1], depth + 1);
    }

    // One wide node's cut of the tree: its slots (children of the splits it holds, left first), their depths,
    // and the splits it holds.
    struct Cut {
        const GpCollisionTreeHalf* slot[kWideSlots];
        int depth[kWideSlots];
        int count = 0;
        int32_t held[kWideSlots];
        int numHeld = 0;
        bool Holds(const GpCollisionTreeHalf& h) const {
            if (h.type != gpCOLLTREECHILDNODE) return false;
            for (int k = 0; k < numHeld; ++k)
                if (held[k] == h.index) return true;
            return false;
        }
    };

    // Appends to seq the cut's slots under `h` in the walk's order for a direction positive on the axes of mask m:
    // at each split the left side first when the direction is positive on its axis, else the right side first.
    void Order(const Cut& cut, const GpCollisionTreeHalf& h, int m, int* seq, int* len) const {
        if (cut.Holds(h)) {
            const GpCollisionTreeNode& n = t->nodes[h.index];
            int first = (m >> ((n.half[0].axis & 0x0C) >> 2)) & 1 ? 0 : 1;
            Order(cut, n.half[first], m, seq, len);
            Order(cut, n.half[1 - first], m, seq, len);
            return;
        }
        for (int k = 0; k < cut.count; ++k)
            if (cut.slot[k] == &h) seq[(*len)++] = k;
    }

    // Appends the wide node of binary node i, its leaves' triangles and its subtrees; its slot reference.
    int32_t Make(int32_t i, int depth) {
        ++made;
        size_t at = stream.size();
        stream.resize(at + sizeof(WideNode), 0);
        WideNode w;
        // The splits held: starting from node i, the slot with the most triangles under it opens until the
        // node is full (so every wide node but those near the leaves holds its eight subtrees).
        Cut cut;
        cut.held[cut.numHeld++] = i;
        const GpCollisionTreeNode& top = t->nodes[i];
        cut.slot[0] = &top.half[0];
        cut.slot[1] = &top.half[1];
        cut.depth[0] = cut.depth[1] = depth + 1;
        cut.count = 2;
        while (cut.count < kWideSlots) {
            int best = -1;
            int32_t bestSize = 0;
            for (int k = 0; k < cut.count; ++k) {
                const GpCollisionTreeHalf& h = *cut.slot[k];
                // Past a tree's limits (validation refuses such trees) a subtree stays closed.
                if (h.type != gpCOLLTREECHILDNODE || h.index >= t->numNodes || cut.depth[k] > gpCOLLTREEMAXDEPTH)
                    continue;
                int32_t size = Size(h, cut.depth[k]);
                if (best < 0 || size > bestSize) {
                    best = k;
                    bestSize = size;
                }
            }
            if (best < 0) break;
            const GpCollisionTreeNode& n = t->nodes[cut.slot[best]->index];
            cut.held[cut.numHeld++] = cut.slot[best]->index;
            int d = cut.depth[best] + 1;
            for (int k = cut.count; k > best + 1; --k) {
                cut.slot[k] = cut.slot[k - 1];
                cut.depth[k] = cut.depth[k - 1];
            }
            cut.slot[best] = &n.half[0];
            cut.slot[best + 1] = &n.half[1];
            cut.depth[best] = cut.depth[best + 1] = d;
            ++cut.count;
        }
        int count = cut.count;
        GpCollisionTreeHalf slots[kWideSlots];
        for (int k = 0; k < count; ++k) slots[k] = *cut.slot[k];
        for (int k = 0; k < kWideSlots; ++k) {
            Box6 b = k < count ? BoxOf(slots[k], cut.depth[k]) : EmptyBox();
            for (int a = 0; a < 3; ++a) {
                // Every triangle here is no larger than the box: the segment test accepts points up to
                // twice the margin of its extent beyond it; doubled against rounding.
                float grow = b.Empty() ? 0.0f : 4.0f * kLineEdgeMargin * (b.hi[a] - b.lo[a]);
                w.box[a][k] = b.Empty() ? kEmptyInf : b.lo[a] - grow;
                w.box[3 + a][k] = b.Empty() ? -kEmptyInf : b.hi[a] + grow;
            }
            w.slot[k] = 0;
        }
        // Slot orders; unused slots come last.
        for (int m = 0; m < 8; ++m) {
            int seq[kWideSlots], len = 0;
            GpCollisionTreeHalf root = {0, gpCOLLTREECHILDNODE, static_cast<uint16_t>(i), 0.0f};
            Order(cut, root, m, seq, &len);
            for (int k = count; k < kWideSlots; ++k) seq[len++] = k;
            uint32_t o = 0;
            for (int j = 0; j < kWideSlots; ++j) o |= static_cast<uint32_t>(seq[j]) << (3 * j);
            w.order[m] = o;
        }
        // The leaves' triangles right after the node.
        for (int k = 0; k < count; ++k) {
            const GpCollisionTreeHalf& c = slots[k];
            if (c.type == gpCOLLTREECHILDNODE) continue;
            int32_t first = std::min<int32_t>(c.index, t->numTriangles);
            int32_t end = std::min<int32_t>(c.index + c.type, t->numTriangles);
            size_t off = stream.size();
            stream.resize(off + sizeof(PreparedTriangle) * static_cast<size_t>(end - first));
            if (end > first)
                std::memcpy(&stream[off], &tri[first], sizeof(PreparedTriangle) * static_cast<size_t>(end - first));
            w.slot[k] = -1 - static_cast<int32_t>((off / 4) | static_cast<size_t>(end - first) << 22);
        }
        Pad();
        int32_t lines = static_cast<int32_t>(std::min<size_t>((stream.size() - at) / 64, 15));
        for (int k = 0; k < count; ++k) {
            const GpCollisionTreeHalf& c = slots[k];
            if (c.type != gpCOLLTREECHILDNODE) continue;
            if (c.index < t->numNodes && cut.depth[k] <= gpCOLLTREEMAXDEPTH) {
                w.slot[k] = Make(c.index, cut.depth[k]);
            } else {
                for (int a = 0; a < 3; ++a) {
                    w.box[a][k] = kEmptyInf;
                    w.box[3 + a][k] = -kEmptyInf;
                }
            }
        }
        std::memcpy(&stream[at], &w, sizeof(w));
        return static_cast<int32_t>(at / 64) | lines << 20;
    }
};

}  // namespace

const LineWalkData* LineWalkDataOf(const TriangleSet& set) {
    const GpCollisionSplitTree* t = set.tree;
    if (!t) return nullptr;
    void** slot = PreparedSlot(t);
    auto* wb = static_cast<WalkBlock*>(*slot);
    if (wb && wb->positions == set.positions && wb->triangles == set.triangles && wb->map == t->map &&
        wb->numTriangles == set.numTriangles && wb->numVertices == set.numVertices && wb->count == t->numTriangles)
        return &wb->data;
    GxEngineFreeMemory(wb);
    *slot = nullptr;
    size_t count = t->numTriangles;
    // The block is asked for first, as large as the stream can grow (each wide node holds at least one split and
    // its padding, the leaves hold each position once), and cut to the stream once it is made: without memory
    // nothing is made (a query then walks the splits, and the next asks again).
    const size_t bound = count * sizeof(PreparedTriangle) +
                         (t->numNodes > 0 ? static_cast<size_t>(t->numNodes) * (sizeof(WideNode) + 63) + 63 : 0);
    wb = static_cast<WalkBlock*>(GxEngineMalloc(sizeof(WalkBlock) + 63 + bound, kHintPrepared));
    if (!wb) return nullptr;
    std::vector<PreparedTriangle> tri(count);
    const GxV3d zero = {0.0f, 0.0f, 0.0f};
    for (size_t p = 0; p < count; ++p) {
        int32_t i = t->map ? t->map[p] : static_cast<int32_t>(p);
        const uint16_t* v = static_cast<const uint16_t*>(set.triangles) + 4 * static_cast<size_t>(i);
        if (i >= set.numTriangles || v[0] >= set.numVertices || v[1] >= set.numVertices || v[2] >= set.numVertices) {
            tri[p] = {{zero, zero, zero}, 0, {0, 0, 0}};
            continue;
        }
        const GxV3d* c[3] = {&set.positions[v[0]], &set.positions[v[1]], &set.positions[v[2]]};
        const int f = FirstCorner(*c[0], *c[1], *c[2]);
        tri[p] = {{*c[f], *c[(f + 1) % 3], *c[(f + 2) % 3]}, static_cast<uint16_t>(i), {v[0], v[1], v[2]}};
    }
    WideBuilder builder{t, tri, {}};
    if (t->numNodes > 0) {
        // One block for the whole stream (a stream grown node by node copied itself over and over).
        builder.stream.reserve(bound);
        builder.Make(0, 0);
    } else {
        builder.stream.resize(count * sizeof(PreparedTriangle));
        if (count) std::memcpy(builder.stream.data(), tri.data(), count * sizeof(PreparedTriangle));
    }
    const std::vector<uint8_t>& stream = builder.stream;
    // Leaf references reach 16 MB of walk data (a tree several times larger than any the builder makes from
    // 65,535 triangles); beyond that the walk data is kept empty and the walk takes the splits themselves.
    bool fits = stream.size() <= (size_t(1) << 22) * 4;
    const size_t used = sizeof(WalkBlock) + 63 + (fits ? stream.size() : 0);
    if (used < sizeof(WalkBlock) + 63 + bound) {
        // A block that cannot be cut stays as it is.
        if (void* cut = GxEngineRealloc(wb, used, kHintPrepared)) wb = static_cast<WalkBlock*>(cut);
    }
    auto* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(wb + 1) + 63) & ~uintptr_t(63));
    if (fits && !stream.empty()) std::memcpy(at, stream.data(), stream.size());
    *wb = {set.positions,
           set.triangles,
           t->map,
           set.numTriangles,
           set.numVertices,
           t->numTriangles,
           {fits ? at : nullptr, fits ? builder.made : 0}};
    *slot = wb;
    return &wb->data;
}

LineRay MakeLineRay(const GxV3d& s, const GxV3d& e) {
    GxV3d d = GxV3dSub(e, s);
    GxV3d invD = {d.x != 0.0f ? 1.0f / d.x : 0.0f, d.y != 0.0f ? 1.0f / d.y : 0.0f, d.z != 0.0f ? 1.0f / d.z : 0.0f};
    GxV3d tol = LineTolerance(s, e);
    const float inf = std::numeric_limits<float>::infinity();
    GxV3d boxInv = {d.x != 0.0f ? invD.x : inf, d.y != 0.0f ? invD.y : inf, d.z != 0.0f ? invD.z : inf};
    GxV3d reach = {tol.x + 2.0f * kLineEdgeMargin * std::fabs(d.x), tol.y + 2.0f * kLineEdgeMargin * std::fabs(d.y),
                   tol.z + 2.0f * kLineEdgeMargin * std::fabs(d.z)};
    int signs = (d.x > 0.0f ? 1 : 0) | (d.y > 0.0f ? 2 : 0) | (d.z > 0.0f ? 4 : 0);
    return {s, e, d, invD, tol, boxInv, reach, signs};
}

namespace {

// Reports the hit of the segment on the prepared triangle at tree position p; false when the callback stops.
inline bool LeafHit(const TriangleSet& set, const PreparedTriangle& tri, float param, Report report, void* context) {
    // The record from the owner's arrays: its triangle, vertex pointers, normal and point.
    GpCollisionTriangleHit hit;
    for (int k = 0; k < 3; ++k) hit.vertices[k] = &set.positions[tri.v[k]];
    const GxV3d& v0 = *hit.vertices[0];
    GxV3d nrm = GxV3dCross(GxV3dSub(*hit.vertices[1], v0), GxV3dSub(*hit.vertices[2], v0));
    hit.normal = GxV3dScale(nrm, GxTableInvSqrt(GxV3dDot(nrm, nrm)));
    hit.point = v0;
    hit.index = tri.owner;
    return report(context, &hit, param);
}

// A leaf's prepared triangles, in order.
inline bool LeafTriangles(const TriangleSet& set, const PreparedTriangle* tri, int32_t count, const LineRay& ray,
                          Report report, void* context) {
    for (int32_t k = 0; k < count; ++k) {
        float param;
        if (LineMeetsTriangle(ray.s, ray.d, tri[k].p[0], tri[k].p[1], tri[k].p[2], &param) &&
            !LeafHit(set, tri[k], param, report, context))
            return false;
    }
    return true;
}

// The walk over the wide nodes: the subtrees whose widened boxes the segment's stretch [t0, t1] meets, in the
// tree walk's order (so the leaves and the hits come as that walk gives them; it only visits fewer leaves).
bool WideWalk(const TriangleSet& set, const LineWalkData& data, const LineRay& ray, float t0, float t1, Report report,
              void* context) {
    const uint8_t* stream = data.stream;
    // Per axis the near and far box planes and the origins they are measured from (each moved by the reach).
    int nearRow[3], farRow[3];
    __m128 oNear[3], oFar[3], inv[3];
    for (int a = 0; a < 3; ++a) {
        bool up = !(At(ray.d, a) < 0.0f);
        nearRow[a] = up ? a : 3 + a;
        farRow[a] = up ? 3 + a : a;
        float s = At(ray.s, a), r = At(ray.reach, a);
        oNear[a] = _mm_set1_ps(up ? s + r : s - r);
        oFar[a] = _mm_set1_ps(up ? s - r : s + r);
        inv[a] = _mm_set1_ps(At(ray.boxInv, a));
    }
    const __m128 lo = _mm_set1_ps(t0), hi = _mm_set1_ps(t1);
    const int signs = ray.signs;
    // Subtrees visited later wait on the stack; the first is taken at once. A wide node pushes at most seven and
    // holds at least one split of every path through it, so a validated tree needs at most seven a level.
    constexpr int kStack = (kWideSlots - 1) * (gpCOLLTREEMAXDEPTH + 1) + 1;
    int32_t stack[kStack];
    int top = 0;
    int32_t ref = 0;
    // A walk enters each node and leaf at most once: that many steps end it whatever the line is.
    for (int64_t steps = int64_t(data.numWide) * (kWideSlots + 1) + 1; steps > 0; --steps) {
        if (ref >= 0) {
            const auto& w = *reinterpret_cast<const WideNode*>(stream + 64 * static_cast<size_t>(ref & 0xFFFFF));
            int mask = 0;
            for (int half = 0; half < kWideSlots / 4; ++half) {
                __m128 tn = lo, tf = hi;
                for (int a = 0; a < 3; ++a) {
                    // A plane through the origin on an axis the segment does not move along gives 0 x infinity:
                    // the NaN leaves the bound as it was (max and min return their second operand then).
                    tn = _mm_max_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(&w.box[nearRow[a]][4 * half]), oNear[a]), inv[a]),
                                    tn);
                    tf = _mm_min_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(&w.box[farRow[a]][4 * half]), oFar[a]), inv[a]),
                                    tf);
                }
                mask |= _mm_movemask_ps(_mm_cmple_ps(tn, tf)) << (4 * half);
            }
            if (mask) {
                int32_t next[kWideSlots];
                int n = 0;
                uint32_t order = w.order[signs];
                for (int left = mask; left; order >>= 3) {
                    int k = order & 7;
                    if ((left >> k) & 1) {
                        // An unused slot (0: the root is no one's child) holds nothing; only a line whose arithmetic
                        // fails (NaN) gets past its empty box.
                        if (w.slot[k] != 0) next[n++] = w.slot[k];
                        left &= ~(1 << k);
                    }
                }
                // A subtree's node and its leaves' triangles are asked for at once, and the later subtrees'
                // arrive while the first is walked.
                for (int j = 0; j < n; ++j) {
                    if (next[j] < 0) continue;
                    const uint8_t* at = stream + 64 * static_cast<size_t>(next[j] & 0xFFFFF);
                    for (int l = next[j] >> 20; l > 0; --l, at += 64)
                        _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
                }
                for (int j = n - 1; j > 0; --j)
                    if (top < kStack) stack[top++] = next[j];
                if (n > 0) {
                    ref = next[0];
                    continue;
                }
            }
        } else {
            int32_t code = -1 - ref;
            const auto* tri =
                reinterpret_cast<const PreparedTriangle*>(stream + 4 * static_cast<size_t>(code & 0x3FFFFF));
            if (!LeafTriangles(set, tri, code >> 22, ray, report, context)) return false;
        }
        if (top == 0) return true;
        ref = stack[--top];
    }
    return true;
}

// The tree walk from [t0, t1] with the split tolerance `tol`.
bool RayTriangles(const TriangleSet& set, const LineRay& ray, const GxV3d& tol, float t0, float t1, Report report,
                  void* context) {
    // A line with a coordinate or a length that is no finite number meets nothing (and its walk's arithmetic
    // would decide nothing).
    if (!LineRayFinite(ray)) return true;
    Hitter h{set, report, context};
    const GxV3d &s = ray.s, &d = ray.d, &invD = ray.invD;
    const GpCollisionSplitTree* t = set.tree;
    if (!t) {
        for (int32_t i = 0; i < set.numTriangles; ++i)
            if (!h.Line(i, s, d)) return false;
        return true;
    }
    const LineWalkData* data = LineWalkDataOf(set);
    if (data && data->stream) {
        if (data->numWide > 0) return WideWalk(set, *data, ray, t0, t1, report, context);
        return LeafTriangles(set, reinterpret_cast<const PreparedTriangle*>(data->stream), Root(t).type, ray, report,
                             context);
    }
    // Without memory for the walk data, or with a tree too large for it: the splits themselves, testing the
    // owner's triangles.
    const GpCollisionTreeNode* nodes = t->nodes;
    const int32_t positions = t->numTriangles;
    // Children visited second wait on the stack; the first is taken at once.
    struct Entry {
        Child c;
        float t0, t1;
    };
    Entry stack[gpCOLLTREESTACK];
    int top = 0;
    Entry en = {Root(t), t0, t1};
    for (;;) {
        if (en.c.type != gpCOLLTREECHILDNODE) {
            int32_t end = std::min<int32_t>(en.c.index + en.c.type, positions);
            for (int32_t p = en.c.index; p < end; ++p)
                if (!h.Line(h.Owner(p), s, d)) return false;
            if (top == 0) return true;
            en = stack[--top];
            continue;
        }
        const GpCollisionTreeNode& n = nodes[en.c.index];
        Entry left = {Of(n.half[0]), en.t0, en.t1}, right = {Of(n.half[1]), en.t0, en.t1};
        int a = (n.half[0].axis & 0x0C) >> 2;
        LineStep st = StepLine(s, d, invD, tol, a, n.half[0].value, n.half[1].value, en.t0, en.t1);
        left.t0 = st.lt0;
        left.t1 = st.lt1;
        right.t0 = st.rt0;
        right.t1 = st.rt1;
        if (st.visit == 3) {
            // Bounds-checked: a validated tree never needs more than its depth + 1 entries.
            if (top < gpCOLLTREESTACK) stack[top++] = st.leftFirst ? right : left;
            en = st.leftFirst ? left : right;
        } else {
            en = st.visit == 1 ? left : right;
        }
    }
}

}  // namespace

bool LineTriangles(const TriangleSet& set, const GxV3d& s, const GxV3d& e, float t0, float t1, Report report,
                   void* context) {
    LineRay ray = MakeLineRay(s, e);
    return RayTriangles(set, ray, set.tree ? WalkTolerance(ray, set.tree->box) : ray.tol, t0, t1, report, context);
}

bool ClippedLineTriangles(const TriangleSet& set, const GxV3d& s, const GxV3d& e, Report report, void* context) {
    return ClippedLineTrianglesIn(set, s, e, 0.0f, 1.0f, report, context);
}

bool ClippedLineTrianglesIn(const TriangleSet& set, const GxV3d& s, const GxV3d& e, float t0, float t1, Report report,
                            void* context) {
    return ClippedLineTrianglesIn(set, MakeLineRay(s, e), t0, t1, report, context);
}

bool ClippedLineTrianglesIn(const TriangleSet& set, const LineRay& ray, float t0, float t1, Report report,
                            void* context) {
    if (!LineRayFinite(ray)) return true;
    if (!set.tree) return RayTriangles(set, ray, ray.tol, t0, t1, report, context);
    const GxV3d &d = ray.d, &s = ray.s;
    // The box and every split inside it are widened by what the segment test accepts beyond its triangles.
    const GxV3d tol = WalkTolerance(ray, set.tree->box);
    for (int a = 0; a < 3; ++a) {
        float lo = At(set.tree->box.inf, a) - At(tol, a), hi = At(set.tree->box.sup, a) + At(tol, a);
        float D = At(d, a), p = At(s, a);
        if (D == 0.0f) {
            if (p < lo || p > hi) return true;
            continue;
        }
        float inv = At(ray.invD, a);
        float ta = (lo - p) * inv, tb = (hi - p) * inv;
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return true;
    }
    return RayTriangles(set, ray, tol, t0, t1, report, context);
}

bool SphereTriangles(const TriangleSet& set, const GxSphere& sp, Report report, void* context) {
    Hitter h{set, report, context};
    if (!set.tree) {
        for (int32_t i = 0; i < set.numTriangles; ++i)
            if (!h.Sphere(i, sp, true)) return false;
        return true;
    }
    const GxV3d& c = sp.center;
    float r = sp.radius;
    GxBoundBox outer = {{c.x + r, c.y + r, c.z + r}, {c.x - r, c.y - r, c.z - r}};
    float ri = r * kInnerSphereBox;
    GxBoundBox inner = {{c.x + ri, c.y + ri, c.z + ri}, {c.x - ri, c.y - ri, c.z - ri}};
    if (BoxDistance2(set.tree->box, c) > r * r || !BoxesOverlap(set.tree->box, outer)) return true;
    return MaskedWalk(set.tree, outer, inner, [&](int32_t p, bool test) { return h.Sphere(h.Owner(p), sp, test); });
}

bool BoxTriangles(const TriangleSet& set, const GxBoundBox& box, Report report, void* context) {
    Hitter h{set, report, context};
    if (!set.tree) {
        for (int32_t i = 0; i < set.numTriangles; ++i)
            if (!h.Box(i, box, true)) return false;
        return true;
    }
    if (!BoxesOverlap(set.tree->box, box)) return true;
    return MaskedWalk(set.tree, box, box, [&](int32_t p, bool test) { return h.Box(h.Owner(p), box, test); });
}

}  // namespace gpcol

namespace {

struct PlainContext {
    GpCollisionProbe* probe;
    GpCollisionTriangleCallBack callback;
    void* data;
};

bool PlainReport(void* context, GpCollisionTriangleHit* hit, float distance) {
    auto* c = static_cast<PlainContext*>(context);
    return c->callback(c->probe, hit, distance, c->data) != nullptr;
}

}  // namespace

GxBool GpCollisionTrianglesForAllHits(const GpCollisionSplitTree* tree, const GxV3d* positions, const void* triangles,
                                      int32_t numTriangles, int32_t numVertices, GpCollisionProbe* probe,
                                      GpCollisionTriangleCallBack callback, void* data) {
    gpcol::TriangleSet set = {tree, positions, triangles, numTriangles, numVertices};
    PlainContext ctx = {probe, callback, data};
    bool going = true;
    switch (probe->type) {
        case gpCOLLPROBELINE:
            going = gpcol::ClippedLineTriangles(set, probe->line.start, probe->line.end, PlainReport, &ctx);
            break;
        case gpCOLLPROBESPHERE: going = gpcol::SphereTriangles(set, probe->sphere, PlainReport, &ctx); break;
        case gpCOLLPROBEBOX: going = gpcol::BoxTriangles(set, probe->box, PlainReport, &ctx); break;
        default: break;
    }
    return going ? GX_TRUE : GX_FALSE;
}
