vs_1_1
dcl_position0 v0
dcl_normal0 v3
m4x4 oPos.xyzw, v0, c[0]
mov oD0, c[4]
