// Particle objects and physical particle emitters on the sample level:
// emitters step once per engine frame whoever advances them, the drawn count
// of particles (a negative one gives none), bouncing off a wall and sticking
// to the floor, death and the end of the emitter, the attached particle
// object following a bone of an animated owner, the intensity, enabling and
// attaching.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/sys/effects/particles.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "graphics/gpclump.h"
#include "graphics/gphanim.h"
#include "graphics/gpworld.h"
#include "graphics/gpgeom.h"
#include "graphics/gpuvanim.h"
#include "graphics/gtanim.h"
#include "graphics/gxframe.h"
#include "look_fixture.h"
#include "win32/engine.h"
#include "support/sample_data.h"

using ks_test::LookTest;

namespace {

const char* kModel = "objects/fx_brass.gxs";

TPhysParticleDef Def(int32_t count, float speed, float gravity, float reflections, float lifetime) {
    TPhysParticleDef d = {};
    d.vis_data = kModel;
    d.speed = speed;
    d.gravity = gravity;
    d.numparts = count;
    d.lifetime = lifetime;
    d.numreflections = reflections;
    return d;
}

class PartTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        std::string log;
        ASSERT_EQ(LoadSample(&log), 0) << log;
        SetRandomState(1);
        g_FrameCount = 0;
    }
    void TearDown() override {
        g_FrameCount = 0;
        LookTest::TearDown();
    }
    // One engine frame: the clocks, the world's frame, then (when given) the entity's own call.
    void Frame(float dt, CPhysParticleEmitter* entityCall) {
        g_FrameTime = dt;
        g_TotalTime += dt;
        ++g_FrameCount;
        g_pWorld->Frame();
        if (entityCall) entityCall->Update();
    }
    static GxV3d Pos(const TPhysParticle& p) { return GxFrameGetMatrix(GpAtomicGetFrame(p.atomic))->pos; }
};

}  // namespace

// A particle without gravity flies at its speed along the emitter's
// direction: one step of dt per engine frame, though both the world and the
// entity advance the emitter; destruction leaves the world's list.
TEST_F(PartTest, AnEmitterStepsOncePerFrameWhoeverAdvancesIt) {
    auto* emitter = new CPhysParticleEmitter;
    ASSERT_EQ(g_pWorld->Emitters().size(), 1u);
    EXPECT_EQ(g_pWorld->Emitters()[0], emitter);
    ASSERT_EQ(emitter->Init(Def(3, 2.0f, 0.0f, 5.0f, 10.0f)), 0);
    ASSERT_EQ(emitter->m_Particles.size(), 3u);
    for (const TPhysParticle& p : emitter->m_Particles) {
        ASSERT_NE(p.atomic, nullptr);
        EXPECT_EQ(p.atomic->head.object.flags, 0);  // hidden until spawned
        EXPECT_EQ(GpAtomicWorld(p.atomic), g_pWorld->m_World);
    }
    const float start[3] = {16, 2, 16}, dir[3] = {1, 0, 0};
    ASSERT_EQ(emitter->Start(start, dir), 0);
    EXPECT_FLOAT_EQ(emitter->m_EndTime, g_TotalTime + 10.0f);
    const float dt = 0.05f;
    for (int f = 1; f <= 20; ++f) {
        Frame(dt, emitter);
        for (const TPhysParticle& p : emitter->m_Particles) {
            ASSERT_EQ(p.alive, 1);
            EXPECT_EQ(p.atomic->head.object.flags, gpATOMICRENDER);
            // Spawned in the first frame and moved in it: f steps of 2 * dt along x.
            EXPECT_NEAR(Pos(p).x, 16.0f + f * 2.0f * dt, 1e-3f) << "frame " << f;
            EXPECT_NEAR(Pos(p).y, 2.0f, 1e-4f);
            EXPECT_NEAR(Pos(p).z, 16.0f, 1e-4f);
            // Oriented along its flight.
            EXPECT_NEAR(GxFrameGetMatrix(GpAtomicGetFrame(p.atomic))->at.x, 1.0f, 1e-4f);
        }
    }
    delete emitter;
    EXPECT_TRUE(g_pWorld->Emitters().empty());
}

