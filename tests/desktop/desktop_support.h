// A private X server for the desktop tests: Xvfb started once per test
// process (it picks a free display itself and reports it on a pipe), and
// PNG artifacts of what the windows showed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace desktop_test {

// The display of the test server (":N"), set as DISPLAY; empty with the
// reason in *why when Xvfb cannot start.
std::string TestDisplay(std::string* why);

// Writes 0xAARRGGBB rows as an opaque PNG; returns the path written
// (empty on failure). Files go to artifacts/desktop/ beside the tests.
std::string SaveArtifact(const std::string& name, int width, int height, const std::vector<uint32_t>& argb);

// Distinct colours in a picture (a blank window has one).
size_t DistinctColours(const std::vector<uint32_t>& argb);

// Queues a pointer move to (x, y) in the window's client pixels, by (dx, dy).
void PushMotion(uint32_t windowId, int x, int y, int dx, int dy);
// Queues a left button press or release at (x, y) in the window's client pixels.
void PushButton(uint32_t windowId, int x, int y, bool down);

}  // namespace desktop_test

// Skips the test when no X server can be had.
#define REQUIRE_TEST_DISPLAY()                                              \
    do {                                                                    \
        std::string why_;                                                   \
        if (desktop_test::TestDisplay(&why_).empty()) GTEST_SKIP() << why_; \
    } while (0)
