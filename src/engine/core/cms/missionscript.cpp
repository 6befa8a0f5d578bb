// The mission runtime: life cycle, loading a mission, the frame, lookups,
// NPC and team records, timers, music and the view level.
#include "core/cms/missionscript.h"

#include <cstring>

#include "core/cmd/cmdexec.h"
#include "core/cmd/cmdmanager.h"
#include "core/cms/cmstrigger.h"
#include "core/cms/gameenv.h"
#include "core/cms/missionai.h"
#include "core/cms/missionlink.h"
#include "core/sys/camera/cameramodes.h"
#include "core/util/utils.h"
#include "ui/core/uilinks.h"
#include "core/host.h"

// Drives a campaign mission from loaded script to running game. Load fills the trigger, NPC, team,
// timer and variable lists and runs one initialising Frame; StartMission prepares the level and
// arms a countdown, and BeginMission sets m_MissionRunning, which deaths, music and some lookups
// wait for. Each later Frame refreshes regions, deaths and music before the triggers read them.
// Script names become list indices, and index 0 of both the NPC and team lists is reserved for the
// player, so loops over script characters start at 1.
CMissionScript* g_pMissionScript = nullptr;
const char* const kCmsPlayerName = "_player";

namespace {

// Initial capacities of the lists.
const int32_t kTriggerReserve = 40;
const int32_t kNpcReserve = 20;
const int32_t kSmallReserve = 10;
const int32_t kTeamMemberReserve = 20;
// Music entities of a level.
const char* const kMusicAmbient = "music.ambient";
const char* const kMusicCombat = "music.combat";
// Music modes (tens digit of cg_tracksel).
const int32_t kMusicAmbientMode = 1;
const int32_t kMusicCombatMode = 2;
// View levels 0..5 use camera modes 7..12.
const int32_t kViewLevels = 6;
const int32_t kViewCameraModeBase = 7;
// The mission with its own view uses input mode 2.
const int32_t kViewMission = kCmsMission09;
// A spawned script NPC's brain notices from this far.
const float kSpawnNearDistance = 15.0f;
// Brain conditions a mission reads.
const int32_t kCondDamaged = 8;
const int32_t kCondStateTimeout = 20;
// The mission starts on the third game frame after its map loaded.
const int32_t kStartFrame = 2;

// Gives an empty list room for n elements.
template <typename T>
void Reserve(CUtlVector<T>& list, int32_t n) {
    // Extend raises the count to claim the memory and RemoveAll brings it back to 0. A list that
    // already holds elements or has the capacity is left alone, so calling this again loses
    // nothing.
    if (list.Count() == 0 && list.Capacity() < n && list.Extend(n) == 0) list.RemoveAll();
}

template <typename T>
void DeleteAll(CUtlVector<T*>& list) {
    for (int32_t i = 0; i < list.Count(); ++i) delete list[i];
    list.RemoveAll();
}

// The name is a separate string from the record, so it is released first, while the record that
// holds its pointer still exists. The two overloads below follow the same order.
void FreeNamed(CUtlVector<CmsTimer*>& list) {
    for (int32_t i = 0; i < list.Count(); ++i) {
        FreeString(list[i]->name);
        delete list[i];
    }
    list.RemoveAll();
}

void FreeNamed(CUtlVector<CmsFloatVar*>& list) {
    for (int32_t i = 0; i < list.Count(); ++i) {
        FreeString(list[i]->name);
        delete list[i];
    }
    list.RemoveAll();
}

void FreeNamed(CUtlVector<CmsNpcVar*>& list) {
    for (int32_t i = 0; i < list.Count(); ++i) {
        FreeString(list[i]->name);
        delete list[i];
    }
    list.RemoveAll();
}

}  // namespace

// ---------------------------------------------------------------- records

CmsNPC::CmsNPC(const char* name) : m_Name(DupString(name ? name : "")) {}

CmsNPC::~CmsNPC() { FreeString(m_Name); }

