// CMissionScript: the mission runtime, reached through g_pMissionScript.
//
// What it is for. One object for the whole run of the program runs the
// campaign's missions. It loads a mission script (".cms", cmsparser.cpp),
// keeps the script's triggers, NPC records, teams, timers and variables,
// follows which script characters stand in which trigger regions
// (cmsregions.cpp), and once per game frame evaluates every trigger and runs
// the actions of those whose conditions hold (cmstrigger.cpp). It also owns
// the campaign progress and the difficulty table (campaign.cpp), switches the
// mission music between its ambient and combat streams, and keeps the view
// level of the stepped mission camera.
//
// How a mission is played. The menu calls Load with the mission's script.
// Load parses it and runs one Frame with the map-initialisation flag set, so
// that the triggers whose condition is `map_init` (and whose flags let them
// run before the mission) set the mission number and load the map and its
// entity file (`load_map`), which ends with StartMission. The mission then
// starts running three game frames later: the level's AI does that
// (BeginMission); on a level without one the runtime does it itself. From then on every
// Frame tracks regions, deaths and music and evaluates the triggers; a
// `victory` completes the mission in the campaign, saves "campaign.sav" and
// opens the mission-won dialog; a `defeat` opens the mission-lost dialog.
//
// Who owns what. The object owns its triggers, records, lists and texts; a
// script's contents live from one Load to the next. NPC records point at the
// game's entities without owning them; the game is reached only through
// CGameEnv (gameenv.h) and the AI through IMissionAI (missionai.h).
//
// Failures are reported and never stop the game: names that match nothing
// become -1, -2 or none and whatever receives them does nothing. A script
// that does not parse is reported and Load answers 1, leaving no mission.
#pragma once
#include <cstdint>
#include <string>

#include "core/cms/cmsrecords.h"
#include "core/isubsystem.h"
#include "core/util/utlvector.h"

class CParser;
class CmsTrigger;

// The game editor's lists an `npc` block names, and where the team names go.
class IMissionNpcCatalog {
public:
    virtual ~IMissionNpcCatalog() = default;
    // Index in the list, -1 when absent.
    virtual int32_t FindBrain(const char* name) = 0;
    virtual int32_t FindWeapon(const char* name) = 0;
    virtual int32_t FindAppearance(const char* name) = 0;
    // A team the script declares (shown by the editor's NPC dialog).
    virtual void AddTeamName(const char* name) = 0;
};

const int32_t kCampaignMissions = 10;
// Mission states of the campaign.
enum ECmsMissionState : int32_t { kCmsMissionLocked = 1, kCmsMissionAvailable = 2, kCmsMissionDone = 3 };
// Difficulty table: 5 kinds x 10 missions x 3 levels.
const int32_t kDifficultyKinds = 5;
const int32_t kDifficultyLevels = 3;
const int32_t kDifficultyFactors = kDifficultyKinds * kCampaignMissions * kDifficultyLevels;
// The mission index while no mission is played.
const int32_t kCmsNoMission = -2;
// Mission indices (GetCurrentMission, set by a script's set_currentmission):
// the campaign's order from 0, so mission n (its state GetMissionState(n))
// has index n - 1. Gameplay keeps a few rules for some of them.
enum ECmsMission : int32_t {
    kCmsMission01 = 0,
    kCmsMission02 = 1,
    kCmsMission03 = 2,
    kCmsMission04 = 3,
    kCmsMission05 = 4,
    kCmsMission06 = 5,
    kCmsMission07 = 6,
    kCmsMission08 = 7,
    kCmsMission09 = 8,
    kCmsMission10 = 9,
};
// The campaign file, the file a save is written to first, and the name a
// refused campaign file is kept under.
extern const char* const kCampaignFile;
extern const char* const kCampaignTempFile;
extern const char* const kCampaignBadFile;
// The difficulty table's file.
extern const char* const kDifficultyFile;

class CMissionScript : public ISubsystem {
public:
    CMissionScript();
    ~CMissionScript() override;
    CMissionScript(const CMissionScript&) = delete;
    CMissionScript& operator=(const CMissionScript&) = delete;

    // ---- life cycle ----
    // Lists and defaults (every mission locked, every factor 1). 0.
    int32_t Create(void* ignored) override;
    // The campaign file, the difficulty table and the music mode. 0.
    int32_t Init() override;
    // Reports the summary line and frees everything. 0.
    int32_t Destroy() override;
    // One game frame of the mission. 0.
    int32_t Frame() override;

