// Effect visuals on the sample level: the shell-case ring (reuse, an empty
// capacity, shrinking), shells flying, bouncing off walls and coming to rest
// on the floor, the tracer stretched between its ends facing the camera, the
// muzzle flash at its hook, and the direction frame.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/effects/fxvisual.h"
#include "core/util/utils.h"
#include "core/sys/gxutil.h"
#include "core/sys/render/render.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gpprtstd.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "look_fixture.h"
#include "samples.h"
#include "support/sample_data.h"

using ks_test::LookTest;

namespace {

const char* kShellModel = "objects/fx_brass.gxs";
const char* kTracerModel = "objects/fx_tracer.gxs";
const char* kFlashModel = "objects/fx_muzzleflash.gxs";

GxV3d Cross(GxV3d a, GxV3d b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(GxV3d a, GxV3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Len(GxV3d a) { return std::sqrt(Dot(a, a)); }

// A hook at a point whose at axis is the given unit direction (right and up completing it by hand).
THook HookAt(float x, float y, float z, GxV3d at) {
    GxV3d up = {0, 1, 0};
    GxV3d right = Cross(up, at);
    float l = Len(right);
    right = {right.x / l, right.y / l, right.z / l};
    up = Cross(at, right);
    THook hook{};
    hook.boneId = -1;
    hook.position[0] = x, hook.position[1] = y, hook.position[2] = z;
    const float rot[9] = {right.x, right.y, right.z, up.x, up.y, up.z, at.x, at.y, at.z};
    for (int i = 0; i < 9; ++i) hook.rotation[i] = rot[i];
    return hook;
}

class FxTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        std::string log;
        ASSERT_EQ(LoadSample(&log), 0) << log;
        ASSERT_NE(g_pColDetShot->World(), nullptr);
        savedMax = g_MaxBrassCount;
        SetRandomState(1);
        holder = new CWorldObject;
        ASSERT_NE(holder->frame, nullptr);
    }
    void TearDown() override {
        g_MaxBrassCount = savedMax;
        brass.Unload();
        delete holder;
        holder = nullptr;
        LookTest::TearDown();
    }
    // A brass emitter on the holder at (x, y, z) throwing along at.
    void LoadBrass(float x, float y, float z, GxV3d at) {
        brass.Init();
        TFXVisualDef def = {0, kShellModel, nullptr};
        ASSERT_EQ(brass.Load(&def), 0);
        hook = HookAt(x, y, z, at);
        brass.Attach(holder, &hook);
        GxFrameSyncAll();
    }
    void Steps(int n, float dt) {
        g_FrameTime = dt;
        for (int i = 0; i < n; ++i) {
            brass.Update();
            GxFrameSyncAll();
        }
    }
    static GxV3d Pos(const CBrassFX::TShell& s) { return GxFrameGetLTM(GpAtomicGetFrame(s.atomic))->pos; }

    CWorldObject* holder = nullptr;
    CBrassFX brass;
    THook hook{};
    int32_t savedMax = 100;
};

}  // namespace

