// Tasks: the start and run of every task id (0..60). Results: 0 started and
// run at once, 1 in progress (the schedule loop stops for this think), 2
// failed or paused (a failed start has set condition 13), 3 complete.
// "Complete" means the current task is done and the head schedule's next
// task comes (CAI_Brain2::TaskComplete).
#include <cmath>

#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_brain.h"
#include "core/ai/brain/ai_schedule.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "core/ai/senses/ai_senses.h"
#include "core/cmdchan/charstate.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/cms/gameenv.h"
#include "core/entities/characters.h"
#include "core/game/game.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/util/utils.h"
#include "graphics/gxv3dops.h"
#include "core/host.h"
#include "core/util/mathconst.h"

namespace {

// Radius given to requests for a fixed point or node; TaskStartRefZone also uses it to decide that
// the NPC already stands on the point.
const float kTaskPointRadius = 0.33f;

// Turns a vector about the vertical axis and leaves its height alone. 90 degrees takes (1, 0, 0)
// to (0, 0, 1) and (0, 0, 1) to (-1, 0, 0).
GxV3d TaskRotated(const GxV3d& v, float degrees) {
    const float r = degrees * kPi / 180.0f;
    const float c = std::cos(r), s = std::sin(r);
    return {v.x * c - v.z * s, v.y, v.x * s + v.z * c};
}

// Seconds a turn of a degrees takes: small turns are slower per degree.
float TaskTurnTime(float a) {
    // The limits overlap, so the factors multiply: 90 degrees take 0.64 s, 30 degrees 0.21 * 1.4 =
    // 0.3 s, and 10 degrees 0.071 * 2.744 = 0.2 s. The angle is a size without sign; the caller
    // applies the direction.
    float t = a / 140.0f;
    if (a < 14.0f) t *= 1.4f;
    if (a < 20.0f) t *= 1.4f;
    if (a < 36.0f) t *= 1.4f;
    return t;
}

// The cast drops the fraction, so draws below 1 give 1 to 3 shots: 0.5 gives 1 + 1 = 2.
int32_t TaskShots() { return 1 + static_cast<int32_t>(RandomUnit() * 3.0f); }

}  // namespace

