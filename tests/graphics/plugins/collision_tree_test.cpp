// Collision trees: the build's rules, sorting, the extension data in both
// formats with bad input, and queries against brute force over every triangle.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include "gp_plugin_support.h"

using namespace gp_test;

namespace {

class CollisionTrees : public PluginEngine {};

struct Mesh {
    std::vector<GxV3d> v;
    std::vector<uint16_t> t;  // 4 per triangle
    int32_t Count() const { return static_cast<int32_t>(t.size() / 4); }
    void Add(uint16_t a, uint16_t b, uint16_t c) { t.insert(t.end(), {a, b, c, 7}); }
};

// A bumpy height field of (n-1)^2 x 2 triangles with a few free-floating
// boxes of random triangles above it: large flat runs and clutter.
Mesh Terrain(int n, uint32_t seed) {
    Mesh m;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
            m.v.push_back({x * 1.0f, 2.0f * std::sin(x * 0.3f) * std::cos(z * 0.2f) + u(rng) * 0.2f, z * 1.0f});
    for (int z = 0; z + 1 < n; ++z)
        for (int x = 0; x + 1 < n; ++x) {
            uint16_t a = static_cast<uint16_t>(z * n + x), b = static_cast<uint16_t>(a + 1),
                     c = static_cast<uint16_t>(a + n), d = static_cast<uint16_t>(a + n + 1);
            m.Add(a, c, b);
            m.Add(b, c, d);
        }
    for (int k = 0; k < 300; ++k) {
        GxV3d base = {u(rng) * n, 2 + u(rng) * 6, u(rng) * n};
        uint16_t first = static_cast<uint16_t>(m.v.size());
        for (int j = 0; j < 3; ++j) m.v.push_back({base.x + u(rng) * 2, base.y + u(rng) * 2, base.z + u(rng) * 2});
        m.Add(first, static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 2));
    }
    return m;
}

GpCollisionSplitTree* Build(const Mesh& m, uint16_t* remap = nullptr) {
    return GpCollisionTreeBuild(static_cast<int32_t>(m.v.size()), m.v.data(), m.Count(), m.t.data(), remap);
}

TEST_F(CollisionTrees, SmallAndUnsplittableSets) {
    Mesh m;
    m.v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    for (int n = 1; n <= 3; ++n) {
        m.t.clear();
        for (int i = 0; i < n; ++i) m.Add(0, 1, 2);
        GpCollisionSplitTree* t = Build(m);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->numNodes, 0);
        EXPECT_EQ(t->numTriangles, n);
        EXPECT_EQ(t->flags, static_cast<uint32_t>(gpCOLLTREEHASMAP));
        EXPECT_EQ(t->box.sup.x, 5.0f);  // the box of every vertex, used or not
        GpCollisionTreeDestroy(t);
    }
    // 240 copies of one triangle: no plane separates them; cut in the middle along x.
    m.t.clear();
    for (int i = 0; i < 240; ++i) m.Add(0, 1, 2);
    GpCollisionSplitTree* t = Build(m);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->numNodes, 1);
    const GpCollisionTreeNode& n = t->nodes[0];
    EXPECT_EQ(n.half[0].axis, 1);
    EXPECT_EQ(n.half[1].axis, 0);
    EXPECT_EQ(n.half[0].type, 120);
    EXPECT_EQ(n.half[0].index, 0);
    EXPECT_EQ(n.half[1].type, 120);
    EXPECT_EQ(n.half[1].index, 120);
    EXPECT_EQ(n.half[0].value, 5.0f);  // sup.x
    EXPECT_EQ(n.half[1].value, 0.0f);  // inf.x
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t->nodes) % 16, 0u);
    GpCollisionTreeDestroy(t);
}

// Blocks the build asks of the engine's hooks, by hint; a hint-0 block is
// refused once `refuseAfter` of them have been given.
struct BuildBlocks {
    static inline int scratch = 0, trees = 0, refuseAfter = -1;
    static void* Allocate(size_t size, uint32_t hint) {
        if (hint == 0) {
            if (refuseAfter >= 0 && scratch >= refuseAfter) return nullptr;
            ++scratch;
        }
        if (hint == 0x3002C) ++trees;
        return std::malloc(size);
    }
};

