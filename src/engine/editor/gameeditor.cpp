/*
 * Lets a designer place, move, edit and delete NPCs in the running level and write them out as an
 * entity script. Init reads the lists of appearances, weapons and brains and builds two dialogs;
 * their buttons, and the keys that Frame polls, end up in OnMessage, which does the work on the
 * records in m_Placed. Each frame TraceCursor finds the spot under the cursor ray and decides
 * whether the editor is placing or hovering, and that state then settles what Enter, F4 and the
 * NPC dialog's OK button act on. Create has to run before Init, since it empties the lists that
 * Init appends to, and Destroy undoes both.
 */
#include "editor/gameeditor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ai/ai_main.h"
#include "core/animator/animmanager.h"
#include "core/cmd/cmdbase.h"
#include "core/cmd/cmdmanager.h"
#include "core/cms/gameenv.h"
#include "core/entities/base.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/sys/camera/camera.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/util/utils.h"
#include "core/host.h"
#include "core/input/inputbase.h"
#include "core/util/mathconst.h"

CGameEditor* g_pGameEditor = nullptr;
const char* const kGameEditorScriptFile = "!_dump";

namespace {

const char* const kListsFile = "cge_ini.c";
const char* const kWalkerFile = "walker.c";
// Shown in the equipment box for an unarmed NPC. As long as the weapon list holds no such name,
// FindWeapon answers -1 for it, which is how a record says "no weapon".
const char* const kNoWeapon = "- None -";
// What a standing person would touch: the static world and object group 1,
// the first hit being enough.
const uint32_t kGeStandMask = 784;
// People in the shot world.
const uint32_t kGePeopleMask = 3072;
// Windows key codes the editor reads.
const int32_t kVkEnter = 13, kVkMultiply = 106, kVkF4 = 115, kVkF5 = 116, kVkOpenBracket = 219, kVkCloseBracket = 221;

// The colours are laid out as alpha, red, green, blue from the top byte down: yellow is
// 0xFFFFFF00, full alpha with red and green set and blue zero.
const uint32_t kGeGreen = 0xFF00FF00u, kGeYellow = 0xFFFFFF00u, kGeCyan = 0xFF00FFFFu, kGeWhite = 0xFFFFFFFFu,
               kGeRed = 0xFFFF0000u;

void AddControl(PlatformDialogTemplate& t, int id, const char* cls, const char* text, DWORD style, int x, int y, int cx,
                int cy) {
    t.controls.push_back(PlatformDialogControlOf(id, cls, text, style, x, y, cx, cy));
}

// Builds the frame both dialogs share. Positions and sizes in a dialog template are dialog units,
// scaled by the font, and not pixels, so changing the font here resizes every control with it.
PlatformDialogTemplate EditorTemplate(const char* caption, int cx, int cy) {
    PlatformDialogTemplate t;
    t.caption = caption;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;
    t.cx = cx;
    t.cy = cy;
    t.fontName = "MS Shell Dlg";
    t.fontSize = 8;
    return t;
}

void RegisterEditorDialogs() {
    // CBS_SORT makes the boxes order their entries themselves, so an entry's position in a box is
    // not its index in m_Appearances, m_Weapons or m_Brains. Selections are therefore read back as
    // text and looked up by name.
    const DWORD sorted = CBS_DROPDOWNLIST | CBS_SORT | CBS_HASSTRINGS;
    PlatformDialogTemplate g = EditorTemplate("Game Editor", 186, 128);
    // Labels carry the id -1 because no code addresses them; the controls with an IDC_ id are the
    // ones the dialog procedures and the list helpers look up.
    AddControl(g, -1, WC_STATICA, "Teams", SS_LEFT, 7, 9, 30, 10);
    AddControl(g, IDC_GE_TEAMS, WC_COMBOBOXA, "", sorted, 40, 7, 80, 80);
    AddControl(g, IDC_GE_TEAMEDIT, WC_BUTTONA, "Edit", BS_PUSHBUTTON, 124, 6, 26, 14);
    AddControl(g, IDC_GE_TEAMDEL, WC_BUTTONA, "Del", BS_PUSHBUTTON, 153, 6, 26, 14);
    AddControl(g, -1, WC_STATICA, "NPCs", SS_LEFT, 7, 29, 30, 10);
    AddControl(g, IDC_GE_NPCS, WC_COMBOBOXA, "", sorted, 40, 27, 80, 80);
    AddControl(g, IDC_GE_NPCEDIT, WC_BUTTONA, "Edit", BS_PUSHBUTTON, 124, 26, 26, 14);
    AddControl(g, IDC_GE_NPCDEL, WC_BUTTONA, "Del", BS_PUSHBUTTON, 153, 26, 26, 14);
    AddControl(g, IDC_GE_RESET, WC_BUTTONA, "Reset", BS_PUSHBUTTON, 7, 50, 54, 14);
    AddControl(g, IDC_GE_ANIMATRIX, WC_BUTTONA, "Animatrix", BS_PUSHBUTTON, 66, 50, 54, 14);
    AddControl(g, IDC_GE_WALKER, WC_BUTTONA, "Spawn Walker", BS_PUSHBUTTON, 125, 50, 54, 14);
    AddControl(g, IDC_GE_SAVE, WC_BUTTONA, "Save", BS_PUSHBUTTON, 7, 80, 172, 14);
    AddControl(g, IDC_GE_CLOSEALL, WC_BUTTONA, "Close all", BS_PUSHBUTTON, 7, 106, 84, 14);
    AddControl(g, IDC_GE_QUIT, WC_BUTTONA, "Quit Editor", BS_PUSHBUTTON, 95, 106, 84, 14);
    PlatformRegisterDialog(kGameEditorDialog, g);

    PlatformDialogTemplate n = EditorTemplate("NPC Editor", 186, 118);
    AddControl(n, -1, WC_STATICA, "Name", SS_LEFT, 7, 9, 44, 10);
    AddControl(n, IDC_NPC_NAME, WC_EDITA, "", ES_AUTOHSCROLL, 56, 7, 123, 13);
    AddControl(n, -1, WC_STATICA, "Appearance", SS_LEFT, 7, 27, 44, 10);
    AddControl(n, IDC_NPC_APPEARANCE, WC_COMBOBOXA, "", sorted, 56, 25, 123, 80);
    AddControl(n, -1, WC_STATICA, "Equipment", SS_LEFT, 7, 45, 44, 10);
    AddControl(n, IDC_NPC_EQUIPMENT, WC_COMBOBOXA, "", sorted, 56, 43, 123, 80);
    AddControl(n, -1, WC_STATICA, "AI", SS_LEFT, 7, 63, 44, 10);
    AddControl(n, IDC_NPC_BRAIN, WC_COMBOBOXA, "", sorted, 56, 61, 123, 80);
    AddControl(n, -1, WC_STATICA, "Health", SS_LEFT, 7, 81, 44, 10);
    AddControl(n, IDC_NPC_HEALTH, WC_EDITA, "", ES_NUMBER | ES_AUTOHSCROLL, 56, 79, 40, 13);
    AddControl(n, IDC_NPC_OK, WC_BUTTONA, "O&k", BS_DEFPUSHBUTTON, 56, 99, 60, 14);
    AddControl(n, IDC_NPC_CANCEL, WC_BUTTONA, "Cancel", BS_PUSHBUTTON, 119, 99, 60, 14);
    PlatformRegisterDialog(kNpcEditorDialog, n);
}

// The text of a combo box's selection ("" without one).
std::string ComboSelection(HWND dialog, int id) {
    const LRESULT sel = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL answers a negative value when nothing is selected. The empty string returned
    // then is looked up like any other name by the callers.
    if (sel < 0) return std::string();
    const LRESULT length = SendDlgItemMessageA(dialog, id, CB_GETLBTEXTLEN, WPARAM(sel), 0);
    if (length < 0) return std::string();
    // CB_GETLBTEXTLEN does not count the terminator but CB_GETLBTEXT writes one, hence the extra
    // character: a text of 5 characters needs a buffer of 6. The resize below cuts the terminator
    // off again.
    std::string text(size_t(length) + 1, '\0');
    SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, WPARAM(sel), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(std::strlen(text.c_str()));
    return text;
}

void SelectText(HWND dialog, int id, const char* text) {
    // The start index -1 searches the whole list. When the text is not there the answer is -1 as
    // well, and handing that to CB_SETCURSEL clears the selection, so an unknown name leaves the
    // box empty rather than on a stale entry.
    const LRESULT at = SendDlgItemMessageA(dialog, id, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(text));
    SendDlgItemMessageA(dialog, id, CB_SETCURSEL, WPARAM(at), 0);
}

// One placed NPC's block of the script.
void FormatRecord(const CGameEditor& editor, const TGePlaced& r, std::string* out) {
    char line[512];
    *out += "\nentity npc {\n";
    std::snprintf(line, sizeof(line), "\tname \"%s\"\n", r.name.c_str());
    *out += line;
    std::snprintf(line, sizeof(line), "\tvis_data \"%s\"\n", editor.Appearances()[size_t(r.appearance)].model.c_str());
    *out += line;
    std::snprintf(line, sizeof(line), "\tai.braintype \"%s\"\n", editor.Brains()[size_t(r.brain)].c_str());
    *out += line;
    // Health is written as a whole number, so 99.6 comes out as 100.
    std::snprintf(line, sizeof(line), "\thealth %.0f\n", double(r.health));
    *out += line;
    *out += "\tshadowgroup 2\n";
    // The weapon is not a field of its own but an include inside the NPC's block. A negative index
    // leaves the line out, which makes the NPC unarmed.
    if (r.weapon >= 0) {
        std::snprintf(line, sizeof(line), "#include \"%s\"\n", editor.Weapons()[size_t(r.weapon)].include.c_str());
        *out += line;
    }
    *out += "#include \"scripts/ani_default.c\"\n";
    *out += "#include \"scripts/snd/human_00.c\"\n";
    std::snprintf(line, sizeof(line), "\torigin %.3f %.3f %.3f angles %.3f %.1f %.1f\n", double(r.position[0]),
                  double(r.position[1]), double(r.position[2]), double(r.angles[0]), double(r.angles[1]),
                  double(r.angles[2]));
    *out += line;
    *out += "}\n";
}

// Decides whether FormatRecord may be called. The index checks come first because the text checks
// after them index the lists. Appearance and brain must exist, while a negative weapon passes as
// "unarmed"; only a weapon index past the end is refused.
bool RecordIsWritable(const CGameEditor& editor, const TGePlaced& r) {
    if (r.appearance < 0 || r.appearance >= int32_t(editor.Appearances().size())) return false;
    if (r.brain < 0 || r.brain >= int32_t(editor.Brains().size())) return false;
    if (r.weapon >= int32_t(editor.Weapons().size())) return false;
    // The limit of 100 matches the EM_LIMITTEXT set on the name field in MakeDialogs and keeps the
    // name line well within FormatRecord's 512-byte buffer. Names taken over from a level's
    // definitions never went through that field, so the check is needed here too.
    if (!GameEditorTextIsWritable(r.name.c_str()) || r.name.size() > 100) return false;
    if (!GameEditorTextIsWritable(editor.Appearances()[size_t(r.appearance)].model.c_str())) return false;
    if (!GameEditorTextIsWritable(editor.Brains()[size_t(r.brain)].c_str())) return false;
    return r.weapon < 0 || GameEditorTextIsWritable(editor.Weapons()[size_t(r.weapon)].include.c_str());
}

}  // namespace

