// CGameEnv: the mission facade over the engine, the interface and the HUD.
#include "core/cms/gameenv.h"

#include <string>

#include <cstring>

#include "core/cmdchan/chardriver.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/cmdchan/damageinfo.h"
#include "core/cms/missionai.h"
#include "core/entities/characters.h"
#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/parser/parser.h"
#include "core/sys/collision/coldet.h"
#include "core/util/utils.h"
#include "editor/gameeditor.h"
#include "sound/sound.h"
#include "ui/core/ui.h"
#include "ui/core/uicontrol.h"
#include "ui/hud/uihud.h"
#include "core/host.h"
#include "core/input/inputbase.h"

// Carries out the orders of mission scripts by turning them into calls on the engine, game,
// interface, sound and HUD globals, or on the AI through MissionAI(). Most operations test the
// global or entity they need first, so an order with no level loaded, or for an entity of the
// wrong type, falls through quietly. The As... helpers make the type test that must come before a
// downcast. Entities precached from a file are spawned inactive, and FindEntity wakes them later
// by name. The class holds no data, so the level's instance and the program-wide one behave alike.
CGameEnv* g_pGameEnv = nullptr;

namespace {

CGameEnv g_ProgramGameEnv;
CGameEnv* g_pGameEnvOverride = nullptr;

// The entity as a physical one (health, damage), or null.
CEPhysical* AsPhysical(CEBase* entity) {
    // A range test, not an equality: ids from kEntityTypePhysical upward are cast to CEPhysical,
    // so the ids of non-physical types must stay below it.
    return entity && entity->GetTypeId() >= kEntityTypePhysical ? static_cast<CEPhysical*>(entity) : nullptr;
}

// The entity as a character (the player or an NPC), or null.
CEBaseCharacter* AsCharacter(CEBase* entity) {
    return entity && IsCharacterType(entity->GetTypeId()) ? static_cast<CEBaseCharacter*>(entity) : nullptr;
}

// The entity as an NPC, or null.
CENPC* AsNpc(CEBase* entity) {
    return entity && entity->GetTypeId() == CENPC::kTypeId ? static_cast<CENPC*>(entity) : nullptr;
}

// The entity as a sound entity, or null.
CESound* AsSound(CEBase* entity) {
    return entity && entity->GetTypeId() == CESound::kTypeId ? static_cast<CESound*>(entity) : nullptr;
}

// Finds a top-level dialog, shows and opens it, with the pointer shown.
void OpenDialog(int32_t id) {
    if (!g_pUI) return;
    // The pointer appears even when no dialog has this id, because it is switched on before the
    // lookup.
    g_pUI->SetCursorVisible(1);
    if (CUIControl* dialog = g_pUI->FindDialog(id)) {
        dialog->Show(1);
        dialog->Open(nullptr);
    }
}

}  // namespace

CGameEnv* GameEnv() {
    // Never returns null, so callers can chain an operation straight onto the result.
    if (g_pGameEnvOverride) return g_pGameEnvOverride;
    return g_pGameEnv ? g_pGameEnv : &g_ProgramGameEnv;
}

void SetGameEnvOverride(CGameEnv* env) { g_pGameEnvOverride = env; }

// ---------------------------------------------------------------- map and entities

int32_t CGameEnv::LoadMap(const char* map) {
    if (!g_pEngine || !map) return 1;
    // Whatever nonzero code the engine returns is folded to 1; a missing engine or a null name
    // counts as a failed load too.
    return g_pEngine->StartGame(map) != 0 ? 1 : 0;
}

void CGameEnv::PrecacheEntitys(const char* file) {
    CParser parser;
    if (!file || parser.LoadFromFile(file) != 0) {
        ReportMessage(TempFormat("ERROR loading file '%s'", file ? file : ""));
        return;
    }
    PrecacheEntityBlocks(&parser);
}

