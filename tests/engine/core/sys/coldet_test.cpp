// The collision detector on the sample level: queries against a brute-force
// walk over every static triangle, the triangles handed to physics, material
// ids, the box sweep's mends, collision groups and triggers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "core/sys/collision/coldet.h"
#include "core/sys/gxutil.h"
#include "core/sys/materials/materials.h"
#include "core/sys/objects/object3d.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpuserdata.h"
#include "graphics/gpworld.h"
#include "graphics/gxengine.h"
#include "graphics/gxframe.h"
#include "graphics/gxtexture.h"
#include "scene_fixture.h"
#include "support/sample_data.h"

using ks_test::SceneTest;

namespace {

// Material ids the tests give the sample level's two surface textures.
const uint32_t kFloorId = 11, kWallId = 22;

// A static triangle as the brute-force walk sees it.
struct BruteTriangle {
    GxV3d v[3];
    uint32_t materialId;
};

// Every static triangle of a collision world, read straight from its sectors;
// material ids by texture name.
std::vector<BruteTriangle> AllTriangles(GpWorld* world) {
    struct Walk {
        GpWorld* world;
        std::vector<BruteTriangle> out;
    } walk{world, {}};
    GpWorldVisitLeaves(
        world,
        [](GpWorldLeaf* sector, void* data) {
            auto* w = static_cast<Walk*>(data);
            for (int i = 0; i < sector->triangleCount; ++i) {
                const GpGeomTriangle& t = sector->triangles[i];
                BruteTriangle b;
                for (int k = 0; k < 3; ++k) b.v[k] = sector->positions[t.v[k]];
                const GpMtl* m = GpMtlArrayGet(&w->world->materials, sector->materialBase + t.mtl);
                std::string name = m && m->texture ? m->texture->name : "";
                b.materialId = name == "panel01" ? kFloorId : name == "crate01" ? kWallId : 0;
                w->out.push_back(b);
            }
            return sector;
        },
        &walk);
    return walk.out;
}

// A deterministic generator of the test's own.
struct Rng {
    uint32_t state = 12345;
    float Unit() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
    float In(float lo, float hi) { return lo + (hi - lo) * Unit(); }
    void Point(float p[3]) {
        // The yard is 32 x 4 x 32; some points lie outside it.
        p[0] = In(-3, 35);
        p[1] = In(-1, 6);
        p[2] = In(-3, 35);
    }
};

GxV3d ToV(const float p[3]) { return {p[0], p[1], p[2]}; }

// The first hit of a brute-force walk: the smallest parameter and every material found within eps of it.
struct BruteHit {
    bool hit = false;
    float best = 0;
    std::vector<uint32_t> materials;
};

bool HasMaterial(const BruteHit& b, uint32_t id) {
    for (uint32_t m : b.materials)
        if (m == id) return true;
    return false;
}

template <class Test>
BruteHit Nearest(const std::vector<BruteTriangle>& tris, float eps, Test test) {
    BruteHit out;
    std::vector<std::pair<float, uint32_t>> hits;
    for (const BruteTriangle& t : tris) {
        float d;
        if (test(t, &d)) hits.push_back({d, t.materialId});
    }
    for (auto& h : hits)
        if (!out.hit || h.first < out.best) {
            out.hit = true;
            out.best = h.first;
        }
    for (auto& h : hits)
        if (h.first <= out.best + eps) out.materials.push_back(h.second);
    return out;
}

class ColDetTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        StartWorld();
        CMapTarget target;
        testing::internal::CaptureStderr();
        int32_t loaded = LoadMapFile("maps/testyard.map", &target);
        std::string out = testing::internal::GetCapturedStderr();
        ASSERT_EQ(loaded, 0) << out;
        ASSERT_NE(g_pColDet->World(), nullptr);
        ASSERT_EQ(AssignMaterID(kFloorId, "panel01"), 0);
        ASSERT_EQ(AssignMaterID(kWallId, "crate01"), 0);
        tris = AllTriangles(g_pColDet->World());
        ASSERT_GT(tris.size(), 600u);
    }
    std::vector<BruteTriangle> tris;
};

}  // namespace

TEST_F(ColDetTest, TenThousandSegmentsFindTheBruteForceFirstHitAndMaterial) {
    Rng rng;
    int hits = 0, floors = 0, walls = 0;
    for (int n = 0; n < 10000; ++n) {
        float a[3], b[3];
        rng.Point(a);
        rng.Point(b);
        TTraceResult r{};
        int32_t got = g_pColDet->Trace(a, b, TF_STATIC_WORLD | TF_MATERIAL_ID, &r);
        GxV3d s = ToV(a), d = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        BruteHit want = Nearest(tris, 1e-5f, [&](const BruteTriangle& t, float* param) {
            return GpCollisionLineTriangleTest(&s, &d, &t.v[0], &t.v[1], &t.v[2], param) && *param >= 0.0f;
        });
        ASSERT_EQ(got, want.hit ? 1 : 0) << "segment " << n;
        if (!got) continue;
        ++hits;
        float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        ASSERT_NEAR(r.distance, want.best * length, 1e-3f) << "segment " << n;
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(r.hitPoint[k], a[k] + want.best * (b[k] - a[k]), 1e-3f);
        ASSERT_TRUE(HasMaterial(want, r.materialId)) << "segment " << n << " material " << r.materialId;
        floors += r.materialId == kFloorId;
        walls += r.materialId == kWallId;
        ASSERT_EQ(r.hitEntity, nullptr);
        ASSERT_EQ(r.hitAtomic, nullptr);
    }
    // Both surfaces were met many times, and many segments missed.
    EXPECT_GT(floors, 1000);
    EXPECT_GT(walls, 1000);
    EXPECT_LT(hits, 10000);
}