// Tells whether a text can stand between quotes in the script: a quote would end it early and a
// line break or other control byte would break the line. Null is refused, an empty text passes.
bool GameEditorTextIsWritable(const char* text) {
    if (!text) return false;
    // Read as unsigned, bytes of 0x80 and above count as 128 to 255 and pass; as signed characters
    // they would be negative and fall under the "< 0x20" test.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p == '"' || *p < 0x20 || *p == 0x7F) return false;
    return true;
}

CGameEditor::CGameEditor() = default;

CGameEditor::~CGameEditor() { Destroy(); }

// ---- life cycle ----

int32_t CGameEditor::Create(void*) {
    // The reserved sizes are only starting room; the lists grow past them. Clearing matters more,
    // since ReadLists and the placing methods append to whatever is there.
    m_Appearances.clear();
    m_Appearances.reserve(10);
    m_Weapons.clear();
    m_Weapons.reserve(10);
    m_Brains.clear();
    m_Brains.reserve(20);
    m_Placed.clear();
    m_Placed.reserve(20);
    m_EditorState = 1;
    m_PlacementState = kGePlacing;
    m_Editing = 0;
    m_CursorValid = 0;
    m_Yaw = 0.0f;
    m_Selected = nullptr;
    m_LastPlaced = -1;
    // A developer start has no mission to name the file: the default one.
    m_ScriptFile = kGameEditorScriptFile;
    return 0;
}

// Reads blocks of the form "vis_data { name model ... }", "weapons { name include ... }" and
// "brains { name ... }", in any order. The first two hold pairs, the last single names. An error
// ends the reading at once: entries taken so far stay, later blocks are not read, and Init then
// judges by which lists are empty.
void CGameEditor::ReadLists(CParser* in) {
    CParser& parser = *in;
    while (parser.ReadToken()) {
        const bool vis = parser.TokenIs("vis_data") != 0, weapons = parser.TokenIs("weapons") != 0,
                   brains = parser.TokenIs("brains") != 0;
        if (!vis && !weapons && !brains) {
            parser.Error(CParser::kErrorUnknownToken);
            return;
        }
        // The keyword is kept for the message, because the next ReadToken moves on to the token
        // after it.
        const char* word = vis ? "vis_data" : weapons ? "weapons" : "brains";
        if (!parser.ReadToken() || !parser.TokenIs("{")) {
            ReportMessage(TempFormat("WARNING: '{' expected after '%s'", word));
            return;
        }
        bool closed = false;
        while (parser.ReadToken()) {
            if (parser.TokenIs("}")) {
                closed = true;
                break;
            }
            // The name is copied before the second half of the pair is read, as the parser then
            // holds the next token.
            const std::string name = parser.GetToken();
            if (brains) {
                m_Brains.push_back(name);
                continue;
            }
            // A pair cut short by "}" or by the end of the file leaves closed false, so the block
            // is reported as a failed one even though its brace was there.
            if (!parser.ReadToken() || parser.TokenIs("}")) break;
            if (vis)
                m_Appearances.push_back({name, parser.GetToken()});
            else
                m_Weapons.push_back({name, parser.GetToken()});
        }
        if (!closed) {
            ReportMessage(vis       ? "Editor Init: vis_data could NOT be created"
                          : weapons ? "Editor Init: weapons could NOT be created"
                                    : "CMS Init: brains could NOT be created");
            return;
        }
    }
}

