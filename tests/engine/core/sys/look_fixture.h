// A started renderer with the debug-draw object, the sample level and
// helpers that run engine-like frames and compare pictures with the
// committed references.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/sys/camera/camera.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/render/render2d.h"
#include "scene_fixture.h"
#include "support/picture.h"
#include "win32/engine.h"

namespace ks_test {

class LookTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        g_pDbgDraw = new CDbgDraw;
        g_pDbgDraw->Create(nullptr);
        g_pDbgDraw->Init();
        g_FrameTime = 0.0f;
        g_TotalTime = 0.0f;
    }
    void TearDown() override {
        SceneTest::TearDown();
        // As the engine does: the debug-draw object outlives the renderer.
        g_pDbgDraw->Destroy();
        delete g_pDbgDraw;
        g_pDbgDraw = nullptr;
        g_FrameTime = 0.0f;
        g_TotalTime = 0.0f;
    }
    // Loads a map, by default the test yard (the checker yard the tests
    // stand on; maps/sample.map is the game's sample level); its messages
    // in out. 0 on success.
    int32_t LoadSample(std::string* out = nullptr, const char* map = "maps/testyard.map") {
        StartWorld();
        CMapTarget target;
        testing::internal::CaptureStderr();
        int32_t result = LoadMapFile(map, &target);
        std::string log = testing::internal::GetCapturedStderr();
        if (out) *out = log;
        return result;
    }
    // One engine frame of dt seconds: the clock, the debug shapes' expiry, the picture.
    int32_t EngineFrame(float dt) {
        g_FrameTime = dt;
        g_TotalTime += dt;
        g_pDbgDraw->Frame();
        return g_pRender->Frame();
    }
    // The last frame shown.
    ksd3d::Image Shown() {
        ksd3d::Image img;
        EXPECT_TRUE(ksd3d::LastPresented(Device(), &img));
        return img;
    }
    // Looks from eye at target (up null: the camera keeps its own), draws
    // two frames without the screen effects and compares what is shown, as
    // opaque, with an engine reference picture.
    bool ShowsReference(const float eye[3], const float target[3], const float* up, const char* reference) {
        float fwd[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
        const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
        for (float& f : fwd) f /= l;
        g_pCamera->SetFrame(eye, fwd, up);
        g_pRender->SetEffectSwitches(0, 0);
        if (EngineFrame(0.0f) != 0 || EngineFrame(0.0f) != 0) return false;
        const ksd3d::Image shown = Shown();
        std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
        for (uint32_t& c : argb) c |= 0xFF000000u;
        return MatchesReference("engine/reference", reference, shown.width, shown.height, argb, 12, 0.01);
    }
};

inline bool NearColour(uint32_t got, uint32_t want, int tolerance) {
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(int(got >> shift & 255) - int(want >> shift & 255)) > tolerance) return false;
    return true;
}

}  // namespace ks_test
