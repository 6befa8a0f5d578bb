// The flat index of the static triangles against the sector walk of the
// graphics collision plug-in, on generated worlds full of ties: grid floors
// whose tiles share edges and corners, coplanar twins of different
// materials, walls and random triangles, cut into many small sectors. Both
// must answer every query bit for bit alike, with every option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/sys/collision/coldet.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/world/world.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "scene_fixture.h"
#include "support/sample_data.h"

using ks_test::SceneTest;

namespace {

const uint32_t kFlatFloorId = 11, kFlatWallId = 22;

struct FlatRng {
    uint32_t state;
    float Unit() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
    float In(float lo, float hi) { return lo + (hi - lo) * Unit(); }
    int Below(int n) { return static_cast<int>(Unit() * static_cast<float>(n)) % n; }
};

// A triangle list for a generated world: corners and material (0 or 1).
struct FlatSoup {
    std::vector<GxV3d> positions;
    std::vector<GpGeomTriangle> triangles;
    void Add(const GxV3d& a, const GxV3d& b, const GxV3d& c, uint16_t material) {
        uint16_t base = static_cast<uint16_t>(positions.size());
        positions.push_back(a);
        positions.push_back(b);
        positions.push_back(c);
        triangles.push_back({{base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)}, material});
    }
};

// Grid floor at y = 0 facing up (tiles of one unit, materials alternating),
// coplanar twins of both materials facing up and sideways, a wall at x = 0
// facing +x, random triangles.
FlatSoup MakeFlatSoup(uint32_t seed, int randomTriangles) {
    FlatSoup s;
    FlatRng rng{seed};
    for (int x = 0; x < 6; ++x)
        for (int z = 0; z < 6; ++z) {
            float fx = static_cast<float>(x), fz = static_cast<float>(z);
            uint16_t m = static_cast<uint16_t>((x + z) & 1);
            s.Add({fx, 0, fz}, {fx, 0, fz + 1}, {fx + 1, 0, fz}, m);
            s.Add({fx + 1, 0, fz}, {fx, 0, fz + 1}, {fx + 1, 0, fz + 1}, static_cast<uint16_t>(1 - m));
        }
    for (int k = 0; k < 4; ++k) {
        float y = 1.0f + static_cast<float>(k);
        for (uint16_t m : {0, 1}) s.Add({1, y, 1}, {1, y, 3}, {3, y, 1}, m);
        for (uint16_t m : {1, 0}) s.Add({5, 0, 2 + 0.5f * k}, {5, 2, 2 + 0.5f * k}, {5, 0, 3 + 0.5f * k}, m);
    }
    for (int y = 0; y < 3; ++y)
        for (int z = 0; z < 6; ++z) {
            float fy = static_cast<float>(y), fz = static_cast<float>(z);
            s.Add({0, fy, fz}, {0, fy + 1, fz}, {0, fy, fz + 1}, 1);
            s.Add({0, fy + 1, fz}, {0, fy + 1, fz + 1}, {0, fy, fz + 1}, 0);
        }
    for (int i = 0; i < randomTriangles; ++i) {
        GxV3d c = {rng.In(0, 6), rng.In(0, 4), rng.In(0, 6)};
        GxV3d v[3];
        for (GxV3d& p : v) p = {c.x + rng.In(-1.5f, 1.5f), c.y + rng.In(-1.5f, 1.5f), c.z + rng.In(-1.5f, 1.5f)};
        s.Add(v[0], v[1], v[2], static_cast<uint16_t>(rng.Below(2)));
    }
    return s;
}

// The soup as a collision world (small sectors), its trees built; null on failure.
GpWorld* MakeFlatWorld(const FlatSoup& soup, int32_t perSector) {
    std::vector<GpTexCoords> uv(soup.positions.size());
    GpWorld* world =
        ks_test::WorldFromDescription(soup.positions.data(), static_cast<int32_t>(soup.positions.size()), uv.data(),
                                      soup.triangles.data(), static_cast<int32_t>(soup.triangles.size()), perSector);
    if (world && !GpCollisionWorldBuildData(world, nullptr)) {
        GpWorldDispose(world);
        world = nullptr;
    }
    return world;
}

// One reported triangle of a walk, bit for bit.
struct FlatReport {
    GpWorldLeaf* sector;
    int32_t index;
    float distance;
    GxV3d normal;
    bool operator==(const FlatReport& o) const {
        return sector == o.sector && index == o.index && std::memcmp(&distance, &o.distance, sizeof(float)) == 0 &&
               std::memcmp(&normal, &o.normal, sizeof(GxV3d)) == 0;
    }
};

std::vector<FlatReport> WalkReports(GpWorld* world, GpCollisionProbe probe) {
    std::vector<FlatReport> out;
    GpCollisionWorldForAllHits(
        world, &probe,
        [](GpCollisionProbe*, GpWorldLeaf* sector, GpCollisionTriangleHit* hit, float d, void* data) {
            static_cast<std::vector<FlatReport>*>(data)->push_back({sector, hit->index, d, hit->normal});
            return hit;
        },
        &out);
    return out;
}

std::vector<FlatReport> FlatReports(CColFlatWorld* flat, const GpCollisionProbe& probe) {
    std::vector<FlatReport> out;
    EXPECT_EQ(flat->ForAllHits(
                  probe,
                  [](const TColFlatHit& h, void* data) {
                      static_cast<std::vector<FlatReport>*>(data)->push_back(
                          {h.sector, h.hit.index, h.distance, h.hit.normal});
                      return true;
                  },
                  &out),
              1);
    return out;
}

// Several nearest reports at one distance with different materials: a tie the order decides.
bool HasTie(GpWorld* world, const std::vector<FlatReport>& reports) {
    float best = 3e38f;
    for (const FlatReport& r : reports)
        if (r.distance >= 0.0f && r.distance < best) best = r.distance;
    std::vector<uint16_t> materials;
    for (const FlatReport& r : reports)
        if (r.distance == best) materials.push_back(r.sector->triangles[r.index].mtl);
    (void)world;
    for (uint16_t m : materials)
        if (m != materials[0]) return true;
    return false;
}

class ColFlatTest : public SceneTest {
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
        ASSERT_EQ(AssignMaterID(kFlatFloorId, "panel01"), 0);
        ASSERT_EQ(AssignMaterID(kFlatWallId, "crate01"), 0);
        level = g_pColDet->m_World;
    }
    void TearDown() override {
        if (g_pColDet && g_pColDet->m_World != level) {
            GpWorldDispose(g_pColDet->m_World);
            g_pColDet->m_World = level;
            g_pColDet->RebuildFlatIndex();
        }
        if (g_pColDet) g_pColDet->SetFlatWalk(1);
        SceneTest::TearDown();
    }
    GpWorld* level = nullptr;
};

