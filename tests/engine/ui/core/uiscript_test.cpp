// The interface script reader: small scripts into descriptions, and every
// error refused with its line and reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/sys/utils.h"
#include "support/support.h"
#include "win32/filesystem.h"
#include "ui/core/ui.h"
#include "ui/core/uiscript.h"
#include "ui/hud/uihud.h"

namespace {

// Keeps what the reader hands over.
class CollectingSink : public IUIScriptSink {
public:
    ~CollectingSink() override {
        for (CUIControlDesc* d : descs) FreeUIControlDesc(d);
    }
    bool OnControl(CUIControlDesc* desc, std::string*, int32_t*) override {
        descs.push_back(desc);
        return true;
    }
    bool OnTexturePath(int32_t kind, int32_t id, const char* path, std::string*) override {
        paths.push_back(std::to_string(kind) + ":" + std::to_string(id) + ":" + path);
        return true;
    }
    std::vector<CUIControlDesc*> descs;
    std::vector<std::string> paths;
};

std::vector<int32_t> Codes(const TUIActionList& list) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < UIActionCount(list.records); ++i) out.push_back(list.records[i].code);
    return out;
}

}  // namespace

TEST(UIScript, KeysFillTheDescriptionsInOrderWithTheirDefaults) {
    CollectingSink sink;
    CUIScriptReader reader;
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

TEST(UIScript, EveryErrorRefusesTheScriptWithItsLineAndReason) {
    std::string many = "ctl window {\n onclick {";
    for (int i = 0; i < 64; ++i) many += " close";
    many += " }\n}\n";
    std::string deep = "ctl window {\n";
    for (int i = 0; i < 64; ++i) deep += " ctl base { id " + std::to_string(i) + " }\n";
    deep += "}\n";
    const struct {
        std::string text;
        int line;
        const char* reason;
    } cases[] = {
        {"ctl window {\n id 1\n}\nwidget\n", 4, "unknown word 'widget'"},
        {"ctl window\n id 1\n}\n", 2, "'{' expected after ctl window"},
        {"ctl window {\n id 1\n colour 3\n}\n", 3, "unknown key 'colour' in ctl window"},
        {"ctl window {\n id one\n}\n", 2, "'one' after 'id' is not a whole number"},
        {"ctl window {\n textsize big\n}\n", 2, "'big' after 'textsize' is not a number"},
        {"ctl window {\n flags 1 | x\n}\n", 2, "'x' after 'flags' is not a whole number"},
        {"ctl window {\n id 1\n", 2, "the file ends inside the block of ctl window"},
        {"ctl window {\n id\n", 2, "the file ends where a value of 'id' is expected"},
        {"ctl window {\n onclick close }\n}\n", 2, "'{' expected after onclick"},
        {"ctl window {\n onclick { close jump 3 }\n}\n", 2, "unknown action 'jump' in onclick"},
        {"ctl window {\n onclick { opendlg }\n}\n", 2, "'}' after 'opendlg' is not a whole number"},
        {many, 2, "the action list onclick holds more than 63 actions"},
        {deep, 65, "ctl window has more than 63 child blocks"},
        {"texture_paths { scope 1 \"a.png\" }\n", 1, "unknown key 'scope' in texture_paths"},
        {"texture_paths\n crosshair 1 \"a.png\"\n", 2, "'{' expected after 'texture_paths'"},
        // Lines taken out by "#define" still count.
        {"#define ID 5\n#define LONG 1 \\\n 2\nctl window {\n id ID\n bad 1\n}\n", 6, "unknown key 'bad'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CollectingSink sink;
        CUIScriptReader reader;
        EXPECT_EQ(reader.ParseUIText(c.text.c_str(), "scripts/ui/t.c", &sink), 1);
        EXPECT_EQ(reader.GetErrorLine(), c.line) << reader.GetError();
        EXPECT_EQ(reader.GetError().rfind("scripts/ui/t.c:" + std::to_string(c.line) + ": ", 0), 0u)
            << reader.GetError();
        EXPECT_NE(reader.GetError().find(c.reason), std::string::npos) << reader.GetError();
    }
    // Exactly 63 actions and 63 children fit.
    std::string fits = "ctl window {\n onclick {";
    for (int i = 0; i < 63; ++i) fits += " close";
    fits += " }\n";
    for (int i = 0; i < 63; ++i) fits += " ctl base { }\n";
    fits += "}\n";
    CollectingSink sink;
    CUIScriptReader reader;
    ASSERT_EQ(reader.ParseUIText(fits.c_str(), "t.c", &sink), 0) << reader.GetError();
    EXPECT_EQ(UIActionCount(sink.descs[0]->onClick.records), 63);
    EXPECT_EQ(sink.descs[0]->childCount, 63);
}

// The interface refuses scripts it cannot run: unknown classes (names are
// exact), texture paths before the HUD or for ids outside 0..9, and a script
// that lacks a screen the game needs. Nothing of a refused script stays.
TEST(UIScript, TheInterfaceRefusesWhatItCannotRun) {
    CUI ui;
    CUI* saved = g_pUI;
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
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"ctl window {\n id 3\n ctl base { }\n ctl Window {\n }\n}\n", "t.c:4: unknown control class 'Window'"},
        {"texture_paths { crosshair 1 \"a.png\" }\nctl hud { }\n", "t.c:1: texture_paths comes before the hud block"},
        {"ctl hud { }\ntexture_paths {\n crosshair 12 \"a.png\" }\n", "t.c:3: weapon id 12 is outside 0..9"},
        {"ctl dialog { id 1 }\nctl dialog { id 2 }\nctl hud { }\n", "t.c: the script lacks dialog 3 (mission select)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dir.write("t.c", c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ui.LoadScript("t.c"), 1);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string(ui.GetScriptError()).find(c.error), std::string::npos) << ui.GetScriptError();
        EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
        EXPECT_EQ(ui.GetDialogCount(), 0);
        EXPECT_EQ(g_pHud, nullptr);
        EXPECT_EQ(ui.GetCursor(), nullptr);
    }
    // A missing file is a warning: the interface then has no screens.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ui.LoadScript("none.c"), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING: couldn't open none.c"), std::string::npos);
    EXPECT_EQ(ui.GetDialogCount(), 0);
    ui.Destroy();
    g_pUI = saved;
    files.Destroy();
    g_pFileSystem = savedFiles;
}
