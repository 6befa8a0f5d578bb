// A small scene on the stand-in device: a frame hierarchy with a camera, a
// texture made from an image, textured and blended immediate-mode triangles,
// and what the device was asked to draw and show.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/gxcamera.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9im2d.h"
#include "graphics/gxd3d9raster.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxframe.h"
#include "graphics/gximage.h"
#include "graphics/gxtexture.h"
#include "platform/d3d9_standin.h"
#include "support/graphics_fixture.h"

namespace {

// Drives one frame through the engine's camera, raster, render-state and 2D vertex calls, then
// reads back what reached the device. A checker image becomes a raster and then a texture. Between
// the camera's begin and end of update, the frame is cleared and two triangles are drawn with that
// raster. The recorded draw, the presented image and the texture's own surface are then compared
// with the inputs. The objects are taken apart at the end in an order that leaves no camera or
// render state pointing at a disposed raster.
class D9SceneTest : public ks_test::GraphicsEngineTest {};

TEST_F(D9SceneTest, TexturedBlendedTrianglesOverAClearedFrame) {
    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    GxFrame* root = GxFrameCreate();
    GxFrame* arm = GxFrameCreate();
    GxFrameAddChild(root, arm);
    GxV3d up = {0, 2, -10};
    // The translation replaces the root's matrix, while the camera is attached to the child, so
    // the camera's placement comes down through the hierarchy.
    GxFrameTranslate(root, &up, gxCOMBINEREPLACE);
    GxCamera* camera = GxCameraCreate();
    GxCameraSetFrame(camera, arm);
    GxRaster* colour = GxRasterCreate(width, height, 0, gxRASTERTYPECAMERA);
    GxRaster* z = GxRasterCreate(width, height, 0, gxRASTERTYPEZBUFFER);
    GxCameraSetRaster(camera, colour);
    GxCameraSetZRaster(camera, z);

    // A 4 x 4 half-transparent checker as the texture.
    GxImage* image = GxImageNew(4, 4, 32);
    GxImageReservePixels(image);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // An even x + y gives opaque black and an odd one white with alpha 128, so (0, 0) is
            // black and (1, 0) is half-transparent white. Both texels are checked at the end.
            GxRGBA c = ((x + y) & 1) ? GxRGBA{255, 255, 255, 128} : GxRGBA{0, 0, 0, 255};
            // Rows are stepped by the image's stride, not by 4 x width, because a row may be
            // padded.
            std::memcpy(image->pixels + y * image->stride + 4 * x, &c, 4);
        }
    int32_t w, h, depth, format;
    ASSERT_NE(GxImageBestRasterFormat(image, gxRASTERTYPETEXTURE, &w, &h, &depth, &format), nullptr);
    GxRaster* raster = GxRasterCreate(w, h, depth, format);
    ASSERT_NE(raster, nullptr);
    ASSERT_NE(GxRasterFillFromImage(raster, image), nullptr);
    GxTexture* texture = GxTextureCreate(raster);
    ASSERT_NE(texture, nullptr);

    ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    GxRGBA sky = {20, 40, 80, 255};
    ASSERT_NE(GxCameraClear(camera, &sky, gxCAMERACLEARIMAGE | gxCAMERACLEARZ), nullptr);
    // Emptied after the clear, so that the single draw expected below can only be the triangles.
    ksd3d::ClearDraws(device);
    GxRenderStateSet(gxRENDERSTATETEXTURERASTER, raster);
    // Render-state values travel through a pointer parameter, so integers are cast to pointers and
    // a null pointer stands for zero, that is, off.
    GxRenderStateSet(gxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(intptr_t(1)));
    GxRenderStateSet(gxRENDERSTATESRCBLEND, reinterpret_cast<void*>(intptr_t(D3DBLEND_SRCALPHA)));
    GxRenderStateSet(gxRENDERSTATEDESTBLEND, reinterpret_cast<void*>(intptr_t(D3DBLEND_INVSRCALPHA)));
    GxRenderStateSet(gxRENDERSTATEZTESTENABLE, nullptr);
    GxRenderStateSet(gxRENDERSTATEZWRITEENABLE, nullptr);
    // A rectangle 90 wide and 80 high, starting at (10, 10), so pixel (0, 0) stays outside it. The
    // colour is white with alpha 0x80.
    GxIm2DVertex v[4] = {{10, 10, 0.5f, 1, 0x80FFFFFF, 0, 0},
                         {100, 10, 0.5f, 1, 0x80FFFFFF, 1, 0},
                         {100, 90, 0.5f, 1, 0x80FFFFFF, 1, 1},
                         {10, 90, 0.5f, 1, 0x80FFFFFF, 0, 1}};
    uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    GxDeviceRecord* record = &GxEngineInstance->device;
    ASSERT_TRUE(record->im2DIndexed(gxPRIMTYPETRILIST, v, 4, indices, 6));
    ASSERT_NE(GxCameraEndUpdate(camera), nullptr);
    ASSERT_NE(GxCameraShowRaster(camera, window, 0), nullptr);

