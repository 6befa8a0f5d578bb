// The sample campaign as built into the game's data: each of the ten mission
// scripts reads without a message, its map initialisation names its mission
// and loads a map with its entity file, and it has a way to be won and a way
// to be lost; played over the stand-in game, the course its objective names
// wins it and an obvious failure loses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../../win32/program_copy.h"
#include "cms_fixture.h"
#include "support/sample_data.h"

namespace {

using cms_test::CmsTest;
using cms_test::FakeEntity;

// Does any trigger of the script have an action of that code?
bool HasAction(const CMissionScript& ms, int32_t code) {
    for (int32_t t = 0; t < ms.Triggers().Count(); ++t) {
        const CmsTrigger* trigger = ms.Triggers()[t];
        for (int32_t a = 0; a < trigger->m_Actions.Count(); ++a)
            if (trigger->m_Actions[a].code == code) return true;
    }
    return false;
}

TEST_F(CmsTest, EverySampleMissionReadsAndCanBeWonAndLost) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const std::filesystem::path built = ks_program::BuiltProgram().parent_path() / "data";
    ASSERT_TRUE(std::filesystem::exists(built / "ks.pak")) << built;
    CFileSystem files;
    IFileSystem* saved = g_pFileSystem;
    g_pFileSystem = &files;
    files.Create(nullptr);
    files.SetBasePath((built.string() + "/").c_str());
    files.Init();
    for (int32_t n = 1; n <= kCampaignMissions; ++n) {
        char script[64];
        snprintf(script, sizeof script, "scripts/missions/mission%02d.cms", n);
        SCOPED_TRACE(script);
        game.log.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ms.Load(script), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
        EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
        EXPECT_EQ(ms.GetCurrentMission(), n - 1);
        // The map and the mission's own entity file, which the pack holds.
        const std::vector<std::string> maps = game.Calls("LoadMap ");
        const std::vector<std::string> precache = game.Calls("Precache ");
        ASSERT_EQ(maps.size(), 1u);
        ASSERT_EQ(precache.size(), 1u);
        const std::string ents = precache[0].substr(9);
        EXPECT_EQ(ents, std::string(script).substr(0, 26) + "_ents.c");
        EXPECT_EQ(files.Exists(ents.c_str()), 1) << ents;
        EXPECT_EQ(files.Exists(maps[0].substr(8).c_str()), 1) << maps[0];
        EXPECT_TRUE(HasAction(ms, kActVictory));
        EXPECT_TRUE(HasAction(ms, kActDefeat));
    }
    files.Destroy();
    g_pFileSystem = saved;
}

// A course through a mission: at each time (seconds of mission time) what
// happens to a character ("_player" is the player): "in R..." it touches
// exactly those trigger regions, "dead" it falls, "hurt H" its health drops
// to H. The outcome is what the mission shows once the last step is `until`
// seconds old.
struct TStep {
    float at;
    const char* who;
    const char* what;
};
struct TCourse {
    int32_t mission;
    const char* outcome;  // "Victory" or "Defeat"
    float until;
    std::vector<TStep> steps;
};

class SampleCourse : public CmsTest {
protected:
    void SetUp() override {
        CmsTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
    }
    // Plays the course on the built mission script; the outcomes shown, in order.
    std::vector<std::string> Play(const TCourse& c) {
        const std::filesystem::path built = ks_program::BuiltProgram().parent_path() / "data";
        CFileSystem files;
        IFileSystem* saved = g_pFileSystem;
        g_pFileSystem = &files;
        files.Create(nullptr);
        files.SetBasePath((built.string() + "/").c_str());
        files.Init();
        char script[64];
        snprintf(script, sizeof script, "scripts/missions/mission%02d.cms", c.mission);
        game.player = game.Add("player");
        game.Add("package")->character = false;
        testing::internal::CaptureStderr();
        const int32_t loaded = ms.Load(script);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, 0) << script;
        // A won mission saves the campaign: into the test's own data folder,
        // never beside the built game.
        files.Destroy();
        g_pFileSystem = saved;
        // The mission's people, as its entity file brings them (every one
        // with a brain), then the start the AI gives it.
        for (int32_t i = 1; i < ms.Npcs().Count(); ++i) game.Add(ms.Npcs()[i]->m_Name)->maxHealth = 80.0f;
        ms.StartMission();
        ms.BeginMission();
        size_t next = 0;
        const float end = (c.steps.empty() ? 0.0f : c.steps.back().at) + c.until;
        for (float t = 0.0f; t <= end; t += 0.1f) {
            for (; next < c.steps.size() && c.steps[next].at <= t; ++next) Apply(c.steps[next]);
            Frame(0.1f);
        }
        std::vector<std::string> shown;
        for (const std::string& line : game.log)
            if (line == "Victory" || line == "Defeat") shown.push_back(line);
        return shown;
    }

private:
    void Apply(const TStep& step) {
        FakeEntity* e = std::string(step.who) == "_player" ? game.player : game.Find(step.who);
        ASSERT_NE(e, nullptr) << step.who;
        std::istringstream words(step.what);
        std::string word;
        words >> word;
        if (word == "in") {
            e->regions.clear();
            for (int r; words >> r;) e->regions.push_back(static_cast<uint16_t>(r));
        } else if (word == "dead") {
            e->dead = true;
            e->health = 0.0f;
        } else if (word == "hurt") {
            words >> e->health;
        } else {
            ADD_FAILURE() << "unknown step " << step.what;
        }
    }
};

