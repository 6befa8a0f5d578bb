// Splitting the process's command line into tokens.
//
// Tokens are separated by blanks (space, tab, line breaks). A token that
// starts with a double quote runs to the next double quote and is handed
// out without its quotes, so a quoted executable path that holds blanks is
// one token; an unterminated quote runs to the end of the line. Each token
// keeps the offset of its first character in the line (its opening quote
// for quoted tokens) so that callers can keep the rest of the line as it was.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct TCommandToken {
    std::string text;  // the token without quotes
    size_t start;      // offset of the token (or its opening quote) in the line
};

// The tokens of line, in order.
std::vector<TCommandToken> TokenizeCommandLine(const char* line);
