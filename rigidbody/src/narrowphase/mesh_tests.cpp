// Pair tests of a box, a sphere or a capsule against a triangle mesh (the
// terrain triangles near a body). Every candidate triangle is tested on its
// own and the deepest triangle contact becomes the contact of the pair, with
// the triangle's material as B's material. Triangles are double-sided except
// in the box's vertex mode. Triangles without area (repeated or collinear
// vertices) and candidate indices outside the triangle array are skipped.
#include <cmath>

#include "narrowphase/narrowphase.h"

namespace rigidbody {

using narrow::Len;
using narrow::Neg;
using narrow::Sign;

void TriangleView::Build(const TerrainTriangle& t, const PhysVector* vertices) {
    for (int k = 0; k < 3; ++k) {
        v[k] = vertices[t.vertex[k]];
        v[k].w = 0.0f;
    }
    e[0] = v[1] - v[0];
    e[1] = v[2] - v[1];
    e[2] = v[0] - v[2];
    n = narrow::Normalise(PhysCross3(e[0], e[1]));
    d = PhysDot3(n, v[0]);
}

namespace {

bool Tiny(const PhysVector& v) { return std::fabs(v.x) < 1e-6f && std::fabs(v.y) < 1e-6f && std::fabs(v.z) < 1e-6f; }

// Projects the triangle on the box's face axis `k`: false when that axis separates them, else true, with `F`
// taking the axis when its overlap is less than `F.depth` (normal, deepest vertex, face axes).
bool BoxFaceTriangleAxis(const OrientedBoxView& box, AxisResult& F, const TriangleView& tri, int k) {
    PhysVector a = box.frame.row[k];
    a.w = 0.0f;
    float mn = PhysDot3(tri.v[0], a), mx = mn;
    int imn = 0, imx = 0;
    for (int i = 1; i < 3; ++i) {
        float p = PhysDot3(tri.v[i], a);
        if (p < mn) {
            mn = p;
            imn = i;
        } else if (p > mx) {
            mx = p;
            imx = i;
        }
    }
    float c = PhysDot3(a, box.position());
    float lo = c - box.box->shape[k], hi = c + box.box->shape[k];
    if (mn >= hi || mx <= lo) return false;
    float d1 = hi - mn, d2 = mx - lo;
    PhysVector axis, vert;
    float depth;
    bool negative = d1 < d2;
    if (negative) {
        axis = Neg(a);
        vert = tri.v[imn];
        depth = d1;
    } else {
        axis = a;
        vert = tri.v[imx];
        depth = d2;
    }
    if (depth < F.depth) {
        F.depth = depth;
        F.found = 1;
        F.normal = axis;
        F.point = vert;
        F.point2 = vert + axis * depth;
        PhysVector a1 = box.frame.row[(k + 1) % 3];
        a1.w = 0.0f;
        F.faceAxis[0] = negative ? Neg(a1) : a1;
        F.faceAxis[1] = box.frame.row[(k + 2) % 3];
        F.faceAxis[1].w = 0.0f;
    }
    return true;
}

bool BoxEdgeTriangleEdgeAxis(const OrientedBoxView& box, AxisResult& G, const TriangleView& tri, int i, int j) {
    PhysVector u = narrow::Normalise(tri.e[j]);
    if (Tiny(u)) return true;
    PhysVector c = PhysCross3(box.frame.row[i], u);
    if (Tiny(c)) return true;
    PhysVector n = narrow::Normalise(c);
    if (Tiny(n)) return true;
    int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    float q1 = PhysDot3(n, box.axis[i1]), q2 = PhysDot3(n, box.axis[i2]);
    float s1 = q1 >= 0.0f ? 1.0f : -1.0f, s2 = q2 >= 0.0f ? 1.0f : -1.0f;
    float radius = std::fabs(q1) + std::fabs(q2);
    float c0 = PhysDot3(n, box.position());
    float hi = c0 + radius, lo = c0 - radius;
    float t0 = PhysDot3(n, tri.v[j]), t1 = PhysDot3(n, tri.v[(j + 2) % 3]);
    float tmin = t0 < t1 ? t0 : t1, tmax = t0 < t1 ? t1 : t0;
    if (tmin >= hi || tmax <= lo) return false;
    PhysVector axis, e;
    float depth;
    if (tmin == t0) {
        axis = Neg(n);
        depth = hi - tmin;
        e = box.position() + box.axis[i1] * s1 + box.axis[i2] * s2;
    } else {
        axis = n;
        depth = tmax - lo;
        e = box.position() - box.axis[i1] * s1 - box.axis[i2] * s2;
    }
    e.w = 0.0f;
    if (depth < G.depth) {
        G.KeepEdgeAxis(depth, axis, e, e, box.axis[i], tri.v[j], tri.v[(j + 1) % 3]);
    }
    return true;
}

// A triangle wound to face up: ground that bodies stand on from above.
bool IsGround(const TriangleView& tri) { return tri.n.y > 0.7f; }

bool Usable(const GeometryRecord& mesh, int32_t index) {
    if (mesh.meshTriangles == nullptr || mesh.meshVertices == nullptr) return false;
    if (index < 0) return false;
    if (mesh.meshTriangleCount > 0 && index >= mesh.meshTriangleCount) return false;
    return true;
}

void Finish(SolverRow& c, const AxisResult& best, int32_t material) {
    if (!best.found) {
        c.touching = 0;
        return;
    }
    c.depth = best.depth;
    c.touching = 1;
    c.normal() = PhysVec(best.normal.x, best.normal.y, best.normal.z);
    c.materialB = material;
    c.rA = PhysVec(best.point.x, best.point.y, best.point.z);
    c.rB = PhysVec(best.point2.x, best.point2.y, best.point2.z);
    c.hasCentre = best.hasCentre;
    c.centreA = best.centre;
    c.centreB = best.centre2;
}

// Displacement of the body under test over its last position step, while
// the terrain pass tests it (null otherwise).
const PhysVector* g_approach = nullptr;

// True when the centre p reached or went through the triangle itself (not merely its
// plane) during the last position step; side is then the sign of the side it
// came from. A body faster than its own size per step can end with its centre
// beyond a wall or a ceiling; the double-sided tests alone would then push it
// on through. A centre that came up from under a ground triangle keeps the
// ground's own rule (pushed up).
bool CrossedThrough(const TriangleView& tri, const PhysVector& p, float& side) {
    if (g_approach == nullptr) return false;
    const PhysVector& m = *g_approach;
    const float now = PhysDot3(tri.n, p) - tri.d;
    const float before = now - PhysDot3(tri.n, m);
    const bool down = before > 1e-6f && now <= 0.0f;
    const bool up = before < -1e-6f && now >= 0.0f;
    if (!down && !up) return false;
    if (up && IsGround(tri)) return false;
    const PhysVector at = (p - m) + m * (before / (before - now));
    if (TriangleRegion(tri, at) != -1) return false;
    side = down ? 1.0f : -1.0f;
    return true;
}

// The contact of a shape whose centre went through a triangle: the shape's
// deepest point against the side it came from, pushed back out on that side.
// support(axis) gives the shape's point furthest along -axis.
template <typename Support>
void CrossingContact(AxisResult& r, const TriangleView& tri, float side, Support support) {
    const PhysVector axis = tri.n * side;
    PhysVector S = support(axis);
    S.w = 0.0f;
    r.depth = side * tri.d - PhysDot3(axis, S);
    r.point = S;
    r.point2 = S + axis * r.depth;
    r.normal = PhysVec(axis.x, axis.y, axis.z);
    r.found = r.depth > 0.0f ? 1 : 0;
    r.edge = 0;
    r.hasCentre = 0;
}

// Walks the candidate triangles of a mesh with one test per triangle mode;
// a triangle that the shape's centre went through gives the crossing contact
// instead of its test (mode 0 only: the design runs the shape's test on every
// triangle as the body stands after its step, whatever it crossed).
template <typename Test, typename Support>
void WalkMesh(SolverRow& c, const GeometryRecord& mesh, const PhysVector& centre, Test test, Support support) {
    AxisResult best;
    best.depth = -1e6f;
    best.found = 0;
    int32_t material = 0;
    for (int32_t i = 0; i < mesh.meshIndexCount; ++i) {
        int32_t index = mesh.meshIndices[i];
        if (!Usable(mesh, index)) continue;
        const TerrainTriangle& t = mesh.meshTriangles[index];
        if (t.mode != 0 && t.mode != 1) continue;
        TriangleView tri;
        tri.Build(t, mesh.meshVertices);
        if (Len(tri.n) == 0.0f) continue;  // no area, no plane
        AxisResult r;
        float side = 0.0f;
        bool found;
        if (t.mode == 0 && CrossedThrough(tri, centre, side)) {
            CrossingContact(r, tri, side, support);
            found = r.found != 0;
        } else {
            found = test(r, tri, t.mode);
        }
        if (found && r.found && r.depth > best.depth) {
            best = r;
            material = t.material;
        }
    }
    Finish(c, best, material);
}

}  // namespace

// Separating-axis test of a box and a triangle (its normal, the box's faces, the edge pairs): false when separate,
// else true with `r` holding the axis of least overlap and its contact points (edge contacts flagged).
bool BoxTriangleSeparatingAxes(OrientedBoxView& box, AxisResult& r, const TriangleView& tri) {
    r.depth = 100000.0f;
    r.found = 0;
    r.edge = 0;
    float s = PhysDot3(tri.n, box.position()) - tri.d;
    PhysVector axis = s >= 0.0f ? tri.n : Neg(tri.n);
    float p0 = PhysDot3(box.axis[0], axis), p1 = PhysDot3(box.axis[1], axis), p2 = PhysDot3(box.axis[2], axis);
    float t = std::fabs(p0) + std::fabs(p1) + std::fabs(p2) - std::fabs(s);
    if (t < 0.0f) return false;
    PhysVector v = box.position() - box.axis[0] * Sign(p0) - box.axis[1] * Sign(p1) - box.axis[2] * Sign(p2);
    v.w = 0.0f;
    if (t < 100000.0f) {
        r.depth = t;
        r.point = v;
        r.point2 = v + axis * t;
        r.normal = axis;
        r.found = 1;
        r.centre = DeepestFeatureCentre(box.position(), box.axis, axis);
        r.centre2 = r.centre + axis * t;
        r.hasCentre = 1;
    }
    AxisResult F;
    F.depth = r.depth;
    F.found = 0;
    for (int k = 0; k < 3; ++k)
        if (!BoxFaceTriangleAxis(box, F, tri, k)) return false;
    if (F.found) {
        r = F;
        r.hasCentre = 0;
    }
    AxisResult G;
    G.depth = r.depth;
    G.found = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!BoxEdgeTriangleEdgeAxis(box, G, tri, i, j)) return false;
    if (G.found) {
        AxisResult pts;
        if (EdgeContactPoints(G, pts)) {
            r.edge = 1;
            r.point = pts.point;
            r.point2 = pts.point2;
            r.normal = G.normal;
            r.depth = G.depth;
            r.found = 1;
            r.hasCentre = 0;
            return true;
        }
    }
    return r.found != 0;
}

