// CGameEnv: the mission facade over the engine, the interface and the HUD.
#include "core/cms/gameenv.h"

#include <cstring>

#include "core/cms/missionai.h"
#include "core/sys/collision/coldet.h"
#include "core/parser/parser.h"
#include "core/sys/utils.h"
#include "ui/core/ui.h"
#include "ui/core/uicontrol.h"
#include "ui/hud/uihud.h"
#include "win32/application.h"
#include "win32/engine.h"
#include "win32/filesystem.h"
#include "win32/input.h"

CGameEnv* g_pGameEnv = nullptr;

namespace {

CGameEnv g_ProgramGameEnv;
CGameEnv* g_pGameEnvOverride = nullptr;

// Finds a top-level dialog, shows and opens it, with the pointer shown.
void OpenDialog(int32_t id) {
    if (!g_pUI) return;
    g_pUI->SetCursorVisible(1);
    if (CUIControl* dialog = g_pUI->FindDialog(id)) {
        dialog->Show(1);
        dialog->Open(nullptr);
    }
}

}  // namespace

CGameEnv* GameEnv() {
    if (g_pGameEnvOverride) return g_pGameEnvOverride;
    return g_pGameEnv ? g_pGameEnv : &g_ProgramGameEnv;
}

void SetGameEnvOverride(CGameEnv* env) { g_pGameEnvOverride = env; }

// ---------------------------------------------------------------- map and entities

int32_t CGameEnv::LoadMap(const char* map) {
    if (!g_pEngine || !map) return 1;
    return g_pEngine->StartGame(map) != 0 ? 1 : 0;
}

void CGameEnv::PrecacheEntitys(const char* file) {
    CParser parser;
    if (!file || parser.LoadFromFile(file) != 0) {
        ReportMessage(TempFormat("ERROR loading file '%s'", file ? file : ""));
        return;
    }
    if (g_pApplication) g_pApplication->PumpMessages();
    // The game object that spawns entity blocks is not part of this build:
    // the blocks are read past and nothing is spawned.
    while (const char* token = parser.ReadToken()) {
        if (!parser.TokenIs("entity")) {
            ReportMessage(TempFormat("CGameEnv::PrecacheEntitys: WARNING: got '%s' instead of 'entity'", token));
            return;
        }
        int32_t depth = 0;
        while (const char* t = parser.ReadToken()) {
            if (!strcmp(t, "{")) ++depth;
            if (!strcmp(t, "}") && --depth <= 0) break;
        }
    }
}

CEBase* CGameEnv::FindEntity(const char* name) {
    CEBase* entity = FindEntityByName(name);
    if (entity) SetEntityActive(entity, true);
    return entity;
}

void CGameEnv::PlaceEntity(CEBase*, const float*, const float*) {}
void CGameEnv::RemoveEntity(CEBase*) {}

// ---------------------------------------------------------------- NPC control

void CGameEnv::NpcMoveTo(CEBase* npc, const float position[3]) {
    IMissionAI* ai = MissionAI();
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
    ai->ForceSchedule(npc, 33);
}

void CGameEnv::NpcStopNavigation(CEBase* npc) { MissionAI()->StopNavigation(npc); }

void CGameEnv::NpcEnableAI(CEBase* npc) { MissionAI()->SetEnabled(npc, true); }

void CGameEnv::NpcDisableAI(CEBase* npc) {
    MissionAI()->StopNavigation(npc);
    MissionAI()->SetEnabled(npc, false);
}

void CGameEnv::NpcSetTaunt(CEBase* npc, int32_t sound) { MissionAI()->SetTauntSound(npc, sound); }

void CGameEnv::NpcSetDeadly(CEBase* npc, int32_t on) {
    const int32_t flags = GetScriptFlags(npc);
    SetScriptFlags(npc, on ? (flags | 1) : (flags & ~1));
}

void CGameEnv::NpcSetInvulnerable(CEBase* npc, int32_t on) {
    const int32_t flags = GetScriptFlags(npc);
    const bool was = (flags & 2) != 0;
    SetScriptFlags(npc, on ? (flags | 2) : (flags & ~2));
    // The throttle halves when the flag comes on and comes back when it goes
    // off; switching it on again, or off while off, changes nothing.
    IMissionAI* ai = MissionAI();
    if (!ai->HasBrain(npc) || was == (on != 0)) return;
    const float throttle = ai->GetFireThrottle(npc);
    ai->SetFireThrottle(npc, on ? throttle * 0.5f : throttle * 2.0f);
}

void CGameEnv::NpcDamage(CEBase*, float) {}
void CGameEnv::PlayScriptedAnim(CEBase*, int32_t, int32_t) {}
void CGameEnv::StopScriptedAnim(CEBase*) {}
void CGameEnv::PlaySound(CEBase*, int32_t) {}

// ---------------------------------------------------------------- dialogs

void CGameEnv::ShowVictory() { OpenDialog(kDialogWon); }

void CGameEnv::ShowDefeat() { OpenDialog(kDialogLost); }

void CGameEnv::ShowMissionSelect() {
    if (g_pEngine) g_pEngine->Unload();
    OpenDialog(kDialogMissionSelect);
}

// ---------------------------------------------------------------- entities

CEBase* CGameEnv::FindEntityByName(const char*) { return nullptr; }
CEBase* CGameEnv::FindCharacterByName(const char*) { return nullptr; }
CEBase* CGameEnv::GetPlayer() { return nullptr; }
const char* CGameEnv::GetEntityName(CEBase*) { return nullptr; }
void CGameEnv::SetEntityActive(CEBase*, bool) {}
int32_t CGameEnv::IsCharacterDead(CEBase*) { return 0; }
float CGameEnv::GetHealth(CEBase*) { return 0.0f; }
float CGameEnv::GetMaxHealth(CEBase*) { return 0.0f; }
void CGameEnv::SetHealth(CEBase*, float) {}
void CGameEnv::ShowHealthBar(CEBase*, bool) {}
void CGameEnv::ResetCharacterDriver(CEBase*) {}
int32_t CGameEnv::GetTouchedRegions(CEBase* entity, uint16_t* ids, int32_t capacity) {
    // The level's trigger volumes live in the movement collision world.
    if (!g_pColDet || !entity || capacity <= 0) return 0;
    return g_pColDet->GetTouchedTriggers(entity, ids, capacity);
}
int32_t CGameEnv::GetScriptFlags(CEBase*) { return 0; }
void CGameEnv::SetScriptFlags(CEBase*, int32_t) {}
void CGameEnv::PlayerSelectWeapon(int32_t) {}

// ---------------------------------------------------------------- sound and settings

void CGameEnv::SetSoundVolume(CEBase*, float) {}
void CGameEnv::PlayStream(CEBase*) {}
void CGameEnv::ApplyMusicVolume() {}
void CGameEnv::ResetGame(int32_t) {}

void CGameEnv::PrepareMapLoad() {
    if (g_pFileSystem) g_pFileSystem->ReleaseUnusedCache();
    if (g_pUI) g_pUI->StopMenuMusic();
}

void CGameEnv::PlayMovie(const char* file) {
    if (file) QueueIntroVideo(file);
    PlayIntroVideos();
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
    if (g_pHud) g_pHud->EnableProgressBar(enable ? 1 : 0, minimum, maximum);
}

void CGameEnv::SetProgress(float fraction) {
    if (g_pHud) g_pHud->SetProgress(fraction);
}

void CGameEnv::ShowProgressBar(bool visible) {
    if (g_pHud) g_pHud->ShowProgressBar(visible ? 1 : 0);
}
