// The one place where the tokenizer reads a file: everything goes through the
// game's file system, so scripts come from the pack or the data directory by
// the file system's own rule. Without a file system nothing can be opened.
#include <string>

#include "core/parser/parser.h"
#include "core/host.h"

bool ReadScriptFile(const char* path, std::string& out) {
    out.clear();
    if (!g_pFileSystem || !path) return false;
    TFsHandle* file = g_pFileSystem->Open(path, "rb");
    if (!file) return false;
    int32_t size = g_pFileSystem->GetSize(file);
    bool ok = size >= 0;
    if (ok && size > 0) {
        // Spare capacity lets the preprocessor reuse this buffer as the text grows.
        out.reserve(static_cast<size_t>(size) + static_cast<size_t>(size) / 8 + 4096);
        out.resize(static_cast<size_t>(size));
        size_t got = g_pFileSystem->Read(&out[0], out.size(), file);
        out.resize(got);
    }
    g_pFileSystem->Close(file);
    return ok;
}
