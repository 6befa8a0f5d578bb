// A person's voice: hurt cries (sound slots 9, 18 and 19, by how badly),
// death cries (10) and barks (16, with their subtitles). Included inside a
// character's entity block.
entity sound
{
    name     voice_hurt1
    path     sounds/voices/hurt1.wav
    group_id 9
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
// Shares slot 9 with voice_hurt1, which gives that degree of hurt two recordings; the slot number
// groups them, not the name.
entity sound
{
    name     voice_hurt2
    path     sounds/voices/hurt2.wav
    group_id 9
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
// Slot 18 has this one cry, so hurts of its degree have no variation within this voice.
entity sound
{
    name     voice_hurt3
    path     sounds/voices/hurt3.wav
    group_id 18
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
// Slot 19 plays the same recording as voice_hurt2 in slot 9, so replacing hurt2.wav changes the
// cry for both degrees of hurt.
entity sound
{
    name     voice_hurt4
    path     sounds/voices/hurt2.wav
    group_id 19
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
// The two death cries share slot 10 and carry as far as the hurt cries, 40.
entity sound
{
    name     voice_death1
    path     sounds/voices/death1.wav
    group_id 10
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
entity sound
{
    name     voice_death2
    path     sounds/voices/death2.wav
    group_id 10
    3D       1
    volume   1
    min_dist 2
    max_dist 40
}
// Each bark carries its own subtitle, so a new recording needs its text changed with it.
entity sound
{
    name     voice_bark1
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
    name     voice_bark2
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
    name     voice_bark3
    path     sounds/voices/bark3.wav
    group_id 16
    3D       1
    volume   1
    min_dist 2
    max_dist 40
    subtitle "Did you hear that?"
}
