// The sample level: loading through its map file, render groups, the frame's
// drawing order, a picture of it, and unloading.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "graphics/gpclump.h"
#include "graphics/gpmatfx.h"
#include "graphics/gppvs.h"
#include "graphics/gpuvanim.h"
#include "graphics/gpworld.h"
#include "graphics/gxcamera.h"
#include "scene_fixture.h"
#include "win32/engine.h"
#include "core/parser/parser.h"
#include "support/picture.h"
#include "support/support.h"
#include "support/sample_data.h"

using ks_test::SceneTest;

namespace {

struct AtomicCount {
    int all = 0, alpha = 0, add = 0, plain = 0;
};
GpAtomic* CountAtomic(GpAtomic* atomic, void* data) {
    auto* c = static_cast<AtomicCount*>(data);
    ++c->all;
    if (atomic->render == RenderCB_Alpha)
        ++c->alpha;
    else if (atomic->render == RenderCB_Add)
        ++c->add;
    else
        ++c->plain;
    return atomic;
}
GpClump* CountClump(GpClump* clump, void* data) {
    GpClumpForAllAtomics(clump, CountAtomic, data);
    ++static_cast<AtomicCount*>(data)[1].all;  // clumps in the second record
    return clump;
}

class SampleLevelTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        StartWorld();
    }
    // Loads the sample map; its messages in out.
    int32_t Load(std::string* out) {
        CMapTarget target;
        testing::internal::CaptureStderr();
        int32_t result = LoadMapFile("maps/sample.map", &target);
        *out = testing::internal::GetCapturedStderr();
        return result;
    }
};

}  // namespace

TEST_F(SampleLevelTest, LoadsItsWorldObjectsAndCollisionWorldsWithoutAMissingFile) {
    std::string out;
    ASSERT_EQ(Load(&out), 0) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    ASSERT_NE(g_pWorld->m_World, nullptr);
    EXPECT_GT(GpWorldLeafCount(g_pWorld->m_World), 1);
    // The depot and its surroundings span x -12.2..44.2 and z -21..46.2 (the
    // field's walls, 0.4 thick, reach 0.2 past their end points) and y
    // -0.5..11 (from under the ground slabs to the tallest building beyond
    // the road): a diagonal of sqrt(56.4^2 + 11.5^2 + 67.2^2).
    EXPECT_NEAR(g_pWorld->GetWorldSize(), 88.48f, 0.05f);
    ASSERT_NE(g_pColDet, nullptr);
    EXPECT_NE(g_pColDet->World(), nullptr);
    EXPECT_EQ(g_pColDet->Id(), 1);
    EXPECT_NE(g_pColDetShot->World(), nullptr);
    EXPECT_EQ(g_pColDetShot->Id(), 2);

    // Three clumps (the crates, barrels and buildings are the world's own
    // geometry): the lights, the panes of glass in "glass_alpha" and the lit
    // sign in "glow_add", one atomic each.
    AtomicCount counts[2];
    GpWorldVisitClumps(g_pWorld->m_World, CountClump, counts);
    EXPECT_EQ(counts[1].all, 3);
    EXPECT_EQ(counts[0].alpha, 1);
    EXPECT_EQ(counts[0].add, 1);
    EXPECT_EQ(counts[0].plain, 0);
    EXPECT_EQ(GxCameraGetWorld(**g_pCamera), g_pWorld->m_World);

    // The ragdoll figure of scripts/figures.c.
    StartPhysics();
    EXPECT_EQ(LoadFiguresFile("scripts/figures.c"), 0);
    const TFigure* man = FindFigure("ragdoll_man");
    ASSERT_NE(man, nullptr);
    EXPECT_EQ(man->boneCount, 7);
    EXPECT_EQ(man->jointCount, 6);
}

