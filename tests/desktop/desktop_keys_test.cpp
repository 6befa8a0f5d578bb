// SDL keys to the Windows keys the game names: every name of the game's key
// table is reached from the key a PC keyboard has for it.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <set>
#include <string>

#include "platform/backend_desktop.h"
#include "platform/win32.h"
#include "win32/input.h"

namespace {

struct Key {
    const char* name;  // the game's key name
    SDL_Scancode scancode;
    int vk;
    int scan;  // set 1
    bool extended;
};

// Written from the PC keyboard's set-1 scan codes and the Windows virtual keys.
const Key kKeys[] = {
    {"back", SDL_SCANCODE_BACKSPACE, 0x08, 0x0E, false},
    {"tab", SDL_SCANCODE_TAB, 0x09, 0x0F, false},
    {"clear", SDL_SCANCODE_CLEAR, 0x0C, 0x4C, false},
    {"enter", SDL_SCANCODE_RETURN, 0x0D, 0x1C, false},
    {"pause", SDL_SCANCODE_PAUSE, 0x13, 0x45, false},
    {"esc", SDL_SCANCODE_ESCAPE, 0x1B, 0x01, false},
    {"space", SDL_SCANCODE_SPACE, 0x20, 0x39, false},
    {"pgup", SDL_SCANCODE_PAGEUP, 0x21, 0x49, true},
    {"pgdn", SDL_SCANCODE_PAGEDOWN, 0x22, 0x51, true},
    {"end", SDL_SCANCODE_END, 0x23, 0x4F, true},
    {"home", SDL_SCANCODE_HOME, 0x24, 0x47, true},
    {"left", SDL_SCANCODE_LEFT, 0x25, 0x4B, true},
    {"up", SDL_SCANCODE_UP, 0x26, 0x48, true},
    {"right", SDL_SCANCODE_RIGHT, 0x27, 0x4D, true},
    {"down", SDL_SCANCODE_DOWN, 0x28, 0x50, true},
    {"ins", SDL_SCANCODE_INSERT, 0x2D, 0x52, true},
    {"del", SDL_SCANCODE_DELETE, 0x2E, 0x53, true},
    {"0", SDL_SCANCODE_0, 0x30, 0x0B, false},
    {"1", SDL_SCANCODE_1, 0x31, 0x02, false},
    {"2", SDL_SCANCODE_2, 0x32, 0x03, false},
    {"3", SDL_SCANCODE_3, 0x33, 0x04, false},
    {"4", SDL_SCANCODE_4, 0x34, 0x05, false},
    {"5", SDL_SCANCODE_5, 0x35, 0x06, false},
    {"6", SDL_SCANCODE_6, 0x36, 0x07, false},
    {"7", SDL_SCANCODE_7, 0x37, 0x08, false},
    {"8", SDL_SCANCODE_8, 0x38, 0x09, false},
    {"9", SDL_SCANCODE_9, 0x39, 0x0A, false},
    {"a", SDL_SCANCODE_A, 0x41, 0x1E, false},
    {"b", SDL_SCANCODE_B, 0x42, 0x30, false},
    {"c", SDL_SCANCODE_C, 0x43, 0x2E, false},
    {"d", SDL_SCANCODE_D, 0x44, 0x20, false},
    {"e", SDL_SCANCODE_E, 0x45, 0x12, false},
    {"f", SDL_SCANCODE_F, 0x46, 0x21, false},
    {"g", SDL_SCANCODE_G, 0x47, 0x22, false},
    {"h", SDL_SCANCODE_H, 0x48, 0x23, false},
    {"i", SDL_SCANCODE_I, 0x49, 0x17, false},
    {"j", SDL_SCANCODE_J, 0x4A, 0x24, false},
    {"k", SDL_SCANCODE_K, 0x4B, 0x25, false},
    {"l", SDL_SCANCODE_L, 0x4C, 0x26, false},
    {"m", SDL_SCANCODE_M, 0x4D, 0x32, false},
    {"n", SDL_SCANCODE_N, 0x4E, 0x31, false},
    {"o", SDL_SCANCODE_O, 0x4F, 0x18, false},
    {"p", SDL_SCANCODE_P, 0x50, 0x19, false},
    {"q", SDL_SCANCODE_Q, 0x51, 0x10, false},
    {"r", SDL_SCANCODE_R, 0x52, 0x13, false},
    {"s", SDL_SCANCODE_S, 0x53, 0x1F, false},
    {"t", SDL_SCANCODE_T, 0x54, 0x14, false},
    {"u", SDL_SCANCODE_U, 0x55, 0x16, false},
    {"v", SDL_SCANCODE_V, 0x56, 0x2F, false},
    {"w", SDL_SCANCODE_W, 0x57, 0x11, false},
    {"x", SDL_SCANCODE_X, 0x58, 0x2D, false},
    {"y", SDL_SCANCODE_Y, 0x59, 0x15, false},
    {"z", SDL_SCANCODE_Z, 0x5A, 0x2C, false},
    {"lwin", SDL_SCANCODE_LGUI, 0x5B, 0x5B, true},
    {"rwin", SDL_SCANCODE_RGUI, 0x5C, 0x5C, true},
    {"apps", SDL_SCANCODE_APPLICATION, 0x5D, 0x5D, true},
    {"sleep", SDL_SCANCODE_SLEEP, 0x5F, 0x5F, true},
    {"pad0", SDL_SCANCODE_KP_0, 0x60, 0x52, false},
    {"pad1", SDL_SCANCODE_KP_1, 0x61, 0x4F, false},
    {"pad2", SDL_SCANCODE_KP_2, 0x62, 0x50, false},
    {"pad3", SDL_SCANCODE_KP_3, 0x63, 0x51, false},
    {"pad4", SDL_SCANCODE_KP_4, 0x64, 0x4B, false},
    {"pad5", SDL_SCANCODE_KP_5, 0x65, 0x4C, false},
    {"pad6", SDL_SCANCODE_KP_6, 0x66, 0x4D, false},
    {"pad7", SDL_SCANCODE_KP_7, 0x67, 0x47, false},
    {"pad8", SDL_SCANCODE_KP_8, 0x68, 0x48, false},
    {"pad9", SDL_SCANCODE_KP_9, 0x69, 0x49, false},
    {"padasterisk", SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x37, false},
    {"padplus", SDL_SCANCODE_KP_PLUS, 0x6B, 0x4E, false},
    {"padpoint", SDL_SCANCODE_KP_COMMA, 0x6C, 0x7E, false},  // the keypad separator (VK 108)
    {"padminus", SDL_SCANCODE_KP_MINUS, 0x6D, 0x4A, false},
    {"pad_enter", SDL_SCANCODE_KP_PERIOD, 0x6E, 0x53, false},  // the game names VK 110 (decimal) so
    {"pad_divide", SDL_SCANCODE_KP_DIVIDE, 0x6F, 0x35, true},
    {"f1", SDL_SCANCODE_F1, 0x70, 0x3B, false},
    {"f2", SDL_SCANCODE_F2, 0x71, 0x3C, false},
    {"f3", SDL_SCANCODE_F3, 0x72, 0x3D, false},
    {"f4", SDL_SCANCODE_F4, 0x73, 0x3E, false},
    {"f5", SDL_SCANCODE_F5, 0x74, 0x3F, false},
    {"f6", SDL_SCANCODE_F6, 0x75, 0x40, false},
    {"f7", SDL_SCANCODE_F7, 0x76, 0x41, false},
    {"f8", SDL_SCANCODE_F8, 0x77, 0x42, false},
    {"f9", SDL_SCANCODE_F9, 0x78, 0x43, false},
    {"f10", SDL_SCANCODE_F10, 0x79, 0x44, false},
    {"f11", SDL_SCANCODE_F11, 0x7A, 0x57, false},
    {"f12", SDL_SCANCODE_F12, 0x7B, 0x58, false},
    {"numlock", SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0x45, true},
    {"scroll", SDL_SCANCODE_SCROLLLOCK, 0x91, 0x46, false},
    {"caps", SDL_SCANCODE_CAPSLOCK, 0x14, 0x3A, false},
    {"lshift", SDL_SCANCODE_LSHIFT, 0xA0, 0x2A, false},
    {"rshift", SDL_SCANCODE_RSHIFT, 0xA1, 0x36, false},
    {"lctrl", SDL_SCANCODE_LCTRL, 0xA2, 0x1D, false},
    {"rctrl", SDL_SCANCODE_RCTRL, 0xA3, 0x1D, true},
    {"lalt", SDL_SCANCODE_LALT, 0xA4, 0x38, false},
    {"ralt", SDL_SCANCODE_RALT, 0xA5, 0x38, true},
    {";", SDL_SCANCODE_SEMICOLON, 0xBA, 0x27, false},
    {"equals", SDL_SCANCODE_EQUALS, 0xBB, 0x0D, false},
    {",", SDL_SCANCODE_COMMA, 0xBC, 0x33, false},
    {"-", SDL_SCANCODE_MINUS, 0xBD, 0x0C, false},
    {".", SDL_SCANCODE_PERIOD, 0xBE, 0x34, false},
    {"/", SDL_SCANCODE_SLASH, 0xBF, 0x35, false},
    {"`", SDL_SCANCODE_GRAVE, 0xC0, 0x29, false},
    {"[", SDL_SCANCODE_LEFTBRACKET, 0xDB, 0x1A, false},
    {"]", SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0x1B, false},
    {"'", SDL_SCANCODE_APOSTROPHE, 0xDE, 0x28, false},
    {"\\", SDL_SCANCODE_BACKSLASH, 0xDC, 0x2B, false},
};

// Names no single keyboard key sends: the mouse, the wheel, the generic
// modifiers (the side keys send them too, checked below), and VK_PRINT,
// which the Print Screen key does not send (it sends VK_SNAPSHOT).
const std::set<std::string> kNotKeys = {"mouse1",     "mouse2", "mouse3",  "mousex1", "mousex2", "mwheelup",
                                        "mwheeldown", "shift",  "control", "alt",     "print"};

}  // namespace

