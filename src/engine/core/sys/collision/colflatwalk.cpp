// The flat index's walks: the line, sphere and box questions answered as
// the sector walk answers them.
#include "core/sys/collision/colflatinternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>

#include "graphics/gpworld.h"
#include "graphics/gxmath.h"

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
    COLFLAT_INLINE bool LineSurelyReached(const TColFlatHit& hit, const F4 s, const F4 e) const {
        // Well within the triangle's box (from a bounded sector), as nearly every answer is; else measured in full.
        const CColFlatWorld::Tri& t = w.m_Tris[hit.id];
        const F4 at = s + Splat(hit.distance) * (e - s);
        if ((MaskOf((at >= Load(t.reachLo)) & (at <= Load(t.reachHi))) & 7) == 7) return true;
        return LineReachedInFull(t, s, e, at);
    }
    COLFLAT_NOINLINE bool LineReachedInFull(const CColFlatWorld::Tri& t, F4 s, F4 e, F4 at) const {
        auto abs = [](F4 x) { return Abs(x); };
        const F4 lo = {t.lo[0], t.lo[1], t.lo[2], 0.0f}, hi = {t.hi[0], t.hi[1], t.hi[2], 0.0f};
        const F4 as = abs(s), ae = abs(e);
        const F4 slack =
            Splat(0.5f) * (Splat(kColFlatLineTolerance) * (as > ae ? as : ae) +
                           Splat(2.0f * kLineEdgeMargin) * abs(e - s) + Splat(4.0f * kLineEdgeMargin) * (hi - lo));
        if (MaskOf((at >= lo - slack) & (at <= hi + slack)) != 15) return false;
        return t.bounded || WithinWorldSplits(t, at, slack);
    }
    // Whether the point lies within the splits above the triangle's sector, each widened by the slack on its axis.
    COLFLAT_NOINLINE bool WithinWorldSplits(const CColFlatWorld::Tri& t, F4 at, F4 slack) const {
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
        return !(GxV3dDot(f.direction, t.normal) > 0.0f);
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
        return GxV3dDot(FaceNormal(t.e1, t.e2), GxV3dSub(sp.center, *t.v[0])) / sp.radius;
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
    // BestLine's answer for the segment from sv to ev (lane 3 zero), before the check that the walk reaches it.
    static int32_t Line(const CColFlatWorld& self, F4 sv, F4 ev, const TColFlatFilter& filter, TColFlatHit* out);
    // BestLine for the segment from sv to ev.
    static int32_t BestLine(const CColFlatWorld& self, const F4 sv, const F4 ev, const TColFlatFilter& filter,
                            TColFlatHit* out) {
        const int32_t found = Line(self, sv, ev, filter, out);
        // An answer the walk might not reach is left to the walk.
        return found > 0 && !Walk{self}.LineSurelyReached(*out, sv, ev) ? CColFlatWorld::kLeftToSectorWalk : found;
    }
    // Where the walk may start for the segment from sv to ev (ad the magnitudes of ev - sv).
    static int32_t LineEntry(const CColFlatWorld& self, F4 sv, F4 ev, F4 ad);
    COLFLAT_NOINLINE_WIDE static int32_t LineWalk(const CColFlatWorld& self, F4 sv, F4 dv, int32_t ref,
                                                  const TColFlatFilter& filter, TColFlatHit* out);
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
    COLFLAT_NOINLINE static int32_t SphereGrids(const CColFlatWorld& self, const GxSphere& sp,
                                                const TColFlatFilter& filter, size_t grid, const SpherePlanes& planes,
                                                uint32_t runs, uint32_t runEnd, TColFlatHit* out);
    COLFLAT_NOINLINE static int32_t SphereTree(const CColFlatWorld& self, const GxSphere& sp,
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
        const I4 c = TruncateToInt(x);  // x >= 0: truncation is the floor
        const int misfit = MaskOf(~(y < IntToFloat(c) + Splat(2.0f)));
        const size_t cell = static_cast<size_t>(c[0] * self.m_GridStride[0] + c[1] * self.m_GridStride[1] + c[2]);
        int32_t entry = self.m_Entry[cell];
        entry = misfit ? 0 : entry;
        entry = beside ? CColFlatWorld::kNoChild : entry;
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
    F4 s[3], inv[3];
    float tmax;
};

inline LineQuery MakeLineQuery(const GxV3d& s, const GxV3d& d) {
    LineQuery q;
    for (int a = 0; a < 3; ++a) {
        const float da = At(d, a);
        q.s[a] = Splat(At(s, a));
        q.inv[a] = Splat(da != 0.0f ? 1.0f / da : 1e30f);
    }
    q.tmax = kColFlatTMax;
    return q;
}

inline F4 Min4(F4 a, F4 b) { return a < b ? a : b; }
inline F4 Max4(F4 a, F4 b) { return a > b ? a : b; }
inline int Lanes(I4 m) { return MaskOf(m); }
inline I4 Used(const CColFlatWorld::QNode& n) { return LoadI4(n.child) != Splat4(CColFlatWorld::kNoChild); }

// The children whose boxes the segment meets within [kColFlatTMin, q.tmax]; their entry parameters go to tnear.
inline int LineLanes(const CColFlatWorld::QNode& n, const LineQuery& q, float tnear[4]) {
    F4 t0 = Splat(kColFlatTMin), t1 = Splat(q.tmax);
    for (int a = 0; a < 3; ++a) {
        const F4 ta = (Load(n.box[a]) - q.s[a]) * q.inv[a], tb = (Load(n.box[a + 3]) - q.s[a]) * q.inv[a];
        t0 = Max4(t0, Min4(ta, tb));
        t1 = Min4(t1, Max4(ta, tb));
    }
    for (int k = 0; k < 4; ++k) tnear[k] = t0[k];
    return Lanes((t0 <= t1) & Used(n));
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
                    const int k = FirstLane(static_cast<unsigned>(m));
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
        } else if (!leaf(CColFlatWorld::BlockOf(ref))) {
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

inline int32_t Walk::LineEntry(const CColFlatWorld& self, const F4 sv, const F4 ev, const F4 ad) {
    // The segment as the walk reaches it (parameters kColFlatTMin .. kColFlatTMax), and more, if it may fit a
    // cell's region (two cells wide).
    if (MaskOf(ad > Splat(2.0f * self.m_GridCell))) return 0;
    const F4 reach = Splat(2e-4f) * ad;
    return Entry(self, (sv < ev ? sv : ev) - reach, (sv < ev ? ev : sv) + reach);
}

int32_t Walk::Line(const CColFlatWorld& self, const F4 sv, const F4 ev, const TColFlatFilter& filter,
                   TColFlatHit* out) {
    if (!self.m_World) return CColFlatWorld::kLeftToSectorWalk;
    const F4 limit = Splat(kMaxProbeCoordinate);
    if (MaskOf(~(Abs(sv) <= limit) | ~(Abs(ev) <= limit))) return CColFlatWorld::kLeftToSectorWalk;
    if (self.m_Nodes.empty()) return 0;
    const F4 dv = ev - sv;
    const int32_t ref = LineEntry(self, sv, ev, Abs(dv));
    if (ref == CColFlatWorld::kNoChild) return 0;
    return LineWalk(self, sv, dv, ref, filter, out);
}

// BestLine's walk from ref (the segment from sv along dv, lane 3 zero), apart so that a segment its cell turns away
// pays nothing for the walk's registers and stack.
int32_t Walk::LineWalk(const CColFlatWorld& self, const F4 sv, const F4 dv, int32_t ref, const TColFlatFilter& filter,
                       TColFlatHit* out) {
    // The query's constants (as MakeLineQuery makes them). The slab of each axis is entered at the box's lower side
    // when the reciprocal is positive, else at its upper side: the rows are chosen once.
    const GxV3d s = {sv[0], sv[1], sv[2]}, d = {dv[0], dv[1], dv[2]};
    const I4 moving = dv != Splat(0.0f);
    const F4 inv = moving ? Splat(1.0f) / (moving ? dv : Splat(1.0f)) : Splat(1e30f);
    const F4 sx = Splat(s.x), sy = Splat(s.y), sz = Splat(s.z);
    const F4 ix = Splat(inv[0]), iy = Splat(inv[1]), iz = Splat(inv[2]);
    const size_t row = sizeof(float[4]);
    const size_t nearX = (inv[0] >= 0.0f ? 0 : 3) * row, farX = (inv[0] >= 0.0f ? 3 : 0) * row;
    const size_t nearY = (inv[1] >= 0.0f ? 1 : 4) * row, farY = (inv[1] >= 0.0f ? 4 : 1) * row;
    const size_t nearZ = (inv[2] >= 0.0f ? 2 : 5) * row, farZ = (inv[2] >= 0.0f ? 5 : 2) * row;
    const F4 tmin = Splat(kColFlatTMin);
    const F4 away = Splat(kColFlatFacingAway * (std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z)));
    float tmax = kColFlatTMax;
    int64_t best = -1;
    float bestKey = 0.0f;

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
            // The children whose boxes the segment meets (LineLanes; a lane without a child has an empty box).
            const char* n = nodes + static_cast<size_t>(ref) * sizeof(CColFlatWorld::QNode);
            const F4 t0 = Max4(Max4(tmin, (Load(reinterpret_cast<const float*>(n + nearX)) - sx) * ix),
                               Max4((Load(reinterpret_cast<const float*>(n + nearY)) - sy) * iy,
                                    (Load(reinterpret_cast<const float*>(n + nearZ)) - sz) * iz));
            const F4 t1 = Min4(Min4(Splat(tmax), (Load(reinterpret_cast<const float*>(n + farX)) - sx) * ix),
                               Min4((Load(reinterpret_cast<const float*>(n + farY)) - sy) * iy,
                                    (Load(reinterpret_cast<const float*>(n + farZ)) - sz) * iz));
            const CColFlatWorld::QNode& node = *reinterpret_cast<const CColFlatWorld::QNode*>(n);
            unsigned m = static_cast<unsigned>(MaskOf(t0 <= t1));
            if (m) {
                if (!(m & (m - 1))) {
                    ref = node.child[FirstLane(m)];
                    continue;
                }
                if (filter.anyHit) {
                    // Any accepted triangle ends the walk, wherever it lies along the segment: the children wait in
                    // their lanes' order, without sorting them by distance.
                    while (m & (m - 1)) {
                        const int k = FirstLane(m);
                        m &= m - 1;
                        if (top < kColFlatStack) stack[top++] = {node.child[k], t0[k]};
                    }
                    ref = node.child[FirstLane(m)];
                    continue;
                }
                // Farthest first onto the stack; the nearest is entered at once.
                int order[4], count = 0;
                while (m) {
                    const int k = FirstLane(m);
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
            const CColFlatWorld::Block& b = self.m_Blocks[CColFlatWorld::BlockOf(ref)];
            float param[4];
            // The lanes' form of the test, inlined (into either build of the walk).
            const F4 S[3] = {sx, sy, sz}, D[3] = {Splat(d.x), Splat(d.y), Splat(d.z)};
            // A block whose triangles all face away from the segment has nothing to test.
            const F4 along = D[0] * Load(b.facing[0]) + D[1] * Load(b.facing[1]) + D[2] * Load(b.facing[2]);
            const int away4 = MaskOf((along > away) | (Load4(b.id) == Splat4(CColFlatWorld::kNoTriangle)));
            int m = away4 == 15 ? 0 : LineBlock(b, S, D, param);
            bool stop = false;
            while (m) {
                const int k = FirstLane(static_cast<unsigned>(m));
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
                tmax = p;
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
        StoreF4(keys, key);
        StoreF4(dists, dist);
        int m = SphereBlock(b, lo, hi, centre, radius, dist, candidates);
        if (!m) return true;
        const int sureLanes = SureLanes(boxes, boundedLanes);
        while (m) {
            const int k = FirstLane(static_cast<unsigned>(m));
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
                const int k = FirstLane(static_cast<unsigned>(m));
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
            const uint32_t count = RunCount(head);
            i += 1 + count;
            const bool planar = RunPlanar(head);
            float key = 0.0f;
            if (planar) {
                // Every triangle of the run is at this distance for the test.
                const CColFlatWorld::SpherePlane& pl = self.m_SpherePlanes[RunPlane(head)];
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
    if (look.how == CColFlatWorld::SphereLook::kWalk) return CColFlatWorld::kLeftToSectorWalk;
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
        const uint32_t k = static_cast<uint32_t>(FirstLane(m));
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
        const uint32_t k = static_cast<uint32_t>(FirstLane(m));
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
    if (!self.m_World) return CColFlatWorld::kLeftToSectorWalk;
    Walk walk{self};
    int64_t best = -1;
    float bestKey = 0.0f;
    if (probe.type == gpCOLLPROBELINE) {
        return BestLine(self, PointF4Apart(&probe.line.start.x), PointF4Apart(&probe.line.end.x), filter, out);
    } else if (probe.type == gpCOLLPROBESPHERE) {
        return BestSphere(self, probe.sphere, filter, out);
    } else {
        GxBoundBox box;
        if (!ColFlatProbeBox(probe, &box)) return CColFlatWorld::kLeftToSectorWalk;
        if (self.m_Nodes.empty()) return 0;
        const F4 lo[3] = {Splat(box.inf.x), Splat(box.inf.y), Splat(box.inf.z)};
        const F4 hi[3] = {Splat(box.sup.x), Splat(box.sup.y), Splat(box.sup.z)};
        Descend(
            self.m_Nodes, nullptr, true,
            [&](const CColFlatWorld::QNode& n, float tn[4]) { return BoxLanes(n, lo, hi, tn); },
            [&](uint32_t bi) {
                const CColFlatWorld::Block& b = self.m_Blocks[bi];
                for (int m = MaskOf(Load4(b.id) >= I4{0, 0, 0, 0}); m;) {
                    const int k = FirstLane(static_cast<unsigned>(m));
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
    if (!self.m_World) return CColFlatWorld::kLeftToSectorWalk;
    Walk walk{self};
    std::vector<std::pair<uint32_t, float>>& found = self.m_Scratch;
    found.clear();
    if (probe.type == gpCOLLPROBELINE) {
        const GxV3d s = probe.line.start, e = probe.line.end;
        if (!Finite(s, kMaxProbeCoordinate) || !Finite(e, kMaxProbeCoordinate)) return CColFlatWorld::kLeftToSectorWalk;
        if (self.m_Nodes.empty()) return 1;
        const GxV3d d = GxV3dSub(e, s);
        const LineQuery lq = MakeLineQuery(s, d);
        Descend(
            self.m_Nodes, nullptr, false,
            [&](const CColFlatWorld::QNode& n, float tn[4]) { return LineLanes(n, lq, tn); },
            [&](uint32_t bi) {
                float param[4];
                int m = LineBlock(self.m_Blocks[bi], s, d, param);
                while (m) {
                    const int k = FirstLane(static_cast<unsigned>(m));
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
            if (!walk.LineSurelyReached(hit, &s.x, &e.x)) return CColFlatWorld::kLeftToSectorWalk;
        }
    } else {
        GxBoundBox box;
        if (!ColFlatProbeBox(probe, &box)) return CColFlatWorld::kLeftToSectorWalk;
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
                    if (b.id[k] == CColFlatWorld::kNoTriangle) continue;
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

int32_t CColFlatWorld::BestLine(const float start[3], const float end[3], const TColFlatFilter& filter,
                                TColFlatHit* out) const {
    return colflat::Walk::BestLine(*this, colflat::PointF4(start), colflat::PointF4(end), filter, out);
}

int32_t CColFlatWorld::ForAllHits(const GpCollisionProbe& probe, bool (*fn)(const TColFlatHit& hit, void* data),
                                  void* data) {
    return colflat::Walk::ForAllHits(*this, probe, fn, data);
}
