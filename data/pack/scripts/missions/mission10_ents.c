// Mission 10: the dock crew and the reserve from the road.
entity npc
{
    name        crew_1
    vis_data    objects/guard.gxs
    origin      { 22 1.2 20 }
    angles      { 180 0 0 }
    race        human
    health      90
}

entity npc
{
    name        crew_2
    vis_data    objects/guard.gxs
    origin      { 26 1.2 21 }
    angles      { 190 0 0 }
    race        human
    health      90
}

entity npc
{
    name        crew_3
    vis_data    objects/guard.gxs
    origin      { 30 1.2 20 }
    angles      { 220 0 0 }
    race        human
    health      90
}

entity npc
{
    name        reserve_1
    vis_data    objects/guard.gxs
    origin      { 20 0 -9 }
    angles      { 0 0 0 }
    race        human
    health      90
}

entity npc
{
    name        reserve_2
    vis_data    objects/guard.gxs
    origin      { 27 0 -9 }
    angles      { 0 0 0 }
    race        human
    health      90
}
