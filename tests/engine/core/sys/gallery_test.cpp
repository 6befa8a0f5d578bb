// The gallery of the sample content: each level from a few viewpoints, each
// person in the bind pose and mid-walk, each material of the materials file
// on a cube and a sphere, and the bullet impacts. Every picture is kept as an artifact
// (bin/test-artifacts/gallery_*.png) for a person to look at; the tests
// check what a picture must show whatever its details: the level loaded
// without an error line, the picture covered, not washed to white, in many
// colours, and each shown thing where it was put.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/game/entitydef.h"
#include "core/sys/effects/fxvisual.h"
#include "core/sys/materials/materials.h"
#include "core/sys/world/world.h"
#include "core/sys/objects/object3d.h"
#include "graphics/gpclump.h"
#include "graphics/gpmatfx.h"
#include "graphics/gpprtstd.h"
#include "graphics/gpskin.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "human.h"
#include "look_fixture.h"
#include "samples.h"
#include "support/graphics_fixture.h"
#include "support/sample_data.h"

using ks_test::LookTest;

namespace {

class GalleryTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
    }
    GalleryTest() { width = 640, height = 480; }
    // The gallery looks only at pictures.
    ks_test::NoDrawRecords noRecords;

    void Aim(const float eye[3], const float target[3]) {
        float fwd[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
        const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
        for (float& f : fwd) f /= l;
        const float up[3] = {0, 1, 0};
        g_pCamera->SetFrame(eye, fwd, up);
    }

    // Draws a frame (two, so that the camera's move has reached everything), keeps it and checks it is a picture.
    ksd3d::Image Picture(const std::string& name) {
        EXPECT_EQ(EngineFrame(0.02f), 0);
        EXPECT_EQ(EngineFrame(0.02f), 0);
        ksd3d::Image shown = Shown();
        std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
        size_t black = 0, white = 0;
        // The colours told apart by their top five bits of each channel: one flag for each of the 32768.
        std::vector<bool> seen(size_t(1) << 15);
        size_t colours = 0;
        for (uint32_t& c : argb) {
            c |= 0xFF000000u;
            const int r = int(c >> 16 & 255), g = int(c >> 8 & 255), b = int(c & 255);
            if (r + g + b < 6) ++black;
            if (r > 248 && g > 248 && b > 248) ++white;
            const size_t key = size_t(r >> 3) << 10 | size_t(g >> 3) << 5 | size_t(b >> 3);
            if (!seen[key]) {
                seen[key] = true;
                ++colours;
            }
        }
        EXPECT_TRUE(ks_test::WritePng(ks_test::ArtifactPath(name), shown.width, shown.height, argb)) << name;
        EXPECT_LT(black, argb.size() / 100) << name << ": uncovered";
        EXPECT_LT(white, argb.size() / 50) << name << ": washed to white";
        EXPECT_GT(colours, 200u) << name << ": flat";
        return shown;
    }
};

struct View {
    const char* name;
    float eye[3], target[3];
};

struct LevelViews {
    const char* map;
    const char* name;
    View views[4];
};

// The yard: from the road through the gate, across the yard from the
// office's roof, along the dock, down from above the guard hut. The
// warehouse: from the apron through the loading door, the hall from the
// mezzanine, along the racks, under the mezzanine by the office. The
// street: along the road from its west end, the roadblock past a van, up
// the west alley, the back court from above its wall.
const LevelViews kLevels[] = {
    {"maps/sample.map",
     "yard",
     {{"gate", {24, 1.7f, -7}, {22, 1.5f, 10}},
      {"roof", {8, 8.4f, 25}, {22, 1, 8}},
      {"dock", {31, 2.9f, 20}, {18, 1.5f, 16}},
      {"hut", {32, 6, -2}, {20, 0, 10}}}},
    {"maps/warehouse.map",
     "warehouse",
     {{"apron", {8.5f, 1.7f, -14}, {9, 1.5f, 10}},
      {"mezzanine", {16, 5.2f, 20}, {26, 0.5f, 6}},
      {"racks", {38.5f, 1.7f, 8}, {24, 1.2f, 7.5f}},
      {"office", {24, 2.2f, 6}, {6, 1.2f, 19}}}},
    {"maps/street.map",
     "street",
     {{"road", {-36, 1.7f, 0}, {0, 1.5f, 0}},
      {"roadblock", {18, 2.2f, 5}, {4, 0.8f, 0}},
      {"alley", {-12.5f, 1.7f, 6}, {-12.5f, 1.5f, 26}},
      {"court", {-12, 4.5f, 33}, {6, 0.5f, 23}}}},
};

