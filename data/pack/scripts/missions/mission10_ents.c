// Mission 10: the street crew and the
// reserve that comes out of the back court.
entity npc
{
    name        crew_1
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 7 0 0.3 }
    angles      { 270 0 0 }
    race        human
    health      90
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
// The one hunter of the street crew, with a pistol, between two guards with rifles. Crew and
// reserve have 90 health each, against the 80 of mission 8's crews.
entity npc
{
    name        crew_2
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { -0.3 0 -14 }
    angles      { 0 0 0 }
    race        human
    health      90
    shadowgroup 2
    ai.braintype hunter
    ai.config   scripts/ai/npc_hunter.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/pistol.c"
}
// Same origin, angles, brain and rifle as raider_1 of mission 6, but 90 health instead of 70. The
// y of 0.15 is also the height at which the witness of mission 4 stands on the pavement, so keep
// it if he is moved along there.
entity npc
{
    name        crew_3
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 28 0.15 -7.2 }
    angles      { 270 0 0 }
    race        human
    health      90
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
// Stands where hunter_court stands in mission 4, with the same heading, brain and pistol but 90
// health instead of 80. His entry has the same fields as the crew's and no delay of its own, so
// only name and place mark him as reserve.
entity npc
{
    name        reserve_1
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { -12.5 0 16 }
    angles      { 180 0 0 }
    race        human
    health      90
    shadowgroup 2
    ai.braintype hunter
    ai.config   scripts/ai/npc_hunter.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/pistol.c"
}
// Same origin and heading as raider_3 of mission 6, but not the same man: he is a guard with
// npc_guard.c, without the squad brain and its patterns, and has 90 health instead of 70. Do not
// carry settings over from there by place alone.
entity npc
{
    name        reserve_2
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 0 0 27 }
    angles      { 180 0 0 }
    race        human
    health      90
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