// Each mission's objective reached (as its own comment gives it), and one way
// it is lost. The regions are those the level descriptions number.
const TCourse kCourses[] = {
    // 1: the road, the yard, then the loading dock in time.
    {1, "Victory", 1, {{1, "_player", "in 1"}, {20, "_player", "in 2"}, {40, "_player", "in 2 3"}}},
    {1, "Defeat", 1, {{1, "_player", "in 1"}, {91, "_player", "in 2"}}},
    // 2: the three guards fall; the alarm goes at the first hit.
    {2,
     "Victory",
     1,
     {{5, "guard_north", "hurt 40"},
      {6, "guard_north", "dead"},
      {9, "guard_stack", "dead"},
      {12, "guard_hut", "dead"}}},
    {2, "Defeat", 1, {{5, "guard_north", "dead"}, {8, "_player", "dead"}}},
    // 3: onto the roof and sixty seconds there.
    {3, "Victory", 1, {{5, "_player", "in 2"}, {15, "_player", "in 4"}, {76, "_player", "in 4"}}},
    {3, "Defeat", 1, {{5, "_player", "in 2"}, {15, "_player", "in 4"}, {30, "_player", "in 2"}}},
    // 4: the witness taken down the road into the south yard, alive.
    {4, "Victory", 1, {{5, "witness", "in 1"}, {20, "witness", "in 2"}, {30, "witness", "in 2 4"}}},
    {4, "Defeat", 1, {{5, "witness", "in 1"}, {20, "witness", "in 2"}, {25, "witness", "dead"}}},
    // 5: into the office, back out to the apron in time.
    {5,
     "Victory",
     1,
     {{5, "_player", "in 1"},
      {20, "_player", "in 2"},
      {30, "_player", "in 2 4"},
      {40, "_player", "in 2"},
      {55, "_player", "in 1"}}},
    {5, "Defeat", 1, {{5, "_player", "in 1"}, {20, "_player", "in 2 4"}, {121, "_player", "in 2"}}},
    // 6: alive after 75 seconds, both waves come.
    {6, "Victory", 1, {{10, "_player", "hurt 60"}, {50, "_player", "hurt 30"}, {76, "_player", "hurt 30"}}},
    {6, "Defeat", 1, {{10, "_player", "hurt 60"}, {50, "_player", "dead"}}},
    // 7: the marksman falls before he reaches the apron.
    {7, "Victory", 1, {{10, "o_sniper", "hurt 50"}, {20, "o_sniper", "in 2"}, {25, "o_sniper", "dead"}}},
    {7, "Defeat", 1, {{10, "o_sniper", "hurt 50"}, {20, "o_sniper", "in 2"}, {30, "o_sniper", "in 1"}}},
    // 8: the floor crew, then the mezzanine crew.
    {8,
     "Victory",
     1,
     {{5, "floor_1", "hurt 40"},
      {8, "floor_1", "dead"},
      {12, "floor_2", "dead"},
      {20, "mezz_1", "dead"},
      {30, "mezz_2", "dead"}}},
    {8, "Defeat", 1, {{5, "floor_1", "dead"}, {10, "_player", "dead"}}},
    // 9: the men outlast the opponents, or fall.
    {9,
     "Victory",
     1,
     {{5, "o_road", "dead"},
      {10, "m_gate", "dead"},
      {15, "o_dock", "dead"},
      {20, "o_roof", "dead"},
      {25, "o_field", "dead"}}},
    {9,
     "Defeat",
     1,
     {{5, "o_road", "dead"}, {10, "m_gate", "dead"}, {15, "m_crates", "dead"}, {20, "m_north", "dead"}}},
    // 10: the crew down, then out into the south yard before the lockdown;
    // the south yard alone does not do while the crew stands.
    {10,
     "Victory",
     1,
     {{5, "_player", "in 1"},
      {20, "_player", "in 4"},
      {30, "crew_1", "dead"},
      {40, "crew_2", "dead"},
      {50, "crew_3", "dead"},
      {60, "_player", "in 2"},
      {70, "_player", "in 4"}}},
    {10, "Defeat", 1, {{5, "_player", "in 1"}, {20, "_player", "in 4"}, {181, "_player", "in 4"}}},
};

TEST_F(SampleCourse, EachMissionIsWonByItsObjectiveAndLostByItsFailure) {
    // The built game's own data folder is the run command's: its progress
    // (or its absence) must be the same after the course as before.
    const std::filesystem::path built = ks_program::BuiltProgram().parent_path() / "data" / "campaign.sav";
    const std::string builtBefore = std::filesystem::exists(built) ? ks_program::ReadFile(built) : "none";
    for (const TCourse& c : kCourses) {
        SCOPED_TRACE(std::to_string(c.mission) + " " + c.outcome);
        TearDown();
        game.entities.clear();
        game.log.clear();
        game.player = nullptr;
        std::filesystem::remove(std::filesystem::path(data.Path()) / "campaign.sav");
        SetUp();
        const std::vector<std::string> shown = Play(c);
        EXPECT_EQ(shown, std::vector<std::string>{c.outcome});
        EXPECT_EQ(data.Read("campaign.sav").empty(), std::string(c.outcome) == "Defeat") << "saved when won";
        EXPECT_EQ(std::filesystem::exists(built) ? ks_program::ReadFile(built) : "none", builtBefore);
    }
}

}  // namespace
