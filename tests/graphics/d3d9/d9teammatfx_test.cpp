// What crowd players wear: the per-player material records (textures,
// second-pass textures and colours per team, their fall-backs, references
// and copies), and the team's renders drawing each player in its own
// colours and textures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/gpmatfx.h"
#include "graphics/gpskin.h"
#include "graphics/gpteam.h"
#include "graphics/gtanim.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9pipes.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxplugin.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "d9_scene_fixture.h"
#include "support/picture.h"
#include "support/sample_data.h"

namespace d9teammatfx_test {
namespace {

// A 4 x 4 texture of one colour (ARGB).
GxTexture* Plain(uint32_t argb) {
    GxRaster* r = GxRasterCreate(4, 4, 32, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
    uint8_t* p = GxRasterOpenPixels(r, 0, gxRASTERLOCKWRITE);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) std::memcpy(p + size_t(y) * size_t(r->stride) + size_t(x) * 4, &argb, 4);
    GxRasterClosePixels(r);
    return GxTextureCreate(r);
}

bool Same(GxRGBA a, GxRGBA b) { return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha; }

class TeamMaterials : public d9_test::DeviceScene {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenDevice(ksd3d::DefaultConfig(), [] {
            ASSERT_TRUE(GtAnimInitialize());
            ASSERT_TRUE(GpHAnimPluginAttach());
            ASSERT_TRUE(GpSkinPluginAttach());
            ASSERT_TRUE(GpMatFXPluginAttach());
            ASSERT_TRUE(GpTeamPluginAttach());
        }));
        team = GpTeamCreate(4, 1);
        other = GpTeamCreate(2, 1);
        ASSERT_TRUE(team && other);
        for (uint32_t c : {0xFF102030u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u})
            textures.push_back(Plain(c));
    }
    void TearDown() override {
        for (GpMtl* m : materials) GpMtlDispose(m);
        for (GxTexture* t : textures) GxTextureDispose(t);
        if (team) GpTeamDelete(team);
        if (other) GpTeamDelete(other);
        DeviceScene::TearDown();
    }
    GpMtl* Material(int32_t effect) {
        GpMtl* m = GpMtlNew();
        GpMtlSetTexture(m, textures[0]);
        m->colour = {10, 20, 30, 255};
        if (effect) {
            EXPECT_EQ(GpMatFXMaterialChooseEffects(m, effect), m);
        }
        materials.push_back(m);
        return m;
    }
    GpTeamPlayer* P(uint32_t i) { return GpTeamGetPlayer(team, i); }

    GpTeam* team = nullptr;
    GpTeam* other = nullptr;
    std::vector<GxTexture*> textures;
    std::vector<GpMtl*> materials;
};

// Without a record every player wears the material; a record gives each
// player its own texture (else the record's default, else the material's)
// and colour (white until set); other teams still wear the material.
TEST_F(TeamMaterials, RecordsAndTheirFallBacks) {
    GpMtl* m = Material(gpMATFXNONE);
    GxTexture* base = textures[0];
    EXPECT_EQ(GpTeamMaterialPlayerTexture(m, P(1)), base);
    EXPECT_TRUE(Same(GpTeamMaterialPlayerColour(m, P(1)), {10, 20, 30, 255}));
    EXPECT_EQ(GpTeamMaterialPlayerDualTexture(m, P(1), textures[4]), textures[4]);
    EXPECT_EQ(GpTeamMaterialRecordFind(m, team), nullptr);

    GpTeamMaterialRecord* r = GpTeamMaterialRecordAdd(m, team);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(GpTeamMaterialRecordAdd(m, team), r);  // one record a team
    EXPECT_EQ(GpTeamMaterialDataGet(m)->count, 1u);
    EXPECT_EQ(r->team, team);
    EXPECT_EQ(r->textureCount, 4u);
    for (uint32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(r->textures[p], nullptr);
        EXPECT_TRUE(Same(r->colours[p], {255, 255, 255, 255})) << p;
    }
    const int32_t refs = textures[1]->refCount;
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(r, 1, textures[1]));
    EXPECT_EQ(textures[1]->refCount, refs + 1);
    ASSERT_TRUE(GpTeamMaterialRecordSetColour(r, 2, {1, 2, 3, 4}));
    EXPECT_FALSE(GpTeamMaterialRecordSetTexture(r, 4, textures[1]));
    EXPECT_FALSE(GpTeamMaterialRecordSetColour(r, 4, {1, 2, 3, 4}));

    struct Case {
        uint32_t player;
        bool withDefault;
        GxTexture* texture;
        GxRGBA colour;
    };
    const Case cases[] = {
        {1, false, textures[1], {255, 255, 255, 255}},  // its own texture
        {0, false, base, {255, 255, 255, 255}},         // none: the material's, colour of the record
        {2, false, base, {1, 2, 3, 4}},                 // its own colour
        {0, true, textures[3], {255, 255, 255, 255}},   // the record's default
        {1, true, textures[1], {255, 255, 255, 255}},   // its own before the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "player " << c.player << (c.withDefault ? " with default" : ""));
        ASSERT_TRUE(GpTeamMaterialRecordSetDefaultTexture(r, c.withDefault ? textures[3] : nullptr));
        EXPECT_EQ(GpTeamMaterialPlayerTexture(m, P(c.player)), c.texture);
        EXPECT_TRUE(Same(GpTeamMaterialPlayerColour(m, P(c.player)), c.colour));
        // A plain record holds no second-pass textures.
        EXPECT_EQ(GpTeamMaterialPlayerDualTexture(m, P(c.player), textures[4]), textures[4]);
    }
    // Another team's players wear the material itself.
    EXPECT_EQ(GpTeamMaterialPlayerTexture(m, GpTeamGetPlayer(other, 1)), base);
    EXPECT_TRUE(Same(GpTeamMaterialPlayerColour(m, GpTeamGetPlayer(other, 1)), {10, 20, 30, 255}));
    // Clearing a texture gives its reference back.
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(r, 1, nullptr));
    EXPECT_EQ(textures[1]->refCount, refs);
    EXPECT_EQ(GpTeamMaterialPlayerTexture(m, P(1)), textures[3]);
}

