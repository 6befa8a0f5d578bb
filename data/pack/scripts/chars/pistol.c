// The pistol a character carries (inventory slot 1): 25 damage a shot,
// twelve to a clip. Its effects are a tracer (group 32), the muzzle flash
// (31) and shell cases (34); its sounds the shots (slot 2), the reload (4)
// and the empty click (5). Included inside a character's entity block.
entity weapon
{
    name        pistol
    vis_data    objects/weapon_pistol.gxs
    itm.id      1
    itm.slot    1
    itm.clipsize 12
    // The hands play the pistol's animation matrices (2, raised 3).
    itm.animatrixtype 2
    itm.ammotype 1
    itm.maxammo 120
    itm.damage  25
    itm.cooldowntime 0.25
    itm.cooldownminimum 0.2
    itm.flashlasting 0.05
    itm.firepoint { 0 0.03 0.157 }
    itm.spread.base 1.0
    itm.spread.walkmul 1.5
    itm.spread.runmul 3
    itm.spread.snipemul 0.3
    weap.offset.x 0.5
    weap.offset.y 2
    hook.bone   -1
    hook.origin { -0.25 1.3 0.3 }
    // Its effects: a tracer per shot (group 32), the muzzle flash at the
    // fire point (31) and a shell case per shot (34).
    entity fx_tracer
    {
        name     pistol_tracer
        vis_data objects/fx_tracer.gxs
        group_id 32
    }
    entity fx_gunfire
    {
        name     pistol_flash
        vis_data objects/fx_muzzleflash.gxs
        group_id 31
    }
    entity fx_brassemitter
    {
        name     pistol_brass
        vis_data objects/fx_brass.gxs
        group_id 34
        hook.bone   -1
        hook.origin { 0 0.05 0.05 }
    }
    entity sound
    {
        name     pistol_shot1
        path     sounds/weapons/pistol_shot1.wav
        group_id 2
        3D       1
        volume   1
        min_dist 2
        max_dist 80
    }
    entity sound
    {
        name     pistol_shot2
        path     sounds/weapons/pistol_shot2.wav
        group_id 2
        3D       1
        volume   1
        min_dist 2
        max_dist 80
    }
    entity sound
    {
        name     pistol_shot3
        path     sounds/weapons/pistol_shot3.wav
        group_id 2
        3D       1
        volume   1
        min_dist 2
        max_dist 80
    }
    entity sound
    {
        name     pistol_reload
        path     sounds/weapons/reload.wav
        group_id 4
        3D       1
        volume   0.8
        min_dist 2
        max_dist 30
    }
    entity sound
    {
        name     pistol_empty
        path     sounds/weapons/empty.wav
        group_id 5
        3D       1
        volume   0.8
        min_dist 2
        max_dist 30
    }
}
