// The flat index's hierarchy: the triangles gathered from the world's split
// tree and sector trees in the sector walk's order, with their paths, and the
// bounding-volume hierarchy over them with four children a node and four
// triangles a leaf block.
#include "core/sys/collision/colflatinternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>

#include "core/util/ks_assert.h"
#include "graphics/gpworld.h"
#include "graphics/gxmath.h"

namespace colflat {

// The bounds of the vertices under a tree child, and whether its leaves were in order.
struct ColFlatTreeBounds {
    // Has no meaning while any is false. A subtree without readable triangles has no bounds, and
    // the callers must skip their checks for it.
    GxBoundBox box;
    bool any;
};

// A reference as the sector trees store it. When type is gpCOLLTREECHILDNODE, index names a node.
// Otherwise type is itself the leaf's triangle count and index is the leaf's first position.
struct ColFlatTreeChild {
    uint8_t type;
    uint16_t index;
};

// Gathers by recursion: World goes down the splits, Sector enters one leaf's tree, Child goes down
// that tree and Leaf appends triangles. They share the members below instead of passing them on.
// Once ok turns false it stays false, and the whole gather is refused.
struct ColFlatBuild {
    std::vector<CColFlatWorld::Step>* steps;
    std::vector<CColFlatWorld::Path>* paths;
    std::vector<CColFlatWorld::Tri>* tris;
    // Used as a stack. Inside a sector its first worldEnd - worldBegin entries are the world's
    // splits and the rest are the tree's.
    std::vector<CColFlatWorld::Step> current;  // the path so far
    uint32_t worldBegin = 0, worldEnd = 0, sector = 0;
    const GpWorldLeaf* leaf = nullptr;
    const GpCollisionSplitTree* tree = nullptr;
    // The position at which the sector's next leaf must begin.
    int32_t nextPosition = 0;
    float maxAbs = 0.0f;
    bool ok = true;

    // The first vertex sets both corners of the box, so no starting value can leak into the
    // bounds.
    void Grow(ColFlatTreeBounds* b, const GxV3d& v) {
        if (!b->any) {
            b->box = {v, v};
            b->any = true;
            return;
        }
        b->box.inf = {std::min(b->box.inf.x, v.x), std::min(b->box.inf.y, v.y), std::min(b->box.inf.z, v.z)};
        b->box.sup = {std::max(b->box.sup.x, v.x), std::max(b->box.sup.y, v.y), std::max(b->box.sup.z, v.z)};
    }

