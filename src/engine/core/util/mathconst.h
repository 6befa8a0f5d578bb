// The numbers the game's math shares: one pi, one epsilon, and the degree
// conversions of its rotation code. Every game file takes them from here
// (core/sys/mathutil.h includes this header too).
#pragma once

// Pi, as a float.
const float kPi = 3.14159265f;
// The float's epsilon (the gap between 1 and the next float): the
// smallest length, time or weight the game treats as more than nothing.
const float kEpsilon = 1.1920929e-7f;

// Degrees per radian, as the game's rotation code uses it.
const float kRadToDeg = 57.29578f;
const float kDegToRad = 1.0f / 57.29578f;
// Radians per degree rounded to six figures: the camera's sway and kicks
// and the editors' views turn by this one (it differs from kDegToRad in the
// last bit, so each keeps its own to keep replays exact).
const float kDegToRadRounded = 0.0174533f;
