// The sample campaign as built into the game's data: each of the ten mission
// scripts reads without a message, its map initialisation names its mission
// and loads a map with its entity file, and it has a way to be won and a way
// to be lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../win32/program_copy.h"
#include "cms_fixture.h"

namespace {

using cms_test::CmsTest;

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
    const std::filesystem::path built = ks_program::BuiltProgram().parent_path() / "data";
    ASSERT_TRUE(std::filesystem::exists(built / "ks.pak")) << built;
    CFileSystem files;
    CFileSystem* saved = g_pFileSystem;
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

}  // namespace
