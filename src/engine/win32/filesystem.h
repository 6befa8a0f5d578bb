// CFileSystem: every file the game reads or writes.
//
// Two stores sit behind one set of calls. The data directory on disk (the
// base path, set at start-up to the program's folder + "/data/") holds the
// configuration, textures and anything the game writes. The pack "ks.pak" in
// that directory is a zip archive of password-protected entries: models,
// animations, scripts, sounds and everything under "objects/" or "sky/".
//
// Which store a name comes from is decided by the name alone (IsPackName):
// while the pack is open, a name holding ".mdl", ".a", ".c", ".h",
// "objects/", "sky/", ".wav" or ".WAV" and not holding ".cfg" is a pack name
// and is never looked for on disk. Plain substring tests with case counting,
// so "x.anm", "m.cms" and "x.hud" are pack names and "default.cfg" is not.
// A pack name is first resolved to the first pack entry (in archive order)
// whose name contains it, so "brains.c" finds "scripts/ai/brains.c".
//
// A pack entry is read whole the first time it is opened: minizip walks and
// locates the entries and hands over their raw bytes, we decipher them (the
// traditional zip cipher with the pack password), inflate them with zlib and
// check their CRC-32, so a wrong password or a damaged entry is a clear
// failure and never a file of garbage. The bytes then stay in a cache shared
// by every later opener until ReleaseUnusedCache frees the entries nobody
// has open. Cache entries are matched by name (the hash only speeds the
// search), so two names with the same hash never share bytes.
//
// Disk names are looked for under the base path and, for reading, in every
// subdirectory of "textures/" found when the file system started. A name
// that would leave the data directory (".." steps that climb above where the
// name starts; a leading '/' stays inside, joined to the base path) is
// refused with a message and never
// opened, whatever asks for it: a map's file keys, "-map", "-config",
// "-campath" and the scripts all name files inside the data directory.
//
// The graphics library does its file work through this object too:
// RW_Attach registers it with the library's file-system manager as "KSFS"
// with the prefix "ks:" and makes it the default, so every library path
// without a known prefix lands here; four file slots of the manager are
// served by the callbacks in filesystem_gx.cpp. RW_Detach closes the
// manager and the pack.
//
// Results follow the game's rule: 0 success, 1 failure; failures are
// reported through ReportMessage.
#pragma once
#include <string>
#include <cstddef>
#include <cstdint>

#include "core/host.h"
#include "core/util/utlvector.h"
#include "graphics/gtfile.h"

// Longest base path, and longest joined path (base + directory + name).
const int kFsMaxPath = 255;
// Room of one search-directory record.
const int kFsSearchDirSize = 1024;

// A search directory relative to the base path, e.g. "textures/walls/".
struct TFsSearchDir {
    char path[kFsSearchDirSize];
};

// Hash of a name: h = length; h += length * c[i] (signed byte), doubled
// after every even index; 32-bit wrap-around.
int32_t PackNameHash(const char* name);
// Replaces every backslash by a slash, in place.
void ToForwardSlashes(char* path);

class CFileSystem : public IFileSystem {
public:
    CFileSystem();
    ~CFileSystem() override;

    // Empty base path, no pack; returns 0.
    int32_t Create(void* param) override;
    // Builds the search-directory list, opens the pack and lists its
    // entries; returns 0 (also when there is no pack).
    int32_t Init() override;
    // Frees search directories, unused cache entries and the pack
    // directory, and closes the pack; returns 0.
    int32_t Destroy() override;
    int32_t Frame() override { return 0; }

    // Copies the base path (1 when longer than 255 characters; unchanged).
    int32_t SetBasePath(const char* path) override;
    const char* GetBasePath() const override { return m_BasePath; }
    // Opens a file with an fopen mode; null when it cannot be opened or
    // leaves the data directory (said).
    TFsHandle* Open(const char* name, const char* mode) override;
    // Closes a file; null is ignored.
    void Close(TFsHandle* handle) override;
    // 1 when the name exists in its store, else 0.
    int32_t Exists(const char* name) override;
    // Reads up to n bytes; returns the bytes read.
    size_t Read(void* buffer, size_t n, TFsHandle* handle) override;
    // Writes n bytes to a disk file; returns the bytes written (0 for pack
    // files and null handles).
    size_t Write(const void* buffer, size_t n, TFsHandle* handle) override;
    // Frees every cache entry that no open file uses.
    void ReleaseUnusedCache() override;
    // Size in bytes (low 32 bits for disk files).
    int32_t GetSize(TFsHandle* handle) override;
    // Moves the position (origin 0 start, 1 current, 2 end); 0 success, 1
    // failure. A pack file's position must stay within 0..size.
    int32_t Seek(TFsHandle* handle, int32_t offset, int32_t origin) override;
    // The position as a 64-bit value.
    int64_t GetPos(TFsHandle* handle) override;
    // The position as a 32-bit value.
    int32_t Tell(TFsHandle* handle) override;
    // Creates every directory of a path; 0, or 1 when the path holds no
    // slash or a directory cannot be made.
    int32_t MakeDirs(const char* path) override;

