// CAI_Brain2: the mind of one computer-controlled character.
//
// What it is for. Every NPC owns one brain. The brain perceives through its
// senses (the player within sight, noises within hearing), reduces that to
// 29 boolean conditions in a sense pass, lets its AI state (a clone of the
// brain definition its NPC names, see ai_state.h) pick a behaviour, lets the
// behaviour pick a schedule and runs the schedule's tasks one after another.
// It steers its character only through its driver (turn, move, fire, stance)
// and its navigation agent (routes over the level's node network).
//
// How data flows. The NPC calls Think every frame. Think turns the driver,
// runs the navigation agent and then, at most every 0.1 s of game time and
// only while the AI is enabled and the frame's AI budget lasts, the senses,
// the sense pass and the schedule loop. All brains share one budget: once
// 0.02 s of measured AI time is spent in a frame, the brains after it skip
// their think for that frame (and think first the next frame, since their
// last think lies further back). The measure comes from a clock function
// (AI_SetMeasureClock) that defaults to the engine timer; tests install a
// manual one.
//
// Who owns what. The brain owns its senses, motor, driver, line tester,
// navigation agent, schedules, behaviours and state resolver clone. It does
// not own its NPC, the enemy or any target entity (plain pointers, cleared
// by AI_ForgetEntity when an entity leaves the game).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ai/brain/ai_defs.h"
#include "core/ai/brain/ai_navowner.h"
#include "core/ai/patterns/ai_pattern.h"
#include "core/entities/npcbrain.h"
#include "graphics/gxmath.h"

class CAI_Behaviour;
class CAI_Driver;
class CAI_LineTester;
class CAI_Motor;
class CAI_Schedule;
class CAI_Senses;
class CAI_StateResolver;
class CAI_Hint;
class CAI_NodeNetwork;
class CEBase;
class CEBaseCharacter;
class CEBaseItem;
class CENPC;
struct TDamageInfo;
struct TAI_Task;
struct TEntityDef;

// What else listens to a brain's events (a debugging or test listener; the
// behaviour patterns are the brain's own players, see ai_pattern.h).
class IAI_EventSink {
public:
    virtual ~IAI_EventSink() = default;
    virtual void Event(const char* name) = 0;
    virtual void Update(float frameTime) = 0;
};

class CAI_Brain2 : public INpcBrain, public IAI_NavOwner, public IAI_PatternBrain {
public:
    CAI_Brain2();
    ~CAI_Brain2() override;
    CAI_Brain2(const CAI_Brain2&) = delete;
    CAI_Brain2& operator=(const CAI_Brain2&) = delete;

    // ---- INpcBrain ----
    int32_t Init(CENPC* npc, TEntityDef* def) override;
    void Think() override;
    void OnEvent(const char* name) override { Event(name); }
    void AddDamage(const TDamageInfo* info) override;
    void SetActive(int32_t on) override { SetEnabled(on); }
    void OnBump(CEBaseCharacter* other) override;
    int32_t AllowsFriendlyFire() override { return IsBehaviour13() ? 1 : 0; }
    int32_t GetAimBone() override { return GetAimBone(m_AimZone); }
    void GetLookDirection(float out[3]) override;
    void ForgetTarget(CEBase* entity) override { ForgetEntity(entity); }

    virtual int32_t GetCondition(int32_t id) const;
    // Sets a condition; condition 1 also raises "ON_NO_AMMO".
    virtual void SetCondition(int32_t id);
    virtual int32_t SelectSchedule();
    virtual void SwitchState(const char* name);
    virtual void ClearCondition(int32_t id);
    virtual void ClearTaskFailed() { ClearCondition(COND_TASK_FAILED); }
    virtual void ClearConditions();
    virtual void RunSchedule();
    virtual void ResetFacing();

    // ---- orders and events ----
    // To every pattern player and listener.
    void Event(const char* name) override;
    void AddDamage(float amount) { m_DamageTaken += amount; }
    void SetBehaviour(int32_t id);
    // Clears all conditions, empties the queue and queues the schedule:
    // 0, or 1 (reported) for an id without a schedule.
    int32_t ForceSchedule(int32_t id);
    void SetGoalPos(const GxV3d& position) { m_SavePosition = position; }
    void StopNavigation();
    void SetHint(const char* name);
    void SetRefPoint(const char* name);
    void SetFov(float degrees);
    float GetFireThrottle() const { return m_FireThrottle; }
    void SetFireThrottle(float throttle) { m_FireThrottle = throttle; }
    // The current AI state's name, or null.
    const char* GetStateName() const;
    bool IsBehaviour13() const;
    void SetEnabled(int32_t on) { m_Enabled = on; }
    int32_t IsEnabled() const { return m_Enabled; }
    void AddEventSink(IAI_EventSink* sink) { m_EventSinks.push_back(sink); }

