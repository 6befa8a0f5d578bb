// The rooftop watch of the yard: a guard's eyes, and his round kept to the
// office roof (the zone of the hint roof_post).
fov 110
reference_point roof_post
referencing_mode point
