// The sample level's camera path ("-campath scripts/campath.c"): track keys
// the camera manager plays from the start of the level. Each key: start
// (0: right after the previous key), blend (seconds to fly there from the
// previous key), hold (seconds to stay), pos (camera), look (the point it
// looks at), fov (degrees). Times in seconds of game time.

// Inside the gate, looking north over the yard: the office on the left,
// the warehouse and its dock on the right, the developer crates falling by
// the south wall and the crowd in the middle.
trackkey
{
    blend 0
    hold 1
    pos 26 3.2 2.5
    look 12 1.2 17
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
