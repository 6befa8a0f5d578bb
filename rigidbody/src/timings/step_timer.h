// The step timer: how long a RunSteps call takes and how much of it went to
// terrain queries.
//
// A StepTimer reads the installed StepClock (by default the processor's
// time-stamp counter, whose rate is calibrated once per process against the
// monotonic clock). It has nine phase slots in seconds; only two receive
// time: slot 2 holds the sub-steps' own work and slot 8 the terrain queries.
// Each slot receives durations (the time between a phase's start and its
// end), so the slots add up to the time spent in sub-steps.
#pragma once

#include <cstdint>

#include "rigidbody/timings.h"

namespace rigidbody {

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

struct StepTimer {
    float slots[9] = {};
    uint64_t subStepTick = 0;
    uint64_t queryTick = 0;
    float queryTimeInSubStep = 0.0f;

    // Zeroes the slots for a new call.
    void Start();
    // Notes the start of a sub-step.
    void BeginSubStep();
    // Adds the sub-step's time, less its terrain queries, to slot 2.
    void EndSubStep();
    // Notes the start of a terrain query.
    void BeginQuery();
    // Adds the query's time to slot 8.
    void EndQuery();
    // Fills the caller's record from the slots (mode 1: this call; else the average).
    void Report(StepTimings* out) const;
};

// A zeroed timer on the general heap (calibrating the clock once per process);
// null when the heap has no room.
StepTimer* CreateStepTimer();
// Deletes a timer; null is ignored.
void DeleteStepTimer(StepTimer* timer);
// The clock's current tick and its rate in ticks per second.
uint64_t StepClockTicks();
uint64_t StepClockRate();

}  // namespace rigidbody
