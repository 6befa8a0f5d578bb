// The records a mission script is made of.
//
// A mission script (".cms") declares NPC records, teams, timers, float and
// NPC variables, and triggers. The parser (cmsparser.cpp) fills one
// CmsTriggerDef per trigger block with at most kCmsMaxConditions condition
// records and kCmsMaxActions action records; a condition whose kind is 0 and
// an action whose code is 0 end their lists. CmsTrigger (cmstrigger.h) copies
// a definition into the run-time trigger.
//
// Operands are resolved while parsing where the script names NPCs, teams and
// timers (so those must be declared before a trigger names them): an NPC
// operand is 0 for "_player", the NPC list index for a script NPC,
// kCmsNpcVarBase + i for NPC variable i, and -1 for a name that matches
// nothing; a team operand is 0 for "_player", the team list index, or
// kCmsNoTeam; a timer operand is the timer index or -1.
#pragma once
#include <cstdint>

#include "core/util/utlvector.h"

class CEBase;

const int32_t kCmsMaxConditions = 16;
const int32_t kCmsMaxActions = 128;
// NPC operands from this value on name NPC variables.
const int32_t kCmsNpcVarBase = 0x7f000000;
// Team operand of a name that matches nothing (also: "no team").
const int32_t kCmsNoTeam = -2;
// Team or region argument of the group operations that takes every one.
const int32_t kCmsAny = -3;
// The name of NPC record 0 and team 0.
extern const char* const kCmsPlayerName;

// Condition kinds.
enum ECmsCondition : int32_t {
    kCondMapInit = 1,
    kCondMapLoaded = 2,
    kCondTriggerState = 0xA1,
    kCondTriggerEnabled = 0xA2,
    kCondTimerElapsed = 0xB1,
    kCondFloatVar = 0xC1,
    kCondRandom = 0xC2,
    kCondNpcInRegion = 0x101,
    kCondNpcDead = 0x102,
    kCondNpcHealth01 = 0x103,
    kCondNpcEntersRegion = 0x104,
    kCondNpcQuitsRegion = 0x105,
    kCondNpcAlive = 0x106,
    kCondNpcInjured = 0x107,
    kCondNpcStateEnded = 0x108,
    kCondAnyNpcInRegion = 0x109,
    kCondNoNpcsInRegion = 0x10A,
    kCondTeamWiped = 0x201,
    kCondTeamInjured = 0x202,
};

// Comparisons: measured value M against the comparison value K.
enum ECmsCompare : int32_t { kCmpEQ = 1, kCmpLE = 2, kCmpGE = 3, kCmpNE = 4, kCmpGT = 5, kCmpLT = 6 };

// Value functions of conditions and actions.
enum ECmsValueFunc : int32_t {
    kValConst = 1,
    kValFloatVar = 17,
    kValNpcHealth = 257,
    kValNpcHealth01 = 258,
    kValCountTotal = 513,
    kValCountAlive = 514,
    kValCountDead = 515,
};

// States of a trigger (also the values of the `triggerstate` condition).
enum ECmsTriggerState : int32_t { kTrigWaiting = 1, kTrigActive = 2, kTrigDone = 3 };

// Trigger flags: bit 0 fires again whenever the conditions hold; bit 2 is
// evaluated also while the mission is not running.
const int32_t kCmsFlagRepeat = 1;
const int32_t kCmsFlagBeforeMission = 4;

// Action codes.
enum ECmsAction : int32_t {
    kActLoadMap = 1,
    kActVictory = 2,
    kActDefeat = 3,
    kActEnableMap = 4,
    kActSetHudPortrait = 6,
    kActPlayMovie = 7,
    kActSetCurrentMission = 8,
    kActCondump = 9,
    kActCameraMode = 0x81,
    kActEnableTrigger = 0xA1,
    kActRunTrigger = 0xA2,
    kActPlaySound = 0xB1,
    kActSpawnNpc = 0x101,
    kActPlaceNpc = 0x102,
    kActNpcMove = 0x103,
    kActNpcPlayAnim = 0x104,
    kActNpcSetAnim = 0x105,
    kActNpcFollow = 0x106,
    kActNpcLookAbout = 0x107,
    kActNpcAttackMove = 0x108,
    kActNpcJoinFriend = 0x109,
    kActNpcKiller = 0x10A,
    kActNpcInvulnerable = 0x10B,
    kActNpcEnableAI = 0x10C,
    kActNpcSetBehaviour = 0x10D,
    kActNpcSetHealth = 0x10E,
    kActNpcDamage = 0x10F,
    kActNpcSetTaunt = 0x110,
    kActNpcMoveToHint = 0x111,
    kActNpcAttackMoveToHint = 0x112,
    kActNpcStopAnim = 0x113,
    kActNpcSetHealth01 = 0x114,
    kActNpcSetEnemy = 0x115,
    kActNpcSetMoveMode = 0x116,
    kActNpcNoRage = 0x117,
    kActTeamClear = 0x201,
    kActTeamAdd = 0x202,
    kActTeamDel = 0x203,
    kActTeamMove = 0x204,
    kActTeamFollow = 0x206,
    kActTeamAttackMove = 0x207,
    kActTeamJoinFriend = 0x208,
    kActTeamEnableAI = 0x209,
    kActTeamSetBehaviour = 0x20A,
    kActSpawnTeam = 0x20D,
    kActTeamSetTaunt = 0x20E,
    kActTeamKiller = 0x20F,
    kActTeamInvulnerable = 0x210,
    kActRegionMove = 0x301,
    kActRegionFollow = 0x302,
    kActRegionAttackMove = 0x303,
    kActRegionJoinFriend = 0x304,
    kActRegionSetBehaviour = 0x305,
    kActTeamRegionMove = 0x401,
    kActTeamRegionFollow = 0x402,
    kActTeamRegionAttackMove = 0x403,
    kActTeamRegionJoinFriend = 0x404,
    kActSpawnEntity = 0x501,
    kActPlaceEntity = 0x502,
    kActDestroyEntity = 0x503,
    kActSetFloatVar = 0x601,
    kActFloatVarAdd = 0x602,
    kActSetNpcVar = 0x6A1,
    kActSetNpcVarFind1r = 0x6A2,
    kActSetNpcVarFind1rUnborn = 0x6A3,
    kActProgressEnable = 0x701,
    kActProgressTo01 = 0x702,
    kActProgressToPos = 0x703,
    kActProgressShow = 0x704,
    kActTimerStart = 0x801,
    kActTimerStop = 0x802,
    kActTimerStartRand = 0x803,
    kActPlayerSelectWeapon = 0x901,
};

