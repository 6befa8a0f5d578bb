// Three-float vector operations and rotations of the game.
#include "core/sys/mathutil.h"

#include <cmath>

// Works in place, one component at a time.
float* VecAdd(float* a, const float* b) {
    a[0] += b[0];
    a[1] += b[1];
    a[2] += b[2];
    return a;
}

float* VecSub(float* a, const float* b) {
    a[0] -= b[0];
    a[1] -= b[1];
    a[2] -= b[2];
    return a;
}

float* VecScale(float* a, float s) {
    a[0] *= s;
    a[1] *= s;
    a[2] *= s;
    return a;
}

float VecDot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float VecLength(const float* v) { return std::sqrt(VecDot(v, v)); }

// For {3, 0, 4} the length is 5, so v is scaled by 0.2 to {0.6, 0, 0.8} and 5 is returned.
float VecNorm(float* v) {
    float length = VecLength(v);
    // Tested before the division, which would otherwise fill v with NaN.
    if (length == 0.0f) return 0.0f;
    VecScale(v, 1.0f / length);
    return length;
}

float* VecCopy(float* out, const float* v) {
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
    return out;
}

float* VecSet(float* out, float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
    return out;
}
