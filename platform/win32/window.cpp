// Creating and destroying windows, the default procedure, window values
// and window text.
#include "window_internal.h"

#include <cstring>

namespace ks_win {

namespace {

// CreateWindowInternal lets such a window become the main window when no live one holds that
// place.
bool IsMainWindowCandidate(const Window& w) {
    return !(w.style & WS_CHILD) && !w.owner && !w.dialog && !w.cls->builtIn;
}

// The place of a T at `index` in the window's extra bytes, or null (with
// ERROR_INVALID_INDEX) when it does not fit there.
template <class T>
uint8_t* ExtraAt(Window& w, int index) {
    // The sign is tested first because a negative index would turn into a huge size_t. With 8
    // extra bytes and a 4-byte T, index 4 fits (4 + 4 = 8) and index 5 does not.
    if (index >= 0 && static_cast<size_t>(index) + sizeof(T) <= w.extra.size())
        return &w.extra[static_cast<size_t>(index)];
    SetLastError(ERROR_INVALID_INDEX);
    return nullptr;
}

// Answers 0 when the value does not fit, so only the last error tells that from a stored 0. The
// copy goes through memcpy because a caller may pick an unaligned index.
template <class T>
T ReadExtra(Window& w, int index) {
    T v = 0;
    if (const uint8_t* at = ExtraAt<T>(w, index)) std::memcpy(&v, at, sizeof v);
    return v;
}

// Writes value into the extra bytes; answers `old`, or 0 when it does not fit.
template <class T>
T WriteExtra(Window& w, int index, T value, T old) {
    uint8_t* at = ExtraAt<T>(w, index);
    if (!at) return 0;
    std::memcpy(at, &value, sizeof value);
    return old;
}

}  // namespace

HWND CreateWindowInternal(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param,
                          std::unique_ptr<DialogState> dialog) {
    State& s = GetState();
    std::shared_ptr<WindowClass> cls = FindClass(className);
    if (!cls || cls->kind == Kind::Desktop) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // A null parent is fine for a top-level window; only a handle that names no live window is
    // refused here.
    if (parent && !Peek(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if ((style & WS_CHILD) && !parent) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A default x discards the given y as well, and a default width discards the height.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;

    auto w = std::make_unique<Window>();
    // Handles count up and are not handed out again here, so a handle kept after its window is
    // gone does not come to mean a newer window.
    w->handle = reinterpret_cast<HWND>(s.nextHandle);
    s.nextHandle += 2;
    w->cls = cls;
    w->kind = cls->kind;
    // A name may be an integer resource id in pointer form; reading that as a string would follow
    // a bogus address.
    w->text = windowName && !IS_INTRESOURCE(windowName) ? windowName : "";
    // Visibility and minimising live in the flags of Window. A requested WS_VISIBLE is honoured by
    // the ShowWindow call at the end, once the creation messages have been handled.
    w->style = style & ~(WS_VISIBLE | WS_MINIMIZE);
    w->exStyle = exStyle;
    w->rect = {x, y, x + width, y + height};
    // The menu argument has two meanings: a child window takes it as its control id, any other
    // window as its menu.
    if (style & WS_CHILD) {
        w->parent = parent;
        w->id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
    } else {
        // An owner is a top-level window, so a control passed as parent stands for the window that
        // contains it.
        w->owner = parent ? TopLevel(parent) : nullptr;
        w->menu = menu;
    }
    w->proc = cls->proc;
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(cls->wndExtra > 0 ? cls->wndExtra : 0), 0);
    w->enabled = !(style & WS_DISABLED);
    w->dialog = std::move(dialog);
    if (w->kind == Kind::Edit) w->edit.limit = (style & ES_MULTILINE) ? 0xFFFFFFFFu : 30000u;
    // The handle and the candidate test are taken now because w is empty after the move into the
    // map.
    HWND handle = w->handle;
    const bool candidate = IsMainWindowCandidate(*w);
    // The record must be in the map before the first message: DefWindowProcA answers 0 for a
    // window it cannot find, and a 0 from WM_NCCREATE fails the creation.
    s.windows[handle] = std::move(w);

    CREATESTRUCTA cs;
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cy = height;
    cs.cx = width;
    cs.y = y;
    cs.x = x;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    // WM_NCCREATE refuses with 0 and WM_CREATE with -1; after a refused WM_NCCREATE, WM_CREATE is
    // not sent. The last error is set after DestroyWindow, since the handlers that run there may
    // change it.
    if (!SendMessageA(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        SendMessageA(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(handle);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Handlers may destroy the window during any of these messages, which frees the record. It is
    // therefore looked up again after each send rather than kept in a pointer.
    Window* created = Peek(handle);
    if (!created) return nullptr;
    int cw = 0, ch = 0;
    ClientSize(*created, &cw, &ch);
    SendMessageA(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
    if ((created = Peek(handle)) == nullptr) return nullptr;
    POINT origin = LocalClientOrigin(*created);
    SendMessageA(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    if (!Peek(handle)) return nullptr;
    // The first candidate to get through its creation messages becomes the main window, and a
    // later one takes over only when that one is gone. Doing this here keeps a refused window from
    // being recorded.
    if (candidate && !Peek(s.mainWindow)) s.mainWindow = handle;
    PlatformGetBackend()->OnWindowCreated(handle);
    if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
    return handle;
}

}  // namespace ks_win

using namespace ks_win;

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowInternal(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                                param, nullptr);
}

// Hides the window, hands activation on, destroys the owned windows, then sends WM_DESTROY,
// destroys the children and sends WM_NCDESTROY. The record stays in the map until the end so that
// handlers can still use the handle.
BOOL DestroyWindow(HWND window) {
    State& s = GetState();
    Window* w = Find(window);
    if (!w || w->kind == Kind::Desktop) return FALSE;
    // A handler may call DestroyWindow again for the same window; the flag ends that nested call
    // at once instead of starting the teardown over.
    if (w->destroying) return TRUE;
    w->destroying = true;

    if (w->visible) ShowWindow(window, SW_HIDE);  // passes activation on
    // Covers a window that is active without being visible, for which the ShowWindow call above is
    // skipped.
    if (Window* still = Peek(window)) PassActivationOn(*still);

    // Owned windows first, then the window, then its children.
    std::vector<HWND> owned, children;
    // The handles are gathered first because each DestroyWindow erases from s.windows, which would
    // break an iteration in progress. A gathered window that a handler has already destroyed
    // merely makes its call return FALSE.
    for (auto& it : s.windows) {
        if (it.second->owner == window) owned.push_back(it.first);
        if (it.second->parent == window && (it.second->style & WS_CHILD)) children.push_back(it.first);
    }
    for (HWND h : owned) DestroyWindow(h);
    // The children still exist during WM_DESTROY, so a handler can read its controls one last
    // time; by WM_NCDESTROY they have been destroyed.
    if (Peek(window)) SendMessageA(window, WM_DESTROY, 0, 0);
    for (HWND h : children) DestroyWindow(h);
    if (Peek(window)) SendMessageA(window, WM_NCDESTROY, 0, 0);

    if (Window* dead = Peek(window)) {
        if (dead->dialog) dead->dialog->ended = true;
    }
    // The focus is dropped without WM_KILLFOCUS, and before the erase, while the record can still
    // be looked up.
    if (s.focus && IsSelfOrDescendant(window, s.focus)) s.focus = nullptr;
    if (s.focus == window) s.focus = nullptr;
    if (s.mainWindow == window) s.mainWindow = nullptr;
    QueuePurge(window);
    PlatformGetBackend()->OnWindowDestroyed(window);
    // Frees the Window along with its dialog state, so a Window pointer held by a caller further
    // up is dead from here on.
    s.windows.erase(window);
    return TRUE;
}

BOOL IsWindow(HWND window) { return Peek(window) != nullptr ? TRUE : FALSE; }

// The fallback for messages a window procedure does not handle. The default answer of 0 counts as
// success for WM_CREATE, while WM_NCCREATE needs its own TRUE or no window using this default
// could be created.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Peek(window);
    if (!w) return 0;
    switch (message) {
        case WM_NCCREATE: return TRUE;
        // w may be freed by this call, so nothing may touch it afterwards.
        case WM_CLOSE: DestroyWindow(window); return 0;
        case WM_SETTEXT:
            w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            PlatformGetBackend()->OnWindowChanged(window);
            return TRUE;
        case WM_GETTEXT: return CopyOut(w->text, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
        default: return 0;
    }
    (void)wParam;
}

// Calls the procedure directly rather than through the window's own proc, so a replacement
// procedure can pass messages to the one it replaced without being called again itself.
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!procedure) return 0;
    return procedure(window, message, wParam, lParam);
}

LONG GetWindowLongA(HWND window, int index) {
    Window* w = Find(window);
    if (!w) return 0;
    switch (index) {
        case GWL_STYLE:
            // The style is put together from the stored bits and the live flags, so a window that
            // has been shown reports WS_VISIBLE although w->style does not hold it.
            return static_cast<LONG>(w->style | (w->visible ? WS_VISIBLE : 0) | (w->minimized ? WS_MINIMIZE : 0) |
                                     (w->enabled ? 0 : WS_DISABLED));
        case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
        case GWL_ID: return w->id;
        default: break;
    }
    // Any other index is taken as an offset into the extra bytes; an unknown negative one gives 0
    // with ERROR_INVALID_INDEX.
    return ReadExtra<LONG>(*w, index);
}

LONG SetWindowLongA(HWND window, int index, LONG value) {
    Window* w = Find(window);
    if (!w) return 0;
    // The old value is read before anything is written, because each successful path returns it.
    LONG old = GetWindowLongA(window, index);
    switch (index) {
        case GWL_STYLE:
            // These three bits are ignored in the new value, so a style change cannot show,
            // minimise or disable a window; ShowWindow and EnableWindow do that.
            w->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_MINIMIZE | WS_DISABLED);
            PlatformGetBackend()->OnWindowChanged(window);
            return old;
        case GWL_EXSTYLE:
            w->exStyle = static_cast<DWORD>(value);
            PlatformGetBackend()->OnWindowChanged(window);
            return old;
        case GWL_ID: w->id = value; return old;
        default: break;
    }
    return WriteExtra<LONG>(*w, index, value, old);
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    Window* w = Find(window);
    if (!w) return 0;
    // The dialog indices are small offsets that would also be valid in the extra bytes. Testing
    // them first makes them mean the dialog's own values on a dialog and plain extra bytes on any
    // other window.
    if (w->dialog) {
        if (index == DWLP_MSGRESULT) return w->dialog->msgResult;
        if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dialog->proc);
        if (index == DWLP_USER) return w->dialog->user;
    }
    switch (index) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
        case GWLP_USERDATA: return w->userData;
        case GWL_STYLE:
        case GWL_EXSTYLE:
        // These values are LONGs, so the narrower getter serves both functions and the style is
        // assembled in one place.
        case GWL_ID: return GetWindowLongA(window, index);
        default: break;
    }
    return ReadExtra<LONG_PTR>(*w, index);
}

