// Teams: element lists after commits, activation counts, levels of detail,
// frustum and shadow visibility, bone palettes against hand-worked matrices,
// and the dictionary chunk written, read back byte for byte and refused when
// malformed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "graphics/gpteam.h"
#include "graphics/gxcamera.h"
#include "plugins/team/gpteamcheck.h"
#include "world/world_support.h"

namespace team_test {
namespace {

using world_test::Bytes;

GxMatrix Translation(float x, float y, float z) {
    GxMatrix m;
    std::memset(&m, 0, sizeof m);
    m.right = {1, 0, 0};
    m.up = {0, 1, 0};
    m.at = {0, 0, 1};
    m.pos = {x, y, z};
    m.flags = 3;
    return m;
}

void Move(GxFrame* f, GxV3d v) { GxFrameTranslate(f, &v, gxCOMBINEREPLACE); }

class Team : public world_test::WorldEngine {
protected:
    void Attach() override {
        world_test::WorldEngine::Attach();
        ASSERT_TRUE(GtAnimInitialize());
        ASSERT_TRUE(GpHAnimPluginAttach());
        ASSERT_TRUE(GpSkinPluginAttach());
        ASSERT_TRUE(GpTeamPluginAttach());
    }
    void TearDown() override {
        for (GpTeam* t : teams) GpTeamDelete(t);
        for (GpTeamDictionary* d : dicts) GpTeamDictionaryDelete(d);
        // A hierarchy goes with its frame, which the team destroys.
        world_test::WorldEngine::TearDown();
    }

