// Window messages: creation order, posting and sending, quitting.
#include "win32_fixture.h"

#include <thread>

using ks_test::Log;
using ks_test::LogOf;
using ks_test::Received;

namespace {

class WindowMessages : public ks_test::Win32Test {};

TEST_F(WindowMessages, CreationSendsCreateSizeMoveInOrder) {
    HWND w = CreateWindowExA(0, "Recorder", "Kestrana", WS_POPUP, 10, 20, 800, 600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // Stops the test before the indexes below could run past the log. More messages may follow the
    // first four.
    ASSERT_GE(Log().size(), 4u);
    EXPECT_EQ(Log()[0].message, WM_NCCREATE);
    EXPECT_EQ(Log()[1].message, WM_CREATE);
    EXPECT_EQ(Log()[2].message, WM_SIZE);
    // WM_SIZE packs the client width in the low word and the height in the high word; WM_MOVE does
    // the same with x and y.
    EXPECT_EQ(LOWORD(Log()[2].lParam), 800);
    EXPECT_EQ(HIWORD(Log()[2].lParam), 600);
    EXPECT_EQ(Log()[3].message, WM_MOVE);
    EXPECT_EQ(LOWORD(Log()[3].lParam), 10);
    EXPECT_EQ(HIWORD(Log()[3].lParam), 20);
    EXPECT_FALSE(IsWindowVisible(w));
    char title[32];
    // The returned length leaves out the terminating null.
    EXPECT_EQ(GetWindowTextA(w, title, sizeof title), 8);
    EXPECT_STREQ(title, "Kestrana");
}

// Refuses only WM_CREATE. The default procedure must answer the rest, above all WM_NCCREATE, which
// comes first and has to succeed for the creation to get this far.
LRESULT CALLBACK RefusingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_CREATE) return -1;
    return DefWindowProcA(w, m, wp, lp);
}

TEST_F(WindowMessages, CreationFailures) {
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RefusingProc;
    wc.lpszClassName = "Refuser";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    EXPECT_EQ(RegisterClassExA(&wc), 0) << "a class name registers once";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    // Windows compares class names without regard to case, so this names the class registered
    // above as "Refuser".
    EXPECT_EQ(CreateWindowExA(0, "refuser", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr)
        << "WM_CREATE answering -1 fails the creation";
}

TEST_F(WindowMessages, PostQueuesSendCallsAtOnce) {
    HWND a = MakeWindow();
    HWND b = MakeWindow();
    Log().clear();
    PostMessageA(a, WM_USER + 1, 1, 0);
    PostMessageA(b, WM_USER + 2, 2, 0);
    PostMessageA(a, WM_USER + 3, 3, 0);
    // Sending runs the window procedure before it returns, so this message overtakes the three
    // already queued. The 0 is the default procedure's answer, passed on by RecordingProc.
    EXPECT_EQ(SendMessageA(b, WM_USER + 9, 9, 0), 0);
    ASSERT_EQ(Log().size(), 1u) << "only the sent message has arrived";
    EXPECT_EQ(Log()[0].message, WM_USER + 9u);

    MSG m;
    // PM_NOREMOVE leaves the message in the queue, which is why Pump still finds three.
    EXPECT_TRUE(PeekMessageA(&m, b, 0, 0, PM_NOREMOVE)) << "a window filter finds b's message";
    EXPECT_EQ(m.message, WM_USER + 2u);
    // The queue holds WM_USER + 1 and + 3 for a, both outside the range 4 to 8, so nothing is
    // removed in spite of PM_REMOVE.
    EXPECT_FALSE(PeekMessageA(&m, a, WM_USER + 4, WM_USER + 8, PM_REMOVE)) << "a number filter excludes";
    EXPECT_EQ(Pump(), 3);
    // One sent and three posted messages. The posted ones arrive in the order of posting, even
    // though they go to different windows.
    ASSERT_EQ(Log().size(), 4u);
    EXPECT_EQ(Log()[1].message, WM_USER + 1u);
    EXPECT_EQ(Log()[2].message, WM_USER + 2u);
    EXPECT_EQ(Log()[3].message, WM_USER + 3u);
    EXPECT_EQ(Log()[3].window, a);
}

TEST_F(WindowMessages, QuitMessageEndsGetMessage) {
    HWND w = MakeWindow();
    PostMessageA(w, WM_USER, 0, 0);
    PostQuitMessage(7);
    MSG m;
    // The message posted before the quit request is still delivered first. GetMessageA then
    // answers FALSE for WM_QUIT, which is what ends a message loop, and the exit code 7 travels in
    // wParam.
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER);
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(DispatchMessageA(&m), 0) << "thread messages have no procedure";
}

