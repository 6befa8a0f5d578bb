// The interface on a started renderer at 800 x 600, with the sample data's
// interface script and scripted keys and pointer, and helpers that run
// interface frames, click at screen points and keep pictures.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../core/sys/look_fixture.h"
#include "support/picture.h"
#include "ui/core/ui.h"
#include "ui/core/uilinks.h"
#include "ui/hud/uihud.h"
#include "win32/input.h"

namespace ks_test {

// Keys and a pointer the tests set.
class ScriptedInput : public IUIInput {
public:
    ScriptedInput() { std::memset(keys, 0, sizeof keys); }
    bool IsKeyDown(int32_t code) override { return code >= 0 && code < 256 && keys[code]; }
    void GetCursor(TUIPoint* out) override { *out = cursor; }
    void SetCursor(const TUIPoint& point) override { cursor = point; }
    bool keys[256];
    TUIPoint cursor = {0, 0};
};

// Records what the interface asks of the campaign; missions open as the test says.
class RecordingCampaign : public IUICampaign {
public:
    RecordingCampaign() {
        for (int i = 0; i < 10; ++i) states[i] = i == 0 ? kMissionAvailable : kMissionLocked;
    }
    int32_t GetMissionState(int32_t n) override { return n >= 1 && n <= 10 ? states[n - 1] : kMissionLocked; }
    void ResetCampaign() override {
        ++resets;
        for (int i = 0; i < 10; ++i) states[i] = i == 0 ? kMissionAvailable : kMissionLocked;
    }
    int32_t LoadMission(const char* script) override {
        loaded.push_back(script);
        return 0;
    }
    bool IsMissionRunning() override { return running; }
    int32_t GetCurrentMissionIndex() override { return missionIndex; }
    int32_t CountNpcsWithPrefix(const char* prefix) override { return prefix[0] == 'm' ? m : o; }
    const char* FormatPlayTime() override { return "0:01:05"; }
    void ShowMissionSelect() override { ++missionSelects; }

    int32_t states[10];
    int resets = 0;
    int missionSelects = 0;
    std::vector<std::string> loaded;
    bool running = false;
    int32_t missionIndex = kNoMissionIndex;
    int32_t m = 0, o = 0;
};

class UITest : public LookTest {
protected:
    UITest() {
        width = 800;
        height = 600;
    }
    void SetUp() override {
        LookTest::SetUp();
        UISetInput(&input);
        UISetCampaign(&campaign);
        g_pUI = new CUI;
        ASSERT_EQ(g_pUI->Create(nullptr), 0);
        ASSERT_EQ(g_pUI->Init(), 0);
    }
    void TearDown() override {
        if (g_pUI) {
            g_pUI->Destroy();
            delete g_pUI;
            g_pUI = nullptr;
        }
        UISetInput(nullptr);
        UISetCampaign(nullptr);
        UISetSoundLink(nullptr);
        UISetGame(nullptr);
        CUIControl::SetRandomSource(nullptr);
        LookTest::TearDown();
    }
    // The sample interface script, with its menu handlers.
    void LoadSampleScript() {
        testing::internal::CaptureStderr();
        const int32_t result = g_pUI->LoadScript("scripts/ui/ui.c");
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, 0) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
        g_pUI->RegisterMenuHandlers();
    }
    // One interface frame of dt seconds (and the picture with draw).
    int32_t UIFrame(float dt = 0.02f, bool draw = false) {
        g_FrameTime = dt;
        g_TotalTime += dt;
        const int32_t result = g_pUI->Frame();
        if (draw) g_pRender->Frame();
        return result;
    }
    // Frames until `seconds` have passed.
    void Run(float seconds, float dt = 0.02f) {
        for (float t = 0; t < seconds; t += dt) UIFrame(dt);
    }
    // Moves the pointer, presses mouse 1 for a frame and releases it.
    void Click(int32_t x, int32_t y) {
        input.cursor = {x, y};
        UIFrame();
        input.keys[kUIKeyMouse1] = true;
        UIFrame();
        input.keys[kUIKeyMouse1] = false;
        UIFrame();
    }
    // Presses and releases a key over two frames.
    void Tap(int32_t key) {
        input.keys[key] = true;
        UIFrame();
        input.keys[key] = false;
        UIFrame();
    }
    void ClickCentre(int32_t id) {
        CUIControl* c = Control(id);
        ASSERT_NE(c, nullptr) << id;
        TUIPoint centre;
        c->GetCenter(&centre);
        Click(centre.x, centre.y);
    }
    // A control of any dialog, the cursor or the HUD by id.
    CUIControl* Control(int32_t id) {
        for (int32_t i = 0; i < g_pUI->GetDialogCount(); ++i)
            if (CUIControl* c = g_pUI->GetDialog(i)->FindChild(id)) return c;
        if (g_pHud)
            if (CUIControl* c = g_pHud->FindChild(id)) return c;
        return g_pUI->FindCursorChild(id);
    }
    CUIControl* Dialog(int32_t id) { return g_pUI->FindDialog(id); }
    // Draws a frame and keeps it as an opaque artifact; the frame.
    ksd3d::Image Picture(const std::string& name) {
        EXPECT_EQ(g_pRender->Frame(), 0);
        ksd3d::Image shown = Shown();
        std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
        for (uint32_t& c : argb) c |= 0xFF000000u;
        EXPECT_TRUE(WritePng(ArtifactPath(name), shown.width, shown.height, argb)) << name;
        return shown;
    }

    ScriptedInput input;
    RecordingCampaign campaign;
};

}  // namespace ks_test
