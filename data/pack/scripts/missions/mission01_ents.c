// Mission 1: who stands in the yard besides the map's own people.
entity npc
{
    name        guard_gate
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 26 0 8 }
    angles      { 240 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
