// The desktop backend's events: the window system's events (close box,
// focus, size, position, minimizing), the keyboard and the mouse, turned into
// the stand-in's window messages and key states, and the mouse as the
// dialogs' ImGui sees it; the cursor and the clipboard.
#include "sdl_backend.h"

#include "platform/input_script.h"
#include "platform/win32_input.h"
#include "win32/window_internal.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>

namespace ks_win {

// ---- Events --------------------------------------------------------------------------

void SdlBackend::PollEvents() { Pump(0); }

void SdlBackend::OnIdlePass() {
    DrawVisibleDialogs();
    RunFrameHook();
}

void SdlBackend::KeepFocusOnActive() {
    const HWND shown = m_justShown;
    m_justShown = nullptr;
    const HWND active = GetActiveWindow();
    if (!shown || !active || active == shown) return;
    View* a = ViewOf(active);
    View* s = ViewOf(shown);
    if (!a || !a->shown || !s || !s->shown) return;
    // SDL's own call raises the window it focuses, over the one just shown:
    // on X11 the focus alone is handed back.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(a->window, &info) && info.subsystem == SDL_SYSWM_X11) {
        XSetInputFocus(info.info.x11.display, info.info.x11.window, RevertToParent, CurrentTime);
        XFlush(info.info.x11.display);
    } else {
        SDL_SetWindowInputFocus(a->window);
    }
    m_focusKeeper = active;
    m_focusKeepUntil = SDL_GetTicks() + 1000;
}

void SdlBackend::Pump(int waitMs) {
    if (m_inPump) return;
    m_inPump = true;
    // Before the window system's focus events of the show are read.
    if (m_justShown) KeepFocusOnActive();
    SDL_Event e;
    if (waitMs > 0 && SDL_WaitEventTimeout(&e, waitMs)) HandleEvent(e);
    while (SDL_PollEvent(&e)) HandleEvent(e);
    ReleaseInput();
    m_inPump = false;
}

void SdlBackend::HandleEvent(const SDL_Event& e) {
    uint32_t id = 0;
    switch (e.type) {
        case SDL_WINDOWEVENT: id = e.window.windowID; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: id = e.key.windowID; break;
        case SDL_MOUSEMOTION: id = e.motion.windowID; break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: id = e.button.windowID; break;
        case SDL_MOUSEWHEEL: id = e.wheel.windowID; break;
        default: return;  // SDL_QUIT follows the last window's close, handled there
    }
    View* v = ViewOfId(id);
    if (!v) return;
    switch (e.type) {
        case SDL_WINDOWEVENT: HandleWindowEvent(*v, e.window); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: HandleKey(*v, e.key); break;
        default: HandleMouse(*v, e); break;
    }
}

