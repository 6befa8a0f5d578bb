// The desktop backend's dialogs: a dialog's controls drawn with Dear ImGui
// in its own window and the person's clicks and choices handed back as
// window messages, modal dialogs run in their window, and the message box as
// a dialog of the program's own.
#include "sdl_backend.h"

#include "backend/headless_backend.h"
#include "platform/win32_listview.h"
#include "sdl_internal.h"
#include "win32/window_internal.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ks_win {

namespace {

// A control label without its mnemonic ampersands ("&&" stays one '&').
std::string Label(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return ToUtf8(out);
}

}  // namespace

// Draws the visible child controls of dialog view `v` as one full-window ImGui pass; the clicks, focus changes
// and selections the person made are appended to `*actions`, to be applied after the frame.
void SdlBackend::DrawDialog(View& v, std::vector<Action>* actions) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##dialog", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const HWND focus = GetFocus();
    State& s = GetState();
    // Children in creation order (handles grow), which is their tab order.
    for (auto& it : s.windows) {
        Window& c = *it.second;
        if (c.parent != v.hwnd || !(c.style & WS_CHILD) || !c.visible) continue;
        const float x = static_cast<float>(c.rect.left), y = static_cast<float>(c.rect.top);
        const float cw = static_cast<float>(c.rect.right - c.rect.left);
        const float ch = static_cast<float>(c.rect.bottom - c.rect.top);
        ImGui::PushID(static_cast<int>(reinterpret_cast<uintptr_t>(c.handle) & 0x7FFFFFFF));
        ImGui::SetCursorPos(ImVec2(x, y));
        switch (c.kind) {
            case Kind::Static:
                if ((c.style & 0x1F) == SS_ICON) {
                    // A message box's icon ("#16" error, "#32" question, "#48"
                    // warning, "#64" information), drawn as the desktop's
                    // own: a red disc with a cross, a yellow triangle with
                    // "!", a blue disc with "?" or "i".
                    const int which = std::atoi(c.text.c_str() + (c.text.empty() ? 0 : 1));
                    const ImVec2 at = ImGui::GetCursorScreenPos();
                    const float r = std::min(cw, ch) / 2, mx = at.x + cw / 2, my = at.y + ch / 2;
                    const ImU32 white = IM_COL32(255, 255, 255, 255);
                    if (which == 0x30) {
                        draw->AddTriangleFilled(ImVec2(mx, my - r), ImVec2(mx + r, my + r), ImVec2(mx - r, my + r),
                                                IM_COL32(240, 200, 40, 255));
                        draw->AddText(ImVec2(mx - 3, my - 4), IM_COL32(0, 0, 0, 255), "!");
                    } else if (which == 0x10) {
                        draw->AddCircleFilled(ImVec2(mx, my), r, IM_COL32(200, 30, 30, 255));
                        const float d = r * 0.45f;
                        draw->AddLine(ImVec2(mx - d, my - d), ImVec2(mx + d, my + d), white, 3.0f);
                        draw->AddLine(ImVec2(mx - d, my + d), ImVec2(mx + d, my - d), white, 3.0f);
                    } else {
                        draw->AddCircleFilled(ImVec2(mx, my), r, IM_COL32(40, 90, 200, 255));
                        draw->AddText(ImVec2(mx - 3, my - 6), white, which == 0x20 ? "?" : "i");
                    }
                } else if ((c.style & 0x1F) == SS_BITMAP) {
                    // A picture the dialog has no image for: a banner with its caption.
                    draw->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(x + cw, y + ch), IM_COL32(20, 30, 70, 255),
                                                  IM_COL32(60, 90, 160, 255), IM_COL32(60, 90, 160, 255),
                                                  IM_COL32(20, 30, 70, 255));
                    const std::string caption = ToUtf8(Peek(v.hwnd) ? Peek(v.hwnd)->text : std::string());
                    ImGui::SetWindowFontScale(2.0f);
                    const ImVec2 ts = ImGui::CalcTextSize(caption.c_str());
                    ImGui::SetCursorPos(ImVec2(x + (cw - ts.x) / 2, y + (ch - ts.y) / 2));
                    ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", caption.c_str());
                    ImGui::SetWindowFontScale(1.0f);
                } else if (ch >= 2 * ImGui::GetTextLineHeight()) {
                    ImGui::PushTextWrapPos(x + cw);
                    ImGui::TextColored(ImVec4(0, 0, 0, 1), "%s", Label(c.text).c_str());
                    ImGui::PopTextWrapPos();
                } else {
                    // One line: our font is wider than the dialog font the
                    // sizes were made for, so a label that does not fit is
                    // drawn a little smaller, and clipped to its control.
                    const std::string label = Label(c.text);
                    const float width = ImGui::CalcTextSize(label.c_str()).x;
                    const float scale = width > cw && width > 0 ? std::max(0.75f, cw / width) : 1.0f;
                    ImGui::SetWindowFontScale(scale);
                    draw->PushClipRect(ImGui::GetCursorScreenPos(),
                                       ImVec2(ImGui::GetCursorScreenPos().x + cw, ImGui::GetCursorScreenPos().y + ch),
                                       true);
                    ImGui::TextColored(ImVec4(0, 0, 0, 1), "%s", label.c_str());
                    draw->PopClipRect();
                    ImGui::SetWindowFontScale(1.0f);
                }
                break;
            case Kind::Button: {
                if ((c.style & BS_TYPEMASK) == BS_GROUPBOX) {
                    // A frame round the controls it groups, its caption on
                    // the top line over the dialog face; it takes no click.
                    const ImVec2 at = ImGui::GetCursorScreenPos();
                    const std::string caption = Label(c.text);
                    const ImVec2 ts = ImGui::CalcTextSize(caption.c_str());
                    draw->AddRect(ImVec2(at.x, at.y + ts.y / 2), ImVec2(at.x + cw, at.y + ch),
                                  IM_COL32(110, 110, 110, 255));
                    if (!caption.empty()) {
                        draw->AddRectFilled(ImVec2(at.x + 6, at.y), ImVec2(at.x + 10 + ts.x, at.y + ts.y),
                                            IM_COL32(212, 209, 199, 255));
                        draw->AddText(ImVec2(at.x + 8, at.y), IM_COL32(0, 0, 0, 255), caption.c_str());
                    }
                    break;
                }
                if (!c.enabled) ImGui::BeginDisabled();
                if (ImGui::Button(Label(c.text).c_str(), ImVec2(cw, ch)))
                    actions->push_back({Action::Click, c.handle, c.id, 0});
                if ((c.style & 0x0F) == BS_DEFPUSHBUTTON)
                    draw->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), IM_COL32(0, 0, 0, 255));
                if (!c.enabled) ImGui::EndDisabled();
                break;
            }
            case Kind::Edit: {
                const std::string text = ToUtf8(c.text);
                const bool multiline = (c.style & ES_MULTILINE) != 0;
                ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(1, 1, 1, 1));
                ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1));
                ImGui::BeginChild("##edit", ImVec2(cw, ch), true,
                                  multiline ? ImGuiWindowFlags_AlwaysVerticalScrollbar
                                            : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
                if (multiline) {
                    ImGui::TextUnformatted(text.c_str());
                    if (text != v.lastOutput) {
                        v.lastOutput = text;
                        ImGui::SetScrollHereY(1.0f);
                    }
                } else {
                    ImGui::SetCursorPos(ImVec2(3, (ch - ImGui::GetTextLineHeight()) / 2 - 1));
                    const bool caret = c.handle == focus && (SDL_GetTicks() / 500) % 2 == 0;
                    ImGui::Text("%s%s", text.c_str(), caret ? "|" : "");
                }
                ImGui::PopStyleColor();
                if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(0))
                    actions->push_back({Action::Focus, c.handle, c.id, 0});
                ImGui::EndChild();
                ImGui::PopStyleColor(2);
                break;
            }
            case Kind::ComboBox: {
                const std::string current = c.comboSel >= 0 && c.comboSel < static_cast<int>(c.comboItems.size())
                                                ? ToUtf8(c.comboItems[static_cast<size_t>(c.comboSel)].text)
                                                : std::string();
                ImGui::SetNextItemWidth(cw);
                if (ImGui::BeginCombo("##combo", current.c_str())) {
                    for (size_t i = 0; i < c.comboItems.size(); ++i) {
                        const bool selected = static_cast<int>(i) == c.comboSel;
                        ImGui::PushID(static_cast<int>(i));
                        if (ImGui::Selectable(ToUtf8(c.comboItems[i].text).c_str(), selected))
                            actions->push_back({Action::Select, c.handle, c.id, static_cast<int>(i)});
                        ImGui::PopID();
                    }
                    ImGui::EndCombo();
                }
                break;
            }
            case Kind::ListView: {
                ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(1, 1, 1, 1));
                ImGui::BeginChild("##list", ImVec2(cw, ch), true);
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
                const int columns = std::max<int>(1, static_cast<int>(c.listColumns.size()));
                if (ImGui::BeginTable("##rows", columns)) {
                    for (const ListColumn& col : c.listColumns)
                        ImGui::TableSetupColumn(ToUtf8(col.text).c_str(), ImGuiTableColumnFlags_WidthFixed,
                                                static_cast<float>(col.width));
                    if (!c.listColumns.empty() && !(c.style & LVS_NOCOLUMNHEADER)) ImGui::TableHeadersRow();
                    for (const ListRow& row : c.listRows) {
                        ImGui::TableNextRow();
                        for (int col = 0; col < columns; ++col) {
                            ImGui::TableSetColumnIndex(col);
                            if (static_cast<size_t>(col) < row.texts.size())
                                ImGui::TextUnformatted(ToUtf8(row.texts[static_cast<size_t>(col)]).c_str());
                        }
                    }
                    ImGui::EndTable();
                }
                ImGui::PopStyleColor();
                ImGui::EndChild();
                ImGui::PopStyleColor();
                break;
            }
            default: break;
        }
        ImGui::PopID();
    }
    ImGui::End();
}