    // The triangles of a tree leaf, appended in position order.
    ColFlatTreeBounds Leaf(int32_t first, int32_t count) {
        ColFlatTreeBounds b = {{}, false};
        const GpCollisionSplitTree* t = tree;
        // Leaves must follow each other without gap or overlap: after a leaf of positions 0 to 2
        // the next must start at 3. This makes the order of m_Tris the walk's order, on which ties
        // between equal distances depend.
        if (first != nextPosition || first + count > t->numTriangles) {
            ok = false;
            return b;
        }
        nextPosition = first + count;
        CColFlatWorld::Path path;
        path.worldBegin = worldBegin;
        path.worldEnd = worldEnd;
        path.treeBegin = static_cast<uint32_t>(steps->size());
        // Only the tree's part of the path is copied here, since Sector has already stored the
        // world's part once for all its leaves. With 2 world splits and 3 tree splits, current
        // holds 5 steps and the last 3 are appended.
        steps->insert(steps->end(), current.begin() + (worldEnd - worldBegin), current.end());
        path.treeEnd = static_cast<uint32_t>(steps->size());
        path.sector = sector;
        const uint32_t pathId = static_cast<uint32_t>(paths->size());
        paths->push_back(path);
        for (int32_t p = first; p < first + count; ++p) {
            // Without a map, positions are triangle numbers. A position skipped below still counts
            // towards nextPosition, so an unreadable triangle does not fail the order check.
            int32_t i = t->map ? t->map[p] : p;
            // A triangle the walk cannot read is never reported.
            if (i < 0 || i >= leaf->triangleCount) continue;
            const GpGeomTriangle& tr = leaf->triangles[i];
            if (tr.v[0] >= leaf->vertexCount || tr.v[1] >= leaf->vertexCount || tr.v[2] >= leaf->vertexCount) continue;
            CColFlatWorld::Tri out;
            const GxV3d* v[3] = {&leaf->positions[tr.v[0]], &leaf->positions[tr.v[1]], &leaf->positions[tr.v[2]]};
            out.v0 = *v[0];
            out.e1 = GxV3dSub(*v[1], *v[0]);
            out.e2 = GxV3dSub(*v[2], *v[0]);
            out.first = GpCollisionLineTriangleFirstCorner(v[0], v[1], v[2]);
            for (int k = 0; k < 3; ++k) {
                out.v[k] = v[k];
                // A coordinate that is not finite or too large refuses the whole world, not just
                // this triangle. The loop may go on because Gather looks at ok at the end.
                if (!Finite(*v[k], kMaxWorldCoordinate)) ok = false;
                maxAbs = std::max({maxAbs, std::fabs(v[k]->x), std::fabs(v[k]->y), std::fabs(v[k]->z)});
                Grow(&b, *v[k]);
            }
            // A triangle without area gets a normal of no direction from the walk: not mirrored.
            GxV3d n = GxV3dCross(out.e1, out.e2);
            // Written as a negated comparison so that a NaN is refused too, as is a cross product
            // so small that its square becomes 0.
            if (!(GxV3dDot(n, n) > 0.0f)) ok = false;
            for (int a = 0; a < 3; ++a) {
                out.lo[a] = std::min({At(*v[0], a), At(*v[1], a), At(*v[2], a)});
                out.hi[a] = std::max({At(*v[0], a), At(*v[1], a), At(*v[2], a)});
            }
            // All triangles of the leaf share this path. The normal, sector link, bounded flag and
            // reach box are still unset here: Gather fills the last three after the walk, Build
            // the normal.
            out.path = pathId;
            out.index = i;
            tris->push_back(out);
        }
        return b;
    }

    // Returns the bounds of the vertices below, so that each level can check its own split against
    // them on the way up.
    ColFlatTreeBounds Child(ColFlatTreeChild c, int depth) {
        if (!ok) return {{}, false};
        if (c.type != gpCOLLTREECHILDNODE) return Leaf(c.index, c.type);
        // The depth limit also ends the recursion in a tree whose nodes refer back to each other.
        if (depth > gpCOLLTREEMAXDEPTH || c.index >= tree->numNodes) {
            ok = false;
            return {{}, false};
        }
        const GpCollisionTreeNode& n = tree->nodes[c.index];
        // Bits 2 and 3 hold the axis: values 0, 4 and 8 become 0, 1 and 2 for x, y and z.
        const uint8_t axis = static_cast<uint8_t>((n.half[0].axis & 0x0C) >> 2);
        // L is the upper limit of the lower side and R the lower limit of the upper side. They are
        // separate values, so the sides may overlap or leave a gap.
        const float L = n.half[0].value, R = n.half[1].value;
        ColFlatTreeBounds sides[2];
        // The lower side must come first, because triangle ids are given out in the order the
        // leaves are met.
        for (int side = 0; side < 2; ++side) {
            current.push_back({L, R, axis, static_cast<uint8_t>(side)});
            sides[side] = Child({n.half[side].type, n.half[side].index}, depth + 1);
            current.pop_back();
        }
        // The walk trusts a side's bound to hold every vertex under it.
        if (sides[0].any && At(sides[0].box.sup, axis) > L) ok = false;
        if (sides[1].any && At(sides[1].box.inf, axis) < R) ok = false;
        // If the lower side is empty, b.any is still false and the first Grow below starts the box
        // at the upper side's corner.
        ColFlatTreeBounds b = sides[0];
        if (sides[1].any) {
            Grow(&b, sides[1].box.inf);
            Grow(&b, sides[1].box.sup);
        }
        return b;
    }

