// CConsole: the developer console's texts, without any window.
//
// The console keeps the lines printed to it (oldest first), a history of the
// lines typed into it (newest last, recalled with Up and Down) and whether it
// is shown. A submitted line is echoed as "]" + line, run through the command
// interpreter and added to the history. The window side (`CWinConsole`,
// win32/winconsole.h) shows the lines in a dialog and feeds the input line
// in; `g_pConsole` and `g_pWinConsole` are the same object.
//
// Bounds: a history entry holds at most kHistoryTextMax characters (longer
// lines are cut), and the lines together never exceed kMaxJoinedText bytes
// when joined with line breaks for the output area: the oldest lines are
// dropped to make room.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/isubsystem.h"
#include "core/util/utlvector.h"

class CConsole : public ISubsystem {
public:
    static constexpr int kHistoryEntrySize = 64;
    static constexpr int kHistoryTextMax = kHistoryEntrySize - 1;
    static constexpr size_t kMaxJoinedText = 512 * 1024;
    static constexpr int kMaxSubmit = 1024;

    CConsole() = default;
    ~CConsole() override;
    CConsole(const CConsole&) = delete;
    CConsole& operator=(const CConsole&) = delete;

    // Hidden, no lines, no history. Returns 0.
    int32_t Create(void* param) override;
    int32_t Init() override { return 0; }
    // Frees the lines and the history. Returns 0.
    int32_t Destroy() override;
    int32_t Frame() override { return 0; }

    // Adds a line (dropping the oldest when the text would grow too large).
    virtual void Print(const char* text);
    // Flips between shown and hidden.
    virtual void Toggle();
    virtual void Hide();
    virtual void Show();
    // Frees every line.
    virtual void Clear();
    virtual int32_t IsVisible() { return m_Visible; }

    // Runs one typed line: echo, interpreter, history. An empty line does
    // nothing. Only the first kMaxSubmit characters are taken.
    void Submit(const char* line);

    // Appends a history entry (cut to kHistoryTextMax characters).
    void AddHistory(const char* text);
    // One step back / forward through the history; null when it is empty.
    const char* HistoryOlder();
    const char* HistoryNewer();

    int32_t GetLineCount() const { return m_Lines.Count(); }
    const char* GetLine(int32_t index) const { return m_Lines[index]; }
    int32_t GetHistoryCount() const { return m_History.Count(); }
    int32_t GetHistoryCursor() const { return m_HistoryCursor; }
    // Every line followed by "\r\n" (at most kMaxJoinedText bytes).
    std::string JoinLines() const;

protected:
    struct THistoryEntry {
        char text[kHistoryEntrySize];
    };

    int32_t m_Visible = 0;
    CUtlVector<char*> m_Lines;
    CUtlVector<THistoryEntry> m_History;
    int32_t m_HistoryCursor = 0;
    size_t m_JoinedSize = 0;  // bytes of JoinLines
};

extern CConsole* g_pConsole;

// Shows the console and pumps the window messages once, so that a fatal
// report is seen before the program goes on (or stops).
void ShowConsoleNow();