// RecordingProc passes WM_CLOSE on to DefWindowProcA, which destroys the window. That takes its
// owned windows and children along.
TEST_F(WindowMessages, CloseDestroysThroughDefaultProcedure) {
    HWND owner = MakeWindow();
    HWND owned = MakeWindow(WS_POPUP, owner);
    HWND child =
        CreateWindowExA(0, "Recorder", "", WS_CHILD, 0, 0, 10, 10, owner, reinterpret_cast<HMENU>(5), nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    // Queued before the window goes, so that the Pump below can show that it is never delivered.
    PostMessageA(owner, WM_USER, 0, 0);
    Log().clear();
    SendMessageA(owner, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_FALSE(IsWindow(owned)) << "owned windows go with their owner";
    EXPECT_FALSE(IsWindow(child));
    std::vector<Received> destroys = LogOf(WM_DESTROY);
    // The order is fixed: owned windows go first, then the window gets its own WM_DESTROY, and its
    // children follow.
    ASSERT_EQ(destroys.size(), 3u);
    EXPECT_EQ(destroys[0].window, owned);
    EXPECT_EQ(destroys[1].window, owner);
    EXPECT_EQ(destroys[2].window, child);
    Log().clear();
    EXPECT_EQ(Pump(), 0) << "messages posted to a destroyed window are dropped";
    // From here on each call uses a dead handle. Each must fail without reaching the procedure,
    // which the empty log at the end confirms.
    EXPECT_FALSE(PostMessageA(owner, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(SendMessageA(owner, WM_USER, 0, 0), 0);
    EXPECT_FALSE(ShowWindow(owner, SW_SHOW));
    EXPECT_FALSE(DestroyWindow(owner));
    EXPECT_TRUE(Log().empty());
}

LRESULT CALLBACK Replacement(HWND w, UINT m, WPARAM wp, LPARAM lp);
// A window procedure has no parameter for the one it replaced, so that one is kept here. It is
// null until the test stores it, which must happen before a message is passed on through
// Replacement.
WNDPROC g_previous = nullptr;

LRESULT CALLBACK Replacement(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // Answering here keeps the message from RecordingProc, so it leaves no entry in the log.
    if (m == WM_USER + 1) return 42;  // swallowed
    return CallWindowProcA(g_previous, w, m, wp, lp);
}

TEST_F(WindowMessages, ReplacedProcedureChainsToThePrevious) {
    HWND w = MakeWindow();
    // SetWindowLongPtrA returns the value it replaces, here the procedure from the window class.
    g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Replacement)));
    EXPECT_EQ(g_previous, &ks_test::RecordingProc);
    Log().clear();
    EXPECT_EQ(SendMessageA(w, WM_USER + 1, 0, 0), 42);
    EXPECT_EQ(SendMessageA(w, WM_USER + 2, 0, 0), 0);
    // Posted messages go through the replacement as well: this one is swallowed on dispatch, so
    // only WM_USER + 2 is in the log.
    PostMessageA(w, WM_USER + 1, 0, 0);
    Pump();
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].message, WM_USER + 2u);
}

