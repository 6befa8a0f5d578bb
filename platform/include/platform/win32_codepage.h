// Code-page conversion of the platform stand-in.
//
// Texts move between 8-bit code pages and wide (UTF-16) texts with the two
// calls below, which behave as the system's: a length of -1 means "up to and
// including the terminator", a destination size of 0 asks for the size
// needed, a destination that is too small fails with 0, and characters that
// the target code page lacks become the default character ('?' unless the
// caller gives another) with *usedDefault set. Failures set the last error
// (ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER or 1113, no
// translation).
//
// Code pages with tables of their own: 1251 (Cyrillic) and 1252 (Western),
// exact in both directions over all 256 byte values (the five bytes each
// page leaves undefined map to and from the control characters of the same
// value, and count as invalid under MB_ERR_INVALID_CHARS); CP_UTF8; and CP_ACP /
// CP_THREAD_ACP, which stand for the system's ANSI code page, 1251 here
// unless a test selects another with KsSetAnsiCodePage.
#pragma once
#include "platform/wintypes.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080

// Wide text to code-page text. Returns the bytes written (or needed when
// cbMultiByte is 0), 0 on failure.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
// Code-page text to wide text. Returns the wide characters written (or
// needed when cchWideChar is 0), 0 on failure.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
// The system's ANSI code page.
UINT GetACP(void);
// Stand-in control: selects the ANSI code page (1251, 1252 or CP_UTF8);
// returns the previous one, or 0 (nothing changed) for another page.
UINT KsSetAnsiCodePage(UINT codePage);