namespace {

const TCmdHook kGameEditorHooks[] = {
    {"com_toggleeditor", CmdGameEditor},
    {"cge_win", CmdGameEditor},
    {"cge_heal", CmdGameEditor},
};

}  // namespace

// Always answers 0, so a missing or incomplete list file switches the editor off without stopping
// the game's start.
int32_t CGameEditor::Init() {
    // Only the editor that g_pGameEditor points to takes the console commands, since CmdGameEditor
    // sends them to that global. Destroy makes the same test before it removes the hooks.
    if (g_pGameEditor == this) InstallCmdHooks(kGameEditorHooks);
    CParser parser;
    if (parser.LoadFromFile(kListsFile) != 0)
        ReportMessage(TempFormat("WARNING: couldn't open %s", kListsFile));
    else
        ReadLists(&parser);
    // An empty list would leave the dialogs nothing to offer: the editor is
    // switched off (the game itself goes on).
    const char* missing = m_Appearances.empty() ? "no NPC appearances"
                          : m_Weapons.empty()   ? "no weapons"
                          : m_Brains.empty()    ? "no AI brains"
                                                : nullptr;
    if (missing) {
        ReportMessage(TempFormat("WARNING: %s in %s: the game editor is disabled", missing, kListsFile));
        // m_Usable only bars entering edit mode in ToggleEditMode. The dialogs and the catalog are
        // still set up below, and com_toggleeditor then answers with a message.
        m_Usable = false;
    }
    // Has to follow ReadLists: MakeDialogs fills the combo boxes from the lists once and does not
    // come back to them.
    MakeDialogs();
    // Width, height and depth of the space a standing person needs. TraceCursor sweeps this box,
    // and DrawCursor draws one of the same size with its own constants, so the two must be changed
    // together.
    m_BoxExtents[0] = 1.0f;
    m_BoxExtents[1] = 1.8f;
    m_BoxExtents[2] = 1.0f;
    CMissionScript::SetNpcCatalog(this);
    return 0;
}

// Also run by the destructor, so it may run twice. Handles are set to null, ShowMouse is called
// only while the mouse is shown, and the catalog is taken back only if it is still this editor; a
// second run therefore finds nothing left to undo.
int32_t CGameEditor::Destroy() {
    if (g_pGameEditor == this) RemoveCmdHooks(kGameEditorHooks);
    if (CMissionScript::NpcCatalog() == this) CMissionScript::SetNpcCatalog(nullptr);
    if (m_MouseShown) ShowMouse(false);
    if (m_NpcDialog) DestroyWindow(m_NpcDialog);
    if (m_GameDialog) DestroyWindow(m_GameDialog);
    m_NpcDialog = m_GameDialog = nullptr;
    m_Appearances.clear();
    m_Weapons.clear();
    m_Brains.clear();
    m_Placed.clear();
    m_Walker.clear();
    m_ScriptFile.clear();
    m_Editing = 0;
    return 0;
}

void CGameEditor::MakeDialogs() {
    // The dialogs are made once; a second call would otherwise add every list entry again.
    if (m_GameDialog) return;
    if (!PlatformFindDialog(kGameEditorDialog) || !PlatformFindDialog(kNpcEditorDialog)) RegisterEditorDialogs();
    // Without an application object the dialogs get no owner window. The editor's own pointer
    // travels as the last argument and reaches the dialog procedures with WM_INITDIALOG.
    HWND owner = g_pApplication ? g_pApplication->GetMainWindow() : nullptr;
    m_GameDialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kGameEditorDialog), owner, GameDialogProc,
                                      reinterpret_cast<LPARAM>(this));
    m_NpcDialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kNpcEditorDialog), owner, NpcDialogProc,
                                     reinterpret_cast<LPARAM>(this));
    if (!m_GameDialog || !m_NpcDialog) {
        ReportMessage("ERROR: the game editor's dialogs could not be made");
        return;
    }
    // The Game Editor at the top right of the screen, the NPC Editor below it.
    RECT g{}, n{};
    GetWindowRect(m_GameDialog, &g);
    GetWindowRect(m_NpcDialog, &n);
    const int screen = GetSystemMetrics(SM_CXSCREEN);
    // On a screen 1920 wide, a dialog 300 wide goes to x = 1620, flush with the right edge. The
    // NPC dialog's y is the height of the game dialog, which puts it directly underneath.
    SetWindowPos(m_GameDialog, nullptr, screen - (g.right - g.left), 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetWindowPos(m_NpcDialog, nullptr, screen - (n.right - n.left), g.bottom - g.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(m_GameDialog, SW_HIDE);
    ShowWindow(m_NpcDialog, SW_HIDE);
    SendDlgItemMessageA(m_NpcDialog, IDC_NPC_NAME, EM_LIMITTEXT, 100, 0);
    for (const TGeAppearance& a : m_Appearances) ListName(IDC_NPC_APPEARANCE, a.name.c_str());
    // Added by hand because it stands for the weapon index -1 and so has no entry in m_Weapons.
    SendDlgItemMessageA(m_NpcDialog, IDC_NPC_EQUIPMENT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kNoWeapon));
    for (const TGeWeapon& w : m_Weapons) ListName(IDC_NPC_EQUIPMENT, w.name.c_str());
    for (const std::string& b : m_Brains) ListName(IDC_NPC_BRAIN, b.c_str());
    if (!m_Appearances.empty()) SelectText(m_NpcDialog, IDC_NPC_APPEARANCE, m_Appearances[0].name.c_str());
    SelectText(m_NpcDialog, IDC_NPC_EQUIPMENT, m_Weapons.empty() ? kNoWeapon : m_Weapons[0].name.c_str());
    if (!m_Brains.empty()) SelectText(m_NpcDialog, IDC_NPC_BRAIN, m_Brains[0].c_str());
    SetDlgItemTextA(m_NpcDialog, IDC_NPC_HEALTH, "100");
}

