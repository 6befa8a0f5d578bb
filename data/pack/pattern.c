// Behaviour patterns of the NPCs: short timed moves that take an NPC over
// when one of its events starts them. Read at start; the console's
// "reload" reads the file again.
//
//   pattern <name> { <action>[( <arguments> )] <seconds> <spread> ... }
//   group <name> { [event_start { <events> }] [event_stop { <events> }]
//                  [looped] <member patterns> }
//
// An event lasts its seconds (varied by +- spread) and its action is
// applied again every frame meanwhile; the last one is applied once.
// Numbers are plain digits (a minus sign makes a word): turns go one way.
// Movestate bits: 1 forward, 2 back, 16 left, 32 right; modifier bits:
// 1 run, 2 crouch. Action bits: 4096 roll left, 8192 roll right, 65536 hit.
// NPCs that name no patterns get every pattern whose name holds
// "default_", then "default" (the groups of those names play).

// Hit: flinch, then face the one who fired and raise the weapon at him.
pattern default_flinch {
    act(65536) 0 0
    face_enemy 0.3 0.05
    aim_enemy 0.2 0
}

// Bumped into: a quick step to one side, then stand.
pattern sidestep_left {
    move(16 1) 0.5 0.1
    move(0 0) 0 0
}
pattern sidestep_right {
    move(32 1) 0.5 0.1
    move(0 0) 0 0
}

// Enemy in sight for the first time: a roll out of the line of fire.
pattern roll_left {
    act(4096) 0 0
    aim_enemy 0.8 0
}
pattern roll_right {
    act(8192) 0 0
    aim_enemy 0.8 0
}

// The enemy is gone: look round once, 60 + 240 + 60 degrees.
pattern look_around {
    aim_enemy_lkp 0.6 0.2
    rot(60 0.6) 1.2 0.3
    rot(240 1.2) 1.6 0.3
    rot(60 0.6) 1.0 0.2
}

group default_flinch {
    event_start { ON_DAMAGE }
    default_flinch
}

group default {
    event_start { ON_BUMP }
    event_stop { ON_SEE_ENEMY ON_DAMAGE }
    sidestep_left
    sidestep_right
}

group dodge {
    event_start { ON_SEE_ENEMY }
    roll_left
    roll_right
}

group watch {
    event_start { ON_LOST_ENEMY }
    event_stop { ON_SEE_ENEMY ON_DAMAGE }
    look_around
}