// A dual-pass material's record holds 2N textures: the players' second-pass
// textures are the second half in reverse order. The UV-transform dual
// material keeps N and so its second pass stays the material's own.
TEST_F(TeamMaterials, SecondPassTexturesOfDualMaterials) {
    GpMtl* dual = Material(gpMATFXDUAL);
    GpTeamMaterialRecord* r = GpTeamMaterialRecordAdd(dual, team);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->textureCount, 8u);
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(r, 1, textures[1]));  // player 1, first pass
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(r, 6, textures[2]));  // player 1, second pass: 8 - 1 - 1
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(r, 7, textures[3]));  // player 0, second pass
    EXPECT_EQ(GpTeamMaterialPlayerTexture(dual, P(1)), textures[1]);
    EXPECT_EQ(GpTeamMaterialPlayerDualTexture(dual, P(1), textures[4]), textures[2]);
    EXPECT_EQ(GpTeamMaterialPlayerDualTexture(dual, P(0), textures[4]), textures[3]);
    EXPECT_EQ(GpTeamMaterialPlayerDualTexture(dual, P(2), textures[4]), textures[4]);  // none set
    EXPECT_EQ(GpTeamMaterialPlayerTexture(dual, P(0)), textures[0]);  // its second pass is not its first

    GpMtl* uvDual = Material(gpMATFXUVDUAL);
    GpTeamMaterialRecord* u = GpTeamMaterialRecordAdd(uvDual, team);
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(u->textureCount, 4u);
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(u, 2, textures[2]));  // player 2's own first pass
    // 4 - 1 - 1 = 2 would be player 2's first-pass texture: player 1 keeps the material's second pass.
    EXPECT_EQ(GpTeamMaterialPlayerDualTexture(uvDual, P(1), textures[4]), textures[4]);
}

// A copied material takes a record for each of the source's teams with the
// same textures (a reference each) and colours, its own from then on; the
// destructor gives every reference back.
TEST_F(TeamMaterials, CopiesTakeTheRecordsAndDestructionReleasesThem) {
    GpMtl* src = Material(gpMATFXDUAL);
    GpTeamMaterialRecord* a = GpTeamMaterialRecordAdd(src, team);
    GpTeamMaterialRecord* b = GpTeamMaterialRecordAdd(src, other);
    ASSERT_TRUE(a && b);
    a = GpTeamMaterialRecordFind(src, team);  // the array grew: find it again
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(a, 0, textures[1]));
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(a, 5, textures[2]));
    ASSERT_TRUE(GpTeamMaterialRecordSetDefaultTexture(a, textures[3]));
    ASSERT_TRUE(GpTeamMaterialRecordSetColour(a, 3, {9, 8, 7, 6}));
    ASSERT_TRUE(GpTeamMaterialRecordSetColour(GpTeamMaterialRecordFind(src, other), 1, {5, 5, 5, 5}));
    std::vector<int32_t> refs;
    for (GxTexture* t : textures) refs.push_back(t->refCount);

    GpMtl* dst = GpMtlNew();
    materials.push_back(dst);
    ASSERT_EQ(GxExtensionRegistryCopy(GpMtlRegistry(), dst, src), GpMtlRegistry());
    ASSERT_EQ(GpTeamMaterialDataGet(dst)->count, 2u);
    const GpTeamMaterialRecord* c = GpTeamMaterialRecordFind(dst, team);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, GpTeamMaterialRecordFind(src, team));
    EXPECT_EQ(c->textureCount, 8u);
    EXPECT_EQ(c->textures[0], textures[1]);
    EXPECT_EQ(c->textures[5], textures[2]);
    EXPECT_EQ(c->defaultTexture, textures[3]);
    EXPECT_TRUE(Same(c->colours[3], {9, 8, 7, 6}));
    EXPECT_TRUE(Same(c->colours[0], {255, 255, 255, 255}));
    EXPECT_TRUE(Same(GpTeamMaterialRecordFind(dst, other)->colours[1], {5, 5, 5, 5}));
    for (int i : {1, 2, 3}) EXPECT_EQ(textures[size_t(i)]->refCount, refs[size_t(i)] + 1) << i;
    // The copy is the destination's own.
    GpTeamMaterialRecordSetColour(GpTeamMaterialRecordFind(src, team), 3, {0, 0, 0, 0});
    EXPECT_TRUE(Same(GpTeamMaterialPlayerColour(dst, P(3)), {9, 8, 7, 6}));
    // Copying again replaces the destination's records instead of adding to them.
    ASSERT_EQ(GxExtensionRegistryCopy(GpMtlRegistry(), dst, src), GpMtlRegistry());
    EXPECT_EQ(GpTeamMaterialDataGet(dst)->count, 2u);
    for (int i : {1, 2, 3}) EXPECT_EQ(textures[size_t(i)]->refCount, refs[size_t(i)] + 1) << i;
    // Both materials gone: every reference is back.
    for (GpMtl* m : materials) GpMtlDispose(m);
    materials.clear();
    for (size_t i = 0; i < textures.size(); ++i) EXPECT_EQ(textures[i]->refCount, 1) << i;  // the test's own
}

// Deleting a team drops its records from every material that holds one
// (giving their texture references back); other teams' records stay.
TEST_F(TeamMaterials, DeletedTeamsLeaveNoRecords) {
    GpMtl* a = Material(gpMATFXNONE);
    GpMtl* b = Material(gpMATFXNONE);
    GpMtl* gone = Material(gpMATFXNONE);
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(GpTeamMaterialRecordAdd(a, team), 0, textures[1]));
    ASSERT_NE(GpTeamMaterialRecordAdd(a, other), nullptr);
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(GpTeamMaterialRecordAdd(b, team), 1, textures[1]));
    ASSERT_NE(GpTeamMaterialRecordAdd(gone, team), nullptr);
    // A material destroyed first is forgotten as well.
    GpMtlDispose(gone);
    materials.pop_back();
    EXPECT_EQ(textures[1]->refCount, 3);
    GpTeamDelete(team);
    team = nullptr;
    EXPECT_EQ(textures[1]->refCount, 1);
    EXPECT_EQ(GpTeamMaterialDataGet(a)->count, 1u);
    EXPECT_EQ(GpTeamMaterialDataGet(a)->records[0].team, other);
    EXPECT_EQ(GpTeamMaterialDataGet(b)->count, 0u);
    // A new team (maybe at the same address) wears the material itself.
    team = GpTeamCreate(4, 1);
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(GpTeamMaterialPlayerTexture(a, P(0)), textures[0]);
    EXPECT_EQ(GpTeamMaterialPlayerTexture(b, P(1)), textures[0]);
}

// ---- a small crowd in its players' colours and textures ----

// Red and white stripes, and a blue and white check, for the hats.
uint32_t Stripes(int x, int) { return (x / 2) % 2 ? 0xFFFFFFFFu : 0xFFD02020u; }
uint32_t Check(int x, int y) { return ((x / 2) + (y / 2)) % 2 ? 0xFFFFFFFFu : 0xFF2040D0u; }
// The surroundings the env-mapped shirts reflect: red across, green down.
uint32_t Surroundings(int x, int y) {
    return 0xFF000000u | uint32_t(x * 255 / 15) << 16 | uint32_t(255 - y * 255 / 15) << 8 | 0x40u;
}

