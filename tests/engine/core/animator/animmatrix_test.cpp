// Animation matrices: the script's blocks, rows, cells and entries, its
// limits and errors, and the manager's lookups and animation cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/animator/animmanager.h"
#include "core/animator/animmatrix.h"
#include "graphics/gtanim.h"
#include "engine/core/sys/scene_fixture.h"
#include "support/sample_data.h"

namespace {

// Reads a text; its messages in *said.
int32_t Read(const std::string& text, std::vector<TAnimMatix>& table, std::string* said = nullptr) {
    testing::internal::CaptureStderr();
    const int32_t result = ReadAniMatrixText(text.c_str(), table);
    const std::string out = testing::internal::GetCapturedStderr();
    if (said) *said = out;
    return result;
}

// A matrix with two rows: the first of three cells, the second of one.
const char* const kTwoRows =
    "animatrix {\n"
    "  id human type 1\n"
    "  stand {\n"
    "    0 { 1 { 3, 0, 0, 0.5, 0.2, 0.3, 4|16|64, 2.5 } }\n"
    "    1 { { 7 } 2 { 8, 1 } 5 3 { 9 } 4 }\n"
    "    3, 1\n"
    "  }\n"
    "  walk { 4 }\n"
    "}\n";

TEST(AniMatrix, RowsCellsAndEntriesAreReadWithTheirDefaults) {
    std::vector<TAnimMatix> table;
    std::string said;
    ASSERT_EQ(Read(kTwoRows, table, &said), 0) << said;
    ASSERT_EQ(table.size(), 1u);
    const TAnimMatix& m = table[0];
    EXPECT_EQ(m.name, "human");
    EXPECT_EQ(m.type, 1);
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.columns, 3);  // the longest row
    ASSERT_EQ(m.cells.size(), 6u);

    // Row 0, column 0: kind 0, one entry on channel 1 with every field.
    const TAnimCell* c = m.Cell(0, 0);
    EXPECT_EQ(c->kinds[0], 0);
    EXPECT_EQ(c->kinds[1], kAnimKindEnd);
    EXPECT_EQ(c->nextRow, -1);
    const TAnimRequest& e = c->entries[0];
    EXPECT_EQ(e.channel, 1);
    EXPECT_EQ(e.animIndex, 3);
    EXPECT_EQ(e.layer, 0);
    EXPECT_EQ(e.loopMode, 0);
    EXPECT_FLOAT_EQ(e.weight, 0.5f);
    EXPECT_FLOAT_EQ(e.fadeIn, 0.2f);
    EXPECT_FLOAT_EQ(e.fadeOut, 0.3f);
    EXPECT_EQ(e.flags, 4 | 16 | 64);
    EXPECT_FLOAT_EQ(e.value, 2.5f);
    EXPECT_EQ(c->entries[1].animIndex, -1);

    // Row 0, column 1: kind 1; entries 7 (channel 0), then kind 2 for 8
    // (layer 1), then kind 5 on channel 3 for 9; next row 4. Fields left
    // out keep their defaults.
    c = m.Cell(0, 1);
    EXPECT_EQ(c->kinds[0], 1);
    EXPECT_EQ(c->kinds[1], 2);
    EXPECT_EQ(c->kinds[2], 5);
    EXPECT_EQ(c->kinds[3], kAnimKindEnd);
    EXPECT_EQ(c->nextRow, 4);
    EXPECT_EQ(c->entries[0].animIndex, 7);
    EXPECT_EQ(c->entries[0].channel, 0);
    EXPECT_EQ(c->entries[0].layer, -1);
    EXPECT_EQ(c->entries[0].loopMode, 1);
    EXPECT_EQ(c->entries[0].flags, 0);
    EXPECT_FLOAT_EQ(c->entries[0].value, 1.0f);
    EXPECT_EQ(c->entries[1].animIndex, 8);
    EXPECT_EQ(c->entries[1].layer, 1);
    EXPECT_EQ(c->entries[2].animIndex, 9);
    EXPECT_EQ(c->entries[2].channel, 3);

