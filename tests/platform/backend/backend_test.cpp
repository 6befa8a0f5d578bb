// The headless backend: the main window and the unattended end of a run.
#include "../win32/win32_fixture.h"
#include "platform/frame_clock.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using ks_test::LogOf;

namespace {

class Backend : public ks_test::Win32Test {
protected:
    // One pass of a main loop; returns the number of messages dispatched.
    int Pass() { return Pump(); }
};

TEST_F(Backend, MainWindowIsTheFirstOwnerlessProgramWindow) {
    EXPECT_EQ(PlatformGetMainWindow(), nullptr);
    HWND main = MakeWindow();
    MakeWindow(WS_POPUP, main);
    EXPECT_EQ(PlatformGetMainWindow(), main);
    HWND later = MakeWindow();
    EXPECT_EQ(PlatformGetMainWindow(), main);
    DestroyWindow(main);
    EXPECT_EQ(PlatformGetMainWindow(), nullptr);
    DestroyWindow(later);
    HWND next = MakeWindow();
    EXPECT_EQ(PlatformGetMainWindow(), next);
}

TEST_F(Backend, UnattendedEndClosesTheMainWindowOnceAfterFrames) {
    HWND main = MakeWindow();
    PlatformSetUnattendedEnd(5, 0);
    for (int pass = 1; pass <= 4; ++pass) EXPECT_EQ(Pass(), 0) << pass;
    EXPECT_TRUE(LogOf(WM_CLOSE).empty());
    EXPECT_EQ(Pass(), 0) << "the fifth idle pass posts the close";
    EXPECT_EQ(PlatformGetIdlePassCount(), 5);
    ks_test::Log().clear();
    EXPECT_EQ(Pass(), 1);
    ASSERT_EQ(LogOf(WM_CLOSE).size(), 1u);
    EXPECT_FALSE(IsWindow(main)) << "the default procedure destroyed it";
    for (int pass = 0; pass < 10; ++pass) Pass();
    EXPECT_EQ(LogOf(WM_CLOSE).size(), 1u) << "once only";
}

TEST_F(Backend, UnattendedEndAfterSecondsOnThePlatformClock) {
    PlatformManualClock clock;
    PlatformSetClock(&clock);
    MakeWindow();
    PlatformSetUnattendedEnd(0, 1.5);
    clock.AdvanceSeconds(1.4);
    Pass();
    Pass();
    EXPECT_TRUE(LogOf(WM_CLOSE).empty());
    clock.AdvanceSeconds(0.1);
    Pass();  // posts
    Pass();  // delivers
    EXPECT_EQ(LogOf(WM_CLOSE).size(), 1u);
    PlatformSetClock(nullptr);
}

// A frame clock moves by its step at every idle pass and by the milliseconds
// of a Sleep, tells its listeners each new count, and the seconds limit
// counts on it.
TEST_F(Backend, AFrameClockMovesByItsStepEachFrameAndBySleeps) {
    PlatformFrameClock clock(0.02, 5000000000LL);
    PlatformSetClock(&clock);
    EXPECT_EQ(PlatformGetFrameClock(), &clock);
    std::vector<int64_t> heard;
    const int listener = clock.AddListener([&heard](int64_t counter) { heard.push_back(counter); });
    MakeWindow();
    PlatformSetUnattendedEnd(0, 0.1);
    for (int pass = 0; pass < 4; ++pass) Pass();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    EXPECT_EQ(counter.QuadPart, 5080000000LL);
    EXPECT_EQ(timeGetTime(), 5080u);
    Sleep(7);  // advances, never waits
    Pass();    // 0.107 s: the close is posted
    EXPECT_TRUE(LogOf(WM_CLOSE).empty());
    Pass();
    EXPECT_EQ(LogOf(WM_CLOSE).size(), 1u);
    const std::vector<int64_t> expected = {5020000000LL, 5040000000LL, 5060000000LL, 5080000000LL,
                                           5087000000LL, 5107000000LL, 5127000000LL};
    EXPECT_EQ(heard, expected);
    clock.RemoveListener(listener);
    clock.Frame();
    EXPECT_EQ(heard.size(), expected.size()) << "a removed listener hears nothing";
    PlatformSetClock(nullptr);
    EXPECT_EQ(PlatformGetFrameClock(), nullptr);
    // A step is whole nanoseconds: 1/60 s rounds to the nearest.
    EXPECT_EQ(PlatformFrameClock(1.0 / 60.0).Step(), 16666667);
}

// KS_HEADLESS_STEP sets the frame clock's step; a value that is no number of
// seconds from 0.0001 to 1 is refused and 1/60 s kept (a step that rounds to
// no nanosecond would keep game time still).
TEST_F(Backend, TheFrameStepComesFromTheEnvironment) {
    const struct {
        const char* value;
        double step;
    } cases[] = {{"0.02", 0.02},        {"1", 1.0},         {"0", 1.0 / 60},
                 {"-0.5", 1.0 / 60},    {"2", 1.0 / 60},    {"abc", 1.0 / 60},
                 {"0.02s", 1.0 / 60},   {"nan", 1.0 / 60},  {"1e-300", 1.0 / 60},
                 {"0.00009", 1.0 / 60}, {"0.0001", 0.0001}, {"inf", 1.0 / 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("KS_HEADLESS_STEP", c.value, 1);
        testing::internal::CaptureStderr();
        PlatformReset();
        const std::string err = testing::internal::GetCapturedStderr();
        unsetenv("KS_HEADLESS_STEP");
        EXPECT_DOUBLE_EQ(PlatformGetFrameStep(), c.step);
        const bool refused =
            err.find(std::string("headless: KS_HEADLESS_STEP=\"") + c.value + "\" refused") != std::string::npos;
        EXPECT_EQ(refused, c.step != std::atof(c.value)) << err;
    }
    PlatformReset();
    EXPECT_DOUBLE_EQ(PlatformGetFrameStep(), 1.0 / 60);
}

TEST_F(Backend, UnattendedEndFromTheEnvironmentWaitsForAMainWindow) {
    setenv("KS_HEADLESS_FRAMES", "2", 1);
    PlatformReset();
    unsetenv("KS_HEADLESS_FRAMES");
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ks_test::RecordingProc;
    wc.lpszClassName = "Recorder";
    RegisterClassExA(&wc);
    Pass();
    Pass();
    Pass();  // no main window yet: the close waits
    HWND main = MakeWindow();
    Pass();
    Pass();
    EXPECT_EQ(LogOf(WM_CLOSE).size(), 1u);
    EXPECT_FALSE(IsWindow(main));
    PlatformSetUnattendedEnd(0, 0);
}

// KS_HEADLESS_KEYS presses keys for chosen frames: down after the idle pass
// before the frame, up after the frame's own pass; malformed entries are
// refused on standard error.
TEST_F(Backend, ScriptedKeysGoDownBeforeTheirFrameAndUpAfterIt) {
    setenv("KS_HEADLESS_KEYS", "3=f12,bad,4=a,1=f1,5=zz,6=0x10,3=f25,x=f2,4=123,7=space", 1);
    testing::internal::CaptureStderr();
    PlatformReset();
    const std::string refusals = testing::internal::GetCapturedStderr();
    unsetenv("KS_HEADLESS_KEYS");
    for (const char* entry : {"\"bad\"", "\"1=f1\"", "\"5=zz\"", "\"6=0x10\"", "\"3=f25\"", "\"x=f2\""})
        EXPECT_NE(refusals.find(std::string("headless: KS_HEADLESS_KEYS entry ") + entry + " refused"),
                  std::string::npos)
            << entry << "\n"
            << refusals;
    EXPECT_EQ(refusals.find("\"3=f12\""), std::string::npos) << refusals;
    EXPECT_EQ(refusals.find("\"7=space\""), std::string::npos) << refusals;

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ks_test::RecordingProc;
    wc.lpszClassName = "Recorder";
    RegisterClassExA(&wc);
    MakeWindow();
    // What each pass delivers: the messages posted after the pass before it.
    // f12 (123) for frame 3; 'A' and code 123 again for frame 4, whose f12
    // goes down only after the frame-3 press went up; space (32) for frame 7.
    const std::vector<std::string> expected = {"", "", "d123", "u123 d65 d123", "u65 u123", "", "d32", "u32", ""};
    for (size_t pass = 0; pass < expected.size(); ++pass) {
        ks_test::Log().clear();
        Pass();
        std::string got;
        for (const ks_test::Received& r : ks_test::Log()) {
            if (r.message != WM_KEYDOWN && r.message != WM_KEYUP) continue;
            got +=
                (got.empty() ? "" : " ") + std::string(r.message == WM_KEYDOWN ? "d" : "u") + std::to_string(r.wParam);
        }
        EXPECT_EQ(got, expected[pass]) << "pass " << pass + 1;
    }
}

// A span "<first>-<last>=<key>" holds the key down from before its first
// frame until after its last; a span whose last frame comes before its first
// is refused.
TEST_F(Backend, ScriptedKeySpansHoldTheKeyThroughTheirFrames) {
    setenv("KS_HEADLESS_KEYS", "3-5=w,4-4=a,6-5=d,2-=s,7-8=space", 1);
    testing::internal::CaptureStderr();
    PlatformReset();
    const std::string refusals = testing::internal::GetCapturedStderr();
    unsetenv("KS_HEADLESS_KEYS");
    for (const char* entry : {"\"6-5=d\"", "\"2-=s\""})
        EXPECT_NE(refusals.find(std::string("headless: KS_HEADLESS_KEYS entry ") + entry + " refused"),
                  std::string::npos)
            << entry << "\n"
            << refusals;
    EXPECT_EQ(refusals.find("\"3-5=w\""), std::string::npos) << refusals;

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ks_test::RecordingProc;
    wc.lpszClassName = "Recorder";
    RegisterClassExA(&wc);
    MakeWindow();
    // 'W' (87) down before frame 3 and up after frame 5, nothing in between;
    // 'A' (65) for frame 4 alone; space (32) held for frames 7 and 8.
    const std::vector<std::string> expected = {"", "", "d87", "d65", "u65", "u87", "d32", "", "u32", ""};
    for (size_t pass = 0; pass < expected.size(); ++pass) {
        ks_test::Log().clear();
        Pass();
        std::string got;
        for (const ks_test::Received& r : ks_test::Log()) {
            if (r.message != WM_KEYDOWN && r.message != WM_KEYUP) continue;
            got +=
                (got.empty() ? "" : " ") + std::string(r.message == WM_KEYDOWN ? "d" : "u") + std::to_string(r.wParam);
        }
        EXPECT_EQ(got, expected[pass]) << "pass " << pass + 1;
    }
}

// KS_HEADLESS_CLICKS clicks at points of the game's 800 x 600 screen: the
// pass before the frame moves the pointer there and presses the left
// button; the frame's own pass releases it. With the cursor free (the
// game's menus) the move goes to the point itself, twice (the game may
// skip one), and the system cursor is put there; with the cursor confined
// (in play, where the game re-centres the mouse and skips one move) to the
// top-left corner and on to the point, each move twice.
TEST_F(Backend, ScriptedClicksMoveThePointerThenPressAndRelease) {
    setenv("KS_HEADLESS_CLICKS",
           "3=200:150,bad,1=5:5,4=800:10,5=10:600,6=x:1,99999999999999999999=1:1,7=4294967496:1,7=1:-4294967295,"
           "8=200:150",
           1);
    testing::internal::CaptureStderr();
    PlatformReset();
    const std::string refusals = testing::internal::GetCapturedStderr();
    unsetenv("KS_HEADLESS_CLICKS");
    for (const char* entry : {"\"bad\"", "\"1=5:5\"", "\"4=800:10\"", "\"5=10:600\"", "\"6=x:1\"",
                              "\"99999999999999999999=1:1\"", "\"7=4294967496:1\"", "\"7=1:-4294967295\""})
        EXPECT_NE(refusals.find(std::string("headless: KS_HEADLESS_CLICKS entry ") + entry + " refused"),
                  std::string::npos)
            << entry << "\n"
            << refusals;
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ks_test::RecordingProc;
    wc.lpszClassName = "Recorder";
    RegisterClassExA(&wc);
    MakeWindow(WS_POPUP, nullptr, 400, 300);  // a client area of half the virtual screen
    auto point = [](LPARAM l) {
        return std::to_string(static_cast<int16_t>(LOWORD(l))) + "," + std::to_string(static_cast<int16_t>(HIWORD(l)));
    };
    // The click for pass 3 on a free cursor, the one for pass 8 on a confined one.
    const std::vector<std::string> expected = {
        "",  "", "m100,75 m100,75 d100,75", "u", "", "", "", "m-30000,-30000 m-30000,-30000 m300,225 m300,225 d100,75",
        "u", ""};
    for (size_t pass = 0; pass < expected.size(); ++pass) {
        if (pass == 5) {
            const RECT client = {0, 0, 400, 300};
            ClipCursor(&client);
        }
        ks_test::Log().clear();
        Pass();
        std::string got;
        for (const ks_test::Received& r : ks_test::Log()) {
            std::string item;
            if (r.message == WM_MOUSEMOVE) item = "m" + point(r.lParam);
            if (r.message == WM_LBUTTONDOWN) item = "d" + point(r.lParam);
            if (r.message == WM_LBUTTONUP) item = "u";
            if (!item.empty()) got += (got.empty() ? "" : " ") + item;
        }
        EXPECT_EQ(got, expected[pass]) << "pass " << pass + 1;
    }
    ClipCursor(nullptr);
}

// KS_HEADLESS_WINDOW gives the main window its client size as it is created
// (the window hears the resize as WM_SIZE); other windows keep the size they
// ask for. A value that is no <width>x<height> from 16 to 4096 is refused and
// the main window keeps its size.
TEST_F(Backend, TheMainWindowTakesItsSizeFromTheEnvironment) {
    const struct {
        const char* value;
        int width, height;  // the main window's client size
    } cases[] = {{"400x300", 400, 300},
                 {"16x4096", 16, 4096},
                 {"15x300", 800, 600},
                 {"400x4097", 800, 600},
                 {"400", 800, 600},
                 {"400x300x", 800, 600},
                 {"-400x300", 800, 600},
                 {"x300", 800, 600},
                 {"", 800, 600},
                 {"4294967696x300", 800, 600},
                 {"400x99999999999999999999", 800, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("KS_HEADLESS_WINDOW", c.value, 1);
        testing::internal::CaptureStderr();
        PlatformReset();
        const std::string err = testing::internal::GetCapturedStderr();
        unsetenv("KS_HEADLESS_WINDOW");
        const bool refused =
            err.find(std::string("headless: KS_HEADLESS_WINDOW=\"") + c.value + "\" refused") != std::string::npos;
        EXPECT_EQ(refused, c.width == 800) << err;
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ks_test::RecordingProc;
        wc.lpszClassName = "Recorder";
        RegisterClassExA(&wc);
        ks_test::Log().clear();
        HWND main = MakeWindow();
        HWND popup = MakeWindow(WS_POPUP, main, 200, 100);
        ASSERT_EQ(PlatformGetMainWindow(), main);
        RECT r = {};
        GetClientRect(main, &r);
        EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(r.bottom - r.top, c.height);
        LPARAM heard = 0;
        for (const ks_test::Received& m : LogOf(WM_SIZE))
            if (m.window == main) heard = m.lParam;
        EXPECT_EQ(heard, MAKELPARAM(c.width, c.height)) << "the main window heard its last size";
        GetClientRect(popup, &r);
        EXPECT_EQ(r.right - r.left, 200);
        EXPECT_EQ(r.bottom - r.top, 100);
        DestroyWindow(popup);
        DestroyWindow(main);
    }
    PlatformReset();
}

TEST_F(Backend, FilteredOrNonRemovingPeeksAreNotFrames) {
    HWND main = MakeWindow();
    PlatformSetUnattendedEnd(2, 0);
    MSG m;
    for (int i = 0; i < 5; ++i) {
        PeekMessageA(&m, main, 0, 0, PM_REMOVE);
        PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    }
    EXPECT_EQ(PlatformGetIdlePassCount(), 0);
}

TEST_F(Backend, MessageBoxesPrintAndAnswerTheirDefault) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "[Kes]trane is already running", "Error", MB_ICONERROR | MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: [Kes]trane is already running\n");
    // Bytes that would drive a terminal are shown, not sent; debugger output
    // keeps its own line ends.
    testing::internal::CaptureStderr();
    MessageBoxA(nullptr, "bad \x1b[2Jname\r\n", "Err\x07", MB_OK);
    OutputDebugStringA("step\tone\x1b[31m\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Err\\x07: bad \\x1B[2Jname\\x0D\n\nstep\tone\\x1B[31m\n");
    const struct {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_RETRYCANCEL, IDRETRY},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) EXPECT_EQ(MessageBoxA(nullptr, "?", "Question", c.type), c.answer) << c.type;
    PlatformSetMessageBoxAnswer(IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "?", "Question", MB_YESNO), IDNO);
    testing::internal::GetCapturedStderr();
}

