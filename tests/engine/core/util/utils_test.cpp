// Message reporter, rotating format buffers, string copies, the files the
// game makes anew, and the program's random generator.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/util/utils.h"
#include "support/support.h"

TEST(ReportMessage, WritesEachMessageAsOneLineToStandardError) {
    testing::internal::CaptureStderr();
    ReportMessage("ERROR SetVideoMode()");
    ReportMessage("WARNING: two\nlines\n");
    ReportMessage("Index<m_Count", "core/util/utlvector.h", 169);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "ERROR SetVideoMode()\n"
              "WARNING: two lines\n"
              "core/util/utlvector.h(169): failed: Index<m_Count\n");
}

// Bytes of a damaged file reach the terminal escaped; a long message stays one
// line.
TEST(ReportMessage, EscapesControlBytesAndKeepsLongMessagesWhole) {
    struct Case {
        std::string text, line;
    };
    const Case cases[] = {
        {"bad \x1b[2Jname", "bad \\x1B[2Jname\n"},
        {"bell\a del\x7f tab\tkept", "bell\\x07 del\\x7F tab\tkept\n"},
        {"cr\r\nlf\n\n", "cr  lf\n"},
        {"caf\xc3\xa9", "caf\xc3\xa9\n"},
        {std::string(20000, 'x'), std::string(20000, 'x') + "\n"},
        // Bytes of 0x80 and above that are no UTF-8 character: 0x85 (a line
        // break to some terminals), Latin-1 bytes, a cut sequence, C1 controls
        // written as UTF-8, an overlong slash, a surrogate.
        {"one\x85two", "one\\x85two\n"},
        {"caf\xe9 \xff", "caf\\xE9 \\xFF\n"},
        {"cut \xe2\x82", "cut \\xE2\\x82\n"},
        {"c1 \xc2\x85 \xc2\x9b", "c1 \\xC2\\x85 \\xC2\\x9B\n"},
        {"over \xc0\xaf", "over \\xC0\\xAF\n"},
        {"half \xed\xa0\x80", "half \\xED\\xA0\\x80\n"},
        {"euro \xe2\x82\xac nbsp \xc2\xa0", "euro \xe2\x82\xac nbsp \xc2\xa0\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        ReportMessage(c.text.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    testing::internal::CaptureStderr();
    ReportMessage(
        "a\x01"
        "b",
        "file\x02.cpp", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "file\\x02.cpp(7): failed: a\\x01b\n");
}

namespace {
int g_Constructed = 0;
struct TFailsToConstruct {
    explicit TFailsToConstruct(bool fail) {
        if (fail) throw 1;
        ++g_Constructed;
    }
    int64_t payload[8] = {};
};
}  // namespace

// Tagged allocations are plain blocks: a plain delete releases them, and a
// constructor that throws has its block released through DebugDelete (the
// sanitizer build reports a leak or a mismatched release otherwise).
TEST(TaggedAllocation, PlainBlocksReleasedByDeleteOrByAFailedConstructor) {
    TFailsToConstruct* ok = KS_NEW TFailsToConstruct(false);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(g_Constructed, 1);
    delete ok;
    EXPECT_THROW(KS_NEW TFailsToConstruct(true), int);
    EXPECT_EQ(g_Constructed, 1);
    void* block = operator new(64, kObjectBlock, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    DebugDelete(block, kObjectBlock, __FILE__, __LINE__);
}

TEST(ReportMessage, FailureMacrosReportTheFailedExpression) {
    auto failing = []() { return 1; };
    auto passing = []() { return 0; };
    auto run = [&](bool fail) -> int {
        if (fail) KS_FAIL_RETURN(failing());
        KS_FAIL_RETURN(passing());
        return 0;
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(true), 1);
    EXPECT_EQ(run(false), 0);
    KS_FAIL_REPORT(failing());
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "ERROR failing()\nERROR failing()\n");
}

TEST(TempFormat, FourBuffersRotateAndTheFifthCallReusesTheFirst) {
    char* first = TempFormat("%d", 1);
    char* second = TempFormat("%d", 2);
    char* third = TempFormat("%d", 3);
    char* fourth = TempFormat("%d", 4);
    EXPECT_STREQ(first, "1");
    EXPECT_STREQ(fourth, "4");
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(third, fourth);
    EXPECT_NE(first, fourth);
    char* fifth = TempFormat("%s", "five");
    EXPECT_EQ(fifth, first);
    EXPECT_STREQ(first, "five");
    EXPECT_STREQ(second, "2");
}

TEST(TempFormat, TruncatesTextLongerThanTheBuffer) {
    std::string big(20000, 'x');
    // Fill a neighbouring buffer first so an overrun would show in it.
    char* buffers[4];
    for (char*& b : buffers) b = TempFormat("guard");
    char* result = TempFormat("%s", big.c_str());
    EXPECT_EQ(result, buffers[0]);
    EXPECT_EQ(strlen(result), static_cast<size_t>(kTempFormatBufferSize - 1));
    EXPECT_STREQ(buffers[1], "guard");
    EXPECT_STREQ(buffers[3], "guard");
}

TEST(DupString, CopiesWithTerminatorAndFreeStringReleases) {
    const char* text = "com_developer";
    char* copy = DupString(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    FreeString(copy);
    char* empty = DupString("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    FreeString(empty);
    EXPECT_EQ(DupString(nullptr), nullptr);
    FreeString(nullptr);
}

class RandomFromStateOne : public testing::Test {
protected:
    void SetUp() override {
        m_Saved = GetRandomState();
        SetRandomState(1);
    }
    void TearDown() override { SetRandomState(m_Saved); }
    uint32_t m_Saved = 0;
};

TEST_F(RandomFromStateOne, DrawsTheFixedSequence) {
    // state = state * 214013 + 2531011, value = (state >> 16) & 0x7FFF.
    const int32_t expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int32_t value : expected) EXPECT_EQ(RandomInt(), value);
}

TEST_F(RandomFromStateOne, UnitAndSpreadFollowTheSameSequence) {
    EXPECT_FLOAT_EQ(RandomUnit(), 41.0f / 32768.0f);
    EXPECT_FLOAT_EQ(RandomSpread(10.0f, 2.0f), 10.254272f);  // (18467 / 32768 - 0.5) x 2 x 2 + 10, by hand
}

TEST_F(RandomFromStateOne, UnitStaysBelowOneAndSpreadInItsRange) {
    // From state 1 the largest 15-bit value first comes at draw 38724.
    float largest = 0.0f;
    for (int i = 0; i < 40000; ++i) {
        float u = RandomUnit();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        if (u > largest) largest = u;
    }
    EXPECT_FLOAT_EQ(largest, 32767.0f / 32768.0f);
    for (int i = 0; i < 40000; ++i) {
        float s = RandomSpread(5.0f, 1.5f);
        ASSERT_GE(s, 3.5f);
        ASSERT_LT(s, 6.5f);
    }
}

namespace {

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The temporary file of a save is made under a name that is the game's own,
// whatever stands there: a plain file left by a run cut short goes; a link
// (dangling or not), a pipe or a socket planted there goes too, never
// followed, and is said; where a folder stands the file is made beside it
// under a name of its own, said as well. Nothing outside the folder is
// written, nothing planted keeps the file from being made.
TEST(CreateNewFile, WhateverStandsUnderTheNameTheFileIsMadeAndNothingIsWrittenThroughIt) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        void (*plant)(const fs::path& name, const fs::path& outside);
        const char* said;  // the warning's words after the name, or "" for none
        bool beside;       // made under a name of its own
    } cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, "", false},
        {"a plain file left behind", [](const fs::path& name, const fs::path&) { std::ofstream(name) << "old"; }, "",
         false},
        {"a link to a file outside",
         [](const fs::path& name, const fs::path& outside) {
             std::ofstream(outside) << "outside";
             fs::create_symlink(outside, name);
         },
         " was a symbolic link to ", false},
        {"a dangling link", [](const fs::path& name, const fs::path& outside) { fs::create_symlink(outside, name); },
         " was a symbolic link to ", false},
        {"a pipe", [](const fs::path& name, const fs::path&) { ASSERT_EQ(mkfifo(name.c_str(), 0644), 0); },
         " was a pipe, which the game does not write through: removed", false},
        {"a folder with a file in it",
         [](const fs::path& name, const fs::path&) {
             fs::create_directory(name);
             std::ofstream(name / "kept") << "kept";
         },
         " is a folder, not the game's file: written as ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ks_test::TempDir dir;
        const fs::path folder = fs::path(dir.path()) / "data", outside = fs::path(dir.path()) / "outside";
        fs::create_directory(folder);
        const fs::path name = folder / "campaign.sav.new";
        c.plant(name, outside);
        const bool outsideBefore = fs::exists(outside);

        testing::internal::CaptureStderr();
        std::string made, why;
        FILE* f = CreateNewFile(name.string(), &made, &why);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(f, nullptr) << why;
        fputs("new", f);
        fclose(f);

        if (c.said[0]) {
            EXPECT_EQ(err.rfind("WARNING: " + name.string() + c.said, 0), 0u) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        if (c.beside) {
            EXPECT_EQ(made.rfind(name.string() + ".", 0), 0u) << made;
            EXPECT_EQ(made.size(), name.string().size() + 7) << made;
            EXPECT_NE(err.find(made), std::string::npos) << err;
            EXPECT_EQ(FileText(name / "kept"), "kept") << "the folder is left as it was";
        } else {
            EXPECT_EQ(made, name.string());
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(made))) << made;
        EXPECT_EQ(FileText(made), "new");
        EXPECT_EQ(fs::exists(outside), outsideBefore) << "nothing made outside the folder";
        if (outsideBefore) {
            EXPECT_EQ(FileText(outside), "outside");
        }
    }
}

// Where no file can be made at all, the reason is the system's.
TEST(CreateNewFile, AMissingFolderGivesTheSystemsReason) {
    ks_test::TempDir dir;
    std::string made, why;
    EXPECT_EQ(CreateNewFile(dir.path() + "/no-such-folder/default.cfg.tmp", &made, &why), nullptr);
    EXPECT_EQ(why, strerror(ENOENT));
}
