// Sky layers, distance fog, bloom and damage blur: what each sets on the
// device and draws, frame after frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/sys/objects/object3d.h"
#include "graphics/gpclump.h"
#include "graphics/gpworld.h"
#include "graphics/gxcamera.h"
#include "graphics/gxengine.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "look_fixture.h"
#include "samples.h"
#include "support/sample_data.h"

using ks_test::LookTest;

namespace {

DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Writes a clump into a file below the data root (removed by the destructor).
struct DataFile {
    std::string path, name;
    DataFile(const std::string& root, const std::string& relative, GpClump* clump) : name(relative) {
        path = root + relative;
        std::vector<uint8_t> bytes = ks_samples::WriteToMemory(
            [](GxStream* s, const void* c) {
                return GpClumpStreamSave(const_cast<GpClump*>(static_cast<const GpClump*>(c)), s) != nullptr;
            },
            clump);
        GpClumpDestroy(clump);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    DataFile(const std::string& root, const std::string& relative, const std::string& text) : name(relative) {
        path = root + relative;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    ~DataFile() { std::remove(path.c_str()); }
};

// The draws made with the sky's clip planes (0.001 to 10), in order.
std::vector<const ksd3d::DrawRecord*> SkyDraws(IDirect3DDevice9* device) {
    std::vector<const ksd3d::DrawRecord*> out;
    // A perspective projection's _43 is -near * far / (far - near).
    const float sky = -0.001f * 10.0f / (10.0f - 0.001f);
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(device))
        if (std::fabs(d.projection._43 - sky) < 1e-6f) out.push_back(&d);
    return out;
}

// The 2D quads (pre-transformed vertices) of the last frame, in order.
std::vector<const ksd3d::DrawRecord*> ScreenQuads(IDirect3DDevice9* device) {
    std::vector<const ksd3d::DrawRecord*> out;
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(device))
        if (d.vertexCount == 4 && d.streams[0].stride == 28 && d.renderStates[D3DRS_ZENABLE] == D3DZB_FALSE)
            out.push_back(&d);
    return out;
}

// Alpha of vertex 0 of a pre-transformed draw (x, y, z, rhw, colour, ...).
int VertexAlpha(const ksd3d::DrawRecord* d) {
    DWORD colour;
    std::memcpy(&colour, d->streams[0].bytes.data() + 16, 4);
    return int(colour >> 24);
}

}  // namespace

TEST_F(LookTest, FogKeysBecomeTheDeviceFogStatesOfTheNextWorld) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    g_pRender->SetEffectSwitches(0, 0);
    struct Case {
        float nearDist, density, colour[3];
        DWORD packed;  // channels truncated toward zero
    } cases[] = {
        {20.0f, 0.02f, {0.55f, 0.6f, 0.65f}, 0x8C99A5},  // 140.25, 153, 165.75
        {10.0f, 0.001f, {1.0f, 1.0f, 1.0f}, 0xFFFFFF},
        {0.5f, 0.3f, {0.999f, 0.0f, 0.5f}, 0xFE007F},  // 254.7, 0, 127.5
    };
    for (const Case& c : cases) {
        g_pRender->SetFog(c.nearDist, c.density, c.colour);
        // Stored only: the next world's set-up applies them.
        EXPECT_FLOAT_EQ(g_pRender->FogNear(), c.nearDist);
        g_pRender->ClearScene();
        ksd3d::ClearDraws(Device());
        ASSERT_EQ(EngineFrame(0.02f), 0);
        const auto& draws = ksd3d::Draws(Device());
        ASSERT_FALSE(draws.empty());
        const ksd3d::DrawRecord& world = draws.front();
        EXPECT_EQ(world.renderStates[D3DRS_FOGENABLE], 1u) << c.packed;
        EXPECT_EQ(world.renderStates[D3DRS_FOGCOLOR] & 0xFFFFFFu, c.packed);
        EXPECT_EQ(world.renderStates[D3DRS_FOGDENSITY], FloatBits(c.density));
        const DWORD mode = world.renderStates[D3DRS_FOGTABLEMODE] != D3DFOG_NONE
                               ? world.renderStates[D3DRS_FOGTABLEMODE]
                               : world.renderStates[D3DRS_FOGVERTEXMODE];
        EXPECT_EQ(mode, DWORD(D3DFOG_EXP));
        EXPECT_FLOAT_EQ((**g_pCamera)->fogPlane, c.nearDist);
    }
}