// Names the level in test names and messages.
void PrintTo(const LevelViews& l, std::ostream* os) { *os << l.map; }

class GalleryLevelTest : public GalleryTest, public testing::WithParamInterface<LevelViews> {};

}  // namespace

// Each level loads without an error or warning line and makes a picture from each of its viewpoints.
TEST_P(GalleryLevelTest, LoadsAndDrawsFromItsViewpoints) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const LevelViews& level = GetParam();
    std::string out;
    ASSERT_EQ(LoadSample(&out, level.map), 0) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    for (const View& v : level.views) {
        Aim(v.eye, v.target);
        Picture(std::string("gallery_") + level.name + "_" + v.name + ".png");
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, GalleryLevelTest, testing::ValuesIn(kLevels),
                         [](const testing::TestParamInfo<LevelViews>& i) { return std::string(i.param.name); });

namespace {

// A person standing on the yard's floor, shown through the game's 3D objects.
struct Person {
    C3dObject object;
    GtAnimAnimation* animation = nullptr;
    ~Person() {
        object.Destroy();
        if (animation) GtAnimAnimationDelete(animation);
    }
};

}  // namespace

// Each outfit twice side by side: in the bind pose (facing the camera) and
// in the walk's stride (turned to show it), in the yard's light.
TEST_F(GalleryTest, EachPersonInTheBindPoseAndMidWalk) {
    std::string out;
    ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
    g_pRender->SetEffectSwitches(1, 0);
    const float eye[3] = {14, 1.1f, 6.6f}, target[3] = {14, 0.95f, 10};
    Aim(eye, target);
    // The game's own copies, in its pack.
    const char* const files[] = {"human_player", "human_enemy1", "human_enemy2", "human_civilian"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        Person still, walking;
        for (Person* p : {&still, &walking}) {
            GxStream* s =
                GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, (std::string("objects/") + file + ".gxs").c_str());
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(p->object.Load(s), 0);
            GxStreamClose(s, nullptr);
            // As a character does: the body's skin follows the object's hierarchy.
            GpHAnimHierarchy* h = p->object.Hier();
            ASSERT_NE(h, nullptr);
            GpClumpForAllAtomics(
                p->object.m_Clump,
                [](GpAtomic* a, void* d) { return GpSkinAtomicBindHierarchy(a, static_cast<GpHAnimHierarchy*>(d)); },
                h);
        }
        still.animation = ks_samples::MakeHumanStill();
        walking.animation = ks_samples::MakeHumanWalk();
        ASSERT_EQ(still.object.SetAnimation(still.animation), 0);
        ASSERT_EQ(walking.object.SetAnimation(walking.animation), 0);
        // The camera looks along +z: +x is on the picture's left.
        const float left[3] = {14.6f, 0, 10}, right[3] = {13.4f, 0, 10};
        still.object.SetPosition(left);
        walking.object.SetPosition(right);
        // The body faces +z: turn both toward the camera, the walker a further 50 degrees.
        const GxV3d up = {0, 1, 0};
        GxFrameTurn(still.object.Frame(), &up, 180, gxCOMBINEINNER);
        GxFrameTurn(walking.object.Frame(), &up, 230, gxCOMBINEINNER);
        still.object.Update(0.0f);
        walking.object.Update(0.07f);
        still.object.SetInWorld(1);
        walking.object.SetInWorld(1);
        const ksd3d::Image shown = Picture(std::string("gallery_people_") + (file + 6) + ".png");
        // Each person stands where placed: the middle columns of both halves hold the body, not the yard behind.
        const ksd3d::Image none = [&] {
            still.object.SetInWorld(0);
            walking.object.SetInWorld(0);
            EXPECT_EQ(EngineFrame(0.02f), 0);
            return Shown();
        }();
        for (int half = 0; half < 2; ++half) {
            size_t changed = 0;
            const int x0 = half ? width / 2 : 0;
            for (int y = height / 4; y < height * 3 / 4; ++y)
                for (int x = x0; x < x0 + width / 2; ++x)
                    if ((shown.At(UINT(x), UINT(y)) & 0xFFFFFF) != (none.At(UINT(x), UINT(y)) & 0xFFFFFF)) ++changed;
            EXPECT_GT(changed, size_t(width * height) / 40) << "half " << half;
        }
    }
}

