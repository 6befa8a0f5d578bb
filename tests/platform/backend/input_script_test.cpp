// Input scripts: the text format, playing one into the main window by the
// main loop's frames, and recording what a desktop sends.
#include "../win32/win32_fixture.h"

#include "platform/input_script.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using ks_test::Log;

namespace {

const char* const kHeader = "kestrane input script\nversion 1\nbuild 624\nmission 1\n";

std::string TempPath(const char* name) {
    return std::string(::testing::TempDir()) + name + "." + std::to_string(getpid());
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every kind of event, as a person would write them (comments, blank lines,
// key names and codes), and the events they mean.
TEST(InputScriptText, ReadsEveryEventAndWritesItBackCanonically) {
    const std::string text = std::string(kHeader) +
                             "# the menus\n"
                             "screen 1024 768\n"
                             "difficulty 2\n"
                             "set  mouse_sensitivity_x 0.5\n"
                             "bind shift+w forward\n"
                             "\n"
                             "10 point 224 216\n"
                             "10 down mouse1\n"
                             "11 up mouse1\n"
                             "50 down W\n"
                             "50 down lshift\n"
                             "50 down 37\n"
                             "60 move -12 7\n"
                             "61 wheel -2\n"
                             "170 up w\r\n"
                             "171 down f12\n"
                             "900 end\n";
    PlatformInputScript script;
    std::string error;
    ASSERT_TRUE(PlatformParseInputScript(text, &script, &error)) << error;
    EXPECT_EQ(script.version, 1);
    EXPECT_EQ(script.build, 624);
    EXPECT_EQ(script.mission, "1");
    EXPECT_EQ(script.screenWidth, 1024);
    EXPECT_EQ(script.screenHeight, 768);
    // The settings lines are kept word by word with their lines, in order.
    ASSERT_EQ(script.settings.size(), 3u);
    EXPECT_EQ(script.settings[0].line, 7);
    EXPECT_EQ(script.settings[0].words, (std::vector<std::string>{"difficulty", "2"}));
    EXPECT_EQ(script.settings[1].line, 8);
    EXPECT_EQ(script.settings[1].words, (std::vector<std::string>{"set", "mouse_sensitivity_x", "0.5"}));
    EXPECT_EQ(script.settings[2].words, (std::vector<std::string>{"bind", "shift+w", "forward"}));
    using E = PlatformInputEvent;
    struct Want {
        long frame;
        E::Kind kind;
        int a, b;
    };
    const std::vector<Want> want = {
        {10, E::Point, 224, 216}, {10, E::KeyDown, 1, 0},    {11, E::KeyUp, 1, 0},  {50, E::KeyDown, 'W', 0},
        {50, E::KeyDown, 160, 0}, {50, E::KeyDown, 37, 0},   {60, E::Move, -12, 7}, {61, E::Wheel, -2, 0},
        {170, E::KeyUp, 'W', 0},  {171, E::KeyDown, 123, 0}, {900, E::End, 0, 0},
    };
    ASSERT_EQ(script.events.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(script.events[i].frame, want[i].frame) << i;
        EXPECT_EQ(script.events[i].kind, want[i].kind) << i;
        EXPECT_EQ(script.events[i].a, want[i].a) << i;
        EXPECT_EQ(script.events[i].b, want[i].b) << i;
    }
    EXPECT_EQ(PlatformFormatInputScript(script), std::string(kHeader) +
                                                     "screen 1024 768\n"
                                                     "difficulty 2\n"
                                                     "set mouse_sensitivity_x 0.5\n"
                                                     "bind shift+w forward\n"
                                                     "10 point 224 216\n"
                                                     "10 down mouse1\n"
                                                     "11 up mouse1\n"
                                                     "50 down w\n"
                                                     "50 down lshift\n"
                                                     "50 down left\n"
                                                     "60 move -12 7\n"
                                                     "61 wheel -2\n"
                                                     "170 up w\n"
                                                     "171 down f12\n"
                                                     "900 end\n");
}

// A damaged file, or one of another format version, is refused whole and
// the message names the line and what is wrong there.
TEST(InputScriptText, DamagedScriptsAreRefusedWithTheLine) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "line 1: the file is empty"},
        {"GIF89a\x01\x02", "line 1: \"kestrane input script\" expected, \"GIF89a\\x01\\x02\" found"},
        {"kestrane input script\nversion 2\nbuild 624\nmission 1\n",
         "line 2: version 2 of the format; this build reads version 1"},
        {"kestrane input script\nversion 1\nmission 1\n", "line 3: \"build <value>\" expected"},
        {"kestrane input script\nversion 1\nbuild 624\n", "line 4: the header ends early: \"mission <value>\" missing"},
        {"kestrane input script\nversion 1\nbuild 6x\nmission 1\n", "line 3: build \"6x\" is not a number"},
        {"kestrane input script\nversion 1\nbuild 624\nmission 11\n", "line 4: mission \"11\" is not 1 .. 10 or none"},
        {"kestrane input script\nversion 1\nbuild 624\nmission 4294967297\n",
         "line 4: mission \"4294967297\" is not 1 .. 10 or none"},
        {"kestrane input script\nversion 1\nbuild 624\nmission 99999999999999999999\n",
         "line 4: mission \"99999999999999999999\" is not 1 .. 10 or none"},
        {"kestrane input script\nversion 1\nbuild 624\nmission 3x\n", "line 4: mission \"3x\" is not 1 .. 10 or none"},
        {"kestrane input script\nversion 1\nbuild 624\nmission 0\n", "line 4: mission \"0\" is not 1 .. 10 or none"},
        {std::string(kHeader) + "10 down w\n9 up w\n", "line 6: frame 9 comes before frame 10"},
        {std::string(kHeader) + "0 down w\n", "line 5: a frame (a whole number from 1) expected, \"0\" found"},
        {std::string(kHeader) + "5 down nokey\n", "line 5: \"nokey\" is no key"},
        {std::string(kHeader) + "5 down 255\n", "line 5: \"255\" is no key"},
        {std::string(kHeader) + "5 point 800 10\n", "line 5: \"5 point 800 10\" is no event"},
        {std::string(kHeader) + "5 move 1\n", "line 5: \"5 move 1\" is no event"},
        {std::string(kHeader) + "5 wheel 0\n", "line 5: \"5 wheel 0\" is no event"},
        {std::string(kHeader) + "5 jump\n", "line 5: \"5 jump\" is no event"},
        {std::string(kHeader) + "campaign 4294967296\n5 end\n",
         "line 5: \"campaign <value>\" (a whole number 0 .. 4294967295) expected, \"campaign 4294967296\" found"},
        {std::string(kHeader) + "campaign -1\n5 end\n", "line 5: \"campaign <value>\" (a whole number"},
        {std::string(kHeader) + "5 down w\ncampaign 7\n6 end\n", "line 6: a frame (a whole number from 1) expected"},
        {std::string(kHeader) + "difficulty\n5 end\n", "line 5: \"difficulty <value>\" expected, \"difficulty\" found"},
        {std::string(kHeader) + "set cg_difficulty\n5 end\n", "line 5: \"set <variable> <value>\" expected"},
        {std::string(kHeader) + "bind w forward back\n5 end\n",
         "line 5: \"bind <key>[+<key>...] <command>\" expected, \"bind w forward back\" found"},
        {std::string(kHeader) + "5 down w\ndifficulty 1\n6 end\n", "line 6: a frame (a whole number from 1) expected"},
        {std::string(kHeader) +
             [] {
                 std::string many;
                 for (int i = 0; i < 257; ++i) many += "difficulty 1\n";
                 return many;
             }() +
             "5 end\n",
         "line 261: more than 256 settings lines"},
        {std::string(kHeader) + "5 end\n6 down w\n", "line 6: \"6 down w\" after the end"},
        // A screen no window the game draws in has: refused with the range.
        {std::string(kHeader) + "screen 1 1\n5 end\n",
         "line 5: screen 1 x 1 is outside 16 to 16384 pixels a side: no window the game draws in has that size"},
        {std::string(kHeader) + "screen 800 16385\n5 end\n", "line 5: screen 800 x 16385 is outside 16 to 16384"},
        {std::string(kHeader) + "screen -800 600\n5 end\n", "line 5: screen -800 x 600 is outside 16 to 16384"},
        {std::string(kHeader) + "screen 99999999999999999999 600\n5 end\n",
         "line 5: \"screen <width> <height>\" expected"},
        {std::string(kHeader) + "screen 800\n5 end\n", "line 5: \"screen <width> <height>\" expected"},
        {std::string(kHeader) + "99999999999999999999 down w\n", "line 5: a frame"},
        // A script that would never end a run started by hand.
        {std::string(kHeader) + "10 down w\n11 up w\n", "line 7: the script has no end (a cut file?)"},
        {std::string(kHeader) + "1000001 end\n", "line 5: frame 1000001 is past the last frame a script may name"},
        {std::string(kHeader) + "9223372036854775807 end\n", "line 5: frame 9223372036854775807 is past the last"},
    };
    for (const auto& c : cases) {
        std::string error;
        PlatformInputScript script;
        EXPECT_FALSE(PlatformParseInputScript(c.text, &script, &error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error << "\nwanted: " << c.error;
    }
    // The ends of the screen's range read.
    for (const char* screen : {"screen 16 16\n", "screen 16384 16384\n"}) {
        std::string error;
        PlatformInputScript script;
        EXPECT_TRUE(PlatformParseInputScript(std::string(kHeader) + screen + "5 end\n", &script, &error)) << error;
    }
}

// Every key code is written so that it reads back as itself: a key without
// a name as a code of two digits or more, never as a lone digit (which is the
// digit key), and a lone digit means that digit's key.
TEST(InputScriptText, EveryKeyCodeReadsBackAsItself) {
    for (int code = 1; code <= 254; ++code) {
        const std::string name = PlatformInputKeyName(code);
        EXPECT_EQ(PlatformInputKeyCode(name), code) << code << " written as \"" << name << "\"";
    }
    const struct {
        const char* name;
        int code;
    } cases[] = {{"7", '7'}, {"07", 7}, {"3", '3'}, {"03", 3}, {"255", 0}, {"00", 0}, {"a", 'A'}, {"f24", 135}};
    for (const auto& c : cases) EXPECT_EQ(PlatformInputKeyCode(c.name), c.code) << c.name;
    EXPECT_EQ(PlatformInputKeyName(7), "07");
    EXPECT_EQ(PlatformInputKeyName(55), "7");
}

class InputScriptPlay : public ks_test::Win32Test {
protected:
    void TearDown() override {
        std::remove(m_path.c_str());
        // A script may end with a key down (a shift held): the next test in
        // this process starts with every key up.
        PlatformResetInput();
        ks_test::Win32Test::TearDown();
    }
    void Play(const std::string& events) {
        m_path = TempPath("play.ksi");
        WriteText(m_path, std::string(kHeader) + events);
        std::string error;
        ASSERT_TRUE(PlatformPlayInputScript(m_path.c_str(), 624, &error)) << error;
    }
    // One frame of the main loop: its input pass, then the frame itself. The
    // input messages the pass delivered, as "d<key>", "u<key>", "m<x>:<y>",
    // "L", "l" (left button down, up), "w<delta>", "close".
    std::string Frame() {
        Log().clear();
        PlatformBeginFrame();
        Pump();
        PlatformEndFrame();
        return Delivered();
    }
    static std::string Delivered() {
        std::string got;
        for (const ks_test::Received& r : Log()) {
            std::string one;
            switch (r.message) {
                case WM_KEYDOWN: one = "d" + std::to_string(r.wParam); break;
                case WM_KEYUP: one = "u" + std::to_string(r.wParam); break;
                case WM_MOUSEMOVE:
                    one = "m" + std::to_string(short(LOWORD(r.lParam))) + ":" + std::to_string(short(HIWORD(r.lParam)));
                    break;
                case WM_LBUTTONDOWN: one = "L"; break;
                case WM_LBUTTONUP: one = "l"; break;
                case WM_MOUSEWHEEL: one = "w" + std::to_string(short(HIWORD(r.wParam))); break;
                case WM_CLOSE: one = "close"; break;
                default: continue;
            }
            got += (got.empty() ? "" : " ") + one;
        }
        return got;
    }
    std::string m_path;
};

// The events of frame n reach the main window in frame n's own message
// pass, however many passes (a level load pumping messages) came before the
// first frame: none is taken early and lost.
TEST_F(InputScriptPlay, EventsReachTheWindowInTheirFramesOwnPass) {
    HWND main = MakeWindow();
    Play(
        "1 down f7\n"
        "2 up f7\n"
        "3 down w\n"
        "3 down mouse1\n"
        "4 up mouse1\n"
        "4 move 5 -3\n"
        "6 wheel 1\n"
        "6 up w\n"
        "8 end\n");
    // Start-up and loading: passes that are no frame of the game.
    for (int pass = 0; pass < 5; ++pass) EXPECT_EQ(Pump(), 0);
    EXPECT_EQ(Delivered(), "");
    // The 800 x 600 window's client centre is (400, 300).
    const std::vector<std::string> expected = {"d118", "u118", "d87 L", "l m405:297", "", "w120 u87", ""};
    for (size_t f = 0; f < expected.size(); ++f) EXPECT_EQ(Frame(), expected[f]) << "frame " << f + 1;
    // Before frame 8 the run ends.
    Log().clear();
    PlatformBeginFrame();
    Pump();
    EXPECT_EQ(Delivered(), "close");
    EXPECT_FALSE(IsWindow(main));
    EXPECT_STREQ(PlatformGetCloseReason(), "input script ended (7 frames)");
    // The keyboard state follows the keys (the game polls shift and alt so).
    EXPECT_GE(GetKeyState('W'), 0);
}

// A point of the game's 800 x 600 screen: on the menus (the cursor free)
// the game's pointer is where the system pointer is, and the move goes to
// the point, twice (the game may skip one); in play (the cursor confined)
// the game's own pointer follows moves: far beyond the top-left corner,
// then onto the point, each sent twice (one of each pair is skipped as the
// echo of the game's re-centring). On a 400 x 300 client (half size) the
// point is halved, rounded up.
TEST_F(InputScriptPlay, APointIsReachedOnTheMenusAndInPlay) {
    MakeWindow(WS_POPUP, nullptr, 400, 300);
    Play("1 point 224 215\n1 down mouse1\n2 up mouse1\n3 point 224 215\n9 end\n");
    EXPECT_EQ(Frame(), "m112:108 m112:108 L");
    EXPECT_EQ(Frame(), "l");
    const RECT client = {0, 0, 400, 300};
    ClipCursor(&client);
    EXPECT_EQ(Frame(), "m-30000:-30000 m-30000:-30000 m312:258 m312:258");
    ClipCursor(nullptr);
}

TEST_F(InputScriptPlay, ShiftSidesSetTheKeyboardStateAndSendTheGenericKey) {
    MakeWindow();
    Play("1 down lshift\n2 down rshift\n3 up lshift\n4 up rshift\n9 end\n");
    EXPECT_EQ(Frame(), "d16");
    EXPECT_LT(GetKeyState(VK_LSHIFT), 0);
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_EQ(Frame(), "d16");
    EXPECT_EQ(Frame(), "u16");
    EXPECT_LT(GetKeyState(VK_SHIFT), 0) << "the right shift is still down";
    EXPECT_EQ(Frame(), "u16");
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    EXPECT_GE(GetKeyState(VK_RSHIFT), 0);
}

// A script that cannot be read, is damaged or was made by another build is
// refused; nothing plays then.
TEST_F(InputScriptPlay, UnreadableDamagedAndOtherBuildScriptsAreRefused) {
    MakeWindow();
    std::string error;
    EXPECT_FALSE(PlatformPlayInputScript("/nonexistent/demo.ksi", 624, &error));
    EXPECT_EQ(error.rfind("it cannot be read: ", 0), 0u) << error;
    m_path = TempPath("refused.ksi");
    WriteText(m_path, "kestrane input script\nversion 1\nbuild 623\nmission 1\n1 down w\n9 end\n");
    EXPECT_FALSE(PlatformPlayInputScript(m_path.c_str(), 624, &error));
    EXPECT_EQ(error.rfind("it was made by build 623; this is build 624", 0), 0u) << error;
    WriteText(m_path, std::string(kHeader) + "1 down w\n1 bad\n");
    EXPECT_FALSE(PlatformPlayInputScript(m_path.c_str(), 624, &error));
    EXPECT_EQ(error.rfind("line 6: ", 0), 0u) << error;
    EXPECT_EQ(PlatformInputScriptMission(), nullptr);
    EXPECT_EQ(Frame(), "");
}

// What a desktop sends is filed under the frame whose message pass takes
// it: before the first frame and during a frame's own pass, that frame;
// while the frame runs (a load pumping messages), the next one. A move in
// play (the cursor confined) is a step from the centre; on the menus (the
// cursor free) a point of the game's screen, whatever the window's size
// (the same point twice in a frame is one). The header names the first
// mission and the first campaign the game told. Played back, the recording
// gives the window the same messages.
TEST_F(InputScriptPlay, ARecordingFilesInputUnderTheFrameThatTakesIt) {
    MakeWindow();
    const std::string path = TempPath("recorded.ksi");
    PlatformRecordInput(path.c_str(), 624);
    PlatformNoteCampaign(34603015);
    PlatformNoteCampaign(0);  // the campaign the run started on is the one told first
    PlatformNoteSettings({"difficulty 0", "set r_always_run 1", "bind w  forward"});
    PlatformNoteSettings({"difficulty 2"});  // the settings the run started with are the ones told first
    PlatformRecordInputMessage(WM_KEYDOWN, 'W', 0, 'W', 800, 600);  // before the first frame
    PlatformBeginFrame();
    const RECT client = {0, 0, 800, 600};
    ClipCursor(&client);
    PlatformRecordInputMessage(WM_MOUSEMOVE, 0, MAKELPARAM(410, 290), 0, 800, 600);  // its own pass
    Pump();
    PlatformRecordInputMessage(WM_LBUTTONDOWN, 1, MAKELPARAM(410, 290), 0, 800, 600);  // while it runs
    PlatformEndFrame();
    PlatformNoteMission("3");
    PlatformNoteMission("4");  // the first mission named is the one played
    PlatformBeginFrame();
    PlatformRecordInputMessage(WM_KEYUP, 'W', 0xC0000001, 'W', 800, 600);
    PlatformRecordInputMessage(WM_SYSKEYDOWN, VK_SHIFT, 0, VK_RSHIFT, 800, 600);
    PlatformRecordInputMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-240)), 0, 0, 800, 600);
    PlatformRecordInputMessage(WM_CHAR, 'w', 0, 0, 800, 600);  // characters come from the keys again
    ClipCursor(nullptr);
    PlatformRecordInputMessage(WM_MOUSEMOVE, 0, MAKELPARAM(512, 384), 0, 1024, 768);  // a larger window
    PlatformRecordInputMessage(WM_MOUSEMOVE, 0, MAKELPARAM(512, 384), 0, 1024, 768);
    Pump();
    PlatformEndFrame();
    PlatformBeginFrame();
    PlatformRecordInputMessage(WM_LBUTTONUP, 0, MAKELPARAM(410, 290), 0, 800, 600);
    Pump();
    PlatformEndFrame();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(PlatformFinishRecording());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("input recorded: 8 events over 3 frames to " + path), std::string::npos) << said;
    EXPECT_EQ(ReadText(path),
              "kestrane input script\nversion 1\nbuild 624\nmission 3\nscreen 800 600\ncampaign 34603015\n"
              "difficulty 0\nset r_always_run 1\nbind w forward\n"
              "1 down w\n1 move 10 -10\n2 down mouse1\n2 up w\n2 down rshift\n2 wheel -2\n2 point 400 300\n"
              "3 up mouse1\n4 end\n");

    // Played back (a new run: the frames count from 1 again).
    PlatformStopInputScript();
    std::string error;
    ASSERT_TRUE(PlatformPlayInputScript(path.c_str(), 624, &error)) << error;
    EXPECT_STREQ(PlatformInputScriptMission(), "3");
    EXPECT_EQ(PlatformInputScriptCampaign(), 34603015);
    ASSERT_EQ(PlatformInputScriptSettings().size(), 3u);
    EXPECT_EQ(PlatformInputScriptSettings()[2].words, (std::vector<std::string>{"bind", "w", "forward"}));
    ClipCursor(&client);
    EXPECT_EQ(Frame(), "d87 m410:290");
    ClipCursor(nullptr);
    EXPECT_EQ(Frame(), "L u87 d16 w-240 m400:300 m400:300");
    EXPECT_EQ(Frame(), "l");
    std::remove(path.c_str());
}

TEST_F(InputScriptPlay, ARecordingThatCannotBeWrittenIsSaid) {
    PlatformRecordInput("/nonexistent/folder/run.ksi", 624);
    PlatformBeginFrame();
    PlatformEndFrame();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PlatformFinishRecording());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("ERROR: the input could not be written to /nonexistent/folder/run.ksi: "), std::string::npos)
        << said;
}

}  // namespace
