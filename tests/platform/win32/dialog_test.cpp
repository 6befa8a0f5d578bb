// Modal dialogs and the scripted answers of unattended runs.
#include "win32_fixture.h"
#include "platform/dialog_script.h"

#include <string>

namespace {

// A launcher-like dialog: picture, two drop-down lists, Start (default) and Exit.
PlatformDialogTemplate LauncherTemplate() {
    PlatformDialogTemplate t;
    t.caption = "Launcher";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER;
    t.exStyle = WS_EX_APPWINDOW;
    t.cx = 367;
    t.cy = 111;
    // The last four numbers of an entry are left, top, width and height in dialog units, not
    // pixels; LayoutIsInDialogUnits checks the conversion on the Start button.
    t.controls = {
        {108, "STATIC", "", SS_BITMAP, 0, 0, 0, 367, 92},
        {1005, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_TABSTOP, 0, 0, 98, 134, 100},
        {-1, "STATIC", "Textures", SS_LEFT, 0, 138, 100, 30, 8},
        {1006, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_TABSTOP, 0, 173, 98, 59, 100},
        {IDOK, "BUTTON", "Start", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 233, 96, 89, 14},
        {IDCANCEL, "BUTTON", "Exit", BS_PUSHBUTTON | WS_TABSTOP, 0, 323, 96, 43, 14},
    };
    return t;
}

// Keeps what LauncherProc saw, because the dialog and its controls are gone by the time
// DialogBoxParamA returns.
struct LauncherSeen {
    int inits = 0;
    std::vector<int> commands;
    // -2 means that IDOK never arrived. It differs from the list indices and from CB_ERR, which is
    // -1.
    int selectedMode = -2;
    LPARAM initParam = 0;
};
// Global because a dialog procedure is a plain function with no place for test state. It must be
// reset before a run whose counts matter.
LauncherSeen g_seen;

// Fills the mode list at the start, then ends the dialog with 1 for IDOK or 2 for IDCANCEL. The
// tests tell the two answers apart by that result.
INT_PTR CALLBACK LauncherProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            ++g_seen.inits;
            g_seen.initParam = lParam;
            for (const char* mode : {"640x480 60Hz 32bit", "800x600 60Hz 32bit", "1024x768 60Hz 32bit"})
                SendDlgItemMessageA(dialog, 1005, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mode));
            SendDlgItemMessageA(dialog, 1005, CB_SETCURSEL, 0, 0);
            return 0;
        case WM_COMMAND:
            g_seen.commands.push_back(LOWORD(wParam));
            if (LOWORD(wParam) == IDOK) {
                // The selection is read before the dialog ends, while the list can still be asked.
                g_seen.selectedMode = static_cast<int>(SendDlgItemMessageA(dialog, 1005, CB_GETCURSEL, 0, 0));
                EndDialog(dialog, 1);
            }
            if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 2);
            return 0;
        default: return 0;
    }
}

class Dialogs : public ks_test::Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        g_seen = LauncherSeen();
        PlatformRegisterDialog(115, LauncherTemplate());
    }
};

TEST_F(Dialogs, ModalDialogIsAnsweredWithItsDefaultButton) {
    HWND owner = MakeWindow();
    // With no choice or script set, the platform presses the default button. The last argument,
    // 77, reaches the procedure as the lParam of WM_INITDIALOG.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(115), owner, LauncherProc, 77), 1);
    EXPECT_EQ(g_seen.inits, 1);
    EXPECT_EQ(g_seen.initParam, 77);
    ASSERT_EQ(g_seen.commands.size(), 1u);
    EXPECT_EQ(g_seen.commands[0], IDOK);
    EXPECT_EQ(g_seen.selectedMode, 0);
    EXPECT_TRUE(IsWindowEnabled(owner)) << "the owner is enabled again";
    EXPECT_EQ(GetActiveWindow(), nullptr) << "a hidden owner does not become active";
}

