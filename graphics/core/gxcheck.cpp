// The graphics library's runtime checks: the failure report and the walk of
// a ring of links.
#include "core/gxcheck.h"

#include <cstdio>
#include <cstdlib>

bool GxChecksCompiledIn() { return GX_ASSERTS_ON != 0; }

void GxAssertFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: graphics check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

const char* GxLinkRingCheck(const GxLink* head, int32_t limit) {
    const GxLink* l = head;
    for (int32_t n = 0; n <= limit; ++n) {
        if (!l->next || !l->prev) return "ring: null link";
        if (l->next->prev != l) return "ring: next->prev does not come back";
        l = l->next;
        if (l == head) return nullptr;
    }
    return "ring: longer than its limit (or not closed at the head)";
}
