// The map file's block and the figures file, read from small texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parser/parser.h"
#include "core/sys/world/mapfile.h"
#include "physics/physics.h"

namespace {

// The physics singleton that keeps the figures a test reads (no simulation needed).
struct FigureKeeper {
    // Owned by value, so every figure read during a test dies with the keeper; pointers taken from
    // it must not outlive it.
    CPhysics physics;
    // ParseFigures and FindFigure take no physics argument; they meet the tests through
    // g_pPhysics. The object is therefore created first and then published, before any text is
    // parsed.
    FigureKeeper() {
        physics.Create(nullptr);
        g_pPhysics = &physics;
    }
    // The body runs before the physics member is destroyed, so the global is already null when the
    // object goes. Keep one keeper alive at a time: a second would take over the global and clear
    // it for both.
    ~FigureKeeper() { g_pPhysics = nullptr; }
    // Cast to size_t so that the count compares with unsigned literals and the size_t case column
    // without a signedness mismatch.
    size_t size() const { return static_cast<size_t>(physics.GetFigureCount()); }
    const TFigure* operator[](int32_t index) const { return physics.GetFigure(index); }
};

// Records what the map keys ask for; loads of names starting "bad" fail.
class RecordingTarget : public IMapTarget {
public:
    // Like most loaders here, this hands "key file" to Log, which both records the call and picks
    // the result: 0 for success, 1 for a name starting with "bad".
    int32_t LoadVisData(const char* f) override { return Log("vis " + std::string(f)); }
    int32_t LoadColData(const char* f) override { return Log("col " + std::string(f)); }
    int32_t LoadColDataShot(const char* f) override {
        // Set before the outcome is known, so a failed shot load still counts as requested through
        // ShotColDataRequested.
        shot = 1;
        return Log("shot " + std::string(f));
    }
    int32_t LoadAIData(const char* f) override { return Log("ai " + std::string(f)); }
    int32_t LoadSkyData(int32_t mode, const char* f, const char* anim, float factor) override {
        char text[256];
        // A missing animation arrives as null, which %s must not be given, so it is written as
        // "-". For example "sky_data 1 , sky.dff" is logged as "sky 1 sky.dff - 1.00", the last
        // number being the default factor.
        snprintf(text, sizeof text, "sky %d %s %s %.2f", mode, f, anim ? anim : "-", factor);
        return Log(text);
    }
    int32_t AddData(const char* f) override { return Log("add " + std::string(f)); }
    // Bypasses Log and returns 0, so fog cannot be made to fail with this target.
    int32_t SetFog(float n, float d, const float c[3]) override {
        char text[128];
        // One decimal is enough to tell the colours apart, but it rounds: 0.25 lies exactly
        // halfway and is expected as 0.2 in the case table, so a changed test colour needs its
        // rounded text there.
        snprintf(text, sizeof text, "fog %.1f %.3f %.1f %.1f %.1f", n, d, c[0], c[1], c[2]);
        calls.push_back(text);
        return 0;
    }
    // Kept out of the call log; the tests check it through its own column, because a map can count
    // as loaded and still end with an error.
    void SetMapLoaded() override { loaded = 1; }
    int32_t ShotColDataRequested() const override { return shot; }
    // Counted rather than flagged, so a test can demand that the console was shown exactly once.
    void ShowConsole() override { ++consoleShown; }

