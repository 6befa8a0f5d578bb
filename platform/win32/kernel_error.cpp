// The calling thread's last-error code, and the texts of the codes the
// stand-in sets.
#include "platform/win32_kernel.h"

#include <cstdio>

namespace {
// Keeps one last-error code per thread and turns some codes into text. A thread reads back only
// its own code, so a failure on another thread cannot overwrite it. FormatMessageA looks the text
// up and hands it over whole or not at all.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD code) { t_lastError = code; }

namespace {

// The stand-in's own words for the codes its file and lock calls set.
const char* SystemErrorText(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS: return "no error";
        case ERROR_FILE_NOT_FOUND: return "no such file";
        case ERROR_PATH_NOT_FOUND: return "no such folder";
        case ERROR_ACCESS_DENIED: return "access denied to this user";
        case ERROR_WRITE_PROTECT: return "the file system is read-only";
        case ERROR_SHARING_VIOLATION: return "another process has the file open";
        case ERROR_NOT_ENOUGH_MEMORY: return "not enough memory";
        case ERROR_INVALID_PARAMETER: return "invalid parameter";
        case ERROR_ALREADY_EXISTS: return "it exists already";
        case ERROR_CANT_RESOLVE_FILENAME: return "the name is a symbolic link, which is not followed";
        // Null tells FormatMessageA that the code has no text, which it reports as
        // ERROR_INVALID_PARAMETER.
        default: return nullptr;
    }
}

}  // namespace

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    const char* text = SystemErrorText(messageId);
    if ((flags & ~FORMAT_MESSAGE_IGNORE_INSERTS) != FORMAT_MESSAGE_FROM_SYSTEM || !text || !buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // snprintf returns the length the text needs without its NUL: "no error" gives 8, so size 9
    // succeeds and size 8 fails with an empty string.
    const int n = std::snprintf(buffer, size, "%s", text);
    if (n < 0 || static_cast<DWORD>(n) >= size) {
        buffer[0] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<DWORD>(n);
}
