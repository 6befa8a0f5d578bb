// Pixels the device rasterizes through OpenGL, read back after Present and
// compared with values worked out by hand.
#include "d3d9_raster_fixture.h"

#include <cstdlib>

#include "platform/backend.h"

namespace {

const D3DCOLOR kSky = 0xFF102030;

TEST_F(D3D9RasterTest, TexturedTriangleCoversItsPixelsWithPointSampledTexels) {
    // 2 x 2 texels: red, green / blue, white.
    const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A8R8G8B8, texels, 8);
    device->SetTexture(0, t);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kSky, 1.0f, 0), D3D_OK);
    device->BeginScene();
    // One triangle over the top-left half of a 32 x 32 square whose edges lie
    // between pixel centres: it covers pixels with x + y < 31.
    ScreenVertex v[3] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                         {31.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                         {-0.5f, 31.5f, 0.5f, 1, 0xFFFFFFFF, 0, 1}};
    device->SetFVF(kScreenFvf);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex)), D3D_OK);
    device->EndScene();
    ksd3d::Image f = Frame("textured_triangle");
    EXPECT_EQ(f.At(0, 0), 0xFFFF0000u);    // texel (0, 0)
    EXPECT_EQ(f.At(15, 0), 0xFFFF0000u);   // u = 15.5 / 32 < 0.5
    EXPECT_EQ(f.At(16, 0), 0xFF00FF00u);   // u = 16.5 / 32 > 0.5
    EXPECT_EQ(f.At(3, 20), 0xFF0000FFu);   // lower left texel
    EXPECT_EQ(f.At(14, 14), 0xFFFF0000u);  // 28 < 31: inside
    EXPECT_EQ(f.At(16, 16), kSky);         // 32 > 31: outside
    EXPECT_EQ(f.At(29, 0), 0xFF00FF00u);
    EXPECT_EQ(f.At(31, 0), kSky);  // on the far edge: 31 is not < 31
    EXPECT_EQ(f.At(40, 5), kSky);
    EXPECT_EQ(f.At(0, 31), kSky);
    // The draw is also recorded for the driver's tests.
    EXPECT_EQ(ksd3d::Draws(device).size(), 1u);
    t->Release();
}

TEST_F(D3D9RasterTest, LinearFilteringBlendsNeighbouringTexels) {
    // Black and white texels side by side, clamped: across a 32-pixel-wide
    // quad the texel coordinate is (x + 0.5) / 16 - 0.5.
    const uint32_t texels[2] = {0xFF000000, 0xFFFFFFFF};
    IDirect3DTexture9* t = MakeTexture(2, 1, D3DFMT_A8R8G8B8, texels, 8);
    device->SetTexture(0, t);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kSky, 1.0f, 0);
    device->BeginScene();
    DrawRect(-0.5f, -0.5f, 31.5f, 7.5f);
    device->EndScene();
    ksd3d::Image f = Frame("linear_filter");
    struct {
        UINT x;
        int grey;
    } cases[] = {{0, 0}, {7, 0}, {8, 8}, {15, 120}, {16, 135}, {23, 247}, {24, 255}, {31, 255}};
    for (const auto& c : cases) {
        D3DCOLOR want = 0xFF000000u | D3DCOLOR(c.grey) * 0x010101u;
        EXPECT_TRUE(Near(f.At(c.x, 3), want, 2)) << "x " << c.x;
    }
    t->Release();
}

// KS_HEADLESS_NODRAW=1 takes a draw through its checks and leaves out only
// its primitives: the red rectangle is refused or accepted as ever, and the
// frame keeps the colour it was cleared to. 0 draws; anything else is
// refused with a line and draws.
TEST_F(D3D9RasterTest, WithoutPrimitivesADrawIsCheckedAndTheFrameKeepsItsClear) {
    // Each case makes its device after the backend has read the setting.
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
    device = nullptr;
    d3d = nullptr;
    const struct {
        const char* value;
        bool drawn, refused;
    } cases[] = {{"1", false, false}, {"0", true, false}, {"2", true, true}, {"yes", true, true}, {"", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("KS_HEADLESS_NODRAW=") + c.value);
        setenv("KS_HEADLESS_NODRAW", c.value, 1);
        testing::internal::CaptureStderr();
        PlatformReset();
        const std::string err = testing::internal::GetCapturedStderr();
        unsetenv("KS_HEADLESS_NODRAW");
        EXPECT_EQ(
            err.find("headless: KS_HEADLESS_NODRAW=\"" + std::string(c.value) + "\" refused") != std::string::npos,
            c.refused)
            << err;
        ASSERT_NO_FATAL_FAILURE(Create(Windowed(64, 32)));
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kSky, 1.0f, 0), D3D_OK);
        device->BeginScene();
        const ScreenVertex v[4] = {{8, 8, 0.5f, 1, 0xFFFF0000, 0, 0},
                                   {24, 8, 0.5f, 1, 0xFFFF0000, 1, 0},
                                   {24, 24, 0.5f, 1, 0xFFFF0000, 1, 1},
                                   {8, 24, 0.5f, 1, 0xFFFF0000, 0, 1}};
        device->SetFVF(kScreenFvf);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(v[0])), D3D_OK);
        const uint16_t outside[] = {0, 1, 7};
        EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 1, outside, D3DFMT_INDEX16, v, sizeof(v[0])),
                  D3DERR_INVALIDCALL)
            << "index 7 of four vertices";
        device->EndScene();
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ksd3d::Image f;
        ASSERT_TRUE(ksd3d::LastPresented(device, &f));
        EXPECT_EQ(f.At(16, 16), c.drawn ? 0xFFFF0000u : kSky);
        EXPECT_EQ(f.At(40, 16), kSky);
        EXPECT_EQ(device->Release(), 0u);
        EXPECT_EQ(d3d->Release(), 0u);
        device = nullptr;
        d3d = nullptr;
    }
    PlatformReset();
}

}  // namespace
