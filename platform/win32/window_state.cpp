// The window manager's state and the frame geometry.
#include "window_internal.h"

namespace ks_win {

namespace {

// Holds the window manager's single State and answers questions about handles, frames and ancestry
// from it. The State is built on first use, with the built-in classes and a desktop window already
// in it. Lookups go through Peek, and the geometry and ancestry walks climb parent handles only
// while WS_CHILD is set. FrameInsets is the one source of border, caption and menu sizes, so
// client size and client origin stay consistent.
std::shared_ptr<WindowClass> BuiltIn(const char* name, WNDPROC proc, Kind kind) {
    auto c = std::make_shared<WindowClass>();
    c->name = name;
    c->proc = proc;
    c->kind = kind;
    c->builtIn = true;
    if (kind == Kind::Plain) c->wndExtra = DLGWINDOWEXTRA;
    return c;
}

void AddBuiltIns(State& s) {
    s.classes.push_back(BuiltIn(WC_STATICA, StaticProc, Kind::Static));
    s.classes.push_back(BuiltIn(WC_BUTTONA, ButtonProc, Kind::Button));
    s.classes.push_back(BuiltIn(WC_EDITA, EditProc, Kind::Edit));
    s.classes.push_back(BuiltIn(WC_COMBOBOXA, ComboBoxProc, Kind::ComboBox));
    s.classes.push_back(BuiltIn(WC_LISTVIEWA, ListViewProc, Kind::ListView));
    s.classes.push_back(BuiltIn(WC_DIALOGA, DefDlgProcA, Kind::Plain));
    auto desktop = BuiltIn("#32769", DefWindowProcA, Kind::Desktop);
    s.classes.push_back(desktop);
    auto w = std::make_unique<Window>();
    w->handle = reinterpret_cast<HWND>(s.nextHandle);
    s.nextHandle += 2;
    w->cls = desktop;
    w->proc = DefWindowProcA;
    w->kind = Kind::Desktop;
    w->visible = true;
    s.desktop = w->handle;
    // std::move is only a cast here, so the key is still read from w before the assignment empties
    // it.
    s.windows[w->handle] = std::move(w);
}

}  // namespace

State& GetState() {
    static State* state = nullptr;
    if (!state) {
        // Must run before the State exists, so that the thread making this first call is the one
        // recorded.
        WindowThread();  // the first user owns the windows
        state = new State();
        AddBuiltIns(*state);
    }
    return *state;
}

Window* Peek(HWND window) {
    State& s = GetState();
    auto found = s.windows.find(window);
    if (found == s.windows.end()) return nullptr;
    return found->second.get();
}

// Unlike Peek, sets the last error on a miss, so internal probes should use Peek.
Window* Find(HWND window) {
    Window* w = Peek(window);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

RECT FrameInsets(DWORD style, DWORD exStyle, bool menu) {
    RECT r = {0, 0, 0, 0};
    LONG border = 0;
    if (style & WS_THICKFRAME)
        border = 4;
    else if ((style & (WS_BORDER | WS_DLGFRAME)) || (exStyle & WS_EX_DLGMODALFRAME))
        border = 1;
    r.left = r.top = r.right = r.bottom = border;
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so one bit alone gives no caption. A
    // captioned window with a menu and no thick frame gets top 1 + 20 + 20 = 41.
    if ((style & WS_CAPTION) == WS_CAPTION) r.top += 20;
    if (menu) r.top += 20;
    return r;
}

void ClientSize(const Window& w, int* width, int* height) {
    if (w.kind == Kind::Desktop) {
        LONG sw = 0, sh = 0;
        PlatformGetBackend()->GetScreenSize(&sw, &sh);
        *width = sw;
        *height = sh;
        return;
    }
    if (w.minimized) {
        *width = *height = 0;
        return;
    }
    // In Win32 a child's menu slot carries its control id, so it must not add a menu bar's height.
    const bool hasMenu = !(w.style & WS_CHILD) && w.menu != nullptr;
    RECT in = FrameInsets(w.style, w.exStyle, hasMenu);
    int cw = (w.rect.right - w.rect.left) - in.left - in.right;
    int ch = (w.rect.bottom - w.rect.top) - in.top - in.bottom;
    *width = cw > 0 ? cw : 0;
    *height = ch > 0 ? ch : 0;
}

POINT LocalClientOrigin(const Window& w) {
    const bool hasMenu = !(w.style & WS_CHILD) && w.menu != nullptr;
    RECT in = FrameInsets(w.style, w.exStyle, hasMenu);
    return POINT{w.rect.left + in.left, w.rect.top + in.top};
}

// A child's rect is relative to its parent's client area, so origins add up recursively until a
// non-child window.
POINT ClientOrigin(const Window& w) {
    POINT p = LocalClientOrigin(w);
    if (w.style & WS_CHILD) {
        if (Window* parent = Peek(w.parent)) {
            POINT po = ClientOrigin(*parent);
            p.x += po.x;
            p.y += po.y;
        }
    }
    return p;
}

HWND TopLevel(HWND window) {
    Window* w = Peek(window);
    while (w && (w->style & WS_CHILD) && Peek(w->parent)) w = Peek(w->parent);
    return w ? w->handle : nullptr;
}

bool IsSelfOrDescendant(HWND ancestor, HWND window) {
    Window* w = Peek(window);
    while (w) {
        // Tested before the style, so a top-level window still matches itself.
        if (w->handle == ancestor) return true;
        if (!(w->style & WS_CHILD)) return false;
        w = Peek(w->parent);
    }
    return false;
}

int CopyOut(const std::string& text, LPSTR buffer, int maxCount) {
    if (!buffer || maxCount <= 0) return 0;
    size_t n = text.size();
    // Keeps one byte for the terminator: "hello" into 4 bytes stores "hel" and returns 3.
    if (n > static_cast<size_t>(maxCount - 1)) n = static_cast<size_t>(maxCount - 1);
    text.copy(buffer, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace ks_win
