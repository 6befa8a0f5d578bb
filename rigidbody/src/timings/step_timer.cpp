// The step timer: its clock, the calibration of the tick rate and the report of a RunSteps call.
#include "timings/step_timer.h"

#include <ctime>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>

namespace rigidbody {
#define KS_HAVE_TSC 1
#endif

namespace {

uint64_t MonotonicNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ReadTimeStamp() {
#ifdef KS_HAVE_TSC
    return __rdtsc();
#else
    return MonotonicNanoseconds();
#endif
}

// Ticks of the time-stamp counter per second, measured against the
// monotonic clock: ten short busy loops, the smallest ratio wins.
uint64_t CalibrateTimeStamp() {
    const double frequency = 1e9;
    double smallest = 1000000.0;
    for (int pass = 0; pass < 10; ++pass) {
        uint64_t t0 = ReadTimeStamp();
        uint64_t h0 = MonotonicNanoseconds();
        // volatile keeps the compiler from removing the loop.
        volatile uint32_t x = 1;
        for (int i = 0; i < 5000; ++i) x = x * x + x;
        uint64_t t1 = ReadTimeStamp();
        uint64_t h1 = MonotonicNanoseconds();
        // Without an advance of the monotonic clock the ratio would divide by zero or by a wrapped
        // difference.
        if (h1 <= h0) continue;
        double ratio = static_cast<double>(t1 - t0) / static_cast<double>(h1 - h0);
        if (ratio < smallest) smallest = ratio;
    }
    uint64_t rate = static_cast<uint64_t>(frequency * smallest);
    return rate > 0 ? rate : 1;
}

// 0 means not measured yet; the calibration never returns less than 1.
uint64_t g_calibratedRate = 0;
StepClock g_clock;  // empty: the built-in counter

}  // namespace

void SetStepClock(const StepClock* clock) {
    // Both functions are needed, since ticks of one clock mean nothing at another's rate. The
    // struct is copied but its context is only pointed to, so that must outlive the installation.
    if (clock && clock->readTicks && clock->ticksPerSecond)
        g_clock = *clock;
    else
        g_clock = StepClock();
}

uint64_t StepClockTicks() {
    if (g_clock.readTicks) return g_clock.readTicks(g_clock.context);
    return ReadTimeStamp();
}

uint64_t StepClockRate() {
    if (g_clock.ticksPerSecond) {
        uint64_t r = g_clock.ticksPerSecond(g_clock.context);
        return r > 0 ? r : 1;
    }
    if (g_calibratedRate == 0) g_calibratedRate = CalibrateTimeStamp();
    return g_calibratedRate;
}

StepTimer* CreateStepTimer() {
    StepTimer* t = new (std::nothrow) StepTimer();
    // Measuring here keeps the busy loops out of the first timed step. If a custom clock is
    // removed later, StepClockRate calibrates on demand.
    if (t && !g_clock.ticksPerSecond && g_calibratedRate == 0) g_calibratedRate = CalibrateTimeStamp();
    return t;
}

void DeleteStepTimer(StepTimer* timer) { delete timer; }

namespace {
float Seconds(uint64_t from, uint64_t to) {
    // Unsigned subtraction would turn a backward step into a huge duration.
    if (to <= from) return 0.0f;
    return static_cast<float>(static_cast<double>(to - from) / static_cast<double>(StepClockRate()));
}
}  // namespace

void StepTimer::Start() {
    for (float& s : slots) s = 0.0f;
}

void StepTimer::BeginSubStep() {
    subStepTick = StepClockTicks();
    queryTimeInSubStep = 0.0f;
}

void StepTimer::EndSubStep() {
    // Query time is taken out because EndQuery already put it in slot 8: a 5 ms sub-step with 2 ms
    // of queries adds 3 ms here. Rounding can push the difference slightly below zero, hence the
    // clamp.
    float own = Seconds(subStepTick, StepClockTicks()) - queryTimeInSubStep;
    slots[2] += own > 0.0f ? own : 0.0f;
}

// There is a single start tick, so queries cannot nest.
void StepTimer::BeginQuery() { queryTick = StepClockTicks(); }

void StepTimer::EndQuery() {
    float d = Seconds(queryTick, StepClockTicks());
    slots[8] += d;
    queryTimeInSubStep += d;
}

void StepTimer::Report(StepTimings* out) const {
    // Slot shown at each result from 1 on; result 0 is the total in seconds, the others
    // percentages. With 3 ms in slot 2 and 2 ms in slot 8, result 9 is 60 and result 7 is 40.
    static const int kOrder[9] = {0, 1, 3, 4, 6, 5, 8, 7, 2};
    float total = 0.0f;
    for (float s : slots) total += s;
    float values[10];
    values[0] = total;
    for (int i = 0; i < 9; ++i) values[i + 1] = total > 0.0f ? 100.0f * slots[kOrder[i]] / total : 0.0f;
    // Mode 1 leaves the running average untouched.
    if (out->mode == 1) {
        for (int i = 0; i < 10; ++i) out->results[i] = values[i];
        return;
    }
    if (total >= 100.0f) return;  // results stay 0 for this call
    out->count += 1;
    for (int i = 0; i < 10; ++i) {
        // Every call weighs the same whatever its length: shares of 60 and 80 average to 70.
        out->accumulators[i] += values[i];
        out->results[i] = out->accumulators[i] / static_cast<float>(out->count);
    }
}

}  // namespace rigidbody
