// Material effects: effect records and their chunks, and the passes the
// material-effects pipeline draws on stand-in devices of several kinds
// (stage states, blend pairs, pixel shaders and draw counts per effect).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "graphics/gpmatfx.h"
#include "plugins/matfx/gpmatfxd9.h"
#include "graphics/gxd3d9.h"
#include "d3d9/gxd3d9frame.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxd3d9pipes.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9shader.h"
#include "graphics/gxd3d9shaderconst.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"
#include "platform/d3dx9.h"
#include "../d3d9/d9_scene_fixture.h"
#include "support/graphics_fixture.h"
#include "world/world_support.h"

namespace {

// ---- the stand-in machines ----

struct Profile {
    const char* name;
    D3DCAPS9 caps;
};

// With eight stages and both shader models at 1.1, the effects of the pass table go down in one
// draw here, the two bump effects through a pixel shader.
D3DCAPS9 HardwareVs11Ps11() {
    D3DCAPS9 c = ksd3d::DefaultCaps();
    c.VertexShaderVersion = D3DVS_VERSION(1, 1);
    c.PixelShaderVersion = D3DPS_VERSION(1, 1);
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 8;
    return c;
}
// Two stages, multiply-add and modulate 2x, no pixel shaders.
D3DCAPS9 NoPixelShaders() {
    D3DCAPS9 c = ksd3d::DefaultCaps();
    c.VertexShaderVersion = D3DVS_VERSION(1, 1);
    // Version 0 makes the bump effects fall back to several blended draws. The two stages below
    // are one short of the three that an alpha-blended dual texture needs for a single draw.
    c.PixelShaderVersion = 0;
    c.MaxTextureBlendStages = 2;
    c.MaxSimultaneousTextures = 2;
    return c;
}
// The default caps unchanged, used by the effect-record tests, the shader-formula test and three
// rows of the pass table.
D3DCAPS9 Vs20() { return ksd3d::DefaultCaps(); }
// Software vertex processing: no transform and lighting, no shaders, three
// stages without multiply-add or modulate 2x.
D3DCAPS9 SoftwareVertices() {
    D3DCAPS9 c = ksd3d::DefaultCaps();
    c.DevCaps &= ~DWORD(D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE);
    c.VertexShaderVersion = 0;
    c.PixelShaderVersion = 0;
    c.MaxTextureBlendStages = 3;
    c.MaxSimultaneousTextures = 3;
    // Without these two operations an environment at half strength needs a second draw, while the
    // three stages left still let the alpha-blended dual texture go down in one.
    c.TextureOpCaps &= ~DWORD(D3DTEXOPCAPS_MULTIPLYADD | D3DTEXOPCAPS_MODULATE2X);
    return c;
}

// Opens a device with given caps and builds small scenes on it: textures, materials with an effect
// type, and a quad whose atomic runs the effects pipeline. A test calls Start first, since the
// builders need the engine, then makes its objects and passes an atomic to Draw, which hands back
// the recorded draws. What the builders make goes into the vectors below, and TearDown releases it
// from there, so a test adds by hand just the objects it creates itself.
class MatFXDevice : public d9_test::DeviceEngine {
protected:
    void Start(const D3DCAPS9& caps) {
        ksd3d::Config config = ksd3d::DefaultConfig();
        config.adapters[0].caps = caps;
        ASSERT_NO_FATAL_FAILURE(OpenDevice(config, [] { ASSERT_TRUE(GpMatFXPluginAttach()); }));
        device = Device();
        // Draw runs a pipeline directly, with no camera update around it to open the scene, so the
        // scene is opened here for the whole test.
        ASSERT_TRUE(GxD9SceneBegin());
        OpenTextures();
    }
    void TearDown() override {
        // Users go before what they use: atomics hold geometry and materials, and materials hold
        // texture references. The atomic's frame has to be fetched before the atomic is disposed,
        // because afterwards there is nothing left to ask for it.
        for (GpAtomic* a : atomics) {
            GxFrame* f = GpAtomicGetFrame(a);
            GpAtomicDispose(a);
            GxFrameDispose(f);
        }
        for (GpMtl* m : materials) GpMtlDispose(m);
        for (GxTexture* t : textures) GxTextureDispose(t);
        for (GxFrame* f : frames) GxFrameDispose(f);
        DeviceEngine::TearDown();
    }

    // A texture of w x h pixels from fn(x, y) -> A8R8G8B8, kept in the dictionary.
    GxTexture* Texture(const char* name, int w, int h, bool alpha, const std::function<uint32_t(int, int)>& fn) {
        GxRaster* r = GxRasterCreate(w, h, 32, gxRASTERTYPETEXTURE | (alpha ? gxRASTERFORMAT8888 : gxRASTERFORMAT888));
        EXPECT_NE(r, nullptr);
        if (!r) return nullptr;
        uint8_t* p = GxRasterOpenPixels(r, 0, gxRASTERLOCKWRITE);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The pixel is copied as one 32-bit word, so the bytes in memory are blue, green,
                // red, alpha. The row offset uses the stride, not w * 4, because a locked row may
                // be padded.
                const uint32_t c = fn(x, y);
                std::memcpy(p + size_t(y) * size_t(r->stride) + size_t(x) * 4, &c, 4);
            }
        GxRasterClosePixels(r);
        GxTexture* t = GxTextureCreate(r);
        // The name and the dictionary entry matter beyond debugging: a material read back from a
        // stream finds its textures by name, and tests rename a texture to make that lookup fail.
        GxTextureRename(t, name);
        GxTextureDictInsert(texDict, t);
        textures.push_back(t);
        return t;
    }
    // The width of 4 pixels is relied on elsewhere: a bump texture built from such a texture has a
    // texel scale of 1/4 = 0.25, which several tests expect.
    GxTexture* Flat(const char* name, uint32_t argb, bool alpha = false) {
        return Texture(name, 4, 4, alpha, [argb](int, int) { return argb; });
    }

    // A null texture gives an untextured material. The list keeps the reference made by GpMtlNew,
    // and TearDown drops it, so the caller must not dispose the result.
    GpMtl* Material(GxTexture* texture, int32_t type) {
        GpMtl* m = GpMtlNew();
        if (texture) GpMtlSetTexture(m, texture);
        EXPECT_EQ(GpMatFXMaterialChooseEffects(m, type), m);
        materials.push_back(m);
        return m;
    }

    // A pre-lit white quad (two triangles, z = 0, normals towards -z, one
    // coordinate set) with the material, in an effects atomic at the origin.
    GpAtomic* Quad(GpMtl* material, uint32_t extra = 0) {
        const uint32_t format = gpGEOMPOSITIONS | gpGEOMNORMALS | gpGEOMPRELIT | gpGEOMTEXTURED | extra;
        GpGeom* g = GpGeomNew(4, 2, format | 1u << 16);
        // The corners run round the unit square and double as texture coordinates, so u = x and v
        // = y. That keeps the directions in which the coordinates grow easy to work out by hand.
        const float xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            g->poses[0].positions[i] = {xy[i][0], xy[i][1], 0};
            g->poses[0].normals[i] = {0, 0, -1};
            g->prelit[i] = {255, 255, 255, 255};
            g->texCoords[0][i] = {xy[i][0], xy[i][1]};
            if (extra & gpGEOMTEXTURED2) g->texCoords[1][i] = {xy[i][0], xy[i][1]};
        }
        // The two triangles share the diagonal from 0 to 2, so vertices 0 and 2 belong to both.
        // The bump vertex test depends on which triangle uses a shared vertex first.
        g->triangles[0] = {{0, 1, 2}, 0};
        g->triangles[1] = {{0, 2, 3}, 0};
        GpGeomTriangleSetMtl(g, &g->triangles[0], material);
        GpGeomTriangleSetMtl(g, &g->triangles[1], material);
        GpGeomComputeSphere(g, 0);
        // Unlocking comes after positions, colours, triangles and their materials have been
        // written, because it closes the editing of the geometry.
        EXPECT_EQ(GpGeomUnlock(g), g);
        GpAtomic* a = GpAtomicNew();
        GxFrame* f = GxFrameCreate();
        GpAtomicAttachFrame(a, f);
        GpAtomicSetGeom(a, g, 0);
        // The atomic has its own hold on the geometry by now, so the reference from GpGeomNew is
        // given up here; tests still reach the geometry through the atomic.
        GpGeomDispose(g);
        EXPECT_EQ(GpMatFXAtomicEnable(a), a);
        atomics.push_back(a);
        return a;
    }

    // The reference returned is to the device's own list of records, which the next call clears. A
    // test that needs an earlier result must finish with it, or copy it, before drawing again.
    const std::vector<ksd3d::DrawRecord>& Draw(GpAtomic* a) {
        ksd3d::ClearDraws(device);
        EXPECT_TRUE(GxRenderPipeRun(a->pipeline, a, GX_TRUE));
        return ksd3d::Draws(device);
    }

    IDirect3DDevice9* device = nullptr;
    std::vector<GpAtomic*> atomics;
    std::vector<GpMtl*> materials;
    std::vector<GxTexture*> textures;
    // Frames that a test makes itself. An atomic's frame must not be listed here, since TearDown
    // already disposes it together with the atomic and would then free it twice.
    std::vector<GxFrame*> frames;
};

// ---- effect records ----

class MatFXMaterials : public MatFXDevice {
protected:
    void SetUp() override { Start(Vs20()); }

