// Building the level's triangles from its description.
//
// Solids are axis-aligned boxes. A box face is cut into patches along lines
// shared by every face of the box (its edges and a grid of the level's
// detail aligned to the world's origin), so faces of one box meet at their
// edges vertex for vertex. A patch is left out only when it lies wholly
// under another solid, a little way in from that solid's sides: where a
// wall stands on the ground, the ground goes on under the wall, and no seam
// can open between them.
#include "levelmesh.h"

#include <algorithm>
#include <cmath>

#include "graphics/gxv3dops.h"

namespace ks_level {

namespace {

constexpr float kPi = 3.14159265f;
// How far a surface runs on under a solid standing on it.
constexpr float kUnder = 0.1f;
// Panels stand this far in front of the surface they are laid on.
constexpr float kPanelLift = 0.015f;

float Get(const V3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
void Set(V3* v, int axis, float value) { (axis == 0 ? v->x : (axis == 1 ? v->y : v->z)) = value; }

// The props' own textures follow the description's materials.
const char* const kPropTextures[] = {"cratewood01", "cratemetal01",   "barrelblue01",
                                     "barrelred01", "barrelyellow01", "barreltop01"};
enum PropMaterial { kPropWood, kPropMetal, kPropBlue, kPropRed, kPropYellow, kPropTop };

class Builder {
public:
    explicit Builder(Mesh* mesh) : m_Mesh(mesh) {}

    uint32_t Vertex(V3 p, V3 n, float u, float v) { return Vertex(p, n, u, v, p); }
    uint32_t Vertex(V3 p, V3 n, float u, float v, V3 light) {
        m_Mesh->vertices.push_back({p, n, u, v, light});
        return uint32_t(m_Mesh->vertices.size() - 1);
    }
    const ks_level::Vertex& At(uint32_t i) const { return m_Mesh->vertices[i]; }
    // A triangle wound counter-clockwise seen from the side `n` points to.
    void Tri(uint32_t a, uint32_t b, uint32_t c, V3 n, int32_t material) {
        const V3& pa = m_Mesh->vertices[a].p;
        const V3 face = GxV3dCross(GxV3dSub(m_Mesh->vertices[b].p, pa), GxV3dSub(m_Mesh->vertices[c].p, pa));
        if (GxV3dDot(face, n) < 0) std::swap(b, c);
        m_Mesh->tris.push_back({a, b, c, material});
    }
    void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d, V3 n, int32_t material) {
        Tri(a, b, c, n, material);
        Tri(a, c, d, n, material);
    }

private:
    Mesh* m_Mesh;
};

// The normal of a box face: axis and side.
V3 AxisNormal(int axis, int side) {
    V3 n = {0, 0, 0};
    Set(&n, axis, side > 0 ? 1.0f : -1.0f);
    return n;
}

// In-plane axes of a face across `axis`: u horizontal (x for y- and z-faces, z for x-faces), v the other.
void PlaneAxes(int axis, int* u, int* v) {
    *u = axis == 0 ? 2 : 0;
    *v = axis == 1 ? 2 : 1;
}

// World-space texture coordinates of a point of a face, the texture upright on walls and not mirrored.
void WorldUV(V3 p, int axis, int side, float scale, float* u, float* v) {
    if (axis == 1) {
        *u = p.x / scale;
        *v = (side > 0 ? -p.z : p.z) / scale;
        return;
    }
    const float across = axis == 0 ? (side > 0 ? -p.z : p.z) : (side > 0 ? p.x : -p.x);
    *u = across / scale;
    *v = -p.y / scale;
}

// The cut lines of box i along an axis: its own edges and a grid of the
// level's detail aligned to the world's origin, so that faces of boxes of
// the same height meet vertex for vertex.
std::vector<float> Cuts(const Level& level, size_t i, int axis) {
    const Box& b = level.boxes[i];
    const float lo = Get(b.lo, axis), hi = Get(b.hi, axis);
    std::vector<float> cuts = {lo};
    const float step = level.detail;
    for (float k = std::ceil(lo / step) * step; k < hi; k += step)
        if (k > lo + 0.05f && k < hi - 0.05f) cuts.push_back(k);
    cuts.push_back(hi);
    return cuts;
}

// Is the patch (of a face of box `self` across `axis`, outward `side`) inside another box standing on it?
bool Buried(const Level& level, size_t self, int axis, int side, float plane, int ua, float u0, float u1, int va,
            float v0, float v1) {
    const float outside = plane + (side > 0 ? 1e-3f : -1e-3f);
    for (size_t j = 0; j < level.boxes.size(); ++j) {
        if (j == self) continue;
        const Box& o = level.boxes[j];
        if (!(outside > Get(o.lo, axis) && outside < Get(o.hi, axis))) continue;
        if (u0 >= Get(o.lo, ua) + kUnder - 1e-4f && u1 <= Get(o.hi, ua) - kUnder + 1e-4f &&
            v0 >= Get(o.lo, va) + kUnder - 1e-4f && v1 <= Get(o.hi, va) - kUnder + 1e-4f)
            return true;
        // A face wholly covered by a box flush against it (a step under the next, a wall's end in another wall).
        const Box& s = level.boxes[self];
        if (Get(s.lo, ua) >= Get(o.lo, ua) - 1e-4f && Get(s.hi, ua) <= Get(o.hi, ua) + 1e-4f &&
            Get(s.lo, va) >= Get(o.lo, va) - 1e-4f && Get(s.hi, va) <= Get(o.hi, va) + 1e-4f)
            return true;
    }
    return false;
}

// For a point of box `self`'s surface inside another solid, the point of the
// surface just outside that solid toward `centre` (the middle of the patch
// the point belongs to); the point itself when it lies in no other solid.
V3 TowardPatch(const Level& level, size_t self, V3 p, V3 centre, V3 n) {
    const V3 lifted = {p.x + n.x * 0.03f, p.y + n.y * 0.03f, p.z + n.z * 0.03f};
    V3 q = lifted;
    for (int round = 0; round < 3; ++round) {
        bool moved = false;
        for (size_t j = 0; j < level.boxes.size(); ++j) {
            if (j == self) continue;
            const Box& o = level.boxes[j];
            const float e = 1e-3f;
            bool inside = true;
            for (int k = 0; k < 3; ++k) inside = inside && Get(q, k) > Get(o.lo, k) + e && Get(q, k) < Get(o.hi, k) - e;
            if (!inside) continue;
            for (int k = 0; k < 3; ++k) {
                if (std::fabs(Get(n, k)) > 0.5f) continue;
                const float target = Get(centre, k);
                if (target <= Get(o.lo, k))
                    Set(&q, k, Get(o.lo, k) - 0.02f), moved = true;
                else if (target >= Get(o.hi, k))
                    Set(&q, k, Get(o.hi, k) + 0.02f), moved = true;
            }
        }
        if (!moved) break;
    }
    if (q.x == lifted.x && q.y == lifted.y && q.z == lifted.z) return p;
    return {q.x - n.x * 0.03f, q.y - n.y * 0.03f, q.z - n.z * 0.03f};
}

// The lowest floor of the level: the top of its lowest solid (the ground).
float LowestFloor(const Level& level) {
    float floor = 1e30f;
    for (const Box& o : level.boxes) floor = std::min(floor, o.hi.y);
    return floor;
}

void AddBoxFaces(const Level& level, size_t i, const std::vector<float> cuts[3], Builder* b) {
    const Box& box = level.boxes[i];
    const float floor = LowestFloor(level);
    for (int axis = 0; axis < 3; ++axis)
        for (int side = -1; side <= 1; side += 2) {
            int ua, va;
            PlaneAxes(axis, &ua, &va);
            const float plane = side > 0 ? Get(box.hi, axis) : Get(box.lo, axis);
            // Nobody sees the underside of the ground or of what stands on the floor; a roof's, a slab's or a
            // beam's is seen from below.
            if (axis == 1 && side < 0 && box.lo.y <= floor + 0.01f) continue;
            const V3 n = AxisNormal(axis, side);
            const int material = (axis == 1 && side > 0) ? box.top : box.material;
            const float scale = level.materials[size_t(material)].scale;
            const std::vector<float>& cu = cuts[ua];
            const std::vector<float>& cv = cuts[va];
            std::vector<int64_t> index(cu.size() * cv.size(), -1);
            auto at = [&](size_t a, size_t c) -> uint32_t {
                int64_t& slot = index[c * cu.size() + a];
                if (slot < 0) {
                    V3 p = {0, 0, 0};
                    Set(&p, axis, plane);
                    Set(&p, ua, cu[a]);
                    Set(&p, va, cv[c]);
                    float u, v;
                    WorldUV(p, axis, side, scale, &u, &v);
                    slot = b->Vertex(p, n, u, v);
                }
                return uint32_t(slot);
            };
            for (size_t c = 0; c + 1 < cv.size(); ++c)
                for (size_t a = 0; a + 1 < cu.size(); ++a) {
                    if (Buried(level, i, axis, side, plane, ua, cu[a], cu[a + 1], va, cv[c], cv[c + 1])) continue;
                    // A corner under another solid gets a vertex of this patch's own, lit from this patch's side.
                    V3 centre = {0, 0, 0};
                    Set(&centre, axis, plane);
                    Set(&centre, ua, 0.5f * (cu[a] + cu[a + 1]));
                    Set(&centre, va, 0.5f * (cv[c] + cv[c + 1]));
                    uint32_t corner[4] = {at(a, c), at(a + 1, c), at(a + 1, c + 1), at(a, c + 1)};
                    for (uint32_t& k : corner) {
                        const ks_level::Vertex v = b->At(k);
                        const V3 light = TowardPatch(level, i, v.p, centre, n);
                        if (light.x != v.p.x || light.y != v.p.y || light.z != v.p.z)
                            k = b->Vertex(v.p, v.n, v.u, v.v, light);
                    }
                    b->Quad(corner[0], corner[1], corner[2], corner[3], n, material);
                }
        }
}

// A flat grid of patches between four corners (p00 at a=0,c=0), with texture coordinates by `uv`.
template <typename UV>
void Grid(Builder* b, V3 p00, V3 p10, V3 p01, int na, int nc, V3 n, int32_t material, UV uv) {
    std::vector<uint32_t> index(size_t(na + 1) * size_t(nc + 1));
    for (int c = 0; c <= nc; ++c)
        for (int a = 0; a <= na; ++a) {
            const float s = float(a) / float(na), t = float(c) / float(nc);
            const V3 p = {p00.x + (p10.x - p00.x) * s + (p01.x - p00.x) * t,
                          p00.y + (p10.y - p00.y) * s + (p01.y - p00.y) * t,
                          p00.z + (p10.z - p00.z) * s + (p01.z - p00.z) * t};
            float u, v;
            uv(p, s, t, &u, &v);
            index[size_t(c) * size_t(na + 1) + size_t(a)] = b->Vertex(p, n, u, v);
        }
    for (int c = 0; c < nc; ++c)
        for (int a = 0; a < na; ++a) {
            const size_t row = size_t(c) * size_t(na + 1), next = row + size_t(na + 1);
            b->Quad(index[row + size_t(a)], index[row + size_t(a) + 1], index[next + size_t(a) + 1],
                    index[next + size_t(a)], n, material);
        }
}

int Pieces(float length, float detail) { return std::max(1, int(std::ceil(length / detail - 1e-3f))); }

// Points of a ramp: the four corners of its top and its low and high ends.
struct RampShape {
    V3 low0, low1, high0, high1;  // top corners at the low end and the high end
    int along;                    // axis it rises along
};
RampShape Shape(const Ramp& r) {
    RampShape s{};
    const bool alongZ = r.up == kNorth || r.up == kSouth;
    s.along = alongZ ? 2 : 0;
    const float y0 = r.lo.y, y1 = r.hi.y;
    if (alongZ) {
        const float zl = r.up == kNorth ? r.lo.z : r.hi.z, zh = r.up == kNorth ? r.hi.z : r.lo.z;
        s.low0 = {r.lo.x, y0, zl}, s.low1 = {r.hi.x, y0, zl}, s.high0 = {r.lo.x, y1, zh}, s.high1 = {r.hi.x, y1, zh};
    } else {
        const float xl = r.up == kEast ? r.lo.x : r.hi.x, xh = r.up == kEast ? r.hi.x : r.lo.x;
        s.low0 = {xl, y0, r.lo.z}, s.low1 = {xl, y0, r.hi.z}, s.high0 = {xh, y1, r.lo.z}, s.high1 = {xh, y1, r.hi.z};
    }
    return s;
}

void AddRamp(const Level& level, const Ramp& r, bool patches, Builder* b) {
    const RampShape s = Shape(r);
    const int material = r.material, sideMaterial = r.side;
    const float detail = patches ? level.detail : 1e9f;
    const float scale = material >= 0 ? level.materials[size_t(material)].scale : 1.0f;
    const float sideScale = sideMaterial >= 0 ? level.materials[size_t(sideMaterial)].scale : 1.0f;
    const float run = std::fabs(Get(s.high0, s.along) - Get(s.low0, s.along));
    const float width = GxV3dLength(GxV3dSub(s.low1, s.low0));
    const float rise = r.hi.y - r.lo.y, slope = std::sqrt(run * run + rise * rise);
    // The top: texture along the slope.
    V3 top = GxV3dUnit(GxV3dCross(GxV3dSub(s.low1, s.low0), GxV3dSub(s.high0, s.low0)));
    if (top.y < 0) top = {-top.x, -top.y, -top.z};
    Grid(b, s.low0, s.low1, s.high0, Pieces(width, detail), Pieces(slope, detail), top, material,
         [&](V3 p, float, float t, float* u, float* v) {
             *u = (s.along == 2 ? p.x : p.z) / scale;
             *v = -t * slope / scale;
         });
    // The high end, straight down to the ground.
    const V3 base0 = {s.high0.x, r.lo.y, s.high0.z}, base1 = {s.high1.x, r.lo.y, s.high1.z};
    V3 end = {0, 0, 0};
    Set(&end, s.along, Get(s.high0, s.along) > Get(s.low0, s.along) ? 1.0f : -1.0f);
    Grid(b, base0, base1, s.high0, Pieces(width, detail), Pieces(rise, detail), end, sideMaterial,
         [&](V3 p, float, float, float* u, float* v) {
             *u = (s.along == 2 ? p.x : p.z) / sideScale;
             *v = -p.y / sideScale;
         });
    // The two sides: sheared grids from the ground up to the slope.
    for (int side = 0; side < 2; ++side) {
        const V3 lowTop = side ? s.low1 : s.low0, highTop = side ? s.high1 : s.high0;
        V3 n = GxV3dUnit(GxV3dSub(side ? s.low1 : s.low0, side ? s.low0 : s.low1));
        const int na = Pieces(run, detail), nc = Pieces(rise, detail);
        std::vector<uint32_t> index(size_t(na + 1) * size_t(nc + 1));
        for (int c = 0; c <= nc; ++c)
            for (int a = 0; a <= na; ++a) {
                const float sa = float(a) / float(na), t = float(c) / float(nc);
                V3 p = {lowTop.x + (highTop.x - lowTop.x) * sa, 0, lowTop.z + (highTop.z - lowTop.z) * sa};
                const float topY = lowTop.y + (highTop.y - lowTop.y) * sa;
                p.y = r.lo.y + (topY - r.lo.y) * t;
                index[size_t(c) * size_t(na + 1) + size_t(a)] =
                    b->Vertex(p, n, Get(p, s.along) / sideScale * (side ? 1.0f : -1.0f), -p.y / sideScale);
            }
        for (int c = 0; c < nc; ++c)
            for (int a = 0; a < na; ++a) {
                const size_t row = size_t(c) * size_t(na + 1), next = row + size_t(na + 1);
                const uint32_t p0 = index[row + size_t(a)], p1 = index[row + size_t(a) + 1],
                               p2 = index[next + size_t(a) + 1], p3 = index[next + size_t(a)];
                // The low end's column has no height: only one triangle of its patches is drawn.
                if (a == 0)
                    b->Tri(p0, p1, p2, n, sideMaterial);
                else
                    b->Quad(p0, p1, p2, p3, n, sideMaterial);
            }
    }
}

void AddPanel(const Level& level, const Panel& p, bool patches, Builder* b) {
    V3 c[4], n;
    PanelCorners(p, kPanelLift, c, &n);
    const float detail = patches ? level.detail : 1e9f;
    const float w = GxV3dLength(GxV3dSub(c[1], c[0])), h = GxV3dLength(GxV3dSub(c[3], c[0]));
    Grid(b, c[0], c[1], c[3], Pieces(w, detail), Pieces(h, detail), n, p.material,
         [](V3, float s, float t, float* u, float* v) {
             *u = s;
             *v = t;
         });
}

V3 Turn(V3 local, float yawDegrees, V3 at) {
    const float a = yawDegrees * kPi / 180.0f, c = std::cos(a), s = std::sin(a);
    return {at.x + local.x * c + local.z * s, at.y + local.y, at.z - local.x * s + local.z * c};
}

// The half sizes of a crate.
V3 CrateHalf(const Prop& p) {
    return p.kind == kCrateWood ? V3{p.size / 2, p.size / 2, p.size / 2} : V3{0.6f, 0.375f, 0.4f};
}
constexpr float kBarrelRadius = 0.29f, kBarrelHeight = 0.88f;
constexpr int kBarrelSides = 16;

void AddCrate(const Level& level, const Prop& p, bool patches, int32_t materialBase, Builder* b) {
    const V3 h = CrateHalf(p);
    const int32_t material = materialBase + (p.kind == kCrateWood ? kPropWood : kPropMetal);
    const float detail = patches ? std::min(level.detail, 0.5f) : 1e9f;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = -1; side <= 1; side += 2) {
            if (axis == 1 && side < 0) continue;
            // The face's corners as seen from outside: top-left, top-right, bottom-left.
            V3 p00, p10, p01;
            const float sx = h.x, sy = h.y, sz = h.z;
            if (axis == 1) {
                p00 = {-sx, sy, -sz}, p10 = {sx, sy, -sz}, p01 = {-sx, sy, sz};
            } else if (axis == 2) {
                const float z = side * sz, f = float(side);
                p00 = {-f * sx, sy, z}, p10 = {f * sx, sy, z}, p01 = {-f * sx, -sy, z};
            } else {
                const float x = side * sx, f = float(side);
                p00 = {x, sy, f * sz}, p10 = {x, sy, -f * sz}, p01 = {x, -sy, f * sz};
            }
            const V3 lift = {0, h.y, 0};
            auto place = [&](V3 q) { return Turn({q.x + lift.x, q.y + lift.y, q.z + lift.z}, p.yaw, p.at); };
            const V3 n = GxV3dUnit(GxV3dSub(Turn(AxisNormal(axis, side), p.yaw, {0, 0, 0}), V3{0, 0, 0}));
            const V3 a = place(p00), c = place(p10), d = place(p01);
            const float w = GxV3dLength(GxV3dSub(c, a)), ht = GxV3dLength(GxV3dSub(d, a));
            Grid(b, a, c, d, Pieces(w, detail), Pieces(ht, detail), n, material,
                 [](V3, float s, float t, float* u, float* v) {
                     *u = s;
                     *v = t;
                 });
        }
}

void AddBarrel(const Prop& p, int sides, bool patches, int32_t materialBase, Builder* b) {
    const int32_t side = materialBase + (p.kind == kBarrelBlue  ? kPropBlue
                                         : p.kind == kBarrelRed ? kPropRed
                                                                : kPropYellow);
    const int rows = patches ? 3 : 1;
    std::vector<uint32_t> ring;
    for (int r = 0; r <= rows; ++r)
        for (int i = 0; i <= sides; ++i) {
            const float a = 2 * kPi * float(i) / float(sides), t = float(r) / float(rows);
            const V3 n = {std::cos(a), 0, std::sin(a)};
            const V3 q = {p.at.x + kBarrelRadius * n.x, p.at.y + kBarrelHeight * (1 - t), p.at.z + kBarrelRadius * n.z};
            ring.push_back(b->Vertex(q, n, 1.0f - float(i) / float(sides), t));
        }
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < sides; ++i) {
            const uint32_t a = ring[size_t(r * (sides + 1) + i)], c = ring[size_t(r * (sides + 1) + i + 1)],
                           d = ring[size_t((r + 1) * (sides + 1) + i + 1)], e = ring[size_t((r + 1) * (sides + 1) + i)];
            const float mid = 2 * kPi * (float(i) + 0.5f) / float(sides);
            b->Quad(a, c, d, e, {std::cos(mid), 0, std::sin(mid)}, side);
        }
    const V3 up = {0, 1, 0};
    const uint32_t centre = b->Vertex({p.at.x, p.at.y + kBarrelHeight, p.at.z}, up, 0.5f, 0.5f);
    std::vector<uint32_t> rim;
    for (int i = 0; i <= sides; ++i) {
        const float a = 2 * kPi * float(i) / float(sides);
        rim.push_back(b->Vertex(
            {p.at.x + kBarrelRadius * std::cos(a), p.at.y + kBarrelHeight, p.at.z + kBarrelRadius * std::sin(a)}, up,
            0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)));
    }
    for (int i = 0; i < sides; ++i) b->Tri(centre, rim[size_t(i)], rim[size_t(i + 1)], up, materialBase + kPropTop);
}

}  // namespace

