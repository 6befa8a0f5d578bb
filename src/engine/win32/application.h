// CWinApplication: the game's shell on the windowing system.
//
// One object, reached through `g_pWinApplication` (window and instance
// handles) and `g_pApplication` (the application interface), owns the main
// window and the main loop. Create registers the window class
// "CApp_MainWin", creates the hidden popup window "Kestrane" (800 x 600) and
// the engine with all its singletons. Init starts the engine; when the
// launcher was left with Exit it stops there, otherwise it sizes the window
// to the viewport, shows it, hides the cursor, plays the intro movies and
// gives the window the focus. Run drains the message queue, stops once the
// quit flag is set, and runs one engine frame per pass while the window is
// active (sleeping 10 ms per pass while it is not). The window procedure
// hands every message to the input first, turns activation into engine
// resume/pause (ignored once quitting) and the close message into Quit.
//
// The intro movies are a queue of paths played one after another through
// the media control command strings before the first frame; a movie that
// cannot be opened is skipped.
#pragma once
#include <cstdint>

#include "core/host.h"
#include "platform/win32.h"

class CWinApplication : public IApplication {
public:
    static const int kWaitDialogId = 107;

    CWinApplication() = default;
    ~CWinApplication() override = default;
    CWinApplication(const CWinApplication&) = delete;
    CWinApplication& operator=(const CWinApplication&) = delete;

    // Takes the instance handle; creates the main window and the engine. Returns 0.
    int32_t Create(void* instance) override;
    // Starts the engine and, unless quitting, shows the window. Returns 0.
    int32_t Init() override;
    // Destroys the engine and the main window. Returns 0.
    int32_t Destroy() override;
    int32_t Frame() override { return 0; }

    int32_t Run() override;
    void Quit() override { m_Quit = 1; }
    int32_t PumpMessages() override;
    void CopyToClipboard(const char* text) override;
    void ShowWaitDialog() override;
    void CloseWaitDialog() override;
    void SetActive() override { m_Active = 1; }
    void ClearActive() override { m_Active = 0; }
    void SetFocus() override;
    int32_t IsQuitting() override { return m_Quit; }
    int32_t IsActive() override { return m_Active; }
    const int32_t* GetScreenSize() override { return m_ScreenSize; }
    const int32_t* GetViewportSize() override { return m_ViewportSize; }
    void ShowCursor() override;
    void HideCursor() override;
    void UpdateViewportSize() override;

    HWND GetMainWindow() const override { return m_Window; }
    HWND GetHWnd() const { return m_Window; }
    HINSTANCE GetInstance() const { return m_Instance; }

    // The main window's procedure.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    // Registers "CApp_MainWin" and creates the hidden main window: 0, or 1
    // when either fails.
    int32_t CreateMainWindow();
    void ReadScreenSize();

    int32_t m_Quit = 0;
    int32_t m_Active = 0;
    int32_t m_ScreenSize[2] = {0, 0};
    int32_t m_ViewportSize[2] = {-1, -1};
    HINSTANCE m_Instance = nullptr;
    HWND m_Window = nullptr;
    HWND m_WaitDialog = nullptr;
};

// The same object as g_pApplication (core/host.h).
extern CWinApplication* g_pWinApplication;

// The tool cursor and the intro queue are declared in core/host.h.
// The environment variable that lets a headless run play the start-up movies ("1").
const char* const kHeadlessMoviesVariable = "KS_HEADLESS_MOVIES";
// Whether the start-up movies play: `r_playmovies` above 0 (or no such
// variable), and on a headless backend only with KS_HEADLESS_MOVIES=1.
bool StartupMoviesWanted();
