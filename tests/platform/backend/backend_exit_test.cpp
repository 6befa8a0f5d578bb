// Debugger output and the clock from static destructors at exit: the
// headless backend and the platform clock must still answer after every
// other static destructor of the program has run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/backend.h"
#include "platform/win32.h"

namespace {

bool g_writeAtExit = false;

// A program-wide object like a profiler or a log: this file's globals are
// built before the platform library's, so it is destroyed after them.
struct LateWriter {
    ~LateWriter() {
        if (!g_writeAtExit) return;
        LARGE_INTEGER counter = {};
        const BOOL counted = QueryPerformanceCounter(&counter);
        OutputDebugStringA(counted ? "late debugger output, clock running\n" : "late output, clock gone\n");
    }
} g_lateWriter;

TEST(BackendAtExit, DebuggerOutputAndClockStillAnswerFromStaticDestructors) {
    // The child starts afresh: in a group of tests that drew before it, the
    // drawing libraries' threads do not survive a fork, and their exit
    // handlers then wait for them for ever.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Use the backend and the clock first, so whatever they build
            // on first use exists and would be torn down at exit.
            OutputDebugStringA("");
            LARGE_INTEGER counter = {};
            QueryPerformanceCounter(&counter);
            PlatformReset();
            OutputDebugStringA("");
            g_writeAtExit = true;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "late debugger output, clock running");
}

}  // namespace
