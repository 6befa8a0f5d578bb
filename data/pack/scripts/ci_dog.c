// Collider parts of dog characters: collider <id> <name>.
collider 1 body
collider 2 neck
collider 3 head
collider 4 leg_fl
collider 5 leg_fr
collider 6 leg_bl
collider 7 leg_br
collider 8 tail
