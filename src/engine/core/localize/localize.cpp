// CLocalize: conversion between the program's 8-bit texts and wide text.
#include "core/localize/localize.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32_codepage.h"

// Converts strings between the ANSI code page and wide text, each Alloc form sizing a buffer from
// the source length and leaving the conversion to its plain form.
CLocalize* g_pLocalize = nullptr;

namespace {

size_t WideLength(const WCHAR* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace

int32_t CLocalize::ToAnsi(const WCHAR* wide, char* out) {
    if (!wide || !out) return 1;
    // Counts the terminator and serves as both source length and output capacity: for "abc" it is
    // 4, and with four bytes written out[3] is the zero.
    const size_t room = WideLength(wide) + 1;
    // The platform call takes int counts, so a larger size would not survive the cast.
    if (room > static_cast<size_t>(INT32_MAX)) return 1;
    int written =
        WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(room), out, static_cast<int>(room), nullptr, nullptr);
    if (written <= 0) return 1;
    out[written - 1] = 0;
    return 0;
}

int32_t CLocalize::ToAnsiAlloc(const WCHAR* wide, char** out) {
    if (!wide || !out || *out) return 1;
    char* buffer = static_cast<char*>(malloc(WideLength(wide) + 1));
    if (!buffer) return 1;
    *out = buffer;
    return ToAnsi(wide, buffer);
}

int32_t CLocalize::ToWide(const char* text, WCHAR* out) {
    if (!text || !out) return 1;
    const size_t room = strlen(text) + 1;
    if (room > static_cast<size_t>(INT32_MAX)) return 1;
    int written = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(room), out, static_cast<int>(room));
    if (written <= 0) return 1;
    // Multi-byte characters give fewer units than bytes, so the end comes from written, not room.
    out[written - 1] = 0;
    return 0;
}

int32_t CLocalize::ToWideAlloc(const char* text, WCHAR** out) {
    if (!text || !out || *out) return 1;
    WCHAR* buffer = static_cast<WCHAR*>(malloc((strlen(text) + 1) * sizeof(WCHAR)));
    if (!buffer) return 1;
    *out = buffer;
    return ToWide(text, buffer);
}
