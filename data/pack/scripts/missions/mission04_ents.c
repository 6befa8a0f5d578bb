// Mission 4: the witness by the gate and the two who hunt him.
entity npc
{
    name        witness
    vis_data    objects/guard.gxs
    origin      { 22 0 -3 }
    angles      { 0 0 0 }
    race        human
    health      60
}

entity npc
{
    name        hunter_yard
    vis_data    objects/guard.gxs
    origin      { 6 0 18 }
    angles      { 150 0 0 }
    race        human
    health      80
}

entity npc
{
    name        hunter_dock
    vis_data    objects/guard.gxs
    origin      { 24 1.2 20 }
    angles      { 180 0 0 }
    race        human
    health      80
}