    // ---- mission control ----
    // Loads a script and runs its map initialisation. 0, or 1 when the
    // script did not parse or its map did not load (reported; no mission).
    int32_t Load(const char* path);
    // After `load_map`: game time 0, settings re-read, squads, the player bound.
    void StartMission();
    // The mission starts running: music on, game time 0, portrait hidden.
    // Called by the AI three frames after its level loaded.
    void BeginMission();
    // Switches off the runtime's own start of the mission (the AI's does it).
    void SetAIStartsMission(bool on) { m_AIStartsMission = on; }
    void ApplyMusicMode();
    void ReadTrackSelection();
    void MuteMusic();
    void UpdateMusic();
    bool IsCombat();
    // One view level up or down, at most once per cool-down (seconds of
    // g_TotalTime, "sra_zoomtimeout" of the camera-modes file, 1.5 without it).
    void ViewLevelUp();
    void ViewLevelDown();
    void HealPlayer();
    // The editor's win command: complete, save, and keep the won dialog open.
    void RequestVictory();

    // ---- campaign and difficulty (campaign.cpp) ----
    // 1 locked, 2 available, 3 done (1 outside 1..10; 2 for every mission once the campaign is complete).
    int32_t GetMissionState(int32_t mission) const;
    void ResetCampaign();
    void CompleteMission();
    // 0 written; 1 when the file could not be written (the old one stays).
    int32_t SaveCampaign();
    void LoadCampaign();
    const char* FormatPlayTime() const;
    // Reads the 150 factors; 0, or 1 when the file could not be opened.
    int32_t ParseDifficultyTable(const char* file);
    float GetDifficultyFactor0(int32_t level) const { return GetDifficultyFactor(0, level); }
    float GetDifficultyFactor1(int32_t level) const { return GetDifficultyFactor(1, level); }
    float GetDifficultyFactor2(int32_t level) const { return GetDifficultyFactor(2, level); }
    float GetDifficultyFactor3(int32_t level) const { return GetDifficultyFactor(3, level); }
    float GetDifficultyFactor4(int32_t level) const { return GetDifficultyFactor(4, level); }
    // factor(kind, current mission, level); 0 for kind 0 and 1 for the others
    // outside levels 0..2 or without a current mission.
    float GetDifficultyFactor(int32_t kind, int32_t level) const;
    // The same at the level of cg_difficulty.
    float GetDifficultyFactorNow(int32_t kind) const;
    // Whether an NPC of that name takes the difficulty factors of kinds 1 to 3
    // when it is initialised: every NPC, except in the ninth mission, where
    // only those whose name begins with "o" do.
    bool ScalesNpc(const char* name) const;
    // The campaign value V of the current states (campaign.sav's number).
    uint32_t CampaignValue() const;
    // Why a campaign value is none the game saves (bits the format leaves 0
    // set, or counts that do not match its missions); null when it is one.
    static const char* CampaignValueFault(uint32_t v);

    // ---- lookups (names compare with letter case) ----
    int32_t GetNpcIndex(const char* name) const;
    CmsNPC* GetNpc(int32_t operand) const;
    int32_t ResolveNpcIndex(int32_t operand) const;
    int32_t GetTeamIndex(const char* name) const;
    CmsTeam* GetTeam(int32_t index) const;
    int32_t GetTimerIndex(const char* name) const;
    int32_t GetFloatVarIndex(const char* name) const;
    CmsTrigger* FindTrigger(const char* name) const;
    // None while the mission is not running.
    CmsFloatVar* FindFloatVar(const char* name) const;
    CmsNpcVar* FindNpcVar(const char* name) const;
    // -1 for an index out of range.
    float GetFloatVar(int32_t index) const;

    // ---- NPC and team operations ----
    float GetNpcHealth01(int32_t operand) const;
    float GetNpcHealth(int32_t operand) const;
    float CountNpcsAlive() const;
    float CountNpcsDead() const;
    int32_t CountNpcsWithPrefix(const char* prefix) const;
    void AssignTeam(int32_t npc, int32_t team);
    int32_t GetNpcTeam(int32_t npc) const;
    void ClearTeam(int32_t team);
    void SpawnTeam(int32_t team);
    void StartTimer(int32_t index, float seconds, float spread);
    void StopTimer(int32_t index, int32_t finish);
    bool IsTimerElapsed(int32_t index) const;
    void BindPlayer();
    void UpdateDeaths();
    // One squad per script team, with the team's characters (when the AI has squads).
    void BuildSquads();

    // ---- regions (cmsregions.cpp) ----
    void UpdateRegionEvents();
    void RaiseRegionEvents();
    bool IsNpcInRegion(int32_t npc, int32_t region) const;
    bool IsRegionOccupied(int32_t region) const;
    bool HasEntered(int32_t npc, int32_t region) const;
    bool HasQuit(int32_t npc, int32_t region) const;
    int32_t FindNpcInRegion(int32_t team, int32_t region, bool alive) const;
    // The entities of the NPCs a group action applies to: bound, not dead,
    // of the team and in the region (kCmsAny: every one), never the player's
    // record nor skip.
    void SelectGroup(int32_t team, int32_t region, const CmsNPC* skip, CUtlVector<CEBase*>* out) const;

