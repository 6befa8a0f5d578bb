// The bone controller: requests stepped per axis toward their targets at
// the rate their time gives, the aim throttled and clamped.
#include <gtest/gtest.h>

#include <vector>

#include "core/animator/bonecontrol.h"
#include "core/entities/base.h"
#include "core/sys/objects/object3d.h"
#include "engine/core/sys/scene_fixture.h"
#include "win32/engine.h"

namespace {

// A placeholder object that records the bone requests handed to it.
struct BoneRecorder : CWorldObject {
    struct Call {
        int32_t bone;
        float a, b, c;
    };
    std::vector<Call> calls;
    void QueueBoneRequest1(int32_t bone, float a, float b, float c) override { calls.push_back({bone, a, b, c}); }
};

struct Owner : CEBase {
    explicit Owner(I3dObject* object) { m_p3dObject = object; }
    ~Owner() override { m_p3dObject = nullptr; }
};

class BoneControllerTest : public ks_test::SceneTest {
protected:
    void SetUp() override {
        ks_test::SceneTest::SetUp();
        g_TotalTime = 0.0f;
        g_FrameTime = 0.1f;
        controller.Init(&owner);
        controller.Reset();
    }
    void TearDown() override {
        controller.Clear();
        ks_test::SceneTest::TearDown();
    }
    void Frame() {
        g_TotalTime += g_FrameTime;
        controller.Update();
    }
    BoneRecorder object;
    Owner owner{&object};
    CBoneController controller;
};

TEST(BoneControllerKinds, EachKindHandsToItsBoneRequest) {
    const int32_t expected[][2] = {{1, 112}, {2, 112}, {3, 444}, {4, 122}, {5, 211}, {6, 121}, {0, 111}, {7, 111}};
    for (const auto& e : expected) EXPECT_EQ(CBoneController::BoneRequestId(e[0]), e[1]) << e[0];
}

// Axis steps by hand: (current, target, rate x dt) -> (new current, reached).
TEST(BoneControllerKinds, AnAxisStepsTowardItsTargetFromEitherSide) {
    struct Case {
        float current, target, rate, expected;
        bool reached;
    } cases[] = {
        {0.0f, 10.0f, 40.0f, 4.0f, false},                                         // up toward a positive target
        {8.0f, 10.0f, 40.0f, 10.0f, true},                                         // passes it: snapped
        {0.0f, -10.0f, 40.0f, -4.0f, false},                                       // down toward a negative target
        {-8.0f, -10.0f, 40.0f, -10.0f, true}, {-6.0f, 0.0f, 40.0f, -2.0f, false},  // up toward zero
        {2.0f, 0.0f, 40.0f, 0.0f, true},                                           // down past zero
        {9.995f, 10.0f, 0.0f, 10.0f, true},                                        // within 0.01: there
    };
    for (const Case& c : cases) {
        float current = c.current;
        EXPECT_EQ(CBoneController::StepAxis(current, c.target, c.rate, 0.1f), c.reached)
            << c.current << "->" << c.target;
        EXPECT_NEAR(current, c.expected, 1e-5f) << c.current << "->" << c.target;
    }
}

// A request reaches its target in its time: 30 degrees in 0.5 s at 0.1 s a
// frame is 6 degrees a frame, 30 on the fifth frame (not past it), so the
// sixth frame finds it within 0.01 and finishes it, handing 30 once more.
TEST_F(BoneControllerTest, ARequestReachesItsTargetInItsTimeAndIsRevivedByTheNext) {
    const float angles[3] = {0.0f, 30.0f, -10.0f};
    controller.SetRequest(2, 0.5f, angles);
    ASSERT_EQ(controller.Requests().size(), 1u);
    for (int i = 0; i < 5; ++i) Frame();
    ASSERT_EQ(object.calls.size(), 5u);
    EXPECT_EQ(object.calls[0].bone, 112);
    EXPECT_NEAR(object.calls[0].b, 6.0f, 1e-4f);
    EXPECT_NEAR(object.calls[0].c, -2.0f, 1e-4f);
    EXPECT_NEAR(object.calls[3].b, 24.0f, 1e-4f);
    EXPECT_NEAR(object.calls[4].b, 30.0f, 1e-4f);
    EXPECT_NEAR(object.calls[4].c, -10.0f, 1e-4f);
    Frame();
    EXPECT_EQ(controller.Requests()[0]->finished, 1);
    ASSERT_EQ(object.calls.size(), 6u);
    EXPECT_EQ(object.calls[5].b, 30.0f);
    EXPECT_EQ(object.calls[5].c, -10.0f);
    Frame();
    EXPECT_EQ(object.calls.size(), 6u) << "a finished request hands nothing";

    // Back to zero on that axis: its rate comes from the current angle.
    const float back[3] = {0.0f, 0.0f, -10.0f};
    controller.SetRequest(2, 1.0f, back);
    EXPECT_EQ(controller.Requests().size(), 1u) << "the kind's request is reused";
    EXPECT_NEAR(controller.Requests()[0]->rate[1], 30.0f, 1e-4f);
    Frame();
    EXPECT_NEAR(object.calls.back().b, 27.0f, 1e-4f);
}

TEST_F(BoneControllerTest, AimAtClampsThePitchAndChangesTheTargetOncePerInterval) {
    // Straight down 60 degrees (y = -sin 60) pitches 60 down: clamped to 20;
    // 60 up to -45.
    const float down[3] = {0.0f, -0.8660254f, 0.5f};
    const float up[3] = {0.0f, 0.8660254f, 0.5f};
    controller.AimAt(down, 0.2f);
    EXPECT_FLOAT_EQ(controller.AimAngles()[1], 20.0f);
    EXPECT_NEAR(controller.NextAimTime(), 0.2f, 1e-6f);
    // Called every frame of 0.1 s: the new direction is taken at 0.2 s only.
    Frame();  // 0.1
    controller.AimAt(up, 0.2f);
    EXPECT_FLOAT_EQ(controller.AimAngles()[1], 20.0f);
    Frame();  // 0.2
    controller.AimAt(up, 0.2f);
    EXPECT_FLOAT_EQ(controller.AimAngles()[1], -45.0f);
    EXPECT_EQ(controller.Requests().size(), 1u);
}

TEST_F(BoneControllerTest, SetAimAnglesWithoutTimeSnapsTheAimBoneAtOnce) {
    controller.SetAimAngles(0.0f, 15.0f, 0.5f);
    Frame();
    controller.SetAimAngles(0.0f, 0.0f, 0.0f);
    ASSERT_FALSE(object.calls.empty());
    EXPECT_EQ(object.calls.back().bone, 112);
    EXPECT_EQ(object.calls.back().b, 0.0f);
    EXPECT_EQ(controller.Requests()[0]->finished, 1);
    EXPECT_EQ(controller.Requests()[0]->current[1], 0.0f);
    // Without an owner nothing is asked.
    CBoneController alone;
    alone.SetAimAngles(0.0f, 10.0f, 0.0f);
    EXPECT_TRUE(alone.Requests().empty());
}

}  // namespace
