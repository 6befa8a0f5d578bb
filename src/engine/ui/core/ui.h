// CUI: the interface singleton (g_pUI).
//
// It owns the registry of control classes, the top-level controls made
// from the interface script "scripts/ui/ui.c" (the screens, in script
// order), the mouse cursor control, the four menu sounds and the menu
// music; the HUD control lives in g_pHud. Once per engine frame it routes
// the keyboard and mouse to the open dialogs, updates them and shows either
// the cursor (while a dialog is open) or the HUD (while none is).
//
// The interface pauses the game: while IsAnyDialogOpen is true the engine
// frame does not advance the game time and runs no game-level frame; the
// interface itself animates on g_TotalTime, which goes on.
//
// Routing (Frame): the five keys Enter, Esc, mouse 1, mouse 2 and F12 are
// read each frame; each open dialog, in list order, gets OnKeyDown for every
// key held (F12 first) and OnKeyUp for every key released since the last
// frame, then Update with the pointer. F12 pressed takes a screenshot (the
// "screenshot" command), once per press. The first non-zero result of a key
// event stops the routing for the frame. While the controls screen waits
// for a key to bind (SetKeyWaitControl), the input layer hands every
// released key to OfferKey; Esc cancels the binding, F12, the Windows keys
// and the key left of 1 are ignored, any other key is bound.
//
// Start-up (the engine's order): Create, Init (classes and menu sounds),
// LoadScript ("scripts/ui/ui.c"; a script with an error is refused and the
// engine ends the run), RegisterMenuHandlers, then dialog 1 opens.
//
// The rest of the game is reached through the links of uilinks.h.
#pragma once
#include <cstdint>
#include <string>

#include "core/isubsystem.h"
#include "core/util/utlvector.h"
#include "ui/core/uicontrol.h"

class IMenuSound;
struct TUIScriptError;

// Dialog ids the interface and the engine rely on.
enum EUIDialogId : int32_t {
    kDialogMainMenu = 1,
    kDialogLoading = 2,
    kDialogMissionSelect = 3,
    kDialogBackOnly = 7,
    kDialogQuit = 8,
    kDialogDifficulty = 9,
    kDialogVideo = 10,
    kDialogSound = 11,
    kDialogControls = 12,
    kDialogWon = 14,
    kDialogLost = 15,
};

// Menu sound slots.
enum EMenuSound : int32_t { kMenuSoundHover = 0, kMenuSoundClick = 1, kMenuSoundShot = 2, kMenuSoundHit = 3 };
const int32_t kMenuSoundCount = 4;
extern const char* const kMenuSoundFiles[kMenuSoundCount];
extern const char* const kMenuMusicFile;

// The id of the main menu's "continue" button, where ToggleMenu puts the pointer.
const int32_t kMainMenuContinueId = 2101001004;

class CUI : public ISubsystem {
public:
    // The routed keys, in the order of the key-down tables.
    static const int32_t kRoutedKeys = 5;

    CUI() = default;
    ~CUI() override;
    CUI(const CUI&) = delete;
    CUI& operator=(const CUI&) = delete;

    int32_t Create(void* param) override;
    // Registers the eleven control classes and makes the menu sounds. 0.
    int32_t Init() override;
    // Frees the registry, every dialog, the HUD, the cursor and the sounds. 0.
    int32_t Destroy() override;
    // Routes the input and updates the screens. 0, or the result of the key
    // event that stopped the routing.
    int32_t Frame() override;

    // Reads the interface script; 0 loaded (a damaged block is left out,
    // with a warning), 1 refused: a screen the game needs is missing (the
    // reason is kept in GetScriptError and reported; no control stays
    // behind), 2 no such file (a warning; the interface then has no screens).
    int32_t LoadScript(const char* path);
    // Reads interface blocks from a text (named `name` in messages) and adds
    // them to the interface, without asking for the screens the game needs
    // (for scripts that are part of an interface, as tests use). 0, or 1
    // when a problem was reported (what was read is added either way).
    int32_t LoadScriptText(const char* text, const char* name);
    // The first problem as "file:line: reason", or why the script was
    // refused (empty after a clean load).
    const char* GetScriptError() const { return m_ScriptError; }

