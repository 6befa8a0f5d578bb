// Atomics and world sectors drawn by the default pipelines on the stand-in
// device: instance blocks and their buffers, one draw per mesh, the lights
// each sector and atomic gets, and dynamic buffers across a device reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "../plugins/world/world_support.h"
#include "d3d9/d9meshdraw.h"
#include "d3d9/gxd3d9fill.h"
#include "d3d9/gxd3d9frame.h"
#include "d3d9/gxd3d9lights.h"
#include "d3d9/gxd3d9nativegeom.h"
#include "graphics/gxerror.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxd3d9shaderconst.h"
#include "support/graphics_fixture.h"
#include "support/sample_data.h"

namespace {

using world_test::Bytes;

class D9WorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        ksd3d::ResetAll();
        liveBefore = ksd3d::LiveObjectCount();
        window = ks_test::MakeGraphicsWindow(320, 240);
        ASSERT_TRUE(GxEngineInit(nullptr, 0, gxDEFAULTARENASIZE));
        GpWorldSetDeviceHooks(GpD9WorldDeviceHooks());
        ASSERT_TRUE(GpWorldPluginAttach());
        GxEngineOpenArgs args{window};
        ASSERT_TRUE(GxEngineOpen(&args));
        ASSERT_TRUE(GxEngineStart());
        started = true;
        device = GxD9DeviceStateGet()->device;
        ASSERT_TRUE(GxD9SceneBegin());
    }
    void TearDown() override {
        if (started) {
            EXPECT_TRUE(GxEngineHalt());
            EXPECT_TRUE(GxEngineShut());
        }
        EXPECT_TRUE(GxEngineFinish());
        GpWorldSetDeviceHooks(nullptr);
        DestroyWindow(window);
        EXPECT_EQ(ksd3d::LiveObjectCount(), liveBefore) << "device objects outlived the engine";
        ksd3d::ResetAll();
    }

    // The world's one sector, instanced by the sector's default pipeline,
    // and its instance header.
    static void InstanceOnlySector(GpWorld* world, GpWorldLeaf** sector, GpD9InstanceHeader** header) {
        ASSERT_NE(world, nullptr);
        std::vector<GpWorldLeaf*> sectors = world_test::Leaves(world);
        ASSERT_EQ(sectors.size(), 1u);
        *sector = sectors[0];
        GxEngineInstance->currentWorld = world;
        const bool ran = GxRenderPipeRun(GpWorldLeafDefaultPipeGet(), *sector, GX_TRUE);
        GxEngineInstance->currentWorld = nullptr;
        ASSERT_TRUE(ran);
        ASSERT_NE((*sector)->resEntry, nullptr);
        *header = GpD9InstanceOf((*sector)->resEntry);
    }

    // A prelit, textured world of the given positions and triangles in
    // `materials` plain materials, written and read back; null when it did
    // not read.
    static GpWorld* WorldOf(const std::vector<GxV3d>& pos, const std::vector<GpGeomTriangle>& tris, int materials,
                            uint32_t format = gpGEOMPRELIT | gpGEOMTEXTURED) {
        std::vector<GpTexCoords> uv(pos.size(), {0.0f, 0.0f});
        std::vector<GxRGBA> colours(pos.size(), {255, 255, 255, 255});
        GpMtlArray mats;
        GpMtlArrayInit(&mats);
        for (int k = 0; k < materials; ++k) {
            GpMtl* m = GpMtlNew();
            GpMtlArrayAppend(&mats, m);
            GpMtlDispose(m);
        }
        std::vector<GxV3d> positions = pos;
        std::vector<GpGeomTriangle> triangles = tris;
        GpWorldDesc desc = {positions.data(),
                            int32_t(positions.size()),
                            uv.data(),
                            colours.data(),
                            triangles.data(),
                            int32_t(triangles.size()),
                            &mats,
                            format,
                            4000};
        Bytes bytes = world_test::Written([&](GxStream* s) { return GpWorldDescStreamSave(&desc, s) != 0; });
        GpMtlArrayClear(&mats);
        return world_test::ReadWorld(bytes);
    }

    // A cube of 8 vertices and 12 triangles, three faces in each of two materials.
    GpGeom* Cube(uint32_t format) {
        GpMtl* a = GpMtlNew();
        GpMtl* b = GpMtlNew();
        b->colour = {255, 0, 0, 255};
        GpGeom* g = GpGeomNew(8, 12, format | 1u << 16);
        for (int i = 0; i < 8; ++i) {
            GxV3d p = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
            g->poses[0].positions[i] = p;
            const float k = 1.0f / std::sqrt(3.0f);
            g->poses[0].normals[i] = {p.x * k, p.y * k, p.z * k};
            g->texCoords[0][i] = {(i & 1) ? 1.0f : 0.0f, (i & 2) ? 1.0f : 0.0f};
        }
        const uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                      {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (int f = 0; f < 6; ++f) {
            const uint16_t* q = faces[f];
            g->triangles[2 * f] = {{q[0], q[1], q[2]}, 0};
            g->triangles[2 * f + 1] = {{q[0], q[2], q[3]}, 0};
            GpGeomTriangleSetMtl(g, &g->triangles[2 * f], f < 3 ? a : b);
            GpGeomTriangleSetMtl(g, &g->triangles[2 * f + 1], f < 3 ? a : b);
        }
        GpGeomComputeSphere(g, 0);
        EXPECT_EQ(GpGeomUnlock(g), g);
        GpMtlDispose(a);
        GpMtlDispose(b);
        return g;
    }

    GpAtomic* AtomicOf(GpGeom* g) {
        GpAtomic* atomic = GpAtomicNew();
        GxFrame* frame = GxFrameCreate();
        GpAtomicAttachFrame(atomic, frame);
        GpAtomicSetGeom(atomic, g, 0);
        GpGeomDispose(g);
        return atomic;
    }
    void DisposeAtomic(GpAtomic* atomic) {
        GxFrame* frame = GpAtomicGetFrame(atomic);
        GpAtomicDisposeAtomic(atomic);
        GxFrameDispose(frame);
    }
    static void GpAtomicDisposeAtomic(GpAtomic* a) { GpAtomicDispose(a); }

    // The triangles a draw makes, as position triples with the smallest position first.
    typedef std::array<float, 9> Triangle;
    static std::multiset<Triangle> DrawnTriangles(const ksd3d::DrawRecord& d) {
        std::multiset<Triangle> out;
        const D3DVERTEXELEMENT9* pos = nullptr;
        for (const D3DVERTEXELEMENT9& e : d.declaration)
            if (e.Stream != 0xFF && e.Usage == D3DDECLUSAGE_POSITION) pos = &e;
        if (!pos || d.type != D3DPT_TRIANGLELIST) return out;
        const auto& s = d.streams[pos->Stream];
        for (size_t t = 0; t + 2 < d.indices.size(); t += 3) {
            std::array<std::array<float, 3>, 3> v;
            for (int k = 0; k < 3; ++k)
                std::memcpy(v[k].data(), &s.bytes[d.indices[t + k] * s.stride + pos->Offset], 12);
            // Rotate (keeping the winding) so the smallest vertex comes first.
            int first = int(std::min_element(v.begin(), v.end()) - v.begin());
            Triangle tri;
            for (int k = 0; k < 3; ++k) std::copy(v[(first + k) % 3].begin(), v[(first + k) % 3].end(), &tri[3 * k]);
            out.insert(tri);
        }
        return out;
    }
    // The same for a strip draw, odd triangles turned back to their winding, joins dropped.
    static std::multiset<Triangle> StripTriangles(const ksd3d::DrawRecord& d) {
        ksd3d::DrawRecord list = d;
        list.indices.clear();
        for (size_t i = 0; i + 2 < d.indices.size(); ++i) {
            uint32_t a = d.indices[i], b = d.indices[i + 1], c = d.indices[i + 2];
            if (a == b || b == c || a == c) continue;
            if (i & 1) std::swap(a, c);
            list.indices.insert(list.indices.end(), {a, b, c});
        }
        list.type = D3DPT_TRIANGLELIST;
        return DrawnTriangles(list);
    }
    static std::multiset<Triangle> GeometryTriangles(const GpGeom* g, const GpMtl* mtl) {
        std::multiset<Triangle> out;
        for (int t = 0; t < g->triangleCount; ++t) {
            if (GpMtlArrayGet(&g->materials, g->triangles[t].mtl) != mtl) continue;
            std::array<std::array<float, 3>, 3> v;
            for (int k = 0; k < 3; ++k) {
                const GxV3d& p = g->poses[0].positions[g->triangles[t].v[k]];
                v[k] = {p.x, p.y, p.z};
            }
            int first = int(std::min_element(v.begin(), v.end()) - v.begin());
            Triangle tri;
            for (int k = 0; k < 3; ++k) std::copy(v[(first + k) % 3].begin(), v[(first + k) % 3].end(), &tri[3 * k]);
            out.insert(tri);
        }
        return out;
    }

    const std::vector<ksd3d::DrawRecord>& Draws() { return ksd3d::Draws(device); }

    IDirect3DDevice9* device = nullptr;
    HWND window = nullptr;
    bool started = false;
    int liveBefore = 0;
};