void PrecacheEntityBlocks(CParser* parser) {
    // Messages are pumped here and again after each parsed block, so the application goes on
    // handling them while a long file is spawned.
    if (g_pApplication) g_pApplication->PumpMessages();
    while (parser->ReadToken()) {
        // The file and line of the block go with each warning.
        const std::string where = parser->Where();
        if (!parser->TokenIs("entity")) {
            ReportMessage(TempFormat("CGameEnv::PrecacheEntitys: WARNING: got '%s' instead of 'entity' (%s)",
                                     parser->GetToken(), where.c_str()));
            // Without the expected keyword there is no known block start to resume from, so
            // reading ends; what earlier blocks spawned stays.
            return;
        }
        // Parsing moves the parser on, which is why the position for the warnings was taken before
        // this call.
        TEntityDef* def = ParseEntityDef(parser);
        if (!def) {
            ReportMessage(TempFormat("CGameEnv::PrecacheEntitys: WARNING: couldn't parse entity (%s)", where.c_str()));
            // No definition exists to delete here. The loop reads on from wherever the parser
            // stopped, and if the next token is not "entity" the reading ends there.
            continue;
        }
        // Brought in later by the script: spawned (through the game editor,
        // which keeps its NPCs as placed ones) and put away at once.
        CEBase* entity = g_pGameEditor ? g_pGameEditor->AddPlacedFromDef(def)
                         : g_pGame     ? g_pGame->SpawnEntity(def)
                                       : nullptr;
        // With neither a game editor nor a game the pointer is null, so the block is reported as
        // not spawned.
        if (entity)
            entity->SetActive(false);
        else
            ReportMessage(TempFormat("CGameEnv::PrecacheEntitys: WARNING: couldn't spawn entity '%s'",
                                     def->esi.name ? def->esi.name : ""));
        // Deleted whether or not the spawn worked, and only after the warning above, which still
        // reads the name from it.
        CGame::DeleteEntityDef(def);
        if (g_pApplication) g_pApplication->PumpMessages();
    }
}

CEBase* CGameEnv::FindEntity(const char* name) {
    // Both calls are virtual, so a derived class that replaces the lookup or the activation
    // changes this method too.
    CEBase* entity = FindEntityByName(name);
    if (entity) SetEntityActive(entity, true);
    return entity;
}

void CGameEnv::PlaceEntity(CEBase* entity, const float position[3], const float angles[3]) {
    if (!entity) return;
    // The entity's own transform must be set first: the channel, the driver and the brain below
    // all take theirs from it.
    entity->SetPosition(position, 1);
    entity->SetAngles(angles);
    // A character's physics takes the new transform, its brain the new facing.
    if (CEBaseCharacter* character = AsCharacter(entity)) {
        if (ICmdChannel* channel = character->GetCmdChannel()) {
            channel->SyncFromOwner();
            // An NPC's driver faces where it was turned.
            if (auto* driver = static_cast<CCharDriver*>(channel->GetCharDriver())) {
                float pos[3], rot[9];
                entity->GetTransform(pos, rot);
                // rot holds nine floats, so rot + 6 is its third row, used as the facing
                // direction; for an identity matrix that is (0, 0, 1).
                driver->SetDirection(rot + 6, 0.0f);
            }
        }
        // Outside the channel test, so the brain's facing is reset even for a character that has
        // no command channel.
        MissionAI()->ResetFacing(entity);
    }
}

void CGameEnv::RemoveEntity(CEBase* entity) {
    if (entity && g_pGame) g_pGame->QueueRemoval(entity);
}

// ---------------------------------------------------------------- NPC control

void CGameEnv::NpcMoveTo(CEBase* npc, const float position[3]) {
    IMissionAI* ai = MissionAI();
    // The goal is stored before the schedule is forced, so the schedule starts with the new
    // position and not an earlier one. NpcFollow and NpcAttackMove keep the same order.
    ai->SetGoalPos(npc, position);
    ai->ForceSchedule(npc, 30);
}

void CGameEnv::NpcFollow(CEBase* npc, CEBase* target) {
    IMissionAI* ai = MissionAI();
    ai->SetTarget(npc, target);
    ai->ForceSchedule(npc, 31);
}

void CGameEnv::NpcAttackMove(CEBase* npc, const float position[3]) {
    IMissionAI* ai = MissionAI();
    ai->SetGoalPos(npc, position);
    // Differs from NpcMoveTo only in the schedule number, 33 in place of 30.
    ai->ForceSchedule(npc, 33);
}

void CGameEnv::NpcStopNavigation(CEBase* npc) { MissionAI()->StopNavigation(npc); }

void CGameEnv::NpcEnableAI(CEBase* npc) { MissionAI()->SetEnabled(npc, true); }

