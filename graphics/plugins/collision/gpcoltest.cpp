// Triangle tests of the collision queries: segment, sphere and box against one triangle.
#include "plugins/collision/gpcolmath.h"

namespace {

inline uint32_t OutCode(const GxBoundBox& b, const GxV3d& v) {
    return (v.x > b.sup.x ? 1u : 0u) | (v.x < b.inf.x ? 2u : 0u) | (v.y > b.sup.y ? 4u : 0u) |
           (v.y < b.inf.y ? 8u : 0u) | (v.z > b.sup.z ? 16u : 0u) | (v.z < b.inf.z ? 32u : 0u);
}

// Does the edge p->q meet face `bit` of the box inside the face's rectangle?
// The crossing point is compared cross-multiplied by the edge's extent on the
// face's axis instead of divided by it.
bool EdgeCrossesFace(const GxBoundBox& b, const GxV3d& p, const GxV3d& q, int bit) {
    int a = bit >> 1;
    float c = (bit & 1) ? gpcol::At(b.inf, a) : gpcol::At(b.sup, a);
    float dA = gpcol::At(q, a) - gpcol::At(p, a);
    float s = c - gpcol::At(p, a);
    for (int k = 1; k <= 2; ++k) {
        int o = (a + k) % 3;
        float num = gpcol::At(p, o) * dA + s * (gpcol::At(q, o) - gpcol::At(p, o));
        float lo = gpcol::At(b.inf, o) * dA, hi = gpcol::At(b.sup, o) * dA;
        bool inside = dA > 0.0f ? (num > lo && num < hi) : (num < lo && num > hi);
        if (!inside) return false;
    }
    return true;
}

// Does the edge p->q (outcodes cp, cq) cross a face of the box between them?
// (Corners and codes go by value here and in the tests below, not in arrays:
// an array indexed at run time stays in memory, which the memory checkers of
// the test builds guard at every call, and these tests run per triangle.)
inline bool EdgeCrossesBox(const GxBoundBox& b, const GxV3d& p, const GxV3d& q, uint32_t cp, uint32_t cq) {
    if (cp & cq) return false;
    const uint32_t faces = cp ^ cq;
    for (int bit = 0; bit < 6; ++bit)
        if ((faces >> bit) & 1u)
            if (EdgeCrossesFace(b, p, q, bit)) return true;
    return false;
}

// Whether the triangle (p, q, o) relative to a sphere's centre lies wholly
// beyond the line of its edge p->q, farther than the radius (r2 its square).
inline bool BeyondEdge(const GxV3d& p, const GxV3d& q, const GxV3d& o, float r2) {
    GxV3d E = GxV3dSub(q, p);
    float l2 = GxV3dDot(E, E);
    if (l2 <= 0.0f) return false;
    GxV3d Q = GxV3dSub(p, GxV3dScale(E, GxV3dDot(p, E) / l2));
    float q2 = GxV3dDot(Q, Q);
    return q2 > r2 && GxV3dDot(Q, o) > q2;
}

// The box diagonal along the signs of the normal, strictly through the triangle.
bool DiagonalCrosses(const GxBoundBox& b, const GxV3d& v0, const GxV3d& v1, const GxV3d& v2) {
    using namespace gpcol;
    GxV3d e1 = GxV3dSub(v1, v0), e2 = GxV3dSub(v2, v0);
    GxV3d n = GxV3dCross(e1, e2);
    GxV3d from = {n.x >= 0 ? b.inf.x : b.sup.x, n.y >= 0 ? b.inf.y : b.sup.y, n.z >= 0 ? b.inf.z : b.sup.z};
    GxV3d to = {n.x >= 0 ? b.sup.x : b.inf.x, n.y >= 0 ? b.sup.y : b.inf.y, n.z >= 0 ? b.sup.z : b.inf.z};
    GxV3d d = GxV3dSub(to, from);
    GxV3d p = GxV3dCross(d, e2);
    float det = GxV3dDot(p, e1);
    GxV3d sv = GxV3dSub(from, v0);
    GxV3d q = GxV3dCross(sv, e1);
    float u = GxV3dDot(sv, p), v = GxV3dDot(q, d), t = GxV3dDot(q, e2);
    if (det < 0.0f) {
        det = -det;
        u = -u;
        v = -v;
        t = -t;
    }
    if (det == 0.0f) return false;
    return u > 0.0f && v > 0.0f && u + v < det && t > 0.0f && t < det;
}

}  // namespace