void CGameEditor::ListName(int32_t combo, const char* name) {
    // The combo's id alone picks the window: the team and NPC boxes belong to the Game Editor, all
    // others to the NPC Editor.
    HWND dialog = combo == IDC_GE_TEAMS || combo == IDC_GE_NPCS ? m_GameDialog : m_NpcDialog;
    if (dialog) SendDlgItemMessageA(dialog, combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
}

// Removes one matching entry only. NPCs may share a name and each has its own entry, so deleting
// one of two "Guard" NPCs must leave the other listed.
void CGameEditor::UnlistName(int32_t combo, const char* name) {
    if (!m_GameDialog) return;
    const LRESULT at =
        SendDlgItemMessageA(m_GameDialog, combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(name));
    if (at >= 0) SendDlgItemMessageA(m_GameDialog, combo, CB_DELETESTRING, WPARAM(at), 0);
}

// ---- switches ----

void CmdGameEditor(CCmd* cmd) {
    if (g_pGameEditor && cmd) g_pGameEditor->OnCommand(cmd->GetId());
}

void CGameEditor::OnCommand(int32_t id) {
    if (id == kGeCmdToggle) {
        // The command only switches the editor on. While editing it does nothing, and leaving goes
        // through the Quit Editor button.
        if (!m_Editing) ToggleEditMode();
        return;
    }
    if (id != kGeCmdWin && id != kGeCmdHeal) return;
    // Winning and healing act on the running mission, so both are refused with a message when
    // there is none.
    if (!g_pMissionScript || !g_pMissionScript->IsMissionRunning()) {
        ReportMessage("Game editor: no mission is running");
        return;
    }
    if (id == kGeCmdWin) {
        g_pMissionScript->RequestVictory();
        ReportMessage("Game editor: mission won");
    } else {
        g_pMissionScript->HealPlayer();
        ReportMessage("Game editor: player healed");
    }
}

// Flips edit mode and returns the state from before the call. A return of 0 alone does not say
// that editing began: the refusals below return the old state as well, so callers have to look at
// m_Editing.
int32_t CGameEditor::ToggleEditMode() {
    const int32_t was = m_Editing;
    if (!g_pGame || !g_pAI) return was;
    // Only entering is refused, so an editor that is already on can still be left.
    if (!was && !m_Usable) {
        ReportMessage("The game editor is disabled (see the lists in cge_ini.c)");
        return was;
    }
    m_Editing = was ? 0 : 1;
    if (was) {
        HideDialogs();
        ShowMouse(false);
    } else {
        ShowMouse(true);
        // Fetched only while none is held. ClearPlaced drops the pointer, so the next switch to
        // edit mode asks the game for it again.
        if (!m_Template) m_Template = g_pGame->PhysgunDef();
    }
    // The AI rests while the designer edits.
    g_pAI->m_Enabled = was;
    return was;
}

void CGameEditor::SetScriptFile(const char* name) { m_ScriptFile = name ? name : ""; }

// ---- the script ----

bool CGameEditor::FormatNpcScript(std::string* out) const {
    // Built in a local text and handed over at the end, so *out is unchanged when one record is
    // refused. With nothing placed the script is just its include line.
    std::string text = "\n#include \"scripts/extdefs.h\"\n\n";
    for (const TGePlaced& r : m_Placed) {
        if (!RecordIsWritable(*this, r)) return false;
        FormatRecord(*this, r, &text);
    }
    *out = text;
    return true;
}

// The whole text is formatted before the file is opened. A record that cannot be written therefore
// leaves the file from the last save as it was.
int32_t CGameEditor::WriteNpcScript() {
    std::string text;
    if (!FormatNpcScript(&text)) {
        ReportMessage("ERROR: the NPC script was not written: a name or file cannot be quoted");
        return 1;
    }
    if (m_ScriptFile.empty() || !g_pFileSystem) {
        ReportMessage("ERROR: the NPC script has no file to go to");
        return 1;
    }
    TFsHandle* file = g_pFileSystem->Open(m_ScriptFile.c_str(), "wt");
    if (!file) {
        ReportMessage(TempFormat("ERROR: couldn't write %s", m_ScriptFile.c_str()));
        return 1;
    }
    const size_t written = g_pFileSystem->Write(text.data(), text.size(), file);
    g_pFileSystem->Close(file);
    // A short write, as on a full disk, is reported as a failure and returns 1, though the file
    // has already been opened for writing and its old contents are gone.
    if (written != text.size()) {
        ReportMessage(TempFormat("ERROR: couldn't write %s", m_ScriptFile.c_str()));
        return 1;
    }
    ReportMessage(TempFormat("Game editor: %d NPCs written to %s", PlacedCount(), m_ScriptFile.c_str()));
    return 0;
}

// ---- placing ----

CEBase* CGameEditor::AddPlacedFromDef(TEntityDef* def) {
    if (!def || !g_pGame) return nullptr;
    const bool npc = def->typeName && std::strcmp(def->typeName, "npc") == 0;
    TGePlaced r;
    if (npc) {
        r.name = def->esi.name ? def->esi.name : "";
        r.appearance = def->esi.FileName ? FindAppearanceByModel(def->esi.FileName) : -1;
        if (r.appearance < 0) r.appearance = 0;
        // The first child definition is taken as the weapon, found by its name in m_Weapons. No
        // child or an unknown name gives -1, unarmed.
        r.weapon = def->childCount > 0 && def->children[0]->esi.name ? FindWeapon(def->children[0]->esi.name) : -1;
        r.brain = def->brainType ? FindBrain(def->brainType) : -1;
        r.health = def->health;
        for (int k = 0; k < 3; ++k) {
            r.position[k] = def->esi.origin[k];
            r.angles[k] = def->esi.angles[k];
        }
    }
    CEBase* entity = g_pGame->SpawnEntity(def);
    if (!entity || !npc) return entity;
    r.entity = entity;
    m_Placed.push_back(r);
    m_LastPlaced = PlacedCount() - 1;
    // Adds the name to the Game Editor's NPC box. It reads m_LastPlaced, so that has to be set
    // first.
    OnMessage(kGeListLastPlaced);
    return entity;
}

// Checking the record and spawning it stay together, so nothing is spawned that the script could not hold.
bool CGameEditor::SpawnPlaced(const TGePlaced& in) {
    // Takes name, lists and health from the caller's record, but place and turn from the editor's
    // own cursor and yaw. It needs edit mode and a cursor that passed TraceCursor, and answers
    // false with nothing recorded when any step fails.
    if (!m_Editing || !m_CursorValid || !g_pGame) return false;
    TGePlaced r = in;
    for (int k = 0; k < 3; ++k) r.position[k] = m_Cursor[k];
    r.angles[0] = m_Yaw;
    r.angles[1] = r.angles[2] = 0.0f;
    r.unused = -2;
    if (!RecordIsWritable(*this, r)) return false;
    CEBase* entity = nullptr;
    if (m_Template) {
        // The template takes the record's name, model and place; the rest
        // (brain, weapon, health) is the template's own.
        FreeString(m_Template->esi.name);
        m_Template->esi.name = DupString(r.name.c_str());
        FreeString(m_Template->esi.FileName);
        m_Template->esi.FileName = DupString(m_Appearances[size_t(r.appearance)].model.c_str());
        for (int k = 0; k < 3; ++k) {
            m_Template->esi.origin[k] = r.position[k];
            m_Template->esi.angles[k] = r.angles[k];
        }
        entity = g_pGame->SpawnEntity(m_Template);
    } else {
        // Departure: the placement is meant to be made from the level's kept
        // template, and without one nothing is placed. No level of ours keeps
        // one (it would stand in the level as an NPC of its own), so the NPC
        // is made from the very block the script will hold for it instead.
        std::string text;
        FormatRecord(*this, r, &text);
        CParser parser;
        parser.LoadFromMemory(text.c_str());
        // ParseEntityDef is called with the word "entity" already consumed, so that word is read
        // and checked here.
        if (!parser.ReadToken() || !parser.TokenIs("entity")) return false;
        TEntityDef* def = ParseEntityDef(&parser);
        if (!def) return false;
        entity = g_pGame->SpawnEntity(def);
        // The definition was made just for this one spawn, so it is released whether or not an
        // entity came out of it.
        CGame::DeleteEntityDef(def);
    }
    if (!entity) return false;
    r.entity = entity;
    // Both ways of spawning end here, so the entity stands exactly at the record's place and turn,
    // unrounded by the script's three decimals.
    GameEnv()->PlaceEntity(entity, r.position, r.angles);
    m_Placed.push_back(r);
    m_LastPlaced = PlacedCount() - 1;
    return true;
}

// Forgets the records, selection and template without removing any entity from the level; kGeReset
// is the message that removes them. The team box keeps its names.
void CGameEditor::ClearPlaced() {
    m_Placed.clear();
    m_Selected = nullptr;
    m_LastPlaced = -1;
    m_EditIndex = -1;
    m_Template = nullptr;
    m_PlacementState = kGePlacing;
    if (m_GameDialog) SendDlgItemMessageA(m_GameDialog, IDC_GE_NPCS, CB_RESETCONTENT, 0, 0);
}

// Names need not be unique, and the first match wins. A null name skips the loop and gives -1,
// which RemovePlaced and the edit message both treat as "nothing to do".
int32_t CGameEditor::FindPlaced(const char* name) const {
    for (size_t i = 0; name && i < m_Placed.size(); ++i)
        if (m_Placed[i].name == name) return int32_t(i);
    return -1;
}

bool CGameEditor::RemovePlaced(int32_t index) {
    if (index < 0 || index >= PlacedCount()) return false;
    TGePlaced& r = m_Placed[size_t(index)];
    if (r.entity) {
        // The selection is dropped before the entity goes, so that m_Selected does not keep
        // pointing at it for Frame to move or turn.
        if (r.entity == m_Selected) {
            m_Selected = nullptr;
            m_PlacementState = kGePlacing;
        }
        GameEnv()->RemoveEntity(r.entity);
    }
    // The name is read through r, which refers into m_Placed, so this must come before the erase.
    UnlistName(IDC_GE_NPCS, r.name.c_str());
    m_Placed.erase(m_Placed.begin() + index);
    // Erasing shifts later records down by one. With m_LastPlaced at 4, removing index 2 makes it
    // 3, removing index 4 makes it -1, and removing index 6 leaves it. m_EditIndex follows the
    // same rule, or an open dialog would write into the wrong NPC.
    if (m_LastPlaced >= index) m_LastPlaced = m_LastPlaced == index ? -1 : m_LastPlaced - 1;
    if (m_EditIndex >= index) m_EditIndex = m_EditIndex == index ? -1 : m_EditIndex - 1;
    return true;
}

// Null does not mean that nothing is selected: TraceCursor can also select a person the editor has
// no record of. The pointer refers into m_Placed and lasts only until that list changes.
TGePlaced* CGameEditor::SelectedRecord() {
    if (!m_Selected) return nullptr;
    for (TGePlaced& r : m_Placed)
        if (r.entity == m_Selected) return &r;
    return nullptr;
}

// ---- lists ----

int32_t CGameEditor::FindAppearance(const char* name) {
    for (size_t i = 0; name && i < m_Appearances.size(); ++i)
        if (m_Appearances[i].name == name) return int32_t(i);
    return -1;
}

int32_t CGameEditor::FindAppearanceByModel(const char* model) const {
    for (size_t i = 0; model && i < m_Appearances.size(); ++i)
        if (m_Appearances[i].model == model) return int32_t(i);
    return -1;
}

int32_t CGameEditor::FindWeapon(const char* name) {
    for (size_t i = 0; name && i < m_Weapons.size(); ++i)
        if (m_Weapons[i].name == name) return int32_t(i);
    return -1;
}

int32_t CGameEditor::FindBrain(const char* name) {
    for (size_t i = 0; name && i < m_Brains.size(); ++i)
        if (m_Brains[i] == name) return int32_t(i);
    return -1;
}

void CGameEditor::AddTeamName(const char* name) { OnMessage(kGeAddTeam, name); }

// ---- messages ----

// The editor's messages are one table of cases, each a few lines.
void CGameEditor::OnMessage(int32_t code, const char* text) {
    switch (code) {
        case kGeWriteScript: WriteNpcScript(); break;
        case kGeToggleEdit: ToggleEditMode(); break;
        case kGeListLastPlaced:
            if (m_LastPlaced >= 0 && m_LastPlaced < PlacedCount())
                ListName(IDC_GE_NPCS, m_Placed[size_t(m_LastPlaced)].name.c_str());
            break;
        case kGeAddTeam:
            if (text) ListName(IDC_GE_TEAMS, text);
            break;
        case kGeHideDialogs:
            HideDialogs();
            FollowCursor();
            break;
        // Hides nothing itself. The NPC dialog's procedure has already hidden its window when it
        // sends this, and what remains is to show or hide the mouse to match.
        case kGeHideDialogsOnly: FollowCursor(); break;
        case kGeShowGameDialog:
            if (m_GameDialog) {
                ShowWindow(m_GameDialog, SW_SHOW);
                SetFocus(m_GameDialog);
            }
            FollowCursor();
            break;
        case kGeNewNpc:
            // No record is being edited from here on, so a following OK goes by the placement
            // state instead.
            m_EditIndex = -1;
            ResetNpcDialog();
            FollowCursor();
            break;
        case kGeFillNpcDialog:
            if (TGePlaced* r = SelectedRecord()) FillNpcDialog(*r);
            break;
        case kGeApplyNpcDialog: {
            TGePlaced read;
            if (!ReadNpcDialog(&read)) break;
            // Three cases: an index set by the Edit button wins, whatever lies under the cursor;
            // otherwise placing gives null, meaning a new NPC; otherwise the person hovered over
            // or being moved is edited. The index is used up at once, so the next OK cannot reach
            // the same record by accident.
            TGePlaced* r = m_EditIndex >= 0 && m_EditIndex < PlacedCount() ? &m_Placed[size_t(m_EditIndex)]
                           : m_PlacementState == kGePlacing                ? nullptr
                                                                           : SelectedRecord();
            m_EditIndex = -1;
            if (!r) {
                if (m_PlacementState == kGePlacing && SpawnPlaced(read)) OnMessage(kGeListLastPlaced);
                break;
            }
            // The NPC box finds its entries by text, so a new name has to replace the old entry
            // there as well, or Edit and Del would look for a name no record has.
            if (r->name != read.name) {
                UnlistName(IDC_GE_NPCS, r->name.c_str());
                ListName(IDC_GE_NPCS, read.name.c_str());
            }
            // These assignments change the record, and with it the next saved script. The entity
            // already standing in the level is not touched here.
            r->name = read.name;
            r->appearance = read.appearance;
            r->weapon = read.weapon;
            r->brain = read.brain;
            r->health = read.health;
            break;
        }
        case kGeEditNpc: {
            const int32_t i = FindPlaced(text);
            if (i < 0) break;
            // kGeNewNpc sets m_EditIndex to -1 and the name to "Noname", so the index and the
            // record's values can only be put in after it.
            OnMessage(kGeNewNpc);
            m_EditIndex = i;
            FillNpcDialog(m_Placed[size_t(i)]);
            break;
        }
        case kGeDeleteNpc: RemovePlaced(FindPlaced(text)); break;
        case kGeReset:
            while (PlacedCount() > 0) RemovePlaced(PlacedCount() - 1);
            m_Walker.clear();
            m_Yaw = 0.0f;
            m_PlacementState = kGePlacing;
            break;
        case kGeSpawnTeam:
        case kGeClearTeam: {
            // Both -2, used without a mission or a name, and every other value below 1 end the
            // case, so g_pMissionScript is known to exist in the calls that follow.
            const int32_t team = g_pMissionScript && text ? g_pMissionScript->GetTeamIndex(text) : -2;
            // Team 0 is the player's own.
            if (team < 1) break;
            if (code == kGeSpawnTeam) {
                g_pMissionScript->SpawnTeam(team);
            } else {
                g_pMissionScript->ClearTeam(team);
                UnlistName(IDC_GE_TEAMS, text);
            }
            break;
        }
        case kGeSpawnWalker:
            if (m_CursorValid) PlaceWalker(m_Cursor);
            break;
        default: break;
    }
}

void CGameEditor::HideDialogs() {
    if (m_GameDialog) ShowWindow(m_GameDialog, SW_HIDE);
    if (m_NpcDialog) ShowWindow(m_NpcDialog, SW_HIDE);
}

void CGameEditor::ShowMouse(bool show) {
    // Acts only on a change, which keeps shows and hides in pairs. The value ShowToolCursor
    // returned is kept and given back to HideToolCursor, so it must not be overwritten by a second
    // show.
    if (show == m_MouseShown) return;
    m_MouseShown = show;
    if (show) {
        m_CursorShows = ShowToolCursor();
    } else {
        HideToolCursor(m_CursorShows);
        m_CursorShows = 0;
    }
}

// Ties the mouse to the dialogs: it stays while at least one is visible. The window has to be
// shown or hidden before this is called, since it asks the windows themselves.
void CGameEditor::FollowCursor() {
    const bool shown = (m_GameDialog && IsWindowVisible(m_GameDialog)) || (m_NpcDialog && IsWindowVisible(m_NpcDialog));
    ShowMouse(shown);
}

void CGameEditor::ResetNpcDialog() {
    if (!m_NpcDialog) return;
    // Only the name is reset. Appearance, equipment, brain and health keep what they last showed
    // and so serve as the defaults for the next NPC.
    SetDlgItemTextA(m_NpcDialog, IDC_NPC_NAME, "Noname");
    ShowWindow(m_NpcDialog, SW_SHOW);
    SetFocus(GetDlgItem(m_NpcDialog, IDC_NPC_NAME));
    // Selects the whole name, so that typing replaces "Noname".
    SendDlgItemMessageA(m_NpcDialog, IDC_NPC_NAME, EM_SETSEL, 0, -1);
}

void CGameEditor::FillNpcDialog(const TGePlaced& r) {
    if (!m_NpcDialog) return;
    SetDlgItemTextA(m_NpcDialog, IDC_NPC_NAME, r.name.c_str());
    if (r.appearance >= 0 && r.appearance < int32_t(m_Appearances.size()))
        SelectText(m_NpcDialog, IDC_NPC_APPEARANCE, m_Appearances[size_t(r.appearance)].name.c_str());
    // An unarmed record selects the "- None -" entry explicitly; skipping it would leave the
    // weapon of the NPC shown before.
    SelectText(
        m_NpcDialog, IDC_NPC_EQUIPMENT,
        r.weapon >= 0 && r.weapon < int32_t(m_Weapons.size()) ? m_Weapons[size_t(r.weapon)].name.c_str() : kNoWeapon);
    if (r.brain >= 0 && r.brain < int32_t(m_Brains.size()))
        SelectText(m_NpcDialog, IDC_NPC_BRAIN, m_Brains[size_t(r.brain)].c_str());
    char text[32];
    // The health field accepts digits only (ES_NUMBER), so the value is shown without decimals.
    std::snprintf(text, sizeof(text), "%.0f", double(r.health));
    SetDlgItemTextA(m_NpcDialog, IDC_NPC_HEALTH, text);
}

// Fills *out step by step and may leave it half filled when it answers false, so a caller has to
// drop it then. Each refusal is reported, except when there is no dialog at all.
bool CGameEditor::ReadNpcDialog(TGePlaced* out) {
    if (!m_NpcDialog) return false;
    char name[128];
    GetDlgItemTextA(m_NpcDialog, IDC_NPC_NAME, name, sizeof(name));
    if (!GameEditorTextIsWritable(name)) {
        ReportMessage("ERROR: an NPC name may not hold a quote or a line break");
        return false;
    }
    out->name = name;
    out->appearance = FindAppearance(ComboSelection(m_NpcDialog, IDC_NPC_APPEARANCE).c_str());
    out->weapon = FindWeapon(ComboSelection(m_NpcDialog, IDC_NPC_EQUIPMENT).c_str());
    out->brain = FindBrain(ComboSelection(m_NpcDialog, IDC_NPC_BRAIN).c_str());
    // The weapon is left out of this test, because -1 is a valid choice there.
    if (out->appearance < 0 || out->brain < 0) {
        ReportMessage("ERROR: an NPC needs an appearance and a brain");
        return false;
    }
    // The health goes into the script the entity reader reads back, which
    // holds it to 0 .. 1000000: a field that is no such number (once 0, a
    // dead NPC, for a word, and 4294967295 cut to a float) is said and the
    // record is not taken (departure: the design takes the field's unsigned
    // integer, or 0).
    const TNumRange healthRange = {0.0, 1e6};
    char health[64];
    GetDlgItemTextA(m_NpcDialog, IDC_NPC_HEALTH, health, sizeof(health));
    double value = 0.0;
    if (!WholeNumberOfText(health, &value) || !InNumRange(value, healthRange)) {
        ReportMessage(TempFormat("ERROR: an NPC's health is a number from %s; '%s' is not",
                                 NumRangeText(healthRange).c_str(), health));
        return false;
    }
    out->health = static_cast<float>(value);
    return true;
}

INT_PTR CALLBACK CGameEditor::GameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Keeps the editor's pointer with the window. Messages that arrive before this find null
        // there and are passed over below.
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        return 0;
    }
    auto* editor = reinterpret_cast<CGameEditor*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (!editor || message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return 0;
    switch (LOWORD(wParam)) {
        case IDC_GE_ANIMATRIX:
            if (g_pAnimManager) g_pAnimManager->ReloadAnimationMatrices();
            break;
        case IDC_GE_WALKER: editor->OnMessage(kGeSpawnWalker); break;
        case IDC_GE_SAVE: editor->OnMessage(kGeWriteScript); break;
        case IDC_GE_CLOSEALL: editor->OnMessage(kGeHideDialogs); break;
        case IDC_GE_QUIT:
            editor->OnMessage(kGeHideDialogs);
            // ToggleEditMode flips the mode, so without this test a Quit pressed outside edit mode
            // would switch the editor on.
            if (editor->IsEditing()) editor->ToggleEditMode();
            break;
        // The temporary string lives until OnMessage has returned, so the text stays valid there
        // even after its entry has been deleted from the box.
        case IDC_GE_NPCEDIT: editor->OnMessage(kGeEditNpc, ComboSelection(dialog, IDC_GE_NPCS).c_str()); break;
        case IDC_GE_NPCDEL: editor->OnMessage(kGeDeleteNpc, ComboSelection(dialog, IDC_GE_NPCS).c_str()); break;
        case IDC_GE_RESET: editor->OnMessage(kGeReset); break;
        case IDC_GE_TEAMEDIT: editor->OnMessage(kGeSpawnTeam, ComboSelection(dialog, IDC_GE_TEAMS).c_str()); break;
        case IDC_GE_TEAMDEL: editor->OnMessage(kGeClearTeam, ComboSelection(dialog, IDC_GE_TEAMS).c_str()); break;
        default: break;
    }
    return 0;
}