    void Sector(GpWorldLeaf* s, std::vector<CColFlatWorld::Sector>* sectors) {
        const GpCollisionSplitTree* t = GpCollisionWorldLeafGetTree(s);
        if (!t) return;  // the walk does not test a sector without a tree
        // Unlike a missing tree, which merely leaves the sector out, a tree without triangle or
        // vertex arrays refuses the whole world.
        if (!s->triangles || !s->positions) {
            ok = false;
            return;
        }
        sector = static_cast<uint32_t>(sectors->size());
        // The false is a placeholder: whether the sector is bounded is known only when its whole
        // tree has been gathered.
        sectors->push_back({s, t->box, false});
        // The sector's world splits are stored once, and each of its paths refers to this same
        // range.
        worldBegin = static_cast<uint32_t>(steps->size());
        steps->insert(steps->end(), current.begin(), current.end());
        worldEnd = static_cast<uint32_t>(steps->size());
        leaf = s;
        tree = t;
        nextPosition = 0;
        // A tree without nodes is a single leaf starting at position 0. Its count is limited to
        // gpCOLLTREEMAXLEAF, so a larger tree without nodes ends short of numTriangles and is
        // refused by the check after Child.
        ColFlatTreeChild root =
            t->numNodes == 0
                ? ColFlatTreeChild{static_cast<uint8_t>(std::min<int32_t>(t->numTriangles, gpCOLLTREEMAXLEAF)), 0}
                : ColFlatTreeChild{gpCOLLTREECHILDNODE, 0};
        ColFlatTreeBounds b = Child(root, 0);
        // The leaves together must cover every position, or the index would lack triangles the
        // sector claims to have.
        if (nextPosition != t->numTriangles) ok = false;
        // The walk's first mask comes from the tree's box: it must hold the vertices.
        if (b.any) {
            for (int a = 0; a < 3; ++a)
                if (At(b.box.inf, a) < At(t->box.inf, a) || At(b.box.sup, a) > At(t->box.sup, a)) ok = false;
        }
        // The test below concerns the world's splits alone, so no tree split may be left on the
        // path.
        current.resize(worldEnd - worldBegin);
        // Whether the world's splits hold the sector's triangles (then a triangle well inside a probe's box is
        // surely reached).
        bool bounded = true;
        // A failure here does not refuse the world, unlike the tree checks above. For a split with
        // left 10, a lower-side sector with a vertex at 10.5 is just marked unbounded, and its
        // triangles get no reach box.
        for (const CColFlatWorld::Step& st : current)
            if (b.any && (st.rightSide ? At(b.box.inf, st.axis) < st.right : At(b.box.sup, st.axis) > st.left))
                bounded = false;
        (*sectors)[sector].bounded = bounded;
    }

