// Skinned atomics drawn by the skin pipelines on the stand-in device: the
// sample character (ksworlds) in two poses of its walk, skinned by a vertex
// shader and by the processor, checked as pictures; the constants the
// shader path uploads evaluated on the processor; the path choice by caps
// and palette size; the constant budget that drops lights.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../core/gx_core_support.h"
#include "graphics/gpskin.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"
#include "graphics/gxd3d9.h"
#include "d3d9/gxd3d9fill.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxd3d9shader.h"
#include "graphics/gxstream.h"
#include "plugins/skin/gpskininternal.h"
#include "support/graphics_fixture.h"
#include "support/picture.h"
#include "d9_scene_fixture.h"
#include "vs_eval.h"
#include "support/sample_data.h"

namespace d9skin_test {
namespace {

// How the stand-in machine is set up.
enum class Profile {
    Shader,       // vs/ps 2.0, 256 constants: vertex-shader skinning
    TightShader,  // 48 constants: a 13-bone palette does not fit, processor skinning into a dynamic stream
    NoHardware,   // no hardware transform: processor skinning into the static stream
};

class SkinOnDevice : public d9_test::DeviceScene {
protected:
    void SetUp() override { KS_SKIP_WITHOUT_SAMPLE_DATA(); }
    void Start(Profile profile) {
        ASSERT_NO_FATAL_FAILURE(
            d9_test::RequireSampleData({"models/character_skinned.clump", "anims/walk.anm", "worlds/sample.world"}));
        ksd3d::Config config = ksd3d::DefaultConfig();
        D3DCAPS9& caps = config.adapters[0].caps;
        if (profile == Profile::TightShader) caps.MaxVertexShaderConst = 48;
        if (profile == Profile::NoHardware) {
            caps.DevCaps &= ~DWORD(D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE);
            caps.VertexShaderVersion = 0;
        }
        ASSERT_NO_FATAL_FAILURE(OpenDevice(config, [] {
            ASSERT_TRUE(GtAnimInitialize());
            ASSERT_TRUE(GpHAnimPluginAttach());
            ASSERT_TRUE(GpSkinPluginAttach());
        }));
        GpSkinCapsRefresh();
        ASSERT_NO_FATAL_FAILURE(OpenSampleFiles());
        ASSERT_NO_FATAL_FAILURE(MakeCamera());
        GxCameraSetFarClipPlane(camera, 60);
        AimAlongZ({15, 0.95f, 4.6f});
        const GxV2d viewWindow = {0.5f, 0.375f};
        GxCameraSetViewWindow(camera, &viewWindow);
    }
    void TearDown() override {
        if (character) {
            if (world) GpWorldRemoveClump(world, character);
            GpClumpDestroy(character);
        }
        if (placement) GxFrameDispose(placement);
        if (walk) GtAnimAnimationDelete(walk);
        if (world) {
            DropLamps(world);
            GpWorldRemoveCamera(world, camera);
            GpWorldDispose(world);
        }
        lamps.clear();
        DeviceScene::TearDown();
        world = nullptr;
        character = nullptr;
        placement = nullptr;
        walk = nullptr;
        hierarchy = nullptr;
        atomic = nullptr;
    }

