// The settings a recorded run replays with (see replaysettings.h).
#include "core/cmd/replaysettings.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cmd/cmdexec.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmd/keyservice.h"
#include "core/util/utils.h"

// Turns the command manager's current values into header lines, judges such lines word by word,
// and applies the ones that pass. Writing, checking and applying all go through the two name
// tables below, so a variable added to the list is written, accepted and set without other
// changes. Applying runs each line through the check again and skips a failing one. Without a
// command manager there is nothing to write or apply, and the check answers with a fault.
const char* const kDifficultyVariable = "cg_difficulty";
const char* const kReplayVariables[] = {
    "mouse_sensitivity_x", "mouse_sensitivity_y", "r_inverse_y", "r_always_run", "r_drawtrash", "r_maxbrasscount",
};
const int kReplayVariableCount = static_cast<int>(sizeof kReplayVariables / sizeof kReplayVariables[0]);

namespace {

// AddBind receives an array of this length and no count, so unused places must hold 0.
const int kMaxBindKeys = 4;

// The variable a "difficulty" or "set" line names, or null.
const char* VariableOf(const std::vector<std::string>& words) {
    // The result points into the name tables, not into the words, so it stays valid after the line
    // is gone. "set cg_difficulty 1" gives null, as the difficulty is not in the list.
    if (words.size() == 2 && words[0] == "difficulty") return kDifficultyVariable;
    if (words.size() != 3 || words[0] != "set") return nullptr;
    for (int i = 0; i < kReplayVariableCount; ++i)
        if (words[1] == kReplayVariables[i]) return kReplayVariables[i];
    return nullptr;
}

// The keys of "w+shift" as codes (0 for unused places). False, with why,
// when one is no key or there are more than four.
bool BindKeys(const std::string& text, int32_t keys[kMaxBindKeys], std::string* why) {
    for (int k = 0; k < kMaxBindKeys; ++k) keys[k] = 0;
    int count = 0;
    size_t from = 0;
    // "w+shift" gives "w" with from moving to 2, then "shift" up to the end. "w+" leaves an empty
    // last name, which is refused.
    for (;;) {
        const size_t plus = text.find('+', from);
        const std::string name = text.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        // Tested before the store, so a fifth name fails here, valid or not, and never writes past
        // the array.
        if (count == kMaxBindKeys) {
            *why = "more than " + std::to_string(kMaxBindKeys) + " keys in \"" + text + "\"";
            return false;
        }
        const int32_t code = g_pKeyService && !name.empty() ? g_pKeyService->GetKeyCode(name.c_str()) : -1;
        if (code == -1) {
            *why = "'" + name + "' is not a valid key name";
            return false;
        }
        keys[count++] = code;
        if (plus == std::string::npos) return true;
        from = plus + 1;
    }
}

}  // namespace

std::vector<std::string> ReplaySettingsLines() {
    std::vector<std::string> lines;
    if (!g_pCmdManager) return lines;
    // Nine significant digits bring a float back to exactly the same value when the line is read
    // again.
    if (CCvar* difficulty = g_pCmdManager->FindCvar(kDifficultyVariable))
        lines.push_back(TempFormat("difficulty %.9g", static_cast<double>(difficulty->GetFloatVal())));
    for (int i = 0; i < kReplayVariableCount; ++i)
        if (CCvar* var = g_pCmdManager->FindCvar(kReplayVariables[i]))
            lines.push_back(TempFormat("set %s %.9g", kReplayVariables[i], static_cast<double>(var->GetFloatVal())));
    for (const std::string& bind : BindLines(g_pCmdManager)) lines.push_back(bind);
    return lines;
}

std::string ReplaySettingFault(const std::vector<std::string>& words) {
    if (!g_pCmdManager) return "the game has no settings yet";
    if (!words.empty() && words[0] == "bind") {
        if (words.size() != 3) return "\"bind <key>[+<key>...] <command>\" expected";
        int32_t keys[kMaxBindKeys];
        std::string why;
        if (!BindKeys(words[1], keys, &why)) return why;
        // The lookup can also yield a variable, which no bind line may name, hence the second
        // test.
        CCmdBase* command = g_pCmdManager->FindCmd(words[2].c_str());
        if (!command || !command->IsCommand()) return "'" + words[2] + "' is no command";
        return "";
    }
    const char* name = VariableOf(words);
    if (!name) {
        if (words.size() == 3 && words[0] == "set") {
            std::string names;
            for (int i = 0; i < kReplayVariableCount; ++i) names += std::string(i ? ", " : "") + kReplayVariables[i];
            return "'" + words[1] + "' is no setting a script sets (" + names + ")";
        }
        return "\"difficulty <value>\", \"set <variable> <value>\" or \"bind <key>[+<key>...] <command>\" expected";
    }
    CCvar* var = g_pCmdManager->FindCvar(name);
    if (!var) return std::string(name) + " does not exist";
    // The value is the last word of both line forms, "difficulty 1" and "set r_inverse_y 1".
    const std::string& text = words.back();
    char* end = nullptr;
    const double value = strtod(text.c_str(), &end);
    // Refuses text without a number, trailing characters as in "1x", and the "inf" and "nan" that
    // strtod accepts.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) return "'" + text + "' is not a number";
    // The FLT_MAX tests come first because converting a double beyond float's range is undefined.
    // The limits are compared as floats, so a limit such as 0.1 written in decimal still counts as
    // inside.
    if (var->HasFlags(kCmdClamped) &&
        (value > FLT_MAX || value < -FLT_MAX || static_cast<float>(value) < var->GetMinimum() ||
         static_cast<float>(value) > var->GetMaximum()))
        return TempFormat("%s %s is outside its range %g .. %g", name, text.c_str(),
                          static_cast<double>(var->GetMinimum()), static_cast<double>(var->GetMaximum()));
    return "";
}

void ApplyReplaySettings(const std::vector<std::vector<std::string>>& lines) {
    if (!g_pCmdManager || lines.empty()) return;
    // Must come before the first change, or the held text would already contain the replay's
    // values.
    g_pCmdManager->HoldConfig(ConfigText(g_pCmdManager));
    bool bindsCleared = false;
    for (const std::vector<std::string>& words : lines) {
        if (!ReplaySettingFault(words).empty()) continue;
        if (words[0] == "bind") {
            // Cleared once, at the first bind line that passes; clearing at each would drop the
            // binds just added. With no such line the player's binds stay.
            if (!bindsCleared) g_pCmdManager->RemovePlayerBinds();
            bindsCleared = true;
            int32_t keys[kMaxBindKeys];
            std::string why;
            // The result needs no test, since ReplaySettingFault has just parsed the same words.
            BindKeys(words[1], keys, &why);
            g_pCmdManager->AddBind(keys, words[2].c_str());
            continue;
        }
        if (CCvar* var = g_pCmdManager->FindCvar(VariableOf(words))) var->SetString(words.back().c_str());
    }
}
