// Fuzzes the pack reader: the input is written as the data root's "ks.pak";
// a fresh file system opens it, lists its entries, and opens, reads, seeks
// and closes every entry twice (the second open comes from the cache).
// Damaged archives, lying sizes and wrong cipher bytes must fail cleanly. An
// input counts as read once the file system took an entry of it.
#include "fuzz_target.h"
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "win32/filesystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!ks_fuzz::InstallRoot()) return 0;
    ks_fuzz::WriteRootFile("ks.pak", data, size);
    CFileSystem fs;
    if (fs.Create(nullptr) != 0 || fs.SetBasePath(ks_fuzz::RootPath().c_str()) != 0) {
        KsFuzzSetupFailed("the file system over the data root");
        return 0;
    }
    fs.Init();
    std::vector<std::string> names;
    const CUtlVector<TFsHandle*>& dir = fs.GetPackDirectory();
    if (dir.Count() > 0) KsFuzzReached();
    for (int32_t i = 0; i < dir.Count() && i < 64; ++i) names.push_back(dir[i]->name);
    names.push_back("missing.c");
    char buffer[4096];
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& name : names) {
            TFsHandle* h = fs.Open(name.c_str(), "rb");
            if (!h) continue;
            int32_t fileSize = fs.GetSize(h);
            while (fs.Read(buffer, sizeof(buffer), h) > 0) {}
            fs.Seek(h, -fileSize - 1, 2);
            fs.Seek(h, fileSize / 2, 0);
            fs.Read(buffer, sizeof(buffer), h);
            fs.Seek(h, fileSize, 1);
            fs.Read(buffer, sizeof(buffer), h);
            fs.Close(h);
        }
        fs.Exists("scripts/x.c");
    }
    fs.ReleaseUnusedCache();
    fs.Destroy();
    return 0;
}
