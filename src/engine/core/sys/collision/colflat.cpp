// The flat index over a collision world's static triangles: building it from
// the world's split tree and sector trees, and the line, sphere and box
// questions answered as the sector walk answers them.
#include "core/sys/collision/colflat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>

#include "graphics/gpworld.h"
#include "graphics/gxmath.h"

namespace colflat {

// ---- the sector walk's arithmetic, operation for operation ----

inline GxV3d Sub(const GxV3d& a, const GxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline GxV3d Scale(const GxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const GxV3d& a, const GxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline GxV3d Cross(const GxV3d& a, const GxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float At(const GxV3d& v, int k) { return (&v.x)[k]; }

const float kLineMinDeterminant = 1e-8f;
const float kLineEdgeMargin = 1e-5f;
const float kInnerSphereBox = 0.57f;
// Planes a sphere measures itself against before anything else (two quads).
const size_t kServedPlanes = CColFlatWorld::kMaxServedPlanes;
// A served plane's grid cells are this share of its spheres' largest radius (at least a cell of the grids above).
const double kPlaneCellShare = 0.5;
// Coordinates beyond these are left to the sector walk (the tests' products stay finite below them).
const float kMaxWorldCoordinate = 1e6f;
const float kMaxProbeCoordinate = CColFlatWorld::kMaxProbeCoordinate;
// The line walk's own tolerance at a split, per unit of the segment's ends' coordinates.
const float kColFlatLineTolerance = 1e-6f;

// The face normal of a hit record.
inline GxV3d FaceNormal(const GxV3d& e1, const GxV3d& e2) {
    GxV3d n = Cross(e1, e2);
    return Scale(n, GxTableInvSqrt(Dot(n, n)));
}

inline float BoxDistance2(const GxBoundBox& b, const GxV3d& c) {
    float d2 = 0.0f;
    for (int a = 0; a < 3; ++a) {
        float lo = At(b.inf, a), hi = At(b.sup, a), x = At(c, a);
        float d = lo > x ? lo - x : (x > hi ? x - hi : 0.0f);
        d2 += d * d;
    }
    return d2;
}

inline bool BoxesOverlap(const GxBoundBox& a, const GxBoundBox& b) {
    return a.inf.x <= b.sup.x && a.inf.y <= b.sup.y && a.inf.z <= b.sup.z && a.sup.x >= b.inf.x && a.sup.y >= b.inf.y &&
           a.sup.z >= b.inf.z;
}

inline bool Finite(const GxV3d& v, float limit) {
    return std::fabs(v.x) <= limit && std::fabs(v.y) <= limit && std::fabs(v.z) <= limit;
}

// ---- four line tests at once ----

typedef TColFlatV4 F4;
typedef TColFlatI4 I4;

// One bit per lane whose mask is set.
inline int MaskOf(I4 m) { return TColFlatLanes(m); }

inline F4 Load(const float* p) {
    F4 v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}
inline F4 Splat(float x) { return F4{x, x, x, x}; }
inline I4 Load4(const int32_t* p) {
    I4 v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}
// Per lane, how far x lies outside [lo, hi] (0 inside).
inline F4 Gap(F4 lo, F4 hi, F4 x) { return lo > x ? lo - x : (x > hi ? x - hi : Splat(0.0f)); }

// The one-sided segment test of the sector walk on the block's four triangles:
// a lane mask of hits and their parameters. Each lane takes the steps of
// GpCollisionLineTriangleTest in double, in its order, from the corners
// stored in its order (so a triangle gives the same answer in any block).
typedef TColFlatD4 D4;
typedef TColFlatL4 L4;
template <class Leaf>
__attribute__((always_inline)) inline int LineBlock(const Leaf& b, const F4 S[3], const F4 D[3], float param[4]) {
    const D4 sx = __builtin_convertvector(S[0], D4), sy = __builtin_convertvector(S[1], D4),
             sz = __builtin_convertvector(S[2], D4);
    const D4 dx = __builtin_convertvector(D[0], D4), dy = __builtin_convertvector(D[1], D4),
             dz = __builtin_convertvector(D[2], D4);
    const D4 ax = __builtin_convertvector(Load(b.p0[0]), D4) - sx, ay = __builtin_convertvector(Load(b.p0[1]), D4) - sy,
             az = __builtin_convertvector(Load(b.p0[2]), D4) - sz;
    const D4 bx = __builtin_convertvector(Load(b.p1[0]), D4) - sx, by = __builtin_convertvector(Load(b.p1[1]), D4) - sy,
             bz = __builtin_convertvector(Load(b.p1[2]), D4) - sz;
    const D4 cx = __builtin_convertvector(Load(b.p2[0]), D4) - sx, cy = __builtin_convertvector(Load(b.p2[1]), D4) - sy,
             cz = __builtin_convertvector(Load(b.p2[2]), D4) - sz;
    const D4 bcx = by * cz - bz * cy, bcy = bz * cx - bx * cz, bcz = bx * cy - by * cx;
    const D4 cax = cy * az - cz * ay, cay = cz * ax - cx * az, caz = cx * ay - cy * ax;
    const D4 abx = ay * bz - az * by, aby = az * bx - ax * bz, abz = ax * by - ay * bx;
    const D4 w0 = -(dx * bcx + dy * bcy + dz * bcz);
    const D4 w1 = -(dx * cax + dy * cay + dz * caz);
    const D4 w2 = -(dx * abx + dy * aby + dz * abz);
    const D4 det = w0 + w1 + w2;
    const double minDet = kLineMinDeterminant, margin = kLineEdgeMargin;
    L4 ok = det > D4{minDet, minDet, minDet, minDet};
    if (!MaskOf(__builtin_convertvector(ok, I4))) return 0;
    const D4 lo = D4{-margin, -margin, -margin, -margin} * det;
    ok &= (w0 >= lo) & (w1 >= lo) & (w2 >= lo);
    const D4 t = -(ax * bcx + ay * bcy + az * bcz);
    ok &= (t >= lo) & (t <= det - lo);
    int mask = MaskOf(__builtin_convertvector(ok, I4));
    if (!mask) return 0;
    const D4 q = t / det;
    for (int k = 0; k < 4; ++k) param[k] = static_cast<float>(q[k]);
    return mask;
}
template <class Leaf>
inline int LineBlock(const Leaf& b, const GxV3d& s, const GxV3d& d, float param[4]) {
    const F4 S[3] = {Splat(s.x), Splat(s.y), Splat(s.z)}, D[3] = {Splat(d.x), Splat(d.y), Splat(d.z)};
    return LineBlock(b, S, D, param);
}

inline F4 Dot4(F4 ax, F4 ay, F4 az, F4 bx, F4 by, F4 bz) { return ax * bx + ay * by + az * bz; }

// The corners of a block's triangles less the sphere's centre, their squared lengths, and which lanes have one
// inside the sphere (the sphere test's first values, in its order).
struct SphereCorners {
    F4 ax, ay, az, bx, by, bz, ex, ey, ez;
    F4 la, lb, le, r2;
    I4 inside;
    SphereCorners(const CColFlatWorld::SphereLeaf& b, const F4 c[3], F4 r) {
        ax = Load(b.v0[0]) - c[0], ay = Load(b.v0[1]) - c[1], az = Load(b.v0[2]) - c[2];
        bx = Load(b.v1[0]) - c[0], by = Load(b.v1[1]) - c[1], bz = Load(b.v1[2]) - c[2];
        ex = Load(b.v2[0]) - c[0], ey = Load(b.v2[1]) - c[1], ez = Load(b.v2[2]) - c[2];
        r2 = r * r;
        la = Dot4(ax, ay, az, ax, ay, az), lb = Dot4(bx, by, bz, bx, by, bz), le = Dot4(ex, ey, ez, ex, ey, ez);
        inside = (la <= r2) | (lb <= r2) | (le <= r2);
    }
};
inline int SphereBlockEdges(const SphereCorners& k, I4 lanes);

// The sphere test of the sector walk on the lanes of the block named by
// `lanes`, four at once: the lanes it accepts. Every value is the scalar
// test's own (the same operations in the same order), so the same triangles
// pass. dist holds each lane's n . (v0 - c).
inline int SphereBlock(const CColFlatWorld::SphereLeaf& b, const F4 lo[3], const F4 hi[3], const F4 c[3], F4 r, F4 dist,
                       I4 lanes) {
    const F4 nr = -r;
    // All three corners beyond one face of the sphere's box. Rounding keeps
    // order, so the least (greatest) corner minus the centre is the least
    // (greatest) of the corners' differences.
    for (int k = 0; k < 3; ++k) {
        lanes &= ~(lo[k] - c[k] >= r) & ~(hi[k] - c[k] < nr);
    }
    lanes &= ~(dist < nr) & ~(dist > r);
    if (!MaskOf(lanes)) return 0;
    const SphereCorners k(b, c, r);
    // A corner inside the sphere: accepted.
    if (!MaskOf(lanes & ~k.inside)) return MaskOf(lanes);
    return SphereBlockEdges(k, lanes);
}

// The rest of SphereBlock for lanes without a corner inside the sphere.
inline int SphereBlockEdges(const SphereCorners& k, I4 lanes) {
    const F4 ax = k.ax, ay = k.ay, az = k.az, bx = k.bx, by = k.by, bz = k.bz, ex = k.ex, ey = k.ey, ez = k.ez;
    const F4 la = k.la, lb = k.lb, le = k.le, r2 = k.r2;
    const I4 inside = k.inside;
    // The nearest corner (a before b on a tie, e only when nearer): the
    // triangle may lie wholly beyond the plane through it square to it. A dot
    // product does not depend on the order of its two vectors.
    const F4 dab = Dot4(ax, ay, az, bx, by, bz), dae = Dot4(ax, ay, az, ex, ey, ez), dbe = Dot4(bx, by, bz, ex, ey, ez);
    const I4 aFirst = la < lb;
    const F4 lab = aFirst ? la : lb;
    const I4 eNearest = le < lab;
    const I4 aNearest = aFirst & ~eNearest, bNearest = ~aFirst & ~eNearest;
    I4 away = (aNearest & (dab > la) & (dae > la)) | (bNearest & (dab > lb) & (dbe > lb)) |
              (eNearest & (dae > le) & (dbe > le));
    // Each edge: the triangle may lie wholly beyond the edge's line.
    const F4 px[3] = {ax, bx, ex}, py[3] = {ay, by, ey}, pz[3] = {az, bz, ez};
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, o = (i + 2) % 3;
        const F4 Ex = px[j] - px[i], Ey = py[j] - py[i], Ez = pz[j] - pz[i];
        const F4 l2 = Dot4(Ex, Ey, Ez, Ex, Ey, Ez);
        const F4 s = Dot4(px[i], py[i], pz[i], Ex, Ey, Ez) / l2;
        const F4 qx = px[i] - Ex * s, qy = py[i] - Ey * s, qz = pz[i] - Ez * s;
        const F4 q2 = Dot4(qx, qy, qz, qx, qy, qz);
        away |= ~(l2 <= Splat(0.0f)) & (q2 > r2) & (Dot4(qx, qy, qz, px[o], py[o], pz[o]) > q2);
    }
    return MaskOf(lanes & (inside | ~away));
}

// The bounds of the vertices under a tree child, and whether its leaves were in order.
struct ColFlatTreeBounds {
    GxBoundBox box;
    bool any;
};

struct ColFlatTreeChild {
    uint8_t type;
    uint16_t index;
};

struct ColFlatBuild {
    std::vector<CColFlatWorld::Step>* steps;
    std::vector<CColFlatWorld::Path>* paths;
    std::vector<CColFlatWorld::Tri>* tris;
    std::vector<CColFlatWorld::Step> current;  // the path so far
    uint32_t worldBegin = 0, worldEnd = 0, sector = 0;
    const GpWorldLeaf* leaf = nullptr;
    const GpCollisionSplitTree* tree = nullptr;
    int32_t nextPosition = 0;
    float maxAbs = 0.0f;
    bool ok = true;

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
        if (first != nextPosition || first + count > t->numTriangles) {
            ok = false;
            return b;
        }
        nextPosition = first + count;
        CColFlatWorld::Path path;
        path.worldBegin = worldBegin;
        path.worldEnd = worldEnd;
        path.treeBegin = static_cast<uint32_t>(steps->size());
        steps->insert(steps->end(), current.begin() + (worldEnd - worldBegin), current.end());
        path.treeEnd = static_cast<uint32_t>(steps->size());
        path.sector = sector;
        const uint32_t pathId = static_cast<uint32_t>(paths->size());
        paths->push_back(path);
        for (int32_t p = first; p < first + count; ++p) {
            int32_t i = t->map ? t->map[p] : p;
            // A triangle the walk cannot read is never reported.
            if (i < 0 || i >= leaf->triangleCount) continue;
            const GpGeomTriangle& tr = leaf->triangles[i];
            if (tr.v[0] >= leaf->vertexCount || tr.v[1] >= leaf->vertexCount || tr.v[2] >= leaf->vertexCount) continue;
            CColFlatWorld::Tri out;
            const GxV3d* v[3] = {&leaf->positions[tr.v[0]], &leaf->positions[tr.v[1]], &leaf->positions[tr.v[2]]};
            out.v0 = *v[0];
            out.e1 = Sub(*v[1], *v[0]);
            out.e2 = Sub(*v[2], *v[0]);
            out.first = GpCollisionLineTriangleFirstCorner(v[0], v[1], v[2]);
            for (int k = 0; k < 3; ++k) {
                out.v[k] = v[k];
                if (!Finite(*v[k], kMaxWorldCoordinate)) ok = false;
                maxAbs = std::max({maxAbs, std::fabs(v[k]->x), std::fabs(v[k]->y), std::fabs(v[k]->z)});
                Grow(&b, *v[k]);
            }
            // A triangle without area gets a normal of no direction from the walk: not mirrored.
            GxV3d n = Cross(out.e1, out.e2);
            if (!(Dot(n, n) > 0.0f)) ok = false;
            for (int a = 0; a < 3; ++a) {
                out.lo[a] = std::min({At(*v[0], a), At(*v[1], a), At(*v[2], a)});
                out.hi[a] = std::max({At(*v[0], a), At(*v[1], a), At(*v[2], a)});
            }
            out.path = pathId;
            out.index = i;
            tris->push_back(out);
        }
        return b;
    }

    ColFlatTreeBounds Child(ColFlatTreeChild c, int depth) {
        if (!ok) return {{}, false};
        if (c.type != gpCOLLTREECHILDNODE) return Leaf(c.index, c.type);
        if (depth > gpCOLLTREEMAXDEPTH || c.index >= tree->numNodes) {
            ok = false;
            return {{}, false};
        }
        const GpCollisionTreeNode& n = tree->nodes[c.index];
        const uint8_t axis = static_cast<uint8_t>((n.half[0].axis & 0x0C) >> 2);
        const float L = n.half[0].value, R = n.half[1].value;
        ColFlatTreeBounds sides[2];
        for (int side = 0; side < 2; ++side) {
            current.push_back({L, R, axis, static_cast<uint8_t>(side)});
            sides[side] = Child({n.half[side].type, n.half[side].index}, depth + 1);
            current.pop_back();
        }
        // The walk trusts a side's bound to hold every vertex under it.
        if (sides[0].any && At(sides[0].box.sup, axis) > L) ok = false;
        if (sides[1].any && At(sides[1].box.inf, axis) < R) ok = false;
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
        if (!s->triangles || !s->positions) {
            ok = false;
            return;
        }
        sector = static_cast<uint32_t>(sectors->size());
        sectors->push_back({s, t->box, false});
        worldBegin = static_cast<uint32_t>(steps->size());
        steps->insert(steps->end(), current.begin(), current.end());
        worldEnd = static_cast<uint32_t>(steps->size());
        leaf = s;
        tree = t;
        nextPosition = 0;
        ColFlatTreeChild root =
            t->numNodes == 0
                ? ColFlatTreeChild{static_cast<uint8_t>(std::min<int32_t>(t->numTriangles, gpCOLLTREEMAXLEAF)), 0}
                : ColFlatTreeChild{gpCOLLTREECHILDNODE, 0};
        ColFlatTreeBounds b = Child(root, 0);
        if (nextPosition != t->numTriangles) ok = false;
        // The walk's first mask comes from the tree's box: it must hold the vertices.
        if (b.any) {
            for (int a = 0; a < 3; ++a)
                if (At(b.box.inf, a) < At(t->box.inf, a) || At(b.box.sup, a) > At(t->box.sup, a)) ok = false;
        }
        current.resize(worldEnd - worldBegin);
        // Whether the world's splits hold the sector's triangles (then a triangle well inside a probe's box is
        // surely reached).
        bool bounded = true;
        for (const CColFlatWorld::Step& st : current)
            if (b.any && (st.rightSide ? At(b.box.inf, st.axis) < st.right : At(b.box.sup, st.axis) > st.left))
                bounded = false;
        (*sectors)[sector].bounded = bounded;
    }

    void World(GpWorldNode* n, int depth, std::vector<CColFlatWorld::Sector>* sectors) {
        if (!ok || !n) return;
        if (depth >= gpCOLLWORLDSTACK) {
            ok = false;
            return;
        }
        if (n->type < 0) {
            Sector(reinterpret_cast<GpWorldLeaf*>(n), sectors);
            return;
        }
        auto* sp = reinterpret_cast<GpWorldSplit*>(n);
        const uint8_t axis = static_cast<uint8_t>((sp->type & 0x0C) >> 2);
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
    float n[3];  // unit normal; 2 (or -2) in every coordinate for a sliver
    uint32_t id;
    int facing;  // the normal's main direction (0 +x, 1 -x, ... 5 -z), 6 for a sliver
};

// Edges meeting at less than this sine leave their triangle out of facing decisions.
const double kColFlatSliver = 1e-3;

// A segment's direction d meets no triangle whose unit normal n has d . n above
// this share of |d| (sum of magnitudes): the walk's determinant for it is below
// zero even after rounding, for any triangle that is not a sliver.
const float kColFlatFacingAway = 2e-3f;

inline float ColFlatArea(const float lo[3], const float hi[3]) {
    float x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
    return x * y + y * z + z * x;
}

struct ColFlatBvh {
    std::vector<ColFlatRef> refs;
    std::vector<CColFlatWorld::Node>* nodes;
    std::vector<CColFlatWorld::Block>* blocks;
    const std::vector<CColFlatWorld::Tri>* tris;
    float pad;

    void Node(uint32_t self, size_t first, size_t count, int depth) {
        float lo[3] = {3e38f, 3e38f, 3e38f}, hi[3] = {-3e38f, -3e38f, -3e38f};
        float clo[3] = {3e38f, 3e38f, 3e38f}, chi[3] = {-3e38f, -3e38f, -3e38f};
        for (size_t i = first; i < first + count; ++i)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], refs[i].lo[a]);
                hi[a] = std::max(hi[a], refs[i].hi[a]);
                clo[a] = std::min(clo[a], refs[i].c[a]);
                chi[a] = std::max(chi[a], refs[i].c[a]);
            }
        CColFlatWorld::Node& n = (*nodes)[self];
        for (int a = 0; a < 3; ++a) {
            n.lo[a] = lo[a] - pad;
            n.hi[a] = hi[a] + pad;
            n.nlo[a] = 3e38f;
            n.nhi[a] = -3e38f;
            for (size_t i = first; i < first + count; ++i) {
                n.nlo[a] = std::min(n.nlo[a], refs[i].n[a] == 2.0f ? -2.0f : refs[i].n[a]);
                n.nhi[a] = std::max(n.nhi[a], refs[i].n[a]);
            }
        }
        n.lastId = 0;
        for (size_t i = first; i < first + count; ++i) n.lastId = std::max(n.lastId, refs[i].id);
        if (count <= 4) {
            n.child = static_cast<uint32_t>(blocks->size());
            n.blocks = 1;
            CColFlatWorld::Block b;
            std::fill(&b.p0[0][0], &b.p0[0][0] + 48, 0.0f);
            for (int k = 0; k < 4; ++k) b.id[k] = -1;
            for (size_t k = 0; k < count; ++k) {
                const CColFlatWorld::Tri& t = (*tris)[refs[first + k].id];
                b.id[k] = static_cast<int32_t>(refs[first + k].id);
                const GxV3d* parts[4] = {t.v[t.first], t.v[(t.first + 1) % 3], t.v[(t.first + 2) % 3], &t.normal};
                float(*dst[4])[4] = {b.p0, b.p1, b.p2, b.n};
                for (int p = 0; p < 4; ++p)
                    for (int a = 0; a < 3; ++a) dst[p][a][k] = At(*parts[p], a);
            }
            blocks->push_back(b);
            return;
        }
        // Triangles facing different ways part first: a segment then passes over
        // whole subtrees that face away from it.
        if (depth <= 40) {
            std::sort(refs.begin() + first, refs.begin() + first + count, [](const ColFlatRef& x, const ColFlatRef& y) {
                return x.facing < y.facing || (x.facing == y.facing && x.id < y.id);
            });
            size_t split = 0, bestGap = count;
            for (size_t i = 1; i < count; ++i) {
                if (refs[first + i].facing == refs[first + i - 1].facing) continue;
                size_t gap = i > count / 2 ? i - count / 2 : count / 2 - i;
                if (gap < bestGap) {
                    bestGap = gap;
                    split = i;
                }
            }
            if (split > 0) {
                const uint32_t child = static_cast<uint32_t>(nodes->size());
                nodes->resize(nodes->size() + 2);
                (*nodes)[self].child = child;
                (*nodes)[self].blocks = 0;
                Node(child, first, split, depth + 1);
                Node(child + 1, first + split, count - split, depth + 1);
                return;
            }
        }
        // The cheapest split by surface area along any axis (halves by count when deep).
        int bestAxis = 0;
        size_t bestLeft = count / 2;
        float bestCost = 3e38f;
        std::vector<float> rightArea(count);
        for (int a = 0; a < 3; ++a) {
            if (depth > 40) break;
            std::sort(refs.begin() + first, refs.begin() + first + count,
                      [a](const ColFlatRef& x, const ColFlatRef& y) {
                          return x.c[a] < y.c[a] || (x.c[a] == y.c[a] && x.id < y.id);
                      });
            float rlo[3] = {3e38f, 3e38f, 3e38f}, rhi[3] = {-3e38f, -3e38f, -3e38f};
            for (size_t i = count; i-- > 0;) {
                for (int k = 0; k < 3; ++k) {
                    rlo[k] = std::min(rlo[k], refs[first + i].lo[k]);
                    rhi[k] = std::max(rhi[k], refs[first + i].hi[k]);
                }
                rightArea[i] = ColFlatArea(rlo, rhi);
            }
            float llo[3] = {3e38f, 3e38f, 3e38f}, lhi[3] = {-3e38f, -3e38f, -3e38f};
            for (size_t i = 0; i + 1 < count; ++i) {
                for (int k = 0; k < 3; ++k) {
                    llo[k] = std::min(llo[k], refs[first + i].lo[k]);
                    lhi[k] = std::max(lhi[k], refs[first + i].hi[k]);
                }
                float cost = ColFlatArea(llo, lhi) * static_cast<float>(i + 1) +
                             rightArea[i + 1] * static_cast<float>(count - i - 1);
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
        std::sort(refs.begin() + first, refs.begin() + first + count, [a](const ColFlatRef& x, const ColFlatRef& y) {
            return x.c[a] < y.c[a] || (x.c[a] == y.c[a] && x.id < y.id);
        });
        const uint32_t child = static_cast<uint32_t>(nodes->size());
        nodes->resize(nodes->size() + 2);
        (*nodes)[self].child = child;
        (*nodes)[self].blocks = 0;
        Node(child, first, bestLeft, depth + 1);
        Node(child + 1, first + bestLeft, count - bestLeft, depth + 1);
    }
};

// The stack of a walk: the hierarchy is at most 64 levels deep (splits by count beyond 40 levels), and a node
// leaves at most three children waiting per level.
const int kColFlatStack = 256;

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
    if (binary[at].blocks) {
        kids[count++] = at;
    } else {
        kids[count++] = binary[at].child;
        kids[count++] = binary[at].child + 1;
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
    const int32_t self = static_cast<int32_t>(out->size());
    out->emplace_back();
    for (int k = 0; k < 4; ++k) {
        CColFlatWorld::QNode& q = (*out)[self];
        if (k >= count) {
            for (int a = 0; a < 6; ++a) q.box[a][k] = q.facing[a][k] = 0.0f;
            q.child[k] = -1;
            q.lastId[k] = 0.0f;
            continue;
        }
        const CColFlatWorld::Node& n = binary[kids[k]];
        for (int a = 0; a < 3; ++a) {
            q.box[a][k] = n.lo[a];
            q.box[a + 3][k] = n.hi[a];
            q.facing[a][k] = n.nlo[a];
            q.facing[a + 3][k] = n.nhi[a];
        }
        q.child[k] = n.blocks ? -2 - static_cast<int32_t>(n.child) : 0;
        q.lastId[k] = -static_cast<float>(n.lastId);
    }
    for (int k = 0; k < count; ++k)
        if (!binary[kids[k]].blocks) {
            const int32_t child = Collapse(binary, kids[k], out);
            (*out)[self].child[k] = child;
        }
    return self;
}

}  // namespace colflat

bool CColFlatWorld::Build(GpWorld* world) {
    Clear();
    if (!world) return false;
    colflat::ColFlatBuild b;
    b.steps = &m_Steps;
    b.paths = &m_Paths;
    b.tris = &m_Tris;
    b.World(world->root, 0, &m_Sectors);
    if (!b.ok || m_Tris.size() > 0x7FFFFFF0u) {
        Clear();
        return false;
    }
    for (Tri& t : m_Tris) {
        t.leaf = m_Sectors[m_Paths[t.path].sector].leaf;
        t.bounded = m_Sectors[m_Paths[t.path].sector].bounded;
        for (int a = 0; a < 3; ++a) {
            const float grow = 1.9f * colflat::kLineEdgeMargin * (t.hi[a] - t.lo[a]);
            t.reachLo[a] = t.bounded ? t.lo[a] - grow : 3e38f;
            t.reachHi[a] = t.bounded ? t.hi[a] + grow : -3e38f;
        }
    }
    m_Pad = 1e-4f * (1.0f + b.maxAbs);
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
            const double n[3] = {double(e1.y) * e2.z - double(e1.z) * e2.y, double(e1.z) * e2.x - double(e1.x) * e2.z,
                                 double(e1.x) * e2.y - double(e1.y) * e2.x};
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            const double l1 = std::sqrt(double(e1.x) * e1.x + double(e1.y) * e1.y + double(e1.z) * e1.z);
            const double l2 = std::sqrt(double(e2.x) * e2.x + double(e2.y) * e2.y + double(e2.z) * e2.z);
            const bool sliver = !(len >= colflat::kColFlatSliver * l1 * l2) || !(len > 0.0);
            for (int a = 0; a < 3; ++a) r.n[a] = sliver ? 2.0f : static_cast<float>(n[a] / len);
            int main = 0;
            for (int a = 1; a < 3; ++a)
                if (std::fabs(n[a]) > std::fabs(n[main])) main = a;
            r.facing = sliver ? 6 : 2 * main + (n[main] < 0.0 ? 1 : 0);
            m_Tris[i].normal = colflat::FaceNormal(e1, e2);
        }
        binary.resize(1);
        bvh.Node(0, 0, m_Tris.size(), 0);
        colflat::Collapse(binary, 0, &m_Nodes);
        BuildSphereGrids();
        MakeEntryGrid();
        BuildPlaneGroups();
    }
    m_World = world;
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
    ClearPlaneGroups();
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
    for (float& r : m_SphereRadii) r = 0.0f;
}

