// The debug character set on the stand-in device: metrics, quads, clipping
// and the draw with its render states saved and restored.
#include <cstring>
#include "graphics/gtdebugfont.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9.h"
#include "support/graphics_fixture.h"

namespace {

// Draws debug text on a 640 x 480 camera raster and checks the glyph layout, the generated quads
// and the recorded device draw. SetUp leaves the camera inside an update so each test can draw
// straight away, and TearDown ends that update before releasing anything. Quads are checked in the
// caller's own arrays, while the printed string is checked through the device's draw records.
class DebugFont : public ks_test::GraphicsEngineTest {
protected:
    void SetUp() override {
        width = 640;
        height = 480;
        ks_test::GraphicsEngineTest::SetUp();
        camera = GxCameraCreate();
        frame = GxFrameCreate();
        colour = GxRasterCreate(width, height, 0, gxRASTERTYPECAMERA);
        ASSERT_TRUE(camera && frame && colour);
        GxCameraSetFrame(camera, frame);
        GxCameraSetRaster(camera, colour);
        const GxRGBA white = {255, 255, 255, 255}, clear = {0, 0, 0, 0};
        font = GtDebugFontNew(&white, &clear);
        ASSERT_NE(font, nullptr);
        ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
    }
    void TearDown() override {
        // SetUp may have stopped before the camera was made, so the pointer is tested first.
        if (camera) GxCameraEndUpdate(camera);
        GxRasterDispose(font);
        GxCameraDispose(camera);
        GxRasterDispose(colour);
        GxFrameDisposeTree(frame);
        ks_test::GraphicsEngineTest::TearDown();
    }
    GxCamera* camera = nullptr;
    GxFrame* frame = nullptr;
    GxRaster* colour = nullptr;
    GxRaster* font = nullptr;
};

TEST_F(DebugFont, Metrics) {
    GtDebugFontInfo info;
    int32_t side = 0;
    ASSERT_NE(GtDebugFontMetrics(&info, &side), nullptr);
    EXPECT_EQ(side, 128);
    EXPECT_EQ(info.cellsPerRow, 14);
    EXPECT_EQ(info.rows, 7);
    // The 14 x 7 grid has 98 cells, so the last row is not full.
    EXPECT_EQ(info.glyphCount, 91);
    EXPECT_EQ(font->width, 128);
}

TEST_F(DebugFont, QuadsAndClipping) {
    // Each character takes four vertices and six indices, so these hold ten characters, the
    // longest string below. The call receives no array sizes, so the caller must provide enough
    // room.
    GxIm2DVertex v[40];
    uint16_t idx[60];
    ASSERT_EQ(GtDebugFontDrawChars("A", 1, font, 0, 0, v, idx, 0), 1);
    // Glyph 33 sits at texel (45, 30); the quad covers (0, 0)-(8, 14).
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_EQ(v[0].y, 0.0f);
    EXPECT_EQ(v[2].x, 8.0f);
    EXPECT_EQ(v[2].y, 14.0f);
    // 'A' is code 65, glyph 33 counting from the space. 33 = 2 * 14 + 5 puts it in row 2, column
    // 5, and cells of 9 x 15 texels give (45, 30). The added 0.5 samples texel centres.
    EXPECT_FLOAT_EQ(v[0].u, 45.5f / 128);
    EXPECT_FLOAT_EQ(v[0].v, 30.5f / 128);
    EXPECT_FLOAT_EQ(v[2].u, 53.5f / 128);
    EXPECT_FLOAT_EQ(v[2].v, 44.5f / 128);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[5], 3);
    // Starting at x = -4: the first quad is clipped, its texels move right too.
    ASSERT_EQ(GtDebugFontDrawChars("AB", 2, font, -4, 0, v, idx, 8), 2);
    EXPECT_EQ(v[0].x, 0.0f);
    // Four pixels are cut from the left, so u starts four texels later, at 45.5 + 4.
    EXPECT_FLOAT_EQ(v[0].u, 49.5f / 128);
    EXPECT_EQ(v[4].x, 4.0f);  // the pen moved 8 pixels
    EXPECT_EQ(idx[6], 12);    // second quad, first index 8
    // Ten characters move the pen 80 pixels; off-screen ones build nothing.
    EXPECT_EQ(GtDebugFontDrawChars("0123456789", 10, font, 600, 0, v, idx, 0), 5);
    EXPECT_EQ(GtDebugFontDrawChars("abc", 3, font, 10, -40, v, idx, 0), 0);
}

TEST_F(DebugFont, PrintDrawsWithItsStatesAndRestoresThem) {
    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    GxDeviceRecord& dev = GxEngineInstance->device;
    // These values differ from the ones the text is drawn with, so the reads at the end show that
    // they were really put back.
    dev.renderStateSet(gxRENDERSTATESRCBLEND, reinterpret_cast<void*>(intptr_t(2)));
    dev.renderStateSet(gxRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(intptr_t(1)));
    ksd3d::ClearDraws(device);
    // Above the screen: nothing drawn, nothing touched.
    EXPECT_EQ(GtDebugFontPrint(font, "hidden", 0, -100), nullptr);
    EXPECT_TRUE(ksd3d::Draws(device).empty());
    ASSERT_EQ(GtDebugFontPrint(font, "Hi!", 10, 20), font);
    ASSERT_EQ(ksd3d::Draws(device).size(), 1u);
    const ksd3d::DrawRecord& d = ksd3d::Draws(device).front();
    EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
    // Three characters of two triangles each, sent in one draw.
    EXPECT_EQ(d.primitiveCount, 6u);
    // The record holds the states as they were at the draw, before Print restored them.
    EXPECT_EQ(d.renderStates[D3DRS_ZENABLE], 0u);
    EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
    EXPECT_NE(d.textures[0], nullptr);
    void* value = nullptr;
    dev.renderStateGet(gxRENDERSTATESRCBLEND, &value);
    EXPECT_EQ(intptr_t(value), 2);
    dev.renderStateGet(gxRENDERSTATEZTESTENABLE, &value);
    EXPECT_EQ(intptr_t(value), 1);
    EXPECT_EQ(GtDebugFontNew(nullptr, nullptr), nullptr);
}

}  // namespace