namespace {

// Hands a destination to the navigator: complete when it accepts, fail otherwise.
int32_t TaskRouteTo(CAI_Brain2* b, int32_t kind, int32_t node, const GxV3d& pos, CEBase* entity, float radius,
                    int32_t accepted = kTaskComplete) {
    // Acceptance completes the task at once, because only the route is asked for here;
    // TASK_WAIT_FOR_MOVEMENT waits for the arrival. The accepted value changes just the returned
    // code: the random node task passes kTaskInProgress to end the think although its task is
    // done.
    TNavRequest r = {kind, kind == 2 ? 6 : 0, node, {pos.x, pos.y, pos.z}, entity, radius};
    if (b->Navigator()->NavigateTo(r)) {
        b->TaskComplete();
        return accepted;
    }
    b->FailTask();
    return kTaskFailed;
}

// Routes to a free position: node -1 and no entity, so the position alone names the goal.
int32_t TaskRoutePoint(CAI_Brain2* b, const GxV3d& pos) {
    return TaskRouteTo(b, 1, -1, pos, nullptr, kTaskPointRadius);
}

int32_t TaskFail(CAI_Brain2* b) {
    b->FailTask();
    return kTaskFailed;
}

GxV3d TaskHintPos(const CAI_Hint* h) { return {h->pos.x, h->pos.y, h->pos.z}; }

// The rush point: a flanking node between near and far from the save position.
int32_t TaskStartRush(CAI_Brain2* b) {
    const GxV3d e = b->m_OwnPosition, s = b->m_SavePosition;
    const GxV3d diff = GxV3dSub(e, s);
    const float d = GxV3dLength(diff);
    // u points from the save position to the NPC. When both coincide it stays zero, which avoids a
    // division by zero.
    const GxV3d u = d != 0.0f ? GxV3dScale(diff, 1.0f / d) : GxV3d{0.0f, 0.0f, 0.0f};
    const float m = b->m_RushMin, M = b->m_RushMax;
    float nearD, farD;
    GxV3d dir;
    if (d > M) {
        // Each case picks a distance band around the save position that the NPC is not inside.
        // With m = 4 and M = 20, d = 30 gives near 10 and far 16 + 10 = 26, with the direction
        // reversed.
        nearD = d - M;
        farD = (M - m) + nearD;
        dir = GxV3dScale(u, -1.0f);
    } else if (d < m) {
        // Too close: with m = 4 and M = 20, d = 3 gives the band 4 to 10.
        nearD = m;
        farD = M / 2.0f;
        dir = u;
    } else if (d > m + M / 2.0f) {
        // In the outer part of the allowed range the inner band is chosen: with m = 4 and M = 20
        // the split is at 14, so d = 18 gives 4 to 14.
        nearD = m;
        farD = m + M / 2.0f;
        dir = GxV3dScale(u, -1.0f);
    } else {
        // In the inner part it is the other way round: d = 8 gives the band 14 to 20, on the NPC's
        // own side.
        nearD = m + M / 2.0f;
        farD = M;
        dir = u;
    }
    const float sp[3] = {s.x, s.y, s.z}, dp[3] = {dir.x, dir.y, dir.z};
    float out[3];
    if (!b->Navigator()->FindFlankNode(sp, dp, out, nearD, farD, 10.0f)) return TaskFail(b);
    return TaskRoutePoint(b, GxV3d{out[0], out[1], out[2]});
}

// A point inside the reference point's zone, or its centre from outside.
int32_t TaskStartRefZone(CAI_Brain2* b) {
    const CAI_Hint* h = b->m_pRefPoint;
    if (!h) return TaskFail(b);
    AI_RunRecord().NoteHintMove();
    const GxV3d hp = TaskHintPos(h);
    const float r = h->zoneradius;
    const GxV3d toSelf = GxV3dSub(b->m_OwnPosition, hp);
    const float d = GxV3dLength(toSelf);
    if (d > r || r == 0.0f) {
        // A zone without radius is just its centre, so an NPC already there has nowhere to go and
        // the task fails.
        if (r == 0.0f && d < kTaskPointRadius) return TaskFail(b);
        return TaskRoutePoint(b, hp);
    }
    // Exactly on the centre there is no bearing to turn from, so +z stands in.
    GxV3d u = d > 0.0f ? GxV3dScale(toSelf, 1.0f / d) : GxV3d{0.0f, 0.0f, 1.0f};
    // Turning 10 to 180 degrees to either side keeps the new bearing at least 10 degrees off the
    // present one.
    float angle = 10.0f + 170.0f * RandomUnit();
    if (RandomUnit() > 0.5f) angle = -angle;
    u = TaskRotated(u, angle);
    // From the outer half the goal lies nearer the centre than now, from the inner half farther
    // out, and in both cases inside the zone. With r = 10, d = 8 gives 0 to 7.2, while d = 3 gives
    // 3.35 to 9.65.
    const float length = r / 2.0f < d ? RandomUnit() * d * 0.9f : (0.05f + 0.9f * RandomUnit()) * (r - d) + d;
    return TaskRoutePoint(b, GxV3dAdd(hp, GxV3dScale(u, length)));
}

int32_t TaskStartMoveAway(CAI_Brain2* b, float distance) {
    const GxV3d v = GxV3dScale(b->m_Forward, distance);
    // Tries one side, then behind, then the other side, and takes the first goal the navigator
    // accepts. The request is made here and not through TaskRoutePoint, which would fail the task
    // on the first refusal.
    for (float angle : {90.0f, 180.0f, 270.0f}) {
        const GxV3d goal = GxV3dAdd(b->m_OwnPosition, TaskRotated(v, angle));
        TNavRequest r = {1, 0, -1, {goal.x, goal.y, goal.z}, nullptr, kTaskPointRadius};
        if (b->Navigator()->NavigateTo(r)) {
            b->TaskComplete();
            return kTaskComplete;
        }
    }
    return TaskFail(b);
}

// Pushes the player 1.8 away from the NPC, with collision.
void TaskPushPlayer(CAI_Brain2* b) {
    CEBase* npc = b->GetNPC();
    if (!npc || npc->GetTypeId() != CENPC::kTypeId || !g_pPlayer) return;
    GxV3d d = GxV3dSub(AI_Position(g_pPlayer), AI_Position(npc));
    // Height is dropped before the length is taken, so the push is level and keeps its full 1.8. A
    // player 3 away in x and 4 in z is moved by (1.08, 0, 1.44); one at the same x and z is not
    // moved.
    d.y = 0.0f;
    const float len = GxV3dLength(d);
    d = len > 0.0f ? GxV3dScale(d, 1.0f / len) : GxV3d{0.0f, 0.0f, 0.0f};
    const float delta[3] = {d.x * 1.8f, 0.0f, d.z * 1.8f};
    if (ICmdChannel* channel = g_pPlayer->GetCmdChannel()) channel->MoveBy(delta);
}

// No weapon counts as not busy, so TASK_WAIT_COOLDOWN ends at once for an unarmed character; the
// firing tasks test for null first.
bool TaskWeaponBusy(CEBaseItem* weapon) { return weapon && !weapon->IsReady(); }

}  // namespace

