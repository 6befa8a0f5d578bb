// Shared test fixtures.
#pragma once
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

}  // namespace ks_test