void SdlBackend::ApplyActions(HWND dialog, const std::vector<Action>& actions) {
    for (const Action& a : actions) {
        if (!Peek(dialog) || !Peek(a.control)) return;
        switch (a.kind) {
            case Action::Click:
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(a.id, BN_CLICKED), reinterpret_cast<LPARAM>(a.control));
                break;
            case Action::Select:
                SendMessageA(a.control, CB_SETCURSEL, static_cast<WPARAM>(a.index), 0);
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(a.id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(a.control));
                break;
            case Action::Focus: SetFocus(a.control); break;
        }
    }
}

void SdlBackend::DrawVisibleDialogs() {
    std::vector<HWND> shown;
    for (auto& it : m_views)
        if (it.second->dialog && it.second->shown && !it.second->minimized) shown.push_back(it.first);
    for (HWND h : shown) {
        View* v = ViewOf(h);
        if (!v) continue;
        DrawView(*v, true);
    }
}
// ---- Dialogs and boxes ---------------------------------------------------------------

// Shows `dialog` in its own window and pumps its messages until it ends; a dialog that cannot be shown or
// loses its drawing is answered as without a display.
void SdlBackend::RunModalDialog(HWND dialog, int resourceId) {
    View* v = CreateView(dialog, true);
    if (!v) {
        std::fprintf(stderr, "sdl: dialog %d cannot be shown; answering it as without a display\n", resourceId);
        Headless().RunModalDialog(dialog, resourceId);
        return;
    }
    SyncView(*v);
    if (!v->shown) {
        v->shown = true;
        SDL_ShowWindow(v->window);
        SDL_RaiseWindow(v->window);
    }
    bool closeSent = false;
    while (!DialogEnded(dialog)) {
        Pump(10);
        PostCloseForSignal();  // SIGINT / SIGTERM close the program under the dialog too
        if (Window* w = Peek(dialog); w && !w->visible && !DialogEnded(dialog)) {
            // Hidden by its own code: still modal, still shown to the person.
            if (View* shown = ViewOf(dialog)) SDL_ShowWindow(shown->window);
        }
        // The dialog's messages, as the dialog manager would pump them.
        MSG m;
        for (int n = 0; n < 10000 && !DialogEnded(dialog); ++n) {
            if (!QueueTake(&m, nullptr, 0, 0, true)) {
                if (ReleaseInput()) continue;  // the next key or click
                break;
            }
            if (m.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(m.wParam));  // left for the main loop
                ForceEndDialog(dialog, IDCANCEL);
                break;
            }
            if (m.message == WM_CLOSE && m.hwnd == m_main) closeSent = true;
            if (!IsDialogMessageA(dialog, &m)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
        if (DialogEnded(dialog)) break;
        if ((v = ViewOf(dialog)) != nullptr && v->closeAsked) {
            // Windows would leave a dialog that ignores its close box open;
            // here nobody may be there to answer it another way.
            std::fprintf(stderr, "sdl: dialog %d did not end on its close box; closing it\n", resourceId);
            ForceEndDialog(dialog, -1);
            break;
        }
        if (m_glLost) {
            std::fprintf(stderr, "sdl: dialog %d lost its drawing; answering it as without a display\n", resourceId);
            Headless().RunModalDialog(dialog, resourceId);
            break;
        }
        if (ViewOf(dialog) == nullptr) break;
        // The dialog and every modeless one shown beside it (the console).
        DrawVisibleDialogs();
        if (ViewOf(dialog) == nullptr) break;
        RunFrameHook();
        if (closeSent && !DialogEnded(dialog)) {
            // The program's main window was closed under the dialog: the
            // dialog is cancelled, as its close box would.
            SendMessageA(dialog, WM_CLOSE, 0, 0);
            closeSent = false;
            if (!DialogEnded(dialog)) {
                std::fprintf(stderr, "sdl: dialog %d did not end when its program was closed; closing it\n",
                             resourceId);
                ForceEndDialog(dialog, -1);
            }
        }
    }
    if (View* done = ViewOf(dialog)) {
        SDL_HideWindow(done->window);
        done->shown = false;
    }
}

namespace {

// The message box's dialog: a template made for each box, under a resource
// id no dialog of the program uses.
const int kMessageBoxDialogId = 0x7E00;
// The icon's picture, the text and the buttons (ids as the box answers).
const int kMessageBoxIconId = 0x7E01;
const int kMessageBoxTextId = 0x7E02;

struct BoxButtons {
    int count;
    int ids[3];
    const char* names[3];
};

const BoxButtons& ButtonsOf(UINT type) {
    static const BoxButtons kKinds[6] = {
        {1, {IDOK}, {"OK"}},
        {2, {IDOK, IDCANCEL}, {"OK", "Cancel"}},
        {3, {IDABORT, IDRETRY, IDIGNORE}, {"&Abort", "&Retry", "&Ignore"}},
        {3, {IDYES, IDNO, IDCANCEL}, {"&Yes", "&No", "Cancel"}},
        {2, {IDYES, IDNO}, {"&Yes", "&No"}},
        {2, {IDRETRY, IDCANCEL}, {"&Retry", "Cancel"}},
    };
    UINT index = type & MB_TYPEMASK;
    if (index > 5) index = 0;
    return kKinds[index];
}

// The answer when the box is closed or Escape is pressed: Cancel where the
// box has it, OK for a box of OK alone; a box that asks yes or no cannot be
// closed without an answer.
INT_PTR CALLBACK MessageBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    const UINT type = static_cast<UINT>(GetWindowLongPtrA(dialog, DWLP_USER));
    const BoxButtons& kind = ButtonsOf(type);
    const int id = LOWORD(wParam);
    for (int i = 0; i < kind.count; ++i)
        if (kind.ids[i] == id) {
            EndDialog(dialog, id);
            return TRUE;
        }
    if (id == IDCANCEL && kind.count == 1) EndDialog(dialog, IDOK);
    return TRUE;
}

}  // namespace

