// The brain (see ai_brain.h): Init, the think cadence and budget, the
// schedule queue, behaviour changes, orders, facing and aiming.
#include "core/ai/brain/ai_brain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_behaviour.h"
#include "core/ai/brain/ai_schedule.h"
#include "core/ai/brain/ai_state.h"
#include "core/ai/nav/ai_navigator.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "core/ai/senses/ai_senses.h"
#include "core/cms/gameenv.h"
#include "core/cms/missionscript.h"
#include "core/cmdchan/damageinfo.h"
#include "core/cmdchan/charstate.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/util/profiler.h"
#include "core/util/timer.h"
#include "core/util/utils.h"
#include "graphics/gxv3dops.h"
#include "core/host.h"
#include "core/util/mathconst.h"

namespace {

double (*s_MeasureClock)() = nullptr;
float s_BudgetStamp = -1.0f;
float s_BudgetSpent = 0.0f;
int64_t s_BudgetSkips = 0;
// Every live brain, for AI_ForgetEntity.
std::vector<CAI_Brain2*> s_AllBrains;

// True while the frame's shared AI budget lasts.
bool BrainBudgetAllows() {
    if (g_TotalTime != s_BudgetStamp) {
        s_BudgetStamp = g_TotalTime;
        s_BudgetSpent = 0.0f;
        return true;
    }
    return s_BudgetSpent <= kAIFrameBudget;
}

// More steps than any schedule has in one think: a loop past it is a fault.
const int32_t kBrainMaxStepsPerThink = 256;

// The field of view an NPC definition file may give (degrees; 360 sees all round).
const TNumRange kAIFieldOfViewRange = {0.0, 360.0};

GxV3d BrainLevel(GxV3d v) {
    v.y = 0.0f;
    return v;
}

}  // namespace

void AI_SetMeasureClock(double (*clock)()) { s_MeasureClock = clock; }
float AI_BudgetSpent() { return s_BudgetSpent; }
void AI_ResetBudget() {
    s_BudgetStamp = -1.0f;
    s_BudgetSpent = 0.0f;
    s_BudgetSkips = 0;
}
int64_t AI_BudgetSkips() { return s_BudgetSkips; }

void AI_ForgetEntity(CEBase* entity) {
    for (CAI_Brain2* brain : s_AllBrains) brain->ForgetEntity(entity);
}

void AI_BroadcastEvent(const char* name) {
    for (CAI_Brain2* brain : s_AllBrains) brain->Event(name);
}

void AI_ForgetHints() {
    for (CAI_Brain2* brain : s_AllBrains) brain->m_pHint = brain->m_pRefPoint = nullptr;
}

CAI_NodeNetwork* CAI_Brain2::Network() const { return g_pAI ? g_pAI->GetNodeNetwork() : nullptr; }

INpcBrain* AI_CreateBrain(CENPC*) { return new CAI_Brain2; }

CAI_Brain2::CAI_Brain2() { s_AllBrains.push_back(this); }

CAI_Brain2::~CAI_Brain2() {
    s_AllBrains.erase(std::remove(s_AllBrains.begin(), s_AllBrains.end(), this), s_AllBrains.end());
    if (g_pPatternManager) g_pPatternManager->UnregisterBrain(this);
    for (CAI_Pattern* p : m_Patterns) delete p;
    m_Patterns.clear();
    delete m_pStateResolver;
    for (CAI_Behaviour*& b : m_Behaviours) {
        delete b;
        b = nullptr;
    }
    for (CAI_Schedule*& s : m_Schedules) {
        delete s;
        s = nullptr;
    }
    m_Queue.clear();
    delete m_pNavigator;
    delete m_pSenses;
    delete m_pMotor;
    delete m_pDriver;
    delete m_pLineTester;
}

double CAI_Brain2::Measure() const {
    if (s_MeasureClock) return s_MeasureClock();
    return g_pTimer ? g_pTimer->GetTime() : 0.0;
}

