// Windows, window classes and the message queue of the Windows stand-in.
//
// How it works. Every window is a record in a handle table (a stale handle
// is simply not found, so calls on destroyed windows fail cleanly). A window
// has a class (registered by the program, or one of the built-in control
// classes "STATIC", "BUTTON", "EDIT", "COMBOBOX", "SysListView32" and the
// dialog class "#32770"), a window procedure that can be replaced
// (SetWindowLongPtrA with GWLP_WNDPROC), a window rectangle in screen
// pixels, a client rectangle derived from the style's frame, visibility,
// a minimised state, a parent (child windows) or an owner (popups).
//
// SendMessageA calls the window procedure directly. PostMessageA and
// PostQuitMessage append to the one queue of the program; PeekMessageA takes
// from it in order (optionally only one window's messages) and
// DispatchMessageA hands a message to its window's procedure. Messages
// posted to a window are dropped when it is destroyed.
//
// Activation follows the platform: showing a top-level window (SW_SHOW,
// SW_SHOWNORMAL, SW_RESTORE), SetActiveWindow and SetForegroundWindow make
// it the active window; the previous one gets WM_ACTIVATE with WA_INACTIVE
// and the new one WM_ACTIVATE with WA_ACTIVE, each with the other's handle
// in lParam. Hiding or destroying the active window passes activation to
// its owner when that is visible. The user switching to another program is
// an outside event: PlatformDeactivateApp (backend.h).
//
// Sizes: the screen is the backend's (the headless one is 800 x 600).
// The non-client frame is: WS_THICKFRAME 4 pixels each side, otherwise
// WS_BORDER or WS_DLGFRAME 1 pixel; a caption (WS_CAPTION) 20 pixels on
// top; a menu 20 pixels. A minimised window has an empty client rectangle.
//
// One thread: windows belong to the thread that runs the program; only
// PostMessageA and PostQuitMessage may be called from other threads.
#pragma once
#include "platform/wintypes.h"
#include "platform/win32_kernel.h"

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef WORD ATOM;

#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

// Class styles.
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_OWNDC 0x0020u
#define CS_SAVEBITS 0x0800u
#define CS_BYTEALIGNWINDOW 0x2000u

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

// Extended window styles.
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_APPWINDOW 0x00040000L

#define CW_USEDEFAULT ((int)0x80000000)

// Window messages (keyboard and mouse messages are in win32_input.h).
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_ERASEBKGND 0x0014u
#define WM_SHOWWINDOW 0x0018u
#define WM_ACTIVATEAPP 0x001Cu
#define WM_SETFONT 0x0030u
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

// WM_ACTIVATE states (low word of wParam).
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// WM_SIZE kinds (wParam).
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// PeekMessageA options.
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

// ShowWindow commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// SetWindowPos.
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u

// Get/SetWindowLong indexes. 32-bit values only through the *LongA calls;
// procedures, instance and user data are pointer-sized, so they go through
// Get/SetWindowLongPtrA (there is no GWL_WNDPROC on a 64-bit platform).
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)

// System metrics.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17

// Stock objects, system colours, standard cursors and icons.
#define WHITE_BRUSH 0
#define GRAY_BRUSH 2
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IMAGE_BITMAP 0u
#define IMAGE_ICON 1u
#define IMAGE_CURSOR 2u
#define LR_DEFAULTCOLOR 0x0000u
#define LR_DEFAULTSIZE 0x0040u
#define LR_SHARED 0x8000u

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA, *LPWNDCLASSEXA;

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA, *LPWNDCLASSA;

typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

// Window classes. Names compare without regard to case. Registration fails
// (0, ERROR_CLASS_ALREADY_EXISTS) for a name already registered, and
// (0, ERROR_INVALID_PARAMETER) without a name or a procedure.
ATOM RegisterClassExA(const WNDCLASSEXA* wc);
ATOM RegisterClassA(const WNDCLASSA* wc);
// Removes a program class; FALSE when unknown or while windows of it exist.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);