TEST_F(CollisionTrees, BuildTemporariesComeFromTheEngineHooks) {
    Mesh m = Terrain(12, 5);
    GxMemoryHooks saved = GxEngineInstance->memoryHooks;
    GxEngineInstance->memoryHooks.allocate = BuildBlocks::Allocate;
    BuildBlocks::scratch = BuildBlocks::trees = 0;
    BuildBlocks::refuseAfter = -1;
    GpCollisionSplitTree* t = Build(m);
    GxEngineInstance->memoryHooks = saved;
    ASSERT_NE(t, nullptr);
    GpCollisionTreeDestroy(t);
    EXPECT_GT(BuildBlocks::scratch, 3);  // the builder's temporaries (hint 0)
    EXPECT_EQ(BuildBlocks::trees, 1);    // and the tree (hint 0x3002C)
    // A refused temporary, at any point of the build, gives null and posts nothing.
    const int all = BuildBlocks::scratch;
    for (int after : {0, all / 2, all - 1}) {
        SCOPED_TRACE(after);
        GxErrorInfo none;
        GxErrorTake(&none);
        GxEngineInstance->memoryHooks.allocate = BuildBlocks::Allocate;
        BuildBlocks::scratch = BuildBlocks::trees = 0;
        BuildBlocks::refuseAfter = after;
        t = Build(m);
        GxEngineInstance->memoryHooks = saved;
        EXPECT_EQ(t, nullptr);
        GpCollisionTreeDestroy(t);
        GxErrorInfo e;
        GxErrorTake(&e);
        EXPECT_EQ(uint32_t(e.errorCode), gxERRNOERROR);
    }
}

// A triangle lying in the candidate plane goes right.
TEST_F(CollisionTrees, TriangleInThePlaneGoesRight) {
    Mesh m;
    // Four thin triangles at x = 0, 1, 3, 4 and one lying in the plane x = 2.
    float xs[4] = {0, 1, 3, 4};
    for (float x : xs) {
        uint16_t f = static_cast<uint16_t>(m.v.size());
        m.v.insert(m.v.end(), {{x, 0, 0}, {x, 1, 0}, {x, 0, 1}});
        m.Add(f, static_cast<uint16_t>(f + 1), static_cast<uint16_t>(f + 2));
    }
    uint16_t f = static_cast<uint16_t>(m.v.size());
    m.v.insert(m.v.end(), {{2, 0, 0}, {2, 1, 0}, {2, 0, 1}});
    m.Add(f, static_cast<uint16_t>(f + 1), static_cast<uint16_t>(f + 2));
    GpCollisionSplitTree* t = Build(m);
    ASSERT_NE(t, nullptr);
    ASSERT_GE(t->numNodes, 1);
    const GpCollisionTreeNode& root = t->nodes[0];
    EXPECT_EQ(root.half[0].axis & 0x0C, 0);  // x has the largest extent
    EXPECT_EQ(root.half[0].value, 2.0f);     // median vertex plane: x = 2
    // The plane triangle (index 4) sits in the right part, after the two left ones.
    std::vector<uint16_t> order(t->map, t->map + 5);
    EXPECT_EQ(std::find(order.begin(), order.end(), 4) - order.begin() >= 2, true);
    EXPECT_TRUE(GpCollisionTreeValidate(t));
    GpCollisionTreeDestroy(t);
}