// The brain's parts come first; the brains file and the pattern players the definition names use them.
int32_t CAI_Brain2::Init(CENPC* npc, TEntityDef* def) {
    m_Initialised = 1;
    m_PatternControl = 0;
    m_pNpc = npc;
    m_pSenses = new CAI_Senses(this);
    m_pMotor = new CAI_Motor(this);
    m_pDriver = new CAI_Driver(npc);
    m_pLineTester = new CAI_LineTester(this);
    m_pNavigator = AI_CreateNavAgent(this, Network());
    m_LastThinkTime = -1.0f;
    m_pCandidate = m_pEnemy = nullptr;
    m_DamageTaken = 0.0f;
    ClearConditions();
    m_FailSchedule = m_NextSchedule = -1;
    SetFov(90.0f);
    if (def) {
        m_pSenses->m_LookDistance = def->lookDist;
        float factor = 1.0f;
        if (g_pMissionScript) factor = g_pMissionScript->GetDifficultyFactorNow(4);
        m_FireThrottle = std::min(def->fireThrottle * factor, 1.0f);
        if (def->aiConfig && def->aiConfig[0]) ReadNpcDefFile(def->aiConfig);
    }
    BuildStdSchedules(this);
    for (int32_t id = 0; id < kAIBehaviourCount; ++id) m_Behaviours[id] = CreateBehaviour(this, id);
    const char* type = def && def->brainType ? def->brainType : "";
    CAI_StateResolver* brainDef = g_pAI ? g_pAI->FindBrainDef(type) : nullptr;
    if (brainDef) {
        m_pStateResolver = brainDef->Clone();
        m_pStateResolver->SetBrain(this);
        m_pStateResolver->EnterDefault();
    } else {
        const char* name = npc && npc->GetName() ? npc->GetName() : "(null)";
        // Where the brains come from: the file to look into.
        ReportMessage(TempFormat("CAI_Brain2::Init(): couldn't find brain '%s' for '%s' (%s defines none of that name)",
                                 type, name, CAI_Main::kBrainsFile));
    }
    if (def && def->race == 2) m_BarkTimer = 4.0f;
    // A player for each pattern group the definition names that exists.
    if (def && g_pPatternManager) {
        for (int32_t i = 0; i < def->patterns.Count(); ++i) {
            const char* group = def->patterns[i];
            if (group && g_pPatternManager->FindGroup(group)) m_Patterns.push_back(new CAI_Pattern(this, group));
        }
        g_pPatternManager->RegisterBrain(this);
    }
    m_EnemySeenFlag = m_NearFlag = 0;
    return 0;
}

void CAI_Brain2::ReadNpcDefFile(const char* path) {
    CParser parser;
    const char* npcName = m_pNpc && m_pNpc->GetName() ? m_pNpc->GetName() : "(null)";
    if (parser.LoadFromFile(path) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open NPC def file '%s' for '%s'", path, npcName));
        return;
    }
    while (parser.ReadToken()) {
        const bool fov = parser.TokenIs("fov") != 0, ref = parser.TokenIs("reference_point") != 0,
                   mode = parser.TokenIs("referencing_mode") != 0;
        if (!fov && !ref && !mode) {
            parser.Error(CParser::kErrorUnknownToken);
            return;
        }
        const char* value = parser.ReadToken();
        if (!value) {
            parser.Error(CParser::kErrorTokenExpected);
            return;
        }
        // A field of view is degrees from 0 to 360 (360 sees all round);
        // anything else is said and the NPC keeps the one it has
        // (departure: the design takes the text's number as it comes).
        double degrees = 0.0;
        if (fov && !(WholeNumberOfText(value, &degrees) && InNumRange(degrees, kAIFieldOfViewRange)))
            ReportMessage(TempFormat("WARNING: %s: fov %s is out of range (%s degrees) for '%s'; it keeps %g",
                                     parser.Where().c_str(), value, NumRangeText(kAIFieldOfViewRange).c_str(), npcName,
                                     double(m_FieldOfView)));
        else if (fov)
            SetFov(static_cast<float>(degrees));
        else if (ref)
            SetRefPoint(value);
        else
            m_RefMode = std::strcmp(value, "point") == 0 ? 1 : std::strcmp(value, "path") == 0 ? 2 : 0;
    }
}

// ---- think ----

