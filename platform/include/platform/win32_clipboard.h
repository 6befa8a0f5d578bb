// The clipboard of the Windows stand-in: one clipboard for the process,
// opened by one caller at a time, holding one global-memory block per
// format. SetClipboardData takes the block over; EmptyClipboard and the next
// SetClipboardData of the same format free the old one.
#pragma once
#include "platform/win32_window.h"

#define CF_TEXT 1u
#define CF_BITMAP 2u
#define CF_UNICODETEXT 13u

// Opens the clipboard for owner (may be NULL); FALSE while it is open.
BOOL OpenClipboard(HWND owner);
// FALSE with ERROR_CLIPBOARD_NOT_OPEN when not open.
BOOL CloseClipboard();
// Frees every block; requires the clipboard open.
BOOL EmptyClipboard();
// Hands a GlobalAlloc block over for format; returns it, NULL when the
// clipboard is not open or the block unknown.
HANDLE SetClipboardData(UINT format, HANDLE memory);
// The block of format (still owned by the clipboard); requires the clipboard open.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
