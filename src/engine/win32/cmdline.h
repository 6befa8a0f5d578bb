// The process's command line: its tokens, the program's options and their checks.
//
// Tokens are separated by blanks (space, tab, line breaks). A token that
// starts with a double quote runs to the next double quote and is handed
// out without its quotes, so a quoted executable path that holds blanks is
// one token; an unterminated quote runs to the end of the line. Each token
// keeps the offset of its first character in the line (its opening quote
// for quoted tokens) so that callers can keep the rest of the line as it was.
//
// Every option takes one value, the token after it; option names ignore
// letter case. "--help" or "-h" anywhere prints the options and ends the
// program before anything starts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/parser/numrange.h"

struct TCommandToken {
    std::string text;  // the token without quotes
    size_t start;      // offset of the token (or its opening quote) in the line
};

// The tokens of line, in order.
std::vector<TCommandToken> TokenizeCommandLine(const char* line);

// One option of the program: its name, its value as the help shows it, and
// what it does.
struct TProgramOption {
    const char* name;
    const char* value;
    const char* meaning;
};
// The options, in the order the help lists them.
const std::vector<TProgramOption>& ProgramOptions();

// The largest counts the developer options take are in core/host.h
// (kMaxDevCrates, kMaxDevCrowd).

// The seconds "-frametime" takes: a frame of at least a millisecond (below
// it a run's game time would hardly move, and a demo or a mission's timers
// would not end in any time), at most a second (the longest step the game's
// motion and timers take in one frame).
const TNumRange kFixedFrameTimeRange = {0.001, 1.0};

// The value of an option in the arguments (after the executable; the last
// one when given twice), empty when it is not there.
std::string CommandLineOptionValue(int argc, char** argv, const char* name);

// True when an argument (after the executable) is "--help" or "-h".
bool CommandLineAsksForHelp(int argc, char** argv);
// The text "--help" prints: how to start the program and every option.
std::string CommandLineHelp();

// A count option's value: a whole decimal number, 0 or more, with nothing
// after it ("12"); "1e3", "12x", "-3", "" and numbers too large for 32 bits
// are not counts. True with *count set when it is one.
bool ParseCountText(const char* text, int32_t* count);

// What is wrong with the options in tokens (the command line after the
// executable), one message per fault, in order: an option the program does
// not know, an option at the end without its value, a count option whose
// value is not a count, a word that is no option's value.
std::vector<std::string> CheckCommandLineOptions(const std::vector<TCommandToken>& tokens);
