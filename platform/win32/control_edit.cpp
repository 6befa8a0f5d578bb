// The edit control: text with a length limit, a selection (which is also
// the caret), read-only and digits-only styles, and a scroll position.
#include "window_internal.h"

#include <algorithm>
#include <cctype>

namespace ks_win {

namespace {

// Only '\n' is counted, so "a\r\nb" has 2 lines, an empty text has 1, and a trailing newline adds
// one more.
int LineCount(const std::string& text) {
    int lines = 1;
    for (char c : text)
        if (c == '\n') ++lines;
    return lines;
}

// The handles and the id are read out before the send, because the parent's handler may destroy
// the control and leave w dangling. For the same reason callers must not touch the window after
// this call.
void Notify(Window& w, WORD code) {
    const HWND parent = w.parent;
    const HWND self = w.handle;
    const int id = w.id;
    if (Peek(parent)) SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(self));
}

// Replaces the selection with insert, cut to what the limit leaves room for.
// Returns whether the text changed.
bool ReplaceSelection(Window& w, std::string insert) {
    EditState& e = w.edit;
    const size_t len = w.text.size();
    // Both ends are clamped to the text and put in order, since std::string::replace throws when
    // the start lies past the end of the text.
    const size_t start = std::min<size_t>(e.selStart, len);
    const size_t end = std::min<size_t>(std::max<size_t>(e.selEnd, start), len);
    const size_t kept = len - (end - start);
    // The selected characters make room for the new ones. With a limit of 10, 8 characters and 3
    // of them selected, kept is 5 and room is 5, so an insert of 7 is cut to 5. A text already
    // over the limit gets room 0, which still lets the selection be deleted.
    const size_t room = e.limit > kept ? e.limit - kept : 0;
    if (insert.size() > room) insert.resize(room);
    if (insert.empty() && start == end) return false;
    w.text.replace(start, end - start, insert);
    e.selStart = e.selEnd = static_cast<DWORD>(start + insert.size());
    return true;
}

void ClampScroll(Window& w) {
    EditState& e = w.edit;
    const int lines = LineCount(w.text);
    e.firstLine = std::max(0, std::min(e.firstLine, lines - 1));
    e.firstChar = std::max(0, std::min(e.firstChar, static_cast<int>(w.text.size())));
}

}  // namespace

// The edit class: text limit, selection, replacement, scrolling and typed characters (read-only and number-only
// styles honoured, EN_CHANGE sent to the parent on each change); other messages to DefWindowProcA.
LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Peek(window);
    if (!w) return 0;
    EditState& e = w->edit;
    const bool multiline = (w->style & ES_MULTILINE) != 0;
    switch (message) {
        case WM_SETTEXT:
            w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            e.selStart = e.selEnd = 0;
            e.firstLine = e.firstChar = 0;
            PlatformGetBackend()->OnWindowChanged(window);
            return TRUE;
        case EM_LIMITTEXT:
            // Zero asks for the largest limit of the style. A smaller limit does not shorten the
            // present text; it only bounds later calls of ReplaceSelection.
            e.limit = wParam ? static_cast<UINT>(wParam) : (multiline ? 0xFFFFFFFFu : 0x7FFFFFFEu);
            return 0;
        case EM_GETLIMITTEXT: return static_cast<LRESULT>(e.limit);
        case EM_SETSEL: {
            const LONG_PTR len = static_cast<LONG_PTR>(w->text.size());
            // Going through int makes -1 come out as -1 whether the caller widened it with or
            // without its sign.
            const LONG_PTR start = static_cast<LONG_PTR>(static_cast<int>(wParam));
            const LONG_PTR end = lParam;
            if (start == -1) {
                e.selStart = e.selEnd;
                return 0;
            }
            LONG_PTR s = std::max<LONG_PTR>(0, std::min(start, len));
            // An end of -1 means the end of the text. With 5 characters, (0, -1) selects 0 to 5,
            // and (4, 2) becomes 2 to 4 through the swap below.
            LONG_PTR f = (end == -1 || end > len) ? len : std::max<LONG_PTR>(0, end);
            if (s > f) std::swap(s, f);
            e.selStart = static_cast<DWORD>(s);
            e.selEnd = static_cast<DWORD>(f);
            return 0;
        }
        case EM_GETSEL:
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = e.selStart;
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = e.selEnd;
            // The packed reply has 16 bits for each end, so larger positions return -1; the two
            // pointers above have already received the full values.
            if (e.selStart > 0xFFFF || e.selEnd > 0xFFFF) return -1;
            return MAKELONG(e.selStart, e.selEnd);
        case EM_REPLACESEL:
            if (ReplaceSelection(*w, lParam ? reinterpret_cast<const char*>(lParam) : "")) Notify(*w, EN_CHANGE);
            return 0;
        case EM_LINESCROLL:
            e.firstChar += static_cast<int>(wParam);
            if (multiline) e.firstLine += static_cast<int>(lParam);
            ClampScroll(*w);
            return TRUE;
        // A single-line control has no vertical scroll, so it reports its first visible character
        // instead.
        case EM_GETFIRSTVISIBLELINE: return multiline ? e.firstLine : e.firstChar;
        case EM_GETLINECOUNT: return multiline ? LineCount(w->text) : 1;
        case EM_SETREADONLY:
            if (wParam)
                w->style |= ES_READONLY;
            else
                w->style &= ~static_cast<DWORD>(ES_READONLY);
            return TRUE;
        case kChar: {
            if (w->style & ES_READONLY) return 0;
            const unsigned char ch = static_cast<unsigned char>(wParam & 0xFF);
            bool changed = false;
            if (ch == '\b') {
                // Backspace without a selection first selects the character before the caret, so
                // the empty replacement deletes it. At position 0 nothing is selected and no
                // EN_CHANGE goes out.
                if (e.selStart == e.selEnd && e.selStart > 0) --e.selStart;
                changed = ReplaceSelection(*w, std::string());
            } else if (ch == '\r' || ch == '\n') {
                if (multiline && (w->style & ES_WANTRETURN)) changed = ReplaceSelection(*w, "\r\n");
            } else if (ch >= 32) {
                if ((w->style & ES_NUMBER) && !std::isdigit(ch)) return 0;
                changed = ReplaceSelection(*w, std::string(1, static_cast<char>(ch)));
            }
            if (changed) Notify(*w, EN_CHANGE);
            return 0;
        }
        default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace ks_win
