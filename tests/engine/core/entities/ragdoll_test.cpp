// The ragdoll: the human set's bodies and joints, placement, limits, what
// happens when the simulation's pools run out, and a dying NPC that goes
// limp, comes to rest on the floor and is removed by the mission rules.
#include <gtest/gtest.h>

#include <cmath>

#include "combat_fixture.h"
#include "core/cms/missionscript.h"
#include "core/entities/ragdoll.h"
#include "rigidbody/body.h"
#include "rigidbody/simulation.h"

namespace {

using ks_test::CombatTest;

const float kUpright[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

// The world position of a ragdoll part.
void PartPosition(CRagdoll& ragdoll, int part, float out[3]) {
    const float* t = ragdoll.GetPartTransform(part);
    ASSERT_NE(t, nullptr);
    out[0] = t[0];
    out[1] = t[1];
    out[2] = t[2];
}

TEST(RagdollMath, PlacementTurnsPartsAboutTheirZAxisAndScalesOffsetsByTheOwner) {
    CRagdoll ragdoll;
    // Owner at (1, 2, 3) turned a quarter about y: its x axis is world -z.
    const float owner[12] = {1, 2, 3, 0, 0, -1, 0, 1, 0, 1, 0, 0};
    const float offset[3] = {-0.45f, 0.28f, 0.0f};
    const float* p = ragdoll.PartPlacement(owner, offset, 0.0f, 0.7f);
    // position = P + (0.7 o)·R = (1, 2, 3) + (-0.315)(0,0,-1) + 0.196 (0,1,0)
    EXPECT_NEAR(p[0], 1.0f, 1e-5f);
    EXPECT_NEAR(p[1], 2.196f, 1e-5f);
    EXPECT_NEAR(p[2], 3.315f, 1e-5f);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[3 + i], owner[3 + i], 1e-6f) << "angle exactly 0: no local turn";
    // A quarter turn about z: the part's x axis becomes the owner's y axis.
    p = ragdoll.PartPlacement(kUpright, offset, 3.14159265f / 2, 0.7f);
    EXPECT_NEAR(p[3], 0.0f, 1e-5f);
    EXPECT_NEAR(p[4], 1.0f, 1e-5f);
    EXPECT_NEAR(p[6], -1.0f, 1e-5f);
    EXPECT_NEAR(p[7], 0.0f, 1e-5f);
}

TEST(RagdollMath, Mat3MultiplyIsTheSecondTimesTheFirst) {
    const float a[9] = {1, 2, 0, 0, 1, 0, 0, 0, 1};
    const float b[9] = {0, 1, 0, 1, 0, 0, 0, 0, 2};
    float out[9];
    Mat3Multiply(a, b, out);  // b · a
    const float expected[9] = {0, 1, 0, 1, 2, 0, 0, 0, 2};
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

TEST_F(CombatTest, TheHumanSetHasTenPartsAndNineJointsPlacedByTheTable) {
    CRagdoll ragdoll;
    TPhysObjectDesc record;
    CPhysics::InitObjectDesc(&record);
    record.figure = g_pPhysics->FindFigure("ragdoll.0");
    ragdoll.Init(&record, nullptr);
    const float at[12] = {2, 1.45f, -1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(ragdoll.Build(at), 1);
    EXPECT_TRUE(ragdoll.IsPrepared());
    EXPECT_EQ(ragdoll.BodyCount(), 10);
    EXPECT_EQ(ragdoll.JointCount(), 9);
    // Part offsets × 0.7 from the owner: trunk at the owner, head 0.385 up,
    // shins 0.91 down and 0.14 aside.
    struct {
        int part;
        float x, y, z;
    } const places[] = {
        {0, 2, 1.45f, -1}, {1, 2, 1.835f, -1}, {2, 1.685f, 1.646f, -1}, {5, 2.63f, 1.646f, -1}, {8, 1.86f, 0.54f, -1}};
    for (const auto& c : places) {
        float p[3];
        PartPosition(ragdoll, c.part, p);
        EXPECT_NEAR(p[0], c.x, 1e-4f) << c.part;
        EXPECT_NEAR(p[1], c.y, 1e-4f) << c.part;
        EXPECT_NEAR(p[2], c.z, 1e-4f) << c.part;
    }
    // An upper arm lies along x (a quarter turn about z).
    const float* arm = ragdoll.GetPartTransform(3);
    EXPECT_NEAR(std::fabs(arm[4]), 1.0f, 1e-5f) << "its x axis is the world's y";
    ragdoll.Release();
    EXPECT_FALSE(ragdoll.IsPrepared());
    EXPECT_EQ(ragdoll.BodyCount(), 0);
    ragdoll.Release();  // twice: nothing
}

TEST_F(CombatTest, ABuildThatRunsOutOfBodiesGivesEverythingBackAndLeavesNoRagdoll) {
    // Take all but five of the rigid bodies.
    rigidbody::PhysicsSimulation* sim = g_pPhysics->GetSimulation();
    std::vector<rigidbody::RigidBody*> taken;
    while (rigidbody::RigidBody* body = sim->NewRigidBody()) taken.push_back(body);
    ASSERT_GT(taken.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        sim->ReleaseBody(taken.back());
        taken.pop_back();
    }
    CRagdoll ragdoll;
    TPhysObjectDesc record;
    CPhysics::InitObjectDesc(&record);
    record.figure = g_pPhysics->FindFigure("ragdoll.0");
    ragdoll.Init(&record, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ragdoll.Build(kUpright), 0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ragdoll not built"), std::string::npos) << out;
    EXPECT_FALSE(ragdoll.IsPrepared());
    EXPECT_EQ(ragdoll.BodyCount(), 0);
    // The five bodies it took are back: five more can be had.
    for (int i = 0; i < 5; ++i) {
        rigidbody::RigidBody* body = sim->NewRigidBody();
        ASSERT_NE(body, nullptr) << i;
        taken.push_back(body);
    }
    // Operations on the unbuilt ragdoll touch nothing.
    ragdoll.Enable();
    ragdoll.Disable();
    ragdoll.SetMaterial(3);
    ragdoll.WriteObjectPose();
    EXPECT_EQ(ragdoll.GetPartTransform(0), nullptr);
    for (rigidbody::RigidBody* body : taken) sim->ReleaseBody(body);
}

// An NPC of 100 health takes a killing hit: it dies, goes limp as ten bodies
// and nine joints, comes to rest on the floor; the body stays in a mission
// that keeps bodies and sleeps after 20 s.
TEST_F(CombatTest, AKilledNpcGoesLimpAndComesToRestOnTheFloor) {
    CEBase* entity = Spawn("npc { name victim vis_data objects/guard.gxs origin { 0 0 0 } health 100 }");
    ASSERT_NE(entity, nullptr);
    auto* npc = static_cast<CENPC*>(entity);
    RunFor(0.2f);
    const float at[3] = {0, 1.3f, 0.1f}, normal[3] = {0, 0, 1};
    TDamageInfo hit = Hit(nullptr, at, 100.0f, normal);
    npc->OnDamage(&hit);
    EXPECT_TRUE(npc->IsDead());
    EXPECT_FLOAT_EQ(npc->GetHealth(), 0.0f);
    RunFor(0.2f);
    ASSERT_TRUE(npc->TestFlags(kBodyRagdoll)) << "limp once the death plays";
    EXPECT_TRUE(npc->TestFlags(kBodySimulated));
    EXPECT_EQ(npc->GetKinematicBody(), nullptr);
    CRagdoll& ragdoll = npc->GetRagdoll();
    EXPECT_EQ(ragdoll.BodyCount(), 10);
    EXPECT_EQ(ragdoll.JointCount(), 9);
    RunFor(4.0f);
    float trunk[3], head[3];
    PartPosition(ragdoll, 0, trunk);
    EXPECT_GT(trunk[1], 0.05f) << "on the floor, not through it";
    EXPECT_LT(trunk[1], 0.4f) << "lying, not standing";
    for (int p = 0; p < 10; ++p) {
        float q[3];
        PartPosition(ragdoll, p, q);
        EXPECT_GT(q[1], -0.05f) << "part " << p << " above the floor";
        EXPECT_LT(q[1], 0.6f) << "part " << p << " down";
    }
    PartPosition(ragdoll, 1, head);
    RunFor(0.5f);
    float later[3];
    PartPosition(ragdoll, 0, later);
    EXPECT_NEAR(later[0], trunk[0], 0.02f) << "at rest";
    EXPECT_NEAR(later[1], trunk[1], 0.02f);
    EXPECT_NEAR(later[2], trunk[2], 0.02f);
    // The entity follows the trunk: 1.18 below it along the trunk's up axis.
    float position[3];
    npc->GetPosition(position);
    const float* t = ragdoll.GetPartTransform(0);
    EXPECT_NEAR(position[0], t[0] - 1.18f * t[6], 0.05f);
    EXPECT_NEAR(position[1], t[1] - 1.18f * t[7], 0.05f);
    EXPECT_EQ(npc->GetTraceClass(), kTraceClassDead);
}

// Limp bodies sleep 20 s after going limp; only the missions with index 1,
// 4 and 8 remove them then.
TEST_F(CombatTest, LimpBodiesSleepAfterTwentySecondsAndGoOnlyInTheMissionsThatRemoveThem) {
    CMissionScript missions;
    g_pMissionScript = &missions;
    struct {
        int mission;
        bool removed;
    } const cases[] = {{2, false}, {4, true}, {-2, false}, {1, true}, {8, true}};
    for (const auto& c : cases) {
        missions.SetCurrentMission(c.mission);
        CEBase* entity = Spawn("npc { name victim vis_data objects/guard.gxs health 100 }");
        ASSERT_NE(entity, nullptr);
        auto* npc = static_cast<CENPC*>(entity);
        const float at[3] = {0, 1.3f, 0}, normal[3] = {0, 0, 1};
        TDamageInfo hit = Hit(nullptr, at, 150.0f, normal);
        npc->OnDamage(&hit);
        RunFor(0.3f);
        ASSERT_TRUE(npc->TestFlags(kBodyRagdoll)) << c.mission;
        const float limp = npc->GetRagdollTime();
        RunFor(19.0f);
        EXPECT_EQ(npc->GetRagdoll().BodyCount(), 10) << c.mission << ": still limp before 20 s";
        EXPECT_FALSE(npc->IsSleeping());
        while (g_GameTime <= limp + 20.0f) Tick();
        Tick();
        const bool present = g_pGame->Entities().Find(entity) >= 0;
        EXPECT_EQ(present, !c.removed) << "mission index " << c.mission;
        if (present) {
            EXPECT_TRUE(npc->IsSleeping()) << c.mission;
            EXPECT_FALSE(npc->GetRagdoll().IsPrepared()) << "bodies given back";
            RunFor(5.5f);
            EXPECT_EQ(npc->GetRagdollTime(), -1.0f) << "the check ends 25 s after";
            g_pGame->RemoveEntity(entity);
        }
    }
    g_pMissionScript = nullptr;
}

}  // namespace
