// Mission 3: the watch that searches the yard.
entity npc
{
    name        watch_1
    vis_data    objects/guard.gxs
    origin      { 14 0 10 }
    angles      { 0 0 0 }
    race        human
    health      80
}

entity npc
{
    name        watch_2
    vis_data    objects/guard.gxs
    origin      { 22 0 6 }
    angles      { 300 0 0 }
    race        human
    health      80
}
