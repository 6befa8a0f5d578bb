// Three-float vector and rotation operations of the game.
//
// Game vectors are three 32-bit floats {x, y, z}; every operation here works
// on a pointer to such a triple, so a plain float[3] and any record that
// starts with x, y, z (such as the graphics library's vector) both fit. The
// operations that change their first argument return it, so calls chain.
// Angles in degrees are turned into radians (and back) with the constants
// below.
//
// The rotation operations build their matrices with the graphics library
// (rows right, up, at, pos; points map as row vectors). The vector rotations
// take radians and turn by minus the given angle; the matrix builders take
// three angles in degrees: a turn about the world up axis by -angles[0], then
// about the matrix's own right row by -angles[1], then about its own at row
// by angles[2], each applied after the previous one.
#pragma once
#include "core/util/mathconst.h"

struct GxMatrix;

// a += b; returns a.
float* VecAdd(float* a, const float* b);
// a -= b; returns a.
float* VecSub(float* a, const float* b);
// a *= s; returns a.
float* VecScale(float* a, float s);
// x*x' + y*y' + z*z'.
float VecDot(const float* a, const float* b);
// Length of v.
float VecLength(const float* v);
// Scales v to unit length and returns its former length; a zero vector is
// left unchanged and 0 returned.
float VecNorm(float* v);
// out = v (three floats); returns out.
float* VecCopy(float* out, const float* v);
// out = (x, y, z); returns out.
float* VecSet(float* out, float x, float y, float z);

// Turns in about axis by -angle radians into out; returns out.
float* VecRotateAxis(const float* in, const float* axis, float angle, float* out);
// Turns in about the up axis (0, 1, 0) by -angle radians into out; returns out.
float* VecRotateY(const float* in, float angle, float* out);
// Makes matrix the rotation of the three angles in degrees.
void MatrixFromAngles(const float* angles, GxMatrix* matrix);
// The same rotation as three rows right, up, at in out[0..8].
void Mat3FromAngles(const float* angles, float* out);
