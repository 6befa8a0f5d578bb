// Mission 2: the guards of the yard.
entity npc
{
    name        guard_north
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 8 0 20 }
    angles      { 160 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}

// Named a guard, but he runs the hunter brain. His braintype and ai.config go together, hunter
// with npc_hunter.c, so change both lines or neither. He has the pistol and the second enemy
// model, where the other two carry rifles.
entity npc
{
    name        guard_stack
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 16 0 12.5 }
    angles      { 200 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype hunter
    ai.config   scripts/ai/npc_hunter.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/pistol.c"
}

// Apart from name, origin and angles he is set up like guard_north. His post is that of mission
// 1's guard_gate moved two units along x, 28 instead of 26, with the same heading of 240.
entity npc
{
    name        guard_hut
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 28 0 8 }
    angles      { 240 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