// Health as a fraction of the maximum: 30 of 120 gives 0.25. An unbound record gives -1 and a dead
// one 0 without asking the game. The negated test also catches a maximum that is not a number, and
// keeps the division away from zero.
float CmsNPC::GetHealth01() const {
    if (!m_Bound) return -1.0f;
    if (m_Dead) return 0.0f;
    CGameEnv* env = GameEnv();
    const float maximum = env->GetMaxHealth(m_Entity);
    if (!(maximum > 0.0f)) return 0.0f;
    return env->GetHealth(m_Entity) / maximum;
}

// The m_Bound test is needed because GetHealth01 answers -1 for an unbound record, which would
// otherwise pass as below full health. Dead characters count as injured.
bool CmsNPC::IsInjured() const { return m_Bound && (m_Dead || GetHealth01() < 1.0f); }

bool CmsNPC::IsDamaged() const {
    IMissionAI* ai = MissionAI();
    return IsActive() && ai->HasBrain(m_Entity) && ai->GetCondition(m_Entity, kCondDamaged) == 1;
}

bool CmsNPC::IsStateTimedOut() const {
    IMissionAI* ai = MissionAI();
    return IsActive() && ai->HasBrain(m_Entity) && ai->GetCondition(m_Entity, kCondStateTimeout) == 1;
}

// Binds the record to the entity of the same name. When the game has none, the record stays as it
// was and nothing is reported. m_Bound is set last, once the entity is active and set up.
void CmsNPC::Spawn() {
    CGameEnv* env = GameEnv();
    CEBase* entity = env->FindEntityByName(m_Name);
    if (!entity) return;
    m_Entity = entity;
    env->SetEntityActive(entity, true);
    env->ShowHealthBar(entity, true);
    MissionAI()->SetNearDistance(entity, kSpawnNearDistance);
    env->ResetCharacterDriver(entity);
    m_Bound = 1;
}

void CmsNPC::SetTeam(CMissionScript* script, int32_t team) {
    if (team == kCmsNoTeam) {
        m_Team = kCmsNoTeam;
        return;
    }
    CmsTeam* t = script ? script->GetTeam(team) : nullptr;
    // An unknown team is reported and the record keeps the team it had.
    if (!t) {
        // The system's own text.
        ReportMessage(TempFormat("ERROR CmsNPC::SetTeam assigning '%s' to wrong team ID '%i'", m_Name, team));
        return;
    }
    // The result is ignored on purpose of the call: AddMember refuses a character already in the
    // list, so assigning the same team twice leaves one entry.
    t->AddMember(this);
    m_Team = team;
}

CmsTeam::CmsTeam(const char* name) : m_Name(DupString(name ? name : "")) { Reserve(m_Members, kTeamMemberReserve); }

// Frees only the name. The members are borrowed pointers to records that the mission script owns
// and deletes itself.
CmsTeam::~CmsTeam() { FreeString(m_Name); }

int32_t CmsTeam::AddMember(CmsNPC* npc) {
    if (!npc || m_Members.Find(npc) >= 0) return -101;
    m_Members.AddToTail(npc);
    return 0;
}

// Looks for one member not marked dead. A team without members therefore counts as wiped, and a
// member that was never spawned keeps its team from being wiped.
bool CmsTeam::IsWiped() const {
    for (int32_t i = 0; i < m_Members.Count(); ++i)
        if (!m_Members[i]->m_Dead) return false;
    return true;
}

// True when at least n members are injured, the dead ones included. With two members hurt and one
// dead, n = 3 holds and n = 4 does not; n = 0 holds for every team.
bool CmsTeam::HasInjured(int32_t n) const {
    int32_t injured = 0;
    for (int32_t i = 0; i < m_Members.Count(); ++i)
        if (m_Members[i]->IsInjured()) ++injured;
    return injured >= n;
}

// ---------------------------------------------------------------- life cycle

CMissionScript::CMissionScript() {
    // The two arrays have no initialiser in the class, so they are filled here to be readable
    // before Create, which sets the same values again.
    for (int32_t& s : m_MissionStates) s = kCmsMissionLocked;
    for (float& f : m_Difficulty) f = 1.0f;
}

CMissionScript::~CMissionScript() { FreeScript(); }