// Turns an SDL window event (close box, focus, size, move, minimize, restore, expose) into the window messages
// and records the program expects for `v`.
void SdlBackend::HandleWindowEvent(View& v, const SDL_WindowEvent& e) {
    const HWND h = v.hwnd;
    switch (e.event) {
        case SDL_WINDOWEVENT_CLOSE:
            // What the close box does: WM_CLOSE to the window.
            if (v.dialog) {
                v.closeAsked = true;
                SendMessageA(h, WM_CLOSE, 0, 0);
            } else
                PostMessageA(h, WM_CLOSE, 0, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (m_focusKeeper && !SDL_TICKS_PASSED(SDL_GetTicks(), m_focusKeepUntil)) {
                // The focus going to a window shown without activation and back.
                if (e.event == SDL_WINDOWEVENT_FOCUS_GAINED && h == m_focusKeeper) m_focusKeeper = nullptr;
                UpdateMouseMode();
                break;
            }
            m_focusKeeper = nullptr;
            if (e.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                if (GetActiveWindow() == h) PlatformDeactivateApp();
                UpdateMouseMode();
                break;
            }
            if (GetActiveWindow() != h) PlatformActivateWindow(h);
            UpdateMouseMode();
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (h == m_main && (SDL_GetWindowFlags(v.window) & SDL_WINDOW_FULLSCREEN)) break;
            if (e.data1 != v.width || e.data2 != v.height) {
                v.width = e.data1;
                v.height = e.data2;
                PlatformSetClientSize(h, e.data1, e.data2);
            }
            break;
        case SDL_WINDOWEVENT_MOVED:
            if (h == m_main && (SDL_GetWindowFlags(v.window) & SDL_WINDOW_FULLSCREEN)) break;
            if (e.data1 != v.x || e.data2 != v.y) {
                v.x = e.data1;
                v.y = e.data2;
                if (Window* w = Peek(h)) {
                    const POINT origin = ClientOrigin(*w);
                    RECT r = w->rect;
                    const LONG dx = e.data1 - origin.x, dy = e.data2 - origin.y;
                    r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
                    SetWindowRectInternal(h, r);
                }
            }
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            v.minimized = true;
            if (Window* w = Peek(h); w && !w->minimized) ShowWindow(h, SW_MINIMIZE);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            v.minimized = false;
            if (Window* w = Peek(h); w && w->minimized) ShowWindow(h, SW_RESTORE);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            if (!v.dialog) {
                DrawView(v, true);
            }
            break;
        default: break;
    }
}

HWND SdlBackend::KeyTarget(View& v) {
    HWND focus = GetFocus();
    if (focus && IsSelfOrDescendant(v.hwnd, focus)) return focus;
    if (v.dialog) {
        // The first enabled edit field takes the keys, else the dialog.
        for (auto& it : GetState().windows) {
            Window& c = *it.second;
            if (c.parent == v.hwnd && c.kind == Kind::Edit && c.visible && c.enabled && !(c.style & ES_READONLY)) {
                SetFocus(c.handle);
                return c.handle;
            }
        }
    }
    return v.hwnd;
}

// Keyboard and mouse wait in an input queue of their own, as on Windows:
// the next one reaches the stand-in's queue only once every message posted
// before it (the characters TranslateMessage made of the last key, say) has
// been taken.
void SdlBackend::HandleKey(View& v, const SDL_KeyboardEvent& e) {
    SDL_Event copy{};
    copy.key = e;
    m_input.push_back({copy, v.hwnd});
}

void SdlBackend::HandleMouse(View& v, const SDL_Event& e) {
    if (v.dialog) {
        v.pendingMouse.push_back(e);
        return;
    }
    m_input.push_back({e, v.hwnd});
}

bool SdlBackend::ReleaseInput() {
    MSG waiting;
    if (QueueTake(&waiting, nullptr, 0, 0, false)) return false;
    if (EchoCursorMove()) return true;
    while (!m_input.empty()) {
        const PendingInput in = m_input.front();
        m_input.pop_front();
        View* v = ViewOf(in.window);
        if (!v) continue;  // its window is gone
        const Uint32 type = in.event.type;
        if (type == SDL_KEYDOWN || type == SDL_KEYUP) {
            if (DeliverKey(*v, in.event.key)) return true;
            continue;
        }
        if (type == SDL_MOUSEMOTION) {
            // Moves in a row make one WM_MOUSEMOVE, as Windows makes at most
            // one per look at the queue.
            int dx = in.event.motion.xrel, dy = in.event.motion.yrel;
            int x = in.event.motion.x, y = in.event.motion.y;
            while (!m_input.empty() && m_input.front().event.type == SDL_MOUSEMOTION &&
                   m_input.front().window == in.window) {
                dx += m_input.front().event.motion.xrel;
                dy += m_input.front().event.motion.yrel;
                x = m_input.front().event.motion.x;
                y = m_input.front().event.motion.y;
                m_input.pop_front();
            }
            if (DeliverMotion(*v, x, y, dx, dy)) return true;
            continue;
        }
        if (DeliverMouse(*v, in.event)) return true;
    }
    return false;
}

bool SdlBackend::DeliverKey(View& v, const SDL_KeyboardEvent& e) {
    PlatformKeyCode key;
    if (!PlatformSdlKeyToWindows(e.keysym.scancode, e.keysym.sym, &key)) return false;
    const bool down = e.type == SDL_KEYDOWN;
    // GetKeyState: the side key and its generic key.
    PlatformSetKeyDown(key.virtualKey, down ? TRUE : FALSE);
    int vk = key.virtualKey;
    int left = 0, right = 0;
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) vk = VK_SHIFT, left = VK_LSHIFT, right = VK_RSHIFT;
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) vk = VK_CONTROL, left = VK_LCONTROL, right = VK_RCONTROL;
    if (vk == VK_LMENU || vk == VK_RMENU) vk = VK_MENU, left = VK_LMENU, right = VK_RMENU;
    if (left) PlatformSetKeyDown(vk, GetKeyState(left) < 0 || GetKeyState(right) < 0 ? TRUE : FALSE);
    // Alt held (without Control) and F10 make system keys.
    const bool alt = GetKeyState(VK_MENU) < 0;
    const bool sys = vk == VK_MENU || vk == VK_F10 || (alt && GetKeyState(VK_CONTROL) >= 0);
    uint32_t lp = 1u | (static_cast<uint32_t>(key.scanCode & 0xFF) << 16);
    if (key.extended) lp |= 1u << 24;
    if (alt) lp |= 1u << 29;
    if (!down || e.repeat) lp |= 1u << 30;
    if (!down) lp |= 1u << 31;
    const UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    const HWND target = KeyTarget(v);
    if (target == m_main) RecordInput(message, static_cast<WPARAM>(vk), static_cast<LPARAM>(lp), key.virtualKey);
    return PostMessageA(target, message, static_cast<WPARAM>(vk), static_cast<LPARAM>(lp)) != FALSE;
}