    const auto& draws = ksd3d::Draws(device);
    ASSERT_EQ(draws.size(), 1u);
    const ksd3d::DrawRecord& d = draws[0];
    EXPECT_EQ(d.type, DWORD(D3DPT_TRIANGLELIST));
    EXPECT_EQ(d.primitiveCount, 2u);
    EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    GxIm2DVertex corner;
    // Vertex 2 is copied out of the raw stream bytes, which carry no promise of alignment for a
    // vertex. It is the corner at (100, 90).
    std::memcpy(&corner, d.streams[0].bytes.data() + 2 * sizeof(GxIm2DVertex), sizeof(corner));
    EXPECT_EQ(corner.x, 100.0f);
    EXPECT_EQ(corner.y, 90.0f);
    EXPECT_EQ(corner.colour, 0x80FFFFFFu);
    EXPECT_EQ(d.textures[0], GxD9RasterExtGet(raster)->object);
    EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(d.renderStates[D3DRS_ZWRITEENABLE], DWORD(FALSE));
    // A disabled depth test shows up as a comparison that passes every pixel.
    EXPECT_EQ(d.renderStates[D3DRS_ZFUNC], DWORD(D3DCMP_ALWAYS));
    EXPECT_EQ(d.renderTarget, GxD9DeviceStateGet()->backBuffer);
    EXPECT_EQ(d.viewport.Width, UINT(width));
    // The frame shows the clear colour (nothing rasterises the triangles yet).
    ksd3d::Image frameImage;
    ASSERT_TRUE(ksd3d::LastPresented(device, &frameImage));
    // The sky colour 20, 40, 80 is 0x14, 0x28, 0x50 in hex, below an opaque alpha of 0xFF.
    EXPECT_EQ(frameImage.At(0, 0), 0xFF142850u);
    // The texture holds the checker.
    IDirect3DSurface9* level = GxD9RasterSurfaceGet(raster, 0);
    ksd3d::Image texels;
    ASSERT_TRUE(ksd3d::ReadSurface(level, &texels));
    level->Release();
    EXPECT_EQ(texels.At(1, 0), 0x80FFFFFFu);
    EXPECT_EQ(texels.At(0, 0), 0xFF000000u);

    // The render state lets go of the raster before its texture is disposed of.
    GxRenderStateSet(gxRENDERSTATETEXTURERASTER, nullptr);
    GxTextureDispose(texture);
    GxImageDispose(image);
    // Both rasters are detached before the camera goes, since they are disposed of separately
    // afterwards.
    GxCameraSetRaster(camera, nullptr);
    GxCameraSetZRaster(camera, nullptr);
    GxCameraDispose(camera);
    GxRasterDispose(colour);
    GxRasterDispose(z);
    // Disposing of the tree from the root takes the child frame with it. The camera that used the
    // child is already gone.
    GxFrameDisposeTree(root);
}

}  // namespace
