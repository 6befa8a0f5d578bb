// The campaign: states and the unlock graph, "campaign.sav" with its check,
// refused and half-written files, the play time, and the difficulty table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cms_fixture.h"
#include "core/util/utils.h"
#include "support/support.h"

namespace {

using cms_test::CmsTest;

std::vector<int32_t> States(const CMissionScript& ms) {
    std::vector<int32_t> s;
    for (int32_t n = 1; n <= 10; ++n) s.push_back(ms.GetMissionState(n));
    return s;
}

// Completes the missions (indices 0..9) in order.
void Complete(CMissionScript& ms, std::vector<int32_t> indices) {
    for (int32_t i : indices) {
        ms.SetCurrentMission(i);
        ms.CompleteMission();
    }
}

TEST_F(CmsTest, CampaignExampleReadsAndWritesTheSameNumber) {
    // Missions 1..3 done: bits 0..2, one even-numbered and two odd-numbered missions.
    data.Write("campaign.sav", "34603015");
    ms.LoadCampaign();
    EXPECT_EQ(States(ms), (std::vector<int32_t>{3, 3, 3, 2, 2, 1, 1, 1, 1, 1}));
    EXPECT_EQ(ms.GetCurrentMission(), kCmsNoMission);
    EXPECT_EQ(ms.CampaignValue(), 34603015u);
    ASSERT_EQ(ms.SaveCampaign(), 0);
    EXPECT_EQ(data.Read("campaign.sav"), "34603015");
    // The same value in the other forms "%i" reads.
    for (const char* text : {"0x2100007", "34603015\n", " 34603015"}) {
        SCOPED_TRACE(text);
        CMissionScript other;
        other.Create(nullptr);
        data.Write("campaign.sav", text);
        other.LoadCampaign();
        EXPECT_EQ(States(other), (std::vector<int32_t>{3, 3, 3, 2, 2, 1, 1, 1, 1, 1}));
    }
}

TEST_F(CmsTest, NoFileLeavesOnlyTheFirstMissionOpen) {
    testing::internal::CaptureStderr();
    ms.LoadCampaign();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(States(ms), (std::vector<int32_t>{2, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    // Outside 1..10: locked.
    EXPECT_EQ(ms.GetMissionState(0), 1);
    EXPECT_EQ(ms.GetMissionState(11), 1);
}

struct UnlockRow {
    const char* what;
    std::vector<int32_t> completed;  // mission indices, in order
    std::vector<int32_t> states;     // missions 1..10 afterwards
};

TEST_F(CmsTest, UnlockGraph) {
    const UnlockRow rows[] = {
        {"first", {0}, {3, 2, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"second opens 3 and 4", {0, 1}, {3, 3, 2, 2, 1, 1, 1, 1, 1, 1}},
        {"4 opens 6, 5 opens 7", {0, 1, 2, 3, 4}, {3, 3, 3, 3, 3, 2, 2, 1, 1, 1}},
        {"6 alone leaves 8 shut", {0, 1, 2, 3, 4, 5}, {3, 3, 3, 3, 3, 3, 2, 1, 1, 1}},
        {"6 then 7 opens 8", {0, 1, 2, 3, 4, 5, 6}, {3, 3, 3, 3, 3, 3, 3, 2, 1, 1}},
        {"7 then 6 opens 8", {0, 1, 2, 3, 4, 6, 5}, {3, 3, 3, 3, 3, 3, 3, 2, 1, 1}},
        {"6 and 7 without 1 leave 8 shut", {5, 6}, {2, 1, 1, 1, 1, 3, 3, 1, 1, 1}},
        {"to 9", {0, 1, 2, 3, 4, 5, 6, 7, 8}, {3, 3, 3, 3, 3, 3, 3, 3, 3, 2}},
        // Playing a mission again never takes back what was done after it.
        {"again keeps done", {0, 1, 2, 3, 1, 0}, {3, 3, 3, 3, 2, 2, 1, 1, 1, 1}},
        {"no mission", {-2, 10}, {2, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const UnlockRow& row : rows) {
        SCOPED_TRACE(row.what);
        CMissionScript fresh;
        fresh.Create(nullptr);
        fresh.SetMissionState(1, 2);
        Complete(fresh, row.completed);
        EXPECT_EQ(States(fresh), row.states);
        // What is saved rebuilds the same states.
        fresh.SaveCampaign();
        CMissionScript loaded;
        loaded.Create(nullptr);
        loaded.LoadCampaign();
        EXPECT_EQ(States(loaded), row.states);
    }
}

TEST_F(CmsTest, CompleteCampaignOpensEverythingAndFreezesUntilReset) {
    ms.SetMissionState(1, 2);
    Complete(ms, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_FALSE(ms.IsCampaignComplete());
    Complete(ms, {9});
    EXPECT_TRUE(ms.IsCampaignComplete());
    EXPECT_EQ(States(ms), std::vector<int32_t>(10, 2));
    const uint32_t before = ms.CampaignValue();
    EXPECT_EQ(before & 0x3ff, 0x3ffu);
    Complete(ms, {0, 3});
    EXPECT_EQ(ms.CampaignValue(), before);
    ms.ResetCampaign();
    EXPECT_EQ(States(ms), (std::vector<int32_t>{2, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(data.Read("campaign.sav"), "0");
}

// Each refusal says why, with the value the file holds where it holds one.
TEST_F(CmsTest, RefusedCampaignFileIsSaidAndKeptBeside) {
    const struct {
        const char* text;
        const char* why;
    } bad[] = {
        {"7", "the value 7: its check does not match"},                // the counts are missing
        {"34603016", "the value 34603016: its check does not match"},  // a done bit too many for its counts
        {"", "no number"},
        {"save game 3", "no number"},
        {"34603015 junk", "no number"},  // something after the number
        {"1111111111111111111111111111111111111111111111111111111111111111111", "not a campaign file"},  // too long
        {"abc\xff\x01", "no number"},
        {"303038471", "the value 303038471: bits the format leaves 0 are set"},  // 34603015 with bit 28 set
        {"-1", "the value 4294967295: bits the format leaves 0 are set"},        // every bit set
        {"34604039", "the value 34604039: bits the format leaves 0 are set"},    // 34603015 with bit 10 set
        // Numbers beyond what "%i" reads into 32 bits.
        {"12345678901234567890", "the value 12345678901234567890 is out of range (-2147483648 to 4294967295)"},
        {"4294967296\n", "the value 4294967296 is out of range (-2147483648 to 4294967295)"},
        {"-2147483649", "the value -2147483649 is out of range (-2147483648 to 4294967295)"},
    };
    for (const auto& b : bad) {
        const char* text = b.text;
        SCOPED_TRACE(text);
        CMissionScript fresh;
        fresh.Create(nullptr);
        data.Write("campaign.sav", text);
        testing::internal::CaptureStderr();
        fresh.LoadCampaign();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("WARNING: campaign.sav refused (") + b.why +
                           "): the campaign starts afresh; the file is kept as campaign.sav.bad"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("the file is kept as campaign.sav.bad"), std::string::npos) << err;
        EXPECT_EQ(States(fresh), (std::vector<int32_t>{2, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
        EXPECT_EQ(data.Read("campaign.sav.bad"), text);
        EXPECT_FALSE(data.Fs().Exists("campaign.sav"));
    }
}

std::vector<std::string>* g_Said = nullptr;
void Collect(const char* line) { g_Said->push_back(line); }

// Every way the save can fail says the file, the path and the system's
// reason, and keeps the old file; no "campaign.sav.new" is left behind.
// What stands under the new file's name fails nothing: a plain file left by
// a save cut short is replaced (what it was linked to keeps its bytes), a
// link planted there (to have the game write, or empty, a file outside its
// folder) is removed and never followed, and beside a folder of that name
// the new file is written under a name of its own; each time the save lands.
TEST_F(CmsTest, FailedSavesSayWhereAndWhyAndKeepTheOldFile) {
    ks_test::TempDir outside;
    outside.write("mine.txt", "the player's own file");
    const std::string target = outside.path() + "/mine.txt";
    const std::string root = data.Path() + "/";
    struct Case {
        const char* what;
        std::function<void()> block;
        const char* failingPath;
        std::string reason;
    };
    const Case cases[] = {
        {"the disk is full", nullptr, "campaign.sav.new", "File too large"},
    };
    ms.SetMissionState(1, 3);
    ms.SetMissionState(2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data.Write("campaign.sav", "34603015");
        if (c.block) c.block();
        std::vector<std::string> said;
        g_Said = &said;
        SetReportSink(Collect);
        int32_t result;
        if (c.block) {
            result = ms.SaveCampaign();
        } else {
            ks_test::FileSizeLimit full(4);
            result = ms.SaveCampaign();
        }
        SetReportSink(nullptr);
        EXPECT_EQ(result, 1);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], "ERROR: campaign.sav could not be written: " + root + c.failingPath + ": " + c.reason +
                               "; the progress saved before stays");
        EXPECT_EQ(data.Read("campaign.sav"), "34603015");
        EXPECT_EQ(outside.read("mine.txt"), "the player's own file");
        std::filesystem::remove_all(root + "campaign.sav.new");
    }
    // The old file cannot be replaced: the path named is campaign.sav's.
    std::filesystem::remove(root + "campaign.sav");
    data.Write("campaign.sav/x", "");
    std::vector<std::string> said;
    g_Said = &said;
    SetReportSink(Collect);
    EXPECT_EQ(ms.SaveCampaign(), 1);
    SetReportSink(nullptr);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "ERROR: campaign.sav could not be written: " + root +
                           "campaign.sav: Is a directory; the progress saved before stays");
    EXPECT_FALSE(std::filesystem::exists(root + "campaign.sav.new"));
    std::filesystem::remove_all(root + "campaign.sav");

    // Under the new file's name: a plain file left behind, hard-linked to a
    // file outside; a link to a file outside; a folder.
    const struct {
        const char* what;
        std::function<void(const std::string& name)> plant;
        bool folder;
    } planted[] = {
        {"a plain file linked to a file outside",
         [&target](const std::string& name) { ASSERT_EQ(link(target.c_str(), name.c_str()), 0); }, false},
        {"a link to a file outside",
         [&target](const std::string& name) { ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0); }, false},
        {"a folder", [](const std::string& name) { ASSERT_EQ(mkdir(name.c_str(), 0755), 0); }, true},
    };
    for (const auto& p : planted) {
        SCOPED_TRACE(p.what);
        std::filesystem::remove(root + "campaign.sav");
        p.plant(root + "campaign.sav.new");
        testing::internal::CaptureStderr();
        EXPECT_EQ(ms.SaveCampaign(), 0);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(data.Read("campaign.sav"), std::to_string(3 + (1u << 20) + (1u << 24))) << out;
        EXPECT_EQ(outside.read("mine.txt"), "the player's own file");
        EXPECT_EQ(std::filesystem::is_directory(root + "campaign.sav.new"), p.folder) << "only a folder stays";
        EXPECT_EQ(out.find("could not be written"), std::string::npos) << out;
        std::filesystem::remove_all(root + "campaign.sav.new");
    }
}

// A save cut short between writing "campaign.sav.new" and replacing the old
// file leaves the new one behind. At the next start a complete, checked one
// is the newer progress; any other is removed. Either is said.
TEST_F(CmsTest, ASaveCutShortIsTakenWhenCompleteAndRemovedOtherwise) {
    const struct {
        const char* what;
        const char* newFile;
        bool taken;
        std::vector<int32_t> states;
    } cases[] = {
        {"complete", "34603015", true, {3, 3, 3, 2, 2, 1, 1, 1, 1, 1}},
        {"cut half-way", "346", false, {3, 2, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"empty", "", false, {3, 2, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        data.Write("campaign.sav", "16777217");  // mission 1 done
        data.Write("campaign.sav.new", c.newFile);
        CMissionScript fresh;
        fresh.Create(nullptr);
        testing::internal::CaptureStderr();
        fresh.LoadCampaign();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(States(fresh), c.states);
        EXPECT_FALSE(data.Fs().Exists("campaign.sav.new"));
        if (c.taken) {
            EXPECT_NE(err.find("WARNING: campaign.sav.new, a save cut short, is complete: its progress (34603015) "
                               "replaces campaign.sav"),
                      std::string::npos)
                << err;
            EXPECT_EQ(data.Read("campaign.sav"), "34603015");
        } else {
            EXPECT_NE(err.find("WARNING: campaign.sav.new, a save cut short, removed ("), std::string::npos) << err;
            EXPECT_NE(err.find("): campaign.sav keeps the progress saved before"), std::string::npos) << err;
            EXPECT_EQ(data.Read("campaign.sav"), "16777217");
        }
    }
    // Without an old file, a complete new one is the progress.
    std::remove((data.Path() + "/campaign.sav").c_str());
    data.Write("campaign.sav.new", "16777217");
    CMissionScript fresh;
    fresh.Create(nullptr);
    testing::internal::CaptureStderr();
    fresh.LoadCampaign();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(States(fresh), (std::vector<int32_t>{3, 2, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(data.Read("campaign.sav"), "16777217");
}

TEST_F(CmsTest, PlayTimeIsHoursMinutesSeconds) {
    g_GameTime = 3725.9f;
    EXPECT_STREQ(ms.FormatPlayTime(), "1:02:05");
    g_GameTime = 59.0f;
    EXPECT_STREQ(ms.FormatPlayTime(), "0:00:59");
}

TEST_F(CmsTest, DifficultyTableByKindMissionAndLevel) {
    // Factor (k, m, l) = k + m / 10 + l / 100, written in table order.
    std::string text = "// kinds 0..4, missions 1..10, levels 0..2\n";
    for (int k = 0; k < 5; ++k)
        for (int m = 0; m < 10; ++m)
            for (int l = 0; l < 3; ++l) text += std::to_string(k + m / 10.0 + l / 100.0) + " ";
    text += "99 98\n";  // past the table: not read
    data.Write("difficulty.c", text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ms.ParseDifficultyTable("difficulty.c"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ms.SetCurrentMission(6);
    EXPECT_FLOAT_EQ(ms.GetDifficultyFactor0(2), 0.62f);
    EXPECT_FLOAT_EQ(ms.GetDifficultyFactor1(0), 1.6f);
    EXPECT_FLOAT_EQ(ms.GetDifficultyFactor2(1), 2.61f);
    EXPECT_FLOAT_EQ(ms.GetDifficultyFactor3(2), 3.62f);
    EXPECT_FLOAT_EQ(ms.GetDifficultyFactor4(0), 4.6f);
    // The level is cg_difficulty's.
    manager.FindCvar("cg_difficulty")->SetString("2");
    EXPECT_FLOAT_EQ(ms.GetDifficultyFactorNow(1), 1.62f);
    // Outside the levels, or without a mission: 0 for kind 0, 1 for the others.
    EXPECT_EQ(ms.GetDifficultyFactor0(3), 0.0f);
    EXPECT_EQ(ms.GetDifficultyFactor2(-1), 1.0f);
    ms.SetCurrentMission(kCmsNoMission);
    EXPECT_EQ(ms.GetDifficultyFactor0(1), 0.0f);
    EXPECT_EQ(ms.GetDifficultyFactor4(1), 1.0f);
}

TEST_F(CmsTest, ShortOrBrokenDifficultyTableKeepsTheRest) {
    data.Write("difficulty.c", "0.5 x 2\n1e30 nan -1 1e40 1000");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ms.ParseDifficultyTable("difficulty.c"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("'x' is no factor"), std::string::npos) << err;
    EXPECT_NE(err.find("token expected"), std::string::npos) << err;
    // Numbers no factor can be are said with the range and the line, and keep 1.
    for (const char* said : {"factor 1e30 is out of range (0 to 1000) (difficulty.c, line 2): factor 3 stays 1",
                             "factor nan is out of range", "factor -1 is out of range", "factor 1e40 is out of range"})
        EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
    EXPECT_EQ(ms.GetDifficultyEntry(0), 0.5f);
    EXPECT_EQ(ms.GetDifficultyEntry(1), 1.0f);
    EXPECT_EQ(ms.GetDifficultyEntry(2), 2.0f);
    for (int i = 3; i < 7; ++i) EXPECT_EQ(ms.GetDifficultyEntry(i), 1.0f) << i;
    EXPECT_EQ(ms.GetDifficultyEntry(7), 1000.0f);
    EXPECT_EQ(ms.GetDifficultyEntry(149), 1.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ms.ParseDifficultyTable("nosuch.c"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING: couldn't open nosuch.c"), std::string::npos);
}

}  // namespace
