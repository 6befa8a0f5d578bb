// Kernel events: unnamed manual- and auto-reset events with waits.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win32_kernel.h"
#include "win32/kernel_event.h"

namespace {

// Implements events as flags guarded by one table-wide mutex, each with a condition variable for
// its waiters. CreateEventA files a new event under a fresh handle, and SetEvent, ResetEvent and
// WaitForSingleObject look it up there. A wait gives up the table's mutex while it sleeps, so
// other threads can still set the event.
struct EventObject {
    bool manualReset = false;
    bool set = false;
    std::condition_variable changed;
};

struct EventTable {
    std::mutex lock;
    std::map<HANDLE, std::shared_ptr<EventObject>> byHandle;
    uintptr_t next = 0x7e000000;  // handles: distinct from pointers in use
};

EventTable& Events() {
    static EventTable table;
    return table;
}

std::shared_ptr<EventObject> FindEvent(EventTable& t, HANDLE handle) {
    auto found = t.byHandle.find(handle);
    return found == t.byHandle.end() ? nullptr : found->second;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    EventTable& t = Events();
    std::lock_guard<std::mutex> guard(t.lock);
    auto event = std::make_shared<EventObject>();
    event->manualReset = manualReset != FALSE;
    event->set = initialState != FALSE;
    // Advances before use, so the first handle is 0x7e000004, and a closed handle's value is not
    // handed out again.
    HANDLE handle = reinterpret_cast<HANDLE>(t.next += 4);
    t.byHandle[handle] = event;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL SetEvent(HANDLE handle) {
    EventTable& t = Events();
    std::lock_guard<std::mutex> guard(t.lock);
    std::shared_ptr<EventObject> event = FindEvent(t, handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->set = true;
    // Wakes all waiters even for an auto-reset event; the first to retake the lock clears the
    // flag, and the others find it unset and go on waiting.
    event->changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    EventTable& t = Events();
    std::lock_guard<std::mutex> guard(t.lock);
    std::shared_ptr<EventObject> event = FindEvent(t, handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->set = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    EventTable& t = Events();
    std::unique_lock<std::mutex> guard(t.lock);
    // This shared reference keeps the event and its condition variable alive if the handle is
    // closed during the wait.
    std::shared_ptr<EventObject> event = FindEvent(t, handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    auto isSet = [&] { return event->set; };
    if (milliseconds == INFINITE)
        event->changed.wait(guard, isSet);
    else if (!event->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), isSet))
        return WAIT_TIMEOUT;
    // Still under the lock, so one SetEvent on an auto-reset event releases a single wait.
    if (!event->manualReset) event->set = false;
    return WAIT_OBJECT_0;
}

bool KsCloseEvent(HANDLE handle) {
    EventTable& t = Events();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.byHandle.erase(handle) > 0;
}