namespace {

// A show piece placed on the yard's floor, in the world while it lives:
// written and read back as the game reads models, so that its material
// finds its texture.
struct Piece {
    GpClump* clump;
    Piece(GpClump* made, float x, float z, float y = 0, float turn = 0) : clump(nullptr) {
        std::vector<uint8_t> bytes = ks_samples::WriteToMemory(
            [](GxStream* s, const void* c) { return GpClumpStreamSave(static_cast<const GpClump*>(c), s) != nullptr; },
            made);
        GpClumpDestroy(made);
        GxMemoryBuffer in = {bytes.data(), uint32_t(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
        if (s && GxStreamFindChunk(s, gxID_CLUMP, nullptr, nullptr)) clump = GpClumpStreamRead(s);
        if (s) GxStreamClose(s, nullptr);
        if (!clump) return;
        const GxV3d at = {x, y, z}, up = {0, 1, 0};
        GxFrameTurn(GpClumpGetFrame(clump), &up, turn, gxCOMBINEREPLACE);
        GxFrameTranslate(GpClumpGetFrame(clump), &at, gxCOMBINEOUTER);
        GpWorldAddClump(g_pWorld->m_World, clump);
    }
    ~Piece() {
        if (!clump) return;
        GpWorldRemoveClump(g_pWorld->m_World, clump);
        GpClumpDestroy(clump);
    }
};

}  // namespace

// Every material of the materials file on a cube and a sphere standing on
// the yard's floor, lit by the yard's lights.
TEST_F(GalleryTest, EveryMaterialOnACubeAndASphere) {
    std::string out;
    ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
    ASSERT_EQ(LoadGameMaterials(), 0);
    ASSERT_GE(g_Materials.Count(), 10);
    const float eye[3] = {15, 1.3f, 7.6f}, target[3] = {15, 0.45f, 10};
    Aim(eye, target);
    std::set<std::string> seen;
    for (int32_t i = 0; i < g_Materials.Count(); ++i) {
        const std::string texture = g_Materials.At(i)->Texture();
        if (!seen.insert(texture).second) continue;
        SCOPED_TRACE(texture);
        Piece cube(ks_samples::MakeShowcaseCube(texture.c_str()), 15.6f, 10);
        Piece sphere(ks_samples::MakeShowcaseSphere(texture.c_str()), 14.4f, 10);
        ASSERT_NE(cube.clump, nullptr);
        ASSERT_NE(sphere.clump, nullptr);
        Picture("gallery_material_" + texture + ".png");
    }
    ReleaseGameMaterials();
}

namespace {

// The extent of a clump's first geometry: lo, hi.
void Extent(GpClump* clump, GxV3d* lo, GxV3d* hi) {
    *lo = {1e9f, 1e9f, 1e9f}, *hi = {-1e9f, -1e9f, -1e9f};
    GpAtomic* atomic = nullptr;
    GpClumpForAllAtomics(
        clump,
        [](GpAtomic* a, void* d) {
            *static_cast<GpAtomic**>(d) = a;
            return a;
        },
        &atomic);
    ASSERT_NE(atomic, nullptr);
    const GpGeom* g = atomic->geometry;
    for (int32_t i = 0; i < g->vertexCount; ++i) {
        const GxV3d p = g->poses[0].positions[i];
        lo->x = std::min(lo->x, p.x), lo->y = std::min(lo->y, p.y), lo->z = std::min(lo->z, p.z);
        hi->x = std::max(hi->x, p.x), hi->y = std::max(hi->y, p.y), hi->z = std::max(hi->z, p.z);
    }
}

}  // namespace

// The weapons are held at the top of their grip with the muzzle along +z:
// their extents as drawn up (a pistol of 19 cm, a rifle of 1.1 m from butt
// to muzzle), then both shown side on, lying in the air over the yard.
TEST_F(GalleryTest, TheWeaponsAreHeldAtTheirGripAndShownSideOn) {
    struct Want {
        const char* name;
        GpClump* (*make)();
        GxV3d lo, hi;
    };
    const Want weapons[] = {
        {"pistol", ks_samples::MakePistol, {-0.015f, -0.1f, -0.035f}, {0.015f, 0.062f, 0.1575f}},
        {"rifle", ks_samples::MakeRifle, {-0.024f, -0.14f, -0.35f}, {0.024f, 0.104f, 0.7525f}},
    };
    for (const Want& w : weapons) {
        SCOPED_TRACE(w.name);
        GpClump* clump = w.make();
        ASSERT_NE(clump, nullptr);
        GxV3d lo, hi;
        Extent(clump, &lo, &hi);
        GpClumpDestroy(clump);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR((&lo.x)[k], (&w.lo.x)[k], 1e-4f) << "axis " << k;
            EXPECT_NEAR((&hi.x)[k], (&w.hi.x)[k], 1e-4f) << "axis " << k;
        }
    }

