// The club a watchman carries (inventory slot 0): a blow of 10 at arm's
// length, one a second at most. It hangs in the right hand (bone 13) and the
// hands play the club's animation matrices (6, cocked 7). It has no
// cartridges to spend: its one "cartridge" keeps it ready; it goes with
// its holder when he falls. Its sound is the swing of each blow (slot 2).
// Included inside a character's entity block.
entity meleeweapon
{
    name        club
    vis_data    objects/weapon_club.gxs
    itm.id      5
    itm.slot    0
    itm.clipsize 1
    itm.animatrixtype 6
    itm.ammotype 4
    itm.maxammo 1
    itm.dropable 0
    itm.damage  10
    itm.cooldowntime 1.0
    itm.cooldownminimum 1.0
    hook.bone   13
    hook.origin { 0 -0.07 0 }
    entity sound
    {
        name     club_swing1
        path     sounds/weapons/swing1.wav
        group_id 2
        3D       1
        volume   1
        min_dist 2
        max_dist 30
    }
    entity sound
    {
        name     club_swing2
        path     sounds/weapons/swing2.wav
        group_id 2
        3D       1
        volume   1
        min_dist 2
        max_dist 30
    }
}
