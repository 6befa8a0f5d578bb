// Line queries: near the edges of large triangles the segment test accepts a
// point a little beyond a triangle's edges and a little beyond the segment's
// ends, so the walks (world splits, sector boxes, tree splits and boxes) must
// not cut away any place where it can accept one; every query is compared
// with the same test run on every triangle. And the hits come in the walk's
// order: sectors front to back along the world's splits, within a sector the
// tree's leaves front to back along its splits, within a leaf by position.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <set>
#include "gp_plugin_support.h"

using namespace gp_test;

namespace {

class CollisionEdges : public PluginEngine {};

// Large triangles far from the origin: a rolling grid of cells (shared edges,
// so sector and tree splits fall on triangle edges) and loose triangles of
// every orientation across it.
struct BigScene {
    std::vector<GxV3d> pos;
    std::vector<GpGeomTriangle> tris;
};

BigScene MakeBigScene(uint32_t seed) {
    BigScene s;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    constexpr int kCells = 8;
    constexpr float kCell = 450.0f;
    const GxV3d origin = {2500.0f, -800.0f, -4100.0f};
    for (int z = 0; z <= kCells; ++z)
        for (int x = 0; x <= kCells; ++x)
            s.pos.push_back({origin.x + x * kCell, origin.y + (u(rng) - 0.5f) * 300.0f, origin.z + z * kCell});
    for (int z = 0; z < kCells; ++z)
        for (int x = 0; x < kCells; ++x) {
            auto a = static_cast<uint16_t>(z * (kCells + 1) + x), b = static_cast<uint16_t>(a + 1),
                 c = static_cast<uint16_t>(a + kCells + 1), d = static_cast<uint16_t>(c + 1);
            s.tris.push_back({{a, c, b}, 0});
            s.tris.push_back({{b, c, d}, 0});
        }
    for (int k = 0; k < 40; ++k) {
        GxV3d base = {origin.x + u(rng) * kCells * kCell, origin.y + (u(rng) - 0.3f) * 900.0f,
                      origin.z + u(rng) * kCells * kCell};
        auto first = static_cast<uint16_t>(s.pos.size());
        for (int j = 0; j < 3; ++j)
            s.pos.push_back({base.x + (u(rng) - 0.5f) * 1500.0f, base.y + (u(rng) - 0.5f) * 1500.0f,
                             base.z + (u(rng) - 0.5f) * 1500.0f});
        s.tris.push_back({{first, static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 2)}, 0});
    }
    return s;
}