// The drawn count is the truncated spread of numparts; below zero it is none.
TEST_F(PartTest, TheParticleCountFollowsTheDefinitionAndNeverGoesNegative) {
    struct Case {
        int32_t count, bias;
        size_t lo, hi;
    } cases[] = {{5, 0, 5, 5}, {0, 0, 0, 0}, {-3, 0, 0, 0}, {-1, 3, 0, 1}, {4, 2, 2, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " +- " << c.bias);
        for (int draw = 0; draw < 8; ++draw) {
            CPhysParticleEmitter emitter;
            TPhysParticleDef d = Def(c.count, 1.0f, 1.0f, 1.0f, 1.0f);
            d.numpartsbias = c.bias;
            ASSERT_EQ(emitter.Init(d), 0);
            EXPECT_GE(emitter.m_Particles.size(), c.lo);
            EXPECT_LE(emitter.m_Particles.size(), c.hi);
            const float p[3] = {10, 1, 10}, v[3] = {0, 0, 1};
            EXPECT_EQ(emitter.Start(p, v), 0);
            Frame(0.1f, nullptr);
        }
    }
    CPhysParticleEmitter missing;
    TPhysParticleDef d = Def(2, 1, 1, 1, 1);
    d.vis_data = "objects/none.gxs";
    testing::internal::CaptureStderr();
    EXPECT_EQ(missing.Init(d), 1);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR particles: the model 'objects/none.gxs' could not be loaded"), std::string::npos) << out;
    EXPECT_TRUE(missing.m_Particles.empty());
}

// Thrown at the wall x = 0 with no reflections left: the wall bounces it
// (reflections reset to 0.5), the floor then holds it where it hit; it is
// hidden at its death and the emitter ends after its end time.
TEST_F(PartTest, AParticleBouncesOffAWallAndSticksToTheFloorUntilItDies) {
    CPhysParticleEmitter emitter;
    ASSERT_EQ(emitter.Init(Def(1, 6.0f, 10.0f, 0.0f, 4.0f)), 0);
    const float start[3] = {1.0f, 1.0f, 16.0f}, dir[3] = {-1, 0, 0};
    ASSERT_EQ(emitter.Start(start, dir), 0);
    const TPhysParticle& p = emitter.m_Particles[0];
    bool bounced = false;
    int frames = 0;
    while (!p.stuck && frames < 200) {
        Frame(1.0f / 60, nullptr);
        ++frames;
        ASSERT_GE(Pos(p).x, 0.0f) << "frame " << frames;
        ASSERT_GE(Pos(p).y, -1e-5f) << "frame " << frames;
        if (p.velocity.x > 0.0f) bounced = true;
    }
    ASSERT_EQ(p.stuck, 1);
    EXPECT_TRUE(bounced);
    EXPECT_FLOAT_EQ(p.reflections, -0.5f);  // 0 - 1 at the wall, reset to 0.5, 0.5 - 1 on the floor
    EXPECT_NEAR(Pos(p).y, 0.0f, 1e-4f);
    const GxV3d rest = Pos(p);
    for (int i = 0; i < 30; ++i) Frame(1.0f / 60, nullptr);
    EXPECT_EQ(Pos(p).x, rest.x);
    EXPECT_EQ(Pos(p).z, rest.z);
    EXPECT_EQ(p.atomic->head.object.flags, gpATOMICRENDER);  // stuck particles stay drawn
    while (g_TotalTime < 4.2f) Frame(0.1f, nullptr);
    EXPECT_EQ(p.alive, 0);
    EXPECT_EQ(p.atomic->head.object.flags, 0);
    EXPECT_EQ(emitter.m_Active, 0);
}

TEST(PartSysIntensity, TheIntensityIsTheClampedShareOfTheMaximum) {
    struct Case {
        float value, maximum, want;
    } cases[] = {{150, 100, 1}, {-5, 100, 0}, {50, 100, 0.5f}, {30, 0, 0.5f}, {0, 40, 0}, {40, 40, 1}};
    CAttachedPartSys ps;
    for (const Case& c : cases) {
        ps.SetIntensity(c.value, c.maximum);
        EXPECT_FLOAT_EQ(ps.m_Intensity, c.want) << c.value << " / " << c.maximum;
    }
}

