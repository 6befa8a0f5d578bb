// The frame clock of headless program runs (see platform/win32_clock.h):
// time moves by a fixed step per frame, whatever the machine's speed.
#pragma once
#include "platform/win32_clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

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