// Creates a window of a registered or built-in class. Sends WM_NCCREATE and
// WM_CREATE (lParam: CREATESTRUCTA*; a WM_CREATE result of -1 destroys the
// window and fails), then WM_SIZE and WM_MOVE, then shows it when WS_VISIBLE.
// For WS_CHILD windows hMenu is the control id and parent the parent window;
// otherwise parent is the owner. NULL with ERROR_CANNOT_FIND_WND_CLASS for
// an unknown class, ERROR_INVALID_WINDOW_HANDLE for a bad parent.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
inline HWND CreateWindowA(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                          HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
// Destroys the window, the windows it owns and its children (WM_DESTROY,
// WM_NCDESTROY to each), drops its posted messages. FALSE for unknown handles.
BOOL DestroyWindow(HWND window);
// TRUE while the handle names a live window.
BOOL IsWindow(HWND window);

// The default processing: WM_CLOSE destroys the window, WM_SETTEXT,
// WM_GETTEXT and WM_GETTEXTLENGTH work on the window text, WM_NCCREATE
// answers TRUE, everything else 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls procedure with the message (used to chain to a replaced procedure).
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The message queue.
// Takes the oldest message for window (NULL: any window and thread
// messages) whose number lies in [filterMin, filterMax] (both 0: any).
// Returns FALSE when there is none. Before looking, lets the backend
// deliver outside events; a PM_REMOVE call that finds the queue empty
// counts as one idle pass of the main loop (backend.h).
BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// Waits for a message (sleeping 1 ms between looks); FALSE for WM_QUIT,
// -1 for a bad window handle.
BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
// For a key-down message of a character key, posts the matching character
// message: letters are upper case while Shift is down (GetKeyState), other
// keys map unshifted. TRUE when posted.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of msg->hwnd; 0 for thread messages and dead windows.
LRESULT DispatchMessageA(const MSG* msg);
// Appends a message for window (NULL: a thread message). FALSE with
// ERROR_INVALID_WINDOW_HANDLE for a dead window. May be called from any
// thread; posts from other threads are checked only when dispatched.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure at once and returns its result; 0 with
// ERROR_INVALID_WINDOW_HANDLE for a dead window.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with the exit code in wParam.
void PostQuitMessage(int exitCode);

// Visibility, placement and state.
// Returns whether the window was visible before. Showing a minimised window
// with SW_RESTORE restores it (WM_SIZE with the client size); SW_MINIMIZE
// and SW_SHOWMINIMIZED minimise it (WM_SIZE with SIZE_MINIMIZED, 0 x 0).
BOOL ShowWindow(HWND window, int command);
// Paints nothing; TRUE for live windows.
BOOL UpdateWindow(HWND window);
// Moves and sizes the window (screen pixels for top-level windows, parent
// client pixels for children); sends WM_MOVE and WM_SIZE when they change.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// Window rectangle in screen pixels.
BOOL GetWindowRect(HWND window, LPRECT rect);
// Client rectangle: (0, 0, width, height); empty while minimised.
BOOL GetClientRect(HWND window, LPRECT rect);
// Adds the frame a window of the style has around the client rectangle.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL IsWindowVisible(HWND window);
BOOL IsIconic(HWND window);
BOOL IsWindowEnabled(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
HMENU GetMenu(HWND window);
HWND GetParent(HWND window);
// The owner (popups) or the parent (children); the top-level window.
HWND GetWindow(HWND window, UINT relation);
#define GW_OWNER 4
// The desktop window: its client rectangle is the screen.
HWND GetDesktopWindow();

// 32-bit window values: GWL_STYLE, GWL_EXSTYLE, GWL_ID, or an offset into
// the class's extra bytes. 0 with ERROR_INVALID_INDEX for other indexes.
LONG GetWindowLongA(HWND window, int index);
// Stores a 32-bit value and returns the previous one. Changing GWL_STYLE
// recomputes the client rectangle from the new frame.
LONG SetWindowLongA(HWND window, int index, LONG value);
// Pointer-sized values: GWLP_WNDPROC, GWLP_HINSTANCE, GWLP_HWNDPARENT,
// GWLP_ID, GWLP_USERDATA, for dialogs DWLP_MSGRESULT/DWLP_DLGPROC/DWLP_USER,
// and the 32-bit indexes above.
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);

// Window text (the caption, or a control's text).
BOOL SetWindowTextA(HWND window, LPCSTR text);
// Copies at most maxCount - 1 characters and a terminator; returns the length copied.
int GetWindowTextA(HWND window, LPSTR text, int maxCount);
int GetWindowTextLengthA(HWND window);

// Activation and focus.
// Makes the top-level window of window the active one (WM_ACTIVATE pair);
// returns the previously active window.
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
// Gives the keyboard focus (WM_KILLFOCUS to the old, WM_SETFOCUS to the new
// window) and activates its top-level window when that is shown and not
// active; returns the previous focus. NULL removes the focus.
HWND SetFocus(HWND window);
HWND GetFocus();

// Screen.
// SM_CXSCREEN/SM_CYSCREEN (and the full-screen client sizes) of the
// backend's display; 0 for other indexes.
int GetSystemMetrics(int index);
// Counts shows (+1) and hides (-1); the cursor shows while the count is
// at least 0. Returns the new count.
int ShowCursor(BOOL show);

// Resources. Icons, cursors and bitmaps are named handles; no pictures are
// kept. Integer ids and the standard cursors always load.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);
HANDLE GetStockObject(int object);
