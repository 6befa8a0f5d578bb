// The AI main object (see ai_main.h).
#include "core/ai/ai_main.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/ai/brain/ai_brain.h"
#include "core/ai/brain/ai_defs.h"
#include "core/ai/brain/ai_state.h"
#include "core/ai/nav/ai_nodeeditor.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "core/ai/nav/ai_walktest.h"
#include "core/ai/squads/ai_squad.h"
#include "core/cmd/cmdbase.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmd/inputactions.h"
#include "core/cms/missionscript.h"
#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"
#include "core/host.h"

CAI_Main* g_pAI = nullptr;

namespace {

const char* const kAIScheduleNames[kAIScheduleCount] = {
    "SHED_NOTHING",
    "SHED_FACE_ENEMY",
    "SHED_RANGE_ATTACK",
    "SHED_TAKE_COVER",
    "SHED_WAIT_IN_COVER",
    "SHED_PATROL",
    "SHED_HIDE_AND_RELOAD",
    "SHED_RELOAD",
    "SHED_UNAGRESSIVE",
    "SHED_CHASE_ENEMY",
    "SHED_PHYSICS_SLEEP",
    "SHED_TAKE_LATERAL_COVER",
    "SCHED_GIVE_WAY",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "SHED_S_RUN_TO_SAVEPOSITION",
    "SHED_S_FOLLOW",
    "SHED_S_LOOK_ABOUT",
    "SHED_S_RUN_TO_SAVEPOSITION_I",
    "SHED_S_RUN_TO_SAVEPOSITION_I_FAIL",
    "SHED_S_FOLLOW_I",
    "SHED_S_FOLLOW_I_FAIL",
    "SHED_S_JOKE",
    "SHED_S_RUN_TO_HINT",
    "SHED_S_RUN_TO_HINT_I",
    "SHED_B2_NOTHING",
    "SHED_B2_IDLE",
    "SHED_B2_LOOK_RL",
    "SHED_B2_RELOAD",
    "SHED_B2_FACE_ENEMY",
    "SHED_B2_RANGE_ATTACK",
    "SHED_B2_HIDE",
    "SHED_B2_WANDER_NODES",
    "SHED_B2_WANDER_HINT_ZONE",
    "SHED_B2_PATROL_HINTS",
    "SHED_B2_PERFORM_JOKE",
    "SHED_B2_CHASE_ENEMY",
    "SHED_B2_IDLE_I",
    "SHED_B2_RUSH",
    "SHED_B2_RUN_TO_HINT",
    "SHED_B2_FOLLOW_ENT",
    "SHED_B2_SELECT_BEST_WEAPON",
    "SHED_B2_FACE_ENEMY_LKP",
    "SHED_B2_NOTHING_SHORT",
    "SHED_B2_LEAPFROG_L",
    "SHED_B2_LEAPFROG_R",
    "SHED_B2_RETAKE_MELEE_DISTANCE",
    "SHED_B3_MELEE_ATTACK",
    "SHED_B3_SIM_RELAX",
    "SHED_B3_STEP_BACK",
    "SHED_B3_TAUNT",
    "SHED_B3_SIM_RANGE_ATTACK",
    "SHED_B3_STRAFE_L",
    "SHED_B3_STRAFE_R",
    "SHED_B3_QUICKSEEK",
    "SHED_B3_FOLLOW_I",
    "SHED_B3_SEEK_A_RL",
    "SHED_B3_WAIT_SHORT",
    "SHED_B2_LOOK_LR",
    "SHED_OKUCHER",
    "SHED_B3_PUNCH",
    "SHED_B3_SEEK_A_LR",
};

const char* const kAITaskNames[kAITaskCount] = {
    "TASK_STOP_MOVING",
    "TASK_WALK_PATH",
    "TASK_RUN_PATH",
    "TASK_WAIT_FOR_MOVEMENT",
    "TASK_GET_PATH_TO_RANDOM_NODE",
    "",
    "TASK_SET_SHEDULE",
    "TASK_SET_FAIL_SHEDULE",
    "TASK_WAIT",
    "TASK_WAIT_RANDOM",
    "TASK_WAIT_INFINITE",
    "TASK_FACE_ENEMY",
    "TASK_WAIT_FACE_ENEMY",
    "TASK_FIND_COVER_FROM_ENEMY",
    "TASK_SELECT_BEST_WEAPON",
    "TASK_UNSELECT_WEAPON",
    "TASK_AGRESSIVE",
    "TASK_UNAGRESSIVE",
    "TASK_RELOAD",
    "TASK_RANGE_ATTACK",
    "TASK_IGNORE_ATTACKS",
    "TASK_GET_PATH_TO_ENEMY_LKP",
    "TASK_PHYSICS_SLEEP",
    "TASK_PHYSICS_WAKE",
    "TASK_FIND_LATERAL_COVER_FROM_ENEMY",
    "TASK_GET_PATH_TO_SAVEPOSITION",
    "TASK_GET_PATH_TO_ENTITY",
    "TASK_TURN_LEFT",
    "TASK_TURN_RIGHT",
    "TASK_STORE_ENEMY_POSITION",
    "TASK_FIND_RUSH_POINT_FROM_SAVEPOSITION",
    "TASK_FACE_HINT",
    "TASK_GET_PATH_TO_HINT",
    "TASK_RUN_TO_ENTITY_RANGE",
    "TASK_STRAFE_PATH",
    "TASK_SOUND_TAUNT",
    "TASK_FIND_COVER_FROM_ORIGIN",
    "TASK_STORE_ENEMY_ENT",
    "TASK_IDLE_INFINITE",
    "TASK_MOVE_AWAY",
    "TASK_WAIT_FOR_MOVEMENT_DISTANCE",
    "TASK_IDLE",
    "TASK_CROUCH",
    "TASK_PATROL_HINTS",
    "TASK_GET_RANDOM_PATH_IN_REF_POINT_ZONE",
    "TASK_WALK_TO_ENTITY_RANGE",
    "TASK_SET_CONDITION",
    "TASK_FACE_ENEMY_LKP",
    "TASK_LEAPFROG_L",
    "TASK_LEAPFROG_R",
    "TASK_MELEE_ATTACK",
    "TASK_WAIT_COOLDOWN",
    "TASK_STEP_BACK",
    "TASK_TAUNT",
    "TASK_STRAFE_L",
    "TASK_STRAFE_R",
    "TASK_FOLLOW_I",
    "TASK_SETFOV",
    "TASK_ANIM_SEEK",
    "TASK_SHOOT_LKP",
    "TASK_PUNCH",
};

// aiconfig.c keys and the behaviour id whose look distance they set.
struct TAILookKey {
    const char* key;
    int32_t behaviour;
};
const TAILookKey kAILookKeys[] = {
    {"beh.occupant.lookdist", kBehaviourOccupant}, {"beh.wanderer.lookdist", kBehaviourWanderer},
    {"beh.joker.lookdist", kBehaviourJoker},       {"beh.seeker.lookdist", kBehaviourSeeker},
    {"beh.sniper.lookdist", kBehaviourSniper},     {"beh.hider.lookdist", kBehaviourHider},
    {"beh.fighter.lookdist", kBehaviourFighter},   {"beh.hunter.lookdist", kBehaviourHunter},
};

// The ranges of the AI files' numbers (tunable; departure: the design takes
// any number, the look distance any but a negative one). A state lasts up to an
// hour, its continuance varied by up to an hour (-1 is the design's "none"
// for both; values between -1 and 0 end the state at once, as the design
// reads them). A behaviour looks at most 100000 m, the span of the world's
// places: the distance is compared with squared lengths, where much more
// than that loses the world's whole scale.
const TNumRange kAIContinuanceRange = {-1.0, 3600.0};
const TNumRange kAILookDistanceRange = {0.0, 100000.0};

// A whole token that is a number within the range.
bool AIReadNumber(const char* text, const TNumRange& range, float* out) {
    double v = 0.0;
    if (!WholeNumberOfText(text, &v) || !InNumRange(v, range)) return false;
    *out = static_cast<float>(v);
    return true;
}

}  // namespace