TEST_F(LookTest, SkyLayersFollowTheCameraAndDrawInOrderWithTheirModes) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    g_pRender->SetEffectSwitches(0, 0);
    CSky& sky = g_pRender->Sky();
    ASSERT_EQ(sky.LayerCount(), 1);  // the map's sky_data
    EXPECT_EQ(sky.Mode(0), 0);
    EXPECT_FLOAT_EQ(sky.TimeFactor(0), 1.0f);
    // An additive second layer with factor 0 (normal speed), then one with
    // mode 2, which reports and draws with the states before it.
    ASSERT_EQ(g_pRender->LoadSky(3, "worlds/sample.sky", nullptr, 0.0f), 0);
    ASSERT_EQ(g_pRender->LoadSky(2, "worlds/sample.sky", nullptr, 2.5f), 0);
    ASSERT_EQ(sky.LayerCount(), 3);
    EXPECT_FLOAT_EQ(sky.TimeFactor(1), 1.0f);
    EXPECT_FLOAT_EQ(sky.TimeFactor(2), 2.5f);
    // The layers are not in the world.
    EXPECT_EQ(GpClumpWorld(sky.Layer(1)->m_Clump), nullptr);

    ksd3d::ClearDraws(Device());
    testing::internal::CaptureStderr();
    ASSERT_EQ(EngineFrame(0.02f), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR SetRenderMode(m_ModeList[i])"), std::string::npos) << log;

    // Each layer is one draw of the dome with the sky's own clip planes.
    auto draws = SkyDraws(Device());
    ASSERT_EQ(draws.size(), 3u);
    const DWORD want[3][3] = {{TRUE, D3DBLEND_ONE, D3DBLEND_ZERO},
                              {FALSE, D3DBLEND_ONE, D3DBLEND_ONE},
                              {FALSE, D3DBLEND_ONE, D3DBLEND_ONE}};  // mode 2 keeps the additive states
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(draws[i]->renderStates[D3DRS_ZWRITEENABLE], want[i][0]) << i;
        EXPECT_EQ(draws[i]->renderStates[D3DRS_SRCBLEND], want[i][1]) << i;
        EXPECT_EQ(draws[i]->renderStates[D3DRS_DESTBLEND], want[i][2]) << i;
        EXPECT_EQ(draws[i]->renderStates[D3DRS_ZENABLE], DWORD(D3DZB_TRUE)) << i;
    }
    // The sky is drawn after the world's opaque geometry: the first draw is the world's.
    EXPECT_NE(&ksd3d::Draws(Device()).front(), draws[0]);
    // Every layer stands at the camera; the planes are the renderer's again afterwards.
    const GxMatrix* cam = GxFrameGetLTM(GxCameraGetFrame(**g_pCamera));
    for (int i = 0; i < 3; ++i) {
        const GxMatrix* m = GxFrameGetLTM(GpClumpGetFrame(sky.Layer(i)->m_Clump));
        EXPECT_NEAR(m->pos.x, cam->pos.x, 1e-4f);
        EXPECT_NEAR(m->pos.y, cam->pos.y, 1e-4f);
        EXPECT_NEAR(m->pos.z, cam->pos.z, 1e-4f);
    }
    EXPECT_FLOAT_EQ((**g_pCamera)->farPlane, g_pRender->FarClip());
    EXPECT_FLOAT_EQ((**g_pCamera)->nearPlane, g_pRender->NearClip());

    // Unloading the world clears the sky.
    g_pWorld->UnloadMap();
    EXPECT_EQ(sky.LayerCount(), 0);
}