// One think runs in a fixed order (bark, driver, route or patterns, then senses and schedule at their interval) that
// replays depend on.
void CAI_Brain2::Think() {
    if (!m_pNpc || !m_pNpc->IsActive() || m_pNpc->IsDead()) return;
    if (m_BarkTimer > 0.0f) {
        m_BarkTimer -= g_FrameTime;
        if (m_BarkTimer <= 0.0f) {
            GameEnv()->PlaySound(m_pNpc, kSoundSlotSpeech);
            m_BarkTimer = RandomSpread(2.0f, 1.0f);
        }
    }
    // The driver turns the body and head a little every frame.
    m_pDriver->Frame(g_FrameTime);
    if (IsDebugDraw()) DrawDebug();
    if (!g_pAI || !g_pAI->m_Enabled || !m_Enabled) return;
    // Departure: a brain would think from its NPC's first frame, but the
    // node network links its nodes only at the level's start, two frames
    // later; a guard placed in the map that set off on its round then asked
    // for a route over a network without links and was refused (at 0.1 s
    // frames for the first 0.2 s). The brain waits for the level's start, so
    // its first think finds the links.
    if (!g_pAI->LevelStarted()) return;
    if (!BrainBudgetAllows()) {
        ++s_BudgetSkips;
        return;
    }
    float pos[3], rot[9];
    m_pNpc->GetTransform(pos, rot);
    m_OwnPosition = {pos[0], pos[1], pos[2]};
    m_Right = {rot[0], rot[1], rot[2]};
    m_Forward = {rot[6], rot[7], rot[8]};
    if (m_ResetFacing) ResetFacing();
    m_TimeSpent = 0.0f;
    double start = Measure();
    if (!m_PatternControl) {
        m_pNavigator->Frame();
    } else {
        for (CAI_Pattern* p : m_Patterns) p->Update(g_FrameTime);
    }
    m_TimeSpent += static_cast<float>(Measure() - start);
    // Senses and schedules run on a beat of kThinkInterval in game time.
    // Departure: the think time would become the frame's time, so a think
    // came on the first frame past 0.1 s and the beat stretched with the
    // frame time (every 0.12 s at 0.03 and 0.04 s frames; at 0.05 s frames
    // one beat in five took 0.15 s as the clock rounded): the guards shot
    // and decided up to a fifth more slowly at one frame time than at
    // another. The beat keeps its phase; a brain more than a beat behind (a
    // long frame, a first think) starts a new one.
    const float due = m_LastThinkTime + kThinkInterval;
    if (due > g_TotalTime + kThinkSlack) return;
    m_LastThinkTime = g_TotalTime - due >= kThinkInterval ? g_TotalTime : due;
    start = Measure();
    m_pSenses->Update();
    Sense();
    m_TimeSpent += static_cast<float>(Measure() - start);
    if (!m_PatternControl) RunSchedule();
    // The shared budget counts what a think measured (also a think without schedules).
    s_BudgetSpent += m_TimeSpent;
}

void CAI_Brain2::DrawDebug() {
    if (!g_pDbgDraw) return;
    const GxV3d eye = GxV3dAdd(m_OwnPosition, GxV3d{0.0f, 1.61f, 0.0f});
    const GxV3d end = GxV3dAdd(eye, m_Facing);
    const float a[3] = {eye.x, eye.y, eye.z}, b[3] = {end.x, end.y, end.z};
    g_pDbgDraw->AddLine(a, b, 0xFF0000FFu, 0.0f);
    const float health = m_pNpc->GetHealth();
    const float top[3] = {m_OwnPosition.x, m_OwnPosition.y + 1.9f, m_OwnPosition.z};
    g_pDbgDraw->AddText(top, TempFormat("%s(%.f)%i", m_pNpc->GetName() ? m_pNpc->GetName() : "", health, m_AimZone),
                        0xFFFFFF00u, 0.0f);
    m_pSenses->DrawViewCone();
    const CAI_Schedule* head = HeadSchedule();
    const char* state = GetStateName();
    const char* text = TempFormat("%s%s:%s:%s", m_PatternControl ? "PAT:" : "", state ? state : "NULL",
                                  head ? g_pAI->GetScheduleName(head->GetId()) : "NULL",
                                  m_pCurrentTask ? g_pAI->GetTaskName(m_pCurrentTask->id) : "NULL");
    const float mid[3] = {m_OwnPosition.x, m_OwnPosition.y + 1.8f, m_OwnPosition.z};
    g_pDbgDraw->AddText(mid, text, 0xFFFFFF00u, 0.0f);
}