    static std::vector<uint8_t> Written(const GpMtl* m) {
        // Opened for output without a buffer, the stream collects the bytes itself and hands them
        // over on closing. They are copied into the vector, and the engine's block must then be
        // freed here.
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        EXPECT_NE(GpMtlStreamSave(m, s), nullptr);
        GxMemoryBuffer mb = {nullptr, 0};
        GxStreamClose(s, &mb);
        std::vector<uint8_t> bytes(mb.start, mb.start + mb.length);
        GxEngineFreeMemory(mb.start);
        return bytes;
    }
    // The bytes are taken by value because the memory buffer wants a pointer it may write through.
    // Null comes back both when the chunk is not found and when the load refuses it; the stream is
    // closed either way. A material returned belongs to the caller, who adds it to the list.
    static GpMtl* Read(std::vector<uint8_t> bytes) {
        GxMemoryBuffer mb = {bytes.data(), uint32_t(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
        GpMtl* m = nullptr;
        if (GxStreamFindChunk(s, 7, nullptr, nullptr)) m = GpMtlStreamLoad(s);
        GxStreamClose(s, nullptr);
        return m;
    }
    // The material-effects extension's payload inside a written material (empty when none).
    static std::vector<uint8_t> EffectChunk(const std::vector<uint8_t>& bytes, size_t* at = nullptr) {
        // Walks the bytes one at a time for the effects header, and accepts it only when the 12
        // bytes before it are the header of the extension container. Starting at 12 keeps that
        // look back inside the vector, and the loop bound keeps the 12-byte header whole. The
        // offset handed out through at is that of the header, so the payload begins 12 bytes
        // later.
        for (size_t i = 12; i + 12 <= bytes.size(); ++i) {
            if (GxGetLE32(&bytes[i]) == 0x120 && GxGetLE32(&bytes[i - 12]) == 3) {
                const uint32_t length = GxGetLE32(&bytes[i + 4]);
                if (at) *at = i;
                // A length that runs past the end is not cut short; the search goes on and may end
                // with an empty result.
                if (i + 12 + length <= bytes.size())
                    return std::vector<uint8_t>(bytes.begin() + long(i) + 12, bytes.begin() + long(i + 12 + length));
            }
        }
        return {};
    }
};

TEST_F(MatFXMaterials, ChoosingATypeLaysOutItsSlotsAndReleasesOnChange) {
    GxTexture* env = Flat("env", 0xFF808080);
    GxTexture* map = Flat("map", 0xFF404040);
    // The texture already has other holders, so the test compares with this count and not with a
    // fixed number.
    const int32_t before = env->refCount;
    GpMtl* m = Material(Flat("base", 0xFFFF0000), gpMATFXENV);
    EXPECT_EQ(GpMatFXMaterialEffectType(m), gpMATFXENV);
    ASSERT_EQ(GpMatFXMaterialSetEnvTexture(m, env), m);
    EXPECT_EQ(env->refCount, before + 1) << "the slot holds one reference";
    // The slot's frame, read under both names.
    GxFrame* envFrame = GxFrameCreate();
    ASSERT_EQ(GpMatFXMaterialSetEnvFrame(m, envFrame), m);
    EXPECT_EQ(GpMatFXMaterialEnvFrame(m), envFrame);
    EXPECT_EQ(GpMatFXMaterialEnvMapFrame(m), envFrame);
    GpMatFXMaterialSetEnvFrame(m, nullptr);
    EXPECT_EQ(GpMatFXMaterialEnvMapFrame(m), nullptr);
    GxFrameDispose(envFrame);
    GpMatFXMaterialSetEnvCoefficient(m, 0.25f);
    // Choosing the type a material already has must not reset it, or code that sets the type again
    // before changing one value would lose the rest.
    ASSERT_EQ(GpMatFXMaterialChooseEffects(m, gpMATFXENV), m);
    EXPECT_EQ(GpMatFXMaterialSlot(m, gpMATFXSLOTENV)->env.texture, env) << "the same type keeps its data";
    EXPECT_FLOAT_EQ(GpMatFXMaterialSlot(m, gpMATFXSLOTENV)->env.coefficient, 0.25f);
    // The new type has an environment slot too, but nothing is carried over: the count falls back
    // to where it began and the slot starts without a texture, now in second place behind the bump
    // slot.
    ASSERT_EQ(GpMatFXMaterialChooseEffects(m, gpMATFXBUMPENV), m);
    EXPECT_EQ(env->refCount, before) << "another type releases the old data";
    const GpMatFXEffectSet* fx = GpMatFXMaterialEffects(m);
    EXPECT_EQ(fx->slots[0].kind, gpMATFXSLOTBUMP);
    EXPECT_EQ(fx->slots[1].kind, gpMATFXSLOTENV);
    EXPECT_EQ(fx->slots[1].env.texture, nullptr);
    // A dual slot starts with source alpha / inverse source alpha.
    for (int32_t type : {gpMATFXDUAL, gpMATFXUVDUAL}) {
        GpMtl* d = Material(nullptr, type);
        const GpMatFXSlot* s = GpMatFXMaterialSlot(d, gpMATFXSLOTDUAL);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->dual.srcBlend, 5);
        EXPECT_EQ(s->dual.destBlend, 6);
        GpMatFXMaterialAssignDualBlend(d, 9, 1);
        EXPECT_EQ(s->dual.srcBlend, 9);
    }
    // Copying a material copies its effects with references.
    GpMatFXMaterialAssignBumpTexture(m, map);
    GpMtl* copy = GpMtlNew();
    materials.push_back(copy);
    // Just the registered extension data is copied here, not the material as a whole, so what the
    // copy shows below came through the effects' own copy function.
    GxExtensionRegistryCopy(GpMtlRegistry(), copy, m);
    EXPECT_EQ(GpMatFXMaterialEffectType(copy), gpMATFXBUMPENV);
    EXPECT_EQ(GpMatFXMaterialSlot(copy, gpMATFXSLOTBUMP)->bump.bumpMap, map);
    ASSERT_EQ(GpMatFXMaterialChooseEffects(m, gpMATFXNONE), m);
    EXPECT_EQ(GpMatFXMaterialEffectType(m), gpMATFXNONE);
    EXPECT_TRUE(EffectChunk(Written(m)).empty()) << "type 0 writes no chunk";
    EXPECT_EQ(GpMatFXMaterialChooseEffects(m, 7), nullptr) << "no such type";
}

TEST_F(MatFXMaterials, BumpTextureIsTheColourWithTheMapsBrightnessAsAlpha) {
    char name[32];
    // Characters are taken in turn from both names, and what is left of the longer one follows: a
    // x, b y, then z gives axbyz.
    GpMatFXBumpTextureName("ab", "xyz", name);
    EXPECT_STREQ(name, "axbyz");
    // After 14 pairs there are 28 characters, which is not yet more than 29, so a fifteenth pair
    // is taken and the name stops at 30. With its terminator it fits the 32-byte buffer.
    GpMatFXBumpTextureName("abcdefghijklmnopqrstuvwxyz012345", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", name);
    EXPECT_EQ(std::strlen(name), 30u) << "pairs are taken until more than 29 characters";
    EXPECT_EQ(std::string(name, 4), "aAbB");
    // A 2 x 2 map on a 4 x 4 texture: resampled to 4 x 4 first.
    GxTexture* colour = Texture("crate", 4, 4, false, [](int x, int) { return x < 2 ? 0xFF204060u : 0xFF608020u; });
    GxTexture* map = Texture("bumps", 2, 2, false, [](int x, int) { return x == 0 ? 0xFF102030u : 0xFFC08040u; });
    GpMtl* m = Material(colour, gpMATFXBUMP);
    ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(m, map), m);
    const GpMatFXBumpData& b = GpMatFXMaterialSlot(m, gpMATFXSLOTBUMP)->bump;
    ASSERT_NE(b.bumpTexture, nullptr);
    EXPECT_STREQ(b.bumpTexture->name, "cbruamtpes");
    EXPECT_FLOAT_EQ(b.texelScale, 0.25f);
    EXPECT_EQ(GxTextureDictLookup(texDict, "cbruamtpes"), b.bumpTexture) << "kept in the current dictionary";
    GxRaster* r = b.bumpTexture->raster;
    ASSERT_EQ(r->width, 4);
    uint8_t* p = GxRasterOpenPixels(r, 0, gxRASTERLOCKREAD);
    ASSERT_NE(p, nullptr);
    uint32_t left, right;
    std::memcpy(&left, p, 4);
    // Byte 12 is the fourth pixel of the row. The first and the last pixel lie away from the seam
    // in the middle, where enlarging the map could mix the two halves.
    std::memcpy(&right, p + 12, 4);
    GxRasterClosePixels(r);
    EXPECT_EQ(left & 0xFFFFFF, 0x204060u) << "colour from the texture";
    EXPECT_EQ(right & 0xFFFFFF, 0x608020u);
    // The left half of the map is 0x102030, whose largest channel is 0x30; the right half is
    // 0xC08040, which gives 0xC0.
    EXPECT_EQ(left >> 24, 0x30u) << "alpha = the brightest channel of the map";
    EXPECT_EQ(right >> 24, 0xC0u);
    // A second material with the same pair reuses the texture.
    GpMtl* again = Material(colour, gpMATFXBUMP);
    ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(again, map), again);
    // The same two names give the same combined name, so the dictionary serves the second request
    // and no second copy is built.
    EXPECT_EQ(GpMatFXMaterialSlot(again, gpMATFXSLOTBUMP)->bump.bumpTexture, b.bumpTexture);
    // Without a material texture the colour is white.
    GpMtl* bare = Material(nullptr, gpMATFXBUMP);
    ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(bare, map), bare);
    GxRaster* white = GpMatFXMaterialSlot(bare, gpMATFXSLOTBUMP)->bump.bumpTexture->raster;
    p = GxRasterOpenPixels(white, 0, gxRASTERLOCKREAD);
    std::memcpy(&left, p, 4);
    GxRasterClosePixels(white);
    // The first pixel lies on the map's left half, so its alpha is again 0x30, now over white.
    EXPECT_EQ(left, 0x30FFFFFFu);
}

