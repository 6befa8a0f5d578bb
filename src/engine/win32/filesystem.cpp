// CFileSystem: opening, reading and writing files in the data folder and the pack.
#include "win32/filesystem.h"

#include <dirent.h>
#include <errno.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <minizip/unzip.h>
#include <zlib.h>

#include "core/util/utils.h"
#include "win32/zipcipher.h"

// Serves file calls from two stores, loose files on disk and a zip pack, behind one handle type
// whose pack flag says what its data pointer holds. Open picks the store from the name and mode,
// then Read, Seek, GetSize and Close branch on that flag. A pack entry is located through the
// paired lists m_PackDir and m_PackPos, unpacked whole into memory, and shared by later openers
// through m_Cache and a use counter. The calls go in the order Create, SetBasePath, Init, file
// work, Destroy, because Create empties the base path that Init needs to find the pack and the
// texture folders.
IFileSystem* g_pFileSystem = nullptr;

namespace {

// Source path and lines under which caller errors are reported.
const char kSourcePath[] = "win32\\CFileSystem";
const int kReadNullLine = 592;
const int kSizeNullLine = 626;

const char kPackFileName[] = "ks.pak";
// Longest entry name taken from the pack directory.
const int kMaxEntryName = 256;
// Deflate never expands data by more than this factor.
const uint64_t kMaxDeflateRatio = 1032;

bool Contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

// True when the directory (or anything) exists at path.
bool PathExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Uses stat, which follows links, so a link to a directory counts as one. That is why
// AddSearchDirsBelow can meet a cycle and needs its depth limit.
bool IsDirectory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

TFsHandle* NewHandle() {
    // The zeroed block gives a new handle position 0, no name, no data and no counter, so callers
    // set just the fields they need.
    TFsHandle* h = static_cast<TFsHandle*>(calloc(1, sizeof(TFsHandle)));
    return h;
}

// Frees the name and the handle but not data or useCount. Those belong to the cache or, for a disk
// file, to the FILE that Close closes, so they must be dealt with before this call.
void FreeHandle(TFsHandle* h) {
    if (!h) return;
    FreeString(h->name);
    free(h);
}

// What a minizip result code means, for messages about a damaged pack.
const char* UnzipErrorText(int rc) {
    switch (rc) {
        case UNZ_OK: return "no error";
        case UNZ_END_OF_LIST_OF_FILE: return "the directory ends early";
        case UNZ_ERRNO: return "the file cannot be read";
        case UNZ_PARAMERROR: return "invalid request";
        case UNZ_BADZIPFILE: return "a directory record is not a zip record";
        // OpenPack also sets this code itself when an entry cannot be allocated, positioned or
        // added to the lists.
        case UNZ_INTERNALERROR: return "out of memory or internal error";
        case UNZ_CRCERROR: return "data check failed";
        default: return "unknown error";
    }
}

// minizip's own file calls, wrapped to count the reads and seeks on the pack.
zlib_filefunc64_def g_StdioPackCalls;

// The opaque pointer of the call table is used here to carry the address of m_PackFileCalls. The
// stdio reader behind it needs no opaque value, so it gets null.
uLong CountedRead(voidpf counter, voidpf stream, void* buf, uLong size) {
    ++*static_cast<int64_t*>(counter);
    return g_StdioPackCalls.zread_file(nullptr, stream, buf, size);
}

long CountedSeek(voidpf counter, voidpf stream, ZPOS64_T offset, int origin) {
    ++*static_cast<int64_t*>(counter);
    return g_StdioPackCalls.zseek64_file(nullptr, stream, offset, origin);
}

}  // namespace

// For "ab" the length is 2: h starts at 2, adds 2*97 to give 196, doubles to 392 after index 0,
// then adds 2*98 to give 588. Bytes above 127 count as negative numbers, and the unsigned
// arithmetic makes the wrap-around well defined.
int32_t PackNameHash(const char* name) {
    uint32_t length = static_cast<uint32_t>(strlen(name));
    uint32_t h = length;
    for (uint32_t i = 0; i < length; ++i) {
        h += length * static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[i])));
        if ((i & 1u) == 0) h *= 2u;
    }
    return static_cast<int32_t>(h);
}

void ToForwardSlashes(char* path) {
    for (char* p = path; *p; ++p)
        if (*p == '\\') *p = '/';
}

CFileSystem::CFileSystem() : m_pPack(nullptr), m_PackFileSize(0) { m_BasePath[0] = 0; }