GxTexture* Painted(const char* name, uint32_t (*fn)(int, int)) {
    GxRaster* r = GxRasterCreate(16, 16, 32, gxRASTERTYPETEXTURE | gxRASTERFORMAT888);
    uint8_t* p = GxRasterOpenPixels(r, 0, gxRASTERLOCKWRITE);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint32_t c = fn(x, y);
            std::memcpy(p + size_t(y) * size_t(r->stride) + size_t(x) * 4, &c, 4);
        }
    GxRasterClosePixels(r);
    GxTexture* t = GxTextureCreate(r);
    GxTextureRename(t, name);
    return t;
}

IDirect3DBaseTexture9* DeviceTexture(const GxTexture* t) {
    const GxD9RasterExt* e = t && t->raster ? GxD9RasterExtGet(t->raster) : nullptr;
    return e ? reinterpret_cast<IDirect3DBaseTexture9*>(e->object) : nullptr;
}

// A box of half-size `h` around `c` (bone space), each face with the whole texture.
GpGeom* TexturedBox(GxV3d c, GxV3d h, GpMtl* mtl) {
    GpGeom* g = GpGeomNew(
        24, 12, gpGEOMPOSITIONS | gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMTEXTURED | gpGEOMMODULATEMTLCOLOR | 1u << 16);
    if (!g) return nullptr;
    const float n[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int f = 0; f < 6; ++f) {
        const GxV3d N = {n[f][0], n[f][1], n[f][2]};
        const GxV3d a = std::fabs(N.x) > 0.5f ? GxV3d{0, 0, 1} : GxV3d{1, 0, 0};
        const GxV3d b = {N.y * a.z - N.z * a.y, N.z * a.x - N.x * a.z, N.x * a.y - N.y * a.x};
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int k = 0; k < 4; ++k) {
            const float s = corners[k][0], t = corners[k][1];
            const int i = 4 * f + k;
            g->poses[0].positions[i] = {c.x + h.x * (N.x + a.x * s + b.x * t), c.y + h.y * (N.y + a.y * s + b.y * t),
                                        c.z + h.z * (N.z + a.z * s + b.z * t)};
            g->poses[0].normals[i] = N;
            g->texCoords[0][i] = {(s + 1) / 2, (t + 1) / 2};
        }
        // Both windings: the box is seen from outside whichever way the axes turn.
        const uint16_t v = uint16_t(4 * f);
        g->triangles[2 * f] = {{v, uint16_t(v + 1), uint16_t(v + 2)}, 0};
        g->triangles[2 * f + 1] = {{v, uint16_t(v + 2), uint16_t(v + 3)}, 0};
        const GxV3d e0 = g->poses[0].positions[v + 1], e1 = g->poses[0].positions[v + 2], e2 = g->poses[0].positions[v];
        const GxV3d u = {e0.x - e2.x, e0.y - e2.y, e0.z - e2.z}, w = {e1.x - e2.x, e1.y - e2.y, e1.z - e2.z};
        const GxV3d cr = {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
        if (cr.x * N.x + cr.y * N.y + cr.z * N.z < 0) {
            g->triangles[2 * f] = {{v, uint16_t(v + 2), uint16_t(v + 1)}, 0};
            g->triangles[2 * f + 1] = {{v, uint16_t(v + 3), uint16_t(v + 2)}, 0};
        }
    }
    for (int t = 0; t < 12; ++t) GpGeomTriangleSetMtl(g, &g->triangles[t], mtl);
    GpGeomComputeSphere(g, 0);
    GpGeomUnlock(g);
    return g;
}

struct WearCase {
    const char* name;
    DWORD version;
    DWORD constants;
    bool hardware;          // the bodies drawn with the team's shaders
    const char* reference;  // the picture
};

// Four players in a row: 0 and 1 wear body 0 (its shirt red and yellow by
// their records), 2 and 3 body 1 with an environment-mapped shirt (blue
// and purple); all wear hat 4, here a textured box (stripes for 0 and 2,
// check for 1 and 3) environment-mapped too, and scarf 5 (black for 0 and
// 2, orange for 1 and 3).
class CrowdWear : public d9_test::DeviceScene, public ::testing::WithParamInterface<WearCase> {
protected:
    CrowdWear() {
        width = 320;
        height = 240;
    }
    void SetUp() override {
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        ASSERT_NO_FATAL_FAILURE(
            d9_test::RequireSampleData({"models/crowd.team", "anims/walk.anm", "worlds/sample.world"}));
        ksd3d::Config config = ksd3d::DefaultConfig();
        config.adapters[0].caps.VertexShaderVersion = GetParam().version;
        config.adapters[0].caps.MaxVertexShaderConst = GetParam().constants;
        ASSERT_NO_FATAL_FAILURE(OpenDevice(config, [] {
            ASSERT_TRUE(GtAnimInitialize());
            ASSERT_TRUE(GpHAnimPluginAttach());
            ASSERT_TRUE(GpSkinPluginAttach());
            ASSERT_TRUE(GpMatFXPluginAttach());
            ASSERT_TRUE(GpTeamPluginAttach());
        }));
        GpSkinCapsRefresh();
        ASSERT_NO_FATAL_FAILURE(OpenSampleFiles());
        OpenTextures();
        ASSERT_NO_FATAL_FAILURE(MakeCamera());
        GxCameraSetFarClipPlane(camera, 60);
        AimAlongZ({15, 1.6f, 2.0f});
        const GxV2d viewWindow = {0.5f, 0.375f};
        GxCameraSetViewWindow(camera, &viewWindow);
        ASSERT_NO_FATAL_FAILURE(Scene());
    }
    void TearDown() override {
        if (team) GpTeamDelete(team);
        for (GxFrame* r : roots) GxFrameDisposeTree(r);
        if (dict) GpTeamDictionaryDelete(dict);
        for (GxTexture* t : {stripes, check, surroundings})
            if (t) GxTextureDispose(t);
        if (envFrame) GxFrameDispose(envFrame);
        if (walk) GtAnimAnimationDelete(walk);
        if (world) {
            DropLamps(world);
            GpWorldRemoveCamera(world, camera);
            GpWorldDispose(world);
        }
        DeviceScene::TearDown();
    }

