// Input scripts: reading, writing, playing (headless) and recording (desktop).
#include "platform/input_script.h"

#include "headless_backend.h"
#include "headless_dialog_input.h"
#include "platform/win32.h"
#include "platform/win32_input.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// PlatformFormatInputScript writes this as the first line, and the parser compares the whole line
// with it, not its words, so an extra space inside or after it makes the script unreadable.
const char* const kInputScriptTitle = "kestrane input script";

// The table is searched both ways, name to code and code to name, and the first match wins. A key
// stays readable and writable only while its name and its code each stand in one row.
struct TKeyWord {
    const char* name;
    int code;
};

// Named keys of the format (letters, digits and f1 .. f24 are read apart).
const TKeyWord kKeyWords[] = {
    {"mouse1", VK_LBUTTON}, {"mouse2", VK_RBUTTON},    {"mouse3", VK_MBUTTON},    {"backspace", VK_BACK},
    {"tab", VK_TAB},        {"enter", VK_RETURN},      {"shift", VK_SHIFT},       {"control", VK_CONTROL},
    {"alt", VK_MENU},       {"escape", VK_ESCAPE},     {"space", VK_SPACE},       {"left", VK_LEFT},
    {"up", VK_UP},          {"right", VK_RIGHT},       {"down", VK_DOWN},         {"lshift", VK_LSHIFT},
    {"rshift", VK_RSHIFT},  {"lcontrol", VK_LCONTROL}, {"rcontrol", VK_RCONTROL}, {"lalt", VK_LMENU},
    {"ralt", VK_RMENU},
};

