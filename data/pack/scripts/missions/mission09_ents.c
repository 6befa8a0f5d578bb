// Mission 9: the player's men in the yard and the opponents round it.
entity npc
{
    name        m_north
    vis_data    objects/guard.gxs
    origin      { 8 0 19 }
    angles      { 0 0 0 }
    race        human
    health      90
}

entity npc
{
    name        m_crates
    vis_data    objects/guard.gxs
    origin      { 14 0 12 }
    angles      { 30 0 0 }
    race        human
    health      90
}

entity npc
{
    name        m_gate
    vis_data    objects/guard.gxs
    origin      { 23 0 6 }
    angles      { 180 0 0 }
    race        human
    health      90
}

entity npc
{
    name        o_dock
    vis_data    objects/guard.gxs
    origin      { 25 1.2 20 }
    angles      { 200 0 0 }
    race        human
    health      80
}

entity npc
{
    name        o_roof
    vis_data    objects/guard.gxs
    origin      { 5 6.6 28 }
    angles      { 160 0 0 }
    race        human
    health      80
}

entity npc
{
    name        o_field
    vis_data    objects/guard.gxs
    origin      { 14 0 38 }
    angles      { 180 0 0 }
    race        human
    health      80
}

entity npc
{
    name        o_road
    vis_data    objects/guard.gxs
    origin      { 24 0 -8 }
    angles      { 0 0 0 }
    race        human
    health      80
}
