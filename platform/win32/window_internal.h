// Internal state of the window manager of the Windows stand-in: the window
// records, the classes, activation, focus and the message queue. Shared by
// the window, dialog and control sources; not part of the public headers.
#pragma once
#include "platform/win32.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ks_win {

enum class Kind { Plain, Desktop, Static, Button, Edit, ComboBox, ListView };

struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    Kind kind = Kind::Plain;
    bool builtIn = false;
};

struct EditState {
    UINT limit = 30000;
    DWORD selStart = 0;
    DWORD selEnd = 0;
    int firstLine = 0;  // first visible line (multi-line)
    int firstChar = 0;  // first visible character (horizontal scroll)
};

struct ComboItem {
    std::string text;
    LPARAM data = 0;
};

struct ListRow {
    std::vector<std::string> texts;  // [0] the item, [n] sub-item n
    LPARAM param = 0;
};

struct ListColumn {
    std::string text;
    int width = 0;
    int fmt = 0;
};

struct DialogState {
    DLGPROC proc = nullptr;
    LONG_PTR msgResult = 0;
    LONG_PTR user = 0;
    int resourceId = -1;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> cls;
    std::string text;
    DWORD style = 0;  // without WS_VISIBLE and WS_MINIMIZE, kept in the flags below
    DWORD exStyle = 0;
    RECT rect = {0, 0, 0, 0};  // screen pixels (top level) or parent client pixels (children)
    HWND parent = nullptr;     // WS_CHILD windows
    HWND owner = nullptr;      // popups and overlapped windows
    HMENU menu = nullptr;
    int id = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;
    bool visible = false;
    bool minimized = false;
    bool enabled = true;
    bool destroying = false;
    Kind kind = Kind::Plain;
    // Control contents.
    int check = BST_UNCHECKED;
    HANDLE image = nullptr;
    EditState edit;
    std::vector<ComboItem> comboItems;
    int comboSel = -1;
    std::vector<ListRow> listRows;
    std::vector<ListColumn> listColumns;
    int listTop = 0;
    DWORD listExStyle = 0;
    std::unique_ptr<DialogState> dialog;
};

struct State {
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::vector<std::shared_ptr<WindowClass>> classes;
    uintptr_t nextHandle = 0x10000;
    HWND desktop = nullptr;
    HWND active = nullptr;
    HWND focus = nullptr;
    HWND mainWindow = nullptr;
    int cursorCount = 0;
};

// The thread that owns the windows: the first one to use the window manager.
std::thread::id WindowThread();
// The window manager's state, set up on first use.
State& GetState();
// The record of a live window, or null (sets ERROR_INVALID_WINDOW_HANDLE).
Window* Find(HWND window);
// Like Find, without touching the last error.
Window* Peek(HWND window);
std::shared_ptr<WindowClass> FindClass(const char* name);
// Case-insensitive comparison of class names.
bool SameName(const std::string& a, const char* b);

// Frame thickness of a style: left, top, right, bottom insets.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu);
// Client width and height of a window (0 x 0 while minimised).
void ClientSize(const Window& w, int* width, int* height);
// Screen position of a window's client origin.
POINT ClientOrigin(const Window& w);
// A window's client origin in its parent's client coordinates (on the screen
// for a top-level window): what WM_MOVE reports.
POINT LocalClientOrigin(const Window& w);
// The top-level window of w (itself when not a child).
HWND TopLevel(HWND window);
// True when ancestor is window or one of its parents.
bool IsSelfOrDescendant(HWND ancestor, HWND window);

// Creates a window; dialog state (when given) is attached before the
// window's first message.
HWND CreateWindowInternal(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param,
                          std::unique_ptr<DialogState> dialog);
// Moves/sizes a window's rectangle and sends WM_MOVE/WM_SIZE for what changed.
void SetWindowRectInternal(HWND window, const RECT& rect);
// Sends the WM_ACTIVATE pair and makes window (a top-level window or null) active.
void Activate(HWND window, WORD how);
// When w is the active window, activates its owner when that can take it,
// else leaves no window active.
void PassActivationOn(Window& w);

// The message queue.
bool QueueTake(MSG* msg, HWND window, UINT filterMin, UINT filterMax, bool remove);
// Posts WM_CLOSE to the main window when SIGINT or SIGTERM came since the last
// look (see PlatformCloseOnSignals); backend.cpp.
void PostCloseForSignal();
void QueuePurge(HWND window);
void QueueClear();
// Takes every key message (WM_KEYDOWN, WM_KEYUP and their WM_SYS forms) of
// virtualKey out of the queue; true when a key-down was among them. A
// movie's break key is taken so, and nobody else sees it.
bool QueueTakeKey(WPARAM virtualKey);

// Built-in control procedures.
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);

// Copies text into a caller buffer of maxCount bytes; returns the length copied.
int CopyOut(const std::string& text, LPSTR buffer, int maxCount);

// Resets the pieces kept outside the window state.
void ResetClipboard();
void ResetDialogs();
void ResetDisplay();

// Key codes and messages the stand-in itself reacts to (the full lists are
// in win32_input.h).
constexpr UINT kKeyDown = 0x0100;
constexpr UINT kChar = 0x0102;
constexpr WPARAM kVkBack = 0x08;
constexpr WPARAM kVkTab = 0x09;
constexpr WPARAM kVkReturn = 0x0D;
constexpr WPARAM kVkEscape = 0x1B;

}  // namespace ks_win

namespace ks_win {
// Dialog helpers for the backends.
// True once EndDialog was called for dialog or it no longer exists.
bool DialogEnded(HWND dialog);
// Ends dialog with result without asking its procedure.
void ForceEndDialog(HWND dialog, INT_PTR result);
// Id of the dialog's default push button, 0 when it has none.
int DefaultButtonId(HWND dialog);
}  // namespace ks_win
