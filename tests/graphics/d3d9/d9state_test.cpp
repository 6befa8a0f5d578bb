// The render-state caches: what reaches the device and when.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/gxd3d9.h"
#include "d3d9/gxd3d9frame.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9state.h"
#include "platform/d3d9_standin.h"
#include "support/graphics_fixture.h"

namespace {

// Packs a plain number into the pointer-sized value that GxRenderStateSet takes; states that need
// a real object or a float are given its address instead, as with the raster on state 1 and the
// density on state 17.
void* V(intptr_t v) { return reinterpret_cast<void*>(v); }

class D9StateTest : public ks_test::GraphicsEngineTest {
protected:
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }
    // Asks the device itself, not the cache, so a state that is still queued does not show here
    // until GxD9StateQueueSend has run.
    DWORD DeviceState(D3DRENDERSTATETYPE state) {
        DWORD v = 0;
        Device()->GetRenderState(state, &v);
        return v;
    }
    // A running total, so tests note it first and compare the difference.
    UINT Sets() { return ksd3d::CallCount(Device(), "SetRenderState"); }
};

TEST_F(D9StateTest, UnchangedAndChangedBackStatesNeverReachTheDevice) {
    // Empties whatever the set-up left queued, so that the count taken next moves only for this
    // test's own changes.
    GxD9StateQueueSend();
    UINT before = Sets();
    ASSERT_TRUE(GxRenderStateSet(20, V(D3DCULL_NONE)));
    ASSERT_TRUE(GxRenderStateSet(20, V(D3DCULL_CW)));  // back to what the device holds
    ASSERT_TRUE(GxRenderStateSet(10, V(D3DBLEND_SRCALPHA)));
    GxD9StateQueueSend();
    EXPECT_EQ(Sets(), before);
    // One real change followed by two sends must add exactly one call: the second send finds
    // nothing left that differs from the device.
    ASSERT_TRUE(GxRenderStateSet(20, V(D3DCULL_NONE)));
    GxD9StateQueueSend();
    GxD9StateQueueSend();
    EXPECT_EQ(Sets(), before + 1);
    EXPECT_EQ(DeviceState(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
    // Sampler states go at once, and only when they change.
    UINT samplers = ksd3d::CallCount(Device(), "SetSamplerState");
    GxD9SamplerStatePut(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    GxD9SamplerStatePut(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    EXPECT_EQ(ksd3d::CallCount(Device(), "SetSamplerState"), samplers + 1);
}

// Direct3D 9 writes no depth while D3DRS_ZENABLE is off. Writing without testing therefore needs
// the depth unit on with a compare that always passes, and only when state 8 is cleared too can it
// be switched off.
TEST_F(D9StateTest, DepthTestOffWithWriteOnWritesWithoutTesting) {
    GxRenderStateSet(6, V(0));
    GxRenderStateSet(8, V(1));
    GxD9StateQueueSend();
    EXPECT_EQ(DeviceState(D3DRS_ZENABLE), DWORD(TRUE));
    EXPECT_EQ(DeviceState(D3DRS_ZFUNC), DWORD(D3DCMP_ALWAYS));
    EXPECT_EQ(DeviceState(D3DRS_ZWRITEENABLE), DWORD(TRUE));
    GxRenderStateSet(8, V(0));
    GxD9StateQueueSend();
    EXPECT_EQ(DeviceState(D3DRS_ZENABLE), DWORD(FALSE));
}

TEST_F(D9StateTest, LibraryNumbersAnswerAndRefuseAsTheyShould) {
    for (int32_t refused : {0, 18, 19, 31, 99}) EXPECT_FALSE(GxRenderStateSet(refused, V(1))) << refused;
    EXPECT_FALSE(GxRenderStateSet(5, V(0)));
    EXPECT_TRUE(GxRenderStateSet(5, V(1)));
    // Starts non-null so that the null seen after the refused read shows that the read itself
    // cleared it.
    void* value = V(1);
    // State 2 stands for states 3 and 4 together: while those two differ it has no single value to
    // report, and setting it makes them agree again.
    GxRenderStateSet(3, V(D3DTADDRESS_CLAMP));
    GxRenderStateSet(4, V(D3DTADDRESS_WRAP));
    EXPECT_FALSE(GxD9RenderStateRead(2, &value));
    EXPECT_EQ(value, nullptr);
    GxRenderStateSet(2, V(D3DTADDRESS_MIRROR));
    ASSERT_TRUE(GxD9RenderStateRead(2, &value));
    EXPECT_EQ(value, V(D3DTADDRESS_MIRROR));
    float density = 0.25f;
    GxRenderStateSet(17, &density);
    GxRenderStateSet(30, V(0x80));
    ASSERT_TRUE(GxD9RenderStateRead(30, &value));
    EXPECT_EQ(value, V(0x80));
    // The library's fog numbers are not Direct3D's: 2 goes in here and D3DFOG_EXP, which is 1,
    // comes out on the device.
    GxRenderStateSet(16, V(2));
    GxD9StateQueueSend();
    EXPECT_EQ(DeviceState(D3DRS_FOGTABLEMODE), DWORD(D3DFOG_EXP)) << "table fog on this device";
    // The device keeps the density as the raw bits of a float in a DWORD, so the bits are copied
    // back rather than converted. 0.25 is exact in binary, which allows an exact comparison.
    DWORD bits = DeviceState(D3DRS_FOGDENSITY);
    float sent;
    std::memcpy(&sent, &bits, 4);
    EXPECT_EQ(sent, 0.25f);
}

TEST_F(D9StateTest, BlendingFollowsVertexAlphaOrStageZeroTextureAlpha) {
    GxRaster* alpha = GxRasterCreate(16, 16, 0, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
    ASSERT_NE(alpha, nullptr);
    // Only the compare function is set; the alpha test's enable is expected to go on and off
    // together with blending.
    GxRenderStateSet(29, V(D3DCMP_GREATER));
    GxRenderStateSet(1, alpha);
    GxD9StateQueueSend();
    EXPECT_EQ(DeviceState(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
    EXPECT_EQ(DeviceState(D3DRS_ALPHATESTENABLE), DWORD(TRUE));
    // Blending has two sources, vertex alpha and the texture on stage 0. Clearing one must not
    // switch it off while the other still asks for it.
    GxRenderStateSet(12, V(1));
    GxRenderStateSet(12, V(0));  // texture alpha keeps blending on
    GxD9StateQueueSend();
    EXPECT_EQ(DeviceState(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
    GxRenderStateSet(1, nullptr);
    GxD9StateQueueSend();
    EXPECT_EQ(DeviceState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    EXPECT_EQ(DeviceState(D3DRS_ALPHATESTENABLE), DWORD(FALSE));
    // A non-null start value, so that null can only have come from the device.
    IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    Device()->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
    // A disposed raster is forgotten on its stage.
    GxRenderStateSet(1, alpha);
    // Disposed while still set on the stage; a stage that kept the pointer would later use a freed
    // raster.
    GxRasterDispose(alpha);
    EXPECT_EQ(GxD9StageRasterGet(0), nullptr);
}

class D9NoFogStateTest : public D9StateTest {
protected:
    void Machine() override {
        ksd3d::ResetAll();
        // Both capabilities go, so that neither vertex fog nor table fog remains to fall back on.
        ksd3d::CurrentConfig().adapters[0].caps.RasterCaps &=
            ~DWORD(D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE);
    }
};

TEST_F(D9NoFogStateTest, FogOnADeviceWithoutFogIsAcceptedAndStaysOff) {
    // The set call reports success even though fog cannot be had; the refusal shows only in the
    // value read back, which is null and not the 1 passed in.
    EXPECT_TRUE(GxRenderStateSet(14, V(1)));
    GxD9StateQueueSend();
    EXPECT_EQ(DeviceState(D3DRS_FOGENABLE), DWORD(FALSE));
    void* value = V(1);
    GxD9RenderStateRead(14, &value);
    EXPECT_EQ(value, nullptr);
}

TEST_F(D9StateTest, AfterAResetEveryStateIsSentAgainIncludingLegalMarkerValues) {
    // Zero is a good probe because the device's own default mask is all ones: after the reset, a
    // zero can only be there if it was sent again. Culling and lighting below also differ from
    // their Direct3D defaults.
    GxRenderStateSet(27, V(0));  // a stencil read mask of 0
    GxRenderStateSet(20, V(D3DCULL_NONE));
    GxD9StateQueueSend();
    EXPECT_EQ(DeviceState(D3DRS_STENCILMASK), 0u);
    ksd3d::SetDeviceState(Device(), ksd3d::DeviceState::NotReset);
    ASSERT_TRUE(GxD9SceneBegin());
    // The device came back with its defaults; the restore sent ours again.
    EXPECT_EQ(DeviceState(D3DRS_STENCILMASK), 0u);
    EXPECT_EQ(DeviceState(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
    EXPECT_EQ(DeviceState(D3DRS_LIGHTING), DWORD(FALSE));
    EXPECT_EQ(GxD9StageRasterGet(0), nullptr);
    GxD9RasterPresent(nullptr, nullptr, 0);
}

TEST_F(D9StateTest, MaterialIsSentOncePerChange) {
    GxD9SurfaceProps props = {1.0f, 0.0f, 0.5f};
    UINT before = ksd3d::CallCount(Device(), "SetMaterial");
    ASSERT_TRUE(GxD9MaterialApply(&props, {255, 255, 255, 255}, 0x08));
    // The same properties, colour and flags as the call before, so no second SetMaterial is
    // expected.
    ASSERT_TRUE(GxD9MaterialApply(&props, {255, 255, 255, 255}, 0x08));
    EXPECT_EQ(ksd3d::CallCount(Device(), "SetMaterial"), before + 1);
    ASSERT_TRUE(GxD9MaterialApply(&props, {255, 0, 0, 128}, 0x40));
    D3DMATERIAL9 m;
    Device()->GetMaterial(&m);
    // Red 255 becomes 1.0 and is scaled by the 0.5 in the surface properties. Alpha is not scaled:
    // 128 stays 128/255, about 0.502.
    EXPECT_FLOAT_EQ(m.Diffuse.r, 0.5f);
    EXPECT_FLOAT_EQ(m.Diffuse.g, 0.0f);
    EXPECT_NEAR(m.Diffuse.a, 128.0f / 255.0f, 1e-6f);
    EXPECT_EQ(ksd3d::CallCount(Device(), "SetMaterial"), before + 2);
}

}  // namespace
