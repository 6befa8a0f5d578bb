// Material effects drawn on the stand-in device and read back as pictures:
// an environment-mapped crate and a bump-mapped crate (with pixel shaders,
// and in two blended passes on a device without them), each checked at
// pixels worked out by hand and compared with a committed reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <filesystem>

#include "../core/gx_core_support.h"
#include "graphics/gpmatfx.h"
#include "graphics/gtimageformats.h"
#include "graphics/gxstream.h"
#include "plugins/matfx/gpmatfxd9.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxd3d9state.h"
#include "../d3d9/d9_scene_fixture.h"
#include "support/graphics_fixture.h"
#include "support/picture.h"
#include "support/sample_data.h"

namespace {

constexpr int kWidth = 160, kHeight = 120;
constexpr GxRGBA kSky = {40, 40, 60, 255};

// Crate planks: two browns in 8-texel boards with a dark rim.
uint32_t Crate(int x, int y) {
    if (x == 0 || y == 0 || x == 31 || y == 31) return 0xFF3C2814;
    return (x / 8) % 2 ? 0xFF966432 : 0xFF785028;
}
// Raised squares between grooves every 8 texels.
uint32_t Heights(int x, int y) { return (x % 8 == 0 || y % 8 == 0) ? 0xFF000000 : 0xFFFFFFFF; }
// The environment: red grows with u, green falls with v, a little blue.
uint32_t Surroundings(int x, int y) {
    const uint32_t r = uint32_t(x * 255 / 31), g = uint32_t(255 - y * 255 / 31);
    return 0xFF000000u | r << 16 | g << 8 | 0x40u;
}

class MatFXPictures : public d9_test::DeviceScene {
protected:
    void Start(const D3DCAPS9& caps) {
        ksd3d::Config config = ksd3d::DefaultConfig();
        config.adapters[0].caps = caps;
        ASSERT_NO_FATAL_FAILURE(OpenDevice(config, [] { ASSERT_TRUE(GpMatFXPluginAttach()); }));
        OpenTextures();
        ASSERT_NO_FATAL_FAILURE(MakeCamera());
        GxCameraSetFarClipPlane(camera, 50);
        const GxV2d viewWindow = {0.5f, 0.375f};
        GxCameraSetViewWindow(camera, &viewWindow);
        // From the crate's upper left front, looking at its centre.
        eye = {-3, 2.5f, 4.5f};
        const GxV3d target = {0, 0, 8};
        at = Unit({target.x - eye.x, target.y - eye.y, target.z - eye.z});
        right = Unit(Cross({0, 1, 0}, at));
        up = Cross(at, right);
        GxMatrix* m = GxFrameGetMatrix(frame);
        m->right = right;
        m->up = up;
        m->at = at;
        m->pos = eye;
        m->flags = gxMATRIXORTHONORMAL;
        GxFrameMarkDirty(frame);
    }
    void TearDown() override {
        if (atomic) {
            GxFrame* f = GpAtomicGetFrame(atomic);
            GpAtomicDispose(atomic);
            GxFrameDispose(f);
        }
        if (material) GpMtlDispose(material);
        if (light) GxFrameDispose(light);
        DeviceScene::TearDown();
    }

    GxTexture* Texture(const char* name, const std::function<uint32_t(int, int)>& fn) {
        GxRaster* r = GxRasterCreate(32, 32, 32, gxRASTERTYPETEXTURE | gxRASTERFORMAT888);
        uint8_t* p = GxRasterOpenPixels(r, 0, gxRASTERLOCKWRITE);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint32_t c = fn(x, y);
                std::memcpy(p + size_t(y) * size_t(r->stride) + size_t(x) * 4, &c, 4);
            }
        GxRasterClosePixels(r);
        GxTexture* t = GxTextureCreate(r);
        GxTextureRename(t, name);
        GxTextureDictInsert(texDict, t);
        return t;
    }

