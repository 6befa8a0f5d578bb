// A hunter's eyes: a wide field of view of 140 degrees.
fov 140
