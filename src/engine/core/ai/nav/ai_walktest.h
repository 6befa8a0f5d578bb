// The level's walk test: whether a character can walk straight between two
// points of the level. The line must cross nothing of the movement
// collision world (the static triangles and the first object group), and a
// character with the NPCs' two collision spheres must find walkable ground
// under every step of it, with no step higher than 1 and room for both
// spheres (the character physics' own walk test). The node network links
// its nodes with it and the path finder asks it whether a node can be
// reached.
#pragma once
#include "core/ai/nav/ai_nodenetwork.h"

// A new walk test over the current level's collision world (g_pColDet);
// with no level loaded it lets nothing through. The caller owns it.
IAI_WalkTest* AI_CreateLevelWalkTest();
