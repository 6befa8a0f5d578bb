// Step timings of the physics library.
//
// A client may hand a StepTimings record to PhysicsSimulation::RunSteps to
// learn how long the call took and how the time was shared between the
// sub-steps' own work and the terrain queries.
#pragma once

#include <cstdint>

namespace rigidbody {

struct StepTimings {
    // [0] total seconds of the call; [1]..[9] percentages of the phase slots
    // 0, 1, 3, 4, 6, 5, 8, 7, 2 in that order.
    float results[10] = {};
    // Running sums for the averaging mode, same order as results.
    float accumulators[10] = {};
    // 1: report the last call only; anything else: the running average.
    int32_t mode = 1;
    // Calls in the average.
    int32_t count = 0;
};

}  // namespace rigidbody
