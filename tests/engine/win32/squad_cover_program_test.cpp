// A squad in cover as the built game plays it and draws it: a mission of the
// tests' own (squad_cover/) on the yard, where two riflemen of the shipped
// squad brain run to the yard's cover hints and fight from there, each hit
// in turn. A camera path of its own (the shipped missions set camera modes
// of their own) looks north over the cover toward the loading dock; the
// screenshots are kept as artifacts for a person to look at. And a squad
// alert that names no enemy, as the built game plays it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "program_pack.h"
#include "support/picture.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

const fs::path kSquadCover = fs::path(ks_test::TestSourcePath("engine/win32/squad_cover"));
const fs::path kSquadAlert = fs::path(ks_test::TestSourcePath("engine/win32/squad_alert"));

// The sample level beside the game for a developer start of a mission of the
// tests' own: <name>.cms and its entity file <name>_ents.txt from `folder`
// (and more entries) in the pack, the developer configuration and
// `config` as the configuration.
void OwnMissionCopy(const ProgramCopy& game, const fs::path& folder, const std::string& name, const std::string& config,
                    std::vector<packwriter::TPackEntry> more = {}) {
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    const std::string mission = ReadFile(folder / (name + ".cms"));
    ASSERT_FALSE(mission.empty()) << folder;
    more.push_back({"scripts/missions/" + name + ".cms", mission});
    more.push_back({"scripts/missions/" + name + "_ents.c", ReadFile(folder / (name + "_ents.txt"))});
    ASSERT_NO_FATAL_FAILURE(RepackWith(game, more));
    fs::copy_file(BuiltProgram().parent_path() / "data" / "developer.cfg", game.Dir() / "data" / "developer.cfg");
    std::ofstream(game.Dir() / "data" / "default.cfg", std::ios::trunc) << config;
}

// The trunk position of the named NPC in a dev_dumpnpcs line ("npc: <name>
// health .. dead .. ragdoll .. .. trunk x y z ...").
bool TrunkOf(const std::string& line, float out[3]) {
    char name[64] = {};
    float health = 0;
    int dead = 0, parts = 0, joints = 0;
    return std::sscanf(line.c_str(), "npc: %63s health %f dead %d ragdoll %d %d trunk %f %f %f", name, &health, &dead,
                       &parts, &joints, &out[0], &out[1], &out[2]) == 8;
}

float FlatDistance(const float a[3], float x, float z) { return std::hypot(a[0] - x, a[2] - z); }

}  // namespace

