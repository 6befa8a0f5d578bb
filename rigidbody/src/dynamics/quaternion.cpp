// Quaternions, rotations and tensors.
#include <cmath>

#include "dynamics/dynamics_internal.h"

namespace rigidbody {

// The negated comparison also catches NaN. Finite components so large that their squares overflow
// end in the same default quaternion as a zero input.
PhysQuaternion NormaliseQuaternion(const PhysQuaternion& q) {
    float sq = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!(sq > 0.0f) || !std::isfinite(sq)) return PhysQuaternion();
    float inv = 1.0f / std::sqrt(sq);
    PhysQuaternion r;
    r.x = q.x * inv;
    r.y = q.y * inv;
    r.z = q.z * inv;
    r.w = q.w * inv;
    return r;
}

// The result is a rate per second, not a unit quaternion; callers scale it by the time step, add
// it and normalise. For the identity and w = (0, 0, 2) the rate is z = 1, so a step of 0.1 gives z
// = 0.1 beside w = 1, a turn of about 0.2 radians.
PhysQuaternion QuaternionRate(const PhysVector& w, const PhysQuaternion& q) {
    // 0.5 (w, 0) x q, Hamilton product of the pure quaternion w with q.
    PhysQuaternion r;
    r.w = -0.5f * (w.x * q.x + w.y * q.y + w.z * q.z);
    r.x = 0.5f * (q.w * w.x + (w.y * q.z - w.z * q.y));
    r.y = 0.5f * (q.w * w.y + (w.z * q.x - w.x * q.z));
    r.z = 0.5f * (q.w * w.z + (w.x * q.y - w.y * q.x));
    return r;
}

// Expects a unit quaternion. Row i is body axis i in world space: a quarter turn about z (z = w =
// 0.7071) gives rows[0] = (0, 1, 0) and rows[1] = (-1, 0, 0).
void RotationFromQuaternion(const PhysQuaternion& q, PhysVector rows[3]) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    rows[0] = PhysVec(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y));
    rows[1] = PhysVec(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x));
    rows[2] = PhysVec(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y));
}

PhysQuaternion QuaternionFromRotation(const PhysVector rows[3]) {
    const float r00 = rows[0].x, r01 = rows[0].y, r02 = rows[0].z;
    const float r10 = rows[1].x, r11 = rows[1].y, r12 = rows[1].z;
    const float r20 = rows[2].x, r21 = rows[2].y, r22 = rows[2].z;
    const float t = (r00 + r11 + r22 + 1.0f) / 4.0f;
    // These are the squares of w, x, y and z in that order. For a rotation they sum to 1, so the
    // largest is at least 1/4 and the division by its root stays well conditioned. A half turn
    // about z, with diagonal (-1, -1, 1), gives 0, 0, 0, 1 and selects z.
    const float u[4] = {t, t - (r11 + r22) / 2.0f, t - (r00 + r22) / 2.0f, t - (r00 + r11) / 2.0f};
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (u[i] >= u[best]) best = i;  // a tie goes to the later one
    // Rounding can push a square slightly below zero, hence the clamp. The factor k undoes the 4
    // in the matrix sums: r01 - r10 equals 4wz, so with w as the root, 4wz * 0.25 / w leaves z.
    const float root = std::sqrt(u[best] > 0.0f ? u[best] : 0.0f);
    const float k = root > 0.0f ? 0.25f / root : 0.0f;
    PhysQuaternion q;
    switch (best) {
        case 0:
            q.w = root;
            q.x = (r12 - r21) * k;
            q.y = (r20 - r02) * k;
            q.z = (r01 - r10) * k;
            break;
        case 1:
            q.x = root;
            q.w = (r12 - r21) * k;
            q.y = (r01 + r10) * k;
            q.z = (r20 + r02) * k;
            break;
        case 2:
            q.y = root;
            q.w = (r20 - r02) * k;
            q.x = (r01 + r10) * k;
            q.z = (r12 + r21) * k;
            break;
        default:
            q.z = root;
            q.w = (r01 - r10) * k;
            q.x = (r20 + r02) * k;
            q.y = (r12 + r21) * k;
            break;
    }
    // q and -q describe the same rotation; choosing w >= 0 gives one consistent sign.
    if (q.w < 0.0f) {
        q.x = -q.x;
        q.y = -q.y;
        q.z = -q.z;
        q.w = -q.w;
    }
    return NormaliseQuaternion(q);
}