    // Row 0, column 2: kind 3 with its next row after a comma.
    c = m.Cell(0, 2);
    EXPECT_EQ(c->kinds[0], 3);
    EXPECT_EQ(c->nextRow, 1);
    EXPECT_EQ(c->entries[0].animIndex, -1);

    // Row 1: kind 4 without next row; the cells the row lacks are empty.
    EXPECT_EQ(m.Cell(1, 0)->kinds[0], 4);
    EXPECT_EQ(m.Cell(1, 0)->nextRow, -1);
    for (int col = 1; col < 3; ++col) {
        EXPECT_EQ(m.Cell(1, col)->nextRow, -1) << col;
        EXPECT_EQ(m.Cell(1, col)->entries[0].animIndex, -1) << col;
    }
    EXPECT_EQ(m.Cell(2, 0), nullptr);
    EXPECT_EQ(m.Cell(0, 3), nullptr);
}

TEST(AniMatrix, EmptyFieldsKeepTheirDefaultsAndKeywordsIgnoreCase) {
    std::vector<TAnimMatix> table;
    std::string said;
    ASSERT_EQ(Read("ANIMATRIX { ID Rifle TYPE 2 r { 2 { { 6, , , , , , 32 } } } }", table, &said), 0) << said;
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].name, "Rifle");  // the id keeps its case
    const TAnimRequest& e = table[0].cells[0].entries[0];
    EXPECT_EQ(e.animIndex, 6);
    EXPECT_EQ(e.layer, -1);
    EXPECT_EQ(e.loopMode, 1);
    EXPECT_FLOAT_EQ(e.fadeIn, -1.0f);
    EXPECT_EQ(e.flags, 32);
}

// Matrices without id or type are skipped with a warning and the reading
// goes on; two matrices of one id are found in file order.
TEST(AniMatrix, MatricesWithoutIdOrTypeAreSkippedAndOneIdHoldsSeveralTypes) {
    std::vector<TAnimMatix> table;
    std::string said;
    ASSERT_EQ(Read("animatrix { type 1 } animatrix { id a } animatrix { id h type 100 }"
                   " animatrix { id x type 1 } animatrix { id h type 2 }",
                   table, &said),
              0);
    EXPECT_NE(said.find("WARNING: 'id' parameter not set. matrix skipped"), std::string::npos) << said;
    EXPECT_NE(said.find("WARNING: 'type' parameter not set. matrix skipped"), std::string::npos) << said;
    CAnimManager manager;
    manager.AddAnimationMatrix(std::move(table));
    ASSERT_EQ(manager.GetMatrixCount(), 3);
    const TAnimMatix* first = manager.FindFirstAnimationMatrix("h");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, 100);
    const TAnimMatix* second = manager.FindNextAnimationMatrix("h");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->type, 2);
    EXPECT_EQ(manager.FindNextAnimationMatrix("h"), nullptr);
    EXPECT_EQ(manager.FindAnimationMatrix("h", 2), second);
    EXPECT_EQ(manager.FindAnimationMatrix("H", 2), nullptr);  // ids are case-sensitive
    EXPECT_EQ(manager.FindAnimationMatrix("x", 2), nullptr);
}

TEST(AniMatrix, The129thMatrixIsNotRead) {
    std::string text;
    for (int i = 0; i < 129; ++i) text += "animatrix { id m" + std::to_string(i) + " type 1 }\n";
    std::vector<TAnimMatix> table;
    std::string said;
    ASSERT_EQ(Read(text, table, &said), 0) << said;
    EXPECT_EQ(table.size(), 128u);
    EXPECT_EQ(table.back().name, "m127");
    EXPECT_NE(said.find("WARNING: num simultaneous animatrices exceeded. extra animatrices skipped"), std::string::npos)
        << said;
}