// The detector's answer with the flat index and with the sector walk.
struct FlatAnswers {
    int32_t flat, walk;
    TTraceResult a, b;
    // Every field bit for bit (not the padding between them, which the two paths may leave apart).
    bool Same() const {
        auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof(x)) == 0; };
        return flat == walk && same(a.hitEntity, b.hitEntity) && same(a.hitPoint, b.hitPoint) &&
               same(a.distance, b.distance) && same(a.normal, b.normal) && same(a.queryEntity, b.queryEntity) &&
               same(a.materialId, b.materialId) && same(a.hitAtomic, b.hitAtomic) && same(a.hitPart, b.hitPart) &&
               same(a.direction, b.direction) && same(a.triangle, b.triangle) && same(a.sphereCentre, b.sphereCentre) &&
               same(a.sphereRadius, b.sphereRadius);
    }
};

template <class Ask>
FlatAnswers AskBoth(const TTraceResult& in, Ask ask) {
    FlatAnswers out;
    out.a = in;
    out.b = in;
    g_pColDet->SetFlatWalk(1);
    out.flat = ask(&out.a);
    g_pColDet->SetFlatWalk(0);
    out.walk = ask(&out.b);
    g_pColDet->SetFlatWalk(1);
    return out;
}

}  // namespace

TEST_F(ColFlatTest, TheSampleLevelIsServedByTheFlatIndex) {
    EXPECT_EQ(g_pColDet->FlatIndex().World(), g_pColDet->World());
    EXPECT_EQ(g_pColDetShot->FlatIndex().World(), g_pColDetShot->World());
    EXPECT_GT(g_pColDet->FlatIndex().TriangleCount(), 600);
    // Both detectors read one file; each index reports its own world's sectors, as that world's walk does.
    ASSERT_NE(g_pColDet->World(), g_pColDetShot->World());
    for (CColDet* detector : {g_pColDet, g_pColDetShot}) {
        CColFlatWorld& flat = const_cast<CColFlatWorld&>(detector->FlatIndex());
        const GxBoundBox* box = GpWorldGetBBox(detector->World());
        ASSERT_NE(box, nullptr);
        int reported = 0;
        for (int i = 0; i < 40; ++i) {
            // Down through the world's box, across it corner to corner.
            const float f = (static_cast<float>(i) + 0.5f) / 40.0f;
            const float x = box->inf.x + f * (box->sup.x - box->inf.x), z = box->sup.z - f * (box->sup.z - box->inf.z);
            GpCollisionProbe line{};
            line.type = gpCOLLPROBELINE;
            line.line = {{x, box->sup.y + 1.0f, z}, {x + 0.3f, box->inf.y - 1.0f, z + 0.2f}};
            const std::vector<FlatReport> walked = WalkReports(detector->World(), line);
            ASSERT_TRUE(walked == FlatReports(&flat, line)) << "segment " << i;
            for (const FlatReport& r : walked) reported += r.sector != nullptr;
        }
        EXPECT_GT(reported, 20);
    }
}

// An index taken from another world's holds that world's parts linked to its
// own: a twin read from the same triangles takes them (2), and reports its own
// sectors after the other world is gone; a world with one corner moved, or cut
// into other sectors, is built anew (1). Each answers as its own world's walk.
TEST_F(ColFlatTest, AnIndexTakenFromATwinWorldAnswersForItsOwnWorld) {
    const FlatSoup soup = MakeFlatSoup(3, 60);
    FlatSoup moved = soup;
    moved.positions.back().x += 0.25f;
    GpWorld* original = MakeFlatWorld(soup, 12);
    ASSERT_NE(original, nullptr);
    CColFlatWorld like;
    ASSERT_TRUE(like.Build(original));
    struct Case {
        const char* what;
        GpWorld* world;
        int32_t want;
    };
    Case cases[] = {
        {"twin", MakeFlatWorld(soup, 12), 2},
        {"a corner moved", MakeFlatWorld(moved, 12), 1},
        {"other sectors", MakeFlatWorld(soup, 4), 1},
    };
    CColFlatWorld flats[3];
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(cases[c].what);
        ASSERT_NE(cases[c].world, nullptr);
        EXPECT_EQ(flats[c].BuildLike(cases[c].world, like), cases[c].want);
        EXPECT_EQ(flats[c].World(), cases[c].world);
        EXPECT_EQ(flats[c].Validate(), nullptr);
    }
    like.Clear();
    GpWorldDispose(original);
    FlatRng rng{77};
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(cases[c].what);
        int hits = 0;
        for (int n = 0; n < 400; ++n) {
            GpCollisionProbe probe{};
            if (n % 3 == 0) {
                probe.type = gpCOLLPROBELINE;
                probe.line = {{rng.In(-1, 7), rng.In(-1, 5), rng.In(-1, 7)},
                              {rng.In(-1, 7), rng.In(-1, 5), rng.In(-1, 7)}};
            } else if (n % 3 == 1) {
                probe.type = gpCOLLPROBESPHERE;
                probe.sphere = {{rng.In(-1, 7), rng.In(-1, 5), rng.In(-1, 7)}, rng.In(0.05f, 2.0f)};
            } else {
                const GxV3d lo = {rng.In(-1, 7), rng.In(-1, 5), rng.In(-1, 7)};
                probe.type = gpCOLLPROBEBOX;
                probe.box = {{lo.x + rng.In(0.1f, 1.5f), lo.y + rng.In(0.1f, 1.5f), lo.z + rng.In(0.1f, 1.5f)}, lo};
            }
            const std::vector<FlatReport> walked = WalkReports(cases[c].world, probe);
            ASSERT_TRUE(walked == FlatReports(&flats[c], probe)) << "probe " << n;
            hits += !walked.empty();
        }
        EXPECT_GT(hits, 100);
    }
    for (Case& c : cases) {
        GpWorldDispose(c.world);
    }
}