INT_PTR CALLBACK CGameEditor::NpcDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        return 0;
    }
    auto* editor = reinterpret_cast<CGameEditor*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (!editor || message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return 0;
    switch (LOWORD(wParam)) {
        case IDC_NPC_OK:
            editor->OnMessage(kGeApplyNpcDialog);
            ShowWindow(dialog, SW_HIDE);
            // Sent after the window is hidden, because FollowCursor decides by which dialogs are
            // still visible.
            editor->OnMessage(kGeHideDialogsOnly);
            break;
        case IDC_NPC_CANCEL:
            ShowWindow(dialog, SW_HIDE);
            editor->OnMessage(kGeHideDialogsOnly);
            break;
        default: break;
    }
    return 0;
}

// ---- the cursor ----

void CGameEditor::SetCursorRay(const float* origin, const float* direction) {
    // Either pointer being null drops the ray, and TraceCursor then passes a null origin to
    // TraceGroundCursor. The values are copied, so the caller's arrays need not outlive the call.
    m_HasRay = origin && direction;
    if (!m_HasRay) return;
    for (int k = 0; k < 3; ++k) {
        m_RayOrigin[k] = origin[k];
        m_RayDirection[k] = direction[k];
    }
}

int32_t CGameEditor::TraceCursor() {
    // Cleared first, so that every early return below leaves the cursor invalid and thereby blocks
    // placing, picking up and the walker for this frame.
    m_CursorValid = 0;
    if (!TraceGroundCursor(m_HasRay ? m_RayOrigin : nullptr, m_RayDirection, m_Cursor)) return 0;
    // Lifts the spot off the ground, so that the box tested next does not touch the floor it
    // stands on. With the ground at height 2 the cursor is at 2.1 and the box centre 0.9 higher,
    // at 3.0.
    m_Cursor[1] += 0.1f;
    // A person standing there must touch nothing.
    const float centre[3] = {m_Cursor[0], m_Cursor[1] + 0.5f * m_BoxExtents[1], m_Cursor[2]};
    TTraceResult stand{};
    // Start and end are the same point, so the sweep is a plain overlap test of the standing box.
    if (g_pColDet->SweepBox(centre, centre, m_BoxExtents, kGeStandMask, &stand)) return 0;
    m_CursorValid = 1;
    // While an NPC is being moved the search for people is skipped; otherwise the selection could
    // jump to someone the moved NPC passes.
    if (m_PlacementState == kGePlacing || m_PlacementState == kGeHovering) {
        TTraceResult people{};
        CEBase* found = nullptr;
        if (g_pColDetShot && g_pColDetShot->SweepBox(centre, centre, m_BoxExtents, kGePeopleMask, &people))
            found = static_cast<CEBase*>(people.hitEntity);
        m_Selected = found;
        m_PlacementState = found ? kGeHovering : kGePlacing;
    }
    return 1;
}

