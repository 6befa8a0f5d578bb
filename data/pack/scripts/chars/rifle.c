// The rifle a character carries (inventory slot 2): 12 damage a shot,
// thirty to a clip, quick to fire. Effects and sound slots as the pistol's.
// Included inside a character's entity block.
entity weapon
{
    name        rifle
    vis_data    objects/weapon_rifle.gxs
    itm.id      2
    itm.slot    2
    itm.clipsize 30
    // The hands play the rifle's animation matrices (4, raised 5).
    itm.animatrixtype 4
    itm.ammotype 2
    itm.maxammo 180
    itm.damage  12
    itm.cooldowntime 0.15
    itm.flashlasting 0.05
    itm.firepoint { 0 0.05 0.752 }
    itm.spread.base 2.0
    hook.bone   -1
    hook.origin { 0.25 0.9 0.1 }
    // Its effects: a tracer per shot (group 32), the muzzle flash at the
    // fire point (31) and a shell case per shot (34).
    entity fx_tracer
    {
        name     rifle_tracer
        vis_data objects/fx_tracer.gxs
        group_id 32
    }
    entity fx_gunfire
    {
        name     rifle_flash
        vis_data objects/fx_muzzleflash.gxs
        group_id 31
    }
    entity fx_brassemitter
    {
        name     rifle_brass
        vis_data objects/fx_brass.gxs
        group_id 34
        hook.bone   -1
        hook.origin { 0 0.05 0.3 }
    }
    // Shots (slot 2), reload (4), empty click (5).
    entity sound
    {
        name     rifle_shot1
        path     sounds/weapons/rifle_shot1.wav
        group_id 2
        3D       1
        volume   1
        min_dist 2
        max_dist 80
    }
    entity sound
    {
        name     rifle_shot2
        path     sounds/weapons/rifle_shot2.wav
        group_id 2
        3D       1
        volume   1
        min_dist 2
        max_dist 80
    }
    entity sound
    {
        name     rifle_shot3
        path     sounds/weapons/rifle_shot3.wav
        group_id 2
        3D       1
        volume   1
        min_dist 2
        max_dist 80
    }
    entity sound
    {
        name     rifle_reload
        path     sounds/weapons/reload.wav
        group_id 4
        3D       1
        volume   0.8
        min_dist 2
        max_dist 30
    }
    entity sound
    {
        name     rifle_empty
        path     sounds/weapons/empty.wav
        group_id 5
        3D       1
        volume   0.8
        min_dist 2
        max_dist 30
    }
}
