// CGameEnv: the narrow door through which mission scripts act on the game.
//
// What it is for. Mission actions load a map, bring precached entities in,
// place, move and order characters, switch their AI on and off, change their
// script flags, hurt them, play their sounds, and open the mission-end and
// mission-selection dialogs. Everything a mission does to or asks of the
// running game goes through this class: the operations of the facade proper
// (LoadMap ... ShowMissionSelect) and the few entity questions the mission
// runtime itself asks every frame (who is called so, is he dead, how healthy
// is he, which trigger regions does he touch).
//
// How data flows. The object has no data of its own: every operation works
// on its arguments and the engine's globals (the engine, the game object,
// the collision detection, the interface, the sound system). Brain orders go
// through the AI's IMissionAI (missionai.h). The game object creates the one
// instance held by g_pGameEnv when a level's collision world loads and
// deletes it at unload; since the first `load_map` of a mission runs while
// no level exists, callers reach the facade through GameEnv(), which answers
// the level's instance or a program-wide one when there is none.
//
// Tests derive from this class to stand in for the game (every operation is
// virtual) and install their object with SetGameEnvOverride.
#pragma once
#include <cstdint>

class CEBase;

class CGameEnv {
public:
    CGameEnv() = default;
    virtual ~CGameEnv() = default;
    CGameEnv(const CGameEnv&) = delete;
    CGameEnv& operator=(const CGameEnv&) = delete;

    // ---- map and entities ----
    // Starts a game on the map. 0 loaded, 1 the map could not be loaded.
    virtual int32_t LoadMap(const char* map);
    // Spawns every entity block of the file inactive (precached), for
    // `spawn_npc`, `spawn_team` and `spawn_entity` to bring in.
    virtual void PrecacheEntitys(const char* file);
    // The entity of that name, activated; null when none.
    virtual CEBase* FindEntity(const char* name);
    // Position and angles (degrees); a character's physics and brain follow.
    virtual void PlaceEntity(CEBase* entity, const float position[3], const float angles[3]);
    // Queued for removal at the end of the game frame.
    virtual void RemoveEntity(CEBase* entity);

    // ---- NPC control ----
    virtual void NpcMoveTo(CEBase* npc, const float position[3]);
    virtual void NpcFollow(CEBase* npc, CEBase* target);
    virtual void NpcAttackMove(CEBase* npc, const float position[3]);
    virtual void NpcStopNavigation(CEBase* npc);
    virtual void NpcEnableAI(CEBase* npc);
    virtual void NpcDisableAI(CEBase* npc);
    virtual void NpcSetTaunt(CEBase* npc, int32_t sound);
    // Script flag 1: the character's shots are deadly.
    virtual void NpcSetDeadly(CEBase* npc, int32_t on);
    // Script flag 2: nothing hurts the character; its fire throttle is half
    // its value from before the first switch-on while the flag is set.
    virtual void NpcSetInvulnerable(CEBase* npc, int32_t on);
    // A hit of that amount from below, at the character's position + 1 m.
    virtual void NpcDamage(CEBase* npc, float amount);
    virtual void PlayScriptedAnim(CEBase* npc, int32_t animation, int32_t parameter);
    virtual void StopScriptedAnim(CEBase* npc);
    // Plays the entity's sound slot.
    virtual void PlaySound(CEBase* entity, int32_t slot);

    // ---- dialogs ----
    virtual void ShowVictory();
    virtual void ShowDefeat();
    // Unloads the game, shows the pointer and the mission-selection screen.
    virtual void ShowMissionSelect();

    // ---- what the mission runtime asks of entities ----
    // The first entity (character) whose name equals the text, or null.
    virtual CEBase* FindEntityByName(const char* name);
    virtual CEBase* FindCharacterByName(const char* name);
    // The player character, or null.
    virtual CEBase* GetPlayer();
    virtual const char* GetEntityName(CEBase* entity);
    virtual void SetEntityActive(CEBase* entity, bool active);
    // 1 when the character is dead (0 for anything that is no character).
    virtual int32_t IsCharacterDead(CEBase* entity);
    virtual float GetHealth(CEBase* entity);
    virtual float GetMaxHealth(CEBase* entity);
    virtual void SetHealth(CEBase* entity, float health);
    virtual void ShowHealthBar(CEBase* character, bool show);
    // The character driver starts afresh and the animation follows it
    // (when a script NPC is spawned).
    virtual void ResetCharacterDriver(CEBase* character);
    // Ids of the trigger regions the entity touches, at most capacity; the number written.
    virtual int32_t GetTouchedRegions(CEBase* entity, uint16_t* ids, int32_t capacity);
    virtual int32_t GetScriptFlags(CEBase* entity);
    virtual void SetScriptFlags(CEBase* entity, int32_t flags);
    virtual void PlayerSelectWeapon(int32_t slot);

    // ---- sound and settings ----
    // The sound entity's volume (0..1).
    virtual void SetSoundVolume(CEBase* sound, float volume);
    // Starts the sound entity's stream, looping.
    virtual void PlayStream(CEBase* sound);
    // Applies the music volume to every stream.
    virtual void ApplyMusicVolume();
    // The game object re-reads settings (2: sound).
    virtual void ResetGame(int32_t kind);
    // Stops the menu music and releases unused cached pack files (before a map loads).
    virtual void PrepareMapLoad();
    // Plays the movie, then clears every key and button state.
    virtual void PlayMovie(const char* file);

    // ---- the HUD ----
    // Shows the picture as the HUD's portrait.
    virtual void SetHudPortrait(const char* texture);
    // Back to the start of a mission.
    virtual void ResetHud();
    // Hides the full mission picture shown while the mission loaded.
    virtual void HideMissionPicture();
    // The progress bar takes values in minimum..maximum and is shown (or neither).
    virtual void EnableProgressBar(bool enable, int32_t minimum, int32_t maximum);
    // Position 0..1 of the progress bar while it takes values.
    virtual void SetProgress(float fraction);
    virtual void ShowProgressBar(bool visible);
};

// The level's instance (null while no level is loaded).
extern CGameEnv* g_pGameEnv;
// The instance to use: a test's override, else g_pGameEnv, else a
// program-wide one (the operations need no instance data).
CGameEnv* GameEnv();
// Installs a stand-in for tests (null removes it); no ownership.
void SetGameEnvOverride(CGameEnv* env);

class CParser;
// The entity blocks of a loaded entity file, each spawned by the game object
// and deactivated at once (CGameEnv::PrecacheEntitys after loading the file).
// A block that does not parse or spawn is reported and passed over; a token
// other than "entity" is reported and ends the reading.
void PrecacheEntityBlocks(CParser* parser);
