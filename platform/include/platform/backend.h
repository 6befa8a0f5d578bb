// The backend of the Windows stand-in: what a real desktop would do.
//
// The stand-in keeps windows, messages, dialogs and controls itself; the
// backend is asked only for what needs a screen or a person: the screen
// size and display mode, showing message boxes, running a modal dialog to
// its end, showing the mouse cursor, debugger output, and outside events (input, activation) fed into the message
// queue. Game code never talks to the backend; it calls the Windows names, so a windowed backend can later be installed
// (PlatformSetBackend) without touching it.
//
// The default is the headless backend:
// - the screen is 800 x 600; a display mode change sets its size (depth and
//   frequency are accepted, and nothing reports them);
// - message boxes print "<caption>: <text>" on standard error and answer
//   with the scripted answer or the box's default button;
// - a modal dialog runs WM_INITDIALOG, then the dialog script of its
//   resource id, then is "clicked" on the scripted choice (default: the
//   template's default button, else IDOK). When the dialog still has not
//   ended, it gets WM_CLOSE (so IDCANCEL); a dialog that ignores even that
//   is destroyed and returns -1, so an unattended run never hangs;
// - debugger output goes to standard error; a movie plays one picture step
//   per idle pass (platform/mci/movie_player.h);
// - typed lines come from standard input when it is a terminal or a pipe
//   (ReadInputLine), so a console can be driven from the terminal.
//
// Unattended end. The headless backend can end a run by itself: after a
// number of frames or seconds it posts WM_CLOSE once to the main window
// (the first top-level window created with CreateWindowExA that is neither
// a dialog nor owned, while it lives). A frame is one idle pass of the main
// loop: one PeekMessageA(PM_REMOVE) call that finds no message. Seconds
// count from the backend's creation on the platform clock. Configure with
// the environment variables (read when the backend is created):
//   KS_HEADLESS_FRAMES=<n>    close after n frames (a whole number above 0)
//   KS_HEADLESS_SECONDS=<s>   close after s seconds (above 0, decimals allowed)
//   KS_HEADLESS_STEP=<s>      the frame clock's step: seconds each frame
//                             advances it (above 0, at most 1; default 1/60,
//                             the headless display's refresh); a malformed
//                             value is refused on standard error and the
//                             default kept
//   KS_HEADLESS_WINDOW=<w>x<h> the main window's client size: it is sized so
//                             (as a person's resize would) when it is
//                             created, so a run draws frames of that size
//                             (16 to 4096 each; a malformed value is refused
//                             on standard error and the window keeps its size)
//   KS_HEADLESS_NODRAW=1      draws go through every check and state change
//                             but leave their primitives out, so frames stay
//                             blank (DrawsPrimitives); 0 draws them (the
//                             default). For long unattended runs that read
//                             no picture back; a malformed value is refused
//                             on standard error and the draws are made
//   KS_HEADLESS_DIALOGS=<id>=<control>[,<id>=<control>...]
//                             scripted dialog choices, e.g. "115=2"
//   KS_HEADLESS_MESSAGEBOX=<id> the answer of every message box (also taken
//                             by the desktop backend, which then shows none)
//   KS_HEADLESS_KEYS=<frame>[-<last>]=<key>[,...]
//                             scripted key presses: the key goes down after
//                             idle pass frame - 1 and up after idle pass frame
//                             (or after idle pass last: the key is held through
//                             the span; frames above 1), posted to the main window as
//                             WM_KEYDOWN / WM_KEYUP; a key is a letter or
//                             digit, f1 .. f24, space, enter or a virtual-key
//                             code; a malformed entry is refused on standard
//                             error and skipped
// or with PlatformSetUnattendedEnd. Whichever limit comes first applies. A
// malformed value ("0", "abc", "-5") is refused with a line on standard error
// and sets no limit; the program then does not start its run
// (PlatformHeadlessLimitRefused), since the run would have no end. A modal dialog answered by the backend is told on
// standard error: its title and the button it was answered with.
#pragma once
#include "platform/win32_window.h"
#include "platform/win32_display.h"

#include <memory>
#include <string>

// An OpenGL 3.3 core context the Direct3D stand-in draws with. The device
// renders every frame into its own framebuffer objects; framebuffer 0 is
// only used to show a frame in a window.
class PlatformGLContext {
public:
    virtual ~PlatformGLContext() = default;
    // Makes the context current on the calling thread; false on failure.
    virtual bool MakeCurrent() = 0;
    // True when framebuffer 0 is a window's: Present then copies the frame
    // there and calls SwapBuffers. False for a headless context.
    virtual bool HasWindow() const = 0;
    // The window's drawable size in pixels (0 x 0 without a window).
    virtual void GetDrawableSize(int* width, int* height) = 0;
    // Shows what was drawn into framebuffer 0 (the buffer swap).
    virtual void SwapBuffers() = 0;
};

