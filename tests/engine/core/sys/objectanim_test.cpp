// The animation layer of 3D objects: weighted slots, sub-hierarchies, slot
// times and fades, events, bone requests and the single base animation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/sys/objects/object3d.h"
#include "graphics/gpclump.h"
#include "graphics/gphanim.h"
#include "graphics/gtanim.h"
#include "scene_fixture.h"
#include "win32/engine.h"

using ks_test::SceneTest;

namespace {

// root 10 -> spine 11 -> arm 12 -> hand 13 (a chain).
const int32_t kFlags[4] = {0, 0, 0, gpHANIMPOPPARENTMATRIX};
const int32_t kIDs[4] = {10, 11, 12, 13};

GtQuaternion RotZ(float degrees) {
    float h = degrees * 0.5f * 0.017453292f;
    return {0.0f, 0.0f, std::sin(h), std::cos(h)};
}

// An animation holding one pose on every node for its whole duration.
GtAnimAnimation* Still(int32_t nodes, GtQuaternion q, GxV3d t, float duration) {
    GtAnimAnimation* a = GtAnimAnimationNew(gpHANIMKEYFRAMETYPEID, 2 * nodes, 0, duration);
    auto* keys = static_cast<GpHAnimQuatKeyFrame*>(a->pFrames);
    for (int32_t i = 0; i < 2 * nodes; ++i) {
        keys[i].time = i < nodes ? 0.0f : duration;
        keys[i].q = q;
        keys[i].t = t;
        keys[i].prevFrame = i < nodes ? nullptr : &keys[i - nodes];
    }
    return a;
}

// The local matrix of a pose: rotation about z, then the translation.
GxMatrix Local(float degrees, GxV3d t) {
    GxMatrix m;
    GxMatrixSetIdentity(&m);
    GxV3d z{0, 0, 1};
    GxMatrixTurn(&m, &z, degrees, gxCOMBINEREPLACE);
    m.pos = t;
    return m;
}

float Diff(const GxMatrix& a, const GxMatrix& b) {
    const float* x[4] = {&a.right.x, &a.up.x, &a.at.x, &a.pos.x};
    const float* y[4] = {&b.right.x, &b.up.x, &b.at.x, &b.pos.x};
    float d = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(x[r][c] - y[r][c]));
    return d;
}

class Events : public IAnimSlotEvent {
public:
    void OnTime(TAnimSlot*, float t) override {
        lastTime = t;
        ++times;
    }
    void OnLoop() override { ++loops; }
    void OnRelease(TAnimSlot*, float t) override {
        releaseTime = t;
        ++releases;
    }
    float lastTime = -5.0f, releaseTime = 0.0f;
    int times = 0, loops = 0, releases = 0;
};

class ObjectAnimTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        g_TotalTime = 0.0f;
        obj.m_Clump = GpClumpNew();
        GxFrame* top = GxFrameCreate();
        GpClumpSetFrame(obj.m_Clump, top);
        GxFrame* parent = top;
        for (int i = 0; i < 4; ++i) {
            frames[i] = GxFrameCreate();
            GpHAnimFrameSetID(frames[i], kIDs[i]);
            GxFrameAddChild(parent, frames[i]);
            parent = frames[i];
        }
        hier = GpHAnimHierarchyNew(4, kFlags, kIDs, gpHANIMHIERARCHYLOCALSPACEMATRICES, sizeof(GpHAnimInterpFrame));
        GpHAnimFrameAssignHierarchy(frames[0], hier);
        ASSERT_EQ(obj.Hier(), hier);
    }
    void TearDown() override {
        obj.Destroy();
        for (GtAnimAnimation* a : anims) GtAnimAnimationDelete(a);
        g_TotalTime = 0.0f;
        SceneTest::TearDown();
    }
    GtAnimAnimation* Anim(int32_t nodes, float degrees, GxV3d t, float duration = 1.0f) {
        anims.push_back(Still(nodes, RotZ(degrees), t, duration));
        return anims.back();
    }
    TAnimSlot* Slot(GtAnimAnimation* a, float weight, int32_t tag = kAllTag) {
        slots.emplace_back(new TAnimSlot);
        TAnimSlot* s = slots.back().get();
        s->anim = a;
        s->weight = weight;
        s->chunkId = tag;
        s->length = a ? a->duration : 0.0f;
        return s;
    }
    int32_t Add(TAnimSlot* s) {
        int32_t r = obj.AddAnimation(s);
        if (r == 0) obj.GetAnimList()->push_back(s);
        return r;
    }
    void Step(float dt) {
        g_TotalTime += dt;
        obj.Update(dt);
    }
    // Node matrices of a chain whose nodes have the given local matrices.
    void ExpectChain(const GxMatrix* locals, const char* what) {
        GxMatrix parent;
        GxMatrixSetIdentity(&parent);
        for (int i = 0; i < 4; ++i) {
            GxMatrix world;
            GxMatrixProduct(&world, &locals[i], &parent);
            EXPECT_LT(Diff(*GpHAnimHierarchyGetMatrix(hier, i), world), 1e-4f) << what << " node " << i;
            parent = world;
        }
    }

    C3dObject obj;
    GxFrame* frames[4] = {};
    GpHAnimHierarchy* hier = nullptr;
    std::vector<GtAnimAnimation*> anims;
    std::vector<std::unique_ptr<TAnimSlot>> slots;
};

}  // namespace