    // A triangle geometry; with `bones` > 0 a skin whose vertex k is bound to bone k % bones.
    GpGeom* Geometry(int32_t bones) {
        GpMtl* m = GpMtlNew();
        GpGeom* g = GpGeomNew(3, 1, gpGEOMPOSITIONS | gpGEOMNORMALS | gpGEOMLIGHT);
        for (int i = 0; i < 3; ++i) {
            g->poses[0].positions[i] = {float(i), float(i == 2), 0};
            g->poses[0].normals[i] = {0, 0, 1};
        }
        g->triangles[0] = {{0, 1, 2}, 0};
        GpGeomTriangleSetMtl(g, &g->triangles[0], m);
        GpGeomComputeSphere(g, 0);
        GpGeomUnlock(g);
        GpMtlDispose(m);
        if (bones > 0) {
            std::vector<uint32_t> idx(3);
            std::vector<float> w(12, 0.0f);
            for (int v = 0; v < 3; ++v) {
                idx[v] = uint32_t(v % bones);
                w[4 * v] = 1.0f;
            }
            std::vector<GxMatrix> inv;
            for (int b = 0; b < bones; ++b) inv.push_back(Translation(-float(b), 0, 0));
            GpSkinData* s = GpSkinDataCreate(bones, 3, 1, idx.data(), w.data(), inv.data());
            EXPECT_NE(s, nullptr);
            GpSkinGeometryAssignSkin(g, s);
        }
        return g;
    }
    GpAtomic* Atomic(int32_t bones, int32_t nodeID) {
        GpAtomic* a = GpAtomicNew();
        GpGeom* g = Geometry(bones);
        GpAtomicSetGeom(a, g, 0);
        GpGeomDispose(g);
        if (nodeID >= 0) {
            GxFrame* f = GxFrameCreate();
            GpHAnimFrameSetID(f, nodeID);
            GpAtomicAttachFrame(a, f);
        }
        return a;
    }
    // Entry 0 static on node 20, entry 1 skinned (3 bones, a second level
    // of detail), entry 2 static on node 30, entry 3 unused.
    GpTeamDictionary* Dictionary() {
        GpTeamDictionary* d = GpTeamDictionaryCreate(4);
        GpTeamDictionarySetElement(d, 0, 0, Atomic(0, 20), gpTEAMELEMENTSTATIC);
        GpTeamDictionarySetElement(d, 1, 0, Atomic(3, -1), gpTEAMELEMENTSKINNED);
        GpTeamDictionarySetElement(d, 1, 6, Atomic(3, -1), gpTEAMELEMENTSKINNED);
        GpTeamDictionarySetElement(d, 2, 0, Atomic(0, 30), gpTEAMELEMENTSTATIC);
        dicts.push_back(d);
        return d;
    }
    // A three-node chain (IDs 10, 20, 30) on a new frame placed at `at`.
    GxFrame* HierarchyFrame(GxV3d at, int32_t flags = 0) {
        static const int32_t kFlags[3] = {0, 0, gpHANIMPOPPARENTMATRIX};
        static const int32_t kIDs[3] = {10, 20, 30};
        GpHAnimHierarchy* h = GpHAnimHierarchyNew(3, kFlags, kIDs, flags, sizeof(GpHAnimInterpFrame));
        EXPECT_NE(h, nullptr);
        hierarchies.push_back(h);
        GxFrame* f = GxFrameCreate();
        GxFrameTranslate(f, &at, 0);
        GpHAnimFrameAssignHierarchy(f, h);
        return f;
    }
    GpTeam* NewTeam(uint32_t players, uint32_t slots, GpTeamDictionary* d) {
        GpTeam* t = GpTeamCreate(players, slots);
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(GpTeamSetDictionary(t, d), t);
        teams.push_back(t);
        return t;
    }
    std::vector<GpTeam*> teams;
    std::vector<GpTeamDictionary*> dicts;
    std::vector<GpHAnimHierarchy*> hierarchies;
};

TEST_F(Team, ListsGroupActivePlayersByEntry) {
    GpTeamDictionary* d = Dictionary();
    GpTeam* t = NewTeam(16, 3, d);
    EXPECT_EQ(GpTeamCount(), 1u);
    for (uint32_t p = 0; p < 16; ++p) {
        GpTeamPlayer* pl = GpTeamGetPlayer(t, p);
        ASSERT_EQ(GpTeamPlayerSetHierarchyFrame(pl, HierarchyFrame({float(p), 0, 0})), pl);
        ASSERT_EQ(GpTeamPlayerSetElement(pl, 1, 1), pl);
        if (p < 10) {
            ASSERT_EQ(GpTeamPlayerSetElement(pl, 0, 0), pl);
        }
        if (p % 2 == 0) {
            ASSERT_EQ(GpTeamPlayerActivate(pl, 1), pl);
        }
        if (p >= 10) {
            ASSERT_EQ(GpTeamPlayerActivate(pl, pl->flags & gpTEAMPLAYERACTIVE ? 0 : 1), pl);
        }
    }
    // Active: 0, 2, 4, 6, 8 and 10..15 toggled (11, 13, 15 on; 10, 12, 14 off).
    EXPECT_EQ(d->entries[0].useCount, 10u);
    EXPECT_EQ(d->entries[1].useCount, 16u);
    // A rebuild only follows static or skinned changes.
    GpTeamMarkDirty(t, 0x20);
    t->pending = 0x20;
    EXPECT_EQ(GpTeamCommitChanges(t), nullptr);
    EXPECT_EQ(GpTeamListGet(t, gpTEAMELEMENTSTATIC), nullptr);
    GpTeamMarkDirty(t, gpTEAMCHANGESTATIC | gpTEAMCHANGESKINNED);
    EXPECT_EQ(GpTeamCommitChanges(t), t);
    const GpTeamListState* st = GpTeamListGet(t, gpTEAMELEMENTSTATIC);
    const GpTeamListState* sk = GpTeamListGet(t, gpTEAMELEMENTSKINNED);
    ASSERT_NE(st, nullptr);
    ASSERT_NE(sk, nullptr);
    ASSERT_EQ(st->numGroups, 1u);
    EXPECT_EQ(st->groups[0].entry, 0u);
    ASSERT_EQ(st->groups[0].added, 5u);  // players 0, 2, 4, 6, 8
    for (uint32_t i = 0; i < 5; ++i) {
        GpTeamPlayer* pl = st->groups[0].items[i].player;
        EXPECT_EQ(GpTeamPlayerIndex(pl), 2 * i);
        // The bone of node ID 20 is node 1.
        EXPECT_EQ(st->groups[0].items[i].matrix, GpHAnimFrameQueryHierarchy(pl->hierarchyFrame)->pMatrixArray + 1);
    }
    ASSERT_EQ(sk->numGroups, 1u);
    EXPECT_EQ(sk->groups[0].added, 8u);
    EXPECT_EQ(sk->groups[0].items[0].matrix, GpTeamGetPlayer(t, 0)->palette.matrices);
    EXPECT_NE(t->skin, nullptr);

    // Activating twice changes nothing; deactivating invalidates only the kinds worn.
    GpTeamPlayer* p0 = GpTeamGetPlayer(t, 0);
    EXPECT_EQ(GpTeamPlayerActivate(p0, 1), nullptr);
    EXPECT_EQ(GpTeamPlayerActivate(p0, 7), nullptr);
    EXPECT_NE(GpTeamListGet(t, gpTEAMELEMENTSTATIC), nullptr);
    GpTeamPlayerActivate(GpTeamGetPlayer(t, 11), 0);  // wears only the skinned entry
    EXPECT_NE(GpTeamListGet(t, gpTEAMELEMENTSTATIC), nullptr);
    EXPECT_EQ(GpTeamListGet(t, gpTEAMELEMENTSKINNED), nullptr);
    GpTeamMarkDirty(t, gpTEAMCHANGESKINNED);
    GpTeamCommitChanges(t);
    EXPECT_EQ(GpTeamListGet(t, gpTEAMELEMENTSKINNED)->groups[0].added, 7u);

    // Slots and entries out of range are refused and change no count.
    EXPECT_EQ(GpTeamPlayerSetElement(p0, 3, 0), nullptr);
    EXPECT_EQ(GpTeamPlayerSetElement(p0, 0, 4), nullptr);
    EXPECT_EQ(GpTeamPlayerSetElement(p0, 0, -2), nullptr);
    EXPECT_EQ(d->entries[0].useCount, 10u);
    EXPECT_EQ(p0->elements[0], 0);
    // Emptying a slot counts down.
    EXPECT_EQ(GpTeamPlayerSetElement(p0, 0, -1), p0);
    EXPECT_EQ(d->entries[0].useCount, 9u);
    EXPECT_EQ(GpTeamListGet(t, gpTEAMELEMENTSTATIC), nullptr);
}

// The validation walk names each broken link it guards; a dictionary
// switched for a smaller one empties the slots naming entries it lacks, so
// later counts and lists stay within it.
TEST_F(Team, CheckWalkFindsBrokenLinksAndASmallerDictionaryEmptiesUnknownSlots) {
    GpTeamDictionary* d = Dictionary();
    GpTeam* t = NewTeam(4, 2, d);
    for (uint32_t p = 0; p < 4; ++p) {
        GpTeamPlayer* pl = GpTeamGetPlayer(t, p);
        ASSERT_EQ(GpTeamPlayerSetHierarchyFrame(pl, HierarchyFrame({float(p), 0, 0})), pl);
        ASSERT_EQ(GpTeamPlayerSetElement(pl, 0, 0), pl);
        ASSERT_EQ(GpTeamPlayerSetElement(pl, 1, 2), pl);
        ASSERT_EQ(GpTeamPlayerActivate(pl, 1), pl);
    }
    GpTeamMarkDirty(t, gpTEAMCHANGESTATIC | gpTEAMCHANGESKINNED);
    ASSERT_EQ(GpTeamCommitChanges(t), t);
    ASSERT_TRUE(t->staticList.valid);
    ASSERT_EQ(t->staticList.numGroups, 2u);
    EXPECT_EQ(GpTeamCheck(t), nullptr);

    GpTeamPlayer* p1 = GpTeamGetPlayer(t, 1);
    GpTeam other{};
    GpTeamPlayer stranger{};
    auto* counted = static_cast<uint32_t*>(t->elementData);
    GpTeamGroup& group = t->staticList.groups[0];
    const struct {
        const char* what;
        std::function<void()> breakIt, mend;
        const char* named;
    } cases[] = {
        {"player of another team", [&] { p1->team = &other; }, [&] { p1->team = t; }, "another team"},
        {"slot past the dictionary", [&] { p1->elements[0] = 4; }, [&] { p1->elements[0] = 0; }, "past the dictionary"},
        {"use count off by one", [&] { ++counted[0]; }, [&] { --counted[0]; }, "active use count"},
        {"item of no player of the team", [&] { group.items[0].player = &stranger; },
         [&] { group.items[0].player = GpTeamGetPlayer(t, 0); }, "not of the team"},
        {"group past its room", [&] { group.added = group.count + 1; }, [&] { group.added = group.count; },
         "more items than its room"},
    };
    for (const auto& c : cases) {
        c.breakIt();
        const char* fault = GpTeamCheck(t);
        EXPECT_TRUE(fault && std::string(fault).find(c.named) != std::string::npos)
            << c.what << ": " << (fault ? fault : "nothing found");
        c.mend();
        EXPECT_EQ(GpTeamCheck(t), nullptr) << c.what;
    }

    // Entry 2 is not in a one-entry dictionary: the slots naming it are emptied.
    GpTeamDictionary* small = GpTeamDictionaryCreate(1);
    GpTeamDictionarySetElement(small, 0, 0, Atomic(0, 20), gpTEAMELEMENTSTATIC);
    dicts.push_back(small);
    ASSERT_EQ(GpTeamSetDictionary(t, small), t);
    for (uint32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(GpTeamGetPlayer(t, p)->elements[0], 0) << p;
        EXPECT_EQ(GpTeamGetPlayer(t, p)->elements[1], -1) << p;
    }
    EXPECT_EQ(GpTeamPlayerSetElement(p1, 1, 0), p1);
    GpTeamMarkDirty(t, gpTEAMCHANGESTATIC);
    ASSERT_EQ(GpTeamCommitChanges(t), t);
    ASSERT_NE(GpTeamListGet(t, gpTEAMELEMENTSTATIC), nullptr);
    EXPECT_EQ(GpTeamListGet(t, gpTEAMELEMENTSTATIC)->groups[0].added, 5u);  // four players, one of them twice
    EXPECT_EQ(GpTeamCheck(t), nullptr);
}

TEST_F(Team, DistanceLevelOfDetail) {
    GpTeam* t = NewTeam(4, 1, Dictionary());
    GxCamera* cam = GxCameraCreate();
    GxFrame* cf = GxFrameCreate();
    GxCameraSetFrame(cam, cf);
    t->lodCamera = cam;
    t->lodFactor = 0.1f;
    // Distances along the camera's at-vector (z) with the levels worked by hand.
    const struct {
        float z;
        uint32_t lod;
    } cases[] = {{25, 2}, {60, 4}, {-5, 0}, {9.9f, 0}, {39.9f, 3}};
    for (uint32_t i = 0; i < 4; ++i) {
        GpTeamPlayer* p = GpTeamGetPlayer(t, i);
        GpTeamPlayerSetHierarchyFrame(p, HierarchyFrame({3, 1, cases[i].z}));
        GpTeamPlayerActivate(p, 1);
        GpTeamPlayerSetAutoLOD(p, i != 3);
        p->lod = 7;
    }
    GpTeamUpdateAndDraw(t, gpTEAMSTEPLOD);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(GpTeamGetPlayer(t, i)->lod, cases[i].lod) << i;
    EXPECT_EQ(GpTeamGetPlayer(t, 3)->lod, 7u);  // no automatic level of detail
    Move(GpTeamGetPlayer(t, 3)->hierarchyFrame, {3, 1, cases[4].z});
    EXPECT_EQ(GpTeamDefaultLOD(t, 3, nullptr), cases[4].lod);
    GxCameraSetFrame(cam, nullptr);
    GxFrameDispose(cf);
    GxCameraDispose(cam);
}

// A box frustum by hand: planes 0 far (z < 100), 1 near (z > 1), then the
// four sides |x| < 10, |y| < 10; normals point out.
void BoxFrustum(GxCamera* c) {
    const GxFrustumPlane planes[6] = {{{0, 0, 1}, 100, 1, 1, 1}, {{0, 0, -1}, -1, 1, 1, 0}, {{1, 0, 0}, 10, 1, 1, 1},
                                      {{-1, 0, 0}, 10, 0, 1, 1}, {{0, 1, 0}, 10, 1, 1, 1},  {{0, -1, 0}, 10, 1, 0, 1}};
    std::memcpy(c->frustumPlanes, planes, sizeof planes);
}

TEST_F(Team, FrustumAndShadowVisibility) {
    GpTeam* t = NewTeam(1, 1, Dictionary());
    GpTeamPlayer* p = GpTeamGetPlayer(t, 0);
    GxFrame* hf = HierarchyFrame({0, 0, 0});
    GpTeamPlayerSetHierarchyFrame(p, hf);
    GpTeamPlayerActivate(p, 1);
    p->sphere = {{0, 0, 0}, 1.0f};
    GxCamera* cam = GxCameraCreate();
    BoxFrustum(cam);
    const struct {
        GxV3d at;
        uint32_t cls;
    } cases[] = {
        {{0, 0, 50}, 1},     // inside all planes
        {{9.5f, 0, 50}, 3},  // crossing a side
        {{0, 0, 99.5f}, 0},  // crossing the far plane culls
        {{0, 0, 1.5f}, 0},   // crossing the near plane culls
        {{20, 0, 50}, 0},    // outside a side
    };
    for (const auto& c : cases) {
        GxMatrix* m = GxFrameGetMatrix(hf);
        m->pos = c.at;
        GxFrameMarkDirty(hf);
        EXPECT_EQ(GpTeamPlayerTestVisibility(t, 0, cam), c.cls) << c.at.x << "," << c.at.z;
        EXPECT_EQ(p->visibility, c.cls);
    }

    // A player beside the frustum whose shadow falls inside it stays
    // visible. Ground y = -5; player K = (20, 0, 50), r = 1.
    GxFrame* ground = GxFrameCreate();
    Move(ground, {0, -5, 0});
    GxFrame* light = GxFrameCreate();
    Move(light, {50, 10, 50});
    GxFrame* level = GxFrameCreate();  // level with the player: n . v = 0
    Move(level, {40, 0, 50});
    GpTeamShadowSettings ss = {{level, light, nullptr, nullptr}, {0.5f, 0.2f, 0, 0}, ground, 2, 6};
    GpTeamAssignShadowSettings(t, &ss);
    GpTeamPlayerSetShadowCasting(p, 1);
    GxMatrix* m = GxFrameGetMatrix(hf);
    m->pos = {20, 0, 50};
    GxFrameMarkDirty(hf);
    // v = K - L = (-30, -10, 0): direction v / (n . v) = (3, 1, 0); the centre
    // lands at Q = K - 5 (3, 1, 0) = (5, -5, 50) with radius^2 = 1000 / 100,
    // wholly inside: one shadow, not clipped.
    EXPECT_EQ(GpTeamPlayerTestVisibility(t, 0, cam), 1u);
    EXPECT_EQ(p->visibility, 0u);
    ASSERT_EQ(p->numShadows, 1u);
    EXPECT_NEAR(p->shadowDirs[0].x, 3.0f, 1e-5f);
    EXPECT_NEAR(p->shadowDirs[0].y, 1.0f, 1e-5f);
    EXPECT_NEAR(p->shadowDirs[0].z, 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(p->shadowStrength[0], 0.2f);
    EXPECT_EQ(p->shadowClipBits, 0u);
    EXPECT_NEAR(p->planeNormal.y, 1.0f, 1e-6f);
    // In the player's space (a translation) the plane point is P - K.
    EXPECT_NEAR(p->localPlanePoint.x, -20.0f, 1e-4f);
    EXPECT_NEAR(p->localPlanePoint.y, -5.0f, 1e-4f);
    // Light at (41, 10, 50): v = (-21, -10, 0), Q.x = 20 - 10.5 = 9.5 with
    // radius^2 = 5.41 against the x = 10 side: it crosses, bit 0 set.
    Move(light, {41, 10, 50});
    EXPECT_EQ(GpTeamPlayerTestVisibility(t, 0, cam), 1u);
    ASSERT_EQ(p->numShadows, 1u);
    EXPECT_EQ(p->shadowClipBits, 1u);
    // Light at (70, 10, 50): Q.x = 20 - 25 = -5... v = (-50, -10, 0), Q.x = -5 inside;
    // at (30, 10, 50): v = (-10, -10, 0), Q.x = 15, radius^2 = 2: outside, no shadow.
    Move(light, {30, 10, 50});
    EXPECT_EQ(GpTeamPlayerTestVisibility(t, 0, cam), 0u);
    EXPECT_EQ(p->numShadows, 0u);
    // A light below the ground casts nothing upwards.
    Move(light, {50, -10, 50});
    EXPECT_EQ(GpTeamPlayerTestVisibility(t, 0, cam), 0u);
    // Whole steps: visible flag from the result.
    Move(light, {50, 10, 50});
    GxFrameSyncAll();
    EXPECT_EQ(GpTeamPlayerTestVisibility(t, 0, cam), 1u);
    GxFrameDisposeTree(ground);
    GxFrameDisposeTree(light);
    GxFrameDisposeTree(level);
    GxCameraDispose(cam);
}

TEST_F(Team, PalettesAgainstHandWorkedMatrices) {
    // Hierarchy at (0, 0, 5) with node i's matrix a translation (i, 2, 0);
    // bone i's inverse bind matrix is a translation (-i, 0, 0).
    GxFrame* hf = HierarchyFrame({0, 0, 5});
    GpHAnimHierarchy* h = GpHAnimFrameQueryHierarchy(hf);
    for (int i = 0; i < 3; ++i) h->pMatrixArray[i] = Translation(float(i), 2, 0);
    GpGeom* g = Geometry(3);
    GpSkinData* skin = GpSkinGeometryQuerySkin(g);
    GpTeam* t = NewTeam(1, 1, Dictionary());
    GpTeamPlayer* p = GpTeamGetPlayer(t, 0);
    ASSERT_EQ(GpTeamPlayerSetHierarchyFrame(p, hf), p);
    ASSERT_EQ(p->palette.count, 3u);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p->palette.matrices) % 16, 0u);

