// CGameEditor: the in-game editor that places computer-controlled people.
//
// What it is for. A designer switches it on with "com_toggleeditor" while a
// level is loaded: the AI stops, a box follows the ground point the camera
// looks at, and the designer places NPCs there (Enter opens the "NPC
// Editor" for a new one), picks up a placed one under the cursor, moves it
// and turns it ("[" and "]"), edits its name, appearance, equipment, brain
// and health, and saves all placed NPCs as an entity script ("Save" in the
// "Game Editor" dialog) that a later run spawns the same NPCs from. The
// "Game Editor" dialog's lists name the placed NPCs and the mission's teams:
// "Edit" beside the NPCs opens the chosen one in the "NPC Editor", "Del"
// takes it out of the game, "Reset" takes every placed NPC out; "Edit"
// beside the teams brings the chosen team's people in, "Del" takes them out
// of the team. The console commands "cge_win" and "cge_heal" win the running
// mission and heal the player. It also draws a wire "walker" figure whose
// proportions come from "walker.c".
//
// What it reads. "cge_ini.c" lists the appearances (name, model file), the
// weapons (name, include file with the weapon's entity block) and the brain
// names the dialogs offer; the mission scripts look their `npc` blocks' names
// up in the same lists (IMissionNpcCatalog). A list left empty disables the
// editor with a message; the game goes on.
//
// The written script, per placed NPC: an `entity npc` block with its name,
// model, brain, health, the weapon's include line, the default animation
// and voice includes, origin and angles. Names and files go inside quotes,
// and the script reader knows no escapes: a name holding a quote or a line
// break is refused by the dialog, and a script that would hold one is not
// written.
//
// Who owns what. The editor owns its lists, its placed records and its two
// dialogs; the entities it spawns belong to the game (a record only points
// at its entity, and the records are forgotten when the level unloads).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/cms/missionscript.h"
#include "core/isubsystem.h"
#include "platform/win32_dialog.h"

class CEBase;
class CParser;
struct TEntityDef;

// The dialogs' resource ids and their controls.
enum {
    kGameEditorDialog = 110,
    kNpcEditorDialog = 111,
    // "Game Editor"
    IDC_GE_TEAMS = 1007,
    IDC_GE_NPCS = 1005,
    IDC_GE_TEAMEDIT = 1006,
    IDC_GE_TEAMDEL = 1008,
    IDC_GE_NPCEDIT = 1002,
    IDC_GE_NPCDEL = 1004,
    IDC_GE_RESET = 1003,
    IDC_GE_ANIMATRIX = 1009,
    IDC_GE_WALKER = 1010,
    IDC_GE_SAVE = 1001,
    IDC_GE_CLOSEALL = 2,
    IDC_GE_QUIT = 3,
    // "NPC Editor"
    IDC_NPC_NAME = 1020,
    IDC_NPC_APPEARANCE = 1019,
    IDC_NPC_EQUIPMENT = 1021,
    IDC_NPC_BRAIN = 1022,
    IDC_NPC_HEALTH = 1023,
    IDC_NPC_OK = 1,
    IDC_NPC_CANCEL = 2,
};

// The editor's message codes (OnMessage).
enum : int32_t {
    kGeWriteScript = 1,
    kGeToggleEdit = 2,
    kGeListLastPlaced = 129,
    kGeAddTeam = 130,
    kGeHideDialogs = 257,
    kGeHideDialogsOnly = 258,
    kGeShowGameDialog = 273,
    kGeNewNpc = 274,
    kGeFillNpcDialog = 385,
    kGeApplyNpcDialog = 513,
    kGeSpawnWalker = 4097,
    // The "Game Editor" dialog's list buttons.
    kGeEditNpc = 4353,    // "Edit" of "NPCs": the chosen NPC into the NPC Editor
    kGeDeleteNpc = 4354,  // "Del" of "NPCs": the chosen NPC out of the game
    kGeReset = 4355,      // "Reset": every placed NPC out, the cursor's yaw and state back
    kGeSpawnTeam = 4356,  // "Edit" of "Teams": the chosen team's people brought in
    kGeClearTeam = 4357,  // "Del" of "Teams": the chosen team's people leave it
};

