// Named mutexes within and across processes.
#include <gtest/gtest.h>

#include "platform/win32.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
