// The command line: data root, kept option text and option lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32/cmdline.h"
#include "win32/engine.h"

namespace {
// One command line with the results expected from it. An empty config or map means the lookup must
// give an empty string, whether the option is absent or has no value after it.
struct TOptionCase {
    const char* line;
    const char* dataRoot;
    const char* rest;  // null: nothing kept
    const char* config;
    const char* map;
};

// The buffer starts uninitialised, so this relies on GetOption writing a terminated string even
// when the option is not found.
std::string Option(const CEngine& engine, const char* name) {
    char buffer[256];
    engine.GetOption(name, buffer, sizeof buffer);
    return buffer;
}
}  // namespace

TEST(EngineCommandLine, DataRootKeptTextAndOptions) {
    // The data root is the program's directory plus data/, with backslashes turned into slashes; a
    // bare program name gives ./data/. The kept text starts at the second token and retains its
    // quotes and repeated blanks. Option names match in any case and when quoted, and a trailing
    // -config has no value.
    const TOptionCase cases[] = {
        {"\"C:\\Program Files\\Kes trane\\kestrane.exe\" -config my.cfg -map mission01",
         "C:/Program Files/Kes trane/data/", "-config my.cfg -map mission01", "my.cfg", "mission01"},
        {"/opt/ks/bin/kestrane -MAP level2", "/opt/ks/bin/data/", "-MAP level2", "", "level2"},
        {"/opt/ks/bin/kestrane", "/opt/ks/bin/data/", nullptr, "", ""},
        {"kestrane -config", "./data/", "-config", "", ""},
        {"/g/kestrane   -map \"my map\"  -config  x.cfg", "/g/data/", "-map \"my map\"  -config  x.cfg", "x.cfg",
         "my map"},
        {"\"/g/kestrane\" \"-config\" dev.cfg", "/g/data/", "\"-config\" dev.cfg", "dev.cfg", ""},
    };
    for (const TOptionCase& c : cases) {
        // A new engine for each case keeps options from an earlier line out of the lookups.
        CEngine engine;
        engine.ParseCommandLine(c.line);
        EXPECT_EQ(engine.GetDataRoot(), c.dataRoot) << c.line;
        if (c.rest) {
            ASSERT_NE(engine.GetCommandLineRest(), nullptr) << c.line;
            EXPECT_STREQ(engine.GetCommandLineRest(), c.rest) << c.line;
        } else {
            EXPECT_EQ(engine.GetCommandLineRest(), nullptr) << c.line;
        }
        EXPECT_EQ(Option(engine, "-config"), c.config) << c.line;
        EXPECT_EQ(Option(engine, "-map"), c.map) << c.line;
        EXPECT_EQ(Option(engine, "-missing"), "") << c.line;
    }
}

TEST(EngineCommandLine, OptionValuesAreCutToTheCallersBuffer) {
    CEngine engine;
    engine.ParseCommandLine("/g/kestrane -map abcdefghijklmnop");
    char small[8];
    // Filling with x makes a missing terminator show up: 8 bytes must hold seven characters,
    // abcdefg, and the null.
    memset(small, 'x', sizeof small);
    engine.GetOption("-map", small, sizeof small);
    EXPECT_STREQ(small, "abcdefg");
    // Before any command line every lookup is empty.
    CEngine fresh;
    // The old content proves that a failed lookup clears the buffer instead of leaving it alone.
    char out[16] = "garbage";
    fresh.GetOption("-map", out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(EngineCommandLine, StartMapIsCutAt255Characters) {
    CEngine engine;
    std::string longName(400, 'm');
    engine.SetStartMap(longName.c_str());
    EXPECT_EQ(std::string(engine.GetStartMap()), longName.substr(0, 255));
    // A shorter name must replace the long one with no trailing m characters left.
    engine.SetStartMap("mission02");
    EXPECT_STREQ(engine.GetStartMap(), "mission02");
}

TEST(CommandLineTokens, BlanksSeparateAndQuotesGroup) {
    std::vector<TCommandToken> t = TokenizeCommandLine("  a \"b c\"\td \"unterminated e");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].text, "a");
    EXPECT_EQ(t[0].start, 2u);
    EXPECT_EQ(t[1].text, "b c");
    // The start offset points at the opening quote, index 4, although the text leaves the quotes
    // out.
    EXPECT_EQ(t[1].start, 4u);
    EXPECT_EQ(t[2].text, "d");
    EXPECT_EQ(t[3].text, "unterminated e");
    EXPECT_TRUE(TokenizeCommandLine("").empty());
    EXPECT_TRUE(TokenizeCommandLine(nullptr).empty());
    // An empty quoted pair still counts as a token, unlike an empty line.
    ASSERT_EQ(TokenizeCommandLine("\"\"").size(), 1u);
    EXPECT_EQ(TokenizeCommandLine("\"\"")[0].text, "");
}
