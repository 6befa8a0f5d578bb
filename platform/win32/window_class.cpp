// Window classes: the program's classes and the built-in control classes.
#include "window_internal.h"

#include <strings.h>

namespace ks_win {

// A null b matches nothing, which lets UnregisterClassA pass its argument on unchecked.
bool SameName(const std::string& a, const char* b) { return b && strcasecmp(a.c_str(), b) == 0; }

// Classes are found by name only; an atom passed in place of a name gives null. The shared pointer
// lets a window hold on to its class record.
std::shared_ptr<WindowClass> FindClass(const char* name) {
    if (!name || IS_INTRESOURCE(name)) return nullptr;
    for (auto& c : GetState().classes)
        if (SameName(c->name, name)) return c;
    return nullptr;
}

}  // namespace ks_win

using namespace ks_win;

namespace {

ATOM Register(const WindowClass& wc) {
    if (wc.name.empty() || !wc.proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Names are compared without regard to case, so "Main" is refused once "MAIN" exists, and a
    // program cannot replace a listed built-in class.
    if (FindClass(wc.name.c_str())) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    State& s = GetState();
    s.classes.push_back(std::make_shared<WindowClass>(wc));
    // The count is taken after the push, so the atom is never 0 for the first class: it gets
    // 0xC001, and an eighth entry gets 0xC008.
    return static_cast<ATOM>(0xC000 + s.classes.size());
}

// Registers from either registration structure: they share every field but
// the small icon, which only the extended one has.
template <class Info>
ATOM RegisterFrom(const Info& c, HICON iconSmall) {
    if (!c.lpszClassName || IS_INTRESOURCE(c.lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // kind and builtIn keep their defaults, so a program's class is always Plain and can be
    // unregistered.
    WindowClass wc;
    wc.name = c.lpszClassName;
    wc.style = c.style;
    wc.proc = c.lpfnWndProc;
    wc.clsExtra = c.cbClsExtra;
    wc.wndExtra = c.cbWndExtra;
    wc.instance = c.hInstance;
    wc.icon = c.hIcon;
    wc.iconSmall = iconSmall;
    wc.cursor = c.hCursor;
    wc.background = c.hbrBackground;
    return Register(wc);
}

}  // namespace

ATOM RegisterClassExA(const WNDCLASSEXA* c) {
    // The size has to match exactly before the other fields are read.
    if (!c || c->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return RegisterFrom(*c, c->hIconSm);
}

ATOM RegisterClassA(const WNDCLASSA* c) {
    if (!c) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return RegisterFrom(*c, nullptr);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    State& s = GetState();
    for (auto it = s.classes.begin(); it != s.classes.end(); ++it) {
        if (!SameName((*it)->name, className)) continue;
        // A built-in class is reported as not found rather than as in use.
        if ((*it)->builtIn) break;
        // A window of this class blocks the removal, however it was created; the shared pointers
        // are compared, not the names.
        for (auto& w : s.windows)
            if (w.second->cls == *it) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
        // The erase invalidates the iterator, so the function returns without going on with the
        // loop.
        s.classes.erase(it);
        return TRUE;
    }
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
}
