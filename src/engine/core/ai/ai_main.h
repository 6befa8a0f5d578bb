// CAI_Main: the level-wide AI object, reached through g_pAI.
//
// What it is for. It exists only while a level is loaded: the game object
// creates it when the level's collision world (col_data) loads and destroys
// it when the level is unloaded. It holds the brain definitions read from
// "scripts/ai/brains.c", the look distance of each behaviour read from
// "scripts/ai/aiconfig.c", the short-lived noise stimuli that firing weapons
// post (brains hear them), the level's node network and its editor, the
// level's squads (g_pSquadManager, which the mission fills), the debugging switches
// of the AI console commands and the names of the schedule and task numbers.
// Brains read it; nothing in it thinks.
//
// Files. brains.c: `brain <name> { def_state <state> state <name> { behid
// <0..16> continuance <s> continuance_bias <s> conditions { <cond> <state>
// ... } } ... }`. aiconfig.c: pairs `beh.<name>.lookdist <metres>`. A file
// with an error is refused from the error on, said with file, line and
// reason: the brain being read is dropped (its NPCs find no brain and stand
// idle), brains and values read before it stay. Behaviour ids outside
// 0..16 and condition numbers outside 0..28 are such errors.
//
// How data flows. The game object calls Frame at the start of every game
// frame, before the entities (whose brains think in their own frames). On
// its third frame after the node network loaded (the level's start), the
// network links its nodes and the mission starts running; brains think from
// that frame on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ai/brain/ai_defs.h"
#include "graphics/gxmath.h"

class CAI_StateResolver;
class CAI_NodeNetwork;
class CAI_NodeEditor;
class CAI_SquadManager;
class CParser;

struct TAINoise {
    int32_t kind;
    GxV3d pos;
    float value;
    float expiry;
};

class CAI_Main {
public:
    CAI_Main() = default;
    ~CAI_Main();
    CAI_Main(const CAI_Main&) = delete;
    CAI_Main& operator=(const CAI_Main&) = delete;

    // Reset, then reads both script files. 0 (missing or faulty files are
    // reported only).
    int32_t Init();
    // Empties everything, then the switches and look distances of a new
    // level, an empty node network, the mission link and the brain factory.
    void Reset();
    void Frame();
    // True from the level's start on: the frame (the third after the node
    // network loaded) whose Frame linked the network's nodes.
    bool LevelStarted() const { return m_FrameCounter > kStartFrame; }
    // Frees the definitions, the noises, the squads (no character keeps one),
    // the node editor and the node network.
    void Destroy();

    void SetNodeNetworkFile(const char* file);
    // Loads the network; 0 or 1 (the network's answer). The frame counter restarts.
    int32_t LoadNodeNetwork();
    CAI_NodeNetwork* GetNodeNetwork() const { return m_pNetwork; }
    CAI_NodeEditor* GetNodeEditor() const { return m_pEditor; }
    CAI_SquadManager* GetSquadManager() const { return m_pSquads; }

    // ---- brain definitions ----
    CAI_StateResolver* FindBrainDef(const char* name) const;
    CAI_StateResolver* NewBrainDef(const char* name);
    const std::vector<CAI_StateResolver*>& BrainDefs() const { return m_BrainDefs; }
    // Readers of the two files (a parser loaded with the text). 0 read to
    // the end, 1 refused at an error (reported).
    int32_t ParseBrains(CParser* parser);
    int32_t ParseConfig(CParser* parser);
    void ReadBrainsFile(const char* path);
    void ReadConfigFile(const char* path);

    // ---- noises ----
    void AddNoise(int32_t kind, const GxV3d& position, float value, float duration);
    void AddNoise(int32_t kind, const float position[3], float value, float duration);
    const std::vector<TAINoise>& Noises() const { return m_Noises; }

    // ---- look distances and names ----
    float GetLookDistance(int32_t behaviour) const;
    void SetLookDistance(int32_t behaviour, float distance);
    // The name of a schedule / task id; "" for an id without a name, "?"
    // outside the table.
    const char* GetScheduleName(int32_t id) const;
    const char* GetTaskName(int32_t id) const;