TEST_F(D9WorldTest, AnAtomicIsInstancedOnceAndDrawnMeshByMesh) {
    for (uint32_t strip : {0u, uint32_t(gpGEOMTRISTRIP)}) {
        GpAtomic* atomic = AtomicOf(Cube(gpGEOMNORMALS | gpGEOMTEXTURED | strip));
        GpGeom* g = atomic->geometry;
        ksd3d::ClearDraws(device);
        ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), atomic, GX_TRUE)) << strip;
        ASSERT_NE(g->resEntry, nullptr) << "one morph target: the block belongs to the geometry";
        const GpD9InstanceHeader* h = GpD9InstanceOf(g->resEntry);
        EXPECT_EQ(h->meshCount, 2u);
        EXPECT_EQ(h->totalVertexCount, 8u);
        EXPECT_EQ(h->primitiveType, strip ? D3DPT_TRIANGLESTRIP : D3DPT_TRIANGLELIST)
            << "strips no longer than three indices a triangle stay strips";
        EXPECT_EQ(h->streams[0].managed, 1);
        EXPECT_EQ(h->streams[1].buffer, nullptr);
        EXPECT_EQ(h->streams[0].stride, 12u + 4u + 8u) << "position, DEC3N normal, texture set";
        ASSERT_EQ(Draws().size(), 2u) << "one draw per mesh";
        for (int m = 0; m < 2; ++m) {
            const ksd3d::DrawRecord& d = Draws()[size_t(m)];
            EXPECT_EQ(d.kind, ksd3d::DrawRecord::IndexedPrimitive);
            if (!strip) {
                EXPECT_EQ(d.primitiveCount, 6u);
                EXPECT_EQ(DrawnTriangles(d), GeometryTriangles(g, GpD9InstanceMeshes(h)[m].material)) << "mesh " << m;
            } else {
                EXPECT_EQ(StripTriangles(d), GeometryTriangles(g, GpD9InstanceMeshes(h)[m].material)) << "mesh " << m;
            }
            // The normals decode back to the geometry's.
            const auto& s = d.streams[0];
            for (uint32_t v = 0; v < d.vertexCount; ++v) {
                float n[3];
                GpD9DecodeVector(D3DDECLTYPE_DEC3N, n, &s.bytes[v * s.stride + 12]);
                float p[3];
                std::memcpy(p, &s.bytes[v * s.stride], 12);
                EXPECT_NEAR(n[0], p[0] / std::sqrt(3.0f), 2.0f / 511) << v;
            }
        }
        // Within each mesh the triangles are sorted by their sorted indices.
        const uint32_t before = ksd3d::CallCount(device, "CreateIndexBuffer");
        ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), atomic, GX_TRUE));
        EXPECT_EQ(ksd3d::CallCount(device, "CreateIndexBuffer"), before) << "a current block is drawn as it is";
        EXPECT_EQ(Draws().size(), 4u);
        // Unlit without pre-lit colours: an opaque black silhouette.
        EXPECT_EQ(Draws().back().renderStates[D3DRS_TEXTUREFACTOR], 0xFF000000u);
        EXPECT_EQ(Draws().back().stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_SELECTARG2));
        DisposeAtomic(atomic);
    }
}

TEST_F(D9WorldTest, SectorsAndAtomicsGetTheLightsThatReachThem) {
    std::vector<GxV3d> pos;
    std::vector<GpGeomTriangle> tris;
    world_test::Grid(8, 8, 2.0f, pos, tris, 0);
    std::vector<GpTexCoords> uv;
    for (const GxV3d& p : pos) uv.push_back({p.x * 0.1f, p.z * 0.1f});
    GpMtlArray mats;
    GpMtlArrayInit(&mats);
    GpMtl* m = GpMtlNew();
    GpMtlArrayAppend(&mats, m);
    GpMtlDispose(m);
    GpWorldDesc desc = {pos.data(),  int32_t(pos.size()),  uv.data(), nullptr,
                        tris.data(), int32_t(tris.size()), &mats,     gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMTEXTURED,
                        32};
    Bytes bytes = world_test::Written([&](GxStream* s) { return GpWorldDescStreamSave(&desc, s) != 0; });
    GpMtlArrayClear(&mats);
    GpWorld* world = world_test::ReadWorld(bytes);
    ASSERT_NE(world, nullptr);

    // A directional light for everything, an ambient light and a point light over one corner.
    GpLamp* sun = GpLampNew(gpLAMPDIRECTIONAL);
    GpLamp* sky = GpLampNew(gpLAMPAMBIENT);
    GpLamp* bulb = GpLampNew(gpLAMPPOINT);
    std::vector<GxFrame*> frames;
    for (GpLamp* lamp : {sun, sky, bulb}) {
        GxFrame* f = GxFrameCreate();
        frames.push_back(f);
        GpLampSetFrame(lamp, f);
        lamp->head.object.flags = gpLAMPLIGHTATOMICS | gpLAMPLIGHTWORLD;
    }
    const GpColourF grey = {0.25f, 0.25f, 0.25f, 1};
    GpLampSetColour(sky, &grey);
    bulb->radius = 2.5f;
    const GxV3d corner = {1, 0.5f, 1};
    GxFrameTranslate(frames[2], &corner, gxCOMBINEREPLACE);
    for (GpLamp* lamp : {sun, sky, bulb}) GpWorldAddLight(world, lamp);
    GxFrameSyncAll();

    std::vector<GpWorldLeaf*> sectors = world_test::Leaves(world);
    ASSERT_GT(sectors.size(), 2u);
    // The whole grid (x and z 0..16) in the clip volume: the identity view
    // and a projection scaling it by 1/20 (a mesh outside is not drawn).
    D3DMATRIX identity{}, scaled{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
    scaled._11 = scaled._22 = scaled._33 = 1.0f / 20, scaled._44 = 1.0f;
    ASSERT_TRUE(GxD9TransformLoad(D3DTS_VIEW, &identity));
    ASSERT_TRUE(GxD9TransformLoad(D3DTS_PROJECTION, &scaled));
    GxEngineInstance->currentWorld = world;
    size_t meshes = 0, bulbSectors = 0;
    const int32_t sunIndex = 0;  // the first light used
    for (GpWorldLeaf* s : sectors) {
        const size_t first = Draws().size();
        ASSERT_TRUE(GxRenderPipeRun(GpWorldLeafDefaultPipeGet(), s, GX_TRUE));
        meshes += s->meshList->meshCount;
        ASSERT_EQ(Draws().size() - first, size_t(s->meshList->meshCount));
        const ksd3d::DrawRecord& d = Draws().back();
        EXPECT_EQ(d.renderStates[D3DRS_LIGHTING], 1u);
        const bool tied = !GxLinkEmpty(&s->lampTies);
        bulbSectors += tied;
        EXPECT_EQ(d.lights.size(), tied ? 2u : 1u) << "the sun, and the bulb where it is tied";
        EXPECT_EQ(d.lights[0].second.Type, D3DLIGHT_DIRECTIONAL);
        if (tied) {
            const D3DLIGHT9& point = d.lights[1].second;
            EXPECT_EQ(point.Type, D3DLIGHT_POINT);
            EXPECT_FLOAT_EQ(point.Range, 2.5f);
            EXPECT_FLOAT_EQ(point.Attenuation2, 5.0f / (2.5f * 2.5f));
        }
        EXPECT_FLOAT_EQ(d.material.Ambient.r, 0.25f) << "the ambient light sums into the material";
        // Every drawn vertex is one of the sector's.
        const auto& stream = d.streams[0];
        for (uint32_t v = 0; v < d.vertexCount; ++v) {
            GxV3d q;
            std::memcpy(&q, &stream.bytes[v * stream.stride], 12);
            bool found = false;
            for (uint32_t k = 0; k < s->vertexCount && !found; ++k)
                found = s->positions[k].x == q.x && s->positions[k].y == q.y && s->positions[k].z == q.z;
            EXPECT_TRUE(found) << v;
        }
    }
    EXPECT_GT(bulbSectors, 0u);
    EXPECT_LT(bulbSectors, sectors.size());
    EXPECT_EQ(GpD9LightExtGet(sun)->index, sunIndex);
    EXPECT_GT(meshes, 0u);

    // An atomic beside the bulb gets it; far away only the sun.
    GpAtomic* near = AtomicOf(Cube(gpGEOMNORMALS | gpGEOMLIGHT));
    GpAtomic* far = AtomicOf(Cube(gpGEOMNORMALS | gpGEOMLIGHT));
    const GxV3d farAway = {13, 0.5f, 13};
    GxFrameTranslate(GpAtomicGetFrame(far), &farAway, gxCOMBINEREPLACE);
    GpClump* clump = GpClumpNew();
    GpClumpSetFrame(clump, GxFrameCreate());
    GpClumpInsertAtomic(clump, near);
    GpClumpInsertAtomic(clump, far);
    GpWorldAddClump(world, clump);
    GxFrameSyncAll();
    ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), near, GX_TRUE));
    EXPECT_EQ(Draws().back().lights.size(), 2u);
    ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), far, GX_TRUE));
    EXPECT_EQ(Draws().back().lights.size(), 1u) << "the bulb was switched off";
    // The 16-bit lighting stamp coming round: a light whose stamp is what the
    // counter wraps to (it was last visited 65,536 stamps ago) still lights the atomic.
    GxEngineInstance->lightFrame = 0xFFFF;
    bulb->lightingStamp = 0;
    ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), near, GX_TRUE));
    EXPECT_EQ(Draws().back().lights.size(), 2u) << "the bulb, its old stamp equal to the counter's next value";
    EXPECT_NE(GxEngineInstance->lightFrame, 0) << "the counter skips 0, the cleared stamps' value";

    // The same lights as shader constants, in the near atomic's object space.
    const GxMatrix* nearWorld = GxFrameGetLTM(GpAtomicGetFrame(near));
    GpD9ShaderWorldSet(nearWorld);
    GpD9Float4 block[64];
    GpD9ShaderDesc shaderDesc{0xFF, 0x1F, 0, 0};
    GpD9Float4* end = GpD9ShaderLightsCollect(near, 1, block, &shaderDesc);
    EXPECT_EQ(shaderDesc.lights, 1 | 1 << 4) << "one directional, one point light";
    EXPECT_EQ(shaderDesc.spotsTex, 0x10) << "no spot light; the texture-set count kept";
    ASSERT_EQ(end - block, 1 + 2 + 1 + 2);
    EXPECT_FLOAT_EQ(block[0].x, 0.25f) << "the ambient light";
    EXPECT_FLOAT_EQ(block[0].w, 1.0f) << "no pre-lit colours";
    EXPECT_FLOAT_EQ(block[3].x, 1 / 2.5f) << "reciprocal radius, unchanged by an orthonormal world";
    EXPECT_NEAR(block[4].x, corner.x - nearWorld->pos.x, 1e-5f);
    EXPECT_NEAR(block[4].z, corner.z - nearWorld->pos.z, 1e-5f);
    EXPECT_FLOAT_EQ(block[5].x, 1.0f) << "the bulb's colour";
    GpD9ShaderWorldSet(nullptr);

    // A lost device comes back with its lights and the sectors' static buffers:
    // the same sector draws the same lights and vertices without being instanced again.
    GpWorldLeaf* tied = nullptr;
    for (GpWorldLeaf* s : sectors)
        if (!GxLinkEmpty(&s->lampTies)) tied = s;
    ASSERT_NE(tied, nullptr);
    ASSERT_TRUE(GxRenderPipeRun(GpWorldLeafDefaultPipeGet(), tied, GX_TRUE));
    const ksd3d::DrawRecord before = Draws().back();
    GxD9RasterPresent(nullptr, nullptr, 0);
    ksd3d::SetDeviceState(device, ksd3d::DeviceState::NotReset);
    ASSERT_TRUE(GxD9SceneBegin());
    const UINT made = ksd3d::CallCount(device, "CreateIndexBuffer");
    ASSERT_TRUE(GxRenderPipeRun(GpWorldLeafDefaultPipeGet(), tied, GX_TRUE));
    const ksd3d::DrawRecord& after = Draws().back();
    EXPECT_EQ(ksd3d::CallCount(device, "CreateIndexBuffer"), made) << "the block survived the reset";
    ASSERT_EQ(after.lights.size(), before.lights.size()) << "the device lights were restored";
    for (size_t i = 0; i < after.lights.size(); ++i) {
        EXPECT_EQ(after.lights[i].first, before.lights[i].first);
        EXPECT_TRUE(GxD9LightSame(&after.lights[i].second, &before.lights[i].second));
    }
    EXPECT_EQ(after.streams[0].bytes, before.streams[0].bytes) << "the static vertices are intact";
    EXPECT_EQ(after.indices, before.indices);
    GxEngineInstance->currentWorld = nullptr;

    GpWorldRemoveClump(world, clump);
    GpClumpDestroy(clump);
    for (GpLamp* lamp : {sun, sky, bulb}) {
        GpWorldRemoveLamp(world, lamp);
        GpLampDispose(lamp);
    }
    for (GxFrame* f : frames) GxFrameDispose(f);
    GpWorldDispose(world);
}