void CGameEnv::NpcDisableAI(CEBase* npc) {
    // Navigation is stopped before the brain is switched off. NpcEnableAI gives no movement order
    // of its own, so a script that wants the character to walk on must send one.
    MissionAI()->StopNavigation(npc);
    MissionAI()->SetEnabled(npc, false);
}

void CGameEnv::NpcSetTaunt(CEBase* npc, int32_t sound) { MissionAI()->SetTauntSound(npc, sound); }

void CGameEnv::NpcSetDeadly(CEBase* npc, int32_t on) {
    const int32_t flags = GetScriptFlags(npc);
    // Only bit 1 is touched: flags 2 become 3 when switched on and 2 again when switched off, so
    // the invulnerable flag survives.
    SetScriptFlags(npc, on ? (flags | 1) : (flags & ~1));
}

void CGameEnv::NpcSetInvulnerable(CEBase* npc, int32_t on) {
    const int32_t flags = GetScriptFlags(npc);
    // Read before the flags are written, since afterwards the old setting could no longer be told
    // from the new one.
    const bool was = (flags & 2) != 0;
    SetScriptFlags(npc, on ? (flags | 2) : (flags & ~2));
    // The throttle halves when the flag comes on and comes back when it goes
    // off; switching it on again, or off while off, changes nothing.
    IMissionAI* ai = MissionAI();
    // Comparing with (on != 0) lets any nonzero value count as on. From a throttle of 0.8,
    // switching on gives 0.4, switching on again returns here, and switching off gives 0.8 back.
    // Without a brain the flag still changes but the throttle step is skipped.
    if (!ai->HasBrain(npc) || was == (on != 0)) return;
    const float throttle = ai->GetFireThrottle(npc);
    ai->SetFireThrottle(npc, on ? throttle * 0.5f : throttle * 2.0f);
}

void CGameEnv::NpcDamage(CEBase* npc, float amount) {
    if (!npc) return;
    // A hit from below at the character's middle.
    TDamageInfo info;
    // Must come before the fields are filled in, so that it cannot overwrite them.
    info.Init();
    float at[3];
    npc->GetPosition(at);
    // The second component is height: a character standing at height 2 is hit at height 3.
    at[1] += 1.0f;
    const float up[3] = {0.0f, 1.0f, 0.0f};
    info.SetHitPos(at);
    info.SetNormal(up);
    // The same up vector serves as surface normal and as travel direction, so the hit pushes
    // upward.
    info.SetDirection(up);
    info.damage = amount;
    DeliverDamage(npc, &info);
}

void CGameEnv::PlayScriptedAnim(CEBase* npc, int32_t animation, int32_t parameter) {
    // Asked of the player or of any other entity that is not an NPC, this does nothing.
    if (CENPC* n = AsNpc(npc)) n->PlayScriptedAnim(animation, parameter);
}

void CGameEnv::StopScriptedAnim(CEBase* npc) {
    if (CENPC* n = AsNpc(npc)) n->StopScriptedAnim();
}

void CGameEnv::PlaySound(CEBase* entity, int32_t slot) { PlaySoundSlot(entity, slot); }

// ---------------------------------------------------------------- dialogs

void CGameEnv::ShowVictory() { OpenDialog(kDialogWon); }

void CGameEnv::ShowDefeat() { OpenDialog(kDialogLost); }

void CGameEnv::ShowMissionSelect() {
    // The level goes first, so the selection screen opens with no game behind it.
    if (g_pEngine) g_pEngine->Unload();
    OpenDialog(kDialogMissionSelect);
}

// ---------------------------------------------------------------- entities

CEBase* CGameEnv::FindEntityByName(const char* name) {
    return g_pGame && name ? g_pGame->FindEntityByName(name) : nullptr;
}

CEBase* CGameEnv::FindCharacterByName(const char* name) {
    return g_pGame && name ? g_pGame->FindCharacterByName(name) : nullptr;
}

CEBase* CGameEnv::GetPlayer() { return g_pPlayer; }

const char* CGameEnv::GetEntityName(CEBase* entity) { return entity ? entity->GetName() : nullptr; }

void CGameEnv::SetEntityActive(CEBase* entity, bool active) {
    if (entity) entity->SetActive(active);
}

int32_t CGameEnv::IsCharacterDead(CEBase* entity) {
    CEBaseCharacter* character = AsCharacter(entity);
    return character ? character->IsDead() : 0;
}