TEST_F(ColFlatTest, GeneratedWorldsWithTiesAnswerAsTheSectorWalkDoes) {
    const uint32_t masks[] = {
        TF_STATIC_WORLD | TF_MATERIAL_ID,
        TF_STATIC_WORLD | TF_MATERIAL_ID | TF_TRIANGLE,
        TF_STATIC_WORLD | TF_ANY_HIT,
        TF_STATIC_WORLD | TF_BACKFACE | TF_MATERIAL_ID,
        TF_STATIC_WORLD | TF_SPHERE_DISTANCE | TF_MATERIAL_ID | TF_TRIANGLE,
    };
    int ties = 0, hits = 0, compared = 0;
    for (uint32_t seed : {1u, 2u, 3u}) {
        FlatSoup soup = MakeFlatSoup(seed, 40 + 30 * static_cast<int>(seed));
        GpWorld* world = MakeFlatWorld(soup, seed == 2 ? 4 : 12);
        ASSERT_NE(world, nullptr);
        if (g_pColDet->m_World != level) GpWorldDispose(g_pColDet->m_World);
        g_pColDet->m_World = world;
        ASSERT_EQ(g_pColDet->RebuildFlatIndex(), 1) << "seed " << seed;
        CColFlatWorld flat;
        ASSERT_TRUE(flat.Build(world));
        FlatRng rng{seed * 7919u};
        for (int n = 0; n < 3000; ++n) {
            const uint32_t mask = masks[n % 5];
            TTraceResult in{};
            for (float& v : in.direction) v = rng.In(-1, 1);
            for (float& v : in.sphereCentre) v = rng.In(-1, 7);
            in.sphereRadius = rng.In(0.1f, 2.0f);
            // Segments: random, straight down through grid corners and edges, level with the floor, or grazing.
            float a[3], b[3];
            switch (n % 4) {
                case 0:
                    for (int k = 0; k < 3; ++k) a[k] = rng.In(-1, 7), b[k] = rng.In(-1, 7);
                    break;
                case 1:
                    a[0] = b[0] = static_cast<float>(rng.Below(7)) + (rng.Below(2) ? 0.5f : 0.0f);
                    a[2] = b[2] = static_cast<float>(rng.Below(7));
                    a[1] = rng.In(0.5f, 5.0f);
                    b[1] = -rng.In(0.0f, 1.0f);
                    break;
                case 3: {
                    // Down onto the floor or a twin, ending a hair before or after it, a hair beside a tile edge:
                    // the test accepts hits just beyond the segment's end and a triangle's edges.
                    a[0] = b[0] = static_cast<float>(rng.Below(7)) + rng.In(-2e-5f, 2e-5f);
                    a[2] = b[2] = rng.In(0.0f, 6.0f);
                    const float plane = rng.Below(2) ? 0.0f : 1.0f + static_cast<float>(rng.Below(4));
                    const float length = rng.In(0.5f, 4.0f);
                    a[1] = plane + length;
                    b[1] = plane + length * rng.In(-3e-5f, 3e-5f);
                    break;
                }
                default:
                    a[0] = rng.In(-1, 7), a[1] = 1.0f + static_cast<float>(rng.Below(4)), a[2] = rng.In(-1, 7);
                    b[0] = rng.In(-1, 7), b[1] = rng.Below(2) ? a[1] : -0.5f, b[2] = rng.In(-1, 7);
                    break;
            }
            GpCollisionProbe line{};
            line.type = gpCOLLPROBELINE;
            line.line = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
            std::vector<FlatReport> walked = WalkReports(world, line);
            ASSERT_TRUE(walked == FlatReports(&flat, line)) << "segment " << n << " seed " << seed;
            ties += HasTie(world, walked);
            FlatAnswers t = AskBoth(in, [&](TTraceResult* r) { return g_pColDet->Trace(a, b, mask, r); });
            ASSERT_TRUE(t.Same()) << "segment " << n << " seed " << seed << " mask " << mask;
            hits += t.flat;

            // Spheres: anywhere, or resting on grid corners.
            float c[3] = {rng.In(-1, 7), rng.In(-1, 5), rng.In(-1, 7)};
            if (n % 4 == 1) c[0] = static_cast<float>(rng.Below(7)), c[2] = static_cast<float>(rng.Below(7));
            float radius = rng.In(0.05f, 2.5f);
            GpCollisionProbe sphere{};
            sphere.type = gpCOLLPROBESPHERE;
            sphere.sphere = {{c[0], c[1], c[2]}, radius};
            walked = WalkReports(world, sphere);
            ASSERT_TRUE(walked == FlatReports(&flat, sphere)) << "sphere " << n << " seed " << seed;
            ties += HasTie(world, walked);
            FlatAnswers s = AskBoth(in, [&](TTraceResult* r) { return g_pColDet->TestSphere(c, radius, mask, r); });
            ASSERT_TRUE(s.Same()) << "sphere " << n << " seed " << seed << " mask " << mask;
            hits += s.flat;

            // Swept boxes: every position is a box query; the last triangle reported gives the material.
            float from[3], to[3], size[3];
            for (int k = 0; k < 3; ++k) {
                from[k] = rng.In(-1, 7);
                to[k] = from[k] + rng.In(-3, 3);
                size[k] = rng.In(0.1f, 1.5f);
            }
            GpCollisionProbe box{};
            box.type = gpCOLLPROBEBOX;
            box.box = {{from[0] + size[0], from[1] + size[1], from[2] + size[2]}, {from[0], from[1], from[2]}};
            walked = WalkReports(world, box);
            ASSERT_TRUE(walked == FlatReports(&flat, box)) << "box " << n << " seed " << seed;
            FlatAnswers w = AskBoth(in, [&](TTraceResult* r) { return g_pColDet->SweepBox(from, to, size, mask, r); });
            ASSERT_TRUE(w.Same()) << "sweep " << n << " seed " << seed << " mask " << mask;
            hits += w.flat;
            compared += 3;
        }
    }
    // The worlds were met often and decided by ties many times.
    EXPECT_GT(hits, compared / 4);
    EXPECT_GT(ties, 1000);
}

