// Rows of the angle limits of a constraint (made after MeasureAngles).
#pragma once

#include "constraints/constraint_record.h"

namespace rigidbody {

// A kind 4 row when the measured angle lies beyond the first limit.
void MakeLimitRow(ConstraintRecord& c);
// A kind 5 row when a ball joint's twist lies beyond the second limit.
void MakeTwistRow(ConstraintRecord& c);

}  // namespace rigidbody