// The editor's console commands (ids of its command handler).
enum : int32_t { kGeCmdToggle = 1, kGeCmdWin = 2, kGeCmdHeal = 3 };

// The placement states.
enum : int32_t { kGePlacing = 1, kGeHovering = 2, kGeMoving = 3 };

// The NPC script file the editor writes unless told otherwise.
extern const char* const kGameEditorScriptFile;

struct TGeAppearance {
    std::string name, model;
};
struct TGeWeapon {
    std::string name, include;
};

// One placed NPC.
struct TGePlaced {
    std::string name;
    int32_t appearance = 0;
    int32_t brain = 0;
    float health = 100.0f;
    int32_t weapon = -1;  // -1: none
    float position[3] = {0.0f, 0.0f, 0.0f};
    float angles[3] = {0.0f, 0.0f, 0.0f};
    int32_t unused = -2;
    CEBase* entity = nullptr;
};

// The lines of the wire walker, from its point P.
struct TGeWalkerLine {
    float from[3], to[3];
    bool red;
};

// True when text can stand inside the script's quotes: no quote, no line
// break, no other control character.
bool GameEditorTextIsWritable(const char* text);

class CGameEditor : public ISubsystem, public IMissionNpcCatalog {
public:
    CGameEditor();
    ~CGameEditor() override;
    CGameEditor(const CGameEditor&) = delete;
    CGameEditor& operator=(const CGameEditor&) = delete;

    // ---- life cycle ----
    int32_t Create(void* ignored) override;
    // Reads "cge_ini.c", makes both dialogs. 0 (an empty list disables the editor).
    int32_t Init() override;
    int32_t Destroy() override;
    // One frame of editing (nothing while off).
    int32_t Frame() override;

    // ---- switches ----
    // "com_toggleeditor" (id 1): switches editing on when it is off.
    // "cge_win" (2): the running mission is won (completed, saved, and its
    // won dialog kept open). "cge_heal" (3): the player's health back to
    // its maximum. Both need a level with its mission running.
    void OnCommand(int32_t id);
    // Switches editing; returns the previous state. Needs a loaded level.
    int32_t ToggleEditMode();
    int32_t IsEditing() const { return m_Editing; }
    // False once an empty list in "cge_ini.c" disabled the editor.
    bool IsUsable() const { return m_Usable; }

    // ---- the script ----
    void SetScriptFile(const char* name);
    const std::string& GetScriptFile() const { return m_ScriptFile; }
    // The script's text; false (and nothing in *out) when a record holds a
    // text the script cannot quote.
    bool FormatNpcScript(std::string* out) const;
    // Writes the script: 0, or 1 when it was refused or could not be written.
    int32_t WriteNpcScript();

    // ---- placing ----
    // Spawns an entity definition; an NPC's is kept as a placed record.
    CEBase* AddPlacedFromDef(TEntityDef* def);
    // Spawns the record at the cursor; false (the record dropped) on failure.
    // The NPC is made from the level's kept template (its "$physgun"
    // definition, taken when editing is switched on) with the record's name,
    // model, origin and angles; a level without one makes it from the
    // record's own script block.
    bool SpawnPlaced(const TGePlaced& record);
    // Takes a placed NPC out of the game and the lists (false: no such index).
    bool RemovePlaced(int32_t index);
    // Forgets the placed records and the template (the level unloads).
    void ClearPlaced();
    // Index of the placed NPC of that name (the first), -1 when none.
    int32_t FindPlaced(const char* name) const;
    TEntityDef* GetTemplate() const { return m_Template; }
    int32_t PlacedCount() const { return int32_t(m_Placed.size()); }
    const TGePlaced& GetPlaced(int32_t i) const { return m_Placed[size_t(i)]; }

