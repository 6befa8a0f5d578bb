// The desktop backend: a real window, keyboard, mouse, display modes and
// dialogs through SDL2, with Dear ImGui drawing the stand-in's dialogs.
//
// Choosing. PlatformChooseBackend (called once by the program's entry)
// installs the desktop backend when KS_BACKEND=sdl, or when KS_BACKEND is
// unset and DISPLAY or WAYLAND_DISPLAY is set; KS_BACKEND=headless (and any
// failure to open the display or an OpenGL context) keeps the headless
// backend, with a one-line reason on standard error, and installs the
// headless frame clock (PlatformUseFrameClock). Nothing else installs
// it: test programs stay headless unless they ask.
//
// What the desktop backend mirrors:
// - the main window (see PlatformGetMainWindow) is an SDL window of the
//   same title, client size and position, shown, hidden, minimised and
//   restored with it; closing it posts WM_CLOSE; focus changes activate or
//   deactivate the program (WM_ACTIVATE); a person's resize or move is fed
//   back (WM_SIZE, WM_MOVE);
// - keys become WM_KEYDOWN / WM_KEYUP (WM_SYSKEYDOWN / WM_SYSKEYUP with Alt
//   and for F10) to the focus window, with the scan code, extended bit,
//   repeat and transition bits in lParam, and the key state for
//   GetKeyState; TranslateMessage makes the characters as it always does;
// - the mouse: WM_MOUSEMOVE, buttons and WM_MOUSEWHEEL; while the program is
//   active with the cursor hidden the mouse is relative (the cursor cannot
//   leave the window) and each motion moves the stand-in's cursor by the
//   motion, so a game that re-centres the cursor reads the motion;
// - display modes come from SDL's list (also the Direct3D stand-in's mode
//   list); a full-screen mode change puts the main window full screen in
//   that mode; the desktop mode comes back on RestoreDisplayMode, at exit,
//   and on SIGINT, SIGTERM and crashes;
// - modal dialogs and shown modeless dialogs get their own SDL window, drawn
//   with Dear ImGui from the dialog's controls (static text, buttons, edit
//   fields, combo boxes, list views); clicks become the controls' own
//   messages (BN_CLICKED, CB_SETCURSEL + CBN_SELCHANGE, focus), keys go to
//   the focus control as messages, and closing the window sends WM_CLOSE;
//   a dialog that does not end on it is ended with -1;
// - message boxes are SDL message boxes (the headless scripted answer, when
//   set, is taken without showing one);
// - each Present of a Direct3D device shows its frame in the device window;
//   with D3DPRESENT_INTERVAL_ONE or DEFAULT it returns at the display's
//   next refresh, as the vertical blank it waits for would let it (at most
//   one frame a refresh, at the refresh rate of the mode in force; 60 Hz
//   when the display does not say), with IMMEDIATE at once
//   (PlatformDesktopPacePresent). The headless backend never waits.
#pragma once
#include "platform/backend.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Installs the backend the environment asks for; returns its name.
const char* PlatformChooseBackend();

// Creates the desktop backend (not installed); null with the reason in
// *error when there is no display or no OpenGL context. At most one lives.
PlatformBackend* PlatformCreateDesktopBackend(std::string* error);
// Destroys a backend made by PlatformCreateDesktopBackend (uninstalling it
// first when installed), restoring the desktop mode.
void PlatformDestroyDesktopBackend(PlatformBackend* backend);

// A key of the Windows keyboard: virtual key, scan code (set 1) and the
// extended-key flag.
struct PlatformKeyCode {
    int virtualKey = 0;
    int scanCode = 0;
    bool extended = false;
};
// Translates an SDL scancode (and keycode, 0 when unknown: letters then
// follow the keyboard's layout) into the Windows key; false for keys
// Windows has no virtual key for.
bool PlatformSdlKeyToWindows(int sdlScancode, int sdlKeycode, PlatformKeyCode* out);

// Called by a Direct3D device after each Present that reached the screen,
// with its presentation interval: while the desktop backend is installed,
// returns at the display's next refresh (ONE, DEFAULT) or at once
// (IMMEDIATE). Without it (headless: no display; tests and replays run on
// game time), returns at once.
void PlatformDesktopPacePresent(UINT presentationInterval);

// --- Test support of the desktop backend (no effect without it) ---
// Runs hook after every frame the backend draws (a modal dialog's loop,
// an idle pass of the main loop); an empty function clears it.
void PlatformDesktopSetFrameHook(std::function<void()> hook);
// The backend's own GL context fails from now on, as a lost context would:
// dialogs are answered as without a display, frames are no longer drawn.
void PlatformDesktopLoseContext();
// The SDL window id mirroring window (0 when none).
uint32_t PlatformDesktopWindowId(HWND window);
// Draws window's SDL window once more and reads it back as 0xAARRGGBB rows,
// top row first. False when the window has no SDL window.
bool PlatformDesktopScreenshot(HWND window, int* width, int* height, std::vector<uint32_t>* argb);
// Presents are paced by `now` (seconds) and `waitUntil` (asked to return
// once `now` has reached the time it is given) instead of the clock; two
// empty functions give the clock back. The refreshes are counted afresh.
void PlatformDesktopSetPresentClock(std::function<double()> now, std::function<void(double)> waitUntil);
// What the display shows in window's SDL window at this moment, read from the
// X server without drawing anything (another window's picture where the last
// swap put it). False when the window has no SDL window or the display is not X11.
bool PlatformDesktopShownPixels(HWND window, int* width, int* height, std::vector<uint32_t>* argb);