TEST_F(MatFXMaterials, ChunksOfEveryTypeReadBackAndWriteTheSameBytes) {
    GxTexture* base = Flat("base", 0xFF806040);
    GxTexture* env = Flat("shine", 0xFFC0C0C0);
    GxTexture* dual = Flat("decal", 0x80FF0000, true);
    GxTexture* map = Flat("map", 0xFF707070);
    std::vector<GpMtl*> all;
    // Types run from 1 to 6 and are stored in that order, so a type's material sits at index type
    // - 1. The size checks at the end rely on this when they take all[1] and all[0].
    for (int32_t type = 1; type <= 6; ++type) {
        GpMtl* m = Material(base, type);
        if (type == gpMATFXBUMP || type == gpMATFXBUMPENV) {
            ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(m, map), m);
            GpMatFXMaterialSetBumpiness(m, 1.5f);
        }
        if (type == gpMATFXENV || type == gpMATFXBUMPENV) {
            GpMatFXMaterialSetEnvTexture(m, env);
            GpMatFXMaterialSetEnvCoefficient(m, 0.75f);
            GpMatFXMaterialSetEnvFrameBufferAlpha(m, GX_TRUE);
        }
        if (type == gpMATFXDUAL || type == gpMATFXUVDUAL) {
            GpMatFXMaterialSetDualTexture(m, dual);
            GpMatFXMaterialAssignDualBlend(m, 9, 3);
        }
        all.push_back(m);
    }
    for (GpMtl* m : all) {
        const int32_t type = GpMatFXMaterialEffectType(m);
        const std::vector<uint8_t> first = Written(m);
        const std::vector<uint8_t> chunk = EffectChunk(first);
        ASSERT_FALSE(chunk.empty()) << type;
        EXPECT_EQ(GxGetLE32(&chunk[0]), uint32_t(type));
        GpMtl* back = Read(first);
        ASSERT_NE(back, nullptr) << type;
        materials.push_back(back);
        EXPECT_EQ(GpMatFXMaterialEffectType(back), type);
        // Comparing the whole material byte for byte also catches a field that the checks below do
        // not name: anything lost in reading would change the second writing.
        EXPECT_EQ(Written(back), first) << "type " << type << " writes the same bytes again";
        const GpMatFXEffectSet* a = GpMatFXMaterialEffects(m);
        const GpMatFXEffectSet* b = GpMatFXMaterialEffects(back);
        // Both slots are compared even for types with a single effect; their second slot is empty,
        // must be empty after reading too, and falls through to the default case.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(a->slots[i].kind, b->slots[i].kind);
            switch (a->slots[i].kind) {
                case gpMATFXSLOTBUMP:
                    EXPECT_EQ(b->slots[i].bump.bumpTexture, a->slots[i].bump.bumpTexture) << "found in the dictionary";
                    EXPECT_EQ(b->slots[i].bump.bumpMap, map);
                    // The sign changes on the way in and back on the way out: 1.5 set by the
                    // caller is kept as -1.5 and written as 1.5, so a reader that forgot to negate
                    // would show here.
                    EXPECT_FLOAT_EQ(b->slots[i].bump.bumpiness, -1.5f) << "stored negated";
                    EXPECT_FLOAT_EQ(b->slots[i].bump.texelScale, 0.25f);
                    break;
                case gpMATFXSLOTENV:
                    EXPECT_EQ(b->slots[i].env.texture, env);
                    EXPECT_FLOAT_EQ(b->slots[i].env.coefficient, 0.75f);
                    EXPECT_EQ(b->slots[i].env.frameBufferAlpha, 1);
                    break;
                case gpMATFXSLOTDUAL:
                    EXPECT_EQ(b->slots[i].dual.texture, dual);
                    EXPECT_EQ(b->slots[i].dual.srcBlend, 9);
                    EXPECT_EQ(b->slots[i].dual.destBlend, 3);
                    break;
                default: break;
            }
        }
    }
    // Sizes by hand: an environment material is type, kind, coefficient,
    // flag, present flag, the texture chunk, then the empty second kind.
    const std::vector<uint8_t> envChunk = EffectChunk(Written(all[1]));
    EXPECT_EQ(envChunk.size(), 4u + 4 + 4 + 4 + 4 + 12 + GxTextureStreamSize(env) + 4);
    // The type takes bytes 0 to 3 and the slot kind bytes 4 to 7, so the first value of the slot
    // starts at byte 8. The same holds for the bumpiness below.
    EXPECT_FLOAT_EQ(GxGetLEFloat(&envChunk[8]), 0.75f);
    const std::vector<uint8_t> bumpChunk = EffectChunk(Written(all[0]));
    EXPECT_FLOAT_EQ(GxGetLEFloat(&bumpChunk[8]), 1.5f) << "the file holds the bumpiness itself";
}

TEST_F(MatFXMaterials, MissingTexturesAreSkippedAndABumpTextureIsRebuiltFromItsMap) {
    GxTexture* base = Flat("ab", 0xFF806040);
    GxTexture* map = Flat("xyz", 0xFF909090);
    GpMtl* m = Material(base, gpMATFXBUMP);
    ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(m, map), m);
    GxTexture* built = GpMatFXMaterialSlot(m, gpMATFXSLOTBUMP)->bump.bumpTexture;
    ASSERT_STREQ(built->name, "axbyz");
    // The bytes are taken before the rename, so they still carry the old name, and the lookup
    // during the read finds nothing under it.
    std::vector<uint8_t> bytes = Written(m);
    // The stored bump texture is gone from the dictionary: read back, it is made again from the map.
    GxTextureRename(built, "elsewhere");
    GpMtl* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    materials.push_back(back);
    const GpMatFXBumpData& b = GpMatFXMaterialSlot(back, gpMATFXSLOTBUMP)->bump;
    ASSERT_NE(b.bumpTexture, nullptr);
    // The old texture still exists under its new name, so a different pointer with the expected
    // name proves that a new one was built and not the old one found.
    EXPECT_NE(b.bumpTexture, built);
    EXPECT_STREQ(b.bumpTexture->name, "axbyz");
    EXPECT_EQ(b.bumpMap, map);
    // An environment texture that cannot be found leaves the slot without one.
    GxTexture* env = Flat("lost", 0xFFFFFFFF);
    GpMtl* e = Material(base, gpMATFXENV);
    GpMatFXMaterialSetEnvTexture(e, env);
    GpMatFXMaterialSetEnvCoefficient(e, 0.5f);
    bytes = Written(e);
    GxTextureRename(env, "elsewhere2");
    GpMtl* envBack = Read(bytes);
    ASSERT_NE(envBack, nullptr);
    materials.push_back(envBack);
    // A missing environment texture is no reason to fail: the material loads, the slot stays
    // without a texture, and the values after it in the slot are still read correctly.
    EXPECT_EQ(GpMatFXMaterialSlot(envBack, gpMATFXSLOTENV)->env.texture, nullptr);
    EXPECT_FLOAT_EQ(GpMatFXMaterialSlot(envBack, gpMATFXSLOTENV)->env.coefficient, 0.5f);
}

TEST_F(MatFXMaterials, MalformedEffectChunksFailTheReadCleanly) {
    GpMtl* m = Material(Flat("base", 0xFF806040), gpMATFXDUAL);
    GpMatFXMaterialSetDualTexture(m, Flat("decal", 0xFF00FF00));
    const std::vector<uint8_t> good = Written(m);
    size_t at = 0;
    ASSERT_FALSE(EffectChunk(good, &at).empty());
    // The effects header starts at the found offset, with its length 4 bytes in. Past the 12
    // header bytes come the type at payload and the first slot kind at payload + 4. The second
    // slot kind is the last word of the bytes, which is why one case edits b.size() - 4.
    const size_t payload = at + 12;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    const Case cases[] = {
        {"unknown effect type 7", [&](std::vector<uint8_t>& b) { GxPutLE32(&b[payload], 7); }},
        {"negative effect type", [&](std::vector<uint8_t>& b) { GxPutLE32(&b[payload], 0xFFFFFFFFu); }},
        {"slot kind not the type's", [&](std::vector<uint8_t>& b) { GxPutLE32(&b[payload + 4], 2); }},
        {"unknown slot kind", [&](std::vector<uint8_t>& b) { GxPutLE32(&b[payload + 4], 3); }},
        {"second slot not empty", [&](std::vector<uint8_t>& b) { GxPutLE32(&b[b.size() - 4], 4); }},
        {"length shorter than the data",
         [&](std::vector<uint8_t>& b) { GxPutLE32(&b[at + 4], GxGetLE32(&b[at + 4]) - 8); }},
        {"length of two bytes", [&](std::vector<uint8_t>& b) { GxPutLE32(&b[at + 4], 2); }},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so the edits do not add up and a failure points to one
        // cause.
        std::vector<uint8_t> bytes = good;
        c.edit(bytes);
        // The count of live device objects is compared before and after, because a refused read
        // may already have made something that has to be released again.
        const int live = ksd3d::LiveObjectCount();
        GpMtl* back = Read(bytes);
        EXPECT_EQ(back, nullptr) << c.what;
        // A material that was read against expectation is still put on the list, so a failed check
        // does not also leak it and disturb later counts.
        if (back) materials.push_back(back);
        GxErrorInfo e;
        GxErrorTake(&e);
        EXPECT_NE(uint32_t(e.errorCode), gxERRNOERROR) << c.what << ": an error is posted";
        EXPECT_EQ(ksd3d::LiveObjectCount(), live) << c.what << ": nothing is left behind";
    }
    // Truncated anywhere inside the effect data.
    for (size_t cut = payload; cut < good.size(); cut += 3) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + long(cut));
        GpMtl* back = Read(bytes);
        EXPECT_EQ(back, nullptr) << "cut at " << cut;
        if (back) materials.push_back(back);
        GxErrorInfo e;
        GxErrorTake(&e);
    }
    // The counter-check: after so many refused reads the original still loads, so the failures
    // came from the damage and not from the helper or a state left behind.
    GpMtl* back = Read(good);
    ASSERT_NE(back, nullptr) << "the unedited bytes still read";
    materials.push_back(back);
}

