// Splitting the process's command line into tokens.
#include "win32/cmdline.h"

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

std::vector<TCommandToken> TokenizeCommandLine(const char* line) {
    std::vector<TCommandToken> tokens;
    if (!line) return tokens;
    size_t i = 0;
    while (line[i]) {
        while (line[i] && IsBlank(line[i])) ++i;
        if (!line[i]) break;
        TCommandToken token;
        token.start = i;
        if (line[i] == '"') {
            ++i;
            while (line[i] && line[i] != '"') token.text.push_back(line[i++]);
            if (line[i] == '"') ++i;
        } else {
            while (line[i] && !IsBlank(line[i])) token.text.push_back(line[i++]);
        }
        tokens.push_back(token);
    }
    return tokens;
}
