// Renderer start-up, video modes, texture quality, the frame and shutdown.
#include <gtest/gtest.h>

#include <string>

#include "core/sys/render/render.h"
#include "graphics/gxcamera.h"
#include "graphics/gxengine.h"
#include "graphics/gxraster.h"
#include "graphics/gxtexture.h"
#include "scene_fixture.h"
#include "win32/videomodes.h"

using ks_test::SceneTest;

TEST_F(SceneTest, StartUpOpensTheLibraryMakesTheCameraAndListsTheDeviceModes) {
    EXPECT_NE(g_pRender->IsEngineStarted(), 0);
    ASSERT_NE(g_pCamera, nullptr);
    // The first star reaches the camera object, the second is applied to that object and yields
    // the library's camera.
    GxCamera* camera = **g_pCamera;
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->frameBuffer->width, width);
    EXPECT_EQ(camera->frameBuffer->height, height);
    // The addresses are compared, not the contents: an atomic added through the global array has
    // to land in the renderer's own list.
    for (int i = 0; i < kRenderListCount; ++i) EXPECT_EQ(g_RenderLists[i], &g_pRender->List(i));

    // Record 0 is the adapter's desktop (windowed), then the full-screen modes.
    TVideoMode* modes = nullptr;
    int32_t count = 0;
    // The macro takes count by reference, so the comparison reads it after the call has filled it
    // in.
    EXPECT_EQ(g_pRender->GetVideoModes(&modes, &count), count);
    ASSERT_GT(count, 1);
    EXPECT_EQ(modes[0].width, 1024);
    EXPECT_EQ(modes[0].height, 768);
    EXPECT_EQ(modes[0].depth, 32);
    EXPECT_EQ(modes[0].fullscreen, 0);
    EXPECT_EQ(modes[1].fullscreen, 1);
    // The launcher's list, through the started renderer.
    std::vector<TVideoModeInfo> launcher = QueryVideoModes();
    ASSERT_EQ(static_cast<int32_t>(launcher.size()), count);
    // Both lists must agree index by index, since the launcher hands back a position in its list
    // and the renderer looks up its own record with it.
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(launcher[i].width, modes[i].width) << i;
        EXPECT_EQ(launcher[i].refresh, modes[i].refresh) << i;
    }
    delete[] modes;
}

TEST(RendererModes, TheLauncherListComesFromATemporaryLibraryBeforeTheRendererStarts) {
    ksd3d::ResetAll();
    // With a renderer present the query could be answered by it, and the temporary library would
    // go untested.
    ASSERT_EQ(g_pRender, nullptr);
    std::vector<TVideoModeInfo> modes = QueryVideoModes();
    ASSERT_GT(modes.size(), 1u);
    EXPECT_EQ(modes[0].width, 1024);
    EXPECT_EQ(modes[0].fullscreen, 0);
    // Nothing of the temporary library stays open.
    EXPECT_EQ(GxEngineStageGet(), 0);
    EXPECT_EQ(ksd3d::LiveObjectCount(), 0);
}

