// The interface script reader: small scripts into descriptions, and damage
// that loses only the damaged block, each problem said with its file, line
// and reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/util/utils.h"
#include "support/support.h"
#include "win32/filesystem.h"
#include "ui/core/ui.h"
#include "ui/core/uiscript.h"
#include "ui/hud/uihud.h"

namespace {

// Keeps what the reader hands over.
class CollectingSink : public IUIScriptSink {
public:
    // The sink owns each description it is handed and frees it here, so a reference into descs,
    // such as d in the first test, is good only while the sink lives.
    ~CollectingSink() override {
        for (CUIControlDesc* d : descs) FreeUIControlDesc(d);
    }
    void OnControl(CUIControlDesc* desc) override { descs.push_back(desc); }
    // Returning false refuses one entry, not the script. The reader puts the reason into its
    // warning, adds "the entry is left out" and reads on: with crosshair 12 refused, the blocks
    // around it are still handed over and the result stays 0.
    bool OnTexturePath(int32_t kind, int32_t id, const char* path, std::string* reason) override {
        if (id > 9) {
            *reason = "weapon id " + std::to_string(id) + " is outside 0..9";
            return false;
        }
        // Each accepted entry is flattened to "kind:id:path" so that a plain vector comparison
        // checks values and order together. The kind is 0 for crosshair and 1 for item_icon, so
        // crosshair 1 "cross.png" becomes "0:1:cross.png".
        paths.push_back(std::to_string(kind) + ":" + std::to_string(id) + ":" + path);
        return true;
    }
    // The ids of the top-level blocks handed over.
    std::vector<int32_t> Ids() const {
        // Children are not walked, so a damaged child never shows up in this list. A block whose
        // id was unreadable appears as 0, and the order is the order of hand-over.
        std::vector<int32_t> out;
        for (const CUIControlDesc* d : descs) out.push_back(d->id);
        return out;
    }
    std::vector<CUIControlDesc*> descs;
    std::vector<std::string> paths;
};

// Reduces a list to its action codes so that a test can compare it in one line. Operands are
// dropped, which is why the tests check a, b and c of single records separately.
std::vector<int32_t> Codes(const TUIActionList& list) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < UIActionCount(list.records); ++i) out.push_back(list.records[i].code);
    return out;
}

}  // namespace