bool BoxCornersBelowTriangle(OrientedBoxView& box, AxisResult& r, const TriangleView& tri) {
    if (std::fabs(tri.n.y) < 1e-6f) return false;  // a wall has no height to stand below
    if (!box.cornersValid) box.ComputeCorners();
    float best = 0.0f;
    bool taken = false;
    const PhysVector& V0 = tri.v[0];
    const PhysVector& V1 = tri.v[1];
    for (int i = 0; i < 8; ++i) {
        const PhysVector& c = box.corner[i];
        float f0 = (c.z - V0.z) * tri.e[2].x - (c.x - V0.x) * tri.e[2].z;
        float f1 = (c.z - V1.z) * tri.e[1].x - (c.x - V1.x) * tri.e[1].z;
        float f2 = (c.z - V0.z) * tri.e[0].x - (c.x - V0.x) * tri.e[0].z;
        if (!(f1 * f0 >= 0.0f && f2 * f0 >= 0.0f)) continue;
        float y = (tri.d - c.x * tri.n.x - c.z * tri.n.z) / tri.n.y;
        float depth = y - c.y;
        if (depth > best) {
            best = depth;
            r.depth = depth;
            r.point = c;
            r.point2 = PhysVec(c.x, y, c.z);
            r.normal = tri.n;
            r.found = 1;
            taken = true;
        }
    }
    return taken;
}