GxBool GpCollisionLineTriangleTest(const GxV3d* s, const GxV3d* d, const GxV3d* v0, const GxV3d* v1, const GxV3d* v2,
                                   float* tOut) {
    using namespace gpcol;
    if (!LineMayMeetTriangle(*s, *d, *v0, *v1, *v2)) return GX_FALSE;
    const int f = FirstCorner(*v0, *v1, *v2);
    return LineMeetsTriangle(*s, *d, CornerOf(f, *v0, *v1, *v2), CornerOf((f + 1) % 3, *v0, *v1, *v2),
                             CornerOf((f + 2) % 3, *v0, *v1, *v2), tOut)
               ? GX_TRUE
               : GX_FALSE;
}

int32_t GpCollisionLineTriangleFirstCorner(const GxV3d* v0, const GxV3d* v1, const GxV3d* v2) {
    return gpcol::FirstCorner(*v0, *v1, *v2);
}

int32_t GpCollisionSphereTriangleTest(const GxSphere* sphere, const GxV3d* v0, const GxV3d* v1, const GxV3d* v2,
                                      GxV3d* normal, float* distance) {
    using namespace gpcol;
    const GxV3d& c = sphere->center;
    float r = sphere->radius;
    GxV3d a = GxV3dSub(*v0, c), b = GxV3dSub(*v1, c), e = GxV3dSub(*v2, c);
    // All three vertices beyond the sphere's box on one side of one axis.
    for (int k = 0; k < 3; ++k) {
        float x = At(a, k), y = At(b, k), z = At(e, k);
        if (x >= r && y >= r && z >= r) return 0;
        if (x < -r && y < -r && z < -r) return 0;
    }
    GxV3d n = GxV3dCross(GxV3dSub(*v1, *v0), GxV3dSub(*v2, *v0));
    float n2 = GxV3dDot(n, n);
    if (n2 <= 0.0f) return 0;
    n = GxV3dScale(n, GxTableInvSqrt(n2));
    *normal = n;
    float dist = GxV3dDot(n, a);
    if (dist < -r || dist > r) return 0;
    *distance = -dist;
    float r2 = r * r;
    float la = GxV3dDot(a, a), lb = GxV3dDot(b, b), le = GxV3dDot(e, e);
    if (la <= r2 || lb <= r2 || le <= r2) return 1;
    // Nearest vertex: the triangle may lie wholly beyond the plane through it square to it.
    GxV3d V = a, W1 = b, W2 = e;
    float lv = la;
    if (!(la < lb)) {
        V = b;
        W1 = a;
        lv = lb;
    }
    if (le < lv) {
        W2 = V;
        V = e;
        lv = le;
    }
    if (GxV3dDot(W1, V) > lv && GxV3dDot(W2, V) > lv) return 0;
    // Each edge: the triangle may lie wholly beyond the edge's line.
    if (BeyondEdge(a, b, e, r2) || BeyondEdge(b, e, a, r2) || BeyondEdge(e, a, b, r2)) return 0;
    return 1;
}

int32_t GpCollisionBoxTriangleTest(const GxBoundBox* box, const GxV3d* v0, const GxV3d* v1, const GxV3d* v2) {
    const uint32_t c0 = OutCode(*box, *v0);
    if (c0 == 0) return 1;
    const uint32_t c1 = OutCode(*box, *v1);
    if (c1 == 0) return 1;
    const uint32_t c2 = OutCode(*box, *v2);
    if (c2 == 0) return 1;
    if (c0 & c1 & c2) return 0;
    if (EdgeCrossesBox(*box, *v0, *v1, c0, c1) || EdgeCrossesBox(*box, *v1, *v2, c1, c2) ||
        EdgeCrossesBox(*box, *v2, *v0, c2, c0))
        return 1;
    return DiagonalCrosses(*box, *v0, *v1, *v2) ? 1 : 0;
}