// Does the one-time part of a task. TaskComplete or FailTask moves the schedule, while the
// returned code steers the loop of this think, so a case may complete its task and still return
// kTaskInProgress to end the think. A case that does neither leaves the task current for RunTask.
int32_t CAI_Brain2::StartTask(TAI_Task* task) {
    const float now = g_TotalTime;
    CEBaseItem* weapon = CurrentWeapon();
    AI_RunRecord().NoteTask(task->id);
    switch (task->id) {
        case TASK_STOP_MOVING:
            m_pNavigator->Stop();
            TaskComplete();
            return kTaskComplete;
        case TASK_WALK_PATH:
        case TASK_RUN_PATH:
        case TASK_SET_SHEDULE:
        case TASK_SET_FAIL_SHEDULE:
            // The id is only stored; the task itself completes like any other.
            if (task->id == TASK_SET_SHEDULE) m_NextSchedule = task->iarg;
            if (task->id == TASK_SET_FAIL_SHEDULE) m_FailSchedule = task->iarg;
            TaskComplete();
            return kTaskComplete;
        case TASK_GET_PATH_TO_RANDOM_NODE: {
            // An empty network (no ai_data) has no node to go to.
            const int32_t count = Network() ? Network()->NodeCount() : 0;
            if (count == 0) return TaskFail(this);
            int32_t node = static_cast<int32_t>(RandomUnit() * static_cast<float>(count));
            // A draw of 1, or rounding up in the float product, would give an index one past the
            // last node.
            if (node >= count) node = count - 1;
            const TAI_Vec3 p = Network()->GetNode(node)->pos;
            return TaskRouteTo(this, 0, node, GxV3d{p.x, p.y, p.z}, nullptr, kTaskPointRadius, kTaskInProgress);
        }
        case TASK_WAIT:
        // m_TaskTime is the start of the wait here and RunTask adds the length. The turns and
        // TASK_PUNCH store the end time instead, so the start and run cases of a task must be
        // changed together.
        case TASK_WAIT_RANDOM: m_TaskTime = now; return kTaskInProgress;
        case TASK_FACE_ENEMY:
            FaceTarget(nullptr, 0.0f);
            TaskComplete();
            AimAtEnemy();
            return kTaskInProgress;
        case TASK_FIND_COVER_FROM_ENEMY:
        case TASK_FIND_LATERAL_COVER_FROM_ENEMY: {
            if (!m_pEnemy) return TaskFail(this);
            const GxV3d e = AI_Position(m_pEnemy);
            // The hidden-node search also gets an eye point 1.6 above the enemy's position; the
            // lateral search works from the position alone.
            const float threat[3] = {e.x, e.y, e.z}, eye[3] = {e.x, e.y + 1.6f, e.z};
            float out[3];
            const int32_t found = task->id == TASK_FIND_COVER_FROM_ENEMY
                                      ? m_pNavigator->FindHiddenNode(threat, eye, out)
                                      : m_pNavigator->FindCoverStep(threat, out);
            if (!found) return TaskFail(this);
            return TaskRoutePoint(this, GxV3d{out[0], out[1], out[2]});
        }
        case TASK_SELECT_BEST_WEAPON:
            // Prefers slot 2, then slot 1, and falls back to slot 0 without looking whether it
            // holds a weapon. RunTask waits until the current slot equals m_WantedSlot.
            m_WantedSlot = m_pNpc->GetWeapon(2) ? 2 : m_pNpc->GetWeapon(1) ? 1 : 0;
            m_pNpc->SelectWeapon(m_WantedSlot);
            return kTaskStarted;
        case TASK_RANGE_ATTACK:
            m_TaskTime = now;
            m_ShotsLeft = TaskShots();
            return kTaskStarted;
        case TASK_GET_PATH_TO_ENEMY_LKP:
            // Positions are tried in list order and the first one the navigator accepts wins; an
            // empty list fails the task.
            for (const GxV3d& k : m_LastKnown) {
                if (IsDebugDraw() && g_pDbgDraw) {
                    const float a[3] = {k.x, k.y, k.z}, c[3] = {k.x, k.y + 2.0f, k.z};
                    g_pDbgDraw->AddLine(a, c, 0xFFFF0000u, 0.0f);
                }
                TNavRequest r = {1, 0, -1, {k.x, k.y, k.z}, nullptr, kTaskPointRadius};
                if (m_pNavigator->NavigateTo(r)) {
                    TaskComplete();
                    return kTaskComplete;
                }
            }
            return TaskFail(this);
        case TASK_PHYSICS_SLEEP:
        case TASK_PHYSICS_WAKE:
            // Asleep, the physics singleton no longer steps the body.
            if (task->id == TASK_PHYSICS_SLEEP)
                m_pNpc->SetFlags(kBodySleep);
            else
                m_pNpc->ClearFlags(kBodySleep);
            TaskComplete();
            return kTaskComplete;
        case TASK_GET_PATH_TO_SAVEPOSITION: return TaskRoutePoint(this, m_SavePosition);
        case TASK_GET_PATH_TO_ENTITY:
            if (!m_pTargetEntity) return TaskFail(this);
            return TaskRoutePoint(this, AI_Position(m_pTargetEntity));
        case TASK_TURN_LEFT:
        case TASK_TURN_RIGHT: {
            const float a = task->farg;
            const float t = TaskTurnTime(a);
            TurnBy(task->id == TASK_TURN_LEFT ? -a : a, t);
            // Stores the moment the turn should be over, which RunTask waits for: 90 degrees
            // started at 10 s end at about 10.64 s.
            m_TaskTime = now + t;
            return kTaskInProgress;
        }
        case TASK_STORE_ENEMY_POSITION:
            if (!m_pEnemy) return TaskFail(this);
            // A copy, so the enemy's later moves do not change it. The save position tasks and the
            // rush point search read it afterwards.
            m_SavePosition = AI_Position(m_pEnemy);
            TaskComplete();
            return kTaskComplete;
        case TASK_FIND_RUSH_POINT_FROM_SAVEPOSITION: return TaskStartRush(this);
        case TASK_FACE_HINT: {
            if (!m_pHint) return TaskFail(this);
            const float r = m_pHint->yaw * kPi / 180.0f;
            // A yaw of 0 faces +x and 90 faces -z, the opposite sense to TaskRotated.
            m_Facing = {std::cos(r), 0.0f, -std::sin(r)};
            m_LevelFacing = m_Facing;
            m_pMotor->LookAt(GxV3dAdd(m_OwnPosition, m_Facing), 0.0f);
            TaskComplete();
            return kTaskFailed;
        }
        case TASK_GET_PATH_TO_HINT:
            if (!m_pHint) return TaskFail(this);
            AI_RunRecord().NoteHintMove();
            return TaskRoutePoint(this, TaskHintPos(m_pHint));
        case TASK_RUN_TO_ENTITY_RANGE:
        case TASK_WALK_TO_ENTITY_RANGE: {
            // Stays current: its run ends it once the entity is within range.
            if (!m_pTargetEntity) return TaskFail(this);
            const GxV3d p = AI_Position(m_pTargetEntity);
            // farg serves both as the request's radius and as the range RunTask tests, so both
            // agree on when the entity is reached.
            TNavRequest r = {2, 6, -1, {p.x, p.y, p.z}, m_pTargetEntity, task->farg};
            if (!m_pNavigator->NavigateTo(r)) return TaskFail(this);
            return kTaskInProgress;
        }
        case TASK_SOUND_TAUNT:
        case TASK_TAUNT:
            GameEnv()->PlaySound(m_pNpc, task->id == TASK_TAUNT ? 16 : m_TauntSound);
            TaskComplete();
            return kTaskComplete;
        case TASK_STORE_ENEMY_ENT:
            // Without an enemy this stores null and still completes; a following path-to-entity
            // task is then the one that fails.
            m_pTargetEntity = m_pEnemy;
            TaskComplete();
            return kTaskComplete;
        case TASK_IDLE_INFINITE: SetMoveMode(kMoveIdle); return kTaskInProgress;
        case TASK_MOVE_AWAY: return TaskStartMoveAway(this, task->farg);
        case TASK_IDLE:
        case TASK_CROUCH:
            SetMoveMode(task->id == TASK_IDLE ? kMoveIdle : kMoveCrouched);
            TaskComplete();
            return kTaskComplete;
        case TASK_PATROL_HINTS: return TaskFail(this);
        case TASK_GET_RANDOM_PATH_IN_REF_POINT_ZONE: return TaskStartRefZone(this);
        case TASK_SET_CONDITION:
            SetCondition(task->iarg);
            TaskComplete();
            return kTaskComplete;
        case TASK_FACE_ENEMY_LKP:
            // Having no last known position is not a failure: the task completes without turning.
            if (!m_LastKnown.empty()) FaceLastKnownPos();
            TaskComplete();
            return kTaskComplete;
        case TASK_LEAPFROG_L:
        case TASK_LEAPFROG_R:
            // Under m_PatternControl the roll is left out, yet the task completes so that the
            // schedule goes on.
            if (!m_PatternControl)
                m_pDriver->QueueAction(task->id == TASK_LEAPFROG_L ? CC_AC_ROLL_LEFT : CC_AC_ROLL_RIGHT);
            TaskComplete();
            return kTaskInProgress;
        case TASK_MELEE_ATTACK:
            if (weapon) weapon->SetTarget(m_pEnemy);
            m_pDriver->Fire();
            TaskComplete();
            return kTaskInProgress;
        case TASK_STEP_BACK:
        case TASK_STRAFE_L:
        case TASK_STRAFE_R: {
            const uint32_t move = task->id == TASK_STEP_BACK  ? CC_MS_BACK
                                  : task->id == TASK_STRAFE_L ? CC_MS_LEFT
                                                              : CC_MS_RIGHT;
            // Only the move is started here; RunTask ends it by time, after 0.31 s for the step
            // back and 0.41 s for the strafes.
            if (!m_PatternControl) m_pDriver->SetMove(move, CC_MD_RUN);
            m_TaskTime = now;
            return kTaskInProgress;
        }
        case TASK_SETFOV:
            // -1 restores the saved field of view, and the exact comparison works because -1 has
            // an exact float value. There is one saved value, so a second set before the restore
            // overwrites the first.
            if (task->farg == -1.0f) {
                SetFov(m_SavedFieldOfView);
            } else {
                m_SavedFieldOfView = m_FieldOfView;
                SetFov(task->farg);
            }
            TaskComplete();
            return kTaskInProgress;
        case TASK_ANIM_SEEK:
            m_pDriver->QueueAction(CC_AC_SPECIAL);
            TaskComplete();
            return kTaskComplete;
        case TASK_SHOOT_LKP:
            m_TaskTime = now;
            // Start returns kTaskInProgress, so the first shot waits for a later think, while
            // TASK_RANGE_ATTACK is run at once.
            m_ShotsLeft = TaskShots();
            return kTaskInProgress;
        case TASK_PUNCH:
            // An end time: the sound plays now, and RunTask pushes the player and completes once
            // 0.3 s have passed.
            m_TaskTime = now + 0.3f;
            GameEnv()->PlaySound(m_pNpc, 22);
            return kTaskComplete;
        default:
            // 3, 5, 10, 12, 15, 16, 17, 18, 20, 34, 36, 40, 51, 56: started; run does the work.
            return kTaskStarted;
    }
}

