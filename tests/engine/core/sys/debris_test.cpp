// Debris on the sample level: how many items each triangle of a material
// with a trash block receives and where they lie, the weighted choice of
// models, a model that cannot be read, the fade between the two radii around
// a camera that moves through the yard, and the draw switch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/parser/parser.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/effects/debris.h"
#include "core/sys/materials/materials.h"
#include "core/util/utils.h"
#include "graphics/gpclump.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "../game/game_look_fixture.h"
#include "look_fixture.h"
#include "sound/sound.h"
#include "support/sample_data.h"

using ks_test::LookTest;

namespace {

// The floor and the ramp's top carry "panel01": 256 tiles of two triangles of
// area 2, and the ramp's two triangles of area |(-8, 32, 0)| / 2 = 16.49.
const char* kMaterials =
    "material { Name concrete Id 11 Texture panel01 trash { density 0.5\n"
    "  trashitem { filename objects/fx_brass.gxs factor 1 }\n"
    "  trashitem { filename objects/fx_muzzleflash.gxs factor 3 }\n"
    "  trashitem { filename objects/none.gxs factor 5 } } }\n"
    "material { Name wood Id 22 Texture crate01 }\n";

class DebrisTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        g_Materials.Destroy();
        CParser parser;
        parser.LoadFromMemory(kMaterials);
        ASSERT_EQ(ParseMaterials(&parser, &g_Materials), 0);
        SetRandomState(7);
    }
    void TearDown() override {
        LookTest::TearDown();
        g_Materials.Destroy();
    }
    // Loads the level; the collision load populates (its messages kept in log).
    void Load() {
        // The map's load attaches the materials to the new world's textures
        // before its collision data loads and populates.
        StartWorld();
        CMapTarget target;
        testing::internal::CaptureStderr();
        int32_t r = LoadMapFile("maps/testyard.map", &target);
        // Collision data loaded again (no unload between, the ids still attached) replaces the debris instead
        // of adding to it.
        g_pWorld->LoadColdet("worlds/sample_col.world");
        log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r, 0) << log;
    }
    std::vector<GpAtomic*> Spawned() const {
        std::vector<GpAtomic*> all;
        for (C3dTrashItem* item : g_pTrash->m_Items)
            all.insert(all.end(), item->m_Spawned.begin(), item->m_Spawned.end());
        return all;
    }
    std::string log;
};

}  // namespace

// 512 floor triangles get one item each (0.5 x 2 = 1.0) and the ramp's two
// eight each (0.5 x 16.49 = 8.2): 528 render-only atomics in the render
// world, each on its triangle; about a quarter use the model of factor 1; the
// unreadable entry is reported and skipped.
TEST_F(DebrisTest, EachTriangleGetsItsShareOfItemsOnItsSurface) {
    Load();
    EXPECT_NE(log.find("ERROR data.clump = LoadClump(data.item.FileName)"), std::string::npos) << log;
    ASSERT_EQ(g_pTrash->m_Items.size(), 1u);
    C3dTrashItem* item = g_pTrash->m_Items[0];
    ASSERT_EQ(item->m_Entries.size(), 2u);
    EXPECT_FLOAT_EQ(item->m_FactorSum, 4.0f);
    EXPECT_FLOAT_EQ(item->GetDensity(), 0.5f);
    const std::vector<GpAtomic*> all = Spawned();
    ASSERT_EQ(all.size(), 528u);
    size_t first = 0, onRamp = 0;
    for (GpAtomic* a : all) {
        EXPECT_EQ(GpAtomicWorld(a), g_pWorld->m_World);
        EXPECT_EQ(a->head.object.flags, gpATOMICRENDER);
        EXPECT_EQ(a->render, C3dTrash::RenderCallback);
        if (a->geometry == item->m_Entries[0].baseAtomic->geometry) ++first;
        const GxMatrix* m = GxFrameGetMatrix(GpAtomicGetFrame(a));
        const GxV3d p = m->pos;
        // Upright (turned about y only).
        EXPECT_NEAR(m->up.y, 1.0f, 1e-4f);
        const bool ramp = p.x > 20.0f - 1e-3f && p.x < 28.0f + 1e-3f && p.z > 14.0f - 1e-3f && p.z < 18.0f + 1e-3f &&
                          std::fabs(p.y - (p.x - 20.0f) * 0.25f) < 1e-3f && p.y > 1e-4f;
        if (ramp) {
            ++onRamp;
        } else {
            EXPECT_NEAR(p.y, 0.0f, 1e-4f);
            EXPECT_GE(p.x, 0.0f);
            EXPECT_LE(p.x, 32.0f);
            EXPECT_GE(p.z, 0.0f);
            EXPECT_LE(p.z, 32.0f);
        }
    }
    EXPECT_GE(onRamp, 12u);  // 16 on the ramp, a few may fall on its low edge at y = 0
    EXPECT_NEAR(double(first) / all.size(), 0.25, 0.06);
    // The map's unload takes them all out of the world.
    g_pWorld->UnloadMap();
    EXPECT_TRUE(g_pTrash->m_Items.empty());
}

