// Fuzzes the camera-modes reader and the camera manager behind it: the
// input is a "scripts/cameramodes.c" text read into a table; every record is
// then applied to a camera manager following a standing target, with a
// track record after it, and a few frames run in each mode.
// Preprocessed texts above 64 KB are skipped (the preprocessor has a target
// of its own). An input counts as read once the reader took its first
// keyword (read on past the text's first token).
#include "fuzz_target.h"
#include "fuzz_support.h"
#include <cstdint>
#include <string>

#include "core/parser/parser.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/camera/cameramodes.h"
#include "win32/engine.h"

namespace {

class Standing : public ICameraTarget {
public:
    void GetWorldTransform(float position[3], float rotation[9]) override {
        const float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 3; ++i) position[i] = 0.0f;
        for (int i = 0; i < 9; ++i) rotation[i] = r[i];
    }
    int32_t TestCmdFlag(int32_t) override { return 0; }
    void SetAimAngles(float, float, float) override {}
    int32_t IsDead() override { return 0; }
};

// A wall everywhere beyond 1 unit from the target, so that the obstacle pass sweeps.
int32_t Wall(const float centre[3], float radius, uint32_t) {
    return centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2] > (1.0f - radius) * (1.0f - radius);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    std::string text(reinterpret_cast<const char*>(data), size);
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    if (parser.GetTextLength() > 64 * 1024) return 0;
    TCameraMode table[kCameraModeCount];
    const size_t firstEnd = ks_fuzz::FirstTokenEnd(text);
    ParseCameraText(&parser, table);
    if (ks_fuzz::ReadPastFirstToken(parser, firstEnd)) KsFuzzReached();

    CCameraManager manager;
    if (manager.Create(nullptr) != 0 || manager.Init() != 0) {
        KsFuzzSetupFailed("the camera manager");
        return 0;
    }
    Standing target;
    manager.SetTarget(&target);
    CCameraManager::SetSphereQuery(Wall);
    g_TotalTime = 0.0f;
    for (int n = 0; n < kCameraModeCount; ++n) {
        TCameraMode record = table[n];
        if (record.type != kCamFollow && record.type != kCamMove) continue;
        manager.SetMode(record);
        manager.SetMode(record);
        // The record's fields as a track key too.
        TCameraMode key = record;
        key.type = kCamTrack;
        for (int i = 0; i < 4; ++i) {
            g_FrameTime = 0.05f;
            g_TotalTime += 0.05f;
            manager.Frame();
            manager.OnInputAction(8);
        }
        manager.SetMode(key);
        manager.SetMode(key);
        g_TotalTime += 0.5f;
        manager.Frame();
    }
    manager.Destroy();
    g_FrameTime = 0.0f;
    g_TotalTime = 0.0f;
    return 0;
}