    // A 2-unit crate centred at (0, 0, 8): 24 pre-lit white vertices, each
    // face with its own normal and the whole texture.
    void Crate(int32_t effect) {
        material = GpMtlNew();
        GpMtlSetTexture(material, Texture("crate", ::Crate));
        ASSERT_EQ(GpMatFXMaterialChooseEffects(material, effect), material);
        GpGeom* g = GpGeomNew(24, 12, gpGEOMPOSITIONS | gpGEOMNORMALS | gpGEOMPRELIT | gpGEOMTEXTURED | 1u << 16);
        const float n[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
        for (int f = 0; f < 6; ++f) {
            const GxV3d N = {n[f][0], n[f][1], n[f][2]};
            // Two axes across the face, so that u runs along `a` and v down `b`.
            GxV3d a = std::fabs(N.y) > 0.5f ? GxV3d{1, 0, 0} : GxV3d{-N.z, 0, N.x};
            if (std::fabs(N.y) < 0.5f && a.x == 0 && a.z == 0) a = {1, 0, 0};
            const GxV3d b = std::fabs(N.y) > 0.5f ? GxV3d{0, 0, -N.y} : GxV3d{0, -1, 0};
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int k = 0; k < 4; ++k) {
                const float s = corners[k][0], t = corners[k][1];
                const int i = f * 4 + k;
                g->poses[0].positions[i] = {N.x + a.x * s + b.x * t, N.y + a.y * s + b.y * t,
                                            8 + N.z + a.z * s + b.z * t};
                g->poses[0].normals[i] = N;
                g->prelit[i] = {255, 255, 255, 255};
                g->texCoords[0][i] = {(s + 1) / 2, (t + 1) / 2};
            }
            // Wound clockwise as seen from outside.
            const GxV3d e1 = {a.x, a.y, a.z}, e2 = {b.x, b.y, b.z};
            const float cross = (e1.y * e2.z - e1.z * e2.y) * N.x + (e1.z * e2.x - e1.x * e2.z) * N.y +
                                (e1.x * e2.y - e1.y * e2.x) * N.z;
            const uint16_t q = uint16_t(f * 4);
            if (cross < 0) {
                g->triangles[2 * f] = {{q, uint16_t(q + 1), uint16_t(q + 2)}, 0};
                g->triangles[2 * f + 1] = {{q, uint16_t(q + 2), uint16_t(q + 3)}, 0};
            } else {
                g->triangles[2 * f] = {{q, uint16_t(q + 2), uint16_t(q + 1)}, 0};
                g->triangles[2 * f + 1] = {{q, uint16_t(q + 3), uint16_t(q + 2)}, 0};
            }
            GpGeomTriangleSetMtl(g, &g->triangles[2 * f], material);
            GpGeomTriangleSetMtl(g, &g->triangles[2 * f + 1], material);
        }
        GpGeomComputeSphere(g, 0);
        ASSERT_EQ(GpGeomUnlock(g), g);
        atomic = GpAtomicNew();
        GxFrame* f = GxFrameCreate();
        GpAtomicAttachFrame(atomic, f);
        GpAtomicSetGeom(atomic, g, 0);
        GpGeomDispose(g);
        GpMatFXAtomicEnable(atomic);
    }

    void Draw(bool shaders, const char* name);

    bool Frame(ksd3d::Image* shown) {
        return DrawFrame(
            kSky,
            [&] {
                GxD9RenderStatePut(D3DRS_LIGHTING, FALSE);
                GxD9RenderStatePut(D3DRS_CULLMODE, D3DCULL_NONE);
                return GxRenderPipeRun(atomic->pipeline, atomic, GX_TRUE) != nullptr;
            },
            shown);
    }

