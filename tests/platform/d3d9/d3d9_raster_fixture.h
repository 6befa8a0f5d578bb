// A drawing device for pixel tests: draws, presents, reads the frame back
// and keeps it as a PNG artifact.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "d3d9_fixture.h"
#include "support/picture.h"

// Gives pixel tests a 64 x 32 windowed device and the helpers to draw on it and check the result.
// A test makes textures, sets its own render and sampler states, draws between BeginScene and
// EndScene, then calls Frame, which presents before it reads pixels back. Near compares those
// pixels where filtering makes exact values too strict.
class D3D9RasterTest : public D3D9Test {
protected:
    void SetUp() override {
        D3D9Test::SetUp();
        Create(Windowed(64, 32));
    }

    // Presents and reads the frame; writes it as <name>.png.
    ksd3d::Image Frame(const std::string& name) {
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ksd3d::Image image;
        EXPECT_TRUE(ksd3d::LastPresented(device, &image));
        ks_test::WritePng(ks_test::ArtifactPath(name + ".png"), image.width, image.height, image.argb);
        return image;
    }

    // Makes a single mip level. The caller owns the returned reference and must Release it;
    // rowBytes is the size of one source row, 8 for two A8R8G8B8 texels.
    IDirect3DTexture9* MakeTexture(UINT w, UINT h, D3DFORMAT format, const void* texels, UINT rowBytes, DWORD usage = 0,
                                   D3DPOOL pool = D3DPOOL_MANAGED) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device->CreateTexture(w, h, 1, usage, format, pool, &t, nullptr), D3D_OK);
        if (!t) return nullptr;
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        // DXT formats store four pixel rows in each row of blocks, so a height of 5 copies (5 + 3)
        // / 4 = 2 rows. Their FourCC codes are numerically far above plain formats such as
        // A8R8G8B8.
        UINT rows = (format >= D3DFMT_DXT1 && format != D3DFMT_P8 && format != D3DFMT_L8) ? (h + 3) / 4 : h;
        // Copies row by row because the locked pitch may exceed rowBytes.
        for (UINT y = 0; y < rows; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch,
                        static_cast<const uint8_t*>(texels) + size_t(y) * rowBytes, rowBytes);
        t->UnlockRect(0);
        return t;
    }

    // Field order must match the layout kScreenFvf describes.
    struct ScreenVertex {
        float x, y, z, rhw;
        D3DCOLOR colour;
        float u, v;
    };
    static constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

    // A pre-transformed rectangle from (x0, y0) to (x1, y1) in screen
    // coordinates, texture coordinates 0..1, as a triangle fan.
    void DrawRect(float x0, float y0, float x1, float y1, D3DCOLOR colour = 0xFFFFFFFF, float z = 0.5f) {
        // Pixel centres lie on whole coordinates, so edges at -0.5 and 31.5 cover pixels 0 to 31.
        ScreenVertex v[4] = {{x0, y0, z, 1, colour, 0, 0},
                             {x1, y0, z, 1, colour, 1, 0},
                             {x1, y1, z, 1, colour, 1, 1},
                             {x0, y1, z, 1, colour, 0, 1}};
        device->SetFVF(kScreenFvf);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(ScreenVertex)), D3D_OK);
    }

    static int Channel(D3DCOLOR c, int shift) { return int((c >> shift) & 255); }
    // Each channel of `got` within `tolerance` of `want`.
    static ::testing::AssertionResult Near(D3DCOLOR got, D3DCOLOR want, int tolerance = 1) {
        // Alpha counts too: 0xFF7F7F7F is within 1 of 0xFF808080, but 0xFD808080 is not.
        for (int s : {0, 8, 16, 24})
            if (std::abs(Channel(got, s) - Channel(want, s)) > tolerance) {
                char text[64];
                std::snprintf(text, sizeof(text), "0x%08X is not within %d of 0x%08X", unsigned(got), tolerance,
                              unsigned(want));
                return ::testing::AssertionFailure() << text;
            }
        return ::testing::AssertionSuccess();
    }
};
