// Files of the kernel stand-in, for CloseHandle (internal to platform/win32).
#pragma once
#include "platform/wintypes.h"

// Closes a file handle; false when the handle is not a file.
bool KsCloseFile(HANDLE handle);
