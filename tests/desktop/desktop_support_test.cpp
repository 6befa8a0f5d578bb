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

// The clipboard is read when its owner answers, however late: a game whose
// frame takes seconds (a sanitized build on a loaded machine) answers at its
// next frame. The owner here answers after a second and a half, longer
// than SDL's own reader waits before it takes the clipboard over empty.
TEST(DesktopClipboard, TheOwnersLateAnswerIsReadAndNoOwnerIsSaid) {
    REQUIRE_TEST_DISPLAY();
    std::string why;
    const std::string display = desktop_test::TestDisplay(&why);
    Display* owner = XOpenDisplay(display.c_str());
    ASSERT_NE(owner, nullptr);
    const Atom clipboard = XInternAtom(owner, "CLIPBOARD", False);
    XSetSelectionOwner(owner, clipboard, None, CurrentTime);
    XSync(owner, False);
    std::string text;
    EXPECT_FALSE(desktop_test::ClipboardText(display, 60, &text, &why));
    EXPECT_EQ(why, "no program owns the clipboard");

    const ::Window window = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 8, 8, 0, 0, 0);
    XSetSelectionOwner(owner, clipboard, window, CurrentTime);
    XSync(owner, False);
    ASSERT_EQ(XGetSelectionOwner(owner, clipboard), window);
    std::atomic<bool> answered{false};
    std::thread busy([&] {
        const Atom utf8 = XInternAtom(owner, "UTF8_STRING", False);
        for (;;) {
            XEvent e;
            XNextEvent(owner, &e);
            if (e.type != SelectionRequest) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a slow frame
            const XSelectionRequestEvent& r = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            if (r.target == utf8) {
                const char kText[] = "origin 1.000 2.000 3.000 angles 5.000 0.0 0.0";
                XChangeProperty(owner, r.requestor, r.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(kText), sizeof kText - 1);
                reply.xselection.property = r.property;
            }
            XSendEvent(owner, r.requestor, False, 0, &reply);
            XSync(owner, False);
            answered = true;
            return;
        }
    });
    EXPECT_TRUE(desktop_test::ClipboardText(display, 60, &text, &why)) << why;
    EXPECT_EQ(text, "origin 1.000 2.000 3.000 angles 5.000 0.0 0.0");
    busy.join();
    EXPECT_TRUE(answered);
    XDestroyWindow(owner, window);
    XCloseDisplay(owner);
}
