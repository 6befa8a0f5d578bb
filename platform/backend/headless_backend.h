// The headless backend: a fixed screen, scripted answers for dialogs and
// message boxes, standard error for what a person would see, and the
// unattended end of a run. See backend.h for the behaviour.
#pragma once
#include "platform/backend.h"

#include <deque>
#include <functional>
#include <string>
#include <map>
#include <utility>
#include <vector>

namespace ks_win {

class HeadlessBackend : public PlatformBackend {
public:
    HeadlessBackend();
    const char* GetName() const override { return "headless"; }
    bool IsHeadless() const override { return true; }
    void GetScreenSize(LONG* width, LONG* height) override;
    LONG SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD frequency, bool test) override;
    void RestoreDisplayMode() override;
    void PollEvents() override {}
    void OnIdlePass() override;
    void OnWindowCreated(HWND window) override;
    void OnWindowDestroyed(HWND) override {}
    void OnWindowChanged(HWND) override {}
    int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) override;
    void RunModalDialog(HWND dialog, int resourceId) override;
    void SetCursorVisible(bool) override {}
    void DebugOutput(const char* text) override;
    bool ReadInputLine(std::string* line) override;
    bool DrawsPrimitives() const override { return !m_noDraw; }

    void SetScreenSize(LONG width, LONG height);
    void SetDialogChoice(int resourceId, int controlId) { m_choices[resourceId] = controlId; }
    void SetDialogScript(int resourceId, std::function<void(HWND)> script);
    void ClearDialogScripts();
    void SetMessageBoxAnswer(int answer) { m_messageBoxAnswer = answer; }
    int MessageBoxAnswer() const { return m_messageBoxAnswer; }
    void SetUnattendedEnd(long frames, double seconds);
    long IdlePasses() const { return m_idlePasses; }
    const char* CloseReason() const { return m_closeReason.empty() ? nullptr : m_closeReason.c_str(); }
    void SetCloseReason(const std::string& reason) { m_closeReason = reason; }
    bool LimitRefused() const { return m_limitRefused; }
    // Seconds one frame advances the frame clock (KS_HEADLESS_STEP).
    double FrameStep() const { return m_frameStep; }
    // Counts the time limit from the clock's present value (a clock was installed).
    void RestartTimeLimit();
    void SetInputStream(int fd);
    // Holds the key (a virtual-key code) for frames `first` to `last` (above
    // 1): it goes down after idle pass first - 1 and up after idle pass last.
    void AddScriptedKey(long first, long last, int virtualKey);
    // Clicks the left mouse button at a point of the game's 800 x 600 virtual
    // screen for frame `frame` (above 1): after idle pass frame - 1 the
    // pointer is moved there and the button goes down, after idle pass frame
    // it goes up (see OnIdlePass for the moves).
    void AddScriptedClick(long frame, int x, int y);

private:
    void ReadEnvironment();
    void DrainWhileOpen(HWND dialog);
    // Reads what waits on the input stream (one read) into whole lines.
    void ReadInputBytes();

    LONG m_startWidth = 800, m_startHeight = 600;
    LONG m_width = 800, m_height = 600;
    std::map<int, int> m_choices;
    std::map<int, std::function<void(HWND)>> m_scripts;
    int m_messageBoxAnswer = 0;
    // Scripted key presses: first and last frame, virtual-key code.
    struct ScriptedKey {
        long first, last;
        int key;
    };
    std::vector<ScriptedKey> m_keyScript;
    // Scripted clicks: frame and virtual-screen point.
    struct ScriptedClick {
        long frame;
        int x, y;
    };
    std::vector<ScriptedClick> m_clickScript;
    // Posts the moves that put the game's pointer on a virtual point, and the button press there.
    void PressAt(HWND main, int x, int y);
    // KS_HEADLESS_WINDOW: the main window's client size (0: as created).
    int m_windowWidth = 0, m_windowHeight = 0;
    // KS_HEADLESS_NODRAW: draws leave their primitives out.
    bool m_noDraw = false;
    long m_frameLimit = 0;
    double m_secondsLimit = 0.0;
    bool m_limitRefused = false;  // a malformed KS_HEADLESS_FRAMES or _SECONDS
    double m_frameStep = 1.0 / 60.0;
    long m_idlePasses = 0;
    int64_t m_startCounter = 0;
    bool m_closePosted = false;
    std::string m_closeReason;  // why the close was posted
    // Typed input: the stream (-2: standard input, decided on first use), the
    // line being received, whole lines not yet taken, and whether the rest
    // of a line cut at the limit is being dropped.
    int m_inputFd = -2;
    std::string m_inputLine;
    std::deque<std::string> m_inputLines;
    bool m_inputDropping = false;
};

// The headless backend of the process (recreated by PlatformReset).
HeadlessBackend& Headless();

// A frame's own message pass has ended (input_script.cpp): what the desktop
// sends from now on reaches the game while the frame runs.
void InputScriptIdlePass();

}  // namespace ks_win
