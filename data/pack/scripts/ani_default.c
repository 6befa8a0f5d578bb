// The animations of an NPC placed by the game editor: the human body's.
#include "scripts/chars/human_anims.c"