GxV3d EdgeSub(const GxV3d& a, const GxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GxV3d EdgeAdd(const GxV3d& a, const GxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
GxV3d EdgeMul(const GxV3d& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float EdgeDot(const GxV3d& a, const GxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
GxV3d EdgeCross(const GxV3d& a, const GxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
GxV3d EdgeUnit(const GxV3d& a) { return EdgeMul(a, 1.0f / std::sqrt(EdgeDot(a, a))); }

// Segments that graze one triangle: through a point on an edge (or at a
// corner) pushed in or out of the triangle by up to a few hundred-thousandths
// of its height over that edge, crossing its plane from the front, at times
// ending a hair before or after the plane; some run nearly along the plane.
std::vector<GpCollisionLine> GrazingLines(const std::vector<GxV3d>& pos, const std::vector<GpGeomTriangle>& tris,
                                          int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1), side(-3e-5f, 3e-5f), end(-3e-5f, 3e-5f);
    std::vector<GpCollisionLine> out;
    while (static_cast<int>(out.size()) < count) {
        const GpGeomTriangle& t = tris[rng() % tris.size()];
        GxV3d v[3] = {pos[t.v[0]], pos[t.v[1]], pos[t.v[2]]};
        GxV3d n = EdgeCross(EdgeSub(v[1], v[0]), EdgeSub(v[2], v[0]));
        if (EdgeDot(n, n) <= 0.0f) continue;
        n = EdgeUnit(n);
        int k = static_cast<int>(rng() % 3);
        const GxV3d &a = v[k], &b = v[(k + 1) % 3], &c = v[(k + 2) % 3];
        float lambda = rng() % 4 == 0 ? static_cast<float>(rng() % 2) : u(rng);
        GxV3d onEdge = EdgeAdd(a, EdgeMul(EdgeSub(b, a), lambda));
        // Outward in the plane, square to the edge, scaled by the height over it.
        GxV3d out3 = EdgeUnit(EdgeCross(EdgeSub(b, a), n));
        float height = EdgeDot(EdgeSub(onEdge, c), out3);
        if (height < 0.0f) {
            out3 = EdgeMul(out3, -1.0f);
            height = -height;
        }
        GxV3d p = EdgeAdd(onEdge, EdgeMul(out3, side(rng) * height));
        // Direction: into the front face, tilted; one in four nearly along the plane.
        uint32_t form8 = rng() % 8;
        float tilt = form8 == 0 ? 0.02f + 0.05f * u(rng) : form8 == 1 ? 0.001f + 0.01f * u(rng) : 0.3f + u(rng);
        GxV3d along = EdgeUnit(EdgeSub(b, a));
        GxV3d dir = EdgeUnit(EdgeAdd(
            EdgeMul(n, -tilt), EdgeMul(EdgeAdd(EdgeMul(along, u(rng) - 0.5f), EdgeMul(out3, u(rng) - 0.5f)), 1.0f)));
        float before = 20.0f + 600.0f * u(rng), after = 20.0f + 600.0f * u(rng);
        int form = static_cast<int>(rng() % 3);
        if (form == 1) after = end(rng) * before;  // ends at the plane
        if (form == 2) before = end(rng) * after;  // starts at the plane
        out.push_back({EdgeSub(p, EdgeMul(dir, before)), EdgeAdd(p, EdgeMul(dir, after))});
    }
    return out;
}

using EdgeHitKey = std::pair<const void*, int32_t>;
GpCollisionTriangleHit* CollectWorldKey(GpCollisionProbe*, GpWorldLeaf* s, GpCollisionTriangleHit* h, float,
                                        void* data) {
    static_cast<std::set<EdgeHitKey>*>(data)->insert({s, h->index});
    return h;
}
GpCollisionTriangleHit* CollectKey(GpCollisionProbe*, GpCollisionTriangleHit* h, float, void* data) {
    static_cast<std::set<EdgeHitKey>*>(data)->insert({nullptr, h->index});
    return h;
}

std::vector<GpWorldLeaf*> LeavesOf(GpWorld* w) {
    std::vector<GpWorldLeaf*> out;
    GpWorldVisitLeaves(
        w,
        [](GpWorldLeaf* s, void* d) {
            static_cast<std::vector<GpWorldLeaf*>*>(d)->push_back(s);
            return s;
        },
        &out);
    return out;
}

// A tree's triangle list of the scene: three indices and a pad to a triangle.
std::vector<uint16_t> TreeTriangles(const BigScene& scene) {
    std::vector<uint16_t> tris;
    for (const GpGeomTriangle& t : scene.tris) tris.insert(tris.end(), {t.v[0], t.v[1], t.v[2], 0});
    return tris;
}

// The hits a query reported against those the segment test accepts, over
// many lines: hits dropped, hits made up, and lines with any hit.
struct HitTally {
    int dropped = 0, extra = 0, withHits = 0;
    void Add(const std::set<EdgeHitKey>& expected, const std::set<EdgeHitKey>& got) {
        withHits += !expected.empty();
        for (const EdgeHitKey& k : expected) dropped += got.count(k) == 0;
        for (const EdgeHitKey& k : got) extra += expected.count(k) == 0;
    }
};

// The scene written as a world of one material, at most `perSector`
// triangles to a sector, and read back; null when it does not read.
GpWorld* WorldOf(const BigScene& scene, int32_t perSector) {
    GpMtlArray mats;
    GpMtlArrayInit(&mats);
    GpMtl* m = GpMtlNew();
    GpMtlArrayAppend(&mats, m);
    GpMtlDispose(m);
    GpWorldDesc desc = {scene.pos.data(),  static_cast<int32_t>(scene.pos.size()),  nullptr, nullptr,
                        scene.tris.data(), static_cast<int32_t>(scene.tris.size()), &mats,   0,
                        perSector};
    std::vector<uint8_t> bytes = Written([&](GxStream* s) { EXPECT_TRUE(GpWorldDescStreamSave(&desc, s)); });
    GpMtlArrayClear(&mats);
    GpWorld* world = nullptr;
    ReadFrom(bytes, [&](GxStream* s) {
        if (GxStreamFindChunk(s, gxID_WORLD, nullptr, nullptr)) world = GpWorldStreamRead(s);
    });
    return world;
}

// World line queries on a world of large triangles give every hit the
// segment test gives on each triangle of each sector.
TEST_F(CollisionEdges, WorldLinesGrazingLargeTrianglesKeepEveryHit) {
    GpWorld* world = WorldOf(MakeBigScene(7), 6);
    ASSERT_NE(world, nullptr);
    ASSERT_EQ(GpCollisionWorldBuildData(world, nullptr), world);
    std::vector<GpWorldLeaf*> sectors = LeavesOf(world);
    ASSERT_GT(sectors.size(), 8u);
    // The sectors' own copies of the triangles, for the lines.
    std::vector<GxV3d> all;
    std::vector<GpGeomTriangle> allTris;
    for (GpWorldLeaf* s : sectors) {
        auto base = static_cast<uint16_t>(all.size());
        all.insert(all.end(), s->positions, s->positions + s->vertexCount);
        for (int32_t i = 0; i < s->triangleCount; ++i) {
            GpGeomTriangle t = s->triangles[i];
            for (uint16_t& v : t.v) v = static_cast<uint16_t>(v + base);
            allTris.push_back(t);
        }
    }
    std::vector<GpCollisionLine> lines = GrazingLines(all, allTris, 40000, 11);
    HitTally tally;
    for (const GpCollisionLine& line : lines) {
        GpCollisionProbe p;
        p.type = gpCOLLPROBELINE;
        p.line = line;
        std::set<EdgeHitKey> got, expected;
        GpCollisionWorldForAllHits(world, &p, CollectWorldKey, &got);
        GxV3d d = EdgeSub(line.end, line.start);
        for (GpWorldLeaf* s : sectors)
            for (int32_t i = 0; i < s->triangleCount; ++i) {
                const GpGeomTriangle& t = s->triangles[i];
                float param;
                if (GpCollisionLineTriangleTest(&line.start, &d, &s->positions[t.v[0]], &s->positions[t.v[1]],
                                                &s->positions[t.v[2]], &param))
                    expected.insert({s, i});
            }
        tally.Add(expected, got);
    }
    EXPECT_EQ(tally.dropped, 0) << "hits the segment test accepts were not reported";
    EXPECT_EQ(tally.extra, 0);
    EXPECT_GT(tally.withHits, 10000);
    GpWorldDispose(world);
}

// The same for one tree over all the triangles (the query of a geometry's
// triangles), where the segment is clipped to the tree's box first.
TEST_F(CollisionEdges, TreeLinesGrazingLargeTrianglesKeepEveryHit) {
    BigScene scene = MakeBigScene(8);
    std::vector<uint16_t> tris = TreeTriangles(scene);
    auto nt = static_cast<int32_t>(scene.tris.size()), nv = static_cast<int32_t>(scene.pos.size());
    GpCollisionSplitTree* tree = GpCollisionTreeBuild(nv, scene.pos.data(), nt, tris.data(), nullptr);
    ASSERT_NE(tree, nullptr);
    ASSERT_GT(tree->numNodes, 8);
    std::vector<GpCollisionLine> lines = GrazingLines(scene.pos, scene.tris, 40000, 12);
    HitTally tally;
    for (const GpCollisionLine& line : lines) {
        GpCollisionProbe p;
        p.type = gpCOLLPROBELINE;
        p.line = line;
        std::set<EdgeHitKey> got, expected;
        GpCollisionTrianglesForAllHits(tree, scene.pos.data(), tris.data(), nt, nv, &p, CollectKey, &got);
        GpCollisionTrianglesForAllHits(nullptr, scene.pos.data(), tris.data(), nt, nv, &p, CollectKey, &expected);
        tally.Add(expected, got);
    }
    EXPECT_EQ(tally.dropped, 0) << "hits the segment test accepts were not reported";
    EXPECT_EQ(tally.extra, 0);
    EXPECT_GT(tally.withHits, 10000);
    GpCollisionTreeDestroy(tree);
}

// A segment with a NaN coordinate meets nothing: the segment test and a
// tree's walk report no hit (a NaN fails every comparison, so a test written
// the other way round accepts it).
TEST_F(CollisionEdges, SegmentsWithNaNCoordinatesMeetNothing) {
    BigScene scene = MakeBigScene(9);
    std::vector<uint16_t> tris = TreeTriangles(scene);
    auto nt = static_cast<int32_t>(scene.tris.size()), nv = static_cast<int32_t>(scene.pos.size());
    GpCollisionSplitTree* tree = GpCollisionTreeBuild(nv, scene.pos.data(), nt, tris.data(), nullptr);
    ASSERT_NE(tree, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Through the middle of the first grid triangle, from above: a hit with finite coordinates.
    const GpGeomTriangle& first = scene.tris[0];
    GxV3d mid =
        EdgeMul(EdgeAdd(EdgeAdd(scene.pos[first.v[0]], scene.pos[first.v[1]]), scene.pos[first.v[2]]), 1.0f / 3.0f);
    GpCollisionLine good = {EdgeAdd(mid, {0, 500, 0}), EdgeAdd(mid, {0, -500, 0})};
    std::set<EdgeHitKey> hits;
    GpCollisionProbe p;
    p.type = gpCOLLPROBELINE;
    p.line = good;
    GpCollisionTrianglesForAllHits(tree, scene.pos.data(), tris.data(), nt, nv, &p, CollectKey, &hits);
    ASSERT_EQ(hits.count({nullptr, 0}), 1u);
    for (float bad : {nan, -nan}) {
        for (int k = 0; k < 6; ++k) {
            GpCollisionLine line = good;
            (&line.start.x)[k] = bad;
            GxV3d d = EdgeSub(line.end, line.start);
            float param = 0.0f;
            EXPECT_FALSE(GpCollisionLineTriangleTest(&line.start, &d, &scene.pos[first.v[0]], &scene.pos[first.v[1]],
                                                     &scene.pos[first.v[2]], &param))
                << "coordinate " << k << " = " << bad;
            p.line = line;
            hits.clear();
            GpCollisionTrianglesForAllHits(tree, scene.pos.data(), tris.data(), nt, nv, &p, CollectKey, &hits);
            EXPECT_TRUE(hits.empty()) << "coordinate " << k << " = " << bad;
            GpCollisionTrianglesForAllHits(nullptr, scene.pos.data(), tris.data(), nt, nv, &p, CollectKey, &hits);
            EXPECT_TRUE(hits.empty()) << "coordinate " << k << " = " << bad;
        }
    }
    GpCollisionTreeDestroy(tree);
}

// ---- order of the hits ----

struct OrderedHit {
    const void* sector;
    int32_t index;
    float t;
    bool operator==(const OrderedHit& o) const { return sector == o.sector && index == o.index && t == o.t; }
};
std::ostream& operator<<(std::ostream& os, const OrderedHit& h) {
    return os << "{" << h.sector << ", " << h.index << ", " << h.t << "}";
}

GpCollisionTriangleHit* CollectWorldOrder(GpCollisionProbe*, GpWorldLeaf* s, GpCollisionTriangleHit* h, float t,
                                          void* data) {
    static_cast<std::vector<OrderedHit>*>(data)->push_back({s, h->index, t});
    return h;
}
GpCollisionTriangleHit* CollectOrder(GpCollisionProbe*, GpCollisionTriangleHit* h, float t, void* data) {
    static_cast<std::vector<OrderedHit>*>(data)->push_back({nullptr, h->index, t});
    return h;
}

// A tree's positions in the walk's order for direction d: at a split the left
// child first when d is positive on its axis, else the right one first.
void TreePositions(const GpCollisionSplitTree* t, const GxV3d& d, uint8_t type, uint16_t index,
                   std::vector<int32_t>* out) {
    if (type != gpCOLLTREECHILDNODE) {
        for (int32_t p = index; p < index + type; ++p) out->push_back(p);
        return;
    }
    const GpCollisionTreeNode& n = t->nodes[index];
    int axis = (n.half[0].axis & 0x0C) >> 2;
    int first = (&d.x)[axis] > 0.0f ? 0 : 1;
    TreePositions(t, d, n.half[first].type, n.half[first].index, out);
    TreePositions(t, d, n.half[1 - first].type, n.half[1 - first].index, out);
}
std::vector<int32_t> TreeOrder(const GpCollisionSplitTree* t, const GxV3d& d) {
    std::vector<int32_t> out;
    if (t->numNodes == 0)
        TreePositions(t, d, static_cast<uint8_t>(t->numTriangles), 0, &out);
    else
        TreePositions(t, d, gpCOLLTREECHILDNODE, 0, &out);
    for (int32_t& p : out)
        if (t->map) p = t->map[p];
    return out;
}

// The box a segment test can accept a point in: the segment's box, widened.
// The test accepts a point at most a few hundred-thousandths of a triangle
// beyond its edges and of the segment beyond its ends (its first step
// rejects by a box test with a margin of 4e-5 of the triangle's extent, 2e-5
// of the segment's and 1e-6 of the coordinates); this widens by 1e-4 of the
// largest coordinate of the triangles (`scale`) and of the segment's on each
// axis, more than that, so a triangle whose box lies outside it is never
// accepted.
struct SegmentReach {
    float lo[3], hi[3];
    SegmentReach(const GxV3d& s, const GxV3d& d, float scale) {
        for (int k = 0; k < 3; ++k) {
            const float sk = (&s.x)[k], dk = (&d.x)[k];
            const float reach = 1e-4f * (scale + std::fabs(sk) + std::fabs(dk)) + 1e-30f;
            lo[k] = std::min(sk, sk + dk) - reach;
            hi[k] = std::max(sk, sk + dk) + reach;
        }
    }
};

// A box of corners.
struct CornerBox {
    GxV3d lo = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                std::numeric_limits<float>::max()};
    GxV3d hi = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                -std::numeric_limits<float>::max()};
    void Add(const GxV3d& p) {
        for (int k = 0; k < 3; ++k) {
            (&lo.x)[k] = std::min((&lo.x)[k], (&p.x)[k]);
            (&hi.x)[k] = std::max((&hi.x)[k], (&p.x)[k]);
        }
    }
    void Add(const CornerBox& b) {
        Add(b.lo);
        Add(b.hi);
    }
    bool Outside(const SegmentReach& r) const {
        return lo.x > r.hi[0] || hi.x < r.lo[0] || lo.y > r.hi[1] || hi.y < r.lo[1] || lo.z > r.hi[2] || hi.z < r.lo[2];
    }
};

// The walk's order depends only on which axes a direction is positive on:
// a tree's eight orders, made once and looked up per line. Beside each, the
// boxes of runs of kRun triangles in that order, and each triangle's box:
// the expected hits of a line are found by testing only the triangles whose
// run and box reach the segment, in the same order (every triangle through
// the segment test took most of these tests' time, most of all under the
// sanitizers).
struct TreeOrders {
    static constexpr size_t kRun = 32;
    struct Order {
        std::vector<int32_t> triangles;
        std::vector<CornerBox> runs;
    };
    Order bySigns[8];
    std::vector<CornerBox> boxes;  // by triangle index
    CornerBox all;
    float scale = 0.0f;  // the largest coordinate of a corner
    TreeOrders(const GpCollisionSplitTree* t, const GxV3d* pos, const uint16_t* tris) {
        for (int m = 0; m < 8; ++m) bySigns[m].triangles = TreeOrder(t, SignsOf(m));
        for (int32_t i : bySigns[0].triangles) {
            if (boxes.size() <= static_cast<size_t>(i)) boxes.resize(static_cast<size_t>(i) + 1);
            for (int c = 0; c < 3; ++c) {
                const GxV3d& p = pos[tris[4 * static_cast<size_t>(i) + static_cast<size_t>(c)]];
                boxes[static_cast<size_t>(i)].Add(p);
                all.Add(p);
                scale = std::max({scale, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
            }
        }
        for (Order& o : bySigns)
            for (size_t k = 0; k < o.triangles.size(); ++k) {
                if (k % kRun == 0) o.runs.emplace_back();
                o.runs.back().Add(boxes[static_cast<size_t>(o.triangles[k])]);
            }
    }
    static int SignsOf(const GxV3d& d) { return (d.x > 0.0f ? 1 : 0) | (d.y > 0.0f ? 2 : 0) | (d.z > 0.0f ? 4 : 0); }
    static GxV3d SignsOf(int m) { return {m & 1 ? 1.0f : -1.0f, m & 2 ? 1.0f : -1.0f, m & 4 ? 1.0f : -1.0f}; }
    const Order& For(const GxV3d& d) const { return bySigns[SignsOf(d)]; }
};

// The triangles of a tree's order for the segment's direction (indices into
// tris, four entries a triangle) that the segment test accepts, in that
// order: the expected hits of a walk. With `everyTriangle` each one goes
// through the test; else only those whose run and box reach the segment
// (the tests compare the two now and then: the boxes must leave out no hit).
void AcceptedInOrder(const TreeOrders& orders, const GpCollisionLine& line, const GxV3d* pos, const uint16_t* tris,
                     const void* sector, bool everyTriangle, std::vector<OrderedHit>* out) {
    const GxV3d d = EdgeSub(line.end, line.start);
    const TreeOrders::Order& order = orders.For(d);
    const SegmentReach reach(line.start, d, orders.scale);
    if (!everyTriangle && orders.all.Outside(reach)) return;
    const int32_t* o = order.triangles.data();
    const CornerBox* runs = order.runs.data();
    const CornerBox* boxes = orders.boxes.data();
    for (size_t r = 0, n = order.triangles.size(), nr = order.runs.size(); r < nr; ++r) {
        if (!everyTriangle && runs[r].Outside(reach)) continue;
        for (size_t k = r * TreeOrders::kRun, end = std::min(n, k + TreeOrders::kRun); k < end; ++k) {
            if (!everyTriangle && boxes[o[k]].Outside(reach)) continue;
            const uint16_t* t = tris + 4 * static_cast<size_t>(o[k]);
            float param;
            if (GpCollisionLineTriangleTest(&line.start, &d, &pos[t[0]], &pos[t[1]], &pos[t[2]], &param))
                out->push_back({sector, o[k], param});
        }
    }
}

// A world's sectors in the walk's order (along its splits, the left child
// first when the direction is positive on the split's axis), for each of the
// eight sign patterns a direction can have, with their trees' orders.
struct WorldOrders {
    struct Sector {
        GpWorldLeaf* leaf;
        const TreeOrders* orders;
    };
    std::map<const GpWorldLeaf*, TreeOrders> trees;
    std::vector<Sector> bySigns[8];
    explicit WorldOrders(GpWorld* w) {
        for (int m = 0; m < 8; ++m) Visit(w->root, TreeOrders::SignsOf(m), &bySigns[m]);
    }
    void Visit(GpWorldNode* n, const GxV3d& d, std::vector<Sector>* out) {
        if (n->type < 0) {
            auto* s = reinterpret_cast<GpWorldLeaf*>(n);
            const GpCollisionSplitTree* t = GpCollisionWorldLeafGetTree(s);
            if (!t) return;
            static_assert(sizeof(GpGeomTriangle) == 4 * sizeof(uint16_t), "a sector triangle is four indices");
            auto it = trees.find(s);
            if (it == trees.end())
                it = trees.emplace(s, TreeOrders(t, s->positions, reinterpret_cast<const uint16_t*>(s->triangles)))
                         .first;
            out->push_back({s, &it->second});
            return;
        }
        auto* sp = reinterpret_cast<GpWorldSplit*>(n);
        bool leftFirst = (&d.x)[sp->type >> 2] > 0.0f;
        Visit(leftFirst ? sp->left : sp->right, d, out);
        Visit(leftFirst ? sp->right : sp->left, d, out);
    }
    // Every sector's accepted triangles in the walk's order.
    void Accepted(const GpCollisionLine& line, bool everyTriangle, std::vector<OrderedHit>* out) const {
        for (const Sector& s : bySigns[TreeOrders::SignsOf(EdgeSub(line.end, line.start))])
            AcceptedInOrder(*s.orders, line, s.leaf->positions, reinterpret_cast<const uint16_t*>(s.leaf->triangles),
                            s.leaf, everyTriangle, out);
    }
};

// How often the tests compare the expected hits found through the boxes
// with those of every triangle (every how many lines).
constexpr int kEveryTriangleEvery = 50;

// Layers of small triangles of both windings over a rolling floor, for lines
// that meet several of them.
BigScene MakeLayers(uint32_t seed) {
    BigScene s;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    constexpr int kN = 40;
    for (int z = 0; z <= kN; ++z)
        for (int x = 0; x <= kN; ++x) s.pos.push_back({x * 1.0f, std::sin(x * 0.4f) * std::cos(z * 0.3f), z * 1.0f});
    for (int z = 0; z < kN; ++z)
        for (int x = 0; x < kN; ++x) {
            auto a = static_cast<uint16_t>(z * (kN + 1) + x), b = static_cast<uint16_t>(a + 1),
                 c = static_cast<uint16_t>(a + kN + 1), d = static_cast<uint16_t>(c + 1);
            s.tris.push_back({{a, c, b}, 0});
            s.tris.push_back({{b, c, d}, 0});
        }
    for (int k = 0; k < 8000; ++k) {
        GxV3d base = {u(rng) * kN, 1.0f + u(rng) * 4.0f, u(rng) * kN};
        auto first = static_cast<uint16_t>(s.pos.size());
        float size = 1.0f + 4.0f * u(rng);
        for (int j = 0; j < 3; ++j)
            s.pos.push_back({base.x + (u(rng) - 0.5f) * size, base.y + (u(rng) - 0.5f) * size * 0.3f,
                             base.z + (u(rng) - 0.5f) * size});
        uint16_t b = static_cast<uint16_t>(first + 1), c = static_cast<uint16_t>(first + 2);
        if (rng() % 2) std::swap(b, c);
        s.tris.push_back({{first, b, c}, 0});
    }
    return s;
}

// Lines through the layers: slanted either way, and some straight along an
// axis or in a plane of two axes (directions with zero components).
std::vector<GpCollisionLine> LayerLines(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<GpCollisionLine> out;
    for (int q = 0; q < count; ++q) {
        GxV3d a = {u(rng) * 40.0f, -2.0f + u(rng) * 13.0f, u(rng) * 40.0f};
        GxV3d d = {(u(rng) - 0.5f) * 30.0f, (u(rng) - 0.5f) * 26.0f, (u(rng) - 0.5f) * 30.0f};
        uint32_t form = rng() % 6;
        if (form == 0) d.x = d.z = 0.0f;
        if (form == 1) d.y = 0.0f;
        if (form == 2) d.x = 0.0f;
        out.push_back({a, EdgeAdd(a, d)});
    }
    return out;
}

TEST_F(CollisionEdges, WorldLineHitsComeInTheWalkOrder) {
    GpWorld* world = WorldOf(MakeLayers(3), 300);
    ASSERT_NE(world, nullptr);
    // One build with the remap array, one with the triangles sorted into tree order.
    for (uint32_t flags : {0u, static_cast<uint32_t>(gpCOLLBUILDSORT)}) {
        GpCollisionBuildOptions options = {flags, nullptr, nullptr};
        ASSERT_EQ(GpCollisionWorldBuildData(world, &options), world);
        ASSERT_GT(LeavesOf(world).size(), 16u);
        int mismatched = 0, multiple = 0, lines = 0;
        const WorldOrders orders(world);
        for (const GpCollisionLine& line : LayerLines(10000, 5 + flags)) {
            GpCollisionProbe p;
            p.type = gpCOLLPROBELINE;
            p.line = line;
            std::vector<OrderedHit> got, expected;
            GpCollisionWorldForAllHits(world, &p, CollectWorldOrder, &got);
            orders.Accepted(line, false, &expected);
            if (lines++ % kEveryTriangleEvery == 0) {
                std::vector<OrderedHit> all;
                orders.Accepted(line, true, &all);
                EXPECT_EQ(expected, all) << "the boxes left out a hit";
            }
            multiple += expected.size() >= 2;
            if (got != expected && ++mismatched <= 3) {
                EXPECT_EQ(got, expected) << "line " << line.start.x << " " << line.start.y << " " << line.start.z
                                         << " -> " << line.end.x << " " << line.end.y << " " << line.end.z;
            }
        }
        EXPECT_EQ(mismatched, 0) << "build flags " << flags;
        EXPECT_GT(multiple, 2000);
    }
    GpWorldDispose(world);
}

// The same order through one tree of an owner's triangles.
TEST_F(CollisionEdges, TreeLineHitsComeInTheWalkOrder) {
    BigScene scene = MakeLayers(4);
    std::vector<uint16_t> tris = TreeTriangles(scene);
    auto nt = static_cast<int32_t>(scene.tris.size()), nv = static_cast<int32_t>(scene.pos.size());
    GpCollisionSplitTree* tree = GpCollisionTreeBuild(nv, scene.pos.data(), nt, tris.data(), nullptr);
    ASSERT_NE(tree, nullptr);
    int mismatched = 0, multiple = 0, lines = 0;
    const TreeOrders orders(tree, scene.pos.data(), tris.data());
    for (const GpCollisionLine& line : LayerLines(10000, 9)) {
        GpCollisionProbe p;
        p.type = gpCOLLPROBELINE;
        p.line = line;
        std::vector<OrderedHit> got, expected;
        GpCollisionTrianglesForAllHits(tree, scene.pos.data(), tris.data(), nt, nv, &p, CollectOrder, &got);
        AcceptedInOrder(orders, line, scene.pos.data(), tris.data(), nullptr, false, &expected);
        if (lines++ % kEveryTriangleEvery == 0) {
            std::vector<OrderedHit> all;
            AcceptedInOrder(orders, line, scene.pos.data(), tris.data(), nullptr, true, &all);
            EXPECT_EQ(expected, all) << "the boxes left out a hit";
        }
        multiple += expected.size() >= 2;
        if (got != expected && ++mismatched <= 3) {
            EXPECT_EQ(got, expected);
        }
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_GT(multiple, 2000);
    GpCollisionTreeDestroy(tree);
}

// Without memory for a tree's walk data the query walks the tree's splits
// (with the same widened reach): the same hits in the same order, on the
// layered scene and on grazing lines over large triangles.
int g_refusedWalkData = 0;
void* RefuseWalkData(size_t size, uint32_t hint) {
    // The tree's own block and its walk data share this hint; the trees are built before the hook is set.
    if (hint == (gxHINTOBJECT | 0x2Cu)) {
        ++g_refusedWalkData;
        return nullptr;
    }
    return std::malloc(size);
}

TEST_F(CollisionEdges, WithoutWalkDataTheSplitWalkGivesTheSameHits) {
    struct Case {
        BigScene scene;
        std::vector<GpCollisionLine> lines;
    };
    BigScene layers = MakeLayers(6), big = MakeBigScene(10);
    std::vector<GpCollisionLine> layerLines = LayerLines(1500, 13);
    std::vector<GpCollisionLine> grazing = GrazingLines(big.pos, big.tris, 6000, 14);
    Case cases[] = {{layers, layerLines}, {big, grazing}};
    for (const Case& c : cases) {
        std::vector<uint16_t> tris = TreeTriangles(c.scene);
        auto nt = static_cast<int32_t>(c.scene.tris.size()), nv = static_cast<int32_t>(c.scene.pos.size());
        // Two builds of the same tree: one never gets walk data, the other gets it at its first query.
        GpCollisionSplitTree* tree = GpCollisionTreeBuild(nv, c.scene.pos.data(), nt, tris.data(), nullptr);
        GpCollisionSplitTree* bare = GpCollisionTreeBuild(nv, c.scene.pos.data(), nt, tris.data(), nullptr);
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(bare, nullptr);
        GxMemoryHooks saved = GxEngineInstance->memoryHooks;
        g_refusedWalkData = 0;
        int mismatched = 0, withHits = 0;
        const TreeOrders orders(tree, c.scene.pos.data(), tris.data());
        int lines = 0;
        for (const GpCollisionLine& line : c.lines) {
            GpCollisionProbe p;
            p.type = gpCOLLPROBELINE;
            p.line = line;
            std::vector<OrderedHit> split, wide, expected;
            GxEngineInstance->memoryHooks.allocate = RefuseWalkData;
            GpCollisionTrianglesForAllHits(bare, c.scene.pos.data(), tris.data(), nt, nv, &p, CollectOrder, &split);
            GxEngineInstance->memoryHooks = saved;
            GpCollisionTrianglesForAllHits(tree, c.scene.pos.data(), tris.data(), nt, nv, &p, CollectOrder, &wide);
            AcceptedInOrder(orders, line, c.scene.pos.data(), tris.data(), nullptr, false, &expected);
            if (lines++ % kEveryTriangleEvery == 0) {
                std::vector<OrderedHit> all;
                AcceptedInOrder(orders, line, c.scene.pos.data(), tris.data(), nullptr, true, &all);
                EXPECT_EQ(expected, all) << "the boxes left out a hit";
            }
            withHits += !expected.empty();
            if ((split != expected || wide != expected) && ++mismatched <= 3) {
                EXPECT_EQ(split, expected);
                EXPECT_EQ(wide, expected);
            }
        }
        EXPECT_EQ(mismatched, 0);
        EXPECT_GT(withHits, static_cast<int>(c.lines.size()) / 4);
        // Every line that reaches the tree's box asks for the walk data (and is refused).
        EXPECT_GT(g_refusedWalkData, static_cast<int>(c.lines.size()) / 2);
        GpCollisionTreeDestroy(tree);
        GpCollisionTreeDestroy(bare);
    }
}

}  // namespace
