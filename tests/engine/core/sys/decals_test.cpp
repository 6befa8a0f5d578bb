// Decal pools (placement, overwrite order, fading, sizes), the decal angle,
// blood sprays and droppers on the sample level.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/entities/base.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/effects/decals.h"
#include "core/sys/materials/materials.h"
#include "core/sys/objects/object3d.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "look_fixture.h"
#include "support/sample_data.h"

using ks_test::LookTest;

namespace {

const char* kDecal = "objects/decal_blood.gxs";

GpAtomic* FirstAtomic(GpClump* clump) {
    GpAtomic* atomic = nullptr;
    GpClumpForAllAtomics(
        clump, [](GpAtomic* a, void* data) { return *static_cast<GpAtomic**>(data) = a; }, &atomic);
    return atomic;
}
int Alpha(GpClump* clump) { return FirstAtomic(clump)->geometry->materials.entries[0]->colour.alpha; }
float AtomicScale(GpClump* clump) { return GxFrameGetMatrix(GpAtomicGetFrame(FirstAtomic(clump)))->right.x; }

// An entity carrying a 3D object, found through the collision side's
// entity table as the droppers find their parent's object.
class Carrier : public CEBase {
public:
    explicit Carrier(I3dObject* object) {
        m_p3dObject = object;
        object->owner = this;
        ColRememberEntity(object);
    }
};

class DecalTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        std::string out;
        // The game's materials name the sample level's textures (the test yard's have none).
        ASSERT_EQ(LoadSample(&out, "maps/sample.map"), 0) << out;
        ASSERT_EQ(LoadGameMaterials(), 0);
        g_Materials.AttachToTextures();
    }
    void TearDown() override {
        LookTest::TearDown();
        ReleaseGameMaterials();
    }
};

}  // namespace

TEST_F(DecalTest, APoolOfSevenOverwritesItsOldestAndFadesTheThreeNextToBeOverwritten) {
    CDecalPool pool;
    pool.Init(7, 7 / 2);
    EXPECT_EQ(pool.FadeCount(), 3);
    const float up[3] = {0, 1, 0};
    for (int i = 0; i < 9; ++i) {
        const float at[3] = {float(i), 0.0f, 5.0f};
        pool.Add(at, up, nullptr, kDecal, 0.0f, 0.0f);
    }
    EXPECT_EQ(pool.Cursor(), 2);
    // Entry i holds the decal added last at its place: 7 and 8 overwrote 0 and 1.
    const float placedX[7] = {7, 8, 2, 3, 4, 5, 6};
    for (int i = 0; i < 7; ++i) {
        ASSERT_NE(pool.Entry(i).clump, nullptr) << i;
        EXPECT_FLOAT_EQ(GxFrameGetMatrix(GpClumpGetFrame(pool.Entry(i).clump))->pos.x, placedX[i]) << i;
        EXPECT_EQ(GpClumpWorld(pool.Entry(i).clump), g_pWorld->m_World);
    }
    pool.Update();
    // t = 0, 1/3, 2/3 for entries 2, 3, 4: alpha 0, 85, 170 and scale
    // sqrt((0 - 1)(1 - t) + 1) = 0, 0.577, 0.816; the newer half untouched.
    const int alpha[7] = {255, 255, 0, 85, 170, 255, 255};
    const float scale[7] = {1, 1, 0.0f, 0.57735f, 0.81650f, 1, 1};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Alpha(pool.Entry(i).clump), alpha[i]) << i;
        EXPECT_NEAR(AtomicScale(pool.Entry(i).clump), scale[i], 1e-4f) << i;
    }
    // A decal of scale 1 keeps its placement while it fades.
    CDecalPool unit;
    unit.Init(2, 1);
    const float at[3] = {3, 0, 3};
    unit.Add(at, up, nullptr, kDecal, 0.0f, 1.0f);
    unit.Add(at, up, nullptr, kDecal, 0.0f, 1.0f);
    unit.Update();
    EXPECT_EQ(Alpha(unit.Entry(0).clump), 0);
    EXPECT_FLOAT_EQ(GxFrameGetLTM(GpAtomicGetFrame(FirstAtomic(unit.Entry(0).clump)))->pos.x, 3.0f);
}

