// CWinConsole: the developer console window, its controls and keys.
#include "win32/winconsole.h"

#include <cstdio>
#include <cstring>

#include "core/util/utils.h"
#include "platform/backend.h"
#include "win32/application.h"

// Puts a window around the console core: printed text goes to CConsole first and is then mirrored
// into a dialog, while input comes back from the edit control. Typed lines and lines polled from
// the backend meet in SubmitInputLine when the dialog exists. Create must come first, because the
// two window procedures find their object through pointers it stores in the windows. Hidden
// consoles keep collecting text without touching the output control, and Show brings it up to
// date.
CWinConsole* g_pWinConsole = nullptr;

namespace {

const char* const kClassName = "KS Console";
const UINT kKeyDown = 0x0100;  // the key-down message
const WPARAM kVkUp = 0x26;
const WPARAM kVkDown = 0x28;
const int kSideListWidth = 100;
const int kSideListHeight = 400;

// Positions here are dialog units, while OnSize lays the same three controls out again in pixels.
PlatformDialogTemplate ConsoleTemplate() {
    PlatformDialogTemplate t;
    t.caption = kClassName;
    t.className = kClassName;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_CENTER | DS_SETFONT;
    t.cx = 310;
    t.cy = 190;
    t.fontName = "MS Shell Dlg";
    t.fontSize = 8;
    PlatformDialogControl submit;
    submit.id = IDOK;
    submit.className = WC_BUTTONA;
    submit.text = "Submit";
    submit.style = BS_DEFPUSHBUTTON | WS_TABSTOP;
    submit.x = 253;
    submit.y = 169;
    submit.cx = 50;
    submit.cy = 14;
    PlatformDialogControl input;
    input.id = CWinConsole::kInputId;
    input.className = WC_EDITA;
    input.style = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    input.x = 7;
    input.y = 169;
    input.cx = 234;
    input.cy = 14;
    PlatformDialogControl output;
    output.id = CWinConsole::kOutputId;
    output.className = WC_EDITA;
    output.style = ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER;
    output.x = 7;
    output.y = 7;
    output.cx = 296;
    output.cy = 141;
    t.controls = {submit, input, output};
    return t;
}

// No backend at all counts as not headless.
bool HeadlessBackend() {
    PlatformBackend* b = PlatformGetBackend();
    return b && b->IsHeadless();
}

HWND MainWindow() { return g_pWinApplication ? g_pWinApplication->GetHWnd() : nullptr; }

}  // namespace

// Destroy may already have run by then; the window handles it cleared make the second pass skip
// the windows.
CWinConsole::~CWinConsole() { Destroy(); }

int32_t CWinConsole::Create(void* param) {
    CConsole::Create(param);
    HINSTANCE instance = GetModuleHandleA(nullptr);

    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof(wc));
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS | CS_SAVEBITS | CS_BYTEALIGNWINDOW;
    // A dialog with its own window class needs the stock dialog procedure and DLGWINDOWEXTRA
    // bytes, which hold the dialog procedure and the DWLP_USER slot used below.
    wc.lpfnWndProc = DefDlgProcA;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(106));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // Windows takes a system colour index plus one in place of a brush handle.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOWTEXT + 1));
    wc.lpszClassName = kClassName;
    RegisterClassExA(&wc);
    PlatformRegisterDialog(kResourceId, ConsoleTemplate());

    // Messages sent during creation reach DialogProc while m_Dialog is still null, so it ignores
    // them.
    m_Dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(kResourceId), MainWindow(), DialogProc,
                                  reinterpret_cast<LPARAM>(this));
    if (!m_Dialog) return 1;
    SetWindowLongPtrA(m_Dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
    SetWindowTextA(m_Dialog, kClassName);
    SetDlgItemTextA(m_Dialog, IDOK, "&Submit");

    HWND input = GetDlgItem(m_Dialog, kInputId);
    SetFocus(input);
    // The pointer is stored before the procedure is swapped, so InputProc can find its console
    // from its first message on.
    SetWindowLongPtrA(input, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_OldEditProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(input, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(InputProc)));
    SendMessageA(input, EM_LIMITTEXT, kInputLimit, 0);

    // Registers the common control classes, which the list view below needs.
    InitCommonControls();
    m_SideList = CreateWindowExA(0, WC_LISTVIEWA, "Kestrane CADD", WS_POPUP, 0, 0, kSideListWidth, kSideListHeight,
                                 input, nullptr, instance, nullptr);
    if (m_SideList) SetWindowLongPtrA(m_SideList, GWL_STYLE, WS_POPUP | LVS_REPORT | LVS_NOCOLUMNHEADER);

    if (HeadlessBackend()) m_EchoStdout = true;
    return 0;
}

int32_t CWinConsole::Init() {
    if (m_Dialog) MoveWindow(m_Dialog, 0, 0, 640, 400, TRUE);
    return 0;
}

// The side list goes before the dialog that owns it, since destroying an owner also destroys its
// owned windows and would leave m_SideList stale.
int32_t CWinConsole::Destroy() {
    CConsole::Destroy();
    if (m_SideList) {
        DestroyWindow(m_SideList);
        m_SideList = nullptr;
    }
    if (m_Dialog) {
        ShowWindow(m_Dialog, SW_MINIMIZE);
        DestroyWindow(m_Dialog);
        m_Dialog = nullptr;
    }
    return 0;
}

int32_t CWinConsole::Frame() {
    PollInputStream();
    return 0;
}

// The core takes the text first, so the lines joined by Refresh already include it.
void CWinConsole::Print(const char* text) {
    CConsole::Print(text);
    if (m_EchoStdout) {
        // One line per print; bytes of a damaged file never drive the terminal.
        std::string line = PrintableText(text);
        line.push_back('\n');
        fwrite(line.data(), 1, line.size(), stdout);
        // Flushed per print, so a reader at the other end of a pipe gets each line at once.
        fflush(stdout);
    }
    if (m_Visible) Refresh();
}

