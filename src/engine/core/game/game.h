// CGame: the game object, reached through g_pGame.
//
// What it is for. The game object is the one place where entities come into
// being and go away. It owns every live entity (in spawn order), the entity
// definitions registered with it, the list of items lying free in the world
// that can be picked up, the list of characters, the queue of entities
// waiting to be removed, the surface-material list and the two
// collision-info tables. It is also the receiver of the level file's keys:
// the map reader (mapfile.h) hands it each key of the `map` block and each
// `entity` block, and it forwards them to the world, the collision worlds,
// the renderer's sky, the AI and the spawner.
//
// How data flows. The engine creates the game object when a game starts
// (after the player's command channel, before the physics singleton), runs
// Create and Init (collision-info tables and materials), then loads the map:
// BeginLevelLoad, the `map` keys (LoadVisData, LoadColData, ...), the entity
// blocks (SpawnEntity from a definition, then FreeEntityDef), EndLevelLoad.
// Every game frame it runs the AI step, then every entity's Frame in spawn
// order (an entity spawned during the loop is run in the same pass), then
// removes the entities queued for removal. Destroy, at unload, removes every
// entity and definition.
//
// Who owns what. The game object deletes an entity only in RemoveEntity
// (after its Destroy); an entity that must go away while the entity loop
// runs asks for it with QueueRemoval. A removed entity also leaves the
// pickup list, the character list and the removal queue, and so do the
// children its Destroy removes with it. Definitions belong to whoever made
// them: the map reader, the materials reader, mission code make theirs
// unregistered and free each one right after spawning; the game object
// frees the registered ones (m_EntityDefs) and the kept "$physgun"
// definition at Destroy. g_pPlayer is the spawned player (type 4098).
//
// Failures. A spawn that fails leaves no entity behind and returns null; a
// collision-info table that does not read is reported and makes Init answer
// 1, the rest of the set-up still done.
#pragma once
#include <cstdint>

#include "core/isubsystem.h"
#include "core/util/utlvector.h"
#include "core/sys/world/mapfile.h"

class CEBase;
class CEBaseCharacter;
class CEBaseItem;
class CEPlayer;
class CMaterialList;
struct TEntityDef;
struct TColInfo;

class CGame : public ISubsystem, public IMapTarget {
public:
    CGame() = default;
    ~CGame() override;
    CGame(const CGame&) = delete;
    CGame& operator=(const CGame&) = delete;

    // Lists with their reserves, both flags cleared. 0.
    int32_t Create(void* ignored) override;
    // The collision-info tables and the materials. 0, or 1 when a table failed.
    int32_t Init() override;
    // Removes every entity and definition. 0.
    int32_t Destroy() override;
    // AI step, entity frames in spawn order, removal queue. 0.
    int32_t Frame() override;

    // ---- level hooks (IMapTarget) ----
    void BeginLevelLoad() override;
    void EndLevelLoad() override;
    int32_t LoadVisData(const char* file) override;
    int32_t LoadColData(const char* file) override;
    int32_t LoadColDataShot(const char* file) override;
    int32_t LoadAIData(const char* file) override;
    int32_t LoadSkyData(int32_t mode, const char* file, const char* animation, float timeFactor) override;
    int32_t AddData(const char* file) override;
    int32_t SetFog(float nearDist, float density, const float colour[3]) override;
    void SetMapLoaded() override { m_bLevelLoaded = 1; }
    int32_t ShotColDataRequested() const override { return m_bShotColLoaded; }
    void ShowConsole() override;
    // The block's definition is spawned and freed; a refused block has been
    // reported and read over.
    void ReadEntityBlock(CParser* parser) override;
    // ---- spawning ----
    // The entity of a definition (see game.h's essay), or null.
    CEBase* SpawnEntity(TEntityDef* def);
    // Frees a definition after its spawn (DeleteEntityDef).
    void FreeEntityDef(TEntityDef* def);
    // Unloads the level's AI and game environment. 0.
    int32_t UnloadLevel();

