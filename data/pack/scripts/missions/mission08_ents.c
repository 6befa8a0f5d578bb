// Mission 8: the floor crew and the
// mezzanine crew.
entity npc
{
    name        floor_1
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 30 0 8 }
    angles      { 270 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
entity npc
{
    name        floor_2
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 15 0 11 }
    angles      { 180 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype hunter
    ai.config   scripts/ai/npc_hunter.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/pistol.c"
}
entity npc
{
    name        mezz_1
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 10 3.5 19 }
    angles      { 180 0 0 }
    race        human
    health      80
    shadowgroup 2
    // The mezzanine crew is a squad: from behind the railing it shoots
    // down into the hall, and a man hit steps back out of the line. It
    // does not flinch (a flinch would hold the man through the hit).
    ai.braintype squad
    ai.config   scripts/ai/npc_squad.c
    patterns { default dodge watch }
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
entity npc
{
    name        mezz_2
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 18 3.5 20 }
    angles      { 180 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype squad
    ai.config   scripts/ai/npc_squad.c
    patterns { default dodge watch }
    #include "scripts/chars/voice.c"
    #include "scripts/chars/pistol.c"
}
