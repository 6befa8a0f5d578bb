// A small scene on the stand-in device: a frame hierarchy, a camera, the
// crate texture of the sample data read from its PNG, and textured, blended
// triangles drawn through immediate-mode 2D, checked in the device's draw
// records and the cleared frame.
#include <cmath>
#include <cstring>
#include <filesystem>
#include "gx_core_support.h"
#include "graphics/gtimageformats.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxtexture.h"
#include "support/graphics_fixture.h"
#include "support/picture.h"
#include "support/sample_data.h"

namespace {

// The sample textures the data target lays beside the test program.
const char kSampleTextures[] = "data/textures";

class SceneOnDevice : public ks_test::GraphicsEngineTest {
protected:
    void SetUp() override {
        ks_test::GraphicsEngineTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        GtFileDeviceRegistryOpen(0);
        GtFileDevice* fs = gx_test::CreateFolderFileSystem(kSampleTextures, "SCENE", "scene:");
        ASSERT_NE(fs, nullptr);
        GtFileDeviceRegister(fs);
        GtFileDeviceSetDefault(fs);
        GxImageRegisterImageFormat("png", GtPNGImageRead, nullptr);
    }
    void TearDown() override {
        GtFileDeviceRegistryClose();
        ks_test::GraphicsEngineTest::TearDown();
    }
};

TEST_F(SceneOnDevice, TexturedBlendedTrianglesAreRecordedWithTheirStates) {
    // Frames: a root with the camera's frame below it, moved back along z.
    GxFrame* root = GxFrameCreate();
    GxFrame* eye = GxFrameCreate();
    GxFrameAddChild(root, eye);
    GxV3d back = {0, 0, -5};
    GxFrameTranslate(eye, &back, gxCOMBINEREPLACE);
    GxCamera* camera = GxCameraCreate();
    GxRaster* colour = GxRasterCreate(width, height, 0, gxRASTERTYPECAMERA);
    GxRaster* depth = GxRasterCreate(width, height, 0, gxRASTERTYPEZBUFFER);
    ASSERT_TRUE(camera && colour && depth);
    GxCameraSetFrame(camera, eye);
    GxCameraSetRaster(camera, colour);
    GxCameraSetZRaster(camera, depth);

    for (const char* file : {"crate01.png", "panel01.png"})
        ASSERT_TRUE(std::filesystem::exists(std::string(kSampleTextures) + "/" + file))
            << "the sample texture " << kSampleTextures << "/" << file << " is missing beside the test program; "
            << "build the ks_data target (it draws the sample textures into bin/data/textures)";
    // The crate of the sample data: 64 x 64 RGBA, read through the PNG reader.
    GxImage* crate = GtPNGImageRead("crate01.png");
    ASSERT_NE(crate, nullptr);
    ASSERT_EQ(crate->depth, 32);
    // Light and dark checker cells of 8 pixels; alpha falls from 255 on the top row to 0 on the bottom one.
    const uint8_t topLeft[4] = {200, 150, 90, 255}, nextCell[4] = {110, 70, 30, 255};
    EXPECT_EQ(0, std::memcmp(crate->pixels, topLeft, 4));
    EXPECT_EQ(0, std::memcmp(crate->pixels + 8 * 4, nextCell, 4));
    EXPECT_EQ(crate->pixels[63 * crate->stride + 3], 0);
    GxImageDispose(crate);
    // The panel is stored without alpha: it reads as opaque 32-bit pixels (red = 8x, green = 8y, blue banded).
    GxImage* panel = GtPNGImageRead("panel01.png");
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->width, 32);
    const uint8_t panelAt1x2[4] = {8, 16, 40, 255}, panelAt8x0[4] = {64, 0, 200, 255};
    EXPECT_EQ(0, std::memcmp(panel->pixels + 2 * panel->stride + 1 * 4, panelAt1x2, 4));
    EXPECT_EQ(0, std::memcmp(panel->pixels + 8 * 4, panelAt8x0, 4));
    GxImageDispose(panel);
    GxTexture* texture = GxTextureRead("crate01", nullptr);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->raster, nullptr);
    EXPECT_EQ(texture->raster->width, 64);
    EXPECT_EQ(texture->raster->height, 64);

    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    EXPECT_EQ(GxFrameGetLTM(eye)->pos.z, -5.0f);  // the sync ran at begin update
    const GxRGBA clear = {10, 20, 30, 255};
    ASSERT_NE(GxCameraClear(camera, &clear, gxCAMERACLEARIMAGE | gxCAMERACLEARZ), nullptr);
    ksd3d::ClearDraws(device);
    GxDeviceRecord& dev = GxEngineInstance->device;
    dev.renderStateSet(gxRENDERSTATETEXTURERASTER, texture->raster);
    dev.renderStateSet(gxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(intptr_t(1)));
    dev.renderStateSet(gxRENDERSTATESRCBLEND, reinterpret_cast<void*>(intptr_t(5)));
    dev.renderStateSet(gxRENDERSTATEDESTBLEND, reinterpret_cast<void*>(intptr_t(6)));
    dev.renderStateSet(gxRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(intptr_t(0)));
    dev.renderStateSet(gxRENDERSTATEZWRITEENABLE, reinterpret_cast<void*>(intptr_t(0)));
    // The shapes below turn clockwise on screen: drawn with culling off.
    dev.renderStateSet(gxRENDERSTATECULLMODE, reinterpret_cast<void*>(intptr_t(1)));
    GxIm2DVertex tri[3] = {{10, 10, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                           {100, 10, 0.5f, 1, 0x80FFFFFFu, 1, 0},
                           {10, 100, 0.5f, 1, 0xFFFFFFFFu, 0, 1}};
    ASSERT_TRUE(dev.im2DTriangle(tri, 3, 0, 1, 2));
    uint16_t quadIndices[6] = {0, 1, 2, 0, 2, 3};
    GxIm2DVertex quad[4] = {{200, 10, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                            {260, 10, 0.5f, 1, 0xFFFFFFFFu, 1, 0},
                            {260, 70, 0.5f, 1, 0xFFFFFFFFu, 1, 1},
                            {200, 70, 0.5f, 1, 0xFFFFFFFFu, 0, 1}};
    ASSERT_TRUE(dev.im2DIndexed(gxPRIMTYPETRILIST, quad, 4, quadIndices, 6));
    ASSERT_NE(GxCameraEndUpdate(camera), nullptr);

    const std::vector<ksd3d::DrawRecord>& draws = ksd3d::Draws(device);
    ASSERT_EQ(draws.size(), 2u);
    for (const ksd3d::DrawRecord& d : draws) {
        EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
        EXPECT_NE(d.textures[0], nullptr);
        EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
        EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
        EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
        EXPECT_EQ(d.renderStates[D3DRS_ZENABLE], 0u);
        EXPECT_EQ(d.renderStates[D3DRS_ZWRITEENABLE], 0u);
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE));
        EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG1], DWORD(D3DTA_TEXTURE));
        EXPECT_EQ(d.renderTarget, GxD9DeviceStateGet()->backBuffer);
        EXPECT_EQ(d.viewport.Width, UINT(width));
        EXPECT_TRUE(d.inScene);
    }
    EXPECT_EQ(draws[1].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(draws[0].primitiveCount, 1u);
    EXPECT_EQ(draws[1].primitiveCount, 2u);
    EXPECT_EQ(draws[0].textures[0], draws[1].textures[0]);
    // The first triangle's second vertex as the device received it: x, y and its colour.
    ASSERT_TRUE(draws[0].streams[0].bound);
    const uint8_t* v1 = draws[0].streams[0].bytes.data() + draws[0].streams[0].stride * 1;
    float x1;
    DWORD c1;
    std::memcpy(&x1, v1, 4);
    std::memcpy(&c1, v1 + 16, 4);
    EXPECT_EQ(x1, 100.0f);
    EXPECT_EQ(c1, 0x80FFFFFFu);

    // The frame was cleared to the clear colour.
    ASSERT_NE(GxCameraShowRaster(camera, window, 0), nullptr);
    ksd3d::Image shown;
    ASSERT_TRUE(ksd3d::LastPresented(device, &shown));
    EXPECT_EQ(shown.At(width - 1, height - 1) & 0xFFFFFF, 0x0A141Eu);

    // ... and the triangles are rasterized over it: kept as a picture, then
    // checked at a few pixels and by a coarse count of what is not the clear.
    ks_test::WritePng(ks_test::ArtifactPath("scene_on_device.png"), shown.width, shown.height, shown.argb);
    GxImage* texels = GtPNGImageRead("crate01.png");
    ASSERT_NE(texels, nullptr);
    // The quad maps 60 pixels onto 64 texels, and pixel centres lie on whole
    // coordinates: pixel (x, y) reads the crate at texel ((x - 200) * 64 / 60,
    // ...), blended by that texel's alpha (linear filtering stays inside a
    // cell at the pixels below).
    auto expected = [&](int px, int py) {
        int tx = int((px - 200) * 64 / 60.0f), ty = int((py - 10) * 64 / 60.0f);
        const uint8_t* t = texels->pixels + ty * texels->stride + 4 * tx;
        float a = t[3] / 255.0f;
        auto mix = [&](int c, int under) { return int(std::lround(c * a + under * (1 - a))); };
        return D3DCOLOR(mix(t[0], 10)) << 16 | D3DCOLOR(mix(t[1], 20)) << 8 | D3DCOLOR(mix(t[2], 30));
    };
    auto near = [](D3DCOLOR got, D3DCOLOR want, int tolerance) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((got >> shift) & 255) - int((want >> shift) & 255)) > tolerance) return false;
        return true;
    };
    // Cell centres (4 texels from each cell edge), top rows nearly opaque, the
    // bottom ones nearly transparent.
    for (int py : {13, 22, 45, 65})
        for (int px : {203, 212, 250})
            EXPECT_TRUE(near(shown.At(UINT(px), UINT(py)) & 0xFFFFFF, expected(px, py), 6))
                << px << "," << py << std::hex << " got 0x" << shown.At(UINT(px), UINT(py)) << " want 0x"
                << expected(px, py);
    GxImageDispose(texels);
    // Inside the triangle near its opaque corner: the crate's top-left light
    // cell (200, 150, 90), a little of the clear showing through.
    EXPECT_TRUE(near(shown.At(13, 13) & 0xFFFFFF, 0xC8965A, 16)) << std::hex << shown.At(13, 13);
    // Only the two shapes differ from the clear colour: the triangle's 4,050
    // pixels and the quad's 3,600, less the quad's nearly transparent bottom.
    int drawn = 0, outside = 0;
    for (UINT y = 0; y < shown.height; ++y)
        for (UINT x = 0; x < shown.width; ++x) {
            if (near(shown.At(x, y) & 0xFFFFFF, 0x0A141E, 2)) continue;
            ++drawn;
            bool inQuad = x >= 200 && x < 260 && y >= 10 && y < 70;
            bool inTriangle = x >= 10 && y >= 10 && x + y <= 110;
            if (!inQuad && !inTriangle) ++outside;
        }
    EXPECT_GT(drawn, 6500);
    EXPECT_LE(drawn, 7650);
    EXPECT_EQ(outside, 0);

    GxTextureDispose(texture);
    GxCameraDispose(camera);
    GxRasterDispose(colour);
    GxRasterDispose(depth);
    GxFrameDisposeTree(root);
}

}  // namespace