TEST_F(Dialogs, ScriptedChoiceAndScriptDecideTheAnswer) {
    // A choice replaces the default button, so the procedure gets IDCANCEL and the call returns 2.
    PlatformSetDialogChoice(115, IDCANCEL);
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(115), nullptr, LauncherProc, 0), 2);
    EXPECT_EQ(g_seen.commands, std::vector<int>{IDCANCEL});

    g_seen = LauncherSeen();
    PlatformSetDialogChoice(115, IDOK);
    HWND seenDialog = nullptr;
    // The script runs on the visible dialog before the chosen button is pressed, so LauncherProc
    // reads the entry selected here and not the 0 set at the start.
    PlatformSetDialogScript(115, [&](HWND dialog) {
        seenDialog = dialog;
        EXPECT_EQ(PlatformGetDialogResourceId(dialog), 115);
        EXPECT_TRUE(IsWindowVisible(dialog));
        SendDlgItemMessageA(dialog, 1005, CB_SETCURSEL, 2, 0);
    });
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(115), nullptr, LauncherProc, 0), 1);
    EXPECT_EQ(g_seen.selectedMode, 2);
    EXPECT_FALSE(IsWindow(seenDialog)) << "the modal dialog is destroyed when it returns";

    // A script that ends the dialog itself: no click follows.
    g_seen = LauncherSeen();
    PlatformSetDialogScript(115, [](HWND dialog) { EndDialog(dialog, 9); });
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(115), nullptr, LauncherProc, 0), 9);
    EXPECT_TRUE(g_seen.commands.empty());
}

TEST_F(Dialogs, ChoicesComeFromTheEnvironmentToo) {
    // The value is a list of id=button pairs; 115=2 presses IDCANCEL in dialog 115. The entry
    // without an equals sign must not spoil the others.
    setenv("KS_HEADLESS_DIALOGS", "9=1,115=2,bad", 1);
    PlatformReset();  // the headless backend reads the environment when created
    unsetenv("KS_HEADLESS_DIALOGS");
    // Registered again because the registration in SetUp came before the reset.
    PlatformRegisterDialog(115, LauncherTemplate());
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(115), nullptr, LauncherProc, 0), 2);
}

INT_PTR CALLBACK Stubborn(HWND, UINT, WPARAM, LPARAM) { return TRUE; }  // ignores everything

// The result 5 can only come from IDCANCEL, so it proves that the fallback close was sent after
// IDOK had no effect.
INT_PTR CALLBACK CancelsOnly(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 5);
    return FALSE;
}

TEST_F(Dialogs, DialogsThatIgnoreTheirAnswerStillEnd) {
    // IDOK is ignored; the close that follows becomes IDCANCEL.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(115), nullptr, CancelsOnly, 0), 5);
    testing::internal::CaptureStderr();
    // Stubborn never calls EndDialog, neither for the button nor for the close. The platform then
    // gives up, returns -1 and names the dialog on stderr, instead of looping forever.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(115), nullptr, Stubborn, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("dialog 115"), std::string::npos);
}

TEST_F(Dialogs, MissingTemplatesFail) {
    // A missing template gives -1 from the modal call but a null handle from the modeless ones.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, LauncherProc, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDialogParamA(nullptr, "named", nullptr, nullptr, 0), nullptr);
    PlatformDialogTemplate broken;
    // One control of an unknown class makes the whole creation fail; the dialog is not built
    // without it.
    broken.controls = {{1, "NoSuchControl", "", 0, 0, 0, 0, 10, 10}};
    PlatformRegisterDialog(3, broken);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(3), nullptr, nullptr, 0), nullptr);
    testing::internal::GetCapturedStderr();
}

TEST_F(Dialogs, LayoutIsInDialogUnits) {
    HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(115), nullptr, LauncherProc, 0);
    ASSERT_NE(dialog, nullptr);
    RECT client, window;
    GetClientRect(dialog, &client);
    GetWindowRect(dialog, &window);
    // A horizontal unit is a quarter of 6 pixels and a vertical one an eighth of 13. So 367 units
    // give 550 pixels and 111 give 180, rounded down.
    EXPECT_EQ(client.right, 367 * 6 / 4);
    EXPECT_EQ(client.bottom, 111 * 13 / 8);
    // The screen is 800 pixels wide; half of what the window leaves over is its left edge.
    EXPECT_EQ(window.left, (800 - (window.right - window.left)) / 2) << "DS_CENTER";
    RECT start;
    GetWindowRect(GetDlgItem(dialog, IDOK), &start);
    // The width is converted by itself: 89 units give 133 pixels. Converting the edges 233 and 322
    // instead gives 349 and 483, which lie 134 apart, so the two ways must not be mixed.
    EXPECT_EQ(start.right - start.left, 89 * 6 / 4);
    RECT units = {233, 96, 322, 110};
    MapDialogRect(dialog, &units);
    EXPECT_EQ(units.left, 349);
    EXPECT_EQ(units.top, 156);
}