TEST_F(ObjectAnimTest, WholeHierarchySlotsBlendByWeight) {
    // Weights 1 and 3: 25 % of the first pose, 75 % of the second; rotations
    // of 0 and 80 degrees about z meet at 60, translations at the weighted mean.
    TAnimSlot* a = Slot(Anim(4, 0, {1, 0, 0}), 1.0f);
    TAnimSlot* b = Slot(Anim(4, 80, {5, 4, 0}), 3.0f);
    TAnimSlot* zero = Slot(Anim(4, -90, {-9, -9, -9}), 0.0f);
    ASSERT_EQ(Add(a), 0);
    ASSERT_EQ(Add(zero), 0);  // weight 0 between them: contributes nothing
    ASSERT_EQ(Add(b), 0);
    EXPECT_EQ(obj.IsMultiSlot(), 1);
    Step(0.1f);
    GxMatrix l = Local(60, {4, 3, 0});
    GxMatrix locals[4] = {l, l, l, l};
    ExpectChain(locals, "1:3");

    // Equal weights: half way (40 degrees, (3, 2, 0)).
    b->weight = 1.0f;
    Step(0.1f);
    l = Local(40, {3, 2, 0});
    GxMatrix half[4] = {l, l, l, l};
    ExpectChain(half, "1:1");
}

TEST_F(ObjectAnimTest, ASubHierarchySlotDrivesOnlyItsNodes) {
    TAnimSlot* body = Slot(Anim(4, 30, {0, 1, 0}), 1.0f);
    TAnimSlot* arm = Slot(Anim(2, -45, {2, 0, 0}), 1.0f, 12);
    ASSERT_EQ(Add(body), 0);
    ASSERT_EQ(Add(arm), 0);
    Step(0.1f);
    const GxMatrix lb = Local(30, {0, 1, 0}), la = Local(-45, {2, 0, 0});
    GxMatrix locals[4] = {lb, lb, la, la};
    ExpectChain(locals, "arm slot");
    // The base pose of the body's nodes is untouched by the arm.
    auto* root = static_cast<GpHAnimInterpFrame*>(GtAnimInterpolatorGetNode(hier->currentAnim, 0));
    EXPECT_NEAR(root->t.y, 1.0f, 1e-6f);

    // With the arm slot's weight at 0 the arm takes the base pose again.
    arm->weight = 0.0f;
    Step(0.1f);
    GxMatrix all[4] = {lb, lb, lb, lb};
    ExpectChain(all, "arm weight 0");

    // A tag that is no node id fails with its reports and leaves no aux.
    TAnimSlot* bad = Slot(Anim(2, 0, {0, 0, 0}), 1.0f, 99);
    testing::internal::CaptureStderr();
    EXPECT_EQ(obj.AddAnimation(bad), 1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR frameID != -1"), std::string::npos) << out;
    EXPECT_NE(out.find("index 0 tag 99 anim-nodes 2 hier-nodes 0"), std::string::npos) << out;
    EXPECT_EQ(bad->aux, nullptr);
    // A node count that does not match the target hierarchy.
    TAnimSlot* wrong = Slot(Anim(3, 0, {0, 0, 0}), 1.0f, 12);
    testing::internal::CaptureStderr();
    EXPECT_EQ(obj.AddAnimation(wrong), 1);
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("index 0 tag 12 anim-nodes 3 hier-nodes 2"), std::string::npos) << out;
    EXPECT_EQ(wrong->aux, nullptr);
}

