// Projected shadows on the sample level: the dominant light, when an update
// gives a shadow, which static triangles receive it and with which texture
// coordinates, the bounds of the vertex list and of the receiver scratch
// arrays, the shadow mode, and the picture of a crate's shadow on the floor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/effects/shadow.h"
#include "core/sys/objects/object3d.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "look_fixture.h"
#include "samples.h"
#include "support/sample_data.h"

using ks_test::LookTest;

namespace {

float Dot(GxV3d a, GxV3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

class ShadowTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        std::string log;
        ASSERT_EQ(LoadSample(&log), 0) << log;
        caster = new C3dObject;
        // Only an entity's object casts a shadow: this one stands for its entity (no parent entity).
        caster->owner = &entity;
        caster->m_Clump = ks_samples::MakeCrate();
        ASSERT_NE(caster->m_Clump, nullptr);
        Place(16, 0.5f, 16);
        caster->SetInWorld(1);
    }
    void TearDown() override {
        for (GpLamp* lamp : lamps) {
            if (GpLampWorld(lamp)) GpWorldRemoveLamp(GpLampWorld(lamp), lamp);
            GxFrame* f = GpLampGetFrame(lamp);
            GpLampSetFrame(lamp, nullptr);
            if (f) GxFrameDispose(f);
            GpLampDispose(lamp);
        }
        // A set-up that stopped early (a missing file) has no caster.
        if (caster) caster->Destroy();
        delete caster;
        LookTest::TearDown();
    }
    void Place(float x, float y, float z) {
        GxMatrix* m = GxFrameGetMatrix(caster->Frame());
        GxMatrixSetIdentity(m);
        m->pos = {x, y, z};
        GxMatrixMarkChanged(m);
        GxFrameMarkDirty(caster->Frame());
        GxFrameSyncAll();
    }
    GpLamp* Light(int32_t kind, float x, float y, float z, float radius) {
        GpLamp* lamp = GpLampNew(kind);
        lamp->radius = radius;
        GxFrame* f = GxFrameCreate();
        GxMatrix* m = GxFrameGetMatrix(f);
        m->pos = {x, y, z};
        GxMatrixMarkChanged(m);
        GpLampSetFrame(lamp, f);
        GpWorldAddLight(g_pWorld->m_World, lamp);
        GxFrameSyncAll();
        lamps.push_back(lamp);
        return lamp;
    }
    void SetShadowMode(float mode) { g_pCmdManager->FindCvar("r_shadowmode")->SetFloat(mode); }

    C3dObject* caster = nullptr;
    int entity = 0;
    std::vector<GpLamp*> lamps;
};

}  // namespace

// The dominant light: only point-like lights within 1.5 radii count; the
// strength is half the lead of the best weight over the second.
TEST_F(ShadowTest, TheDominantLightIsTheNearestWithinReachAndItsLeadIsTheStrength) {
    const float p[3] = {16, 1, 16};
    float strength = -1;
    EXPECT_EQ(g_pWorld->GetLightAt(p, &strength), nullptr) << "the sample level has no point light";
    EXPECT_EQ(strength, 0.0f);
    Light(gpLAMPAMBIENT, 16, 2, 16, 10);
    Light(gpLAMPDIRECTIONAL, 16, 2, 16, 10);
    EXPECT_EQ(g_pWorld->GetLightAt(p, &strength), nullptr);
    EXPECT_EQ(strength, 0.0f);
    Light(gpLAMPPOINT, 16, 31, 16, 10);  // 30 away, reach 15
    EXPECT_EQ(g_pWorld->GetLightAt(p, &strength), nullptr);
    Light(gpLAMPPOINT, 16, 7, 16, 8);  // 6 away, reach 12: w = 0.5
    const GxV3d* at = g_pWorld->GetLightAt(p, &strength);
    ASSERT_NE(at, nullptr);
    EXPECT_FLOAT_EQ(at->y, 7.0f);
    EXPECT_FLOAT_EQ(strength, 0.25f);
    Light(gpLAMPPOINT, 19, 1, 16, 5);  // 3 away, reach 7.5: w = 0.6 takes the lead
    at = g_pWorld->GetLightAt(p, &strength);
    ASSERT_NE(at, nullptr);
    EXPECT_FLOAT_EQ(at->x, 19.0f);
    EXPECT_NEAR(strength, 0.05f, 1e-6f);
}