// A sector of far more vertices than one pass of the vertex writer takes,
// with two materials and pre-lit colours, once without normals and once with
// them (the 28-byte vertex written whole): every vertex of the static stream
// holds its own position, normal, colour and coordinates, and only the mesh
// whose vertex range holds a translucent colour is marked translucent.
TEST_F(D9WorldTest, LargeSectorsAreWrittenWholeWithEachMeshsTranslucency) {
    for (const bool normals : {false, true}) {
        SCOPED_TRACE(normals ? "with normals" : "without normals");
        std::vector<GxV3d> pos;
        std::vector<GpGeomTriangle> tris;
        world_test::Grid(20, 10, 1.0f, pos, tris, 0);
        // 231 + 1271 vertices: the second grid's run is long enough to be written past the caches.
        world_test::Grid(40, 30, 0.5f, pos, tris, 1, 0, 10.5f);
        // The first grid tilted about x so that its normals lean.
        for (size_t i = 0; i < 231; ++i) pos[i].y = 0.5f * pos[i].z;
        std::vector<GpTexCoords> uv;
        std::vector<GxRGBA> colours;
        for (size_t i = 0; i < pos.size(); ++i) {
            uv.push_back({pos[i].x * 0.25f, pos[i].z * 0.5f});
            colours.push_back({uint8_t(i), uint8_t(i >> 8), uint8_t(3 * i), 255});
        }
        colours.back().alpha = 7;  // a corner of the second grid only
        GpMtlArray mats;
        GpMtlArrayInit(&mats);
        for (int k = 0; k < 2; ++k) {
            GpMtl* m = GpMtlNew();
            GpMtlArrayAppend(&mats, m);
            GpMtlDispose(m);
        }
        const uint32_t format = gpGEOMPRELIT | gpGEOMTEXTURED | (normals ? gpGEOMNORMALS | gpGEOMLIGHT : 0);
        GpWorldDesc desc = {pos.data(),  int32_t(pos.size()),  uv.data(), colours.data(),
                            tris.data(), int32_t(tris.size()), &mats,     format,
                            4000};
        Bytes bytes = world_test::Written([&](GxStream* s) { return GpWorldDescStreamSave(&desc, s) != 0; });
        GpMtlArrayClear(&mats);
        GpWorld* world = world_test::ReadWorld(bytes);
        ASSERT_NE(world, nullptr);
        std::vector<GpWorldLeaf*> sectors = world_test::Leaves(world);
        ASSERT_EQ(sectors.size(), 1u);
        GpWorldLeaf* sector = sectors[0];
        ASSERT_EQ(sector->vertexCount, int32_t(pos.size()));
        ASSERT_EQ(sector->normals != nullptr, normals);
        GxEngineInstance->currentWorld = world;
        ASSERT_TRUE(GxRenderPipeRun(GpWorldLeafDefaultPipeGet(), sector, GX_TRUE));
        GxEngineInstance->currentWorld = nullptr;
        ASSERT_NE(sector->resEntry, nullptr);
        const GpD9InstanceHeader* h = GpD9InstanceOf(sector->resEntry);
        const GpD9VertexStream& st = h->streams[0];
        // Position 12 bytes, the normal's DEC3N word 4, colour 4, one coordinate set 8.
        ASSERT_EQ(st.stride, normals ? 28u : 24u);
        const uint32_t colourAt = normals ? 16 : 12;
        void* locked = nullptr;
        ASSERT_EQ(st.buffer->Lock(st.offset, st.stride * pos.size(), &locked, D3DLOCK_READONLY), D3D_OK);
        const auto* v = static_cast<const uint8_t*>(locked);
        // A packed normal byte b stands for b / 128; DEC3N holds the nearest
        // integer to that x 511 in 10 bits.
        auto field = [](int8_t b) { return uint32_t(std::lrint(double(b) * 511.0 / 128.0)) & 0x3FF; };
        int wrong = 0, leaning = 0;
        for (int32_t i = 0; i < sector->vertexCount; ++i, v += st.stride) {
            float p[3], t[2];
            uint32_t c;
            std::memcpy(p, v, 12);
            std::memcpy(&c, v + colourAt, 4);
            std::memcpy(t, v + colourAt + 4, 8);
            const GxV3d& q = sector->positions[i];
            const GxRGBA& k = sector->prelit[i];
            const uint32_t want = uint32_t(k.alpha) << 24 | uint32_t(k.red) << 16 | uint32_t(k.green) << 8 | k.blue;
            if (p[0] != q.x || p[1] != q.y || p[2] != q.z || c != want || t[0] != sector->texCoords[0][i].u ||
                t[1] != sector->texCoords[0][i].v)
                ++wrong;
            if (normals) {
                const int8_t* n = reinterpret_cast<const int8_t*>(&sector->normals[i]);
                uint32_t word;
                std::memcpy(&word, v + 12, 4);
                if (word != (field(n[0]) | field(n[1]) << 10 | field(n[2]) << 20)) ++wrong;
                leaning += n[2] != 0;
            }
        }
        st.buffer->Unlock();
        EXPECT_EQ(wrong, 0);
        if (normals) {
            EXPECT_GT(leaning, 0) << "the tilted grid's normals lean";
        }
        // The translucent vertex lies in the range of the meshes that reach it.
        const GpD9MeshInstance* meshes = GpD9InstanceMeshes(const_cast<GpD9InstanceHeader*>(h));
        int translucentVertex = -1;
        for (int32_t i = 0; i < sector->vertexCount; ++i)
            if (sector->prelit[i].alpha != 255) translucentVertex = i;
        ASSERT_GE(translucentVertex, 0);
        int translucentMeshes = 0;
        for (uint32_t m = 0; m < h->meshCount; ++m) {
            const bool reaches = uint32_t(translucentVertex) >= meshes[m].minVertexIndex &&
                                 uint32_t(translucentVertex) < meshes[m].minVertexIndex + meshes[m].vertexCount;
            EXPECT_EQ(meshes[m].vertexAlpha != 0, reaches) << "mesh " << m;
            translucentMeshes += reaches;
        }
        EXPECT_EQ(h->meshCount, 2u);
        EXPECT_EQ(translucentMeshes, 1);
        GpWorldDispose(world);
    }
}