// A headless context: EGL's surfaceless platform (Mesa llvmpipe without a
// display). Null with *error set when none can be made or the build has no
// EGL.
// A device that lets its headless context go hands it back: the thread
// keeps it, set back to a new context's state (every object of that device
// deleted, every binding and setting as new, checked), for the next device
// made on that thread, since making a context costs far more than that.
std::unique_ptr<PlatformGLContext> PlatformCreateHeadlessGLContext(std::string* error);
// How many headless contexts this process made, and how many times one was
// handed on to a later device.
void PlatformHeadlessGLContextCounts(unsigned* made, unsigned* handedOn);
// After code outside the platform layer made another OpenGL context current
// on the calling thread: the next use of a headless context makes it
// current again (each context otherwise trusts that it still is).
void PlatformForgetCurrentGLContext();
// Destroys the context the calling thread keeps, if any: the next device
// on this thread gets a new one.
void PlatformDropKeptGLContext();

class PlatformBackend {
public:
    virtual ~PlatformBackend() = default;
    // A short name ("headless", ...), for logs and messages; behaviour
    // should ask the capability queries below, not compare names.
    virtual const char* GetName() const = 0;
    // True when no person watches a screen: what would be shown to someone
    // (a console's output) is best echoed on standard output, and typed input
    // comes from the terminal or a pipe on standard input, if at all.
    virtual bool IsHeadless() const = 0;

    // Current screen size in pixels.
    virtual void GetScreenSize(LONG* width, LONG* height) = 0;
    // Applies (or with test only checks) a display mode; the stand-in has
    // already validated it. A depth or frequency of 0 keeps the current one. Returns DISP_CHANGE_SUCCESSFUL or a
    // failure.
    virtual LONG SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD frequency, bool test) = 0;
    // Returns to the starting display mode.
    virtual void RestoreDisplayMode() = 0;

    // Lets outside events into the message queue; called by PeekMessageA
    // before it looks at the queue.
    virtual void PollEvents() = 0;
    // Called when PeekMessageA(PM_REMOVE) finds the queue empty: one idle
    // pass of the main loop.
    virtual void OnIdlePass() = 0;

    // Window life and state, so a windowed backend can mirror them.
    virtual void OnWindowCreated(HWND window) = 0;
    virtual void OnWindowDestroyed(HWND window) = 0;
    virtual void OnWindowChanged(HWND window) = 0;

    // Shows a message box and returns the chosen button.
    virtual int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) = 0;
    // Runs a modal dialog whose WM_INITDIALOG has been handled until
    // EndDialog; returns normally once the dialog is ended (or destroyed).
    virtual void RunModalDialog(HWND dialog, int resourceId) = 0;
    // The cursor's visibility changed.
    virtual void SetCursorVisible(bool visible) = 0;
    // Debugger output.
    virtual void DebugOutput(const char* text) = 0;
    // Typed input for a text console, one line at a time, never waiting:
    // true and the line (without its end) when a whole line is there. Lines
    // longer than kPlatformInputLineMax are cut there and the rest of the line
    // is dropped; at the end of the input an unfinished last line counts as
    // whole. A backend without such input answers false.
    virtual bool ReadInputLine(std::string* line) {
        (void)line;
        return false;
    }
    // The program put text on the clipboard (CF_TEXT, at SetClipboardData); a
    // desktop backend hands it to the desktop's clipboard. The stand-in's
    // own clipboard keeps it either way (headless, that is the only one).
    virtual void OnClipboardText(const char* text) { (void)text; }
    // The program confined the cursor to a rectangle or freed it
    // (ClipCursor; PlatformCursorClipped tells which).
    virtual void OnCursorClipChanged() {}
    // Whether this backend takes presented frames' pixels (OnFramePresented):
    // a device reads its frame back at every present only when it does.
    virtual bool WantsPresentedFrames() const { return false; }
    // Whether a device's draws reach the rasteriser. False (a headless run
    // with KS_HEADLESS_NODRAW=1) still takes every draw through its checks,
    // its state, shaders, textures and vertex input, and leaves only the
    // primitives out: for unattended runs that read no picture back.
    virtual bool DrawsPrimitives() const { return true; }
    // A Direct3D device presented a frame of width x height 0xAARRGGBB pixels
    // (rows top first) into window; a windowed backend shows it there.
    virtual void OnFramePresented(HWND window, UINT width, UINT height, const DWORD* argb) {
        (void)window, (void)width, (void)height, (void)argb;
    }

    // A context for the Direct3D device that presents into `window` (NULL:
    // no window), made current on return. Every device asks once at creation
    // and owns the answer; Reset keeps it. A windowed backend answers a
    // context whose framebuffer 0 is the window's (Present copies the frame
    // there and swaps) and may then ignore OnFramePresented for that window.
    // Null with *error left empty: this backend gives no context, the device
    // only records its draws and presents its memory (OnFramePresented).
    // Null with *error set: no context can be made (the device is then not
    // available). The default: a headless context for a headless backend,
    // none for any other (contexts of two window-system APIs cannot be
    // current in turn on one thread).
    virtual std::unique_ptr<PlatformGLContext> CreateGLContext(HWND window, std::string* error) {
        (void)window;
        if (!IsHeadless()) return nullptr;
        return PlatformCreateHeadlessGLContext(error);
    }
};

