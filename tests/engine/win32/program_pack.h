// The built game's pack re-written for a copy of the game: entries added or
// left out, so a program test can run the game on data it shapes itself; and
// a pack with nothing of the game.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packwriter.h"
#include "program_copy.h"
#include "win32/filesystem.h"
#include "win32/zipcipher.h"

namespace ks_program {

// The built pack's entries (without those named in `drop`) with `extra`
// after them, written as the pack of the copied game.
inline void RepackWith(const ProgramCopy& game, const std::vector<packwriter::TPackEntry>& extra,
                       const std::vector<std::string>& drop = {}) {
    CFileSystem files;
    IFileSystem* saved = g_pFileSystem;
    files.Create(nullptr);
    files.SetBasePath(((BuiltProgram().parent_path() / "data").string() + "/").c_str());
    files.Init();
    ASSERT_TRUE(files.IsPackOpen());
    std::vector<packwriter::TPackEntry> entries;
    for (int32_t i = 0; i < files.GetPackDirectory().Count(); ++i) {
        const char* name = files.GetPackDirectory()[i]->name;
        if (std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
        TFsHandle* file = files.Open(name, "rb");
        ASSERT_NE(file, nullptr) << name;
        std::string bytes(static_cast<size_t>(files.GetSize(file)), '\0');
        files.Read(&bytes[0], bytes.size(), file);
        files.Close(file);
        entries.push_back({name, bytes});
    }
    files.Destroy();
    g_pFileSystem = saved;
    for (const packwriter::TPackEntry& e : extra) entries.push_back(e);
    ASSERT_EQ(packwriter::WritePack((game.Dir() / "data" / "ks.pak").string(), entries, zipcipher::kPackPassword), 0);
}

// Writes a pack that holds nothing of the game (one entry of no bytes, named
// "empty": the archive reader takes no archive without entries) at `file`:
// a data set without the interface, or anything else. A player's start on
// it shows no screens and runs on, where one without any pack ends, saying
// the pack is missing. For tests of the program's shell that need no game
// data. False when it cannot be written.
inline bool WriteEmptyPack(const fs::path& file) {
    return packwriter::WritePack(file.string(), {{"empty", ""}}, zipcipher::kPackPassword) == 0;
}

// The bytes of one entry of the built pack ("" when it holds none).
inline std::string BuiltPackEntry(const char* name) {
    CFileSystem files;
    IFileSystem* saved = g_pFileSystem;
    files.Create(nullptr);
    files.SetBasePath(((BuiltProgram().parent_path() / "data").string() + "/").c_str());
    files.Init();
    std::string bytes;
    if (TFsHandle* file = files.IsPackOpen() ? files.Open(name, "rb") : nullptr) {
        bytes.assign(static_cast<size_t>(files.GetSize(file)), '\0');
        files.Read(&bytes[0], bytes.size(), file);
        files.Close(file);
    }
    files.Destroy();
    g_pFileSystem = saved;
    return bytes;
}

}  // namespace ks_program