    void Scene() {
        world = Load<GpWorld>("sample:worlds/sample.world", gxID_WORLD, GpWorldStreamRead);
        dict = Load<GpTeamDictionary>("sample:models/crowd.team", gpTEAMDICTIONARYCHUNK, GpTeamDictionaryStreamRead);
        walk = GtAnimAnimationRead("sample:anims/walk.anm");
        ASSERT_TRUE(world && dict && walk);
        GpWorldAddCamera(world, camera);
        AddSideLights(world);
        team = GpTeamCreate(4, 3);
        ASSERT_NE(team, nullptr);
        ASSERT_EQ(GpTeamSetDictionary(team, dict), team);
        ASSERT_NO_FATAL_FAILURE(Wear());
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
        for (uint32_t i = 0; i < 4; ++i) {
            GpTeamPlayer* p = GpTeamGetPlayer(team, i);
            ASSERT_TRUE(GpTeamPlayerSetElement(p, 0, i < 2 ? 0 : 1));
            ASSERT_TRUE(GpTeamPlayerSetElement(p, 1, 4));
            ASSERT_TRUE(GpTeamPlayerSetElement(p, 2, 5));
            GpHAnimHierarchy* h = GpHAnimHierarchyCloneLayout(base, base->flags, int32_t(sizeof(GpHAnimInterpFrame)));
            ASSERT_NE(h, nullptr);
            GxFrame* root = GxFrameCreate();
            GxFrame* hf = GxFrameCreate();
            GxFrameAddChild(root, hf);
            roots.push_back(root);
            const GxV3d up = {0, 1, 0};
            const GxV3d at = {PlayerX(i), 0, 6.0f};
            GxFrameTurn(root, &up, 180.0f, gxCOMBINEREPLACE);
            GxFrameTranslate(root, &at, gxCOMBINEOUTER);
            GpHAnimFrameAssignHierarchy(hf, h);
            ASSERT_EQ(GpTeamPlayerSetHierarchyFrame(p, hf), p);
            GpHAnimHierarchyAttach(h);
            ASSERT_TRUE(GpHAnimHierarchySetCurrentAnim(h, walk));
            ASSERT_TRUE(GpHAnimHierarchySetCurrentAnimTime(h, 0.1f * float(i)));
            GpTeamPlayerBoundingSphere(p)->radius = 2.0f;
            GpTeamPlayerActivate(p, 1);
        }
        GpHAnimHierarchyDelete(base);
        ASSERT_EQ(GpTeamCommitChanges(team), team);
        GxFrameSyncAll();
        for (uint32_t i = 0; i < 4; ++i)
            ASSERT_TRUE(
                GpHAnimHierarchyUpdateMatrices(GpHAnimFrameQueryHierarchy(GpTeamGetPlayer(team, i)->hierarchyFrame)));
        GxFrameSyncAll();
    }
    static float PlayerX(uint32_t i) { return 13.8f + 0.8f * float(i); }

    void Wear() {
        stripes = Painted("stripes", Stripes);
        check = Painted("check", Check);
        surroundings = Painted("surroundings", Surroundings);
        // The env frame: x along world -z, y up, z along world x, somewhere aside.
        envFrame = GxFrameCreate();
        GxMatrix* m = GxFrameGetMatrix(envFrame);
        m->right = {0, 0, -1};
        m->up = {0, 1, 0};
        m->at = {1, 0, 0};
        m->pos = {3, 1, 2};
        m->flags = gxMATRIXORTHONORMAL;
        GxFrameMarkDirty(envFrame);
        // Body 0's shirt: red and yellow.
        shirt0 = Shirt(0);
        shirt0->surface.ambient = 0.5f;
        shirt0->surface.diffuse = 0.8f;
        GpTeamMaterialRecord* r = GpTeamMaterialRecordAdd(shirt0, team);
        ASSERT_NE(r, nullptr);
        GpTeamMaterialRecordSetColour(r, 0, kShirts[0]);
        GpTeamMaterialRecordSetColour(r, 1, kShirts[1]);
        // Body 1's shirt: blue and purple, reflecting the surroundings.
        shirt1 = Shirt(1);
        shirt1->surface.ambient = 0.5f;
        shirt1->surface.diffuse = 0.8f;
        ASSERT_EQ(GpMatFXMaterialChooseEffects(shirt1, gpMATFXENV), shirt1);
        GpMatFXMaterialSetEnvTexture(shirt1, surroundings);
        GpMatFXMaterialSetEnvCoefficient(shirt1, 0.5f);
        GpMatFXMaterialSetEnvFrame(shirt1, envFrame);
        r = GpTeamMaterialRecordAdd(shirt1, team);
        ASSERT_NE(r, nullptr);
        GpTeamMaterialRecordSetColour(r, 2, kShirts[2]);
        GpTeamMaterialRecordSetColour(r, 3, kShirts[3]);
        GpMatFXAtomicEnable(dict->entries[1].elements[0]);
        // Hat 4: a textured box in the players' textures, reflecting the
        // surroundings (the rights handler gives it slot 3).
        GpAtomic* hat = dict->entries[4].elements[0];
        hatMaterial = GpMtlNew();
        GpMtlSetTexture(hatMaterial, check);
        GpGeom* g = TexturedBox({0, 0.3f, 0}, {0.09f, 0.07f, 0.09f}, hatMaterial);
        ASSERT_NE(g, nullptr);
        GpAtomicSetGeom(hat, g, 0);
        GpGeomDispose(g);
        GpMtlDispose(hatMaterial);  // the geometry holds it
        ASSERT_EQ(GpMatFXMaterialChooseEffects(hatMaterial, gpMATFXENV), hatMaterial);
        GpMatFXMaterialSetEnvTexture(hatMaterial, surroundings);
        GpMatFXMaterialSetEnvCoefficient(hatMaterial, 0.3f);
        r = GpTeamMaterialRecordAdd(hatMaterial, team);
        ASSERT_NE(r, nullptr);
        GpTeamMaterialRecordSetTexture(r, 0, stripes);
        GpTeamMaterialRecordSetTexture(r, 2, stripes);
        GpTeamMaterialRecordSetDefaultTexture(r, check);
        GpMatFXAtomicEnable(hat);
        GxExtensionRegistryGrantRights(GpAtomicRegistry(), gpTEAMPLUGINID, hat, 1);
        ASSERT_EQ(hat->pipeline, GpTeamPipelineGet(3));
        // Scarf 5: black and orange.
        scarf = dict->entries[5].elements[0]->geometry->materials.entries[0];
        scarf->surface.diffuse = 1.0f;
        r = GpTeamMaterialRecordAdd(scarf, team);
        ASSERT_NE(r, nullptr);
        for (uint32_t i = 0; i < 4; ++i) GpTeamMaterialRecordSetColour(r, i, kScarves[i % 2]);
    }
    GpMtl* Shirt(uint32_t entry) { return dict->entries[entry].elements[0]->geometry->materials.entries[0]; }

