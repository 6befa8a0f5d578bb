// The settings a recorded run replays with.
//
// What the player sets in his configuration changes what a run of recorded
// input does: the difficulty the missions read, the mouse speeds and the
// inverted look that turn the view by a recorded move, always-run, the
// binds that make a recorded key a command, and the debris and shell-case
// settings, whose scatter and bounces draw from the game's one random
// sequence (so every later draw, an NPC's aim included, shifts with them).
// A recording names them in its header ("difficulty 1", "set <variable>
// <value>", "bind <key>[+<key>...] <command>"); a replay plays with the ones
// its header names, whatever the configuration holds, and the configuration
// written at exit stays the player's (CCmdManager::HoldConfig). A script
// written by hand names what it needs: what it does not name keeps the
// configuration's.
#pragma once
#include <string>
#include <vector>

// The variables a header may set ("set <variable> <value>"); the difficulty
// has a line of its own.
extern const char* const kReplayVariables[];
extern const int kReplayVariableCount;
// The variable of the "difficulty" line.
extern const char* const kDifficultyVariable;  // "cg_difficulty"

// The header lines of the settings in force: "difficulty <n>", a "set" line
// for each replay variable, and the configuration's bind lines.
std::vector<std::string> ReplaySettingsLines();
// Why a header's settings line (its words) cannot be applied: an unknown
// line or variable, a value that is no number or lies outside the
// variable's range, a key that is no key, more than four keys, a command
// that does not exist. Empty when it can.
std::string ReplaySettingFault(const std::vector<std::string>& words);
// Applies settings lines that ReplaySettingFault passed: each variable
// named takes its value; with one bind line or more the player's binds give
// way to exactly those (the developer file's stay). The configuration as it
// was is held for the exit's write first.
void ApplyReplaySettings(const std::vector<std::vector<std::string>>& lines);
