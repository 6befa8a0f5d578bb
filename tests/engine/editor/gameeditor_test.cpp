// The game editor on a flat test ground with the sample lists: NPCs placed
// through the NPC Editor's dialog, the written script compared with a text
// made by hand, names the script cannot quote refused, the script read back
// into the same NPCs; the lists' reader, the cursor's states and keys, the
// walker figure and the disabled editor.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "../core/ai/ai_fixture.h"
#include "core/cms/gameenv.h"
#include "editor/gameeditor.h"
#include "win32/input.h"
#include "support/sample_data.h"

namespace {

class GameEditorTest : public ks_test::AITest {
protected:
    void SetUp() override {
        AITest::SetUp();
        if (HasFatalFailure()) return;
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        Ground();
        g_pInput = new CWinInput;
        g_pInput->Create(nullptr);
        // The sample brains.
        testing::internal::CaptureStderr();
        g_pAI->Init();
        testing::internal::GetCapturedStderr();
        editor = new CGameEditor;
        g_pGameEditor = editor;
        editor->Create(nullptr);
        testing::internal::CaptureStderr();
        editor->Init();
        initLog = testing::internal::GetCapturedStderr();
        editor->SetScriptFile("editor_test_npcs");
    }
    void TearDown() override {
        if (editor) {
            editor->Destroy();
            delete editor;
        }
        g_pGameEditor = nullptr;
        if (g_pInput) {
            g_pInput->Destroy();
            delete g_pInput;
            g_pInput = nullptr;
        }
        std::remove((dataRoot + "editor_test_npcs").c_str());
        AITest::TearDown();
    }
    // Points the cursor straight down at (x, z) and runs an editor frame.
    void Aim(float x, float z) {
        const float from[3] = {x, 8.0f, z}, down[3] = {0.0f, -1.0f, 0.0f};
        editor->SetCursorRay(from, down);
        editor->Frame();
    }
    // Holds a key for that many editor frames, then lets it go.
    void Hold(int32_t key, int frames) {
        g_pInput->KeyDown(key);
        for (int i = 0; i < frames; ++i) editor->Frame();
        g_pInput->KeyUp(key);
        editor->Frame();
    }
    void Press(int32_t key) { Hold(key, 1); }
    static void Click(HWND dialog, int id) { SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    static void Choose(HWND dialog, int id, const char* text) {
        ASSERT_GE(SendDlgItemMessageA(dialog, id, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(text)), 0)
            << text;
    }
    // Fills the open NPC Editor and clicks "Ok".
    void Fill(const char* name, const char* look, const char* weapon, const char* brain, const char* health) {
        HWND d = editor->GetNpcDialog();
        ASSERT_TRUE(IsWindowVisible(d));
        SetDlgItemTextA(d, IDC_NPC_NAME, name);
        Choose(d, IDC_NPC_APPEARANCE, look);
        Choose(d, IDC_NPC_EQUIPMENT, weapon);
        Choose(d, IDC_NPC_BRAIN, brain);
        SetDlgItemTextA(d, IDC_NPC_HEALTH, health);
        Click(d, IDC_NPC_OK);
    }
    // Places the three NPCs of the golden text, as a designer would: aim,
    // turn, Enter opens the NPC Editor, fill it, "Ok".
    void PlaceThree() {
        ASSERT_EQ(editor->ToggleEditMode(), 0);
        Aim(2.0f, 3.0f);
        Press(kEnter);
        Fill("Anna", "enemy1", "rifle", "guard", "120");
        Aim(-4.0f, 6.0f);
        Hold(kTurnRight, 9);  // 45 degrees
        Press(kEnter);
        Fill("Bert", "enemy1", "- None -", "hunter", "80");
        Aim(5.0f, -2.0f);
        Hold(kTurnLeft, 12);  // back to -15
        Press(kEnter);
        Fill("Cleo", "enemy2", "pistol", "guard", "100");
    }
    std::string ReadBack() {
        std::ifstream in(dataRoot + "editor_test_npcs", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static constexpr int32_t kEnter = 13, kStar = 106, kF4 = 115, kF5 = 116, kTurnLeft = 219, kTurnRight = 221;
    CGameEditor* editor = nullptr;
    std::string initLog;
};

// The script of PlaceThree, written out by hand from the script format.
const char* const kGoldenScript =
    "\n#include \"scripts/extdefs.h\"\n\n"
    "\nentity npc {\n"
    "\tname \"Anna\"\n"
    "\tvis_data \"objects/human_enemy1.gxs\"\n"
    "\tai.braintype \"guard\"\n"
    "\thealth 120\n"
    "\tshadowgroup 2\n"
    "#include \"scripts/chars/rifle.c\"\n"
    "#include \"scripts/ani_default.c\"\n"
    "#include \"scripts/snd/human_00.c\"\n"
    "\torigin 2.000 0.100 3.000 angles 0.000 0.0 0.0\n"
    "}\n"
    "\nentity npc {\n"
    "\tname \"Bert\"\n"
    "\tvis_data \"objects/human_enemy1.gxs\"\n"
    "\tai.braintype \"hunter\"\n"
    "\thealth 80\n"
    "\tshadowgroup 2\n"
    "#include \"scripts/ani_default.c\"\n"
    "#include \"scripts/snd/human_00.c\"\n"
    "\torigin -4.000 0.100 6.000 angles 45.000 0.0 0.0\n"
    "}\n"
    "\nentity npc {\n"
    "\tname \"Cleo\"\n"
    "\tvis_data \"objects/human_enemy2.gxs\"\n"
    "\tai.braintype \"guard\"\n"
    "\thealth 100\n"
    "\tshadowgroup 2\n"
    "#include \"scripts/chars/pistol.c\"\n"
    "#include \"scripts/ani_default.c\"\n"
    "#include \"scripts/snd/human_00.c\"\n"
    "\torigin 5.000 0.100 -2.000 angles -15.000 0.0 0.0\n"
    "}\n";

}  // namespace

TEST_F(GameEditorTest, SampleListsFillTheNpcEditor) {
    EXPECT_EQ(initLog.find("WARNING"), std::string::npos) << initLog;
    ASSERT_EQ(editor->Appearances().size(), 2u);
    EXPECT_EQ(editor->Appearances()[1].model, "objects/human_enemy2.gxs");
    ASSERT_EQ(editor->Weapons().size(), 2u);
    EXPECT_EQ(editor->Weapons()[1].include, "scripts/chars/pistol.c");
    ASSERT_EQ(editor->Brains().size(), 2u);
    EXPECT_EQ(editor->FindBrain("hunter"), 1);
    EXPECT_EQ(editor->FindBrain("Hunter"), -1) << "names compare with letter case";
    EXPECT_EQ(editor->FindAppearanceByModel("objects/human_enemy1.gxs"), 0);
    // The equipment list is sorted, "- None -" first; each list shows its first entry.
    HWND d = editor->GetNpcDialog();
    ASSERT_NE(d, nullptr);
    char text[64];
    SendDlgItemMessageA(d, IDC_NPC_EQUIPMENT, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "- None -");
    SendDlgItemMessageA(d, IDC_NPC_EQUIPMENT, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "pistol");
    const LRESULT look = SendDlgItemMessageA(d, IDC_NPC_APPEARANCE, CB_GETCURSEL, 0, 0);
    SendDlgItemMessageA(d, IDC_NPC_APPEARANCE, CB_GETLBTEXT, WPARAM(look), reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "enemy1");
    GetDlgItemTextA(d, IDC_NPC_HEALTH, text, sizeof text);
    EXPECT_STREQ(text, "100");
    // Dialogs at the top right of the 800 x 600 screen, the NPC Editor below.
    RECT g{}, n{};
    GetWindowRect(editor->GetGameDialog(), &g);
    GetWindowRect(d, &n);
    EXPECT_EQ(g.right, 800);
    EXPECT_EQ(g.top, 0);
    EXPECT_EQ(n.right, 800);
    EXPECT_EQ(n.top, g.bottom);
    EXPECT_FALSE(IsWindowVisible(d));
}

TEST_F(GameEditorTest, ListsReaderReportsEachBrokenBlock) {
    const struct {
        const char* text;
        const char* message;  // expected in the report ("" none)
        size_t looks, weapons, brains;
    } cases[] = {
        {"brains { a b } vis_data { p p.gxs q q.gxs } weapons { w w.c }", "", 2, 1, 2},
        {"vis_data p p.gxs }", "WARNING: '{' expected after 'vis_data'", 0, 0, 0},
        {"weapons w w.c", "WARNING: '{' expected after 'weapons'", 0, 0, 0},
        {"brains a", "WARNING: '{' expected after 'brains'", 0, 0, 0},
        {"vis_data { p p.gxs q }", "Editor Init: vis_data could NOT be created", 1, 0, 0},
        {"weapons { w", "Editor Init: weapons could NOT be created", 0, 0, 0},
        {"brains { a b", "CMS Init: brains could NOT be created", 0, 0, 2},
        {"brains { a } colours { red } weapons { w w.c }", "unknown token 'colours'", 0, 0, 1},
    };
    for (const auto& c : cases) {
        CGameEditor lists;
        lists.Create(nullptr);
        CParser parser;
        parser.LoadFromMemory(c.text);
        testing::internal::CaptureStderr();
        lists.ReadLists(&parser);
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.message[0])
            EXPECT_NE(log.find(c.message), std::string::npos) << c.text << "\n" << log;
        else
            EXPECT_EQ(log, "") << c.text;
        EXPECT_EQ(lists.Appearances().size(), c.looks) << c.text;
        EXPECT_EQ(lists.Weapons().size(), c.weapons) << c.text;
        EXPECT_EQ(lists.Brains().size(), c.brains) << c.text;
    }
}

TEST_F(GameEditorTest, PlacedNpcsWriteTheScriptAndAReadSpawnsThemAgain) {
    EXPECT_EQ(g_pAI->m_Enabled, 1);
    PlaceThree();
    EXPECT_EQ(g_pAI->m_Enabled, 0) << "the AI rests while editing";
    ASSERT_EQ(editor->PlacedCount(), 3);
    // Each NPC stands in the game with its brain and weapon.
    for (const char* name : {"Anna", "Bert", "Cleo"}) {
        CEBase* e = g_pGame->FindEntityByName(name);
        ASSERT_NE(e, nullptr) << name;
        ASSERT_EQ(e->GetTypeId(), CENPC::kTypeId) << name;
        EXPECT_NE(static_cast<CENPC*>(e)->GetBrain(), nullptr) << name;
    }
    EXPECT_NE(g_pGame->FindEntityByName("rifle"), nullptr);
    float at[3], angles[3];
    editor->GetPlaced(1).entity->GetPosition(at);
    editor->GetPlaced(1).entity->GetAngles(angles);
    EXPECT_NEAR(at[0], -4.0f, 1e-4f);
    EXPECT_NEAR(at[2], 6.0f, 1e-4f);
    EXPECT_NEAR(angles[0], 45.0f, 1e-3f);
    // The "NPCs" list of the Game Editor names them.
    EXPECT_EQ(SendDlgItemMessageA(editor->GetGameDialog(), IDC_GE_NPCS, CB_GETCOUNT, 0, 0), 3);

    // "Save" writes the script.
    Click(editor->GetGameDialog(), IDC_GE_SAVE);
    EXPECT_EQ(ReadBack(), kGoldenScript);

    // A later run: a new game reads the script as a mission's entity file.
    editor->ClearPlaced();
    g_pGame->Destroy();
    ASSERT_EQ(g_pGame->Create(nullptr), 0);
    ASSERT_EQ(g_pGame->Init(), 0);
    // The new level's AI, as its col_data key would make it.
    if (!g_pAI) g_pAI = new CAI_Main;
    testing::internal::CaptureStderr();
    g_pAI->Init();
    testing::internal::GetCapturedStderr();
    GameEnv()->PrecacheEntitys("editor_test_npcs");
    ASSERT_EQ(editor->PlacedCount(), 3);
    const char* const names[3] = {"Anna", "Bert", "Cleo"};
    for (int i = 0; i < 3; ++i) {
        const TGePlaced& r = editor->GetPlaced(i);
        EXPECT_EQ(r.name, names[i]);
        ASSERT_NE(r.entity, nullptr);
        EXPECT_EQ(g_pGame->FindEntityByName(names[i]), r.entity);
        EXPECT_EQ(static_cast<CENPC*>(r.entity)->GetBrain() != nullptr, true) << names[i];
    }
    EXPECT_EQ(editor->GetPlaced(0).weapon, 0);
    EXPECT_EQ(editor->GetPlaced(1).weapon, -1);
    EXPECT_EQ(editor->GetPlaced(2).weapon, 1);
    EXPECT_EQ(editor->GetPlaced(1).brain, 1);
    EXPECT_FLOAT_EQ(editor->GetPlaced(0).health, 120.0f);
    // What was read writes the same text again.
    std::string again;
    ASSERT_TRUE(editor->FormatNpcScript(&again));
    EXPECT_EQ(again, kGoldenScript);
}

TEST_F(GameEditorTest, NamesTheScriptCannotQuoteAreRefused) {
    // Nothing placed: only the include.
    ASSERT_EQ(editor->WriteNpcScript(), 0);
    EXPECT_EQ(ReadBack(), "\n#include \"scripts/extdefs.h\"\n\n");

    ASSERT_EQ(editor->ToggleEditMode(), 0);
    Aim(1.0f, 1.0f);
    for (const char* bad : {"say \"hi\"", "two\nlines", "tab\there"}) {
        testing::internal::CaptureStderr();
        Press(kEnter);
        Fill(bad, "enemy1", "rifle", "guard", "100");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("may not hold a quote or a line break"), std::string::npos) << log;
        EXPECT_EQ(editor->PlacedCount(), 0) << bad;
    }
    // A mission file's NPC whose quoted name runs over a line break is kept,
    // but a script holding it is not written: the old file stays.
    CParser parser;
    parser.LoadFromMemory("npc { name \"two\nlines\" vis_data objects/human_enemy1.gxs ai.braintype guard }");
    TEntityDef* def = ParseEntityDef(&parser);
    ASSERT_NE(def, nullptr);
    ASSERT_NE(editor->AddPlacedFromDef(def), nullptr);
    g_pGame->FreeEntityDef(def);
    ASSERT_EQ(editor->PlacedCount(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(editor->WriteNpcScript(), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR: the NPC script was not written"), std::string::npos) << log;
    EXPECT_EQ(ReadBack(), "\n#include \"scripts/extdefs.h\"\n\n");
}

TEST_F(GameEditorTest, CursorPicksUpMovesAndTurnsAPlacedNpc) {
    ASSERT_EQ(editor->ToggleEditMode(), 0);
    Aim(0.0f, 0.0f);
    ASSERT_EQ(editor->IsCursorValid(), 1);
    EXPECT_EQ(editor->GetPlacementState(), kGePlacing);
    EXPECT_NEAR(editor->GetCursor()[1], 0.1f, 1e-5f) << "the cursor stands 0.1 above the ground";
    // A full circle of "]" comes back to 0.
    Hold(kTurnRight, 72);
    EXPECT_NEAR(editor->GetYaw(), 0.0f, 1e-3f);
    Press(kEnter);
    Fill("Dora", "enemy2", "- None -", "guard", "90");
    ASSERT_EQ(editor->PlacedCount(), 1);
    CEBase* dora = editor->GetPlaced(0).entity;

    // Over her: hovering, Enter picks her up, she follows the cursor and its yaw.
    Aim(0.0f, 0.0f);
    EXPECT_EQ(editor->GetPlacementState(), kGeHovering);
    EXPECT_EQ(editor->GetSelected(), dora);
    Press(kEnter);
    EXPECT_EQ(editor->GetPlacementState(), kGeMoving);
    Aim(3.0f, 4.0f);
    Hold(kTurnRight, 6);  // 30 degrees
    float at[3], angles[3];
    dora->GetPosition(at);
    dora->GetAngles(angles);
    EXPECT_NEAR(at[0], 3.0f, 1e-4f);
    EXPECT_NEAR(at[2], 4.0f, 1e-4f);
    EXPECT_NEAR(angles[0], 30.0f, 1e-3f);
    Press(kEnter);  // put down: the record takes the place
    EXPECT_EQ(editor->GetPlacementState(), kGeHovering);
    EXPECT_FLOAT_EQ(editor->GetPlaced(0).position[0], 3.0f);
    EXPECT_FLOAT_EQ(editor->GetPlaced(0).angles[0], 30.0f);

    // F4 over her: the NPC Editor shows her; "Ok" overwrites her record.
    Press(kF4);
    HWND d = editor->GetNpcDialog();
    ASSERT_TRUE(IsWindowVisible(d));
    char text[64];
    GetDlgItemTextA(d, IDC_NPC_NAME, text, sizeof text);
    EXPECT_STREQ(text, "Dora");
    GetDlgItemTextA(d, IDC_NPC_HEALTH, text, sizeof text);
    EXPECT_STREQ(text, "90");
    // A health the entity reader would refuse (a word, 1e20, past 32 bits, below 0) is said and not taken.
    for (const char* bad : {"lots", "1e20", "4294967295", "-5", ""}) {
        SetDlgItemTextA(d, IDC_NPC_HEALTH, bad);
        testing::internal::CaptureStderr();
        Click(d, IDC_NPC_OK);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(std::string("ERROR: an NPC's health is a number from 0 to 1000000; '") + bad + "' is not"),
                  std::string::npos)
            << said;
        EXPECT_FLOAT_EQ(editor->GetPlaced(0).health, 90.0f) << bad;
    }
    SetDlgItemTextA(d, IDC_NPC_HEALTH, "60");
    Click(d, IDC_NPC_OK);
    EXPECT_EQ(editor->PlacedCount(), 1);
    EXPECT_FLOAT_EQ(editor->GetPlaced(0).health, 60.0f);
    EXPECT_FALSE(IsWindowVisible(d));

    // Numpad "*" opens the Game Editor; "Quit Editor" hides it and leaves.
    Press(kStar);
    EXPECT_TRUE(IsWindowVisible(editor->GetGameDialog()));
    Click(editor->GetGameDialog(), IDC_GE_QUIT);
    EXPECT_FALSE(IsWindowVisible(editor->GetGameDialog()));
    EXPECT_EQ(editor->IsEditing(), 0);
    EXPECT_EQ(g_pAI->m_Enabled, 1);
    // "com_toggleeditor" only enters.
    editor->OnCommand(1);
    EXPECT_EQ(editor->IsEditing(), 1);
    editor->OnCommand(1);
    EXPECT_EQ(editor->IsEditing(), 1);
}

TEST_F(GameEditorTest, CursorOnAWallOrBesideOneIsInvalid) {
    // A wall across z = 10.
    std::vector<std::vector<GxV3d>> quads = {ks_test::FloorQuad(-30, -30, 30, 30, 0)};
    for (const auto& w : WallAcross(-5, 5, 10)) quads.push_back(w);
    UseWorld(quads, g_pColDet);
    ASSERT_EQ(editor->ToggleEditMode(), 0);
    const float level[3] = {0.0f, 1.0f, 5.0f}, ahead[3] = {0.0f, 0.0f, 1.0f};
    editor->SetCursorRay(level, ahead);
    editor->Frame();
    EXPECT_EQ(editor->IsCursorValid(), 0) << "a wall is no ground";
    Aim(0.0f, 9.8f);
    EXPECT_EQ(editor->IsCursorValid(), 0) << "a person standing there would touch the wall";
    Press(kEnter);
    EXPECT_FALSE(IsWindowVisible(editor->GetNpcDialog())) << "Enter needs a valid cursor";
    Aim(0.0f, 9.4f);
    EXPECT_EQ(editor->IsCursorValid(), 1);
}

TEST_F(GameEditorTest, WalkerFollowsTheSampleProportions) {
    ASSERT_EQ(editor->ToggleEditMode(), 0);
    Aim(1.0f, 2.0f);
    Press(kF5);
    // walker.c: a 0.15, b0 0.25, c 1.45, x 0.25, z 0.12; P = (1, 0.1, 2);
    // h = 1.7, so Q = (1, 1.8, 2).
    const std::vector<TGeWalkerLine>& lines = editor->WalkerLines();
    ASSERT_EQ(lines.size(), 18u);
    int red = 0;
    for (const TGeWalkerLine& l : lines) red += l.red;
    EXPECT_EQ(red, 4);
    // The first yellow line: S1's corner (+a, 0, +a) to Q.
    EXPECT_NEAR(lines[0].from[0], 1.15f, 1e-5f);
    EXPECT_NEAR(lines[0].from[1], 1.8f, 1e-5f);
    EXPECT_NEAR(lines[0].from[2], 2.15f, 1e-5f);
    EXPECT_NEAR(lines[0].to[1], 1.8f, 1e-5f);
    // The first red line: S2 (-a, -b0, -a) to R1 (-x, -b0, -z).
    const TGeWalkerLine& r = lines[14];
    ASSERT_TRUE(r.red);
    EXPECT_NEAR(r.from[0], 0.85f, 1e-5f);
    EXPECT_NEAR(r.from[1], 1.55f, 1e-5f);
    EXPECT_NEAR(r.to[0], 0.75f, 1e-5f);
    EXPECT_NEAR(r.to[2], 1.88f, 1e-5f);
    // The legs: R1 down to R2 at -b0 - h below Q.
    EXPECT_NEAR(lines[10].to[1], 1.8f - 0.25f - 1.7f, 1e-5f);
}

TEST_F(GameEditorTest, EmptyListsDisableTheEditorWithoutStoppingTheGame) {
    // A data folder without the lists.
    IFileSystem* sample = g_pFileSystem;
    CFileSystem bare;
    bare.Create(nullptr);
    bare.SetBasePath("/nonexistent/");
    bare.Init();
    g_pFileSystem = &bare;
    CGameEditor empty;
    empty.Create(nullptr);
    testing::internal::CaptureStderr();
    empty.Init();
    const std::string log = testing::internal::GetCapturedStderr();
    g_pFileSystem = sample;
    bare.Destroy();
    EXPECT_NE(log.find("WARNING: couldn't open cge_ini.c"), std::string::npos) << log;
    EXPECT_NE(log.find("WARNING: no NPC appearances in cge_ini.c: the game editor is disabled"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("FATAL"), std::string::npos);
    EXPECT_FALSE(empty.IsUsable());
    testing::internal::CaptureStderr();
    EXPECT_EQ(empty.ToggleEditMode(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(empty.IsEditing(), 0);
    EXPECT_EQ(g_pAI->m_Enabled, 1);
    empty.Destroy();
    // Without a level the switch does nothing.
    CGame* game = g_pGame;
    g_pGame = nullptr;
    EXPECT_EQ(editor->ToggleEditMode(), 0);
    EXPECT_EQ(editor->IsEditing(), 0);
    g_pGame = game;
}

TEST_F(GameEditorTest, APlacedNpcIsMadeFromTheLevelsKeptTemplate) {
    // The level keeps an NPC definition named "$physgun": unarmed, a hunter
    // of health 77, standing far off.
    CEBase* kept = Spawn(
        "npc { name $physgun vis_data objects/human_enemy1.gxs ai.braintype hunter health 77 origin { 20 0 20 } }");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(g_pGame->PhysgunDef(), nullptr);
    ASSERT_EQ(editor->ToggleEditMode(), 0);
    EXPECT_EQ(editor->GetTemplate(), g_pGame->PhysgunDef()) << "taken when editing starts";
    Aim(2.0f, 3.0f);
    Hold(kTurnRight, 6);  // 30 degrees
    Press(kEnter);
    Fill("Dora", "enemy2", "rifle", "guard", "120");
    ASSERT_EQ(editor->PlacedCount(), 1);
    CEBase* dora = editor->GetPlaced(0).entity;
    ASSERT_NE(dora, nullptr);
    EXPECT_EQ(g_pGame->FindEntityByName("Dora"), dora);
    ASSERT_EQ(dora->GetTypeId(), CENPC::kTypeId);
    CENPC* npc = static_cast<CENPC*>(dora);
    // Name and place are the record's; health and equipment the template's.
    float at[3], angles[3];
    dora->GetPosition(at);
    dora->GetAngles(angles);
    EXPECT_NEAR(at[0], 2.0f, 1e-4f);
    EXPECT_NEAR(at[2], 3.0f, 1e-4f);
    EXPECT_NEAR(angles[0], 30.0f, 1e-3f);
    EXPECT_FLOAT_EQ(npc->GetMaxHealth(), 77.0f);
    EXPECT_EQ(npc->GetCurrentWeapon(), nullptr) << "the template carries no weapon";
    EXPECT_NE(npc->GetBrain(), nullptr);
    EXPECT_STREQ(g_pGame->PhysgunDef()->esi.FileName, "objects/human_enemy2.gxs") << "the appearance's model";
    // The script holds what the designer chose.
    std::string text;
    ASSERT_TRUE(editor->FormatNpcScript(&text));
    EXPECT_NE(text.find("\thealth 120\n\tshadowgroup 2\n#include \"scripts/chars/rifle.c\""), std::string::npos)
        << text;
    // At unload the template goes with the level.
    editor->ClearPlaced();
    EXPECT_EQ(editor->GetTemplate(), nullptr);
}

TEST_F(GameEditorTest, TheListButtonsEditDeleteAndResetPlacedNpcsAndTeams) {
    PlaceThree();
    HWND game = editor->GetGameDialog();
    auto listed = [game](int id) { return SendDlgItemMessageA(game, id, CB_GETCOUNT, 0, 0); };
    ASSERT_EQ(listed(IDC_GE_NPCS), 3);

    // "Edit" of NPCs: the chosen one fills the NPC Editor; "Ok" writes her
    // record back under her new name, wherever the cursor is.
    Aim(10.0f, 10.0f);
    Choose(game, IDC_GE_NPCS, "Bert");
    Click(game, IDC_GE_NPCEDIT);
    HWND d = editor->GetNpcDialog();
    ASSERT_TRUE(IsWindowVisible(d));
    char text[64];
    GetDlgItemTextA(d, IDC_NPC_NAME, text, sizeof text);
    EXPECT_STREQ(text, "Bert");
    GetDlgItemTextA(d, IDC_NPC_HEALTH, text, sizeof text);
    EXPECT_STREQ(text, "80");
    SetDlgItemTextA(d, IDC_NPC_NAME, "Berta");
    SetDlgItemTextA(d, IDC_NPC_HEALTH, "95");
    Click(d, IDC_NPC_OK);
    EXPECT_EQ(editor->PlacedCount(), 3) << "nothing new is placed";
    EXPECT_EQ(editor->GetPlaced(1).name, "Berta");
    EXPECT_FLOAT_EQ(editor->GetPlaced(1).health, 95.0f);
    EXPECT_EQ(SendDlgItemMessageA(game, IDC_GE_NPCS, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("Bert")), CB_ERR);
    EXPECT_GE(SendDlgItemMessageA(game, IDC_GE_NPCS, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("Berta")), 0);

    // "Del": Anna leaves the game at the end of the frame, and the lists.
    CEBase* anna = editor->GetPlaced(0).entity;
    Choose(game, IDC_GE_NPCS, "Anna");
    Click(game, IDC_GE_NPCDEL);
    RunFrame();
    EXPECT_EQ(g_pGame->FindEntityByName("Anna"), nullptr);
    EXPECT_EQ(g_pGame->Entities().Find(anna), -1);
    ASSERT_EQ(editor->PlacedCount(), 2);
    EXPECT_EQ(editor->GetPlaced(0).name, "Berta");
    EXPECT_EQ(listed(IDC_GE_NPCS), 2);
    std::string script;
    ASSERT_TRUE(editor->FormatNpcScript(&script));
    EXPECT_EQ(script.find("Anna"), std::string::npos);

    // "Reset": every placed NPC goes; the cursor turns back to 0.
    Click(game, IDC_GE_RESET);
    RunFrame();
    EXPECT_EQ(editor->PlacedCount(), 0);
    EXPECT_EQ(listed(IDC_GE_NPCS), 0);
    EXPECT_EQ(g_pGame->FindEntityByName("Berta"), nullptr);
    EXPECT_EQ(g_pGame->FindEntityByName("Cleo"), nullptr);
    EXPECT_FLOAT_EQ(editor->GetYaw(), 0.0f);
    ASSERT_TRUE(editor->FormatNpcScript(&script));
    EXPECT_EQ(script, "\n#include \"scripts/extdefs.h\"\n\n");

    // The teams of a mission: "Edit" brings the chosen team's people in,
    // "Del" takes them out of the team and the team out of the list.
    CMissionScript mission;
    CMissionScript* saved = g_pMissionScript;
    g_pMissionScript = &mission;
    mission.Create(nullptr);
    Spawn("npc { name Eve vis_data objects/human_enemy1.gxs ai.braintype guard origin { 4 0 4 } }");
    Spawn("npc { name Fay vis_data objects/human_enemy1.gxs ai.braintype guard origin { 6 0 4 } }");
    CParser parser;
    parser.LoadFromMemory("team { red blue }\nnpcs { Eve red Fay blue }\n");
    ASSERT_EQ(mission.ParseMissionText(&parser, "teams"), 0);
    EXPECT_EQ(listed(IDC_GE_TEAMS), 2);
    const int32_t eve = mission.GetNpcIndex("Eve"), fay = mission.GetNpcIndex("Fay");
    Choose(game, IDC_GE_TEAMS, "red");
    Click(game, IDC_GE_TEAMEDIT);
    EXPECT_TRUE(mission.GetNpc(eve)->IsActive()) << "red's Eve is brought in";
    EXPECT_FALSE(mission.GetNpc(fay)->IsActive()) << "blue's Fay is not";
    Click(game, IDC_GE_TEAMDEL);
    EXPECT_EQ(mission.GetNpcTeam(eve), -2);
    EXPECT_EQ(mission.GetNpcTeam(fay), mission.GetTeamIndex("blue"));
    EXPECT_EQ(listed(IDC_GE_TEAMS), 1);
    mission.Destroy();
    g_pMissionScript = saved;
}
