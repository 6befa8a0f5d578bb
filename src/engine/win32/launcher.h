// The launcher: the modal dialog in which the player picks the video mode
// and the texture quality before the main window is shown.
//
// The dialog (resource kLauncherDialogId, captioned "[Kes]trane") lists the
// renderer's video modes in drop-down 1005 as "%ix%i %iHz %ibit" (width,
// height, refresh, depth) and the texture qualities "normal", "1/2 quality"
// and "1/4 quality" in drop-down 1006, preselecting `r_mode` and
// `r_texturequality`. "Start" (id 1) stores both selections (0 when nothing
// is selected) and sets `r_fullscreen` to 1 for any mode but the first, then
// ends the dialog with 1. "Exit" (id 2), or closing the box, ends it with 2
// and asks the application to quit. Headless runs answer it by script
// (default: "Start").
#pragma once
#include "platform/win32.h"

const int kLauncherDialogId = 115;
const int kLauncherModeList = 1005;
const int kLauncherTextureList = 1006;

// Registers the dialog template of the launcher (again, if it was replaced).
void RegisterLauncherDialog();
// The launcher's dialog procedure; always answers 0.
INT_PTR CALLBACK LauncherDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// A console variable's value for the launcher (0 while it does not exist).
float LauncherVarValue(const char* name);
