// The sanitizer pass's own settings, checked from a process that has drawn:
// after the GL driver has compiled its shaders (its cache writing from a
// thread of its own) and rasterized on its worker threads, a leak and an
// overflow of ours are still reported. The leak check at exit once died in
// its tracer after drawing (a bogus thread-local range of the driver), which
// left every leak of such a process unseen; a suppression too wide would
// hide them as well. The leak, the overflow and the question whether the
// process runs sanitized are the probe's (tests/probe): compiled with the
// libraries' flags, its write is instrumented in the sanitizer pass, where
// this test's own code is the plain pass's. Built without the sanitizers
// these tests skip.
#include <cstdio>
#include <cstdlib>

#include "d3d9_raster_fixture.h"
#include "probe/sanitizer_probe.h"

namespace {

constexpr D3DCOLOR kPlantGreen = 0xFF20C040;

class SanitizedDrawing : public D3D9RasterTest {
protected:
    void SetUp() override {
        // The child process starts afresh: the drawing libraries' threads of
        // this process would not survive a fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        D3D9RasterTest::SetUp();
    }

    // Draws and reads back a frame (shaders compiled, pixels rasterized);
    // a child that could not draw ends with a message the checks do not
    // expect.
    void DrawAFrame(const char* artifact) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        if (device->BeginScene() != D3D_OK) Fail("no scene");
        DrawRect(8, 4, 56, 28, kPlantGreen);
        device->EndScene();
        const ksd3d::Image image = Frame(artifact);
        if (image.argb.size() != 64u * 32u || !Near(image.At(32, 16), kPlantGreen) || !Near(image.At(1, 1), 0xFF000000))
            Fail("the frame was not drawn");
    }

    [[noreturn]] static void Fail(const char* why) {
        std::fprintf(stderr, "drawing failed: %s\n", why);
        std::_Exit(3);
    }
};

TEST_F(SanitizedDrawing, ALeakOfOursIsReportedAfterTheDeviceDrew) {
    if (!ks_probe::Sanitized()) GTEST_SKIP() << "built without the sanitizers";
    EXPECT_DEATH(
        {
            DrawAFrame("sanitized_drawing_leak");
            ks_probe::PlantLeak();
            ks_probe::CheckLeaksNow();
        },
        "LeakSanitizer: detected memory leaks(.|\n)*Direct leak of 12963 byte\\(s\\) in 3 object\\(s\\)");
}

TEST_F(SanitizedDrawing, AnOverflowOfOursIsReportedAfterTheDeviceDrew) {
    if (!ks_probe::Sanitized()) GTEST_SKIP() << "built without the sanitizers";
    // The report names the probe's function: the write was checked by
    // instrumented code, not by an interceptor of the runtime.
    EXPECT_DEATH(
        {
            DrawAFrame("sanitized_drawing_overflow");
            ks_probe::PlantOverflow();
        },
        "AddressSanitizer: heap-buffer-overflow(.|\n)*WRITE of size 1(.|\n)*#0 [^\n]*ks_probe::PlantOverflow"
        "(.|\n)*0 bytes to the right of 48-byte region");
}

}  // namespace
