// The validation walk finds each kind of broken bookkeeping it is meant to
// catch, and passes a world that was built, stepped and partly released.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim_test_support.h"
#include "simulation/validate.h"

using namespace rigidbody;

namespace {

using phys_test::SimFixture;

class Validate : public SimFixture {
protected:
    // Two jointed boxes on an animated floor, stepped a few times.
    void BuildWorld() {
        floor = AnimatedBox(PhysVec(0, -0.5f, 0), PhysVec(10, 1, 10));
        a = RigidBox(PhysVec(0, 1, 0), PhysVec(1, 1, 1));
        b = RigidBox(PhysVec(1.2f, 1, 0), PhysVec(1, 1, 1));
        ASSERT_TRUE(floor && a && b);
        joint = sim->NewConstraint(a, b);
        ASSERT_NE(joint, nullptr);
        joint->PlaceInWorld(PhysIdentityMatrix());
        ASSERT_TRUE(joint->SetEnabled(1));
        for (int i = 0; i < 5; ++i) sim->RunSteps(0.01f, 1, nullptr);
    }
    AnimatedRecord* floor = nullptr;
    RigidRecord* a = nullptr;
    RigidRecord* b = nullptr;
    ConstraintRecord* joint = nullptr;
};

TEST_F(Validate, HealthyWorldPassesThroughItsLife) {
    EXPECT_EQ(CheckSimulation(sim), nullptr);
    BuildWorld();
    EXPECT_EQ(CheckSimulation(sim), nullptr);
    a->SetActiveState(0, nullptr);
    EXPECT_EQ(CheckSimulation(sim), nullptr);
    sim->ReleaseConstraint(joint);
    EXPECT_EQ(CheckSimulation(sim), nullptr);
    sim->ReleaseBody(a);
    sim->ReleaseBody(floor);
    EXPECT_EQ(CheckSimulation(sim), nullptr);
}

// Each case breaks one link or count, expects the walk to name it, and mends
// it again so that the fixture tears down cleanly.
TEST_F(Validate, EachBrokenInvariantIsReported) {
    BuildWorld();
    struct Case {
        const char* name;
        const char* expected;  // part of the fault text
        std::function<void()> breakIt;
        std::function<void()> mend;
    };
    const Case cases[] = {
        {"free count", "pool: free and used counts", [this] { ++sim->geometryPool.freeCount; },
         [this] { --sim->geometryPool.freeCount; }},
        {"free element in use", "pool: free list holds an element in use",
         [this] { sim->constraintPool.freeHead->pool.inUse = 1; },
         [this] { sim->constraintPool.freeHead->pool.inUse = 0; }},
        {"body list back link", "back link does not match", [this] { b->pool.prev = nullptr; },
         [this] { b->pool.prev = a; }},
        {"active flag", "active flag does not match", [this] { a->active = 0; }, [this] { a->active = 1; }},
        {"body list count", "list: ", [this] { ++sim->activeRigid.count; }, [this] { --sim->activeRigid.count; }},
        {"geometry count", "geometry list", [this] { ++a->bounds.count; }, [this] { --a->bounds.count; }},
        {"attachment body", "attachment names another body", [this] { joint->attachA.body = b; },
         [this] { joint->attachA.body = a; }},
        {"set link", "tail is not the last", [this] { a->setNext = nullptr; }, [this] { a->setNext = b; }},
        {"set member", "points at another set", [this] { b->constraintSet = nullptr; },
         [this] { b->constraintSet = a->constraintSet; }},
    };
    ASSERT_EQ(a->pool.next, b);  // the fixture's order: a then b in the active list
    ASSERT_EQ(a->setNext, b);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CheckSimulation(sim), nullptr);
        c.breakIt();
        const char* fault = CheckSimulation(sim);
        ASSERT_NE(fault, nullptr);
        EXPECT_NE(std::string(fault).find(c.expected), std::string::npos) << fault;
        c.mend();
    }
    EXPECT_EQ(CheckSimulation(sim), nullptr);
}

}  // namespace