// Which updates give a shadow: a light at or above the centre, within reach,
// with the caster's lowest point not above the camera, the caster in the world.
TEST_F(ShadowTest, AnUpdateNeedsALightAboveTheCentreAndTheCasterBelowTheCamera) {
    CShadow* shadow = caster->CreateShadow(1);
    ASSERT_NE(shadow, nullptr);
    ASSERT_EQ(g_pWorld->Shadows().size(), 1u);
    float cam[3];
    g_pCamera->GetFrameVectors(cam, nullptr, nullptr, nullptr);
    ASSERT_GT(cam[1], 2.0f);
    struct Case {
        const char* what;
        float light[3];
        float casterY;
        int valid;
    } cases[] = {
        {"above and aside", {18, 6, 16}, 0.5f, 1},        {"straight above", {16, 6, 16}, 0.5f, 1},
        {"at the centre's height", {19, 1, 16}, 0.5f, 1}, {"below the centre", {19, 0.9f, 16}, 0.5f, 0},
        {"out of reach", {18, 60, 16}, 0.5f, 0},          {"caster above the camera", {18, 300, 16}, 250.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GpLamp* lamp = Light(gpLAMPPOINT, c.light[0], c.light[1], c.light[2], 20);
        Place(16, c.casterY, 16);
        shadow->Update();
        EXPECT_EQ(shadow->m_Valid, c.valid);
        GpWorldRemoveLamp(g_pWorld->m_World, lamp);
    }
    // Out of the world: nothing.
    Light(gpLAMPPOINT, 18, 6, 16, 20);
    Place(16, 0.5f, 16);
    shadow->Update();
    EXPECT_EQ(shadow->m_Valid, 1);
    caster->SetInWorld(0);
    shadow->Update();
    EXPECT_EQ(shadow->m_Valid, 0);
    // The darkening colour from the strength: (1 - 5.385 / 30) / 2 = 0.410 -> 255 - 104 = 151.
    caster->SetInWorld(1);
    shadow->Update();
    EXPECT_EQ(shadow->m_ShadowData.colour, 0x97979797u);
}

// The receivers: floor triangles behind the caster as seen from the light and
// facing it, none of the walls facing away; the floor point on the line from
// the light through the centre maps to the texture's centre; the scales are
// 0.5 / (1.2 r) from the first update on.
TEST_F(ShadowTest, TheFloorBehindTheCasterReceivesTheShadowWithItsProjection) {
    CShadow* shadow = caster->CreateShadow(1);
    const GxV3d light = {18, 6, 16};
    Light(gpLAMPPOINT, light.x, light.y, light.z, 20);
    shadow->Update();
    ASSERT_EQ(shadow->m_Valid, 1);
    const TShadowData& d = shadow->m_ShadowData;
    // The crate's box is 1 x 1 x 1: r = sqrt(3) / 2.
    const float r = std::sqrt(3.0f) / 2, scale = 0.5f / (1.2f * r);
    EXPECT_NEAR(d.uScale, scale, 1e-5f);
    EXPECT_NEAR(d.vScale, scale, 1e-5f);
    ASSERT_FALSE(d.VertList.empty());
    ASSERT_EQ(d.VertList.size(), d.indices.size());
    ASSERT_EQ(d.VertList.size() % 3, 0u);
    const GxV3d c = {16, 1, 16};
    const GxV3d dir = {(c.x - light.x), (c.y - light.y), (c.z - light.z)};
    for (size_t i = 0; i < d.VertList.size(); i += 3) {
        const GxIm3DVertex& v = d.VertList[i];
        EXPECT_LT(Dot(v.normal, dir), 0.0f);
        EXPECT_NEAR(v.normal.y, 1.0f, 1e-4f) << "only the floor faces this light";
        EXPECT_EQ(v.colour, 0xFFFFFFFFu);
    }
    // Where the line from the light through the centre meets the floor: light + t dir with y = 0.
    const float t = -light.y / dir.y;
    const GxV3d hit = {light.x + t * dir.x, 0.0f, light.z + t * dir.z};  // (15.2, 0, 16)
    // Its tile's triangles are in the list, and interpolating there gives (0.5, 0.5).
    bool found = false;
    for (size_t i = 0; i < d.VertList.size() && !found; i += 3) {
        const GxV3d a = d.VertList[i].position, b = d.VertList[i + 1].position, e = d.VertList[i + 2].position;
        // Barycentric in x/z (the offset moves the corners 0.01 toward the light).
        const float det = (b.x - a.x) * (e.z - a.z) - (e.x - a.x) * (b.z - a.z);
        if (det == 0) continue;
        const float l1 = ((hit.x - a.x) * (e.z - a.z) - (e.x - a.x) * (hit.z - a.z)) / det;
        const float l2 = ((b.x - a.x) * (hit.z - a.z) - (hit.x - a.x) * (b.z - a.z)) / det;
        if (l1 < -1e-4f || l2 < -1e-4f || l1 + l2 > 1 + 1e-4f) continue;
        found = true;
        const float u = d.VertList[i].u + l1 * (d.VertList[i + 1].u - d.VertList[i].u) +
                        l2 * (d.VertList[i + 2].u - d.VertList[i].u);
        const float v = d.VertList[i].v + l1 * (d.VertList[i + 1].v - d.VertList[i].v) +
                        l2 * (d.VertList[i + 2].v - d.VertList[i].v);
        EXPECT_NEAR(u, 0.5f, 0.01f);
        EXPECT_NEAR(v, 0.5f, 0.01f);
    }
    EXPECT_TRUE(found) << "the floor under the shadow's centre was not collected";
}

// The vertex list stops at 65535 vertices (16-bit indices): a triangle that
// would pass it is left out. A static triangle with every corner at local
// z = 0 is dropped, one facing away too.
TEST(ShadowTriangles, TheListKeepsToSixteenBitIndicesAndDropsTrianglesOnTheLightsSide) {
    TShadowData d = {};
    GxMatrixSetIdentity(&d.inverse);  // local = world
    d.direction = {0, 0, 1};
    d.uScale = d.vScale = 0.25f;
    const GxV3d n = {0, 0, -1};
    const GxV3d a = {0, 0, 2}, b = {1, 0, 2}, c = {0, 1, 2};
    const GxV3d* tri[3] = {&a, &b, &c};
    struct Case {
        size_t before;
        size_t after;
    } cases[] = {{0, 3}, {65532, 65535}, {65533, 65533}, {65535, 65535}};
    for (const Case& k : cases) {
        d.VertList.assign(k.before, GxIm3DVertex{});
        d.indices.assign(k.before, 0);
        AddShadowTriangle(n, tri, &d);
        EXPECT_EQ(d.VertList.size(), k.after) << k.before;
        EXPECT_EQ(d.indices.size(), k.after) << k.before;
    }
    d.VertList.clear();
    d.indices.clear();
    AddShadowTriangle(n, tri, &d);
    ASSERT_EQ(d.VertList.size(), 3u);
    EXPECT_FLOAT_EQ(d.VertList[1].u, 0.5f - 1 * 0.25f);
    EXPECT_FLOAT_EQ(d.VertList[2].v, 0.5f - 1 * 0.25f);
    EXPECT_FLOAT_EQ(d.VertList[0].position.z, 2.0f);  // offset 0 here
    const GxV3d p = {0, 0, 0}, q = {1, 0, 0}, s = {0, 1, 0};
    const GxV3d* flat[3] = {&p, &q, &s};
    AddShadowTriangle(n, flat, &d);
    EXPECT_EQ(d.VertList.size(), 3u) << "all corners at local z = 0";
    const GxV3d away = {0, 0, 1};
    AddShadowTriangle(away, tri, &d);
    EXPECT_EQ(d.VertList.size(), 3u) << "facing away from the light";
}

// A receiver atomic: its triangles facing the light with a corner at local
// z >= 0 are kept (z = 0 passes here); arrays too small for it are never
// written past: too many vertices skip the atomic, a full index array stops.
TEST_F(ShadowTest, AReceiverAtomicKeepsItsLitTrianglesWithinTheScratchArrays) {
    GpAtomic* atomic = nullptr;
    GpClumpForAllAtomics(
        caster->m_Clump,
        [](GpAtomic* a, void* out) {
            *static_cast<GpAtomic**>(out) = a;
            return a;
        },
        &atomic);
    ASSERT_NE(atomic, nullptr);
    ASSERT_EQ(atomic->geometry->vertexCount, 24);
    TShadowData d = {};
    // Light straight above the crate's top (y = 1.5), looking down; local z = y-distance below the plane y = 1.5.
    GxMatrix proj;
    GxMatrixSetIdentity(&proj);
    proj.right = {1, 0, 0};
    proj.up = {0, 0, 1};
    proj.at = {0, -1, 0};
    proj.pos = {16, 1.5f, 16};
    GxMatrixMarkChanged(&proj);
    GxMatrixInverse(&d.inverse, &proj);
    d.direction = {0, -1, 0};
    d.offset = {0, 0, 0};
    d.uScale = d.vScale = 0.5f;
    struct Case {
        int32_t maxVerts, maxInds, want;
    } cases[] = {{1000, 1000, 6}, {24, 6, 6}, {24, 3, 3}, {24, 2, 0}, {23, 1000, -1}, {10, 1000, -1}};
    for (const Case& c : cases) {
        std::vector<GxIm3DVertex> verts(static_cast<size_t>(c.maxVerts) + 4);
        std::vector<uint8_t> flags(static_cast<size_t>(c.maxVerts) + 4, 0xEE);
        std::vector<uint16_t> inds(static_cast<size_t>(c.maxInds) + 4, 0xBEEF);
        for (GxIm3DVertex& v : verts) v.colour = 0x12345678u;
        int32_t kept = CollectAtomicShadow(atomic, &d, verts.data(), flags.data(), c.maxVerts, inds.data(), c.maxInds);
        EXPECT_EQ(kept, c.want) << c.maxVerts << "/" << c.maxInds;
        for (size_t i = static_cast<size_t>(c.maxVerts); i < verts.size(); ++i) {
            EXPECT_EQ(verts[i].colour, 0x12345678u);
            EXPECT_EQ(flags[i], 0xEE);
        }
        for (size_t i = static_cast<size_t>(c.maxInds); i < inds.size(); ++i) EXPECT_EQ(inds[i], 0xBEEF);
        if (kept > 0) {
            // The top face (y = 1.5, local z = 0) is what faces a light looking down.
            for (int32_t i = 0; i < kept; ++i) EXPECT_NEAR(verts[inds[static_cast<size_t>(i)]].position.y, 1.5f, 1e-5f);
        }
    }
}

// "r_shadowmode" below the shadow's level stops its update and its drawing;
// with it, the floor in front of the crate (the light stands behind it)
// darkens and nothing brightens; the frame matches its reference.
TEST_F(ShadowTest, TheShadowModeGatesTheShadowAndTheFloorShowsIt) {
    CShadow* shadow = caster->CreateShadow(1);
    Light(gpLAMPPOINT, 17, 6, 20, 25);
    const float eye[3] = {16, 5, 9}, target[3] = {16, 0.5f, 16};
    float fwd[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
    for (float& f : fwd) f /= l;
    g_pCamera->SetFrame(eye, fwd, nullptr);
    g_pRender->SetEffectSwitches(0, 0);
    g_FrameCount = 1;
    g_FrameTime = 0.02f;
    SetShadowMode(0);
    g_pWorld->Frame();
    EXPECT_EQ(shadow->m_Valid, 0);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image plain = Shown();
    // The same moment again with the shadow: the yard's scrolling textures
    // stand still, so only the shadow can change a pixel.
    SetShadowMode(1);
    g_FrameTime = 0.0f;
    g_pWorld->Frame();
    EXPECT_EQ(shadow->m_Valid, 1);
    ASSERT_EQ(EngineFrame(0.0f), 0);
    const ksd3d::Image shaded = Shown();
    ASSERT_EQ(plain.argb.size(), shaded.argb.size());
    size_t darker = 0, brighter = 0;
    for (size_t i = 0; i < plain.argb.size(); ++i) {
        int before = 0, after = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            before += int(plain.argb[i] >> shift & 255);
            after += int(shaded.argb[i] >> shift & 255);
        }
        if (after < before - 30) ++darker;
        if (after > before + 6) ++brighter;
    }
    EXPECT_GT(darker, 300u);
    EXPECT_EQ(brighter, 0u);
    std::vector<uint32_t> argb(shaded.argb.begin(), shaded.argb.end());
    for (uint32_t& px : argb) px |= 0xFF000000u;
    EXPECT_TRUE(
        ks_test::MatchesReference("engine/reference", "fx_shadow.png", shaded.width, shaded.height, argb, 12, 0.01));
    g_FrameCount = 0;
}
