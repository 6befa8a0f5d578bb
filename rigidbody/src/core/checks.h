// Runtime checks of the physics library.
//
// RB_ASSERT(condition) stops the program with the condition's text, file and
// line when the condition is false. It is compiled in when KS_ASSERTS is
// defined (the build sets it for debug and sanitizer builds) or NDEBUG is
// not; otherwise it evaluates nothing. RB_CHECK_STATE(fault) takes the result
// of a validation walk (null when everything holds, otherwise what is broken)
// and stops with that text. Client mistakes are not asserted: they get the
// library's messages and a null or false result; these checks guard the
// library's own invariants.
#pragma once

namespace rigidbody {

// Reports a failed check on the standard error stream and aborts.
[[noreturn]] void AssertFailed(const char* what, const char* file, int line);

}  // namespace rigidbody

#if defined(KS_ASSERTS) || !defined(NDEBUG)
#define RB_ASSERTS_ON 1
#define RB_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::rigidbody::AssertFailed(#condition, __FILE__, __LINE__))
#define RB_CHECK_STATE(walk)                                                                        \
    do {                                                                                            \
        if (const char* rbFault_ = (walk)) ::rigidbody::AssertFailed(rbFault_, __FILE__, __LINE__); \
    } while (0)
#else
#define RB_ASSERTS_ON 0
#define RB_ASSERT(condition) static_cast<void>(0)
#define RB_CHECK_STATE(walk) static_cast<void>(0)
#endif