// Grids for spheres of radius up to half a cell, one, two and four cells (a
// cell is a 32nd of the world's extent; grids for the larger radii have
// cells as wide as the radius). A grid that would hold too many cells is not
// made: its spheres walk the hierarchy.
namespace colflat {

// The cells of a sphere grid (cells of the given size) whose reach may meet a
// block's box, as the query finds its cell from the centre: a range per axis
// widened by a cell, and of those the cells whose own box grown by the reach
// meets the block's. Along each axis the cells' boxes grow in step with their
// number, so the cells that meet the block's box on an axis are one run of it.
struct SphereCellRange {
    int32_t from[3], to[3];  // the ranges
    int32_t lo[3], hi[3];    // the runs within them that meet the block's box (lo > hi: none)
    int32_t dims[3];
    double cover = 1.0;  // cells in the ranges
    SphereCellRange(const CColFlatWorld::SphereGrid& g, const CColFlatWorld::SphereBlockBox& box, double reach,
                    double size) {
        for (int a = 0; a < 3; ++a) {
            dims[a] = g.dims[a];
            const double first = (box.lo[a] - reach - g.origin[a]) / size,
                         last = (box.hi[a] + reach - g.origin[a]) / size;
            from[a] = std::max(0, static_cast<int32_t>(std::floor(first)) - 1);
            to[a] = std::min(g.dims[a] - 1, static_cast<int32_t>(std::floor(last)) + 1);
            cover *= std::max(0, to[a] - from[a] + 1);
            lo[a] = to[a] + 1;
            hi[a] = to[a];
            for (int32_t at = from[a]; at <= to[a]; ++at) {
                const double clo = g.origin[a] + at * size - reach, chi = clo + size + 2.0 * reach;
                if (box.lo[a] > chi || box.hi[a] < clo) {
                    if (lo[a] <= to[a]) {
                        hi[a] = at - 1;
                        break;
                    }
                } else if (lo[a] > to[a]) {
                    lo[a] = at;
                }
            }
        }
    }
    template <class Fn>
    void ForEach(Fn fn) const {
        for (int32_t x = lo[0]; x <= hi[0]; ++x)
            for (int32_t y = lo[1]; y <= hi[1]; ++y)
                for (int32_t z = lo[2]; z <= hi[2]; ++z) fn(static_cast<uint32_t>((x * dims[1] + y) * dims[2] + z));
    }
};

// Orders (cell, item) pairs by cell, and the items of a cell by their rank (ranks
// distinct, below ranks), in two counting passes.
inline void SortByCellThenRank(std::vector<std::pair<uint32_t, uint32_t>>* entries, uint32_t cells,
                               const std::vector<uint32_t>& rank, uint32_t ranks) {
    std::vector<std::pair<uint32_t, uint32_t>> byRank(entries->size());
    std::vector<uint32_t> start(std::max(cells, ranks) + 1u);
    auto pass = [&start](const std::vector<std::pair<uint32_t, uint32_t>>& from,
                         std::vector<std::pair<uint32_t, uint32_t>>* to, uint32_t keys, auto key) {
        std::fill(start.begin(), start.begin() + keys + 1, 0u);
        for (const auto& e : from) ++start[key(e) + 1];
        for (uint32_t k = 0; k < keys; ++k) start[k + 1] += start[k];
        for (const auto& e : from) (*to)[start[key(e)]++] = e;
    };
    pass(*entries, &byRank, ranks, [&rank](const std::pair<uint32_t, uint32_t>& e) { return rank[e.second]; });
    pass(byRank, entries, cells, [](const std::pair<uint32_t, uint32_t>& e) { return e.first; });
}

}  // namespace colflat