void CWinConsole::Show() {
    m_Visible = 1;
    Refresh();
    if (m_Dialog) {
        ShowWindow(m_Dialog, SW_SHOW);
        SetForegroundWindow(m_Dialog);
    }
    if (g_pApplication) g_pApplication->ShowCursor();
}

void CWinConsole::Hide() {
    m_Visible = 0;
    if (m_SideList) {
        ShowWindow(m_SideList, SW_HIDE);
        SendMessageA(m_SideList, LVM_DELETEALLITEMS, 0, 0);
    }
    if (m_Dialog) ShowWindow(m_Dialog, SW_HIDE);
    if (g_pApplication) g_pApplication->HideCursor();
}

void CWinConsole::Clear() { CConsole::Clear(); }

void CWinConsole::Refresh() {
    if (!m_Dialog) return;
    std::string text = JoinLines();
    SetDlgItemTextA(m_Dialog, kOutputId, text.c_str());
    SetDlgItemTextA(m_Dialog, kInputId, "");
    // Setting the text puts the view back at the top; a line count far beyond the end stops at the
    // last line.
    SendDlgItemMessageA(m_Dialog, kOutputId, EM_LINESCROLL, 0, 100000);
}

// The text is copied out before Submit, because the echo can call Refresh, which empties the input
// control. An empty line is not submitted.
void CWinConsole::SubmitInputLine() {
    char line[kMaxSubmit + 1];
    UINT n = GetDlgItemTextA(m_Dialog, kInputId, line, sizeof(line));
    line[n < sizeof(line) ? n : sizeof(line) - 1] = '\0';
    if (!line[0]) return;
    Submit(line);
    // The echo refreshed the output area only while the console is shown.
    SetDlgItemTextA(m_Dialog, kInputId, "");
}

// The list is a popup, so it takes screen coordinates: a dialog at (0, 0) sized 640 x 400 puts it
// at (0, 400).
void CWinConsole::PlaceSideList() {
    if (!m_Dialog || !m_SideList) return;
    RECT r;
    GetWindowRect(m_Dialog, &r);
    MoveWindow(m_SideList, r.left, r.bottom, kSideListWidth, kSideListHeight, TRUE);
}

// Keeps 14-pixel margins and gaps. For a 640 x 400 client the output is 612 x 335 and ends at 349,
// the input starts at 363 and spans 14 to 537, and the button spans 551 to 626.
void CWinConsole::OnSize(int width, int height) {
    MoveWindow(GetDlgItem(m_Dialog, kOutputId), 14, 14, width - 28, height - 65, TRUE);
    MoveWindow(GetDlgItem(m_Dialog, kInputId), 14, height - 37, width - 117, 23, TRUE);
    MoveWindow(GetDlgItem(m_Dialog, IDOK), width - 89, height - 37, 75, 23, TRUE);
}

// Returning FALSE leaves default handling to the dialog manager; for WM_INITDIALOG it also means
// the focus is not set there, and Create does that itself.
INT_PTR CALLBACK CWinConsole::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    CWinConsole* self = message == WM_INITDIALOG ? reinterpret_cast<CWinConsole*>(lParam)
                                                 : reinterpret_cast<CWinConsole*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (!self || !self->m_Dialog) return FALSE;
    switch (message) {
        case WM_MOVE: self->PlaceSideList(); break;
        case WM_SIZE: self->OnSize(LOWORD(lParam), HIWORD(lParam)); break;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK)
                self->SubmitInputLine();
            else if (LOWORD(wParam) == IDCANCEL)
                self->Hide();
            break;
        default: break;
    }
    return FALSE;
}

// The toggle key and the arrows are consumed here, so the edit control never sees those key-downs;
// other messages go on to the saved procedure.
LRESULT CALLBACK CWinConsole::InputProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    CWinConsole* self = reinterpret_cast<CWinConsole*>(GetWindowLongPtrA(edit, GWLP_USERDATA));
    if (!self || !self->m_OldEditProc) return DefWindowProcA(edit, message, wParam, lParam);
    if (message == kKeyDown) {
        if (wParam == static_cast<WPARAM>(kToggleKey)) {
            self->Toggle();
            return 0;
        }
        if (wParam == kVkUp || wParam == kVkDown) {
            const char* entry = wParam == kVkUp ? self->HistoryOlder() : self->HistoryNewer();
            // With no entry to recall, the typed text stays as it is.
            if (entry) {
                SetWindowTextA(edit, entry);
                SendMessageA(edit, EM_LINESCROLL, 1024, 0);
            }
            return 0;
        }
    }
    return CallWindowProcA(self->m_OldEditProc, edit, message, wParam, lParam);
}

void CWinConsole::PollInputStream() {
    PlatformBackend* backend = PlatformGetBackend();
    if (!backend) return;
    std::string line;
    // A bounded number per frame, so an endless stream still lets frames run.
    for (int n = 0; n < kInputLinesPerFrame && backend->ReadInputLine(&line); ++n) {
        if (m_Dialog) {
            // Typed into the input line (limited like a keyboard would be)
            // and submitted with the button.
            std::string typed = line.substr(0, kInputLimit);
            SetDlgItemTextA(m_Dialog, kInputId, typed.c_str());
            // SendMessageA returns only after DialogProc has submitted the line, so the next one
            // cannot overwrite it.
            SendMessageA(m_Dialog, WM_COMMAND, IDOK, 0);
        } else {
            // Without a dialog the line goes straight to the core, without the 64-character cut.
            Submit(line.c_str());
        }
    }
}