    // ---- behaviour patterns (IAI_PatternBrain) ----
    // On takes the character over; off hands it back only when none of the
    // brain's patterns still plays enabled (then the navigator stops).
    void SetPatternControl(int32_t on) override;
    // Enables or disables the player of that group.
    void EnablePattern(const char* group, int32_t on) override;
    void PatternSetMove(uint32_t moveState, uint32_t modifier) override;
    void PatternQueueAction(uint32_t action) override;
    void FaceEnemy() override { FaceTarget(nullptr, 0.0f); }
    int32_t IsAwake() override;
    const std::vector<CAI_Pattern*>& Patterns() const { return m_Patterns; }

    // ---- the schedule queue ----
    // Queues a schedule (task index 0); an id without a schedule is refused (0 / 1).
    int32_t QueueSchedule(int32_t id);
    void PopSchedule();
    // 0 go on, 2 the head was interrupted, 3 the head ended.
    int32_t CheckQueue();
    // The running task is done: the head's next task comes.
    void TaskComplete();
    CAI_Schedule* HeadSchedule() const { return m_Queue.empty() ? nullptr : m_Queue.front(); }
    CAI_Schedule* GetSchedule(int32_t id) const;
    void SetSchedule(int32_t id, CAI_Schedule* schedule);

    // ---- tasks (ai_tasks.cpp) ----
    int32_t StartTask(TAI_Task* task);
    int32_t RunTask(TAI_Task* task);

    // ---- the sense pass (ai_conditions.cpp) ----
    void Sense();
    // Condition 21 from the character's squad (a member it saw is gone, or
    // another member's brain was damaged).
    void SenseSquad();

    // ---- facing and aiming ----
    void SetMoveMode(int32_t mode);
    void FaceTarget(CEBase* target, float time);
    void TurnBy(float degrees, float time) override;
    void AimAtEnemy() override;
    void FaceLastKnownPos() override;
    static int32_t GetAimBone(int32_t zone);
    // Stance of the NPC (weapon raised).
    void SetAggressive(int32_t on);
    bool IsAggressive() const { return m_Aggressive != 0; }

    // ---- IAI_NavOwner ----
    CEBase* GetNPC() override;
    void GetOwnPosition(float out[3]) override;
    int32_t TestMove(const float from[3], const float to[3]) override;
    void FailTask() override { SetCondition(COND_TASK_FAILED); }
    int32_t GetMoveStance() override;
    void SetLookTarget(const float point[3]) override;
    void MotorMoveTo(const float point[3]) override;
    void MotorStop() override;
    void MotorHalt() override;
    int32_t IsDebugDraw() override;
    int32_t LineClear(const float from[3], const float to[3], int32_t flags) override;
    void GetRightAxis(float out[3]) override;

    // ---- what tasks, behaviours and senses read ----
    CEBaseCharacter* Npc() const { return m_pNpc; }
    CEBaseItem* CurrentWeapon() const;
    CAI_Senses* Senses() const { return m_pSenses; }
    CAI_Motor* Motor() const { return m_pMotor; }
    CAI_Driver* Driver() const { return m_pDriver; }
    CAI_LineTester* LineTester() const { return m_pLineTester; }
    IAI_NavAgent* Navigator() const { return m_pNavigator; }
    // The level's node network (null without a level AI).
    CAI_NodeNetwork* Network() const;
    CAI_Behaviour* GetBehaviour() const { return m_pBehaviour; }
    CAI_StateResolver* GetStateResolver() const { return m_pStateResolver; }
    // Replaces the navigation agent (the brain owns it from now on).
    void SetNavigator(IAI_NavAgent* agent);
    // Drops every pointer to the entity (it leaves the game).
    void ForgetEntity(CEBase* entity);

