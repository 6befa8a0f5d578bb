// The developer console: history, output bounds and submitted lines.
#include "core/console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../cmd/cmd_fixture.h"

namespace {

using ks_test::CmdFixture;

// Each 'U' in keys steps to an older entry, and any other character steps to a newer one. A null
// result is recorded as "(null)", so a failed recall shows up in the comparison instead of
// crashing the string constructor.
std::vector<std::string> Recall(CConsole& c, const char* keys) {
    std::vector<std::string> out;
    for (const char* k = keys; *k; ++k) {
        const char* e = (*k == 'U') ? c.HistoryOlder() : c.HistoryNewer();
        out.push_back(e ? e : "(null)");
    }
    return out;
}

TEST(ConsoleHistory, RecallOrder) {
    CConsole c;
    c.Create(nullptr);
    EXPECT_EQ(c.HistoryOlder(), nullptr);
    EXPECT_EQ(c.HistoryNewer(), nullptr);
    c.AddHistory("a");
    c.AddHistory("b");
    c.AddHistory("c");
    // The fourth step up finds nothing older than "a" and returns it again; stepping down likewise
    // stays on "c".
    EXPECT_EQ(Recall(c, "UUUU"), (std::vector<std::string>{"c", "b", "a", "a"}));
    EXPECT_EQ(Recall(c, "DDD"), (std::vector<std::string>{"b", "c", "c"}));
    // A new entry starts again from the newest.
    c.AddHistory("d");
    // A cursor of -1 means no recall is under way, so the next step up yields the newest entry.
    EXPECT_EQ(c.GetHistoryCursor(), -1);
    EXPECT_EQ(Recall(c, "UU"), (std::vector<std::string>{"d", "c"}));
}

TEST(ConsoleHistory, LongLinesAreCutToTheEntry) {
    CConsole c;
    c.Create(nullptr);
    for (size_t len : {62u, 63u, 64u, 1024u, 5000u}) {
        std::string line(len, 'x');
        // Neighbouring lengths get different first letters (62 gives 'K', 63 'L', 64 'M'), so a
        // stale entry from the previous pass could not match.
        line[0] = 'A' + static_cast<char>(len % 26);
        c.AddHistory(line.c_str());
        const char* back = c.HistoryOlder();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back), line.substr(0, 63)) << len;
    }
}

TEST(ConsoleLines, OutputStaysWithinItsBound) {
    CConsole c;
    c.Create(nullptr);
    std::string line(1000, 'l');
    for (int i = 0; i < 700; ++i) {
        line[0] = static_cast<char>('a' + i % 26);
        c.Print(line.c_str());
    }
    std::string joined = c.JoinLines();
    EXPECT_LE(joined.size(), CConsole::kMaxJoinedText);
    // A joined line takes 1002 characters, 1000 of text plus "\r\n". A gap smaller than that shows
    // that no more old lines were dropped than necessary.
    EXPECT_GT(joined.size(), CConsole::kMaxJoinedText - 1002);
    // The newest line is kept, the oldest went.
    EXPECT_EQ(c.GetLine(c.GetLineCount() - 1)[0], 'a' + 699 % 26);
    EXPECT_LT(c.GetLineCount(), 700);
    // One huge line keeps its end.
    std::string huge(CConsole::kMaxJoinedText * 2, 'h');
    huge.back() = 'Z';
    c.Print(huge.c_str());
    EXPECT_EQ(c.GetLineCount(), 1);
    // The line break counts towards the bound, so the text itself keeps its last kMaxJoinedText -
    // 2 characters.
    EXPECT_EQ(c.JoinLines().size(), CConsole::kMaxJoinedText);
    EXPECT_EQ(c.JoinLines().substr(c.JoinLines().size() - 3), "Z\r\n");
}

TEST_F(CmdFixture, ConsoleSubmitEchoesRunsAndRemembers) {
    CConsole c;
    c.Create(nullptr);
    c.Submit("");
    EXPECT_EQ(c.GetLineCount(), 0);
    EXPECT_EQ(c.GetHistoryCount(), 0);

    testing::internal::CaptureStderr();
    c.Submit("cg_fov");
    std::string err = testing::internal::GetCapturedStderr();
    // Only the echo, marked with "]", becomes a console line.
    ASSERT_EQ(c.GetLineCount(), 1);
    EXPECT_STREQ(c.GetLine(0), "]cg_fov");
    EXPECT_NE(err.find("cg_fov = 60.000"), std::string::npos) << "the reply goes to the reporter";

    c.Submit("cg_fov 75");
    EXPECT_FLOAT_EQ(Value("cg_fov"), 75.0f);
    EXPECT_EQ(c.GetHistoryCount(), 2);

    // A submit longer than the input line allows: the interpreter sees at
    // most 1024 characters and the history 63; nothing overruns.
    std::string longLine = "cg_fov 20 " + std::string(3000, '9');
    testing::internal::CaptureStderr();
    c.Submit(longLine.c_str());
    testing::internal::GetCapturedStderr();
    // The cut falls among the nines, well past the value 20, so the command still takes effect.
    EXPECT_FLOAT_EQ(Value("cg_fov"), 20.0f);
    EXPECT_EQ(std::string(c.HistoryOlder()), longLine.substr(0, 63));
    // 1025 is the "]" plus the 1024 characters kept.
    EXPECT_EQ(std::string(c.GetLine(c.GetLineCount() - 1)).size(), 1025u);
}

}  // namespace