int32_t CMissionScript::Create(void*) {
    Reserve(m_Triggers, kTriggerReserve);
    Reserve(m_Npcs, kNpcReserve);
    Reserve(m_Teams, kSmallReserve);
    Reserve(m_Timers, kSmallReserve);
    Reserve(m_FloatVars, kSmallReserve);
    Reserve(m_NpcVars, kSmallReserve);
    for (CUtlVector<TRegionPair>* list : {&m_RegionsA, &m_RegionsB, &m_Entered, &m_Quit}) Reserve(*list, kSmallReserve);
    for (int32_t& s : m_MissionStates) s = kCmsMissionLocked;
    for (float& f : m_Difficulty) f = 1.0f;
    m_MusicMode = kMusicAmbientMode;
    m_CurrentMission = kCmsNoMission;
    m_ScriptRead = false;
    // Makes record 0 and team 0 exist before any script is read, which BindPlayer relies on when
    // it uses m_Npcs[0] unchecked.
    ResetPlayerRecords();
    return 0;
}

namespace {

// "mission <n or script>": the console's way to start a mission.
void StatementMission(const char* text, const char*) { CmdMission(text); }
const TStatementHook kMissionStatementHooks[] = {{"mission", StatementMission}};

// Forward and back in the mission view step its view level.
void ViewStep(int32_t step) {
    if (!g_pMissionScript) return;
    if (step > 0) g_pMissionScript->ViewLevelUp();
    if (step < 0) g_pMissionScript->ViewLevelDown();
}

}  // namespace

int32_t CMissionScript::Init() {
    // Only the object behind the global pointer installs these handlers, because ViewStep reaches
    // the mission through that pointer. It must therefore be set before Init runs.
    if (g_pMissionScript == this) {
        InstallStatementHooks(kMissionStatementHooks, 1);
        if (g_pCmdManager) g_pCmdManager->SetViewStepHandler(ViewStep);
    }
    UISetCampaign(MissionCampaignLink());
    LoadCampaign();
    ParseDifficultyTable(kDifficultyFile);
    CCvar* track = g_pCmdManager ? g_pCmdManager->FindCvar("cg_tracksel") : nullptr;
    // The cast drops the fraction and the integer division keeps the tens: 10 gives mode 1, 25
    // gives mode 2, and 5 gives mode 0, where IsCombat decides from events. Without the variable
    // the mode from Create stays.
    if (track) m_MusicMode = static_cast<int32_t>(track->GetFloatVal()) / 10;
    return 0;
}

int32_t CMissionScript::Destroy() {
    // The design reports the summary at every shutdown; a run that read no
    // mission script (the launcher left with Exit, a start that failed, the
    // menus alone) has nothing to sum up, and a summary there read as if a
    // mission had been played.
    if (m_ScriptRead)
        ReportMessage(TempFormat("CMS summary: %d trig %d npc %d team %d A %d enter %d quit", m_Triggers.Count(),
                                 m_Npcs.Count(), m_Teams.Count(), m_PeakPairs, m_PeakEntered, m_PeakQuit));
    // Comes after the summary, which reads the list counts that this call brings to 0.
    FreeScript();
    for (CUtlVector<TRegionPair>* list : {&m_RegionsA, &m_RegionsB, &m_Entered, &m_Quit}) list->Purge();
    // The link is withdrawn only while it is still the installed one, so a campaign that someone
    // else has set since stays in place. The view step handler below is treated the same way.
    if (UICampaign() == MissionCampaignLink()) UISetCampaign(nullptr);
    if (g_pMissionScript == this) {
        RemoveStatementHooks(kMissionStatementHooks, 1);
        if (g_pCmdManager && g_pCmdManager->GetViewStepHandler() == ViewStep)
            g_pCmdManager->SetViewStepHandler(nullptr);
    }
    return 0;
}

// Unlike ClearScript, this leaves no player record or team, which is why GetNpc and HealPlayer
// check the count before using index 0. A second call, as from the destructor after Destroy, finds
// empty lists and does nothing.
void CMissionScript::FreeScript() {
    DeleteAll(m_Triggers);
    FreeNamed(m_Timers);
    FreeNamed(m_FloatVars);
    FreeNamed(m_NpcVars);
    DeleteAll(m_Teams);
    DeleteAll(m_Npcs);
}

