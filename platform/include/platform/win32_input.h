// Keyboard and mouse of the Windows stand-in.
//
// The stand-in keeps the state a desktop would: which keys are down (for
// GetKeyState) and where the system cursor stands in screen pixels (for
// SetCursorPos / GetCursorPos). A backend, or a test, feeds key changes in
// with PlatformSetKeyDown; the keyboard and mouse messages themselves are
// posted to the window like any other message (PostMessageA), with the
// parameters packed as below.
//
// Message parameters:
//   WM_KEYDOWN / WM_KEYUP   wParam virtual-key code
//   WM_CHAR                 wParam character (low byte for 8-bit texts)
//   WM_xBUTTONDOWN / UP     lParam client x (low word) and y (high word)
//   WM_MOUSEMOVE            lParam client x and y, signed 16-bit words
//   WM_MOUSEWHEEL           signed high word of wParam: the wheel delta,
//                           WHEEL_DELTA per step, positive away from the user
#pragma once
#include "platform/wintypes.h"
#include "platform/win32_window.h"

#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_RBUTTONDBLCLK 0x0206u
#define WM_MBUTTONDOWN 0x0207u
#define WM_MBUTTONUP 0x0208u
#define WM_MBUTTONDBLCLK 0x0209u
#define WM_MOUSEWHEEL 0x020Au
#define WM_XBUTTONDOWN 0x020Bu
#define WM_XBUTTONUP 0x020Cu

#define WHEEL_DELTA 120
#define GET_WHEEL_DELTA_WPARAM(wp) ((short)HIWORD(wp))

// Virtual-key codes the game names.
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_XBUTTON1 0x05
#define VK_XBUTTON2 0x06
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
#define VK_SLEEP 0x5F
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F10 0x79
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE

// The key's state: the high bit (the result is negative) while it is down,
// the low bit toggles with every press.
SHORT GetKeyState(int virtualKey);
// Moves the system cursor to a screen point. Always TRUE.
BOOL SetCursorPos(int x, int y);
// Confines the system cursor to a screen rectangle (the game's client area
// while it plays), or frees it with null. Always TRUE. A desktop backend
// reads the mouse as motion only while the cursor is hidden and confined:
// a game that re-centres the cursor after every move sees every move,
// however far; a free cursor follows the system pointer's position (a
// tablet, a remote desktop, a pointer moved by a program).
BOOL ClipCursor(const RECT* rect);
// The rectangle the cursor is confined to (the whole screen when free).
BOOL GetClipCursor(LPRECT rect);
// Stand-in control: true while ClipCursor holds a rectangle.
bool PlatformCursorClipped();
// The system cursor's screen point.
BOOL GetCursorPos(LPPOINT point);
// Turns a point in the window's client area into screen pixels; FALSE for
// an unknown window.
BOOL ClientToScreen(HWND window, LPPOINT point);

// Stand-in control: a key goes down or up (backends and tests).
void PlatformSetKeyDown(int virtualKey, BOOL down);
// Stand-in control: every key up, toggles off, cursor at (0, 0).
void PlatformResetInput();
