// A crowd drawn on the stand-in device: sixteen players of the sample crowd
// parts (ksworlds) walking at different times in the sample level, checked
// as a picture, with the draws counted per player.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../core/gx_core_support.h"
#include "graphics/gpskin.h"
#include "graphics/gpteam.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxstream.h"
#include "support/graphics_fixture.h"
#include "support/picture.h"
#include "d9_scene_fixture.h"
#include "d9_team_fixture.h"
#include "vs_eval.h"
#include "platform/d3dx9.h"
#include "support/sample_data.h"

namespace d9team_test {
namespace {

TEST_F(CrowdOnDevice, SixteenPlayersDrawAsThePicture) {
    Scene();
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    // Every player is in view: visible, wholly inside the frustum, palettes built.
    for (uint32_t i = 0; i < 16; ++i) {
        const GpTeamPlayer* p = GpTeamGetPlayer(team, i);
        EXPECT_TRUE(p->flags & gpTEAMPLAYERVISIBLE) << i;
        EXPECT_EQ(p->lod, 0u);
    }
    // Each player's body draws once per material (2), hat and scarf once each.
    size_t crowdDraws = 0, boxes = 0;
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
        bool textured = false;
        for (const D3DVERTEXELEMENT9& e : d.declaration)
            if (e.Usage == D3DDECLUSAGE_TEXCOORD) textured = true;
        if (textured) continue;  // the level
        ++crowdDraws;
        // A body mesh (clothes or skin) or a 24-vertex box.
        if (d.vertexCount == 24) ++boxes;
    }
    EXPECT_EQ(crowdDraws, 16u * 4u);
    EXPECT_EQ(boxes, 16u * 2u);
    ks_test::WritePng(ks_test::ArtifactPath("team_crowd.png"), shown.width, shown.height, shown.argb);
    EXPECT_TRUE(ks_test::MatchesReference("graphics/d3d9/reference", "team_crowd.png", shown.width, shown.height,
                                          shown.argb, 16, 0.02));
}

// The static pipeline built at open, the registry's ten entries and the
// rights handler that hands a slot's pipeline to an atomic.
TEST_F(CrowdOnDevice, PipelineSlotsRegistryAndRights) {
    GxRenderPipe* statics = GpTeamPipelineGet(1);
    ASSERT_NE(statics, nullptr);
    EXPECT_EQ(statics->pluginID, gpTEAMPLUGINID);
    EXPECT_EQ(statics->kind, 1);
    GxRenderPipe* skinned = GpTeamPipelineGet(2);
    ASSERT_NE(skinned, nullptr);
    EXPECT_EQ(skinned->pluginID, gpTEAMPLUGINID);
    EXPECT_EQ(skinned->kind, 2);
    GxRenderPipe* shadows = GpTeamPipelineGet(6);
    ASSERT_NE(shadows, nullptr);
    EXPECT_EQ(shadows->pluginID, gpTEAMPLUGINID);
    EXPECT_EQ(shadows->kind, 6);
    for (int32_t slot : {3, 4, 5}) {
        ASSERT_NE(GpTeamPipelineGet(slot), nullptr) << slot;
        EXPECT_EQ(GpTeamPipelineGet(slot)->pluginID, gpTEAMPLUGINID);
        EXPECT_EQ(GpTeamPipelineGet(slot)->kind, slot);
    }
    for (int32_t slot : {0, 7}) EXPECT_EQ(GpTeamPipelineGet(slot), nullptr) << slot;
    // The entries the built slots leave free take registrations; one more is refused.
    int built = 0;
    for (int32_t slot = 1; slot <= 6; ++slot) built += GpTeamPipelineGet(slot) != nullptr;
    std::vector<int32_t> taken;
    for (int i = 0; i < gpTEAMMAXPIPELINES - built; ++i) {
        const int32_t e = GpTeamPipelineRegister(GxRenderPipeNew(), nullptr, nullptr);
        ASSERT_GE(e, 0);
        taken.push_back(e);
    }
    GxRenderPipe* extra = GxRenderPipeNew();
    EXPECT_EQ(GpTeamPipelineRegister(extra, nullptr, nullptr), -1);
    GxRenderPipeDispose(extra);
    for (int32_t e : taken) GpTeamPipelineUnregister(e);
    // Rights with slot 1 give the atomic the static pipeline; a slot without one leaves it.
    GpAtomic* a = GpAtomicNew();
    GxExtensionRegistryGrantRights(GpAtomicRegistry(), gpTEAMPLUGINID, a, 7);
    EXPECT_EQ(a->pipeline, nullptr);
    GxExtensionRegistryGrantRights(GpAtomicRegistry(), gpTEAMPLUGINID, a, 2);
    EXPECT_EQ(a->pipeline, skinned);
    GxExtensionRegistryGrantRights(GpAtomicRegistry(), gpTEAMPLUGINID, a, 1);
    EXPECT_EQ(a->pipeline, statics);
    GxExtensionRegistryGrantRights(GpAtomicRegistry(), gpTEAMPLUGINID, a, 5);
    EXPECT_EQ(a->pipeline, GpTeamPipelineGet(5));
    GpAtomicDispose(a);
    // The sample crowd's hats and scarves read with it.
    Scene();
    for (uint32_t e = 3; e < 7; ++e) EXPECT_EQ(dict->entries[e].elements[0]->pipeline, statics) << e;
}

// Planar shadows of the skinned bodies: one light high behind the crowd at
// half strength onto the ground plane y = 0. Each body mesh is drawn once
// more with the shadow shader, the shadow matrix ahead of view x projection
// in c0-c3, and the stencil-guarded multiply.
TEST_F(CrowdOnDevice, SkinnedShadowsDrawWithTheStencilGuardedMultiply) {
    Scene();
    GxFrame* ground = GxFrameCreate();
    GxFrame* light = GxFrameCreate();
    // The shadow plane sits just above the level's floor so that it passes the depth test.
    const GxV3d lift = {0, 0.02f, 0};
    GxFrameTranslate(ground, &lift, gxCOMBINEREPLACE);
    const GxV3d lightAt = {16, 30, 25};
    GxFrameTranslate(light, &lightAt, gxCOMBINEREPLACE);
    GpTeamShadowSettings settings{};
    ShadowLightAssign(&settings, light, ground);
    for (uint32_t i = 0; i < 16; ++i) GpTeamPlayerSetShadowCasting(GpTeamGetPlayer(team, i), 1);
    GxFrameSyncAll();
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    IDirect3DVertexShader9* plain = GpTeamShaderGet(gpTEAMSHADERSHADOW);
    IDirect3DVertexShader9* fogged = GpTeamShaderGet(gpTEAMSHADERSHADOWFOG);
    size_t shadows = 0;
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
        const bool shadow = d.vertexShader && (d.vertexShader == plain || d.vertexShader == fogged);
        if (!shadow) continue;
        ++shadows;
        EXPECT_EQ(d.vertexShader, d.renderStates[D3DRS_FOGENABLE] ? fogged : plain);
        EXPECT_EQ(d.renderStates[D3DRS_STENCILENABLE], DWORD(TRUE));
        EXPECT_EQ(d.renderStates[D3DRS_STENCILFUNC], DWORD(D3DCMP_NOTEQUAL));
        EXPECT_EQ(d.renderStates[D3DRS_STENCILPASS], DWORD(D3DSTENCILOP_REPLACE));
        EXPECT_EQ(d.renderStates[D3DRS_STENCILREF], 1u);
        EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_DESTCOLOR));
        EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_ZERO));
        EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
        EXPECT_EQ(d.renderStates[D3DRS_ALPHATESTENABLE], DWORD(FALSE));
        EXPECT_EQ(d.renderStates[D3DRS_SHADEMODE], DWORD(D3DSHADE_FLAT));
        EXPECT_EQ(d.renderStates[D3DRS_ZFUNC], DWORD(D3DCMP_LESS));
        // (1 - 0.5) x 255 rounded in the colour bytes; alpha 255 keeps the frame's alpha.
        EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0xFF808080u);
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_SELECTARG2));
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG2], DWORD(D3DTA_TFACTOR));
        EXPECT_EQ(d.textures[0], nullptr);
        // c0-c3 = (S x view x projection)^T; S flattens onto y = 0 along the
        // shadow direction L: p -> p - L p.y / L.y... with n = (0, 1, 0), d = 0:
        // rows (1, 0, 0), (-Lx, 1 - Ly, -Lz), (0, 0, 1), (0, 0, 0). A point on
        // the ground therefore stays where it is.
        const float* k = d.vertexConstants.data();
        ASSERT_GE(d.vertexConstants.size(), 16u);
        float vp[4][4];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                vp[r][c] = 0;
                for (int i = 0; i < 4; ++i) vp[r][c] += d.view.m[r][i] * d.projection.m[i][c];
            }
        // A ground point (x, 0, z, 1) through c0-c3 equals it through view x projection.
        const float g[4] = {14.0f, 0.02f, 9.0f, 1.0f};
        for (int c = 0; c < 4; ++c) {
            float viaK = 0, viaVP = 0;
            for (int i = 0; i < 4; ++i) {
                viaK += k[4 * c + i] * g[i];
                viaVP += g[i] * vp[i][c];
            }
            EXPECT_NEAR(viaK, viaVP, 1e-3f) << c;
        }
    }
    // The shadows come last and leave the stencil off again.
    DWORD state = 0;
    GxD9RenderStatePeek(D3DRS_STENCILENABLE, &state);
    EXPECT_EQ(state, DWORD(FALSE));
    // Every player has one shadow; its body has two meshes.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(GpTeamGetPlayer(team, i)->numShadows, 1u) << i;
    EXPECT_EQ(shadows, 32u);
    ks_test::WritePng(ks_test::ArtifactPath("team_crowd_shadows.png"), shown.width, shown.height, shown.argb);
    GpTeamAssignShadowSettings(team, nullptr);
    GxFrameDispose(ground);
    GxFrameDispose(light);
}

