// Shared pieces of the Windows stand-in tests: a fixture that returns the
// stand-in to its starting state around each test, and a window class whose
// procedure records every message it gets.
#pragma once
#include <gtest/gtest.h>

#include "platform/win32.h"

#include <string>
#include <vector>

namespace ks_test {

struct Received {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Messages seen by RecordingProc, in order.
inline std::vector<Received>& Log() {
    static std::vector<Received> log;
    return log;
}

// Messages of the log with the given number.
inline std::vector<Received> LogOf(UINT message) {
    std::vector<Received> out;
    for (const Received& r : Log())
        if (r.message == message) out.push_back(r);
    return out;
}

inline LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().push_back(Received{window, message, wParam, lParam});
    return DefWindowProcA(window, message, wParam, lParam);
}

class Win32Test : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformReset();
        Log().clear();
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = RecordingProc;
        wc.cbWndExtra = 16;
        wc.lpszClassName = "Recorder";
        ASSERT_NE(RegisterClassExA(&wc), 0);
    }
    void TearDown() override {
        PlatformReset();
        Log().clear();
    }
    // A hidden top-level recording window.
    HWND MakeWindow(DWORD style = WS_POPUP, HWND owner = nullptr, int w = 800, int h = 600) {
        HWND window = CreateWindowExA(0, "Recorder", "test", style, 0, 0, w, h, owner, nullptr, nullptr, nullptr);
        EXPECT_NE(window, nullptr);
        return window;
    }
    // Dispatches every queued message; returns how many.
    int Pump() {
        MSG m;
        int n = 0;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
            ++n;
        }
        return n;
    }
};

}  // namespace ks_test