void CMissionScript::ResetPlayerRecords() {
    DeleteAll(m_Teams);
    DeleteAll(m_Npcs);
    // The team has to be in the list before the player joins it: SetTeam looks up index 0 through
    // GetTeam and would report an error on an empty list. Both lists are emptied first, so the
    // player gets index 0 in each.
    m_Teams.AddToTail(new CmsTeam(kCmsPlayerName));
    CmsNPC* player = new CmsNPC(kCmsPlayerName);
    m_Npcs.AddToTail(player);
    player->SetTeam(this, 0);
}

void CMissionScript::ClearScript() {
    DeleteAll(m_Triggers);
    FreeNamed(m_Timers);
    FreeNamed(m_FloatVars);
    FreeNamed(m_NpcVars);
    ResetPlayerRecords();
    for (CUtlVector<TRegionPair>* list : {&m_RegionsA, &m_RegionsB, &m_Entered, &m_Quit}) list->RemoveAll();
}

// The order of adding is the order in which Frame evaluates and executes the triggers.
void CMissionScript::AddTrigger(const CmsTriggerDef* def) {
    CmsTrigger* trigger = new CmsTrigger;
    trigger->Init(def);
    m_Triggers.AddToTail(trigger);
}

// ---------------------------------------------------------------- mission control

int32_t CMissionScript::Load(const char* path) {
    // Clearing the running flag keeps deaths and music idle during the initialising Frame below. A
    // countdown of -1 means that no start is pending, and m_LoadError is emptied so that an
    // earlier failure cannot decide this result.
    m_MissionRunning = 0;
    m_VictoryRequested = 0;
    m_StartCountdown = -1;
    m_LoadError.clear();
    ClearScript();
    if (ParseMissionScript(path) != 0) {
        // Nothing of a script that failed half-way is kept: no trigger of it runs.
        ReportMessage(TempFormat("EVIL: script '%s' not loaded", path ? path : ""));
        ClearScript();
        m_LoadError = TempFormat("The mission script %s could not be read.", path ? path : "");
        return 1;
    }
    GameEnv()->ResetHud();
    // The flag is up for exactly this one Frame. It also holds back the countdown, so a
    // StartMission reached from a trigger here arms the start without using up a frame of it.
    m_MapInit = 1;
    Frame();
    m_MapInit = 0;
    // A script can parse well and still fail here: a map that does not load leaves its text in
    // m_LoadError during the Frame above.
    return m_LoadError.empty() ? 0 : 1;
}

void CMissionScript::StartMission() {
    g_GameTime = 0.0f;
    m_VictoryRequested = 0;
    CGameEnv* env = GameEnv();
    env->ResetGame(2);
    // During a load the mission is not running yet, so this only stores the mode; the streams
    // start when BeginMission applies it.
    ReadTrackSelection();
    BuildSquads();
    BindPlayer();
    // Starting values for IsCombat, which compares against the previous call. Without them, the
    // dead count and health left from an earlier mission could be taken for a change in this one.
    m_LastDeadCount = 0;
    CEBase* player = env->GetPlayer();
    m_LastPlayerHealth = player ? env->GetHealth(player) : 0.0f;
    m_ViewLevel = 0;
    // Zero arms the start that Frame counts towards; it stays pending until BeginMission or the
    // next Load sets it back to -1.
    m_StartCountdown = 0;
}

void CMissionScript::BuildSquads() {
    IMissionAI* ai = MissionAI();
    if (!ai->HasSquadManager()) return;
    ai->ClearSquads();
    // The squads must exist before members are added to them by team name. Team 0 is skipped, so
    // the player gets no squad.
    for (int32_t t = 1; t < m_Teams.Count(); ++t) ai->AddSquad(m_Teams[t]->m_Name);
    CGameEnv* env = GameEnv();
    for (int32_t i = 1; i < m_Npcs.Count(); ++i) {
        CmsNPC* npc = m_Npcs[i];
        CmsTeam* team = npc->m_Team > 0 ? GetTeam(npc->m_Team) : nullptr;
        if (!team) continue;
        // The character is looked up by name and not through m_Entity, so records that Spawn has
        // not bound yet can join their squad as well.
        if (CEBase* character = env->FindCharacterByName(npc->m_Name)) ai->AddSquadMember(team->m_Name, character);
    }
}

