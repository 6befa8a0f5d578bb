// The game-definitions table and its file format.
#include "core/gamedefs/gamedefs.h"

#include <gtest/gtest.h>

#include <string>

#include "core/parser/parser.h"
#include "packwriter.h"
#include "support/support.h"
#include "win32/filesystem.h"
#include "win32/zipcipher.h"
#include "support/sample_data.h"

namespace {

// Checks how definition text becomes typed entries, which text is refused, and what is reported on
// stderr. The parse and load functions are given no table, so the fixture points g_pGameDefs at
// its own and the tests read the results from there. Most tests pass a string through Parse, which
// returns the messages. The last two swap a CFileSystem into g_pFileSystem and call LoadGameDefs,
// so that packs and includes take part too. Both globals are put back afterwards, because they
// would otherwise point at objects that die with the test.
class GameDefsTest : public ::testing::Test {
protected:
    CGameDefs defs;
    // Holds the pointer that was in force before the test, which may be null, for TearDown to
    // restore.
    CGameDefs* saved = nullptr;

    void SetUp() override {
        saved = g_pGameDefs;
        g_pGameDefs = &defs;
    }
    void TearDown() override { g_pGameDefs = saved; }

    // Parses a text; returns what was reported.
    std::string Parse(const char* text) {
        CParser parser;
        parser.LoadFromMemory(text, "gamedefs.c");
        // Capturing starts after the text is loaded, so the returned string holds what
        // ParseGameDefs reports and nothing the load itself printed.
        testing::internal::CaptureStderr();
        ParseGameDefs(&parser);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(GameDefsTest, ReadsEveryType) {
    // An entry is a name, a type number and a value: 1 is an integer, 2 a float, 3 a string and 4
    // a vector. Integers may be hexadecimal, so 0x10 is stored as 16.
    Parse("speed 2 1.5 count 1 0x10 model 3 weapon_a hook 4 { 0 1 2 }");
    ASSERT_EQ(4, defs.Count());
    const TGameDef* d = defs.Find("speed");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(GAMEDEF_FLOAT, d->type);
    EXPECT_EQ(1.5f, d->value.f);
    d = defs.Find("count");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(GAMEDEF_INT, d->type);
    EXPECT_EQ(16, d->value.i);
    d = defs.Find("model");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(GAMEDEF_STRING, d->type);
    EXPECT_STREQ("weapon_a", d->value.s);
    d = defs.Find("hook");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(GAMEDEF_VEC, d->type);
    EXPECT_EQ(0.0f, d->value.v[0]);
    EXPECT_EQ(1.0f, d->value.v[1]);
    EXPECT_EQ(2.0f, d->value.v[2]);
}

TEST_F(GameDefsTest, DefinesCommentsQuotesAndVectorsWithoutBraces) {
    // The parser replaces defined names before the entries are read, so T_STR arrives as 3 and
    // T_VEC as 4. The quotes make the title one token despite its blanks, and a vector may stand
    // without braces.
    Parse(
        "#define T_STR 3\n"
        "#define T_VEC 4\n"
        "// a comment line\n"
        "title T_STR \"Night at the docks\" // trailing comment\n"
        "aim.offset T_VEC -0.5 2 1e1\n"
        "neg 1 -7\n");
    ASSERT_EQ(3, defs.Count());
    EXPECT_STREQ("Night at the docks", defs.Find("title")->value.s);
    const TGameDef* v = defs.Find("aim.offset");
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(-0.5f, v->value.v[0]);
    EXPECT_EQ(10.0f, v->value.v[2]);
    EXPECT_EQ(-7, defs.Find("neg")->value.i);
}

TEST_F(GameDefsTest, UnknownTypeDoesNotSkipTheValue) {
    // A refused entry uses up two tokens, its name and its type, but not the value. The six tokens
    // therefore pair up as "x 7", "5 speed" and "2 1.5", which gives three reports.
    std::string err = Parse("x 7 5 speed 2 1.5");
    // x: unknown type 7. Then '5' is a name with type 'speed' (0), then '2'
    // a name with type '1.5' (not an integer): nothing is added.
    EXPECT_EQ(0, defs.Count());
    EXPECT_NE(std::string::npos, err.find("unknown property type for property 'x' (gamedefs.c, line 1)"));
    EXPECT_NE(std::string::npos, err.find("unknown property type for property '5'"));
    EXPECT_NE(std::string::npos, err.find("unknown property type for property '2'"));
    // A type that is no number is said with its place by p_atoi.
    EXPECT_NE(std::string::npos, err.find("p_atoi: 'speed' - non numeric chars detected. non existent define ? ('0' "
                                          "assumed) (gamedefs.c, line 1)"))
        << err;
}

TEST_F(GameDefsTest, TextEndingInsideATripleKeepsWhatWasRead) {
    // Each text but the empty one starts with the complete entry "a 1 3", which must survive
    // whatever is cut off after it.
    struct Case {
        const char* text;
        int32_t count;
    } cases[] = {
        {"a 1 3 b", 1},          // no type
        {"a 1 3 b 2", 1},        // no value
        {"a 1 3 v 4 { 1 2", 1},  // vector cut short: not added
        {"a 1 3 v 4", 1},       {"", 0},
    };
    for (const Case& c : cases) {
        // One table serves all the cases, so without this the entry from the case before would
        // still be counted.
        defs.Clear();
        Parse(c.text);
        EXPECT_EQ(c.count, defs.Count()) << c.text;
        if (c.count) {
            EXPECT_EQ(3, defs.Find("a")->value.i) << c.text;
        }
        // A vector that ends after two of its three numbers must not leave a half-filled entry
        // behind.
        EXPECT_EQ(nullptr, defs.Find("v")) << c.text;
    }
}

// Numbers outside their range are said with the file, the line and the range
// and not added (the game's lookup then uses its default); a value at a
// range's end is added. Names the game does not read need only fit their type.
TEST_F(GameDefsTest, NumbersOutsideTheirRangeAreSaidAndLeftOut) {
    const struct {
        const char* text;
        const char* said;  // null: the entry is added
    } cases[] = {
        {"char.spray.numdroplets 1 99999999999",
         "ParseGameDefs(): WARNING: 'char.spray.numdroplets' 99999999999 is out of range (0 to 100) - not added, "
         "the game's default is used (gamedefs.c, line 1)"},
        {"\nchar.spray.numdroplets 1 -2147483648",
         "-2147483648 is out of range (0 to 100) - not added, the game's default is used (gamedefs.c, line 2)"},
        {"char.spray2.numdroplets 1 20000000", "'char.spray2.numdroplets' 20000000 is out of range (0 to 100)"},
        {"char.spray2.numdroplets 1 100", nullptr},
        {"char.spray.distmin 2 nan", "'char.spray.distmin' nan is out of range (0 to 100)"},
        {"char.spray.sizemax.0 2 1e40", "'char.spray.sizemax.0' 1e40 is out of range"},
        {"char.blooddropper.dropletperiod 2 0", "'char.blooddropper.dropletperiod' 0 is out of range (0.001 to 60)"},
        {"char.blooddropper.randomization 2 1", nullptr},
        {"char.blooddropper.hook 4 { 0 inf 0 }", "'char.blooddropper.hook' { 0 inf 0 } is out of range (-100 to 100)"},
        {"other.count 1 4294967296", "'other.count' 4294967296 is out of range (-2147483648 to 2147483647)"},
        {"other.count 1 0xFFFFFFFF", nullptr},  // the bit pattern -1
        {"other.size 2 1e39", "'other.size' 1e39 is out of range"},
        {"other.size 2 3e38", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        defs.Clear();
        const std::string said = Parse(c.text);
        if (c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
            EXPECT_EQ(defs.Count(), 0);
        } else {
            // Only the range message is ruled out here; the count then shows that the entry was
            // really added.
            EXPECT_EQ(said.find("out of range"), std::string::npos) << said;
            EXPECT_EQ(defs.Count(), 1);
        }
    }
}

TEST_F(GameDefsTest, LookupsAreExactAndFirstWins) {
    // "Name" and "name" are two different names. The second "name" entry, with 3, must not replace
    // the 2 that came first.
    Parse("Name 1 1 name 1 2 name 1 3");
    EXPECT_EQ(1, defs.Find("Name")->value.i);
    EXPECT_EQ(2, defs.Find("name")->value.i);
    EXPECT_EQ(nullptr, defs.Find("NAME"));
    EXPECT_EQ(nullptr, defs.Find(nullptr));
    // A name longer than 255 characters is cut.
    std::string longName(300, 'n');
    // The table is emptied so that the long name is the only entry. Its 300 characters are stored
    // as the first 255, and the lookup therefore asks for that shortened name.
    defs.Clear();
    Parse((longName + " 1 9").c_str());
    EXPECT_EQ(9, defs.Find(longName.substr(0, 255).c_str())->value.i);
}

TEST_F(GameDefsTest, TypedGettersCheckPresenceAndType) {
    Parse("drops 1 6 period 2 0.45 decal 3 blood.dff hook 4 { 0 1.1 0 }");
    // The first capture covers reads whose name and type both match: they must give the stored
    // values and print nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(6, defs.GetInt("drops", -1));
    EXPECT_EQ(0.45f, defs.GetFloat("period", -1.0f));
    EXPECT_STREQ("blood.dff", defs.GetString("decal", "none"));
    const float zero[3] = {0, 0, 0};
    float v[3];
    defs.GetVec("hook", zero, v);
    EXPECT_EQ(1.1f, v[1]);
    EXPECT_TRUE(testing::internal::GetCapturedStderr().empty());

    // The second capture covers one missing name and three entries of another type. Each read must
    // return the caller's default and leave a warning.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, defs.GetInt("missing", -1));
    EXPECT_EQ(-1.0f, defs.GetFloat("drops", -1.0f));  // an integer, not a float
    EXPECT_STREQ("none", defs.GetString("hook", "none"));
    // v still holds 1.1 in its middle element from the read above, so the 0 checked next proves
    // that the default was copied over it.
    defs.GetVec("period", zero, v);
    EXPECT_EQ(0.0f, v[1]);
    std::string err = testing::internal::GetCapturedStderr();
    // Each says the file and the default the game uses instead.
    for (const char* said :
         {"WARNING: game definition 'missing' is missing from gamedefs.c: the default -1 is used",
          "WARNING: game definition 'drops' of gamedefs.c is a integer, not a float: the default -1 is used",
          "'hook' of gamedefs.c is a vector, not a string: the default \"none\" is used",
          "'period' of gamedefs.c is a float, not a vector: the default { 0 0 0 } is used"})
        EXPECT_NE(std::string::npos, err.find(said)) << said << "\n" << err;
}

TEST_F(GameDefsTest, LoadThroughTheFileSystem) {
    ks_test::TempDir dir;
    // The slash is needed because the pack's name is appended directly to this string.
    std::string base = dir.path() + "/";
    // The packed gamedefs.c includes a second packed file, so finding "lives" later shows that
    // includes are resolved through the same file system.
    ASSERT_EQ(0, packwriter::WritePack(
                     base + "ks.pak",
                     {{"gamedefs.c", "#include \"scripts/more.h\"\nspeed 2 2.5\n"}, {"scripts/more.h", "lives 1 3\n"}},
                     zipcipher::kPackPassword));
    dir.write("gamedefs.c", "speed 2 99\n");  // on disk, but a pack name
    CFileSystem fs;
    fs.Create(nullptr);
    fs.SetBasePath(base.c_str());
    fs.Init();
    // LoadGameDefs takes just a name and reads through the global file system, so the global is
    // swapped for the local one.
    IFileSystem* savedFs = g_pFileSystem;
    g_pFileSystem = &fs;

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, LoadGameDefs("gamedefs.c"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("parsing gamedefs.c ...."));
    // 2.5 is the packed value; 99 would mean that the loose file on disk had been read instead.
    EXPECT_EQ(2.5f, defs.Find("speed")->value.f);
    EXPECT_EQ(3, defs.Find("lives")->value.i);

    testing::internal::CaptureStderr();
    EXPECT_EQ(1, LoadGameDefs("missing.c"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("WARNING: couldn't open missing.c"));
    // A load that cannot open its file returns 1 and leaves the table as it was, so "speed" and
    // "lives" are both still there.
    EXPECT_EQ(2, defs.Count());

    g_pFileSystem = savedFs;
    fs.Destroy();
}

TEST_F(GameDefsTest, SampleDataHoldsEveryBloodEntryWithItsType) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    // The built sample data beside the test programs.
    CFileSystem fs;
    fs.Create(nullptr);
    fs.SetBasePath("data/");
    fs.Init();
    ASSERT_TRUE(fs.IsPackOpen()) << "the build makes data/ks.pak";
    IFileSystem* savedFs = g_pFileSystem;
    g_pFileSystem = &fs;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, LoadGameDefs("gamedefs.c"));
    std::string err = testing::internal::GetCapturedStderr();
    // The global is restored before the checks below, since a failing ASSERT leaves the test at
    // once and the pointer would then refer to a destroyed local.
    g_pFileSystem = savedFs;
    // Any warning fails the test, so a shipped value outside its range is caught here as well as a
    // file that does not open.
    EXPECT_EQ(std::string::npos, err.find("WARNING")) << err;

    // Names and types are compared, not values, so the sample data can be tuned without touching
    // this list. Changing an entry's type does need a change here.
    struct Entry {
        const char* name;
        int32_t type;
    } entries[] = {
        {"char.spray.filename", GAMEDEF_STRING},
        {"char.spray.distmin", GAMEDEF_FLOAT},
        {"char.spray.distmax", GAMEDEF_FLOAT},
        {"char.spray.sizemax.0", GAMEDEF_FLOAT},
        {"char.spray.sizemax.1", GAMEDEF_FLOAT},
        {"char.spray.numdroplets", GAMEDEF_INT},
        {"char.spray.type", GAMEDEF_INT},
        {"char.spray2.filename", GAMEDEF_STRING},
        {"char.spray2.distmin", GAMEDEF_FLOAT},
        {"char.spray2.distmax", GAMEDEF_FLOAT},
        {"char.spray2.sizemax.0", GAMEDEF_FLOAT},
        {"char.spray2.sizemax.1", GAMEDEF_FLOAT},
        {"char.spray2.numdroplets", GAMEDEF_INT},
        {"char.spray2.type", GAMEDEF_INT},
        {"char.blooddropper.hook", GAMEDEF_VEC},
        {"char.blooddropper.dropletperiod", GAMEDEF_FLOAT},
        {"char.blooddropper.randomization", GAMEDEF_FLOAT},
        {"char.blooddropper.decalfilename", GAMEDEF_STRING},
    };
    for (const Entry& e : entries) {
        const TGameDef* d = defs.Find(e.name);
        ASSERT_NE(nullptr, d) << e.name;
        EXPECT_EQ(e.type, d->type) << e.name;
    }
    fs.Destroy();
}

}  // namespace
