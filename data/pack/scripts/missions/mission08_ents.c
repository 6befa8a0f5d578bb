// Mission 8: the dock crew and the field crew.
entity npc
{
    name        dock_1
    vis_data    objects/guard.gxs
    origin      { 23 1.2 20 }
    angles      { 180 0 0 }
    race        human
    health      80
}

entity npc
{
    name        dock_2
    vis_data    objects/guard.gxs
    origin      { 29 1.2 20.5 }
    angles      { 200 0 0 }
    race        human
    health      80
}

entity npc
{
    name        field_1
    vis_data    objects/guard.gxs
    origin      { 10 0 38 }
    angles      { 180 0 0 }
    race        human
    health      80
}

entity npc
{
    name        field_2
    vis_data    objects/guard.gxs
    origin      { 20 0 40 }
    angles      { 180 0 0 }
    race        human
    health      80
}
