// Step timings: last-call and averaging modes, and the built-in clock.
#include <gtest/gtest.h>

#include <cstring>

#include "../simulation/floor_support.h"
#include "../simulation/sim_test_support.h"
#include "rigidbody/timings.h"
#include "timings/step_timer.h"

using namespace rigidbody;

namespace {

using phys_test::Floor;
using phys_test::SimFixture;

// A clock that advances 10 ticks at every read, 1000 ticks a second; the
// terrain query pushes it further to simulate a slow query.
uint64_t g_ticks = 0;
uint64_t g_queryTicks = 0;
uint64_t ReadTicks(void*) { return g_ticks += 10; }
uint64_t Rate(void*) { return 1000; }

void SlowFetch(const PhysVector* a, const PhysVector* b, int32_t** i, TerrainTriangle** t, PhysVector** v, int32_t* ni,
               int32_t* nt, SimBody* body) {
    g_ticks += g_queryTicks;
    Floor::Fetch(a, b, i, t, v, ni, nt, body);
}

class TimingsFixture : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        StepClock clock;
        clock.readTicks = ReadTicks;
        clock.ticksPerSecond = Rate;
        SetStepClock(&clock);
        g_ticks = 0;
        g_queryTicks = 0;
    }
    void TearDown() override {
        SetStepClock(nullptr);
        SimFixture::TearDown();
    }
};

TEST_F(TimingsFixture, LastCallModeSharesTimeBetweenStepAndTerrain) {
    RigidBox(PhysVec(0, 5, 0), PhysVec(1, 1, 1));
    StepTimings t;
    t.mode = 1;
    sim->RunSteps(0.01f, 1, &t);
    // No terrain query: everything is the sub-step's own work.
    EXPECT_GT(t.results[0], 0.0f);
    EXPECT_FLOAT_EQ(t.results[9], 100.0f);
    EXPECT_FLOAT_EQ(t.results[7], 0.0f);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(t.results[i], 0.0f);
    EXPECT_EQ(t.results[8], 0.0f);
    const float oneSubStep = t.results[0];

    // Sub-steps add their durations, not their running times.
    sim->RunSteps(0.03f, 3, &t);
    EXPECT_NEAR(t.results[0], 3.0f * oneSubStep, 1e-6f);

    // A slow terrain query takes its share.
    sim->SetTerrainFetchCallback(SlowFetch);
    g_queryTicks = 990;
    sim->RunSteps(0.01f, 1, &t);
    EXPECT_NEAR(t.results[7] + t.results[9], 100.0f, 1e-3f);
    EXPECT_GT(t.results[7], 90.0f);
    EXPECT_GE(t.results[0], 1.0f);
}

TEST_F(TimingsFixture, AveragingModeKeepsTheMeanAndSkipsHugeTotals) {
    RigidBox(PhysVec(0, 5, 0), PhysVec(1, 1, 1));
    sim->SetTerrainFetchCallback(SlowFetch);
    StepTimings t;
    t.mode = 0;
    StepTimings single;
    single.mode = 1;
    float totals[2], terrainShares[2];
    for (int k = 0; k < 2; ++k) {
        g_queryTicks = k == 0 ? 0 : 3000;
        uint64_t start = g_ticks;
        sim->RunSteps(0.01f, 1, &single);
        totals[k] = single.results[0];
        terrainShares[k] = single.results[7];
        g_ticks = start;  // replay the same call into the averaging record
        sim->RunSteps(0.01f, 1, &t);
    }
    EXPECT_EQ(t.count, 2);
    EXPECT_NEAR(t.results[0], (totals[0] + totals[1]) / 2, 1e-5f);
    EXPECT_NEAR(t.results[7], (terrainShares[0] + terrainShares[1]) / 2, 1e-3f);
    EXPECT_NEAR(t.accumulators[0], totals[0] + totals[1], 1e-5f);

    // A call of 100 s or more is left out of the average; its results stay 0.
    g_queryTicks = 200000;
    sim->RunSteps(0.01f, 1, &t);
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.results[0], 0.0f);

    // A call without a record leaves an earlier record alone.
    StepTimings copy = t;
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_EQ(std::memcmp(&copy, &t, sizeof(t)), 0);
}

TEST(StepClockBuiltIn, CalibratedCounterAdvances) {
    SetStepClock(nullptr);
    SimulationCapacities caps;
    Simulation* sim = Simulation::Create(&caps, nullptr, nullptr);
    ASSERT_NE(sim, nullptr);
    StepTimings t;
    t.mode = 1;
    RigidRecord* b = sim->NewRigidBody();
    b->AttachNewGeometry();
    b->RefreshBounds();
    sim->RunSteps(0.01f, 1, &t);
    EXPECT_GT(t.results[0], 0.0f);
    EXPECT_LT(t.results[0], 1.0f);
    Simulation::Destroy(sim);
}

}  // namespace