// A mesh's box, corner by corner.
void ExpectBox(const GxBoundBox& box, GxV3d inf, GxV3d sup) {
    EXPECT_EQ(box.inf.x, inf.x);
    EXPECT_EQ(box.inf.y, inf.y);
    EXPECT_EQ(box.inf.z, inf.z);
    EXPECT_EQ(box.sup.x, sup.x);
    EXPECT_EQ(box.sup.y, sup.y);
    EXPECT_EQ(box.sup.z, sup.z);
}

// Each mesh of a sector is bounded by the positions its own triangles name,
// and a mesh naming a position that is not a finite number is left
// unbounded (always drawn) while the others keep their boxes.
TEST_F(D9WorldTest, SectorMeshesAreBoundedByTheirOwnPositions) {
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* what;
        float odd[3];  // a position only mesh 1 names
        bool bounded1;
    };
    const Case cases[] = {
        {"a far vertex of the other mesh", {500.0f, 400.0f, -300.0f}, true},
        {"not a number", {nan, 0.0f, 0.0f}, false},
        {"infinite", {0.0f, inf, 0.0f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Mesh 0: a quad from (0, 0, 0) to (2, 1, 3) at vertices 0, 1, 3, 4;
        // mesh 1: two triangles on vertex 2 (the odd one) and 5, 6, 7.
        std::vector<GxV3d> pos = {{0, 0, 0}, {2, 0, 0}, {c.odd[0], c.odd[1], c.odd[2]}, {0, 1, 3}, {2, 1, 3}, {5, 0, 5},
                                  {6, 0, 5}, {6, 2, 7}};
        std::vector<GpGeomTriangle> tris = {{{0, 3, 1}, 0}, {{1, 3, 4}, 0}, {{2, 5, 6}, 1}, {{5, 7, 6}, 1}};
        GpWorld* world = WorldOf(pos, tris, 2);
        GpWorldLeaf* sector = nullptr;
        GpD9InstanceHeader* h = nullptr;
        ASSERT_NO_FATAL_FAILURE(InstanceOnlySector(world, &sector, &h));
        ASSERT_EQ(h->meshCount, 2u);
        const GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
        // The meshes by their materials' order: mesh 0's quad first.
        const GpD9MeshInstance& quad = meshes[0];
        const GpD9MeshInstance& other = meshes[1];
        EXPECT_TRUE(quad.bounded);
        ExpectBox(quad.bounds, {0.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 3.0f});
        EXPECT_EQ(other.bounded != 0, c.bounded1);
        if (c.bounded1) {
            ExpectBox(other.bounds, {5.0f, 0.0f, -300.0f}, {500.0f, 400.0f, 7.0f});
        }
        GpWorldDispose(world);
    }
}

// A mesh whose triangles name every vertex of its run is bounded by the
// run read in order: the same box, whichever vertex holds an extreme (four
// at a time, then the rest), when built again from its kept indices, and
// after its positions move; a position that is not a finite number leaves
// it unbounded wherever it lies.
TEST_F(D9WorldTest, AMeshNamingItsWholeRunIsBoundedByTheRun) {
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* what;
        int at;  // the vertex given `odd`, or -1
        float odd[3];
        bool bounded;
    };
    // Seven vertices on a fan: extremes at 2 (greatest y), 3 (least x),
    // 5 (greatest x, least z) and 6 (greatest z), 5 and 6 past the first four.
    const Case cases[] = {
        {"finite", -1, {0, 0, 0}, true},
        {"not a number among the first four", 1, {nan, 0.0f, 0.0f}, false},
        {"infinite past the first four", 6, {0.0f, 0.0f, -inf}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<GxV3d> pos = {{0, 0, 0}, {1, 0, 0}, {1, 7, 1}, {-4, 1, 2}, {0, 1, 2}, {9, 0, -6}, {2, -3, 8}};
        if (c.at >= 0) pos[size_t(c.at)] = {c.odd[0], c.odd[1], c.odd[2]};
        std::vector<GpGeomTriangle> tris;
        for (uint16_t k = 1; k + 1 < 7; ++k) tris.push_back({{0, k, uint16_t(k + 1)}, 0});
        GpWorld* world = WorldOf(pos, tris, 1);
        ASSERT_NE(world, nullptr);
        std::vector<GpWorldLeaf*> sectors = world_test::Leaves(world);
        ASSERT_EQ(sectors.size(), 1u);
        GpWorldLeaf* sector = sectors[0];
        ASSERT_EQ(sector->vertexCount, 7);
        GxEngineInstance->currentWorld = world;
        // Built, built again from the kept indices, then moved by (1, 2, 3) and built again.
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass);
            const float shift[3] = {pass == 2 ? 1.0f : 0.0f, pass == 2 ? 2.0f : 0.0f, pass == 2 ? 3.0f : 0.0f};
            if (pass == 2)
                for (int32_t v = 0; v < sector->vertexCount; ++v) {
                    sector->positions[v].x += shift[0];
                    sector->positions[v].y += shift[1];
                    sector->positions[v].z += shift[2];
                }
            if (sector->resEntry) GxArenaEntryFree(sector->resEntry);
            ASSERT_TRUE(GxRenderPipeRun(GpWorldLeafDefaultPipeGet(), sector, GX_TRUE));
            ASSERT_NE(sector->resEntry, nullptr);
            GpD9InstanceHeader* h = GpD9InstanceOf(sector->resEntry);
            ASSERT_EQ(h->meshCount, 1u);
            const GpD9MeshInstance& mesh = GpD9InstanceMeshes(h)[0];
            EXPECT_EQ(mesh.vertexCount, 7u);
            EXPECT_EQ(mesh.bounded != 0, c.bounded);
            if (!c.bounded) continue;
            ExpectBox(mesh.bounds, {-4.0f + shift[0], -3.0f + shift[1], -6.0f + shift[2]},
                      {9.0f + shift[0], 7.0f + shift[1], 8.0f + shift[2]});
        }
        GxEngineInstance->currentWorld = nullptr;
        GpWorldDispose(world);
    }
}