TEST_F(ColDetTest, TenThousandSpheresFindTheBruteForceNearestPlaneAndMaterial) {
    Rng rng;
    int hits = 0;
    for (int n = 0; n < 10000; ++n) {
        float c[3];
        rng.Point(c);
        float radius = rng.In(0.05f, 3.0f);
        TTraceResult r{};
        int32_t got = g_pColDet->TestSphere(c, radius, TF_STATIC_WORLD | TF_MATERIAL_ID, &r);
        GxSphere sphere = {ToV(c), radius};
        BruteHit want = Nearest(tris, 1e-5f, [&](const BruteTriangle& t, float* dist) {
            GxV3d normal;
            if (!GpCollisionSphereTriangleTest(&sphere, &t.v[0], &t.v[1], &t.v[2], &normal, dist)) return false;
            *dist /= radius;
            return *dist >= 0.0f;
        });
        ASSERT_EQ(got, want.hit ? 1 : 0) << "sphere " << n;
        if (!got) continue;
        ++hits;
        ASSERT_NEAR(r.distance, want.best * radius, 1e-3f) << "sphere " << n;
        ASSERT_TRUE(HasMaterial(want, r.materialId)) << "sphere " << n;
    }
    EXPECT_GT(hits, 1000);
}

TEST_F(ColDetTest, TenThousandSweptBoxesStopWhereTheBruteForceBoxFirstTouches) {
    Rng rng;
    int hits = 0;
    for (int n = 0; n < 10000; ++n) {
        float a[3], b[3], size[3];
        rng.Point(a);
        for (int k = 0; k < 3; ++k) {
            b[k] = a[k] + rng.In(-4, 4);
            size[k] = rng.In(0.2f, 2.0f);
        }
        TTraceResult r{};
        int32_t got = g_pColDet->SweepBox(a, b, size, TF_STATIC_WORLD, &r);
        // Positions as the sweep takes them: steps of at most one box size, both ends included.
        float most = 0;
        for (int k = 0; k < 3; ++k) most = std::fmax(most, std::fabs((b[k] - a[k]) / size[k]));
        int count = static_cast<int>(most) + 1;
        int first = -1;
        for (int i = 0; i <= count && first < 0; ++i) {
            GxV3d c = {a[0] + (b[0] - a[0]) * i / count, a[1] + (b[1] - a[1]) * i / count,
                       a[2] + (b[2] - a[2]) * i / count};
            GxBoundBox box = {{c.x + size[0] / 2, c.y + size[1] / 2, c.z + size[2] / 2},
                              {c.x - size[0] / 2, c.y - size[1] / 2, c.z - size[2] / 2}};
            for (const BruteTriangle& t : tris)
                if (GpCollisionBoxTriangleTest(&box, &t.v[0], &t.v[1], &t.v[2])) {
                    first = i;
                    break;
                }
        }
        ASSERT_EQ(got, first >= 0 ? 1 : 0) << "box " << n;
        if (!got) continue;
        ++hits;
        // The reported point is the centre of the last free position.
        int free = first > 0 ? first - 1 : 0;
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(r.hitPoint[k], a[k] + (b[k] - a[k]) * free / count, 1e-3f) << "box " << n;
    }
    EXPECT_GT(hits, 1000);
}

TEST_F(ColDetTest, PhysicsSeesEveryStaticTriangleWithItsMaterialId) {
    struct Seen {
        std::vector<TColWorldTriangle> all;
    } seen;
    int32_t n = g_pColDet->ForAllTriangles(
        [](const TColWorldTriangle& t, void* data) { static_cast<Seen*>(data)->all.push_back(t); }, &seen);
    ASSERT_EQ(n, static_cast<int32_t>(tris.size()));
    ASSERT_EQ(seen.all.size(), tris.size());
    for (size_t i = 0; i < tris.size(); ++i) {
        EXPECT_EQ(seen.all[i].materialId, tris[i].materialId);
        EXPECT_FLOAT_EQ(seen.all[i].v[2][1], tris[i].v[2].y);
    }
    // The floor of the yard: 16 x 16 tiles of two triangles, every one in a box over the whole floor.
    TColTriangles box;
    const float lower[3] = {-1, -0.5f, -1}, upper[3] = {33, 0.5f, 33};
    g_pColDet->GetTrianglesInBox(lower, upper, &box);
    ASSERT_GE(box.numTriangles, 512u);
    ASSERT_EQ(box.numVertices, 3 * box.numTriangles);
    int floorTris = 0;
    for (uint32_t t = 0; t < box.numTriangles; ++t) {
        EXPECT_EQ(box.indices[4 * t], 3 * t);
        EXPECT_EQ(box.indices[4 * t + 2], 3 * t + 2);
        bool flat = true;
        for (int k = 0; k < 3; ++k) flat = flat && box.vertices[3 * (3 * t + k) + 1] == 0.0f;
        if (flat) {
            ++floorTris;
            EXPECT_EQ(box.indices[4 * t + 3], kFloorId);
        }
    }
    // Far more than the 3,413 the old fixed arrays took: the whole level, several times over, still fits.
    EXPECT_GE(floorTris, 512);
    const float bigLower[3] = {-100, -100, -100}, bigUpper[3] = {100, 100, 100};
    g_pColDet->GetTrianglesInBox(bigLower, bigUpper, &box);
    EXPECT_EQ(box.numTriangles, tris.size());
    const float emptyLower[3] = {100, 100, 100}, emptyUpper[3] = {101, 101, 101};
    g_pColDet->GetTrianglesInBox(emptyLower, emptyUpper, &box);
    EXPECT_EQ(box.numTriangles, 0u);
    EXPECT_EQ(box.vertices, nullptr);
}