    // The level, an ambient and a directional light, and the skinned character standing at (15, 0, 8)
    // facing the camera, its hierarchy playing the walk.
    void Scene() {
        world = Load<GpWorld>("sample:worlds/sample.world", gxID_WORLD, GpWorldStreamRead);
        ASSERT_NE(world, nullptr);
        character = Load<GpClump>("sample:models/character_skinned.clump", gxID_CLUMP, GpClumpStreamRead);
        ASSERT_NE(character, nullptr);
        walk = GtAnimAnimationRead("sample:anims/walk.anm");
        ASSERT_NE(walk, nullptr);
        GxFrame* root = GpClumpGetFrame(character);
        placement = GxFrameCreate();
        // Turned so the walk shows three-quarters on, then moved into the level.
        const GxV3d at = {15, 0, 8}, up = {0, 1, 0};
        GxFrameTurn(placement, &up, 75.0f, gxCOMBINEREPLACE);
        GxFrameTranslate(placement, &at, gxCOMBINEOUTER);
        GxFrameAddChild(placement, root);
        hierarchy = GpHAnimFrameQueryHierarchy(root);
        ASSERT_NE(hierarchy, nullptr);
        ASSERT_EQ(hierarchy->numNodes, 13);
        GpHAnimHierarchyAttach(hierarchy);
        ASSERT_TRUE(GpHAnimHierarchySetCurrentAnim(hierarchy, walk));
        d9_test::BindSkinHierarchy(character, hierarchy);
        atomic = d9_test::LastAtomic(character);
        ASSERT_NE(atomic, nullptr);
        ASSERT_EQ(atomic->pipeline, GpSkinPipelineGet(gpSKINPIPEGENERIC));
        GpWorldAddClump(world, character);
        GpWorldAddCamera(world, camera);
        AddSideLights(world);
        GxFrameSyncAll();
    }
    void Pose(float time) {
        ASSERT_TRUE(GpHAnimHierarchySetCurrentAnimTime(hierarchy, time));
        ASSERT_TRUE(GpHAnimHierarchyUpdateMatrices(hierarchy));
        GxFrameSyncAll();
    }
    bool Frame(ksd3d::Image* shown) {
        ksd3d::ClearDraws(Device());
        const GxRGBA sky = {90, 140, 200, 255};
        return DrawFrame(
            sky,
            [&] {
                if (world) GpWorldRender(world);
                if (character) GpClumpRender(character);
                for (GpAtomic* a : extra) GpAtomicRender(a);
                return true;
            },
            shown);
    }
    // The character's draws (the level draws without a declaration of blend elements
    // and from other streams; the character is the only drawn object with its vertex count).
    std::vector<const ksd3d::DrawRecord*> CharacterDraws() {
        std::vector<const ksd3d::DrawRecord*> out;
        const int32_t n = atomic->geometry->vertexCount;
        for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device()))
            if (int32_t(d.vertexCount) >= n - 1 && d.type == D3DPT_TRIANGLELIST && d.primitiveCount > 0) {
                bool level = false;
                for (const D3DVERTEXELEMENT9& e : d.declaration)
                    if (e.Usage == D3DDECLUSAGE_TEXCOORD) level = true;
                if (!level) out.push_back(&d);
            }
        return out;
    }

    GpWorld* world = nullptr;
    GpClump* character = nullptr;
    GxFrame* placement = nullptr;
    GtAnimAnimation* walk = nullptr;
    GpHAnimHierarchy* hierarchy = nullptr;
    GpAtomic* atomic = nullptr;
    std::vector<GpAtomic*> extra;  // atomics drawn after the character
};

// A small skinned quad on a two-node hierarchy with set node matrices.
class SkinLayouts : public SkinOnDevice {
protected:
    void TearDown() override {
        for (GpAtomic* a : extra) GpAtomicDispose(a);
        extra.clear();
        for (GxFrame* f : frames) GxFrameDispose(f);
        frames.clear();
        for (GpHAnimHierarchy* h : hierarchies) GpHAnimHierarchyDelete(h);
        hierarchies.clear();
        SkinOnDevice::TearDown();
    }
    // Four vertices at z = 0 (x, y in 0..1) in front of the camera; vertex weights as given.
    GpAtomic* Quad(int32_t maxWeights, const std::vector<std::array<float, 4>>& weights, bool bind = true,
                   int32_t boneCount = 2) {
        GpMtl* m = GpMtlNew();
        GpGeom* g = GpGeomNew(4, 2, gpGEOMPOSITIONS | gpGEOMNORMALS | gpGEOMLIGHT);
        const GxV3d p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        for (int i = 0; i < 4; ++i) {
            g->poses[0].positions[i] = p[i];
            g->poses[0].normals[i] = {0, 0, -1};
        }
        g->triangles[0] = {{0, 1, 2}, 0};
        g->triangles[1] = {{0, 2, 3}, 0};
        GpGeomTriangleSetMtl(g, &g->triangles[0], m);
        GpGeomTriangleSetMtl(g, &g->triangles[1], m);
        GpMtlDispose(m);
        GpGeomComputeSphere(g, 0);
        EXPECT_EQ(GpGeomUnlock(g), g);
        uint32_t idx[4];
        float w[16];
        for (int v = 0; v < 4; ++v) {
            idx[v] = uint32_t(v & 1) | uint32_t((v + 1) & 1) << 8 | 1u << 16;
            for (int k = 0; k < 4; ++k) w[4 * v + k] = weights[size_t(v)][size_t(k)];
        }
        std::vector<GxMatrix> bones(static_cast<size_t>(boneCount));
        for (GxMatrix& b : bones) {
            std::memset(&b, 0, sizeof b);
            b.right = {1, 0, 0};
            b.up = {0, 1, 0};
            b.at = {0, 0, 1};
        }
        GpSkinData* skin = GpSkinDataCreate(boneCount, 4, maxWeights, idx, w, bones.data());
        EXPECT_NE(skin, nullptr);
        GpSkinGeometryAssignSkin(g, skin);
        GpAtomic* a = GpAtomicNew();
        GxFrame* f = GxFrameCreate();
        const GxV3d at = {-0.5f, 0.5f, 3};
        GxFrameTranslate(f, &at, gxCOMBINEREPLACE);
        frames.push_back(f);
        GpAtomicAttachFrame(a, f);
        GpAtomicSetGeom(a, g, 0);
        GpGeomDispose(g);
        GpSkinAtomicPipelineChoose(a, gpSKINPIPEGENERIC);
        if (bind) {
            const int32_t flags[2] = {0, gpHANIMPOPPARENTMATRIX}, ids[2] = {1, 2};
            GpHAnimHierarchy* h = GpHAnimHierarchyNew(2, flags, ids, 0, int32_t(sizeof(GpHAnimInterpFrame)));
            hierarchies.push_back(h);
            // Node 0 in place, node 1 moved up by 0.25 (in the atomic's world).
            for (int i = 0; i < 2; ++i) {
                h->pMatrixArray[i] = *GxFrameGetLTM(f);
                h->pMatrixArray[i].pos.y += 0.25f * float(i);
            }
            GpSkinAtomicBindHierarchy(a, h);
        }
        extra.push_back(a);
        return a;
    }
    const ksd3d::DrawRecord* OnlyDraw() {
        const auto& draws = ksd3d::Draws(Device());
        EXPECT_EQ(draws.size(), 1u);
        return draws.empty() ? nullptr : &draws.back();
    }
    static const D3DVERTEXELEMENT9* Element(const ksd3d::DrawRecord* d, uint8_t usage) {
        for (const D3DVERTEXELEMENT9& e : d->declaration)
            if (e.Usage == usage && e.Stream != 0xFF) return &e;
        return nullptr;
    }
    std::vector<GpHAnimHierarchy*> hierarchies;
    std::vector<GxFrame*> frames;  // made by Quad, disposed after every atomic
};

