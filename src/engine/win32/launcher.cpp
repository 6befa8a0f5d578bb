// The launcher dialog: video modes, the remembered choices and the answer.
#include "win32/launcher.h"

#include "core/cmd/cmdmanager.h"
#include "core/util/utils.h"
#include "win32/application.h"
#include "win32/engine.h"
#include "win32/videomodes.h"

float LauncherVarValue(const char* name) {
    if (CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar(name) : nullptr) return var->GetFloatVal();
    return 0.0f;
}

namespace {

// Stores a console variable through the variable interface, so its clamps apply.
void SetVar(const char* name, float value) {
    if (CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar(name) : nullptr) var->SetFloat(value);
}

// The selection of a drop-down list, 0 when nothing is selected.
int32_t Selection(HWND dialog, int id) {
    LRESULT index = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
    return index == CB_ERR ? 0 : static_cast<int32_t>(index);
}

}  // namespace

void RegisterLauncherDialog() {
    PlatformDialogTemplate t;
    t.caption = kProgramName;  // once "[Kes]trane": one spelling of the name everywhere
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_SETFONT | DS_MODALFRAME;
    t.exStyle = WS_EX_APPWINDOW;
    t.cx = 367;
    t.cy = 111;
    t.fontName = "MS Shell Dlg";
    t.fontSize = 8;
    t.controls.push_back(PlatformDialogControlOf(-1, WC_STATICA, "#108", SS_BITMAP, 0, 0, 367, 92));
    t.controls.push_back(PlatformDialogControlOf(kLauncherModeList, WC_COMBOBOXA, "",
                                                 CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 98, 134, 120));
    t.controls.push_back(PlatformDialogControlOf(-1, WC_STATICA, "Textures", SS_LEFT, 138, 100, 33, 8));
    t.controls.push_back(PlatformDialogControlOf(kLauncherTextureList, WC_COMBOBOXA, "",
                                                 CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 173, 98, 59, 60));
    t.controls.push_back(
        PlatformDialogControlOf(IDOK, WC_BUTTONA, "Start", BS_DEFPUSHBUTTON | WS_TABSTOP, 233, 96, 89, 14));
    t.controls.push_back(
        PlatformDialogControlOf(IDCANCEL, WC_BUTTONA, "Exit", BS_PUSHBUTTON | WS_TABSTOP, 323, 96, 43, 14));
    PlatformRegisterDialog(kLauncherDialogId, t);
}

std::vector<TLauncherModeLine> LauncherModeLines(const std::vector<TVideoModeInfo>& modes) {
    std::vector<TLauncherModeLine> lines;
    for (size_t i = 0; i < modes.size(); ++i) {
        const TVideoModeInfo& m = modes[i];
        // A display that does not report its refresh rate (0) gets no rate on the line.
        const char* text = m.refresh > 0 ? TempFormat("%ix%i %iHz %ibit", m.width, m.height, m.refresh, m.depth)
                                         : TempFormat("%ix%i %ibit", m.width, m.height, m.depth);
        bool listed = false;
        for (const TLauncherModeLine& l : lines) listed = listed || l.text == text;
        if (!listed) lines.push_back({text, static_cast<int32_t>(i)});
    }
    return lines;
}

INT_PTR CALLBACK LauncherDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    // Every message works on a fresh copy of the mode list.
    std::vector<TVideoModeInfo> modes = QueryVideoModes();

    if (message == WM_INITDIALOG) {
        // Each line keeps the index of its mode; the saved mode's line is selected.
        const int32_t saved = static_cast<int32_t>(LauncherVarValue("r_mode"));
        const std::vector<TLauncherModeLine> lines = LauncherModeLines(modes);
        for (size_t i = 0; i < lines.size(); ++i) {
            LRESULT at = SendDlgItemMessageA(dialog, kLauncherModeList, CB_ADDSTRING, 0,
                                             reinterpret_cast<LPARAM>(lines[i].text.c_str()));
            if (at == CB_ERR) continue;
            SendDlgItemMessageA(dialog, kLauncherModeList, CB_SETITEMDATA, static_cast<WPARAM>(at),
                                static_cast<LPARAM>(lines[i].mode));
            if (lines[i].mode == saved)
                SendDlgItemMessageA(dialog, kLauncherModeList, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
        }
        const char* const qualities[] = {"normal", "1/2 quality", "1/4 quality"};
        for (const char* q : qualities)
            SendDlgItemMessageA(dialog, kLauncherTextureList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(q));
        SendDlgItemMessageA(dialog, kLauncherTextureList, CB_SETCURSEL,
                            static_cast<WPARAM>(static_cast<int32_t>(LauncherVarValue("r_texturequality"))), 0);
    } else if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
            case IDOK: {
                int32_t texture = Selection(dialog, kLauncherTextureList);
                // The mode the selected line stands for (0 when nothing is selected).
                int32_t mode = 0;
                LRESULT line = SendDlgItemMessageA(dialog, kLauncherModeList, CB_GETCURSEL, 0, 0);
                if (line != CB_ERR) {
                    LRESULT data =
                        SendDlgItemMessageA(dialog, kLauncherModeList, CB_GETITEMDATA, static_cast<WPARAM>(line), 0);
                    if (data != CB_ERR) mode = static_cast<int32_t>(data);
                }
                SetVar("r_texturequality", static_cast<float>(texture));
                SetVar("r_mode", static_cast<float>(mode));
                SetVar("r_fullscreen", mode != 0 ? 1.0f : 0.0f);
                EndDialog(dialog, 1);
                break;
            }
            case IDCANCEL:
                EndDialog(dialog, 2);
                if (g_pApplication) g_pApplication->Quit();
                break;
            default: break;
        }
    }
    return 0;
}
