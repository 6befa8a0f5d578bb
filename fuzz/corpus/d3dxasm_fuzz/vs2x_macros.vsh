vs_2_x
dcl_blendweight0 v1
m3x3 r0.xyz, v1, c0
lit r1, r0
dst r2, r1, r0
logp r3.x, r2.w
expp r4, r3.x
frc r5, r4
sge r6, r5, r4
mov oFog, r6.x
