// String hooks: the runtime's routines plus the library's own case helpers.
#include "graphics/gxstring.h"
#include <cstdio>
#include <cstring>
#include "graphics/gxengine.h"

namespace {
// These forwards give the hook table one plain function per entry; std::strstr, for one, is
// overloaded on const and has no single signature. They add no checks, so a null argument goes
// straight to the runtime.
char* HookStrcpy(char* d, const char* s) { return std::strcpy(d, s); }
char* HookStrncpy(char* d, const char* s, size_t n) { return std::strncpy(d, s, n); }
char* HookStrcat(char* d, const char* s) { return std::strcat(d, s); }
char* HookStrncat(char* d, const char* s, size_t n) { return std::strncat(d, s, n); }
char* HookStrstr(const char* s, const char* sub) { return const_cast<char*>(std::strstr(s, sub)); }
int HookStrcmp(const char* a, const char* b) { return std::strcmp(a, b); }
int HookStrncmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }
size_t HookStrlen(const char* s) { return std::strlen(s); }
char* HookStrtok(char* s, const char* d) { return std::strtok(s, d); }
int HookVsprintf(char* b, const char* f, va_list a) { return std::vsprintf(b, f, a); }
int HookSprintf(char* b, const char* f, ...) {
    va_list a;
    va_start(a, f);
    int n = std::vsprintf(b, f, a);
    va_end(a);
    return n;
}
int HookSscanf(const char* s, const char* f, ...) {
    va_list a;
    va_start(a, f);
    int n = std::vsscanf(s, f, a);
    va_end(a);
    return n;
}

// The initialiser is positional: a routine moved here without the same move in GxStringHooks lands
// in another slot.
const GxStringHooks kHooks = {HookSprintf, HookVsprintf, HookStrcpy, HookStrncpy, HookStrcat,  HookStrncat,
                              GxStrrchr,   GxStrchr,     HookStrstr, HookStrcmp,  HookStrncmp, GxStricmp,
                              HookStrlen,  GxStrupr,     GxStrlwr,   HookStrtok,  HookSscanf};

// Folds A to Z only, whatever the locale; other values come back unchanged.
int Lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
}  // namespace

// Copies the table by value into the engine instance, and reports success even with no instance to
// fill.
GxBool GxStringHooksInstall() {
    if (GxEngineInstance) GxEngineInstance->stringHooks = kHooks;
    return GX_TRUE;
}

// A null vecStrlen marks an instance whose table has not been filled yet; callers then get the
// built-in table, so they can compare names before install.
const GxStringHooks* GxStringHooksGet() {
    if (GxEngineInstance && GxEngineInstance->stringHooks.vecStrlen) return &GxEngineInstance->stringHooks;
    return &kHooks;
}

int GxStricmp(const char* a, const char* b) {
    // A missing string is never equal to a present one.
    if (!a || !b) return (a == b) ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        // The unsigned cast keeps bytes above 127 positive, so they sort after ASCII.
        int ca = Lower(static_cast<unsigned char>(*a));
        int cb = Lower(static_cast<unsigned char>(*b));
        // "abc" against "ABD" gives 'c' - 'd' = -1.
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
}

char* GxStrupr(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return s;
}

char* GxStrlwr(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return s;
}

char* GxStrchr(const char* s, int c) {
    if (!s) return nullptr;
    char ch = static_cast<char>(c);
    for (;; ++s) {
        // Testing for a match before the end lets a search for 0 return the terminator's address.
        if (*s == ch) return const_cast<char*>(s);
        if (*s == 0) return nullptr;
    }
}

char* GxStrrchr(const char* s, int c) {
    if (!s) return nullptr;
    char ch = static_cast<char>(c);
    const char* found = nullptr;
    for (;; ++s) {
        if (*s == ch) found = s;
        if (*s == 0) break;
    }
    return const_cast<char*>(found);
}

GxBool GxPathIsAbsolute(const char* path) {
    if (!path) return GX_FALSE;
    if (path[0] == '\\') return GX_TRUE;
    // "c:file" counts as absolute too; "/dir" and "" do not.
    bool letter = (path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z');
    return (letter && path[1] == ':') ? GX_TRUE : GX_FALSE;
}
