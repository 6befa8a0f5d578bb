// What the integration asks of the resting and sensor subsystems.
#pragma once

#include "body/body_record.h"

namespace rigidbody {

// The resting test for a body with rest state 1: true when it stays held
// this sub-step (it is then not integrated).
bool BodyStaysAtRest(RigidRecord* body);
// Clears the results of every line sensor of the body.
void ClearBodySensors(BodyRecord* body);

}  // namespace rigidbody