namespace {

// The AI editor's commands (their ids are the editor's sub-commands).
const TCmdHook kAIEditorHooks[] = {
    {"ai_nodeedit", CmdAIEditor},     {"ai_placenode", CmdAIEditor},      {"ai_enable", CmdAIEditor},
    {"dev_spawnentity", CmdAIEditor}, {"dev_incangle", CmdAIEditor},      {"dev_decangle", CmdAIEditor},
    {"ai_togglelinks", CmdAIEditor},  {"ai_placehint", CmdAIEditor},      {"ai_copycursorpos", CmdAIEditor},
    {"ai_toggledraw", CmdAIEditor},   {"ai_toggledrawmode", CmdAIEditor}, {"ai_prevchar", CmdAIEditor},
    {"ai_nextchar", CmdAIEditor},
};

}  // namespace

CAI_Main::~CAI_Main() {
    if (g_pAI == this) RemoveCmdHooks(kAIEditorHooks);
    Destroy();
}

// ---- the run record ----

CAI_RunRecord& AI_RunRecord() {
    static CAI_RunRecord record;
    return record;
}

void CAI_RunRecord::Clear() { *this = CAI_RunRecord(); }

void CAI_RunRecord::NoteSchedule(int32_t id) {
    if (id >= 0 && id < kScheduleSlots) m_Schedules[id] = true;
}