TEST_F(SceneTest, TheSampleMaterialsFileGivesTheLevelsSurfacesTheirIds) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    StartWorld();
    testing::internal::CaptureStderr();
    int32_t materials = LoadGameMaterials();
    CMapTarget target;
    int32_t loaded = LoadMapFile("maps/sample.map", &target);
    std::string out = testing::internal::GetCapturedStderr();
    ASSERT_EQ(materials, 0) << out;
    ASSERT_EQ(loaded, 0) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    // The 25 blocks of materials.c, in file order; the last four are the people's flesh.
    ASSERT_EQ(g_Materials.Count(), 25);
    EXPECT_STREQ(g_Materials.FindById(66)->Name(), "flesh");
    EXPECT_STREQ(g_Materials.FindById(1)->Name(), "concrete");
    EXPECT_STREQ(g_Materials.FindById(3)->Name(), "brick");
    EXPECT_STREQ(g_Materials.FindById(10)->Name(), "concrete_wall");
    EXPECT_EQ(g_ColInfoHuman.count, 13);
    EXPECT_STREQ(g_ColInfoHuman.entries[4].name, "objects/ci/human_head.gxs");
    EXPECT_EQ(g_ColInfoDog.count, 8);

    // Down onto the yard's concrete, across onto the brick wall at x = 0, into the loading ramp's concrete side
    // at x = 27, down onto its slope, onto a wooden crate and a barrel: through both collision worlds.
    struct Case {
        float from[3], to[3];
        uint32_t id;
    };
    const Case cases[] = {{{5, 3, 5}, {5, -1, 5}, 1},           {{5, 2, 5}, {-5, 2, 5}, 3},
                          {{26, 0.2f, 16}, {30, 0.2f, 16}, 10}, {{29, 5, 16}, {29, 0, 16}, 1},
                          {{14, 3, 14.5f}, {14, 0, 14.5f}, 2},  {{29.3f, 3, 6.2f}, {29.3f, 0, 6.2f}, 7}};
    for (CColDet* colDet : {g_pColDet, g_pColDetShot})
        for (const Case& c : cases) {
            TTraceResult r{};
            ASSERT_EQ(colDet->Trace(c.from, c.to, TF_STATIC_WORLD | TF_MATERIAL_ID, &r), 1);
            EXPECT_EQ(r.materialId, c.id) << c.from[0] << " " << c.from[1];
        }
    EXPECT_EQ(FindMaterialIdByTexture(FindTextureByMaterialId(2)), 2u);
    // Two textures carry id 1 (the concrete and the paving); the lookup gives one of them.
    const std::string concrete = FindTextureByMaterialId(1)->name;
    EXPECT_TRUE(concrete == "concrete01" || concrete == "paving01") << concrete;

    // A map load clears the table; the next attach fills it again.
    g_pWorld->UnloadMap();
    EXPECT_EQ(FindTextureByMaterialId(1), nullptr);
    ReleaseGameMaterials();
    EXPECT_EQ(g_Materials.Count(), 0);
}

