// The game run on data files made hostile: numbers a reader took as any int
// (a sound slot that grew a table until memory ran out, a weapon's matrix
// type whose raise overflowed, a font's glyph rectangle whose width
// overflowed) and a particle file asking for hundreds of megabytes. Each is
// said with its file, its line and the range or the reason, the value before
// it is kept or the thing left out, and the game plays on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/gpprtstd.h"
#include "program_copy.h"
#include "program_pack.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

// One change to a file: the first `from` after the first `anchor` (from the
// start when the anchor is empty) becomes `to`.
struct THostileEdit {
    std::string anchor;
    std::string from;
    std::string to;
};

// Applies the edit; false when the anchor or the text is not there.
bool ApplyHostileEdit(std::string& text, const THostileEdit& edit) {
    const size_t anchor = edit.anchor.empty() ? 0 : text.find(edit.anchor);
    if (anchor == std::string::npos) return false;
    const size_t at = text.find(edit.from, anchor);
    if (at == std::string::npos) return false;
    text.replace(at, edit.from.size(), edit.to);
    return true;
}

// The sample level's copy with the edits made, written back; its text.
std::string EditSampleLevelCopy(const ProgramCopy& game, const std::vector<THostileEdit>& edits) {
    const fs::path map = game.Dir() / "data" / "maps" / "sample.map";
    std::string text = ReadFile(map);
    for (const THostileEdit& e : edits) EXPECT_TRUE(ApplyHostileEdit(text, e)) << e.anchor << " / " << e.from;
    std::ofstream(map, std::ios::trunc) << text;
    return text;
}

// Runs the sample level (or, without it, the start-up) for three frames; its messages.
std::string RunThreeFramesOf(const ProgramCopy& game, bool level) {
    const std::vector<std::string> args =
        level ? std::vector<std::string>{"-map", "maps/sample.map"} : std::vector<std::string>{};
    pid_t run = game.Start({"KS_HEADLESS_FRAMES=3"}, "run.err", args);
    EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
    const std::string err = game.Err("run.err");
    EXPECT_NE(err.find("headless: run closed: frame limit reached (3 frames)"), std::string::npos) << err;
    return err;
}

}  // namespace

// A nested sound's group id is the slot row of its owner it joins. Rows were
// added up to any slot read, so "group_id 2147483647" grew the table until
// memory ran out, then looped for ever: the level never finished loading.
// Slots outside the table's rows are said where they are read (the level or
// a character's voice it includes from the pack) and the sound keeps slot 0.
TEST(Program, SoundSlotsOutsideTheTableAreSaidAndTheLevelLoads) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    std::string voice = BuiltPackEntry("scripts/chars/voice.c");
    ASSERT_TRUE(ApplyHostileEdit(voice, {"name     voice_hurt2", "group_id 9", "group_id 32"})) << voice;
    ASSERT_NO_FATAL_FAILURE(RepackWith(game, {{"scripts/chars/voice.c", voice}}, {"scripts/chars/voice.c"}));
    const std::string map = EditSampleLevelCopy(
        game, {{"", "    name        player\n", "    name        player\n#include \"scripts/chars/voice.c\"\n"},
               {"name     player_hurt1", "group_id 9", "group_id 2147483647"},
               {"name     guard_dock_bark1", "group_id 16", "group_id -1"}});
    const struct {
        const char* value;
        const char* sound;
        std::string where;
    } cases[] = {
        {"2147483647", "player_hurt1",
         "maps/sample.map, line " + std::to_string(LineNumberOf(map, "group_id 2147483647"))},
        {"-1", "guard_dock_bark1", "maps/sample.map, line " + std::to_string(LineNumberOf(map, "group_id -1"))},
        {"32", "voice_hurt2", "scripts/chars/voice.c, line " + std::to_string(LineNumberOf(voice, "group_id 32"))},
    };
    const std::string err = RunThreeFramesOf(game, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sound);
        EXPECT_NE(
            err.find(std::string("WARNING: group_id ") + c.value +
                     " is out of range (0 to 31) - default 0 kept. entity name = '" + c.sound + "' (" + c.where + ")"),
            std::string::npos)
            << err;
    }
    EXPECT_EQ(err.find("not added"), std::string::npos) << "no slot outside the table reached it:\n" << err;
}