float CGameEnv::GetHealth(CEBase* entity) {
    CEPhysical* physical = AsPhysical(entity);
    // 0 also stands for an entity without health, or none at all, so a caller cannot take 0 alone
    // as proof of death.
    return physical ? physical->GetHealth() : 0.0f;
}

float CGameEnv::GetMaxHealth(CEBase* entity) {
    CEPhysical* physical = AsPhysical(entity);
    return physical ? physical->GetMaxHealth() : 0.0f;
}

void CGameEnv::SetHealth(CEBase* entity, float health) {
    if (CEPhysical* physical = AsPhysical(entity)) physical->SetHealth(health);
}

void CGameEnv::ShowHealthBar(CEBase* entity, bool show) {
    if (CEBaseCharacter* character = AsCharacter(entity)) character->ShowHealthBar(show);
}

void CGameEnv::ResetCharacterDriver(CEBase* character) {
    // Only NPCs have a driver; the player's channel has none.
    CENPC* npc = AsNpc(character);
    CCharDriver* driver = npc ? npc->GetCharDriver() : nullptr;
    if (!driver) return;
    // The reset comes first so that the animation is updated from the fresh state.
    driver->Reset();
    driver->UpdateAnimation();
}

int32_t CGameEnv::GetTouchedRegions(CEBase* entity, uint16_t* ids, int32_t capacity) {
    // The level's trigger volumes live in the movement collision world.
    if (!g_pColDet || !entity || capacity <= 0) return 0;
    return g_pColDet->GetTouchedTriggers(entity, ids, capacity);
}
// A null entity reads as having no flags, which lets NpcSetDeadly and NpcSetInvulnerable go
// without a null test of their own.
int32_t CGameEnv::GetScriptFlags(CEBase* entity) { return entity ? entity->m_ScriptFlags : 0; }

void CGameEnv::SetScriptFlags(CEBase* entity, int32_t flags) {
    if (entity) entity->m_ScriptFlags = flags;
}

void CGameEnv::PlayerSelectWeapon(int32_t slot) {
    if (g_pPlayer) g_pPlayer->SelectWeapon(slot);
}

// ---------------------------------------------------------------- sound and settings

void CGameEnv::SetSoundVolume(CEBase* sound, float volume) {
    if (CESound* s = AsSound(sound)) s->SetVolume(volume);
}

void CGameEnv::PlayStream(CEBase* sound) {
    CESound* s = AsSound(sound);
    if (s && g_pSound) g_pSound->PlayMusic(s);
}

void CGameEnv::ApplyMusicVolume() {
    if (g_pSound) g_pSound->ApplyMusicVolume();
}
void CGameEnv::ResetGame(int32_t kind) {
    if (g_pGame) g_pGame->Reset(kind);
}

void CGameEnv::PrepareMapLoad() {
    if (g_pFileSystem) g_pFileSystem->ReleaseUnusedCache();
    if (g_pUI) g_pUI->StopMenuMusic();
}

void CGameEnv::PlayMovie(const char* file) {
    // A null name only skips the queueing; videos already queued are still played by the next
    // call.
    if (file) QueueIntroVideo(file);
    PlayIntroVideos();
    // Done after playback, so keys pressed during the movie do not carry over into the game.
    if (g_pInput) g_pInput->ClearAll();
}

// ---------------------------------------------------------------- the HUD

void CGameEnv::SetHudPortrait(const char* texture) {
    if (g_pHud) g_pHud->SetPortraitImage(texture);
}

void CGameEnv::ResetHud() {
    if (g_pHud) g_pHud->ResetForMission();
}

void CGameEnv::HideMissionPicture() {
    if (g_pHud) g_pHud->SetPortrait(0, nullptr);
}

void CGameEnv::EnableProgressBar(bool enable, int32_t minimum, int32_t maximum) {
    // The limits are passed on even when the bar is being disabled.
    if (g_pHud) g_pHud->EnableProgressBar(enable ? 1 : 0, minimum, maximum);
}

void CGameEnv::SetProgress(float fraction) {
    // No clamping is done here, so callers should keep the fraction within 0..1.
    if (g_pHud) g_pHud->SetProgress(fraction);
}

void CGameEnv::ShowProgressBar(bool visible) {
    if (g_pHud) g_pHud->ShowProgressBar(visible ? 1 : 0);
}
