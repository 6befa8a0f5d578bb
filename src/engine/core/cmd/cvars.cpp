// cvars_init: the game's console variables and commands with their defaults.
#include "core/cmd/cvars.h"

#include "core/cmd/cmdexec.h"
#include "core/cmd/inputactions.h"
#include "core/cmd/cmdmanager.h"
#include "core/console/console.h"
#include "core/host.h"

namespace {

// The statements whose handler does nothing (dev_restorelastpos, dev_worldtest).
void CmdNothing(CCmd*) {}

// Any value other than 0 counts as on, so 0.5 becomes 0, and 0 becomes 1. The variable is looked
// up by name at each call, so a name missing from kCvars makes the toggle do nothing.
void ToggleCvar(const char* name) {
    CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar(name) : nullptr;
    if (var) var->SetFloat(var->GetFloatVal() == 0.0f ? 1.0f : 0.0f);
}

void CmdToggleDrawColData(CCmd*) { ToggleCvar("r_drawcoldata"); }
void CmdToggleFreeFlight(CCmd*) { ToggleCvar("cg_freeflight"); }

// The global is tested at the time of the call, because the command is registered independently of
// the application object and can be bound before that exists. The handlers below do the same with
// the engine and the console.
void CmdQuit(CCmd*) {
    if (g_pApplication) g_pApplication->Quit();
}

// Each run adds one step of 0.1, for example 1.0 to 1.1. The table row does not repeat, so holding
// the key gives a single step per press.
void CmdTimeFaster(CCmd*) {
    if (g_pEngine) g_pEngine->SetTimeScale(g_pEngine->GetTimeScale() + 0.1f);
}

void CmdTimeSlower(CCmd*) {
    if (g_pEngine) g_pEngine->SetTimeScale(g_pEngine->GetTimeScale() - 0.1f);  // never below 0
}

void CmdConToggle(CCmd*) {
    if (g_pConsole) g_pConsole->Toggle();
}

// Adapts CmdGodMode, which takes no argument, to the handler signature of the table, so a bound
// key and the typed statement share one implementation.
void CmdGodModeBind(CCmd*) { CmdGodMode(); }

// One row describes one variable; cvars_init passes its fields on to the CCvar constructor.
struct TCvarDef {
    const char* name;
    // The default is given as text, in the form a configuration file would supply it, so the rows
    // may write it as "1", "1.0" or "-40.0f".
    const char* defaultText;
    // The two limits are handed over together with kCmdClamped, which every variable gets, so a
    // row needs a real range that contains its default.
    float minimum;
    float maximum;
    // Becomes kCmdSaved, which marks the variable for the configuration file written at exit.
    bool saved;
    // Null in every row of the table: a subsystem that wants to hear of changes installs its
    // handler later through InstallHooks.
    TCvarHandler onChange;
};

// The order of the rows is free, because AddCmd sorts by name. The names are what configuration
// files, hooks and ToggleCvar search for, letter case included, so renaming a row silently cuts
// those off: the lookup just returns null. A name should occur only once across this table and
// kCmds, as FindCmd stops at the first match. Rows with the saved mark, such as cg_soundvol or
// r_mode, keep a changed value for the next run; cg_fov, without it, is not written.
const TCvarDef kCvars[] = {
    {"com_developer", "0.0", 0, 1, false, nullptr},
    {"r_playmovies", "1.0", 0, 1, false, nullptr},
    {"r_fullscreen", "0.0", 0, 1, false, nullptr},
    {"r_modemaxfreq", "100.0", 60, 200, false, nullptr},
    {"r_mode", "0.0", 0, 150, true, nullptr},
    {"r_drawfps", "0.0", 0, 1, true, nullptr},
    {"r_debugdraw", "1.0", 0, 1, false, nullptr},
    {"r_texturequality", "0.0", 0, 8, true, nullptr},
    {"r_drawcoldata", "0.0", 0, 1, false, nullptr},
    {"r_shadowmode", "1.0", 0, 2, true, nullptr},
    {"r_bloomfx", "1.0", 0, 1, true, nullptr},
    {"r_damageblur", "1.0", 0, 1, true, nullptr},
    {"r_decal_poolsize", "256.0", 10, 1024, true, nullptr},
    {"r_maxbrasscount", "100.0", 2, 1024, true, nullptr},
    {"r_damage_speed_min", "8", 1, 100, false, nullptr},
    {"r_damage_speed_max", "17", 1, 100, false, nullptr},
    {"r_damage_speed_value", "200", 0, 100000, false, nullptr},
    {"cg_playerspeed", "1.5", 0, 100, false, nullptr},
    {"cg_playerstrafespeed", "1.5", 0, 100, false, nullptr},
    {"cg_playerbackwardspeed", "1.2", 0, 100, false, nullptr},
    {"cg_runmul", "4", 0, 10, false, nullptr},
    {"cg_straferunmul", "2.3", 0, 10, false, nullptr},
    {"cg_backrunmul", "2.3", 0, 10, false, nullptr},
    {"cg_crouchmul", "0.8", 0, 10, false, nullptr},
    {"cg_strafecrouchmul", "1.75", 0, 10, false, nullptr},
    {"cg_backcrouchmul", "1.75", 0, 10, false, nullptr},
    {"cg_playerrollspeed", "3.2", 0, 10, false, nullptr},
    {"cg_playerjumpspeed", "3.0", 0, 10, false, nullptr},
    {"cg_playerjumpresistance", "3.0", 0, 10, false, nullptr},
    {"m_pitch", "0.5", -10, 10, false, nullptr},
    // The mouse speed of the shipped configuration (1; the table of old had
    // 0.1, ten times slower): a run without default.cfg, or with a damaged
    // one set aside, turns as the shipped file does, and so do the demos.
    {"mouse_sensitivity_x", "1", 0, 100, true, nullptr},
    {"mouse_sensitivity_y", "1", 0, 100, true, nullptr},
    {"r_always_run", "0", 0, 1, true, nullptr},
    {"r_inverse_y", "0", 0, 1, true, nullptr},
    {"m_wheelspeed", "1.0", 0.1f, 10, false, nullptr},
    {"cg_keyboardspeed", "10.0", 0.1f, 10, false, nullptr},
    {"cg_camminpitch", "-40.0f", -90, 0, false, nullptr},
    {"cg_cammaxpitch", "45.0f", 0, 90, false, nullptr},
    {"cg_camaccel", "0.25", 0, 100, false, nullptr},
    {"cg_cammaxvelocity", "10", 0, 100, false, nullptr},
    {"cg_camviewdist", "4.0", 1, 20, false, nullptr},
    {"cg_camtargetshiftx", "-0.25", -10, 10, false, nullptr},
    {"cg_camtargetshifty", "1.60", -10, 10, false, nullptr},
    {"cg_camtargetshiftz", "0.2", -10, 10, false, nullptr},
    {"cg_camtargetshiftxcrouch", "-0.25", -10, 10, false, nullptr},
    {"cg_camtargetshiftycrouch", "1.37", -10, 10, false, nullptr},
    {"cg_camtargetshiftzcrouch", "0.2", -10, 10, false, nullptr},
    {"cg_camlerpstrength", "60.0", 0, 100, false, nullptr},
    {"cg_camlerplimit", "1.0", 0, 100, false, nullptr},
    {"cg_ctargetlerpstrength", "60.0", 0, 100, false, nullptr},
    {"cg_ctargetlerplimit", "10.0", 0, 100, false, nullptr},
    {"cg_cammaxy", "1.0", 0, 20, false, nullptr},
    {"cg_camminy", "-1.0", -20, 0, false, nullptr},
    {"cg_camobstaclepassby", "0.2", 0, 20, false, nullptr},
    {"cg_fov", "60", 1, 180, false, nullptr},  // the camera's
    {"cg_freeflight", "0", 0, 1, false, nullptr},
    {"cg_ff_allowroll", "0", 0, 1, false, nullptr},
    {"r_trashminradius", "20.0", 0, 100, false, nullptr},
    {"r_trashmaxradius", "25.0", 0, 100, false, nullptr},
    {"r_drawtrash", "1.0", 0, 1, true, nullptr},
    {"cg_gravity", "9.8", 0, 10, false, nullptr},
    {"cg_resistance", "1", 0, 100, false, nullptr},
    {"cg_playerturnspeed", "1.0", 0, 10, false, nullptr},
    {"cg_headshotmul", "5.0", 0.1f, 100, false, nullptr},
    {"cg_limbshotmul", "0.15", 0, 1, false, nullptr},
    {"cg_damageblurmul", "0.001", 0, 100, false, nullptr},
    {"cg_camaimviewdist", "1.5", 0, 20, false, nullptr},
    {"cg_aimfov", "60.0", 1, 180, false, nullptr},
    {"cg_aimtime", "0.3", 0, 10, false, nullptr},
    {"cg_difficulty", "1", 0, 2, true, nullptr},
    {"cg_soundvol", "1", 0, 1, true, nullptr},
    {"cg_sfxvol", "1", 0, 1, true, nullptr},
    // The shipped configuration's music volume (0.7; the table of old had 0.85).
    {"cg_musicvol", "0.7", 0, 1, true, nullptr},
    {"cg_tracksel", "11", 0, 21, true, nullptr},
    {"cg_player_uppersphere_radius", "0.35", 0, 10, false, nullptr},
    {"cg_player_uppersphere_centerheight", "1.35", 0, 10, false, nullptr},
    {"cg_player_lowersphere_radius", "0.35", 0, 10, false, nullptr},
    {"cg_player_lowersphere_centerheight", "0.50", 0, 10, false, nullptr},
    {"cg_player_prevent_agressive_in_collision_height", "1.4", 0, 10, false, nullptr},
    {"cg_player_prevent_agressive_in_collision_height_crouch", "0.6", 0, 10, false, nullptr},
    {"cg_player_prevent_agressive_in_collision_right", "0.2", 0, 10, false, nullptr},
    {"cg_player_prevent_agressive_in_collision_distance", "1.0", 0, 10, false, nullptr},
};

// Marks a command that needs no number: cvars_init then leaves SetId out. This also means that 0
// cannot be given to a command as a real id through the table.
const int32_t kNoId = 0;

// One row describes one command; the two switches become flag bits, while the id is set separately
// after construction.
struct TCmdDef {
    const char* name;
    // Lets one handler serve several commands, as OnActionCmd does: OnAction finds the action by
    // this number alone.
    int32_t id;
    // Becomes kCmdRepeat, so that the bind pass runs the command in every frame its keys are held.
    // Movement needs this, because its action flags are cleared at the start of each pass.
    bool repeats;
    // Becomes kCmdDeveloper on the entry.
    bool developer;
    // May be null: the command can still be bound from a configuration file, and its owner adds
    // the handler later by name.
    TCmdHandler handler;
};

// An id has meaning only to the handler that reads it, so different owners may use the same
// number: com_togglemenu and com_toggleeditor both carry 1. Giving such a row OnActionCmd would
// make it act as forward, which is the rule for id 1 in OnAction. A row with OnActionCmd needs
// both an id and a matching rule there. Jump repeats although it is a one-shot action, since
// OnAction itself limits it to once per press, whereas use and the weapon commands run only in the
// frame their keys go down.
const TCmdDef kCmds[] = {
    {"r_listmodes", kNoId, false, false, nullptr},  // the program's
    {"god_mode", kNoId, false, false, CmdGodModeBind},
    {"dev_toggledrawcoldata", kNoId, false, false, CmdToggleDrawColData},
    {"quit", kNoId, false, false, CmdQuit},
    {"dev_dumpcamera", kNoId, false, true, nullptr},  // the camera manager's
    {"dev_dumpplayer", kNoId, false, true, nullptr},  // the game's
    {"dev_dumpnpcs", kNoId, false, true, nullptr},    // the game's
    {"dev_dumphud", kNoId, false, true, nullptr},     // the interface's
    {"dev_toggleff", kNoId, false, true, CmdToggleFreeFlight},
    {"forward", kInputForward, true, false, OnActionCmd},
    {"back", kInputBack, true, false, OnActionCmd},
    {"moveright", kInputMoveRight, true, false, OnActionCmd},
    {"moveleft", kInputMoveLeft, true, false, OnActionCmd},
    {"moveup", kInputMoveUp, true, false, nullptr},      // the camera manager's
    {"movedown", kInputMoveDown, true, false, nullptr},  // the camera manager's
    {"turnleft", kInputTurnLeft, true, false, OnActionCmd},
    {"turnright", kInputTurnRight, true, false, OnActionCmd},
    {"lookup", kInputLookUp, true, false, OnActionCmd},
    {"lookdown", kInputLookDown, true, false, OnActionCmd},
    {"bankleft", kInputBankLeft, true, false, nullptr},    // the camera manager's
    {"bankright", kInputBankRight, true, false, nullptr},  // the camera manager's
    {"mod_run", kInputRun, true, false, OnActionCmd},
    {"mod_crouch", kInputCrouch, true, false, OnActionCmd},
    {"alwaysrun", kInputAlwaysRun, false, false, nullptr},  // the camera manager's
    {"viewclose", kInputViewClose, false, false, nullptr},  // the camera manager's
    {"viewfar", kInputViewFar, false, false, nullptr},      // the camera manager's
    {"dev_restorelastpos", kNoId, false, true, CmdNothing},
    {"dev_timefaster", kNoId, false, true, CmdTimeFaster},
    {"dev_timeslower", kNoId, false, true, CmdTimeSlower},
    {"weapon1", kInputWeapon1, false, false, nullptr},  // the game's
    {"weapon2", kInputWeapon2, false, false, OnActionCmd},
    {"weapon3", kInputWeapon3, false, false, OnActionCmd},
    {"action1", kInputAction1, true, false, OnActionCmd},
    {"action2", kInputAction2, true, false, OnActionCmd},
    {"use", kInputUse, false, false, OnActionCmd},
    {"switch_weapon", kInputSwitchWeapon, false, false, OnActionCmd},
    {"reload_weapon", kInputReloadWeapon, false, false, OnActionCmd},
    {"jump", kInputJump, true, false, OnActionCmd},
    {"dev_physgun", kInputPhysgun, false, true, nullptr},   // the camera manager's
    {"ai_nodeedit", kAICmdNodeEdit, false, true, nullptr},  // the AI's (its editor)
    {"ai_placenode", kAICmdPlaceNode, false, true, nullptr},
    {"ai_enable", kAICmdEnable, false, true, nullptr},
    {"dev_spawnentity", kAICmdSpawnEntity, false, true, nullptr},
    {"dev_incangle", kAICmdIncAngle, true, true, nullptr},
    {"dev_decangle", kAICmdDecAngle, true, true, nullptr},
    {"ai_togglelinks", kAICmdToggleLinks, false, true, nullptr},
    {"ai_placehint", kAICmdPlaceHint, false, true, nullptr},
    {"ai_copycursorpos", kAICmdCopyCursorPos, false, true, nullptr},
    {"ai_toggledraw", kAICmdToggleDraw, false, true, nullptr},
    {"ai_toggledrawmode", kAICmdToggleDrawMode, false, true, nullptr},
    {"ai_prevchar", kAICmdPrevChar, false, true, nullptr},
    {"ai_nextchar", kAICmdNextChar, false, true, nullptr},
    {"dev_drawsounds", kSoundCmdDrawSounds, false, false, nullptr},  // the sound system's (its debug view)
    {"dev_nextsound", kSoundCmdNextSound, false, false, nullptr},
    {"dev_prevsound", kSoundCmdPrevSound, false, false, nullptr},
    {"com_togglemenu", 1, false, false, nullptr},  // the interface's
    {"dev_worldtest", 241, false, true, CmdNothing},
    {"screenshot", kNoId, false, false, nullptr},  // the camera's
    {"con_toggle", kNoId, false, false, CmdConToggle},
    {"com_toggleeditor", 1, false, true, nullptr},  // the game editor's
    {"cge_win", 2, false, true, nullptr},
    {"cge_heal", 3, false, true, nullptr},
};

}  // namespace