// The editor's frame reads its keys once and acts on them in a fixed order.
int32_t CGameEditor::Frame() {
    if (!m_Editing) return 0;
    // 1. The keys.
    auto down = [](int32_t key) { return g_pInput && g_pInput->IsKeyDown(key) ? 1 : 0; };
    // The four keys are compared with m_KeyWas from the last frame, so each acts once per press
    // however long it is held. The bracket keys are not kept there and turn on every frame.
    const uint8_t enter = uint8_t(down(kVkEnter)), star = uint8_t(down(kVkMultiply)), f4 = uint8_t(down(kVkF4)),
                  f5 = uint8_t(down(kVkF5));
    // 2. The cursor.
    TraceCursor();
    if (m_CursorValid && m_PlacementState == kGeMoving && m_Selected) {
        const float angles[3] = {m_Yaw, 0.0f, 0.0f};
        // The moved NPC follows the cursor frame by frame. When the cursor is invalid it stays at
        // the last good spot.
        GameEnv()->PlaceEntity(m_Selected, m_Cursor, angles);
    }
    // 3. Turning.
    const float turn = (down(kVkCloseBracket) ? 5.0f : 0.0f) - (down(kVkOpenBracket) ? 5.0f : 0.0f);
    if (turn != 0.0f) {
        // Five degrees a frame, and both keys together cancel out. The remainder keeps the sign:
        // 358 + 5 gives 3, while -3 - 5 stays -8.
        m_Yaw = std::fmod(m_Yaw + turn, 360.0f);
        if (m_PlacementState == kGeMoving && m_Selected) {
            float angles[3];
            m_Selected->GetAngles(angles);
            angles[0] = m_Yaw;
            m_Selected->SetAngles(angles);
        }
    }
    if (g_pDbgDraw && m_CursorValid) DrawCursor();
    // 4. Enter: a new NPC, pick one up, put it down.
    if (enter && !m_KeyWas[0] && m_EditorState == 1 && m_CursorValid) {
        if (m_PlacementState == kGePlacing) {
            OnMessage(kGeNewNpc);
        } else if (m_PlacementState == kGeHovering && m_Selected) {
            float angles[3], at[3];
            m_Selected->GetAngles(angles);
            m_Selected->GetPosition(at);
            // The editor takes over the NPC's own turn; without this it would snap to the yaw of
            // the last placement as soon as it is moved.
            m_Yaw = angles[0];
            // The camera turns to face the one picked up.
            float eye[3];
            if (g_pCamera && g_pCameraManager) {
                g_pCameraManager->GetCameraPosition(eye);
                // Aims 0.9 above the feet, the middle of a person 1.8 tall. The length test below
                // skips the turn when the eye is practically at that point, where the direction
                // would be a division by nearly zero.
                float f[3] = {at[0] - eye[0], at[1] + 0.9f - eye[1], at[2] - eye[2]};
                const float length = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
                if (length > 0.001f) {
                    for (float& c : f) c /= length;
                    const float up[3] = {0.0f, 1.0f, 0.0f};
                    g_pCamera->SetFrame(eye, f, up);
                }
            }
            m_PlacementState = kGeMoving;
        } else if (m_PlacementState == kGeMoving) {
            if (TGePlaced* r = SelectedRecord()) {
                // Putting down is what carries the new place into the record, and so into the
                // script. A person without a record is moved in the level only.
                for (int k = 0; k < 3; ++k) r->position[k] = m_Cursor[k];
                r->angles[0] = m_Yaw;
            }
            m_PlacementState = kGeHovering;
        }
    }
    // 5.-7. The dialogs and the walker.
    if (star && !m_KeyWas[1]) OnMessage(kGeShowGameDialog);
    if (f4 && !m_KeyWas[2] && m_EditorState == 1 &&
        (m_PlacementState == kGeHovering || m_PlacementState == kGeMoving)) {
        // The order matters: kGeNewNpc opens the dialog with "Noname", and the fill then
        // overwrites it with the selected record. For a person without a record the fill does
        // nothing.
        OnMessage(kGeNewNpc);
        OnMessage(kGeFillNpcDialog);
    }
    if (f5 && !m_KeyWas[3] && m_CursorValid) OnMessage(kGeSpawnWalker);
    // 8.
    m_KeyWas[0] = enter;
    m_KeyWas[1] = star;
    m_KeyWas[2] = f4;
    m_KeyWas[3] = f5;
    if (g_pDbgDraw) DrawWalker();
    return 0;
}

