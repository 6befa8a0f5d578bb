// The engine frame's clocks: first frame, stall clamp, time scale, pauses.
#include <gtest/gtest.h>

#include "core/util/mempool.h"
#include "core/util/profiler.h"
#include "core/util/timer.h"
#include "platform/win32.h"
#include "win32/engine.h"

namespace {

// Fixture that runs a real engine on a hand-moved clock, so the seconds a frame measures are
// exactly the ones a test passes to Step. The frame clocks are globals, so they are reset both
// before and after each test.
class EngineFrame : public testing::Test {
protected:
    void SetUp() override {
        // The manual clock goes in before Create, because Create also sets up the timer that reads
        // it.
        PlatformSetClock(&m_Clock);
        ResetEngineClocks();
        ASSERT_EQ(m_Engine.Create(nullptr), 0);
    }
    void TearDown() override {
        m_Engine.Destroy();
        // m_Clock dies with the fixture, so the platform must drop its pointer to it here, after
        // Destroy.
        PlatformSetClock(nullptr);
        ResetEngineClocks();
    }
    // Lets seconds pass, runs one frame and returns g_FrameTime.
    float Step(double seconds) {
        // Time moves before the frame runs, since a frame measures what has passed since the
        // previous one.
        m_Clock.AdvanceSeconds(seconds);
        m_Engine.Frame();
        return g_FrameTime;
    }
    PlatformManualClock m_Clock{1000000000, 1000};
    CEngine m_Engine;
};

}  // namespace

TEST_F(EngineFrame, CreateMakesTheTimerAndTheFourMegabytePool) {
    ASSERT_NE(g_pTimer, nullptr);
    ASSERT_NE(g_pMemPool, nullptr);
    EXPECT_EQ(g_pMemPool->ArenaSize(), 4 * 1024 * 1024);
    EXPECT_EQ(m_Engine.GetTimeScale(), 1.0f);
    EXPECT_EQ(m_Engine.IsGameLoaded(), 0);
    EXPECT_STREQ(m_Engine.GetStartMap(), "");
}

TEST_F(EngineFrame, FrameTimeRulesAtTimeScaleOne) {
    struct Case {
        double elapsed;
        float frameTime;
        const char* what;
    };
    // The order matters: the first row needs a fresh engine, and each later row adds to the sums.
    // The total runs 0, 0.016, 0.026, 0.126, 0.136, 0.136.
    const Case cases[] = {
        {5.0, 0.0f, "the first frame measures nothing"},  {0.016, 0.016f, "a normal frame"},
        {0.25, 0.01f, "a stall counts as 0.01 s"},        {0.1, 0.1f, "exactly 0.1 s stays"},
        {0.1000001, 0.01f, "just over 0.1 s is a stall"}, {0.0, 0.0f, "no time passed"},
    };
    double total = 0.0;
    int32_t frames = 0;
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Step(c.elapsed), c.frameTime) << c.what;
        total += c.frameTime;
        ++frames;
        EXPECT_FLOAT_EQ(g_TotalTime, static_cast<float>(total)) << c.what;
        EXPECT_FLOAT_EQ(g_GameTime, static_cast<float>(total)) << c.what;
        EXPECT_EQ(g_FrameCount, frames) << c.what;
    }
}

TEST_F(EngineFrame, TimeScaleMultipliesAndZeroFreezesTheClocks) {
    // Uses up the frame that measures nothing, so the next Step already yields a real time.
    Step(0.0);
    m_Engine.SetTimeScale(0.5f);
    EXPECT_FLOAT_EQ(Step(0.04), 0.02f);
    EXPECT_FLOAT_EQ(Step(0.25), 0.005f);  // clamped first, then scaled
    EXPECT_FLOAT_EQ(Step(0.1), 0.05f);
    float total = g_TotalTime;
    float game = g_GameTime;
    // 0.02 + 0.005 + 0.05 = 0.075.
    EXPECT_FLOAT_EQ(total, 0.075f);

    m_Engine.SetTimeScale(0.0f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Step(0.05), 0.0f);
    EXPECT_EQ(g_TotalTime, total);
    EXPECT_EQ(g_GameTime, game);
    // Frozen frames are still counted: 1 first frame, 3 scaled and 3 at scale zero.
    EXPECT_EQ(g_FrameCount, 7);
}

