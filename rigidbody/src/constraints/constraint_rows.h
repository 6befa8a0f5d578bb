// Rows of the angle limits of a constraint (made after MeasureAngles).
#pragma once

#include "rigidbody/joints.h"

// A kind 4 row when the measured angle lies beyond the first limit.
void MakeLimitRow(Constraint& c);
// A kind 5 row when a ball joint's twist lies beyond the second limit.
void MakeTwistRow(Constraint& c);