// Follows the same order as GetWindowLongPtrA: dialog values, then named fields, then extra bytes.
// The two must stay in step, or the old value returned would come from a different place than the
// one written.
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    Window* w = Find(window);
    if (!w) return 0;
    LONG_PTR old = GetWindowLongPtrA(window, index);
    if (w->dialog) {
        if (index == DWLP_MSGRESULT) {
            w->dialog->msgResult = value;
            return old;
        }
        if (index == DWLP_DLGPROC) {
            w->dialog->proc = reinterpret_cast<DLGPROC>(value);
            return old;
        }
        if (index == DWLP_USER) {
            w->dialog->user = value;
            return old;
        }
    }
    switch (index) {
        case GWLP_WNDPROC:
            // A null procedure is refused and the current one stays in place.
            if (!value) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); return old;
        case GWLP_HWNDPARENT:
            // Only an owner can be changed this way; for a child the call changes nothing and
            // still returns the parent. The handle is stored unchecked, and PassActivationOn looks
            // it up with Peek before using it.
            if (!(w->style & WS_CHILD)) w->owner = reinterpret_cast<HWND>(value);
            return old;
        case GWLP_USERDATA: w->userData = value; return old;
        case GWL_STYLE:
        case GWL_EXSTYLE:
        case GWL_ID: return SetWindowLongA(window, index, static_cast<LONG>(value));
        default: break;
    }
    return WriteExtra<LONG_PTR>(*w, index, value, old);
}