    // Within the bone limit: B x H as three rows (x, y, z components of
    // right, up, at, pos). B x H = translation (0, 2, 0) for every bone.
    GpTeamBoneLimitSet(82);
    ASSERT_TRUE(GpTeamPlayerComputePalette(skin, hf, h, &p->palette));
    EXPECT_FALSE(GpTeamPaletteRelative());
    EXPECT_TRUE(GpTeamPalette3x4());
    const float rows[12] = {1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1, 0};
    for (int b = 0; b < 3; ++b) {
        const float* r = reinterpret_cast<const float*>(&p->palette.matrices[b]);
        for (int k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(r[k], rows[k]) << b << ":" << k;
    }
    // Beyond it: relative to the player's frame, B x H x inverse(R) =
    // translation (0, 2, -5), as 4 x 4 with a cleared fourth column.
    GpTeamBoneLimitSet(2);
    ASSERT_TRUE(GpTeamPlayerComputePalette(skin, hf, h, &p->palette));
    EXPECT_TRUE(GpTeamPaletteRelative());
    EXPECT_FALSE(GpTeamPalette3x4());
    for (int b = 0; b < 3; ++b) {
        const GxMatrix& m = p->palette.matrices[b];
        EXPECT_FLOAT_EQ(m.pos.x, 0.0f);
        EXPECT_FLOAT_EQ(m.pos.y, 2.0f);
        EXPECT_FLOAT_EQ(m.pos.z, -5.0f);
        EXPECT_FLOAT_EQ(m.right.x, 1.0f);
        EXPECT_EQ(m.flags, 0u);
    }
    // Local-space node matrices: B x H x R, relative: B x H.
    h->flags |= gpHANIMHIERARCHYLOCALSPACEMATRICES;
    GpTeamBoneLimitSet(82);
    ASSERT_TRUE(GpTeamPlayerComputePalette(skin, hf, h, &p->palette));
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(&p->palette.matrices[1])[11], 5.0f);  // z of pos
    h->flags &= ~int32_t(gpHANIMHIERARCHYLOCALSPACEMATRICES);