// Windows answers SetCursorPos with a WM_MOUSEMOVE at the new place (a game
// that re-centres the cursor skips that echo); the stand-in's SetCursorPos
// only stores the point, so the echo is made here.
bool SdlBackend::EchoCursorMove() {
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    if (cursor.x == m_lastCursor.x && cursor.y == m_lastCursor.y) return false;
    m_lastCursor = cursor;
    Window* w = Peek(m_main);
    if (!w || !w->visible || w->minimized) return false;
    const POINT origin = ClientOrigin(*w);
    const LPARAM point = MAKELPARAM(static_cast<WORD>(cursor.x - origin.x), static_cast<WORD>(cursor.y - origin.y));
    RecordInput(WM_MOUSEMOVE, 0, point, 0);
    return PostMessageA(m_main, WM_MOUSEMOVE, 0, point) != FALSE;
}

bool SdlBackend::DeliverMotion(View& v, int x, int y, int dx, int dy) {
    Window* w = Peek(v.hwnd);
    if (!w) return false;
    const POINT origin = ClientOrigin(*w);
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    // Relative while captured: the stand-in's cursor moves by the motion.
    if (m_relative) {
        cursor.x += dx;
        cursor.y += dy;
    } else {
        cursor.x = origin.x + x;
        cursor.y = origin.y + y;
    }
    SetCursorPos(cursor.x, cursor.y);
    m_lastCursor = cursor;
    const LPARAM point = MAKELPARAM(static_cast<WORD>(cursor.x - origin.x), static_cast<WORD>(cursor.y - origin.y));
    if (v.hwnd == m_main) RecordInput(WM_MOUSEMOVE, 0, point, 0);
    return PostMessageA(v.hwnd, WM_MOUSEMOVE, 0, point) != FALSE;
}

