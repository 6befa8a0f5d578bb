// Mesh lists: strip and list builds keep every triangle once with its
// winding, group by material in drawing order, and stream back.
#include "world_support.h"

using namespace world_test;

namespace {

class MeshLists : public WorldEngine {
protected:
    void TearDown() override {
        for (GpMtl* m : mtls) GpMtlDispose(m);
        WorldEngine::TearDown();
    }
    GpMtl* Mtl(uint8_t alpha = 255) {
        GpMtl* m = GpMtlNew();
        m->colour.alpha = alpha;
        mtls.push_back(m);
        return m;
    }
    // Builds a list through the builder with the given material per triangle.
    GpMeshList* Build(const std::vector<GpGeomTriangle>& tris, const std::vector<GpMtl*>& byIndex, bool strips) {
        GpMeshBuilder* b = GpMeshBuilderNew(static_cast<int32_t>(tris.size()));
        for (const GpGeomTriangle& t : tris)
            GpMeshBuilderAddTriangle(b, byIndex[t.mtl], t.v[0], t.v[1], t.v[2], t.mtl, 0, 0, 0);
        GpMeshList* list = GpMeshBuilderFinish(b, strips ? 1 : 0);
        EXPECT_NE(list, nullptr);
        return list;
    }
    std::vector<GpMtl*> mtls;
};

struct MeshCase {
    const char* name;
    std::vector<GpGeomTriangle> tris;
    int materials;
};

std::vector<MeshCase> Cases() {
    std::vector<MeshCase> cases;
    cases.push_back({"one triangle", {{{0, 1, 2}, 0}}, 1});
    cases.push_back({"quad", {{{0, 1, 2}, 0}, {{2, 1, 3}, 0}}, 1});
    std::vector<GxV3d> pos;
    std::vector<GpGeomTriangle> grid;
    Grid(12, 9, 1, pos, grid);
    cases.push_back({"grid", grid, 1});
    std::vector<GpGeomTriangle> pieces;
    pos.clear();
    Grid(3, 3, 1, pos, pieces, 0, 0, 0);
    Grid(2, 5, 1, pos, pieces, 0, 10, 0);
    pieces.push_back({{200, 201, 202}, 0});
    cases.push_back({"disconnected pieces", pieces, 1});
    std::vector<GpGeomTriangle> several;
    pos.clear();
    Grid(6, 6, 1, pos, several);
    for (size_t i = 0; i < several.size(); ++i) several[i].mtl = static_cast<uint16_t>((i / 5) % 3);
    cases.push_back({"several materials", several, 3});
    // A fan around vertex 0 and a strip with flipped neighbours (same-direction edges are not adjacent).
    std::vector<GpGeomTriangle> fan;
    for (uint16_t i = 1; i < 9; ++i) fan.push_back({{0, i, static_cast<uint16_t>(i + 1)}, 0});
    fan.push_back({{20, 21, 22}, 0});
    fan.push_back({{20, 21, 23}, 0});
    cases.push_back({"fan and same-direction pair", fan, 1});
    // 125,000 triangles of one material: the strip build's scratch is larger than the block the mesh module keeps
    // between builds, so part of it comes from blocks of its own.
    std::vector<GpGeomTriangle> large;
    pos.clear();
    Grid(250, 250, 1, pos, large);
    cases.push_back({"large grid", large, 1});
    // The same grid with its quads' materials alternating: 62,500 strips of two triangles per material to join.
    for (size_t i = 0; i < large.size(); ++i) large[i].mtl = static_cast<uint16_t>(i / 2 % 2);
    cases.push_back({"large grid, quads of two materials", large, 2});
    return cases;
}

TEST_F(MeshLists, EveryTriangleOnceWithItsWindingInBothForms) {
    for (const MeshCase& c : Cases()) {
        std::vector<GpMtl*> byIndex;
        for (int i = 0; i < c.materials; ++i) byIndex.push_back(Mtl());
        for (bool strips : {false, true}) {
            GpMeshList* list = Build(c.tris, byIndex, strips);
            ASSERT_NE(list, nullptr) << c.name;
            EXPECT_EQ(list->flags, strips ? 1u : 0u);
            EXPECT_EQ(list->meshCount, c.materials) << c.name;
            uint32_t total = 0;
            for (int m = 0; m < list->meshCount; ++m) {
                const GpMesh& mesh = GpMeshListMeshes(list)[m];
                total += mesh.indexCount;
                Tris want;
                for (const GpGeomTriangle& t : c.tris)
                    if (byIndex[t.mtl] == mesh.material) want.push_back(Canonical(t.v[0], t.v[1], t.v[2]));
                want = Sorted(want);
                Tris got = strips ? StripTriangles(mesh.indices, mesh.indexCount)
                                  : ListTriangles(mesh.indices, mesh.indexCount);
                EXPECT_EQ(got, want) << c.name << (strips ? " strips" : " lists") << " mesh " << m;
            }
            EXPECT_EQ(total, list->totalIndices);
            GpMeshListDispose(list);
        }
    }
}

TEST_F(MeshLists, StripShapes) {
    GpMtl* m = Mtl();
    std::vector<GpMtl*> one = {m};
    struct Case {
        const char* name;
        std::vector<GpGeomTriangle> tris;
        std::vector<uint16_t> strip;
    } cases[] = {
        {"single triangle", {{{4, 5, 6}, 0}}, {4, 5, 6}},
        // Shared edge of opposite direction: one strip of four indices.
        {"shared edge", {{{0, 1, 2}, 0}, {{2, 1, 3}, 0}}, {}},
        // Same direction: not adjacent, two triangles joined by degenerates.
        {"same direction", {{{0, 1, 2}, 0}, {{1, 2, 3}, 0}}, {}},
    };
    for (const Case& c : cases) {
        GpMeshList* list = Build(c.tris, one, true);
        const GpMesh& mesh = GpMeshListMeshes(list)[0];
        std::vector<uint16_t> got(mesh.indices, mesh.indices + mesh.indexCount);
        if (!c.strip.empty()) {
            EXPECT_EQ(got, c.strip) << c.name;
        }
        if (std::string(c.name) == "shared edge") {
            EXPECT_EQ(got.size(), 4u);
        }
        if (std::string(c.name) == "same direction") {
            EXPECT_GT(got.size(), 6u);
        }
        GpMeshListDispose(list);
    }
    // Strips whose ends meet join with the meeting index written again to keep the winding.
    std::vector<GpGeomTriangle> two = {{{0, 1, 2}, 0}, {{2, 3, 4}, 0}};
    GpMeshList* list = Build(two, one, true);
    const GpMesh& mesh = GpMeshListMeshes(list)[0];
    EXPECT_EQ(StripTriangles(mesh.indices, mesh.indexCount), Sorted({Canonical(0, 1, 2), Canonical(2, 3, 4)}));
    GpMeshListDispose(list);
}

TEST_F(MeshLists, ListDispersalAndMaterialOrder) {
    GpMtl* m = Mtl();
    GpMeshList* list = Build({{{0, 1, 2}, 0}, {{2, 3, 4}, 0}, {{5, 6, 7}, 0}}, {m}, false);
    const GpMesh& mesh = GpMeshListMeshes(list)[0];
    EXPECT_EQ(std::vector<uint16_t>(mesh.indices, mesh.indices + 9),
              (std::vector<uint16_t>{0, 1, 2, 5, 6, 7, 2, 3, 4}));
    GpMeshListDispose(list);
    // Translucent materials draw after opaque ones whatever their index.
    GpMtl* glass = Mtl(128);
    GpMtl* wall = Mtl();
    list = Build({{{0, 1, 2}, 0}, {{3, 4, 5}, 1}}, {glass, wall}, false);
    EXPECT_EQ(GpMeshListMeshes(list)[0].material, wall);
    EXPECT_EQ(GpMeshListMeshes(list)[1].material, glass);
    GpMeshListDispose(list);
    // Nothing to build: the shared empty list, which dispose leaves alone.
    EXPECT_EQ(GpMeshBuilderFinish(GpMeshBuilderNew(0), 1), GpMeshListEmpty());
    EXPECT_TRUE(GpMeshListDispose(GpMeshListEmpty()));
    EXPECT_EQ(GpMeshPrimType(1), gxPRIMTYPETRISTRIP);
    EXPECT_EQ(GpMeshPrimType(0), gxPRIMTYPETRILIST);
    EXPECT_EQ(GpMeshPrimType(0xff), 0);
}

TEST_F(MeshLists, NativeOwnerStreamsCountsWithoutIndices) {
    GpMtl* m = Mtl();
    GpMtlArray mats;
    GpMtlArrayInit(&mats);
    GpMtlArrayAppend(&mats, m);
    GpMeshList* list = Build({{{0, 1, 2}, 0}, {{2, 1, 3}, 0}}, {m}, true);
    for (GxBool native : {GX_FALSE, GX_TRUE}) {
        Bytes b = Written([&](GxStream* s) { return GpMeshListStreamSave(list, native, s, &mats) != nullptr; });
        EXPECT_EQ(b.size(), GpMeshListStreamSize(list, native));
        GxMemoryBuffer in = {b.data(), static_cast<uint32_t>(b.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
        GpMeshList* back = GpMeshListStreamLoad(s, static_cast<uint32_t>(b.size()), native, &mats, 4);
        GxStreamClose(s, nullptr);
        ASSERT_NE(back, nullptr);
        const GpMesh& mesh = GpMeshListMeshes(back)[0];
        EXPECT_EQ(mesh.indexCount, GpMeshListMeshes(list)[0].indexCount);
        EXPECT_EQ(mesh.material, m);
        if (native)
            EXPECT_EQ(mesh.indices, nullptr);
        else
            EXPECT_EQ(std::vector<uint16_t>(mesh.indices, mesh.indices + mesh.indexCount),
                      std::vector<uint16_t>(GpMeshListMeshes(list)[0].indices,
                                            GpMeshListMeshes(list)[0].indices + mesh.indexCount));
        GpMeshListDispose(back);
    }
    GpMeshListDispose(list);
    GpMtlArrayClear(&mats);
}

// A builder's record of material runs grows through the resize hook.
void* RefuseResize(void*, size_t, uint32_t) { return nullptr; }

TEST_F(MeshLists, AnUnlockThatCannotAddATriangleFailsInsteadOfDroppingIt) {
    // Six triangles of six materials: the sixth run outgrows the builder's first room for four.
    GpGeom* g = GpGeomNew(8, 6, gpGEOMTRISTRIP);
    ASSERT_NE(g, nullptr);
    for (uint16_t i = 0; i < 6; ++i) {
        g->triangles[i] = {{0, static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 2)}, 0};
        GpGeomTriangleSetMtl(g, &g->triangles[i], Mtl());
    }
    GxMemoryHooks saved = GxEngineInstance->memoryHooks;
    GxEngineInstance->memoryHooks.resize = RefuseResize;
    GpGeom* refused = GpGeomUnlock(g);
    GxEngineInstance->memoryHooks = saved;
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(g->meshList, nullptr);
    // With memory, every triangle is in the list: six meshes of one triangle each.
    ASSERT_EQ(GpGeomUnlock(g), g);
    ASSERT_EQ(g->meshList->meshCount, 6);
    for (int m = 0; m < 6; ++m) EXPECT_EQ(GpMeshListMeshes(g->meshList)[m].indexCount, 3u);
    GpGeomDispose(g);
}

}  // namespace