void CColFlatWorld::BuildSphereGrids() {
    if (m_Blocks.empty()) return;
    // The leaf blocks as the sphere test reads them (unused lanes: no area, id -1).
    m_SphereLeaves.resize(m_Blocks.size());
    for (size_t bi = 0; bi < m_Blocks.size(); ++bi) {
        const Block& b = m_Blocks[bi];
        SphereLeaf& leaf = m_SphereLeaves[bi];
        std::fill(&leaf.v0[0][0], &leaf.v0[0][0] + 48, 0.0f);
        for (int k = 0; k < 4; ++k) {
            leaf.id[k] = b.id[k];
            if (b.id[k] < 0) continue;
            const Tri& t = m_Tris[static_cast<size_t>(b.id[k])];
            for (int a = 0; a < 3; ++a) {
                leaf.v0[a][k] = colflat::At(*t.v[0], a);
                leaf.v1[a][k] = colflat::At(*t.v[1], a);
                leaf.v2[a][k] = colflat::At(*t.v[2], a);
                leaf.n[a][k] = b.n[a][k];
            }
        }
    }
    // Triangles on one plane: the same normal (a zero of either sign) and the same corner coordinates where the
    // normal is not zero. The sphere test's distance n . (v0 - c) is then the same for each.
    std::map<std::array<float, 6>, int32_t> planes;
    std::vector<int32_t> plane(m_Tris.size());
    for (size_t i = 0; i < m_Tris.size(); ++i) {
        const Tri& t = m_Tris[i];
        std::array<float, 6> key;
        for (int a = 0; a < 3; ++a) {
            const float n = colflat::At(t.normal, a);
            key[a] = n == 0.0f ? 0.0f : n;
            key[3 + a] = n == 0.0f ? 0.0f : colflat::At(t.v0, a);
        }
        plane[i] = planes.emplace(key, static_cast<int32_t>(planes.size())).first->second;
    }
    m_SpherePlanes.resize(planes.size());
    for (size_t i = 0; i < m_Tris.size(); ++i)
        for (int a = 0; a < 3; ++a) {
            m_SpherePlanes[static_cast<size_t>(plane[i])].n[a] = colflat::At(m_Tris[i].normal, a);
            m_SpherePlanes[static_cast<size_t>(plane[i])].p[a] = colflat::At(m_Tris[i].v0, a);
        }
    // The planes served apart: the largest (by their triangles), up to two quads of them.
    std::vector<uint32_t> planeTris(planes.size(), 0);
    for (int32_t pl : plane) ++planeTris[static_cast<size_t>(pl)];
    std::vector<int32_t> order(planes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        return planeTris[static_cast<size_t>(x)] > planeTris[static_cast<size_t>(y)];
    });
    order.resize(std::min<size_t>(order.size(), colflat::kServedPlanes));
    // (Their blocks are numbered in 16 bits: no more planes once those would pass 65,536.)
    for (size_t i = 0, blocks = 0; i < order.size(); ++i) {
        blocks += (planeTris[static_cast<size_t>(order[i])] + 3) / 4;
        if (blocks > 65536) {
            order.resize(i);
            break;
        }
    }
    std::vector<int32_t> served(planes.size(), -1);  // per plane, its place among the served
    for (size_t i = 0; i < order.size(); ++i) served[static_cast<size_t>(order[i])] = static_cast<int32_t>(i);
    m_ServedPlanes = static_cast<uint32_t>(order.size());
    // Their blocks: each plane's triangles parted in halves over the plane's two axes until four are left.
    struct Served {
        uint8_t axis[2];
        float lo[3], hi[3];
        uint32_t first, end;  // blocks
    };
    std::vector<Served> servedPlanes(order.size());
    for (size_t si = 0; si < order.size(); ++si) {
        const size_t pl = static_cast<size_t>(order[si]);
        Served& sv = servedPlanes[si];
        const SpherePlane& sp = m_SpherePlanes[pl];
        int main = 0;
        for (int a = 1; a < 3; ++a)
            if (std::fabs(sp.n[a]) > std::fabs(sp.n[main])) main = a;
        sv.axis[0] = static_cast<uint8_t>(main == 0 ? 1 : 0);
        sv.axis[1] = static_cast<uint8_t>(main == 2 ? 1 : 2);
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < m_Tris.size(); ++i)
            if (static_cast<size_t>(plane[i]) == pl) ids.push_back(static_cast<uint32_t>(i));
        for (int a = 0; a < 3; ++a) {
            sv.lo[a] = 3e38f;
            sv.hi[a] = -3e38f;
            for (uint32_t id : ids) {
                sv.lo[a] = std::min(sv.lo[a], m_Tris[id].lo[a]);
                sv.hi[a] = std::max(sv.hi[a], m_Tris[id].hi[a]);
            }
        }
        sv.first = static_cast<uint32_t>(m_PlaneLeaves.size());
        auto part = [&](auto&& self, size_t first, size_t count) -> void {
            if (count > 4) {
                float clo[2] = {3e38f, 3e38f}, chi[2] = {-3e38f, -3e38f};
                auto centre = [&](uint32_t id, int k) {
                    return 0.5f * (m_Tris[id].lo[sv.axis[k]] + m_Tris[id].hi[sv.axis[k]]);
                };
                for (size_t i = first; i < first + count; ++i)
                    for (int k = 0; k < 2; ++k) {
                        clo[k] = std::min(clo[k], centre(ids[i], k));
                        chi[k] = std::max(chi[k], centre(ids[i], k));
                    }
                const int k = chi[1] - clo[1] > chi[0] - clo[0] ? 1 : 0;
                std::sort(ids.begin() + static_cast<std::ptrdiff_t>(first),
                          ids.begin() + static_cast<std::ptrdiff_t>(first + count), [&](uint32_t x, uint32_t y) {
                              return centre(x, k) < centre(y, k) || (centre(x, k) == centre(y, k) && x < y);
                          });
                // Halves in whole blocks of four.
                const size_t left = ((count + 7) / 8) * 4;
                self(self, first, left);
                self(self, first + left, count - left);
                return;
            }
            // Latest first in the block's lanes: the first the test accepts and the walk reaches wins the block.
            std::sort(ids.begin() + static_cast<std::ptrdiff_t>(first),
                      ids.begin() + static_cast<std::ptrdiff_t>(first + count), std::greater<uint32_t>());
            SphereLeaf leaf;
            std::fill(&leaf.v0[0][0], &leaf.v0[0][0] + 48, 0.0f);
            SphereBlockBox box = {{3e38f, 3e38f, 3e38f}, {-3e38f, -3e38f, -3e38f}, -1, 0};
            for (int k = 0; k < 4; ++k) {
                leaf.id[k] = -1;
                if (static_cast<size_t>(k) >= count) continue;
                const uint32_t id = ids[first + static_cast<size_t>(k)];
                const Tri& t = m_Tris[id];
                leaf.id[k] = static_cast<int32_t>(id);
                for (int a = 0; a < 3; ++a) {
                    leaf.v0[a][k] = colflat::At(*t.v[0], a);
                    leaf.v1[a][k] = colflat::At(*t.v[1], a);
                    leaf.v2[a][k] = colflat::At(*t.v[2], a);
                    leaf.n[a][k] = colflat::At(t.normal, a);
                    box.lo[a] = std::min(box.lo[a], t.lo[a]);
                    box.hi[a] = std::max(box.hi[a], t.hi[a]);
                }
                box.lastId = std::max(box.lastId, static_cast<int32_t>(id));
                if (m_Sectors[m_Paths[t.path].sector].bounded) box.bounded |= 1 << k;
            }
            m_PlaneLeaves.push_back(leaf);
            m_PlaneBoxes.push_back(box);
        };
        part(part, 0, ids.size());
        sv.end = static_cast<uint32_t>(m_PlaneLeaves.size());
        m_Served[si] = sp;
    }
    // Each block: its box, its latest triangle, its plane (-1 for triangles on several, -2 for none or for
    // triangles all on served planes).
    std::vector<int32_t> blockPlane(m_Blocks.size(), -2);
    m_SphereBoxes.resize(m_Blocks.size());
    for (size_t bi = 0; bi < m_Blocks.size(); ++bi) {
        const Block& b = m_Blocks[bi];
        SphereBlockBox& box = m_SphereBoxes[bi];
        box = {{3e38f, 3e38f, 3e38f}, {-3e38f, -3e38f, -3e38f}, -1, 0};
        for (int k = 0; k < 4; ++k) {
            if (b.id[k] < 0) continue;
            // (Planes beyond what a run's word holds count as several.)
            const int32_t pl = plane[static_cast<size_t>(b.id[k])] < 0xFFFE ? plane[static_cast<size_t>(b.id[k])] : -1;
            if (m_Sectors[m_Paths[m_Tris[static_cast<size_t>(b.id[k])].path].sector].bounded) box.bounded |= 1 << k;
            for (int a = 0; a < 3; ++a) {
                box.lo[a] = std::min(box.lo[a], m_Tris[static_cast<size_t>(b.id[k])].lo[a]);
                box.hi[a] = std::max(box.hi[a], m_Tris[static_cast<size_t>(b.id[k])].hi[a]);
            }
            box.lastId = std::max(box.lastId, b.id[k]);
            if (served[static_cast<size_t>(plane[static_cast<size_t>(b.id[k])])] >= 0) continue;
            blockPlane[bi] = blockPlane[bi] == -2 || blockPlane[bi] == pl ? pl : -1;
        }
        if (blockPlane[bi] != -2) m_SphereRest = true;
    }
    float wlo[3] = {3e38f, 3e38f, 3e38f}, whi[3] = {-3e38f, -3e38f, -3e38f};
    for (const Tri& t : m_Tris)
        for (int a = 0; a < 3; ++a) {
            wlo[a] = std::min(wlo[a], t.lo[a]);
            whi[a] = std::max(whi[a], t.hi[a]);
        }
    const float extent = std::max({whi[0] - wlo[0], whi[1] - wlo[1], whi[2] - wlo[2]});
    if (!(extent > 0.0f)) return;
    const double pad = 2.0 * static_cast<double>(m_Pad);
    const float cell = extent / 32.0f;
    const float radii[4] = {0.5f * cell, cell, 2.0f * cell, 4.0f * cell};
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // cell, block
    // The order of blocks within a cell: the planar runs by plane, then the blocks of several planes; latest block
    // first within each. (A block's latest triangle is its own: no two blocks share one.)
    auto ranks = [](size_t n, auto before) {
        std::vector<uint32_t> sorted(n), rank(n);
        for (size_t i = 0; i < n; ++i) sorted[i] = static_cast<uint32_t>(i);
        std::sort(sorted.begin(), sorted.end(), before);
        for (size_t i = 0; i < n; ++i) rank[sorted[i]] = static_cast<uint32_t>(i);
        return rank;
    };
    const std::vector<uint32_t> blockRank = ranks(m_Blocks.size(), [&](uint32_t x, uint32_t y) {
        const int32_t px = blockPlane[x] < 0 ? INT32_MAX : blockPlane[x];
        const int32_t py = blockPlane[y] < 0 ? INT32_MAX : blockPlane[y];
        if (px != py) return px < py;
        return m_SphereBoxes[x].lastId > m_SphereBoxes[y].lastId;
    });
    const std::vector<uint32_t> planeBlockRank = ranks(
        m_PlaneBoxes.size(), [&](uint32_t x, uint32_t y) { return m_PlaneBoxes[x].lastId > m_PlaneBoxes[y].lastId; });
    for (float& r : m_SphereRadii) r = 3e38f;
    for (float radius : radii) {
        SphereGrid g;
        const double size = std::max(cell, radius), reach = static_cast<double>(radius) + pad;
        double count = 1.0;
        for (int a = 0; a < 3; ++a) {
            g.origin[a] = static_cast<float>(static_cast<double>(wlo[a]) - reach);
            g.dims[a] = static_cast<int32_t>(std::ceil((static_cast<double>(whi[a]) + reach - g.origin[a]) / size));
            g.dims[a] = std::max(g.dims[a], 1);
            count *= g.dims[a];
        }
        if (count > 262144.0) continue;
        g.origin[3] = 0.0f;
        for (int a = 0; a < 3; ++a) g.extent[a] = static_cast<float>(g.dims[a]);
        for (int a = 0; a < 3; ++a) g.last[a] = g.dims[a] - 1;
        g.last[3] = 0;
        g.stride[0] = g.dims[1] * g.dims[2];
        g.stride[1] = g.dims[2];
        g.extent[3] = 3e38f;
        g.inv = static_cast<float>(1.0 / size);
        g.radius = radius;
        entries.clear();
        // Blocks that spread over many cells (large triangles) could make the lists far larger than the world:
        // past this many entries the grid is not made.
        const size_t budget = std::max<size_t>(size_t{1} << 20, 64 * m_Blocks.size());
        bool tooMany = false;
        for (uint32_t bi = 0; bi < m_Blocks.size() && !tooMany; ++bi) {
            if (blockPlane[bi] == -2) continue;
            const colflat::SphereCellRange range(g, m_SphereBoxes[bi], reach, size);
            if (static_cast<double>(entries.size()) + range.cover > static_cast<double>(budget)) {
                tooMany = true;
                break;
            }
            range.ForEach([&](uint32_t ci) { entries.push_back({ci, bi}); });
        }
        if (tooMany) continue;
        // The served planes' grids for these spheres: cells over each plane's two axes, each listing the plane's
        // blocks whose boxes come within the grid's radius (+ 2 pads) of it, latest first. For the larger spheres
        // the cells are finer than the grid's above (the lists are walked latest first until the first accepted
        // triangle, so the fewer blocks beyond the sphere, the sooner).
        const double psize = std::max(static_cast<double>(cell), colflat::kPlaneCellShare * radius);
        std::vector<SpherePlaneGrid> planeGrids(servedPlanes.size());
        std::vector<std::vector<std::pair<uint32_t, uint32_t>>> planeEntries(servedPlanes.size());
        size_t planeEntryCount = 0;
        for (size_t si = 0; si < servedPlanes.size() && !tooMany; ++si) {
            const Served& sv = servedPlanes[si];
            SpherePlaneGrid& pg = planeGrids[si];
            pg.axis[0] = sv.axis[0];
            pg.axis[1] = sv.axis[1];
            pg.inv = static_cast<float>(1.0 / psize);
            for (int k = 0; k < 2; ++k) {
                const int a = sv.axis[k];
                pg.origin[k] = static_cast<float>(static_cast<double>(sv.lo[a]) - reach);
                pg.dims[k] =
                    static_cast<int32_t>(std::ceil((static_cast<double>(sv.hi[a]) + reach - pg.origin[k]) / psize));
                pg.dims[k] = std::max(pg.dims[k], 1);
            }
            std::vector<std::pair<uint32_t, uint32_t>>& list = planeEntries[si];
            for (uint32_t bi = sv.first; bi < sv.end; ++bi) {
                const SphereBlockBox& box = m_PlaneBoxes[bi];
                int32_t from[2], to[2];
                for (int k = 0; k < 2; ++k) {
                    const int a = sv.axis[k];
                    const double lo = (box.lo[a] - reach - pg.origin[k]) / psize,
                                 hi = (box.hi[a] + reach - pg.origin[k]) / psize;
                    from[k] = std::max(0, static_cast<int32_t>(std::floor(lo)) - 1);
                    to[k] = std::min(pg.dims[k] - 1, static_cast<int32_t>(std::floor(hi)) + 1);
                }
                for (int32_t x = from[0]; x <= to[0]; ++x)
                    for (int32_t y = from[1]; y <= to[1]; ++y) {
                        const int32_t at[2] = {x, y};
                        bool meets = true;
                        for (int k = 0; k < 2; ++k) {
                            const int a = sv.axis[k];
                            const double clo = pg.origin[k] + at[k] * psize - reach, chi = clo + psize + 2.0 * reach;
                            if (box.lo[a] > chi || box.hi[a] < clo) meets = false;
                        }
                        if (meets) list.push_back({static_cast<uint32_t>(x * pg.dims[1] + y), bi});
                    }
            }
            planeEntryCount += list.size();
            if (entries.size() + planeEntryCount > budget) tooMany = true;
        }
        if (tooMany) continue;
        for (size_t si = 0; si < servedPlanes.size(); ++si) {
            std::vector<std::pair<uint32_t, uint32_t>>& list = planeEntries[si];
            SpherePlaneGrid& pg = planeGrids[si];
            pg.cells = static_cast<uint32_t>(m_PlaneCells.size());
            const uint32_t cells = static_cast<uint32_t>(pg.dims[0] * pg.dims[1]);
            colflat::SortByCellThenRank(&list, cells, planeBlockRank, static_cast<uint32_t>(m_PlaneBoxes.size()));
            size_t e = 0;
            for (uint32_t ci = 0; ci < cells; ++ci) {
                m_PlaneCells.push_back(static_cast<uint32_t>(m_PlaneRefs.size()));
                for (; e < list.size() && list[e].first == ci; ++e)
                    m_PlaneRefs.push_back(static_cast<uint16_t>(list[e].second));
            }
            m_PlaneCells.push_back(static_cast<uint32_t>(m_PlaneRefs.size()));
            m_PlaneGrids.push_back(pg);
        }
        // The cells' masks: the served planes with a block near the cell (any cell the planes' lists could name
        // for a sphere in it), and whether the cell has runs.
        {
            const size_t cells = static_cast<size_t>(count);
            std::vector<uint16_t> masks(cells, 0);
            size_t work = 0;
            for (size_t si = 0; si < servedPlanes.size() && work <= budget; ++si)
                for (uint32_t bi = servedPlanes[si].first; bi < servedPlanes[si].end; ++bi) {
                    const colflat::SphereCellRange range(g, m_PlaneBoxes[bi], reach, size);
                    work += static_cast<size_t>(range.cover);
                    if (work > budget) break;
                    range.ForEach([&](uint32_t ci) { masks[ci] = static_cast<uint16_t>(masks[ci] | 1u << si); });
                }
            // (Past the budget every cell names every plane.)
            if (work > budget)
                for (uint16_t& m : masks) m = static_cast<uint16_t>(m | ((1u << servedPlanes.size()) - 1));
            for (const std::pair<uint32_t, uint32_t>& e : entries)
                masks[e.first] = static_cast<uint16_t>(masks[e.first] | kSphereRunsBit);
            g.masks = static_cast<uint32_t>(m_SphereMasks.size());
            m_SphereMasks.insert(m_SphereMasks.end(), masks.begin(), masks.end());
        }
        g.cells = static_cast<uint32_t>(m_SphereCells.size());
        m_SphereRadii[m_SphereGrids.size()] = radius;
        m_SphereGrids.push_back(g);
        // Without triangles beside the served planes the grid keeps no cells.
        if (!m_SphereRest) continue;
        // Per cell: planar runs (one per plane, latest block first), then the blocks of several planes.
        const uint32_t cells = static_cast<uint32_t>(count);
        colflat::SortByCellThenRank(&entries, cells, blockRank, static_cast<uint32_t>(m_Blocks.size()));
        size_t e = 0;
        for (uint32_t ci = 0; ci < cells; ++ci) {
            m_SphereCells.push_back(static_cast<uint32_t>(m_SphereRuns.size()));
            while (e < entries.size() && entries[e].first == ci) {
                const int32_t pl = blockPlane[entries[e].second];
                const size_t head = m_SphereRuns.size();
                m_SphereRuns.push_back(static_cast<uint32_t>(pl + 1) << 16);
                while (e < entries.size() && entries[e].first == ci && blockPlane[entries[e].second] == pl &&
                       (m_SphereRuns[head] & 0xFFFFu) < 0xFFFFu) {
                    m_SphereRuns.push_back(entries[e].second);
                    ++m_SphereRuns[head];
                    ++e;
                }
            }
        }
        m_SphereCells.push_back(static_cast<uint32_t>(m_SphereRuns.size()));
    }
}

// ---- the entry grid ----