TEST_F(LookTest, ASkyThatCannotBeReadLeavesTheSkyAsItWasAndABadAnimationOnlyLosesTheAnimation) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    StartWorld();
    DataFile notAnAnimation(dataRoot, "worlds/look_text.bin", std::string("no chunks here"));
    struct Case {
        const char* file;
        const char* animation;
        int32_t result;
        int layers;
        const char* messages[3];
    } cases[] = {
        {"worlds/look_missing.sky",
         nullptr,
         1,
         0,
         {"ERROR Stream=GxStreamOpen(gxSTREAMFILENAME,gxSTREAMREAD,FileName)", nullptr, nullptr}},
        // A file that holds no clump: the object's load fails.
        {"maps/sample.map",
         nullptr,
         1,
         0,
         {"ERROR !\"Bad GxStream Chunk ID\": maps/sample.map (stopped at byte 12 of ",
          "): malformed (not the chunks this reader expects)", nullptr}},
        {"worlds/sample.sky",
         "worlds/look_missing.anm",
         0,
         1,
         {"ERROR Stream=GxStreamOpen(gxSTREAMFILENAME,gxSTREAMREAD,AniFileName)",
          "LoadSky: cannot load animation from worlds/look_missing.anm", nullptr}},
        {"worlds/sample.sky",
         "worlds/look_text.bin",
         0,
         2,
         {"ERROR GxStreamFindChunk(Stream, gxID_ANIMANIMATION , 0, 0)",
          "LoadSky: cannot load animation from worlds/look_text.bin", nullptr}},
        // An empty animation name is no animation.
        {"worlds/sample.sky", "", 0, 3, {nullptr, nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(g_pRender->LoadSky(0, c.file, c.animation, 1.0f), c.result) << c.file;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_pRender->Sky().LayerCount(), c.layers) << c.file;
        for (const char* m : c.messages) {
            if (m) {
                EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;
            }
        }
        if (!c.messages[0]) {
            EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        }
        EXPECT_EQ(g_TextureDownScale, 1);
    }
    for (int i = 0; i < g_pRender->Sky().LayerCount(); ++i) EXPECT_EQ(g_pRender->Sky().Animation(i), nullptr);
}

TEST_F(LookTest, SkyTexturesKeepTheirFullSizeWhileTheTextureQualityShrinksOthers) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    StartWorld();
    // A textured sky layer: the crate model.
    DataFile skyFile(dataRoot, "worlds/look_crate.sky", ks_samples::MakeCrate());
    ASSERT_EQ(CRender::SetTextureQuality(2), 1);
    ASSERT_EQ(g_TextureDownScale, 4);
    ASSERT_EQ(g_pRender->LoadSky(0, "worlds/look_crate.sky", nullptr, 1.0f), 0);
    EXPECT_EQ(g_TextureDownScale, 4);  // the factor is back
    GpClump* clump = g_pRender->Sky().Layer(0)->m_Clump;
    ASSERT_NE(clump, nullptr);
    GpAtomic* atomic = nullptr;
    GpClumpForAllAtomics(
        clump, [](GpAtomic* a, void* data) { return *static_cast<GpAtomic**>(data) = a; }, &atomic);
    ASSERT_NE(atomic, nullptr);
    GxTexture* texture = atomic->geometry->materials.entries[0]->texture;
    ASSERT_NE(texture, nullptr);
    unsigned w = 0, h = 0;
    std::vector<uint32_t> png;
    ASSERT_TRUE(ks_test::ReadPng(dataRoot + "textures/crate01.png", &w, &h, &png));
    EXPECT_EQ(texture->raster->width, int32_t(w));
    EXPECT_EQ(texture->raster->height, int32_t(h));
    // The next texture read outside the sky is shrunk again.
    GxTexDictionary* previous = GxTextureDictCurrent();
    GxTexDictionary* dict = GxTextureDictNew();
    GxTextureDictMakeCurrent(dict);
    GxTexture* other = GxTextureRead("crate01", nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->raster->width, int32_t(w / 4));
    GxTextureDispose(other);
    GxTextureDictMakeCurrent(previous);
    GxTextureDictDispose(dict);
    CRender::SetTextureQuality(0);
}

