// The game's side of the console's character statements (the interface is
// core/cmd/charstatements.h): the player's health for "god_mode", and the
// characters found by name (CGame::FindCharacterByName) for
// "npc_movetohint", "reviv" and "kill". Installed with the entity access
// (InstallEntityAccess) while the game object exists.
#pragma once

class ICharacterStatements;

// The implementation the entity access installs (one for the program).
ICharacterStatements* GameCharacterStatements();
