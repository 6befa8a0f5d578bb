// Showing, hiding, minimising, moving and sizing windows; activation and
// the keyboard focus.
#include "window_internal.h"

namespace ks_win {

// Stores the new rectangle first and then reports what changed, so handlers see the window already
// in its new place. Moving {0, 0, 100, 100} to {10, 0, 110, 100} sends WM_MOVE alone, because the
// client size stays the same.
void SetWindowRectInternal(HWND window, const RECT& rect) {
    Window* w = Peek(window);
    if (!w) return;
    const RECT old = w->rect;
    int oldW = 0, oldH = 0;
    // Sizes are compared by client area, which is 0 x 0 before and after for a minimised window;
    // its rectangle can change without a WM_SIZE.
    ClientSize(*w, &oldW, &oldH);
    w->rect = rect;
    const bool moved = old.left != rect.left || old.top != rect.top;
    int cw = 0, ch = 0;
    ClientSize(*w, &cw, &ch);
    const bool sized = cw != oldW || ch != oldH;
    PlatformGetBackend()->OnWindowChanged(window);
    if (moved) {
        POINT origin = LocalClientOrigin(*w);
        SendMessageA(window, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    }
    // The WM_MOVE handler may have destroyed or minimised the window, so both are checked again
    // before the size is sent.
    if (sized && (w = Peek(window)) != nullptr && !w->minimized)
        SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
}

// Does not check whether the window may become active; callers test that it is enabled and visible
// as they need. Activating the window that is already active sends nothing.
void Activate(HWND window, WORD how) {
    State& s = GetState();
    HWND old = s.active;
    if (old == window) return;
    // Set before either message, so a handler that asks for the active window gets the new one,
    // and a nested Activate works from the current state.
    s.active = window;
    if (Window* o = Peek(old))
        SendMessageA(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, o->minimized ? 1 : 0), reinterpret_cast<LPARAM>(window));
    if (Window* n = Peek(window))
        if (s.active == window)
            SendMessageA(window, WM_ACTIVATE, MAKEWPARAM(how, n->minimized ? 1 : 0),
                         reinterpret_cast<LPARAM>(Peek(old) ? old : nullptr));
}

// Activation leaves a hidden, minimised or destroyed window for its owner
// when the owner can take it, else no window is active.
void PassActivationOn(Window& w) {
    State& s = GetState();
    if (s.active != w.handle) return;
    Window* owner = Peek(w.owner);
    // The destroying test keeps activation from going to an owner that is itself on its way out
    // and is just destroying the windows it owns.
    if (owner && owner->visible && !owner->minimized && owner->enabled && !owner->destroying)
        Activate(owner->handle, WA_ACTIVE);
    else
        Activate(nullptr, WA_INACTIVE);
}

namespace {

// SW_SHOWNA and the minimising commands are among those that answer false, so they leave
// activation where it is.
bool Activates(int command) {
    switch (command) {
        case SW_SHOWNORMAL:
        case SW_SHOWMAXIMIZED:
        case SW_SHOW:
        case SW_RESTORE:
        case SW_SHOWDEFAULT: return true;
        default: return false;
    }
}

}  // namespace

}  // namespace ks_win

using namespace ks_win;

// Returns whether the window was visible before, not whether the call worked. Each message may
// destroy the window, so the record is looked up again after each before its fields are touched.
BOOL ShowWindow(HWND window, int command) {
    Window* w = Find(window);
    if (!w || w->kind == Kind::Desktop) return FALSE;
    const BOOL wasVisible = w->visible ? TRUE : FALSE;
    const bool topLevel = !(w->style & WS_CHILD);

    if (command == SW_HIDE) {
        if (!w->visible) return wasVisible;
        // Sent while the window still counts as visible, so the handler sees the state before the
        // change; showing below keeps the same order.
        SendMessageA(window, WM_SHOWWINDOW, FALSE, 0);
        if (!(w = Peek(window))) return wasVisible;
        w->visible = false;
        PlatformGetBackend()->OnWindowChanged(window);
        if (topLevel) PassActivationOn(*w);
        return wasVisible;
    }

    const bool minimize = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE;
    // SW_SHOW is left out, so a minimised window shown with it stays minimised. SW_SHOWMAXIMIZED
    // is handled as a plain restore, without changing the rectangle.
    const bool restore =
        command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_SHOWDEFAULT || command == SW_SHOWMAXIMIZED;
    if (!w->visible) {
        SendMessageA(window, WM_SHOWWINDOW, TRUE, 0);
        if (!(w = Peek(window))) return wasVisible;
        w->visible = true;
    }
    if (minimize && !w->minimized) {
        w->minimized = true;
        SendMessageA(window, WM_SIZE, SIZE_MINIMIZED, 0);
        if (!(w = Peek(window))) return wasVisible;
    } else if (restore && w->minimized) {
        // The flag must be cleared before ClientSize is asked, or WM_SIZE would report 0 x 0.
        w->minimized = false;
        int cw = 0, ch = 0;
        ClientSize(*w, &cw, &ch);
        SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
        if (!(w = Peek(window))) return wasVisible;
    }
    PlatformGetBackend()->OnWindowChanged(window);
    if (topLevel) {
        // Tested before the command, so SW_SHOW on a window that stays minimised gives activation
        // away instead of taking it.
        if (w->minimized)
            PassActivationOn(*w);
        else if (Activates(command) && w->enabled)
            Activate(window, WA_ACTIVE);
    }
    return wasVisible;
}

