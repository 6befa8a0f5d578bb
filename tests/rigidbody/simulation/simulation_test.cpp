// Creating a simulation: defaults, materials, the response table and callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "constraints/constraint_record.h"
#include "support/game_capacities.h"
#include "sim_test_support.h"

using namespace rigidbody;

namespace {

using phys_test::LoggedMessages;
using phys_test::SimFixture;

// Checks the values a simulation has straight after creation, then the gravity edge cases. It
// creates and destroys its simulations by hand, because the fixture sets a log level and callback
// that would hide the default level of 0.
TEST(PhysicsSimulationCreate, DefaultsAndGravity) {
    SimulationCapacities defaults;
    const int32_t expected[12] = {50, 50, 50, 50, 1225, 50, 100, 100, 2000, 100, 200, -1};
    // Reads the capacities as a plain array starting at rigidBodiesCount, so the twelve fields
    // must stay adjacent int32_t members in this order. Inserting or moving one fails the test
    // even when no default has changed.
    const int32_t* fields = &defaults.rigidBodiesCount;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(fields[i], expected[i]) << "field " << i;

    PhysVector g = PhysVec(0, -9, 0);
    Simulation* sim = Simulation::Create(&defaults, nullptr, &g);
    ASSERT_NE(sim, nullptr);
    // Gravity (0, -9, 0) has length 9, so its direction is (0, -1, 0), and the expected
    // restGravity of 2.7 is three tenths of that length.
    EXPECT_FLOAT_EQ(sim->gravityDirection.y, -1.0f);
    EXPECT_FLOAT_EQ(sim->restGravity, 2.7f);
    EXPECT_EQ(sim->logLevel, 0);
    EXPECT_EQ(sim->stepCounter, 0u);
    float f, r, t;
    // Material 255 is filled in by creation itself, and it is also the highest index the table
    // accepts.
    ASSERT_TRUE(sim->LookupMaterial(255, &f, &r, &t));
    EXPECT_FLOAT_EQ(f, 0.5f);
    EXPECT_FLOAT_EQ(r, 0.4f);
    EXPECT_FLOAT_EQ(t, 1.0f);
    EXPECT_EQ(sim->ResponseTable()->Lookup(63, 0), 1);
    EXPECT_EQ(sim->ResponseTable()->Lookup(-1, 5), 1);
    Simulation::Destroy(sim);

    // Gravity shorter than 0.001 has no direction; null gravity is zero.
    PhysVector tiny = PhysVec(0.0005f, 0, 0);
    sim = Simulation::Create(&defaults, nullptr, &tiny);
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->gravityDirection.x, 0.0f);
    Simulation::Destroy(sim);
    sim = Simulation::Create(&defaults, nullptr, nullptr);
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->gravity.y, 0.0f);
    Simulation::Destroy(sim);
    // Destroying null must do nothing. The fixture depends on this too, since its first Create
    // destroys a simulation pointer that is still null.
    Simulation::Destroy(nullptr);
}

// DefineMaterial takes two values and leaves the third at 0, while StoreMaterial sets all three.
// Both refuse an index outside 0..255 by returning false.
TEST_F(SimFixture, MaterialsStoreAndRefuseOutOfRange) {
    EXPECT_TRUE(sim->DefineMaterial(3, 0.7f, 0.1f));
    // The outputs start at -1, a value no material here holds, so a lookup that returned true
    // without writing them would show.
    float f = -1, r = -1, t = -1;
    ASSERT_TRUE(sim->LookupMaterial(3, &f, &r, &t));
    EXPECT_FLOAT_EQ(f, 0.7f);
    EXPECT_FLOAT_EQ(r, 0.1f);
    EXPECT_FLOAT_EQ(t, 0.0f);
    EXPECT_TRUE(sim->StoreMaterial(4, 1, 2, 3));
    ASSERT_TRUE(sim->LookupMaterial(4, &f, &r, &t));
    EXPECT_FLOAT_EQ(t, 3.0f);
    for (int32_t bad : {-1, 256, 100000}) {
        EXPECT_FALSE(sim->DefineMaterial(bad, 9, 9));
        EXPECT_FALSE(sim->StoreMaterial(bad, 9, 9, 9));
        EXPECT_FALSE(sim->LookupMaterial(bad, &f, &r, &t));
    }
    // The refused writes must not land in a neighbouring slot. An index of -1 cut down to a byte
    // would be 255, and its friction would then read 9 instead of 0.5.
    ASSERT_TRUE(sim->LookupMaterial(255, &f, &r, &t));
    EXPECT_FLOAT_EQ(f, 0.5f);
}