// Frames of 0.05 s. The men run from the gate to their hints (m_gate to
// cover_barrier_1 at (21.7, 0, 6.6), south of the barrier; m_crates to
// cover_crates_dock at (21.7, 0, 11.8), south of the metal crates) and stand
// there by frame 80 (4 s), when the mission sets them on the marksman. At
// 5 s m_gate is hit and at 10 s m_crates: each hit sends the one hit into
// cover (a cover search) and the other, told by the squad, into the same
// 4 s state. Screenshots: frame 30 (running), 130 (m_gate hit, both in
// cover, shooting at the dock) and 230 (m_crates hit).
TEST(AIProgram, ASquadRunsToTheYardsCoverAndHoldsItWhenHit) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_NO_FATAL_FAILURE(
        OwnMissionCopy(game, kSquadCover, "squad_cover", "cg_difficulty 1\nbind f12 screenshot\nbind f9 dev_dumpnpcs\n",
                       {{"scripts/squad_cover_cam.c", ReadFile(kSquadCover / "squad_cover_cam.txt")}}));
    const long shots[] = {30, 130, 230};
    std::string script = "kestrane input script\nversion 1\nbuild 624\nmission none\n";
    for (long at : shots)
        script += std::to_string(at) + " down f12\n" + std::to_string(at + 1) + " up f12\n" + std::to_string(at + 2) +
                  " down f9\n" + std::to_string(at + 3) + " up f9\n";
    const long end = 250;
    script += std::to_string(end) + " end\n";
    std::ofstream(game.Dir() / "cover.ksi") << script;
    const pid_t run =
        game.Start({"KS_HEADLESS_STEP=0.05", "KS_HEADLESS_FRAMES=" + std::to_string(end + 100), kViewFrame}, "run.err",
                   {"-mission", "scripts/missions/squad_cover.cms", "-config", "developer.cfg", "-frametime", "0.05",
                    "-campath", "scripts/squad_cover_cam.c", "-demo", (game.Dir() / "cover.ksi").string()});
    ASSERT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0) << game.Err("run.err");
    const std::string err = game.Err("run.err");
    EXPECT_NE(err.find("camera path: 1 keys from scripts/squad_cover_cam.c"), std::string::npos) << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;

    // Both men reached their hints and stayed there (within a metre: a
    // cover search here finds the barrier and the crates already between
    // them and the dock).
    const std::vector<std::string> gate = LinesStartingWith(err, "npc: m_gate "),
                                   crates = LinesStartingWith(err, "npc: m_crates ");
    ASSERT_EQ(gate.size(), 3u) << err;
    ASSERT_EQ(crates.size(), 3u) << err;
    for (size_t i = 1; i < 3; ++i) {
        float g[3], c[3];
        ASSERT_TRUE(TrunkOf(gate[i], g)) << gate[i];
        ASSERT_TRUE(TrunkOf(crates[i], c)) << crates[i];
        EXPECT_LT(FlatDistance(g, 21.7f, 6.6f), 1.0f) << gate[i];
        EXPECT_LT(FlatDistance(c, 21.7f, 11.8f), 1.0f) << crates[i];
    }
    // Hit once each (90 health, 10 a hit), the marksman untouched.
    EXPECT_NE(gate[2].find(" health 80 dead 0 "), std::string::npos) << gate[2];
    EXPECT_NE(crates[2].find(" health 80 dead 0 "), std::string::npos) << crates[2];
    // Two moves to hints, a cover search for each hit, and a squad order
    // for each mate told.
    TAiCounts ai;
    ASSERT_TRUE(ReadAiCounts(err, &ai)) << err;
    EXPECT_GE(ai.coverSearches, 2) << ai.line;
    EXPECT_EQ(ai.hintMoves, 2) << ai.line;
    EXPECT_EQ(ai.squadOrders, 2) << ai.line;

    // The pictures, kept for a person to look at.
    const char* const names[] = {"squad_cover_running.png", "squad_cover_first_hit.png", "squad_cover_second_hit.png"};
    for (int i = 0; i < 3; ++i) {
        char bmp[32];
        std::snprintf(bmp, sizeof bmp, "ks%04d.bmp", i);
        unsigned width = 0, height = 0;
        std::vector<uint32_t> argb;
        ASSERT_TRUE(ks_test::ReadBmp24((game.Dir() / "data" / bmp).string(), &width, &height, &argb)) << bmp;
        if (DrewSmallFramesInstead(width, height)) continue;
        EXPECT_EQ(width, 320u);
        EXPECT_EQ(height, 240u);
        EXPECT_TRUE(ks_test::WritePng(ks_test::ArtifactPath(names[i]), width, height, argb));
    }
}

// A squad mate's trouble names no enemy. A mission of the tests' own
// (squad_alert/) on the yard, where nobody sees the player: from 0.5 s to
// 2.5 s m_hit is hit every frame by a shooter nobody sees, and the squad
// tells m_post of it at every sense pass. m_post looks about for the
// shooter, once: one squad order. (A fight started without an enemy ended
// at the next think, no enemy, and the next report started it again: a
// squad order every 0.2 s, about ten.) Frames of 0.1 s; the run ends at
// frame 40, before m_post's looking about (5 to 7 s) is over.
TEST(AIProgram, ASquadAlertWithoutAnEnemySendsTheMateToLookAboutOnce) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_NO_FATAL_FAILURE(
        OwnMissionCopy(game, kSquadAlert, "squad_alert", "cg_difficulty 1\nbind f9 dev_dumpnpcs\n"));
    std::ofstream(game.Dir() / "alert.ksi")
        << "kestrane input script\nversion 1\nbuild 624\nmission none\n38 down f9\n39 up f9\n40 end\n";
    const pid_t run = game.Start({"KS_HEADLESS_STEP=0.1", "KS_HEADLESS_FRAMES=140"}, "run.err",
                                 {"-mission", "scripts/missions/squad_alert.cms", "-config", "developer.cfg",
                                  "-frametime", "0.1", "-demo", (game.Dir() / "alert.ksi").string()});
    ASSERT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0) << game.Err("run.err");
    const std::string err = game.Err("run.err");
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    // The hits landed (200 health, 2 a hit, about twenty of them).
    const std::vector<std::string> hit = LinesStartingWith(err, "npc: m_hit ");
    ASSERT_EQ(hit.size(), 1u) << err;
    float health = 0;
    ASSERT_EQ(std::sscanf(hit[0].c_str(), "npc: m_hit health %f", &health), 1) << hit[0];
    EXPECT_LT(health, 170.0f) << hit[0];
    EXPECT_GT(health, 150.0f) << hit[0];
    TAiCounts ai;
    ASSERT_TRUE(ReadAiCounts(err, &ai)) << err;
    EXPECT_EQ(ai.squadOrders, 1) << ai.line;
}
