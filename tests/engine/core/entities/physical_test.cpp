// Physical entities: body flags from the definition, health, the
// kinematic body that follows its entity, simulated crates that damage
// pushes, breaking into fragments, and the active switch.
#include <gtest/gtest.h>

#include <cmath>

#include "combat_fixture.h"
#include "rigidbody/body.h"

namespace {

using ks_test::CombatTest;

// Keys are spliced inside the entity's block after its name and model, so they may hold a nested
// block such as a fragment as well as plain keys. A failed spawn comes back as null for the test
// to assert on. The cast has no type check of its own; it relies on the text opening with
// "physical".
CEPhysical* SpawnPhysical(const std::string& keys) {
    CEBase* entity = ks_test::CombatTest::SpawnText("physical { name thing vis_data objects/crate.gxs " + keys + " }");
    return entity ? static_cast<CEPhysical*>(entity) : nullptr;
}

TEST_F(CombatTest, DefinitionKeysSetTheBodyFlags) {
    struct {
        const char* keys;
        // Masks of bits that must all be present and bits that must all be absent; 0 asks nothing
        // on that side.
        int32_t set, clear;
    } const cases[] = {
        {"", kBodyPhysical | kBodyCollide | kBodyGravity | kBodyPush, kBodyStatic | kBodySleep | kBodySimulated},
        {"phys.static 1", kBodyStatic, 0},
        {"phys.sleep 1 phys.cantpush 1 phys.push 0", kBodySleep | kBodyCantPush, kBodyPush},
        {"phys.collide 0 phys.gravity 0", 0, kBodyCollide | kBodyGravity},
        {"phys.col_data crate phys.rigid 1", kBodySimulated, 0},
    };
    for (const auto& c : cases) {
        CEPhysical* entity = SpawnPhysical(c.keys);
        ASSERT_NE(entity, nullptr) << c.keys;
        // Comparing with the whole mask demands every bit in it; a plain non-zero test would pass
        // with just one of them.
        EXPECT_EQ(entity->GetBodyFlags() & c.set, c.set) << c.keys;
        EXPECT_EQ(entity->GetBodyFlags() & c.clear, 0) << c.keys;
        // Each query answers its own bit.
        EXPECT_EQ(entity->IsStatic(), (entity->GetBodyFlags() & kBodyStatic) ? 1 : 0) << c.keys;
        EXPECT_EQ(entity->IsSleeping(), (entity->GetBodyFlags() & kBodySleep) ? 1 : 0) << c.keys;
        EXPECT_EQ(entity->Collides(), (entity->GetBodyFlags() & kBodyCollide) ? 1 : 0) << c.keys;
        EXPECT_EQ(entity->CanPush(), (entity->GetBodyFlags() & kBodyPush) ? 1 : 0) << c.keys;
        EXPECT_EQ(entity->FollowsRoot(), 0) << "no key sets 0x100: " << c.keys;
        // Set and cleared by hand, since no definition here turns this bit on; the query has to
        // follow both changes.
        entity->SetFlags(0x100);
        EXPECT_EQ(entity->FollowsRoot(), 1) << c.keys;
        entity->ClearFlags(0x100);
        EXPECT_EQ(entity->FollowsRoot(), 0) << c.keys;
        // Each case removes its entity, so the object count after the loop can come down to zero.
        g_pGame->RemoveEntity(entity);
    }
    EXPECT_EQ(g_pPhysics->GetObjectCount(), 0) << "removed entities leave the physics";
}

TEST_F(CombatTest, HealthIsCappedAndHitsOnKinematicEntitiesChangeNothing) {
    CEPhysical* entity = SpawnPhysical("health 100 phys.col_data crate origin { 2 0 2 }");
    ASSERT_NE(entity, nullptr);
    ASSERT_NE(entity->GetKinematicBody(), nullptr) << "a figure without phys.rigid: a kinematic body";
    // The definition's health of 100 is also the ceiling, so asking for 150 gives 100.
    entity->SetHealth(150.0f);
    EXPECT_EQ(entity->GetHealth(), 100.0f);
    const float at[3] = {2, 0.5f, 1.5f}, normal[3] = {0, 0, -1};
    TDamageInfo hit = Hit(nullptr, at, 40.0f, normal);
    entity->OnDamage(&hit);
    // Half a second of frames gives a push time to show in the position, which has to stay at z =
    // 2.
    RunFor(0.5f);
    float p[3];
    entity->GetPosition(p);
    EXPECT_EQ(entity->GetHealth(), 100.0f);
    EXPECT_FLOAT_EQ(p[2], 2.0f);
}

TEST_F(CombatTest, AnEntityWithoutAFigureHasNoBodyAndIsStillStepped) {
    CEPhysical* entity = SpawnPhysical("origin { 1 0 1 }");
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->GetKinematicBody(), nullptr);
    ASSERT_NE(entity->GetShapes(), nullptr);
    // Twelve floats: the position first, then three rows of rotation, so the ones sit at 3, 7 and
    // 11. The shapes are read before the first tick and hold identity although the origin is (1,
    // 0, 1).
    const float identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(entity->GetShapes()->transform[i], identity[i]);
    Tick();
    EXPECT_GT(entity->GetStepTime(), 0.0f) << "stepped";
    CEPhysical* still = SpawnPhysical("phys.static 1");
    ASSERT_NE(still, nullptr);
    Tick();
    EXPECT_EQ(still->GetStepTime(), 0.0f) << "a static entity is never stepped";
}

