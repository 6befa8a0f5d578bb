// The engine clock over the platform's performance counter.
#include <gtest/gtest.h>

#include "core/util/timer.h"
#include "platform/win32.h"

namespace {
// Puts the platform on a hand-moved clock of 1e9 ticks a second that starts at 5000, so one tick
// is a nanosecond. TearDown detaches the clock before the fixture that owns it is destroyed.
class TimerOnManualClock : public testing::Test {
protected:
    void SetUp() override { PlatformSetClock(&m_Clock); }
    void TearDown() override { PlatformSetClock(nullptr); }
    PlatformManualClock m_Clock{1000000000, 5000};
};
}  // namespace

TEST_F(TimerOnManualClock, MeasuresSecondsSinceCreateAndSinceAGivenTick) {
    CTimer timer;
    ASSERT_EQ(timer.Create(), 0);
    EXPECT_EQ(timer.GetTicks(), 5000);
    // Time counts from Create, so the counter's starting value of 5000 does not show.
    EXPECT_EQ(timer.GetTime(), 0.0);
    int64_t mark = timer.GetTicks();
    m_Clock.Advance(1500000000);
    EXPECT_DOUBLE_EQ(timer.GetTime(), 1.5);
    EXPECT_DOUBLE_EQ(timer.GetElapsed(mark), 1.5);
    m_Clock.Advance(250000000);
    EXPECT_DOUBLE_EQ(timer.GetElapsed(mark), 1.75);
    EXPECT_EQ(timer.GetFrequency(), 1000000000u);
    EXPECT_EQ(timer.Destory(), 0);
}

TEST_F(TimerOnManualClock, LongRunsKeepFullCounterResolution) {
    CTimer timer;
    ASSERT_EQ(timer.Create(), 0);
    int64_t mark = timer.GetTicks();
    // A hundred days plus one counter tick.
    m_Clock.Advance(100LL * 86400 * 1000000000 + 1);
    double elapsed = timer.GetElapsed(mark);
    // Doubles near 8,640,000 lie about 1.86e-9 apart, so the extra nanosecond rounds up to one
    // such step. It is still visible here, and the tolerance of 2e-9 below covers the rounding.
    EXPECT_GT(elapsed, 100.0 * 86400.0);
    EXPECT_NEAR(elapsed, 100.0 * 86400.0 + 1e-9, 2e-9);
    // Whole seconds and remainder are split before converting.
    EXPECT_DOUBLE_EQ(CTimer::TicksToSeconds(7, 3), 7.0 / 3.0);
    // Division truncates toward zero: -3 / 2 gives -1 whole second and a remainder of -1, and -1 +
    // -1 / 2.0 is -1.5.
    EXPECT_DOUBLE_EQ(CTimer::TicksToSeconds(-3, 2), -1.5);
}

TEST_F(TimerOnManualClock, NoCounterFrequencyFailsCreateAndNeverDividesByZero) {
    m_Clock.SetFrequency(0);
    CTimer timer;
    EXPECT_EQ(timer.Create(), 1);
    m_Clock.Advance(1000);
    EXPECT_EQ(timer.GetElapsed(0), 0.0);
    EXPECT_EQ(timer.GetTime(), 0.0);
    EXPECT_EQ(CTimer::TicksToSeconds(10, 0), 0.0);
}

TEST_F(TimerOnManualClock, FrequencyQueryReturnsItsLow32Bits) {
    // The value is 2^32 + 5, so only the 5 survives in 32 bits.
    m_Clock.SetFrequency(0x100000005LL);
    CTimer timer;
    ASSERT_EQ(timer.Create(), 0);
    EXPECT_EQ(timer.GetFrequency(), 5u);
}
