// The headless backend.
#include "headless_backend.h"

#include "win32/window_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ks_win {

HeadlessBackend::HeadlessBackend() {
    m_startCounter = PlatformGetClock()->Counter();
    ReadEnvironment();
}

void HeadlessBackend::ReadEnvironment() {
    if (const char* frames = std::getenv("KS_HEADLESS_FRAMES")) {
        char* end = nullptr;
        long n = std::strtol(frames, &end, 10);
        if (end != frames && n > 0) m_frameLimit = n;
    }
    if (const char* seconds = std::getenv("KS_HEADLESS_SECONDS")) {
        char* end = nullptr;
        double s = std::strtod(seconds, &end);
        if (end != seconds && s > 0) m_secondsLimit = s;
    }
    if (const char* dialogs = std::getenv("KS_HEADLESS_DIALOGS")) {
        // "<id>=<control>[,<id>=<control>...]"; malformed entries are skipped.
        std::string all = dialogs;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(',', start);
            if (end == std::string::npos) end = all.size();
            const std::string entry = all.substr(start, end - start);
            int id = 0, control = 0;
            char extra = 0;
            if (std::sscanf(entry.c_str(), "%d=%d%c", &id, &control, &extra) == 2) m_choices[id] = control;
            start = end + 1;
        }
    }
}

void HeadlessBackend::GetScreenSize(LONG* width, LONG* height) {
    if (width) *width = m_width;
    if (height) *height = m_height;
}

// Depth and frequency are accepted as they come: nothing asks the headless
// display for them, only for its size.
LONG HeadlessBackend::SetDisplayMode(DWORD width, DWORD height, DWORD, DWORD, bool test) {
    if (test) return DISP_CHANGE_SUCCESSFUL;
    m_width = static_cast<LONG>(width);
    m_height = static_cast<LONG>(height);
    return DISP_CHANGE_SUCCESSFUL;
}

void HeadlessBackend::RestoreDisplayMode() {
    m_width = m_startWidth;
    m_height = m_startHeight;
}

void HeadlessBackend::SetScreenSize(LONG width, LONG height) {
    m_startWidth = m_width = width;
    m_startHeight = m_height = height;
}

void HeadlessBackend::OnIdlePass() {
    ++m_idlePasses;
    if (m_closePosted || (m_frameLimit <= 0 && m_secondsLimit <= 0)) return;
    bool due = m_frameLimit > 0 && m_idlePasses >= m_frameLimit;
    if (!due && m_secondsLimit > 0) {
        PlatformClock* clock = PlatformGetClock();
        const int64_t frequency = clock->Frequency();
        if (frequency > 0) {
            const double elapsed =
                static_cast<double>(clock->Counter() - m_startCounter) / static_cast<double>(frequency);
            due = elapsed >= m_secondsLimit;
        }
    }
    if (!due) return;
    HWND main = PlatformGetMainWindow();
    if (main && PostMessageA(main, WM_CLOSE, 0, 0)) m_closePosted = true;
}

void HeadlessBackend::SetUnattendedEnd(long frames, double seconds) {
    m_frameLimit = frames > 0 ? frames : 0;
    m_secondsLimit = seconds > 0 ? seconds : 0.0;
    m_idlePasses = 0;
    m_startCounter = PlatformGetClock()->Counter();
    m_closePosted = false;
}

namespace {

// The default button of each message box kind: [kind][default index].
int MessageBoxButton(UINT type, int index) {
    static const int kButtons[6][3] = {
        {IDOK, IDOK, IDOK},             // MB_OK
        {IDOK, IDCANCEL, IDCANCEL},     // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},   // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},        // MB_YESNOCANCEL
        {IDYES, IDNO, IDNO},            // MB_YESNO
        {IDRETRY, IDCANCEL, IDCANCEL},  // MB_RETRYCANCEL
    };
    UINT kind = type & MB_TYPEMASK;
    if (kind > 5) kind = 0;
    if (index < 0 || index > 2) index = 0;
    return kButtons[kind][index];
}

}  // namespace

int HeadlessBackend::ShowMessageBox(HWND, const char* text, const char* caption, UINT type) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
    std::fflush(stderr);
    if (m_messageBoxAnswer != 0) return m_messageBoxAnswer;
    return MessageBoxButton(type, static_cast<int>((type & MB_DEFMASK) >> 8));
}

void HeadlessBackend::SetDialogScript(int resourceId, std::function<void(HWND)> script) {
    if (script)
        m_scripts[resourceId] = std::move(script);
    else
        m_scripts.erase(resourceId);
}

void HeadlessBackend::ClearDialogScripts() {
    m_scripts.clear();
    m_choices.clear();
}

void HeadlessBackend::DrainWhileOpen(HWND dialog) {
    MSG m;
    for (int n = 0; n < 100000 && !DialogEnded(dialog); ++n) {
        if (!QueueTake(&m, nullptr, 0, 0, true)) break;
        if (m.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(m.wParam));  // left for the main loop
            break;
        }
        if (!IsDialogMessageA(dialog, &m)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
}

void HeadlessBackend::RunModalDialog(HWND dialog, int resourceId) {
    DrainWhileOpen(dialog);
    auto script = m_scripts.find(resourceId);
    if (script != m_scripts.end() && !DialogEnded(dialog)) {
        std::function<void(HWND)> run = script->second;  // the script may replace itself
        run(dialog);
        DrainWhileOpen(dialog);
    }
    if (!DialogEnded(dialog)) {
        auto choice = m_choices.find(resourceId);
        int id = choice != m_choices.end() ? choice->second : DefaultButtonId(dialog);
        if (id == 0) id = IDOK;
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
        DrainWhileOpen(dialog);
    }
    if (!DialogEnded(dialog)) {
        SendMessageA(dialog, WM_CLOSE, 0, 0);
        DrainWhileOpen(dialog);
    }
    if (!DialogEnded(dialog)) {
        std::fprintf(stderr, "headless: dialog %d did not end on its answer; closing it\n", resourceId);
        ForceEndDialog(dialog, -1);
    }
}

void HeadlessBackend::DebugOutput(const char* text) {
    if (!text) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

DWORD HeadlessBackend::PlayMovie(const char*, HWND, const RECT&, int) { return 0; }

}  // namespace ks_win