    void World(GpWorldNode* n, int depth, std::vector<CColFlatWorld::Sector>* sectors) {
        // A null child is an empty side of a split and adds nothing.
        if (!ok || !n) return;
        if (depth >= gpCOLLWORLDSTACK) {
            ok = false;
            return;
        }
        // A negative type marks a sector; for a split the same field holds the axis in bits 2 and
        // 3.
        if (n->type < 0) {
            Sector(reinterpret_cast<GpWorldLeaf*>(n), sectors);
            return;
        }
        auto* sp = reinterpret_cast<GpWorldSplit*>(n);
        const uint8_t axis = static_cast<uint8_t>((sp->type & 0x0C) >> 2);
        // One entry serves both sides, with its flag changed between them. That works because
        // sectors copy the path into steps and deeper calls remove what they pushed, so back() is
        // this split again.
        current.push_back({sp->leftValue, sp->rightValue, axis, 0});
        World(sp->left, depth + 1, sectors);
        current.back().rightSide = 1;
        World(sp->right, depth + 1, sectors);
        current.pop_back();
    }
};

// A triangle's box and centre while the hierarchy is built.
struct ColFlatRef {
    float lo[3], hi[3], c[3];
    uint32_t id;
};

// Edges meeting at less than this sine leave their triangle out of facing decisions.
const double kColFlatSliver = 1e-3;

// The unit normal a segment is measured against before the test, or 0 for a sliver.
inline void ColFlatFacing(const CColFlatWorld::Tri& t, float out[3]) {
    const GxV3d &e1 = t.e1, &e2 = t.e2;
    // The product of two floats is exact in a double, so rounding starts only at the subtraction.
    // Thin triangles would lose most of their normal in float.
    const double n[3] = {double(e1.y) * e2.z - double(e1.z) * e2.y, double(e1.z) * e2.x - double(e1.x) * e2.z,
                         double(e1.x) * e2.y - double(e1.y) * e2.x};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double l1 = std::sqrt(double(e1.x) * e1.x + double(e1.y) * e1.y + double(e1.z) * e1.z);
    const double l2 = std::sqrt(double(e2.x) * e2.x + double(e2.y) * e2.y + double(e2.z) * e2.z);
    // The cross product's length is l1 * l2 times the sine of the angle between the edges. Two
    // edges of length 10 with a cross product of length 0.05 have a sine of 0.0005, which is below
    // 0.001: a sliver. The negations also catch NaN, and the second test prevents a division by 0.
    const bool sliver = !(len >= kColFlatSliver * l1 * l2) || !(len > 0.0);
    for (int a = 0; a < 3; ++a) out[a] = sliver ? 0.0f : static_cast<float>(n[a] / len);
}

// Half the surface area, enough for comparing boxes: a box of 1 by 2 by 3 gives 2 + 6 + 3 = 11,
// where the full surface is 22.
inline float ColFlatArea(const float lo[3], const float hi[3]) {
    float x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
    return x * y + y * z + z * x;
}

// Builds a binary hierarchy by reordering refs in place: each node owns one contiguous range of
// it, and its children split that range. Leaf blocks go straight into the index, while the binary
// nodes are only input for Collapse.
struct ColFlatBvh {
    std::vector<ColFlatRef> refs;
    std::vector<CColFlatWorld::Node>* nodes;
    std::vector<CColFlatWorld::Block>* blocks;
    const std::vector<CColFlatWorld::Tri>* tris;
    float pad;