TEST_F(SimFixture, ResponseTableAssignsOneDirectionOnly) {
    ResponseTableRecord* t = sim->ResponseTable();
    // Assign returns the index of the entry it wrote, row times 64 plus column: (2, 5) gives 133.
    EXPECT_EQ(t->Assign(2, 5, 3), 2 * 64 + 5);
    EXPECT_EQ(t->Lookup(2, 5), 3);
    EXPECT_EQ(t->Lookup(5, 2), 1);  // never mirrored
    // With -1 on either side the other class alone picks the entry, so (-1, 7) gives 7 and (9, -1)
    // gives 9. Lookups with -1 therefore read the same in both orders, unlike those between two
    // ordinary classes.
    EXPECT_EQ(t->Assign(-1, 7, 0), 7);
    EXPECT_EQ(t->Assign(9, -1, 2), 9);
    EXPECT_EQ(t->Lookup(-1, 7), 0);
    EXPECT_EQ(t->Lookup(7, -1), 0);
    EXPECT_EQ(t->Lookup(9, -1), 2);
    EXPECT_EQ(t->Lookup(-1, -1), 0);
    // The pair (-1, -1) answers 0 whatever is assigned to it. The last check of the test shows
    // that neither this call nor the refused ones changed entry (0, 0).
    t->Assign(-1, -1, 3);
    EXPECT_EQ(t->Lookup(-1, -1), 0);
    // Classes outside -1..63 are refused and never index the table.
    for (int32_t bad : {-2, 64, 1000}) {
        EXPECT_EQ(t->Assign(bad, 0, 0), -1);
        EXPECT_EQ(t->Assign(0, bad, 0), -1);
        EXPECT_EQ(t->Lookup(bad, 0), 0);
    }
    EXPECT_EQ(t->Lookup(0, 0), 1);
}

TEST_F(SimFixture, CollisionReportCallbackReturnsPrevious) {
    auto first = [](CollisionReport*) {};
    auto second = [](CollisionReport*) {};
    EXPECT_EQ(sim->SetCollisionReportCallback(first), nullptr);
    // EXPECT_EQ does not convert its arguments, so the lambda is cast to the function pointer type
    // that the setter returns.
    EXPECT_EQ(sim->SetCollisionReportCallback(second), static_cast<CollisionReportCallback>(first));
}

// Every pool that has a message reports exhaustion with it (and a null result).
TEST_F(SimFixture, ExhaustedPoolsReportTheirMessages) {
    SimulationCapacities caps = phys_test::SmallCapacities();
    caps.rigidBodiesCount = 1;
    caps.rigidParticleCount = 1;
    caps.geometriesCount = 1;
    caps.constraintsCount = 1;
    Create(caps, nullptr);

    RigidRecord* a = sim->NewRigidBody();
    ASSERT_NE(a, nullptr);
    LoggedMessages().clear();
    EXPECT_EQ(sim->NewRigidBody(), nullptr);
    // This succeeds although the rigid body pool is already full: bodies asked for with true are
    // counted against rigidParticleCount, as the second message shows.
    RigidRecord* p = sim->NewBodyFromPool(true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sim->NewBodyFromPool(true), nullptr);
    ASSERT_NE(a->AttachNewGeometry(), nullptr);
    EXPECT_EQ(a->AttachNewGeometry(), nullptr);
    ASSERT_NE(sim->NewConstraint(a, p), nullptr);
    EXPECT_EQ(sim->NewConstraint(a, p), nullptr);
    const std::vector<std::string> expected = {
        "Run out of RigidBodies. Increase 'rigidBodiesCount'.\n",
        "Run out of RigidBodies. Increase 'rigidParticleCount'.\n",
        "Run out of Geometries. Increase 'geometriesCount'.\n",
        "Run out of Constraints. Increase 'constraintsCount'.\n",
    };
    // Comparing the whole list checks the order as well, and that the successful calls in between
    // logged nothing.
    EXPECT_EQ(LoggedMessages(), expected);
    EXPECT_STREQ(Simulation::MessageBuffer(), expected.back().c_str());
}