void PanelCorners(const Panel& p, float lift, V3 c[4], V3* normal) {
    V3 n = {0, 0, 0};
    switch (p.facing) {
        case kNorth: n = {0, 0, 1}; break;
        case kSouth: n = {0, 0, -1}; break;
        case kEast: n = {1, 0, 0}; break;
        case kWest: n = {-1, 0, 0}; break;
        default: n = {0, 1, 0}; break;
    }
    const V3 lo = {p.lo.x + n.x * lift, p.lo.y + n.y * lift, p.lo.z + n.z * lift};
    const V3 hi = {p.hi.x + n.x * lift, p.hi.y + n.y * lift, p.hi.z + n.z * lift};
    switch (p.facing) {
        case kUp:
            c[0] = {lo.x, lo.y, lo.z}, c[1] = {hi.x, lo.y, lo.z}, c[2] = {hi.x, lo.y, hi.z}, c[3] = {lo.x, lo.y, hi.z};
            break;
        case kNorth:
            c[0] = {lo.x, hi.y, lo.z}, c[1] = {hi.x, hi.y, lo.z}, c[2] = {hi.x, lo.y, lo.z}, c[3] = {lo.x, lo.y, lo.z};
            break;
        case kSouth:
            c[0] = {hi.x, hi.y, lo.z}, c[1] = {lo.x, hi.y, lo.z}, c[2] = {lo.x, lo.y, lo.z}, c[3] = {hi.x, lo.y, lo.z};
            break;
        case kEast:
            c[0] = {lo.x, hi.y, hi.z}, c[1] = {lo.x, hi.y, lo.z}, c[2] = {lo.x, lo.y, lo.z}, c[3] = {lo.x, lo.y, hi.z};
            break;
        default:
            c[0] = {lo.x, hi.y, lo.z}, c[1] = {lo.x, hi.y, hi.z}, c[2] = {lo.x, lo.y, hi.z}, c[3] = {lo.x, lo.y, lo.z};
            break;
    }
    *normal = n;
}