// The usual lit vertex is written whole, and each mesh's box comes from
// the positions its own triangles name however the vertex writer and the
// bounds share the work: a fan naming all of a long run (its extremes in
// several of the writer's steps and its tail), and a triangle of a second
// mesh on one of the fan's vertices and two of its own, whose run holds
// fan vertices it does not name. A position that is not a finite number
// leaves the fan unbounded and the other mesh as it was.
TEST_F(D9WorldTest, LongRunsOfTheLitVertexAreBoundedByTheirNamedPositions) {
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* what;
        int at;  // the fan vertex given `odd`, or -1
        float odd[3];
    };
    const Case cases[] = {
        {"finite", -1, {0, 0, 0}},
        {"not a number inside the run", 12, {nan, 0.0f, 0.0f}},
        {"infinite at the run's end", 20, {0.0f, 0.0f, -inf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<GxV3d> pos;
        for (int k = 0; k <= 20; ++k) pos.push_back({0.5f * float(k), 0.25f * float(k % 2), 0.125f * float(k % 4)});
        pos[9].x = -4, pos[12].x = 30, pos[5].y = -3, pos[17].y = 7, pos[14].z = -6, pos[20].z = 8;
        pos.push_back({40, 1, 2});
        pos.push_back({41, 2, -1});
        if (c.at >= 0) pos[size_t(c.at)] = {c.odd[0], c.odd[1], c.odd[2]};
        std::vector<GpGeomTriangle> tris;
        for (uint16_t k = 1; k < 20; ++k) tris.push_back({{0, k, uint16_t(k + 1)}, 0});
        tris.push_back({{5, 21, 22}, 1});
        GpWorld* world = WorldOf(pos, tris, 2, gpGEOMPRELIT | gpGEOMTEXTURED | gpGEOMNORMALS | gpGEOMLIGHT);
        GpWorldLeaf* sector = nullptr;
        GpD9InstanceHeader* h = nullptr;
        ASSERT_NO_FATAL_FAILURE(InstanceOnlySector(world, &sector, &h));
        ASSERT_EQ(h->streams[0].stride, 28u) << "the lit vertex written whole";
        ASSERT_EQ(h->meshCount, 2u);
        const GpD9MeshInstance& fan = GpD9InstanceMeshes(h)[0];
        const GpD9MeshInstance& other = GpD9InstanceMeshes(h)[1];
        EXPECT_EQ(fan.bounded != 0, c.at < 0);
        if (c.at < 0) {
            ExpectBox(fan.bounds, {-4.0f, -3.0f, -6.0f}, {30.0f, 7.0f, 8.0f});
        }
        EXPECT_TRUE(other.bounded);
        ExpectBox(other.bounds, {2.5f, -3.0f, -1.0f}, {41.0f, 2.0f, 2.0f});
        GpWorldDispose(world);
    }
}

TEST_F(D9WorldTest, DynamicElementsLiveInPoolBuffersAndAreRewrittenAfterAReset) {
    GpGeom* g = Cube(gpGEOMNORMALS | gpGEOMTEXTURED);
    GpD9GeometryFlagsSet(g, gpD9ELEMENTTEXCOORD0);  // texture set 0 changes at run time
    GpAtomic* atomic = AtomicOf(g);
    ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), atomic, GX_TRUE));
    const GpD9InstanceHeader* h = GpD9InstanceOf(g->resEntry);
    EXPECT_EQ(h->streams[0].managed, 0) << "the dynamic stream is a whole pool buffer";
    EXPECT_EQ(h->streams[0].elements, gpD9ELEMENTTEXCOORD0);
    EXPECT_EQ(h->streams[0].stride, 8u);
    EXPECT_EQ(h->streams[1].managed, 1);
    EXPECT_EQ(h->streams[1].stride, 16u);
    EXPECT_EQ(GpD9DynamicGeometryCount(), 1);

    // The frame ends, the device is lost and comes back: the pool buffers were dropped.
    GxD9RasterPresent(nullptr, nullptr, 0);
    ksd3d::SetDeviceState(device, ksd3d::DeviceState::NotReset);
    ASSERT_TRUE(GxD9SceneBegin());
    EXPECT_EQ(g->lockFlags, gpD9INSTANCEDYNAMIC) << "every element is rewritten at the next draw";
    ksd3d::ClearDraws(device);
    ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), atomic, GX_TRUE));
    EXPECT_EQ(g->lockFlags, 0);
    ASSERT_EQ(Draws().size(), 2u);
    const ksd3d::DrawRecord& d = Draws()[0];
    for (size_t i = 0; i < d.indices.size(); ++i) {
        const uint32_t v = d.indices[i];
        float uv[2], p[3];
        std::memcpy(uv, &d.streams[0].bytes[v * 8], 8);
        std::memcpy(p, &d.streams[1].bytes[v * 16], 12);
        EXPECT_EQ(uv[0], p[0] > 0 ? 1.0f : 0.0f) << "texture set 0 rewritten for vertex " << v;
        EXPECT_EQ(uv[1], p[1] > 0 ? 1.0f : 0.0f);
    }
    DisposeAtomic(atomic);
    EXPECT_EQ(GpD9DynamicGeometryCount(), 0) << "the geometry left the list with its block";
}

TEST_F(D9WorldTest, NativeBlocksAreStoredAndReadBackIntoNewBuffers) {
    GpGeom* g = Cube(gpGEOMNORMALS | gpGEOMTEXTURED);
    GpAtomic* atomic = AtomicOf(g);
    ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), atomic, GX_TRUE));
    EXPECT_EQ(GpD9NativeGeometrySize(g), 0) << "not native: nothing stored";
    EXPECT_TRUE(world_test::Written([&](GxStream* s) { return GpD9NativeGeometryWrite(s, g) == s; }).empty());

    // What the block holds before it is stored.
    auto snapshot = [&]() {
        const GpD9InstanceHeader* h = GpD9InstanceOf(g->resEntry);
        Bytes out;
        auto put = [&](const void* p, size_t n) { out.insert(out.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
        for (uint32_t i = 0; i < h->meshCount; ++i) {
            const GpD9MeshInstance& m = GpD9InstanceMeshes(h)[i];
            const uint32_t fields[6] = {m.indexCount,     m.minVertexIndex,
                                        m.vertexCount,    m.startIndex,
                                        m.primitiveCount, uint32_t(GpMtlArrayFind(&g->materials, m.material))};
            put(fields, sizeof fields);
        }
        D3DVERTEXELEMENT9 e[16];
        UINT n = 16;
        h->declaration->GetDeclaration(e, &n);
        put(e, n * sizeof(D3DVERTEXELEMENT9));
        void* data = nullptr;
        h->indexBuffer->Lock(0, 0, &data, 0);
        put(data, 2 * h->totalIndexCount);
        h->indexBuffer->Unlock();
        const GpD9VertexStream& st = h->streams[0];
        st.buffer->Lock(st.offset, st.stride * h->totalVertexCount, &data, 0);
        put(data, st.stride * h->totalVertexCount);
        st.buffer->Unlock();
        return out;
    };
    const Bytes before = snapshot();
    g->format |= gpGEOMNATIVE;
    const Bytes chunk = world_test::Written([&](GxStream* s) { return GpD9NativeGeometryWrite(s, g) == s; });
    ASSERT_FALSE(chunk.empty());
    EXPECT_EQ(int32_t(chunk.size()), GpD9NativeGeometrySize(g));
    EXPECT_EQ(world_test::Chunks(chunk)[0].type, uint32_t(gxID_FIELDS));
    GxArenaEntryFree(g->resEntry);

    auto read = [&](const Bytes& bytes) {
        GxMemoryBuffer in = {const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
        GpGeom* result = GpD9NativeGeometryRead(s, g);
        GxStreamClose(s, nullptr);
        return result;
    };
    ASSERT_EQ(read(chunk), g);
    EXPECT_EQ(snapshot(), before) << "same meshes, declaration, indices and vertex bytes";
    ksd3d::ClearDraws(device);
    ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), atomic, GX_TRUE));
    ASSERT_EQ(Draws().size(), 2u) << "a native block is drawn as read";
    EXPECT_EQ(DrawnTriangles(Draws()[1]),
              GeometryTriangles(g, GpD9InstanceMeshes(GpD9InstanceOf(g->resEntry))[1].material));

    // Malformed chunks fail cleanly: every truncation, another platform, an
    // old version (with its error), a size that disagrees with the meshes, a
    // material outside the list.
    GxErrorInfo e;
    GxErrorTake(&e);
    for (size_t n = 0; n < chunk.size(); n += 7) {
        // The chunk's own length says it is that short, or the stream simply ends.
        Bytes cut(chunk.begin(), chunk.begin() + long(n));
        EXPECT_EQ(read(cut), nullptr) << n;
        if (cut.size() >= 12) {
            world_test::Put32(cut, 4, uint32_t(cut.size() - 12));
            EXPECT_EQ(read(cut), nullptr) << n;
        }
    }
    GxErrorTake(&e);
    Bytes other = chunk;
    world_test::Put32(other, 12, 8);
    EXPECT_EQ(read(other), nullptr);
    GxErrorTake(&e);
    EXPECT_EQ(uint32_t(e.errorCode), uint32_t(gxERRNOERROR)) << "another platform is no error";
    Bytes old = chunk;
    world_test::Put32(old, 8, GxStreamStampEncode(0x34000, 1));
    EXPECT_EQ(read(old), nullptr);
    GxErrorTake(&e);
    EXPECT_EQ(uint32_t(e.errorCode), uint32_t(gxERRBADVERSION)) << "a common code, kept with plug-in id 0";
    Bytes size = chunk;
    world_test::Put32(size, 16, 64 + 36 * 3);
    EXPECT_EQ(read(size), nullptr);
    Bytes material = chunk;
    world_test::Put32(material, 20 + 64 + 8, 7);
    EXPECT_EQ(read(material), nullptr);
    ASSERT_EQ(read(chunk), g) << "still readable";
    DisposeAtomic(atomic);
}

