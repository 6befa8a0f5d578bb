// The headless backend.
#include "headless_backend.h"
#include "headless_dialog_input.h"

#include "platform/frame_clock.h"
#include "win32/window_internal.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ks_win {

HeadlessBackend::HeadlessBackend() {
    m_startCounter = PlatformGetClock()->Counter();
    ReadEnvironment();
}

namespace {

// A value from the environment as it may be shown on a terminal.
// Line feeds and tabs stay when keepLines is set (debugger output is text
// with its own line ends).
std::string Printable(const char* text, bool keepLines = false) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (keepLines && (*p == '\n' || *p == '\t')) {
            out += char(*p);
        } else if (*p < 0x20 || *p == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02X", *p);
            out += hex;
        } else {
            out += char(*p);
        }
    }
    return out;
}

void Refuse(const char* name, const char* value, const char* needed) {
    std::fprintf(stderr, "headless: %s=\"%s\" refused: %s\n", name, Printable(value).c_str(), needed);
    std::fflush(stderr);
}

// The virtual-key code of a key name: a letter or digit, "f1" .. "f24",
// "space", "enter", or the code itself (1 .. 254); 0 when not a key.
int VirtualKeyOfName(const std::string& name) {
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return std::toupper(static_cast<unsigned char>(name[0]));
    if (name == "space") return VK_SPACE;
    if (name == "enter") return VK_RETURN;
    char* end = nullptr;
    if ((name[0] == 'f' || name[0] == 'F') && name.size() > 1 && std::isdigit(static_cast<unsigned char>(name[1]))) {
        const long n = std::strtol(name.c_str() + 1, &end, 10);
        return *end == 0 && n >= 1 && n <= 24 ? static_cast<int>(VK_F1 + n - 1) : 0;
    }
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) return 0;
    const long code = std::strtol(name.c_str(), &end, 10);
    return *end == 0 && code >= 1 && code <= 254 ? static_cast<int>(code) : 0;
}

// A whole decimal number from `text` up to `stop` (the text's end when
// null), within lo..hi; false for anything else: no digits, other
// characters, or digits beyond the long's range (which sscanf's "%d" would
// have made undefined).
bool WholeNumber(const char* text, const char* stop, long lo, long hi, long* out) {
    if (!text || (!std::isdigit(static_cast<unsigned char>(text[0])) && text[0] != '-')) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || (stop ? end != stop : *end != 0) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// One "<frame>=<x>:<y>" entry of KS_HEADLESS_CLICKS; false when malformed
// (a frame above 1, x in 0..799 and y in 0..599 are needed).
bool ParseClick(const std::string& entry, long* frame, int* x, int* y) {
    const size_t equals = entry.find('=');
    const size_t colon = entry.find(':', equals == std::string::npos ? 0 : equals);
    if (equals == std::string::npos || colon == std::string::npos) return false;
    const char* text = entry.c_str();
    long f = 0, px = 0, py = 0;
    if (!WholeNumber(text, text + equals, 2, LONG_MAX, &f) ||
        !WholeNumber(text + equals + 1, text + colon, 0, 799, &px) ||
        !WholeNumber(text + colon + 1, nullptr, 0, 599, &py))
        return false;
    *frame = f;
    *x = static_cast<int>(px);
    *y = static_cast<int>(py);
    return true;
}

// One "<dialog>=<control>" entry of KS_HEADLESS_DIALOGS; false when
// malformed. Both are resource numbers, which are 16-bit: a larger control
// would be cut to another one when it is sent.
bool ParseDialogChoice(const std::string& entry, int* dialog, int* control) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) return false;
    const char* text = entry.c_str();
    long d = 0, c = 0;
    if (!WholeNumber(text, text + equals, 1, 65535, &d) || !WholeNumber(text + equals + 1, nullptr, 1, 65535, &c))
        return false;
    *dialog = static_cast<int>(d);
    *control = static_cast<int>(c);
    return true;
}

}  // namespace

