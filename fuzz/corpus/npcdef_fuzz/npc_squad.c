// A squad rifleman's eyes: a field of view of 120 degrees.
fov 120