// The sample level and crate the data tools write, drawn in one camera
// update through the default pipelines: one draw per mesh of every visible
// sector and of the crate, the sun on all of them, the crate's buffers
// holding its own positions.
TEST_F(D9WorldTest, TheSampleLevelAndACrateDrawThroughTheDefaultPipelines) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    auto load = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const Bytes worldBytes = load("data/worlds/sample.world");
    const Bytes crateBytes = load("data/models/crate.clump");
    ASSERT_FALSE(worldBytes.empty()) << "data/worlds/sample.world beside the test program (build the ks_data target)";
    ASSERT_FALSE(crateBytes.empty());
    GpWorld* world = world_test::ReadWorld(worldBytes);
    GpClump* crate = world_test::ReadClump(crateBytes);
    GxErrorInfo e;
    GxErrorTake(&e);  // the textures are named, not in this test's dictionary
    ASSERT_NE(world, nullptr);
    ASSERT_NE(crate, nullptr);

    GpLamp* sun = GpLampNew(gpLAMPDIRECTIONAL);
    GxFrame* sunFrame = GxFrameCreate();
    GpLampSetFrame(sun, sunFrame);
    sun->head.object.flags = gpLAMPLIGHTATOMICS | gpLAMPLIGHTWORLD;
    GpWorldAddLight(world, sun);
    GpWorldAddClump(world, crate);

    // A camera above the level looking at its middle.
    const GxBoundBox* box = GpWorldGetBBox(world);
    GxFrame* eye = GxFrameCreate();
    const GxV3d x{1, 0, 0};
    GxFrameTurn(eye, &x, 60, gxCOMBINEREPLACE);
    const GxV3d at = {(box->sup.x + box->inf.x) / 2, box->sup.y + 20, box->inf.z - 10};
    GxFrameTranslate(eye, &at, gxCOMBINEOUTER);
    GxCamera* camera = GxCameraCreate();
    GxRaster* colour = GxRasterCreate(320, 240, 0, gxRASTERTYPECAMERA);
    GxRaster* depth = GxRasterCreate(320, 240, 0, gxRASTERTYPEZBUFFER);
    GxCameraSetFrame(camera, eye);
    GxCameraSetRaster(camera, colour);
    GxCameraSetZRaster(camera, depth);
    GxCameraSetFarClipPlane(camera, 1000);
    GpWorldAddCamera(world, camera);

    ksd3d::ClearDraws(device);
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    size_t sectorMeshes = 0;
    int32_t sectors = 0;
    GxCameraVisitVisibleLeaves(
        camera,
        [](GpWorldLeaf* s, void* d) {
            *static_cast<size_t*>(d) += s->meshList ? s->meshList->meshCount : 0;
            return 1;
        },
        &sectorMeshes);
    GpWorldVisitLeaves(
        world,
        [](GpWorldLeaf* s, void* d) {
            ++*static_cast<int32_t*>(d);
            return s;
        },
        &sectors);
    // The world draws its visible sectors and the atomics tied to them: the crate stands on the level.
    ASSERT_NE(GpWorldRender(world), nullptr);
    ASSERT_NE(GxCameraEndUpdate(camera), nullptr);
    EXPECT_GT(sectorMeshes, 0u) << "the camera sees part of the level";
    size_t crateMeshes = 0;
    GpClumpForAllAtomics(
        crate,
        [](GpAtomic* a, void* d) {
            *static_cast<size_t*>(d) += a->geometry->meshList->meshCount;
            return a;
        },
        &crateMeshes);
    EXPECT_EQ(Draws().size(), sectorMeshes + crateMeshes)
        << "one draw per mesh of every visible sector and of the crate";
    for (const ksd3d::DrawRecord& d : Draws()) {
        EXPECT_EQ(d.renderStates[D3DRS_LIGHTING], 1u);
        ASSERT_EQ(d.lights.size(), 1u) << "the sun";
        EXPECT_EQ(d.lights[0].second.Type, D3DLIGHT_DIRECTIONAL);
        if (d.type == D3DPT_TRIANGLELIST) {
            EXPECT_EQ(DrawnTriangles(d).size(), size_t(d.primitiveCount)) << "every index reaches a vertex";
        }
    }

    GpWorldRemoveCamera(world, camera);
    GxCameraSetRaster(camera, nullptr);
    GxCameraSetZRaster(camera, nullptr);
    GxRasterDispose(colour);
    GxRasterDispose(depth);
    GxCameraDispose(camera);
    GxFrameDispose(eye);
    GpWorldRemoveClump(world, crate);
    GpClumpDestroy(crate);
    GpWorldRemoveLamp(world, sun);
    GpLampDispose(sun);
    GxFrameDispose(sunFrame);
    GpWorldDispose(world);
}

// Tangents for bump-mapped geometry, and full floats where the device
// lacks DEC3N: the layout and the tangent the fills build.
TEST_F(D9WorldTest, TangentsAndFullFloatNormalsWidenTheVertex) {
    GpD9DeclTypeCapsSet(D3DDTCAPS_UBYTE4);  // no DEC3N
    GpGeom* g = Cube(gpGEOMNORMALS | gpGEOMTEXTURED);
    GpD9GeometryFlagsSet(g, gpD9INSTANCETANGENTS);
    GpAtomic* atomic = AtomicOf(g);
    ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), atomic, GX_TRUE));
    const GpD9InstanceHeader* h = GpD9InstanceOf(g->resEntry);
    EXPECT_EQ(h->streams[0].stride, 12u + 12u + 8u + 12u) << "position, normal, texture set, tangent";
    ASSERT_FALSE(Draws().empty());
    const ksd3d::DrawRecord& d = Draws().back();
    const D3DVERTEXELEMENT9* tangent = nullptr;
    for (const D3DVERTEXELEMENT9& e : d.declaration)
        if (e.Stream != 0xFF && e.Usage == D3DDECLUSAGE_TANGENT) tangent = &e;
    ASSERT_NE(tangent, nullptr);
    EXPECT_EQ(tangent->Type, D3DDECLTYPE_FLOAT3);
    EXPECT_EQ(tangent->Offset, 32);
    // Each vertex's tangent is unit length (every cube vertex has textured faces around it).
    for (uint32_t v = 0; v < d.vertexCount; ++v) {
        float t[3];
        std::memcpy(t, &d.streams[0].bytes[v * d.streams[0].stride + tangent->Offset], 12);
        EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 5e-3f) << v;
    }
    DisposeAtomic(atomic);
    GpD9DeclTypeCapsForget();
}