TEST_F(SimFixture, ExhaustedConstraintSetPoolReportsOnEnable) {
    SimulationCapacities caps = phys_test::SmallCapacities();
    caps.constraintSetsCount = 1;
    Create(caps, nullptr);
    RigidRecord* b[4];
    for (auto& e : b) e = sim->NewRigidBody();
    // Creating a constraint takes no set; enabling it does. The two pairs share no body, so they
    // cannot join one set, and the second SetEnabled finds the pool of one empty.
    ConstraintRecord* first = sim->NewConstraint(b[0], b[1]);
    ConstraintRecord* second = sim->NewConstraint(b[2], b[3]);
    ASSERT_TRUE(first && second);
    LoggedMessages().clear();
    EXPECT_TRUE(first->SetEnabled(1));
    EXPECT_TRUE(LoggedMessages().empty());
    EXPECT_FALSE(second->SetEnabled(1));
    EXPECT_EQ(LoggedMessages(),
              (std::vector<std::string>{"Run out of Constraint Sets. Increase 'constraintSetsCount'.\n"}));
}

TEST_F(SimFixture, ReleasingAJointedGroupReturnsEverything) {
    SimulationCapacities caps = phys_test::SmallCapacities();
    caps.constraintSetsCount = 1;
    Create(caps, nullptr);
    // With room for a single set, one that leaked in any round would make SetEnabled fail in the
    // next. Rounds 0, 2 and 4 release the joint ab first; rounds 1 and 3 leave it to go with body
    // a.
    for (int round = 0; round < 5; ++round) {
        RigidRecord* a = sim->NewRigidBody();
        RigidRecord* b = sim->NewRigidBody();
        AnimatedRecord* n = sim->NewAnimatedBody();
        ConstraintRecord* ab = sim->NewConstraint(a, b);
        ConstraintRecord* bn = sim->NewConstraint(b, n);
        ASSERT_TRUE(ab && bn);
        ASSERT_TRUE(ab->SetEnabled(1)) << "round " << round;
        EXPECT_EQ(sim->constraintSetPool.usedCount, 1);
        if (round % 2 == 0) sim->ReleaseConstraint(ab);  // joints first, or with their bodies
        sim->ReleaseBody(a);
        sim->ReleaseBody(b);  // takes bn with it
        // The animated body outlives bn here, so releasing b must also unhook the joint from the
        // body at its other end.
        EXPECT_EQ(n->attachmentCount, 0);
        sim->ReleaseBody(n);
        EXPECT_EQ(sim->constraintPool.usedCount, 0);
        EXPECT_EQ(sim->constraintSetPool.usedCount, 0) << "round " << round;
    }
    EXPECT_TRUE(LoggedMessages().empty());
}

