// CWinInput: the input singleton on the platform's window messages.
//
// The window procedure hands every message to OnMessage: key and button
// messages go into the key table of CInputBase, WM_CHAR keeps the last
// character, the wheel presses its two pseudo keys for one frame. The game
// keeps a cursor of its own, clamped to the client area and handed out in a
// virtual 800 x 600 screen. In play (no interface screen open) the mouse is
// read relative to the centre of the client area: the cursor is confined to
// the window (ClipCursor) and, while the application is active, put back at
// the centre after every movement (the echo of that jump is skipped). On the
// menus the cursor is free and the game's pointer follows the system
// pointer's position, so an absolute move (a tablet, a remote desktop, a
// program moving the pointer) reaches it; relative moves alone once moved
// it.
//
// Frame polls the keys that do not arrive as ordinary key messages (the left
// and right shift, control and alt keys, and F10) from the platform's key
// state. EndFrame ends the frame: released keys and the wheel go up, and
// the mouse movement returns to zero.
//
// The client size is read from the window at every use, so a resize or a
// minimised window (an empty client area) is always taken into account.
#pragma once
#include <cstdint>

#include "core/input/inputbase.h"
#include "platform/wintypes.h"

// Width and height of the virtual screen of cursor positions.
const int32_t kVirtualScreenWidth = 800;
const int32_t kVirtualScreenHeight = 600;

class CWinInput : public CInputBase {
public:
    // Takes the main window handle; returns 0.
    int32_t Create(void* window) override;
    // Clears every key state; returns 0.
    int32_t Init() override;
    // Frees the key states; returns 0.
    int32_t Destroy() override;
    // Polls the shift, control, alt and F10 keys; plays or follows the
    // pointer by whether an interface screen is open (SetPlaying). Returns 0.
    int32_t Frame() override;
    // In play the mouse turns the view (relative, the cursor confined to the
    // window and re-centred); otherwise the pointer follows the system
    // pointer's position. A change confines or frees the cursor and, with
    // placeCursor, puts the system cursor where the mode expects it.
    void SetPlaying(bool playing, bool placeCursor = true);
    // Play until the first SetPlaying says otherwise.
    bool IsPlaying() const { return m_Mode != kPointerFollows; }

    // Zeroes the mouse movement, skips the next move and puts the cursor
    // near the top centre of the client area. Returns 0.
    int32_t CaptureMouse() override;
    int32_t IsKeyDown(int32_t code) override;
    uint8_t GetLastChar() override { return m_LastChar; }
    void GetCursorPos(int32_t out[2]) override;
    void GetMouseDelta(int32_t out[2]) override;
    void SetCursorPos(const int32_t point[2]) override;
    void ClearAll() override;
    void EndFrame() override;
    int32_t OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    // down = 1 and the press time, only when the key is not already down.
    void KeyDown(int32_t code) override;

    // Moves the system cursor to the client centre and skips the echo.
    void RecenterCursor();

    // The cursor in client pixels (for tests and the editor).
    int32_t GetCursorX() const { return m_CursorX; }
    int32_t GetCursorY() const { return m_CursorY; }
    int32_t IsSkippingNextMove() const { return m_SkipNextMove; }

private:
    // The client size of the main window (0 x 0 when unknown or minimised).
    void GetClientSize(int32_t* width, int32_t* height) const;
    // Moves the system cursor to a client point.
    void PlaceSystemCursor(int32_t x, int32_t y) const;
    // Tells a waiting interface which key was released.
    void OfferReleasedKey(int32_t code);

    HWND m_hWnd = nullptr;
    int32_t m_CursorX = 0;
    int32_t m_CursorY = 0;
    int32_t m_MouseDX = 0;
    int32_t m_MouseDY = 0;
    int32_t m_Reserved[2] = {0, 0};
    uint8_t m_LastChar = 0;
    int32_t m_SkipNextMove = 0;
    // How the mouse is read: not yet set (as in play), in play, on the menus.
    enum EMouseMode : int8_t { kMouseModeUnset, kMouseTurns, kPointerFollows };
    EMouseMode m_Mode = kMouseModeUnset;
};