    // Records the call before judging it, so failed loads appear in Calls too. The search includes
    // the leading space: "vis bad.lvl" fails because a word after the key starts with "bad", while
    // a name such as "notbad.lvl" would pass.
    int32_t Log(const std::string& call) {
        calls.push_back(call);
        return call.find(" bad") != std::string::npos ? 1 : 0;
    }
    // Joins the log in call order with "; " between entries. No calls give an empty string, which
    // is what the case tables use for a text that reaches no target.
    std::string Calls() const {
        std::string all;
        // An empty result so far marks the first entry, which gets no separator; this relies on
        // every logged text being non-empty.
        for (const std::string& c : calls) all += (all.empty() ? "" : "; ") + c;
        return all;
    }
    std::vector<std::string> calls;
    int32_t shot = 0, loaded = 0, consoleShown = 0;
};

// One map text with all that is expected of it. Result and loaded are separate because they can
// disagree: a map with vis_data alone returns 1 yet has loaded set.
struct MapCase {
    const char* text;
    int32_t result;
    const char* calls;    // what reached the target, in order
    const char* message;  // a message that must be reported ("" for none checked)
    int32_t loaded;
};

}  // namespace

// Runs each text through ParseMapFile and compares the result, the exact order of target calls, a
// message and the loaded flag. A failed vis_data, col_data or col_data_shot ends the reading at
// once, so later keys leave no call; a failed sky_data or add_data is a warning and reading goes
// on.
TEST(MapFile, EachKeyReachesItsTargetAndEveryFailureHasItsMessage) {
    // Two orders show in the expected calls. Fog is applied after the block has been read:
    // fog_dist and fog_color stand first in their text, yet the fog call comes last. A sky factor
    // carries over between layers: after a layer with factor 2, a layer with the refused -1e40 is
    // logged with 2.00, whereas the first layer starts from 1.00.
    const MapCase cases[] = {
        {"map { vis_data a.lvl col_data c.col col_data_shot s.col ai_data n.ai }", 0,
         "vis a.lvl; col c.col; shot s.col; ai n.ai", "", 1},
        // Without col_data_shot the col_data world is the shot world too.
        {"map { col_data c.col }", 0, "col c.col; shot c.col",
         "WARNING: no col_data_shot specified. using col_data ('c.col')", 1},
        {"map { vis_data a.lvl }", 1, "vis a.lvl", "ERROR: both col_data nor col_data_shot doesn't specified!", 1},
        {"map { col_data bad.col }", 1, "col bad.col", "ERROR: couldn't load col_data from 'bad.col'", 0},
        {"map { col_data c.col col_data_shot bad.s }", 1, "col c.col; shot bad.s",
         "ERROR: couldn't load col_data_shot from 'bad.s'", 0},
        {"map { vis_data bad.lvl col_data c.col }", 1, "vis bad.lvl", "ERROR: couldn't load vis_data from 'bad.lvl'",
         0},
        {"map { col_data bad2 }", 1, "col bad2", "ERROR: couldn't load col_data from 'bad2'", 0},
        {"map vis_data a.lvl }", 1, "", "ERROR: '{' expected after 'map'", 0},
        // sky_data: mode, comma, file [, animation [, factor]].
        {"map { sky_data 1 , sky.dff col_data c.col col_data_shot s }", 0, "sky 1 sky.dff - 1.00; col c.col; shot s",
         "", 1},
        {"map { sky_data 3 , sky.dff , sky.anm , 0.5 col_data c col_data_shot s }", 0,
         "sky 3 sky.dff sky.anm 0.50; col c; shot s", "", 1},
        {"map { sky_data 1 sky.dff col_data c }", 1, "", "ERROR: sky_data: ',' expected after render mode", 0},
        {"map { sky_data 0 , bad.dff col_data c col_data_shot s }", 0, "sky 0 bad.dff - 1.00; col c; shot s",
         "WARNING: couldn't load sky data from sky_data = bad.dff, sky_anim = (null)", 1},
        // add_data only after a loaded visual world.
        {"map { add_data x.dat vis_data a.lvl add_data y.dat add_data bad.dat col_data c col_data_shot s }", 0,
         "vis a.lvl; add y.dat; add bad.dat; col c; shot s", "WARNING: add_data precedes vis_data - skipped (x.dat)",
         1},
        {"map { vis_data a.lvl add_data bad.dat col_data c col_data_shot s }", 0,
         "vis a.lvl; add bad.dat; col c; shot s", "WARNING: couldn't load add_data from 'bad.dat'", 1},
        // Fog needs both keys.
        {"map { fog_dist 12 0.025 fog_color 0.5 0.25 1 col_data c col_data_shot s }", 0,
         "col c; shot s; fog 12.0 0.025 0.5 0.2 1.0", "", 1},
        {"map { fog_dist 12 0.025 col_data c col_data_shot s }", 0, "col c; shot s",
         "WARNING: one of the 'fog_dist' or 'fog_color' present, but other missing - cannot apply fog params", 1},
        {"map { FOG_COLOR 1 1 1 Col_Data c col_data_shot s }", 0, "col c; shot s",
         "WARNING: one of the 'fog_dist' or 'fog_color' present, but other missing", 1},
        // Numbers outside their ranges: said with the range and the place; the sky layer or the fog is left out,
        // a factor keeps what it was, and the map loads on.
        {"map { sky_data 7 , sky.dff col_data c col_data_shot s }", 0, "col c; shot s",
         "WARNING: sky_data render mode 7 is out of range (0 to 3) - sky layer left out ((memory), line 1)", 1},
        {"map { sky_data 99999999999 , sky.dff col_data c col_data_shot s }", 0, "col c; shot s",
         "sky_data render mode 99999999999 is out of range (0 to 3)", 1},
        {"map { sky_data -2147483648 , sky.dff col_data c col_data_shot s }", 0, "col c; shot s",
         "sky_data render mode -2147483648 is out of range", 1},
        {"map { sky_data 3 , sky.dff , sky.anm , nan sky_data 1 , b.dff , b.anm , 1e40 col_data c col_data_shot s }", 0,
         "sky 3 sky.dff sky.anm 1.00; sky 1 b.dff b.anm 1.00; col c; shot s",
         "WARNING: sky_data time factor nan is out of range (0 to 1000) - factor 1 kept", 1},
        {"map { sky_data 3 , sky.dff , sky.anm , 2 sky_data 1 , b.dff , b.anm , -1e40 col_data c col_data_shot s }", 0,
         "sky 3 sky.dff sky.anm 2.00; sky 1 b.dff b.anm 2.00; col c; shot s",
         "sky_data time factor -1e40 is out of range (0 to 1000) - factor 2 kept", 1},
        {"map { fog_dist 1e9 0.025 fog_color 0.5 0.25 1 col_data c col_data_shot s }", 0, "col c; shot s",
         "WARNING: fog_dist near 1e9 is out of range (0 to 100000) - no fog", 1},
        {"map { fog_dist 12 -0.5 fog_color 0.5 0.25 1 col_data c col_data_shot s }", 0, "col c; shot s",
         "WARNING: fog_dist density -0.5 is out of range (0 to 1) - no fog", 1},
        // A colour beyond 1 would overflow its byte of the packed fog colour (1e30 the int it is packed through).
        {"map { fog_dist 12 0.025 fog_color 1e30 0 0 col_data c col_data_shot s }", 0, "col c; shot s",
         "WARNING: fog_color { 1e+30 0 0 } is out of range (0 to 1) - no fog", 1},
        {"map { lights on }", 1, "", "unknown token 'lights'", 0},
        {"map { col_data c", 1, "col c", "token expected", 0},
        {"level { }", 1, "", "unknown token 'level'", 0},
    };
    for (const MapCase& c : cases) {
        CParser parser;
        parser.LoadFromMemory(c.text);
        // A fresh target for each row, since a shot flag left from an earlier row would hide the
        // fallback from col_data to the shot world.
        RecordingTarget target;
        // Googletest allows one stderr capture at a time, so each capture must be closed by
        // GetCapturedStderr before the next row opens its own.
        testing::internal::CaptureStderr();
        int32_t result = ParseMapFile(&parser, &target);
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.text << "\n" << out;
        EXPECT_EQ(target.Calls(), c.calls) << c.text;
        // An empty message is found at position 0 of any output, so rows without a message pass
        // here without a branch.
        EXPECT_NE(out.find(c.message), std::string::npos) << c.text << "\n" << out;
        EXPECT_EQ(target.loaded, c.loaded) << c.text;
        // Success may come with warnings but not with an ERROR line, which keeps the two kinds of
        // message apart.
        if (c.result == 0) {
            EXPECT_EQ(out.find("ERROR"), std::string::npos) << c.text << "\n" << out;
        }
    }
}

