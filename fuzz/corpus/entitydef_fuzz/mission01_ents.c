// Mission 1: who stands in the yard besides the map's own people.
entity npc
{
    name        guard_gate
    vis_data    objects/guard.gxs
    origin      { 26 0 8 }
    angles      { 240 0 0 }
    race        human
    health      80
}