TEST_F(ColFlatTest, ShortSegmentsStartingBelowTheRootAnswerAsTheSectorWalkDoes) {
    // Segments no longer than a cell start their walk at the entry grid's node or block, or end at once when
    // their cell holds nothing; they must still find what the sector walk finds, bit for bit.
    const uint32_t masks[] = {
        TF_STATIC_WORLD | TF_MATERIAL_ID,
        TF_STATIC_WORLD | TF_MATERIAL_ID | TF_TRIANGLE,
        TF_STATIC_WORLD | TF_ANY_HIT,
        TF_STATIC_WORLD | TF_BACKFACE | TF_MATERIAL_ID,
    };
    int empty = 0, block = 0, gathering = 0, root = 0, hits = 0, ties = 0;
    for (uint32_t seed : {4u, 5u, 6u}) {
        // Nine generated worlds side by side, eight units apart: a world large against its cells.
        FlatSoup soup;
        for (int copy = 0; copy < 9; ++copy) {
            const FlatSoup part = MakeFlatSoup(seed * 10 + static_cast<uint32_t>(copy), 30);
            const GxV3d at = {8.0f * static_cast<float>(copy % 3), 0.0f, 8.0f * static_cast<float>(copy / 3)};
            for (size_t t = 0; t < part.triangles.size(); ++t) {
                GxV3d v[3];
                for (int k = 0; k < 3; ++k) {
                    const GxV3d& p = part.positions[part.triangles[t].v[k]];
                    v[k] = {p.x + at.x, p.y + at.y, p.z + at.z};
                }
                soup.Add(v[0], v[1], v[2], part.triangles[t].mtl);
            }
        }
        GpWorld* world = MakeFlatWorld(soup, seed == 5 ? 4 : 12);
        ASSERT_NE(world, nullptr);
        if (g_pColDet->m_World != level) GpWorldDispose(g_pColDet->m_World);
        g_pColDet->m_World = world;
        ASSERT_EQ(g_pColDet->RebuildFlatIndex(), 1) << "seed " << seed;
        const CColFlatWorld& flat = g_pColDet->FlatIndex();
        FlatRng rng{seed * 104729u};
        for (int n = 0; n < 6000; ++n) {
            const uint32_t mask = masks[n % 4];
            TTraceResult in{};
            for (float& v : in.direction) v = rng.In(-1, 1);
            float a[3], b[3];
            if (n % 3 == 0) {
                // Down onto the floor or a twin, ending a hair before or after it, a hair beside a tile edge.
                a[0] = b[0] = static_cast<float>(8 * rng.Below(3) + rng.Below(7)) + rng.In(-2e-5f, 2e-5f);
                a[2] = b[2] = static_cast<float>(8 * rng.Below(3)) + rng.In(0.0f, 6.0f);
                const float plane = rng.Below(2) ? 0.0f : 1.0f + static_cast<float>(rng.Below(4));
                const float length = rng.In(0.01f, 0.5f);
                a[1] = plane + length;
                b[1] = plane + length * rng.In(-3e-5f, 3e-5f);
            } else {
                // Anywhere around the world (beside it too), any direction, up to about two cells long (those
                // beyond a cell fit their cell's region or not, as their lower corner lies).
                const float length = n % 3 == 1 ? rng.In(1e-3f, 0.1f) : rng.In(0.1f, 2.5f);
                float d[3] = {rng.In(-1, 1), rng.In(-1, 1), rng.In(-1, 1)};
                const float norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-6f;
                for (int k = 0; k < 3; ++k) {
                    a[k] = k == 1 ? rng.In(-2.5f, 7.5f) : rng.In(-2.5f, 24.5f);
                    b[k] = a[k] + d[k] / norm * length;
                }
                if (n % 9 == 2) a[1] = b[1] = rng.In(-0.5f, 0.5f);  // level with the floor, and about it
            }
            float lo[3], hi[3];
            for (int k = 0; k < 3; ++k) {
                const float reach = 2e-4f * std::fabs(b[k] - a[k]);
                lo[k] = std::min(a[k], b[k]) - reach;
                hi[k] = std::max(a[k], b[k]) + reach;
            }
            const int32_t entry = flat.Entry(lo, hi);
            empty += entry == -1;
            block += entry < -1;
            gathering += flat.Gathering(entry);
            root += entry == 0;
            GpCollisionProbe line{};
            line.type = gpCOLLPROBELINE;
            line.line = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
            ties += HasTie(world, WalkReports(world, line));
            FlatAnswers t = AskBoth(in, [&](TTraceResult* r) { return g_pColDet->Trace(a, b, mask, r); });
            ASSERT_TRUE(t.Same()) << "segment " << n << " seed " << seed << " mask " << mask << " entry " << entry;
            hits += t.flat;
        }
    }
    // Every way of starting was taken often, the segments met the worlds often and ties decided some of them.
    EXPECT_GT(empty, 1000);
    EXPECT_GT(block, 100);
    EXPECT_GT(gathering, 1000);
    EXPECT_GT(root, 500);
    EXPECT_GT(hits, 1000);
    EXPECT_GT(ties, 100);
}

// Breaks one link of a built index each (false where the index has no such part).
struct ColFlatWorldTestAccess {
    static bool TrianglePathPast(CColFlatWorld* f) {
        if (f->m_Tris.empty()) return false;
        f->m_Tris[0].path = static_cast<uint32_t>(f->m_Paths.size());
        return true;
    }
    static bool NodeChildPast(CColFlatWorld* f) {
        if (f->m_Nodes.empty()) return false;
        f->m_Nodes[0].child[0] = static_cast<int32_t>(f->m_TreeNodes + 3);
        return true;
    }
    static bool NodeLoop(CColFlatWorld* f) {
        if (f->m_TreeNodes < 2) return false;
        f->m_Nodes[1].child[0] = 0;  // back to the root
        return true;
    }
    static bool EmptyLaneWithABox(CColFlatWorld* f) {
        for (CColFlatWorld::QNode& n : f->m_Nodes)
            for (int k = 0; k < 4; ++k)
                if (n.child[k] == CColFlatWorld::kNoChild) {
                    n.box[4][k] = 1.0f;  // no longer the empty box's upper y
                    return true;
                }
        return false;
    }
    static bool BlockChildPast(CColFlatWorld* f) {
        if (f->m_Nodes.empty()) return false;
        f->m_Nodes[0].child[1] = CColFlatWorld::BlockRef(static_cast<uint32_t>(f->m_Blocks.size()));
        return true;
    }
    static bool BlockTrianglePast(CColFlatWorld* f) {
        if (f->m_Blocks.empty()) return false;
        f->m_Blocks.back().id[0] = static_cast<int32_t>(f->m_Tris.size());
        return true;
    }
    static bool EntryPast(CColFlatWorld* f) {
        if (f->m_Entry.empty()) return false;
        f->m_Entry.back() = static_cast<int32_t>(f->m_Nodes.size());
        return true;
    }
    static bool SphereRunBlockPast(CColFlatWorld* f) {
        if (!f->m_SphereRest || f->m_SphereRuns.size() < 2) return false;
        f->m_SphereRuns[1] = static_cast<uint32_t>(f->m_SphereLeaves.size());  // the first run's first block
        return true;
    }
    static bool ServedPlaneBlockPast(CColFlatWorld* f) {
        if (f->m_PlaneRefs.empty()) return false;
        f->m_PlaneRefs[0] = static_cast<uint16_t>(f->m_PlaneLeaves.size());
        return true;
    }
};

// The validation walk holds on a built index and names each link broken.
TEST_F(ColFlatTest, TheValidationWalkNamesEachBrokenLink) {
    FlatSoup soup = MakeFlatSoup(1, 70);
    GpWorld* world = MakeFlatWorld(soup, 12);
    ASSERT_NE(world, nullptr);
    struct Case {
        bool (*breakIt)(CColFlatWorld*);
        const char* said;
    };
    const Case cases[] = {
        {ColFlatWorldTestAccess::TrianglePathPast, "flat index: a triangle's path is past the paths"},
        {ColFlatWorldTestAccess::NodeChildPast, "flat index: a node's child is past the hierarchy"},
        {ColFlatWorldTestAccess::NodeLoop, "flat index: a node's child comes before it (a loop)"},
        {ColFlatWorldTestAccess::BlockChildPast, "flat index: a node's child is past the hierarchy"},
        {ColFlatWorldTestAccess::EmptyLaneWithABox, "flat index: a lane without a child has a box"},
        {ColFlatWorldTestAccess::BlockTrianglePast, "flat index: a block's triangle is past the triangles"},
        {ColFlatWorldTestAccess::EntryPast, "flat index: an entry is past the hierarchy"},
        {ColFlatWorldTestAccess::SphereRunBlockPast, "flat index: a run's block is past the leaf blocks"},
        {ColFlatWorldTestAccess::ServedPlaneBlockPast, "flat index: a served plane's block is past its blocks"},
    };
    for (GpWorld* w : {level, world}) {
        CColFlatWorld flat;
        ASSERT_TRUE(flat.Build(w));
        EXPECT_EQ(flat.Validate(), nullptr);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        CColFlatWorld flat;
        ASSERT_TRUE(flat.Build(world));
        ASSERT_TRUE(c.breakIt(&flat));
        const char* said = flat.Validate();
        ASSERT_NE(said, nullptr);
        EXPECT_STREQ(said, c.said);
        flat.Clear();
        EXPECT_EQ(flat.Validate(), nullptr);
    }
    GpWorldDispose(world);
}