int32_t TriangleRegion(const TriangleView& tri, const PhysVector& P) {
    const PhysVector& n = tri.n;
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Kept coordinates (a, b) and the sign of the dropped normal component.
    auto pick = [&](const PhysVector& v, float& a, float& b) {
        if (az >= ay && az > ax) {
            a = v.x;
            b = v.y;
        } else if (ay > az && ay > ax) {
            a = v.z;
            b = v.x;
        } else {
            a = v.y;
            b = v.z;
        }
    };
    float dropped = (az >= ay && az > ax) ? n.z : ((ay > az && ay > ax) ? n.y : n.x);
    float sd = dropped > 0.0f ? 1.0f : -1.0f;
    float pa, pb;
    pick(P, pa, pb);
    bool gt[3];
    for (int k = 0; k < 3; ++k) {
        float ka, kb, ja, jb;
        pick(tri.v[k], ka, kb);
        pick(tri.v[(k + 1) % 3], ja, jb);
        float F = (kb - jb) * (pa - ka) + (ka - ja) * (kb - pb);
        gt[k] = F > 0.0f;
    }
    int code = (gt[0] ? 4 : 0) | (gt[1] ? 2 : 0) | (gt[2] ? 1 : 0);
    static const int32_t kRegion[8] = {-1, 2, 0, 1, 4, 3, 5, -1};
    int32_t region = kRegion[code];
    if (sd < 0.0f && region != -1) region = (region + 3) % 6;
    return region;
}

