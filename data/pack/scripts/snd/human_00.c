// The voice of an NPC placed by the game editor (the script it writes
// includes this file): a person's voice, as the missions' people have.
#include "scripts/chars/voice.c"
