// Code-page conversion of the stand-in: exact single-byte tables, sizes and
// buffers, default characters, UTF-8 and the ANSI code page.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include "support/wide_text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ks_test::Wide;

// Checks conversion between bytes and UTF-16 for code pages 1251, 1252 and UTF-8, along with
// buffer sizes, bad input and the selectable ANSI page. ToBytes and ToWide call the API twice,
// first with no buffer to learn the size and then to convert, and expect the same count both
// times. ToBytes drops the terminator but ToWide keeps it, so a wide text compared with a ToWide
// result must end in 0. The ANSI page is shared state, so the test that changes it sets 1251 again
// at the end.
std::string ToBytes(UINT cp, const std::vector<WCHAR>& wide, BOOL* usedDefault = nullptr) {
    int n = WideCharToMultiByte(cp, 0, wide.data(), -1, nullptr, 0, nullptr, usedDefault);
    EXPECT_GT(n, 0);
    std::string out(static_cast<size_t>(n), '\0');
    EXPECT_EQ(n, WideCharToMultiByte(cp, 0, wide.data(), -1, &out[0], n, nullptr, usedDefault));
    out.pop_back();  // the terminator
    return out;
}

// The length -1 means "up to the terminator", so bytes must hold no zero byte inside; anything
// after it would be lost. The count n includes the terminator, which stays in the result.
std::vector<WCHAR> ToWide(UINT cp, const std::string& bytes) {
    int n = MultiByteToWideChar(cp, 0, bytes.c_str(), -1, nullptr, 0);
    EXPECT_GT(n, 0);
    std::vector<WCHAR> out(static_cast<size_t>(n));
    EXPECT_EQ(n, MultiByteToWideChar(cp, 0, bytes.c_str(), -1, out.data(), n));
    return out;
}

TEST(CodePageTest, EveryCyrillicLetterOf1251BothWays) {
    // А..я are bytes C0..FF in order; Ё and ё are A8 and B8.
    std::vector<WCHAR> letters;
    std::string bytes;
    for (WCHAR w = 0x0410; w <= 0x044F; ++w) {
        letters.push_back(w);
        // For example 0x0430 is 0x20 past the start and becomes 0xC0 + 0x20 = 0xE0.
        bytes.push_back(static_cast<char>(0xC0 + (w - 0x0410)));
    }
    letters.push_back(0x0401);
    bytes.push_back('\xA8');
    letters.push_back(0x0451);
    bytes.push_back('\xB8');
    // ToBytes passes the length as -1 and needs this terminator; it also makes letters equal to
    // what ToWide returns.
    letters.push_back(0);
    // Starts as TRUE so that the check below proves the conversion wrote FALSE.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(bytes, ToBytes(1251, letters, &usedDefault));
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(letters, ToWide(1251, bytes));
}

TEST(CodePageTest, PackPasswordWordIn1251) {
    EXPECT_EQ("\xE2\xE5\xEB\xF2\xEE\xF0\xE8\xEA\xF1", ToBytes(1251, Wide(u"велторикс")));
}

TEST(CodePageTest, AllByteValuesRoundTripInEverySingleBytePage) {
    struct Page {
        UINT cp;
        unsigned char sample;
        WCHAR wide;
    } pages[] = {
        {1251, 0x88, 0x20AC}, {1251, 0xB9, 0x2116}, {1251, 0xA5, 0x0490},
        {1252, 0x80, 0x20AC}, {1252, 0x9F, 0x0178}, {1252, 0xE9, 0x00E9},
    };
    for (const Page& p : pages) {
        std::string all;
        // Starts at 1 because a zero byte would end the text. That leaves 255 bytes, and with the
        // terminator 256 wide characters.
        for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
        std::vector<WCHAR> wide = ToWide(p.cp, all);
        ASSERT_EQ(256u, wide.size());
        // Byte b sits at index b - 1, since the run starts at 1: 0x88 is 136 and is found at index
        // 135.
        EXPECT_EQ(p.wide, wide[p.sample - 1]) << p.cp << " byte " << int(p.sample);
        EXPECT_EQ(all, ToBytes(p.cp, wide)) << p.cp;
        // No two bytes share a wide character.
        std::vector<WCHAR> sorted(wide.begin(), wide.end() - 1);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end())) << p.cp;
    }
}

TEST(CodePageTest, UnmappableCharactersUseTheDefault) {
    std::vector<WCHAR> text = Wide(u"a\u4E2Db\U0001F600c");
    BOOL usedDefault = FALSE;
    // U+1F600 takes two UTF-16 units but is replaced by a single question mark, so the result has
    // five characters.
    EXPECT_EQ("a?b?c", ToBytes(1251, text, &usedDefault));
    EXPECT_TRUE(usedDefault);
    char out[8];
    EXPECT_EQ(6, WideCharToMultiByte(1252, 0, text.data(), -1, out, 8, "#", nullptr));
    EXPECT_STREQ("a#b#c", out);
    // Greek is not in the Cyrillic page, Cyrillic not in the Western one.
    EXPECT_EQ("?", ToBytes(1251, Wide(u"\u03A9")));
    EXPECT_EQ("?", ToBytes(1252, Wide(u"\u0416")));
}

