// CConsole: the developer console's output lines, input line and history.
#include "core/console/console.h"

#include <cstring>

#include "core/cmd/cmdexec.h"
#include "core/host.h"
#include "core/util/utils.h"

// Keeps the output as owned string copies under a byte limit, and typed lines as fixed-size
// records. Submit drives both: the echo goes through Print before the command runs, so the
// command's own output follows it. Print, Clear and JoinLines share m_JoinedSize, which must
// change whenever a line is added or freed.
CConsole* g_pConsole = nullptr;

CConsole::~CConsole() { Destroy(); }

int32_t CConsole::Create(void*) {
    Destroy();
    m_Visible = 0;
    m_HistoryCursor = 0;
    return 0;
}

int32_t CConsole::Destroy() {
    Clear();
    m_Lines.Purge();
    m_History.Purge();
    return 0;
}

void CConsole::Print(const char* text) {
    if (!text) text = "";
    size_t size = strlen(text);
    // A single line longer than the whole output keeps only its end.
    if (size + 2 > kMaxJoinedText) {
        // With 524290 characters, 4 are skipped and 524286 kept; the two line-break bytes bring
        // that to exactly 524288.
        text += size + 2 - kMaxJoinedText;
        size = kMaxJoinedText - 2;
    }
    // Once the list is empty the new line fits, because it was cut above.
    while (m_Lines.Count() > 0 && m_JoinedSize + size + 2 > kMaxJoinedText) {
        m_JoinedSize -= strlen(m_Lines[0]) + 2;
        FreeString(m_Lines[0]);
        m_Lines.Erase(0, 1);
    }
    m_Lines.AddToTail(DupString(text));
    m_JoinedSize += size + 2;
}

void CConsole::Toggle() {
    m_Visible = !m_Visible;
    if (m_Visible)
        Show();
    else
        Hide();
}

void CConsole::Show() { m_Visible = 1; }
void CConsole::Hide() { m_Visible = 0; }

void CConsole::Clear() {
    for (int32_t i = 0; i < m_Lines.Count(); ++i) FreeString(m_Lines[i]);
    m_Lines.RemoveAll();
    m_JoinedSize = 0;
}

void CConsole::Submit(const char* line) {
    if (!line || !line[0]) return;
    std::string text(line, strnlen(line, kMaxSubmit));
    Print(("]" + text).c_str());
    ExecText(text.c_str());
    AddHistory(text.c_str());
}

void CConsole::AddHistory(const char* text) {
    THistoryEntry entry;
    size_t n = text ? strnlen(text, kHistoryTextMax) : 0;
    if (n) memcpy(entry.text, text, n);
    entry.text[n] = '\0';
    m_History.AddToTail(entry);
    // -1 lies before the newest entry, so the next HistoryOlder steps to 0 and returns the line
    // just added.
    m_HistoryCursor = -1;
}

const char* CConsole::HistoryOlder() {
    int32_t count = m_History.Count();
    if (count == 0) return nullptr;
    ++m_HistoryCursor;
    if (m_HistoryCursor > count - 1) m_HistoryCursor = count - 1;
    // The cursor counts back from the newest: with 3 entries, cursor 0 reads index 2 and cursor 2
    // reads index 0.
    return m_History[count - 1 - m_HistoryCursor].text;
}

const char* CConsole::HistoryNewer() {
    int32_t count = m_History.Count();
    if (count == 0) return nullptr;
    --m_HistoryCursor;
    if (m_HistoryCursor < 0) m_HistoryCursor = 0;
    return m_History[count - 1 - m_HistoryCursor].text;
}

std::string CConsole::JoinLines() const {
    std::string out;
    out.reserve(m_JoinedSize);
    for (int32_t i = 0; i < m_Lines.Count(); ++i) {
        out += m_Lines[i];
        out += "\r\n";
    }
    return out;
}

void ShowConsoleNow() {
    if (g_pConsole) g_pConsole->Show();
    // Messages are pumped even when there is no console.
    if (g_pApplication) g_pApplication->PumpMessages();
}
