// The game object (see game.h).
#include "core/game/game.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_brain.h"
#include "core/ai/patterns/ai_pattern.h"
#include "core/cmd/cmdexec.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/chardriver.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/cms/gameenv.h"
#include "core/cms/missionscript.h"
#include "core/entities/base.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/game/entityfactory.h"
#include "core/sys/camera/campath.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/camera/cameramodes.h"
#include "core/sys/effects/debris.h"
#include "core/sys/materials/materials.h"
#include "core/sys/mathutil.h"
#include "core/sys/objects/gxteam.h"
#include "core/sys/objects/object3d.h"
#include "core/util/profiler.h"
#include "core/sys/render/render.h"
#include "core/sys/scenegame.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "core/util/ks_assert.h"
#include "physics/physics.h"
#include "sound/sound.h"
#include "ui/hud/uihudfeed.h"
#include "core/host.h"
#include "core/console/console.h"

CGame* g_pGame = nullptr;
CEPlayer* g_pPlayer = nullptr;

namespace {

// Room reserved in the lists at Create.
const int32_t kReserveEntities = 128;
const int32_t kReserveDefs = 32;
const int32_t kReserveQueue = 16;
const int32_t kReservePickups = 16;
const int32_t kReserveCharacters = 16;

// The visual name of the physics-gun definition, kept for re-spawning.
const char* const kPhysgunName = "$physgun";

// The furthest a pickup is ever looked for (its square).
const float kPickupSearchLimitSq = 1000000.0f;

template <typename T>
void Reserve(CUtlVector<T>& list, int32_t n) {
    list.Purge();
    list.Extend(n);
    list.RemoveAll();
}

void CountDefCreated() {
    if (g_pEngine) g_pEngine->Count(EEngineCount::GesiCreated);
}
void CountDefDestroyed() {
    if (g_pEngine) g_pEngine->Count(EEngineCount::GesiDestroyed);
}

}  // namespace

// The crowd renderer's member for a definition (declared with the renderer,
// which cannot read the game's definitions from its layer).
C3dTeamObject* CGxTeam::CreateTeamObject(TEntityDef* def) {
    if (!def) return nullptr;
    const int32_t parts[NUM_PARTS] = {def->crowdHead, def->crowdTorso, def->crowdLegs};
    return CreateTeamObject(parts, def->esi.entity);
}

namespace {

// The 3D object of a spawning entity, or null.
I3dObject* MakeObject(TEntityDef* def) {
    if (def->crowdHead == -1) return g_pWorld ? g_pWorld->CreateObject(&def->esi) : nullptr;
    // A crowd member wears the three parts the definition names.
    if (!g_pWorld || !g_pWorld->m_Team) {
        ReportMessage(
            TempFormat("WARNING: no crowd renderer for crowd member '%s'", def->esi.name ? def->esi.name : "(null)"));
        return nullptr;
    }
    return g_pWorld->m_Team->CreateTeamObject(def);
}

// The game as the camera manager sees it: the player takes a camera
// command before the camera does.
class CCameraGame : public ICameraGame {
public:
    void OnInputAction(int32_t id) override {
        if (g_pPlayer) g_pPlayer->OnInputAction(id);
    }
    void RespawnPhysgun() override {
        if (g_pGame) g_pGame->RespawnPhysgun();
    }
    void SetInputLock(bool locked) override {
        if (g_pPlayer) g_pPlayer->m_InputLock = locked ? 1 : 0;
    }
};
CCameraGame g_CameraGame;

// The "reload" statement: the AI patterns are read again.
void StatementReloadPatterns(const char*, const char*) {
    if (g_pPatternManager) g_pPatternManager->Load();
}

// The game's commands and statement, installed while a game exists.
const TCmdHook kGameCmdHooks[] = {
    {"dev_dumpplayer", CmdDumpPlayer},
    {"dev_dumpnpcs", CmdDumpNpcs},
    {"weapon1", CmdWeapon1},
};
const TStatementHook kGameStatementHooks[] = {{"reload", StatementReloadPatterns}};

const char* MaterialName(const CMaterial* material) { return material->Name() ? material->Name() : "(null)"; }

// The game as the scene sees it (core/sys/scenegame.h): installed as the
// program is loaded; every hook works on the running game, if any.
class CSceneGame : public ISceneGame {
public:
    void ReadLevelEntity(CParser* parser) override {
        TEntityDef* def = ParseEntityDef(parser);
        if (!def) return;
        if (g_pGame) g_pGame->SpawnEntity(def);
        CGame::DeleteEntityDef(def);
    }

