// Kernel calls: critical sections, command line, module name and global memory.
#include <gtest/gtest.h>

#include "platform/win32.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives the path of the running test binary, or an empty string if the link cannot be read.
// readlink adds no terminating null, so the string is built from the returned length n.
std::string RealExecutable() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Ownership belongs to a thread, so each check whether the section is free has to run on a second
// thread; the owner itself would always get in.
TEST(Kernel, CriticalSectionIsRecursiveAndExclusive) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // the owner may enter again
    auto otherCanEnter = [&section] {
        std::atomic<bool> entered{false};
        std::thread other([&] {
            // Trying instead of entering matters: a blocking enter would never return while the
            // test thread holds the section, and join would then hang. On success the section is
            // left again, so the probe changes nothing.
            if (TryEnterCriticalSection(&section)) {
                entered = true;
                LeaveCriticalSection(&section);
            }
        });
        other.join();
        return entered.load();
    };
    EXPECT_FALSE(otherCanEnter());
    // Two enters need two leaves. This one brings the depth from 2 to 1, and only the next frees
    // the section.
    LeaveCriticalSection(&section);
    EXPECT_FALSE(otherCanEnter()) << "one level is still held";
    LeaveCriticalSection(&section);
    EXPECT_TRUE(otherCanEnter());
    DeleteCriticalSection(&section);
}

TEST(Kernel, CommandLineStartsWithTheRealExecutableAndQuotes) {
    struct Case {
        std::vector<const char*> argv;
        std::string rest;
    };
    // The first argv entry never shows up in the expected text, because the real path replaces it.
    // Other arguments are quoted when they are empty or hold a space or tab, and an inner quote
    // gets a backslash.
    const Case cases[] = {
        {{"kestrane"}, ""},
        {{"./anything", "-config", "my file.cfg", "-map", "e1m1"}, " -config \"my file.cfg\" -map e1m1"},
        {{"k", ""}, " \"\""},
        {{"k", "say \"hi\""}, " \"say \\\"hi\\\"\""},
        {{"k", "tab\there"}, " \"tab\there\""},
    };
    const std::string exe = RealExecutable();
    ASSERT_FALSE(exe.empty());
    // The path follows the same rule as the arguments, so the expected text depends on whether the
    // build folder has a space in its name.
    const std::string first = exe.find(' ') == std::string::npos ? exe : "\"" + exe + "\"";
    for (const Case& c : cases) {
        PlatformSetCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(std::string(GetCommandLineA()), first + c.rest);
    }
}

TEST(Kernel, ModuleFileNameIsTheExecutableAndTruncatesSafely) {
    const std::string exe = RealExecutable();
    char full[4096];
    EXPECT_EQ(GetModuleFileNameA(nullptr, full, sizeof full), exe.size());
    EXPECT_EQ(full, exe);
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), full, sizeof full), exe.size());
    char small[8];
    // The fill makes a missing terminator visible. With 8 bytes, 7 characters of the path and a
    // null fit; the returned 8 equals the buffer size, which marks a cut name, whereas a full copy
    // returns the length without the null.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), exe.substr(0, 7));
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1234), full, sizeof full), 0u);
}

TEST(Kernel, GlobalMemoryHandles) {
    HGLOBAL fixed = GlobalAlloc(GPTR, 16);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(GlobalLock(fixed), fixed) << "a fixed block is its own handle";
    EXPECT_EQ(static_cast<char*>(fixed)[15], 0) << "zero-initialised";
    GlobalUnlock(fixed);

    // A movable block's handle is not its address, and its locks are counted. Two locks give the
    // same pointer; the first unlock leaves a count of 1 and answers TRUE, the second reaches 0
    // and answers FALSE.
    HGLOBAL movable = GlobalAlloc(GMEM_MOVEABLE, 32);
    void* p = GlobalLock(movable);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, movable);
    EXPECT_EQ(GlobalLock(movable), p);
    EXPECT_TRUE(GlobalUnlock(movable)) << "still locked once";
    EXPECT_FALSE(GlobalUnlock(movable));
    EXPECT_EQ(GlobalSize(movable), 32u);
    EXPECT_EQ(GlobalFree(movable), nullptr);
    // GlobalFree answers null on success and hands the handle back on failure.
    EXPECT_EQ(GlobalFree(movable), movable) << "a freed handle is unknown";
    EXPECT_EQ(GlobalLock(movable), nullptr);
    EXPECT_EQ(GlobalFree(fixed), nullptr);
}

TEST(Kernel, CounterAndMillisecondsFollowTheInstalledClock) {
    PlatformManualClock clock(1000000000, 5000000000LL);  // at 5 s
    PlatformSetClock(&clock);
    LARGE_INTEGER f, c;
    EXPECT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000000);
    QueryPerformanceCounter(&c);
    EXPECT_EQ(c.QuadPart, 5000000000LL);
    EXPECT_EQ(timeGetTime(), 5000u);
    // At 1000000000 counts a second, 10 ms are 10000000 counts, which takes the counter from
    // 5000000000 to 5010000000.
    Sleep(10);  // a manual clock advances instead of waiting
    QueryPerformanceCounter(&c);
    EXPECT_EQ(c.QuadPart, 5010000000LL);
    EXPECT_EQ(timeGetTime(), 5010u);

    // Milliseconds are counts * 1000 / frequency, rounded down: 10 * 1000 / 3 = 3333.3 becomes
    // 3333.
    clock.SetFrequency(3);  // an odd frequency: 10 counts are 3333 ms
    clock.SetCounter(10);
    EXPECT_EQ(timeGetTime(), 3333u);
    // The failed query must also write 0 over the 1000000000 that f still holds from the first
    // query.
    clock.SetFrequency(0);
    EXPECT_FALSE(QueryPerformanceFrequency(&f)) << "no performance counter";
    EXPECT_EQ(f.QuadPart, 0);
    // The installed clock is a local of this test, so it is taken out before it goes out of scope.
    // What follows measures the system clock, where 2 ms are expected to be at least 2000000
    // counts.
    PlatformSetClock(nullptr);

    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    Sleep(2);
    QueryPerformanceCounter(&b);
    EXPECT_GE(b.QuadPart - a.QuadPart, 2000000) << "the system clock is monotonic and Sleep waits";
}

TEST(Kernel, DebugOutputGoesToStandardError) {
    // The capture has to start before the call. The exact comparison shows that no prefix or extra
    // newline is added.
    testing::internal::CaptureStderr();
    OutputDebugStringA("\n<---- Begin dumping performance logs ---->\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n<---- Begin dumping performance logs ---->\n");
}

}  // namespace