    // The caller must already have made the slot self, and count must be at least 1.
    void Node(uint32_t self, size_t first, size_t count, int depth) {
        float lo[3] = {colflat::kHuge, colflat::kHuge, colflat::kHuge},
              hi[3] = {-colflat::kHuge, -colflat::kHuge, -colflat::kHuge};
        // The box of the centres, needed only by the deep fallback, which halves along its longest
        // side.
        float clo[3] = {colflat::kHuge, colflat::kHuge, colflat::kHuge},
              chi[3] = {-colflat::kHuge, -colflat::kHuge, -colflat::kHuge};
        for (size_t i = first; i < first + count; ++i)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], refs[i].lo[a]);
                hi[a] = std::max(hi[a], refs[i].hi[a]);
                clo[a] = std::min(clo[a], refs[i].c[a]);
                chi[a] = std::max(chi[a], refs[i].c[a]);
            }
        // This reference is good only until the resize further down, which may move the nodes.
        // From there on the node is reached through its index again.
        CColFlatWorld::Node& n = (*nodes)[self];
        for (int a = 0; a < 3; ++a) {
            n.lo[a] = lo[a] - pad;
            n.hi[a] = hi[a] + pad;
        }
        n.lastId = 0;
        for (size_t i = first; i < first + count; ++i) n.lastId = std::max(n.lastId, refs[i].id);
        if (count <= 4) {
            n.child = static_cast<uint32_t>(blocks->size());
            n.blocks = 1;
            CColFlatWorld::Block b;
            // The 60 floats are the five arrays p0, p1, p2, n and facing of 12 each, lying one
            // after another. The fill stops just before id, so unused lanes become triangles with
            // all corners at 0.
            std::fill(&b.p0[0][0], &b.p0[0][0] + 60, 0.0f);
            for (int k = 0; k < 4; ++k) b.id[k] = CColFlatWorld::kNoTriangle;
            for (size_t k = 0; k < count; ++k) {
                const CColFlatWorld::Tri& t = (*tris)[refs[first + k].id];
                b.id[k] = static_cast<int32_t>(refs[first + k].id);
                // The corners are rotated, not reordered, so the winding is kept: with first 2
                // they are stored as v2, v0, v1.
                const GxV3d* parts[4] = {t.v[t.first], t.v[(t.first + 1) % 3], t.v[(t.first + 2) % 3], &t.normal};
                float(*dst[4])[4] = {b.p0, b.p1, b.p2, b.n};
                for (int p = 0; p < 4; ++p)
                    for (int a = 0; a < 3; ++a) dst[p][a][k] = At(*parts[p], a);
                float facing[3];
                ColFlatFacing(t, facing);
                for (int a = 0; a < 3; ++a) b.facing[a][k] = facing[a];
            }
            blocks->push_back(b);
            return;
        }
        // The cheapest split by surface area along any axis (halves by count when deep).
        int bestAxis = 0;
        // The fallback when no split is costed or none is below kHuge: halves by count. With at
        // least 5 triangles here neither half is empty.
        size_t bestLeft = count / 2;
        float bestCost = colflat::kHuge;
        std::vector<float> rightArea(count);
        for (int a = 0; a < 3; ++a) {
            // Surface area splits may peel off one triangle at a time and nest very deep. Beyond
            // 40 levels halving bounds the rest: 1,048,576 triangles would reach blocks of 4 in 18
            // more levels.
            if (depth > 40) break;
            // Equal centres are ordered by id, which makes the order total, so the same triangles
            // give the same hierarchy.
            std::sort(refs.begin() + first, refs.begin() + first + count,
                      [a](const ColFlatRef& x, const ColFlatRef& y) {
                          return x.c[a] < y.c[a] || (x.c[a] == y.c[a] && x.id < y.id);
                      });
            float rlo[3] = {colflat::kHuge, colflat::kHuge, colflat::kHuge},
                  rhi[3] = {-colflat::kHuge, -colflat::kHuge, -colflat::kHuge};
            // Sweeps from the end so that rightArea[i] covers the triangles from i to the last.
            // The forward sweep below can then cost each split without going over the right side
            // again.
            for (size_t i = count; i-- > 0;) {
                for (int k = 0; k < 3; ++k) {
                    rlo[k] = std::min(rlo[k], refs[first + i].lo[k]);
                    rhi[k] = std::max(rhi[k], refs[first + i].hi[k]);
                }
                rightArea[i] = ColFlatArea(rlo, rhi);
            }
            float llo[3] = {colflat::kHuge, colflat::kHuge, colflat::kHuge},
                  lhi[3] = {-colflat::kHuge, -colflat::kHuge, -colflat::kHuge};
            // Stops one short of count so that the right side keeps at least one triangle.
            for (size_t i = 0; i + 1 < count; ++i) {
                for (int k = 0; k < 3; ++k) {
                    llo[k] = std::min(llo[k], refs[first + i].lo[k]);
                    lhi[k] = std::max(lhi[k], refs[first + i].hi[k]);
                }
                // Each side's area is weighted by its triangle count: 3 triangles in area 10 and 2
                // in area 20 cost 30 + 40 = 70.
                float cost = ColFlatArea(llo, lhi) * static_cast<float>(i + 1) +
                             rightArea[i + 1] * static_cast<float>(count - i - 1);
                // The strict comparison keeps the first of equally cheap splits, so ties go to the
                // lower axis and then to the smaller left side.
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = a;
                    bestLeft = i + 1;
                }
            }
        }
        if (depth > 40) {
            bestAxis = 0;
            for (int a = 1; a < 3; ++a)
                if (chi[a] - clo[a] > chi[bestAxis] - clo[bestAxis]) bestAxis = a;
        }
        const int a = bestAxis;
        // The search leaves refs sorted by the last axis tried. bestLeft counts in the chosen
        // axis's order, so that order must be restored with the same comparison.
        std::sort(refs.begin() + first, refs.begin() + first + count, [a](const ColFlatRef& x, const ColFlatRef& y) {
            return x.c[a] < y.c[a] || (x.c[a] == y.c[a] && x.id < y.id);
        });
        const uint32_t child = static_cast<uint32_t>(nodes->size());
        // Both children are made together because only the first one's index is stored. Their own
        // descendants are appended after them.
        nodes->resize(nodes->size() + 2);
        (*nodes)[self].child = child;
        (*nodes)[self].blocks = 0;
        Node(child, first, bestLeft, depth + 1);
        Node(child + 1, first + bestLeft, count - bestLeft, depth + 1);
    }
};