    // A "base" entity without a visual (its sounds play from it).
    CEBase* SpawnMaterialEntity() override {
        if (!g_pGame) return nullptr;
        TEntityDef* def = CGame::AllocEntityDef();
        SetDefString(&def->typeName, "base");
        def->typeId = g_pEntityFactory ? g_pEntityFactory->GetTypeId("base") : kEntityTypeNone;
        CEBase* entity = g_pGame->SpawnEntity(def);
        CGame::DeleteEntityDef(def);
        return entity;
    }

    void RemoveMaterialEntity(CEBase* entity) override {
        if (entity && g_pGame) g_pGame->RemoveEntity(entity);
    }

    // A refused block is reported and read over by the definition reader.
    void ReadMaterialEntity(CParser* parser, CMaterial* material) override {
        TEntityDef* def = ParseEntityDef(parser);
        if (!def) return;
        switch (def->groupId) {
            case kMaterialSoundImpact:
            case kMaterialSoundFootstep: {
                // Without its entity (no game object, no world) the material carries no sounds.
                if (!g_pGame || !material->m_Entity) {
                    CGame::DeleteEntityDef(def);
                    return;
                }
                CEBase* sound = g_pGame->SpawnEntity(def);
                if (sound && material->m_Entity && material->m_Entity->GetSoundSlots())
                    material->m_Entity->GetSoundSlots()->Add(sound, sound->GetGroupId());
                if (!sound && SoundSystemRunning())
                    ReportMessage(TempFormat("WARNING: material '%s' couldn't spawn child sound '%s'",
                                             MaterialName(material), def->esi.name ? def->esi.name : "(null)"));
                CGame::DeleteEntityDef(def);
                return;
            }
            case kMaterialEffectSpark: KeepMaterialEffect(material, "FXSpark", def); return;
            case kMaterialEffectBlood: KeepMaterialEffect(material, "FXBlood", def); return;
            case kMaterialEffectPhys: KeepMaterialEffect(material, "FXPSPhys", def); return;
            default: CGame::DeleteEntityDef(def); return;
        }
    }

    void FreeMaterialEffect(void* effect) override {
        auto* def = static_cast<TEntityDef*>(effect);
        if (!def) return;
        def->keep = 0;
        CGame::DeleteEntityDef(def);
    }

    void PlayMaterialSound(CEBase* entity, const float position[3], int32_t slot) override {
        entity->SetPosition(position);
        if (CSoundSlots* slots = entity->GetSoundSlots()) slots->Play(slot);
    }

private:
    // A kept definition survives CGame::DeleteEntityDef until it is freed
    // as the material's effect.
    static void KeepMaterialEffect(CMaterial* material, const char* name, TEntityDef* def) {
        if (material->FindProp(name)) def->keep = 1;
        material->KeepEffect(name, def);
    }
};
// Installed as the program's globals are made and never taken down: the
// material list, a global too, frees its effects through it as it goes.
struct TSceneGameInstaller {
    TSceneGameInstaller() { SetSceneGame(new CSceneGame); }
} g_SceneGameInstaller;

// Destroys and deletes an entity that never joined the game's lists.
void DiscardEntity(CEBase* entity, bool destroy) {
    if (destroy) entity->Destroy();
    delete entity;
}

}  // namespace

CGame::~CGame() {
    if (m_Entities.Count() > 0 || m_EntityDefs.Count() > 0 || m_pPhysgunDef) Destroy();
}

// ---- life cycle ----

