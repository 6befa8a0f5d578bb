// The crowd of the team tests on the stand-in device: the sample level, its
// lights, and sixteen players of the sample crowd parts (ksworlds) walking at
// different times, drawn through the team plug-in.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "graphics/gpskin.h"
#include "graphics/gpteam.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"
#include "graphics/gxd3d9.h"
#include "d9_scene_fixture.h"
#include "support/sample_data.h"

namespace d9team_test {

class CrowdOnDevice : public d9_test::DeviceScene {
protected:
    CrowdOnDevice() {
        width = 320;
        height = 240;
    }
    void SetUp() override {
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        Start(ksd3d::DefaultConfig());
    }
    // The default device with vertex shaders of `version` and `constants` registers.
    static ksd3d::Config ShaderConfig(DWORD version, DWORD constants) {
        ksd3d::Config config = ksd3d::DefaultConfig();
        config.adapters[0].caps.VertexShaderVersion = version;
        config.adapters[0].caps.MaxVertexShaderConst = constants;
        return config;
    }
    void Start(const ksd3d::Config& config) {
        ASSERT_NO_FATAL_FAILURE(
            d9_test::RequireSampleData({"models/crowd.team", "anims/walk.anm", "worlds/sample.world"}));
        ASSERT_NO_FATAL_FAILURE(OpenDevice(config, [] {
            ASSERT_TRUE(GtAnimInitialize());
            ASSERT_TRUE(GpHAnimPluginAttach());
            ASSERT_TRUE(GpSkinPluginAttach());
            ASSERT_TRUE(GpTeamPluginAttach());
        }));
        GpSkinCapsRefresh();
        ASSERT_NO_FATAL_FAILURE(OpenSampleFiles());
        ASSERT_NO_FATAL_FAILURE(MakeCamera());
        GxCameraSetFarClipPlane(camera, 60);
        AimAlongZ({15, 1.6f, 2.0f});
        const GxV2d viewWindow = {0.5f, 0.375f};
        GxCameraSetViewWindow(camera, &viewWindow);
    }
    void TearDown() override {
        if (team) GpTeamDelete(team);
        for (GxFrame* r : roots) GxFrameDisposeTree(r);
        if (dict) GpTeamDictionaryDelete(dict);
        if (walk) GtAnimAnimationDelete(walk);
        if (world) {
            DropLamps(world);
            GpWorldRemoveCamera(world, camera);
            GpWorldDispose(world);
        }
        DeviceScene::TearDown();
    }

