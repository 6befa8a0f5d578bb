// Mission 5: the package in the office, the man who watches it and the
// night watchman who walks the hall with his club (he runs at whoever comes
// in and fights hand to hand).
entity item
{
    name        package
    vis_data    objects/ammobox.gxs
    origin      { 3 0 18 }
    itm.id      10
    itm.ammotype 0
}
entity npc
{
    name        office_guard
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 4 0 20 }
    angles      { 90 0 0 }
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
    name        watchman
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 11 0 3 }
    angles      { 240 0 0 }
    race        human
    health      60
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/club.c"
}
