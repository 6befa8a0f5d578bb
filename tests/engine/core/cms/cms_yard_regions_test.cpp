// The sample level's trigger regions as a mission sees them: the yard's
// regions file joins the collision world when maps/sample.map loads, and a
// body walking from the road through the yard onto the loading dock and out
// at the back raises the enter and quit events of each region in turn, which
// the mission's triggers read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sys/scene_fixture.h"
#include "cms_fixture.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/objects/object3d.h"
#include "support/sample_data.h"

namespace {

using cms_test::AsEntity;
using cms_test::FakeEntity;

// The stand-in game, but the regions come from the level's collision world.
class YardGame : public cms_test::FakeGame {
public:
    int32_t GetTouchedRegions(CEBase* entity, uint16_t* ids, int32_t capacity) override {
        return CGameEnv::GetTouchedRegions(entity, ids, capacity);
    }
};

class YardRegionTest : public ks_test::SceneTest {
protected:
    YardGame game;
    cms_test::FakeAI ai{&game};
    CMissionScript ms;

    void SetUp() override {
        ks_test::SceneTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        StartWorld();
        CMapTarget target;
        testing::internal::CaptureStderr();
        const int32_t loaded = LoadMapFile("maps/sample.map", &target);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(loaded, 0) << said;
        SetGameEnvOverride(&game);
        SetMissionAI(&ai);
        ms.Create(nullptr);
    }
    void TearDown() override {
        ms.Destroy();
        SetMissionAI(nullptr);
        SetGameEnvOverride(nullptr);
        ks_test::SceneTest::TearDown();
    }
};

TEST_F(YardRegionTest, AWalkFromTheRoadOntoTheDockEntersAndQuitsEachRegionInTurn) {
    // The five regions of data/levels/yard.lvl are trigger volumes now.
    for (uint16_t id = 1; id <= 5; ++id) EXPECT_NE(g_pColDet->m_Triggers.GetTrigger(id, 0), nullptr) << id;

    CParser parser;
    parser.LoadFromMemory(
        "var { float docked 0 }\n"
        "trigger dock { if { npc_enters_region _player 3 } do { set_floatvar docked const(1) } }\n"
        "trigger left { if { npc_quits_region _player 2 } do { condump \"out of the yard\" } }\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(ms.ParseMissionText(&parser, "yard.cms"), 0) << testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStderr();

    FakeEntity* hero = game.Add("hero");
    game.player = hero;
    CWorldObject body;
    body.owner = AsEntity(hero);
    ColRememberEntity(&body);
    ms.Npcs()[0]->Bind(AsEntity(hero));
    ms.SetMissionRunning(true);

    // North along x = 24 at the height of the dock's top (1.2) + 0.5: from the
    // road (z < 0) into the yard (0.2 .. 24), onto the dock (18.5 .. 22) and
    // out over the back wall. Steps of 0.3 m, away from the boxes' faces.
    std::vector<std::string> events;
    std::string said;
    for (int step = 0; step <= 100; ++step) {
        const float pos[3] = {24.0f, 1.7f, -5.05f + 0.3f * step};
        body.SetPosition(pos);
        testing::internal::CaptureStderr();
        ms.Frame();
        said += testing::internal::GetCapturedStderr();
        for (int32_t i = 0; i < ms.EnteredRegions().Count(); ++i)
            events.push_back("enter " + std::to_string(ms.EnteredRegions()[i].region));
        for (int32_t i = 0; i < ms.QuitRegions().Count(); ++i)
            events.push_back("quit " + std::to_string(ms.QuitRegions()[i].region));
        if (step == 85) {  // z 20.45: on the dock, still in the yard
            EXPECT_TRUE(ms.IsNpcInRegion(0, 2));
            EXPECT_TRUE(ms.IsNpcInRegion(0, 3));
            EXPECT_TRUE(ms.IsRegionOccupied(3));
            EXPECT_FALSE(ms.IsRegionOccupied(1));
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"enter 1", "enter 2", "quit 1", "enter 3", "quit 3", "quit 2"}));
    // The mission's triggers saw the same, and the player's crossings were said.
    EXPECT_EQ(ms.FloatVars()[0]->value, 1.0f);
    EXPECT_NE(said.find("out of the yard"), std::string::npos) << said;
    for (const char* line : {"entered region 1", "entered region 3", "quit region 2"})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    // The broadcast carries the entity's name.
    EXPECT_EQ(game.Calls("Broadcast hero_ON_ENTER_REGION_3").size(), 1u);
}

}  // namespace
