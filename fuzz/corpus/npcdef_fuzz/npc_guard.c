// A guard's eyes: a field of view of 110 degrees.
fov 110