TEST_F(ObjectAnimTest, SlotTimesFadesEventsAndRelease) {
    // A looping slot of 1 s: its time wraps and the loop event fires.
    Events loopEvents;
    TAnimSlot* loop = Slot(Anim(4, 0, {0, 0, 0}, 1.0f), 1.0f);
    loop->events.push_back(&loopEvents);
    ASSERT_EQ(Add(loop), 0);
    for (int i = 0; i < 6; ++i) Step(0.25f);
    EXPECT_EQ(loopEvents.loops, 1);
    EXPECT_NEAR(loop->aux->Inter->currentTime, 0.5f, 1e-5f);
    EXPECT_NEAR(loopEvents.lastTime, 0.5f, 1e-5f);  // 1.5 s after its start, modulo its 1 s length
    EXPECT_EQ(loopEvents.times, 6);

    // Fades of a timed slot starting at 2 s, in over 1 s, out over 1 s before 6 s.
    TAnimSlot* timed = Slot(Anim(4, 0, {0, 0, 0}, 10.0f), 2.0f);
    timed->startTime = 2.0f;
    timed->endTime = 6.0f;
    timed->fadeIn = 1.0f;
    timed->fadeOut = 1.0f;
    ASSERT_EQ(Add(timed), 0);
    timed->aux->state = 1;
    struct {
        float t, w;
    } weights[] = {{2.5f, 1.0f}, {3.0f, 2.0f}, {4.0f, 2.0f}, {5.25f, 1.5f}, {6.0f, 0.0f}, {7.0f, 0.0f}};
    for (const auto& c : weights) {
        g_TotalTime = c.t;
        EXPECT_NEAR(obj.GetSlotWeight(timed), c.w, 1e-5f) << c.t;
    }
    // Before its start: 0 (reported).
    g_TotalTime = 1.0f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(obj.GetSlotWeight(timed), 0.0f);
    testing::internal::GetCapturedStderr();

    // At its end the weight is 0; after it the next update releases it:
    // the release event with -1, then the loop event, and out of the list.
    Events timedEvents;
    timed->events.push_back(&timedEvents);
    g_TotalTime = 6.0f;
    obj.Update(0.0f);
    EXPECT_EQ(obj.GetAnimList()->size(), 2u);
    g_TotalTime = 6.1f;
    obj.Update(0.0f);
    EXPECT_EQ(obj.GetAnimList()->size(), 1u);
    EXPECT_EQ(timed->aux, nullptr);
    EXPECT_EQ(timedEvents.releases, 1);
    EXPECT_EQ(timedEvents.releaseTime, -1.0f);
    EXPECT_EQ(timedEvents.loops, 1);

    // A slot without a length: its event time is not taken modulo 0.
    Events still;
    TAnimSlot* once = Slot(Anim(4, 0, {0, 0, 0}, 1.0f), 1.0f);
    once->length = 0.0f;
    once->endTime = 0.0f;  // play once and hold
    once->startTime = 6.0f;
    once->events.push_back(&still);
    ASSERT_EQ(Add(once), 0);
    for (int i = 0; i < 8; ++i) Step(0.25f);
    EXPECT_NEAR(still.lastTime, 2.1f, 1e-4f);
    EXPECT_FALSE(std::isnan(still.lastTime));
    EXPECT_NEAR(once->aux->Inter->currentTime, 1.0f, 1e-6f);  // held at its end
    EXPECT_NEAR(obj.GetAnimTime(once), 0.0f, 1e-6f);

    // A backward once-slot that reached 0 weighs nothing.
    TAnimSlot* back = Slot(Anim(4, 0, {0, 0, 0}, 1.0f), 1.0f);
    back->index = -1;
    back->endTime = 0.0f;
    back->startTime = g_TotalTime;
    ASSERT_EQ(Add(back), 0);
    EXPECT_NEAR(back->aux->Inter->currentTime, 1.0f, 1e-6f);  // starts at its length
    for (int i = 0; i < 6; ++i) Step(0.25f);
    EXPECT_EQ(back->aux->Inter->currentTime, 0.0f);
    EXPECT_EQ(obj.GetSlotWeight(back), 0.0f);
    EXPECT_NEAR(obj.GetAnimTime(back), 0.0f, 1e-6f);

    // Dropping every slot frees their aux.
    obj.FreeSubHierarchies();
    EXPECT_TRUE(obj.GetAnimList()->empty());
    EXPECT_EQ(loop->aux, nullptr);
}