void CMissionScript::BeginMission() {
    // Ends the countdown, so that a start made by the AI is not followed by a second one from
    // Frame.
    m_StartCountdown = -1;
    // Has to come before ApplyMusicMode, which returns at once while the mission is not running.
    m_MissionRunning = 1;
    ApplyMusicMode();
    // Set to zero again because time may have passed since StartMission; the mission's timers are
    // measured on this clock.
    g_GameTime = 0.0f;
    GameEnv()->HideMissionPicture();
}

void CMissionScript::BindPlayer() {
    if (CEBase* player = GameEnv()->GetPlayer()) m_Npcs[0]->Bind(player);
    if (g_pCmdManager) g_pCmdManager->SetInputMode(m_CurrentMission == kViewMission ? 2 : 1);
}

void CMissionScript::RequestVictory() {
    // The mission is completed before the save so that the file holds the new state. The flag set
    // afterwards makes every Frame show the dialog and return early, until Load or StartMission
    // clears it.
    CompleteMission();
    SaveCampaign();
    m_VictoryRequested = 1;
}

int32_t CMissionScript::Frame() {
    if (m_VictoryRequested) {
        GameEnv()->ShowVictory();
        return 0;
    }
    // A level without an AI (no collision world) has no one to start its
    // mission: the runtime does, on the frame the AI would have.
    if (!m_MapInit && !m_MissionRunning && m_StartCountdown >= 0 && !m_AIStartsMission) {
        // With the countdown armed at 0, the first frame makes it 1, the second makes it 2, and
        // the third finds kStartFrame and begins the mission.
        if (m_StartCountdown == kStartFrame)
            BeginMission();
        else
            ++m_StartCountdown;
    }
    // These updates come before the triggers so that conditions see this frame's regions and
    // deaths. Deaths also precede music, because IsCombat counts the records marked dead.
    UpdateRegionEvents();
    RaiseRegionEvents();
    UpdateDeaths();
    UpdateMusic();
    // Triggers are handled in two passes: all conditions are evaluated before any action runs. If
    // trigger 0 changes a variable that trigger 1 tests, trigger 1 sees the new value on the next
    // frame, whatever their order in the script.
    const int32_t n = m_Triggers.Count();
    for (int32_t i = 0; i < n; ++i)
        if (m_Triggers[i]->Evaluate(this)) m_Triggers[i]->m_Fire = 1;
    // An action may load another script, which replaces the list: stop then.
    for (int32_t i = 0; i < n && i < m_Triggers.Count(); ++i) {
        CmsTrigger* trigger = m_Triggers[i];
        if (trigger->m_Fire) trigger->Execute(this, false);
    }
    return 0;
}

void CMissionScript::UpdateDeaths() {
    if (!m_MissionRunning) return;
    CGameEnv* env = GameEnv();
    for (int32_t i = 0; i < m_Npcs.Count(); ++i) {
        CmsNPC* npc = m_Npcs[i];
        // Death is final for a record: once marked it is skipped, so its health bar is hidden just
        // once. Unbound records have no entity to ask about.
        if (!npc->m_Bound || npc->m_Dead) continue;
        npc->m_Dead = env->IsCharacterDead(npc->m_Entity) == 1 ? 1 : 0;
        if (npc->m_Dead) env->ShowHealthBar(npc->m_Entity, false);
    }
}

void CMissionScript::HealPlayer() {
    if (!m_MissionRunning) return;
    CmsNPC* player = m_Npcs.Count() > 0 ? m_Npcs[0] : nullptr;
    if (!player || !player->m_Entity) return;
    CGameEnv* env = GameEnv();
    env->SetHealth(player->m_Entity, env->GetMaxHealth(player->m_Entity) * 1.0f);
}

