// Rotations of game vectors and matrices through the graphics library.
#include "core/sys/mathutil.h"

#include "graphics/gxmath.h"

namespace {
GxV3d ToV3d(const float* v) { return GxV3d{v[0], v[1], v[2]}; }
}  // namespace

float* VecRotateAxis(const float* in, const float* axis, float angle, float* out) {
    GxMatrix m;
    GxMatrixSetIdentity(&m);
    GxV3d a = ToV3d(axis);
    // The angle comes in radians and is turned the opposite way in degrees: half pi becomes -90.
    GxMatrixTurn(&m, &a, angle * -kRadToDeg, gxCOMBINEREPLACE);
    GxV3d source = ToV3d(in);
    GxV3d result;
    GxV3dMapVector(&result, &source, &m);
    // The input was copied before this write, so in and out may be the same vector.
    VecSet(out, result.x, result.y, result.z);
    return out;
}

float* VecRotateY(const float* in, float angle, float* out) {
    const float up[3] = {0.0f, 1.0f, 0.0f};
    return VecRotateAxis(in, up, angle, out);
}

void MatrixFromAngles(const float* angles, GxMatrix* matrix) {
    const GxV3d up = {0.0f, 1.0f, 0.0f};
    // These angles go in without conversion, so they are degrees. Replacing the old contents makes
    // the first turn independent of what the matrix held.
    GxMatrixTurn(matrix, &up, -angles[0], gxCOMBINEREPLACE);
    // Copied, because the turn rewrites the matrix that holds this axis.
    GxV3d right = matrix->right;
    GxMatrixTurn(matrix, &right, -angles[1], gxCOMBINEOUTER);
    GxV3d at = matrix->at;
    GxMatrixTurn(matrix, &at, angles[2], gxCOMBINEOUTER);
}

void Mat3FromAngles(const float* angles, float* out) {
    GxMatrix m;
    GxMatrixSetIdentity(&m);
    MatrixFromAngles(angles, &m);
    const GxV3d* rows[3] = {&m.right, &m.up, &m.at};
    for (int r = 0; r < 3; ++r) VecSet(out + 3 * r, rows[r]->x, rows[r]->y, rows[r]->z);
}
