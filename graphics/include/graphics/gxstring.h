// String hooks and path helpers of the graphics library.
//
// The library formats, copies and compares text only through the 17
// routines of GxStringHooks kept in the engine instance, so an embedding
// program could route them elsewhere. GxStringHooksInstall fills them with
// the runtime library's routines and the library's own stricmp, strupr,
// strlwr, strchr and strrchr.
#pragma once
#include <cstdarg>
#include "graphics/gxtypes.h"

struct GxStringHooks {
    int (*vecSprintf)(char* buffer, const char* format, ...);
    int (*vecVsprintf)(char* buffer, const char* format, va_list args);
    char* (*vecStrcpy)(char* dst, const char* src);
    char* (*vecStrncpy)(char* dst, const char* src, size_t n);
    char* (*vecStrcat)(char* dst, const char* src);
    char* (*vecStrncat)(char* dst, const char* src, size_t n);
    char* (*vecStrrchr)(const char* s, int c);
    char* (*vecStrchr)(const char* s, int c);
    char* (*vecStrstr)(const char* s, const char* sub);
    int (*vecStrcmp)(const char* a, const char* b);
    int (*vecStrncmp)(const char* a, const char* b, size_t n);
    int (*vecStricmp)(const char* a, const char* b);
    size_t (*vecStrlen)(const char* s);
    char* (*vecStrupr)(char* s);
    char* (*vecStrlwr)(char* s);
    char* (*vecStrtok)(char* s, const char* delimiters);
    int (*vecSscanf)(const char* s, const char* format, ...);
};

// Fills the engine instance's string hooks. TRUE.
GxBool GxStringHooksInstall();
// The installed hooks (the engine instance's).
const GxStringHooks* GxStringHooksGet();

// Case-blind comparison ('A'-'Z' as 'a'-'z'); a null argument compares unequal to any string.
int GxStricmp(const char* a, const char* b);
// Upper-cases 'a'-'z' in place; returns s (null stays null).
char* GxStrupr(char* s);
// Lower-cases 'A'-'Z' in place; returns s.
char* GxStrlwr(char* s);
// First occurrence of c (the terminator for 0), or null.
char* GxStrchr(const char* s, int c);
// Last occurrence of c, or null.
char* GxStrrchr(const char* s, int c);
// TRUE when the path starts with '\' or a letter and ':'.
GxBool GxPathIsAbsolute(const char* path);
