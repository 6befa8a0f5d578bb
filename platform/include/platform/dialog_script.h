// Dialog scripts of the headless backend (platform/backend.h): code a test
// runs inside a modal dialog. Apart from backend.h, which every file of the
// Windows stand-in reaches through platform/win32.h, so that those files do
// without <functional>.
#pragma once
#include "platform/wintypes.h"

#include <functional>

// Runs script(dialog) after WM_INITDIALOG of a modal dialog of resourceId,
// before the choice is clicked (e.g. to pick a combo box entry). A script
// that ends the dialog itself skips the choice. Empty function clears it.
void PlatformSetDialogScript(int resourceId, std::function<void(HWND dialog)> script);