TEST_F(SampleLevelTest, AFrameDrawsTheWorldThenTheAlphaGroupThenTheAdditiveGroup) {
    std::string out;
    ASSERT_EQ(Load(&out), 0) << out;
    // The screen passes after the groups are checked with the effects.
    g_pRender->SetEffectSwitches(0, 0);
    ksd3d::ClearDraws(Device());
    ASSERT_EQ(g_pRender->Frame(), 0);
    EXPECT_EQ(g_pRender->IsFrameReady(), 1);
    EXPECT_NEAR(g_pRender->FarClip(), 188.48f, 0.05f);
    for (int i = 0; i < kRenderListCount; ++i) EXPECT_TRUE(g_pRender->List(i).empty()) << i;

    // Each draw by its blend: opaque (one, zero), alpha (source alpha,
    // inverse source alpha), additive (one, one); they come in that order.
    const auto& draws = ksd3d::Draws(Device());
    ASSERT_FALSE(draws.empty());
    std::string order;
    for (const ksd3d::DrawRecord& d : draws) {
        DWORD src = d.renderStates[D3DRS_SRCBLEND], dst = d.renderStates[D3DRS_DESTBLEND];
        char kind = (src == D3DBLEND_ONE && dst == D3DBLEND_ZERO)               ? 'o'
                    : (src == D3DBLEND_SRCALPHA && dst == D3DBLEND_INVSRCALPHA) ? 'a'
                    : (src == D3DBLEND_ONE && dst == D3DBLEND_ONE)              ? 'd'
                                                                                : '?';
        if (order.empty() || order.back() != kind) order += kind;
    }
    EXPECT_EQ(order, "oad");
}

TEST_F(SampleLevelTest, AFrameOfTheLevelIsAPicture) {
    std::string out;
    ASSERT_EQ(Load(&out), 0) << out;
    // The level itself, without the screen passes over it.
    g_pRender->SetEffectSwitches(0, 0);
    ASSERT_EQ(g_pRender->Frame(), 0);
    ksd3d::Image img;
    ASSERT_TRUE(ksd3d::LastPresented(Device(), &img));
    ASSERT_EQ(img.width, static_cast<UINT>(width));
    ASSERT_EQ(img.height, static_cast<UINT>(height));
    std::vector<uint32_t> argb(img.argb.begin(), img.argb.end());

    // The colour buffer is never cleared, but the sky covers what the level
    // does not; the picture holds walls, crates, the figure and both blended
    // objects in many colours.
    size_t covered = 0;
    std::set<uint32_t> colours;
    for (uint32_t c : argb) {
        if ((c & 0x00FFFFFFu) != 0) ++covered;
        colours.insert(c & 0x00FFFFFFu);
    }
    EXPECT_GT(covered, argb.size() / 10);
    EXPECT_GT(colours.size(), 50u);
    // And it is the level as it was last judged right by eye.
    EXPECT_TRUE(
        ks_test::MatchesReference("engine/reference", "scene_sample_level.png", img.width, img.height, argb, 12, 0.01));
}

TEST_F(SampleLevelTest, AMapNamingAMissingFileFailsWithItsMessageAndLeavesNoLevel) {
    ks_test::TempDir dir;
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"map { vis_data worlds/missing.level col_data worlds/sample_col.world }",
         "ERROR: couldn't load vis_data from 'worlds/missing.level'"},
        {"map { vis_data worlds/sample.level col_data worlds/missing.world }",
         "ERROR: couldn't load col_data from 'worlds/missing.world'"},
        // A file that holds no world.
        {"map { vis_data maps/sample.map col_data worlds/sample_col.world }",
         "ERROR: couldn't load vis_data from 'maps/sample.map'"},
    };
    for (const Case& c : cases) {
        CParser parser;
        parser.LoadFromMemory(c.text);
        CMapTarget target;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseMapFile(&parser, &target), 1) << c.text;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(target.MapLoaded(), 0);
        if (std::string(c.message).find("vis_data") != std::string::npos) {
            EXPECT_EQ(g_pWorld->m_World, nullptr) << c.text;
        }
        // The engine then drops the world singleton; here it unloads.
        g_pWorld->UnloadMap();
        EXPECT_EQ(g_pWorld->m_World, nullptr);
        EXPECT_EQ(g_pColDet->World(), nullptr);
    }
}

TEST_F(SampleLevelTest, LoadingTwiceAndUnloadingLeavesNothingBehind) {
    std::string out;
    ASSERT_EQ(Load(&out), 0) << out;
    ASSERT_EQ(g_pRender->Frame(), 0);
    ASSERT_EQ(Load(&out), 0) << out;
    ASSERT_EQ(g_pRender->Frame(), 0);
    g_pWorld->UnloadMap();
    EXPECT_EQ(g_pWorld->m_World, nullptr);
    EXPECT_EQ(g_pRenderWorld, nullptr);
    EXPECT_EQ(g_pRender->IsFrameReady(), 0);
    // After unloading the frame draws nothing and still shows.
    ksd3d::ClearDraws(Device());
    EXPECT_EQ(g_pRender->Frame(), 0);
    EXPECT_TRUE(ksd3d::Draws(Device()).empty());
}