void HeadlessBackend::ReadEnvironment() {
    if (const char* frames = std::getenv("KS_HEADLESS_FRAMES")) {
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(frames, &end, 10);
        if (end != frames && *end == 0 && errno == 0 && n > 0) {
            m_frameLimit = n;
        } else {
            Refuse("KS_HEADLESS_FRAMES", frames, "a whole number of frames above 0 is needed");
            m_limitRefused = true;
        }
    }
    if (const char* seconds = std::getenv("KS_HEADLESS_SECONDS")) {
        char* end = nullptr;
        double s = std::strtod(seconds, &end);
        if (end != seconds && *end == 0 && std::isfinite(s) && s > 0) {
            m_secondsLimit = s;
        } else {
            Refuse("KS_HEADLESS_SECONDS", seconds, "a number of seconds above 0 is needed");
            m_limitRefused = true;
        }
    }
    if (const char* step = std::getenv("KS_HEADLESS_STEP")) {
        // The frame clock steps whole nanoseconds: a step far below a
        // millisecond (1e-300, say) rounds to none and game time stands
        // still, so a run or a demo never ends. A tenth of a millisecond is
        // the least a run may ask for.
        char* end = nullptr;
        const double s = std::strtod(step, &end);
        if (end != step && *end == 0 && s >= 0.0001 && s <= 1)
            m_frameStep = s;
        else
            Refuse("KS_HEADLESS_STEP", step, "seconds from 0.0001 to 1 are needed; frames step 1/60 s");
    }
    if (const char* size = std::getenv("KS_HEADLESS_WINDOW")) {
        const char* x = std::strchr(size, 'x');
        long w = 0, h = 0;
        if (x && std::isdigit(static_cast<unsigned char>(size[0])) && WholeNumber(size, x, 16, 4096, &w) &&
            std::isdigit(static_cast<unsigned char>(x[1])) && WholeNumber(x + 1, nullptr, 16, 4096, &h)) {
            m_windowWidth = static_cast<int>(w);
            m_windowHeight = static_cast<int>(h);
        } else {
            Refuse("KS_HEADLESS_WINDOW", size, "<width>x<height> from 16 to 4096 is needed; the window keeps its size");
        }
    }
    if (const char* noDraw = std::getenv("KS_HEADLESS_NODRAW")) {
        long n = 0;
        if (WholeNumber(noDraw, nullptr, 0, 1, &n))
            m_noDraw = n == 1;
        else
            Refuse("KS_HEADLESS_NODRAW", noDraw, "1 (leave the primitives out) or 0 is needed; draws are made");
    }
    if (const char* answer = std::getenv("KS_HEADLESS_MESSAGEBOX")) {
        // A button's answer: IDOK (1) to IDCONTINUE (11).
        long n = 0;
        if (WholeNumber(answer, nullptr, 1, 11, &n))
            m_messageBoxAnswer = static_cast<int>(n);
        else
            Refuse("KS_HEADLESS_MESSAGEBOX", answer,
                   "a button's answer from 1 to 11 is needed; each box answers its default");
    }
    if (const char* dialogs = std::getenv("KS_HEADLESS_DIALOGS")) {
        // "<id>=<control>[,<id>=<control>...]"; a malformed entry is refused and skipped.
        std::string all = dialogs;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(',', start);
            if (end == std::string::npos) end = all.size();
            const std::string entry = all.substr(start, end - start);
            start = end + 1;
            int id = 0, control = 0;
            if (ParseDialogChoice(entry, &id, &control)) {
                m_choices[id] = control;
            } else {
                std::fprintf(stderr,
                             "headless: KS_HEADLESS_DIALOGS entry \"%s\" refused: <dialog>=<control>, each from 1 to "
                             "65535, is needed\n",
                             Printable(entry.c_str()).c_str());
                std::fflush(stderr);
            }
        }
    }
    if (const char* keys = std::getenv("KS_HEADLESS_KEYS")) {
        // "<frame>[-<last>]=<key>[,...]"; a malformed entry is refused and skipped.
        std::string all = keys;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(',', start);
            if (end == std::string::npos) end = all.size();
            const std::string entry = all.substr(start, end - start);
            start = end + 1;
            const size_t equals = entry.find('=');
            long frame = 0, last = 0;
            int key = 0;
            if (equals != std::string::npos && equals > 0) {
                char* stop = nullptr;
                errno = 0;
                frame = std::strtol(entry.c_str(), &stop, 10);
                last = frame;
                // A span "<first>-<last>" holds the key down through both frames.
                if (stop && *stop == '-' && stop + 1 < entry.c_str() + equals) {
                    char* lastStop = nullptr;
                    last = std::strtol(stop + 1, &lastStop, 10);
                    stop = lastStop;
                }
                if (stop != entry.c_str() + equals || errno != 0 || last < frame) frame = 0;
                key = VirtualKeyOfName(entry.substr(equals + 1));
            }
            if (frame > 1 && key != 0) {
                AddScriptedKey(frame, last, key);
            } else {
                std::fprintf(stderr,
                             "headless: KS_HEADLESS_KEYS entry \"%s\" refused: <frame>[-<last>]=<key> with frames "
                             "above 1 (last not before first) and a key name or code is needed\n",
                             Printable(entry.c_str()).c_str());
                std::fflush(stderr);
            }
        }
    }
    ReadDialogInputEnvironment();
    if (const char* clicks = std::getenv("KS_HEADLESS_CLICKS")) {
        // "<frame>=<x>:<y>[,...]"; a malformed entry is refused and skipped.
        std::string all = clicks;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(',', start);
            if (end == std::string::npos) end = all.size();
            const std::string entry = all.substr(start, end - start);
            start = end + 1;
            long frame = 0;
            int x = 0, y = 0;
            if (ParseClick(entry, &frame, &x, &y)) {
                AddScriptedClick(frame, x, y);
            } else {
                std::fprintf(stderr,
                             "headless: KS_HEADLESS_CLICKS entry \"%s\" refused: <frame>=<x>:<y> with a frame above 1 "
                             "and a point of the 800 x 600 screen is needed\n",
                             Printable(entry.c_str()).c_str());
                std::fflush(stderr);
            }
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

// The main window takes the chosen client size as soon as it exists, as a
// person's resize would: the game sizes its viewport and back buffer from it.
void HeadlessBackend::OnWindowCreated(HWND window) {
    if (m_windowWidth > 0 && window == PlatformGetMainWindow())
        PlatformSetClientSize(window, m_windowWidth, m_windowHeight);
}

void HeadlessBackend::AddScriptedKey(long first, long last, int virtualKey) {
    m_keyScript.push_back({first, last, virtualKey});
}

void HeadlessBackend::AddScriptedClick(long frame, int x, int y) { m_clickScript.push_back({frame, x, y}); }

// While the game confines the cursor (in play) it keeps a pointer of its
// own that follows the mouse's moves away from the client centre; after
// each move it puts the system cursor back at the centre and skips the next
// move as the echo of that jump (which this backend does not send). So
// every move is sent twice, and exactly one of the two counts, whether an
// echo was awaited or not: first far beyond the top-left corner (the
// pointer stops at the corner), then the centre plus the point in client
// pixels (the pointer lands on it). With the cursor free (the menus) the
// pointer follows the system pointer's position: the move goes to the
// point itself, twice, one of which may be skipped. Then the button goes
// down there.
void HeadlessBackend::PressAt(HWND main, int x, int y) {
    RECT client = {0, 0, 0, 0};
    GetClientRect(main, &client);
    const int w = client.right - client.left, h = client.bottom - client.top;
    if (w <= 0 || h <= 0) return;
    // Rounded up, so that the game's own rounding down of pixel / size x 800 lands on the point.
    const int px = (x * w + 799) / 800, py = (y * h + 599) / 600;
    const int cx = w / 2, cy = h / 2;
    auto move = [main](int mx, int my) {
        for (int twice = 0; twice < 2; ++twice)
            PostMessageA(main, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(mx), static_cast<WORD>(my)));
    };
    if (PlatformCursorClipped()) {
        move(-30000, -30000);
        move(cx + px, cy + py);
    } else {
        POINT screen = {px, py};
        ClientToScreen(main, &screen);
        SetCursorPos(screen.x, screen.y);
        move(px, py);
    }
    PostMessageA(main, WM_LBUTTONDOWN, 1, MAKELPARAM(static_cast<WORD>(px), static_cast<WORD>(py)));
}

