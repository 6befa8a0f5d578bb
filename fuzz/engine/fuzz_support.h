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
#include "core/parser/parser.h"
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

// Keeps the game's messages while it lives (a reader's refusal says how far
// it got), then drops them again.
class CMessageCapture {
public:
    CMessageCapture() {
        Text().clear();
        SetReportSink(Keep);
    }
    ~CMessageCapture() { Quiet(); }
    CMessageCapture(const CMessageCapture&) = delete;
    CMessageCapture& operator=(const CMessageCapture&) = delete;
    // True when a message held `part`.
    bool Said(const char* part) const { return Text().find(part) != std::string::npos; }
    // How many times the messages held `part`.
    int Count(const char* part) const {
        int n = 0;
        for (size_t at = Text().find(part); at != std::string::npos; at = Text().find(part, at + 1)) ++n;
        return n;
    }

private:
    static std::string& Text() {
        static std::string text;
        return text;
    }
    static void Keep(const char* line) {
        // A bounded record: a refusal is said in the first lines.
        if (Text().size() < 64 * 1024) Text().append(line ? line : "").append("\n");
    }
};

// Creates the root once and installs the file system as g_pFileSystem;
// false, with the failing step told (KsFuzzSetupFailed), when either cannot
// be made: nothing could be written for a reader to read.
inline bool InstallRoot() {
    Quiet();
    static const bool ready = [] {
        char templ[] = "/tmp/ks-fuzz-XXXXXX";
        if (!mkdtemp(templ)) {
            KsFuzzSetupFailed("the data root (mkdtemp in /tmp)");
            return false;
        }
        RootPath() = std::string(templ) + "/";
        atexit(RemoveRoot);
        auto* fs = new CRootedFileSystem;  // lives until the process ends
        const char* failed = fs->Create(nullptr) != 0                   ? "the data root's file system (Create)"
                             : fs->SetBasePath(RootPath().c_str()) != 0 ? "the data root's file system (SetBasePath)"
                                                                        : nullptr;
        if (failed) {
            KsFuzzSetupFailed(failed);
            return false;
        }
        g_pFileSystem = fs;
        return true;
    }();
    return ready;
}

inline void WriteRootFile(const char* name, const uint8_t* data, size_t size) {
    std::string path = RootPath() + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// Where the first token of a text ends, as the tokenizer loads it (0 for a
// text without tokens). A reader that takes a text keyword by keyword and
// stops at the first it does not know has taken the text in (its first
// keyword accepted) once its tokenizer has read past that point
// (ReadPastFirstToken).
inline size_t FirstTokenEnd(const std::string& text) {
    CParser probe;
    probe.LoadFromMemory(text.c_str());
    return probe.ReadToken() ? probe.GetReadOffset() : 0;
}
inline bool ReadPastFirstToken(const CParser& parser, size_t firstEnd) {
    return firstEnd != 0 && parser.GetReadOffset() > firstEnd;
}
// The first token of a text as the tokenizer loads it (empty when none).
inline std::string FirstToken(const std::string& text) {
    CParser probe;
    probe.LoadFromMemory(text.c_str());
    const char* token = probe.ReadToken();
    return token ? token : "";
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
