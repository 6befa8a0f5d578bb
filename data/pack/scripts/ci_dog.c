// Collider parts of dog characters: collider <id> <model>. The id is the
// part's bone (hit part of a damage record); the model is the part's box,
// placed as on a standing dog.
collider 1 objects/ci/dog_body.gxs
collider 2 objects/ci/dog_neck.gxs
collider 3 objects/ci/dog_head.gxs
collider 4 objects/ci/dog_leg_fl.gxs
collider 5 objects/ci/dog_leg_fr.gxs
collider 6 objects/ci/dog_leg_bl.gxs
collider 7 objects/ci/dog_leg_br.gxs
collider 8 objects/ci/dog_tail.gxs