BOOL UpdateWindow(HWND window) { return Find(window) ? TRUE : FALSE; }

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    Window* w = Find(window);
    if (!w || w->kind == Kind::Desktop) return FALSE;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    ks_win::SetWindowRectInternal(window, RECT{x, y, x + width, y + height});
    return TRUE;
}

// The window to insert after is ignored. Position is applied before size: {10, 10, 110, 60} with x
// 50, y 20, cx 200 and cy 80 becomes {50, 20, 150, 70} and then {50, 20, 250, 100}.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
    Window* w = Find(window);
    if (!w || w->kind == Kind::Desktop) return FALSE;
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
        const LONG width = r.right - r.left, height = r.bottom - r.top;
        r = RECT{x, y, x + width, y + height};
    }
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + (cx > 0 ? cx : 0);
        r.bottom = r.top + (cy > 0 ? cy : 0);
    }
    ks_win::SetWindowRectInternal(window, r);
    // SW_SHOWNA is not in the list of Activates, so SWP_NOACTIVATE shows the window without
    // activating it.
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    Window* w = Find(window);
    if (!w || !rect) return FALSE;
    if (w->kind == Kind::Desktop) {
        int cw = 0, ch = 0;
        ClientSize(*w, &cw, &ch);
        *rect = RECT{0, 0, cw, ch};
        return TRUE;
    }
    RECT r = w->rect;
    // A child's rectangle is relative to its parent's client area, so the parent's client origin
    // is added: left 5 under an origin at 100 gives 105 on the screen.
    if (w->style & WS_CHILD) {
        if (Window* p = Peek(w->parent)) {
            POINT po = ClientOrigin(*p);
            r.left += po.x;
            r.right += po.x;
            r.top += po.y;
            r.bottom += po.y;
        }
    }
    *rect = r;
    return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    Window* w = Find(window);
    if (!w || !rect) return FALSE;
    int cw = 0, ch = 0;
    ClientSize(*w, &cw, &ch);
    *rect = RECT{0, 0, cw, ch};
    return TRUE;
}

// Grows a wanted client rectangle to the window rectangle around it. With insets of 3, 22, 3 and
// 3, {0, 0, 640, 480} becomes {-3, -22, 643, 483}.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT in = FrameInsets(style, exStyle, menu != FALSE);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

// A window counts as visible only when it and each parent up to the top level are shown, so a
// control in a hidden window gives FALSE although its own flag is set.
BOOL IsWindowVisible(HWND window) {
    Window* w = Peek(window);
    while (w) {
        if (!w->visible) return FALSE;
        if (!(w->style & WS_CHILD)) return TRUE;
        w = Peek(w->parent);
    }
    return FALSE;
}

BOOL IsIconic(HWND window) {
    Window* w = Peek(window);
    return w && w->minimized ? TRUE : FALSE;
}

HWND SetActiveWindow(HWND window) {
    State& s = GetState();
    HWND previous = s.active;
    HWND top = TopLevel(window);
    if (!top) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Window* w = Peek(top);
    // The desktop and disabled windows cannot be activated; null comes back and the active window
    // stays as it is.
    if (w->kind == Kind::Desktop || !w->enabled) return nullptr;
    Activate(top, WA_ACTIVE);
    return previous;
}

HWND GetActiveWindow() { return GetState().active; }

BOOL SetForegroundWindow(HWND window) {
    if (!Find(window)) return FALSE;
    SetActiveWindow(window);
    // SetActiveWindow returns the previous window, which can be null on success too, so the
    // outcome is read from the state.
    return GetState().active == TopLevel(window) ? TRUE : FALSE;
}

HWND GetForegroundWindow() { return GetState().active; }

HWND SetFocus(HWND window) {
    State& s = GetState();
    HWND previous = s.focus;
    if (window && !Find(window)) return nullptr;
    if (window == previous) return previous;
    if (window) {
        HWND top = TopLevel(window);
        Window* t = Peek(top);
        // Activation comes first, so a focus change made by a WM_ACTIVATE handler is overridden by
        // the window asked for here. A hidden or minimised top-level window is not activated, yet
        // its child still gets the focus.
        if (t && t->visible && !t->minimized && s.active != top) Activate(top, WA_ACTIVE);
    }
    s.focus = window;
    if (Peek(previous)) SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    // The WM_KILLFOCUS handler may have destroyed the window or moved the focus on; telling it
    // then that it has the focus would be wrong.
    if (window && Peek(window) && s.focus == window)
        SendMessageA(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(Peek(previous) ? previous : nullptr), 0);
    return Peek(previous) ? previous : nullptr;
}

HWND GetFocus() { return GetState().focus; }
