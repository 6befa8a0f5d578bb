// The launcher: the modal dialog in which the player picks the video mode
// and the texture quality before the main window is shown.
//
// The dialog (resource kLauncherDialogId, captioned "Kestrane") lists the
// renderer's video modes in drop-down 1005 as "%ix%i %iHz %ibit" (width,
// height, refresh, depth; without the rate when the display reports none),
// each line once: a full-screen mode that reads like a line already listed
// (the desktop's own mode after the windowed desktop record) is not listed
// again. Each line keeps the index of its mode in the renderer's list, which
// is what `r_mode` holds. Drop-down 1006 lists the texture qualities
// "normal", "1/2 quality" and "1/4 quality"; `r_mode` and `r_texturequality`
// are preselected. "Start" (id 1) stores the chosen mode's index and the
// quality (0 when nothing is selected) and sets `r_fullscreen` to 1 for any
// mode but the first, then ends the dialog with 1. "Exit" (id 2), or closing the box, ends it with 2
// and asks the application to quit. Headless runs answer it by script
// (default: "Start").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "win32/videomodes.h"

const int kLauncherDialogId = 115;
const int kLauncherModeList = 1005;
const int kLauncherTextureList = 1006;

// Registers the dialog template of the launcher (again, if it was replaced).
void RegisterLauncherDialog();
// The launcher's dialog procedure; always answers 0.
INT_PTR CALLBACK LauncherDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// A console variable's value for the launcher (0 while it does not exist).
float LauncherVarValue(const char* name);

// One line of the launcher's mode list: its text and the index of its mode.
struct TLauncherModeLine {
    std::string text;
    int32_t mode;
};
// The lines of the launcher's mode list for modes, in the modes' order.
std::vector<TLauncherModeLine> LauncherModeLines(const std::vector<TVideoModeInfo>& modes);