// Strip mesh lists with joins become one triangle list: degenerate joins
// dropped, odd triangles turned back to their winding, indices relative to
// the mesh's lowest, each mesh's triangles sorted. A failing index buffer
// fails the block instead of drawing raw vertex order.
TEST_F(D9WorldTest, StripsWithJoinsBecomeSortedTriangleLists) {
    // Two meshes: two one-triangle strips joined by repeated indices, and a one-triangle strip.
    struct {
        GpMeshList list;
        GpMesh meshes[2];
        uint16_t indices[11];
    } m = {};
    const uint16_t strip0[8] = {10, 11, 12, 12, 20, 20, 21, 22};
    const uint16_t strip1[3] = {31, 30, 33};
    std::memcpy(m.indices, strip0, sizeof strip0);
    std::memcpy(m.indices + 8, strip1, sizeof strip1);
    m.list.flags = gpMESHLISTTRISTRIP;
    m.list.meshCount = 2;
    m.list.serial = 7;
    m.list.totalIndices = 11;
    m.meshes[0] = {m.indices, 8, nullptr};
    m.meshes[1] = {m.indices + 8, 3, nullptr};
    ASSERT_EQ(GpMeshPrimType(m.list.flags), int32_t(gxPRIMTYPETRISTRIP));
    // A sector of 3 triangles: 11 strip indices are more than three a triangle.
    GpWorldLeaf sector = {};
    sector.type = -1;
    sector.triangleCount = 3;
    GxArenaEntry* slot = nullptr;
    GxArenaEntry* entry = GpD9MeshesInstance(&sector, &sector, gpD9OBJECTSECTOR, &slot, &m.list, nullptr, GX_FALSE);
    ASSERT_NE(entry, nullptr);
    const GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    EXPECT_EQ(h->serial, 7u);
    EXPECT_EQ(h->primitiveType, D3DPT_TRIANGLELIST);
    EXPECT_EQ(h->totalIndexCount, 9u);
    const GpD9MeshInstance* r = GpD9InstanceMeshes(h);
    void* data = nullptr;
    ASSERT_EQ(h->indexBuffer->Lock(0, 0, &data, 0), D3D_OK);
    std::vector<uint16_t> written(static_cast<uint16_t*>(data), static_cast<uint16_t*>(data) + 9);
    h->indexBuffer->Unlock();
    // Mesh 0: (10, 11, 12) and the odd (20, 21, 22) turned to (22, 21, 20), less the lowest index 10.
    EXPECT_EQ(r[0].minVertexIndex, 10u);
    EXPECT_EQ(r[0].vertexCount, 13u);
    ASSERT_EQ(r[0].indexCount, 6u) << "the joins are degenerate and dropped";
    const std::vector<uint16_t> mesh0 = {0, 1, 2, 12, 11, 10};
    EXPECT_EQ(std::vector<uint16_t>(written.begin(), written.begin() + 6), mesh0);
    EXPECT_EQ(r[0].primitiveCount, 2u);
    EXPECT_EQ(r[1].startIndex, 6u);
    EXPECT_EQ(r[1].minVertexIndex, 30u);
    const std::vector<uint16_t> mesh1 = {1, 0, 3};
    EXPECT_EQ(std::vector<uint16_t>(written.begin() + 6, written.end()), mesh1);
    GxArenaEntryFree(entry);
    EXPECT_EQ(slot, nullptr);

    // With room for every strip index, the strips stay strips.
    sector.triangleCount = 4;
    entry = GpD9MeshesInstance(&sector, &sector, gpD9OBJECTSECTOR, &slot, &m.list, nullptr, GX_FALSE);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(GpD9InstanceOf(entry)->primitiveType, D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(GpD9InstanceMeshes(GpD9InstanceOf(entry))[0].primitiveCount, 6u);
    GxArenaEntryFree(entry);

    // No index buffer: no block.
    ksd3d::FailNext(ksd3d::Fault::CreateResource, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(GpD9MeshesInstance(&sector, &sector, gpD9OBJECTSECTOR, &slot, &m.list, nullptr, GX_FALSE), nullptr);
    EXPECT_EQ(slot, nullptr);
    ksd3d::FailNext(ksd3d::Fault::Lock, D3DERR_INVALIDCALL);
    EXPECT_EQ(GpD9MeshesInstance(&sector, &sector, gpD9OBJECTSECTOR, &slot, &m.list, nullptr, GX_FALSE), nullptr);
}

// A block built again for the same mesh list (the arena gave the old one up)
// holds the same sorted indices; once the triangles change, the new ones.
TEST_F(D9WorldTest, ABlockBuiltAgainHoldsTheIndicesOfTheCurrentTriangles) {
    GpAtomic* atomic = AtomicOf(Cube(gpGEOMNORMALS | gpGEOMTEXTURED));
    GpGeom* g = atomic->geometry;
    auto indices = [&]() {
        std::vector<uint16_t> out;
        if (!GxRenderPipeRun(GpAtomicDefaultPipeGet(), atomic, GX_TRUE) || !g->resEntry) return out;
        const GpD9InstanceHeader* h = GpD9InstanceOf(g->resEntry);
        void* data = nullptr;
        if (h->indexBuffer->Lock(0, 0, &data, D3DLOCK_READONLY) != D3D_OK) return out;
        out.assign(static_cast<uint16_t*>(data), static_cast<uint16_t*>(data) + h->totalIndexCount);
        h->indexBuffer->Unlock();
        return out;
    };
    // By hand from the cube's faces: the first material's six triangles, then
    // the second's, each ordered by its corners sorted ascending.
    const std::vector<uint16_t> cube = {0, 3, 1, 0, 1, 5, 0, 2, 3, 0, 5, 4, 4, 5, 7, 4, 7, 6,
                                        0, 6, 2, 0, 4, 6, 1, 3, 7, 1, 7, 5, 2, 7, 3, 2, 6, 7};
    EXPECT_EQ(indices(), cube);
    for (int again = 0; again < 2; ++again) {
        GxArenaEntryFree(g->resEntry);
        ASSERT_EQ(g->resEntry, nullptr);
        EXPECT_EQ(indices(), cube) << "built again " << again;
    }
    // The first triangle (0, 2, 3) becomes (6, 2, 3): its mesh list is built anew.
    ASSERT_EQ(GpGeomLock(g, gpGEOMLOCKTRIANGLES), g);
    g->triangles[0].v[0] = 6;
    ASSERT_EQ(GpGeomUnlock(g), g);
    const std::vector<uint16_t> changed = {0, 3, 1, 0, 1, 5, 0, 5, 4, 6, 2, 3, 4, 5, 7, 4, 7, 6,
                                           0, 6, 2, 0, 4, 6, 1, 3, 7, 1, 7, 5, 2, 7, 3, 2, 6, 7};
    EXPECT_EQ(indices(), changed) << "the block of the changed list";
    GxArenaEntryFree(g->resEntry);
    EXPECT_EQ(indices(), changed) << "and built again";
    DisposeAtomic(atomic);
}

// A world of triangle lists is written with each sector's mesh list, every
// mesh's triangles already in drawing order, so that the first instancing
// has nothing to sort; a stored list in another order is read as it is and
// sorted by the instancing into the same index buffer.
TEST_F(D9WorldTest, StoredSectorMeshListsAreInDrawingOrderAndOthersAreSorted) {
    // One sector; vertices numbered in order of first use, so the sector keeps the numbers.
    const std::vector<GxV3d> pos = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 0}, {2, 0, 1}, {3, 0, 1}};
    const std::vector<GpGeomTriangle> tris = {{{0, 1, 2}, 0}, {{1, 3, 2}, 1}, {{3, 4, 5}, 0},
                                              {{4, 3, 1}, 1}, {{5, 2, 0}, 0}, {{5, 6, 4}, 1}};
    GpWorld* w = WorldOf(pos, tris, 2);
    ASSERT_NE(w, nullptr);
    auto onlySector = [](GpWorld* world) {
        GpWorldLeaf* one = nullptr;
        GpWorldVisitLeaves(
            world,
            [](GpWorldLeaf* l, void* d) {
                *static_cast<GpWorldLeaf**>(d) = l;
                return l;
            },
            &one);
        return one;
    };
    GpWorldLeaf* sector = onlySector(w);
    ASSERT_NE(sector, nullptr);
    auto listed = [](const GpWorldLeaf* l) {
        std::vector<std::vector<uint16_t>> out;
        const GpMesh* m = GpMeshListMeshes(l->meshList);
        for (uint32_t i = 0; i < l->meshList->meshCount; ++i)
            out.emplace_back(m[i].indices, m[i].indices + m[i].indexCount);
        return out;
    };
    auto instanced = [&](GpWorld* world, GpWorldLeaf* l) {
        std::vector<uint16_t> out;
        GxEngineInstance->currentWorld = world;
        if (l->resEntry) GxArenaEntryFree(l->resEntry);
        if (!GxRenderPipeRun(GpWorldLeafDefaultPipeGet(), l, GX_TRUE) || !l->resEntry) return out;
        const GpD9InstanceHeader* h = GpD9InstanceOf(l->resEntry);
        void* data = nullptr;
        if (h->indexBuffer->Lock(0, 0, &data, D3DLOCK_READONLY) != D3D_OK) return out;
        out.assign(static_cast<uint16_t*>(data), static_cast<uint16_t*>(data) + h->totalIndexCount);
        h->indexBuffer->Unlock();
        return out;
    };
    // By hand: material 0's triangles by their corners sorted, (0 1 2) (0 2 5)
    // (3 4 5); then material 1's, (1 2 3) (1 3 4) (4 5 6); windings kept.
    const std::vector<std::vector<uint16_t>> stored = {{0, 1, 2, 5, 2, 0, 3, 4, 5}, {1, 3, 2, 4, 3, 1, 5, 6, 4}};
    EXPECT_EQ(listed(sector), stored);
    // The second mesh less its lowest index, 1.
    const std::vector<uint16_t> drawn = {0, 1, 2, 5, 2, 0, 3, 4, 5, 0, 2, 1, 3, 2, 0, 4, 5, 3};
    EXPECT_EQ(instanced(w, sector), drawn);

    // The same world stored with each mesh's triangles backwards.
    GpMesh* m = GpMeshListMeshes(sector->meshList);
    for (uint32_t i = 0; i < sector->meshList->meshCount; ++i) {
        auto* t = reinterpret_cast<std::array<uint16_t, 3>*>(m[i].indices);
        std::reverse(t, t + m[i].indexCount / 3);
    }
    GpWorld* again = world_test::ReadWorld(world_test::WriteWorld(w));
    ASSERT_NE(again, nullptr);
    GpWorldLeaf* other = onlySector(again);
    ASSERT_NE(other, nullptr);
    const std::vector<std::vector<uint16_t>> backwards = {{3, 4, 5, 5, 2, 0, 0, 1, 2}, {5, 6, 4, 4, 3, 1, 1, 3, 2}};
    EXPECT_EQ(listed(other), backwards) << "read as stored";
    EXPECT_EQ(instanced(again, other), drawn) << "and sorted when instanced";
    GxEngineInstance->currentWorld = nullptr;
    GpWorldDispose(again);
    GpWorldDispose(w);
}

