// Dialog controls: combo boxes and edit fields.
#include "win32_fixture.h"

#include <string>

namespace {

// Checks how combo boxes, edit fields, buttons and a list view answer the messages a program sends
// them. SetUp makes a parent window, Make puts visible children on it, and the tests drive these
// with SendMessageA and read the state back. Functions such as GetDlgItemInt and
// IsDlgButtonChecked find a control by its id under that parent, so a control used with them needs
// an id of its own. A button's WM_COMMAND shows up in the shared log, which the button test clears
// first.
class Controls : public ks_test::Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        parent = MakeWindow();
    }
    // For a child window the menu argument carries the control id. It goes through intptr_t so
    // that the integer has pointer size before the cast.
    HWND Make(const char* cls, DWORD style, int id = 100, int w = 100, int h = 100) {
        HWND c = CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, w, h, parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        EXPECT_NE(c, nullptr);
        return c;
    }
    // Returns the index the entry landed on, which in a sorted box is its place in the order, not
    // the count of earlier calls.
    static LRESULT Add(HWND combo, const char* text) {
        return SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    // CB_GETLBTEXT takes no buffer size, so entries must be shorter than 64 characters. The marker
    // "<err>" keeps a failed read apart from an empty entry.
    static std::string Item(HWND combo, int i) {
        char buf[64] = {};
        if (SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf)) == CB_ERR) return "<err>";
        return buf;
    }
    HWND parent = nullptr;
};

TEST_F(Controls, ComboBoxKeepsOrderSelectionAndData) {
    HWND list = Make("COMBOBOX", CBS_DROPDOWNLIST);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), CB_ERR) << "nothing selected at first";
    EXPECT_EQ(Add(list, "normal"), 0);
    EXPECT_EQ(Add(list, "1/2 quality"), 1);
    EXPECT_EQ(Add(list, "1/4 quality"), 2);
    EXPECT_EQ(SendMessageA(list, CB_SETCURSEL, 2, 0), 2);
    char text[32];
    EXPECT_EQ(GetWindowTextA(list, text, sizeof text), 11) << "a drop-down list shows its selection";
    EXPECT_STREQ(text, "1/4 quality");
    EXPECT_EQ(SendMessageA(list, CB_SETCURSEL, 3, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), CB_ERR) << "a bad index clears the selection";

    // With entry 1 selected, deleting entry 0 moves the selection to 0, and inserting a new entry
    // in front moves it back to 1.
    SendMessageA(list, CB_SETCURSEL, 1, 0);
    // The answer is the number of entries left, not an index.
    EXPECT_EQ(SendMessageA(list, CB_DELETESTRING, 0, 0), 2);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 0) << "the selection follows its entry";
    EXPECT_EQ(SendMessageA(list, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("first")), 0);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 1);
    // The list has three entries here, and an index beyond the end is refused rather than treated
    // as an append.
    EXPECT_EQ(SendMessageA(list, CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("x")), CB_ERR);
    EXPECT_EQ(SendMessageA(list, CB_SETITEMDATA, 1, 1234), 0);
    EXPECT_EQ(SendMessageA(list, CB_GETITEMDATA, 1, 0), 1234);
    EXPECT_EQ(SendMessageA(list, CB_GETLBTEXTLEN, 1, 0), 11);
    EXPECT_EQ(SendMessageA(list, CB_GETLBTEXTLEN, 7, 0), CB_ERR);
    EXPECT_EQ(Item(list, 7), "<err>");
    EXPECT_EQ(SendMessageA(list, CB_RESETCONTENT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), CB_ERR);
}

TEST_F(Controls, SortedComboBoxFindsByTextNotByOrderAdded) {
    HWND list = Make("COMBOBOX", CBS_DROPDOWNLIST | CBS_SORT);
    const char* added[] = {"soldier", "Civilian", "boss", "Animal"};
    for (const char* a : added) Add(list, a);
    // Case is ignored when sorting; by byte value "Civilian" would come before "boss".
    const char* sorted[] = {"Animal", "boss", "Civilian", "soldier"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Item(list, i), sorted[i]);
    struct Find {
        UINT message;
        int start;
        const char* text;
        LRESULT expected;
    };
    // The search begins at the entry after start, so -1 begins at entry 0. From start 1 it visits
    // 2, 3, 0 and finally 1, which is how "boss" is still found.
    const Find finds[] = {
        {CB_FINDSTRINGEXACT, -1, "BOSS", 1},      // without regard to case
        {CB_FINDSTRINGEXACT, -1, "bos", CB_ERR},  // exact: no prefixes
        {CB_FINDSTRINGEXACT, 1, "boss", 1},       // wraps around to the start
        {CB_FINDSTRING, -1, "ci", 2},             // prefix
        {CB_FINDSTRING, 2, "", 3},                // the entry after start
        {CB_FINDSTRINGEXACT, -1, "nobody", CB_ERR},
    };
    for (const Find& f : finds) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(SendMessageA(list, f.message, static_cast<WPARAM>(f.start), reinterpret_cast<LPARAM>(f.text)),
                  f.expected);
    }
    // Matches by prefix like CB_FINDSTRING, but also selects the entry it finds.
    EXPECT_EQ(SendMessageA(list, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("sol")), 3);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 3);
    // The new entry sorts to index 0 and pushes the selected "soldier" from 3 to 4.
    Add(list, "aardvark");
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 4) << "sorted insertion moves the selection along";
}