// A weapon's numbers beyond what a character holds: its hands' matrix type
// (raising the weapon plays type + 1, which overflowed for 2147483647, and
// the game lost a mission), its inventory slot, its ammunition type and a
// clip the HUD's two figures cannot show. Each is said where it is read
// and the weapon keeps the default.
TEST(Program, WeaponNumbersOutOfRangeAreSaidAndTheDefaultsKept) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    const struct {
        THostileEdit edit;
        const char* said;  // with the default kept
        const char* weapon;
    } cases[] = {
        {{"name        player_pistol", "itm.animatrixtype 2", "itm.animatrixtype 2147483647"},
         "itm.animatrixtype 2147483647 is out of range (0 to 98) - default 0 kept",
         "player_pistol"},
        {{"name        guard_rifle", "itm.clipsize 30", "itm.clipsize 100000"},
         "itm.clipsize 100000 is out of range (0 to 99) - default 0 kept",
         "guard_rifle"},
        {{"name        guard_rifle", "itm.ammotype 2", "itm.ammotype 16"},
         "itm.ammotype 16 is out of range (-1 to 15) - default -1 kept",
         "guard_rifle"},
        {{"name        hunter_rifle", "itm.slot    2", "itm.slot    8"},
         "itm.slot 8 is out of range (-1 to 7) - default -1 kept",
         "hunter_rifle"},
    };
    std::vector<THostileEdit> edits;
    for (const auto& c : cases) edits.push_back(c.edit);
    const std::string map = EditSampleLevelCopy(game, edits);
    const std::string err = RunThreeFramesOf(game, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit.to);
        EXPECT_NE(err.find(std::string("WARNING: ") + c.said + ". entity name = '" + c.weapon +
                           "' (maps/sample.map, line " + std::to_string(LineNumberOf(map, c.edit.to)) + ")"),
                  std::string::npos)
            << err;
    }
}

// Font descriptions with numbers beyond their texture: a glyph rectangle
// from -2^31 to 2^31 - 1 (whose width overflowed an int), one wider than any
// int, and a baseline of 99999999999. Each is said with the font's file and
// line; the glyph is left out, the baseline 0 taken, and the game starts.
TEST(Program, FontNumbersBeyondTheTextureAreSaidAndLeftOut) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    const struct {
        const char* font;
        THostileEdit edit;
        const char* line;  // the line the message names starts with it
        const char* said;
    } cases[] = {
        {"fhelvtxt",
         {"", "\n66 24 0 36 16\n", "\n66 -2147483648 0 2147483647 16\n"},
         "66 -2147483648",
         "the glyph rectangle -2147483648,0 to 2147483647,16 is not a rectangle inside the 128 x 128 texture: the "
         "glyph is left out"},
        {"fbigtxt",
         {"", "\n66 48 0 72 32\n", "\n66 0 0 99999999999 32\n"},
         "66 0 0 99999999999",
         "the glyph rectangle 0,0 to 99999999999,32 is not a rectangle inside the 256 x 256 texture: the glyph is "
         "left out"},
        {"fbigtxt",
         {"", "fbigtxt\n4\n", "fbigtxt\n99999999999\n"},
         "99999999999\n",
         "the baseline 99999999999 is out of range (0 to 256): 0 taken"},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) {
        const fs::path met = game.Dir() / "data" / "textures" / "fonts" / (std::string(c.font) + ".met");
        std::string text = ReadFile(met);
        ASSERT_TRUE(ApplyHostileEdit(text, c.edit)) << met;
        std::ofstream(met, std::ios::trunc) << text;
        lines.push_back(std::to_string(LineNumberOf(text, c.line)));
    }
    const std::string err = RunThreeFramesOf(game, false);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].said);
        EXPECT_NE(err.find(std::string("WARNING font ") + cases[i].font + ": " + cases[i].font + ".met: line " +
                           lines[i] + ": " + cases[i].said),
                  std::string::npos)
            << err;
    }
}