void CAI_Brain2::RunSchedule() {
    if (!m_pStateResolver) return;
    m_pStateResolver->Update();
    if (!m_pBehaviour) SetBehaviour(kBehaviourCombat);
    CheckQueue();
    for (int32_t steps = 0; steps < kBrainMaxStepsPerThink; ++steps) {
        const double start = Measure();
        int32_t result;
        if (m_pCurrentTask && m_pCurrentTask != m_pFailedStart) {
            result = RunTask(m_pCurrentTask);
        } else {
            CAI_Schedule* head = HeadSchedule();
            TAI_Task* task = m_pCurrentTask ? m_pCurrentTask : head ? head->GetTask(head->m_TaskIndex) : nullptr;
            if (!task) {
                result = kTaskInProgress;
            } else {
                // A start that failed stays current: its condition interrupts
                // a schedule that listens for it at the next think. Departure:
                // the task would then be run, and a task that only has a start
                // answers a run with the unknown-task report, for ever, in a
                // schedule that is not interrupted by a failed task (wandering
                // to a node no route reaches leaves the NPC standing); here it
                // is started again instead.
                m_pCurrentTask = task;
                result = StartTask(task);
                m_pFailedStart = result == kTaskFailed && m_pCurrentTask == task ? task : nullptr;
            }
        }
        m_TimeSpent += static_cast<float>(Measure() - start);
        if (m_TimeSpent > kAIFrameBudget) return;
        if (result == kTaskStarted) continue;
        if (result != kTaskComplete) return;
        if (CheckQueue() != 0) return;
    }
    KS_CHECK(!"a schedule loop ran past its step limit");
}

int32_t CAI_Brain2::CheckQueue() {
    if (m_Queue.empty()) QueueSchedule(SelectSchedule());
    CAI_Schedule* head = HeadSchedule();
    if (!head) return 0;
    if (head->IsInterrupted()) {
        if (m_FailSchedule != -1) QueueSchedule(m_FailSchedule);
        PopSchedule();
        return 2;
    }
    if (head->IsDone()) {
        if (m_NextSchedule != -1) QueueSchedule(m_NextSchedule);
        PopSchedule();
        return 3;
    }
    return 0;
}

int32_t CAI_Brain2::QueueSchedule(int32_t id) {
    CAI_Schedule* schedule = GetSchedule(id);
    if (!schedule) {
        ReportMessage(TempFormat("CAI_Brain::QueueSchedule(): no schedule %d for '%s'", id,
                                 m_pNpc && m_pNpc->GetName() ? m_pNpc->GetName() : "(null)"));
        return 1;
    }
    schedule->m_TaskIndex = 0;
    m_Queue.push_back(schedule);
    AI_RunRecord().NoteSchedule(id);
    return 0;
}

void CAI_Brain2::PopSchedule() {
    m_FailSchedule = m_NextSchedule = -1;
    ClearTaskFailed();
    m_pCurrentTask = nullptr;
    if (!m_Queue.empty()) m_Queue.erase(m_Queue.begin());
}

void CAI_Brain2::TaskComplete() {
    m_pCurrentTask = nullptr;
    if (CAI_Schedule* head = HeadSchedule()) ++head->m_TaskIndex;
}

CAI_Schedule* CAI_Brain2::GetSchedule(int32_t id) const {
    return id >= 0 && id < kAIScheduleCount ? m_Schedules[id] : nullptr;
}

void CAI_Brain2::SetSchedule(int32_t id, CAI_Schedule* schedule) {
    if (id < 0 || id >= kAIScheduleCount) {
        delete schedule;
        return;
    }
    delete m_Schedules[id];
    m_Schedules[id] = schedule;
}