    // ---- definitions ----
    // A record with its defaults; listed in m_EntityDefs when registered.
    TEntityDef* NewEntityDef(int32_t registered);
    // Lists a record made elsewhere (a weapon's kept tracer definition) with
    // the registered ones, freed with the game (listed once).
    void RegisterEntityDef(TEntityDef* def);
    // A record with its defaults, counted as created (no game object needed).
    static TEntityDef* AllocEntityDef();
    // Frees a record unless its keep flag is set: counted, taken out of the
    // game object's list, its children (those without keep flag) freed first.
    static void DeleteEntityDef(TEntityDef* def);

    // ---- entities ----
    // Takes the entity out of every list, destroys and deletes it.
    void RemoveEntity(CEBase* entity);
    // Removed at the end of the current or next Frame (listed once).
    void QueueRemoval(CEBase* entity);
    // First entity (character) whose name equals the text exactly, or null.
    CEBase* FindEntityByName(const char* name) const;
    CEBaseCharacter* FindCharacterByName(const char* name) const;
    // Pickups: items lying free in the world.
    void AddPickup(CEBaseItem* item);
    void Pickup(CEBaseItem* item);
    // The nearest active pickup within radius of the entity (ties: the earlier), or null.
    CEBaseItem* FindNearestPickup(CEBase* entity, float radius) const;
    // Re-reads settings after an options change (kinds 1, 2, 4; -1 all).
    void Reset(int32_t kind);
    // Spawns the kept "$physgun" definition again at the camera.
    void RespawnPhysgun();

    // ---- checks ----
    // Walks the lists the game links: every entity listed once; the
    // characters, the removal queue and the pickups each listed once and
    // all among the entities; every registered definition listed once.
    // Null when all holds, otherwise what is broken. Debug and sanitizer
    // builds walk after each change to the lists and stop on a fault.
    const char* Validate() const;

    const CUtlVector<CEBase*>& Entities() const { return m_Entities; }
    const CUtlVector<CEBase*>& Characters() const { return m_Characters; }
    const CUtlVector<CEBaseItem*>& Pickups() const { return m_Pickups; }
    const CUtlVector<CEBase*>& RemoveQueue() const { return m_RemoveQueue; }
    const CUtlVector<TEntityDef*>& EntityDefs() const { return m_EntityDefs; }
    CMaterialList* Materials() const { return m_pMaterials; }
    int32_t IsLevelLoaded() const { return m_bLevelLoaded; }
    TEntityDef* PhysgunDef() const { return m_pPhysgunDef; }

private:
    // Takes an entity out of the lists that refer to it (not m_Entities).
    void ForgetEntity(CEBase* entity);
    int32_t m_bLevelLoaded = 0;
    int32_t m_bShotColLoaded = 0;
    CUtlVector<CEBase*> m_Entities;
    CUtlVector<TEntityDef*> m_EntityDefs;
    CUtlVector<CEBase*> m_RemoveQueue;
    CUtlVector<CEBaseItem*> m_Pickups;
    CMaterialList* m_pMaterials = nullptr;
    CUtlVector<CEBase*> m_Characters;
    TEntityDef* m_pPhysgunDef = nullptr;
    // While Frame runs its entity loop: the index of the entity being run.
    int32_t m_InFrame = 0;
    int32_t m_FrameIndex = 0;
};

extern CGame* g_pGame;
// The player character, or null (cleared by the engine at unload).
extern CEPlayer* g_pPlayer;

class CCmd;
// The console's dev_dumpplayer: reports "player: origin x y z angles yaw pitch roll"
// (or "player: none").
void CmdDumpPlayer(CCmd* cmd);
// dev_dumpnpcs: every NPC (health, death, limp body, weapon) and every pickup lying in the world.
void CmdDumpNpcs(CCmd* cmd);