    static GxV3d Cross(GxV3d a, GxV3d b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    static float Dot(GxV3d a, GxV3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static GxV3d Unit(GxV3d a) {
        const float l = std::sqrt(Dot(a, a));
        return {a.x / l, a.y / l, a.z / l};
    }
    // The pixel a world point lands on (the camera's right shows on the picture's left).
    void Project(GxV3d p, unsigned* x, unsigned* y) const {
        const GxV3d d = {p.x - eye.x, p.y - eye.y, p.z - eye.z};
        const float cx = Dot(d, right), cy = Dot(d, up), cz = Dot(d, at);
        *x = unsigned(std::lround(kWidth / 2.0 - (cx / cz) / 0.5 * (kWidth / 2.0) - 0.5));
        *y = unsigned(std::lround(kHeight / 2.0 - (cy / cz) / 0.375 * (kHeight / 2.0) - 0.5));
    }

    GxV3d eye{}, right{}, up{}, at{};
    GxFrame* light = nullptr;
    GpMtl* material = nullptr;
    GpAtomic* atomic = nullptr;
};

bool Near(D3DCOLOR got, uint32_t want, int tolerance) {
    for (int shift : {16, 8, 0})
        if (std::abs(int(got >> shift & 255) - int(want >> shift & 255)) > tolerance) return false;
    return true;
}

std::string Hex(D3DCOLOR c) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", unsigned(c & 0xFFFFFF));
    return text;
}

void ComparesWithReference(const ksd3d::Image& shown, const std::string& name, int tolerance, double share) {
    EXPECT_TRUE(ks_test::MatchesReference("graphics/plugins/reference", name, shown.width, shown.height, shown.argb,
                                          tolerance, share));
}

// Pixels of the frame that are not the clear colour.
size_t Covered(const ksd3d::Image& shown) {
    size_t n = 0;
    for (D3DCOLOR c : shown.argb)
        n += (c & 0xFFFFFF) != (uint32_t(kSky.red) << 16 | uint32_t(kSky.green) << 8 | kSky.blue);
    return n;
}

TEST_F(MatFXPictures, EnvironmentMappedCrate) {
    Start(ksd3d::DefaultCaps());
    Crate(gpMATFXNONE);
    ksd3d::Image plain, shown;
    ASSERT_TRUE(Frame(&plain));
    ASSERT_EQ(GpMatFXMaterialChooseEffects(material, gpMATFXENV), material);
    GpMatFXMaterialSetEnvTexture(material, Texture("surroundings", Surroundings));
    GpMatFXMaterialSetEnvCoefficient(material, 0.5f);
    ASSERT_TRUE(Frame(&shown));
    ComparesWithReference(shown, "matfx_env_crate.png", 12, 0.01);
    EXPECT_GT(Covered(shown), size_t(kWidth * kHeight / 10)) << "the crate fills a good part of the frame";
    EXPECT_EQ(shown.At(0, 0) & 0xFFFFFF, 0x28283Cu) << "the clear colour around the crate";
    // At the middle of each visible face the environment adds its texel at
    // the face's camera-space normal: v = 0.5 - 0.5 n.y picks the row, and
    // green = 255 - row * 255 / 31 is added at shininess 128 (of 255). Red
    // depends on the mirror of the camera's x and is left to the picture.
    const GxV3d faces[3] = {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}};
    for (const GxV3d& n : faces) {
        unsigned x = 0, y = 0;
        Project({n.x, n.y, 8 + n.z}, &x, &y);
        ASSERT_LT(x, unsigned(kWidth));
        ASSERT_LT(y, unsigned(kHeight));
        const float v = 0.5f - 0.5f * Dot(n, up);
        const int row = std::min(31, int(v * 32));
        const int green = 255 - row * 255 / 31;
        const int added = int(shown.At(x, y) >> 8 & 255) - int(plain.At(x, y) >> 8 & 255);
        EXPECT_NEAR(added, green * 128 / 255, 9)
            << "face (" << n.x << ", " << n.y << ", " << n.z << ") at " << x << ", " << y << ": " << Hex(plain.At(x, y))
            << " -> " << Hex(shown.At(x, y));
        EXPECT_NE(plain.At(x, y) & 0xFFFFFF, 0x28283Cu) << "the face is there";
    }
}