int32_t CAI_Brain2::ForceSchedule(int32_t id) {
    if (!GetSchedule(id)) {
        ReportMessage(TempFormat("CAI_Brain::ForceSchedule(): no schedule %d", id));
        return 1;
    }
    ClearConditions();
    m_Queue.clear();
    m_pCurrentTask = nullptr;
    QueueSchedule(id);
    return 0;
}

// ---- conditions, behaviours, states ----

int32_t CAI_Brain2::GetCondition(int32_t id) const { return id >= 0 && id < kAIConditionCount ? m_Conditions[id] : 0; }

void CAI_Brain2::SetCondition(int32_t id) {
    if (id < 0 || id >= kAIConditionCount) return;
    m_Conditions[id] = 1;
    if (id == COND_NO_AMMO) Event("ON_NO_AMMO");
}

void CAI_Brain2::ClearCondition(int32_t id) {
    if (id >= 0 && id < kAIConditionCount) m_Conditions[id] = 0;
}

void CAI_Brain2::ClearConditions() {
    for (int32_t& c : m_Conditions) c = 0;
}

int32_t CAI_Brain2::SelectSchedule() { return m_pBehaviour ? m_pBehaviour->Decide() : SHED_NOTHING; }

void CAI_Brain2::SwitchState(const char* name) {
    if (m_pStateResolver) m_pStateResolver->SwitchState(name);
}

const char* CAI_Brain2::GetStateName() const {
    const CAI_State* state = m_pStateResolver ? m_pStateResolver->GetCurrent() : nullptr;
    return state ? state->GetName().c_str() : nullptr;
}

bool CAI_Brain2::IsBehaviour13() const { return m_pBehaviour && m_pBehaviour->GetId() == kBehaviourSimulated; }

void CAI_Brain2::SetBehaviour(int32_t id) {
    if (id < 0 || id >= kAIBehaviourCount || !m_Behaviours[id]) {
        ReportMessage(TempFormat("CAI_Brain::SetBehaviour(): no behaviour %d", id));
        return;
    }
    m_RunFlag = (id == 2 || id == 3 || id == 4) ? 0 : 1;
    AI_RunRecord().NoteBehaviour(id);
    PopSchedule();
    m_Queue.clear();
    m_pNavigator->Stop();
    ClearCondition(COND_STATE_TIMEOUT);
    if (m_pBehaviour) m_pBehaviour->Leave();
    m_pBehaviour = m_Behaviours[id];
    m_pCurrentTask = nullptr;
    if (g_pAI) m_pSenses->m_LookDistance = g_pAI->GetLookDistance(id);
    m_pBehaviour->Enter();
}

void CAI_Brain2::ResetFacing() {
    if (!m_pDriver->m_Started) m_pDriver->TakeFacing();
    m_Facing = m_pDriver->GetHeadDirection();
    m_LevelFacing = m_Facing;
    m_ResetFacing = 0;
}

// ---- orders and events ----

void CAI_Brain2::Event(const char* name) {
    CProfileScope scope("CAI_Brain::Event");
    for (CAI_Pattern* p : m_Patterns) p->Event(name);
    for (IAI_EventSink* sink : m_EventSinks) sink->Event(name);
}

// ---- behaviour patterns ----

void CAI_Brain2::SetPatternControl(int32_t on) {
    if (on) {
        m_PatternControl = 1;
        return;
    }
    for (const CAI_Pattern* p : m_Patterns)
        if (p->IsPlaying() && p->IsEnabled()) return;
    if (m_pNavigator) m_pNavigator->Stop();
    m_PatternControl = 0;
}

void CAI_Brain2::EnablePattern(const char* group, int32_t on) {
    if (!group) return;
    for (CAI_Pattern* p : m_Patterns)
        if (p->GetGroupName() == group) {
            p->Enable(on);
            return;
        }
}

void CAI_Brain2::PatternSetMove(uint32_t moveState, uint32_t modifier) { m_pDriver->SetMove(moveState, modifier); }

void CAI_Brain2::PatternQueueAction(uint32_t action) { m_pDriver->QueueAction(action); }

int32_t CAI_Brain2::IsAwake() { return m_pNpc && m_pNpc->IsActive() && !m_pNpc->IsDead() ? 1 : 0; }

