// The team's validation walk (GX_CHECK_STATE runs it after every commit).
#pragma once
#include "graphics/gpteam.h"

// Walks a team's players and element lists: every player belongs to the
// team, every slot names an entry of the dictionary or none, the active use
// counts equal what the active players' slots name, and each valid list's
// groups name their own entries, stay within their room and hold players of
// the team. Null when all of it holds, else what is broken.
const char* GpTeamCheck(const GpTeam* team);
