// The clipboard: text round trip and the open/close rules.
#include "win32_fixture.h"

#include <cstring>

namespace {

// Checks that copied text can be read back, that a new copy replaces the old one, and that
// clipboard calls fail unless the clipboard is open. CopyText runs a whole open, empty, fill and
// close cycle, so a test must open the clipboard again before it reads.
class Clipboard : public ks_test::Win32Test {};

// Copies text the way the application does: movable memory, terminator included.
bool CopyText(const char* text) {
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, std::strlen(text) + 1);
    std::memcpy(GlobalLock(memory), text, std::strlen(text) + 1);
    GlobalUnlock(memory);
    // On success the clipboard owns the block, so it is not freed here; a later EmptyClipboard
    // releases it.
    const bool ok = SetClipboardData(CF_TEXT, memory) == memory;
    CloseClipboard();
    return ok;
}

TEST_F(Clipboard, TextRoundTrip) {
    ASSERT_TRUE(CopyText("120.5 -3.25 88.0"));
    ASSERT_TRUE(CopyText("setpos 1 2 3"));  // replaces the first
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_TEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(data)), "setpos 1 2 3");
    GlobalUnlock(data);
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(GlobalSize(data), 0u) << "emptying frees the block";
    CloseClipboard();
}

TEST_F(Clipboard, CallsNeedTheClipboardOpenOnce) {
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 4);
    EXPECT_EQ(SetClipboardData(CF_TEXT, memory), nullptr);
    EXPECT_FALSE(CloseClipboard());
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr)) << "one caller at a time";
    EXPECT_EQ(SetClipboardData(CF_TEXT, reinterpret_cast<HANDLE>(0x1)), nullptr) << "unknown blocks are refused";
    EXPECT_TRUE(CloseClipboard());
    // Ownership passes only when SetClipboardData succeeds. It was refused above, so the block
    // still belongs to the test.
    GlobalFree(memory);
}

}  // namespace
