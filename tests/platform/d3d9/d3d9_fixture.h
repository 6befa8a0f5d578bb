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