// Bump-mapped crate lit from a frame up to the left with no light on it (a
// point at the frame's position).
void MatFXPictures::Draw(bool shaders, const char* name) {
    D3DCAPS9 caps = ksd3d::DefaultCaps();
    if (!shaders) caps.PixelShaderVersion = 0;
    Start(caps);
    Crate(gpMATFXBUMP);
    ASSERT_EQ(GpMatFXMaterialAssignBumpTexture(material, Texture("heights", Heights)), material);
    GpMatFXMaterialSetBumpiness(material, 1.0f);
    light = GxFrameCreate();
    const GxV3d place = {-6, 6, 2};
    GxFrameTranslate(light, &place, gxCOMBINEREPLACE);
    GpMatFXMaterialSetBumpFrame(material, light);
    ksd3d::Image shown;
    ksd3d::ClearDraws(Device());
    ASSERT_TRUE(Frame(&shown));
    // The two ways draw the crate differently: one pass through a pixel
    // shader, or two blended fixed-function passes; the picture is the same.
    const auto& draws = ksd3d::Draws(Device());
    ASSERT_EQ(draws.size(), shaders ? 1u : 2u);
    for (const ksd3d::DrawRecord& d : draws) EXPECT_EQ(d.pixelShader != nullptr, shaders);
    ks_test::WritePng(ks_test::ArtifactPath(std::string("matfx_bump_crate_") + name + ".png"), shown.width,
                      shown.height, shown.argb);
    ComparesWithReference(shown, "matfx_bump_crate.png", 12, 0.01);
    EXPECT_GT(Covered(shown), size_t(kWidth * kHeight / 10));
    // Inside a raised square the heights at both coordinate sets are full,
    // so the colour is the plank's own: the middle of the front face's
    // square at texels 1-7 (u, v about 0.125).
    unsigned x = 0, y = 0;
    Project({-1 + 0.25f * 2 * 0.5f, 1 - 0.125f * 2, 7}, &x, &y);
    const D3DCOLOR flat = shown.At(x, y);
    EXPECT_TRUE(Near(flat, 0x966432, 10) || Near(flat, 0x785028, 10)) << Hex(flat) << " at " << x << ", " << y;
}

TEST_F(MatFXPictures, BumpMappedCrateWithPixelShaders) { Draw(true, "pixel_shader"); }

TEST_F(MatFXPictures, BumpMappedCrateInTwoPassesLooksTheSame) { Draw(false, "two_pass"); }