// Every triangle of a left subtree lies at or below its node's left bound,
// every triangle of a right subtree at or above the right bound (straddlers
// widen the bounds), and the leaves cover the positions in order.
TEST_F(CollisionTrees, BoundsHoldTheirSubtrees) {
    Mesh m = Terrain(40, 17);
    GpCollisionSplitTree* t = Build(m);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(GpCollisionTreeValidate(t));
    std::function<void(const GpCollisionTreeHalf&, int32_t*, int32_t*)> run = [&](const GpCollisionTreeHalf& h,
                                                                                  int32_t* first, int32_t* end) {
        if (h.type != 0xFF) {
            *first = h.index;
            *end = h.index + h.type;
            return;
        }
        int32_t f, e;
        run(t->nodes[h.index].half[0], first, &e);
        run(t->nodes[h.index].half[1], &f, end);
    };
    int checked = 0;
    for (int i = 0; i < t->numNodes; ++i) {
        const GpCollisionTreeNode& n = t->nodes[i];
        int a = (n.half[0].axis & 0x0C) >> 2;
        for (int h = 0; h < 2; ++h) {
            int32_t first, end;
            run(n.half[h], &first, &end);
            for (int32_t p = first; p < end; ++p)
                for (int k = 0; k < 3; ++k) {
                    float c = (&m.v[m.t[4 * t->map[p] + k]].x)[a];
                    if (h == 0) {
                        EXPECT_LE(c, n.half[0].value) << "node " << i;
                    } else {
                        EXPECT_GE(c, n.half[1].value) << "node " << i;
                    }
                    ++checked;
                }
        }
    }
    EXPECT_GT(checked, m.Count() * 3);
    GpCollisionTreeDestroy(t);
}

void* SortCallback(void* owner, GpCollisionSplitTree*, const uint16_t* remap, void* data) {
    auto* seen = static_cast<std::vector<uint16_t>*>(data);
    seen->assign(remap, remap + static_cast<Mesh*>(owner)->Count());
    return owner;
}

TEST_F(CollisionTrees, SortedBuildPutsTrianglesInTreeOrder) {
    Mesh m = Terrain(12, 3);
    Mesh original = m;
    std::vector<uint16_t> remap;
    GpCollisionBuildOptions options = {gpCOLLBUILDSORT, SortCallback, &remap};
    GpCollisionSplitTree* tree = nullptr;
    ASSERT_TRUE(GpCollisionTreeBuildFor(&m, &tree, static_cast<int32_t>(m.v.size()), m.v.data(), m.Count(), m.t.data(),
                                        &options));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->flags, 0u);
    EXPECT_EQ(tree->map, nullptr);
    ASSERT_EQ(remap.size(), static_cast<size_t>(m.Count()));
    for (int32_t p = 0; p < m.Count(); ++p) EXPECT_EQ(std::memcmp(&m.t[4 * p], &original.t[4 * remap[p]], 8), 0) << p;
    // The same tree as an unsorted build of the original order.
    GpCollisionSplitTree* plain = Build(original);
    ASSERT_EQ(plain->numNodes, tree->numNodes);
    EXPECT_EQ(std::memcmp(plain->nodes, tree->nodes, 16u * tree->numNodes), 0);
    EXPECT_TRUE(std::equal(remap.begin(), remap.end(), plain->map));
    GpCollisionTreeDestroy(plain);
    GpCollisionTreeDestroy(tree);
}

std::vector<uint8_t> WriteTree(const GpCollisionSplitTree* t) {
    return Written([&](GxStream* s) { EXPECT_NE(GpCollisionTreeStreamWrite(t, s), nullptr); });
}

GpCollisionSplitTree* ReadTree(std::vector<uint8_t>& bytes, GxBool* ok = nullptr, const GxBoundBox* box = nullptr) {
    GpCollisionSplitTree* t = nullptr;
    GxBoundBox none = {};
    ReadFrom(bytes, [&](GxStream* s) {
        GxBool r = GpCollisionTreeReadExtension(s, static_cast<int32_t>(bytes.size()), box ? box : &none, &t);
        if (ok) *ok = r;
    });
    return t;
}

TEST_F(CollisionTrees, ExtensionDataWriteReadWriteIsIdentical) {
    Mesh m = Terrain(20, 5);
    GpCollisionSplitTree* t = Build(m);
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> first = WriteTree(t);
    ASSERT_EQ(static_cast<int32_t>(first.size()), GpCollisionTreeStreamSize(t));
    EXPECT_EQ(first.size(), 16u + 48u + 16u * t->numNodes + 2u * t->numTriangles);
    EXPECT_EQ(GxGetLE32(&first[0]), 0x37002u);
    EXPECT_EQ(GxGetLE32(&first[4]), 0x2Cu);
    EXPECT_EQ(GxGetLE32(&first[16]), 1u);
    EXPECT_EQ(GxGetLEFloat(&first[32]), t->box.inf.x);  // inf first in the stream
    EXPECT_EQ(GxGetLEFloat(&first[44]), t->box.sup.x);
    GpCollisionSplitTree* back = ReadTree(first);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back->nodes, t->nodes, 16u * t->numNodes), 0);
    EXPECT_EQ(WriteTree(back), first);
    GpCollisionTreeDestroy(back);
    GpCollisionTreeDestroy(t);
    EXPECT_EQ(GpCollisionTreeStreamSize(nullptr), 0);
}

