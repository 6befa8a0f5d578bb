// The command interpreter and the configuration files.
//
// `ExecCommands` reads a token stream (a configuration file, the built-in
// default binds or one line typed in the console) and runs its statements
// one after another; line ends mean nothing:
//   <variable> <value>        sets a console variable (names are exact);
//                             a variable alone at the end prints its value
//   bind <key>[+<key>...] <command>   binds up to four keys to a command
//   exec <file>               runs another configuration file
//   map <name>                loads a map (stored as the start map while the
//                             engine is still starting)
//   mission <n or script>     starts a mission (the mission scripts' handler)
//   clr, r_listmodes, god_mode, perf_reset, perf_dump, reload,
//   npc_movetohint <character> <hint>, reviv <character>, kill <character>
// (the statements of other parts, "mission", "reload" and "r_listmodes",
// run the handlers their owners install, InstallStatementHooks)
// (the character statements reach the loaded game through the hook it
// installs, charstatements.h; the hint's name is read even when no
// character has the name given)
// Keywords ignore letter case. A bad statement (an unknown word, a key name
// that is not a key, a fifth key) is reported with a clear message and
// skipped; the statements after it still run. A statement whose argument is
// missing at the end of the text stops the interpreter with the tokenizer's
// "token expected" message.
//
// Start-up reads "default.cfg" (or the "-config" file), installs the default
// binds when that gave none, then, in a developer start only, "dev.cfg". A
// file read there that holds faults (damaged or cut short) is kept aside as
// "<name>.bad", each fault said with its line, and the run starts from the
// built-in defaults instead. At exit, after an accepted launcher, the saved
// variables and every bind are written back to "default.cfg", ended by a
// closing line: the text goes to a temporary file in the same folder first
// and replaces the old file only once it is completely written, so a failed
// write never leaves a truncated configuration behind.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CParser;
class CCmdManager;

// The configuration file that is read by default and always written.
extern const char* const kConfigFileName;  // "default.cfg"
// The developer configuration, read after the first one.
extern const char* const kDevConfigFileName;  // "dev.cfg"
// The first line of a written configuration file.
extern const char* const kConfigHeader;
// Its last line; a file that starts with the header and lacks it was cut.
extern const char* const kConfigEnd;
// How deep "exec" may nest files, and how many files one outermost file
// (or console line) may run in all.
const int kMaxExecDepth = 16;
const int kMaxExecFiles = 256;

// Runs the statements of a loaded tokenizer. 0 when the text was read to its
// end, 1 when a statement was cut short by the end of the text.
int32_t ExecCommands(CParser* parser);
// Reports "parsing <name> ....", then runs the file. 1 when it cannot be
// opened (reported) or nests too deep, else ExecCommands' result.
int32_t ExecFile(const char* name);
// Runs one line of text (a console line).
int32_t ExecText(const char* text);
// Runs the built-in binds (the default bind table's text).
void ExecDefaultBinds();
// The start-up configuration: the first file (configName, or "default.cfg"
// when null or empty; a damaged one kept aside and the defaults kept), the
// default binds when no bind exists, and "dev.cfg" when com_developer is
// then above 0.
void ExecStartupConfig(const char* configName);

// The handler of a statement whose owner lies outside the interpreter:
// first and second are its arguments, or null where it takes fewer.
typedef void (*TStatementHandler)(const char* first, const char* second);
struct TStatementHook {
    const char* keyword;
    TStatementHandler handler;
};
// Installs the owner's handlers on the statements of those keywords ("mission",
// "reload", "r_listmodes"); the owner's Init calls it. A keyword the
// interpreter does not know is skipped. Until then, and after Remove, such a
// statement reads its arguments and does nothing.
void InstallStatementHooks(const TStatementHook* hooks, int32_t count);
// Takes the handlers off again (the owner's shutdown): only those that are
// still the ones given.
void RemoveStatementHooks(const TStatementHook* hooks, int32_t count);

// Handlers of the interpreter's keywords.
void CmdExec(const char* fileName);
void CmdMap(const char* mapName);
// Toggles the player's god mode: above kGodModeThreshold health the
// player's maximum health and health become kGodModeOffHealth ("god mode
// disabled..."), else kGodModeOnHealth ("god mode enabled..."); without a
// player "can't enable/disable god mode...".
void CmdGodMode();
// The character statements, through g_pCharacterStatements (charstatements.h):
// nothing while no game is loaded or no character has the name.
void CmdMoveToHint(const char* characterName, const char* hintName);
void CmdRevive(const char* characterName);
void CmdKill(const char* characterName);

// God mode's health figures.
const float kGodModeThreshold = 1000.0f;
const float kGodModeOnHealth = 10000000.0f;
const float kGodModeOffHealth = 200.0f;

// The bind lines of the configuration ("bind shift+w forward"), in bind
// order: every combination but the developer file's.
std::vector<std::string> BindLines(CCmdManager* manager);
// The text of the configuration written at exit: header, saved variables,
// bind lines, closing line.
std::string ConfigText(CCmdManager* manager);
// Writes the saved variables and the binds of manager to fileName (relative
// to the data root) through a temporary file (the configuration the manager
// holds, when it holds one: CCmdManager::HoldConfig). 0 written, 1 failed
// (reported; an existing file is left as it was).
int32_t WriteConfigFile(CCmdManager* manager, const char* fileName);
