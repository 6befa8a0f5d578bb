vs_2_0
// comment
dcl_texcoord0 v7
def c10, 1.0, 0.5, -2, 0
mova a0.x, v7.x
mov r0, c[a0.x + 3]
mad r1.xy, r0.yxwz, -c10, v7
rsq r2.w, r1.x
mov oT0.xy, r1 ; done
