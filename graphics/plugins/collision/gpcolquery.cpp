// Walks of one collision tree with line, sphere and box probes.
#include <algorithm>
#include <cmath>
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
        GxV3d n = Cross(Sub(*v1, *v0), Sub(*v2, *v0));
        hit->normal = Scale(n, GxTableInvSqrt(Dot(n, n)));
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
            dist = Dot(hit.normal, Sub(sp.center, *hit.vertices[0]));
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

// Prepared triangles and what they were made from.
struct Prepared {
    const GxV3d* positions;
    const void* triangles;
    const uint16_t* map;
    int32_t numTriangles, numVertices, count;
    PreparedTriangle* tri() { return reinterpret_cast<PreparedTriangle*>(this + 1); }
};

constexpr uint32_t kHintPrepared = gxHINTOBJECT | 0x2C;

}  // namespace

const PreparedTriangle* PreparedTriangles(const TriangleSet& set) {
    const GpCollisionSplitTree* t = set.tree;
    if (!t) return nullptr;
    void** slot = PreparedSlot(t);
    auto* pr = static_cast<Prepared*>(*slot);
    if (pr && pr->positions == set.positions && pr->triangles == set.triangles && pr->map == t->map &&
        pr->numTriangles == set.numTriangles && pr->numVertices == set.numVertices && pr->count == t->numTriangles)
        return pr->tri();
    GxEngineFreeMemory(pr);
    *slot = nullptr;
    size_t count = t->numTriangles;
    pr = static_cast<Prepared*>(GxEngineMalloc(sizeof(Prepared) + count * sizeof(PreparedTriangle), kHintPrepared));
    if (!pr) return nullptr;
    *pr = {set.positions, set.triangles, t->map, set.numTriangles, set.numVertices, t->numTriangles};
    PreparedTriangle* out = pr->tri();
    const GxV3d zero = {0.0f, 0.0f, 0.0f};
    for (size_t p = 0; p < count; ++p) {
        int32_t i = t->map ? t->map[p] : static_cast<int32_t>(p);
        const uint16_t* v = static_cast<const uint16_t*>(set.triangles) + 4 * static_cast<size_t>(i);
        if (i >= set.numTriangles || v[0] >= set.numVertices || v[1] >= set.numVertices || v[2] >= set.numVertices) {
            out[p] = {zero, zero, zero};
            continue;
        }
        const GxV3d& v0 = set.positions[v[0]];
        out[p] = {v0, Sub(set.positions[v[1]], v0), Sub(set.positions[v[2]], v0)};
    }
    *slot = pr;
    return pr->tri();
}

LineRay MakeLineRay(const GxV3d& s, const GxV3d& e) {
    GxV3d d = Sub(e, s);
    GxV3d invD = {d.x != 0.0f ? 1.0f / d.x : 0.0f, d.y != 0.0f ? 1.0f / d.y : 0.0f, d.z != 0.0f ? 1.0f / d.z : 0.0f};
    return {s, e, d, invD, LineTolerance(s, e)};
}

GxV3d WalkTolerance(const LineRay& ray, const GxBoundBox& box) {
    GxV3d out;
    for (int a = 0; a < 3; ++a) {
        float extent = At(box.sup, a) - At(box.inf, a);
        if (!(extent > 0.0f)) extent = 0.0f;
        At(out, a) = At(ray.tol, a) + 2.0f * kLineEdgeMargin * (std::fabs(At(ray.d, a)) + 2.0f * extent);
    }
    return out;
}

namespace {

// The tree walk from [t0, t1] with the split tolerance `tol`.
bool RayTriangles(const TriangleSet& set, const LineRay& ray, const GxV3d& tol, float t0, float t1, Report report,
                  void* context) {
    Hitter h{set, report, context};
    const GxV3d &s = ray.s, &d = ray.d, &invD = ray.invD;
    const GpCollisionSplitTree* t = set.tree;
    if (!t) {
        for (int32_t i = 0; i < set.numTriangles; ++i)
            if (!h.Line(i, s, d)) return false;
        return true;
    }
    const PreparedTriangle* prepared = PreparedTriangles(set);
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
            for (int32_t p = en.c.index; p < end; ++p) {
                if (!prepared) {
                    if (!h.Line(h.Owner(p), s, d)) return false;
                    continue;
                }
                const PreparedTriangle& tri = prepared[p];
                float param;
                if (!LineMeetsTriangle(s, d, tri.v0, tri.e1, tri.e2, &param)) continue;
                // The record's normal and point from the prepared copy (the same values); the owner's
                // triangle gives the vertex pointers.
                int32_t i = h.Owner(p);
                const uint16_t* v = static_cast<const uint16_t*>(set.triangles) + 4 * static_cast<size_t>(i);
                GpCollisionTriangleHit hit;
                GxV3d nrm = Cross(tri.e1, tri.e2);
                hit.normal = Scale(nrm, GxTableInvSqrt(Dot(nrm, nrm)));
                hit.point = tri.v0;
                hit.index = i;
                for (int k = 0; k < 3; ++k) hit.vertices[k] = &set.positions[v[k]];
                if (!report(context, &hit, param)) return false;
            }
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
        float ta = (lo - p) / D, tb = (hi - p) / D;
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