// Closes the archive and frees the scratch buffer. The handles listed in m_Cache and m_PackDir are
// released by Destroy, which therefore has to run first.
CFileSystem::~CFileSystem() {
    ClosePack();
    free(m_pScratch);
}

// Run this while no pack is open, since m_pPack is cleared here without closing an archive.
int32_t CFileSystem::Create(void*) {
    m_BasePath[0] = 0;
    m_pPack = nullptr;
    m_SearchDirs.Purge();
    if (m_SearchDirs.Extend(16) == 0) m_SearchDirs.RemoveAll();
    return 0;
}

int32_t CFileSystem::Init() {
    BuildSearchDirs();
    OpenPack();
    return 0;
}

// ReleaseUnusedCache has to come before the purge of m_Cache, because the purge drops the list of
// pointers and not the blocks they point to. Entries that are still open are not freed, so their
// handles keep valid data.
int32_t CFileSystem::Destroy() {
    m_SearchDirs.Purge();
    ReleaseUnusedCache();
    m_Cache.Purge();
    FreeHandleList(m_PackDir);
    m_PackPos.Purge();
    ClosePack();
    free(m_pScratch);
    // Cleared because the destructor frees m_pScratch again, and the zero size makes the next read
    // allocate anew.
    m_pScratch = nullptr;
    m_ScratchSize = 0;
    return 0;
}

int32_t CFileSystem::SetBasePath(const char* path) {
    if (!path || strlen(path) > static_cast<size_t>(kFsMaxPath)) {
        ReportMessage(TempFormat("ERROR CFileSystem::SetBasePath(): path longer than %d characters", kFsMaxPath));
        return 1;
    }
    strcpy(m_BasePath, path);
    return 0;
}

void CFileSystem::CutFileName(char* path) {
    char* slash = strrchr(path, '/');
    char* backslash = strrchr(path, '\\');
    // The later of the two separators wins, so "a/b\c.txt" becomes "a/b".
    char* cut = slash > backslash ? slash : backslash;
    if (cut) *cut = 0;
}

// No separator is put between the parts: the base path and a non-empty middle must end in a slash
// themselves. The out buffer must hold kFsMaxPath + 1 bytes, and after a false return it may hold
// a cut-off path that must not be used.
bool CFileSystem::JoinPath(char* out, const char* middle, const char* name) const {
    int n = snprintf(out, kFsMaxPath + 1, "%s%s%s", m_BasePath, middle, name);
    if (n < 0 || n > kFsMaxPath) {
        ReportMessage(TempFormat("ERROR CFileSystem: path '%s%s%s' longer than %d characters", m_BasePath, middle, name,
                                 kFsMaxPath));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Search directories

void CFileSystem::BuildSearchDirs() {
    m_SearchDirs.RemoveAll();
    TFsSearchDir first;
    memset(&first, 0, sizeof(first));
    strcpy(first.path, "textures/");
    m_SearchDirs.AddToTail(first);
    AddSearchDirsBelow("textures/", 0);
}

// Lists the tree depth first, each parent before its children: "textures/a/", "textures/a/b/",
// then "textures/c/". The relative path must end in a slash, because the directory names are
// appended to it directly.
void CFileSystem::AddSearchDirsBelow(const char* relative, int depth) {
    // A cycle of links must not recurse for ever.
    if (depth > 64) return;
    char full[kFsMaxPath + 1];
    int n = snprintf(full, sizeof(full), "%s%s", m_BasePath, relative);
    if (n < 0 || n > kFsMaxPath) return;
    DIR* dir = opendir(full);
    if (!dir) return;
    // The names are gathered and the directory closed before the recursion starts, so a deep tree
    // does not hold one open directory per level.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        std::string sub = std::string(full) + e->d_name;
        if (IsDirectory(sub.c_str())) names.push_back(e->d_name);
    }
    closedir(dir);
    // The directory search lists names in order; keep that on every host.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        TFsSearchDir entry;
        memset(&entry, 0, sizeof(entry));
        int len = snprintf(entry.path, sizeof(entry.path), "%s%s/", relative, name.c_str());
        // The length counts the base path as well, because JoinPath could never build a file path
        // below a directory that already exceeds the limit. Skipping the record skips the whole
        // subtree under it.
        if (len < 0 || len >= kFsSearchDirSize || strlen(m_BasePath) + len > static_cast<size_t>(kFsMaxPath)) {
            ReportMessage(
                TempFormat("WARNING: CFileSystem: directory '%s%s' skipped, path too long", relative, name.c_str()));
            continue;
        }
        m_SearchDirs.AddToTail(entry);
        AddSearchDirsBelow(entry.path, depth + 1);
    }
}