namespace colflat {

// Cells per triangle the grid aims at, and its most cells.
const float kGridCellsPerTriangle = 4.0f;
const float kGridMaxCells = 65536.0f;

// Below ref, the deepest node (or block) whose subtree holds every triangle of
// ref's subtree whose box overlaps the region; -1 when there is none. A child
// whose box misses the region holds none (its box holds its triangles' boxes).
inline int32_t Narrow(const std::vector<CColFlatWorld::QNode>& nodes, int32_t ref, const float lo[3],
                      const float hi[3]) {
    for (;;) {
        if (ref < 0) return ref;
        const CColFlatWorld::QNode& n = nodes[static_cast<size_t>(ref)];
        int32_t only = -1;
        int count = 0;
        for (int k = 0; k < 4; ++k) {
            if (n.child[k] == -1) continue;
            bool overlaps = true;
            for (int a = 0; a < 3; ++a)
                if (n.box[a][k] > hi[a] || n.box[a + 3][k] < lo[a]) overlaps = false;
            if (!overlaps) continue;
            ++count;
            only = n.child[k];
        }
        if (count == 0) return -1;
        if (count > 1) return ref;
        ref = only;
    }
}

// At most four subtrees, apart from each other, holding every triangle whose
// box overlaps the region, each as deep as that allows (the top of the
// hierarchy parts triangles by the way they face, so one subtree would often
// be the root).
inline std::vector<int32_t> Cover(const std::vector<CColFlatWorld::QNode>& nodes, const float lo[3],
                                  const float hi[3]) {
    std::vector<int32_t> list;
    const int32_t top = Narrow(nodes, 0, lo, hi);
    if (top == -1) return list;
    list.push_back(top);
    for (bool grown = true; grown;) {
        grown = false;
        for (size_t i = 0; i < list.size() && !grown; ++i) {
            if (list[i] < 0) continue;
            const CColFlatWorld::QNode& n = nodes[static_cast<size_t>(list[i])];
            std::vector<int32_t> parts;
            for (int k = 0; k < 4; ++k) {
                if (n.child[k] == -1) continue;
                const int32_t part = Narrow(nodes, n.child[k], lo, hi);
                bool overlaps = true;
                for (int a = 0; a < 3; ++a)
                    if (n.box[a][k] > hi[a] || n.box[a + 3][k] < lo[a]) overlaps = false;
                if (overlaps && part != -1) parts.push_back(part);
            }
            if (list.size() - 1 + parts.size() > 4) continue;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(), parts.end());
            grown = true;
        }
    }
    return list;
}

}  // namespace colflat

void CColFlatWorld::MakeEntryGrid() {
    m_Entry.clear();
    m_GridScale = 0.0f;
    m_GridCell = 0.0f;
    m_TreeNodes = m_Nodes.size();
    if (m_Nodes.empty() || m_Nodes.size() > 0x3FFFFFFFu) return;
    float lo[3] = {3e38f, 3e38f, 3e38f}, hi[3] = {-3e38f, -3e38f, -3e38f};
    const QNode& root = m_Nodes[0];
    for (int k = 0; k < 4; ++k)
        if (root.child[k] != -1)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], root.box[a][k]);
                hi[a] = std::max(hi[a], root.box[a + 3][k]);
            }
    // Cubic cells, about kGridCellsPerTriangle per triangle over the box.
    double volume = 1.0;
    for (int a = 0; a < 3; ++a) volume *= std::max(double(hi[a]) - lo[a], 1e-6);
    const double cells =
        std::min<double>(colflat::kGridMaxCells, colflat::kGridCellsPerTriangle * static_cast<double>(m_Tris.size()));
    double size = std::cbrt(volume / cells);
    double count = 1.0;
    for (;;) {
        count = 1.0;
        for (int a = 0; a < 3; ++a) count *= std::ceil((double(hi[a]) - lo[a]) / size) + 2.0;
        if (count <= colflat::kGridMaxCells) break;
        size *= 1.25;
    }
    if (!(size > 0.0) || !std::isfinite(size)) return;
    const float cell = static_cast<float>(size);
    float largest = 0.0f;
    int32_t dim[3];
    for (int a = 0; a < 3; ++a) {
        m_GridOrigin[a] = lo[a] - cell;
        dim[a] = static_cast<int32_t>(std::ceil((double(hi[a]) - lo[a]) / size)) + 2;
        m_GridDim[a] = static_cast<float>(dim[a]);
        largest = std::max({largest, std::fabs(lo[a]), std::fabs(hi[a])});
    }
    m_GridStride[0] = dim[1] * dim[2];
    m_GridStride[1] = dim[2];
    m_GridScale = 1.0f / cell;
    m_GridCell = cell;
    // Far more than the rounding of a probe's cell and of the walk's box tests.
    const float slack = 0.01f * cell + 1e-5f * (1.0f + largest);
    m_Entry.resize(static_cast<size_t>(dim[0]) * static_cast<size_t>(dim[1]) * static_cast<size_t>(dim[2]));
    // Where each subtree hangs: its parent node and lane (nodes first, then blocks).
    std::vector<std::pair<uint32_t, int>> owner(m_Nodes.size() + m_Blocks.size(), {0u, -1});
    for (size_t i = 0; i < m_Nodes.size(); ++i)
        for (int k = 0; k < 4; ++k) {
            const int32_t c = m_Nodes[i].child[k];
            if (c == -1) continue;
            owner[c >= 0 ? static_cast<size_t>(c) : m_Nodes.size() + static_cast<size_t>(-2 - c)] = {
                static_cast<uint32_t>(i), k};
        }
    std::map<std::vector<int32_t>, int32_t> gathered;
    size_t at = 0;
    for (int32_t i = 0; i < dim[0]; ++i)
        for (int32_t j = 0; j < dim[1]; ++j)
            for (int32_t k = 0; k < dim[2]; ++k) {
                const int32_t c[3] = {i, j, k};
                float rlo[3], rhi[3];
                for (int a = 0; a < 3; ++a) {
                    rlo[a] = m_GridOrigin[a] + static_cast<float>(c[a]) * cell - slack;
                    rhi[a] = m_GridOrigin[a] + static_cast<float>(c[a] + 2) * cell + slack;
                }
                const std::vector<int32_t> cover = colflat::Cover(m_Nodes, rlo, rhi);
                if (cover.size() <= 1) {
                    m_Entry[at++] = cover.empty() ? -1 : cover[0];
                    continue;
                }
                auto found = gathered.find(cover);
                if (found == gathered.end()) {
                    // The subtrees side by side, each with the box, normal bounds and order key of its lane.
                    QNode q;
                    for (int l = 0; l < 4; ++l) {
                        for (int a = 0; a < 6; ++a) q.box[a][l] = q.facing[a][l] = 0.0f;
                        q.child[l] = -1;
                        q.lastId[l] = 0.0f;
                        if (static_cast<size_t>(l) >= cover.size()) continue;
                        const int32_t sub = cover[static_cast<size_t>(l)];
                        const auto& o =
                            owner[sub >= 0 ? static_cast<size_t>(sub) : m_TreeNodes + static_cast<size_t>(-2 - sub)];
                        const QNode& parent = m_Nodes[o.first];
                        for (int a = 0; a < 6; ++a) {
                            q.box[a][l] = parent.box[a][o.second];
                            q.facing[a][l] = parent.facing[a][o.second];
                        }
                        q.child[l] = sub;
                        q.lastId[l] = parent.lastId[o.second];
                    }
                    found = gathered.emplace(cover, static_cast<int32_t>(m_Nodes.size())).first;
                    m_Nodes.push_back(q);
                }
                m_Entry[at++] = found->second;
            }
}

// ---- plane groups for segments ----
//
// A group is a set of triangles on one plane facing one way. For a segment the
// group's plane gives the signed distances da, db of its two ends (in units of
// the plane's normal n), den = da - db, and the crossing point s + (da / den) d.
// Every bound below is a generous multiple (at least twice) of the rounding the
// segment test and this computation can make, in units of eps = 2^-24, for a
// segment whose ends' coordinates stay within the reach (twice the world's
// largest coordinate and more); M is four times the reach plus the group's largest
// corner coordinate:
//  - a triangle of the group has its plane within H (the corners' largest
//    distance from the group's plane) of the group's and its normal within
//    angle alpha of n. The test's t is the start's distance from the
//    triangle's plane times |e1 x e2|, its determinant the fall of that
//    distance along the segment; accepting needs -1e-5 det <= t <= (1 + 1e-5)
//    det up to their rounding, so the start lies at most a hair behind the
//    triangle's plane and the end at most a hair in front of it, however flat
//    the segment: unless da >= -band and db <= band no triangle of the group
//    meets the segment;
//  - when den exceeds the band (the segment goes from front to back steeply
//    enough that the crossing is well defined), the crossing point computed
//    lies within (padSlope m + pad) |d|_1 / (den - band) plus the test's edge
//    margin (1.6e-4 E, E the group's largest edge coordinate) and 16 eps M of
//    the box of every triangle of the group the test accepts (m twice the
//    segment's largest end coordinate): the test's rounding, the plane's
//    offsets and the crossing's rounding grow as the segment lies flatter;
//  - the grid's cells list the blocks of every triangle whose box grown by a
//    quarter cell (and 1 % of a cell for the cell's own rounding) meets them,
//    so a segment whose stray (the pad term) stays within the room left of that
//    quarter cell answers from one cell. Any other segment that may meet the
//    group (one lying nearly in its plane) is left to the walk over the whole
//    hierarchy, as are segments beyond the reach.
namespace colflat {

const double kPlaneEps = 5.9604644775390625e-8;  // 2^-24
const double kPlaneEdgeShare = 1.6e-4;           // the edge margin's reach, in largest edge coordinates
const double kPlaneListPad = 0.25;               // the pad the lists allow for, in cells
// Triangles whose squared largest edge coordinate exceeds this many times their doubled area (slivers) stay out
// of the groups: their test's rounding grows with it.
const double kPlaneMaxShape = 64.0;

struct PlaneMember {
    uint32_t id;
    double w;             // n . v0
    double lo[3], hi[3];  // box of the corners and of v0 + e1, v0 + e2 as the test sees them
};

struct PlaneCandidate {
    float n[3];
    std::vector<PlaneMember> members;
};

// Cells of one grid: the triangles (ids) listed per cell, u-major.
struct PlaneLayout {
    double origin[2] = {0.0, 0.0}, size = 0.0;
    int32_t dims[2] = {0, 0};
    std::vector<std::vector<uint32_t>> cells;
    double cost = 0.0;
    size_t blocks = 0;
};

inline bool PlaneLayoutFor(const std::vector<PlaneMember>& members, int u, int v, double size, const double off[2],
                           double grow, size_t budget, PlaneLayout* out) {
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    const int axes[2] = {u, v};
    for (const PlaneMember& m : members)
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], m.lo[axes[a]]);
            hi[a] = std::max(hi[a], m.hi[axes[a]]);
        }
    double cells = 1.0;
    for (int a = 0; a < 2; ++a) {
        out->origin[a] = static_cast<float>(lo[a] - grow - off[a] * size);
        out->dims[a] = std::max(1, static_cast<int32_t>(std::ceil((hi[a] + grow - out->origin[a]) / size)));
        cells *= out->dims[a];
    }
    if (cells > 65536.0) return false;
    out->size = size;
    out->cells.assign(static_cast<size_t>(out->dims[0]) * static_cast<size_t>(out->dims[1]), {});
    size_t entries = 0;
    for (const PlaneMember& m : members) {
        int32_t from[2], to[2];
        for (int a = 0; a < 2; ++a) {
            from[a] = std::max(0, static_cast<int32_t>(std::floor((m.lo[axes[a]] - grow - out->origin[a]) / size)));
            to[a] = std::min(out->dims[a] - 1,
                             static_cast<int32_t>(std::floor((m.hi[axes[a]] + grow - out->origin[a]) / size)));
        }
        for (int32_t i = from[0]; i <= to[0]; ++i)
            for (int32_t j = from[1]; j <= to[1]; ++j) {
                out->cells[static_cast<size_t>(i) * static_cast<size_t>(out->dims[1]) + static_cast<size_t>(j)]
                    .push_back(m.id);
                if (++entries > budget) return false;
            }
    }
    out->blocks = 0;
    for (const std::vector<uint32_t>& c : out->cells) out->blocks += (c.size() + 3) / 4;
    out->cost = static_cast<double>(out->blocks) / cells;
    return true;
}

}  // namespace colflat

void CColFlatWorld::ClearPlaneGroups() {
    m_LinePlanes.clear();
    m_LineGrids.clear();
    m_LineCells.clear();
    m_LineLeaves.clear();
    m_LinePlanesHoldAll = false;
    m_LineReach = -1.0f;
}

