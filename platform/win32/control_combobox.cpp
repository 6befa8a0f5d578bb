// The combo box: a list of texts with item data, optionally kept sorted
// (CBS_SORT, without regard to case), and one selected entry.
#include "window_internal.h"

#include <cstring>
#include <strings.h>

namespace ks_win {

namespace {

// Runs a combo box over a list of entries and one selected index, both held in the Window record,
// where an index of -1 means no selection. ComboBoxProc validates what a message passes in, then
// edits the list itself or calls Insert or Search. Inserting and deleting shift the selected index
// so that it stays on the same entry. A CBS_DROPDOWNLIST box reports the selected entry as its
// text, while other styles leave their text to DefWindowProcA.
int Count(const Window& w) { return static_cast<int>(w.comboItems.size()); }

bool ValidIndex(const Window& w, WPARAM index) {
    // Narrowing to int first turns a WPARAM of -1 into a negative number, which the range test
    // then rejects.
    const LONG_PTR i = static_cast<LONG_PTR>(static_cast<int>(index));
    return i >= 0 && i < Count(w);
}

// Searches from the entry after start (-1: from the first), wrapping around.
int Search(const Window& w, WPARAM start, const char* text, bool exact) {
    if (!text) return CB_ERR;
    const int n = Count(w);
    int from = static_cast<int>(start);
    // A start outside the list counts as -1, so the search begins at the first entry.
    if (from < -1 || from >= n) from = -1;
    const size_t len = std::strlen(text);
    for (int k = 1; k <= n; ++k) {
        // The start entry itself is tried last: with 3 entries, from 1 visits 2, 0, 1 and from -1
        // visits 0, 1, 2. An empty list skips the loop, so there is no modulo by zero.
        const int i = (from + k) % n;
        const std::string& item = w.comboItems[static_cast<size_t>(i)].text;
        // Both modes ignore case. The prefix mode compares only len characters, so an empty text
        // matches the first entry tried.
        if (exact ? strcasecmp(item.c_str(), text) == 0 : strncasecmp(item.c_str(), text, len) == 0) return i;
    }
    return CB_ERR;
}

// The index must lie between 0 and the count, which both callers ensure.
int Insert(Window& w, int index, const char* text) {
    ComboItem item;
    item.text = text;
    w.comboItems.insert(w.comboItems.begin() + index, item);
    // Entries from index on move up by one, so a selection of 2 becomes 3 after an insert at 2. A
    // selection of -1 is below any valid index and stays.
    if (w.comboSel >= index) ++w.comboSel;
    return index;
}

}  // namespace

// The combo box class: its item list, selection and per-item data (a drop-down list's text is its selection);
// CB_ERR for a missing string or an index out of range, other messages to DefWindowProcA.
LRESULT CALLBACK ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Peek(window);
    if (!w) return 0;
    const char* text = reinterpret_cast<const char*>(lParam);
    switch (message) {
        case CB_ADDSTRING: {
            if (!text) return CB_ERR;
            int index = Count(*w);
            if (w->style & CBS_SORT) {
                index = 0;
                // Stops at the first greater entry, so equal texts keep their order of arrival:
                // "B" goes to index 1 between "a" and "c". This relies on the list being sorted
                // already, and CB_INSERTSTRING does not sort.
                while (index < Count(*w) &&
                       strcasecmp(w->comboItems[static_cast<size_t>(index)].text.c_str(), text) <= 0)
                    ++index;
            }
            return Insert(*w, index, text);
        }
        case CB_INSERTSTRING: {
            if (!text) return CB_ERR;
            int index = static_cast<int>(wParam);
            if (index == -1) index = Count(*w);
            if (index < 0 || index > Count(*w)) return CB_ERR;
            return Insert(*w, index, text);
        }
        case CB_DELETESTRING: {
            if (!ValidIndex(*w, wParam)) return CB_ERR;
            const int index = static_cast<int>(wParam);
            w->comboItems.erase(w->comboItems.begin() + index);
            // Deleting the selected entry clears the selection; deleting an earlier one moves it
            // down with its entry.
            if (w->comboSel == index)
                w->comboSel = -1;
            else if (w->comboSel > index)
                --w->comboSel;
            return Count(*w);
        }
        case CB_RESETCONTENT:
            w->comboItems.clear();
            w->comboSel = -1;
            return 0;
        case CB_GETCOUNT: return Count(*w);
        case CB_SETCURSEL:
            if (!ValidIndex(*w, wParam)) {
                // An invalid index, such as -1, also clears the selection, though the result is
                // CB_ERR.
                w->comboSel = -1;
                return CB_ERR;
            }
            w->comboSel = static_cast<int>(wParam);
            return w->comboSel;
        case CB_GETCURSEL: return w->comboSel >= 0 ? w->comboSel : CB_ERR;
        case CB_GETLBTEXT: {
            // The caller's buffer must hold CB_GETLBTEXTLEN + 1 bytes.
            if (!ValidIndex(*w, wParam) || !lParam) return CB_ERR;
            const std::string& item = w->comboItems[wParam].text;
            // The copy includes the terminator, but the returned length does not.
            std::memcpy(reinterpret_cast<char*>(lParam), item.c_str(), item.size() + 1);
            return static_cast<LRESULT>(item.size());
        }
        case CB_GETLBTEXTLEN:
            if (!ValidIndex(*w, wParam)) return CB_ERR;
            return static_cast<LRESULT>(w->comboItems[wParam].text.size());
        case CB_FINDSTRINGEXACT: return Search(*w, wParam, text, true);
        case CB_FINDSTRING: return Search(*w, wParam, text, false);
        case CB_SELECTSTRING: {
            const int found = Search(*w, wParam, text, false);
            // A failed search leaves the current selection as it was.
            if (found != CB_ERR) w->comboSel = found;
            return found;
        }
        case CB_GETITEMDATA:
            if (!ValidIndex(*w, wParam)) return CB_ERR;
            return w->comboItems[wParam].data;
        case CB_SETITEMDATA:
            if (!ValidIndex(*w, wParam)) return CB_ERR;
            w->comboItems[wParam].data = lParam;
            return 0;
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH:
            if ((w->style & 0x3) == CBS_DROPDOWNLIST) {
                // With nothing selected the text is empty and its length is 0.
                const std::string selected =
                    w->comboSel >= 0 ? w->comboItems[static_cast<size_t>(w->comboSel)].text : std::string();
                if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(selected.size());
                return CopyOut(selected, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
            }
            return DefWindowProcA(window, message, wParam, lParam);
        case WM_SETTEXT:
            // This style's text comes from its selection, so it cannot be set directly.
            if ((w->style & 0x3) == CBS_DROPDOWNLIST) return CB_ERR;
            return DefWindowProcA(window, message, wParam, lParam);
        default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace ks_win
