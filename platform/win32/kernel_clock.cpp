// The platform clock, the performance counter and Sleep.
#include "platform/win32_clock.h"
#include "platform/win32_kernel.h"

#include <atomic>
#include <cmath>
#include <ctime>

namespace {

class MonotonicClock : public PlatformClock {
public:
    int64_t Counter() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }
    int64_t Frequency() override { return 1000000000LL; }
    void Sleep(uint32_t milliseconds) override {
        timespec ts;
        ts.tv_sec = milliseconds / 1000;
        ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
        while (nanosleep(&ts, &ts) != 0) {}
    }
};

// Never destroyed: the clock answers until the process is gone, also to
// static destructors that run after this file's.
MonotonicClock& Monotonic() {
    static MonotonicClock* clock = new MonotonicClock();
    return *clock;
}
std::atomic<PlatformClock*> g_clock{nullptr};

}  // namespace

void PlatformManualClock::Sleep(uint32_t milliseconds) {
    m_counter += m_frequency * static_cast<int64_t>(milliseconds) / 1000;
}

void PlatformManualClock::AdvanceSeconds(double seconds) {
    m_counter += static_cast<int64_t>(std::llround(seconds * static_cast<double>(m_frequency)));
}

void PlatformSetClock(PlatformClock* clock) { g_clock.store(clock); }

PlatformClock* PlatformGetClock() {
    PlatformClock* clock = g_clock.load();
    return clock ? clock : &Monotonic();
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    const int64_t f = PlatformGetClock()->Frequency();
    if (frequency) frequency->QuadPart = f;
    return f != 0 ? TRUE : FALSE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
    if (!counter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    counter->QuadPart = PlatformGetClock()->Counter();
    return TRUE;
}

void Sleep(DWORD milliseconds) { PlatformGetClock()->Sleep(milliseconds); }
