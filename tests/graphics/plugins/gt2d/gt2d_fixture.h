// A started engine on the stand-in device with the 2D toolkit opened on a
// camera, and readers for what the toolkit drew: the device's draw records
// decoded into vertices, and the presented picture.
#pragma once
#include <cstring>
#include <vector>

#include "graphics/gt2d.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9im3d.h"
#include "graphics/gxframe.h"
#include "support/graphics_fixture.h"
#include "support/picture.h"

namespace gt2d_test {

// Runs 2D toolkit tests on a real engine set-up and turns the device's draw records back into
// plain vertices that a test can compare. SetUp builds a camera with its frame and rasters and
// opens the toolkit on it; TearDown undoes this. A test calls BeginFrame, draws, calls EndFrame,
// and then reads Draws, which reports what was recorded since BeginFrame emptied the list.
struct DrawnVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

struct Drawn {
    D3DPRIMITIVETYPE type;
    std::vector<DrawnVertex> vertices;  // in index order
};

class Toolkit2DTest : public ks_test::GraphicsEngineTest {
protected:
    void Configure() override { GxIm3DSetDeviceNodes(GxD9Im3DDeviceNodes()); }
    void SetUp() override {
        ks_test::GraphicsEngineTest::SetUp();
        frame = GxFrameCreate();
        camera = GxCameraCreate();
        colour = GxRasterCreate(width, height, 0, gxRASTERTYPECAMERA);
        depth = GxRasterCreate(width, height, 0, gxRASTERTYPEZBUFFER);
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks each pointer and toolkitOpen.
        ASSERT_TRUE(frame && camera && colour && depth);
        GxCameraSetFrame(camera, frame);
        GxCameraSetRaster(camera, colour);
        GxCameraSetZRaster(camera, depth);
        // A 4:3 window: at depth 1 the view reaches from -1 to 1 in x and from -0.75 to 0.75 in y.
        const GxV2d viewWindow = {1.0f, 0.75f};
        GxCameraSetViewWindow(camera, &viewWindow);
        GxCameraSetNearClipPlane(camera, 0.1f);
        GxCameraSetFarClipPlane(camera, 10.0f);
        ASSERT_TRUE(Gt2dToolkitOpen(camera));
        toolkitOpen = true;
    }
    void TearDown() override {
        // The toolkit closes while the camera it was opened on still exists; the camera then lets
        // go of its rasters and frame before any of them is disposed.
        if (toolkitOpen) Gt2dToolkitClose();
        if (camera) {
            GxCameraSetRaster(camera, nullptr);
            GxCameraSetZRaster(camera, nullptr);
            GxCameraSetFrame(camera, nullptr);
            GxCameraDispose(camera);
        }
        if (colour) GxRasterDispose(colour);
        if (depth) GxRasterDispose(depth);
        if (frame) GxFrameDispose(frame);
        ks_test::GraphicsEngineTest::TearDown();
        GxIm3DSetDeviceNodes(nullptr);
    }
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }

    // Opens a frame: begin update, clear, the states 2D drawing wants.
    void BeginFrame(GxRGBA clear) {
        ASSERT_NE(GxCameraBeginUpdate(camera), nullptr);
        ASSERT_NE(GxCameraClear(camera, &clear, gxCAMERACLEARIMAGE | gxCAMERACLEARZ), nullptr);
        // Render state values travel as pointers, so nullptr passes 0 and turns depth testing and
        // writing off.
        GxDeviceRecord& dev = GxEngineInstance->device;
        dev.renderStateSet(gxRENDERSTATEZTESTENABLE, nullptr);
        dev.renderStateSet(gxRENDERSTATEZWRITEENABLE, nullptr);
        dev.renderStateSet(gxRENDERSTATECULLMODE, reinterpret_cast<void*>(intptr_t(1)));
        dev.renderStateSet(gxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(intptr_t(1)));
        dev.renderStateSet(gxRENDERSTATESRCBLEND, reinterpret_cast<void*>(intptr_t(5)));
        dev.renderStateSet(gxRENDERSTATEDESTBLEND, reinterpret_cast<void*>(intptr_t(6)));
        // Comes last so that nothing recorded during the clear and state changes shows up in
        // Draws.
        ksd3d::ClearDraws(Device());
    }
    // Ends the frame and reads the presented picture back.
    ksd3d::Image EndFrame() {
        ksd3d::Image shown;
        // These checks are non-fatal because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(GxCameraEndUpdate(camera), nullptr);
        EXPECT_NE(GxCameraShowRaster(camera, window, 0), nullptr);
        EXPECT_TRUE(ksd3d::LastPresented(Device(), &shown));
        return shown;
    }

    // The draws since the last ClearDraws, decoded.
    std::vector<Drawn> Draws() {
        std::vector<Drawn> out;
        for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
            Drawn one{d.type, {}};
            const auto& s = d.streams[0];
            const uint32_t stride = s.stride;
            auto at = [&](uint32_t i) {
                // Zeroed first, so u and v stay 0 for a vertex too short to hold them.
                DrawnVertex v{};
                const uint8_t* p = s.bytes.data() + size_t(stride) * i;
                std::memcpy(&v.x, p, 12);
                // In the 36-byte layout the colour starts at byte 24, and bytes 12 to 23 are
                // skipped; otherwise it directly follows the position.
                if (stride == 36) {
                    std::memcpy(&v.colour, p + 24, 4);
                    std::memcpy(&v.u, p + 28, 8);
                } else {
                    std::memcpy(&v.colour, p + 12, 4);
                    if (stride >= 24) std::memcpy(&v.u, p + 16, 8);
                }
                return v;
            };
            if (!d.indices.empty()) {
                // An index that repeats yields its vertex again, so strips keep their doubled
                // vertices.
                for (uint32_t i : d.indices) one.vertices.push_back(at(i));
            } else {
                for (uint32_t i = 0; i < s.bytes.size() / stride; ++i) one.vertices.push_back(at(i));
            }
            out.push_back(one);
        }
        return out;
    }

    GxFrame* frame = nullptr;
    GxCamera* camera = nullptr;
    GxRaster* colour = nullptr;
    GxRaster* depth = nullptr;
    // Set only once the toolkit has opened, so TearDown does not close one that never did.
    bool toolkitOpen = false;
};

}  // namespace gt2d_test
