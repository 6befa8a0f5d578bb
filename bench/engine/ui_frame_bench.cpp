// The interface's frame with the busiest screen of the sample interface
// script open (the screen that puts the most sprites and labels on the 2D
// list, found by opening each in turn), at 800 x 600 on the headless
// stand-in device, against the same screen drawn straight through the 2D
// toolkit: one element that fills a rectangle per picture with its own
// brush and draws each text, everything placed once beforehand.
//
// Both rows run the renderer's frame (clear, the 2D pass, present); the
// interface row adds the interface's own frame (input routing, the
// controls' animations, the cursor). Before timing, one frame of each is
// drawn and the two pictures must agree. Run from the build's bin/ folder
// (the sample data is read from bin/data/).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/render/render.h"
#include "core/sys/render/render2d.h"
#include "graphics/gt2d.h"
#include "graphics/gxd3d9.h"
#include "platform/d3d9_standin.h"
#include "platform/win32.h"
#include "ui/core/sprite2d.h"
#include "ui/core/ui.h"
#include "ui/core/uicontrol.h"
#include "ui/core/uilinks.h"
#include "win32/engine.h"
#include "win32/filesystem.h"
#include "win32/input.h"
#include "sample_level_session.h"

namespace {

const float kStep = 0.02f;

// No keys down, the pointer resting on the screen's left half.
class RestingPointer : public IUIInput {
public:
    bool IsKeyDown(int32_t) override { return false; }
    void GetCursor(TUIPoint* out) override { *out = {330, 170}; }
    void SetCursor(const TUIPoint&) override {}
};

// The screen as the toolkit draws it without the interface: every picture a
// rectangle path in device units with its own brush, every text at its
// device point in its font.
class ToolkitScreen : public I2dElement {
public:
    ~ToolkitScreen() override { Destroy(); }
    int32_t Destroy() override {
        for (Picture& p : m_Pictures) {
            Gt2dPathDelete(p.path);
            Gt2dBrushDelete(p.brush);
        }
        m_Pictures.clear();
        m_Texts.clear();
        return 0;
    }
    int32_t GetPriority() override { return 0; }
    // Copies the shown elements of the 2D list, in drawing order.
    bool Take(const std::list<I2dElement*>& shown) {
        const float h = UIViewWindowHeight();
        for (I2dElement* e : shown) {
            if (C2dSprite* s = dynamic_cast<C2dSprite*>(e)) {
                Picture p;
                float x, y, w, hgt;
                UIScreenToDevice(h, float(s->GetX()), float(s->GetY()), &x, &y);
                UIScreenSizeToDevice(h, float(s->GetWidth()), float(s->GetHeight()), &w, &hgt);
                p.path = Gt2dPathCreate();
                p.brush = Gt2dBrushCreate();
                if (!p.path || !p.brush || !Gt2dPathRect(p.path, x, y, w, hgt)) return false;
                const GxV2d uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
                const uint32_t c = s->GetRGBA();
                const Gt2dRGBA rgba{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)};
                Gt2dBrushSetUV(p.brush, &uv[0], &uv[1], &uv[2], &uv[3]);
                Gt2dBrushSetRGBA(p.brush, &rgba, &rgba, &rgba, &rgba);
                Gt2dBrushSetTexture(p.brush, s->GetTexture());
                m_Pictures.push_back(p);
                m_Order.push_back({true, m_Pictures.size() - 1});
            } else if (const C2dLabel* l = dynamic_cast<const C2dLabel*>(e)) {
                Text t;
                t.font = g_2dStrRender->GetFont(l->GetFont());
                t.text = l->GetText();
                t.layout = l->GetLayout();
                const uint8_t* c = l->GetColour();
                t.colour = {c[0], c[1], c[2], c[3]};
                UIScreenToDevice(h, float(l->GetX()), float(l->GetY()), &t.at.x, &t.at.y);
                t.height = t.layout == 1
                               ? (l->GetTextSize() != 0.0f ? l->GetTextSize() : Gt2dFontLineHeight(t.font)) * h
                               : l->GetTextSize();
                if (!t.font || t.text.empty()) continue;
                m_Texts.push_back(t);
                m_Order.push_back({false, m_Texts.size() - 1});
            } else {
                return false;
            }
        }
        return true;
    }
    int32_t Render() override {
        Gt2dBrush* textBrush = g_2dStrRender->Brush();
        for (const Entry& e : m_Order) {
            if (e.picture) {
                Gt2dPathFill(m_Pictures[e.index].path, m_Pictures[e.index].brush);
                continue;
            }
            Text& t = m_Texts[e.index];
            Gt2dBrushSetRGBA(textBrush, &t.colour, &t.colour, &t.colour, &t.colour);
            if (t.layout == 1) {
                const Gt2dBox box = {0.0f, 0.0f, 2.0f * t.at.x, t.at.y + 0.03f};
                Gt2dFontLayoutInBox(t.font, t.text.c_str(), t.height, &box, 1, textBrush);
            } else {
                GxV2d at = t.at;
                Gt2dFontDrawString(t.font, t.text.c_str(), t.height, &at, textBrush);
            }
        }
        return 1;
    }
    size_t Pictures() const { return m_Pictures.size(); }
    size_t Texts() const { return m_Texts.size(); }

private:
    struct Picture {
        Gt2dPath* path = nullptr;
        Gt2dBrush* brush = nullptr;
    };
    struct Text {
        Gt2dFont* font = nullptr;
        std::string text;
        int32_t layout = 0;
        Gt2dRGBA colour{};
        GxV2d at{};
        float height = 0.0f;
    };
    struct Entry {
        bool picture;
        size_t index;
    };
    std::vector<Picture> m_Pictures;
    std::vector<Text> m_Texts;
    std::vector<Entry> m_Order;
};