TEST_F(DecalTest, DecalsLieAlongTheirSurfaceAndTurnByTheirAngle) {
    CDecalPool pool;
    pool.Init(4, 0);
    struct Case {
        float normal[3];
        float angle;
        GxV3d right, up, at;
    } cases[] = {
        // A floor: up x at is zero, so up comes from the right row: up = (1,0,0) x (0,-1,0) = (0,0,-1).
        {{0, 1, 0}, 0.0f, {-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
        // A wall facing +x.
        {{1, 0, 0}, 0.0f, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        // The same wall turned 90 degrees about the at row k = (-1, 0, 0)
        // (right-handed: v' = k x v): right (0,0,1) -> (0,1,0), up (0,1,0) -> (0,0,-1).
        {{1, 0, 0}, 90.0f, {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},
    };
    const float point[3] = {4, 1, 4};
    for (const Case& c : cases) {
        pool.Add(point, c.normal, nullptr, kDecal, c.angle, 1.0f);
        GpClump* clump = pool.Entry((pool.Cursor() + 3) % 4).clump;
        ASSERT_NE(clump, nullptr);
        const GxMatrix* m = GxFrameGetLTM(GpClumpGetFrame(clump));
        const GxV3d got[3] = {m->right, m->up, m->at}, want[3] = {c.right, c.up, c.at};
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(got[r].x, want[r].x, 1e-5f) << c.angle << " row " << r;
            EXPECT_NEAR(got[r].y, want[r].y, 1e-5f) << c.angle << " row " << r;
            EXPECT_NEAR(got[r].z, want[r].z, 1e-5f) << c.angle << " row " << r;
        }
        EXPECT_FLOAT_EQ(m->pos.y, 1.0f);
    }
}

TEST_F(DecalTest, ADecalThatCannotBeLoadedTakesNoEntryAndNamesAreBounded) {
    CDecalPool pool;
    pool.Init(3, 1);
    const float p[3] = {1, 0, 1}, n[3] = {0, 1, 0};
    const std::string longName = std::string("objects/") + std::string(600, 'x') + ".gxs";
    for (const char* name : {"objects/look_missing.gxs", longName.c_str()}) {
        testing::internal::CaptureStderr();
        pool.Add(p, n, nullptr, name, 0.0f, 0.0f);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(pool.Cursor(), 0);
        EXPECT_EQ(pool.Entry(0).clump, nullptr);
    }
    // An empty pool takes nothing either.
    CDecalPool empty;
    empty.Init(0, 0);
    empty.Add(p, n, nullptr, kDecal, 0.0f, 0.0f);
    empty.Update();
    EXPECT_EQ(empty.Size(), 0);
}

TEST_F(DecalTest, PoolSizesComeFromTheVariableAndOnlyAChangeRebuildsThem) {
    CWorld& world = *g_pWorld;
    // The fixture's variables: 256 entries, fade count 128.
    EXPECT_EQ(world.DecalPool(0).Size(), 256);
    EXPECT_EQ(world.DecalPool(1).FadeCount(), 128);
    // The variable's own range starts at 10; 11 gives a fade count of 5.
    g_pCmdManager->FindCvar("r_decal_poolsize")->SetFloat(11.0f);
    EXPECT_EQ(world.UpdatePoolSizes(), 100);  // "r_maxbrasscount"
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(world.DecalPool(i).Size(), 11);
        EXPECT_EQ(world.DecalPool(i).FadeCount(), 5);
    }
    const float p[3] = {5, 0, 5}, n[3] = {0, 1, 0};
    world.AddDecal(p, n, kDecal, 0.0f, nullptr, 0, 0.0f);
    world.AddDecal(p, n, kDecal, 0.0f, nullptr, 1, 0.0f);
    world.AddDecal(p, n, kDecal, 0.0f, nullptr, 2, 0.0f);
    world.AddDecal(p, n, kDecal, 0.0f, nullptr, 5, 0.0f);
    EXPECT_EQ(world.DecalPool(0).Cursor(), 2);  // types 0 and 5
    EXPECT_EQ(world.DecalPool(1).Cursor(), 1);
    EXPECT_EQ(world.DecalPool(2).Cursor(), 1);
    world.UpdatePoolSizes();  // unchanged: the decals stay
    EXPECT_NE(world.DecalPool(0).Entry(1).clump, nullptr);
    // The world's frame fades the blood pools only: with eight spray decals
    // (cursor 8) entries 8, 9, 10, 0, 1 are k = 0..4 of 5: entry 0 has
    // alpha 3/5, entry 1 4/5, entry 2 is left alone.
    for (int i = 0; i < 7; ++i) world.AddDecal(p, n, kDecal, 0.0f, nullptr, 1, 0.0f);
    g_FrameTime = 0.02f;
    world.Frame();
    EXPECT_EQ(Alpha(world.DecalPool(0).Entry(0).clump), 255);
    EXPECT_EQ(Alpha(world.DecalPool(1).Entry(0).clump), 153);
    EXPECT_EQ(Alpha(world.DecalPool(1).Entry(1).clump), 204);
    EXPECT_EQ(Alpha(world.DecalPool(1).Entry(2).clump), 255);
    // Without the variable the pools are rebuilt with 256 entries on every call.
    CCmdManager* manager = g_pCmdManager;
    g_pCmdManager = nullptr;
    EXPECT_EQ(world.UpdatePoolSizes(), 0);
    g_pCmdManager = manager;
    EXPECT_EQ(world.DecalPool(0).Size(), 256);
    EXPECT_EQ(world.DecalPool(0).Entry(1).clump, nullptr);
    world.AddDecal(p, n, kDecal, 0.0f, nullptr, 0, 0.0f);
    // Unloading lets go of every pool's decals before the world goes (LSan/ASan check the rest).
    world.UnloadMap();
    for (int i = 0; i < 3; ++i)
        for (int e = 0; e < world.DecalPool(i).Size(); ++e) EXPECT_EQ(world.DecalPool(i).Entry(e).clump, nullptr);
}

TEST_F(DecalTest, TheDecalAngleIsMeasuredFromTheXAxisOnFloorsAndFromTheYAxisOnWalls) {
    struct Case {
        float n[3], v[3];
        float angle;
    } cases[] = {
        {{0, 1, 0}, {1, 0, 0}, 90.0f},    // floor: 90 + 0
        {{0, 1, 0}, {0, 0, 1}, 180.0f},   // floor: 90 + 90
        {{0, 1, 0}, {-1, 0, 0}, 270.0f},  // floor: 90 + 180
        {{1, 0, 0}, {0, 1, 0}, 0.0f},     // wall: along the Y axis
        {{1, 0, 0}, {0, 0, 1}, 270.0f},   // wall: -90 + 360
        {{1, 0, 0}, {0, 1, 1}, 315.0f},   // wall: -45 + 360
        {{0, 1, 0}, {0, 3, 0}, -1.0f},    // along the normal: no direction
    };
    const float a[3] = {1, 2, 3};
    for (const Case& c : cases) {
        const float b[3] = {a[0] + c.v[0], a[1] + c.v[1], a[2] + c.v[2]};
        EXPECT_NEAR(GetDecalAngle(a, b, c.n), c.angle, 1e-3f) << c.v[0] << " " << c.v[1] << " " << c.v[2];
    }
}

TEST_F(DecalTest, ASprayPutsItsDropletsOnTheFloorBehindTheHit) {
    TBloodSprayDesc desc{kDecal, 0.0f, 3.0f, {1.0f, 0.5f}, 8, 1};
    CFXBloodSpray spray;
    ASSERT_EQ(spray.Init(desc), 0);
    // A shot going up through (10, 1, 10): the blood flies down onto the concrete floor.
    const float hit[3] = {10, 1, 10}, up[3] = {0, 1, 0};
    struct Case {
        float factor;
        int placed;
    } cases[] = {{0.0f, 0},
                 {0.1f, 0},
                 {0.5f, 4},
                 {1.0f, 8},
                 // A strength beyond the int's range (once a cast that overflowed) throws kMaxSprayThrows
                 // droplets and lays the spray's 8; a NaN throws none.
                 {1e30f, 8},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    int total = 0;
    for (const Case& c : cases) {
        spray.Spray(hit, up, c.factor);
        EXPECT_EQ(spray.m_Placed, c.placed) << c.factor;
        total += c.placed;
    }
    CDecalPool& pool = g_pWorld->DecalPool(1);
    EXPECT_EQ(pool.Cursor(), total);
    for (int i = 0; i < total; ++i) {
        const GxMatrix* m = GxFrameGetLTM(GpClumpGetFrame(pool.Entry(i).clump));
        EXPECT_NEAR(m->pos.y, 0.0f, 1e-4f) << i;
        // Within half the size (0.5) of the line below the hit.
        EXPECT_LE(std::hypot(m->pos.x - 10.0f, m->pos.z - 10.0f), 0.5f + 1e-4f) << i;
        EXPECT_NEAR(m->at.y, -1.0f, 1e-5f) << i;
    }
    // A spray into the open sky hits nothing.
    const float high[3] = {10, 40, 10};
    spray.Spray(high, up, 1.0f);
    EXPECT_EQ(spray.m_Placed, 0);
}

TEST_F(DecalTest, ADropperDripsByRateAndPeriodStraightDownWithoutRandomization) {
    CWorldObject object;
    const float at[3] = {12, 3, 12};
    object.SetPosition(at);
    Carrier parent(&object);
    CEBase bodiless;
    struct Bad {
        TBloodDropperInfo info;
        bool null;
        const char* message;
    } bad[] = {
        {{}, true, "ERROR Info"},
        {{nullptr, {0, 0, 0}, 0.5f, 0.0f, kDecal}, false, "ERROR m_Parent=Info->Parent"},
        {{&bodiless, {0, 0, 0}, 0.5f, 0.0f, kDecal}, false, "ERROR ParentObject=Info->Parent->Get3DObject()"},
        {{&parent, {0, 0, 0}, 0.0f, 0.0f, kDecal}, false, "ERROR (m_Period = Info->DropletPeriod) > 0"},
        {{&parent, {0, 0, 0}, 0.5f, 0.0f, nullptr}, false, "ERROR Info->DecalFileName"},
    };
    for (const Bad& b : bad) {
        CFXBloodDropper dropper;
        testing::internal::CaptureStderr();
        EXPECT_EQ(dropper.Create(b.null ? nullptr : &b.info), 1);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(b.message), std::string::npos) << b.message << "\n" << log;
        dropper.Destroy();
    }

    CFXBloodDropper dropper;
    TBloodDropperInfo info{&parent, {0, 0.5f, 0}, 0.5f, 0.0f, kDecal};
    ASSERT_EQ(dropper.Create(&info), 0);
    dropper.SetRate(-3.0f);
    g_FrameTime = 1.0f;
    dropper.Update();
    EXPECT_EQ(dropper.Dropped(), 0);
    dropper.SetRate(2.0f);
    dropper.Update();
    EXPECT_EQ(dropper.Dropped(), 4);
    EXPECT_FLOAT_EQ(dropper.Accumulator(), 0.0f);
    // From the hook (0.5 above the object) five units straight down.
    EXPECT_FLOAT_EQ(dropper.m_LastStart[1], 3.5f);
    EXPECT_FLOAT_EQ(dropper.m_LastEnd[0], 12.0f);
    EXPECT_FLOAT_EQ(dropper.m_LastEnd[1], -1.5f);
    EXPECT_FLOAT_EQ(dropper.m_LastEnd[2], 12.0f);
    EXPECT_EQ(g_pWorld->DecalPool(2).Cursor(), 4);
    // A remainder carries over: 0.3 s at rate 2 is 0.6 of work, one droplet and 0.1 kept.
    g_FrameTime = 0.3f;
    dropper.Update();
    EXPECT_EQ(dropper.Dropped(), 5);
    EXPECT_NEAR(dropper.Accumulator(), 0.1f, 1e-5f);
    dropper.Destroy();
}
