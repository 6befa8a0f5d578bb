// The developer console window: its dialog, input line, keys and layout.
#include "win32/winconsole.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "../core/cmd/cmd_fixture.h"
#include "platform/backend.h"
#include "platform/win32.h"

namespace {

// Drives a real CWinConsole through window messages, keys and a pipe, then reads the results back
// from its dialog controls, counters and console variables. SetUp creates and initialises the
// console, then points both console globals at it; TearDown destroys it before putting the earlier
// globals back. Type and Key send their messages synchronously, so a test can check the effect on
// the next line. Terminal input is different: it is taken in only when Frame runs.
class WinConsoleTest : public ks_test::CmdFixture {
protected:
    void SetUp() override {
        CmdFixture::SetUp();
        PlatformReset();
        ASSERT_EQ(m_Console.Create(nullptr), 0);
        // -1 is no valid descriptor, so the console has no terminal to read until a test supplies
        // one, as TerminalLinesAreSubmitted does with its pipe.
        PlatformSetInputStream(-1);
        m_Console.SetEchoToStdout(false);
        ASSERT_EQ(m_Console.Init(), 0);
        m_PrevConsole = g_pConsole;
        m_PrevWinConsole = g_pWinConsole;
        g_pConsole = g_pWinConsole = &m_Console;
    }
    void TearDown() override {
        m_Console.Destroy();
        g_pConsole = m_PrevConsole;
        g_pWinConsole = m_PrevWinConsole;
        PlatformReset();
        CmdFixture::TearDown();
    }
    HWND Dialog() { return m_Console.GetDialog(); }
    HWND Input() { return GetDlgItem(Dialog(), CWinConsole::kInputId); }
    std::string ItemText(int id) {
        char buf[8192];
        GetDlgItemTextA(Dialog(), id, buf, sizeof(buf));
        return buf;
    }
    // Setting the text directly bypasses the edit control's typing limit, which is how a test can
    // submit a line far longer than 64 characters.
    void Type(const std::string& line) {
        SetDlgItemTextA(Dialog(), CWinConsole::kInputId, line.c_str());
        SendMessageA(Dialog(), WM_COMMAND, IDOK, 0);
    }
    void Key(WPARAM key) { SendMessageA(Input(), 0x0100, key, 0); }