    std::string out;
    ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
    const float eye[3] = {14.3f, 1.2f, 7.7f}, target[3] = {14.3f, 1.08f, 9.2f};
    Aim(eye, target);
    EXPECT_EQ(EngineFrame(0.02f), 0);
    const ksd3d::Image none = Shown();
    // Turned a quarter about +y: the muzzles point along +x, the picture's left.
    Piece pistol(ks_samples::MakePistol(), 14.25f, 9.2f, 1.28f, 90);
    Piece rifle(ks_samples::MakeRifle(), 14.0f, 9.2f, 0.95f, 90);
    ASSERT_NE(pistol.clump, nullptr);
    ASSERT_NE(rifle.clump, nullptr);
    const ksd3d::Image shown = Picture("gallery_weapons.png");
    // Each shows where it lies: the pistol in the upper middle, the rifle across the lower middle.
    auto changed = [&](int x0, int y0, int x1, int y1) {
        size_t n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if ((shown.At(UINT(x), UINT(y)) & 0xFFFFFF) != (none.At(UINT(x), UINT(y)) & 0xFFFFFF)) ++n;
        return n;
    };
    EXPECT_GT(changed(width * 3 / 8, height / 8, width * 5 / 8, height / 2), size_t(width * height) / 200) << "pistol";
    EXPECT_GT(changed(width / 8, height / 2, width * 7 / 8, height * 3 / 4), size_t(width * height) / 100) << "rifle";
}

// The bullet impacts as the materials file names them: sparks off metal, dust
// off concrete, blood off flesh. Each is played on the yard's floor as a shot
// plays it (placed at the hit, turned along the surface's normal, shown),
// caught in flight, and gone by the end of its duration.
TEST_F(GalleryTest, TheImpactsOfShotsFlyAndEnd) {
    std::string out;
    ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
    ASSERT_EQ(LoadGameMaterials(), 0);
    struct Impact {
        int32_t material;
        const char* prop;
        const char* file;
        float x;
    } impacts[] = {{7, "FXSpark", "objects/fx_sparks.gxs", 15.8f},
                   {1, "FXSpark", "objects/fx_dust.gxs", 15.0f},
                   {66, "FXBlood", "objects/fx_blood.gxs", 14.2f}};
    const float eye[3] = {15, 1.2f, 7.9f}, target[3] = {15, 0.4f, 10};
    Aim(eye, target);
    const ksd3d::Image none = Picture("gallery_impacts_none.png");
    CPartSysFX effects[3];
    float longest = 0;
    for (int i = 0; i < 3; ++i) {
        const Impact& im = impacts[i];
        SCOPED_TRACE(im.file);
        CMaterial* material = g_Materials.FindById(im.material);
        ASSERT_NE(material, nullptr);
        CProp* prop = material->FindProp(im.prop);
        auto* def = prop ? static_cast<TEntityDef*>(prop->GetRef()) : nullptr;
        ASSERT_NE(def, nullptr);
        ASSERT_NE(def->esi.FileName, nullptr);
        EXPECT_STREQ(def->esi.FileName, im.file);
        effects[i].Init();
        const TFXVisualDef visual = {uint32_t(def->flags), def->esi.FileName, nullptr};
        ASSERT_EQ(effects[i].Load(&visual), 0);
        // A burst: it emits for a moment only, and its particles live on after it.
        EXPECT_GT(effects[i].m_PsData.duration, 0.0f);
        EXPECT_LE(effects[i].m_PsData.duration, 0.1f);
        EXPECT_GT(effects[i].GetParam(), 0.3f);
        EXPECT_LT(effects[i].GetParam(), 2.0f);
        longest = std::max(longest, effects[i].GetParam());
        const float at[3] = {im.x, 0.05f, 10}, normal[3] = {0, 0.8f, -0.6f};
        effects[i].SetPosition(at);
        effects[i].SetDirection(normal);
        effects[i].Show();
    }
    auto step = [&](float seconds) {
        for (float t = 0; t < seconds; t += 0.02f) {
            g_FrameTime = 0.02f;
            g_pWorld->Frame();
            for (CPartSysFX& e : effects) e.Update();
        }
    };
    step(0.12f);
    const ksd3d::Image shown = Picture("gallery_impacts.png");
    // Each effect shows about its own point: a column of the picture around it changed.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(impacts[i].file);
        // The camera looks along +z: x 15.8 on the left, 14.2 on the right.
        const int x0 = width * i / 3, x1 = width * (i + 1) / 3;
        size_t changed = 0;
        for (int y = 0; y < height; ++y)
            for (int x = x0; x < x1; ++x)
                if ((shown.At(UINT(x), UINT(y)) & 0xFFFFFF) != (none.At(UINT(x), UINT(y)) & 0xFFFFFF)) ++changed;
        EXPECT_GT(changed, size_t(width * height) / 600);
    }
    // Sparks glow: bright yellow-white points in the left third.
    size_t bright = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 3; ++x) {
            const uint32_t c = shown.At(UINT(x), UINT(y));
            if ((c >> 16 & 255) > 230 && (c >> 8 & 255) > 170 && (c & 255) < 200) ++bright;
        }
    EXPECT_GT(bright, 10u);
    // Blood is red: in the right third, pixels far redder than the yard's floor there.
    size_t red = 0;
    for (int y = 0; y < height; ++y)
        for (int x = width * 2 / 3; x < width; ++x) {
            const uint32_t c = shown.At(UINT(x), UINT(y));
            if (int(c >> 16 & 255) > 2 * int(c >> 8 & 255) + 20) ++red;
        }
    EXPECT_GT(red, 20u);
    // By the end of its duration (when a shot's effect is removed) every particle of a burst has expired.
    step(longest - 0.12f);
    for (CPartSysFX& e : effects) {
        GpAtomic* atomic = nullptr;
        GpClumpForAllAtomics(
            e.m_Clump,
            [](GpAtomic* a, void* d) {
                *static_cast<GpAtomic**>(d) = a;
                return a;
            },
            &atomic);
        ASSERT_NE(atomic, nullptr);
        EXPECT_EQ(GpPrtStdAtomicFirstEmitter(atomic)->particleCount, 0);
    }
    for (CPartSysFX& e : effects) {
        e.Hide();
        e.Unload();
    }
    ReleaseGameMaterials();
}