// ---------------------------------------------------------------- music

namespace {

// Sets the volume of a music entity and, when asked, starts its stream.
void SetMusic(CGameEnv* env, const char* name, float volume, bool start) {
    CEBase* sound = env->FindEntityByName(name);
    // A level without this music entity is not an error; the call simply does nothing.
    if (!sound) return;
    env->SetSoundVolume(sound, volume);
    if (start) env->PlayStream(sound);
}

}  // namespace

void CMissionScript::ApplyMusicMode() {
    if (!m_MissionRunning) return;
    CGameEnv* env = GameEnv();
    // Both streams are started, the unwanted one at volume 0, so that UpdateMusic can later switch
    // between them by volume alone. In mode 0 both begin silent until the next UpdateMusic picks
    // one.
    SetMusic(env, kMusicAmbient, m_MusicMode == kMusicAmbientMode ? 1.0f : 0.0f, true);
    SetMusic(env, kMusicCombat, m_MusicMode == kMusicCombatMode ? 1.0f : 0.0f, true);
    env->ApplyMusicVolume();
}

void CMissionScript::ReadTrackSelection() {
    CCvar* track = g_pCmdManager ? g_pCmdManager->FindCvar("cg_tracksel") : nullptr;
    if (track) m_MusicMode = static_cast<int32_t>(track->GetFloatVal()) / 10;
    ApplyMusicMode();
}

void CMissionScript::MuteMusic() {
    if (!m_MissionRunning) return;
    CGameEnv* env = GameEnv();
    SetMusic(env, kMusicAmbient, 0.0f, true);
    SetMusic(env, kMusicCombat, 0.0f, true);
    env->ApplyMusicVolume();
}

void CMissionScript::UpdateMusic() {
    if (!m_MissionRunning) return;
    CGameEnv* env = GameEnv();
    const bool combat = IsCombat();
    SetMusic(env, kMusicAmbient, combat ? 0.0f : 1.0f, false);
    SetMusic(env, kMusicCombat, combat ? 1.0f : 0.0f, false);
}

// Modes 1 and 2 fix the answer. In any other mode, combat means that an NPC's brain reports
// damage, the player's health fell, or the number of dead rose since the last call.
bool CMissionScript::IsCombat() {
    if (m_MusicMode == kMusicAmbientMode) return false;
    if (m_MusicMode == kMusicCombatMode) return true;
    CGameEnv* env = GameEnv();
    CEBase* player = env->GetPlayer();
    const float health = player ? env->GetHealth(player) : 0.0f;
    bool combat = false;
    int32_t dead = 0;
    for (int32_t i = 1; i < m_Npcs.Count(); ++i) {
        if (m_Npcs[i]->IsDamaged()) combat = true;
        if (m_Npcs[i]->m_Dead) ++dead;
    }
    if (health < m_LastPlayerHealth || dead > m_LastDeadCount) combat = true;
    // Moving the reference values makes each change count once: a drop from 80 to 70 gives combat
    // now, while 70 against 70 on the next call adds nothing. An extra call elsewhere would
    // therefore use up a change before UpdateMusic sees it.
    m_LastPlayerHealth = health;
    m_LastDeadCount = dead;
    return combat;
}

// ---------------------------------------------------------------- view level

void CMissionScript::ViewLevelUp() {
    // A step refused at the top level or during the cool-down changes nothing and does not prolong
    // the wait. From level 4 the step leads to level 5 and camera mode 12, the last one.
    if (m_ViewLevel >= kViewLevels - 1 || !(g_TotalTime > m_NextViewChange)) return;
    ++m_ViewLevel;
    m_NextViewChange = g_TotalTime + g_CameraZoomTimeout;
    SelectCameraMode(kViewCameraModeBase + m_ViewLevel);
}

void CMissionScript::ViewLevelDown() {
    // Shares m_NextViewChange with ViewLevelUp, so a step either way delays the next in both
    // directions. From level 1 this leads to level 0 and camera mode 7.
    if (m_ViewLevel <= 0 || !(g_TotalTime > m_NextViewChange)) return;
    --m_ViewLevel;
    m_NextViewChange = g_TotalTime + g_CameraZoomTimeout;
    SelectCameraMode(kViewCameraModeBase + m_ViewLevel);
}