// Team lighting: the crowd's own lights first, else the world's global
// lights that light atomics (first directional, first ambient); the switch
// then queues the lighting states. The scene's lamps are ambient 0.3 and a
// directional 0.7.
TEST_F(CrowdOnDevice, TeamLightingTakesTheCrowdsThenTheWorldsLights) {
    Scene();
    ASSERT_TRUE(GxCameraBeginUpdate(camera));
    GpLamp* ambient = lamps[0];
    GpLamp* directional = lamps[1];
    const GxMatrix* at = GxFrameGetLTM(GpLampGetFrame(directional));
    GpLamp* own = GpLampNew(gpLAMPAMBIENT);
    const GpColourF ownColour = {0.1f, 0.2f, 0.4f, 1};
    GpLampSetColour(own, &ownColour);
    struct Case {
        const char* what;
        uint32_t ambientFlags, directionalFlags;
        bool ownAmbient;
        uint32_t found;
        float ambientRed, colourRed;
        bool direction;
        DWORD lighting, ambientState;  // 0xFFFF: not queued
    };
    const uint32_t lit = gpLAMPLIGHTATOMICS | gpLAMPLIGHTWORLD;
    const Case cases[] = {
        {"world's two lights", lit, lit, false, 3, 0.3f, 0.7f, true, TRUE, 0xFFFF},
        {"ambient not lighting atomics", gpLAMPLIGHTWORLD, lit, false, 1, 0.0f, 0.7f, true, TRUE, 0},
        {"no lights", gpLAMPLIGHTWORLD, gpLAMPLIGHTWORLD, false, 0, 0.0f, 0.0f, false, FALSE, 0},
        {"crowd's own ambient", lit, gpLAMPLIGHTWORLD, true, 2, 0.1f, 0.0f, false, TRUE, 0xFFFF},
        {"crowd's ambient and the world's directional", lit, lit, true, 3, 0.1f, 0.7f, true, TRUE, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ambient->head.object.flags = c.ambientFlags;
        directional->head.object.flags = c.directionalFlags;
        team->ambient = c.ownAmbient ? own : nullptr;
        GxD9RenderStatePut(D3DRS_AMBIENT, 0xFFFF);
        GpTeamLightingSetup(team);
        const GpTeamLighting* l = GpTeamLightingGet();
        EXPECT_EQ(l->found, c.found);
        EXPECT_NEAR(l->ambient[0], c.ambientRed, 1e-6f);
        EXPECT_NEAR(l->colour[0], c.colourRed, 1e-6f);
        EXPECT_EQ(l->colour[3], 1.0f);
        EXPECT_EQ(l->ambient[3], 1.0f);
        EXPECT_NEAR(l->direction[0], c.direction ? at->at.x : 0.0f, 1e-6f);
        EXPECT_NEAR(l->direction[1], c.direction ? at->at.y : 0.0f, 1e-6f);
        EXPECT_NEAR(l->direction[2], c.direction ? at->at.z : 0.0f, 1e-6f);
        EXPECT_EQ(l->direction[3], 0.0f);
        GpTeamLightingSwitch(nullptr);
        DWORD v = 0;
        GxD9RenderStatePeek(D3DRS_LIGHTING, &v);
        EXPECT_EQ(v, c.lighting);
        GxD9RenderStatePeek(D3DRS_AMBIENT, &v);
        EXPECT_EQ(v, c.ambientState);
    }
    team->ambient = nullptr;
    GpLampDispose(own);
    EXPECT_TRUE(GxCameraEndUpdate(camera));
}

// Runs a shader's text (assembled here) over one vertex with two bones
// worked by hand: bone 0 (offset 0) a translation (1, 2, 3), bone 1
// (offset 3) a scale by 2; weights 0.25 and 0.75; position (1, 1, 1),
// normal (0, 1, 0). Skinned position 0.25 (2, 3, 4) + 0.75 (2, 2, 2) =
// (2, 2.25, 2.5); c0-c3 the identity, so it is the clip position.
ks_test::VsMachine RunShader(int32_t shader, bool vs20) {
    const std::string text = GpTeamShaderText(shader, vs20 ? GX_TRUE : GX_FALSE);
    ID3DXBuffer* tokens = nullptr;
    ID3DXBuffer* errors = nullptr;
    ks_test::VsMachine m;
    if (FAILED(D3DXAssembleShader(text.c_str(), UINT(text.size()), nullptr, nullptr, 0, &tokens, &errors))) {
        m.error = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "assembly failed";
        if (errors) errors->Release();
        return m;
    }
    const auto* t = static_cast<const uint32_t*>(tokens->GetBufferPointer());
    const std::vector<uint32_t> program(t, t + tokens->GetBufferSize() / 4);
    tokens->Release();
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) m.constant[r][k] = identity[r][k];
    m.constant[4] = {{0.1f, 0.2f, 0.3f, 0.5f}};  // ambient term
    m.constant[5] = {{0, -1, 0, 0}};             // light straight down
    m.constant[6] = {{0.5f, 0.5f, 0.5f, 1}};     // light colour
    m.constant[7] = {{1, 0, 0, 0.5f}};
    m.constant[8] = {{0, 1, 0, 0.25f}};
    m.constant[9] = {{1, 0, 0, 1}};
    m.constant[10] = {{0, 1, 0, 2}};
    m.constant[11] = {{0, 0, 1, 3}};
    m.constant[12] = {{2, 0, 0, 0}};
    m.constant[13] = {{0, 2, 0, 0}};
    m.constant[14] = {{0, 0, 2, 0}};
    m.input[0] = {{1, 1, 1, 1}};
    m.input[1] = {{0.25f, 0.75f, 0, 0}};
    m.input[2] = {{0, 3, 0, 0}};
    m.input[3] = {{0, 1, 0, 0}};
    m.input[5] = {{0.25f, 0.75f, 0, 1}};
    m.input[6] = {{0.125f, 0.5f, 0, 1}};
    m.Run(program);
    return m;
}