// Sphere against one triangle by the region the centre projects into (face, vertex or edge), ground triangles
// pushing a just-sunk centre back up; true with the contact in `r` when they overlap.
bool SphereTriangle(const PhysVector& c, float rad, AxisResult& r, const TriangleView& tri) {
    r.depth = 100000.0f;
    r.found = 0;
    float e = PhysDot3(tri.n, c) - tri.d;
    float h = e < 0.0f ? -1.0f : 1.0f;
    // A centre that has just dipped under a ground triangle is pushed back up,
    // not on through it. The design reads every triangle from the side the
    // centre is on; a body that sinks past a floor's plane within one step
    // was then pushed down and out below the floor.
    if (IsGround(tri) && e < 0.0f && e > -rad) h = 1.0f;
    if (rad - h * e <= 0.0f) return false;
    PhysVector P = c - tri.n * e;
    int32_t region = TriangleRegion(tri, P);
    PhysVector face = tri.n * h;
    if (region == -1) {
        r.depth = rad - h * e;
        r.point = c - face * rad;
        r.point2 = P;
        r.normal = face;
        r.found = 1;
    } else if (region % 2 == 0) {
        const PhysVector& V = tri.v[region / 2];
        PhysVector D = c - V;
        float dist = Len(D);
        if (rad - dist > 0.0f) {
            r.depth = rad - dist;
            r.normal = dist > 0.0f ? D * (1.0f / dist) : face;
            r.point = c - r.normal * rad;
            r.point2 = V;
            r.found = 1;
        }
    } else {
        // Beyond an edge: the closest point of the edge segment (clamped to its
        // ends, so the corners beside acute vertices are covered too). The
        // design answers only when the centre's foot lies strictly between the
        // edge's ends; beside an acute vertex the edge's region reaches past
        // that end, where neither the edge nor the vertex answered and a
        // sphere sank through the mesh's borders and corners.
        int k = region / 2;
        const PhysVector& Vk = tri.v[k];
        float len = Len(tri.e[k]);
        if (len > 0.0f) {
            PhysVector u = tri.e[k] * (1.0f / len);
            float t = PhysDot3(c - Vk, u);
            t = t < 0.0f ? 0.0f : (t > len ? len : t);
            PhysVector q = Vk + u * t;
            PhysVector D = c - q;
            float dist = Len(D);
            float pen = rad - dist;
            if (pen > 0.0f && pen < r.depth) {
                r.depth = pen;
                r.found = 1;
                r.normal = dist > 0.0f ? D * (1.0f / dist) : face;
                r.point = c - r.normal * rad;
                r.point2 = q;
            }
        }
    }
    r.point.w = r.point2.w = r.normal.w = 0.0f;
    return r.found != 0;
}

