// Screen metrics, the cursor count, resource handles and display modes.
#include "window_internal.h"

#include <cstddef>

// ChangeDisplaySettingsA compares dmSize with a field offset, so a changed layout would make it
// misjudge the structures callers fill in.
static_assert(sizeof(DEVMODEA) == 156, "DEVMODEA keeps the platform's layout");

namespace ks_win {

void ResetDisplay() { PlatformGetBackend()->RestoreDisplayMode(); }

}  // namespace ks_win

using namespace ks_win;

int GetSystemMetrics(int index) {
    LONG w = 0, h = 0;
    PlatformGetBackend()->GetScreenSize(&w, &h);
    switch (index) {
        case SM_CXSCREEN:
        case SM_CXFULLSCREEN: return w;
        case SM_CYSCREEN:
        case SM_CYFULLSCREEN: return h;
        default: return 0;
    }
}

// The cursor shows while the count is 0 or more, and the backend hears only of changes of sign.
// From 0, a first hide gives -1 and hides it, a second gives -2 silently, and it then takes two
// shows to bring it back.
int ShowCursor(BOOL show) {
    State& s = GetState();
    const bool wasVisible = s.cursorCount >= 0;
    s.cursorCount += show ? 1 : -1;
    const bool visible = s.cursorCount >= 0;
    if (visible != wasVisible) PlatformGetBackend()->SetCursorVisible(visible);
    return s.cursorCount;
}

namespace {

// Resource handles name their kind and id; the stand-in keeps no pictures.
HANDLE ResourceHandle(uintptr_t kind, LPCSTR name) {
    if (!name) return nullptr;
    // An integer resource id fits in 16 bits, so it cannot run into the kind above bit 20: icon 5
    // becomes 0x100005 and cursor 5 becomes 0x200005.
    if (IS_INTRESOURCE(name)) return reinterpret_cast<HANDLE>((kind << 20) | reinterpret_cast<uintptr_t>(name));
    return nullptr;
}

}  // namespace

HICON LoadIconA(HINSTANCE, LPCSTR name) {
    HICON icon = ResourceHandle(1, name);
    if (!icon) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return icon;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) {
    HCURSOR cursor = ResourceHandle(2, name);
    if (!cursor) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return cursor;
}

HANDLE LoadImageA(HINSTANCE, LPCSTR name, UINT type, int, int, UINT) {
    // Kinds 1 and 2 belong to LoadIconA and LoadCursorA, so image types start at 3.
    HANDLE image = ResourceHandle(3 + type, name);
    if (!image) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return image;
}

HANDLE GetStockObject(int object) {
    if (object < 0 || object > 20) return nullptr;
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x900000 + object));
}

LONG ChangeDisplaySettingsA(LPDEVMODEA mode, DWORD flags) {
    PlatformBackend* backend = PlatformGetBackend();
    if (!mode) {
        if (!(flags & CDS_TEST)) backend->RestoreDisplayMode();
        return DISP_CHANGE_SUCCESSFUL;
    }
    // dmDisplayFrequency is the last field read below; a structure ending before it would be read
    // past its end.
    if (mode->dmSize < offsetof(DEVMODEA, dmDisplayFrequency) + sizeof(DWORD)) return DISP_CHANGE_BADPARAM;
    LONG w = 0, h = 0;
    backend->GetScreenSize(&w, &h);
    // Fields not flagged in dmFields keep the current size: on a 1920x1080 screen, a mode that
    // flags only a width of 1280 asks for 1280x1080.
    DWORD width = static_cast<DWORD>(w), height = static_cast<DWORD>(h);
    DWORD bits = 0, frequency = 0;  // 0 keeps the current value
    if (mode->dmFields & DM_PELSWIDTH) width = mode->dmPelsWidth;
    if (mode->dmFields & DM_PELSHEIGHT) height = mode->dmPelsHeight;
    if (mode->dmFields & DM_BITSPERPEL) bits = mode->dmBitsPerPel;
    if (mode->dmFields & DM_DISPLAYFREQUENCY) frequency = mode->dmDisplayFrequency;
    if (width == 0 || height == 0 || width > 0x7FFF || height > 0x7FFF) return DISP_CHANGE_BADMODE;
    if (bits != 0 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return DISP_CHANGE_BADMODE;
    return backend->SetDisplayMode(width, height, bits, frequency, (flags & CDS_TEST) != 0);
}