int32_t CGame::Create(void*) {
    Reserve(m_Entities, kReserveEntities);
    Reserve(m_EntityDefs, kReserveDefs);
    Reserve(m_RemoveQueue, kReserveQueue);
    Reserve(m_Pickups, kReservePickups);
    Reserve(m_Characters, kReserveCharacters);
    m_bLevelLoaded = 0;
    m_bShotColLoaded = 0;
    m_pPhysgunDef = nullptr;
    InstallEntityAccess();
    delete g_pPatternManager;
    g_pPatternManager = new CPatternManager;
    g_pPatternManager->Load();
    return 0;
}

int32_t CGame::Init() {
    // A table that does not read makes Init answer 1; the materials file's
    // own failures are reported and the rest of the set-up still done.
    const int32_t result = LoadCollisionInfoTables();
    // The program's material list is the game object's while a game runs.
    m_pMaterials = &g_Materials;
    m_pMaterials->Init();
    LoadMaterialsFile("scripts/materials.c", m_pMaterials);
    if (g_pGame == this) {
        InstallCmdHooks(kGameCmdHooks);
        InstallStatementHooks(kGameStatementHooks, 1);
        if (g_pCameraManager) g_pCameraManager->SetGame(&g_CameraGame);
    }
    return result;
}

// One function because the order matters: hooks, level, materials (their entities), entities, then definitions.
int32_t CGame::Destroy() {
    if (g_pGame == this) {
        RemoveCmdHooks(kGameCmdHooks);
        RemoveStatementHooks(kGameStatementHooks, 1);
        if (g_pCameraManager && g_pCameraManager->GetGame() == &g_CameraGame) g_pCameraManager->SetGame(nullptr);
    }
    UnloadLevel();
    // The materials go first: each removes its own entity through RemoveEntity.
    if (m_pMaterials) {
        m_pMaterials->Destroy();
        m_pMaterials = nullptr;
    }
    g_ColInfoHuman.Destroy();
    g_ColInfoDog.Destroy();
    for (int32_t i = 0; i < m_Entities.Count(); ++i) {
        CEBase* entity = m_Entities[i];
        entity->Show(false);
        if (CEBase* parent = entity->GetParent()) parent->DetachChild(entity, &entity->GetHook());
    }
    // Entities first: their removal edits the character, pickup and queue lists.
    while (m_Entities.Count() > 0) RemoveEntity(m_Entities[0]);
    m_Entities.Purge();
    while (m_EntityDefs.Count() > 0) {
        TEntityDef* def = m_EntityDefs[0];
        def->keep = 0;
        DeleteEntityDef(def);
    }
    if (m_pPhysgunDef) {
        m_pPhysgunDef->keep = 0;
        DeleteEntityDef(m_pPhysgunDef);
        m_pPhysgunDef = nullptr;
    }
    m_EntityDefs.Purge();
    m_RemoveQueue.Purge();
    m_Pickups.Purge();
    m_Characters.Purge();
    RemoveEntityAccess();
    delete g_pPatternManager;
    g_pPatternManager = nullptr;
    return 0;
}

int32_t CGame::Frame() {
    if (g_pAI) {
        // Brains think in their NPCs' frames; this keeps the level's AI state.
        CProfileScope scope("g_pAI->Frame();");
        g_pAI->Frame();
    }
    m_InFrame = 1;
    for (m_FrameIndex = 0; m_FrameIndex < m_Entities.Count(); ++m_FrameIndex) m_Entities[m_FrameIndex]->Frame();
    m_InFrame = 0;
    while (m_RemoveQueue.Count() > 0) {
        CEBase* entity = m_RemoveQueue[0];
        m_RemoveQueue.Erase(0);
        RemoveEntity(entity);
    }
    KS_CHECK_STATE(Validate());
    // The player's bars, weapon, pickup and crosshair on the HUD.
    HudFeedFromPlayer(g_pPlayer);
    return 0;
}

// ---- level hooks ----

void CGame::BeginLevelLoad() {
    UnloadLevel();
    m_bShotColLoaded = 0;
    // The level-loading view, when the camera modes define one (a mode left
    // undefined would only be complained about every frame).
    const int32_t loadingType = g_CameraModes[1].type;
    if (!CameraPathPlaying(g_pCameraManager) &&
        (loadingType == kCamFollow || loadingType == kCamMove || loadingType == kCamTrack))
        SelectCameraMode(1);
}