    CWinConsole m_Console;
    CConsole* m_PrevConsole = nullptr;
    CWinConsole* m_PrevWinConsole = nullptr;
};

TEST_F(WinConsoleTest, DialogIsBuiltHidden) {
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_EQ(PlatformGetDialogResourceId(Dialog()), 9);
    char title[64];
    GetWindowTextA(Dialog(), title, sizeof(title));
    EXPECT_STREQ(title, "KS Console");
    EXPECT_EQ(ItemText(IDOK), "&Submit");
    // This limit holds for typed text only; text set by a program may be longer.
    EXPECT_EQ(SendMessageA(Input(), EM_GETLIMITTEXT, 0, 0), 64);
    EXPECT_FALSE(IsWindowVisible(Dialog()));
    EXPECT_EQ(m_Console.IsVisible(), 0);
    ASSERT_NE(m_Console.GetSideList(), nullptr);
    EXPECT_FALSE(IsWindowVisible(m_Console.GetSideList()));
    RECT r;
    GetWindowRect(Dialog(), &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right - r.left, 640);
    EXPECT_EQ(r.bottom - r.top, 400);
}

TEST_F(WinConsoleTest, SubmitThroughTheInputLine) {
    m_Console.Show();
    EXPECT_TRUE(IsWindowVisible(Dialog()));
    Type("cg_fov 90");
    EXPECT_FLOAT_EQ(Value("cg_fov"), 90.0f);
    // A submitted line is echoed behind "]" and ends in CR LF, the line break a multi-line edit
    // control needs.
    EXPECT_EQ(ItemText(CWinConsole::kOutputId), "]cg_fov 90\r\n");
    EXPECT_EQ(ItemText(CWinConsole::kInputId), "");
    Type("");
    EXPECT_EQ(m_Console.GetLineCount(), 1) << "an empty line does nothing";
    // A line longer than the input limit set from outside the keyboard is
    // still bounded everywhere.
    Type("r_mode 3 " + std::string(2000, 'z'));
    EXPECT_FLOAT_EQ(Value("r_mode"), 3.0f);
    // The two commands are recorded; the empty line between them is not.
    EXPECT_EQ(m_Console.GetHistoryCount(), 2);
}

TEST_F(WinConsoleTest, KeysRecallHistoryToggleAndHide) {
    m_Console.Show();
    Type("a");
    Type("b");
    Type("c");
    Key(0x26);
    EXPECT_EQ(ItemText(CWinConsole::kInputId), "c");
    Key(0x26);
    Key(0x26);
    Key(0x26);
    // Four steps back over three entries give c, b, a and a again: recall stops at the oldest. The
    // single step forward then gives b, so the extra press did not move the position past the end.
    EXPECT_EQ(ItemText(CWinConsole::kInputId), "a");
    Key(0x28);
    EXPECT_EQ(ItemText(CWinConsole::kInputId), "b");

    Key(192);
    EXPECT_EQ(m_Console.IsVisible(), 0);
    EXPECT_FALSE(IsWindowVisible(Dialog()));
    m_Console.Toggle();
    EXPECT_EQ(m_Console.IsVisible(), 1);
    // Cancel only hides the window; the same dialog is shown again below.
    SendMessageA(Dialog(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(m_Console.IsVisible(), 0);
    // con_toggle brings it back.
    static_cast<CCmd*>(m_Manager.FindCmd("con_toggle"))->Execute();
    EXPECT_EQ(m_Console.IsVisible(), 1);
}

TEST_F(WinConsoleTest, ResizeLaysOutTheControls) {
    m_Console.Show();
    PlatformSetClientSize(Dialog(), 400, 300);
    RECT button, output;
    GetWindowRect(GetDlgItem(Dialog(), IDOK), &button);
    GetWindowRect(GetDlgItem(Dialog(), CWinConsole::kOutputId), &output);
    // GetWindowRect reports screen coordinates, so the client area's origin is subtracted to get
    // the button's place inside the dialog. Widths and heights need no such correction.
    POINT origin = {0, 0};
    ClientToScreen(Dialog(), &origin);
    EXPECT_EQ(button.left - origin.x, 311);
    EXPECT_EQ(button.top - origin.y, 263);
    EXPECT_EQ(output.right - output.left, 372);
    EXPECT_EQ(output.bottom - output.top, 235);
}

// Printed lines echo to standard output, control bytes other than tab and
// line feed shown as \xNN.
TEST_F(WinConsoleTest, EchoedLinesAreEscaped) {
    m_Console.SetEchoToStdout(true);
    testing::internal::CaptureStdout();
    m_Console.Print("bad\x1b[2J name\a");
    m_Console.Print("two\r\nlines");
    // The carriage return becomes \x0D while the line feed after it passes through, and each Print
    // call ends with a line feed of its own.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad\\x1B[2J name\\x07\ntwo\\x0D\nlines\n");
    m_Console.SetEchoToStdout(false);
}

TEST_F(WinConsoleTest, TerminalLinesAreSubmitted) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    PlatformSetInputStream(fds[0]);
    std::string text = "cg_fov 45\nr_mode 9 " + std::string(3000, 'y') + "\r\ncg_aimfov 33";
    // Nothing reads until Frame, so all 10 + 9 + 3000 + 2 + 12 = 3033 bytes must fit in the pipe's
    // buffer or this write would block.
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    m_Console.Frame();
    EXPECT_FLOAT_EQ(Value("cg_fov"), 45.0f);
    EXPECT_FLOAT_EQ(Value("r_mode"), 9.0f);
    EXPECT_FLOAT_EQ(Value("cg_aimfov"), 60.0f) << "the unfinished line waits";
    // With the only write end closed, the next read meets end of file instead of waiting for more.
    close(fds[1]);
    m_Console.Frame();
    EXPECT_FLOAT_EQ(Value("cg_aimfov"), 33.0f) << "the end of input finishes it";
    EXPECT_EQ(m_Console.GetHistoryCount(), 3);
    close(fds[0]);
}

}  // namespace
