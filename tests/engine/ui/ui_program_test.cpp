// The built game with its interface, as scripts/run.sh runs it headless:
// the main menu at start, "new game" and the first mission's card clicked
// at screen points, the level loading behind the mission's picture and the
// HUD over it; and an interface script with an error: the damaged block
// left out, or the run refused when it was a screen the game needs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../win32/program_pack.h"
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

// A damaged interface script loses only the damaged block: the run says
// which file, line and reason and goes on with the rest (the main menu opens
// and frames run). When the damage takes a screen the game needs, the run
// says which and why and ends before any frame with exit code 3.
TEST(UIProgram, ADamagedInterfaceScriptLosesTheBlockOrRefusesTheRun) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::ifstream in(ks_test::SourceDataPath("pack/scripts/ui/ui.c"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GT(lines.size(), 100u);
    // The main menu's block: "ctl dialog {" on line `menu`, "    id 1" after it.
    size_t menu = 0;
    for (size_t i = 0; i + 1 < lines.size() && menu == 0; ++i)
        if (lines[i] == "ctl dialog {" && lines[i + 1] == "    id 1") menu = i + 1;
    ASSERT_GT(menu, 0u);
    const std::string at = "(scripts/ui/ui.c, line ";
    const std::string menuLine = at + std::to_string(menu) + ")", idLine = at + std::to_string(menu + 1) + ")",
                      damageLine = at + std::to_string(menu + 2) + ")";
    const struct {
        const char* what;
        size_t after;        // lines of the shipped script before the damage
        const char* damage;  // the lines put there
        int code;
        std::vector<std::string> said;
        bool frames;
    } cases[] = {
        // A block of three lines before the main menu's, which moves down.
        {"a block of its own",
         menu - 1,
         "ctl window {\n    id 77 colour 3\n}",
         0,
         {"WARNING: unknown key 'colour' in ctl window " + idLine,
          "WARNING: 'window' (id:77) didn't created " + menuLine},
         true},
        {"the main menu's block",
         menu + 1,
         "    colour 3",
         3,
         {"WARNING: unknown key 'colour' in ctl dialog " + damageLine,
          "WARNING: 'dialog' (id:1) didn't created " + menuLine,
          "Error: The interface script is refused:\nscripts/ui/ui.c: the script lacks dialog 1 (main menu)",
          "(1 problems reported, the first: scripts/ui/ui.c:" + std::to_string(menu + 2) +
              ": unknown key 'colour' in ctl dialog)",
          "ERROR: the interface cannot start; the run ends"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramCopy game;
        ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        ASSERT_NO_FATAL_FAILURE(SampleDataCopy(game));
        std::string script;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i == c.after) script += std::string(c.damage) + "\n";
            script += lines[i] + "\n";
        }
        ASSERT_NO_FATAL_FAILURE(RepackWith(game, {{"scripts/ui/ui.c", script}}, {"scripts/ui/ui.c"}));
        pid_t run = game.Start({"KS_HEADLESS_FRAMES=20"}, "run.err");
        EXPECT_EQ(ProgramCopy::Wait(run), c.code);
        const std::string err = game.Err("run.err");
        for (const std::string& said : c.said) EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
        EXPECT_EQ(err.find("headless: run closed: frame limit reached (20 frames)") != std::string::npos, c.frames)
            << err;
    }
}

namespace {

// The share of a frame's pixels in a box (given in the game's 800 x 600
// screen) that are the menus' amber: the colour of the new-campaign
// question's title.
double AmberShare(const std::vector<uint32_t>& argb, unsigned width, unsigned height, int x0, int y0, int x1, int y1) {
    int amber = 0, all = 0;
    for (int y = y0 * int(height) / 600; y < y1 * int(height) / 600; ++y)
        for (int x = x0 * int(width) / 800; x < x1 * int(width) / 800; ++x) {
            const uint32_t p = argb[size_t(y) * width + size_t(x)];
            const int r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
            amber += r > 170 && g > 100 && g < 200 && b < 90;
            ++all;
        }
    return all ? double(amber) / all : 0.0;
}

}  // namespace

// The menus during a campaign with progress, played through the game: a
// done mission plays again from its card on the mission select; Esc in the
// mission shows the main menu without the new-campaign question (it once
// showed at once, and its "start campaign" only went to the mission select
// with the progress kept); new game asks, and "start campaign" starts a new
// campaign at its first mission. F12 on every screen writes a screenshot
// (it once quit the program at once).
TEST(UIProgram, DuringAMissionTheMenuAsksBeforeANewCampaignAndDoesWhatItSays) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleDataCopy(game));
    std::ofstream(game.Dir() / "data" / "campaign.sav") << "17825795";  // missions 1 and 2 done
    std::ofstream(game.Dir() / "menus.ksi") << "kestrane input script\nversion 1\nbuild 624\nmission none\n"
                                               // continue: the mission select; its screenshot
                                               "10 point 224 260\n10 down mouse1\n11 up mouse1\n"
                                               "15 down f12\n16 up f12\n"
                                               // mission 1's done card: the mission again
                                               "20 point 220 154\n20 down mouse1\n21 up mouse1\n"
                                               // Esc: the main menu over the mission; its screenshot
                                               "60 down escape\n61 up escape\n70 down f12\n71 up f12\n"
                                               // new game: the question; its screenshot
                                               "80 point 224 216\n80 down mouse1\n81 up mouse1\n"
                                               "90 down f12\n91 up f12\n"
                                               // start campaign
                                               "100 point 572 308\n100 down mouse1\n101 up mouse1\n"
                                               "150 end\n";
    pid_t run = game.Start({"KS_HEADLESS_STEP=0.02", "KS_HEADLESS_FRAMES=1000", kViewFrame}, "run.err",
                           {"-frametime", "0.02", "-demo", (game.Dir() / "menus.ksi").string()});
    EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
    const std::string err = game.Err("run.err");
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    EXPECT_EQ(LinesStartingWith(err, "parsing scripts/missions/mission01.cms").size(), 2u) << err;
    EXPECT_EQ(err.find("mission02.cms"), std::string::npos) << err;
    EXPECT_NE(err.find("headless: run closed: input script ended (149 frames)"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(game.Dir() / "data" / "campaign.sav"), "0") << "a new campaign: nothing done";
    std::vector<uint32_t> shots[3];
    unsigned width = 0, height = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "ks000" + std::to_string(i) + ".bmp";
        ASSERT_TRUE(ks_test::ReadBmp24((game.Dir() / "data" / name).string(), &width, &height, &shots[i])) << name;
    }
    if (DrewSmallFramesInstead(width, height)) return;
    const char* kept[3] = {"ui_program_mission_select.png", "ui_program_menu_in_mission.png",
                           "ui_program_new_campaign_question.png"};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ks_test::WritePng(ks_test::ArtifactPath(kept[i]), width, height, shots[i]));
    // The question's title ("NEW CAMPAIGN?", amber) only once new game was chosen.
    EXPECT_LT(AmberShare(shots[1], width, height, 436, 206, 756, 246), 0.005);
    EXPECT_GT(AmberShare(shots[2], width, height, 436, 206, 756, 246), 0.02);
}
