// A windowed stand-in device for the platform tests.
#pragma once
#include <gtest/gtest.h>

#include "platform/d3d9.h"
#include "platform/d3d9_standin.h"

class D3D9Test : public ::testing::Test {
protected:
    void SetUp() override {
        ksd3d::ResetAll();
        liveBefore = ksd3d::LiveObjectCount();
    }
    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
        EXPECT_EQ(ksd3d::LiveObjectCount(), liveBefore) << "stand-in objects leaked";
        ksd3d::ResetAll();
    }
    D3DPRESENT_PARAMETERS Windowed(UINT w = 64, UINT h = 32, D3DFORMAT depth = D3DFMT_D24S8) {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = w;
        pp.BackBufferHeight = h;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
        pp.AutoDepthStencilFormat = depth;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return pp;
    }
    void Create(D3DPRESENT_PARAMETERS pp) {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        params = pp;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device),
                  D3D_OK);
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS params{};
    int liveBefore = 0;
};

// Stretches `src`, a 2 x 1 row holding 0x80FF0000 and 0x400000FF, bilinearly
// into the 4 x 1 targets dst8 (A8R8G8B8) and dstX (X8R8G8B8) and checks both.
// By hand: source x of destination x is (x + 0.5) / 2 - 0.5, so -0.25
// (clamped to pixel 0), 0.25, 0.75, 1.25 (clamped to pixel 1), and each
// channel is (1 - a) * left + a * right, rounded, with a = 0, 0.25, 0.75, 1.
// An X8 target stores alpha 0, read as 255.
inline void ExpectTwoPixelRowStretchedBilinearly(IDirect3DDevice9* device, IDirect3DSurface9* src,
                                                 IDirect3DSurface9* dst8, IDirect3DSurface9* dstX) {
    const D3DCOLOR want[4] = {0x80FF0000, 0x70BF0040, 0x504000BF, 0x400000FF};
    ASSERT_EQ(device->StretchRect(src, nullptr, dst8, nullptr, D3DTEXF_LINEAR), D3D_OK);
    ASSERT_EQ(device->StretchRect(src, nullptr, dstX, nullptr, D3DTEXF_LINEAR), D3D_OK);
    ksd3d::Image a8, x8;
    ASSERT_TRUE(ksd3d::ReadSurface(dst8, &a8));
    ASSERT_TRUE(ksd3d::ReadSurface(dstX, &x8));
    for (UINT x = 0; x < 4; ++x) {
        EXPECT_EQ(a8.At(x, 0), want[x]) << x;
        EXPECT_EQ(x8.At(x, 0), want[x] | 0xFF000000u) << x;
    }
}