// KS_HEADLESS_MESSAGEBOX answers every box with a button (1 to 11), and
// KS_HEADLESS_DIALOGS answers dialogs "<dialog>=<control>" (each 1 to
// 65535); anything else is said and changes nothing (a value beyond the
// int's range was once cut to another answer, or undefined in sscanf).
TEST_F(Backend, MessageBoxAndDialogAnswersOutOfRangeAreSaid) {
    const struct {
        const char* name;
        const char* value;
        const char* refused;  // the entry said, or null when the value is kept
        int boxAnswer;        // a yes/no box's answer
    } cases[] = {
        {"KS_HEADLESS_MESSAGEBOX", "7", nullptr, IDNO},
        {"KS_HEADLESS_MESSAGEBOX", "0", "KS_HEADLESS_MESSAGEBOX=\"0\"", IDYES},
        {"KS_HEADLESS_MESSAGEBOX", "12", "KS_HEADLESS_MESSAGEBOX=\"12\"", IDYES},
        {"KS_HEADLESS_MESSAGEBOX", "4294967303", "KS_HEADLESS_MESSAGEBOX=\"4294967303\"", IDYES},
        {"KS_HEADLESS_MESSAGEBOX", "7x", "KS_HEADLESS_MESSAGEBOX=\"7x\"", IDYES},
        {"KS_HEADLESS_DIALOGS", "115=2", nullptr, IDYES},
        {"KS_HEADLESS_DIALOGS", "115=99999999999", "KS_HEADLESS_DIALOGS entry \"115=99999999999\"", IDYES},
        {"KS_HEADLESS_DIALOGS", "115=65536", "KS_HEADLESS_DIALOGS entry \"115=65536\"", IDYES},
        {"KS_HEADLESS_DIALOGS", "0=2", "KS_HEADLESS_DIALOGS entry \"0=2\"", IDYES},
        {"KS_HEADLESS_DIALOGS", "115=2x", "KS_HEADLESS_DIALOGS entry \"115=2x\"", IDYES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv(c.name, c.value, 1);
        testing::internal::CaptureStderr();
        PlatformReset();
        const int answer = MessageBoxA(nullptr, "?", "Question", MB_YESNO);
        const std::string err = testing::internal::GetCapturedStderr();
        unsetenv(c.name);
        EXPECT_EQ(answer, c.boxAnswer);
        if (c.refused)
            EXPECT_NE(err.find(std::string("headless: ") + c.refused + " refused"), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("refused"), std::string::npos) << err;
    }
    PlatformReset();
}

// A backend that records what the stand-in asks of it.
class RecordingBackend : public PlatformBackend {
public:
    const char* GetName() const override { return "recording"; }
    bool IsHeadless() const override { return false; }
    void GetScreenSize(LONG* w, LONG* h) override {
        *w = 1280;
        *h = 1024;
    }
    LONG SetDisplayMode(DWORD, DWORD, DWORD, DWORD, bool) override { return DISP_CHANGE_FAILED; }
    void RestoreDisplayMode() override {}
    void PollEvents() override {
        if (polls++ == 0 && target) PostMessageA(target, WM_USER + 7, 0, 0);  // an outside event
    }
    void OnIdlePass() override { ++idle; }
    void OnWindowCreated(HWND) override { ++created; }
    void OnWindowDestroyed(HWND) override { ++destroyed; }
    void OnWindowChanged(HWND) override {}
    int ShowMessageBox(HWND, const char* text, const char*, UINT) override {
        boxes += text;
        return IDCANCEL;
    }
    void RunModalDialog(HWND dialog, int resourceId) override {
        modalId = resourceId;
        EndDialog(dialog, 33);
    }
    void SetCursorVisible(bool visible) override { cursor = visible ? 1 : 0; }
    void DebugOutput(const char* text) override { debug += text; }

    HWND target = nullptr;
    int polls = 0, idle = 0, created = 0, destroyed = 0, modalId = 0, cursor = -1;
    std::string boxes, debug;
};

INT_PTR CALLBACK Quiet(HWND, UINT, WPARAM, LPARAM) { return 0; }

TEST_F(Backend, AnotherBackendCanBeInstalledWithoutChangingCallers) {
    RecordingBackend backend;
    PlatformSetBackend(&backend);
    EXPECT_STREQ(PlatformGetBackend()->GetName(), "recording");
    EXPECT_FALSE(PlatformGetBackend()->IsHeadless());
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    HWND w = MakeWindow();
    backend.target = w;
    EXPECT_EQ(backend.created, 1);
    EXPECT_EQ(Pump(), 1) << "the backend's event arrived through the queue";
    EXPECT_EQ(LogOf(WM_USER + 7).size(), 1u);
    EXPECT_EQ(backend.idle, 1);
    EXPECT_EQ(MessageBoxA(nullptr, "hello", "Note", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(backend.boxes, "hello");
    OutputDebugStringA("dump");
    EXPECT_EQ(backend.debug, "dump");
    ShowCursor(FALSE);
    EXPECT_EQ(backend.cursor, 0);
    ShowCursor(TRUE);
    EXPECT_EQ(backend.cursor, 1);
    PlatformDialogTemplate t;
    t.controls = {{IDOK, "BUTTON", "OK", BS_DEFPUSHBUTTON, 0, 0, 0, 10, 10}};
    PlatformRegisterDialog(20, t);
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(20), w, Quiet, 0), 33);
    EXPECT_EQ(backend.modalId, 20);
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmPelsWidth = 640;
    mode.dmPelsHeight = 480;
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_FAILED);
    DestroyWindow(w);
    EXPECT_GE(backend.destroyed, 2);
    PlatformSetBackend(nullptr);
    EXPECT_STREQ(PlatformGetBackend()->GetName(), "headless");
    EXPECT_TRUE(PlatformGetBackend()->IsHeadless());
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
}