void HeadlessBackend::OnIdlePass() {
    ++m_idlePasses;
    // A frame clock moves by one frame's step at every frame.
    if (PlatformFrameClock* clock = PlatformGetFrameClock()) clock->Frame();
    // Scripted keys: down before their frame, up after it, so the frame sees
    // the key go down once. The keys of this frame go up before those of the
    // next go down.
    if (!m_keyScript.empty()) {
        if (HWND main = PlatformGetMainWindow()) {
            for (const ScriptedKey& key : m_keyScript)
                if (key.last == m_idlePasses)
                    PostMessageA(main, WM_KEYUP, static_cast<WPARAM>(key.key), static_cast<LPARAM>(0xC0000001u));
            for (const ScriptedKey& key : m_keyScript)
                if (key.first - 1 == m_idlePasses) PostMessageA(main, WM_KEYDOWN, static_cast<WPARAM>(key.key), 1);
        }
    }
    if (!m_clickScript.empty()) {
        if (HWND main = PlatformGetMainWindow()) {
            for (const ScriptedClick& c : m_clickScript)
                if (c.frame == m_idlePasses) PostMessageA(main, WM_LBUTTONUP, 0, 0);
            for (const ScriptedClick& c : m_clickScript)
                if (c.frame - 1 == m_idlePasses) PressAt(main, c.x, c.y);
        }
    }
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
    if (main && PostMessageA(main, WM_CLOSE, 0, 0)) {
        m_closePosted = true;
        char reason[96];
        if (m_frameLimit > 0 && m_idlePasses >= m_frameLimit)
            std::snprintf(reason, sizeof(reason), "frame limit reached (%ld frames)", m_frameLimit);
        else
            std::snprintf(reason, sizeof(reason), "time limit reached (%g s)", m_secondsLimit);
        m_closeReason = reason;
    }
}

