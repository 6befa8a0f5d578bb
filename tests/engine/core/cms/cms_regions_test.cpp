// Trigger regions: pairs from the region query, enter and quit events merged
// by NPC index, the AI events they raise, and the region lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cms_fixture.h"

namespace {

using cms_test::AsEntity;
using cms_test::CmsTest;
using cms_test::FakeEntity;

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

Pairs ToPairs(const CUtlVector<TRegionPair>& list) {
    Pairs out;
    for (int32_t i = 0; i < list.Count(); ++i) out.push_back({list[i].npc, list[i].region});
    return out;
}

class RegionTest : public CmsTest {
protected:
    FakeEntity* hero = nullptr;
    FakeEntity* bob = nullptr;
    FakeEntity* al = nullptr;
    FakeEntity* cy = nullptr;

    void SetUp() override {
        CmsTest::SetUp();
        ASSERT_EQ(Parse("team { red }\nnpcs { bob red al red cy none }"), "");
        hero = game.Add("hero");
        game.player = hero;
        ms.Npcs()[0]->Bind(AsEntity(hero));
        bob = Spawn("bob");
        al = Spawn("al");
        cy = game.Add("cy");  // placed, not spawned
        Run();
    }
    // One frame of region tracking and events; what was reported.
    std::string Step() {
        game.log.clear();
        testing::internal::CaptureStderr();
        ms.UpdateRegionEvents();
        ms.RaiseRegionEvents();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(RegionTest, EnterAndQuitMergedByNpcIndex) {
    // Frame 1: everyone already standing somewhere enters it.
    hero->regions = {2};
    bob->regions = {3, 1};
    al->regions = {1};
    Step();
    EXPECT_EQ(ToPairs(ms.CurrentRegions()), (Pairs{{0, 2}, {1, 3}, {1, 1}, {2, 1}}));
    EXPECT_EQ(ToPairs(ms.EnteredRegions()), (Pairs{{0, 2}, {1, 3}, {1, 1}, {2, 1}}));
    EXPECT_TRUE(ms.QuitRegions().Count() == 0);
    // Frame 2: bob leaves 3 but stays in 1, al moves from 1 to 4, the hero
    // leaves every region, cy was never bound.
    hero->regions = {};
    bob->regions = {1};
    al->regions = {4};
    cy->regions = {1};
    Step();
    EXPECT_EQ(ToPairs(ms.CurrentRegions()), (Pairs{{1, 1}, {2, 4}}));
    EXPECT_EQ(ToPairs(ms.EnteredRegions()), (Pairs{{2, 4}}));
    EXPECT_EQ(ToPairs(ms.QuitRegions()), (Pairs{{0, 2}, {1, 3}, {2, 1}}));
    // Frame 3: nothing moves, nothing happens.
    Step();
    EXPECT_TRUE(ms.EnteredRegions().Count() == 0 && ms.QuitRegions().Count() == 0);
    EXPECT_TRUE(game.log.empty());
}

TEST_F(RegionTest, EventsNameTheCharacterAndReachHisBrain) {
    hero->regions = {2};
    bob->regions = {3};
    const std::string said = Step();
    EXPECT_EQ(game.log, (std::vector<std::string>{"Broadcast hero_ON_ENTER_REGION_2", "Broadcast bob_ON_ENTER_REGION_3",
                                                  "Event bob ON_ENTER_REGION_3 3"}));
    EXPECT_NE(said.find("entered region 2"), std::string::npos) << said;
    EXPECT_EQ(said.find("entered region 3"), std::string::npos) << said;  // only the player's are said
    hero->regions = {};
    bob->regions = {};
    const std::string left = Step();
    EXPECT_EQ(game.log, (std::vector<std::string>{"Broadcast hero_ON_QUIT_REGION_2", "Broadcast bob_ON_QUIT_REGION_3",
                                                  "Event bob ON_QUIT_REGION_3 3"}));
    EXPECT_NE(left.find("quit region 2"), std::string::npos) << left;
}

TEST_F(RegionTest, DeathInARegionQuitsItWithoutAnEvent) {
    bob->regions = {3};
    Step();
    bob->dead = true;
    ms.UpdateDeaths();
    Step();
    EXPECT_EQ(ToPairs(ms.QuitRegions()), (Pairs{{1, 3}}));
    EXPECT_TRUE(ms.HasQuit(1, 3));
    EXPECT_TRUE(game.log.empty());
    EXPECT_FALSE(bob->healthBar);
}

TEST_F(RegionTest, NothingIsTrackedBeforeTheMissionRuns) {
    ms.SetMissionRunning(false);
    bob->regions = {3};
    Step();
    EXPECT_EQ(ms.CurrentRegions().Count(), 0);
    EXPECT_TRUE(game.log.empty());
    // A new load empties the lists; its map-init frame raises nothing.
    Run();
    Step();
    ASSERT_EQ(ms.CurrentRegions().Count(), 1);
    data.Write("scripts/missions/r.cms", "trigger a { flags 4 if { map_init } do { condump x } }");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ms.Load("scripts/missions/r.cms"), 0);  // parsed (it loads no map)
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ms.CurrentRegions().Count(), 0);
    EXPECT_EQ(ms.EnteredRegions().Count(), 0);
}

TEST_F(RegionTest, OccupationAndFirstNpcInARegion) {
    hero->regions = {5};
    bob->regions = {2};
    al->regions = {2, 4};
    cy->regions = {4};
    Step();
    EXPECT_TRUE(ms.IsRegionOccupied(5));  // the player counts
    EXPECT_FALSE(ms.IsRegionOccupied(1));
    EXPECT_EQ(ms.FindNpcInRegion(kCmsAny, 2, true), 1);
    EXPECT_EQ(ms.FindNpcInRegion(kCmsAny, 4, true), 2);
    EXPECT_EQ(ms.FindNpcInRegion(kCmsAny, 5, true), -1);  // never the player
    EXPECT_EQ(ms.FindNpcInRegion(kCmsAny, kCmsAny, true), 1);
    EXPECT_EQ(ms.FindNpcInRegion(kCmsNoTeam, kCmsAny, true), -1);  // cy, the only one without a team, is not bound
    // Unspawned: asks the placed entity.
    EXPECT_EQ(ms.FindNpcInRegion(kCmsAny, 4, false), 3);
    EXPECT_EQ(ms.FindNpcInRegion(1, 4, false), -1);
    EXPECT_EQ(ms.FindNpcInRegion(kCmsNoTeam, kCmsAny, false), 3);
    bob->dead = true;
    ms.UpdateDeaths();
    EXPECT_EQ(ms.FindNpcInRegion(1, kCmsAny, true), 2);
}

TEST_F(RegionTest, GroupWithADeadOrUnspawnedTargetDoesNothing) {
    bob->regions = {2};
    al->regions = {2};
    Step();
    CUtlVector<CEBase*> group;
    ms.SelectGroup(kCmsAny, 2, nullptr, &group);
    EXPECT_EQ(group.Count(), 2);
    ms.SelectGroup(1, 2, ms.Npcs()[2], &group);
    ASSERT_EQ(group.Count(), 1);
    EXPECT_EQ(group[0], AsEntity(bob));
    ASSERT_EQ(Parse("team { red }\nnpcs { bob red al red cy none }\n"
                    "trigger a { do { r_follow 2 cy team_follow red cy } }"),
              "");
    ms.Npcs()[1]->Bind(AsEntity(bob));
    ms.Npcs()[2]->Bind(AsEntity(al));
    Run();
    Step();
    game.log.clear();
    ms.FindTrigger("a")->Execute(&ms, false);
    EXPECT_TRUE(game.log.empty());
}

}  // namespace