TEST(TeamShaders, BothSetsComputeTheHandWorkedVertex) {
    for (bool vs20 : {false, true})
        for (int32_t s = 0; s < gpTEAMSHADERCOUNT; ++s) {
            SCOPED_TRACE(testing::Message() << GpTeamShaderName(s) << (vs20 ? " vs_2_0" : " vs_1_1"));
            const ks_test::VsMachine m = RunShader(s, vs20);
            ASSERT_TRUE(m.error.empty()) << m.error << "\n" << GpTeamShaderText(s, vs20);
            const float pos[4] = {2, 2.25f, 2.5f, 1};
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(m.pos[k], pos[k], 1e-5f) << k;
            if (s == gpTEAMSHADERSHADOW) continue;
            EXPECT_NEAR(m.fog, 1.0f, 1e-5f);
            if (s == gpTEAMSHADERSHADOWFOG) continue;
            // Ambient + colour x max(0, -(N . L)) = (0.1, 0.2, 0.3) + 0.5; alpha from c4.
            const float diffuse[4] = {0.6f, 0.7f, 0.8f, 0.5f};
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(m.colour[0][k], diffuse[k], 1e-5f) << k;
            EXPECT_NEAR(m.tex[0][0], 0.25f, 1e-6f);
            EXPECT_NEAR(m.tex[0][1], 0.75f, 1e-6f);
            // Second set: v5 again, v6, or (N, 1) through c7 and c8: (0.5, 1.25).
            const float second[3][2] = {{0.25f, 0.75f}, {0.125f, 0.5f}, {0.5f, 1.25f}};
            EXPECT_NEAR(m.tex[1][0], second[s][0], 1e-6f);
            EXPECT_NEAR(m.tex[1][1], second[s][1], 1e-6f);
        }
}

