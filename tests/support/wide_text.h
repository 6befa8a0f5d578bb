// Wide text for tests of the code-page conversion and its callers.
#pragma once
#include <vector>

#include "platform/wintypes.h"

namespace ks_test {

// The UTF-16 literal as a zero-terminated WCHAR buffer.
inline std::vector<WCHAR> Wide(const char16_t* text) {
    std::vector<WCHAR> w;
    for (const char16_t* p = text; *p; ++p) w.push_back(static_cast<WCHAR>(*p));
    w.push_back(0);
    return w;
}

}  // namespace ks_test