// Fills the manager from both tables. It has to run before a configuration file is read or an
// owner installs hooks, because both look the names up and skip what they do not find. Run it once
// per manager: AddCmd does not reject a name it already has, so a second call would add every
// entry again. The manager owns the new objects and deletes them in Destroy; a null manager is
// ignored.
void cvars_init(CCmdManager* manager) {
    if (!manager) return;
    for (const TCvarDef& d : kCvars) {
        // Every variable is clamped to its range and only the saved mark varies: cg_soundvol gets
        // kCmdClamped and kCmdSaved, cg_fov only kCmdClamped.
        uint32_t flags = kCmdClamped | (d.saved ? kCmdSaved : 0u);
        manager->AddCmd(new CCvar(d.name, flags, d.defaultText, d.minimum, d.maximum, d.onChange));
    }
    for (const TCmdDef& d : kCmds) {
        // kCmdIsCommand is what IsCommand checks rest on before an entry is cast to CCmd or CCvar,
        // so it must be set for every row here and for none above. As examples, forward adds
        // kCmdRepeat, dev_timefaster adds kCmdDeveloper, and dev_incangle adds both.
        uint32_t flags = kCmdIsCommand | (d.repeats ? kCmdRepeat : 0u) | (d.developer ? kCmdDeveloper : 0u);
        CCmd* cmd = new CCmd(d.name, d.handler, flags);
        manager->AddCmd(cmd);
        // Setting the id after AddCmd is fine, since the manager keeps this same pointer and sorts
        // by name only.
        if (d.id != kNoId) cmd->SetId(d.id);
    }
}