    // ---- the script (cmsparser.cpp) ----
    // Parses a script into the lists. 0, or 1 when it cannot be opened or a
    // block that declares records fails.
    int32_t ParseMissionScript(const char* path);
    // The same from a parser already loaded (tests and the fuzz target).
    int32_t ParseMissionText(CParser* parser, const char* path);
    void AddTrigger(const CmsTriggerDef* def);
    // Empties the script: triggers, timers, variables, teams and records
    // (team 0 and record 0 "_player" made again) and the region lists.
    void ClearScript();
    // The catalog an `npc` block is checked against (null: the default, which knows nothing).
    static void SetNpcCatalog(IMissionNpcCatalog* catalog);
    static IMissionNpcCatalog* NpcCatalog();

    // ---- state ----
    bool IsMissionRunning() const { return m_MissionRunning != 0; }
    void SetMissionRunning(bool on) { m_MissionRunning = on ? 1 : 0; }
    bool IsMapInit() const { return m_MapInit != 0; }
    int32_t GetCurrentMission() const { return m_CurrentMission; }
    void SetCurrentMission(int32_t index) { m_CurrentMission = index; }
    bool IsCampaignComplete() const { return m_CampaignComplete != 0; }
    int32_t GetMusicMode() const { return m_MusicMode; }
    void SetMusicMode(int32_t mode) { m_MusicMode = mode; }
    int32_t GetViewLevel() const { return m_ViewLevel; }
    float GetDifficultyEntry(int32_t i) const { return m_Difficulty[i]; }
    void SetMissionState(int32_t mission, int32_t state) { m_MissionStates[mission - 1] = state; }
    // The last map `load_map` failed with since Load (empty: none).
    const std::string& GetLoadError() const { return m_LoadError; }
    void SetLoadError(const std::string& text) { m_LoadError = text; }
    // The progress bar's range from `progressbar_enable`.
    void SetProgressRange(int32_t minimum, int32_t maximum) {
        m_ProgressMin = minimum;
        m_ProgressMax = maximum;
    }
    int32_t GetProgressMin() const { return m_ProgressMin; }
    int32_t GetProgressMax() const { return m_ProgressMax; }

    const CUtlVector<CmsTrigger*>& Triggers() const { return m_Triggers; }
    const CUtlVector<CmsNPC*>& Npcs() const { return m_Npcs; }
    const CUtlVector<CmsTeam*>& Teams() const { return m_Teams; }
    const CUtlVector<CmsTimer*>& Timers() const { return m_Timers; }
    const CUtlVector<CmsFloatVar*>& FloatVars() const { return m_FloatVars; }
    const CUtlVector<CmsNpcVar*>& NpcVars() const { return m_NpcVars; }
    const CUtlVector<TRegionPair>& CurrentRegions() const { return m_CurrentIsA ? m_RegionsA : m_RegionsB; }
    const CUtlVector<TRegionPair>& EnteredRegions() const { return m_Entered; }
    const CUtlVector<TRegionPair>& QuitRegions() const { return m_Quit; }

private:
    friend class CmsScriptParser;

    const CUtlVector<TRegionPair>& PreviousRegions() const { return m_CurrentIsA ? m_RegionsB : m_RegionsA; }
    CUtlVector<TRegionPair>& CurrentRegionsRW() { return m_CurrentIsA ? m_RegionsA : m_RegionsB; }
    void FreeScript();
    void ResetPlayerRecords();

    CUtlVector<CmsTrigger*> m_Triggers;
    CUtlVector<CmsNPC*> m_Npcs;
    CUtlVector<CmsTeam*> m_Teams;
    CUtlVector<CmsTimer*> m_Timers;
    CUtlVector<CmsFloatVar*> m_FloatVars;
    CUtlVector<CmsNpcVar*> m_NpcVars;
    CUtlVector<TRegionPair> m_RegionsA;
    CUtlVector<TRegionPair> m_RegionsB;
    CUtlVector<TRegionPair> m_Entered;
    CUtlVector<TRegionPair> m_Quit;
    uint8_t m_CurrentIsA = 1;
    uint8_t m_MapInit = 0;
    int32_t m_MissionStates[kCampaignMissions];
    int32_t m_CurrentMission = kCmsNoMission;
    uint8_t m_CampaignComplete = 0;
    int32_t m_MusicMode = 1;
    float m_LastPlayerHealth = 0.0f;
    int32_t m_LastDeadCount = 0;
    int32_t m_ViewLevel = 0;
    float m_NextViewChange = -1.0f;
    float m_Difficulty[kDifficultyFactors];
    uint8_t m_MissionRunning = 0;
    uint8_t m_VictoryRequested = 0;
    int32_t m_PeakPairs = 0;
    int32_t m_PeakEntered = 0;
    int32_t m_PeakQuit = 0;
    // A mission script was read whole since Create: the summary at Destroy has a run to sum up.
    bool m_ScriptRead = false;
    // Game frames until the runtime starts the mission itself (-1: not waiting).
    int32_t m_StartCountdown = -1;
    bool m_AIStartsMission = false;
    std::string m_LoadError;
    int32_t m_ProgressMin = 0;
    int32_t m_ProgressMax = 1;
};

extern CMissionScript* g_pMissionScript;
