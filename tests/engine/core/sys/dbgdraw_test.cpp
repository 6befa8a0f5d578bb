// Debug shapes and labels: lifetimes over frames, wire-frame vertices and
// indices, sphere models in the world, labels and their projection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "graphics/gpclump.h"
#include "graphics/gpworld.h"
#include "graphics/gxcamera.h"
#include "graphics/gxframe.h"
#include "look_fixture.h"
#include "support/sample_data.h"

using ks_test::LookTest;

namespace {

// The line-list draws of the last frame.
std::vector<const ksd3d::DrawRecord*> LineDraws(IDirect3DDevice9* device) {
    std::vector<const ksd3d::DrawRecord*> out;
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(device))
        if (d.type == D3DPT_LINELIST) out.push_back(&d);
    return out;
}

struct V3 {
    float x, y, z;
};

// Positions of a line draw's vertices in index order (world space: the
// immediate-mode vertices carry object space and the draw its world matrix).
std::vector<V3> LinePoints(const ksd3d::DrawRecord* d) {
    std::vector<V3> out;
    const auto& s = d->streams[0];
    for (uint32_t index : d->indices) {
        float p[3];
        std::memcpy(p, s.bytes.data() + size_t(index) * s.stride, 12);
        const D3DMATRIX& w = d->world;
        out.push_back({p[0] * w._11 + p[1] * w._21 + p[2] * w._31 + w._41,
                       p[0] * w._12 + p[1] * w._22 + p[2] * w._32 + w._42,
                       p[0] * w._13 + p[1] * w._23 + p[2] * w._33 + w._43});
    }
    return out;
}

bool Near(const V3& a, const V3& b) {
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}

int CountClumps(GpWorld* world) {
    int n = 0;
    GpWorldVisitClumps(
        world, [](GpClump* c, void* data) { return ++*static_cast<int*>(data), c; }, &n);
    return n;
}

}  // namespace

TEST_F(LookTest, ShapesAreDrawnWhileTheirLifetimeLastsAtTheStartOfTheExpiryStep) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    g_pRender->SetEffectSwitches(0, 0);
    struct Case {
        float lifetime, dt;
        int framesDrawn;
    } cases[] = {
        {0.5f, 0.125f, 5},                                       // 0.5, 0.375, 0.25, 0.125, 0; gone in the sixth
        {0.0f, 0.125f, 1}, {-0.1f, 0.125f, 0}, {0.3f, 0.1f, 4},  // 0.3, 0.2, ~0.1, ~0
        {1.0f, 0.0f, 8},                                         // a paused clock never expires it
    };
    const float a[3] = {12, 1, 12}, b[3] = {16, 1, 12};
    for (const Case& c : cases) {
        g_pDbgDraw->AddLine(a, b, 0xFF00FF00u, c.lifetime);
        int drawn = 0;
        for (int frame = 0; frame < 8; ++frame) {
            ksd3d::ClearDraws(Device());
            ASSERT_EQ(EngineFrame(c.dt), 0);
            if (!LineDraws(Device()).empty()) ++drawn;
        }
        EXPECT_EQ(drawn, c.framesDrawn) << c.lifetime << " " << c.dt;
        if (c.dt > 0.0f) {
            EXPECT_TRUE(g_pDbgDraw->Entries().empty()) << c.lifetime;
            EXPECT_TRUE(g_pRender->Prims().empty()) << c.lifetime;
        } else {
            EXPECT_EQ(g_pRender->Prims().size(), 1u);
            g_pDbgDraw->Destroy();  // takes the primitive back from the renderer
            EXPECT_TRUE(g_pRender->Prims().empty());
        }
    }
}

// Shapes that run out leave from anywhere in the lists; the others keep
// the order they were added in, in this object's entries and in the
// renderer's primitives (which it draws in that order).
TEST_F(LookTest, ShapesThatRunOutLeaveTheOthersInTheOrderTheyCameIn) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    g_pRender->SetEffectSwitches(0, 0);
    const float a[3] = {12, 1, 12}, b[3] = {16, 1, 12};
    // Colour n for the n-th shape. At 0.125 s a frame, the second and fourth
    // run out in the first frame and leave in the second; the fifth leaves in
    // the third.
    const float lifetimes[5] = {0.3f, 0.1f, 0.5f, 0.1f, 0.2f};
    for (uint32_t n = 0; n < 5; ++n) g_pDbgDraw->AddLine(a, b, 0xFF000000u + n + 1, lifetimes[n]);
    auto colours = [] {
        std::vector<uint32_t> prims, entries;
        for (const TDbgPrim* p : g_pRender->Prims()) prims.push_back(p->colour & 0xFF);
        for (const CDbgDraw::TEntry* e : g_pDbgDraw->Entries()) entries.push_back(e->prim->colour & 0xFF);
        EXPECT_EQ(prims, entries) << "the entries and the renderer's primitives differ";
        return prims;
    };
    const std::vector<std::vector<uint32_t>> expected = {{1, 2, 3, 4, 5}, {1, 3, 5}, {1, 3}, {3}, {3}, {}};
    for (size_t frame = 0; frame < expected.size(); ++frame) {
        ASSERT_EQ(EngineFrame(0.125f), 0);
        EXPECT_EQ(colours(), expected[frame]) << "after frame " << frame + 1;
    }
}

