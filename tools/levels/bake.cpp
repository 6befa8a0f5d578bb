// Baking the light of a level into its vertices.
#include "bake.h"

#include <algorithm>
#include <cmath>

#include "graphics/gxv3dops.h"
#include "noise.h"

namespace ks_level {

namespace {

constexpr float kPi = 3.14159265f;
constexpr int kSkyRays = 24;

// A unit by the reciprocal of the length; +y for a zero vector.
V3 UnitOrUp(V3 v) {
    const float l = GxV3dLength(v);
    return l > 0 ? GxV3dScale(v, 1.0f / l) : V3{0, 1, 0};
}

// Cosine-weighted directions over the hemisphere around +z, spread evenly.
std::vector<V3> HemisphereRays() {
    std::vector<V3> rays;
    const float golden = kPi * (3.0f - std::sqrt(5.0f));
    for (int i = 0; i < kSkyRays; ++i) {
        const float r = std::sqrt((float(i) + 0.5f) / float(kSkyRays));
        const float a = golden * float(i);
        rays.push_back({r * std::cos(a), r * std::sin(a), std::sqrt(std::max(0.0f, 1.0f - r * r))});
    }
    return rays;
}

// A point of a surface that lies inside another solid (the ground running on
// under a wall) takes the light of the nearest point of the surface outside
// it: moved across the surface out of the solid.
V3 OutOfSolids(const Level& level, V3 p, V3 n) {
    for (int round = 0; round < 4; ++round) {
        bool moved = false;
        for (const Box& b : level.boxes) {
            const float e = 1e-3f;
            if (!(p.x > b.lo.x + e && p.x < b.hi.x - e && p.y > b.lo.y + e && p.y < b.hi.y - e && p.z > b.lo.z + e &&
                  p.z < b.hi.z - e))
                continue;
            float best = 1e30f;
            V3 to = p;
            auto consider = [&](int axis, float lo, float hi, float value) {
                if (std::fabs(axis == 0 ? n.x : (axis == 1 ? n.y : n.z)) > 0.5f) return;
                const float dl = value - lo, dh = hi - value;
                V3 q = p;
                float& c = axis == 0 ? q.x : (axis == 1 ? q.y : q.z);
                if (dl < best) best = dl, c = lo - 0.02f, to = q;
                q = p;
                if (dh < best) best = dh, c = hi + 0.02f, to = q;
            };
            consider(0, b.lo.x, b.hi.x, p.x);
            consider(1, b.lo.y, b.hi.y, p.y);
            consider(2, b.lo.z, b.hi.z, p.z);
            if (best < 1e30f) {
                p = to;
                moved = true;
            }
        }
        if (!moved) break;
    }
    return p;
}

uint8_t Byte(float v) { return uint8_t(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f)); }

}  // namespace

V3 SunDirection(const Level& level) {
    const float a = level.sunAzimuth * kPi / 180.0f, e = level.sunElevation * kPi / 180.0f;
    return {std::cos(e) * std::sin(a), std::sin(e), std::cos(e) * std::cos(a)};
}

std::vector<Rgba> Bake(const Level& level, const Mesh& mesh, const RayGrid& occluders) {
    const V3 sun = SunDirection(level);
    const std::vector<V3> rays = HemisphereRays();
    std::vector<Rgba> out;
    out.reserve(mesh.vertices.size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const Vertex& v = mesh.vertices[i];
        const V3 n = UnitOrUp(v.n);
        const V3 p = OutOfSolids(level, GxV3dAdd(v.light, GxV3dScale(n, 0.03f)), n);
        // The sky: the share of the hemisphere's light that reaches the point.
        const V3 t = UnitOrUp(std::fabs(n.y) < 0.9f ? GxV3dCross(n, V3{0, 1, 0}) : GxV3dCross(n, V3{1, 0, 0}));
        const V3 b = GxV3dCross(n, t);
        const float turn = ks_noise::Unit(int(i), 0, 977u) * 2 * kPi, c = std::cos(turn), s = std::sin(turn);
        int open = 0;
        for (const V3& r : rays) {
            const float x = r.x * c - r.y * s, y = r.x * s + r.y * c;
            const V3 d = UnitOrUp(GxV3dAdd(GxV3dAdd(GxV3dScale(t, x), GxV3dScale(b, y)), GxV3dScale(n, r.z)));
            if (!occluders.Blocked(p, d, level.occlusion)) ++open;
        }
        const float sky = float(open) / float(kSkyRays);
        // The sun, unless something stands between.
        const float facing = GxV3dDot(n, sun);
        const float lit = facing > 0 && !occluders.Blocked(p, sun, 400.0f) ? facing : 0.0f;
        V3 light = GxV3dScale(level.sunColour, lit);
        light = GxV3dAdd(light, GxV3dScale(level.ambient, sky * (0.55f + 0.45f * n.y)));
        // Light thrown back up by the sunlit ground onto walls and undersides.
        light = GxV3dAdd(light, GxV3dScale(level.sunColour, 0.2f * sun.y * (0.5f - 0.5f * n.y) * (0.4f + 0.6f * sky)));
        for (const Lamp& lamp : level.lamps) {
            const V3 to = GxV3dSub(lamp.at, p);
            const float d = GxV3dLength(to);
            if (d >= lamp.radius || d < 1e-4f) continue;
            const float f = GxV3dDot(n, to) / d;
            if (f <= 0 || occluders.Blocked(p, lamp.at)) continue;
            // Full near the lamp, gone at its radius: a lamp lights the floor under it, not just a spot.
            const float fall = 1 - (d / lamp.radius) * (d / lamp.radius);
            light = GxV3dAdd(light, GxV3dScale(lamp.colour, f * fall));
        }
        out.push_back({Byte(light.x), Byte(light.y), Byte(light.z), 255});
    }
    return out;
}

}  // namespace ks_level