// Covers the two failures outside the table: the console being brought up by a failed vis_data,
// and a map path that cannot be opened.
TEST(MapFile, AFatalLoadErrorShowsTheConsoleAndAMissingFileIsReported) {
    CParser parser;
    parser.LoadFromMemory("map { vis_data bad.lvl }");
    RecordingTarget target;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseMapFile(&parser, &target), 1);
    testing::internal::GetCapturedStderr();
    // Checked before the second load, because the same target is reused below and its counter is
    // not reset.
    EXPECT_EQ(target.consoleShown, 1);

    testing::internal::CaptureStderr();
    // Needs maps/none.map to be absent relative to the working directory of the test run.
    EXPECT_EQ(LoadMapFile("maps/none.map", &target), 1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("loading maps/none.map ...."), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: couldn't open maps/none.map"), std::string::npos) << out;
}

// The text has no col_data_shot, so the parser falls back to the col_data name it remembered. That
// second call is what makes the shortened copy visible.
TEST(MapFile, ALongColDataNameIsCutToItsRoom) {
    std::string name(400, 'n');
    CParser parser;
    parser.LoadFromMemory(("map { col_data " + name + " }").c_str());
    RecordingTarget target;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseMapFile(&parser, &target), 0);
    testing::internal::GetCapturedStderr();
    // Stops the test here if a call is missing, since the next checks index both entries.
    ASSERT_EQ(target.calls.size(), 2u);
    // The load itself gets the whole name; the remembered one 255 characters.
    EXPECT_EQ(target.calls[0], "col " + name);
    // The 400-character name comes back as its first 255 characters, and the map still returns 0:
    // shortening is not treated as a failure.
    EXPECT_EQ(target.calls[1], "shot " + name.substr(0, 255));
}

