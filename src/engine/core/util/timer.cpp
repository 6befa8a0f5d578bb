// CTimer: ticks and elapsed time from the platform's performance counter.
#include "core/util/timer.h"

#include "platform/win32.h"

CTimer* g_pTimer = nullptr;

double CTimer::TicksToSeconds(int64_t ticks, int64_t frequency) {
    // A frequency of 0 is what Create leaves when the platform gives none, so elapsed times then
    // come out as 0 instead of dividing by zero.
    if (frequency <= 0) return 0.0;
    // Whole seconds in integers first, so long runs keep full precision.
    int64_t whole = ticks / frequency;
    int64_t rest = ticks % frequency;
    // At 10 ticks a second, 25 ticks give whole 2 and rest 5, so the result is 0.5 + 2 = 2.5.
    return static_cast<double>(rest) / static_cast<double>(frequency) + static_cast<double>(whole);
}

int32_t CTimer::Create() {
    LARGE_INTEGER value;
    value.QuadPart = 0;
    if (!QueryPerformanceFrequency(&value) || value.QuadPart <= 0) {
        m_Frequency = 0;
        return 1;
    }
    m_Frequency = value.QuadPart;
    m_Start = GetTicks();
    m_LastDiff = 0;
    return 0;
}

int32_t CTimer::Destory() { return 0; }

int64_t CTimer::GetTicks() {
    LARGE_INTEGER value;
    value.QuadPart = 0;
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

// startTicks has to come from GetTicks, because only two readings of the same counter give a
// meaningful difference.
double CTimer::GetElapsed(int64_t startTicks) { return TicksToSeconds(GetTicks() - startTicks, m_Frequency); }

double CTimer::GetTime() {
    m_LastDiff = GetTicks() - m_Start;
    return TicksToSeconds(m_LastDiff, m_Frequency);
}

uint32_t CTimer::GetFrequency() { return static_cast<uint32_t>(m_Frequency & 0xFFFFFFFFu); }
