// Mission 8: the floor crew and the
// mezzanine crew.
entity npc
{
    name        floor_1
    vis_data    objects/guard.gxs
    origin      { 30 0 8 }
    angles      { 270 0 0 }
    race        human
    health      80
}
entity npc
{
    name        floor_2
    vis_data    objects/guard.gxs
    origin      { 15 0 11 }
    angles      { 180 0 0 }
    race        human
    health      80
}
entity npc
{
    name        mezz_1
    vis_data    objects/guard.gxs
    origin      { 10 3.5 19 }
    angles      { 180 0 0 }
    race        human
    health      80
}
entity npc
{
    name        mezz_2
    vis_data    objects/guard.gxs
    origin      { 18 3.5 20 }
    angles      { 180 0 0 }
    race        human
    health      80
}
