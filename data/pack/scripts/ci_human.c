// Collider parts of human characters: collider <id> <model>. The id is the
// part's bone (hit part of a damage record); the model is the part's box,
// placed as on a standing character.
collider 1  objects/ci/human_pelvis.gxs
collider 2  objects/ci/human_spine.gxs
collider 3  objects/ci/human_chest.gxs
collider 4  objects/ci/human_neck.gxs
collider 5  objects/ci/human_head.gxs
collider 6  objects/ci/human_upperarm_l.gxs
collider 7  objects/ci/human_forearm_l.gxs
collider 8  objects/ci/human_upperarm_r.gxs
collider 9  objects/ci/human_forearm_r.gxs
collider 10 objects/ci/human_thigh_l.gxs
collider 11 objects/ci/human_shin_l.gxs
collider 12 objects/ci/human_thigh_r.gxs
collider 13 objects/ci/human_shin_r.gxs
