// The media-command stand-in: movies that are missing or played, aliases and bad commands.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "support/support.h"

#include <cstdio>
#include <string>

namespace {

MCIERROR Send(const std::string& command, std::string* answer = nullptr) {
    char ret[256];
    std::snprintf(ret, sizeof ret, "untouched");
    const MCIERROR r = mciSendStringA(command.c_str(), ret, sizeof ret, nullptr);
    if (answer) *answer = ret;
    return r;
}

class Mci : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformReset();
        Send("close all");
        PlatformMciClearLog();
    }
    void TearDown() override { Send("close all"); }
};

TEST_F(Mci, MissingMovieFailsToOpenAndTheRestFollowsHarmlessly) {
    const std::string movie = "data\\video\\no_such_movie.mpg";
    EXPECT_EQ(Send("open " + movie), MCIERR_FILE_NOT_FOUND);
    EXPECT_EQ(Send("window " + movie + " handle 65540"), MCIERR_INVALID_DEVICE_NAME);
    EXPECT_EQ(Send("play  " + movie + "  wait"), MCIERR_INVALID_DEVICE_NAME);
    EXPECT_EQ(Send("close " + movie), MCIERR_INVALID_DEVICE_NAME);
    EXPECT_EQ(PlatformMciLog().size(), 4u);
}

TEST_F(Mci, TheMovieSequenceRunsAndPlayReturnsAtOnce) {
    ks_test::TempDir dir;
    dir.write("video/intro.mpg", "not really a movie");
    std::string movie = dir.path() + "\\video\\intro.mpg";  // a Windows-style relative part
    const std::string commands[] = {
        "open " + movie,
        "window " + movie + " handle 65540",
        "put " + movie + " destination at 0 0 800 600",
        "break " + movie + " on 27",
        "play  " + movie + "  wait",
        "stop " + movie + "  hold wait",
        "close " + movie,
    };
    std::string answer;
    EXPECT_EQ(Send(commands[0], &answer), 0u);
    EXPECT_FALSE(answer.empty()) << "open answers with the device id";
    EXPECT_EQ(Send("open " + movie), MCIERR_DEVICE_OPEN);
    for (size_t i = 1; i < sizeof commands / sizeof commands[0]; ++i) {
        SCOPED_TRACE(commands[i]);
        EXPECT_EQ(Send(commands[i], &answer), 0u);
        EXPECT_EQ(answer, "");
    }
    const std::vector<PlatformMciRecord> log = PlatformMciLog();
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[5].command, "play  " + movie + "  wait");
    EXPECT_EQ(log[5].result, 0u);
    EXPECT_EQ(Send("close " + movie), MCIERR_INVALID_DEVICE_NAME) << "closed already";
}

TEST_F(Mci, AliasesStatusAndBadCommands) {
    ks_test::TempDir dir;
    dir.write("a movie.mpg", "x");
    std::string answer;
    EXPECT_EQ(Send("open \"" + dir.path() + "/a movie.mpg\" alias intro"), 0u);
    EXPECT_EQ(Send("status intro mode", &answer), 0u);
    EXPECT_EQ(answer, "stopped");
    const struct {
        const char* command;
        MCIERROR expected;
    } bad[] = {
        {"", MCIERR_UNRECOGNIZED_COMMAND},
        {"open", MCIERR_MISSING_DEVICE_NAME},
        {"rewind intro", MCIERR_UNRECOGNIZED_COMMAND},
        {"put intro destination at 0 0 x 600", MCIERR_BAD_INTEGER},
        // Numbers past a long, past the rectangle's 32-bit fields, or whose
        // right or bottom edge would be.
        {"put intro destination at 9223372036854775807 0 800 600", MCIERR_BAD_INTEGER},
        {"put intro destination at 0 -99999999999999999999 800 600", MCIERR_BAD_INTEGER},
        {"put intro destination at 2147483648 0 800 600", MCIERR_BAD_INTEGER},
        {"put intro destination at 2147483000 0 800 600", MCIERR_BAD_INTEGER},
        {"put intro destination at 0 -2147483000 800 -700", MCIERR_BAD_INTEGER},
        {"put intro destination at 0 0", MCIERR_MISSING_PARAMETER},
        {"break intro on", MCIERR_MISSING_PARAMETER},
        {"play intro fast", MCIERR_UNRECOGNIZED_KEYWORD},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.command);
        EXPECT_EQ(Send(b.command), b.expected);
    }
    EXPECT_EQ(Send("CLOSE Intro"), 0u) << "commands and names ignore case";
}

}  // namespace
