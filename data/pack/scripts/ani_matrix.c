// Animation matrices: what an animated entity plays when an event happens.
//
// Rows are situations, columns events (the state controller's columns:
// 0 stand, 1 forward, 2 back, 3 right, 4 left, 29-32 the diagonals, 5 run,
// 6 walk, 7 crouch, 8 upright, 10-12 climb, 13 pick-up, 15 weapon change, 16 shot,
// 18 reload, 19 weapon raised, 20 weapon lowered, 21 death, 22 death
// variant, 33 jump, 34 landing, 37 hit). A cell is its kind (0 queue,
// 1 blend, 2 replace, 3 nothing, 5 stop the channel) and its entries
// [channel] { anim id, layer, loop, blend, timein, timeout, flags, value },
// a number between entries the kind of the next, a number before the cell's
// closing brace the row to move to. Loop: 0 loops, 1 once, 3 holds. Layer 2
// plays on the upper body (the spine's bones) only.
//
// The people's animation ids are those of "scripts/chars/human_anims.c".
// Channel 0 carries the whole body, 1 the hands (the weapon the character
// holds), 2 hit reactions.
//
// An action's event lasts as long as what it plays once or loops: the
// character's layer stays busy that long (a reload, a weapon change, a climb
// take their clip's time). So the pose an action leaves the character in is
// queued held (loop 3), which the event's length does not count, and the
// clip's markers (scripts/chars/human_anims.c) fall inside it. A shot is
// blended in over the raised pose, which comes back when the shot ends.

#define NONE        3
#define IDLE        2 { 0 { 0, -1, 0, 1, 0.3, 0.3 } }
#define WALK        2 { 0 { 1, -1, 0, 1, 0.2, 0.2 } }
#define WALK_BACK   2 { 0 { 2, -1, 0, 1, 0.2, 0.2 } }
#define STRAFE_L    2 { 0 { 3, -1, 0, 1, 0.2, 0.2 } }
#define STRAFE_R    2 { 0 { 4, -1, 0, 1, 0.2, 0.2 } }
#define RUN         2 { 0 { 5, -1, 0, 1, 0.2, 0.2 } }
#define CROUCH      2 { 0 { 6, -1, 0, 1, 0.3, 0.3 } 2 }
#define CROUCH_IDLE 2 { 0 { 6, -1, 0, 1, 0.3, 0.3 } }
#define CROUCH_WALK 2 { 0 { 7, -1, 0, 1, 0.25, 0.25 } }
#define STAND_UP    2 { 0 { 0, -1, 0, 1, 0.3, 0.3 } 0 }
#define JUMP        2 { 0 { 8, -1, 1, 1, 0.1, 0.1 } 0 0 { 9, -1, 0, 1, 0.15, 0.2 } 4 }
#define LAND        2 { 0 { 10, -1, 1, 1, 0.05, 0.15 } 0 0 { 0, -1, 0, 1, 0.2, 0.3 } 0 }
#define LAND_RUN    2 { 0 { 10, -1, 1, 1, 0.05, 0.1 } 0 0 { 5, -1, 0, 1, 0.1, 0.2 } 1 }
#define CLIMB       2 { 0 { 11, -1, 1, 1, 0.1, 0.2 } 0 0 { 0, -1, 3, 1, 0.2, 0.3 } }
#define TAKE        2 { 0 { 17, -1, 1, 1, 0.15, 0.15 } 0 0 { 18, -1, 3, 1, 0.2, 0.3 } }
#define DEATH       2 { 0 { 12, -1, 3, 1, 0.15, 0.1 } 5 1 { 20 } 5 2 { 15 } 3 }
#define DEATH2      2 { 0 { 14, -1, 3, 1, 0.15, 0.1 } 5 1 { 20 } 5 2 { 15 } 3 }
#define HIT         1 { 2 { 15, 2, 1, 0.8, 0.05, 0.2 } }
#define TO_RUN      3, 1
#define TO_UPRIGHT  3, 0

// The state matrix: rows 0 upright, 1 running, 2 crouched, 3 dead, 4 in the air.
animatrix
{
    id   default
    type 100
    //        0     1         2          3         4         5       6          7       8           9
    upright { IDLE  WALK      WALK_BACK  STRAFE_R  STRAFE_L  TO_RUN  NONE       CROUCH  NONE        NONE
    //        10    11        12         13        14        15      16         17      18          19
              CLIMB CLIMB     CLIMB      TAKE      NONE      NONE    NONE       NONE    NONE        NONE
    //        20    21        22         23        24        25      26         27      28          29
              NONE  DEATH     DEATH2     NONE      NONE      NONE    NONE       NONE    NONE        WALK
    //        30    31        32         33        34        35      36         37
              WALK  WALK_BACK WALK_BACK  JUMP      NONE      NONE    NONE       HIT }
    running { IDLE  RUN       WALK_BACK  STRAFE_R  STRAFE_L  NONE    TO_UPRIGHT CROUCH  TO_UPRIGHT  NONE
              CLIMB CLIMB     CLIMB      NONE      NONE      NONE    NONE       NONE    NONE        NONE
              NONE  DEATH     DEATH2     NONE      NONE      NONE    NONE       NONE    NONE        RUN
              RUN   WALK_BACK WALK_BACK  JUMP      LAND_RUN  NONE    NONE       HIT }
    crouched { CROUCH_IDLE CROUCH_WALK CROUCH_WALK CROUCH_WALK CROUCH_WALK TO_RUN NONE NONE STAND_UP NONE
              NONE  NONE      NONE       NONE      NONE      NONE    NONE       NONE    NONE        NONE
              NONE  DEATH     DEATH2     NONE      NONE      NONE    NONE       NONE    NONE        CROUCH_WALK
              CROUCH_WALK CROUCH_WALK CROUCH_WALK JUMP NONE  NONE    NONE       HIT }
    dead    { }
    inair   { NONE  NONE      NONE       NONE      NONE      TO_RUN  NONE       NONE    NONE        NONE
              NONE  NONE      NONE       NONE      NONE      NONE    NONE       NONE    NONE        NONE
              NONE  DEATH     DEATH2     NONE      NONE      NONE    NONE       NONE    NONE        NONE
              NONE  NONE      NONE       NONE      LAND }
}

