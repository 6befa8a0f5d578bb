// CInputBase: the table of key states that the game polls once per frame,
// and the names of the keys.
//
// Key codes are 0..255: the platform's virtual-key codes, the mouse buttons
// as 1 (left), 2 (right) and 4 (middle), and two codes of our own for the
// wheel, 224 for a step forward and 225 for a step back. Each key keeps
// whether it is down, whether it was released during the current frame, and
// the game time at which it last went down.
//
// A key's life within frames: a key-down sets "down" (and the press time on
// the first press); a key-up only sets "released"; EndFrame, the last step
// of every frame, takes released keys up. A key pressed and released between
// two frames is therefore seen down for exactly one frame.
//
// The key-name table maps the words of key binds and configuration files
// ("mouse1", "space", "f10", "mwheelup" ...) to codes; names compare with
// letter case counting. The input singleton also serves the command manager
// as its key service while it exists.
//
// The platform side (CWinInput) supplies the messages, the mouse and the
// cursor.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "core/cmd/keyservice.h"
#include "core/isubsystem.h"

// Number of key codes.
const int kNumKeys = 256;
// The wheel's pseudo key codes.
const int32_t kKeyWheelUp = 224;
const int32_t kKeyWheelDown = 225;

struct TKeyState {
    float pressTime;   // g_TotalTime when the key last went down
    int32_t down;      // 0/1
    int32_t released;  // 0/1: released during the current frame
};

class CInputBase : public ISubsystem, public IKeyService {
public:
    CInputBase();
    ~CInputBase() override;

    // Fills the key-name table and allocates the 256 key states, all zero;
    // makes this object the key service. Returns 0 (1 when out of memory).
    int32_t Create(void* param) override;
    // Clears every key state; returns 0.
    int32_t Init() override;
    // Frees the key states; returns 0.
    int32_t Destroy() override;
    int32_t Frame() override { return 0; }

    virtual int32_t CaptureMouse() = 0;
    // 1 while the key is down; codes 0 and -1 always count as down.
    int32_t IsKeyDown(int32_t code) override = 0;
    // The press time of the key (0 for codes outside 0..255).
    float GetKeyTime(int32_t code) override;
    virtual uint8_t GetLastChar() = 0;
    // The cursor in a virtual 800 x 600 screen.
    virtual void GetCursorPos(int32_t out[2]) = 0;
    virtual void GetMouseDelta(int32_t out[2]) = 0;
    // Places the cursor at a point of the virtual 800 x 600 screen.
    virtual void SetCursorPos(const int32_t point[2]) = 0;
    // Every key state to zero.
    virtual void ClearAll();
    // Takes up every key released during the frame (only those: the frame
    // keeps a list of them rather than sweeping every key state).
    virtual void EndFrame();
    // Hands one window message to the input.
    virtual int32_t OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // down = 1.
    virtual void KeyDown(int32_t code);
    // down = 0 at once.
    virtual void KeyUp(int32_t code);

    // The code of a name (exact match), or -1.
    int32_t GetKeyCode(const char* name) override;
    // The first name (in name order) of a code, or null.
    const char* GetKeyName(int32_t code) override;
    // The state record of a code, or null outside 0..255.
    const TKeyState* GetKeyRecord(int32_t code) const;

protected:
    // Inserts the fixed table of key names.
    void FillKeyNames();
    static bool ValidCode(int32_t code) { return code >= 0 && code < kNumKeys; }
    // Marks a key released during this frame; EndFrame takes it up.
    void MarkReleased(int32_t code);

    TKeyState* m_pKeys;
    // The keys marked released this frame, each once.
    uint8_t m_Released[kNumKeys];
    int32_t m_ReleasedCount = 0;
    std::map<std::string, int32_t> m_KeyNames;
};

// The input singleton (the platform side's object; null before the engine
// creates it).
extern CInputBase* g_pInput;
