// The file-system manager: routing by prefix, slots, lines and seeking.
#include <cstring>
#include "gx_core_support.h"

using namespace gx_test;

namespace {

// Checks how the file manager picks a file system for a path, hands out file slots, reads lines
// and seeks. The fixture starts the engine and registers a folder file system named TEST with the
// prefix "test:" as the default, so paths without a known prefix end up there. The last two tests
// use neither the fixture nor an engine.
class FileSystems : public CoreEngine {};

TEST_F(FileSystems, PrefixRoutingAndTheDefault) {
    WriteFile("a.mdl", "A");
    char buf[4] = {};
    // No prefix, the prefix as registered and the prefix in capitals must all reach the same file.
    for (const char* path : {"a.mdl", "test:a.mdl", "TEST:a.mdl"}) {
        GtFile* f = GtFileOpen(path, "rb");
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(GtFileRead(buf, 1, 1, f), 1u);
        EXPECT_EQ(buf[0], 'A');
        EXPECT_STREQ(f->owner->name, "TEST");
        GtFileClose(f);
    }
    // A second file system with its own prefix takes its own paths.
    std::string other = folderRoot + "/other";
    ASSERT_EQ(system(("mkdir -p " + other).c_str()), 0);
    GtFileDevice* o = CreateFolderFileSystem(other, "OTHER", "ot:");
    ASSERT_EQ(GtFileDeviceRegister(o), 1);
    // Written through the first root but read through the second: "ot:b.txt" loses its prefix and
    // is looked up in the folder "other".
    WriteFile("other/b.txt", "B");
    GtFile* f = GtFileOpen("ot:b.txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->owner, o);
    GtFileClose(f);
    // 'c:' names no file system: the path goes to the default.
    EXPECT_EQ(GtFileExists("c:a.mdl"), 0);
    EXPECT_EQ(GtFileExists("a.mdl"), 1);
    EXPECT_EQ(GtFileDeviceFind("OT:"), o);
}

TEST_F(FileSystems, NameAndPrefixClashes) {
    GtFileDevice* dup = CreateFolderFileSystem(folderRoot, "TEST", "new:");
    EXPECT_EQ(dup, nullptr);  // name taken: init answered 6
    alignas(8) static uint8_t storage[sizeof(GtFileDevice)];
    auto* d = reinterpret_cast<GtFileDevice*>(storage);
    std::memset(d, 0, sizeof(*d));
    EXPECT_EQ(GtFileDeviceInit(d, 0, "TEST", "x:"), 6);
    // The name is new but the prefix differs from "test:" only in case, which still counts as
    // taken.
    EXPECT_EQ(GtFileDeviceInit(d, 0, "FRESH", "TeSt:"), 7);
}

TEST_F(FileSystems, FifthOpenOnFourSlotsFails) {
    WriteFile("f.bin", "x");
    std::vector<GtFile*> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(GtFileOpen("f.bin", "rb"));
        ASSERT_NE(open.back(), nullptr);
    }
    EXPECT_EQ(GtFileOpen("f.bin", "rb"), nullptr);
    EXPECT_EQ(GtFileDeviceRegistryLastError(), gtFILEERRNOSLOT);
    GtFileClose(open[1]);
    GtFile* again = GtFileOpen("f.bin", "rb");
    // Slot 1 is the only free one, so the same address comes back.
    EXPECT_EQ(again, open[1]);
    for (GtFile* f : {open[0], again, open[2], open[3]}) GtFileClose(f);
    // A failed open gives the slot back.
    EXPECT_EQ(GtFileOpen("nothing-here.bin", "rb"), nullptr);
    GtFile* f = GtFileOpen("f.bin", "rb");
    // The lowest free slot is used first. Had the failed open kept slot 0, this would be open[1].
    EXPECT_EQ(f, open[0]);
    GtFileClose(f);
}

TEST_F(FileSystems, LinesAndSeeking) {
    WriteFile("lines.txt", "ab\r\ncd");
    GtFile* f = GtFileOpen("lines.txt", "rb");
    ASSERT_NE(f, nullptr);
    char buf[32];
    ASSERT_NE(GtFileGetLine(buf, sizeof(buf), f), nullptr);
    EXPECT_STREQ(buf, "ab\n");
    ASSERT_NE(GtFileGetLine(buf, sizeof(buf), f), nullptr);
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(GtFileGetLine(buf, sizeof(buf), f), nullptr);
    EXPECT_EQ(GtFileAtEnd(f), 1);
    // Offsets count the raw bytes of the file, so 1 is the 'b'.
    EXPECT_EQ(GtFileSeek(f, 1, 0), 0);
    EXPECT_EQ(GtFileSeek(f, 0, 3), -1);  // no such origin: the file does not move
    EXPECT_EQ(GtFileRead(buf, 1, 1, f), 1u);
    EXPECT_EQ(buf[0], 'b');
    GtFileClose(f);
}

TEST(FileModes, AccessBits) {
    EXPECT_EQ(GtFileAccessFromMode("rb"), 1u);
    EXPECT_EQ(GtFileAccessFromMode("wb"), 6u);
    EXPECT_EQ(GtFileAccessFromMode("ab"), 14u);
    EXPECT_EQ(GtFileAccessFromMode("r+"), 11u);
}

// With no file system registered there is no default either, so opening gives null and the
// existence check 0.
TEST(FileManagerClosed, NothingRegistered) {
    GtFileDeviceRegistryOpen(0);
    EXPECT_EQ(GtFileOpen("x", "rb"), nullptr);
    EXPECT_EQ(GtFileExists("x"), 0);
    GtFileDeviceRegistryClose();
}

}  // namespace