// A modeless dialog of a program class that uses the default dialog procedure.
struct ConsoleSeen {
    std::vector<int> commands;
    int sizes = 0;
    int changes = 0;
    LPARAM lastSize = 0;
};
ConsoleSeen g_console;

// Only records and never ends or destroys the dialog, so the console outlives IDOK and IDCANCEL.
// Edit notifications arrive as WM_COMMAND too and therefore appear in commands next to the button
// presses.
INT_PTR CALLBACK ConsoleProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) g_console.commands.push_back(LOWORD(wParam));
    if (message == WM_COMMAND && HIWORD(wParam) == EN_CHANGE) ++g_console.changes;
    if (message == WM_SIZE) {
        ++g_console.sizes;
        g_console.lastSize = lParam;
    }
    return 0;
}

// Registers a window class of its own and a template that names it. Creating dialog 9 then builds
// a window of that class, whose messages reach ConsoleProc through DefDlgProcA.
class ModelessDialogs : public ks_test::Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        g_console = ConsoleSeen();
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS | CS_SAVEBITS | CS_BYTEALIGNWINDOW;
        wc.lpfnWndProc = DefDlgProcA;
        // DefDlgProcA keeps its per-dialog values in these extra bytes, so a class that uses it
        // has to reserve at least this many.
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOWTEXT + 1);
        wc.lpszClassName = "KS Console";
        ASSERT_NE(RegisterClassExA(&wc), 0);
        PlatformDialogTemplate t;
        t.className = "KS Console";
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_CENTER;
        t.cx = 310;
        t.cy = 190;
        t.controls = {
            {IDOK, "BUTTON", "Submit", BS_DEFPUSHBUTTON, 0, 253, 169, 50, 14},
            {1002, "EDIT", "", ES_AUTOHSCROLL | WS_BORDER, 0, 7, 169, 234, 14},
            {1003, "EDIT", "", ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER, 0, 7, 7, 296, 141},
        };
        PlatformRegisterDialog(9, t);
    }
};

TEST_F(ModelessDialogs, BuiltHiddenShownOnRequest) {
    HWND main = MakeWindow();
    HWND console = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(9), main, ConsoleProc, 0);
    ASSERT_NE(console, nullptr);
    // The template style has no WS_VISIBLE, so the dialog stays hidden until ShowWindow.
    EXPECT_FALSE(IsWindowVisible(console));
    EXPECT_EQ(GetParent(console), main);
    ASSERT_TRUE(SetWindowTextA(console, "KS Console"));
    ASSERT_TRUE(SetDlgItemTextA(console, IDOK, "&Submit"));
    char text[32];
    // The ampersand marks the access key but is part of the text, which makes seven characters.
    EXPECT_EQ(GetWindowTextA(GetDlgItem(console, IDOK), text, sizeof text), 7);
    EXPECT_STREQ(text, "&Submit");
    EXPECT_EQ(GetDlgItem(console, 4242), nullptr);
    EXPECT_EQ(GetDlgItemTextA(console, 4242, text, sizeof text), 0u);
    // The buffer is emptied even though the control does not exist, so the earlier "&Submit" does
    // not linger.
    EXPECT_STREQ(text, "");

    MoveWindow(console, 0, 0, 640, 400, TRUE);
    // The client area is 632 by 372; the 8 and 28 pixels go to the borders and the caption.
    EXPECT_EQ(g_console.lastSize, MAKELPARAM(640 - 8, 400 - 28)) << "the procedure sees client sizes";

    ShowWindow(console, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(console));
    EXPECT_EQ(GetActiveWindow(), console);
    EndDialog(console, 0);
    EXPECT_FALSE(IsWindowVisible(console)) << "ending a modeless dialog hides it";
    EXPECT_TRUE(IsWindow(console));
    // Since EndDialog only hides a modeless dialog, the program has to destroy it itself.
    DestroyWindow(console);
    EXPECT_FALSE(IsWindow(console));
}

