// A level's node network file as the data tools wrote it, read from disk
// (the level files are no pack entries).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ai/nav/ai_nodenetwork.h"
#include "win32/filesystem.h"

namespace ks_test {

// Fills net from file under dataRoot; false with the reason in why.
inline bool ReadNetworkFile(const std::string& dataRoot, const char* file, CAI_NodeNetwork* net, std::string* why) {
    CFileSystem fs;
    fs.Create(nullptr);
    fs.SetBasePath(dataRoot.c_str());
    TFsHandle* f = fs.Open(file, "rb");
    if (!f) {
        *why = std::string(file) + " cannot be opened";
        fs.Destroy();
        return false;
    }
    std::vector<uint8_t> bytes(size_t(fs.GetSize(f)));
    fs.Read(bytes.data(), bytes.size(), f);
    fs.Close(f);
    fs.Destroy();
    *why = net->FromBytes(bytes.data(), bytes.size());
    return why->empty();
}

}  // namespace ks_test