    bool Frame(ksd3d::Image* shown) {
        ksd3d::ClearDraws(Device());
        const GxRGBA sky = {90, 140, 200, 255};
        return DrawFrame(
            sky,
            [&] {
                GpWorldRender(world);
                GpTeamUpdateAndDraw(team, gpTEAMSTEPVISIBILITY | gpTEAMSTEPPALETTES | gpTEAMSTEPRENDER);
                return true;
            },
            shown);
    }
    // The player whose palette the draw's bone registers hold (bones `first`
    // on, `count` of them), -1 none.
    int BonesOf(const ksd3d::DrawRecord& d, int first = 0, int count = 13) const {
        if (d.vertexConstants.size() < size_t(4 * (9 + 3 * (first + count)))) return -1;
        for (uint32_t i = 0; i < 4; ++i) {
            const float* pal = reinterpret_cast<const float*>(GpTeamGetPlayer(team, i)->palette.matrices);
            bool same = true;
            for (int b = first; b < first + count && same; ++b)
                for (int f = 0; f < 12 && same; ++f)
                    same = std::fabs(d.vertexConstants[size_t(36 + 12 * b + f)] - pal[16 * b + f]) < 1e-5f;
            if (same) return int(i);
        }
        return -1;
    }
    // The player standing nearest the draw's world position (static elements).
    static int NearestPlayer(const ksd3d::DrawRecord& d) {
        int best = -1;
        float bestDistance = 1e9f;
        for (int i = 0; i < 4; ++i) {
            const float dx = std::fabs(d.world.m[3][0] - PlayerX(uint32_t(i)));
            if (dx < bestDistance) bestDistance = dx, best = i;
        }
        return bestDistance < 0.3f ? best : -1;
    }
    static bool HasUsage(const ksd3d::DrawRecord& d, BYTE usage) {
        for (const D3DVERTEXELEMENT9& e : d.declaration)
            if (e.Usage == usage) return true;
        return false;
    }

    static constexpr GxRGBA kShirts[4] = {
        {220, 40, 40, 255}, {240, 200, 30, 255}, {40, 160, 220, 255}, {150, 60, 200, 255}};
    static constexpr GxRGBA kScarves[2] = {{20, 20, 20, 255}, {240, 120, 0, 255}};

    GpWorld* world = nullptr;
    GpTeamDictionary* dict = nullptr;
    GpTeam* team = nullptr;
    GtAnimAnimation* walk = nullptr;
    std::vector<GxFrame*> roots;
    GxTexture *stripes = nullptr, *check = nullptr, *surroundings = nullptr;
    GxFrame* envFrame = nullptr;
    GpMtl *shirt0 = nullptr, *shirt1 = nullptr, *hatMaterial = nullptr, *scarf = nullptr;
};

// Every player's shirt in its own colour: in the shader constants c4 and c6
// (ambient 0.3 x 0.5 and light 0.7 x 0.8 of the colour) on the shader path,
// in the device material on the processor path; the env-mapped shirts with
// the environment shader and c7-c8 from the env frame. Hats in the players'
// textures, scarves in their colours, all clipped by the players' class.
TEST_P(CrowdWear, PlayersDrawInTheirOwnColoursAndTextures) {
    const WearCase& c = GetParam();
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(GpTeamGetPlayer(team, i)->visibility, 3u) << i;  // crossing the sides
    // c7-c8 by hand: the env frame's inverse has rows (0, 0, 1), (0, 1, 0),
    // (-1, 0, 0); its right row negated gives (0, 0, -1). u = 0.5 x (column
    // 0) + 0.5, v = -0.5 x (column 1) + 0.5.
    const float c7[4] = {0, 0, -0.5f, 0.5f}, c8[4] = {0, -0.5f, 0, 0.5f};
    IDirect3DVertexShader9* env = GpTeamShaderGet(gpTEAMSHADERSKINENV);
    IDirect3DVertexShader9* one = GpTeamShaderGet(gpTEAMSHADERSKIN1);
    std::vector<int> shirts(4, 0), envShirts(4, 0), bodies(4, 0), hats(4, 0), scarves(4, 0);
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
        if (HasUsage(d, D3DDECLUSAGE_BLENDWEIGHT)) {
            // A body mesh.
            if (c.hardware) {
                ASSERT_TRUE(d.vertexShader == one || d.vertexShader == env);
                const int who = BonesOf(d);
                ASSERT_GE(who, 0) << "bones of no player";
                ++bodies[size_t(who)];
                EXPECT_EQ(d.renderStates[D3DRS_CLIPPING], DWORD(TRUE));
                const float* k = d.vertexConstants.data();
                const GxRGBA s = kShirts[who];
                const float rgb[3] = {s.red / 255.0f, s.green / 255.0f, s.blue / 255.0f};
                bool shirt = true;
                for (int ch = 0; ch < 3; ++ch)
                    shirt = shirt && std::fabs(k[16 + ch] - 0.3f * 0.5f * rgb[ch]) < 1e-5f &&
                            std::fabs(k[24 + ch] - 0.7f * 0.8f * rgb[ch]) < 1e-5f;
                if (!shirt) {
                    // The other mesh (skin) keeps the element's own shader.
                    EXPECT_EQ(d.vertexShader, one);
                    continue;
                }
                EXPECT_EQ(k[19], 1.0f);
                EXPECT_EQ(k[27], 1.0f);
                ++shirts[size_t(who)];
                EXPECT_EQ(d.vertexShader, who < 2 ? one : env) << who;
                if (who >= 2) {
                    ++envShirts[size_t(who)];
                    // Drawn by the material-effects pass: the surroundings on stage 1, read through c7-c8.
                    EXPECT_EQ(d.textures[1], DeviceTexture(surroundings));
                    for (int q = 0; q < 4; ++q) {
                        EXPECT_NEAR(k[28 + q], c7[q], 1e-5f) << q;
                        EXPECT_NEAR(k[32 + q], c8[q], 1e-5f) << q;
                    }
                }
            }
            continue;
        }
        if (d.vertexCount != 24) continue;  // the level
        const int who = NearestPlayer(d);
        ASSERT_GE(who, 0);
        EXPECT_EQ(d.renderStates[D3DRS_CLIPPING], DWORD(TRUE)) << "the player's class, not the box's own";
        if (HasUsage(d, D3DDECLUSAGE_TEXCOORD) || (d.fvf & D3DFVF_TEXCOUNT_MASK)) {
            // A hat: the player's texture on stage 0.
            ++hats[size_t(who)];
            EXPECT_EQ(d.textures[0], DeviceTexture(who % 2 ? check : stripes)) << who;
            EXPECT_EQ(d.textures[1], DeviceTexture(surroundings)) << who;
        } else {
            ++scarves[size_t(who)];
            const GxRGBA s = kScarves[who % 2];
            EXPECT_NEAR(d.material.Diffuse.r, s.red / 255.0f, 1e-3f) << who;
            EXPECT_NEAR(d.material.Diffuse.g, s.green / 255.0f, 1e-3f) << who;
            EXPECT_NEAR(d.material.Diffuse.b, s.blue / 255.0f, 1e-3f) << who;
        }
    }
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "player " << i);
        EXPECT_EQ(hats[size_t(i)], 1);
        EXPECT_EQ(scarves[size_t(i)], 1);
        if (c.hardware) {
            EXPECT_EQ(bodies[size_t(i)], 2);
            EXPECT_EQ(shirts[size_t(i)], 1);
            EXPECT_EQ(envShirts[size_t(i)], i >= 2 ? 1 : 0);
        }
    }
    ks_test::WritePng(ks_test::ArtifactPath(std::string("team_wear_") + c.name + ".png"), shown.width, shown.height,
                      shown.argb);
    EXPECT_TRUE(ks_test::MatchesReference("graphics/d3d9/reference", c.reference, shown.width, shown.height, shown.argb,
                                          16, 0.02));
    // Players wholly in view: every crowd draw (the hats' and scarves' too) goes unclipped.
    for (uint32_t i = 0; i < 4; ++i) {
        GxSphere* sphere = GpTeamPlayerBoundingSphere(GpTeamGetPlayer(team, i));
        sphere->center = {0, 1, 0};
        sphere->radius = 0.5f;
    }
    ASSERT_TRUE(Frame(&shown));
    size_t crowd = 0;
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
        // Bodies the skin plug-in draws with its own shaders are clipped by it.
        const bool body = HasUsage(d, D3DDECLUSAGE_BLENDWEIGHT);
        if (body ? !c.hardware : (d.vertexCount != 24 || NearestPlayer(d) < 0)) continue;
        ++crowd;
        EXPECT_EQ(d.renderStates[D3DRS_CLIPPING], DWORD(FALSE));
    }
    EXPECT_EQ(crowd, c.hardware ? 4u * 4u : 4u * 2u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(GpTeamGetPlayer(team, i)->visibility, 1u) << i;
}