// The rounded cylinder (radius about an axis of half-length `h`) against the triangle's plane: 0 when separated,
// else 1, recording the face contact in `r` when it lies in the triangle and is less deep than `r.depth`.
int32_t CylinderTriangleFace(const GeometryRecord& cyl, const PhysMatrix& f, AxisResult& r, const TriangleView& tri) {
    float rad = cyl.shape[0], h = cyl.shape[2];
    PhysVector p = PhysVec(f.row[3].x, f.row[3].y, f.row[3].z);
    float s = PhysDot3(tri.n, p) - tri.d;
    PhysVector m;
    if (IsGround(tri) && s < 0.0f && s > -(h + rad)) {
        // Centre just under a ground triangle: still pushed up, by the depth of
        // its lowest point below the plane (the design pushes it from the side
        // its centre is on, down through the floor).
        m = Neg(tri.n);
        s = -s;
    } else if (s < 0.0f) {
        m = tri.n;
    } else {
        m = Neg(tri.n);
        s = -s;
    }
    if (std::fabs(s) >= h + rad) return 0;
    PhysVector A = PhysVec(f.row[1].x, f.row[1].y, f.row[1].z) * h;
    float q = PhysDot3(A, m);
    PhysVector E;
    float t;
    if (q > 0.0f) {
        E = p + A;
        t = q + s;
    } else {
        E = p - A;
        t = s - q;
    }
    PhysVector D = E + m * rad;
    float depth = rad + t;
    if (depth <= 0.0f) return 0;
    if (depth >= r.depth) return 1;
    PhysVector P = D - m * depth;
    if (TriangleRegion(tri, P) != -1) return 1;
    PhysVector W = D - p;
    float wm = PhysDot3(W, m);
    PhysVector Q = P;
    if (std::fabs(wm) >= 1e-6f) Q = p + W * (PhysDot3(tri.v[0] - p, m) / wm);
    if (TriangleRegion(tri, Q) == -1) {
        r.depth = depth;
        r.point = D;
        r.point2 = P;
        r.normal = Neg(m);
        r.found = 1;
    }
    return 1;
}

// The rounded cylinder against the edge s0-s1 by the closest points of axis and edge: 0 when separated, else 1,
// recording the contact in `r` when it is less deep than `r.depth`.
int32_t CylinderTriangleEdge(const GeometryRecord& cyl, const PhysMatrix& f, AxisResult& r, const PhysVector& s0,
                             const PhysVector& s1) {
    float rad = cyl.shape[0], h = cyl.shape[2];
    PhysVector p = PhysVec(f.row[3].x, f.row[3].y, f.row[3].z);
    PhysVector axis = PhysVec(f.row[1].x, f.row[1].y, f.row[1].z);
    PhysVector T = p + axis * h, B = p - axis * h;
    AxisResult w;
    w.SetSegments(T, B, s0, s1);
    float a = 0, b = 0;
    if (!SegmentClosestPoints(w, a, b)) return 1;
    float pen = rad - w.depth;
    if (pen <= 0.0f) return 0;
    if (pen >= r.depth) return 1;
    // Direction across both the capsule axis and the edge, facing the capsule.
    PhysVector across = narrow::Normalise(PhysCross3(axis, s0 - s1));
    if (PhysDot3(w.point - w.point2, across) < 0.0f) across = Neg(across);
    // Both closest points on their segments (the segment routine's found flag:
    // 0 counts as inside, 1 does not).
    if (w.found) {
        r.depth = pen;
        r.found = 1;
        r.point2 = w.point2;
        r.normal = across;
        r.point = w.point - across * rad;
        return 1;
    }
    auto take = [&](const PhysVector& K, const PhysVector& onEdge) -> int32_t {
        PhysVector D = K - onEdge;
        float dist = Len(D);
        float pn = rad - dist;
        if (pn <= 0.0f) return 0;
        if (pn >= r.depth) return 1;
        r.depth = pn;
        r.found = 1;
        r.point2 = onEdge;
        r.normal = dist > 0.0f ? D * (1.0f / dist) : across;
        r.point = K - r.normal * rad;
        return 1;
    };
    // Beyond the end of one segment only; here an end at exactly 0 counts as
    // outside, so the capsule's end itself stands in for a closest point at T.
    if (a > 0.0f && a < 1.0f) {
        PhysVector E = b <= 0.0f ? s0 : s1;
        PhysVector dir = B - T;
        float dd = PhysDot3(dir, dir);
        PhysVector K = dd > 0.0f ? T + dir * (PhysDot3(E - T, dir) / dd) : T;
        return take(K, E);
    }
    PhysVector K = a <= 0.0f ? T : B;
    if (b > 0.0f && b < 1.0f) {
        PhysVector dir = s1 - s0;
        float dd = PhysDot3(dir, dir);
        PhysVector F = dd > 0.0f ? s0 + dir * (PhysDot3(K - s0, dir) / dd) : s0;
        return take(K, F);
    }
    PhysVector E = b <= 0.0f ? s0 : s1;
    PhysVector D = K - E;
    if (PhysDot3(D, D) >= rad * rad) return 0;
    return take(K, E);
}

