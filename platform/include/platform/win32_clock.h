// The clock behind the performance counter, timeGetTime and Sleep.
//
// By default it is CLOCK_MONOTONIC counted in nanoseconds (frequency 1e9)
// and Sleep really sleeps. Tests install their own clock to control time:
// PlatformManualClock only moves when told to, and its Sleep advances it
// instead of waiting, so timed code runs instantly and exactly. Headless
// program runs use PlatformFrameClock: time moves by a fixed step per frame,
// so what happens in a run does not depend on how fast the machine is. That
// one has a header of its own (platform/frame_clock.h): it needs <atomic>,
// <functional> and <mutex>, which the many files that reach this one through
// platform/win32.h would otherwise all parse.
#pragma once
#include <cstdint>

class PlatformClock {
public:
    virtual ~PlatformClock() = default;
    // Current counter value (monotonic).
    virtual int64_t Counter() = 0;
    // Counts per second; 0 means the platform has no performance counter.
    virtual int64_t Frequency() = 0;
    // Waits the given milliseconds.
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// A clock that stands still until advanced.
class PlatformManualClock : public PlatformClock {
public:
    explicit PlatformManualClock(int64_t frequency = 1000000000, int64_t start = 1)
        : m_counter(start), m_frequency(frequency) {}
    int64_t Counter() override { return m_counter; }
    int64_t Frequency() override { return m_frequency; }
    // Advances the counter by the milliseconds instead of waiting.
    void Sleep(uint32_t milliseconds) override;
    void SetCounter(int64_t counter) { m_counter = counter; }
    void SetFrequency(int64_t frequency) { m_frequency = frequency; }
    // Advances the counter by counts.
    void Advance(int64_t counts) { m_counter += counts; }
    // Advances the counter by seconds (rounded to the nearest count).
    void AdvanceSeconds(double seconds);

private:
    int64_t m_counter;
    int64_t m_frequency;
};

class PlatformFrameClock;  // platform/frame_clock.h

// Installs a clock (not owned); NULL restores the monotonic system clock.
void PlatformSetClock(PlatformClock* clock);
// The clock in use.
PlatformClock* PlatformGetClock();
// The clock in use when it is a frame clock, else null.
PlatformFrameClock* PlatformGetFrameClock();