INSTANTIATE_TEST_SUITE_P(Profiles, CrowdWear,
                         ::testing::Values(WearCase{"vs20", D3DVS_VERSION(2, 0), 256, true, "team_wear.png"},
                                           WearCase{"vs11", D3DVS_VERSION(1, 1), 96, true, "team_wear.png"},
                                           WearCase{"noshaders", D3DVS_VERSION(1, 1), 95, false,
                                                    "team_wear_noshaders.png"}),
                         [](const testing::TestParamInfo<WearCase>& i) { return std::string(i.param.name); });

// A device without vertex shaders skins the bodies on the processor; with
// no lights they and the (material-effects) hats are black silhouettes
// (opaque black texture factor, the texture's alpha), and stage 0 reads the
// diffuse colour again after them.
class CrowdSilhouette : public CrowdWear {};

TEST_P(CrowdSilhouette, UnlitBodiesAreBlackAndTheStageComesBack) {
    DropLamps(world);
    GpTeamMarkDirty(team, gpTEAMCHANGESTATIC);
    for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(GpTeamPlayerSetElement(GpTeamGetPlayer(team, i), 2, -1));
    ASSERT_EQ(GpTeamCommitChanges(team), team);
    ksd3d::ClearDraws(Device());
    DWORD after[4] = {};
    ksd3d::Image shown;
    const GxRGBA sky = {90, 140, 200, 255};
    ASSERT_TRUE(DrawFrame(
        sky,
        [&] {
            // The crowd alone, against the sky.
            GpTeamUpdateAndDraw(team, gpTEAMSTEPVISIBILITY | gpTEAMSTEPPALETTES | gpTEAMSTEPRENDER);
            GxD9StateQueueSend();
            const D3DTEXTURESTAGESTATETYPE kinds[4] = {D3DTSS_COLOROP, D3DTSS_COLORARG2, D3DTSS_ALPHAOP,
                                                       D3DTSS_ALPHAARG2};
            for (int k = 0; k < 4; ++k) Device()->GetTextureStageState(0, kinds[k], &after[k]);
            return true;
        },
        &shown));
    size_t bodies = 0, hats = 0;
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
        ++(d.vertexCount == 24 ? hats : bodies);
        EXPECT_EQ(d.vertexShader, nullptr);
        EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0xFF000000u);
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_SELECTARG2));
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG1], DWORD(D3DTA_TEXTURE));
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG2], DWORD(D3DTA_TFACTOR));
        EXPECT_EQ(d.stageStates[0][D3DTSS_ALPHAOP], DWORD(D3DTOP_SELECTARG1));
        EXPECT_EQ(d.stageStates[0][D3DTSS_ALPHAARG1], DWORD(D3DTA_TEXTURE));
        EXPECT_EQ(d.stageStates[0][D3DTSS_ALPHAARG2], DWORD(D3DTA_TFACTOR));
        EXPECT_EQ(d.textures[0], nullptr);
    }
    EXPECT_EQ(bodies, 4u * 2u);  // slots 2 and 4
    EXPECT_EQ(hats, 4u);         // slot 3
    EXPECT_EQ(after[0], DWORD(D3DTOP_SELECTARG2));
    EXPECT_EQ(after[1], DWORD(D3DTA_DIFFUSE));
    EXPECT_EQ(after[2], DWORD(D3DTOP_SELECTARG2));
    EXPECT_EQ(after[3], DWORD(D3DTA_DIFFUSE));
    EXPECT_TRUE(ks_test::MatchesReference("graphics/d3d9/reference", "team_wear_silhouettes.png", shown.width,
                                          shown.height, shown.argb, 16, 0.02));
}

