// The clock behind the performance counter, timeGetTime and Sleep.
//
// By default it is CLOCK_MONOTONIC counted in nanoseconds (frequency 1e9)
// and Sleep really sleeps. Tests install their own clock to control time:
// PlatformManualClock only moves when told to, and its Sleep advances it
// instead of waiting, so timed code runs instantly and exactly. Headless
// program runs use PlatformFrameClock: time moves by a fixed step per frame,
// so what happens in a run does not depend on how fast the machine is.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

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

// A clock that moves by frames: Frame() advances it by a fixed step (the
// display's refresh), Sleep advances it by the milliseconds instead of
// waiting. Counts are nanoseconds (frequency 1e9) from `start`. Whoever
// needs to follow its time (the sound output mixing each step's samples)
// listens: a listener is called after every advance, on the advancing
// thread, with the new counter.
class PlatformFrameClock : public PlatformClock {
public:
    static constexpr int64_t kFrequency = 1000000000;
    // The step is rounded to whole nanoseconds, at least one.
    explicit PlatformFrameClock(double stepSeconds, int64_t start = kFrequency);
    int64_t Counter() override { return m_counter.load(); }
    int64_t Frequency() override { return kFrequency; }
    void Sleep(uint32_t milliseconds) override;
    // One frame's step.
    void Frame();
    // The step in counts.
    int64_t Step() const { return m_step; }
    using Listener = std::function<void(int64_t counter)>;
    // Adds a listener; returns its id for RemoveListener.
    int AddListener(Listener listener);
    void RemoveListener(int id);

private:
    void Advance(int64_t counts);

    std::atomic<int64_t> m_counter;
    int64_t m_step;
    std::recursive_mutex m_listenersLock;
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_nextListener = 1;
};

// Installs a clock (not owned); NULL restores the monotonic system clock.
void PlatformSetClock(PlatformClock* clock);
// The clock in use.
PlatformClock* PlatformGetClock();
// The clock in use when it is a frame clock, else null.
PlatformFrameClock* PlatformGetFrameClock();