// Serves the inverse tensor in the same way as the tensor itself. The rows must be orthonormal. A
// quarter turn about z takes diagonal (1, 2, 3) to (2, 1, 3).
PhysMatrix3 TensorToWorld(const PhysMatrix3& b, const PhysVector rows[3]) {
    float m[3][3], t[3][3];
    for (int i = 0; i < 3; ++i) {
        m[i][0] = rows[i].x;
        m[i][1] = rows[i].y;
        m[i][2] = rows[i].z;
        t[i][0] = b.row[i].x;
        t[i][1] = b.row[i].y;
        t[i][2] = b.row[i].z;
    }
    float tm[3][3];  // T M
    for (int a = 0; a < 3; ++a)
        for (int j = 0; j < 3; ++j) tm[a][j] = t[a][0] * m[0][j] + t[a][1] * m[1][j] + t[a][2] * m[2][j];
    PhysMatrix3 r;
    float out[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = m[0][i] * tm[0][j] + m[1][i] * tm[1][j] + m[2][i] * tm[2][j];
    for (int i = 0; i < 3; ++i) r.row[i] = PhysVec(out[i][0], out[i][1], out[i][2]);
    return r;
}

bool InvertTensor(const PhysMatrix3& m, PhysMatrix3* out) {
    const float a = m.row[0].x, b = m.row[0].y, c = m.row[0].z;
    const float d = m.row[1].x, e = m.row[1].y, f = m.row[1].z;
    const float g = m.row[2].x, h = m.row[2].y, i = m.row[2].z;
    const float c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
    const float det = a * c00 + b * c01 + c * c02;
    // Written as a negated comparison so that a NaN determinant is refused too. A diagonal of 1e-6
    // three times gives 1e-18 and fails, while 1e-5 three times gives 1e-15 and passes.
    if (!(std::fabs(det) >= 1e-17f) || !std::isfinite(det)) return false;
    const float inv = 1.0f / det;
    // The cofactors go in transposed, so c00, c01 and c02 fill the first column, not the first
    // row.
    out->row[0] = PhysVec(c00 * inv, -(b * i - c * h) * inv, (b * f - c * e) * inv);
    out->row[1] = PhysVec(c01 * inv, (a * i - c * g) * inv, -(a * f - c * d) * inv);
    out->row[2] = PhysVec(c02 * inv, -(a * h - b * g) * inv, (a * e - b * d) * inv);
    return true;
}

// Uses the largest size for all axes, which makes the tensor independent of rotation: sizes 1, 2,
// 3 with mass 1 give 2 * 9 / 3 = 6 on each axis.
PhysVector* BoxInertiaDiagonal(PhysVector* out, float x, float y, float z, float m) {
    float l = x;
    if (y > l) l = y;
    if (z > l) l = z;
    const float v = 2.0f * m * l * l / 3.0f;
    *out = PhysVec(v, v, v);
    return out;
}

// Takes full edge lengths: edges 1, 2, 3 with mass 12 give (13, 10, 5).
PhysVector* BoxInertiaDiagonalPerAxis(PhysVector* out, float x, float y, float z, float m) {
    *out = PhysVec(m * (y * y + z * z) / 12.0f, m * (x * x + z * z) / 12.0f, m * (x * x + y * y) / 12.0f);
    return out;
}

// Solid sphere from its diameter: d = 2 and m = 5 give 0.4 * 5 * 1 = 2.
PhysVector* SphereInertiaDiagonal(PhysVector* out, float d, float m) {
    const float r = d / 2.0f;
    const float v = 0.4f * m * r * r;
    *out = PhysVec(v, v, v);
    return out;
}

// The cylinder's axis is y, hence the different middle entry: d = 2, h = 6, m = 4 give (13, 2,
// 13).
PhysVector* CylinderInertiaDiagonal(PhysVector* out, float d, float h, float m) {
    const float r = d / 2.0f;
    const float side = m * r * r / 4.0f + m * h * h / 12.0f;
    *out = PhysVec(side, m * r * r / 2.0f, side);
    return out;
}

}  // namespace rigidbody