TEST_F(Controls, EditLimitsTypingNotSetting) {
    HWND edit = Make("EDIT", ES_AUTOHSCROLL);
    SendMessageA(edit, EM_LIMITTEXT, 4, 0);
    EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), 4);
    // Characters are sent one at a time, so the limit acts on single keys: a to d are kept, e and
    // f are dropped.
    for (char c : std::string("abcdef")) SendMessageA(edit, 0x0102, static_cast<WPARAM>(c), 0);
    char text[64];
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "abcd") << "typing stops at the limit";
    // Deleting still works when the text is at its limit.
    SendMessageA(edit, 0x0102, '\b', 0);
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "abc");

    SetWindowTextA(edit, "a longer text than the limit");
    EXPECT_EQ(GetWindowTextLengthA(edit), 28) << "setting the text ignores the limit";
    // A buffer of 7 holds six characters and the terminator; the return value counts only the
    // characters.
    EXPECT_EQ(GetWindowTextA(edit, text, 7), 6) << "reading copies at most the buffer";
    EXPECT_STREQ(text, "a long");

    // The end is exclusive: 2 to 8 covers the six letters of "longer".
    SendMessageA(edit, EM_SETSEL, 2, 8);
    DWORD start = 0, end = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, 8u);
    // Zero stands for the largest limit, not for an empty field, so the limit of 4 no longer
    // applies to the replacement.
    SendMessageA(edit, EM_LIMITTEXT, 0, 0);
    // Swapping six letters for five shortens the text from 28 to 27, the length the later checks
    // use.
    SendMessageA(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("short"));
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "a short text than the limit");
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(end, 27u) << "-1 selects to the end";

    // In a single-line edit the scroll is counted in characters, and the "first visible line" is
    // the index of the first visible character.
    SendMessageA(edit, EM_LINESCROLL, 1024, 0);
    EXPECT_EQ(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 27) << "scrolled to the end, no further";
}

TEST_F(Controls, EditStylesDigitsAndReadOnly) {
    HWND digits = Make("EDIT", ES_NUMBER, 1009);
    // ES_NUMBER drops the letter and the minus sign, leaving "123".
    for (char c : std::string("1a2-3")) SendMessageA(digits, 0x0102, static_cast<WPARAM>(c), 0);
    BOOL ok = FALSE;
    EXPECT_EQ(GetDlgItemInt(parent, 1009, &ok, FALSE), 123u);
    EXPECT_TRUE(ok);
    // The minus sign gets in because ES_NUMBER filters typing only, not text set by the program.
    // The last argument selects signed handling in both directions.
    SetDlgItemInt(parent, 1009, static_cast<UINT>(-15), TRUE);
    EXPECT_EQ(static_cast<int>(GetDlgItemInt(parent, 1009, &ok, TRUE)), -15);
    // Set as text, so the "x" is not filtered out; the failure is reported through ok, not through
    // the returned number.
    SetDlgItemTextA(parent, 1009, "12x");
    GetDlgItemInt(parent, 1009, &ok, TRUE);
    EXPECT_FALSE(ok);

    HWND output = Make("EDIT", ES_MULTILINE | ES_READONLY, 1003);
    SendMessageA(output, 0x0102, 'x', 0);
    EXPECT_EQ(GetWindowTextLengthA(output), 0) << "read-only edits take no typing";
    SetWindowTextA(output, "one\r\ntwo\r\nthree\r\n");
    // Three line breaks make four lines, the last one empty, so the highest line index is 3.
    EXPECT_EQ(SendMessageA(output, EM_GETLINECOUNT, 0, 0), 4);
    SendMessageA(output, EM_LINESCROLL, 0, 100000);
    EXPECT_EQ(SendMessageA(output, EM_GETFIRSTVISIBLELINE, 0, 0), 3) << "scrolling stops at the last line";
    SendMessageA(output, EM_LINESCROLL, 0, -1);
    EXPECT_EQ(SendMessageA(output, EM_GETFIRSTVISIBLELINE, 0, 0), 2);
}

