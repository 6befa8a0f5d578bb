// The scene in the loaded game: the sample level started as the engine
// starts a game, with the game-wide definitions, and what the scene does in
// it: blood sprays on a wall, animations that model files carry, decal files
// whose group follows other chunks, shadows of carried and moving things,
// debug drawing switched by its variable, the renderer's stop after the
// collision view, the engine's release of the decal entries, shell cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../game/game_look_fixture.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/cms/gameenv.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/game/game.h"
#include "core/gamedefs/gamedefs.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/effects/decals.h"
#include "core/sys/effects/fxvisual.h"
#include "core/sys/effects/shadow.h"
#include "core/sys/gxutil.h"
#include "core/sys/objects/object3d.h"
#include "core/sys/render/render.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gphanim.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "human.h"
#include "samples.h"
#include "support/picture.h"
#include "win32/engine.h"

namespace {

class SceneGameTest : public ks_test::GameLookTest {
protected:
    void TearDown() override {
        ks_test::GameLookTest::TearDown();
        delete g_pGameDefs;
        g_pGameDefs = nullptr;
    }
    // The sample level with the game-wide definitions the engine reads at its start.
    void StartSample() {
        g_pGameDefs = new CGameDefs;
        ASSERT_EQ(LoadGameDefs("gamedefs.c"), 0);
        testing::internal::CaptureStderr();
        const int32_t r = engine.StartGame("maps/sample.map");
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r, 0) << log;
        SetRandomState(17);
    }
    // A file of this test's own under the data folder; its name from the data root.
    std::string WriteDataFile(const char* stem, const std::vector<uint8_t>& bytes) {
        const std::string name =
            std::string("scene_") + stem + "_" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".gxs";
        std::ofstream(dataRoot + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return name;
    }
    // What a shadow changes in a picture: one from eye along ahead with the
    // shadows updated and drawn ("r_shadowmode" 2; the world's frame before
    // each drawing, as the engine's frame runs them) beside one without,
    // compared pixel by pixel, and the pair written as the artifact `name`
    // (with on the left). Pixels outside `box` (offsets from the picture's
    // centre: x from, x to, y from, y to) are counted when they changed at
    // all; inside, those the shadow darkened, those darkened by the factor
    // `core` (within 0.04), the darkest factor and those made brighter.
    struct Box {
        int x0, x1, y0, y1;
    };
    struct ShadowPair {
        int changedOutside = 0, brighter = 0, darkerInside = 0, coreInside = 0;
        double darkest = 1.0;
    };
    void TakeShadowPair(const float eye[3], const float ahead[3], Box box, double core, const char* name,
                        ShadowPair* out) {
        const float up[3] = {0, 1, 0};
        g_pRender->SetEffectSwitches(0, 0);
        // Frames without the shadow first: the level's drawing settles over
        // its first two frames at a new view (the first differs all over,
        // the second by a level here and there), and the picture without the
        // shadow is the same before and after the one with it.
        ksd3d::Image with, without, before;
        for (float mode : {0.0f, 0.0f, 0.0f, 2.0f, 0.0f}) {
            g_pCmdManager->FindCvar("r_shadowmode")->SetFloat(mode);
            g_pCamera->SetFrame(eye, ahead, up);
            ASSERT_EQ(g_pWorld->Frame(), 0);
            ASSERT_EQ(EngineFrame(0.0f), 0);
            before = without;
            (mode > 0 ? with : without) = Shown();
        }
        ASSERT_TRUE(before.argb == without.argb);
        ASSERT_EQ(with.width, without.width);
        ASSERT_EQ(with.height, without.height);
        const int cx = int(with.width / 2), cy = int(with.height / 2);
        std::vector<uint32_t> pair(size_t(2 * with.width * with.height));
        for (UINT y = 0; y < with.height; ++y)
            for (UINT x = 0; x < with.width; ++x) {
                const uint32_t a = with.At(x, y), b = without.At(x, y);
                pair[size_t(y * 2 * with.width + x)] = a | 0xFF000000u;
                pair[size_t(y * 2 * with.width + with.width + x)] = b | 0xFF000000u;
                const int la = int((a >> 16) & 0xFF) + int((a >> 8) & 0xFF) + int(a & 0xFF);
                const int lb = int((b >> 16) & 0xFF) + int((b >> 8) & 0xFF) + int(b & 0xFF);
                const int dx = int(x) - cx, dy = int(y) - cy;
                if (dx <= box.x0 || dx >= box.x1 || dy <= box.y0 || dy >= box.y1) {
                    out->changedOutside += (a & 0xFFFFFFu) != (b & 0xFFFFFFu);
                    continue;
                }
                out->brighter += la > lb + 3;
                if (lb < 60 || la + 12 > lb) continue;  // too dark to weigh, or not darkened
                ++out->darkerInside;
                const double ratio = double(la) / double(lb);
                out->darkest = std::min(out->darkest, ratio);
                out->coreInside += std::fabs(ratio - core) < 0.04;
            }
        EXPECT_TRUE(ks_test::WritePng(ks_test::ArtifactPath(name), 2 * with.width, with.height, pair));
    }
    static int CountClumps(GpWorld* world) { return world->clumpCount; }
    static GpAtomic* FirstAtomic(GpClump* clump) {
        GpAtomic* first = nullptr;
        GpClumpForAllAtomics(
            clump,
            [](GpAtomic* a, void* out) {
                auto** f = static_cast<GpAtomic**>(out);
                if (!*f) *f = a;
                return a;
            },
            &first);
        return first;
    }
};

// A pistol shot (25 damage) into someone standing 0.8 m before the east wall
// throws the character's first spray onto the wall: its six droplets, each a
// fifth of a metre across, dark red, not 150 decals heaped into one bright
// opaque blot. The character's blood dropper drips from above it.
TEST_F(SceneGameTest, ABloodSprayOnAWallIsAFewSmallDarkRedDroplets) {
    StartSample();
    auto* guard = static_cast<CEBaseCharacter*>(g_pGame->FindCharacterByName("guard_crates"));
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(guard->GetBloodSpray(), nullptr);
    g_pRender->SetEffectSwitches(0, 0);
    const float eye[3] = {30.6f, 1.2f, 12.0f}, ahead[3] = {1, 0, 0}, up[3] = {0, 1, 0};
    g_pCamera->SetFrame(eye, ahead, up);
    ASSERT_EQ(EngineFrame(0.0f), 0);
    const ksd3d::Image bare = Shown();

    const float at[3] = {31.0f, 1.2f, 12.0f}, against[3] = {-1, 0, 0};
    guard->GetBloodSpray()->Spray(at, against, 25.0f);
    EXPECT_EQ(guard->GetBloodSpray()->m_Placed, 6);
    CDecalPool& sprays = g_pWorld->DecalPool(1);
    int held = 0;
    for (int32_t i = 0; i < sprays.Size(); ++i) {
        GpClump* clump = sprays.Entry(i).clump;
        if (!clump) continue;
        ++held;
        GpAtomic* atomic = FirstAtomic(clump);
        ASSERT_NE(atomic, nullptr);
        // A square 0.2 m on a side: its bounding sphere reaches its corners.
        EXPECT_NEAR(atomic->geometry->poses[0].sphere.radius, 0.1f * std::sqrt(2.0f), 0.02f);
        EXPECT_EQ(atomic->render, RenderCB_Alpha) << "blended by its alpha, so the pool can fade it";
    }
    EXPECT_EQ(held, 6);

    ASSERT_EQ(EngineFrame(0.0f), 0);
    const ksd3d::Image shown = Shown();
    std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
    for (uint32_t& c : argb) c |= 0xFF000000u;
    EXPECT_TRUE(ks_test::MatchesReference("engine/reference", "scene_blood_spray_wall.png", shown.width, shown.height,
                                          argb, 12, 0.01));
    // By hand: the wall is 1.2 m away with a view 1.1 m wide there (a 60 degree
    // view across 320 pixels). The spray lands within 0.1 m of the shot's
    // line, so with the droplets' own size the changed pixels lie within
    // 0.4 m (about 120 pixels) of each other, and they are dark red.
    int x0 = 320, x1 = -1, y0 = 240, y1 = -1;
    long changed = 0, red = 0, green = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint32_t a = bare.At(UINT(x), UINT(y)), b = shown.At(UINT(x), UINT(y));
            const int dr = int(b >> 16 & 255) - int(a >> 16 & 255), dg = int(b >> 8 & 255) - int(a >> 8 & 255);
            if (std::abs(dr) <= 16 && std::abs(dg) <= 16) continue;
            ++changed;
            red += b >> 16 & 255;
            green += b >> 8 & 255;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    ASSERT_GT(changed, 50);
    EXPECT_LT(x1 - x0, 130);
    EXPECT_LT(y1 - y0, 130);
    EXPECT_LT(changed, 130L * 130L / 2) << "droplets, not a filled disc";
    EXPECT_LT(red / changed, 130) << "dark red";
    EXPECT_LT(green / changed, 30);

    // The guard's blood dropper hangs on its 3D object at the hook of the
    // game's definitions: its drops fall from 1.1 above where it stands.
    CFXBloodDropper* dropper = guard->GetBloodDropper();
    ASSERT_NE(dropper, nullptr);
    float stands[3];
    guard->GetPosition(stands);
    dropper->Drop();
    EXPECT_NEAR(dropper->m_LastStart[0], stands[0], 1e-3f);
    EXPECT_NEAR(dropper->m_LastStart[1], stands[1] + 1.1f, 1e-3f);
    EXPECT_NEAR(dropper->m_LastStart[2], stands[2], 1e-3f);
}

// An entity's model file may carry an animation after its clump: the
// object's hierarchy plays it from the load on, and the bones move with
// the frames. One before any clump has no hierarchy to play it and goes.
TEST_F(SceneGameTest, AnAnimationInAModelFilePlaysOnItsObject) {
    StartSample();
    struct Case {
        const char* stem;
        bool clumpFirst;
    } cases[] = {{"anim_after", true}, {"anim_before", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::vector<uint8_t> bytes = ks_samples::WriteToMemory(
            [](GxStream* s, const void* first) {
                GpClump* clump = ks_samples::MakeHuman(ks_samples::kOutfitCivilian);
                GtAnimAnimation* walk = ks_samples::MakeHumanWalk();
                const bool clumpFirst = *static_cast<const bool*>(first);
                bool ok = clump && walk;
                if (ok && clumpFirst) ok = GpClumpStreamSave(clump, s) && GtAnimAnimationStreamSave(walk, s);
                if (ok && !clumpFirst) ok = GtAnimAnimationStreamSave(walk, s) && GpClumpStreamSave(clump, s);
                if (walk) GtAnimAnimationDelete(walk);
                if (clump) DestroyClumpAndContents(clump, nullptr);
                return ok;
            },
            &c.clumpFirst);
        ASSERT_FALSE(bytes.empty());
        std::string file = WriteDataFile(c.stem, bytes);
        TVisualDef def{};
        def.FileName = file.data();
        testing::internal::CaptureStderr();
        auto* object = static_cast<C3dObject*>(g_pWorld->CreateObject(&def));
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_NE(object, nullptr) << log;
        GpHAnimHierarchy* hierarchy = object->Hier();
        ASSERT_NE(hierarchy, nullptr);
        const bool playing = hierarchy->currentAnim && hierarchy->currentAnim->currentAnim;
        EXPECT_EQ(playing, c.clumpFirst) << log;
        if (!c.clumpFirst) {
            EXPECT_NE(log.find("ERROR animation: the object has no bone hierarchy to play it on"), std::string::npos)
                << log;
        }
        // A quarter of a second later some bone stands elsewhere (only while it plays).
        std::vector<GxMatrix> before(hierarchy->pMatrixArray, hierarchy->pMatrixArray + hierarchy->numNodes);
        object->Update(0.25f);
        bool moved = false;
        for (int32_t i = 0; i < hierarchy->numNodes; ++i)
            moved = moved || std::fabs(before[size_t(i)].pos.x - hierarchy->pMatrixArray[i].pos.x) > 1e-3f ||
                    std::fabs(before[size_t(i)].pos.y - hierarchy->pMatrixArray[i].pos.y) > 1e-3f ||
                    std::fabs(before[size_t(i)].at.z - hierarchy->pMatrixArray[i].at.z) > 1e-3f;
        EXPECT_EQ(moved, c.clumpFirst);
        object->Destroy();
        delete object;
    }
}

// A decal file may hold other chunks before its chunk group (here a world
// chunk the readers skip): the group still decides how the decal blends.
TEST_F(SceneGameTest, ADecalFilesGroupAfterOtherChunksStillChoosesItsBlending) {
    StartSample();
    const std::vector<uint8_t> bytes = ks_samples::WriteToMemory(
        [](GxStream* s, const void*) {
            GpClump* clump = ks_samples::MakeDecal(0.3f);
            const uint32_t filler[2] = {0, 0};
            bool ok = clump && GxStreamPutChunkHead(s, gxID_WORLD, sizeof filler, gxLIBRARYVERSION, gxLIBRARYBUILD) &&
                      GxStreamWriteBytes(s, filler, sizeof filler) && ks_samples::PutGroupOpen(s, "mark_alpha") &&
                      GpClumpStreamSave(clump, s) && ks_samples::PutGroupClose(s);
            if (clump) DestroyClumpAndContents(clump, nullptr);
            return ok;
        },
        nullptr);
    ASSERT_FALSE(bytes.empty());
    const std::string file = WriteDataFile("decal", bytes);
    EXPECT_EQ(ReadFileGroupType(file.c_str()), 2);
    const float point[3] = {31.8f, 1.2f, 12.0f}, wall[3] = {-1, 0, 0};
    g_pWorld->AddDecal(point, wall, file.c_str(), 0.0f, nullptr, 0, 1.0f);
    GpClump* clump = g_pWorld->DecalPool(0).Entry(0).clump;
    ASSERT_NE(clump, nullptr);
    EXPECT_EQ(FirstAtomic(clump)->render, RenderCB_Alpha);
}

// Shadows in the level: asking for a shadow again keeps the one shadow and
// takes the new level; a rifle in a guard's hands casts none of its own (its
// holder's shadow draws it), the guard's does; the caster-moved flag follows
// the guard's moves frame by frame; the shadow darkens the ground within its
// outline only, by the light's strength.
TEST_F(SceneGameTest, ShadowsOfCarriedThingsAndMovingCasters) {
    StartSample();
    auto* guard = static_cast<CEBaseCharacter*>(g_pGame->FindCharacterByName("guard_crates"));
    ASSERT_NE(guard, nullptr);
    CEBaseItem* rifle = nullptr;
    for (int32_t slot = 0; slot < CEBaseCharacter::kWeaponSlots && !rifle; ++slot) rifle = guard->GetWeapon(slot);
    ASSERT_NE(rifle, nullptr);
    auto* guardObject = static_cast<C3dObject*>(guard->Get3DObject());
    auto* rifleObject = static_cast<C3dObject*>(rifle->Get3DObject());
    ASSERT_NE(guardObject->GetShadow(), nullptr);
    ASSERT_NE(rifleObject->GetShadow(), nullptr);
    ASSERT_NE(rifleObject->GetOwnerParent(), nullptr) << "the rifle hangs on its holder";
    // The level's characters, the player too, cast at the highest shadow
    // setting (2); items keep the definitions' level 3, which no setting
    // reaches (a carried one is drawn into its holder's shadow). Asked again
    // at level 1, each keeps its one shadow.
    EXPECT_EQ(guardObject->GetShadow()->m_Level, 2);
    EXPECT_EQ(rifleObject->GetShadow()->m_Level, 3);
    auto* player = static_cast<C3dObject*>(g_pGame->FindCharacterByName("player")->Get3DObject());
    ASSERT_NE(player->GetShadow(), nullptr);
    EXPECT_EQ(player->GetShadow()->m_Level, 2);
    const size_t shadows = g_pWorld->Shadows().size();
    CShadow* shadow = guardObject->GetShadow();
    EXPECT_EQ(guardObject->CreateShadow(1), shadow);
    EXPECT_EQ(shadow->m_Level, 1);
    EXPECT_NE(rifleObject->CreateShadow(1), nullptr);
    EXPECT_EQ(g_pWorld->Shadows().size(), shadows);
    g_pCmdManager->FindCvar("r_shadowmode")->SetFloat(2.0f);
    const float eye[3] = {0, 6, 0};
    g_pCamera->SetFrame(eye, nullptr, nullptr);
    // The yard has no point light: one 3 m above the guard lets shadows fall.
    float pos[3];
    guard->GetPosition(pos);
    GpLamp* lamp = GpLampNew(gpLAMPPOINT);
    lamp->radius = 20.0f;
    GxFrame* lampFrame = GxFrameCreate();
    GxMatrix* m = GxFrameGetMatrix(lampFrame);
    m->pos = {pos[0] + 0.5f, pos[1] + 3.0f, pos[2]};
    GxMatrixMarkChanged(m);
    GpLampSetFrame(lamp, lampFrame);
    GpWorldAddLight(g_pWorld->m_World, lamp);
    GxFrameSyncAll();
    ASSERT_EQ(g_pWorld->Frame(), 0);
    EXPECT_EQ(rifleObject->GetShadow()->m_Valid, 0);
    EXPECT_EQ(guardObject->GetShadow()->m_Valid, 1);

    EXPECT_EQ(shadow->m_CasterMoved, 0) << "the update cleared it";
    pos[0] += 0.1f;
    guardObject->SetPosition(pos);
    guardObject->Update(0.02f);
    EXPECT_EQ(shadow->m_CasterMoved, 1);
    ASSERT_EQ(g_pWorld->Frame(), 0);
    EXPECT_EQ(shadow->m_CasterMoved, 0);
    guardObject->Update(0.02f);
    EXPECT_EQ(shadow->m_CasterMoved, 0) << "still";

    // The picture (scene_guard_shadow.png): from 3 m beside the guard and
    // 2.5 m up, looking down at its feet, with its shadow (left) and without
    // (right). The frames leave the level's fog on, so the shadow's picture
    // is taken while it is on (checked below).
    // By hand: the camera looks straight at the feet, so they lie at the
    // centre of the 320 x 240 picture, 3.9 m away, where the 60 degree view
    // spans 71 pixels a metre. The lamp stands 0.5 m past the guard and 3 m
    // over its feet: the head's shadow falls 0.75 m before them towards the
    // camera and the shoulders' widens to about 1 m, so the outline lies
    // within 60 pixels of the centre across and from 20 above it to 70 below
    // (the nearer ground is drawn larger). Outside a box with some margin
    // round that, the receivers take the texture's white background and the
    // picture is the unshadowed one. Inside, the outline's core multiplies
    // the ground by g / 255, g = 255 - 255 x strength, the strength half of
    // 1 - distance / reach for the one lamp (reach 1.5 x its 20 m radius).
    guard->GetPosition(pos);
    float sphere[4];
    guardObject->GetBoundingSphere(sphere);
    const float lx = pos[0] + 0.5f - sphere[0], ly = pos[1] + 3.0f - sphere[1], lz = pos[2] - sphere[2];
    const float strength = 0.5f * (1.0f - std::sqrt(lx * lx + ly * ly + lz * lz) / 30.0f);
    const double core = (255 - int(strength * 255.0f)) / 255.0;
    const float eye2[3] = {pos[0] - 3.0f, pos[1] + 2.5f, pos[2]}, down[3] = {0.768f, -0.640f, 0.0f};
    ShadowPair p;
    ASSERT_NO_FATAL_FAILURE(TakeShadowPair(eye2, down, {-90, 90, -45, 100}, core, "scene_guard_shadow.png", &p));
    EXPECT_EQ(p.changedOutside, 0) << "beyond the caster's outline the shadow leaves the picture as it is";
    EXPECT_EQ(p.brighter, 0) << "a shadow only darkens";
    EXPECT_GT(p.darkerInside, 300) << "the shadow darkens the ground at the guard's feet";
    EXPECT_GT(p.coreInside, 150) << "the outline's core is the ground times " << core;
    EXPECT_GT(p.darkest, core - 0.04) << "nothing is darker than the light's strength makes it";
    // A frame leaves the fog on (so the picture above was taken with it on);
    // the shadow's update leaves the fog as it found it.
    void* fog = nullptr;
    ASSERT_TRUE(GxD9RenderStateRead(gxRENDERSTATEFOGENABLE, &fog));
    EXPECT_EQ(fog, reinterpret_cast<void*>(1));
    for (intptr_t on : {0, 1}) {
        GxRenderStateSet(gxRENDERSTATEFOGENABLE, reinterpret_cast<void*>(on));
        shadow->Update();
        EXPECT_EQ(shadow->m_Valid, 1);
        ASSERT_TRUE(GxD9RenderStateRead(gxRENDERSTATEFOGENABLE, &fog));
        EXPECT_EQ(fog, reinterpret_cast<void*>(on));
    }

    GpWorldRemoveLamp(g_pWorld->m_World, lamp);
    GpLampSetFrame(lamp, nullptr);
    GxFrameDispose(lampFrame);
    GpLampDispose(lamp);
}

// The shipped game: mission 4's people in the street, whose lamps let them
// cast shadows at the highest shadow setting. The witness waits on the west
// pavement at (-25, 0.15, 7.6), 5 m east of the lamp at (-30, 5, 7.6)
// (radius 10, so it reaches 15 m); the next lamps are over 17 m from him.
// The picture (scene_street_witness_shadow.png), with the shadow left and
// without it right: from 5 m south and 4 m up, looking at the ground 1.5 m
// east of his feet. By hand: the lamp 4.85 m over the pavement throws the
// head's shadow (1.8 m up) about 3 m east of the feet, the body's about
// 0.5 m wide; at 6.4 m the 60 degree view spans 43 pixels a metre, so the
// outline lies from 65 pixels left of the centre to 65 right, within 25
// above and below it. Outside a box with some margin round that nothing
// changes; inside, the core is the ground times g / 255 for the lamp's
// strength, half of 1 - distance / 15.
TEST_F(SceneGameTest, TheStreetsLampsLetTheMissionsPeopleCastShadows) {
    g_pGameDefs = new CGameDefs;
    ASSERT_EQ(LoadGameDefs("gamedefs.c"), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(engine.StartGame("maps/street.map"), 0) << testing::internal::GetCapturedStderr();
    GameEnv()->PrecacheEntitys("scripts/missions/mission04_ents.c");
    const std::string log = testing::internal::GetCapturedStderr();
    SetRandomState(17);
    // Every character, the map's player and the mission's people (the
    // witness and two hunters, at least), casts at the highest setting.
    const CUtlVector<CEBase*>& people = g_pGame->Characters();
    ASSERT_GE(people.Count(), 4) << log;
    for (int32_t i = 0; i < people.Count(); ++i) {
        auto* object = static_cast<C3dObject*>(people[i]->Get3DObject());
        ASSERT_NE(object, nullptr);
        ASSERT_NE(object->GetShadow(), nullptr) << people[i]->GetName();
        EXPECT_EQ(object->GetShadow()->m_Level, 2) << people[i]->GetName();
    }
    CEBaseCharacter* witness = g_pGame->FindCharacterByName("witness");
    ASSERT_NE(witness, nullptr);
    witness->SetActive(true);
    auto* object = static_cast<C3dObject*>(witness->Get3DObject());
    float feet[3], sphere[4];
    witness->GetPosition(feet);
    EXPECT_NEAR(feet[0], -25.0f, 0.01f);
    EXPECT_NEAR(feet[2], 7.6f, 0.01f);
    object->GetBoundingSphere(sphere);
    const float lx = -30.0f - sphere[0], ly = 5.0f - sphere[1], lz = 7.6f - sphere[2];
    const float strength = 0.5f * (1.0f - std::sqrt(lx * lx + ly * ly + lz * lz) / 15.0f);
    const double core = (255 - int(strength * 255.0f)) / 255.0;
    const float at[3] = {feet[0] + 1.5f, feet[1], feet[2]};
    const float eye[3] = {at[0], at[1] + 4.0f, at[2] - 5.0f};
    const float l = std::sqrt(4.0f * 4.0f + 5.0f * 5.0f), ahead[3] = {0.0f, -4.0f / l, 5.0f / l};
    ShadowPair p;
    ASSERT_NO_FATAL_FAILURE(
        TakeShadowPair(eye, ahead, {-100, 100, -45, 45}, core, "scene_street_witness_shadow.png", &p));
    EXPECT_EQ(object->GetShadow()->m_Valid, 1);
    EXPECT_EQ(p.changedOutside, 0) << "beyond the outline the shadow leaves the picture as it is";
    EXPECT_EQ(p.brighter, 0);
    EXPECT_GT(p.darkerInside, 300) << "the witness's shadow lies on the pavement";
    EXPECT_GT(p.coreInside, 150) << "the outline's core is the ground times " << core;
    EXPECT_GT(p.darkest, core - 0.04);
}

// "r_debugdraw" switches the debug drawing: a line and a sphere queued in
// the level show while it is 1 and not while it is 0, and come back with it.
TEST_F(SceneGameTest, DebugDrawingShowsOnlyWhileItsVariableIsOn) {
    StartSample();
    g_pRender->SetEffectSwitches(0, 0);
    const float eye[3] = {9, 2, 10}, ahead[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    g_pCamera->SetFrame(eye, ahead, up);
    const float a[3] = {8, 1.5f, 14}, b[3] = {10, 1.5f, 14}, centre[3] = {9, 2.5f, 14};
    g_pDbgDraw->AddLine(a, b, 0xFF00FF00u, 10.0f);
    g_pDbgDraw->AddSphere(centre, 0.3f, 0xFFFFFFFFu, 10.0f);
    auto greenPixels = [this] {
        const ksd3d::Image shown = Shown();
        int n = 0;
        for (uint32_t c : shown.argb) n += (c >> 8 & 255) > 200 && (c >> 16 & 255) < 60 && (c & 255) < 60;
        return n;
    };
    CCvar* debugDraw = g_pCmdManager->FindCvar("r_debugdraw");
    ASSERT_NE(debugDraw, nullptr);
    for (float value : {1.0f, 0.0f, 1.0f}) {
        SCOPED_TRACE(value);
        debugDraw->SetFloat(value);
        ASSERT_EQ(EngineFrame(0.02f), 0);
        if (value != 0.0f)
            EXPECT_GT(greenPixels(), 40);
        else
            EXPECT_EQ(greenPixels(), 0);
        const TDbgPrim* sphere = nullptr;
        for (const CDbgDraw::TEntry* e : g_pDbgDraw->Entries())
            if (e->prim->type == kPrimSphere) sphere = e->prim;
        ASSERT_NE(sphere, nullptr);
        EXPECT_EQ(FirstAtomic(sphere->clump)->head.object.flags, value != 0.0f ? gpATOMICRENDER : 0);
    }
}

// The renderer's stop hands the camera between the render world and the
// world collision data as "r_drawcoldata" last changed, and a level left in
// the collision view unloads and the next one draws.
TEST_F(SceneGameTest, TheRenderersStopMovesTheCameraAfterTheCollisionView) {
    StartSample();
    GxCamera* camera = **g_pCamera;
    CCvar* view = g_pCmdManager->FindCvar("r_drawcoldata");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    EXPECT_EQ(GxCameraGetWorld(camera), g_pWorld->m_World);
    view->SetFloat(1.0f);
    EXPECT_EQ(g_pRender->Stop(), 0);
    EXPECT_EQ(GxCameraGetWorld(camera), g_pColDet->World());
    EXPECT_EQ(g_pRender->Stop(), 0);
    EXPECT_EQ(GxCameraGetWorld(camera), g_pColDet->World()) << "no change, no move";
    view->SetFloat(0.0f);
    EXPECT_EQ(g_pRender->Stop(), 0);
    EXPECT_EQ(GxCameraGetWorld(camera), g_pWorld->m_World);

    view->SetFloat(1.0f);
    ASSERT_EQ(EngineFrame(0.02f), 0);
    engine.Unload();
    view->SetFloat(0.0f);
    testing::internal::CaptureStderr();
    const int32_t r = engine.StartGame("maps/sample.map");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 0) << log;
    ASSERT_EQ(EngineFrame(0.02f), 0);
    EXPECT_EQ(GxCameraGetWorld(camera), g_pWorld->m_World);
}

// The engine's unload releases the decals of the first pool (marks of type
// 0) itself; the world's clear finds them gone. Sprays stay to the world.
TEST_F(SceneGameTest, TheDecalEntriesOfTheFirstPoolAreReleasedApart) {
    StartSample();
    const int before = CountClumps(g_pWorld->m_World);
    const float wall[3] = {-1, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const float point[3] = {31.8f, 1.0f + 0.4f * float(i), 12.0f};
        g_pWorld->AddDecal(point, wall, "objects/decal_blood.gxs", 0.0f, nullptr, 0, 1.0f);
        g_pWorld->AddDecal(point, wall, "objects/decal_blood.gxs", 0.0f, nullptr, 1, 1.0f);
    }
    EXPECT_EQ(CountClumps(g_pWorld->m_World), before + 6);
    g_pWorld->DestroyClumpEntries();
    EXPECT_EQ(CountClumps(g_pWorld->m_World), before + 3);
    for (int32_t i = 0; i < g_pWorld->DecalPool(0).Size(); ++i)
        EXPECT_EQ(g_pWorld->DecalPool(0).Entry(i).clump, nullptr);
    EXPECT_NE(g_pWorld->DecalPool(1).Entry(0).clump, nullptr);
}

// A shell emitter in the level throws its shells as its description says:
// without randomness every shell leaves at exactly the ejection speed. It
// hangs on the object it is attached to and keeps only a physical entity as
// its owner.
TEST_F(SceneGameTest, AShellEmitterThrowsAsItsDescriptionSays) {
    StartSample();
    CBrassFX brass;
    ASSERT_EQ(brass.Init(), 0);
    EXPECT_EQ(brass.m_Speed, 3.0f);
    EXPECT_EQ(brass.m_SpinSpeed, -800.0f);
    EXPECT_EQ(brass.m_Randomness, 0.3f);
    TFXVisualDef def{};
    def.FileName = "objects/fx_brass.gxs";
    ASSERT_EQ(brass.Load(&def), 0);
    const TBrassParams params{5.0f, -400.0f, 0.0f};
    ASSERT_EQ(brass.InitParams(&params), 0);
    EXPECT_EQ(brass.InitParams(nullptr), 1);
    brass.Show();
    ASSERT_EQ(brass.m_Shells.size(), 1u);
    const float* v = brass.m_Shells[0].launch;
    EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 5.0f, 1e-4f);
    EXPECT_EQ(brass.m_Shells[0].spin, -400.0f);
    // Attached to a character's object it keeps the character (a physical
    // entity) as its owner; to the object of a plain entity, no owner.
    CEBase* guard = g_pGame->FindCharacterByName("guard_crates");
    ASSERT_NE(guard, nullptr);
    const THook hook = {-1, {0, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, nullptr};
    brass.Attach(guard->Get3DObject(), &hook);
    EXPECT_EQ(brass.m_Owner, guard);
    EXPECT_EQ(GxFrameGetParent(GpClumpGetFrame(brass.m_Clump)), guard->Get3DObject()->Frame());
    CEBase plain;
    CWorldObject marker;
    marker.owner = &plain;
    brass.Attach(&marker, &hook);
    EXPECT_EQ(brass.m_Owner, nullptr) << "type id " << plain.GetTypeId() << " is no physical entity";
    EXPECT_EQ(GxFrameGetParent(GpClumpGetFrame(brass.m_Clump)), marker.Frame());
    brass.Unload();
}

}  // namespace
