// The failure report of the physics library's runtime checks.
#include "core/checks.h"

#include <cstdio>
#include <cstdlib>

namespace rigidbody {

void AssertFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: physics check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace rigidbody
