// Camera modes.
// cameramode 6: the follow camera of scripted scenes (type 1).
// cameramode 7 .. 12: the fixed cameras of the mission script's view levels 0 .. 5 (type 2).
// Angles in degrees, times in seconds.

sra_zoomtimeout 1.5

cameramode 6
{
    camtargetshift -0.25 1.6 0.2
    fov 55
    minpitch -30
    maxpitch 40
    viewdist 5
    azimuth 0
    azimuthdelta 60
    transitiontime 0.5
}

// The view level is the mode number minus 7, so this is level 0. The fov starts at the low end of
// 50 to 60.
cameramode 7
{
    pos 0 12 -14
    azimuth 0
    minfov 50
    curfov 50
    maxfov 60
    maxvertangle 30
    minvertangle -30
    maxhorzangle 45
    minhorzangle -45
    maxvertangle_velocity 45
    maxhorzangle_velocity 60
    transition_time 1
}

// A quarter turn on from mode 7: the position moves to the +x side and azimuth rises by 90.
cameramode 8
{
    pos 14 10 0
    azimuth 90
    minfov 60
    curfov 60
    maxfov 50
    maxvertangle 30
    minvertangle -30
    maxhorzangle 45
    minhorzangle -45
    maxvertangle_velocity 45
    maxhorzangle_velocity 60
    transition_time 1
}

// Opposite mode 7, at z 14 instead of -14, hence an azimuth 180 degrees away.
cameramode 9
{
    pos 0 10 14
    azimuth 180
    minfov 50
    curfov 50
    maxfov 45
    maxvertangle 30
    minvertangle -30
    maxhorzangle 45
    minhorzangle -45
    maxvertangle_velocity 45
    maxhorzangle_velocity 60
    transition_time 1
}

// All three fov values are 45, which leaves no zoom range.
cameramode 10
{
    pos -14 10 0
    azimuth 270
    minfov 45
    curfov 45
    maxfov 45
    maxvertangle 30
    minvertangle -30
    maxhorzangle 45
    minhorzangle -45
    maxvertangle_velocity 45
    maxhorzangle_velocity 60
    transition_time 1
}

// The highest of the fixed views, with lopsided vertical limits: 60 degrees below zero but 20
// above.
cameramode 11
{
    pos -12 14 -12
    azimuth 45
    minfov 70
    curfov 70
    maxfov 70
    maxvertangle 20
    minvertangle -60
    maxhorzangle 30
    minhorzangle -30
    maxvertangle_velocity 30
    maxhorzangle_velocity 30
    transition_time 0.5
}

// The lowest view, at height 3. At 20 degrees a second the 40-degree horizontal sweep takes 2
// seconds.
cameramode 12
{
    pos 12 3 12
    azimuth 225
    minfov 80
    curfov 80
    maxfov 60
    maxvertangle 20
    minvertangle -20
    maxhorzangle 20
    minhorzangle -20
    maxvertangle_velocity 20
    maxhorzangle_velocity 20
    transition_time 2
}
