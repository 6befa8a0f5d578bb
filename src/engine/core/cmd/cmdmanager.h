// CCmdManager: the registry of console variables, commands and key binds.
//
// All entries live in one list kept sorted by name (byte order), so the
// configuration file lists its variables alphabetically; lookups are linear
// by exact name. Key binds map combinations of up to four keys to a command;
// each bound command has one bind record and further binds add combinations
// to it. Once per frame `Frame` checks every bind against the keyboard: a
// command runs in the frame its keys go down, or in every frame while they
// are held when it carries kCmdRepeat.
//
// The player-action commands do not act themselves: they set one of 18
// action flags for the frame in which they run (`OnAction`). The player's
// command channel and the camera read the flags each frame; the flags of the
// previous frame are kept so that one-shot actions (jump, use, weapon
// changes) fire once per press.
//
// The configuration side (files, the interpreter, the default binds and the
// file written at exit) is in cmdexec.h; the table of every variable and
// command of the game is registered by cvars_init (cvars.h).
#pragma once
#include <cstdint>
#include <string>

#include "core/cmd/cmdbase.h"
#include "core/isubsystem.h"
#include "core/util/utlvector.h"

// The action flags, in their order in the action arrays.
enum EPlayerAction {
    kActForward,
    kActBack,
    kActMoveLeft,
    kActMoveRight,
    kActRun,
    kActCrouch,
    kActAction1,
    kActAction2,
    kActTurnLeft,
    kActTurnRight,
    kActLookUp,
    kActLookDown,
    kActJump,
    kActReloadWeapon,
    kActUse,
    kActWeapon2,
    kActWeapon3,
    kActSwitchWeapon,
    kActionCount
};

// A handler an owner installs on a command of the table (cvars_init).
struct TCmdHook {
    const char* name;
    TCmdHandler handler;
};
// A change handler an owner installs on a variable of the table.
struct TCvarHook {
    const char* name;
    TCvarHandler handler;
};
// What the mission view does with forward (+1) and back (-1) in input mode 2.
typedef void (*TViewStepHandler)(int32_t step);

class CCmdManager : public ISubsystem {
public:
    CCmdManager() = default;
    ~CCmdManager() override;
    CCmdManager(const CCmdManager&) = delete;
    CCmdManager& operator=(const CCmdManager&) = delete;

    // Empty lists, input mode 1. Returns 0.
    int32_t Create(void* param) override;
    int32_t Init() override { return 0; }
    // Deletes every entry and bind record. Returns 0.
    int32_t Destroy() override;
    // The bind pass: fires the commands whose keys are down. Returns 0.
    int32_t Frame() override;

    // Adds an entry (the manager owns it from now on) and keeps the list sorted.
    void AddCmd(CCmdBase* entry);
    // The entry of that exact name, or null.
    CCmdBase* FindCmd(const char* name) const;
    // The variable of that exact name, or null (commands are not found).
    CCvar* FindCvar(const char* name) const;
    // The bind record of the named command, or null.
    CBind* FindBind(const char* commandName) const;
    // Binds four key codes (0 for unused places) to a registered entry;
    // an unknown name does nothing.
    void AddBind(const int32_t keys[4], const char* name);
    // True when one combination of the bind is down (the command then gets
    // the press time of that combination's first key).
    bool IsBindDown(CBind* bind);
    // Sets every variable to its own value again, so each handler runs once.
    void ApplyCvars();
    // Runs the built-in bind text when no bind exists.
    void SetDefaultBinds();
    // Deletes every bind record (the configuration read so far was damaged).
    void RemoveAllBinds();
    // Between these two calls the developer file is read: the binds it adds
    // are marked as the developer's, and the saved variables it changes keep
    // their value from before, which the configuration file gets at exit
    // unless the variable is changed again afterwards.
    void BeginDeveloperSettings();
    void EndDeveloperSettings();
    // The value to write for a saved variable: its own, or the one it had
    // before the developer file changed it while it still holds that file's.
    float GetSavedValue(const CCvar* var) const;
    // Keeps text as the configuration written at exit, whatever the
    // variables and binds hold by then (a replay plays with its recording's
    // settings; the player's stay his). Null while none is held.
    void HoldConfig(const std::string& text) {
        m_HeldConfig = text;
        m_HoldingConfig = true;
    }
    const std::string* GetHeldConfig() const { return m_HoldingConfig ? &m_HeldConfig : nullptr; }
    // Takes away every combination but the developer file's (a bind record
    // left without one goes).
    void RemovePlayerBinds();
    // Writes "default.cfg" (see cmdexec.h). 0 written, 1 failed or no file system.
    int32_t WriteConfig();
    // 1 play, 2 mission view (forward/back step the view level), 3; other
    // values are ignored.
    void SetInputMode(int32_t mode);
    int32_t GetInputMode() const { return m_InputMode; }
    // Sets the action flag of a player-action command (by its id).
    void OnAction(CCmdBase* cmd);

