// Code-page conversion between 8-bit and wide (UTF-16) text.
#include "platform/win32_codepage.h"
#include "platform/win32_kernel.h"

#include <cstring>

namespace {

// Wide characters of bytes 0x80..0xFF; bytes 0x00..0x7F are ASCII in both.
const WCHAR kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
// The table maps this byte to the control code of the same number, so only a strict decode refuses
// it.
const unsigned char kCp1251Undefined[] = {0x98};

const WCHAR kCp1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
const unsigned char kCp1252Undefined[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

// Describes a page whose lower half is plain ASCII. The high table must have 128 entries, indexed
// by the byte minus 0x80.
struct TSingleByte {
    UINT id;
    const WCHAR* high;
    const unsigned char* undefined;
    size_t undefinedCount;
};

// The sizeof values are entry counts because each element is one byte.
const TSingleByte kSingleBytePages[] = {
    {1251, kCp1251High, kCp1251Undefined, sizeof(kCp1251Undefined)},
    {1252, kCp1252High, kCp1252Undefined, sizeof(kCp1252Undefined)},
};

// The page that CP_ACP and CP_THREAD_ACP stand for, shared by the whole process. KsSetAnsiCodePage
// changes it for later conversions.
UINT g_AnsiCodePage = 1251;

// The page behind a code-page id, or null (UTF-8 and unknown pages).
const TSingleByte* FindPage(UINT codePage) {
    if (codePage == CP_ACP || codePage == CP_THREAD_ACP) codePage = g_AnsiCodePage;
    for (const TSingleByte& p : kSingleBytePages)
        if (p.id == codePage) return &p;
    return nullptr;
}

// Resolves the two aliases as FindPage does, so CP_ACP counts as UTF-8 once the ANSI page is
// CP_UTF8. Both converters ask this first, because FindPage returns null for UTF-8.
bool IsUtf8(UINT codePage) {
    if (codePage == CP_ACP || codePage == CP_THREAD_ACP) codePage = g_AnsiCodePage;
    return codePage == CP_UTF8;
}

bool IsUndefined(const TSingleByte& page, unsigned char byte) {
    for (size_t i = 0; i < page.undefinedCount; ++i)
        if (page.undefined[i] == byte) return true;
    return false;
}

// The byte of a wide character in a single-byte page, or -1.
int ByteOf(const TSingleByte& page, WCHAR w) {
    if (w < 0x80) return static_cast<int>(w);
    // The position in the high table gives the byte: in page 1251, 0x0410 is at index 64, so the
    // result is 0x80 + 64 = 0xC0.
    for (int i = 0; i < 128; ++i)
        if (page.high[i] == w) return 0x80 + i;
    return -1;
}

// Needs a terminated string; the terminator is not counted.
size_t WideLength(LPCWSTR text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Appends one output unit when there is room; counts it either way.
template <typename T>
bool Put(T* out, int capacity, int& count, T value) {
    // A null out is a size query: nothing is stored, no limit applies and count grows to the size
    // needed.
    if (out) {
        // When the buffer is full, count stays as it is and false tells the caller to stop.
        if (count >= capacity) return false;
        out[count] = value;
    }
    ++count;
    return true;
}

// Records the reason of a failed conversion; returns 0.
int Fail(DWORD code) {
    SetLastError(code);
    return 0;
}

const DWORD kNoTranslation = 1113;  // ERROR_NO_UNICODE_TRANSLATION

}  // namespace

UINT GetACP(void) { return g_AnsiCodePage; }

UINT KsSetAnsiCodePage(UINT codePage) {
    // A refused page returns 0 and leaves the setting alone. CP_ACP itself is refused too, since
    // an alias resolving to an alias would match no page.
    if (codePage != 1251 && codePage != 1252 && codePage != CP_UTF8) return 0;
    UINT previous = g_AnsiCodePage;
    g_AnsiCodePage = codePage;
    return previous;
}

// Returns the number of bytes produced, or 0 with the last error set. With cbMultiByte 0 it only
// measures. When it fails midway, the bytes already written stay in the buffer.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    // The only negative length accepted is -1, which means that the text is terminated.
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0) return Fail(ERROR_INVALID_PARAMETER);
    if (cbMultiByte > 0 && !lpMultiByteStr) return Fail(ERROR_INVALID_PARAMETER);
    // The added 1 converts the terminator as well: "ab" with length -1 gives 3 bytes, but with
    // length 2 it gives 2 and no terminator.
    const size_t n = cchWideChar == -1 ? WideLength(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    char* out = cbMultiByte > 0 ? lpMultiByteStr : nullptr;
    int count = 0;
    if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;

    if (IsUtf8(CodePage)) {
        // The system refuses default-character arguments for UTF-8.
        if (lpDefaultChar || lpUsedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
        for (size_t i = 0; i < n; ++i) {
            uint32_t c = lpWideCharStr[i];
            // The i + 1 < n test comes before the look at the next unit, so a high surrogate at
            // the end of the input reads nothing past it.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && lpWideCharStr[i + 1] >= 0xDC00 &&
                lpWideCharStr[i + 1] <= 0xDFFF) {
                // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra ++i then consumes the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (lpWideCharStr[i + 1] - 0xDC00u);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                if (dwFlags & WC_ERR_INVALID_CHARS) return Fail(kNoTranslation);
                c = 0xFFFD;  // a lone surrogate
            }
            unsigned char bytes[4];
            int len;
            // The size of the code point picks one to four bytes, with six bits in each byte after
            // the first. For example, 0x0416 becomes 0xD0 0x96.
            if (c < 0x80) {
                bytes[0] = static_cast<unsigned char>(c);
                len = 1;
            } else if (c < 0x800) {
                bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
                bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
                len = 2;
            } else if (c < 0x10000) {
                bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
                bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
                len = 3;
            } else {
                bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
                bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
                bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
                len = 4;
            }
            // Room for the whole sequence is checked first, so a character is never cut in half
            // and the Put calls below cannot fail.
            if (out && count + len > cbMultiByte) return Fail(ERROR_INSUFFICIENT_BUFFER);
            for (int k = 0; k < len; ++k) Put(out, cbMultiByte, count, static_cast<char>(bytes[k]));
        }
        return count;
    }

    const TSingleByte* page = FindPage(CodePage);
    if (!page) return Fail(ERROR_INVALID_PARAMETER);
    // Only the first byte of the caller's default string is used.
    const char fallback = lpDefaultChar ? lpDefaultChar[0] : '?';
    for (size_t i = 0; i < n; ++i) {
        int b = ByteOf(*page, lpWideCharStr[i]);
        if (b < 0) {
            // A surrogate pair is one character and gets one default char.
            if (lpWideCharStr[i] >= 0xD800 && lpWideCharStr[i] <= 0xDBFF && i + 1 < n &&
                lpWideCharStr[i + 1] >= 0xDC00 && lpWideCharStr[i + 1] <= 0xDFFF)
                ++i;
            // This is set during a size query as well, so a caller can detect unmappable text
            // before allocating a buffer.
            if (lpUsedDefaultChar) *lpUsedDefaultChar = TRUE;
            if (!Put(out, cbMultiByte, count, fallback)) return Fail(ERROR_INSUFFICIENT_BUFFER);
            continue;
        }
        if (!Put(out, cbMultiByte, count, static_cast<char>(b))) return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    return count;
}

// The reverse conversion, with the same conventions: -1 includes the terminator, a capacity of 0
// only measures, and 0 is returned on failure. Counts are in WCHAR units, so a character above
// 0xFFFF counts as two.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (cchWideChar > 0 && !lpWideCharStr) return Fail(ERROR_INVALID_PARAMETER);
    const size_t n = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    WCHAR* out = cchWideChar > 0 ? lpWideCharStr : nullptr;
    int count = 0;

    if (IsUtf8(CodePage)) {
        size_t i = 0;
        while (i < n) {
            unsigned char b = in[i];
            uint32_t c;
            size_t len;
            // The smallest code point that needs this sequence length, used below to reject
            // overlong forms.
            uint32_t min;
            if (b < 0x80) {
                c = b;
                len = 1;
                min = 0;
            } else if ((b & 0xE0) == 0xC0) {
                c = b & 0x1Fu;
                len = 2;
                min = 0x80;
            } else if ((b & 0xF0) == 0xE0) {
                c = b & 0x0Fu;
                len = 3;
                min = 0x800;
            } else if ((b & 0xF8) == 0xF0) {
                c = b & 0x07u;
                len = 4;
                min = 0x10000;
            } else {
                // A stray continuation byte or a byte from 0xF8 up cannot start a sequence; this
                // marker makes the validity test fail.
                c = 0xFFFFFFFFu;
                len = 1;
                min = 0;
            }
            // The length test must come before the continuation bytes are read; a sequence cut off
            // by the end of the input is invalid.
            bool valid = c != 0xFFFFFFFFu && i + len <= n;
            // Each continuation byte adds six bits: for 0xE2 0x82 0xAC, c goes from 2 to 0x82 to
            // 0x20AC.
            for (size_t k = 1; valid && k < len; ++k) {
                if ((in[i + k] & 0xC0) != 0x80)
                    valid = false;
                else
                    c = (c << 6) | (in[i + k] & 0x3Fu);
            }
            // Well-formed bits can still be illegal: 0xC0 0x80 decodes to 0, below its minimum of
            // 0x80. Encoded surrogates and values above 0x10FFFF are refused too.
            if (valid && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
            if (!valid) {
                if (dwFlags & MB_ERR_INVALID_CHARS) return Fail(kNoTranslation);
                // One replacement covers a bad lead and the continuation bytes after it: 0xE2 0x82
                // 0x41 gives 0xFFFD and then "A". Stray continuation bytes get one each, because b
                // is then below 0xC0.
                if (!Put(out, cchWideChar, count, static_cast<WCHAR>(0xFFFD))) return Fail(ERROR_INSUFFICIENT_BUFFER);
                // Skip the bad lead byte and any continuation bytes after it.
                ++i;
                while (i < n && (in[i] & 0xC0) == 0x80 && b >= 0xC0) ++i;
                continue;
            }
            if (c >= 0x10000) {
                // Splits the remaining 20 bits into two halves: 0x1F600 leaves 0xF600, which gives
                // 0xD83D and 0xDE00.
                c -= 0x10000;
                // Both halves must fit, so the output never ends in half a pair.
                if (out && count + 2 > cchWideChar) return Fail(ERROR_INSUFFICIENT_BUFFER);
                Put(out, cchWideChar, count, static_cast<WCHAR>(0xD800 + (c >> 10)));
                Put(out, cchWideChar, count, static_cast<WCHAR>(0xDC00 + (c & 0x3FF)));
            } else if (!Put(out, cchWideChar, count, static_cast<WCHAR>(c))) {
                return Fail(ERROR_INSUFFICIENT_BUFFER);
            }
            i += len;
        }
        return count;
    }

    const TSingleByte* page = FindPage(CodePage);
    if (!page) return Fail(ERROR_INVALID_PARAMETER);
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = in[i];
        // Without the strict flag an undefined byte goes through the table instead: 0x98 in page
        // 1251 becomes 0x0098.
        if (b >= 0x80 && (dwFlags & MB_ERR_INVALID_CHARS) && IsUndefined(*page, b)) return Fail(kNoTranslation);
        WCHAR w = b < 0x80 ? static_cast<WCHAR>(b) : page->high[b - 0x80];
        if (!Put(out, cchWideChar, count, w)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    return count;
}