void CAI_RunRecord::NoteTask(int32_t id) {
    if (id >= 0 && id < kTaskSlots) m_Tasks[id] = true;
}

void CAI_RunRecord::NoteBehaviour(int32_t id) {
    if (id >= 0 && id < kBehaviours) m_Behaviours[id] = true;
}

int32_t CAI_RunRecord::SchedulesRan() const {
    int32_t n = 0;
    for (bool ran : m_Schedules) n += ran ? 1 : 0;
    return n;
}

int32_t CAI_RunRecord::TasksRan() const {
    int32_t n = 0;
    for (bool ran : m_Tasks) n += ran ? 1 : 0;
    return n;
}

int32_t CAI_RunRecord::BehavioursRan() const {
    int32_t n = 0;
    for (bool ran : m_Behaviours) n += ran ? 1 : 0;
    return n;
}

std::string CAI_RunRecord::Line() const {
    return TempFormat(
        "AI: %d of %d schedules, %d of %d tasks, %d of %d behaviours ran; %d cover searches, %d hint "
        "moves, %d squad orders",
        SchedulesRan(), kSchedules, TasksRan(), kTasks, BehavioursRan(), kBehaviours, m_CoverSearches, m_HintMoves,
        m_SquadOrders);
}

int32_t CAI_Main::Init() {
    if (g_pAI == this) InstallCmdHooks(kAIEditorHooks);
    Reset();
    ReadBrainsFile(kBrainsFile);
    ReadConfigFile(kConfigFile);
    return 0;
}

void CAI_Main::Reset() {
    Destroy();
    m_pNetwork = new CAI_NodeNetwork;
    m_pNetwork->SetWalkTest(AI_CreateLevelWalkTest());
    m_pEditor = new CAI_NodeEditor(m_pNetwork);
    // The level's squads (the mission fills them).
    m_pSquads = new CAI_SquadManager;
    if (!g_pSquadManager) g_pSquadManager = m_pSquads;
    m_Enabled = 1;
    m_SwitchA = 0;
    m_DebugDraw = 0;
    m_DrawMode = 0;
    m_FrameCounter = 0;
    for (float& d : m_LookDistances) d = kDefaultLookDistance;
    AI_RunRecord().Clear();
    // The mission starts running on the AI's third frame (see Frame).
    if (g_pMissionScript) g_pMissionScript->SetAIStartsMission(true);
    AI_InstallMissionLink(true);
    SetNpcBrainFactory(&AI_CreateBrain);
}

void CAI_Main::Destroy() {
    AI_InstallMissionLink(false);
    SetNpcBrainFactory(nullptr);
    for (CAI_StateResolver* def : m_BrainDefs) delete def;
    m_BrainDefs.clear();
    m_Noises.clear();
    AI_ForgetHints();
    // Clearing first leaves no character pointing at a squad.
    if (m_pSquads) m_pSquads->Clear();
    if (g_pSquadManager == m_pSquads) g_pSquadManager = nullptr;
    delete m_pSquads;
    m_pSquads = nullptr;
    delete m_pEditor;
    m_pEditor = nullptr;
    delete m_pNetwork;
    m_pNetwork = nullptr;
}

