// Fuzz target: code-page conversion both ways. The first byte picks the code
// page, the second the flags and how lengths are given; the rest is the text
// (as bytes, and as wide characters from pairs of bytes). Sizes asked for
// must match what is written, a short destination must fail, and the single
// byte pages must give their bytes back unchanged after a round trip. Every
// text is one to convert: an input counts as read once the first conversion
// has taken it.
#include "fuzz_target.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32.h"

namespace {

[[noreturn]] void Fail(const char* what, UINT page) {
    std::fprintf(stderr, "code page %u: %s\n", page, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (64u << 10)) return 0;
    static const UINT kPages[] = {CP_ACP, CP_OEMCP, CP_THREAD_ACP, 1251, 1252, CP_UTF8, 437, 0xFFFF};
    const UINT page = kPages[data[0] % (sizeof kPages / sizeof kPages[0])];
    const DWORD mbFlags = (data[1] & 1) ? MB_ERR_INVALID_CHARS : 0;
    const DWORD wcFlags = ((data[1] & 2) ? WC_NO_BEST_FIT_CHARS : 0) | ((data[1] & 4) ? WC_ERR_INVALID_CHARS : 0);
    const bool terminated = (data[1] & 8) != 0;
    const bool ownDefault = (data[1] & 16) != 0;
    std::vector<char> bytes(data + 2, data + size);
    const int byteCount = terminated ? -1 : static_cast<int>(bytes.size());
    if (terminated) bytes.push_back('\0');

    // Bytes to wide characters.
    int needed = MultiByteToWideChar(page, mbFlags, bytes.data(), byteCount, nullptr, 0);
    KsFuzzReached();
    if (needed < 0) Fail("negative size", page);
    if (needed > 0) {
        std::vector<WCHAR> wide(static_cast<size_t>(needed));
        if (MultiByteToWideChar(page, mbFlags, bytes.data(), byteCount, wide.data(), needed) != needed)
            Fail("wide size asked for differs from the size written", page);
        if (needed > 1 && MultiByteToWideChar(page, mbFlags, bytes.data(), byteCount, wide.data(), needed - 1) != 0)
            Fail("a short wide destination did not fail", page);
        // Back to bytes: the single-byte pages are exact over all 256 values.
        int back = WideCharToMultiByte(page, 0, wide.data(), needed, nullptr, 0, nullptr, nullptr);
        if ((page == 1251 || page == 1252) && mbFlags == 0) {
            std::vector<char> again(static_cast<size_t>(back > 0 ? back : 1));
            int made = WideCharToMultiByte(page, 0, wide.data(), needed, again.data(), back, nullptr, nullptr);
            // A terminated text ends at its first zero byte.
            size_t expected = terminated ? std::strlen(bytes.data()) + 1 : bytes.size();
            if (made != back || static_cast<size_t>(made) != expected ||
                std::memcmp(again.data(), bytes.data(), expected) != 0)
                Fail("round trip changed the text", page);
        }
    }

    // Wide characters (pairs of input bytes) to bytes.
    std::vector<WCHAR> wide((size - 2) / 2 + 1, 0);
    for (size_t i = 0; i + 1 < size - 2; i += 2) wide[i / 2] = static_cast<WCHAR>(data[2 + i] | (data[3 + i] << 8));
    const int wideCount = terminated ? -1 : static_cast<int>((size - 2) / 2);
    const char defaultChar[] = "#";
    BOOL usedDefault = FALSE;
    const bool mayAskDefault = page != CP_UTF8;
    BOOL* used = mayAskDefault ? &usedDefault : nullptr;
    const char* def = ownDefault && mayAskDefault ? defaultChar : nullptr;
    needed = WideCharToMultiByte(page, wcFlags, wide.data(), wideCount, nullptr, 0, def, used);
    if (needed < 0) Fail("negative size", page);
    if (needed > 0) {
        std::vector<char> out(static_cast<size_t>(needed));
        if (WideCharToMultiByte(page, wcFlags, wide.data(), wideCount, out.data(), needed, def, used) != needed)
            Fail("byte size asked for differs from the size written", page);
        if (needed > 1 &&
            WideCharToMultiByte(page, wcFlags, wide.data(), wideCount, out.data(), needed - 1, def, used) != 0)
            Fail("a short byte destination did not fail", page);
    }
    return 0;
}
