// The animations of a human character (tools/anims makes them), by the ids
// the animation matrices of "scripts/ani_matrix.c" play. Included in the
// entity blocks of players and NPCs with the human body.
anim 0  anims/human/idle.anl
anim 1  anims/human/walk.anm
anim 2  anims/human/walk_back.anm
anim 3  anims/human/strafe_l.anm
anim 4  anims/human/strafe_r.anm
anim 5  anims/human/run.anm
anim 6  anims/human/crouch.anm
anim 7  anims/human/crouch_walk.anm
anim 8  anims/human/jump.anm
anim 9  anims/human/fall.anm
anim 10 anims/human/land.anm
anim 11 anims/human/climb.anm
anim 12 anims/human/death.anl
anim 13 anims/human/death_back.anm
anim 14 anims/human/death_front.anm
anim 15 anims/human/hit.anm
anim 16 anims/human/weapon_change.anm
anim 20 anims/human/hold_pistol.anm
anim 21 anims/human/aim_pistol.anm
anim 22 anims/human/shoot_pistol.anm
anim 23 anims/human/reload_pistol.anm
anim 30 anims/human/hold_rifle.anm
anim 31 anims/human/aim_rifle.anm
anim 32 anims/human/shoot_rifle.anm
anim 33 anims/human/reload_rifle.anm
// Instants the character reacts to: the end of a climb (handler 6), the new
// weapon in hand (7) and the end of a reload (8).
anim_marker 16 0.25 7
anim_marker 23 1.1 8
anim_marker 33 1.5 8
anim_marker 11 0.95 6
