// Mission 7: the marksman on the dock.
entity npc
{
    name        o_sniper
    vis_data    objects/guard.gxs
    origin      { 25 1.2 20 }
    angles      { 180 0 0 }
    race        human
    health      90
}
