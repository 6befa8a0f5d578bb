// Input scripts: the key and mouse input of a run, by frame, as a text file
// that the headless backend plays back and the desktop backend writes.
//
// A frame is one pass of the program's main loop that runs the game: the
// loop calls PlatformBeginFrame before it takes the frame's messages and
// PlatformEndFrame once the frame has run. The events of frame n are posted
// to the main window at PlatformBeginFrame of frame n, so the frame's own
// message pass hands them to the game before frame n runs; nothing that
// happens before the first frame (loading, start-up pumps, the input's own
// clearing at the end of start-up) can take them.
//
// The file (UTF-8 text, one item a line, '#' starts a comment line):
//
//   kestrane input script
//   version 1
//   build 624
//   mission 1
//   screen 800 600
//   10 point 224 216
//   10 down mouse1
//   11 up mouse1
//   50 down w
//   171 up w
//   900 end
//
// The first four lines are the header, in that order: the format's name,
// its version (1), the build of the program that made it (a run of another
// build refuses it: replays are exact only on the build that made them) and
// the mission it plays ("1" .. "10", or "none"). "screen <w> <h>" (optional)
// names the client size the mouse moves were made on (16 to 16384 a side);
// "campaign <value>" (optional) the campaign the run started on, as the
// game's save holds it (the program plays the script on that campaign). The
// settings the run was made with (optional, any number, before the events):
// "difficulty <value>", "set <variable> <value>" and "bind <key>[+<key>...]
// <command>";
// this layer keeps their words and lines, the game checks and applies them
// (a replay plays with them whatever the player's configuration says).
// Then the events, in frame order (frames from 1):
//   <frame> down <key> / <frame> up <key>  a key or mouse button goes down
//       or up before the frame runs; a key is a letter or digit, f1 .. f24,
//       space, enter, escape, tab, backspace, left/right/up/down, shift,
//       control, lshift/rshift/lcontrol/rcontrol/lalt/ralt, mouse1 ..
//       mouse3, or a virtual-key code of two digits or more (01 .. 254: a
//       single digit is the digit key);
//   <frame> move <dx> <dy>  the mouse moves to the client centre plus
//       (dx, dy) pixels (the game takes the pointer's step from the centre);
//   <frame> point <x> <y>   the game's pointer goes to a point of its
//       800 x 600 screen (x 0 .. 799, y 0 .. 599);
//   <frame> wheel <steps>   the wheel turns (positive: away from the user);
//   <frame> end             the run ends before this frame (last line).
// Anything else, a frame before the one of the line above it, a frame past
// kInputScriptLastFrame, a line after "end" or no "end" at all (a cut file,
// which would never end the run) makes the file damaged: it is refused
// whole, with the line.
#pragma once

#include <string>
#include <vector>

// The format version this build reads and writes.
const int kInputScriptVersion = 1;
// The last frame a script may name: 5.5 hours of play at 0.02 s a frame.
const long kInputScriptLastFrame = 1000000;
// The most settings lines a header may hold (a recording writes a few
// variables and the binds: a few dozen).
const size_t kInputScriptMaxSettings = 256;
// The sides a "screen" line may give: the windows the game draws in (a
// headless window is 16 to 4096 pixels a side, a desktop one what the
// display holds).
const long kInputScriptMinScreen = 16;
const long kInputScriptMaxScreen = 16384;

struct PlatformInputEvent {
    enum Kind { KeyDown, KeyUp, Move, Point, Wheel, End };
    long frame = 0;
    Kind kind = KeyDown;
    int a = 0, b = 0;  // key code; dx, dy; x, y; wheel steps
};

// A settings line of the header: its words ("difficulty 1", "set
// mouse_sensitivity_x 1", "bind w forward") and its line in the file (0 in
// a recording).
struct PlatformInputSetting {
    int line = 0;
    std::vector<std::string> words;
};

struct PlatformInputScript {
    int version = kInputScriptVersion;
    long build = 0;
    std::string mission = "none";
    int screenWidth = 0, screenHeight = 0;  // 0: not given
    long long campaign = -1;                // the campaign's saved value (0 .. 2^32 - 1); -1: not given
    std::vector<PlatformInputSetting> settings;
    std::vector<PlatformInputEvent> events;
};

// Reads a script's text. False with *error ("line 7: ...") when the text is
// damaged or of another version; the build is not checked here.
bool PlatformParseInputScript(const std::string& text, PlatformInputScript* script, std::string* error);
// The text of a script (what PlatformParseInputScript reads back).
std::string PlatformFormatInputScript(const PlatformInputScript& script);
// The code of a key name of the format (0 when none); the name of a code.
int PlatformInputKeyCode(const std::string& name);
std::string PlatformInputKeyName(int code);

// Plays the script in the file from the next frame on (headless backend).
// False with *error when it cannot be read, is damaged, or was made by
// another build than `build`.
bool PlatformPlayInputScript(const char* path, long build, std::string* error);
// The mission of the script that plays ("none" when it names none); null
// when no script plays.
const char* PlatformInputScriptMission();
// The campaign the script was made on (its "campaign" line); -1 when it
// names none or no script plays.
long long PlatformInputScriptCampaign();
// The settings lines of the script that plays (empty when it has none or
// no script plays).
const std::vector<PlatformInputSetting>& PlatformInputScriptSettings();
// Forgets the script that plays, the recording and the frames counted
// (test support; PlatformReset does it too).
void PlatformStopInputScript();

// Records the input the desktop backend receives, to be written to path
// by PlatformFinishRecording. `build` goes into the header.
void PlatformRecordInput(const char* path, long build);
// The game tells which mission it plays; the first one named goes into the
// header of a recording.
void PlatformNoteMission(const char* mission);
// The game tells the campaign it starts on (its saved value); the first one
// told goes into the header of a recording.
void PlatformNoteCampaign(unsigned long value);
// The game tells the settings it starts with (header lines: "difficulty 1",
// "set ...", "bind ..."); the first lines told go into the header of a
// recording.
void PlatformNoteSettings(const std::vector<std::string>& lines);
// A window message of input the backend posts to the main window: WM_KEYDOWN
// / WM_KEYUP (and their system forms) with sideKey the key as the keyboard
// told it (the left or right shift, control or alt; else the message's
// key), the mouse messages with the client point in lParam. A pointer move
// while the cursor is free (the menus, where the game's pointer is the
// system pointer) is written as a point of the game's 800 x 600 screen, so
// that it lands on the same spot in a window of any size; in play (the
// cursor confined) as a move from the centre. No effect while nothing
// records.
void PlatformRecordInputMessage(unsigned message, unsigned long wParam, long lParam, int sideKey, int clientWidth,
                                int clientHeight);
// Writes the recording (with an end event after the last frame run);
// true when nothing records or the file was written. Tells the result on
// standard error.
bool PlatformFinishRecording();

// The main loop's frame: see above.
void PlatformBeginFrame();
void PlatformEndFrame();
// Frames run (PlatformEndFrame calls) so far.
long PlatformFramesRun();