namespace {

// An owner with a four-node chain whose nodes all move from (0, 0, 0) to (0, 2, 0) in one second.
class BoneTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        std::string log;
        ASSERT_EQ(LoadSample(&log), 0) << log;
        owner = new C3dObject;
        owner->m_Clump = GpClumpNew();
        GxFrame* top = GxFrameCreate();
        GpClumpSetFrame(owner->m_Clump, top);
        GxFrame* parent = top;
        const int32_t flags[4] = {0, 0, 0, gpHANIMPOPPARENTMATRIX}, ids[4] = {10, 11, 12, 13};
        for (int i = 0; i < 4; ++i) {
            GxFrame* f = GxFrameCreate();
            GpHAnimFrameSetID(f, ids[i]);
            GxFrameAddChild(parent, f);
            parent = f;
            if (i == 0) first = f;
        }
        GpHAnimHierarchy* hier =
            GpHAnimHierarchyNew(4, flags, ids, gpHANIMHIERARCHYLOCALSPACEMATRICES, sizeof(GpHAnimInterpFrame));
        GpHAnimFrameAssignHierarchy(first, hier);
        anim = GtAnimAnimationNew(gpHANIMKEYFRAMETYPEID, 8, 0, 1.0f);
        auto* keys = static_cast<GpHAnimQuatKeyFrame*>(anim->pFrames);
        for (int i = 0; i < 8; ++i) {
            keys[i].time = i < 4 ? 0.0f : 1.0f;
            keys[i].q = {0, 0, 0, 1};
            keys[i].t = {0, i < 4 ? 0.0f : 2.0f, 0};
            keys[i].prevFrame = i < 4 ? nullptr : &keys[i - 4];
        }
        ASSERT_EQ(owner->SetAnimation(anim), 0);
    }
    void TearDown() override {
        ps.Destroy();
        // A set-up that stopped early (a missing file) has no owner yet.
        if (owner) owner->Destroy();
        delete owner;
        if (anim) GtAnimAnimationDelete(anim);
        LookTest::TearDown();
    }
    C3dObject* owner = nullptr;
    GxFrame* first = nullptr;
    GtAnimAnimation* anim = nullptr;
    CAttachedPartSys ps;
};

}  // namespace