// The bone limit and the shaders under two device profiles, and a device
// too small for them.
struct CapsCase {
    const char* name;
    DWORD version;
    DWORD constants;
    int32_t limit;
};

class TeamCaps : public CrowdOnDevice, public ::testing::WithParamInterface<CapsCase> {
protected:
    void SetUp() override {
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        Start(ShaderConfig(GetParam().version, GetParam().constants));
    }
};

TEST_P(TeamCaps, BoneLimitAndShaders) {
    const CapsCase& c = GetParam();
    EXPECT_EQ(GpTeamBoneLimit(), c.limit);
    EXPECT_EQ(GpTeamHardwareBoneLimit(), c.limit);
    for (int32_t s = 0; s < gpTEAMSHADERCOUNT; ++s) EXPECT_EQ(GpTeamShaderGet(s) != nullptr, c.limit > 0) << s;
    // Palettes follow the limit: the 13-node character fits in both shader
    // profiles (three rows a bone), not on the small device (relative 4x4).
    Scene();
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    EXPECT_EQ(GpTeamPalette3x4() != 0, c.limit >= 13);
    EXPECT_EQ(GpTeamPaletteRelative() != 0, c.limit < 13);
}

INSTANTIATE_TEST_SUITE_P(Profiles, TeamCaps,
                         ::testing::Values(CapsCase{"vs20", D3DVS_VERSION(2, 0), 256, 82},
                                           CapsCase{"vs11", D3DVS_VERSION(1, 1), 96, 29},
                                           CapsCase{"small", D3DVS_VERSION(1, 1), 95, 0}),
                         [](const testing::TestParamInfo<CapsCase>& i) { return std::string(i.param.name); });

