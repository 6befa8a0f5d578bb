// The tests' copies of the sample data: other test processes add and remove
// short-lived files of their own in the shared data folder while a copy is
// made; what is gone when its turn comes is passed over, everything else is
// copied as it is, and any other failure names the path and the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/support.h"

namespace fs = std::filesystem;

// A file and a whole folder removed just before their turn, as another test
// process would remove its own: the copy goes on and holds the rest. (A
// recursive copy of the library stopped at the first of them: "cannot copy
// .../data/textures".)
TEST(DataCopy, WhatAnotherProcessRemovesDuringTheCopyIsPassedOver) {
    ks_test::TempDir dir;
    dir.write("data/ks.pak", "pack");
    dir.write("data/textures/crate01.png", "crate");
    dir.write("data/textures/level_reload_tex.png", "a test's own");
    dir.write("data/textures/ui/menu.png", "menu");
    dir.write("data/scratch/one.dat", "1");
    dir.write("data/scratch/two.dat", "2");
    dir.write("data/worlds/yard.level", "yard");
    const fs::path from = fs::path(dir.path()) / "data", to = fs::path(dir.path()) / "copy";
    std::vector<std::string> seen;
    std::string error;
    const bool copied = ks_test::CopyTree(from, to, &error, [&](const fs::path& path) {
        seen.push_back(fs::relative(path, from).generic_string());
        if (path.filename() == "level_reload_tex.png" || path.filename() == "scratch") fs::remove_all(path);
    });
    EXPECT_TRUE(copied) << error;
    EXPECT_EQ(error, "");
    const struct {
        const char* file;
        const char* contents;  // null: not copied
    } expected[] = {
        {"ks.pak", "pack"},
        {"textures/crate01.png", "crate"},
        {"textures/level_reload_tex.png", nullptr},
        {"textures/ui/menu.png", "menu"},
        {"scratch", nullptr},
        {"worlds/yard.level", "yard"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        if (!e.contents) {
            EXPECT_FALSE(fs::exists(to / e.file));
            continue;
        }
        EXPECT_EQ(dir.read(std::string("copy/") + e.file), e.contents);
    }
    // Every entry was looked at once, folders before what they hold.
    const std::vector<std::string> order = {".",
                                            "ks.pak",
                                            "scratch",
                                            "textures",
                                            "textures/crate01.png",
                                            "textures/level_reload_tex.png",
                                            "textures/ui",
                                            "textures/ui/menu.png",
                                            "worlds",
                                            "worlds/yard.level"};
    EXPECT_EQ(seen, order);
}

// A failure other than a vanished source is no reason to go on: the copy
// says what it could not copy and why. Here the place of a folder is taken
// by a file.
TEST(DataCopy, AFailureThatIsNotAVanishedFileIsSaidWithThePath) {
    ks_test::TempDir dir;
    dir.write("data/textures/crate01.png", "crate");
    dir.write("copy/textures", "a file where the folder goes");
    std::string error;
    EXPECT_FALSE(ks_test::CopyTree(fs::path(dir.path()) / "data", fs::path(dir.path()) / "copy", &error));
    EXPECT_EQ(error.rfind("cannot copy " + dir.path() + "/copy/textures: ", 0), 0u) << error;
    // A missing source is nothing to copy, not an error.
    error.clear();
    EXPECT_TRUE(ks_test::CopyTree(fs::path(dir.path()) / "none", fs::path(dir.path()) / "copy2", &error)) << error;
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "copy2"));
}
