// What the game editor offers when it places people: their looks (a name
// and the model file), their weapons (a name and the file holding the
// weapon's entity block, whose name is the same) and the brains of
// scripts/ai/brains.c. Mission scripts name their NPCs' looks, weapons and
// brains from these lists too.
vis_data {
    enemy1   objects/human_enemy1.gxs
    enemy2   objects/human_enemy2.gxs
}
weapons {
    rifle    scripts/chars/rifle.c
    pistol   scripts/chars/pistol.c
}
brains {
    guard
    hunter
}