// One condition of a trigger.
struct CmsCondition {
    int32_t kind;       // ECmsCondition; 0 ends the list
    int32_t operand1;   // NPC, timer, float variable or region
    int32_t compare;    // ECmsCompare
    int32_t operand2;   // region, state, int, or the NPC of a value function
    int32_t valueFunc;  // ECmsValueFunc of the comparison value
    char* name;         // trigger name, or the float variable of a value function
    float constant;     // the comparison value of kValConst
    int32_t flags;      // group marks (not read at run time)
};

// One action of a trigger.
struct CmsAction {
    int32_t code;      // ECmsAction; 0 ends the list
    int32_t operand1;  // NPC, team, region, timer, int, or a value function
    char* text1;
    char* text2;
    float vector[3];  // also the float operand (x) and a timer's time and spread (x, y)
    float angles[3];
    int32_t operand2;
    int32_t operand3;
};

// A trigger as parsed, before it becomes a CmsTrigger.
struct CmsTriggerDef {
    char* name;
    char* group;
    CmsCondition conditions[kCmsMaxConditions];
    CmsAction actions[kCmsMaxActions];
    int32_t flags;
};

// What an `npc` block describes; at run time only the brain and appearance
// indices are consulted.
struct CmsSpawnDesc {
    int32_t brain = -2;
    float unused90 = 90.0f;
    float startHealth = 100.0f;
    float position[3] = {0.0f, 0.0f, 0.0f};
    float angles[3] = {0.0f, 0.0f, 0.0f};
    int32_t appearance = -2;
    int32_t weapon = -2;
    float fireThrottle = 0.5f;
};

class CMissionScript;

// The script's record of one character.
class CmsNPC {
public:
    explicit CmsNPC(const char* name);
    ~CmsNPC();
    CmsNPC(const CmsNPC&) = delete;
    CmsNPC& operator=(const CmsNPC&) = delete;

    // Bound and not dead.
    bool IsActive() const { return m_Bound && !m_Dead; }
    // -1 when not bound, 0 when dead, else health / maximum health.
    float GetHealth01() const;
    // Bound, and dead or below full health.
    bool IsInjured() const;
    // Active, with a brain whose condition "damaged" respectively "state
    // timed out" is 1.
    bool IsDamaged() const;
    bool IsStateTimedOut() const;
    // Finds the entity of the record's name, brings it in and binds to it.
    void Spawn();
    void Bind(CEBase* entity) {
        m_Entity = entity;
        m_Bound = 1;
    }
    // Joins the team of that index (kCmsNoTeam: leaves every team). An index
    // without a team is reported and changes nothing.
    void SetTeam(CMissionScript* script, int32_t team);

    char* m_Name;
    int32_t m_Team = kCmsNoTeam;
    uint8_t m_Bound = 0;
    uint8_t m_Dead = 0;
    CmsSpawnDesc m_Spawn;
    CEBase* m_Entity = nullptr;
};

class CmsTeam {
public:
    explicit CmsTeam(const char* name);
    ~CmsTeam();
    CmsTeam(const CmsTeam&) = delete;
    CmsTeam& operator=(const CmsTeam&) = delete;

    // -101 for none or a member already, else 0 (members are only ever added).
    int32_t AddMember(CmsNPC* npc);
    // Every member has its dead flag (true without members).
    bool IsWiped() const;
    // At least n members are injured.
    bool HasInjured(int32_t n) const;

    char* m_Name;
    uint8_t m_Named = 1;
    CUtlVector<CmsNPC*> m_Members;
};

struct CmsTimer {
    char* name;
    float endTime;  // g_GameTime seconds; -1 stopped
};

struct CmsFloatVar {
    char* name;
    float value;
};

struct CmsNpcVar {
    char* name;
    CmsNPC* npc;
    int32_t index;  // NPC index, -1 for none
};

// An NPC index and a region id the NPC touches.
struct TRegionPair {
    int32_t npc;
    uint16_t region;
};