// Tells the box on standard error, then asks the person with a dialog of the
// program's own (a window like the launcher's: its text, its icon and its
// buttons); returns the scripted answer when one is set, else the chosen
// button's id, or the default button's when no box can be shown or it is
// closed without an answer.
int SdlBackend::ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    // The box is also told on standard error, as headless tells it; a scripted
    // answer (tests, unattended runs) is taken without asking.
    const int told = Headless().ShowMessageBox(owner, text, caption, type);
    if (Headless().MessageBoxAnswer() != 0) return told;
    const BoxButtons& kind = ButtonsOf(type);
    int def = static_cast<int>((type & MB_DEFMASK) >> 8);
    if (def >= kind.count) def = 0;
    // The box's size in dialog units (4 across and 8 down to a character of
    // the dialog font): the longest line and the lines of the text beside a
    // 32-pixel icon, the buttons of 50 x 14 units in a row below.
    const std::string body = text ? text : "";
    int lines = 1, longest = 0, run = 0;
    for (char c : body) {
        if (c == '\n') {
            ++lines;
            run = 0;
        } else {
            longest = std::max(longest, ++run);
        }
    }
    const UINT icon = type & 0xF0;
    const int iconUnits = icon ? 28 : 0;
    const int textWidth = std::min(std::max(longest, 1) * 5, 420), textHeight = lines * 9;
    const int buttonsWidth = kind.count * 50 + (kind.count - 1) * 6;
    const int width = std::max({7 + iconUnits + textWidth + 7, buttonsWidth + 14, 120});
    const int textTop = 10, buttonsTop = textTop + std::max(textHeight, icon ? 21 : 0) + 10;
    PlatformDialogTemplate t;
    t.caption = caption ? caption : "Error";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME;
    t.exStyle = WS_EX_APPWINDOW;
    t.cx = width;
    t.cy = buttonsTop + 14 + 7;
    if (icon) {
        char name[8];
        std::snprintf(name, sizeof name, "#%u", icon);
        t.controls.push_back(PlatformDialogControlOf(kMessageBoxIconId, WC_STATICA, name, SS_ICON, 7, textTop, 21, 21));
    }
    t.controls.push_back(PlatformDialogControlOf(kMessageBoxTextId, WC_STATICA, body.c_str(), SS_LEFT, 7 + iconUnits,
                                                 textTop + (lines == 1 && icon ? 6 : 0), textWidth, textHeight));
    for (int i = 0; i < kind.count; ++i)
        t.controls.push_back(PlatformDialogControlOf(kind.ids[i], WC_BUTTONA, kind.names[i],
                                                     (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP,
                                                     width - 7 - buttonsWidth + i * 56, buttonsTop, 50, 14));
    PlatformRegisterDialog(kMessageBoxDialogId, t);
    const INT_PTR chosen = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kMessageBoxDialogId), owner, MessageBoxProc,
                                           static_cast<LPARAM>(type));
    PlatformUnregisterDialog(kMessageBoxDialogId);
    for (int i = 0; i < kind.count; ++i)
        if (kind.ids[i] == chosen) return static_cast<int>(chosen);
    // No box could be shown, or it was ended without an answer: the default button.
    return kind.ids[def];
}
}  // namespace ks_win
