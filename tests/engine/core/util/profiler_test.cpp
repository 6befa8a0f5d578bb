// Profiler samples, reset, the dumped table and timed scopes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/util/profiler.h"
#include "core/util/timer.h"
#include "platform/win32.h"

namespace {
// An entry is found by the address of its label, not by its characters, so a test has to use the
// same pointer for its samples and its lookups. Sharing these two constants guarantees that.
const char* const kLabel = "test scope";
const char* const kOther = "other scope";
}  // namespace

TEST(CProfiler, AccumulatesCountTotalMaxAndMin) {
    CProfiler profiler;
    profiler.AddSample(kLabel, 0.001f);
    profiler.AddSample(kLabel, 0.003f);
    profiler.AddSample(kLabel, 0.002f);
    const TProfileEntry* e = profiler.Find(kLabel);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count, 3);
    EXPECT_FLOAT_EQ(e->total, 0.006f);
    EXPECT_FLOAT_EQ(e->max, 0.003f);
    EXPECT_FLOAT_EQ(e->min, 0.001f);
    // The last figure before the label is the mean: 0.006 / 3 = 0.002. The three samples differ so
    // that neither the maximum 0.003 nor the minimum 0.001 could pass for it.
    EXPECT_NE(profiler.Format().find("0.002000 \ttest scope\n"), std::string::npos) << profiler.Format();
    profiler.Clear();
}

TEST(CProfiler, EntriesBelongToTheLabelObjectNotItsText) {
    CProfiler profiler;
    // Two named arrays have distinct addresses even with equal text. Two equal string literals
    // might be merged into one object, and the test would then see a single entry.
    static const char first[] = "same";
    static const char second[] = "same";
    profiler.AddSample(first, 1.0f);
    profiler.AddSample(second, 2.0f);
    ASSERT_NE(profiler.Find(first), nullptr);
    ASSERT_NE(profiler.Find(second), nullptr);
    EXPECT_EQ(profiler.Find(first)->count, 1);
    EXPECT_EQ(profiler.Find(second)->count, 1);
    // The lookup by text compares characters, so either entry would do here; the test does not fix
    // which one comes back.
    EXPECT_NE(profiler.FindByText("same"), nullptr);
    EXPECT_EQ(profiler.FindByText("missing"), nullptr);
    profiler.Clear();
}

TEST(CProfiler, ResetKeepsEntriesAndTheNextSampleStartsAfresh) {
    CProfiler profiler;
    profiler.AddSample(kLabel, 0.25f);
    profiler.AddSample(kOther, 0.75f);
    profiler.Reset();
    // This pointer is read again after the next sample, so the test also relies on that sample
    // updating the same entry in place.
    const TProfileEntry* e = profiler.Find(kLabel);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count, 0);
    EXPECT_EQ(e->total, 0.0f);
    EXPECT_EQ(e->max, 0.0f);
    // The minimum restarts from a large value and the maximum from zero, so the first sample
    // replaces both: 0.5 is below 100000 and above 0.
    EXPECT_EQ(e->min, 100000.0f);
    // A table of reset entries shows no NaN or infinity.
    std::string table = profiler.Format();
    // With count and total at zero, an unguarded mean or share would be 0 / 0, which prints as a
    // NaN.
    EXPECT_EQ(table.find("nan"), std::string::npos) << table;
    EXPECT_EQ(table.find("inf"), std::string::npos) << table;
    profiler.AddSample(kLabel, 0.5f);
    EXPECT_EQ(e->count, 1);
    EXPECT_FLOAT_EQ(e->total, 0.5f);
    EXPECT_FLOAT_EQ(e->max, 0.5f);
    EXPECT_FLOAT_EQ(e->min, 0.5f);
    profiler.Clear();
}

