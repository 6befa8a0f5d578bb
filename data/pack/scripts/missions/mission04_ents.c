// Mission 4: the witness on the west
// pavement and the two who hunt him.
entity npc
{
    name        witness
    vis_data    objects/guard.gxs
    origin      { -25 0.15 7.6 }
    angles      { 90 0 0 }
    race        human
    health      60
}
entity npc
{
    name        hunter_court
    vis_data    objects/guard.gxs
    origin      { -12.5 0 16 }
    angles      { 180 0 0 }
    race        human
    health      80
}
entity npc
{
    name        hunter_road
    vis_data    objects/guard.gxs
    origin      { 7 0 0.3 }
    angles      { 270 0 0 }
    race        human
    health      80
}