    void RegisterControlClass(const char* typeName, int32_t typeId, TUICreateFn create);
    // A control of the description's class (exact name), created from it; null for an unknown class.
    CUIControl* CreateControl(const CUIControlDesc* desc);
    // Files a top-level control: a cursor (type 2) becomes the cursor, a HUD
    // (type 3) g_pHud, anything else joins the dialog list.
    void AddDialog(CUIControl* control);
    CUIControl* FindDialog(int32_t id) const;
    bool IsAnyDialogOpen() const;
    // The screens the interface and the engine rely on that the script lacks
    // ("dialog 12, the cursor"); empty when none is missing.
    const char* MissingControls() const;
    // Installs the menu handlers on dialogs 1, 3, 8, 14, 15, 11, 12, 9, 10, 7.
    void RegisterMenuHandlers();
    // com_togglemenu: opens or closes the main menu while a mission runs.
    void ToggleMenu(int32_t commandId);
    void PlayMenuSound(int32_t index);
    void StopMenuMusic();
    void SetCursorVisible(int32_t visible);
    CUIControl* FindCursorChild(int32_t id);
    void LoadMenuSounds();
    void ReleaseMenuSounds();
    // Opens the main menu (the end of the engine's start-up).
    void OpenMainMenu();
    CUIControlDesc* NewControlDesc();
    void FreeControlDesc(CUIControlDesc* desc);

    // Key binding: the control that waits for a key (null: none).
    void SetKeyWaitControl(CUIControl* control) { m_KeyWaitControl = control; }
    CUIControl* GetKeyWaitControl() const { return m_KeyWaitControl; }
    bool IsWaitingForKey() const { return m_KeyWaitControl != nullptr; }
    // The input layer's report of a released key while a key is awaited.
    void OfferKey(int32_t code) { m_KeyWaitCode = code; }

    CUIControl* GetCursor() const { return m_Cursor; }
    int32_t GetDialogCount() const { return m_Dialogs.Count(); }
    CUIControl* GetDialog(int32_t index) const { return m_Dialogs[index]; }
    int32_t GetClassCount() const { return m_Classes.Count(); }
    const char* GetClassName(int32_t index) const { return m_Classes[index].name; }
    int32_t GetClassTypeId(int32_t index) const { return m_Classes[index].typeId; }
    IMenuSound* GetMenuSound(int32_t index) const;
    IMenuSound* GetMenuMusic() const { return m_Music; }
    bool IsMenuMusicStarted() const { return m_MusicStarted != 0; }
    bool IsCursorWanted() const { return m_CursorWanted != 0; }

private:
    struct TClassEntry {
        char* name;
        int32_t typeId;
        TUICreateFn create;
    };

    void CreateMenuSound(int32_t index, const char* file);
    void CreateMenuMusic(const char* file);
    // Destroys and deletes every top-level control and clears the lists.
    void ReleaseControls();
    // Keeps and reports a script's error and releases what it made; returns 1.
    int32_t RefuseScript(const std::string& error);
    // Step 2 of Frame; true when a binding was in progress at the frame's start.
    bool KeyWaitStep();
    // Step 8 of Frame for one open dialog; the first non-zero key result.
    int32_t RouteDialog(CUIControl* dialog, const TUIPoint& point);

    CUtlVector<TClassEntry> m_Classes;
    CUtlVector<CUIControl*> m_Dialogs;
    IMenuSound* m_Sounds[kMenuSoundCount] = {};
    IMenuSound* m_Music = nullptr;
    CUIControl* m_Cursor = nullptr;
    uint8_t m_CursorShown = 0;
    uint8_t m_CursorWanted = 1;
    uint8_t m_MusicStarted = 0;
    uint8_t m_KeyDown[kRoutedKeys] = {};
    uint8_t m_KeyDownLast[kRoutedKeys] = {};
    CUIControl* m_KeyWaitControl = nullptr;
    int32_t m_KeyWaitCode = -1;
    char m_ScriptError[512] = {};
};

extern CUI* g_pUI;