TEST(UIScript, KeysFillTheDescriptionsInOrderWithTheirDefaults) {
    CollectingSink sink;
    CUIScriptReader reader;
    // One script covers the reader's freedoms: keys in mixed case (GROUPID, TextSize), several
    // keys on a line, and flags joined by "|" in decimal and hex. The line breaks matter too,
    // because the line number of a child is checked below.
    const char* text =
        "ctl dialog {\n"
        "  id 1 GROUPID 7 priority 10 flags 1 | 0x20 | 64\n"
        "  x 10 y 20 dx 300 dy 200 offsetx -5 offsety 5 picx 12\n"
        "  tex_background \"back.png\" text \"Hello world\" TextSize 0.04 textcolor 0xFF00FF00 textalign 1\n"
        "  randtime 2.5 0.5 slidervalues 0 10 2 sliderpos 4 blendtime 0.25 blendaccel 2\n"
        "  onclick { close opendlg 3 }\n"
        "  onopen { moveitem 5 10 -20 setalpha 5 128 }\n"
        "  ctl button { id 2 flags 8 alpha 100 }\n"
        "  ctl window { id 3 }\n"
        "}\n"
        "texture_paths { crosshair 1 \"cross.png\" item_icon 9 \"icon.png\" }\n";
    // The stream prints the reader's own error if the script is refused. The assertions stop the
    // test here because the reference below needs exactly one description.
    ASSERT_EQ(reader.ParseUIText(text, "t.c", &sink), 0) << reader.GetError();
    ASSERT_EQ(sink.descs.size(), 1u);
    const CUIControlDesc& d = *sink.descs[0];
    EXPECT_STREQ(d.className, "dialog");
    EXPECT_EQ(d.id, 1);
    EXPECT_EQ(d.groupId, 7);
    EXPECT_EQ(d.flags, 0x61);  // 1 | 0x20 | 64
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.offsetX, -5);
    EXPECT_EQ(d.picX, 12);
    EXPECT_EQ(d.picY, 0);  // 0: the control's y is used
    EXPECT_STREQ(d.texBackground, "back.png");
    EXPECT_STREQ(d.text, "Hello world");
    EXPECT_FLOAT_EQ(d.textSize, 0.04f);
    // 0xFF00FF00 does not fit a positive int32_t. The field must hold the same 32 bits as a
    // negative number, hence the cast from unsigned.
    EXPECT_EQ(d.textColor, static_cast<int32_t>(0xFF00FF00u));
    EXPECT_FLOAT_EQ(d.randPeriod, 2.5f);
    EXPECT_FLOAT_EQ(d.randSpread, 0.5f);
    EXPECT_EQ(d.sliderMin, 0);
    EXPECT_EQ(d.sliderMax, 10);
    EXPECT_EQ(d.sliderStep, 2);
    EXPECT_EQ(d.sliderPos, 4);
    EXPECT_FLOAT_EQ(d.blendAccel, 2.0f);
    EXPECT_EQ(Codes(d.onClick), (std::vector<int32_t>{kUIActClose, kUIActOpenDialog}));
    EXPECT_EQ(d.onClick.records[1].a, 3);
    // The record after the last action has code 0. With two actions in the list, that end mark
    // sits at index 2.
    EXPECT_EQ(d.onClick.records[2].code, 0);
    EXPECT_EQ(Codes(d.onOpen), (std::vector<int32_t>{kUIActMoveItem, kUIActSetAlpha}));
    EXPECT_EQ(d.onOpen.records[0].b, 10);
    EXPECT_EQ(d.onOpen.records[0].c, -20);
    EXPECT_EQ(d.onOpen.records[1].b, 128);
    // Defaults of what the block did not name.
    EXPECT_FLOAT_EQ(d.blendPause, 0.0f);
    EXPECT_FLOAT_EQ(d.timerInterval, 1e30f);
    EXPECT_EQ(d.alpha, 255);
    EXPECT_TRUE(Codes(d.onHover).empty());
    // Children in order; flags end where the next key begins.
    ASSERT_EQ(d.childCount, 2);
    EXPECT_STREQ(d.children[0]->className, "button");
    EXPECT_EQ(d.children[0]->flags, 8);
    EXPECT_EQ(d.children[0]->alpha, 100);
    EXPECT_FLOAT_EQ(d.children[0]->textSize, 0.05f);
    EXPECT_EQ(d.children[0]->textColor, -1);
    EXPECT_EQ(d.children[1]->id, 3);
    EXPECT_EQ(d.children[1]->line, 9);
    EXPECT_EQ(sink.paths, (std::vector<std::string>{"0:1:cross.png", "1:9:icon.png"}));
}