void CGame::EndLevelLoad() {
    if (g_pPhysics) g_pPhysics->InstallWorldCallback();
    // The developer crowd the command line asks for stands in the loaded level.
    if (g_pWorld) g_pWorld->CreateDevCrowd();
    if (g_pPlayer && !CameraPathPlaying(g_pCameraManager)) SelectCameraMode(2);
}

int32_t CGame::LoadVisData(const char* file) {
    if (!g_pWorld || g_pWorld->LoadMap(file) != 0) return 1;
    if (m_pMaterials) m_pMaterials->AttachToTextures();
    return 0;
}

int32_t CGame::LoadColData(const char* file) {
    if (!g_pWorld) return 1;
    // The level's AI: brain definitions and look distances exist before any NPC spawns.
    if (!g_pAI) {
        g_pAI = new CAI_Main;
        g_pAI->Init();
    }
    const int32_t result = g_pWorld->LoadColdet(file);
    // The mission facade lives as long as the level.
    if (result == 0 && !g_pGameEnv) g_pGameEnv = new CGameEnv;
    return result;
}

int32_t CGame::LoadColDataShot(const char* file) {
    m_bShotColLoaded = 1;
    return g_pWorld ? g_pWorld->LoadColdetShot(file) : 1;
}

int32_t CGame::LoadAIData(const char* file) {
    // Without the AI main object (made by col_data) no node network is loaded.
    if (!g_pAI) return 1;
    g_pAI->SetNodeNetworkFile(file);
    return g_pAI->LoadNodeNetwork();
}

int32_t CGame::LoadSkyData(int32_t mode, const char* file, const char* animation, float timeFactor) {
    return g_pRender ? g_pRender->LoadSky(mode, file, animation, timeFactor) : 1;
}

int32_t CGame::AddData(const char* file) { return g_pWorld ? g_pWorld->AddData(file) : 1; }

int32_t CGame::SetFog(float nearDist, float density, const float colour[3]) {
    return g_pRender ? g_pRender->SetFog(nearDist, density, colour) : 1;
}

void CGame::ShowConsole() { ShowConsoleNow(); }

int32_t CGame::UnloadLevel() {
    // A level whose loading failed after its collision world has a facade and an AI too.
    delete g_pGameEnv;
    g_pGameEnv = nullptr;
    if (g_pAI) {
        ReportMessage(AI_RunRecord().Line().c_str());
        g_pAI->Destroy();
        delete g_pAI;
        g_pAI = nullptr;
    }
    if (!m_bLevelLoaded) return 0;
    m_bLevelLoaded = 0;
    return 0;
}

// ---- definitions ----

TEntityDef* CGame::AllocEntityDef() {
    auto* def = new TEntityDef();
    InitEntityDef(def);
    CountDefCreated();
    return def;
}

TEntityDef* CGame::NewEntityDef(int32_t registered) {
    TEntityDef* def = AllocEntityDef();
    if (registered) m_EntityDefs.AddToTail(def);
    return def;
}

void CGame::RegisterEntityDef(TEntityDef* def) {
    if (def && m_EntityDefs.Find(def) < 0) m_EntityDefs.AddToTail(def);
}

void CGame::DeleteEntityDef(TEntityDef* def) {
    if (!def || def->keep) return;
    CountDefDestroyed();
    if (g_pGame) g_pGame->m_EntityDefs.FindAndRemove(def);
    if (g_pGame && g_pGame->m_pPhysgunDef == def) g_pGame->m_pPhysgunDef = nullptr;
    for (int32_t i = 0; i < def->childCount; ++i) {
        DeleteEntityDef(def->children[i]);
        def->children[i] = nullptr;
    }
    def->childCount = 0;
    ReleaseEntityDef(def);
}

void CGame::FreeEntityDef(TEntityDef* def) { DeleteEntityDef(def); }

void CGame::ReadEntityBlock(CParser* parser) {
    TEntityDef* def = ParseEntityDef(parser);
    if (!def) return;
    SpawnEntity(def);
    FreeEntityDef(def);
}

// ---- spawning ----

