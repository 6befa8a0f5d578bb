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