TEST_F(SimFixture, SilentPoolsAndLogLevelZero) {
    SimulationCapacities caps = phys_test::SmallCapacities();
    caps.animatedBodyPoolCount = 0;
    caps.rigidBodiesCount = 0;
    Create(caps, nullptr);
    LoggedMessages().clear();
    EXPECT_EQ(sim->NewAnimatedBody(), nullptr);  // fails without a message
    EXPECT_TRUE(LoggedMessages().empty());
    sim->SetLogLevel(0);
    EXPECT_EQ(sim->NewRigidBody(), nullptr);  // message not delivered at level 0
    EXPECT_TRUE(LoggedMessages().empty());
    sim->SetLogLevel(1);
    // A missing callback must be tolerated at level 1 as well: the pool still returns null, and
    // the message goes nowhere.
    sim->SetLogCallback(nullptr);
    EXPECT_EQ(sim->NewRigidBody(), nullptr);
    EXPECT_TRUE(LoggedMessages().empty());
    EXPECT_EQ(sim->NewConstraint(nullptr, nullptr), nullptr);
}

// An allocator that refuses the n-th block and counts what is still out.
class FailingAllocator : public PhysicsAllocator {
public:
    // failAt counts from 0. With -1 no call matches, so nothing is refused and the allocator only
    // counts.
    explicit FailingAllocator(int failAt) : failAt_(failAt) {}
    void* Allocate(size_t size, uint32_t flags) override {
        // The counter also advances on the refused call, so exactly one block is refused and later
        // requests succeed. Creation must therefore notice the failure itself and not rely on the
        // next request failing too.
        if (calls_++ == failAt_) return nullptr;
        ++live;
        return heap_.Allocate(size, flags);
    }
    void Release(void* block) override {
        // Releasing null is not counted, because no Allocate raised live for it.
        if (block) --live;
        heap_.Release(block);
    }
    int calls() const { return calls_; }
    int live = 0;

private:
    int failAt_;
    int calls_ = 0;
    MallocPhysicsAllocator heap_;
};

TEST(PhysicsSimulationCreate, RefusedBlockGivesNullAndReleasesEverything) {
    SimulationCapacities caps = phys_test::SmallCapacities();
    FailingAllocator counter(-1);
    Simulation* sim = Simulation::Create(&caps, &counter, nullptr);
    ASSERT_NE(sim, nullptr);
    // The first run learns how many blocks a creation asks for, and the loop then refuses each of
    // them in turn. This works because equal capacities lead to the same sequence of requests.
    const int blocks = counter.calls();
    Simulation::Destroy(sim);
    EXPECT_EQ(counter.live, 0);
    // Guards the loop below, which would pass without testing anything if creation stopped using
    // the allocator.
    ASSERT_GT(blocks, 10);
    for (int failAt = 0; failAt < blocks; ++failAt) {
        FailingAllocator alloc(failAt);
        EXPECT_EQ(Simulation::Create(&caps, &alloc, nullptr), nullptr) << "block " << failAt;
        EXPECT_EQ(alloc.live, 0) << "block " << failAt;
    }
}

TEST(PhysicsSimulationCreate, GameCapacitiesCreateASimulation) {
    const SimulationCapacities caps = phys_test::GameCapacities();
    MallocPhysicsAllocator alloc;
    PhysVector g = PhysVec(0, -9, 0);
    Simulation* sim = Simulation::Create(&caps, &alloc, &g);
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->rigidBodyPool.capacity, 800);
    EXPECT_EQ(sim->animatedBodyPool.capacity, 500);
    // A capacity of 0 is valid: the pool is simply empty, and creation still succeeds.
    EXPECT_EQ(sim->particlePool.capacity, 0);
    EXPECT_EQ(sim->geometryPool.capacity, 1300);
    std::printf("game capacities: %llu bytes through the allocator, %zu bytes of simulation object\n",
                static_cast<unsigned long long>(alloc.BytesAllocated()), sizeof(Simulation));
    // Puts the byte count into the test report as well, so that memory use can be followed without
    // reading the console output.
    RecordProperty("allocator_bytes", std::to_string(alloc.BytesAllocated()));
    Simulation::Destroy(sim);
}

}  // namespace
