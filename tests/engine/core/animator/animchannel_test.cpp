// The animated entity's channels: what matrix events start, blend, replace,
// queue, defer and stop, the weights faded down and given back, markers
// firing once per start, and random lists drawing by their weights. The
// entity plays on a real 3D object (the sample body) so that what the
// channels hand over is what the object plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clips.h"
#include "core/animator/animchannel.h"
#include "core/animator/animmanager.h"
#include "core/entities/animated.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "engine/core/sys/scene_fixture.h"
#include "graphics/gtanim.h"
#include "win32/engine.h"
#include "support/sample_data.h"

namespace {

// Test animations: id -> duration (seconds); the cache owns them.
struct ChannelTestAnim {
    int32_t id;
    float duration;
};
const ChannelTestAnim kChannelTestAnims[] = {{1, 1.0f}, {2, 1.0f}, {3, 0.5f}, {4, 0.5f}, {5, 1.0f},
                                             {6, 0.5f}, {7, 0.8f}, {8, 1.0f}, {9, 2.0f}};

std::string ChannelTestFile(int32_t id) { return "t/anim" + std::to_string(id) + ".anm"; }

// Channel 0, whole body unless said: the entries below by column.
//  0 replace: 1 looping, fades 0.2       1 blend: 2 once, weight 0.6, no fades
//  2 replace: 3 once, fades 0.25        3 queue: 4 once, fades 0.1
//  4 replace: 5 once exclusive, out 0.2  5 blend: 6 prolonged (flag 2)
//  6 stop channel 0                      7 nothing, to row 1
//  8 replace: 8 looping (markers)        9 replace: 9 upper body (layer 2) on channel 1, looping
// Row 1: column 0 plays 7 on channel 1, looping, back to row 0.
const char* const kChannelTestMatrix = R"(
animatrix {
    id test
    type 100
    r0 {
        2 { 0 { 1, -1, 0, 1, 0.2, 0.2 } }
        1 { 0 { 2, -1, 1, 0.6, 0, 0 } }
        2 { 0 { 3, -1, 1, 1, 0.25, 0.25 } }
        0 { 0 { 4, -1, 1, 1, 0.1, 0.1 } }
        2 { 0 { 5, -1, 1, 1, 0, 0.2, 4 } }
        1 { 0 { 6, -1, 1, 1, 0, 0, 2 } }
        5 { 0 { 1 } }
        3, 1
        2 { 0 { 8, -1, 0, 1 } }
        2 { 1 { 9, 2, 0, 1 } }
    }
    r1 { 2 { 1 { 7, -1, 0, 1 } 0 } }
}
animatrix { id test type 3 r0 { 3 } }
)";

// Counts what it was asked to do.
class CountingHandler : public CAnimMarkerHandler {
public:
    explicit CountingHandler(int* actions) : m_Actions(actions) {}
    void Action(TAnimRequest*) override { ++*m_Actions; }
    CAnimMarkerHandler* Clone() const override { return new CountingHandler(*this); }

private:
    CountingHandler(const CountingHandler&) = default;
    int* m_Actions;
};

class MarkedAnimated : public CEAnimated {
public:
    int markerActions = 0;

protected:
    void CreateMarkerHandlers() override { RegisterMarkerHandler(3, new CountingHandler(&markerActions)); }
};

class AnimChannelTest : public ks_test::SceneTest {
protected:
    void SetUp() override {
        ks_test::SceneTest::SetUp();
        if (HasFatalFailure()) return;
        StartWorld();
        g_TotalTime = 0.0f;
        g_FrameTime = 0.02f;
        manager = new CAnimManager;
        g_pAnimManager = manager;
        for (const ChannelTestAnim& a : kChannelTestAnims) {
            GtAnimAnimation* animation =
                a.id == 9 ? ks_anims::MakeHeld(a.duration, ks_anims::kUpperFirst, ks_anims::kUpperCount)
                          : ks_anims::MakeHeld(a.duration);
            ASSERT_NE(animation, nullptr);
            manager->AddAnimation(animation, ChannelTestFile(a.id).c_str());
        }
        std::vector<TAnimMatix> table;
        ASSERT_EQ(ReadAniMatrixText(kChannelTestMatrix, table), 0);
        manager->AddAnimationMatrix(std::move(table));
    }
    void TearDown() override {
        if (entity) {
            entity->Destroy();
            delete entity;
            entity = nullptr;
        }
        g_pAnimManager = nullptr;
        delete manager;
        ks_test::SceneTest::TearDown();
    }

