// Helpers shared by the physics library's tests: a simulation owned by a
// fixture, a log callback that records messages, and boxes placed by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulation/simulation_record.h"

using namespace rigidbody;

namespace phys_test {

// Messages delivered through the log callback.
inline std::vector<std::string>& LoggedMessages() {
    static std::vector<std::string> messages;
    return messages;
}

inline int32_t RecordLog(const char* message) {
    LoggedMessages().push_back(message);
    return 7;
}

// Small capacities so that exhaustion is quick to reach.
inline SimulationCapacities SmallCapacities() {
    SimulationCapacities c;
    c.rigidBodiesCount = 8;
    c.animatedBodyPoolCount = 4;
    c.rigidParticleCount = 4;
    c.geometriesCount = 32;
    c.overlapPairBufferCount = 200;
    c.constraintsCount = 4;
    c.constraintSetsCount = 4;
    return c;
}

// A simulation with a recording log callback at level 1.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        LoggedMessages().clear();
        Create(SmallCapacities(), nullptr);
    }
    void TearDown() override { Simulation::Destroy(sim); }

    // Replaces the simulation (arguments are copied first: they may live in the old one).
    void Create(SimulationCapacities caps, const PhysVector* gravity) {
        PhysVector g = gravity ? *gravity : PhysVector();
        Simulation::Destroy(sim);
        sim = Simulation::Create(&caps, nullptr, gravity ? &g : nullptr);
        ASSERT_NE(sim, nullptr);
        sim->SetLogCallback(RecordLog);
        sim->SetLogLevel(1);
    }

    // Replaces the simulation with one of the small capacities under the
    // gravity (0, -9, 0) the falling and resting tests use.
    void CreateUnderGravity() {
        const PhysVector g = PhysVec(0, -9, 0);
        Create(SmallCapacities(), &g);
    }

    // Sets the step length the solver reads, as a step of length h would,
    // for tests that call the solver's parts without running a step.
    void FixStepLength(float h) {
        sim->stepLength = h;
        sim->inverseStepLength = 1.0f / h;
    }

    // A rigid body with one box geometry of full sides s at position p.
    RigidRecord* RigidBox(const PhysVector& p, const PhysVector& s) {
        RigidRecord* b = sim->NewRigidBody();
        if (!b) return nullptr;
        GeometryRecord* g = b->AttachNewGeometry();
        if (!g) return b;
        g->MakeBox(s.x, s.y, s.z);
        b->RefreshBounds();
        b->MoveTo(p);
        return b;
    }

    // An animated body with one box geometry of full sides s at position p.
    AnimatedRecord* AnimatedBox(const PhysVector& p, const PhysVector& s) {
        AnimatedRecord* b = sim->NewAnimatedBody();
        if (!b) return nullptr;
        GeometryRecord* g = b->AttachNewGeometry();
        g->MakeBox(s.x, s.y, s.z);
        b->RefreshBounds();
        PhysMatrix t = PhysIdentityMatrix();
        t.row[3] = PhysVec(p.x, p.y, p.z, 1.0f);
        b->SetTransform(t);
        return b;
    }

    Simulation* sim = nullptr;
};

// The simulation fixture under gravity (0, -9, 0) from the start.
class GravityFixture : public SimFixture {
protected:
    void SetUp() override {
        LoggedMessages().clear();
        CreateUnderGravity();
    }
};

}  // namespace phys_test