// The ring: a full pool reuses its oldest shell; a capacity of 0 (a missing
// variable) still keeps one shell; a lowered capacity destroys the surplus.
TEST_F(FxTest, TheShellRingReusesItsOldestShellAndNeverHasNoSlot) {
    struct Case {
        int32_t capacity;
        int shows;
        size_t shells;
        int32_t cursor;
        int reusedSlot;  // slot whose atomic is the one made by show `reusedShow`, or -1
        int reusedShow;
    } cases[] = {
        {3, 3, 3, 0, -1, 0}, {3, 4, 3, 1, 0, 0},  {3, 5, 3, 2, 1, 1}, {0, 1, 1, 0, -1, 0},
        {0, 3, 1, 0, 0, 0},  {-4, 2, 1, 0, 0, 0}, {1, 2, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", shows " << c.shows);
        g_MaxBrassCount = c.capacity;
        LoadBrass(10, 2, 10, {1, 0, 0});
        std::vector<GpAtomic*> made;
        for (int i = 0; i < c.shows; ++i) {
            brass.Show();
            int slot = (brass.m_Cursor + brass.m_Capacity - 1) % brass.m_Capacity;
            made.push_back(brass.m_Shells[static_cast<size_t>(slot)].atomic);
        }
        EXPECT_EQ(brass.m_Shells.size(), c.shells);
        EXPECT_GE(brass.m_Capacity, 1);
        EXPECT_EQ(brass.m_Cursor, c.cursor);
        if (c.reusedSlot >= 0) {
            EXPECT_EQ(brass.m_Shells[static_cast<size_t>(c.reusedSlot)].atomic,
                      made[static_cast<size_t>(c.reusedShow)]);
        }
        for (const CBrassFX::TShell& s : brass.m_Shells) {
            ASSERT_NE(s.atomic, nullptr);
            EXPECT_EQ(GpAtomicWorld(s.atomic), g_pWorld->m_World);
            EXPECT_EQ(s.atomic->head.object.flags, gpATOMICRENDER);
        }
        brass.Unload();
    }
    // Lowering the count takes the shells from the new capacity on out at the next update.
    g_MaxBrassCount = 5;
    LoadBrass(10, 2, 10, {1, 0, 0});
    for (int i = 0; i < 4; ++i) brass.Show();
    GpAtomic* first = brass.m_Shells[0].atomic;
    g_MaxBrassCount = 2;
    Steps(1, 1.0f / 60);
    EXPECT_EQ(brass.m_Shells.size(), 2u);
    EXPECT_EQ(brass.m_Cursor, 0);
    EXPECT_EQ(brass.m_Shells[0].atomic, first);
    brass.Show();
    EXPECT_EQ(brass.m_Shells[0].atomic, first);
    EXPECT_EQ(brass.m_Cursor, 1);
    // The game's reset reads "r_maxbrasscount" into the count the emitters follow.
    g_pCmdManager->FindCvar("r_maxbrasscount")->SetFloat(7.0f);
    EXPECT_EQ(g_pWorld->UpdatePoolSizes(), 7);
    EXPECT_EQ(g_MaxBrassCount, 7);
    Steps(1, 1.0f / 60);
    EXPECT_EQ(brass.m_Capacity, 7);
}

// Shells leave along the hook's at axis at about the ejection speed, fall,
// bounce and settle on the floor (y = 0) a hair above it; a settled shell
// stays where it is.
TEST_F(FxTest, ShellsFallBounceAndComeToRestOnTheFloor) {
    g_MaxBrassCount = 8;
    LoadBrass(16, 1.5f, 16, {1, 0, 0});
    for (int i = 0; i < 8; ++i) brass.Show();
    // Launch: direction = at + r1 up + r2 right with |r| <= 0.15, speed 3 (1 + r3).
    for (const CBrassFX::TShell& s : brass.m_Shells) {
        GxV3d v = {s.launch[0], s.launch[1], s.launch[2]};
        EXPECT_GT(v.x, 0.0f);
        EXPECT_LE(std::fabs(v.y), 0.15f * 3.45f + 1e-4f);
        EXPECT_NEAR(Len(v), 3.0f * Len({1, 0, 0}), 3.0f * 0.2f);
        EXPECT_LE(s.spin, -800.0f * 0.85f + 1e-3f);
        EXPECT_GE(s.spin, -800.0f * 1.15f - 1e-3f);
        EXPECT_NEAR(s.axis[1], 1.0f, 1e-5f);  // the hook's up row
    }
    Steps(30, 1.0f / 60);  // half a second: in the air or on the floor, never below it
    for (const CBrassFX::TShell& s : brass.m_Shells) {
        EXPECT_GE(Pos(s).y, 0.0f);
        EXPECT_GT(Pos(s).x, 16.0f);
    }
    int frames = 0;
    auto allSettled = [&] {
        for (const CBrassFX::TShell& s : brass.m_Shells)
            if (!s.settled) return false;
        return true;
    };
    while (!allSettled() && frames < 1800) Steps(1, 1.0f / 60), ++frames;
    ASSERT_TRUE(allSettled()) << "after " << frames << " frames";
    std::vector<GxV3d> rest;
    for (const CBrassFX::TShell& s : brass.m_Shells) {
        GxV3d p = Pos(s);
        EXPECT_GE(p.y, 0.01f - 1e-4f);
        EXPECT_LT(p.y, 0.05f);
        EXPECT_EQ(s.spin, 0.0f);
        // Lying in the floor plane.
        const GxMatrix* m = GxFrameGetLTM(GpAtomicGetFrame(s.atomic));
        EXPECT_NEAR(m->at.y, 0.0f, 1e-4f);
        rest.push_back(p);
    }
    Steps(60, 1.0f / 60);
    for (size_t i = 0; i < rest.size(); ++i) {
        GxV3d p = Pos(brass.m_Shells[i]);
        EXPECT_EQ(p.x, rest[i].x);
        EXPECT_EQ(p.y, rest[i].y);
        EXPECT_EQ(p.z, rest[i].z);
    }
}

