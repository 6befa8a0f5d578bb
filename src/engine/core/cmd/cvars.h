// cvars_init: the game's whole vocabulary of console variables and commands.
//
// Registered once during the engine's initialisation, before any
// configuration file is read. Every variable is clamped to its range; the
// saved ones are written to "default.cfg" at exit. Commands run only through
// key binds; the player-action commands carry the ids the command channel
// and the camera expect, and the editor, AI, sound and interface commands the
// sub-command ids their subsystems read.
#pragma once

class CCmdManager;

// Registers every variable and command with manager.
void cvars_init(CCmdManager* manager);