// The declaration of each path and caps profile: weight and index types by
// the weights in use and the device's declaration types, processor-skinned
// positions in a stream of their own.
TEST_F(SkinLayouts, ElementsFollowTheWeightsAndTheCaps) {
    struct Case {
        const char* what;
        Profile profile;
        DWORD declTypes;  // 0: the stand-in's own
        int32_t maxWeights;
        int weightType;  // -1: no weight element
        int indexType;   // -1: no index element
        int normalType;
        int streams;
    };
    const int none = -1;
    const Case cases[] = {
        {"one weight", Profile::Shader, 0, 1, none, D3DDECLTYPE_SHORT2, D3DDECLTYPE_DEC3N, 1},
        {"two weights", Profile::Shader, 0, 2, D3DDECLTYPE_USHORT2N, D3DDECLTYPE_SHORT2, D3DDECLTYPE_DEC3N, 1},
        {"three weights", Profile::Shader, 0, 3, D3DDECLTYPE_DEC3N, D3DDECLTYPE_UBYTE4, D3DDECLTYPE_DEC3N, 1},
        {"four weights", Profile::Shader, 0, 4, D3DDECLTYPE_USHORT4N, D3DDECLTYPE_UBYTE4, D3DDECLTYPE_DEC3N, 1},
        {"four weights, signed shorts only", Profile::Shader, D3DDTCAPS_SHORT4N | D3DDTCAPS_SHORT2N, 4,
         D3DDECLTYPE_SHORT4N, D3DDECLTYPE_SHORT4, D3DDECLTYPE_FLOAT3, 1},
        {"three weights, bytes only", Profile::Shader, D3DDTCAPS_UBYTE4N, 3, D3DDECLTYPE_UBYTE4N, D3DDECLTYPE_SHORT4,
         D3DDECLTYPE_FLOAT3, 1},
        {"two weights, no normalised types", Profile::Shader, D3DDTCAPS_UBYTE4, 2, D3DDECLTYPE_D3DCOLOR,
         D3DDECLTYPE_SHORT2, D3DDECLTYPE_FLOAT3, 1},
        {"processor, hardware transform", Profile::TightShader, 0, 4, none, none, D3DDECLTYPE_FLOAT3, 1},
        {"processor, no hardware transform", Profile::NoHardware, 0, 4, none, none, D3DDECLTYPE_FLOAT3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (started) TearDown();
        ASSERT_NO_FATAL_FAILURE(Start(c.profile));
        if (c.declTypes) {
            GxD9DeviceCapsGet()->DeclTypes = c.declTypes;
            GpSkinCapsRefresh();
        }
        // Tight: a 2-bone palette fits 48 registers, so squeeze it to force the processor.
        if (c.profile == Profile::TightShader) {
            GxD9DeviceCapsGet()->MaxVertexShaderConst = 14;
            GpSkinCapsRefresh();
        }
        const std::array<float, 4> w4 = {0.4f, 0.3f, 0.2f, 0.1f}, w2 = {0.5f, 0.5f, 0, 0}, w1 = {1, 0, 0, 0};
        const std::array<float, 4> w = c.maxWeights >= 3 ? w4 : c.maxWeights == 2 ? w2 : w1;
        Quad(c.maxWeights, {w, w, w, w});
        ksd3d::Image shown;
        ASSERT_TRUE(Frame(&shown));
        const ksd3d::DrawRecord* d = OnlyDraw();
        ASSERT_NE(d, nullptr);
        const D3DVERTEXELEMENT9* weight = Element(d, D3DDECLUSAGE_BLENDWEIGHT);
        const D3DVERTEXELEMENT9* index = Element(d, D3DDECLUSAGE_BLENDINDICES);
        const D3DVERTEXELEMENT9* normal = Element(d, D3DDECLUSAGE_NORMAL);
        EXPECT_EQ(weight ? int(weight->Type) : none, c.weightType);
        EXPECT_EQ(index ? int(index->Type) : none, c.indexType);
        ASSERT_NE(normal, nullptr);
        EXPECT_EQ(int(normal->Type), c.normalType);
        int streams = 0;
        for (const D3DVERTEXELEMENT9& e : d->declaration)
            if (e.Stream != 0xFF) streams = std::max(streams, int(e.Stream) + 1);
        EXPECT_EQ(streams, c.streams);
        EXPECT_EQ(d->vertexShader != nullptr, c.weightType != none || c.indexType != none);
        // Where the processor skins, the vertices reach the device moved: vertex 1 (weights on bone 0 first)
        // and vertex 0 (bone 1 first) both blend the two nodes, 0.25 apart in y.
        if (!d->vertexShader) {
            float y[4];
            for (int v = 0; v < 4; ++v) {
                float f[3];
                GpD9DecodeVector(Element(d, D3DDECLUSAGE_POSITION)->Type, f,
                                 d->streams[0].bytes.data() + size_t(v) * d->streams[0].stride);
                y[v] = f[1];
            }
            // Vertex 0: bones (0, 1, 1) with (0.4, 0.3, 0.2, 0.1): 0.25 x (0.3 + 0.2); vertex 1: bones (1, 0, 1).
            EXPECT_NEAR(y[0], 0.25f * 0.5f, 1e-5f);
            EXPECT_NEAR(y[1], 0.25f * 0.6f, 1e-5f);
        }
    }
}

// On the shader path a vertex whose first weight is above 1 is drawn with (1, 0, 0, 0), and the skin keeps
// the change; a skinned atomic without a hierarchy draws its bind pose through the fixed-function path.
TEST_F(SkinLayouts, OverweightVerticesAndUnboundAtomics) {
    ASSERT_NO_FATAL_FAILURE(Start(Profile::Shader));
    GpAtomic* a = Quad(2, {{1.5f, 0.2f, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}});
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    const ksd3d::DrawRecord* d = OnlyDraw();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->vertexShader, nullptr);
    const D3DVERTEXELEMENT9* weight = Element(d, D3DDECLUSAGE_BLENDWEIGHT);
    ASSERT_NE(weight, nullptr);
    float f[3];
    GpD9DecodeVector(weight->Type, f, d->streams[weight->Stream].bytes.data() + weight->Offset);
    EXPECT_FLOAT_EQ(f[0], 1.0f);
    EXPECT_FLOAT_EQ(f[1], 0.0f);
    const GpSkinData* skin = GpSkinGeometryQuerySkin(a->geometry);
    EXPECT_FLOAT_EQ(skin->vertexWeights[0], 1.0f);
    EXPECT_FLOAT_EQ(skin->vertexWeights[1], 0.0f);

    GpAtomic* unbound =
        Quad(2, {{0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}}, false);
    extra = {unbound, a};
    ASSERT_TRUE(Frame(&shown));
    const auto& draws = ksd3d::Draws(Device());
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].vertexShader, nullptr);
    for (int v = 0; v < 4; ++v) {
        float p[3];
        GpD9DecodeVector(D3DDECLTYPE_FLOAT3, p,
                         draws[0].streams[0].bytes.data() + size_t(v) * draws[0].streams[0].stride);
        EXPECT_FLOAT_EQ(p[1], unbound->geometry->poses[0].positions[v].y) << v;
    }
    EXPECT_FALSE(GpSkinGeometryQuerySkin(unbound->geometry)->hardwarePath);
}