    // The sample body as an animated entity with the test animations and matrix.
    MarkedAnimated* Make() {
        auto def = std::make_unique<TEntityDef>();
        auto* object = new C3dObject;
        GxStream* s = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, "objects/human_player.gxs");
        EXPECT_NE(s, nullptr);
        if (s) {
            EXPECT_EQ(object->Load(s), 0);
            GxStreamClose(s, nullptr);
        }
        def->object = object;
        def->health = 100;
        def->hookBone = kNoChildId;
        for (const ChannelTestAnim& a : kChannelTestAnims) def->animFiles.Set(a.id, ChannelTestFile(a.id).c_str());
        // Handler 3 fires at 0.3 s of animation 8, once per start.
        TAnimMarker marker{};
        marker.handlerId = 3;
        marker.count = 1;
        marker.times[0] = 0.3f;
        def->anims[8].markers.AddToTail(marker);
        entity = new MarkedAnimated;
        entity->OnCreate();
        EXPECT_EQ(entity->Init(def.get()), 0);
        entity->AttachAnimMatrices("test");
        entity->SwitchAnimMatrixType(3);
        return entity;
    }
    // Runs frames until the total time reaches t.
    void RunTo(float t) {
        while (g_TotalTime + 1e-4f < t) {
            g_TotalTime += g_FrameTime;
            entity->Frame();
            entity->UpdateAnimation();
        }
    }
    // The active requests of a channel by animation id.
    std::vector<int32_t> Playing(int32_t channel) {
        std::vector<int32_t> ids;
        for (TAnimPlayback* p : entity->GetChannel(channel)->Active()) ids.push_back(p->request->animIndex);
        return ids;
    }
    TAnimRequest* Request(int32_t channel, int32_t id) {
        TAnimPlayback* p = entity->GetChannel(channel)->FindActive(id);
        return p ? p->request : nullptr;
    }
    size_t ObjectSlots() { return entity->Get3DObject()->GetAnimList()->size(); }

    CAnimManager* manager = nullptr;
    MarkedAnimated* entity = nullptr;
};

using Ids = std::vector<int32_t>;

TEST_F(AnimChannelTest, ABlendWithoutFadeHoldsTheOthersDownAndGivesTheirWeightBack) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    Make();
    EXPECT_NEAR(entity->ApplyAnimEvent(0, 0, 0, 2), 1.0f, 1e-5f);  // one round of the loop
    EXPECT_EQ(Playing(0), Ids({1}));
    ASSERT_NE(Request(0, 1), nullptr);
    EXPECT_FLOAT_EQ(Request(0, 1)->weight, 1.0f);
    RunTo(0.5f);
    // Once, one second long: its length is what the event answers.
    EXPECT_NEAR(entity->ApplyAnimEvent(1, 0, 0, 2), 1.0f, 1e-5f);
    EXPECT_EQ(Playing(0), Ids({1, 2}));
    EXPECT_FLOAT_EQ(Request(0, 2)->weight, 0.6f);
    EXPECT_FLOAT_EQ(Request(0, 1)->weight, 0.4f);
    EXPECT_EQ(ObjectSlots(), 2u);
    RunTo(1.3f);
    EXPECT_FLOAT_EQ(Request(0, 1)->weight, 0.4f);
    RunTo(1.6f);  // the blend ended at 1.5
    EXPECT_EQ(Playing(0), Ids({1}));
    EXPECT_FLOAT_EQ(Request(0, 1)->weight, 1.0f);
    EXPECT_EQ(Request(0, 1)->savedWeight, -1.0f);
    EXPECT_EQ(ObjectSlots(), 1u);
}

TEST_F(AnimChannelTest, AReplaceStopsTheOthersOverItsFadeAndAQueuedOneStartsAtTheFadeOut) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    Make();
    entity->ApplyAnimEvent(0, 0, 0, 2);
    RunTo(0.1f);
    entity->ApplyAnimEvent(2, 0, 0, 2);
    EXPECT_EQ(Playing(0), Ids({1, 3}));
    EXPECT_NEAR(Request(0, 1)->endTime, 0.35f, 1e-5f);
    RunTo(0.22f);  // halfway through the fade-out
    EXPECT_NEAR(Request(0, 1)->weight, 0.5f, 0.1f);
    // Queued behind the replacement (0.1 .. 0.6, fade-out 0.25): from 0.35.
    EXPECT_NEAR(entity->ApplyAnimEvent(3, 0, 0, 2), 0.5f, 1e-5f);
    EXPECT_NEAR(Request(0, 4)->startTime, 0.35f, 1e-5f);
    RunTo(0.4f);
    EXPECT_EQ(Playing(0), Ids({3, 4}));
    RunTo(0.7f);
    EXPECT_EQ(Playing(0), Ids({4}));
    RunTo(0.9f);
    EXPECT_EQ(Playing(0), Ids());
    EXPECT_EQ(ObjectSlots(), 0u);
}

