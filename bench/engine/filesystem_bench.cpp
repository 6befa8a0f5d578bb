// Reading a 50 MB pack: every entry through CFileSystem (cold, with the
// cipher and with plain entries) beside minizip's own reads of the same
// plain entries, a second read served from the cache, and memcpy of the same
// bytes as the floor.
#include <benchmark/benchmark.h>

#include <minizip/unzip.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/util/utils.h"
#include "packwriter.h"
#include "win32/filesystem.h"
#include "win32/zipcipher.h"

namespace {

const int kEntries = 200;
const size_t kEntrySize = 256 * 1024;  // 200 x 256 KB = 50 MB

// Game-like data that deflates to roughly a third: words from a small
// vocabulary with runs of numbers.
std::string EntryBytes(uint32_t seed) {
    static const char* const kWords[] = {
        "entity ", "npc_guard ",         "{ ", "} ", "health ", "weapon ", "\"pistol\" ", "origin ", "angles ",
        "model ",  "objects/crate.dff ", "\n"};
    std::string s;
    s.reserve(kEntrySize);
    uint32_t x = seed * 2654435761u + 1;
    while (s.size() < kEntrySize) {
        x = x * 214013u + 2531011u;
        uint32_t r = (x >> 16) & 0x7FFF;
        if (r % 3 == 0)
            s += std::to_string(r * 37 % 100000) + " ";
        else
            s += kWords[r % 12];
    }
    s.resize(kEntrySize);
    return s;
}

struct TPacks {
    std::string root, cipherBase, plainBase;
    std::vector<std::string> names;
    TPacks() {
        char templ[] = "/tmp/ksbench-XXXXXX";
        root = mkdtemp(templ);
        cipherBase = root + "/cipher/";
        plainBase = root + "/plain/";
        std::filesystem::create_directories(cipherBase);
        std::filesystem::create_directories(plainBase);
        std::vector<packwriter::TPackEntry> entries;
        for (int i = 0; i < kEntries; ++i) {
            names.push_back("objects/entry" + std::to_string(i) + ".dff");
            entries.push_back({names.back(), EntryBytes(static_cast<uint32_t>(i))});
        }
        packwriter::WritePack(cipherBase + "ks.pak", entries, zipcipher::kPackPassword);
        packwriter::WritePack(plainBase + "ks.pak", entries, nullptr);
    }
    ~TPacks() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

TPacks& Packs() {
    static TPacks packs;
    return packs;
}

// Opens, reads whole and closes every entry; returns the bytes read. With
// release, each entry's cached bytes are freed at once.
size_t ReadEverything(CFileSystem& fs, std::vector<char>& buffer, bool release = false) {
    size_t total = 0;
    for (const std::string& name : Packs().names) {
        TFsHandle* h = fs.Open(name.c_str(), "rb");
        if (!h) return 0;
        total += fs.Read(buffer.data(), buffer.size(), h);
        fs.Close(h);
        if (release) fs.ReleaseUnusedCache();
    }
    return total;
}

void ReadThroughFileSystem(benchmark::State& state, const std::string& base, bool release = false) {
    std::vector<char> buffer(kEntrySize);
    size_t bytes = 0;
    for (auto _ : state) {
        CFileSystem fs;
        fs.Create(nullptr);
        fs.SetBasePath(base.c_str());
        fs.Init();
        const size_t pass = ReadEverything(fs, buffer, release);
        fs.Destroy();
        if (pass != kEntries * kEntrySize) {
            state.SkipWithError("the file system did not read every entry whole");
            return;
        }
        bytes += pass;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_FileSystem_Cipher(benchmark::State& state) { ReadThroughFileSystem(state, Packs().cipherBase); }
void BM_FileSystem_Plain(benchmark::State& state) { ReadThroughFileSystem(state, Packs().plainBase); }
// Each entry's bytes freed as soon as it is read, as minizip's loop below
// does when it does not keep them.
void BM_FileSystem_Cipher_Release(benchmark::State& state) { ReadThroughFileSystem(state, Packs().cipherBase, true); }
void BM_FileSystem_Plain_Release(benchmark::State& state) { ReadThroughFileSystem(state, Packs().plainBase, true); }

// minizip reading the same plain entries, given its best use: the directory
// is walked once per pass into an index of entry positions (as the file
// system indexes its pack when it opens it), and each entry is reached
// through its position rather than by a name search. keep = 1 holds every
// block until the pass ends, as the file system's cache does (fresh memory
// for 50 MB costs page faults that a loop reusing one freed block never pays).
void BM_Minizip_Plain(benchmark::State& state) {
    const std::string path = Packs().plainBase + "ks.pak";
    const bool keep = state.range(0) != 0;
    const size_t expected = kEntries * kEntrySize;
    size_t bytes = 0;
    std::vector<char*> kept;
    for (auto _ : state) {
        unzFile zf = unzOpen64(path.c_str());
        if (!zf) {
            state.SkipWithError("minizip could not open the pack");
            return;
        }
        std::unordered_map<std::string, unz64_file_pos> index;
        char name[512];
        for (int rc = unzGoToFirstFile(zf); rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
            unz64_file_pos pos;
            if (unzGetCurrentFileInfo64(zf, nullptr, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
                unzGetFilePos64(zf, &pos) != UNZ_OK)
                break;
            index.emplace(name, pos);
        }
        size_t pass = 0;
        for (const std::string& entry : Packs().names) {
            // Same work as the file system: find the entry, allocate its size,
            // read it whole (minizip checks the CRC-32 when it closes an entry
            // read to its end).
            auto found = index.find(entry);
            if (found == index.end() || unzGoToFilePos64(zf, &found->second) != UNZ_OK) break;
            unz_file_info64 info;
            unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
            char* block = static_cast<char*>(malloc(info.uncompressed_size));
            if (unzOpenCurrentFile(zf) != UNZ_OK) {
                free(block);
                break;
            }
            int n = unzReadCurrentFile(zf, block, static_cast<unsigned>(info.uncompressed_size));
            if (unzCloseCurrentFile(zf) == UNZ_OK && n > 0) pass += static_cast<size_t>(n);
            benchmark::DoNotOptimize(block);
            if (keep)
                kept.push_back(block);
            else
                free(block);
        }
        unzClose(zf);
        for (char* block : kept) free(block);
        kept.clear();
        if (pass != expected) {
            state.SkipWithError("minizip did not read every entry whole");
            return;
        }
        bytes += pass;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_FileSystem_Cached(benchmark::State& state) {
    std::vector<char> buffer(kEntrySize);
    CFileSystem fs;
    fs.Create(nullptr);
    fs.SetBasePath(Packs().cipherBase.c_str());
    fs.Init();
    const size_t expected = kEntries * kEntrySize;
    if (ReadEverything(fs, buffer) != expected) {  // fills the cache
        fs.Destroy();
        state.SkipWithError("the file system did not read every entry whole");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t pass = ReadEverything(fs, buffer);
        benchmark::DoNotOptimize(buffer.data());
        if (pass != expected) {
            state.SkipWithError("a cached read came back short");
            break;
        }
        bytes += pass;
    }
    fs.Destroy();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::vector<char>> blocks(kEntries, std::vector<char>(kEntrySize, 'x'));
    std::vector<char> buffer(kEntrySize);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const std::vector<char>& b : blocks) memcpy(buffer.data(), b.data(), kEntrySize);
        benchmark::DoNotOptimize(buffer.data());
        if (buffer[kEntrySize - 1] != 'x') {
            state.SkipWithError("the copy did not arrive");
            return;
        }
        bytes += kEntries * kEntrySize;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

// Goal: <= 1.2x BM_Minizip_Plain/1 (enciphered entries against the fair plain peer).
BENCHMARK(BM_FileSystem_Cipher)->Unit(benchmark::kMillisecond);
// Goal: <= 1.2x BM_Minizip_Plain/1.
BENCHMARK(BM_FileSystem_Plain)->Unit(benchmark::kMillisecond);
// The peer: minizip reading the same plain entries by an index built once, keeping every block as our cache does.
BENCHMARK(BM_Minizip_Plain)->Arg(1)->Unit(benchmark::kMillisecond);
// Goal: <= 1.2x BM_Minizip_Plain/0 (each entry's cached bytes freed after its read).
BENCHMARK(BM_FileSystem_Cipher_Release)->Unit(benchmark::kMillisecond);
// Goal: <= 1.2x BM_Minizip_Plain/0.
BENCHMARK(BM_FileSystem_Plain_Release)->Unit(benchmark::kMillisecond);
// The peer of the two rows above: minizip freeing each block at once.
BENCHMARK(BM_Minizip_Plain)->Arg(0)->Unit(benchmark::kMillisecond);
// Goal: close to BM_Memcpy (a second read served from the cache).
BENCHMARK(BM_FileSystem_Cached)->Unit(benchmark::kMillisecond);
// The floor: memcpy of the same bytes.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
