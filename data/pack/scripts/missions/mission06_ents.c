// Mission 6: two waves, one up the street
// from the east and one out of the back court.
entity npc
{
    name        raider_1
    vis_data    objects/guard.gxs
    origin      { 28 0.15 -7.2 }
    angles      { 270 0 0 }
    race        human
    health      70
}
entity npc
{
    name        raider_2
    vis_data    objects/guard.gxs
    origin      { 34 0 2 }
    angles      { 270 0 0 }
    race        human
    health      70
}
entity npc
{
    name        raider_3
    vis_data    objects/guard.gxs
    origin      { 0 0 27 }
    angles      { 180 0 0 }
    race        human
    health      70
}
entity npc
{
    name        raider_4
    vis_data    objects/guard.gxs
    origin      { 21 0 22.5 }
    angles      { 200 0 0 }
    race        human
    health      70
}
