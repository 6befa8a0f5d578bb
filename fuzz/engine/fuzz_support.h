// Shared pieces of the engine's fuzz targets: a data root in a temporary
// folder served by a file system that never leaves it, and a small keyboard
// for key binds.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "core/cmd/keyservice.h"
#include "fuzz_target.h"
#include "core/util/utils.h"
#include "win32/filesystem.h"

namespace ks_fuzz {

// Names with ".." are refused, so a script can only read files of the root.
class CRootedFileSystem : public CFileSystem {
public:
    TFsHandle* Open(const char* name, const char* mode) override {
        if (!name || strstr(name, "..")) return nullptr;
        return CFileSystem::Open(name, mode);
    }
};

inline std::string& RootPath() {
    static std::string root;
    return root;
}

inline void RemoveRoot() {
    std::string cmd = "rm -rf '" + RootPath() + "'";
    if (system(cmd.c_str()) != 0) {}
}

// The game's messages are dropped: a reader that warns about each damaged
// input would fill the fuzzer's log with one line per input (gigabytes in
// minutes). What the targets check, and the sanitizers' reports, are not
// messages of the game.
inline void DropMessage(const char*) {}
inline void Quiet() { SetReportSink(DropMessage); }

// Creates the root once and installs the file system as g_pFileSystem.
inline void InstallRoot() {
    Quiet();
    static CRootedFileSystem* fs = nullptr;
    if (fs) return;
    char templ[] = "/tmp/ks-fuzz-XXXXXX";
    if (!mkdtemp(templ)) {
        // Nothing can be written for a reader to read.
        KsFuzzSetupFailed("the data root (mkdtemp in /tmp)");
        abort();
    }
    RootPath() = std::string(templ) + "/";
    atexit(RemoveRoot);
    fs = new CRootedFileSystem;
    fs->Create(nullptr);
    fs->SetBasePath(RootPath().c_str());
    g_pFileSystem = fs;
}

inline void WriteRootFile(const char* name, const uint8_t* data, size_t size) {
    std::string path = RootPath() + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// Splits data at its zero bytes into at most n parts (missing parts empty).
inline void Split(const uint8_t* data, size_t size, std::string* parts, int n) {
    int part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part < n - 1) {
            ++part;
            continue;
        }
        parts[part].push_back(static_cast<char>(data[i]));
    }
}

class CFuzzKeys : public IKeyService {
public:
    int32_t GetKeyCode(const char* name) override {
        for (int i = 0; i < kCount; ++i)
            if (strcmp(kNames[i], name) == 0) return kCodes[i];
        return -1;
    }
    const char* GetKeyName(int32_t code) override {
        for (int i = 0; i < kCount; ++i)
            if (kCodes[i] == code) return kNames[i];
        return nullptr;
    }
    int32_t IsKeyDown(int32_t code) override { return (code == 0 || code == -1 || code % 3 == 0) ? 1 : 0; }
    float GetKeyTime(int32_t code) override { return static_cast<float>(code); }

private:
    static constexpr int kCount = 8;
    static constexpr const char* kNames[kCount] = {"w", "a", "shift", "space", "mouse1", "esc", "2", "f1"};
    static constexpr int32_t kCodes[kCount] = {87, 65, 16, 32, 1, 27, 50, 112};
};

}  // namespace ks_fuzz
