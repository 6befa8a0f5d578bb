// Surface materials of the sample set. A material names the texture its
// surfaces carry; collision hits on those surfaces report its id. The names
// of the properties are written exactly as here (letter case counts).
// Materials without a texture or an id (or with id 0) are never attached.
// Several materials may share an id: hits on any of their textures report
// it (every metal surface is metal to the effects and the physics). The
// sounds of an id are those of its first material: the nested sound
// entities of slot 17 (a shot's impact) and slot 20 (a footstep), one
// picked at random each time.

// Cast concrete floors: the yard, the dock, the ramp's slope, with grit and
// dry leaves blown about on them.
material
{
    Name          concrete
    Id            1
    Texture       concrete01
    Friction      0.6
    Restitution   0.2
    Decal         decal_concrete
    RecieveDecals 1
    // A shot's puff of dust (group 90).
    entity partsys
    {
        name     concrete_hit
        vis_data objects/fx_dust.gxs
        group_id 90
        flags    2
    }
    trash
    {
        density 0.3
        trashitem
        {
            filename objects/debris_stone.gxs
            factor   2.0
        }
        trashitem
        {
            filename objects/debris_leaf.gxs
            factor   1.0
        }
    }
    // Its sounds: shots hitting it (slot 17) and footsteps on it (slot 20).
    entity sound
    {
        name     concrete_impact1
        path     sounds/impacts/concrete1.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     concrete_impact2
        path     sounds/impacts/concrete2.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     concrete_impact3
        path     sounds/impacts/concrete3.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     concrete_step1
        path     sounds/player/footstep1.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     concrete_step2
        path     sounds/player/footstep2.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     concrete_step3
        path     sounds/player/footstep3.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     concrete_step4
        path     sounds/player/footstep4.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
}

// Cast concrete walls, steps, barriers and wall caps: an id of their own,
// since a material's debris goes on every surface of its id, and nothing
// lies about on walls.
material
{
    Name          concrete_wall
    Id            10
    Texture       concretewall01
    Friction      0.6
    Restitution   0.2
    Decal         decal_concrete
    RecieveDecals 1
    // A shot's puff of dust (group 90).
    entity partsys
    {
        name     concrete_wall_hit
        vis_data objects/fx_dust.gxs
        group_id 90
        flags    2
    }
    // Its sounds: shots hitting it (slot 17) and footsteps on it (slot 20).
    entity sound
    {
        name     concrete_wall_impact1
        path     sounds/impacts/concrete1.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     concrete_wall_impact2
        path     sounds/impacts/concrete2.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     concrete_wall_impact3
        path     sounds/impacts/concrete3.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     concrete_wall_step1
        path     sounds/player/footstep1.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     concrete_wall_step2
        path     sounds/player/footstep2.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     concrete_wall_step3
        path     sounds/player/footstep3.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     concrete_wall_step4
        path     sounds/player/footstep4.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
}

// Wooden crates.
material
{
    Name          wood
    Id            2
    Texture       cratewood01
    Friction      0.5
    Restitution   0.35
    Decal         decal_wood
    RecieveDecals 1
    // A shot's puff of dust (group 90).
    entity partsys
    {
        name     wood_hit
        vis_data objects/fx_dust.gxs
        group_id 90
        flags    2
    }
    // Its sounds: shots hitting it (slot 17) and footsteps on it (slot 20).
    entity sound
    {
        name     wood_impact1
        path     sounds/impacts/wood1.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     wood_impact2
        path     sounds/impacts/wood2.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     wood_step1
        path     sounds/player/footstep1.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     wood_step2
        path     sounds/player/footstep2.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     wood_step3
        path     sounds/player/footstep3.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     wood_step4
        path     sounds/player/footstep4.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
}

// Brick walls and buildings.
material
{
    Name          brick
    Id            3
    Texture       brick01
    Friction      0.7
    Restitution   0.15
    Decal         decal_concrete
    RecieveDecals 1
    // A shot's puff of dust (group 90).
    entity partsys
    {
        name     brick_hit
        vis_data objects/fx_dust.gxs
        group_id 90
        flags    2
    }
    // Its sounds: shots hitting it (slot 17) and footsteps on it (slot 20).
    entity sound
    {
        name     brick_impact1
        path     sounds/impacts/concrete1.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     brick_impact2
        path     sounds/impacts/concrete2.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     brick_impact3
        path     sounds/impacts/concrete3.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     brick_step1
        path     sounds/player/footstep1.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     brick_step2
        path     sounds/player/footstep2.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     brick_step3
        path     sounds/player/footstep3.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     brick_step4
        path     sounds/player/footstep4.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
}

// The road.
material
{
    Name          asphalt
    Id            4
    Texture       asphalt01
    Friction      0.7
    Restitution   0.15
    Decal         decal_concrete
    RecieveDecals 1
    // A shot's puff of dust (group 90).
    entity partsys
    {
        name     asphalt_hit
        vis_data objects/fx_dust.gxs
        group_id 90
        flags    2
    }
    // Its sounds: shots hitting it (slot 17) and footsteps on it (slot 20).
    entity sound
    {
        name     asphalt_impact1
        path     sounds/impacts/concrete1.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     asphalt_impact2
        path     sounds/impacts/concrete2.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     asphalt_impact3
        path     sounds/impacts/concrete3.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     asphalt_step1
        path     sounds/player/footstep1.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     asphalt_step2
        path     sounds/player/footstep2.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     asphalt_step3
        path     sounds/player/footstep3.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     asphalt_step4
        path     sounds/player/footstep4.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
}

// Grass and bare earth.
material
{
    Name          grass
    Id            5
    Texture       grass01
    Friction      0.55
    Restitution   0.1
    RecieveDecals 1
    // A shot's puff of dust (group 90).
    entity partsys
    {
        name     grass_hit
        vis_data objects/fx_dust.gxs
        group_id 90
        flags    2
    }
    // Its sounds: shots hitting it (slot 17) and footsteps on it (slot 20).
    entity sound
    {
        name     grass_impact1
        path     sounds/impacts/flesh1.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     grass_impact2
        path     sounds/impacts/flesh2.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     grass_step1
        path     sounds/player/footstep1.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     grass_step2
        path     sounds/player/footstep2.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     grass_step3
        path     sounds/player/footstep3.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     grass_step4
        path     sounds/player/footstep4.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
}

material
{
    Name          dirt
    Id            5
    Texture       dirt01
    Friction      0.55
    Restitution   0.1
    RecieveDecals 1
}

// Rendered walls.
material
{
    Name          plaster
    Id            6
    Texture       plaster01
    Friction      0.6
    Restitution   0.2
    Decal         decal_concrete
    RecieveDecals 1
    // A shot's puff of dust (group 90).
    entity partsys
    {
        name     plaster_hit
        vis_data objects/fx_dust.gxs
        group_id 90
        flags    2
    }
    // Its sounds: shots hitting it (slot 17) and footsteps on it (slot 20).
    entity sound
    {
        name     plaster_impact1
        path     sounds/impacts/concrete2.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     plaster_impact2
        path     sounds/impacts/concrete3.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     plaster_step1
        path     sounds/player/footstep1.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     plaster_step2
        path     sounds/player/footstep2.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     plaster_step3
        path     sounds/player/footstep3.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     plaster_step4
        path     sounds/player/footstep4.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
}

// Metal: sheds, painted panels, crates, drums, doors, floor plates.
material
{
    Name          metal
    Id            7
    Texture       corrugated01
    Friction      0.4
    Restitution   0.3
    Decal         decal_metal
    RecieveDecals 1
    // A shot's sparks (group 90).
    entity partsys
    {
        name     metal_hit
        vis_data objects/fx_sparks.gxs
        group_id 90
        flags    0
    }
    // Its sounds: shots hitting it (slot 17) and footsteps on it (slot 20).
    entity sound
    {
        name     metal_impact1
        path     sounds/impacts/metal1.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     metal_impact2
        path     sounds/impacts/metal2.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     metal_step1
        path     sounds/player/footstep1.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     metal_step2
        path     sounds/player/footstep2.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     metal_step3
        path     sounds/player/footstep3.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     metal_step4
        path     sounds/player/footstep4.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
}

material
{
    Name          metal_paint
    Id            7
    Texture       metalpaint01
    Friction      0.4
    Restitution   0.3
    Decal         decal_metal
    RecieveDecals 1
}

material
{
    Name          metal_crate
    Id            7
    Texture       cratemetal01
    Friction      0.4
    Restitution   0.3
    Decal         decal_metal
    RecieveDecals 1
}

material
{
    Name          metal_drum_blue
    Id            7
    Texture       barrelblue01
    Friction      0.4
    Restitution   0.3
    Decal         decal_metal
    RecieveDecals 1
}

material
{
    Name          metal_drum_red
    Id            7
    Texture       barrelred01
    Friction      0.4
    Restitution   0.3
    Decal         decal_metal
    RecieveDecals 1
}

material
{
    Name          metal_drum_yellow
    Id            7
    Texture       barrelyellow01
    Friction      0.4
    Restitution   0.3
    Decal         decal_metal
    RecieveDecals 1
}

material
{
    Name          metal_drum_lid
    Id            7
    Texture       barreltop01
    Friction      0.4
    Restitution   0.3
    Decal         decal_metal
    RecieveDecals 1
}

material
{
    Name          metal_door
    Id            7
    Texture       door01
    Friction      0.4
    Restitution   0.3
    Decal         decal_metal
    RecieveDecals 1
}

material
{
    Name          metal_plate
    Id            7
    Texture       treadplate01
    Friction      0.45
    Restitution   0.3
    Decal         decal_metal
    RecieveDecals 1
}

// Gravel roofs.
material
{
    Name          roof
    Id            8
    Texture       roof01
    Friction      0.7
    Restitution   0.1
    RecieveDecals 1
    // A shot's puff of dust (group 90).
    entity partsys
    {
        name     roof_hit
        vis_data objects/fx_dust.gxs
        group_id 90
        flags    2
    }
    // Its sounds: shots hitting it (slot 17) and footsteps on it (slot 20).
    entity sound
    {
        name     roof_impact1
        path     sounds/impacts/metal1.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     roof_impact2
        path     sounds/impacts/metal2.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     roof_step1
        path     sounds/player/footstep1.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     roof_step2
        path     sounds/player/footstep2.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     roof_step3
        path     sounds/player/footstep3.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     roof_step4
        path     sounds/player/footstep4.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
}

// Window panes.
material
{
    Name          glass
    Id            9
    Texture       window01
    Friction      0.3
    Restitution   0.4
    RecieveDecals 0
    // Its sounds: shots hitting it (slot 17) and footsteps on it (slot 20).
    entity sound
    {
        name     glass_impact1
        path     sounds/impacts/metal2.wav
        group_id 17
        3D       1
        volume   0.6
        min_dist 2
        max_dist 60
    }
    entity sound
    {
        name     glass_step1
        path     sounds/player/footstep1.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     glass_step2
        path     sounds/player/footstep2.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     glass_step3
        path     sounds/player/footstep3.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
    entity sound
    {
        name     glass_step4
        path     sounds/player/footstep4.wav
        group_id 20
        3D       1
        volume   1
        min_dist 5
        max_dist 30
    }
}

// Paving slabs of the pavements: concrete to everything that hits them.
material
{
    Name          paving
    Id            1
    Texture       paving01
    Friction      0.6
    Restitution   0.2
    Decal         decal_concrete
    RecieveDecals 1
}

// Floor boards of the warehouse's mezzanine.
material
{
    Name          planks
    Id            2
    Texture       planks01
    Friction      0.5
    Restitution   0.3
    Decal         decal_wood
    RecieveDecals 1
}

// Bodies: hits that name no surface (a character's own colliders) are
// flesh. Every outfit's picture is flesh as well.
material
{
    Name          flesh
    Id            66
    Texture       char_player
    Friction      0.5
    Restitution   0.1
    RecieveDecals 0
    // A shot's spray of blood (group 91).
    entity partsys
    {
        name     flesh_hit
        vis_data objects/fx_blood.gxs
        group_id 91
        flags    2
    }
    entity sound
    {
        name     flesh_impact1
        path     sounds/impacts/flesh1.wav
        group_id 17
        3D       1
        volume   0.7
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     flesh_impact2
        path     sounds/impacts/flesh2.wav
        group_id 17
        3D       1
        volume   0.7
        min_dist 2
        max_dist 40
    }
}

material
{
    Name          flesh_enemy1
    Id            66
    Texture       char_enemy1
    Friction      0.5
    Restitution   0.1
    RecieveDecals 0
}

material
{
    Name          flesh_enemy2
    Id            66
    Texture       char_enemy2
    Friction      0.5
    Restitution   0.1
    RecieveDecals 0
}

material
{
    Name          flesh_civilian
    Id            66
    Texture       char_civilian
    Friction      0.5
    Restitution   0.1
    RecieveDecals 0
}