    // A skin with fewer bones than the hierarchy has nodes, or a palette
    // smaller than the hierarchy, is refused and the palette left alone.
    GpGeom* small = Geometry(2);
    GxMatrix before = p->palette.matrices[0];
    EXPECT_FALSE(GpTeamPlayerComputePalette(GpSkinGeometryQuerySkin(small), hf, h, &p->palette));
    GpTeamPalette shortPalette = p->palette;
    shortPalette.count = 2;
    EXPECT_FALSE(GpTeamPlayerComputePalette(skin, hf, h, &shortPalette));
    EXPECT_EQ(std::memcmp(&before, &p->palette.matrices[0], sizeof before), 0);
    GpTeamBoneLimitSet(0);
    GpGeomDispose(g);
    GpGeomDispose(small);

    // The product on its own: a translation (1, 2, 3) first, then a quarter
    // turn taking x to y; the moved origin lands on (-2, 1, 3). Rows hold the
    // x, y and z components of right, up, at and pos.
    const GxMatrix a = Translation(1, 2, 3);
    GxMatrix turn = Translation(0, 0, 0);
    turn.right = {0, 1, 0};
    turn.up = {-1, 0, 0};
    turn.flags = 0;
    float product[12];
    GpTeamPaletteMatrixProduct(product, &a, &turn);
    const float expected[12] = {0, -1, 0, -2, 1, 0, 0, 1, 0, 0, 1, 3};
    for (int k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(product[k], expected[k]) << k;
}

Bytes WriteDict(const GpTeamDictionary* d) {
    return world_test::Written([&](GxStream* s) { return GpTeamDictionaryStreamWrite(d, s) != nullptr; });
}
GpTeamDictionary* ReadDict(const Bytes& b) {
    return world_test::ReadBack<GpTeamDictionary>(b, gpTEAMDICTIONARYCHUNK,
                                                  [](GxStream* s) { return GpTeamDictionaryStreamRead(s); });
}

TEST_F(Team, DictionaryChunkRoundTrip) {
    GpTeamDictionary* d = Dictionary();
    const Bytes first = WriteDict(d);
    ASSERT_FALSE(first.empty());
    // The fields: 4 entries, entry 1's levels 0 and 6 are atomics 1 and 2.
    const size_t f = 24;
    EXPECT_EQ(GxGetLE32(&first[f]), 4u);
    EXPECT_EQ(GxGetLE32(&first[f + 4 + 32]), 2u);
    EXPECT_EQ(GxGetLE32(&first[f + 4 + 32 + 4]), 1u);
    EXPECT_EQ(GxGetLE32(&first[f + 4 + 32 + 4 + 24]), 2u);
    EXPECT_EQ(GxGetLE32(&first[f + 4 + 96]), 0u);
    EXPECT_EQ(GxGetLE32(&first[f + 4 + 96 + 4]), 0xFFFFFFFFu);
    GpTeamDictionary* back = ReadDict(first);
    ASSERT_NE(back, nullptr);
    dicts.push_back(back);
    ASSERT_EQ(GpTeamDictionaryEntryCount(back), 4u);
    EXPECT_EQ(back->entries[0].type, uint32_t(gpTEAMELEMENTSTATIC));
    EXPECT_EQ(back->entries[1].type, uint32_t(gpTEAMELEMENTSKINNED));
    EXPECT_EQ(back->entries[3].type, 0u);
    ASSERT_NE(back->entries[0].elements[0], nullptr);
    EXPECT_EQ(GpHAnimFrameQueryID(GpAtomicGetFrame(back->entries[0].elements[0])), 20);
    EXPECT_EQ(GpHAnimFrameQueryID(GpAtomicGetFrame(back->entries[2].elements[0])), 30);
    EXPECT_EQ(GpAtomicGetFrame(back->entries[1].elements[0]), nullptr);
    ASSERT_NE(back->entries[1].elements[6], nullptr);
    EXPECT_NE(GpSkinGeometryQuerySkin(back->entries[1].elements[6]->geometry), nullptr);
    // A stored chunk read and written again is the same bytes (the first
    // write is of geometries made in code, which gain their mesh lists when read).
    const Bytes second = WriteDict(back);
    GpTeamDictionary* again = ReadDict(second);
    ASSERT_NE(again, nullptr);
    dicts.push_back(again);
    EXPECT_EQ(WriteDict(again), second);
}

TEST_F(Team, MalformedDictionaryChunksAreRefused) {
    const Bytes good = WriteDict(Dictionary());
    ASSERT_FALSE(good.empty());
    const size_t f = 24;  // entry count; entry e at f + 4 + 32 e
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"element index past the atomics", f + 4 + 4, 4},
        {"element index below -1", f + 4 + 4, 0xFFFFFFFEu},
        {"static and skinned share an atomic", f + 4 + 4, 1},
        {"static atomic named as skinned (no skin)", f + 4, gpTEAMELEMENTSKINNED},
        {"unknown type", f + 4, 3},
        {"unused type with an atomic", f + 4 + 64, 0},
        {"entry count larger than the fields", f, 5},
        {"entry count zero", f, 0},
        {"entry count huge", f, 0x40000000u},
    };
    for (const auto& c : cases) {
        Bytes b = good;
        world_test::Put32(b, c.at, c.value);
        EXPECT_EQ(ReadDict(b), nullptr) << c.what;
    }
    // Cut short anywhere.
    for (size_t cut : {size_t(20), size_t(30), f + 4 + 64, good.size() - 8}) {
        Bytes b(good.begin(), good.begin() + long(cut));
        EXPECT_EQ(ReadDict(b), nullptr) << cut;
    }
    // A typeless entry without atomics is fine (entry 3).
    GpTeamDictionary* ok = ReadDict(good);
    EXPECT_NE(ok, nullptr);
    GpTeamDictionaryDelete(ok);
}

}  // namespace
}  // namespace team_test