TEST_F(MatFXMaterials, AtomicFlagsAreWrittenOnlyWhenSetAndReadEnablesThePipeline) {
    GpMtl* m = Material(Flat("base", 0xFF806040), gpMATFXENV);
    GpAtomic* a = Quad(m);
    EXPECT_EQ(a->pipeline, GpMatFXAtomicPipe());
    EXPECT_TRUE(GpMatFXAtomicEnabled(a));
    GpAtomic* plain = GpAtomicNew();
    // An atomic on the list needs a frame even when the test has no use for one, because TearDown
    // fetches the frame and disposes it.
    GxFrame* f = GxFrameCreate();
    GpAtomicAttachFrame(plain, f);
    atomics.push_back(plain);
    // The flag's own chunk: 4 bytes when set, nothing when clear.
    GpAtomic* copy = GpAtomicNew();
    GxFrame* g = GxFrameCreate();
    GpAtomicAttachFrame(copy, g);
    atomics.push_back(copy);
    EXPECT_FALSE(GpMatFXAtomicEnabled(copy));
    GxExtensionRegistryCopy(GpAtomicRegistry(), copy, a);
    EXPECT_TRUE(GpMatFXAtomicEnabled(copy)) << "copying sets the flag";
    EXPECT_EQ(GxExtensionRegistryChunksSize(GpAtomicRegistry(), plain), 0);
    EXPECT_EQ(GxExtensionRegistryChunksSize(GpAtomicRegistry(), copy), 16)
        << "a set flag is a 12-byte header and one word";
    // Read back through a stream, the flag gives the object the pipeline.
    GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    ASSERT_NE(GxExtensionRegistryWriteChunks(GpAtomicRegistry(), out, copy), nullptr);
    GxMemoryBuffer mb = {nullptr, 0};
    GxStreamClose(out, &mb);
    std::vector<uint8_t> bytes(mb.start, mb.start + mb.length);
    GxEngineFreeMemory(mb.start);
    // The container adds 12 bytes of its own to the 12-byte flag header and the 4-byte word, 28 in
    // all.
    ASSERT_EQ(bytes.size(), 12u + 16u) << "the extension container and the flag";
    for (uint32_t flag : {0u, 1u}) {
        // The flag is the last word of the 28 bytes. The address of the last byte less 3 is where
        // that word starts, so the same bytes serve for both values.
        GxPutLE32(&bytes.back() - 3, flag);
        GxMemoryBuffer in = {bytes.data(), uint32_t(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
        GpAtomic* fresh = GpAtomicNew();
        GxFrame* h = GxFrameCreate();
        GpAtomicAttachFrame(fresh, h);
        atomics.push_back(fresh);
        EXPECT_NE(GxExtensionRegistryReadChunks(GpAtomicRegistry(), s, fresh), nullptr);
        GxStreamClose(s, nullptr);
        EXPECT_EQ(GpMatFXAtomicEnabled(fresh), flag ? GX_TRUE : GX_FALSE);
        // A new atomic starts without a pipeline, so null after a zero flag means that the read
        // left it as it was.
        EXPECT_EQ(fresh->pipeline, flag ? GpMatFXAtomicPipe() : nullptr) << "a zero flag keeps the pipeline";
    }
}

// ---- passes by device kind ----

struct PassCase {
    // Used for the name of the test and in failure messages; the device itself is set up from the
    // function below.
    const char* profile;
    // A function and not a set of caps, so the caps are made in SetUp for the case being run.
    D3DCAPS9 (*caps)();
    int32_t effect;
    size_t draws;
    int pixelShader;  // index of the shader of the first draw, -1 none
};

class MatFXPasses : public MatFXDevice, public ::testing::WithParamInterface<PassCase> {
protected:
    void SetUp() override { Start(GetParam().caps()); }
};

// Hand-derived draw counts and shaders for a textured, opaque, pre-lit quad
// with an opaque environment texture at coefficient 0.5 (shininess 128) and
// a dual texture blended source alpha / inverse source alpha.
const PassCase kPassCases[] = {
    {"vs11_ps11", HardwareVs11Ps11, gpMATFXNONE, 1, -1},
    {"vs11_ps11", HardwareVs11Ps11, gpMATFXUVTRANSFORM, 1, -1},
    {"vs11_ps11", HardwareVs11Ps11, gpMATFXDUAL, 1, -1},
    {"vs11_ps11", HardwareVs11Ps11, gpMATFXENV, 1, -1},
    {"vs11_ps11", HardwareVs11Ps11, gpMATFXBUMP, 1, 0},
    {"vs11_ps11", HardwareVs11Ps11, gpMATFXBUMPENV, 1, 3},
    {"no_ps", NoPixelShaders, gpMATFXNONE, 1, -1},
    {"no_ps", NoPixelShaders, gpMATFXUVTRANSFORM, 1, -1},
    {"no_ps", NoPixelShaders, gpMATFXDUAL, 2, -1},
    {"no_ps", NoPixelShaders, gpMATFXENV, 1, -1},
    {"no_ps", NoPixelShaders, gpMATFXBUMP, 2, -1},
    {"no_ps", NoPixelShaders, gpMATFXBUMPENV, 3, -1},
    {"vs20", Vs20, gpMATFXDUAL, 1, -1},
    {"vs20", Vs20, gpMATFXBUMP, 1, 0},
    {"vs20", Vs20, gpMATFXBUMPENV, 1, 3},
    {"software", SoftwareVertices, gpMATFXDUAL, 1, -1},
    {"software", SoftwareVertices, gpMATFXENV, 2, -1},
    {"software", SoftwareVertices, gpMATFXBUMP, 2, -1},
    {"software", SoftwareVertices, gpMATFXBUMPENV, 3, -1},
};

int ShaderIndex(IDirect3DPixelShader9* ps) {
    // On a device without pixel shaders the six entries are null as well, so a null shader would
    // match entry 0 if ps were not tested first. A shader that is not one of the six gives 99, a
    // value no row of the table holds.
    for (int i = 0; i < gpMATFXPIXELSHADERCOUNT; ++i)
        if (ps && GpMatFXPixelShaderGet(i) == ps) return i;
    return ps ? 99 : -1;
}

TEST_P(MatFXPasses, EachEffectDrawsWithItsPassesStatesAndShaders) {
    const PassCase& c = GetParam();
    GxTexture* base = Flat("base", 0xFF806040);
    GxTexture* env = Flat("shine", 0xFFC0C0C0);
    GxTexture* dual = Flat("decal", 0x80FF0000, true);
    GxTexture* map = Texture("map", 4, 4, false, [](int x, int) { return x < 2 ? 0xFF000000u : 0xFFFFFFFFu; });
    GpMtl* m = Material(base, c.effect);
    GxMatrix uv;
    // Clearing the whole matrix first leaves the fields not set below at zero, so the transform
    // read back later depends on nothing but the six numbers given here.
    std::memset(&uv, 0, sizeof uv);
    uv.right = {0.5f, 0.25f, 0};
    uv.up = {-0.25f, 2, 0};
    uv.pos = {0.125f, 0.75f, 0};
    if (c.effect == gpMATFXUVTRANSFORM) GpMatFXMaterialStoreUVTransforms(m, &uv, nullptr);
    if (c.effect == gpMATFXDUAL) GpMatFXMaterialSetDualTexture(m, dual);
    if (c.effect == gpMATFXENV || c.effect == gpMATFXBUMPENV) {
        GpMatFXMaterialSetEnvTexture(m, env);
        GpMatFXMaterialSetEnvCoefficient(m, 0.5f);
    }
    if (c.effect == gpMATFXBUMP || c.effect == gpMATFXBUMPENV) {
        ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(m, map), m);
        GpMatFXMaterialSetBumpiness(m, 1.0f);
    }
    GpAtomic* a = Quad(m);
    // The high half of the version word marks it as a pixel shader and is masked off; the low half
    // holds major and minor, so 1.1 is 0x0101 and a device without shaders gives 0. The loop below
    // then expects all six shaders or none.
    const bool shaders = (GxD9DeviceCapsGet()->PixelShaderVersion & 0xFFFF) >= 0x101;
    for (int i = 0; i < gpMATFXPIXELSHADERCOUNT; ++i)
        EXPECT_EQ(GpMatFXPixelShaderGet(i) != nullptr, shaders) << "PS" << i;
    const auto& draws = Draw(a);
    ASSERT_EQ(draws.size(), c.draws) << c.profile << " effect " << c.effect;
    const ksd3d::DrawRecord& d = draws[0];
    EXPECT_EQ(ShaderIndex(d.pixelShader), c.pixelShader);
    const GxRaster* bumpRaster = c.effect == gpMATFXBUMP || c.effect == gpMATFXBUMPENV
                                     ? GpMatFXMaterialSlot(m, gpMATFXSLOTBUMP)->bump.bumpTexture->raster
                                     : nullptr;
    auto rasterOf = [](const GxTexture* t) { return t ? t->raster : nullptr; };
    auto bound = [&](const ksd3d::DrawRecord& r, int stage, const GxRaster* raster) {
        // With no raster the answer is false, so a missing texture cannot pass for an unbound
        // stage by comparing null with null.
        return raster && r.textures[stage] == GxD9RasterExtGet(raster)->object;
    };
    const auto& s = d.stageStates;
    switch (c.effect) {
        case gpMATFXNONE:
        case gpMATFXUVTRANSFORM:
            EXPECT_TRUE(bound(d, 0, rasterOf(base)));
            EXPECT_EQ(s[0][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE));
            if (c.effect == gpMATFXUVTRANSFORM) {
                EXPECT_EQ(s[0][D3DTSS_TEXTURETRANSFORMFLAGS], DWORD(D3DTTFF_COUNT2));
                const D3DMATRIX& t = d.textureTransforms[0];
                EXPECT_FLOAT_EQ(t._11, 0.5f);
                EXPECT_FLOAT_EQ(t._12, 0.25f);
                EXPECT_FLOAT_EQ(t._21, -0.25f);
                EXPECT_FLOAT_EQ(t._22, 2.0f);
                // The stage is fed two coordinates, which Direct3D extends with a 1 in third
                // place. The shift therefore has to sit in the third row, not in the fourth as in
                // a position matrix.
                EXPECT_FLOAT_EQ(t._31, 0.125f);
                EXPECT_FLOAT_EQ(t._32, 0.75f);
                EXPECT_FLOAT_EQ(t._33, 1.0f);
                EXPECT_FLOAT_EQ(t._44, 0.0f);
            } else {
                EXPECT_EQ(s[0][D3DTSS_TEXTURETRANSFORMFLAGS], DWORD(D3DTTFF_DISABLE));
            }
            break;
        case gpMATFXDUAL:
            // One draw needs three stages: select the base, blend the decal, multiply by the
            // diffuse colour. With two stages the decal becomes a second draw over the first,
            // using the material's blend pair, with depth writes off because the first draw
            // already laid the depth.
            if (c.draws == 1) {
                // Three stages or more: base selected, the decal blended by its alpha, then the diffuse colour.
                EXPECT_TRUE(bound(d, 0, rasterOf(base)));
                EXPECT_TRUE(bound(d, 1, rasterOf(dual)));
                EXPECT_EQ(s[0][D3DTSS_COLOROP], DWORD(D3DTOP_SELECTARG1));
                EXPECT_EQ(s[1][D3DTSS_COLOROP], DWORD(D3DTOP_BLENDTEXTUREALPHA));
                EXPECT_EQ(s[2][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE));
                EXPECT_EQ(s[2][D3DTSS_COLORARG1], DWORD(D3DTA_DIFFUSE));
                EXPECT_EQ(s[1][D3DTSS_TEXCOORDINDEX], 0u) << "one coordinate set serves both";
            } else {
                EXPECT_TRUE(bound(d, 0, rasterOf(base)));
                EXPECT_EQ(s[1][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE));
                const ksd3d::DrawRecord& e = draws[1];
                EXPECT_TRUE(bound(e, 0, rasterOf(dual)));
                EXPECT_EQ(e.renderStates[D3DRS_SRCBLEND], 5u);
                EXPECT_EQ(e.renderStates[D3DRS_DESTBLEND], 6u);
                EXPECT_EQ(e.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
                EXPECT_EQ(e.renderStates[D3DRS_ZWRITEENABLE], 0u);
            }
            break;
        case gpMATFXENV:
            if (c.draws == 1) {
                EXPECT_TRUE(bound(d, 1, rasterOf(env)));
                EXPECT_EQ(s[1][D3DTSS_COLOROP], DWORD(D3DTOP_MULTIPLYADD));
                EXPECT_EQ(s[1][D3DTSS_COLORARG0], DWORD(D3DTA_CURRENT));
                EXPECT_EQ(s[1][D3DTSS_COLORARG2], DWORD(D3DTA_TFACTOR));
                EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0x80808080u) << "shininess 128 in every byte";
                EXPECT_EQ(s[1][D3DTSS_TEXCOORDINDEX], DWORD(D3DTSS_TCI_CAMERASPACENORMAL));
                EXPECT_EQ(s[1][D3DTSS_TEXTURETRANSFORMFLAGS], DWORD(D3DTTFF_COUNT2));
                const D3DMATRIX& t = d.textureTransforms[1];
                // A normal component runs from -1 to 1 and half of it plus a half from 0 to 1,
                // with y turned round because texture rows run downwards. A normal straight along
                // the view axis gives (0.5, 0.5), the middle of the picture. Normals have three
                // components, so here the shift is in the fourth row.
                EXPECT_FLOAT_EQ(t._11, 0.5f);
                EXPECT_FLOAT_EQ(t._22, -0.5f);
                EXPECT_FLOAT_EQ(t._41, 0.5f);
                EXPECT_FLOAT_EQ(t._42, 0.5f);
            } else {
                EXPECT_TRUE(bound(d, 0, rasterOf(base)));
                const ksd3d::DrawRecord& e = draws[1];
                EXPECT_TRUE(bound(e, 0, rasterOf(env)));
                // Source alpha with destination one adds the environment, scaled by its alpha, to
                // what the first draw left. The factor 0x80 in every byte halves it, and lighting
                // is off so that it is not shaded a second time.
                EXPECT_EQ(e.renderStates[D3DRS_SRCBLEND], 5u);
                EXPECT_EQ(e.renderStates[D3DRS_DESTBLEND], 2u);
                EXPECT_EQ(e.renderStates[D3DRS_LIGHTING], 0u);
                EXPECT_EQ(e.renderStates[D3DRS_ZWRITEENABLE], 0u);
                EXPECT_EQ(e.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE));
                EXPECT_EQ(e.stageStates[0][D3DTSS_COLORARG2], DWORD(D3DTA_TFACTOR));
                EXPECT_EQ(e.renderStates[D3DRS_TEXTUREFACTOR], 0x80808080u);
            }
            break;
        case gpMATFXBUMP:
        case gpMATFXBUMPENV:
            // The format is the sum of position 0x002, normal 0x010, diffuse colour 0x040 and two
            // coordinate sets 0x200. In bytes that is 12 + 12 + 4 + 16 = 44, the stride checked
            // below.
            EXPECT_EQ(d.fvf, DWORD(0x252)) << "bump vertices";
            EXPECT_EQ(d.streams[0].stride, 44u);
            EXPECT_TRUE(bound(d, 0, bumpRaster));
            if (c.pixelShader >= 0) {
                // The same texture sits on two stages because the shader reads it twice, at the
                // vertex's own coordinates and at the shifted ones, and weighs the two by their
                // alpha. Blending and alpha test are off since that alpha is height, not
                // transparency.
                EXPECT_TRUE(bound(d, 1, bumpRaster));
                EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], 0u);
                EXPECT_EQ(d.renderStates[D3DRS_ALPHATESTENABLE], 0u);
                if (c.effect == gpMATFXBUMPENV) {
                    EXPECT_TRUE(bound(d, 2, rasterOf(env)));
                    EXPECT_EQ(s[2][D3DTSS_TEXCOORDINDEX], DWORD(D3DTSS_TCI_CAMERASPACENORMAL));
                }
                EXPECT_NE(GpD9GeometryFlagsGet(a->geometry) & gpD9INSTANCETANGENTS, 0u)
                    << "bump materials ask for tangents when pixel shaders draw them";
            } else {
                // Without a shader the same sum is made by blending. The first draw writes colour
                // * (1 - alpha) with inverse source alpha and zero; the second adds colour * alpha
                // at the shifted coordinates with source alpha and one. Where the shift is nil the
                // two add up to the plain colour.
                EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], 6u);
                EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], 1u);
                const ksd3d::DrawRecord& e = draws[1];
                EXPECT_EQ(e.renderStates[D3DRS_SRCBLEND], 5u);
                EXPECT_EQ(e.renderStates[D3DRS_DESTBLEND], 2u);
                EXPECT_EQ(e.renderStates[D3DRS_ZWRITEENABLE], 0u);
                EXPECT_EQ(e.stageStates[0][D3DTSS_TEXCOORDINDEX], 1u) << "the shifted coordinates";
                if (c.effect == gpMATFXBUMPENV) {
                    const ksd3d::DrawRecord& g = draws[2];
                    EXPECT_TRUE(bound(g, 0, rasterOf(env))) << "the environment's second pass follows";
                    EXPECT_EQ(g.renderStates[D3DRS_DESTBLEND], 2u);
                    EXPECT_EQ(g.fvf, 0u) << "over the block's own vertices";
                }
            }
            break;
        default: break;
    }
    // The pass puts back what it changed.
    const auto& again = Draw(a);
    ASSERT_EQ(again.size(), c.draws) << "the second draw takes the same passes";
    // States are set through the library's queue, so it is flushed before the device is asked;
    // otherwise the device could still answer with older values.
    GxD9StateQueueSend();
    DWORD value = 0;
    device->GetRenderState(D3DRS_ZWRITEENABLE, &value);
    EXPECT_EQ(value, 1u) << "Z writes are back on";
    device->GetRenderState(D3DRS_SRCBLEND, &value);
    DWORD dest = 0;
    device->GetRenderState(D3DRS_DESTBLEND, &dest);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(dest, 6u) << "the library's blends are back";
    device->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, &value);
    EXPECT_EQ(value, DWORD(D3DTTFF_DISABLE));
    device->GetTextureStageState(1, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_DISABLE));
}