// The text travels as WM_SETTEXT, so the window's procedure may handle it in its own way;
// DefWindowProcA stores it in the record. Null text is sent as an empty string.
BOOL SetWindowTextA(HWND window, LPCSTR text) {
    if (!Find(window)) return FALSE;
    return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND window, LPSTR text, int maxCount) {
    // The buffer is emptied first, so a caller that ignores the result reads an empty string, not
    // leftovers, when the window does not exist.
    if (text && maxCount > 0) text[0] = '\0';
    if (!Find(window)) return 0;
    return static_cast<int>(
        SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthA(HWND window) {
    if (!Find(window)) return 0;
    return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}

// A child never reports a menu, since that argument was its control id at creation.
HMENU GetMenu(HWND window) {
    Window* w = Find(window);
    return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

HWND GetParent(HWND window) {
    Window* w = Find(window);
    if (!w) return nullptr;
    return (w->style & WS_CHILD) ? w->parent : w->owner;
}

// Only GW_OWNER is answered. Other relations give null without setting an error, so null does not
// prove that no such window exists.
HWND GetWindow(HWND window, UINT relation) {
    Window* w = Find(window);
    if (!w) return nullptr;
    if (relation == GW_OWNER) return (w->style & WS_CHILD) ? nullptr : w->owner;
    return nullptr;
}

HWND GetDesktopWindow() { return GetState().desktop; }

BOOL IsWindowEnabled(HWND window) {
    Window* w = Find(window);
    return w && w->enabled ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    Window* w = Find(window);
    if (!w) return FALSE;
    // The result is the state before the call: TRUE means the window was disabled, so a first
    // disabling returns FALSE.
    const BOOL wasDisabled = w->enabled ? FALSE : TRUE;
    w->enabled = enable != FALSE;
    // Disabling the active window leaves no window active, and enabling it again does not bring
    // activation back; the caller has to activate it.
    if (!w->enabled && GetState().active == window) Activate(nullptr, WA_INACTIVE);
    return wasDisabled;
}
