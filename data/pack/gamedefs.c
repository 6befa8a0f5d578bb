// Game definitions: name, type, value.
// Types: 1 integer, 2 float, 3 string, 4 vector { x y z }.

#define T_INT    1
#define T_FLOAT  2
#define T_STRING 3
#define T_VEC    4

// Blood sprays of a hit: droplets a fifth of a metre across thrown onto
// what lies behind the hit (at most numdroplets of them lay a decal).
char.spray.filename        T_STRING  "objects/decal_blooddrop.gxs"
char.spray.distmin         T_FLOAT   0.4
char.spray.distmax         T_FLOAT   1.6
char.spray.sizemax.0       T_FLOAT   0.15
char.spray.sizemax.1       T_FLOAT   0.35
char.spray.numdroplets     T_INT     6
char.spray.type            T_INT     1

// The second, heavier spray.
char.spray2.filename       T_STRING  "objects/decal_blooddrop.gxs"
char.spray2.distmin        T_FLOAT   0.6
char.spray2.distmax        T_FLOAT   2.2
char.spray2.sizemax.0      T_FLOAT   0.25
char.spray2.sizemax.1      T_FLOAT   0.6
char.spray2.numdroplets    T_INT     10
char.spray2.type           T_INT     2

// The trail a wounded character leaves behind.
char.blooddropper.hook           T_VEC     { 0 1.1 0 }
char.blooddropper.dropletperiod  T_FLOAT   0.45
char.blooddropper.randomization  T_FLOAT   0.3
char.blooddropper.decalfilename  T_STRING  "objects/decal_blooddrop.gxs"