TEST_F(AnimChannelTest, AnExclusiveRequestDefersTheNextUntilItsFadeOutPoint) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    Make();
    entity->ApplyAnimEvent(4, 0, 0, 2);
    EXPECT_EQ(entity->GetChannel(0)->GetFlags() & CAnimChannel::kExclusive, CAnimChannel::kExclusive);
    RunTo(0.2f);
    // The event starts nothing; its answer is the time left of the
    // exclusive one and the length of what waits (a loop of 1 s).
    const float length = entity->ApplyAnimEvent(0, 0, 0, 2);
    EXPECT_NEAR(length, 0.8f + 1.0f, 0.05f);
    EXPECT_EQ(Playing(0), Ids({5}));
    EXPECT_EQ(entity->GetChannel(0)->Deferred().size(), 1u);
    RunTo(0.76f);
    EXPECT_EQ(Playing(0), Ids({5}));
    RunTo(0.84f);  // past 1.0 - 0.2
    EXPECT_EQ(Playing(0), Ids({5, 1}));
    EXPECT_EQ(entity->GetChannel(0)->GetFlags(), 0);
    RunTo(1.1f);
    EXPECT_EQ(Playing(0), Ids({1}));
}

TEST_F(AnimChannelTest, ProlongStopAndEmptyCellsStartNothingAndTheStateMatrixMovesTheRow) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    Make();
    entity->ApplyAnimEvent(5, 0, 0, 2);  // prolong of an animation that does not play
    EXPECT_EQ(Playing(0), Ids());
    entity->ApplyAnimEvent(0, 0, 0, 2);
    RunTo(0.1f);
    entity->ApplyAnimEvent(6, 0.2f, 0, 2);  // stop the channel with the event's fade
    EXPECT_NEAR(Request(0, 1)->endTime, 0.3f, 1e-5f);
    RunTo(0.4f);
    EXPECT_EQ(Playing(0), Ids());
    EXPECT_EQ(entity->GetRow(), 0);
    entity->ApplyAnimEvent(7, 0, 0, 2);
    EXPECT_EQ(entity->GetRow(), 1);
    EXPECT_EQ(Playing(0), Ids());
    entity->ApplyAnimEvent(0, 0, 0, 2);  // row 1: channel 1, back to row 0
    EXPECT_EQ(Playing(1), Ids({7}));
    EXPECT_EQ(entity->GetRow(), 0);
    // Columns and rows outside the matrix do nothing.
    EXPECT_EQ(entity->ApplyAnimEvent(60, 0, 0, 2), 0.0f);
    EXPECT_EQ(entity->GetRow(), 0);
    // A type no copy has keeps the current one.
    entity->SwitchAnimMatrixType(42);
    EXPECT_EQ(entity->GetHandsMatrixType(), 3);
}

// With the state matrix chosen as the current type (100) an event applies
// its cell once: one playback of each entry, a queued one right after the
// one before it.
TEST_F(AnimChannelTest, TheStateMatrixAsTheCurrentTypePlaysItsCellOnce) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    Make();
    entity->SwitchAnimMatrixType(100);
    ASSERT_EQ(entity->GetHandsMatrixType(), 100);
    entity->ApplyAnimEvent(2, 0, 0, 2);  // replace: 3 once, 0.5 s, fades 0.25
    EXPECT_EQ(Playing(0), Ids({3}));
    entity->ApplyAnimEvent(3, 0, 0, 2);  // queue: 4 once, after 3's fade-out begins
    EXPECT_EQ(Playing(0), Ids({3, 4}));
    ASSERT_NE(Request(0, 4), nullptr);
    EXPECT_NEAR(Request(0, 4)->startTime, 0.25f, 1e-5f);
    EXPECT_EQ(ObjectSlots(), 2u);
}

