// Events of the kernel stand-in, for CloseHandle (internal to platform/win32).
#pragma once
#include "platform/wintypes.h"

// Closes an event handle; false when the handle is not an event.
bool KsCloseEvent(HANDLE handle);
