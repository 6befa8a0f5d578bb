// Pair tests of the convex primitives other than box-box: sphere-sphere,
// box-sphere, capsule-sphere, capsule-capsule and box-capsule. Cylinders
// collide as capsules along their local y axis.
#include <cmath>

#include "narrowphase/narrowphase.h"

namespace rigidbody {

using narrow::Len;
using narrow::Neg;
using narrow::Normalise;

namespace {

PhysVector Point(const PhysVector& v) { return PhysVec(v.x, v.y, v.z, 0.0f); }

// Replaces whatever an earlier candidate wrote. Callers pass n as a unit vector and points for
// which pb - pa equals n * depth up to rounding, so moving A along n by depth brings the two
// points together.
void Write(SolverRow& c, const PhysVector& pa, const PhysVector& pb, const PhysVector& n, float depth) {
    c.rA = Point(pa);
    c.rB = Point(pb);
    c.normal() = PhysVec(n.x, n.y, n.z);
    c.depth = depth;
    c.touching = 1;
}

float Component(const PhysVector& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

}  // namespace

PhysVector narrow::AnyPerpendicular(const PhysVector& v) {
    PhysVector t, b;
    PerpendicularBasis(Normalise(v), t, b);
    if (Len(t) == 0.0f) return PhysVec(1, 0, 0);
    return t;
}

// Works on squared distances, so the root is taken only for overlapping pairs; spheres that just
// touch give no contact. With radii 1 and 0.5 and A's centre 1.2 from B's along x, the points lie
// 0.2 and 0.5 from B's centre and the depth is 0.3.
void CollideSphereSphere(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                         const PhysMatrix& fb) {
    float rA = a.shape[0], rB = b.shape[0];
    PhysVector d = fa.row[3] - fb.row[3];
    float q = PhysDot3(d, d), s = rA + rB;
    if (s * s <= q || q < 1e-6f) {
        c.touching = 0;
        return;
    }
    float dist = std::sqrt(q);
    PhysVector n = d * (1.0f / dist);
    Write(c, fa.row[3] - n * rA, fb.row[3] + n * rB, n, s - dist);
}

// Box A against sphere B: one contact in `c` (normal from the sphere towards the box) when they overlap, found
// from where the centre lies (past an edge or corner, beyond one face, or inside); `c.touching` stays 0 otherwise.
void CollideBoxSphere(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                      const PhysMatrix& fb) {
    c.touching = 0;
    const float* h = a.shape;
    float r = b.shape[0];
    PhysVector centre = fb.row[3];
    PhysVector rel = centre - fa.row[3];
    float ck[3], sk[3], ok[3];
    int outside = 0, faceAxis = -1, insideAxis = -1;
    for (int k = 0; k < 3; ++k) {
        // The frame rows are the box axes, so each dot product is one coordinate of the centre in
        // the box frame. ok is the excess past the face: negative inside, and zero, which counts
        // as outside, on the face plane.
        ck[k] = PhysDot3(rel, fa.row[k]);
        sk[k] = ck[k] >= 0.0f ? 1.0f : -1.0f;
        ok[k] = std::fabs(ck[k]) - h[k];
        if (ok[k] >= 0.0f) {
            ++outside;
            faceAxis = k;
        } else {
            insideAxis = k;
        }
    }
    (void)insideAxis;
    // The nearest box point is on an edge or corner: outside coordinates are clamped to the face,
    // the others kept. For half sizes 1, centre (1.3, 1.4, 0.2) and r = 1, q is (1, 1, 0.2), the
    // normal (-0.6, -0.8, 0) and the depth 1 - 0.5 = 0.5.
    if (outside >= 2) {
        float q[3];
        for (int k = 0; k < 3; ++k) q[k] = ok[k] >= 0.0f ? sk[k] * h[k] : ck[k];
        PhysVector e = PhysVec(q[0] - ck[0], q[1] - ck[1], q[2] - ck[2]);
        float ee = PhysDot3(e, e);
        if (ee > r * r) return;
        float dist = std::sqrt(ee);
        PhysVector nLocal;
        if (dist > 0.0f && ee >= 1e-12f) {
            nLocal = e * (1.0f / dist);
        } else {
            // The centre lies on the edge or corner itself: push straight out of
            // the box along the mean of the outward faces.
            nLocal = Normalise(
                PhysVec(ok[0] >= 0.0f ? -sk[0] : 0.0f, ok[1] >= 0.0f ? -sk[1] : 0.0f, ok[2] >= 0.0f ? -sk[2] : 0.0f));
            dist = 0.0f;
        }
        PhysVector n = PhysRotate(fa, nLocal);
        PhysVector pa = PhysTransformPoint(fa, PhysVec(q[0], q[1], q[2]));
        Write(c, pa, centre + n * r, n, r - dist);
        return;
    }
    if (outside == 1) {
        int i = faceAxis;
        float t = h[i] + r - std::fabs(ck[i]);
        if (t <= 0.0f) return;
        PhysVector n = fa.row[i] * -sk[i];
        PhysVector pb = centre + n * r;
        Write(c, pb - n * t, pb, n, t);
        return;
    }
    // With the centre inside, the sphere leaves through the nearest face, the later axis winning a
    // tie. The depth includes r so that the whole sphere comes out: half sizes (1, 2, 3), centre
    // (0.5, 0, 0) and r = 0.25 give 0.5 + 0.25 = 0.75 along x.
    int i = 0;
    float best = h[0] - std::fabs(ck[0]);
    for (int k = 1; k < 3; ++k) {
        float m = h[k] - std::fabs(ck[k]);
        if (m <= best) {
            best = m;
            i = k;
        }
    }
    float depth = r + h[i] - std::fabs(ck[i]);
    PhysVector n = fa.row[i] * -sk[i];
    PhysVector pb = centre + n * r;
    Write(c, pb - n * depth, pb, n, depth);
}

void CollideCylinderSphere(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                           const PhysMatrix& fb) {
    c.touching = 0;
    float rA = a.shape[0], h = a.shape[2], rB = b.shape[0];
    PhysVector axis = fa.row[1];
    PhysVector p0 = fa.row[3] - axis * h, p1 = fa.row[3] + axis * h;
    PhysVector centre = fb.row[3];
    float L = 2.0f * h;
    float t = PhysDot3(centre - p0, axis);
    if (t >= L + rA + rB || t <= -(rA + rB)) return;
    PhysVector q = t > L ? p1 : (t < 0.0f ? p0 : p0 + axis * t);
    PhysVector d = q - centre;
    float dist = std::sqrt(PhysDot3(d, d));
    if (rA + rB <= dist) return;
    // A centre on the capsule's axis gives no direction, so the frame's x axis, which is
    // perpendicular to it, is used.
    PhysVector n = dist < 1e-6f ? PhysVec(fa.row[0].x, fa.row[0].y, fa.row[0].z) : d * (1.0f / dist);
    Write(c, q - n * rA, centre + n * rB, n, rA + rB - dist);
}

namespace {

struct Capsule {
    PhysVector top, bottom, axis;
    float r, h;
};

Capsule MakeCapsule(const GeometryRecord& g, const PhysMatrix& f) {
    Capsule c;
    c.axis = PhysVec(f.row[1].x, f.row[1].y, f.row[1].z);
    c.h = g.shape[2];
    c.r = g.shape[0];
    c.top = Point(f.row[3] + c.axis * c.h);
    c.bottom = Point(f.row[3] - c.axis * c.h);
    return c;
}

// A unit direction for two coincident points: across the capsule axes and
// from B's centre towards A's where that is defined.
PhysVector FallbackNormal(const Capsule& A, const Capsule& B) {
    PhysVector centres = (A.top + A.bottom) * 0.5f - (B.top + B.bottom) * 0.5f;
    PhysVector n = Normalise(PhysCross3(A.axis, B.axis));
    // Parallel axes have no cross product, so the offset between the centres is used without its
    // part along B's axis. Centres on one line leave that zero too, hence the arbitrary
    // perpendicular below.
    if (Len(n) == 0.0f) {
        n = centres - B.axis * PhysDot3(centres, B.axis);
        n = Normalise(n);
    }
    if (Len(n) == 0.0f) n = narrow::AnyPerpendicular(B.axis);
    if (PhysDot3(n, centres) < 0.0f) n = Neg(n);
    return n;
}

// Tests end point E of one capsule against the side of the other, S. The foot q is not clamped to
// the segment, so callers first check that E projects between S's ends. Only a candidate deeper
// than c.depth is written.
void EndpointSide(SolverRow& c, const Capsule& A, const Capsule& B, const PhysVector& E, bool segmentIsA) {
    const Capsule& S = segmentIsA ? A : B;
    float rE = segmentIsA ? B.r : A.r;
    PhysVector u = Normalise(S.bottom - S.top);
    PhysVector q = S.top + u * PhysDot3(E - S.top, u);
    float depth = S.r + rE - Len(E - q);
    if (!(depth > 0.0f && depth > c.depth)) return;
    PhysVector centre = (S.top + S.bottom) * 0.5f;
    if (segmentIsA) {
        PhysVector n = Normalise(q - E);
        if (Len(n) == 0.0f) n = Normalise(centre - E);  // end point on the axis: along it
        if (Len(n) == 0.0f) n = FallbackNormal(A, B);
        Write(c, q - n * A.r, E + n * B.r, n, depth);
    } else {
        PhysVector n = Normalise(E - q);
        if (Len(n) == 0.0f) n = Normalise(E - centre);
        if (Len(n) == 0.0f) n = FallbackNormal(A, B);
        Write(c, E - n * A.r, q + n * B.r, n, depth);
    }
}

void EndpointEnd(SolverRow& c, const Capsule& A, const Capsule& B, const PhysVector& PA, const PhysVector& PB) {
    PhysVector d = PA - PB;
    float dist = Len(d);
    float depth = A.r + B.r - dist;
    if (!(depth > 0.0f && depth > c.depth)) return;
    PhysVector n = dist == 0.0f ? FallbackNormal(A, B) : d * (1.0f / dist);
    Write(c, PA - n * A.r, PB + n * B.r, n, depth);
}

}  // namespace

void CollideCylinderCylinder(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                             const PhysMatrix& fb) {
    c.touching = 0;
    Capsule A = MakeCapsule(a, fa), B = MakeCapsule(b, fb);
    // For unit axes this is the sine of their angle. Nearly parallel axes have no single closest
    // pair and go straight to the end point tests.
    float cr = Len(PhysCross3(A.axis, B.axis));
    if (cr >= 1e-6f) {
        AxisResult r;
        r.SetSegments(A.top, A.bottom, B.top, B.bottom);
        float sa = 0, sb = 0;
        if (SegmentClosestPoints(r, sa, sb) && r.found) {
            // r.depth serves here as the distance between the closest points. A found pair settles
            // the result, overlapping or not, and the end point tests are skipped.
            float depth = A.r + B.r - r.depth;
            if (depth <= 0.0f) return;
            PhysVector n = r.depth > 0.0f ? (r.point - r.point2) * (1.0f / r.depth) : FallbackNormal(A, B);
            Write(c, r.point - n * A.r, r.point2 + n * B.r, n, depth);
            return;
        }
    }
    // The end point helpers write only what beats c.depth, so a depth left in the record from
    // earlier use would hide real contacts.
    c.depth = -1e6f;
    const PhysVector endsA[2] = {A.top, A.bottom};
    for (const PhysVector& E : endsA) {
        float tB = PhysDot3(E - B.bottom, B.axis);
        if (tB >= 0.0f && tB <= 2.0f * B.h)
            EndpointSide(c, A, B, E, false);
        else if (tB > 2.0f * B.h)
            EndpointEnd(c, A, B, E, B.top);
        else
            EndpointEnd(c, A, B, E, B.bottom);
    }
    // B's ends need their own pass: when a parallel A reaches past B at both ends, neither end of
    // A projects onto B's segment, and only B's ends find the side contact.
    const PhysVector endsB[2] = {B.top, B.bottom};
    for (const PhysVector& F : endsB) {
        float tA = PhysDot3(F - A.bottom, A.axis);
        if (tA >= 0.0f && tA <= 2.0f * A.h)
            EndpointSide(c, A, B, F, true);
        else if (tA > 2.0f * A.h)
            EndpointEnd(c, A, B, A.top, F);
        else
            EndpointEnd(c, A, B, A.bottom, F);
    }
}

// Finds the t in 0..1 with the least squared distance to the box. Half the derivative is the sum
// of D * D * (t - brk) over the axes on which the point is outside, so it is linear between plane
// crossings, and the walk goes from crossing to crossing until it is no longer negative.
void SegmentBoxClosestPoints(const PhysVector& p0, const PhysVector& p1, const float h[3], PhysVector& segPoint,
                             PhysVector& boxPoint) {
    float P[3] = {p0.x, p0.y, p0.z};
    float D[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    float s[3], brk[3];
    int state[3];
    // Mirroring makes D non-negative, so each axis meets -h before h. state is -1 before the box,
    // 0 between its planes and 1 past them. An axis without movement gets a brk beyond the range
    // and never counts.
    for (int k = 0; k < 3; ++k) {
        s[k] = 1.0f;
        if (D[k] < 0.0f) {
            P[k] = -P[k];
            D[k] = -D[k];
            s[k] = -1.0f;
        }
        if (D[k] <= 0.0f) {
            state[k] = 0;
            brk[k] = 2.0f;
        } else if (P[k] >= -h[k]) {
            state[k] = P[k] > h[k] ? 1 : 0;
            brk[k] = (h[k] - P[k]) / D[k];
        } else {
            state[k] = -1;
            brk[k] = (-h[k] - P[k]) / D[k];
        }
    }
    float f = 0.0f;
    for (int k = 0; k < 3; ++k)
        if (state[k] != 0) f -= D[k] * D[k] * brk[k];
    float t = 0.0f;
    // If f is not negative, p0 is already closest. For half sizes 1, p0 (-3, 0, 0) and p1 (1, 4,
    // 0), f is -8 at t = 0, -4 at 0.25 where y leaves the box, and 4 at 0.5, so t = 0.25 + 4 / 32
    // = 0.375: segment point (-1.5, 1.5, 0), box point (-1, 1, 0).
    if (f < 0.0f) {
        for (int guard = 0; guard < 16; ++guard) {
            float tn = 1.0f;
            for (int k = 0; k < 3; ++k)
                if (brk[k] > t && brk[k] < tn) tn = brk[k];
            float f2 = 0.0f;
            for (int k = 0; k < 3; ++k)
                if (state[k] != 0) f2 += (tn - brk[k]) * D[k] * D[k];
            if (f2 >= 0.0f) {
                float slope = (f2 - f) / (tn - t);
                if (slope > 0.0f)
                    t = t - f / slope;
                else
                    t = tn;
                break;
            }
            // An axis that enters the box stops counting and waits for its far plane; one that
            // leaves starts to count from that plane.
            for (int k = 0; k < 3; ++k)
                if (brk[k] == tn) {
                    state[k] += 1;
                    brk[k] = (h[k] - P[k]) / D[k];
                }
            t = tn;
            f = f2;
            if (tn >= 1.0f) {
                t = 1.0f;
                break;
            }
        }
    }
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    segPoint = Point(p0 + (p1 - p0) * t);
    float K[3];
    for (int k = 0; k < 3; ++k) {
        float v = P[k] + t * D[k];
        v = v < -h[k] ? -h[k] : (v > h[k] ? h[k] : v);
        K[k] = s[k] * v;
    }
    boxPoint = PhysVec(K[0], K[1], K[2]);
}

void CollideBoxCylinder(SolverRow& c, const GeometryRecord& a, const PhysMatrix& fa, const GeometryRecord& b,
                        const PhysMatrix& fb) {
    c.touching = 0;
    float r = b.shape[0], hB = b.shape[2];
    PhysVector rel = fb.row[3] - fa.row[3];
    PhysVector m = PhysRotateInverse(fa, rel);
    PhysVector v = PhysRotateInverse(fa, fb.row[1]);
    PhysVector S, K;
    SegmentBoxClosestPoints(m - v * hB, m + v * hB, a.shape, S, K);
    PhysVector Sw = PhysTransformPoint(fa, S), Kw = PhysTransformPoint(fa, K);
    Sw.w = Kw.w = 0.0f;
    PhysVector d = Kw - Sw;
    float dist = Len(d);
    if (dist > r) return;
    if (dist > 0.0f) {
        PhysVector n = d * (1.0f / dist);
        Write(c, Kw, Sw + n * r, n, r - dist);
        return;
    }
    // The capsule's axis reaches into the box: push its centre out through
    // the face nearest to it, by as much as the capsule reaches past it.
    int i = 0;
    float best = a.shape[0] - std::fabs(m.x);
    // best is negative when the centre is outside but the axis still crosses the box. With half
    // sizes 1 and a capsule along x at x = 1.5, hB = 2, r = 0.5, best is -0.5, reach 2.5 and depth
    // 2, which moves the capsule's inner end from -1 to the face at 1.
    for (int k = 1; k < 3; ++k) {
        float mk = a.shape[k] - std::fabs(Component(m, k));
        if (mk <= best) {
            best = mk;
            i = k;
        }
    }
    float sgn = Component(m, i) >= 0.0f ? 1.0f : -1.0f;
    float reach = r + hB * std::fabs(Component(v, i));
    float depth = best + reach;
    PhysVector n = PhysVec(fa.row[i].x, fa.row[i].y, fa.row[i].z) * -sgn;
    PhysVector centre = PhysVec(fb.row[3].x, fb.row[3].y, fb.row[3].z);
    PhysVector pb = centre + n * reach;
    Write(c, pb - n * depth, pb, n, depth);
}

}  // namespace rigidbody