// Each kind of damage: what is kept, and the warning that names the file,
// the line and the reason. Good blocks around the damaged one stay.
TEST(UIScript, DamageLosesOnlyTheDamagedBlockAndSaysWhereAndWhy) {
    std::string many = "ctl window { id 2\n onclick {";
    for (int i = 0; i < 64; ++i) many += " close";
    many += " }\n}\n";
    std::string deep = "ctl window { id 2\n";
    for (int i = 0; i < 64; ++i) deep += " ctl base { id " + std::to_string(i) + " }\n";
    deep += "}\n";
    const struct {
        const char* what;
        std::string damaged;  // between "ctl dialog { id 1 }" (line 1) and "ctl dialog { id 9 }"
        // Lost blocks alone leave this at 0. It is 1 in the two cases where a word at top level
        // stops the reading. With the missing '{', "id" is taken where the brace belongs, the
        // window is dropped, and "2" is then met as an unknown top-level word.
        int32_t result;
        // Id 1 shows that blocks before the damage stay, and id 9 that the reader found its way
        // out of it. Where the file ends inside a block, 9 is absent although the result is 0: the
        // closing dialog was read as a child of the open ctl base and went with it.
        std::vector<int32_t> ids;
        // Each text is searched for separately behind "WARNING: ", so neither their order nor
        // further warnings matter here.
        std::vector<std::string> warnings;
    } cases[] = {
        {"an unknown key",
         "ctl window { id 2\n colour 3\n}\n",
         0,
         {1, 9},
         {"unknown key 'colour' in ctl window (t.c, line 3)", "'window' (id:2) didn't created (t.c, line 2)"}},
        {"the file ending inside a block",
         "ctl window { id 2\n ctl base { id 5 ",
         0,
         {1},
         {"the file ends inside the block of ctl base (t.c, line 3)", "'window' (id:2) didn't created (t.c, line 2)"}},
        {"a missing '{' (the words after it stop the reading)",
         "ctl window\n id 2\n}\n",
         1,
         {1},
         {"'{' expected after ctl window (t.c, line 3)", "'window' (id:0) didn't created (t.c, line 2)",
          "unknown word '2' (expected 'ctl' or 'texture_paths'); the rest of t.c is not read (t.c, line 3)"}},
        {"a word that is no whole number gives 0",
         "ctl window {\n id one\n flags 1 | x\n}\n",
         0,
         {1, 0, 9},
         {"p_atoi: 'one' - non numeric chars detected. non existent define ? ('0' assumed) (t.c, line 3)",
          "p_atoi: 'x' - non numeric chars detected. non existent define ? ('0' assumed) (t.c, line 4)"}},
        {"a word that is no number gives 0",
         "ctl window { id 2\n textsize big\n}\n",
         0,
         {1, 2, 9},
         {"'big' after 'textsize' is not a number; 0 is used (t.c, line 3)"}},
        {"a brace where a value belongs",
         "ctl window { id }\nctl window { id 3 }\n",
         0,
         {1, 3, 9},
         {"'}' where a value of 'id' is expected (t.c, line 2)", "'window' (id:0) didn't created (t.c, line 2)"}},
        {"a list without its '{' keeps the control",
         "ctl window { id 2\n onclick close }\n",
         0,
         {1, 2, 9},
         {"'{' expected after onclick (t.c, line 3)"}},
        {"an unknown action keeps the records before it",
         "ctl window { id 2\n onclick { close jump 3 }\n}\n",
         0,
         {1, 2, 9},
         {"unknown action 'jump' in onclick (t.c, line 3)"}},
        {"a missing operand",
         "ctl window { id 2\n onclick { opendlg }\n}\n",
         0,
         {1, 2, 9},
         {"'}' where a value of 'opendlg' is expected (t.c, line 3)"}},
        {"64 actions",
         many,
         0,
         {1, 2, 9},
         {"the action list onclick holds more than 63 actions; the rest are left out"}},
        {"64 children",
         deep,
         0,
         {1, 2, 9},
         {"ctl window has more than 63 child blocks; the rest are left out (t.c, line 66)"}},
        {"a damaged child is kept with what was read of it",
         "ctl window { id 2\n ctl base { id 4 bad 1 }\n}\n",
         0,
         {1, 2, 9},
         {"unknown key 'bad' in ctl base (t.c, line 3)"}},
        {"a damaged texture_paths block",
         "texture_paths { crosshair 1 \"a.png\"\n scope 2 \"b.png\" }\n",
         0,
         {1, 9},
         {"unknown key 'scope' in texture_paths (expected crosshair or item_icon) (t.c, line 3)",
          "ERROR parsing texture paths (t.c, line 3)"}},
        {"an entry the sink refuses",
         "texture_paths { crosshair 12 \"a.png\"\n item_icon 2 \"b.png\" }\n",
         0,
         {1, 9},
         {"weapon id 12 is outside 0..9; the entry is left out (t.c, line 2)"}},
        {"an unknown top-level word stops the reading",
         "widget\nctl window { id 2 }\n",
         1,
         {1},
         {"unknown word 'widget' (expected 'ctl' or 'texture_paths'); the rest of t.c is not read (t.c, line 2)"}},
        {"numbers outside their ranges are left out, the control kept",
         "ctl window { id 2\n dy -99999999999\n blendtime 1e9\n onclick { moveitem 5 99999999 0 }\n}\n",
         0,
         {1, 2, 9},
         {"'-99999999999' after 'dy' is out of range (-100000 to 100000); the value is left out (t.c, line 3)",
          "'1e9' after 'blendtime' is out of range (0 to 3600); the value is left out (t.c, line 4)",
          "'99999999' after 'moveitem' is out of range (-100000 to 100000); the value is left out (t.c, line 5)"}},
        // Lines taken out by "#define" still count.
        {"lines after defines",
         "#define ID 5\n#define LONG 1 \\\n 2\nctl window {\n id ID\n bad 1\n}\n",
         0,
         {1, 9},
         {"unknown key 'bad' in ctl window (t.c, line 7)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "ctl dialog { id 1 }\n" + c.damaged + "ctl dialog { id 9 }\n";
        CollectingSink sink;
        CUIScriptReader reader;
        testing::internal::CaptureStderr();
        EXPECT_EQ(reader.ParseUIText(text.c_str(), "t.c", &sink), c.result);
        // The capture ends before the first check that prints, so err holds just what the reader
        // wrote, and it can be shown when a check fails.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sink.Ids(), c.ids) << err;
        for (const std::string& w : c.warnings)
            EXPECT_NE(err.find("WARNING: " + w), std::string::npos) << w << "\n" << err;
        EXPECT_GT(reader.GetProblemCount(), 0);
        // rfind with position 0 tests for a prefix: the error must begin with the file name and a
        // colon, whatever line and reason follow.
        EXPECT_EQ(reader.GetError().rfind("t.c:", 0), 0u) << reader.GetError();
    }
    // What was kept of the damaged lists and children.
    CollectingSink sink;
    CUIScriptReader reader;
    testing::internal::CaptureStderr();
    // The two windows are parsed in one go, the overlong list first, which also shows that the
    // 64th action does not disturb the block behind it. The warnings were checked in the table, so
    // the captured text is dropped.
    reader.ParseUIText((many + "ctl window { id 3\n onclick { close jump 3 }\n ctl base { id 4 bad 1 }\n}\n").c_str(),
                       "t.c", &sink);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(sink.descs.size(), 2u);
    EXPECT_EQ(UIActionCount(sink.descs[0]->onClick.records), 63);
    // The unknown action ends the list, and "close", read before it, stays.
    EXPECT_EQ(Codes(sink.descs[1]->onClick), (std::vector<int32_t>{kUIActClose}));
    ASSERT_EQ(sink.descs[1]->childCount, 1);
    // A damaged child stays with its parent, unlike a damaged top-level block, which is not handed
    // over at all. Its id was read before the bad key and is therefore kept.
    EXPECT_EQ(sink.descs[1]->children[0]->id, 4);
    // Exactly 63 actions and 63 children fit without a word.
    std::string fits = "ctl window {\n onclick {";
    // This is the other side of the limit: 63 of each must pass with no problem counted, so a
    // limit set one too low fails here.
    for (int i = 0; i < 63; ++i) fits += " close";
    fits += " }\n";
    // An empty block is valid, so these children need no id.
    for (int i = 0; i < 63; ++i) fits += " ctl base { }\n";
    fits += "}\n";
    CollectingSink full;
    CUIScriptReader fitting;
    ASSERT_EQ(fitting.ParseUIText(fits.c_str(), "t.c", &full), 0) << fitting.GetError();
    EXPECT_EQ(fitting.GetProblemCount(), 0);
    EXPECT_EQ(UIActionCount(full.descs[0]->onClick.records), 63);
    EXPECT_EQ(full.descs[0]->childCount, 63);
}

// Damage inside an included file names that file and its own line.
TEST(UIScript, DamageInAnIncludedFileNamesThatFile) {
    ks_test::TempDir dir;
    CFileSystem files;
    // ParseUIScript gets only a relative path and finds the file through the global file system.
    // The local one is put in its place for this test and taken out again at the end, before it
    // goes out of scope.
    IFileSystem* savedFiles = g_pFileSystem;
    g_pFileSystem = &files;
    files.Create(nullptr);
    files.SetBasePath((dir.path() + "/").c_str());
    dir.write("ui/main.c", "#define X 1\nctl dialog { id 1 }\n#include \"ui/part.c\"\nctl dialog { id 9 }\n");
    dir.write("ui/part.c", "// the options\n\nctl window { id 2\n  colour 3\n}\nctl window { id 3 }\n");
    CollectingSink sink;
    CUIScriptReader reader;
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.ParseUIScript("ui/main.c", &sink), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The included block comes out at the place of the #include, between dialogs 1 and 9. Window 2
    // is lost, but neither the rest of its file nor the including file is.
    EXPECT_EQ(sink.Ids(), (std::vector<int32_t>{1, 3, 9}));
    EXPECT_NE(err.find("WARNING: unknown key 'colour' in ctl window (ui/part.c, line 4)"), std::string::npos) << err;
    EXPECT_NE(err.find("WARNING: 'window' (id:2) didn't created (ui/part.c, line 3)"), std::string::npos) << err;
    EXPECT_EQ(reader.GetError(), "ui/part.c:4: unknown key 'colour' in ctl window");
    ASSERT_EQ(sink.descs.size(), 3u);
    // The description carries the included file's name and line, so later messages about the
    // control can point to where it was written.
    EXPECT_EQ(sink.descs[1]->file, "ui/part.c");
    EXPECT_EQ(sink.descs[1]->line, 6);
    files.Destroy();
    g_pFileSystem = savedFiles;
}

// The interface makes what it can of a damaged script: an unknown class
// (names are exact) and a texture path before the HUD or for an id outside
// 0..9 are left out with a warning. It refuses a script only when a screen
// the game needs is missing, and then nothing of it stays.
TEST(UIScript, TheInterfaceRefusesOnlyWhatItCannotRun) {
    CUI ui;
    CUI* saved = g_pUI;
    // The local interface takes the global's place until the end of the test. Create and Init must
    // both succeed before a script is loaded, and the pair is repeated after each Destroy below.
    g_pUI = &ui;
    ASSERT_EQ(ui.Create(nullptr), 0);
    ASSERT_EQ(ui.Init(), 0);
    ks_test::TempDir dir;
    CFileSystem files;
    IFileSystem* savedFiles = g_pFileSystem;
    g_pFileSystem = &files;
    files.Create(nullptr);
    files.SetBasePath((dir.path() + "/").c_str());
    files.Init();
    // The screens the game needs, and the cursor.
    std::string needed;
    for (int id : {1, 2, 3, 7, 8, 9, 10, 11, 12, 14, 15}) needed += "ctl dialog { id " + std::to_string(id) + " }\n";
    needed += "ctl mouse { }\n";
    struct Case {
        std::string text;
        const char* warning;
    } kept[] = {
        {needed + "ctl hud { }\nctl window {\n id 30\n ctl base { id 31 }\n ctl Window {\n }\n}\n",
         "WARNING: unknown control class 'Window' (class names are written in lower case: dialog, button, slider ...); "
         "nothing is made of it (t.c, line 17)"},
        {"texture_paths { crosshair 1 \"a.png\" }\n" + needed + "ctl hud { }\n",
         "WARNING: texture_paths comes before the hud block it fills; the entry is left out (t.c, line 1)"},
        {needed + "ctl hud { }\ntexture_paths {\n crosshair 12 \"a.png\" }\n",
         "WARNING: weapon id 12 is outside 0..9; the entry is left out (t.c, line 15)"},
    };
    for (const Case& c : kept) {
        SCOPED_TRACE(c.text);
        dir.write("t.c", c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ui.LoadScript("t.c"), 0) << ui.GetScriptError();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        // Dialog 15 is the last of the needed screens, so finding it shows that loading went on
        // past a damaged entry at the top of the script.
        EXPECT_NE(ui.FindDialog(15), nullptr);
        EXPECT_NE(g_pHud, nullptr);
        // The interface is emptied and set up anew, so that no dialog or HUD of one case can
        // satisfy the checks of the next.
        ui.Destroy();
        ASSERT_EQ(ui.Create(nullptr), 0);
        ASSERT_EQ(ui.Init(), 0);
    }
    // The window of the first case is made without its unknown child.
    dir.write("t.c", kept[0].text);
    testing::internal::CaptureStderr();
    ASSERT_EQ(ui.LoadScript("t.c"), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(ui.FindDialog(30), nullptr);
    // Child 31 stands before the unknown one and is kept: leaving out one child costs neither its
    // sibling nor the window around them.
    EXPECT_NE(ui.FindDialog(30)->FindChild(31), nullptr);
    ui.Destroy();
    ASSERT_EQ(ui.Create(nullptr), 0);
    ASSERT_EQ(ui.Init(), 0);

    // A needed screen lost to damage refuses the script, saying which and why.
    dir.write("t.c", "ctl dialog { id 1 }\nctl dialog { id 2 colour 5 }\nctl hud { }\n");
    testing::internal::CaptureStderr();
    // Dialog 2 is lost to its bad key and dialog 3 was never written. The interface treats both
    // alike, as screens the script lacks, and names them in one message.
    EXPECT_EQ(ui.LoadScript("t.c"), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string error = ui.GetScriptError();
    EXPECT_NE(error.find("t.c: the script lacks dialog 2 (loading screen), dialog 3 (mission select)"),
              std::string::npos)
        << error;
    // The message also quotes the first problem of the reading, which leads from "lacks dialog 2"
    // to the line that caused it.
    EXPECT_NE(error.find("the first: t.c:2: unknown key 'colour' in ctl dialog"), std::string::npos) << error;
    EXPECT_NE(log.find("ERROR t.c: the script lacks"), std::string::npos) << log;
    // Dialog 1 and the hud block were sound, yet they must go too: a refused script leaves no
    // dialogs, no HUD and no cursor behind.
    EXPECT_EQ(ui.GetDialogCount(), 0);
    EXPECT_EQ(g_pHud, nullptr);
    EXPECT_EQ(ui.GetCursor(), nullptr);
    // A missing file is a warning: the interface then has no screens.
    testing::internal::CaptureStderr();
    // The result 2 tells a file that could not be opened from a script that was refused, which
    // gives 1.
    EXPECT_EQ(ui.LoadScript("none.c"), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING: couldn't open none.c"), std::string::npos);
    EXPECT_EQ(ui.GetDialogCount(), 0);
    // The interface is destroyed while g_pUI still points to it, and only then is the saved
    // pointer put back. The file system follows in the same order.
    ui.Destroy();
    g_pUI = saved;
    files.Destroy();
    g_pFileSystem = savedFiles;
}
