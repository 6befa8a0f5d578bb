// Runtime checks of the engine.
//
// KS_ASSERT(condition) stops the program with the condition's text, file and
// line when the condition is false. KS_CHECK_STATE(walk) takes the result of a
// validation walk (null when everything holds, otherwise what is broken) and
// stops with that text. Both are compiled in when KS_ASSERTS is defined
// (debug and sanitizer builds) or NDEBUG is not, and evaluate nothing
// otherwise. They guard the engine's own bookkeeping, not bad input: bad
// input gets a message and a failure result.
#pragma once

#include <cstdio>
#include <cstdlib>

// Reports a failed check on the standard error stream and aborts.
[[noreturn]] inline void KsAssertFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: engine check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#if defined(KS_ASSERTS) || !defined(NDEBUG)
#define KS_ASSERTS_ON 1
#define KS_ASSERT(condition) ((condition) ? static_cast<void>(0) : KsAssertFailed(#condition, __FILE__, __LINE__))
#define KS_CHECK_STATE(walk)                                                             \
    do {                                                                                 \
        if (const char* ksFault_ = (walk)) KsAssertFailed(ksFault_, __FILE__, __LINE__); \
    } while (0)
#else
#define KS_ASSERTS_ON 0
#define KS_ASSERT(condition) static_cast<void>(0)
#define KS_CHECK_STATE(walk) static_cast<void>(0)
#endif
