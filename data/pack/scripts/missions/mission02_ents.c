// Mission 2: the guards of the yard.
entity npc
{
    name        guard_north
    vis_data    objects/guard.gxs
    origin      { 8 0 20 }
    angles      { 160 0 0 }
    race        human
    health      80
}

entity npc
{
    name        guard_crates
    vis_data    objects/guard.gxs
    origin      { 16 0 12.5 }
    angles      { 200 0 0 }
    race        human
    health      80
}

entity npc
{
    name        guard_hut
    vis_data    objects/guard.gxs
    origin      { 28 0 8 }
    angles      { 240 0 0 }
    race        human
    health      80
}
