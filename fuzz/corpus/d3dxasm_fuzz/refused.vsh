vs_1_1
add r0, c1, c2