TEST_F(LookTest, WireFramesCarryTheirCornersColoursAndIndexPairs) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    g_pRender->SetEffectSwitches(0, 0);
    const float p[3] = {10, 1, 10}, lo[3] = {-1, 0, -2}, hi[3] = {1, 2, 2};
    const float t0[3] = {5, 1, 5}, t1[3] = {7, 1, 5}, t2[3] = {5, 3, 5};
    const float n[3] = {0, 1, 0};
    g_pDbgDraw->AddBox(p, lo, hi, 0xFFFF0000u, 1.0f);
    g_pDbgDraw->AddTriangle(t0, t1, t2, 0x8000FF00u, 1.0f);
    g_pDbgDraw->AddCircle(p, n, 2.0f, 0xFF0000FFu, 1.0f);
    ksd3d::ClearDraws(Device());
    ASSERT_EQ(EngineFrame(0.02f), 0);
    auto draws = LineDraws(Device());
    ASSERT_EQ(draws.size(), 3u);

    // Box: corners (x0..x1) x (y0..y1) x (z0..z1) from position + offsets, twelve edges.
    std::vector<V3> box = LinePoints(draws[0]);
    ASSERT_EQ(box.size(), 24u);
    const V3 c[8] = {{9, 1, 8}, {9, 1, 12}, {9, 3, 12}, {9, 3, 8}, {11, 1, 8}, {11, 1, 12}, {11, 3, 12}, {11, 3, 8}};
    const int pairs[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (int e = 0; e < 12; ++e) {
        EXPECT_TRUE(Near(box[2 * e], c[pairs[e][0]])) << "edge " << e;
        EXPECT_TRUE(Near(box[2 * e + 1], c[pairs[e][1]])) << "edge " << e;
    }
    // Colours are copied into every vertex unchanged (somewhere after the position).
    const uint32_t colours[3] = {0xFFFF0000u, 0x8000FF00u, 0xFF0000FFu};
    for (int i = 0; i < 3; ++i) {
        const auto& s = draws[i]->streams[0];
        for (uint32_t v = 0; v < draws[i]->vertexCount; ++v) {
            bool found = false;
            for (uint32_t at = 12; at + 4 <= s.stride; at += 4) {
                uint32_t word;
                std::memcpy(&word, s.bytes.data() + size_t(v) * s.stride + at, 4);
                found = found || word == colours[i];
            }
            EXPECT_TRUE(found) << "draw " << i << " vertex " << v;
        }
    }
    // Triangle: three edges.
    std::vector<V3> tri = LinePoints(draws[1]);
    ASSERT_EQ(tri.size(), 6u);
    EXPECT_TRUE(Near(tri[0], {5, 1, 5}) && Near(tri[1], {7, 1, 5}) && Near(tri[2], {7, 1, 5}) &&
                Near(tri[3], {5, 3, 5}) && Near(tri[4], {5, 3, 5}) && Near(tri[5], {5, 1, 5}));
    // Circle about the up axis, radius 2 at (10, 1, 10): at = (0, 1, 0),
    // up = unit(0, -0, 1) = (0, 0, 1), right = at x up = (1, 0, 0); eight
    // points with 0.7 on the diagonals.
    std::vector<V3> circle = LinePoints(draws[2]);
    ASSERT_EQ(circle.size(), 16u);
    const V3 ring[8] = {{8, 1, 10},  {8.6f, 1, 11.4f}, {10, 1, 12}, {11.4f, 1, 11.4f},
                        {12, 1, 10}, {11.4f, 1, 8.6f}, {10, 1, 8},  {8.6f, 1, 8.6f}};
    for (int k = 0; k < 8; ++k) {
        EXPECT_TRUE(Near(circle[2 * k], ring[k]))
            << k << ": " << circle[2 * k].x << " " << circle[2 * k].y << " " << circle[2 * k].z;
        EXPECT_TRUE(Near(circle[2 * k + 1], ring[(k + 1) % 8])) << k;
    }
    // No texture while the wire frames draw.
    for (const auto* d : draws) EXPECT_EQ(d->textures[0], nullptr);
}