// Four children side by side from the binary hierarchy: a node's two children,
// the larger inner ones opened until there are four. The new node's index.
inline int32_t Collapse(const std::vector<CColFlatWorld::Node>& binary, uint32_t at,
                        std::vector<CColFlatWorld::QNode>* out) {
    auto area = [&](uint32_t i) {
        const CColFlatWorld::Node& n = binary[i];
        return ColFlatArea(n.lo, n.hi);
    };
    uint32_t kids[4];
    int count = 0;
    // Happens only when the whole hierarchy is one leaf, since the recursion below enters inner
    // nodes alone. The root then has a single child, the block.
    if (binary[at].blocks) {
        kids[count++] = at;
    } else {
        kids[count++] = binary[at].child;
        kids[count++] = binary[at].child + 1;
        // Each round replaces the inner child of largest area by its own two children, adding one.
        // From inner children of areas 50 and 80 the 80 is opened first, leaving three. The loop
        // ends early when only leaves are left.
        while (count < 4) {
            int open = -1;
            for (int k = 0; k < count; ++k)
                if (!binary[kids[k]].blocks && (open < 0 || area(kids[k]) > area(kids[open]))) open = k;
            if (open < 0) break;
            const uint32_t inner = kids[open];
            kids[open] = binary[inner].child;
            kids[count++] = binary[inner].child + 1;
        }
    }
    // Taken before any child is made, so the first call yields index 0, the root.
    const int32_t self = static_cast<int32_t>(out->size());
    out->emplace_back();
    for (int k = 0; k < 4; ++k) {
        CColFlatWorld::QNode& q = (*out)[self];
        if (k >= count) {
            // Rows 0 to 2 are lower bounds and get 3e38, rows 3 to 5 are upper bounds and get
            // -3e38.
            for (int a = 0; a < 6; ++a) q.box[a][k] = CColFlatWorld::kEmptyBox[a / 3];
            q.child[k] = CColFlatWorld::kNoChild;
            q.lastId[k] = 0.0f;
            continue;
        }
        const CColFlatWorld::Node& n = binary[kids[k]];
        for (int a = 0; a < 3; ++a) {
            q.box[a][k] = n.lo[a];
            q.box[a + 3][k] = n.hi[a];
        }
        // Leaf block 3 becomes -5. The 0 for an inner child is a placeholder that the second loop
        // overwrites.
        q.child[k] = n.blocks ? CColFlatWorld::BlockRef(n.child) : 0;
        q.lastId[k] = -static_cast<float>(n.lastId);
    }
    // Kept apart from the loop above because the recursion grows out and would leave its reference
    // q dangling.
    for (int k = 0; k < count; ++k)
        if (!binary[kids[k]].blocks) {
            // The index goes into a local first: out may be moved during the call, so its element
            // must be looked up afterwards.
            const int32_t child = Collapse(binary, kids[k], out);
            (*out)[self].child[k] = child;
        }
    return self;
}

}  // namespace colflat

// Appends to the sector, step, path and triangle lists, so these must be empty beforehand. After a
// false they hold a partial gather that the caller must drop.
bool CColFlatWorld::Gather(GpWorld* world, float* maxAbs) {
    colflat::ColFlatBuild b;
    b.steps = &m_Steps;
    b.paths = &m_Paths;
    b.tris = &m_Tris;
    b.World(world->root, 0, &m_Sectors);
    // The limit keeps every id within int32_t, as the blocks store them with -1 for an unused
    // lane.
    if (!b.ok || m_Tris.size() > 0x7FFFFFF0u) return false;
    // A second pass, because a sector's bounded flag is settled only after its triangles have been
    // appended.
    for (Tri& t : m_Tris) {
        t.leaf = m_Sectors[m_Paths[t.path].sector].leaf;
        t.bounded = m_Sectors[m_Paths[t.path].sector].bounded;
        for (int a = 0; a < 3; ++a) {
            // Growth follows the extent on each axis, so a triangle flat along an axis gets none
            // there.
            const float grow = 1.9f * colflat::kLineEdgeMargin * (t.hi[a] - t.lo[a]);
            // An unbounded sector gets an inverted box, which no point lies in, so its triangles
            // can never pass as surely reached.
            t.reachLo[a] = t.bounded ? t.lo[a] - grow : colflat::kHuge;
            t.reachHi[a] = t.bounded ? t.hi[a] + grow : -colflat::kHuge;
        }
    }
    *maxAbs = b.maxAbs;
    return true;
}