// Processor-skinned bodies clip by their player's class: off only for a
// player wholly inside; a player drawn for its shadow alone (class 0, still
// visible) is clipped. The material-effects bodies (slot 4) of such a
// player are not drawn at all.
TEST_P(CrowdSilhouette, ProcessorBodiesClipByTheirPlayersClass) {
    GpTeamMarkDirty(team, gpTEAMCHANGESTATIC);
    for (uint32_t i = 0; i < 4; ++i) {
        GpTeamPlayer* p = GpTeamGetPlayer(team, i);
        ASSERT_TRUE(GpTeamPlayerSetElement(p, 1, -1));
        ASSERT_TRUE(GpTeamPlayerSetElement(p, 2, -1));
    }
    ASSERT_EQ(GpTeamCommitChanges(team), team);
    const uint32_t classes[4] = {1, 0, 0, 3};
    ksd3d::ClearDraws(Device());
    ksd3d::Image shown;
    const GxRGBA sky = {90, 140, 200, 255};
    ASSERT_TRUE(DrawFrame(
        sky,
        [&] {
            for (uint32_t i = 0; i < 4; ++i) {
                GpTeamPlayer* p = GpTeamGetPlayer(team, i);
                p->visibility = classes[i];
                p->flags |= gpTEAMPLAYERVISIBLE;
            }
            GpTeamUpdateAndDraw(team, gpTEAMSTEPPALETTES | gpTEAMSTEPRENDER);
            return true;
        },
        &shown));
    // The draws come player by player in group order, two meshes each: body 0 (players 0 and 1), then body 1
    // (player 3; player 2's is left out).
    std::vector<DWORD> clipping;
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) clipping.push_back(d.renderStates[D3DRS_CLIPPING]);
    const std::vector<DWORD> expected = {FALSE, FALSE, TRUE, TRUE, TRUE, TRUE};
    EXPECT_EQ(clipping, expected);
}

INSTANTIATE_TEST_SUITE_P(NoVertexShaders, CrowdSilhouette, ::testing::Values(WearCase{"none", 0, 0, false, nullptr}),
                         [](const testing::TestParamInfo<WearCase>& i) { return std::string(i.param.name); });

// The rendering step ends the pipeline entry it used last and begins the
// next one's when an element's pipeline differs, and ends the last one
// after the crowd: hats on one registered pipeline, scarves on another.
std::vector<std::string> g_hooks;
void HatsBegin() { g_hooks.push_back("hats begin"); }
void HatsEnd() { g_hooks.push_back("hats end"); }
void ScarvesBegin() { g_hooks.push_back("scarves begin"); }
void ScarvesEnd() { g_hooks.push_back("scarves end"); }

// The same crowd on the vs_2_0 device, for the tests of single parts.
class CrowdParts : public CrowdWear {};

TEST_P(CrowdParts, PipelineEntriesBeginAndEndAroundTheirRuns) {
    auto pipe = [] {
        GxRenderPipe* p = GxRenderPipeNew();
        EXPECT_TRUE(GxRenderPipeEdit(p) && GxRenderPipeAppendNodes(p, nullptr, GpD9AtomicNodeGet(), nullptr) &&
                    GxRenderPipeCommit(p));
        return p;
    };
    GxRenderPipe* hats = pipe();
    GxRenderPipe* scarves = pipe();
    const int32_t a = GpTeamPipelineRegister(hats, HatsBegin, HatsEnd);
    const int32_t b = GpTeamPipelineRegister(scarves, ScarvesBegin, ScarvesEnd);
    ASSERT_TRUE(a >= 0 && b >= 0);
    GpAtomic* hat = dict->entries[4].elements[0];
    GpAtomic* band = dict->entries[5].elements[0];
    GxRenderPipe* hatOwn = hat->pipeline;
    GxRenderPipe* bandOwn = band->pipeline;
    hat->pipeline = hats;
    band->pipeline = scarves;
    g_hooks.clear();
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    const std::vector<std::string> once = {"hats begin", "hats end", "scarves begin", "scarves end"};
    EXPECT_EQ(g_hooks, once);
    // The next frame starts afresh: the same sequence again, nothing carried over.
    ASSERT_TRUE(Frame(&shown));
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(g_hooks, twice);
    hat->pipeline = hatOwn;
    band->pipeline = bandOwn;
    GpTeamPipelineUnregister(a);
    GpTeamPipelineUnregister(b);
}

INSTANTIATE_TEST_SUITE_P(Shaders, CrowdParts,
                         ::testing::Values(WearCase{"vs20", D3DVS_VERSION(2, 0), 256, true, nullptr}),
                         [](const testing::TestParamInfo<WearCase>& i) { return std::string(i.param.name); });

// Rigid parts read from a dictionary chunk take the static pipeline, or the
// material-effects one (slot 3) when they draw with material effects; drawn
// outside a crowd's render (no current player) the static render clips by
// the atomic's own frustum test.
TEST_P(CrowdParts, StoredPartsTakeTheirSlotsAndClipByThemselvesAlone) {
    GpAtomic* band = dict->entries[5].elements[0];
    GpMatFXAtomicEnable(band);
    GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(GpTeamDictionaryStreamWrite(dict, out), dict);
    GxMemoryBuffer bytes = {nullptr, 0};
    GxStreamClose(out, &bytes);
    GxStream* in = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &bytes);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(GxStreamFindChunk(in, gpTEAMDICTIONARYCHUNK, nullptr, nullptr));
    GpTeamDictionary* read = GpTeamDictionaryStreamRead(in);
    GxStreamClose(in, nullptr);
    GxEngineFreeMemory(bytes.start);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->entries[5].elements[0]->pipeline, GpTeamPipelineGet(3));
    EXPECT_EQ(read->entries[6].elements[0]->pipeline, GpTeamPipelineGet(1));
    EXPECT_EQ(read->entries[3].elements[0]->pipeline, GpTeamPipelineGet(1));
    // A scarf on slot 1 drawn by itself, wholly in view, in front of the camera.
    GpAtomic* lone = read->entries[6].elements[0];
    GxFrame* f = GpAtomicGetFrame(lone);
    const GxV3d at = {15, 1.2f, 5};
    GxFrameTranslate(f, &at, gxCOMBINEREPLACE);
    GxFrameSyncAll();
    ksd3d::ClearDraws(Device());
    ASSERT_TRUE(GxCameraBeginUpdate(camera));
    EXPECT_EQ(GpTeamCurrentPlayer(), nullptr);
    GpAtomicRender(lone);
    ASSERT_TRUE(GxCameraEndUpdate(camera));
    const std::vector<ksd3d::DrawRecord> draws = ksd3d::Draws(Device());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].renderStates[D3DRS_CLIPPING], DWORD(FALSE));
    GpTeamDictionaryDelete(read);
}