// The blood a hit throws out seen close, as the follow camera sees a hit on
// the player's back 1.2 m ahead of it, the drops flying towards the eye: a
// spray of small dark-red droplets, not discs, that fade as they fall.
TEST_F(GalleryTest, BloodOfAHitSeenCloseIsASprayOfSmallDarkDropletsThatFade) {
    std::string out;
    ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
    ASSERT_EQ(LoadGameMaterials(), 0);
    CMaterial* flesh = g_Materials.FindById(66);
    ASSERT_NE(flesh, nullptr);
    CProp* prop = flesh->FindProp("FXBlood");
    auto* def = prop ? static_cast<TEntityDef*>(prop->GetRef()) : nullptr;
    ASSERT_NE(def, nullptr);
    const float eye[3] = {15, 1.3f, 7.9f}, hit[3] = {15, 1.3f, 9.1f}, towards[3] = {0, 0, -1};
    Aim(eye, hit);
    const ksd3d::Image none = Picture("gallery_blood_close_none.png");
    CPartSysFX blood;
    blood.Init();
    const TFXVisualDef visual = {uint32_t(def->flags), def->esi.FileName, nullptr};
    ASSERT_EQ(blood.Load(&visual), 0);
    blood.SetPosition(hit);
    blood.SetDirection(towards);
    blood.Show();
    float t = 0;
    auto stepTo = [&](float until) {
        for (; t < until; t += 0.02f) {
            g_FrameTime = 0.02f;
            g_pWorld->Frame();
            blood.Update();
        }
    };
    // What a picture shows of the blood: the pixels it turned red (changed
    // from the picture without it, their red well above green and blue), how
    // red they are over the floor behind on average, the reddest, and the
    // largest blob of them.
    struct Seen {
        size_t count = 0, largest = 0;
        double redder = 0;
        int reddest = 0;
    };
    auto look = [&](const char* name) {
        const ksd3d::Image shown = Picture(name);
        Seen seen;
        std::vector<int> blob(size_t(width * height), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t c = shown.At(UINT(x), UINT(y)), b = none.At(UINT(x), UINT(y));
                const int r = int(c >> 16 & 255), g = int(c >> 8 & 255), bl = int(c & 255);
                if ((c & 0xFFFFFF) == (b & 0xFFFFFF) || r < 2 * g + 20 || r < 2 * bl + 20) continue;
                ++seen.count;
                const int br = int(b >> 16 & 255), bg = int(b >> 8 & 255);
                seen.redder += (r - g) - (br - bg);
                seen.reddest = std::max(seen.reddest, r);
                blob[size_t(y * width + x)] = 1;
            }
        if (seen.count) seen.redder /= double(seen.count);
        std::vector<int> stack;
        for (int i = 0; i < width * height; ++i) {
            if (blob[size_t(i)] != 1) continue;
            size_t n = 0;
            stack.push_back(i);
            blob[size_t(i)] = 2;
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                ++n;
                const int px = p % width, py = p / width;
                const int next[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
                for (const auto& q : next) {
                    if (q[0] < 0 || q[1] < 0 || q[0] >= width || q[1] >= height) continue;
                    int& b = blob[size_t(q[1] * width + q[0])];
                    if (b == 1) {
                        b = 2;
                        stack.push_back(q[1] * width + q[0]);
                    }
                }
            }
            seen.largest = std::max(seen.largest, n);
        }
        return seen;
    };
    stepTo(0.1f);
    const Seen early = look("gallery_blood_close.png");
    stepTo(0.25f);
    const Seen late = look("gallery_blood_close_late.png");
    // Seen from 1.2 m a droplet of 1.5 cm is about 7 pixels across (some 40
    // pixels; a few may overlap); the discs this once drew were some 25 across.
    EXPECT_GT(early.count, 100u) << "a spray to see";
    EXPECT_LT(early.largest, 200u) << "droplets, not discs";
    // Dark red: blood, not the bright red of a signal.
    EXPECT_LT(early.reddest, 160);
    // The drops fade as they fly and fall.
    EXPECT_GT(early.redder, 0.0);
    EXPECT_LT(late.redder, 0.8 * early.redder);
    blood.Hide();
    blood.Unload();
    ReleaseGameMaterials();
}