// Hand-made bytes: every index the queries follow is checked at read.
TEST_F(CollisionTrees, BadTreesAreRefusedAtRead) {
    Mesh m = Terrain(8, 9);
    GpCollisionSplitTree* t = Build(m);
    ASSERT_NE(t, nullptr);
    ASSERT_GE(t->numNodes, 3);
    const std::vector<uint8_t> good = WriteTree(t);
    const size_t nodes = 64;  // first node's byte
    int nodeChild = -1;       // a half of node 0 holding a node
    for (int h = 0; h < 2; ++h)
        if (t->nodes[0].half[h].type == 0xFF) nodeChild = h;
    ASSERT_GE(nodeChild, 0);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
    } cases[] = {
        {"child index past the nodes",
         [&](std::vector<uint8_t>& b) { GxPutLE16(&b[nodes + 8 * nodeChild + 2], 60000); }},
        {"child index pointing back", [&](std::vector<uint8_t>& b) { GxPutLE16(&b[nodes + 8 * nodeChild + 2], 0); }},
        {"axis code 12",
         [&](std::vector<uint8_t>& b) {
             b[nodes] = 13;
             b[nodes + 8] = 12;
         }},
        {"leaf count 240", [&](std::vector<uint8_t>& b) { b[nodes + 16 + 1] = 240; }},
        {"remap entry past the triangles", [&](std::vector<uint8_t>& b) { GxPutLE16(&b[b.size() - 2], 65000); }},
        {"node count past the chunk", [&](std::vector<uint8_t>& b) { GxPutLE32(&b[60], 5000); }},
        {"short", [&](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        c.spoil(b);
        GxBool ok = GX_TRUE;
        GpCollisionSplitTree* r = ReadTree(b, &ok);
        EXPECT_EQ(r, nullptr) << c.name;
        EXPECT_FALSE(ok) << c.name;
        GpCollisionTreeDestroy(r);
        gx_test::TakeError();
    }
    // A chain deeper than 32 levels.
    GxBoundBox box = t->box;
    GpCollisionSplitTree* deep = GpCollisionTreeNew(40, 39, &box, gpCOLLTREEHASMAP);
    for (int i = 0; i < 39; ++i) {
        deep->nodes[i].half[0] = {1, 1, static_cast<uint16_t>(i), 0.0f};
        deep->nodes[i].half[1] = i + 1 < 39 ? GpCollisionTreeHalf{0, 0xFF, static_cast<uint16_t>(i + 1), 0.0f}
                                            : GpCollisionTreeHalf{0, 1, 39, 0.0f};
    }
    for (int p = 0; p < 40; ++p) deep->map[p] = static_cast<uint16_t>(p);
    EXPECT_FALSE(GpCollisionTreeValidate(deep));
    std::vector<uint8_t> b = WriteTree(deep);
    EXPECT_EQ(ReadTree(b), nullptr);
    GpCollisionTreeDestroy(deep);
    GpCollisionTreeDestroy(t);
}

// The old layout, written here from a tree: numNodes + 1, numTriangles, four
// words per node, one word per leaf child depth first, the remap as words.
std::vector<uint8_t> OldFormat(const GpCollisionSplitTree* t, int leafCountOverride = -1) {
    std::vector<uint8_t> b;
    auto put = [&](uint32_t v) {
        uint8_t w[4];
        GxPutLE32(w, v);
        b.insert(b.end(), w, w + 4);
    };
    put(t->numNodes + 1u);
    put(t->numTriangles);
    for (int i = 0; i < t->numNodes; ++i) {
        const GpCollisionTreeNode& n = t->nodes[i];
        uint32_t a = static_cast<uint32_t>(n.half[1].axis) << 16;
        if (n.half[0].type == 0xFF) a |= 0x200;
        if (n.half[1].type == 0xFF) a |= 2;
        put(a);
        put((static_cast<uint32_t>(n.half[0].type == 0xFF ? n.half[0].index : 0) << 16) |
            (n.half[1].type == 0xFF ? n.half[1].index : 0));
        uint8_t f[4];
        GxPutLEFloat(f, n.half[0].value);
        b.insert(b.end(), f, f + 4);
        GxPutLEFloat(f, n.half[1].value);
        b.insert(b.end(), f, f + 4);
    }
    bool first = true;
    std::function<void(int)> leaves = [&](int i) {
        for (int h = 0; h < 2; ++h) {
            const GpCollisionTreeHalf& c = t->nodes[i].half[h];
            if (c.type == 0xFF) {
                leaves(c.index);
            } else {
                uint32_t count = (first && leafCountOverride >= 0) ? uint32_t(leafCountOverride) : c.type;
                first = false;
                put((count << 16) | c.index);
            }
        }
    };
    if (t->numNodes)
        leaves(0);
    else
        put(static_cast<uint32_t>(t->numTriangles) << 16);
    for (int p = 0; p < t->numTriangles; ++p) put(t->map[p]);
    return b;
}

TEST_F(CollisionTrees, OldFormatReadsIntoTheSameTree) {
    Mesh m = Terrain(16, 13);
    GpCollisionSplitTree* t = Build(m);
    std::vector<uint8_t> old = OldFormat(t);
    GxBoundBox ownerBox = {{100, 100, 100}, {-100, -100, -100}};
    GxBool ok = GX_FALSE;
    GpCollisionSplitTree* r = ReadTree(old, &ok, &ownerBox);
    ASSERT_TRUE(ok);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->box.sup.x, 100.0f);  // the owner's box
    EXPECT_EQ(r->numNodes, t->numNodes);
    for (int i = 0; i < t->numNodes; ++i)
        for (int h = 0; h < 2; ++h) {
            EXPECT_EQ(r->nodes[i].half[h].axis, t->nodes[i].half[h].axis);
            EXPECT_EQ(r->nodes[i].half[h].type, t->nodes[i].half[h].type);
            EXPECT_EQ(r->nodes[i].half[h].index, t->nodes[i].half[h].index);
            EXPECT_EQ(r->nodes[i].half[h].value, t->nodes[i].half[h].value);
        }
    EXPECT_TRUE(std::equal(t->map, t->map + t->numTriangles, r->map));
    GpCollisionTreeDestroy(r);
    // A leaf of 240 triangles: code 1, no tree, and the read goes on.
    std::vector<uint8_t> big = OldFormat(t, 240);
    gx_test::TakeError();
    r = ReadTree(big, &ok, &ownerBox);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r, nullptr);
    GxErrorInfo e = gx_test::TakeError();
    EXPECT_EQ(e.pluginID, gpCOLLISIONPLUGINID);
    EXPECT_EQ(e.errorCode, gpCOLLERRLEAFSIZE);
    GpCollisionTreeDestroy(t);
}