namespace {

// Compares bytes, so 0 and -0 differ while a NaN equals its own copy. Use it only for types
// without padding, whose bytes would be arbitrary.
template <class T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

bool CColFlatWorld::SameGathered(const CColFlatWorld& like) const {
    if (m_Sectors.size() != like.m_Sectors.size() || m_Steps.size() != like.m_Steps.size() ||
        m_Paths.size() != like.m_Paths.size() || m_Tris.size() != like.m_Tris.size())
        return false;
    // The leaf links are left out of the comparison: they point into each side's own world and
    // differ even for equal contents.
    for (size_t i = 0; i < m_Sectors.size(); ++i) {
        const Sector &a = m_Sectors[i], &b = like.m_Sectors[i];
        if (!SameBits(a.treeBox, b.treeBox) || a.bounded != b.bounded) return false;
    }
    for (size_t i = 0; i < m_Steps.size(); ++i) {
        // Compared member by member because Step ends in padding after its two bytes.
        const Step &a = m_Steps[i], &b = like.m_Steps[i];
        if (!SameBits(a.left, b.left) || !SameBits(a.right, b.right) || a.axis != b.axis || a.rightSide != b.rightSide)
            return false;
    }
    for (size_t i = 0; i < m_Paths.size(); ++i) {
        const Path &a = m_Paths[i], &b = like.m_Paths[i];
        if (a.worldBegin != b.worldBegin || a.worldEnd != b.worldEnd || a.treeBegin != b.treeBegin ||
            a.treeEnd != b.treeEnd || a.sector != b.sector)
            return false;
    }
    for (size_t i = 0; i < m_Tris.size(); ++i) {
        const Tri &a = m_Tris[i], &b = like.m_Tris[i];
        // The normal is not compared, as a gathered but unbuilt index does not have it yet; it
        // follows from e1 and e2.
        if (!SameBits(a.v0, b.v0) || !SameBits(a.e1, b.e1) || !SameBits(a.e2, b.e2) || a.first != b.first ||
            !SameBits(a.lo, b.lo) || !SameBits(a.hi, b.hi) || !SameBits(a.reachLo, b.reachLo) ||
            !SameBits(a.reachHi, b.reachHi) || a.path != b.path || a.index != b.index || a.bounded != b.bounded)
            return false;
        // Equal edges do not prove equal corners: with v0 at 1, corners at 1e-9 and 2e-9 both
        // round to an edge of -1.
        for (int k = 0; k < 3; ++k)
            if (!SameBits(*a.v[k], *b.v[k])) return false;
    }
    return true;
}

int32_t CColFlatWorld::BuildLike(GpWorld* world, const CColFlatWorld& like) {
    // Build clears this index first, so an index given itself as model has nothing left to copy
    // from and is simply built anew.
    if (!world || !like.m_World || &like == this) return Build(world) ? 1 : 0;
    // Gathered into a separate object so that this index stays untouched until the match is
    // certain. On a mismatch Build gathers the world a second time.
    CColFlatWorld gathered;
    float maxAbs = 0.0f;
    // The pad must be computed exactly as Build computes m_Pad, or the bits never match and the
    // copy is never taken.
    if (!gathered.Gather(world, &maxAbs) || !gathered.SameGathered(like) ||
        !SameBits(1e-4f * (1.0f + maxAbs), like.m_Pad))
        return Build(world) ? 1 : 0;
    // Build makes the rest from the gathered parts alone: like's rest is this world's.
    *this = like;
    // From here on every link into like's world is replaced: the world, the sectors' leaves, and
    // the triangles' leaves and corners. A link added to the index later must be replaced here as
    // well, or it would point into the other world.
    m_World = world;
    for (size_t i = 0; i < m_Sectors.size(); ++i) m_Sectors[i].leaf = gathered.m_Sectors[i].leaf;
    for (size_t i = 0; i < m_Tris.size(); ++i) {
        m_Tris[i].leaf = gathered.m_Tris[i].leaf;
        for (int k = 0; k < 3; ++k) m_Tris[i].v[k] = gathered.m_Tris[i].v[k];
    }
    // The copy also brought along whatever like's last ForAllHits left behind.
    m_Scratch.clear();
    KS_CHECK_STATE(Validate());
    return 2;
}

bool CColFlatWorld::Build(GpWorld* world) {
    Clear();
    if (!world) return false;
    float maxAbs = 0.0f;
    if (!Gather(world, &maxAbs)) {
        Clear();
        return false;
    }
    // The pad grows with the coordinates because the spacing of floats does: a largest coordinate
    // of 1000 gives about 0.1. It is set even without triangles, since BuildLike compares it.
    m_Pad = 1e-4f * (1.0f + maxAbs);
    // A world without triangles still gets a usable index: Build answers true, and with m_Nodes
    // empty LookSphere reports nothing near.
    if (!m_Tris.empty()) {
        colflat::ColFlatBvh bvh;
        std::vector<Node> binary;
        bvh.nodes = &binary;
        bvh.blocks = &m_Blocks;
        bvh.tris = &m_Tris;
        bvh.pad = m_Pad;
        bvh.refs.resize(m_Tris.size());
        for (size_t i = 0; i < m_Tris.size(); ++i) {
            colflat::ColFlatRef& r = bvh.refs[i];
            r.id = static_cast<uint32_t>(i);
            for (int a = 0; a < 3; ++a) {
                float x = colflat::At(*m_Tris[i].v[0], a), y = colflat::At(*m_Tris[i].v[1], a),
                      z = colflat::At(*m_Tris[i].v[2], a);
                r.lo[a] = std::min({x, y, z});
                r.hi[a] = std::max({x, y, z});
                r.c[a] = 0.5f * (r.lo[a] + r.hi[a]);
            }
            const GxV3d &e1 = m_Tris[i].e1, &e2 = m_Tris[i].e2;
            // Must be done before bvh.Node runs, which copies the normals into the blocks.
            m_Tris[i].normal = colflat::FaceNormal(e1, e2);
        }
        // Node expects its slot to exist, so the root is made here.
        binary.resize(1);
        bvh.Node(0, 0, m_Tris.size(), 0);
        // Leaf blocks keep their numbers, as they were written to m_Blocks directly; the binary
        // nodes are dropped at the end of this scope.
        colflat::Collapse(binary, 0, &m_Nodes);
        BuildSphereGrids();
        // Comes after Collapse because gathering nodes are placed behind the hierarchy's own nodes
        // in m_Nodes.
        MakeEntryGrid();
    }
    // Set only once everything is built, as a null world is how the queries recognise that there
    // is no index.
    m_World = world;
    KS_CHECK_STATE(Validate());
    return true;
}

void CColFlatWorld::Clear() {
    m_World = nullptr;
    m_Sectors.clear();
    m_Steps.clear();
    m_Paths.clear();
    m_Tris.clear();
    m_Nodes.clear();
    m_Blocks.clear();
    m_Entry.clear();
    m_TreeNodes = 0;
    m_GridScale = 0.0f;
    m_GridCell = 0.0f;
    m_Scratch.clear();
    m_SphereGrids.clear();
    m_SphereCells.clear();
    m_SphereMasks.clear();
    m_SphereRuns.clear();
    m_SpherePlanes.clear();
    m_SphereBoxes.clear();
    m_SphereLeaves.clear();
    m_SphereRest = false;
    for (SpherePlane& pl : m_Served) pl = SpherePlane{};
    m_ServedPlanes = 0;
    m_PlaneGrids.clear();
    m_PlaneCells.clear();
    m_PlaneRefs.clear();
    m_PlaneBoxes.clear();
    m_PlaneLeaves.clear();
    // A radius of 0 stands for no grid: any sphere LookSphere accepts is larger than all four, so
    // its count is 4 and, with no grids, it goes to the tree.
    for (float& r : m_SphereRadii) r = 0.0f;
}