    // The owners' handlers. The table registers every command and variable
    // at start-up, so that configuration files can bind and set them before
    // their owners exist; each owner installs its handlers in its Init and
    // removes them at shutdown. A command without a handler does nothing
    // when its bind fires. Install returns how many names were found (a name
    // the table lacks, or of the other kind, is skipped); Remove takes off
    // only the handlers that are still the ones given.
    int32_t InstallHooks(const TCmdHook* hooks, int32_t count);
    int32_t InstallHooks(const TCvarHook* hooks, int32_t count);
    void RemoveHooks(const TCmdHook* hooks, int32_t count);
    void RemoveHooks(const TCvarHook* hooks, int32_t count);
    // The mission view's handler of forward and back (null: they do nothing
    // in input mode 2).
    void SetViewStepHandler(TViewStepHandler handler) { m_ViewStep = handler; }
    TViewStepHandler GetViewStepHandler() const { return m_ViewStep; }

    // This frame's and the previous frame's action flags.
    int32_t GetAction(int32_t action) const { return m_Actions[action]; }
    int32_t GetPreviousAction(int32_t action) const { return m_PreviousActions[action]; }
    void ClearAction(int32_t action) { m_Actions[action] = 0; }
    const int32_t* GetActions() const { return m_Actions; }

    int32_t GetEntryCount() const { return m_Entries.Count(); }
    CCmdBase* GetEntry(int32_t index) const { return m_Entries[index]; }
    int32_t GetBindCount() const { return m_Binds.Count(); }
    CBind* GetBind(int32_t index) const { return m_Binds[index]; }

private:
    // A saved variable the developer file changed: its value before and after.
    struct TDeveloperValue {
        const CCvar* var;
        float before;
        float developer;
    };
    CUtlVector<CCmdBase*> m_Entries;
    bool m_ReadingDeveloper = false;
    CUtlVector<float> m_ValuesBefore;  // of every entry, while the developer file is read
    CUtlVector<TDeveloperValue> m_DeveloperValues;
    CUtlVector<CBind*> m_Binds;
    std::string m_HeldConfig;
    bool m_HoldingConfig = false;
    int32_t m_InputMode = 1;
    TViewStepHandler m_ViewStep = nullptr;
    int32_t m_Actions[kActionCount] = {};
    int32_t m_PreviousActions[kActionCount] = {};
    // Which action commands ran this frame and the previous one.
    int32_t m_Requests[kActionCount] = {};
    int32_t m_PreviousRequests[kActionCount] = {};
};

// The handler of the player-action commands: g_pCmdManager->OnAction(cmd).
void OnActionCmd(CCmd* cmd);

extern CCmdManager* g_pCmdManager;

// An owner's hooks (TCmdHook or TCvarHook) on g_pCmdManager; nothing while
// there is none.
template <typename THook, int N>
void InstallCmdHooks(const THook (&hooks)[N]) {
    if (g_pCmdManager) g_pCmdManager->InstallHooks(hooks, N);
}
template <typename THook, int N>
void RemoveCmdHooks(const THook (&hooks)[N]) {
    if (g_pCmdManager) g_pCmdManager->RemoveHooks(hooks, N);
}
