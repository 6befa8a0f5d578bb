// The platform clock, the performance counter and Sleep.
#include "platform/win32_clock.h"
#include "platform/frame_clock.h"
#include "platform/win32_kernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>

namespace {

class MonotonicClock : public PlatformClock {
public:
    // Counts nanoseconds, matching Frequency. The monotonic clock does not jump when the system
    // time is set.
    int64_t Counter() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }
    int64_t Frequency() override { return 1000000000LL; }
    void Sleep(uint32_t milliseconds) override {
        timespec ts;
        ts.tv_sec = milliseconds / 1000;
        // tv_nsec must stay below one billion, hence the split: 1500 ms is 1 s and 500000000 ns.
        ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
        // A signal can interrupt nanosleep, which then writes the remaining time to ts, so the
        // loop sleeps only for the rest.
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
// Null whenever the installed clock is not a PlatformFrameClock.
std::atomic<PlatformFrameClock*> g_frameClock{nullptr};

}  // namespace

// Moves the counter and returns at once without waiting.
void PlatformManualClock::Sleep(uint32_t milliseconds) {
    m_counter += m_frequency * static_cast<int64_t>(milliseconds) / 1000;
}

void PlatformManualClock::AdvanceSeconds(double seconds) {
    m_counter += static_cast<int64_t>(std::llround(seconds * static_cast<double>(m_frequency)));
}

// The step is at least 1 count, so Frame moves time forward even for a step that rounds to zero.
PlatformFrameClock::PlatformFrameClock(double stepSeconds, int64_t start)
    : m_counter(start),
      m_step(std::max<int64_t>(1, static_cast<int64_t>(std::llround(stepSeconds * static_cast<double>(kFrequency))))) {}

void PlatformFrameClock::Sleep(uint32_t milliseconds) { Advance(static_cast<int64_t>(milliseconds) * 1000000); }

void PlatformFrameClock::Frame() { Advance(m_step); }

void PlatformFrameClock::Advance(int64_t counts) {
    // fetch_add returns the old value, so adding counts gives the time this call reached, even
    // when other threads advance the clock too.
    const int64_t now = m_counter.fetch_add(counts) + counts;
    // Listeners run on the advancing thread with the lock held. It is recursive because a listener
    // that calls back into the clock would deadlock on a plain mutex.
    std::lock_guard<std::recursive_mutex> guard(m_listenersLock);
    for (size_t i = 0; i < m_listeners.size(); ++i) m_listeners[i].second(now);
}

int PlatformFrameClock::AddListener(Listener listener) {
    std::lock_guard<std::recursive_mutex> guard(m_listenersLock);
    // Ids are not reused, so an outdated one cannot remove a later listener. RemoveListener
    // ignores unknown ids.
    const int id = m_nextListener++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void PlatformFrameClock::RemoveListener(int id) {
    std::lock_guard<std::recursive_mutex> guard(m_listenersLock);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it)
        if (it->first == id) {
            m_listeners.erase(it);
            return;
        }
}

// The clock is not owned: it must outlive its use here. Null brings back the monotonic clock
// through PlatformGetClock.
void PlatformSetClock(PlatformClock* clock) {
    g_frameClock.store(dynamic_cast<PlatformFrameClock*>(clock));
    g_clock.store(clock);
}

PlatformFrameClock* PlatformGetFrameClock() { return g_frameClock.load(); }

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

// Waits as the installed clock defines it, so with a manual or frame clock it advances time
// instead of blocking.
void Sleep(DWORD milliseconds) { PlatformGetClock()->Sleep(milliseconds); }