    // Registers this object with the graphics library's file-system manager
    // as "KSFS" / "ks:", the default file system. 0, or 1 on failure.
    int32_t RW_Attach() override;
    // Closes the manager (which frees the record), the slots and the pack.
    // Returns 0.
    int32_t RW_Detach() override;
    // Reports the state of the four graphics file slots.
    virtual void DumpGxHandles();

    // Cuts a path in place at its last slash or backslash (unchanged when
    // it has neither).
    static void CutFileName(char* path);
    // Empties the base path.
    void ResetBasePath() { m_BasePath[0] = 0; }

    // The pack rule: 1 when the name is read from the pack.
    int32_t IsPackName(const char* name) const;
    // malloc'd copy of the first pack entry name holding name, else of name.
    char* ResolvePackName(const char* name) const;
    // Closes the pack; from then on no name is a pack name.
    void ClosePack();

    // Inspection for tests and tools.
    int32_t IsPackOpen() const { return m_pPack != nullptr; }
    const CUtlVector<TFsHandle*>& GetPackDirectory() const { return m_PackDir; }
    // Reads and seeks made on the pack file since it was opened: names are
    // looked up in the directory read at open, so only reading an entry costs
    // any.
    int64_t GetPackFileCalls() const { return m_PackFileCalls; }
    const char* GetPackProblem() const override { return m_PackProblem.c_str(); }
    const CUtlVector<TFsHandle*>& GetCache() const { return m_Cache; }
    const CUtlVector<TFsSearchDir>& GetSearchDirs() const { return m_SearchDirs; }
    GtFileDevice* GetGxFileSystem() const { return m_pGxFileSystem; }
    // The graphics slot i, or null (reported) past the last one.
    GtFile* GetGxSlot(int32_t index);

private:
    void BuildSearchDirs();
    void AddSearchDirsBelow(const char* relative, int depth);
    void OpenPack();
    void FreeHandleList(CUtlVector<TFsHandle*>& list);
    TFsHandle* OpenPackFile(const char* name);
    TFsHandle* FindCacheEntry(const char* name, int32_t hash) const;
    // Reads, deciphers, inflates and checks the entry the archive stands
    // on; a malloc'd block or null (reported).
    uint8_t* ReadCurrentEntry(const char* name, int32_t* size);
    // Reports prefix + text, and keeps text when it is the pack's first problem.
    void SayPackProblem(const char* prefix, const char* text);
    TFsHandle* OpenDiskFile(const char* name, const char* mode);
    // base + middle + name into out; false (reported) when it does not fit.
    bool JoinPath(char* out, const char* middle, const char* name) const;

    char m_BasePath[kFsMaxPath + 1];
    GtFileDevice* m_pGxFileSystem = nullptr;  // registered with the manager
    CUtlVector<GtFile> m_FileSlots;           // the manager's four slots
    void* m_pPack;                            // the open archive (unzFile) or null
    int64_t m_PackFileSize;                   // bytes of "ks.pak" on disk
    int64_t m_PackFileCalls = 0;              // reads and seeks on the pack file
    std::string m_PackProblem;                // the first problem of the pack said, or empty
    CUtlVector<TFsHandle*> m_Cache;           // entries loaded into memory
    CUtlVector<TFsHandle*> m_PackDir;         // every entry, archive order
    struct TPackPos {
        uint64_t dirOffset, fileNumber;
    };
    CUtlVector<TPackPos> m_PackPos;  // where each entry stands, same order
    CUtlVector<TFsSearchDir> m_SearchDirs;
    // Reused room for an entry's packed bytes while it is unpacked.
    uint8_t* m_pScratch = nullptr;
    size_t m_ScratchSize = 0;
};

// True when name, taken relative to a folder, leads out of it: its ".."
// components climb above its start ("a/../b" stays; a leading '/' is only a
// separator, since names are joined to the base path).
bool NameLeavesFolder(const char* name);