// ---- queries against brute force ----

struct Hits {
    std::set<int32_t> ids;
    float nearest = 1e30f;
    std::vector<std::pair<int32_t, float>> all;
};
GpCollisionTriangleHit* Collect(GpCollisionProbe*, GpCollisionTriangleHit* hit, float distance, void* data) {
    auto* h = static_cast<Hits*>(data);
    h->ids.insert(hit->index);
    h->all.push_back({hit->index, distance});
    h->nearest = std::min(h->nearest, distance);
    return hit;
}

// Every hit through the tree equals every hit of a test on each triangle.
// The reference tests the triangles near each probe (NearTriangles); every
// 50th probe it also tests every triangle, which must give the same hits.
TEST_F(CollisionTrees, QueriesMatchBruteForce) {
    Mesh m = Terrain(24, 21);  // 1058 terrain triangles and 300 floating ones
    GpCollisionSplitTree* t = Build(m);
    ASSERT_NE(t, nullptr);
    std::vector<GxBoundBox> boxes;
    for (int32_t i = 0; i < m.Count(); ++i) {
        const uint16_t* c = &m.t[size_t(i) * 4];
        boxes.push_back(NearTriangles::TriangleBox(m.v[c[0]], m.v[c[1]], m.v[c[2]]));
    }
    NearTriangles grid(boxes, 2.0f);
    std::vector<uint16_t> nearTriangles;
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> px(-2, 34), py(-3, 10), len(-6, 6), rad(0.05f, 3.0f);
    int32_t nv = static_cast<int32_t>(m.v.size());
    for (int type : {gpCOLLPROBELINE, gpCOLLPROBESPHERE, gpCOLLPROBEBOX}) {
        int mismatched = 0, withHits = 0, distanceOff = 0, nearMissed = 0;
        for (int q = 0; q < 100000; ++q) {
            GpCollisionProbe probe;
            probe.type = type;
            GxV3d a = {px(rng), py(rng), px(rng)};
            if (type == gpCOLLPROBELINE) {
                probe.line = {a, {a.x + len(rng), a.y + len(rng), a.z + len(rng)}};
            } else if (type == gpCOLLPROBESPHERE) {
                probe.sphere = {a, rad(rng)};
            } else {
                GxV3d b = {a.x + rad(rng), a.y + rad(rng), a.z + rad(rng)};
                probe.box = {b, a};
            }
            Hits tree, brute;
            GpCollisionTrianglesForAllHits(t, m.v.data(), m.t.data(), m.Count(), nv, &probe, Collect, &tree);
            // The brute force over the triangles near the probe, numbered as in the mesh.
            const std::vector<int32_t>& near = grid.Near(probe);
            if (!near.empty()) {
                nearTriangles.clear();
                for (int32_t i : near)
                    nearTriangles.insert(nearTriangles.end(), &m.t[size_t(i) * 4], &m.t[size_t(i) * 4 + 4]);
                Hits some;
                GpCollisionTrianglesForAllHits(nullptr, m.v.data(), nearTriangles.data(), int32_t(near.size()), nv,
                                               &probe, Collect, &some);
                for (int32_t k : some.ids) brute.ids.insert(near[size_t(k)]);
                brute.nearest = some.nearest;
            }
            if (q % 50 == 0) {
                Hits every;
                GpCollisionTrianglesForAllHits(nullptr, m.v.data(), m.t.data(), m.Count(), nv, &probe, Collect, &every);
                if (every.ids != brute.ids || every.nearest != brute.nearest) ++nearMissed;
            }
            EXPECT_EQ(tree.all.size(), tree.ids.size()) << "a triangle reported twice";
            if (tree.ids != brute.ids) ++mismatched;
            if (!brute.ids.empty()) {
                ++withHits;
                if (std::fabs(tree.nearest - brute.nearest) > 1e-4f) ++distanceOff;
            }
        }
        EXPECT_EQ(mismatched, 0) << "probe type " << type;
        EXPECT_EQ(distanceOff, 0) << "probe type " << type;
        EXPECT_EQ(nearMissed, 0) << "probe type " << type;
        EXPECT_GT(withHits, 3000) << "probe type " << type;
    }
    GpCollisionTreeDestroy(t);
}