// Reads one figure that uses every accepted spelling of a bone's tail and of a vector, then a
// second one without an id. Vectors may stand in braces or as bare numbers, and the two forms can
// be mixed within a record.
TEST(FiguresFile, BonesAndJointsLandInTheirFields) {
    // Must exist before ParseFigures runs, because the parsed figures are stored in the physics
    // object it publishes.
    FigureKeeper figures;
    CParser parser;
    parser.LoadFromMemory(
        "figure {\n"
        "  id man\n"
        "  bone 0 { 2 { 10 20 30 } { 1 2 3 } { 0.5 0.25 4 } }\n"  // no index, no number
        "  bone 1 { 1 0 0 0  0 1 0  1 1 1 , 7.5 }\n"              // comma then number
        "  bone 2 { 0 0 0 0  0 0 0  1 1 1  3 , 0.25 }\n"          // index, comma, number
        "  bone 3 { 0 0 0 0  0 0 0  1 1 1  4 2.5 }\n"             // index and number
        "  joint 9 { 0 1 2  {1 0 0} {0 1 0} {0 0 1} {1 1 1} {2 2 2}  true True  PI/2 PI*2  true 0.75 }\n"
        "  joint 9 { 3 4 5  0 0 0 0 0 0 0 0 0 0 0 0 0 0 0  false true  1 2  TRUE 1 }\n"
        "}\n"
        "figure { bone 0 { 0 0 0 0 0 0 0 1 1 1 } }\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseFigures(&parser), 0);
    std::string out = testing::internal::GetCapturedStderr();
    // Both figures are indexed below, so a wrong count ends the test with the parser's messages
    // instead of reading past the end.
    ASSERT_EQ(figures.size(), 2u) << out;
    const TFigure& man = *figures[0];
    EXPECT_EQ(man.name, "man");
    ASSERT_EQ(man.boneCount, 4);
    const TFigureBone& b0 = man.bones[0];
    EXPECT_EQ(b0.shapeType, 2);
    EXPECT_FLOAT_EQ(b0.angles[0], 10.0f);  // angles first in the file ...
    EXPECT_FLOAT_EQ(b0.position[1], 2.0f);
    EXPECT_FLOAT_EQ(b0.size[2], 4.0f);  // ... size last
    // Index and number both read -1 when the bone ends right after its size.
    EXPECT_EQ(b0.index, -1);
    EXPECT_FLOAT_EQ(b0.number, -1.0f);
    // A comma straight after the size means the index was left out: ", 7.5" fills number and
    // leaves index at -1. With "3 , 0.25" or "4 2.5" the first value is the index.
    EXPECT_EQ(man.bones[1].index, -1);
    EXPECT_FLOAT_EQ(man.bones[1].number, 7.5f);
    EXPECT_EQ(man.bones[2].index, 3);
    EXPECT_FLOAT_EQ(man.bones[2].number, 0.25f);
    EXPECT_EQ(man.bones[3].index, 4);
    EXPECT_FLOAT_EQ(man.bones[3].number, 2.5f);
    // Both records are written as "joint 9" and still fill slots 0 and 1, so the number after the
    // keyword does not choose the slot.
    ASSERT_EQ(man.jointCount, 2);
    const TFigureJoint& j = man.joints[0];
    EXPECT_EQ(j.a, 0);
    EXPECT_EQ(j.c, 2);
    // Fifteen coordinates follow the three ids and fill p row by row: {0 0 1} is the third point,
    // so its last value is p[2][2], and {2 2 2} is the fifth, p[4].
    EXPECT_FLOAT_EQ(j.p[2][2], 1.0f);
    EXPECT_FLOAT_EQ(j.p[4][0], 2.0f);
    EXPECT_EQ(j.flag1, 1);
    EXPECT_EQ(j.flag2, 0);                   // "True" is not "true"
    EXPECT_FLOAT_EQ(j.e1, 3.14159265f / 2);  // the first expression in the second field
    EXPECT_FLOAT_EQ(j.e2, 3.14159265f * 2);
    EXPECT_EQ(j.flag3, 1);
    EXPECT_FLOAT_EQ(j.number, 0.75f);
    EXPECT_EQ(man.joints[1].flag1, 0);
    EXPECT_EQ(man.joints[1].flag2, 1);
    // "TRUE" reads as 0 just like "True": the flag words are matched with their letter case, and
    // another word turns the flag off without failing the file.
    EXPECT_EQ(man.joints[1].flag3, 0);
    // A figure without an id has an empty name and is found by none.
    EXPECT_EQ(figures[1]->name, "");
    // Compared as pointers: the lookup must return the stored figure itself, not an equal copy.
    EXPECT_EQ(FindFigure("man"), &man);
    EXPECT_EQ(FindFigure("nobody"), nullptr);
}

// Separates two kinds of damage. A malformed bone or joint costs that entry and the parse still
// returns 0; a broken figure header, an unknown key or a text that ends early returns 1.
TEST(FiguresFile, BadEntriesAreSkippedAndBadStructureStopsTheFile) {
    struct Case {
        const char* text;
        int32_t result;
        // A figure counts once its closing brace has been read. In the last row figure a is
        // complete and stays, while b, cut off inside a bone, is not added.
        size_t figures;
        // Bones of the first figure. In "bone 1 [ bone 2 {...}" the "[" is used up in place of the
        // brace and reading resumes at bone 2, giving 1. In "1 1 1 2 3 4 }" the 2 and 3 pass as
        // index and number, the 4 stands where "}" belongs and the bone is lost, giving 0; the
        // final brace then closes the figure.
        int32_t bones;
        const char* message;
    } cases[] = {
        {"figure { id a bone 1 [ bone 2 { 0 0 0 0 0 0 0 1 1 1 } }", 0, 1, 1, "WARNING: '{' expected after bone id"},
        {"figure { id a bone 1 { 0 0 0 0 0 0 0 1 1 1 2 3 4 }", 0, 1, 0, "WARNING: '}' expected"},
        {"figure { id a joint 1 ( }", 0, 1, 0, "WARNING: '{' expected after joint id"},
        {"shape { }", 1, 0, 0, "WARNING: 'figure' expected"},
        {"figure id a }", 1, 0, 0, "WARNING: '{' expected after 'figure'"},
        {"figure { id a colour red }", 1, 0, 0, "unknown token 'colour'"},
        {"figure { id a ", 1, 0, 0, "token expected"},
        {"figure { id a } figure { id b bone 1 { 0 0 0", 1, 1, 0, "token expected"},
    };
    for (const Case& c : cases) {
        // A new physics object per row, so figures from one text are not counted in the next.
        FigureKeeper figures;
        CParser parser;
        parser.LoadFromMemory(c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseFigures(&parser), c.result) << c.text;
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.text << "\n" << out;
        ASSERT_EQ(figures.size(), c.figures) << c.text;
        // Rows that expect no figure have nothing to index.
        if (c.figures) {
            EXPECT_EQ(figures[0]->boneCount, c.bones) << c.text;
        }
    }
}

// Feeds 20 bones and 20 joints, four beyond each limit. The surplus is skipped with a warning and
// the parse still returns 0, so the figure stays usable.
TEST(FiguresFile, AFigureKeepsAtMostSixteenBonesAndSixteenJoints) {
    FigureKeeper figures;
    std::string text = "figure { id big ";
    // Bones and joints alternate, so both limits are crossed in the same figure and reading has to
    // continue past skipped entries of either kind.
    for (int i = 0; i < 20; ++i)
        text += "bone 0 { 0 0 0 0 0 0 0 1 1 1 } joint 0 { 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 true true 1 1 true 1 } ";
    text += "}";
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseFigures(&parser), 0);
    std::string out = testing::internal::GetCapturedStderr();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0]->boneCount, kMaxFigureBones);
    EXPECT_EQ(figures[0]->jointCount, kMaxFigureJoints);
    // The 16 is spelled out in these texts while the counts above use the constants, so changing a
    // limit means changing the expected messages too.
    EXPECT_NE(out.find("WARNING: figure 'big' has more than 16 bones - bone skipped"), std::string::npos) << out;
    EXPECT_NE(out.find("WARNING: figure 'big' has more than 16 joints - joint skipped"), std::string::npos) << out;
}

