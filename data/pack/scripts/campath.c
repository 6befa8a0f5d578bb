// The sample level's camera path ("-campath scripts/campath.c"): track keys
// the camera manager plays from the start of the level. Each key: start
// (0: right after the previous key), blend (seconds to fly there from the
// previous key), hold (seconds to stay), pos (camera), look (the point it
// looks at), fov (degrees). Times in seconds of game time.

// Over the west side of the yard, looking across the crates and barrels
// placed in it to the row of dropped crates by the south wall.
trackkey
{
    blend 0
    hold 1
    pos 4 5 20
    look 12 0.5 6
    fov 60
}

// Along the north side, still watching the crates.
trackkey
{
    blend 3
    hold 0.5
    pos 20 4 22
    look 12 0.5 8
    fov 60
}

// Round to the east, closer in, by the figure and the ramp.
trackkey
{
    blend 2.5
    hold 0.5
    pos 27 5 8
    look 16 0.5 10
    fov 50
}

// Up over the south wall, the whole yard in view.
trackkey
{
    blend 3
    hold 2
    pos 16 10 1
    look 14 0 16
    fov 70
}