// Two atomics on one hierarchy and frame in one render frame share the palette: the second is skinned from
// what the first built (here spoiled on purpose in between).
TEST_F(SkinLayouts, ASecondAtomicOfTheSameFrameReusesThePalette) {
    ASSERT_NO_FATAL_FAILURE(Start(Profile::NoHardware));
    const std::array<float, 4> w = {0.5f, 0.5f, 0, 0};
    GpAtomic* first = Quad(2, {w, w, w, w});
    GpAtomic* second = Quad(2, {w, w, w, w}, false);
    GpAtomicAttachFrame(second, GpAtomicGetFrame(first));
    GpSkinAtomicBindHierarchy(second, GpSkinAtomicGetHierarchy(first));
    extra = {first};
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    // Same render frame: draw the second by hand after spoiling the palette's y translations.
    ksd3d::ClearDraws(Device());
    ASSERT_TRUE(GxCameraBeginUpdate(camera));
    GpAtomicRender(first);
    float* palette = gpskin::G().palette;
    const bool sse = gpskin::UseSSE();
    for (int b = 0; b < 2; ++b) palette[16 * b + (sse ? 13 : 7)] += 10.0f;
    GpAtomicRender(second);
    ASSERT_TRUE(GxCameraEndUpdate(camera));
    const auto& draws = ksd3d::Draws(Device());
    ASSERT_EQ(draws.size(), 2u);
    float p[3];
    GpD9DecodeVector(D3DDECLTYPE_FLOAT3, p, draws[1].streams[0].bytes.data());
    EXPECT_NEAR(p[1], 10.0f + 0.125f, 1e-4f);  // reused, spoiled palette
    GpD9DecodeVector(D3DDECLTYPE_FLOAT3, p, draws[0].streams[0].bytes.data());
    EXPECT_NEAR(p[1], 0.125f, 1e-4f);
    GpAtomicDispose(second);
}

