// Crowds: members bound to the crowd's players up to its sixteen and refused
// after, parts looked up by identifier, world membership driving the
// players' activity, and everything released with the crowd.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/sys/objects/gxteam.h"
#include "graphics/gpskin.h"
#include "graphics/gpteam.h"
#include "graphics/gtanim.h"
#include "samples.h"
#include "scene_fixture.h"

using ks_test::SceneTest;

namespace {

class CrowdTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        GpTeamDictionary* d = ks_samples::MakeCrowdParts();
        ASSERT_NE(d, nullptr);
        GpHAnimHierarchy* h = ks_samples::MakeCrowdHierarchy();
        ASSERT_NE(h, nullptr);
        // Part identifiers 100 + entry.
        std::vector<int32_t> ids;
        for (int i = 0; i < ks_samples::kCrowdParts; ++i) ids.push_back(100 + i);
        crowd.SetParts(d, h, ids);
    }
    void TearDown() override {
        for (C3dTeamObject* m : members) delete m;
        crowd.Destroy();
        SceneTest::TearDown();
    }
    CGxTeam crowd;
    std::vector<C3dTeamObject*> members;
};

TEST_F(CrowdTest, MembersAreBoundUpToSixteenAndRefusedAfter) {
    EXPECT_EQ(crowd.Render(), 1);  // no team yet: nothing drawn
    EXPECT_EQ(crowd.GetTeam(), nullptr);
    int owners[17];
    for (int i = 0; i < 16; ++i) {
        const int32_t parts[3] = {100 + i % 3, 103 + i % 2, 105 + i % 2};
        C3dTeamObject* m = crowd.CreateTeamObject(parts, &owners[i]);
        ASSERT_NE(m, nullptr) << i;
        members.push_back(m);
        EXPECT_EQ(m->PlayerIndex(), i);
        EXPECT_EQ(m->Team(), &crowd);
        EXPECT_EQ(m->owner, &owners[i]);
        EXPECT_EQ(crowd.NumPlayers(), i + 1);
        GpTeamPlayer* p = GpTeamGetPlayer(crowd.GetTeam(), uint32_t(i));
        EXPECT_EQ(p->elements[0], i % 3);
        EXPECT_EQ(p->elements[1], 3 + i % 2);
        EXPECT_EQ(p->elements[2], 5 + i % 2);
        EXPECT_EQ(p->flags & (gpTEAMPLAYERACTIVE | gpTEAMPLAYERSHADOWS),
                  uint32_t(gpTEAMPLAYERACTIVE | gpTEAMPLAYERSHADOWS));
        EXPECT_EQ(p->autoLOD, 1u);
        EXPECT_FLOAT_EQ(p->sphere.radius, 2.0f);
        // Three frames: the object's frame is the root above the hierarchy frame.
        GxFrame* h = GpTeamPlayerQueryHierarchyFrame(p);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(GxFrameGetParent(h), nullptr);
        EXPECT_EQ(m->Frame(), GxFrameGetParent(GxFrameGetParent(h)));
        EXPECT_EQ(m->Hier(), GpHAnimFrameQueryHierarchy(h));
        EXPECT_EQ(m->Hier()->numNodes, ks_samples::kCharacterFrames);
        EXPECT_EQ(m->IsInWorld(), 1);
    }
    EXPECT_EQ(crowd.Members().size(), 16u);
    // The seventeenth is refused, reported, and changes nothing.
    testing::internal::CaptureStderr();
    const int32_t parts[3] = {100, 103, 105};
    EXPECT_EQ(crowd.CreateTeamObject(parts, &owners[16]), nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR crowd: the crowd is full (16 members): no more join it"), std::string::npos) << log;
    EXPECT_EQ(crowd.NumPlayers(), 16);
    EXPECT_EQ(crowd.Members().size(), 16u);

    // The element lists hold every active player once per slot.
    const GpTeamListState* sk = GpTeamListGet(crowd.GetTeam(), gpTEAMELEMENTSKINNED);
    ASSERT_NE(sk, nullptr);
    ASSERT_EQ(sk->numGroups, 3u);
    EXPECT_EQ(sk->groups[0].added + sk->groups[1].added + sk->groups[2].added, 16u);
    EXPECT_EQ(sk->groups[0].added, 6u);  // players 0, 3, 6, 9, 12, 15

    // Leaving the world deactivates the player.
    members[3]->SetInWorld(0);
    EXPECT_EQ(members[3]->IsInWorld(), 0);
    EXPECT_EQ(GpTeamGetPlayer(crowd.GetTeam(), 3)->flags & gpTEAMPLAYERACTIVE, 0u);
    EXPECT_EQ(GpTeamListGet(crowd.GetTeam(), gpTEAMELEMENTSKINNED)->groups[0].added, 5u);

    // The bounding sphere follows the object's frame.
    GxV3d at = {4, 0, 7};
    GxFrameTranslate(members[2]->Frame(), &at, gxCOMBINEREPLACE);
    float s[4];
    members[2]->GetBoundingSphere(s);
    EXPECT_FLOAT_EQ(s[0], 4.0f);
    EXPECT_FLOAT_EQ(s[2], 7.0f);
    EXPECT_FLOAT_EQ(s[3], 2.0f);
}

TEST_F(CrowdTest, UnknownPartsFallBackToTheFirst) {
    const int32_t parts[3] = {7, 104, 999};
    testing::internal::CaptureStderr();
    C3dTeamObject* m = crowd.CreateTeamObject(parts, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(m, nullptr);
    members.push_back(m);
    GpTeamPlayer* p = GpTeamGetPlayer(crowd.GetTeam(), 0);
    EXPECT_EQ(p->elements[0], 0);
    EXPECT_EQ(p->elements[1], 4);
    EXPECT_EQ(p->elements[2], 0);
    EXPECT_NE(log.find("ERROR 0"), std::string::npos) << log;
}

TEST_F(CrowdTest, MembersOutliveTheCrowdSafely) {
    const int32_t parts[3] = {100, 103, 105};
    C3dTeamObject* a = crowd.CreateTeamObject(parts, nullptr);
    C3dTeamObject* b = crowd.CreateTeamObject(parts, nullptr);
    ASSERT_TRUE(a && b);
    delete a;  // forgets itself
    EXPECT_EQ(crowd.Members().size(), 1u);
    EXPECT_EQ(crowd.Render(), 1);
    crowd.Destroy();
    EXPECT_EQ(b->Team(), nullptr);
    EXPECT_EQ(b->Frame(), nullptr);
    b->SetInWorld(0);
    delete b;
}

// The crowd's validation walk holds while members come and go, and names
// each broken link: a member bound away from the crowd, two members on one
// player, a member on a player the crowd never added.
TEST_F(CrowdTest, TheValidationWalkNamesEachBrokenLink) {
    EXPECT_EQ(crowd.Validate(), nullptr);  // no team yet
    const int32_t parts[3] = {100, 103, 105};
    for (int i = 0; i < 3; ++i) {
        members.push_back(crowd.CreateTeamObject(parts, nullptr));
        ASSERT_NE(members.back(), nullptr);
        EXPECT_EQ(crowd.Validate(), nullptr) << i;
    }
    delete members[1];  // forgets itself; player 1 stays added
    members.erase(members.begin() + 1);
    EXPECT_EQ(crowd.Validate(), nullptr);

    C3dTeamObject* m = members[1];  // player 2
    struct Case {
        const char* what;
        void (*breakIt)(C3dTeamObject* m, CGxTeam* crowd);
        const char* said;
    };
    const Case cases[] = {
        {"unbound", [](C3dTeamObject* o, CGxTeam*) { o->UnbindTeam(); }, "crowd: a member not bound to this crowd"},
        {"on player 0 as well", [](C3dTeamObject* o, CGxTeam* c) { ASSERT_EQ(o->InitTeamObject(c, 0), 1); },
         "crowd: two members share a player"},
        {"on a player never added", [](C3dTeamObject* o, CGxTeam* c) { ASSERT_EQ(o->InitTeamObject(c, 9), 1); },
         "crowd: a member's player is not one the crowd added"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt(m, &crowd);
        const char* said = crowd.Validate();
        ASSERT_NE(said, nullptr);
        EXPECT_STREQ(said, c.said);
        ASSERT_EQ(m->InitTeamObject(&crowd, 2), 1);  // mended
        EXPECT_EQ(crowd.Validate(), nullptr);
    }
}

// A member plays an animation through the object's animation layer on its
// player's hierarchy: its node matrices move with the walk.
TEST_F(CrowdTest, MembersAnimateTheirPlayersHierarchies) {
    const int32_t parts[3] = {100, 103, 105};
    C3dTeamObject* m = crowd.CreateTeamObject(parts, nullptr);
    ASSERT_NE(m, nullptr);
    members.push_back(m);
    GtAnimAnimation* walk = ks_samples::MakeWalkAnimation();
    ASSERT_NE(walk, nullptr);
    ASSERT_EQ(m->SetAnimation(walk), 0);
    GpHAnimHierarchy* h = m->Hier();
    m->Update(0.1f);
    const GxMatrix knee = h->pMatrixArray[10];
    m->Update(0.25f);
    EXPECT_NEAR(h->currentAnim->currentTime, 0.35f, 1e-5f);
    const GxMatrix later = h->pMatrixArray[10];
    EXPECT_GT(std::fabs(knee.pos.z - later.pos.z) + std::fabs(knee.pos.y - later.pos.y), 1e-3f);
    // The node matrices are the palettes' source: the crowd builds them for a visible player.
    GpTeamPlayer* p = GpTeamGetPlayer(crowd.GetTeam(), 0);
    GpSkinData* skin = GpSkinGeometryQuerySkin(crowd.GetTeam()->dictionary->entries[0].elements[0]->geometry);
    ASSERT_NE(skin, nullptr);
    EXPECT_TRUE(GpTeamPlayerComputePalette(skin, p->hierarchyFrame, h, &p->palette));
    m->Destroy();  // lets go of the animation state only
    EXPECT_NE(GpTeamPlayerQueryHierarchyFrame(p), nullptr);
    GtAnimAnimationDelete(walk);
}

}  // namespace
