// Schedules and the standard schedule table (see ai_schedule.h).
#include "core/ai/brain/ai_schedule.h"

#include "core/ai/brain/ai_brain.h"

// Asks the brain about the listed conditions one by one and returns at the first that holds. The
// order of the list and a condition listed twice therefore make no difference to the answer. With
// an empty list the loop body never runs and the result is false, so no condition can end such a
// schedule through this test.
bool CAI_Schedule::IsInterrupted() const {
    for (int32_t c : m_Interrupts)
        if (m_pBrain->GetCondition(c)) return true;
    return false;
}

// The pointer leads into the schedule's own task vector, not to a copy. A later AddTask may move
// that vector's storage, so don't keep the pointer across one. A negative index gives null as
// well, and a schedule without tasks gives null even for index 0.
TAI_Task* CAI_Schedule::GetTask(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(m_Tasks.size())) return nullptr;
    return &m_Tasks[static_cast<size_t>(index)];
}

namespace {

// One schedule of the standard table: its tasks (with their arguments)
// and its interrupt conditions.
struct TAIStdSchedule {
    // Used twice by BuildStdSchedules: as the id the CAI_Schedule carries and as the slot it is
    // stored under in the brain. Two rows with the same id would both be handed to the same slot.
    int32_t id;
    // Copied in this order into the schedule, so the position in the list is the index that
    // GetTask takes.
    std::vector<TAI_Task> tasks;
    // Condition numbers as CAI_Brain2::GetCondition takes them. They are alternatives: one that
    // holds is enough.
    std::vector<int32_t> interrupts;
};

// For tasks that take no argument; both forms are zero.
TAI_Task SchedT(int32_t id) { return {id, 0, 0.0f}; }
// Fills both argument forms with the same number, so 4 is stored as iarg 4 and farg 4.0 and a task
// may read whichever it expects.
TAI_Task SchedTI(int32_t id, int32_t arg) { return {id, arg, static_cast<float>(arg)}; }
// The integer form loses the fraction: 2.5 is stored as iarg 2, and 0.3 as iarg 0. Only farg keeps
// the full value, so a task given a fractional argument has to read that one.
TAI_Task SchedTF(int32_t id, float arg) { return {id, static_cast<int32_t>(arg), arg}; }

// Schedules 1, 2, 10 and 32 have no tasks; 13..29 do not exist.
std::vector<TAIStdSchedule> AIStdScheduleTable() {
    // Steps without arguments that many rows share. Each list below stores its own copy, so
    // changing a task in one built schedule doesn't affect another.
    const TAI_Task unagr = SchedT(TASK_UNAGRESSIVE), agr = SchedT(TASK_AGRESSIVE), stop = SchedT(TASK_STOP_MOVING),
                   wfm = SchedT(TASK_WAIT_FOR_MOVEMENT), face = SchedT(TASK_FACE_ENEMY), run = SchedT(TASK_RUN_PATH),
                   walk = SchedT(TASK_WALK_PATH);
    // Builds a sweep of three moves, first, second, first, with the arguments a, b, a. Where b is
    // twice a and the two tasks turn opposite ways, the sweep ends at the heading it began with:
    // 60 one way, 120 back, 60 again. Keep that ratio when changing the numbers, or each run
    // leaves the character turned a little further.
    auto seek = [&](int32_t first, int32_t second, float a, float b, float w) {
        // The same w goes into a fixed wait and a random wait after each move, which makes nine
        // tasks in all.
        return std::vector<TAI_Task>{SchedTF(first, a),  SchedTF(TASK_WAIT, w), SchedTF(TASK_WAIT_RANDOM, w),
                                     SchedTF(second, b), SchedTF(TASK_WAIT, w), SchedTF(TASK_WAIT_RANDOM, w),
                                     SchedTF(first, a),  SchedTF(TASK_WAIT, w), SchedTF(TASK_WAIT_RANDOM, w)};
    };
    // The list is taken by value, so the insertion works on a private copy. It puts a mode task
    // such as unagr or agr ahead of the nine tasks from seek, which don't set one themselves.
    auto prepend = [](TAI_Task head, std::vector<TAI_Task> rest) {
        rest.insert(rest.begin(), head);
        return rest;
    };
    // Shared by two rows. They differ in the number given to the leading TASK_SET_SHEDULE (37 or
    // 50) and in the task that makes the approach, which gets 4.0 as its argument; the remaining
    // steps are the same.
    auto joke = [&](int32_t self, int32_t approach) {
        return std::vector<TAI_Task>{SchedTI(TASK_SET_SHEDULE, self),
                                     unagr,
                                     SchedT(TASK_STORE_ENEMY_ENT),
                                     SchedTF(approach, 4.0f),
                                     wfm,
                                     face,
                                     SchedT(TASK_SOUND_TAUNT),
                                     SchedTF(TASK_WAIT, 2.0f),
                                     SchedTF(TASK_WAIT_RANDOM, 5.0f),
                                     SchedT(TASK_IDLE),
                                     SchedTF(TASK_WAIT, 2.0f),
                                     SchedTF(TASK_WAIT_RANDOM, 5.0f)};
    };
    // A row reads: id, tasks in running order, interrupt conditions. The schedule numbers given to
    // TASK_SET_SHEDULE and TASK_SET_FAIL_SHEDULE are plain integers that don't follow the SHED_
    // constants, so renumbering those means changing the rows too. The rows that pass
    // COND_STATE_TIMEOUT to TASK_SET_CONDITION name the same condition that
    // CAI_StateResolver::Update sets when a state's time is up. A row without tasks is done from
    // the start, because IsDone compares index 0 with size 0.
    return {
        {SHED_FACE_ENEMY, {}, {}},
        {SHED_RANGE_ATTACK, {}, {}},
        {SHED_PHYSICS_SLEEP, {}, {}},
        {SHED_S_LOOK_ABOUT, {}, {}},
        {SHED_NOTHING, {unagr, stop, SchedT(TASK_WAIT_INFINITE)}, {3, 2}},
        {SHED_TAKE_COVER, {SchedTI(TASK_SET_SHEDULE, 4), SchedT(TASK_FIND_COVER_FROM_ENEMY), unagr, run, wfm}, {13}},
        {SHED_WAIT_IN_COVER, {face, SchedTF(TASK_WAIT, 5.0f), face, SchedTF(TASK_WAIT_RANDOM, 5.0f), face}, {3, 2}},
        {SHED_PATROL,
         {unagr, stop, SchedT(TASK_GET_PATH_TO_RANDOM_NODE), walk, wfm, stop, SchedTF(TASK_WAIT, 3.0f),
          SchedTF(TASK_WAIT_RANDOM, 3.0f), SchedTI(TASK_SET_SHEDULE, 5)},
         {13, 3, 2}},
        {SHED_HIDE_AND_RELOAD,
         {unagr, SchedTI(TASK_SET_FAIL_SHEDULE, 7), SchedT(TASK_FIND_COVER_FROM_ENEMY), run, wfm, face,
          SchedT(TASK_RELOAD), SchedTF(TASK_WAIT, 1.0f)},
         {13}},
        {SHED_RELOAD, {unagr, SchedT(TASK_RELOAD), SchedTF(TASK_WAIT, 0.5f)}, {}},
        {SHED_UNAGRESSIVE, {unagr}, {}},
        {SHED_CHASE_ENEMY, {unagr, SchedT(TASK_GET_PATH_TO_ENEMY_LKP), run, wfm, face}, {13, 3, 2}},
        {SHED_TAKE_LATERAL_COVER,
         {SchedTI(TASK_SET_SHEDULE, 4), SchedT(TASK_FIND_LATERAL_COVER_FROM_ENEMY), unagr, run, wfm},
         {13}},
        {SCHED_GIVE_WAY, {SchedTF(TASK_MOVE_AWAY, 2.5f), wfm, SchedTF(TASK_WAIT, 1.0f)}, {13}},
        {SHED_S_RUN_TO_SAVEPOSITION,
         {SchedTI(TASK_SET_FAIL_SHEDULE, 30), unagr, SchedT(TASK_GET_PATH_TO_SAVEPOSITION), run, wfm},
         {13}},
        {SHED_S_FOLLOW,
         {SchedTI(TASK_SET_SHEDULE, 31), SchedTI(TASK_SET_FAIL_SHEDULE, 31), unagr, SchedTF(TASK_WAIT, 1.0f),
          SchedTF(TASK_RUN_TO_ENTITY_RANGE, 3.0f), wfm, face},
         {13}},
        {SHED_S_RUN_TO_SAVEPOSITION_I,
         {SchedTI(TASK_SET_FAIL_SHEDULE, 34), unagr, SchedT(TASK_GET_PATH_TO_SAVEPOSITION), run, wfm},
         {13, 3, 2}},
        {SHED_S_RUN_TO_SAVEPOSITION_I_FAIL, {SchedTI(TASK_SET_SHEDULE, 33), SchedTF(TASK_WAIT, 1.0f)}, {3, 2}},
        {SHED_S_FOLLOW_I,
         {SchedTI(TASK_SET_SHEDULE, 35), SchedTI(TASK_SET_FAIL_SHEDULE, 36), unagr,
          SchedTF(TASK_RUN_TO_ENTITY_RANGE, 3.0f), wfm, face},
         {13, 3, 2}},
        {SHED_S_FOLLOW_I_FAIL, {SchedTI(TASK_SET_SHEDULE, 35), SchedTF(TASK_WAIT, 2.0f)}, {3, 2}},
        {SHED_S_JOKE, joke(37, TASK_RUN_TO_ENTITY_RANGE), {6}},
        {SHED_S_RUN_TO_HINT, {unagr, SchedT(TASK_GET_PATH_TO_HINT), run, wfm, SchedT(TASK_FACE_HINT)}, {13}},
        {SHED_S_RUN_TO_HINT_I, {unagr, SchedT(TASK_GET_PATH_TO_HINT), run, wfm, SchedT(TASK_FACE_HINT)}, {3, 2, 13}},
        {SHED_B2_NOTHING, {unagr, stop, SchedT(TASK_WAIT_INFINITE)}, {}},
        {SHED_B2_IDLE, {unagr, stop, SchedT(TASK_IDLE_INFINITE)}, {}},
        {SHED_B2_LOOK_RL, prepend(unagr, seek(TASK_TURN_RIGHT, TASK_TURN_LEFT, 60.0f, 120.0f, 0.3f)), {3}},
        {SHED_B2_RELOAD, {unagr, SchedT(TASK_RELOAD), SchedTF(TASK_WAIT, 0.5f)}, {}},
        {SHED_B2_FACE_ENEMY, {stop, face}, {}},
        {SHED_B2_RANGE_ATTACK,
         {agr, face, SchedTF(TASK_WAIT_RANDOM, 0.5f), SchedT(TASK_RANGE_ATTACK), SchedTF(TASK_WAIT_RANDOM, 0.5f),
          SchedTF(TASK_WAIT_RANDOM, 0.5f)},
         {1, 16, 1}},
        {SHED_B2_HIDE, {unagr, stop, SchedT(TASK_CROUCH), SchedT(TASK_WAIT_INFINITE)}, {}},
        {SHED_B2_WANDER_NODES,
         {unagr, stop, SchedT(TASK_GET_PATH_TO_RANDOM_NODE), walk, wfm, stop, SchedTF(TASK_WAIT, 3.0f),
          SchedTF(TASK_WAIT_RANDOM, 3.0f)},
         {}},
        {SHED_B2_WANDER_HINT_ZONE,
         {unagr, stop, SchedT(TASK_GET_RANDOM_PATH_IN_REF_POINT_ZONE), walk, wfm, stop, SchedTF(TASK_WAIT, 2.0f),
          SchedTF(TASK_WAIT_RANDOM, 3.0f)},
         {13}},
        {SHED_B2_PATROL_HINTS, {unagr, stop, SchedT(TASK_PATROL_HINTS)}, {}},
        {SHED_B2_PERFORM_JOKE, joke(50, TASK_WALK_TO_ENTITY_RANGE), {13, 27}},
        {SHED_B2_CHASE_ENEMY,
         {unagr, SchedT(TASK_GET_PATH_TO_ENEMY_LKP), run, wfm, face, SchedTI(TASK_SET_CONDITION, COND_STATE_TIMEOUT)},
         {13}},
        {SHED_B2_IDLE_I, {unagr, stop, SchedT(TASK_IDLE_INFINITE)}, {3}},
        {SHED_B2_RUSH,
         {unagr, SchedT(TASK_STORE_ENEMY_POSITION), SchedT(TASK_FIND_RUSH_POINT_FROM_SAVEPOSITION), run, wfm},
         {13}},
        {SHED_B2_RUN_TO_HINT,
         {unagr, SchedT(TASK_GET_PATH_TO_HINT), run, wfm, SchedT(TASK_FACE_HINT),
          SchedTI(TASK_SET_CONDITION, COND_STATE_TIMEOUT)},
         {13}},
        {SHED_B2_FOLLOW_ENT,
         {SchedTI(TASK_SET_FAIL_SHEDULE, 55), unagr, SchedTF(TASK_RUN_TO_ENTITY_RANGE, 3.0f), wfm, face},
         {13}},
        {SHED_B2_SELECT_BEST_WEAPON, {SchedT(TASK_SELECT_BEST_WEAPON)}, {}},
        {SHED_B2_FACE_ENEMY_LKP, {SchedT(TASK_FACE_ENEMY_LKP)}, {}},
        {SHED_B2_NOTHING_SHORT, {stop, SchedTF(TASK_WAIT, 0.1f)}, {}},
        {SHED_B2_LEAPFROG_L, {stop, SchedT(TASK_LEAPFROG_L), SchedTF(TASK_WAIT, 0.75f)}, {}},
        {SHED_B2_LEAPFROG_R, {stop, SchedT(TASK_LEAPFROG_R), SchedTF(TASK_WAIT, 0.75f)}, {}},
        {SHED_B2_RETAKE_MELEE_DISTANCE,
         {SchedTI(TASK_SET_SHEDULE, 61), SchedTI(TASK_SET_FAIL_SHEDULE, 61), unagr,
          SchedTF(TASK_RUN_TO_ENTITY_RANGE, 1.5f), wfm, face},
         {11, 13}},
        {SHED_B3_MELEE_ATTACK, {stop, face, agr, SchedT(TASK_WAIT_COOLDOWN), SchedT(TASK_MELEE_ATTACK)}, {}},
        {SHED_B3_SIM_RELAX, {unagr, SchedTF(TASK_WAIT, 0.1f)}, {}},
        {SHED_B3_STEP_BACK, {face, SchedT(TASK_STEP_BACK)}, {}},
        {SHED_B3_TAUNT, {SchedT(TASK_TAUNT)}, {}},
        {SHED_B3_SIM_RANGE_ATTACK,
         {stop, agr, face, SchedTF(TASK_WAIT_RANDOM, 0.4f), SchedTF(TASK_WAIT_RANDOM, 0.4f), SchedT(TASK_RANGE_ATTACK)},
         {}},
        {SHED_B3_STRAFE_L, {SchedT(TASK_STRAFE_L), face}, {}},
        {SHED_B3_STRAFE_R, {SchedT(TASK_STRAFE_R), face}, {}},
        {SHED_B3_QUICKSEEK,
         {SchedT(TASK_ANIM_SEEK), SchedTF(TASK_SETFOV, 300.0f), SchedTF(TASK_WAIT, 4.5f), SchedTF(TASK_SETFOV, -1.0f)},
         {3, 11}},
        {SHED_B3_FOLLOW_I,
         {SchedTI(TASK_SET_FAIL_SHEDULE, 70), unagr, SchedTF(TASK_RUN_TO_ENTITY_RANGE, 3.0f), wfm, face},
         {3, 11, 13}},
        {SHED_B3_SEEK_A_RL, prepend(agr, seek(TASK_TURN_RIGHT, TASK_TURN_LEFT, 5.0f, 10.0f, 0.1f)), {3, 11}},
        {SHED_B3_WAIT_SHORT, {SchedTF(TASK_WAIT, 0.15f)}, {3, 11}},
        {SHED_B2_LOOK_LR, prepend(unagr, seek(TASK_TURN_LEFT, TASK_TURN_RIGHT, 60.0f, 120.0f, 0.3f)), {3}},
        {SHED_OKUCHER,
         {SchedTF(TASK_WAIT_RANDOM, 0.5f), agr, SchedT(TASK_FACE_ENEMY_LKP), SchedTF(TASK_WAIT_RANDOM, 0.1f),
          SchedT(TASK_SHOOT_LKP), SchedTF(TASK_WAIT_RANDOM, 0.4f)},
         {3, 20}},
        {SHED_B3_PUNCH, {unagr, SchedTF(TASK_WAIT, 0.3f), SchedT(TASK_PUNCH), SchedTF(TASK_WAIT, 0.3f), agr}, {}},
        {SHED_B3_SEEK_A_LR, prepend(agr, seek(TASK_TURN_LEFT, TASK_TURN_RIGHT, 5.0f, 10.0f, 0.1f)), {3, 11}},
    };
}

}  // namespace

// Each call makes a fresh set of objects. They can't be shared between brains, because a
// CAI_Schedule holds its own progress (m_TaskIndex) and the brain whose conditions it tests.
void BuildStdSchedules(CAI_Brain2* brain) {
    // The table is a temporary that lives until the loop ends. Tasks and conditions are copied out
    // of it, so no schedule refers to it afterwards.
    for (const TAIStdSchedule& s : AIStdScheduleTable()) {
        // Allocated here and not deleted here: the pointer goes to the brain through SetSchedule.
        auto* schedule = new CAI_Schedule(s.id, brain);
        for (const TAI_Task& t : s.tasks) schedule->AddTask(t);
        for (int32_t c : s.interrupts) schedule->AddInterrupt(c);
        // Handed over only after its tasks and interrupts are in, so the brain doesn't receive a
        // half-filled schedule.
        brain->SetSchedule(s.id, schedule);
    }
}
