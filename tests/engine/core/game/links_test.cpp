// The links the game keeps between its structures (the entity lists, the
// squads, the channel and its owner, the brains that hear patterns' events)
// hold through a level's life, and each validation walk names what a broken
// link breaks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../entities/level_fixture.h"
#include "core/ai/patterns/ai_pattern.h"
#include "core/ai/squads/ai_squad.h"
#include "game_fixture.h"

namespace ks_test {
namespace {

// Every walk the game has, joined: empty when all hold.
std::string GameLinkFaults() {
    std::string faults;
    auto add = [&faults](const char* fault) {
        if (fault) faults += std::string(fault) + "; ";
    };
    if (g_pGame) add(g_pGame->Validate());
    if (g_pCmdChannel) add(g_pCmdChannel->Validate());
    if (g_pSquadManager) add(g_pSquadManager->Validate());
    if (g_pPatternManager) add(g_pPatternManager->ValidateBrains());
    for (int32_t i = 0; g_pGame && i < g_pGame->Characters().Count(); ++i) {
        auto* character = static_cast<CEBaseCharacter*>(g_pGame->Characters()[i]);
        if (auto* channel = static_cast<CCmdChannel*>(character->GetCmdChannel())) add(channel->Validate());
    }
    return faults;
}

class GameLinksLevelTest : public SampleLevelTest {};

TEST_F(GameLinksLevelTest, TheLinksHoldThroughALevelsStartFramesAndRemovals) {
    StartLevel();
    EXPECT_EQ(GameLinkFaults(), "") << "after the start";
    RunFor(1.0f);
    EXPECT_EQ(GameLinkFaults(), "") << "after a second of frames";
    // A pickup and a character other than the player go, one queued and
    // one at once.
    ASSERT_GT(g_pGame->Pickups().Count(), 0);
    g_pGame->QueueRemoval(g_pGame->Pickups()[0]);
    CEBase* other = nullptr;
    for (int32_t i = 0; i < g_pGame->Characters().Count() && !other; ++i)
        if (g_pGame->Characters()[i] != static_cast<CEBase*>(g_pPlayer)) other = g_pGame->Characters()[i];
    ASSERT_NE(other, nullptr);
    g_pGame->RemoveEntity(other);
    EXPECT_EQ(GameLinkFaults(), "") << "after a removal";
    RunFor(0.2f);
    EXPECT_EQ(g_pGame->RemoveQueue().Count(), 0);
    EXPECT_EQ(GameLinkFaults(), "") << "after the queue emptied";
}

TEST_F(GameLinksLevelTest, TheChannelWalkNamesAnOwnerThatNoLongerPointsBack) {
    StartLevel();
    GameFrame();
    ASSERT_NE(g_pCmdChannel->Controller(), nullptr);
    EXPECT_EQ(g_pCmdChannel->Validate(), nullptr);
    g_pPlayer->SetCmdChannel(nullptr);
    EXPECT_STREQ(g_pCmdChannel->Validate(), "a set-up channel's owner does not point back at it");
    g_pPlayer->SetCmdChannel(g_pCmdChannel);
    EXPECT_EQ(g_pCmdChannel->Validate(), nullptr);
}

class GameLinksTest : public GameTest {};

// Each case breaks one link of the game's lists by hand, checks the walk's
// answer, and mends it again.
TEST_F(GameLinksTest, TheListsWalkNamesEachBrokenLink) {
    CEBase* base = Spawn("base { name plain }");
    CEBase* item = Spawn("item { name lying origin { 1 0 0 } itm.id 7 }");
    ASSERT_TRUE(base && item);
    ASSERT_EQ(g_pGame->Pickups().Count(), 1);
    ASSERT_EQ(g_pGame->Validate(), nullptr);
    auto& entities = const_cast<CUtlVector<CEBase*>&>(g_pGame->Entities());
    auto& queue = const_cast<CUtlVector<CEBase*>&>(g_pGame->RemoveQueue());
    auto& pickups = const_cast<CUtlVector<CEBaseItem*>&>(g_pGame->Pickups());
    auto& characters = const_cast<CUtlVector<CEBase*>&>(g_pGame->Characters());
    auto& defs = const_cast<CUtlVector<TEntityDef*>&>(g_pGame->EntityDefs());
    TEntityDef* def = CGame::AllocEntityDef();
    g_pGame->RegisterEntityDef(def);
    int outsider = 0;  // an address no entity has; the walk never reads through it
    CEBase* stranger = reinterpret_cast<CEBase*>(&outsider);
    struct Case {
        const char* fault;
        std::function<void()> breakIt, mend;
    };
    const Case cases[] = {
        {"an entity is listed twice", [&] { entities.AddToTail(base); }, [&] { entities.Erase(entities.Count() - 1); }},
        {"a null entity is listed", [&] { entities.AddToTail(nullptr); },
         [&] { entities.Erase(entities.Count() - 1); }},
        {"a listed character is not among the entities", [&] { characters.AddToTail(stranger); },
         [&] { characters.Erase(characters.Count() - 1); }},
        {"a character is listed twice",
         [&] {
             characters.AddToTail(base);
             characters.AddToTail(base);
         },
         [&] { characters.Erase(characters.Count() - 2, 2); }},
        {"an entity is queued for removal twice",
         [&] {
             queue.AddToTail(base);
             queue.AddToTail(base);
         },
         [&] { queue.RemoveAll(); }},
        {"an entity queued for removal is not among the entities", [&] { queue.AddToTail(stranger); },
         [&] { queue.RemoveAll(); }},
        {"a pickup is listed twice", [&] { pickups.AddToTail(static_cast<CEBaseItem*>(item)); },
         [&] { pickups.Erase(pickups.Count() - 1); }},
        {"a pickup is not among the entities", [&] { pickups.AddToTail(reinterpret_cast<CEBaseItem*>(&outsider)); },
         [&] { pickups.Erase(pickups.Count() - 1); }},
        {"a definition is registered twice", [&] { defs.AddToTail(def); }, [&] { defs.Erase(defs.Count() - 1); }},
    };
    for (const Case& c : cases) {
        c.breakIt();
        EXPECT_STREQ(g_pGame->Validate(), c.fault);
        c.mend();
        EXPECT_EQ(g_pGame->Validate(), nullptr) << "mended after: " << c.fault;
    }
}

// A character as a squad sees it: its squad pointer alone.
class CMember : public IAI_SquadMember {
public:
    CAI_Squad* GetSquad() const override { return m_Squad; }
    void SetSquad(CAI_Squad* squad) override { m_Squad = squad; }

private:
    CAI_Squad* m_Squad = nullptr;
};

TEST(SquadLinks, MembersMovingBetweenSquadsKeepTheLinksAndAStrayPointerIsNamed) {
    CMember a, b;  // made first: the squads let go of them as they go
    CAI_SquadManager squads;
    CAI_Squad* red = squads.NewSquad("red");
    CAI_Squad* blue = squads.NewSquad("blue");
    red->AddMember(&a);
    red->AddMember(&b);
    red->AddMember(&a);   // listed once
    blue->AddMember(&a);  // moves: red lets it go
    EXPECT_EQ(red->MemberCount(), 1);
    EXPECT_EQ(blue->MemberCount(), 1);
    EXPECT_EQ(squads.Validate(), nullptr);
    // A member whose pointer is changed behind its squad's back.
    b.SetSquad(blue);
    EXPECT_STREQ(squads.Validate(), "a squad member does not point back at its squad");
    b.SetSquad(red);
    red->RemoveMember(&b);
    EXPECT_EQ(b.GetSquad(), nullptr);
    EXPECT_EQ(squads.Validate(), nullptr);
}

}  // namespace
}  // namespace ks_test
