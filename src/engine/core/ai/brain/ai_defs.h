// The AI's vocabulary: condition, schedule, task and behaviour numbers.
//
// Conditions are the 29 booleans a brain reduces its perception to; the
// numbers are what scripts/ai/brains.c transitions, schedule interrupts and
// TASK_SET_CONDITION use. Schedules (0..76, none for 13..29) and tasks
// (0..60) are numbered as the AI main object's name tables give them.
#pragma once
#include <cstdint>

enum : int32_t {
    COND_NO_WEAPON = 0,
    COND_NO_AMMO = 1,
    COND_NEW_ENEMY = 2,
    COND_SEE_ENEMY = 3,
    COND_ENEMY_LOST = 6,
    COND_ENEMY_DEAD = 7,
    COND_DAMAGED = 8,
    COND_CAN_SHOOT = 11,
    COND_TASK_FAILED = 13,
    COND_AIMING = 16,
    COND_STATE_TIMEOUT = 20,
    COND_SQUAD_ALERT = 21,
    COND_HEAR_NOISE = 22,
    COND_ENEMY_NEAR = 23,
    COND_ENEMY_NOT_NEAR = 24,
    COND_ENEMY_TOO_CLOSE = 25,
    COND_ENEMY_TOO_FAR = 26,
    COND_OUTSIDE_REF_ZONE = 27,
    COND_ENEMY_FACING = 28,
};
const int32_t kAIConditionCount = 29;
const int32_t kAIScheduleCount = 77;
const int32_t kAITaskCount = 61;

enum : int32_t {
    SHED_NOTHING = 0,
    SHED_FACE_ENEMY = 1,
    SHED_RANGE_ATTACK = 2,
    SHED_TAKE_COVER = 3,
    SHED_WAIT_IN_COVER = 4,
    SHED_PATROL = 5,
    SHED_HIDE_AND_RELOAD = 6,
    SHED_RELOAD = 7,
    SHED_UNAGRESSIVE = 8,
    SHED_CHASE_ENEMY = 9,
    SHED_PHYSICS_SLEEP = 10,
    SHED_TAKE_LATERAL_COVER = 11,
    SCHED_GIVE_WAY = 12,
    SHED_S_RUN_TO_SAVEPOSITION = 30,
    SHED_S_FOLLOW = 31,
    SHED_S_LOOK_ABOUT = 32,
    SHED_S_RUN_TO_SAVEPOSITION_I = 33,
    SHED_S_RUN_TO_SAVEPOSITION_I_FAIL = 34,
    SHED_S_FOLLOW_I = 35,
    SHED_S_FOLLOW_I_FAIL = 36,
    SHED_S_JOKE = 37,
    SHED_S_RUN_TO_HINT = 38,
    SHED_S_RUN_TO_HINT_I = 39,
    SHED_B2_NOTHING = 40,
    SHED_B2_IDLE = 41,
    SHED_B2_LOOK_RL = 42,
    SHED_B2_RELOAD = 43,
    SHED_B2_FACE_ENEMY = 44,
    SHED_B2_RANGE_ATTACK = 45,
    SHED_B2_HIDE = 46,
    SHED_B2_WANDER_NODES = 47,
    SHED_B2_WANDER_HINT_ZONE = 48,
    SHED_B2_PATROL_HINTS = 49,
    SHED_B2_PERFORM_JOKE = 50,
    SHED_B2_CHASE_ENEMY = 51,
    SHED_B2_IDLE_I = 52,
    SHED_B2_RUSH = 53,
    SHED_B2_RUN_TO_HINT = 54,
    SHED_B2_FOLLOW_ENT = 55,
    SHED_B2_SELECT_BEST_WEAPON = 56,
    SHED_B2_FACE_ENEMY_LKP = 57,
    SHED_B2_NOTHING_SHORT = 58,
    SHED_B2_LEAPFROG_L = 59,
    SHED_B2_LEAPFROG_R = 60,
    SHED_B2_RETAKE_MELEE_DISTANCE = 61,
    SHED_B3_MELEE_ATTACK = 62,
    SHED_B3_SIM_RELAX = 63,
    SHED_B3_STEP_BACK = 64,
    SHED_B3_TAUNT = 65,
    SHED_B3_SIM_RANGE_ATTACK = 66,
    SHED_B3_STRAFE_L = 67,
    SHED_B3_STRAFE_R = 68,
    SHED_B3_QUICKSEEK = 69,
    SHED_B3_FOLLOW_I = 70,
    SHED_B3_SEEK_A_RL = 71,
    SHED_B3_WAIT_SHORT = 72,
    SHED_B2_LOOK_LR = 73,
    SHED_OKUCHER = 74,
    SHED_B3_PUNCH = 75,
    SHED_B3_SEEK_A_LR = 76,
};