// A bone or joint with a number outside its range is said (the record, the
// key, the value, the range, the figure, the place) and left out of its
// figure once read to its end; the entries after it read on.
TEST(FiguresFile, NumbersOutsideTheirRangeLeaveTheirRecordOut) {
    // Appended after every tested record. If a rejected record were not read to its closing brace,
    // these two would be misread and the counts would drop. The leading space keeps them apart
    // from the record before.
    const char* const goodBone = " bone 1 { 0 0 0 0 0 0 0 1 1 1 }";
    const char* const goodJoint = " joint 1 { 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 true true 1 1 true 1 }";
    // Rejected records expect 1 and 1, the good pair alone; a kept bone gives 2 and 1, a kept
    // joint 1 and 2. Messages differ in how they show the value: a single number is quoted as
    // written ("1e40"), while vectors and expressions show what was computed, so 1e40 in a
    // position reads "inf" and PI*3 reads 9.42478.
    struct Case {
        const char* record;
        int32_t bones, joints;  // kept with the good bone and joint after it
        // Null means the record is valid and the parser must print nothing at all.
        const char* message;
    } cases[] = {
        {"bone 0 { 99999999999 0 0 0 0 0 0 1 1 1 }", 1, 1,
         "WARNING: bone shape 99999999999 is out of range (-2147483648 to 2147483647) - bone left out of figure 'f' "
         "((memory), line 1)"},
        {"bone 0 { 0 { 0 nan 0 } 0 0 0 1 1 1 }", 1, 1, "bone angles { 0 nan 0 } is out of range (-3600 to 3600)"},
        {"bone 0 { 0 0 0 0 { 1e40 0 0 } 1 1 1 }", 1, 1, "bone position { inf 0 0 } is out of range (-1000 to 1000)"},
        {"bone 0 { 0 0 0 0 0 0 0 1 -1 1 }", 1, 1, "bone size { 1 -1 1 } is out of range (0 to 1000)"},
        {"bone 0 { 0 0 0 0 0 0 0 1 1 1 -2147483648 }", 1, 1, "bone index -2147483648 is out of range (-1 to 1023)"},
        {"bone 0 { 0 0 0 0 0 0 0 1 1 1 , inf }", 1, 1, "bone number inf is out of range (-1000000 to 1000000)"},
        {"joint 0 { 16 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 true true 1 1 true 1 }", 1, 1,
         "WARNING: joint a 16 is out of range (0 to 15) - joint left out of figure 'f' ((memory), line 1)"},
        {"joint 0 { 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 true true 1 1 true 1 }", 1, 1,
         "joint b -1 is out of range (0 to 15)"},
        {"joint 0 { 0 1 99999999999 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 true true 1 1 true 1 }", 1, 1,
         "joint c 99999999999 is out of range (-2147483648 to 2147483647)"},
        {"joint 0 { 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 -1e40 true true 1 1 true 1 }", 1, 1,
         "joint point { 0 0 -inf } is out of range (-1000 to 1000)"},
        {"joint 0 { 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 true true 1e40 1 true 1 }", 1, 1,
         "joint e1 inf is out of range (-6.2832 to 6.2832)"},
        {"joint 0 { 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 true true 1 nan true 1 }", 1, 1,
         "joint e2 nan is out of range"},
        {"joint 0 { 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 true true PI*3 1 true 1 }", 1, 1, "joint e1 9.42478"},
        {"joint 0 { 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 true true 1 1 true 1e40 }", 1, 1,
         "joint number 1e40 is out of range"},
        // At the ends of their ranges: kept (a shape other than 0 to 2 makes a geometry without a shape).
        {"bone 0 { 7 0 0 0 0 0 0 1 1 1 }", 2, 1, nullptr},
        {"bone 0 { 2 { -3600 3600 0 } { -1000 1000 0 } { 0 1000 0 } 1023 , -1e6 }", 2, 1, nullptr},
        {"joint 0 { 15 0 -2147483648 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 true true -PI*2 PI*2 true 1e6 }", 1, 2, nullptr},
    };
    for (const Case& c : cases) {
        // Adds the record to any failure report in this round, as the checks below print only the
        // output.
        SCOPED_TRACE(c.record);
        FigureKeeper figures;
        CParser parser;
        const std::string text = std::string("figure { id f ") + c.record + goodBone + goodJoint + " }";
        parser.LoadFromMemory(text.c_str());
        testing::internal::CaptureStderr();
        // An out-of-range number is not a structural error, so the result stays 0 even when a
        // record is dropped.
        EXPECT_EQ(ParseFigures(&parser), 0);
        const std::string out = testing::internal::GetCapturedStderr();
        ASSERT_EQ(figures.size(), 1u) << out;
        EXPECT_EQ(figures[0]->boneCount, c.bones) << out;
        EXPECT_EQ(figures[0]->jointCount, c.joints) << out;
        // Null must be kept away from find, which needs a real string.
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}
