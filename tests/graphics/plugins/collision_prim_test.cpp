// Segment, sphere and box tests against single triangles.
#include <cmath>
#include <random>
#include "gp_plugin_support.h"

using namespace gp_test;

namespace {

// The triangle in the z = 0 plane with its front face towards +z.
const GxV3d V0 = {0, 0, 0}, V1 = {1, 0, 0}, V2 = {0, 1, 0};

// The answer is one-sided: a segment going down through the +z face hits, and the same segment
// reversed misses. In this triangle V1's weight equals x, so x = -2e-6 is within the edge margin
// while x = -1e-3 is outside it.
TEST(CollisionPrimitives, SegmentTriangle) {
    struct Case {
        const char* name;
        GxV3d start, end;
        bool hit;
        float t;
    } cases[] = {
        {"front face", {0.25f, 0.25f, 1}, {0.25f, 0.25f, -1}, true, 0.5f},
        {"back face", {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, false, 0},
        {"beside the triangle", {0.8f, 0.8f, 1}, {0.8f, 0.8f, -1}, false, 0},
        {"grazing an edge within the margin", {-2e-6f, 0.5f, 1}, {-2e-6f, 0.5f, -1}, true, 0.5f},
        {"outside the edge margin", {-1e-3f, 0.5f, 1}, {-1e-3f, 0.5f, -1}, false, 0},
        {"stops short of the plane", {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0.5f}, false, 0},
        {"ends on the plane", {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0}, true, 1.0f},
        {"edge-on", {-1, 0.2f, 0}, {2, 0.2f, 0}, false, 0},
    };
    for (const Case& c : cases) {
        // The direction is left unnormalised so that t is a fraction of the segment: from z = 1 to
        // z = -1 the plane is met at 0.5, and a segment ending on it gives 1.
        GxV3d d = {c.end.x - c.start.x, c.end.y - c.start.y, c.end.z - c.start.z};
        float t = -1;
        EXPECT_EQ(GpCollisionLineTriangleTest(&c.start, &d, &V0, &V1, &V2, &t) != 0, c.hit) << c.name;
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-5f) << c.name;
        }
    }
}

// Unlike the segment test, both sides count, and the normal stays +z for a sphere below. The last
// case lies 0.5 from two edge lines, inside its 0.6 radius, but about 0.707 from V0, so edge lines
// alone would wrongly accept it.
TEST(CollisionPrimitives, SphereTriangle) {
    struct Case {
        const char* name;
        GxSphere s;
        int32_t touch;
        // Measured to the plane, not to the nearest point: the sphere holding V1 is about 0.141
        // from that corner yet expects 0.1.
        float distance;  // signed, on a touch
    } cases[] = {
        {"above the middle", {{0.2f, 0.2f, 0.5f}, 0.6f}, 1, 0.5f},
        {"below the middle", {{0.2f, 0.2f, -0.5f}, 0.6f}, 1, -0.5f},
        {"too far above", {{0.2f, 0.2f, 0.7f}, 0.6f}, 0, 0},
        {"holding a vertex", {{1.1f, 0, 0.1f}, 0.2f}, 1, 0.1f},
        {"in the plane beyond the long edge", {{0.8f, 0.8f, 0}, 0.3f}, 0, 0},
        {"in the plane touching the long edge", {{0.7f, 0.7f, 0}, 0.3f}, 1, 0},
        {"beyond a vertex, off every edge line", {{-0.5f, -0.5f, 0}, 0.6f}, 0, 0},
    };
    for (const Case& c : cases) {
        GxV3d n = {};
        // A value no case expects, so an output left unwritten on a touch fails below.
        float dist = 99;
        EXPECT_EQ(GpCollisionSphereTriangleTest(&c.s, &V0, &V1, &V2, &n, &dist), c.touch) << c.name;
        if (c.touch) {
            EXPECT_NEAR(n.z, 1.0f, 1e-3f) << c.name;
            EXPECT_NEAR(dist, c.distance, 1e-3f) << c.name;
        }
    }
    // Radius 5 holds every corner, so only the zero area can make this answer 0.
    GxSphere s = {{0, 0, 0}, 5};
    GxV3d n;
    float d;
    EXPECT_EQ(GpCollisionSphereTriangleTest(&s, &V0, &V0, &V2, &n, &d), 0) << "degenerate triangle";
}

