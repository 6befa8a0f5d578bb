// A private X server for the desktop tests: Xvfb started once per test
// process (it picks a free display itself and reports it on a pipe), and
// PNG artifacts of what the windows showed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9_types.h"

struct SDL_Window;

namespace desktop_test {

// The display of the test server (":N"), set as DISPLAY; empty with the
// reason in *why when Xvfb cannot start.
std::string TestDisplay(std::string* why);

// Writes 0xAARRGGBB rows as an opaque PNG; returns the path written
// (empty on failure). Files go to artifacts/desktop/ beside the tests.
std::string SaveArtifact(const std::string& name, int width, int height, const std::vector<uint32_t>& argb);

// The built game in a folder of its own (a hard link to the built program,
// or a copy) with an empty data folder beside it: a copy of the game that
// locks no other run's data folder. Returns the program's path.
std::string GameInFolder(const std::string& folder);

// Distinct colours in a picture (a blank window has one).
size_t DistinctColours(const std::vector<uint32_t>& argb);

// Counts the pictures an X window of the test server is shown: each frame
// a game presents is drawn into its window, which the server reports as
// damage. A test that must give the game a few frames (to read a key or a
// button, or to draw what a click opened) waits for those frames, not for
// the clock: a quick build takes no longer than its frames, a slow one (a
// sanitized build draws a frame in up to half a second) gets every frame.
class FrameWatch {
public:
    // Watches X window `window` (an id as xdotool prints it) on `display`.
    FrameWatch(const std::string& display, unsigned long window);
    ~FrameWatch();
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;
    // Empty when the watch works, else why not (no server, no damage reports).
    const std::string& Why() const { return m_why; }
    // Waits until the window has been drawn `frames` times after the call;
    // false after `seconds`.
    bool Wait(int frames, double seconds);

private:
    // Takes the reports that arrived; how many.
    int Take();

    void* m_display = nullptr;
    unsigned long m_damage = 0;
    int m_eventBase = 0;
    std::string m_why;
};

// The text on the desktop's clipboard, asked of the program that owns it as
// a person's paste asks, and read when that program answers: a busy game
// answers once its next frame takes the desktop's events, so the answer is
// waited for (SDL's own reader gives up after a second and then takes the
// clipboard over with an empty text). False, with the reason in *why, when
// no program owns the clipboard, the owner refuses the text, or it has not
// answered after `seconds` (a guard against a hung owner, not a pace).
bool ClipboardText(const std::string& display, double seconds, std::string* text, std::string* why);

// Queues a pointer move to (x, y) in the window's client pixels, by (dx, dy).
void PushMotion(uint32_t windowId, int x, int y, int dx, int dy);
// Queues a left button press or release at (x, y) in the window's client pixels.
void PushButton(uint32_t windowId, int x, int y, bool down);

// Waits until the X server has answered every request SDL made for
// `window` so far, so that the events those requests caused (a size or a
// map the window's own calls asked for) are in SDL's queue before anything
// the test pushes after them.
void SyncWindowEvents(SDL_Window* window);

// A windowed device's present parameters for `window` (X8R8G8B8, discard).
D3DPRESENT_PARAMETERS WindowedParameters(HWND window, UINT interval);

}  // namespace desktop_test

// Skips the test when no X server can be had.
#define REQUIRE_TEST_DISPLAY()                                              \
    do {                                                                    \
        std::string why_;                                                   \
        if (desktop_test::TestDisplay(&why_).empty()) GTEST_SKIP() << why_; \
    } while (0)
