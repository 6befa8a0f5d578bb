// Mutexes. A named mutex exists across processes through an exclusive
// flock() on a lock file held by the process that created it first; the
// kernel drops the lock when that process exits or crashes. Ownership
// (ReleaseMutex) is tracked per handle within the process.
#include "platform/win32_kernel.h"
#include "win32/kernel_event.h"
#include "win32/kernel_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct MutexObject {
    std::string name;       // empty for unnamed mutexes
    std::string path;       // lock file of a named mutex
    int lockFd = -1;        // holds the flock when this process created it
    int handles = 0;        // open handles in this process
    std::thread::id owner;  // owning thread, default id when unowned
    int ownerLevels = 0;
};

struct MutexTable {
    std::mutex lock;
    std::map<HANDLE, std::shared_ptr<MutexObject>> byHandle;
    std::map<std::string, std::shared_ptr<MutexObject>> byName;
    uintptr_t nextHandle = 0x7100;
};

// At a normal exit the lock files this process holds are removed (the
// kernel drops the locks themselves either way).
void RemoveHeldLockFiles();

MutexTable& Mutexes() {
    static MutexTable* table = [] {
        auto* t = new MutexTable();  // lives until the process ends
        std::atexit(RemoveHeldLockFiles);
        return t;
    }();
    return *table;
}

void RemoveHeldLockFiles() {
    MutexTable& t = Mutexes();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto& it : t.byName)
        if (it.second->lockFd >= 0) unlink(it.second->path.c_str());
}

std::string LockDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] && access(runtime, W_OK) == 0) return runtime;
    return "/tmp";
}

// File name of a mutex name: letters, digits, '.', '-' and '_' stay, every
// other byte becomes %XX; the user id keeps users apart in /tmp.
std::string LockPath(const std::string& name) {
    std::string escaped;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_') {
            escaped += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            escaped += buf;
        }
    }
    return LockDirectory() + "/ks-mutex-" + std::to_string(static_cast<unsigned>(getuid())) + "-" + escaped + ".lock";
}

enum class LockResult { Taken, Busy, Failed };

// Takes the exclusive lock on the file at path. A holder removes its file
// when it lets go, so a lock taken on a file that has meanwhile been removed
// is worthless: then the file is opened afresh and locked again. A link
// under the file's name (in a folder others may write, /tmp) is not
// followed: the mutex fails rather than make a file where the link points.
LockResult TryLock(const std::string& path, int* lockFd) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return LockResult::Failed;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return LockResult::Busy;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            *lockFd = fd;
            return LockResult::Taken;
        }
        close(fd);
    }
    return LockResult::Failed;
}

void TakeOwnership(MutexObject& m) {
    m.owner = std::this_thread::get_id();
    ++m.ownerLevels;
}

}  // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    MutexTable& t = Mutexes();
    std::lock_guard<std::mutex> guard(t.lock);
    std::shared_ptr<MutexObject> object;
    bool existed = false;
    std::string key = name ? name : "";

    if (!key.empty()) {
        auto found = t.byName.find(key);
        if (found != t.byName.end()) {
            object = found->second;
            existed = true;
        } else {
            object = std::make_shared<MutexObject>();
            object->name = key;
            object->path = LockPath(key);
            switch (TryLock(object->path, &object->lockFd)) {
                case LockResult::Taken: break;  // we are the first: keep the lock
                case LockResult::Busy:
                    existed = true;  // another process holds it
                    break;
                case LockResult::Failed: SetLastError(ERROR_ACCESS_DENIED); return nullptr;
            }
            t.byName[key] = object;
        }
    } else {
        object = std::make_shared<MutexObject>();
    }

    HANDLE handle = reinterpret_cast<HANDLE>(t.nextHandle);
    t.nextHandle += 4;
    ++object->handles;
    t.byHandle[handle] = object;
    if (initialOwner && !existed) TakeOwnership(*object);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
    MutexTable& t = Mutexes();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byHandle.find(mutex);
    if (found == t.byHandle.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    MutexObject& m = *found->second;
    if (m.ownerLevels == 0 || m.owner != std::this_thread::get_id()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--m.ownerLevels == 0) m.owner = std::thread::id();
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    MutexTable& t = Mutexes();
    std::unique_lock<std::mutex> guard(t.lock);
    auto found = t.byHandle.find(handle);
    if (found == t.byHandle.end()) {
        guard.unlock();
        if (KsCloseEvent(handle) || KsCloseFile(handle)) return TRUE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<MutexObject> object = found->second;
    t.byHandle.erase(found);
    if (--object->handles == 0) {
        if (object->lockFd >= 0) {
            unlink(object->path.c_str());  // while still locked, so no one else relies on it
            close(object->lockFd);         // releases the flock
            object->lockFd = -1;
        }
        if (!object->name.empty()) t.byName.erase(object->name);
    }
    return TRUE;
}
