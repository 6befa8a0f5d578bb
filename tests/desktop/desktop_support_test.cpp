// The desktop tests' frame watch: it counts the pictures an X window is
// shown, drawn by another client, and none drawn before a wait began.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "desktop_support.h"

#include <X11/Xlib.h>

namespace {

// A small window of its own on the test server, drawn by its own connection.
struct TestWindow {
    Display* display = nullptr;
    ::Window window = 0;
    GC gc = nullptr;
    explicit TestWindow(const std::string& name) {
        display = XOpenDisplay(name.c_str());
        if (!display) return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
        XMapWindow(display, window);
        gc = XCreateGC(display, window, 0, nullptr);
        XSync(display, False);
    }
    ~TestWindow() {
        if (!display) return;
        XFreeGC(display, gc);
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    void Draw() {
        XFillRectangle(display, window, gc, 0, 0, 64, 64);
        XSync(display, False);
    }
};

}  // namespace

TEST(DesktopFrameWatch, CountsPicturesDrawnAfterTheWaitBeganAndNoneBefore) {
    REQUIRE_TEST_DISPLAY();
    std::string why;
    const std::string display = desktop_test::TestDisplay(&why);
    TestWindow shown(display);
    ASSERT_NE(shown.display, nullptr);
    desktop_test::FrameWatch frames(display, shown.window);
    ASSERT_EQ(frames.Why(), "");

    // Pictures drawn before the wait do not count, and without a new one
    // the wait ends unanswered.
    for (int i = 0; i < 5; ++i) shown.Draw();
    EXPECT_FALSE(frames.Wait(1, 0.3));

    // Another client draws every 10 ms from now on: the wait ends once
    // three pictures were shown, and no fewer were drawn by then (each is
    // counted before it is drawn).
    std::atomic<int> drawn{0};
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        Display* other = XOpenDisplay(display.c_str());
        if (!other) return;
        GC gc = XCreateGC(other, shown.window, 0, nullptr);
        while (!stop) {
            ++drawn;
            XFillRectangle(other, shown.window, gc, 0, 0, 32, 32);
            XSync(other, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XFreeGC(other, gc);
        XCloseDisplay(other);
    });
    EXPECT_TRUE(frames.Wait(3, 60));
    EXPECT_GE(drawn.load(), 3);
    stop = true;
    drawer.join();
}

TEST(DesktopFrameWatch, AWindowThatIsNotThereCannotBeWatched) {
    REQUIRE_TEST_DISPLAY();
    std::string why;
    const std::string display = desktop_test::TestDisplay(&why);
    // Made and destroyed by a client that stays connected, so that no other
    // window takes its id.
    TestWindow shown(display);
    ASSERT_NE(shown.display, nullptr);
    const ::Window gone = XCreateSimpleWindow(shown.display, shown.window, 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow(shown.display, gone);
    XSync(shown.display, False);
    desktop_test::FrameWatch frames(display, gone);
    EXPECT_NE(frames.Why(), "");
    EXPECT_FALSE(frames.Wait(1, 0.1));
}
