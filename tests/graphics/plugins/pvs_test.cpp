// Visibility sets: the sub-chunks as written, reading them back, locating the
// camera's sector and filtering sector renders by its set.
#include <cmath>
#include <vector>

#include "graphics/gppvs.h"
#include "world/world_support.h"

using namespace world_test;

namespace {

std::vector<GpWorldLeaf*> g_drawn;
GpWorldLeaf* Record(GpWorldLeaf* s) {
    g_drawn.push_back(s);
    return s;
}

class Visibility : public WorldEngine {
protected:
    void Attach() override {
        WorldEngine::Attach();
        ASSERT_TRUE(GpPVSPluginAttach());
    }
    // A floor 16 long in x, 2 deep in z, split into four sectors of 4 x 2
    // (with fewer cells, 2 x cells long).
    GpWorld* Floor(int cells = 8) {
        std::vector<GxV3d> pos;
        std::vector<GpGeomTriangle> tris;
        Grid(cells, 1, 2.0f, pos, tris, 0);
        std::vector<GpTexCoords> uv(pos.size(), GpTexCoords{0, 0});
        GpMtlArray mats;
        GpMtlArrayInit(&mats);
        GpMtl* m = GpMtlNew();
        GpMtlArrayAppend(&mats, m);
        GpMtlDispose(m);
        GpWorldDesc d = {pos.data(),
                         static_cast<int32_t>(pos.size()),
                         uv.data(),
                         nullptr,
                         tris.data(),
                         static_cast<int32_t>(tris.size()),
                         &mats,
                         0,
                         4};
        Bytes b = world_test::Written([&](GxStream* s) { return GpWorldDescStreamSave(&d, s) != 0; });
        GpMtlArrayClear(&mats);
        return ReadWorld(b);
    }
    static std::vector<GpWorldLeaf*> Sectors(GpWorld* w) {
        std::vector<GpWorldLeaf*> v;
        GpWorldVisitLeaves(
            w,
            [](GpWorldLeaf* l, void* d) {
                static_cast<std::vector<GpWorldLeaf*>*>(d)->push_back(l);
                return l;
            },
            &v);
        return v;
    }
    // Runs the world's sector renderer over every sector, as a world render
    // does for the visible ones; the indices of those that reached Record.
    static std::vector<int> Drawn(GpWorld* w, const std::vector<GpWorldLeaf*>& sectors) {
        g_drawn.clear();
        for (GpWorldLeaf* s : sectors) GpWorldGetLeafRenderCB(w)(s);
        std::vector<int> out;
        for (GpWorldLeaf* s : g_drawn)
            for (size_t i = 0; i < sectors.size(); ++i)
                if (sectors[i] == s) out.push_back(static_cast<int>(i));
        return out;
    }
};

TEST_F(Visibility, SectorsCarryTheirSetsThroughTheStreamAndRegionsComeFromTheSplits) {
    GpWorld* w = Floor();
    ASSERT_NE(w, nullptr);
    std::vector<GpWorldLeaf*> s = Sectors(w);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(GpPVSWorldInfoOf(w)->sectorCount, 4);
    EXPECT_FALSE(GpPVSWorldHasData(w));
    // Regions 4 long in x; the floor is flat, so y spans the world's box only.
    for (size_t i = 0; i < s.size(); ++i) {
        const GpPVSSectorInfo* info = GpPVSSectorInfoOf(s[i]);
        EXPECT_EQ(info->index, -1);
        EXPECT_FLOAT_EQ(info->box.sup.x - info->box.inf.x, 4.0f) << i;
        EXPECT_FLOAT_EQ(info->centre.x, (info->box.sup.x + info->box.inf.x) / 2) << i;
        EXPECT_EQ(info->gridExponent[0], 0) << i;   // x, the longest: 4
        EXPECT_EQ(info->gridExponent[2], -1) << i;  // z: 2, half as long
    }
    // Sectors 0-2 get sets; sector 3 keeps index -1 and writes nothing.
    const uint8_t sets[3][2] = {{0x03, 0x00}, {0x07, 0x00}, {0x04, 0x02}};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(GpPVSSetSectorData(s[i], i, sets[i], 2));
    ASSERT_TRUE(GpPVSSetWorldHasData(w, GX_TRUE));
    const Bytes first = WriteWorld(w);
    ChunkAt world = Nth(first, gpPVSPLUGINID, 3);  // the sectors' three come first
    ASSERT_EQ(world.length, 8u);
    EXPECT_EQ(GxGetLE32(&first[world.payload]), 1u);
    EXPECT_EQ(Nth(first, gpPVSPLUGINID, 4).type, 0u);
    for (int i = 0; i < 3; ++i) {
        ChunkAt c = Nth(first, gpPVSPLUGINID, i);
        ASSERT_EQ(c.length, 14u) << i;
        EXPECT_EQ(GxGetLE32(&first[c.payload]), uint32_t(i));
        EXPECT_EQ(GxGetLE32(&first[c.payload + 4]), 2u);
        EXPECT_EQ(first[c.payload + 12], sets[i][0]);
        EXPECT_EQ(first[c.payload + 13], sets[i][1]);
    }
    GpWorldDispose(w);

    GpWorld* back = ReadWorld(first);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(GpPVSWorldHasData(back));
    EXPECT_EQ(GpPVSWorldInfoOf(back)->hooked, 0);
    std::vector<GpWorldLeaf*> t = Sectors(back);
    EXPECT_EQ(GpPVSSectorInfoOf(t[1])->index, 1);
    EXPECT_EQ(GpPVSSectorInfoOf(t[3])->index, -1);
    EXPECT_EQ(WriteWorld(back), first);
    GpWorldDispose(back);
}

TEST_F(Visibility, TheCamerasSectorChoosesWhatIsDrawn) {
    GpWorld* w = Floor();
    ASSERT_NE(w, nullptr);
    std::vector<GpWorldLeaf*> s = Sectors(w);
    // Sector 3 is bit 9: bit 1 of byte 1. Sector 2 has a one-byte set, too
    // short to hold bit 9.
    const uint8_t sees0[2] = {0x03, 0x00}, sees1[2] = {0x07, 0x02}, sees2[1] = {0x04}, sees3[2] = {0x00, 0x02};
    GpPVSSetSectorData(s[0], 0, sees0, 2);
    GpPVSSetSectorData(s[1], 1, sees1, 2);
    GpPVSSetSectorData(s[2], 2, sees2, 1);
    GpPVSSetSectorData(s[3], 9, sees3, 2);
    GpWorldSetLeafRenderCB(w, Record);

    // Without data the world is not hooked: everything is drawn.
    GpPVSHook(w);
    EXPECT_EQ(GpPVSWorldInfoOf(w)->hooked, 0);
    EXPECT_EQ(Drawn(w, s), (std::vector<int>{0, 1, 2, 3}));

    GpPVSSetWorldHasData(w, GX_TRUE);
    EXPECT_EQ(GpPVSHook(w), w);
    EXPECT_EQ(GpPVSHook(w), w);  // a second hook keeps the first saved renderer
    EXPECT_EQ(GpPVSWorldInfoOf(w)->savedRender, &Record);

    const float x0 = GpPVSSectorInfoOf(s[0])->box.inf.x;
    const float face01 = GpPVSSectorInfoOf(s[0])->box.sup.x;
    const struct {
        const char* where;
        GxV3d at;
        int view;  // -1: none
        std::vector<int> drawn;
    } cases[] = {
        {"inside sector 0", {x0 + 1, 0, 1}, 0, {0, 1}},
        {"on the face of sectors 0 and 1", {face01, 0, 1}, 0, {0, 1}},
        {"inside sector 1 (sees bit 9)", {x0 + 6, 0, 1}, 1, {0, 1, 2, 3}},
        {"inside sector 2 (set too short for bit 9)", {x0 + 10, 0, 1}, 2, {2, 3}},
        {"inside sector 3 (index 9)", {x0 + 14, 0, 1}, 3, {3}},
        {"outside the world", {x0 - 50, 0, 1}, -1, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        GpWorldLeaf* found = GpPVSLocateViewSector(w, &c.at);
        EXPECT_EQ(found, c.view < 0 ? nullptr : s[c.view]) << c.where;
        EXPECT_EQ(Drawn(w, s), c.drawn) << c.where;
    }
    // Every sector holds 4 triangles; six passes looked at 24 sectors.
    EXPECT_EQ(GpPVSWorldInfoOf(w)->polygonsConsidered, 6 * 4 * 4);
    EXPECT_EQ(GpPVSWorldInfoOf(w)->polygonsRendered, (2 + 2 + 4 + 2 + 1 + 4) * 4);

    GpWorldDispose(w);
}

TEST_F(Visibility, ASectorSubChunkThatDisagreesWithItselfFailsTheWorldsRead) {
    GpWorld* w = Floor();
    ASSERT_NE(w, nullptr);
    const uint8_t set[2] = {0x0F, 0x00};
    GpPVSSetSectorData(Sectors(w)[0], 0, set, 2);
    GpPVSSetWorldHasData(w, GX_TRUE);
    const Bytes good = WriteWorld(w);
    GpWorldDispose(w);
    const ChunkAt c = Nth(good, gpPVSPLUGINID, 0);
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"a set longer than the sub-chunk", c.payload + 4, 5000},
        {"a negative set length", c.payload + 4, 0xFFFFFFF0u},
        {"an index below -1", c.payload, 0xFFFFFFFEu},
    };
    for (const auto& k : cases) {
        Bytes bad = good;
        Put32(bad, k.at, k.value);
        GpWorld* read = ReadWorld(bad);
        EXPECT_EQ(read, nullptr) << k.what;
        if (read) GpWorldDispose(read);
    }
    GpWorld* ok = ReadWorld(good);
    ASSERT_NE(ok, nullptr);
    GpWorldDispose(ok);
}

}  // namespace

