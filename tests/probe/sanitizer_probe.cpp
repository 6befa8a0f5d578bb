#include "probe/sanitizer_probe.h"

#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace ks_probe {

namespace {
// Where the planted blocks pass through, so that no allocation or store is
// optimised away.
char* volatile g_planted = nullptr;
}  // namespace

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

__attribute__((noinline)) void PlantLeak() {
    for (int i = 0; i < 3; ++i) {
        g_planted = static_cast<char*>(std::malloc(4321));
        g_planted[0] = 1;
    }
    g_planted = nullptr;
}

void CheckLeaksNow() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
}

__attribute__((noinline)) void PlantOverflow() {
    // The size passes through a volatile too: an optimised compile that
    // knew it would report the store by its object-size check instead.
    volatile std::size_t size = 48;
    char* block = static_cast<char*>(std::malloc(size));
    g_planted = block;
    volatile std::size_t past = 48;
    block[past] = 1;
    std::free(g_planted);
    g_planted = nullptr;
}

}  // namespace ks_probe