TEST_F(ColFlatTest, AWorldTheIndexCannotMirrorIsLeftToTheSectorWalk) {
    // A triangle without area: the walk gives it a normal of no direction.
    FlatSoup soup = MakeFlatSoup(5, 0);
    soup.Add({2, 1, 2}, {3, 1, 2}, {4, 1, 2}, 0);
    GpWorld* world = MakeFlatWorld(soup, 12);
    ASSERT_NE(world, nullptr);
    CColFlatWorld flat;
    EXPECT_FALSE(flat.Build(world));
    EXPECT_EQ(flat.World(), nullptr);
    GpCollisionProbe line{};
    line.type = gpCOLLPROBELINE;
    line.line = {{2.5f, 3, 2.5f}, {2.5f, -1, 2.5f}};
    TColFlatHit hit;
    EXPECT_EQ(flat.Best(line, TColFlatFilter{}, &hit), -1);
    g_pColDet->m_World = world;
    EXPECT_EQ(g_pColDet->RebuildFlatIndex(), 0);
    // Queries still answer, through the sector walk: the floor tile under the point.
    const float a[3] = {2.5f, 3, 2.4f}, b[3] = {2.5f, -1, 2.4f};
    TTraceResult r{};
    ASSERT_EQ(g_pColDet->Trace(a, b, TF_STATIC_WORLD | TF_MATERIAL_ID, &r), 1);
    EXPECT_NEAR(r.hitPoint[1], 0.0f, 1e-6f);
    EXPECT_NEAR(r.distance, 3.0f, 1e-6f);
}

TEST_F(ColFlatTest, ASliverTheSphereTestAcceptsBeyondTheSphereAnswersAsTheSectorWalkDoes) {
    // A long thin triangle whose normal the sphere test makes from nearly parallel edges. Its box lies within the
    // sphere's box on every axis, but about 2.1 from the centre on two axes at once (the radius is 1.54): the
    // test's rounding still accepts it, and the index must not turn it down by its box alone.
    FlatSoup soup = MakeFlatSoup(5, 0);
    const float far = -6328.72119140625f;
    soup.Add({6.0f, -3.875f, -2.375f}, {-6328.70703125f, far, far}, {far, far, far}, 1);
    GpWorld* world = MakeFlatWorld(soup, 12);
    ASSERT_NE(world, nullptr);
    g_pColDet->m_World = world;
    ASSERT_EQ(g_pColDet->RebuildFlatIndex(), 1);
    const float centre[3] = {-4.375f, -2.375f, -0x1.cc2d1p-1f};
    const float radius = 0x1.88127ap+0f + 0.01f;
    for (uint32_t mask : {TF_STATIC_WORLD | TF_MATERIAL_ID, TF_STATIC_WORLD | TF_MATERIAL_ID | TF_TRIANGLE,
                          TF_STATIC_WORLD | TF_ANY_HIT}) {
        const FlatAnswers s =
            AskBoth(TTraceResult{}, [&](TTraceResult* r) { return g_pColDet->TestSphere(centre, radius, mask, r); });
        EXPECT_EQ(s.walk, 1) << mask;
        EXPECT_TRUE(s.Same()) << mask;
    }
}

TEST_F(ColFlatTest, ASegmentBesideASliversShortEdgeAnswersAsTheSectorWalkDoes) {
    // A sliver reaching far out of the level, and a segment passing 2.97 beyond its short edge (worked out
    // exactly). A segment test reckoned from the far corner once accepted it, beyond the sliver's box, where the
    // walk does not look; the test is now as close on slivers as on small triangles and turns it down, and the
    // detector with the index answers with the floor beyond, as the walk does.
    FlatSoup soup = MakeFlatSoup(5, 0);
    const float far = -6328.72119140625f;
    soup.Add({far, far, far}, {0x1.8b8b8ap-46f, 2.0f, 1.0f}, {3.0f, -1.0f, 3.0f}, 1);
    GpWorld* world = MakeFlatWorld(soup, 12);
    ASSERT_NE(world, nullptr);
    g_pColDet->m_World = world;
    ASSERT_EQ(g_pColDet->RebuildFlatIndex(), 1);
    const float a[3] = {0x1.08aaf8p+1f, 0x1.a8p+2f, 0x1.726e8cp+1f}, b[3] = {0x1.dp+1f, -0x1.23b7dp+2f, 0x1.0a1024p+2f};
    const GpGeomTriangle& t = soup.triangles.back();
    const GxV3d s = {a[0], a[1], a[2]}, d = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float param = -1.0f;
    EXPECT_FALSE(GpCollisionLineTriangleTest(&s, &d, &soup.positions[t.v[0]], &soup.positions[t.v[1]],
                                             &soup.positions[t.v[2]], &param));
    for (uint32_t mask : {TF_STATIC_WORLD | TF_MATERIAL_ID, TF_STATIC_WORLD | TF_MATERIAL_ID | TF_TRIANGLE,
                          TF_STATIC_WORLD | TF_ANY_HIT}) {
        const FlatAnswers ab =
            AskBoth(TTraceResult{}, [&](TTraceResult* r) { return g_pColDet->Trace(a, b, mask, r); });
        EXPECT_TRUE(ab.Same()) << mask;
        EXPECT_EQ(ab.walk, 1) << mask;
        if (!(mask & TF_ANY_HIT)) {
            EXPECT_NEAR(ab.a.hitPoint[1], 0.0f, 1e-5f) << mask;  // the floor
        }
    }
}