void CAI_Brain2::OnBump(CEBaseCharacter*) {
    Event("ON_BUMP");
    if (!m_pNavigator->HasRoute()) return;
    const GxV3d p = AI_Position(m_pNpc);
    auto near = [&](const float* q) {
        if (!q) return false;
        const GxV3d d = GxV3dSub(GxV3d{q[0], q[1], q[2]}, p);
        return GxV3dDot(d, d) < 0.4356f;
    };
    if (near(m_pNavigator->GoalPos())) {
        m_pNavigator->Stop();
        if (!m_PatternControl) m_pMotor->Halt();
    } else if (near(m_pNavigator->CurrentWaypoint())) {
        m_pNavigator->SkipWaypoint();
    }
}

void CAI_Brain2::StopNavigation() { m_pNavigator->Stop(); }

void CAI_Brain2::SetHint(const char* name) {
    m_pHint = Network() && name ? Network()->FindHint(name) : nullptr;
    if (!m_pHint) ReportMessage(TempFormat("CAI_Brain::SetHint(): couldn't find hint '%s'", name ? name : ""));
}

void CAI_Brain2::SetRefPoint(const char* name) {
    m_pRefPoint = Network() && name ? Network()->FindHint(name) : nullptr;
    if (!m_pRefPoint)
        ReportMessage(TempFormat("CAI_Brain::SetRefPoint(): NPC '%s' couldn't find hint '%s'",
                                 m_pNpc && m_pNpc->GetName() ? m_pNpc->GetName() : "(null)", name ? name : ""));
}

void CAI_Brain2::SetFov(float degrees) {
    m_FieldOfView = degrees;
    if (m_pSenses) m_pSenses->m_FieldOfView = degrees;
}

void CAI_Brain2::SetNavigator(IAI_NavAgent* agent) {
    if (!agent) return;
    delete m_pNavigator;
    m_pNavigator = agent;
}

void CAI_Brain2::ForgetEntity(CEBase* entity) {
    if (!entity) return;
    if (m_pCandidate == entity) m_pCandidate = nullptr;
    if (m_pEnemy == entity) m_pEnemy = nullptr;
    if (m_pTargetEntity == entity) m_pTargetEntity = nullptr;
    if (m_pNpc == entity) m_pNpc = nullptr;
}

CEBaseItem* CAI_Brain2::CurrentWeapon() const { return m_pNpc ? m_pNpc->GetCurrentWeapon() : nullptr; }

// ---- facing and aiming ----

void CAI_Brain2::SetMoveMode(int32_t mode) {
    if (mode == m_MoveMode) return;
    m_MoveMode = mode;
    m_pDriver->SetRandomGesture(mode == kMoveIdle ? 1 : 0);
    if (!m_PatternControl) m_pDriver->SetMove(0, mode == kMoveCrouched ? static_cast<uint32_t>(CC_MD_CROUCH) : 0u);
}

void CAI_Brain2::FaceTarget(CEBase* target, float time) {
    if (!target) target = m_pEnemy;
    if (!target) target = m_pTargetEntity;
    if (!target && !IsBehaviour13()) target = g_pPlayer;
    if (!target) return;
    const GxV3d d = GxV3dSub(AI_Position(target), m_OwnPosition);
    if (GxV3dDot(d, d) <= 0.0f) return;
    m_Facing = GxV3dUnit(d);
    m_LevelFacing = BrainLevel(m_Facing);
    m_pMotor->Turn(m_Facing, time);
}

void CAI_Brain2::TurnBy(float degrees, float time) {
    const float r = degrees * kPi / 180.0f;
    const float c = std::cos(r), s = std::sin(r);
    // About the vertical: positive degrees turn to the right (from +z toward -x).
    const GxV3d turned = {m_Facing.x * c - m_Facing.z * s, m_Facing.y, m_Facing.x * s + m_Facing.z * c};
    m_pMotor->Turn(turned, time);
    m_Facing = turned;
}