// Each malformed text is refused with its reason and line, and nothing of
// the file is kept (not even the good matrix before the error).
TEST(AniMatrix, MalformedBlocksAreRefusedWithTheirLineAndNothingIsKept) {
    std::string hundredOne = "animatrix { id big type 1\n";
    for (int i = 0; i < 101; ++i) hundredOne += "r { 4 }\n";
    hundredOne += "}";
    std::string wide = "animatrix { id wide type 1 r {";
    for (int i = 0; i < 101; ++i) wide += " 4";
    wide += " } }";
    const std::string good = "animatrix { id ok type 1 r { 4 } }\n";
    struct Case {
        std::string text;
        const char* said;
    } cases[] = {
        {good + "matrix { }", "ERROR: 'animatrix' expected ((memory), line 2)"},
        {good + "animatrix id", "ERROR: '{' expected after 'animatrix' ((memory), line 2)"},
        {good + "animatrix { id a type 1 r 4 }", "ERROR: '{' expected after anim state id ((memory), line 2)"},
        {good + "animatrix { id a type 1\n r { 0 4 } }",
         "ERROR: '{' expected after anim state operand. matrix_type=1 row=0 col=0 ((memory), line 3)"},
        {good + "animatrix { id a type 1 r { 0 { { } } } }",
         "ERROR: anim index expected. got '}' instead (matrixinfo: id=a type=1 row=0 col=0 anim=0)"},
        {good + "animatrix { id a type 1 r { 0 { { 1 2 } } } }", "ERROR: ',' expected after anim index"},
        {good + "animatrix { id a type 1 r { 0 { { 1, 2 3 } } } }", "ERROR: ',' expected after layer param"},
        {good + "animatrix { id a type 1 r { 0 { { 1, 2, 0 3 } } } }", "ERROR: ',' expected after loop param"},
        {good + "animatrix { id a type 1 r { 0 { { 1, 2, 0, 1 3 } } } }", "ERROR: ',' expected after blend param"},
        {good + "animatrix { id a type 1 r { 0 { { 1, 2, 0, 1, 0 3 } } } }", "ERROR: ',' expected after timein param"},
        {good + "animatrix { id a type 1 r { 0 { { 1, 2, 0, 1, 0, 0 3 } } } }",
         "ERROR: ',' expected after timeout param"},
        {good + "animatrix { id a type 1 r { 0 { { 1, 2, 0, 1, 0, 0, 4 3 } } } }",
         "ERROR: ',' expected after flags param"},
        {good + "animatrix { id a type 1 r { 0 { { 1, 2, 0, 1, 0, 0, 4, 1 3 } } } }", "ERROR: '}' expected"},
        {good + "animatrix { id a type 1 r { 0 { x } } }", "ERROR: '{' expected (matrixinfo"},
        {good + "animatrix { id a type 1 r { 0 { { walk } } } }", "number expected, got 'walk'"},
        {good + "animatrix { id a type 1 r { 0 { 7 { 1 } } } }", "channel 0..4 expected"},
        // Numbers no integer field holds, and numbers that are none.
        {good + "animatrix { id a type 1 r { 0 { 1e300 { 1 } } } }", "channel 0..4 expected"},
        {good + "animatrix { id a type 1 r { 0 { { 1 } 1 -5e9 { 2 } } } }", "channel 0..4 expected"},
        {good + "animatrix { id a type 1 r { 0 { { 3e9 } } } }", "'3e9' is beyond what an integer field holds"},
        {good + "animatrix { id a type 1 r { 0 { { 1, -3e9 } } } }", "'-3e9' is beyond what an integer field holds"},
        {good + "animatrix { id a type 1 r { 0 { { 1, 0, 0, 1, 0, 0, 4 | 1e20 } } } }",
         "flag expected after '|', got '1e20'"},
        {good + "animatrix { id a type 1 r { 0 { { nan } } } }", "number expected, got 'nan'"},
        {good + "animatrix { id a type 1 r { 0 { { 1, 0, 0, inf } } } }", "number expected, got 'inf'"},
        {good + "animatrix { id a type 1 r { 9e99 } }", "anim state operand expected, got '9e99'"},
        {good + "animatrix { id a type 1 r { 0 { {1} 0 {2} 0 {3} 0 {4} 0 {5} 0 {6} } } }",
         "a cell holds at most 5 entries (matrixinfo: id=a type=1 row=0 col=0 anim=5)"},
        {hundredOne, "a matrix holds at most 100 rows (matrixinfo: id=big type=1 row=100"},
        {wide, "a matrix holds at most 100 columns (matrixinfo: id=wide type=1 row=0 col=100"},
        {good + "animatrix { id a type 1 r { 0 { { 1,", "ERROR ((memory)): token expected after ','"},
    };
    for (const Case& c : cases) {
        std::vector<TAnimMatix> table;
        std::string said;
        EXPECT_EQ(Read(c.text, table, &said), 1) << c.text;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.text << "\n" << said;
        EXPECT_TRUE(table.empty()) << c.text;
    }
}

