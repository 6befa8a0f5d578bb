// Mission 7: the marksman on the mezzanine.
entity npc
{
    name        o_sniper
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 10 3.5 19 }
    angles      { 180 0 0 }
    race        human
    health      90
    shadowgroup 2
    ai.braintype marksman
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