enum : int32_t {
    TASK_STOP_MOVING = 0,
    TASK_WALK_PATH = 1,
    TASK_RUN_PATH = 2,
    TASK_WAIT_FOR_MOVEMENT = 3,
    TASK_GET_PATH_TO_RANDOM_NODE = 4,
    TASK_UNNAMED_5 = 5,
    TASK_SET_SHEDULE = 6,
    TASK_SET_FAIL_SHEDULE = 7,
    TASK_WAIT = 8,
    TASK_WAIT_RANDOM = 9,
    TASK_WAIT_INFINITE = 10,
    TASK_FACE_ENEMY = 11,
    TASK_WAIT_FACE_ENEMY = 12,
    TASK_FIND_COVER_FROM_ENEMY = 13,
    TASK_SELECT_BEST_WEAPON = 14,
    TASK_UNSELECT_WEAPON = 15,
    TASK_AGRESSIVE = 16,
    TASK_UNAGRESSIVE = 17,
    TASK_RELOAD = 18,
    TASK_RANGE_ATTACK = 19,
    TASK_IGNORE_ATTACKS = 20,
    TASK_GET_PATH_TO_ENEMY_LKP = 21,
    TASK_PHYSICS_SLEEP = 22,
    TASK_PHYSICS_WAKE = 23,
    TASK_FIND_LATERAL_COVER_FROM_ENEMY = 24,
    TASK_GET_PATH_TO_SAVEPOSITION = 25,
    TASK_GET_PATH_TO_ENTITY = 26,
    TASK_TURN_LEFT = 27,
    TASK_TURN_RIGHT = 28,
    TASK_STORE_ENEMY_POSITION = 29,
    TASK_FIND_RUSH_POINT_FROM_SAVEPOSITION = 30,
    TASK_FACE_HINT = 31,
    TASK_GET_PATH_TO_HINT = 32,
    TASK_RUN_TO_ENTITY_RANGE = 33,
    TASK_STRAFE_PATH = 34,
    TASK_SOUND_TAUNT = 35,
    TASK_FIND_COVER_FROM_ORIGIN = 36,
    TASK_STORE_ENEMY_ENT = 37,
    TASK_IDLE_INFINITE = 38,
    TASK_MOVE_AWAY = 39,
    TASK_WAIT_FOR_MOVEMENT_DISTANCE = 40,
    TASK_IDLE = 41,
    TASK_CROUCH = 42,
    TASK_PATROL_HINTS = 43,
    TASK_GET_RANDOM_PATH_IN_REF_POINT_ZONE = 44,
    TASK_WALK_TO_ENTITY_RANGE = 45,
    TASK_SET_CONDITION = 46,
    TASK_FACE_ENEMY_LKP = 47,
    TASK_LEAPFROG_L = 48,
    TASK_LEAPFROG_R = 49,
    TASK_MELEE_ATTACK = 50,
    TASK_WAIT_COOLDOWN = 51,
    TASK_STEP_BACK = 52,
    TASK_TAUNT = 53,
    TASK_STRAFE_L = 54,
    TASK_STRAFE_R = 55,
    TASK_FOLLOW_I = 56,
    TASK_SETFOV = 57,
    TASK_ANIM_SEEK = 58,
    TASK_SHOOT_LKP = 59,
    TASK_PUNCH = 60,
};

// Behaviours (an AI state's "behid"): the brain's way of acting, which
// picks its next schedule. Ids 2 to 9 carry the names of aiconfig.c's
// look-distance keys. A new behaviour is a line here, before the count.
enum : int32_t {
    kBehaviourNothing = 0,
    kBehaviourCombat = 1,  // a brain's first behaviour
    kBehaviourOccupant = 2,
    kBehaviourWanderer = 3,
    kBehaviourJoker = 4,
    kBehaviourSeeker = 5,
    kBehaviourSniper = 6,
    kBehaviourHider = 7,
    kBehaviourFighter = 8,
    kBehaviourHunter = 9,
    kBehaviourToHint = 10,
    kBehaviourFollow = 11,
    kBehaviourCrouched = 12,
    kBehaviourSimulated = 13,  // holds still, never faces the player unasked, allows friendly fire
    kBehaviourFollowI = 14,
    kBehaviourSeekAggressive = 15,
    kBehaviourShootLast = 16,
    // One more than the last id: the brains file's range of "behid", each
    // brain's behaviours, the look distances and the run record all take
    // their size from here, and the behaviour table (CreateBehaviour) must
    // have a row for every id below it, or the program does not build.
    kAIBehaviourCount
};

// Results of a task's start and run.
enum : int32_t {
    kTaskStarted = 0,     // run it at once
    kTaskInProgress = 1,  // the schedule loop stops for this think
    kTaskFailed = 2,      // failed or paused: the loop stops
    kTaskComplete = 3,    // done; the head's task index has advanced
};

// Move modes handed to the character (the brain's last one is kept).
enum : int32_t { kMoveIdle = 1, kMoveRelaxed = 2, kMoveAggressive = 4, kMoveCrouched = 5 };

// Body points of a character the senses look at and weapons aim at.
enum : int32_t { kBoneEye = 666, kBoneCentre = 444, kBoneAim = 111, kBoneLimbA = 21, kBoneLimbB = 22 };

// Aim zones: the part of a target the senses see first (CAI_Senses::CanSee),
// which the brain then aims at (CAI_Brain2::GetAimBone).
enum : int32_t {
    kAimZoneNone = 0,    // not seen; aimed at its centre
    kAimZoneEye = 1,     // kBoneEye
    kAimZoneCentre = 2,  // kBoneCentre
    kAimZoneOrigin = 3,  // its position; aimed at kBoneAim
    kAimZoneLimbA = 4,   // kBoneLimbA
    kAimZoneLimbB = 5,   // kBoneLimbB
};
