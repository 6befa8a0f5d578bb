// Box-box contact by separating axes: three face axes of each box and the
// nine cross products of their edge directions. The axis of least overlap
// decides: a face axis gives the deepest corner of the other box, an edge
// axis the closest points of the two edges.
#include <cmath>

#include "narrowphase/narrowphase.h"

namespace rigidbody {

using narrow::Sign;

void OrientedBoxView::Build(const GeometryRecord& g, const PhysMatrix& worldFrame) {
    box = &g;
    frame = worldFrame;
    for (int k = 0; k < 3; ++k) axis[k] = frame.row[k] * g.shape[k];
    cornersValid = false;
}

void OrientedBoxView::ComputeCorners() {
    int n = 0;
    for (int s0 = 1; s0 >= -1; s0 -= 2)
        for (int s1 = 1; s1 >= -1; s1 -= 2)
            for (int s2 = 1; s2 >= -1; s2 -= 2) {
                corner[n] = position() + axis[0] * float(s0) + axis[1] * float(s1) + axis[2] * float(s2);
                corner[n].w = 0.0f;
                ++n;
            }
    cornersValid = true;
}

PhysVector DeepestFeatureCentre(const PhysVector& p, const PhysVector axis[3], const PhysVector& n) {
    float proj[3], largest = 0.0f;
    for (int i = 0; i < 3; ++i) {
        proj[i] = PhysDot3(axis[i], n);
        float len = PhysLength3(axis[i]);
        if (len > largest) largest = len;
    }
    // Flipping axis i raises a corner by 2 |proj i|; axes that cost less than a
    // tenth of the box's largest half size are averaged out.
    const float tolerance = 0.1f * largest;
    PhysVector c = p;
    for (int i = 0; i < 3; ++i)
        if (2.0f * std::fabs(proj[i]) > tolerance) c = c - axis[i] * Sign(proj[i]);
    c.w = 0.0f;
    return c;
}

bool BoxFaceAxisTest(const OrientedBoxView& x, AxisResult& out, const OrientedBoxView& y, int k) {
    PhysVector n = x.frame.row[k];
    n.w = 0.0f;
    PhysVector d = y.position() - x.position();
    float s = PhysDot3(d, n);
    if (s < 0.0f) n = narrow::Neg(n);
    float p0 = PhysDot3(y.axis[0], n), p1 = PhysDot3(y.axis[1], n), p2 = PhysDot3(y.axis[2], n);
    float t = x.box->shape[k] - std::fabs(s) + std::fabs(p0) + std::fabs(p1) + std::fabs(p2);
    if (t <= 0.0f) return false;
    bool take = t + 0.0001f < out.depth;
    const bool tie = !take && std::fabs(t - out.depth) < 1e-6f;
    if (!take && !tie) return true;
    // Y's deepest corner along n.
    PhysVector v = y.position() - y.axis[0] * Sign(p0) - y.axis[1] * Sign(p1) - y.axis[2] * Sign(p2);
    v.w = 0.0f;
    if (tie) {
        int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
        PhysVector rel = v - x.position();
        take = std::fabs(PhysDot3(rel, x.frame.row[k1])) <= 1.001f * x.box->shape[k1] &&
               std::fabs(PhysDot3(rel, x.frame.row[k2])) <= 1.001f * x.box->shape[k2];
    }
    if (take) {
        out.depth = t;
        out.point = v;
        out.point2 = v + n * t;
        out.normal = n;
        out.found = 1;
        out.hasCentre = 1;
        out.faceX = &x;
        out.faceY = &y;
        out.faceK = k;
        out.faceN = n;
        out.faceT = t;
    }
    return true;
}

namespace {

// The middle of Y's deepest feature along the face axis that won, kept
// within X's face (point on Y's side, then moved by the depth).
void FaceCentre(const AxisResult& r, PhysVector& c, PhysVector& c2) {
    const OrientedBoxView& x = *r.faceX;
    const OrientedBoxView& y = *r.faceY;
    const int k = r.faceK;
    c = DeepestFeatureCentre(y.position(), y.axis, r.faceN);
    int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    PhysVector rel = c - x.position();
    float u1 = PhysDot3(rel, x.frame.row[k1]), u2 = PhysDot3(rel, x.frame.row[k2]);
    float h1 = x.box->shape[k1], h2 = x.box->shape[k2];
    float e1 = u1 < -h1 ? -h1 : (u1 > h1 ? h1 : u1), e2 = u2 < -h2 ? -h2 : (u2 > h2 ? h2 : u2);
    c = c + x.frame.row[k1] * (e1 - u1) + x.frame.row[k2] * (e2 - u2);
    c.w = 0.0f;
    c2 = c + r.faceN * r.faceT;
}

}  // namespace

int32_t BoxEdgeAxisTest(const OrientedBoxView& a, AxisResult& e, const OrientedBoxView& b, int i, int j) {
    PhysVector c = PhysCross3(a.frame.row[i], b.frame.row[j]);
    float len = PhysLength3(c);
    if (len < 1e-6f) return 1;
    PhysVector n = c * (1.0f / len);
    PhysVector d = b.position() - a.position();
    float s = PhysDot3(d, n);
    if (s < 0.0f) n = narrow::Neg(n);
    int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
    float qa1 = PhysDot3(n, a.axis[i1]), qa2 = PhysDot3(n, a.axis[i2]);
    float qb1 = PhysDot3(n, b.axis[j1]), qb2 = PhysDot3(n, b.axis[j2]);
    float t = std::fabs(qa1) + std::fabs(qa2) + std::fabs(qb1) + std::fabs(qb2) - std::fabs(s);
    if (t <= 0.0f) return 0;
    if (t < e.depth) {
        // The two edges: the one of A deepest towards B and the one of B deepest towards A.
        PhysVector pA = a.position() + a.axis[i1] * Sign(qa1) + a.axis[i2] * Sign(qa2);
        PhysVector pB = b.position() - b.axis[j1] * Sign(qb1) - b.axis[j2] * Sign(qb2);
        pA.w = pB.w = 0.0f;
        e.KeepEdgeAxis(t, n, pA, pB, a.axis[i], pB + b.axis[j], pB - b.axis[j]);
    }
    return 1;
}

namespace {
// Closest points of the lines through two segments; false when degenerate.
bool LineClosest(const AxisResult& r, float& a, float& b, PhysVector& pa, PhysVector& pb) {
    PhysVector E = r.seg2[1] - r.seg2[0];
    PhysVector D = r.seg1[1] - r.seg1[0];
    auto tiny = [](const PhysVector& v) {
        return std::fabs(v.x) < 1e-6f && std::fabs(v.y) < 1e-6f && std::fabs(v.z) < 1e-6f;
    };
    if (tiny(E) || tiny(D)) return false;
    PhysVector W = r.seg1[0] - r.seg2[0];
    float dd = PhysDot3(D, D), ee = PhysDot3(E, E), ed = PhysDot3(E, D);
    float den = dd * ee - ed * ed;
    if (std::fabs(den) < 1e-6f) return false;
    float we = PhysDot3(W, E), wd = PhysDot3(W, D);
    a = (we * ed - wd * ee) / den;
    b = (we + ed * a) / ee;
    pa = r.seg1[0] + D * a;
    pb = r.seg2[0] + E * b;
    pa.w = pb.w = 0.0f;
    return true;
}
}  // namespace

int32_t EdgeContactPoints(const AxisResult& e, AxisResult& out) {
    float a = 0, b = 0;
    PhysVector pa, pb;
    out.depth = e.depth;
    if (!LineClosest(e, a, b, pa, pb)) return 0;
    if (a < 0.0f || a >= 1.0f || b < 0.0f || b >= 1.0f) return 0;
    out.point = pa;
    out.point2 = pb;
    return 1;
}

int32_t SegmentClosestPoints(AxisResult& r, float& a, float& b) {
    PhysVector pa, pb;
    if (!LineClosest(r, a, b, pa, pb)) {
        r.found = 0;
        return 0;
    }
    r.point = pa;
    r.point2 = pb;
    r.depth = PhysLength3(pa - pb);
    r.found = (a >= 0.0f && a < 1.0f && b >= 0.0f && b < 1.0f) ? 1 : 0;
    return 1;
}

// Separating-axis test of two boxes (the faces of each, then the nine edge pairs): false when separate, else true
// with `out` on the axis of least overlap; an edge pair wins only when its closest points lie on both edges.
bool BoxBoxSeparatingAxes(OrientedBoxView& a, AxisResult& out, OrientedBoxView& b) {
    out.depth = 100000.0f;
    out.found = 0;
    out.edge = 0;
    for (int k = 0; k < 3; ++k)
        if (!BoxFaceAxisTest(a, out, b, k)) return false;
    out.normal = narrow::Neg(out.normal);
    PhysVector t = out.point;
    out.point = out.point2;
    out.point2 = t;
    for (int k = 0; k < 3; ++k)
        if (!BoxFaceAxisTest(b, out, a, k)) return false;
    AxisResult e;
    e.depth = out.depth;
    e.found = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (BoxEdgeAxisTest(a, e, b, i, j) == 0) return false;
    if (e.found) {
        // Only an edge pair whose closest points lie on both edges describes the
        // contact; otherwise the best face axis stays whole, so that the points
        // always agree with the normal and the depth.
        AxisResult probe = out;
        if (EdgeContactPoints(e, probe)) {
            out.point = probe.point;
            out.point2 = probe.point2;
            out.depth = e.depth;
            out.edge = 1;
            out.normal = narrow::Neg(e.normal);
            out.found = 1;
            out.hasCentre = 0;
        }
    }
    if (out.hasCentre) {
        // A face of A was found before the reversal: its centre pair turns round too.
        PhysVector c, c2;
        FaceCentre(out, c, c2);
        const bool faceOfA = out.faceX == &a;
        out.centre = faceOfA ? c2 : c;
        out.centre2 = faceOfA ? c : c2;
    }
    return out.found != 0;
}

void CollideBoxBox(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                   const PhysMatrix& fb) {
    OrientedBoxView va, vb;
    va.Build(a, fa);
    vb.Build(b, fb);
    AxisResult r;
    if (BoxBoxSeparatingAxes(va, r, vb)) {
        c.rA = r.point;
        c.rB = r.point2;
        c.normal() = r.normal;
        c.depth = r.depth;
        c.touching = 1;
        c.hasCentre = r.hasCentre;
        c.centreA = r.centre;
        c.centreB = r.centre2;
    } else {
        c.touching = 0;
    }
}

}  // namespace rigidbody