namespace {

// An entity as the collision code sees one: anything its 3D object names as owner.
struct TestEntity {
    int type;
};

// Crates with collision data of their own (the sample crate: a unit cube
// standing on its origin), placed in the movement collision world.
class ColObjectTest : public ColDetTest {
protected:
    void SetUp() override {
        ColDetTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        std::ifstream in("data/models/crate.clump", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        // The file system sends names holding ".c" to the pack: the copy gets another name.
        // One name per process: CTest runs these tests side by side.
        colName = "coldet_test_crate_" + std::to_string(getpid()) + ".dat";
        FILE* f = std::fopen((dataRoot + colName).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    void TearDown() override {
        // Destroying an object takes it out of the collision instances.
        crates.clear();
        // A set-up that stopped early (no data, a missing file) made no collision worlds and no copy.
        if (g_pColDet && g_pColDetShot)
            for (int32_t g : {TF_GROUP_1, TF_GROUP_2, TF_GROUP_3, TF_GROUP_4}) {
                EXPECT_TRUE(g_pColDet->GroupList(g).empty());
                EXPECT_TRUE(g_pColDetShot->GroupList(g).empty());
            }
        if (!colName.empty()) std::remove((dataRoot + colName).c_str());
        ColDetTest::TearDown();
    }
    // A crate at x, z in group, owned by entity; registered with the movement world.
    C3dObject* Crate(float x, float z, int32_t group, TestEntity* entity) {
        crates.push_back(std::make_unique<C3dObject>());
        C3dObject* c = crates.back().get();
        c->owner = entity;
        // The crate is its own visual (the object's frame) and its own collision data.
        EXPECT_EQ(c->Load(colName.c_str()), 1);
        EXPECT_EQ(c->LoadColData(colName.c_str(), 1), 1);
        const float pos[3] = {x, 0, z};
        c->SetPosition(pos);
        c->SetInWorld(1);
        // Loading registered the collision clump; the group joins both instances' lists.
        EXPECT_EQ(GpClumpWorld(c->GetColData(1)), g_pColDet->World());
        EXPECT_EQ(c->SetColGroup(group), 0);
        EXPECT_EQ(g_pColDet->GroupList(group).back(), c);
        EXPECT_EQ(g_pColDetShot->GroupList(group).back(), c);
        return c;
    }
    std::string colName;
    std::vector<std::unique_ptr<C3dObject>> crates;
};

// Is every atomic of the object's movement collision clump switched on for queries?
bool CollisionOn(C3dObject* c) {
    bool on = true;
    GpClumpForAllAtomics(
        c->GetColData(1),
        [](GpAtomic* a, void* data) {
            *static_cast<bool*>(data) = *static_cast<bool*>(data) && (a->head.object.flags & gpATOMICCOLLISIONTEST);
            return a;
        },
        &on);
    return on;
}

}  // namespace

TEST_F(ColObjectTest, GroupsSwitchedOffAreIgnoredAndTheQueryingEntityNeverHitsItself) {
    TestEntity a{1}, b{2};
    C3dObject* crateA = Crate(10, 10, TF_GROUP_1, &a);
    C3dObject* crateB = Crate(14, 10, TF_GROUP_2, &b);
    const float from[3] = {5, 0.5f, 10}, to[3] = {20, 0.5f, 10};
    struct Case {
        uint32_t mask;
        void* self;
        int32_t hit;
        void* entity;
        float x;  // of the hit point
    };
    const Case cases[] = {
        {TF_STATIC_WORLD, nullptr, 0, nullptr, 0},                     // nothing static on the way
        {TF_GROUP_1 | TF_MATERIAL_ID, nullptr, 1, &a, 9.5f},           // the first crate's face
        {TF_GROUP_2 | TF_MATERIAL_ID, nullptr, 1, &b, 13.5f},          // group 0x200 is off now
        {TF_GROUP_1 | TF_GROUP_2 | TF_MATERIAL_ID, &a, 1, &b, 13.5f},  // a asks: its own crate is skipped
    };
    for (const Case& c : cases) {
        TTraceResult r{};
        r.queryEntity = c.self;
        ASSERT_EQ(g_pColDet->Trace(from, to, c.mask, &r), c.hit) << std::hex << c.mask;
        EXPECT_EQ(g_pColDet->ActiveGroups(), c.mask & TF_GROUPS);
        if (!c.hit) continue;
        EXPECT_EQ(r.hitEntity, c.entity) << std::hex << c.mask;
        EXPECT_NEAR(r.hitPoint[0], c.x, 1e-4f);
        EXPECT_NEAR(r.distance, c.x - 5, 1e-4f);
        EXPECT_NEAR(r.normal[0], -1.0f, 1e-4f) << "the face looks back at the segment";
        EXPECT_NE(r.hitAtomic, nullptr);
        EXPECT_EQ(FindObjectByCollisionData(r.hitAtomic), c.entity);
        EXPECT_EQ(r.materialId, kWallId) << "the crate's texture is crate01";
    }
    EXPECT_TRUE(CollisionOn(crateA)) << "the querying crate is on again: its group is active";
    EXPECT_TRUE(CollisionOn(crateB));
    // A query of another group switches both off and finds nothing.
    TTraceResult none{};
    EXPECT_EQ(g_pColDet->Trace(from, to, TF_GROUP_3, &none), 0);
    EXPECT_FALSE(CollisionOn(crateA));
    EXPECT_FALSE(CollisionOn(crateB));

    // Switching groups: 0xC00 then 0x300 turns 0x200 on and 0x400, 0x800 off.
    g_pColDet->SetActiveGroups(TF_GROUP_2 | TF_GROUP_3);
    EXPECT_FALSE(CollisionOn(crateA));
    EXPECT_TRUE(CollisionOn(crateB));
    g_pColDet->SetActiveGroups(TF_GROUP_1 | TF_STATIC_WORLD);
    EXPECT_EQ(g_pColDet->ActiveGroups(), static_cast<uint32_t>(TF_GROUP_1));
    EXPECT_TRUE(CollisionOn(crateA));
    EXPECT_FALSE(CollisionOn(crateB));

    // Excluding brackets a caller's own traces.
    g_pColDet->ExcludeObject(crateA);
    TTraceResult r{};
    EXPECT_EQ(g_pColDet->Trace(from, to, TF_GROUP_1, &r), 0);
    g_pColDet->IncludeObject(crateA);
    EXPECT_EQ(g_pColDet->Trace(from, to, TF_GROUP_1, &r), 1);

    // Any hit: stops at the crate and names its owner only.
    TTraceResult any{};
    any.hitPoint[0] = 77;
    EXPECT_EQ(g_pColDet->Trace(from, to, TF_GROUP_1 | TF_ANY_HIT, &any), 1);
    EXPECT_EQ(any.hitEntity, &a);
    EXPECT_EQ(any.hitPoint[0], 77.0f);

    // A sphere touching the crate's top, a box swept into its side.
    const float centre[3] = {10, 1.2f, 10};
    TTraceResult s{};
    EXPECT_EQ(g_pColDet->TestSphere(centre, 0.5f, TF_GROUP_1, &s), 1);
    EXPECT_EQ(s.hitEntity, &a);
    EXPECT_NEAR(s.distance, 0.2f, 1e-4f);
    EXPECT_NEAR(s.normal[1], 1.0f, 1e-4f);
    const float boxFrom[3] = {5, 0.5f, 10}, boxTo[3] = {9, 0.5f, 10}, size[3] = {0.4f, 0.4f, 0.4f};
    TTraceResult sw{};
    EXPECT_EQ(g_pColDet->SweepBox(boxFrom, boxTo, size, TF_GROUP_1, &sw), 1) << "the crate's sphere reaches out";
    EXPECT_EQ(sw.hitEntity, &a);
}

// Switching an object's collision to what it is already flags no frame (a
// sync would tie its whole hierarchy again); a change does. A character's
// own traces switch its collision off every time: with its group inactive
// they leave its frames alone.
TEST_F(ColObjectTest, SwitchingCollisionToWhatItIsFlagsNoFrame) {
    TestEntity a{1};
    C3dObject* crate = Crate(10, 10, TF_GROUP_1, &a);
    auto dirty = [] { return !GxLinkEmpty(&GxEngineInstance->dirtyFrames); };
    GxFrameSyncAll();
    ASSERT_FALSE(CollisionOn(crate));  // its group is not active yet
    crate->SetCollisionEnabled(0, 1);
    EXPECT_FALSE(dirty()) << "off when off";
    crate->SetCollisionEnabled(1, 1);
    EXPECT_TRUE(dirty()) << "on when off";
    EXPECT_TRUE(CollisionOn(crate));
    GxFrameSyncAll();
    crate->SetCollisionEnabled(1, 1);
    EXPECT_FALSE(dirty()) << "on when on";
    crate->SetCollisionEnabled(0, 1);
    EXPECT_TRUE(dirty()) << "off when on";
    GxFrameSyncAll();

    // The crate's owner asks, its group inactive: its collision stays off, and
    // a query of its own group afterwards, which switches it on, meets it
    // (its ties were made while it was off).
    const float from[3] = {5, 0.5f, 10}, to[3] = {20, 0.5f, 10};
    TTraceResult r{};
    r.queryEntity = &a;
    EXPECT_EQ(g_pColDet->Trace(from, to, TF_STATIC_WORLD | TF_GROUP_2 | TF_ANY_HIT, &r), 0);
    EXPECT_FALSE(CollisionOn(crate));
    TTraceResult hit{};
    EXPECT_EQ(g_pColDet->Trace(from, to, TF_GROUP_1, &hit), 1);
    EXPECT_EQ(hit.hitEntity, &a);
}

TEST_F(ColObjectTest, GroupListsTakeObjectsAsOftenAsAddedAndRefuseWrongGroups) {
    TestEntity a{1};
    C3dObject* crate = Crate(10, 10, TF_GROUP_2, &a);
    EXPECT_EQ(g_pColDet->AddToColGroup(crate, TF_GROUP_2), 1);
    EXPECT_EQ(g_pColDet->GroupList(TF_GROUP_2).size(), 2u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(g_pColDet->AddToColGroup(crate, TF_STATIC_WORLD), 0);
    EXPECT_EQ(g_pColDet->AddToColGroup(crate, 0x300), 0);
    EXPECT_EQ(g_pColDet->AddToColGroup(nullptr, TF_GROUP_1), 0);
    EXPECT_EQ(g_pColDet->RemoveFromColGroup(crate, TF_STATIC_WORLD), 0);
    EXPECT_EQ(g_pColDet->RemoveFromColGroup(crate, 7), 0);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR : CColDet::AddToColGroup: TF_STATIC_WORLD - wrong collision group for object"),
              std::string::npos);
    EXPECT_NE(out.find("ERROR : CColDet::AddToColGroup: wrong collision group ID "), std::string::npos);
    EXPECT_NE(out.find("ERROR Object"), std::string::npos);
    EXPECT_NE(out.find("ERROR : CColDet::RemoveFromColGroup: wrong collision group ID "), std::string::npos);
    EXPECT_EQ(g_pColDet->RemoveFromColGroup(crate, TF_GROUP_2), 1);
    EXPECT_TRUE(g_pColDet->GroupList(TF_GROUP_2).empty()) << "one removal takes every entry";
    // Group 0 only switches collision off.
    g_pColDet->SetActiveGroups(TF_GROUP_2);
    crate->SetCollisionEnabled(1, 1);
    EXPECT_EQ(g_pColDet->AddToColGroup(crate, 0), 1);
    EXPECT_FALSE(CollisionOn(crate));
    for (int32_t g : {TF_GROUP_1, TF_GROUP_2, TF_GROUP_3, TF_GROUP_4}) EXPECT_TRUE(g_pColDet->GroupList(g).empty());
    // Added to an active group it is switched on at once.
    EXPECT_EQ(g_pColDet->AddToColGroup(crate, TF_GROUP_2), 1);
    EXPECT_TRUE(CollisionOn(crate));
}

TEST_F(ColDetTest, QueryOptionsOnTheStaticWorld) {
    // A trace of no length answers nothing and leaves the result alone.
    const float p[3] = {5, 2, 5};
    TTraceResult untouched{};
    untouched.distance = 42;
    EXPECT_EQ(g_pColDet->Trace(p, p, TF_STATIC_WORLD, &untouched), 0);
    EXPECT_EQ(untouched.distance, 42.0f);

    // Any hit on the static world: hit entity null, point and distance as the caller left them.
    const float up[3] = {5, 3, 5}, down[3] = {5, -1, 5};
    TTraceResult any{};
    any.hitEntity = &any;
    any.distance = 9;
    EXPECT_EQ(g_pColDet->Trace(up, down, TF_STATIC_WORLD | TF_GROUP_1 | TF_ANY_HIT, &any), 1);
    EXPECT_EQ(any.hitEntity, nullptr);
    EXPECT_EQ(any.distance, 9.0f);

    // The wall at x = 0 faces into the yard: seen from behind it is not hit.
    const float in[3] = {5, 2, 5}, out[3] = {-5, 2, 5};
    TTraceResult back{};
    back.direction[0] = 1;
    EXPECT_EQ(g_pColDet->Trace(in, out, TF_STATIC_WORLD | TF_BACKFACE, &back), 0);
    back.direction[0] = -1;
    EXPECT_EQ(g_pColDet->Trace(in, out, TF_STATIC_WORLD | TF_BACKFACE | TF_TRIANGLE, &back), 1);
    EXPECT_NEAR(back.hitPoint[0], 0.0f, 1e-5f);
    EXPECT_NEAR(back.normal[0], 1.0f, 1e-5f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(back.triangle[k][0], 0.0f) << "the wall's corners";

    // True sphere distances: above the floor, and beside the wall's top edge (nearest point on the edge).
    struct Case {
        float centre[3], radius, distance, normal[3];
    };
    const float r2 = std::sqrt(0.5f);
    const Case cases[] = {
        {{5, 0.3f, 5}, 0.5f, 0.3f, {0, 1, 0}},
        {{0.3f, 4.3f, 5}, 1.0f, std::sqrt(0.18f), {r2, r2, 0}},
    };
    for (const Case& c : cases) {
        TTraceResult r{};
        for (int k = 0; k < 3; ++k) r.sphereCentre[k] = c.centre[k];
        r.sphereRadius = c.radius;
        ASSERT_EQ(g_pColDet->TestSphere(c.centre, c.radius, TF_STATIC_WORLD | TF_SPHERE_DISTANCE | TF_MATERIAL_ID, &r),
                  1);
        EXPECT_NEAR(r.distance, c.distance, 1e-4f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(r.normal[k], c.normal[k], 1e-4f);
            EXPECT_NEAR(r.hitPoint[k], c.centre[k] - c.normal[k] * c.distance, 1e-4f);
        }
    }
}

TEST_F(ColDetTest, BoxSweepsOfSizeZeroStepSafelyAndReportTheLastFreePosition) {
    struct Case {
        const char* name;
        float from[3], to[3], size[3];
        int32_t hit;
        float point[3];
    };
    const Case cases[] = {
        // A cube falling 4 units onto the floor in steps of 0.8 (five steps): centres 3, 2.2, 1.4, 0.6 are free,
        // the one at -0.2 touches.
        {"cube", {5, 3, 5}, {5, -1, 5}, {1, 1, 1}, 1, {5, 0.6f, 5}},
        // Within one box size: two positions, start and end, and the start is free.
        {"short", {5, 3, 5}, {5, 2.5f, 5}, {1, 1, 1}, 0, {0, 0, 0}},
        // A flat box (no height) falling: each position covers its stretch of the fall; it stops above the floor.
        {"flat", {5, 3, 5}, {5, -1, 5}, {1, 0, 1}, 1, {5, 0.6f, 5}},
        // No extent at all: a segment onto the floor.
        {"point", {5, 3, 5}, {5, -1, 5}, {0, 0, 0}, 1, {5, 0, 5}},
        // Blocked at its start: the start is reported.
        {"blocked", {5, 0.2f, 5}, {8, 0.2f, 5}, {1, 1, 1}, 1, {5, 0.2f, 5}},
    };
    for (const Case& c : cases) {
        TTraceResult r{};
        ASSERT_EQ(g_pColDet->SweepBox(c.from, c.to, c.size, TF_STATIC_WORLD, &r), c.hit) << c.name;
        if (!c.hit) continue;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.hitPoint[k], c.point[k], 1e-4f) << c.name;
        float dx = c.point[0] - c.from[0], dy = c.point[1] - c.from[1], dz = c.point[2] - c.from[2];
        EXPECT_NEAR(r.distance, std::sqrt(dx * dx + dy * dy + dz * dz), 1e-4f) << c.name;
    }
}

TEST_F(ColDetTest, ABodyEnteringStayingInAndLeavingATriggerIsReportedOnceEach) {
    // Trigger 7: two boxes (two atomics of the same id); trigger 3 overlaps the first.
    CTrigger* seven = g_pColDet->m_Triggers.GetTrigger(7, 1);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(g_pColDet->m_Triggers.GetTrigger(7, 0), seven);
    EXPECT_EQ(g_pColDet->m_Triggers.GetTrigger(5, 0), nullptr);
    seven->m_Boxes.push_back({{10.5f, 1, 10.5f}, {9.5f, 0, 9.5f}});
    seven->m_Boxes.push_back({{20.5f, 1, 10.5f}, {19.5f, 0, 9.5f}});
    CTrigger* three = g_pColDet->m_Triggers.GetTrigger(3, 1);
    three->m_Boxes.push_back({{11, 1, 11}, {10, 0, 9}});

    TestEntity body{1};
    CWorldObject object;
    object.owner = &body;
    ColRememberEntity(&object);
    // Walking along x at z = 10 through both boxes of trigger 7.
    int enters = 0, leaves = 0, stays = 0;
    bool inside = false;
    for (int step = 0; step <= 160; ++step) {
        const float pos[3] = {6.0f + 0.1f * step, 0.5f, 10};
        object.SetPosition(pos);
        uint16_t ids[4];
        int32_t n = g_pColDet->GetTouchedTriggers(&body, ids, 4);
        bool now = false;
        for (int i = 0; i < n; ++i) now = now || ids[i] == 7;
        if (now && !inside) ++enters;
        if (!now && inside) ++leaves;
        if (now && inside) ++stays;
        inside = now;
    }
    EXPECT_EQ(enters, 2) << "once into each box";
    EXPECT_EQ(leaves, 2);
    EXPECT_GT(stays, 20);

    // The sphere of radius 0.5 reaches 0.4 outside a box, not 0.6; ids come out ascending, as many as asked.
    struct Case {
        float x;
        int32_t capacity, count;
        uint16_t first;
    };
    const Case cases[] = {{9.1f, 4, 1, 7}, {8.9f, 4, 0, 0}, {10.2f, 4, 2, 3}, {10.2f, 1, 1, 3}, {10.2f, 0, 0, 0}};
    for (const Case& c : cases) {
        const float pos[3] = {c.x, 0.5f, 10};
        object.SetPosition(pos);
        uint16_t ids[4] = {};
        ASSERT_EQ(g_pColDet->GetTouchedTriggers(&body, ids, c.capacity), c.count) << c.x << " " << c.capacity;
        if (c.count) {
            EXPECT_EQ(ids[0], c.first);
        }
    }
    EXPECT_EQ(g_pColDet->GetTouchedTriggers(nullptr, nullptr, 4), 0);
}

TEST_F(ColObjectTest, TriggerClumpsBecomeBoxesUnderTheirDecimalIdsAndNeverCollide) {
    // Two crates named as trigger 10 ("010" is ten, not octal eight), moved to x = 10 and x = 20.
    GpClump* clumps[2];
    const char* names[2] = {"trigger010", "door 10"};
    for (int i = 0; i < 2; ++i) {
        clumps[i] = LoadClump(colName.c_str());
        ASSERT_NE(clumps[i], nullptr);
        const GxV3d at = {10.0f + 10 * i, 0, 10};
        GxFrameTranslate(GpClumpGetFrame(clumps[i]), &at, gxCOMBINEREPLACE);
        GpClumpForAllAtomics(
            clumps[i],
            [](GpAtomic* a, void* name) {
                GpUserDataTable* table = GpUserDataTableOf(gpUSERDATAGEOMETRY, a->geometry);
                int32_t k = GpUserDataTableAddArray(table, "name", gpSTRINGUSERDATA, 1);
                GpUserDataArraySetString(&table->arrays[k], 0, static_cast<const char*>(name));
                return a;
            },
            const_cast<char*>(names[i]));
        ASSERT_EQ(g_pColDet->CreateTriggers(clumps[i]), 1);
        EXPECT_EQ(GpClumpWorld(clumps[i]), g_pColDet->World());
    }
    ASSERT_EQ(g_pColDet->m_Triggers.m_Map.size(), 1u);
    CTrigger* ten = g_pColDet->m_Triggers.GetTrigger(10, 0);
    ASSERT_NE(ten, nullptr);
    ASSERT_EQ(ten->m_Boxes.size(), 2u);
    EXPECT_FLOAT_EQ(ten->m_Boxes[1].inf.x, 19.5f) << "boxes are in world space";
    EXPECT_FLOAT_EQ(ten->m_Boxes[1].sup.y, 1.0f);
    GpClumpForAllAtomics(
        clumps[0],
        [](GpAtomic* a, void*) {
            EXPECT_EQ(a->head.object.flags, static_cast<uint32_t>(gpATOMICRENDER));
            return a;
        },
        nullptr);
    // Queries of every group pass straight through the trigger crates.
    const float from[3] = {5, 0.5f, 10}, to[3] = {25, 0.5f, 10};
    TTraceResult r{};
    EXPECT_EQ(g_pColDet->Trace(from, to, TF_GROUPS, &r), 0);

    // The level's unload destroys the trigger clumps with the collision world (LSan watches).
    g_pColDet->Destroy();
    EXPECT_TRUE(g_pColDet->m_Triggers.m_Map.empty());
}

TEST_F(ColObjectTest, HitPartsAreAskedOnlyOfEntitiesWithParts) {
    TestEntity low{0x10}, high{0x1000};
    Crate(10, 10, TF_GROUP_1, &low);
    Crate(10, 14, TF_GROUP_1, &high);
    const TColEntityAccess access = {[](void* e) { return static_cast<TestEntity*>(e)->type; }, nullptr};
    SetColEntityAccess(&access);
    struct Case {
        float z;
        TestEntity* entity;
        int32_t part;
    };
    // The crate has no collision parts: an entity with parts gets -100, one below 0x1000 keeps the caller's 0.
    const Case cases[] = {{10, &low, 0}, {14, &high, kColNoPart}};
    for (const Case& c : cases) {
        const float from[3] = {5, 0.5f, c.z}, to[3] = {20, 0.5f, c.z};
        TTraceResult r{};
        ASSERT_EQ(g_pColDet->Trace(from, to, TF_GROUP_1 | TF_HIT_PART, &r), 1);
        EXPECT_EQ(r.hitEntity, c.entity);
        EXPECT_EQ(r.hitPart, c.part);
    }
    SetColEntityAccess(nullptr);
}

namespace {

// A world of two triangles on the same plane x = 0 facing +x, one of each sample texture, read back from memory.
GpWorld* TwinTriangleWorld() {
    const GxV3d pos[6] = {{0, 0, 0}, {0, 0, 2}, {0, 2, 0}, {0, 0, 0}, {0, 0, 2}, {0, 2, 0}};
    const GpTexCoords uv[6] = {};
    const GpGeomTriangle tris[2] = {{{0, 2, 1}, 0}, {{3, 5, 4}, 1}};
    return ks_test::WorldFromDescription(pos, 6, uv, tris, 2, 64);
}

}  // namespace

TEST_F(ColDetTest, OfTwoTrianglesAtTheSameDistanceTheOneReportedLastWins) {
    GpWorld* twins = TwinTriangleWorld();
    ASSERT_NE(twins, nullptr);
    ASSERT_NE(GpCollisionWorldBuildData(twins, nullptr), nullptr);
    // The order the collision walk reports them in.
    GpCollisionProbe probe{};
    probe.type = gpCOLLPROBELINE;
    probe.line = {{1, 0.5f, 0.5f}, {-1, 0.5f, 0.5f}};
    std::vector<uint32_t> order;
    struct Seen {
        GpWorld* world;
        std::vector<uint32_t>* order;
    } seen{twins, &order};
    GpCollisionWorldForAllHits(
        twins, &probe,
        [](GpCollisionProbe*, GpWorldLeaf* sector, GpCollisionTriangleHit* hit, float, void* data) {
            auto* s = static_cast<Seen*>(data);
            const GpMtl* m =
                GpMtlArrayGet(&s->world->materials, sector->materialBase + sector->triangles[hit->index].mtl);
            s->order->push_back(FindMaterialIdByTexture(m->texture));
            return hit;
        },
        &seen);
    ASSERT_EQ(order.size(), 2u);
    ASSERT_NE(order[0], order[1]);

    // The movement instance on the twin world for this query.
    GpWorld* level = g_pColDet->m_World;
    g_pColDet->m_World = twins;
    TTraceResult r{};
    const float from[3] = {1, 0.5f, 0.5f}, to[3] = {-1, 0.5f, 0.5f};
    EXPECT_EQ(g_pColDet->Trace(from, to, TF_STATIC_WORLD | TF_MATERIAL_ID, &r), 1);
    g_pColDet->m_World = level;
    GpWorldDispose(twins);
    EXPECT_NEAR(r.distance, 1.0f, 1e-5f);
    EXPECT_EQ(r.materialId, order[1]);
}

namespace {

// Every material of the world whose texture has the name.
std::vector<GpMtl*> MaterialsWithTexture(GpWorld* world, const char* name) {
    std::vector<GpMtl*> out;
    for (int32_t i = 0; i < world->materials.count; ++i) {
        GpMtl* m = GpMtlArrayGet(&world->materials, i);
        if (m && m->texture && std::string(m->texture->name) == name) out.push_back(m);
    }
    return out;
}

}  // namespace

TEST_F(ColDetTest, MaterialIdsFollowTheTextureTableAndTheMaterialsAtOnce) {
    ASSERT_EQ(g_pColDet->FlatIndex().World(), g_pColDet->World());
    GpWorld* world = g_pColDet->World();
    const std::vector<GpMtl*> floors = MaterialsWithTexture(world, "panel01");
    const std::vector<GpMtl*> walls = MaterialsWithTexture(world, "crate01");
    ASSERT_FALSE(floors.empty());
    ASSERT_FALSE(walls.empty());
    GxTexture* floorTexture = floors[0]->texture;
    GxTexture* wallTexture = walls[0]->texture;
    // Kept alive while the floor's materials take other textures.
    GxTextureAddRef(floorTexture);

    // A segment down onto the floor, one across onto the wall at x = 0, a sphere resting on the floor: each asked
    // twice after every change, so an answer remembered from before the change would show.
    const float down[2][3] = {{5, 3, 5}, {5, -1, 5}}, across[2][3] = {{5, 2, 5}, {-5, 2, 5}};
    const float centre[3] = {7, 0.3f, 9};
    auto ids = [&](uint32_t* floor, uint32_t* wall, uint32_t* sphere) {
        uint32_t got[3][2];
        for (int n = 0; n < 2; ++n) {
            TTraceResult r{};
            r.materialId = 99;
            EXPECT_EQ(g_pColDet->Trace(down[0], down[1], TF_STATIC_WORLD | TF_MATERIAL_ID, &r), 1);
            got[0][n] = r.materialId;
            r.materialId = 99;
            EXPECT_EQ(g_pColDet->Trace(across[0], across[1], TF_STATIC_WORLD | TF_MATERIAL_ID, &r), 1);
            got[1][n] = r.materialId;
            r.materialId = 99;
            EXPECT_EQ(g_pColDet->TestSphere(centre, 0.5f, TF_STATIC_WORLD | TF_MATERIAL_ID, &r), 1);
            got[2][n] = r.materialId;
        }
        EXPECT_EQ(got[0][0], got[0][1]);
        EXPECT_EQ(got[1][0], got[1][1]);
        EXPECT_EQ(got[2][0], got[2][1]);
        *floor = got[0][1];
        *wall = got[1][1];
        *sphere = got[2][1];
    };
    auto setFloorTexture = [&](GxTexture* texture) {
        for (GpMtl* m : floors) GpMtlSetTexture(m, texture);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        uint32_t floor, wall;  // the sphere lies on the floor
    };
    const Step steps[] = {
        {"as loaded", [] {}, kFloorId, kWallId},
        {"tables cleared", [] { ClearColDetTables(); }, 0, 0},
        {"floor texture given a new id", [] { ASSERT_EQ(AssignMaterID(33, "panel01"), 0); }, 33, 0},
        {"a texture keeps its first id", [] { ASSERT_EQ(AssignMaterID(44, "panel01"), 0); }, 33, 0},
        {"wall texture given its id again", [] { ASSERT_EQ(AssignMaterID(kWallId, "crate01"), 0); }, 33, kWallId},
        {"floor materials take the wall's texture", [&] { setFloorTexture(wallTexture); }, kWallId, kWallId},
        {"floor materials lose their texture", [&] { setFloorTexture(nullptr); }, 0, kWallId},
        {"floor materials take their texture back", [&] { setFloorTexture(floorTexture); }, 33, kWallId},
        {"tables cleared again", [] { ClearColDetTables(); }, 0, 0},
    };
    for (const Step& step : steps) {
        step.change();
        uint32_t floor = 0, wall = 0, sphere = 0;
        ids(&floor, &wall, &sphere);
        EXPECT_EQ(floor, step.floor) << step.what;
        EXPECT_EQ(wall, step.wall) << step.what;
        EXPECT_EQ(sphere, step.floor) << step.what;
        // The sector walk gives the same ids.
        g_pColDet->SetFlatWalk(0);
        uint32_t walkFloor = 0, walkWall = 0, walkSphere = 0;
        ids(&walkFloor, &walkWall, &walkSphere);
        g_pColDet->SetFlatWalk(1);
        EXPECT_EQ(walkFloor, step.floor) << step.what;
        EXPECT_EQ(walkWall, step.wall) << step.what;
        EXPECT_EQ(walkSphere, step.floor) << step.what;
    }
    GxTextureDispose(floorTexture);
}
