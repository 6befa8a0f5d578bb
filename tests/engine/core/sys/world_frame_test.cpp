// The world's frame runs its steps in their order: the physical particle
// emitters move first, the shadows follow them, and the debris manager
// comes after the shadows. Each step is watched from the ones after it
// within one frame of the real CWorld::Frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host.h"
#include "core/sys/effects/debris.h"
#include "core/sys/effects/particles.h"
#include "core/sys/effects/shadow.h"
#include "core/sys/objects/object3d.h"
#include "scene_fixture.h"

namespace {

// What a step saw of the others when it ran, in the order the steps ran.
struct Sighting {
    std::string step;
    bool emitterStepped;  // the emitter has moved in this frame
    bool shadowUpdated;   // the shadow has asked for its caster's sphere in this frame
    bool debrisRan;       // the debris manager has had its frame in this frame
};

struct FrameWatch {
    const CPhysParticleEmitter* emitter = nullptr;
    bool shadowUpdated = false;
    bool debrisRan = false;
    std::vector<Sighting> seen;

    void Note(const char* step) {
        seen.push_back({step, emitter && emitter->m_LastStepFrame == g_FrameCount, shadowUpdated, debrisRan});
    }
};
FrameWatch g_Watch;

// A shadow caster whose sphere, asked for by the shadow's update, is where
// the watch looks. Its sphere is empty: the shadow draws nothing.
class WatchedCaster : public C3dObject {
public:
    void GetBoundingSphere(float sphere[4]) override {
        g_Watch.Note("shadow");
        g_Watch.shadowUpdated = true;
        for (int i = 0; i < 4; ++i) sphere[i] = 0.0f;
    }
};

// The debris manager, watched in its frame.
class WatchedDebris : public C3dTrash {
public:
    void Frame() override {
        g_Watch.Note("debris");
        g_Watch.debrisRan = true;
    }
};

class WorldFrameTest : public ks_test::SceneTest {
protected:
    void SetUp() override {
        ks_test::SceneTest::SetUp();
        if (HasFatalFailure()) return;
        StartWorld();
        savedDebris = g_pTrash;
        g_pTrash = &debris;
        g_Watch = FrameWatch();
    }
    void TearDown() override {
        g_pTrash = savedDebris;
        ks_test::SceneTest::TearDown();
    }
    C3dTrash* savedDebris = nullptr;
    WatchedDebris debris;
};

TEST_F(WorldFrameTest, EmittersMoveBeforeTheShadowsAndTheShadowsBeforeTheDebris) {
    CPhysParticleEmitter emitter;  // listed with the world
    const float at[3] = {0.0f, 1.0f, 0.0f}, up[3] = {0.0f, 1.0f, 0.0f};
    ASSERT_EQ(emitter.Start(at, up), 0);
    emitter.m_EndTime = 1e9f;  // moves in every frame of the test
    ASSERT_EQ(g_pWorld->Emitters().size(), 1u);
    g_Watch.emitter = &emitter;

    int entity = 0;  // stands for the caster's entity (no parent entity)
    WatchedCaster caster;
    caster.owner = &entity;
    caster.SetInWorld(1);
    ASSERT_NE(caster.CreateShadow(1), nullptr);  // a level the default shadow mode (1) shows

    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        ++g_FrameCount;
        g_TotalTime += g_FrameTime;
        g_Watch.shadowUpdated = g_Watch.debrisRan = false;
        g_Watch.seen.clear();
        EXPECT_EQ(g_pWorld->Frame(), 0);
        ASSERT_EQ(g_Watch.seen.size(), 2u) << "the shadow's update and the debris manager's frame, once each";
        const Sighting& shadow = g_Watch.seen[0];
        const Sighting& later = g_Watch.seen[1];
        EXPECT_EQ(shadow.step, "shadow");
        EXPECT_TRUE(shadow.emitterStepped) << "the emitters move before the shadows";
        EXPECT_FALSE(shadow.debrisRan) << "the debris manager comes after the shadows";
        EXPECT_EQ(later.step, "debris");
        EXPECT_TRUE(later.emitterStepped);
        EXPECT_TRUE(later.shadowUpdated) << "the shadows come before the debris manager";
        EXPECT_EQ(emitter.m_LastStepFrame, g_FrameCount);
    }
    caster.Destroy();
    emitter.Destroy();
}

}  // namespace