void SetTerrainApproach(const PhysVector* displacement) { g_approach = displacement; }

void CollideBoxMesh(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& mesh) {
    OrientedBoxView box;
    box.Build(a, fa);
    auto test = [&](AxisResult& r, const TriangleView& tri, int32_t mode) {
        if (mode == 0) return BoxTriangleSeparatingAxes(box, r, tri);
        return BoxCornersBelowTriangle(box, r, tri);
    };
    auto support = [&](const PhysVector& axis) {
        return box.position() - box.axis[0] * Sign(PhysDot3(box.axis[0], axis)) -
               box.axis[1] * Sign(PhysDot3(box.axis[1], axis)) - box.axis[2] * Sign(PhysDot3(box.axis[2], axis));
    };
    WalkMesh(c, mesh, PhysVec(fa.row[3].x, fa.row[3].y, fa.row[3].z), test, support);
}

void CollideSphereMesh(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& mesh) {
    PhysVector centre = PhysVec(fa.row[3].x, fa.row[3].y, fa.row[3].z);
    auto test = [&](AxisResult& r, const TriangleView& tri, int32_t mode) {
        if (mode != 0) return false;
        return SphereTriangle(centre, a.shape[0], r, tri);
    };
    auto support = [&](const PhysVector& axis) { return centre - axis * a.shape[0]; };
    WalkMesh(c, mesh, centre, test, support);
}

void CollideCylinderMesh(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& mesh) {
    const PhysVector centre = PhysVec(fa.row[3].x, fa.row[3].y, fa.row[3].z);
    auto support = [&](const PhysVector& axis) {
        PhysVector A = PhysVec(fa.row[1].x, fa.row[1].y, fa.row[1].z) * a.shape[2];
        PhysVector end = PhysDot3(A, axis) > 0.0f ? centre - A : centre + A;
        return end - axis * a.shape[0];
    };
    auto test = [&](AxisResult& r, const TriangleView& tri, int32_t mode) {
        if (mode != 0) return false;
        r.found = 0;
        r.depth = 1e6f;
        r.extra = 0;
        if (CylinderTriangleFace(a, fa, r, tri) == 0) return false;
        if (!r.found) {
            r.found = 0;
            r.depth = 1e6f;
            r.extra = 0;
            CylinderTriangleEdge(a, fa, r, tri.v[0], tri.v[1]);
            CylinderTriangleEdge(a, fa, r, tri.v[1], tri.v[2]);
            CylinderTriangleEdge(a, fa, r, tri.v[2], tri.v[0]);
        }
        return r.found != 0;
    };
    WalkMesh(c, mesh, centre, test, support);
}

}  // namespace rigidbody