// An entry's decimals outside their ranges (a blend of 1e30, a fade of
// 1e40 that was no float, "nan" excepted as no number at all) and next rows
// no matrix holds (at most 100 rows) are said with the line and the range;
// the field keeps its default (the cell stays in its row) and the matrix is
// kept.
TEST(AniMatrix, DecimalsAndNextRowsOutOfRangeAreSaidAndDefaultsKept) {
    struct Case {
        const char* cell;  // the first cell of row r (row s has one empty cell)
        const char* said;
        float TAnimRequest::*field;  // null: the next row is checked
        float kept;
    } cases[] = {
        {"0 { { 1, 0, 0, 1e30 } }", "WARNING: blend 1e30 is out of range (0 to 1): the default is kept",
         &TAnimRequest::weight, 1.0f},
        {"0 { { 1, 0, 0, -0.5 } }", "blend -0.5 is out of range (0 to 1)", &TAnimRequest::weight, 1.0f},
        {"0 { { 1, 0, 0, 1, 1e40 } }", "timein 1e40 is out of range (-1 to 60)", &TAnimRequest::fadeIn, -1.0f},
        {"0 { { 1, 0, 0, 1, 0, -5 } }", "timeout -5 is out of range (-1 to 60)", &TAnimRequest::fadeOut, -1.0f},
        {"0 { { 1, 0, 0, 1, 0, 0, 4, 1e39 } }", "value 1e39 is out of range (-1000 to 1000)", &TAnimRequest::value,
         1.0f},
        {"0 { { 1 } 100 }", "WARNING: next row 100 is out of range (-1 to 99): the cell stays in its row", nullptr, 0},
        {"4, 99999999999", "next row 2147483647 is out of range (-1 to 99)", nullptr, 0},
        {"0 { { 1 } -2 }", "next row -2 is out of range (-1 to 99)", nullptr, 0},
    };
    for (const Case& c : cases) {
        std::vector<TAnimMatix> table;
        std::string said;
        const std::string text = std::string("animatrix { id a type 1\n r { ") + c.cell + " }\n s { 4 } }";
        ASSERT_EQ(Read(text, table, &said), 0) << text << "\n" << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << text << "\n" << said;
        EXPECT_NE(said.find("(matrixinfo: id=a type=1 row=0 col=0"), std::string::npos) << said;
        EXPECT_NE(said.find("((memory), line 2)"), std::string::npos) << said;
        ASSERT_EQ(table.size(), 1u);
        const TAnimCell& cell = table[0].cells[0];
        if (c.field)
            EXPECT_FLOAT_EQ(cell.entries[0].*c.field, c.kept) << text;
        else
            EXPECT_EQ(cell.nextRow, -1) << text;
    }
}

// The manager over the built data folder (the graphics library open).
using AnimManagerTest = ks_test::SceneTest;

TEST_F(AnimManagerTest, AnimationsAreReadOnceAndFoundWhateverTheirCase) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    CAnimManager manager;
    testing::internal::CaptureStderr();
    GtAnimAnimation* walk = manager.LoadAnimationFromFile("ANIMS/Human_Walk.anm");
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(walk, nullptr) << said;
    EXPECT_GT(GtAnimAnimationGetNumNodes(walk), 0);
    EXPECT_EQ(manager.LoadAnimationFromFile("anims/human_walk.anm"), walk);
    EXPECT_EQ(manager.GetCachedCount(), 1);
    EXPECT_EQ(manager.Destroy(), 0);  // deletes the cached animation
    EXPECT_EQ(manager.GetCachedCount(), 0);
}