// Posts a button or wheel event as the matching mouse message (the wheel goes to the focused child); false when
// nothing was posted.
bool SdlBackend::DeliverMouse(View& v, const SDL_Event& e) {
    Window* w = Peek(v.hwnd);
    if (!w) return false;
    const POINT origin = ClientOrigin(*w);
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    if (e.type != SDL_MOUSEWHEEL && !m_relative) {
        cursor.x = origin.x + e.button.x;
        cursor.y = origin.y + e.button.y;
        SetCursorPos(cursor.x, cursor.y);
        m_lastCursor = cursor;
    }
    const LPARAM clientPos = MAKELPARAM(static_cast<WORD>(cursor.x - origin.x), static_cast<WORD>(cursor.y - origin.y));
    if (e.type == SDL_MOUSEWHEEL) {
        int steps = e.wheel.y;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
        if (steps == 0) return false;
        const WPARAM wp = MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(steps * WHEEL_DELTA)));
        const HWND focus = GetFocus();
        const HWND target = focus && IsSelfOrDescendant(v.hwnd, focus) ? focus : v.hwnd;
        const LPARAM point = MAKELPARAM(static_cast<WORD>(cursor.x), static_cast<WORD>(cursor.y));
        if (target == m_main) RecordInput(WM_MOUSEWHEEL, wp, point, 0);
        return PostMessageA(target, WM_MOUSEWHEEL, wp, point) != FALSE;
    }
    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
    UINT message = 0;
    WPARAM wp = 0;
    int vk = 0;
    switch (e.button.button) {
        case SDL_BUTTON_LEFT: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP, vk = VK_LBUTTON; break;
        case SDL_BUTTON_RIGHT: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP, vk = VK_RBUTTON; break;
        case SDL_BUTTON_MIDDLE: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP, vk = VK_MBUTTON; break;
        case SDL_BUTTON_X1:
            message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP, vk = VK_XBUTTON1, wp = MAKEWPARAM(0, 1);
            break;
        case SDL_BUTTON_X2:
            message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP, vk = VK_XBUTTON2, wp = MAKEWPARAM(0, 2);
            break;
        default: return false;
    }
    PlatformSetKeyDown(vk, down ? TRUE : FALSE);
    if (v.hwnd == m_main) RecordInput(message, wp, clientPos, 0);
    return PostMessageA(v.hwnd, message, wp, clientPos) != FALSE;
}

void SdlBackend::RecordInput(UINT message, WPARAM wParam, LPARAM lParam, int sideKey) {
    RECT client = {0, 0, 0, 0};
    GetClientRect(m_main, &client);
    PlatformRecordInputMessage(message, static_cast<unsigned long>(wParam), static_cast<long>(lParam), sideKey,
                               client.right - client.left, client.bottom - client.top);
}

void SdlBackend::FeedImGuiMouse(View& v) {
    ImGuiIO& io = ImGui::GetIO();
    // One button change per frame, so a press and release that arrive
    // together still make a click.
    size_t used = 0;
    bool buttonChanged = false;
    for (; used < v.pendingMouse.size(); ++used) {
        const SDL_Event& e = v.pendingMouse[used];
        if (e.type == SDL_MOUSEMOTION) {
            v.mouseX = static_cast<float>(e.motion.x);
            v.mouseY = static_cast<float>(e.motion.y);
        } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
            if (buttonChanged) break;
            const int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
            v.mouseX = static_cast<float>(e.button.x);
            v.mouseY = static_cast<float>(e.button.y);
            v.mouseDown[b] = e.type == SDL_MOUSEBUTTONDOWN;
            buttonChanged = true;
        } else if (e.type == SDL_MOUSEWHEEL) {
            v.wheel += static_cast<float>(e.wheel.y);
        }
    }
    v.pendingMouse.erase(v.pendingMouse.begin(), v.pendingMouse.begin() + static_cast<long>(used));
    io.MousePos = ImVec2(v.mouseX, v.mouseY);
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = v.mouseDown[b];
    io.MouseWheel = v.wheel;
    v.wheel = 0;
}

// The mouse is read as motion (SDL's relative mode) while the game hides
// the cursor and confines it (it re-centres the cursor after every move, in
// play); a free cursor (the menus) follows the system pointer's position, so
// a tablet, a remote desktop or a pointer moved by a program reaches it.
void SdlBackend::UpdateMouseMode() {
    View* v = ViewOf(m_main);
    const bool want =
        v && !m_cursorVisible && PlatformCursorClipped() && GetActiveWindow() == m_main && v->shown && !v->minimized;
    if (want == m_relative) return;
    if (SDL_SetRelativeMouseMode(want ? SDL_TRUE : SDL_FALSE) == 0 || !want) m_relative = want;
}

void SdlBackend::SetCursorVisible(bool visible) {
    m_cursorVisible = visible;
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    UpdateMouseMode();
}

void SdlBackend::OnClipboardText(const char* text) {
    if (SDL_SetClipboardText(text) != 0)
        std::fprintf(stderr, "sdl: the clipboard refused the text: %s\n", SDL_GetError());
}
}  // namespace ks_win