TEST_F(LookTest, APrimitiveOfUnknownTypeIsReportedAndTheOthersStillDraw) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    g_pRender->SetEffectSwitches(0, 0);
    TDbgPrim bad{};
    bad.type = 7;
    TDbgPrim none{};
    TDbgPrim* h1 = g_pRender->NewPrim(&bad, 0);
    TDbgPrim* h2 = g_pRender->NewPrim(&none, 0);
    const float a[3] = {1, 1, 1}, b[3] = {2, 2, 2};
    g_pDbgDraw->AddLine(a, b, 0xFFFFFFFFu, 1.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(g_pRender->NewPrim(nullptr, 0), nullptr);
    ksd3d::ClearDraws(Device());
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR NewPrim"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR DrawPrim(*it)"), std::string::npos) << log;
    EXPECT_EQ(LineDraws(Device()).size(), 1u);
    EXPECT_EQ(g_pRender->NewPrim(h1, 1), h1);
    EXPECT_EQ(g_pRender->NewPrim(h2, 1), h2);
    EXPECT_EQ(g_pRender->NewPrim(nullptr, 1), nullptr);
    EXPECT_EQ(g_pRender->Prims().size(), 1u);
}

TEST_F(LookTest, SpheresAreModelsInTheShownWorldAndLeaveItWhenTheyExpireOrTheWorldGoes) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    GpWorld* world = g_pWorld->m_World;
    GpWorld* collision = g_pColDet->World();
    const int before = CountClumps(world), beforeCol = CountClumps(collision);
    const float centre[3] = {14, 2, 14};
    g_pDbgDraw->AddSphere(centre, 0.5f, 0xFFFFFF00u, 0.25f);
    ASSERT_EQ(g_pRender->Prims().size(), 1u);
    GpClump* sphere = g_pRender->Prims().front()->clump;
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(GpClumpWorld(sphere), world);
    EXPECT_EQ(CountClumps(world), before + 1);
    // Scaled by the radius, then moved to the centre.
    const GxMatrix* m = GxFrameGetLTM(GpClumpGetFrame(sphere));
    EXPECT_NEAR(m->right.x, 0.5f, 1e-5f);
    EXPECT_NEAR(m->pos.x, 14.0f, 1e-5f);
    EXPECT_NEAR(m->pos.y, 2.0f, 1e-5f);
    // While the collision view is on, a sphere goes into the collision world.
    g_pCmdManager->FindCvar("r_drawcoldata")->SetFloat(1.0f);
    g_pDbgDraw->AddSphere(centre, 1.0f, 0xFFFFFF00u, 10.0f);
    g_pCmdManager->FindCvar("r_drawcoldata")->SetFloat(0.0f);
    EXPECT_EQ(CountClumps(collision), beforeCol + 1);
    // The first expires after its lifetime and leaves the world.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(EngineFrame(0.125f), 0);
    EXPECT_EQ(CountClumps(world), before);
    EXPECT_EQ(g_pRender->Prims().size(), 1u);
    // Unloading the world takes the second out before the world goes (LSan
    // checks that nothing is left behind, ASan that nothing is freed twice).
    g_pWorld->UnloadMap();
    EXPECT_EQ(g_pRender->Prims().front()->clump, nullptr);
    ASSERT_EQ(EngineFrame(0.125f), 0);
}