// A camera (the player's eye) moving through the yard: within R1 the item
// draws at once, between R1 and R2 it is queued with fade 1 - (d2 - R1^2) /
// (R2^2 - R1^2), beyond R2 not at all; R2 <= R1 gives a fade scale of 0.
TEST_F(DebrisTest, ItemsFadeBetweenTheRadiiAroundAMovingCamera) {
    Load();
    const std::vector<GpAtomic*> all = Spawned();
    ASSERT_FALSE(all.empty());
    CCvar* r1 = g_pCmdManager->FindCvar("r_trashminradius");
    CCvar* r2 = g_pCmdManager->FindCvar("r_trashmaxradius");
    struct Case {
        float eye[3];
        float min, max;
    } cases[] = {
        {{4, 2, 4}, 5, 10}, {{16, 2, 16}, 5, 10}, {{28, 2, 28}, 3, 12}, {{16, 2, 16}, 8, 8}, {{16, 2, 16}, 9, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "eye " << c.eye[0] << "," << c.eye[2] << " radii " << c.min << "/" << c.max);
        r1->SetFloat(c.min);
        r2->SetFloat(c.max);
        g_pCamera->SetFrame(c.eye, nullptr, nullptr);
        g_pTrash->Render();  // stores the camera and the radii, empties the queue
        ASSERT_TRUE(g_pTrash->m_Queue.empty());
        const float R1 = c.min * c.min, R2 = c.max * c.max;
        const float scale = R2 > R1 ? 1.0f / (R2 - R1) : 0.0f;
        size_t queued = 0;
        for (GpAtomic* a : all) {
            const size_t before = g_pTrash->m_Queue.size();
            C3dTrash::RenderCallback(a);
            const GxV3d p = GxFrameGetLTM(GpAtomicGetFrame(a))->pos;
            const float dx = p.x - c.eye[0], dy = p.y - c.eye[1], dz = p.z - c.eye[2];
            const float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 > R2 || d2 < R1) {
                EXPECT_EQ(g_pTrash->m_Queue.size(), before);
            } else {
                ASSERT_EQ(g_pTrash->m_Queue.size(), before + 1);
                const C3dTrash::TFaded& f = g_pTrash->m_Queue.back();
                EXPECT_EQ(f.atomic, a);
                EXPECT_NEAR(f.fade, std::fmin(1.0f, std::fmax(0.0f, 1.0f - (d2 - R1) * scale)), 1e-5f);
                ++queued;
            }
        }
        if (c.max > c.min) {
            EXPECT_GT(queued, 0u);
        }
        g_pTrash->m_Queue.clear();
    }
    // With drawing switched off (and the flag refreshed) nothing is queued.
    r1->SetFloat(5);
    r2->SetFloat(30);
    g_pTrash->Render();
    g_pCmdManager->FindCvar("r_drawtrash")->SetFloat(0);
    g_pTrash->RefreshDrawFlag();
    for (GpAtomic* a : all) C3dTrash::RenderCallback(a);
    EXPECT_TRUE(g_pTrash->m_Queue.empty());
    g_pCmdManager->FindCvar("r_drawtrash")->SetFloat(1);
    g_pTrash->RefreshDrawFlag();
}

