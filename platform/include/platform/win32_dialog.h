// Dialogs and their controls in the Windows stand-in.
//
// How it works. A program registers each dialog template under its resource
// id (PlatformRegisterDialog); DialogBoxParamA and CreateDialogParamA build a
// dialog window from it: the dialog window (of the template's class, or the
// dialog class "#32770"), then one child window per control, sized from
// dialog units (4 horizontal units = 6 pixels, 8 vertical units = 13 pixels),
// then WM_INITDIALOG to the dialog procedure, then shown when the template is
// WS_VISIBLE (modeless) or always (modal).
//
// The dialog window's procedure is DefDlgProcA: it calls the dialog
// procedure first; when that returns FALSE it does the default handling
// (WM_CLOSE becomes WM_COMMAND IDCANCEL; the rest goes to DefWindowProcA).
// A dialog procedure that returns TRUE answers with the value it stored as
// DWLP_MSGRESULT (WM_INITDIALOG answers with its own result).
//
// A modal dialog is run by the backend. The headless backend answers it by
// script: after WM_INITDIALOG it runs the script set for the resource id
// (PlatformSetDialogScript, dialog_script.h), then "clicks" the chosen control
// (PlatformSetDialogChoice; by default the template's default button,
// else IDOK) by sending WM_COMMAND with BN_CLICKED, handles the messages
// posted meanwhile, and returns the EndDialog result.
//
// Controls keep their contents so programs and tests can read them back:
// static and button text and check state, edit text with limit, selection
// and scroll position, combo box lists (optionally sorted) with their
// selection, list-view rows, sub-items and columns (win32_listview.h).
#pragma once
#include "platform/win32_window.h"

#include <string>
#include <vector>

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Bytes a dialog class reserves in cbWndExtra.
#define DLGWINDOWEXTRA 30
// Dialog values through Get/SetWindowLongPtrA.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16

// Dialog styles.
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CENTER 0x0800L

// Static controls.
#define SS_LEFT 0x0000L
#define SS_CENTER 0x0001L
#define SS_ICON 0x0003L
#define SS_BITMAP 0x000EL
#define STM_SETIMAGE 0x0172u

// Buttons.
#define BS_PUSHBUTTON 0x0000L
#define BS_DEFPUSHBUTTON 0x0001L
#define BS_CHECKBOX 0x0002L
#define BS_AUTOCHECKBOX 0x0003L
#define BS_RADIOBUTTON 0x0004L
#define BS_GROUPBOX 0x0007L
#define BS_AUTORADIOBUTTON 0x0009L
#define BS_TYPEMASK 0x000FL
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_CLICK 0x00F5u
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BN_CLICKED 0

// Edit controls.
#define ES_LEFT 0x0000L
#define ES_MULTILINE 0x0004L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L
#define EM_GETSEL 0x00B0u
#define EM_SETSEL 0x00B1u
#define EM_LINESCROLL 0x00B6u
#define EM_GETLINECOUNT 0x00BAu
#define EM_REPLACESEL 0x00C2u
#define EM_LIMITTEXT 0x00C5u
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETFIRSTVISIBLELINE 0x00CEu
#define EM_SETREADONLY 0x00CFu
#define EM_GETLIMITTEXT 0x00D5u
#define EN_CHANGE 0x0300

// Combo boxes.
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define CBS_HASSTRINGS 0x0200L
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CB_ADDSTRING 0x0143u
#define CB_DELETESTRING 0x0144u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define CB_INSERTSTRING 0x014Au
#define CB_RESETCONTENT 0x014Bu
#define CB_FINDSTRING 0x014Cu
#define CB_SELECTSTRING 0x014Du
#define CB_SETCURSEL 0x014Eu
#define CB_GETITEMDATA 0x0150u
#define CB_SETITEMDATA 0x0151u
#define CB_FINDSTRINGEXACT 0x0158u
#define CBN_SELCHANGE 1

// Built-in control classes.
#define WC_STATICA "STATIC"
#define WC_BUTTONA "BUTTON"
#define WC_EDITA "EDIT"
#define WC_COMBOBOXA "COMBOBOX"
#define WC_DIALOGA "#32770"

// One control of a dialog template. Coordinates in dialog units.
struct PlatformDialogControl {
    int id = 0;
    std::string className;  // "STATIC", "BUTTON", "EDIT", "COMBOBOX", "SysListView32", or a registered class
    std::string text;
    DWORD style = 0;  // WS_CHILD and WS_VISIBLE are added
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
};

// A control of the class given, at (x, y), cx by cy dialog units.
inline PlatformDialogControl PlatformDialogControlOf(int id, const char* className, const char* text, DWORD style,
                                                     int x, int y, int cx, int cy) {
    PlatformDialogControl c;
    c.id = id;
    c.className = className;
    c.text = text;
    c.style = style;
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    return c;
}

// A dialog template, the program's replacement for a dialog resource.
struct PlatformDialogTemplate {
    std::string caption;
    std::string className;  // empty: the dialog class "#32770"
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units; DS_CENTER centres on the screen
    std::string fontName;              // kept for a windowed backend
    int fontSize = 0;
    std::vector<PlatformDialogControl> controls;
};

// Registers (or replaces) the template of resource id.
void PlatformRegisterDialog(int resourceId, const PlatformDialogTemplate& dialogTemplate);
// Removes the template of resource id.
void PlatformUnregisterDialog(int resourceId);
// The template registered under resource id, or null.
const PlatformDialogTemplate* PlatformFindDialog(int resourceId);
// The resource id a dialog window was built from (-1 for other windows).
int PlatformGetDialogResourceId(HWND dialog);
// The first shown (visible) dialog window built from resource id; NULL when none.
HWND PlatformFindShownDialog(int resourceId);

// Runs the dialog of resource templateName (MAKEINTRESOURCEA(id)) modally
// over owner and returns the value passed to EndDialog; -1 with
// ERROR_RESOURCE_NAME_NOT_FOUND when no template is registered.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam);
// Builds a modeless dialog (procedure may be NULL); NULL when the template is missing.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam);
inline HWND CreateDialogA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure) {
    return CreateDialogParamA(instance, templateName, owner, procedure, 0);
}
// Ends a dialog with result: a modal dialog returns it from DialogBoxParamA
// (the window is destroyed then); a modeless one is hidden.
BOOL EndDialog(HWND dialog, INT_PTR result);
// Default window procedure of dialogs (also for program classes of dialogs).
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Processes msg for dialog when it is meant for the dialog or one of its
// controls: Enter clicks the default button (IDOK without one), Escape
// sends IDCANCEL, everything else is translated and dispatched. FALSE
// (nothing done) for messages of other windows.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg);

// The child control with id (searched through all descendants); NULL when none.
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
// Copies at most maxCount - 1 characters; returns the length copied.
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// Reads the control's text as a decimal number; *ok (optional) says whether it was one.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL isSigned);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Converts a rectangle from dialog units to pixels.
BOOL MapDialogRect(HWND dialog, LPRECT rect);
