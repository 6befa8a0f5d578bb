// Shared test fixtures.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace ks_test {

// A fresh empty directory under the system's temporary folder, removed when
// the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    // Writes a file (creating parent folders) below the directory.
    void write(const std::string& relative, const std::string& contents) const;
    std::string read(const std::string& relative) const;

private:
    std::string m_path;
};

// Copies the file or folder tree `from` to `to`, file by file: a file or
// folder that is gone by the time it would be copied is passed over. The
// sample data folder beside the test programs is shared by every test
// process, and some keep short-lived files of their own in it (a collision
// test's crate copy, a texture rewritten between two level loads): one that
// another process removes while the tree is copied was never part of the data
// set. Any other failure is an error: false with *error naming the path and
// the reason. `beforeEach`, when given, runs before each entry is copied with
// the path it would copy from (where a test removes what another process
// would).
bool CopyTree(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error,
              const std::function<void(const std::filesystem::path&)>& beforeEach = nullptr);

// A full disk for the calling process while the object lives: files may
// grow to `bytes` and no further (a longer write fails with "File too
// large", its signal ignored). Unlike a link to /dev/full it needs no link
// in the data folder, which the game refuses to write through.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long m_Before;
    void (*m_Signal)(int);
};

}  // namespace ks_test
