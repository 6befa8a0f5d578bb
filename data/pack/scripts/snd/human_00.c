// The voice of an NPC placed by the game editor: hurt and death cries, barks.
entity sound
{
    name     npc_hurt1
    path     sounds/voices/hurt1.wav
    group_id 9
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
entity sound
{
    name     npc_hurt2
    path     sounds/voices/hurt2.wav
    group_id 9
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
entity sound
{
    name     npc_hurt3
    path     sounds/voices/hurt3.wav
    group_id 18
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
entity sound
{
    name     npc_hurt4
    path     sounds/voices/hurt2.wav
    group_id 19
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
entity sound
{
    name     npc_death1
    path     sounds/voices/death1.wav
    group_id 10
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
entity sound
{
    name     npc_death2
    path     sounds/voices/death2.wav
    group_id 10
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
entity sound
{
    name     npc_bark1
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
    name     npc_bark2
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
    name     npc_bark3
    path     sounds/voices/bark3.wav
    group_id 16
    3D       1
    volume   1
    min_dist 2
    max_dist 40
    subtitle "Did you hear that?"
}