TEST(DesktopKeys, EveryNamedKeyTranslatesToItsVirtualKeyAndScanCode) {
    CWinInput input;
    ASSERT_EQ(input.Create(nullptr), 0);
    std::set<std::string> covered;
    for (const Key& k : kKeys) {
        SCOPED_TRACE(k.name);
        PlatformKeyCode got;
        ASSERT_TRUE(PlatformSdlKeyToWindows(k.scancode, 0, &got));
        EXPECT_EQ(got.virtualKey, k.vk);
        EXPECT_EQ(got.scanCode, k.scan);
        EXPECT_EQ(got.extended, k.extended);
        // The game's name for the key is that virtual key.
        EXPECT_EQ(input.GetKeyCode(k.name), k.vk);
        covered.insert(k.name);
    }
    // Every name of the game's table is covered here or is no keyboard key.
    for (int code = 0; code < 256; ++code) {
        const char* name = input.GetKeyName(code);
        if (!name) continue;
        EXPECT_TRUE(covered.count(name) || kNotKeys.count(name))
            << "key name \"" << name << "\" (" << code << ") has no keyboard key here";
    }
    input.Destroy();
}

TEST(DesktopKeys, LettersFollowTheLayoutAndUnknownKeysAreRefused) {
    PlatformKeyCode got;
    // The key at Q's place types 'a' on a French layout: VK 'A', scan code of the place.
    ASSERT_TRUE(PlatformSdlKeyToWindows(SDL_SCANCODE_Q, SDLK_a, &got));
    EXPECT_EQ(got.virtualKey, 'A');
    EXPECT_EQ(got.scanCode, 0x10);
    // Keys outside letters keep their place's key whatever they type.
    ASSERT_TRUE(PlatformSdlKeyToWindows(SDL_SCANCODE_1, SDLK_AMPERSAND, &got));
    EXPECT_EQ(got.virtualKey, '1');
    // The keypad Enter is Enter with the extended bit.
    ASSERT_TRUE(PlatformSdlKeyToWindows(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, &got));
    EXPECT_EQ(got.virtualKey, 0x0D);
    EXPECT_TRUE(got.extended);
    for (SDL_Scancode none : {SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_AUDIOPLAY, SDL_SCANCODE_F24})
        EXPECT_FALSE(PlatformSdlKeyToWindows(none, 0, &got)) << none;
}