TEST_F(ColFlatTest, SampleLevelSpheresAnswerAsTheSectorWalkDoes) {
    // Small and middling spheres go through the index's grids, the largest through its hierarchy.
    const float gridRadius = g_pColDet->FlatIndex().SphereGridRadius();
    ASSERT_GT(gridRadius, 1.0f);
    const uint32_t masks[] = {
        TF_STATIC_WORLD | TF_MATERIAL_ID,
        TF_STATIC_WORLD | TF_MATERIAL_ID | TF_TRIANGLE,
        TF_STATIC_WORLD | TF_ANY_HIT,
        TF_STATIC_WORLD | TF_BACKFACE | TF_MATERIAL_ID,
    };
    FlatRng rng{77};
    int hits = 0;
    for (int n = 0; n < 6000; ++n) {
        const uint32_t mask = masks[n % 4];
        TTraceResult in{};
        for (float& v : in.direction) v = rng.In(-1, 1);
        // Radii across every grid and beyond; centres over and around the 32 x 4 x 32 yard, resting on the floor
        // (on tile corners and edges), touching a wall, or a hair from touching.
        float radius = rng.In(0.01f, 1.25f * gridRadius);
        if (n % 7 == 0) radius = gridRadius;
        float c[3] = {rng.In(-6, 38), rng.In(-3, 8), rng.In(-6, 38)};
        switch (n % 5) {
            case 1: c[1] = radius * (n % 2 ? 1.0f : rng.In(0.999f, 1.001f)); break;
            case 2:
                c[0] = 2.0f * static_cast<float>(rng.Below(17)), c[2] = 2.0f * static_cast<float>(rng.Below(17));
                c[1] = rng.In(-0.5f, 1.0f) * radius;
                break;
            case 3: c[0] = rng.Below(2) ? radius : 32.0f - radius * rng.In(0.999f, 1.001f); break;
            default: break;
        }
        FlatAnswers s = AskBoth(in, [&](TTraceResult* r) { return g_pColDet->TestSphere(c, radius, mask, r); });
        ASSERT_TRUE(s.Same()) << "sphere " << n << " at " << c[0] << " " << c[1] << " " << c[2] << " radius " << radius
                              << " mask " << mask;
        hits += s.flat;
    }
    EXPECT_GT(hits, 1500);
}

namespace {

// A world of planar groups: a floor of tiles (both windings, so normals with zeros of either sign), a
// coplanar twin patch of the other material over part of it, a second patch of the floor's plane apart from it,
// walls facing in, a shelf, a tilted ramp; `shelves` more small shelves at other heights (planes beyond those
// served apart) and `odd` random triangles.
FlatSoup MakePlanarSoup(uint32_t seed, int shelves, int odd, int tilesPerUnit) {
    FlatSoup s;
    FlatRng rng{seed};
    const int tiles = 8 * tilesPerUnit;
    const float t = 1.0f / static_cast<float>(tilesPerUnit);
    for (int x = 0; x < tiles; ++x)
        for (int z = 0; z < tiles; ++z) {
            const float fx = static_cast<float>(x) * t, fz = static_cast<float>(z) * t;
            const uint16_t m = static_cast<uint16_t>((x + z) & 1);
            s.Add({fx, 0, fz}, {fx, 0, fz + t}, {fx + t, 0, fz}, m);
            s.Add({fx + t, 0, fz}, {fx, 0, fz + t}, {fx + t, 0, fz + t}, static_cast<uint16_t>(1 - m));
        }
    for (int x = 2; x < 4; ++x)
        for (int z = 2; z < 4; ++z) {
            const float fx = static_cast<float>(x), fz = static_cast<float>(z);
            s.Add({fx + 1, 0, fz + 1}, {fx + 1, 0, fz}, {fx, 0, fz + 1}, 1);
        }
    s.Add({11, 0, 2}, {11, 0, 4}, {13, 0, 2}, 0);
    for (int y = 0; y < 3; ++y)
        for (int k = 0; k < 8; ++k) {
            const float fy = static_cast<float>(y), fk = static_cast<float>(k);
            s.Add({0, fy, fk}, {0, fy + 1, fk}, {0, fy, fk + 1}, 1);
            s.Add({0, fy + 1, fk}, {0, fy + 1, fk + 1}, {0, fy, fk + 1}, 0);
            s.Add({fk, fy, 8}, {fk, fy + 1, 8}, {fk + 1, fy, 8}, 1);
            s.Add({fk + 1, fy, 8}, {fk, fy + 1, 8}, {fk + 1, fy + 1, 8}, 0);
        }
    s.Add({5, 1.5f, 5}, {5, 1.5f, 7}, {7, 1.5f, 5}, 0);
    s.Add({7, 1.5f, 5}, {5, 1.5f, 7}, {7, 1.5f, 7}, 1);
    s.Add({2, 0, 5}, {2, 0, 7}, {4, 1, 5}, 1);
    s.Add({4, 1, 5}, {2, 0, 7}, {4, 1, 7}, 0);
    for (int i = 0; i < shelves; ++i) {
        const float y = 2.25f + 0.25f * static_cast<float>(i), x = rng.In(1, 6), z = rng.In(1, 6);
        s.Add({x, y, z}, {x, y, z + 1}, {x + 1, y, z}, static_cast<uint16_t>(i & 1));
    }
    for (int i = 0; i < odd; ++i) {
        const GxV3d c = {rng.In(0, 8), rng.In(0, 3), rng.In(0, 8)};
        GxV3d v[3];
        for (GxV3d& p : v) p = {c.x + rng.In(-1, 1), c.y + rng.In(-1, 1), c.z + rng.In(-1, 1)};
        s.Add(v[0], v[1], v[2], static_cast<uint16_t>(rng.Below(2)));
    }
    return s;
}

}  // namespace

