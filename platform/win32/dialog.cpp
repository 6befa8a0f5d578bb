// Dialog templates, modal and modeless dialogs, the default dialog
// procedure and dialog-message processing.
#include "window_internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace ks_win {

namespace {

// Built on first use and never freed, so templates can be registered from static constructors and
// looked up from static destructors in whatever order those run.
std::map<int, PlatformDialogTemplate>& Templates() {
    static auto* templates = new std::map<int, PlatformDialogTemplate>();
    return *templates;
}

// Results of ended dialogs, kept until DialogBoxParamA collects them.
std::map<HWND, INT_PTR>& EndResults() {
    // Results are kept apart from the window's own state, so one survives when the dialog is
    // destroyed before DialogBoxParamA has read it.
    static auto* results = new std::map<HWND, INT_PTR>();
    return *results;
}

// Dialog units to pixels: 4 horizontal units are 6 pixels, 8 vertical ones 13.
int UnitsToX(int units) { return units * 6 / 4; }
// Integer division drops the remainder: 10 vertical units are 130 / 8 = 16 pixels, and 3
// horizontal ones are 18 / 4 = 4.
int UnitsToY(int units) { return units * 13 / 8; }

// Only integer resource names are supported; a null or string name gives -1, which normally
// matches no registered template.
int ResourceId(LPCSTR name) {
    if (!name || !IS_INTRESOURCE(name)) return -1;
    return static_cast<int>(reinterpret_cast<uintptr_t>(name));
}

// Creates a dialog and its controls from the registered template `templateName` (hidden; placed centred or
// in its owner's client space) and sends WM_INITDIALOG; null when the template, owner or a control is missing.
HWND BuildDialog(LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM initParam, HINSTANCE instance, bool modal) {
    const int id = ResourceId(templateName);
    auto found = Templates().find(id);
    if (found == Templates().end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (owner && !Find(owner)) return nullptr;
    const PlatformDialogTemplate tpl = found->second;  // the procedure may re-register it
    // The dialog is built hidden, so neither half-made controls nor the work of WM_INITDIALOG
    // show. The callers make it visible afterwards.
    DWORD style = tpl.style & ~WS_VISIBLE;
    // A modal dialog is always a top-level window, even when its template asks for a child.
    if (modal) style &= ~WS_CHILD;
    const bool child = (style & WS_CHILD) != 0;

    // The template gives the size of the client area, so the frame is added around it.
    RECT in = FrameInsets(style, tpl.exStyle, false);
    const int width = UnitsToX(tpl.cx) + in.left + in.right;
    const int height = UnitsToY(tpl.cy) + in.top + in.bottom;
    int x = UnitsToX(tpl.x), y = UnitsToY(tpl.y);
    // Centring overrides the template's position: a dialog 300 wide on a screen of 1024 starts at
    // 362.
    if (tpl.style & DS_CENTER) {
        LONG sw = 0, sh = 0;
        PlatformGetBackend()->GetScreenSize(&sw, &sh);
        x = (sw - width) / 2;
        y = (sh - height) / 2;
    } else if (owner && !child) {
        // A top-level dialog needs screen coordinates, so the owner's client origin is added. A
        // child dialog keeps its position relative to its parent.
        POINT po = ClientOrigin(*Peek(owner));
        x += po.x;
        y += po.y;
    }

    // The state is handed over with the creation call instead of being attached later, because
    // DefDlgProcA finds the dialog procedure through it.
    auto state = std::make_unique<DialogState>();
    state->proc = proc;
    state->resourceId = id;
    state->modal = modal;
    const std::string className = tpl.className.empty() ? std::string(WC_DIALOGA) : tpl.className;
    HWND dialog = CreateWindowInternal(tpl.exStyle, className.c_str(), tpl.caption.c_str(), style, x, y, width, height,
                                       owner, nullptr, instance, nullptr, std::move(state));
    if (!dialog) return nullptr;

    HWND firstTab = nullptr;
    for (const PlatformDialogControl& c : tpl.controls) {
        // The control's id travels in the menu argument, as is usual for child windows. Controls
        // are made visible here but appear only once the dialog itself is shown.
        HWND control = CreateWindowExA(c.exStyle, c.className.c_str(), c.text.c_str(), c.style | WS_CHILD | WS_VISIBLE,
                                       UnitsToX(c.x), UnitsToY(c.y), UnitsToX(c.cx), UnitsToY(c.cy), dialog,
                                       reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), instance, nullptr);
        if (!control) {
            std::fprintf(stderr, "dialog %d: cannot create control %d of class \"%s\"\n", id, c.id,
                         c.className.c_str());
            // One missing control fails the whole dialog. The error is set after DestroyWindow so
            // that handlers running during the destruction cannot overwrite it.
            DestroyWindow(dialog);
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (!firstTab && (c.style & WS_TABSTOP)) firstTab = control;
    }
    // Creating the controls can run window procedures that destroy the dialog, so the handle is
    // checked again.
    if (!Peek(dialog)) return nullptr;
    const LRESULT focusDefault = SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), initParam);
    // A nonzero answer to WM_INITDIALOG asks for the default focus; zero means the procedure has
    // set the focus itself. It may also have ended the dialog or destroyed the control, hence the
    // further checks.
    if (focusDefault && firstTab && Peek(firstTab) && !DialogEnded(dialog)) SetFocus(firstTab);
    return Peek(dialog) ? dialog : nullptr;
}

}  // namespace

