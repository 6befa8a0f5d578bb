// Runtime checks of the graphics library.
//
// GX_ASSERT(condition) stops the program with the condition's text, file and
// line when the condition is false. GX_CHECK_STATE(walk) takes the result of
// a validation walk (null when everything holds, otherwise what is broken)
// and stops with that text. Both are compiled in when KS_ASSERTS is defined
// (debug and sanitizer builds) or NDEBUG is not, and evaluate nothing
// otherwise. They guard the library's own bookkeeping; a caller's bad
// arguments still get the library's errors and a false or null result.
#pragma once

#include <cstdint>

#include "graphics/gxmemory.h"
#include "graphics/gxtypes.h"

// Reports a failed check on the standard error stream and aborts.
[[noreturn]] void GxAssertFailed(const char* what, const char* file, int line);

// Walks a ring of links from its head: every next->prev matches and the walk
// is back at the head within `limit` steps. Null when it holds.
const char* GxLinkRingCheck(const GxLink* head, int32_t limit);
// A block pool's ring of blocks and its list of blocks with a free entry:
// no bit set past the last entry of a block's bitmap, each block's count of
// used entries its bitmap's, a block on that list exactly when it has a
// free entry, and the index of blocks by address holding each block once, in
// order. Null when it holds.
const char* GxBlockPoolCheck(const GxBlockPool* pool);
// The engine's dirty-frame list: a sound ring holding only hierarchy roots
// that carry a hierarchy dirty mark. Null when it holds (or no engine).
const char* GxFrameDirtyListCheck();

// Whether the checks below are compiled into the library. Test code is
// compiled once for the plain and the checked builds alike: it asks here,
// not the macros, before expecting a check to stop the program.
bool GxChecksCompiledIn();

#if defined(KS_ASSERTS) || !defined(NDEBUG)
#define GX_ASSERTS_ON 1
#define GX_ASSERT(condition) ((condition) ? static_cast<void>(0) : GxAssertFailed(#condition, __FILE__, __LINE__))
#define GX_CHECK_STATE(walk)                                                             \
    do {                                                                                 \
        if (const char* gxFault_ = (walk)) GxAssertFailed(gxFault_, __FILE__, __LINE__); \
    } while (0)
#else
#define GX_ASSERTS_ON 0
#define GX_ASSERT(condition) static_cast<void>(0)
#define GX_CHECK_STATE(walk) static_cast<void>(0)
#endif
