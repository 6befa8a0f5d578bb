// Static and button controls.
#include "window_internal.h"

namespace ks_win {

// Gives static and button windows their own image and check messages, with the state kept in the
// Window record that Peek finds, and leaves other messages to DefWindowProcA. Setting an image
// hands back the previous one, and a click updates the check state before it notifies the parent.
LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Peek(window);
    if (w && message == STM_SETIMAGE) {
        HANDLE old = w->image;
        w->image = reinterpret_cast<HANDLE>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Peek(window);
    if (!w) return 0;
    switch (message) {
        case BM_GETCHECK: return w->check;
        case BM_SETCHECK: w->check = static_cast<int>(wParam); return 0;
        case BM_CLICK: {
            // A disabled button neither changes its check nor notifies the parent.
            if (!w->enabled) return 0;
            const DWORD type = w->style & BS_TYPEMASK;
            if (type == BS_AUTOCHECKBOX) w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            if (type == BS_AUTORADIOBUTTON) w->check = BST_CHECKED;
            const HWND parent = w->parent;
            const int id = w->id;
            // The parent's handler may destroy this window, so w must not be used after the send.
            SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(window));
            return 0;
        }
        default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace ks_win