int32_t CAI_Brain2::GetAimBone(int32_t zone) {
    switch (zone) {
        case kAimZoneEye: return kBoneEye;
        case kAimZoneOrigin: return kBoneAim;
        case kAimZoneLimbA: return kBoneLimbA;
        case kAimZoneLimbB: return kBoneLimbB;
        default: return kBoneCentre;
    }
}

void CAI_Brain2::SetAggressive(int32_t on) {
    m_Aggressive = on ? 1 : 0;
    m_pDriver->SetAggressive(m_Aggressive);
}

void CAI_Brain2::AimAtEnemy() {
    SetMoveMode(kMoveAggressive);
    FaceTarget(nullptr, 0.0f);
    SetAggressive(1);
    if (m_pEnemy && CurrentWeapon()) {
        m_AimPoint = AI_BodyPoint(m_pEnemy, GetAimBone(m_AimZone));
        const float aim[3] = {m_AimPoint.x, m_AimPoint.y, m_AimPoint.z};
        CurrentWeapon()->SetAimPoint(aim);
        CurrentWeapon()->SetTarget(m_pEnemy);
    }
}

void CAI_Brain2::FaceLastKnownPos() {
    SetMoveMode(kMoveAggressive);
    SetAggressive(1);
    if (m_LastKnown.empty()) return;
    const GxV3d k = m_LastKnown.front();
    const GxV3d d = GxV3dSub(k, m_OwnPosition);
    if (GxV3dDot(d, d) > 0.0f) {
        m_Facing = GxV3dUnit(d);
        m_LevelFacing = m_Facing;
        m_pMotor->Turn(m_Facing, 0.0f);
    }
    if (CEBaseItem* weapon = CurrentWeapon()) {
        m_AimPoint = GxV3dAdd(k, GxV3d{0.0f, 1.5f, 0.0f});
        const float aim[3] = {m_AimPoint.x, m_AimPoint.y, m_AimPoint.z};
        weapon->SetAimPoint(aim);
    }
}

// ---- IAI_NavOwner ----

CEBase* CAI_Brain2::GetNPC() { return m_pNpc; }

void CAI_Brain2::GetOwnPosition(float out[3]) {
    const GxV3d p = m_pNpc ? AI_Position(m_pNpc) : m_OwnPosition;
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

int32_t CAI_Brain2::TestMove(const float from[3], const float to[3]) {
    return m_pDriver->CanWalk(GxV3d{from[0], from[1], from[2]}, GxV3d{to[0], to[1], to[2]});
}

int32_t CAI_Brain2::GetMoveStance() {
    if (m_GaitOverride >= 1 && m_GaitOverride <= 3) return m_GaitOverride;
    return m_RunFlag ? 2 : 1;
}

void CAI_Brain2::SetLookTarget(const float point[3]) { m_pMotor->LookAt(GxV3d{point[0], point[1], point[2]}, 0.0f); }

void CAI_Brain2::MotorMoveTo(const float point[3]) {
    m_pMotor->LookAt(GxV3d{point[0], point[1], point[2]}, 0.0f);
    m_pMotor->ApplyGait();
}

void CAI_Brain2::MotorStop() { m_pMotor->Stop(); }
void CAI_Brain2::MotorHalt() { m_pMotor->Halt(); }
int32_t CAI_Brain2::IsDebugDraw() { return g_pAI && g_pAI->m_DebugDraw ? 1 : 0; }

int32_t CAI_Brain2::LineClear(const float from[3], const float to[3], int32_t flags) {
    return m_pLineTester->LineClear(GxV3d{from[0], from[1], from[2]}, GxV3d{to[0], to[1], to[2]}, flags, nullptr);
}

void CAI_Brain2::GetRightAxis(float out[3]) {
    float pos[3], rot[9] = {1.0f, 0.0f, 0.0f};
    if (m_pNpc) m_pNpc->GetTransform(pos, rot);
    out[0] = rot[0];
    out[1] = rot[1];
    out[2] = rot[2];
}

void CAI_Brain2::AddDamage(const TDamageInfo* info) {
    if (info) m_DamageTaken += info->damage;
}

void CAI_Brain2::GetLookDirection(float out[3]) {
    out[0] = m_Facing.x;
    out[1] = m_Facing.y;
    out[2] = m_Facing.z;
}