// The spawn's ten steps stay in one place: each later step relies on what the earlier ones left.
CEBase* CGame::SpawnEntity(TEntityDef* def) {
    if (!def) return nullptr;
    // 1. The physics gun's definition is kept for re-spawning.
    if (def->esi.name && std::strcmp(def->esi.name, kPhysgunName) == 0) {
        if (m_pPhysgunDef && m_pPhysgunDef != def) {
            m_pPhysgunDef->keep = 0;
            DeleteEntityDef(m_pPhysgunDef);
        }
        def->keep = 1;
        m_pPhysgunDef = def;
    }
    // 2. The entity of the class the definition names.
    CEBase* entity = g_pEntityFactory ? g_pEntityFactory->CreateEntity(def->typeName) : nullptr;
    if (!entity) return nullptr;
    def->esi.entity = entity;
    entity->OnCreate();
    // 3. Its 3D object (effect entities have none).
    const int32_t type = entity->GetTypeId();
    def->object = nullptr;
    if (!IsEffectType(type)) {
        if (type == CENPC::kTypeId || type == CEPlayer::kTypeId)
            def->esi.colInfo =
                def->animatrix && std::strcmp(def->animatrix, "dog") == 0 ? &g_ColInfoDog : &g_ColInfoHuman;
        def->object = MakeObject(def);
        if (!def->object) {
            DiscardEntity(entity, false);
            def->esi.entity = nullptr;
            return nullptr;
        }
    }
    // 4. The class takes what it needs.
    if (entity->Init(def) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't init entity '%s' (vis_data=%s)",
                                 def->esi.name ? def->esi.name : "(null)",
                                 def->esi.FileName ? def->esi.FileName : "(null)"));
        // The object is the entity's once Init took it; otherwise it is freed here.
        if (entity->Get3DObject() != def->object && def->object) {
            def->object->Destroy();
            delete def->object;
        }
        def->object = nullptr;
        DiscardEntity(entity, true);
        def->esi.entity = nullptr;
        return nullptr;
    }
    // 5. Placement.
    entity->SetPosition(def->esi.origin, 0);
    entity->SetAngles(def->esi.angles);
    // 6. A sound entity gets its buffer or stream; one that cannot is dropped.
    if (type == CESound::kTypeId) {
        CESound* sound = static_cast<CESound*>(entity);
        if (!g_pSound || g_pSound->CreateSound(&def->sound, sound) != 0) {
            DiscardEntity(entity, true);
            def->esi.entity = nullptr;
            return nullptr;
        }
        if (def->sound.playImm) {
            if (def->sound.stream)
                g_pSound->ResumeStream(sound);
            else
                g_pSound->PlaySound(sound);
        }
    }
    // 7. Listed, then its children. One the lists cannot take (no memory
    // left) would never be framed or freed: it is dropped.
    if (m_Entities.AddToTail(entity) < 0) {
        ReportMessage(TempFormat("ERROR: no memory to list entity '%s': it is dropped",
                                 (def->esi.name ? def->esi.name : "(null)")));
        DiscardEntity(entity, true);
        def->esi.entity = nullptr;
        return nullptr;
    }
    entity->SpawnChildren(def);
    // 8. Characters.
    if (IsCharacterType(type) && m_Characters.AddToTail(entity) < 0)
        ReportMessage(TempFormat("ERROR: no memory to list character '%s': it is left out of the character list",
                                 (def->esi.name ? def->esi.name : "(null)")));
    // An NPC's driver starts facing where the NPC was placed.
    if (type == CENPC::kTypeId)
        if (CCharDriver* driver = static_cast<CENPC*>(entity)->GetCharDriver()) driver->Reset();
    // 9. A top-level item or weapon lies free for pickup.
    if (!def->isNested && (type == CEBaseItem::kTypeId || type == CEBaseWeapon::kTypeId))
        AddPickup(static_cast<CEBaseItem*>(entity));
    // 10. The player.
    KS_CHECK_STATE(Validate());
    if (type == CEPlayer::kTypeId) {
        g_pPlayer = static_cast<CEPlayer*>(entity);
        if (g_pSound) g_pSound->SetListenerSource(g_pPlayer);
        // A developer camera path asked for on the command line keeps the camera.
        if (g_pCameraManager && !CameraPathPlaying(g_pCameraManager)) g_pCameraManager->SetTarget(g_pPlayer);
    }
    return entity;
}

