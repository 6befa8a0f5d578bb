// Keyboard and cursor state of the stand-in: key states, cursor position, client-to-screen mapping.
#include "platform/win32_input.h"

#include <cstring>

#include "platform/backend.h"

namespace {

// Both arrays are indexed by virtual key, 0 to 255. down is the present state, while toggled flips
// with each new press.
struct TKeyboard {
    bool down[256];
    bool toggled[256];
};

TKeyboard g_Keyboard = {};
POINT g_Cursor = {0, 0};
bool g_Clipped = false;
// Meaningful only while g_Clipped is true.
RECT g_Clip = {0, 0, 0, 0};

}  // namespace

SHORT GetKeyState(int virtualKey) {
    if (virtualKey < 0 || virtualKey > 255) return 0;
    unsigned short state = 0;
    // The high bit makes the SHORT negative while the key is held, so callers may test for less
    // than zero.
    if (g_Keyboard.down[virtualKey]) state |= 0x8000u;
    if (g_Keyboard.toggled[virtualKey]) state |= 0x0001u;
    return static_cast<SHORT>(state);
}

BOOL SetCursorPos(int x, int y) {
    g_Cursor.x = x;
    g_Cursor.y = y;
    return TRUE;
}

BOOL ClipCursor(const RECT* rect) {
    const bool was = g_Clipped;
    g_Clipped = rect != nullptr;
    if (rect) g_Clip = *rect;
    // The backend hears only of clipping being switched on or off, not of a new rectangle while
    // clipped. The state is stored first, so a backend that asks PlatformCursorClipped sees the
    // new value.
    if (was != g_Clipped)
        if (PlatformBackend* backend = PlatformGetBackend()) backend->OnCursorClipChanged();
    return TRUE;
}

BOOL GetClipCursor(LPRECT rect) {
    if (!rect) return FALSE;
    if (g_Clipped) {
        *rect = g_Clip;
    } else {
        *rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    return TRUE;
}

bool PlatformCursorClipped() { return g_Clipped; }

BOOL GetCursorPos(LPPOINT point) {
    if (!point) return FALSE;
    *point = g_Cursor;
    return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
    RECT outer, client;
    if (!point || !GetWindowRect(window, &outer) || !GetClientRect(window, &client)) return FALSE;
    // The frame is the same width on the left, right and bottom; the caption
    // and menu add to the top only.
    LONG frame = ((outer.right - outer.left) - (client.right - client.left)) / 2;
    // With an outer size of 306 by 332 and a client area of 300 by 300, frame is 3 and top is 332
    // - 300 - 3 = 29.
    LONG top = (outer.bottom - outer.top) - (client.bottom - client.top) - frame;
    point->x += outer.left + frame;
    point->y += outer.top + top;
    return TRUE;
}

void PlatformSetKeyDown(int virtualKey, BOOL down) {
    if (virtualKey < 0 || virtualKey > 255) return;
    // Only the change from up to down flips the toggle, so repeated reports of a held key leave it
    // alone.
    if (down && !g_Keyboard.down[virtualKey]) g_Keyboard.toggled[virtualKey] = !g_Keyboard.toggled[virtualKey];
    g_Keyboard.down[virtualKey] = down != FALSE;
}

void PlatformResetInput() {
    memset(&g_Keyboard, 0, sizeof(g_Keyboard));
    g_Cursor.x = 0;
    g_Cursor.y = 0;
    g_Clipped = false;
}
