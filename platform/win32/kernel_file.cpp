// Files and folders opened with CreateFileA, as far as the game uses them:
// a lock that one holder at a time may have open. A file or folder opened
// with no sharing (share mode 0) takes an exclusive flock() on it; a second
// opener, in this or another process, gets ERROR_SHARING_VIOLATION until the
// holder closes it. The kernel drops the lock when the holder dies, so a
// crashed holder never blocks the next one. FILE_FLAG_DELETE_ON_CLOSE removes
// the file when its handle closes (and at a normal exit), while it is still
// locked. FILE_FLAG_OPEN_REPARSE_POINT follows no link in the name's last
// place. A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, as on the
// platform. CreateDirectoryA makes one folder.
#include "platform/win32_kernel.h"
#include "win32/kernel_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace {

struct FileObject {
    std::string path;
    int fd = -1;
    bool deleteOnClose = false;
};

struct FileTable {
    std::mutex lock;
    std::map<HANDLE, FileObject> byHandle;
    uintptr_t nextHandle = 0x7F00;
};

void RemoveDeleteOnCloseFiles();

FileTable& Files() {
    static FileTable* table = [] {
        auto* t = new FileTable();  // lives until the process ends
        std::atexit(RemoveDeleteOnCloseFiles);
        return t;
    }();
    return *table;
}

void RemoveDeleteOnCloseFiles() {
    FileTable& t = Files();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto& it : t.byHandle)
        if (it.second.deleteOnClose) unlink(it.second.path.c_str());
}

DWORD ErrorOfErrno(int code) {
    switch (code) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EROFS: return ERROR_WRITE_PROTECT;
        case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
        case EACCES:
        case EPERM:
        default: return ERROR_ACCESS_DENIED;
    }
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE) {
    if (!name || !name[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int mode = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (disposition) {
        case CREATE_ALWAYS: mode |= O_CREAT | O_TRUNC; break;
        case CREATE_NEW: mode |= O_CREAT | O_EXCL; break;
        case OPEN_ALWAYS: mode |= O_CREAT; break;
        case OPEN_EXISTING: break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // A link in the last place is opened as itself, which a lock cannot be.
    if (flags & FILE_FLAG_OPEN_REPARSE_POINT) mode |= O_NOFOLLOW;
    const std::string path = name;
    // A holder removes its file when it lets go (delete on close), so a lock
    // taken on a file that has meanwhile been removed is worthless: the file
    // is then opened afresh and locked again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = open(path.c_str(), mode | O_CLOEXEC, 0600);
        if (fd < 0) {
            SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorOfErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
        struct stat opened;
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) && fstat(fd, &opened) == 0 && S_ISDIR(opened.st_mode)) {
            close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (shareMode == 0) {
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                close(fd);
                SetLastError(ERROR_SHARING_VIOLATION);
                return INVALID_HANDLE_VALUE;
            }
            struct stat held, named;
            if (!(fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                  held.st_dev == named.st_dev)) {
                close(fd);
                continue;
            }
        }
        FileTable& t = Files();
        std::lock_guard<std::mutex> guard(t.lock);
        HANDLE handle = reinterpret_cast<HANDLE>(t.nextHandle);
        t.nextHandle += 4;
        FileObject& f = t.byHandle[handle];
        f.path = path;
        f.fd = fd;
        f.deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
        SetLastError(ERROR_SUCCESS);
        return handle;
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

bool KsCloseFile(HANDLE handle) {
    FileTable& t = Files();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byHandle.find(handle);
    if (found == t.byHandle.end()) return false;
    // Removed while still locked, so no one else relies on it.
    if (found->second.deleteOnClose) unlink(found->second.path.c_str());
    close(found->second.fd);
    t.byHandle.erase(found);
    return true;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
    if (!name || !name[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (mkdir(name, 0777) != 0) {
        SetLastError(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                     : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                       : ErrorOfErrno(errno));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
