// ICharacterStatements: the loaded game as the interpreter's character
// statements see it ("god_mode", "npc_movetohint", "reviv", "kill").
//
// The interpreter (cmdexec.h) knows no entity: it reads the statements'
// names and hands them to the implementation the game installs while a game
// runs (the entities install theirs with the game object's entity access).
// Without one, no game is loaded: there is no player and no character has
// any name, so the statements do what they do for an unknown name.
#pragma once
#include <cstdint>

class ICharacterStatements {
public:
    virtual ~ICharacterStatements() = default;

    // The player's health into *health; false when there is no player.
    virtual bool GetPlayerHealth(float* health) = 0;
    // Sets the player's maximum health, then its health, to value (nothing
    // without a player).
    virtual void SetPlayerHealth(float value) = 0;
    // Sends the named character's brain to the hint ("run_to_hint", then the
    // hint). False when no character has the name.
    virtual bool MoveToHint(const char* character, const char* hint) = 0;
    // Brings the named character back into play with 100 health (never above
    // its maximum). False when no character has the name.
    virtual bool Revive(const char* character) = 0;
    // Deals the named character the console's killing damage record. False
    // when no character has the name.
    virtual bool Kill(const char* character) = 0;
};

// The game's implementation while a game runs, else null (not owned).
extern ICharacterStatements* g_pCharacterStatements;