// A dual-pass hat: its record holds second-pass textures, player 1's of
// its own (the stripes), the others fall back to the material's (the
// surroundings); the first pass stays the material's check.
TEST_P(CrowdParts, DualHatsTakeThePlayersSecondPassTextures) {
    GpMtl* dual = GpMtlNew();
    GpMtlSetTexture(dual, check);
    ASSERT_EQ(GpMatFXMaterialChooseEffects(dual, gpMATFXDUAL), dual);
    GpMatFXMaterialSetDualTexture(dual, surroundings);
    GpGeom* g = TexturedBox({0, 0.3f, 0}, {0.09f, 0.07f, 0.09f}, dual);
    ASSERT_NE(g, nullptr);
    GpAtomicSetGeom(dict->entries[4].elements[0], g, 0);
    GpGeomDispose(g);
    GpMtlDispose(dual);  // the geometry holds it
    GpTeamMaterialRecord* r = GpTeamMaterialRecordAdd(dual, team);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->textureCount, 8u);
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(r, 8 - 1 - 1, stripes));
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    std::vector<std::vector<IDirect3DBaseTexture9*>> seen(4);
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
        if (d.vertexCount != 24 || !(HasUsage(d, D3DDECLUSAGE_TEXCOORD) || (d.fvf & D3DFVF_TEXCOUNT_MASK))) continue;
        const int who = NearestPlayer(d);
        ASSERT_GE(who, 0);
        for (int stage = 0; stage < 2; ++stage)
            if (d.textures[stage]) seen[size_t(who)].push_back(d.textures[stage]);
    }
    auto has = [&](int who, const GxTexture* t) {
        for (IDirect3DBaseTexture9* x : seen[size_t(who)])
            if (x == DeviceTexture(t)) return true;
        return false;
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "player " << i);
        EXPECT_TRUE(has(i, check));
        EXPECT_EQ(has(i, stripes), i == 1);
        EXPECT_EQ(has(i, surroundings), i != 1);
    }
}

// A skinned, textured element: a helmet on the head bone (node 4), made in
// the bodies' bind pose so that the players' palettes carry it. Every player wears it in slot 1; its texture
// is the player's (stripes for player 1, the surroundings for player 3, the
// material's check for the others), drawn by the one-set skin shader.
TEST_P(CrowdParts, SkinnedHelmetsWearThePlayersTextures) {
    // The head joint in the bodies' bind space: where the body skin's inverse bind of node 4 comes from.
    GpSkinData* body = GpSkinGeometryQuerySkin(dict->entries[0].elements[0]->geometry);
    ASSERT_NE(body, nullptr);
    GxMatrix joint;
    GxMatrixInverse(&joint, &GpSkinInverseBindMatrices(body)[4]);
    GpMtl* m = GpMtlNew();
    GpMtlSetTexture(m, check);
    GpGeom* g = TexturedBox({joint.pos.x, joint.pos.y + 0.12f, joint.pos.z}, {0.115f, 0.135f, 0.12f}, m);
    ASSERT_NE(g, nullptr);
    std::vector<uint32_t> indices(24, 4u);
    std::vector<float> weights(24 * 4, 0.0f);
    for (int v = 0; v < 24; ++v) weights[size_t(4 * v)] = 1.0f;
    std::vector<GxMatrix> inverse(13);
    for (GxMatrix& b : inverse) GxMatrixSetIdentity(&b);
    GpSkinData* skin = GpSkinDataCreate(13, 24, 1, indices.data(), weights.data(), inverse.data());
    ASSERT_NE(skin, nullptr);
    GpSkinGeometryAssignSkin(g, skin);
    GpAtomicSetGeom(dict->entries[2].elements[0], g, 0);
    GpGeomDispose(g);
    GpMtlDispose(m);  // the geometry holds it
    GpTeamMaterialRecord* r = GpTeamMaterialRecordAdd(m, team);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(r, 1, stripes));
    ASSERT_TRUE(GpTeamMaterialRecordSetTexture(r, 3, surroundings));
    GpTeamMarkDirty(team, gpTEAMCHANGESKINNED);
    for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(GpTeamPlayerSetElement(GpTeamGetPlayer(team, i), 1, 2));
    ASSERT_EQ(GpTeamCommitChanges(team), team);
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    const GxTexture* expected[4] = {check, stripes, check, surroundings};
    std::vector<int> helmets(4, 0);
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
        if (!HasUsage(d, D3DDECLUSAGE_BLENDWEIGHT) || !HasUsage(d, D3DDECLUSAGE_TEXCOORD)) continue;
        const int who = BonesOf(d, 4, 1);  // the one bone the helmet uses
        ASSERT_GE(who, 0);
        ++helmets[size_t(who)];
        EXPECT_EQ(d.vertexShader, GpTeamShaderGet(gpTEAMSHADERSKIN1));
        EXPECT_EQ(d.textures[0], DeviceTexture(expected[who])) << who;
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE));
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG1], DWORD(D3DTA_TEXTURE));
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(helmets[size_t(i)], 1) << i;
    EXPECT_TRUE(ks_test::MatchesReference("graphics/d3d9/reference", "team_wear_helmets.png", shown.width, shown.height,
                                          shown.argb, 16, 0.02));
}

// Bump-mapped shirts on the shader path: the bump pass makes its vertices
// on the processor from a block's own vertices, which the compact skinned
// vertex is not, so those meshes draw the plain pass from the team's block
// (bump with env: the env pass follows as a second pass).
TEST_P(CrowdParts, BumpShirtsOnTheShaderPathDrawFromTheTeamBlock) {
    for (int32_t type : {int32_t(gpMATFXBUMP), int32_t(gpMATFXBUMPENV)}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(GpMatFXMaterialChooseEffects(shirt1, type), shirt1);
        ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(shirt1, stripes), shirt1);
        if (type == gpMATFXBUMPENV) {
            GpMatFXMaterialSetEnvTexture(shirt1, surroundings);
            GpMatFXMaterialSetEnvCoefficient(shirt1, 0.5f);
        }
        ksd3d::Image shown;
        ASSERT_TRUE(Frame(&shown));
        std::vector<int> draws(4, 0);
        IDirect3DVertexShader9* one = GpTeamShaderGet(gpTEAMSHADERSKIN1);
        for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
            if (d.vertexShader != one) continue;
            EXPECT_TRUE(HasUsage(d, D3DDECLUSAGE_BLENDWEIGHT));
            EXPECT_EQ(d.fvf, 0u);
            const int who = BonesOf(d);
            ASSERT_GE(who, 0);
            ++draws[size_t(who)];
        }
        // Body 1 (players 2 and 3): shirt and skin, and the env pass over the shirt with bump and env.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(draws[size_t(i)], i < 2 || type == gpMATFXBUMP ? 2 : 3) << i;
    }
}

}  // namespace
}  // namespace d9teammatfx_test