void CColFlatWorld::BuildPlaneGroups() {
    using namespace colflat;
    ClearPlaneGroups();
    if (m_Tris.empty()) return;
    double largest = 0.0;
    for (const Tri& t : m_Tris)
        for (int a = 0; a < 3; ++a)
            largest = std::max({largest, std::fabs(double(t.lo[a])), std::fabs(double(t.hi[a]))});
    // Triangles by the way they face (their normals' directions within about 1e-5 of each other; the built
    // normals' lengths differ by the table's rounding), then by their plane's offset along the first one's normal.
    std::map<std::array<int64_t, 3>, std::vector<PlaneMember>> byNormal;
    std::map<std::array<int64_t, 3>, std::array<float, 3>> normalOf;
    for (size_t i = 0; i < m_Tris.size(); ++i) {
        const Tri& t = m_Tris[i];
        const double v0[3] = {t.v0.x, t.v0.y, t.v0.z}, e1[3] = {t.e1.x, t.e1.y, t.e1.z},
                     e2[3] = {t.e2.x, t.e2.y, t.e2.z};
        const double N[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double area2 = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
        double edge = 0.0;
        for (int a = 0; a < 3; ++a) edge = std::max({edge, std::fabs(e1[a]), std::fabs(e2[a])});
        if (!(area2 > 0.0) || edge * edge > kPlaneMaxShape * area2) continue;
        std::array<int64_t, 3> key;
        for (int a = 0; a < 3; ++a) key[a] = std::llround(N[a] / area2 * 131072.0);
        // The group's normal: the first triangle's built normal (a zero of either sign alike).
        std::array<float, 3> n;
        for (int a = 0; a < 3; ++a) n[a] = At(t.normal, a) == 0.0f ? 0.0f : At(t.normal, a);
        const std::array<float, 3>& gn = normalOf.emplace(key, n).first->second;
        PlaneMember m;
        m.id = static_cast<uint32_t>(i);
        m.w = double(gn[0]) * v0[0] + double(gn[1]) * v0[1] + double(gn[2]) * v0[2];
        for (int a = 0; a < 3; ++a) {
            const double c[5] = {v0[a], At(*t.v[1], a), At(*t.v[2], a), v0[a] + e1[a], v0[a] + e2[a]};
            m.lo[a] = *std::min_element(c, c + 5);
            m.hi[a] = *std::max_element(c, c + 5);
        }
        byNormal[key].push_back(m);
    }
    // One plane: offsets within a hair of the first's.
    const double tolerance = 1e-6 * (1.0 + largest);
    std::vector<PlaneCandidate> candidates;
    for (auto& entry : byNormal) {
        std::vector<PlaneMember>& list = entry.second;
        std::sort(list.begin(), list.end(),
                  [](const PlaneMember& a, const PlaneMember& b) { return a.w < b.w || (a.w == b.w && a.id < b.id); });
        for (size_t i = 0; i < list.size();) {
            size_t j = i + 1;
            while (j < list.size() && list[j].w - list[i].w <= tolerance) ++j;
            if (j - i >= 2) {
                PlaneCandidate c;
                for (int a = 0; a < 3; ++a) c.n[a] = normalOf[entry.first][static_cast<size_t>(a)];
                c.members.assign(list.begin() + static_cast<std::ptrdiff_t>(i),
                                 list.begin() + static_cast<std::ptrdiff_t>(j));
                candidates.push_back(std::move(c));
            }
            i = j;
        }
    }
    // The largest groups first (the first triangle decides between equals).
    std::sort(candidates.begin(), candidates.end(), [](const PlaneCandidate& a, const PlaneCandidate& b) {
        return a.members.size() > b.members.size() ||
               (a.members.size() == b.members.size() && a.members[0].id < b.members[0].id);
    });
    size_t held = 0;
    struct Lane {
        double n[3], w, band, padSlope, pad, room;
    };
    const double reach = 2.0 * (1.0 + largest);
    m_LineReach = static_cast<float>(reach);
    std::vector<Lane> lanes;
    for (PlaneCandidate& c : candidates) {
        if (m_LineGrids.size() >= static_cast<size_t>(kMaxPlaneGroups)) break;
        const double n[3] = {c.n[0], c.n[1], c.n[2]};
        const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const double n1 = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
        if (!(nn > 0.5 && nn < 2.0)) continue;
        const double w = static_cast<float>(c.members[0].w);
        // The corners' distance from the plane, the normals' angle from n, the largest corner and edge
        // coordinates and the triangles' shape, over the test's own corners v0, v0 + e1, v0 + e2.
        double H = 0.0, alpha = 0.0, V = 0.0, E = 0.0, shape = 0.0;
        for (const PlaneMember& m : c.members) {
            const Tri& t = m_Tris[m.id];
            const double v0[3] = {t.v0.x, t.v0.y, t.v0.z}, e1[3] = {t.e1.x, t.e1.y, t.e1.z},
                         e2[3] = {t.e2.x, t.e2.y, t.e2.z};
            const double N[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
            const double area2 = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
            const double cr[3] = {N[1] * n[2] - N[2] * n[1], N[2] * n[0] - N[0] * n[2], N[0] * n[1] - N[1] * n[0]};
            const double dot = N[0] * n[0] + N[1] * n[1] + N[2] * n[2];
            if (!(dot > 0.0)) {
                H = 1e300;
                break;
            }
            alpha = std::max(alpha, std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]) / (area2 * nn));
            double edge = 0.0;
            for (int a = 0; a < 3; ++a) edge = std::max({edge, std::fabs(e1[a]), std::fabs(e2[a])});
            E = std::max(E, edge);
            shape = std::max(shape, edge * edge / area2);
            const double corners[5][3] = {{v0[0], v0[1], v0[2]},
                                          {t.v[1]->x, t.v[1]->y, t.v[1]->z},
                                          {t.v[2]->x, t.v[2]->y, t.v[2]->z},
                                          {v0[0] + e1[0], v0[1] + e1[1], v0[2] + e1[2]},
                                          {v0[0] + e2[0], v0[1] + e2[1], v0[2] + e2[2]}};
            for (const auto& p : corners) {
                H = std::max(H, std::fabs(n[0] * p[0] + n[1] * p[1] + n[2] * p[2] - w));
                V = std::max({V, std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
            }
        }
        // Planes this rough or normals this far apart are not worth a grid.
        if (!(H <= 1e-3 * (1.0 + E)) || !(alpha <= 1e-4)) continue;
        int main = 0;
        for (int a = 1; a < 3; ++a)
            if (std::fabs(n[a]) > std::fabs(n[main])) main = a;
        const int u = main == 0 ? 1 : 0, v = main == 2 ? 1 : 2;
        // The grid: cells about the size of a triangle's box (half, once, twice or four times that), shifted by
        // quarters of a cell, whichever lists the fewest blocks per cell.
        double area = 0.0, span = 0.0;
        for (const PlaneMember& m : c.members) {
            area += (m.hi[u] - m.lo[u]) * (m.hi[v] - m.lo[v]);
            span = std::max({span, m.hi[u] - m.lo[u], m.hi[v] - m.lo[v]});
        }
        double base = std::sqrt(area / static_cast<double>(c.members.size()));
        if (!(base > 0.0)) base = span;
        if (!(base > 0.0) || !std::isfinite(base)) continue;
        const size_t budget = 64 * c.members.size() + 4096;
        PlaneLayout chosen;
        bool any = false;
        // (Large groups try half cells only, so that loading stays quick.)
        const int shifts = c.members.size() > 4096 ? 2 : 4;
        for (double scale : {0.5, 1.0, 2.0, 4.0}) {
            const double size = base * scale;
            const double grow = kPlaneListPad * size + 0.01 * size + 1e-5 * (1.0 + V);
            for (int ou = 0; ou < shifts; ++ou)
                for (int ov = 0; ov < shifts; ++ov) {
                    const double off[2] = {ou / static_cast<double>(shifts), ov / static_cast<double>(shifts)};
                    PlaneLayout layout;
                    if (!PlaneLayoutFor(c.members, u, v, size, off, grow, budget, &layout)) continue;
                    if (!any || layout.cost < chosen.cost ||
                        (layout.cost == chosen.cost && layout.blocks < chosen.blocks)) {
                        chosen = std::move(layout);
                        any = true;
                    }
                }
        }
        if (!any) continue;
        const double size = chosen.size;
        const double eps = kPlaneEps, M = 4.0 * reach + V;
        const double room = kPlaneListPad * size - kPlaneEdgeShare * E - 16.0 * eps * M;
        if (!(room >= 0.5 * kPlaneListPad * size)) continue;
        LinePlaneGrid g;
        g.origin[0] = static_cast<float>(chosen.origin[0]);
        g.origin[1] = static_cast<float>(chosen.origin[1]);
        g.inv = static_cast<float>(1.0 / size);
        // The float cell size may differ from the one the lists were made for by a hair: within their 1 %.
        g.dims[0] = chosen.dims[0];
        g.dims[1] = chosen.dims[1];
        g.cells = static_cast<uint32_t>(m_LineCells.size());
        g.u = u;
        g.v = v;
        for (const std::vector<uint32_t>& ids : chosen.cells) {
            m_LineCells.push_back(static_cast<uint32_t>(m_LineLeaves.size()));
            std::vector<uint32_t> sorted = ids;
            std::sort(sorted.begin(), sorted.end());
            for (size_t k = 0; k < sorted.size(); k += 4) {
                LineLeaf leaf;
                std::fill(&leaf.p0[0][0], &leaf.p0[0][0] + 36, 0.0f);
                for (int l = 0; l < 4; ++l) {
                    leaf.id[l] = -1;
                    if (k + static_cast<size_t>(l) >= sorted.size()) continue;
                    const uint32_t id = sorted[k + static_cast<size_t>(l)];
                    const Tri& t = m_Tris[id];
                    leaf.id[l] = static_cast<int32_t>(id);
                    for (int a = 0; a < 3; ++a) {
                        leaf.p0[a][l] = At(*t.v[t.first], a);
                        leaf.p1[a][l] = At(*t.v[(t.first + 1) % 3], a);
                        leaf.p2[a][l] = At(*t.v[(t.first + 2) % 3], a);
                    }
                }
                m_LineLeaves.push_back(leaf);
            }
        }
        m_LineCells.push_back(static_cast<uint32_t>(m_LineLeaves.size()));
        m_LineGrids.push_back(g);
        Lane lane;
        for (int a = 0; a < 3; ++a) lane.n[a] = n[a];
        lane.w = w;
        // The band: the parameter margin over den (at most n1 times twice the reach), the test's rounding of t and
        // its determinant, the ends' distances' own rounding, the planes' offsets and angles; twice that, and
        // twice again so that a segment of den above it has den - band above half of den.
        lane.band =
            4.0 * (2e-5 * n1 * 2.0 * reach + (216.0 * eps * shape * nn + 16.0 * eps * n1 + alpha * nn) * M + 2.0 * H);
        // The stray per unit of |d|_1 / (den - band), for the segment's own M (twice its ends' largest
        // coordinate, plus V): the test's rounding of u, v and its determinant (over the determinant, which the
        // segment's angle to the triangle sets), the crossing parameter's rounding and the planes' offsets; then
        // the segment's angle must be four times the normals' (so each triangle's own angle is at least three
        // quarters of the group's).
        lane.padSlope = 2.0 * (576.0 * eps * shape * nn + 40.0 * eps * n1);
        lane.pad = lane.padSlope * V + 4.0 * H + 4.0 * alpha * nn * room;
        lane.room = room;
        lanes.push_back(lane);
        held += c.members.size();
    }
    m_LinePlanesHoldAll = held == m_Tris.size();
    // Without groups no segment is within their reach.
    if (lanes.empty()) m_LineReach = -1.0f;
    // The lanes side by side; bounds rounded away from what they guard (up, and the room down).
    auto up = [](double x) {
        const float f = static_cast<float>(x);
        return static_cast<double>(f) >= x ? f : std::nextafter(f, 3e38f);
    };
    auto down = [](double x) {
        const float f = static_cast<float>(x);
        return static_cast<double>(f) <= x ? f : std::nextafter(f, -3e38f);
    };
    // Every batch, so that a segment measures its ends against all of them at once.
    m_LinePlanes.resize(lanes.empty() ? 0 : kMaxPlaneGroups / 4);
    for (size_t b = 0; b < m_LinePlanes.size(); ++b) {
        LinePlaneBatch& p = m_LinePlanes[b];
        for (int k = 0; k < 4; ++k) {
            const size_t i = 4 * b + static_cast<size_t>(k);
            if (i >= lanes.size()) {
                // No plane: both ends at -1, never within a band of 0.
                for (int a = 0; a < 3; ++a) p.n[a][k] = 0.0f;
                p.w[k] = 1.0f;
                p.low[k] = p.band[k] = p.padSlope[k] = p.pad[k] = p.room[k] = 0.0f;
                continue;
            }
            const Lane& l = lanes[i];
            for (int a = 0; a < 3; ++a) p.n[a][k] = static_cast<float>(l.n[a]);
            p.w[k] = static_cast<float>(l.w);
            p.band[k] = up(l.band);
            p.low[k] = -p.band[k];
            p.padSlope[k] = up(l.padSlope);
            p.pad[k] = up(l.pad);
            p.room[k] = down(l.room);
        }
    }
}

// ---- the walks ----

namespace colflat {

struct Walk {
    const CColFlatWorld& w;
    enum { kTested = 1, kWhole = 2 };

    GpCollisionTriangleHit Record(uint32_t id) const {
        const CColFlatWorld::Tri& t = w.m_Tris[id];
        GpCollisionTriangleHit hit;
        hit.normal = t.normal;  // FaceNormal(t.e1, t.e2), made at build
        hit.point = t.v0;
        hit.index = t.index;
        for (int k = 0; k < 3; ++k) hit.vertices[k] = t.v[k];
        return hit;
    }

    TColFlatHit Hit(uint32_t id, float distance) const {
        const CColFlatWorld::Tri& t = w.m_Tris[id];
        return {t.leaf, Record(id), distance, id};
    }

    // Does the sector walk surely reach the triangle of a segment's answer where the segment meets it? The walk
    // keeps to each split's side and to each box widened by its tolerance: at least the segment's own (1e-6 of its
    // ends' coordinates and 2e-5 of its length, per axis) and 4e-5 of the triangle's extent. A meeting point within
    // the triangle's box widened by half of that lies within all of them (the tree's splits hold its triangles; a
    // sector whose triangles stick out of the world's splits is held to those splits too). The test may accept a
    // segment well beyond a sliver's box, or one whose corners are far from the segment: the walk may not go there.
    bool LineSurelyReached(const TColFlatHit& hit, const float* start, const float* end) const {
        return LineSurelyReached(hit, F4{start[0], start[1], start[2], 0.0f}, F4{end[0], end[1], end[2], 0.0f});
    }
    // The same for the segment's ends side by side (lane 3 zero).
    __attribute__((always_inline)) bool LineSurelyReached(const TColFlatHit& hit, const F4 s, const F4 e) const {
        // Well within the triangle's box (from a bounded sector), as nearly every answer is; else measured in full.
        const CColFlatWorld::Tri& t = w.m_Tris[hit.id];
        const F4 at = s + Splat(hit.distance) * (e - s);
        if ((MaskOf((at >= Load(t.reachLo)) & (at <= Load(t.reachHi))) & 7) == 7) return true;
        return LineReachedInFull(t, s, e, at);
    }
    __attribute__((noinline)) bool LineReachedInFull(const CColFlatWorld::Tri& t, F4 s, F4 e, F4 at) const {
        const I4 magnitude = ~reinterpret_cast<I4>(Splat(-0.0f));
        auto abs = [magnitude](F4 x) { return reinterpret_cast<F4>(magnitude & reinterpret_cast<I4>(x)); };
        const F4 lo = {t.lo[0], t.lo[1], t.lo[2], 0.0f}, hi = {t.hi[0], t.hi[1], t.hi[2], 0.0f};
        const F4 as = abs(s), ae = abs(e);
        const F4 slack =
            Splat(0.5f) * (Splat(kColFlatLineTolerance) * (as > ae ? as : ae) +
                           Splat(2.0f * kLineEdgeMargin) * abs(e - s) + Splat(4.0f * kLineEdgeMargin) * (hi - lo));
        if (MaskOf((at >= lo - slack) & (at <= hi + slack)) != 15) return false;
        return t.bounded || WithinWorldSplits(t, at, slack);
    }
    // Whether the point lies within the splits above the triangle's sector, each widened by the slack on its axis.
    __attribute__((noinline)) bool WithinWorldSplits(const CColFlatWorld::Tri& t, F4 at, F4 slack) const {
        const CColFlatWorld::Path& p = w.m_Paths[t.path];
        for (uint32_t i = p.worldBegin; i < p.worldEnd; ++i) {
            const CColFlatWorld::Step& st = w.m_Steps[i];
            if (st.rightSide ? !(at[st.axis] >= st.right - slack[st.axis]) : !(at[st.axis] <= st.left + slack[st.axis]))
                return false;
        }
        return true;
    }

    bool Facing(uint32_t id, const TColFlatFilter& f) const {
        if (!f.backface) return true;
        const CColFlatWorld::Tri& t = w.m_Tris[id];
        return !(Dot(f.direction, t.normal) > 0.0f);
    }

    // Does the box walk (boxes, and spheres by their box) reach the triangle?
    // walkBox steers the splits, maskBox marks subtrees taken whole. 0 not
    // reached, kTested, or kWhole when its subtree lies inside maskBox and is
    // reported without a test.
    int BoxReaches(uint32_t id, const GxBoundBox& walkBox, const GxBoundBox& maskBox, const GxSphere* sphere) const {
        const CColFlatWorld::Path& p = w.m_Paths[w.m_Tris[id].path];
        for (uint32_t i = p.worldBegin; i < p.worldEnd; ++i) {
            const CColFlatWorld::Step& s = w.m_Steps[i];
            bool below = At(walkBox.sup, s.axis) < s.right;
            if (s.rightSide ? below : !(below || At(walkBox.inf, s.axis) <= s.left)) return 0;
        }
        const GxBoundBox& box = w.m_Sectors[p.sector].treeBox;
        if (sphere && BoxDistance2(box, sphere->center) > sphere->radius * sphere->radius) return 0;
        if (!BoxesOverlap(box, walkBox)) return 0;
        uint8_t mask = 0;
        for (int a = 0; a < 3; ++a) {
            if (At(box.inf, a) < At(maskBox.inf, a)) mask |= static_cast<uint8_t>(1 << (2 * a));
            if (At(box.sup, a) > At(maskBox.sup, a)) mask |= static_cast<uint8_t>(2 << (2 * a));
        }
        for (uint32_t i = p.treeBegin; i < p.treeEnd; ++i) {
            if (mask == 0) return kWhole;  // the subtree is taken whole
            const CColFlatWorld::Step& s = w.m_Steps[i];
            const int a = s.axis;
            bool left = true, right = true;
            if (At(walkBox.sup, a) < s.right)
                right = false;
            else if (!(At(walkBox.inf, a) <= s.left))
                left = false;
            if (s.rightSide ? !right : !left) return 0;
            if (left && right) {
                if (!s.rightSide && At(maskBox.sup, a) >= s.left) mask &= static_cast<uint8_t>(~(2 << (2 * a)));
                if (s.rightSide && At(maskBox.inf, a) <= s.right) mask &= static_cast<uint8_t>(~(1 << (2 * a)));
            }
        }
        return mask == 0 ? kWhole : kTested;
    }

    // A sphere's distance for the triangle: the test's, or for a triangle
    // taken whole the plane distance the walk measures itself (the same value
    // but for the sign of a zero).
    float SphereDistance(uint32_t id, const GxSphere& sp, float tested, int reached) const {
        if (reached != kWhole) return tested / sp.radius;
        const CColFlatWorld::Tri& t = w.m_Tris[id];
        return Dot(FaceNormal(t.e1, t.e2), Sub(sp.center, *t.v[0])) / sp.radius;
    }

    // Does the line walk report triangle a after triangle b? Where their paths
    // part, the walk takes the lower side first when the segment runs up that axis.
    bool LineLater(uint32_t a, uint32_t b, const GxV3d& d) const {
        const CColFlatWorld::Tri &ta = w.m_Tris[a], &tb = w.m_Tris[b];
        if (ta.path == tb.path) return a > b;
        const CColFlatWorld::Path &pa = w.m_Paths[ta.path], &pb = w.m_Paths[tb.path];
        const uint32_t wa = pa.worldEnd - pa.worldBegin, wb = pb.worldEnd - pb.worldBegin;
        const uint32_t na = wa + (pa.treeEnd - pa.treeBegin), nb = wb + (pb.treeEnd - pb.treeBegin);
        for (uint32_t k = 0; k < na && k < nb; ++k) {
            const CColFlatWorld::Step& sa = w.m_Steps[k < wa ? pa.worldBegin + k : pa.treeBegin + (k - wa)];
            const CColFlatWorld::Step& sb = w.m_Steps[k < wb ? pb.worldBegin + k : pb.treeBegin + (k - wb)];
            if (sa.rightSide == sb.rightSide) continue;
            const bool lowerFirst = At(d, sa.axis) > 0.0f;
            return (sa.rightSide != 0) == lowerFirst;
        }
        return a > b;  // not reached for two leaves of one tree
    }

    static int32_t Best(const CColFlatWorld& self, const GpCollisionProbe& probe, const TColFlatFilter& filter,
                        TColFlatHit* out);
    // BestLine's answer from what LookLine made of the segment (when it may meet something).
    static int32_t Looked(const CColFlatWorld& self, const CColFlatWorld::LineLook& look, const TColFlatFilter& filter,
                          TColFlatHit* out);
    // BestLine for a segment the plane groups answer for (its ends within their reach; lanes the groups it crosses
    // front to back, da0, da1, db0, db1 per batch the ends' distances from their planes), apart so that a segment
    // crossing none pays nothing for it.
    __attribute__((noinline)) static int32_t PlaneLine(const CColFlatWorld& self, F4 sv, F4 ev, unsigned lanes, F4 da0,
                                                       F4 da1, F4 db0, F4 db1, const TColFlatFilter& filter,
                                                       TColFlatHit* out);
    // BestLine for any other segment: the walk answers alone.
    __attribute__((noinline)) static int32_t FarLine(const CColFlatWorld& self, F4 sv, F4 ev, F4 as, F4 ae,
                                                     const TColFlatFilter& filter, TColFlatHit* out);
    // Where the walk may start for the segment from sv to ev (ad the magnitudes of ev - sv).
    static int32_t LineEntry(const CColFlatWorld& self, F4 sv, F4 ev, F4 ad);
    __attribute__((noinline)) static int32_t LineWalk(const CColFlatWorld& self, F4 sv, F4 dv, int32_t ref,
                                                      const TColFlatFilter& filter, TColFlatHit* out, int64_t best,
                                                      float bestKey, bool cut);
    // The best triangle of the crossed groups' cells (lanes as LookLine names them) for the segment from sv along
    // dv, kept as the line walk keeps it: 1 (*best, *bestKey) or 0. cross holds each lane's crossing parameter.
    __attribute__((always_inline)) static int PlaneBest(const CColFlatWorld& self, F4 sv, F4 dv, unsigned lanes,
                                                        const float cross[], const TColFlatFilter& filter,
                                                        int64_t* best, float* bestKey);
    // Does each group met tell where the segment crosses it well enough for its grid? (as, ae, ad: the magnitudes
    // of the ends and of their difference.)
    __attribute__((always_inline)) static bool PlaneServed(const CColFlatWorld& self, F4 as, F4 ae, F4 ad,
                                                           unsigned lanes, const F4 da[], const F4 db[]);
    // Keeps triangle id at parameter p if the line walk would: nearer, or as near and later; facing the filter's
    // way. p < 0 is never kept.
    bool KeepLine(uint32_t id, float p, const GxV3d& d, const TColFlatFilter& filter, int64_t* best,
                  float* bestKey) const {
        if (p < 0.0f) return false;
        if (*best >= 0 && (p > *bestKey || (p == *bestKey && !LineLater(id, static_cast<uint32_t>(*best), d))))
            return false;
        if (!Facing(id, filter)) return false;
        *best = id;
        *bestKey = p;
        return true;
    }
    // BestSphere's answer from what LookSphere made of the sphere.
    static int32_t SphereLooked(const CColFlatWorld& self, const GxSphere& sp, const CColFlatWorld::SphereLook& look,
                                const TColFlatFilter& filter, TColFlatHit* out);
    static int32_t BestSphere(const CColFlatWorld& self, const GxSphere& sp, const TColFlatFilter& filter,
                              TColFlatHit* out);
    // The served planes a sphere may touch (a bit each) and the test's distance to each.
    struct SpherePlanes {
        uint32_t mask;
        float dist[CColFlatWorld::kMaxServedPlanes];
    };
    // BestSphere's search through the grids of a size (the touched planes', then the cell's runs of the others),
    // and through the hierarchy for larger spheres; apart so that a sphere that touches nothing pays nothing for
    // them.
    __attribute__((noinline)) static int32_t SphereGrids(const CColFlatWorld& self, const GxSphere& sp,
                                                         const TColFlatFilter& filter, size_t grid,
                                                         const SpherePlanes& planes, uint32_t runs, uint32_t runEnd,
                                                         TColFlatHit* out);
    __attribute__((noinline)) static int32_t SphereTree(const CColFlatWorld& self, const GxSphere& sp,
                                                        const TColFlatFilter& filter, TColFlatHit* out);
    // CColFlatWorld::Entry for the box [lo, hi] (x, y, z in lanes 0-2, lane 3 zero).
    static int32_t Entry(const CColFlatWorld& self, F4 lo, F4 hi) {
        if (self.m_Entry.empty()) return 0;
        const F4 origin = Load(self.m_GridOrigin), dim = Load(self.m_GridDim);
        const F4 scale = Splat(self.m_GridScale), zero = Splat(0.0f);
        F4 x = (lo - origin) * scale, y = (hi - origin) * scale;
        // Far away (or not a number): the walk from the root decides.
        const int far = MaskOf(~(x >= Splat(-4.0f) * dim) | ~(y <= Splat(5.0f) * dim));
        // Wholly beside the grid, which holds every triangle's box with a cell to spare: nothing to meet.
        const int beside = MaskOf((y < zero) | (x >= dim));
        // The parts beside the grid hold no triangle.
        const F4 top = dim - Splat(0.5f);
        x = x > zero ? x : zero;
        x = x < top ? x : top;
        y = y < top ? y : top;
        const I4 c = __builtin_convertvector(x, I4);  // x >= 0: truncation is the floor
        const int misfit = MaskOf(~(y < __builtin_convertvector(c, F4) + Splat(2.0f)));
        const size_t cell = static_cast<size_t>(c[0] * self.m_GridStride[0] + c[1] * self.m_GridStride[1] + c[2]);
        int32_t entry = self.m_Entry[cell];
        entry = misfit ? 0 : entry;
        entry = beside ? -1 : entry;
        return far ? 0 : entry;
    }
    static int32_t ForAllHits(CColFlatWorld& self, const GpCollisionProbe& probe,
                              bool (*fn)(const TColFlatHit& hit, void* data), void* data);
};

// Parameters beyond the segment the walk's test still accepts (its edge margin), and some more.
const float kColFlatTMin = -1e-4f, kColFlatTMax = 1.0f + 1e-4f;

// The probe's box for the hierarchy, or false for a probe left to the sector walk.
inline bool ColFlatProbeBox(const GpCollisionProbe& probe, GxBoundBox* box) {
    if (probe.type == gpCOLLPROBESPHERE) {
        const GxV3d& c = probe.sphere.center;
        const float r = probe.sphere.radius;
        if (!Finite(c, kMaxProbeCoordinate) || !(r > 0.0f) || !(r <= kMaxProbeCoordinate)) return false;
        *box = {{c.x + r, c.y + r, c.z + r}, {c.x - r, c.y - r, c.z - r}};
        return true;
    }
    if (probe.type == gpCOLLPROBEBOX) {
        const GxBoundBox& b = probe.box;
        if (!Finite(b.sup, kMaxProbeCoordinate) || !Finite(b.inf, kMaxProbeCoordinate)) return false;
        if (b.inf.x > b.sup.x || b.inf.y > b.sup.y || b.inf.z > b.sup.z) return false;
        *box = b;
        return true;
    }
    return false;
}

// A segment as the hierarchy meets it.
struct LineQuery {
    F4 s[3], inv[3], d[3];
    int facingRow[3];  // per axis, the row of normal bounds that gives the least d . n
    F4 away;           // kColFlatFacingAway x |d|
    float tmax;
};

inline LineQuery MakeLineQuery(const GxV3d& s, const GxV3d& d) {
    LineQuery q;
    for (int a = 0; a < 3; ++a) {
        const float da = At(d, a);
        q.s[a] = Splat(At(s, a));
        q.inv[a] = Splat(da != 0.0f ? 1.0f / da : 1e30f);
        q.d[a] = Splat(da);
        q.facingRow[a] = da >= 0.0f ? a : a + 3;
    }
    q.away = Splat(kColFlatFacingAway * (std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z)));
    q.tmax = kColFlatTMax;
    return q;
}

inline F4 Min4(F4 a, F4 b) { return a < b ? a : b; }
inline F4 Max4(F4 a, F4 b) { return a > b ? a : b; }
inline int Lanes(I4 m) { return MaskOf(m); }
inline I4 Used(const CColFlatWorld::QNode& n) {
    I4 c;
    __builtin_memcpy(&c, n.child, sizeof(c));
    return c != I4{-1, -1, -1, -1};
}

// The children the segment may meet a triangle in within [kColFlatTMin, q.tmax]: not those whose box it misses nor
// those whose triangles all face away from it. Their entry parameters go to tnear.
inline int LineLanes(const CColFlatWorld::QNode& n, const LineQuery& q, float tnear[4]) {
    F4 t0 = Splat(kColFlatTMin), t1 = Splat(q.tmax);
    for (int a = 0; a < 3; ++a) {
        const F4 ta = (Load(n.box[a]) - q.s[a]) * q.inv[a], tb = (Load(n.box[a + 3]) - q.s[a]) * q.inv[a];
        t0 = Max4(t0, Min4(ta, tb));
        t1 = Min4(t1, Max4(ta, tb));
    }
    const F4 facing = q.d[0] * Load(n.facing[q.facingRow[0]]) + q.d[1] * Load(n.facing[q.facingRow[1]]) +
                      q.d[2] * Load(n.facing[q.facingRow[2]]);
    for (int k = 0; k < 4; ++k) tnear[k] = t0[k];
    return Lanes((t0 <= t1) & ~(facing > q.away) & Used(n));
}

// The children whose boxes overlap the box; those holding later triangles are
// taken first (their order key in tnear): on equal distances the later wins,
// and the earlier need no test once it is found.
inline int BoxLanes(const CColFlatWorld::QNode& n, const F4 lo[3], const F4 hi[3], float tnear[4]) {
    for (int k = 0; k < 4; ++k) tnear[k] = n.lastId[k];
    I4 m = Used(n);
    for (int a = 0; a < 3; ++a) m &= (Load(n.box[a]) <= hi[a]) & (Load(n.box[a + 3]) >= lo[a]);
    return Lanes(m);
}

// Walks the hierarchy. lanes(node, key) names the children to enter; when
// ordered, they are taken lowest key first. A segment's walk (tmax set) drops
// those whose key (entry parameter) lies beyond *tmax by the time they are
// reached. leaf(block) false stops the walk.
template <class ChildLanes, class Leaf>
bool Descend(const std::vector<CColFlatWorld::QNode>& nodes, const float* tmax, bool ordered, ChildLanes lanes,
             Leaf leaf) {
    struct Entry {
        int32_t ref;
        float tnear;
    };
    Entry stack[kColFlatStack];
    int top = 0;
    int32_t ref = 0;
    const CColFlatWorld::QNode* base = nodes.data();
    for (;;) {
        if (ref >= 0) {
            const CColFlatWorld::QNode& n = base[ref];
            float tn[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            int m = lanes(n, tn);
            if (m) {
                int order[4], count = 0;
                while (m) {
                    const int k = __builtin_ctz(static_cast<unsigned>(m));
                    m &= m - 1;
                    // Farthest first onto the stack, so the nearest comes off first.
                    int at = count++;
                    while (ordered && at > 0 && tn[order[at - 1]] < tn[k]) {
                        order[at] = order[at - 1];
                        --at;
                    }
                    order[at] = k;
                }
                // The nearest is entered at once (its entry lies within reach: lanes passed it); the others wait.
                for (int i = 0; i + 1 < count && top < kColFlatStack; ++i) {
                    const int k = order[i];
                    stack[top++] = {n.child[k], tn[k]};
                }
                ref = n.child[order[count - 1]];
                continue;
            }
        } else if (!leaf(static_cast<uint32_t>(-2 - ref))) {
            return false;
        }
        // The next waiting child still within reach.
        for (;;) {
            if (top == 0) return true;
            const Entry e = stack[--top];
            if (tmax && e.tnear > *tmax) continue;
            ref = e.ref;
            break;
        }
    }
    return true;
}

// x truncated towards zero, as an unsigned count: anything not below 2^31 in magnitude, or not a number, gives
// 2^31.
inline uint32_t Truncated(float x) {
#if defined(__SSE__)
    return static_cast<uint32_t>(__builtin_ia32_cvttss2si(F4{x, 0.0f, 0.0f, 0.0f}));
#else
    return x > -2147483648.0f && x < 2147483648.0f ? static_cast<uint32_t>(static_cast<int32_t>(x)) : 0x80000000u;
#endif
}

inline int32_t Walk::Looked(const CColFlatWorld& self, const CColFlatWorld::LineLook& look,
                            const TColFlatFilter& filter, TColFlatHit* out) {
    if (!look.near) {
        const I4 magnitude = ~reinterpret_cast<I4>(Splat(-0.0f));
        const F4 as = reinterpret_cast<F4>(magnitude & reinterpret_cast<I4>(look.start));
        const F4 ae = reinterpret_cast<F4>(magnitude & reinterpret_cast<I4>(look.end));
        return FarLine(self, look.start, look.end, as, ae, filter, out);
    }
    return PlaneLine(self, look.start, look.end, look.lanes, look.da[0], look.da[1], look.db[0], look.db[1], filter,
                     out);
}

inline int32_t Walk::LineEntry(const CColFlatWorld& self, const F4 sv, const F4 ev, const F4 ad) {
    // The segment as the walk reaches it (parameters kColFlatTMin .. kColFlatTMax), and more, if it may fit a
    // cell's region (two cells wide).
    if (MaskOf(ad > Splat(2.0f * self.m_GridCell))) return 0;
    const F4 reach = Splat(2e-4f) * ad;
    return Entry(self, (sv < ev ? sv : ev) - reach, (sv < ev ? ev : sv) + reach);
}

int32_t Walk::FarLine(const CColFlatWorld& self, const F4 sv, const F4 ev, const F4 as, const F4 ae,
                      const TColFlatFilter& filter, TColFlatHit* out) {
    if (!self.m_World) return -1;
    const F4 limit = Splat(kMaxProbeCoordinate);
    if (MaskOf(~(as <= limit) | ~(ae <= limit))) return -1;
    if (self.m_Nodes.empty()) return 0;
    const F4 dv = ev - sv;
    const I4 magnitude = ~reinterpret_cast<I4>(Splat(-0.0f));
    const int32_t ref = LineEntry(self, sv, ev, reinterpret_cast<F4>(magnitude & reinterpret_cast<I4>(dv)));
    if (ref == -1) return 0;
    return LineWalk(self, sv, dv, ref, filter, out, -1, 0.0f, true);
}

int32_t Walk::PlaneLine(const CColFlatWorld& self, const F4 sv, const F4 ev, const unsigned lanes, const F4 da0,
                        const F4 da1, const F4 db0, const F4 db1, const TColFlatFilter& filter, TColFlatHit* out) {
    const F4 da[CColFlatWorld::kMaxPlaneGroups / 4] = {da0, da1}, db[CColFlatWorld::kMaxPlaneGroups / 4] = {db0, db1};
    const F4 dv = ev - sv;
    const I4 magnitude = ~reinterpret_cast<I4>(Splat(-0.0f));
    const F4 as = reinterpret_cast<F4>(magnitude & reinterpret_cast<I4>(sv));
    const F4 ae = reinterpret_cast<F4>(magnitude & reinterpret_cast<I4>(ev));
    const F4 ad = reinterpret_cast<F4>(magnitude & reinterpret_cast<I4>(dv));
    if (!PlaneServed(self, as, ae, ad, lanes, da, db)) {
        const int32_t ref = LineEntry(self, sv, ev, ad);
        if (ref == -1) return 0;
        // A segment lying nearly in a group's plane may meet triangles there whose test's parameters stray far
        // from where it enters their boxes: the walk does not cut its reach at the best found.
        return LineWalk(self, sv, dv, ref, filter, out, -1, 0.0f, false);
    }
    // The crossing parameters, every lane at once (those not crossed are not used).
    float cross[CColFlatWorld::kMaxPlaneGroups];
    for (size_t b = 0; b < CColFlatWorld::kMaxPlaneGroups / 4; ++b) {
        const F4 p = da[b] / (da[b] - db[b]);
        __builtin_memcpy(&cross[4 * b], &p, sizeof(p));
    }
    int64_t best = -1;
    float bestKey = 0.0f;
    PlaneBest(self, sv, dv, lanes, cross, filter, &best, &bestKey);
    // The walk finds the rest (a triangle of a group it meets again cannot win twice).
    if (!self.m_LinePlanesHoldAll && !(best >= 0 && filter.anyHit)) {
        const int32_t ref = LineEntry(self, sv, ev, ad);
        if (ref != -1) return LineWalk(self, sv, dv, ref, filter, out, best, bestKey, true);
    }
    if (best < 0) return 0;
    *out = Walk{self}.Hit(static_cast<uint32_t>(best), bestKey);
    return 1;
}

inline bool Walk::PlaneServed(const CColFlatWorld& self, const F4 as, const F4 ae, const F4 ad, const unsigned lanes,
                              const F4 da[], const F4 db[]) {
    if (!lanes) return true;
    F4 d1 = ad + __builtin_shufflevector(ad, ad, 1, 0, 3, 2);
    d1 = d1 + __builtin_shufflevector(d1, d1, 2, 3, 0, 1);
    F4 m = Max4(as, ae);
    m = Max4(m, __builtin_shufflevector(m, m, 1, 0, 3, 2));
    m = Max4(m, __builtin_shufflevector(m, m, 2, 3, 0, 1));
    const F4 mq = m + m;
    // Each group met must tell where the segment crosses it well enough for its grid.
    unsigned served = 0;
#pragma GCC unroll 2
    for (size_t b = 0; b < CColFlatWorld::kMaxPlaneGroups / 4; ++b) {
        const CColFlatWorld::LinePlaneBatch& P = self.m_LinePlanes[b];
        const F4 inner = da[b] - db[b] - Load(P.band);
        served |= static_cast<unsigned>(MaskOf((Load(P.padSlope) * mq + Load(P.pad)) * d1 < Load(P.room) * inner))
                  << (4 * b);
    }
    return !(lanes & ~served);
}

inline int Walk::PlaneBest(const CColFlatWorld& self, const F4 sv, const F4 dv, unsigned lanes, const float cross[],
                           const TColFlatFilter& filter, int64_t* best, float* bestKey) {
    const GxV3d s = {sv[0], sv[1], sv[2]}, d = {dv[0], dv[1], dv[2]};
    // First the blocks of each crossing point's cell, then their tests.
    uint32_t first[CColFlatWorld::kMaxPlaneGroups], last[CColFlatWorld::kMaxPlaneGroups];
    int cells = 0;
    while (lanes) {
        const unsigned bit = __builtin_ctz(lanes);
        lanes &= lanes - 1;
        const CColFlatWorld::LinePlaneGrid& g = self.m_LineGrids[bit];
        const float p = cross[bit];
        const float fu = (At(s, g.u) + p * At(d, g.u) - g.origin[0]) * g.inv;
        const float fv = (At(s, g.v) + p * At(d, g.v) - g.origin[1]) * g.inv;
        // The crossing point's cell, if it lies in the grid.
        const uint32_t cu = Truncated(fu), cv = Truncated(fv);
        if (!((cu < static_cast<uint32_t>(g.dims[0])) & (cv < static_cast<uint32_t>(g.dims[1])) & (fu >= 0.0f) &
              (fv >= 0.0f)))
            continue;
        const uint32_t cell = g.cells + cu * static_cast<uint32_t>(g.dims[1]) + cv;
        first[cells] = self.m_LineCells[cell];
        last[cells] = self.m_LineCells[cell + 1];
        ++cells;
    }
    const Walk walk{self};
    const F4 S[3] = {Splat(s.x), Splat(s.y), Splat(s.z)}, D[3] = {Splat(d.x), Splat(d.y), Splat(d.z)};
    int found = 0;
    for (int c = 0; c < cells; ++c) {
        for (uint32_t bi = first[c]; bi < last[c]; ++bi) {
            const CColFlatWorld::LineLeaf& leaf = self.m_LineLeaves[bi];
            float param[4];
            int hits = LineBlock(leaf, S, D, param);
            while (hits) {
                const int l = __builtin_ctz(static_cast<unsigned>(hits));
                hits &= hits - 1;
                if (!walk.KeepLine(static_cast<uint32_t>(leaf.id[l]), param[l], d, filter, best, bestKey)) continue;
                found = 1;
                if (filter.anyHit) return 1;
            }
        }
    }
    return found;
}

// BestLine's walk from ref (the segment from sv along dv, lane 3 zero), apart so that a segment its cell turns away
// pays nothing for the walk's registers and stack.
int32_t Walk::LineWalk(const CColFlatWorld& self, const F4 sv, const F4 dv, int32_t ref, const TColFlatFilter& filter,
                       TColFlatHit* out, int64_t best, float bestKey, bool cut) {
    // The query's constants (as MakeLineQuery makes them). The slab of each axis is entered at the box's lower side
    // when the reciprocal is positive, else at its upper side: the rows are chosen once.
    const GxV3d s = {sv[0], sv[1], sv[2]}, d = {dv[0], dv[1], dv[2]};
    const I4 moving = dv != Splat(0.0f);
    const F4 inv = moving ? Splat(1.0f) / (moving ? dv : Splat(1.0f)) : Splat(1e30f);
    const F4 sx = Splat(s.x), sy = Splat(s.y), sz = Splat(s.z);
    const F4 ix = Splat(inv[0]), iy = Splat(inv[1]), iz = Splat(inv[2]);
    const F4 dx = Splat(d.x), dy = Splat(d.y), dz = Splat(d.z);
    const size_t row = sizeof(float[4]);
    const size_t nearX = (inv[0] >= 0.0f ? 0 : 3) * row, farX = (inv[0] >= 0.0f ? 3 : 0) * row;
    const size_t nearY = (inv[1] >= 0.0f ? 1 : 4) * row, farY = (inv[1] >= 0.0f ? 4 : 1) * row;
    const size_t nearZ = (inv[2] >= 0.0f ? 2 : 5) * row, farZ = (inv[2] >= 0.0f ? 5 : 2) * row;
    const size_t facingX = offsetof(CColFlatWorld::QNode, facing) + (d.x >= 0.0f ? 0 : 3) * row;
    const size_t facingY = offsetof(CColFlatWorld::QNode, facing) + (d.y >= 0.0f ? 1 : 4) * row;
    const size_t facingZ = offsetof(CColFlatWorld::QNode, facing) + (d.z >= 0.0f ? 2 : 5) * row;
    const F4 away = Splat(kColFlatFacingAway * (std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z)));
    const F4 tmin = Splat(kColFlatTMin);
    // Nothing beyond a best already found can win (an equal one still may).
    float tmax = best >= 0 ? bestKey : kColFlatTMax;

    Walk walk{self};
    struct Waiting {
        int32_t ref;
        float tnear;
    };
    Waiting stack[kColFlatStack];
    int top = 0;
    const char* nodes = reinterpret_cast<const char*>(self.m_Nodes.data());
    for (;;) {
        if (ref >= 0) {
            // The children the segment may meet a triangle in (LineLanes).
            const char* n = nodes + static_cast<size_t>(ref) * sizeof(CColFlatWorld::QNode);
            const F4 t0 = Max4(Max4(tmin, (Load(reinterpret_cast<const float*>(n + nearX)) - sx) * ix),
                               Max4((Load(reinterpret_cast<const float*>(n + nearY)) - sy) * iy,
                                    (Load(reinterpret_cast<const float*>(n + nearZ)) - sz) * iz));
            const F4 t1 = Min4(Min4(Splat(tmax), (Load(reinterpret_cast<const float*>(n + farX)) - sx) * ix),
                               Min4((Load(reinterpret_cast<const float*>(n + farY)) - sy) * iy,
                                    (Load(reinterpret_cast<const float*>(n + farZ)) - sz) * iz));
            const F4 facing = dx * Load(reinterpret_cast<const float*>(n + facingX)) +
                              dy * Load(reinterpret_cast<const float*>(n + facingY)) +
                              dz * Load(reinterpret_cast<const float*>(n + facingZ));
            const CColFlatWorld::QNode& node = *reinterpret_cast<const CColFlatWorld::QNode*>(n);
            unsigned m = static_cast<unsigned>(MaskOf((t0 <= t1) & ~(facing > away) & Used(node)));
            if (m) {
                if (!(m & (m - 1))) {
                    ref = node.child[__builtin_ctz(m)];
                    continue;
                }
                // Farthest first onto the stack; the nearest is entered at once.
                int order[4], count = 0;
                while (m) {
                    const int k = __builtin_ctz(m);
                    m &= m - 1;
                    int at = count++;
                    while (at > 0 && t0[order[at - 1]] < t0[k]) {
                        order[at] = order[at - 1];
                        --at;
                    }
                    order[at] = k;
                }
                for (int i = 0; i + 1 < count && top < kColFlatStack; ++i)
                    stack[top++] = {node.child[order[i]], t0[order[i]]};
                ref = node.child[order[count - 1]];
                continue;
            }
        } else {
            const CColFlatWorld::Block& b = self.m_Blocks[static_cast<uint32_t>(-2 - ref)];
            float param[4];
            int m = LineBlock(b, s, d, param);
            bool stop = false;
            while (m) {
                const int k = __builtin_ctz(static_cast<unsigned>(m));
                m &= m - 1;
                const uint32_t id = static_cast<uint32_t>(b.id[k]);
                const float p = param[k];
                if (p < 0.0f) continue;
                if (best >= 0 && (p > bestKey || (p == bestKey && !walk.LineLater(id, static_cast<uint32_t>(best), d))))
                    continue;
                if (!walk.Facing(id, filter)) continue;
                best = id;
                bestKey = p;
                if (filter.anyHit) {
                    stop = true;
                    break;
                }
                // Nothing beyond the best hit can win (an equal one still may: boxes are padded).
                if (cut) tmax = p;
            }
            if (stop) break;
        }
        // The next waiting child still within reach.
        for (;;) {
            if (top == 0) goto done;
            const Waiting& w = stack[--top];
            if (w.tnear > tmax) continue;
            ref = w.ref;
            break;
        }
    }
done:
    if (best < 0) return 0;
    *out = walk.Hit(static_cast<uint32_t>(best), bestKey);
    return 1;
}

// A sphere's search for the best triangle: the leaf blocks it is handed.
struct SphereSearch {
    const CColFlatWorld& self;
    const Walk walk;
    const GxSphere& sp;
    const TColFlatFilter& filter;
    int64_t best = -1;
    float bestKey = 0.0f;
    GxBoundBox box, inner;
    F4 centre[3], radius, reach;  // reach: the radius and the margin
    float margin;

    SphereSearch(const CColFlatWorld& w, const GxSphere& s, const TColFlatFilter& f)
        : self(w), walk{w}, sp(s), filter(f) {
        const GxV3d& c = sp.center;
        const float r = sp.radius, ri = r * kInnerSphereBox;
        box = {{c.x + r, c.y + r, c.z + r}, {c.x - r, c.y - r, c.z - r}};
        inner = {{c.x + ri, c.y + ri, c.z + ri}, {c.x - ri, c.y - ri, c.z - ri}};
        centre[0] = Splat(c.x);
        centre[1] = Splat(c.y);
        centre[2] = Splat(c.z);
        radius = Splat(r);
        // Far more than the rounding of the walk's comparisons near the probe's bounds.
        const float largest = std::max(std::max(std::max(std::fabs(box.inf.x), std::fabs(box.inf.y)),
                                                std::max(std::fabs(box.inf.z), std::fabs(box.sup.x))),
                                       std::max(std::fabs(box.sup.y), std::fabs(box.sup.z)));
        margin = 1e-5f * (1.0f + largest);
        reach = Splat(r + margin);
    }

    // A leaf block's corner boxes (a least or greatest of floats is one of them: the same as the triangles'
    // boxes), their squared distances from the centre, and the lanes whose box lies beyond no face of the sphere's
    // box grown by the margin. (The test turns down a triangle whose corners all lie beyond one face, but not
    // always one whose box only lies beyond the sphere itself: on a sliver its rounding may still accept it.)
    struct LeafBoxes {
        F4 lo[3], hi[3], d2;
        I4 near;
    };
    LeafBoxes Boxes(const CColFlatWorld::SphereLeaf& b) const {
        LeafBoxes out;
        for (int a = 0; a < 3; ++a) {
            const F4 x = Load(b.v0[a]), y = Load(b.v1[a]), z = Load(b.v2[a]);
            out.lo[a] = Min4(x, Min4(y, z));
            out.hi[a] = Max4(x, Max4(y, z));
        }
        const F4 gx = Gap(out.lo[0], out.hi[0], centre[0]), gy = Gap(out.lo[1], out.hi[1], centre[1]),
                 gz = Gap(out.lo[2], out.hi[2], centre[2]);
        out.d2 = Splat(0.0f) + gx * gx + gy * gy + gz * gz;
        out.near = ~(Max4(gx, Max4(gy, gz)) > reach);
        return out;
    }
    // The lanes the walk reaches without a doubt: the world's and tree's splits hold the triangle's sector, and
    // its box lies well inside the sphere's box and well within its radius, so no split or sector box can turn
    // the walk away from it.
    int SureLanes(const LeafBoxes& x, int32_t boundedLanes) const {
        I4 sure = (I4{1, 2, 4, 8} & I4{boundedLanes, boundedLanes, boundedLanes, boundedLanes}) != I4{0, 0, 0, 0};
        for (int a = 0; a < 3; ++a)
            sure &= ~(x.lo[a] > Splat(At(box.sup, a) - margin)) & ~(x.hi[a] < Splat(At(box.inf, a) + margin));
        const float rm = sp.radius - margin;
        return rm > 0.0f ? MaskOf(sure & (x.d2 <= Splat(rm * rm))) : 0;
    }

    // The triangles of one leaf block: those the test accepts and the walk
    // reaches, nearer than the best (or as near and later). false stops.
    bool Leaf(uint32_t bi) { return Leaf(self.m_SphereLeaves[bi], self.m_SphereBoxes[bi].bounded); }
    bool Leaf(const CColFlatWorld::SphereLeaf& b, const int32_t boundedLanes) {
        const F4 cx = centre[0], cy = centre[1], cz = centre[2];
        const LeafBoxes boxes = Boxes(b);
        const F4* lo = boxes.lo;
        const F4* hi = boxes.hi;
        // The distance the sphere test gives a triangle it accepts, four at once: -(n . (v0 - c)) / r.
        const F4 ax = Load(b.v0[0]) - cx, ay = Load(b.v0[1]) - cy, az = Load(b.v0[2]) - cz;
        const F4 dist = Load(b.n[0]) * ax + Load(b.n[1]) * ay + Load(b.n[2]) * az;
        const F4 key = -dist / radius;
        // A triangle facing away from the centre, or whose box lies clearly beyond a face of the sphere's box, is
        // one the test turns down.
        const I4 ids = Load4(b.id);
        I4 candidates = (ids >= I4{0, 0, 0, 0}) & ~(key < Splat(0.0f)) & boxes.near;
        // Only those that could still win go through the test.
        if (best >= 0) {
            const F4 bk = Splat(bestKey);
            const int32_t bi32 = static_cast<int32_t>(best);
            candidates &= (key < bk) | ((key == bk) & (ids > I4{bi32, bi32, bi32, bi32}));
        }
        if (!MaskOf(candidates)) return true;
        float keys[4], dists[4];
        __builtin_memcpy(keys, &key, sizeof(keys));
        __builtin_memcpy(dists, &dist, sizeof(dists));
        int m = SphereBlock(b, lo, hi, centre, radius, dist, candidates);
        if (!m) return true;
        const int sureLanes = SureLanes(boxes, boundedLanes);
        while (m) {
            const int k = __builtin_ctz(static_cast<unsigned>(m));
            m &= m - 1;
            const uint32_t id = static_cast<uint32_t>(b.id[k]);
            if (best >= 0 && (keys[k] > bestKey || (keys[k] == bestKey && id < best))) continue;
            if (!walk.Facing(id, filter)) continue;
            // The test's distance, -(n . (v0 - c)). Whether the walk takes the triangle whole matters only for the
            // sign of a zero distance.
            const float tested = -dists[k];
            const int reached =
                (sureLanes >> k & 1) && tested != 0.0f ? Walk::kTested : walk.BoxReaches(id, box, inner, &sp);
            if (!reached) continue;
            best = id;
            bestKey = walk.SphereDistance(id, sp, tested, reached);
            if (filter.anyHit) return false;
        }
        return true;
    }

    // The triangles of a served plane's block (latest first in its lanes), all at the plane's distance dist for the
    // test (the same float for each but for the sign of a zero) and at its key: the first the test accepts and the
    // walk reaches. false stops.
    bool PlaneLeaf(const CColFlatWorld::SphereLeaf& b, const int32_t boundedLanes, F4 dist, float key) {
        const LeafBoxes boxes = Boxes(b);
        const F4* lo = boxes.lo;
        const F4* hi = boxes.hi;
        const I4 ids = Load4(b.id);
        I4 candidates = (ids >= I4{0, 0, 0, 0}) & boxes.near;
        if (best >= 0) {
            const int32_t bi32 = static_cast<int32_t>(best);
            if (key > bestKey) return true;
            if (key == bestKey) candidates &= ids > I4{bi32, bi32, bi32, bi32};
        }
        // The sphere test as SphereBlock makes it; the plane's distance is within the radius (the plane is touched),
        // so every lane passes the test's distance check.
        (void)dist;
        const F4 nr = -radius;
        for (int a = 0; a < 3; ++a) candidates &= ~(lo[a] - centre[a] >= radius) & ~(hi[a] - centre[a] < nr);
        const int lanes = MaskOf(candidates);
        if (!lanes) return true;
        const SphereCorners corners(b, centre, radius);
        const int inside = MaskOf(corners.inside);
        const int sureLanes = SureLanes(boxes, boundedLanes);
        const GxV3d& c = sp.center;
        // The first of the lanes m (latest first) that the walk reaches and the filter keeps becomes the best.
        auto take = [&](int m) {
            for (; m; m &= m - 1) {
                const int k = __builtin_ctz(static_cast<unsigned>(m));
                const uint32_t id = static_cast<uint32_t>(b.id[k]);
                if (!walk.Facing(id, filter)) continue;
                // The test's own distance for the triangle, -(n . (v0 - c)), as the lanes compute it.
                const float tested =
                    -(b.n[0][k] * (b.v0[0][k] - c.x) + b.n[1][k] * (b.v0[1][k] - c.y) + b.n[2][k] * (b.v0[2][k] - c.z));
                const int reached =
                    (sureLanes >> k & 1) && tested != 0.0f ? Walk::kTested : walk.BoxReaches(id, box, inner, &sp);
                if (!reached) continue;
                best = id;
                bestKey = walk.SphereDistance(id, sp, tested, reached);
                return true;
            }
            return false;
        };
        // The latest lane with a corner inside the sphere is accepted without the edges' tests; the block's other
        // triangles are earlier.
        const int first = lanes & -lanes;
        int rest = lanes;
        if (first & inside) {
            if (take(first)) return !filter.anyHit;
            rest &= ~first;
        }
        const I4 edgeLanes =
            candidates & ~corners.inside & ((I4{1, 2, 4, 8} & I4{rest, rest, rest, rest}) != I4{0, 0, 0, 0});
        const int accepted = (rest & inside) | (MaskOf(edgeLanes) ? SphereBlockEdges(corners, edgeLanes) : 0);
        if (take(accepted)) return !filter.anyHit;
        return true;
    }

    // A served plane's blocks under the sphere (its grid g), the plane at the test's distance dist and key. false
    // stops.
    bool Plane(const CColFlatWorld::SpherePlaneGrid& g, float dist, float key) {
        const float u = At(sp.center, g.axis[0]), v = At(sp.center, g.axis[1]);
        const float fu = (u - g.origin[0]) * g.inv, fv = (v - g.origin[1]) * g.inv;
        // Beyond the grid the sphere comes near none of the plane's triangles.
        if (!(fu >= 0.0f && fu < static_cast<float>(g.dims[0]) && fv >= 0.0f && fv < static_cast<float>(g.dims[1])))
            return true;
        const uint32_t cell = static_cast<uint32_t>(std::min(static_cast<int32_t>(fu), g.dims[0] - 1) * g.dims[1] +
                                                    std::min(static_cast<int32_t>(fv), g.dims[1] - 1));
        const uint32_t* cells = self.m_PlaneCells.data() + g.cells + cell;
        const uint16_t* refs = self.m_PlaneRefs.data();
        const GxV3d& c = sp.center;
        const float r = sp.radius;
        const F4 d = Splat(dist);
        for (uint32_t i = cells[0], end = cells[1]; i < end; ++i) {
            const uint32_t bi = refs[i];
            const CColFlatWorld::SphereBlockBox& bb = self.m_PlaneBoxes[bi];
            // Latest first: once the best lies at the plane's distance and is later, none of the rest can win.
            if (best >= 0 && key == bestKey && bb.lastId < best) return true;
            // All corners beyond one face of the sphere's box (rounding keeps order: so for each triangle).
            if (bb.lo[0] - c.x >= r || bb.lo[1] - c.y >= r || bb.lo[2] - c.z >= r || bb.hi[0] - c.x < -r ||
                bb.hi[1] - c.y < -r || bb.hi[2] - c.z < -r)
                continue;
            if (!PlaneLeaf(self.m_PlaneLeaves[bi], bb.bounded, d, key)) return false;
        }
        return true;
    }

    // The runs of a grid cell.
    void Runs(uint32_t first, uint32_t end) {
        const GxV3d& c = sp.center;
        const float r = sp.radius;
        const uint32_t* words = self.m_SphereRuns.data();
        for (uint32_t i = first; i < end;) {
            const uint32_t head = words[i];
            const uint32_t* blocks = words + i + 1;
            const uint32_t count = head & 0xFFFFu;
            i += 1 + count;
            const bool planar = head > 0xFFFFu;
            float key = 0.0f;
            if (planar) {
                // Every triangle of the run is at this distance for the test.
                const CColFlatWorld::SpherePlane& pl = self.m_SpherePlanes[(head >> 16) - 1];
                const float px = pl.p[0] - c.x, py = pl.p[1] - c.y, pz = pl.p[2] - c.z;
                const float dist = pl.n[0] * px + pl.n[1] * py + pl.n[2] * pz;
                if (dist < -r || dist > r) continue;
                key = -dist / r;
                if (key < 0.0f || (best >= 0 && key > bestKey)) continue;
            }
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t bi = blocks[k];
                const CColFlatWorld::SphereBlockBox& bb = self.m_SphereBoxes[bi];
                // Latest first: once the best lies on the run's plane and is later, none of the rest can win.
                if (planar && best >= 0 && key == bestKey && bb.lastId < best) break;
                // All corners beyond one face of the sphere's box (rounding keeps order: so for each triangle).
                if (bb.lo[0] - c.x >= r || bb.lo[1] - c.y >= r || bb.lo[2] - c.z >= r || bb.hi[0] - c.x < -r ||
                    bb.hi[1] - c.y < -r || bb.hi[2] - c.z < -r)
                    continue;
                if (!Leaf(bi)) return;
            }
        }
    }
};

int32_t Walk::BestSphere(const CColFlatWorld& self, const GxSphere& sp, const TColFlatFilter& filter,
                         TColFlatHit* out) {
    CColFlatWorld::SphereLook look;
    if (!self.LookSphere(sp, &look)) return 0;
    return SphereLooked(self, sp, look, filter, out);
}

int32_t Walk::SphereLooked(const CColFlatWorld& self, const GxSphere& sp, const CColFlatWorld::SphereLook& look,
                           const TColFlatFilter& filter, TColFlatHit* out) {
    if (look.how == CColFlatWorld::SphereLook::kWalk) return -1;
    if (look.how == CColFlatWorld::SphereLook::kTree) return SphereTree(self, sp, filter, out);
    const GxV3d& c = sp.center;
    const float r = sp.radius;
    const size_t gi = look.grid;
    const CColFlatWorld::SphereGrid* grid = self.m_SphereGrids.data() + gi;
    const uint32_t cell = look.cell, near = look.near;
    // The served planes the cell names that the sphere may touch: not those it does not reach nor those it lies well
    // behind (their key, -d / r, is below 0 unless d / r is too small to be told from 0).
    SpherePlanes planes;
    planes.mask = 0;
    const float behind = r * 0x1p-100f;
    for (uint32_t m = near & ~CColFlatWorld::kSphereRunsBit; m; m &= m - 1) {
        const uint32_t k = static_cast<uint32_t>(__builtin_ctz(m));
        const CColFlatWorld::SpherePlane& pl = self.m_Served[k];
        const float dist = pl.n[0] * (pl.p[0] - c.x) + pl.n[1] * (pl.p[1] - c.y) + pl.n[2] * (pl.p[2] - c.z);
        if (dist < -r || dist > behind) continue;
        planes.dist[k] = dist;
        planes.mask |= 1u << k;
    }
    uint32_t runs = 0, runEnd = 0;
    if (near & CColFlatWorld::kSphereRunsBit) {
        runs = self.m_SphereCells[grid->cells + cell];
        runEnd = self.m_SphereCells[grid->cells + cell + 1];
    }
    if (runs == runEnd && planes.mask == 0) return 0;
    return SphereGrids(self, sp, filter, gi, planes, runs, runEnd, out);
}

int32_t Walk::SphereGrids(const CColFlatWorld& self, const GxSphere& sp, const TColFlatFilter& filter, size_t gi,
                          const SpherePlanes& planes, uint32_t runs, uint32_t runEnd, TColFlatHit* out) {
    // The touched planes nearest first (not those the sphere lies behind: every key there is below 0).
    uint32_t order[CColFlatWorld::kMaxServedPlanes];
    float keys[CColFlatWorld::kMaxServedPlanes];
    uint32_t count = 0;
    for (uint32_t m = planes.mask; m; m &= m - 1) {
        const uint32_t k = static_cast<uint32_t>(__builtin_ctz(m));
        const float key = -planes.dist[k] / sp.radius;
        if (key < 0.0f) continue;
        uint32_t at = count++;
        while (at > 0 && keys[at - 1] > key) {
            order[at] = order[at - 1];
            keys[at] = keys[at - 1];
            --at;
        }
        order[at] = k;
        keys[at] = key;
    }
    if (count == 0 && runs == runEnd) return 0;
    SphereSearch search(self, sp, filter);
    const CColFlatWorld::SpherePlaneGrid* planeGrids = self.m_PlaneGrids.data() + gi * self.m_ServedPlanes;
    bool more = true;
    for (uint32_t i = 0; i < count && more; ++i) {
        if (search.best >= 0 && keys[i] > search.bestKey) break;
        more = search.Plane(planeGrids[order[i]], planes.dist[order[i]], keys[i]);
    }
    if (more) search.Runs(runs, runEnd);
    if (search.best < 0) return 0;
    *out = search.walk.Hit(static_cast<uint32_t>(search.best), search.bestKey);
    return 1;
}

int32_t Walk::SphereTree(const CColFlatWorld& self, const GxSphere& sp, const TColFlatFilter& filter,
                         TColFlatHit* out) {
    SphereSearch search(self, sp, filter);
    const GxBoundBox& box = search.box;
    const F4 lo[3] = {Splat(box.inf.x), Splat(box.inf.y), Splat(box.inf.z)};
    const F4 hi[3] = {Splat(box.sup.x), Splat(box.sup.y), Splat(box.sup.z)};
    Descend(
        self.m_Nodes, nullptr, true,
        [&](const CColFlatWorld::QNode& n, float tn[4]) { return BoxLanes(n, lo, hi, tn); },
        [&](uint32_t bi) { return search.Leaf(bi); });
    if (search.best < 0) return 0;
    *out = search.walk.Hit(static_cast<uint32_t>(search.best), search.bestKey);
    return 1;
}

int32_t Walk::Best(const CColFlatWorld& self, const GpCollisionProbe& probe, const TColFlatFilter& filter,
                   TColFlatHit* out) {
    if (!self.m_World) return -1;
    Walk walk{self};
    int64_t best = -1;
    float bestKey = 0.0f;
    if (probe.type == gpCOLLPROBELINE) {
        return self.BestLine(&probe.line.start.x, &probe.line.end.x, filter, out);
    } else if (probe.type == gpCOLLPROBESPHERE) {
        return BestSphere(self, probe.sphere, filter, out);
    } else {
        GxBoundBox box;
        if (!ColFlatProbeBox(probe, &box)) return -1;
        if (self.m_Nodes.empty()) return 0;
        const F4 lo[3] = {Splat(box.inf.x), Splat(box.inf.y), Splat(box.inf.z)};
        const F4 hi[3] = {Splat(box.sup.x), Splat(box.sup.y), Splat(box.sup.z)};
        Descend(
            self.m_Nodes, nullptr, true,
            [&](const CColFlatWorld::QNode& n, float tn[4]) { return BoxLanes(n, lo, hi, tn); },
            [&](uint32_t bi) {
                const CColFlatWorld::Block& b = self.m_Blocks[bi];
                for (int m = MaskOf(Load4(b.id) >= I4{0, 0, 0, 0}); m;) {
                    const int k = __builtin_ctz(static_cast<unsigned>(m));
                    m &= m - 1;
                    const uint32_t id = static_cast<uint32_t>(b.id[k]);
                    const CColFlatWorld::Tri& t = self.m_Tris[id];
                    // Every box hit is at distance 0: the last reported wins.
                    if (best >= 0 && id < best) continue;
                    if (!GpCollisionBoxTriangleTest(&box, t.v[0], t.v[1], t.v[2])) continue;
                    if (!walk.Facing(id, filter)) continue;
                    if (!walk.BoxReaches(id, box, box, nullptr)) continue;
                    best = id;
                    bestKey = 0.0f;
                    if (filter.anyHit) return false;
                }
                return true;
            });
    }
    if (best < 0) return 0;
    *out = walk.Hit(static_cast<uint32_t>(best), bestKey);
    return 1;
}

int32_t Walk::ForAllHits(CColFlatWorld& self, const GpCollisionProbe& probe,
                         bool (*fn)(const TColFlatHit& hit, void* data), void* data) {
    if (!self.m_World) return -1;
    Walk walk{self};
    std::vector<std::pair<uint32_t, float>>& found = self.m_Scratch;
    found.clear();
    if (probe.type == gpCOLLPROBELINE) {
        const GxV3d s = probe.line.start, e = probe.line.end;
        if (!Finite(s, kMaxProbeCoordinate) || !Finite(e, kMaxProbeCoordinate)) return -1;
        if (self.m_Nodes.empty()) return 1;
        const GxV3d d = Sub(e, s);
        const LineQuery lq = MakeLineQuery(s, d);
        Descend(
            self.m_Nodes, nullptr, false,
            [&](const CColFlatWorld::QNode& n, float tn[4]) { return LineLanes(n, lq, tn); },
            [&](uint32_t bi) {
                float param[4];
                int m = LineBlock(self.m_Blocks[bi], s, d, param);
                while (m) {
                    const int k = __builtin_ctz(static_cast<unsigned>(m));
                    m &= m - 1;
                    const uint32_t id = static_cast<uint32_t>(self.m_Blocks[bi].id[k]);
                    found.push_back({id, param[k]});
                }
                return true;
            });
        std::sort(found.begin(), found.end(),
                  [&](const std::pair<uint32_t, float>& x, const std::pair<uint32_t, float>& y) {
                      return x.first != y.first && walk.LineLater(y.first, x.first, d);
                  });
        for (const auto& h : found) {
            TColFlatHit hit;
            hit.id = h.first;
            hit.distance = h.second;
            if (!walk.LineSurelyReached(hit, &s.x, &e.x)) return -1;
        }
    } else {
        GxBoundBox box;
        if (!ColFlatProbeBox(probe, &box)) return -1;
        if (self.m_Nodes.empty()) return 1;
        const bool sphere = probe.type == gpCOLLPROBESPHERE;
        const GxSphere sp = sphere ? probe.sphere : GxSphere{};
        const float ri = sp.radius * kInnerSphereBox;
        const GxV3d& c = sp.center;
        const GxBoundBox inner = {{c.x + ri, c.y + ri, c.z + ri}, {c.x - ri, c.y - ri, c.z - ri}};
        const F4 lo[3] = {Splat(box.inf.x), Splat(box.inf.y), Splat(box.inf.z)};
        const F4 hi[3] = {Splat(box.sup.x), Splat(box.sup.y), Splat(box.sup.z)};
        Descend(
            self.m_Nodes, nullptr, false,
            [&](const CColFlatWorld::QNode& n, float tn[4]) { return BoxLanes(n, lo, hi, tn); },
            [&](uint32_t bi) {
                const CColFlatWorld::Block& b = self.m_Blocks[bi];
                for (int k = 0; k < 4; ++k) {
                    if (b.id[k] < 0) continue;
                    const uint32_t id = static_cast<uint32_t>(b.id[k]);
                    const CColFlatWorld::Tri& t = self.m_Tris[id];
                    float dist = 0.0f;
                    if (sphere) {
                        GxV3d normal;
                        if (!GpCollisionSphereTriangleTest(&sp, t.v[0], t.v[1], t.v[2], &normal, &dist)) continue;
                    } else if (!GpCollisionBoxTriangleTest(&box, t.v[0], t.v[1], t.v[2])) {
                        continue;
                    }
                    const int reached = walk.BoxReaches(id, box, sphere ? inner : box, sphere ? &sp : nullptr);
                    if (reached) found.push_back({id, sphere ? walk.SphereDistance(id, sp, dist, reached) : 0.0f});
                }
                return true;
            });
        std::sort(found.begin(), found.end());
    }
    for (const auto& h : found)
        if (!fn(walk.Hit(h.first, h.second), data)) return 0;
    return 1;
}

}  // namespace colflat