GpCollisionTriangleHit* StopAtOnce(GpCollisionProbe*, GpCollisionTriangleHit*, float, void* data) {
    ++*static_cast<int*>(data);
    return nullptr;
}

TEST_F(CollisionTrees, QueryDetails) {
    Mesh m = Terrain(10, 4);
    GpCollisionSplitTree* t = Build(m);
    int32_t nv = static_cast<int32_t>(m.v.size());
    // A box holding the whole tree reports every triangle with distance 0.
    GpCollisionProbe box;
    box.type = gpCOLLPROBEBOX;
    box.box = {{100, 100, 100}, {-100, -100, -100}};
    Hits all;
    GpCollisionTrianglesForAllHits(t, m.v.data(), m.t.data(), m.Count(), nv, &box, Collect, &all);
    EXPECT_EQ(static_cast<int32_t>(all.ids.size()), m.Count());
    for (auto& h : all.all) EXPECT_EQ(h.second, 0.0f);
    // A callback returning null stops at the first hit.
    int calls = 0;
    EXPECT_FALSE(GpCollisionTrianglesForAllHits(t, m.v.data(), m.t.data(), m.Count(), nv, &box, StopAtOnce, &calls));
    EXPECT_EQ(calls, 1);
    // A point probe finds nothing in triangles; a vertical line down hits the terrain once from above only.
    GpCollisionProbe point;
    point.type = gpCOLLPROBEPOINT;
    point.point = m.v[5];
    Hits none;
    EXPECT_TRUE(GpCollisionTrianglesForAllHits(t, m.v.data(), m.t.data(), m.Count(), nv, &point, Collect, &none));
    EXPECT_TRUE(none.ids.empty());
    GpCollisionProbe down;
    down.type = gpCOLLPROBELINE;
    down.line = {{4.3f, 1.99f, 4.6f}, {4.3f, -3, 4.6f}};
    Hits fromAbove, fromBelow;
    GpCollisionTrianglesForAllHits(t, m.v.data(), m.t.data(), m.Count(), nv, &down, Collect, &fromAbove);
    std::swap(down.line.start, down.line.end);
    GpCollisionTrianglesForAllHits(t, m.v.data(), m.t.data(), m.Count(), nv, &down, Collect, &fromBelow);
    EXPECT_EQ(fromAbove.ids.size(), 1u);
    EXPECT_TRUE(fromBelow.ids.empty()) << "the terrain's back faces are never hit";
    GpCollisionTreeDestroy(t);
}