// The engine pieces the interface needs, the sample script loaded, the
// busiest screen open and its toolkit copy made; kept for both rows.
struct MenuSession {
    HWND window = nullptr;
    RestingPointer pointer;
    ToolkitScreen toolkit;
    std::vector<I2dElement*> screen;  // the interface's elements of the open screen
    int32_t dialog = 0;
    std::string error;  // why the rows cannot run, empty when they can
    double pictureDifference = 0.0;

    void Frame() {
        g_FrameTime = kStep;
        g_TotalTime += kStep;
        g_pUI->Frame();
    }
    void Run(float seconds) {
        for (float t = 0; t < seconds; t += kStep) Frame();
    }
    void ShowInterface(bool on) {
        for (I2dElement* e : screen) {
            g_2dRender->Remove(e);
            if (on) g_2dRender->Add(e);
        }
        g_2dRender->Remove(&toolkit);
        if (!on) g_2dRender->Add(&toolkit);
    }
    bool Shown(ksd3d::Image* out) {
        return g_pRender->Frame() == 0 && ksd3d::LastPresented(GxD9DeviceStateGet()->device, out);
    }

    void Start() {
        window = StartBenchBasics("KsUIBench", 800, 600);
        g_pInput = new CWinInput;
        g_pInput->Create(nullptr);
        g_pCmdManager->SetDefaultBinds();
        if (!StartBenchRenderer(window)) {
            error = "the renderer did not start";
            return;
        }
        UISetInput(&pointer);
        g_pUI = new CUI;
        if (g_pUI->Create(nullptr) != 0 || g_pUI->Init() != 0 || g_pUI->LoadScript("scripts/ui/ui.c") != 0) {
            error = "the sample interface script did not load";
            return;
        }
        g_pUI->RegisterMenuHandlers();
        // The busiest screen: the most elements on the 2D list once its animations end.
        size_t most = 0;
        for (int32_t i = 0; i < g_pUI->GetDialogCount(); ++i) {
            CUIControl* d = g_pUI->GetDialog(i);
            d->Open(nullptr);
            d->Show(1);
            Run(1.0f);
            if (g_2dRender->Elements().size() > most) {
                most = g_2dRender->Elements().size();
                dialog = d->GetId();
            }
            d->Close(0);
            Run(1.0f);
        }
        CUIControl* busiest = g_pUI->FindDialog(dialog);
        if (!busiest) {
            error = "the script has no screen";
            return;
        }
        busiest->Open(nullptr);
        busiest->Show(1);
        Run(1.0f);
        screen.assign(g_2dRender->Elements().begin(), g_2dRender->Elements().end());
        if (!toolkit.Take(g_2dRender->Elements())) {
            error = "an element of the screen is neither a picture nor a text";
            return;
        }
        // Both draw the same picture.
        ksd3d::Image ours, peer;
        Frame();
        const bool drawn = Shown(&ours);
        ShowInterface(false);
        const bool drawnPeer = Shown(&peer);
        ShowInterface(true);
        if (!drawn || !drawnPeer || ours.argb.size() != peer.argb.size() || ours.argb.empty()) {
            error = "a frame was not shown";
            return;
        }
        size_t differ = 0;
        for (size_t p = 0; p < ours.argb.size(); ++p) {
            const uint32_t a = ours.argb[p], b = peer.argb[p];
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 8) {
                    ++differ;
                    break;
                }
        }
        pictureDifference = double(differ) / double(ours.argb.size());
        if (pictureDifference > 0.001) error = "the toolkit copy draws another picture";
    }

    void Stop() {
        ShowInterface(true);
        g_2dRender->Remove(&toolkit);
        toolkit.Destroy();
        if (g_pUI) {
            g_pUI->Destroy();
            delete g_pUI;
            g_pUI = nullptr;
        }
        UISetInput(nullptr);
        StopBenchRenderer();
        g_pInput->Destroy();
        delete g_pInput;
        g_pInput = nullptr;
        StopBenchBasics(window);
        window = nullptr;
        g_TotalTime = 0.0f;
    }
};