TEST_F(ColFlatTest, SpheresOnPlanarGroupsAnswerAsTheSectorWalkDoes) {
    // Spheres decided plane by plane: a hair from touching a plane or from its triangles' edge, resting on tile
    // edges and corners, at the same distance from two planes (floor and wall, floor and its twin), behind a
    // plane, in worlds whose triangles all lie on the planes served apart, or not.
    const uint32_t masks[] = {
        TF_STATIC_WORLD | TF_MATERIAL_ID,
        TF_STATIC_WORLD | TF_MATERIAL_ID | TF_TRIANGLE,
        TF_STATIC_WORLD | TF_ANY_HIT,
        TF_STATIC_WORLD | TF_BACKFACE | TF_MATERIAL_ID,
        TF_STATIC_WORLD | TF_ANY_HIT | TF_BACKFACE,
    };
    struct Case {
        int shelves, odd;
        int32_t perSector;
        int tilesPerUnit;  // 4: many blocks under a sphere, so a cell lists them in several fours
    };
    const Case cases[] = {{0, 0, 12, 1}, {0, 0, 4, 1}, {0, 25, 12, 1}, {6, 0, 12, 1}, {6, 25, 4, 1}, {0, 10, 12, 4}};
    for (const Case& wc : cases) {
        const uint32_t seed = static_cast<uint32_t>(wc.shelves * 100 + wc.odd + wc.perSector + wc.tilesPerUnit);
        FlatSoup soup = MakePlanarSoup(seed, wc.shelves, wc.odd, wc.tilesPerUnit);
        GpWorld* world = MakeFlatWorld(soup, wc.perSector);
        ASSERT_NE(world, nullptr);
        if (g_pColDet->m_World != level) GpWorldDispose(g_pColDet->m_World);
        g_pColDet->m_World = world;
        ASSERT_EQ(g_pColDet->RebuildFlatIndex(), 1) << "seed " << seed;
        const CColFlatWorld& flat = g_pColDet->FlatIndex();
        // Floor, two walls, shelf, ramp (and shelves beyond those) are planes the index serves apart.
        ASSERT_GE(flat.ServedPlanes(), 5);
        const float gridRadius = flat.SphereGridRadius();
        ASSERT_GT(gridRadius, 0.2f);
        FlatRng rng{seed * 31u + 7u};
        int hits = 0, misses = 0;
        for (int n = 0; n < 5000; ++n) {
            const uint32_t mask = masks[n % 5];
            TTraceResult in{};
            for (float& v : in.direction) v = rng.In(-1, 1);
            float radius = rng.In(0.02f, 1.2f * gridRadius);
            const int side = rng.Below(3);
            const float hair = side == 0 ? 1.0f : side == 1 ? 1.0f + 1e-6f * rng.In(0, 4) : 1.0f - 1e-6f * rng.In(0, 4);
            float c[3] = {rng.In(-1.5f, 14), rng.In(-1, 4), rng.In(-1.5f, 9.5f)};
            switch (n % 8) {
                case 1:  // on the floor (or its twin), a hair from touching, over tile edges and corners
                    c[0] = static_cast<float>(rng.Below(9)) + (rng.Below(2) ? 0.5f : 0.0f);
                    c[2] = static_cast<float>(rng.Below(9));
                    c[1] = radius * hair;
                    break;
                case 2:  // as near the floor as the wall x = 0, or near the floor and the far wall
                    c[0] = rng.Below(2) ? radius * rng.In(0.2f, 1.0f) : rng.In(0, 8);
                    c[1] = rng.Below(2) ? c[0] : radius * hair;
                    c[2] = rng.Below(2) ? 8.0f - c[1] : rng.In(0, 8);
                    break;
                case 3:  // the largest sphere of a grid, a hair beside the floor's or a patch's outer edge or corner
                    radius = gridRadius / static_cast<float>(1 << rng.Below(4));
                    c[0] = rng.Below(2) ? -radius * hair : 13.0f + radius * hair;
                    c[1] = rng.Below(2) ? 0.0f : rng.In(-0.5f, 1.0f) * radius;
                    if (c[0] > 0.0f && rng.Below(2)) c[2] = 2.0f;
                    break;
                case 4:  // on or under the shelf, on the ramp, behind the walls
                    c[0] = rng.In(1.5f, 7.5f), c[2] = rng.In(4.5f, 7.5f);
                    c[1] = rng.Below(2) ? 1.5f + radius * hair : 1.5f - radius * rng.In(0.0f, 1.0f);
                    break;
                case 5: c[0] = -radius * rng.In(0.0f, 1.0f); break;
                case 6:  // the largest sphere of a grid, and beyond all of them (the hierarchy)
                    radius = rng.Below(2) ? gridRadius : rng.In(1.0f, 1.5f) * gridRadius;
                    break;
                default: break;
            }
            FlatAnswers s = AskBoth(in, [&](TTraceResult* r) { return g_pColDet->TestSphere(c, radius, mask, r); });
            ASSERT_TRUE(s.Same()) << "sphere " << n << " seed " << seed << " at " << c[0] << " " << c[1] << " " << c[2]
                                  << " radius " << radius << " mask " << mask;
            hits += s.flat;
            misses += !s.flat;
        }
        // Spheres at and beyond the coordinates and radii the index serves (the rest go to the sector walk).
        const float nan = std::nanf("");
        const float edges[][4] = {{1e9f, 0.5f, 2, 1}, {-1e9f, 0.5f, 2, 1}, {1.0001e9f, 0.5f, 2, 1}, {2, -1e9f, 2, 1e9f},
                                  {2, 0.5f, 2, 0},    {2, 0.5f, 2, -1},    {2, 0.5f, 2, 1.0001e9f}, {nan, 0.5f, 2, 1},
                                  {2, 0.5f, 2, nan},  {2, 0.5f, 2, 1e-30f}};
        for (const auto& e : edges)
            for (const uint32_t mask : masks) {
                const TTraceResult in{};
                FlatAnswers s = AskBoth(in, [&](TTraceResult* r) { return g_pColDet->TestSphere(e, e[3], mask, r); });
                ASSERT_TRUE(s.Same()) << "sphere at " << e[0] << " " << e[1] << " " << e[2] << " radius " << e[3];
            }
        EXPECT_GT(hits, 1200) << "seed " << seed;
        EXPECT_GT(misses, 500) << "seed " << seed;
    }
}

namespace {

// Floors, walls and a ramp of many triangles each (tile lines at uneven spacing), coplanar twins of both
// materials, and, with `odd`, random triangles off those planes.
FlatSoup MakePlanarSoup(uint32_t seed, bool odd, std::vector<float>* lines) {
    FlatSoup s;
    FlatRng rng{seed};
    lines->assign(1, 0.0f);
    while (lines->size() < 13) lines->push_back(lines->back() + rng.In(0.3f, 1.7f));
    const std::vector<float>& g = *lines;
    for (size_t i = 0; i + 1 < g.size(); ++i)
        for (size_t j = 0; j + 1 < g.size(); ++j) {
            const uint16_t m = static_cast<uint16_t>((i + j) & 1);
            // The floor at y = 0 facing up; a wall at x = 0 facing +x (three rows); a ceiling at y = 5 facing down.
            s.Add({g[i], 0, g[j]}, {g[i], 0, g[j + 1]}, {g[i + 1], 0, g[j]}, m);
            s.Add({g[i + 1], 0, g[j]}, {g[i], 0, g[j + 1]}, {g[i + 1], 0, g[j + 1]}, static_cast<uint16_t>(1 - m));
            if (j < 3) {
                const float y0 = g[j], y1 = g[j + 1];
                s.Add({0, y0, g[i]}, {0, y1, g[i]}, {0, y0, g[i + 1]}, m);
                s.Add({0, y1, g[i]}, {0, y1, g[i + 1]}, {0, y0, g[i + 1]}, static_cast<uint16_t>(1 - m));
            }
            if (i < 4 && j < 4) {
                s.Add({g[i], 5, g[j]}, {g[i + 1], 5, g[j]}, {g[i], 5, g[j + 1]}, m);
                s.Add({g[i + 1], 5, g[j]}, {g[i + 1], 5, g[j + 1]}, {g[i], 5, g[j + 1]}, m);
            }
        }
    // A ramp y = 0.4 x - 0.2 z + 1 over [6, 10] x [2, 6]: its corners rounded, so not quite on one plane.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            auto at = [](float x, float z) { return GxV3d{x, 0.4f * x - 0.2f * z + 1.0f, z}; };
            const float x = 6.0f + 0.5f * static_cast<float>(i), z = 2.0f + 0.5f * static_cast<float>(j);
            s.Add(at(x, z), at(x, z + 0.5f), at(x + 0.5f, z), static_cast<uint16_t>(j & 1));
            s.Add(at(x + 0.5f, z), at(x, z + 0.5f), at(x + 0.5f, z + 0.5f), static_cast<uint16_t>(i & 1));
        }
    // Twins: the same triangle twice at y = 2, once per material.
    for (uint16_t m : {0, 1}) s.Add({1, 2, 1}, {1, 2, 3}, {3, 2, 1}, m);
    for (int i = 0; odd && i < 60; ++i) {
        GxV3d c = {rng.In(0, 12), rng.In(0, 5), rng.In(0, 12)};
        GxV3d v[3];
        for (GxV3d& p : v) p = {c.x + rng.In(-1.0f, 1.0f), c.y + rng.In(-1.0f, 1.0f), c.z + rng.In(-1.0f, 1.0f)};
        s.Add(v[0], v[1], v[2], static_cast<uint16_t>(rng.Below(2)));
    }
    return s;
}

}  // namespace