std::vector<WorldMaterial> WorldMaterials(const Level& level) {
    std::vector<WorldMaterial> out;
    for (const Material& m : level.materials) out.push_back({m.texture, m.shine, m.bump});
    // The metal crate and the drums are painted steel: a little sky on them, their ribs and seams in relief.
    for (const char* t : kPropTextures) {
        const bool metal = std::string(t) != kPropTextures[kPropWood];
        out.push_back({t, metal ? 0.2f : 0.0f, metal ? 1.5f : 0.0f});
    }
    return out;
}

Mesh BuildRenderMesh(const Level& level) {
    Mesh mesh;
    Builder b(&mesh);
    for (size_t i = 0; i < level.boxes.size(); ++i) {
        const std::vector<float> cuts[3] = {Cuts(level, i, 0), Cuts(level, i, 1), Cuts(level, i, 2)};
        AddBoxFaces(level, i, cuts, &b);
    }
    for (const Ramp& r : level.ramps)
        if (r.material >= 0) AddRamp(level, r, true, &b);
    for (const Panel& p : level.panels) AddPanel(level, p, true, &b);
    const int32_t base = int32_t(level.materials.size());
    for (const Prop& p : level.props) {
        if (p.kind == kCrateWood || p.kind == kCrateMetal)
            AddCrate(level, p, true, base, &b);
        else
            AddBarrel(p, kBarrelSides, true, base, &b);
    }
    return mesh;
}