// The data set's effect crates (written by ksworlds, textures by ksimages)
// read through the file system: each keeps its effect and the effects
// pipeline, the bump crate's bump texture is built again from its map, and
// all four drawn side by side.
TEST_F(MatFXPictures, SampleEffectCratesReadAndDraw) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const char* files[] = {"crate_env.clump", "crate_bump.clump", "crate_dual.clump", "crate_uv.clump"};
    ASSERT_NO_FATAL_FAILURE(d9_test::RequireSampleData(
        {"models/crate_env.clump", "models/crate_bump.clump", "models/crate_dual.clump", "models/crate_uv.clump"}));
    Start(ksd3d::DefaultCaps());
    ASSERT_NO_FATAL_FAILURE(OpenSampleFilesWithTextures());
    const int32_t types[] = {gpMATFXENV, gpMATFXBUMP, gpMATFXDUAL, gpMATFXUVTRANSFORM};
    std::vector<GpClump*> clumps;
    GxMatrix shift;
    std::memset(&shift, 0, sizeof shift);
    shift.right = {1, 0, 0};
    shift.up = {0, 1, 0};
    shift.pos = {0.5f, 0.25f, 0};
    for (int i = 0; i < 4; ++i) {
        GpClump* c = d9_test::LoadChunk<GpClump>((std::string("sample:models/") + files[i]).c_str(), gxID_CLUMP,
                                                 GpClumpStreamRead);
        ASSERT_NE(c, nullptr) << files[i];
        clumps.push_back(c);
        GpAtomic* a = d9_test::LastAtomic(c);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(GpMatFXAtomicEnabled(a)) << files[i];
        EXPECT_EQ(a->pipeline, GpMatFXAtomicPipe()) << files[i];
        GpMtl* m = GpMtlArrayGet(&a->geometry->materials, 0);
        ASSERT_EQ(GpMatFXMaterialEffectType(m), types[i]) << files[i];
        ASSERT_NE(m->texture, nullptr);
        ASSERT_NE(m->texture->raster, nullptr) << "crate01 read from the textures";
        switch (types[i]) {
            case gpMATFXENV: {
                const GpMatFXEnvData& e = GpMatFXMaterialSlot(m, gpMATFXSLOTENV)->env;
                ASSERT_NE(e.texture, nullptr);
                EXPECT_STREQ(e.texture->name, "env01");
                EXPECT_FLOAT_EQ(e.coefficient, 0.5f);
                break;
            }
            case gpMATFXBUMP: {
                const GpMatFXBumpData& b = GpMatFXMaterialSlot(m, gpMATFXSLOTBUMP)->bump;
                ASSERT_NE(b.bumpMap, nullptr);
                EXPECT_STREQ(b.bumpMap->name, "bump01");
                ASSERT_NE(b.bumpTexture, nullptr) << "built again from crate01 and bump01";
                EXPECT_STREQ(b.bumpTexture->name, "cbruamtpe0011");
                EXPECT_EQ(b.bumpTexture->raster->width, 64) << "the colour texture's size";
                EXPECT_FLOAT_EQ(b.texelScale, 1.0f / 64);
                EXPECT_FLOAT_EQ(GpMatFXMaterialBumpiness(m), 1.0f);
                break;
            }
            case gpMATFXDUAL: {
                const GpMatFXDualData& d = GpMatFXMaterialSlot(m, gpMATFXSLOTDUAL)->dual;
                ASSERT_NE(d.texture, nullptr);
                EXPECT_STREQ(d.texture->name, "decal01");
                EXPECT_EQ(d.srcBlend, 5);
                EXPECT_EQ(d.destBlend, 6);
                break;
            }
            default: GpMatFXMaterialStoreUVTransforms(m, &shift, nullptr); break;
        }
        // Side by side along x, 2.2 apart, at the crate's distance.
        GxFrame* f = GpClumpGetFrame(c);
        const GxV3d place = {-3.3f + 2.2f * float(i), -0.5f, 8};
        GxFrameTranslate(f, &place, gxCOMBINEREPLACE);
    }
    // The camera straight on, a little above.
    GxMatrix* m = GxFrameGetMatrix(frame);
    eye = {0, 1.5f, 1};
    at = Unit({0, -0.2f, 1});
    right = Unit(Cross({0, 1, 0}, at));
    up = Cross(at, right);
    m->right = right;
    m->up = up;
    m->at = at;
    m->pos = eye;
    m->flags = gxMATRIXORTHONORMAL;
    GxFrameMarkDirty(frame);
    // Lit by a white ambient light of the sample level (the level itself is not drawn).
    GpWorld* world = d9_test::LoadChunk<GpWorld>("sample:worlds/sample.world", gxID_WORLD, GpWorldStreamRead);
    ASSERT_NE(world, nullptr);
    for (GpClump* c : clumps) GpWorldAddClump(world, c);
    GpWorldAddCamera(world, camera);
    AddGreyLamp(world, gpLAMPAMBIENT, 1.0f, GxFrameCreate());
    GxFrameSyncAll();
    ksd3d::Image shown;
    ASSERT_TRUE(DrawFrame(
        kSky,
        [&] {
            for (GpClump* c : clumps) GpClumpRender(c);
            return true;
        },
        &shown));
    ComparesWithReference(shown, "matfx_sample_crates.png", 12, 0.01);
    EXPECT_GT(Covered(shown), size_t(kWidth * kHeight / 20));
    for (GpClump* c : clumps) {
        GpWorldRemoveClump(world, c);
        GpClumpDestroy(c);
    }
    DropLamps(world);
    GpWorldRemoveCamera(world, camera);
    GpWorldDispose(world);
}

}  // namespace
