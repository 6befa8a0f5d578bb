// A file system over a fresh temporary data root, installed as
// g_pFileSystem for the lifetime of the object (the previous one comes back
// afterwards).
#pragma once
#include <string>

#include "support/support.h"
#include "win32/filesystem.h"

namespace ks_test {

class ScopedDataRoot {
public:
    ScopedDataRoot() : m_Previous(g_pFileSystem) {
        m_Fs.Create(nullptr);
        m_Fs.SetBasePath((m_Dir.path() + "/").c_str());
        g_pFileSystem = &m_Fs;
    }
    ~ScopedDataRoot() {
        m_Fs.Destroy();
        g_pFileSystem = m_Previous;
    }
    void Write(const std::string& name, const std::string& text) const { m_Dir.write(name, text); }
    std::string Read(const std::string& name) const { return m_Dir.read(name); }
    const std::string& Path() const { return m_Dir.path(); }
    CFileSystem& Fs() { return m_Fs; }

private:
    TempDir m_Dir;
    CFileSystem m_Fs;
    IFileSystem* m_Previous;
};

}  // namespace ks_test