namespace {

// The current visibility world comes with the length of its box diagonal:
// the world just read, the one asked for its data, the one a locate looked
// in; none once the current world is gone.
TEST_F(Visibility, TheCurrentWorldComesWithItsBoxDiagonal) {
    GpWorld* a = Floor();  // 16 x 0 x 2
    const float diagonalA = std::sqrt(16.0f * 16.0f + 2.0f * 2.0f);
    EXPECT_NEAR(GpPVSCurrentWorldDiagonal(), diagonalA, 1e-4f);
    GpWorld* b = Floor(4);  // 8 x 0 x 2
    const float diagonalB = std::sqrt(8.0f * 8.0f + 2.0f * 2.0f);
    EXPECT_NEAR(GpPVSCurrentWorldDiagonal(), diagonalB, 1e-4f);
    GpPVSWorldHasData(a);
    EXPECT_NEAR(GpPVSCurrentWorldDiagonal(), diagonalA, 1e-4f);
    const GxV3d point = {1, 0, 1};
    GpPVSLocateViewSector(b, &point);
    EXPECT_NEAR(GpPVSCurrentWorldDiagonal(), diagonalB, 1e-4f);
    GpWorldDispose(a);  // not the current one
    EXPECT_NEAR(GpPVSCurrentWorldDiagonal(), diagonalB, 1e-4f);
    GpWorldDispose(b);
    EXPECT_EQ(GpPVSCurrentWorldDiagonal(), 0.0f);
}

TEST_F(Visibility, AViewSectorNeverOutlivesItsWorldNorFiltersAnother) {
    GpWorld* a = Floor();
    GpWorld* b = Floor();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::vector<GpWorldLeaf*> sa = Sectors(a), sb = Sectors(b);
    // Every sector of both worlds sees only itself.
    for (size_t i = 0; i < sa.size(); ++i) {
        const uint8_t self = static_cast<uint8_t>(1u << i);
        GpPVSSetSectorData(sa[i], static_cast<int32_t>(i), &self, 1);
        GpPVSSetSectorData(sb[i], static_cast<int32_t>(i), &self, 1);
    }
    for (GpWorld* w : {a, b}) {
        GpPVSSetWorldHasData(w, GX_TRUE);
        GpWorldSetLeafRenderCB(w, Record);
        GpPVSHook(w);
    }
    const GxV3d inFirst = {GpPVSSectorInfoOf(sa[0])->box.inf.x + 1, 0, 1};
    ASSERT_EQ(GpPVSLocateViewSector(a, &inFirst), sa[0]);
    // World a's view sector does not filter world b, current or not.
    EXPECT_TRUE(GpPVSWorldHasData(b));
    EXPECT_EQ(Drawn(b, sb), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Drawn(a, sa), (std::vector<int>{0}));
    // Once world a is gone its sector is forgotten (no stale read under ASan).
    GpWorldDispose(a);
    EXPECT_EQ(GpPVSViewSector(), nullptr);
    EXPECT_EQ(Drawn(b, sb), (std::vector<int>{0, 1, 2, 3}));
    GpWorldDispose(b);
}

}  // namespace
