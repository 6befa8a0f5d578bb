// The built game with its interface, as scripts/run.sh runs it headless:
// the main menu at start, "new game" and the first mission's card clicked
// at screen points, the level loading behind the mission's picture and the
// HUD over it; and an interface script with an error refused at start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../win32/program_copy.h"
#include "packwriter.h"
#include "support/picture.h"
#include "win32/zipcipher.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

// The whole sample data set beside the game, without screenshots of earlier
// runs, with a player's configuration (no developer start).
void SampleDataCopy(const ProgramCopy& game) {
    const fs::path sample = BuiltProgram().parent_path() / "data";
    ASSERT_TRUE(fs::exists(sample / "textures" / "ui" / "menu_back.png")) << sample;
    ASSERT_NO_FATAL_FAILURE(FreshSampleDataCopy(game, "r_mode 0\n"));
}

}  // namespace

TEST(UIProgram, TheMenusStartTheFirstMissionAndTheHudShowsOverTheLevel) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleDataCopy(game));
    // As scripts/run.sh: new game for frame 10 (the mission select opens),
    // the first mission's card for frame 20 (the level loads), a screenshot
    // for frame 50 (the HUD over the level, after the mission picture faded);
    // the run ends with the next frame (the full frames cost the rasterizer).
    pid_t run = game.Start(
        {"KS_HEADLESS_FRAMES=51", "KS_HEADLESS_CLICKS=10=224:216,20=220:154", "KS_HEADLESS_KEYS=50=f12", kFullFrame},
        "run.err", {"-frametime", "0.02"});
    EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
    const std::string err = game.Err("run.err");
    EXPECT_NE(err.find("parsing scripts/ui/ui.c ...."), std::string::npos) << err;
    EXPECT_NE(err.find("loading maps/sample.map ...."), std::string::npos) << err;
    EXPECT_NE(err.find("screenshot ks0000.bmp written"), std::string::npos) << err;
    EXPECT_NE(err.find("headless: run closed: frame limit reached (51 frames)"), std::string::npos) << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    unsigned width = 0, height = 0;
    std::vector<uint32_t> argb;
    ASSERT_TRUE(ks_test::ReadBmp24((game.Dir() / "data" / "ks0000.bmp").string(), &width, &height, &argb));
    if (DrewSmallFramesInstead(width, height)) return;
    EXPECT_TRUE(ks_test::MatchesReference("engine/reference", "ui_hud_level.png", width, height, argb, 10, 0.01));
}

// The run says which file, line and reason and ends before any frame.
TEST(UIProgram, AnInterfaceScriptWithAnErrorIsRefusedAndTheRunEnds) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    const std::string script = "// a screen\nctl dialog {\n    id 1 colour 3\n}\n";
    ASSERT_EQ(packwriter::WritePack((game.Dir() / "data" / "ks.pak").string(), {{"scripts/ui/ui.c", script}},
                                    zipcipher::kPackPassword),
              0);
    pid_t run = game.Start({"KS_HEADLESS_FRAMES=20"}, "run.err");
    EXPECT_EQ(ProgramCopy::Wait(run), 0);
    const std::string err = game.Err("run.err");
    EXPECT_NE(err.find("ERROR scripts/ui/ui.c:3: unknown key 'colour' in ctl dialog"), std::string::npos) << err;
    EXPECT_NE(err.find("Error: The interface script is refused:\nscripts/ui/ui.c:3: unknown key 'colour'"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("headless: run closed: quit"), std::string::npos) << err;
    EXPECT_EQ(err.find("CEngine::Frame"), std::string::npos) << "frames ran:\n" << err;
}
