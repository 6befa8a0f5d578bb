// Scene descriptions of the side-by-side benchmark.
#include "scenes.h"

namespace peers {

// Supplies the benchmark's three scenes and the two measures taken from their results, ground
// height and total energy. The scene functions fill plain descriptions that each library's adapter
// builds from, with joints naming bodies by their position in the list. HeightAt finds the cell
// under a point and interpolates on the triangle that holds it, giving 0 off the grid, the far
// edges included.
float Terrain::HeightAt(float x, float z) const {
    if (grid <= 0) return 0.0f;
    float fx = (x - origin) / cell, fz = (z - origin) / cell;
    int cx = int(std::floor(fx)), cz = int(std::floor(fz));
    if (cx < 0 || cz < 0 || cx >= grid || cz >= grid) return 0.0f;
    float u = fx - cx, v = fz - cz;
    auto h = [&](int i, int j) { return vertices[size_t(j * (grid + 1) + i)].y; };
    // Triangles (a, c, b) and (b, c, d) split the cell along the b-c diagonal.
    if (u + v <= 1.0f) return h(cx, cz) + u * (h(cx + 1, cz) - h(cx, cz)) + v * (h(cx, cz + 1) - h(cx, cz));
    // The far triangle is measured back from corner d, so both formulas agree on the diagonal,
    // where u + v is 1.
    return h(cx + 1, cz + 1) + (1 - u) * (h(cx, cz + 1) - h(cx + 1, cz + 1)) +
           (1 - v) * (h(cx + 1, cz) - h(cx + 1, cz + 1));
}

namespace {

// A body of unit mass; every scene's bodies weigh the same.
BodySpec UnitMassBody(Shape shape, const Vec3& size, const Vec3& position, bool alongX) {
    BodySpec b;
    b.shape = shape;
    b.size = size;
    b.position = position;
    b.alongX = alongX;
    b.mass = 1.0f;
    return b;
}

}  // namespace

Scene HeapScene() {
    Scene s;
    s.name = "heap of 800 boxes";
    s.terrain = Terrain::Bumpy(80, 80.0f);
    s.steps = 500;
    for (int i = 0; i < 800; ++i) {
        int x = i % 10, z = (i / 10) % 8, y = i / 80;
        // The 1.3 spacing leaves 0.3 between unit boxes, and the small shifts keep layers from
        // lining up exactly. Box 237 has x = 7, z = 7, y = 2 and starts at (3.1, 3.6, 4.2).
        s.bodies.push_back(UnitMassBody(
            Shape::Box, {1, 1, 1},
            {-6.0f + 1.3f * x + 0.1f * (y % 2), 1.0f + 1.3f * y, -5.0f + 1.3f * z + 0.05f * (y % 3)}, false));
    }
    return s;
}

Scene TowerScene() {
    Scene s;
    // The results code looks for "tower" in this name to decide whether to run the standing check.
    s.name = "tower of 10 boxes";
    s.terrain = Terrain::Flat(50.0f);
    s.plane = true;
    s.steps = 1000;
    for (int i = 0; i < 10; ++i) {
        // Box i spans heights i to i + 1, so neighbours touch and the top centre is at 9.5.
        s.bodies.push_back(UnitMassBody(Shape::Box, {1, 1, 1}, {0.0f, 0.5f + 1.0f * i, 0.0f}, false));
    }
    return s;
}

Scene ChainScene() {
    Scene s;
    s.name = "20 chains of 10 cylinders";
    s.terrain = Terrain::Bumpy(40, 40.0f);
    s.steps = 500;
    const float len = 0.6f;  // 0.4 long, 0.2 between two (a joint at the middle of the gap)
    for (int c = 0; c < 20; ++c) {
        float z = -5.0f + 0.5f * c;
        for (int i = 0; i < 10; ++i) {
            int index = int(s.bodies.size());
            s.bodies.push_back(UnitMassBody(Shape::Cylinder, {0.1f, 0.2f, 0.0f}, {-3.0f + len * i, 2.0f, z}, true));
            if (i == 0) continue;
            JointSpec j;
            j.a = index;
            j.b = index - 1;
            j.hinge = (i % 2) == 1;
            // For i = 1 this is x = -2.7, midway between link 0's end at -2.8 and link 1's start
            // at -2.6.
            j.anchor = {-3.0f + len * i - 0.5f * len, 2.0f, z};
            j.axis = {0, 0, 1};
            j.low = -kPi / 4;
            j.high = kPi / 4;
            s.joints.push_back(j);
        }
    }
    return s;
}

double Energy(const Scene& s, const std::vector<BodyState>& st) {
    double e = 0.0;
    for (size_t i = 0; i < st.size() && i < s.bodies.size(); ++i) {
        const BodySpec& b = s.bodies[i];
        const BodyState& q = st[i];
        double v2 = q.velocity.x * q.velocity.x + q.velocity.y * q.velocity.y + q.velocity.z * q.velocity.z;
        double w2 = q.angular.x * q.angular.x + q.angular.y * q.angular.y + q.angular.z * q.angular.z;
        // A mean moment of inertia of the shape is enough for a comparison.
        double I = b.shape == Shape::Box ? b.mass * (b.size.x * b.size.x + b.size.y * b.size.y) / 12.0
                                         : b.mass * (3 * b.size.x * b.size.x + 4 * b.size.y * b.size.y) / 12.0;
        // kGravity is negative, so subtracting makes height count as positive energy: the resting
        // tower's heights sum to 50, giving 450.
        e += 0.5 * b.mass * v2 + 0.5 * I * w2 - b.mass * kGravity * q.position.y;
    }
    return e;
}

}  // namespace peers