// A file that does not read, and a name too long for the cache (100
// characters; 99 are tried), are reported and cache nothing.
TEST_F(AnimManagerTest, FilesThatDoNotReadAndNamesTooLongAreRefused) {
    CAnimManager manager;
    struct Case {
        std::string name;
        const char* said;
    } cases[] = {
        {"anims/none.anm", "ERROR Anim=GtAnimAnimationRead(FileName): anims/none.anm"},
        {std::string(99, 'a'), "ERROR Anim=GtAnimAnimationRead(FileName)"},
        {std::string(100, 'a'), "ERROR: animation file name of 100 characters refused (at most 99)"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(manager.LoadAnimationFromFile(c.name.c_str()), nullptr) << c.name;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << c.name << "\n" << said;
    }
    EXPECT_EQ(manager.GetCachedCount(), 0);
}

}  // namespace

// The game's own matrices read without a word and hold what the characters
// play: the state matrix with its five rows over every event column, and
// the hands' matrices of the six hand types.
TEST_F(AnimManagerTest, TheShippedMatricesReadAndCoverTheStateControllersEvents) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    CAnimManager manager;
    testing::internal::CaptureStderr();
    const int32_t read = manager.ParseAniMatrix(kAniMatrixPath);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(read, 0) << said;
    EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
    EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
    const TAnimMatix* state = manager.FindAnimationMatrix("default", kAnimMatrixStateType);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->rows, 5);
    EXPECT_EQ(state->columns, 38);
    // Standing still (row 0, column 0) replaces channel 0 with the looping idle (id 0).
    const TAnimCell* idle = state->Cell(0, 0);
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->kinds[0], kAnimKindReplace);
    EXPECT_EQ(idle->entries[0].animIndex, 0);
    EXPECT_EQ(idle->entries[0].loopMode, 0);
    // Death (column 21) holds its fall, stops the hands and hit channels and moves to the dead row.
    const TAnimCell* death = state->Cell(0, 21);
    ASSERT_NE(death, nullptr);
    EXPECT_EQ(death->entries[0].animIndex, 12);
    EXPECT_EQ(death->kinds[1], kAnimKindStop);
    EXPECT_EQ(death->entries[1].channel, 1);
    EXPECT_EQ(death->kinds[2], kAnimKindStop);
    EXPECT_EQ(death->nextRow, 3);
    // Running (row 1) plays the run forward.
    EXPECT_EQ(state->Cell(1, 1)->entries[0].animIndex, 5);
    for (int32_t type = 0; type <= 5; ++type) EXPECT_NE(manager.FindAnimationMatrix("default", type), nullptr) << type;
    // The raised pistol's shot blends in on the upper body (layer 2) of
    // channel 1 over the aim, which comes back when it ends.
    const TAnimCell* shot = manager.FindAnimationMatrix("default", 3)->Cell(0, 16);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->kinds[0], kAnimKindBlend);
    EXPECT_EQ(shot->entries[0].animIndex, 22);
    EXPECT_EQ(shot->entries[0].layer, 2);
    EXPECT_EQ(shot->entries[0].channel, 1);
    EXPECT_EQ(shot->kinds[1], kAnimKindEnd);
    // A reload plays its clip once and leaves the hands held in the lowered
    // pose (loop 3, which its event's length does not count).
    const TAnimCell* reload = manager.FindAnimationMatrix("default", 2)->Cell(0, 18);
    ASSERT_NE(reload, nullptr);
    EXPECT_EQ(reload->entries[0].animIndex, 23);
    EXPECT_EQ(reload->entries[0].loopMode, 1);
    EXPECT_EQ(reload->kinds[1], kAnimKindQueue);
    EXPECT_EQ(reload->entries[1].animIndex, 20);
    EXPECT_EQ(reload->entries[1].loopMode, 3);
}
