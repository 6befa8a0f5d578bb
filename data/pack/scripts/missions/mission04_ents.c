// Mission 4: the witness on the west
// pavement and the two who hunt him.
entity npc
{
    name        witness
    vis_data    objects/human_civilian.gxs
    #include "scripts/chars/human_anims.c"
    origin      { -25 0.15 7.6 }
    angles      { 90 0 0 }
    race        human
    health      60
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
}
// Here the name and the brain agree: hunter, npc_hunter.c and the pistol. Mission 10 puts its
// reserve_1 at the same origin and angles, so a change to the map at this spot concerns both
// missions.
entity npc
{
    name        hunter_court
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { -12.5 0 16 }
    angles      { 180 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype hunter
    ai.config   scripts/ai/npc_hunter.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/pistol.c"
}
// Called a hunter for his part in the mission, but he runs the guard brain with npc_guard.c and a
// rifle. He starts 32 units along x from the witness, 7 against -25, and has 80 health to the
// witness's 60. Mission 10's crew_1 uses the same origin and angles.
entity npc
{
    name        hunter_road
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 7 0 0.3 }
    angles      { 270 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
