// Populates a sample map with the player, two armed NPCs, loose pickups and looping background
// sounds. A block nested in another belongs to it, so a weapon carries its own effects and shot
// sounds while voices sit directly under the character. group_id gives such a child its role, and
// children sharing a number, like the pistol's three shots in group 2, are variants for one event.
// Item id and ammo type tie the dock guard's rifle to the ammo box further down, so they must
// change together. By raw figures the pistol's 25 damage needs four hits on an NPC's 80 health, as
// three leave 5.
entity player
{
    name        player
    vis_data    objects/human_player.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 24 0 -5 }
    angles      { 0 0 0 }
    race        human
    health      100
    // The player's pistol (inventory slot 1, whose spare ammunition never
    // runs out): shots (sound slot 2), reload (4), empty click (5).
    entity weapon
    {
        name        player_pistol
        vis_data    objects/weapon_pistol.gxs
        itm.id      1
        itm.slot    1
        itm.clipsize 12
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
            name     player_pistol_tracer
            vis_data objects/fx_tracer.gxs
            group_id 32
        }
        entity fx_gunfire
        {
            name     player_pistol_flash
            vis_data objects/fx_muzzleflash.gxs
            group_id 31
        }
        entity fx_brassemitter
        {
            name     player_pistol_brass
            vis_data objects/fx_brass.gxs
            group_id 34
            hook.bone   -1
            hook.origin { 0 0.05 0.05 }
        }
        entity sound
        {
            name     player_pistol_shot1
            path     sounds/weapons/pistol_shot1.wav
            group_id 2
            3D       1
            volume   1
            min_dist 2
            max_dist 80
        }
        entity sound
        {
            name     player_pistol_shot2
            path     sounds/weapons/pistol_shot2.wav
            group_id 2
            3D       1
            volume   1
            min_dist 2
            max_dist 80
        }
        entity sound
        {
            name     player_pistol_shot3
            path     sounds/weapons/pistol_shot3.wav
            group_id 2
            3D       1
            volume   1
            min_dist 2
            max_dist 80
        }
        entity sound
        {
            name     player_pistol_reload
            path     sounds/weapons/reload.wav
            group_id 4
            3D       1
            volume   0.8
            min_dist 2
            max_dist 30
        }
        entity sound
        {
            name     player_pistol_empty
            path     sounds/weapons/empty.wav
            group_id 5
            3D       1
            volume   0.8
            min_dist 2
            max_dist 30
        }
    }
    // Hurt cries (slots 9, 18, 19), death cries (10), taunts (16), weapon change (6).
    entity sound
    {
        name     player_hurt1
        path     sounds/voices/hurt1.wav
        group_id 9
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     player_hurt2
        path     sounds/voices/hurt2.wav
        group_id 9
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     player_hurt3
        path     sounds/voices/hurt3.wav
        group_id 18
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     player_hurt4
        path     sounds/voices/hurt2.wav
        group_id 19
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     player_death1
        path     sounds/voices/death1.wav
        group_id 10
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     player_death2
        path     sounds/voices/death2.wav
        group_id 10
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     player_taunt1
        path     sounds/voices/taunt1.wav
        group_id 16
        3D       1
        volume   1
        min_dist 2
        max_dist 40
        subtitle "Who is next?"
    }
    entity sound
    {
        name     player_taunt2
        path     sounds/voices/taunt2.wav
        group_id 16
        3D       1
        volume   1
        min_dist 2
        max_dist 40
        subtitle "Too slow."
    }
    entity sound
    {
        name     player_change
        path     sounds/weapons/change.wav
        group_id 6
        3D       1
        volume   0.8
        min_dist 2
        max_dist 40
    }
}

