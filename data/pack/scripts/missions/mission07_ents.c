// Mission 7: the marksman on the mezzanine.
entity npc
{
    name        o_sniper
    vis_data    objects/guard.gxs
    origin      { 10 3.5 19 }
    angles      { 180 0 0 }
    race        human
    health      90
}
