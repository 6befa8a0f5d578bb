// Message boxes go to the backend.
#include "window_internal.h"

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return PlatformGetBackend()->ShowMessageBox(owner, text ? text : "", caption ? caption : "Error", type);
}