void CAI_Main::Frame() {
    if (m_FrameCounter == kStartFrame) {
        if (m_pNetwork) m_pNetwork->RebuildLinks();
        if (g_pMissionScript && g_pMissionScript->GetCurrentMission() >= 0)
            g_pMissionScript->BeginMission();
        else
            g_GameTime = 0.0f;
    }
    ++m_FrameCounter;
    size_t kept = 0;
    for (size_t i = 0; i < m_Noises.size(); ++i)
        if (!(m_Noises[i].expiry < g_TotalTime)) m_Noises[kept++] = m_Noises[i];
    m_Noises.resize(kept);
    if (m_pEditor) m_pEditor->Frame();
}

void CAI_Main::SetNodeNetworkFile(const char* file) {
    if (m_pNetwork) m_pNetwork->SetFileName(file);
}

int32_t CAI_Main::LoadNodeNetwork() {
    m_FrameCounter = 0;
    return m_pNetwork ? m_pNetwork->Load() : 1;
}

// ---- brain definitions ----

CAI_StateResolver* CAI_Main::FindBrainDef(const char* name) const {
    if (!name) return nullptr;
    for (CAI_StateResolver* def : m_BrainDefs)
        if (def->GetName() == name) return def;
    return nullptr;
}

CAI_StateResolver* CAI_Main::NewBrainDef(const char* name) {
    auto* def = new CAI_StateResolver(name);
    m_BrainDefs.push_back(def);
    return def;
}

void CAI_Main::Refuse(CParser* parser, const std::string& reason, const char* kind) {
    const CParser::TPlace place = parser->Place();
    const char* file = place.file ? place.file : "(memory)";
    const std::string where = place.line > 0 ? TempFormat("line %d", place.line) : std::string("no token read");
    ReportMessage(TempFormat("%s (%s): %s (%s)", kind, file, reason.c_str(), where.c_str()));
}

void CAI_Main::ReadBrainsFile(const char* path) {
    ReportMessage(TempFormat("parsing %s ....", path));
    CParser parser;
    if (parser.LoadFromFile(path) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", path));
        return;
    }
    ParseBrains(&parser);
}

void CAI_Main::ReadConfigFile(const char* path) {
    CParser parser;
    if (parser.LoadFromFile(path) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", path));
        return;
    }
    ParseConfig(&parser);
}

// brains.c: what a damaged file keeps. An error inside a state ends that
// state (what it read stays) and the brain reads on after the state's "}";
// any other error ends the reading of the file, and everything read before
// it stays, the brain it stood in too. Each error names the file, the line
// and the reason. Reading on after the state's own "}" (rather than at the
// word after the error, which would read the rest of the state as brain
// words and so end the file there) is this reader's choice; so is leaving
// out a behaviour id outside 0..16 or a condition outside 0..28 (with a
// warning): neither names anything a brain has.
int32_t CAI_Main::ParseBrains(CParser* parser) {
    while (parser->ReadToken()) {
        if (!parser->TokenIs("brain")) {
            Refuse(parser, "ParseBrainDefinition(): 'brain' expected; the rest of the file is not read");
            return 1;
        }
        const char* name = parser->ReadToken();
        if (!name) {
            parser->Error(CParser::kErrorTokenExpected);
            return 1;
        }
        CAI_StateResolver* def = NewBrainDef(name);
        if (ParseBrain(parser, def) != 0) {
            ReportMessage(
                TempFormat("WARNING: brain '%s' keeps the %d states read before the error; the rest of %s "
                           "is not read",
                           def->GetName().c_str(), static_cast<int32_t>(def->States().size()),
                           parser->GetFileName() ? parser->GetFileName() : "(memory)"));
            return 1;
        }
    }
    return 0;
}