    // ---- switches and console commands ----
    // The AI console commands by id: 3 ai_enable, 9 editor switch A,
    // 11 ai_toggledraw, 12 ai_toggledrawmode; 1, 2, 4-8 and 10 go to the
    // node editor.
    void OnEditorCommand(int32_t id);
    int32_t m_Enabled = 1;
    int32_t m_SwitchA = 0;
    int32_t m_DebugDraw = 0;
    int32_t m_DrawMode = 0;
    int32_t m_FrameCounter = 0;

    // The frame counter's value at the level's start.
    static constexpr int32_t kStartFrame = 2;
    // Where the brain definitions and the look distances are read from.
    static constexpr const char* kBrainsFile = "scripts/ai/brains.c";
    static constexpr const char* kConfigFile = "scripts/ai/aiconfig.c";
    static constexpr float kDefaultLookDistance = 300.0f;

private:
    int32_t ParseBrain(CParser* parser, CAI_StateResolver* def);
    int32_t ParseState(CParser* parser, CAI_StateResolver* def, int32_t* open);
    // Reports "<kind> (<file>): <reason> (line <n>)" with the place of the
    // parser's last token.
    static void Refuse(CParser* parser, const std::string& reason, const char* kind = "ERROR");

    CAI_NodeEditor* m_pEditor = nullptr;
    CAI_NodeNetwork* m_pNetwork = nullptr;
    // Also g_pSquadManager while this object made the global one.
    CAI_SquadManager* m_pSquads = nullptr;
    std::vector<CAI_StateResolver*> m_BrainDefs;
    std::vector<TAINoise> m_Noises;
    float m_LookDistances[kAIBehaviourCount] = {};
};

extern CAI_Main* g_pAI;

// What the AI of the level being played did, for the one line the level's
// unload prints: which schedules, tasks and behaviours ran (each counted
// once, however often it ran), how often a brain searched for cover, how
// often one set off for a hint, and how often a squad mate's trouble (the
// squad condition) sent a character into another state.
class CAI_RunRecord {
public:
    static constexpr int32_t kScheduleSlots = 77;
    static constexpr int32_t kTaskSlots = 61;
    static constexpr int32_t kBehaviours = kAIBehaviourCount;
    // The schedules and tasks that exist (ids with a name).
    static constexpr int32_t kSchedules = 60;
    static constexpr int32_t kTasks = 60;

    void Clear();
    // Ids outside the tables are not counted.
    void NoteSchedule(int32_t id);
    void NoteTask(int32_t id);
    void NoteBehaviour(int32_t id);
    void NoteCoverSearch() { ++m_CoverSearches; }
    void NoteHintMove() { ++m_HintMoves; }
    void NoteSquadOrder() { ++m_SquadOrders; }

    int32_t SchedulesRan() const;
    int32_t TasksRan() const;
    int32_t BehavioursRan() const;
    int32_t CoverSearches() const { return m_CoverSearches; }
    int32_t HintMoves() const { return m_HintMoves; }
    int32_t SquadOrders() const { return m_SquadOrders; }
    bool ScheduleRan(int32_t id) const { return id >= 0 && id < kScheduleSlots && m_Schedules[id]; }
    bool TaskRan(int32_t id) const { return id >= 0 && id < kTaskSlots && m_Tasks[id]; }
    // "AI: <s> of 60 schedules, <t> of 60 tasks, <b> of <count> behaviours ran;
    // <c> cover searches, <h> hint moves, <q> squad orders"
    std::string Line() const;

private:
    bool m_Schedules[kScheduleSlots] = {};
    bool m_Tasks[kTaskSlots] = {};
    bool m_Behaviours[kBehaviours] = {};
    int32_t m_CoverSearches = 0;
    int32_t m_HintMoves = 0;
    int32_t m_SquadOrders = 0;
};

// The record of the level being played (cleared when a level's AI starts).
CAI_RunRecord& AI_RunRecord();

// Installs (or removes) the mission runtime's door to the brains.
void AI_InstallMissionLink(bool on);

// The console commands' handler (id from the command).
class CCmd;
void CmdAIEditor(CCmd* cmd);
