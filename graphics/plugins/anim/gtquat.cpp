// Quaternion toolkit: matrix to quaternion, axis-angle composition and back.
#include "graphics/gtquat.h"
#include <cmath>
#include "graphics/gxerror.h"

namespace {

constexpr float kHalfDegreeToRadian = 0.008726646f;  // pi / 360: half of the angle, in radians
constexpr float kHalfRadianToDegree = 114.59155f;    // 360 / pi: half angle in radians to full degrees
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.14159265f;

void QuatError(uint32_t code, const char* message = nullptr) { GxErrorPostCode(gtQUATTOOLKITID, code, message); }

}  // namespace

// Hamilton product: as a rotation, the result applies b first and then a. The order matters, since
// the x unit times the y unit gives the z unit and the reverse gives its negative.
GtQuaternion GtQuatMultiply(const GtQuaternion& a, const GtQuaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Shepperd's method: the trace when positive, else the largest diagonal element.
GxBool GtQuatSetFromMatrix(GtQuaternion* q, const GxMatrix* m) {
    if (!q || !m) return GX_FALSE;
    const GxV3d& r = m->right;
    const GxV3d& u = m->up;
    const GxV3d& a = m->at;
    float trace = r.x + u.y + a.z;
    // For a rotation matrix, trace + 1 is four times w squared, so s is twice w and above 1, which
    // keeps the division by s stable.
    if (trace > 0.0f) {
        float s = GxTableSqrt(trace + 1.0f);
        float k = 0.5f / s;
        *q = {k * (u.z - a.y), k * (a.x - r.z), k * (r.y - u.x), s * 0.5f};
        return GX_TRUE;
    }
    // With w small, the largest diagonal element marks the largest of x, y and z, so s is again at
    // least 1. A half turn about x has the diagonal 1, -1, -1 and gives s = 2 and the quaternion
    // 1, 0, 0, 0.
    int axis = (r.x > u.y) ? (r.x > a.z ? 0 : 2) : (u.y > a.z ? 1 : 2);
    if (axis == 0) {
        float s = GxTableSqrt(r.x - (a.z + u.y) + 1.0f);
        float k = 0.5f / s;
        *q = {s * 0.5f, k * (u.x + r.y), k * (a.x + r.z), k * (u.z - a.y)};
    } else if (axis == 1) {
        float s = GxTableSqrt(u.y - (a.z + r.x) + 1.0f);
        float k = 0.5f / s;
        *q = {k * (u.x + r.y), s * 0.5f, k * (a.y + u.z), k * (a.x - r.z)};
    } else {
        float s = GxTableSqrt(a.z - (u.y + r.x) + 1.0f);
        float k = 0.5f / s;
        *q = {k * (a.x + r.z), k * (a.y + u.z), s * 0.5f, k * (r.y - u.x)};
    }
    return GX_TRUE;
}

GtQuaternion* GtQuatApplyAxisAngle(GtQuaternion* q, const GxV3d* axis, float degrees, int32_t combine) {
    if (!q || !axis) {
        QuatError(gxERRNULLARG);
        return nullptr;
    }
    if (combine != gtQUATREPLACE && combine != gtQUATPRE && combine != gtQUATPOST) {
        QuatError(gxERRINVALIDCOMBINE, "Invalid combination type");
        return nullptr;
    }
    GxV3d n;
    GxV3dUnitize(&n, axis);
    float h = degrees * kHalfDegreeToRadian;
    float s = std::sin(h);
    // A quaternion holds the half angle: 90 degrees about z gives 0, 0, 0.7071, 0.7071.
    GtQuaternion rot = {n.x * s, n.y * s, n.z * s, std::cos(h)};
    // gtQUATPRE makes the new rotation act before the one already in q, gtQUATPOST after it.
    if (combine == gtQUATREPLACE)
        *q = rot;
    else if (combine == gtQUATPRE)
        *q = GtQuatMultiply(*q, rot);
    else
        *q = GtQuatMultiply(rot, *q);
    return q;
}

const GtQuaternion* GtQuatGetAxisAngle(const GtQuaternion* q, GxV3d* axis, float* degrees) {
    if (!q || !axis || !degrees) {
        QuatError(gxERRNULLARG);
        return nullptr;
    }
    float len = GxTableSqrt(q->x * q->x + q->y * q->y + q->z * q->z);
    float inv = len != 0.0f ? 1.0f / len : 0.0f;
    // This is half the angle, from 0 to pi. atan2 depends on the ratio alone, so q need not have
    // unit length.
    float theta = std::atan2(len, q->w);
    // Beyond a half turn, the shorter way round is reported about the opposite axis: 270 degrees
    // about z becomes 90 degrees about minus z.
    if (theta > kHalfPi) {
        *axis = {-inv * q->x, -inv * q->y, -inv * q->z};
        *degrees = (kPi - theta) * kHalfRadianToDegree;
    } else {
        *axis = {inv * q->x, inv * q->y, inv * q->z};
        *degrees = theta * kHalfRadianToDegree;
    }
    return q;
}