// Line tests through one tree follow the triangle and position arrays of each
// call: reversed windings are back faces, a triangle with a bad vertex index
// is skipped, and hit records point into the positions given.
GpCollisionTriangleHit* KeepFirst(GpCollisionProbe*, GpCollisionTriangleHit* hit, float, void* data) {
    auto* out = static_cast<GpCollisionTriangleHit*>(data);
    if (out->index < 0) *out = *hit;
    return hit;
}

TEST_F(CollisionTrees, LineTestsFollowTheArraysOfEachCall) {
    Mesh m = Terrain(10, 4);
    GpCollisionSplitTree* t = Build(m);
    ASSERT_NE(t, nullptr);
    int32_t nv = static_cast<int32_t>(m.v.size());
    GpCollisionProbe down;
    down.type = gpCOLLPROBELINE;
    down.line = {{4.3f, 1.99f, 4.6f}, {4.3f, -3, 4.6f}};
    auto first = [&](const std::vector<GxV3d>& v, const std::vector<uint16_t>& tris) {
        GpCollisionTriangleHit hit = {};
        hit.index = -1;
        GpCollisionTrianglesForAllHits(t, v.data(), tris.data(), m.Count(), nv, &down, KeepFirst, &hit);
        return hit;
    };
    GpCollisionTriangleHit hit = first(m.v, m.t);
    ASSERT_GE(hit.index, 0);
    EXPECT_GE(hit.vertices[0], m.v.data());
    EXPECT_LT(hit.vertices[0], m.v.data() + nv);
    // The same values elsewhere: the record points there.
    std::vector<GxV3d> moved = m.v;
    GpCollisionTriangleHit again = first(moved, m.t);
    EXPECT_EQ(again.index, hit.index);
    EXPECT_EQ(again.vertices[0], moved.data() + (hit.vertices[0] - m.v.data()));
    // Reversed windings face away from the line.
    std::vector<uint16_t> flipped = m.t;
    for (size_t i = 0; i < flipped.size(); i += 4) std::swap(flipped[i + 1], flipped[i + 2]);
    EXPECT_LT(first(m.v, flipped).index, 0);
    // The hit triangle with a vertex index past the positions is not tested.
    std::vector<uint16_t> broken = m.t;
    broken[4 * static_cast<size_t>(hit.index)] = static_cast<uint16_t>(nv);
    GpCollisionTriangleHit other = first(m.v, broken);
    EXPECT_NE(other.index, hit.index);
    // And the first arrays still give the first answer.
    EXPECT_EQ(first(m.v, m.t).index, hit.index);
    GpCollisionTreeDestroy(t);
}

}  // namespace