TEST_F(AnimChannelTest, AMarkerFiresOncePerStartAndAgainAfterEachWrap) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    Make();
    entity->ApplyAnimEvent(8, 0, 0, 2);  // animation 8 loops: 1 s
    RunTo(0.28f);
    EXPECT_EQ(entity->markerActions, 0);
    RunTo(0.34f);
    EXPECT_EQ(entity->markerActions, 1);
    RunTo(1.2f);
    EXPECT_EQ(entity->markerActions, 1);
    RunTo(1.36f);
    EXPECT_EQ(entity->markerActions, 2);
    RunTo(2.5f);
    EXPECT_EQ(entity->markerActions, 3);
}

TEST_F(AnimChannelTest, AnUpperBodyRequestPlaysOnItsSubHierarchyBesideTheWholeBody) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    Make();
    entity->ApplyAnimEvent(0, 0, 0, 2);
    entity->ApplyAnimEvent(9, 0, 0, 2);
    EXPECT_EQ(Playing(0), Ids({1}));
    EXPECT_EQ(Playing(1), Ids({9}));
    ASSERT_EQ(ObjectSlots(), 2u);
    // Both have the object's records: the twelve-bone clip fits the spine's sub-hierarchy.
    for (TAnimSlot* slot : *entity->Get3DObject()->GetAnimList()) EXPECT_NE(slot->aux, nullptr);
    RunTo(0.5f);
    EXPECT_EQ(Playing(1), Ids({9}));
}

TEST_F(AnimChannelTest, ADirectPlayHoldsOnChannelZeroAndStopsTheOtherChannels) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    Make();
    entity->ApplyAnimEvent(9, 0, 0, 2);
    EXPECT_EQ(entity->PlayAnimation(3, 0.1f), 0.0f);
    EXPECT_EQ(Playing(0), Ids({3}));
    EXPECT_EQ(Request(0, 3)->endTime, -1.0f);  // held
    RunTo(1.0f);
    EXPECT_EQ(Playing(0), Ids({3}));
    EXPECT_EQ(Playing(1), Ids());
    // An id without animation plays nothing.
    EXPECT_EQ(entity->PlayAnimation(200, 0.1f), 0.0f);
    EXPECT_EQ(Playing(0), Ids({3}));
}

// ---- random lists ----

// Draws n times as if nothing were current; the share of the first animation.
double ShareOf(TAnimEntityEntry& entry, GtAnimAnimation* a, int n) {
    int hits = 0;
    for (int i = 0; i < n; ++i) {
        entry.current = nullptr;
        if (entry.PickAnimation() == a) ++hits;
    }
    return double(hits) / n;
}

TEST_F(AnimChannelTest, ARandomListDrawsItsAnimationsByTheirWeightsWhateverItsLineEnds) {
    GtAnimAnimation* a = manager->LoadAnimationFromFile(ChannelTestFile(1).c_str());
    GtAnimAnimation* b = manager->LoadAnimationFromFile(ChannelTestFile(2).c_str());
    SetRandomState(7);
    // A of weight 1 and B of weight 3: A a quarter of the draws.
    for (const char* text : {"t/anim1.anm, 1\r\nt/anim2.anm, 3\r\n", "\"t/anim1.anm\", 1\n\"t/anim2.anm\", 3\n",
                             "t/anim1.anm,1\rt/anim2.anm,3\r"}) {
        SCOPED_TRACE(text);
        TAnimEntityEntry entry;
        CEAnimated::LoadRandomAnimList(entry, text, std::strlen(text), "list.anl", nullptr);
        ASSERT_EQ(entry.randomAnims.size(), 2u);
        EXPECT_NEAR(ShareOf(entry, a, 4000), 0.25, 0.03);
        EXPECT_NEAR(ShareOf(entry, b, 4000), 0.75, 0.03);
    }
    // While B is current, a draw of B gives A: the list does not repeat itself.
    TAnimEntityEntry entry;
    const char* text = "t/anim1.anm, 1\nt/anim2.anm, 3\n";
    CEAnimated::LoadRandomAnimList(entry, text, std::strlen(text), "list.anl", nullptr);
    entry.current = b;
    int repeats = 0;
    for (int i = 0; i < 200; ++i) {
        entry.current = b;
        if (entry.PickAnimation() == b) ++repeats;
    }
    EXPECT_EQ(repeats, 0);
}

