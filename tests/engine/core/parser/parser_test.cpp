// The script tokenizer: tokens, delimiters, navigation and preprocessing.
#include "core/parser/parser.h"

#include <gtest/gtest.h>
#include <cmath>

#include <string>
#include <vector>

#include "test_fs.h"

namespace {

using Tokens = std::vector<std::string>;

Tokens ReadAll(CParser& p) {
    Tokens out;
    while (const char* t = p.ReadToken()) out.push_back(t);
    return out;
}

Tokens TokensOf(const std::string& text) {
    CParser p;
    p.LoadFromMemory(text.c_str());
    return ReadAll(p);
}

struct TokenCase {
    const char* name;
    std::string text;
    Tokens expected;
};

TEST(ParserTokens, SplitsTextIntoTokens) {
    const std::string longRun(1500, 'x');
    const std::vector<TokenCase> cases = {
        {"empty text", "", {}},
        {"blanks only", " \t\r\n  ", {}},
        {"delimiters split runs", "abc,def", {"abc", ",", "def"}},
        {"every default delimiter",
         "a(b)c{d}e[f]g,h|i",
         {"a", "(", "b", ")", "c", "{", "d", "}", "e", "[", "f", "]", "g", ",", "h", "|", "i"}},
        {"comment to end of line", "a//comment\nb", {"a", "b"}},
        {"comment on the last line", "a // b c", {"a"}},
        {"single slash is part of a run", "a/b /c", {"a/b", "/c"}},
        {"quoted text is one token", "\"hello world\" x", {"hello world", "x"}},
        {"empty quotes give an empty token", "\"\" x", {"", "x"}},
        {"quote keeps delimiters and comments", "\"a,b // c\"", {"a,b // c"}},
        {"unterminated quote runs to the end", "x \"abc def", {"x", "abc def"}},
        {"quote inside a run is ordinary", "ab\"cd\" e", {"ab\"cd\"", "e"}},
        {"no final newline", "key value", {"key", "value"}},
        {"CR LF line ends", "a\r\nb\r\n", {"a", "b"}},
        {"bytes above 0x7F split runs",
         "ab\xC3\xA9"
         "cd",
         {"ab", "\xC3",
          "\xA9"
          "cd"}},
        {"long runs are cut", longRun + " y", {std::string(1024, 'x'), "y"}},
        {"long quotes are cut", "\"" + longRun + "\" y", {std::string(1024, 'x'), "y"}},
    };
    for (const TokenCase& c : cases) EXPECT_EQ(TokensOf(c.text), c.expected) << c.name;
}

TEST(ParserTokens, NothingLoadedReadsNothing) {
    CParser p;
    EXPECT_EQ(p.ReadToken(), nullptr);
    p.LoadFromMemory("");
    EXPECT_EQ(p.ReadToken(), nullptr);
    EXPECT_EQ(p.ReadToken(), nullptr);
}

TEST(ParserTokens, DelimiterSetsChangeTokens) {
    CParser p;
    p.LoadFromMemory("(a) shift+w");
    p.SetDelimiters("");
    EXPECT_STREQ(p.ReadToken(), "(a)");
    p.SetDelimiters("+");
    EXPECT_STREQ(p.ReadToken(), "shift");
    EXPECT_STREQ(p.ReadToken(), "+");
    EXPECT_STREQ(p.ReadToken(), "w");
    p.ResetDelimiters();

    // A set longer than 34 characters is cut, never overrun.
    testing::internal::CaptureStderr();
    p.SetDelimiters("abcdefghijklmnopqrstuvwxyz0123456789!@#");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING"), std::string::npos);
    p.LoadFromMemory("7 98");
    testing::internal::CaptureStderr();
    p.SetDelimiters("abcdefghijklmnopqrstuvwxyz0123456789!@#");
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(p.ReadToken(), "7");
    EXPECT_STREQ(p.ReadToken(), "98");  // '8' and '9' are past the first 34
}

TEST(ParserTokens, RewindSkipToAndTokenIs) {
    CParser p;
    p.LoadFromMemory("Entity { name x } other");
    EXPECT_STREQ(p.ReadToken(), "Entity");
    EXPECT_EQ(p.TokenIs("ENTITY"), 1);
    EXPECT_EQ(p.TokenIs("entit"), 0);
    EXPECT_STREQ(p.ReadToken(), "{");
    p.RewindToken();
    EXPECT_STREQ(p.ReadToken(), "{");
    // The current token already matches: nothing is read.
    EXPECT_EQ(p.SkipTo("{"), 1);
    EXPECT_STREQ(p.ReadToken(), "name");
    EXPECT_EQ(p.SkipTo("}"), 1);
    EXPECT_STREQ(p.ReadToken(), "other");
    EXPECT_EQ(p.SkipTo("missing"), 0);
    EXPECT_EQ(p.ReadToken(), nullptr);
}

TEST(ParserErrors, MessagesNameTheFileAndToken) {
    ks_test::ScopedDataRoot root;
    root.Write("s.c", "alpha beta");
    CParser p;
    ASSERT_EQ(p.LoadFromFile("s.c"), 0);
    p.ReadToken();
    testing::internal::CaptureStderr();
    p.Error(CParser::kErrorUnknownToken);
    p.ReadToken();
    p.ReadToken();  // end of text
    p.Error(CParser::kErrorTokenExpected);
    p.Error(7);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR (s.c): unknown token 'alpha'"), std::string::npos) << err;
    EXPECT_NE(err.find("ERROR (s.c): token expected after 'beta'"), std::string::npos) << err;
    EXPECT_EQ(err.find("ERROR", err.find("after 'beta'")), std::string::npos) << "type 7 reports nothing";
}

// Every token's place is the file it was written in and its line there:
// an included file's own name and line, a replaced name's value where the
// name stands, whatever the define lines before it took out of the text.
// Both ways through the preprocessor (the default delimiters take the single
// pass, others the steps) give the same places.
TEST(ParserPlaces, TokensNameTheirOwnFileAndLine) {
    ks_test::ScopedDataRoot root;
    root.Write("main.c",
               "#define SPEED 3 \\\n   + 1\n"  // a define over two lines
               "// a comment line\n"
               "first\n"
               "#include \"inc/a.h\"\n"
               "\n"
               "after SPEED\n"
               "#include inc/a.h last\n");
    root.Write("inc/a.h", "\n#define A_ONE 1\n\n  deep\n#include inc/b.h\n back\n");
    root.Write("inc/b.h", "b_one A_ONE\n");
    struct Expected {
        const char* token;
        const char* file;
        int32_t line;
    };
    const Expected expected[] = {
        {"first", "main.c", 4}, {"deep", "inc/a.h", 4}, {"b_one", "inc/b.h", 1}, {"1", "inc/b.h", 1},
        {"back", "inc/a.h", 6}, {"after", "main.c", 7}, {"3", "main.c", 7},      {"+", "main.c", 7},
        {"1", "main.c", 7},     {"deep", "inc/a.h", 4}, {"b_one", "inc/b.h", 1}, {"1", "inc/b.h", 1},
        {"back", "inc/a.h", 6}, {"last", "main.c", 8},
    };
    for (const char* delimiters : {"(){}[],|", "+"}) {
        SCOPED_TRACE(std::string("delimiters ") + delimiters);
        CParser p;
        p.SetDelimiters(delimiters);
        ASSERT_EQ(p.LoadFromFile("main.c"), 0);
        p.ResetDelimiters();
        EXPECT_EQ(p.Place().line, 0) << "no token read yet";
        for (const Expected& e : expected) {
            ASSERT_STREQ(p.ReadToken(), e.token);
            const CParser::TPlace place = p.Place();
            ASSERT_NE(place.file, nullptr);
            EXPECT_STREQ(place.file, e.file) << e.token;
            EXPECT_EQ(place.line, e.line) << e.token;
        }
        EXPECT_EQ(p.ReadToken(), nullptr);
    }
}

TEST(ParserPlaces, MessagesNameTheIncludedFileAndItsLine) {
    ks_test::ScopedDataRoot root;
    root.Write("top.c", "#define X 1\nstart\n#include part.h\nend\n");
    root.Write("part.h", "one\ntwo\nthree 12z\n");
    CParser p;
    ASSERT_EQ(p.LoadFromFile("top.c"), 0);
    while (p.ReadToken() && !p.TokenIs("two")) {}
    testing::internal::CaptureStderr();
    p.Error(CParser::kErrorUnknownToken);
    p.ReadToken();
    p.ReadToken();
    EXPECT_EQ(p_atoi(p.GetToken()), 0);
    // A copy of the token is no token of the parser: no place.
    const std::string copy = p.GetToken();
    p_atoi(copy.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR (part.h): unknown token 'two' (line 2)"), std::string::npos) << err;
    EXPECT_NE(err.find("'12z' - non numeric chars detected. non existent define ? ('0' assumed) (part.h, line 3)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("('0' assumed)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("after includes"), std::string::npos) << err;
    EXPECT_EQ(p.Where(), "part.h, line 3");
    EXPECT_EQ(p.LineText(), "line 3 of part.h");
    p.ReadToken();
    EXPECT_EQ(p.Where(), "top.c, line 4");
    EXPECT_EQ(p.LineText(), "line 4");

    // A text from memory: its own lines, and "(memory)" for its name.
    CParser m;
    m.LoadFromMemory("#define Q 5\n\nq Q\n");
    m.ReadToken();
    EXPECT_EQ(m.Where(), "(memory), line 3");
    m.ReadToken();
    EXPECT_EQ(m.Where(), "(memory), line 3");
}

// An empty file (or one whose first byte is zero: the text ends there)
// reads as no tokens and says so with its name; a file with text says nothing.
TEST(ParserFiles, MissingFileAndEmptyFile) {
    ks_test::ScopedDataRoot root;
    root.Write("empty.c", "");
    root.Write("zero.c", std::string("\0alpha", 6));
    root.Write("text.c", "alpha\n");
    root.Write("cut.c", "alpha\nbet");
    root.Write("zeromid.c", std::string("alpha\nbet\0a\n", 12));
    root.Write("inc/empty.c", "");
    root.Write("inc/cut.c", "bet\ngam");
    root.Write("incempty.c", "alpha\n#include \"inc/empty.c\"\n#include \"inc/empty.c\"\n");
    root.Write("inccut.c", "alpha\n#include \"inc/cut.c\"\n");
    CParser p;
    EXPECT_EQ(p.LoadFromFile("nothere.c"), 2);
    EXPECT_STREQ(p.GetFileName(), "nothere.c");
    EXPECT_EQ(p.ReadToken(), nullptr);
    const struct {
        const char* file;
        const char* said;   // all the load says
        const char* first;  // the first token read, null for none
    } cases[] = {
        {"empty.c", "WARNING: empty.c is empty: nothing is read from it\n", nullptr},
        {"zero.c", "WARNING: zero.c is empty (a zero byte at its start): nothing is read from it\n", nullptr},
        {"text.c", "", "alpha"},
        // A text that stops inside a line was cut: what it holds is read, and the cut said.
        {"cut.c", "WARNING: cut.c, line 2: the file ends inside this line (a cut file?)\n", "alpha"},
        {"zeromid.c", "WARNING: zeromid.c, line 2: a zero byte ends the text on this line (a cut file?)\n", "alpha"},
        // So is an included file, once a load, under its own name.
        {"incempty.c", "WARNING: include file 'inc/empty.c' is empty: nothing is read from it\n", "alpha"},
        {"inccut.c", "WARNING: inc/cut.c, line 2: the file ends inside this line (a cut file?)\n", "alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(p.LoadFromFile(c.file), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.said);
        const char* first = p.ReadToken();
        EXPECT_STREQ(first, c.first);
    }
    // The cut file's last piece is read as it stands.
    testing::internal::CaptureStderr();
    ASSERT_EQ(p.LoadFromFile("inccut.c"), 0);
    testing::internal::GetCapturedStderr();
    std::vector<std::string> tokens;
    while (const char* t = p.ReadToken()) tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"alpha", "bet", "gam"}));
}

TEST(ParserDefines, ExpandsDefines) {
    const std::vector<TokenCase> cases = {
        {"names compare with case", "#define COUNT 5\ncount COUNT", {"count", "5"}},
        {"names inside values expand", "#define A B\n#define B 7\nA", {"7"}},
        {"a name applies above its define", "X\n#define X 3\n", {"3"}},
        {"the first definition wins", "#define X 1\n#define X 2\nX", {"1"}},
        {"define on the last line without a break", "a\n#define X 9", {"a"}},
        {"the lines around a define stay apart", "foo\n#define X 5\nbar", {"foo", "bar"}},
        {"backslash continues the value", "#define V 1 \\\n 2\nV", {"1", "2"}},
        {"CR LF values", "#define V 4\r\nV V\r\n", {"4", "4"}},
        {"quoted name is replaced", "#define N 8\n\"N\"", {"8"}},
        {"no arguments", "#define F(x) y\nF", {"(", "x", ")", "y"}},
        {"value with delimiters", "#define P { 1 2 }\nP", {"{", "1", "2", "}"}},
        {"directive case is ignored", "#DEFINE Q 2\nQ", {"2"}},
    };
    for (const TokenCase& c : cases) EXPECT_EQ(TokensOf(c.text), c.expected) << c.name;
}

// The text a load leaves, for the cases where replacing a token, the blanks
// before it, define lines and comments or quotes inside values meet.
TEST(ParserDefines, TextAroundReplacedTokens) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"blanks before a token go, across a define line", "x\n#define A 1\n A", "x 1"},
        {"a name used above its define", "x A\n#define A 1 // c\nA y\n#define B 2\nB", "x 1 1 2"},
        {"a comment in a value runs on over its line", "#define A 1 // c\nx A #define B 2\nB y", "x 1 // c B y"},
        {"CR LF define lines keep the CR in the value", "#define V 4\r\nx V\r\ny V\r\n", "x 4\r\r\ny 4\r\r\n"},
        {"a quote in a value runs to the end", "#define Q \"q\nQ #define R 1\nR", " \"q R"},
        {"a quoted directive", "\"#define\" A 1\nA", " 1"},
        {"a define after replaced tokens", "#define A 1\nx A\n#define B 2\n B", "x 1 2"},
        {"a token between delimiters", "#define A 1\n{A}\n", "{ 1}\n"},
    };
    for (const Case& c : cases) {
        CParser p;
        p.LoadFromMemory(c.text);
        EXPECT_EQ(std::string(p.GetText(), p.GetTextLength()), c.expected) << c.name;
    }
}

