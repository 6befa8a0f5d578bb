// Surface materials of the sample set. A material names the texture its
// surfaces carry; collision hits on those surfaces report its id. The names
// of the properties are written exactly as here (letter case counts).
// Materials without a texture or an id (or with id 0) are never attached.

// The yard's floor and the ramp's top, with spent shell cases lying about.
material
{
    Name          concrete
    Id            1
    Texture       panel01
    Friction      0.6
    Restitution   0.2
    Decal         decal_concrete
    RecieveDecals 1
    trash
    {
        density 0.5
        trashitem
        {
            filename objects/fx_brass.gxs
            factor   1.0
        }
    }
}

// The yard's walls, the ramp's side and the crates.
material
{
    Name          wood
    Id            2
    Texture       crate01
    Friction      0.5
    Restitution   0.35
    Decal         decal_wood
    RecieveDecals 1
}