TEST_F(ObjectAnimTest, BoneRequestsTurnAndMoveBonesForTheirLifetimes) {
    TAnimSlot* body = Slot(Anim(4, 0, {0, 1, 0}), 1.0f);
    ASSERT_EQ(Add(body), 0);
    // A (0, 0, 0) rotation is dropped without effect; (0, 0, 90) turns the
    // spine about z for one frame; a translation stays while non-zero.
    obj.QueueBoneRequest1(10, 0, 0, 0);
    obj.QueueBoneRequest1(11, 0, 0, 90);
    obj.QueueBoneRequest2(13, 0, 0, 2);
    Step(0.1f);
    const GxMatrix plain = Local(0, {0, 1, 0});
    GxMatrix turned[4] = {plain, Local(90, {0, 1, 0}), plain, Local(0, {0, 1, 2})};
    ExpectChain(turned, "requests");
    EXPECT_EQ(obj.RotRequests().size(), 0u);
    EXPECT_EQ(obj.PosRequests().size(), 1u);
    Step(0.1f);
    GxMatrix after[4] = {plain, plain, plain, Local(0, {0, 1, 2})};
    ExpectChain(after, "next frame");
    obj.QueueBoneRequest2(13, 0, 0, 0);
    Step(0.1f);
    EXPECT_EQ(obj.PosRequests().size(), 0u);
    // A bone not in the hierarchy stays queued and changes nothing.
    obj.QueueBoneRequest2(77, 1, 1, 1);
    Step(0.1f);
    EXPECT_EQ(obj.PosRequests().size(), 1u);

    // ApplyBoneRotation: bone 0 does nothing; an unknown bone reports and
    // holds the matrix's own rotation (type 2) until replaced.
    GxMatrix m = Local(30, {0, 0, 0});
    obj.ApplyBoneRotation(0, &m);
    EXPECT_EQ(obj.RotRequests().size(), 0u);
    testing::internal::CaptureStderr();
    obj.ApplyBoneRotation(12, &m);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("unknown bone id 12"), std::string::npos) << out;
    ASSERT_EQ(obj.RotRequests().count(12), 1u);
    EXPECT_EQ(obj.RotRequests().at(12).type, 2);
    EXPECT_NEAR(obj.RotRequests().at(12).v[2], std::sin(15.0f * 0.017453292f), 1e-4f);
    Step(0.1f);
    Step(0.1f);
    GxMatrix held[4] = {plain, plain, Local(30, {0, 1, 0}), plain};
    ExpectChain(held, "held rotation");
    // Bone 421: axis (a.y, a.x, -a.z) by minus the angle; about z by 30 gives about -z by -30, i.e. 30 about z.
    testing::internal::CaptureStderr();
    obj.ApplyBoneRotation(421, &m);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("unknown"), std::string::npos);
    EXPECT_NEAR(obj.RotRequests().at(421).v[2], std::sin(15.0f * 0.017453292f), 1e-4f);
    EXPECT_NEAR(obj.RotRequests().at(421).v[3], std::cos(15.0f * 0.017453292f), 1e-4f);
}

TEST_F(ObjectAnimTest, TheBaseAnimationLoopsAndBadAnimationsChangeNothing) {
    GtAnimAnimation* walk = Anim(4, 20, {0, 0, 3}, 1.0f);
    ASSERT_EQ(obj.SetAnimation(walk), 0);
    EXPECT_EQ(obj.IsMultiSlot(), 0);
    for (int i = 0; i < 5; ++i) Step(0.25f);
    EXPECT_NEAR(hier->currentAnim->currentTime, 0.25f, 1e-5f);
    const GxMatrix l = Local(20, {0, 0, 3});
    GxMatrix locals[4] = {l, l, l, l};
    ExpectChain(locals, "base animation");

    struct {
        GtAnimAnimation* anim;
        const char* message;
    } cases[] = {
        {nullptr, "ERROR NewAnim"},
        {Anim(3, 0, {0, 0, 0}), "ERROR NumNodes == GtAnimAnimationGetNumNodes(NewAnim)"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(obj.SetAnimation(c.anim), 1);
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("ERROR : cannot C3dObject::SetAnimation"), std::string::npos) << out;
        EXPECT_EQ(hier->currentAnim->currentAnim, walk);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(obj.GetAnimDuration(nullptr), 0.0f);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR anim"), std::string::npos);
    EXPECT_EQ(obj.GetAnimDuration(walk), 1.0f);
    // Slots switch to slot mode; SetAnimation switches back.
    ASSERT_EQ(Add(Slot(Anim(4, 0, {0, 0, 0}), 1.0f)), 0);
    EXPECT_EQ(obj.IsMultiSlot(), 1);
    ASSERT_EQ(obj.SetAnimation(walk), 0);
    EXPECT_EQ(obj.IsMultiSlot(), 0);
    // Requests are only taken in slot mode.
    obj.QueueBoneRequest1(11, 1, 2, 3);
    EXPECT_EQ(obj.RotRequests().size(), 0u);
}