TEST_F(Controls, ButtonsCheckAndClick) {
    HWND box = Make("BUTTON", BS_AUTOCHECKBOX, 1010);
    EXPECT_EQ(IsDlgButtonChecked(parent, 1010), static_cast<UINT>(BST_UNCHECKED));
    ks_test::Log().clear();
    SendMessageA(box, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(parent, 1010), static_cast<UINT>(BST_CHECKED));
    auto commands = ks_test::LogOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    // The low word is the control id and the high word the notification code, while lParam carries
    // the button's handle.
    EXPECT_EQ(commands[0].wParam, MAKEWPARAM(1010, BN_CLICKED));
    EXPECT_EQ(reinterpret_cast<HWND>(commands[0].lParam), box);
    CheckDlgButton(parent, 1010, BST_UNCHECKED);
    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EnableWindow(box, FALSE);
    SendMessageA(box, BM_CLICK, 0, 0);
    // The log was not cleared since the first click, so a count of 1 also shows that
    // CheckDlgButton sends no command.
    EXPECT_EQ(ks_test::LogOf(WM_COMMAND).size(), 1u) << "a disabled button does not click";
}

TEST_F(Controls, ListViewRowsColumnsAndVisibleRange) {
    // Registers the common control classes, which must happen before a list view is created.
    InitCommonControls();
    HWND list =
        CreateWindowExA(0, WC_LISTVIEWA, "Kestrana CADD", WS_POPUP, 0, 0, 100, 400, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    // Replaces the whole style. Report mode gives rows and columns, and leaving out the header
    // gives its height to the rows counted below.
    SetWindowLongA(list, GWL_STYLE, LVS_REPORT | LVS_NOCOLUMNHEADER);
    LVCOLUMNA col = {};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<char*>("name");
    col.cx = 80;
    EXPECT_EQ(SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col)), 0);
    EXPECT_EQ(SendMessageA(list, LVM_INSERTCOLUMNA, 5, reinterpret_cast<LPARAM>(&col)), 1) << "past the end appends";
    EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0), 80);

    for (int i = 0; i < 30; ++i) {
        std::string text = "row" + std::to_string(i);
        LVITEMA item = {};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = i;
        // text lives for one pass of the loop only, so the control must keep its own copy; reading
        // "row12" back later depends on that.
        item.pszText = &text[0];
        item.lParam = i * 10;
        ASSERT_EQ(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)), i);
    }
    LVITEMA sub = {};
    sub.iSubItem = 1;
    sub.pszText = const_cast<char*>("second");
    EXPECT_TRUE(SendMessageA(list, LVM_SETITEMTEXTA, 4, reinterpret_cast<LPARAM>(&sub)));
    // Rows run from 0 to 29, so 30 names no row.
    EXPECT_FALSE(SendMessageA(list, LVM_SETITEMTEXTA, 30, reinterpret_cast<LPARAM>(&sub)));

    char buf[8];
    LVITEMA get = {};
    get.iSubItem = 1;
    get.pszText = buf;
    get.cchTextMax = sizeof buf;
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMTEXTA, 4, reinterpret_cast<LPARAM>(&get)), 6);
    EXPECT_STREQ(buf, "second");
    get.mask = LVIF_TEXT | LVIF_PARAM;
    // LVM_GETITEMA takes the row from the structure, whereas the text messages above take it from
    // wParam.
    get.iItem = 12;
    get.iSubItem = 0;
    EXPECT_TRUE(SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get)));
    EXPECT_STREQ(buf, "row12");
    EXPECT_EQ(get.lParam, 120);

    // 400 pixels without a header hold 23 rows of 17.
    EXPECT_EQ(SendMessageA(list, LVM_GETCOUNTPERPAGE, 0, 0), 23);
    EXPECT_TRUE(SendMessageA(list, LVM_ENSUREVISIBLE, 29, FALSE));
    // Row 29 becomes the last of 23 visible rows, which puts row 7 at the top.
    EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 29 - 23 + 1);
    SendMessageA(list, LVM_ENSUREVISIBLE, 10, FALSE);
    EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 7) << "already visible: no scrolling";
    // Row 2 lies above the visible range, so the list scrolls just far enough to make it the top
    // row.
    SendMessageA(list, LVM_ENSUREVISIBLE, 2, FALSE);
    EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 2);
    EXPECT_FALSE(SendMessageA(list, LVM_ENSUREVISIBLE, 30, FALSE));

    EXPECT_TRUE(SendMessageA(list, LVM_DELETEITEM, 0, 0));
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 29);
    EXPECT_TRUE(SendMessageA(list, LVM_DELETEALLITEMS, 0, 0));
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 0);
}

}  // namespace