TEST_F(AnimChannelTest, ARandomListsFailuresFallBackAndWhatItCannotUseIsSaid) {
    GtAnimAnimation* a = manager->LoadAnimationFromFile(ChannelTestFile(1).c_str());
    GtAnimAnimation* fallback = manager->LoadAnimationFromFile(ChannelTestFile(5).c_str());
    {
        TAnimEntityEntry entry;
        const char* text = "t/none1.anm, 1\nt/none2.anm, 2\n";
        testing::internal::CaptureStderr();
        CEAnimated::LoadRandomAnimList(entry, text, std::strlen(text), "list.anl", fallback);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("WARNING: couldn't attach animation:'t/none1.anm' from list 'list.anl'"), std::string::npos)
            << said;
        ASSERT_EQ(entry.randomAnims.size(), 2u);
        for (GtAnimAnimation* x : entry.randomAnims) EXPECT_EQ(x, fallback);
        EXPECT_EQ(entry.PickAnimation(), fallback);
    }
    {
        // The second line never ends: only the first animation has a weight,
        // and that is said.
        TAnimEntityEntry entry;
        const char* text = "t/anim1.anm, 1\nt/anim2.anm, 3";
        testing::internal::CaptureStderr();
        CEAnimated::LoadRandomAnimList(entry, text, std::strlen(text), "list.anl", nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("WARNING: animation list 'list.anl', line 2: the last entry's weight has no line end"),
                  std::string::npos)
            << said;
        ASSERT_EQ(entry.randomAnims.size(), 1u);
        EXPECT_NEAR(ShareOf(entry, a, 500), 1.0, 1e-9);
    }
    // A list without an entry (a damaged one) and text that is no entry are
    // said, with the line; the entity then plays its first animation.
    for (const char* text : {"", "\x89PNG\r\n\x1a\n", "t/anim1.anm 1\n\n"}) {
        SCOPED_TRACE(text);
        TAnimEntityEntry entry;
        testing::internal::CaptureStderr();
        CEAnimated::LoadRandomAnimList(entry, text, std::strlen(text), "list.anl", nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("WARNING: animation list 'list.anl' holds no entry"), std::string::npos) << said;
        EXPECT_TRUE(entry.randomAnims.empty());
    }
    {
        TAnimEntityEntry entry;
        const char* text = "t/anim1.anm, 1\n\nt/anim2.anm 3\n";
        testing::internal::CaptureStderr();
        CEAnimated::LoadRandomAnimList(entry, text, std::strlen(text), "list.anl", nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("WARNING: animation list 'list.anl', line 3: 't/anim2.anm 3' is no entry"),
                  std::string::npos)
            << said;
        EXPECT_EQ(entry.randomAnims.size(), 1u);
    }
    {
        // Weights that add up to nothing: the first animation plays.
        TAnimEntityEntry entry;
        const char* text = "t/anim1.anm, 0\nt/anim2.anm, x\n";
        testing::internal::CaptureStderr();
        CEAnimated::LoadRandomAnimList(entry, text, std::strlen(text), "list.anl", nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(entry.thresholds.empty());
        EXPECT_EQ(entry.PickAnimation(), a);
        EXPECT_NE(said.find("WARNING: animation list 'list.anl', line 2: weight 'x' is no whole number from 0 to "
                            "1000000: the entry is left out"),
                  std::string::npos)
            << said;
    }
    {
        // A weight past 32 bits (once cut to -1 or to any other int), a
        // negative one and one past a million are said with their lines and
        // their entries left out: B alone is drawn.
        GtAnimAnimation* b = manager->LoadAnimationFromFile(ChannelTestFile(2).c_str());
        TAnimEntityEntry entry;
        const char* text = "t/anim1.anm, 99999999999\nt/anim2.anm, 2\r\nt/anim1.anm, -4\nt/anim1.anm, 1000001\n";
        testing::internal::CaptureStderr();
        CEAnimated::LoadRandomAnimList(entry, text, std::strlen(text), "list.anl", nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        for (const char* line :
             {"line 1: weight '99999999999' is no whole number from 0 to 1000000",
              "line 3: weight '-4' is no whole number", "line 4: weight '1000001' is no whole number"})
            EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
        EXPECT_EQ(said.find("line 2"), std::string::npos) << said;
        ASSERT_EQ(entry.randomAnims.size(), 1u);
        EXPECT_NEAR(ShareOf(entry, b, 500), 1.0, 1e-9);
    }
}

}  // namespace
