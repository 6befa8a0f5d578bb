// Step timings of the physics library.
//
// A client may hand a StepTimings record to PhysicsSimulation::RunSteps to
// learn how long the call took and how the time was shared between the
// sub-steps' own work and the terrain queries. The simulation measures with
// its StepTimer, which reads a tick counter and converts ticks to seconds
// with a rate calibrated once per process against a monotonic clock. The
// clock is injectable so that tests can drive it.
#pragma once

#include <cstdint>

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

// The clock a StepTimer reads: ticks and the rate at which they advance.
struct StepClock {
    // Current tick count.
    uint64_t (*readTicks)(void* context) = nullptr;
    // Ticks per second.
    uint64_t (*ticksPerSecond)(void* context) = nullptr;
    void* context = nullptr;
};

// Installs the clock every StepTimer reads from now on; null restores the
// built-in one (the processor's time-stamp counter calibrated against the
// monotonic clock).
void SetStepClock(const StepClock* clock);
