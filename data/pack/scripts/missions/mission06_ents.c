// Mission 6: two waves, one from the road and one from the field.
entity npc
{
    name        raider_1
    vis_data    objects/guard.gxs
    origin      { 20 0 -8 }
    angles      { 0 0 0 }
    race        human
    health      70
}

entity npc
{
    name        raider_2
    vis_data    objects/guard.gxs
    origin      { 28 0 -8 }
    angles      { 0 0 0 }
    race        human
    health      70
}

entity npc
{
    name        raider_3
    vis_data    objects/guard.gxs
    origin      { 12 0 38 }
    angles      { 180 0 0 }
    race        human
    health      70
}

entity npc
{
    name        raider_4
    vis_data    objects/guard.gxs
    origin      { 16 0 40 }
    angles      { 180 0 0 }
    race        human
    health      70
}
