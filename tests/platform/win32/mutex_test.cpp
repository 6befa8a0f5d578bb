// Named mutexes within and across processes, and files and folders held
// by one handle at a time.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "support/support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string UniqueName(const char* what) { return std::string("[Kes]test ") + what + " " + std::to_string(getpid()); }

// A second process that creates the named mutex, reports whether it already
// existed, then waits until told to go (or is killed).
class Holder {
public:
    explicit Holder(const std::string& name) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
            const char status = !h ? 'F' : (GetLastError() == ERROR_ALREADY_EXISTS ? 'E' : 'N');
            if (write(up[1], &status, 1) != 1) _exit(3);
            char go;
            if (read(down[0], &go, 1) == 1 && go == 'c') {
                CloseHandle(h);
                const char done = 'd';
                if (write(up[1], &done, 1) != 1) _exit(5);
            }
            if (read(down[0], &go, 1) < 0) _exit(4);  // wait for the end
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        from_ = up[0];
        to_ = down[1];
        if (read(from_, &status_, 1) != 1) status_ = '?';
    }
    ~Holder() { Kill(); }
    // 'N' new, 'E' already existed, 'F' failed.
    char status() const { return status_; }
    void CloseMutex() {
        const char c = 'c';
        ASSERT_EQ(write(to_, &c, 1), 1);
        char done = 0;
        ASSERT_EQ(read(from_, &done, 1), 1);  // the holder says when its handle is closed
        ASSERT_EQ(done, 'd');
    }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        close(from_);
        close(to_);
    }

private:
    pid_t pid_ = -1;
    int from_ = -1, to_ = -1;
    char status_ = '?';
};

// Creates and closes the mutex in this process; says whether it existed.
bool ExistsFromHere(const std::string& name) {
    HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
    EXPECT_NE(h, nullptr);
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(h);
    return existed;
}

TEST(NamedMutex, SecondCreateInTheSameProcessSeesIt) {
    const std::string name = UniqueName("same");
    HANDLE first = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE second = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Both handles name one mutex, owned once by this thread (the second
    // create does not take ownership of an existing mutex).
    EXPECT_TRUE(ReleaseMutex(second));
    EXPECT_FALSE(ReleaseMutex(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ExistsFromHere(name)) << "closing every handle ends it";
}

TEST(NamedMutex, AnotherProcessHoldingItKeepsUsOut) {
    const std::string name = UniqueName("other");
    Holder holder(name);
    ASSERT_EQ(holder.status(), 'N');
    EXPECT_TRUE(ExistsFromHere(name));
    EXPECT_FALSE(ExistsFromHere(UniqueName("unrelated")));
    holder.CloseMutex();
    EXPECT_FALSE(ExistsFromHere(name)) << "closing the holder's handle releases it";
}

TEST(NamedMutex, AKilledHolderLeavesNoStaleLock) {
    const std::string name = UniqueName("crash");
    Holder holder(name);
    ASSERT_EQ(holder.status(), 'N');
    EXPECT_TRUE(ExistsFromHere(name));
    holder.Kill();  // SIGKILL: no cleanup runs in the holder
    EXPECT_FALSE(ExistsFromHere(name));
}

TEST(NamedMutex, TheSecondProcessIsTheOneThatSeesIt) {
    const std::string name = UniqueName("order");
    HANDLE mine = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    {
        Holder late(name);
        EXPECT_EQ(late.status(), 'E');
    }
    CloseHandle(mine);
    Holder again(name);
    EXPECT_EQ(again.status(), 'N');
    again.CloseMutex();
}

// A link planted where a named mutex keeps its lock file (a folder others
// may write, /tmp) is not followed: the mutex fails, and nothing is made
// where the link points.
TEST(NamedMutex, ALinkUnderItsLockFilesNameIsNotFollowed) {
    ks_test::TempDir dir;
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept = before ? before : "";
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    const std::string name = "kslinktest-" + std::to_string(getpid());
    const std::string lock =
        dir.path() + "/ks-mutex-" + std::to_string(static_cast<unsigned>(getuid())) + "-" + name + ".lock";
    const std::string target = dir.path() + "/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    EXPECT_EQ(CreateMutexA(nullptr, TRUE, name.c_str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(target)) << "made through the link";
    EXPECT_TRUE(std::filesystem::is_symlink(lock));
    if (before) {
        setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

// A folder opened with no sharing is held by that handle alone: a second
// opener (in this process too) is kept out until the handle closes, whatever
// the folder holds. A folder opens only as a folder, and only with
// FILE_FLAG_BACKUP_SEMANTICS; CreateDirectoryA makes one, and says why not.
TEST(FileLock, AFolderIsHeldByOneHandleAtATimeWhateverItHolds) {
    ks_test::TempDir dir;
    const std::string folder = dir.path() + "/data/";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(folder.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryA((dir.path() + "/none/data").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // What others put in the folder does not matter to its lock.
    ASSERT_EQ(symlink((dir.path() + "/nowhere").c_str(), (folder + "kestrane.lock").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "pipe").c_str(), 0644), 0);
    std::ofstream(dir.path() + "/plain") << "a file";

    auto open = [](const std::string& name, DWORD flags) {
        return CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    };
    HANDLE held = open(folder, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open(folder, FILE_FLAG_BACKUP_SEMANTICS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(open(dir.path() + "/data", FILE_FLAG_BACKUP_SEMANTICS), INVALID_HANDLE_VALUE) << "one folder, any name";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(CloseHandle(held));

    EXPECT_EQ(open(folder, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(open(dir.path() + "/plain/", FILE_FLAG_BACKUP_SEMANTICS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    HANDLE again = open(folder, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(again, INVALID_HANDLE_VALUE) << "the closed handle let go";
    EXPECT_TRUE(CloseHandle(again));
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "kestrane.lock"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/nowhere"));
}

}  // namespace