// Typed lines come whole; a line with no end in sight is cut at the limit and
// the rest of it dropped, so the reader never holds more than one line.
TEST_F(Backend, TypedLinesAreCappedAndAnUnfinishedLastLineCounts) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    PlatformSetInputStream(fds[0]);
    std::string line;
    EXPECT_FALSE(PlatformGetBackend()->ReadInputLine(&line)) << "nothing typed yet";
    const std::string longLine = "say " + std::string(3 * kPlatformInputLineMax, 'y');
    const std::string text = "one\r\n\n" + longLine + "\ntwo\nthr";
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::vector<std::string> got;
    while (PlatformGetBackend()->ReadInputLine(&line)) got.push_back(line);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "one");
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], longLine.substr(0, kPlatformInputLineMax));
    EXPECT_EQ(got[3], "two");
    close(fds[1]);
    ASSERT_TRUE(PlatformGetBackend()->ReadInputLine(&line)) << "the end of input finishes the last line";
    EXPECT_EQ(line, "thr");
    EXPECT_FALSE(PlatformGetBackend()->ReadInputLine(&line));
    close(fds[0]);
}

// A signal after PlatformCloseOnSignals closes the main window on the next
// look at the queue, once, and says why.
TEST_F(Backend, SignalsCloseTheMainWindowOnce) {
    EXPECT_EQ(PlatformGetCloseReason(), nullptr);
    PlatformCloseOnSignals();
    raise(SIGTERM);
    EXPECT_EQ(Pass(), 0) << "no main window yet: the close waits";
    HWND main = MakeWindow();
    Pass();
    Pass();
    EXPECT_EQ(LogOf(WM_CLOSE).size(), 1u);
    EXPECT_FALSE(IsWindow(main));
    ASSERT_NE(PlatformGetCloseReason(), nullptr);
    EXPECT_STREQ(PlatformGetCloseReason(), "signal SIGTERM");
    MakeWindow();
    Pass();
    EXPECT_EQ(LogOf(WM_CLOSE).size(), 1u) << "one signal, one close";
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

TEST_F(Backend, ScreenSizeOfTheHeadlessDisplayCanBeSet) {
    PlatformSetScreenSize(1024, 768);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    PlatformReset();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
}

}  // namespace