TEST_F(LookTest, BloomAmountIsClampedAndItsTextureIsMadeOnTheFirstModeChange) {
    CPostEffect& bloom = g_pRender->PostEffect();
    // Start-up set mode 1 at half strength and made the 128 x 128 texture.
    EXPECT_EQ(bloom.Mode(), 1);
    EXPECT_FLOAT_EQ(bloom.Amount(), 0.5f);
    ASSERT_NE(bloom.Texture(), nullptr);
    EXPECT_EQ(bloom.Texture()->raster->width, 128);
    EXPECT_EQ(bloom.Texture()->raster->height, 128);
    GxTexture* texture = bloom.Texture();
    struct Case {
        int32_t mode;
        float amount, stored;
    } cases[] = {{1, 1.7f, 1.0f}, {1, -0.2f, 0.0f}, {2, 0.25f, 0.25f}, {0, 0.5f, 0.5f}, {1, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        g_pRender->SetScreenEffect(c.mode, c.amount);
        EXPECT_EQ(bloom.Mode(), c.mode);
        EXPECT_FLOAT_EQ(bloom.Amount(), c.stored) << c.amount;
        EXPECT_EQ(bloom.Texture(), texture);  // made once
    }
}

TEST_F(LookTest, BlurBlendsTheCurrentFrameByFrameTimeOverAmountWithinItsBounds) {
    struct Case {
        float amount, frameTime;
        int alpha;
    } cases[] = {
        {0.5f, 0.01f, 12},    // 0.02 -> 0.05
        {0.01f, 0.02f, 242},  // 2 -> 0.95
        {0.1f, 0.05f, 127},   // 0.5
        {0.04f, 0.01f, 63},   // 0.25
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(MotionBlurFactor(c.amount, c.frameTime) * 255.0f), c.alpha) << c.amount << " " << c.frameTime;
}

TEST_F(LookTest, EffectPassesDrawTheirQuadsOverTheFrameWithTheirTexturesAndStates) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    g_pRender->SetEffectSwitches(1, 1);
    ASSERT_EQ(EngineFrame(0.01f), 0);

    // The blur is off until the first positive amount: only the bloom quad.
    ksd3d::ClearDraws(Device());
    ASSERT_EQ(EngineFrame(0.01f), 0);
    auto quads = ScreenQuads(Device());
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0]->renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_DESTCOLOR));
    EXPECT_EQ(quads[0]->renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_ONE));
    EXPECT_EQ(quads[0]->renderStates[D3DRS_ZENABLE], DWORD(D3DZB_FALSE));
    EXPECT_EQ(quads[0]->renderStates[D3DRS_FOGENABLE], 0u);
    EXPECT_EQ(VertexAlpha(quads[0]), 127);
    IDirect3DBaseTexture9* bloomTexture = quads[0]->textures[0];
    EXPECT_NE(bloomTexture, nullptr);

    // Staying off copies nothing; starting the blur seeds the accumulated
    // picture with one copy.
    ksd3d::ClearCallCounts(Device());
    g_pRender->SetMotionBlur(0.0f);
    g_pRender->SetMotionBlur(-1.0f);
    EXPECT_EQ(ksd3d::CallCount(Device(), "StretchRect"), 0u);
    g_pRender->SetMotionBlur(0.5f);
    EXPECT_EQ(ksd3d::CallCount(Device(), "StretchRect"), 1u);
    g_pRender->SetMotionBlur(0.4f);  // already on: no new seed
    EXPECT_EQ(ksd3d::CallCount(Device(), "StretchRect"), 1u);
    g_pRender->SetMotionBlur(0.5f);

    ksd3d::ClearDraws(Device());
    ksd3d::ClearCallCounts(Device());
    ASSERT_EQ(EngineFrame(0.01f), 0);
    quads = ScreenQuads(Device());
    ASSERT_EQ(quads.size(), 3u);
    // The accumulated picture opaque, then this frame at 0.05, then the bloom.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(quads[i]->renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA)) << i;
        EXPECT_EQ(quads[i]->renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA)) << i;
    }
    EXPECT_EQ(VertexAlpha(quads[0]), 255);
    EXPECT_EQ(VertexAlpha(quads[1]), 12);
    EXPECT_NE(quads[0]->textures[0], quads[1]->textures[0]);
    EXPECT_EQ(quads[2]->textures[0], bloomTexture);
    // Copies: this frame for the blur, the result as the new accumulation, the bloom's shrink.
    EXPECT_EQ(ksd3d::CallCount(Device(), "StretchRect"), 3u);
    // Every quad covers the 320 x 240 frame from (-0.5, -0.5).
    float x0, y0, x1, y1;
    std::memcpy(&x0, quads[2]->streams[0].bytes.data() + 0, 4);
    std::memcpy(&y0, quads[2]->streams[0].bytes.data() + 4, 4);
    std::memcpy(&x1, quads[2]->streams[0].bytes.data() + 28, 4);
    std::memcpy(&y1, quads[2]->streams[0].bytes.data() + 32, 4);
    EXPECT_FLOAT_EQ(x0, -0.5f);
    EXPECT_FLOAT_EQ(y0, 239.5f);
    EXPECT_FLOAT_EQ(x1, 319.5f);
    EXPECT_FLOAT_EQ(y1, 239.5f);

    // Amount 0 (or below) switches the blur off; the switches from the variables turn passes off.
    g_pRender->SetMotionBlur(-1.0f);
    EXPECT_FLOAT_EQ(g_pRender->MotionBlur().Amount(), 0.0f);
    g_pCmdManager->FindCvar("r_bloomfx")->SetFloat(0.0f);
    g_pRender->ReadEffectCvars();
    EXPECT_EQ(g_pRender->BloomFx(), 0);
    EXPECT_EQ(g_pRender->DamageBlur(), 1);
    ksd3d::ClearDraws(Device());
    ASSERT_EQ(EngineFrame(0.01f), 0);
    EXPECT_TRUE(ScreenQuads(Device()).empty());
}