// ---------------------------------------------------------------------------
// The pack

// Opens the game's pack, if there is one, and lists its entries (names and positions) for OpenPackFile; a
// missing or unreadable pack is reported and every name is then read from disk.
void CFileSystem::OpenPack() {
    // Everything from an earlier pack is dropped first, so a second call replaces the lists
    // instead of adding to them.
    m_PackProblem.clear();
    ClosePack();
    FreeHandleList(m_PackDir);
    m_PackPos.Purge();
    char path[kFsMaxPath + 1];
    if (!JoinPath(path, "", kPackFileName)) return;
    struct stat st;
    if (stat(path, &st) != 0) {
        // No pack: every name is a disk name. Said, since a player's lost pack
        // otherwise shows only as a row of files that cannot be opened, and
        // kept as the pack's problem: without the interface on disk either,
        // a player's start has no menus to show, and this is why.
        SayPackProblem("WARNING: ", TempFormat("%s is missing; every file is read from disk", path));
        return;
    }
    m_PackFileSize = static_cast<int64_t>(st.st_size);
    // The stdio table is filled once. A local copy then gets the counting read and seek, while the
    // wrappers go on calling the untouched originals; wrapping the shared table itself would make
    // them call themselves.
    if (!g_StdioPackCalls.zopen64_file) fill_fopen64_filefunc(&g_StdioPackCalls);
    zlib_filefunc64_def calls = g_StdioPackCalls;
    calls.zread_file = CountedRead;
    calls.zseek64_file = CountedSeek;
    // minizip keeps this pointer into the object for as long as the archive is open, so the pack
    // must be closed before the object goes away.
    calls.opaque = &m_PackFileCalls;
    m_PackFileCalls = 0;
    unzFile pack = unzOpen2_64(path, &calls);
    if (!pack) {
        SayPackProblem("WARNING: ", TempFormat("%s is not a readable pack; every file is read from disk", path));
        return;
    }
    if (m_PackDir.Extend(256) == 0) m_PackDir.RemoveAll();
    if (m_Cache.Count() == 0 && m_Cache.Extend(256) == 0) m_Cache.RemoveAll();

    // The loop runs until minizip returns something other than UNZ_OK. UNZ_END_OF_LIST_OF_FILE is
    // the normal end; any other code means the list stopped early.
    int rc = unzGoToFirstFile(pack);
    while (rc == UNZ_OK) {
        unz_file_info64 info;
        char name[kMaxEntryName + 1];
        rc = unzGetCurrentFileInfo64(pack, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        if (rc != UNZ_OK) break;
        if (info.size_filename > static_cast<uLong>(kMaxEntryName)) {
            ReportMessage(
                TempFormat("WARNING: %s: an entry name longer than %d bytes is skipped", kPackFileName, kMaxEntryName));
        } else {
            name[info.size_filename] = 0;
            unz64_file_pos pos;
            TFsHandle* entry = NewHandle();
            if (!entry || unzGetFilePos64(pack, &pos) != UNZ_OK) {
                // Plain free is enough because the entry has no name yet.
                free(entry);
                rc = UNZ_INTERNALERROR;
                break;
            }
            entry->name = DupString(name);
            // Sizes above INT32_MAX are clamped to fit the field. The listed size is not used for
            // reading: ReadCurrentEntry takes the size from the archive again and refuses an entry
            // that large.
            entry->size = info.uncompressed_size > static_cast<ZPOS64_T>(INT32_MAX)
                              ? INT32_MAX
                              : static_cast<int32_t>(info.uncompressed_size);
            entry->hash = PackNameHash(name);
            // Keeping the position lets OpenPackFile jump straight to the entry later, without
            // walking the archive's directory again.
            TPackPos where = {pos.pos_in_zip_directory, pos.num_of_file};
            // The two lists are read by one index: an entry goes into both or neither.
            const int32_t listed = m_PackDir.AddToTail(entry);
            if (listed < 0 || m_PackPos.AddToTail(where) < 0) {
                if (listed >= 0) m_PackDir.Erase(listed);
                FreeHandle(entry);
                rc = UNZ_INTERNALERROR;
                break;
            }
        }
        rc = unzGoToNextFile(pack);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        SayPackProblem("WARNING: ", TempFormat("%s: damaged directory, %d entries listed (minizip error %d: %s)",
                                               kPackFileName, m_PackDir.Count(), rc, UnzipErrorText(rc)));
    // Set even after a damaged directory, so the entries listed before the damage can still be
    // opened. From here IsPackName starts sending names to the pack.
    m_pPack = pack;
    m_PackFileCalls = 0;  // from here on: the cost of opening names
}

// Keeps the first text only, so a later failure does not hide the one that came before it.
// OpenPack clears it for a new pack.
void CFileSystem::SayPackProblem(const char* prefix, const char* text) {
    ReportMessage(TempFormat("%s%s", prefix, text));
    if (m_PackProblem.empty()) m_PackProblem = text;
}

void CFileSystem::ClosePack() {
    if (m_pPack) unzClose(static_cast<unzFile>(m_pPack));
    m_pPack = nullptr;
}

void CFileSystem::FreeHandleList(CUtlVector<TFsHandle*>& list) {
    for (int32_t i = 0; i < list.Count(); ++i) FreeHandle(list[i]);
    list.Purge();
}

int32_t CFileSystem::IsPackName(const char* name) const {
    if (!m_pPack || !name) return 0;
    // Has to come before the list below, since ".cfg" also contains ".c" and would otherwise be
    // taken for a pack name.
    if (Contains(name, ".cfg")) return 0;
    static const char* const kPackParts[] = {".mdl", ".a", ".c", ".h", "objects/", "sky/", ".wav", ".WAV"};
    for (const char* part : kPackParts)
        if (Contains(name, part)) return 1;
    return 0;
}

// The match is a case-sensitive substring test and the first entry in archive order wins, so a
// short name can select an entry other than the one meant. Without a match the name comes back
// unchanged and the lookup in OpenPackFile decides. The caller owns the copy.
char* CFileSystem::ResolvePackName(const char* name) const {
    for (int32_t i = 0; i < m_PackDir.Count(); ++i)
        if (Contains(m_PackDir[i]->name, name)) return DupString(m_PackDir[i]->name);
    return DupString(name);
}

TFsHandle* CFileSystem::FindCacheEntry(const char* name, int32_t hash) const {
    for (int32_t i = 0; i < m_Cache.Count(); ++i) {
        TFsHandle* e = m_Cache[i];
        // The integer comparison rejects most entries cheaply, and the name comparison settles the
        // rest, since different names can share a hash.
        if (e->hash == hash && strcmp(e->name, name) == 0) return e;
    }
    return nullptr;
}

// Works on whichever entry the archive currently stands on, so OpenPackFile must position it
// first; the name serves only for messages. The steps are: check the sizes, read the packed bytes,
// decipher them if needed, unpack them into a new block, and check the CRC. The caller owns the
// returned block, and sizeOut is written only on success.
uint8_t* CFileSystem::ReadCurrentEntry(const char* name, int32_t* sizeOut) {
    unzFile pack = static_cast<unzFile>(m_pPack);
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(pack, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        SayPackProblem("ERROR ", TempFormat("%s: %s: unreadable entry header", kPackFileName, name));
        return nullptr;
    }
    const bool encrypted = (info.flag & 1u) != 0;
    // An encrypted entry starts with a cipher header that is counted in its packed size, so it is
    // subtracted wherever the real data length matters.
    const uint64_t headerSize = encrypted ? zipcipher::kHeaderSize : 0;
    const uint64_t packed = info.compressed_size;
    const uint64_t size = info.uncompressed_size;
    // The sizes come from the archive: check them before trusting them.
    bool sane = size <= static_cast<uint64_t>(INT32_MAX) && packed >= headerSize &&
                packed <= static_cast<uint64_t>(m_PackFileSize);
    if (sane && info.compression_method == 0)
        sane = size == packed - headerSize;
    else if (sane && info.compression_method == Z_DEFLATED)
        sane = size <= (packed - headerSize) * kMaxDeflateRatio + 64;
    else if (sane) {
        SayPackProblem("ERROR ", TempFormat("%s: %s: unsupported compression method %lu", kPackFileName, name,
                                            static_cast<unsigned long>(info.compression_method)));
        return nullptr;
    }
    if (!sane) {
        SayPackProblem(
            "ERROR ", TempFormat("%s: %s: entry sizes do not fit the pack (%llu packed, %llu unpacked)", kPackFileName,
                                 name, static_cast<unsigned long long>(packed), static_cast<unsigned long long>(size)));
        return nullptr;
    }

    int method = 0, level = 0;
    // The 1 asks for raw mode: minizip hands over the packed bytes as they stand, without
    // inflating or deciphering them, and needs no password.
    if (unzOpenCurrentFile3(pack, &method, &level, 1, nullptr) != UNZ_OK) {
        SayPackProblem("ERROR ", TempFormat("%s: %s: the entry cannot be opened", kPackFileName, name));
        return nullptr;
    }
    // The packed bytes go to a buffer kept from entry to entry.
    if (m_ScratchSize < packed + 1) {
        // realloc leaves the old block alone when it fails, so m_pScratch and m_ScratchSize change
        // only after success. The extra byte keeps the request above zero for an empty entry.
        uint8_t* grown = static_cast<uint8_t*>(realloc(m_pScratch, static_cast<size_t>(packed) + 1));
        if (!grown) {
            unzCloseCurrentFile(pack);
            SayPackProblem("ERROR ", TempFormat("%s: %s: out of memory", kPackFileName, name));
            return nullptr;
        }
        m_pScratch = grown;
        m_ScratchSize = static_cast<size_t>(packed) + 1;
    }
    uint8_t* raw = m_pScratch;
    uint64_t got = 0;
    while (got < packed) {
        // Reads go in pieces of at most 1 GiB, because the call takes an unsigned length and
        // returns the byte count as an int.
        uint64_t want = std::min<uint64_t>(packed - got, 1u << 30);
        int n = unzReadCurrentFile(pack, raw + got, static_cast<unsigned>(want));
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    unzCloseCurrentFile(pack);
    if (got != packed) {
        SayPackProblem("ERROR ",
                       TempFormat("%s: %s: truncated entry (%llu of %llu bytes)", kPackFileName, name,
                                  static_cast<unsigned long long>(got), static_cast<unsigned long long>(packed)));
        return nullptr;
    }

    const uint8_t* body = raw;
    uint64_t bodySize = packed;
    if (encrypted) {
        zipcipher::TKeys keys = zipcipher::KeysFor(zipcipher::kPackPassword);
        // The header is deciphered first and on its own, because the cipher's key state runs on
        // from the header into the data. Both calls therefore share one keys object and must stay
        // in this order.
        zipcipher::Decrypt(keys, raw, zipcipher::kHeaderSize);
        // Entries written with a trailing descriptor check against the time.
        uint8_t check = (info.flag & 8u) ? static_cast<uint8_t>((info.dosDate >> 8) & 0xFFu)
                                         : static_cast<uint8_t>((info.crc >> 24) & 0xFFu);
        // The last header byte must match a known byte of the entry. This is a quick test on a
        // single byte, so about one wrong key in 256 passes it; the CRC check further down catches
        // those.
        if (raw[zipcipher::kHeaderSize - 1] != check) {
            SayPackProblem("ERROR ", TempFormat("%s: %s: wrong password or damaged entry", kPackFileName, name));
            return nullptr;
        }
        zipcipher::Decrypt(keys, raw + zipcipher::kHeaderSize, static_cast<size_t>(packed - headerSize));
        // From here body and bodySize cover just the entry's data, as they already do for an entry
        // that is not encrypted.
        body += headerSize;
        bodySize -= headerSize;
    }

    // An empty entry still gets one byte, so the result is not null and does not look like a
    // failure to OpenPackFile.
    uint8_t* block = static_cast<uint8_t*>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (!block) {
        SayPackProblem("ERROR ", TempFormat("%s: %s: out of memory for %llu bytes", kPackFileName, name,
                                            static_cast<unsigned long long>(size)));
        return nullptr;
    }
    bool ok = true;
    if (method == 0) {
        if (size > 0) memcpy(block, body, static_cast<size_t>(size));
    } else {
        z_stream zs;
        memset(&zs, 0, sizeof(zs));
        // Negative window bits select raw deflate data, since zip entries carry no zlib header or
        // trailer.
        ok = inflateInit2(&zs, -MAX_WBITS) == Z_OK;
        if (ok) {
            zs.next_in = const_cast<Bytef*>(body);
            zs.avail_in = static_cast<uInt>(bodySize);
            zs.next_out = block;
            zs.avail_out = static_cast<uInt>(size);
            // Input and output are both complete in memory, so one call with Z_FINISH does the
            // whole job. A stream that ends early or would overrun the stated size does not pass
            // the test on the next line.
            int rc = inflate(&zs, Z_FINISH);
            ok = rc == Z_STREAM_END && zs.total_out == size;
            inflateEnd(&zs);
        }
    }
    // Covers stored and deflated entries alike, and is made on the unpacked bytes.
    if (ok) ok = crc32(0L, block, static_cast<uInt>(size)) == info.crc;
    if (!ok) {
        free(block);
        SayPackProblem("ERROR ",
                       TempFormat("%s: %s: damaged entry or wrong password (data check failed)", kPackFileName, name));
        return nullptr;
    }
    *sizeOut = static_cast<int32_t>(size);
    return block;
}

// A handle on a pack entry's whole unpacked contents, shared through the cache and counted per open handle;
// null when the name is not in the pack or cannot be read or allocated.
TFsHandle* CFileSystem::OpenPackFile(const char* name) {
    // The name is resolved before the cache is searched, so "brains.c" and "ai/brains.c" both lead
    // to "scripts/ai/brains.c" and share one cached block.
    char* resolved = ResolvePackName(name);
    if (!resolved) return nullptr;
    int32_t hash = PackNameHash(resolved);
    TFsHandle* file = NewHandle();
    if (!file) {
        FreeString(resolved);
        return nullptr;
    }
    // The handle now owns resolved, so the later exits free it through FreeHandle and not
    // separately.
    file->name = resolved;
    file->pack = 1;
    file->hash = hash;

    // A cached entry needs no archive access. The new handle borrows the data and counter but has
    // its own position, so two readers of one entry do not disturb each other. A count that had
    // dropped to zero simply rises again.
    if (TFsHandle* cached = FindCacheEntry(resolved, hash)) {
        file->data = cached->data;
        file->size = cached->size;
        file->useCount = cached->useCount;
        ++*file->useCount;
        return file;
    }

    unzFile pack = static_cast<unzFile>(m_pPack);
    bool located = false;
    for (int32_t i = 0; i < m_PackDir.Count() && !located; ++i) {
        // This comparison takes the full name and ignores case, unlike the substring search that
        // resolved it. Index i then selects the matching record in m_PackPos.
        if (strcasecmp(m_PackDir[i]->name, resolved) != 0) continue;
        unz64_file_pos pos;
        pos.pos_in_zip_directory = m_PackPos[i].dirOffset;
        pos.num_of_file = m_PackPos[i].fileNumber;
        located = unzGoToFilePos64(pack, &pos) == UNZ_OK;
    }
    if (!located) {
        ReportMessage(TempFormat("WARNING: %s: '%s' is not in the pack", kPackFileName, resolved));
        FreeHandle(file);
        return nullptr;
    }
    int32_t size = 0;
    uint8_t* bytes = ReadCurrentEntry(resolved, &size);
    if (!bytes) {
        FreeHandle(file);
        return nullptr;
    }
    // Two handles come out of a first open: entry stays in the cache and owns the bytes and the
    // counter, while file goes to the caller and borrows them. Each has its own copy of the name,
    // because each is freed on its own.
    TFsHandle* entry = NewHandle();
    int32_t* counter = static_cast<int32_t*>(malloc(sizeof(int32_t)));
    char* entryName = DupString(resolved);
    // Adding to the cache comes last in the test, so a failed allocation never leaves an
    // unfinished entry in the list.
    if (!entry || !counter || !entryName || m_Cache.AddToTail(entry) < 0) {
        free(entry);
        free(counter);
        FreeString(entryName);
        free(bytes);
        FreeHandle(file);
        ReportMessage(TempFormat("ERROR %s: %s: out of memory", kPackFileName, resolved));
        return nullptr;
    }
    *counter = 1;
    entry->name = entryName;
    entry->data = bytes;
    entry->size = size;
    entry->pack = 1;
    entry->hash = hash;
    entry->useCount = counter;
    file->data = bytes;
    file->size = size;
    file->useCount = counter;
    return file;
}

// ---------------------------------------------------------------------------
// Disk files

TFsHandle* CFileSystem::OpenDiskFile(const char* name, const char* mode) {
    char path[kFsMaxPath + 1];
    FILE* f = nullptr;
    if (JoinPath(path, "", name)) f = fopen(path, mode);
    // Only reading falls back to the search directories. A file opened for writing is created
    // directly under the base path, so a new file cannot land in a texture folder by chance.
    if (!f && mode[0] == 'r') {
        for (int32_t i = 0; i < m_SearchDirs.Count() && !f; ++i) {
            if (!JoinPath(path, m_SearchDirs[i].path, name)) continue;
            f = fopen(path, mode);
        }
    }
    if (!f) return nullptr;
    TFsHandle* file = NewHandle();
    char* copy = DupString(name);
    if (!file || !copy) {
        fclose(f);
        free(file);
        FreeString(copy);
        return nullptr;
    }
    // The handle keeps the name as it was asked for, not the path at which the file was found.
    file->name = copy;
    file->data = f;
    file->pack = 0;
    return file;
}

bool NameLeavesFolder(const char* name) {
    if (!name) return false;
    // A leading slash is joined to the base path like any other ("/x" is the
    // data folder's x, as the font path "/" has it); only ".." can climb out.
    int depth = 0;
    const char* p = name;
    while (*p) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\') ++end;
        const size_t n = static_cast<size_t>(end - p);
        // For "a/../../x" the depth goes 1, 0, -1 and the name is refused at the second "..". The
        // test is made at every step, so a name that climbs out and comes back in, such as
        // "../data/x", is refused too.
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            if (--depth < 0) return true;
        } else if (n > 0 && !(n == 1 && p[0] == '.')) {
            // Empty components and "." do not count as a step down; if they did, "./../x" would
            // appear to stay inside.
            ++depth;
        }
        p = *end ? end + 1 : end;
    }
    return false;
}

TFsHandle* CFileSystem::Open(const char* name, const char* mode) {
    if (!name || !mode || !mode[0]) {
        ReportMessage("ERROR CFileSystem::Open(): no name or mode");
        return nullptr;
    }
    // Comes before the choice of store, so the rule holds for reading and writing and for both
    // stores.
    if (NameLeavesFolder(name)) {
        ReportMessage(TempFormat("ERROR: '%s' refused: file names stay inside the data folder", name));
        return nullptr;
    }
    // Only reading goes to the pack. A pack name opened with "w" or "a" is written to disk, and
    // while the pack is open a later read of that name still comes from the pack.
    if (mode[0] == 'r' && IsPackName(name)) return OpenPackFile(name);
    return OpenDiskFile(name, mode);
}

void CFileSystem::Close(TFsHandle* handle) {
    if (!handle) return;
    if (handle->pack) {
        // Only the count drops here. The bytes stay cached at zero, so reopening costs no
        // unpacking, until ReleaseUnusedCache or Destroy frees them.
        if (handle->useCount) --*handle->useCount;
    } else if (handle->data) {
        fclose(static_cast<FILE*>(handle->data));
    }
    FreeHandle(handle);
}

// Applies the same store rule and substring match as a reading Open, with no fallback to disk for
// a pack name.
int32_t CFileSystem::Exists(const char* name) {
    if (!name || NameLeavesFolder(name)) return 0;
    if (IsPackName(name)) {
        for (int32_t i = 0; i < m_PackDir.Count(); ++i)
            if (Contains(m_PackDir[i]->name, name)) return 1;
        return 0;
    }
    char path[kFsMaxPath + 1];
    if (JoinPath(path, "", name) && PathExists(path)) return 1;
    for (int32_t i = 0; i < m_SearchDirs.Count(); ++i)
        if (JoinPath(path, m_SearchDirs[i].path, name) && PathExists(path)) return 1;
    return 0;
}

size_t CFileSystem::Read(void* buffer, size_t n, TFsHandle* handle) {
    if (!handle) {
        ReportMessage("file", kSourcePath, kReadNullLine);
        return 0;
    }
    if (handle->pack) {
        // At the end of the data this returns 0, as fread does. With size 100 and position 90, a
        // request for 20 bytes is cut to 10 and leaves the position at 100.
        if (handle->position < 0 || handle->position >= handle->size) return 0;
        size_t left = static_cast<size_t>(handle->size - handle->position);
        if (n > left) n = left;
        memcpy(buffer, static_cast<const uint8_t*>(handle->data) + handle->position, n);
        handle->position += static_cast<int32_t>(n);
        return n;
    }
    return fread(buffer, 1, n, static_cast<FILE*>(handle->data));
}

size_t CFileSystem::Write(const void* buffer, size_t n, TFsHandle* handle) {
    if (!handle || handle->pack) return 0;
    return fwrite(buffer, 1, n, static_cast<FILE*>(handle->data));
}

void CFileSystem::ReleaseUnusedCache() {
    // Runs backwards because erasing index i cannot disturb the lower indices still to be visited.
    for (int32_t i = m_Cache.Count() - 1; i >= 0; --i) {
        TFsHandle* e = m_Cache[i];
        if (*e->useCount >= 1) continue;
        // The cache entry is the owner of the counter and the bytes, so this is where they are
        // freed. Both go before FreeHandle, which would lose the pointers.
        free(e->useCount);
        free(e->data);
        FreeHandle(e);
        m_Cache.Erase(i);
    }
}

int32_t CFileSystem::GetSize(TFsHandle* handle) {
    if (!handle) {
        ReportMessage("file", kSourcePath, kSizeNullLine);
        return 0;
    }
    if (handle->pack) return handle->size;
    FILE* f = static_cast<FILE*>(handle->data);
    // The size is found by seeking to the end, so the old position is remembered and restored;
    // otherwise asking for the size would move the caller's next read.
    off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return 0;
    off_t end = ftello(f);
    fseeko(f, here, SEEK_SET);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(end) & 0xFFFFFFFFu));
}

