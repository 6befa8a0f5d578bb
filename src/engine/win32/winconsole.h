// CWinConsole: the developer console window ("KS Console").
//
// A resizable modeless dialog (resource 9) beside the game window: a
// read-only output area (1003) with every line printed to the console, an
// input line (1002, limited to 64 characters) and a Submit button (IDOK,
// also the Enter key). A submitted line is echoed, run through the command
// interpreter and kept in the history; Up and Down in the input line recall
// the history, the key left of "1" (virtual key 192) toggles the console and
// Escape hides it. A list-view popup "Kestrane CADD" follows the dialog's
// lower left corner; it is never filled and is emptied on every hide.
//
// The texts live in the window-free core `CConsole`; this class mirrors them
// into the dialog through the Windows stand-in. With the headless backend
// there is no screen, so the console also talks through the terminal: every
// printed line is written to standard output, and the lines the backend reads
// from standard input (when it is a terminal or a pipe) are typed into the
// input line and submitted, up to kInputLinesPerFrame per console frame.
#pragma once
#include <cstdint>
#include <string>

#include "core/console/console.h"
#include "platform/win32.h"

class CWinConsole : public CConsole {
public:
    static constexpr int kResourceId = 9;
    static constexpr int kInputId = 1002;
    static constexpr int kOutputId = 1003;
    static constexpr int kInputLimit = 64;
    static constexpr int kToggleKey = 192;
    static constexpr int kInputLinesPerFrame = 64;

    CWinConsole() = default;
    ~CWinConsole() override;

    // Registers the "KS Console" class and dialog resource 9, creates the
    // hidden dialog and the side list. Returns 0 (1 when the dialog cannot
    // be created).
    int32_t Create(void* param) override;
    // Places the dialog at (0, 0), 640 x 400. Returns 0.
    int32_t Init() override;
    // Frees the texts and destroys the windows. Returns 0.
    int32_t Destroy() override;
    // Submits the typed lines the backend has (headless: standard input). Returns 0.
    int32_t Frame() override;

    void Print(const char* text) override;
    void Show() override;
    void Hide() override;
    void Clear() override;

    HWND GetDialog() const { return m_Dialog; }
    HWND GetSideList() const { return m_SideList; }
    // Mirrors printed lines to standard output (headless backend).
    void SetEchoToStdout(bool on) { m_EchoStdout = on; }

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK InputProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam);
    // Joins the lines into the output area, empties the input line and
    // scrolls to the newest line.
    void Refresh();
    // Reads the input line and submits it.
    void SubmitInputLine();
    void OnSize(int width, int height);
    void PlaceSideList();
    void PollInputStream();

    HWND m_Dialog = nullptr;
    HWND m_SideList = nullptr;
    WNDPROC m_OldEditProc = nullptr;
    bool m_EchoStdout = false;
};

extern CWinConsole* g_pWinConsole;