// A shell thrown at the wall x = 0 comes back off it and never passes through.
TEST_F(FxTest, AShellThrownAtAWallBouncesBack) {
    g_MaxBrassCount = 4;
    LoadBrass(0.5f, 2.0f, 16, {-1, 0, 0});
    for (int i = 0; i < 4; ++i) brass.Show();
    for (int f = 0; f < 40; ++f) {
        Steps(1, 1.0f / 60);
        for (const CBrassFX::TShell& s : brass.m_Shells) ASSERT_GE(Pos(s).x, 0.0f) << "frame " << f;
    }
    for (const CBrassFX::TShell& s : brass.m_Shells) EXPECT_GT(s.launch[0], 0.0f);
}

// A trail that passes the camera is drawn only up to 3 m from the eye
// (from there on when it starts nearer): the tracer's quad keeps its width
// in the world, and the stretch by the lens once covered the screen as a
// yellow band. A trail along the view line still turns a flat side to it.
TEST_F(FxTest, ATracerEndsBeforeItReachesTheCamerasEye) {
    ASSERT_NE(g_pCamera, nullptr);
    const float eye[3] = {10, 1.5f, 10}, forward[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    g_pCamera->SetFrame(eye, forward, up);
    struct Case {
        const char* what;
        float a[3], b[3];
        float pos[3];  // where the drawn stretch starts
        float length;  // and how long it is
    } cases[] = {
        {"away from the eye", {5, 1, 30}, {15, 1, 30}, {5, 1, 30}, 10.0f},
        {"at the eye along the view", {10, 1.5f, 30}, {10, 1.5f, 0}, {10, 1.5f, 30}, 17.0f},
        {"from beside the eye", {10, 1.5f, 10.5f}, {10, 1.5f, 40}, {10, 1.5f, 13.0f}, 27.0f},
        {"all of it by the eye", {10, 1.5f, 10.2f}, {10, 1.5f, 10.8f}, {10, 1.5f, 10.8f}, 0.0f},
    };
    CTracerFX tracer;
    tracer.Init();
    TFXVisualDef def = {0, kTracerModel, nullptr};
    ASSERT_EQ(tracer.Load(&def), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tracer.SetEnds(c.a, c.b);
        ASSERT_EQ(tracer.Update(), 0);
        const GxMatrix* m = GxFrameGetMatrix(GpClumpGetFrame(tracer.m_Tracer.m_Clump));
        EXPECT_NEAR(Len(m->up), c.length, 1e-3f);
        EXPECT_NEAR(m->pos.x, c.pos[0], 1e-3f);
        EXPECT_NEAR(m->pos.y, c.pos[1], 1e-3f);
        EXPECT_NEAR(m->pos.z, c.pos[2], 1e-3f);
        EXPECT_NEAR(Len(m->right), 1.0f, 1e-4f);
        if (c.length > 0) {
            EXPECT_NEAR(Dot(m->right, m->up), 0.0f, 1e-3f);
        }
    }
    tracer.Unload();
}

// The tracer's up row spans start to end, its right row is across both the
// trail and the camera's view, its position the start; equal ends give length 0.
TEST_F(FxTest, TheTracerSpansItsEndsWithItsFlatSideToTheCamera) {
    struct Case {
        float a[3], b[3];
    } cases[] = {{{4, 1, 4}, {10, 1, 4}}, {{4, 1, 4}, {4, 3, 9}}, {{2, 2, 2}, {2, 2, 2}}};
    CTracerFX tracer;
    tracer.Init();
    TFXVisualDef def = {0, kTracerModel, nullptr};
    ASSERT_EQ(tracer.Load(&def), 0);
    tracer.Show();
    EXPECT_EQ(tracer.m_Tracer.IsInWorld(), 1);
    float f[3];
    g_pCamera->GetFrameVectors(nullptr, f, nullptr, nullptr);
    const GxV3d fwd = {f[0], f[1], f[2]};
    for (const Case& c : cases) {
        tracer.SetEnds(c.a, c.b);
        ASSERT_EQ(tracer.Update(), 0);
        const GxMatrix* m = GxFrameGetMatrix(GpClumpGetFrame(tracer.m_Tracer.m_Clump));
        const GxV3d v = {c.b[0] - c.a[0], c.b[1] - c.a[1], c.b[2] - c.a[2]};
        EXPECT_NEAR(m->up.x, v.x, 1e-4f);
        EXPECT_NEAR(m->up.y, v.y, 1e-4f);
        EXPECT_NEAR(m->up.z, v.z, 1e-4f);
        EXPECT_EQ(m->pos.x, c.a[0]);
        EXPECT_EQ(m->pos.y, c.a[1]);
        EXPECT_EQ(m->pos.z, c.a[2]);
        if (Len(v) > 0) {
            EXPECT_NEAR(Len(m->right), 1.0f, 1e-4f);
            EXPECT_NEAR(Dot(m->right, v), 0.0f, 1e-4f);
            EXPECT_NEAR(Dot(m->right, fwd), 0.0f, 1e-4f);
            EXPECT_NEAR(Dot(m->at, m->right), 0.0f, 1e-4f);
        }
        float p[3];
        tracer.GetPosition(p);
        EXPECT_EQ(p[0], c.a[0]);
    }
    tracer.Hide();
    EXPECT_EQ(tracer.m_Tracer.IsInWorld(), 0);
    tracer.Unload();
    // A missing file fails with its message.
    CTracerFX missing;
    missing.Init();
    TFXVisualDef none = {0, "objects/none.gxs", nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(missing.Load(&none), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR Stream=GxStreamOpen"), std::string::npos);
}

// The flash at a hook of a moved parent: the first model's up row is the
// direction in world space, the second faces the camera; a definition
// without vis_data2 loads and shows only the second.
TEST_F(FxTest, TheMuzzleFlashSitsAtItsHookAndFacesTheCamera) {
    CGunFireFX fire;
    fire.Init();
    TFXVisualDef def = {0, kFlashModel, kTracerModel};
    ASSERT_EQ(fire.Load(&def), 0);
    EXPECT_EQ(fire.m_Loaded, 3);
    GxFrame* parent = holder->frame;
    const GxV3d move = {5, 1, 7};
    GxFrameTranslate(parent, &move, gxCOMBINEREPLACE);
    const GxV3d yAxis = {0, 1, 0};
    GxFrameTurn(parent, &yAxis, 90.0f, gxCOMBINEINNER);  // local z becomes world x
    GxFrameSyncAll();
    THook h = HookAt(0, 0.5f, 1, {0, 0, 1});
    fire.Attach(holder, &h);
    fire.Show();
    EXPECT_EQ(fire.m_AFire.IsInWorld(), 1);
    EXPECT_EQ(fire.m_BFire.IsInWorld(), 1);
    g_FrameTime = 1.0f / 60;
    ASSERT_EQ(fire.Update(), 0);
    float f[3];
    g_pCamera->GetFrameVectors(nullptr, f, nullptr, nullptr);
    const GxMatrix* a = GxFrameGetMatrix(GpClumpGetFrame(fire.m_AFire.m_Clump));
    const GxMatrix* b = GxFrameGetMatrix(GpClumpGetFrame(fire.m_BFire.m_Clump));
    // Hook (0, 0.5, 1) turned 90 degrees about y -> (1, 0.5, 0), moved by (5, 1, 7).
    EXPECT_NEAR(a->pos.x, 6.0f, 1e-4f);
    EXPECT_NEAR(a->pos.y, 1.5f, 1e-4f);
    EXPECT_NEAR(a->pos.z, 7.0f, 1e-4f);
    EXPECT_NEAR(a->up.x, 1.0f, 1e-4f);
    EXPECT_NEAR(a->up.z, 0.0f, 1e-4f);
    EXPECT_NEAR(b->at.x, -f[0], 1e-5f);
    EXPECT_NEAR(b->at.y, -f[1], 1e-5f);
    EXPECT_NEAR(b->at.z, -f[2], 1e-5f);
    EXPECT_NEAR(b->pos.x, 6.0f, 1e-4f);
    fire.Hide();
    EXPECT_EQ(fire.m_AFire.IsInWorld(), 0);
    fire.Unload();

    CGunFireFX only;
    only.Init();
    TFXVisualDef one = {0, kFlashModel, nullptr};
    EXPECT_EQ(only.Load(&one), 0);
    EXPECT_EQ(only.m_Loaded, 2);
    only.Show();
    EXPECT_EQ(only.m_BFire.IsInWorld(), 1);
    EXPECT_EQ(only.m_AFire.IsInWorld(), 0);
    only.Unload();
}

// The visuals drawn: shells resting on the floor in front of the camera, a
// tracer across the view and a muzzle flash at the emitter's hook; every
// visual changes the picture against the same frame without them.
TEST_F(FxTest, TheVisualsShowInTheSampleLevel) {
    g_MaxBrassCount = 12;
    LoadBrass(15, 1.2f, 12, {0.7071f, 0, 0.7071f});
    for (int i = 0; i < 12; ++i) brass.Show();
    Steps(600, 1.0f / 60);
    CTracerFX tracer;
    tracer.Init();
    TFXVisualDef tdef = {0, kTracerModel, nullptr};
    ASSERT_EQ(tracer.Load(&tdef), 0);
    const float a[3] = {13, 1.0f, 14}, b[3] = {19, 1.6f, 18};
    tracer.SetEnds(a, b);
    CGunFireFX fire;
    fire.Init();
    TFXVisualDef fdef = {0, kFlashModel, nullptr};
    ASSERT_EQ(fire.Load(&fdef), 0);
    fire.Attach(holder, &hook);
    const float eye[3] = {15.5f, 1.8f, 9.5f}, target[3] = {16, 0.3f, 14};
    float fwd[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
    for (float& f : fwd) f /= l;
    g_pCamera->SetFrame(eye, fwd, nullptr);
    g_pRender->SetEffectSwitches(0, 0);
    // Without the tracer and the flash, and with the shells out of the world.
    for (CBrassFX::TShell& s : brass.m_Shells) s.atomic->head.object.flags = 0;
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image plain = Shown();
    for (CBrassFX::TShell& s : brass.m_Shells) s.atomic->head.object.flags = gpATOMICRENDER;
    tracer.Show();
    fire.Show();
    ASSERT_EQ(tracer.Update(), 0);
    ASSERT_EQ(fire.Update(), 0);
    GxFrameSyncAll();
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image shown = Shown();
    size_t changed = 0;
    for (size_t i = 0; i < shown.argb.size(); ++i)
        if ((shown.argb[i] & 0xFFFFFFu) != (plain.argb[i] & 0xFFFFFFu)) ++changed;
    EXPECT_GT(changed, 200u);
    std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
    for (uint32_t& px : argb) px |= 0xFF000000u;
    EXPECT_TRUE(
        ks_test::MatchesReference("engine/reference", "fx_visuals.png", shown.width, shown.height, argb, 12, 0.01));
    tracer.Unload();
    fire.Unload();
}

TEST(FxDirection, TheFrameFromADirectionKeepsItsLengthAndAvoidsTheUpAxis) {
    struct Case {
        float d[3];
        GxV3d right;
    } cases[] = {
        {{0, 0, 2}, {-1, 0, 0}},  // (0,0,2) x (0,1,0) = (-2,0,0)
        {{1, 0, 0}, {0, 0, 1}},   // (1,0,0) x (0,1,0) = (0,0,1)
        {{0, 3, 0}, {1, 0, 0}},   // along y: (0,3,0) x (0,0,1) = (3,0,0)
    };
    for (const Case& c : cases) {
        GxMatrix m;
        GxMatrixSetIdentity(&m);
        m.pos = {7, 8, 9};
        MatrixFromDirection(c.d, &m);
        EXPECT_EQ(m.at.x, c.d[0]);
        EXPECT_EQ(m.at.y, c.d[1]);
        EXPECT_EQ(m.at.z, c.d[2]);
        EXPECT_NEAR(m.right.x, c.right.x, 1e-6f);
        EXPECT_NEAR(m.right.y, c.right.y, 1e-6f);
        EXPECT_NEAR(m.right.z, c.right.z, 1e-6f);
        EXPECT_NEAR(Len(m.up), 1.0f, 1e-5f);
        EXPECT_NEAR(Dot(m.up, m.right), 0.0f, 1e-6f);
        EXPECT_EQ(m.pos.x, 7.0f);
    }
}

namespace {

GpAtomic* FirstOf(GpClump* clump) {
    GpAtomic* first = nullptr;
    GpClumpForAllAtomics(
        clump,
        [](GpAtomic* a, void* out) {
            if (!*static_cast<GpAtomic**>(out)) *static_cast<GpAtomic**>(out) = a;
            return a;
        },
        &first);
    return first;
}

// A clump holding the sample smoke's particle atomic, written where the file
// system finds it under a name of the calling test's own (tests run side by
// side in one data folder).
std::string WriteSmokeClump(const std::string& dataRoot) {
    const std::string name =
        std::string("fx_smoke_") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".gxs";
    std::ifstream in(dataRoot + "effects/smoke.prt", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return "";
    // A small model's atomic carries the emitters (the clump writer needs a geometry).
    GpClump* clump = ks_samples::MakeShellCase();
    GpAtomic* atomic = FirstOf(clump);
    GxMemoryBuffer mb = {bytes.data(), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    const bool read = GpPrtStdAtomicStreamRead(s, int32_t(bytes.size()), atomic, 0, 0) != nullptr;
    GxStreamClose(s, nullptr);
    std::vector<uint8_t> out = ks_samples::WriteToMemory(
        [](GxStream* st, const void* c) { return GpClumpStreamSave(static_cast<const GpClump*>(c), st) != nullptr; },
        clump);
    DestroyClumpAndContents(clump, nullptr);
    if (!read) return "read";
    if (out.empty()) return "";
    std::ofstream(dataRoot + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return name;
}

}  // namespace

// The particle system: its data from the last emitter (D = gap variation, T =
// life variation + life + gap variation), seeds from the counter, gap variation
// cleared; Show puts it into the world's particle list and the render list of
// its blend type; it emits until D has passed, then waits T between emissions;
// Hide takes it out again.
TEST_F(FxTest, AParticleSystemEmitsForItsDurationInItsBlendList) {
    const std::string file = WriteSmokeClump(dataRoot);
    ASSERT_FALSE(file.empty());
    ASSERT_NE(file, "read");
    struct Case {
        uint32_t flags;
        int list;
    } cases[] = {{1, kListPSMul}, {2, kListPSAlpha},    {4, kListPSMul},
                 {8, kListPSAdd}, {3, kListPSAddAlpha}, {0x10000 | 10, kListPSAddAlpha}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "blend type " << c.flags);
        // What the file holds, read before the visual changes it.
        GpClump* probe = LoadClump(file.c_str());
        ASSERT_NE(probe, nullptr);
        auto* main0 = static_cast<GpPrtStdEmitterMain*>(
            GpPrtStdEmitterBlock(GpPrtStdAtomicFirstEmitter(FirstOf(probe)), gpPRTSTDPROPEMITTERSTD));
        ASSERT_NE(main0, nullptr);
        const float gapVar = main0->intervalVar, life = main0->life, lifeVar = main0->lifeVar;
        DestroyClumpAndContents(probe, nullptr);

        CPartSysFX ps;
        ps.Init();
        const int32_t seed = g_EmitterSeed;
        TFXVisualDef def = {c.flags, file.c_str(), nullptr};
        ASSERT_EQ(ps.Load(&def), 0);
        EXPECT_EQ(g_EmitterSeed, seed + 1);
        GpAtomic* atomic = FirstOf(ps.m_Clump);
        auto* main = static_cast<GpPrtStdEmitterMain*>(
            GpPrtStdEmitterBlock(GpPrtStdAtomicFirstEmitter(atomic), gpPRTSTDPROPEMITTERSTD));
        EXPECT_EQ(main->seed, uint32_t(seed));
        EXPECT_EQ(main->intervalVar, 0.0f);
        EXPECT_FLOAT_EQ(ps.m_PsData.duration, gapVar);
        EXPECT_FLOAT_EQ(ps.GetParam(), lifeVar + life + gapVar);
        const float p[3] = {16, 1, 16};
        ps.SetPosition(p);
        float q[3];
        ps.GetPosition(q);
        EXPECT_EQ(q[1], 1.0f);
        ps.Show();
        EXPECT_EQ(GpClumpWorld(ps.m_Clump), g_pWorld->m_World);
        ASSERT_EQ(g_pWorld->m_ParticleAtomics.size(), 1u);
        EXPECT_EQ(g_pWorld->m_ParticleAtomics[0], atomic);
        const TAtomicRenderFn lists[kRenderListCount] = {nullptr,           nullptr,         nullptr,
                                                         nullptr,           nullptr,         RenderCB_PS_Mul,
                                                         RenderCB_PS_Alpha, RenderCB_PS_Add, RenderCB_PS_Add_Alpha};
        EXPECT_EQ(atomic->render, lists[c.list]);
        // Frames: the world steps the particles, the visual counts its time.
        g_FrameTime = 0.05f;
        const float gapBefore = main->interval;
        int frames = 0;
        while (ps.m_Elapsed <= ps.m_PsData.duration && frames < 400) {
            g_pWorld->Frame();
            ps.Update();
            ++frames;
            if (ps.m_Elapsed <= ps.m_PsData.duration) {
                ASSERT_EQ(main->interval, gapBefore);
            }
        }
        EXPECT_FLOAT_EQ(main->interval, ps.GetParam());
        EXPECT_GT(GpPrtStdAtomicFirstEmitter(atomic)->particleCount, 0);
        ps.Hide();
        EXPECT_EQ(GpClumpWorld(ps.m_Clump), nullptr);
        EXPECT_TRUE(g_pWorld->m_ParticleAtomics.empty());
        ps.Unload();
    }
    CPartSysFX missing;
    missing.Init();
    TFXVisualDef none = {2, "objects/none.gxs", nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(missing.Load(&none), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR m_Clump=LoadClump(gesi->esi->FileName)"),
              std::string::npos);
}

// A level's particle groups (`_PART`, with `_ADD`, `_ALPHA` or `_MUL`): the
// emitting atomics of a clump read in such a group go into the world's
// particle list, take the group's blend and the particle render list of that
// blend, and the world's frame makes them emit; an atomic without emitters
// keeps its ordinary rendering.
TEST_F(FxTest, ALevelsParticleGroupsEmitInTheirBlendLists) {
    const std::string file = WriteSmokeClump(dataRoot);
    ASSERT_FALSE(file.empty());
    ASSERT_NE(file, "read");
    char add[] = "chimney_part_add", alpha[] = "steam_PART_Alpha", mul[] = "soot_part_mul", plain[] = "smoke_part";
    struct Case {
        char* group;
        int32_t type;
        int32_t src, dst;
        TAtomicRenderFn render;
    } cases[] = {
        {plain, 0x10, gxBLENDSRCALPHA, gxBLENDONE, RenderCB_PS_Add_Alpha},
        {add, 0x11, gxBLENDONE, gxBLENDONE, RenderCB_PS_Add},
        {alpha, 0x12, gxBLENDSRCALPHA, gxBLENDINVSRCALPHA, RenderCB_PS_Alpha},
        {mul, 0x14, gxBLENDDESTCOLOR, gxBLENDZERO, RenderCB_PS_Mul},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        ASSERT_EQ(GetGroupType(c.group), c.type);
        GpClump* clump = LoadClump(file.c_str());
        ASSERT_NE(clump, nullptr);
        ASSERT_TRUE(GpWorldAddClump(g_pWorld->m_World, clump));
        GpAtomic* atomic = FirstOf(clump);
        ASSERT_EQ(ChunkApplyGroup(clump, c.type), 1);
        ASSERT_EQ(g_pWorld->m_ParticleAtomics.size(), 1u);
        EXPECT_EQ(g_pWorld->m_ParticleAtomics[0], atomic);
        EXPECT_EQ(atomic->render, c.render);
        auto* tank = static_cast<GpPrtStdEmitterTankBlock*>(
            GpPrtStdEmitterBlock(GpPrtStdAtomicFirstEmitter(atomic), gpPRTSTDPROPPTANK));
        ASSERT_NE(tank, nullptr);
        EXPECT_EQ(tank->srcBlend, c.src);
        EXPECT_EQ(tank->dstBlend, c.dst);
        g_FrameTime = 0.05f;
        for (int i = 0; i < 20; ++i) g_pWorld->Frame();
        EXPECT_GT(GpPrtStdAtomicFirstEmitter(atomic)->particleCount, 0) << "the world's frame makes it emit";
        RemoveFromPsList(atomic, nullptr);
        GpWorldRemoveClump(g_pWorld->m_World, clump);
        DestroyClumpAndContents(clump, nullptr);
    }
    // A model without emitters in a particle group is drawn as before.
    GpClump* shell = ks_samples::MakeShellCase();
    GpAtomic* atomic = FirstOf(shell);
    const TAtomicRenderFn before = atomic->render;
    EXPECT_EQ(ChunkApplyGroup(shell, 0x11), 1);
    EXPECT_EQ(atomic->render, before);
    EXPECT_TRUE(g_pWorld->m_ParticleAtomics.empty());
    DestroyClumpAndContents(shell, nullptr);
}