INSTANTIATE_TEST_SUITE_P(Profiles, MatFXPasses, ::testing::ValuesIn(kPassCases),
                         [](const ::testing::TestParamInfo<PassCase>& p) {
                             // A parameter name has to be unique and made of letters, digits and
                             // underscores. Profile and effect together identify a row, so a new
                             // row that repeats a pair would need another profile name.
                             return std::string(p.param.profile) + "_effect" + std::to_string(p.param.effect);
                         });

// It has no SetUp of its own: each test calls Start with the caps it is about, and must do so
// before it makes a texture or material.
class MatFXEdgeCases : public MatFXDevice {};

TEST_F(MatFXEdgeCases, UnlitGeometryDrawsBlackWhateverItsEffect) {
    Start(HardwareVs11Ps11());
    GpMtl* m = Material(Flat("base", 0xFF806040), gpMATFXBUMP);
    ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(m, Flat("map", 0xFF808080)), m);
    GpAtomic* a = Quad(m);
    // The flag is taken away after the quad is built and before its first draw. With lighting
    // switched off as well, no source of colour is left, and that case is decided before the
    // effect is looked at.
    a->geometry->format &= ~uint32_t(gpGEOMPRELIT);
    GxD9RenderStatePut(D3DRS_LIGHTING, FALSE);
    const auto& draws = Draw(a);
    ASSERT_EQ(draws.size(), 1u);
    const ksd3d::DrawRecord& d = draws[0];
    EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0xFF000000u);
    // Colour and alpha both take the second argument, the constant factor, so the result is opaque
    // black and neither the texture nor the bump shader is bound.
    EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_SELECTARG2));
    EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG2], DWORD(D3DTA_TFACTOR));
    EXPECT_EQ(d.stageStates[0][D3DTSS_ALPHAARG2], DWORD(D3DTA_TFACTOR));
    EXPECT_EQ(d.textures[0], nullptr);
    EXPECT_EQ(d.pixelShader, nullptr);
}

TEST_F(MatFXEdgeCases, EnvironmentCoefficientDecidesPlainOrFullStrength) {
    Start(SoftwareVertices());
    GxTexture* env = Flat("shine", 0xFFC0C0C0);
    struct Row {
        float coefficient;
        size_t draws;
        DWORD stage0;
    };
    // 0: plain. 1: shininess 255, no multiply-add: one pass with an added
    // stage (validated once). 0.5: two passes without multiply-add.
    for (const Row& r : {Row{0.0f, 1, D3DTOP_MODULATE}, Row{1.0f, 1, D3DTOP_MODULATE}, Row{0.5f, 2, D3DTOP_MODULATE}}) {
        // Each row has its own material and quad, so no draw reuses what an earlier coefficient
        // prepared.
        GpMtl* m = Material(Flat("base", 0xFF806040), gpMATFXENV);
        GpMatFXMaterialSetEnvTexture(m, env);
        GpMatFXMaterialSetEnvCoefficient(m, r.coefficient);
        const auto& draws = Draw(Quad(m));
        ASSERT_EQ(draws.size(), r.draws) << r.coefficient;
        EXPECT_EQ(draws[0].stageStates[0][D3DTSS_COLOROP], r.stage0);
        if (r.coefficient == 1.0f) {
            EXPECT_EQ(draws[0].stageStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_ADD));
            // The plain row before this one asked for no validation, so the single call belongs to
            // this draw. The answer is kept, as the flag after the loop shows.
            EXPECT_EQ(ksd3d::CallCount(device, "ValidateDevice"), 1u);
        }
        if (r.coefficient == 0.0f) {
            EXPECT_EQ(draws[0].textures[1], nullptr);
        }
    }
    EXPECT_TRUE(GpMatFXCapsGet()->envAddValidated);
    // An environment texture with alpha and no pixel shaders takes two passes.
    GpMtl* m = Material(Flat("base2", 0xFF806040), gpMATFXENV);
    GpMatFXMaterialSetEnvTexture(m, Flat("alphashine", 0x80C0C0C0, true));
    GpMatFXMaterialSetEnvCoefficient(m, 1.0f);
    // An opaque texture at the same full strength went down in one draw above, so the second draw
    // here comes from the alpha alone.
    EXPECT_EQ(Draw(Quad(m)).size(), 2u);
}