TEST_F(LookTest, LabelsLiveUntilTheirEndTimeAndOnlyPointsInFrontOfTheCameraArePrinted) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    g_pRender->SetEffectSwitches(0, 0);
    ASSERT_EQ(EngineFrame(0.1f), 0);  // the camera is placed
    GxCamera* camera = **g_pCamera;
    const GxMatrix* cam = GxFrameGetLTM(GxCameraGetFrame(camera));
    // A point straight ahead projects to the middle of the raster; one behind is not projected.
    const float ahead[3] = {cam->pos.x + 5 * cam->at.x, cam->pos.y + 5 * cam->at.y, cam->pos.z + 5 * cam->at.z};
    const float behind[3] = {cam->pos.x - 5 * cam->at.x, cam->pos.y - 5 * cam->at.y, cam->pos.z - 5 * cam->at.z};
    int32_t x = -1, y = -1;
    ASSERT_EQ(g_pDbgDraw->WorldToScreen(ahead, &x, &y), 1);
    EXPECT_NEAR(x, width / 2, 1);
    EXPECT_NEAR(y, height / 2, 1);
    EXPECT_EQ(g_pDbgDraw->WorldToScreen(behind, &x, &y), 0);

    // Colour bytes from 0xAARRGGBB.
    EXPECT_EQ(g_pDbgDraw->AddText(ahead, "ONCE", 0x80102030u, 0.0f), 1);
    const CDbgDraw::TLabel& label = g_pDbgDraw->Labels().front();
    EXPECT_EQ(label.colour[0], 0x10);
    EXPECT_EQ(label.colour[1], 0x20);
    EXPECT_EQ(label.colour[2], 0x30);
    EXPECT_EQ(label.colour[3], 0x80);
    EXPECT_EQ(std::string(label.text), "ONCE");
    EXPECT_EQ(g_pDbgDraw->AddText(behind, "HIDDEN", 0xFFFFFFFFu, 0.25f), 2);
    // Each printed label is one textured 2D draw of a quad per character.
    auto printed = [&]() {
        int n = 0;
        for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device()))
            if (d.streams[0].stride == 28 && d.type == D3DPT_TRIANGLELIST && d.textures[0] != nullptr) ++n;
        return n;
    };
    // Added during a frame's game part: printed in that frame, gone in the next.
    g_FrameTime = 0.1f;
    g_pDbgDraw->Frame();
    ksd3d::ClearDraws(Device());
    ASSERT_EQ(g_pRender->Frame(), 0);
    EXPECT_EQ(printed(), 1);
    EXPECT_EQ(g_pDbgDraw->Labels().size(), 2u);
    ksd3d::ClearDraws(Device());
    ASSERT_EQ(EngineFrame(0.1f), 0);
    EXPECT_EQ(printed(), 0);
    ASSERT_EQ(g_pDbgDraw->Labels().size(), 1u);  // the hidden one still lives
    ASSERT_EQ(EngineFrame(0.1f), 0);
    ASSERT_EQ(g_pDbgDraw->Labels().size(), 1u);  // end 0.35 is not below 0.3
    ASSERT_EQ(EngineFrame(0.1f), 0);
    EXPECT_TRUE(g_pDbgDraw->Labels().empty());
}

TEST_F(LookTest, TheCollisionViewShowsOneCollisionWorldThenTheOtherAndPutsTheDebugSwitchBack) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    g_pRender->SetEffectSwitches(0, 0);
    GxCamera* camera = **g_pCamera;
    CCvar* debugDraw = g_pCmdManager->FindCvar("r_debugdraw");
    debugDraw->SetFloat(0.0f);
    auto* toggle = static_cast<CCmd*>(g_pCmdManager->FindCmd("dev_toggledrawcoldata"));
    ASSERT_NE(toggle, nullptr);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    EXPECT_EQ(GxCameraGetWorld(camera), g_pWorld->m_World);
    EXPECT_EQ(g_ShownWorld, 0);
    // On, off, on again: world collision, render world, shot collision.
    struct Step {
        GpWorld* world;
        int shown;
        float debug;
    } steps[] = {{g_pColDet->World(), 1, 1.0f},
                 {g_pWorld->m_World, 0, 0.0f},
                 {g_pColDetShot->World(), 2, 1.0f},
                 {g_pWorld->m_World, 0, 0.0f}};
    for (const Step& s : steps) {
        toggle->Execute();
        ksd3d::ClearDraws(Device());
        ASSERT_EQ(EngineFrame(0.02f), 0);
        EXPECT_FALSE(ksd3d::Draws(Device()).empty()) << s.shown;
        EXPECT_EQ(GxCameraGetWorld(camera), s.world) << s.shown;
        EXPECT_EQ(g_ShownWorld, s.shown);
        EXPECT_FLOAT_EQ(debugDraw->GetFloatVal(), s.debug) << s.shown;
    }
    // Unloading while the collision view is on leaves the camera in no destroyed world.
    toggle->Execute();
    ASSERT_EQ(EngineFrame(0.02f), 0);
    EXPECT_EQ(GxCameraGetWorld(camera), g_pColDet->World());
    g_pWorld->UnloadMap();
    EXPECT_EQ(GxCameraGetWorld(camera), nullptr);
    ASSERT_EQ(EngineFrame(0.02f), 0);
}
