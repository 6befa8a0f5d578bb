// The game's default key binds: one table for every place that needs them.
//
// The engine installs them when the first configuration file holds no bind,
// the controls screen's "Defaults" button puts each of its commands back on
// its key from here, and the shipped "default.cfg" holds exactly these binds
// (a test writes a configuration from the built-in defaults and compares it
// with the shipped file byte for byte).
#pragma once
#include <cstdint>
#include <string>

struct TDefaultBind {
    const char* key;      // the key's name in the key-name table ("w", "shift", "mouse1")
    const char* command;  // the bound command's name
};

extern const TDefaultBind kDefaultBinds[];
extern const int32_t kDefaultBindCount;

// The table as interpreter text: "bind esc com_togglemenu bind w forward ...".
std::string DefaultBindText();
// The name of the key a command is bound to by default, or null when the
// table does not bind it.
const char* DefaultKeyName(const char* command);