// Within one render frame the hardware and the processor palettes never stand in for each other: an atomic
// on the other path rebuilds the palette even with the same hierarchy and frame.
TEST_F(SkinLayouts, SwitchingPathsWithinAFrameRebuildsThePalette) {
    ASSERT_NO_FATAL_FAILURE(Start(Profile::Shader));
    const std::array<float, 4> w = {0.5f, 0.5f, 0, 0};
    GpAtomic* shaderSkinned = Quad(2, {w, w, w, w});
    // 90 bones, split data asking for 85 palette slots: more than the 81 the device's constants hold.
    GpAtomic* processorSkinned = Quad(2, {w, w, w, w}, false, 90);
    std::vector<uint8_t> remap(90, 0xFF);
    for (int b = 0; b < 85; ++b) remap[size_t(b)] = uint8_t(b);
    const uint8_t meshRuns[2] = {0, 1}, boneRuns[2] = {0, 2};
    ASSERT_TRUE(GpSkinDataSetSplit(GpSkinGeometryQuerySkin(processorSkinned->geometry), 85, 1, 1, remap.data(),
                                   meshRuns, boneRuns));
    GpAtomicAttachFrame(processorSkinned, GpAtomicGetFrame(shaderSkinned));
    GpSkinAtomicBindHierarchy(processorSkinned, GpSkinAtomicGetHierarchy(shaderSkinned));
    ksd3d::Image shown;
    extra = {shaderSkinned, processorSkinned};
    ASSERT_TRUE(Frame(&shown));
    ASSERT_TRUE(GpSkinGeometryQuerySkin(shaderSkinned->geometry)->hardwarePath);
    ASSERT_FALSE(GpSkinGeometryQuerySkin(processorSkinned->geometry)->hardwarePath);
    ksd3d::ClearDraws(Device());
    ASSERT_TRUE(GxCameraBeginUpdate(camera));
    GpAtomicRender(shaderSkinned);
    for (int k = 0; k < 32; ++k) gpskin::G().palette[k] += 10.0f;  // spoil what the shader path built
    GpAtomicRender(processorSkinned);
    ASSERT_TRUE(GxCameraEndUpdate(camera));
    const auto& draws = ksd3d::Draws(Device());
    ASSERT_EQ(draws.size(), 2u);
    float p[3];
    GpD9DecodeVector(D3DDECLTYPE_FLOAT3, p, draws[1].streams[0].bytes.data());
    EXPECT_NEAR(p[1], 0.125f, 1e-4f);  // rebuilt: vertex 0 halfway between the nodes 0.25 apart
    extra = {shaderSkinned, processorSkinned};
}

