// Vector, matrix and quaternion records of the physics library.
//
// Everything the library computes is single precision. A vector is four
// floats (x, y, z, w); directions carry w = 0 and points w = 1 where it
// matters. A frame (PhysMatrix) is four rows: the x, y and z axes of the
// frame in its parent's coordinates, then its position, so a point p given
// in the frame lies at p.x*row0 + p.y*row1 + p.z*row2 + row3. A 3x3 tensor
// (PhysMatrix3) is three rows of four floats. Quaternions are (x, y, z, w).
// A vector whose squared length is below 1e-6 counts as zero (kPhysZeroSq).
#pragma once

#include <cmath>
#include <cstdint>

namespace rigidbody {

constexpr float kPhysPi = 3.1415927f;
constexpr float kPhysZeroSq = 1e-6f;

struct PhysVector {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

struct PhysQuaternion {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

struct PhysMatrix3 {
    PhysVector row[3];
};

struct PhysMatrix {
    PhysVector row[4];
};

// Builds a direction vector (w 0).
inline PhysVector PhysVec(float x, float y, float z, float w = 0.0f) {
    PhysVector v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = w;
    return v;
}

inline PhysVector operator+(const PhysVector& a, const PhysVector& b) {
    return PhysVec(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}
inline PhysVector operator-(const PhysVector& a, const PhysVector& b) {
    return PhysVec(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}
inline PhysVector operator*(const PhysVector& a, float s) { return PhysVec(a.x * s, a.y * s, a.z * s, a.w * s); }
inline PhysVector operator*(float s, const PhysVector& a) { return a * s; }

// Dot product of the x, y, z parts.
inline float PhysDot3(const PhysVector& a, const PhysVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Cross product of the x, y, z parts; w 0.
inline PhysVector PhysCross3(const PhysVector& a, const PhysVector& b) {
    return PhysVec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// Length of the x, y, z part; 0 when its square is below kPhysZeroSq.
inline float PhysLength3(const PhysVector& a) {
    float sq = PhysDot3(a, a);
    return sq < kPhysZeroSq ? 0.0f : std::sqrt(sq);
}

// The identity frame (axes unit, position (0, 0, 0, 1)).
inline PhysMatrix PhysIdentityMatrix() {
    PhysMatrix m;
    m.row[0] = PhysVec(1, 0, 0);
    m.row[1] = PhysVec(0, 1, 0);
    m.row[2] = PhysVec(0, 0, 1);
    m.row[3] = PhysVec(0, 0, 0, 1);
    return m;
}
// The identity 3x3 tensor.
inline PhysMatrix3 PhysIdentityMatrix3() {
    PhysMatrix3 m;
    m.row[0] = PhysVec(1, 0, 0);
    m.row[1] = PhysVec(0, 1, 0);
    m.row[2] = PhysVec(0, 0, 1);
    return m;
}

// A body-space direction turned into the parent's space by the frame's axes.
inline PhysVector PhysRotate(const PhysMatrix& f, const PhysVector& d) {
    return PhysVec(d.x * f.row[0].x + d.y * f.row[1].x + d.z * f.row[2].x,
                   d.x * f.row[0].y + d.y * f.row[1].y + d.z * f.row[2].y,
                   d.x * f.row[0].z + d.y * f.row[1].z + d.z * f.row[2].z);
}
// A body-space point placed in the parent's space (w 1).
inline PhysVector PhysTransformPoint(const PhysMatrix& f, const PhysVector& p) {
    PhysVector r = PhysRotate(f, p) + f.row[3];
    r.w = 1.0f;
    return r;
}
// A parent-space direction expressed in the frame's axes (inverse rotation).
inline PhysVector PhysRotateInverse(const PhysMatrix& f, const PhysVector& d) {
    return PhysVec(PhysDot3(d, f.row[0]), PhysDot3(d, f.row[1]), PhysDot3(d, f.row[2]));
}
// Tensor times vector (rows dotted with v).
inline PhysVector PhysMul3(const PhysMatrix3& m, const PhysVector& v) {
    return PhysVec(PhysDot3(m.row[0], v), PhysDot3(m.row[1], v), PhysDot3(m.row[2], v));
}
// Frame composition: child given in parent, parent given in world -> child in world.
inline PhysMatrix PhysCompose(const PhysMatrix& child, const PhysMatrix& parent) {
    PhysMatrix r;
    for (int i = 0; i < 3; ++i) r.row[i] = PhysRotate(parent, child.row[i]);
    r.row[3] = PhysTransformPoint(parent, child.row[3]);
    return r;
}

}  // namespace rigidbody
