// Mission 3: the watch that searches the yard.
entity npc
{
    name        watch_1
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 14 0 10 }
    angles      { 0 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}

// The second man of the watch is a hunter with a pistol, while watch_1 is a guard with a rifle.
// The shared name prefix says nothing of the brain, so read ai.braintype and ai.config before
// copying either entry.
entity npc
{
    name        watch_2
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 22 0 6 }
    angles      { 300 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype hunter
    ai.config   scripts/ai/npc_hunter.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/pistol.c"
}