namespace {

// A 32-bit word of a file's bytes, little-endian.
int32_t FileWordAt(const std::string& bytes, size_t at) {
    int32_t w = 0;
    std::memcpy(&w, bytes.data() + at, 4);
    return w;
}
void SetFileWordAt(std::string& bytes, size_t at, int32_t w) { std::memcpy(&bytes[at], &w, 4); }

// Where the particle map of the file's first emitter starts: the first
// property-map chunk (its length 8 + 8 n for its n blocks) whose first block
// is the 16-byte particle header; npos when there is none.
size_t ParticleMapChunkOf(const std::string& bytes) {
    for (size_t at = 0; at + 28 <= bytes.size(); at += 4) {
        if (FileWordAt(bytes, at) != gpPRTSTDCHUNKID) continue;
        const int32_t n = FileWordAt(bytes, at + 16);
        if (n < 1 || n > 64 || FileWordAt(bytes, at + 4) != 8 + 8 * n || at + 20 + 8 * size_t(n) > bytes.size())
            continue;
        if (FileWordAt(bytes, at + 20) == gpPRTSTDPPROPPARTICLE && FileWordAt(bytes, at + 20 + 4 * size_t(n)) == 16)
            return at;
    }
    return std::string::npos;
}

}  // namespace

// A damaged particle file could declare about a megabyte per particle, a
// million particles to a batch or four million in its tank: one small
// emitter then cost seconds and hundreds of megabytes. The emitter is
// refused with the reason and the most it may ask for, and the level plays
// without the effect.
TEST(Program, AParticleEmitterAskingForTooMuchMemoryIsRefused) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    const std::string sparks = BuiltPackEntry("objects/fx_sparks.gxs");
    const size_t map = ParticleMapChunkOf(sparks);
    ASSERT_NE(map, std::string::npos) << "the sparks' particle map";
    const int32_t blocks = FileWordAt(sparks, map + 16);
    // The emitter's words before its maps: types, flags, particles per batch, types follow.
    const size_t perBatch = map - 8;
    ASSERT_EQ(FileWordAt(sparks, perBatch + 4), 1);
    // After the two maps and the two types (12-byte chunk headers), the main block: seed, then the tank's count.
    const size_t emitterMap = map + 12 + 8 + 8 * size_t(blocks);
    const size_t mainBlock = emitterMap + 12 + size_t(FileWordAt(sparks, emitterMap + 4)) + 2 * (12 + 8);
    ASSERT_GT(FileWordAt(sparks, mainBlock + 4), 0) << "the sparks' tank holds particles";
    ASSERT_LE(FileWordAt(sparks, mainBlock + 4), 4096);

    std::string megabyte = sparks, batch = sparks, tank = sparks;
    // The last particle block becomes one of a megabyte that no callback knows.
    SetFileWordAt(megabyte, map + 20 + 4 * size_t(blocks - 1), 0x7000);
    SetFileWordAt(megabyte, map + 20 + 4 * size_t(2 * blocks - 1), 1 << 20);
    SetFileWordAt(batch, perBatch, 1 << 20);
    SetFileWordAt(tank, mainBlock + 4, gpPTANKMAXPARTICLES);
    const struct {
        const char* file;
        std::string bytes;
    } cases[] = {
        {"effects/ks_fault_megabyte.gxs", megabyte},
        {"effects/ks_fault_batch.gxs", batch},
        {"effects/ks_fault_tank.gxs", tank},
    };
    std::vector<THostileEdit> edits;
    std::string placed;
    for (const auto& c : cases) {
        fs::create_directories(game.Dir() / "data" / "effects");
        std::ofstream(game.Dir() / "data" / c.file, std::ios::binary) << c.bytes;
        placed += std::string("entity partsys\n{\n    name     ") + fs::path(c.file).stem().string() +
                  "\n    vis_data " + c.file + "\n    origin   { 24 1 -3 }\n}\n";
    }
    EditSampleLevelCopy(game, {{"", "entity player\n", placed + "entity player\n"}});
    const std::string err = RunThreeFramesOf(game, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const size_t said = err.find(std::string("ERROR Clump=GpClumpStreamRead(Stream): ") + c.file + " (stopped at");
        ASSERT_NE(said, std::string::npos) << err;
        const std::string line = err.substr(said, err.find('\n', said) - said);
        EXPECT_NE(line.find("): damaged: a particle emitter asks for more than 4 MiB (its record, a batch and the "
                            "particles its tank holds), the most one may have"),
                  std::string::npos)
            << line;
    }
}
