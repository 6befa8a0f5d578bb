// The flat index over a collision world's static triangles: building it from
// the world's split tree and sector trees, and the line, sphere and box
// questions answered as the sector walk answers them.
#include "core/sys/collision/colflat.h"

#include <algorithm>
#include <cmath>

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
const float kLineTolerance = 1e-6f;
const float kInnerSphereBox = 0.57f;
// Coordinates beyond these are left to the sector walk (the tests' products stay finite below them).
const float kMaxWorldCoordinate = 1e6f;
const float kMaxProbeCoordinate = 1e9f;

// The face normal of a hit record.
inline GxV3d FaceNormal(const GxV3d& e1, const GxV3d& e2) {
    GxV3d n = Cross(e1, e2);
    return Scale(n, GxTableInvSqrt(Dot(n, n)));
}

struct Ray {
    GxV3d s, e, d, invD, tol;
};

inline Ray MakeRay(const GxV3d& s, const GxV3d& e) {
    GxV3d d = Sub(e, s);
    GxV3d invD = {d.x != 0.0f ? 1.0f / d.x : 0.0f, d.y != 0.0f ? 1.0f / d.y : 0.0f, d.z != 0.0f ? 1.0f / d.z : 0.0f};
    GxV3d tol = {kLineTolerance * std::max(std::fabs(s.x), std::fabs(e.x)),
                 kLineTolerance * std::max(std::fabs(s.y), std::fabs(e.y)),
                 kLineTolerance * std::max(std::fabs(s.z), std::fabs(e.z))};
    return {s, e, d, invD, tol};
}

// One split of the line walk: which sides it visits and their intervals.
struct LineStep {
    int visit;
    float lt0, lt1, rt0, rt1;
};
inline LineStep StepLine(const Ray& ray, int a, float L, float R, float t0, float t1) {
    float D = At(ray.d, a), inv = At(ray.invD, a);
    float p0 = At(ray.s, a) + D * t0, p1 = At(ray.s, a) + D * t1;
    float Lp = L + At(ray.tol, a), Rp = R - At(ray.tol, a);
    LineStep st = {0, t0, t1, t0, t1};
    if (D > 0.0f) {
        if (Rp > p1) {
            st.visit = 1;
        } else if (Lp < p0) {
            st.visit = 2;
        } else {
            st.visit = 3;
            if (Lp < p1) st.lt1 = t1 + (Lp - p1) * inv;
            if (Rp > p0) st.rt0 = t0 + (Rp - p0) * inv;
        }
    } else {
        if (Lp < p1) {
            st.visit = 2;
        } else if (Rp > p0) {
            st.visit = 1;
        } else {
            st.visit = 3;
            if (Rp > p1) st.rt1 = t1 + (Rp - p1) * inv;
            if (Lp < p0) st.lt0 = t0 + (Lp - p0) * inv;
        }
    }
    return st;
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

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

inline F4 Load(const float* p) {
    F4 v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}
inline F4 Splat(float x) { return F4{x, x, x, x}; }

// The one-sided segment test of the sector walk on the block's four triangles:
// a lane mask of hits and their parameters.
inline int LineBlock(const CColFlatWorld::Block& b, const GxV3d& s, const GxV3d& d, float param[4]) {
    const F4 dx = Splat(d.x), dy = Splat(d.y), dz = Splat(d.z);
    const F4 e1x = Load(b.e1[0]), e1y = Load(b.e1[1]), e1z = Load(b.e1[2]);
    const F4 e2x = Load(b.e2[0]), e2y = Load(b.e2[1]), e2z = Load(b.e2[2]);
    // p = d x e2, det = p . e1
    const F4 px = dy * e2z - dz * e2y, py = dz * e2x - dx * e2z, pz = dx * e2y - dy * e2x;
    const F4 det = px * e1x + py * e1y + pz * e1z;
    I4 ok = ~(det <= Splat(kLineMinDeterminant));
    if (!(ok[0] | ok[1] | ok[2] | ok[3])) return 0;
    const F4 lo = Splat(-kLineEdgeMargin) * det, hi = det - lo;
    const F4 svx = Splat(s.x) - Load(b.v0[0]), svy = Splat(s.y) - Load(b.v0[1]), svz = Splat(s.z) - Load(b.v0[2]);
    const F4 u = svx * px + svy * py + svz * pz;
    ok &= ~(u < lo) & ~(u > hi);
    // q = sv x e1
    const F4 qx = svy * e1z - svz * e1y, qy = svz * e1x - svx * e1z, qz = svx * e1y - svy * e1x;
    const F4 v = qx * dx + qy * dy + qz * dz;
    ok &= ~(v < lo) & ~(u + v > hi);
    const F4 t = qx * e2x + qy * e2y + qz * e2z;
    ok &= ~(t < lo) & ~(t > hi);
    int mask = (ok[0] ? 1 : 0) | (ok[1] ? 2 : 0) | (ok[2] ? 4 : 0) | (ok[3] ? 8 : 0);
    if (!mask) return 0;
    const F4 q = t / det;
    for (int k = 0; k < 4; ++k) param[k] = q[k];
    return mask;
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
            for (int k = 0; k < 3; ++k) {
                out.v[k] = v[k];
                if (!Finite(*v[k], kMaxWorldCoordinate)) ok = false;
                maxAbs = std::max({maxAbs, std::fabs(v[k]->x), std::fabs(v[k]->y), std::fabs(v[k]->z)});
                Grow(&b, *v[k]);
            }
            // A triangle without area gets a normal of no direction from the walk: not mirrored.
            GxV3d n = Cross(out.e1, out.e2);
            if (!(Dot(n, n) > 0.0f)) ok = false;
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
        sectors->push_back({s, t->box});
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
    uint32_t id;
};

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
        }
        if (count <= 4) {
            n.child = static_cast<uint32_t>(blocks->size());
            n.blocks = 1;
            CColFlatWorld::Block b;
            std::fill(&b.v0[0][0], &b.v0[0][0] + 36, 0.0f);
            for (int k = 0; k < 4; ++k) b.id[k] = -1;
            for (size_t k = 0; k < count; ++k) {
                const CColFlatWorld::Tri& t = (*tris)[refs[first + k].id];
                b.id[k] = static_cast<int32_t>(refs[first + k].id);
                const GxV3d* parts[3] = {&t.v0, &t.e1, &t.e2};
                float(*dst[3])[4] = {b.v0, b.e1, b.e2};
                for (int p = 0; p < 3; ++p)
                    for (int a = 0; a < 3; ++a) dst[p][a][k] = At(*parts[p], a);
            }
            blocks->push_back(b);
            return;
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

// The stack of a walk: the hierarchy is at most 64 levels deep (splits by count beyond 40 levels).
const int kColFlatStack = 128;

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
    m_Pad = 1e-4f * (1.0f + b.maxAbs);
    if (!m_Tris.empty()) {
        colflat::ColFlatBvh bvh;
        bvh.nodes = &m_Nodes;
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
        }
        m_Nodes.resize(1);
        bvh.Node(0, 0, m_Tris.size(), 0);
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
    m_Scratch.clear();
}

