// Choosing the backend, the outside events and the headless settings.
#include "headless_backend.h"

#include "platform/dialog_script.h"
#include "platform/input_script.h"
#include "platform/frame_clock.h"
#include "win32/window_internal.h"

#include <signal.h>

#include <cstring>

namespace ks_win {

namespace {
// The headless backend lives on the heap and is never destroyed at exit:
// static destructors of other files (a profiler's last table, a log) may
// still write debugger output after every destructor here has run.
HeadlessBackend* g_headless = nullptr;
PlatformBackend* g_backend = nullptr;
}  // namespace

HeadlessBackend& Headless() {
    if (!g_headless) g_headless = new HeadlessBackend();
    return *g_headless;
}

}  // namespace ks_win

using namespace ks_win;

void PlatformSetBackend(PlatformBackend* backend) { g_backend = backend; }

PlatformBackend* PlatformGetBackend() { return g_backend ? g_backend : &Headless(); }

HWND PlatformGetMainWindow() {
    State& s = GetState();
    return Peek(s.mainWindow) ? s.mainWindow : nullptr;
}

void OutputDebugStringA(LPCSTR text) { PlatformGetBackend()->DebugOutput(text); }

void PlatformActivateWindow(HWND window) {
    HWND top = TopLevel(window);
    Window* w = Peek(top);
    if (!w || w->kind == Kind::Desktop) return;
    if (w->minimized) {
        ShowWindow(top, SW_RESTORE);
        return;
    }
    Activate(top, WA_CLICKACTIVE);
}

void PlatformDeactivateApp() { Activate(nullptr, WA_INACTIVE); }

void PlatformSetClientSize(HWND window, int width, int height) {
    Window* w = Peek(window);
    if (!w || w->kind == Kind::Desktop) return;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    const bool hasMenu = !(w->style & WS_CHILD) && w->menu != nullptr;
    RECT in = FrameInsets(w->style, w->exStyle, hasMenu);
    RECT r = w->rect;
    r.right = r.left + in.left + width + in.right;
    r.bottom = r.top + in.top + height + in.bottom;
    SetWindowRectInternal(window, r);
}

void PlatformSetScreenSize(LONG width, LONG height) { Headless().SetScreenSize(width, height); }

void PlatformSetDialogChoice(int resourceId, int controlId) { Headless().SetDialogChoice(resourceId, controlId); }

void PlatformSetDialogScript(int resourceId, std::function<void(HWND dialog)> script) {
    Headless().SetDialogScript(resourceId, std::move(script));
}

void PlatformClearDialogScripts() { Headless().ClearDialogScripts(); }

void PlatformSetMessageBoxAnswer(int answer) { Headless().SetMessageBoxAnswer(answer); }

void PlatformSetUnattendedEnd(long frames, double seconds) { Headless().SetUnattendedEnd(frames, seconds); }

void PlatformSetInputStream(int fd) { Headless().SetInputStream(fd); }

namespace {
// The signal that asked for the end of the run, until the close is posted.
volatile sig_atomic_t g_closeSignal = 0;

void OnCloseSignal(int signal) { g_closeSignal = signal; }
}  // namespace

void PlatformCloseOnSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnCloseSignal;
    action.sa_flags = SA_RESETHAND;  // a second signal takes its default action
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const char* PlatformGetCloseReason() { return Headless().CloseReason(); }

bool PlatformHeadlessLimitRefused() { return Headless().LimitRefused(); }

namespace ks_win {

void PostCloseForSignal() {
    const int signal = g_closeSignal;
    if (!signal) return;
    HWND main = PlatformGetMainWindow();
    if (!main || !PostMessageA(main, WM_CLOSE, 0, 0)) return;  // waits for a main window
    g_closeSignal = 0;
    Headless().SetCloseReason(signal == SIGINT ? "signal SIGINT" : signal == SIGTERM ? "signal SIGTERM" : "signal");
}

}  // namespace ks_win

long PlatformGetIdlePassCount() { return Headless().IdlePasses(); }

double PlatformGetFrameStep() { return Headless().FrameStep(); }

void PlatformUseFrameClock() {
    if (PlatformGetFrameClock()) return;
    // Never destroyed: the clock answers until the process is gone.
    static PlatformFrameClock* clock = new PlatformFrameClock(Headless().FrameStep());
    PlatformSetClock(clock);
    Headless().RestartTimeLimit();
}

void PlatformReset() {
    State& s = GetState();
    // Top-level windows first (they take their children and owned windows along).
    for (;;) {
        HWND victim = nullptr;
        for (auto& it : s.windows) {
            if (it.second->kind == Kind::Desktop) continue;
            if (!(it.second->style & WS_CHILD) || !Peek(it.second->parent)) {
                victim = it.first;
                break;
            }
        }
        if (!victim) break;
        if (!DestroyWindow(victim)) s.windows.erase(victim);
    }
    QueueClear();
    for (auto it = s.classes.begin(); it != s.classes.end();) {
        if ((*it)->builtIn)
            ++it;
        else
            it = s.classes.erase(it);
    }
    ResetClipboard();
    ResetDialogs();
    s.active = s.focus = s.mainWindow = nullptr;
    s.cursorCount = 0;
    g_backend = nullptr;
    PlatformStopInputScript();
    delete g_headless;
    g_headless = new HeadlessBackend();
    ResetDisplay();
}

#ifndef KS_D3D9_GL
// Built without EGL: no context can be made (the device only records).
std::unique_ptr<PlatformGLContext> PlatformCreateHeadlessGLContext(std::string* error) {
    if (error) *error = "this build has no EGL";
    return nullptr;
}
void PlatformHeadlessGLContextCounts(unsigned* made, unsigned* handedOn) { *made = *handedOn = 0; }
void PlatformForgetCurrentGLContext() {}
void PlatformDropKeptGLContext() {}
#endif