    // ---- lists (index or -1) ----
    int32_t FindAppearance(const char* name) override;
    int32_t FindAppearanceByModel(const char* model) const;
    int32_t FindWeapon(const char* name) override;
    int32_t FindBrain(const char* name) override;
    void AddTeamName(const char* name) override;
    const std::vector<TGeAppearance>& Appearances() const { return m_Appearances; }
    const std::vector<TGeWeapon>& Weapons() const { return m_Weapons; }
    const std::vector<std::string>& Brains() const { return m_Brains; }
    // Reads a loaded "cge_ini.c" text into the lists (added to what is there).
    void ReadLists(CParser* parser);

    // ---- messages ----
    void OnMessage(int32_t code, const char* text = nullptr);

    // ---- the cursor ----
    // 1 with a valid cursor (and the placement state and selection set).
    int32_t TraceCursor();
    // The ray the cursor is looked for along, instead of the camera's (a
    // null origin goes back to the camera).
    void SetCursorRay(const float* origin, const float* direction);
    int32_t IsCursorValid() const { return m_CursorValid; }
    const float* GetCursor() const { return m_Cursor; }
    float GetYaw() const { return m_Yaw; }
    int32_t GetPlacementState() const { return m_PlacementState; }
    CEBase* GetSelected() const { return m_Selected; }

    // ---- the walker ----
    // Reads "walker.c" and places the figure at p; false when the file
    // cannot be read or a value is missing, zero, not a number or so large
    // the figure leaves the floats (nothing placed).
    bool PlaceWalker(const float p[3]);
    const std::vector<TGeWalkerLine>& WalkerLines() const { return m_Walker; }

    HWND GetGameDialog() const { return m_GameDialog; }
    HWND GetNpcDialog() const { return m_NpcDialog; }

private:
    static INT_PTR CALLBACK GameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK NpcDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void MakeDialogs();
    void ResetNpcDialog();
    // The NPC Editor's fields as a record; false when the name is refused.
    bool ReadNpcDialog(TGePlaced* out);
    void FillNpcDialog(const TGePlaced& record);
    void HideDialogs();
    // The mouse cursor is shown while a dialog is.
    void FollowCursor();
    void ShowMouse(bool show);
    TGePlaced* SelectedRecord();
    void DrawCursor();
    void DrawWalker();
    void ListName(int32_t combo, const char* name);
    // Takes a name out of a list of the Game Editor (its first match).
    void UnlistName(int32_t combo, const char* name);

    int32_t m_Editing = 0;
    float m_Cursor[3] = {0.0f, 0.0f, 0.0f};
    int32_t m_CursorValid = 0;
    float m_Yaw = 0.0f;
    int32_t m_EditorState = 1;
    int32_t m_PlacementState = kGePlacing;
    std::string m_ScriptFile;
    CEBase* m_Selected = nullptr;
    float m_BoxExtents[3] = {0.0f, 0.0f, 0.0f};
    std::vector<TGePlaced> m_Placed;
    uint8_t m_KeyWas[4] = {0, 0, 0, 0};  // Enter, numpad "*", F4, F5
    int32_t m_LastPlaced = -1;
    std::vector<TGeWalkerLine> m_Walker;
    // The game's kept NPC definition placements are made from (the game's).
    TEntityDef* m_Template = nullptr;
    // The placed NPC the NPC Editor was filled with by "Edit" (-1: none).
    int32_t m_EditIndex = -1;

    std::vector<TGeAppearance> m_Appearances;
    std::vector<TGeWeapon> m_Weapons;
    std::vector<std::string> m_Brains;
    bool m_Usable = true;

    HWND m_GameDialog = nullptr;
    HWND m_NpcDialog = nullptr;
    bool m_MouseShown = false;
    int32_t m_CursorShows = 0;
    bool m_HasRay = false;
    float m_RayOrigin[3] = {0.0f, 0.0f, 0.0f};
    float m_RayDirection[3] = {0.0f, 0.0f, 1.0f};
};

extern CGameEditor* g_pGameEditor;

// The console command's handler.
class CCmd;
void CmdGameEditor(CCmd* cmd);
