// Kernel services of the Windows stand-in: last-error codes, named mutexes
// that really span processes, the command line and the module path, the
// performance counter, Sleep, debugger output, critical sections and movable
// global memory.
//
// How it works. A named mutex is a lock file in $XDG_RUNTIME_DIR (or /tmp)
// whose name is derived from the mutex name; the process that creates it
// first holds an exclusive flock() on it for as long as its handle is open.
// A second process (or a second create in the same process) finds the lock
// taken and gets ERROR_ALREADY_EXISTS. Because the kernel drops a flock when
// the process ends, a crashed holder never leaves a stale lock behind. The
// holder removes the lock file when it closes its last handle.
//
// The performance counter, timeGetTime and Sleep read one clock
// (win32_clock.h) that tests can replace. Critical sections are recursive,
// as the platform's are. Global memory blocks are heap blocks with a handle
// table; GMEM_FIXED handles are the block's address itself.
#pragma once
#include "platform/wintypes.h"

#include <pthread.h>

#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef APIENTRY
#define APIENTRY
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

// Last-error codes the stand-in sets.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_NOT_OWNER 288L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_CANT_RESOLVE_FILENAME 1921L

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Error code of the calling thread's last failed call.
DWORD GetLastError();
// Sets the calling thread's error code.
void SetLastError(DWORD code);

// The text of a system error code, as far as the stand-in sets codes: only
// FORMAT_MESSAGE_FROM_SYSTEM (with or without FORMAT_MESSAGE_IGNORE_INSERTS)
// into the caller's buffer. Returns the characters written without the
// terminator; 0 with ERROR_INVALID_PARAMETER for other flags, a code it does
// not know or a buffer too small (ERROR_INSUFFICIENT_BUFFER).
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void* arguments);

// Opens or creates a mutex. A named mutex that already exists anywhere (this
// or another process) returns a handle with GetLastError()==ERROR_ALREADY_EXISTS;
// a new one returns ERROR_SUCCESS. initialOwner makes the calling thread its owner.
// Fails (NULL) when the lock file cannot be created.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
// Gives up one level of ownership; FALSE with ERROR_NOT_OWNER when the calling
// thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);
// Closes a kernel handle (mutexes, events, files); the last handle of a named
// mutex releases its cross-process lock. FALSE with ERROR_INVALID_HANDLE for
// unknown handles.
BOOL CloseHandle(HANDLE handle);

// Files and folders, as far as a lock needs them: the access and
// disposition open (or create) the file; share mode 0 opens it for this
// handle alone, across processes (an exclusive flock: a second opener gets
// INVALID_HANDLE_VALUE with ERROR_SHARING_VIOLATION until the first handle
// closes or its process ends); FILE_FLAG_DELETE_ON_CLOSE removes the file
// when the handle closes or the process exits normally;
// FILE_FLAG_OPEN_REPARSE_POINT opens a name whose last part is a symbolic
// link as the link, not what it points to: here that fails with
// ERROR_CANT_RESOLVE_FILENAME, and nothing is made where the link points.
// A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, for reading and
// OPEN_EXISTING (otherwise ERROR_ACCESS_DENIED); a name that ends in a slash
// opens only a folder (ERROR_PATH_NOT_FOUND for a file). A read-only file
// system gives ERROR_WRITE_PROTECT, a folder this user may not use
// ERROR_ACCESS_DENIED. The handle reads and writes nothing here.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
// Makes one folder (its parent must exist). FALSE with ERROR_ALREADY_EXISTS
// when the name is taken (by a folder or anything else), ERROR_PATH_NOT_FOUND
// without the parent, ERROR_WRITE_PROTECT or ERROR_ACCESS_DENIED where
// nothing may be made. The attributes are not used.
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES attributes);

// Events (unnamed only, within the process): set wakes every waiter; a
// manual-reset event stays set until ResetEvent, an auto-reset one lets one
// wait through and clears itself. NULL with ERROR_INVALID_PARAMETER for a name.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
// Waits up to `milliseconds` (INFINITE: for ever) for an event to be set.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// The full command line: the executable's real path first (quoted when it
// holds a blank), then the arguments given to PlatformSetCommandLine (or read
// from /proc/self/cmdline when it was never called).
LPSTR GetCommandLineA();
// Sets the arguments GetCommandLineA reports; argv[0] is replaced by the real
// executable path, arguments holding blanks or tabs (or empty) are quoted.
void PlatformSetCommandLine(int argc, const char* const* argv);
// Copies the executable's path (module NULL or the program's instance) into
// buffer; returns the length copied. A short buffer gets a truncated,
// terminated path, the result is size and the error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// The program's instance handle for NULL; NULL otherwise.
HMODULE GetModuleHandleA(LPCSTR name);
// The program's own entry, defined by the program (not by the platform): its
// instance, no previous instance, the command line and the show command.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

// Counts per second of the performance counter; FALSE (and 0) when the clock
// has none.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Current value of the monotonic performance counter.
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
// Suspends the calling thread for the given milliseconds (through the clock).
void Sleep(DWORD milliseconds);
// Writes the text to the debugger output (the backend's debug stream).
void OutputDebugStringA(LPCSTR text);

// A recursive lock owned by one thread at a time.
typedef struct _CRITICAL_SECTION {
    pthread_mutex_t mutex;
    LONG recursionCount;  // levels the owning thread holds
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
// Waits for the section; the owning thread may enter again (recursive).
void EnterCriticalSection(LPCRITICAL_SECTION section);
// Enters when free or already owned; FALSE when another thread holds it.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Global memory.
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// Allocates size bytes; NULL with ERROR_NOT_ENOUGH_MEMORY on failure.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T size);
// Address of the block's bytes, counting one more lock; NULL for unknown handles.
LPVOID GlobalLock(HGLOBAL memory);
// One lock less; TRUE while still locked.
BOOL GlobalUnlock(HGLOBAL memory);
// Size in bytes of the block, 0 for unknown handles.
SIZE_T GlobalSize(HGLOBAL memory);
// Frees the block: NULL on success, the handle itself on failure.
HGLOBAL GlobalFree(HGLOBAL memory);