TEST(RendererStartUp, WithoutAWindowStartUpStopsAndShutdownSkipsTheLibrary) {
    ksd3d::ResetAll();
    CRender render;
    render.Create(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(render.Init(), 1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR gxp.displayID=m_hWnd"), std::string::npos) << out;
    // Start-up does not go on to start a library that was never opened.
    EXPECT_EQ(out.find("GxEngineStart"), std::string::npos) << out;
    EXPECT_EQ(render.IsEngineStarted(), 0);
    EXPECT_EQ(GxEngineStageGet(), 0);
    // Shutdown must also succeed after a start that failed halfway.
    EXPECT_EQ(render.Destroy(), 0);
    EXPECT_EQ(g_pCamera, nullptr);
}

TEST_F(SceneTest, TextureQualityClampsTheLevelAndShrinksTexturesByWholeFactors) {
    struct Case {
        // The factor is 2 to the power of the level, with the level held to 0..8: 3 gives 8, 9 is
        // cut to 8 and gives 256, -2 is raised to 0 and gives 1.
        int32_t level;
        int32_t factor;
    } levels[] = {{0, 1}, {3, 8}, {8, 256}, {9, 256}, {-2, 1}};
    for (const Case& c : levels) {
        EXPECT_EQ(CRender::SetTextureQuality(c.level), 1);
        EXPECT_EQ(g_TextureDownScale, c.factor) << c.level;
        // Installed once: a second install would make the hook call itself.
        EXPECT_EQ(GxTextureGetLoader(), TextureReadHook);
    }
    // A read through the hook reaches the library's loader and returns.
    EXPECT_EQ(GxTextureRead("no_such_texture", nullptr), nullptr);

    struct Shrink {
        // A texture with a side shorter than the factor keeps both sides: 64 x 4 by 8 would come
        // to 8 x 0, so it stays 64 x 4, while 256 x 128 by 8 becomes 32 x 16.
        int32_t w, h, factor, outW, outH;
    } shrinks[] = {{256, 128, 8, 32, 16}, {2, 2, 4, 2, 2}, {64, 64, 2, 32, 32}, {64, 4, 8, 64, 4}};
    for (const Shrink& s : shrinks) {
        GxRaster* raster = GxRasterCreate(s.w, s.h, 32, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
        ASSERT_NE(raster, nullptr);
        GxTexture* texture = GxTextureCreate(raster);
        ScaleImage(texture, s.factor);
        // The size is read through the texture, so the check holds whether scaling alters the
        // raster or puts another in its place.
        EXPECT_EQ(texture->raster->width, s.outW) << s.w << "x" << s.h << " / " << s.factor;
        EXPECT_EQ(texture->raster->height, s.outH) << s.w << "x" << s.h << " / " << s.factor;
        GxTextureDispose(texture);
    }
}

TEST_F(SceneTest, AFrameWithoutAWorldClearsNothingDrawsNothingAndIsShown) {
    ksd3d::ClearCallCounts(Device());
    ksd3d::ClearDraws(Device());
    // Taken as a starting value, so that the check below measures this frame alone.
    UINT presented = ksd3d::PresentCount(Device());
    // The fixture starts no world by itself, and a frame without one counts as success.
    EXPECT_EQ(g_pRender->Frame(), 0);
    EXPECT_EQ(g_pRender->IsFrameReady(), 0);
    EXPECT_EQ(ksd3d::CallCount(Device(), "Clear"), 0u);
    EXPECT_TRUE(ksd3d::Draws(Device()).empty());
    EXPECT_EQ(ksd3d::PresentCount(Device()), presented + 1);
    EXPECT_EQ(ksd3d::CallCount(Device(), "BeginScene"), ksd3d::CallCount(Device(), "EndScene"));
}

namespace {
// A renderer whose 3D part fails after an atomic reached a list.
class FailingRender : public CRender {
public:
    // Zero means failure for this step, whereas Frame reports failure with 1. The pointer pushed
    // is no real atomic, just a non-null marker, so the frame has to empty the list without
    // looking into its entries.
    int32_t Render3D() override {
        List(kListAlpha).push_back(reinterpret_cast<GpAtomic*>(this));
        return 0;
    }
};
class FailingFrameTest : public SceneTest {
protected:
    // SetUp calls this virtual and starts what it returns; TearDown deletes it.
    CRender* MakeRender() override { return new FailingRender; }
};
}  // namespace

TEST_F(FailingFrameTest, AFailedStepEndsTheCameraUpdateAndLeavesNoListedAtomicBehind) {
    ksd3d::ClearCallCounts(Device());
    for (int frame = 0; frame < 2; ++frame) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(g_pRender->Frame(), 1);
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("ERROR Render3D()"), std::string::npos) << out;
        // The second frame's begin-update works: the first one ended its scene.
        EXPECT_EQ(out.find("GxCameraBeginUpdate"), std::string::npos) << out;
        EXPECT_TRUE(g_pRender->List(kListAlpha).empty());
        // No camera is left inside its update.
        EXPECT_EQ(GxCameraCurrent(), nullptr);
    }
}

TEST(RendererStartUp, AFullScreenModeChangesTheDisplayAndShutdownPutsTheDesktopBack) {
    ksd3d::ResetAll();
    // Read before any mode change, as the size that each shutdown must bring back.
    const int desktopW = GetSystemMetrics(SM_CXSCREEN), desktopH = GetSystemMetrics(SM_CYSCREEN);
    TVideoMode* modes = nullptr;
    int32_t count = 0;
    // The static query needs no renderer and returns 0 on success, unlike GetVideoModes, which
    // returns the count.
    ASSERT_EQ(CRender::QueryVideoModes(&modes, &count), 0);
    ASSERT_GT(count, 1);
    struct Case {
        // An index outside the list is pulled to its nearest end: 150 picks the last record, -3
        // picks record 0, the windowed one.
        int32_t index;   // as the launcher hands it over
        int32_t record;  // the record that reaches the display
    } cases[] = {{1, 1}, {count - 1, count - 1}, {150, count - 1}, {-3, 0}};
    HWND window = ks_test::MakeSceneWindow(320, 240);
    for (const Case& c : cases) {
        CRender render;
        // The global points at a local here, so it is set back to null before the renderer goes
        // out of scope at the end of the pass.
        g_pRender = &render;
        render.Create(window);
        // The mode is chosen between Create and Init, because Init is what puts it on the display.
        EXPECT_EQ(render.SetVideoMode(c.index, 0), 0);
        ASSERT_EQ(render.Init(), 0);
        const TVideoMode& m = modes[c.record];
        // A windowed record leaves the desktop as it is.
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), m.fullscreen ? m.width : desktopW) << c.index;
        EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), m.fullscreen ? m.height : desktopH) << c.index;
        render.Destroy();
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), desktopW) << c.index;
        EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), desktopH) << c.index;
        g_pRender = nullptr;
    }
    delete[] modes;
    DestroyWindow(window);
    ksd3d::ResetAll();
}