// A descriptor over the constant budget on the device: with four equal directional lights and room for only
// three beside the palette, the mesh is drawn lit by three, exactly as a device with room draws three lights;
// the staged light block that reaches the shader is the one laid out for three.
TEST_F(SkinLayouts, LightsDroppedForTheBudgetReachTheShaderAsFewer) {
    auto lit = [&](int lights, DWORD constants) {
        if (started) TearDown();
        Start(Profile::Shader);
        if (HasFatalFailure()) return -1.0f;
        GxD9DeviceCapsGet()->MaxVertexShaderConst = constants;
        GpSkinCapsRefresh();
        world = Load<GpWorld>("sample:worlds/sample.world", gxID_WORLD, GpWorldStreamRead);
        EXPECT_NE(world, nullptr);
        if (!world) return -1.0f;
        GpWorldAddCamera(world, camera);
        for (int i = 0; i <= lights; ++i)
            AddGreyLamp(world, i == 0 ? gpLAMPAMBIENT : gpLAMPDIRECTIONAL, i == 0 ? 0.1f : 0.15f, GxFrameCreate());
        GxFrameSyncAll();
        const std::array<float, 4> w = {0.5f, 0.5f, 0, 0};
        Quad(2, {w, w, w, w});
        ksd3d::Image shown;
        EXPECT_TRUE(Frame(&shown));
        const auto& draws = ksd3d::Draws(Device());
        const ksd3d::DrawRecord* d = nullptr;
        for (const ksd3d::DrawRecord& r : draws)
            if (r.vertexShader) d = &r;
        EXPECT_NE(d, nullptr);
        if (!d) return -1.0f;
        UINT size = 0;
        d->vertexShader->GetFunction(nullptr, &size);
        std::vector<uint32_t> tokens(size / 4);
        d->vertexShader->GetFunction(tokens.data(), &size);
        ks_test::VsMachine vm;
        for (size_t r = 0; r < std::min<size_t>(d->vertexConstants.size() / 4, 256); ++r)
            for (int k = 0; k < 4; ++k) vm.constant[r][k] = d->vertexConstants[4 * r + size_t(k)];
        for (const D3DVERTEXELEMENT9& e : d->declaration) {
            if (e.Stream > 3) continue;
            float f[3] = {0, 0, 0};
            GpD9DecodeVector(e.Type, f, d->streams[e.Stream].bytes.data() + e.Offset);
            const int reg = e.Usage == D3DDECLUSAGE_POSITION       ? 0
                            : e.Usage == D3DDECLUSAGE_BLENDWEIGHT  ? 1
                            : e.Usage == D3DDECLUSAGE_BLENDINDICES ? 2
                            : e.Usage == D3DDECLUSAGE_NORMAL       ? 3
                                                                   : -1;
            if (reg < 0) continue;
            for (int k = 0; k < 3; ++k) vm.input[reg][k] = f[k];
            vm.input[reg][3] = 1.0f;
        }
        EXPECT_TRUE(vm.Run(tokens)) << vm.error;
        for (GpAtomic* a : extra) GpAtomicDispose(a);
        extra.clear();
        return vm.colour[0][0];
    };
    // 18 constants: 12 + 3 x 2 bones, so the two-bone palette is shader-skinned; four directional lights
    // (c5-c12) and the palette do not fit, three do.
    const float three = lit(3, 256), four = lit(4, 256), dropped = lit(4, 18);
    EXPECT_NEAR(three, 0.1f + 3 * 0.15f, 1e-3f);
    EXPECT_NEAR(four, 0.1f + 4 * 0.15f, 1e-3f);
    EXPECT_NEAR(dropped, three, 1e-4f);
}

// Nothing to draw: a skinned geometry without triangles succeeds and draws nothing.
TEST_F(SkinLayouts, AnEmptyGeometryDrawsNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(Profile::Shader));
    GpGeom* g = GpGeomNew(0, 0, gpGEOMPOSITIONS);
    ASSERT_EQ(GpGeomUnlock(g), g);
    GpAtomic* a = GpAtomicNew();
    GxFrame* f = GxFrameCreate();
    frames.push_back(f);
    GpAtomicAttachFrame(a, f);
    GpAtomicSetGeom(a, g, 0);
    GpGeomDispose(g);
    GpSkinAtomicPipelineChoose(a, gpSKINPIPEGENERIC);
    extra = {a};
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    EXPECT_TRUE(ksd3d::Draws(Device()).empty());
}

struct PathCase {
    Profile profile;
    const char* name;
    bool shader;
};

class SkinPaths : public SkinOnDevice, public ::testing::WithParamInterface<PathCase> {};