// Expects g_pDbgDraw to exist and the cursor to be valid, which Frame checks. The box's colour
// shows the state, and white stands for a state outside the three known ones, which is also
// reported.
void CGameEditor::DrawCursor() {
    uint32_t colour = m_PlacementState == kGePlacing    ? kGeGreen
                      : m_PlacementState == kGeHovering ? kGeYellow
                      : m_PlacementState == kGeMoving   ? kGeCyan
                                                        : kGeWhite;
    if (colour == kGeWhite) ReportMessage("ERROR: illegal editor state");
    const float lo[3] = {-0.5f, 0.0f, -0.5f}, hi[3] = {0.5f, 1.8f, 0.5f};
    g_pDbgDraw->AddBox(m_Cursor, lo, hi, colour, 0.0f);
    const float base[3] = {m_Cursor[0], m_Cursor[1] + 0.1f, m_Cursor[2]};
    const float yaw = m_Yaw * kDegToRadRounded;
    // The line shows where the NPC will face: a yaw of 0 points along +z and a yaw of 90 degrees
    // along +x.
    const float ahead[3] = {base[0] + std::sin(yaw), base[1], base[2] + std::cos(yaw)};
    g_pDbgDraw->AddLine(base, ahead, kGeCyan, 0.0f);
    if (m_PlacementState == kGeHovering || m_PlacementState == kGeMoving) {
        const TGePlaced* r = SelectedRecord();
        // The record's name comes first, as it may have been edited since the spawn; people the
        // editor did not place are shown by their entity's own name.
        const char* name = r ? r->name.c_str() : m_Selected ? m_Selected->GetName() : nullptr;
        if (name) {
            const float above[3] = {m_Cursor[0], m_Cursor[1] + 1.8f, m_Cursor[2]};
            g_pDbgDraw->AddText(above, name, kGeWhite, 0.0f);
        }
    }
}