// ---------------------------------------------------------------- lookups

int32_t CMissionScript::GetNpcIndex(const char* name) const {
    // Turns a name into an operand: 0 for the player, the list index for a record, or
    // kCmsNpcVarBase + i for NPC variable i. Records are searched first, so a record hides a
    // variable of the same name.
    if (!name) return -1;
    if (!strcmp(name, kCmsPlayerName)) return 0;
    for (int32_t i = 1; i < m_Npcs.Count(); ++i)
        if (!strcmp(m_Npcs[i]->m_Name, name)) return i;
    for (int32_t i = 0; i < m_NpcVars.Count(); ++i)
        if (!strcmp(m_NpcVars[i]->name, name)) return kCmsNpcVarBase + i;
    return -1;
}

CmsNPC* CMissionScript::GetNpc(int32_t operand) const {
    if (operand < 0) return nullptr;
    if (operand == 0) return m_Npcs.Count() > 0 ? m_Npcs[0] : nullptr;
    // The reverse of GetNpcIndex. Operands from the base up are variables, so the record list has
    // to stay shorter than kCmsNpcVarBase. A variable's current record is returned as it stands,
    // which can be null.
    if (operand >= kCmsNpcVarBase) {
        const int32_t i = operand - kCmsNpcVarBase;
        return i < m_NpcVars.Count() ? m_NpcVars[i]->npc : nullptr;
    }
    return operand < m_Npcs.Count() ? m_Npcs[operand] : nullptr;
}

int32_t CMissionScript::ResolveNpcIndex(int32_t operand) const {
    // An operand below the base passes through unchanged, negative or past the end of the list
    // included, so the caller still has to check the range.
    if (operand < kCmsNpcVarBase) return operand;
    const int32_t i = operand - kCmsNpcVarBase;
    return i < m_NpcVars.Count() ? m_NpcVars[i]->index : -1;
}

int32_t CMissionScript::GetTeamIndex(const char* name) const {
    if (!name) return kCmsNoTeam;
    if (!strcmp(name, kCmsPlayerName)) return 0;
    for (int32_t i = 1; i < m_Teams.Count(); ++i)
        if (!strcmp(m_Teams[i]->m_Name, name)) return i;
    return kCmsNoTeam;
}

CmsTeam* CMissionScript::GetTeam(int32_t index) const {
    return index >= 0 && index < m_Teams.Count() ? m_Teams[index] : nullptr;
}

int32_t CMissionScript::GetTimerIndex(const char* name) const {
    // The null test sits in the loop condition, so a null name skips the search and gives -1.
    for (int32_t i = 0; name && i < m_Timers.Count(); ++i)
        if (!strcmp(m_Timers[i]->name, name)) return i;
    return -1;
}

int32_t CMissionScript::GetFloatVarIndex(const char* name) const {
    for (int32_t i = 0; name && i < m_FloatVars.Count(); ++i)
        if (!strcmp(m_FloatVars[i]->name, name)) return i;
    return -1;
}

CmsTrigger* CMissionScript::FindTrigger(const char* name) const {
    for (int32_t i = 0; name && i < m_Triggers.Count(); ++i)
        if (m_Triggers[i]->m_Name && !strcmp(m_Triggers[i]->m_Name, name)) return m_Triggers[i];
    return nullptr;
}

CmsFloatVar* CMissionScript::FindFloatVar(const char* name) const {
    // The pointer belongs to the script's list and is valid only until the next ClearScript or
    // FreeScript.
    if (!m_MissionRunning) return nullptr;
    const int32_t i = GetFloatVarIndex(name);
    return i >= 0 ? m_FloatVars[i] : nullptr;
}

CmsNpcVar* CMissionScript::FindNpcVar(const char* name) const {
    if (!m_MissionRunning || !name) return nullptr;
    for (int32_t i = 0; i < m_NpcVars.Count(); ++i)
        if (!strcmp(m_NpcVars[i]->name, name)) return m_NpcVars[i];
    return nullptr;
}