// Without vertex shaders the skin plug-in skins a body on the processor with the
// palette the team made for the player, not one of its own: a palette whose
// every bone is moved along the player's x after the team made it moves the
// skinned parts' vertices by as much, and leaves the rigid ones.
TEST_F(CrowdOnDevice, ProcessorSkinningTakesThePlayersPalette) {
    TearDown();
    Start(ShaderConfig(0, 0));
    ASSERT_FALSE(GpSkinCapsGet()->shaderSkinning);
    places = {{15.0f, 0.0f, 6.0f}};
    ASSERT_NO_FATAL_FAILURE(Scene());
    const uint32_t steps = gpTEAMSTEPLOD | gpTEAMSTEPVISIBILITY | gpTEAMSTEPPALETTES;
    // The untextured draws' vertex positions (the level is textured).
    auto positions = [&](float shift) {
        ksd3d::ClearDraws(Device());
        ksd3d::Image shown;
        const GxRGBA sky = {90, 140, 200, 255};
        EXPECT_TRUE(DrawFrame(
            sky,
            [&] {
                GpWorldRender(world);
                GpTeamUpdateAndDraw(team, steps);
                GpTeamPalette& pal = GpTeamGetPlayer(team, 0)->palette;
                EXPECT_TRUE(pal.valid && pal.relative);
                for (uint32_t b = 0; b < pal.count; ++b) {
                    float* e = reinterpret_cast<float*>(&pal.matrices[b]);
                    e[pal.rows3x4 ? 3 : 12] += shift;  // row x's translation, or pos.x
                }
                GpTeamUpdateAndDraw(team, gpTEAMSTEPRENDER);
                return true;
            },
            &shown));
        std::vector<std::vector<GxV3d>> out;
        for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
            bool textured = false;
            for (const D3DVERTEXELEMENT9& e : d.declaration) textured |= e.Usage == D3DDECLUSAGE_TEXCOORD;
            if (textured || !d.streams[0].bound) continue;
            out.emplace_back();
            for (UINT v = 0; v < d.vertexCount; ++v) {
                GxV3d p;
                std::memcpy(&p, d.streams[0].bytes.data() + size_t(v) * d.streams[0].stride, sizeof p);
                out.back().push_back(p);
            }
        }
        return out;
    };
    const std::vector<std::vector<GxV3d>> still = positions(0.0f);
    const std::vector<std::vector<GxV3d>> moved = positions(0.25f);
    ASSERT_EQ(still.size(), moved.size());
    ASSERT_GE(still.size(), 3u) << "body, hat and scarf";
    int shifted = 0;
    for (size_t k = 0; k < still.size(); ++k) {
        ASSERT_EQ(still[k].size(), moved[k].size()) << k;
        ASSERT_FALSE(still[k].empty()) << k;
        const bool same = std::memcmp(still[k].data(), moved[k].data(), still[k].size() * sizeof(GxV3d)) == 0;
        if (same) continue;
        ++shifted;
        for (size_t v = 0; v < still[k].size(); ++v) {
            EXPECT_NEAR(moved[k][v].x - still[k][v].x, 0.25f, 1e-4f) << k << " " << v;
            EXPECT_NEAR(moved[k][v].y, still[k][v].y, 1e-4f) << k << " " << v;
            EXPECT_NEAR(moved[k][v].z, still[k][v].z, 1e-4f) << k << " " << v;
        }
    }
    // The skinned parts follow the palette; the rigid hat does not.
    EXPECT_GE(shifted, 1);
    EXPECT_LT(size_t(shifted), still.size()) << still.size();
}

