// The desktop backend on SDL2 (see platform/backend_desktop.h).
#pragma once
#include "platform/backend_desktop.h"

#include <SDL2/SDL.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ImGuiContext;

namespace ks_win {

class SdlBackend : public PlatformBackend {
public:
    SdlBackend() = default;
    ~SdlBackend() override;
    // Opens the display and the OpenGL context; false with the reason.
    bool Open(std::string* error);

    const char* GetName() const override { return "sdl"; }
    bool IsHeadless() const override { return false; }
    void GetScreenSize(LONG* width, LONG* height) override;
    LONG SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD frequency, bool test) override;
    void RestoreDisplayMode() override;
    void PollEvents() override;
    void OnIdlePass() override;
    void OnWindowCreated(HWND window) override;
    void OnWindowDestroyed(HWND window) override;
    void OnWindowChanged(HWND window) override;
    int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) override;
    void RunModalDialog(HWND dialog, int resourceId) override;
    void SetCursorVisible(bool visible) override;
    void OnClipboardText(const char* text) override;
    void OnCursorClipChanged() override { UpdateMouseMode(); }
    void DebugOutput(const char* text) override;
    bool WantsPresentedFrames() const override { return true; }
    void OnFramePresented(HWND window, UINT width, UINT height, const DWORD* argb) override;
    std::unique_ptr<PlatformGLContext> CreateGLContext(HWND window, std::string* error) override;
    // The SDL window of a stand-in window (null when none).
    SDL_Window* WindowOf(HWND window);
    // A device context of window was created or destroyed.
    void DeviceContextCountChanged(HWND window, int change);

    void SetFrameHook(std::function<void()> hook) { m_frameHook = std::move(hook); }
    // The backend's context fails from now on, as a lost one would.
    void LoseContext() { m_loseContext = true; }
    uint32_t WindowId(HWND window) const;
    bool Screenshot(HWND window, int* width, int* height, std::vector<uint32_t>* argb);
    // What the X server shows in the window now (X11 only), without drawing it.
    bool ShownPixels(HWND window, int* width, int* height, std::vector<uint32_t>* argb);
    // Puts the desktop mode back at once (signal handlers, exit).
    void RestoreDesktopNow();
    // After a Direct3D present with `interval`: returns at the next refresh
    // of the mode in force (ONE, DEFAULT) or at once (IMMEDIATE).
    void PacePresent(UINT interval);
    void SetPresentClock(std::function<double()> now, std::function<void(double)> waitUntil);

private:
    // One SDL window mirroring a stand-in window.
    struct View {
        HWND hwnd = nullptr;
        SDL_Window* window = nullptr;
        ImGuiContext* imgui = nullptr;
        bool dialog = false;
        // What was last applied, so that echoes of our own changes are ignored.
        std::string title;
        int x = 0, y = 0, width = 0, height = 0;
        bool shown = false, minimized = false;
        bool closeAsked = false;  // the close box was pressed
        int deviceContexts = 0;   // a device draws into the window itself
        // The last presented frame (main window).
        std::vector<uint32_t> frame;
        int frameWidth = 0, frameHeight = 0;
        unsigned texture = 0;
        bool textureStale = false;
        // Mouse state fed to ImGui, one button change per frame.
        std::vector<SDL_Event> pendingMouse;
        float mouseX = -1, mouseY = -1;
        bool mouseDown[3] = {false, false, false};
        float wheel = 0;
        std::string lastOutput;  // read-only edit text last drawn (scrolls on change)
        double lastTime = 0;
    };
    struct Action {
        enum Kind { Click, Select, Focus } kind;
        HWND control;
        int id;
        int index;
    };

    View* ViewOf(HWND window);
    View* ViewOfId(uint32_t windowId);
    View* CreateView(HWND window, bool dialog);
    void DestroyView(HWND window);
    void SyncView(View& v);
    bool MakeCurrent(View& v);
    // Draws the view and, with show set, swaps its buffers, both through its
    // own context; the context current before is current again afterwards.
    void DrawView(View& v, bool show);
    void DrawViewContents(View& v, std::vector<Action>* actions);
    void DrawFrame(View& v);
    void DrawDialog(View& v, std::vector<Action>* actions);
    void ApplyActions(HWND dialog, const std::vector<Action>& actions);
    void RunFrameHook();
    // Hands an input message posted to the main window to the recording (if one runs).
    void RecordInput(UINT message, WPARAM wParam, LPARAM lParam, int sideKey);

    // Events.
    void Pump(int waitMs);
    void HandleEvent(const SDL_Event& e);
    void HandleWindowEvent(View& v, const SDL_WindowEvent& e);
    void HandleKey(View& v, const SDL_KeyboardEvent& e);
    void HandleMouse(View& v, const SDL_Event& e);
    void FeedImGuiMouse(View& v);
    bool ReleaseInput();
    bool DeliverKey(View& v, const SDL_KeyboardEvent& e);
    bool DeliverMotion(View& v, int x, int y, int dx, int dy);
    bool DeliverMouse(View& v, const SDL_Event& e);
    bool EchoCursorMove();
    HWND KeyTarget(View& v);
    void UpdateMouseMode();
    void DrawVisibleDialogs();

    void ReadDisplayModes();
    Uint32 WantedFullscreen();
    bool ApplyFullscreen();

    SDL_Window* m_holder = nullptr;  // hidden window that owns the GL context
    SDL_GLContext m_gl = nullptr;
    bool m_glLost = false;
    bool m_loseContext = false;
    std::map<HWND, std::unique_ptr<View>> m_views;
    HWND m_main = nullptr;
    std::vector<SDL_DisplayMode> m_modes;
    SDL_DisplayMode m_desktop{};
    SDL_DisplayMode m_mode{};  // the mode in force
    bool m_fullscreen = false;
    bool m_cursorVisible = true;
    bool m_relative = false;
    bool m_inPump = false;
    // The stand-in cursor as the last mouse message left it: when the
    // program moves it (SetCursorPos), the move is echoed as Windows does.
    POINT m_lastCursor = {-1000000, -1000000};
    // Keyboard and mouse events not yet in the stand-in's queue.
    struct PendingInput {
        SDL_Event event;
        HWND window;
    };
    std::deque<PendingInput> m_input;
    std::function<void()> m_frameHook;
    bool m_inHook = false;
    // A window shown without being activated (SW_SHOWNA, SW_SHOWNOACTIVATE)
    // leaves the keyboard where it was: the window system gives a newly
    // shown window the focus all the same, so the focus is handed back to
    // the active window, and the focus changes on the way are not taken
    // for the person's (until the active window has it again, or a second).
    void KeepFocusOnActive();
    HWND m_justShown = nullptr;
    // The display's refreshes, as a present waits for them: refresh k comes
    // at m_refreshStart + k / m_refreshHz; the last present took refresh
    // m_lastRefresh.
    std::function<double()> m_presentNow;
    std::function<void(double)> m_presentWait;
    bool m_refreshKnown = false;
    int m_refreshHz = 0;
    double m_refreshStart = 0;
    long long m_lastRefresh = 0;
    HWND m_focusKeeper = nullptr;
    Uint32 m_focusKeepUntil = 0;
};

}  // namespace ks_win
