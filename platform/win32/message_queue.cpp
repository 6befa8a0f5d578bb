// The message queue: one first-in, first-out queue for the program.
#include "window_internal.h"
#include "backend/headless_backend.h"

#include <thread>

namespace ks_win {

// Collects posted messages in one mutex-guarded queue and delivers them to window procedures. A
// program loop takes a message with GetMessageA or PeekMessageA, may pass it to TranslateMessage,
// which queues a character for a key press, and then to DispatchMessageA, which calls the window's
// procedure. PostMessageA and PostQuitMessage append to the queue, while SendMessageA calls the
// procedure at once. WindowThread remembers the thread that calls it first, so the program's
// thread has to make the first call.
std::thread::id WindowThread() {
    static const std::thread::id id = std::this_thread::get_id();
    return id;
}

namespace {

struct Queue {
    std::mutex lock;
    std::deque<MSG> messages;
};

Queue& TheQueue() {
    static Queue* queue = new Queue();
    return *queue;
}

// The window value -1 picks messages without a window, null picks messages of any window or none,
// and another handle picks that window and its descendants.
bool Matches(const MSG& m, HWND window, UINT filterMin, UINT filterMax) {
    if (window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
        if (m.hwnd) return false;
    } else if (window) {
        if (!m.hwnd || !IsSelfOrDescendant(window, m.hwnd)) return false;
    }
    if (filterMin == 0 && filterMax == 0) return true;
    return m.message >= filterMin && m.message <= filterMax;
}

}  // namespace

// Takes the oldest match. Without remove it stays queued, so the same call finds it again.
bool QueueTake(MSG* msg, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
        if (!Matches(*it, window, filterMin, filterMax)) continue;
        if (msg) *msg = *it;
        if (remove) q.messages.erase(it);
        return true;
    }
    return false;
}

// Drops all queued downs and ups of the key and tells whether a down was among them: down, up,
// down gives true, a lone up gives false.
bool QueueTakeKey(WPARAM virtualKey) {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    bool pressed = false;
    for (auto it = q.messages.begin(); it != q.messages.end();) {
        const UINT m = it->message;
        const bool key = m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
        if (!key || it->wParam != virtualKey) {
            ++it;
            continue;
        }
        pressed = pressed || m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
        it = q.messages.erase(it);
    }
    return pressed;
}

void QueuePurge(HWND window) {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    for (auto it = q.messages.begin(); it != q.messages.end();) {
        if (it->hwnd == window)
            it = q.messages.erase(it);
        else
            ++it;
    }
}

void QueueClear() {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    q.messages.clear();
}

namespace {

void Append(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m;
    m.hwnd = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = timeGetTime();
    m.pt = POINT{0, 0};
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    q.messages.push_back(m);
}

// Letters follow the Shift key when the keyboard state is kept.
bool ShiftDown() {
#ifdef VK_SHIFT
    return (GetKeyState(VK_SHIFT) & 0x8000) != 0;
#else
    return false;
#endif
}

}  // namespace

}  // namespace ks_win

using namespace ks_win;

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    PlatformBackend* backend = PlatformGetBackend();
    // This and the poll run before the queue is searched, so a message they post can be found by
    // this same call, and outside the queue's lock, which posting takes.
    PostCloseForSignal();
    backend->PollEvents();
    const bool remove = (removeFlags & PM_REMOVE) != 0;
    if (QueueTake(msg, window, filterMin, filterMax, remove)) return TRUE;
    // A removing peek over all windows that finds no match counts as an idle pass; GetMessageA
    // with a null window therefore makes one per empty round.
    if (remove && window == nullptr) {
        backend->OnIdlePass();
        InputScriptIdlePass();
    }
    return FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    // The -1 is neither TRUE nor FALSE, so a caller has to test for it apart from the FALSE of
    // WM_QUIT.
    if (window && window != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) && !Find(window)) return -1;
    while (!PeekMessageA(msg, window, filterMin, filterMax, PM_REMOVE)) Sleep(1);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

namespace {
// Keys that type a character, unshifted and shifted (a US keyboard: console
// variable names need the underscore of Shift and minus).
struct TypedKey {
    WPARAM vk;
    int ch;
    int shifted;
};
const TypedKey kTypedKeys[] = {
    {kVkReturn, '\r', '\r'}, {kVkBack, '\b', '\b'}, {kVkTab, '\t', '\t'}, {kVkEscape, 0x1B, 0x1B}, {0xC0, '`', '~'},
    {0xBD, '-', '_'},        {0xBB, '=', '+'},      {0xBE, '.', '>'},     {0xBC, ',', '<'},        {0xBF, '/', '?'},
    {0xBA, ';', ':'},        {0xDB, '[', '{'},      {0xDD, ']', '}'},     {0xDE, '\'', '"'},       {0xDC, '\\', '|'},
};
// The shifted digits 0 to 9.
const char kShiftedDigits[] = ")!@#$%^&*(";
}  // namespace

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || msg->message != kKeyDown) return FALSE;
    const WPARAM vk = msg->wParam;
    const bool shift = ShiftDown();
    int ch = 0;
    // Letter and digit key codes equal the ASCII capitals and digits: 0x41 gives 'a' plain and 'A'
    // shifted, and a shifted '2' reads kShiftedDigits[2], which is '@'.
    if (vk >= 'A' && vk <= 'Z')
        ch = static_cast<int>(shift ? vk : vk - 'A' + 'a');
    else if (vk >= '0' && vk <= '9')
        ch = shift ? kShiftedDigits[vk - '0'] : static_cast<int>(vk);
    else if (vk == ' ')
        ch = ' ';
    else if (vk >= 0x60 && vk <= 0x69)  // numeric keypad digits
        ch = static_cast<int>('0' + (vk - 0x60));
    else
        for (const TypedKey& key : kTypedKeys)
            if (key.vk == vk) ch = shift ? key.shifted : key.ch;
    if (!ch) return FALSE;
    Append(msg->hwnd, kChar, static_cast<WPARAM>(ch), msg->lParam);
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    Window* w = Peek(msg->hwnd);
    if (!w || !w->proc) return 0;
    // The queue's lock is not held here, so the procedure may post or peek in turn.
    return w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The window table belongs to the program's thread; posts from other
    // threads are queued unchecked and dropped at dispatch when the window
    // is gone by then.
    if (window && std::this_thread::get_id() == WindowThread() && !Find(window)) return FALSE;
    Append(window, message, wParam, lParam);
    return TRUE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(window);
    if (!w || !w->proc) return 0;
    return w->proc(window, message, wParam, lParam);
}

// Queued at the tail, so an unfiltered loop takes the messages posted earlier first; GetMessageA
// answers FALSE once it reaches this one.
void PostQuitMessage(int exitCode) { Append(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0); }