// The skinned bodies under three device profiles: two where the team's
// shaders hold the 13 bones (the compact vertex, its constants) and one
// without shaders (the skin plug-in skins them on the processor). The picture
// is the same crowd in all three.
struct SkinCase {
    const char* name;
    DWORD version;
    DWORD constants;
    DWORD declTypes;
    BYTE weightType, normalType;  // the compact vertex's elements (hardware profiles)
    bool hardware;
};

class TeamSkin : public CrowdOnDevice, public ::testing::WithParamInterface<SkinCase> {
protected:
    void SetUp() override {
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        ksd3d::Config config = ShaderConfig(GetParam().version, GetParam().constants);
        if (GetParam().declTypes != 0xFFFFFFFFu) config.adapters[0].caps.DeclTypes = GetParam().declTypes;
        Start(config);
    }
};

float UShort2N(const uint8_t* p, int k) {
    uint16_t v;
    std::memcpy(&v, p + 2 * k, 2);
    return float(v) / 65535.0f;
}
float Short2N(const uint8_t* p, int k) {
    int16_t v;
    std::memcpy(&v, p + 2 * k, 2);
    return float(v) / 32767.0f;
}

TEST_P(TeamSkin, BodiesDrawFromTheCompactVertexWithTheirBones) {
    const SkinCase& c = GetParam();
    Scene();
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    // The directional lamp's at axis is the light direction in c5.
    const GxMatrix* light = GxFrameGetLTM(GpLampGetFrame(lamps[1]));
    size_t bodies = 0, crowd = 0;
    std::vector<int> matched(16, 0);
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
        bool textured = false, weighted = false;
        for (const D3DVERTEXELEMENT9& e : d.declaration) {
            if (e.Usage == D3DDECLUSAGE_TEXCOORD) textured = true;
            if (e.Usage == D3DDECLUSAGE_BLENDWEIGHT) weighted = true;
        }
        if (textured) continue;  // the level
        ++crowd;
        // Bodies on the team's path carry its skin shader; without it the skin plug-in draws them.
        if (!weighted || d.vertexShader != GpTeamShaderGet(gpTEAMSHADERSKIN1) || !d.vertexShader) continue;
        ++bodies;
        // position, weights, indices, normal in one stream.
        ASSERT_EQ(d.declaration.size(), 5u);  // and the end marker
        const BYTE usage[4] = {D3DDECLUSAGE_POSITION, D3DDECLUSAGE_BLENDWEIGHT, D3DDECLUSAGE_BLENDINDICES,
                               D3DDECLUSAGE_NORMAL};
        const BYTE type[4] = {D3DDECLTYPE_FLOAT3, c.weightType, D3DDECLTYPE_SHORT2, c.normalType};
        const WORD offset[4] = {0, 12, 16, 20};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(d.declaration[k].Stream, 0);
            EXPECT_EQ(d.declaration[k].Usage, usage[k]) << k;
            EXPECT_EQ(d.declaration[k].Type, type[k]) << k;
            EXPECT_EQ(d.declaration[k].Offset, offset[k]) << k;
        }
        const UINT stride = c.normalType == D3DDECLTYPE_DEC3N ? 24 : 32;
        ASSERT_EQ(d.streams[0].stride, stride);
        // Weights in pairs summing to one; indices are bone x 3 within the 13 bones.
        for (UINT v = 0; v < d.vertexCount; ++v) {
            const uint8_t* vx = d.streams[0].bytes.data() + size_t(v) * stride;
            const float w0 = c.weightType == D3DDECLTYPE_USHORT2N ? UShort2N(vx + 12, 0) : Short2N(vx + 12, 0);
            const float w1 = c.weightType == D3DDECLTYPE_USHORT2N ? UShort2N(vx + 12, 1) : Short2N(vx + 12, 1);
            EXPECT_NEAR(w0 + w1, 1.0f, 2e-4f) << v;
            int16_t idx[2];
            std::memcpy(idx, vx + 16, 4);
            for (int16_t i : idx) {
                EXPECT_EQ(i % 3, 0) << v;
                EXPECT_TRUE(i >= 0 && i < 39) << v;
            }
        }
        // c0-c3: view x projection, transposed (the palette is in world space).
        ASSERT_GE(d.vertexConstants.size(), size_t(4 * (9 + 3 * 13)));
        const float* k = d.vertexConstants.data();
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col) {
                float vp = 0;
                for (int i = 0; i < 4; ++i) vp += d.view.m[col][i] * d.projection.m[i][r];
                EXPECT_NEAR(k[4 * r + col], vp, 1e-4f) << r << "," << col;
            }
        // c4 ambient term (0.3 of the material), c5 the light, c6 the light colour (0.7 of the material).
        EXPECT_NEAR(k[20], light->at.x, 1e-5f);
        EXPECT_NEAR(k[21], light->at.y, 1e-5f);
        EXPECT_NEAR(k[22], light->at.z, 1e-5f);
        EXPECT_EQ(k[23], 0.0f);
        EXPECT_EQ(k[27], 1.0f);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(k[16 + ch] * 0.7f, k[24 + ch] * 0.3f, 1e-4f) << ch;
        // c9 on: one player's 13 bones, three rows each.
        int who = -1;
        for (uint32_t i = 0; i < 16 && who < 0; ++i) {
            const float* pal = reinterpret_cast<const float*>(GpTeamGetPlayer(team, i)->palette.matrices);
            bool same = true;
            for (int b = 0; b < 13 && same; ++b)
                for (int f = 0; f < 12 && same; ++f) same = std::fabs(k[36 + 12 * b + f] - pal[16 * b + f]) < 1e-5f;
            if (same) who = int(i);
        }
        ASSERT_GE(who, 0) << "bones of no player";
        ++matched[size_t(who)];
    }
    EXPECT_EQ(crowd, 16u * 4u);
    EXPECT_EQ(bodies, c.hardware ? 32u : 0u);
    if (c.hardware) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(matched[size_t(i)], 2) << "player " << i;
    }
    ks_test::WritePng(ks_test::ArtifactPath(std::string("team_crowd_") + c.name + ".png"), shown.width, shown.height,
                      shown.argb);
    EXPECT_TRUE(ks_test::MatchesReference("graphics/d3d9/reference", "team_crowd.png", shown.width, shown.height,
                                          shown.argb, 16, 0.02));
}

INSTANTIATE_TEST_SUITE_P(Profiles, TeamSkin,
                         ::testing::Values(SkinCase{"vs20", D3DVS_VERSION(2, 0), 256, 0xFFFFFFFFu, D3DDECLTYPE_USHORT2N,
                                                    D3DDECLTYPE_DEC3N, true},
                                           SkinCase{"vs11", D3DVS_VERSION(1, 1), 96,
                                                    D3DDTCAPS_SHORT2N | D3DDTCAPS_UBYTE4N, D3DDECLTYPE_SHORT2N,
                                                    D3DDECLTYPE_FLOAT3, true},
                                           SkinCase{"noshaders", D3DVS_VERSION(1, 1), 95, 0xFFFFFFFFu, 0, 0, false}),
                         [](const testing::TestParamInfo<SkinCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace d9team_test