TEST_F(MatFXEdgeCases, AFailedValidationMakesModulate2xTwoPassForGood) {
    Start(HardwareVs11Ps11());
    // The fault holds for one call. If the second mesh were validated anew, the device would
    // accept it and the mesh would take one draw, so two draws for both meshes show that the
    // refusal is remembered.
    ksd3d::FailNext(ksd3d::Fault::ValidateDevice, D3DERR_UNSUPPORTEDCOLOROPERATION);
    for (int i = 0; i < 2; ++i) {
        GpMtl* m = Material(Flat(i ? "b1" : "b0", 0xFF806040), gpMATFXDUAL);
        GpMatFXMaterialSetDualTexture(m, Flat(i ? "d1" : "d0", 0xFF808080));
        // Destination colour with source colour gives s * d + d * s = 2 * s * d, which is what
        // modulate 2x computes in a single stage. That is why this blend pair is the one that can
        // be folded into one draw.
        GpMatFXMaterialAssignDualBlend(m, 9, 3);
        const auto& draws = Draw(Quad(m));
        ASSERT_EQ(draws.size(), 2u) << "mesh " << i;
        EXPECT_EQ(draws[0].stageStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE));
        EXPECT_EQ(draws[1].renderStates[D3DRS_SRCBLEND], 9u);
        EXPECT_EQ(draws[1].renderStates[D3DRS_DESTBLEND], 3u);
        EXPECT_EQ(draws[1].renderStates[D3DRS_ALPHATESTENABLE], 0u);
    }
    EXPECT_EQ(ksd3d::CallCount(device, "ValidateDevice"), 1u) << "validated once";
    EXPECT_FALSE(GpMatFXCapsGet()->modulate2x);
}

TEST_F(MatFXEdgeCases, DualAlphaBlendWithTwoStagesTakesTwoPassesAndModulate2xOneWhenValid) {
    Start(NoPixelShaders());
    GpMtl* m = Material(Flat("base", 0xFF806040), gpMATFXDUAL);
    GpMatFXMaterialSetDualTexture(m, Flat("decal", 0xFF808080));
    EXPECT_EQ(Draw(Quad(m)).size(), 2u);
    GpMatFXMaterialAssignDualBlend(m, 9, 3);
    // The last atomic on the list is the quad just drawn, so nothing but the blend pair has
    // changed between two draws and one.
    const auto& draws = Draw(atomics.back());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].stageStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE2X));
    EXPECT_EQ(ksd3d::CallCount(device, "ValidateDevice"), 1u);
}

// The six programs on the device: each drawn over a few pixels with 1 x 1
// textures on stages 0-2, a diffuse colour and c0 = 0.5, and the colour
// compared with its formula worked out from the same numbers (chosen so
// that no step leaves 0..1).
TEST_F(MatFXEdgeCases, TheSixPixelShadersComputeTheirFormulas) {
    Start(Vs20());
    IDirect3DDevice9* d = device;
    const uint32_t texels[3] = {0x40C08020u, 0xA03090F0u, 0x60FF4080u};
    const uint32_t diffuse = 0xE0B07050u;
    IDirect3DTexture9* tex[3] = {};
    for (int i = 0; i < 3; ++i) {
        // With one texel per texture it does not matter where the coordinates fall or how the
        // sampler filters: a stage returns exactly its texel.
        ASSERT_EQ(d->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex[i], nullptr), D3D_OK);
        D3DLOCKED_RECT r;
        ASSERT_EQ(tex[i]->LockRect(0, &r, nullptr, 0), D3D_OK);
        std::memcpy(r.pBits, &texels[i], 4);
        tex[i]->UnlockRect(0);
        d->SetTexture(DWORD(i), tex[i]);
    }
    struct C {
        float r, g, b, a;
    };
    auto unpack = [](uint32_t c) {
        // The words are alpha, red, green, blue from the top byte down, scaled to 0..1. For
        // 0x40C08020 that gives alpha 64/255 = 0.251 and red 192/255 = 0.753.
        return C{float(c >> 16 & 255) / 255, float(c >> 8 & 255) / 255, float(c & 255) / 255, float(c >> 24) / 255};
    };
    const C t0 = unpack(texels[0]), t1 = unpack(texels[1]), t2 = unpack(texels[2]), v = unpack(diffuse);
    const float k = 0.5f;
    // Per channel: the colour channel x of t0, t1, t2, v.
    auto rgb = [&](int ch, const C& c) { return ch == 0 ? c.r : ch == 1 ? c.g : c.b; };
    // For red: 0.753 * 0.749 * 0.690 + 0.188 * 0.627 * 0.690 = 0.389 + 0.082 = 0.471, about 120 of
    // 255. The last three formulas add the environment to this sum.
    auto ps0 = [&](int ch) { return rgb(ch, t0) * (1 - t0.a) * rgb(ch, v) + rgb(ch, t1) * t1.a * rgb(ch, v); };
    // The two alphas add up to 0.878, and times the diffuse alpha of 0.878 this is 0.772. The sum
    // stays below 1, so clamping in the shader would not show.
    const float ra = (t0.a + t1.a) * v.a;  // PS4/PS5: the alpha of r
    // The order has to match the shader indices, since the loop below pairs formula i with shader
    // i. The last three differ just in what scales the environment: its own alpha, its alpha times
    // the alpha of the bump sum, or that sum's alpha alone.
    std::function<float(int)> formulas[6] = {
        ps0,
        [&](int ch) { return rgb(ch, t0) * rgb(ch, v) + rgb(ch, t1) * t1.a * k; },
        [&](int ch) { return rgb(ch, t0) * t0.a * k + rgb(ch, v); },
        [&](int ch) { return ps0(ch) + rgb(ch, t2) * t2.a * k; },
        [&](int ch) { return ps0(ch) + rgb(ch, t2) * t2.a * ra * k; },
        [&](int ch) { return ps0(ch) + rgb(ch, t2) * ra * k; },
    };
    // The fields must keep the order the vertex format below prescribes: transformed position with
    // rhw, diffuse colour, then three pairs of coordinates, 16 + 4 + 24 = 44 bytes.
    struct V {
        float x, y, z, rhw;
        DWORD colour;
        float uv[6];
    };
    const V quad[4] = {{0, 0, 0.5f, 1, diffuse, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
                       {16, 0, 0.5f, 1, diffuse, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
                       {0, 16, 0.5f, 1, diffuse, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
                       {16, 16, 0.5f, 1, diffuse, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}}};
    const float c0[4] = {k, k, k, k};
    d->SetPixelShaderConstantF(0, c0, 1);
    d->SetVertexShader(nullptr);
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX3);
    for (D3DRENDERSTATETYPE s :
         {D3DRS_ZENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE, D3DRS_FOGENABLE, D3DRS_LIGHTING})
        d->SetRenderState(s, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (int i = 0; i < gpMATFXPIXELSHADERCOUNT; ++i) {
        ASSERT_NE(GpMatFXPixelShaderGet(i), nullptr);
        d->SetPixelShader(GpMatFXPixelShaderGet(i));
        // Clearing before each program means that a draw which fails to land reads as black and
        // not as the colour of the program before.
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        d->BeginScene();
        ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        d->EndScene();
        ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ksd3d::Image shown;
        ASSERT_TRUE(ksd3d::LastPresented(d, &shown));
        // The pixel lies inside the 16 x 16 square and off the diagonal between its two triangles.
        const D3DCOLOR got = shown.At(4, 4);
        for (int ch = 0; ch < 3; ++ch) {
            const float want = formulas[i](ch);
            ASSERT_LE(want, 1.0f) << "PS" << i << " channel " << ch << " stays inside 0..1";
            // The shift is 16, 8 and 0 for red, green and blue. A tolerance of 3 steps leaves room
            // for rounding of the texels, of the arithmetic and of the target.
            EXPECT_NEAR(float(got >> (16 - 8 * ch) & 255), want * 255, 3.0f) << "PS" << i << " channel " << ch;
        }
    }
    d->SetPixelShader(nullptr);
    for (int i = 0; i < 3; ++i) {
        // Textures are taken off their stages before the test gives up its references, so the
        // device is left without a binding to them.
        d->SetTexture(DWORD(i), nullptr);
        tex[i]->Release();
    }
}

// World sectors: enabled sectors take the sector pipeline, ask for tangents
// for a bump material when pixel shaders draw it, draw the bump pass, and
// keep their flag through the world's chunk.
TEST_F(MatFXEdgeCases, SectorsDrawTheirEffectsAndKeepTheirFlag) {
    Start(HardwareVs11Ps11());
    std::vector<GxV3d> pos;
    std::vector<GpGeomTriangle> tris;
    world_test::Grid(4, 4, 2.0f, pos, tris, 0);
    std::vector<GpTexCoords> uv;
    for (const GxV3d& p : pos) uv.push_back({p.x * 0.25f, p.z * 0.25f});
    std::vector<GxRGBA> prelit(pos.size(), GxRGBA{255, 255, 255, 255});
    GpMtlArray mats;
    GpMtlArrayInit(&mats);
    GpMtl* m = GpMtlNew();
    GpMtlArrayAppend(&mats, m);
    // The array has its own reference by now. It is dropped after the description has been
    // written, which is why the array is cleared there and not here.
    GpMtlDispose(m);
    GpWorldDesc desc = {pos.data(),  int32_t(pos.size()),  uv.data(), prelit.data(),
                        tris.data(), int32_t(tris.size()), &mats,     gpGEOMNORMALS | gpGEOMPRELIT | gpGEOMTEXTURED,
                        32};
    world_test::Bytes bytes = world_test::Written([&](GxStream* st) { return GpWorldDescStreamSave(&desc, st) != 0; });
    GpMtlArrayClear(&mats);
    GpWorld* world = world_test::ReadWorld(bytes);
    ASSERT_NE(world, nullptr);
    // The world was read from bytes and has materials of its own, so the effect goes on this one
    // and not on the material used for the description.
    GpMtl* ground = GpMtlArrayGet(&world->materials, 0);
    GpMtlSetTexture(ground, Flat("ground", 0xFF806040));
    ASSERT_EQ(GpMatFXMaterialChooseEffects(ground, gpMATFXBUMP), ground);
    ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(ground, Flat("map", 0xFF808080)), ground);
    std::vector<GpWorldLeaf*> sectors = world_test::Leaves(world);
    ASSERT_FALSE(sectors.empty());
    for (GpWorldLeaf* l : sectors) {
        EXPECT_EQ(GpMatFXSectorEnable(l), l);
        EXPECT_EQ(l->pipeline, GpMatFXSectorPipe());
    }
    // The sectors are drawn straight through their pipeline, with no world render around them, so
    // the current world is set by hand. It is cleared again before another world is read and this
    // one is disposed.
    GxEngineInstance->currentWorld = world;
    size_t drawn = 0;
    for (GpWorldLeaf* l : sectors) {
        // A leaf without meshes has nothing to draw and is passed over. The count after the loop
        // makes sure that the checks inside have run at least once.
        if (!l->meshList || l->meshList->meshCount == 0) continue;
        ksd3d::ClearDraws(device);
        ASSERT_TRUE(GxRenderPipeRun(l->pipeline, l, GX_TRUE));
        EXPECT_NE(GpD9SectorFlagsGet(l) & gpD9INSTANCETANGENTS, 0u);
        for (const ksd3d::DrawRecord& d : ksd3d::Draws(device)) {
            EXPECT_EQ(d.fvf, DWORD(0x252));
            EXPECT_EQ(d.pixelShader, GpMatFXPixelShaderGet(0));
            ++drawn;
        }
    }
    EXPECT_GT(drawn, 0u);
    // Written and read back, every sector is enabled again.
    world_test::Bytes again = world_test::WriteWorld(world);
    GxEngineInstance->currentWorld = nullptr;
    GpWorld* back = world_test::ReadWorld(again);
    ASSERT_NE(back, nullptr);
    std::vector<GpWorldLeaf*> backSectors = world_test::Leaves(back);
    ASSERT_EQ(backSectors.size(), sectors.size());
    for (GpWorldLeaf* l : backSectors) {
        EXPECT_TRUE(GpMatFXSectorEnabled(l));
        EXPECT_EQ(l->pipeline, GpMatFXSectorPipe());
    }
    EXPECT_EQ(GpMatFXMaterialEffectType(GpMtlArrayGet(&back->materials, 0)), gpMATFXBUMP);
    GpWorldDispose(back);
    GpWorldDispose(world);
}

