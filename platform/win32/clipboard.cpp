// The process clipboard.
#include "window_internal.h"

#include <cstring>
#include <string>

#include "platform/backend.h"

namespace ks_win {

namespace {

// Keeps one process-wide set of memory handles keyed by format, behind an open flag that the set,
// get, empty and close calls test first. A handle accepted by SetClipboardData belongs to the map
// from then on, and is freed when it is replaced, emptied or reset. Closing leaves the data in
// place, so the next open still finds it. Non-empty CF_TEXT blocks are also passed to the platform
// backend on their way in.
struct Clipboard {
    bool open = false;
    HWND owner = nullptr;
    std::map<UINT, HGLOBAL> data;
};

Clipboard& TheClipboard() {
    // Allocated on first use and never deleted, so no destructor runs at exit and the reference
    // stays valid.
    static auto* clipboard = new Clipboard();
    return *clipboard;
}

// The clipboard when the program has it open; otherwise null, with
// ERROR_CLIPBOARD_NOT_OPEN.
Clipboard* OpenedClipboard() {
    Clipboard& c = TheClipboard();
    if (c.open) return &c;
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
}

void FreeAll(Clipboard& c) {
    for (auto& it : c.data) GlobalFree(it.second);
    c.data.clear();
}

}  // namespace

// Frees the data even while the clipboard is closed, which EmptyClipboard refuses to do.
void ResetClipboard() {
    Clipboard& c = TheClipboard();
    FreeAll(c);
    c.open = false;
    c.owner = nullptr;
}

}  // namespace ks_win

using namespace ks_win;

BOOL OpenClipboard(HWND owner) {
    Clipboard& c = TheClipboard();
    if (c.open) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.open = true;
    c.owner = owner;
    return TRUE;
}

BOOL CloseClipboard() {
    Clipboard* opened = OpenedClipboard();
    if (!opened) return FALSE;
    Clipboard& c = *opened;
    c.open = false;
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard* opened = OpenedClipboard();
    if (!opened) return FALSE;
    Clipboard& c = *opened;
    FreeAll(c);
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE memory) {
    Clipboard* opened = OpenedClipboard();
    if (!opened) return nullptr;
    Clipboard& c = *opened;
    if (!memory || !GlobalLock(memory)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The first lock only tests the handle, so it is released before the text branch takes its
    // own.
    GlobalUnlock(memory);
    if (format == CF_TEXT) {
        // The desktop's clipboard gets the text too (up to its end or the block's).
        const char* text = static_cast<const char*>(GlobalLock(memory));
        const SIZE_T size = GlobalSize(memory);
        if (text && size > 0) PlatformGetBackend()->OnClipboardText(std::string(text, strnlen(text, size)).c_str());
        GlobalUnlock(memory);
    }
    auto found = c.data.find(format);
    // Setting the same handle again must not free it, or the map would keep a dead block.
    if (found != c.data.end() && found->second != memory) GlobalFree(found->second);
    c.data[format] = memory;
    return memory;
}

HANDLE GetClipboardData(UINT format) {
    Clipboard* opened = OpenedClipboard();
    if (!opened) return nullptr;
    Clipboard& c = *opened;
    auto found = c.data.find(format);
    // The map still owns the returned handle, so the caller must not free it.
    return found == c.data.end() ? nullptr : found->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    Clipboard& c = TheClipboard();
    return c.data.count(format) ? TRUE : FALSE;
}
