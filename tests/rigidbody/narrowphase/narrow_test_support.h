// Frames, primitives and checks shared by the narrow-phase tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "narrowphase/narrowphase.h"
#include "geometry/geometry_record.h"

using namespace rigidbody;

namespace narrow_test {

constexpr float kPi = 3.1415927f;

inline PhysMatrix At(float x, float y, float z) {
    PhysMatrix m = PhysIdentityMatrix();
    m.row[3] = PhysVec(x, y, z, 1.0f);
    return m;
}

// Rotation by angle a about a unit axis k, placed at p.
inline PhysMatrix Turned(const PhysVector& k, float a, float x, float y, float z) {
    PhysMatrix m = At(x, y, z);
    float c = std::cos(a), s = std::sin(a);
    const PhysVector e[3] = {PhysVec(1, 0, 0), PhysVec(0, 1, 0), PhysVec(0, 0, 1)};
    for (int i = 0; i < 3; ++i) {
        const PhysVector& v = e[i];
        m.row[i] = v * c + PhysCross3(k, v) * s + k * (PhysDot3(k, v) * (1.0f - c));
    }
    return m;
}

inline GeometryRecord Box(float x, float y, float z) {
    GeometryRecord g;
    g.Reset();
    g.MakeBox(x, y, z);
    return g;
}
inline GeometryRecord Sphere(float radius) {
    GeometryRecord g;
    g.Reset();
    g.MakeSphere(2.0f * radius);
    return g;
}
// A capsule of the given radius and half height along local y.
inline GeometryRecord Capsule(float radius, float halfHeight) {
    GeometryRecord g;
    g.Reset();
    g.MakeCylinder(2.0f * radius, 2.0f * halfHeight);
    return g;
}

inline bool Finite(const PhysVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

#define EXPECT_VEC_NEAR(v, ex, ey, ez, tol) \
    do {                                    \
        EXPECT_NEAR((v).x, (ex), (tol));    \
        EXPECT_NEAR((v).y, (ey), (tol));    \
        EXPECT_NEAR((v).z, (ez), (tol));    \
    } while (0)

// Checks a pair test's row: touching or not as expected and, when touching,
// the depth and the normal within 1e-4.
inline void ExpectContact(const SolverRow& row, bool touching, float depth, const PhysVector& normal) {
    ASSERT_EQ(row.touching != 0, touching);
    if (!touching) return;
    EXPECT_NEAR(row.depth, depth, 1e-4f);
    EXPECT_VEC_NEAR(row.normal(), normal.x, normal.y, normal.z, 1e-4f);
}

// A small terrain: vertices and triangles kept alive by the owner.
struct Mesh {
    std::vector<PhysVector> vertices;
    std::vector<TerrainTriangle> triangles;
    std::vector<int32_t> indices;
    GeometryRecord geometry;

    int32_t AddVertex(float x, float y, float z) {
        vertices.push_back(PhysVec(x, y, z, 1.0f));
        return int32_t(vertices.size()) - 1;
    }
    void AddTriangle(int32_t a, int32_t b, int32_t c, int32_t material = 0, int32_t mode = 0) {
        TerrainTriangle t = {{a, b, c}, material, mode, 0};
        triangles.push_back(t);
        indices.push_back(int32_t(triangles.size()) - 1);
    }
    // A square of half size s at height y, two triangles wound with normal +y
    // (or -y when flipped).
    void AddFloor(float s, float y, bool flipped = false, int32_t material = 0, int32_t mode = 0) {
        int32_t a = AddVertex(-s, y, -s), b = AddVertex(s, y, -s), c = AddVertex(s, y, s), d = AddVertex(-s, y, s);
        if (!flipped) {
            AddTriangle(a, c, b, material, mode);
            AddTriangle(a, d, c, material, mode);
        } else {
            AddTriangle(a, b, c, material, mode);
            AddTriangle(a, c, d, material, mode);
        }
    }
    const GeometryRecord& Geometry() {
        geometry.Reset();
        geometry.MakeTriangleMesh(indices.data(), int32_t(indices.size()), triangles.data(), int32_t(triangles.size()),
                                  vertices.data());
        return geometry;
    }
};

}  // namespace narrow_test