float CMissionScript::GetFloatVar(int32_t index) const {
    // The -1 for a bad index looks the same as a variable that holds -1.
    return index >= 0 && index < m_FloatVars.Count() ? m_FloatVars[index]->value : -1.0f;
}

// ---------------------------------------------------------------- NPCs and teams

float CMissionScript::GetNpcHealth01(int32_t operand) const {
    CmsNPC* npc = GetNpc(operand);
    return npc && npc->IsActive() ? npc->GetHealth01() : -1.0f;
}

float CMissionScript::GetNpcHealth(int32_t operand) const {
    CmsNPC* npc = GetNpc(operand);
    return npc && npc->IsActive() ? GameEnv()->GetHealth(npc->m_Entity) : -1.0f;
}

float CMissionScript::CountNpcsAlive() const {
    int32_t n = 0;
    for (int32_t i = 1; i < m_Npcs.Count(); ++i)
        if (m_Npcs[i]->IsActive()) ++n;
    return static_cast<float>(n);
}

float CMissionScript::CountNpcsDead() const {
    int32_t n = 0;
    for (int32_t i = 1; i < m_Npcs.Count(); ++i)
        if (m_Npcs[i]->m_Dead) ++n;
    return static_cast<float>(n);
}

int32_t CMissionScript::CountNpcsWithPrefix(const char* prefix) const {
    if (!prefix) return 0;
    const size_t length = strlen(prefix);
    int32_t n = 0;
    // Tests only the dead mark, so characters not spawned yet are counted too. The prefix "guard"
    // matches both "guard1" and "guard_west".
    for (int32_t i = 1; i < m_Npcs.Count(); ++i)
        if (!m_Npcs[i]->m_Dead && !strncmp(m_Npcs[i]->m_Name, prefix, length)) ++n;
    return n;
}

void CMissionScript::AssignTeam(int32_t npc, int32_t team) {
    // Record 0 is refused along with indices past the end, which keeps the player in team 0.
    if (npc < 1 || npc >= m_Npcs.Count()) return;
    m_Npcs[npc]->SetTeam(this, team);
}

int32_t CMissionScript::GetNpcTeam(int32_t npc) const {
    if (npc == 0) return 0;
    return npc >= 1 && npc < m_Npcs.Count() ? m_Npcs[npc]->m_Team : -1;
}

void CMissionScript::ClearTeam(int32_t team) {
    for (int32_t i = 1; i < m_Npcs.Count(); ++i)
        if (m_Npcs[i]->m_Team == team) m_Npcs[i]->SetTeam(this, kCmsNoTeam);
}

void CMissionScript::SpawnTeam(int32_t team) {
    for (int32_t i = 1; i < m_Npcs.Count(); ++i)
        if (team == kCmsAny || m_Npcs[i]->m_Team == team) m_Npcs[i]->Spawn();
}

void CMissionScript::StartTimer(int32_t index, float seconds, float spread) {
    if (index < 0 || index >= m_Timers.Count()) return;
    // Stores the end as a moment of game time, not as a remaining duration: a spread result of 5
    // at game time 12 gives 17. Starting a timer that is already running replaces its end.
    m_Timers[index]->endTime = RandomSpread(seconds, spread) + g_GameTime;
}

void CMissionScript::StopTimer(int32_t index, int32_t finish) {
    if (index < 0 || index >= m_Timers.Count()) return;
    // Finishing sets the end to now, so IsTimerElapsed holds at once; otherwise -1 marks the timer
    // as stopped and it never elapses until it is started again.
    m_Timers[index]->endTime = finish ? g_GameTime : -1.0f;
}

bool CMissionScript::IsTimerElapsed(int32_t index) const {
    if (index < 0 || index >= m_Timers.Count()) return false;
    const float end = m_Timers[index]->endTime;
    // The exact comparison works because StopTimer stores this same literal. Once the end is
    // reached, the answer stays true on later frames until the timer is started again or stopped.
    return end != -1.0f && g_GameTime >= end;
}