// Longest typed line a backend hands over.
const size_t kPlatformInputLineMax = 1024;

// Installs a backend (not owned; it must outlive its use, also at exit);
// NULL returns to the headless one. The headless backend and the platform
// clock are never torn down, so debugger output and the clock still answer
// from static destructors at exit.
void PlatformSetBackend(PlatformBackend* backend);
// The backend in use.
PlatformBackend* PlatformGetBackend();

// The main window the unattended end closes (NULL when none lives).
HWND PlatformGetMainWindow();

// --- Outside events (what the user or the desktop would do) ---
// Activates window's top-level window, as a click on it would.
void PlatformActivateWindow(HWND window);
// The user switches to another program: the active window gets
// WM_ACTIVATE WA_INACTIVE and no window of the program stays active.
void PlatformDeactivateApp();
// Resizes window so its client area is width x height (WM_SIZE follows);
// 0 x 0 is allowed.
void PlatformSetClientSize(HWND window, int width, int height);

// From now on SIGINT and SIGTERM end the run as closing the main window would:
// the next PeekMessageA posts WM_CLOSE to it (once a main window lives). A
// second signal ends the process at once, as it would have without this.
void PlatformCloseOnSignals();
// Why the platform itself last asked the main window to close, as a short
// text ("frame limit reached (600 frames)", "time limit reached (2.5 s)",
// "signal SIGINT"); null when it never did.
const char* PlatformGetCloseReason();
// True when KS_HEADLESS_FRAMES or KS_HEADLESS_SECONDS held a value that was
// refused (the run would have no limit).
bool PlatformHeadlessLimitRefused();

// --- Headless backend settings (they also apply while another backend is
// installed, and take effect on its next use) ---
// Screen size of the headless display (and its starting mode).
void PlatformSetScreenSize(LONG width, LONG height);
// The control a modal dialog of resourceId is answered with.
void PlatformSetDialogChoice(int resourceId, int controlId);
// A script a modal dialog runs before its choice is clicked:
// PlatformSetDialogScript, in platform/dialog_script.h.
// Forgets every dialog choice and script.
void PlatformClearDialogScripts();
// The answer of the next message boxes (0: each box's default button).
void PlatformSetMessageBoxAnswer(int answer);
// Where the headless backend reads typed lines: a file descriptor it polls
// (-1: none). By default standard input, when it is a terminal or a pipe.
void PlatformSetInputStream(int fd);
// Posts WM_CLOSE to the main window after frames idle passes or seconds
// seconds, whichever comes first (0 disables that limit); counts restart.
void PlatformSetUnattendedEnd(long frames, double seconds);
// Idle passes counted so far.
long PlatformGetIdlePassCount();
// The frame clock of a headless run (PlatformChooseBackend installs it when
// the run stays headless): from now on the platform clock is a
// PlatformFrameClock that every idle pass advances by one frame's step
// (KS_HEADLESS_STEP) and Sleep advances instead of waiting. Game time then
// comes from the frames alone, and a run takes as long as the machine needs.
// The seconds limit counts on it from here. Once per process; kept to its end.
void PlatformUseFrameClock();
// The step PlatformUseFrameClock's clock takes per frame, in seconds.
double PlatformGetFrameStep();

// --- Test support ---
// Returns the stand-in to its starting state: destroys every window,
// empties the queue and the clipboard, forgets program classes, dialog
// templates, scripts and answers, restores the display mode, the cursor
// count, activation and focus, and the headless backend. Named mutexes and
// installed clocks are kept.
void PlatformReset();