namespace {

// The next token as the value of `key`: null (said, with a brace given back
// for the reader to skip by) at the end of the text or on a brace.
const char* AIValue(CParser* parser, const char* key) {
    const std::string after = key;
    const char* value = parser->ReadToken();
    if (!value) {
        parser->Error(CParser::kErrorTokenExpected);
        return nullptr;
    }
    if (std::strcmp(value, "{") == 0 || std::strcmp(value, "}") == 0) {
        const CParser::TPlace place = parser->Place();
        ReportMessage(TempFormat("ERROR (%s): token expected after '%s', '%s' found (line %d)",
                                 place.file ? place.file : "(memory)", after.c_str(), value, place.line));
        parser->RewindToken();
        return nullptr;
    }
    return value;
}

// Reads on to the closing "}" of `open` open blocks; false when the text ends first.
bool AISkipBlocks(CParser* parser, int32_t open) {
    while (open > 0) {
        const char* token = parser->ReadToken();
        if (!token) return false;
        if (std::strcmp(token, "{") == 0) ++open;
        if (std::strcmp(token, "}") == 0) --open;
    }
    return true;
}

}  // namespace

int32_t CAI_Main::ParseBrain(CParser* parser, CAI_StateResolver* def) {
    const char* token = parser->ReadToken();
    if (!token || std::strcmp(token, "{") != 0) {
        Refuse(parser, "ParseBrainDefinition(): '{' expected");
        return 1;
    }
    for (;;) {
        token = parser->ReadToken();
        if (!token) {
            Refuse(parser, "ParseBrainDefinition(): '}' expected before the end of the file");
            return 1;
        }
        if (std::strcmp(token, "}") == 0) return 0;
        if (parser->TokenIs("def_state")) {
            const char* name = AIValue(parser, "def_state");
            if (!name) return 1;
            def->SetDefaultState(name);
            def->MarkDefaultSet();
        } else if (parser->TokenIs("state")) {
            // A damaged state ends there; the brain reads on after it.
            int32_t open = 0;
            if (ParseState(parser, def, &open) != 0 && !AISkipBlocks(parser, open)) {
                Refuse(parser, "ParseBrainDefinition(): '}' expected before the end of the file");
                return 1;
            }
        } else {
            parser->Error(CParser::kErrorUnknownToken);
            return 1;
        }
    }
}

// Reads one state; 1 after an error (said), with the state's blocks still
// open in *open for the caller to skip.
int32_t CAI_Main::ParseState(CParser* parser, CAI_StateResolver* def, int32_t* open) {
    const char* name = AIValue(parser, "state");
    if (!name) return 1;
    CAI_State* state = def->AddState(name);
    const char* token = parser->ReadToken();
    if (!token || std::strcmp(token, "{") != 0) {
        Refuse(parser, "ParseStateDefinition(): '{' expected");
        // A brace that closes the brain is the brain's.
        if (token && std::strcmp(token, "}") == 0) parser->RewindToken();
        return 1;
    }
    *open = 1;
    for (;;) {
        token = parser->ReadToken();
        if (!token) return 1;  // the brain says the file ended
        if (std::strcmp(token, "}") == 0) {
            *open = 0;
            return 0;
        }
        if (parser->TokenIs("behid")) {
            const char* value = AIValue(parser, "behid");
            if (!value) return 1;
            // A word that is no whole number gives 0 (p_atoi says so).
            const int32_t id = p_atoi(value);
            if (id < 0 || id >= kAIBehaviourCount)
                Refuse(parser,
                       TempFormat("behid %d outside 0..%d: the state keeps behaviour %d", id, kAIBehaviourCount - 1,
                                  state->m_BehaviourId),
                       "WARNING");
            else
                state->m_BehaviourId = id;
        } else if (parser->TokenIs("continuance") || parser->TokenIs("continuance_bias")) {
            const bool bias = parser->TokenIs("continuance_bias") != 0;
            const char* value = AIValue(parser, bias ? "continuance_bias" : "continuance");
            if (!value) return 1;
            float seconds = 0.0f;
            double number = 0.0;
            if (!WholeNumberOfText(value, &number)) {
                Refuse(parser, TempFormat("'%s' is no number of seconds: 0 is used", value), "WARNING");
                (bias ? state->m_ContinuanceBias : state->m_Continuance) = seconds;
            } else if (!AIReadNumber(value, kAIContinuanceRange, &seconds)) {
                float& kept = bias ? state->m_ContinuanceBias : state->m_Continuance;
                Refuse(parser,
                       TempFormat("%s %s is out of range (%s seconds): the state keeps %g",
                                  bias ? "continuance_bias" : "continuance", value,
                                  NumRangeText(kAIContinuanceRange).c_str(), double(kept)),
                       "WARNING");
            } else {
                (bias ? state->m_ContinuanceBias : state->m_Continuance) = seconds;
            }
        } else if (parser->TokenIs("conditions")) {
            token = parser->ReadToken();
            if (!token || std::strcmp(token, "{") != 0) {
                Refuse(parser, "ParseStateDefinition(): '{' expected after 'conditions'");
                if (token && std::strcmp(token, "}") == 0) parser->RewindToken();
                return 1;
            }
            *open = 2;
            for (;;) {
                const char* cond = parser->ReadToken();
                if (!cond) return 1;  // the brain says the file ended
                if (std::strcmp(cond, "}") == 0) break;
                const int32_t id = p_atoi(cond);
                const char* target = AIValue(parser, "conditions");
                if (!target) return 1;
                if (id < 0 || id >= kAIConditionCount) {
                    Refuse(parser,
                           TempFormat("condition %d outside 0..28: the transition to '%s' is left out", id, target),
                           "WARNING");
                    continue;
                }
                state->AddCondition(id, target);
            }
            *open = 1;
        } else {
            parser->Error(CParser::kErrorUnknownToken);
            return 1;
        }
    }
}