TEST_F(WindowMessages, WindowValues) {
    HWND w = MakeWindow(WS_POPUP | WS_MAXIMIZE);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)), static_cast<DWORD>(WS_POPUP | WS_MAXIMIZE));
    // The call returns the style from before the change, so WS_MAXIMIZE is still in the expected
    // value and gone only in the next read.
    EXPECT_EQ(static_cast<DWORD>(SetWindowLongA(w, GWL_STYLE, GetWindowLongA(w, GWL_STYLE) & ~WS_MAXIMIZE)),
              static_cast<DWORD>(WS_POPUP | WS_MAXIMIZE));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)), static_cast<DWORD>(WS_POPUP));
    ShowWindow(w, SW_SHOW);
    // Visibility is kept as a bit of the style, so showing the window changes what GWL_STYLE
    // reads.
    EXPECT_TRUE(GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE);
    SetWindowLongA(w, GWL_EXSTYLE, WS_EX_TOPMOST);
    EXPECT_EQ(GetWindowLongA(w, GWL_EXSTYLE), WS_EX_TOPMOST);
    // The class's 16 extra bytes: two 32-bit slots at 0 and 12 work, 13 does not fit.
    SetWindowLongA(w, 0, 11);
    // A slot takes 4 bytes, so 12 + 4 = 16 just fits while 13 + 4 = 17 runs over. The negative
    // value shows that the sign survives.
    SetWindowLongA(w, 12, -5);
    EXPECT_EQ(GetWindowLongA(w, 0), 11);
    EXPECT_EQ(GetWindowLongA(w, 12), -5);
    EXPECT_EQ(GetWindowLongA(w, 13), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    // The value needs more than 32 bits, so it comes back whole only if the full pointer width is
    // stored.
    SetWindowLongPtrA(w, GWLP_USERDATA, static_cast<LONG_PTR>(0x123456789ALL));
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), static_cast<LONG_PTR>(0x123456789ALL));
    EXPECT_EQ(GetMenu(w), nullptr);
}

}  // namespace

namespace {

class PostFromThreads : public ks_test::Win32Test {};

// Each wParam carries its place in the posting order, so a lost, doubled or swapped message shows
// up in the final loop.
TEST_F(PostFromThreads, MessagesPostedByOtherThreadsArriveInOrder) {
    HWND w = MakeWindow();
    Log().clear();
    std::thread worker([w] {
        for (int i = 0; i < 100; ++i) PostMessageA(w, WM_USER, static_cast<WPARAM>(i), 0);
    });
    // Joining first is needed because Pump stops as soon as the queue is empty; run alongside the
    // worker, it could return before all 100 are posted.
    worker.join();
    EXPECT_EQ(Pump(), 100);
    ASSERT_EQ(Log().size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Log()[static_cast<size_t>(i)].wParam, static_cast<WPARAM>(i));
}

}  // namespace

namespace {

class Translation : public ks_test::Win32Test {};

TEST_F(Translation, KeyDownsOfCharacterKeysPostCharacters) {
    HWND w = MakeWindow();
    struct Case {
        WPARAM key;
        bool shift;
        WPARAM character;  // 0: none
    };
    const Case cases[] = {
        {'A', false, 'a'},
        {'A', true, 'A'},
        {'7', false, '7'},
        {VK_RETURN, false, '\r'},
        {VK_BACK, false, '\b'},
        {VK_OEM_3, false, '`'},
        {VK_F10, false, 0},
        {VK_SHIFT, false, 0},
        {' ', true, ' '},
        {0x63, false, '3'} /* keypad 3 */,
        {0xDD, false, ']'},
        // Shifted punctuation and digits as a US keyboard types them.
        {0xDD, true, '}'},
        {0xBD, true, '_'} /* the underscore of every console variable name */,
        {VK_OEM_3, true, '~'},
        {'1', true, '!'},
        {'0', true, ')'},
        {0xDE, false, '\''},
        {0xDC, true, '|'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The message itself does not say whether Shift is down; TranslateMessage takes that from
        // the keyboard state. Setting it for each row also clears what the row before left.
        PlatformSetKeyDown(VK_SHIFT, c.shift ? TRUE : FALSE);
        MSG down = {};
        down.hwnd = w;
        down.message = WM_KEYDOWN;
        down.wParam = c.key;
        EXPECT_EQ(TranslateMessage(&down), c.character ? TRUE : FALSE);
        MSG m;
        if (c.character) {
            // The character is posted, not sent: it has to be taken from the queue, and the
            // window's procedure has not seen it yet.
            ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
            EXPECT_EQ(m.message, WM_CHAR);
            EXPECT_EQ(m.hwnd, w);
            EXPECT_EQ(m.wParam, c.character);
        }
        // Holds for both kinds of row: a character key posts exactly one message, and a key
        // without a character posts none.
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    }
    // The last row leaves Shift down. It is released so that the key-up check starts from a plain
    // keyboard; a key going up makes no character even for 'A'.
    PlatformSetKeyDown(VK_SHIFT, FALSE);
    MSG up = {};
    up.hwnd = w;
    up.message = WM_KEYUP;
    up.wParam = 'A';
    EXPECT_FALSE(TranslateMessage(&up));
}

}  // namespace