Mesh BuildCollisionMesh(const Level& level) {
    Mesh mesh;
    Builder b(&mesh);
    // Whole faces: cut only at the box's own edges.
    for (size_t i = 0; i < level.boxes.size(); ++i) {
        const Box& box = level.boxes[i];
        const std::vector<float> cuts[3] = {{box.lo.x, box.hi.x}, {box.lo.y, box.hi.y}, {box.lo.z, box.hi.z}};
        AddBoxFaces(level, i, cuts, &b);
    }
    for (const Ramp& r : level.ramps) {
        Ramp solid = r;
        // The ramp over a flight of steps takes the steps' material.
        if (solid.material < 0) {
            for (const Box& box : level.boxes)
                if (box.line == r.line) solid.material = solid.side = box.material;
        }
        if (solid.material >= 0) AddRamp(level, solid, false, &b);
    }
    // Closed doors and windows stop what moves; signs laid on walls do not add anything.
    for (const Panel& p : level.panels) {
        bool inOpening = false;
        for (const Panel& q : level.panels)
            if (&q != &p && q.line == p.line && q.facing != p.facing) inOpening = true;
        if (inOpening) AddPanel(level, p, false, &b);
    }
    const int32_t base = int32_t(level.materials.size());
    for (const Prop& p : level.props) {
        if (p.kind == kCrateWood || p.kind == kCrateMetal)
            AddCrate(level, p, false, base, &b);
        else
            AddBarrel(p, 8, false, base, &b);
    }
    return mesh;
}

}  // namespace ks_level