TEST_F(ModelessDialogs, DialogMessagesHandleEnterAndEscape) {
    HWND main = MakeWindow();
    HWND console = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(9), main, ConsoleProc, 0);
    HWND edit = GetDlgItem(console, 1002);
    // Typed characters reach the edit line through translation.
    for (WPARAM key : {WPARAM('C'), WPARAM('G'), WPARAM(0x09)}) PostMessageA(edit, 0x0100, key, 0);
    MSG m;
    // Handling a key-down queues a character message, which the same loop picks up later. The
    // queue must therefore be drained, not read three times.
    int handled = 0;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) handled += IsDialogMessageA(console, &m) ? 1 : 0;
    EXPECT_EQ(handled, 6) << "three key-downs and their three characters";
    char text[16];
    GetDlgItemTextA(console, 1002, text, sizeof text);
    // The keys were posted as capital letters, but with no shift held they type small ones.
    EXPECT_STREQ(text, "cg") << "tab types nothing into a single-line edit";

    // Enter presses the default button and becomes IDOK, while Escape becomes IDCANCEL; neither
    // key adds text to the edit.
    PostMessageA(edit, 0x0100, 0x0D, 0);  // Enter
    PostMessageA(edit, 0x0100, 0x1B, 0);  // Escape
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) EXPECT_TRUE(IsDialogMessageA(console, &m));
    // Each typed character notified EN_CHANGE (code in the high word) first.
    EXPECT_EQ(g_console.commands, (std::vector<int>{1002, 1002, IDOK, IDCANCEL}));
    EXPECT_EQ(g_console.changes, 2);

    // The same Enter key, now addressed to main. IsDialogMessageA must leave it alone so that the
    // caller can dispatch it normally.
    m = MSG{};
    m.hwnd = main;
    m.message = 0x0100;
    m.wParam = 0x0D;
    EXPECT_FALSE(IsDialogMessageA(console, &m)) << "messages of other windows are not the dialog's";
    SendMessageA(console, WM_CLOSE, 0, 0);
    EXPECT_EQ(g_console.commands.back(), IDCANCEL) << "closing a dialog is a cancel";
    // The cancel is only a request, and ConsoleProc does not act on it, so the window stays.
    EXPECT_TRUE(IsWindow(console));
}

}  // namespace

namespace {

// TRUE means the message is handled, and the sender then receives the value stored under
// DWLP_MSGRESULT, not the TRUE itself. FALSE passes the message on to the default processing.
INT_PTR CALLBACK Answering(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_USER + 1) {
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 4321);
        return TRUE;  // handled: the stored result answers
    }
    if (message == WM_USER + 2) return TRUE;  // handled without a result
    return FALSE;
}

class DialogResults : public ks_test::Win32Test {};

TEST_F(DialogResults, HandledMessagesAnswerWithTheStoredResult) {
    PlatformDialogTemplate t;
    t.controls = {{IDCANCEL, "BUTTON", "Close", BS_PUSHBUTTON, 0, 0, 0, 20, 10}};
    PlatformRegisterDialog(40, t);
    HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(40), nullptr, Answering, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SendMessageA(dialog, WM_USER + 1, 0, 0), 4321);
    // Clears the stored result so that the 0 expected next does not depend on what the previous
    // message left behind.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    EXPECT_EQ(SendMessageA(dialog, WM_USER + 2, 0, 0), 0);
    EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_DLGPROC), reinterpret_cast<LONG_PTR>(Answering));
    SetWindowLongPtrA(dialog, DWLP_USER, 99);
    EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_USER), 99);
    SetWindowTextA(dialog, "title");  // unhandled messages get the default processing
    char text[8];
    GetWindowTextA(dialog, text, sizeof text);
    EXPECT_STREQ(text, "title");

    // A program class cannot go while a window of it lives.
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefDlgProcA;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = "NE class";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND editor = CreateWindowExA(0, "NE class", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(UnregisterClassA("NE class", nullptr));
    DestroyWindow(editor);
    // Class names are compared without regard to case, and with its last window gone the class can
    // be removed.
    EXPECT_TRUE(UnregisterClassA("ne CLASS", nullptr));
    EXPECT_FALSE(UnregisterClassA("EDIT", nullptr)) << "built-in classes stay";
}

}  // namespace