// The edge radii by hand: an item exactly at R1 is queued with fade 1, at R2 with fade 0.
TEST_F(DebrisTest, AnItemAtEitherRadiusGetsTheEdgeFade) {
    Load();
    std::vector<GpAtomic*> all = Spawned();
    ASSERT_FALSE(all.empty());
    GpAtomic* a = all[0];
    g_pCmdManager->FindCvar("r_trashminradius")->SetFloat(3);
    g_pCmdManager->FindCvar("r_trashmaxradius")->SetFloat(5);
    const float eye[3] = {10, 0, 10};
    g_pCamera->SetFrame(eye, nullptr, nullptr);
    g_pTrash->Render();
    struct Case {
        float x;
        int queued;
        float fade;
    } cases[] = {{13, 1, 1.0f}, {15, 1, 0.0f}, {14, 1, 1.0f - (16.0f - 9.0f) / 16.0f}, {15.5f, 0, 0}, {12, 0, 0}};
    for (const Case& c : cases) {
        GxMatrix* m = GxFrameGetMatrix(GpAtomicGetFrame(a));
        m->pos = {c.x, 0, 10};
        GxFrameMarkDirty(GpAtomicGetFrame(a));
        GxFrameSyncAll();
        g_pTrash->m_Queue.clear();
        C3dTrash::RenderCallback(a);
        ASSERT_EQ(int(g_pTrash->m_Queue.size()), c.queued) << c.x;
        if (c.queued) {
            EXPECT_NEAR(g_pTrash->m_Queue[0].fade, c.fade, 1e-6f) << c.x;
        }
    }
    g_pTrash->m_Queue.clear();
}

// The debris drawn: near items at once, the band between the radii faded
// (blended after the world), nothing beyond; the frame differs from the one
// with drawing switched off only where items lie, and matches its reference.
TEST_F(DebrisTest, TheShellsLieOnTheFloorAndFadeIntoTheDistance) {
    Load();
    g_pCmdManager->FindCvar("r_trashminradius")->SetFloat(4);
    g_pCmdManager->FindCvar("r_trashmaxradius")->SetFloat(7);
    const float eye[3] = {16, 1.2f, 11}, target[3] = {16, 0, 16};
    float fwd[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
    for (float& f : fwd) f /= l;
    g_pCamera->SetFrame(eye, fwd, nullptr);
    g_pRender->SetEffectSwitches(0, 0);
    g_pCmdManager->FindCvar("r_drawtrash")->SetFloat(0);
    g_pTrash->RefreshDrawFlag();
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image plain = Shown();
    g_pCmdManager->FindCvar("r_drawtrash")->SetFloat(1);
    g_pTrash->RefreshDrawFlag();
    ASSERT_EQ(EngineFrame(0.02f), 0);  // the camera and radii reach the callback from this frame's end on
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image shown = Shown();
    EXPECT_TRUE(g_pTrash->m_Queue.empty()) << "the faded queue is drawn and emptied every frame";
    size_t changed = 0;
    for (size_t i = 0; i < shown.argb.size(); ++i)
        if ((shown.argb[i] & 0xFFFFFFu) != (plain.argb[i] & 0xFFFFFFu)) ++changed;
    EXPECT_GT(changed, 30u);
    std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
    for (uint32_t& px : argb) px |= 0xFF000000u;
    EXPECT_TRUE(
        ks_test::MatchesReference("engine/reference", "fx_debris.png", shown.width, shown.height, argb, 12, 0.01));
}

// Drawing switched off at collision-load time: nothing is scattered.
TEST_F(DebrisTest, NothingIsScatteredWhileDrawingIsOff) {
    g_pCmdManager->FindCvar("r_drawtrash")->SetFloat(0);
    Load();
    EXPECT_TRUE(g_pTrash->m_Items.empty());
    g_pCmdManager->FindCvar("r_drawtrash")->SetFloat(1);
}

namespace {

// The game's own start: the engine's start-game step makes the world, reads
// the game's materials file and loads the map file; no material is attached
// here by hand.
class DebrisGameTest : public ks_test::GameLevelLookTest {
protected:
    int32_t Start(std::string* log) {
        testing::internal::CaptureStderr();
        const int32_t r = engine.StartGame("maps/sample.map");
        *log = testing::internal::GetCapturedStderr();
        return r;
    }
    // Every spawned item, checked to lie in the loaded render world.
    size_t CountInWorld() const {
        size_t n = 0;
        for (C3dTrashItem* item : g_pTrash->m_Items)
            for (GpAtomic* a : item->m_Spawned)
                if (GpAtomicWorld(a) == g_pWorld->m_World) ++n;
        return n;
    }
};

}  // namespace

// The sample concrete (the yard's floor, the dock's top, the loading ramp's
// slope) carries stones and leaves at density 0.3: the floor's two
// triangles of area 512 get 153 each, the dock's two of area 24.5 seven
// each, the ramp's two of area 10.71 (3.5 x 6.12 / 2) three each, 326 in
// all, placed when the map's collision data loads.
// Starting the level again (the map unloaded, the ids emptied) scatters them
// again; unloading the game takes them away.
TEST_F(DebrisGameTest, StartingTheSampleLevelScattersTheConcretesShells) {
    std::string log;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        ASSERT_EQ(Start(&log), 0) << log;
        EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        ASSERT_NE(g_pColDet, nullptr);
        // The floor's texture holds the concrete's id at collision-load time.
        CMaterial* concrete = g_Materials.FindById(1);
        ASSERT_NE(concrete, nullptr);
        ASSERT_NE(concrete->m_Trash, nullptr);
        ASSERT_EQ(g_pTrash->m_Items.size(), 1u);
        C3dTrashItem* item = g_pTrash->m_Items[0];
        ASSERT_EQ(item->m_Entries.size(), 2u);
        EXPECT_EQ(item->m_Spawned.size(), 326u);
        EXPECT_EQ(CountInWorld(), 326u);
        for (GpAtomic* a : item->m_Spawned)
            EXPECT_TRUE(a->geometry == item->m_Entries[0].baseAtomic->geometry ||
                        a->geometry == item->m_Entries[1].baseAtomic->geometry);
    }
    engine.Unload();
    EXPECT_TRUE(g_pTrash->m_Items.empty());
}