MenuSession* g_Session = nullptr;

void ReleaseSession() {
    if (!g_Session) return;
    g_Session->Stop();
    delete g_Session;
    g_Session = nullptr;
}

// Kept for both rows; whatever starts the engine's singletons next releases it.
MenuSession& Session() {
    if (!g_Session) {
        ReleaseKeptSampleLevel();
        g_Session = new MenuSession;
        g_Session->Start();
        KeepSampleLevelLoaded(ReleaseSession);
    }
    return *g_Session;
}

void Describe(benchmark::State& state, const MenuSession& s) {
    state.counters["dialog"] = s.dialog;
    state.counters["pictures"] = double(s.toolkit.Pictures());
    state.counters["texts"] = double(s.toolkit.Texts());
    state.counters["differing"] = s.pictureDifference;
}

// The interface's frame and the renderer's frame.
void BM_InterfaceFrame(benchmark::State& state) {
    MenuSession& s = Session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    s.ShowInterface(true);
    for (auto _ : state) {
        s.Frame();
        if (g_pRender->Frame() != 0) {
            state.SkipWithError("a frame failed");
            break;
        }
    }
    Describe(state, s);
}
BENCHMARK(BM_InterfaceFrame)->Unit(benchmark::kMicrosecond);

// The same screen straight through the toolkit, and the renderer's frame.
void BM_InterfaceScreenThroughToolkit(benchmark::State& state) {
    MenuSession& s = Session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    s.ShowInterface(false);
    for (auto _ : state) {
        g_TotalTime += kStep;
        if (g_pRender->Frame() != 0) {
            state.SkipWithError("a frame failed");
            break;
        }
    }
    s.ShowInterface(true);
    Describe(state, s);
}
BENCHMARK(BM_InterfaceScreenThroughToolkit)->Unit(benchmark::kMicrosecond);

}  // namespace
