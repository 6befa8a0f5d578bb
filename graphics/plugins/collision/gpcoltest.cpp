// Triangle tests of the collision queries: segment, sphere and box against one triangle.
#include "plugins/collision/gpcolmath.h"

namespace {

uint32_t OutCode(const GxBoundBox& b, const GxV3d& v) {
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
    const GxV3d* v[3] = {v0, v1, v2};
    const int f = FirstCorner(*v0, *v1, *v2);
    return LineMeetsTriangle(*s, *d, *v[f], *v[(f + 1) % 3], *v[(f + 2) % 3], tOut) ? GX_TRUE : GX_FALSE;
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
    const GxV3d *V = &a, *W1 = &b, *W2 = &e;
    float lv = la;
    if (!(la < lb)) {
        V = &b;
        W1 = &a;
        lv = lb;
    }
    if (le < lv) {
        W2 = V;
        V = &e;
        lv = le;
    }
    if (GxV3dDot(*W1, *V) > lv && GxV3dDot(*W2, *V) > lv) return 0;
    // Each edge: the triangle may lie wholly beyond the edge's line.
    const GxV3d* edges[3][3] = {{&a, &b, &e}, {&b, &e, &a}, {&e, &a, &b}};
    for (auto& ed : edges) {
        GxV3d E = GxV3dSub(*ed[1], *ed[0]);
        float l2 = GxV3dDot(E, E);
        if (l2 <= 0.0f) continue;
        GxV3d Q = GxV3dSub(*ed[0], GxV3dScale(E, GxV3dDot(*ed[0], E) / l2));
        float q2 = GxV3dDot(Q, Q);
        if (q2 > r2 && GxV3dDot(Q, *ed[2]) > q2) return 0;
    }
    return 1;
}

int32_t GpCollisionBoxTriangleTest(const GxBoundBox* box, const GxV3d* v0, const GxV3d* v1, const GxV3d* v2) {
    const GxV3d* v[3] = {v0, v1, v2};
    uint32_t code[3];
    for (int i = 0; i < 3; ++i) {
        code[i] = OutCode(*box, *v[i]);
        if (code[i] == 0) return 1;
    }
    if (code[0] & code[1] & code[2]) return 0;
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        if (code[i] & code[j]) continue;
        uint32_t faces = code[i] ^ code[j];
        for (int bit = 0; bit < 6; ++bit)
            if ((faces >> bit) & 1u)
                if (EdgeCrossesFace(*box, *v[i], *v[j], bit)) return 1;
    }
    return DiagonalCrosses(*box, *v0, *v1, *v2) ? 1 : 0;
}