    int32_t m_Enabled = 1;
    int32_t m_Initialised = 0;
    float m_LastThinkTime = -1.0f;
    CEBase* m_pCandidate = nullptr;
    CEBase* m_pEnemy = nullptr;
    float m_EnemySeenTime = 0.0f;
    float m_DamageTaken = 0.0f;
    int32_t m_Conditions[kAIConditionCount] = {};
    int32_t m_FailSchedule = -1;
    int32_t m_NextSchedule = -1;
    TAI_Task* m_pCurrentTask = nullptr;
    // The last task started, when its start failed (it stays current).
    TAI_Task* m_pFailedStart = nullptr;
    float m_TaskTime = 0.0f;
    GxV3d m_SavePosition = {0.0f, 0.0f, 0.0f};
    CEBase* m_pTargetEntity = nullptr;
    CAI_Hint* m_pHint = nullptr;
    int32_t m_ShotsLeft = 0;
    int32_t m_WantedSlot = 0;
    int32_t m_TauntSound = 16;
    float m_FieldOfView = 90.0f;
    CAI_Hint* m_pRefPoint = nullptr;
    int32_t m_RefMode = 0;
    float m_NearDistance = 5.0f;
    // Newest first, at most kLastKnownMax.
    std::vector<GxV3d> m_LastKnown;
    GxV3d m_Facing = {0.0f, 0.0f, 1.0f};
    GxV3d m_LevelFacing = {0.0f, 0.0f, 1.0f};
    GxV3d m_OwnPosition = {0.0f, 0.0f, 0.0f};
    GxV3d m_Forward = {0.0f, 0.0f, 1.0f};
    GxV3d m_Right = {1.0f, 0.0f, 0.0f};
    int32_t m_ResetFacing = 1;
    float m_RushMin = 3.0f;
    float m_RushMax = 25.0f;
    int32_t m_SquadSizeSeen = 0;
    float m_FireThrottle = 1.0f;
    int32_t m_MoveMode = 0;
    int32_t m_RunFlag = 1;
    int32_t m_GaitOverride = 0;
    float m_TauntTimer = -1.0f;
    float m_BarkTimer = -1.0f;
    float m_SideStepTimer = -1.0f;
    float m_SavedFieldOfView = -1.0f;
    int32_t m_AimZone = kAimZoneNone;
    float m_TimeSpent = 0.0f;
    int32_t m_PatternControl = 0;
    int32_t m_EnemySeenFlag = 0;
    int32_t m_NearFlag = 0;
    int32_t m_Aggressive = 0;
    GxV3d m_AimPoint = {0.0f, 0.0f, 0.0f};

    static constexpr int32_t kLastKnownMax = 5;
    static constexpr float kThinkInterval = 0.1f;
    // A beat falls due this much before its time: the clock's rounding.
    static constexpr float kThinkSlack = 0.001f;

private:
    void ReadNpcDefFile(const char* path);
    void DrawDebug();
    double Measure() const;

    CEBaseCharacter* m_pNpc = nullptr;
    CAI_Senses* m_pSenses = nullptr;
    CAI_Motor* m_pMotor = nullptr;
    CAI_Driver* m_pDriver = nullptr;
    CAI_LineTester* m_pLineTester = nullptr;
    IAI_NavAgent* m_pNavigator = nullptr;
    CAI_Behaviour* m_pBehaviour = nullptr;
    CAI_StateResolver* m_pStateResolver = nullptr;
    std::vector<CAI_Schedule*> m_Queue;
    CAI_Schedule* m_Schedules[kAIScheduleCount] = {};
    CAI_Behaviour* m_Behaviours[kAIBehaviourCount] = {};
    std::vector<CAI_Pattern*> m_Patterns;
    std::vector<IAI_EventSink*> m_EventSinks;
};

// ---- the shared AI time budget ----
// The clock every brain measures its work with (seconds); null restores
// the engine timer.
void AI_SetMeasureClock(double (*clock)());
// Measured AI time spent in the current frame, and the budget (0.02 s).
float AI_BudgetSpent();
const float kAIFrameBudget = 0.02f;
// Starts a new budget frame at the next check (tests, level loads).
void AI_ResetBudget();
// Brains skipped by the budget since the last reset (benchmark figure).
int64_t AI_BudgetSkips();
// Every brain drops its pointers to an entity that leaves the game.
void AI_ForgetEntity(CEBase* entity);
// The factory NPCs make their brains with (installed while a level's AI exists).
INpcBrain* AI_CreateBrain(CENPC* npc);
// Sends a named event to every brain.
void AI_BroadcastEvent(const char* name);
// Every brain drops its hints and reference point (the node network goes).
void AI_ForgetHints();