// Every task's frame is one case: the tasks are a table, and the table reads best in one place.
int32_t CAI_Brain2::RunTask(TAI_Task* task) {
    const float now = g_TotalTime;
    CEBaseItem* weapon = CurrentWeapon();
    // Completes the task and yields the code in one expression, so a conditional return calls
    // TaskComplete only on the branch that is done.
    auto complete = [this]() {
        TaskComplete();
        return kTaskComplete;
    };
    switch (task->id) {
        case TASK_WAIT_FOR_MOVEMENT:
            if (!m_pNavigator->IsFinished()) return kTaskInProgress;
            FaceTarget(nullptr, 0.0f);
            return complete();
        // The comparison is strict: a wait of 2 started at 10 ends at the first run after 12.
        case TASK_WAIT: return m_TaskTime + task->farg < now ? complete() : kTaskInProgress;
        // A new draw is made on every run, so farg is the longest wait and not a length chosen
        // once. With farg 4, one second in, the task ends if the draw is below 0.25.
        case TASK_WAIT_RANDOM: return RandomUnit() * task->farg + m_TaskTime < now ? complete() : kTaskInProgress;
        case TASK_WAIT_INFINITE:
        case TASK_IDLE_INFINITE:
        case TASK_PATROL_HINTS: return kTaskInProgress;
        case TASK_SELECT_BEST_WEAPON: return m_pNpc->GetCurrentSlot() == m_WantedSlot ? complete() : kTaskInProgress;
        case TASK_AGRESSIVE:
        case TASK_UNAGRESSIVE:
            SetMoveMode(task->id == TASK_AGRESSIVE ? kMoveAggressive : kMoveRelaxed);
            SetAggressive(task->id == TASK_AGRESSIVE ? 1 : 0);
            return complete();
        case TASK_RELOAD:
            // Ammunition is tested first, so a loaded weapon completes without a reload; otherwise
            // the action is queued again on each run until HasAmmo holds.
            if (weapon && weapon->HasAmmo()) return complete();
            m_pDriver->QueueAction(CC_AC_RELOAD);
            return kTaskInProgress;
        case TASK_RANGE_ATTACK:
            FaceTarget(nullptr, 0.0f);
            // The shot count is tested before the weapon's state, so the task ends after the last
            // shot without waiting for the weapon to be ready again; TASK_WAIT_COOLDOWN does that
            // waiting.
            if (m_ShotsLeft <= 0 || !weapon) return complete();
            if (TaskWeaponBusy(weapon)) return kTaskInProgress;
            // The aiming condition holds fire without using up a shot, except in IsBehaviour13.
            if (GetCondition(COND_AIMING) && !IsBehaviour13()) return kTaskInProgress;
            m_pDriver->Fire();
            --m_ShotsLeft;
            return kTaskInProgress;
        case TASK_TURN_LEFT:
        case TASK_TURN_RIGHT:
            if (!(m_TaskTime < now)) return kTaskInProgress;
            // Drops the height from the facing reached by the turn, so the level facing follows
            // it.
            m_LevelFacing = {m_Facing.x, 0.0f, m_Facing.z};
            return complete();
        case TASK_RUN_TO_ENTITY_RANGE:
        case TASK_WALK_TO_ENTITY_RANGE: {
            // An entity that is gone ends the task as complete, whereas a missing one at the start
            // fails it.
            if (!m_pTargetEntity) return complete();
            const GxV3d d = GxV3dSub(AI_Position(m_pTargetEntity), m_OwnPosition);
            // The distance includes height, so an entity straight above can still be out of range.
            if (GxV3dLength(d) > task->farg) return kTaskInProgress;
            m_pNavigator->Stop();
            // The route is always dropped, but under m_PatternControl the motor is left alone.
            if (!m_PatternControl) m_pMotor->Halt();
            return complete();
        }
        case TASK_WAIT_COOLDOWN: return TaskWeaponBusy(weapon) ? kTaskInProgress : complete();
        case TASK_STEP_BACK:
            if (!(m_TaskTime + 0.31f < now)) return kTaskInProgress;
            if (!m_PatternControl) m_pMotor->Halt();
            return complete();
        case TASK_STRAFE_L:
        case TASK_STRAFE_R:
            if (!(m_TaskTime + 0.41f < now)) return kTaskInProgress;
            if (!m_PatternControl) m_pMotor->Stop();
            return complete();
        case TASK_SHOOT_LKP:
            // Unlike TASK_RANGE_ATTACK this neither turns to the target nor heeds the aiming
            // condition, and a melee weapon ends it without a shot.
            if (m_ShotsLeft <= 0 || !weapon || weapon->GetTypeId() == CEBaseMeleeWeapon::kTypeId) return complete();
            if (TaskWeaponBusy(weapon)) return kTaskInProgress;
            m_pDriver->Fire();
            --m_ShotsLeft;
            return kTaskInProgress;
        case TASK_PUNCH:
            if (!(m_TaskTime < now)) return kTaskInProgress;
            TaskPushPlayer(this);
            return complete();
        default:
            // Reached by a task that is still current after its start but has no case above. It is
            // reported on each run and stays in progress, so a new task must either complete in
            // StartTask or get a case here.
            ReportMessage("CAI_Brain::RunTask(): unknown taskid", "core\\ai\\ai_brain", __LINE__);
            return kTaskInProgress;
    }
}