// Bump vertices without tangents: every vertex's second coordinates are its
// own shifted by the basis of the first triangle that uses it, towards the
// light point: a frame without a light is a point at its position; with a
// directional light the point is the frame's negated at axis.
TEST_F(MatFXEdgeCases, BumpVerticesShiftTowardsTheLight) {
    Start(NoPixelShaders());
    GpMtl* m = Material(Flat("base", 0xFF806040), gpMATFXBUMP);
    ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(m, Flat("map", 0xFF808080)), m);
    GpMatFXMaterialSetBumpiness(m, 2.0f);
    GxFrame* light = GxFrameCreate();
    frames.push_back(light);
    const GxV3d place = {0.5f, 0.75f, -2};
    GxFrameTranslate(light, &place, gxCOMBINEREPLACE);
    GpMatFXMaterialSetBumpFrame(m, light);
    GpAtomic* a = Quad(m);
    // That is 0.25 * -2 = -0.5. The formula below subtracts a product with k, so a positive
    // bumpiness moves the coordinates towards the light.
    const float k = 0.25f * -2.0f;  // texel scale of the 4-texel bump texture times the stored bumpiness
    struct V3 {
        float x, y, z;
    };
    auto sub = [](V3 p, V3 q) { return V3{p.x - q.x, p.y - q.y, p.z - q.z}; };
    auto dot = [](V3 p, V3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; };
    auto unit = [&](V3 p) {
        const float l = std::sqrt(dot(p, p));
        // A vector without length stays zero, so a degenerate triangle gives no direction and thus
        // no expected shift, instead of a division by zero.
        return l > 0 ? V3{p.x / l, p.y / l, p.z / l} : V3{0, 0, 0};
    };
    auto cross = [](V3 p, V3 q) { return V3{p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x}; };
    auto check = [&](V3 P, const char* what) {
        const auto& draws = Draw(a);
        ASSERT_EQ(draws.size(), 2u) << what;
        const ksd3d::DrawRecord& d = draws[0];
        ASSERT_EQ(d.streams[0].stride, 44u);
        // The 44 bytes are read as 11 floats: position 0 to 2, normal 3 to 5, colour 6, own
        // coordinates 7 and 8, shifted coordinates 9 and 10.
        auto vertex = [&](uint32_t i, float* out) { std::memcpy(out, &d.streams[0].bytes[size_t(i) * 44], 44); };
        std::vector<bool> done(d.vertexCount, false);
        int shifted = 0;
        for (size_t j = 0; j < d.indices.size(); ++j) {
            const uint32_t vi = d.indices[j];
            // The basis comes from the first triangle that uses a vertex, so later uses are
            // skipped. Checking them would compare the shared corners with the basis of the wrong
            // triangle.
            if (done[vi]) continue;
            done[vi] = true;
            // The start of the triangle, from which the other two corners follow in cyclic order.
            // For j = 4 it is 3, the next corner is 3 + 5 % 3 = 5 and the one after it 3 + 6 % 3 =
            // 3.
            const size_t first = 3 * (j / 3);
            float v0[11], v1[11], v2[11];
            vertex(vi, v0);
            vertex(d.indices[first + (j + 1) % 3], v1);
            vertex(d.indices[first + (j + 2) % 3], v2);
            const V3 p0 = {v0[0], v0[1], v0[2]}, p1 = {v1[0], v1[1], v1[2]}, p2 = {v2[0], v2[1], v2[2]};
            const V3 n = {v0[3], v0[4], v0[5]};
            const float q0 = v0[8], q1 = v1[8], q2 = v2[8];
            const V3 e1 = sub(p1, p0), e2 = sub(p2, p0);
            // Weighing the edges by each other's change in v cancels that change, so A is the
            // direction along which v stays constant. For corner 0 of triangle 0, 1, 2 the changes
            // are 0 and 1, which leaves the first edge: A = (1, 0, 0), the direction of u.
            const V3 A = unit({(q2 - q0) * e1.x - (q1 - q0) * e2.x, (q2 - q0) * e1.y - (q1 - q0) * e2.y,
                               (q2 - q0) * e1.z - (q1 - q0) * e2.z});
            const V3 L = unit(sub(P, p0));
            // At corner 0 with the light point (0.5, 0.75, -2), L is about (0.228, 0.342, -0.912).
            // With A = (1, 0, 0), u moves from 0 to 0.228 * 0.5 = 0.114, and v to 0.342 * 0.5 =
            // 0.171.
            EXPECT_NEAR(v0[9], v0[7] - dot(A, L) * k, 1e-4) << what << " vertex " << vi;
            EXPECT_NEAR(v0[10], v0[8] - dot(cross(A, n), L) * k, 1e-4) << what << " vertex " << vi;
            // Counts the vertices that really moved. If expected and actual shifts were all zero
            // the comparisons above would still agree, and this count would expose it.
            shifted += std::fabs(v0[9] - v0[7]) + std::fabs(v0[10] - v0[8]) > 1e-3f;
            uint32_t colour;
            // The colour is four bytes in a float's place. Its bits are copied out, because white
            // would read as not-a-number and could not be compared as a float.
            std::memcpy(&colour, &v0[6], 4);
            EXPECT_EQ(colour, 0xFFFFFFFFu) << "the pre-lit colour";
        }
        EXPECT_GT(shifted, 0) << what;
    };
    check({0.5f, 0.75f, -2}, "point at the frame");
    // A directional light on the frame: the frame's at axis (0, 0, 1) negated.
    GpLamp* lamp = GpLampNew(gpLAMPDIRECTIONAL);
    GpLampSetFrame(lamp, light);
    // The same quad is drawn again after the lamp was put on its frame, so the vertices must
    // follow the change. The negated axis is used as a point as well: L still runs from the vertex
    // to it.
    check({0, 0, -1}, "directional light");
    // The lamp lets go of the frame before it is disposed; the frame itself is on the list and is
    // released in TearDown.
    GpLampSetFrame(lamp, nullptr);
    GpLampDispose(lamp);
}

