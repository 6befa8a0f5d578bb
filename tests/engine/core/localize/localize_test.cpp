// Text conversion through the ANSI code page.
#include "core/localize/localize.h"

#include <gtest/gtest.h>

#include "support/wide_text.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32_codepage.h"
#include "win32/zipcipher.h"

namespace {

using ks_test::Wide;

// A text of Cyrillic letters, ASCII and punctuation must survive the way to single bytes and back
// unchanged.
TEST(LocalizeTest, RoundTripThroughTheAnsiPage) {
    CLocalize loc;
    std::vector<WCHAR> text = Wide(u"Ключ: велторикс, Ёж!");
    // Both result pointers start as null because the allocating forms refuse one that is already
    // set.
    char* ansi = nullptr;
    ASSERT_EQ(0, loc.ToAnsiAlloc(text.data(), &ansi));
    ASSERT_NE(nullptr, ansi);
    // The expected bytes are those of code page 1251, written as escapes so that the check does
    // not depend on this source file's encoding.
    EXPECT_STREQ("\xCA\xEB\xFE\xF7: \xE2\xE5\xEB\xF2\xEE\xF0\xE8\xEA\xF1, \xA8\xE6!", ansi);
    WCHAR* back = nullptr;
    ASSERT_EQ(0, loc.ToWideAlloc(ansi, &back));
    EXPECT_EQ(0, memcmp(text.data(), back, text.size() * sizeof(WCHAR)));
    // The caller owns both buffers and releases them with free, not delete.
    free(ansi);
    free(back);
}

TEST(LocalizeTest, PackPasswordIsTheWordInTheAnsiPage) {
    CLocalize loc;
    std::vector<WCHAR> word = Wide(u"велторикс");
    // Nine letters at one byte each and the terminator take 10 of the 16 bytes.
    char out[16];
    ASSERT_EQ(0, loc.ToAnsi(word.data(), out));
    EXPECT_STREQ(zipcipher::kPackPassword, out);
}

TEST(LocalizeTest, AllocFormsRefuseAnOutPointerThatIsSet) {
    CLocalize loc;
    char sentinel = 0;
    // The address of a local stands for a buffer already owned; finding it unchanged shows that
    // nothing was allocated over it.
    char* ansi = &sentinel;
    std::vector<WCHAR> text = Wide(u"abc");
    EXPECT_EQ(1, loc.ToAnsiAlloc(text.data(), &ansi));
    EXPECT_EQ(&sentinel, ansi);
    WCHAR wsentinel = 0;
    WCHAR* wide = &wsentinel;
    EXPECT_EQ(1, loc.ToWideAlloc("abc", &wide));
    EXPECT_EQ(&wsentinel, wide);
}

TEST(LocalizeTest, EmptyTextsAndFailures) {
    CLocalize loc;
    WCHAR empty[1] = {0};
    // Filled with non-zero values so that a written terminator can be told from an untouched
    // buffer.
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(0, loc.ToAnsi(empty, out));
    EXPECT_EQ(0, out[0]);
    WCHAR wout[2] = {1, 1};
    EXPECT_EQ(0, loc.ToWide("", wout));
    EXPECT_EQ(0, wout[0]);
    EXPECT_EQ(1, loc.ToAnsi(nullptr, out));
    EXPECT_EQ(1, loc.ToWide("a", nullptr));

    // With a multi-byte ANSI page a Cyrillic text needs more bytes than
    // characters: the conversion fails and the buffer stays with the caller.
    UINT previous = KsSetAnsiCodePage(CP_UTF8);
    std::vector<WCHAR> text = Wide(u"жжж");
    char* ansi = nullptr;
    EXPECT_EQ(1, loc.ToAnsiAlloc(text.data(), &ansi));
    EXPECT_NE(nullptr, ansi);
    free(ansi);
    // The former page is put back so that later conversions in this process do not run under
    // UTF-8.
    KsSetAnsiCodePage(previous);
}

}  // namespace