int32_t CAI_Main::ParseConfig(CParser* parser) {
    while (parser->ReadToken()) {
        int32_t behaviour = -1;
        for (const TAILookKey& k : kAILookKeys)
            if (parser->TokenIs(k.key)) behaviour = k.behaviour;
        if (behaviour < 0) {
            parser->Error(CParser::kErrorUnknownToken);
            return 1;
        }
        const char* value = parser->ReadToken();
        if (!value) {
            parser->Error(CParser::kErrorTokenExpected);
            return 1;
        }
        float distance = 0.0f;
        if (!AIReadNumber(value, kAILookDistanceRange, &distance)) {
            Refuse(parser, TempFormat("look distance '%s' is no number of metres from %s", value,
                                      NumRangeText(kAILookDistanceRange).c_str()));
            return 1;
        }
        m_LookDistances[behaviour] = distance;
    }
    return 0;
}

// ---- noises ----

void CAI_Main::AddNoise(int32_t kind, const GxV3d& position, float value, float duration) {
    m_Noises.push_back({kind, position, value, g_TotalTime + duration});
}

void CAI_Main::AddNoise(int32_t kind, const float position[3], float value, float duration) {
    AddNoise(kind, GxV3d{position[0], position[1], position[2]}, value, duration);
}

// ---- look distances and names ----

float CAI_Main::GetLookDistance(int32_t behaviour) const {
    return behaviour >= 0 && behaviour < kAIBehaviourCount ? m_LookDistances[behaviour] : kDefaultLookDistance;
}

void CAI_Main::SetLookDistance(int32_t behaviour, float distance) {
    if (behaviour >= 0 && behaviour < kAIBehaviourCount) m_LookDistances[behaviour] = distance;
}

const char* CAI_Main::GetScheduleName(int32_t id) const {
    return id >= 0 && id < kAIScheduleCount ? kAIScheduleNames[id] : "?";
}

const char* CAI_Main::GetTaskName(int32_t id) const { return id >= 0 && id < kAITaskCount ? kAITaskNames[id] : "?"; }

// ---- console ----

void CAI_Main::OnEditorCommand(int32_t id) {
    switch (id) {
        case kAICmdEnable: m_Enabled = !m_Enabled; break;
        case kAICmdSwitchA: m_SwitchA = !m_SwitchA; break;
        case kAICmdToggleDraw: m_DebugDraw = !m_DebugDraw; break;
        case kAICmdToggleDrawMode: m_DrawMode = !m_DrawMode; break;
        case kAICmdNodeEdit:
        case kAICmdPlaceNode:
        case kAICmdSpawnEntity:
        case kAICmdIncAngle:
        case kAICmdDecAngle:
        case kAICmdToggleLinks:
        case kAICmdPlaceHint:
        case kAICmdCopyCursorPos:
            if (m_pEditor) m_pEditor->OnCommand(id);
            break;
        default: break;
    }
}

void CmdAIEditor(CCmd* cmd) {
    if (g_pAI && cmd) g_pAI->OnEditorCommand(cmd->GetId());
}
