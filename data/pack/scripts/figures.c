// Rigid-body figures for ragdolls.
// bone <id> { <shape: 0 box, 1 sphere, 2 cylinder> <angles> <position> <size> [index] [, number] }
// joint <id> { <a> <b> <c> <p1> <p2> <p3> <p4> <p5> <flag1> <flag2> <e1> <e2> <flag3> <number> }

figure
{
    id ragdoll_man

    bone 0 { 0  { 0 0 0 }  { 0 1.00 0 }  { 0.30 0.20 0.20 } 0 }     // pelvis
    bone 1 { 0  { 0 0 0 }  { 0 1.30 0 }  { 0.34 0.40 0.22 } 1 }     // chest
    bone 2 { 1  { 0 0 0 }  { 0 1.70 0 }  { 0.12 0.12 0.12 } 4 }     // head
    bone 3 { 2  { 0 0 0 }  { -0.26 1.35 0 } { 0.05 0.28 0.05 } 5 } // upper arm, left
    bone 4 { 2  { 0 0 0 }  { 0.26 1.35 0 }  { 0.05 0.28 0.05 } 6 } // upper arm, right
    bone 5 { 2  { 0 0 0 }  { -0.10 0.60 0 } { 0.07 0.40 0.07 } 9 } // thigh, left
    bone 6 { 2  { 0 0 0 }  { 0.10 0.60 0 }  { 0.07 0.40 0.07 } 10 } // thigh, right

    // chest on pelvis, head on chest, arms on chest, thighs on pelvis
    joint 0 { 0 1 0  { 0 1.15 0 } { 0 1 0 } { 1 0 0 } { 0 0 0 } { 0 0 0 }  true false  PI/8 PI/4  true 0.5 }
    joint 1 { 1 2 0  { 0 1.55 0 } { 0 1 0 } { 1 0 0 } { 0 0 0 } { 0 0 0 }  true false  PI/6 PI/6  false 0.3 }
    joint 2 { 1 3 1  { -0.2 1.5 0 } { -1 0 0 } { 0 0 1 } { 0 0 0 } { 0 0 0 } true true  PI/2 PI/3  false 0.3 }
    joint 3 { 1 4 1  { 0.2 1.5 0 } { 1 0 0 } { 0 0 1 } { 0 0 0 } { 0 0 0 }  true true  PI/2 PI/3  false 0.3 }
    joint 4 { 0 5 1  { -0.1 0.95 0 } { 0 -1 0 } { 1 0 0 } { 0 0 0 } { 0 0 0 } true false PI/4 PI/2  true 0.4 }
    joint 5 { 0 6 1  { 0.1 0.95 0 } { 0 -1 0 } { 1 0 0 } { 0 0 0 } { 0 0 0 }  true false PI/4 PI/2  true 0.4 }
}

// The human ragdoll of a dying character: ten parts and nine joints. The
// game builds the bodies from its own table; this figure names, for each
// part, the skeleton bone it drives (the last number of a bone record) and,
// for each joint, the limb part and the part nearer the trunk it joins.
// Sizes and places are those of the built parts (metres, the trunk's centre
// at the origin; the character's own left is +x).
figure
{
    id ragdoll.0

    bone 0 { 0  { 0 0 0 }  { 0 0 0 }          { 0.385 0.49 0.21 } 3 }    // trunk: chest
    bone 1 { 1  { 0 0 0 }  { 0 0.385 0 }      { 0.105 0.105 0.105 } 5 }  // head
    bone 2 { 2  { 0 0 -90 } { -0.315 0.196 0 } { 0.07 0.56 0.07 } 11 }   // upper arm, -x: right
    bone 3 { 2  { 0 0 90 } { 0.315 0.196 0 }   { 0.07 0.56 0.07 } 7 }    // upper arm, +x: left
    bone 4 { 0  { 0 0 -90 } { -0.63 0.196 0 }  { 0.133 0.42 0.168 } 12 } // forearm, right
    bone 5 { 0  { 0 0 90 } { 0.63 0.196 0 }    { 0.133 0.42 0.168 } 8 }  // forearm, left
    bone 6 { 2  { 0 0 0 }  { -0.14 -0.42 0 }  { 0.0945 0.98 0.0945 } 17 } // thigh, right
    bone 7 { 2  { 0 0 0 }  { 0.14 -0.42 0 }   { 0.0945 0.98 0.0945 } 14 } // thigh, left
    bone 8 { 0  { 0 0 0 }  { -0.14 -0.91 0 }  { 0.21 0.56 0.21 } 18 }   // shin, right
    bone 9 { 0  { 0 0 0 }  { 0.14 -0.91 0 }   { 0.21 0.56 0.21 } 15 }   // shin, left

    // limb part, trunk-side part, kind (0 ball, 2 hinge), anchor
    joint 0 { 1 0 2  { 0 0.245 0 }      { 0 0 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 }  true false  -PI/4 PI/4  false 0 } // neck
    joint 1 { 2 0 0  { -0.154 0.196 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 }  true true   0 0.4*PI    false 0 } // shoulder, right
    joint 2 { 3 0 0  { 0.154 0.196 0 }  { 0 0 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 }  true true   0 0.4*PI    false 0 } // shoulder, left
    joint 3 { 4 2 2  { -0.455 0.196 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 }  true false  0 PI/2      false 0 } // elbow, right
    joint 4 { 5 3 2  { 0.455 0.196 0 }  { 0 0 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 }  true false  0 PI/2      false 0 } // elbow, left
    joint 5 { 6 0 0  { -0.14 -0.224 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 }  true true   0 PI/4      false 0 } // hip, right
    joint 6 { 7 0 0  { 0.14 -0.224 0 }  { 0 0 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 }  true true   0 PI/4      false 0 } // hip, left
    joint 7 { 8 6 2  { -0.14 -0.665 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 }  true false  -PI/2 0     false 0 } // knee, right
    joint 8 { 9 7 2  { 0.14 -0.665 0 }  { 0 0 0 } { 0 0 0 } { 0 0 0 } { 0 0 0 }  true false  -PI/2 0     false 0 } // knee, left
}

// A crate of the yard (objects/crate.gxs: a unit box standing on its origin).
figure
{
    id crate

    bone 0 { 0  { 0 0 0 }  { 0 0.5 0 }  { 1 1 1 } 0 }
}
