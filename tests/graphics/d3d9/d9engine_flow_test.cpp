// The graphics library started on the stand-in device: modes listed and
// chosen, frames cleared and presented, the vertical-sync switch, everything
// freed at the end (checked by the fixture).
#include <gtest/gtest.h>

#include "d3d9/gxd3d9frame.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxengine.h"
#include "platform/d3d9_standin.h"
#include "support/graphics_fixture.h"

namespace {

// Drives the started engine frame by frame and checks what reaches the device. Configure picks
// display mode 0 after checking the mode list. Frame then begins a scene, clears it straight on
// the device and presents through the library, and ExpectPresented reads the shown picture back.
// The present flags passed to Frame are what the vertical-sync test varies while it counts device
// resets.
class D9EngineFlowTest : public ks_test::GraphicsEngineTest {
protected:
    void Configure() override {
        modeCount = GxEngineDisplayModeCount();
        ASSERT_GT(modeCount, 1);
        GxDisplayModeInfo info;
        ASSERT_NE(GxEngineDisplayModeInfo(&info, 0), nullptr);
        EXPECT_EQ(info.flags & gxVIDEOMODEEXCLUSIVE, 0) << "entry 0 is the windowed desktop";
        // Valid indices run from 0 to modeCount - 1, so asking for modeCount itself must give
        // null.
        EXPECT_EQ(GxEngineDisplayModeInfo(&info, modeCount), nullptr);
        ASSERT_TRUE(GxEngineUseDisplayMode(0));
    }
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }
    // Clears the frame through the device and presents it through the
    // library's present function.
    GxBool Frame(D3DCOLOR colour, int32_t presentFlags = 0) {
        if (!GxD9SceneBegin()) return GX_FALSE;
        // A failed clear is recorded as a test failure but does not stop the present; the returned
        // value reports only the scene begin and the present.
        EXPECT_EQ(Device()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, colour, 1.0f, 0),
                  D3D_OK);
        return GxEngineStdFunc(gxSTDRASTERSHOWRASTER, nullptr, nullptr, presentFlags);
    }
    void ExpectPresented(D3DCOLOR colour) {
        ksd3d::Image frame;
        ASSERT_TRUE(ksd3d::LastPresented(Device(), &frame));
        EXPECT_EQ(frame.width, UINT(width));
        EXPECT_EQ(frame.height, UINT(height));
        // Pixels of the wrong colour are counted, so a bad frame gives one failure with its first
        // pixel in hex.
        size_t wrong = 0;
        for (D3DCOLOR c : frame.argb) wrong += c != colour;
        EXPECT_EQ(wrong, 0u) << std::hex << frame.argb[0];
    }
    int32_t modeCount = 0;
};

TEST_F(D9EngineFlowTest, ClearsAndPresentsThroughTheSceneFunctions) {
    ASSERT_NE(Device(), nullptr);
    ASSERT_TRUE(Frame(0xFF336699));
    ExpectPresented(0xFF336699);
    EXPECT_FALSE(GxD9DeviceStateGet()->sceneBegun) << "present ends the scene";
}

TEST_F(D9EngineFlowTest, VerticalSyncSwitchResetsOncePerChange) {
    // Flags 1, 1, 0 should bring the reset count to 1, 1, 2: the first frame changes the interval,
    // the second finds it already set, and the third changes it back.
    ASSERT_TRUE(Frame(0xFF000000, 1));
    ASSERT_TRUE(Frame(0xFF000000, 1));
    EXPECT_EQ(ksd3d::CallCount(Device(), "Reset"), 1u);
    EXPECT_EQ(GxD9DeviceStateGet()->present.PresentationInterval, UINT(D3DPRESENT_INTERVAL_ONE));
    ASSERT_TRUE(Frame(0xFF000000, 0));
    EXPECT_EQ(ksd3d::CallCount(Device(), "Reset"), 2u);
    EXPECT_EQ(GxD9DeviceStateGet()->present.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
}

}  // namespace
