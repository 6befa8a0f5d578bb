// Mission 6: two waves, one up the street
// from the east and one out of the back court.
entity npc
{
    name        raider_1
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 28 0.15 -7.2 }
    angles      { 270 0 0 }
    race        human
    health      70
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
entity npc
{
    name        raider_2
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 34 0 2 }
    angles      { 270 0 0 }
    race        human
    health      70
    shadowgroup 2
    ai.braintype hunter
    ai.config   scripts/ai/npc_hunter.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/pistol.c"
}
entity npc
{
    name        raider_3
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 0 0 27 }
    angles      { 180 0 0 }
    race        human
    health      70
    shadowgroup 2
    // The second wave is a squad: it fights from cover and steps out of the
    // line when hit; it rolls away when it first sees the player and looks
    // round when it loses him. It does not flinch: a flinch takes the man
    // over for the moment of the hit, and the squad's answer to the hit
    // (into cover, the mate told) would come too late or not at all.
    ai.braintype squad
    ai.config   scripts/ai/npc_squad.c
    patterns { default dodge watch }
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
entity npc
{
    name        raider_4
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 21 0 22.5 }
    angles      { 200 0 0 }
    race        human
    health      70
    shadowgroup 2
    ai.braintype squad
    ai.config   scripts/ai/npc_squad.c
    patterns { default dodge watch }
    #include "scripts/chars/voice.c"
    #include "scripts/chars/pistol.c"
}
