// The sample level's camera path ("-campath scripts/campath.c"): track keys
// the camera manager plays from the start of the level. Each key: start
// (0: right after the previous key), blend (seconds to fly there from the
// previous key), hold (seconds to stay), pos (camera), look (the point it
// looks at), fov (degrees). Times in seconds of game time.

// Inside the gate, looking west over the yard: the developer crates falling
// along the south wall on the left, the crowd in the middle, the office on
// the right.
trackkey
{
    blend 0
    hold 1
    pos 26 3.2 2.5
    look 8 1 10
    fov 60
}

// Along the west side, looking across to the dock and the crates by it.
trackkey
{
    blend 3
    hold 0.5
    pos 4 4 16
    look 24 1 17
    fov 60
}

// By the dock, looking back at the gate and the guard hut.
trackkey
{
    blend 2.5
    hold 0.5
    pos 25 3 16
    look 22 1 2
    fov 55
}

// High over the road, the whole depot in view.
trackkey
{
    blend 3
    hold 2
    pos 16 13 -9
    look 16 0 17
    fov 65
}
