// cvars_init: the game's whole vocabulary of console variables and commands.
//
// Registered once during the engine's initialisation, before any
// configuration file is read. Every variable is clamped to its range; the
// saved ones are written to "default.cfg" at exit. Commands run only through
// key binds; the player-action commands carry the ids the command channel
// and the camera expect, and the editor, AI, sound and interface commands the
// sub-command ids their subsystems read.
//
// The table is data: names, ids, flags, defaults and ranges, with the
// handlers of the command layer itself (the player actions, the variable
// toggles, quit, the time scale, the console). The handlers of every other
// command, and cg_fov's change handler, belong to their owners, which
// install them in their Init and remove them at shutdown
// (CCmdManager::InstallHooks): the camera and the camera manager, the game,
// the AI, the sound system, the interface, the game editor and the program.
// Before that, and without the owner, such a command does nothing.
// (The design registers every handler here with its entry; kept here, they
// made the command layer include every part above it. The names, ids,
// flags and defaults, and so what configuration files may bind and set,
// are as the design gives them; the one difference a player can see is
// that dev_dumpplayer says nothing at all while no game is loaded, where it
// said "player: none".)
#pragma once

class CCmdManager;

// Registers every variable and command with manager.
void cvars_init(CCmdManager* manager);