// The levels' metal reflects the sky and shows its relief: in the yard the
// shed's corrugated walls carry both effects with their textures found in
// the level (the relief in block form with its heights in alpha, the sky's
// reflection), every sector holding them draws through the effects, and
// the relief follows its light: moved from one side of the wall to the
// other, the light changes how the wall looks.
TEST_F(GalleryTest, TheMetalReflectsTheSkyAndShowsItsRelief) {
    std::string out;
    ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
    GpWorld* world = g_pWorld->m_World;
    ASSERT_NE(world, nullptr);
    GpMtl* corrugated = nullptr;
    for (int32_t i = 0; i < world->materials.count; ++i) {
        GpMtl* m = world->materials.entries[i];
        if (m->texture && std::string(m->texture->name) == "corrugated01") corrugated = m;
    }
    ASSERT_NE(corrugated, nullptr);
    ASSERT_EQ(GpMatFXMaterialEffectType(corrugated), gpMATFXBUMPENV);
    const GpMatFXSlot* bump = GpMatFXMaterialSlot(corrugated, gpMATFXSLOTBUMP);
    const GpMatFXSlot* env = GpMatFXMaterialSlot(corrugated, gpMATFXSLOTENV);
    ASSERT_NE(bump, nullptr);
    ASSERT_NE(env, nullptr);
    ASSERT_NE(bump->bump.bumpTexture, nullptr);
    EXPECT_STREQ(bump->bump.bumpTexture->name, "corrugated01_relief");
    ASSERT_NE(bump->bump.bumpTexture->raster, nullptr);
    EXPECT_EQ(bump->bump.bumpTexture->raster->depth, 32);  // colours and heights
    EXPECT_FLOAT_EQ(GpMatFXMaterialBumpiness(corrugated), 2.0f);
    ASSERT_NE(env->env.texture, nullptr);
    EXPECT_STREQ(env->env.texture->name, "reflect01");
    EXPECT_NE(env->env.texture->raster, nullptr);
    EXPECT_FLOAT_EQ(env->env.coefficient, 0.15f);
    // Every sector with a corrugated face draws through the effects; sectors without metal need not.
    struct Count {
        const GpWorld* world;
        const GpMtl* material;
        int holding = 0, enabled = 0, missed = 0;
    } count{world, corrugated};
    GpWorldVisitLeaves(
        world,
        [](GpWorldLeaf* l, void* d) {
            auto* c = static_cast<Count*>(d);
            bool holds = false;
            for (int32_t t = 0; t < l->triangleCount && !holds; ++t)
                holds = c->world->materials.entries[l->materialBase + l->triangles[t].mtl] == c->material;
            const bool on = GpMatFXSectorEnabled(l) != 0;
            c->holding += holds;
            c->enabled += on;
            c->missed += holds && !on;
            return l;
        },
        &count);
    EXPECT_GT(count.holding, 0);
    EXPECT_EQ(count.missed, 0);
    // Close by the shed's south wall (z 22, x 18..32), looking at it.
    const float eye[3] = {27, 1.6f, 19.5f}, target[3] = {27, 1.6f, 22};
    Aim(eye, target);
    GxFrame* light = GxFrameCreate();
    ASSERT_NE(light, nullptr);
    GpMatFXMaterialSetBumpFrame(corrugated, light);
    auto lightAt = [&](float x) {
        const GxV3d p = {x, 2.0f, 20.0f};
        GxFrameTranslate(light, &p, gxCOMBINEREPLACE);
    };
    lightAt(22);
    const ksd3d::Image west = Picture("gallery_yard_metal_lit_west.png");
    lightAt(32);
    const ksd3d::Image east = Picture("gallery_yard_metal_lit_east.png");
    GpMatFXMaterialSetBumpFrame(corrugated, nullptr);
    GxFrameDispose(light);
    size_t changed = 0;
    for (int y = height / 4; y < height * 3 / 4; ++y)
        for (int x = width / 4; x < width * 3 / 4; ++x)
            if ((west.At(UINT(x), UINT(y)) & 0xFFFFFF) != (east.At(UINT(x), UINT(y)) & 0xFFFFFF)) ++changed;
    EXPECT_GT(changed, size_t(width * height) / 16);
    // The barrels and metal crates by the yard's east wall, as a player sees them.
    const float eye2[3] = {27.2f, 1.4f, 9.6f}, target2[3] = {29.8f, 0.5f, 6.6f};
    Aim(eye2, target2);
    Picture("gallery_yard_metal_barrels.png");
}