int32_t CFileSystem::Seek(TFsHandle* handle, int32_t offset, int32_t origin) {
    if (!handle || origin < 0 || origin > 2) return 1;
    if (handle->pack) {
        // Computed in 64 bits so that a large offset cannot overflow. With size 100 and position
        // 90, an offset of 20 from the current position gives 110 and fails, leaving the position
        // unchanged; landing exactly on 100 is allowed.
        int64_t base = origin == 0 ? 0 : origin == 1 ? handle->position : handle->size;
        int64_t target = base + offset;
        if (target < 0 || target > handle->size) return 1;
        handle->position = static_cast<int32_t>(target);
        return 0;
    }
    // Indexed by origin, which the first line has limited to 0..2, so callers do not depend on the
    // platform's SEEK values.
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    return fseeko(static_cast<FILE*>(handle->data), offset, kWhence[origin]) == 0 ? 0 : 1;
}

int64_t CFileSystem::GetPos(TFsHandle* handle) {
    if (!handle) return 0;
    if (handle->pack) return handle->position;
    return static_cast<int64_t>(ftello(static_cast<FILE*>(handle->data)));
}

int32_t CFileSystem::Tell(TFsHandle* handle) { return static_cast<int32_t>(GetPos(handle)); }

// For "C:/a/b/" the trailing slash is dropped, then "C:/a" and "C:/a/b" are made in turn. A path
// such as "a/" has no slash left after the trim and returns 1. Directories made before a failure
// stay in place.
int32_t CFileSystem::MakeDirs(const char* path) {
    if (!path) return 1;
    char copy[kFsMaxPath + 1];
    if (strlen(path) > static_cast<size_t>(kFsMaxPath)) {
        ReportMessage(TempFormat("ERROR CFileSystem::MakeDirs(): path longer than %d characters", kFsMaxPath));
        return 1;
    }
    strcpy(copy, path);
    ToForwardSlashes(copy);
    size_t len = strlen(copy);
    if (len > 0 && copy[len - 1] == '/') copy[--len] = 0;
    char* first = strchr(copy, '/');
    if (!first) return 1;
    // Every prefix that ends at a later slash, then the whole path; the part
    // before the first slash (a root or a drive) is never made.
    for (char* p = strchr(first + 1, '/'); p; p = strchr(p + 1, '/')) {
        *p = 0;
        // An existing name is accepted without checking what it is: if it is not a directory, the
        // mkdir one level further down fails.
        if (mkdir(copy, 0777) != 0 && errno != EEXIST) {
            ReportMessage(TempFormat("ERROR CFileSystem::MakeDirs(): cannot create %s", copy));
            return 1;
        }
        *p = '/';
    }
    // The last component has no further level to expose a plain file of that name, so here an
    // existing name must prove to be a directory.
    if (mkdir(copy, 0777) != 0 && !(errno == EEXIST && IsDirectory(copy))) {
        ReportMessage(TempFormat("ERROR CFileSystem::MakeDirs(): cannot create %s", copy));
        return 1;
    }
    return 0;
}