// ---- checks ----

namespace {

// The sorted copy of a list, for lookups.
template <typename T>
std::vector<const void*> SortedCopy(const CUtlVector<T*>& list) {
    std::vector<const void*> sorted;
    sorted.reserve(static_cast<size_t>(list.Count()));
    for (int32_t i = 0; i < list.Count(); ++i) sorted.push_back(list[i]);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Null when the list holds no null and no entry twice, else the fault.
const char* CheckListedOnce(const std::vector<const void*>& sorted, const char* nullFault, const char* twiceFault) {
    if (!sorted.empty() && !sorted.front()) return nullFault;
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ? twiceFault : nullptr;
}

// Null when every entry of the list is among the entities, else the fault.
template <typename T>
const char* CheckAmong(const CUtlVector<T*>& list, const std::vector<const void*>& entities, const char* fault) {
    for (int32_t i = 0; i < list.Count(); ++i)
        if (!std::binary_search(entities.begin(), entities.end(), static_cast<const void*>(list[i]))) return fault;
    return nullptr;
}

}  // namespace

const char* CGame::Validate() const {
    const std::vector<const void*> entities = SortedCopy(m_Entities);
    if (const char* fault = CheckListedOnce(entities, "a null entity is listed", "an entity is listed twice"))
        return fault;
    if (const char* fault =
            CheckListedOnce(SortedCopy(m_Characters), "a null character is listed", "a character is listed twice"))
        return fault;
    if (const char* fault = CheckAmong(m_Characters, entities, "a listed character is not among the entities"))
        return fault;
    if (const char* fault = CheckListedOnce(SortedCopy(m_RemoveQueue), "a null entity is queued for removal",
                                            "an entity is queued for removal twice"))
        return fault;
    if (const char* fault =
            CheckAmong(m_RemoveQueue, entities, "an entity queued for removal is not among the entities"))
        return fault;
    if (const char* fault =
            CheckListedOnce(SortedCopy(m_Pickups), "a null pickup is listed", "a pickup is listed twice"))
        return fault;
    if (const char* fault = CheckAmong(m_Pickups, entities, "a pickup is not among the entities")) return fault;
    return CheckListedOnce(SortedCopy(m_EntityDefs), "a null definition is registered",
                           "a definition is registered twice");
}

// ---- entities ----

void CGame::ForgetEntity(CEBase* entity) {
    AI_ForgetEntity(entity);
    m_Characters.FindAndRemove(entity);
    while (m_RemoveQueue.FindAndRemove(entity)) {}
    for (int32_t i = m_Pickups.Count() - 1; i >= 0; --i)
        if (static_cast<CEBase*>(m_Pickups[i]) == entity) m_Pickups.Erase(i);
    // A weapon aimed at it (its holder's enemy) lets go of it.
    for (int32_t i = 0; i < m_Entities.Count(); ++i) {
        const int32_t type = m_Entities[i]->GetTypeId();
        if (type < CEBaseItem::kTypeId || type > CEBaseMeleeWeapon::kTypeId) continue;
        auto* item = static_cast<CEBaseItem*>(m_Entities[i]);
        if (item->GetTarget() == entity) item->SetTarget(nullptr);
    }
    // The command channel lets go of the character it drives when that
    // character leaves the game; it takes up the next player at its next
    // frame.
    if (g_pCmdChannel && g_pCmdChannel->GetBaseChar() && static_cast<CEBase*>(g_pCmdChannel->GetBaseChar()) == entity)
        g_pCmdChannel->Destroy();
    if (entity == static_cast<CEBase*>(g_pPlayer)) {
        if (g_pSound) g_pSound->SetListenerSource(nullptr);
        if (g_pCameraManager && g_pCameraManager->GetTarget() == static_cast<ICameraTarget*>(g_pPlayer))
            g_pCameraManager->SetTarget(nullptr);
        g_pPlayer = nullptr;
    }
}

void CGame::RemoveEntity(CEBase* entity) {
    const int32_t index = entity ? m_Entities.Find(entity) : -1;
    if (index < 0) {
        ReportMessage("WARNING: CGame::RemoveEntity: entity not in the game");
        return;
    }
    m_Entities.Erase(index);
    // The frame loop goes on with the entity that moved into this place.
    if (m_InFrame && index <= m_FrameIndex) --m_FrameIndex;
    ForgetEntity(entity);
    entity->Destroy();
    delete entity;
    KS_CHECK_STATE(Validate());
}

void CGame::QueueRemoval(CEBase* entity) {
    if (!entity || m_RemoveQueue.Find(entity) >= 0) return;
    KS_ASSERT(m_Entities.Find(entity) >= 0);
    m_RemoveQueue.AddToTail(entity);
}

CEBase* CGame::FindEntityByName(const char* name) const {
    if (!name) return nullptr;
    for (int32_t i = 0; i < m_Entities.Count(); ++i) {
        const char* own = m_Entities[i]->GetName();
        if (own && std::strcmp(own, name) == 0) return m_Entities[i];
    }
    return nullptr;
}

CEBaseCharacter* CGame::FindCharacterByName(const char* name) const {
    if (!name) return nullptr;
    for (int32_t i = 0; i < m_Characters.Count(); ++i) {
        const char* own = m_Characters[i]->GetName();
        if (own && std::strcmp(own, name) == 0) return static_cast<CEBaseCharacter*>(m_Characters[i]);
    }
    return nullptr;
}

void CGame::AddPickup(CEBaseItem* item) {
    if (!item) return;
    item->SetHighlighted(true);
    m_Pickups.AddToTail(item);
    KS_CHECK_STATE(Validate());
}

void CGame::Pickup(CEBaseItem* item) {
    if (!item || !m_Pickups.FindAndRemove(item)) {
        // The system's own text, its wording kept as it is.
        ReportMessage(TempFormat("WARNING: someone has tried to pickup '%s' which not found in the world",
                                 item && item->GetName() ? item->GetName() : "(null)"));
        return;
    }
    item->SetHighlighted(false);
    KS_CHECK_STATE(Validate());
}

CEBaseItem* CGame::FindNearestPickup(CEBase* entity, float radius) const {
    if (!entity) return nullptr;
    float at[3];
    entity->GetPosition(at);
    CEBaseItem* best = nullptr;
    float bestSq = kPickupSearchLimitSq;
    const float radiusSq = radius * radius;
    for (int32_t i = 0; i < m_Pickups.Count(); ++i) {
        CEBaseItem* item = m_Pickups[i];
        if (!item->IsActive()) continue;
        float p[3];
        item->GetPosition(p);
        const float dx = p[0] - at[0], dy = p[1] - at[1], dz = p[2] - at[2];
        const float d = dx * dx + dy * dy + dz * dz;
        if (d <= radiusSq && d < bestSq) {
            bestSq = d;
            best = item;
        }
    }
    return best;
}

void CGame::Reset(int32_t kind) {
    if (kind == 1 || kind == -1) {
        if (g_pTrash) g_pTrash->RefreshDrawFlag();
        if (g_pRender) g_pRender->ReadEffectCvars();
        if (g_pWorld) g_pWorld->UpdatePoolSizes();
    }
    if ((kind == 4 || kind == -1) && g_pCmdChannel) g_pCmdChannel->ReadAlwaysRun();
    if (kind == 2 || kind == -1) {
        if (g_pSound) g_pSound->ReadVolumeCvars();
        if (g_pMissionScript) g_pMissionScript->ReadTrackSelection();
    }
}

void CGame::RespawnPhysgun() {
    if (!m_pPhysgunDef) return;
    CEBase* entity = SpawnEntity(m_pPhysgunDef);
    if (!entity || !g_pCameraManager) return;
    float at[3];
    g_pCameraManager->GetCameraPosition(at);
    entity->SetPosition(at, 0);
}

// A report read by people and tests alike: one function keeps its lines in one order.
void CmdDumpNpcs(CCmd*) {
    if (!g_pGame) return;
    // Every character but the player: health, whether it died, its limp
    // body (parts, joints, the trunk's place, the lowest and highest part),
    // the weapon in its hands and the height of its skeleton as drawn.
    const CUtlVector<CEBase*>& characters = g_pGame->Characters();
    for (int32_t i = 0; i < characters.Count(); ++i) {
        auto* c = static_cast<CEBaseCharacter*>(characters[i]);
        if (!c || c == g_pPlayer) continue;
        float trunk[3] = {0, 0, 0}, low = 0.0f, high = 0.0f;
        c->GetPosition(trunk);
        CRagdoll& ragdoll = c->GetRagdoll();
        const bool limp = c->TestFlags(kBodyRagdoll) && ragdoll.BodyCount() > 0;
        for (int32_t part = 0; limp && part < ragdoll.BodyCount(); ++part) {
            const float* t = ragdoll.GetPartTransform(part);
            if (!t) continue;
            if (part == 0) VecCopy(trunk, t);
            low = part == 0 ? t[1] : std::min(low, t[1]);
            high = part == 0 ? t[1] : std::max(high, t[1]);
        }
        // The body as drawn: the heights of the lowest and highest bone of
        // its posed skeleton (0 0 before it was posed).
        float drawnLow = 0.0f, drawnHigh = 0.0f;
        auto* object = dynamic_cast<C3dObject*>(c->Get3DObject());
        GpHAnimHierarchy* hierarchy = object ? object->Hier() : nullptr;
        float bone[3];
        for (int32_t node = 0; hierarchy && node < hierarchy->numNodes; ++node) {
            if (!object->GetBoneMatrix(hierarchy->pNodeInfo[node].nodeID, bone, nullptr)) break;
            drawnLow = node == 0 ? bone[1] : std::min(drawnLow, bone[1]);
            drawnHigh = node == 0 ? bone[1] : std::max(drawnHigh, bone[1]);
        }
        CEBaseItem* weapon = c->GetCurrentWeapon();
        ReportMessage(
            TempFormat("npc: %s health %.0f dead %d ragdoll %d %d trunk %-.3f %-.3f %-.3f parts %-.3f %-.3f "
                       "weapon %s drawn %-.3f %-.3f",
                       c->GetName() ? c->GetName() : "-", c->GetHealth(), c->IsDead(), limp ? ragdoll.BodyCount() : 0,
                       limp ? ragdoll.JointCount() : 0, trunk[0], trunk[1], trunk[2], low, high,
                       weapon && weapon->GetName() ? weapon->GetName() : "none", drawnLow, drawnHigh));
    }
    // What lies in the world to be picked up.
    const CUtlVector<CEBaseItem*>& pickups = g_pGame->Pickups();
    for (int32_t i = 0; i < pickups.Count(); ++i) {
        float at[3];
        pickups[i]->GetPosition(at);
        ReportMessage(TempFormat("pickup: %s origin %-.3f %-.3f %-.3f",
                                 pickups[i]->GetName() ? pickups[i]->GetName() : "-", at[0], at[1], at[2]));
    }
}

void CmdDumpPlayer(CCmd*) {
    if (!g_pPlayer) {
        ReportMessage("player: none");
        return;
    }
    float position[3], angles[3];
    g_pPlayer->GetPosition(position);
    g_pPlayer->GetAngles(angles);
    ReportMessage(TempFormat("player: origin %-.3f %-.3f %-.3f angles %-.3f %-.3f %-.3f", position[0], position[1],
                             position[2], angles[0], angles[1], angles[2]));
    // What the player has fought: health, the weapon in hand, the mission's statistics.
    CEBaseItem* weapon = g_pPlayer->GetCurrentWeapon();
    const TPlayerStats& stats = g_pPlayer->GetStats();
    ReportMessage(TempFormat("player: health %.0f weapon %s clip %d shots %d hits %d kills %d", g_pPlayer->GetHealth(),
                             weapon && weapon->GetName() ? weapon->GetName() : "none", weapon ? weapon->GetClip() : 0,
                             stats.count0, stats.count2, stats.kills));
}
