// The default key binds.
#include "core/cmd/defaultbinds.h"

#include <cstring>

// The play keys, in the order the engine installs them. Run and crouch are
// the shift and control keys of either side ("shift", "control"), also on
// the controls screen's "Defaults", which names the left keys alone where
// the engine binds both: one table keeps the two from drifting apart.
// Three binds are added to the usual play keys: the arrows turn (the
// mouse's turn for a player without one; the first mission's demo turns
// with them) and f12 writes a screenshot, in play as on the menus.
const TDefaultBind kDefaultBinds[] = {
    {"esc", "com_togglemenu"}, {"w", "forward"},     {"s", "back"},
    {"a", "moveleft"},         {"d", "moveright"},   {"space", "jump"},
    {"2", "weapon2"},          {"3", "weapon3"},     {"mouse1", "action1"},
    {"mouse2", "action2"},     {"e", "use"},         {"tab", "switch_weapon"},
    {"r", "reload_weapon"},    {"shift", "mod_run"}, {"control", "mod_crouch"},
    {"caps", "alwaysrun"},     {"left", "turnleft"}, {"right", "turnright"},
    {"f12", "screenshot"},
};
const int32_t kDefaultBindCount = static_cast<int32_t>(sizeof kDefaultBinds / sizeof kDefaultBinds[0]);

std::string DefaultBindText() {
    std::string text;
    for (const TDefaultBind& b : kDefaultBinds) {
        if (!text.empty()) text += ' ';
        text += std::string("bind ") + b.key + ' ' + b.command;
    }
    return text;
}

const char* DefaultKeyName(const char* command) {
    if (!command) return nullptr;
    for (const TDefaultBind& b : kDefaultBinds)
        if (strcmp(b.command, command) == 0) return b.key;
    return nullptr;
}