// The hands: 0 bare, 1 bare and raised (nothing to hold), 2 a pistol, 3 a
// pistol raised, 4 a rifle, 5 a rifle raised, 6 a club, 7 a club cocked. Rows as the state matrix's
// (the hands play only while alive and on the ground).
animatrix { id default type 0 upright { } }
animatrix { id default type 1 upright { } }

#define P_CHANGE  2 { 1 { 16, 2, 1, 1, 0.1, 0.1 } 0 1 { 20, 2, 3, 1, 0.2, 0.2 } }
#define P_CHANGEA 2 { 1 { 16, 2, 1, 1, 0.1, 0.1 } 0 1 { 21, 2, 3, 1, 0.2, 0.2 } }
#define P_SHOT    1 { 1 { 22, 2, 1, 1, 0.02, 0.05 } }
#define P_RELOAD  2 { 1 { 23, 2, 1, 1, 0.15, 0.15, 4 } 0 1 { 20, 2, 3, 1, 0.2, 0.2 } }
#define P_RELOADA 2 { 1 { 23, 2, 1, 1, 0.15, 0.15, 4 } 0 1 { 21, 2, 3, 1, 0.2, 0.2 } }
#define P_HOLD    2 { 1 { 20, 2, 0, 1, 0.25, 0.25 } }
#define P_AIM     2 { 1 { 21, 2, 0, 1, 0.2, 0.2 } }
//                   0..14                                                          15        16     17   18        19     20
#define P_LOWERED NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE P_CHANGE  P_SHOT NONE P_RELOAD  P_AIM  NONE
#define P_RAISED  NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE P_CHANGEA P_SHOT NONE P_RELOADA NONE   P_HOLD
animatrix { id default type 2 upright { P_LOWERED } running { P_LOWERED } crouched { P_LOWERED } }
animatrix { id default type 3 upright { P_RAISED } running { P_RAISED } crouched { P_RAISED } }

#define R_CHANGE  2 { 1 { 16, 2, 1, 1, 0.1, 0.1 } 0 1 { 30, 2, 3, 1, 0.2, 0.2 } }
#define R_CHANGEA 2 { 1 { 16, 2, 1, 1, 0.1, 0.1 } 0 1 { 31, 2, 3, 1, 0.2, 0.2 } }
#define R_SHOT    1 { 1 { 32, 2, 1, 1, 0.02, 0.05 } }
#define R_RELOAD  2 { 1 { 33, 2, 1, 1, 0.15, 0.15, 4 } 0 1 { 30, 2, 3, 1, 0.2, 0.2 } }
#define R_RELOADA 2 { 1 { 33, 2, 1, 1, 0.15, 0.15, 4 } 0 1 { 31, 2, 3, 1, 0.2, 0.2 } }
#define R_HOLD    2 { 1 { 30, 2, 0, 1, 0.25, 0.25 } }
#define R_AIM     2 { 1 { 31, 2, 0, 1, 0.2, 0.2 } }
#define R_LOWERED NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE R_CHANGE  R_SHOT NONE R_RELOAD  R_AIM  NONE
#define R_RAISED  NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE R_CHANGEA R_SHOT NONE R_RELOADA NONE   R_HOLD
animatrix { id default type 4 upright { R_LOWERED } running { R_LOWERED } crouched { R_LOWERED } }
animatrix { id default type 5 upright { R_RAISED } running { R_RAISED } crouched { R_RAISED } }

// A club: carried low, cocked high when its holder fights; a shot is a blow
// (it plays once over the cocked pose, which comes back after it). A club
// has nothing to reload.
#define C_CHANGE  2 { 1 { 16, 2, 1, 1, 0.1, 0.1 } 0 1 { 40, 2, 3, 1, 0.2, 0.2 } }
#define C_CHANGEA 2 { 1 { 16, 2, 1, 1, 0.1, 0.1 } 0 1 { 41, 2, 3, 1, 0.2, 0.2 } }
#define C_STRIKE  1 { 1 { 42, 2, 1, 1, 0.05, 0.1 } }
#define C_HOLD    2 { 1 { 40, 2, 0, 1, 0.25, 0.25 } }
#define C_COCK    2 { 1 { 41, 2, 0, 1, 0.2, 0.2 } }
#define C_LOWERED NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE C_CHANGE  C_STRIKE NONE NONE C_COCK NONE
#define C_RAISED  NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE NONE C_CHANGEA C_STRIKE NONE NONE NONE   C_HOLD
animatrix { id default type 6 upright { C_LOWERED } running { C_LOWERED } crouched { C_LOWERED } }
animatrix { id default type 7 upright { C_RAISED } running { C_RAISED } crouched { C_RAISED } }