TEST_F(LookTest, ABlurWhoseTexturesCannotBeMadeStaysOffUntilTheyCanBe) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    std::string out;
    ASSERT_EQ(LoadSample(&out), 0) << out;
    g_pRender->SetEffectSwitches(0, 1);
    ASSERT_EQ(EngineFrame(0.01f), 0);
    ksd3d::FailNext(ksd3d::Fault::CreateResource, D3DERR_OUTOFVIDEOMEMORY, 1000);
    testing::internal::CaptureStderr();
    g_pRender->SetMotionBlur(0.5f);
    const std::string log = testing::internal::GetCapturedStderr();
    ksd3d::ClearFaults();
    EXPECT_NE(log.find("ERROR Raster=GxRasterCreate(MB_WID, MB_HIG, MB_BPP, gxRASTERTYPECAMERATEXTURE)"),
              std::string::npos)
        << log;
    EXPECT_FLOAT_EQ(g_pRender->MotionBlur().Amount(), 0.0f);
    ksd3d::ClearDraws(Device());
    ASSERT_EQ(EngineFrame(0.01f), 0);
    EXPECT_TRUE(ScreenQuads(Device()).empty());
    // Once the device can make them the blur starts.
    g_pRender->SetMotionBlur(0.5f);
    ASSERT_NE(g_pRender->MotionBlur().Accumulated(), nullptr);
    ASSERT_NE(g_pRender->MotionBlur().Current(), nullptr);
    ksd3d::ClearDraws(Device());
    ASSERT_EQ(EngineFrame(0.01f), 0);
    EXPECT_EQ(ScreenQuads(Device()).size(), 2u);
}
