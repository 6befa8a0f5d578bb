// The list-view control: rows with sub-item texts and a parameter, columns,
// and the top visible row.
#include "window_internal.h"

#include <algorithm>

namespace ks_win {

namespace {

constexpr int kRowHeight = 17;
constexpr int kHeaderHeight = 20;
constexpr int kCharWidth = 6;

int RowCount(const Window& w) { return static_cast<int>(w.listRows.size()); }

bool ValidRow(const Window& w, int row) { return row >= 0 && row < RowCount(w); }

// Only whole rows count: a client height of 190 with a header leaves 170, which is 10 rows. The
// minimum of 1 keeps LVM_ENSUREVISIBLE from scrolling past the row it was asked to show.
int RowsPerPage(const Window& w) {
    int cw = 0, ch = 0;
    ClientSize(w, &cw, &ch);
    if ((w.style & LVS_TYPEMASK) == LVS_REPORT && !(w.style & LVS_NOCOLUMNHEADER)) ch -= kHeaderHeight;
    return std::max(1, ch / kRowHeight);
}

// A row stores texts only up to the highest sub-item set so far. Setting sub-item 3 on a row with
// one text grows it to 4 and leaves 1 and 2 empty. A null text is stored as an empty one.
void SetSubText(ListRow& row, int sub, const char* text) {
    if (sub < 0) return;
    if (row.texts.size() <= static_cast<size_t>(sub)) row.texts.resize(static_cast<size_t>(sub) + 1);
    row.texts[static_cast<size_t>(sub)] = text ? text : "";
}

// Sub-items beyond the stored texts read as empty, so callers need not know how far a row has been
// filled.
std::string SubText(const ListRow& row, int sub) {
    if (sub < 0 || static_cast<size_t>(sub) >= row.texts.size()) return std::string();
    return row.texts[static_cast<size_t>(sub)];
}

}  // namespace

// The list view class in report form: rows of texts with a parameter, columns, the top row and extended
// styles; -1, FALSE or 0 for a bad row or column, other messages to DefWindowProcA.
LRESULT CALLBACK ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Peek(window);
    if (!w) return 0;
    // Both pointers view the same lParam, and each may be read only under the messages that pass
    // that structure. Likewise index is a row for item messages and a column for column messages.
    LVITEMA* item = reinterpret_cast<LVITEMA*>(lParam);
    LVCOLUMNA* column = reinterpret_cast<LVCOLUMNA*>(lParam);
    const int index = static_cast<int>(wParam);
    switch (message) {
        case LVM_GETITEMCOUNT: return RowCount(*w);
        case LVM_INSERTITEMA: {
            // Inserting creates a whole row, so only sub-item 0 is accepted; the other texts
            // follow through LVM_SETITEMA or LVM_SETITEMTEXTA.
            if (!item || item->iSubItem != 0) return -1;
            // The position is clamped, so item 99 in a list of 3 rows is appended at 3 and a
            // negative one goes to the front. The caller must use the returned index, not the one
            // it asked for.
            const int at = std::max(0, std::min(item->iItem, RowCount(*w)));
            ListRow row;
            row.texts.push_back((item->mask & LVIF_TEXT) && item->pszText ? item->pszText : "");
            if (item->mask & LVIF_PARAM) row.param = item->lParam;
            w->listRows.insert(w->listRows.begin() + at, row);
            return at;
        }
        case LVM_SETITEMA:
            // The row comes from the structure here, while LVM_SETITEMTEXTA takes it from wParam
            // and uses the structure only for the sub-item and text.
            if (!item || !ValidRow(*w, item->iItem)) return FALSE;
            if (item->mask & LVIF_TEXT)
                SetSubText(w->listRows[static_cast<size_t>(item->iItem)], item->iSubItem, item->pszText);
            // The parameter belongs to the row as a whole, so it is written only through sub-item
            // 0.
            if ((item->mask & LVIF_PARAM) && item->iSubItem == 0)
                w->listRows[static_cast<size_t>(item->iItem)].param = item->lParam;
            return TRUE;
        case LVM_SETITEMTEXTA:
            if (!item || !ValidRow(*w, index)) return FALSE;
            SetSubText(w->listRows[static_cast<size_t>(index)], item->iSubItem, item->pszText);
            return TRUE;
        case LVM_GETITEMA:
            if (!item || !ValidRow(*w, item->iItem)) return FALSE;
            if (item->mask & LVIF_TEXT)
                CopyOut(SubText(w->listRows[static_cast<size_t>(item->iItem)], item->iSubItem), item->pszText,
                        item->cchTextMax);
            if (item->mask & LVIF_PARAM) item->lParam = w->listRows[static_cast<size_t>(item->iItem)].param;
            return TRUE;
        case LVM_GETITEMTEXTA:
            if (!item || !ValidRow(*w, index)) return 0;
            return CopyOut(SubText(w->listRows[static_cast<size_t>(index)], item->iSubItem), item->pszText,
                           item->cchTextMax);
        case LVM_DELETEITEM:
            if (!ValidRow(*w, index)) return FALSE;
            w->listRows.erase(w->listRows.begin() + index);
            // The top row must stay on an existing row after the list shrinks. When the last row
            // goes, RowCount - 1 is -1 and the outer max brings the top back to 0.
            w->listTop = std::max(0, std::min(w->listTop, RowCount(*w) - 1));
            return TRUE;
        case LVM_DELETEALLITEMS:
            w->listRows.clear();
            w->listTop = 0;
            return TRUE;
        case LVM_ENSUREVISIBLE: {
            if (!ValidRow(*w, index)) return FALSE;
            const int page = RowsPerPage(*w);
            // The list scrolls no further than needed. With top 0 and 10 rows to a page, row 12
            // gives top 3, so rows 3 to 12 show; a row already on the page changes nothing.
            if (index < w->listTop)
                w->listTop = index;
            else if (index >= w->listTop + page)
                w->listTop = index - page + 1;
            return TRUE;
        }
        case LVM_GETTOPINDEX: return w->listTop;
        case LVM_GETCOUNTPERPAGE: return RowsPerPage(*w);
        case LVM_INSERTCOLUMNA: {
            if (!column || index < 0) return -1;
            // A position past the end appends the column, whereas a negative one was refused
            // above.
            const int at = std::min(index, static_cast<int>(w->listColumns.size()));
            ListColumn c;
            // Fields not named in the mask keep the defaults of ListColumn.
            if ((column->mask & LVCF_TEXT) && column->pszText) c.text = column->pszText;
            if (column->mask & LVCF_WIDTH) c.width = column->cx;
            if (column->mask & LVCF_FMT) c.fmt = column->fmt;
            w->listColumns.insert(w->listColumns.begin() + at, c);
            return at;
        }
        case LVM_GETCOLUMNA:
            if (!column || index < 0 || index >= static_cast<int>(w->listColumns.size())) return FALSE;
            if (column->mask & LVCF_TEXT)
                CopyOut(w->listColumns[static_cast<size_t>(index)].text, column->pszText, column->cchTextMax);
            if (column->mask & LVCF_WIDTH) column->cx = w->listColumns[static_cast<size_t>(index)].width;
            if (column->mask & LVCF_FMT) column->fmt = w->listColumns[static_cast<size_t>(index)].fmt;
            if (column->mask & LVCF_SUBITEM) column->iSubItem = index;
            return TRUE;
        case LVM_DELETECOLUMN:
            if (index < 0 || index >= static_cast<int>(w->listColumns.size())) return FALSE;
            w->listColumns.erase(w->listColumns.begin() + index);
            return TRUE;
        case LVM_GETCOLUMNWIDTH:
            if (index < 0 || index >= static_cast<int>(w->listColumns.size())) return 0;
            return w->listColumns[static_cast<size_t>(index)].width;
        case LVM_SETCOLUMNWIDTH: {
            if (index < 0 || index >= static_cast<int>(w->listColumns.size())) return FALSE;
            ListColumn& c = w->listColumns[static_cast<size_t>(index)];
            // The width is read as a signed 16-bit value, so that the negative LVSCW_ constants
            // compare equal below whatever the upper half of lParam holds.
            const int cx = static_cast<int>(static_cast<short>(LOWORD(lParam)));
            if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
                // The header text counts only for LVSCW_AUTOSIZE_USEHEADER. Width is estimated
                // from the character count: a longest text of 10 gives 10 * 6 + 12 = 72 pixels.
                size_t longest = cx == LVSCW_AUTOSIZE_USEHEADER ? c.text.size() : 0;
                for (const ListRow& row : w->listRows) longest = std::max(longest, SubText(row, index).size());
                c.width = static_cast<int>(longest) * kCharWidth + 12;
            } else {
                c.width = std::max(0, cx);
            }
            return TRUE;
        }
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            const DWORD old = w->listExStyle;
            // A mask of 0 means all bits, which replaces the whole style. With old style 0x21,
            // mask 0x20 and value 0, only that bit is cleared and 0x01 remains.
            const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
            w->listExStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
            return static_cast<LRESULT>(old);
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE: return static_cast<LRESULT>(w->listExStyle);
        default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace ks_win

// Does nothing, as the list view above needs no set-up by this call.
void InitCommonControls() {}