TEST(ParserDefines, SelfReferenceStopsWithWarning) {
    testing::internal::CaptureStderr();
    Tokens t = TokensOf("#define A A x\n#define B C\n#define C B\nA B end");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "end");
    EXPECT_NE(err.find("WARNING"), std::string::npos);
    // A define that doubles itself ends within the growth budget.
    testing::internal::CaptureStderr();
    t = TokensOf("#define D D D\nD end");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.back(), "end");
}

TEST(ParserDefines, OverlongNameAndValueAreCut) {
    std::string name(100, 'N');
    std::string value(2000, 'v');
    testing::internal::CaptureStderr();
    CParser p;
    p.LoadFromMemory(("#define " + name + " " + value + "\n" + name.substr(0, 63) + " z").c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: define name"), std::string::npos);
    EXPECT_NE(err.find("WARNING: value of define"), std::string::npos);
    EXPECT_EQ(p.GetDefineCount(), 1);
    // The value keeps its leading blank, so 1022 'v' are left of 1023 bytes.
    EXPECT_STREQ(p.ReadToken(), std::string(1022, 'v').c_str());
    EXPECT_STREQ(p.ReadToken(), "z");
}

TEST(ParserIncludes, ExpandsNestedIncludes) {
    ks_test::ScopedDataRoot root;
    root.Write("main.c", "start B_VALUE\n#include \"inc/a.h\" tail\nend");
    root.Write("inc/a.h", "a1 #include inc/b.h\na2");
    root.Write("inc/b.h", "#define B_VALUE 42\nb1 B_VALUE");
    CParser p;
    ASSERT_EQ(p.LoadFromFile("main.c"), 0);
    // A define of an included file applies to the whole text.
    EXPECT_EQ(ReadAll(p), (Tokens{"start", "42", "a1", "b1", "42", "a2", "tail", "end"}));
    // The same with other delimiters in force while the file loads.
    CParser q;
    q.SetDelimiters("+");
    ASSERT_EQ(q.LoadFromFile("main.c"), 0);
    EXPECT_EQ(ReadAll(q), (Tokens{"start", "42", "a1", "b1", "42", "a2", "tail", "end"}));
}

TEST(ParserIncludes, MissingIncludeIsReportedAndSkipped) {
    ks_test::ScopedDataRoot root;
    root.Write("main.c", "a\n#include nothere.h\nb #include\n");
    CParser p;
    testing::internal::CaptureStderr();
    ASSERT_EQ(p.LoadFromFile("main.c"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: couldn't open include file 'nothere.h'"), std::string::npos) << err;
    EXPECT_EQ(ReadAll(p), (Tokens{"a", "b"}));
}

TEST(ParserIncludes, WarningsAreReportedOnceWhenDefinesComeLate) {
    ks_test::ScopedDataRoot root;
    // The define comes after its name was used and after a missing include.
    root.Write("late.c", "x A\n#include nothere.h\n#include d.h\ny A");
    root.Write("d.h", "#define A 7\n");
    CParser p;
    testing::internal::CaptureStderr();
    ASSERT_EQ(p.LoadFromFile("late.c"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string warning = "couldn't open include file 'nothere.h'";
    size_t first = err.find(warning);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(warning, first + 1), std::string::npos) << err;
    EXPECT_EQ(ReadAll(p), (Tokens{"x", "7", "y", "7"}));
}

// Every include is expanded before any define is read, on either path
// through the preprocessor (the default delimiters take the single pass,
// others the steps): an include inside a define's lines ends the define's
// first line there, and what it brings in is ordinary text.
TEST(ParserIncludes, IncludesAreExpandedBeforeDefinesAreRead) {
    struct Case {
        const char* what;
        const char* text;
        Tokens tokens;
    };
    const Case cases[] = {
        // The define's value is what is left of its line: a carriage return.
        {"an include in a define's value", "#define INC #include inc.c\nINC x\n", {"fromfile", "x"}},
        {"an include on a continued line", "#define A \\\n  #include inc.c\nA y\n", {"fromfile", "y"}},
        {"a define, then an include", "#define B 7\n#include inc.c\nB\n", {"fromfile", "7"}},
        {"an include, then a define that uses it", "#include inc.c\n#define fromfile 3\nz\n", {"3", "z"}},
    };
    for (const char* delimiters : {"(){}[],|", "+"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " / delimiters " + delimiters);
            ks_test::ScopedDataRoot root;
            root.Write("main.c", c.text);
            root.Write("inc.c", "fromfile\n");
            CParser p;
            p.SetDelimiters(delimiters);
            ASSERT_EQ(p.LoadFromFile("main.c"), 0);
            EXPECT_EQ(ReadAll(p), c.tokens);
        }
    }
}

TEST(ParserIncludes, IncludeCyclesAreLeftOut) {
    ks_test::ScopedDataRoot root;
    root.Write("self.c", "x\n#include self.c\ny");
    root.Write("p.c", "p #include q.c\n");
    root.Write("q.c", "q #include P.C\n");
    root.Write("fan.c", "f #include fan.c #include fan.c\n");
    struct Case {
        const char* file;
        Tokens expected;
    };
    const Case cases[] = {
        {"self.c", {"x", "y"}},
        {"p.c", {"p", "q"}},
        {"fan.c", {"f"}},
    };
    for (const Case& c : cases) {
        CParser p;
        testing::internal::CaptureStderr();
        ASSERT_EQ(p.LoadFromFile(c.file), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("includes itself, left out"), std::string::npos) << c.file;
        EXPECT_EQ(ReadAll(p), c.expected) << c.file;
    }
    // Without a cycle, a file included twice is read twice.
    root.Write("twice.c", "#include leaf.h #include leaf.h");
    root.Write("leaf.h", "leaf");
    CParser p;
    ASSERT_EQ(p.LoadFromFile("twice.c"), 0);
    EXPECT_EQ(ReadAll(p), (Tokens{"leaf", "leaf"}));
}

TEST(ParserIncludes, IncludeCountAndDepthAreBounded) {
    ks_test::ScopedDataRoot root;
    // f0 includes f1 twice, f1 includes f2 twice ...: 2^13 includes in all.
    for (int i = 0; i < 13; ++i) {
        std::string next = "f" + std::to_string(i + 1) + ".h";
        root.Write("f" + std::to_string(i) + ".h", "#include " + next + " #include " + next + "\n");
    }
    root.Write("f13.h", "z");
    // A chain deeper than the nesting limit.
    for (int i = 0; i < 20; ++i)
        root.Write("d" + std::to_string(i) + ".h", "d #include d" + std::to_string(i + 1) + ".h\n");
    struct Case {
        const char* file;
        const char* message;
        size_t maxTokens;
    };
    const Case cases[] = {
        {"f0.h", "more than 4096 includes", 4096},
        {"d0.h", "nested deeper than 16 levels", 17},
    };
    for (const Case& c : cases) {
        CParser p;
        testing::internal::CaptureStderr();
        ASSERT_EQ(p.LoadFromFile(c.file), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.file;
        Tokens t = ReadAll(p);
        EXPECT_LE(t.size(), c.maxTokens) << c.file;
        EXPECT_GE(t.size(), 16u) << c.file;
    }
}

TEST(ParserValues, AtoiCases) {
    struct Case {
        const char* text;
        int32_t value;
        bool warns;
    };
    const Case cases[] = {
        {"0x1F", 31, false}, {"0XfF", 255, false},
        {"0x", 0, false},    {"-12", -12, false},
        {"+7", 7, false},    {"", 0, false},
        {"12a", 0, true},    {"1x5", 0, true},
        {"0xZZ", 0, true},   {"99999999999", INT32_MAX, false},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(p_atoi(c.text), c.value) << c.text;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("non numeric chars detected") != std::string::npos, c.warns) << c.text;
    }
    std::string longText(300, '1');
    longText += "z";  // past the 127 characters that are looked at
    EXPECT_NE(p_atoi(longText.c_str()), 0);
}

TEST(ParserValues, Vec3Cases) {
    struct Case {
        const char* text;
        int32_t result;
        float x, y, z;
        const char* next;
    };
    const Case cases[] = {
        {"{ 1 2 3 } after", 0, 1, 2, 3, "after"},
        {"1 2 3 after", 0, 1, 2, 3, "after"},
        {"-1.5 0 2.25", 0, -1.5f, 0, 2.25f, nullptr},
        // What was written, for the caller's range to refuse: beyond the float an infinity, never its largest value.
        {"{ 1e40 -1e40 inf }", 0, INFINITY, -INFINITY, INFINITY, nullptr},
    };
    for (const Case& c : cases) {
        CParser p;
        p.LoadFromMemory(c.text);
        float v[3] = {9, 9, 9};
        EXPECT_EQ(p_vec3(&p, v), c.result) << c.text;
        EXPECT_FLOAT_EQ(v[0], c.x);
        EXPECT_FLOAT_EQ(v[1], c.y);
        EXPECT_FLOAT_EQ(v[2], c.z);
        const char* next = p.ReadToken();
        if (c.next) {
            EXPECT_STREQ(next, c.next);
        } else {
            EXPECT_EQ(next, nullptr);
        }
    }
    for (const char* shortText : {"1 2", "{ 1 2 3", "{"}) {
        CParser p;
        p.LoadFromMemory(shortText);
        float v[3];
        testing::internal::CaptureStderr();
        EXPECT_EQ(p_vec3(&p, v), 1) << shortText;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("token expected"), std::string::npos);
    }
}

TEST(ParserValues, EvalCases) {
    struct Case {
        const char* text;
        float value;
        const char* next;
    };
    const Case cases[] = {
        {"2 + 3 * 4 }", 14.0f, "}"},       {"-PI / 2 }", -1.5707964f, "}"},
        {"2 * -3 )", -6.0f, nullptr},                                       // a stray close ends and is taken
        {"(1 + 2) * 3 x", 9.0f, "x"},      {"pi", 3.1415927f, nullptr},     // the end of the text ends it too
        {"10 - 4 - 3 next", 3.0f, "next"}, {"8 / 2 / 2 1.5", 2.0f, "1.5"},  // two expressions in a row
        {"- - 5", 5.0f, nullptr},          {"1e30 * 1e30 }", INFINITY, "}"},
        {"-1e40 + 1", -INFINITY, nullptr},  // beyond the float: infinite
    };
    for (const Case& c : cases) {
        CParser p;
        p.LoadFromMemory(c.text);
        EXPECT_FLOAT_EQ(p_eval(&p), c.value) << c.text;
        const char* next = p.ReadToken();
        if (c.next) {
            EXPECT_STREQ(next, c.next) << c.text;
        } else {
            EXPECT_EQ(next, nullptr) << c.text;
        }
    }
}

TEST(ParserValues, EvalFailures) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"4 / 0 }", "division by zero"},
        {"2 +", "token expected"},
        {"", "token expected"},
    };
    {
        // "nan" stays NaN, in an expression too.
        CParser p;
        p.LoadFromMemory("nan * 0 + 1");
        EXPECT_TRUE(std::isnan(p_eval(&p)));
    }
    for (const Case& c : cases) {
        CParser p;
        p.LoadFromMemory(c.text);
        testing::internal::CaptureStderr();
        EXPECT_FLOAT_EQ(p_eval(&p), 0.0f) << c.text;
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.text;
    }
    // Deep nesting is cut short instead of exhausting the stack: 0 and one
    // message, whatever the depth beyond the limit.
    std::string deep(100000, '(');
    CParser p;
    p.LoadFromMemory(deep.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(p_eval(&p), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: p_eval: expression nested too deeply ('0' assumed)\n");
    // The delimiters are the default set again.
    p.LoadFromMemory("a*b");
    p_eval(&p);
    p.LoadFromMemory("a*b");
    EXPECT_STREQ(p.ReadToken(), "a*b");
}

}  // namespace
