// A small scene on the stand-in device: a frame hierarchy, a camera, a
// texture read from a PNG, and textured, blended triangles drawn through
// immediate-mode 2D, checked in the device's draw records and the cleared frame.
#include <png.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include "gx_core_support.h"
#include "graphics/gtimageformats.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxtexture.h"
#include "support/graphics_fixture.h"

namespace {

class SceneOnDevice : public ks_test::GraphicsEngineTest {
protected:
    void SetUp() override {
        ks_test::GraphicsEngineTest::SetUp();
        char tmpl[] = "/tmp/gxsceneXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        GtFileDeviceRegistryOpen(0);
        GtFileDevice* fs = gx_test::CreateFolderFileSystem(folder, "SCENE", "scene:");
        ASSERT_NE(fs, nullptr);
        GtFileDeviceRegister(fs);
        GtFileDeviceSetDefault(fs);
        GxImageRegisterImageFormat("png", GtPNGImageRead, nullptr);
    }
    void TearDown() override {
        GtFileDeviceRegistryClose();
        ks_test::GraphicsEngineTest::TearDown();
        std::filesystem::remove_all(folder);
    }
    // A 4 x 4 RGBA PNG: left half opaque orange, right half half-transparent blue.
    void WriteTexturePng(const std::string& name) {
        FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, 4, 4, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < 4; ++y) {
            uint8_t row[16];
            for (int x = 0; x < 4; ++x) {
                const uint8_t px[4] = {x < 2 ? uint8_t(255) : uint8_t(0), x < 2 ? uint8_t(128) : uint8_t(0),
                                       x < 2 ? uint8_t(0) : uint8_t(255), x < 2 ? uint8_t(255) : uint8_t(128)};
                std::memcpy(row + x * 4, px, 4);
            }
            png_write_row(png, row);
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
    std::string folder;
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

    WriteTexturePng("crate.png");
    GxTexture* texture = GxTextureRead("crate", nullptr);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->raster, nullptr);
    EXPECT_EQ(texture->raster->width, 4);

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
        EXPECT_TRUE(d.inScene);
    }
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

    GxTextureDispose(texture);
    GxCameraDispose(camera);
    GxRasterDispose(colour);
    GxRasterDispose(depth);
    GxFrameDisposeTree(root);
}

}  // namespace
