// CTimer: the engine's clock.
//
// The timer reads the platform's high-resolution performance counter and
// turns counter differences into seconds. It is the first engine singleton
// created and the last destroyed; the engine frame takes its frame time from
// it and every profiler scope measures with it. Elapsed times split the
// counter difference into whole seconds and a remainder in 64-bit integers
// before converting, so they stay exact to the counter's resolution however
// long the program runs.
#pragma once
#include <cstdint>

// The timer's own interface (it is not an engine subsystem).
class ITimer {
public:
    virtual ~ITimer() {}
    virtual int32_t Create() = 0;
    // Spelt so on purpose: the engine's shutdown reports this very name.
    virtual int32_t Destory() = 0;
    virtual double GetTime() = 0;
    virtual int64_t GetTicks() = 0;
    virtual double GetElapsed(int64_t startTicks) = 0;
    virtual uint32_t GetFrequency() = 0;
};

class CTimer : public ITimer {
public:
    // Stores the counter frequency and the start counter. Returns 0, or 1
    // when the platform reports no counter frequency.
    int32_t Create() override;
    // Returns 0; nothing to release.
    int32_t Destory() override;
    // Seconds since Create; remembers the counter difference.
    double GetTime() override;
    // The current performance counter value.
    int64_t GetTicks() override;
    // Seconds from startTicks to now (0 while the frequency is unknown).
    double GetElapsed(int64_t startTicks) override;
    // Low 32 bits of the counter frequency.
    uint32_t GetFrequency() override;

    // Turns a counter difference into seconds at the given frequency
    // (0 for frequency 0).
    static double TicksToSeconds(int64_t ticks, int64_t frequency);

private:
    int64_t m_Frequency = 0;
    int64_t m_LastDiff = 0;
    int64_t m_Start = 0;
};

extern CTimer* g_pTimer;
