// Runtime checks of the platform stand-ins.
//
// PF_ASSERT(condition) stops the program with the condition's text, file and
// line when the condition is false. It is compiled in when KS_ASSERTS is
// defined (debug and sanitizer builds) or NDEBUG is not, and evaluates
// nothing otherwise. It guards uses that the real platform leaves undefined
// (leaving a critical section the thread does not hold, for example); calls
// the real platform answers with an error still get that error.
#pragma once

#include <cstdio>
#include <cstdlib>

// Reports a failed check on the standard error stream and aborts.
[[noreturn]] inline void PfAssertFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: platform check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#if defined(KS_ASSERTS) || !defined(NDEBUG)
#define PF_ASSERTS_ON 1
#define PF_ASSERT(condition) ((condition) ? static_cast<void>(0) : PfAssertFailed(#condition, __FILE__, __LINE__))
#else
#define PF_ASSERTS_ON 0
#define PF_ASSERT(condition) static_cast<void>(0)
#endif