TEST(CodePageTest, SizesBuffersAndLengths) {
    std::vector<WCHAR> text = Wide(u"Привет");
    // Size query includes the terminator; an explicit length does not.
    EXPECT_EQ(7, WideCharToMultiByte(1251, 0, text.data(), -1, nullptr, 0, nullptr, nullptr));
    // The filler shows any byte written past the three that were asked for, a terminator included.
    char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(3, WideCharToMultiByte(1251, 0, text.data(), 3, out, 8, nullptr, nullptr));
    EXPECT_EQ(std::string("\xCF\xF0\xE8xxxxx", 8), std::string(out, 8));
    // Too small: 0 and the error.
    SetLastError(0);
    // The six letters need 7 bytes with the terminator, one more than the size given.
    EXPECT_EQ(0, WideCharToMultiByte(1251, 0, text.data(), -1, out, 6, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    WCHAR wide[4];
    // Four letters and the terminator need 5 units, so a buffer of 4 is refused.
    EXPECT_EQ(0, MultiByteToWideChar(1251, 0, "\xCF\xF0\xE8\xE2", -1, wide, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    // Empty text: just the terminator.
    EXPECT_EQ(1, MultiByteToWideChar(1251, 0, "", -1, wide, 4));
    EXPECT_EQ(0, wide[0]);
    // Bad arguments.
    EXPECT_EQ(0, MultiByteToWideChar(1251, 0, "abc", 0, wide, 4));
    EXPECT_EQ(0, MultiByteToWideChar(1251, 0, nullptr, -1, wide, 4));
    EXPECT_EQ(0, MultiByteToWideChar(437, 0, "abc", -1, wide, 4));  // no table
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(CodePageTest, UndefinedBytes) {
    WCHAR wide[2];
    // Without the strict flag an undefined byte becomes the character of the same value, which
    // lets the round trip over all byte values succeed. With the flag it is an error.
    EXPECT_EQ(2, MultiByteToWideChar(1251, 0, "\x98", -1, wide, 2));
    EXPECT_EQ(0x0098, wide[0]);
    EXPECT_EQ(0, MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, "\x98", -1, wide, 2));
    EXPECT_EQ(0, MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, "\x81", -1, wide, 2));
    EXPECT_EQ(2, MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, "\x80", -1, wide, 2));
}

TEST(CodePageTest, Utf8) {
    std::vector<WCHAR> text = Wide(u"Ёж \U0001F600 €");
    std::string utf8 = ToBytes(CP_UTF8, text);
    EXPECT_EQ("\xD0\x81\xD0\xB6 \xF0\x9F\x98\x80 \xE2\x82\xAC", utf8);
    EXPECT_EQ(text, ToWide(CP_UTF8, utf8));
    // Broken sequences become U+FFFD, or fail on request.
    std::vector<WCHAR> bad = ToWide(CP_UTF8, "a\xC3(b\xED\xA0\x80");
    EXPECT_EQ(0x0061, bad[0]);
    // C3 announces a second byte, but "(" cannot be one. Only the C3 is replaced, and the bracket
    // survives as the next character.
    EXPECT_EQ(0xFFFD, bad[1]);
    EXPECT_EQ(0x0028, bad[2]);
    WCHAR out[16];
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3(", -1, out, 16));
    // Overlong forms are invalid.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", -1, out, 16));
    // Default-character arguments are refused for UTF-8.
    BOOL used;
    char b[8];
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, b, 8, nullptr, &used));
}

TEST(CodePageTest, AnsiCodePageIsSelectable) {
    EXPECT_EQ(1251u, GetACP());
    std::vector<WCHAR> text = Wide(u"ж");
    EXPECT_EQ("\xE6", ToBytes(CP_ACP, text));
    // The setter returns the page that was in force before, or 0 when it refuses the new one.
    // Refusing 866 below leaves 1252 selected, as the following call shows.
    EXPECT_EQ(1251u, KsSetAnsiCodePage(1252));
    // CP_ACP is looked up at the time of the call, so the same text that gave E6 now has no match.
    EXPECT_EQ("?", ToBytes(CP_ACP, text));
    EXPECT_EQ("\xC3\xA9", ToBytes(CP_UTF8, Wide(u"é")));
    EXPECT_EQ("\xE9", ToBytes(CP_ACP, Wide(u"é")));
    EXPECT_EQ(0u, KsSetAnsiCodePage(866));
    EXPECT_EQ(1252u, KsSetAnsiCodePage(1251));
    EXPECT_EQ(1251u, GetACP());
}

}  // namespace