TEST_F(ColFlatTest, SegmentsThroughPlanarWorldsAnswerAsTheSectorWalkDoes) {
    // Segments across and along floors, walls and a ramp of many tiles must find what the sector walk finds, bit
    // for bit: crossings at tile edges and corners, ends a hair before or after a plane, grazing segments at every
    // angle, segments in a plane, with twins and odd triangles about.
    const uint32_t masks[] = {
        TF_STATIC_WORLD | TF_MATERIAL_ID,
        TF_STATIC_WORLD | TF_MATERIAL_ID | TF_TRIANGLE,
        TF_STATIC_WORLD | TF_ANY_HIT,
        TF_STATIC_WORLD | TF_BACKFACE | TF_MATERIAL_ID,
    };
    int hits = 0, ties = 0;
    for (uint32_t seed : {7u, 8u, 9u, 10u}) {
        std::vector<float> g;
        const bool odd = seed % 2 == 1;
        FlatSoup soup = MakePlanarSoup(seed, odd, &g);
        GpWorld* world = MakeFlatWorld(soup, seed == 8 ? 4 : 16);
        ASSERT_NE(world, nullptr);
        if (g_pColDet->m_World != level) GpWorldDispose(g_pColDet->m_World);
        g_pColDet->m_World = world;
        ASSERT_EQ(g_pColDet->RebuildFlatIndex(), 1) << "seed " << seed;
        FlatRng rng{seed * 6007u};
        const float top = g.back();
        auto line = [&] { return g[static_cast<size_t>(rng.Below(static_cast<int>(g.size())))]; };
        for (int n = 0; n < 4000; ++n) {
            const uint32_t mask = masks[n % 4];
            TTraceResult in{};
            for (float& v : in.direction) v = rng.In(-1, 1);
            float a[3], b[3];
            // The point aimed at: a tile corner or a point on a tile edge of the floor, the wall or the ramp.
            float p[3] = {line(), 0.0f, line()};
            if (rng.Below(2)) p[2] = rng.In(0.0f, top);
            // The plane's normal (the ramp's roughly) and two directions along it.
            int axis = 1;
            float normal[3] = {0, 1, 0}, along[2][3] = {{1, 0, 0}, {0, 0, 1}};
            switch (rng.Below(4)) {
                case 1:
                    p[0] = 0.0f, p[1] = std::min(line(), g[3]), axis = 0;
                    normal[0] = 1, normal[1] = 0, along[0][0] = 0, along[0][1] = 1;
                    break;
                case 2:
                    normal[0] = -0.4f, normal[2] = 0.2f, along[0][1] = 0.4f, along[1][1] = -0.2f;
                    p[0] = 6.0f + 0.5f * static_cast<float>(rng.Below(9)),
                    p[2] = 2.0f + 0.5f * static_cast<float>(rng.Below(9));
                    p[1] = 0.4f * p[0] - 0.2f * p[2] + 1.0f;
                    break;
                default: break;
            }
            float dir[3] = {rng.In(-1, 1), rng.In(-1, 1), rng.In(-1, 1)};
            switch (n % 5) {
                case 0:
                    // Anywhere, any direction, long or short.
                    for (int k = 0; k < 3; ++k) {
                        a[k] = rng.In(-1, 13), b[k] = rng.In(-1, 13);
                        if (k == 1) a[k] = rng.In(-1, 6), b[k] = rng.In(-1, 6);
                    }
                    break;
                case 1:
                case 2: {
                    // Through the point aimed at from the front, at any steepness, ending a hair before or after it.
                    dir[axis] = -rng.In(n % 5 == 1 ? 0.05f : 1e-4f, 1.0f);
                    const float before = rng.In(0.01f, 6.0f);
                    const float after = before * (rng.Below(3) ? rng.In(-3e-5f, 3e-5f) : rng.In(0.0f, 1.0f));
                    for (int k = 0; k < 3; ++k) a[k] = p[k] - dir[k] * before, b[k] = p[k] + dir[k] * after;
                    break;
                }
                case 3: {
                    // Grazing: nearly along the plane of the point aimed at, a hair above, in it or below it.
                    const float u = rng.In(-1, 1), v = rng.In(-1, 1);
                    const float rise = rng.In(-1e-3f, 1e-3f) * (rng.Below(2) ? 1.0f : 1e-3f);
                    const float off = rng.Below(3) == 0 ? 0.0f : rng.In(-1e-4f, 1e-4f);
                    const float length = rng.In(0.5f, 8.0f);
                    for (int k = 0; k < 3; ++k) {
                        dir[k] = u * along[0][k] + v * along[1][k] + rise * normal[k];
                        a[k] = p[k] - dir[k] * length * 0.5f + off * normal[k];
                        b[k] = p[k] + dir[k] * length * 0.5f + off * normal[k];
                    }
                    break;
                }
                default:
                    // Straight down onto the floor or the twins, ending a hair before or after them.
                    a[0] = b[0] = line() + rng.In(-2e-5f, 2e-5f);
                    a[2] = b[2] = rng.In(0.0f, top);
                    a[1] = rng.Below(2) ? 2.0f + rng.In(0.01f, 3.0f) : rng.In(0.01f, 3.0f);
                    b[1] = (a[1] > 2.0f ? 2.0f : 0.0f) + (a[1] - (a[1] > 2.0f ? 2.0f : 0.0f)) * rng.In(-3e-5f, 3e-5f);
                    break;
            }
            GpCollisionProbe probe{};
            probe.type = gpCOLLPROBELINE;
            probe.line = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
            ties += HasTie(world, WalkReports(world, probe));
            FlatAnswers t = AskBoth(in, [&](TTraceResult* r) { return g_pColDet->Trace(a, b, mask, r); });
            ASSERT_TRUE(t.Same()) << "segment " << n << " seed " << seed << " mask " << mask << " from " << a[0] << " "
                                  << a[1] << " " << a[2] << " to " << b[0] << " " << b[1] << " " << b[2];
            hits += t.flat;
        }
    }
    // The segments met the worlds often and ties decided some of them.
    EXPECT_GT(hits, 5000);
    EXPECT_GT(ties, 500);
}