// The stand-in's validation follows the caps: stages past the blend stages
// or operations the device lacks are refused.
TEST(StandInValidate, AnswersFromTheStageCascadeAndCaps) {
    // The configuration is shared by the whole test program, so it is reset before the caps are
    // changed and again at the end. The caps must be in place before the device is created.
    ksd3d::ResetAll();
    D3DCAPS9 caps = ksd3d::DefaultCaps();
    caps.MaxTextureBlendStages = 2;
    caps.TextureOpCaps &= ~DWORD(D3DTEXOPCAPS_MODULATE2X);
    ksd3d::CurrentConfig().adapters[0].caps = caps;
    HWND window = ks_test::MakeGraphicsWindow(64, 64);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
    // Starting from 7 shows that the call really writes its answer of 1.
    DWORD passes = 7;
    // Nothing has been set yet: Direct3D starts with stage 0 modulating and stage 1 disabled,
    // which any of these caps can do.
    EXPECT_EQ(dev->ValidateDevice(&passes), D3D_OK);
    EXPECT_EQ(passes, 1u);
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    EXPECT_EQ(dev->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
    // Stage 1 gets an operation the device has, so that the next refusal comes from the third
    // active stage alone: the caps allow two.
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
    EXPECT_EQ(dev->ValidateDevice(&passes), D3DERR_TOOMANYOPERATIONS);
    dev->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    ksd3d::FailNext(ksd3d::Fault::ValidateDevice, E_FAIL);
    EXPECT_EQ(dev->ValidateDevice(&passes), E_FAIL);
    // The injected fault is used up by one call, which the test of the failed validation above
    // depends on.
    EXPECT_EQ(dev->ValidateDevice(&passes), D3D_OK);
    dev->Release();
    d3d->Release();
    DestroyWindow(window);
    ksd3d::ResetAll();
}

// ---- vertex-shader forms (the skin's material-effects pipeline) ----

class MatFXShaderPasses : public MatFXDevice {
protected:
    // Vertex shaders are needed for these forms, and pixel shaders for the bump form to take a
    // single draw.
    void SetUp() override { Start(HardwareVs11Ps11()); }

    // The quad's instance block (made by one draw) and its mesh.
    GpD9MeshInstance* Mesh(GpAtomic* a) {
        // The instance block does not exist until the geometry has been drawn, hence a draw whose
        // records are of no interest. The header goes into h, which ShaderDraw uses too, so Mesh
        // has to be called for a quad before its mesh is drawn, and again when the test moves on
        // to another quad.
        Draw(a);
        h = GpD9InstanceOf(a->geometry->resEntry);
        // As the skin node does before its meshes: the object's world matrix for the shader constants.
        GpD9ShaderWorldSet(GxFrameGetLTM(GpAtomicGetFrame(a)));
        return &GpD9InstanceMeshes(h)[0];
    }
    // A pre-lit, one-coordinate-set descriptor without lights.
    static GpD9ShaderDesc Desc(int sets) {
        GpD9ShaderDesc d{};
        // The number of coordinate sets sits in the upper four bits, so one set is 0x10.
        d.spotsTex = uint8_t(sets << 4);
        d.vertex = gpD9SHADERPRELIT | gpD9SHADERNORMALS;
        return d;
    }
    static GpD9ShaderDesc Code(GpD9ShaderDesc d, int code) {
        // The effect code sits above the two fog bits, which are kept. With fog 1, code 2 gives 1
        // | 8 = 9.
        d.fogEffect = uint8_t((d.fogEffect & 3) | code << 2);
        return d;
    }
    // Finds the mesh's shader as the skin node does and draws the mesh.
    const std::vector<ksd3d::DrawRecord>& ShaderDraw(GpD9MeshInstance* m, GpD9ShaderDesc d) {
        // The search also fills the slots, which tell the draw where the shader expects its
        // constants; the two belong together. The mesh gives the shader back after the draw, so
        // the block keeps no trace of it.
        m->vertexShader = GpMatFXShaderFind(m->material, d, &slots);
        EXPECT_NE(m->vertexShader, nullptr);
        ksd3d::ClearDraws(device);
        GpMatFXShaderMeshDraw(h, m, d, &slots);
        m->vertexShader = nullptr;
        return ksd3d::Draws(device);
    }
    // Asks the library for a shader by its descriptor alone. The tests compare pointers, which
    // works because the same descriptor yields the same shader object.
    IDirect3DVertexShader9* Find(GpD9ShaderDesc d) {
        GpD9ShaderSlots s;
        IDirect3DVertexShader9* shader = GpD9ShaderFind(d, &s);
        EXPECT_NE(shader, nullptr) << "descriptor code " << (d.fogEffect >> 2);
        return shader;
    }

    GpD9InstanceHeader* h = nullptr;
    // Filled by the last ShaderDraw. The UV transform test reads from it where the effect's
    // constants begin.
    GpD9ShaderSlots slots{};
};

TEST_F(MatFXShaderPasses, ShaderFindAddsTheEffectCodeKeepingTheFogBits) {
    GxTexture* env = Flat("shine", 0xFFC0C0C0);
    struct Row {
        int32_t type;
        bool env;
        int sets;
        int code;
    };
    // The code follows from what can be drawn, not from the type alone: bump needs a coordinate
    // set and the environment a texture. Bump with environment is 3 with both, falls to 2 without
    // a set and to 1 without the texture. The dual type stays at 0 here, since its code 5 is
    // chosen later, by the draw.
    const Row rows[] = {
        {gpMATFXNONE, false, 1, 0},        {gpMATFXBUMP, false, 1, 1},    {gpMATFXBUMP, false, 0, 0},
        {gpMATFXENV, true, 1, 2},          {gpMATFXENV, false, 1, 0},     {gpMATFXBUMPENV, true, 1, 3},
        {gpMATFXBUMPENV, true, 0, 2},      {gpMATFXBUMPENV, false, 1, 1}, {gpMATFXDUAL, false, 1, 0},
        {gpMATFXUVTRANSFORM, false, 1, 6}, {gpMATFXUVDUAL, false, 2, 6},
    };
    for (const Row& r : rows) {
        GpMtl* m = Material(nullptr, r.type);
        if (r.env) GpMatFXMaterialSetEnvTexture(m, env);
        GpD9ShaderDesc d = Desc(r.sets);
        // The value is 1 | 36 = 37. For an environment material it must become 1 | 2 << 2 = 9; if
        // the new code were merely or-ed in, bits of the old one would remain.
        d.fogEffect = 1 | 9 << 2;  // linear fog, and a stale code that must go
        GpD9ShaderSlots s;
        IDirect3DVertexShader9* found = GpMatFXShaderFind(m, d, &s);
        ASSERT_NE(found, nullptr) << "type " << r.type;
        EXPECT_EQ(found, Find(Code(d, r.code)))
            << "type " << r.type << " env " << r.env << " sets " << r.sets << " -> code " << r.code;
    }
}

TEST_F(MatFXShaderPasses, UVTransformGoesUpAsConstantsNotAsAStageTransform) {
    GpMtl* m = Material(Flat("base", 0xFF806040), gpMATFXUVTRANSFORM);
    GxMatrix uv;
    std::memset(&uv, 0, sizeof uv);
    uv.right = {0.5f, 0.25f, 0};
    uv.up = {-0.25f, 2, 0};
    uv.pos = {0.125f, 0.75f, 0};
    GpMatFXMaterialStoreUVTransforms(m, &uv, nullptr);
    GpD9MeshInstance* mesh = Mesh(Quad(m));
    const auto& draws = ShaderDraw(mesh, Desc(1));
    ASSERT_EQ(draws.size(), 1u);
    const ksd3d::DrawRecord& d = draws[0];
    EXPECT_EQ(d.stageStates[0][D3DTSS_TEXTURETRANSFORMFLAGS], DWORD(D3DTTFF_DISABLE));
    ASSERT_NE(slots.effect, gpD9SHADERNOSLOT);
    // The effect takes two registers of four floats, so the recorded constants must reach to the
    // end of the second one before they are indexed.
    ASSERT_GE(d.vertexConstants.size(), size_t(slots.effect + 2) * 4);
    // The two rows map (u, v, 0, 1) as the fixed-function UV transform does.
    const float u = 0.3f, v = 0.7f;
    const float* row = &d.vertexConstants[size_t(slots.effect) * 4];
    // The third entry is left out because the third coordinate is 0, and the fourth is the shift.
    // With u = 0.3 and v = 0.7 the rows give 0.15 - 0.175 + 0.125 = 0.1 and 0.075 + 1.4 + 0.75 =
    // 2.225.
    EXPECT_NEAR(row[0] * u + row[1] * v + row[3], u * 0.5f + v * -0.25f + 0.125f, 1e-6);
    EXPECT_NEAR(row[4] * u + row[5] * v + row[7], u * 0.25f + v * 2 + 0.75f, 1e-6);
}

TEST_F(MatFXShaderPasses, EnvironmentDualAndBumpFormsByTheirTables) {
    GxTexture* base = Flat("base", 0xFF806040);
    GxTexture* env = Flat("shine", 0xFFC0C0C0);
    // Environment at coefficient 0: drawn plainly.
    GpMtl* e0 = Material(base, gpMATFXENV);
    GpMatFXMaterialSetEnvTexture(e0, env);
    GpD9MeshInstance* mesh = Mesh(Quad(e0));
    // Declared with auto, this is a copy, so it can be assigned again below and does not change
    // when the records are cleared.
    auto draws = ShaderDraw(mesh, Desc(1));
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].textures[1], nullptr);
    // At 0.5, opaque everything: one pass, multiply-add on stage 1, no coordinate generation.
    GpMatFXMaterialSetEnvCoefficient(e0, 0.5f);
    draws = ShaderDraw(mesh, Desc(1));
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].stageStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_MULTIPLYADD));
    EXPECT_EQ(draws[0].stageStates[1][D3DTSS_COLORARG0], DWORD(D3DTA_CURRENT));
    EXPECT_EQ(draws[0].renderStates[D3DRS_TEXTUREFACTOR], 0x80808080u);
    // The stage takes the second coordinate set just as the shader puts it out. The fixed-function
    // form has to generate the coordinates from the normals at this point and transform them.
    EXPECT_EQ(draws[0].stageStates[1][D3DTSS_TEXCOORDINDEX], 1u);
    EXPECT_EQ(draws[0].stageStates[1][D3DTSS_TEXTURETRANSFORMFLAGS], DWORD(D3DTTFF_DISABLE));
    EXPECT_EQ(draws[0].vertexShader, Find(Code(Desc(1), 2)));
    // A translucent material: two passes, the second through the code-2 shader without coordinate sets.
    e0->colour.alpha = 128;
    draws = ShaderDraw(mesh, Desc(1));
    ASSERT_EQ(draws.size(), 2u);
    // The second draw shows the environment alone and needs no base coordinates, so it uses a
    // descriptor with zero sets, a different shader from that of the first.
    EXPECT_EQ(draws[1].vertexShader, Find(Code(Desc(0), 2)));
    EXPECT_EQ(draws[1].renderStates[D3DRS_SRCBLEND], 5u);
    EXPECT_EQ(draws[1].renderStates[D3DRS_DESTBLEND], 2u);
    EXPECT_EQ(draws[1].renderStates[D3DRS_LIGHTING], 0u);
    e0->colour.alpha = 255;

    // A dual texture with one coordinate set: one pass through the code-5 shader.
    GpMtl* d4 = Material(base, gpMATFXDUAL);
    GpMatFXMaterialSetDualTexture(d4, Flat("decal", 0x80FF0000, true));
    mesh = Mesh(Quad(d4));
    draws = ShaderDraw(mesh, Desc(1));
    ASSERT_EQ(draws.size(), 1u);
    // The code-5 shader replaces the plain one that the search returned, so that the decal on
    // stage 1 has coordinates although the geometry brings a single set.
    EXPECT_EQ(draws[0].vertexShader, Find(Code(Desc(1), 5)));
    EXPECT_EQ(draws[0].stageStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_BLENDTEXTUREALPHA));
    // Type 6 always takes two passes, the second through the code-6 shader (one set).
    GpMtl* d6 = Material(base, gpMATFXUVDUAL);
    GpMatFXMaterialSetDualTexture(d6, Flat("decal2", 0x80FF0000, true));
    mesh = Mesh(Quad(d6));
    draws = ShaderDraw(mesh, Desc(1));
    ASSERT_EQ(draws.size(), 2u);
    // The decal is drawn by itself here, through the shader that applies a UV transform, and
    // blended with the slot's starting pair of source alpha and inverse source alpha.
    EXPECT_EQ(draws[1].vertexShader, Find(Code(Desc(1), 6)));
    EXPECT_EQ(draws[1].renderStates[D3DRS_SRCBLEND], 5u);
    EXPECT_EQ(draws[1].renderStates[D3DRS_DESTBLEND], 6u);

    // Bump: the bump texture on stages 0 and 1 and PS0, one draw, no bump vertices.
    GpMtl* b = Material(base, gpMATFXBUMP);
    ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(b, Flat("map", 0xFF808080)), b);
    mesh = Mesh(Quad(b));
    draws = ShaderDraw(mesh, Desc(1));
    ASSERT_EQ(draws.size(), 1u);
    const GxRaster* bump = GpMatFXMaterialSlot(b, gpMATFXSLOTBUMP)->bump.bumpTexture->raster;
    EXPECT_EQ(draws[0].textures[0], GxD9RasterExtGet(bump)->object);
    EXPECT_EQ(draws[0].textures[1], GxD9RasterExtGet(bump)->object);
    EXPECT_EQ(draws[0].pixelShader, GpMatFXPixelShaderGet(0));
    // The fixed-function form builds 44-byte vertices on the processor for the shift. Here the
    // vertex shader works the shift out, so the draw keeps the instance block's vertices and has
    // no format code.
    EXPECT_EQ(draws[0].fvf, 0u) << "the block's own vertices";
    EXPECT_EQ(draws[0].vertexShader, Find(Code(Desc(1), 1)));
}

}  // namespace