// A morphing atomic keeps positions and normals in a pool buffer of its own
// and writes the blend of its two targets whenever its interpolator moved.
TEST_F(D9WorldTest, MorphTargetsAreBlendedIntoTheDynamicStream) {
    GpGeom* g = Cube(gpGEOMNORMALS | gpGEOMTEXTURED);
    ASSERT_EQ(GpGeomLock(g, gpGEOMLOCKALL), g);
    ASSERT_EQ(GpGeomAddPoses(g, 1), 1);
    for (int i = 0; i < 8; ++i) {
        const GxV3d p = g->poses[0].positions[i];
        g->poses[1].positions[i] = {p.x * 3, p.y * 3, p.z * 3};
        g->poses[1].normals[i] = g->poses[0].normals[i];
    }
    ASSERT_EQ(GpGeomUnlock(g), g);
    GpAtomic* atomic = AtomicOf(g);
    auto firstPosition = [&](int vertex) {
        const GpD9InstanceHeader* h = GpD9InstanceOf(atomic->resEntry);
        const GpD9VertexStream& s = h->streams[0];
        void* data = nullptr;
        s.buffer->Lock(0, 0, &data, D3DLOCK_READONLY);
        GxV3d p;
        std::memcpy(&p, static_cast<uint8_t*>(data) + vertex * s.stride, 12);
        s.buffer->Unlock();
        return p;
    };
    atomic->startPose = 0;
    atomic->endPose = 1;
    atomic->interpPos = 0.5f;
    atomic->recipTime = 1.0f;
    ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), atomic, GX_TRUE));
    ASSERT_NE(atomic->resEntry, nullptr) << "several targets: the block belongs to the atomic";
    const GpD9InstanceHeader* h = GpD9InstanceOf(atomic->resEntry);
    EXPECT_EQ(h->streams[0].managed, 0);
    EXPECT_EQ(h->streams[0].elements, gpD9ELEMENTPOSITION | gpD9ELEMENTNORMAL);
    EXPECT_EQ(firstPosition(7).x, 2.0f) << "halfway from 1 to 3";
    atomic->interpPos = 1.0f;
    atomic->interpFlags |= gpINTERPVERTICESSTALE;
    ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), atomic, GX_TRUE));
    EXPECT_EQ(firstPosition(7).x, 3.0f);
    EXPECT_EQ(atomic->interpFlags & gpINTERPVERTICESSTALE, 0u);
    // Targets beyond the geometry fall back to the first for both.
    atomic->endPose = 5;
    atomic->interpFlags |= gpINTERPVERTICESSTALE;
    ASSERT_TRUE(GxRenderPipeRun(GpAtomicDefaultPipeGet(), atomic, GX_TRUE));
    EXPECT_EQ(firstPosition(7).x, 1.0f);
    DisposeAtomic(atomic);
}

}  // namespace

namespace {

// The triangle sort gives the order of the comparison function, over narrow
// index ranges (counting passes) and wide ones (comparison sort).
TEST(D9Index, TriangleSortFollowsTheComparison) {
    std::mt19937 rng(15);
    for (uint32_t range : {8u, 300u, 60000u}) {
        std::uniform_int_distribution<int> pick(0, int(range) - 1);
        std::vector<uint16_t> tris(3 * 500);
        for (uint16_t& v : tris) v = uint16_t(pick(rng));
        std::vector<uint16_t> want = tris;
        std::qsort(want.data(), want.size() / 3, 3 * sizeof(uint16_t), GpD9TriangleCompare);
        GpD9TrianglesSort(tris.data(), uint32_t(tris.size()));
        for (size_t t = 0; t + 1 < tris.size() / 3; ++t)
            ASSERT_LE(GpD9TriangleCompare(&tris[3 * t], &tris[3 * t + 3]), 0) << range << " at " << t;
        std::multiset<std::array<uint16_t, 3>> a, b;
        for (size_t t = 0; t < tris.size(); t += 3) {
            a.insert({tris[t], tris[t + 1], tris[t + 2]});
            b.insert({want[t], want[t + 1], want[t + 2]});
        }
        EXPECT_EQ(a, b) << "the same triangles, windings kept";
    }
    uint32_t span = 0, minimum = 0;
    const uint16_t idx[4] = {7, 3, 9, 3};
    GpD9IndexRange(idx, 4, &span, &minimum);
    EXPECT_EQ(span, 7u);
    EXPECT_EQ(minimum, 3u);
    GpD9IndexRange(idx, 0, &span, &minimum);
    EXPECT_EQ(span, 0u);
}

// Indices less the lowest, and whether their triangles are in drawing
// order: lists of 2 to 49 triangles (whole groups of eight or sixteen and the
// triangles after them), rising by the least, the middle or the greatest
// corner, with equal neighbours, indices above 0x8000 (ordered unsigned),
// and one pair of neighbours swapped at each place in turn.
TEST(D9Index, CopyLessLowestTellsDrawingOrder) {
    for (uint32_t n : {2u, 7u, 8u, 9u, 16u, 17u, 40u, 48u, 49u}) {
        for (uint16_t lowest : {uint16_t(0), uint16_t(5), uint16_t(0x7FF0)}) {
            // Triangle t: corners lowest + t, then two larger ones; every
            // third repeats the triangle before it with another winding, every
            // fifth keeps its least corner and raises the middle one, every
            // seventh the greatest only.
            std::vector<std::array<uint16_t, 3>> tris;
            uint16_t a = lowest, b = uint16_t(lowest + 1), c = uint16_t(lowest + 2);
            for (uint32_t t = 0; t < n; ++t) {
                if (t % 3 == 2) {
                } else if (t % 5 == 4) {
                    ++b, ++c;
                } else if (t % 7 == 6) {
                    c = uint16_t(std::min(0xFFFF, c + 0x100));
                } else {
                    a = uint16_t(a + 1), b = uint16_t(a + 1 + (t % 4)), c = uint16_t(b + 1 + (t % 3));
                }
                std::array<uint16_t, 3> tri = {c, a, b};
                if (t % 2) tri = {b, a, c};
                tris.push_back(tri);
            }
            auto run = [&](const std::vector<std::array<uint16_t, 3>>& list) {
                std::vector<uint16_t> src, dst(3 * list.size() + 1, 0xABCD);
                for (const auto& tri : list) src.insert(src.end(), tri.begin(), tri.end());
                const bool order = GpD9IndicesCopyLessLowest(dst.data(), src.data(), uint32_t(src.size()), lowest);
                for (size_t k = 0; k < src.size(); ++k) EXPECT_EQ(dst[k], uint16_t(src[k] - lowest)) << k;
                EXPECT_EQ(dst.back(), 0xABCD) << "nothing past the count";
                return order;
            };
            EXPECT_TRUE(run(tris)) << n << " triangles from " << lowest;
            for (uint32_t t = 0; t + 1 < n; ++t) {
                auto key = [](std::array<uint16_t, 3> x) {
                    std::sort(x.begin(), x.end());
                    return x;
                };
                if (key(tris[t]) == key(tris[t + 1])) continue;
                std::vector<std::array<uint16_t, 3>> swapped = tris;
                std::swap(swapped[t], swapped[t + 1]);
                EXPECT_FALSE(run(swapped)) << n << " triangles from " << lowest << ", " << t << " swapped";
            }
        }
    }
}

}  // namespace