entity npc
{
    name        guard_dock
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 24 1.2 20 }
    angles      { 180 0 0 }
    race        human
    health      80
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    // Hurt and death cries, barks.
    entity sound
    {
        name     guard_dock_hurt1
        path     sounds/voices/hurt1.wav
        group_id 9
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_dock_hurt2
        path     sounds/voices/hurt2.wav
        group_id 9
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_dock_hurt3
        path     sounds/voices/hurt3.wav
        group_id 18
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_dock_hurt4
        path     sounds/voices/hurt2.wav
        group_id 19
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_dock_death1
        path     sounds/voices/death1.wav
        group_id 10
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_dock_death2
        path     sounds/voices/death2.wav
        group_id 10
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_dock_bark1
        path     sounds/voices/bark1.wav
        group_id 16
        3D       1
        volume   1
        min_dist 2
        max_dist 40
        subtitle "Over there!"
    }
    entity sound
    {
        name     guard_dock_bark2
        path     sounds/voices/bark2.wav
        group_id 16
        3D       1
        volume   1
        min_dist 2
        max_dist 40
        subtitle "Keep your eyes open."
    }
    entity sound
    {
        name     guard_dock_bark3
        path     sounds/voices/bark3.wav
        group_id 16
        3D       1
        volume   1
        min_dist 2
        max_dist 40
        subtitle "Did you hear that?"
    }
    entity weapon
    {
        name        guard_rifle
        vis_data    objects/weapon_rifle.gxs
        itm.id      2
        itm.slot    2
        itm.clipsize 30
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
            name     guard_rifle_tracer
            vis_data objects/fx_tracer.gxs
            group_id 32
        }
        entity fx_gunfire
        {
            name     guard_rifle_flash
            vis_data objects/fx_muzzleflash.gxs
            group_id 31
        }
        entity fx_brassemitter
        {
            name     guard_rifle_brass
            vis_data objects/fx_brass.gxs
            group_id 34
            hook.bone   -1
            hook.origin { 0 0.05 0.3 }
        }
        // Shots (slot 2), reload (4), empty click (5).
        entity sound
        {
            name     guard_rifle_shot1
            path     sounds/weapons/rifle_shot1.wav
            group_id 2
            3D       1
            volume   1
            min_dist 2
            max_dist 80
        }
        entity sound
        {
            name     guard_rifle_shot2
            path     sounds/weapons/rifle_shot2.wav
            group_id 2
            3D       1
            volume   1
            min_dist 2
            max_dist 80
        }
        entity sound
        {
            name     guard_rifle_shot3
            path     sounds/weapons/rifle_shot3.wav
            group_id 2
            3D       1
            volume   1
            min_dist 2
            max_dist 80
        }
        entity sound
        {
            name     guard_rifle_reload
            path     sounds/weapons/reload.wav
            group_id 4
            3D       1
            volume   0.8
            min_dist 2
            max_dist 30
        }
        entity sound
        {
            name     guard_rifle_empty
            path     sounds/weapons/empty.wav
            group_id 5
            3D       1
            volume   0.8
            min_dist 2
            max_dist 30
        }
    }
}

// Same race and health as guard_dock, but driven by the hunter brain and its own config script, so
// the two can be tuned apart. The cries and barks match guard_dock's in files, groups, volumes,
// distances and subtitles, with only the names differing; a change to a shared recording or its
// subtitle has to be made in both blocks. The weapon block closes before the first cry, which
// keeps the voices children of the NPC; moved inside those braces they would belong to the weapon
// instead. The start point is about 13.6 units from the player's (4 across, 13 along), well within
// the voices' max_dist of 40.
entity npc
{
    name        guard_crates
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 28 0 8 }
    angles      { 240 0 0 }
    race        human
    health      80
    ai.braintype hunter
    ai.config   scripts/ai/npc_hunter.c
    entity weapon
    {
        name        hunter_rifle
        vis_data    objects/weapon.gxs
        itm.id      1
        itm.slot    1
        itm.clipsize 30
        itm.ammotype 0
        hook.bone   -1
        hook.origin { 0.25 0.9 0.1 }
    }
    // Hurt and death cries, barks.
    entity sound
    {
        name     guard_crates_hurt1
        path     sounds/voices/hurt1.wav
        group_id 9
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_crates_hurt2
        path     sounds/voices/hurt2.wav
        group_id 9
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_crates_hurt3
        path     sounds/voices/hurt3.wav
        group_id 18
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_crates_hurt4
        path     sounds/voices/hurt2.wav
        group_id 19
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_crates_death1
        path     sounds/voices/death1.wav
        group_id 10
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_crates_death2
        path     sounds/voices/death2.wav
        group_id 10
        3D       1
        volume   1
        min_dist 2
        max_dist 40
    }
    entity sound
    {
        name     guard_crates_bark1
        path     sounds/voices/bark1.wav
        group_id 16
        3D       1
        volume   1
        min_dist 2
        max_dist 40
        subtitle "Over there!"
    }
    entity sound
    {
        name     guard_crates_bark2
        path     sounds/voices/bark2.wav
        group_id 16
        3D       1
        volume   1
        min_dist 2
        max_dist 40
        subtitle "Keep your eyes open."
    }
    entity sound
    {
        name     guard_crates_bark3
        path     sounds/voices/bark3.wav
        group_id 16
        3D       1
        volume   1
        min_dist 2
        max_dist 40
        subtitle "Did you hear that?"
    }
}