// A window that is gone, is being destroyed or is no dialog also counts as ended, so code waiting
// on this cannot wait for a window that will never answer.
bool DialogEnded(HWND dialog) {
    Window* w = Peek(dialog);
    return !w || w->destroying || !w->dialog || w->dialog->ended;
}

// This only marks the dialog and destroys nothing. A later call replaces the result of an earlier
// one. Modeless dialogs leave no entry in EndResults, since nobody would collect it.
void ForceEndDialog(HWND dialog, INT_PTR result) {
    Window* w = Peek(dialog);
    if (!w || !w->dialog) return;
    w->dialog->ended = true;
    w->dialog->result = result;
    if (w->dialog->modal) EndResults()[dialog] = result;  // collected by DialogBoxParamA
}

// Looks through nested children too and returns the first default button in the order of the
// window map. 0 means there is none, and IsDialogMessageA then falls back to IDOK.
int DefaultButtonId(HWND dialog) {
    for (auto& it : GetState().windows) {
        const Window& c = *it.second;
        if (c.kind == Kind::Button && (c.style & WS_CHILD) && IsSelfOrDescendant(dialog, c.parent) &&
            (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return c.id;
    }
    return 0;
}

void ResetDialogs() {
    Templates().clear();
    EndResults().clear();
}

}  // namespace ks_win

using namespace ks_win;

// Registering an id again replaces its template. Dialogs already under construction are
// unaffected, since BuildDialog works on a copy.
void PlatformRegisterDialog(int resourceId, const PlatformDialogTemplate& dialogTemplate) {
    Templates()[resourceId] = dialogTemplate;
}

void PlatformUnregisterDialog(int resourceId) { Templates().erase(resourceId); }

// The pointer leads into the map: it is valid until the id is unregistered or ResetDialogs runs,
// and its contents change if the id is registered again.
const PlatformDialogTemplate* PlatformFindDialog(int resourceId) {
    auto found = Templates().find(resourceId);
    return found == Templates().end() ? nullptr : &found->second;
}

int PlatformGetDialogResourceId(HWND dialog) {
    Window* w = Peek(dialog);
    return w && w->dialog ? w->dialog->resourceId : -1;
}

HWND PlatformFindShownDialog(int resourceId) {
    for (const auto& it : GetState().windows) {
        const Window& w = *it.second;
        if (w.dialog && w.dialog->resourceId == resourceId && IsWindowVisible(it.first)) return it.first;
    }
    return nullptr;
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam) {
    HWND dialog = BuildDialog(templateName, owner, procedure, initParam, instance, true);
    if (!dialog) return -1;
    // The earlier state is remembered so that an owner that was already disabled, for example by
    // an outer modal dialog, is not enabled at the end.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    // The procedure may end the dialog during WM_INITDIALOG; it is then never shown and the result
    // is collected directly. ShowWindow can run handlers as well, so the check is repeated before
    // the modal loop.
    if (!DialogEnded(dialog)) {
        ShowWindow(dialog, SW_SHOW);
        if (!DialogEnded(dialog)) PlatformGetBackend()->RunModalDialog(dialog, ResourceId(templateName));
    }
    // The owner is enabled before the dialog is destroyed, so that an enabled window is there to
    // take over the activation.
    if (ownerWasEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
    // -1 stands when the dialog vanished without EndDialog. The entry is erased on reading, so a
    // later dialog with the same handle value cannot pick up an old result.
    INT_PTR result = -1;
    auto found = EndResults().find(dialog);
    if (found != EndResults().end()) {
        result = found->second;
        EndResults().erase(found);
    }
    if (IsWindow(dialog)) DestroyWindow(dialog);
    return result;
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam) {
    HWND dialog = BuildDialog(templateName, owner, procedure, initParam, instance, false);
    if (!dialog) return nullptr;
    // BuildDialog removed WS_VISIBLE from the window, so the wish to be shown is read from the
    // template again. It is looked up anew because WM_INITDIALOG may have unregistered it, in
    // which case the dialog stays hidden.
    const PlatformDialogTemplate* tpl = PlatformFindDialog(PlatformGetDialogResourceId(dialog));
    if (tpl && (tpl->style & WS_VISIBLE) && !DialogEnded(dialog)) ShowWindow(dialog, SW_SHOW);
    return IsWindow(dialog) ? dialog : nullptr;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    Window* w = Find(dialog);
    if (!w || !w->dialog) return FALSE;
    ForceEndDialog(dialog, result);
    // A modal dialog is destroyed by DialogBoxParamA once its loop returns. A modeless one is only
    // hidden and exists until somebody calls DestroyWindow.
    if (!w->dialog->modal) ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Peek(dialog);
    if (!w) return 0;
    // The dialog procedure starts with the dialog's messages after creation.
    if (w->dialog && w->dialog->proc && message != WM_NCCREATE && message != WM_CREATE) {
        const INT_PTR handled = w->dialog->proc(dialog, message, wParam, lParam);
        // The procedure may have destroyed the window, so the old pointer must not be used. The
        // answer to WM_INITDIALOG is passed on unchanged, because BuildDialog reads it as the
        // focus choice.
        w = Peek(dialog);
        if (!w || message == WM_INITDIALOG) return handled;
        // A nonzero return only says that the message was handled; the value for the sender is
        // msgResult.
        if (handled) return w->dialog ? w->dialog->msgResult : handled;
    }
    switch (message) {
        case WM_INITDIALOG: return TRUE;
        case WM_CLOSE:
            // Closing is turned into a Cancel command, which leaves the decision to end the dialog
            // with its procedure. Without a Cancel button the command still goes out, with a null
            // control handle.
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            return 0;
        case WM_COMMAND: return 0;
        default: return DefWindowProcA(dialog, message, wParam, lParam);
    }
}

// TRUE means the message has been dealt with, including the dispatch at the end, so the caller
// must not dispatch it a second time.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg || !Peek(dialog) || !msg->hwnd || !IsSelfOrDescendant(dialog, msg->hwnd)) return FALSE;
    if (msg->message == kKeyDown && (msg->wParam == kVkReturn || msg->wParam == kVkEscape)) {
        Window* target = Peek(msg->hwnd);
        // Such an edit control receives Return itself to insert a line break. Escape still cancels
        // the dialog from there.
        const bool wantsReturn =
            target && target->kind == Kind::Edit && (target->style & ES_MULTILINE) && (target->style & ES_WANTRETURN);
        if (!(msg->wParam == kVkReturn && wantsReturn)) {
            int id = IDCANCEL;
            if (msg->wParam == kVkReturn) {
                id = DefaultButtonId(dialog);
                if (id == 0) id = IDOK;
            }
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
            return TRUE;
        }
    }
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}

// Searches all descendants, not just direct children. If an id occurs twice, the first in the
// order of the window map wins.
HWND GetDlgItem(HWND dialog, int id) {
    if (!Find(dialog)) return nullptr;
    for (auto& it : GetState().windows) {
        const Window& c = *it.second;
        if ((c.style & WS_CHILD) && c.id == id && c.handle != dialog && IsSelfOrDescendant(dialog, c.handle))
            return c.handle;
    }
    return nullptr;
}

int GetDlgCtrlID(HWND control) {
    Window* w = Find(control);
    return w && (w->style & WS_CHILD) ? w->id : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount) {
    // The buffer is emptied first so that a missing item leaves an empty string. GetDlgItemInt
    // relies on this, as it parses its buffer without looking at the return value.
    if (text && maxCount > 0) text[0] = '\0';
    HWND item = GetDlgItem(dialog, id);
    return item ? static_cast<UINT>(GetWindowTextA(item, text, maxCount)) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The longest value, "-2147483648", takes 12 bytes with its terminator.
    char buf[16];
    if (isSigned)
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
    else
        std::snprintf(buf, sizeof buf, "%u", value);
    return SetDlgItemTextA(dialog, id, buf);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL isSigned) {
    // Failure returns 0, which is also a valid number, so only ok tells them apart; it turns TRUE
    // once the whole text has been accepted.
    if (ok) *ok = FALSE;
    char buf[64];
    GetDlgItemTextA(dialog, id, buf, sizeof buf);
    const char* p = buf;
    while (*p == ' ') ++p;
    bool negative = false;
    if (isSigned && *p == '-') {
        negative = true;
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    unsigned long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Checking after every digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit arithmetic cannot overflow however long the text is.
        if (value > 0xFFFFFFFFull) return 0;
        ++p;
    }
    while (*p == ' ') ++p;
    // Only spaces may follow the digits: " 12 " gives 12, while "12a" is refused.
    if (*p) return 0;
    // The negative range reaches one further: "-2147483648" is accepted and "2147483648" is not.
    if (isSigned && value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
    if (ok) *ok = TRUE;
    // Negating as unsigned wraps in a defined way, also for the lowest value; "-5" gives
    // 0xFFFFFFFB, which the caller casts back to int.
    return negative ? static_cast<UINT>(0u - static_cast<UINT>(value)) : static_cast<UINT>(value);
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageA(item, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) return FALSE;
    // The return value only says that the item exists, not that its check state changed.
    SendMessageA(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item ? static_cast<UINT>(SendMessageA(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    if (!Find(dialog) || !rect) return FALSE;
    // The ratio is fixed and does not depend on the dialog's font: a right edge of 100 becomes 150
    // and a bottom of 40 becomes 65.
    rect->left = UnitsToX(rect->left);
    rect->right = UnitsToX(rect->right);
    rect->top = UnitsToY(rect->top);
    rect->bottom = UnitsToY(rect->bottom);
    return TRUE;
}
