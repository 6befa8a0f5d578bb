// CWinInput: the input singleton fed by the platform's window messages.
#include "win32/input.h"

#include "ui/core/ui.h"
#include "platform/win32.h"
#include "win32/application.h"
#include "win32/engine.h"

CInputBase* g_pInput = nullptr;

namespace {

// Keys that the key messages do not report on their own, in polling order.
const int32_t kPolledKeys[] = {VK_RSHIFT, VK_LSHIFT, VK_RCONTROL, VK_LCONTROL, VK_RMENU, VK_LMENU, VK_F10};

// Where CaptureMouse puts the cursor: the client centre horizontally and
// this fraction of the height from the top.
const float kCaptureHeight = 0.11904763f;

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

int32_t CWinInput::Create(void* window) {
    int32_t result = CInputBase::Create(window);
    m_hWnd = static_cast<HWND>(window);
    m_LastChar = 0;
    return result;
}

int32_t CWinInput::Init() {
    CInputBase::ClearAll();
    return 0;
}

int32_t CWinInput::Destroy() { return CInputBase::Destroy(); }

int32_t CWinInput::Frame() {
    for (int32_t code : kPolledKeys) {
        if (::GetKeyState(code) < 0)
            KeyDown(code);
        else
            CInputBase::KeyUp(code);
    }
    SetPlaying(!(g_pUI && g_pUI->IsAnyDialogOpen()));
    return 0;
}

void CWinInput::SetPlaying(bool playing, bool placeCursor) {
    const EMouseMode mode = playing ? kMouseTurns : kPointerFollows;
    if (mode == m_Mode) return;
    m_Mode = mode;
    int32_t width, height;
    GetClientSize(&width, &height);
    if (playing) {
        // Confined: the backend reads motion; the system cursor starts at
        // the centre the moves are measured from.
        RECT client = {0, 0, width, height};
        POINT corner = {0, 0};
        if (m_hWnd) ClientToScreen(m_hWnd, &corner);
        client.left += corner.x, client.right += corner.x, client.top += corner.y, client.bottom += corner.y;
        ::ClipCursor(&client);
        if (placeCursor) PlaceSystemCursor(width / 2, height / 2);
    } else {
        // Free: the system pointer starts where the game's pointer stands.
        ::ClipCursor(nullptr);
        if (placeCursor) PlaceSystemCursor(m_CursorX, m_CursorY);
    }
}

void CWinInput::GetClientSize(int32_t* width, int32_t* height) const {
    RECT rect = {0, 0, 0, 0};
    if (!m_hWnd || !GetClientRect(m_hWnd, &rect)) rect = RECT{0, 0, 0, 0};
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
}

void CWinInput::PlaceSystemCursor(int32_t x, int32_t y) const {
    POINT p = {x, y};
    if (m_hWnd) ClientToScreen(m_hWnd, &p);
    ::SetCursorPos(p.x, p.y);
}

int32_t CWinInput::CaptureMouse() {
    m_MouseDX = m_MouseDY = 0;
    m_Reserved[0] = m_Reserved[1] = 0;
    m_SkipNextMove = 1;
    int32_t width, height;
    GetClientSize(&width, &height);
    m_CursorX = width / 2;
    m_CursorY = static_cast<int32_t>(static_cast<float>(height) * kCaptureHeight);
    PlaceSystemCursor(m_CursorX, m_CursorY);
    return 0;
}

void CWinInput::RecenterCursor() {
    int32_t width, height;
    GetClientSize(&width, &height);
    PlaceSystemCursor(width / 2, height / 2);
    m_SkipNextMove = 1;
}

int32_t CWinInput::IsKeyDown(int32_t code) {
    if (code == 0 || code == -1) return 1;
    const TKeyState* key = GetKeyRecord(code);
    return key ? key->down : 0;
}

void CWinInput::KeyDown(int32_t code) {
    if (!m_pKeys || !ValidCode(code) || m_pKeys[code].down) return;
    m_pKeys[code].down = 1;
    m_pKeys[code].pressTime = g_TotalTime;
}

void CWinInput::GetCursorPos(int32_t out[2]) {
    int32_t width, height;
    GetClientSize(&width, &height);
    // A minimised window has no client area: the cursor is at the origin.
    out[0] = width > 0 ? static_cast<int32_t>(static_cast<float>(m_CursorX) / width * kVirtualScreenWidth) : 0;
    out[1] = height > 0 ? static_cast<int32_t>(static_cast<float>(m_CursorY) / height * kVirtualScreenHeight) : 0;
}

void CWinInput::SetCursorPos(const int32_t point[2]) {
    int32_t width, height;
    GetClientSize(&width, &height);
    m_CursorX = point[0] * width / kVirtualScreenWidth;
    m_CursorY = point[1] * height / kVirtualScreenHeight;
    m_MouseDX = m_MouseDY = 0;
    // On the menus the system pointer is the game's: it goes there too.
    if (!IsPlaying()) PlaceSystemCursor(m_CursorX, m_CursorY);
}

void CWinInput::GetMouseDelta(int32_t out[2]) {
    out[0] = m_MouseDX;
    out[1] = m_MouseDY;
}

void CWinInput::ClearAll() {
    CInputBase::ClearAll();
    m_MouseDX = m_MouseDY = 0;
    m_SkipNextMove = 1;
}

void CWinInput::EndFrame() {
    CInputBase::EndFrame();
    m_MouseDX = m_MouseDY = 0;
    if (m_pKeys) {
        m_pKeys[kKeyWheelUp].down = 0;
        m_pKeys[kKeyWheelDown].down = 0;
    }
}

void CWinInput::OfferReleasedKey(int32_t code) {
    if (g_pUI && g_pUI->IsWaitingForKey()) g_pUI->OfferKey(code);
}

int32_t CWinInput::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!m_pKeys) return 0;
    switch (message) {
        case WM_KEYDOWN: KeyDown(static_cast<int32_t>(wParam & 0xFFu)); break;
        case WM_KEYUP: {
            int32_t code = static_cast<int32_t>(wParam & 0xFFu);
            MarkReleased(code);
            OfferReleasedKey(code);
            break;
        }
        case WM_CHAR: m_LastChar = static_cast<uint8_t>(wParam & 0xFFu); break;
        case WM_LBUTTONDOWN: KeyDown(VK_LBUTTON); break;
        case WM_RBUTTONDOWN: KeyDown(VK_RBUTTON); break;
        case WM_MBUTTONDOWN: KeyDown(VK_MBUTTON); break;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP: {
            int32_t code = message == WM_LBUTTONUP ? VK_LBUTTON : message == WM_RBUTTONUP ? VK_RBUTTON : VK_MBUTTON;
            MarkReleased(code);
            OfferReleasedKey(code);
            break;
        }
        case WM_MOUSEWHEEL: KeyDown(GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? kKeyWheelUp : kKeyWheelDown); break;
        case WM_MOUSEMOVE: {
            if (m_SkipNextMove) {
                m_SkipNextMove = 0;
                break;
            }
            int32_t width, height;
            GetClientSize(&width, &height);
            int32_t x = static_cast<int16_t>(LOWORD(lParam));
            int32_t y = static_cast<int16_t>(HIWORD(lParam));
            if (!IsPlaying()) {
                // The menus: the pointer is where the system pointer is.
                x = Clamp(x, 0, width);
                y = Clamp(y, 0, height);
                m_MouseDX = x - m_CursorX;
                m_MouseDY = y - m_CursorY;
                m_CursorX = x;
                m_CursorY = y;
                break;
            }
            m_MouseDX = x - width / 2;
            m_MouseDY = y - height / 2;
            m_CursorX = Clamp(m_CursorX + m_MouseDX, 0, width);
            m_CursorY = Clamp(m_CursorY + m_MouseDY, 0, height);
            if (g_pWinApplication && g_pWinApplication->IsActive()) RecenterCursor();
            break;
        }
        default: break;
    }
    return 0;
}
