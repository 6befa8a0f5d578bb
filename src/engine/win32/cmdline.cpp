// The process's command line: tokens, the program's options, help and checks.
#include "win32/cmdline.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/util/utils.h"

namespace {

// Only these four characters separate tokens; any other control character becomes part of a token.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Matches exact letter case, unlike option names, so "-H" does not ask for help.
bool IsHelp(const char* text) { return strcmp(text, "--help") == 0 || strcmp(text, "-h") == 0; }

// The option of that name (letter case ignored), or null.
const TProgramOption* FindOption(const std::string& name) {
    for (const TProgramOption& o : ProgramOptions())
        if (strcasecmp(o.name, name.c_str()) == 0) return &o;
    return nullptr;
}

// Names the options whose value must pass ParseCountText. An option added here needs its own
// branch in CountCap too, which otherwise reports the crowd's cap for it.
bool IsCountOption(const TProgramOption& o) {
    return strcasecmp(o.name, "-physcrates") == 0 || strcasecmp(o.name, "-crowd") == 0;
}

int32_t CountCap(const TProgramOption& o) {
    return strcasecmp(o.name, "-physcrates") == 0 ? kMaxDevCrates : kMaxDevCrowd;
}

}  // namespace

// Each pass skips blanks and takes one token. A quote counts only as a token's first character:
// a"b c" splits into a"b and c", while "a"b gives a and b, since the closing quote ends the token
// even with no blank after it. An empty pair of quotes gives an empty token.
std::vector<TCommandToken> TokenizeCommandLine(const char* line) {
    std::vector<TCommandToken> tokens;
    if (!line) return tokens;
    size_t i = 0;
    while (line[i]) {
        while (line[i] && IsBlank(line[i])) ++i;
        // Without this stop, blanks at the end of the line would add an empty token.
        if (!line[i]) break;
        TCommandToken token;
        // Taken before the opening quote is skipped, so a caller that copies the line from this
        // offset keeps the quote and can tokenize the copy again with the same result.
        token.start = i;
        if (line[i] == '"') {
            ++i;
            while (line[i] && line[i] != '"') token.text.push_back(line[i++]);
            // With an unterminated quote, i already stands on the terminating zero; stepping on
            // regardless would read past the end of the line.
            if (line[i] == '"') ++i;
        } else {
            while (line[i] && !IsBlank(line[i])) token.text.push_back(line[i++]);
        }
        tokens.push_back(token);
    }
    return tokens;
}

const std::vector<TProgramOption>& ProgramOptions() {
    // Built on the first call and kept for the rest of the run, so the pointers FindOption returns
    // into it stay valid.
    static const std::vector<TProgramOption> options = {
        {"-config", "<file>", "read this configuration file (in the data folder) at start instead of default.cfg"},
        {"-map", "<name>",
         "load this map at start, in a developer start only (com_developer 1: -config developer.cfg; a player's "
         "start says so and opens the main menu); a map that cannot be loaded ends the run with exit code 1"},
        {"-mission", "<n>",
         "start mission n (1 to 10, or a mission script in the data folder) instead of a map, in a developer "
         "start only; a mission that cannot be started ends the run with exit code 1"},
        {"-physcrates", "<n>", "drop n developer crates over the loaded level (0 to 500)"},
        {"-crowd", "<n>", "stand n walkers of the sample crowd in the loaded level (0 to 16)"},
        {"-campath", "<file>", "fly the camera along the track keys in the file from the start of the level"},
        {"-frametime", "<s>", "count s seconds of game time for every frame after the first (0.001 to 1)"},
        {"-demo", "<file>",
         "play the input script in the file (headless runs; KS_INPUT_SCRIPT=<file> does the same); a script that "
         "is damaged, of another build or for a mission the data lacks is refused and the run ends with exit code "
         "2; one that ends with its mission neither won nor lost ends it with exit code 5"},
        {"-record", "<file>", "write the key and mouse input of a desktop run to the file as an input script"},
    };
    return options;
}

std::string CommandLineOptionValue(int argc, char** argv, const char* name) {
    std::string value;
    // The bound leaves out an option that is the last argument, as no value follows it. The inner
    // ++i steps over the value, so "-map -map x" gives "-map" as the value.
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] && argv[i + 1] && strcasecmp(argv[i], name) == 0) value = argv[++i];
    return value;
}

bool CommandLineAsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && IsHelp(argv[i])) return true;
    return false;
}

std::string CommandLineHelp() {
    std::string text =
        "usage: kestrane [option value]...\n"
        "Runs the game on the data folder beside the program (its folder plus /data/).\n"
        "Options (names ignore letter case; each takes the value after it):\n";
    auto line = [&text](std::string head, const char* meaning) {
        // Pads short heads so the meanings line up; a longer head is kept whole and pushes its
        // meaning to the right.
        if (head.size() < 22) head.resize(22, ' ');
        text += head + " " + meaning + "\n";
    };
    for (const TProgramOption& o : ProgramOptions()) line(std::string("  ") + o.name + " " + o.value, o.meaning);
    line("  -h, --help", "print this and exit");
    text +=
        "Without a display the run is headless; KS_HEADLESS_FRAMES=<n> or KS_HEADLESS_SECONDS=<s> end it "
        "(see docs/running.md).\n";
    return text;
}

bool ParseCountText(const char* text, int32_t* count) {
    // strtol itself would accept leading blanks and a sign, so the first character must be a
    // digit; this also refuses an empty text.
    if (!text || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // refuse a good number.
    errno = 0;
    const long n = strtol(text, &end, 10);
    // For "12x" end stops at the x and the text is refused. Where long has 64 bits, 2147483648
    // converts without an error and only the INT32_MAX test stops it.
    if (errno != 0 || *end != '\0' || n < 0 || n > INT32_MAX) return false;
    if (count) *count = static_cast<int32_t>(n);
    return true;
}

// Walks the tokens as option and value pairs. After an unknown word only that word is skipped, so
// "-foo 3" gives two messages: one for -foo and one for the 3 that follows no option.
std::vector<std::string> CheckCommandLineOptions(const std::vector<TCommandToken>& tokens) {
    std::vector<std::string> faults;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& word = tokens[i].text;
        const std::string shown = PrintableText(word.c_str());
        const TProgramOption* option = FindOption(word);
        if (!option) {
            if (!word.empty() && word[0] == '-')
                faults.push_back("WARNING: unknown option '" + shown + "' ignored (--help lists the options)");
            else
                faults.push_back("WARNING: '" + shown + "' ignored: it follows no option");
            continue;
        }
        if (i + 1 >= tokens.size()) {
            faults.push_back(std::string("WARNING: ") + option->name + " without its value " + option->value +
                             " ignored");
            continue;
        }
        // The token after a known option is its value whatever it looks like: in "-map -crowd",
        // -crowd is the map's name and is not checked as an option.
        const std::string& value = tokens[++i].text;
        int32_t count = 0;
        // Only the form is tested: "-crowd 12x" gets a message, "-crowd 900" gets none here, and
        // the cap serves just the message text.
        if (IsCountOption(*option) && !ParseCountText(value.c_str(), &count))
            faults.push_back(std::string("WARNING: ") + option->name + " '" + PrintableText(value.c_str()) +
                             "' refused: a whole number from 0 to " + std::to_string(CountCap(*option)) +
                             " is needed; none made");
    }
    return faults;
}