TEST(CProfiler, DumpListsLargestTotalFirstWithItsShare) {
    CProfiler profiler;
    EXPECT_EQ(profiler.Format(),
              "\n<---- Begin dumping performance logs ---->\n"
              "<----  End dumping performance logs  ---->\n\n");
    profiler.AddSample(kLabel, 0.5f);
    profiler.AddSample(kOther, 2.0f);
    profiler.AddSample(kOther, 2.0f);
    std::string expected = "\n<---- Begin dumping performance logs ---->\n";
    // The share is taken of the largest total, not of the sum: 4.0 gives 100% and 0.5 / 4.0 gives
    // 12.5%, where the sum of 4.5 would give 11.1%. Samples within a row are equal, so maximum,
    // minimum and mean all read the same.
    expected += "         2 \t  4.000000\t100.0%\t  2.000000 \t  2.000000 \t  2.000000 \tother scope\n";
    expected += "         1 \t  0.500000\t 12.5%\t  0.500000 \t  0.500000 \t  0.500000 \ttest scope\n";
    expected += "<----  End dumping performance logs  ---->\n\n";
    EXPECT_EQ(profiler.Format(), expected);
    testing::internal::CaptureStderr();
    profiler.Dump();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("other scope"), std::string::npos);
    profiler.Clear();
}

// At exit the last table goes to the debugger output where it has figures:
// scopes inside the frame measured time. No table (a run without frames:
// the help, a refused second copy), or one whose scopes read zero but the
// frame's own (a stepped clock, which moves between frames only), prints
// nothing.
TEST(CProfiler, DestructionDumpsTheLastTableWhereItHasFigures) {
    static const char kFrame[] = "frame scope";
    struct Case {
        const char* what;
        float inside;  // the inner scope's sample
        bool frame;    // the frame scope has a sample
        bool printed;
    };
    // In the second case the frame scope alone holds 0.5 and the inner scope zero, which does not
    // count as figures. In the third the inner 0.25 makes the table worth printing.
    const Case cases[] = {
        {"no table", 0.0f, false, false},
        {"a stepped clock", 0.0f, true, false},
        {"measured scopes", 0.25f, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        {
            // The profiler lives in a block of its own, so that its destructor runs while standard
            // error is still being captured.
            CProfiler profiler;
            if (c.frame) profiler.AddSample(kFrame, 0.5f);
            if (c.frame) profiler.AddSample(kLabel, c.inside);
            EXPECT_EQ(profiler.HasFigures(), c.printed);
        }
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.find("<---- Begin dumping performance logs ---->") != std::string::npos, c.printed) << out;
        EXPECT_EQ(out.find("\ttest scope\n") != std::string::npos, c.printed) << out;
    }
}

TEST(CProfileScope, TimesItsLifeWithTheEngineTimer) {
    // The counter starts at 1 and runs at 1000 ticks a second, so each tick advanced below is a
    // millisecond.
    PlatformManualClock clock(1000, 1);
    PlatformSetClock(&clock);
    CTimer timer;
    ASSERT_EQ(timer.Create(), 0);
    CTimer* saved = g_pTimer;
    g_pTimer = &timer;
    // The global profiler keeps its entry under this address, and static storage keeps the address
    // valid after the test has ended.
    static const char label[] = "scope under test";
    {
        CProfileScope scope(label);
        clock.Advance(3);
    }
    {
        CProfileScope scope(label);
        clock.Advance(1);
    }
    g_pTimer = nullptr;
    {
        CProfileScope scope(label);  // no timer: nothing recorded
        clock.Advance(50);
    }
    // The timer and the clock are locals, so both globals must let go of them before the test
    // returns. This comes ahead of ASSERT_NE, which leaves the function when it fails.
    g_pTimer = saved;
    PlatformSetClock(nullptr);
    const TProfileEntry* e = g_Profiler.Find(label);
    ASSERT_NE(e, nullptr);
    // Only the scopes of 3 and 1 ticks count: 0.003 + 0.001 = 0.004. The 50 ticks without a timer
    // would show in the total and the maximum.
    EXPECT_EQ(e->count, 2);
    EXPECT_FLOAT_EQ(e->total, 0.004f);
    EXPECT_FLOAT_EQ(e->max, 0.003f);
    EXPECT_FLOAT_EQ(e->min, 0.001f);
}