// ---- the walks ----

namespace colflat {

struct Walk {
    const CColFlatWorld& w;
    enum { kTested = 1, kWhole = 2 };

    GpCollisionTriangleHit Record(uint32_t id) const {
        const CColFlatWorld::Tri& t = w.m_Tris[id];
        GpCollisionTriangleHit hit;
        hit.normal = FaceNormal(t.e1, t.e2);
        hit.point = t.v0;
        hit.index = t.index;
        for (int k = 0; k < 3; ++k) hit.vertices[k] = t.v[k];
        return hit;
    }

    TColFlatHit Hit(uint32_t id, float distance) const {
        const CColFlatWorld::Tri& t = w.m_Tris[id];
        return {w.m_Sectors[w.m_Paths[t.path].sector].leaf, Record(id), distance};
    }

    bool Facing(uint32_t id, const TColFlatFilter& f) const {
        if (!f.backface) return true;
        const CColFlatWorld::Tri& t = w.m_Tris[id];
        return !(Dot(f.direction, FaceNormal(t.e1, t.e2)) > 0.0f);
    }

    // Does the line walk reach the triangle's tree leaf? The world splits, the
    // clip to the sector tree's box and the tree splits, as the walk does them.
    bool LineReaches(uint32_t id, const Ray& ray) const {
        const CColFlatWorld::Path& p = w.m_Paths[w.m_Tris[id].path];
        float t0 = 0.0f, t1 = 1.0f;
        auto step = [&](const CColFlatWorld::Step& s) {
            LineStep st = StepLine(ray, s.axis, s.left, s.right, t0, t1);
            if (s.rightSide) {
                if (!(st.visit & 2)) return false;
                t0 = st.rt0;
                t1 = st.rt1;
            } else {
                if (!(st.visit & 1)) return false;
                t0 = st.lt0;
                t1 = st.lt1;
            }
            return true;
        };
        for (uint32_t i = p.worldBegin; i < p.worldEnd; ++i)
            if (!step(w.m_Steps[i])) return false;
        const GxBoundBox& box = w.m_Sectors[p.sector].treeBox;
        for (int a = 0; a < 3; ++a) {
            float lo = At(box.inf, a) - At(ray.tol, a), hi = At(box.sup, a) + At(ray.tol, a);
            float D = At(ray.d, a), s = At(ray.s, a);
            if (D == 0.0f) {
                if (s < lo || s > hi) return false;
                continue;
            }
            float ta = (lo - s) / D, tb = (hi - s) / D;
            if (ta > tb) std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
            if (t0 > t1) return false;
        }
        for (uint32_t i = p.treeBegin; i < p.treeEnd; ++i)
            if (!step(w.m_Steps[i])) return false;
        return true;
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
    static int32_t ForAllHits(CColFlatWorld& self, const GpCollisionProbe& probe,
                              bool (*fn)(const TColFlatHit& hit, void* data), void* data);
};

inline bool ColFlatSlab(const CColFlatWorld::Node& n, const GxV3d& s, const float inv[3], float tmin, float tmax,
                        float* tnear) {
    float t0 = tmin, t1 = tmax;
    for (int a = 0; a < 3; ++a) {
        float ta = (n.lo[a] - At(s, a)) * inv[a], tb = (n.hi[a] - At(s, a)) * inv[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    *tnear = t0;
    return t0 <= t1;
}

inline bool ColFlatOverlaps(const CColFlatWorld::Node& n, const GxBoundBox& b) {
    return n.lo[0] <= b.sup.x && n.lo[1] <= b.sup.y && n.lo[2] <= b.sup.z && n.hi[0] >= b.inf.x && n.hi[1] >= b.inf.y &&
           n.hi[2] >= b.inf.z;
}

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

int32_t Walk::Best(const CColFlatWorld& self, const GpCollisionProbe& probe, const TColFlatFilter& filter,
                   TColFlatHit* out) {
    typedef CColFlatWorld::Node Node;
    typedef CColFlatWorld::Block Block;
    typedef CColFlatWorld::Tri Tri;
    const std::vector<Node>& m_Nodes = self.m_Nodes;
    const std::vector<Block>& m_Blocks = self.m_Blocks;
    const std::vector<Tri>& m_Tris = self.m_Tris;
    if (!self.m_World) return -1;
    Walk walk{self};
    uint32_t stack[kColFlatStack];
    int top = 0;
    int64_t best = -1;
    float bestKey = 0.0f;
    if (probe.type == gpCOLLPROBELINE) {
        const GxV3d s = probe.line.start, e = probe.line.end;
        if (!Finite(s, kMaxProbeCoordinate) || !Finite(e, kMaxProbeCoordinate)) return -1;
        if (m_Nodes.empty()) return 0;
        const Ray ray = MakeRay(s, e);
        const GxV3d d = ray.d;
        const float inv[3] = {d.x != 0.0f ? 1.0f / d.x : 1e30f, d.y != 0.0f ? 1.0f / d.y : 1e30f,
                              d.z != 0.0f ? 1.0f / d.z : 1e30f};
        float tmax = kColFlatTMax, tnear;
        uint32_t node = 0;
        if (!ColFlatSlab(m_Nodes[0], s, inv, kColFlatTMin, tmax, &tnear)) return 0;
        for (;;) {
            const Node& n = m_Nodes[node];
            if (n.blocks == 0) {
                float t0, t1;
                const bool h0 = ColFlatSlab(m_Nodes[n.child], s, inv, kColFlatTMin, tmax, &t0);
                const bool h1 = ColFlatSlab(m_Nodes[n.child + 1], s, inv, kColFlatTMin, tmax, &t1);
                if (h0 && h1) {
                    const bool first = t0 <= t1;
                    if (top < kColFlatStack) stack[top++] = first ? n.child + 1 : n.child;
                    node = first ? n.child : n.child + 1;
                    continue;
                }
                if (h0 || h1) {
                    node = h0 ? n.child : n.child + 1;
                    continue;
                }
            } else {
                for (uint32_t bi = n.child; bi < n.child + n.blocks; ++bi) {
                    const Block& b = m_Blocks[bi];
                    float param[4];
                    int m = LineBlock(b, s, d, param);
                    while (m) {
                        const int k = __builtin_ctz(static_cast<unsigned>(m));
                        m &= m - 1;
                        const uint32_t id = static_cast<uint32_t>(b.id[k]);
                        const float p = param[k];
                        if (p < 0.0f) continue;
                        if (best >= 0 &&
                            (p > bestKey || (p == bestKey && !walk.LineLater(id, static_cast<uint32_t>(best), d))))
                            continue;
                        if (!walk.Facing(id, filter) || !walk.LineReaches(id, ray)) continue;
                        best = id;
                        bestKey = p;
                        if (filter.anyHit) goto found;
                        tmax = p;
                    }
                }
            }
            // Children waiting on the stack may lie beyond the best hit by now.
            for (;;) {
                if (top == 0) goto found;
                node = stack[--top];
                if (ColFlatSlab(m_Nodes[node], s, inv, kColFlatTMin, tmax, &tnear)) break;
            }
        }
    } else {
        GxBoundBox box;
        if (!ColFlatProbeBox(probe, &box)) return -1;
        if (m_Nodes.empty()) return 0;
        const bool sphere = probe.type == gpCOLLPROBESPHERE;
        const GxSphere sp = sphere ? probe.sphere : GxSphere{};
        const float ri = sp.radius * kInnerSphereBox;
        const GxV3d& c = sp.center;
        const GxBoundBox inner = {{c.x + ri, c.y + ri, c.z + ri}, {c.x - ri, c.y - ri, c.z - ri}};
        if (!ColFlatOverlaps(m_Nodes[0], box)) return 0;
        uint32_t node = 0;
        for (;;) {
            const Node& n = m_Nodes[node];
            if (n.blocks == 0) {
                const bool h0 = ColFlatOverlaps(m_Nodes[n.child], box);
                const bool h1 = ColFlatOverlaps(m_Nodes[n.child + 1], box);
                if (h0 && h1) {
                    if (top < kColFlatStack) stack[top++] = n.child + 1;
                    node = n.child;
                    continue;
                }
                if (h0 || h1) {
                    node = h0 ? n.child : n.child + 1;
                    continue;
                }
            } else {
                for (uint32_t bi = n.child; bi < n.child + n.blocks; ++bi) {
                    const Block& b = m_Blocks[bi];
                    for (int k = 0; k < 4; ++k) {
                        if (b.id[k] < 0) continue;
                        const uint32_t id = static_cast<uint32_t>(b.id[k]);
                        const Tri& t = m_Tris[id];
                        float key = 0.0f, dist = 0.0f;
                        if (sphere) {
                            GxV3d normal;
                            if (!GpCollisionSphereTriangleTest(&sp, t.v[0], t.v[1], t.v[2], &normal, &dist)) continue;
                            key = dist / sp.radius;
                            if (key < 0.0f) continue;
                            if (best >= 0 && (key > bestKey || (key == bestKey && id < best))) continue;
                        } else {
                            // Every box hit is at distance 0: the last reported wins.
                            if (best >= 0 && id < best) continue;
                            if (!GpCollisionBoxTriangleTest(&box, t.v[0], t.v[1], t.v[2])) continue;
                        }
                        if (!walk.Facing(id, filter)) continue;
                        const int reached = walk.BoxReaches(id, box, sphere ? inner : box, sphere ? &sp : nullptr);
                        if (!reached) continue;
                        best = id;
                        bestKey = sphere ? walk.SphereDistance(id, sp, dist, reached) : 0.0f;
                        if (filter.anyHit) goto found;
                    }
                }
            }
            if (top == 0) break;
            node = stack[--top];
        }
    }
found:
    if (best < 0) return 0;
    *out = walk.Hit(static_cast<uint32_t>(best), bestKey);
    return 1;
}

int32_t Walk::ForAllHits(CColFlatWorld& self, const GpCollisionProbe& probe,
                         bool (*fn)(const TColFlatHit& hit, void* data), void* data) {
    typedef CColFlatWorld::Node Node;
    typedef CColFlatWorld::Tri Tri;
    const std::vector<Node>& m_Nodes = self.m_Nodes;
    const std::vector<CColFlatWorld::Block>& m_Blocks = self.m_Blocks;
    const std::vector<Tri>& m_Tris = self.m_Tris;
    std::vector<std::pair<uint32_t, float>>& m_Scratch = self.m_Scratch;
    if (!self.m_World) return -1;
    Walk walk{self};
    uint32_t stack[kColFlatStack];
    int top = 0;
    m_Scratch.clear();
    GxV3d d = {0.0f, 0.0f, 0.0f};
    const bool line = probe.type == gpCOLLPROBELINE;
    if (line) {
        const GxV3d s = probe.line.start, e = probe.line.end;
        if (!Finite(s, kMaxProbeCoordinate) || !Finite(e, kMaxProbeCoordinate)) return -1;
        if (m_Nodes.empty()) return 1;
        const Ray ray = MakeRay(s, e);
        d = ray.d;
        const float inv[3] = {d.x != 0.0f ? 1.0f / d.x : 1e30f, d.y != 0.0f ? 1.0f / d.y : 1e30f,
                              d.z != 0.0f ? 1.0f / d.z : 1e30f};
        float tnear;
        if (ColFlatSlab(m_Nodes[0], s, inv, kColFlatTMin, kColFlatTMax, &tnear)) stack[top++] = 0;
        while (top > 0) {
            const Node& n = m_Nodes[stack[--top]];
            if (n.blocks == 0) {
                for (uint32_t c = n.child; c < n.child + 2; ++c)
                    if (top < kColFlatStack && ColFlatSlab(m_Nodes[c], s, inv, kColFlatTMin, kColFlatTMax, &tnear))
                        stack[top++] = c;
                continue;
            }
            for (uint32_t bi = n.child; bi < n.child + n.blocks; ++bi) {
                float param[4];
                int m = LineBlock(m_Blocks[bi], s, d, param);
                while (m) {
                    const int k = __builtin_ctz(static_cast<unsigned>(m));
                    m &= m - 1;
                    const uint32_t id = static_cast<uint32_t>(m_Blocks[bi].id[k]);
                    if (walk.LineReaches(id, ray)) m_Scratch.push_back({id, param[k]});
                }
            }
        }
        std::sort(m_Scratch.begin(), m_Scratch.end(),
                  [&](const std::pair<uint32_t, float>& x, const std::pair<uint32_t, float>& y) {
                      return x.first != y.first && walk.LineLater(y.first, x.first, d);
                  });
    } else {
        GxBoundBox box;
        if (!ColFlatProbeBox(probe, &box)) return -1;
        if (m_Nodes.empty()) return 1;
        const bool sphere = probe.type == gpCOLLPROBESPHERE;
        const GxSphere sp = sphere ? probe.sphere : GxSphere{};
        const float ri = sp.radius * kInnerSphereBox;
        const GxV3d& c = sp.center;
        const GxBoundBox inner = {{c.x + ri, c.y + ri, c.z + ri}, {c.x - ri, c.y - ri, c.z - ri}};
        if (ColFlatOverlaps(m_Nodes[0], box)) stack[top++] = 0;
        while (top > 0) {
            const Node& n = m_Nodes[stack[--top]];
            if (n.blocks == 0) {
                for (uint32_t ch = n.child; ch < n.child + 2; ++ch)
                    if (top < kColFlatStack && ColFlatOverlaps(m_Nodes[ch], box)) stack[top++] = ch;
                continue;
            }
            for (uint32_t bi = n.child; bi < n.child + n.blocks; ++bi)
                for (int k = 0; k < 4; ++k) {
                    if (m_Blocks[bi].id[k] < 0) continue;
                    const uint32_t id = static_cast<uint32_t>(m_Blocks[bi].id[k]);
                    const Tri& t = m_Tris[id];
                    float dist = 0.0f;
                    if (sphere) {
                        GxV3d normal;
                        if (!GpCollisionSphereTriangleTest(&sp, t.v[0], t.v[1], t.v[2], &normal, &dist)) continue;
                    } else if (!GpCollisionBoxTriangleTest(&box, t.v[0], t.v[1], t.v[2])) {
                        continue;
                    }
                    const int reached = walk.BoxReaches(id, box, sphere ? inner : box, sphere ? &sp : nullptr);
                    if (reached) m_Scratch.push_back({id, sphere ? walk.SphereDistance(id, sp, dist, reached) : 0.0f});
                }
        }
        std::sort(m_Scratch.begin(), m_Scratch.end());
    }
    for (const auto& h : m_Scratch)
        if (!fn(walk.Hit(h.first, h.second), data)) return 0;
    return 1;
}

}  // namespace colflat

int32_t CColFlatWorld::Best(const GpCollisionProbe& probe, const TColFlatFilter& filter, TColFlatHit* out) const {
    return colflat::Walk::Best(*this, probe, filter, out);
}

int32_t CColFlatWorld::ForAllHits(const GpCollisionProbe& probe, bool (*fn)(const TColFlatHit& hit, void* data),
                                  void* data) {
    return colflat::Walk::ForAllHits(*this, probe, fn, data);
}