int32_t CColFlatWorld::Best(const GpCollisionProbe& probe, const TColFlatFilter& filter, TColFlatHit* out) const {
    return colflat::Walk::Best(*this, probe, filter, out);
}

int32_t CColFlatWorld::BestSphere(const GxSphere& sphere, const TColFlatFilter& filter, TColFlatHit* out) const {
    return colflat::Walk::BestSphere(*this, sphere, filter, out);
}

int32_t CColFlatWorld::BestSphereLooked(const GxSphere& sphere, const SphereLook& look, const TColFlatFilter& filter,
                                        TColFlatHit* out) const {
    return colflat::Walk::SphereLooked(*this, sphere, look, filter, out);
}

int32_t CColFlatWorld::Entry(const float lo[3], const float hi[3]) const {
    return colflat::Walk::Entry(*this, colflat::F4{lo[0], lo[1], lo[2], 0.0f}, colflat::F4{hi[0], hi[1], hi[2], 0.0f});
}

int32_t CColFlatWorld::PlaneCrossings(const float start[3], const float end[3]) const {
    using colflat::F4;
    LineLook look;
    LookLine(start, end, &look);
    if (!look.near) return -1;
    const colflat::I4 magnitude = ~reinterpret_cast<colflat::I4>(colflat::Splat(-0.0f));
    const F4 as = reinterpret_cast<F4>(magnitude & reinterpret_cast<colflat::I4>(look.start));
    const F4 ae = reinterpret_cast<F4>(magnitude & reinterpret_cast<colflat::I4>(look.end));
    const F4 ad = reinterpret_cast<F4>(magnitude & reinterpret_cast<colflat::I4>(look.end - look.start));
    if (!colflat::Walk::PlaneServed(*this, as, ae, ad, look.lanes, look.da, look.db)) return -1;
    return __builtin_popcount(look.lanes);
}

int32_t CColFlatWorld::BestLine(const float start[3], const float end[3], const TColFlatFilter& filter,
                                TColFlatHit* out) const {
    LineLook look;
    if (!LookLine(start, end, &look)) return 0;
    return BestLooked(look, filter, out);
}

int32_t CColFlatWorld::BestLooked(const LineLook& look, const TColFlatFilter& filter, TColFlatHit* out) const {
    const int32_t found = colflat::Walk::Looked(*this, look, filter, out);
    // An answer the walk might not reach is left to the walk.
    return found > 0 && !colflat::Walk{*this}.LineSurelyReached(*out, look.start, look.end) ? -1 : found;
}

int32_t CColFlatWorld::ForAllHits(const GpCollisionProbe& probe, bool (*fn)(const TColFlatHit& hit, void* data),
                                  void* data) {
    return colflat::Walk::ForAllHits(*this, probe, fn, data);
}
