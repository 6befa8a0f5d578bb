// Collider parts of human characters: collider <id> <name>.
collider 1  pelvis
collider 2  spine
collider 3  chest
collider 4  neck
collider 5  head
collider 6  upperarm_l
collider 7  forearm_l
collider 8  upperarm_r
collider 9  forearm_r
collider 10 thigh_l
collider 11 shin_l
collider 12 thigh_r
collider 13 shin_r