// The health-bar object sits on bone 11 plus its offset at every frame of
// the owner's animation; while disabled it stays where it was.
TEST_F(BoneTest, TheAttachedObjectFollowsItsOwnersBone) {
    ps.Clear();
    ASSERT_EQ(ps.Load(kModel), 0);
    ASSERT_NE(ps.m_Object, nullptr);
    EXPECT_EQ(ps.m_Object->IsInWorld(), 0);
    TAttachedPartSysDesc desc = {owner, 11, {0.0f, 0.5f, 0.25f}};
    ps.SetParams(desc);
    EXPECT_EQ(ps.Enable(), 0);
    EXPECT_EQ(ps.Enable(), 1);
    EXPECT_EQ(ps.m_Object->IsInWorld(), 1);
    const float dt = 0.1f;
    for (int f = 1; f <= 8; ++f) {
        g_FrameTime = dt;
        g_TotalTime += dt;
        owner->Update(dt);
        ASSERT_EQ(ps.Update(), 0);
        // Node 11 is the second of the chain: twice the animated translation 2 t.
        const float y = 2.0f * (2.0f * f * dt);
        const GxMatrix* m = GxFrameGetMatrix(GpClumpGetFrame(ps.m_Object->m_Clump));
        EXPECT_NEAR(m->pos.x, 0.0f, 1e-4f) << "frame " << f;
        EXPECT_NEAR(m->pos.y, y + 0.5f, 1e-3f) << "frame " << f;
        EXPECT_NEAR(m->pos.z, 0.25f, 1e-4f) << "frame " << f;
    }
    // The intensity is the time of the model's UV animations: a scroll from
    // (0, 0) to (1, 0.5) over 2 s shows (0.25, 0.125) at 0.5 and (0.5, 0.25) at 1.
    GpAtomic* atomic = nullptr;
    GpClumpForAllAtomics(
        ps.m_Object->m_Clump,
        [](GpAtomic* a, void* out) {
            *static_cast<GpAtomic**>(out) = a;
            return a;
        },
        &atomic);
    ASSERT_NE(atomic, nullptr);
    GpMtl* material = GpMtlArrayGet(&atomic->geometry->materials, 0);
    GtAnimAnimation* scroll = GpUVAnimCreate(gpUVANIMLINEARKEYFRAME, 2, 2.0f, "scroll");
    auto* k = static_cast<GpUVAnimKeyFrame*>(scroll->pFrames);
    k[0] = {{nullptr, 0.0f}, {1, 0, 0, 1, 0, 0}};
    k[1] = {{&k[0], 2.0f}, {1, 0, 0, 1, 1.0f, 0.5f}};
    GpUVAnimGetInfo(scroll)->channel[0] = 0;
    ASSERT_NE(GpUVAnimMaterialSetAnim(material, 0, scroll), nullptr);
    GpUVAnimRelease(scroll);
    struct Case {
        float health, maximum, u, v;
    } cases[] = {{50, 100, 0.25f, 0.125f}, {100, 100, 0.5f, 0.25f}, {0, 100, 0, 0}};
    for (const Case& c : cases) {
        ps.SetIntensity(c.health, c.maximum);
        ASSERT_EQ(ps.Update(), 0);
        const GxMatrix* uv = GpUVAnimMaterialGetMatrix(material, 0);
        ASSERT_NE(uv, nullptr);
        EXPECT_NEAR(uv->pos.x, c.u, 1e-5f) << c.health;
        EXPECT_NEAR(uv->pos.y, c.v, 1e-5f) << c.health;
    }
    EXPECT_EQ(ps.Disable(), 0);
    EXPECT_EQ(ps.Disable(), 0);
    EXPECT_EQ(ps.m_Object->IsInWorld(), 0);
    const GxV3d held = GxFrameGetMatrix(GpClumpGetFrame(ps.m_Object->m_Clump))->pos;
    owner->Update(0.1f);
    ps.Update();
    EXPECT_EQ(GxFrameGetMatrix(GpClumpGetFrame(ps.m_Object->m_Clump))->pos.y, held.y);
}

// Hanging under another object, loading again, and the failures of loading
// and attaching.
TEST_F(BoneTest, APlainParticleObjectHangsUnderAnObjectAndReportsWhatFails) {
    C3dPartSys plain;
    plain.Clear();
    ASSERT_EQ(plain.Load(kModel), 0);
    EXPECT_EQ(plain.AttachTo(owner), 0);
    EXPECT_EQ(GxFrameGetParent(GpClumpGetFrame(plain.m_Object->m_Clump)), owner->Frame());
    EXPECT_EQ(plain.Update(), 0);  // disabled: nothing to do
    plain.Detach();
    EXPECT_EQ(GxFrameGetParent(GpClumpGetFrame(plain.m_Object->m_Clump)), nullptr);
    EXPECT_EQ(plain.m_ParentObject, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plain.AttachTo(nullptr), 1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR m_ParentObject = Object"), std::string::npos) << out;
    // Loading again replaces the model: the one shown before leaves the
    // world and its parent, and the new one starts out of the world.
    ASSERT_EQ(plain.AttachTo(owner), 0);
    ASSERT_EQ(plain.Enable(), 0);
    const int32_t shown = g_pWorld->m_World->clumpCount;
    ASSERT_EQ(plain.Load(kModel), 0);
    EXPECT_EQ(g_pWorld->m_World->clumpCount, shown - 1) << "the earlier model is gone from the world";
    EXPECT_EQ(plain.m_Enabled, 0);
    EXPECT_EQ(plain.m_ParentObject, nullptr);
    EXPECT_EQ(plain.m_Object->IsInWorld(), 0);
    EXPECT_EQ(plain.Enable(), 0);
    EXPECT_EQ(g_pWorld->m_World->clumpCount, shown);
    plain.Destroy();
    EXPECT_EQ(plain.m_Object, nullptr);

    C3dPartSys broken;
    broken.Clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(broken.Load("objects/none.gxs"), 1);
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR m_Object->Load(FileName)"), std::string::npos) << out;
    EXPECT_NE(broken.m_Object, nullptr);
    broken.Destroy();
}