// Both poses of the walk through one path: the picture matches the pose's
// reference (the same for every path), the draws go the path's way.
TEST_P(SkinPaths, TheWalkingCharacterDrawsAsThePicture) {
    const PathCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c.profile));
    ASSERT_NO_FATAL_FAILURE(Scene());
    const GpSkinCaps* caps = GpSkinCapsGet();
    EXPECT_EQ(caps->shaderSkinning != 0, c.profile != Profile::NoHardware);
    for (float t : {0.1f, 0.6f}) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << t);
        ASSERT_NO_FATAL_FAILURE(Pose(t));
        ksd3d::Image shown;
        ASSERT_TRUE(Frame(&shown));
        const GpSkinData* skin = GpSkinGeometryQuerySkin(atomic->geometry);
        ASSERT_NE(skin, nullptr);
        EXPECT_EQ(skin->hardwarePath != 0, c.shader);
        EXPECT_EQ(skin->paletteCount, 13);
        const auto draws = CharacterDraws();
        ASSERT_EQ(draws.size(), 2u);  // one per material
        for (const ksd3d::DrawRecord* d : draws) {
            EXPECT_EQ(d->vertexShader != nullptr, c.shader);
            bool blend = false;
            for (const D3DVERTEXELEMENT9& e : d->declaration)
                if (e.Usage == D3DDECLUSAGE_BLENDINDICES) blend = true;
            EXPECT_EQ(blend, c.shader);
        }
        const std::string name = t < 0.5f ? "skin_walk_a.png" : "skin_walk_b.png";
        ks_test::WritePng(ks_test::ArtifactPath(std::string(c.name) + "_" + name), shown.width, shown.height,
                          shown.argb);
        EXPECT_TRUE(ks_test::MatchesReference("graphics/d3d9/reference", name, shown.width, shown.height, shown.argb,
                                              16, 0.02));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SkinPaths,
                         ::testing::Values(PathCase{Profile::Shader, "shader", true},
                                           PathCase{Profile::TightShader, "tight", false},
                                           PathCase{Profile::NoHardware, "nohw", false}),
                         [](const testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

// The shader path's uploaded constants and vertex elements, run through the
// generated program on the processor, put a few vertices where the
// processor skinning (palette and routine) puts them.
TEST_F(SkinOnDevice, UploadedConstantsSkinLikeTheProcessor) {
    ASSERT_NO_FATAL_FAILURE(Start(Profile::Shader));
    ASSERT_NO_FATAL_FAILURE(Scene());
    ASSERT_NO_FATAL_FAILURE(Pose(0.3f));
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    const auto draws = CharacterDraws();
    ASSERT_FALSE(draws.empty());
    const ksd3d::DrawRecord& d = *draws[0];
    ASSERT_NE(d.vertexShader, nullptr);
    UINT size = 0;
    d.vertexShader->GetFunction(nullptr, &size);
    std::vector<uint32_t> tokens(size / 4);
    d.vertexShader->GetFunction(tokens.data(), &size);

    // The processor's answer in the atomic's space.
    GpSkinData* skin = GpSkinGeometryQuerySkin(atomic->geometry);
    alignas(16) static float palette[gpskin::kPaletteBytes / 4];
    GxMatrix inverse;
    ASSERT_NE(GxMatrixInverse(&inverse, GxFrameGetLTM(GpAtomicGetFrame(atomic))), nullptr);
    gpskin::PaletteBuildSSE(palette, skin, hierarchy, &inverse);
    const int32_t V = atomic->geometry->vertexCount;
    std::vector<GxV3d> skinned(static_cast<size_t>(V));
    gpskin::kSSERoutines[gpskin::SkinVariant(skin)](V, skin->vertexWeights, skin->vertexIndices, palette,
                                                    skinned.data(), atomic->geometry->poses[0].positions, nullptr,
                                                    nullptr, 12, skin->usedBones[0]);

    // The recorded vertices of the draw: vertex k of the record is geometry vertex baseVertex + k
    // less the mesh's lowest index; find each element.
    ks_test::VsMachine vm;
    const size_t constants = std::min<size_t>(d.vertexConstants.size() / 4, 256);
    for (size_t r = 0; r < constants; ++r)
        for (int k = 0; k < 4; ++k) vm.constant[r][k] = d.vertexConstants[4 * r + size_t(k)];
    int checked = 0;
    for (uint32_t index : {d.indices[0], d.indices[1], d.indices[5], d.indices[d.indices.size() - 1]}) {
        for (int i = 0; i < 16; ++i) vm.input[i] = ks_test::Vec4();
        ks_test::Vec4 object;
        for (const D3DVERTEXELEMENT9& e : d.declaration) {
            if (e.Stream > 3) continue;  // the end marker
            const ksd3d::DrawRecord::Stream& s = d.streams[e.Stream];
            const uint8_t* p = s.bytes.data() + size_t(index) * s.stride + e.Offset;
            float f[3] = {0, 0, 0};
            GpD9DecodeVector(e.Type, f, p);
            int reg = -1;
            if (e.Usage == D3DDECLUSAGE_POSITION) reg = 0;
            if (e.Usage == D3DDECLUSAGE_BLENDWEIGHT) reg = 1;
            if (e.Usage == D3DDECLUSAGE_BLENDINDICES) reg = 2;
            if (e.Usage == D3DDECLUSAGE_NORMAL) reg = 3;
            if (reg < 0) continue;
            vm.input[reg] = ks_test::Vec4();
            for (int k = 0; k < 3; ++k) vm.input[reg][k] = f[k];
            vm.input[reg][3] = 1.0f;
            if (reg == 0) object = vm.input[0];
        }
        ASSERT_TRUE(vm.Run(tokens)) << vm.error;
        // The geometry vertex at this position (the record's vertices are the mesh's range).
        int match = -1;
        for (int v = 0; v < V; ++v) {
            const GxV3d& p = atomic->geometry->poses[0].positions[v];
            if (std::fabs(p.x - object[0]) < 1e-6f && std::fabs(p.y - object[1]) < 1e-6f &&
                std::fabs(p.z - object[2]) < 1e-6f) {
                const float w = skin->vertexWeights[4 * v];
                float rw = vm.input[1][0];
                if (std::fabs(w - rw) < 1e-3f) match = v;
            }
        }
        ASSERT_GE(match, 0);
        // Clip position of the processor's vertex through c0-c3 (world x view x projection, transposed).
        const GxV3d& q = skinned[size_t(match)];
        float clip[4];
        for (int r = 0; r < 4; ++r)
            clip[r] = vm.constant[r][0] * q.x + vm.constant[r][1] * q.y + vm.constant[r][2] * q.z + vm.constant[r][3];
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(vm.pos[r], clip[r], 1e-3f * std::max(1.0f, std::fabs(clip[r])));
        ++checked;
    }
    EXPECT_EQ(checked, 4);
}

// A descriptor that needs more constants than the device has gives up spot,
// point and directional lights, then fog, until the palette fits.
TEST_F(SkinOnDevice, ConstantBudgetDropsLightsInOrder) {
    ASSERT_NO_FATAL_FAILURE(Start(Profile::Shader));
    const int32_t limit = GpSkinCapsGet()->constantLimit;
    ASSERT_EQ(limit, 256);
    GpD9ShaderDesc d{};
    d.lights = 0x21;    // 1 directional, 2 point
    d.spotsTex = 0x03;  // 3 spots
    d.vertex = 2 << gpD9SHADERWEIGHTSHIFT | gpD9SHADERNORMALS;
    d.fogEffect = 1;
    // Every descriptor on the way, in the order items go: spots one by one, then points, then
    // directional lights, then fog.
    std::vector<GpD9ShaderDesc> order = {d};
    auto next = order.back();
    while (next.spotsTex & 15)
        order.push_back(next = GpD9ShaderDesc{next.lights, uint8_t(next.spotsTex - 1), next.vertex, next.fogEffect});
    while (next.lights >> 4)
        order.push_back(next = GpD9ShaderDesc{uint8_t(next.lights - 16), next.spotsTex, next.vertex, next.fogEffect});
    while (next.lights & 15)
        order.push_back(next = GpD9ShaderDesc{uint8_t(next.lights - 1), next.spotsTex, next.vertex, next.fogEffect});
    order.push_back(GpD9ShaderDesc{next.lights, next.spotsTex, next.vertex, uint8_t(next.fogEffect & ~3)});
    ASSERT_EQ(order.size(), 8u);
    auto fits = [&](const GpD9ShaderDesc& x, int32_t palette) {
        return GpD9ShaderConstantCount(x) + 3 * palette <= limit;
    };
    for (size_t k = 0; k < order.size(); ++k) {
        // The smallest palette that does not fit with order[k]'s predecessor (or the whole descriptor).
        const int32_t palette =
            k == 0 ? (limit - GpD9ShaderConstantCount(d)) / 3 : (limit - GpD9ShaderConstantCount(order[k - 1])) / 3 + 1;
        size_t expect = 0;
        while (expect + 1 < order.size() && !fits(order[expect], palette)) ++expect;
        GpD9ShaderDesc got = d;
        const bool dropped = gpskin::DescriptorFit(&got, palette, limit, nullptr);
        EXPECT_EQ(GpD9ShaderDescWord(got), GpD9ShaderDescWord(order[expect])) << "palette " << palette;
        EXPECT_EQ(dropped, expect != 0) << "palette " << palette;
        EXPECT_GE(expect, k) << "palette " << palette;
    }
    // Nothing left to drop: the descriptor ends bare and the loop ends.
    GpD9ShaderDesc got = d;
    gpskin::DescriptorFit(&got, limit, limit, nullptr);
    EXPECT_EQ(GpD9ShaderDescWord(got), GpD9ShaderDescWord(order.back()));
}

}  // namespace
}  // namespace d9skin_test
