// The collision detector on the sample level: queries against a brute-force
// walk over every static triangle, the triangles handed to physics, material
// ids, the box sweep's mends, collision groups and triggers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/sys/collision/coldet.h"
#include "core/sys/gxutil.h"
#include "core/sys/materials/materials.h"
#include "core/sys/objects/object3d.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxtexture.h"
#include "scene_fixture.h"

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
        StartWorld();
        CMapTarget target;
        testing::internal::CaptureStderr();
        int32_t loaded = LoadMapFile("maps/sample.map", &target);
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
    ASSERT_EQ(g_Materials.Count(), 2);
    EXPECT_STREQ(g_Materials.FindById(1)->Name(), "concrete");
    EXPECT_EQ(g_ColInfoHuman.count, 13);
    EXPECT_STREQ(g_ColInfoHuman.entries[4].name, "head");
    EXPECT_EQ(g_ColInfoDog.count, 8);

    // Down onto the floor, across onto the wall at x = 0, from under the ramp into its side at x = 28, onto its top:
    // through both collision worlds.
    struct Case {
        float from[3], to[3];
        uint32_t id;
    };
    const Case cases[] = {{{5, 3, 5}, {5, -1, 5}, 1},
                          {{5, 2, 5}, {-5, 2, 5}, 2},
                          {{26, 0.2f, 16}, {30, 0.2f, 16}, 2},
                          {{24, 5, 16}, {24, 0, 16}, 1}};
    for (CColDet* colDet : {g_pColDet, g_pColDetShot})
        for (const Case& c : cases) {
            TTraceResult r{};
            ASSERT_EQ(colDet->Trace(c.from, c.to, TF_STATIC_WORLD | TF_MATERIAL_ID, &r), 1);
            EXPECT_EQ(r.materialId, c.id) << c.from[0] << " " << c.from[1];
        }
    EXPECT_EQ(FindMaterialIdByTexture(FindTextureByMaterialId(2)), 2u);
    EXPECT_STREQ(FindTextureByMaterialId(1)->name, "panel01");

    // A map load clears the table; the next attach fills it again.
    g_pWorld->UnloadMap();
    EXPECT_EQ(FindTextureByMaterialId(1), nullptr);
    ReleaseGameMaterials();
    EXPECT_EQ(g_Materials.Count(), 0);
}
