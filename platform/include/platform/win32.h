// The Windows stand-in, all of it: include this where a program would
// include the platform's main header. See the pieces for how each part
// works; backend.h says what the headless backend does.
#pragma once
#include "platform/wintypes.h"
#include "platform/win32_kernel.h"
#include "platform/win32_clock.h"
#include "platform/win32_window.h"
#include "platform/win32_display.h"
#include "platform/win32_dialog.h"
#include "platform/win32_listview.h"
#include "platform/win32_clipboard.h"
#include "platform/win32_messagebox.h"
#include "platform/mmsystem.h"
#include "platform/backend.h"
#if __has_include("platform/win32_input.h")
#include "platform/win32_input.h"
#endif
#if __has_include("platform/win32_codepage.h")
#include "platform/win32_codepage.h"
#endif