// Around the eye of a camera standing in the yard, at the game's own radii
// (20 and 25): the shells are drawn in the game's frame, so the frame with
// debris differs from the one with debris switched off, and items nearer than
// the inner radius draw while those beyond the outer radius do not.
TEST_F(DebrisGameTest, TheShellsShowAroundTheCameraInTheGamesFrame) {
    std::string log;
    ASSERT_EQ(Start(&log), 0) << log;
    ASSERT_FALSE(g_pTrash->m_Items.empty());
    EXPECT_FLOAT_EQ(g_pCmdManager->FindCvar("r_trashminradius")->GetFloatVal(), 20.0f);
    EXPECT_FLOAT_EQ(g_pCmdManager->FindCvar("r_trashmaxradius")->GetFloatVal(), 25.0f);
    const float eye[3] = {16, 1.5f, 4}, target[3] = {16, 0, 10};
    float fwd[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
    for (float& f : fwd) f /= l;
    g_pCamera->SetFrame(eye, fwd, nullptr);
    g_pRender->SetEffectSwitches(0, 0);
    CCvar* draw = g_pCmdManager->FindCvar("r_drawtrash");
    draw->SetFloat(0);
    g_pTrash->RefreshDrawFlag();
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image plain = Shown();
    draw->SetFloat(1);
    g_pTrash->RefreshDrawFlag();
    ASSERT_EQ(EngineFrame(0.02f), 0);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image shown = Shown();
    size_t changed = 0;
    for (size_t i = 0; i < shown.argb.size(); ++i)
        if ((shown.argb[i] & 0xFFFFFFu) != (plain.argb[i] & 0xFFFFFFu)) ++changed;
    // The stones and leaves are small: a few pixels each.
    EXPECT_GT(changed, 10u);
    // The items by distance from the eye the last frame stored.
    size_t near = 0, far = 0;
    for (C3dTrashItem* item : g_pTrash->m_Items)
        for (GpAtomic* a : item->m_Spawned) {
            const GxV3d p = GxFrameGetLTM(GpAtomicGetFrame(a))->pos;
            const float dx = p.x - eye[0], dy = p.y - eye[1], dz = p.z - eye[2];
            const float d2 = dx * dx + dy * dy + dz * dz;
            const size_t before = g_pTrash->m_Queue.size();
            C3dTrash::RenderCallback(a);
            if (d2 < 400.0f) {
                ++near;
                EXPECT_EQ(g_pTrash->m_Queue.size(), before) << "drawn at once";
            } else if (d2 > 625.0f) {
                ++far;
                EXPECT_EQ(g_pTrash->m_Queue.size(), before) << "not drawn";
            } else {
                EXPECT_EQ(g_pTrash->m_Queue.size(), before + 1) << "faded";
            }
        }
    g_pTrash->m_Queue.clear();
    EXPECT_GT(near, 100u);
    EXPECT_GT(far, 10u);
}
