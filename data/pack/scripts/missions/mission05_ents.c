// Mission 5: the package in the office
// and the man who watches it.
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
