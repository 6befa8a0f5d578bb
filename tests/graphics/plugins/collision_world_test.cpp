// Collision queries over the sample level and the sample character: world
// triangles, world atomics and one atomic's triangles against brute force,
// the sector extension through a world's stream, and an animated character.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include "gp_plugin_support.h"
#include "graphics/gtquat.h"
#include "support/sample_data.h"

using namespace gp_test;

namespace {

std::vector<uint8_t> FileBytes(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

template <class T>
T* ReadChunk(std::vector<uint8_t>& bytes, uint32_t type, T* (*read)(GxStream*)) {
    T* out = nullptr;
    ReadFrom(bytes, [&](GxStream* s) {
        if (GxStreamFindChunk(s, type, nullptr, nullptr)) out = read(s);
    });
    return out;
}

class CollisionWorld : public PluginEngine {
protected:
    void SetUp() override {
        PluginEngine::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        dict = GxTextureDictNew();
        GxTextureDictMakeCurrent(dict);
        for (const char* name : {"crate01", "panel01"}) {
            GxTexture* t = GxTextureCreate(nullptr);
            GxTextureRename(t, name);
            GxTextureDictInsert(dict, t);
        }
        std::vector<uint8_t> w = FileBytes("data/worlds/sample.world");
        ASSERT_FALSE(w.empty()) << "data/worlds/sample.world is missing beside the test program; build ks_data";
        world = ReadChunk<GpWorld>(w, gxID_WORLD, GpWorldStreamRead);
        ASSERT_NE(world, nullptr);
        characterBytes = FileBytes("data/models/character.clump");
        ASSERT_FALSE(characterBytes.empty());
    }
    void TearDown() override {
        for (GpClump* c : clumps) {
            GpWorldRemoveClump(world, c);
            GpClumpDestroy(c);
        }
        GpWorldDispose(world);
        GxTextureDictMakeCurrent(nullptr);
        GxTextureDictDispose(dict);
        PluginEngine::TearDown();
    }
    GpClump* AddCharacter(GxV3d at, float turn) {
        GpClump* c = ReadChunk<GpClump>(characterBytes, gxID_CLUMP, GpClumpStreamRead);
        EXPECT_NE(c, nullptr);
        GxV3d y = {0, 1, 0};
        GxFrameTurn(GpClumpGetFrame(c), &y, turn, gxCOMBINEREPLACE);
        GxFrameTranslate(GpClumpGetFrame(c), &at, gxCOMBINEOUTER);
        GpWorldAddClump(world, c);
        clumps.push_back(c);
        return c;
    }
    std::vector<GpWorldLeaf*> Sectors() {
        std::vector<GpWorldLeaf*> out;
        GpWorldVisitLeaves(
            world,
            [](GpWorldLeaf* s, void* d) {
                static_cast<std::vector<GpWorldLeaf*>*>(d)->push_back(s);
                return s;
            },
            &out);
        return out;
    }
    GxTexDictionary* dict = nullptr;
    GpWorld* world = nullptr;
    std::vector<uint8_t> characterBytes;
    std::vector<GpClump*> clumps;
};

using HitKey = std::pair<const void*, int32_t>;
struct WorldHits {
    std::set<HitKey> keys;
    float nearest = 1e30f;
};
GpCollisionTriangleHit* CollectWorld(GpCollisionProbe*, GpWorldLeaf* s, GpCollisionTriangleHit* h, float d,
                                     void* data) {
    auto* w = static_cast<WorldHits*>(data);
    w->keys.insert({s, h->index});
    w->nearest = std::min(w->nearest, d);
    return h;
}

// The world's own triangle test on triangles of the sectors: every one, or
// those listed by sector and index. (Per probe the loop runs over many
// triangles: it keeps to the least work per triangle, as the checked builds
// compile it unoptimised.)
using SectorTriangle = std::pair<int32_t, int32_t>;
WorldHits BruteWorld(const std::vector<GpWorldLeaf*>& sectors, const GpCollisionProbe& p,
                     const std::vector<SectorTriangle>* only = nullptr, const std::vector<int32_t>* listed = nullptr) {
    WorldHits out;
    GxV3d dir = {0, 0, 0};
    if (p.type == gpCOLLPROBELINE)
        dir = {p.line.end.x - p.line.start.x, p.line.end.y - p.line.start.y, p.line.end.z - p.line.start.z};
    auto test = [&](GpWorldLeaf* s, int32_t i) {
        const uint16_t* t = s->triangles[i].v;
        const GxV3d* pos = s->positions;
        const GxV3d *v0 = pos + t[0], *v1 = pos + t[1], *v2 = pos + t[2];
        float d = 0;
        GxV3d normal;
        const bool hit =
            p.type == gpCOLLPROBELINE     ? GpCollisionLineTriangleTest(&p.line.start, &dir, v0, v1, v2, &d) != 0
            : p.type == gpCOLLPROBESPHERE ? GpCollisionSphereTriangleTest(&p.sphere, v0, v1, v2, &normal, &d) != 0
                                          : GpCollisionBoxTriangleTest(&p.box, v0, v1, v2) != 0;
        if (!hit) return;
        if (p.type == gpCOLLPROBESPHERE) d /= p.sphere.radius;
        out.keys.insert({s, i});
        out.nearest = std::min(out.nearest, d);
    };
    if (only) {
        for (int32_t k : *listed) test(sectors[size_t((*only)[size_t(k)].first)], (*only)[size_t(k)].second);
        return out;
    }
    for (GpWorldLeaf* s : sectors)
        for (int32_t i = 0, n = s->triangleCount; i < n; ++i) test(s, i);
    return out;
}

// The reference tests the triangles near each probe (NearTriangles); every
// 100th probe it also tests every triangle, which must give the same hits.
TEST_F(CollisionWorld, StaticTrianglesMatchBruteForce) {
    ASSERT_EQ(GpCollisionWorldBuildData(world, nullptr), world);
    std::vector<GpWorldLeaf*> sectors = Sectors();
    ASSERT_GT(sectors.size(), 1u);
    for (GpWorldLeaf* s : sectors)
        if (s->triangleCount) {
            EXPECT_NE(GpCollisionWorldLeafGetTree(s), nullptr);
        }
    const GxBoundBox& wb = *GpWorldGetBBox(world);
    std::vector<SectorTriangle> triangles;
    std::vector<GxBoundBox> boxes;
    for (size_t k = 0; k < sectors.size(); ++k)
        for (int32_t i = 0; i < sectors[k]->triangleCount; ++i) {
            const uint16_t* t = sectors[k]->triangles[i].v;
            const GxV3d* pos = sectors[k]->positions;
            triangles.push_back({int32_t(k), i});
            boxes.push_back(NearTriangles::TriangleBox(pos[t[0]], pos[t[1]], pos[t[2]]));
        }
    NearTriangles grid(boxes, std::max(wb.sup.x - wb.inf.x, wb.sup.z - wb.inf.z) / 32 + 0.5f);
    std::mt19937 rng(5);
    auto coord = [&](int a) {
        float lo = (&wb.inf.x)[a], hi = (&wb.sup.x)[a], m = 0.1f * (hi - lo) + 1;
        return std::uniform_real_distribution<float>(lo - m, hi + m)(rng);
    };
    std::uniform_real_distribution<float> step(-8, 8), rad(0.05f, 4.0f);
    for (int type : {gpCOLLPROBELINE, gpCOLLPROBESPHERE, gpCOLLPROBEBOX}) {
        int mismatched = 0, withHits = 0, distanceOff = 0, nearMissed = 0;
        for (int q = 0; q < 100000; ++q) {
            GpCollisionProbe p;
            p.type = type;
            GxV3d a = {coord(0), coord(1), coord(2)};
            if (type == gpCOLLPROBELINE)
                p.line = {a, {a.x + step(rng), a.y + step(rng), a.z + step(rng)}};
            else if (type == gpCOLLPROBESPHERE)
                p.sphere = {a, rad(rng)};
            else
                p.box = {{a.x + rad(rng), a.y + rad(rng), a.z + rad(rng)}, a};
            WorldHits got, named;
            GpCollisionWorldForAllHits(world, &p, CollectWorld, &got);
            WorldHits expected = BruteWorld(sectors, p, &triangles, &grid.Near(p));
            mismatched += got.keys != expected.keys;
            // The scene's name for the same query, and the reference over every triangle.
            if (q % 100 == 0) {
                GpCollisionGeometryForAllHits(world, &p, CollectWorld, &named);
                mismatched += named.keys != expected.keys;
                WorldHits every = BruteWorld(sectors, p);
                nearMissed += every.keys != expected.keys || every.nearest != expected.nearest;
            }
            if (!expected.keys.empty()) {
                ++withHits;
                distanceOff += std::fabs(got.nearest - expected.nearest) > 1e-4f;
            }
        }
        EXPECT_EQ(mismatched, 0) << "probe type " << type;
        EXPECT_EQ(distanceOff, 0) << "probe type " << type;
        EXPECT_EQ(nearMissed, 0) << "probe type " << type;
        EXPECT_GT(withHits, 1000) << "probe type " << type;
    }
    // A point finds no triangles.
    GpCollisionProbe point;
    point.type = gpCOLLPROBEPOINT;
    point.point = sectors[0]->positions[0];
    WorldHits none;
    EXPECT_EQ(GpCollisionWorldForAllHits(world, &point, CollectWorld, &none), world);
    EXPECT_TRUE(none.keys.empty());
}

TEST_F(CollisionWorld, SectorTreesTravelWithTheWorld) {
    ASSERT_EQ(GpCollisionWorldBuildData(world, nullptr), world);
    std::vector<uint8_t> first = Written([&](GxStream* s) { EXPECT_NE(GpWorldStreamSave(world, s), nullptr); });
    GpWorld* back = ReadChunk<GpWorld>(first, gxID_WORLD, GpWorldStreamRead);
    ASSERT_NE(back, nullptr);
    int trees = 0;
    GpWorldVisitLeaves(
        back,
        [](GpWorldLeaf* s, void* d) {
            *static_cast<int*>(d) += GpCollisionWorldLeafGetTree(s) != nullptr;
            return s;
        },
        &trees);
    EXPECT_GT(trees, 1);
    std::vector<uint8_t> second = Written([&](GxStream* s) { EXPECT_NE(GpWorldStreamSave(back, s), nullptr); });
    EXPECT_EQ(first, second);
    GpWorldDispose(back);
}

struct AtomicHits {
    std::map<GpAtomic*, float> seen;
    int reports = 0;
};
GpAtomic* CollectAtomic(GpCollisionProbe*, GpWorldLeaf*, GpAtomic* a, float d, void* data) {
    auto* h = static_cast<AtomicHits*>(data);
    h->seen[a] = d;
    ++h->reports;
    return a;
}

// The atomics a vertical segment through `at` meets (from 4 below to 4 above).
std::map<GpAtomic*, float> AtomicsThrough(GpWorld* world, GxV3d at) {
    GpCollisionProbe p;
    p.type = gpCOLLPROBELINE;
    p.line = {{at.x, at.y - 4.0f, at.z}, {at.x, at.y + 4.0f, at.z}};
    AtomicHits got;
    GpCollisionWorldForAllAtomicHits(world, &p, CollectAtomic, &got);
    return got.seen;
}

// A world leaves its sectors unwalked while no atomic is tied to them, and
// meets every atomic tied to them, through a clump or bound alone, as the
// atomics come, move and go.
TEST_F(CollisionWorld, AtomicsAreMetWhileAnyIsTied) {
    const GxBoundBox& wb = *GpWorldGetBBox(world);
    const GxV3d mid = {(wb.sup.x + wb.inf.x) / 2, wb.inf.y + 1, (wb.sup.z + wb.inf.z) / 2};
    GxFrameSyncAll();
    EXPECT_EQ(world->atomicTies, 0u);
    EXPECT_TRUE(AtomicsThrough(world, mid).empty());

    GpClump* c = AddCharacter(mid, 0.0f);
    GxFrameSyncAll();
    std::vector<GpAtomic*> body;
    GpClumpForAllAtomics(
        c,
        [](GpAtomic* a, void* d) {
            static_cast<std::vector<GpAtomic*>*>(d)->push_back(a);
            return a;
        },
        &body);
    ASSERT_FALSE(body.empty());
    const GxV3d bodyAt = GpAtomicWorldSphere(body[0])->center;
    EXPECT_TRUE(AtomicsThrough(world, bodyAt).count(body[0])) << "an atomic of a clump in the world";

    // An atomic bound alone, 6 units beside the character.
    GpAtomic* loose = GpAtomicNew();
    GxFrame* frame = GxFrameCreate();
    GpAtomicAttachFrame(loose, frame);
    GpAtomicSetGeom(loose, body[0]->geometry, 0);
    const GxV3d beside = {bodyAt.x + 6.0f, bodyAt.y, bodyAt.z};
    GxFrameTranslate(frame, &beside, gxCOMBINEREPLACE);
    GpAtomicBindWorld(world, loose);
    GxFrameSyncAll();
    const GxV3d looseAt = GpAtomicWorldSphere(loose)->center;
    EXPECT_TRUE(AtomicsThrough(world, looseAt).count(loose)) << "an atomic bound alone";

    // The clump leaves: the loose atomic is still met, the character no longer.
    GpWorldRemoveClump(world, c);
    GxFrameSyncAll();
    EXPECT_TRUE(AtomicsThrough(world, bodyAt).empty());
    EXPECT_TRUE(AtomicsThrough(world, looseAt).count(loose));

    // The loose atomic moves 3 units along z: met where it went, not where it was.
    const GxV3d moved = {beside.x, beside.y, beside.z + 3.0f};
    GxFrameTranslate(frame, &moved, gxCOMBINEREPLACE);
    GxFrameSyncAll();
    const GxV3d movedAt = GpAtomicWorldSphere(loose)->center;
    EXPECT_TRUE(AtomicsThrough(world, movedAt).count(loose)) << "after a move";
    EXPECT_TRUE(AtomicsThrough(world, looseAt).empty());

    GpAtomicUnbindWorld(world, loose);
    EXPECT_EQ(world->atomicTies, 0u);
    EXPECT_TRUE(AtomicsThrough(world, movedAt).empty());
    GpWorldAddClump(world, c);  // the fixture takes it out again
    GpAtomicDispose(loose);
    GxFrameDispose(frame);
}

// A world whose tied atomics all have their collision-test bit clear is not
// walked for them; an atomic whose bit is set and its frame flagged is met by
// the next query (which syncs it), and one whose bit is cleared is passed
// over at once, before any sync.
TEST_F(CollisionWorld, AtomicsSwitchedOnAreMetOnceTheirFrameIsFlagged) {
    const GxBoundBox& wb = *GpWorldGetBBox(world);
    const GxV3d mid = {(wb.sup.x + wb.inf.x) / 2, wb.inf.y + 1, (wb.sup.z + wb.inf.z) / 2};
    GpClump* c = AddCharacter(mid, 0.0f);
    std::vector<GpAtomic*> body;
    GpClumpForAllAtomics(
        c,
        [](GpAtomic* a, void* d) {
            a->head.object.flags = gpATOMICRENDER;  // collision off before the first tie
            static_cast<std::vector<GpAtomic*>*>(d)->push_back(a);
            return a;
        },
        &body);
    ASSERT_FALSE(body.empty());
    GxFrameSyncAll();
    EXPECT_GT(world->atomicTies, 0u);
    EXPECT_EQ(world->collisionTies, 0u);
    const GxV3d at = GpAtomicWorldSphere(body[0])->center;
    EXPECT_TRUE(AtomicsThrough(world, at).empty());

    // Switched on with its frame flagged: met by the next query.
    body[0]->head.object.flags = gpATOMICCOLLISIONTEST | gpATOMICRENDER;
    GxFrameMarkDirty(GpAtomicGetFrame(body[0]));
    EXPECT_TRUE(AtomicsThrough(world, at).count(body[0]));
    EXPECT_GT(world->collisionTies, 0u);

    // Switched off without a flag: passed over at once, counted until its next tie.
    body[0]->head.object.flags = gpATOMICRENDER;
    EXPECT_FALSE(AtomicsThrough(world, at).count(body[0]));
    EXPECT_GT(world->collisionTies, 0u);
    GxFrameMarkDirty(GpAtomicGetFrame(body[0]));
    GxFrameSyncAll();
    EXPECT_EQ(world->collisionTies, 0u);

    // Leaving the world takes its counted ties along.
    body[0]->head.object.flags = gpATOMICCOLLISIONTEST | gpATOMICRENDER;
    GxFrameMarkDirty(GpAtomicGetFrame(body[0]));
    GxFrameSyncAll();
    EXPECT_GT(world->collisionTies, 0u);
    GpWorldRemoveClump(world, c);
    EXPECT_EQ(world->collisionTies, 0u);
    EXPECT_EQ(world->atomicTies, 0u);
    GpWorldAddClump(world, c);  // the fixture takes it out again
}

TEST_F(CollisionWorld, WorldAtomicsOncePerQuery) {
    const GxBoundBox& wb = *GpWorldGetBBox(world);
    GxV3d mid = {(wb.sup.x + wb.inf.x) / 2, wb.inf.y + 1, (wb.sup.z + wb.inf.z) / 2};
    std::vector<GpAtomic*> atomics;
    for (int i = 0; i < 3; ++i) {
        GpClump* c = AddCharacter({mid.x + 3.0f * i, mid.y, mid.z}, 40.0f * i);
        GpClumpForAllAtomics(
            c,
            [](GpAtomic* a, void* d) {
                static_cast<std::vector<GpAtomic*>*>(d)->push_back(a);
                return a;
            },
            &atomics);
    }
    // One atomic out of the collision tests.
    atomics[4]->head.object.flags &= static_cast<uint8_t>(~gpATOMICCOLLISIONTEST);
    GxFrameSyncAll();
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> off(-5, 10), rad(0.05f, 1.5f), step(-6, 6);
    int total = 0;
    for (int q = 0; q < 20000; ++q) {
        GpCollisionProbe p;
        p.type = 1 + q % 5;
        GxV3d a = {mid.x + off(rng), mid.y + off(rng) * 0.3f, mid.z + off(rng) * 0.5f};
        GpAtomic* self = atomics[q % atomics.size()];
        if (p.type == gpCOLLPROBELINE) p.line = {a, {a.x + step(rng), a.y + step(rng), a.z + step(rng)}};
        if (p.type == gpCOLLPROBEPOINT) p.point = a;
        if (p.type == gpCOLLPROBESPHERE) p.sphere = {a, rad(rng)};
        if (p.type == gpCOLLPROBEBOX) p.box = {{a.x + rad(rng), a.y + rad(rng), a.z + rad(rng)}, a};
        if (p.type == gpCOLLPROBEATOMIC) p.atomic = self;
        AtomicHits got;
        GpCollisionWorldForAllAtomicHits(world, &p, CollectAtomic, &got);
        EXPECT_EQ(got.reports, static_cast<int>(got.seen.size())) << "an atomic reported twice";
        // Brute force over every atomic's world sphere.
        std::map<GpAtomic*, float> expected;
        for (GpAtomic* at : atomics) {
            if (!(at->head.object.flags & gpATOMICCOLLISIONTEST)) continue;
            if (p.type == gpCOLLPROBEATOMIC && at == self) continue;
            const GxSphere& s = *GpAtomicWorldSphere(at);
            glm::vec3 c = ToGlm(s.center);
            if (p.type == gpCOLLPROBELINE) {
                glm::vec3 s0 = ToGlm(p.line.start), d = ToGlm(p.line.end) - s0;
                float u = glm::clamp(glm::dot(c - s0, d) / glm::dot(d, d), 0.0f, 1.0f);
                if (glm::length(s0 + d * u - c) <= s.radius) expected[at] = glm::dot(c - s0, d) / glm::dot(d, d);
            } else if (p.type == gpCOLLPROBEBOX) {
                glm::vec3 q2 = glm::clamp(c, ToGlm(p.box.inf), ToGlm(p.box.sup));
                if (glm::length(q2 - c) <= s.radius) expected[at] = 0;
            } else {
                GxSphere ps = p.type == gpCOLLPROBEPOINT    ? GxSphere{p.point, 0}
                              : p.type == gpCOLLPROBESPHERE ? p.sphere
                                                            : *GpAtomicWorldSphere(self);
                float dist = glm::length(ToGlm(ps.center) - c);
                if (dist <= ps.radius + s.radius) expected[at] = dist / (ps.radius + s.radius);
            }
        }
        // Near-tangent cases may differ by rounding; compare the sets away from the surface.
        for (auto& e : expected) {
            auto it = got.seen.find(e.first);
            if (it == got.seen.end()) continue;
            EXPECT_NEAR(it->second, e.second, 2e-3f) << "probe type " << p.type;
        }
        int missing = 0;
        for (auto& e : expected) missing += !got.seen.count(e.first);
        for (auto& g : got.seen) missing += !expected.count(g.first);
        EXPECT_LE(missing, 0) << "probe type " << p.type << " query " << q;
        total += static_cast<int>(got.seen.size());
        if (p.type == gpCOLLPROBEATOMIC) {
            EXPECT_FALSE(got.seen.count(self));
        }
        EXPECT_FALSE(got.seen.count(atomics[4]));
    }
    EXPECT_GT(total, 2000);
}

// A line across the level whose ends are no places (NaN, infinite) or lie
// at the float's ends: every walk ends (the sector trees' walk once went back
// to its root through an unused slot whose box a NaN line passed, for ever);
// a line that is no finite segment meets nothing, a huge finite one meets
// what the test over every triangle meets.
TEST_F(CollisionWorld, LinesThatAreNoSegmentEndTheirWalks) {
    ASSERT_EQ(GpCollisionWorldBuildData(world, nullptr), world);
    std::vector<GpWorldLeaf*> sectors = Sectors();
    const GxBoundBox& wb = *GpWorldGetBBox(world);
    const GxV3d mid = {(wb.sup.x + wb.inf.x) / 2, (wb.sup.y + wb.inf.y) / 2, (wb.sup.z + wb.inf.z) / 2};
    AddCharacter(mid, 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        GpCollisionLine line;
        bool finite;
    };
    const Case cases[] = {
        {"NaN start", {{nan, nan, nan}, mid}, false},
        {"NaN end", {{wb.inf.x, mid.y, wb.inf.z}, {nan, nan, nan}}, false},
        {"one NaN coordinate", {{wb.inf.x, mid.y, wb.inf.z}, {wb.sup.x, nan, wb.sup.z}}, false},
        {"infinite end", {mid, {inf, mid.y, -inf}}, false},
        {"ends at the float's ends", {{-big, mid.y, -big}, {big, mid.y, big}}, false},  // its length overflows
        {"huge across the level", {{-1e30f, mid.y, mid.z}, {1e30f, mid.y, mid.z}}, true},
        {"down through the middle", {{mid.x, wb.sup.y + 10, mid.z}, {mid.x, wb.inf.y - 10, mid.z}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpCollisionProbe p;
        p.type = gpCOLLPROBELINE;
        p.line = c.line;
        WorldHits got;
        EXPECT_EQ(GpCollisionWorldForAllHits(world, &p, CollectWorld, &got), world);
        AtomicHits atomics;
        EXPECT_EQ(GpCollisionWorldForAllAtomicHits(world, &p, CollectAtomic, &atomics), world);
        if (!c.finite) {
            EXPECT_TRUE(got.keys.empty());
            EXPECT_TRUE(atomics.seen.empty());
            continue;
        }
        EXPECT_EQ(got.keys, BruteWorld(sectors, p).keys);
    }
}

struct TriangleHits {
    std::set<int32_t> ids;
    float nearest = 1e30f;
};
GpCollisionTriangleHit* CollectTriangle(GpCollisionProbe*, GpCollisionTriangleHit* h, float d, void* data) {
    auto* t = static_cast<TriangleHits*>(data);
    t->ids.insert(h->index);
    t->nearest = std::min(t->nearest, d);
    return h;
}

// One atomic of a turned and moved character: the query in the atomic's
// space against every triangle moved into world space.
TEST_F(CollisionWorld, AtomicTrianglesMatchBruteForce) {
    GpClump* c = AddCharacter({2, 1, 3}, 35.0f);
    GpAtomic* chest = nullptr;
    GpClumpForAllAtomics(
        c,
        [](GpAtomic* a, void* d) {
            *static_cast<GpAtomic**>(d) = a;
            return a;
        },
        &chest);
    ASSERT_NE(chest, nullptr);
    GpGeom* g = chest->geometry;
    ASSERT_EQ(GpCollisionGeometryBuildData(g, nullptr), g);
    ASSERT_NE(GpCollisionGeometryGetTree(g), nullptr);
    const GxMatrix* ltm = GxFrameGetLTM(GpAtomicGetFrame(chest));
    GxMatrix inverse;
    GxMatrixInverse(&inverse, ltm);
    std::vector<GxV3d> worldPoints(g->vertexCount);
    GxV3dMapPoints(worldPoints.data(), g->poses[0].positions, g->vertexCount, ltm);
    int worldSpaceDiffers = 0;
    const GxSphere& ws = *GpAtomicWorldSphere(chest);
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> off(-1.3f * ws.radius, 1.3f * ws.radius), rad(0.02f, 0.6f * ws.radius);
    int withHits = 0;
    for (int q = 0; q < 20000; ++q) {
        GpCollisionProbe p;
        p.type = q % 2 ? gpCOLLPROBELINE : gpCOLLPROBESPHERE;
        GxV3d a = {ws.center.x + off(rng), ws.center.y + off(rng), ws.center.z + off(rng)};
        if (p.type == gpCOLLPROBELINE)
            p.line = {a, {ws.center.x + off(rng), ws.center.y + off(rng), ws.center.z + off(rng)}};
        else
            p.sphere = {a, rad(rng)};
        TriangleHits got, expected, worldSpace;
        EXPECT_EQ(GpCollisionAtomicForAllHits(chest, &p, CollectTriangle, &got), chest);
        // Every triangle in the atomic's space, with the probe mapped as the query maps it...
        GpCollisionProbe local = p;
        if (p.type == gpCOLLPROBELINE) {
            GxV3dMapPoint(&local.line.start, &p.line.start, &inverse);
            GxV3dMapPoint(&local.line.end, &p.line.end, &inverse);
        } else {
            GxV3dMapPoint(&local.sphere.center, &p.sphere.center, &inverse);
            local.sphere.radius = p.sphere.radius * GxV3dMagnitude(&inverse.at);
        }
        GpCollisionTrianglesForAllHits(nullptr, g->poses[0].positions, g->triangles, g->triangleCount, g->vertexCount,
                                       &local, CollectTriangle, &expected);
        EXPECT_EQ(got.ids, expected.ids) << "query " << q;
        // ...and in world space, where rounding at the edges may rarely decide otherwise.
        GpCollisionTrianglesForAllHits(nullptr, worldPoints.data(), g->triangles, g->triangleCount, g->vertexCount, &p,
                                       CollectTriangle, &worldSpace);
        worldSpaceDiffers += worldSpace.ids != got.ids;
        if (!expected.ids.empty()) {
            ++withHits;
            EXPECT_NEAR(got.nearest, expected.nearest, 1e-4f) << "query " << q;
        }
    }
    EXPECT_GT(withHits, 1000);
    EXPECT_LE(worldSpaceDiffers, 20);
}

// The character driven by a skeleton: node IDs on its frames, one animation,
// modelling matrices written into the frames; the moved arm is where the
// world atomic query finds it.
TEST_F(CollisionWorld, AnimatedCharacter) {
    const GxBoundBox& wb = *GpWorldGetBBox(world);
    GpClump* c = AddCharacter({(wb.sup.x + wb.inf.x) / 2, wb.inf.y + 1, (wb.sup.z + wb.inf.z) / 2}, 0.0f);
    GxFrame* root = GpClumpGetFrame(c);
    // Depth-first frame order with push/pop flags from the frame tree.
    std::vector<GxFrame*> order;
    std::vector<int32_t> flags;
    std::function<void(GxFrame*, bool)> visit = [&](GxFrame* f, bool laterSibling) {
        order.push_back(f);
        flags.push_back(0);
        size_t self = flags.size() - 1;
        int32_t fl = 0;
        if (!f->child) fl |= gpHANIMPOPPARENTMATRIX;
        if (laterSibling) fl |= gpHANIMPUSHPARENTMATRIX;
        flags[self] = fl;
        for (GxFrame* ch = f->child; ch; ch = ch->next) visit(ch, ch->next != nullptr);
    };
    visit(root, false);
    ASSERT_EQ(order.size(), 13u);
    std::vector<int32_t> ids;
    for (size_t i = 0; i < order.size(); ++i) {
        ids.push_back(100 + static_cast<int32_t>(i));
        GpHAnimFrameSetID(order[i], ids.back());
    }
    GpHAnimHierarchy* h = GpHAnimHierarchyNew(13, flags.data(), ids.data(), gpHANIMHIERARCHYUPDATEMODELLINGMATRICES,
                                              sizeof(GpHAnimInterpFrame));
    ASSERT_NE(h, nullptr);
    GpHAnimFrameAssignHierarchy(root, h);
    GpHAnimHierarchyAttach(h);
    // Every node keeps its bind pose except a half turn at node 1 around y.
    std::vector<std::vector<Key>> keys;
    for (size_t i = 0; i < order.size(); ++i) {
        GtQuaternion q;
        GtQuatSetFromMatrix(&q, &order[i]->modelling);
        glm::quat bind = ToGlm(q);
        glm::vec3 t = ToGlm(order[i]->modelling.pos);
        glm::quat turned = i == 1 ? glm::angleAxis(glm::radians(180.0f), glm::vec3(0, 1, 0)) * bind : bind;
        keys.push_back({{0, bind, t}, {1, turned, t}});
    }
    GtAnimAnimation* anim = MakeAnimation(keys, 1.0f);
    ASSERT_TRUE(GpHAnimHierarchySetCurrentAnim(h, anim));
    ASSERT_TRUE(GpHAnimHierarchySetCurrentAnimTime(h, 1.0f));
    ASSERT_TRUE(GpHAnimHierarchyUpdateMatrices(h));
    GxFrameSyncAll();
    for (size_t i = 0; i < order.size(); ++i) {
        glm::mat4 expected = glm::mat4_cast(keys[i][1].q);
        expected[3] = glm::vec4(keys[i][1].t, 1);
        EXPECT_LT(MatrixDiff(order[i]->modelling, expected), 2e-3f) << i;
    }
    // Every collision-enabled atomic is still found by a box around its own world sphere.
    int counts[2] = {0, 0};  // found, collision-enabled
    std::pair<GpWorld*, int*> ctx(world, counts);
    GpClumpForAllAtomics(
        c,
        [](GpAtomic* a, void* d) {
            auto* pair = static_cast<std::pair<GpWorld*, int*>*>(d);
            if (!(a->head.object.flags & gpATOMICCOLLISIONTEST)) return a;
            ++pair->second[1];
            const GxSphere& s = *GpAtomicWorldSphere(a);
            GpCollisionProbe p;
            p.type = gpCOLLPROBEPOINT;
            p.point = s.center;
            AtomicHits hits;
            GpCollisionWorldForAllAtomicHits(pair->first, &p, CollectAtomic, &hits);
            pair->second[0] += hits.seen.count(a) ? 1 : 0;
            return a;
        },
        &ctx);
    EXPECT_GT(counts[1], 0);
    EXPECT_EQ(counts[0], counts[1]);
    GtAnimAnimationDelete(anim);
}

}  // namespace