// ---- the walker ----

// The walker file is read and checked whole before anything is placed, so a bad file places nothing.
bool CGameEditor::PlaceWalker(const float p[3]) {
    CParser parser;
    if (parser.LoadFromFile(kWalkerFile) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", kWalkerFile));
        return false;
    }
    const char* const keys[7] = {"a", "b0", "b", "b1", "c", "x", "z"};
    // Zero doubles as "not given": a key missing from the file keeps its 0, and the test after the
    // reading then refuses the walker.
    float v[7] = {0, 0, 0, 0, 0, 0, 0};
    // A proportion is metres within the world's span: beyond it (and beyond
    // the float's range above all, whose conversion was undefined) the value
    // is said with its line and nothing is placed (departure: the design
    // refuses only a 0, silently).
    const TNumRange proportions = {-100000.0, 100000.0};
    while (parser.ReadToken()) {
        for (int k = 0; k < 7; ++k)
            if (parser.TokenIs(keys[k]) && parser.ReadToken()) {
                const double value = NumberOfText(parser.GetToken());
                if (!InNumRange(value, proportions)) {
                    ReportMessage(
                        TempFormat("WARNING: %s: a proportion is not a number or too large (%s %s is out "
                                   "of range %s, %s); no walker placed",
                                   kWalkerFile, keys[k], parser.GetToken(), NumRangeText(proportions).c_str(),
                                   parser.Where().c_str()));
                    return false;
                }
                v[k] = static_cast<float>(value);
                // The current token is now the value, so the remaining keys must not be compared
                // with it.
                break;
            }
    }
    for (float value : v)
        if (value == 0.0f) return false;
    // With c = 1 and b0 = 0.5, h is 1.5. For a point at height 2 the centre q lies at 3.5, the s1
    // corners at the same height and the s2 corners b0 lower, at 3.0.
    const float a = v[0], b0 = v[1], c = v[4], x = v[5], z = v[6], h = c + b0;
    const float q[3] = {p[0], p[1] + h, p[2]};
    auto at = [&q](float dx, float dy, float dz, float* out) {
        out[0] = q[0] + dx;
        out[1] = q[1] + dy;
        out[2] = q[2] + dz;
    };
    // The corners in turn: (-,-), (+,-), (+,+), (-,+).
    const float sx[4] = {-1, 1, 1, -1}, sz[4] = {-1, -1, 1, 1};
    std::vector<TGeWalkerLine> lines;
    auto line = [&lines](const float* from, const float* to, bool red) {
        TGeWalkerLine l{};
        for (int k = 0; k < 3; ++k) {
            l.from[k] = from[k];
            l.to[k] = to[k];
        }
        l.red = red;
        lines.push_back(l);
    };
    float s1[4][3], s2[4][3], r1[4][3], r2[4][3];
    for (int i = 0; i < 4; ++i) {
        at(sx[i] * a, 0.0f, sz[i] * a, s1[i]);
        at(sx[i] * a, -b0, sz[i] * a, s2[i]);
        at(sx[i] * x, -b0, sz[i] * z, r1[i]);
        at(sx[i] * x, -b0 - h, sz[i] * z, r2[i]);
    }
    // Only the two corners on the +z side are joined to the centre, which marks the walker's
    // front. With the four rings of four lines below, the figure has 18 lines.
    for (int i = 0; i < 4; ++i)
        if (sz[i] > 0.0f) line(s1[i], q, false);
    // The remainder closes the square: corner 3 is joined to corner 0.
    for (int i = 0; i < 4; ++i) line(s1[i], s1[(i + 1) % 4], false);
    for (int i = 0; i < 4; ++i) line(s1[i], s2[i], false);
    for (int i = 0; i < 4; ++i) line(r1[i], r2[i], false);
    for (int i = 0; i < 4; ++i) line(s2[i], r1[i], true);
    // A value that is no number (nan, inf) or so large the figure leaves the
    // floats would draw lines to nowhere: nothing is placed.
    for (const TGeWalkerLine& l : lines)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(l.from[k]) || !std::isfinite(l.to[k])) {
                ReportMessage(TempFormat("WARNING: %s: a proportion is not a number or too large; no walker placed",
                                         kWalkerFile));
                return false;
            }
    // Replaced only once everything has passed, so after a refused file the previous walker goes
    // on being drawn.
    m_Walker = lines;
    return true;
}

// Draws the stored lines anew each frame while editing. Frame calls it only when g_pDbgDraw
// exists, and without a walker the loop has nothing to do.
void CGameEditor::DrawWalker() {
    for (const TGeWalkerLine& l : m_Walker) g_pDbgDraw->AddLine(l.from, l.to, l.red ? kGeRed : kGeYellow, 0.0f);
}