// The large triangle has no corner or edge in the box, so only its interior meets it. The
// far-corner case lies on x + y + z = 3.2, just past the box's maximum of 3, though the bounding
// boxes overlap.
TEST(CollisionPrimitives, BoxTriangle) {
    GxBoundBox unit = {{1, 1, 1}, {0, 0, 0}};
    struct Case {
        const char* name;
        GxV3d a, b, c;
        int32_t touch;
    } cases[] = {
        {"a vertex inside", {0.5f, 0.5f, 0.5f}, {5, 5, 5}, {5, 6, 5}, 1},
        {"a vertex on the surface", {1, 0.5f, 0.5f}, {5, 5, 5}, {5, 6, 5}, 1},
        {"all beyond one face", {2, 0, 0}, {3, 1, 0}, {2, 1, 1}, 0},
        {"an edge through two faces", {-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, {2, 5, 5}, 1},
        {"large triangle through a small box", {-10, -10, 0.5f}, {10, -10, 0.5f}, {0, 10, 0.5f}, 1},
        {"a slanted plane through the box", {1.5f, 0, 0}, {0, 1.5f, 0}, {0, 0, 3.1f}, 1},
        {"passing the far corner", {3.2f, 0, 0}, {0, 3.2f, 0}, {0, 0, 3.2f}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(GpCollisionBoxTriangleTest(&unit, &c.a, &c.b, &c.c), c.touch) << c.name;
}

// Exact separating-axis overlap of a triangle and a box, for the random comparison.
bool SatOverlap(const GxBoundBox& b, const GxV3d& a0, const GxV3d& a1, const GxV3d& a2) {
    glm::vec3 c = (ToGlmV(b.sup) + ToGlmV(b.inf)) * 0.5f, h = (ToGlmV(b.sup) - ToGlmV(b.inf)) * 0.5f;
    glm::vec3 v[3] = {ToGlmV(a0) - c, ToGlmV(a1) - c, ToGlmV(a2) - c};
    glm::vec3 e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    // Thirteen axes in all: three box normals, the triangle's normal and the nine edge cross
    // products.
    std::vector<glm::vec3> axes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, glm::cross(e[0], e[1])};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) axes.push_back(glm::cross(glm::vec3(i == 0, i == 1, i == 2), e[j]));
    for (const glm::vec3& ax : axes) {
        // Parallel edges give a near-zero cross product, whose direction would be mere rounding
        // noise.
        if (glm::dot(ax, ax) < 1e-12f) continue;
        float p0 = glm::dot(v[0], ax), p1 = glm::dot(v[1], ax), p2 = glm::dot(v[2], ax);
        // Around its centre the box projects to [-r, r]; for axis (1, 1, 0) and half sizes of 0.5,
        // r is 1. The strict comparisons below make mere contact an overlap.
        float r = h.x * std::fabs(ax.x) + h.y * std::fabs(ax.y) + h.z * std::fabs(ax.z);
        if (std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r) return false;
    }
    return true;
}

TEST(CollisionPrimitives, BoxTriangleAgreesWithSeparatingAxes) {
    std::mt19937 rng(11);
    // The range is centred on the box's middle, 0.5, to give a mix of touches and misses.
    std::uniform_real_distribution<float> u(-2, 3);
    GxBoundBox box = {{1, 1, 1}, {0, 0, 0}};
    int touches = 0, disagreements = 0;
    for (int i = 0; i < 100000; ++i) {
        GxV3d a = {u(rng), u(rng), u(rng)}, b = {u(rng), u(rng), u(rng)}, c = {u(rng), u(rng), u(rng)};
        bool ours = GpCollisionBoxTriangleTest(&box, &a, &b, &c) != 0;
        touches += ours;
        disagreements += ours != SatOverlap(box, a, b, c);
    }
    // Guards against agreement that means little because hardly any triangle touched.
    EXPECT_GT(touches, 1000);
    EXPECT_EQ(disagreements, 0);
}

}  // namespace