// A top-level weapon with an origin of its own and no hook, so it lies in the map, just above
// height 0, instead of being carried. One shot can do 8 x 9 = 72 damage if every pellet hits,
// which leaves 8 of an NPC's 80 health. Six shells need at least five cooldowns of 0.8, or 4
// seconds, and maxammo 48 is eight clips. It uses the same model file as guard_rifle, so the fire
// point and the brass offset repeat that weapon's values; if either weapon gets another model, its
// two offsets must be set again. It also shares slot 2 with the rifle, while its id 3 keeps them
// distinct.
entity weapon
{
    // A shotgun: eight pellets a shot.
    name        shotgun
    vis_data    objects/weapon_rifle.gxs
    origin      { 6 0.05 21 }
    angles      { 30 0 0 }
    itm.id      3
    itm.slot    2
    itm.clipsize 6
    itm.ammotype 3
    itm.maxammo 48
    itm.pelletspershot 8
    itm.damage  9
    itm.cooldowntime 0.8
    itm.flashlasting 0.08
    itm.firepoint { 0 0.05 0.752 }
    itm.spread.base 4.0
    weap.offset.y 6
    // Its effects: a tracer per pellet (group 32), the muzzle flash (31)
    // and a shell case per shot (34).
    entity fx_tracer
    {
        name     shotgun_tracer
        vis_data objects/fx_tracer.gxs
        group_id 32
    }
    entity fx_gunfire
    {
        name     shotgun_flash
        vis_data objects/fx_muzzleflash.gxs
        group_id 31
    }
    entity fx_brassemitter
    {
        name     shotgun_brass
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

// For an item, clipsize is the amount handed over and not a magazine size: 30 here equals one full
// clip of guard_rifle, and six boxes make up that weapon's maxammo of 180. Both itm.id and
// itm.ammotype repeat the rifle's 2, and they must follow if the rifle is renumbered. The box lies
// about 1.1 units from the shotgun (1 across, 0.5 along), but the shotgun uses ammo type 3, so
// these rounds are not of its type. As an entity item it needs none of the damage, cooldown,
// spread or effect settings that the weapon blocks carry.
entity item
{
    // Thirty rifle cartridges (item id of the rifle).
    name        ammo_box
    vis_data    objects/ammobox.gxs
    origin      { 7 0 21.5 }
    itm.id      2
    itm.ammotype 2
    itm.clipsize 30
}

// Here clipsize carries the healing amount, so a player at 60 would come to about 85, and four
// kits add up to the player's full 100. There is no ammotype, because nothing is loaded into a
// weapon; the id alone marks this as a health kit. That matters because it shares its model file
// with ammo_box, so the two are told apart by id and not by looks. Giving it another item's number
// would change what is picked up. It lies 2.5 units from the player's start (1.5 across, 2 along),
// within easy reach when the map begins.
entity item
{
    // A health kit (item id 7): heals about 25.
    name        health_kit
    vis_data    objects/ammobox.gxs
    origin      { 22.5 0 -3 }
    itm.id      7
    itm.clipsize 25
}

// The yard's ambience: wind round the buildings and the ambient music,
// both looping from the start.
entity sound
{
    name     yard_wind
    path     sounds/ambient/wind.wav
    looped   1
    play_imm 1
    volume   0.25
}

// Like the wind above, this sound stands outside any character or weapon and has no group_id,
// because no event of an owner has to pick it. play_imm starts it and looped keeps it going, so
// both are needed: without the first nothing here would set it off, and without the second it
// would end after one pass. Neither block sets 3D, an origin or min and max distances, unlike the
// voices and shots, since ambience is not tied to a place. The music is also marked as streamed,
// which the wind is not. Its volume of 0.5 is twice the wind's 0.25, so adjust the two together to
// keep that balance.
entity sound
{
    name     yard_music
    path     sounds/music/music_ambient.ogg
    stream   1
    looped   1
    play_imm 1
    volume   0.5
}
