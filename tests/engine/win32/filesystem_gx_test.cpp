// The file system serving the graphics library's file-system manager.
#include <gtest/gtest.h>

#include <string>

#include "graphics/gtfile.h"
#include "packwriter.h"
#include "support/support.h"
#include "win32/filesystem.h"
#include "win32/zipcipher.h"

namespace {

// Fixture with one file system over two sources: an encrypted pack with two entries and a loose
// bitmap on disk. Tests reach both through the library's GtFile calls, which work once RW_Attach
// has made this file system the default device.
class GxFileSystemTest : public ::testing::Test {
protected:
    ks_test::TempDir dir;
    CFileSystem fs;

    void SetUp() override {
        // The pack and the texture folder must exist before Init, which opens the pack and lists
        // the search directories.
        ASSERT_EQ(0, packwriter::WritePack(dir.path() + "/ks.pak",
                                           {{"objects/crate.dff", "CRATE-BYTES"}, {"sky/clouds.c", "sky"}},
                                           zipcipher::kPackPassword));
        dir.write("textures/walls/brick.bmp", "BRICK");
        fs.Create(nullptr);
        fs.SetBasePath((dir.path() + "/").c_str());
        fs.Init();
        ASSERT_EQ(0, fs.RW_Attach());
    }
    void TearDown() override {
        fs.RW_Detach();
        fs.Destroy();
    }
};

TEST_F(GxFileSystemTest, LibraryPathsReachPackAndDisk) {
    // GtFileOpen takes no file system argument, so it depends on this default device.
    EXPECT_EQ(fs.GetGxFileSystem(), GtFileDeviceGetDefault());
    EXPECT_STREQ("KSFS", fs.GetGxFileSystem()->name);
    struct Case {
        const char* path;
        const char* bytes;
    } cases[] = {
        {"objects/crate.dff", "CRATE-BYTES"},
        {"ks:objects/crate.dff", "CRATE-BYTES"},
        {"KS:clouds.c", "sky"},  // substring resolution inside the pack
        {"brick.bmp", "BRICK"},  // a search directory on disk
    };
    for (const Case& c : cases) {
        GtFile* f = GtFileOpen(c.path, "rb");
        ASSERT_NE(nullptr, f) << c.path;
        EXPECT_EQ(static_cast<int64_t>(strlen(c.bytes)), f->size);
        char buf[32] = {};
        // The read asks for 32 items of one byte and gets what the file holds, 11 for the crate.
        // The zeroed buffer then ends the text for the string compare.
        EXPECT_EQ(strlen(c.bytes), GtFileRead(buf, 1, sizeof(buf), f)) << c.path;
        EXPECT_STREQ(c.bytes, buf);
        EXPECT_EQ(f->size, f->position);
        EXPECT_EQ(1, GtFileAtEnd(f));
        // Origin 2 counts from the end and origin 1 from the current position. For the crate, -2
        // from the end gives 9, and -100 from there would be -91.
        EXPECT_EQ(0, GtFileSeek(f, -2, 2));
        EXPECT_EQ(f->size - 2, f->position);
        EXPECT_EQ(-1, GtFileSeek(f, -100, 1));  // outside a pack file: refused
        GtFileClose(f);
    }
    EXPECT_EQ(1, GtFileExists("ks:sky/clouds.c"));
    EXPECT_EQ(1, GtFileExists("brick.bmp"));
    EXPECT_EQ(0, GtFileExists("nothing.bmp"));
    EXPECT_EQ(nullptr, GtFileOpen("objects/none.dff", "rb"));
}

TEST_F(GxFileSystemTest, WritingAppendingAndSlots) {
    GtFile* w = GtFileOpen("shot.bmp", "wb");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(3u, GtFileWrite("abc", 1, 3, w));
    GtFileClose(w);
    // The first handle is closed before the file is opened again, so its three bytes are on disk
    // when "de" is appended.
    GtFile* a = GtFileOpen("shot.bmp", "ab");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(2u, GtFileWrite("de", 1, 2, a));
    GtFileClose(a);
    EXPECT_EQ("abcde", dir.read("shot.bmp"));  // appending keeps what was there

    GtFile* open[4];
    for (GtFile*& f : open) {
        // Opening the same entry again takes a new slot each time; slots are not shared by name.
        f = GtFileOpen("objects/crate.dff", "rb");
        ASSERT_NE(nullptr, f);
    }
    EXPECT_EQ(nullptr, GtFileOpen("objects/crate.dff", "rb"));  // four slots
    testing::internal::CaptureStderr();
    fs.DumpGxHandles();
    // Valid slots are 0 to 3, so 4 is one past the end and gives null. Capturing began after the
    // refused fifth open, so the "exceeded" text found below was not printed by that open.
    EXPECT_EQ(nullptr, fs.GetGxSlot(4));
    std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, dump.find("--- CFileSystem: GX handles dump ---"));
    EXPECT_NE(std::string::npos, dump.find("opened objects/crate.dff"));
    EXPECT_NE(std::string::npos, dump.find("max open GX files num exceeded"));
    for (GtFile* f : open) GtFileClose(f);
    testing::internal::CaptureStderr();
    fs.DumpGxHandles();
    // Closing frees the slots, so the second dump lists no opened file.
    EXPECT_EQ(std::string::npos, testing::internal::GetCapturedStderr().find("opened"));
}

TEST_F(GxFileSystemTest, DetachClosesThePackAndTheManager) {
    GtFile* f = GtFileOpen("objects/crate.dff", "rb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, fs.RW_Detach());  // with a file still open
    EXPECT_EQ(0, fs.IsPackOpen());
    // The name fits the pack rule, but with no pack open every name counts as a disk name.
    EXPECT_EQ(0, fs.IsPackName("objects/crate.dff"));
    // With the default device gone, the library has nothing to open files through and returns
    // null.
    EXPECT_EQ(nullptr, GtFileOpen("objects/crate.dff", "rb"));
    EXPECT_EQ(nullptr, GtFileDeviceGetDefault());
    // Attaching again works.
    EXPECT_EQ(0, fs.RW_Attach());
    GtFile* g = GtFileOpen("brick.bmp", "rb");
    EXPECT_NE(nullptr, g);
    GtFileClose(g);
}

}  // namespace
