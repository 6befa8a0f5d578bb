// File system and pack: the pack rule, reading entries through the cipher,
// the cache, damaged packs, disk lookups and the path helpers.
#include "win32/filesystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packwriter.h"
#include "support/support.h"
#include "win32/zipcipher.h"

namespace {

using packwriter::TPackEntry;

// Bytes that deflate cannot shrink, so the writer stores them.
std::string NoiseBytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

std::string TextBytes(size_t n) {
    std::string s;
    while (s.size() < n) s += "entity npc_guard { health 100 weapon \"pistol\" } // ";
    s.resize(n);
    return s;
}

class FileSystemTest : public ::testing::Test {
protected:
    ks_test::TempDir dir;
    std::string base;
    CFileSystem fs;

    void SetUp() override {
        base = dir.path() + "/";
        fs.Create(nullptr);
        ASSERT_EQ(0, fs.SetBasePath(base.c_str()));
    }
    void TearDown() override { fs.Destroy(); }

    std::string PackPath() const { return base + "ks.pak"; }

    void WritePack(const std::vector<TPackEntry>& entries, const char* password = zipcipher::kPackPassword) {
        ASSERT_EQ(0, packwriter::WritePack(PackPath(), entries, password));
    }

    std::string PackBytes() const {
        std::ifstream in(PackPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void SetPackBytes(const std::string& bytes) const {
        std::ofstream out(PackPath(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // Opens, reads to the end and closes; false when the open fails.
    bool ReadAll(const char* name, std::string& out) {
        TFsHandle* h = fs.Open(name, "rb");
        if (!h) return false;
        out.assign(static_cast<size_t>(fs.GetSize(h)), '\0');
        size_t n = out.empty() ? 0 : fs.Read(&out[0], out.size(), h);
        out.resize(n);
        fs.Close(h);
        return true;
    }
};

// The standard sample pack: scripts, models, sounds and one config name.
std::vector<TPackEntry> SamplePack() {
    return {
        {"gamedefs.c", "speed 2 1.5\n"},
        {"scripts/ai/brains.c", TextBytes(5000)},
        {"scripts/ai/aiconfig.c", "aggression 3\n"},
        {"objects/crate.dff", NoiseBytes(3000, 7)},
        {"sounds/step.wav", NoiseBytes(100, 9)},
        {"models/empty.mdl", ""},
        {"default.cfg", "packed config must never be read\n"},
    };
}

TEST(PackNameHashTest, FollowsTheDoublingRule) {
    // "ab": h = 2; h += 2*97 -> 196, doubled -> 392; h += 2*98 -> 588.
    EXPECT_EQ(588, PackNameHash("ab"));
    // A high byte counts as a negative signed byte: 1 - 30 = -29, doubled.
    EXPECT_EQ(-58, PackNameHash("\xE2"));
    EXPECT_EQ(0, PackNameHash(""));
    // "b`" is built to collide with "ab" (+4 from the first letter, -4 from
    // the second); the cache test below relies on such pairs existing.
    EXPECT_EQ(PackNameHash("ab"), PackNameHash("b`"));
}

TEST(PathHelpersTest, CutFileNameAndForwardSlashes) {
    struct Case {
        const char* in;
        const char* cut;
    } cases[] = {
        {"C:\\Games\\ks\\ks.exe", "C:\\Games\\ks"},
        {"/opt/ks/bin/kestrane", "/opt/ks/bin"},
        {"C:\\mixed/dir\\ks.exe", "C:\\mixed/dir"},
        {"C:/mixed\\dir/ks.exe", "C:/mixed\\dir"},
        {"kestrane", "kestrane"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buf[64];
        strcpy(buf, c.in);
        CFileSystem::CutFileName(buf);
        EXPECT_STREQ(c.cut, buf) << c.in;
    }
    char path[] = "C:\\Games\\ks/data\\";
    ToForwardSlashes(path);
    EXPECT_STREQ("C:/Games/ks/data/", path);
}

TEST_F(FileSystemTest, PackRuleOnATableOfNames) {
    WritePack(SamplePack());
    ASSERT_EQ(0, fs.Init());
    ASSERT_TRUE(fs.IsPackOpen());
    struct Case {
        const char* name;
        int pack;
    } cases[] = {
        {"default.cfg", 0},      // holds ".c", but ".cfg" wins
        {"scripts/x.cfg.c", 0},  // ".cfg" anywhere wins
        {"scripts/ai/brains.c", 1},
        {"models/hero.mdl", 1},
        {"anims/walk.anm", 1},            // ".a" matches ".anm"
        {"scripts/missions/m01.cms", 1},  // ".c" matches ".cms"
        {"ui/x.hud", 1},                  // ".h" matches ".hud"
        {"defs.h", 1},
        {"objects/crate.dff", 1},
        {"sky/clouds.bmp", 1},
        {"sounds/step.wav", 1},
        {"sounds/STEP.WAV", 1},
        {"sounds/step.Wav", 0},  // letter case counts
        {"Objects/crate.dff", 0},
        {"textures/brick.bmp", 0},
        {"music/theme.ogg", 0},
        {"campaign.sav", 0},
        {"ks0001.bmp", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.pack, fs.IsPackName(c.name)) << c.name;

    // Without a pack every name is a disk name.
    fs.ClosePack();
    for (const Case& c : cases) EXPECT_EQ(0, fs.IsPackName(c.name)) << c.name;
}

TEST_F(FileSystemTest, ReadsEntriesWrittenByThePackWriter) {
    std::vector<TPackEntry> entries = SamplePack();
    WritePack(entries);
    ASSERT_EQ(0, fs.Init());
    ASSERT_EQ(static_cast<int32_t>(entries.size()), fs.GetPackDirectory().Count());
    for (const TPackEntry& e : entries) {
        if (e.name == "default.cfg") continue;
        std::string got;
        ASSERT_TRUE(ReadAll(e.name.c_str(), got)) << e.name;
        EXPECT_EQ(e.data, got) << e.name;
    }
    // A short name resolves to the first entry that holds it.
    std::string got;
    ASSERT_TRUE(ReadAll("brains.c", got));
    EXPECT_EQ(entries[1].data, got);
    // A pack name the pack lacks is not looked for on disk.
    dir.write("scripts/missing.c", "on disk");
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, fs.Open("scripts/missing.c", "rb"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("not in the pack"));
}

TEST_F(FileSystemTest, ConfigurationComesFromDiskEvenWhenPacked) {
    WritePack(SamplePack());
    dir.write("default.cfg", "r_mode 3\n");
    ASSERT_EQ(0, fs.Init());
    std::string got;
    ASSERT_TRUE(ReadAll("default.cfg", got));
    EXPECT_EQ("r_mode 3\n", got);
}

TEST_F(FileSystemTest, WrongPasswordFailsEveryEntry) {
    // Many entries: the one-byte password check lets roughly one in 256
    // through, so some of these reach the data check and must fail there.
    // Packs are tried with further wrong passwords until one shows that.
    std::vector<TPackEntry> entries;
    for (int i = 0; i < 600; ++i) entries.push_back({"scripts/e" + std::to_string(i) + ".c", TextBytes(40 + i % 50)});
    dir.write("default.cfg", "com_developer 1\n");
    int dataCheck = 0;
    for (const char* password : {"not-the-password", "wrong-2", "wrong-3", "wrong-4", "wrong-5"}) {
        SCOPED_TRACE(password);
        WritePack(entries, password);
        CFileSystem local;
        local.Create(nullptr);
        local.SetBasePath(base.c_str());
        ASSERT_EQ(0, local.Init());
        for (const TPackEntry& e : entries) {
            testing::internal::CaptureStderr();
            TFsHandle* h = local.Open(e.name.c_str(), "rb");
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(nullptr, h) << e.name;
            local.Close(h);
            if (err.find("data check") != std::string::npos)
                ++dataCheck;
            else if (err.find("wrong password") == std::string::npos)
                ADD_FAILURE() << "no clear message for " << e.name << ": " << err;
        }
        EXPECT_EQ(0, local.GetCache().Count());
        // The disk is still there.
        TFsHandle* cfg = local.Open("default.cfg", "rb");
        ASSERT_NE(nullptr, cfg);
        local.Close(cfg);
        local.Destroy();
        if (dataCheck > 0) break;
    }
    EXPECT_GT(dataCheck, 0) << "no entry slipped past the password check byte";
}

TEST_F(FileSystemTest, PlainEntriesAreReadToo) {
    WritePack({{"scripts/plain.c", TextBytes(700)}, {"objects/raw.bin", NoiseBytes(64, 3)}}, nullptr);
    ASSERT_EQ(0, fs.Init());
    std::string got;
    ASSERT_TRUE(ReadAll("scripts/plain.c", got));
    EXPECT_EQ(TextBytes(700), got);
    ASSERT_TRUE(ReadAll("objects/raw.bin", got));
    EXPECT_EQ(NoiseBytes(64, 3), got);
}

TEST_F(FileSystemTest, CacheServesASecondOpenFromMemory) {
    WritePack(SamplePack());
    ASSERT_EQ(0, fs.Init());
    TFsHandle* a = fs.Open("scripts/ai/brains.c", "rb");
    ASSERT_NE(nullptr, a);
    // Remove the pack from under the file system: a second open can only be
    // served from the cache.
    ASSERT_EQ(0, unlink(PackPath().c_str()));
    TFsHandle* b = fs.Open("brains.c", "rb");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(a->data, b->data);
    EXPECT_EQ(1, fs.GetCache().Count());
    EXPECT_EQ(2, *a->useCount);
    char buf[16];
    EXPECT_EQ(16u, fs.Read(buf, sizeof(buf), b));
    EXPECT_EQ(0, fs.Tell(a));  // each file keeps its own position

    fs.Close(a);
    fs.ReleaseUnusedCache();
    EXPECT_EQ(1, fs.GetCache().Count());  // b still uses it
    fs.Close(b);
    fs.ReleaseUnusedCache();
    EXPECT_EQ(0, fs.GetCache().Count());
}

TEST_F(FileSystemTest, CacheComparesNamesNotOnlyHashes) {
    // Find two pack names of equal hash.
    std::string first = "scripts/kab.c", second;
    for (char c1 = 'a'; c1 <= 'z' && second.empty(); ++c1)
        for (char c2 = 'a'; c2 <= 'z' && second.empty(); ++c2) {
            std::string n = std::string("scripts/k") + c1 + c2 + ".c";
            if (n != first && PackNameHash(n.c_str()) == PackNameHash(first.c_str())) second = n;
        }
    ASSERT_FALSE(second.empty());
    WritePack({{first, "first file"}, {second, "second file"}});
    ASSERT_EQ(0, fs.Init());
    std::string got;
    ASSERT_TRUE(ReadAll(first.c_str(), got));
    EXPECT_EQ("first file", got);
    ASSERT_TRUE(ReadAll(second.c_str(), got));
    EXPECT_EQ("second file", got);
    EXPECT_EQ(2, fs.GetCache().Count());
}

TEST_F(FileSystemTest, PackFileReadSeekAndTell) {
    std::string hundred = NoiseBytes(100, 5);
    WritePack({{"objects/hundred.bin", hundred}});
    ASSERT_EQ(0, fs.Init());
    TFsHandle* h = fs.Open("objects/hundred.bin", "rb");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(1, h->pack);
    EXPECT_EQ(100, fs.GetSize(h));
    char buf[150];
    EXPECT_EQ(100u, fs.Read(buf, 150, h));
    EXPECT_EQ(0, memcmp(buf, hundred.data(), 100));
    EXPECT_EQ(0u, fs.Read(buf, 150, h));

    EXPECT_EQ(0, fs.Seek(h, 0, 2));
    EXPECT_EQ(100, fs.Tell(h));
    EXPECT_EQ(0, fs.Seek(h, -10, 1));
    EXPECT_EQ(90, fs.GetPos(h));
    EXPECT_EQ(10u, fs.Read(buf, 50, h));
    EXPECT_EQ(0, memcmp(buf, hundred.data() + 90, 10));

    // Positions outside the file are refused and leave the position alone.
    struct Case {
        int32_t offset, origin;
    } bad[] = {{-1, 0}, {101, 0}, {-101, 2}, {1, 2}, {-200, 1}, {0, 3}, {0, -1}};
    ASSERT_EQ(0, fs.Seek(h, 40, 0));
    for (const Case& c : bad) {
        EXPECT_EQ(1, fs.Seek(h, c.offset, c.origin)) << c.offset << "/" << c.origin;
        EXPECT_EQ(40, fs.Tell(h));
    }
    EXPECT_EQ(0u, fs.Write(buf, 10, h));  // pack files are read-only
    fs.Close(h);
}

// A pack cut before its end record does not open: the open reports it and
// every name goes to the disk, where the configuration the rule keeps on disk
// still reads. (Only the end record's last byte may go: its comment length,
// 0, is then read as 0 and the pack opens whole; see below.)
TEST_F(FileSystemTest, TruncatedPacksAreRefusedAndTheDiskStillServes) {
    std::vector<TPackEntry> entries = SamplePack();
    WritePack(entries);
    const std::string whole = PackBytes();
    dir.write("default.cfg", "r_mode 1\n");
    dir.write("scripts/ai/aiconfig.c", "from disk\n");
    // Inside the data, inside the central directory, a bare end-record length,
    // one byte, nothing.
    const size_t cuts[] = {whole.size() / 3, whole.size() - 60, 22, 1, 0};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        SetPackBytes(whole.substr(0, cut));
        CFileSystem local;
        local.Create(nullptr);
        local.SetBasePath(base.c_str());
        testing::internal::CaptureStderr();
        ASSERT_EQ(0, local.Init());
        const std::string initErr = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(local.IsPackOpen()) << initErr;
        EXPECT_NE(initErr.find("ks.pak is not a readable pack; every file is read from disk"), std::string::npos)
            << initErr;
        // Packed names now come from the disk: the one written there reads,
        // the others are missing.
        TFsHandle* script = local.Open("scripts/ai/aiconfig.c", "rb");
        ASSERT_NE(nullptr, script);
        char text[16] = {};
        EXPECT_EQ(10u, local.Read(text, sizeof(text), script));
        EXPECT_STREQ("from disk\n", text);
        local.Close(script);
        EXPECT_EQ(nullptr, local.Open("objects/crate.dff", "rb"));
        TFsHandle* cfg = local.Open("default.cfg", "rb");
        ASSERT_NE(nullptr, cfg);
        char buf[16] = {};
        EXPECT_EQ(9u, local.Read(buf, sizeof(buf), cfg));
        local.Close(cfg);
        local.Destroy();
    }
}

// No pack at all: said with its path (a player's lost pack otherwise shows
// only as files that cannot be opened), and the disk serves every name.
TEST_F(FileSystemTest, AMissingPackIsSaidAndTheDiskServes) {
    dir.write("scripts/ai/aiconfig.c", "from disk\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, fs.Init());
    const std::string initErr = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs.IsPackOpen());
    EXPECT_NE(initErr.find("WARNING: " + base + "ks.pak is missing; every file is read from disk"), std::string::npos)
        << initErr;
    std::string got;
    ASSERT_TRUE(ReadAll("scripts/ai/aiconfig.c", got));
    EXPECT_EQ(got, "from disk\n");
    EXPECT_FALSE(ReadAll("scripts/ai/brains.c", got));
}

TEST_F(FileSystemTest, APackMissingOnlyItsLastByteStillReadsEveryEntry) {
    std::vector<TPackEntry> entries = SamplePack();
    WritePack(entries);
    const std::string whole = PackBytes();
    SetPackBytes(whole.substr(0, whole.size() - 1));
    ASSERT_EQ(0, fs.Init());
    ASSERT_TRUE(fs.IsPackOpen());
    for (const TPackEntry& e : entries) {
        if (e.name == "default.cfg") continue;  // never read from the pack
        std::string got;
        ASSERT_TRUE(ReadAll(e.name.c_str(), got)) << e.name;
        EXPECT_EQ(e.data, got) << e.name;
    }
}

// A directory damaged after its second record: the pack opens with the
// entries before the damage, says what the library's error code means, and
// those entries read with their real bytes; the rest are reported missing.
TEST_F(FileSystemTest, DamagedDirectoryKeepsTheEntriesBeforeTheDamage) {
    std::vector<TPackEntry> entries = SamplePack();
    WritePack(entries);
    std::string pack = PackBytes();
    size_t third = std::string::npos, at = 0;
    for (int i = 0; i < 3; ++i) {
        third = pack.find(std::string("PK\x01\x02", 4), at);
        ASSERT_NE(std::string::npos, third);
        at = third + 4;
    }
    pack[third + 2] = 'X';  // no longer a directory record
    SetPackBytes(pack);
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, fs.Init());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fs.IsPackOpen());
    EXPECT_NE(err.find("ks.pak: damaged directory, 2 entries listed (minizip error -103: a directory record is not "
                       "a zip record)"),
              std::string::npos)
        << err;
    ASSERT_EQ(2, fs.GetPackDirectory().Count());
    for (size_t i = 0; i < 2; ++i) {
        std::string got;
        ASSERT_TRUE(ReadAll(entries[i].name.c_str(), got)) << entries[i].name;
        EXPECT_EQ(entries[i].data, got);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, fs.Open("objects/crate.dff", "rb"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("'objects/crate.dff' is not in the pack"), std::string::npos);
}

// Names are looked up in the directory read at open: a name the pack does
// not hold costs no read or seek on the pack file, and an entry costs only
// its own reads.
TEST_F(FileSystemTest, NameLookupsDoNotTouchThePackFile) {
    std::vector<TPackEntry> entries = SamplePack();
    for (int i = 0; i < 2000; ++i) entries.push_back({"scripts/many/n" + std::to_string(i) + ".c", "x"});
    WritePack(entries);
    ASSERT_EQ(0, fs.Init());
    ASSERT_TRUE(fs.IsPackOpen());
    EXPECT_EQ(0, fs.GetPackFileCalls());
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(nullptr, fs.Open("scripts/missing.c", "rb"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, fs.GetPackFileCalls());
    std::string got;
    ASSERT_TRUE(ReadAll("scripts/many/n1999.c", got));
    EXPECT_EQ("x", got);
    // One entry: its directory record and local header (read a byte at a
    // time by the library) and its data; no walk over 2,000 records.
    EXPECT_GT(fs.GetPackFileCalls(), 0);
    EXPECT_LE(fs.GetPackFileCalls(), 200);
}

// Offset of the central directory record of an entry.
size_t CentralRecord(const std::string& pack, const std::string& name) {
    size_t at = 0;
    while ((at = pack.find(std::string("PK\x01\x02", 4), at)) != std::string::npos) {
        uint16_t len = static_cast<uint8_t>(pack[at + 28]) | static_cast<uint8_t>(pack[at + 29]) << 8;
        if (pack.compare(at + 46, len, name) == 0) return at;
        at += 4;
    }
    return std::string::npos;
}

void PutLE32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

uint32_t GetLE32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}

TEST_F(FileSystemTest, CorruptEntriesAndLyingSizesFail) {
    const std::string text = TextBytes(5000), noise = NoiseBytes(3000, 1);
    WritePack({{"scripts/text.c", text}, {"objects/noise.bin", noise}, {"scripts/ok.c", "fine"}});
    const std::string whole = PackBytes();

    struct Case {
        const char* what;
        const char* entry;
        // Changes the pack bytes; entry record offsets are given.
        void (*damage)(std::string& pack, size_t central, size_t local, size_t data);
    } cases[] = {
        {"flipped data byte (deflated)", "scripts/text.c",
         [](std::string& p, size_t, size_t, size_t data) { p[data + 40] ^= 0x5A; }},
        {"flipped data byte (stored)", "objects/noise.bin",
         [](std::string& p, size_t, size_t, size_t data) { p[data + 100] ^= 0x01; }},
        {"unpacked size larger than stored", "scripts/text.c",
         [](std::string& p, size_t c, size_t, size_t) { PutLE32(p, c + 24, GetLE32(p, c + 24) + 1); }},
        {"unpacked size smaller than stored", "scripts/text.c",
         [](std::string& p, size_t c, size_t, size_t) { PutLE32(p, c + 24, GetLE32(p, c + 24) - 1); }},
        {"unpacked size far beyond any ratio", "scripts/text.c",
         [](std::string& p, size_t c, size_t, size_t) { PutLE32(p, c + 24, 0x7FFFFFF0u); }},
        {"stored size that disagrees", "objects/noise.bin",
         [](std::string& p, size_t c, size_t, size_t) { PutLE32(p, c + 24, GetLE32(p, c + 24) + 5); }},
        {"packed size past the end of the pack", "scripts/text.c",
         [](std::string& p, size_t c, size_t, size_t) { PutLE32(p, c + 20, 0x40000000u); }},
        {"unknown compression method", "scripts/text.c",
         [](std::string& p, size_t c, size_t local, size_t) {
             p[c + 10] = 12;
             p[local + 8] = 12;
         }},
        {"wrong CRC in the directory", "objects/noise.bin",
         [](std::string& p, size_t c, size_t, size_t) { p[c + 16] ^= 0x10; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string pack = whole;
        size_t central = CentralRecord(pack, c.entry);
        ASSERT_NE(std::string::npos, central);
        size_t local = GetLE32(pack, central + 42);
        size_t data = local + 30 +
                      (static_cast<uint8_t>(pack[local + 26]) | static_cast<uint8_t>(pack[local + 27]) << 8) +
                      (static_cast<uint8_t>(pack[local + 28]) | static_cast<uint8_t>(pack[local + 29]) << 8);
        c.damage(pack, central, local, data);
        SetPackBytes(pack);
        CFileSystem local_fs;
        local_fs.Create(nullptr);
        local_fs.SetBasePath(base.c_str());
        local_fs.Init();
        testing::internal::CaptureStderr();
        TFsHandle* h = local_fs.Open(c.entry, "rb");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(nullptr, h);
        EXPECT_NE(std::string::npos, err.find("ERROR")) << err;
        local_fs.Close(h);
        // The undamaged entry still reads.
        TFsHandle* ok = local_fs.Open("scripts/ok.c", "rb");
        ASSERT_NE(nullptr, ok);
        char buf[8] = {};
        EXPECT_EQ(4u, local_fs.Read(buf, sizeof(buf), ok));
        EXPECT_STREQ("fine", buf);
        local_fs.Close(ok);
        local_fs.Destroy();
    }
}

TEST_F(FileSystemTest, DiskFilesSearchDirectoriesAndWriting) {
    dir.write("textures/walls/brick.bmp", "brick");
    dir.write("textures/walls/old/moss.bmp", "moss");
    dir.write("textures/floor/tile.bmp", "tile");
    dir.write("textures/sky.bmp", "sky");
    dir.write("textures/walls/dup.bmp", "walls dup");
    dir.write("textures/floor/dup.bmp", "floor dup");
    WritePack(SamplePack());
    ASSERT_EQ(0, fs.Init());

    std::vector<std::string> dirs;
    for (int32_t i = 0; i < fs.GetSearchDirs().Count(); ++i) dirs.push_back(fs.GetSearchDirs()[i].path);
    EXPECT_EQ((std::vector<std::string>{"textures/", "textures/floor/", "textures/walls/", "textures/walls/old/"}),
              dirs);

    std::string got;
    struct Case {
        const char* name;
        const char* contents;
    } found[] = {
        {"brick.bmp", "brick"},      {"moss.bmp", "moss"},     {"tile.bmp", "tile"},
        {"textures/sky.bmp", "sky"}, {"dup.bmp", "floor dup"},  // first in list order
    };
    for (const Case& c : found) {
        ASSERT_TRUE(ReadAll(c.name, got)) << c.name;
        EXPECT_EQ(c.contents, got) << c.name;
        EXPECT_EQ(1, fs.Exists(c.name)) << c.name;
    }
    EXPECT_FALSE(ReadAll("nowhere.bmp", got));
    EXPECT_EQ(0, fs.Exists("nowhere.bmp"));
    EXPECT_EQ(1, fs.Exists("brains.c"));  // substring of a pack entry
    EXPECT_EQ(0, fs.Exists("scripts/nothing.c"));

    // Writing a pack-rule name goes to disk under the base path, never to a
    // search directory.
    TFsHandle* w = fs.Open("scripts/editor/new.c", "wt");
    EXPECT_EQ(nullptr, w);  // its directory does not exist yet
    ASSERT_EQ(0, fs.MakeDirs((base + "scripts/editor/").c_str()));
    w = fs.Open("scripts/editor/new.c", "wt");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(0, w->pack);
    EXPECT_EQ(7u, fs.Write("npc 1\n\n", 7, w));
    EXPECT_EQ(7, fs.GetSize(w));
    EXPECT_EQ(7, fs.Tell(w));
    fs.Close(w);
    EXPECT_EQ("npc 1\n\n", dir.read("scripts/editor/new.c"));
    w = fs.Open("brick.bmp", "wb");
    ASSERT_NE(nullptr, w);
    fs.Close(w);
    EXPECT_EQ("brick", dir.read("textures/walls/brick.bmp"));

    // Disk seeks follow the stream.
    TFsHandle* r = fs.Open("textures/walls/brick.bmp", "rb");
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(5, fs.GetSize(r));
    EXPECT_EQ(0, fs.Seek(r, -2, 2));
    char buf[4] = {};
    EXPECT_EQ(2u, fs.Read(buf, 3, r));
    EXPECT_STREQ("ck", buf);
    EXPECT_EQ(1, fs.Seek(r, 0, 7));
    fs.Close(r);
}

// Names that climb out of the data folder are refused with a message and never
// opened (a file waits outside to be read); ".." steps that stay inside are names like any other.
TEST_F(FileSystemTest, NamesThatLeaveTheDataFolderAreRefused) {
    ks_test::TempDir outside;
    outside.write("secret.cfg", "root:x:0:0\n");
    dir.write("maps/inner.map", "inner");
    WritePack(SamplePack());
    ASSERT_EQ(0, fs.Init());
    // The temporary folders are siblings: from the data folder, ../<outside>/secret.cfg.
    const std::string sibling = "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret.cfg";
    const std::string refused[] = {
        sibling,        "maps/../" + sibling,
        "./" + sibling, "maps/..\\" + sibling,
        "..",           "../",
        "/../x.cfg",    "../scripts/x.c" /* a pack name too */,
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(NameLeavesFolder(name.c_str()));
        std::string got;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ReadAll(name.c_str(), got));
        EXPECT_EQ(nullptr, fs.Open(name.c_str(), "wb"));
        EXPECT_EQ(0, fs.Exists(name.c_str()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("ERROR: '" + name + "' refused: file names stay inside the data folder"), std::string::npos)
            << err;
        EXPECT_EQ(err.find("root:x"), std::string::npos) << err;
    }
    // A leading slash is the data folder's own: an absolute path finds nothing outside.
    const std::string absolute = outside.path() + "/secret.cfg";
    EXPECT_FALSE(NameLeavesFolder(absolute.c_str()));
    std::string got;
    EXPECT_FALSE(ReadAll(absolute.c_str(), got));
    for (const char* name :
         {"maps/inner.map", "maps/../maps/inner.map", "./maps/inner.map", "maps//inner.map", "/maps/inner.map"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(NameLeavesFolder(name));
        ASSERT_TRUE(ReadAll(name, got));
        EXPECT_EQ(got, "inner");
    }
    EXPECT_EQ(outside.read("secret.cfg"), "root:x:0:0\n") << "nothing was written outside";
}

TEST_F(FileSystemTest, OverlongNamesAreRefused) {
    ASSERT_EQ(0, fs.Init());
    std::string name(300, 'n');
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, fs.Open(name.c_str(), "rb"));
    EXPECT_EQ(nullptr, fs.Open(name.c_str(), "wb"));
    EXPECT_EQ(0, fs.Exists(name.c_str()));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("longer than 255"));
    std::string longBase(256, 'b');
    EXPECT_EQ(1, fs.SetBasePath(longBase.c_str()));
    EXPECT_EQ(base, fs.GetBasePath());
}

TEST_F(FileSystemTest, NullHandlesAreReportedCallerErrors) {
    char buf[4];
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, fs.Read(buf, 4, nullptr));
    EXPECT_EQ(0, fs.GetSize(nullptr));
    EXPECT_EQ(0u, fs.Write(buf, 4, nullptr));
    fs.Close(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("592"));
    EXPECT_NE(std::string::npos, err.find("626"));
}

TEST_F(FileSystemTest, MakeDirs) {
    const std::string root = dir.path();
    EXPECT_EQ(0, fs.MakeDirs((root + "/a/b/c/").c_str()));
    struct stat st;
    EXPECT_EQ(0, stat((root + "/a/b/c").c_str(), &st));
    EXPECT_EQ(0, fs.MakeDirs((root + "/a/b/c").c_str()));  // existing is fine
    EXPECT_EQ(0, fs.MakeDirs((root + "\\x\\y").c_str()));
    EXPECT_EQ(0, stat((root + "/x/y").c_str(), &st));
    EXPECT_EQ(1, fs.MakeDirs("abc"));
    EXPECT_EQ(1, fs.MakeDirs("abc/"));
    // A file in the way is a failure, not a success.
    dir.write("file", "x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, fs.MakeDirs((root + "/file/sub").c_str()));
    EXPECT_EQ(1, fs.MakeDirs((root + "/file").c_str()));
    testing::internal::GetCapturedStderr();
}

}  // namespace
