// Critical sections: recursive pthread mutexes, as the platform's sections
// may be entered again by the thread that holds them.
#include "common/pf_check.h"
#include "platform/win32_kernel.h"

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    section->recursionCount = 0;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_lock(&section->mutex);
    ++section->recursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    if (pthread_mutex_trylock(&section->mutex) != 0) return FALSE;
    ++section->recursionCount;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    PF_ASSERT(section->recursionCount > 0);  // leaving a section that is not held
    --section->recursionCount;
    pthread_mutex_unlock(&section->mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    PF_ASSERT(section->recursionCount == 0);  // deleting a section still held
    pthread_mutex_destroy(&section->mutex);
}