// A whole decimal number within [lo, hi].
bool ReadNumber(const std::string& word, long lo, long hi, long* out) {
    // strtol reads an empty word as 0 with nothing left over, which would pass wherever 0 is in
    // the range.
    if (word.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would refuse
    // a good number.
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    // Text left after the digits ("12x") refuses the word, as does a word without digits, where
    // the end stays at its start. On refusal *out keeps its old value.
    if (*end != 0 || errno != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Splits at runs of white space, so a blank line gives no words at all, which the parser uses to
// skip it.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A line as it may be shown in a message.
std::string Shown(const std::string& line) {
    std::string out;
    // The cut at 80 bytes comes before the escaping, so the result can be longer. The bytes are
    // taken as unsigned: as negative chars, those above 0x7F would count as control characters.
    for (unsigned char c : line.substr(0, 80)) {
        if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace

// Gives 0 for a name that is no key. A single letter is taken in either case, but the word names
// and the f of f1 .. f24 must be in lower case. The tests go from one character to words to f keys
// to plain codes, so "f" is the letter key while "f5" is the function key. "f25" fails its range,
// does not start with a digit and ends as 0.
int PlatformInputKeyCode(const std::string& name) {
    // One letter or digit is that key; a code has two digits or more.
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return std::toupper(static_cast<unsigned char>(name[0]));
    for (const TKeyWord& k : kKeyWords)
        if (name == k.name) return k.code;
    long n = 0;
    if (name.size() > 1 && name[0] == 'f' && ReadNumber(name.substr(1), 1, 24, &n))
        return static_cast<int>(VK_F1 + n - 1);
    if (name.size() > 1 && std::isdigit(static_cast<unsigned char>(name[0])) && ReadNumber(name, 1, 254, &n))
        return static_cast<int>(n);
    return 0;
}

// The inverse of PlatformInputKeyCode: a code from 1 to 254 written here reads back as the same
// code. Digits and letters come first because their key codes are their ASCII values in upper
// case; 65 gives "a".
std::string PlatformInputKeyName(int code) {
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return std::string(1, char(std::tolower(code)));
    if (code >= static_cast<int>(VK_F1) && code < static_cast<int>(VK_F1) + 24)
        return "f" + std::to_string(code - VK_F1 + 1);
    for (const TKeyWord& k : kKeyWords)
        if (k.code == code) return k.name;
    // A key without a name is its code, with two digits at least: a single
    // digit is the digit key ("7" is key 55, "07" key 7).
    char text[8];
    std::snprintf(text, sizeof text, "%02d", code);
    return text;
}

// Reads the four header lines in their fixed order, then optional campaign, settings and screen
// lines, then events up to the end. The optional lines are recognised only until the first event;
// after that they fall through to the event code and are refused there, as a second campaign or
// screen line is. *script is written only when the whole text is good, and both pointers may be
// null.
bool PlatformParseInputScript(const std::string& text, PlatformInputScript* script, std::string* error) {
    PlatformInputScript out;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    int headerDone = 0;  // header lines read: title, version, build, mission
    bool ended = false;
    long lastFrame = 1;
    // Returns false so that a refusal is a single return statement; the message names the line
    // counted last.
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    // Indexed by headerDone. Entry 0 is only a filler, since the title is compared as a whole
    // line.
    const char* const kHeaderWords[] = {"", "version", "build", "mission"};
    while (std::getline(in, line)) {
        ++lineNo;
        // A file with CR LF line ends leaves the CR here, and the title comparison would fail on
        // it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> w = Words(line);
        // Blank lines and # lines are skipped everywhere, even before the title and after the end,
        // but they are counted, so messages name the true line.
        if (w.empty() || w[0][0] == '#') continue;
        if (headerDone == 0) {
            if (line != kInputScriptTitle)
                return fail(std::string("\"") + kInputScriptTitle + "\" expected, \"" + Shown(line) +
                            "\" found: not an input script");
            ++headerDone;
            continue;
        }
        if (headerDone < 4) {
            if (w.size() != 2 || w[0] != kHeaderWords[headerDone])
                return fail(std::string("\"") + kHeaderWords[headerDone] + " <value>\" expected, \"" + Shown(line) +
                            "\" found");
            long n = 0;
            if (headerDone == 1) {
                if (!ReadNumber(w[1], 1, INT_MAX, &n)) return fail("version \"" + Shown(w[1]) + "\" is not a number");
                // Another version is refused outright, older or newer; there is no conversion.
                if (n != kInputScriptVersion)
                    return fail("version " + w[1] + " of the format; this build reads version " +
                                std::to_string(kInputScriptVersion));
                out.version = static_cast<int>(n);
            } else if (headerDone == 2) {
                if (!ReadNumber(w[1], 0, LONG_MAX, &n)) return fail("build \"" + Shown(w[1]) + "\" is not a number");
                out.build = n;
            } else {
                // The mission is kept as the word that was written: the number only checks the
                // range, and "03" stays "03".
                if (w[1] != "none" && !ReadNumber(w[1], 1, 10, &n))
                    return fail("mission \"" + Shown(w[1]) + "\" is not 1 .. 10 or none");
                out.mission = w[1];
            }
            ++headerDone;
            continue;
        }
        // A negative campaign means that none has been read yet.
        if (w[0] == "campaign" && out.events.empty() && out.campaign < 0) {
            long n = 0;
            if (w.size() != 2 || !ReadNumber(w[1], 0, 4294967295L, &n))
                return fail("\"campaign <value>\" (a whole number 0 .. 4294967295) expected, \"" + Shown(line) +
                            "\" found");
            out.campaign = n;
            continue;
        }
        // The settings the run was made with: their words are the game's to check.
        if ((w[0] == "difficulty" || w[0] == "set" || w[0] == "bind") && out.events.empty()) {
            const size_t words = w[0] == "difficulty" ? 2 : 3;
            if (w.size() != words)
                return fail(std::string("\"") +
                            (w[0] == "difficulty" ? "difficulty <value>"
                             : w[0] == "set"      ? "set <variable> <value>"
                                                  : "bind <key>[+<key>...] <command>") +
                            "\" expected, \"" + Shown(line) + "\" found");
            if (out.settings.size() >= kInputScriptMaxSettings)
                return fail("more than " + std::to_string(kInputScriptMaxSettings) + " settings lines");
            // The line number travels with the words, so a later complaint about a setting can
            // point at its line. Recorded settings carry 0 instead.
            out.settings.push_back(PlatformInputSetting{lineNo, w});
            continue;
        }
        if (w[0] == "screen" && out.events.empty() && out.screenWidth == 0) {
            long width = 0, height = 0;
            // The full range of long is let through here so that a number outside the screen
            // limits gets the message below, which names those limits.
            if (w.size() != 3 || !ReadNumber(w[1], LONG_MIN, LONG_MAX, &width) ||
                !ReadNumber(w[2], LONG_MIN, LONG_MAX, &height))
                return fail("\"screen <width> <height>\" expected, \"" + Shown(line) + "\" found");
            if (width < kInputScriptMinScreen || width > kInputScriptMaxScreen || height < kInputScriptMinScreen ||
                height > kInputScriptMaxScreen)
                return fail("screen " + w[1] + " x " + w[2] + " is outside " + std::to_string(kInputScriptMinScreen) +
                            " to " + std::to_string(kInputScriptMaxScreen) +
                            " pixels a side: no window the game draws in has that size");
            out.screenWidth = static_cast<int>(width);
            out.screenHeight = static_cast<int>(height);
            continue;
        }
        // The end is itself stored as an event, so optional lines no longer match either, and
        // whatever follows it apart from blank and # lines is refused here.
        if (ended) return fail("\"" + Shown(line) + "\" after the end");
        PlatformInputEvent e;
        if (!ReadNumber(w[0], 1, LONG_MAX, &e.frame))
            return fail("a frame (a whole number from 1) expected, \"" + Shown(w[0]) + "\" found");
        if (e.frame > kInputScriptLastFrame)
            return fail("frame " + w[0] + " is past the last frame a script may name (" +
                        std::to_string(kInputScriptLastFrame) + ")");
        // Equal frames are allowed and keep their order. Falling ones are refused because
        // PlatformBeginFrame stops at the first event of a later frame and would hold back an
        // earlier one behind it.
        if (e.frame < lastFrame)
            return fail("frame " + w[0] + " comes before frame " + std::to_string(lastFrame) + " of the line above");
        lastFrame = e.frame;
        const std::string what = w.size() > 1 ? w[1] : "";
        long a = 0, b = 0;
        if ((what == "down" || what == "up") && w.size() == 3) {
            e.kind = what == "down" ? PlatformInputEvent::KeyDown : PlatformInputEvent::KeyUp;
            e.a = PlatformInputKeyCode(w[2]);
            // An unknown key gets its own message; a wrong number of words goes to the general one
            // at the end of the chain.
            if (e.a == 0) return fail("\"" + Shown(w[2]) + "\" is no key");
        } else if (what == "move" && w.size() == 4 && ReadNumber(w[2], -32767, 32767, &a) &&
                   ReadNumber(w[3], -32767, 32767, &b)) {
            e.kind = PlatformInputEvent::Move;
        } else if (what == "point" && w.size() == 4 && ReadNumber(w[2], 0, 799, &a) && ReadNumber(w[3], 0, 599, &b)) {
            e.kind = PlatformInputEvent::Point;
        } else if (what == "wheel" && w.size() == 3 && ReadNumber(w[2], -100, 100, &a) && a != 0) {
            e.kind = PlatformInputEvent::Wheel;
        } else if (what == "end" && w.size() == 2) {
            e.kind = PlatformInputEvent::End;
            ended = true;
        } else {
            return fail("\"" + Shown(line) +
                        "\" is no event (<frame> down|up <key>, move <dx> <dy>, point <x> <y>, wheel <steps>, end)");
        }
        if (e.kind == PlatformInputEvent::Move || e.kind == PlatformInputEvent::Point ||
            e.kind == PlatformInputEvent::Wheel) {
            // Copied only for these kinds: for a key event a and b are still 0 and would wipe out
            // the key code already in e.a.
            e.a = static_cast<int>(a);
            e.b = static_cast<int>(b);
        }
        out.events.push_back(e);
    }
    if (headerDone < 4) {
        // Moves the message to the line after the last one read, where the missing header line
        // should have stood.
        ++lineNo;
        return fail(headerDone == 0
                        ? "the file is empty: not an input script"
                        : std::string("the header ends early: \"") + kHeaderWords[headerDone] + " <value>\" missing");
    }
    // A script that never ends would keep a run going for ever: a cut file
    // has no end, and an end past the last frame a script may name is none.
    if (!ended) {
        ++lineNo;
        return fail("the script has no end (a cut file?): its last line must be \"<frame> end\"");
    }
    if (script) *script = out;
    return true;
}

// Writes the lines in an order the parser takes: header, optional lines, events. Optional lines
// are left out when unset, because a width of 0 or a negative campaign would be refused on
// reading.
std::string PlatformFormatInputScript(const PlatformInputScript& script) {
    std::string out = std::string(kInputScriptTitle) + "\nversion " + std::to_string(script.version) + "\nbuild " +
                      std::to_string(script.build) + "\nmission " + script.mission + "\n";
    if (script.screenWidth > 0)
        out += "screen " + std::to_string(script.screenWidth) + " " + std::to_string(script.screenHeight) + "\n";
    if (script.campaign >= 0) out += "campaign " + std::to_string(script.campaign) + "\n";
    for (const PlatformInputSetting& setting : script.settings) {
        for (size_t i = 0; i < setting.words.size(); ++i) out += (i ? " " : "") + setting.words[i];
        out += "\n";
    }
    for (const PlatformInputEvent& e : script.events) {
        out += std::to_string(e.frame);
        switch (e.kind) {
            case PlatformInputEvent::KeyDown: out += " down " + PlatformInputKeyName(e.a); break;
            case PlatformInputEvent::KeyUp: out += " up " + PlatformInputKeyName(e.a); break;
            case PlatformInputEvent::Move: out += " move " + std::to_string(e.a) + " " + std::to_string(e.b); break;
            case PlatformInputEvent::Point: out += " point " + std::to_string(e.a) + " " + std::to_string(e.b); break;
            case PlatformInputEvent::Wheel: out += " wheel " + std::to_string(e.a); break;
            case PlatformInputEvent::End: out += " end"; break;
        }
        out += "\n";
    }
    return out;
}

namespace {

// The main loop's frames, and what plays or records.
struct TInputState {
    // Frames completed. The frame being taken or run is framesRun + 1, and playing, recording and
    // the scripted dialog input all number their frames from this one count.
    long framesRun = 0;
    // Playing.
    bool playing = false;
    PlatformInputScript play;
    size_t next = 0;  // the first event not yet posted
    std::string playMission;
    // Recording.
    bool recording = false;
    std::string recordPath;
    PlatformInputScript record;
    // Where the main loop is: between frames, taking a frame's messages
    // (from PlatformBeginFrame to its first idle pass), or running it.
    enum { kBetween, kInputPass, kRunning } phase = kBetween;
    int pointerX = 0, pointerY = 0;  // the client point of the last move played
};

// The one state behind all the functions below. In each frame PlatformBeginFrame opens the input
// pass and posts what is due, the first InputScriptIdlePass marks the frame as running, and
// PlatformEndFrame counts it. The recorder reads the count and the phase to number what it stores.
TInputState& Input() {
    static TInputState* state = new TInputState;  // used until the process ends
    return *state;
}

// The generic key of a left or right one (shift, control, alt), else 0.
int GenericKey(int key) {
    switch (key) {
        case VK_LSHIFT:
        case VK_RSHIFT: return VK_SHIFT;
        case VK_LCONTROL:
        case VK_RCONTROL: return VK_CONTROL;
        case VK_LMENU:
        case VK_RMENU: return VK_MENU;
        default: return 0;
    }
}

// Tests only the generic alt code: PostEvent calls it after a left or right alt has been replaced
// by VK_MENU.
bool IsSystemKey(int key) { return key == VK_MENU || key == VK_F10; }

// The casts keep the low 16 bits, so negative coordinates survive: -30000 travels as 0x8AD0 and is
// -30000 again when read as a signed short.
void PostMove(HWND main, int x, int y) {
    PostMessageA(main, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
}

// Posts one event to the main window, as the desktop backend would.
void PostEvent(HWND main, const PlatformInputEvent& e) {
    RECT client = {0, 0, 0, 0};
    GetClientRect(main, &client);
    const int w = client.right - client.left, h = client.bottom - client.top;
    // References into the shared state: a move sets them, and later button and wheel events, which
    // have no position in the script, are sent there.
    int& lastX = Input().pointerX;
    int& lastY = Input().pointerY;
    switch (e.kind) {
        case PlatformInputEvent::KeyDown:
        case PlatformInputEvent::KeyUp: {
            const bool down = e.kind == PlatformInputEvent::KeyDown;
            int key = e.a;
            if (key == VK_LBUTTON || key == VK_RBUTTON || key == VK_MBUTTON) {
                const UINT message = key == VK_LBUTTON   ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP)
                                     : key == VK_RBUTTON ? (down ? WM_RBUTTONDOWN : WM_RBUTTONUP)
                                                         : (down ? WM_MBUTTONDOWN : WM_MBUTTONUP);
                // The key table changes at once, while the message waits in the queue until the
                // game takes it.
                PlatformSetKeyDown(key, down ? TRUE : FALSE);
                PostMessageA(main, message, 0, MAKELPARAM(static_cast<WORD>(lastX), static_cast<WORD>(lastY)));
                break;
            }
            // The side key's own state is set first, then that of the generic key it stands for.
            PlatformSetKeyDown(key, down ? TRUE : FALSE);
            if (const int generic = GenericKey(key)) {
                const int other = key == VK_LSHIFT     ? VK_RSHIFT
                                  : key == VK_RSHIFT   ? VK_LSHIFT
                                  : key == VK_LCONTROL ? VK_RCONTROL
                                  : key == VK_RCONTROL ? VK_LCONTROL
                                  : key == VK_LMENU    ? VK_RMENU
                                                       : VK_LMENU;
                // The generic key stays down while its other side is held: releasing lshift with
                // rshift still down leaves VK_SHIFT down, though the key-up message is posted all
                // the same.
                PlatformSetKeyDown(generic, down || GetKeyState(other) < 0 ? TRUE : FALSE);
                // Windows puts the generic code in the key messages, so the side shows only in the
                // key table.
                key = generic;
            }
            // Alt held without control turns other keys into system keys; with control as well
            // (AltGr) they stay plain. Alt's own release needs IsSystemKey, because its state is
            // already up by now.
            const bool sys = IsSystemKey(key) || (GetKeyState(VK_MENU) < 0 && GetKeyState(VK_CONTROL) >= 0);
            const UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
            // The low word is a repeat count of 1. For a release the two top bits are also set:
            // the key was down before and is now going up.
            PostMessageA(main, message, static_cast<WPARAM>(key), static_cast<LPARAM>(down ? 1 : 0xC0000001u));
            break;
        }
        case PlatformInputEvent::Move:
            // The script gives moves as distances from the client centre: in a client 800 wide, a
            // dx of 10 is posted as x 410. The recorder subtracts the same centre.
            lastX = w / 2 + e.a;
            lastY = h / 2 + e.b;
            PostMove(main, lastX, lastY);
            break;
        case PlatformInputEvent::Point: {
            // With the cursor confined (in play) the game's pointer follows
            // steps from the client centre and skips the move that echoes its
            // own re-centring, which this backend does not send: every move
            // goes twice and exactly one of the two counts. First far beyond
            // the top-left corner (the pointer stops there), then onto the
            // point (rounded up, so the game's own rounding down lands on
            // it). With the cursor free (the menus) the pointer follows the
            // system pointer's position: the move goes to the point, twice.
            if (w <= 0 || h <= 0) break;
            // With a client 1024 wide, x 101 gives (101 * 1024 + 799) / 800 = 130, and 130 * 800 /
            // 1024 is 101 again. Rounded down it would be 129, which comes back as 100.
            const int px = (e.a * w + 799) / 800, py = (e.b * h + 599) / 600;
            if (PlatformCursorClipped()) {
                for (int twice = 0; twice < 2; ++twice) PostMove(main, -30000, -30000);
                // Here the point is sent as a step from the centre: for the 130 above, in a client
                // 1024 wide, the posted x is 512 + 130 = 642.
                for (int twice = 0; twice < 2; ++twice) PostMove(main, w / 2 + px, h / 2 + py);
            } else {
                // SetCursorPos takes screen coordinates, while the posted moves carry client ones,
                // so both forms are needed.
                POINT screen = {px, py};
                ClientToScreen(main, &screen);
                SetCursorPos(screen.x, screen.y);
                for (int twice = 0; twice < 2; ++twice) PostMove(main, px, py);
            }
            // The target itself is kept, not the coordinates posted for a confined cursor, so a
            // following click carries the point and not the step.
            lastX = px;
            lastY = py;
            break;
        }
        case PlatformInputEvent::Wheel:
            // The parser's limit of 100 steps gives at most 12000, which fits a short. The casts
            // keep the sign: -1 step is -120, sent as 0xFF88 in the high word.
            PostMessageA(main, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(e.a * WHEEL_DELTA))),
                         MAKELPARAM(static_cast<WORD>(lastX), static_cast<WORD>(lastY)));
            break;
        case PlatformInputEvent::End:
            // The reason is set only if the close was really posted. The end comes at the start of
            // its frame, so that frame is not counted: "101 end" reports 100 frames.
            if (PostMessageA(main, WM_CLOSE, 0, 0))
                ks_win::Headless().SetCloseReason("input script ended (" + std::to_string(e.frame - 1) + " frames)");
            break;
    }
}

}  // namespace

// Everything is checked before the shared state is touched, so a refused file leaves a script
// already playing as it was. The frame count is not reset: events for frames already past are
// posted together at the next PlatformBeginFrame.
bool PlatformPlayInputScript(const char* path, long build, std::string* error) {
    std::ifstream file(path ? path : "", std::ios::binary);
    if (!path || !file) {
        if (error) *error = std::string("it cannot be read: ") + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    PlatformInputScript script;
    if (!PlatformParseInputScript(text.str(), &script, error)) return false;
    if (script.build != build) {
        if (error)
            *error = "it was made by build " + std::to_string(script.build) + "; this is build " +
                     std::to_string(build) + " (a replay is exact only on the build that made it)";
        return false;
    }
    TInputState& s = Input();
    s.play = script;
    s.next = 0;
    // Stays set after the last event, so the mission, campaign and settings can still be asked for
    // until PlatformStopInputScript.
    s.playing = true;
    s.playMission = script.mission;
    return true;
}

// Null when no script is playing. The pointer is into the shared state, so copy the text if it
// must outlive a stop or the start of another script.
const char* PlatformInputScriptMission() {
    const TInputState& s = Input();
    return s.playing ? s.playMission.c_str() : nullptr;
}

long long PlatformInputScriptCampaign() {
    const TInputState& s = Input();
    return s.playing ? s.play.campaign : -1;
}

// A reference is returned, so the empty list for "nothing playing" has to be static.
const std::vector<PlatformInputSetting>& PlatformInputScriptSettings() {
    static const std::vector<PlatformInputSetting> kNone;
    const TInputState& s = Input();
    return s.playing ? s.play.settings : kNone;
}

// Resets the whole state, not just the playing: the frame count goes back to 0 and a recording
// under way is dropped unwritten unless PlatformFinishRecording came first.
void PlatformStopInputScript() { Input() = TInputState(); }

// A null or empty path turns recording off. Either way, whatever had been recorded before is
// discarded.
void PlatformRecordInput(const char* path, long build) {
    TInputState& s = Input();
    s.recording = path && path[0];
    s.recordPath = path ? path : "";
    s.record = PlatformInputScript();
    s.record.build = build;
}

// The first mission noted is kept; "none" marks that there is none yet, so later missions of the
// same run do not replace it.
void PlatformNoteMission(const char* mission) {
    TInputState& s = Input();
    if (s.recording && s.record.mission == "none" && mission && mission[0]) s.record.mission = mission;
}

void PlatformNoteCampaign(unsigned long value) {
    TInputState& s = Input();
    if (s.recording && s.record.campaign < 0) s.record.campaign = static_cast<long long>(value);
}

// Only the first call that yields a setting counts. Lines are split into words here and joined
// again with single spaces when written.
void PlatformNoteSettings(const std::vector<std::string>& lines) {
    TInputState& s = Input();
    if (!s.recording || !s.record.settings.empty()) return;
    for (const std::string& line : lines) {
        const std::vector<std::string> words = Words(line);
        if (!words.empty()) s.record.settings.push_back(PlatformInputSetting{0, words});
    }
}

void PlatformRecordInputMessage(unsigned message, unsigned long wParam, long lParam, int sideKey, int clientWidth,
                                int clientHeight) {
    TInputState& s = Input();
    if (!s.recording) return;
    // What arrives while the frame's own messages are taken belongs to that
    // frame; what arrives while it runs (a load that pumps messages) is
    // played before the next one.
    PlatformInputEvent e;
    // With 4 frames done, a message taken in the input pass of frame 5 is stored for 5, and one
    // that arrives while frame 5 runs for 6. Between frames the count has already gone up, so the
    // numbers do not fall back.
    e.frame = s.framesRun + (s.phase == TInputState::kRunning ? 2 : 1);
    // Read as signed, since a pointer left of or above the client area has negative coordinates.
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    switch (message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
            // System and plain key messages are stored alike; PostEvent works out which to send
            // from the state of alt and control.
            e.kind = message == WM_KEYDOWN || message == WM_SYSKEYDOWN ? PlatformInputEvent::KeyDown
                                                                       : PlatformInputEvent::KeyUp;
            // The message itself names only the generic shift, control or alt, so the side key,
            // when given, takes its place.
            e.a = sideKey > 0 ? sideKey : static_cast<int>(wParam & 0xFFu);
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            e.kind = message == WM_LBUTTONDOWN ? PlatformInputEvent::KeyDown : PlatformInputEvent::KeyUp;
            e.a = VK_LBUTTON;
            break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            e.kind = message == WM_RBUTTONDOWN ? PlatformInputEvent::KeyDown : PlatformInputEvent::KeyUp;
            e.a = VK_RBUTTON;
            break;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            e.kind = message == WM_MBUTTONDOWN ? PlatformInputEvent::KeyDown : PlatformInputEvent::KeyUp;
            e.a = VK_MBUTTON;
            break;
        case WM_MOUSEMOVE:
            if (!PlatformCursorClipped() && clientWidth > 0 && clientHeight > 0) {
                // The menus: where the pointer is, in the game's screen.
                e.kind = PlatformInputEvent::Point;
                // The reverse of the scaling in PostEvent. The clamps keep a pointer outside the
                // client within 0 .. 799, which is all the parser accepts: in a client 1024 wide,
                // x 1100 would give 859 and is stored as 799.
                e.a = std::min(std::max(x, 0) * 800 / clientWidth, 799);
                e.b = std::min(std::max(y, 0) * 600 / clientHeight, 599);
                // Two moves to one point in a frame are one.
                const PlatformInputEvent* last = s.record.events.empty() ? nullptr : &s.record.events.back();
                // Only the event just before is compared, so a click between two moves to the same
                // point keeps both.
                if (last && last->frame == e.frame && last->kind == e.kind && last->a == e.a && last->b == e.b) return;
            } else {
                e.kind = PlatformInputEvent::Move;
                e.a = x - clientWidth / 2;
                e.b = y - clientHeight / 2;
            }
            // Moves are stored in client pixels from the centre, so the script also notes the
            // client size, taken from the first mouse move recorded.
            if (s.record.screenWidth == 0) {
                s.record.screenWidth = clientWidth;
                s.record.screenHeight = clientHeight;
            }
            break;
        case WM_MOUSEWHEEL: {
            // The division drops part steps: a delta of 240 is 2 steps, one of 60 is 0 and leaves
            // no event, as the parser refuses a wheel of 0.
            const int steps = static_cast<short>(HIWORD(wParam)) / WHEEL_DELTA;
            if (steps == 0) return;
            e.kind = PlatformInputEvent::Wheel;
            e.a = steps;
            break;
        }
        default: return;
    }
    s.record.events.push_back(e);
}

bool PlatformFinishRecording() {
    TInputState& s = Input();
    if (!s.recording) return true;
    // Cleared before the writing, so a second call returns true without writing the file again.
    s.recording = false;
    PlatformInputEvent end;
    end.kind = PlatformInputEvent::End;
    end.frame = s.framesRun + 1;
    // An event that arrived while a frame ran can be stored one frame past the normal end. With 4
    // frames done and an event for 6, the end moves from 5 to 6, as the parser refuses falling
    // frames.
    if (!s.record.events.empty() && s.record.events.back().frame > end.frame) end.frame = s.record.events.back().frame;
    s.record.events.push_back(end);
    const std::string text = PlatformFormatInputScript(s.record);
    // The text goes to a second file that replaces the real one only when complete, so a failed
    // write leaves an earlier recording in place.
    const std::string temp = s.recordPath + ".new";
    bool ok = false;
    if (FILE* f = std::fopen(temp.c_str(), "wb")) {
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose stands first so that it runs even after a short write; it can also be the call
        // that reports a failure to write buffered data.
        ok = std::fclose(f) == 0 && ok;
        ok = ok && std::rename(temp.c_str(), s.recordPath.c_str()) == 0;
        if (!ok) std::remove(temp.c_str());
    }
    // The count in the message leaves out the end event added above.
    if (ok)
        std::fprintf(stderr, "input recorded: %zu events over %ld frames to %s\n", s.record.events.size() - 1,
                     s.framesRun, s.recordPath.c_str());
    else
        std::fprintf(stderr, "ERROR: the input could not be written to %s: %s\n", s.recordPath.c_str(),
                     std::strerror(errno));
    std::fflush(stderr);
    return ok;
}

// Must run before the frame's messages are taken, so that what it posts is seen in this frame.
// Dialog input goes first and runs even when no script is playing.
void PlatformBeginFrame() {
    TInputState& s = Input();
    s.phase = TInputState::kInputPass;
    // The headless answers to shown dialogs count the same frames.
    ks_win::RunDialogInput(s.framesRun + 1);
    if (!s.playing) return;
    HWND main = PlatformGetMainWindow();
    // Without a main window nothing is skipped: the events wait, and the test for frames up to the
    // present one posts them once the window exists.
    if (!main) return;
    const long frame = s.framesRun + 1;
    while (s.next < s.play.events.size() && s.play.events[s.next].frame <= frame)
        PostEvent(main, s.play.events[s.next++]);
}

void PlatformEndFrame() {
    TInputState& s = Input();
    // From here on, input that arrives is recorded for the next frame.
    ++s.framesRun;
    s.phase = TInputState::kBetween;
}

long PlatformFramesRun() { return Input().framesRun; }

namespace ks_win {

// The frame's own messages are all taken: what comes now comes while it runs.
void InputScriptIdlePass() {
    TInputState& s = Input();
    // Only the first idle pass after PlatformBeginFrame changes the phase; further ones in the
    // frame, or between frames, do nothing.
    if (s.phase == TInputState::kInputPass) s.phase = TInputState::kRunning;
}

}  // namespace ks_win
