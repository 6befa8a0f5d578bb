// A started graphics engine on the stand-in Direct3D 9 device.
//
// GraphicsEngineTest makes a popup window of the Windows stand-in, starts
// the graphics library on it (init, open, start) and takes everything down
// again afterwards, checking that no device object outlived the engine.
// Subclasses may change the stand-in machine (ksd3d::SetConfig) or choose a
// display mode in Configure(), which runs between open and start. The
// fixture is header-only so that only the test programs that use it need
// the graphics library.
#pragma once
#include <gtest/gtest.h>

#include "graphics/gxengine.h"
#include "platform/d3d9_standin.h"
#include "platform/win32.h"

namespace ks_test {

// A popup window of the Windows stand-in with the given client size.
inline HWND MakeGraphicsWindow(int width, int height) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "KsGraphicsTest";
        RegisterClassExA(&wc);
        registered = true;
    }
    return CreateWindowExA(0, "KsGraphicsTest", "graphics test", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                           nullptr, nullptr);
}

// While it lives, the stand-in device keeps no records of its draws (by
// default it copies every draw's vertices, indices and states for the tests
// that read them back): for tests that draw many frames and look only at
// what was drawn. The limit before it comes back afterwards.
class NoDrawRecords {
public:
    NoDrawRecords() : m_limit(ksd3d::DrawRecordLimit()) { ksd3d::SetDrawRecordLimit(0); }
    ~NoDrawRecords() { ksd3d::SetDrawRecordLimit(m_limit); }
    NoDrawRecords(const NoDrawRecords&) = delete;
    NoDrawRecords& operator=(const NoDrawRecords&) = delete;

private:
    size_t m_limit;
};

class GraphicsEngineTest : public ::testing::Test {
protected:
    // Runs after open, before start.
    virtual void Configure() {}
    // The stand-in machine before the engine opens.
    virtual void Machine() { ksd3d::ResetAll(); }

    void SetUp() override {
        Machine();
        liveBefore = ksd3d::LiveObjectCount();
        window = MakeGraphicsWindow(width, height);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(GxEngineInit(nullptr, 0, gxDEFAULTARENASIZE));
        initialised = true;
        GxEngineOpenArgs args{window};
        ASSERT_TRUE(GxEngineOpen(&args));
        opened = true;
        Configure();
        ASSERT_TRUE(GxEngineStart());
        started = true;
    }
    void TearDown() override {
        if (started) {
            EXPECT_TRUE(GxEngineHalt());
        }
        if (opened) {
            EXPECT_TRUE(GxEngineShut());
        }
        if (initialised) {
            EXPECT_TRUE(GxEngineFinish());
        }
        if (window) DestroyWindow(window);
        EXPECT_EQ(ksd3d::LiveObjectCount(), liveBefore) << "device objects outlived the engine";
        ksd3d::ResetAll();
    }

    int width = 320, height = 240;
    HWND window = nullptr;
    bool initialised = false, opened = false, started = false;
    int liveBefore = 0;
};

}  // namespace ks_test