void HeadlessBackend::RestartTimeLimit() { m_startCounter = PlatformGetClock()->Counter(); }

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
    std::fprintf(stderr, "%s: %s\n", Printable(caption ? caption : "Error").c_str(),
                 Printable(text ? text : "", true).c_str());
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

namespace {

// One line for whoever watches an unattended run: which dialog was answered,
// and with which button (its text, without the '&' of its access key).
void TellAnswer(HWND dialog, int id) {
    char title[128] = {}, button[64] = {};
    GetWindowTextA(dialog, title, sizeof(title));
    if (HWND control = GetDlgItem(dialog, id)) GetWindowTextA(control, button, sizeof(button));
    std::string shown;
    for (const char* p = button; *p; ++p)
        if (*p != '&') shown += *p;
    if (shown.empty()) shown = "control " + std::to_string(id);
    std::fprintf(stderr, "headless: dialog \"%s\" answered with \"%s\"\n", Printable(title).c_str(),
                 Printable(shown.c_str()).c_str());
    std::fflush(stderr);
}

}  // namespace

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
        TellAnswer(dialog, id);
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
    std::fputs(Printable(text, true).c_str(), stderr);
    std::fflush(stderr);
}

namespace {

bool StdinIsTerminalOrPipe() {
    if (isatty(STDIN_FILENO)) return true;
    struct stat st;
    return fstat(STDIN_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

void HeadlessBackend::SetInputStream(int fd) {
    m_inputFd = fd < 0 ? -1 : fd;
    m_inputLine.clear();
    m_inputLines.clear();
    m_inputDropping = false;
}

void HeadlessBackend::ReadInputBytes() {
    if (m_inputFd == -2) m_inputFd = StdinIsTerminalOrPipe() ? STDIN_FILENO : -1;
    if (m_inputFd < 0) return;
    struct pollfd pfd = {m_inputFd, POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLIN | POLLHUP))) return;
    char buffer[4096];
    const ssize_t got = read(m_inputFd, buffer, sizeof(buffer));
    if (got <= 0) {
        // The end of the input: an unfinished last line counts as whole.
        if (!m_inputLine.empty()) m_inputLines.push_back(m_inputLine);
        m_inputLine.clear();
        m_inputFd = -1;
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == '\n') {
            if (!m_inputDropping) {
                if (!m_inputLine.empty() && m_inputLine.back() == '\r') m_inputLine.pop_back();
                m_inputLines.push_back(m_inputLine);
            }
            m_inputLine.clear();
            m_inputDropping = false;
        } else if (m_inputDropping) {
            continue;
        } else if (m_inputLine.size() == kPlatformInputLineMax) {
            m_inputLines.push_back(m_inputLine);  // cut here; the rest of the line goes
            m_inputLine.clear();
            m_inputDropping = true;
        } else {
            m_inputLine.push_back(c);
        }
    }
}

bool HeadlessBackend::ReadInputLine(std::string* line) {
    if (m_inputLines.empty()) ReadInputBytes();
    if (m_inputLines.empty()) return false;
    if (line) *line = m_inputLines.front();
    m_inputLines.pop_front();
    return true;
}

}  // namespace ks_win
