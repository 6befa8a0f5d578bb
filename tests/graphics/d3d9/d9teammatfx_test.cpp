// What crowd players wear: the per-player material records (textures,
// second-pass textures and colours per team, their fall-backs, references
// and copies), and the team's renders drawing each player in its own
// colours and textures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/gpmatfx.h"
#include "graphics/gpteam.h"
#include "graphics/gtanim.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9raster.h"
#include "graphics/gxplugin.h"
#include "graphics/gxtexture.h"
#include "d9_scene_fixture.h"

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

}  // namespace
}  // namespace d9teammatfx_test