// Callers reset the game clock between frames; the next frame counts on from
// their value, not from the engine's own running sum. The total clock goes on.
TEST_F(EngineFrame, AGameClockSetByACallerSticks) {
    Step(0.0);
    Step(0.05);
    Step(0.05);
    EXPECT_FLOAT_EQ(g_GameTime, 0.1f);
    g_GameTime = 0.0f;
    EXPECT_FLOAT_EQ(Step(0.02), 0.02f);
    EXPECT_FLOAT_EQ(g_GameTime, 0.02f);
    EXPECT_FLOAT_EQ(g_TotalTime, 0.12f);
    // Setting the clock forward must stick as well; the second step to 7.52 shows that the engine
    // keeps counting from the caller's value.
    g_GameTime = 7.5f;
    Step(0.01);
    EXPECT_FLOAT_EQ(g_GameTime, 7.51f);
    Step(0.01);
    EXPECT_FLOAT_EQ(g_GameTime, 7.52f);
}

TEST_F(EngineFrame, NegativeTimeScaleBecomesZero) {
    m_Engine.SetTimeScale(-2.0f);
    EXPECT_EQ(m_Engine.GetTimeScale(), 0.0f);
    // With the first frame out of the way, the zero below can come from the scale alone.
    Step(0.0);
    EXPECT_EQ(Step(0.05), 0.0f);
    EXPECT_EQ(g_TotalTime, 0.0f);
    m_Engine.SetTimeScale(3.0f);
    EXPECT_EQ(m_Engine.GetTimeScale(), 3.0f);
    // 0.05 * 3 = 0.15. The stall limit applies to the unscaled time, so a result above 0.1 s is
    // kept.
    EXPECT_FLOAT_EQ(Step(0.05), 0.15f);
}

TEST_F(EngineFrame, PausedFramesOnlyCountAndTheFirstFrameAfterMeasuresTheWholePause) {
    Step(0.0);
    EXPECT_FLOAT_EQ(Step(0.02), 0.02f);
    m_Engine.Deactivate();
    EXPECT_EQ(m_Engine.IsPaused(), 1);
    float total = g_TotalTime;
    float frameTime = g_FrameTime;
    for (int i = 0; i < 4; ++i) Step(0.02);
    EXPECT_EQ(g_FrameCount, 6);
    EXPECT_EQ(g_TotalTime, total);
    // A pause leaves the last frame time, 0.02, in place instead of zeroing it.
    EXPECT_EQ(g_FrameTime, frameTime);
    m_Engine.Activate();
    EXPECT_EQ(m_Engine.IsPaused(), 0);
    // The 0.08 s spent paused plus this frame is one stall: 0.01 s.
    EXPECT_FLOAT_EQ(Step(0.03), 0.01f);
    EXPECT_EQ(g_FrameCount, 7);
}

TEST_F(EngineFrame, ClocksKeepAdvancingAfterManyHours) {
    // A float sum of 1 ms frames would stall after some hours; the clocks
    // keep moving on a double sum.
    Step(0.0);
    // 0.1 s is the longest step that is not cut to 0.01 s, so 200000 of them give 20000 s.
    for (int i = 0; i < 200000; ++i) Step(0.1);  // about 5.5 hours
    float before = g_TotalTime;
    for (int i = 0; i < 1000; ++i) Step(0.001);
    // Near 20000 neighbouring floats lie about 0.002 apart, so the tolerance of 0.01 leaves room
    // for rounding both readings.
    EXPECT_NEAR(g_TotalTime - before, 1.0f, 0.01f);
    EXPECT_NEAR(g_TotalTime, 20001.0f, 0.01f);
}

TEST_F(EngineFrame, EveryFrameIsTimedUnderItsProfilerLabel) {
    const TProfileEntry* before = g_Profiler.FindByText("CEngine::Frame");
    // The profiler is global and may already hold frames from earlier tests, or no entry at all,
    // so the test compares against a starting count.
    int32_t count = before ? before->count : 0;
    Step(0.0);
    Step(0.01);
    m_Engine.Pause();
    Step(0.01);
    const TProfileEntry* after = g_Profiler.FindByText("CEngine::Frame");
    ASSERT_NE(after, nullptr);
    // Two running frames and one paused frame: the paused one is timed too.
    EXPECT_EQ(after->count, count + 3);
}