// A simulated crate falls onto the floor and rests; a hit pushes it
// against the hit's surface normal (k = -1000 x 0.08 x sqrt(1.2 / 20)).
TEST_F(CombatTest, ASimulatedCrateRestsOnTheFloorAndAHitPushesIt) {
    CEPhysical* crate = SpawnPhysical("phys.col_data crate phys.rigid 1 phys.mass 20 origin { 0 0.5 0 }");
    ASSERT_NE(crate, nullptr);
    ASSERT_EQ(crate->GetRagdoll().BodyCount(), 1);
    // Time to drop the half metre and settle, so that p is a resting position and the later
    // difference measures the push alone.
    RunFor(1.5f);
    float p[3];
    crate->GetPosition(p);
    EXPECT_NEAR(p[1], 0.0f, 0.05f) << "the box (1 m, standing on its origin) rests on the floor";
    // A crate has no skeleton: its root is its own frame, where it rests.
    const float* root = crate->GetRootTransform();
    // This compares addresses, not values: the call returns a pointer to the entity's own field,
    // while GetRootTransformInto below fills the caller's array.
    EXPECT_EQ(root, crate->GetBodyTransform()) << "into the body-transform field";
    EXPECT_NEAR(root[0], 0.0f, 0.05f);
    EXPECT_NEAR(root[1], 0.0f, 0.05f);
    EXPECT_NEAR(root[2], 0.0f, 0.05f);
    EXPECT_NEAR(root[7], 1.0f, 0.01f) << "upright: its up row is the world's";
    EXPECT_EQ(crate->GetBoneTransform(kBoneRoot), 0) << "no bones";
    // A hit on its -z face, whose normal is (0, 0, -1): pushed towards +z.
    const float at[3] = {0, 0.5f, -0.5f}, normal[3] = {0, 0, -1};
    TDamageInfo hit = Hit(nullptr, at, 10.0f, normal);
    // With a mass of 20 the factor above comes to about -19.6; times the normal's z of -1 that is
    // a push towards +z.
    crate->OnDamage(&hit);
    // No health key was given, so the crate starts from 50, and 50 - 10 leaves 40.
    EXPECT_FLOAT_EQ(crate->GetHealth(), 40.0f) << "a simulated entity takes the damage (of its 50)";
    RunFor(1.0f);
    float q[3];
    crate->GetPosition(q);
    EXPECT_GT(q[2] - p[2], 0.02f) << "pushed along -normal";
    EXPECT_NEAR(q[0], p[0], 0.05f);
    float moved[12];
    crate->GetRootTransformInto(moved);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(moved[i], q[i]) << "the root follows the crate";
}

TEST_F(CombatTest, ABrokenEntityLetsItsFragmentsOutWhereItStood) {
    CEPhysical* crate = SpawnPhysical(
        "phys.col_data crate phys.rigid 1 health 10 origin { 3 0 3 } "
        "fragment physical { name plank vis_data objects/crate.gxs phys.col_data crate phys.rigid 1 }");
    ASSERT_NE(crate, nullptr);
    ASSERT_EQ(crate->Fragments().Count(), 1);
    auto* plank = static_cast<CEPhysical*>(crate->Fragments()[0]);
    EXPECT_FALSE(plank->IsActive()) << "waiting for the break";
    EXPECT_TRUE(plank->IsSleeping());
    const float at[3] = {3, 0.5f, 2.5f}, normal[3] = {0, 0, -1};
    TDamageInfo hit = Hit(nullptr, at, 25.0f, normal);
    // A blow of 25 exceeds the health of 10. The break happens inside this call: the checks below
    // run without a frame in between.
    crate->OnDamage(&hit);
    EXPECT_FALSE(crate->IsActive());
    EXPECT_TRUE(plank->IsActive());
    EXPECT_FALSE(plank->IsSleeping()) << "activation clears the sleep bit";
    const float* pose = plank->GetRagdoll().GetPartTransform(0);
    ASSERT_NE(pose, nullptr);
    // The plank's definition has no origin, so the 3 and 3 can only come from the crate.
    EXPECT_NEAR(pose[0], 3.0f, 0.05f) << "placed where the crate stood";
    EXPECT_NEAR(pose[2], 3.0f, 0.05f);
}

TEST_F(CombatTest, DeactivationPutsTheBodyToSleepAndReactivationWakesItEvenWhenDefinedAsleep) {
    CEPhysical* entity = SpawnPhysical("phys.sleep 1");
    ASSERT_NE(entity, nullptr);
    EXPECT_TRUE(entity->IsSleeping());
    entity->SetActive(false);
    EXPECT_TRUE(entity->IsSleeping());
    // Waking does not go back to the definition: phys.sleep 1 holds from the spawn, but activation
    // clears the bit all the same.
    entity->SetActive(true);
    EXPECT_FALSE(entity->IsSleeping());
}

}  // namespace
