// Starting missions: the interface's campaign link and the developer's ways in.
//
// The interface asks the campaign through IUICampaign (ui/core/uilinks.h);
// CMissionScript::Init installs MissionCampaignLink() there. Starting a
// mission loads its script (which loads its map); when the script does not
// parse or its map does not load, the reason is said, shown in an "Error"
// box, and the main menu comes back (the program goes on).
#pragma once
#include <cstdint>
#include <string>

class IUICampaign;

IUICampaign* MissionCampaignLink();
// "3" -> "scripts/missions/mission03.cms" (1..10), any other text is taken
// as a script name; empty for a number outside 1..10 or no text.
std::string MissionScriptName(const char* text);
// Loads the mission script. 0 when the mission's map is loaded; 1 when it
// failed (said, and the main menu is back).
int32_t StartMissionScript(const char* script);
// The console's "mission <n | script>".
void CmdMission(const char* text);
