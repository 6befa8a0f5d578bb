// Mission 5: the package on the office roof and the man who watches it.
entity item
{
    name        package
    vis_data    objects/ammobox.gxs
    origin      { 5 6.6 28 }
    itm.id      10
    itm.ammotype 0
}

entity npc
{
    name        roof_guard
    vis_data    objects/guard.gxs
    origin      { 3 6.6 30 }
    angles      { 120 0 0 }
    race        human
    health      80
}