    // The level with an ambient and a directional light, and a crowd of
    // sixteen in four rows of four facing the camera, each walking from
    // its own time. Player i wears body i % 3, hat 3 + i % 2 and scarf 5 + (i / 2) % 2.
    // A test may stand its own players at `places` (feet on the floor) instead.
    void Scene() {
        const uint32_t count = places.empty() ? 16u : uint32_t(places.size());
        world = Load<GpWorld>("sample:worlds/sample.world", gxID_WORLD, GpWorldStreamRead);
        ASSERT_NE(world, nullptr);
        dict = Load<GpTeamDictionary>("sample:models/crowd.team", gpTEAMDICTIONARYCHUNK, GpTeamDictionaryStreamRead);
        ASSERT_NE(dict, nullptr);
        walk = GtAnimAnimationRead("sample:anims/walk.anm");
        ASSERT_NE(walk, nullptr);
        GpWorldAddCamera(world, camera);
        AddSideLights(world);
        team = GpTeamCreate(count, 3);
        ASSERT_NE(team, nullptr);
        ASSERT_EQ(GpTeamSetDictionary(team, dict), team);
        // The base layout: the skinned body's 13 nodes.
        GpHAnimHierarchy* base = nullptr;
        {
            GpClump* c = Load<GpClump>("sample:models/character_skinned.clump", gxID_CLUMP, GpClumpStreamRead);
            ASSERT_NE(c, nullptr);
            GpHAnimHierarchy* h = GpHAnimFrameQueryHierarchy(GpClumpGetFrame(c));
            ASSERT_NE(h, nullptr);
            base = GpHAnimHierarchyCloneLayout(h, h->flags, int32_t(sizeof(GpHAnimInterpFrame)));
            GpClumpDestroy(c);
        }
        ASSERT_NE(base, nullptr);
        GpTeamMarkDirty(team, 0xFF);
        for (uint32_t i = 0; i < count; ++i) {
            GpTeamPlayer* p = GpTeamGetPlayer(team, i);
            ASSERT_TRUE(GpTeamPlayerSetElement(p, 0, int32_t(i % 3)));
            ASSERT_TRUE(GpTeamPlayerSetElement(p, 1, int32_t(3 + i % 2)));
            ASSERT_TRUE(GpTeamPlayerSetElement(p, 2, int32_t(5 + (i / 2) % 2)));
            GpHAnimHierarchy* h = GpHAnimHierarchyCloneLayout(base, base->flags, int32_t(sizeof(GpHAnimInterpFrame)));
            ASSERT_NE(h, nullptr);
            GxFrame* root = GxFrameCreate();
            GxFrame* hf = GxFrameCreate();
            GxFrameAddChild(root, hf);
            roots.push_back(root);
            // Facing the camera (-z), rows one and a half apart going back.
            const GxV3d up = {0, 1, 0};
            const GxV3d at =
                places.empty() ? GxV3d{13.2f + 1.2f * float(i % 4), 0, 7.0f + 1.5f * float(i / 4)} : places[i];
            GxFrameTurn(root, &up, 180.0f, gxCOMBINEREPLACE);
            GxFrameTranslate(root, &at, gxCOMBINEOUTER);
            GpHAnimFrameAssignHierarchy(hf, h);
            ASSERT_EQ(GpTeamPlayerSetHierarchyFrame(p, hf), p);
            GpHAnimHierarchyAttach(h);
            ASSERT_TRUE(GpHAnimHierarchySetCurrentAnim(h, walk));
            ASSERT_TRUE(GpHAnimHierarchySetCurrentAnimTime(h, 0.07f * float(i)));
            GpTeamPlayerBoundingSphere(p)->radius = 2.0f;
            GpTeamPlayerActivate(p, 1);
            GpTeamPlayerSetAutoLOD(p, 1);
        }
        GpHAnimHierarchyDelete(base);
        ASSERT_EQ(GpTeamCommitChanges(team), team);
        GxFrameSyncAll();
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_TRUE(
                GpHAnimHierarchyUpdateMatrices(GpHAnimFrameQueryHierarchy(GpTeamGetPlayer(team, i)->hierarchyFrame)));
        GxFrameSyncAll();
    }
    // One shadow light at half strength from `light` onto the plane of
    // `ground`, shadows at every level of detail, given to the team.
    void ShadowLightAssign(GpTeamShadowSettings* settings, GxFrame* light, GxFrame* ground) {
        settings->lights[0] = light;
        settings->strength[0] = 0.5f;
        settings->groundPlane = ground;
        settings->numLights = 1;
        settings->shadowLOD = 0;
        GpTeamAssignShadowSettings(team, settings);
    }
    bool Frame(ksd3d::Image* shown) {
        ksd3d::ClearDraws(Device());
        const GxRGBA sky = {90, 140, 200, 255};
        return DrawFrame(
            sky,
            [&] {
                GpWorldRender(world);
                GpTeamUpdateAndDraw(team, gpTEAMSTEPLOD | gpTEAMSTEPVISIBILITY | gpTEAMSTEPPALETTES | gpTEAMSTEPRENDER);
                return true;
            },
            shown);
    }

    GpWorld* world = nullptr;
    GpTeamDictionary* dict = nullptr;
    GpTeam* team = nullptr;
    GtAnimAnimation* walk = nullptr;
    std::vector<GxFrame*> roots;
    std::vector<GxV3d> places;
};

}  // namespace d9team_test