namespace {
GpWorldLeaf* CollectSector(GpWorldLeaf* s, void* out) {
    static_cast<std::vector<GpWorldLeaf*>*>(out)->push_back(s);
    return s;
}
}  // namespace

TEST_F(SampleLevelTest, TheLevelCarriesVisibilitySetsAndFiltersItsSectorsByTheCamerasOne) {
    std::string out;
    ASSERT_EQ(Load(&out), 0) << out;
    GpWorld* w = g_pWorld->m_World;
    ASSERT_TRUE(GpPVSWorldHasData(w));
    EXPECT_EQ(GpPVSWorldInfoOf(w)->hooked, 1);
    std::vector<GpWorldLeaf*> sectors;
    GpWorldVisitLeaves(w, CollectSector, &sectors);
    ASSERT_GT(sectors.size(), 1u);
    // Every sector has a set of all the sectors and sees at least itself.
    for (size_t i = 0; i < sectors.size(); ++i) {
        const GpPVSSectorInfo* info = GpPVSSectorInfoOf(sectors[i]);
        ASSERT_EQ(info->index, static_cast<int32_t>(i));
        ASSERT_GE(info->length * 8, static_cast<int32_t>(sectors.size()));
        EXPECT_TRUE(info->bits[i / 8] & (1u << (i % 8))) << i;
    }
    // The frame locates the camera after drawing the world: the next frame
    // filters by the sector the camera stands in (the camera frames the level
    // from above a corner, outside every sector, so nothing is culled yet).
    ASSERT_EQ(g_pRender->Frame(), 0);
    const GpPVSWorldInfo* info = GpPVSWorldInfoOf(w);
    ASSERT_EQ(g_pRender->Frame(), 0);
    EXPECT_GT(info->polygonsConsidered, 0);
    EXPECT_LE(info->polygonsRendered, info->polygonsConsidered);
}

TEST_F(SampleLevelTest, TheLitSignRunsItsChevronsEveryFrame) {
    std::string out;
    ASSERT_EQ(Load(&out), 0) << out;
    ASSERT_EQ(g_pWorld->UvMaterials().size(), 1u);
    GpMtl* panel = g_pWorld->UvMaterials()[0];
    ASSERT_TRUE(GpUVAnimMaterialHasAnims(panel));
    // "signscroll" moves the u offset from 0 to 1 over two seconds.
    const float saved = g_FrameTime;
    g_FrameTime = 0.5f;
    g_pWorld->Frame();
    EXPECT_NEAR(GpUVAnimMaterialGetMatrix(panel, 0)->pos.x, 0.25f, 1e-5f);
    g_pWorld->Frame();
    EXPECT_NEAR(GpUVAnimMaterialGetMatrix(panel, 0)->pos.x, 0.5f, 1e-5f);
    g_FrameTime = saved;
    // The material's texture transform draws with that matrix.
    GxMatrix *base = nullptr, *dual = nullptr;
    GpMatFXMaterialFetchUVTransforms(panel, &base, &dual);
    EXPECT_EQ(base, GpUVAnimMaterialGetMatrix(panel, 0));
}

TEST_F(SampleLevelTest, TheFirstFrameBackFromTheCollisionViewDrawsTheWholeLevel) {
    std::string out;
    ASSERT_EQ(Load(&out), 0) << out;
    ksd3d::ClearDraws(Device());
    ASSERT_EQ(g_pRender->Frame(), 0);
    const size_t level = ksd3d::Draws(Device()).size();
    ASSERT_GT(level, 10u);
    // One frame of the collision world moves the camera there; the next
    // frame moves it back in the middle of its update.
    g_pCmdManager->FindCvar("r_drawcoldata")->SetFloat(1.0f);
    ASSERT_EQ(g_pRender->Frame(), 0);
    g_pCmdManager->FindCvar("r_drawcoldata")->SetFloat(0.0f);
    ksd3d::ClearDraws(Device());
    ASSERT_EQ(g_pRender->Frame(), 0);
    EXPECT_EQ(ksd3d::Draws(Device()).size(), level);
}
