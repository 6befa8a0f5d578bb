// Squads: membership through the member's own pointer, clearing, and a
// dying member that the others notice by the count.
#include <gtest/gtest.h>

#include "core/ai/squads/ai_squad.h"

namespace {

struct Member : IAI_SquadMember {
    CAI_Squad* GetSquad() const override { return squad; }
    void SetSquad(CAI_Squad* s) override { squad = s; }
    CAI_Squad* squad = nullptr;
};

}  // namespace

// Members outlive the squads that list them (a character leaves its squad
// before it goes).
TEST(AISquads, MembersPointAtTheirOneSquad) {
    Member a, b, c;
    CAI_SquadManager manager;
    CAI_Squad* red = manager.NewSquad("red");
    CAI_Squad* blue = manager.NewSquad("blue");
    CAI_Squad* red2 = manager.NewSquad("red");  // names need not be unique
    EXPECT_EQ(manager.FindSquad("red"), red);
    EXPECT_NE(red2, red);
    EXPECT_EQ(manager.FindSquad("Red"), nullptr);
    EXPECT_EQ(manager.FindSquad(nullptr), nullptr);

    red->AddMember(&a);
    red->AddMember(&a);  // twice: one entry
    red->AddMember(&b);
    red->AddMember(&c);
    EXPECT_EQ(red->MemberCount(), 3);
    EXPECT_EQ(a.squad, red);
    // Removing through a squad it does not point to changes nothing.
    blue->RemoveMember(&a);
    EXPECT_EQ(a.squad, red);
    EXPECT_EQ(red->MemberCount(), 3);
    // Out of the middle: the rest keep their order.
    red->RemoveMember(&b);
    EXPECT_EQ(b.squad, nullptr);
    ASSERT_EQ(red->MemberCount(), 2);
    EXPECT_EQ(red->GetMember(0), &a);
    EXPECT_EQ(red->GetMember(1), &c);
    // Joining another squad leaves the first, so it holds no stale entry.
    blue->AddMember(&c);
    EXPECT_EQ(c.squad, blue);
    EXPECT_EQ(red->MemberCount(), 1);
    EXPECT_EQ(blue->MemberCount(), 1);

    manager.Clear();
    EXPECT_EQ(manager.SquadCount(), 0);
    EXPECT_EQ(a.squad, nullptr);
    EXPECT_EQ(c.squad, nullptr);
}

// A squad of two: when one dies (it leaves its squad), the other's next look
// at the squad finds fewer members than it saw before.
TEST(AISquads, AMateThatDiesLowersTheCountTheOthersSee) {
    Member left, right;
    CAI_SquadManager manager;
    CAI_Squad* squad = manager.NewSquad("yard");
    squad->AddMember(&left);
    squad->AddMember(&right);
    const int32_t seen = right.GetSquad()->MemberCount();
    EXPECT_EQ(seen, 2);
    left.GetSquad()->RemoveMember(&left);  // its death
    EXPECT_LT(right.GetSquad()->MemberCount(), seen);
    EXPECT_EQ(left.GetSquad(), nullptr);
}
